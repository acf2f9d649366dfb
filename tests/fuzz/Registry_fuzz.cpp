// Feeds arbitrary registry files to the registry: reads every key and value of the hive
// (keys thousands of levels deep included, through the repeating form of FuzzSupport.h),
// walks the sites and reads the recent servers stored in it, then writes a value, which
// saves the whole hive. Beyond memory safety it checks that every value read has the size
// it reports, that every site and server handed out has a host and a port from 1 to
// 65535, that a value written reads back, and that the saved file reads back to the same
// keys and values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "FuzzSupport.h"
#include "core/ServerInfo.h"
#include "core/SettingsStore.h"
#include "dialogs/SiteStorage.h"
#include "platform/Registry.h"

using fuzzsupport::Check;
using namespace platform;

namespace {

constexpr std::size_t kMaxKeys = 40'000;

// Every key below the hive root, depth first, with its values, as text to compare.
std::string Describe()
{
    std::string out;
    std::vector<std::pair<HKEY, DWORD>> open{{HKEY_CURRENT_USER, 0}}; // key, next sub-key
    for (std::size_t visited = 0; !open.empty() && visited < kMaxKeys;) {
        auto& [key, next] = open.back();
        if (next == 0) {
            std::string name;
            DWORD type = 0;
            for (DWORD index = 0; RegEnumValue(key, index, &name, &type, nullptr, nullptr) == ERROR_SUCCESS; ++index) {
                DWORD size = 0;
                Check(RegQueryValueEx(key, name, &type, nullptr, &size) == ERROR_SUCCESS);
                std::vector<BYTE> bytes(size + 1);
                DWORD got = size + 1;
                Check(RegQueryValueEx(key, name, &type, bytes.data(), &got) == ERROR_SUCCESS && got == size);
                out += name + '=' + std::to_string(type) + ':' +
                       std::string(reinterpret_cast<const char*>(bytes.data()), size) + '\n';
            }
        }
        std::string sub;
        if (RegEnumKey(key, next++, &sub) != ERROR_SUCCESS) {
            if (key != HKEY_CURRENT_USER)
                RegCloseKey(key);
            open.pop_back();
            out += "}\n";
            continue;
        }
        HKEY child = 0;
        Check(RegOpenKey(key, sub, &child) == ERROR_SUCCESS);
        out += sub + "{\n";
        open.emplace_back(child, 0);
        ++visited;
    }
    for (auto& [key, next] : open) {
        if (key != HKEY_CURRENT_USER)
            RegCloseKey(key);
    }
    return out;
}

void CheckServer(const std::string& host, int port) { Check(!host.empty() && port >= 1 && port <= 65535); }

void ReadStoredServers()
{
    SiteWalkCallbacks callbacks;
    callbacks.site = [](const std::string&, SiteHandle, CSiteEntry site, bool) {
        CheckServer(site.m_Host, site.m_nPort);
        return true;
    };
    callbacks.folder = [](const std::string&, SiteHandle*) { return true; };
    callbacks.folderEnd = [](const std::string&, SiteHandle) { return true; };
    CSiteStorage::LoadRegistrySites("", nullptr, callbacks);
    for (int n = 1; n <= 10; ++n) {
        HKEY key = 0;
        if (RegOpenKey(HKEY_CURRENT_USER, "Software\\Morovanta\\Recent Servers\\Server " + std::to_string(n), &key) !=
            ERROR_SUCCESS)
            continue;
        CServerInfo server;
        if (CSettingsStore::LoadServerFromRegistry(key, server))
            CheckServer(server.m_Host, server.m_nPort);
        RegCloseKey(key);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::ConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file = fuzzsupport::ConfigFolder() + "user.reg";
    // The registry reads a file again when its identity or times changed; going through a
    // missing file makes sure it does, however fast the inputs follow each other.
    ::unlink(file.c_str());
    HKEY none = 0;
    Check(RegOpenKey(HKEY_CURRENT_USER, "Nothing", &none) != ERROR_SUCCESS);
    fuzzsupport::WriteFile(file, fuzzsupport::Expand(data, size, 30'000));

    const std::string before = Describe();
    ReadStoredServers();

    HKEY key = 0;
    Check(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Fuzz", &key) == ERROR_SUCCESS);
    const BYTE written[] = {'a', '%', '\n', 0};
    Check(RegSetValueEx(key, "Written", REG_SZ, written, sizeof written) == ERROR_SUCCESS);
    BYTE read[8] = {};
    DWORD length = sizeof read;
    Check(RegQueryValueEx(key, "Written", nullptr, read, &length) == ERROR_SUCCESS && length == sizeof written &&
          std::equal(written, written + sizeof written, read));
    RegCloseKey(key);

    // What was saved reads back as it stood in memory.
    const std::string saved = Describe();
    const std::string text = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ::unlink(file.c_str());
    Check(RegOpenKey(HKEY_CURRENT_USER, "Nothing", &none) != ERROR_SUCCESS);
    fuzzsupport::WriteFile(file, text);
    Check(Describe() == saved);
    Check(!before.empty());
    return 0;
}
