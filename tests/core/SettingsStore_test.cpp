/*
 * Tests CSettingsStore over both of its back ends, the registry and an XML settings file. The
 * store is static and keeps values in memory, so a test first prepares registry values or files
 * through the fixture, then lets the first read or ChooseStorage start the store. ResetForTesting
 * stands for a restart: it must come between an outside change and a read that should see it. Some
 * tests fork child processes to act as a second running instance on the same files.
 */
#include <gtest/gtest.h>

#include "SettingsFixture.h"
#include "StringTable.h"
#include "core/PasswordScrambler.h"
#include "core/SettingsStore.h"
#include "core/XmlDocument.h"
#include "platform/UserInterfaceHooks.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

class SettingsStoreTest : public testsupport::SettingsFixture {
protected:
    // The Item children of Settings in a settings or export file: name -> (type, text).
    static std::map<std::string, std::pair<std::string, std::string>> Items(const std::string& path, int* count)
    {
        // emplace keeps the first of several items with one name, as the store does when it reads.
        // The count includes the duplicates, so it can exceed the size of the map.
        std::map<std::string, std::pair<std::string, std::string>> items;
        CXmlDocument document;
        *count = 0;
        // An unreadable file or one without Settings gives an empty map and a count of 0.
        // EnterElement moves down a level, so that the loop then walks the children of Settings.
        if (!document.LoadFile(path) || !document.FindChildElement("Settings") || !document.EnterElement())
            return items;
        while (document.FindChildElement("Item")) {
            ++*count;
            items.emplace(document.GetChildAttribute("name"),
                          std::make_pair(document.GetChildAttribute("type"), document.GetChildData()));
        }
        return items;
    }

    // Starts another instance of the store over the same files: a child process that starts
    // the store afresh and runs `work`.
    static pid_t StartInstance(const std::function<void()>& work)
    {
        // The child inherits a copy of the parent's memory, including a store that is already
        // running, so it has to reset that before it reads the files. It leaves through _exit,
        // which skips the exit handlers and stream flushing that belong to the test program.
        const pid_t pid = ::fork();
        if (pid == 0) {
            CSettingsStore::ResetForTesting();
            CSettingsStore::ChooseStorage();
            work();
            ::_exit(0);
        }
        return pid;
    }
    // Gives the exit code of the child, or -1 if the fork or the wait failed. A child killed by a
    // signal gives 128 plus its number, so signal 9 shows as 137 and is not taken for success.
    static int WaitForInstance(pid_t pid)
    {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The back end is found out by asking for the document, which is lent only in XML mode. A
    // successful LockXml has to be paired with UnlockXml, or other threads would wait for the
    // store.
    static bool InXmlMode()
    {
        CXmlDocument* document = nullptr;
        if (!CSettingsStore::LockXml(&document))
            return false;
        CSettingsStore::UnlockXml();
        return true;
    }
};

// Numbers outside the range of their option read as a replacement value, usually the default.
// Nothing is corrected in the registry itself.
TEST_F(SettingsStoreTest, NumbersReadWithTheirDefaultsAndValidRanges)
{
    struct Case {
        int id;
        const char* storedName;
        // Without a value nothing is written for the row, so the default is expected.
        std::optional<DWORD> stored; // as REG_DWORD; nothing: stored nowhere
        int expected;
    };
    // 10 is accepted as the API count, but 11 gives the default 2. A negative number is stored as
    // its 32-bit pattern and read back signed, so -1 for "Num Retries" falls outside the range and
    // gives 5. The registry is not emptied between rows: "Pasv" without a value must come before
    // "Pasv" with 0.
    const Case cases[] = {
        {OPTION_TRANSFERAPICOUNT, "Transfer Api Count", 0, 2},
        {OPTION_TRANSFERAPICOUNT, "Transfer Api Count", 11, 2},
        {OPTION_TRANSFERAPICOUNT, "Transfer Api Count", 10, 10},
        {OPTION_MAXDIRCACHETIME, "Max Dir Cache Time", 0, 1800},
        {OPTION_MAXDIRCACHETIME, "Max Dir Cache Time", static_cast<DWORD>(-5), 1800},
        {OPTION_PORTRANGELOW, "Port Range Low", 0, 1},
        {OPTION_PORTRANGEHIGH, "Port Range High", 65536, 65535},
        {OPTION_DEFAULTFOLDERTYPE, "Default Folder Type", 2, 0},
        {OPTION_DEFAULTFOLDERTYPE, "Default Folder Type", 1, 1},
        {OPTION_PASV, "Pasv", std::nullopt, 1},
        {OPTION_PASV, "Pasv", 0, 0},
        {OPTION_NUMRETRIES, "Num Retries", 0, 0},
        {OPTION_NUMRETRIES, "Num Retries", static_cast<DWORD>(-1), 5},
        {OPTION_TIMEOUTLENGTH, "Timeout Length", 10, 30},
        {OPTION_HIDEREMOTECOLUMNS, "Hide Remote Columns", std::nullopt, 32},
        {OPTION_LOGONTYPE, "Logontype", std::nullopt, 0},
        {OPTION_MESSAGELOGFONTSIZE, "Messagelog font size", 73, 0},
        {OPTION_USEMODEZ, "Use MODE Z ", std::nullopt, 2},
    };
    UseRegistryOnly();
    for (const Case& c : cases) {
        if (c.stored)
            SetUserNumber(c.storedName, *c.stored);
        // Drops the values read so far, so that the number just written is read from the registry.
        CSettingsStore::ResetForTesting();
        EXPECT_EQ(CSettingsStore::GetNumber(c.id), c.expected) << c.storedName;
    }

    // Stored as given; the rule applies to what the reader gets.
    CSettingsStore::SetValue(OPTION_TIMEOUTLENGTH, 10);
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH), 30);
    // Reads past the store, directly from the registry, to see the 10 that GetNumber hides behind
    // 30.
    HKEY key = 0;
    ASSERT_EQ(RegOpenKey(HKEY_CURRENT_USER, "Software\\Morovanta", &key), ERROR_SUCCESS);
    DWORD raw = 0;
    DWORD size = sizeof(raw);
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueEx(key, "Timeout Length", &type, reinterpret_cast<BYTE*>(&raw), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(raw, 10u);
    RegCloseKey(key);
}

