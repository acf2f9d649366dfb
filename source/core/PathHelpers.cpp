/*
 * Trims and cuts local paths and command lines as plain text, mostly editing the caller's string
 * in place. Two functions ask the system: ReduceToFolder looks at the file status to tell a folder
 * from a file, and GetProgramFile reads the process's own link under /proc. The blank and
 * separator trimmers at the top serve the others.
 */
#include "core/PathHelpers.h"

#include <unistd.h>

#include <vector>

#include "core/FileStatus.h"

namespace {

using platform::kPathSeparator;

constexpr char kQuote = '"';
constexpr const char* kBlanks = " \t\r\n";

bool IsBlank(char c) { return std::string_view(kBlanks).find(c) != std::string_view::npos; }

void TrimRight(std::string& text)
{
    while (!text.empty() && IsBlank(text.back()))
        text.pop_back();
}

void Trim(std::string& text)
{
    TrimRight(text);
    const std::size_t first = text.find_first_not_of(kBlanks);
    text.erase(0, first == std::string::npos ? text.size() : first);
}

void RemoveTrailingSeparators(std::string& path)
{
    while (!path.empty() && path.back() == kPathSeparator)
        path.pop_back();
}

} // namespace

void StripArguments(std::string& commandLine)
{
    Trim(commandLine);
    if (commandLine.empty())
        return;
    const bool quoted = commandLine.front() == kQuote;
    const std::size_t lastSeparator = commandLine.rfind(kPathSeparator);
    // Starting at 1 steps over the opening quotation mark, which would otherwise end the scan at
    // once. `/opt/my app/run -x` is scanned from the last separator, so the blank in "my app" is
    // never seen and `/opt/my app/run` remains.
    const std::size_t start = lastSeparator != std::string::npos ? lastSeparator : (quoted ? 1 : 0);
    for (std::size_t i = start; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (c == kQuote || (!quoted && IsBlank(c))) {
            commandLine.erase(i + 1);
            break;
        }
    }
    TrimRight(commandLine);
}

void RemoveQuotes(std::string& text)
{
    for (char& c : text) {
        if (c == kQuote)
            c = ' ';
    }
    Trim(text);
}

void ReduceToFolder(std::string& path)
{
    CFileStatus64 status;
    if (GetFileStatus64(path, status)) {
        // Separators go first so that exactly one is put back; "/" becomes "" and then "/" again.
        RemoveTrailingSeparators(path);
        if (status.m_attribute & CFileStatus64::kDirectory) {
            path += kPathSeparator;
            return;
        }
    } else if (!path.empty() && path.back() == kPathSeparator) {
        return;
    }
    RemoveTrailingSeparators(path);
    const std::size_t lastSeparator = path.rfind(kPathSeparator);
    path.erase(lastSeparator == std::string::npos ? 0 : lastSeparator + 1);
}

std::string GetExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == kPathSeparator)
        return folder + name;
    return folder + kPathSeparator + name;
}

std::string GetProgramFile()
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        // readlink cuts a long target silently, so a completely filled buffer may hold only part
        // of it and the read is repeated with twice the room.
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}
