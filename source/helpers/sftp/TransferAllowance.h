#pragma once

#include "helpers/sftp/HelperChannel.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The file bytes the engine lets the running transfer move, which is how its speed limits
// reach a helper that holds the socket itself.
//
// The session takes from a balance before it moves file bytes. While the balance is below
// one grant's worth, one request for more is kept outstanding, so that a transfer without
// a limit never waits for the answer; with a limit the engine answers as its bandwidth
// share allows, and the transfer waits for the next grant when it has nothing left to do.
// The engine's answers come on the channel's receiving thread.
class TransferAllowance {
public:
    explicit TransferAllowance(HelperChannel& channel) : channel_(channel) {}

    // A new transfer: nothing granted yet. An answer to a request of the one before is
    // not counted for it.
    void Reset();
    // Up to `wanted` bytes that may move now. With `wait` it waits for a grant while none
    // is left, and returns 0 only when the engine has gone; without, 0 means not now.
    std::int64_t Take(std::int64_t wanted, bool wait);
    // The engine's answer (ENGINE_ALLOWANCE).
    void Deliver(const char* data, std::size_t length);
    // The engine has gone: every wait ends.
    void Abandon();

private:
    void AskIfLow(); // under lock_

    HelperChannel& channel_;
    std::mutex lock_;
    std::condition_variable granted_;
    std::int64_t balance_ = 0;
    int outstanding_ = 0; // requests sent and not yet answered
    int stale_ = 0;       // of those, the ones of an earlier transfer
    bool abandoned_ = false;
};
