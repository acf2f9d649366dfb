#include <gtest/gtest.h>

#include <string>

#include "core/PasswordScrambler.h"

namespace {

// Puts the built-in key back whatever a test set.
struct KeyGuard {
    ~KeyGuard() { SetPasswordScrambleKey(kDefaultPasswordScrambleKey); }
};

} // namespace

TEST(PasswordScrambler, BuiltInKeyIs45UpperCaseLettersAndDigits)
{
    ASSERT_EQ(kDefaultPasswordScrambleKey.size(), 45u);
    for (char c : kDefaultPasswordScrambleKey)
        EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << c;
    EXPECT_EQ(GetPasswordScrambleKey(), kDefaultPasswordScrambleKey);
}

// Worked out from the key "HEXHOR0QGPTZO8YHQM0V23KE56G4W7BPR909IPUVN74V7":
// "a": offset 1 % 45 = 1, key[1] = 'E' (69), 69 ^ 'a' (97) = 36 -> "036".
// "ab": offset 2, key[2] = 'X' (88) ^ 97 = 57, key[3] = 'H' (72) ^ 'b' (98) = 42.
// "secret": offset 6, key[6..11] = "0QGPTZ".
TEST(PasswordScrambler, StoredFormOfKnownPasswords)
{
    const struct {
        const char* password;
        const char* stored;
    } cases[] = {
        {"", ""},
        {"a", "036"},
        {"ab", "057042"},
        {"secret", "067052036034049046"},
        {"anonymous@example.com", "082037042091079042091034068002053042088093073037053123053033090"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScramblePassword(c.password), c.stored) << c.password;
        EXPECT_EQ(DescramblePassword(c.stored), c.password) << c.stored;
    }
}

TEST(PasswordScrambler, EveryByteRoundTripsAtEveryLengthAroundTheKeyLength)
{
    for (std::size_t length = 1; length <= 100; ++length) {
        std::string password;
        for (std::size_t i = 0; i < length; ++i)
            password += static_cast<char>(1 + (i * 37 + length) % 255);
        const std::string stored = ScramblePassword(password);
        ASSERT_EQ(stored.size(), 3 * length);
        ASSERT_EQ(stored.find_first_not_of("0123456789"), std::string::npos);
        ASSERT_EQ(DescramblePassword(stored), password) << "length " << length;
    }
    std::string allBytes;
    for (int b = 1; b <= 255; ++b)
        allBytes += static_cast<char>(b);
    EXPECT_EQ(DescramblePassword(ScramblePassword(allBytes)), allBytes);
    // The offset follows the length, so a repeated letter does not repeat its digits.
    EXPECT_NE(ScramblePassword("x"), ScramblePassword("xx").substr(0, 3));
}

TEST(PasswordScrambler, MalformedStoredForms)
{
    const struct {
        const char* stored;
        const char* password;
    } cases[] = {
        {"", ""},         {"0", ""},     // no complete group
        {"03", ""},       {"0369", "a"}, // the fourth digit is ignored
        {"036x", "a"},                   // so is a non-digit in the tail
        {"03x", ""},                     // a non-digit in a complete group spoils all
        {"057x42", ""},   {" 36", ""},        {"-36", ""},
        {"057042", "ab"}, {"057042 7", "ab"}, // group count decides the offset: two groups
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescramblePassword(c.stored), c.password) << '"' << c.stored << '"';

    // Group values above 255 wrap, and a byte that decodes to 0 is dropped:
    // key[1] = 'E' (69); 69 + 256 = 325 decodes to 0, 69 alone too.
    EXPECT_EQ(DescramblePassword("325"), "");
    EXPECT_EQ(DescramblePassword("069"), "");
    EXPECT_EQ(DescramblePassword("292"), "a"); // 292 % 256 = 36
}

TEST(PasswordScrambler, ConfiguredKeyReplacesTheBuiltInOne)
{
    KeyGuard guard;
    const std::string storedWithDefault = ScramblePassword("secret");

    EXPECT_FALSE(SetPasswordScrambleKey(""));
    EXPECT_EQ(GetPasswordScrambleKey(), kDefaultPasswordScrambleKey);

    // Key "AB": "x" has offset 1 % 2 = 1, 'B' (66) ^ 'x' (120) = 58.
    ASSERT_TRUE(SetPasswordScrambleKey("AB"));
    EXPECT_EQ(ScramblePassword("x"), "058");
    EXPECT_EQ(DescramblePassword(ScramblePassword("secret")), "secret");
    EXPECT_NE(ScramblePassword("secret"), storedWithDefault);

    ASSERT_TRUE(SetPasswordScrambleKey(kDefaultPasswordScrambleKey));
    EXPECT_EQ(DescramblePassword(storedWithDefault), "secret");
}
