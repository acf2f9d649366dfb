/*
 * Keeps an XML text together with a table of records that hold byte offsets into it and links to
 * parent, first child and next sibling. SetText parses the text once into the table; later reads
 * cut names, attributes and data out of the text by offset, and edits change the text in place and
 * then move the offsets behind the change. Index 0 stands for the document itself and for no
 * element. A parent, current and child position steer searching, adding and removing. Files are
 * loaded whole and saved through a temporary that is renamed over the target.
 */
#include "core/XmlDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that NextToken returns as tokens of their own. Quotes are absent: one opens a string
// only at the start of a token. '[' and ']' are absent too, so SkipNode has to look for them
// inside longer runs.
bool IsDelimiter(char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '<':
    case '>':
    case '=':
    case '\\':
    case '/':
    case '?':
    case '!':
        return true;
    default:
        return false;
    }
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    bool Close()
    {
        if (m_fd < 0)
            return true;
        const int result = ::close(m_fd);
        // The descriptor is forgotten even when close fails, so that the destructor cannot close
        // the same number again after the system has given it to another file. The result still
        // reaches ReplaceFile, since a write error may show up only at close.
        m_fd = -1;
        return result == 0;
    }

private:
    int m_fd;
};

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            // A signal that interrupts the call is no failure; the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take only part of the data: with 100 bytes given and 60 written, the loop goes
        // round for the last 40.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool ReadAll(int fd, std::string& data)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // 0 means the end of the file; a read shorter than the buffer just leads to another round.
        if (got == 0)
            return true;
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

// Makes a finished rename durable; a folder that cannot be synced does not undo the save.
void SyncFolderOf(const std::string& path)
{
    // A rename changes the folder's entry, so the folder needs an fsync of its own. A bare file
    // name has no parent part and means the working folder.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
}

} // namespace

CXmlDocument::CXmlDocument() { SetText(); }

// ---------------------------------------------------------------------------------------
// Scanning

CXmlToken CXmlDocument::StartScan(std::ptrdiff_t from, std::ptrdiff_t limit) const
{
    const auto size = static_cast<std::ptrdiff_t>(m_Text.size());
    limit = std::clamp<std::ptrdiff_t>(limit, 0, size);
    CXmlToken token;
    // The view begins at offset 0 and is cut only at its end, so token offsets are offsets into
    // m_Text as well and can be stored in records. After an edit the view must not be used, as the
    // buffer may have moved.
    token.text = std::string_view(m_Text).substr(0, static_cast<std::size_t>(limit));
    token.nNext = std::clamp<std::ptrdiff_t>(from, 0, limit);
    token.nStart = token.nEnd = token.nNext;
    return token;
}

// Reads the next token: a quoted string (without its quotes), one delimiter character,
// or a run of other characters. A quoted token is closed exactly when nNext == nEnd + 1.
bool CXmlDocument::NextToken(CXmlToken& token)
{
    const std::string_view text = token.text;
    const auto size = static_cast<std::ptrdiff_t>(text.size());
    std::ptrdiff_t pos = token.nNext;
    token.bQuoted = 0;
    while (pos < size && IsBlank(text[pos]))
        ++pos;
    if (pos >= size) {
        token.nStart = token.nEnd = token.nNext = size;
        return false;
    }
    const char first = text[pos];
    if (first == '"' || first == '\'') {
        token.bQuoted = 1;
        // In a="x" the value token has nStart 3, nEnd 4 and nNext 5. Without the closing quote the
        // rest of the text becomes the token and nNext equals nEnd, which is how FindAttribute
        // tells the two cases apart.
        token.nStart = pos + 1;
        const std::size_t close = text.find(first, static_cast<std::size_t>(pos + 1));
        if (close == std::string_view::npos) {
            token.nEnd = token.nNext = size;
        } else {
            token.nEnd = static_cast<std::ptrdiff_t>(close);
            token.nNext = token.nEnd + 1;
        }
        return true;
    }
    token.nStart = pos;
    if (IsDelimiter(first)) {
        token.nEnd = token.nNext = pos + 1;
        return true;
    }
    std::ptrdiff_t end = pos + 1;
    while (end < size && !IsDelimiter(text[end]))
        ++end;
    token.nEnd = token.nNext = end;
    return true;
}

std::string_view CXmlDocument::TokenText(const CXmlToken& token)
{
    return token.text.substr(static_cast<std::size_t>(token.nStart),
                             static_cast<std::size_t>(token.nEnd - token.nStart));
}

// A token matches when it is the whole wanted name or the wanted name's first part
// followed by a blank, '=', '/' or '['.
bool CXmlDocument::MatchName(std::string_view token, std::string_view wanted)
{
    if (wanted.size() < token.size() || wanted.substr(0, token.size()) != token)
        return false;
    if (wanted.size() == token.size())
        return true;
    // The token "Host" matches the wanted text "Host[1]" but not "HostName", because 'N' does not
    // end a name.
    const char next = wanted[token.size()];
    return next == ' ' || next == '=' || next == '/' || next == '[';
}

