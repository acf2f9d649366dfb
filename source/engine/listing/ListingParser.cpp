#include "engine/listing/ListingParser.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <new>
#include <memory>
#include <utility>
#include <ctime>

#include "engine/listing/ListingAs400.h"
#include "engine/listing/ListingDos.h"
#include "engine/listing/ListingEplf.h"
#include "engine/listing/ListingMvs.h"
#include "engine/listing/ListingNameFirst.h"
#include "engine/listing/ListingNumericFirst.h"
#include "engine/listing/ListingReaders.h"
#include "engine/listing/ListingUnix.h"
#include "engine/listing/ListingVms.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "core/Utf8.h"
#include "core/Windows1252.h"
#include "platform/Messages.h"

namespace {

// The offset of the first CR or LF in data[from, to), or `to`.
std::size_t FindLineEnd(const char* data, std::size_t from, std::size_t to)
{
    const void* lf = std::memchr(data + from, '\n', to - from);
    const std::size_t lfAt = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : to;
    const void* cr = std::memchr(data + from, '\r', lfAt - from);
    return cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) : lfAt;
}
bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The line without the blanks and tabs that end it.
std::string_view TrimLineEnd(std::string_view line)
{
    std::size_t length = line.size();
    while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t'))
        --length;
    return line.substr(0, length);
}

// A ruler such as "   1   2   3": digits and blanks only.
bool IsNumbersOnly(std::string_view line)
{
    if (line.empty() || !listing::IsDigit(line.front()))
        return false;
    for (const char c : line)
        if (!listing::IsDigit(c) && c != ' ' && c != '\t')
            return false;
    return true;
}

// A line that starts with a VMS file name (a token holding ';' and a version number after
// it) but is no whole entry: a name too long for its column, alone on its line or with the
// first fields after it, whose entry goes on on the next line.
bool StartsWithVmsName(std::string_view line)
{
    const std::string_view name = line.substr(0, line.find_first_of(" \t"));
    const std::size_t semicolon = name.rfind(';');
    return semicolon != std::string_view::npos && semicolon > 0 && listing::IsNumeric(name.substr(semicolon + 1));
}

// Text as the program holds it: UTF-8 as it came, anything else read as Windows-1252.
std::string ToLocalText(std::string_view bytes)
{
    if (listing::IsAsciiText(bytes) || IsValidUtf8(bytes))
        return std::string(bytes);
    return Windows1252ToUtf8(bytes);
}

void ClearText(CEntryText& text)
{
    if (!text.empty()) // most formats refuse a line before they write any text
        text.clear();
}

void ResetEntry(CDirectoryEntry& entry)
{
    entry.m_bUnsure = true;
    ClearText(entry.m_Name);
    ClearText(entry.m_LowerName);
    ClearText(entry.m_Permissions);
    ClearText(entry.m_OwnerGroup);
    entry.m_nSize = -1;
    entry.m_bDir = false;
    entry.m_bLink = false;
    entry.m_Date = CEntryDate();
    ClearText(entry.m_LinkTarget);
}

// Adds `minutes` to a listed date and time with the calendar's carries.
void ShiftByMinutes(CEntryDate& date, int minutes)
{
    std::tm listed{};
    listed.tm_year = date.m_nYear - 1900;
    listed.tm_mon = date.m_nMonth - 1;
    listed.tm_mday = date.m_nDay;
    listed.tm_hour = date.m_nHour;
    listed.tm_min = date.m_nMinute;
    const std::time_t seconds = timegm(&listed);
    const std::time_t shifted = seconds + static_cast<std::time_t>(minutes) * 60;
    std::tm result{};
    if (gmtime_r(&shifted, &result) == nullptr)
        return;
    date.m_nYear = result.tm_year + 1900;
    date.m_nMonth = result.tm_mon + 1;
    date.m_nDay = result.tm_mday;
    date.m_nHour = result.tm_hour;
    date.m_nMinute = result.tm_min;
}

