/*
 * Frees the heap records of notifications that are dropped undelivered: the handler installed for
 * the reply message passes each dropped message to a switch on its kind, which takes the record as
 * its proper type and destroys it.
 */
#include "engine/Notifications.h"

#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "engine/AsyncRequest.h"
#include "engine/TransferStatus.h"
#include "platform/Messages.h"

namespace {

template <int Kind>
void FreeRecordOf(platform::WPARAM wParam, platform::LPARAM lParam)
{
    // The take hands over ownership under the type registered for Kind, so the reset runs the
    // matching destructor.
    TakeNotificationRecord<Kind>(wParam, lParam).reset();
}

void FreeDroppedNotification(const platform::MSG& msg) { FreeNotificationRecord(msg.wParam, msg.lParam); }

} // namespace

void FreeNotificationRecord(platform::WPARAM wParam, platform::LPARAM lParam)
{
    switch (NotifyKindOf(wParam)) {
    case NOTIFY_LISTING:
        FreeRecordOf<NOTIFY_LISTING>(wParam, lParam);
        break;
    case NOTIFY_LOG_LINE:
        // A line whose sender keeps it is only copied by the take, and the copy freed.
        FreeRecordOf<NOTIFY_LOG_LINE>(wParam, lParam);
        break;
    case NOTIFY_ASYNC_REQUEST:
        FreeRecordOf<NOTIFY_ASYNC_REQUEST>(wParam, lParam);
        break;
    case NOTIFY_TRANSFER_STATUS:
        FreeRecordOf<NOTIFY_TRANSFER_STATUS>(wParam, lParam);
        break;
    default:
        break; // no record: lParam is a value
    }
}

void InstallNotificationRecordFreeing(platform::UINT replyMessage)
{
    platform::SetDroppedMessageHandler(replyMessage, FreeDroppedNotification);
}
