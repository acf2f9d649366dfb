#pragma once

#include "TempFolder.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// A settings store started afresh for each test: registry files, the program folder, the
// configuration folder (where a new settings file goes) and the dialog answers all live in
// one temporary folder, and the
// store's clock is under the test's control.
class SettingsFixture : public testing::Test {
protected:
    SettingsFixture();
    // SetUp and TearDown may also be called by a test between cases of a table.
    void SetUp() override;
    void TearDown() override;

    // The settings file the store makes when there is none: in the configuration folder.
    std::string SettingsFile() const;
    static std::string ReadFile(const std::string& path);
    static void WriteFile(const std::string& path, const std::string& text);

    // Values of "Software\Morovanta" under HKEY_CURRENT_USER.
    static void SetUserText(const std::string& name, const std::string& text);
    static void SetUserNumber(const std::string& name, platform::DWORD number);
    // Values of "Software\Morovanta" under HKEY_LOCAL_MACHINE, written straight into its file.
    static void SetMachineText(const std::string& name, const std::string& text);

    // Storage decided by the registry: 2 keeps the registry whatever files exist.
    static void UseRegistryOnly() { SetUserNumber("Use Registry", 2); }

    static void AdvanceClock(std::time_t seconds) { now_ += seconds; }

    std::unique_ptr<TempFolder> folder_;

private:
    static std::time_t Clock() { return now_; }
    static inline std::time_t now_ = 1'000'000'000;
    std::string savedConfig_;
};

} // namespace testsupport
