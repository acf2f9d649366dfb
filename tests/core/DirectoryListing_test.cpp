/*
 * Tests how a directory listing merges an earlier listing into itself, and how listings behave
 * when copied, assigned and moved. Entry and Listing build the inputs, and Describe turns a result
 * into texts that can be compared in one step. The merge tests go from small tables, one rule at a
 * time, to large random listings checked against a plain search written out in the test. Times are
 * set relative to the clock, so what counts as older or newer does not depend on when the tests
 * run.
 */
#include <gtest/gtest.h>

#include "core/DirectoryListing.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

using platform::CTime;

namespace {

// An hour back, so that the offsets of a few seconds used below stay in the past; only times built
// from the current time lie in the future.
const CTime kListStart = CTime::GetCurrentTime() - 3600;

CDirectoryEntry Entry(const std::string& name, CTime time, bool dir = false, std::int64_t size = 0)
{
    CDirectoryEntry entry;
    entry.m_Name = name;
    std::string lower = name;
    // The lower-case name must match the name, because namesakes are found by it. The unsigned
    // char parameter matters: std::tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    entry.m_LowerName = lower;
    entry.m_EntryTime = time;
    entry.m_bDir = dir;
    entry.m_nSize = size;
    return entry;
}

CDirectoryListing Listing(std::vector<CDirectoryEntry> entries)
{
    CDirectoryListing listing;
    listing.m_Path = CRemotePath("/pub/");
    listing.SetEntries(std::move(entries));
    return listing;
}

// Name and size of every entry, in order: enough to see which version of an entry won.
std::vector<std::string> Describe(const CDirectoryListing& listing)
{
    std::vector<std::string> out;
    // Kind and time are not part of the text, so a test that depends on them has to check them
    // separately.
    for (int i = 0; i < listing.m_nCount; ++i)
        out.push_back(listing.m_pEntries[i].m_Name + ":" + std::to_string(listing.m_pEntries[i].m_nSize));
    return out;
}

using Names = std::vector<std::string>;

} // namespace

TEST(DirectoryListingMerge, IntoAnEmptyListingTakesThePreviousEntriesNotOlderThanSince)
{
    // The limit is inclusive: with since at kListStart, "atSince" stays and "old", ten seconds
    // earlier, goes. A limit in the future leaves nothing, and then there must be no array either.
    const CDirectoryListing previous =
        Listing({Entry("old", kListStart - 10, false, 1), Entry("atSince", kListStart, false, 2),
                 Entry("newer", kListStart + 10, false, 3)});
    struct Case {
        CTime since;
        Names expected;
    } cases[] = {
        {kListStart, {"atSince:2", "newer:3"}},
        {kListStart - 10, {"old:1", "atSince:2", "newer:3"}},
        {CTime::GetCurrentTime() + 3600, {}},
    };
    for (const Case& c : cases) {
        CDirectoryListing fresh = Listing({});
        fresh.Merge(previous, c.since);
        EXPECT_EQ(Describe(fresh), c.expected) << "since " << c.since.GetTime();
        EXPECT_EQ(fresh.m_pEntries == nullptr, c.expected.empty());
    }
}

TEST(DirectoryListingMerge, TwoEmptyListingsStayEmptyWithoutAnArray)
{
    CDirectoryListing fresh = Listing({});
    fresh.Merge(Listing({}), CTime());
    EXPECT_EQ(fresh.m_nCount, 0);
    EXPECT_EQ(fresh.m_pEntries, nullptr);
}

