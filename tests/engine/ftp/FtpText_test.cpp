/*
 * Feeds tables of literal text to the engine's FTP text helpers and compares the results: secrets
 * masked for the log, commands checked for line breaks, feature lines classified, the folder read
 * from a 257 reply, empty listings recognised. The helpers are called directly, without a server
 * or a session, and no state passes between tests. Rows are checked with EXPECT, so a failing one
 * is reported with its input and the rest still run.
 */
#include <gtest/gtest.h>

#include "engine/ftp/FtpText.h"
#include "engine/LogMasking.h"

#include <string>

TEST(LogMasking, SecretsAreHiddenWhateverTheCase)
{
    struct Case {
        const char* line;
        // The command word keeps its case and must match whole and come first: "PASSWORD x" and
        // "RETR PASS secret" stay as they are.
        const char* logged;
    } cases[] = {
        {"PASS secret", "PASS ****"},
        {"pass secret", "pass ****"},
        {"Pass secret", "Pass ****"},
        {"PASS ", "PASS "},
        {"ACCT billing", "ACCT ****"},
        {"acct billing", "acct ****"},
        {"  PASS x%y", "  PASS ****"},
        {"SITE PSWD \"old\" \"new pw\"", "SITE PSWD \"****\" \"****\""},
        {"site pswd old new", "site pswd **** ****"},
        {"PASS p\xC3\xA4ss", "PASS ****"},
        {"PASS a-much-longer-secret", "PASS ****"}, // the length does not show
        {"SITE PSWD \"unclosed pw", "SITE PSWD \"****"},
        {"PASSWORD x", "PASSWORD x"},
        {"USER anonymous", "USER anonymous"},
        {"SITE CHMOD 644 pass", "SITE CHMOD 644 pass"},
        {"RETR PASS secret", "RETR PASS secret"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskSecretsForLog(c.line), c.logged) << c.line;
}

TEST(FtpText, CommandLinesWithLineBreaksOrNulAreNotSingleLines)
{
    EXPECT_TRUE(IsSingleCommandLine("DELE file name with spaces \"and\" quotes"));
    EXPECT_TRUE(IsSingleCommandLine(""));
    // The explicit length 8 keeps the NUL and the "b" after it; without it the string would end at
    // "DELE a" and count as a single line.
    for (const std::string& bad : {std::string("DELE a\r\nRMD /"), std::string("DELE a\nb"), std::string("DELE a\rb"),
                                   std::string("DELE a\0b", 8)})
        EXPECT_FALSE(IsSingleCommandLine(bad)) << bad;
}

TEST(FtpText, FeatLinesAreClassifiedWithoutRegardToCase)
{
    // The leading space is part of the match. MODE Z and CLNT may carry further words, UTF8 may
    // not.
    struct Case {
        const char* line;
        FtpFeature feature;
    } cases[] = {
        {" MODE Z", FtpFeature::ModeZ}, {" mode z", FtpFeature::ModeZ}, {" MODE Z level", FtpFeature::ModeZ},
        {" MODE ZX", FtpFeature::None}, {" UTF8", FtpFeature::Utf8},    {" utf8", FtpFeature::Utf8},
        {" UTF8 ON", FtpFeature::None}, {" CLNT", FtpFeature::Clnt},    {" CLNT name", FtpFeature::Clnt},
        {" CLNTX", FtpFeature::None},   {"UTF8", FtpFeature::None},     {" SIZE", FtpFeature::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyFeatLine(c.line), c.feature) << c.line;
}

TEST(FtpText, WorkingFolderIsReadFromQuotesWithDoubledQuotesOrFromTheFirstToken)
{
    // In the third row five quotes follow the slash: two pairs give two quotes and the fifth
    // closes the folder.
    struct Case {
        const char* reply;
        WorkingDirText kind;
        const char* folder;
    } cases[] = {
        {"257 \"/home/user\" is current directory.", WorkingDirText::Quoted, "/home/user"},
        {"257 \"/a \"\"b\"\"\" created", WorkingDirText::Quoted, "/a \"b\""},
        {"257 \"/\"\"\"\"\"", WorkingDirText::Quoted, "/\"\""},
        {"257 \"/x\" \"comment\" here", WorkingDirText::Quoted, "/x"},
        {"257 \"\" empty", WorkingDirText::Quoted, ""},
        {"257 /home", WorkingDirText::FirstToken, "/home"},
        {"257 /home is current", WorkingDirText::FirstToken, "/home"},
        {"257 \"unterminated", WorkingDirText::FirstToken, "\"unterminated"},
        {"257", WorkingDirText::None, ""},
    };
    for (const Case& c : cases) {
        // A non-empty start shows that the folder is cleared where "" is expected.
        std::string folder = "old";
        EXPECT_EQ(ExtractWorkingDir(c.reply, folder), c.kind) << c.reply;
        EXPECT_EQ(folder, c.folder) << c.reply;
    }
}

TEST(FtpText, EmptyListingRepliesIgnoreCase)
{
    EXPECT_TRUE(IsEmptyListingText("550 No files found."));
    EXPECT_TRUE(IsEmptyListingText("550 NO MEMBERS FOUND."));
    EXPECT_TRUE(IsEmptyListingText("550 no data sets found."));
    EXPECT_FALSE(IsEmptyListingText("550 No files found"));
    EXPECT_FALSE(IsEmptyListingText("550 Permission denied."));
}