// Returns the offset behind the node that begins at `at`, and its kind (0 when it
// cannot be skipped): 1 element (nothing skipped), 2 text, 4 blanks, 8 CDATA,
// 16 processing instruction, 32 comment, 64 document type declaration.
std::ptrdiff_t CXmlDocument::SkipNode(std::ptrdiff_t at, int& kind) const
{
    const std::string_view text = m_Text;
    const auto size = static_cast<std::ptrdiff_t>(text.size());
    kind = 0;
    if (at < 0 || at >= size)
        return at;
    // Looks for the marker that closes the node, starting behind its first two characters. When
    // the marker is absent, kind stays 0 and the offset does not move, which BeginElement reports
    // as an invalid node.
    auto behind = [&](std::string_view marker, int found) {
        const std::size_t pos = text.find(marker, static_cast<std::size_t>(at + 2));
        if (pos == std::string_view::npos)
            return at;
        kind = found;
        return static_cast<std::ptrdiff_t>(pos + marker.size());
    };
    if (text[at] != '<') {
        const std::size_t next = text.find('<', static_cast<std::size_t>(at));
        const std::ptrdiff_t end = next == std::string_view::npos ? size : static_cast<std::ptrdiff_t>(next);
        kind = 4;
        for (std::ptrdiff_t i = at; i < end; ++i) {
            if (!IsBlank(text[i])) {
                kind = 2;
                break;
            }
        }
        return end;
    }
    // Two more characters must follow the '<', because text[at + 2] is read below.
    if (size - at - 1 < 2)
        return at;
    const char second = text[at + 1];
    if (second == '?')
        return behind("?>", 16);
    if (second == '/')
        return at;
    if (second != '!') {
        kind = 1;
        return at;
    }
    const char third = text[at + 2];
    if (third == '[')
        return behind("]]>", 8);
    if (third == '-')
        return behind("-->", 32);
    // Document type declaration: ends at the first '>' outside square brackets.
    CXmlToken token = StartScan(at + 2, size);
    // In "<!DOCTYPE r [<!ELEMENT r ANY>]>" the inner '>' is met at depth 1 and passed over; the
    // ']' brings the depth back to 0 and the last '>' ends the declaration. A '>' within quotes
    // does not count either.
    int depth = 0;
    while (NextToken(token)) {
        if (token.bQuoted)
            continue;
        const std::string_view word = TokenText(token);
        if (word == ">" && depth == 0) {
            kind = 64;
            return token.nEnd;
        }
        for (const char c : word) {
            if (c == '[')
                ++depth;
            else if (c == ']' && depth > 0)
                --depth;
        }
    }
    return at;
}

// ---------------------------------------------------------------------------------------
// Parsing
//
// The element tree is parsed with an explicit stack of open elements rather than by
// recursion, so deeply nested input cannot exhaust the call stack. While an element is
// open, its end-tag start field is its scan position.

int CXmlDocument::AllocRecord()
{
    // Grows by half when the table is full, so adding many elements stays cheap. The resize may
    // move the records: a reference taken before this call must not be used after it, so callers
    // fetch theirs from the returned index.
    if (m_FreeRecord >= static_cast<int>(m_Records.size())) {
        const std::size_t size = m_Records.size();
        m_Records.resize(size + std::max<std::size_t>(size / 2, 1));
    }
    const int index = m_FreeRecord++;
    // Clears what an earlier document or a record given back has left in this place.
    m_Records[index] = CXmlElementPos{};
    return index;
}

// Reads up to the next start tag below `parent`. Returns the new record, 0 when the
// parent's end tag comes first (the parent's scan position then stands at its '<'),
// or -1 after an error.
int CXmlDocument::BeginElement(int parent)
{
    // The record is taken before it is known whether an element follows. The failure and end-tag
    // paths give it back by lowering m_FreeRecord, which works because nothing else is allocated
    // in between.
    const int index = AllocRecord();
    m_Records[index].nStartTagStart = m_Records[parent].nEndTagStart;
    m_Records[index].iParent = parent;
    auto fail = [&](const char* message) {
        m_Error = message;
        --m_FreeRecord;
        return -1;
    };
    for (;;) {
        // Character data in front of the next '<' gets no record; GetData later cuts it out from
        // between the tags.
        const std::size_t open = m_Text.find('<', static_cast<std::size_t>(m_Records[parent].nEndTagStart));
        if (open == std::string::npos)
            return fail("Element tag not found");
        const auto tagStart = static_cast<std::ptrdiff_t>(open);
        m_Records[index].nStartTagStart = tagStart;
        m_Records[parent].nEndTagStart = tagStart;
        CXmlToken token = StartScan(tagStart + 1, static_cast<std::ptrdiff_t>(m_Text.size()));
        if (!NextToken(token))
            return fail("Abrupt end within tag");
        if (token.bQuoted)
            return fail("Tag starts with quote");
        const std::string_view word = TokenText(token);
        if (word == "?" || word == "!") {
            int kind = 0;
            const std::ptrdiff_t behind = SkipNode(tagStart, kind);
            // The offset must have advanced as well, or the loop would meet the same '<' again.
            // Moving the parent's scan position is all that is needed to pass over the node.
            if (kind == 0 || kind == 1 || behind <= tagStart)
                return fail("Invalid node");
            m_Records[parent].nEndTagStart = behind;
            continue;
        }
        if (word == "/") {
            --m_FreeRecord;
            return 0;
        }
        // The first '>' behind the name ends the tag, even one within quotes. EscapeText writes
        // '>' as "&gt;", so values set through SetAttribute do not end a tag early.
        const std::size_t close = m_Text.find('>', static_cast<std::size_t>(token.nEnd));
        if (close == std::string::npos)
            return fail("End of tag not found");
        const auto tagEnd = static_cast<std::ptrdiff_t>(close);
        CXmlElementPos& record = m_Records[index];
        record.nStartTagEnd = tagEnd;
        // For "<a/>" at offset 0 the '/' is at 2 and the '>' at 3, so nStartTagEnd is 3,
        // nEndTagStart 2 and nEndTagEnd 3; IsEmptyElement knows a single tag by this. For "<a>"
        // nEndTagStart becomes 3, where the scan of the content begins.
        if (m_Text[close - 1] == '/') {
            record.nEndTagStart = tagEnd - 1;
            record.nEndTagEnd = tagEnd;
        } else {
            record.nEndTagStart = tagEnd + 1;
        }
        return index;
    }
}

// Checks the end tag at the element's scan position and records where it ends.
bool CXmlDocument::FinishElement(int index)
{
    const std::string name(TagName(index));
    auto fail = [&](const char* format) {
        m_Error = format;
        const std::size_t mark = m_Error.find("%s");
        if (mark != std::string::npos)
            m_Error.replace(mark, 2, name);
        return false;
    };
    CXmlToken token = StartScan(m_Records[index].nEndTagStart + 1, static_cast<std::ptrdiff_t>(m_Text.size()));
    auto nextPlain = [&]() {
        while (NextToken(token)) {
            if (!token.bQuoted)
                return true;
        }
        return false;
    };
    if (!nextPlain() || TokenText(token) != "/")
        return fail("Expecting end tag of element %s");
    if (!nextPlain() || !MatchName(TokenText(token), name))
        return fail("End tag does not correspond to %s");
    // Further tokens between the name and the '>' are passed over. The stored offset is that of
    // the '>' itself, so whatever follows the element begins at nEndTagEnd + 1.
    while (nextPlain()) {
        if (TokenText(token) == ">") {
            m_Records[index].nEndTagEnd = token.nStart;
            return true;
        }
    }
    return fail("End tag not completed for element %s");
}

