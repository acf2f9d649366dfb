/*
 * Checks how the application starts and ends: the start switches it scans, the environment
 * references it expands, the settings file and language module it picks, and how a second start
 * with -Quit ends a running one. The switch and environment tests call static functions and need
 * no application object. The fixture tests first put settings and modules into the temporary
 * folder, then run InitInstance, look at the window, the message boxes and the store, and end with
 * ExitInstance. The -Quit test works on two real processes, which find each other through
 * CInstanceChannel.
 */
#include "GuiTestSupport.h"
#include "SettingsFixture.h"

#include "StringTable.h"
#include "core/SettingsStore.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "platform/UserInterfaceHooks.h"
#include "platform/gui/InstanceChannel.h"

#include <QLabel>
#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using platform::gui::CInstanceChannel;

TEST(StartSwitches, QuitAndConfigAreFoundInAnyCaseAndTheFileNameKeepsItsCaseAndBlanks)
{
    struct Case {
        std::vector<std::string> arguments;
        bool quit;
        const char* settingsFile; // nullptr: none
    };
    // A -quit that follows a -config pair is not reported: "/CONFIG a.xml -quit" gives the file
    // and quit = false. A -config with nothing after it yields no file instead of an empty name,
    // and "-quitnow" shows that the whole word has to match.
    const Case cases[] = {
        {{"-QUIT"}, true, nullptr},
        {{"/Quit"}, true, nullptr},
        {{"ftp://host", "-config", "/tmp/My  Settings.XML"}, false, "/tmp/My  Settings.XML"},
        {{"/CONFIG", "a.xml", "-quit"}, false, "a.xml"},
        {{"-config"}, false, nullptr},
        {{"-quitnow", "host"}, false, nullptr},
    };
    for (const Case& c : cases) {
        const auto switches = CMorovantaApp::ScanStartSwitches(c.arguments);
        EXPECT_EQ(switches.quit, c.quit) << c.arguments[0];
        EXPECT_EQ(switches.settingsFile.has_value(), c.settingsFile != nullptr) << c.arguments[0];
        // EXPECT does not end the test, so the optional is read only when both sides have a name;
        // reading an empty one would be undefined.
        if (c.settingsFile && switches.settingsFile) {
            EXPECT_EQ(*switches.settingsFile, c.settingsFile);
        }
    }
}

TEST(StartSwitches, EnvironmentReferencesAreExpandedOnceAndNeverLoop)
{
    setenv("MOROVANTA_T_DIR", "/var/tmp", 1);
    setenv("MOROVANTA_T_SELF", "%MOROVANTA_T_SELF%x", 1); // expanding it again would never end
    unsetenv("MOROVANTA_T_UNSET");
    // An unset variable becomes nothing, so "a%...%b" shrinks to "ab", while a single percent sign
    // stays as it is. In the last row two references touch, and the second must not be paired with
    // the closing sign of the first.
    const std::pair<const char*, const char*> cases[] = {
        {"%MOROVANTA_T_DIR%/s.xml", "/var/tmp/s.xml"},
        {"%MOROVANTA_T_SELF%", "%MOROVANTA_T_SELF%x"},
        {"a%MOROVANTA_T_UNSET%b", "ab"},
        {"100% sure", "100% sure"},
        {"%MOROVANTA_T_DIR%%MOROVANTA_T_DIR%", "/var/tmp/var/tmp"},
    };
    for (auto [text, expanded] : cases)
        EXPECT_EQ(CMorovantaApp::ExpandEnvironment(text), expanded) << text;
}

class MorovantaAppTest : public testsupport::SettingsFixture {
protected:
    // Writes a language module as plain text. The stream is a temporary, so the file is flushed
    // and closed when the statement ends, before an application looks for it. The folder "program"
    // has to exist already, since ofstream creates none.
    void WriteModule(const std::string& name, const std::string& version, const std::string& comments,
                     const std::string& localSite)
    {
        std::ofstream(folder_->Sub("program/" + name))
            << "ProductName=Morovanta Language DLL\nComments=" << comments << "\nFileVersion=" << version
            << "\n[Strings]\n3073=" << localSite << "\n";
    }
};

TEST_F(MorovantaAppTest, ConfigSwitchMakesThatFileTheSettingsFile)
{
    const std::string file = folder_->Sub("elsewhere.xml");
    CMorovantaApp app(folder_->Sub("program/"));
    ASSERT_TRUE(app.InitInstance({"-config", file}));
    EXPECT_EQ(CSettingsStore::GetXmlFileName(), file);
    CSettingsStore::SetValue(OPTION_LASTSERVERHOST, std::string("example.test"));
    // Read before ExitInstance, so the value must have reached the file with SetValue itself and
    // not at the shutdown.
    EXPECT_NE(ReadFile(file).find("example.test"), std::string::npos);
    app.ExitInstance();
}

