#include "helpers/sftp/TransferAllowance.h"

#include "sftpwire/SftpWire.h"

#include <algorithm>

namespace {

// Asked for at once: enough that an unlimited transfer asks a few hundred times per GiB.
constexpr std::int32_t kGrant = 4 * 1024 * 1024;

} // namespace

void TransferAllowance::Reset()
{
    std::lock_guard guard(lock_);
    balance_ = 0;
    stale_ = outstanding_;
}

std::int64_t TransferAllowance::Take(std::int64_t wanted, bool wait)
{
    std::unique_lock guard(lock_);
    for (;;) {
        if (abandoned_ || wanted <= 0)
            return 0;
        const std::int64_t taken = std::min(wanted, balance_);
        balance_ -= taken;
        AskIfLow();
        if (taken > 0 || !wait)
            return taken;
        granted_.wait(guard, [this] { return abandoned_ || balance_ > 0 || outstanding_ == stale_; });
    }
}

void TransferAllowance::AskIfLow()
{
    if (balance_ >= kGrant || outstanding_ > stale_ || abandoned_)
        return;
    // Sent under the lock, so that the count and the requests on their way agree.
    if (!channel_.SendInt(sftpwire::HELPER_ALLOWANCE, kGrant)) {
        abandoned_ = true;
        granted_.notify_all();
        return;
    }
    ++outstanding_;
}

void TransferAllowance::Deliver(const char* data, std::size_t length)
{
    {
        std::lock_guard guard(lock_);
        if (outstanding_ == 0)
            return; // nothing was asked
        --outstanding_;
        if (stale_ > 0) {
            --stale_;
            return;
        }
        if (length == 4)
            balance_ += std::max<std::int32_t>(0, sftpwire::GetInt(data));
    }
    granted_.notify_all();
}

void TransferAllowance::Abandon()
{
    {
        std::lock_guard guard(lock_);
        abandoned_ = true;
    }
    granted_.notify_all();
}