// Returns the root's record, 0 when an end tag comes before any element, or -1 after an error. For
// "<a><b/></a>" record 1 is pushed for a; b gets record 2, is finished at once and linked below 1;
// the next call finds the end tag, so 1 is finished, the stack is empty and 1 is returned. Parsing
// stops there, and text behind the root is not examined. Records are numbered in the order of the
// start tags, which AddElementXml relies on.
int CXmlDocument::ParseDocument()
{
    struct Open {
        int index;
        int lastChild;
    };
    std::vector<Open> open;
    for (;;) {
        const int parent = open.empty() ? 0 : open.back().index;
        const int begun = BeginElement(parent);
        if (begun < 0)
            return -1;
        int finished = 0;
        if (begun == 0) {
            if (open.empty())
                return 0; // an end tag at the document level: no root
            if (!FinishElement(parent))
                return -1;
            finished = parent;
            open.pop_back();
        } else if (IsEmptyElement(begun)) {
            finished = begun;
        } else {
            open.push_back({begun, 0});
            continue;
        }
        if (open.empty())
            return finished;
        Open& owner = open.back();
        // The stack entry remembers the last child, so appending to a long list needs no walk
        // through its siblings.
        if (owner.lastChild == 0)
            m_Records[owner.index].iFirstChild = finished;
        else
            m_Records[owner.lastChild].iNextSibling = finished;
        owner.lastChild = finished;
        // The parent goes on scanning behind the child's '>'; without this step it would read the
        // same child again.
        m_Records[owner.index].nEndTagStart = m_Records[finished].nEndTagEnd + 1;
    }
}

// Replaces the whole document. Positions and saved positions are dropped because they are record
// indexes of the old tree. After a failed parse no element can be reached, but m_Text keeps the
// text that was given.
bool CXmlDocument::SetText(std::string_view text)
{
    ++m_Revision;
    m_FreeRecord = 1;
    ResetPosition();
    m_SavedPositions.clear();
    if (text.substr(0, 5) == "<?xml") {
        m_Text.assign(text);
    } else {
        m_Text.reserve(kDeclaration.size() + text.size());
        m_Text.assign(kDeclaration);
        m_Text.append(text);
    }
    // A first guess of one record per 64 bytes plus 8, so 6400 bytes start with at least 108;
    // AllocRecord adds more when tags are denser.
    const std::size_t wanted = m_Text.size() / 64 + 8;
    if (m_Records.size() < wanted)
        m_Records.resize(wanted);
    // Record 0 acts as the root's parent and its nEndTagStart as the scan position. It is cleared
    // before parsing, and again afterwards because the offset left in it has no further meaning.
    m_Records[0] = CXmlElementPos{};
    const int root = ParseDocument();
    m_Records[0] = CXmlElementPos{};
    if (root > 0) {
        m_Records[0].iFirstChild = root;
        return true;
    }
    m_FreeRecord = 1;
    return false;
}

bool CXmlDocument::HasRootElement() const { return m_Records[0].iFirstChild != 0; }

// ---------------------------------------------------------------------------------------
// Files

namespace {

constexpr std::string_view kTemporaryMark = ".new-";
constexpr std::size_t kRandomPart = 6; // the XXXXXX of mkostemp

bool IsRandomPart(std::string_view part)
{
    // The predicate takes unsigned char because isalnum is undefined for negative values other
    // than EOF.
    return part.size() == kRandomPart &&
           std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// "<file>.new-XXXXXX" as SaveFile names its temporaries, or "<file>.XXXXXX" as earlier
// versions did; of the latter, a name of lowercase letters only ("backup") may be the
// user's own and is kept.
bool IsTemporaryOf(std::string_view name, std::string_view file)
{
    // The length test comes first so that name[file.size()] exists. For the file "queue.xml", the
    // names "queue.xml.new-a1B2c3" and "queue.xml.aB12cd" count as temporaries, while
    // "queue.xml.backup" does not.
    if (name.size() <= file.size() + 1 || name.substr(0, file.size()) != file || name[file.size()] != '.')
        return false;
    const std::string_view rest = name.substr(file.size());
    if (rest.substr(0, kTemporaryMark.size()) == kTemporaryMark)
        return IsRandomPart(rest.substr(kTemporaryMark.size()));
    const std::string_view part = rest.substr(1);
    return IsRandomPart(part) &&
           !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::islower(c) != 0; });
}

} // namespace

