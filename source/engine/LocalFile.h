#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A local file that a transfer reads or writes. Closed by its destructor. After a
// failed call, GetErrorText gives the system's description of the failure.
class CLocalFile {
public:
    enum class Mode {
        Read,     // an existing file, from its start
        Truncate, // created or emptied, for writing
        Append,   // created when missing, written at its end
    };

    CLocalFile() = default;
    ~CLocalFile();
    CLocalFile(const CLocalFile&) = delete;
    CLocalFile& operator=(const CLocalFile&) = delete;

    bool Open(const std::string& path, Mode mode);
    void Close();
    bool IsOpen() const { return m_pFile != nullptr; }

    // The bytes read (0 at the end of the file), or -1 on failure.
    int Read(void* buffer, int length);
    // Writes all bytes through to the system; false on failure.
    bool Write(const void* buffer, int length);
    // Moves the read position to `offset` bytes from the start; false on failure.
    bool Seek(std::int64_t offset);

    const std::string& GetErrorText() const { return m_ErrorText; }

private:
    void TakeError();

    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> m_pFile;
    std::string m_ErrorText;
};
