/*
 * Checks how a per-second byte limit is shared among connections, on a fake clock. Ask() requests
 * a grant and SpendTransferred books what was used; asking alone uses nothing up, so a test needs
 * both to run out. When nothing is left, the question sleeps in steps that advance the clock, and
 * the onSleep_ hook lets a test interfere during the wait. The last test covers how settings and
 * rules become a limit.
 */
#include <gtest/gtest.h>

#include "engine/BandwidthShare.h"
#include "SettingsFixture.h"
#include "core/SettingsStore.h"

#include <memory>

namespace {

// The sharing on a clock of the test's own: every sleep step moves it on by 100 ms, so a
// wait takes no real time and its length can be counted.
class BandwidthShareTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADTYPE, SPEEDLIMIT_NONE);
        CSettingsStore::SetValue(OPTION_SPEEDLIMITUPLOADTYPE, SPEEDLIMIT_NONE);
        milliseconds_ = 50'000'000; // on a second boundary
        sleeps_ = 0;
        // The first function gives whole seconds, the second performs one sleep step. Both capture
        // this, so TearDown has to remove them before the fixture goes.
        CBandwidthShare::SetClockForTesting([this] { return milliseconds_ / 1000; },
                                            [this] {
                                                ++sleeps_;
                                                milliseconds_ += 100;
                                                if (onSleep_)
                                                    onSleep_();
                                            });
    }
    void TearDown() override
    {
        CBandwidthShare::SetClockForTesting(nullptr, nullptr);
        SettingsFixture::TearDown();
    }

    static void LimitDownloads(int kilobytes)
    {
        CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADTYPE, SPEEDLIMIT_CONSTANT);
        CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADVALUE, kilobytes);
    }

    // A bufferSize of 0 asks for the default block. waited_ becomes true when a call had to wait
    // and is not reset here, so it covers all questions of the test so far.
    std::int64_t Ask(const void* owner, int bufferSize = 0, std::function<bool()> messageWaiting = nullptr)
    {
        return CBandwidthShare::GetAbleToTransferSize(owner, 0, waited_, bufferSize, messageWaiting, nullptr);
    }

    // Goes to the start of the next second: 50,000,300 becomes 50,001,000, and a time already on a
    // boundary moves a full second.
    void NextSecond() { milliseconds_ = (milliseconds_ / 1000 + 1) * 1000; }

    std::int64_t milliseconds_ = 0;
    int sleeps_ = 0;
    bool waited_ = false;
    std::function<void()> onSleep_;
    // Connections are told apart by address, so the values 1 and 2 do not matter.
    const int first_ = 1;
    const int second_ = 2;
};

std::unique_ptr<CSpeedLimitRule> EveryDayRule(int speed)
{
    auto rule = std::make_unique<CSpeedLimitRule>();
    rule->m_nSpeed = speed;
    for (int& day : rule->m_Days)
        day = 1;
    return rule;
}

} // namespace

TEST_F(BandwidthShareTest, WithoutALimitEveryQuestionGetsTheBufferAndNeverSleeps)
{
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(Ask(&first_), kDefaultTransferBlock);
        EXPECT_EQ(Ask(&first_, 4096), 4096);
        EXPECT_TRUE(CBandwidthShare::SpendTransferred(&first_, 0, 16384));
    }
    EXPECT_EQ(sleeps_, 0);
    EXPECT_FALSE(waited_);
    // Upload has its own list: no record there yet.
    EXPECT_FALSE(CBandwidthShare::SpendTransferred(&first_, 1, 1));
}

TEST_F(BandwidthShareTest, SpentAllowanceSleepsInStepsUntilTheNextSecond)
{
    LimitDownloads(10);
    std::int64_t granted = 0;
    // From 10240 bytes, questions of 4096 get 4096, 4096 and 2048. The fourth has to sleep, and
    // its grant belongs to the next second, so it is left out of the sum.
    while (sleeps_ == 0) {
        const std::int64_t bytes = Ask(&first_, 4096);
        ASSERT_GT(bytes, 0);
        if (sleeps_ == 0)
            granted += bytes;
        CBandwidthShare::SpendTransferred(&first_, 0, bytes);
    }
    EXPECT_EQ(granted, 10240);
    // The question that found nothing left slept to the second boundary: ten steps of
    // 100 ms from the start of the second.
    EXPECT_EQ(sleeps_, 10);
    EXPECT_TRUE(waited_);
    EXPECT_EQ(milliseconds_ % 1000, 0);
}

TEST_F(BandwidthShareTest, LeftoverOfThePastSecondGoesToTheConnectionsThatUsedTheirs)
{
    LimitDownloads(10);
    Ask(&first_);
    Ask(&second_);
    NextSecond();
    // Neither connection spent anything, yet nothing accumulates: each starts again with half of
    // 10240.
    EXPECT_EQ(Ask(&first_), 5120);
    EXPECT_EQ(CBandwidthShare::AllowanceForTesting(&second_, 0), 5120);

    // first_ keeps 4120 of its 5120 while second_ runs out. In the next second both get 5120, and
    // the unused 4120 is added to second_ only.
    CBandwidthShare::SpendTransferred(&first_, 0, 1000);
    CBandwidthShare::SpendTransferred(&second_, 0, 99999); // never below 0
    EXPECT_EQ(CBandwidthShare::AllowanceForTesting(&second_, 0), 0);
    NextSecond();
    EXPECT_EQ(Ask(&first_, 100000), 5120);
    EXPECT_EQ(CBandwidthShare::AllowanceForTesting(&second_, 0), 5120 + 4120);

    CBandwidthShare::RemoveFromTransferLists(&second_);
    // -1 means that the connection has no record, while 0 means that its allowance is used up.
    EXPECT_EQ(CBandwidthShare::AllowanceForTesting(&second_, 0), -1);
    EXPECT_FALSE(CBandwidthShare::SpendTransferred(&second_, 0, 1));
}

