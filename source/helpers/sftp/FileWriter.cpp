/*
 * Passes buffers round between the caller and one writing thread: from the free list to the
 * caller, through the queue to Run, and back to the free list. One mutex guards the lists, the
 * flags and the error. One condition variable serves callers waiting for a buffer, the thread
 * waiting for work and Finish, which is why changes wake all waiters.
 */
#include "helpers/sftp/FileWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

FileWriter::FileWriter(int descriptor, std::size_t blockSize, std::size_t blocks) : descriptor_(descriptor)
{
    for (std::size_t i = 0; i < blocks; ++i) {
        storage_.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
        free_.push_back(storage_.back().get());
    }
    // Started last, when the pool the thread works with is complete.
    thread_ = std::thread([this] { Run(); });
}

// Blocks still queued are handled before the thread ends, because Run returns only on an empty
// queue.
FileWriter::~FileWriter()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

char* FileWriter::FreeBuffer()
{
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return !free_.empty(); });
    char* buffer = free_.back();
    free_.pop_back();
    return buffer;
}

void FileWriter::Write(char* buffer, std::size_t length, std::int64_t offset)
{
    {
        std::lock_guard guard(lock_);
        queued_.push_back({buffer, length, offset});
    }
    changed_.notify_all();
}

void FileWriter::GiveBack(char* buffer)
{
    {
        std::lock_guard guard(lock_);
        free_.push_back(buffer);
    }
    changed_.notify_all();
}

bool FileWriter::Ok() const
{
    std::lock_guard guard(lock_);
    return error_ == 0;
}

bool FileWriter::Finish()
{
    std::unique_lock guard(lock_);
    // An empty queue is not enough, as the last block leaves it before it is written.
    changed_.wait(guard, [this] { return queued_.empty() && !writing_; });
    return error_ == 0;
}

std::string FileWriter::Why() const
{
    std::lock_guard guard(lock_);
    return error_ != 0 ? std::strerror(error_) : "";
}

void FileWriter::Run()
{
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || !queued_.empty(); });
        if (queued_.empty())
            return; // stopping, with nothing left
        const Block block = queued_.front();
        queued_.pop_front();
        // After a failure blocks are still taken, but only to return their buffers; otherwise
        // FreeBuffer could wait forever.
        const bool write = error_ == 0;
        writing_ = true;
        guard.unlock();
        int failure = 0;
        for (std::size_t done = 0; write && done < block.length;) {
            // pwrite may write less than asked: after 10000 of 32768 bytes at offset 65536, the
            // next call writes 22768 bytes at 75536.
            const ssize_t wrote = pwrite(descriptor_, block.buffer + done, block.length - done,
                                         block.offset + static_cast<std::int64_t>(done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0) {
                // A result of 0 sets no errno, so EIO stands in and the loop cannot spin without
                // progress.
                failure = wrote < 0 ? errno : EIO;
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        guard.lock();
        writing_ = false;
        if (failure != 0 && error_ == 0)
            error_ = failure;
        free_.push_back(block.buffer);
        changed_.notify_all();
    }
}