// A number kept as text is converted from its leading digits, and the range check follows after
// that. "-3" converts properly but is out of range and gives 5, while "apples" converts to 0,
// which is in range and stays 0.
TEST_F(SettingsStoreTest, NumbersStoredAsTextAreReadLikeAtoi)
{
    struct Case {
        const char* text;
        int expected; // of "Num Retries": default 5, valid 0..999
    };
    const Case cases[] = {
        {"15", 15},
        {"  42 apples", 42},
        {"+7", 7},
        {"-3", 5},                      // outside the range
        {"apples", 0},                  // no digits: 0, which is valid here
        {"99999999999999999999999", 0}, // beyond any integer: 0, never undefined behaviour
    };
    UseRegistryOnly();
    for (const Case& c : cases) {
        SetUserText("Num Retries", c.text);
        CSettingsStore::ResetForTesting();
        EXPECT_EQ(CSettingsStore::GetNumber(OPTION_NUMRETRIES), c.expected) << c.text;
    }
    // A value larger than the 100-byte buffer counts as absent.
    SetUserText("Num Retries", std::string(120, '7'));
    CSettingsStore::ResetForTesting();
    // The default 5 shows that the text was not converted at all: 120 sevens would overflow and
    // give 0, as in the last row above.
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_NUMRETRIES), 5);
}

// An empty text and one too long to read both count as not set, and the default of the option
// takes their place.
TEST_F(SettingsStoreTest, TextsTakeDefaultsWhenEmptyAndTooLongValuesCountAsAbsent)
{
    UseRegistryOnly();
    SetUserText("Ident OS", "");
    SetUserText("FWHost", std::string(2500, 'h'));
    SetUserText("Proxy Host", std::string(1999, 'p'));
    EXPECT_EQ(CSettingsStore::GetText(OPTION_IDENTOS), "UNIX");
    EXPECT_EQ(CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD), "gast@");
    // Only the start of the long default list is compared.
    EXPECT_EQ(CSettingsStore::GetText(OPTION_ASCIIFILES).substr(0, 8), "ASP;BAT;");
    EXPECT_EQ(CSettingsStore::GetText(OPTION_FWHOST), "");
    // 1999 characters come through whole, while the 2500 of "FWHost" are dropped rather than cut
    // short.
    EXPECT_EQ(CSettingsStore::GetText(OPTION_PROXYHOST), std::string(1999, 'p'));
    EXPECT_EQ(CSettingsStore::GetText(OPTION_LASTSERVERHOST), "");
}

// An ordinary option takes the user's value and falls back to that of the machine. Secure mode is
// different: a "1" on either side switches it on.
TEST_F(SettingsStoreTest, MachineValuesFillInForTheUserAndDecideSecureMode)
{
    struct Case {
        std::optional<std::string> user;
        std::optional<std::string> machine;
        const char* expected;
    };
    // The first two rows mirror each other and both give "1", so neither side can switch off what
    // the other demands. An empty user text counts as missing, and a value other than 0 or 1 is
    // passed on as it is.
    const Case cases[] = {
        {"0", "1", "1"},          {"1", "0", "1"}, {"0", std::nullopt, "0"},
        {std::nullopt, "1", "1"}, {"", "1", "1"},  {"2", std::nullopt, "2"},
    };
    for (const Case& c : cases) {
        // gtest has already called SetUp once before the body and will call TearDown once after
        // it. The loop ends each round with TearDown, so one more SetUp is needed after the loop
        // to keep the calls paired.
        SetUp(); // a fresh registry per case
        UseRegistryOnly();
        if (c.user)
            SetUserText("Run in Secure Mode", *c.user);
        if (c.machine)
            SetMachineText("Run in Secure Mode", *c.machine);
        EXPECT_EQ(CSettingsStore::GetText(OPTION_RUNINSECUREMODE), c.expected)
            << c.user.value_or("<none>") << " / " << c.machine.value_or("<none>");
        TearDown();
    }
    SetUp();
    UseRegistryOnly();
    SetMachineText("Timeout Length", "60");
    SetMachineText("FWHost", "proxy.example.org");
    SetUserText("FWHost", "mine.example.org");
    // Nothing is stored for the user here, so the machine's 60 is used in place of the default 30.
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH), 60);
    EXPECT_EQ(CSettingsStore::GetText(OPTION_FWHOST), "mine.example.org");
}

