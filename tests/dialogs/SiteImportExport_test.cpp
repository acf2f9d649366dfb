/*
 * Checks reading and writing site lists as address lines, key-value blocks and XML, with the store
 * kept in a settings file. Text to import goes through a file in the test folder into a fresh
 * tree, and the outcome is judged by the one string Describe makes of that tree and by the message
 * shown. The export tests start from a sample tree and read the written file back, as text or
 * through the import. Recorded messages pile up, so they are cleared before calls whose messages
 * are compared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "SiteTestSupport.h"
#include "StringTable.h"
#include "core/PasswordScrambler.h"
#include "dialogs/SiteExport.h"
#include "dialogs/SiteImport.h"

#include <optional>

using namespace sitetest;

namespace {

class SiteImportExportTest : public SiteStoreFixture {
protected:
    void SetUp() override
    {
        SiteStoreFixture::SetUp();
        StartStore(Backend::SettingsFile);
    }

    // Uses one fixed file name, so a second call replaces the text of the first; Imported() builds
    // its message from the same name.
    std::string FileWith(const std::string& text)
    {
        const std::string path = folder_->Sub("import.txt");
        WriteFile(path, text);
        return path;
    }

    // Imports `text` into a fresh tree; returns the tree's description, and the message shown.
    std::string Import(const std::string& text, std::string* message = nullptr)
    {
        // Without this, messages of earlier calls would be counted with those of this import.
        platform::ClearRecordedUserInterfaceCalls();
        CSiteTree tree;
        CSiteImport::ImportFile(tree, FileWith(text));
        const std::vector<std::string> messages = MessageTexts();
        // With no message or several, the text becomes something like "(2 messages)", which equals
        // no expected message and so shows the count in the failure.
        if (message != nullptr)
            *message = messages.size() == 1 ? messages[0] : "(" + std::to_string(messages.size()) + " messages)";
        return Describe(tree);
    }

    std::string Imported() const
    {
        std::string text = resources::LoadString(2010);
        // Replaces two characters, the length of %s. If the string had no such mark, find would
        // give npos and replace would throw std::out_of_range.
        return text.replace(text.find("%s"), 2, folder_->Sub("import.txt"));
    }
};

const std::string kImportError = "Error importing the file!";

TEST_F(SiteImportExportTest, AddressLines)
{
    struct Case {
        const char* line;
        const char* tree; // "" with the error message
    };
    const Case cases[] = {
        {"ftp.example.org", "ftp.example.org ftp.example.org|ftp.example.org|21||||||0|00|0|0|0:0|0|\n"},
        {"bob:pa:ss@word@h.example.org:2121/pub/x y",
         "h.example.org h.example.org|h.example.org|2121|bob||pa:ss@word|pub/x y||1|00|0|0|0:0|0|\n"},
        {"ftp://h.example.org/x", "ftp ftp|ftp|21||||/h.example.org/x||0|00|0|0|0:0|0|\n"},
        {"odd\\\"host\"", "oddhost oddhost|odd\\\"host\"|21||||||0|00|0|0|0:0|0|\n"},
        {"bob@h.example.org", ""},
        {"/pub", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string message;
        EXPECT_EQ(Import(std::string(c.line) + "\r\n", &message), c.tree);
        // An empty expected tree stands for a refused line, so its first character picks the
        // message.
        EXPECT_EQ(message, *c.tree ? Imported() : kImportError);
    }
}

TEST_F(SiteImportExportTest, FirstMalformedLineEndsTheImportAndKeepsWhatCameBefore)
{
    std::string message;
    // The blank line is skipped and a lone CR ends a line too. H differs from h only in case, so
    // it is named H (2) but keeps the host H. bob@x has no password and stops the import before
    // later is read.
    const std::string tree = Import("h\n\nH\rbob@x\nlater\n", &message);
    EXPECT_EQ(tree, "h h|h|21||||||0|00|0|0|0:0|0|\nH (2) H (2)|H|21||||||0|00|0|0|0:0|0|\n");
    EXPECT_EQ(message, kImportError);
}

TEST_F(SiteImportExportTest, KeyValueBlocks)
{
    // A blank line ends a block, and a line that is no known key, such as Junk line, is passed
    // over. Doubled and trailing backslashes in a folder path make no empty folders, and folder a
    // joins the existing A. The anonymous user gets logon type 0 and loses its password, while bob
    // with a password gets 1. Without a name the host is used, as for h3.
    const std::string text =
        "Name: S1\r\nHost: h1\r\nProtocol Type: sftp\r\nUser: bob\r\nPassword: x:y\r\nJunk line\r\n"
        "\r\n"
        "HostName: h2\nSite Label: Lab\nFolder: A\\\\B\\\nDont Save Pass: 1\nPass: secret\n"
        "Uses passive mode\nUser Name: anonymous\n"
        "\n"
        "Host: h3\nFolder: a\nPort: 2121\nLogonType: 2\nUsername: u\nServer Type: 9\n";
    std::string message;
    EXPECT_EQ(Import(text, &message), "A/\n"
                                      "A\\B/\n"
                                      "A\\B\\ Lab  Lab|h2|21|anonymous|||||0|01|0|1|0:0|0|\n"
                                      "A\\h3 h3|h3|2121|u|||||2|00|9|0|0:0|0|\n"
                                      "S1 S1|h1|21|bob||x:y|||1|00|3|0|0:0|0|\n");
    EXPECT_EQ(message, Imported());

    // Refused in turn: logon type 1 without a user, a user without a host, and port 0.
    for (const char* bad : {"LogonType: 1\nHost: h\n", "User: bob\n", "Host: h\nPort: 0\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Import(bad, &message), "");
        EXPECT_EQ(message, kImportError);
    }
    // A folder path through a site: no site is put below a site.
    EXPECT_EQ(Import("X\nHost: h\nFolder: X\\Inner\n", &message), "X X|X|21||||||0|00|0|0|0:0|0|\n");
    // The bare X came in first as an address line and stays; the block whose folder path leads
    // through that site is refused.
    EXPECT_EQ(message, kImportError);
}

TEST_F(SiteImportExportTest, DetailsRoundTripAndImportAgainNumbersTheCopies)
{
    CSiteTree tree;
    FillSampleTree(tree);
    std::string expected = Describe(tree);
    expected.erase(expected.find('*'), 1); // the default mark is not exported
    const std::string path = folder_->Sub("sites.xml");
    ASSERT_TRUE(CSiteExport::ExportXml(tree, path, true));
    EXPECT_NE(Describe(tree).find("Main* "), std::string::npos) << "the export leaves the tree as it was";

    CSiteTree imported;
    ASSERT_TRUE(CSiteImport::ImportFile(imported, path));
    const std::string once = Describe(imported);
    EXPECT_EQ(once, expected);
    // The folders are there already and take in the sites of the second import, where a name in
    // use gets the next free number.
    ASSERT_TRUE(CSiteImport::ImportFile(imported, path));
    const std::string twice = Describe(imported);
    EXPECT_NE(twice.find("Work\\Servers\\Main (2) Main (2)|main.example.org"), std::string::npos) << twice;
    EXPECT_EQ(twice.find("Work (2)"), std::string::npos) << "folders are merged";

    // A folder named like a site comes in beside it under a numbered name.
    EXPECT_EQ(Import("<Morovanta><Sites><Site Name=\"A\" Host=\"h\" Port=\"21\"/><Folder Name=\"a\">"
                     "<Site Name=\"B\" Host=\"h\" Port=\"21\"/></Folder></Sites></Morovanta>"),
              "A A|h|21||||||0|00|0|0|0:0|0|\na (2)/\na (2)\\B B|h|21||||||0|00|0|0|0:0|0|\n");
}

TEST_F(SiteImportExportTest, PasswordsAreExportedOnlyWhenAskedFor)
{
    CSiteTree tree;
    FillSampleTree(tree);
    const std::string xml = folder_->Sub("sites.xml");
    const std::string list = folder_->Sub("sites.txt");
    ASSERT_TRUE(CSiteExport::ExportXml(tree, xml, false));
    ASSERT_TRUE(CSiteExport::ExportUrlList(tree, list, false));
    const std::string scrambled = ScramblePassword("p:a<s&s>\"'");
    EXPECT_EQ(ReadFile(xml).find(scrambled), std::string::npos);
    // The colon after alice stays although the password is left out; an address with a user but no
    // colon would be refused on import. Of the two slashes, one ends the host part and the other
    // begins the path.
    EXPECT_EQ(ReadFile(list), "ftp.example.org\r\n"
                              "alice:@ask.example.org:2121//pub/a b/\r\n"
                              "alice:@main.example.org:2121//pub/a b/\r\n");

    ASSERT_TRUE(CSiteExport::ExportXml(tree, xml, true));
    ASSERT_TRUE(CSiteExport::ExportUrlList(tree, list, true));
    EXPECT_NE(ReadFile(xml).find(scrambled), std::string::npos);
    EXPECT_NE(ReadFile(list).find("alice:p:a<s&s>\"'@main.example.org"), std::string::npos);
    EXPECT_NE(ReadFile(xml).find("Name=\"Asks\""), std::string::npos);
    EXPECT_NE(ReadFile(list).find("alice:@ask"), std::string::npos)
        << "a site that keeps no password has none to export";
}

TEST_F(SiteImportExportTest, ExportsOverAFileOthersMayReadAreReadableByTheOwnerOnly)
{
    CSiteTree tree;
    FillSampleTree(tree);
    for (const bool urlList : {true, false}) {
        SCOPED_TRACE(urlList ? "address list" : "XML");
        const std::string path = folder_->Sub(urlList ? "old.txt" : "old.xml");
        WriteFile(path, "old content");
        // Set explicitly because the umask decides the mode of a newly created file, and the check
        // needs one that others can read.
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        ASSERT_TRUE(urlList ? CSiteExport::ExportUrlList(tree, path, true) : CSiteExport::ExportXml(tree, path, true));
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_NE(ReadFile(path).find("main.example.org"), std::string::npos);
    }
}

TEST_F(SiteImportExportTest, AddressListRoundTripKeepsPasswordsWithColonsAndMarkup)
{
    CSiteTree tree;
    CSiteEntry site = FullSite("h.example.org");
    // An address line has no place for an account or a separate name, so the site is reduced to
    // what can come back: logon type 1, no account, and the host as its name.
    site.m_nLogontype = 1;
    site.m_Account.clear();
    site.m_Name = "h.example.org";
    tree.InsertSorted(tree.Root(), site.m_Name, site);
    const std::string list = folder_->Sub("sites.txt");
    ASSERT_TRUE(CSiteExport::ExportUrlList(tree, list, true));

    CSiteTree imported;
    ASSERT_TRUE(CSiteImport::ImportFile(imported, list));
    ASSERT_EQ(imported.Root()->Children().size(), 1u);
    const CSiteEntry& back = imported.Root()->Children()[0]->m_Record;
    EXPECT_EQ(back.m_Host, site.m_Host);
    EXPECT_EQ(back.m_nPort, site.m_nPort);
    EXPECT_EQ(back.m_User, site.m_User);
    EXPECT_EQ(back.m_Pass, site.m_Pass);
    EXPECT_EQ(back.m_RemoteDir, site.m_RemoteDir);
    EXPECT_EQ(back.m_nLogontype, 1);
}

TEST_F(SiteImportExportTest, EmptyTreesAndFilesThatCannotBeUsed)
{
    CSiteTree tree;
    const std::string xml = folder_->Sub("empty.xml");
    const std::string list = folder_->Sub("empty.txt");
    ASSERT_TRUE(CSiteExport::ExportXml(tree, xml, false));
    ASSERT_TRUE(CSiteExport::ExportUrlList(tree, list, false));
    EXPECT_EQ(ReadFile(list), "");
    EXPECT_NE(ReadFile(xml).find("<Sites/>"), std::string::npos) << ReadFile(xml);

    EXPECT_TRUE(CSiteImport::ImportFile(tree, list)) << "an empty file counts as imported";
    // Leaves just the messages of the four failing calls below, one for each, in the order of the
    // calls.
    platform::ClearRecordedUserInterfaceCalls();
    EXPECT_FALSE(CSiteImport::ImportFile(tree, folder_->Sub("missing.txt")));
    EXPECT_FALSE(CSiteImport::ImportFile(tree, FileWith("<Morovanta><Settings/></Morovanta>")));
    EXPECT_FALSE(CSiteExport::ExportXml(tree, folder_->Sub("no/such/folder.xml"), false));
    EXPECT_FALSE(CSiteExport::ExportUrlList(tree, folder_->Sub("no/such/folder.txt"), false));
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{"Can't open the input file!", kImportError, "Failed to create the output file!",
                                        "Failed to create the output file!"}));
}

} // namespace
