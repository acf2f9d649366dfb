/*
 * Drives CRemotePath with tables of texts for the slash, drive letter, VMS, dotted, MVS and
 * backslash syntaxes. A row names a text and a type; the test builds a path from them, calls one
 * operation and compares the printed form and the stored form, which shows how the text was cut
 * up. Stored and printed forms are also read back, so that parser, printer and serializer check
 * each other. Rows share no state: a path is built anew for each, and SCOPED_TRACE names the row
 * that failed.
 */
#include <gtest/gtest.h>

#include "core/RemotePath.h"

namespace {

// kSlash is the FTP bit alone; the types from kSftp to kMvsAlt add one bit to it. kVms is 4096 + 1
// = 4097, the number that opens a stored VMS path.
constexpr int kSlash = SERVERTYPE_FTP;                      // 4096
constexpr int kSftp = SERVERTYPE_FTP | SERVERTYPE_SFTP;     // 4098
constexpr int kVms = SERVERTYPE_FTP | SERVERTYPE_VMS;       // 4097
constexpr int kDrive = SERVERTYPE_FTP | SERVERTYPE_DOS;     // 4100
constexpr int kDotted = SERVERTYPE_FTP | SERVERTYPE_DOTTED; // 4104
constexpr int kMvs = SERVERTYPE_FTP | SERVERTYPE_MVS;       // 4112
constexpr int kMvsAlt = SERVERTYPE_FTP | SERVERTYPE_MVS_ALT;
constexpr int kBackslash = SERVERTYPE_WINPATH; // 8192
// 0x3000 is 12288, the sum of 4096 and 8192, so the FTP bit and the backslash bit are both set. A
// path of this type keeps the number but holds no segments, prints nothing and refuses changes.
constexpr int kNoFamily = 0x3000;

// The stored form shows type, prefix and segments exactly, so the tables use it to
// check the structure of a parsed path.
struct ParseCase {
    const char* text;
    int type; // 0: let the text constructor detect the syntax
    const char* printed;
    const char* stored; // "" for an empty path
};

// Type 0 is a marker of the tables here: it picks the constructor without a type and is not passed
// on.
CRemotePath Parse(const ParseCase& c) { return c.type == 0 ? CRemotePath(c.text) : CRemotePath(c.text, c.type); }

} // namespace