// The age of a value counts from the moment it was read. At 119 seconds the old text is still
// returned, and at exactly 120 the registry is read again.
TEST_F(SettingsStoreTest, RegistryValuesAreCachedFor120Seconds)
{
    UseRegistryOnly();
    SetUserText("FWHost", "first");
    EXPECT_EQ(CSettingsStore::GetText(OPTION_FWHOST), "first");
    SetUserText("FWHost", "second"); // as another running instance would
    // Moves the clock of the fixture, so that the test does not have to wait.
    AdvanceClock(119);
    EXPECT_EQ(CSettingsStore::GetText(OPTION_FWHOST), "first");
    AdvanceClock(1);
    EXPECT_EQ(CSettingsStore::GetText(OPTION_FWHOST), "second");
}

// Each row starts the store with another mix of the "Use Registry" value and the settings file,
// then checks the back end, the return value and the unreadable flag.
TEST_F(SettingsStoreTest, BackEndIsChosenFromTheRegistryAndTheSettingsFile)
{
    const std::string valid =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<Morovanta>\r\n<Settings>\r\n"
        "<Item name=\"FWHost\" type=\"string\">from.file</Item>\r\n</Settings>\r\n</Morovanta>\r\n";
    struct Case {
        // Nothing means that the value does not exist, which differs from a stored 0 in what the
        // expression for the choice sees, but not in the outcome.
        std::optional<int> useRegistry;
        std::optional<std::string> file; // nothing: no file
        bool xml;
        bool unreadable; // the GUI tells the user of the file it could not read
    };
    // 2 selects the registry even beside a good file. 1 selects it only if there is no file; even
    // an empty file wins over it. Without a positive value the file is used, unless it is
    // malformed or has the wrong root element: then the registry steps in and the file is reported
    // as unreadable.
    const Case cases[] = {
        {2, valid, false, false},
        {1, std::nullopt, false, false},
        {std::nullopt, std::nullopt, true, false},
        {0, std::nullopt, true, false},
        {1, std::string(), true, false},
        {1, valid, true, false},
        {std::nullopt, std::string("<Morovanta><Settings></Morovanta>"), false, true},
        {std::nullopt, std::string("<Other/>"), false, true},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.useRegistry)
            SetUserNumber("Use Registry", static_cast<DWORD>(*c.useRegistry));
        if (c.file)
            WriteFile(SettingsFile(), *c.file);
        CSettingsStore::GetText(OPTION_LANGUAGE); // the first read starts the store
        const int choice = CSettingsStore::ChooseStorage();
        const bool xml = InXmlMode();
        EXPECT_EQ(xml, c.xml) << c.file.value_or("<no file>");
        // The returned number is not simply the back end. It is 0 only if the registry was asked
        // for and is in use; in the rows with an unreadable file nothing was asked for, so 1 comes
        // back although the registry is in use.
        EXPECT_EQ(choice, c.useRegistry.value_or(-1) > 0 && !xml ? 0 : 1);
        EXPECT_EQ(CSettingsStore::SettingsFileUnreadable(), c.unreadable);
        EXPECT_TRUE(RecordedMessageBoxes().empty()) << "the store shows nothing itself";
        if (c.unreadable) {
            // The change goes elsewhere while the file is unreadable. Its bytes must stay as they
            // are, since the user may still want to repair it.
            CSettingsStore::SetValue(OPTION_FWHOST, std::string("elsewhere"));
            EXPECT_EQ(ReadFile(SettingsFile()), *c.file); // untouched
        }
        if (c.xml && c.file && *c.file == valid) {
            EXPECT_EQ(CSettingsStore::GetText(OPTION_FWHOST), "from.file");
        }
        if (!c.file && c.xml) { // created at start-up
            EXPECT_EQ(ReadFile(SettingsFile()), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<Morovanta/>\r\n");
        }
        TearDown();
    }
    // Pairs with the TearDown that gtest calls after the body, because the last round has already
    // torn its own set-up down.
    SetUp();
}