// False both when the file cannot be read and when its text does not parse. After a failed open or
// read the old document stays as it was, since SetText comes last. Running out of memory is
// reported as false too instead of reaching the caller as an exception.
bool CXmlDocument::LoadFile(const std::string& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        return false;
    std::string data;
    try {
        if (!ReadAll(file.Get(), data))
            return false;
        return SetText(data);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

bool CXmlDocument::SaveFile(const std::string& path, mode_t permissions) const
{
    return ReplaceFile(path, m_Text, permissions);
}

// The temporary lies in the target's folder because rename cannot cross file systems. The data is
// synced before the rename, so that after a crash the name leads to the old content or to the
// complete new one. A failure up to and including the rename removes the temporary and leaves the
// target as it was.
bool CXmlDocument::ReplaceFile(const std::string& path, std::string_view data, mode_t permissions)
{
    std::string temporary = path + std::string(kTemporaryMark) + "XXXXXX";
    // mkostemp writes the chosen name over the X's in this buffer and creates the file for its
    // owner alone; fchmod then sets the wanted permissions, which the umask does not reduce.
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.Get() < 0)
        return false;
    const bool written =
        ::fchmod(file.Get(), permissions) == 0 && WriteAll(file.Get(), data) && ::fsync(file.Get()) == 0;
    // Close stands first so that it runs in every case and its own failure prevents the rename.
    if (!file.Close() || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolderOf(path);
    return true;
}

// Deletes by name alone, so it must not run while ReplaceFile is at work on the same path, here or
// in another process: the temporary would vanish and the rename would fail.
void CXmlDocument::RemoveLeftoverTemporaries(const std::string& path)
{
    namespace fs = std::filesystem;
    const fs::path file(path);
    const std::string fileName = file.filename().string();
    std::error_code error;
    // With an error variable given, a folder that cannot be opened yields an empty range and
    // nothing is removed.
    for (const fs::directory_entry& entry :
         fs::directory_iterator(file.parent_path().empty() ? fs::path(".") : file.parent_path(), error)) {
        if (IsTemporaryOf(entry.path().filename().string(), fileName) && entry.is_regular_file(error))
            ::unlink(entry.path().c_str());
    }
}

// ---------------------------------------------------------------------------------------
// Navigation

void CXmlDocument::ResetPosition()
{
    m_ParentPos = m_CurrentPos = m_ChildPos = 0;
    // 1 while the position is on an element, 0 otherwise. GetAttribute, SetAttribute and
    // EnterElement refuse to work unless it is 1.
    m_NodeType = 0;
}

// In a single tag the '/' counts as the start of the end tag, directly before the '>'. "<a></a>"
// is not empty in this sense: nStartTagEnd is 2 and nEndTagStart is 3.
bool CXmlDocument::IsEmptyElement(int index) const
{
    const CXmlElementPos& record = m_Records[index];
    return record.nStartTagEnd == record.nEndTagStart + 1;
}

// Records hold no names, so the tag is scanned anew on each call. The view points into m_Text;
// code that edits the text and still needs the name copies it first, as ExpandSingleTag does.
std::string_view CXmlDocument::TagName(int index) const
{
    if (!ValidIndex(index))
        return {};
    CXmlToken token = StartScan(m_Records[index].nStartTagStart + 1, static_cast<std::ptrdiff_t>(m_Text.size()));
    if (!NextToken(token) || token.bQuoted)
        return {};
    return TokenText(token);
}

// The first element from `first` on along the sibling links whose tag matches the name.
int CXmlDocument::FindSibling(int first, std::string_view name) const
{
    for (int index = first; ValidIndex(index); index = m_Records[index].iNextSibling) {
        // An empty name accepts whichever element comes first.
        if (name.empty() || MatchName(TagName(index), name))
            return index;
    }
    return 0;
}

// Searches behind the current element, or from the parent's first child when there is no current
// one; parent 0 leads to the root. Repeated calls therefore walk through the siblings of one name.
// On failure the position stays where it was, on the last match.
bool CXmlDocument::FindElement(std::string_view name)
{
    const int first = ValidIndex(m_CurrentPos)                        ? m_Records[m_CurrentPos].iNextSibling
                      : (m_ParentPos == 0 || ValidIndex(m_ParentPos)) ? m_Records[m_ParentPos].iFirstChild
                                                                      : 0;
    const int found = FindSibling(first, name);
    if (found == 0)
        return false;
    m_CurrentPos = found;
    m_ParentPos = m_Records[found].iParent;
    m_ChildPos = 0;
    m_NodeType = 1;
    return true;
}

// Searches behind the child position, or from the first child when none is set. Without a current
// element it moves to the next one first, and that move remains even when no child is found.
bool CXmlDocument::FindChildElement(std::string_view name)
{
    if (!ValidIndex(m_CurrentPos) && !FindElement())
        return false;
    const int first = ValidIndex(m_ChildPos) ? m_Records[m_ChildPos].iNextSibling : m_Records[m_CurrentPos].iFirstChild;
    const int found = FindSibling(first, name);
    if (found == 0)
        return false;
    m_ChildPos = found;
    m_CurrentPos = m_Records[found].iParent;
    m_ParentPos = ValidIndex(m_CurrentPos) ? m_Records[m_CurrentPos].iParent : 0;
    m_NodeType = m_CurrentPos != 0 ? 1 : m_NodeType;
    return true;
}

// Goes down one level: the child becomes the current element. When no child was chosen, the
// current position becomes 0 and the next FindElement starts at the first element of the new
// level.
bool CXmlDocument::EnterElement()
{
    if (!ValidIndex(m_CurrentPos) || m_NodeType != 1)
        return false;
    m_ParentPos = m_CurrentPos;
    m_CurrentPos = m_ChildPos;
    m_ChildPos = 0;
    m_NodeType = m_CurrentPos != 0 ? 1 : 0;
    return true;
}

// Goes up one level. The element just left becomes the child position, so FindChildElement
// continues behind it; the child position held before is lost.
bool CXmlDocument::LeaveElement()
{
    if (!ValidIndex(m_ParentPos))
        return false;
    m_ChildPos = m_CurrentPos;
    m_CurrentPos = m_ParentPos;
    m_ParentPos = m_Records[m_ParentPos].iParent;
    m_NodeType = 1;
    return true;
}

std::string CXmlDocument::GetElementName() const { return GetElementNameAt(m_CurrentPos); }

std::string CXmlDocument::GetElementNameAt(int index) const { return std::string(TagName(index)); }

// Saving again under the same name replaces the earlier position. The saved indexes outlast edits,
// because records are neither moved to other indexes nor reused until SetText, which clears the
// saved positions.
bool CXmlDocument::SavePosition(const std::string& name)
{
    if (name.empty())
        return false;
    m_SavedPositions[name] = CXmlSavedPos{m_ParentPos, m_CurrentPos, m_ChildPos};
    return true;
}

bool CXmlDocument::RestorePosition(const std::string& name)
{
    const auto saved = m_SavedPositions.find(name);
    if (saved == m_SavedPositions.end())
        return false;
    m_ParentPos = saved->second.iParent;
    m_CurrentPos = saved->second.iCurrent;
    m_ChildPos = saved->second.iChild;
    // The node type is not saved but worked out from the current position.
    m_NodeType = m_CurrentPos != 0 ? 1 : 0;
    return true;
}

// ---------------------------------------------------------------------------------------
// Attributes and element text

// Finds the quoted value of an attribute. The scan stays inside the start tag, so a
// value whose closing quote lies beyond the tag's '>' is not taken for a value.
bool CXmlDocument::FindAttribute(int index, std::string_view name, CXmlToken& value) const
{
    if (!ValidIndex(index) || name.empty())
        return false;
    const CXmlElementPos& record = m_Records[index];
    // The limit lies just behind the tag's '>', so the scan can see that character and nothing
    // after it.
    CXmlToken token = StartScan(record.nStartTagStart + 1, record.nStartTagEnd + 1);
    if (!NextToken(token))
        return false; // the tag name
    while (NextToken(token)) {
        // A quoted token here is the value of some other attribute; its text must not be taken for
        // a name.
        if (token.bQuoted)
            continue;
        const std::string_view word = TokenText(token);
        if (word == "/" || word == ">")
            return false;
        if (!MatchName(word, name))
            continue;
        // The first call passes over the token behind the name, normally '=', and the second reads
        // the value.
        if (!NextToken(token) || !NextToken(token))
            return false;
        if (!token.bQuoted || token.nNext != token.nEnd + 1)
            return false; // unquoted or unclosed: not a value
        value = token;
        return true;
    }
    return false;
}

// An attribute that is absent and one with an empty value both give an empty string.
std::string CXmlDocument::GetAttribute(int index, std::string_view name) const
{
    if (m_NodeType != 1)
        return {};
    CXmlToken value;
    if (!FindAttribute(index, name, value))
        return {};
    return UnescapeText(TokenText(value));
}

std::string CXmlDocument::GetChildAttribute(std::string_view name) const { return GetAttribute(m_ChildPos, name); }

// Changes the value between its existing quotes, or adds the attribute at the end of the start
// tag. EscapeText replaces both kinds of quote, so the new value fits whichever kind the text
// already uses.
bool CXmlDocument::SetAttribute(int index, std::string_view name, std::string_view value)
{
    if (!ValidIndex(index) || m_NodeType != 1 || name.empty())
        return false;
    const std::string escaped = EscapeText(value, true);
    std::ptrdiff_t editPoint = 0;
    std::ptrdiff_t delta = 0;
    CXmlToken found;
    if (FindAttribute(index, name, found)) {
        editPoint = found.nStart;
        const std::ptrdiff_t oldLength = found.nEnd - found.nStart;
        ReplaceText(editPoint, oldLength, escaped);
        delta = static_cast<std::ptrdiff_t>(escaped.size()) - oldLength;
    } else {
        const CXmlElementPos& record = m_Records[index];
        // In a single tag the addition goes in front of the '/', otherwise in front of the '>'.
        // Setting b to 1 in "<a/>" inserts 6 bytes at offset 2, and the '>' moves from 3 to 9.
        editPoint = IsEmptyElement(index) ? record.nEndTagStart : record.nStartTagEnd;
        std::string added;
        added.reserve(name.size() + escaped.size() + 4);
        added.append(" ").append(name).append("=\"").append(escaped).append("\"");
        ReplaceText(editPoint, 0, added);
        delta = static_cast<std::ptrdiff_t>(added.size());
    }
    CXmlElementPos& record = m_Records[index];
    // These three offsets lie at or behind the edit point, while nStartTagStart lies before it and
    // stays. ShiftOffsets does not touch the edited element, so its own offsets are moved here.
    record.nStartTagEnd += delta;
    record.nEndTagStart += delta;
    record.nEndTagEnd += delta;
    ShiftOffsets(index, editPoint, delta);
    return true;
}

bool CXmlDocument::SetAttributeInt(int index, std::string_view name, int value)
{
    return SetAttribute(index, name, std::to_string(value));
}

bool CXmlDocument::SetAttributeInt64(int index, std::string_view name, std::int64_t value)
{
    // The longest value, -9223372036854775808, takes 20 characters and a terminator.
    char number[32];
    std::snprintf(number, sizeof number, "%" PRId64, value);
    return SetAttribute(index, name, number);
}

// Gives the text of an element without child elements; with children, or for a single tag, the
// result is empty. A leading CDATA section is returned as it stands, without unescaping, and what
// follows it is ignored. Other content keeps its blanks and has its entities replaced.
std::string CXmlDocument::GetData(int index) const
{
    if (!ValidIndex(index) || m_Records[index].iFirstChild != 0 || IsEmptyElement(index))
        return {};
    const CXmlElementPos& record = m_Records[index];
    const auto size = static_cast<std::ptrdiff_t>(m_Text.size());
    const std::ptrdiff_t from = std::clamp<std::ptrdiff_t>(record.nStartTagEnd + 1, 0, size);
    const std::ptrdiff_t to = std::clamp<std::ptrdiff_t>(record.nEndTagStart, from, size);
    const std::string_view content =
        std::string_view(m_Text).substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    constexpr std::string_view open = "<![CDATA[";
    std::size_t first = 0;
    // Blanks in front of a CDATA section are layout; if no section follows, they remain part of
    // the data.
    while (first < content.size() && IsBlank(content[first]))
        ++first;
    if (content.substr(first, open.size()) == open) {
        const std::size_t close = content.find("]]>", first + open.size());
        if (close != std::string_view::npos)
            return std::string(content.substr(first + open.size(), close - first - open.size()));
    }
    return UnescapeText(content);
}

std::string CXmlDocument::GetChildData() const { return GetData(m_ChildPos); }

// Refuses an element with child elements, since replacing its content would leave their records
// pointing at text that is gone.
bool CXmlDocument::SetData(int index, std::string_view text, bool cdata)
{
    if (!ValidIndex(index) || m_Records[index].iFirstChild != 0)
        return false;
    std::string content;
    // Text containing "]]>" would end the section early, so it is escaped instead even when CDATA
    // was asked for.
    if (cdata && text.find("]]>") == std::string_view::npos)
        content.append("<![CDATA[").append(text).append("]]>");
    else
        content = EscapeText(text, false);
    const auto length = static_cast<std::ptrdiff_t>(content.size());
    if (IsEmptyElement(index)) {
        // The offset is kept beforehand because ExpandSingleTag rewrites the record. That call
        // runs before ShiftOffsets and has already set this element's own offsets.
        const std::ptrdiff_t slash = m_Records[index].nEndTagStart;
        ShiftOffsets(index, slash, ExpandSingleTag(index, content));
        return true;
    }
    // Changing "<a>x</a>" to hold "yz" replaces one byte at offset 3 by two, so the end tag moves
    // from 4 to 5 and its '>' from 7 to 8. The start tag stays in place.
    const std::ptrdiff_t from = m_Records[index].nStartTagEnd + 1;
    const std::ptrdiff_t oldLength = m_Records[index].nEndTagStart - from;
    ReplaceText(from, oldLength, content);
    const std::ptrdiff_t delta = length - oldLength;
    m_Records[index].nEndTagStart += delta;
    m_Records[index].nEndTagEnd += delta;
    ShiftOffsets(index, from, delta);
    return true;
}

std::string CXmlDocument::EscapeText(std::string_view text, bool attribute)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '<':
            escaped += "&lt;";
            break;
        // Escaping '&' keeps text that already looks like an entity intact: "&lt;" is stored as
        // "&amp;lt;" and reads back as "&lt;".
        case '&':
            escaped += "&amp;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '\'':
            if (attribute)
                escaped += "&apos;";
            else
                escaped += c;
            break;
        case '"':
            if (attribute)
                escaped += "&quot;";
            else
                escaped += c;
            break;
        default:
            escaped += c;
            break;
        }
    }
    return escaped;
}

