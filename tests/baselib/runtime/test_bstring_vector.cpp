// String collections: the 1-based vector of strings, the most-recently-used
// ring and the vector of vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "runtime/BStringVector.h"
#include "runtime/RTException.h"

namespace {

// Reads the slots straight from items, so the range check of operator[] plays no part. It starts
// at origin and covers count slots: spare capacity up to limit stays out of the result.
std::vector<std::string> contents(const BStringVector& v) {
    std::vector<std::string> out;
    for (int i = BStringVector::origin; i < BStringVector::origin + v.count; ++i) {
        out.emplace_back(v.items[i].c_str());
    }
    return out;
}

using Texts = std::vector<std::string>;

// Appends after whatever v already holds; nothing is cleared first.
void fill_with(BStringVector& v, const Texts& texts) {
    for (const std::string& t : texts) v.append(t.c_str());
}

// ------------------------------------------------------------ BStringVector

TEST(BStringVector, AppendGrowth) {
    BStringVector v;
    EXPECT_EQ(v.append("s1"), 1);
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(v.limit, 10);  // larger of 1 and 0*5/4 + 10
    // Nine more appends bring count to exactly 10. The array must not grow yet, because growth is
    // due only when an append finds count equal to limit.
    for (int i = 2; i <= 10; ++i) v.append(BString(std::to_string(i).c_str()));
    EXPECT_EQ(v.limit, 10);
    BString* before = v.items;
    char* text1 = v.items[1].text;
    EXPECT_EQ(v.append("s11"), 11);
    // The division is an integer one: 50/4 gives 12, plus 10 makes 22.
    EXPECT_EQ(v.limit, 22);  // 10*5/4 + 10
    EXPECT_NE(v.items, before);
    EXPECT_EQ(v.items[1].text, text1);  // buffers move, nothing is copied
    EXPECT_STREQ(v[1].c_str(), "s1");
    EXPECT_STREQ(v[11].c_str(), "s11");
}

TEST(BStringVector, AppendOwnElement) {
    BStringVector v;
    // Ten elements fill the first allocation, so the next append has to reallocate. With fewer,
    // the source element would stay where it is and the test would prove nothing.
    for (int i = 0; i < 10; ++i) v.append("x");
    v.items[1].assign("first");
    v.append(v.items[1]);  // the append grows the array the source lives in
    EXPECT_EQ(v.count, 11);
    EXPECT_STREQ(v[11].c_str(), "first");
}

TEST(BStringVector, CreateResizeRelease) {
    BStringVector v;
    // The first argument sets how many elements exist at once, the second how many fit: slots 1 to
    // 3 can be used without an append.
    v.create(3, 5);
    EXPECT_EQ(v.count, 3);
    EXPECT_EQ(v.limit, 5);
    v.items[1].assign("a");
    v.items[3].assign("c");
    v.resize(2, 0);  // smaller count keeps the storage and the strings
    EXPECT_EQ(v.limit, 5);
    EXPECT_EQ(v.count, 2);
    // Growing back within limit uncovers the old slot as it was, so a caller that wants an empty
    // string there has to clear it.
    v.resize(3, 0);
    EXPECT_STREQ(v.items[3].c_str(), "c");
    // 8 is above the limit of 5, so the array is replaced. The new limit is exactly the 8 asked
    // for, without the extra room that append adds.
    v.resize(8, 0);
    EXPECT_EQ(v.limit, 8);
    EXPECT_STREQ(v.items[1].c_str(), "a");
    v.release_all();
    EXPECT_EQ(v.items, nullptr);
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(v.limit, 0);
}

TEST(BStringVector, ReleaseWithoutFreeingForgetsBorrowedBuffers) {
    char borrowed[16] = "shared";
    BStringVector v;
    v.create(1, 0);
    v.items[1].text = borrowed;  // a buffer that belongs elsewhere
    // 15 leaves one of the 16 bytes for the terminator; 6 is the length of "shared".
    v.items[1].limit = 15;
    v.items[1].length = 6;
    // The buffer is a local array, so delete[] on it would be undefined behaviour. Clearing items
    // also keeps the destructor of v from reaching it later.
    v.release(false);  // must not delete[] the borrowed buffer
    EXPECT_EQ(v.items, nullptr);
    EXPECT_STREQ(borrowed, "shared");
}

TEST(BStringVector, IndexOutsideCountIsAnError) {
    LogCapture log;
    BStringVector v;
    v.append("a");
    // Both ends are checked. Index 0 lies below the 1-based range, and index 2 is refused although
    // the array has room for 10: count decides, not limit.
    EXPECT_THROW(v[0], RTException);
    EXPECT_THROW(v[2], RTException);
    EXPECT_THROW(v.create(-1, 0), RTException);
}

TEST(BStringVector, CopyAndTake) {
    BStringVector a, b, c;
    fill_with(a, {"x", "y", "z"});
    // Gives the target earlier contents, to show that copy replaces them and does not append.
    b.append("old1");
    b.copy(a);
    EXPECT_EQ(contents(b), (Texts{"x", "y", "z"}));
    // Different buffers mean a deep copy: later changes to one vector can't show in the other.
    EXPECT_NE(b.items[1].text, a.items[1].text);
    BString* array = a.items;
    // The array itself changes hands, hence the same pointer in c. The source must end up empty,
    // or both destructors would free one array.
    c.take(a);
    EXPECT_EQ(c.items, array);
    EXPECT_EQ(contents(c), (Texts{"x", "y", "z"}));
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(a.count, 0);
}

TEST(BStringVector, UniqueMergeBlank) {
    BStringVector v;
    fill_with(v, {"a", "b", "c"});
    // A string already present yields its existing index, and count stays at 3.
    EXPECT_EQ(v.add_unique(BString("c")), 3);
    EXPECT_EQ(v.count, 3);
    v.blank(BString("b"));
    EXPECT_EQ(v.items[2].length, 0);
    EXPECT_NE(v.items[2].text, nullptr);  // keeps its buffer and slot
    // The slot blanked above is filled before the vector is extended, so "new" lands at 2. With no
    // blank slot left, "d" then goes to the end at 4.
    EXPECT_EQ(v.add_unique(BString("new")), 2);
    EXPECT_EQ(v.add_unique(BString("d")), 4);
    BStringVector other;
    fill_with(other, {"d", "e", "a", "f"});
    // "d" and "a" are already in v and are skipped; "e" and "f" follow in their order in other.
    v.merge(other);
    EXPECT_EQ(contents(v), (Texts{"a", "new", "c", "d", "e", "f"}));
}

TEST(BStringVector, FindCaseRules) {
    BStringVector v;
    // 0 can stand for "not found" because valid indexes start at 1. An empty vector, with no array
    // allocated yet, must give the same answer.
    EXPECT_EQ(v.find(BString("a")), 0);
    EXPECT_EQ(v.find_nocase(BString("a")), 0);
    fill_with(v, {"Alpha", "beta", "alpha"});
    EXPECT_EQ(v.find(BString("alpha")), 3);
    // The first match from the front wins: "Alpha" at 1, not "alpha" at 3.
    EXPECT_EQ(v.find_nocase(BString("ALPHA")), 1);
    EXPECT_EQ(v.find(BString("ALPHA")), 0);
}

// A shorter string sorts before a longer one, and only equal lengths are compared by their
// characters. So "bb" goes after "c", and "a" goes before both "b" and "aa". A string already
// present returns 0 and leaves the vector as it was.
TEST(BStringVector, InsertSortedUsesLengthFirstOrder) {
    struct Case {
        Texts start;
        const char* add;
        int result;
        Texts end;
    };
    const Case cases[] = {
        {{"a", "c"}, "b", 2, {"a", "b", "c"}},   {{"a", "c"}, "bb", 3, {"a", "c", "bb"}},
        {{"a", "c"}, "c", 0, {"a", "c"}},        {{}, "z", 1, {"z"}},
        {{"b", "aa"}, "a", 1, {"a", "b", "aa"}},
    };
    for (const Case& c : cases) {
        BStringVector v;
        fill_with(v, c.start);
        EXPECT_EQ(v.insert_sorted(BString(c.add)), c.result) << c.add;
        EXPECT_EQ(contents(v), c.end) << c.add;
    }
    // Inserting into a full vector grows it.
    BStringVector full;
    // Appends "b" to "k", ten strings, which uses up the limit of 10. Inserting "a" in front then
    // has to grow the array and also shift each element, moving "k" from 10 to 11.
    for (int i = 0; i < 10; ++i) full.append(std::string(1, char('b' + i)).c_str());
    EXPECT_EQ(full.insert_sorted(BString("a")), 1);
    EXPECT_EQ(full.count, 11);
    EXPECT_STREQ(full[11].c_str(), "k");
}

TEST(BStringVector, RemoveAndRemoveAt) {
    BStringVector v;
    fill_with(v, {"a", "b", "c", "d"});
    v.remove(BString("b"));
    EXPECT_EQ(contents(v), (Texts{"a", "c", "d"}));
    EXPECT_EQ(v.items[4].text, nullptr);  // last slot empty without a buffer
    v.remove(BString("zz"));
    EXPECT_EQ(v.count, 3);
    // Positions outside 1 to count, here 0 and 4 with three elements, are ignored; operator[]
    // would throw for them.
    v.remove_at(0);
    v.remove_at(4);
    EXPECT_EQ(contents(v), (Texts{"a", "c", "d"}));
    v.remove_at(1);
    EXPECT_EQ(contents(v), (Texts{"c", "d"}));
    EXPECT_EQ(v.items[3].text, nullptr);
    // Removing from the back, 2 and then 1, keeps both positions valid at the time of the call.
    v.remove_at(2);
    v.remove_at(1);
    EXPECT_EQ(v.count, 0);
}

TEST(BStringVector, SwapFillSort) {
    BStringVector v;
    fill_with(v, {"ccc", "a", "bb", "b", "aa"});
    v.swap(1, 2);
    EXPECT_EQ(contents(v), (Texts{"a", "ccc", "bb", "b", "aa"}));
    v.swap(1, 6);  // outside: nothing
    v.swap(0, 1);
    v.swap(3, 3);
    EXPECT_EQ(contents(v), (Texts{"a", "ccc", "bb", "b", "aa"}));
    // The same length-first order as insert_sorted: "b" comes before "aa".
    v.sort();
    EXPECT_EQ(contents(v), (Texts{"a", "b", "aa", "bb", "ccc"}));
    // Slot 5 holds "ccc" after the sort. Its text has to survive while the slots around it, and
    // the slot itself, are being assigned.
    v.fill(v.items[5]);  // the source is itself an element
    EXPECT_EQ(contents(v), (Texts{"ccc", "ccc", "ccc", "ccc", "ccc"}));
}

TEST(BStringVector, PrintForms) {
    BStringVector v;
    fill_with(v, {"one", "two"});
    v.items[2].release();  // an element without a buffer prints as empty
    MemoryFile out;
    v.print(out.get(), "Names", "\n");
    EXPECT_EQ(out.text(), "\n        Names(2)\n    1 | one\n    2 | \n");
    MemoryFile info;
    v.print_info(info.get(), "v", nullptr);
    char expect[96];
    // The array address differs from run to run, so the expected text is built from the live
    // pointer. The 10 is the limit left by the first append.
    std::snprintf(expect, sizeof expect, "v(2,10,%p)\n", static_cast<void*>(v.items));
    EXPECT_EQ(info.text(), expect);
}

// -------------------------------------------------------------- BStringRing

Texts slots(const BStringRing& r) {
    // Storage order, which differs from age order once the ring has wrapped.
    return contents(r.entries);
}

// Age order: recent(1) is the newest entry and recent(count) the oldest.
Texts order(const BStringRing& r) {
    Texts out;
    for (int k = 1; k <= r.entries.count; ++k) out.emplace_back(r.recent(k).c_str());
    return out;
}

TEST(BStringRing, FillsThenOverwritesOldest) {
    BStringRing r(3, 0, 0);
    // Three strings fill the ring; "s" then wraps round to slot 1 and replaces "p", the oldest.
    for (const char* t : {"p", "q", "r", "s"}) r.add(BString(t), false);
    EXPECT_EQ(slots(r), (Texts{"s", "q", "r"}));
    EXPECT_EQ(r.newest, 1);
    EXPECT_EQ(order(r), (Texts{"s", "r", "q"}));
    EXPECT_EQ(r.add(BString("t"), false), 2);
    EXPECT_EQ(r.add(BString("u"), false), 3);  // slot 3 is reused in turn
    EXPECT_EQ(r.add(BString("v"), false), 1);
    EXPECT_EQ(slots(r), (Texts{"v", "t", "u"}));
    // Ages outside 1 to count give an empty string, not an exception.
    EXPECT_TRUE(r.recent(0).empty());
    EXPECT_TRUE(r.recent(4).empty());
}

TEST(BStringRing, ReAddingMakesNewest) {
    struct Case {
        Texts feed;  // strings added in order
        const char* again;
        int slot;
        Texts slots;
        Texts order;
    };
    // In a full ring the entries newer than the match each move back one slot, and the match takes
    // the slot of the newest. Feeding p, q, r, s gives slots s, q, r with newest 1. Adding "r"
    // again moves "s" into slot 3 and puts "r" into slot 1, while "q" stays.
    const Case cases[] = {
        // Full and wrapped, found after newest.
        {{"p", "q", "r", "s"}, "r", 1, {"r", "q", "s"}, {"r", "s", "q"}},
        // Full and wrapped, found before newest.
        {{"a", "b", "c", "d", "e"}, "d", 2, {"e", "d", "c"}, {"d", "e", "c"}},
        // Full and wrapped, the oldest entry.
        {{"p", "q", "r", "s"}, "q", 1, {"q", "r", "s"}, {"q", "s", "r"}},
        // Not full: removed and appended.
        {{"a", "b"}, "a", 2, {"b", "a"}, {"a", "b"}},
        // Full but not wrapped.
        {{"a", "b", "c"}, "a", 3, {"b", "c", "a"}, {"a", "c", "b"}},
        // Already newest: nothing changes.
        {{"a", "b", "c", "d"}, "d", 1, {"d", "b", "c"}, {"d", "c", "b"}},
    };
    for (const Case& c : cases) {
        BStringRing r(3, 0, 0);
        for (const std::string& t : c.feed) r.add(BString(t.c_str()), false);
        const Texts before = order(r);
        EXPECT_EQ(r.add(BString(c.again), false), c.slot) << c.again;
        EXPECT_EQ(slots(r), c.slots) << c.again;
        EXPECT_EQ(order(r), c.order) << c.again;
        // The relative age of the other entries is kept.
        Texts rest_before, rest_after;
        for (const std::string& t : before) {
            if (t != c.again) rest_before.push_back(t);
        }
        // Starts at 1 to skip the re-added string, which is now the newest. What remains must
        // equal the earlier order without that string.
        for (size_t k = 1; k < c.order.size(); ++k) rest_after.push_back(c.order[k]);
        EXPECT_EQ(rest_after, rest_before) << c.again;
    }
}

TEST(BStringRing, DuplicatesAllowedAndOwnEntry) {
    BStringRing r(3, 0, 0);
    // With true, the string is added without regard to an equal entry, so both copies take a slot.
    r.add(BString("a"), true);
    r.add(BString("a"), true);
    EXPECT_EQ(slots(r), (Texts{"a", "a"}));
    r.add(BString("b"), false);
    r.add(BString("c"), false);  // wraps over the oldest "a"
    EXPECT_EQ(order(r), (Texts{"c", "b", "a"}));
    // The argument is the "a" in slot 2, and the move writes "b" into that very slot. The text
    // must be kept before the shifting starts, or "b" would be added in its place.
    r.add(r.recent(3), false);  // an entry of the ring itself
    EXPECT_EQ(order(r), (Texts{"a", "c", "b"}));
}

TEST(BStringRing, LongRunKeepsAgeOrder) {
    // A reference model: newest first, at most capacity entries.
    BStringRing r(5, 0, 0);
    Texts model;
    // A fixed seed makes each run use the same sequence, so a failing step can be reproduced.
    unsigned seed = 12345;
    for (int step = 0; step < 400; ++step) {
        seed = seed * 1103515245u + 12345u;
        // Eight letters against five slots give a mix of repeats and evictions. The higher bits
        // are taken because the low bits of such a generator repeat after short periods.
        const std::string t(1, static_cast<char>('a' + (seed >> 16) % 8));
        r.add(BString(t.c_str()), false);
        for (auto it = model.begin(); it != model.end(); ++it) {
            if (*it == t) {
                model.erase(it);
                // The model holds no duplicates, so one erase is enough; the loop must also stop
                // here because erase invalidates the iterator.
                break;
            }
        }
        model.insert(model.begin(), t);
        if (model.size() > 5) model.pop_back();
        ASSERT_EQ(order(r), model) << "step " << step;
    }
}

TEST(BStringRing, PrintBothOrders) {
    BStringRing r(3, 0, 0);
    for (const char* t : {"p", "q", "r", "s"}) r.add(BString(t), false);
    MemoryFile out;
    // Prints the entries twice, first by slot and then from newest to oldest.
    r.print(out.get(), "Recent", "\n");
    EXPECT_EQ(out.text(),
              "\n        Recent(3)\n    1 | s\n    2 | q\n    3 | r\n"
              "\n        Recent(3) FILO ORDER\n    1 | s\n    2 | r\n    3 | q\n");
}

TEST(BStringRing, CapacityMustBePositive) {
    LogCapture log;
    EXPECT_THROW(BStringRing(0, 0, 0), RTException);
}

// ----------------------------------------------------------- BStringVector2

TEST(BStringVector2, AppendCopiesRows) {
    BStringVector2 table;
    BStringVector row;
    fill_with(row, {"a", "b"});
    EXPECT_EQ(table.append(row), 1);
    EXPECT_EQ(table.limit, 10);
    row.items[1].assign("changed");
    EXPECT_STREQ(table[1][1].c_str(), "a");  // a copy, not a view
    // Ten more rows make eleven, one past the limit of 10, so the table grows and row 1 has to
    // survive the move.
    for (int i = 2; i <= 11; ++i) table.append(row);
    EXPECT_EQ(table.count, 11);
    EXPECT_EQ(table.limit, 22);
    EXPECT_EQ(contents(table[1]), (Texts{"a", "b"}));
    EXPECT_EQ(contents(table[11]), (Texts{"changed", "b"}));
    // Row 12 still fits the limit of 22, so this covers copying from within the table without
    // growth.
    table.append(table[1]);  // a row of the table itself
    EXPECT_EQ(contents(table[12]), (Texts{"a", "b"}));
}

TEST(BStringVector2, CreateResizeRelease) {
    BStringVector2 t;
    t.create(2, 4);
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(t.limit, 4);
    EXPECT_NE(t.rows[1].items, nullptr);  // each row created empty
    EXPECT_EQ(t.rows[1].count, 0);
    t.rows[2].append("kept");
    // 9 exceeds the limit of 4, so the rows move to a new array. Strings already stored must come
    // along, and the added rows start empty.
    t.resize(9, 0);
    EXPECT_EQ(t.limit, 9);
    EXPECT_STREQ(t[2][1].c_str(), "kept");
    EXPECT_EQ(t[9].count, 0);
    t.release(true);
    EXPECT_EQ(t.rows, nullptr);
    EXPECT_EQ(t.count, 0);
}

TEST(BStringVector2, Print) {
    BStringVector2 t;
    BStringVector row;
    fill_with(row, {"x"});
    t.append(row);
    MemoryFile out;
    // Each row is printed by the vector's own print, under a heading made of the table name and
    // the row index.
    t.print(out.get(), "T");
    EXPECT_EQ(out.text(), "\n T\n  T[1]\n\n        T(1)\n    1 | x\n");
}

}  // namespace