TEST(DirectoryListingMerge, StrictlyNewerEntriesOfTheSameKindReplaceTheListedOnes)
{
    // "dup" and "DUP" share a lower-case name but differ in kind. The older "dup" folder meets the
    // file first, so it is dropped, although it is newer than the "DUP" folder and of its kind.
    CDirectoryListing fresh = Listing({Entry("Older", kListStart, false, 10), Entry("equal", kListStart, false, 20),
                                       Entry("NEWER", kListStart, false, 30), Entry("kind", kListStart, false, 40),
                                       Entry("dup", kListStart, false, 50), Entry("DUP", kListStart, true, 60)});
    CDirectoryEntry newer = Entry("newer", kListStart + 5, false, 31);
    newer.m_bUnsure = true;
    newer.m_Permissions = "-rw-r--r--";
    const CDirectoryListing previous = Listing({
        Entry("older", kListStart - 5, false, 11), // older: the server's version stays
        Entry("equal", kListStart, false, 21),     // equal times never overwrite
        newer,                                     // newer: copied over, field by field
        Entry("kind", kListStart + 5, true, 41),   // a folder against a file: ignored, not appended
        Entry("dup", kListStart + 5, true, 51),    // only the first "dup" (a file) is considered
    });

    fresh.Merge(previous, kListStart);

    EXPECT_EQ(Describe(fresh), (Names{"Older:10", "equal:20", "newer:31", "kind:40", "dup:50", "DUP:60"}));
    // The entry keeps its place at index 2 but takes everything from the newer one, even the
    // spelling of its name.
    const CDirectoryEntry& replaced = fresh.m_pEntries[2];
    EXPECT_TRUE(replaced.m_bUnsure);
    EXPECT_EQ(replaced.m_Permissions, "-rw-r--r--");
    EXPECT_EQ(replaced.m_EntryTime, kListStart + 5);
}

TEST(DirectoryListingMerge, MissingEntriesSurviveOnlyWhenNotOlderThanTheOldestListedOne)
{
    // The oldest entry time starts from the current time, so entries stamped in the
    // future do not raise the bound above now.
    const CTime now = CTime::GetCurrentTime();
    // The bound is the smaller of now and the oldest listed time. In the second case that is now,
    // not now + 1000: "made" at now + 500 survives, while "atBound", an hour old, is dropped.
    struct Case {
        const char* what;
        std::vector<CDirectoryEntry> listed;
        Names expected;
    } cases[] = {
        {"bound is the oldest listed entry",
         {Entry("a", kListStart + 20), Entry("b", kListStart)},
         {"a:0", "b:0", "atBound:7", "made:8"}},
        {"future entries leave the bound at now", {Entry("a", now + 1000)}, {"a:0", "made:8"}},
    };
    for (Case& c : cases) {
        CDirectoryListing fresh = Listing(c.listed);
        const CDirectoryListing previous =
            Listing({Entry("stale", kListStart - 1, false, 6), Entry("atBound", kListStart, false, 7),
                     Entry("made", now + 500, false, 8)});
        fresh.Merge(previous, kListStart);
        EXPECT_EQ(Describe(fresh), c.expected) << c.what;
    }
}

