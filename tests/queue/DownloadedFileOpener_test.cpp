#include "queue/DownloadedFileOpener.h"

#include "PeerServer.h"
#include "TempFolder.h"

#include "platform/UserInterfaceHooks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A downloaded file goes to the desktop's opener only when opening cannot run it;
// programs and launchers are opened only after the user agreed.
TEST(DownloadedFileOpener, OnlyFilesThatCannotRunOpenWithoutAsking)
{
    testsupport::TempFolder folder;
    struct Case {
        const char* name;
        int mode;
        int answer; // of the question, when one is asked
        bool asks;
        bool opens;
    };
    const Case cases[] = {
        {"notes.txt", 0644, platform::IDNO, false, true},     {"tool", 0755, platform::IDNO, true, false},
        {"tool-yes", 0700, platform::IDYES, true, true},      {"start.desktop", 0644, platform::IDNO, true, false},
        {"START.DESKTOP", 0644, platform::IDYES, true, true},
    };
    for (const Case& entry : cases) {
        const std::string path = folder.Sub(entry.name);
        ASSERT_TRUE(testsupport::WriteWholeFile(path, "#!/bin/sh\necho hi\n", entry.mode));
        ::chmod(path.c_str(), static_cast<mode_t>(entry.mode));
        bool asked = false;
        std::string opened;
        platform::InstallMessageBoxHook([&](const platform::MessageBoxCall& call) {
            asked = true;
            EXPECT_NE(call.text.find(path), std::string::npos) << call.text;
            return entry.answer;
        });
        CDownloadedFileOpener::SetLauncher([&](const std::string& file) {
            opened = file;
            return true;
        });
        EXPECT_EQ(CDownloadedFileOpener::Open(path), entry.opens) << entry.name;
        EXPECT_EQ(asked, entry.asks) << entry.name;
        EXPECT_EQ(opened, entry.opens ? path : "") << entry.name;
    }
    // A folder or a missing file is never handed on.
    bool launched = false;
    CDownloadedFileOpener::SetLauncher([&](const std::string&) { return launched = true; });
    EXPECT_FALSE(CDownloadedFileOpener::Open(folder.path()));
    EXPECT_FALSE(CDownloadedFileOpener::Open(folder.Sub("missing")));
    EXPECT_FALSE(launched);
    platform::InstallMessageBoxHook({});
    CDownloadedFileOpener::SetLauncher({});
}

} // namespace
