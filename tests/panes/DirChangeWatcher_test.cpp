// The folder watcher on temporary folders, changed by other processes: what it reports,
// how often, and that it stops promptly in every state.
#include "TempFolder.h"

#include "panes/DirChangeWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The reports of one watcher, as the worker thread hands them over.
class Reports {
public:
    CDirChangeWatcher::NotifyFunction Function()
    {
        return [this](int index) {
            std::lock_guard lock(mutex_);
            indexes_.push_back(index);
            changed_.notify_all();
        };
    }
    std::vector<int> WaitFor(size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return indexes_.size() >= count; });
        return indexes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> indexes_;
};

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class DirChangeWatcherTest : public testing::Test {
protected:
    void Watch()
    {
        ASSERT_EQ(watcher_.AddDirectory(folder_.path(), false, CDirChangeWatcher::kNames), 0);
        ASSERT_EQ(watcher_.AddDirectory(folder_.path(), false, CDirChangeWatcher::kAttributes), 0);
        watcher_.SetNotify(reports_.Function());
        ASSERT_EQ(watcher_.Start(), 0);
    }

    testsupport::TempFolder folder_;
    Reports reports_;
    CDirChangeWatcher watcher_;
};

TEST_F(DirChangeWatcherTest, RefusesWhatItCannotDo)
{
    EXPECT_EQ(watcher_.Start(), -1); // nobody to tell
    EXPECT_EQ(watcher_.AddDirectory(folder_.Sub("missing"), false, CDirChangeWatcher::kNames), -1);
    watcher_.SetNotify(reports_.Function());
    ASSERT_EQ(watcher_.Start(), 0); // without any watch it still runs
    EXPECT_EQ(watcher_.Start(), -1);
    EXPECT_EQ(watcher_.AddDirectory(folder_.path(), false, CDirChangeWatcher::kNames), -1);
    EXPECT_EQ(watcher_.WatchCount(), 0u);
    const auto before = Clock::now();
    watcher_.Stop();
    EXPECT_LT(Clock::now() - before, 500ms);
    EXPECT_FALSE(watcher_.IsRunning());
}

TEST_F(DirChangeWatcherTest, ReportsCreateRenameAndDeleteByAnotherProcess)
{
    Watch();
    const std::string dir = "'" + folder_.path() + "'";
    const std::string steps[] = {
        "touch " + dir + "/made",
        "mv " + dir + "/made " + dir + "/moved",
        "rm " + dir + "/moved",
    };
    size_t seen = 0;
    for (const std::string& step : steps) {
        Shell(step);
        // One report within the one-second pause after the previous one, and a little.
        const std::vector<int> got = reports_.WaitFor(seen + 1, 2500ms);
        ASSERT_GT(got.size(), seen) << step;
        EXPECT_EQ(got[seen], 0) << step;
        seen = got.size();
    }
}

TEST_F(DirChangeWatcherTest, ManyChangesAtOnceGiveOneReport)
{
    Watch();
    Shell("cd '" + folder_.path() + "' && for i in $(seq 1 100); do : > f$i; done");
    reports_.WaitFor(1, 2500ms);
    const std::vector<int> got = reports_.WaitFor(99, 1500ms);
    ASSERT_GE(got.size(), 1u);
    EXPECT_LE(got.size(), 2u); // at most one more a second later
    EXPECT_EQ(got[0], 0);
}

TEST_F(DirChangeWatcherTest, NamesBeforeSizesOneSecondApart)
{
    Shell("echo a > '" + folder_.Sub("grows") + "'");
    Watch();
    const auto start = Clock::now();
    Shell("cd '" + folder_.path() + "' && touch n && echo more >> grows");
    const std::vector<int> got = reports_.WaitFor(2, 4000ms);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got, (std::vector<int>{0, 1}));
    EXPECT_GE(Clock::now() - start, 1900ms); // the pause after start, then the one after the first
}

TEST_F(DirChangeWatcherTest, StopsPromptlyAndStartsAgain)
{
    Watch();
    auto before = Clock::now();
    watcher_.Stop();
    EXPECT_LT(Clock::now() - before, 500ms);
    EXPECT_EQ(watcher_.WatchCount(), 0u);
    EXPECT_EQ(watcher_.Start(), -1); // the target went with the stop

    Watch();
    Shell("touch '" + folder_.Sub("x") + "'");
    ASSERT_EQ(reports_.WaitFor(1, 2500ms).size(), 1u);
    // Right after a report the worker is in its pause; the stop ends it there.
    before = Clock::now();
    watcher_.Stop();
    EXPECT_LT(Clock::now() - before, 500ms);
}

TEST_F(DirChangeWatcherTest, NeverStartedWatcherOnlyClosesItsWatches)
{
    ASSERT_EQ(watcher_.AddDirectory(folder_.path(), false, CDirChangeWatcher::kNames), 0);
    watcher_.Stop();
    EXPECT_EQ(watcher_.WatchCount(), 0u);
    EXPECT_FALSE(watcher_.IsRunning());
}

} // namespace
