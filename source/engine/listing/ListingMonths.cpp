/*
 * Turns a month name or number from a server listing into 1 to 12, or 0 when the word is no known
 * month. LookupMonth first tries the packed English abbreviations for three-byte words, then
 * lowers the word and searches a table merged from the code-page and UTF-8 names. The text carries
 * no encoding mark here, so both spellings of a name sit side by side and are matched byte for
 * byte. The merged table and the filter derived from it are function-local statics, built when a
 * lookup first gets past the English shortcut and shared by later calls.
 */
#include "engine/listing/ListingMonths.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace listing {

namespace {

// Matching is exact after ASCII letters are lowered, so a name added with an ASCII capital would
// never be found.
struct MonthName {
    // A view of a string literal, so copying and sorting the entries moves no text and the views
    // stay valid for the whole run.
    std::string_view name;
    // Runs from 1 to 12; 0 is kept free to mean no match.
    int month;
};

// Names as they arrive in the servers' own code pages.
constexpr MonthName kCodePageNames[] = {
    {"jan", 1},
    {"1", 1},
    {"01", 1},
    {"j\xE4n", 1},
    {"janv", 1},
    {"gen", 1},
    {"ene", 1},
    {"sty", 1},
    {"\xFF\xED\xE2", 1},
    {"1\x8C\x8E", 1},
    {"1\xC6\xD4", 1},
    {"1\xBF\xF9", 1},
    {"tammi", 1},
    {"jan1", 1},
    {"feb", 2},
    {"2", 2},
    {"02", 2},
    {"f\xE9"
     "b",
     2},
    {"f\xE9v", 2},
    {"fev", 2},
    {"f\xE9vr", 2},
    {"fevr", 2},
    {"fbro", 2},
    {"lut", 2},
    {"\xF4\xE5\xE2", 2},
    {"2\x8C\x8E", 2},
    {"2\xC6\xD4", 2},
    {"2\xBF\xF9", 2},
    {"helmi", 2},
    {"feb2", 2},
    {"mar", 3},
    {"3", 3},
    {"03", 3},
    {"mrz", 3},
    {"m\xE4r", 3},
    {"m\xE4rz", 3},
    {"mars", 3},
    {"mrs", 3},
    {"mzo", 3},
    {"\xEC\xE0\xF0", 3},
    {"mrt", 3},
    {"3\x8C\x8E", 3},
    {"3\xC6\xD4", 3},
    {"3\xBF\xF9", 3},
    {"maalis", 3},
    {"mar3", 3},
    {"apr", 4},
    {"4", 4},
    {"04", 4},
    {"avr", 4},
    {"ab", 4},
    {"abr", 4},
    {"kwi", 4},
    {"\xE0\xEF\xF0", 4},
    {"4\x8C\x8E", 4},
    {"4\xC6\xD4", 4},
    {"4\xBF\xF9", 4},
    {"huhti", 4},
    {"apr4", 4},
    {"may", 5},
    {"5", 5},
    {"05", 5},
    {"mai", 5},
    {"mag", 5},
    {"maj", 5},
    {"\xEC\xE0\xE9", 5},
    {"mei", 5},
    {"5\x8C\x8E", 5},
    {"5\xC6\xD4", 5},
    {"5\xBF\xF9", 5},
    {"touko", 5},
    {"may5", 5},
    {"jun", 6},
    {"june", 6},
    {"6", 6},
    {"06", 6},
    {"juni", 6},
    {"juin", 6},
    {"giu", 6},
    {"cze", 6},
    {"\xE8\xFE\xED", 6},
    {"6\x8C\x8E", 6},
    {"6\xC6\xD4", 6},
    {"6\xBF\xF9", 6},
    {"kes\xE4", 6},
    {"jun6", 6},
    {"jul", 7},
    {"july", 7},
    {"7", 7},
    {"07", 7},
    {"juli", 7},
    {"juil", 7},
    {"jui", 7},
    {"lug", 7},
    {"lip", 7},
    {"\xE8\xFE\xEB", 7},
    {"7\x8C\x8E", 7},
    {"7\xC6\xD4", 7},
    {"7\xBF\xF9", 7},
    {"hein\xE4", 7},
    {"jul7", 7},
    {"aug", 8},
    {"8", 8},
    {"08", 8},
    {"ao\xFB", 8},
    {"ao\xFBt", 8},
    {"aout", 8},
    {"ago", 8},
    {"agto", 8},
    {"sie", 8},
    {"\xE0\xE2\xE3", 8},
    {"8\x8C\x8E", 8},
    {"8\xC6\xD4", 8},
    {"8\xBF\xF9", 8},
    {"elo", 8},
    {"aug8", 8},
    {"avg", 8},
    {"sep", 9},
    {"sept", 9},
    {"9", 9},
    {"09", 9},
    {"set", 9},
    {"sbre", 9},
    {"wrz", 9},
    {"\xF1\xE5\xED", 9},
    {"9\x8C\x8E", 9},
    {"9\xC6\xD4", 9},
    {"9\xBF\xF9", 9},
    {"syys", 9},
    {"sep9", 9},
    {"sept9", 9},
    {"oct", 10},
    {"10", 10},
    {"okt", 10},
    {"ott", 10},
    {"obre", 10},
    {"pa", 10},
    {"\xEE\xEA\xF2", 10},
    {"out", 10},
    {"10\x8C\x8E", 10},
    {"10\xC6\xD4", 10},
    {"10\xBF\xF9", 10},
    {"loka", 10},
    {"oct0", 10},
    {"nov", 11},
    {"11", 11},
    {"nbre", 11},
    {"lis", 11},
    {"\xED\xEE\xFF", 11},
    {"11\x8C\x8E", 11},
    {"11\xC6\xD4", 11},
    {"11\xBF\xF9", 11},
    {"marras", 11},
    {"nov1", 11},
    {"dec", 12},
    {"12", 12},
    {"dez", 12},
    {"d\xE9"
     "c",
     12},
    {"dic", 12},
    {"dbre", 12},
    {"gru", 12},
    {"\xE4\xE5\xEA", 12},
    {"12\x8C\x8E", 12},
    {"12\xC6\xD4", 12},
    {"12\xBF\xF9", 12},
    {"joulu", 12},
    {"dec2", 12},
};

// The names above that hold bytes above 127, written in UTF-8.
constexpr MonthName kUtf8Names[] = {
    {"j\xC3\xA4n", 1},
    {"\xD1\x8F\xD0\xBD\xD0\xB2", 1},
    {"1\xE6\x9C\x88", 1},
    {"1\xEC\x9B\x94", 1},
    {"f\xC3\xA9"
     "b",
     2},
    {"f\xC3\xA9v", 2},
    {"f\xC3\xA9vr", 2},
    {"\xD1\x84\xD0\xB5\xD0\xB2", 2},
    {"2\xE6\x9C\x88", 2},
    {"2\xEC\x9B\x94", 2},
    {"m\xC3\xA4r", 3},
    {"m\xC3\xA4rz", 3},
    {"\xD0\xBC\xD0\xB0\xD1\x80", 3},
    {"3\xE6\x9C\x88", 3},
    {"3\xEC\x9B\x94", 3},
    {"\xD0\xB0\xD0\xBF\xD1\x80", 4},
    {"4\xE6\x9C\x88", 4},
    {"4\xEC\x9B\x94", 4},
    {"\xD0\xBC\xD0\xB0\xD0\xB9", 5},
    {"5\xE6\x9C\x88", 5},
    {"5\xEC\x9B\x94", 5},
    {"\xD0\xB8\xD1\x8E\xD0\xBD", 6},
    {"6\xE6\x9C\x88", 6},
    {"6\xEC\x9B\x94", 6},
    {"kes\xC3\xA4", 6},
    {"\xD0\xB8\xD1\x8E\xD0\xBB", 7},
    {"7\xE6\x9C\x88", 7},
    {"7\xEC\x9B\x94", 7},
    {"hein\xC3\xA4", 7},
    {"ao\xC3\xBB", 8},
    {"ao\xC3\xBBt", 8},
    {"\xD0\xB0\xD0\xB2\xD0\xB3", 8},
    {"8\xE6\x9C\x88", 8},
    {"8\xEC\x9B\x94", 8},
    {"\xD1\x81\xD0\xB5\xD0\xBD", 9},
    {"9\xE6\x9C\x88", 9},
    {"9\xEC\x9B\x94", 9},
    {"\xD0\xBE\xD0\xBA\xD1\x82", 10},
    {"10\xE6\x9C\x88", 10},
    {"10\xEC\x9B\x94", 10},
    {"\xD0\xBD\xD0\xBE\xD1\x8F", 11},
    {"11\xE6\x9C\x88", 11},
    {"11\xEC\x9B\x94", 11},
    {"d\xC3\xA9"
     "c",
     12},
    {"\xD0\xB4\xD0\xB5\xD0\xBA", 12},
    {"12\xE6\x9C\x88", 12},
    {"12\xEC\x9B\x94", 12},
};

// Counted in bytes, not characters. The longest names in the tables take six bytes, so there is
// room to spare, but a name longer than this limit would be refused before the search.
constexpr std::size_t kLongestName = 15;

// One sorted table, built on first use and never changed, so any thread may read it.
const std::vector<MonthName>& SortedNames()
{
    static const std::vector<MonthName> table = [] {
        std::vector<MonthName> names(std::begin(kCodePageNames), std::end(kCodePageNames));
        names.insert(names.end(), std::begin(kUtf8Names), std::end(kUtf8Names));
        std::sort(names.begin(), names.end(), [](const MonthName& a, const MonthName& b) { return a.name < b.name; });
        // Equal names are adjacent only after the sort. The sort is not stable, so a name listed
        // twice must carry the same month both times, or either one could survive.
        names.erase(std::unique(names.begin(), names.end(),
                                [](const MonthName& a, const MonthName& b) { return a.name == b.name; }),
                    names.end());
        return names;
    }();
    return table;
}

// The twelve English abbreviations, which nearly every listing uses, without a search:
// three letters lowered and packed into one number.
int LookupEnglishMonth(std::string_view name)
{
    std::uint32_t key = 0;
    for (const char c : name) {
        // Letters are checked before packing because a byte above 127 may be a negative char,
        // whose sign extension would fill the upper bits of the key.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return 0;
        // For ASCII letters, setting bit 0x20 lowers the case. "Jan" becomes 0x6A, 0x61, 0x6E and
        // gives the key 0x6A616E.
        key = key << 8 | static_cast<std::uint32_t>(c | 0x20);
    }
    // The parameter type accepts just three letters and the terminator, so an abbreviation of
    // another length does not compile.
    constexpr auto pack = [](const char(&text)[4]) {
        return static_cast<std::uint32_t>(text[0]) << 16 | static_cast<std::uint32_t>(text[1]) << 8 |
               static_cast<std::uint32_t>(text[2]);
    };
    // The order matters: the position in this array plus one is the month returned.
    constexpr std::uint32_t kEnglish[] = {pack("jan"), pack("feb"), pack("mar"), pack("apr"), pack("may"), pack("jun"),
                                          pack("jul"), pack("aug"), pack("sep"), pack("oct"), pack("nov"), pack("dec")};
    for (int month = 0; month < 12; ++month)
        if (kEnglish[month] == key)
            return month + 1;
    return 0;
}

} // namespace

