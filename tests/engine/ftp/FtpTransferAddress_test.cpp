/*
 * Checks the address a client announces for its data connection, per address family. A test stores
 * a text in the family's option, calls PrefetchAnnouncedAddress and then reads AnnouncedAddress.
 * Answers are kept between calls, so the fixture has to forget them around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/ftp/FtpTransferAddress.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/Sockets.h"

using namespace ftptransfer;

namespace {

class AnnouncedAddressTest : public testing::Test {
protected:
    // An answer kept from an earlier test would otherwise hide the option value set in this one.
    void SetUp() override { ForgetAnnouncedAddresses(); }
    void TearDown() override
    {
        CSettingsStore::SetValue(OPTION_TRANSFERIP, std::string());
        CSettingsStore::SetValue(OPTION_TRANSFERIPV6, std::string());
        ForgetAnnouncedAddresses();
    }
};

TEST_F(AnnouncedAddressTest, AddressesStandAsTheyAreAndNamesAreLookedUp)
{
    const struct {
        int option;
        int family;
        const char* text;
        const char* announced;
    } cases[] = {
        {OPTION_TRANSFERIP, platform::AF_INET, "", ""},
        {OPTION_TRANSFERIP, platform::AF_INET, "192.0.2.7", "192.0.2.7"},
        {OPTION_TRANSFERIP, platform::AF_INET, "localhost", "127.0.0.1"},
        {OPTION_TRANSFERIPV6, platform::AF_INET6, "", ""},
        {OPTION_TRANSFERIPV6, platform::AF_INET6, "2001:db8::7", "2001:0db8:0000:0000:0000:0000:0000:0007"},
    };
    // Each option is tied to one family. An empty text stays empty, and an IPv6 literal comes back
    // in eight full groups, so ::7 ends in 0000:0007.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CSettingsStore::SetValue(c.option, std::string(c.text));
        PrefetchAnnouncedAddress(c.family);
        EXPECT_EQ(AnnouncedAddress(c.family), c.announced);
        EXPECT_EQ(AnnouncedAddress(c.family), c.announced) << "the kept answer";
    }
}

// Protocol threads of several engines ask at once: one look-up serves them all.
TEST_F(AnnouncedAddressTest, ThreadsAskingAtOnceGetTheSameAnswer)
{
    CSettingsStore::SetValue(OPTION_TRANSFERIP, std::string("localhost"));
    // Sized before the threads start, so each thread writes its own element and needs no lock.
    std::vector<std::string> answers(8);
    std::vector<std::thread> threads;
    for (std::string& answer : answers)
        threads.emplace_back([&answer] {
            PrefetchAnnouncedAddress(platform::AF_INET);
            answer = AnnouncedAddress(platform::AF_INET);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& answer : answers)
        EXPECT_EQ(answer, "127.0.0.1");
}

} // namespace