// Works in one pass and does not look again at what it has written, so "&amp;lt;" gives "&lt;" and
// not "<". An '&' that starts none of the five entities, as in "&#65;", is kept.
std::string CXmlDocument::UnescapeText(std::string_view text)
{
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&lt;", '<'}, {"&amp;", '&'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, character] : entities) {
                if (text.substr(i, entity.size()) == entity) {
                    plain += character;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            plain += text[i++];
    }
    return plain;
}

// ---------------------------------------------------------------------------------------
// Adding and removing elements

void CXmlDocument::ReplaceText(std::ptrdiff_t start, std::ptrdiff_t length, std::string_view with)
{
    // Changes the text and the revision but no record. Each caller has to correct the offsets
    // itself, in the edited element and through ShiftOffsets in the others, before records are
    // used again.
    const auto size = static_cast<std::ptrdiff_t>(m_Text.size());
    start = std::clamp<std::ptrdiff_t>(start, 0, size);
    length = std::clamp<std::ptrdiff_t>(length, 0, size - start);
    ++m_Revision;
    m_Text.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(length), with);
}

// Moves the records after an edit of `delta` bytes at `editPoint`: every live element whose
// start tag lies at or behind the edit point moves whole, the ancestors of the edited
// element move their end tags, and the edited element itself is left to the caller.
// Subtrees that end before the edit point are not entered.
void CXmlDocument::ShiftOffsets(int edited, std::ptrdiff_t editPoint, std::ptrdiff_t delta)
{
    if (delta == 0)
        return;
    // Walks the tree along its links without recursion. Elements that were unlinked are not
    // reached, so their records keep stale offsets.
    int index = m_Records[0].iFirstChild;
    while (ValidIndex(index)) {
        CXmlElementPos& record = m_Records[index];
        // An element that ends before the edit point has no descendants to move, and skipping them
        // saves time. One that moves is entered in any case, because its children move with it.
        bool enter = record.nEndTagEnd >= editPoint;
        if (index != edited && record.nStartTagStart >= editPoint) {
            record.nStartTagStart += delta;
            record.nStartTagEnd += delta;
            record.nEndTagStart += delta;
            record.nEndTagEnd += delta;
            enter = true;
        }
        if (enter && record.iFirstChild != 0) {
            index = record.iFirstChild;
            continue;
        }
        // Climbs until some ancestor has a next sibling; reaching index 0 ends the walk.
        while (ValidIndex(index) && m_Records[index].iNextSibling == 0)
            index = m_Records[index].iParent;
        if (ValidIndex(index))
            index = m_Records[index].iNextSibling;
    }
    if (!ValidIndex(edited))
        return;
    // Ancestors begin before the edit point, so the walk has left them alone; only their end tags
    // move. The links upwards are enough here, which lets RemoveChildElement pass an element that
    // is already unlinked.
    for (int parent = m_Records[edited].iParent; ValidIndex(parent); parent = m_Records[parent].iParent) {
        m_Records[parent].nEndTagStart += delta;
        m_Records[parent].nEndTagEnd += delta;
    }
}