// Merely starting the store writes nothing into an empty file. The first SetValue builds the whole
// frame of root and Settings around its item.
TEST_F(SettingsStoreTest, EmptySettingsFileStaysEmptyUntilTheFirstChange)
{
    WriteFile(SettingsFile(), "");
    EXPECT_EQ(CSettingsStore::ChooseStorage(), 1);
    EXPECT_EQ(ReadFile(SettingsFile()), "");

    CSettingsStore::SetValue(OPTION_TIMEOUTLENGTH, 45);
    CSettingsStore::SetValue(OPTION_FWHOST, std::string("a<b&c>\"d\""));
    // The whole text is compared, line ends included. FWHost stands first although it was written
    // second, and in its text <, & and > are escaped while the quotes stay as they are.
    EXPECT_EQ(ReadFile(SettingsFile()), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
                                        "<Morovanta>\r\n"
                                        "<Settings>\r\n"
                                        "<Item name=\"FWHost\" type=\"string\">a&lt;b&amp;c&gt;\"d\"</Item>\r\n"
                                        "<Item name=\"Timeout Length\" type=\"numeric\">45</Item>\r\n"
                                        "</Settings>\r\n"
                                        "</Morovanta>\r\n");
    struct stat status {};
    ASSERT_EQ(stat(SettingsFile().c_str(), &status), 0);
    // The mask leaves only the permission bits: the owner may read and write, nobody else may do
    // either.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A fresh start reads the file back.
    CSettingsStore::ResetForTesting();
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH), 45);
    EXPECT_EQ(CSettingsStore::GetText(OPTION_FWHOST), "a<b&c>\"d\"");
}

// In XML mode the file is asked first and the registry only for options that the file lacks. The
// file is written by hand here to include duplicates, an odd tag and a name in the wrong case.
TEST_F(SettingsStoreTest, SettingsFileItemsFirstCountsAndRegistryDecidesStorageAndFillsGaps)
{
    WriteFile(SettingsFile(), "<Morovanta>\r\n<Settings>\r\n"
                              "<Item name=\"Proxy Port\" type=\"numeric\">1080</Item>\r\n"
                              "<Item name=\"Proxy Port\" type=\"numeric\">9999</Item>\r\n"
                              "<Item name=\"Use Registry\" type=\"numeric\">2</Item>\r\n"
                              "<Item name=\"Run in Secure Mode\" type=\"string\">0</Item>\r\n"
                              "<Other name=\"Proxy Host\" type=\"odd\">any tag counts</Other>\r\n"
                              "<Item name=\"proxy user\" type=\"string\">case matters</Item>\r\n"
                              "</Settings>\r\n<RecentServers/>\r\n</Morovanta>\r\n");
    // In registry mode this "1" would win over a "0" of the user. With a value in the file it is
    // not considered.
    SetMachineText("Run in Secure Mode", "1");
    SetUserText("FWUser", "from.registry");
    EXPECT_EQ(CSettingsStore::ChooseStorage(), 1);
    EXPECT_TRUE(InXmlMode()); // the file's "Use Registry" has no effect
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_PROXYPORT), 1080);
    EXPECT_EQ(CSettingsStore::GetText(OPTION_PROXYHOST), "any tag counts");
    // "proxy user" does not match the option's name because of its case, so the option counts as
    // not set.
    EXPECT_EQ(CSettingsStore::GetText(OPTION_PROXYUSER), "");
    EXPECT_EQ(CSettingsStore::GetText(OPTION_RUNINSECUREMODE), "0"); // the file alone decides
    EXPECT_EQ(CSettingsStore::GetText(OPTION_FWUSER), "from.registry");

    // Writing changes the same one of the two "Proxy Port" items that reading uses, the first. The
    // second keeps 9999 and its place.
    CSettingsStore::SetValue(OPTION_PROXYPORT, 3128);
    const std::string text = ReadFile(SettingsFile());
    EXPECT_NE(text.find("<Item name=\"Proxy Port\" type=\"numeric\">3128</Item>\r\n"
                        "<Item name=\"Proxy Port\" type=\"numeric\">9999</Item>"),
              std::string::npos);
    EXPECT_NE(text.find("<RecentServers/>"), std::string::npos); // other parts carried through
}

// An export lists the values a reader would get, defaults included, and not just what is stored.
TEST_F(SettingsStoreTest, ExportOfAnUntouchedStoreGivesEveryOptionWithItsDefault)
{
    UseRegistryOnly();
    const std::string exported = folder_->Sub("export.xml");
    EXPECT_TRUE(CSettingsStore::ExportSettings(exported));
    int count = 0;
    const auto items = Items(exported, &count);
    // The scramble key is the one option left out, because it has not been set here. Once it is
    // stored, the count is 120.
    EXPECT_EQ(count, 119);
    EXPECT_EQ(items.at("Timeout Length"), std::make_pair(std::string("numeric"), std::string("30")));
    // An export shows the value in force, which is 2 in this registry-only set-up.
    EXPECT_EQ(items.at("Use Registry"), std::make_pair(std::string("numeric"), std::string("2")));
    EXPECT_EQ(items.at("Ident OS"), std::make_pair(std::string("string"), std::string("UNIX")));
    EXPECT_EQ(items.at("Anonymous password").second, "gast@");
    EXPECT_EQ(items.at("GSS enabled servers").second, CSettingsStore::GetText(OPTION_GSSENABLEDSERVERS));
    EXPECT_EQ(items.count("Password Scramble Key"), 0u);

    // The folder is not created on the way; the caller learns of the failure from the result
    // alone.
    EXPECT_FALSE(CSettingsStore::ExportSettings(folder_->Sub("no/such/folder/export.xml")));
    EXPECT_TRUE(RecordedMessageBoxes().empty() && RecordedFileDialogs().empty()) << "the GUI asks and tells";
}

