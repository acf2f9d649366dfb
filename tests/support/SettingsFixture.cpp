/*
 * Gives each test its own program and config folders and a freshly reset settings store, and seeds
 * settings for it. SetUp redirects the config directory to a temporary folder before it resets the
 * store; TearDown resets the store again and puts the saved environment value back. User settings
 * are written through the registry calls, while machine settings are appended directly to the
 * registry's text file.
 */
#include "SettingsFixture.h"

#include "core/ProgramDir.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "platform/UserInterfaceHooks.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace platform;

namespace testsupport {
namespace {

// The caller must close the key. EXPECT is used because ASSERT works only in functions that return
// void.
HKEY UserSettingsKey()
{
    HKEY key = 0;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Morovanta", &key), ERROR_SUCCESS);
    return key;
}

// The machine file's escape of one field: '%' and control bytes as %XX.
std::string EscapeField(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes above 0x7F positive for the comparison and the shift. A raw tab
    // would split the field, so "a\tb%" becomes "a%09b%25".
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

SettingsFixture::SettingsFixture()
{
    const char* saved = std::getenv("MOROVANTA_CONFIG_DIR");
    savedConfig_ = saved != nullptr ? saved : "";
}

void SettingsFixture::SetUp()
{
    folder_ = std::make_unique<TempFolder>("morovanta-settings");
    ASSERT_TRUE(folder_->ok());
    setenv("MOROVANTA_CONFIG_DIR", folder_->Sub("config").c_str(), 1);
    ASSERT_TRUE(EnsureFolder(folder_->Sub("program/")));
    ASSERT_TRUE(EnsureFolder(folder_->Sub("config/")));
    CProgramDir::Set(folder_->Sub("program/"));
    CSettingsStore::ResetForTesting();
    CSettingsStore::SetClockForTesting(&SettingsFixture::Clock);
    InstallMessageBoxHook({});
    InstallFileDialogHook({});
    ClearRecordedUserInterfaceCalls();
}

void SettingsFixture::TearDown()
{
    CSettingsStore::ResetForTesting();
    CSettingsStore::SetClockForTesting(nullptr);
    InstallFileDialogHook({});
    ClearRecordedUserInterfaceCalls();
    if (folder_)
        CProgramDir::Set(folder_->Sub("gone/")); // nothing of a later test lands in this folder
    setenv("MOROVANTA_CONFIG_DIR", savedConfig_.c_str(), 1);
    folder_.reset();
}

std::string SettingsFixture::SettingsFile() const { return folder_->Sub("config/Morovanta.xml"); }

// A file that cannot be opened reads as empty text, which SetMachineText relies on to detect a
// first write.
std::string SettingsFixture::ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void SettingsFixture::WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void SettingsFixture::SetUserText(const std::string& name, const std::string& text)
{
    HKEY key = UserSettingsKey();
    // The + 1 stores the terminating null too, so "abc" is written as 4 bytes.
    EXPECT_EQ(RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void SettingsFixture::SetUserNumber(const std::string& name, DWORD number)
{
    HKEY key = UserSettingsKey();
    EXPECT_EQ(RegSetValueEx(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SettingsFixture::SetMachineText(const std::string& name, const std::string& text)
{
    const std::string path = RegistryFilePath(HKEY_LOCAL_MACHINE);
    std::string contents = ReadFile(path);
    if (contents.empty())
        contents = "MOROVANTA-REGISTRY\t1\nkey\tSoftware\\Morovanta\n";
    // The %00 is the escaped terminating null and is added after EscapeField, which would turn its
    // '%' into %25. A repeated name adds a second line and leaves the first in place.
    contents += "value\t" + EscapeField(name) + "\t1\t" + EscapeField(text) + "%00\n";
    EnsureFolder(path.substr(0, path.rfind('/') + 1));
    WriteFile(path, contents);
}

} // namespace testsupport
