#pragma once

#include "sftpwire/SftpWire.h"
#include "platform/ChildProcess.h"
#include "platform/DescriptorChannel.h"
#include "platform/Messages.h"
#include "platform/SharedEvent.h"
#include "platform/SharedMemory.h"
#include "platform/Sockets.h"
#include "platform/Thread.h"
#include "platform/Types.h"

#include <string>

// The engine's end of the channel to one SFTP helper process (SftpWire.h has the layout).
//
// THREADS. The protocol thread makes the channel, sends and destroys it. A reader thread
// waits for the helper's messages, copies each one and posts the copy to the channel's
// hidden window, so every message is handled on the protocol thread, in order with the
// connection's other events. The reader ends at the stop event, at the helper's end (after
// posting that), and after passing on a fatal message (10 or 11): nothing the helper
// writes afterwards reaches the engine.
//
// DESCRIPTORS (the connected socket) go to the helper on a channel of their own, ahead
// of the message that uses them.
//
// SENDING waits up to 5 s for the helper's acknowledgement before and after writing the
// send block; the helper's end stops the wait at once. Every failure is shown as a text
// and makes the send false; the caller closes the connection.
class CSFtpIpc {
public:
    // What the channel calls on its connection.
    class Owner {
    public:
        virtual ~Owner() = default;
        // A well-framed message; `data` stays valid during the call only.
        virtual void OnClientMessage(int id, int length, const char* data) = 0;
        // 1: the helper has ended; 2: no response or a failed wait; 3: invalid data.
        virtual void OnClientError(int code) = 0;
        virtual void ShowChannelStatus(const std::string& text, int type) = 0;
    };

    // Messages of the hidden window.
    static constexpr platform::UINT kMessage = platform::WM_USER;
    static constexpr platform::UINT kHelperEnded = platform::WM_USER + 1;
    static constexpr platform::UINT kWaitFailed = platform::WM_USER + 2;

    explicit CSFtpIpc(Owner& owner);
    ~CSFtpIpc();
    CSFtpIpc(const CSFtpIpc&) = delete;
    CSFtpIpc& operator=(const CSFtpIpc&) = delete;

    // Makes the window, the blocks, the events, the descriptor channel and the (suspended)
    // reader thread.
    bool Init();
    // The eight descriptor numbers for the helper's command line, "%u %u ...".
    std::string GetHandleString() const;
    // The same descriptors, for the child's inherit list.
    std::vector<int> GetHandles() const;
    // Waits up to 5 s for the started helper's first acknowledgement; then the reader runs.
    bool WaitForClient(platform::ProcessHandle& process);

    bool Send(int id, int length, const void* data);
    bool SendString(int id, const char* text);
    // Hands the helper the descriptor behind a socket handle of the engine.
    bool SendSocket(platform::SOCKET socket);

    // The command line logged for a message, "" for one that is not logged.
    static std::string CommandLine(int id, int length, const char* data);

private:
    static platform::LRESULT WindowProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                        platform::LPARAM lParam);
    platform::DWORD ReaderLoop();
    bool WaitForAcknowledge();
    // The send block's data area to write a message into, then SendBuffer to send it.
    char* GetSendBuffer();
    bool SendBuffer(int id, int length);

    Owner& m_Owner;
    platform::HWND m_hWnd = platform::kNoWindow;
    platform::FileMapping m_ReceiveBlock;
    platform::SharedEvent m_ReceiveReady;
    platform::SharedEvent m_ReceiveFree;
    platform::FileMapping m_SendBlock;
    platform::SharedEvent m_SendReady;
    platform::SharedEvent m_SendAcknowledge;
    platform::ProcessHandle* m_pClientProcess = nullptr; // the connection's
    int m_nOwnProcess = -1;
    platform::ThreadHandle m_ReaderThread;
    bool m_bReaderStarted = false;
    platform::SharedEvent m_Stop;
    platform::DescriptorChannel m_Descriptors;
};