// What the parser must know of the bytes of a name, found in one pass over it.
enum NameByteKind : std::uint8_t {
    kUpperCase = 1,      // A-Z
    kNeverInSegment = 2, // NUL, CR, LF, '/': bytes that cannot stand in one path segment
    kBackslash = 4,      // '\\', which cannot either where paths use it
};
constexpr auto kNameByteKinds = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 'A'; c <= 'Z'; ++c)
        table[static_cast<std::size_t>(c)] = kUpperCase;
    table['\0'] = table['\r'] = table['\n'] = table['/'] = kNeverInSegment;
    table['\\'] = kBackslash;
    return table;
}();

// The bytes A-Z of `word`, each marked by its high bit (and no other bit set).
std::uint64_t UpperCaseBytes(std::uint64_t word)
{
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    // With the high bits cleared no byte carries into the next: the sums' high bits say
    // whether a byte is at least 'A', and at least 'Z' + 1.
    const std::uint64_t low = word & kLow7;
    const std::uint64_t atLeastA = low + kOnes * (0x80 - 'A');
    const std::uint64_t pastZ = low + kOnes * (0x80 - 'Z' - 1);
    return atLeastA & ~pastZ & ~word & kHighBits;
}

// The kinds of byte in eight bytes of a name.
std::uint8_t WordByteKinds(std::uint64_t word)
{
    using listing::BytesEqualTo;
    const std::uint64_t never =
        BytesEqualTo(word, '\0') | BytesEqualTo(word, '\r') | BytesEqualTo(word, '\n') | BytesEqualTo(word, '/');
    return static_cast<std::uint8_t>((UpperCaseBytes(word) != 0 ? kUpperCase : 0) | (never != 0 ? kNeverInSegment : 0) |
                                     (BytesEqualTo(word, '\\') != 0 ? kBackslash : 0));
}

// The kinds of byte that occur in the name: eight bytes at a time, the last eight read
// again where the name is no multiple of eight long (a byte read twice adds nothing).
std::uint8_t NameByteKinds(std::string_view name)
{
    std::uint8_t kinds = 0;
    if (name.size() < 8) {
        for (const char c : name)
            kinds |= kNameByteKinds[static_cast<unsigned char>(c)];
        return kinds;
    }
    std::uint64_t word = 0;
    for (std::size_t i = 0; i + 8 <= name.size(); i += 8) {
        std::memcpy(&word, name.data() + i, 8);
        kinds |= WordByteKinds(word);
    }
    std::memcpy(&word, name.data() + name.size() - 8, 8);
    return kinds | WordByteKinds(word);
}

// Eight bytes of `text` from `at` with A-Z lowered.
void LowerWord(char* text, std::size_t at)
{
    std::uint64_t word = 0;
    std::memcpy(&word, text + at, 8);
    word |= UpperCaseBytes(word) >> 2; // 0x80 >> 2 is the bit that lowers a letter
    std::memcpy(text + at, &word, 8);
}

// The name with A-Z lowered; a name that has none shares its text with the lower-case name.
// `lowered` is room to put the text together in.
void LowerAscii(const CEntryText& name, bool hasUpperCase, CEntryText& lower, std::string& lowered,
                CEntryTextArena& arena)
{
    if (!hasUpperCase) {
        arena.Copy(lower, name);
        return;
    }
    lowered.assign(name.view());
    if (lowered.size() < 8) {
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    } else {
        // The last eight bytes again where the name is no multiple of eight long: a
        // lowered letter stays as it is.
        for (std::size_t i = 0; i + 8 <= lowered.size(); i += 8)
            LowerWord(lowered.data(), i);
        LowerWord(lowered.data(), lowered.size() - 8);
    }
    lower = arena.Make(lowered);
}

} // namespace

CFtpListResult::CFtpListResult(CServerInfo server, bool* utf8Flag) : m_Server(std::move(server)), m_pUtf8Flag(utf8Flag)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr)
        SetLocalDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

CFtpListResult::~CFtpListResult() = default;

