#include <gtest/gtest.h>

#include "engine/ftp/FtpReplyReader.h"

#include <string>
#include <vector>

namespace {

struct Recorder : CFtpReplyReader::Events {
    void OnResponseLine(const std::string& text) override { shown.push_back(text); }
    void OnUtf8Fallback() override { ++fallbacks; }
    void OnInnerLine(const std::string& text) override { inner.push_back(text); }
    void OnReplyComplete() override { ++completed; }
    void OnLineCut() override { ++cuts; }

    std::vector<std::string> shown;
    std::vector<std::string> inner;
    int fallbacks = 0;
    int completed = 0;
    int cuts = 0;
};

std::vector<std::string> DrainReplies(CFtpReplyReader& reader)
{
    std::vector<std::string> replies;
    while (reader.HasReply()) {
        replies.push_back(reader.FrontReply());
        reader.PopReply();
    }
    return replies;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(FtpReplyReader, FramesRepliesWhateverThePiecesTheyArriveIn)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        Lines replies; // kept lines, in order
        Lines inner;   // lines handed on as inner lines
        size_t shown;  // lines that reached the log
    } cases[] = {
        {"single line", {"220 Ready\r\n"}, {"220 Ready"}, {}, 1},
        {"multi-line in one read",
         {"220-Welcome\r\n220-second line\r\n220 Ready\r\n"},
         {"220 Ready"},
         {"220-second line"},
         3},
        {"inner lines that look like codes",
         {"211-Features:\r\n MODE Z\r\n211-more\r\n230 not the end\r\n211 End\r\n"},
         {"211 End"},
         {" MODE Z", "211-more", "230 not the end"},
         5},
        {"split across pieces",
         {"2", "20 Re", "ady\r", "\n331 Pass", "word\r\n"},
         {"220 Ready", "331 Password"},
         {},
         2},
        {"several replies in one piece",
         {"200 one\r\n200-two\r\n200 two end\r\n550 three\r\n"},
         {"200 one", "200 two end", "550 three"},
         {},
         4},
        {"CR, LF and NUL each end a line",
         {"200 a\r200 b\n200 c", std::string("\0", 1), "\r\n\n\r"},
         {"200 a", "200 b", "200 c"},
         {},
         3},
        {"short lines are shown and dropped", {"22\r\n200\r\n200 ok\r\n"}, {"200 ok"}, {}, 3},
        {"unfinished line waits", {"220 Rea"}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFtpReplyReader reader;
        Recorder events;
        bool utf8 = true;
        for (const std::string& piece : c.pieces)
            reader.Feed(piece, utf8, false, events);
        EXPECT_EQ(events.completed, static_cast<int>(c.replies.size()));
        EXPECT_EQ(DrainReplies(reader), c.replies);
        EXPECT_EQ(events.inner, c.inner);
        EXPECT_EQ(events.shown.size(), c.shown);
    }
}

TEST(FtpReplyReader, ByteByByteFeedGivesTheSameReplies)
{
    const std::string stream = "220-Hi\r\n220-220 still open\r\n220 Go\r\n331 Need password\r\n";
    CFtpReplyReader reader;
    Recorder events;
    bool utf8 = true;
    for (char byte : stream)
        reader.Feed(std::string_view(&byte, 1), utf8, false, events);
    EXPECT_EQ(DrainReplies(reader), (Lines{"220 Go", "331 Need password"}));
    EXPECT_EQ(events.inner, Lines{"220-220 still open"});
}

TEST(FtpReplyReader, LongLineIsCutAndClearForgetsEverything)
{
    CFtpReplyReader reader;
    Recorder events;
    bool utf8 = true;
    reader.Feed("200 " + std::string(2996, 'x') + "\r\n", utf8, false, events);
    EXPECT_EQ(events.cuts, 1);
    ASSERT_TRUE(reader.HasReply());
    EXPECT_EQ(reader.FrontReply().size(), CFtpReplyReader::kMaxLineLength);
    EXPECT_EQ(reader.FrontReply().substr(0, 5), "200 x");

    reader.Feed("226-open\r\n226 par", utf8, false, events);
    EXPECT_TRUE(reader.IsMultiLineOpen());
    reader.Clear();
    EXPECT_FALSE(reader.HasReply());
    EXPECT_FALSE(reader.IsMultiLineOpen());
    reader.Feed("tial end\r\n", utf8, false, events); // the old half-line is gone with the rest
    EXPECT_EQ(DrainReplies(reader), Lines{"tial end"});
}

// A line in another code page is read in the local code page and said once; the lines
// after it are read as UTF-8 again, and the connection's UTF-8 stays on.
TEST(FtpReplyReader, NonUtf8LineIsReadInTheLocalCodePageAndLeavesUtf8On)
{
    CFtpReplyReader reader;
    Recorder events;
    bool utf8 = true;
    reader.Feed("257 \"/caf\xC3\xA9\" is current\r\n", utf8, false, events);
    EXPECT_TRUE(utf8);
    reader.Feed("250 Datei \"M\xFC"
                "ller\" \x80 ok\r\n250 \xE9t\xE9\r\n200 caf\xC3\xA9\r\n",
                utf8, false, events);
    EXPECT_TRUE(utf8);
    EXPECT_EQ(events.fallbacks, 1);
    EXPECT_EQ(events.shown, (Lines{"257 \"/caf\xC3\xA9\" is current", "250 Datei \"M\xC3\xBCller\" \xE2\x82\xAC ok",
                                   "250 \xC3\xA9t\xC3\xA9", "200 caf\xC3\xA9"}));
    // Kept lines stay as they came.
    reader.PopReply();
    EXPECT_EQ(reader.FrontReply(), "250 Datei \"M\xFCller\" \x80 ok");

    // Forced UTF-8 stays on; the line is still shown, in the local code page.
    bool forced = true;
    Recorder forcedEvents;
    reader.Feed("200 \xE9\r\n", forced, true, forcedEvents);
    EXPECT_TRUE(forced);
    EXPECT_EQ(forcedEvents.fallbacks, 0);
    EXPECT_EQ(forcedEvents.shown, Lines{"200 \xC3\xA9"});
}

TEST(FtpReplyReader, WellFormedUtf8IsNeverDropped)
{
    // Four-byte forms and noncharacters pass the strict check and are kept as they came.
    const std::string line = "200 \xF0\x9F\x93\x81 \xEF\xBF\xBF \xEF\xBF\xBE";
    bool fellBack = true;
    bool utf8 = true;
    EXPECT_EQ(DecodeServerLine(line, utf8, false, fellBack), line);
    EXPECT_FALSE(fellBack);
    EXPECT_TRUE(utf8);
    // A surrogate encoded in UTF-8 fails the check: read in the local code page, not dropped.
    const std::string surrogate = "200 \xED\xA0\x80";
    EXPECT_EQ(DecodeServerLine(surrogate, utf8, false, fellBack), "200 \xC3\xAD\xC2\xA0\xE2\x82\xAC");
    EXPECT_TRUE(fellBack);
}