// Passes over blanks when a tag or the end of the text follows them, so that an
// insertion or removal keeps one element per line.
std::ptrdiff_t CXmlDocument::PassBlanksBeforeTag(std::ptrdiff_t at) const
{
    const auto size = static_cast<std::ptrdiff_t>(m_Text.size());
    std::ptrdiff_t pos = std::clamp<std::ptrdiff_t>(at, 0, size);
    while (pos < size && IsBlank(m_Text[pos]))
        ++pos;
    // When other text follows, the offset is returned unchanged, as the blanks then belong to that
    // text.
    return pos == size || m_Text[pos] == '<' ? pos : at;
}

// Whether `child` is in the parent's list, and the element before it (0 when first).
bool CXmlDocument::FindInChildList(int parent, int child, int& previous) const
{
    previous = 0;
    if (parent != 0 && !ValidIndex(parent))
        return false;
    // The list is searched because a removed element still has a record with its old parent link;
    // only the parent's list tells whether it is in the tree. When the result is false, previous
    // has no meaning.
    for (int index = m_Records[parent].iFirstChild; ValidIndex(index); index = m_Records[index].iNextSibling) {
        if (index == child)
            return true;
        previous = index;
    }
    return false;
}

// Rewrites the single tag "<x .../>" as "<x ...>" inner "</x>": the '/' gives way and the
// old '>' closes the new end tag. Returns the change in length; the caller moves the
// other records. A tag ending "//>" gets a blank before its new '>', or it would read
// as a single tag again.
std::ptrdiff_t CXmlDocument::ExpandSingleTag(int index, std::string_view inner)
{
    // A copy, since ReplaceText changes the text a view would point into.
    const std::string name(TagName(index));
    const std::ptrdiff_t slash = m_Records[index].nEndTagStart;
    const bool guard = slash > 0 && m_Text[static_cast<std::size_t>(slash - 1)] == '/';
    std::string replacement = guard ? " >" : ">";
    replacement.append(inner).append("</").append(name);
    ReplaceText(slash, 1, replacement);
    CXmlElementPos& record = m_Records[index];
    // For "<a/>" and inner "x" the slash is at 2. The result is "<a>x</a>" with nStartTagEnd 2,
    // nEndTagStart 4 and nEndTagEnd 7, and the text grows by 4.
    record.nStartTagEnd = slash + (guard ? 1 : 0);
    record.nEndTagStart = record.nStartTagEnd + 1 + static_cast<std::ptrdiff_t>(inner.size());
    record.nEndTagEnd = record.nEndTagStart + 2 + static_cast<std::ptrdiff_t>(name.size());
    return static_cast<std::ptrdiff_t>(replacement.size()) - 1;
}

