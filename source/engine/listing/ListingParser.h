#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/DirectoryEntry.h"
#include "core/DirectoryListing.h"
#include "core/EntryTextArena.h"
#include "core/EngineLog.h"
#include "core/ServerInfo.h"
#include "engine/listing/ListingNameIndex.h"
#include "platform/Time.h"
#include "platform/Types.h"

// Turns the raw text of one directory listing into directory entries.
//
// FEEDING. Received blocks are kept as they arrived, in a chain, and never joined: lines
// are cut across block boundaries from a read cursor, read where they lie and copied only
// when they run over a block boundary. A line that runs to the end of the data received
// so far waits for more data (or for GetListing); blanks, tabs, CR and LF between lines
// are skipped, and formats see each line without the blanks and tabs that end it (those
// whose names run to the line end take back the name's own). The text stays in memory so
// that SendLinesToLog can post every raw line, unless the owner says it will not
// (KeepTextForLog): then each block is freed once parsed.
//
// MEMORY. A listing holds at most EntryLimit() entries (kMaxEntries unless a test lowers
// it); those past it are not kept and TooManyEntries says so, so that a server cannot
// exhaust memory with an endless listing. GetListing frees the entry chunks one by one as
// it moves them out.
// The names and other texts of each entry that are not shared are made in an arena
// (CEntryTextArena), not in one heap block each.
//
// FORMATS. Every line is offered to the line formats in a fixed order (UNIX, DOS, EPLF,
// VMS, numeric-first, MVS data set, name-stats, owner-first, name-first, MVS member); the
// first that accepts it fills the entry. A line no format accepts is held as the pending
// line when it starts with a VMS name (alone, or with the first fields of its entry), and
// tried once more joined to the next line as a VMS entry, so an entry a server wrapped over two lines reads as one while headings drop
// out. A line of numbers only (a ruler) is never an entry.
//
// KEEPING. "." and "..", and names that could not be used as one path segment (empty,
// holding NUL, CR, LF or '/', or '\' on servers whose paths use it) are never entries:
// such a line is read and dropped. Listed times are shifted by the server's time-zone
// offset. On a VMS server the version suffix is cut from the names of VMS entries and only
// the highest version of each file remains, where it first appeared; entries of other
// families are kept as they are.
//
// TEXT. Names and other texts pass SetText: valid UTF-8 is kept, anything else is read as
// the local code page (Windows-1252). A name that is not UTF-8 while the connection uses
// UTF-8 (and the server is not forced to it) switches the connection's flag off once.
class CFtpListResult : public CEngineLog {
public:
    // `utf8Flag` is the control connection's flag that UTF-8 is in use, or null (SFTP).
    CFtpListResult(CServerInfo server, bool* utf8Flag);
    ~CFtpListResult() override;

    // Takes over a block of received data and parses every complete line now available.
    void AddData(std::unique_ptr<char[]> buffer, int length);

    // Parses what is left (the last line even without a line end) and hands out every
    // entry kept, each with `entryTime` as its entry time; null and 0 when there are none.
    // Empties the internal list.
    std::unique_ptr<CDirectoryEntry[]> GetListing(int& count, platform::CTime entryTime);
    // The same into a listing's entries. The entries are moved over one by one while each
    // chunk they leave is freed, so a large listing is held about once, not twice.
    void GetListing(CDirectoryListing& listing, platform::CTime entryTime);

    // False: SendLinesToLog will not be called, and each block is freed once parsed.
    void KeepTextForLog(bool keep) { m_bKeepText = keep; }

    // More entries were listed than a listing may hold; those past the limit were not kept.
    static constexpr std::size_t kMaxEntries = 10'000'000;
    bool TooManyEntries() const { return m_bTooManyEntries; }
    // The limit in force; tests lower it to show what happens past it.
    static void SetEntryLimit(std::size_t limit);
    static std::size_t EntryLimit();

    // Names listed but not kept, by reason ("." and ".." are not counted).
    struct DroppedNames {
        int unusable = 0;       // empty, or holding NUL, CR, LF or a path separator
        int withoutVersion = 0; // on a VMS server, without a usable version suffix
    };
    const DroppedNames& Dropped() const { return m_Dropped; }

    // The names kept that are not plain ASCII, each as the program holds it and as the
    // server listed it: a command that names the file must send the server's own bytes,
    // whichever way the name was read. Empties the list.
    struct WireName {
        std::string name;
        std::string bytes;
    };
    std::vector<WireName> TakeWireNames();

    // Posts every raw line received so far to `window` as a LOGTYPE_LISTING log line, or
    // "<Empty directory listing>" when there is none. Bypasses the debug-level filter;
    // callers call it only when listings are to be shown.
    void SendLinesToLog(platform::HWND window, platform::UINT message);

    // The server record; its type gains SERVERTYPE_VMS once a VMS line was read.
    const CServerInfo& GetServer() const { return m_Server; }

    // The local date that dates without a year are placed against; today by default.
    void SetLocalDate(int year, int month, int day);

    // --- Used by the line formats --------------------------------------------------------

