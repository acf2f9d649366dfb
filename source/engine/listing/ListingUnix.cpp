#include "engine/listing/ListingUnix.h"

#include <algorithm>
#include <array>

#include "engine/listing/ListingParser.h"
#include "engine/listing/ListingMonths.h"
#include "engine/listing/ListingReaders.h"

namespace listing {

namespace {

// Owner, group, size and date lie within the first tokens after the permissions; the
// rest of the line is the name, however many words it has.
constexpr std::size_t kMaxFieldTokens = 32;

struct Token {
    std::string_view text;
    std::size_t end; // position just past the token
};

// Room for tokens, left unset until read: a line reads only a few of them.
struct TokenSlot {
    const char* data;
    std::size_t size;
    std::size_t end;
};

// The tokens after the permissions, read from the line as far as they are asked for:
// most lines are settled by the first five or six.
class FieldTokens {
public:
    FieldTokens(std::string_view line, std::size_t pos) : m_Line(line), m_Pos(pos) {}

    // True when the line has a token `index`.
    bool Has(std::size_t index)
    {
        std::string_view token;
        while (m_Count <= index) {
            if (m_Count == kMaxFieldTokens || !GetNextToken(m_Line, m_Pos, token))
                return false;
            m_Tokens[m_Count++] = {token.data(), token.size(), m_Pos};
        }
        return true;
    }
    Token operator[](std::size_t index) const
    {
        const TokenSlot& slot = m_Tokens[index];
        return {std::string_view(slot.data, slot.size), slot.end};
    }

private:
    std::string_view m_Line;
    std::size_t m_Pos;
    std::size_t m_Count = 0;
    TokenSlot m_Tokens[kMaxFieldTokens]; // set as read
};

// The mode as ls writes it: a type letter and nine permission characters, then at most
// one mark of an access list, extended attributes or a security context.
bool IsUnixMode(std::string_view token)
{
    static constexpr auto kModeChars = [] {
        std::array<bool, 256> table{};
        for (const char c : std::string_view("-rwxsStTlL"))
            table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    if (token.size() == 11 && (token.back() == '+' || token.back() == '@' || token.back() == '.'))
        token.remove_suffix(1);
    if (token.size() != 10)
        return false;
    bool valid = true; // no early exit: the loop runs without branches
    for (const char c : token.substr(1))
        valid &= kModeChars[static_cast<unsigned char>(c)];
    return valid;
}

// NetWare's rights in brackets, such as [RWCEAFMS] or [R----F--].
bool IsNetwareRights(std::string_view token)
{
    if (token.size() < 3 || token.size() > 10 || token.front() != '[' || token.back() != ']')
        return false;
    for (const char c : token.substr(1, token.size() - 2)) {
        switch (c) {
        case 'R':
        case 'W':
        case 'C':
        case 'E':
        case 'A':
        case 'F':
        case 'M':
        case 'S':
        case '-':
            break;
        default:
            return false;
        }
    }
    return true;
}

// A number with letters run into it ("1owner"): an owner glued to the link count.
bool IsDigitsThenLetter(std::string_view token)
{
    std::size_t digits = 0;
    while (digits < token.size() && IsDigit(token[digits]))
        ++digits;
    if (digits == 0 || digits == token.size())
        return false;
    const char c = token[digits];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the run of digits that ends the text.
std::size_t TrailingDigits(std::string_view text)
{
    std::size_t n = 0;
    while (n < text.size() && IsDigit(text[text.size() - 1 - n]))
        ++n;
    return n;
}

bool EndsWith(std::string_view text, char c) { return !text.empty() && text.back() == c; }

// "5," of a device file's "major, minor".
bool IsMajorNumber(std::string_view token)
{
    return token.size() > 1 && EndsWith(token, ',') && IsNumeric(token.substr(0, token.size() - 1));
}

// "5,0": major and minor written without a blank.
bool IsDeviceNumbers(std::string_view token)
{
    const std::size_t comma = FindInToken(token, ',');
    return comma != std::string_view::npos && comma > 0 && IsNumeric(token.substr(0, comma)) &&
           IsNumeric(token.substr(comma + 1));
}

// The day of a date: one or two digits, 1..31.
int DayOf(std::string_view text)
{
    if (text.empty() || text.size() > 2 || !IsNumeric(text))
        return 0;
    const int day = static_cast<int>(ParseNumber(text));
    return day <= 31 ? day : 0;
}

void DropTrailingPunctuation(std::string_view& text)
{
    while (!text.empty() && (text.back() == '.' || text.back() == ','))
        text.remove_suffix(1);
}

// Splits a date token at its separators into at most three parts. False with more than
// three parts.
bool SplitDate(std::string_view token, char separator, std::string_view parts[3], int& count)
{
    count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t next = FindInToken(token, separator, start);
        if (count == 3)
            return false;
        if (next == std::string_view::npos) {
            parts[count++] = token.substr(start);
            return true;
        }
        parts[count++] = token.substr(start, next - start);
        start = next + 1;
    }
}

// The marks that dates and times are written with, as bits of what a token holds.
enum DateMark : unsigned { kDash = 1, kSlash = 2, kDot = 4, kColon = 8 };

// The marks the token holds, in one pass (no early exit: the loop runs without branches).
unsigned DateMarksIn(std::string_view token)
{
    static constexpr auto kMarks = [] {
        std::array<std::uint8_t, 256> table{};
        table['-'] = kDash;
        table['/'] = kSlash;
        table['.'] = kDot;
        table[':'] = kColon;
        return table;
    }();
    unsigned marks = 0;
    for (const char c : token)
        marks |= kMarks[static_cast<unsigned char>(c)];
    return marks;
}

// 15.01.2005 or 2005.01.15: three parts between two dots, none empty.
bool IsDottedDate(std::string_view token)
{
    const std::size_t first = FindInToken(token, '.');
    if (first == std::string_view::npos || first == 0)
        return false;
    const std::size_t second = FindInToken(token, '.', first + 1);
    return second != std::string_view::npos && second > first + 1 && second + 1 < token.size() &&
           FindInToken(token, '.', second + 1) == std::string_view::npos;
}

// The date and time that follow the size.
struct UnixDate {
    std::string_view month; // M: month name or number, or a year
    std::string_view day;   // N
    int year = 0;
    bool timeAfterYear = false; // "Jan 15, 2005 14:05"
};

// A date written as one token with '-', '/' or '.' between its parts.
bool ReadDateToken(std::string_view first, char separator, UnixDate& d)
{
    std::string_view parts[3];
    int count = 0;
    if (!SplitDate(first, separator, parts, count))
        return false;
    if (count == 2) {
        d.month = parts[0];
        d.day = parts[1];
        return true;
    }
    std::string_view other;
    if (parts[0].size() == 4) {
        d.year = ReadWrittenYear(parts[0]);
        other = parts[2];
    } else if (parts[0].empty() || (separator == '/' && parts[0].size() != 2)) {
        return false;
    } else {
        d.year = ReadWrittenYear(parts[2]); // 15-01-05 is 2005
        other = parts[0];
    }
    if (d.year == 0)
        return false;
    d.month = parts[1];
    d.day = other;
    if (ParseNumber(parts[1]) > 12) { // year-day-month or month-day-year
        d.day = parts[1];
        d.month = other;
    }
    return true;
}

// East Asian listings write a date word after each number: 2005年, 1月, 15日 (year, month,
// day; 년, 월, 일 in Korean), in UTF-8 or a legacy code page, so always as bytes above 127.
// The digits of such a number, or the token as it is when it is none.
// A word starts with a byte above 127; in Shift-JIS its second byte may be ASCII (年 is
// 94 4E), never a digit.
std::string_view WithoutDateWord(std::string_view token)
{
    std::size_t digits = 0;
    while (digits < token.size() && IsDigit(token[digits]))
        ++digits;
    if (digits == 0 || digits == token.size() || static_cast<unsigned char>(token[digits]) <= 127)
        return token;
    for (const char c : token.substr(digits))
        if (IsDigit(c))
            return token;
    return token.substr(0, digits);
}

// "2005年1月15日" or "1月15日": numbers each followed by its date word, in one token. The
// numbers in their order; false when the token is no such date.
bool SplitWordDate(std::string_view token, std::string_view parts[3], int& count)
{
    count = 0;
    std::size_t pos = 0;
    while (pos < token.size()) {
        const std::size_t start = pos;
        while (pos < token.size() && IsDigit(token[pos]))
            ++pos;
        const std::size_t numberEnd = pos;
        if (numberEnd == start || pos == token.size() || static_cast<unsigned char>(token[pos]) <= 127 || count == 3)
            return false;
        while (pos < token.size() && !IsDigit(token[pos]))
            ++pos;
        parts[count++] = token.substr(start, numberEnd - start);
    }
    return count >= 2;
}

// A date whose numbers carry East Asian date words: "2005年1月15日", "1月15日", or
// "2005年 1月 15日" over three tokens. False when `first` starts no such date.
bool ReadWordDate(std::string_view line, std::size_t& pos, std::string_view first, UnixDate& d, bool& found)
{
    found = false;
    if (first.empty() || !IsDigit(first.front()) || IsAsciiText(first))
        return false;
    std::string_view parts[3];
    int count = 0;
    if (SplitWordDate(first, parts, count)) {
        found = true;
        if (count == 2) {
            d.month = parts[0];
            d.day = parts[1];
            return true;
        }
        d.year = parts[0].size() == 4 ? ReadWrittenYear(parts[0]) : 0;
        d.month = parts[1];
        d.day = parts[2];
        return d.year != 0;
    }
    const std::string_view year = WithoutDateWord(first);
    if (year.size() != 4 || year.size() == first.size())
        return false;
    found = true;
    d.year = ReadWrittenYear(year);
    if (d.year == 0 || !GetNextToken(line, pos, d.month) || !GetNextToken(line, pos, d.day))
        return false;
    d.month = WithoutDateWord(d.month);
    d.day = WithoutDateWord(d.day);
    return true;
}

bool ReadDateParts(std::string_view line, std::size_t& pos, std::string_view first, UnixDate& d)
{
    bool wordDate = false;
    if (const bool read = ReadWordDate(line, pos, first, d, wordDate); wordDate)
        return read;
    const unsigned marks = DateMarksIn(first);
    if (marks & kDash)
        return ReadDateToken(first, '-', d);
    if (marks & kSlash)
        return ReadDateToken(first, '/', d);
    if ((marks & kDot) && IsDottedDate(first))
        return ReadDateToken(first, '.', d);

    d.month = first;
    if (!GetNextToken(line, pos, d.day))
        return false;
    if (EndsWith(d.day, ',')) {
        d.day.remove_suffix(1);
        d.timeAfterYear = true;
    }
    while (EndsWith(d.day, '.') || EndsWith(d.day, ',')) {
        d.day.remove_suffix(1);
        d.timeAfterYear = false;
    }
    // "15日": digits followed by an Asian day marker.
    std::size_t digits = 0;
    while (digits < d.day.size() && IsDigit(d.day[digits]))
        ++digits;
    if (digits > 0 && digits < d.day.size() && static_cast<unsigned char>(d.day[digits]) > 127)
        d.day = d.day.substr(0, digits);
    return !d.day.empty();
}

// Month number of a month text: a name of the table, or digits followed by an Asian
// month marker. 0 when neither.
int MonthOf(std::string_view text)
{
    if (const int month = LookupMonth(text); month != 0)
        return month;
    std::size_t digits = 0;
    while (digits < text.size() && IsDigit(text[digits]))
        ++digits;
    if (digits == 0 || digits >= text.size() || static_cast<unsigned char>(text[digits]) <= 127)
        return 0;
    const std::int64_t month = ParseNumber(text.substr(0, digits));
    return month >= 1 && month <= 12 ? static_cast<int>(month) : 0;
}

// Digits, ':' and digits (14:05, 99:99): written as a clock, whether in range or not.
bool IsClockShaped(std::string_view token)
{
    const std::size_t colon = FindInToken(token, ':');
    return colon != std::string_view::npos && colon > 0 && IsNumeric(token.substr(0, colon)) &&
           colon + 1 < token.size() && IsDigit(token[colon + 1]);
}

// A time written with ':', or with '.' or '-' between two numbers (14.05). `marks` are
// the token's DateMarksIn.
bool ReadTimeToken(std::string_view token, unsigned marks, int& hour, int& minute)
{
    if (marks & kColon)
        return ParseClock(token, ':', true, hour, minute);
    return ((marks & kDot) && ParseClock(token, '.', false, hour, minute)) ||
           ((marks & kDash) && ParseClock(token, '-', false, hour, minute));
}

// The month and day of a date. A year where the month belongs (2005 01 15, 2005-01 15)
// is no date: a year comes first only with its date word (2005年) or inside one token.
bool ReadMonthAndDay(UnixDate& d, CEntryDate& date)
{
    DropTrailingPunctuation(d.month);
    DropTrailingPunctuation(d.day);
    if (d.month.empty())
        return false;
    date.m_nYear = d.year;
    date.m_nMonth = MonthOf(d.month);
    date.m_nDay = DayOf(d.day);
    return date.m_nMonth != 0 && date.m_nDay != 0;
}

// "Jan 15, 2005 14:05": the time after the year, when the next token is one.
bool ReadTimeAfterYear(std::string_view line, std::size_t& pos, CEntryDate& date)
{
    const std::size_t afterYear = pos;
    std::string_view token;
    if (!GetNextToken(line, pos, token))
        return false;
    int hour = 0, minute = 0;
    if (ParseClock(token, ':', false, hour, minute)) {
        date.m_nHour = hour;
        date.m_nMinute = minute;
        date.m_bHasTime = true;
        return true;
    }
    if (IsClockShaped(token))
        return false; // a clock out of range
    pos = afterYear;  // the token starts the name
    return true;
}

// Reads the date that starts with `first`; `pos` is just past it and moves past the date.
bool ReadDate(CFtpListResult& parser, std::string_view line, std::size_t& pos, std::string_view first, CEntryDate& date)
{
    UnixDate d;
    if (!ReadDateParts(line, pos, first, d))
        return false;
    if (d.day.empty() || !IsDigit(d.day.front())) {
        std::swap(d.month, d.day);
        d.timeAfterYear = false;
    }
    const std::size_t timeStart = pos;
    std::string_view timeToken;
    if (!GetNextToken(line, pos, timeToken))
        return false;
    if (!ReadMonthAndDay(d, date))
        return false;

    int hour = 0, minute = 0;
    const unsigned marks = DateMarksIn(timeToken);
    const bool isTime = ReadTimeToken(timeToken, marks, hour, minute);
    if (!isTime && (marks & kColon) && IsClockShaped(timeToken))
        return false; // 24:30 or 14:60 is a broken time, not the start of a name
    if (isTime) {
        date.m_nHour = hour;
        date.m_nMinute = minute;
        date.m_bHasTime = true;
        if (date.m_nYear == 0)
            date.m_nYear = parser.GuessYear(date.m_nMonth, date.m_nDay);
        d.timeAfterYear = false;
    } else if (date.m_nYear == 0) {
        // No year yet: this token is the year, four digits. A clock that is out of range
        // or holds letters (23:ab) is neither.
        date.m_bHasTime = false;
        const std::string_view year = WithoutDateWord(timeToken); // "2005年"
        date.m_nYear = year.size() == 4 ? ReadWrittenYear(year) : 0;
    } else {
        pos = timeStart; // the token starts the name
    }
    if (date.m_nYear == 0)
        return false;
    return !d.timeAfterYear || ReadTimeAfterYear(line, pos, date);
}

// The size before the date, as found by FindSizeAndDate.
struct SizeField {
    std::size_t first = 0; // index of the first token of the size field
    std::int64_t size = -1;
    std::string_view ownerTail; // the part of the field that belongs to the group
};

// A plain size token: digits, or a size with a unit (1.5K). Device files give their
// "major, minor" instead, which is no size.
bool ReadPlainSize(const FieldTokens& tokens, std::size_t index, std::size_t ownerStart, bool device, SizeField& field)
{
    const std::string_view token = tokens[index].text;
    if (device) {
        if (IsDeviceNumbers(token)) {
            field = {index, -1, {}};
            return true;
        }
        if (index > ownerStart && IsNumeric(token) && IsMajorNumber(tokens[index - 1].text)) {
            field = {index - 1, -1, {}};
            return true;
        }
    }
    // A size starts with a digit: a name is refused without the call.
    std::int64_t size = 0;
    if (!(IsDigit(token.front()) || token.front() == '\0') || !ParseSize(token, size))
        return false;
    field = {index, size, {}};
    return true;
}

// A group name that runs into the size ("group1234"), or a lone letter where the size
// would be (size 0).
bool ReadRunTogetherSize(std::string_view token, std::size_t index, SizeField& field)
{
    if (token.size() == 1 && !IsDigit(token[0])) {
        field = {index, 0, token};
        return true;
    }
    const std::size_t digits = TrailingDigits(token);
    if (digits == 0 || digits == token.size())
        return false;
    const std::string_view group = token.substr(0, token.size() - digits);
    // 12:34 or 1,234 is not a name followed by a size.
    if (group.find_first_of(":,.") != std::string_view::npos)
        return false;
    field = {index, ParseNumber(token.substr(token.size() - digits)), group};
    return true;
}

// Finds the date: the first token, after the owner, that starts a date and follows a
// size. Owners and groups may hold blanks and digits, so the size is whatever stands just
// before the date. Sizes written apart are tried first, a group name running into the
// size only when none is found. `pos` moves past the date.
bool FindSizeAndDate(CFtpListResult& parser, std::string_view line, FieldTokens& tokens, std::size_t ownerStart,
                     bool sizeMayStart, bool device, SizeField& field, std::size_t& pos, CEntryDate& date)
{
    auto tryDateAt = [&](std::size_t index) {
        date = CEntryDate();
        pos = tokens[index].end;
        return ReadDate(parser, line, pos, tokens[index].text, date);
    };
    for (std::size_t i = ownerStart + 1; tokens.Has(i); ++i)
        if (ReadPlainSize(tokens, i - 1, ownerStart, device, field) && tryDateAt(i))
            return true;
    // The number taken for a link count may be the size of a line that has neither.
    if (sizeMayStart && tokens.Has(1) && ReadPlainSize(tokens, 0, 0, device, field) && tryDateAt(1))
        return true;
    for (std::size_t i = ownerStart + 1; tokens.Has(i); ++i)
        if (ReadRunTogetherSize(tokens[i - 1].text, i - 1, field) && tryDateAt(i))
            return true;
    return false;
}

// The same for the SFTP helper's own lines: owner and group are one token each (the helper
// writes their blanks as '_'), so the size stands right after them and the date follows;
// nothing else in the line is tried as a date, whatever the owner or group looks like.
bool FindHelperSizeAndDate(CFtpListResult& parser, std::string_view line, FieldTokens& tokens, std::size_t ownerStart,
                           SizeField& field, std::size_t& pos, CEntryDate& date)
{
    const std::size_t sizeAt = ownerStart + 2;
    if (!tokens.Has(sizeAt + 1) || !ReadPlainSize(tokens, sizeAt, ownerStart, false, field))
        return false;
    date = CEntryDate();
    pos = tokens[sizeAt + 1].end;
    return ReadDate(parser, line, pos, tokens[sizeAt + 1].text, date);
}

// Whether a tab or two blanks in a row stand between the tokens from `from` up to `to`
// (only between tokens are there blanks at all).
bool HasTabOrBlankRun(const FieldTokens& tokens, std::size_t from, std::size_t to)
{
    for (std::size_t i = from + 1; i < to; ++i) {
        const Token before = tokens[i - 1];
        const std::string_view gap(before.text.data() + before.text.size(),
                                   static_cast<std::size_t>(tokens[i].text.data() - before.text.data()) -
                                       before.text.size());
        if (gap.size() == 1) {
            if (gap[0] == '\t')
                return true;
            continue;
        }
        for (std::size_t k = 0; k < gap.size(); ++k)
            if (gap[k] == '\t' || (gap[k] == ' ' && k > 0 && gap[k - 1] == ' '))
                return true;
    }
    return false;
}

// The owner/group text: the tokens from `from` up to `to`, one blank between. A view of
// the line when it stands there as it is, else put together in `target`.
std::string_view OwnerGroup(CFtpListResult& parser, const FieldTokens& tokens, std::size_t from, std::size_t to,
                            std::string_view tail, std::string& target)
{
    target.clear();
    if (from < to) {
        const char* begin = tokens[from].text.data();
        const char* end = tokens[to - 1].text.data() + tokens[to - 1].text.size();
        const std::string_view span(begin, static_cast<std::size_t>(end - begin));
        if (IsAsciiText(span)) {
            // Nothing to convert: the text as it stands, or with a tab or two blanks in a
            // row between the tokens, the tokens joined with one blank.
            if (!HasTabOrBlankRun(tokens, from, to)) {
                if (tail.empty())
                    return span;
                target.assign(span);
            } else {
                for (std::size_t i = from; i < to; ++i) {
                    if (i > from)
                        target += ' ';
                    target.append(tokens[i].text);
                }
            }
        } else if (span.find("  ") == std::string_view::npos && span.find('\t') == std::string_view::npos) {
            parser.SetText(target, 0, span, false); // single blanks apart: one text as it stands
        } else {
            for (std::size_t i = from; i < to; ++i)
                parser.AppendText(target, tokens[i].text);
        }
    }
    if (!tail.empty())
        parser.AppendText(target, tail);
    return target;
}

} // namespace

bool ParseUnixLine(CFtpListResult& parser, std::string_view line, CDirectoryEntry& entry)
{
    std::size_t pos = 0;
    std::string_view permissions;
    if (!GetNextToken(line, pos, permissions) || !StartsWithUnixType(permissions))
        return false;
    if (permissions.size() > 1 && !IsUnixMode(permissions))
        return false;
    std::string_view token;
    if (permissions.size() == 1) {
        // Netware: a file or folder letter and the rights in brackets, one blank between
        // in the permission text.
        if ((permissions[0] != '-' && permissions[0] != 'd') || !GetNextToken(line, pos, token) ||
            !IsNetwareRights(token))
            return false;
        if (token.data() == permissions.data() + 2 && permissions.data()[1] == ' ') {
            const std::size_t start = static_cast<std::size_t>(permissions.data() - line.data());
            parser.SetRepeatedText(entry.m_Permissions, line.substr(start, pos - start));
        } else {
            std::string text;
            parser.SetText(text, 0, permissions, false);
            parser.AppendText(text, token);
            parser.SetSharedText(entry.m_Permissions, text);
        }
    } else {
        parser.SetRepeatedText(entry.m_Permissions, permissions);
    }
    const char type = permissions.front();
    entry.m_bDir = type == 'd' || type == 'l';
    entry.m_bLink = type == 'l';

    FieldTokens tokens(line, pos);

    // After the permissions: a link count or the folder mark, then the owner and group.
    std::size_t ownerStart = 0;
    bool folderMark = false;
    bool linkCount = false;
    if (permissions.size() > 1) {
        if (!tokens.Has(0))
            return false;
        if (tokens[0].text == "folder" && entry.m_bDir) {
            folderMark = true;
            ownerStart = 1;
        } else if (IsNumeric(tokens[0].text)) {
            linkCount = true;
            ownerStart = 1;
        } else if (IsDigitsThenLetter(tokens[0].text)) {
            return false; // the owner runs into the link count
        }
    }

    // The SFTP helper writes every line itself, in one form (see FindHelperSizeAndDate and
    // the name below).
    const bool helperLine = (parser.GetServerType() & SERVERTYPE_SFTP) != 0;
    SizeField field;
    const bool found = helperLine ? FindHelperSizeAndDate(parser, line, tokens, ownerStart, field, pos, entry.m_Date)
                                  : FindSizeAndDate(parser, line, tokens, ownerStart, linkCount,
                                                    type == 'b' || type == 'c', field, pos, entry.m_Date);
    if (!found)
        return false;
    entry.m_nSize = field.size;
    // Put together in a buffer that keeps its room from line to line: no allocation for
    // the text of every line.
    std::string& buffer = parser.ScratchText();
    std::string_view ownerGroup =
        OwnerGroup(parser, tokens, ownerStart, std::max(field.first, ownerStart), field.ownerTail, buffer);
    if (folderMark && !ownerGroup.empty()) {
        if (ownerGroup.data() != buffer.data())
            buffer.assign(ownerGroup);
        buffer.insert(0, "folder ");
        ownerGroup = buffer;
    }
    parser.SetSharedText(entry.m_OwnerGroup, ownerGroup);

    // The name: there must be one, and it starts one blank after the date, so blanks of
    // its own (at its start and its end) stay. In the helper's lines the name follows as it
    // stands, even when it is blanks only, and carries no type mark.
    std::string_view name;
    if (helperLine) {
        const std::string_view rest = parser.WithTrailingBlanks(line.substr(pos));
        if (rest.size() < 2 || rest.front() != ' ')
            return false;
        name = rest.substr(1);
    } else {
        std::size_t namePos = pos;
        if (!GetNextToken(line, namePos, token, true) || pos >= line.size())
            return false;
        name = parser.WithTrailingBlanks(line.substr(pos + 1));
    }
    if (entry.m_bLink) {
        if (const std::size_t arrow = FindString(name, " -> "); arrow != std::string_view::npos) {
            parser.SetText(entry.m_LinkTarget, 0, name.substr(arrow + 4), false);
            name = name.substr(0, arrow);
        }
    }
    if (name.empty())
        return false;
    if (!helperLine && (name.back() == '*' || name.back() == '/' || name.back() == '|'))
        name.remove_suffix(1);
    if (name.empty())
        return false;
    parser.SetText(entry.m_Name, 0, name, true);
    entry.m_bUnsure = false;
    entry.m_Date.m_bHasDate = true;
    return true;
}

} // namespace listing
