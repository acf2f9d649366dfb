#include "engine/LocalFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

CLocalFile::~CLocalFile() = default;

bool CLocalFile::Open(const std::string& path, Mode mode)
{
    Close();
    if (mode == Mode::Read) {
        m_pFile.reset(std::fopen(path.c_str(), "rbe"));
    } else {
        // A file written by a download is never reached through a symbolic link: a link
        // planted in the target folder must not lead the write somewhere else.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == Mode::Truncate ? O_TRUNC : O_APPEND);
        const int descriptor = ::open(path.c_str(), flags, 0666);
        if (descriptor >= 0) {
            m_pFile.reset(::fdopen(descriptor, mode == Mode::Truncate ? "wb" : "ab"));
            if (!m_pFile)
                ::close(descriptor);
        }
    }
    if (!m_pFile) {
        TakeError();
        return false;
    }
    // The data connection reads and writes whole blocks: they go straight to the system
    // instead of through a small stdio buffer that would split each into several calls.
    std::setvbuf(m_pFile.get(), nullptr, _IONBF, 0);
    return true;
}

void CLocalFile::Close() { m_pFile.reset(); }

int CLocalFile::Read(void* buffer, int length)
{
    const std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(length), m_pFile.get());
    if (count == 0 && std::ferror(m_pFile.get())) {
        TakeError();
        return -1;
    }
    return static_cast<int>(count);
}

bool CLocalFile::Write(const void* buffer, int length)
{
    const std::size_t wanted = static_cast<std::size_t>(length);
    if (std::fwrite(buffer, 1, wanted, m_pFile.get()) != wanted || std::fflush(m_pFile.get()) != 0) {
        TakeError();
        return false;
    }
    return true;
}

bool CLocalFile::Seek(std::int64_t offset)
{
    if (!m_pFile || offset < 0 || fseeko(m_pFile.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        TakeError();
        return false;
    }
    return true;
}

void CLocalFile::TakeError() { m_ErrorText = std::strerror(errno); }