// Accepts a word of any length, and 0 is an ordinary answer for words that are no month.
int LookupMonth(std::string_view name)
{
    // A 0 here is not final: "mai" is three letters but not English, and is found in the table
    // below.
    if (name.size() == 3)
        if (const int month = LookupEnglishMonth(name); month != 0)
            return month;
    // Both limits protect the code below: the length must fit the buffer and the filter's rows,
    // and the first byte is read without another check.
    if (name.empty() || name.size() > kLongestName)
        return 0;
    std::array<char, kLongestName> lowered{};
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Only ASCII capitals are lowered, whatever the locale. Changing bytes above 127 could
        // break a UTF-8 sequence, so a capital accented letter stays as it is and does not match
        // its small form.
        const char c = name[i];
        lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view key(lowered.data(), name.size());
    // Most words that are tried are no month: refused by their length and first byte
    // before the search.
    static const auto kStarts = [] {
        // One row per length from 0 to 15 and one column per first byte. The bytes are cast to
        // unsigned char here and at the look-up, since a negative char would index outside the
        // row.
        std::array<std::array<bool, 256>, kLongestName + 1> starts{};
        for (const MonthName& entry : SortedNames())
            if (!entry.name.empty() && entry.name.size() <= kLongestName) // no longer name is looked up
                starts[entry.name.size()][static_cast<unsigned char>(entry.name.front())] = true;
        return starts;
    }();
    // "readme" stops here, as no six-byte name starts with r; "march" goes on, because the UTF-8
    // form of a five-byte name starts with m.
    if (!kStarts[key.size()][static_cast<unsigned char>(key.front())])
        return 0;
    const auto& table = SortedNames();
    // The comparison must order names as the sort did, or the binary search could miss entries.
    const auto found = std::lower_bound(table.begin(), table.end(), key,
                                        [](const MonthName& entry, std::string_view k) { return entry.name < k; });
    // The search yields the first name not below the key, which need not be equal: "march" lands
    // on "marras" and gives 0.
    return found != table.end() && found->name == key ? found->month : 0;
}

} // namespace listing
