#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// A language module: a text file "*.lng" in the program folder that replaces the program's
// texts by number. Its head names the product, the language (in the comments) and a
// four-part version; "[Strings]" starts the texts, one "number=text" a line, with \n, \t
// and \\ standing for a line break, a tab and a backslash. "[Menus]" starts the menu texts,
// one "number=text" a line: the number is a command id (its menu item or button) or the
// number of a menu (its title); they are kept among the strings at kMenuTextBase + number.
//
//   ProductName=Morovanta Language DLL
//   Comments=Deutsch (German)
//   FileVersion=2.2.8.0
//   [Strings]
//   3073=Lokale Seite:
//   [Menus]
//   1=&Datei
//   32853=&Servermanager...
struct CLanguageModule {
    std::string m_Path;
    std::string m_ProductName;
    std::string m_Comments;
    std::uint64_t m_nVersion = 0; // the four parts, 16 bits each, most significant first
    std::unordered_map<unsigned int, std::string> m_Strings;

    static std::optional<CLanguageModule> Read(const std::string& path);
    // "a.b.c.d" as one number; nothing for any other form.
    static std::optional<std::uint64_t> ParseVersion(const std::string& text);
    static constexpr std::uint64_t MakeVersion(unsigned a, unsigned b, unsigned c, unsigned d)
    {
        return (std::uint64_t{a} << 48) | (std::uint64_t{b} << 32) | (std::uint64_t{c} << 16) | d;
    }
};

// The modules in `folder`, in the order the folder lists them.
std::vector<std::string> FindLanguageModules(const std::string& folder);