void CFtpListResult::SetLocalDate(int year, int month, int day)
{
    m_nTodayYear = year;
    m_nTodayMonth = month;
    m_nTodayDay = day;
}

int CFtpListResult::GuessYear(int month, int day) const
{
    // A date up to one day ahead still counts as this year (time zones, clock drift).
    if (m_nTodayMonth * 31 + m_nTodayDay + 1 >= month * 31 + day)
        return m_nTodayYear;
    return m_nTodayYear - 1;
}

void CFtpListResult::AddData(std::unique_ptr<char[]> buffer, int length)
{
    if (length <= 0 || buffer == nullptr)
        return;
    m_Blocks.push_back(Block{std::move(buffer), static_cast<std::size_t>(length)});
    ParseLines(false);
    if (!m_bKeepText)
        FreeParsedBlocks();
}

void CFtpListResult::FreeParsedBlocks()
{
    // The read cursor never goes back before its block: every block before it is done.
    while (m_ReadCursor.block > 0) {
        m_Blocks.pop_front();
        --m_ReadCursor.block;
    }
}

namespace {
std::atomic<std::size_t> g_EntryLimit{CFtpListResult::kMaxEntries};
} // namespace

void CFtpListResult::SetEntryLimit(std::size_t limit) { g_EntryLimit = limit; }

std::size_t CFtpListResult::EntryLimit() { return g_EntryLimit; }

void CFtpListResult::FinishParsing()
{
    ParseLines(true);
    m_PendingLine.clear();
    m_bHasPendingLine = false;
    if (!m_bKeepText)
        FreeParsedBlocks();
}

void CFtpListResult::ForgetEntries()
{
    m_Versions.clear();
    m_SharedTexts.clear();
    m_SharedTextIndex.clear();
    m_TextArena.Close(); // the entries are handed out: their chunks count their own holders
    m_NameIndex.clear();
    m_bNameIndexBuilt = false;
}

std::unique_ptr<CDirectoryEntry[]> CFtpListResult::GetListing(int& count, platform::CTime entryTime)
{
    FinishParsing();
    count = static_cast<int>(m_EntryList.size());
    std::unique_ptr<CDirectoryEntry[]> entries = m_EntryList.TakeAll(entryTime);
    ForgetEntries();
    return entries;
}

void CFtpListResult::GetListing(CDirectoryListing& listing, platform::CTime entryTime)
{
    FinishParsing();
    const int count = static_cast<int>(m_EntryList.size());
    listing.SetEntries(m_EntryList.TakeShared(entryTime), count);
    ForgetEntries();
}

void CFtpListResult::SendLinesToLog(platform::HWND window, platform::UINT message)
{
    auto post = [&](std::string text) {
        auto line = std::make_unique<CLogLine>();
        line->m_Text = std::move(text);
        line->m_nType = LOGTYPE_LISTING;
        line->m_bDelete = 1;
        if (platform::PostMessage(window, message, MakeNotifyParam(NOTIFY_LOG_LINE),
                                  reinterpret_cast<platform::LPARAM>(line.get())))
            line.release(); // the window frees it
    };

    Cursor cursor;
    std::string buffer;
    std::string_view line;
    bool reachedEnd = false;
    bool any = false;
    while (CutLine(cursor, buffer, line, reachedEnd)) {
        post(ToLocalText(TrimLineEnd(line)));
        any = true;
    }
    if (!any)
        post("<Empty directory listing>");
}

