// A stopped server leaves nothing behind: not its process group, not children that moved to
// sessions of their own (as sshd's per-connection children do).
#include "PeerProcess.h"
#include "PeerServer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

using namespace testsupport;

namespace {

bool ProcessExists(pid_t pid)
{
    std::string stat;
    // A zombie has ended; only its parent's reaping is missing.
    return ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat) && stat.find(") Z ") == std::string::npos;
}

TEST(PeerProcessTest, StopEndsTheGroupAndChildrenInOtherSessions)
{
    TempFolder folder;
    const std::string pids = folder.Sub("pids");
    ProcessPlan plan;
    plan.argv = {"/bin/sh", "-c",
                 "sleep 600 & echo $! > '" + pids + "'; setsid sleep 600 & echo $! >> '" + pids + "'; wait"};
    PeerProcess process;
    std::string why;
    ASSERT_TRUE(process.Start(plan, why)) << why;
    std::vector<pid_t> children;
    // Waits (a minute at most) until the shell has written both.
    for (int i = 0; i < 30000 && children.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::string text;
        ReadWholeFile(pids, text);
        children.clear();
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            children.push_back(static_cast<pid_t>(std::stoi(text.substr(at, end - at))));
        }
    }
    ASSERT_EQ(2u, children.size());
    for (pid_t child : children) {
        EXPECT_TRUE(ProcessExists(child));
    }
    process.Stop();
    EXPECT_FALSE(process.Alive());
    // The children sleep ten minutes: only the stop's signals end them within this minute.
    for (int i = 0; i < 30000 && (ProcessExists(children[0]) || ProcessExists(children[1])); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(ProcessExists(children[0])) << "child in the group survived";
    EXPECT_FALSE(ProcessExists(children[1])) << "child in its own session survived";
}

TEST(PeerProcessTest, ReportsWhatAProgramSaidAndHowItEnded)
{
    const CommandResult said = RunAndCapture({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(3, said.status);
    EXPECT_EQ("out\nerr\n", said.output);
    const CommandResult echoed = RunAndCapture({"/bin/cat"}, {}, std::chrono::seconds(5), "typed input\n");
    EXPECT_TRUE(echoed.ok());
    EXPECT_EQ("typed input\n", echoed.output);
    const CommandResult endless = RunAndCapture({"/bin/sleep", "30"}, {}, std::chrono::milliseconds(100));
    EXPECT_EQ(-1, endless.status);
    const CommandResult missing = RunAndCapture({"/no/such/program"});
    EXPECT_EQ(-1, missing.status);
    EXPECT_NE(std::string::npos, missing.output.find("not installed")) << missing.output;
}

} // namespace
