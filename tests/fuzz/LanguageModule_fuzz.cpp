// Feeds arbitrary files to the reader of language modules, then puts the texts of one that
// reads into the string table as the program does at start. Beyond memory safety it checks
// that a version read is the four parts written back, and that every text of the table
// can still be looked up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "mainwindow/LanguageModule.h"
#include "StringTable.h"

using fuzzsupport::Check;

namespace {

std::string VersionText(std::uint64_t version)
{
    return std::to_string(version >> 48) + '.' + std::to_string(version >> 32 & 0xffff) + '.' +
           std::to_string(version >> 16 & 0xffff) + '.' + std::to_string(version & 0xffff);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::ConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzzsupport::ConfigFolder() + "fuzz.lng";
    fuzzsupport::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    std::optional<CLanguageModule> module = CLanguageModule::Read(path);
    if (!module)
        return 0;
    Check(CLanguageModule::ParseVersion(VersionText(module->m_nVersion)) == module->m_nVersion);
    const std::size_t count = module->m_Strings.size();
    resources::ReplaceStrings(std::move(module->m_Strings));
    for (unsigned int id : resources::StringIds())
        (void)resources::LoadString(id);
    resources::ReplaceStrings({});
    Check(count <= size);
    return 0;
}