// Links a record into the parent's list at the place that matches its text: behind the reference,
// in front of it, or without a reference first or last. The order of the links must equal the
// order in the text, as AddElement chooses its insertion offset by the same rules. The parent link
// is set by the caller.
void CXmlDocument::LinkChild(int parent, int reference, bool before, int added)
{
    CXmlElementPos& owner = m_Records[parent];
    if (reference != 0 && !before) {
        m_Records[added].iNextSibling = m_Records[reference].iNextSibling;
        m_Records[reference].iNextSibling = added;
        return;
    }
    if (reference != 0 || before || owner.iFirstChild == 0) {
        // In front of the reference, or first of all.
        const int stop = reference != 0 ? reference : owner.iFirstChild;
        if (owner.iFirstChild == stop) {
            m_Records[added].iNextSibling = stop;
            owner.iFirstChild = added;
            return;
        }
        int previous = owner.iFirstChild;
        // Ends only if the reference is in this list, which AddElement checks through
        // FindInChildList beforehand.
        while (m_Records[previous].iNextSibling != stop)
            previous = m_Records[previous].iNextSibling;
        m_Records[added].iNextSibling = stop;
        m_Records[previous].iNextSibling = added;
        return;
    }
    int last = owner.iFirstChild;
    while (m_Records[last].iNextSibling != 0)
        last = m_Records[last].iNextSibling;
    m_Records[last].iNextSibling = added;
}

// Adds an element beside the current one, or with child set beside the child position below the
// current one. Without a reference it goes to the front or the end of the parent's list, depending
// on before. The new element becomes the position, so repeated calls with before false add
// elements in the order of the calls.
bool CXmlDocument::AddElement(std::string_view name, std::string_view text, bool before, bool child)
{
    if (name.empty())
        return false;
    int parent = 0;
    int reference = 0;
    if (child) {
        if (!ValidIndex(m_CurrentPos))
            return false;
        parent = m_CurrentPos;
        reference = m_ChildPos;
    } else if (m_ParentPos == 0) {
        // The document level holds a single root.
        if (HasRootElement())
            return false;
    } else {
        if (!ValidIndex(m_ParentPos))
            return false;
        parent = m_ParentPos;
        reference = m_CurrentPos;
    }
    int previous = 0;
    if (reference != 0 && !FindInChildList(parent, reference, previous))
        return false; // a position left on an element removed since

    std::string element = "<";
    element.append(name);
    if (text.empty()) {
        element.append("/>\r\n");
    } else {
        element.append(">").append(EscapeText(text, false)).append("</").append(name).append(">\r\n");
    }
    const auto nameLength = static_cast<std::ptrdiff_t>(name.size());
    const auto elementLength = static_cast<std::ptrdiff_t>(element.size());

    const bool parentEmpty = parent != 0 && IsEmptyElement(parent);
    std::ptrdiff_t insertAt = 0;
    // The root goes to the end of the text. nEndTagEnd is the offset of a '>', so the place behind
    // an element is one further on.
    if (parent == 0)
        insertAt = static_cast<std::ptrdiff_t>(m_Text.size());
    else if (reference != 0)
        insertAt = before ? m_Records[reference].nStartTagStart : m_Records[reference].nEndTagEnd + 1;
    else if (parentEmpty)
        insertAt = m_Records[parent].nEndTagStart;
    else
        insertAt = before ? m_Records[parent].nStartTagEnd + 1 : m_Records[parent].nEndTagStart;
    // Passing the line break behind a reference puts the new element on its own line. With an
    // empty parent the offset is that of its '/', which is replaced and must stay exact.
    if (!parentEmpty)
        insertAt = PassBlanksBeforeTag(insertAt);

    std::ptrdiff_t elementStart = insertAt;
    if (parentEmpty) {
        // The parent has no children yet, so moving the offsets before the new element
        // is linked leaves it alone.
        std::string inner = "\r\n";
        inner.append(element);
        ShiftOffsets(parent, insertAt, ExpandSingleTag(parent, inner));
        // Behind the parent's new '>' come the two bytes of the line break, so the element starts
        // 3 further on. For "<a/>" at offset 0 the '>' is at 2 and the child starts at 5.
        elementStart = m_Records[parent].nStartTagEnd + 3;
    } else {
        ReplaceText(insertAt, 0, element);
    }

    const int added = AllocRecord();
    CXmlElementPos& record = m_Records[added];
    record.iParent = parent;
    record.nStartTagStart = elementStart;
    // The line break belongs to the inserted text but not to the element. With name "a" and text
    // "x" the inserted text is 10 bytes long: nEndTagStart is 10 - 2 - 4 = 4 and nEndTagEnd 7,
    // counted from the start.
    if (text.empty()) {
        record.nStartTagEnd = elementStart + nameLength + 2;
        record.nEndTagStart = elementStart + nameLength + 1;
        record.nEndTagEnd = record.nStartTagEnd;
    } else {
        record.nStartTagEnd = elementStart + nameLength + 1;
        record.nEndTagStart = elementStart + elementLength - 2 - (nameLength + 3);
        record.nEndTagEnd = record.nEndTagStart + nameLength + 2;
    }
    LinkChild(parent, reference, before, added);
    // The new record already has its final offsets, so it is passed as the edited element and left
    // alone; followers and ancestors move. Linking comes first so that the tree is complete for
    // the walk.
    if (!parentEmpty)
        ShiftOffsets(added, insertAt, elementLength);

    if (child) {
        m_ChildPos = added;
    } else {
        m_CurrentPos = added;
        m_ChildPos = 0;
    }
    m_NodeType = 1;
    return true;
}

