#include "core/ViewEditPrograms.h"

#include "core/PathText.h"

namespace viewedit {

namespace {

// The lower-case text after the last "." of the file's last path component.
std::string Extension(const std::string& file)
{
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return pathtext::LowerAscii(std::string_view(file).substr(dot + 1));
}

// Reads one field of the list from the front of `s`. False when a ";" opens or ends the
// rest (a malformed list). `mayEndText`: the field may run to the end of the text.
bool ReadField(std::string& s, std::string& field, bool mayEndText)
{
    for (;;) {
        const size_t at = s.find(';');
        if (at == std::string::npos) {
            if (!mayEndText)
                return false;
            field += s;
            s.clear();
            return true;
        }
        if (at == 0 || at == s.size() - 1)
            return false;
        field += s.substr(0, at);
        s.erase(0, at + 1);
        if (s.front() != ' ')
            return true;
        field += ';';
        s.erase(0, 1);
        if (s.empty())
            return true;
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

std::string FindProgram(const std::string& file, const std::string& customPrograms, const std::string& defaultProgram)
{
    const std::string extension = Extension(file);
    std::string s = customPrograms;
    while (!extension.empty() && !s.empty()) {
        std::string fieldExtension;
        std::string program;
        if (!ReadField(s, fieldExtension, false) || !ReadField(s, program, true))
            break;
        if (pathtext::LowerAscii(fieldExtension) == extension)
            return program;
    }
    return defaultProgram;
}

std::vector<std::string> CommandFor(const std::string& program, const std::string& file)
{
    std::vector<std::string> words;
    std::string word;
    bool inQuotes = false;
    int quotes = 0; // double quotes in a row
    for (const char c : program) {
        if (c == '"') {
            if (++quotes == 3) { // three in a row stand for one
                quotes = 0;
                word += c;
            }
            continue;
        }
        if (quotes == 1)
            inQuotes = !inQuotes;
        quotes = 0;
        if (!inQuotes && IsBlank(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    if (words.empty())
        return {};
    words.push_back(file);
    return words;
}

} // namespace viewedit
