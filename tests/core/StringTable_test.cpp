#include <gtest/gtest.h>

#include "StringTable.h"

TEST(StringTable, KnownNumberGivesItsTextAndUnknownGivesNothing)
{
    EXPECT_EQ(resources::LoadString(2143),
              "Can't initialize CSFtpIpC. Please make sure that enough system resources are available!");
    EXPECT_TRUE(resources::HasString(2143));
    EXPECT_EQ(resources::LoadString(1), "");
    EXPECT_FALSE(resources::HasString(1));
}
