#pragma once

#include "platform/Types.h"

// The kinds of notification an engine posts to the window that owns it, on the owner's
// reply message: wParam = kind << 16 | low word, lParam = a heap record or 0. Receivers
// ignore wParam values of 0x90000 and above.
inline constexpr int NOTIFY_REPLY = 0;           // low word: ENGINECMD_ id; lParam: REPLY_ bits
inline constexpr int NOTIFY_LISTING = 1;         // lParam: a CDirectoryListing the receiver frees
inline constexpr int NOTIFY_SOCKET_ACTIVITY = 3; // low word: received 0, sent 1
inline constexpr int NOTIFY_SECURE_STATE = 4;    // low word: 1 protected, 0 closed
inline constexpr int NOTIFY_ASYNC_REQUEST = 5;   // low word: ASYNCREQ_ type; lParam: the CAsyncRequest
inline constexpr int NOTIFY_LOG_LINE = 6;        // lParam: a CLogLine, freed when m_bDelete is set
inline constexpr int NOTIFY_TRANSFER_STATUS = 7; // lParam: a CTransferStatus the receiver frees, or 0
inline constexpr int NOTIFY_ENGINE_QUIT = 8;

// The wParam of a notification.
inline constexpr platform::WPARAM MakeNotifyParam(int kind, unsigned lowWord = 0)
{
    return (static_cast<platform::WPARAM>(kind) << 16) | (lowWord & 0xFFFF);
}