// An import works like a series of SetValue calls for the names it knows, so the values land in
// the back end that is already in use.
TEST_F(SettingsStoreTest, ImportStoresMatchingItemsThroughTheBackEndInUse)
{
    EXPECT_EQ(CSettingsStore::ChooseStorage(), 1); // a new settings file
    const std::string source = folder_->Sub("import.xml");
    // The name alone decides whether an item is taken. "Not an option" is passed over without
    // failing the import, and the unknown type "whatever" does not stop "Ident UserID" from being
    // read.
    WriteFile(source, "<Morovanta><Settings>"
                      "<Item name=\"Timeout Length\" type=\"numeric\">90</Item>"
                      "<Item name=\"FWHost\" type=\"string\">fw.example.org</Item>"
                      "<Item name=\"Not an option\" type=\"string\">x</Item>"
                      "<Item name=\"Ident UserID\" type=\"whatever\">42</Item>"
                      "</Settings></Morovanta>");
    EXPECT_TRUE(CSettingsStore::ImportSettings(source));
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH), 90);
    EXPECT_EQ(CSettingsStore::GetText(OPTION_FWHOST), "fw.example.org");
    EXPECT_EQ(CSettingsStore::GetText(OPTION_IDENTUSERID), "42");
    int count = 0;
    const auto items = Items(SettingsFile(), &count);
    // Three of the four items have arrived; the unknown one was not carried into the settings
    // file.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(items.at("Timeout Length").second, "90");

    WriteFile(source, "<Morovanta><RecentServers/></Morovanta>");
    EXPECT_TRUE(CSettingsStore::ImportSettings(source)) << "a settings file without settings";

    // A file that breaks off before its closing tags and a missing file both give false, and the
    // values of the earlier import survive.
    WriteFile(source, "<Morovanta><Settings>");
    EXPECT_FALSE(CSettingsStore::ImportSettings(source));
    EXPECT_FALSE(CSettingsStore::ImportSettings(folder_->Sub("missing.xml")));
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH), 90);
    EXPECT_TRUE(RecordedMessageBoxes().empty());
}

// While a WriteBatch exists, changes are collected in memory. The test runs once per back end,
// since each has its own file that must not be rewritten with each value.
TEST_F(SettingsStoreTest, WriteBatchSavesTheBackEndsFileOnceAtItsEnd)
{
    for (const bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "settings file" : "registry");
        if (xml)
            WriteFile(SettingsFile(), "");
        else
            UseRegistryOnly();
        ASSERT_EQ(CSettingsStore::ChooseStorage(), xml ? 1 : 0);
        // Makes one ordinary write before the batch, so that the file has proper content to
        // compare with.
        CSettingsStore::SetValue(OPTION_TIMEOUTLENGTH, 30);
        const std::string file = xml ? SettingsFile() : RegistryFilePath(HKEY_CURRENT_USER);
        const std::string before = ReadFile(file);
        {
            CSettingsStore::WriteBatch outer;
            CSettingsStore::SetValue(OPTION_TIMEOUTLENGTH, 45);
            {
                // Ends inside the outer batch. Its end must not write the file; only the end of
                // the outermost batch does.
                CSettingsStore::WriteBatch inner;
                CSettingsStore::SetValue(OPTION_FWHOST, std::string("fw.example.org"));
            }
            EXPECT_EQ(ReadFile(file), before) << "written before the batch ended";
            // Reads inside a batch already see the new values, although the file does not have
            // them yet.
            EXPECT_EQ(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH), 45);
            // Ends the batch early to learn whether saving worked, which a destructor could not
            // report.
            EXPECT_TRUE(outer.Finish());
            EXPECT_NE(ReadFile(file), before);
        }
        CSettingsStore::ResetForTesting(); // a fresh start reads the file back
        EXPECT_EQ(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH), 45);
        EXPECT_EQ(CSettingsStore::GetText(OPTION_FWHOST), "fw.example.org");
        // Prepares a new registry and folder for the second back end. After the last round the
        // fresh set-up is left for the TearDown of gtest.
        TearDown();
        SetUp();
    }
}

