/*
 * Looks up and adds certificate fingerprints in a text file of one record per line. Additions and
 * lookups build the record text with the same helpers, so a match is a plain string comparison.
 * Nothing is cached: each lookup reads the file again, without taking the mutex, since an addition
 * swaps in a complete new file. Only an addition locks, and it holds the lock from its read to its
 * rename.
 */
#include "dialogs/TrustedCertStore.h"

#include "platform/NamedMutex.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two digits per byte, high half first: 0xA7 becomes "a7". The digits must stay lower case,
// because records are compared as text and FromHex refuses capitals.
std::string Hex(const CTrustedCertStore::Fingerprint& fingerprint)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : fingerprint) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// Yields nothing unless the text is exactly 64 digits from 0-9 and a-f.
std::optional<CTrustedCertStore::Fingerprint> FromHex(const std::string& text)
{
    CTrustedCertStore::Fingerprint fingerprint{};
    if (text.size() != fingerprint.size() * 2)
        return std::nullopt;
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "a7" this is 10 << 4 | 7, that is 167.
        fingerprint[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return fingerprint;
}

// Host names come from the user or a site; one with blanks or control characters could
// forge further records, so it is never written.
bool StorableHost(const std::string& host)
{
    if (host.empty())
        return false;
    for (unsigned char c : host)
        if (c <= ' ' || c == 0x7F)
            return false;
    return true;
}

// The line without its line break. The host must have passed StorableHost: free of blanks and line
// breaks, it cannot spill into another field or line.
std::string Record(const std::string& host, int port, const CTrustedCertStore::Fingerprint& fingerprint)
{
    return Hex(fingerprint) + ' ' + std::to_string(port) + ' ' + host;
}

// The file's whole lines; what follows the last line break is a cut-off record. Nothing
// when the file is there but cannot be read: it must then not be replaced.
std::optional<std::string> ReadWholeLines(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A missing file counts as an empty one, so the first addition can create it.
    if (!file)
        return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    std::string content = text.str();
    // For "A\nB\nC" the last break is at 3 and four bytes stay, "A\nB\n". The next record added
    // thus starts on a line of its own.
    const std::size_t end = content.rfind('\n');
    content.resize(end == std::string::npos ? 0 : end + 1);
    return content;
}

// Compares whole lines, so a host that merely begins with the wanted name does not match.
bool HasRecord(const std::string& content, const std::string& record)
{
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line))
        if (line == record)
            return true;
    return false;
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        // A signal may interrupt the call before anything is written; the same bytes are then
        // tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Writes `content` to a fresh file beside `path` and renames it over `path`.
bool ReplaceFile(const std::string& path, const std::string& content, std::string& why)
{
    // mkstemp overwrites the X's in place, so this string then holds the real name for the rename
    // or the removal.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // The data is flushed to disk before the rename, so `path` never names a file whose content is
    // still unsaved.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
    if (!ok)
        why = std::strerror(errno);
    // The descriptor is closed even after a failure, but an earlier error keeps its place in
    // `why`.
    if (::close(fd) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

} // namespace

std::string CTrustedCertStore::FilePath() { return platform::UserConfigFolder() + kFileName; }

bool CTrustedCertStore::IsTrusted(const std::string& host, int port, const Fingerprint& fingerprint)
{
    if (!StorableHost(host))
        return false;
    const std::optional<std::string> content = ReadWholeLines(FilePath());
    return content && HasRecord(*content, Record(host, port, fingerprint));
}

// Additions go at the end of the file, so reading from top to bottom gives the oldest first.
std::vector<CTrustedCertStore::Fingerprint> CTrustedCertStore::TrustedFor(const std::string& host, int port)
{
    std::vector<Fingerprint> found;
    const std::optional<std::string> content = StorableHost(host) ? ReadWholeLines(FilePath()) : std::nullopt;
    if (!content)
        return found;
    // Port 990 and host "host" give " 990 host", 9 characters, so a matching line has 64 + 9 = 73.
    const std::string tail = ' ' + std::to_string(port) + ' ' + host;
    std::istringstream lines(*content);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t digits = Fingerprint().size() * 2;
        // The length is tested first, which also keeps the compare position inside short lines.
        if (line.size() != digits + tail.size() || line.compare(digits, tail.size(), tail) != 0)
            continue;
        if (const std::optional<Fingerprint> fingerprint = FromHex(line.substr(0, digits)))
            found.push_back(*fingerprint);
    }
    return found;
}

bool CTrustedCertStore::Trust(const std::string& host, int port, const Fingerprint& fingerprint, std::string& why)
{
    if (!StorableHost(host)) {
        why = "no host name to trust it for";
        return false;
    }
    if (!platform::EnsureFolder(platform::UserConfigFolder())) {
        why = "the configuration folder cannot be created";
        return false;
    }
    // Held until return. Without it two instances could read the same content, and the later
    // rename would drop the other's record.
    const platform::CNamedMutex lock(kMutexName);
    if (!lock.Held()) {
        why = "the lock of the trusted certificates cannot be taken";
        return false;
    }
    const std::string path = FilePath();
    const std::optional<std::string> content = ReadWholeLines(path);
    if (!content) {
        why = "the trusted certificates cannot be read";
        return false;
    }
    const std::string record = Record(host, port, fingerprint);
    // A certificate already stored counts as success and leaves the file untouched.
    if (HasRecord(*content, record))
        return true;
    return ReplaceFile(path, *content + record + '\n', why);
}
