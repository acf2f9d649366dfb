// The folder watcher on temporary folders, changed by other processes: what it reports,
// how often, and that a stop ends the worker in every state.
#include "TempFolder.h"

#include "panes/DirChangeWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The reports of one watcher, as the worker thread hands them over, with the time each came.
class Reports {
public:
    CDirChangeWatcher::NotifyFunction Function()
    {
        return [this](int index) {
            std::lock_guard lock(mutex_);
            indexes_.push_back(index);
            times_.push_back(Clock::now());
            changed_.notify_all();
        };
    }
    std::vector<int> WaitFor(size_t count, std::chrono::milliseconds limit = 60s)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return indexes_.size() >= count; });
        return indexes_;
    }
    std::vector<Clock::time_point> Times()
    {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> indexes_;
    std::vector<Clock::time_point> times_;
};

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Whether the stop returned, waiting a minute for it (a stop that waits for the worker's
// pause to run out, or for a thread that never ends, does not).
bool StopReturns(CDirChangeWatcher& watcher)
{
    auto stopped = std::async(std::launch::async, [&] { watcher.Stop(); });
    return stopped.wait_for(60s) == std::future_status::ready;
}

class DirChangeWatcherTest : public testing::Test {
protected:
    void AddWatches()
    {
        ASSERT_EQ(watcher_.AddDirectory(folder_.path(), false, CDirChangeWatcher::kNames), 0);
        ASSERT_EQ(watcher_.AddDirectory(folder_.path(), false, CDirChangeWatcher::kAttributes), 0);
    }
    void StartWatching()
    {
        watcher_.SetNotify(reports_.Function());
        ASSERT_EQ(watcher_.Start(), 0);
    }
    void Watch()
    {
        AddWatches();
        StartWatching();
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
    watcher_.Stop();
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
        const std::vector<int> got = reports_.WaitFor(seen + 1);
        ASSERT_GT(got.size(), seen) << step;
        EXPECT_EQ(got[seen], 0) << step;
        seen = got.size();
    }
}

TEST_F(DirChangeWatcherTest, ManyChangesAtOnceGiveOneReport)
{
    // Made while the watches are set but before the worker runs: all of them wait for its
    // first look, and nothing changes after it.
    AddWatches();
    Shell("cd '" + folder_.path() + "' && for i in $(seq 1 100); do mkdir d$i; done");
    StartWatching();
    ASSERT_EQ(reports_.WaitFor(1).size(), 1u);
    // A second report could only follow the pause after the first.
    const std::vector<int> got = reports_.WaitFor(2, 2500ms);
    EXPECT_EQ(got, std::vector<int>{0});
}

TEST_F(DirChangeWatcherTest, NamesBeforeSizesOnePauseApart)
{
    Shell("echo a > '" + folder_.Sub("grows") + "'");
    AddWatches();
    Shell("cd '" + folder_.path() + "' && touch n && echo more >> grows");
    const auto beforeStart = Clock::now();
    StartWatching();
    const std::vector<int> got = reports_.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got, (std::vector<int>{0, 1}));
    // Counted from before the cause, so a slow machine only makes these larger.
    const std::vector<Clock::time_point> times = reports_.Times();
    EXPECT_GE(times[0] - beforeStart, 1s) << "the pause after start";
    EXPECT_GE(times[1] - times[0], 1s) << "the pause after a report";
}

TEST_F(DirChangeWatcherTest, StopEndsThePauseAndTheWatcherStartsAgain)
{
    CDirChangeWatcher pausing(std::chrono::hours(1));
    ASSERT_EQ(pausing.AddDirectory(folder_.path(), false, CDirChangeWatcher::kNames), 0);
    pausing.SetNotify(reports_.Function());
    ASSERT_EQ(pausing.Start(), 0);
    EXPECT_TRUE(StopReturns(pausing)) << "the stop waited for the hour's pause";
    EXPECT_EQ(pausing.WatchCount(), 0u);
    EXPECT_EQ(pausing.Start(), -1); // the target went with the stop

    Watch();
    Shell("touch '" + folder_.Sub("x") + "'");
    ASSERT_EQ(reports_.WaitFor(1).size(), 1u);
    // Right after a report the worker is in its pause; the stop ends it there.
    EXPECT_TRUE(StopReturns(watcher_));
    Watch();
    Shell("touch '" + folder_.Sub("y") + "'");
    EXPECT_EQ(reports_.WaitFor(2).size(), 2u);
}

TEST_F(DirChangeWatcherTest, NeverStartedWatcherOnlyClosesItsWatches)
{
    ASSERT_EQ(watcher_.AddDirectory(folder_.path(), false, CDirChangeWatcher::kNames), 0);
    watcher_.Stop();
    EXPECT_EQ(watcher_.WatchCount(), 0u);
    EXPECT_FALSE(watcher_.IsRunning());
}

} // namespace