// LockXml hands out the store's own document together with its lock, and UnlockXml writes the
// borrower's changes to the file before others can go on.
TEST_F(SettingsStoreTest, LentDocumentHoldsTheLockAndIsSavedOnReturn)
{
    EXPECT_EQ(CSettingsStore::ChooseStorage(), 1);
    CXmlDocument* document = nullptr;
    ASSERT_TRUE(CSettingsStore::LockXml(&document));
    document->ResetPosition();
    ASSERT_TRUE(document->FindElement("Morovanta"));
    ASSERT_TRUE(document->AddElement("RecentServers", {}, false, true));

    // Atomic because the reader thread sets it while this thread looks at it.
    std::atomic<bool> readDone{false};
    std::thread reader([&] {
        CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH);
        readDone = true;
    });
    // Gives the reader time to arrive at the lock. A slow start of the thread could let the next
    // check pass too easily, but could not make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(readDone);                                         // other threads wait while the document is lent
    // The lock can be entered again by the thread that holds it; otherwise this read would wait
    // for itself.
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH), 30); // the borrower may read
    // Must come before the join, since the reader cannot finish until the document has been
    // returned.
    CSettingsStore::UnlockXml();
    reader.join();
    EXPECT_TRUE(readDone);
    EXPECT_NE(ReadFile(SettingsFile()).find("<RecentServers/>"), std::string::npos);

    SetUp();
    UseRegistryOnly();
    // In registry mode there is no document to lend. The call must then not keep the lock, or the
    // thread below would never end and the join would hang.
    EXPECT_FALSE(CSettingsStore::LockXml(&document));
    std::thread other([] { CSettingsStore::GetNumber(OPTION_PASV); }); // the lock was left again
    other.join();
}

// Follows speed limit rules from option text to list and back, then through the lists that the
// store keeps for downloads and uploads.
TEST_F(SettingsStoreTest, RuleListsDropRefusedPartsAndJoinWithBars)
{
    SpeedLimitRuleList rules;
    // The text has three parts between its bars. "S5;F12;" is refused and left out without
    // disturbing its neighbours, so two rules remain and the text built from them is two parts
    // long.
    CSettingsStore::ParseSpeedLimitRules(rules, "S100;D12;|S5;F12;|S50;F080000;T170000;");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules.front()->m_nSpeed, 100);
    EXPECT_EQ(rules.back()->m_nSpeed, 50);
    EXPECT_EQ(CSettingsStore::GetSpeedLimitRulesText(rules), "S100;D12;|S50;F080000;T170000;");
    // Parsing replaces the list rather than adding to it, so an empty text empties it.
    CSettingsStore::ParseSpeedLimitRules(rules, "");
    EXPECT_TRUE(rules.empty());
    EXPECT_EQ(CSettingsStore::GetSpeedLimitRulesText(rules), "");

    UseRegistryOnly();
    SetUserText("SpeedLimit Download Rules", "S10;D7;");
    SetUserText("SpeedLimit Upload Rules", "S1;D1;|S2;D2;");
    EXPECT_TRUE(CSettingsStore::LoadSpeedLimitRules());
    EXPECT_EQ(CSettingsStore::GetSpeedLimitRulesText(CSettingsStore::CopySpeedLimitRules(SPEEDLIMIT_DOWNLOAD_RULES)),
              "S10;D7;");
    EXPECT_EQ(CSettingsStore::CopySpeedLimitRules(SPEEDLIMIT_UPLOAD_RULES).size(), 2u);

    // An editor's copies replace a list, and the list's option follows in the same step.
    SpeedLimitRuleList edited = CSettingsStore::CopySpeedLimitRules(SPEEDLIMIT_UPLOAD_RULES);
    // Works on a copy: the store keeps both upload rules until the replacement below, which leaves
    // "S2;D2;".
    edited.pop_front();
    CSettingsStore::ReplaceSpeedLimitRules(SPEEDLIMIT_UPLOAD_RULES, std::move(edited));
    EXPECT_EQ(CSettingsStore::GetText(OPTION_SPEEDLIMITUPLOADRULES), "S2;D2;");
    EXPECT_EQ(CSettingsStore::CopySpeedLimitRules(SPEEDLIMIT_UPLOAD_RULES).size(), 1u);
    // Replacing one list leaves the option of the other direction alone.
    EXPECT_EQ(CSettingsStore::GetText(OPTION_SPEEDLIMITDOWNLOADRULES), "S10;D7;");

    CSettingsStore::ClearSpeedLimitRules();
    EXPECT_TRUE(CSettingsStore::CopySpeedLimitRules(SPEEDLIMIT_DOWNLOAD_RULES).empty());
    EXPECT_TRUE(CSettingsStore::CopySpeedLimitRules(SPEEDLIMIT_UPLOAD_RULES).empty());
}

// The key used for passwords comes from the settings, so the scrambler depends on the store having
// been started.
TEST_F(SettingsStoreTest, ScrambleKeyIsASettingWithTheBuiltInDefault)
{
    UseRegistryOnly();
    EXPECT_EQ(CSettingsStore::GetText(OPTION_PASSWORDSCRAMBLEKEY), std::string(kDefaultPasswordScrambleKey));
    EXPECT_EQ(GetPasswordScrambleKey(), std::string(kDefaultPasswordScrambleKey));

    SetUserText("Password Scramble Key", "SITEKEY");
    CSettingsStore::ResetForTesting();
    // Any read will do. The stored key reaches the scrambler when the store starts, and asking the
    // scrambler right after the reset would be too early to test it.
    CSettingsStore::GetNumber(OPTION_PASV); // starts the store
    EXPECT_EQ(GetPasswordScrambleKey(), "SITEKEY");

    const std::string exported = folder_->Sub("export.xml");
    ASSERT_TRUE(CSettingsStore::ExportSettings(exported));
    int count = 0;
    const auto items = Items(exported, &count);
    // One more than the 119 of an untouched store, because a key that has been set is exported
    // too.
    EXPECT_EQ(count, 120);
    EXPECT_EQ(items.at("Password Scramble Key").second, "SITEKEY");
}