bool CFtpListResult::CutLine(Cursor& cursor, std::string& buffer, std::string_view& line, bool& reachedEnd) const
{
    // Skip what lies between lines.
    while (cursor.block < m_Blocks.size()) {
        const Block& block = m_Blocks[cursor.block];
        while (cursor.pos < block.length && IsLineSpace(block.data[cursor.pos]))
            ++cursor.pos;
        if (cursor.pos < block.length)
            break;
        ++cursor.block;
        cursor.pos = 0;
    }
    if (cursor.block >= m_Blocks.size())
        return false;

    // A line that ends within its block is read where it lies; one that runs over into
    // later blocks is put together in the buffer.
    const Block& first = m_Blocks[cursor.block];
    const std::size_t firstEnd = FindLineEnd(first.data.get(), cursor.pos, first.length);
    if (firstEnd < first.length) {
        line = std::string_view(first.data.get() + cursor.pos, firstEnd - cursor.pos);
        cursor.pos = firstEnd; // the line end stays unread
        reachedEnd = false;
        return true;
    }
    buffer.clear();
    reachedEnd = true;
    while (cursor.block < m_Blocks.size()) {
        const Block& block = m_Blocks[cursor.block];
        const char* data = block.data.get();
        const std::size_t end = FindLineEnd(data, cursor.pos, block.length);
        buffer.append(data + cursor.pos, end - cursor.pos);
        if (end < block.length) {
            cursor.pos = end;
            reachedEnd = false;
            break;
        }
        ++cursor.block;
        cursor.pos = 0;
    }
    line = buffer;
    return true;
}

void CFtpListResult::ParseLines(bool final)
{
    bool reachedEnd = false;
    for (;;) {
        const Cursor lineStart = m_ReadCursor;
        std::string_view line;
        if (!CutLine(m_ReadCursor, m_Line, line, reachedEnd))
            return;
        if (reachedEnd && !final) {
            m_ReadCursor = lineStart; // cut again once its end has arrived
            return;
        }
        HandleLine(line);
    }
}

void CFtpListResult::HandleLine(std::string_view rawLine)
{
    const std::string_view line = TrimLineEnd(rawLine);
    m_TrimmedLineEnd = line.data() + line.size();
    m_RawLineEnd = rawLine.data() + rawLine.size();
    // Every line is parsed straight into the place its entry takes when kept.
    CDirectoryEntry& entry = m_EntryList.Next();
    if (ParseLine(line, entry)) {
        AddEntry(entry);
        m_bHasPendingLine = false;
        return;
    }
    // Only the start of a VMS entry waits for the rest of its entry on the next line,
    // and the two are one entry only when they read as one VMS entry together: two
    // unrelated lines never make an entry.
    if (m_bHasPendingLine) {
        m_bHasPendingLine = false;
        m_JoinedLine.assign(m_PendingLine);
        m_JoinedLine += ' ';
        m_JoinedLine.append(line);
        m_TrimmedLineEnd = m_RawLineEnd = m_JoinedLine.data() + m_JoinedLine.size();
        ResetEntry(entry);
        if (listing::ParseVmsLine(*this, m_JoinedLine, entry)) {
            m_bEntryIsVms = true;
            m_Server.m_nServerType |= SERVERTYPE_VMS;
            AddEntry(entry);
            return;
        }
    }
    if (StartsWithVmsName(line)) {
        m_PendingLine.assign(line);
        m_bHasPendingLine = true;
    }
}

std::string_view CFtpListResult::WithTrailingBlanks(std::string_view tail) const
{
    if (tail.data() + tail.size() != m_TrimmedLineEnd)
        return tail;
    return std::string_view(tail.data(), static_cast<std::size_t>(m_RawLineEnd - tail.data()));
}

std::vector<CFtpListResult::WireName> CFtpListResult::TakeWireNames() { return std::exchange(m_WireNames, {}); }

bool CFtpListResult::ParseLine(std::string_view line, CDirectoryEntry& entry)
{
    m_bEntryIsVms = false;
    m_LineTexts.clear();
    if (IsNumbersOnly(line))
        return false;
    using Format = bool (*)(CFtpListResult&, std::string_view, CDirectoryEntry&);
    static constexpr Format kFormats[] = {
        listing::ParseUnixLine,      listing::ParseDosLine,          listing::ParseEplfLine,
        listing::ParseVmsLine,       listing::ParseNumericFirstLine, listing::ParseMvsDataSetLine,
        listing::ParseNameStatsLine, listing::ParseOwnerFirstLine,   listing::ParseNameFirstLine,
        listing::ParseMvsModuleLine,
    };
    for (const Format format : kFormats) {
        // Every format starts from a fresh entry, so nothing a refusing format wrote
        // leaks into the entry of the format that accepts.
        ResetEntry(entry);
        if (format(*this, line, entry)) {
            if (format == listing::ParseVmsLine) {
                m_bEntryIsVms = true;
                m_Server.m_nServerType |= SERVERTYPE_VMS;
            }
            return true;
        }
    }
    return false;
}

