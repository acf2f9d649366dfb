#include "../mainwindow/GuiTestSupport.h"
#include "SettingsFixture.h"
#include "VsftpdServer.h"

#include "core/NotifyKinds.h"
#include "engine/MorovantaApi.h"
#include "engine/Notifications.h"
#include "session/EngineCommandQueue.h"
#include "platform/Messages.h"
#include "platform/gui/GuiMessagePump.h"
#include "platform/gui/GuiWindow.h"
#include "engine/protocols/ProgramConnections.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A command queue over a real engine, with hooks of the test's own: the engine's replies
// reach the queue as the main window hands them over.
class EngineCommandQueueTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        pump = std::make_unique<platform::gui::CGuiMessagePump>();
        window = std::make_unique<platform::gui::CGuiWindow>(
            "EngineCommandQueueTestOwner",
            [this](platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
                return OnMessage(message, wParam, lParam);
            });
        api = std::make_unique<CMorovantaApi>();
        ASSERT_EQ(api->Init(window->Handle(), 0, ProgramConnections()), REPLY_OK);
    }
    void TearDown() override
    {
        if (api)
            api->Destroy();
        queue.reset();
        api.reset();
        window.reset();
        pump.reset();
        SettingsFixture::TearDown();
    }
    void MakeQueue(CEngineCommandQueue::Hooks hooks)
    {
        queue = std::make_unique<CEngineCommandQueue>(api.get(), std::move(hooks));
    }
    static CServerInfo Site(const testsupport::VsftpdServer& server)
    {
        CServerInfo site;
        site.m_Host = server.host();
        site.m_nPort = server.port();
        site.m_User = server.user();
        site.m_Pass = server.password();
        site.m_nServerType = SERVERTYPE_FTP;
        return site;
    }
    bool Connect(const testsupport::VsftpdServer& server)
    {
        return queue->Connect(Site(server)) && guitest::WaitUntil([&] { return !queue->IsBusy(); }, 20000) &&
               queue->IsConnected();
    }

    platform::LRESULT OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam)
    {
        if (message != api->GetReplyMessage())
            return 0;
        if (platform::HiWord(wParam) == NOTIFY_REPLY && queue)
            queue->ProcessReply(static_cast<int>(lParam), static_cast<int>(platform::LoWord(wParam)));
        else
            FreeNotificationRecord(wParam, lParam);
        return 0;
    }

    std::unique_ptr<platform::gui::CGuiMessagePump> pump;
    std::unique_ptr<platform::gui::CGuiWindow> window;
    std::unique_ptr<CMorovantaApi> api;
    std::unique_ptr<CEngineCommandQueue> queue;
};

// The remote list answers the end of one listing by asking for the next folder (as a
// recursive walk does). That listing runs at once on the idle engine; the queue must not
// hand it to the engine a second time, which the busy engine refuses, so that the listing
// would be reported as failed while it still runs.
TEST_F(EngineCommandQueueTest, AListingStartedByTheListResultRunsOnceAndIsReportedWhenItEnds)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(server.PutFile("a/one.txt", "1"));
    ASSERT_TRUE(server.PutFile("b/two.txt", "2"));

    struct Result {
        bool success;
        std::string path;
    };
    std::vector<Result> results;
    CEngineCommandQueue::Hooks hooks;
    hooks.listResult = [&](bool success, const CRemotePath& path, const std::string&) {
        results.push_back({success, path.GetPath()});
        if (path.GetPath() == "/a/") {
            EXPECT_TRUE(queue->ListPath(CRemotePath("/b/", SERVERTYPE_FTP), 0, false));
        }
    };
    MakeQueue(std::move(hooks));
    ASSERT_TRUE(Connect(server));

    ASSERT_TRUE(queue->ListPath(CRemotePath("/a/", SERVERTYPE_FTP), 0, false));
    ASSERT_TRUE(guitest::WaitUntil([&] { return results.size() >= 1; }, 60000));
    EXPECT_TRUE(queue->IsBusy()) << "the listing of /b/ runs as the head of the queue";
    EXPECT_TRUE(queue->IsListPending());
    ASSERT_TRUE(guitest::WaitUntil([&] { return results.size() >= 2 && !queue->IsBusy(); }, 60000));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].path, "/a/");
    EXPECT_TRUE(results[0].success);
    EXPECT_EQ(results[1].path, "/b/");
    EXPECT_TRUE(results[1].success) << "reported when its own reply came, not refused as a second start";
}

// A waiting listing that the engine refuses (the connection went before it) is reported as
// failed; the owner answers by connecting again, which the idle engine starts at once. That
// connect heads the queue as the running command instead of being handed over again.
TEST_F(EngineCommandQueueTest, ACommandStartedWhileAWaitingOneIsDroppedRunsOnce)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    int failedListings = 0;
    CEngineCommandQueue::Hooks hooks;
    hooks.listResult = [&](bool success, const CRemotePath&, const std::string&) {
        if (success)
            return;
        ++failedListings;
        EXPECT_TRUE(queue->Connect(Site(server)));
    };
    MakeQueue(std::move(hooks));
    ASSERT_TRUE(Connect(server));

    ASSERT_TRUE(queue->Disconnect());
    ASSERT_TRUE(queue->ListPath(CRemotePath("/", SERVERTYPE_FTP), 0, true)) << "waits behind the disconnect";
    ASSERT_TRUE(guitest::WaitUntil([&] { return failedListings > 0; }));
    EXPECT_EQ(failedListings, 1);
    ASSERT_FALSE(queue->Commands().empty());
    EXPECT_EQ(queue->Commands().front().m_nCommand, ENGINECMD_CONNECT) << "the new connect runs at the head";
    ASSERT_TRUE(guitest::WaitUntil([&] { return !queue->IsBusy(); }));
    EXPECT_TRUE(queue->IsConnected());
}

} // namespace
