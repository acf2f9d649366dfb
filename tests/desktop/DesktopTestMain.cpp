#include "XDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

// Desktop test processes: the program's windows on a private X display with a window
// manager, driven by synthetic input (xdotool). Listing the tests needs no display.
int main(int argc, char** argv)
{
    char folder[] = "/tmp/morovanta-desktoptest-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    setenv("MOROVANTA_CONFIG_DIR", folder, 1);
    setenv("XDG_CONFIG_HOME", folder, 1);
    const std::string runtime = std::string(folder) + "/runtime";
    if (mkdir(runtime.c_str(), 0700) == 0)
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    desktoptest::XDisplay display;
    if (!listing && display.Start(folder)) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        // Without a display every test says why and is skipped.
        setenv("MOROVANTA_NO_DESKTOP", listing ? "listing" : display.Why().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    display.Stop();
    const std::string cleanup = std::string("rm -rf '") + folder + "'";
    if (std::system(cleanup.c_str()) != 0) {
        // A temporary folder left behind is harmless; the result stands.
    }
    return result;
}