// Saving writes the whole file, so an instance that saved from what it had read earlier would
// erase the other's changes. The first half tests this in a fixed order, the second with two
// writers at once.
TEST_F(SettingsStoreTest, TwoProcessesOnOneSettingsFileLoseNoChangeOfEither)
{
    WriteFile(SettingsFile(), "");
    ASSERT_EQ(CSettingsStore::ChooseStorage(), 1);
    CSettingsStore::SetValue(OPTION_FWHOST, std::string("fw.example.org")); // read and written here first

    // The other instance adds a site; this one, which read the file earlier, then writes
    // one option.
    ASSERT_EQ(WaitForInstance(StartInstance([] {
                  // The exit codes tell the parent which step failed: 2 if the document was not
                  // lent, 3 if saving it failed. The explicit _exit takes the place of the one in
                  // StartInstance, which would report 0.
                  CXmlDocument* document = nullptr;
                  if (!CSettingsStore::LockXml(&document))
                      ::_exit(2);
                  document->ResetPosition();
                  document->FindElement();
                  document->AddElementXml("<Sites><Site Name=\"added elsewhere\" Host=\"b.example.org\"/></Sites>",
                                          false, true);
                  ::_exit(CSettingsStore::UnlockXml() ? 0 : 3);
              })),
              0);
    // At this point the copy in memory is older than the file, which now has the new site. The
    // store has to take in the file's content before it writes its option.
    CSettingsStore::SetValue(OPTION_TIMEOUTLENGTH, 45);
    EXPECT_NE(ReadFile(SettingsFile()).find("added elsewhere"), std::string::npos) << "the other instance's site";
    int count = 0;
    auto items = Items(SettingsFile(), &count);
    EXPECT_EQ(items["FWHost"].second, "fw.example.org");
    EXPECT_EQ(items["Timeout Length"].second, "45");

    // Both write half of the options five times over, at the same time.
    auto writer = [](int half) {
        // The inner lambda captures half by value, because it runs after the outer call has
        // returned.
        return [half] {
            for (int round = 0; round < 5; ++round) {
                for (int id = 1; id <= OPTION_COUNT; ++id) {
                    // Odd and even ids divide the options, so the two writers do not compete for a
                    // value and any loss is a lost update. The storage choice and the scramble key
                    // are left as they are.
                    if (id % 2 != half || id == OPTION_USEREGISTRY || id == OPTION_PASSWORDSCRAMBLEKEY)
                        continue;
                    // Ids begin at 1 and the table at 0, hence id - 1. Half 0 writes the numbers
                    // 1000 to 1004 and half 1 writes 2000 to 2004, so a wrong value shows which
                    // writer and round it came from.
                    if (kOptionTable[id - 1].nType == OPTION_TYPE_NUMERIC)
                        CSettingsStore::SetValue(id, 1000 * (half + 1) + round);
                    else
                        CSettingsStore::SetValue(id, "w" + std::to_string(half) + "-" + std::to_string(round));
                }
            }
        };
    };
    // Both children are started before either is waited for, so that their writes can overlap.
    const pid_t even = StartInstance(writer(0));
    const pid_t odd = StartInstance(writer(1));
    ASSERT_EQ(WaitForInstance(even), 0);
    ASSERT_EQ(WaitForInstance(odd), 0);
    items = Items(SettingsFile(), &count);
    for (int id = 1; id <= OPTION_COUNT; ++id) {
        if (id == OPTION_USEREGISTRY || id == OPTION_PASSWORDSCRAMBLEKEY)
            continue;
        const int half = id % 2;
        // Rounds count from 0 to 4, so the last values are 1004 or "w0-4" for even ids and 2004 or
        // "w1-4" for odd ones. Numbers are compared as stored, without the range rule that
        // GetNumber applies.
        const std::string expected = kOptionTable[id - 1].nType == OPTION_TYPE_NUMERIC
                                         ? std::to_string(1000 * (half + 1) + 4)
                                         : "w" + std::to_string(half) + "-4";
        EXPECT_EQ(items[kOptionTable[id - 1].name].second, expected) << kOptionTable[id - 1].name;
    }
    EXPECT_NE(ReadFile(SettingsFile()).find("added elsewhere"), std::string::npos);
}

