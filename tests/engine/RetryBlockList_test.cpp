#include <gtest/gtest.h>

#include "SettingsFixture.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/RetryBlockList.h"

namespace {

std::time_t g_now = 0;
std::time_t TestClock() { return g_now; }

CServerInfo Server(const std::string& host, const std::string& user = "someone", const std::string& pass = "secret")
{
    CServerInfo server;
    server.m_Host = host;
    server.m_User = user;
    server.m_Pass = pass;
    server.m_nServerType = 1;
    return server;
}

class RetryBlockListTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        CSettingsStore::SetValue(OPTION_RETRYDELAY, 5);
        g_now = 1'000'000;
    }
    CRetryBlockList list{&TestClock};
};

TEST_F(RetryBlockListTest, HoldsBackUntilMoreThanTheDelayHasPassed)
{
    struct Case {
        int delay;
        int elapsed;
        bool blocked;
    };
    const Case cases[] = {{5, 0, true}, {5, 5, true}, {5, 6, false}, {0, 0, true}, {0, 1, false}};
    for (const Case& c : cases) {
        CSettingsStore::SetValue(OPTION_RETRYDELAY, c.delay);
        CRetryBlockList fresh(&TestClock);
        fresh.Add(Server("a"));
        g_now += c.elapsed;
        EXPECT_EQ(fresh.IsBlocked(Server("a")), c.blocked) << c.delay << "/" << c.elapsed;
        // An expired entry of the server asked for is gone afterwards.
        EXPECT_EQ(fresh.Size(), c.blocked ? 1u : 0u);
    }
}

TEST_F(RetryBlockListTest, AddRefreshesTheExistingEntryEvenWhenExpired)
{
    list.Add(Server("a"));
    g_now += 100;
    list.Add(Server("a"));
    EXPECT_EQ(list.Size(), 1u);
    g_now += 5;
    EXPECT_TRUE(list.IsBlocked(Server("a")));
}

TEST_F(RetryBlockListTest, ServersAreToldApartByServerEquality)
{
    list.Add(Server("a", "someone", "one"));
    EXPECT_TRUE(list.IsBlocked(Server("a", "someone", "one")));
    EXPECT_FALSE(list.IsBlocked(Server("a", "someone", "two")));
    EXPECT_FALSE(list.IsBlocked(Server("b")));
    // The password of an anonymous login is no part of the identity.
    list.Add(Server("c", "anonymous", "x@"));
    list.Add(Server("c", "anonymous", "y@"));
    EXPECT_EQ(list.Size(), 2u);
    EXPECT_TRUE(list.IsBlocked(Server("c", "anonymous", "z@")));
}

TEST_F(RetryBlockListTest, WalksDropExpiredEntriesOnlyBeforeTheMatch)
{
    EXPECT_FALSE(list.IsBlocked(Server("a")));
    EXPECT_EQ(list.Size(), 0u);

    list.Add(Server("old-first"));
    g_now += 3;
    list.Add(Server("asked"));
    list.Add(Server("old-last"));
    g_now += 3; // the first one has expired, the others not yet
    EXPECT_TRUE(list.IsBlocked(Server("asked")));
    EXPECT_EQ(list.Size(), 2u);
    g_now += 3; // now all of them: the walk for "asked" ends at its own entry
    EXPECT_FALSE(list.IsBlocked(Server("asked")));
    EXPECT_EQ(list.Size(), 1u);
    list.Add(Server("new"));
    EXPECT_EQ(list.Size(), 1u); // Add dropped the expired "old-last" on its way
}

} // namespace