bool CFtpListResult::IsUsableName(std::string_view name) const { return IsUsableName(name, NameByteKinds(name)); }

bool CFtpListResult::IsUsableName(std::string_view name, std::uint8_t kinds) const
{
    if (name.empty() || name == "." || name == "..")
        return false;
    const int type = m_Server.m_nServerType;
    const bool backslashPaths =
        (type & SERVERTYPE_FAMILY_MASK) == SERVERTYPE_WINPATH ||
        ((type & SERVERTYPE_FAMILY_MASK) == SERVERTYPE_FTP && (type & SERVERTYPE_SUBTYPE_MASK) == SERVERTYPE_DOS);
    return (kinds & (backslashPaths ? kNeverInSegment | kBackslash : kNeverInSegment)) == 0;
}

bool CFtpListResult::ShowAllVmsRevisions()
{
    if (m_nShowAllVmsRevisions < 0)
        m_nShowAllVmsRevisions = CSettingsStore::GetNumber(OPTION_VMSDISPLAYALLREVISIONS) != 0 ? 1 : 0;
    return m_nShowAllVmsRevisions != 0;
}

void CFtpListResult::AddEntry(CDirectoryEntry& entry)
{
    if (m_Server.m_nTimeZoneOffset != 0 && entry.m_Date.m_bHasDate && entry.m_Date.m_bHasTime)
        ShiftByMinutes(entry.m_Date, m_Server.m_nTimeZoneOffset);
    const std::uint8_t kinds = NameByteKinds(entry.m_Name);
    LowerAscii(entry.m_Name, (kinds & kUpperCase) != 0, entry.m_LowerName, m_ScratchText, m_TextArena);

    // The version rule is for entries of VMS lines; on a server known as VMS, a line of
    // another family is still an entry as it stands.
    if (m_bEntryIsVms && (m_Server.m_nServerType & SERVERTYPE_VMS) && (!ShowAllVmsRevisions() || entry.m_bDir)) {
        KeepVmsVersion(entry);
        return;
    }
    if (IsUsableName(entry.m_Name, kinds))
        AppendEntry(entry, 0);
    else if (entry.m_Name != "." && entry.m_Name != "..")
        ++m_Dropped.unusable;
}

bool CFtpListResult::KeepVmsVersion(CDirectoryEntry& entry)
{
    const std::size_t semicolon = entry.m_Name.rfind(';');
    if (semicolon == std::string::npos || semicolon == 0 || semicolon + 1 == entry.m_Name.size()) {
        if (entry.m_Name != "." && entry.m_Name != "..")
            ++m_Dropped.withoutVersion;
        return false;
    }
    const std::int64_t version = listing::ParseNumber(std::string_view(entry.m_Name).substr(semicolon + 1));
    // The lower-case name keeps the version.
    entry.m_Name = m_TextArena.Make(entry.m_Name.view().substr(0, semicolon));
    if (!IsUsableName(entry.m_Name)) {
        if (entry.m_Name != "." && entry.m_Name != "..")
            ++m_Dropped.unusable;
        return false;
    }

    const auto nameOf = [this](std::size_t i) { return NameOfEntry(i); };
    if (!m_bNameIndexBuilt) {
        for (std::size_t i = 0; i < m_EntryList.size(); ++i)
            m_NameIndex.Add(NameOfEntry(i), i, nameOf);
        m_bNameIndexBuilt = true;
    }
    const std::size_t index = m_NameIndex.Find(entry.m_Name.view(), nameOf);
    if (index == CListingNameIndex::npos) {
        AppendEntry(entry, version);
        return true;
    }
    if (VersionOf(index) < version) {
        m_EntryList[index] = std::move(entry); // of the same name: the index stays as it is
        if (index >= m_Versions.size())
            m_Versions.resize(index + 1);
        m_Versions[index] = version;
    }
    return true;
}

