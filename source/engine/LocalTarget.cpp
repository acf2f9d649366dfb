/*
 * Checks and rewrites local paths as plain text, cutting them at the platform's separator; the
 * disk is touched only when CreateLocalFolders makes the folders. A path goes through
 * ConfineLocalFile first and the confined result is handed on, because the folder walk checks no
 * segment itself. Nothing is kept between calls.
 */
#include "engine/LocalTarget.h"

#include "platform/Paths.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace localtarget {

namespace {

constexpr char kSep = platform::kPathSeparator;

std::vector<std::string> SplitSegments(const std::string& path)
{
    // Empty segments are kept: "/a//b" gives "", "a", "", "b", and a trailing separator leaves an
    // empty last segment, which is how ConfineLocalFile notices a path without a file name.
    std::vector<std::string> segments;
    std::string segment;
    for (char c : path) {
        if (c == kSep) {
            segments.push_back(segment);
            segment.clear();
        } else {
            segment += c;
        }
    }
    segments.push_back(segment);
    return segments;
}

} // namespace

std::string FileNameOf(const std::string& path)
{
    const std::size_t pos = path.rfind(kSep);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t pos = path.rfind(kSep);
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ReplaceColonsInName(std::string path)
{
    const std::size_t pos = path.rfind(kSep);
    for (std::size_t i = pos == std::string::npos ? 0 : pos + 1; i < path.size(); ++i) {
        if (path[i] == ':')
            path[i] = '_';
    }
    return path;
}

bool ConfineLocalFile(const std::string& path, std::string& confined)
{
    confined.clear();
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    const std::vector<std::string> segments = SplitSegments(path);
    if (segments.back().empty() || segments.back() == ".")
        return false;
    // The leading separator is put back by hand, since the empty segment before it is skipped
    // below: "/a//./b" becomes "/a/b".
    std::string result = path[0] == kSep ? std::string(1, kSep) : std::string();
    bool first = true;
    for (const std::string& segment : segments) {
        if (segment == "..")
            return false;
        if (segment.empty() || segment == ".")
            continue;
        if (!first)
            result += kSep;
        result += segment;
        first = false;
    }
    confined = result;
    return true;
}

bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find(kSep) == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool CreateLocalFolders(const std::string& path)
{
    const std::string folder = FolderOf(path);
    if (folder.empty())
        return true;
    std::string walked;
    std::error_code error;
    for (std::size_t pos = 0; pos < folder.size(); ++pos) {
        walked += folder[pos];
        // For "a/b/c.txt" this makes "a/" and then "a/b/"; the size test skips the root of an
        // absolute path.
        if (folder[pos] == kSep && walked.size() > 1)
            std::filesystem::create_directory(walked, error); // one level; an existing one is fine
    }
    // Errors of the single steps are not looked at; this test alone decides the result.
    return std::filesystem::is_directory(folder, error);
}

} // namespace localtarget
