/*
 * Starts host look-ups and pumps the message loop of the test thread until their callbacks run or
 * enough time has passed to show that none will. Each callback appends its error, canonical name
 * and thread to a vector, and the tests read the outcome from there. The vectors are captured by
 * reference, so they are declared before the look-ups that write to them.
 */
#include "platform/AddressLookup.h"

#include "platform/Messages.h"
#include "platform/Thread.h"

#include "MessagePump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

// One family keeps the look-up simple, and the canonical name flag is what fills the field that
// the recorder copies into its result.
addrinfo CanonicalNameHints()
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    return hints;
}

// The error starts at -1, so an unset result can't be mistaken for success, which is 0.
struct Result {
    int error = -1;
    std::string name;
    ThreadId thread = 0;
};

// The callback owns the address list: it copies the name out first and then frees the list. On
// failure there is no name to copy and the recorded name stays empty.
AddressLookup::Done Recording(std::vector<Result>& results)
{
    return [&results](int error, addrinfo* list) {
        Result result;
        result.error = error;
        result.thread = GetCurrentThreadId();
        if (list != nullptr && list->ai_canonname != nullptr)
            result.name = list->ai_canonname;
        freeaddrinfo(list);
        results.push_back(result);
    };
}

} // namespace

// The result comes back as a call on the starting thread, from its message loop, never
// from inside Start; a failed look-up calls with its error.
TEST(AddressLookup, CallsBackOnTheStartingThreadFromItsLoop)
{
    std::vector<Result> results;
    AddressLookup lookup;
    ASSERT_TRUE(lookup.Start("localhost", CanonicalNameHints(), Recording(results)));
    EXPECT_TRUE(lookup.IsRunning());
    // Nothing has pumped messages since the start, so even a look-up that has already finished
    // must not have delivered yet.
    EXPECT_TRUE(results.empty());
    ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
    EXPECT_FALSE(lookup.IsRunning());
    EXPECT_EQ(results[0].error, 0);
    EXPECT_EQ(results[0].name, "localhost");
    EXPECT_EQ(results[0].thread, GetCurrentThreadId());

    addrinfo numericOnly = CanonicalNameHints();
    // With this flag a host name is rejected without asking a resolver, which gives a failure that
    // does not depend on the network.
    numericOnly.ai_flags |= AI_NUMERICHOST;
    ASSERT_TRUE(lookup.Start("localhost", numericOnly, Recording(results)));
    ASSERT_TRUE(PumpUntil([&] { return results.size() == 2; }));
    EXPECT_NE(results[1].error, 0);
    EXPECT_EQ(results[1].name, "");
}

// A cancelled, restarted or destroyed look-up never calls back; a restart calls once,
// with the newer look-up's result.
TEST(AddressLookup, DroppedLookupsNeverCallBack)
{
    std::vector<Result> results;
    {
        // Leaving this scope destroys the look-up while it may still be running.
        AddressLookup destroyed;
        ASSERT_TRUE(destroyed.Start("localhost", CanonicalNameHints(), Recording(results)));
    }
    AddressLookup cancelled;
    ASSERT_TRUE(cancelled.Start("localhost", CanonicalNameHints(), Recording(results)));
    cancelled.Cancel();
    EXPECT_FALSE(cancelled.IsRunning());

    std::vector<Result> restartedResults;
    AddressLookup restarted;
    ASSERT_TRUE(restarted.Start("localhost", CanonicalNameHints(), Recording(results)));
    // The second start uses another vector, so a late result of the first one would show up in the
    // shared vector and be told apart from the wanted one.
    ASSERT_TRUE(restarted.Start("127.0.0.1", CanonicalNameHints(), Recording(restartedResults)));
    // A fixed time is pumped because there is no event to wait for when the expected outcome is
    // silence.
    PumpFor(200ms);
    EXPECT_TRUE(results.empty());
    ASSERT_EQ(restartedResults.size(), 1u);
    EXPECT_EQ(restartedResults[0].name, "127.0.0.1");
}