// Takes each text through four steps: parse, print, store and read back. A mistake in one
// direction shows up even where the other direction would hide it.
TEST(RemotePath, ParsePrintStoreAndReadBackEverySyntax)
{
    // How to read a stored form: "4097 4 DEV: 1 A 1 B" is the type, the length and text of the
    // prefix, then a length and a text per segment. Without a prefix the length is 0 and the
    // segments follow after one blank, so a root is "4096 0 " and its trailing blank belongs to
    // the form.
    const ParseCase cases[] = {
        // slash
        {"/pub//incoming/", 0, "/pub/incoming/", "4096 0 3 pub 8 incoming"},
        {"\\pub\\incoming", 0, "/pub/incoming/", "4096 0 3 pub 8 incoming"},
        {"  /  ", 0, "/", "4096 0 "},
        {"/a.", 0, "/a./", "4096 0 2 a."},
        {"'A/B'", 0, "/'A/B'/", "4096 0 2 'A 2 B'"},
        {"/home/my files", kSftp, "/home/my files/", "4098 0 4 home 8 my files"},
        // drive letter
        {"C:\\temp", 0, "C:/temp/", "4100 0 2 C: 4 temp"},
        {"c:/x", 0, "c:/x/", "4100 0 2 c: 1 x"},
        {"/", kDrive, "", "4100 0 "},
        // VMS
        {"DEV:[A.B]", 0, "DEV:[A.B]", "4097 4 DEV: 1 A 1 B"},
        {"[A]", kVms, "[A]", "4097 0 1 A"},
        {"DEV:[]", kVms, "DEV:[]", "4097 4 DEV: "},
        {"DEV:[A.B", kVms, "", ""},
        // dotted
        {"A.B.", 0, "A.B.", "4104 0 1 A 1 B"},
        {"X.", kDotted, "X.", "4104 0 1 X"},
        // MVS
        {"'SYS1.PROCLIB'", 0, "'SYS1.PROCLIB'", "4112 0 4 SYS1 7 PROCLIB"},
        {"'USER.'", 0, "'USER.'", "4112 1 . 4 USER"},
        {"\xDC"
         "SYS1..X\xDC",
         0, "'SYS1.X'", "4112 0 4 SYS1 1 X"},
        {"'..A.B'", kMvsAlt, "'A.B'", "4128 0 1 A 1 B"},
        // backslash family
        {"C:\\a\\\\b\\", kBackslash, "C:\\a\\b\\", "8192 2 C: 1 a 1 b"},
        {"C:", kBackslash, "C:", "8192 2 C: "},
        // a family without a syntax
        {"/x/y", kNoFamily, "", "12288 0 "},
        // no text at all
        {" ", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CRemotePath path = Parse(c);
        EXPECT_EQ(path.GetPath(), c.printed);
        EXPECT_EQ(path.Serialize(), c.stored);
        // Being empty goes with an empty stored form, not with an empty printed one: "/" as a
        // drive path prints nothing but stores "4100 0 " and is not empty.
        EXPECT_EQ(path.IsEmpty(), std::string(c.stored).empty());
        // Deserialize refuses an empty text, so an empty path cannot make the trip back.
        if (path.IsEmpty())
            continue;

        CRemotePath readBack;
        ASSERT_TRUE(readBack.Deserialize(path.Serialize()));
        EXPECT_TRUE(readBack == path);

        // What a path prints, it parses again to the same path.
        if (std::string(c.printed).empty())
            continue;
        // Rows with type 0 do not say which type was detected. stoi stops at the first blank, so
        // "4112 0 4 SYS1 7 PROCLIB" yields 4112.
        const int storedType = std::stoi(path.Serialize());
        const CRemotePath reparsed(path.GetPath(), storedType);
        EXPECT_TRUE(reparsed == path) << reparsed.Serialize();
    }
}

// SetPath works on a path that has only a type and takes a whole absolute text. With hasFile it
// splits the file name off the end and hands it back through the text argument.
TEST(RemotePath, SetPathDetectsTheSyntaxAndCutsOffTheFile)
{
    struct Case {
        int type;
        const char* text;
        // When true, the text must end in a file name. A text that names only a folder, such as
        // "/pub/", is then refused.
        bool hasFile;
        bool ok;
        const char* stored; // "" for an empty path
        const char* file;
    };
    // Where the file starts depends on the syntax. "'USER.LIB(MEM)'" gives the member MEM and
    // leaves the data set USER.LIB, while "'USER.SEQ'" has no member: SEQ is the file, and USER
    // stays as a qualifier level with the prefix ".". In the row with type 4101, the number is
    // 4096 + 4 + 1.
    const Case cases[] = {
        {0, "DEV:[A]FILE.TXT;1", true, true, "4097 4 DEV: 1 A", "FILE.TXT;1"},
        {0, "C:/x/f", true, true, "4100 0 2 C: 1 x", "f"},
        {0, "/readme.txt", true, true, "", "readme.txt"}, // no folder: left to the caller
        {0, "/pub/", true, false, "", ""},
        {0, "A.B.", false, true, "4104 0 1 A 1 B", ""},
        {0,
         "\xDC"
         "A.B\xDC",
         false, true, "4112 0 1 A 1 B", ""},
        {0, "'A.B'", false, true, "4096 0 5 'A.B'", ""}, // quoted names need an MVS path
        // VMS and drive bits together make a slash path without the leading slash
        {0, "C:/d:[x]", false, true, "4101 0 2 C: 5 d:[x]", ""},
        {0, "", false, true, "", ""},
        {kSlash, "", false, true, "", ""},
        {kMvs, "", false, true, "", ""},
        {kVms, "", false, false, "", ""},
        {kBackslash, "", false, false, "", ""},
        {kVms, "DEV:[A]", true, false, "", ""},
        {kVms, "A]x[", true, false, "", ""},
        {kMvs, "'USER.LIB(MEM)'", true, true, "4112 0 4 USER 3 LIB", "MEM"},
        {kMvs, "'USER.SEQ'", true, true, "4112 1 . 4 USER", "SEQ"},
        {kMvs, "'USER.'", true, false, "", ""},
        {kMvs, "'USER.(MEM)'", true, false, "", ""},
        {kBackslash, "C:\\a\\f", true, true, "8192 2 C: 1 a", "f"},
        {kBackslash, "C:\\", false, false, "", ""}, // a bare drive root cannot be set
        {kBackslash, "f", true, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CRemotePath path(c.type);
        // SetPath writes into its text argument, so it gets a copy and the table stays as it is.
        std::string text = c.text;
        // The result is compared before the path is looked at, since a false result makes the
        // remaining checks of the row meaningless.
        ASSERT_EQ(path.SetPath(text, c.hasFile), c.ok);
        if (!c.ok)
            continue; // a path that failed is dropped by every caller
        EXPECT_EQ(path.Serialize(), c.stored);
        if (c.hasFile) {
            EXPECT_EQ(text, c.file);
        }
    }
}

// ChangePath starts from an existing path and takes either an absolute text, which replaces it, or
// a relative one, which is appended. Unlike SetPath, it must leave path and text as they were when
// it returns false.
TEST(RemotePath, ChangePathWithAbsoluteAndRelativeTexts)
{
    struct Case {
        const char* start; // "" starts from an empty path of the type
        int type;
        const char* text;
        bool hasFile;
        bool ok;
        const char* printed; // the path afterwards (unchanged after false)
        const char* file;
    };
    // The same text can mean different things by syntax. On "C:/temp/" the text "/x" keeps the
    // drive and gives "C:/x/". On "'USER.'" the text "LIB(MEM)" enters the data set LIB, but "SEQ"
    // names a file and leaves the path at "'USER.'". In the backslash family "x:y" reads as drive
    // x with folder y, while "ab:c" is refused.
    const Case cases[] = {
        // slash: nothing is resolved, a file is cut off
        {"/pub/", kSlash, "../x", false, true, "/pub/../x/", ""},
        {"/pub/", kSlash, "  sub  ", false, true, "/pub/sub/", ""},
        {"/pub/", kSlash, "\\a\\\\b", false, true, "/a/b/", ""},
        {"/pub/", kSlash, "/", false, true, "/", ""},
        {"/pub/", kSlash, "", false, true, "/pub/", ""},
        {"/pub/", kSlash, "docs/readme.txt", true, true, "/pub/docs/", "readme.txt"},
        {"/pub/", kSlash, "readme.txt", true, true, "/pub/", "readme.txt"},
        {"/pub/", kSlash, "/readme.txt", true, true, "/", "readme.txt"},
        {"/pub/", kSlash, "/", true, false, "/pub/", ""},
        {"/pub/", kSlash, "docs/", true, false, "/pub/", ""},
        {"/pub/", kSlash, "", true, false, "/pub/", ""},
        {"", kSlash, "x", false, false, "", ""},
        {"", kSlash, "", false, false, "", ""},
        {"", kSlash, "/x", false, true, "/x/", ""},
        {"/home/", kSftp, "u/f", true, true, "/home/u/", "f"},
        {"", 0, "/x", false, true, "/x/", ""}, // no family: becomes FTP
        // drive letter
        {"C:\\temp", kDrive, "/x", false, true, "C:/x/", ""},
        {"C:\\temp", kDrive, "D:/y", false, true, "D:/y/", ""},
        {"C:\\temp", kDrive, "sub", false, true, "C:/temp/sub/", ""},
        {"C:\\temp", kDrive, "D:\\y\\f.txt", true, true, "D:/y/", "f.txt"},
        {"C:\\temp", kDrive, "/", true, false, "C:/temp/", ""},
        {"/", kDrive, "/x", false, true, "C:/x/", ""},
        {"", kDrive, "/x", false, false, "", ""},
        // VMS
        {"DEV:[A.B]", kVms, "C", false, true, "DEV:[A.B.C]", ""},
        {"DEV:[A.B]", kVms, "C..D", false, true, "DEV:[A.B.C.D]", ""},
        {"DEV:[A.B]", kVms, "DISK2:[X]", false, true, "DISK2:[X]", ""},
        {"DEV:[A.B]", kVms, "DEV:[A]FILE.TXT", true, true, "DEV:[A]", "FILE.TXT"},
        {"DEV:[A.B]", kVms, "FILE.TXT", true, true, "DEV:[A.B]", "FILE.TXT"},
        {"DEV:[A.B]", kVms, "C]", false, false, "DEV:[A.B]", ""},
        {"DEV:[A.B]", kVms, "DEV:[A]", true, false, "DEV:[A.B]", ""},
        {"DEV:[A.B]", kVms, "DEV:[A]X", false, false, "DEV:[A.B]", ""},
        {"DEV:[A.B]", kVms, "DEV:[A[B]", false, false, "DEV:[A.B]", ""},
        {"DEV:[A.B]", kVms, "]DEV:[", false, false, "DEV:[A.B]", ""},
        {"", kVms, "F", true, false, "", ""},
        // dotted texts are always absolute
        {"A.B.", kDotted, "C.D", false, true, "C.D.", ""},
        {"A.B.", kDotted, "C.D", true, true, "C.", "D"},
        // MVS
        {"'USER.'", kMvs, "DATA", false, true, "'USER.DATA'", ""},
        {"'USER.'", kMvs, "SUB.", false, true, "'USER.SUB.'", ""},
        {"'USER.'", kMvs, "LIB(MEM)", true, true, "'USER.LIB'", "MEM"},
        {"'USER.'", kMvs, "SEQ", true, true, "'USER.'", "SEQ"},
        {"'USER.'", kMvs, "'USER.LIB(MEM)'", true, true, "'USER.LIB'", "MEM"},
        {"'USER.'", kMvs, "'USER.SEQ'", true, true, "'USER.'", "SEQ"},
        {"'USER.'", kMvs, "'OTHER.X'", false, true, "'OTHER.X'", ""},
        {"'USER.'", kMvs, "'USER.LIB(MEM'", true, false, "'USER.'", ""},
        {"'USER.'", kMvs, "'USER.(MEM)'", true, false, "'USER.'", ""},
        {"'USER.'", kMvs, "SUB.", true, false, "'USER.'", ""},
        {"'USER.'", kMvs, "DATA'", false, false, "'USER.'", ""},
        {"'USER.'", kMvs, "'OTHER", false, false, "'USER.'", ""},
        {"'USER.DATA'", kMvs, "DATA", false, false, "'USER.DATA'", ""},
        {"", kMvs, "USER.X", false, true, "'USER.X'", ""},
        // backslash family
        {"C:\\a", kBackslash, "b", false, true, "C:\\a\\b\\", ""},
        {"C:\\a", kBackslash, "\\x", false, true, "C:\\x\\", ""},
        {"C:\\a", kBackslash, "D:\\y", false, true, "D:\\y\\", ""},
        {"C:\\a", kBackslash, "d\\f.txt", true, true, "C:\\a\\d\\", "f.txt"},
        {"C:\\a", kBackslash, "f.txt", true, true, "C:\\a\\", "f.txt"},
        {"C:\\a", kBackslash, "x:y", false, true, "x:\\y\\", ""},
        {"C:\\a", kBackslash, "ab:c", false, false, "C:\\a\\", ""},
        {"C:\\a", kBackslash, "d\\f:x", true, false, "C:\\a\\", ""},
        {"C:\\a", kBackslash, "D:\\y:z", false, false, "C:\\a\\", ""},
        {"", kBackslash, "b", false, false, "", ""},
        // a family without a syntax cannot be changed
        {"/x", kNoFamily, "y", false, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.text + (c.hasFile ? " (file)" : ""));
        // The constructor that takes only a type gives an empty path which still knows its syntax.
        // Without a base, "x" is refused by a slash path but "/x" is accepted; an MVS path takes
        // even "USER.X".
        CRemotePath path = std::string(c.start).empty() ? CRemotePath(c.type) : CRemotePath(c.start, c.type);
        // Comparing with a copy also covers the type and the prefix, which the printed text need
        // not show.
        const CRemotePath before = path;
        std::string text = c.text;
        ASSERT_EQ(path.ChangePath(text, c.hasFile), c.ok) << path.Serialize();
        EXPECT_EQ(path.GetPath(), c.printed);
        if (!c.ok) {
            EXPECT_TRUE(path == before);
            // A caller can use its text again after a failure, so no part of it may have been cut
            // off by then.
            EXPECT_EQ(text, c.text);
        } else if (c.hasFile) {
            EXPECT_EQ(text, c.file);
        }
    }
}

// Joins a path and a file name into the full name, and again with the path left out where the
// syntax permits it.
TEST(RemotePath, FormatFilenameInEverySyntax)
{
    struct Case {
        const char* path;
        int type;
        const char* name;
        const char* full;
        const char* omitted;
    };
    // A member of an MVS data set stands in brackets inside the quotes, so its name cannot do
    // without the path and both columns are equal. Below a qualifier level, "'USER.'" and X, the
    // short form is X again. A bare "C:" gets no backslash before the name, and an empty name
    // gives an empty text.
    const Case cases[] = {
        {"/pub/", kSlash, "f", "/pub/f", "f"},
        {"/", kSlash, "f", "/f", "f"},
        {"C:/temp", kDrive, "f", "C:/temp/f", "f"},
        {"DEV:[A.B]", kVms, "FILE.TXT", "DEV:[A.B]FILE.TXT", "FILE.TXT"},
        {"A.B.", kDotted, "F", "A.B.F", "F"},
        {"'SYS1.PROCLIB'", kMvs, "MEMBER", "'SYS1.PROCLIB(MEMBER)'", "'SYS1.PROCLIB(MEMBER)'"},
        {"'USER.'", kMvs, "X", "'USER.X'", "X"},
        {"C:\\a", kBackslash, "f", "C:\\a\\f", "f"},
        {"C:", kBackslash, "f", "C:f", "f"},
        {"/x", kNoFamily, "f", "", ""},
        {"/pub/", kSlash, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.name);
        const CRemotePath path(c.path, c.type);
        EXPECT_EQ(path.FormatFilename(c.name, false), c.full);
        EXPECT_EQ(path.FormatFilename(c.name, true), c.omitted);
    }
    // With an empty path there is nothing to put in front, so the name comes back unchanged.
    EXPECT_EQ(CRemotePath(kSlash).FormatFilename("any name", false), "any name");
}

TEST(RemotePath, ParentAndLastSegment)
{
    struct Case {
        const char* path;
        int type;
        const char* parent;
        const char* last;
    };
    // The two drive rows differ because the backslash family keeps "C:" as its prefix, so the
    // parent of "C:\\a" prints "C:". A slash path with a drive keeps "C:" as its first segment and
    // prints "C:/".
    const Case cases[] = {
        {"/a/b/", kSlash, "/a/", "b"},
        {"DEV:[A.B]", kVms, "DEV:[A]", "B"},
        {"'USER.DATA'", kMvs, "'USER.'", "DATA"}, // a parent is always a qualifier level
        {"C:\\a", kBackslash, "C:", "a"},
        {"C:/x", kDrive, "C:/", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const CRemotePath path(c.path, c.type);
        // Checked first because GetParent gives the path itself when there is nothing above it,
        // which would make the next comparison misleading.
        ASSERT_TRUE(path.HasParent());
        EXPECT_EQ(path.GetParent().GetPath(), c.parent);
        EXPECT_EQ(path.GetLastSegment(), c.last);
    }

    // At the top there is nothing to climb: the parent is the path itself.
    for (const CRemotePath& top : {CRemotePath("/"), CRemotePath("DEV:[]", kVms), CRemotePath(kSlash)}) {
        SCOPED_TRACE(top.Serialize());
        EXPECT_FALSE(top.HasParent());
        EXPECT_EQ(top.GetLastSegment(), "");
        EXPECT_TRUE(top.GetParent() == top);
    }
}

// Equality takes in the type, the prefix, the segments with their case and the empty flag. A
// trailing slash adds no segment, so it makes no difference.
TEST(RemotePath, EqualityAndSubfolders)
{
    EXPECT_TRUE(CRemotePath("/a/") == CRemotePath("/a"));
    EXPECT_TRUE(CRemotePath("/a/") != CRemotePath("/A/"));
    EXPECT_TRUE(CRemotePath(kSlash) != CRemotePath("/", kSlash)); // empty is not the root
    EXPECT_TRUE(CRemotePath("/a", kSlash) != CRemotePath("/a", kSftp));
    EXPECT_TRUE(CRemotePath("'A.'", kMvs) != CRemotePath("'A'", kMvs)); // prefix counts

    struct Case {
        const char* child;
        int childType;
        const char* parent;
        int parentType;
        // Applies to the segments only; the prefix is compared exactly either way.
        bool noCase;
        bool expected;
    };
    // A subfolder needs more segments than its parent, a matching start and the same type: "/a/b/"
    // as 4098 is not below "/a/" as 4096. An empty path has no subfolders, although the root has.
    const Case cases[] = {
        {"/A/b/", kSlash, "/a/", kSlash, true, true},      {"/A/b/", kSlash, "/a/", kSlash, false, false},
        {"/a/", kSlash, "/a/", kSlash, true, false}, // not a subfolder of itself
        {"/a/b/c/", kSlash, "/", kSlash, false, true},     {"/", kSlash, "/", kSlash, false, false},
        {"/a/", kSlash, "/a/b/", kSlash, false, false},    {"/a/b/", kSftp, "/a/", kSlash, false, false},
        {"DEV:[A.B]", kVms, "dev:[A]", kVms, true, false}, // prefixes never ignore case
        {"DEV:[A.B]", kVms, "DEV:[a]", kVms, true, true},  {"/a/", kSlash, "", kSlash, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.child) + " under " + c.parent);
        const CRemotePath child(c.child, c.childType);
        const CRemotePath parent(c.parent, c.parentType);
        EXPECT_EQ(child.IsSubdirOf(parent, c.noCase), c.expected);
    }
    const CRemotePath self("/a/b/");
    EXPECT_FALSE(self.IsSubdirOf(self, false));
}

// AddSubdir takes its text as one folder name: outer blanks go, but separators inside are kept and
// do not split it.
TEST(RemotePath, AddSubdirAppendsOneUnsplitSegment)
{
    CRemotePath slash("/pub/");
    EXPECT_FALSE(slash.AddSubdir("   "));
    ASSERT_TRUE(slash.AddSubdir("  my dir "));
    ASSERT_TRUE(slash.AddSubdir("a/b"));
    // "a/b" is stored as one segment of length 3. The printed path would look like two folders,
    // which is why the stored form is compared here.
    EXPECT_EQ(slash.Serialize(), "4096 0 3 pub 6 my dir 3 a/b");

    // Unlike AddSerializedSubdirs, AddSubdir turns an empty path into a usable one.
    CRemotePath empty(kSlash);
    ASSERT_TRUE(empty.AddSubdir("x"));
    EXPECT_EQ(empty.GetPath(), "/x/");

    // Trailing dots, one or several, are cut from the name and mark the result as a qualifier
    // level that can take more. "LIB" has none, so it ends the path as a data set.
    CRemotePath mvs("'USER.'", kMvs);
    ASSERT_TRUE(mvs.AddSubdir("SUB.."));
    EXPECT_EQ(mvs.GetPath(), "'USER.SUB.'");
    ASSERT_TRUE(mvs.AddSubdir("LIB"));
    EXPECT_EQ(mvs.GetPath(), "'USER.SUB.LIB'");
    EXPECT_FALSE(mvs.AddSubdir("MORE")); // a partitioned data set holds members only
    EXPECT_EQ(mvs.GetPath(), "'USER.SUB.LIB'");
}

// The segments stay as they were cut and are not parsed again: "4096 0 1 a 1 b" becomes "4097 0 1
// a 1 b", the VMS path with the same two folders.
TEST(RemotePath, SetServerTakesTheTypeOnly)
{
    CServerInfo server;
    server.m_nServerType = kVms;
    CRemotePath path("/a/b/");
    path.SetServer(server);
    EXPECT_EQ(path.Serialize(), "4097 0 1 a 1 b");
}
