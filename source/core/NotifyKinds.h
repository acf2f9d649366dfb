#pragma once

#include "platform/Messages.h"
#include "platform/Types.h"

#include <memory>

// The kinds of notification an engine posts to the window that owns it, on the owner's
// reply message: wParam = kind << 16 | low word, lParam = a heap record or 0. Receivers
// ignore wParam values of 0x90000 and above.
//
// RECORDS. The record type of each kind is fixed (NotificationRecord below: listings and
// log lines here, requests and progress in engine/Notifications.h). A sender posts with
// PostNotification, which hands the record over or frees it when the post fails; a
// receiver takes it with TakeNotificationRecord, which gives a unique_ptr of the kind's
// type. A notification dropped undelivered frees its record through the handler that
// the engine registers for its reply message (InstallNotificationRecordFreeing).
inline constexpr int NOTIFY_REPLY = 0;           // low word: ENGINECMD_ id; lParam: REPLY_ bits
inline constexpr int NOTIFY_LISTING = 1;         // lParam: a CDirectoryListing the receiver frees
inline constexpr int NOTIFY_SOCKET_ACTIVITY = 3; // low word: received 0, sent 1
inline constexpr int NOTIFY_SECURE_STATE = 4;    // low word: 1 protected, 0 closed
inline constexpr int NOTIFY_ASYNC_REQUEST = 5;   // low word: ASYNCREQ_ type; lParam: the CAsyncRequest
inline constexpr int NOTIFY_LOG_LINE = 6;        // lParam: a CLogLine, freed when m_bDelete is set
inline constexpr int NOTIFY_TRANSFER_STATUS = 7; // lParam: a CTransferStatus the receiver frees, or 0
inline constexpr int NOTIFY_ENGINE_QUIT = 8;
// Receivers ignore wParam values from this one on: they are no engine notifications.
inline constexpr platform::WPARAM NOTIFY_FOREIGN_FIRST = 0x90000;

// The wParam of a notification.
inline constexpr platform::WPARAM MakeNotifyParam(int kind, unsigned lowWord = 0)
{
    return (static_cast<platform::WPARAM>(kind) << 16) | (lowWord & 0xFFFF);
}

// The kind of a notification's wParam.
inline constexpr int NotifyKindOf(platform::WPARAM wParam) { return static_cast<int>(wParam >> 16); }

class CDirectoryListing;
struct CLogLine;

// The record type of a notification kind; kinds without a record have none.
template <int Kind>
struct NotificationRecord {};
template <>
struct NotificationRecord<NOTIFY_LISTING> {
    using Type = CDirectoryListing;
};
template <>
struct NotificationRecord<NOTIFY_LOG_LINE> {
    using Type = CLogLine;
};

template <int Kind>
using NotificationRecordType = typename NotificationRecord<Kind>::Type;

// How a receiver takes over a posted record. A type whose sender may keep its record
// overloads this next to its definition (CLogLine does).
template <typename Record>
std::unique_ptr<Record> AdoptPostedRecord(Record* record)
{
    return std::unique_ptr<Record>(record);
}

// Posts a notification of `Kind` with its record. True: the receiver (or the dropping
// queue) owns the record now. False: the post failed and the record has been freed.
template <int Kind>
bool PostNotification(platform::HWND window, platform::UINT message,
                      std::unique_ptr<NotificationRecordType<Kind>> record, unsigned lowWord = 0)
{
    return platform::PostMessage(window, message, MakeNotifyParam(Kind, lowWord), std::move(record));
}

// The record of a received notification of `Kind`, owned by the caller from now on;
// null when the notification has none or is of another kind (whose record it leaves).
template <int Kind>
std::unique_ptr<NotificationRecordType<Kind>> TakeNotificationRecord(platform::WPARAM wParam, platform::LPARAM lParam)
{
    using Record = NotificationRecordType<Kind>;
    if (NotifyKindOf(wParam) != Kind || lParam == 0)
        return nullptr;
    return AdoptPostedRecord(reinterpret_cast<Record*>(lParam));
}
