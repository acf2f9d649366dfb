#pragma once

#include "platform/ChildProcess.h"
#include "platform/DescriptorChannel.h"
#include "platform/SharedEvent.h"
#include "platform/SharedMemory.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The helper's end of the channel to the engine (see sftpwire/SftpWire.h).
//
// SENDING. Any thread may send; one message at a time takes the receive block: wait for
// receive-free, write, set receive-ready. A send fails once the engine has ended.
//
// RECEIVING. One thread takes every engine message as soon as it is there, copies it into
// a buffer of its own, resets send-ready and acknowledges at once, so the engine never
// waits on the helper's work; the copy goes to the handler given to Start, on that thread,
// valid during the call.
class HelperChannel {
public:
    using Handler = std::function<void(int id, const char* data, std::size_t length)>;

    HelperChannel() = default;
    ~HelperChannel();
    HelperChannel(const HelperChannel&) = delete;
    HelperChannel& operator=(const HelperChannel&) = delete;

    // Takes the descriptors of the command line (sftpwire::kHandleCount). False when any is
    // unusable.
    bool Open(const int descriptors[]);
    // Starts the receiving thread and tells the engine the helper is ready. `onEngineGone`
    // runs on that thread when the engine's process has ended.
    void Start(Handler handler, std::function<void()> onEngineGone);

    // From now on the engine's messages are taken and acknowledged but not handed on;
    // returns once the handler runs no more.
    void StopHandling();

    bool Send(int id, const void* data, std::size_t length);
    bool Send(int id, const std::string& data) { return Send(id, data.data(), data.size()); }
    bool SendText(int id, const std::string& text);
    bool SendInt(int id, std::int32_t value);
    // The next descriptor the engine handed over (it sends it ahead of the message that
    // uses it), owned by the caller; -1 when none came in time.
    int TakeDescriptor(unsigned milliseconds) { return descriptors_.Receive(milliseconds); }

    // No more messages to the engine: sends fail from now on. Messages of the engine are
    // still taken and acknowledged, so that what it sent before it read the helper's last
    // message does not wait in vain.
    void Shutdown() { sendsClosed_.Set(); }
    // Waits until the engine has ended (or ends the helper) or the time is up.
    void WaitForEngineEnd(unsigned milliseconds) const { engine_.Wait(milliseconds); }

    bool EngineGone() const { return engine_.HasEnded(); }

private:
    void ReceiveLoop();

    platform::FileMapping receiveBlock_;
    platform::SharedEvent receiveReady_;
    platform::SharedEvent receiveFree_;
    platform::FileMapping sendBlock_;
    platform::SharedEvent sendReady_;
    platform::SharedEvent sendAcknowledge_;
    platform::ProcessHandle engine_;
    platform::DescriptorChannel descriptors_;
    platform::SharedEvent stop_;        // ends the receiving thread
    platform::SharedEvent sendsClosed_; // refuses further sends
    std::mutex sendLock_;
    std::mutex handlerLock_; // held while the handler runs
    bool handling_ = true;
    Handler handler_;
    std::function<void()> onEngineGone_;
    std::thread receiver_;
};