// Takes the child element with all its descendants out of the links and the text. Their records
// are not reused, so an old index cannot come to mean a different element.
bool CXmlDocument::RemoveChildElement()
{
    if (!ValidIndex(m_ChildPos))
        return false;
    const int removed = m_ChildPos;
    const int parent = m_Records[removed].iParent;
    int previous = 0;
    if (!FindInChildList(parent, removed, previous))
        return false; // removed before
    if (previous == 0)
        m_Records[parent].iFirstChild = m_Records[removed].iNextSibling;
    else
        m_Records[previous].iNextSibling = m_Records[removed].iNextSibling;

    // The blanks behind the element go too. In an element holding just "<b/>" on its own line, 4
    // bytes and the line break are removed, so the offsets behind move by -6.
    const std::ptrdiff_t from = m_Records[removed].nStartTagStart;
    const std::ptrdiff_t to = PassBlanksBeforeTag(m_Records[removed].nEndTagEnd + 1);
    ReplaceText(from, to - from, {});
    ShiftOffsets(removed, from, from - to);
    // Stepping back to the previous sibling, or to none, lets the next FindChildElement find the
    // element that followed the removed one.
    m_ChildPos = previous;
    if (m_CurrentPos != 0)
        m_NodeType = 1;
    return true;
}

std::string CXmlDocument::GetChildElementXml() const
{
    if (!ValidIndex(m_ChildPos))
        return {};
    const CXmlElementPos& record = m_Records[m_ChildPos];
    // Runs from the '<' up to and including the last '>'; blanks behind the element are not part
    // of it.
    return m_Text.substr(static_cast<std::size_t>(record.nStartTagStart),
                         static_cast<std::size_t>(record.nEndTagEnd + 1 - record.nStartTagStart));
}

// Adds an empty element of the fragment's name the ordinary way, puts the fragment's text
// in its place, and takes over the fragment's records with their offsets moved and their
// links renumbered.
bool CXmlDocument::AddElementXml(std::string_view xml, bool before, bool child)
{
    // The fragment is parsed as a document of its own first, so malformed XML is refused before
    // this document changes.
    CXmlDocument fragment;
    if (!fragment.SetText(xml))
        return false;
    const int root = fragment.m_Records[0].iFirstChild;
    const CXmlElementPos source = fragment.m_Records[root];
    // A view into the fragment's text, which stays unchanged while this document is edited.
    const std::string_view text = std::string_view(fragment.m_Text)
                                      .substr(static_cast<std::size_t>(source.nStartTagStart),
                                              static_cast<std::size_t>(source.nEndTagEnd + 1 - source.nStartTagStart));
    if (!AddElement(fragment.TagName(root), {}, before, child))
        return false;
    const int added = child ? m_ChildPos : m_CurrentPos;
    const std::ptrdiff_t start = m_Records[added].nStartTagStart;
    const std::ptrdiff_t oldLength = m_Records[added].nEndTagEnd + 1 - start;
    ReplaceText(start, oldLength, text);
    // This runs before the fragment's children are linked. They get their final offsets below and
    // would otherwise be moved a second time.
    ShiftOffsets(added, start, static_cast<std::ptrdiff_t>(text.size()) - oldLength);

    // The fragment's offsets count its declaration too; the difference between the two start tags
    // corrects for that.
    const std::ptrdiff_t move = start - source.nStartTagStart;
    const int first = m_FreeRecord; // the fragment's records after its root follow in order
    // With root 1 and first 10, the fragment's records 2 and 3 become 10 and 11. This holds
    // because AllocRecord hands out consecutive indexes in the loop below; 0 stays the mark for no
    // element.
    auto renumber = [&](int index) { return index == 0 ? 0 : index == root ? added : first + (index - root - 1); };
    for (int index = root + 1; index < fragment.m_FreeRecord; ++index) {
        const int copy = AllocRecord();
        const CXmlElementPos& from = fragment.m_Records[index];
        CXmlElementPos& to = m_Records[copy];
        to.nStartTagStart = from.nStartTagStart + move;
        to.nStartTagEnd = from.nStartTagEnd + move;
        to.nEndTagStart = from.nEndTagStart + move;
        to.nEndTagEnd = from.nEndTagEnd + move;
        to.iParent = renumber(from.iParent);
        to.iFirstChild = renumber(from.iFirstChild);
        to.iNextSibling = renumber(from.iNextSibling);
    }
    // Just the offsets and the first child are taken over. The parent and sibling links made by
    // AddElement stay, as the fragment's root knows nothing of its new neighbours.
    CXmlElementPos& record = m_Records[added];
    record.nStartTagStart = source.nStartTagStart + move;
    record.nStartTagEnd = source.nStartTagEnd + move;
    record.nEndTagStart = source.nEndTagStart + move;
    record.nEndTagEnd = source.nEndTagEnd + move;
    record.iFirstChild = renumber(source.iFirstChild);
    return true;
}
