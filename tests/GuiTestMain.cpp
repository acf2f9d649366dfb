#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <sys/stat.h>
#include <string>

// GUI test processes: their own settings, registry and runtime folders as every test has,
// Qt's offscreen platform unless told otherwise, and one application object for all tests.
int main(int argc, char** argv)
{
    char folder[] = "/tmp/morovanta-guitest-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
        setenv("MOROVANTA_CONFIG_DIR", folder, 1);
        setenv("XDG_CONFIG_HOME", folder, 1);
        const std::string runtime = std::string(folder) + "/runtime";
        if (mkdir(runtime.c_str(), 0700) == 0)
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    // Nor the user's keyring: no session bus, unless the run brings a private one with a
    // Secret Service of its own (tests/support/with-secret-service).
    if (std::getenv("MOROVANTA_TEST_SECRET_SERVICE") == nullptr)
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morovanta-test-bus", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const std::string cleanup = std::string("rm -rf '") + folder + "'";
    if (std::system(cleanup.c_str()) != 0) {
        // Leaving a temporary folder behind is harmless; the result stands.
    }
    return result;
}
