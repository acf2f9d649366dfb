/*
 * Checks the parsers for FTP replies that prepare a data transfer, and the formatters for the
 * arguments of PORT and EPRT. The tests are plain calls with fixed text and need no socket or
 * fixture. Parsers report success by their return value and hand the result out through a
 * reference; the formatters return an empty string for an address they can't express.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/ftp/FtpTransferReplies.h"

using namespace ftptransfer;

namespace {

TEST(FtpTransferReplies, SizeReplyGivesTheNumberOrNothing)
{
    struct Case {
        const char* line;
        bool ok;
        std::int64_t size;
    };
    // The number ends at the first character after its digits, so a trailing word is accepted, but
    // a letter before the digits is not. 4294967296000 is 1000 times 2^32 and would not survive a
    // 32-bit step.
    const Case cases[] = {
        {"213 1234", true, 1234},
        {"213 0", true, 0},
        {"213 4294967296000 bytes", true, 4294967296000LL},
        {"213 ", false, 0},
        {"213", false, 0},
        {"550 No such file", false, 0},
        {"213 x12", false, 0},
        {"213 99999999999999999999", false, 0}, // beyond 64 bits
    };
    for (const Case& c : cases) {
        // A start value that no case expects: with 0 here, the "213 0" case would pass even if
        // nothing were stored.
        std::int64_t size = -7;
        EXPECT_EQ(ParseSizeReply(c.line, size), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.line;
        }
    }
}

// MDTM times are UTC; a time after midnight keeps its minutes.
TEST(FtpTransferReplies, MdtmReplyIsReadAsUtcToTheMinute)
{
    struct Case {
        const char* line;
        bool ok;
        std::time_t seconds;
    };
    // Seconds are dropped: 14:30:15 gives midnight, 1110153600, plus 14 * 3600 + 30 * 60 = 52200,
    // which is 1110205800. A date alone means midnight.
    const Case cases[] = {
        {"213 20050307143015", true, 1110205800},
        {"213 20050307143015.123", true, 1110205800},
        {"213 20050307003015", true, 1110155400},
        {"213 20050307", true, 1110153600},
        {"213 2005", false, 0},
        {"213 200503", false, 0},
        {"213 20051307143015", false, 0}, // month 13
        {"213 20050231120000", false, 0}, // 31 February
        {"213 20050307253015", false, 0}, // hour 25
        {"213 2005030714", false, 0},     // an hour without its minutes
        {"213 2005x307143015", false, 0},
        {"550 Not a plain file", false, 0},
    };
    for (const Case& c : cases) {
        platform::CTime time;
        EXPECT_EQ(ParseMdtmReply(c.line, time), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(time.GetTime(), c.seconds) << c.line;
        }
    }
}

TEST(FtpTransferReplies, PasvReplyNamesHostAndPort)
{
    std::string host;
    int port = 0;
    // The port is the fifth number times 256 plus the sixth: 19 * 256 + 137 = 5001.
    ASSERT_TRUE(ParsePasvReply("227 Entering Passive Mode (192,168,1,5,19,137)", host, port));
    EXPECT_EQ(host, "192.168.1.5");
    EXPECT_EQ(port, 5001);

    const char* refused[] = {
        "227 Entering Passive Mode 192,168,1,5,19,137", // no parentheses
        "227 Entering Passive Mode (192,168,1,5)",      // four numbers
        "227 (1,2,3,4,5)",                              // too short
        "227 (192,168,1,5,19,137,1)",                   // seven numbers
        "227 (192,168,1,300,19,137)",                   // a number above 255
        "227 (192,168,1,5,-1,137)",
        "227 (192,168,1,5,0,0)", // port 0
        "227 (192,168,1,5,,137)",
    };
    for (const char* line : refused)
        EXPECT_FALSE(ParsePasvReply(line, host, port)) << line;
}

// Refused means the reply lacks the expected form; BadPort means the form is there but its port is
// not a number from 1 to 65535.
TEST(FtpTransferReplies, EpsvReplyNamesThePort)
{
    int port = 0;
    EXPECT_EQ(ParseEpsvReply("229 Entering Extended Passive Mode (|||5001|)", port), EpsvResult::Ok);
    EXPECT_EQ(port, 5001);
    EXPECT_EQ(ParseEpsvReply("229 Entering Extended Passive Mode |||5001|", port), EpsvResult::Refused);
    EXPECT_EQ(ParseEpsvReply("229 (||)", port), EpsvResult::Refused);
    EXPECT_EQ(ParseEpsvReply("229 (|||70000|)", port), EpsvResult::BadPort);
    EXPECT_EQ(ParseEpsvReply("229 (|||0|)", port), EpsvResult::BadPort);
    EXPECT_EQ(ParseEpsvReply("229 (|||50x1|)", port), EpsvResult::BadPort);
}

TEST(FtpTransferReplies, PortAndEprtArguments)
{
    // The reverse of the PASV sum: 5001 / 256 is 19 with 137 left over.
    EXPECT_EQ(FormatPortArgument("10.0.0.1", 5001), "10,0,0,1,19,137");
    EXPECT_EQ(FormatPortArgument("127.0.0.1", 65535), "127,0,0,1,255,255");
    EXPECT_EQ(FormatPortArgument("127.1", 21), "");
    EXPECT_EQ(FormatPortArgument("::1", 21), "");
    // The 2 is the EPRT protocol number for IPv6, and the address is written out in full groups.
    EXPECT_EQ(FormatEprtArgument("2001:db8::1", 5001), "|2|2001:0db8:0000:0000:0000:0000:0000:0001|5001|");
    EXPECT_EQ(FormatEprtArgument("::1", 40000), "|2|0000:0000:0000:0000:0000:0000:0000:0001|40000|");
    EXPECT_EQ(FormatEprtArgument("127.0.0.1", 21), "");
}

TEST(FtpTransferReplies, AppeOffset)
{
    std::int64_t offset = 0;
    // The offset has to be the last thing on the line; a bare number will do.
    EXPECT_TRUE(ParseAppeOffset("150 Restarting at offset 1048576", offset));
    EXPECT_EQ(offset, 1048576);
    EXPECT_TRUE(ParseAppeOffset("4096", offset));
    EXPECT_EQ(offset, 4096);
    EXPECT_FALSE(ParseAppeOffset("150 Restarting at offset 12 bytes", offset));
    EXPECT_FALSE(ParseAppeOffset("150 Opening BINARY mode data connection", offset));
}

} // namespace
