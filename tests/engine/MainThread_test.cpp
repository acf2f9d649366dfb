#include "EngineTestSupport.h"

#include <chrono>

using namespace enginetest;
using namespace platform;

namespace {

using MainThreadTest = EngineTest;

} // namespace

TEST_F(MainThreadTest, CommandIsHeldWhileTheConnectionWaitsAndRunsWhenAskedAgain)
{
    InitApi();
    Connect();
    journal_->keepAliveOutstanding = true;
    ASSERT_EQ(Api().MakeDir(CRemotePath("/pub/new/")), REPLY_PENDING);
    testsupport::PumpFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(journal_->Has("ftp:MakeDir /pub/new/")) << "held, not run";
    EXPECT_EQ(Api().IsBusy(), REPLY_BUSY) << "a held command keeps the engine busy";

    // The keep-alive reply arrives; the connection asks for the held command.
    PostToThread(THREADMSG_REPLY_READY);
    ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_MAKEDIR));
    const auto calls = journal_->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "ftp:HandleServerReply");
    EXPECT_EQ(calls.back(), "ftp:MakeDir /pub/new/");

    // A repost with nothing held does nothing.
    const std::size_t before = journal_->Calls().size();
    PostToThread(THREADMSG_REPOST_COMMAND);
    testsupport::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(journal_->Calls().size(), before);
    EXPECT_EQ(owner_.Count(NOTIFY_REPLY, ENGINECMD_MAKEDIR), 1);
}
