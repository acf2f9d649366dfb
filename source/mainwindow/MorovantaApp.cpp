/*
 * Runs the start and the end of the program around one main window. InitInstance sets the program
 * folder, acts on the start switches, prepares language, settings and rules, and only then builds
 * the frame and the instance channel; each early false leaves the later steps undone. ExitInstance
 * takes the same objects down again, and the destructor covers the case where it was not called.
 * The quit switch looks for other instances under the frame's window class name, the same name
 * this instance's channel is made with.
 */
#include "mainwindow/MorovantaApp.h"

#include "ResourceText.h"
#include "core/HelpFile.h"
#include "core/OptionTable.h"
#include "core/PathHelpers.h"
#include "core/ProgramDir.h"
#include "core/SettingsStore.h"
#include "mainwindow/AboutDlg.h"
#include "mainwindow/LanguageModule.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/ProgramIcons.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Thread.h"
#include "platform/UserInterfaceHooks.h"
#include "platform/gui/GuiMessagePump.h"
#include "platform/gui/InstanceChannel.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

std::string Lowered(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

CMorovantaApp::CMorovantaApp(std::string programDir) : m_ProgramDirOverride(std::move(programDir)) {}

CMorovantaApp::~CMorovantaApp()
{
    // Resetting a pointer that ExitInstance has already emptied does nothing, so both may run.
    m_pInstanceChannel.reset();
    m_pMainFrame.reset();
}

CMorovantaApp::StartSwitches CMorovantaApp::ScanStartSwitches(const std::vector<std::string>& arguments)
{
    StartSwitches switches;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        // Only this copy is lowered for comparing; the settings file name is taken from the
        // untouched argument. Whichever switch matches first ends the scan, and a "-config" in
        // last place has no value and is passed over.
        const std::string token = Lowered(arguments[index]);
        if (token == "/quit" || token == "-quit") {
            switches.quit = true;
            return switches; // no window of this instance is ever made
        }
        if ((token == "/config" || token == "-config") && index + 1 < arguments.size()) {
            switches.settingsFile = arguments[index + 1];
            return switches;
        }
    }
    return switches;
}

std::string CMorovantaApp::ExpandEnvironment(const std::string& text)
{
    std::string result;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t open = text.find('%', position);
        // Without a second percent sign, close is npos and the rest is copied as it stands, so
        // "50% done" comes out unchanged. With NAME set to x, "a%NAME%b" becomes "axb".
        const std::size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
        if (close == std::string::npos) {
            result += text.substr(position);
            break;
        }
        result += text.substr(position, open - position);
        const char* value = std::getenv(text.substr(open + 1, close - open - 1).c_str());
        if (value != nullptr)
            result += value;
        position = close + 1;
    }
    return result;
}

void CMorovantaApp::CloseRunningInstances()
{
    using platform::gui::CInstanceChannel;
    for (;;) {
        // The list is fetched anew on each round because an instance needs time to close. Those
        // still present are asked again every 100 milliseconds, and the loop ends only on an empty
        // list.
        const std::vector<std::string> running = CInstanceChannel::RunningInstances(CMainFrame::kWindowClassName);
        if (running.empty())
            return;
        for (const std::string& instance : running)
            CInstanceChannel::RequestClose(instance);
        platform::Sleep(100);
    }
}