// There are two places for the settings file. One that exists beside the program is used and
// written there; if there is none, the file is created in the configuration folder.
TEST_F(SettingsStoreTest, ANewSettingsFileGoesToTheConfigurationFolderAndOneBesideTheProgramStaysInUse)
{
    std::string beside = folder_->Sub("program/Morovanta.xml");
    ASSERT_EQ(CSettingsStore::ChooseStorage(), 1);
    CSettingsStore::SetValue(OPTION_TIMEOUTLENGTH, 45);
    EXPECT_EQ(CSettingsStore::GetXmlFileName(), SettingsFile());
    EXPECT_NE(ReadFile(SettingsFile()).find("Timeout Length"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(beside));

    SetUp();
    // The path is built again because SetUp has run since and the fixture may now point to another
    // folder.
    beside = folder_->Sub("program/Morovanta.xml");
    WriteFile(beside, "<Morovanta><Settings><Item name=\"Timeout Length\" type=\"numeric\">50</Item></Settings>"
                      "</Morovanta>");
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH), 50);
    CSettingsStore::SetValue(OPTION_FWHOST, std::string("portable.example.org"));
    EXPECT_EQ(CSettingsStore::GetXmlFileName(), beside);
    EXPECT_NE(ReadFile(beside).find("portable.example.org"), std::string::npos);
    // A file beside the program is the only one: no second copy appears in the configuration
    // folder that could later disagree with it.
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// A save that was killed can leave its temporary file next to the settings file. Starting the
// store removes such files but keeps the settings file itself.
TEST_F(SettingsStoreTest, TemporariesThatKilledSavesLeftAreRemovedAtStart)
{
    WriteFile(SettingsFile(), "<Morovanta><Settings/></Morovanta>");
    // Two name patterns have to be recognised: the settings file's name followed by ".new-" and
    // six characters, and the same name followed by a dot and six characters. The first holds a
    // text that breaks off in the middle of a tag, the second is empty.
    const std::string leftover = SettingsFile() + ".new-Qx81bZ";
    const std::string older = SettingsFile() + ".k2Jd0P";
    WriteFile(leftover, "<?xml version=\"1.0\"?>\r\n<Morovanta><Settings><Item name=\"FWPass\"");
    WriteFile(older, "");
    CSettingsStore::ResetForTesting();
    EXPECT_EQ(CSettingsStore::GetNumber(OPTION_TIMEOUTLENGTH), 30); // the store starts
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_FALSE(std::filesystem::exists(older));
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
}

// An imported file may contain passwords scrambled with a key of its own. The import must convert
// them to the key in use here, because taking over the foreign key would make the passwords
// already stored unreadable.
TEST_F(SettingsStoreTest, AnImportWithAnotherScrambleKeyLeavesEveryStoredPasswordReadable)
{
    WriteFile(SettingsFile(), "");
    ASSERT_EQ(CSettingsStore::ChooseStorage(), 1);
    // Stored before the import with the key in use, this is the password that a change of key
    // would spoil.
    CSettingsStore::SetValue(OPTION_LASTSERVERPASS, ScramblePassword("FtpPass-777"));
    struct Case {
        const char* fileKey; // nullptr: the file names none (written with the built-in key)
        const char* proxyPassword;
    };
    for (const Case& c : {Case{"OTHERKEY-123", "proxy-secret"}, Case{nullptr, "plain-key-secret"}}) {
        SCOPED_TRACE(c.fileKey != nullptr ? c.fileKey : "built-in key");
        // A file that names no key was written with the built-in one, so its password is scrambled
        // with that.
        const std::string key = c.fileKey != nullptr ? c.fileKey : std::string(kDefaultPasswordScrambleKey);
        std::string text = "<Morovanta><Settings>";
        if (c.fileKey != nullptr)
            text += "<Item name=\"Password Scramble Key\" type=\"string\">" + key + "</Item>";
        text += "<Item name=\"Proxy Pass\" type=\"string\">" + ScramblePasswordWithKey(c.proxyPassword, key) +
                "</Item><Item name=\"Proxy Host\" type=\"string\">proxy.example.org</Item></Settings></Morovanta>";
        const std::string imported = folder_->Sub("other.xml");
        WriteFile(imported, text);
        ASSERT_TRUE(CSettingsStore::ImportSettings(imported));
        // Checks first the values in memory and then, after the reset, those that were saved. A
        // key or password that was right in only one of the two places would be noticed.
        for (const bool restarted : {false, true}) {
            if (restarted)
                CSettingsStore::ResetForTesting();
            EXPECT_EQ(GetPasswordScrambleKey(), std::string(kDefaultPasswordScrambleKey));
            EXPECT_EQ(DescramblePassword(CSettingsStore::GetText(OPTION_LASTSERVERPASS)), "FtpPass-777") << restarted;
            // DescramblePassword uses the key in force, not the one from the file, so this
            // succeeds only if the import has scrambled the password anew.
            EXPECT_EQ(DescramblePassword(CSettingsStore::GetText(OPTION_PROXYPASS)), c.proxyPassword) << restarted;
            EXPECT_EQ(CSettingsStore::GetText(OPTION_PROXYHOST), "proxy.example.org");
        }
    }
}

} // namespace