TEST_F(MorovantaAppTest, LanguageModuleIsPickedByNameProductAndNewestVersion)
{
    struct Case {
        const char* language;
        std::vector<std::array<std::string, 4>> modules; // file, version, comments, text of 3073
        const char* shownLabel;
        std::vector<unsigned int> messages; // string numbers of the message boxes, in order
        const char* languageAfter;
    };
    const Case cases[] = {
        {"English", {{"de.lng", "2.2.9.0", "Deutsch", "Lokal:"}}, "  Local Site: ", {}, "English"},
        {"", {}, "  Local Site: ", {}, ""},
        {"Deutsch",
         {{"b.lng", "2.2.9.0", "Deutsch", "Neuer:"}, {"a.lng", "2.2.8.0", "Deutsch", "Alter:"}},
         "  Neuer: ",
         {},
         "Deutsch"},
        {"Deutsch",
         {{"a.lng", "2.2.8.0", "Deutsch", "Alter:"}, {"b.lng", "2.2.9.0", "Deutsch", "Neuer:"}},
         "  Neuer: ",
         {},
         "Deutsch"},
        {"Deutsch", {{"old.lng", "2.2.7.9", "Deutsch", "Alt:"}}, "  Local Site: ", {2131, 2130}, "English"},
        {"Deutsch", {{"fr.lng", "2.2.9.0", "Français", "Site local :"}}, "  Local Site: ", {2130}, "English"},
    };
    for (const Case& c : cases) {
        // Each row has its own SetUp and TearDown besides the framework's calls. The de.lng of the
        // first row would otherwise match "Deutsch" in the later ones.
        SetUp();
        CSettingsStore::SetValue(OPTION_LANGUAGE, std::string(c.language));
        for (const auto& module : c.modules)
            WriteModule(module[0], module[1], module[2], module[3]);
        CMorovantaApp app(folder_->Sub("program/"));
        ASSERT_TRUE(app.InitInstance({"-config", SettingsFile()}));
        EXPECT_EQ(app.MainFrame()->LocalPathBar().m_pLabel->text().toStdString(), c.shownLabel) << c.language;
        const auto boxes = platform::RecordedMessageBoxes();
        ASSERT_EQ(boxes.size(), c.messages.size()) << c.language;
        // Only the first 20 characters are compared; the rest of a message may differ. The size
        // check above keeps the index within c.messages.
        for (std::size_t i = 0; i < boxes.size(); ++i)
            EXPECT_EQ(boxes[i].text.substr(0, 20), resources::LoadString(c.messages[i]).substr(0, 20));
        EXPECT_EQ(CSettingsStore::GetText(OPTION_LANGUAGE), c.languageAfter);
        app.ExitInstance();
        // The end of the application must bring the built-in texts back, or the next row would
        // start with this row's language.
        EXPECT_EQ(resources::LoadString(3073), "Local Site:");
        TearDown();
    }
}

TEST_F(MorovantaAppTest, QuitClosesARunningInstance)
{
    QProcess running;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    running.setProcessEnvironment(environment);
    running.start(QStringLiteral(MOROVANTA_PROGRAM_PATH),
                  {QStringLiteral("-config"), QString::fromStdString(folder_->Sub("running.xml"))});
    ASSERT_TRUE(running.waitForStarted());
    // A started process is not yet reachable: -Quit would find nobody until the instance has
    // registered itself.
    ASSERT_TRUE(guitest::WaitUntil(
        [] { return !CInstanceChannel::RunningInstances(CMainFrame::kWindowClassName).empty(); }, 20000));

    CMorovantaApp app(folder_->Sub("program/"));
    EXPECT_FALSE(app.InitInstance({"-Quit"}));
    EXPECT_EQ(app.MainFrame(), nullptr); // no window of its own
    // The other process must end by itself in this time; NormalExit then rules out a crash.
    EXPECT_TRUE(running.waitForFinished(15000));
    EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(CInstanceChannel::RunningInstances(CMainFrame::kWindowClassName).empty());
}

TEST(InstanceChannel, FolderIsPrivateToTheUser)
{
    const std::string folder = CInstanceChannel::Folder();
    ASSERT_FALSE(folder.empty());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode; 0700 leaves access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

} // namespace
