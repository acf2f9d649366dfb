#pragma once

#include <cstddef>

// File mappings shared with a child process.
//
// A mapping is an anonymous memory file (memfd) of a fixed size, mapped whole. Its
// descriptor is the "handle" a child is given on its command line; the child maps the
// same pages with OpenFileMapping. Descriptors are made close-on-exec: only a child
// started with the descriptor in its inherit list (ChildProcess.h) sees it.
namespace platform {

class FileMapping {
public:
    FileMapping() = default;
    ~FileMapping();
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // A new zero-filled mapping of `size` bytes. False when the system refuses.
    bool Create(std::size_t size);
    // Maps the mapping behind an inherited descriptor, which this object then owns. False
    // when the descriptor is no mapping of at least `size` bytes.
    bool Open(int descriptor, std::size_t size);

    int Descriptor() const { return descriptor_; }
    void* View() const { return view_; }
    std::size_t Size() const { return size_; }
    explicit operator bool() const { return view_ != nullptr; }

private:
    void Release();

    int descriptor_ = -1;
    void* view_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
