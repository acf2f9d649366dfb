#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Writes blocks of a download into the local file on a thread of its own, so that
// receiving and decrypting the next answers goes on while the system copies a block
// into the file.
//
// The blocks come from a small pool of buffers of one size: the caller takes a free one
// (waiting while all are in use), fills it and hands it back with Write, or with GiveBack
// when it holds nothing to write. The blocks are written in the order they were handed
// over, each at its own offset. The first failure is kept and stops the writing of the
// blocks after it; Finish waits until every block handed over is written (or dropped after
// a failure). The descriptor stays the caller's and must outlive the writer.
class FileWriter {
public:
    FileWriter(int descriptor, std::size_t blockSize, std::size_t blocks);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    char* FreeBuffer();
    void Write(char* buffer, std::size_t length, std::int64_t offset);
    void GiveBack(char* buffer);
    // False once a write failed; Why() then says why.
    bool Ok() const;
    // Waits for the blocks handed over; false when a write failed.
    bool Finish();
    std::string Why() const;

private:
    struct Block {
        char* buffer;
        std::size_t length;
        std::int64_t offset;
    };
    void Run();

    const int descriptor_;
    std::vector<std::unique_ptr<char[]>> storage_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<char*> free_;
    std::deque<Block> queued_;
    bool writing_ = false; // a block is being written outside the lock
    bool stopping_ = false;
    int error_ = 0;
    std::thread thread_;
};