std::int64_t CFtpListResult::VersionOf(std::size_t index) const
{
    return index < m_Versions.size() ? m_Versions[index] : 0;
}

CDirectoryEntry& CFtpListResult::EntryList::Next()
{
    if (m_nSize / kChunk == m_Chunks.size()) {
        m_Chunks.emplace_back();
        m_Chunks.back().reserve(kChunk);
    }
    std::vector<CDirectoryEntry>& chunk = m_Chunks[m_nSize / kChunk];
    if (chunk.size() == m_nSize % kChunk) {
        // A copy of a blank entry: a new one would read the clock, and the entry time is
        // set when the entries are taken out.
        static const CDirectoryEntry blank;
        chunk.push_back(blank);
    }
    return chunk[m_nSize % kChunk];
}

void CFtpListResult::EntryList::clear()
{
    m_Chunks.clear();
    m_nSize = 0;
}

namespace {

// Chunks freed in the middle of the heap stay resident until the allocator is told to
// give their pages back; without that, a large listing would be held twice while it
// moves into its final place.
constexpr std::size_t kChunksPerTrim = 64;

// Under a sanitizer the sanitizer's allocator holds the memory, so there is nothing for
// malloc_trim to give back, and glibc's own heap, which it walks, is not fit to be walked
// (it crashed the engine's thread under AddressSanitizer).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MOROVANTA_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MOROVANTA_SANITIZER_ALLOCATOR 1
#endif
#endif

void ReturnFreedMemory()
{
#if defined(__GLIBC__) && !defined(MOROVANTA_SANITIZER_ALLOCATOR)
    malloc_trim(0);
#endif
}

} // namespace

std::shared_ptr<CDirectoryEntry[]> CFtpListResult::EntryList::TakeShared(platform::CTime entryTime)
{
    if (m_nSize == 0) {
        clear();
        return nullptr;
    }
    // Raw memory, so that a page is first written when its entries arrive, while the
    // chunks they come from are freed behind them.
    const std::size_t count = m_nSize;
    auto* place = static_cast<CDirectoryEntry*>(::operator new(count * sizeof(CDirectoryEntry)));
    for (std::size_t index = 0; index < count; ++index) {
        std::vector<CDirectoryEntry>& chunk = m_Chunks[index / kChunk];
        CDirectoryEntry* entry = new (place + index) CDirectoryEntry(std::move(chunk[index % kChunk]));
        entry->m_EntryTime = entryTime;
        if (index % kChunk == kChunk - 1) {
            std::vector<CDirectoryEntry>().swap(chunk);
            if ((index / kChunk) % kChunksPerTrim == kChunksPerTrim - 1)
                ReturnFreedMemory();
        }
    }
    clear();
    ReturnFreedMemory();
    return std::shared_ptr<CDirectoryEntry[]>(place, [count](CDirectoryEntry* entries) {
        std::destroy_n(entries, count);
        ::operator delete(entries);
    });
}

std::unique_ptr<CDirectoryEntry[]> CFtpListResult::EntryList::TakeAll(platform::CTime entryTime)
{
    std::unique_ptr<CDirectoryEntry[]> entries;
    if (m_nSize > 0)
        entries = std::make_unique<CDirectoryEntry[]>(m_nSize);
    for (std::size_t index = 0; index < m_nSize; ++index) {
        std::vector<CDirectoryEntry>& chunk = m_Chunks[index / kChunk];
        entries[index] = std::move(chunk[index % kChunk]);
        entries[index].m_EntryTime = entryTime;
        if (index % kChunk == kChunk - 1)
            std::vector<CDirectoryEntry>().swap(chunk);
    }
    clear();
    return entries;
}

