#include <gtest/gtest.h>

#include <memory>

#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "engine/AsyncRequest.h"
#include "engine/Notifications.h"
#include "engine/TransferStatus.h"
#include "platform/Messages.h"

using namespace platform;

namespace {

HWND MakeOwnerWindow()
{
    EXPECT_TRUE(RegisterClass("Notification Owner", DefWindowProc));
    return CreateWindow("Notification Owner", "owner");
}

} // namespace

// A receiver takes each record as its own type, and only under its own kind.
TEST(Notifications, RecordsAreTakenByTheirKind)
{
    const UINT message = RegisterWindowMessage("Notifications test taken");
    const HWND owner = MakeOwnerWindow();

    auto listing = std::make_unique<CDirectoryListing>();
    ASSERT_TRUE(PostNotification<NOTIFY_LISTING>(owner, message, std::move(listing)));
    auto request = std::make_unique<CFileExistsRequest>();
    CAsyncRequest* question = request.get();
    ASSERT_TRUE(PostAsyncRequest(owner, message, std::move(request)));

    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, owner, 0, 0, PM_REMOVE));
    EXPECT_EQ(TakeNotificationRecord<NOTIFY_LOG_LINE>(msg.wParam, msg.lParam), nullptr) << "another kind's record";
    EXPECT_NE(TakeNotificationRecord<NOTIFY_LISTING>(msg.wParam, msg.lParam), nullptr);
    ASSERT_TRUE(PeekMessage(&msg, owner, 0, 0, PM_REMOVE));
    EXPECT_EQ(LoWord(msg.wParam), ASYNCREQ_FILE_EXISTS);
    const std::unique_ptr<CAsyncRequest> taken = TakeNotificationRecord<NOTIFY_ASYNC_REQUEST>(msg.wParam, msg.lParam);
    EXPECT_EQ(taken.get(), question);

    // A progress notification without a record clears the display: nothing to take.
    EXPECT_EQ(TakeNotificationRecord<NOTIFY_TRANSFER_STATUS>(MakeNotifyParam(NOTIFY_TRANSFER_STATUS), 0), nullptr);

    // A line its sender keeps is copied, the sender's own left alone.
    CLogLine kept;
    kept.m_Text = "the sender's";
    kept.m_bDelete = 0;
    const auto copy =
        TakeNotificationRecord<NOTIFY_LOG_LINE>(MakeNotifyParam(NOTIFY_LOG_LINE), reinterpret_cast<LPARAM>(&kept));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), &kept);
    EXPECT_EQ(copy->m_Text, "the sender's");
    DestroyWindow(owner);
}

// An owner window that goes away with notifications queued takes their records with it
// (the leak checker of the sanitizer build reports the listing, line and progress if not).
TEST(Notifications, RecordsQueuedForADestroyedOwnerAreFreed)
{
    const UINT message = RegisterWindowMessage("Notifications test dropped");
    InstallNotificationRecordFreeing(message);
    const HWND owner = MakeOwnerWindow();

    auto request = std::make_unique<CCertificateRequest>();
    const CAsyncRequest* question = request.get();
    ASSERT_TRUE(PostAsyncRequest(owner, message, std::move(request)));
    ASSERT_TRUE(PostNotification<NOTIFY_LISTING>(owner, message, std::make_unique<CDirectoryListing>()));
    ASSERT_TRUE(PostNotification<NOTIFY_LOG_LINE>(owner, message, std::make_unique<CLogLine>()));
    ASSERT_TRUE(PostNotification<NOTIFY_TRANSFER_STATUS>(owner, message, std::make_unique<CTransferStatus>()));
    ASSERT_TRUE(PostMessage(owner, message, MakeNotifyParam(NOTIFY_REPLY), 0x1234)); // a value, not a record
    CLogLine kept;
    kept.m_bDelete = 0;
    ASSERT_TRUE(PostMessage(owner, message, MakeNotifyParam(NOTIFY_LOG_LINE), reinterpret_cast<LPARAM>(&kept)));

    ASSERT_TRUE(CAsyncRequest::IsLive(question));
    ASSERT_TRUE(DestroyWindow(owner));
    EXPECT_FALSE(CAsyncRequest::IsLive(question));
    SetDroppedMessageHandler(message, nullptr);
}
