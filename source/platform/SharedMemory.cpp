/*
 * Owns a descriptor and its shared read-write mapping as one unit, released together. Creating
 * makes an anonymous memory file, sizes it and hands it to Open, which does the mapping for new
 * and inherited descriptors alike.
 */
#include "platform/SharedMemory.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

FileMapping::~FileMapping() { Release(); }

// The source is left with -1, null and 0, so its destructor releases nothing.
FileMapping::FileMapping(FileMapping&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      view_(std::exchange(other.view_, nullptr)),
      size_(std::exchange(other.size_, 0))
{}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept
{
    if (this != &other) {
        Release();
        descriptor_ = std::exchange(other.descriptor_, -1);
        view_ = std::exchange(other.view_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void FileMapping::Release()
{
    if (view_ != nullptr)
        munmap(view_, size_);
    if (descriptor_ >= 0)
        close(descriptor_);
    descriptor_ = -1;
    view_ = nullptr;
    size_ = 0;
}

bool FileMapping::Create(std::size_t size)
{
    Release();
    const int descriptor = memfd_create("morovanta-block", MFD_CLOEXEC);
    if (descriptor < 0)
        return false;
    if (ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
        close(descriptor);
        return false;
    }
    // Open owns the descriptor from here and closes it on failure, so no cleanup is needed.
    return Open(descriptor, size);
}

bool FileMapping::Open(int descriptor, std::size_t size)
{
    Release();
    struct stat status {};
    // Touching pages beyond the end of the file would raise SIGBUS, so a file shorter than the
    // requested size is refused before mapping.
    if (descriptor < 0 || size == 0 || fstat(descriptor, &status) != 0 ||
        static_cast<std::size_t>(status.st_size) < size) {
        if (descriptor >= 0)
            close(descriptor);
        return false;
    }
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (view == MAP_FAILED) {
        close(descriptor);
        return false;
    }
    // Members are set only once everything succeeded; after a failure the object stays empty.
    descriptor_ = descriptor;
    view_ = view;
    size_ = size;
    return true;
}

} // namespace platform
