/*
 * Carries messages between this process and the engine through two shared memory blocks, one for
 * each direction, each paired with events that say when it is full and when it may be reused. Open
 * must succeed before Start, which launches the receiving thread; that thread copies a message out
 * of the send block, acknowledges it and then runs the handler. Send fills the other block under a
 * lock of its own, so the handler may send while it runs.
 */
#include "helpers/sftp/HelperChannel.h"

#include "sftpwire/SftpWire.h"

#include <algorithm>
#include <cstring>

using namespace platform;

HelperChannel::~HelperChannel()
{
    // The loop waits without a time limit, so the join would hang without this. A handler still
    // running is waited for as well.
    stop_.Set();
    if (receiver_.joinable())
        receiver_.join();
}

bool HelperChannel::Open(const int descriptors[])
{
    return receiveBlock_.Open(descriptors[0], sftpwire::kBlockSize) && receiveReady_.Open(descriptors[1]) &&
           receiveFree_.Open(descriptors[2]) && sendBlock_.Open(descriptors[3], sftpwire::kBlockSize) &&
           sendReady_.Open(descriptors[4]) && sendAcknowledge_.Open(descriptors[5]) &&
           engine_.Adopt(descriptors[6], false) && descriptors_.Open(descriptors[7]) && stop_.Create(false) &&
           sendsClosed_.Create(false);
}

void HelperChannel::Start(Handler handler, std::function<void()> onEngineGone)
{
    // Both callbacks are stored before the thread exists, because they are written here without
    // the handler lock.
    handler_ = std::move(handler);
    onEngineGone_ = std::move(onEngineGone);
    receiver_ = std::thread([this] { ReceiveLoop(); });
    sendAcknowledge_.Set();
}

void HelperChannel::ReceiveLoop()
{
    auto* block = static_cast<char*>(sendBlock_.View());
    std::vector<char> data(sftpwire::kMaxData);
    for (;;) {
        const DWORD woken = WaitForEvents({&sendReady_, &engine_.EndEvent(), &stop_}, INFINITE);
        // The result follows the order of the list: 0 is a message, 1 the engine's end, 2 the stop
        // event. Whatever is not a message ends the loop, but only the engine's end is reported.
        if (woken != WAIT_OBJECT_0) {
            std::lock_guard guard(handlerLock_);
            if (woken == WAIT_OBJECT_0 + 1 && onEngineGone_ && handling_)
                onEngineGone_();
            return;
        }
        const int id = sftpwire::GetInt(block);
        std::int32_t length = sftpwire::GetInt(block + 4);
        // A length out of range becomes 0: the message is still acknowledged and handed on, with
        // its id and no data.
        if (length < 0 || static_cast<std::size_t>(length) > sftpwire::kMaxData)
            length = 0;
        std::memcpy(data.data(), block + sftpwire::kHeaderSize, static_cast<std::size_t>(length));
        // The copy and this reset must come before the acknowledgement: after it the engine may
        // write the next message and set send-ready again, which a later reset would wipe out.
        sendReady_.Reset();
        sendAcknowledge_.Set();
        std::lock_guard guard(handlerLock_);
        if (handling_)
            handler_(id, data.data(), static_cast<std::size_t>(length));
    }
}

void HelperChannel::StopHandling()
{
    // Taking the lock waits for a handler that is running, so the handler itself must not call
    // this.
    std::lock_guard guard(handlerLock_);
    handling_ = false;
}

bool HelperChannel::Send(int id, const void* data, std::size_t length)
{
    if (length > sftpwire::kMaxData)
        return false;
    std::lock_guard guard(sendLock_);
    // The closed event is asked for by itself first, since a wait that finds receive-free set as
    // well could report that one instead. In the wait it wakes a send that is already blocked.
    if (sendsClosed_.IsSet() ||
        WaitForEvents({&receiveFree_, &engine_.EndEvent(), &stop_, &sendsClosed_}, INFINITE) != WAIT_OBJECT_0)
        return false;
    // Reset before receive-ready is set: the engine may free the block right after that, and a
    // later reset would lose the signal.
    receiveFree_.Reset();
    auto* block = static_cast<char*>(receiveBlock_.View());
    sftpwire::PutInt(block, id);
    sftpwire::PutInt(block + 4, static_cast<std::int32_t>(length));
    if (length > 0)
        std::memcpy(block + sftpwire::kHeaderSize, data, length);
    receiveReady_.Set();
    return true;
}

bool HelperChannel::SendText(int id, const std::string& text)
{
    // Texts are cut to what one block holds, with their zero.
    const std::size_t length = std::min(text.size(), sftpwire::kMaxData - 1);
    std::string data(text, 0, length);
    data.push_back('\0');
    // The size counts the zero just added, so "ab" goes out as 3 bytes.
    return Send(id, data);
}

bool HelperChannel::SendInt(int id, std::int32_t value)
{
    char bytes[4];
    sftpwire::PutInt(bytes, value);
    return Send(id, bytes, 4);
}
