#pragma once

#include "core/NotifyKinds.h"
#include "platform/Types.h"

// The record types of the notifications the engine adds to those of core/NotifyKinds.h,
// and the freeing of the records of notifications that are never delivered.
class CAsyncRequest;
struct CTransferStatus;

template <>
struct NotificationRecord<NOTIFY_ASYNC_REQUEST> {
    using Type = CAsyncRequest;
};
template <>
struct NotificationRecord<NOTIFY_TRANSFER_STATUS> {
    using Type = CTransferStatus;
};

// Frees the record of a notification that will not be delivered, by its kind.
void FreeNotificationRecord(platform::WPARAM wParam, platform::LPARAM lParam);

// Makes every queue free the records of the notifications on `replyMessage` that it
// drops undelivered (a destroyed owner window, an ended owner thread). The reply message
// carries notifications only; a program that shares its number with other messages must
// keep records off those.
void InstallNotificationRecordFreeing(platform::UINT replyMessage);
