#include <gtest/gtest.h>

#include <cstdlib>

// Every test process gets its own settings and registry folders, so no test ever
// reads or writes the user's own configuration.
int main(int argc, char** argv)
{
    char folder[] = "/tmp/morovanta-test-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
        setenv("MOROVANTA_CONFIG_DIR", folder, 1);
        setenv("XDG_CONFIG_HOME", folder, 1);
    }
    // Nor the user's keyring: no session bus, unless the run brings a private one with a
    // Secret Service of its own (tests/support/with-secret-service).
    if (std::getenv("MOROVANTA_TEST_SECRET_SERVICE") == nullptr)
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morovanta-test-bus", 1);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const std::string cleanup = std::string("rm -rf '") + folder + "'";
    if (std::system(cleanup.c_str()) != 0) {
        // Leaving a temporary folder behind is harmless; the result stands.
    }
    return result;
}