// Connections that come and go within one second (one per small file) share that
// second's limit: a newcomer gets what the ones before it left over, and nothing more.
TEST_F(BandwidthShareTest, ConnectionsThatComeAndGoWithinASecondShareItsLimit)
{
    LimitDownloads(10);
    // Only the four distinct addresses matter. The grants are 3000, 3000, 3000 and the remaining
    // 1240.
    const int owners[4] = {};
    std::int64_t granted = 0;
    for (const int& owner : owners) {
        const std::int64_t bytes = Ask(&owner, 3000);
        if (sleeps_ != 0)
            break;
        granted += bytes;
        CBandwidthShare::SpendTransferred(&owner, 0, bytes);
        // Removal must not give back what was spent, or the next newcomer would start with a fresh
        // 10240.
        CBandwidthShare::RemoveFromTransferLists(&owner);
    }
    EXPECT_EQ(granted, 10240);
    EXPECT_EQ(sleeps_, 0);

    // What one leaves unspent is the next one's; once the second is used up, the
    // newcomer waits for the next second.
    NextSecond();
    EXPECT_EQ(Ask(&first_, 10000), 10000);
    CBandwidthShare::SpendTransferred(&first_, 0, 10000);
    CBandwidthShare::RemoveFromTransferLists(&first_);
    EXPECT_EQ(Ask(&second_, 10000), 240);
    CBandwidthShare::SpendTransferred(&second_, 0, 240);
    CBandwidthShare::RemoveFromTransferLists(&second_);
    const int third = 3;
    // 10000 + 240 have used up the second, so this question waits for the next one, whose 10240
    // cover the full 10000.
    EXPECT_EQ(Ask(&third, 10000), 10000);
    EXPECT_TRUE(waited_);
    EXPECT_EQ(milliseconds_ % 1000, 0);
}

TEST_F(BandwidthShareTest, ConnectionRemovedWhileWaitingGetsNothing)
{
    LimitDownloads(1);
    CBandwidthShare::SpendTransferred(&first_, 0, Ask(&first_));
    // The record vanishes during the first sleep step, so the wait has to notice that it is gone
    // and return 0 instead of sleeping on.
    onSleep_ = [this] { CBandwidthShare::RemoveFromTransferLists(&first_); };
    EXPECT_EQ(Ask(&first_), 0);
    EXPECT_TRUE(waited_);
    EXPECT_EQ(sleeps_, 1);
}

TEST_F(BandwidthShareTest, WaitingMessageEndsTheWaitOnlyFromTheSecondStep)
{
    LimitDownloads(1);
    CBandwidthShare::SpendTransferred(&first_, 0, Ask(&first_));
    int looks = 0;
    // The callback would say yes from the start, yet one step is slept before it is first asked;
    // the wait then ends with 0.
    EXPECT_EQ(Ask(&first_, 0,
                  [&] {
                      ++looks;
                      return true;
                  }),
              0);
    EXPECT_EQ(sleeps_, 1);
    EXPECT_EQ(looks, 1);
    EXPECT_TRUE(waited_);
}

TEST_F(BandwidthShareTest, RulesGiveTheFirstActiveNonZeroSpeed)
{
    SpeedLimitRuleList rules;
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADTYPE, SPEEDLIMIT_RULES);
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(CBandwidthShare::GetSpeedLimitFromOptions(now, OPTION_SPEEDLIMITDOWNLOADTYPE,
                                                        OPTION_SPEEDLIMITDOWNLOADVALUE, rules),
              kNoSpeedLimit);

    // Passed over despite its speed of 7, because no day is set. The rule after it is active but
    // has speed 0, so it is passed over too.
    auto inactive = EveryDayRule(7);
    for (int& day : inactive->m_Days)
        day = 0;
    rules.push_back(std::move(inactive));
    rules.push_back(EveryDayRule(0));
    EXPECT_EQ(CBandwidthShare::GetSpeedLimitFromOptions(now, OPTION_SPEEDLIMITDOWNLOADTYPE,
                                                        OPTION_SPEEDLIMITDOWNLOADVALUE, rules),
              kNoSpeedLimit);
    rules.push_back(EveryDayRule(3'000'000)); // the product needs 64 bits
    rules.push_back(EveryDayRule(5));
    EXPECT_EQ(CBandwidthShare::GetSpeedLimitFromOptions(now, OPTION_SPEEDLIMITDOWNLOADTYPE,
                                                        OPTION_SPEEDLIMITDOWNLOADVALUE, rules),
              3'000'000LL * 1024);

    // The rules stay in the list, but a constant limit ignores them.
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADTYPE, SPEEDLIMIT_CONSTANT);
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADVALUE, 25);
    EXPECT_EQ(CBandwidthShare::GetSpeedLimitFromOptions(now, OPTION_SPEEDLIMITDOWNLOADTYPE,
                                                        OPTION_SPEEDLIMITDOWNLOADVALUE, rules),
              25 * 1024);
    // A type that is none of the known ones means no limit, although the value 25 and the rules
    // are still there.
    CSettingsStore::SetValue(OPTION_SPEEDLIMITDOWNLOADTYPE, 7);
    EXPECT_EQ(CBandwidthShare::GetSpeedLimitFromOptions(now, OPTION_SPEEDLIMITDOWNLOADTYPE,
                                                        OPTION_SPEEDLIMITDOWNLOADVALUE, rules),
              kNoSpeedLimit);
}
