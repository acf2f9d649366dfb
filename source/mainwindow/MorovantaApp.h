#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CMainFrame;
namespace platform::gui {
class CGuiMessagePump;
class CInstanceChannel;
} // namespace platform::gui

// The application object: prepares the process, acts on the switches that must come
// before any window ("-quit" closes the running instances, "-config <file>" names the
// settings file), picks the language module, lets the settings store choose its back end,
// loads the speed-limit rules, picks the help file and makes the main window. The rest
// of the command line is the main window's.
//
// The command line is the argument vector the program received: nothing is re-split from
// one string, and a file name keeps its blanks and its case.
class CMorovantaApp {
public:
    // `programDir` empty: the folder of the running program.
    explicit CMorovantaApp(std::string programDir = std::string());
    ~CMorovantaApp();
    CMorovantaApp(const CMorovantaApp&) = delete;
    CMorovantaApp& operator=(const CMorovantaApp&) = delete;

    // `arguments` are the ones after the program name. False ends the program at once.
    bool InitInstance(const std::vector<std::string>& arguments);
    int ExitInstance();
    bool LoadLanguageLibrary();
    void OnAppAbout();

    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
    const std::string& HelpFile() const { return m_HelpFile; }
    platform::gui::CInstanceChannel* InstanceChannel() const { return m_pInstanceChannel.get(); }

    // What the switches before any window ask for.
    struct StartSwitches {
        bool quit = false;
        std::optional<std::string> settingsFile;
    };
    static StartSwitches ScanStartSwitches(const std::vector<std::string>& arguments);
    // Replaces each %NAME% by the variable's value (nothing when unset). Values are taken
    // as they are, never expanded again, so a value holding a reference cannot loop.
    static std::string ExpandEnvironment(const std::string& text);
    // Asks every running instance to close and waits until none is left.
    static void CloseRunningInstances();

    int m_LanguageLibraryLoaded = 0;
    std::string m_ProgramDir;

    // The oldest language module version this program accepts.
    static constexpr const char* kMinimumLanguageVersion = "2.2.8.0";
    static constexpr const char* kLanguageProductName = "Morovanta Language DLL";
    static constexpr const char* kProjectPage = "https://www.morovanta.org/";

private:
    std::string m_ProgramDirOverride;
    std::string m_HelpFile;
    std::unique_ptr<platform::gui::CGuiMessagePump> m_pPump;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::unique_ptr<platform::gui::CInstanceChannel> m_pInstanceChannel;
};