    // `target` becomes its first `position` characters followed by `text` as local text.
    // With `warn`, text that is not UTF-8 on a UTF-8 connection is logged and switches the
    // connection to the local code page (unless the server is forced to UTF-8).
    void SetText(std::string& target, std::size_t position, std::string_view text, bool warn);
    void SetText(CEntryText& target, std::size_t position, std::string_view text, bool warn);
    // Appends `text` to `target`, with one blank between when `target` is not empty.
    void AppendText(std::string& target, std::string_view text);
    void AppendText(CEntryText& target, std::string_view text);

    // A text that many entries repeat (permissions, owner and group), held once for all of
    // them: `target` becomes `text`, the program's text already (SetText's result), or the
    // same from the raw bytes of the line.
    void SetSharedText(CEntryText& target, std::string_view text);
    void SetRepeatedText(CEntryText& target, std::string_view raw);

    int GetServerType() const { return m_Server.m_nServerType; }

    // A buffer a format may put a text of the line being parsed together in; it keeps its
    // room from line to line.
    std::string& ScratchText() { return m_ScratchText; }

    // Formats see each line without the blanks that end it. A format whose name runs to
    // the line's end passes the name here to get back the blanks that belong to it.
    std::string_view WithTrailingBlanks(std::string_view tail) const;

    // The year of a listed month and day without a year: this year unless the date lies
    // more than a day ahead of the local date, else the year before.
    int GuessYear(int month, int day) const;

private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t length;
    };
    struct Cursor {
        std::size_t block = 0;
        std::size_t pos = 0;
    };

    // The next line from `cursor`, without its line end: a view into the block that holds
    // it, or into `buffer` when it runs over a block boundary.
    bool CutLine(Cursor& cursor, std::string& buffer, std::string_view& line, bool& reachedEnd) const;
    void ParseLines(bool final);
    void FinishParsing();
    void ForgetEntries();
    void FreeParsedBlocks();
    void HandleLine(std::string_view rawLine);
    bool ParseLine(std::string_view line, CDirectoryEntry& entry);
    void AddEntry(CDirectoryEntry& entry);
    void AppendEntry(CDirectoryEntry& entry, std::int64_t version);
    bool KeepVmsVersion(CDirectoryEntry& entry);
    bool IsUsableName(std::string_view name) const;
    bool IsUsableName(std::string_view name, std::uint8_t byteKinds) const; // the kinds of byte it holds
    bool ShowAllVmsRevisions();

    CServerInfo m_Server;
    bool* m_pUtf8Flag;
    std::deque<Block> m_Blocks;
    Cursor m_ReadCursor;
    bool m_bKeepText = true;
    std::vector<WireName> m_LineTexts; // non-ASCII texts of the line being parsed
    std::vector<WireName> m_WireNames;
    bool m_bTooManyEntries = false;
    DroppedNames m_Dropped;

    // The entries kept so far, in listing order, in chunks that never move what they
    // hold once filled: growing costs neither copies nor an allocation per entry.
    class EntryList {
    public:
        std::size_t size() const { return m_nSize; }
        CDirectoryEntry& operator[](std::size_t index) { return m_Chunks[index / kChunk][index % kChunk]; }
        // The place of the next entry: filled by a line, kept by KeepNext, else reused.
        CDirectoryEntry& Next();
        void KeepNext() { ++m_nSize; }
        void clear();
        // Moves the kept entries into one array, each with `entryTime`, freeing each chunk
        // once it is moved; the list is then empty.
        std::unique_ptr<CDirectoryEntry[]> TakeAll(platform::CTime entryTime);
        // The same into memory that is written only as each entry arrives.
        std::shared_ptr<CDirectoryEntry[]> TakeShared(platform::CTime entryTime);

    private:
        static constexpr std::size_t kChunk = 1024;
        std::vector<std::vector<CDirectoryEntry>> m_Chunks;
        std::size_t m_nSize = 0;
    };
    EntryList m_EntryList;
    // The texts of the entries' names (and lower-case names, link targets), made in a row.
    CEntryTextArena m_TextArena;
    // The VMS file version of each entry by its index, as far as the last entry that has
    // one; others are version 0.
    std::vector<std::int64_t> m_Versions;
    std::int64_t VersionOf(std::size_t index) const;
    // Texts that many entries repeat (permissions, owner and group), each held once, and
    // found by their text.
    std::vector<CEntryText> m_SharedTexts;
    CListingNameIndex m_SharedTextIndex;
    // First entry of each name, kept once a VMS entry needed the search.
    CListingNameIndex m_NameIndex;
    std::string_view NameOfEntry(std::size_t index) { return m_EntryList[index].m_Name.view(); }
    bool m_bNameIndexBuilt = false;
    int m_nShowAllVmsRevisions = -1; // read from the settings on first use

    std::string m_Line;        // a line that ran over a block boundary, put together
    std::string m_PendingLine; // a line no format accepted, to be joined with the next
    bool m_bHasPendingLine = false;
    std::string m_JoinedLine;
    std::string m_ScratchText;
    const char* m_TrimmedLineEnd = nullptr; // end of the line the formats see
    const char* m_RawLineEnd = nullptr;     // end of the same line with its trailing blanks
    bool m_bEntryIsVms = false;             // the last accepted line was a VMS line

    int m_nTodayYear = 0;
    int m_nTodayMonth = 0;
    int m_nTodayDay = 0;
};
