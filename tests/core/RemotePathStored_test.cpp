#include <gtest/gtest.h>

#include "core/RemotePath.h"

// Stored paths come from settings and queue files, which anybody may have edited.

TEST(RemotePathStored, DeserializeReadsWellFormedTexts)
{
    struct Case {
        const char* stored;
        const char* printed;
    };
    const Case cases[] = {
        {"4096 0 3 pub 8 incoming", "/pub/incoming/"},
        {"4096 0 ", "/"},
        {"4097 4 DEV: 1 A", "DEV:[A]"},
        {"4096 0 5 a b c", "/a b c/"}, // lengths, not blanks, delimit segments
        {"4096 0 1 a 0 ", "/a/"},      // an empty last segment is dropped
        {"4112 1 . 4 USER", "'USER.'"},
        {"4096 0 3 pub", "/pub/"}, // the last segment may end the text
        {"+4096 0 ", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        CRemotePath path;
        ASSERT_TRUE(path.Deserialize(c.stored));
        EXPECT_FALSE(path.IsEmpty());
        EXPECT_EQ(path.GetPath(), c.printed);
    }
}

TEST(RemotePathStored, MalformedTextsGiveFalseAndAnEmptyPath)
{
    const char* const cases[] = {
        "", "4096",
        "4096 0",            // no blank after the prefix length
        " 0 ",               // no type
        "4096  ",            // no prefix length
        "4096 0 1 a 0  1 b", // an empty segment in the middle
        "4096 0 3 pub 4dir1",
        // lengths that cannot be trusted
        "4096 0 -1 pub", "4096 0 99 pub", "4096 0 4 pub", "4096 0 x pub", "4096 0 3x pub", "4096 0 +3 pub",
        "4096 0 18446744073709551619 a", "4097 -4 DEV: 1 A", "4097 5 DEV:", "4097 x DEV: 1 A",
        "4097 99999999999999999999 DEV: 1 A",
        "99999999999 0 ", // type outside the range of a number
    };
    for (const char* stored : cases) {
        SCOPED_TRACE(stored);
        CRemotePath path("/left/over/");
        EXPECT_FALSE(path.Deserialize(stored));
        EXPECT_TRUE(path.IsEmpty());
        EXPECT_FALSE(path.HasParent());
        EXPECT_EQ(path.GetPath(), "");
        EXPECT_EQ(path.Serialize(), "");
    }
}

TEST(RemotePathStored, AddSerializedSubdirsAppendsStoredSegments)
{
    struct Case {
        const char* start;
        int type;
        const char* tail;
        bool ok;
        const char* printed;
    };
    const int kMvs = SERVERTYPE_FTP | SERVERTYPE_MVS;
    const Case cases[] = {
        {"/pub/", SERVERTYPE_FTP, "3 sub 4 dir1", true, "/pub/sub/dir1/"},
        {"/pub/", SERVERTYPE_FTP, "", true, "/pub/"},
        {"/pub/", SERVERTYPE_FTP, "3 sub 4dir1", false, "/pub/sub/"}, // groups before the bad one stay
        {"/pub/", SERVERTYPE_FTP, " 3 sub", false, "/pub/"},
        // a bad length empties the path
        {"/pub/", SERVERTYPE_FTP, "3 sub -4 dir1", false, ""},
        {"/pub/", SERVERTYPE_FTP, "99 sub", false, ""},
        {"/pub/", SERVERTYPE_FTP, "x sub", false, ""},
        // MVS: only below a qualifier level; a final dot keeps it one
        {"'USER.'", kMvs, "4 LIB.", true, "'USER.LIB.'"},
        {"'USER.'", kMvs, "3 LIB", true, "'USER.LIB'"},
        {"'USER.LIB'", kMvs, "1 X", false, "'USER.LIB'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.tail);
        CRemotePath path(c.start, c.type);
        EXPECT_EQ(path.AddSerializedSubdirs(c.tail), c.ok);
        EXPECT_EQ(path.GetPath(), c.printed);
    }

    // The empty flag is the caller's: appending to an empty path leaves it empty.
    CRemotePath empty(SERVERTYPE_FTP);
    ASSERT_TRUE(empty.AddSerializedSubdirs("1 a"));
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetLastSegment(), "a");
}