bool CMorovantaApp::InitInstance(const std::vector<std::string>& arguments)
{
    m_ProgramDir = m_ProgramDirOverride.empty() ? platform::WithTrailingSeparator(platform::ProgramFolder())
                                                : platform::WithTrailingSeparator(m_ProgramDirOverride);
    CProgramDir::Set(m_ProgramDir);

    const StartSwitches switches = ScanStartSwitches(arguments);
    if (switches.quit) {
        CloseRunningInstances();
        return false;
    }
    // The file has to be named before LoadLanguageLibrary, which is the first step here to read an
    // option.
    if (switches.settingsFile)
        CSettingsStore::SetXmlFileName(ExpandEnvironment(*switches.settingsFile));

    m_pPump = std::make_unique<platform::gui::CGuiMessagePump>();
    LoadLanguageLibrary();
    CSettingsStore::ChooseStorage();
    if (!CSettingsStore::LoadSpeedLimitRules())
        return false;

    m_HelpFile = ProgramHelpFile();

    programicons::ChooseIconTheme();
    m_pMainFrame = std::make_unique<CMainFrame>();
    m_pMainFrame->SetCommandLine(arguments);
    if (!m_pMainFrame->Create())
        return false;
    // The callback holds a raw pointer to the frame, so the channel must be destroyed before the
    // frame. ExitInstance and the destructor both keep that order.
    m_pInstanceChannel =
        std::make_unique<platform::gui::CInstanceChannel>(CMainFrame::kWindowClassName, [frame = m_pMainFrame.get()] {
            platform::PostMessage(frame->WindowHandle(), platform::WM_CLOSE, 0, 0);
        });
    // The window is hidden before its last close pass, so the event loop ends on the
    // frame's own word rather than on the last visible window closing.
    QObject::connect(m_pMainFrame.get(), &CMainFrame::closed, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    m_pMainFrame->show();
    return true;
}

bool CMorovantaApp::LoadLanguageLibrary()
{
    m_LanguageLibraryLoaded = 0;
    std::string language = CSettingsStore::GetText(OPTION_LANGUAGE);
    if (language.empty())
        language = "English";
    // English needs no module: the flag stays 0, and ExitInstance then has no strings to put back.
    if (language == "English")
        return true;

    // kMinimumLanguageVersion must stay in a form that ParseVersion accepts, since the result is
    // dereferenced directly.
    const std::uint64_t minimum = *CLanguageModule::ParseVersion(kMinimumLanguageVersion);
    std::uint64_t greatest = 0;
    for (const std::string& path : FindLanguageModules(m_ProgramDir)) {
        // A module counts when it can be read, has the right product name, mentions the language
        // in its comments and is strictly newer than the best so far. Acceptable versions met in
        // the order 5, 7, 6 install the strings of 5 and then those of 7; of two equal versions
        // the first stays.
        const std::optional<CLanguageModule> module = CLanguageModule::Read(path);
        if (!module || module->m_ProductName != kLanguageProductName ||
            module->m_Comments.find(language) == std::string::npos || module->m_nVersion <= greatest)
            continue;
        // This rises for a module below the minimum too, which lets the check after the loop tell
        // "found but too old" from "not found".
        greatest = module->m_nVersion;
        if (greatest >= minimum) {
            resources::ReplaceStrings(module->m_Strings);
            m_LanguageLibraryLoaded = 1;
        }
    }
    if (greatest != 0 && greatest < minimum)
        platform::ShowMessageBox(resources::LoadString(resources::text::kLanguageModuleTooOld) + kProjectPage,
                                 platform::MB_OK);
    if (m_LanguageLibraryLoaded == 0) {
        std::string text = resources::LoadString(resources::text::kLanguageModuleMissing);
        const std::size_t slot = text.find("%s");
        if (slot != std::string::npos)
            text.replace(slot, 2, language);
        platform::ShowMessageBox(text, platform::MB_OK);
        // The option is set back so that it agrees with the English strings in use. The function
        // returns true on this path as well; whether a module was loaded shows only in
        // m_LanguageLibraryLoaded.
        CSettingsStore::SetValue(OPTION_LANGUAGE, std::string("English"));
    }
    return true;
}

int CMorovantaApp::ExitInstance()
{
    m_pInstanceChannel.reset();
    m_pMainFrame.reset();
    CSettingsStore::ClearSpeedLimitRules();
    if (m_LanguageLibraryLoaded) {
        resources::ReplaceStrings({});
        m_LanguageLibraryLoaded = 0;
    }
    // The pump was made before the frame and goes after it, so it exists for the frame's whole
    // life.
    m_pPump.reset();
    return 0;
}

void CMorovantaApp::OnAppAbout()
{
    CAboutDlg dialog(m_pMainFrame.get());
    dialog.exec();
}
