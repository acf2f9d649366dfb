/*
 * Reads language files into tables of numbered texts and finds such files in a folder. Read takes
 * a file line by line, and the section it is in decides what "key=value" means: a head field at
 * first, a numbered text later. A line it cannot use is skipped, but a file without a valid
 * version is refused as a whole.
 */
#include "mainwindow/LanguageModule.h"

#include "StringTable.h"

#include <dirent.h>

#include <fstream>
#include <memory>

namespace {

// A backslash at the very end stays; one before a character other than n or t just yields that
// character.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

} // namespace

std::optional<std::uint64_t> CLanguageModule::ParseVersion(const std::string& text)
{
    std::uint64_t version = 0;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? text.find('.', start) : text.size();
        if (end == std::string::npos || end == start || end - start > 5)
            return std::nullopt;
        unsigned long value = 0;
        for (std::size_t i = start; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            value = value * 10 + static_cast<unsigned long>(text[i] - '0');
        }
        if (value > 0xFFFF)
            return std::nullopt;
        version = (version << 16) | value;
        start = end + 1;
    }
    return version;
}

std::optional<CLanguageModule> CLanguageModule::Read(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    CLanguageModule module;
    module.m_Path = path;
    enum class Section { Head, Strings, Menus } section = Section::Head;
    bool hasVersion = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "[Strings]" || line == "[Menus]") {
            section = line == "[Strings]" ? Section::Strings : Section::Menus;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (section != Section::Head) {
            // Nine digits at most keep std::stoul from throwing and the number within 32 bits.
            if (key.empty() || key.size() > 9 || key.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const unsigned long number = std::stoul(key);
            const bool menu = section == Section::Menus;
            if (menu && number >= resources::kMenuTextBase)
                continue; // a menu's number or a command id, nothing else
            module.m_Strings[static_cast<unsigned int>(number) + (menu ? resources::kMenuTextBase : 0)] =
                Unescape(value);
        } else if (key == "ProductName") {
            module.m_ProductName = value;
        } else if (key == "Comments") {
            module.m_Comments = value;
        } else if (key == "FileVersion") {
            if (const auto version = ParseVersion(value)) {
                module.m_nVersion = *version;
                hasVersion = true;
            }
        }
    }
    // A FileVersion line that does not parse counts as none.
    if (!hasVersion)
        return std::nullopt;
    return module;
}

std::vector<std::string> FindLanguageModules(const std::string& folder)
{
    std::vector<std::string> paths;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir)
        return paths;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // The folder and the name are joined as they are, so the folder must end in a separator. A
        // file named just ".lng" is left out.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lng") == 0)
            paths.push_back(folder + name);
    }
    return paths;
}