TEST(DirectoryListingMerge, LargeListingsWithNamesakesMergeEntryByEntryInOrder)
{
    // Listings big enough to give the name index collisions and long probe runs, with
    // namesakes on both sides, mixed kinds and times, against the rule applied one older
    // entry after the other on a plain search from the first entry.
    std::uint32_t seed = 12345;
    // The fixed seed makes a failure repeatable. The low bits of such a generator repeat after
    // short periods, so they are shifted out before the remainder is taken.
    auto next = [&seed](std::uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    auto randomListing = [&](int count) {
        std::vector<CDirectoryEntry> entries;
        for (int i = 0; i < count; ++i) {
            // 1200 draws from 1500 numbers give many namesakes, and the two spellings make some of
            // them equal only in lower case.
            const std::string name = (next(2) ? "File-" : "file-") + std::to_string(next(1500));
            // The cast comes before the subtraction, which would wrap around in unsigned
            // arithmetic; the offsets run from -10 to 10 seconds. The size is the entry's
            // position, which tells namesakes of one listing apart.
            entries.push_back(Entry(name, kListStart + static_cast<int>(next(21)) - 10, next(4) == 0, i));
        }
        return entries;
    };
    for (int round = 0; round < 4; ++round) {
        const std::vector<CDirectoryEntry> listed = randomListing(1200);
        const std::vector<CDirectoryEntry> older = randomListing(1200);

        std::vector<CDirectoryEntry> expected = listed;
        // Taken from the listed entries before anything is replaced, so replacements cannot raise
        // the bound.
        CTime oldest = CTime::GetCurrentTime();
        for (const CDirectoryEntry& entry : listed)
            oldest = std::min(oldest, entry.m_EntryTime);
        // Kept apart until the loop ends, so the search sees listed entries only: two older
        // namesakes missing from the listing are both appended.
        std::vector<CDirectoryEntry> taken;
        for (const CDirectoryEntry& old : older) {
            // A replacement counts for later namesakes: once an entry at +5 has won, one at +3 no
            // longer does.
            const auto found = std::find_if(expected.begin(), expected.end(), [&](const CDirectoryEntry& entry) {
                return entry.m_LowerName == old.m_LowerName;
            });
            if (found == expected.end()) {
                if (old.m_EntryTime >= oldest)
                    taken.push_back(old);
            } else if (found->m_bDir == old.m_bDir && old.m_EntryTime > found->m_EntryTime) {
                *found = old;
            }
        }
        expected.insert(expected.end(), taken.begin(), taken.end());

        CDirectoryListing fresh = Listing(listed);
        fresh.Merge(Listing(older), kListStart);
        // Stops the test on a difference, since the loop below uses the count of one side to index
        // the other.
        ASSERT_EQ(Describe(fresh), Describe(Listing(expected))) << "round " << round;
        // Both sides number their sizes from 0, so namesakes may have equal sizes; the times tell
        // such versions apart.
        for (int i = 0; i < fresh.m_nCount; ++i)
            EXPECT_EQ(fresh.m_pEntries[static_cast<std::size_t>(i)].m_EntryTime,
                      expected[static_cast<std::size_t>(i)].m_EntryTime);
    }
}

TEST(DirectoryListingCopy, CopiesAreValuesAndSelfAssignmentKeepsTheEntries)
{
    CDirectoryListing original = Listing({Entry("a", kListStart, false, 1), Entry("b", kListStart, true, -1)});
    original.m_bCached = 1;
    {
        CDirectoryListing copy(original);
        // A large folder is held once however many copies there are, until one changes.
        EXPECT_TRUE(copy.m_pEntries.SharesWith(original.m_pEntries));
        EXPECT_EQ(copy.m_bCached, 1);
        EXPECT_EQ(copy.m_Path, original.m_Path);
        // Writing through the copy has to give it an array of its own first; sharing must
        // therefore be checked before this line.
        copy.m_pEntries[0].m_Name = "changed";
        EXPECT_NE(copy.m_pEntries.get(), original.m_pEntries.get());
        EXPECT_EQ(copy.m_pEntries[0].m_Name, "changed");
    }
    // The original must have kept its entries through both the change to the copy and the copy's
    // destruction.
    EXPECT_EQ(Describe(original), (Names{"a:1", "b:-1"}));

    // Going through a reference avoids the compiler warning for a plain self-assignment. An
    // assignment that let go of its own array first would lose the entries here.
    CDirectoryListing& alias = original;
    original = alias;
    EXPECT_EQ(Describe(original), (Names{"a:1", "b:-1"}));

    // The cached flag, set to 1 above, must be overwritten too and not only the entries.
    original = Listing({});
    EXPECT_EQ(original.m_nCount, 0);
    EXPECT_EQ(original.m_pEntries, nullptr);
    EXPECT_EQ(original.m_bCached, 0);
}

TEST(DirectoryListingCopy, AMovedFromListingIsEmptyAndConsistent)
{
    CDirectoryListing source = Listing({Entry("a", kListStart)});
    CDirectoryListing target(std::move(source));
    EXPECT_EQ(Describe(target), (Names{"a:0"}));
    // Count and array must be reset together, because loops such as the one in Describe trust the
    // count when they index the array.
    EXPECT_EQ(source.m_nCount, 0); // the moved-from state is defined
    EXPECT_EQ(source.m_pEntries, nullptr);
}