void CFtpListResult::AppendEntry(CDirectoryEntry& entry, std::int64_t version)
{
    if (m_EntryList.size() >= EntryLimit()) {
        m_bTooManyEntries = true; // the place Next gave is reused by the next line
        return;
    }
    if (!m_LineTexts.empty() && !listing::IsAsciiText(entry.m_Name)) { // only texts not in ASCII are kept there
        for (const WireName& text : m_LineTexts)
            if (text.name == entry.m_Name) {
                m_WireNames.push_back(text);
                break;
            }
    }
    if (m_bNameIndexBuilt)
        m_NameIndex.Add(entry.m_Name.view(), m_EntryList.size(), [this](std::size_t i) { return NameOfEntry(i); });
    m_EntryList.KeepNext(); // `entry` is the place Next gave
    if (version != 0) {
        m_Versions.resize(m_EntryList.size());
        m_Versions.back() = version;
    }
}

void CFtpListResult::SetSharedText(CEntryText& target, std::string_view text)
{
    // Looked up before a copy is made: a text met before costs no allocation. Short texts
    // cost nothing outside the entry and are never in the table. The table stays small,
    // so that a listing whose owners all differ costs no more than one without sharing.
    constexpr std::size_t kMaxSharedTexts = 4096;
    const auto textOf = [this](std::size_t index) { return m_SharedTexts[index].view(); };
    if (const std::size_t found = m_SharedTextIndex.Find(text, textOf); found != CListingNameIndex::npos) {
        m_TextArena.Copy(target, m_SharedTexts[found]);
        return;
    }
    target = m_TextArena.Make(text);
    if (target.HeapBlock() != nullptr && m_SharedTexts.size() < kMaxSharedTexts) {
        m_SharedTextIndex.Add(text, m_SharedTexts.size(), textOf);
        m_TextArena.Copy(m_SharedTexts.emplace_back(), target);
    }
}

void CFtpListResult::SetRepeatedText(CEntryText& target, std::string_view raw)
{
    if (listing::IsAsciiText(raw)) {
        SetSharedText(target, raw);
        return;
    }
    std::string text;
    SetText(text, 0, raw, false);
    SetSharedText(target, text);
}

void CFtpListResult::SetText(std::string& target, std::size_t position, std::string_view text, bool warn)
{
    target.resize(std::min(position, target.size()));
    if (listing::IsAsciiText(text)) {
        target.append(text);
        return;
    }
    if (IsValidUtf8(text)) {
        target.append(text);
        if (position == 0)
            m_LineTexts.push_back({std::string(text), std::string(text)});
        return;
    }
    if (position == 0)
        m_LineTexts.push_back({Windows1252ToUtf8(text), std::string(text)});
    if (warn && m_pUtf8Flag != nullptr && *m_pUtf8Flag && m_Server.m_nUTF8 != UTF8MODE_FORCE) {
        LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_WARNING,
                     "Server does not send proper UTF-8, falling back to local charset");
        *m_pUtf8Flag = false;
    }
    target.append(Windows1252ToUtf8(text));
}

void CFtpListResult::AppendText(std::string& target, std::string_view text)
{
    if (!target.empty())
        target += ' ';
    SetText(target, target.size(), text, false);
}

void CFtpListResult::SetText(CEntryText& target, std::size_t position, std::string_view text, bool warn)
{
    if (position == 0 && listing::IsAsciiText(text)) {
        target = m_TextArena.Make(text);
        return;
    }
    std::string built(target.view().substr(0, std::min(position, target.size())));
    SetText(built, position, text, warn);
    target = m_TextArena.Make(built);
}

void CFtpListResult::AppendText(CEntryText& target, std::string_view text)
{
    std::string built(target.view());
    AppendText(built, text);
    target = m_TextArena.Make(built);
}
