// Sparse matrix storage and assembly: sizing and accounting, entry access and
// its errors, element assembly (also from several threads), mapped loads and
// block maps, row edits, structural builders, the progress hooks and the
// sparse row algebra.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "SparseTesting.h"
#include "containers/DMatrix.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "runtime/ServiceThread.h"
#include "runtime/TraceStack.h"
#include "toolkit/SparseRowAlgebra.h"

namespace {

using namespace sparse_testing;

// Expected byte counts are written as multiples of this size. The row array holds one slot more
// than the reserve because rows are numbered from 1, so a reserve of 12 costs 13 slots.
const int64_t slot = static_cast<int64_t>(sizeof(LDVector));
const int64_t cross_slot = static_cast<int64_t>(sizeof(LLVector));
const double nan = std::numeric_limits<double>::quiet_NaN();

/// Fills an LVector with the given numbers.
void set_list(LVector& v, std::initializer_list<int32_t> values) {
    // Lists count from 1, hence the increment before each store in the loop; element 0 is left
    // alone.
    v.resize(static_cast<int32_t>(values.size()), -1);
    int32_t k = 0;
    for (int32_t x : values) v[++k] = x;
}

/// Fills a DMatrix row by row.
void set_block(DMatrix& b, const Dense& a) {
    // The column count comes from the first row, so `a` needs at least one row, and no later row
    // may be longer than the first. Indices shift by one because DMatrix counts from 1.
    b.Create(static_cast<int32_t>(a.size()), static_cast<int32_t>(a[0].size()), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t j = 0; j < a[i].size(); ++j) {
            b(static_cast<int>(i) + 1, static_cast<int>(j) + 1) = a[i][j];
        }
    }
}

using SparseMatrixTest = SparseTest;

// ---- Construction, sizing, accounting

TEST_F(SparseMatrixTest, DefaultMatrixIsEmpty) {
    SparseMatrix m;
    EXPECT_EQ(m.digits, 10);
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.columns, 0);
    EXPECT_EQ(m.reserve, 0);
    EXPECT_EQ(m.row, nullptr);
    EXPECT_EQ(m.cross, nullptr);
    EXPECT_EQ(m.tag, 0);
    EXPECT_FALSE(m.cross_valid);
    EXPECT_EQ(m.work.length, 0);
    EXPECT_EQ(m.work.name, nullptr);
    // With no slot array at all, a read must answer 0 before it touches the null `row` pointer.
    EXPECT_EQ(m.get(1, 1), 0.0);
    EXPECT_EQ(ctx->bytes, 0);
}

TEST_F(SparseMatrixTest, ConstructorsAllocateExactlyTheSlotsAskedFor) {
    SparseMatrix m;
    m.construct1(5, 7, 12);
    EXPECT_EQ(m.rows, 5);
    EXPECT_EQ(m.columns, 7);
    EXPECT_EQ(m.reserve, 12);
    EXPECT_EQ(ctx->bytes, 13 * slot);

    m.construct1(6, 6, 2);  // reserve below rows: rows win; the old slots are freed
    EXPECT_EQ(m.reserve, 6);
    EXPECT_EQ(ctx->bytes, 7 * slot);

    SparseMatrix tagged;
    // The 64-bit third argument picks the overload that takes a tag. No reserve is given there, so
    // it falls back to the 4 rows, which makes 5 slots.
    tagged.construct1(4, 3, int64_t{0x123456789});
    EXPECT_EQ(tagged.reserve, 4);
    EXPECT_EQ(tagged.tag, 0x123456789);
    EXPECT_EQ(ctx->bytes, 7 * slot + 5 * slot);

    // The entry gives `m` some content, so the loop below can tell that construct2 takes over the
    // sizes but leaves each row of the new matrix empty, slot 0 included.
    m.add_entry(2, 3, 0, 1.5);
    SparseMatrix like;
    like.construct2(m);
    EXPECT_EQ(like.rows, 6);
    EXPECT_EQ(like.columns, 6);
    EXPECT_EQ(like.reserve, 6);
    for (int32_t i = 0; i <= like.reserve; ++i) EXPECT_EQ(like.row[i].length, 0) << i;
}

TEST_F(SparseMatrixTest, ShrinkingAndRegrowingWithinTheReserveShowsOldRowsAgain) {
    SparseMatrix m;
    m.resize1(100, 100, -1);
    for (int32_t i = 1; i <= 100; ++i) m.add_entry(i, i, 0, i);
    LDVector* slots = m.row;
    // Only the row count drops. Rows 51 to 100 keep their entries in their slots, hidden from get
    // until the count rises again, so code that regrows a matrix must not expect empty rows.
    m.resize1(50, 100, -1);
    EXPECT_EQ(m.rows, 50);
    EXPECT_EQ(m.get(60, 60), 0.0);  // beyond rows
    m.resize1(100, 100, -1);
    EXPECT_EQ(m.row, slots);  // within the reserve: same slot array
    for (int32_t i = 51; i <= 100; ++i) EXPECT_EQ(m.get(i, i), i) << i;
}

TEST_F(SparseMatrixTest, GrowingMovesRowsWithoutCopyingAndDropsTheCrossIndex) {
    SparseMatrix m;
    m.resize1(3, 3, -1);
    m.add_entry(2, 1, 0, 4.0);
    m.add_entry(2, 3, 0, 5.0);
    // The address of row 2's column array is remembered here; finding the same address after the
    // growth proves that the slot was moved and its arrays were not reallocated.
    const int32_t* columns = m.row[2].index;
    // Four slots (three rows and slot 0) are taken off, which leaves the bytes held by the row's
    // own arrays. This amount must stay the same through the growth.
    const int64_t row_bytes = ctx->bytes - 4 * slot;

    m.allocate_cross();
    EXPECT_EQ(m.cross_slots, 3);
    EXPECT_EQ(ctx->bytes, 4 * slot + row_bytes + 4 * cross_slot);
    m.cross_valid = 1;  // as the cross index builder leaves it
    m.resize1(2, 3, -1);
    EXPECT_TRUE(m.cross_valid) << "a resize within the reserve keeps the cross index";

    // A reserve of 20 exceeds the present 3, so a new slot array is made. The cross index was
    // sized for the old one and is freed, which is why the byte count below has no cross slots
    // left in it.
    m.resize1(10, 10, 20);
    EXPECT_EQ(m.reserve, 20);
    EXPECT_FALSE(m.cross_valid);
    EXPECT_EQ(m.cross, nullptr);
    EXPECT_EQ(m.cross_slots, 0);
    EXPECT_EQ(m.row[2].index, columns) << "rows are moved, not copied";
    EXPECT_EQ(entries(m, 2), (Entries{{1, 4.0}, {3, 5.0}}));
    EXPECT_EQ(m.row[2].owner, ctx->index);
    EXPECT_EQ(ctx->bytes, 21 * slot + row_bytes);

    m.allocate_cross();
    m.cross_valid = 1;
    // A digits value other than the default 10 shows that release keeps this setting, as it keeps
    // the column count, while rows, reserve and all counted storage go.
    m.set_digits(16);
    m.release();
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.reserve, 0);
    EXPECT_EQ(m.columns, 10);
    EXPECT_EQ(m.digits, 16);
    EXPECT_FALSE(m.cross_valid);
    EXPECT_EQ(ctx->bytes, 0);
    m.resize1(4, 4, -1);  // starts again from no slots
    EXPECT_EQ(m.reserve, 4);
    EXPECT_EQ(m.get(2, 1), 0.0);
    EXPECT_FALSE(m.cross_valid);
}

TEST_F(SparseMatrixTest, ARowGrowsByAQuarterPlusEight) {
    SparseMatrix m;
    m.resize1(1, 100, -1);
    std::vector<int32_t> limits;
    // Thirty entries go through three capacities: 8 at first, then 8 + 2 + 8 = 18 at the ninth
    // entry, then 18 + 4 + 8 = 30 at the nineteenth, with the quarter rounded down. Descending
    // columns make each insertion shift the whole row, so the order check covers the moves too.
    for (int32_t c = 30; c >= 1; --c) {  // every insertion at the front
        m.add_entry(1, c, 0, 1.0);
        if (limits.empty() || limits.back() != m.row[1].limit) limits.push_back(m.row[1].limit);
    }
    EXPECT_EQ(limits, (std::vector<int32_t>{8, 18, 30}));
    EXPECT_TRUE(rows_ascending(m));
}

TEST_F(SparseMatrixTest, StructureCopies) {
    SparseMatrix a;
    load_dense(a, {{1, 0, 2}, {0, 3, 0}, {4, 0, 5}});
    a.row[2].xresize(1, 40);  // a larger capacity to inherit

    SparseMatrix s;
    s.copy_structure(a);
    EXPECT_EQ(s.rows, 3);
    EXPECT_EQ(s.columns, 3);
    EXPECT_EQ(entries(s, 1), (Entries{{1, 0.0}, {3, 0.0}}));
    EXPECT_EQ(entries(s, 3), (Entries{{1, 0.0}, {3, 0.0}}));
    EXPECT_GE(s.row[2].limit, 40);

    SparseMatrix c;
    c.copy_rows(a, 1, 0);  // all rows, sized like a
    EXPECT_EQ(dense_of(c), dense_of(a));
    // Rows 2 and 3 are replaced and not added to: the 3 already in row 2 becomes -6, where a sum
    // would give -3. Row 1 lies outside the range and keeps its copy.
    c.copy_rows_scaled(a, 2, 3, -2.0);
    EXPECT_EQ(dense_of(c), (Dense{{1, 0, 2}, {0, -6, 0}, {-8, 0, -10}}));
    EXPECT_EQ(error_of([&] { c.copy_rows(a, 1, 4); }), "BAD MATRIX MAP ROW");
}

// ---- Entry access

TEST_F(SparseMatrixTest, AddEntryKeepsColumnsAscendingAndSumsRepeats) {
    SparseMatrix m;
    m.resize1(1, 10, -1);
    // The return value is the entry's position in the row after the insertion. Column 2 goes in
    // front of column 5 and gets position 1, column 9 then gets 3, and the repeated column 2 is
    // found at 1 and summed to 6.
    EXPECT_EQ(m.add_entry(1, 5, 0, 1.0), 1);
    EXPECT_EQ(m.add_entry(1, 2, 0, 2.0), 1);
    EXPECT_EQ(m.add_entry(1, 9, 0, 3.0), 3);
    EXPECT_EQ(m.add_entry(1, 2, 0, 4.0), 1);
    EXPECT_EQ(entries(m, 1), (Entries{{2, 6.0}, {5, 1.0}, {9, 3.0}}));
}

TEST_F(SparseMatrixTest, SetOverwritesGetReadsAndHintsOnlyStartTheSearch) {
    SparseMatrix m;
    m.resize1(2, 40, -1);
    // Even columns only, so column c sits at position c / 2 and the odd columns are free for
    // insertions in the middle.
    for (int32_t c = 2; c <= 40; c += 2) m.set(1, c, 0, c);
    EXPECT_EQ(m.set(1, 10, 3, -1.0), 5);  // a good hint
    EXPECT_EQ(m.get(1, 10), -1.0);
    // A hint past the column would insert out of order; it is taken as 0.
    EXPECT_EQ(m.set(1, 3, 15, 3.0), 2);
    // Hint 99 is past the end of the row. Column 3 has just been inserted, so the row starts 2, 3,
    // 4, 6 and column 5 belongs at position 4.
    EXPECT_EQ(m.add_entry(1, 5, 99, 5.0), 4);
    EXPECT_TRUE(rows_ascending(m));

    // The starting value 7 makes it visible that get_at writes `v` in both cases: the stored
    // number when the column exists, and 0 together with position 0 when it does not.
    double v = 7.0;
    EXPECT_EQ(m.get_at(1, 5, v), 4);
    EXPECT_EQ(v, 5.0);
    EXPECT_EQ(m.get_at(1, 7, v), 0);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(m.get(1, 41), 0.0);
    EXPECT_EQ(m.get(0, 2), 0.0);

    // In set and load_entry a row or column number of 0 or less means "not assigned": the call
    // returns 0 and stores nothing. A row above the row count is an error instead, and add_entry
    // refuses row 0 as well.
    EXPECT_EQ(m.set(0, 3, 0, 1.0), 0);
    EXPECT_EQ(m.set(2, 0, 0, 1.0), 0);
    EXPECT_EQ(m.row[2].length, 0);
    EXPECT_EQ(m.load_entry(0, 3, 0, 1.0), 0);
    EXPECT_EQ(m.load_entry(2, -1, 0, 1.0), 0);
    EXPECT_EQ(m.load_entry(2, 3, 0, 1.0), 1);
    EXPECT_EQ(m.load_entry(2, 3, 0, 1.0), 1);
    EXPECT_EQ(m.get(2, 3), 2.0);

    // scale_entry changes an existing entry only. A missing column gives 0 and is not inserted, so
    // the row length stays 1.
    EXPECT_EQ(m.scale_entry(2, 3, 0, 4.0), 1);
    EXPECT_EQ(m.get(2, 3), 8.0);
    EXPECT_EQ(m.scale_entry(2, 4, 0, 4.0), 0);
    EXPECT_EQ(m.scale_entry(0, 3, 0, 4.0), 0);
    EXPECT_EQ(m.row[2].length, 1);
}

TEST_F(SparseMatrixTest, RowsOutsideTheMatrixAreRefusedOrAnswerZero) {
    SparseMatrix m;
    m.resize1(4, 4, 10);  // slots beyond rows exist but are not rows
    m.add_entry(4, 4, 0, 1.0);
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"set", [&] { m.set(5, 1, 0, 1.0); }},
        {"add_entry", [&] { m.add_entry(5, 1, 0, 1.0); }},
        {"add_entry row 0", [&] { m.add_entry(0, 1, 0, 1.0); }},
        {"load_entry", [&] { m.load_entry(5, 1, 0, 1.0); }},
        {"scale_entry", [&] { m.scale_entry(5, 1, 0, 1.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int category = 0;
        EXPECT_EQ(error_of(c.call, &category), "BAD MATRIX MAP ROW");
        EXPECT_EQ(category, stop_exec);
    }
    // Slot 5 exists because the reserve is 10, so a late range check could have written into it
    // unnoticed. Both slots must still be empty after the refused calls.
    EXPECT_EQ(m.row[5].length, 0);
    EXPECT_EQ(m.row[0].length, 0);
    EXPECT_EQ(m.get(5, 1), 0.0);
    // Unlike the calls above, combine_rows answers 0 for a row beyond the matrix without raising
    // an error, even though row 4 has a diagonal of 1, and it leaves row 4 as it was.
    EXPECT_EQ(m.combine_rows(1, 5, 1.0), 0.0);
    EXPECT_EQ(m.combine_rows(5, 4, 1.0), 0.0);
    EXPECT_EQ(entries(m, 4), (Entries{{4, 1.0}}));
}

// ---- Assembly

TEST_F(SparseMatrixTest, MappedSubmatrixLoadsZerosAndSkipsUnassignedNumbers) {
    SparseMatrix m;
    m.resize1(3, 3, -1);
    LVector list, row_map, column_map;
    set_list(list, {3, 1, 2});
    set_list(row_map, {1, 0, 3});     // local 2 has no equation
    set_list(column_map, {2, 1, 3});  // local 1 -> column 2, local 2 -> column 1
    DMatrix block;
    set_block(block, {{1, 2, 3}, {4, 0, 6}, {7, 8, 9}});
    // The first load inserts the entries and the second adds onto them, so each expected value is
    // twice the block's. The zero at block(2, 2) still creates an entry at row 1, column 2: the
    // structure depends on the maps and not on the values.
    m.load_submatrix(list, block, row_map, column_map);
    m.load_submatrix(list, block, row_map, column_map);
    // i=1 is local 3 -> row 3; i=2 local 1 -> row 1; i=3 local 2 -> no row.
    EXPECT_EQ(entries(m, 3), (Entries{{1, 6.0}, {2, 4.0}, {3, 2.0}}));
    EXPECT_EQ(entries(m, 1), (Entries{{1, 12.0}, {2, 0.0}, {3, 8.0}}));
    EXPECT_EQ(m.row[2].length, 0);

    LVector outside;
    // Local number 4 is beyond the three-element maps and must raise an error instead of reading
    // past them.
    set_list(outside, {1, 4});
    DMatrix two;
    set_block(two, {{1, 1}, {1, 1}});
    EXPECT_NE(error_of([&] { m.load_submatrix(outside, two, row_map, column_map); }), "");
    // Three list entries against a 2 by 2 block. The first list entry leads to row 3, so the
    // unchanged row 3 below shows that the sizes are compared before anything is added.
    EXPECT_EQ(error_of([&] { m.load_submatrix(list, two, row_map, column_map); }),
              "MATRIX DIMENSION ERROR");
    EXPECT_EQ(entries(m, 3), (Entries{{1, 6.0}, {2, 4.0}, {3, 2.0}}));
}

// The block load walks each row once in column order; what it adds must be
// what element-by-element additions in block order give: the same structure
// and, where a block names one entry twice (a repeated local number, or two
// locals mapped to one column), the same additions in the same order.
TEST_F(SparseMatrixTest, MappedSubmatrixEqualsAdditionsInBlockOrder) {
    uint32_t state = 7;
    // A small congruential generator with a fixed start gives the same maps on each run. The low
    // bits of such a generator repeat quickly, so the lowest eight are shifted away before the
    // range is applied.
    auto next = [&state](uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % range;
    };
    for (int32_t n : {1, 3, 9, 40}) {  // 40 exceeds the sort's small buffer
        SparseMatrix m, reference;
        m.resize1(12, 12, -1);
        reference.resize1(12, 12, -1);
        // Rows 1, 4, 7 and 10 start with one entry and the others empty, so the block meets both
        // kinds of row.
        for (int32_t i = 1; i <= 12; i += 3) {
            m.add_entry(i, 6, 0, 0.5);
            reference.add_entry(i, 6, 0, 0.5);
        }
        LVector list, row_map, column_map;
        list.resize(n, -1);
        row_map.resize(15, -1);
        column_map.resize(15, -1);
        for (int32_t k = 1; k <= 15; ++k) {
            row_map[k] = static_cast<int32_t>(next(13));     // 0: no equation
            column_map[k] = static_cast<int32_t>(next(13));  // 0: no unknown
        }
        // Local numbers run from 1 to 15, so a list of 40 is certain to name some of them more
        // than once.
        for (int32_t k = 1; k <= n; ++k) list[k] = 1 + static_cast<int32_t>(next(15));
        DMatrix block;
        block.Create(n, n, 0);
        // Values that are not round numbers make the sums depend on the order of additions through
        // rounding, so a load that adds repeats in another order can be noticed.
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t j = 1; j <= n; ++j) block(i, j) = std::sin(1.7 * i + 0.3 * j) / 3;
        // The first pass may insert entries. The second finds all of them present and so tests
        // pure addition.
        for (int pass = 0; pass < 2; ++pass) {
            m.load_submatrix(list, block, row_map, column_map);
            for (int32_t i = 1; i <= n; ++i) {
                // The reference walks rows, then columns, in block order, and skips numbers that
                // are not positive just as the mapped load does.
                const int32_t r = row_map[list[i]];
                if (r <= 0) continue;
                for (int32_t j = 1; j <= n; ++j) {
                    const int32_t c = column_map[list[j]];
                    if (c > 0) reference.add_entry(r, c, 0, block(i, j));
                }
            }
        }
        for (int32_t i = 1; i <= 12; ++i)
            EXPECT_EQ(entries(m, i), entries(reference, i)) << n << " row " << i;
        list.release();
        row_map.release();
        column_map.release();
        block.Release();
    }
    // A row beyond the matrix is refused only when the block adds to it.
    SparseMatrix small;
    // The only local number maps to row 3 of a two-row matrix. With its column unassigned there is
    // nothing to add and no error; with column 1 assigned the same row is refused.
    small.resize1(2, 2, -1);
    LVector list, row_map, column_map, no_columns;
    set_list(list, {1});
    set_list(row_map, {3});
    set_list(column_map, {1});
    set_list(no_columns, {0});
    DMatrix one;
    set_block(one, {{1}});
    EXPECT_EQ(error_of([&] { small.load_submatrix(list, one, row_map, no_columns); }), "");
    EXPECT_EQ(error_of([&] { small.load_submatrix(list, one, row_map, column_map); }),
              "BAD MATRIX MAP ROW");
}

// A block adds all the columns a row lacks at once: the row must end with the
// entries, the order, the bits and the capacity that inserting the block's
// elements one by one (in block order) leaves, wherever the new columns fall
// and however often the row outgrows its room.
TEST_F(SparseMatrixTest, MappedSubmatrixInsertsLikeSingleAdditions) {
    struct Case {
        const char* what;
        std::vector<int32_t> present;  // the row's columns before the block
        std::vector<int32_t> block;    // the block's columns in block order
        std::vector<double> first;     // block row 1, when the case needs its own
    };
    const std::vector<Case> cases = {
        {"empty row, ascending", {}, {2, 5, 9}, {}},
        {"empty row, descending", {}, {9, 5, 2}, {}},
        {"before, between and after", {4, 8}, {10, 1, 6, 5, 9, 2}, {}},
        {"only existing columns", {3, 6, 7}, {7, 3, 6}, {}},
        {"outgrows the first room twice",
         {},
         [] {
             // Columns 50 down to 2, 25 in all. An empty row gets room for 8 and must grow to 18
             // and then to 30 to hold them.
             std::vector<int32_t> c;
             for (int32_t k = 25; k >= 1; --k) c.push_back(2 * k);
             return c;
         }(),
         {}},
        {"full row grows once more", {1, 2, 3, 4, 5, 6, 7, 8}, {12, 0, 9}, {}},
        // A long row is searched by bisection, its new columns still inserted.
        {"long row",
         [] {
             // Columns 3, 6 and so on up to 90. Of the block's columns only 45 exists already; 1
             // and 2 go before the first entry, 46 and 89 fall between entries, and 91 goes after
             // the last.
             std::vector<int32_t> c;
             for (int32_t k = 1; k <= 30; ++k) c.push_back(3 * k);
             return c;
         }(),
         {89, 2, 46, 45, 91, 1},
         {}},
        // Repeats: summed in block order, also when the column is new; the
        // values give another sum in any other order.
        {"repeated new column", {5}, {7, 3, 7, 7, 5, 3}, {1.0, 2.0, 1e16, -1e16, 5.0, 3.0}},
        {"repeated existing column", {4, 6}, {6, 4, 6, 2, 6}, {1e16, 1.0, -1e16, 2.0, 0.5}},
    };
    for (const Case& c : cases) {
        const int32_t n = static_cast<int32_t>(c.block.size());
        LVector list, map;
        list.resize(n, -1);
        map.resize(n, -1);
        for (int32_t k = 1; k <= n; ++k) {
            list[k] = k;
            map[k] = c.block[k - 1];  // 0: no unknown, skipped
        }
        DMatrix block;
        block.Create(n, n, 0);
        // Sizes far apart, so that a different order of additions shows.
        const double scale[] = {1.0, 1e16, -1e16, 3.0, 1e-3, -7.0};
        // In block row 1, the only one loaded, the numerators cycle through 3, -7 and 1e16 as j
        // grows.
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t j = 1; j <= n; ++j) block(i, j) = scale[(i + 2 * j) % 6] / 3;
        // In the case of the repeated new column, column 7 receives 1, 1e16 and -1e16. In block
        // order 1 + 1e16 rounds to 1e16 and the sum ends at 0; cancelling the large numbers first
        // would leave 1.
        for (size_t j = 0; j < c.first.size(); ++j)
            block(1, static_cast<int32_t>(j) + 1) = c.first[j];
        SparseMatrix m, reference;
        m.resize1(100, 100, -1);
        reference.resize1(100, 100, -1);
        for (int32_t col : c.present) {
            m.add_entry(1, col, 0, 0.25);
            reference.add_entry(1, col, 0, 0.25);
        }
        LVector rows;
        rows.resize(n, -1);
        for (int32_t k = 1; k <= n; ++k) rows[k] = k == 1 ? 1 : 0;  // block row 1 only
        m.load_submatrix(list, block, rows, map);
        for (int32_t j = 1; j <= n; ++j) {
            if (map[j] > 0) reference.add_entry(1, map[j], 0, block(1, j));
        }
        const Entries got = entries(m, 1), want = entries(reference, 1);
        ASSERT_EQ(got.size(), want.size()) << c.what;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].first, want[k].first) << c.what << " entry " << k;
            // Comparing bit patterns is stricter than comparing doubles: it tells 0.0 from -0.0,
            // which == treats as equal.
            EXPECT_EQ(std::bit_cast<uint64_t>(got[k].second),
                      std::bit_cast<uint64_t>(want[k].second))
                << c.what << " entry " << k;
        }
        // Adding many columns at once must still follow the growth steps of single insertions.
        // Reserving the final size directly would leave another limit.
        EXPECT_EQ(m.row[1].limit, reference.row[1].limit) << c.what;
        // Element 0 lies before the first entry. An insertion that shifts entries from the back
        // must stop short of it.
        EXPECT_EQ(m.row[1].index[0], 0) << c.what;
        EXPECT_TRUE(rows_ascending(m)) << c.what;
        list.release();
        map.release();
        rows.release();
        block.Release();
    }
}

TEST_F(SparseMatrixTest, ListedSubmatrixSkipsExactZerosButLoadsNaN) {
    SparseMatrix m;
    m.resize1(3, 3, -1);
    LVector rows_list, cols_list;
    set_list(rows_list, {2, 0, 3});
    set_list(cols_list, {3, 1});
    DMatrix block;
    // Block row 1 adds only its 5, to column 1, and block row 2 has row number 0 and is skipped.
    // In the last row -0.0 equals zero and is dropped, while NaN compares unequal to zero and is
    // stored, so a bad number stays visible in the matrix.
    set_block(block, {{0.0, 5.0}, {1.0, 1.0}, {nan, -0.0}});
    m.load_submatrix(rows_list, cols_list, block);
    EXPECT_EQ(entries(m, 2), (Entries{{1, 5.0}}));
    ASSERT_EQ(m.row[3].length, 1);
    EXPECT_EQ(m.row[3].index[1], 3);
    EXPECT_TRUE(std::isnan(m.row[3].value[1]));
    EXPECT_EQ(m.row[1].length, 0);
}

/// Element blocks of a chain of 2-node elements, split over the pool: every
/// worker adds into shared rows, so only the lock keeps the sums whole.
struct ChainAssembly {
    SparseMatrix* m;
    int32_t nodes;
    // The range from `first` to `last` is inclusive and counts elements, where element e joins
    // nodes e and e + 1. Two workers with neighbouring ranges therefore both add to the node where
    // the ranges meet.
    static int job(void* record, int32_t first, int32_t last, int32_t, ThreadIndex) {
        auto* a = static_cast<ChainAssembly*>(record);
        // The list, the map and the block are made anew in each call, so the matrix is the only
        // thing the workers write to in common.
        LVector list(2, "chain"), map(a->nodes, "chain");
        for (int32_t k = 1; k <= a->nodes; ++k) map[k] = k;
        DMatrix block;
        block.Create(2, 2, 0);
        // Whole numbers of this size add exactly in any order, so the final sums do not depend on
        // how the threads interleave and can be compared for equality.
        block(1, 1) = block(2, 2) = 1.0;
        block(1, 2) = block(2, 1) = -1.0;
        for (int32_t round = 0; round < 20; ++round) {
            for (int32_t e = first; e <= last; ++e) {
                list[1] = e;
                list[2] = e + 1;
                a->m->load_submatrix(list, block, map, map);
            }
        }
        list.release();
        map.release();
        block.Release();
        return 0;
    }
};

TEST_F(SparseMatrixTest, SubmatrixLoadsFromSeveralThreadsAddUp) {
    const int32_t nodes = 401;
    SparseMatrix m;
    m.resize1(nodes, nodes, -1);
    ChainAssembly a{&m, nodes};
    {
        // The inner scope ends the pool, and with it the workers, before the matrix is checked.
        ServiceThreadVector pool(4, stdout, stdout);
        ASSERT_EQ(pool.workers, 4);
        // 401 nodes give 400 elements, which are shared out among the four workers. The job gets
        // `a` back as its untyped record.
        pool.parallel_service(&ChainAssembly::job, &a, nodes - 1, "chain");
        // The rows' storage was made on the workers; it is freed here.
        ctx->bytes += pool.thread_bytes(true);
    }
    for (int32_t i = 1; i <= nodes; ++i) {
        // Each element adds 1 to both of its diagonals in each of 20 rounds. An inner node belongs
        // to two elements and reaches 40, an end node only 20; an off-diagonal pair belongs to one
        // element and reaches -20.
        const double diagonal = (i == 1 || i == nodes) ? 20.0 : 40.0;
        ASSERT_EQ(m.get(i, i), diagonal) << i;
        if (i > 1) {
            ASSERT_EQ(m.get(i, i - 1), -20.0) << i;
        }
        if (i < nodes) {
            ASSERT_EQ(m.get(i, i + 1), -20.0) << i;
        }
        // The length also catches a column inserted twice by two threads, which a lookup of single
        // values could miss.
        ASSERT_EQ(m.row[i].length, (i == 1 || i == nodes) ? 2 : 3) << i;
    }
    // -1 means that no thread holds the lock, so each load has given it back.
    EXPECT_EQ(m.lock.owner_thread.load(), -1);
}

/// A thread output file in memory for the lifetime of the object.
class CapturedOutput {
public:
    CapturedOutput() : ctx_(current_context()), saved_(ctx_->out) { ctx_->out = file_.get(); }
    // The old output is restored in the destructor body, which runs before the members are
    // destroyed, so the context never points at a memory file that is already gone.
    ~CapturedOutput() { ctx_->out = saved_; }
    std::string text() { return file_.text(); }

private:
    // Must stay declared before `saved_`: members are initialized in declaration order, and
    // `saved_` is read through this pointer.
    ThreadContext* ctx_;
    FILE* saved_;
    MemoryFile file_;
};

TEST_F(SparseMatrixTest, MappedBlockAddsIntoExistingEntriesAndReportsAMissingOne) {
    SparseMatrix m;
    load_dense(m, {{1, 1, 0, 0}, {1, 1, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 1}});
    // Sets the values to zero but keeps the entries. Load_Mapped_Block adds only into entries that
    // exist, so the structure has to be there first.
    m.fill(0.0);
    LVector list;
    set_list(list, {4, 2});
    DMatrix block;
    set_block(block, {{1, 2}, {3, 4}});
    // List {4, 2} serves for rows and columns alike: block(1, 2) = 2 goes to row 4, column 2, and
    // block(2, 1) = 3 to row 2, column 4.
    m.Load_Mapped_Block(list, block);
    EXPECT_EQ(entries(m, 4), (Entries{{2, 2.0}, {4, 1.0}}));
    EXPECT_EQ(entries(m, 2), (Entries{{1, 0.0}, {2, 4.0}, {4, 3.0}}));

    set_list(list, {2, 3});  // row 2 lacks column 3
    CapturedOutput out;
    int category = 0;
    EXPECT_EQ(error_of([&] { m.Load_Mapped_Block(list, block); }, &category),
              "MISSING ELEMENT in Load_Mapped_Block");
    EXPECT_EQ(category, stop_exec);
    const std::string text = out.text();
    // A reverse search limited to position 0 tests that the text begins with this report. LIST is
    // the position where the search stopped: looking for column 3 among 1, 2, 4 it ends at
    // position 3, which holds column 4.
    EXPECT_EQ(text.rfind("LIST=3, JROW[LIST]=4  JROW:\n 1 2 4\n", 0), 0u) << text;
    EXPECT_NE(text.find("SparseMatrix::Load_Mapped_Block"), std::string::npos) << text;
    EXPECT_NE(text.find("Table "), std::string::npos) << text;
    EXPECT_EQ(entries(m, 2), (Entries{{1, 0.0}, {2, 5.0}, {4, 3.0}})) << "loaded before it stays";
}

TEST_F(SparseMatrixTest, MappedRowAddsAndReportsAColumnPastTheRowsEnd) {
    SparseMatrix m;
    load_dense(m, {{1, 0, 1}, {0, 0, 0}});
    LVector cols;
    DVector values(2);
    set_list(cols, {3, 1});
    values[1] = 0.5;
    values[2] = 0.25;
    m.Load_Mapped_Row(1, cols, values);
    EXPECT_EQ(entries(m, 1), (Entries{{1, 1.25}, {3, 1.5}}));

    // Column 1 exists and receives its 0.5 before column 5 is missed. That addition is not undone,
    // so the entry goes from 1.25 to 1.75.
    set_list(cols, {1, 5});
    CapturedOutput out;
    EXPECT_EQ(error_of([&] { m.Load_Mapped_Row(1, cols, values); }),
              "MISSING ELEMENT in Load_Mapped_Row");
    // The search ran past the row's last entry: there is no column to show.
    EXPECT_EQ(out.text().rfind("LIST=3, JROW[LIST]=0  JROW:\n 1 3\n", 0), 0u) << out.text();
    EXPECT_EQ(entries(m, 1), (Entries{{1, 1.75}, {3, 1.5}}));
    EXPECT_EQ(error_of([&] { m.Load_Mapped_Row(3, cols, values); }), "BAD MATRIX MAP ROW");
}

TEST_F(SparseMatrixTest, BlockMapsLoadThroughTheMapsAndCheckRangesInOrder) {
    SparseMatrix b;
    load_dense(b, {{1, 2}, {0, 3}});
    LVector2 maps;
    maps.Resize(2, 2);
    set_list(maps[1], {3, 1});
    set_list(maps[2], {2, 0});
    SparseMatrix m;
    m.resize1(3, 3, -1);
    m.load_block_map(maps, 1, 2, b);  // rows 3, 1; columns 2, (0 skipped by set)
    EXPECT_EQ(entries(m, 3), (Entries{{2, 1.0}}));
    EXPECT_EQ(m.row[1].length, 0);
    // With map 1 on both sides b's 1 goes to (3, 3), its 2 to (3, 1) and its 3 to (1, 1). The add
    // call then doubles these three, while the entry in column 2 from the first load stays at 1.
    m.load_block_map(maps, 1, 1, b);
    m.add_block_map(maps, 1, 1, b);
    EXPECT_EQ(entries(m, 3), (Entries{{1, 4.0}, {2, 1.0}, {3, 2.0}}));
    EXPECT_EQ(entries(m, 1), (Entries{{1, 6.0}}));

    SparseMatrix wide;
    load_dense(wide, {{0, 0, 1}, {1, 0, 0}, {1, 0, 0}});
    struct Case {
        int32_t block_row, block_column;
        const SparseMatrix* B;
        const char* message;
    };
    const Case cases[] = {
        {3, 9, &b, "BLOCK ROW RANGE"},  // both out: the row is named first
        {0, 1, &b, "BLOCK ROW RANGE"},      {1, 3, &b, "BLOCK COLUMN RANGE"},
        {1, 1, &wide, "NODE COLUMN RANGE"},  // row 1's column 3 comes before row 3
        {2, 2, &wide, "NODE COLUMN RANGE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error_of([&] { m.add_block_map(maps, c.block_row, c.block_column, *c.B); }),
                  c.message);
    }
    SparseMatrix tall;
    // Row 3 of this block holds no entries but is still beyond the two-element map, so the row
    // range is checked for empty rows too. Rows 1 and 2 have by then been set at (3, 1) and (1,
    // 3).
    load_dense(tall, {{1}, {1}, {0}});
    EXPECT_EQ(error_of([&] { m.load_block_map(maps, 1, 1, tall); }), "NODE ROW RANGE");
    EXPECT_EQ(entries(m, 1), (Entries{{1, 6.0}, {3, 1.0}})) << "rows before the error were loaded";
}

// ---- Row edits

TEST_F(SparseMatrixTest, CombineRowsFoldsOneEquationIntoAnother) {
    SparseMatrix m;
    load_triplets(m, 8, 8, {{7, 2, 1.0}, {7, 7, 4.0}, {3, 3, 10.0}});
    // Row 7 is 1 at column 2 and 4 on its diagonal. With factor -1, row 3 gains -1 at column 2 and
    // its diagonal goes from 10 to 14. Row 7 is left as 4 u7 + 4 u3 = 0, which ties u7 to -u3. The
    // result is row 7's old diagonal.
    EXPECT_EQ(m.combine_rows(3, 7, -1.0), 4.0);
    EXPECT_EQ(entries(m, 3), (Entries{{2, -1.0}, {3, 14.0}}));
    EXPECT_EQ(entries(m, 7), (Entries{{2, 0.0}, {3, 4.0}, {7, 4.0}}));

    // No target: off-diagonals still become 0; no diagonal gives 0.
    m.add_entry(5, 1, 0, 2.0);
    m.add_entry(5, 6, 0, 3.0);
    EXPECT_EQ(m.combine_rows(0, 5, 2.0), 0.0);
    EXPECT_EQ(entries(m, 5), (Entries{{1, 0.0}, {6, 0.0}}));

    // With x = 1, row r gains exactly equation r2 after u_r2 = u_r.
    SparseMatrix a;
    load_dense(a, {{2, 1, 0}, {0, 5, 0}, {1, 0, 3}});
    // Equation 3, u1 + 3 u3, becomes 4 u1 once u3 = u1, so the 2 at (1, 1) rises to 6. Row 3 then
    // reads -3 u1 + 3 u3 = 0, which is that same condition.
    EXPECT_EQ(a.combine_rows(1, 3, 1.0), 3.0);
    EXPECT_EQ(dense_of(a), (Dense{{6, 1, 0}, {0, 5, 0}, {-3, 0, 3}}));
}

TEST_F(SparseMatrixTest, RowEdits) {
    SparseMatrix m;
    const Dense a{{1, 2, 0, 4}, {5, 6, 7, 0}, {0, 8, 9, 10}, {11, 0, 12, 13}};

    load_dense(m, a);
    const int32_t limit = m.row[2].limit;
    // Only the diagonal is left, with the given value, and the row keeps its capacity. A row
    // number beyond the matrix does nothing, here and in negate_row.
    m.clear_row(2, 3.0);
    m.clear_row(9, 3.0);
    EXPECT_EQ(entries(m, 2), (Entries{{2, 3.0}}));
    EXPECT_EQ(m.row[2].limit, limit);

    load_dense(m, a);
    // Isolation works on the column as well: the 7 in row 2 and the 12 in row 4 lose their value,
    // and row 3 keeps just the given diagonal.
    m.isolate_row(3, -1.0);
    EXPECT_EQ(dense_of(m), (Dense{{1, 2, 0, 4}, {5, 6, 0, 0}, {0, 0, -1, 0}, {11, 0, 0, 13}}));

    load_dense(m, a);
    m.negate_row(1);
    m.negate_row(5);
    EXPECT_EQ(entries(m, 1), (Entries{{1, -1.0}, {2, -2.0}, {4, -4.0}}));
    // Row 1 was already negated, so negating the whole matrix brings its signs back while row 2
    // turns negative.
    m.negate();
    EXPECT_EQ(dense_of(m)[0], (std::vector<double>{1, 2, 0, 4}));
    EXPECT_EQ(dense_of(m)[1], (std::vector<double>{-5, -6, -7, 0}));

    load_dense(m, a);
    m.keep_diagonal(3);
    EXPECT_EQ(entries(m, 1), (Entries{{1, 1.0}}));
    EXPECT_EQ(entries(m, 3), (Entries{{3, 9.0}}));
    EXPECT_EQ(m.row[4].length, 3);
    // Setting the length to 0 empties the row by hand and prepares the case of a row that has no
    // diagonal entry to keep.
    m.row[4].length = 0;
    m.keep_diagonal(10);  // held to rows; an empty row gets its zero diagonal
    EXPECT_EQ(entries(m, 4), (Entries{{4, 0.0}}));

    load_dense(m, a);
    const int32_t before = m.row[1].limit;
    m.empty_rows();
    for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(m.row[i].length, 0);
    EXPECT_EQ(m.row[1].limit, before);
}

TEST_F(SparseMatrixTest, FillCutsColumnsBeyondTheMatrix) {
    SparseMatrix m;
    // Column 12 is stored although the matrix has 10 columns, so a row may hold such entries until
    // fill removes them. Column 10, the last valid one, must survive.
    load_triplets(m, 2, 10, {{1, 3, 1.0}, {1, 12, 2.0}, {2, 10, 2.0}});
    m.fill(0.0);
    EXPECT_EQ(entries(m, 1), (Entries{{3, 0.0}}));
    EXPECT_EQ(entries(m, 2), (Entries{{10, 0.0}}));
}

TEST_F(SparseMatrixTest, LumpGathersEachRowOnItsDiagonal) {
    const Dense a{{2, -1, 0, 7}, {-1, 2, -3, 0}, {0, 0, 0, 0}, {0, 0, -1, 2}};
    SparseMatrix m;
    load_dense(m, a);
    m.add_entry(3, 4, 0, 1.0);  // row 3: first column beyond n = 3
    // Only columns up to n = 3 are gathered. Row 1 becomes 2 - 1 = 1 on the diagonal and its 7 in
    // column 4 stays. Row 3 has nothing within n, so it is left alone and gets no diagonal.
    m.lump(3, false);
    EXPECT_EQ(entries(m, 1), (Entries{{1, 1.0}, {2, 0.0}, {4, 7.0}}));
    EXPECT_EQ(entries(m, 2), (Entries{{1, 0.0}, {2, -2.0}, {3, 0.0}}));
    EXPECT_EQ(entries(m, 3), (Entries{{4, 1.0}}));
    EXPECT_EQ(entries(m, 4), (Entries{{3, -1.0}, {4, 2.0}})) << "beyond n";

    load_dense(m, a);
    // With true, absolute values are summed: row 2 gives 1 + 2 + 3 = 6, where the signed sum was
    // -2.
    m.lump(4, true);
    EXPECT_EQ(entries(m, 2), (Entries{{1, 0.0}, {2, 6.0}, {3, 0.0}}));
    EXPECT_EQ(entries(m, 4), (Entries{{3, 0.0}, {4, 3.0}}));
}

// ---- Structural builders

TEST_F(SparseMatrixTest, IdentityAndTransposes) {
    SparseMatrix m;
    m.identity(3);
    EXPECT_EQ(m.reserve, 3);
    EXPECT_EQ(dense_of(m), (Dense{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));

    SparseMatrix a;
    load_dense(a, {{1, 2, 0}, {0, 3, 4}, {5, 0, 6}});
    SparseMatrix t;
    t.transpose_of(a);
    EXPECT_EQ(dense_of(t), (Dense{{1, 0, 5}, {2, 3, 0}, {0, 4, 6}}));
    EXPECT_TRUE(rows_ascending(t));

    SparseMatrix rect;
    load_dense(rect, {{1, 0, 2, 0}, {0, 0, 3, 4}});
    // transpose_of accepts square matrices only. transpose_by_scan also takes this 2 by 4 matrix,
    // and source column 2, which is empty, becomes an empty row.
    EXPECT_EQ(error_of([&] { t.transpose_of(rect); }), "MATRIX SIZE MISMATCH");
    t.transpose_by_scan(rect);
    EXPECT_EQ(t.rows, 4);
    EXPECT_EQ(t.columns, 2);
    EXPECT_EQ(dense_of(t), (Dense{{1, 0}, {0, 0}, {2, 3}, {0, 4}}));
    EXPECT_TRUE(rows_ascending(t));
}

/// Counts the hook calls; the service hook can be told to throw.
class HookedMatrix : public SparseMatrix {
public:
    int services = 0;
    int throw_at = 0;
    void service() override {
        // The count goes up before the comparison, so 1 throws at the first call and the default 0
        // never matches.
        if (++services == throw_at) throw RTException("STOPPED", stop_now);
    }
};

TEST_F(SparseMatrixTest, BlockStructureNumbersUnknownsNodeByNode) {
    // Three nodes in a chain: 1-2, 2-3.
    SparseMatrix graph;
    load_dense(graph, {{1, 1, 0}, {1, 1, 1}, {0, 1, 1}});
    NVector counts(3), unknowns;
    counts[1] = 1;  // read through the order: node 1 <- entry 3, and so on
    counts[2] = 0;
    counts[3] = 2;
    LVector order;
    set_list(order, {3, 1, 2});
    LVector2 numbering;
    SparseMatrix m;
    // The order gives the nodes 2, 1 and 0 unknowns, three in all, and the last argument adds two
    // more rows and columns, which start empty. It also sets aside room for two more entries in
    // the rows of the unknowns, hence a limit of at least 3 + 2.
    m.build_block_structure(graph, counts, order, unknowns, numbering, 2);

    EXPECT_EQ(unknowns.length, 3);
    EXPECT_EQ(unknowns[1], 2);
    EXPECT_EQ(unknowns[2], 1);
    EXPECT_EQ(unknowns[3], 0);
    EXPECT_EQ(numbering.count, 3);
    EXPECT_EQ(numbering[1].length, 2);
    EXPECT_EQ(numbering[1][1], 1);
    EXPECT_EQ(numbering[1][2], 2);
    EXPECT_EQ(numbering[2][1], 3);
    EXPECT_EQ(numbering[3].length, 0);
    EXPECT_EQ(m.rows, 5);
    EXPECT_EQ(m.columns, 5);
    EXPECT_EQ(m.reserve, 5);
    const Entries node12{{1, 0.0}, {2, 0.0}, {3, 0.0}};
    EXPECT_EQ(entries(m, 1), node12);
    EXPECT_EQ(entries(m, 2), node12);
    EXPECT_EQ(entries(m, 3), node12);  // node 3 has no unknowns
    EXPECT_GE(m.row[1].limit, 5) << "room for the extra entries";
    EXPECT_EQ(m.row[4].length, 0);
    EXPECT_EQ(m.row[5].length, 0);

    // Without an order the counts are read directly.
    LVector none;
    // Now the nodes have 1, 0 and 2 unknowns. Nodes 1 and 3 are joined only through node 2, which
    // has none, so their unknowns do not couple. The outputs of the first call are passed in again
    // and must be rebuilt.
    m.build_block_structure(graph, counts, none, unknowns, numbering, 0);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(entries(m, 1), (Entries{{1, 0.0}}));
    EXPECT_EQ(entries(m, 2), (Entries{{2, 0.0}, {3, 0.0}})) << "node 3's first unknown";
    EXPECT_EQ(numbering[3][2], 3);
}

TEST_F(SparseMatrixTest, BlockStructureCallsTheServiceHookEvery4096Nodes) {
    SparseMatrix graph;
    graph.identity(9000);
    NVector counts(9000);
    counts.fill(1);
    NVector unknowns;
    LVector order;
    LVector2 numbering;
    HookedMatrix m;
    m.build_block_structure(graph, counts, order, unknowns, numbering, 0);
    // 9000 nodes contain two full steps of 4096, at 4096 and at 8192; the remaining 808 bring no
    // further call.
    EXPECT_EQ(m.services, 2);
    EXPECT_EQ(m.rows, 9000);

    HookedMatrix stopped;
    // The exception leaves the builder with its message and category unchanged. Row 4096 is
    // already filled at that point, so the hook runs after the node's rows are built.
    stopped.throw_at = 1;
    int category = 0;
    EXPECT_EQ(
        error_of(
            [&] { stopped.build_block_structure(graph, counts, order, unknowns, numbering, 0); },
            &category),
        "STOPPED");
    EXPECT_EQ(category, stop_now);
    EXPECT_EQ(stopped.row[4096].length, 1) << "left as far as it had come";
}

TEST_F(SparseMatrixTest, BaseHooksDoNothing) {
    SparseMatrix m;
    SparseProgress& hooks = m;
    EXPECT_EQ(hooks.progress_start("Factoring", 10), 0);
    hooks.progress_update(0, 5);
    hooks.progress_end(0);
    hooks.status_point(1e-3);
    hooks.service();
    EXPECT_FALSE(hooks.stop_requested());
}

// ---- Sparse row algebra

/// A row from (column, value) pairs, ascending.
void set_row(LDVector& r, const Entries& e) {
    // The row is emptied first, so a row can be set again. The pairs are then appended in the
    // order given, which is why they have to be ascending.
    r.xresize(0, -1);
    for (const auto& [c, v] : e) r.push(c, v);
}

TEST_F(SparseMatrixTest, RowMergesInsertInOrder) {
    LDVector s, t;
    set_row(s, {{1, 2.0}});
    set_row(t, {{5, 3.0}});
    sparse_rows::add_sparse(s, t);
    EXPECT_EQ(entries(s), (Entries{{1, 2.0}, {5, 3.0}}));

    set_row(s, {{2, 1.0}, {4, 1.0}, {9, 1.0}});
    set_row(t, {{1, 1.0}, {4, 2.0}, {6, 3.0}, {10, 4.0}});
    // Column 4 is in both rows and becomes 1 + 0.5 * 2 = 2; columns 1, 6 and 10 are inserted with
    // half their value. Subtracting the full `t` next brings column 4 to 0, and it stays as an
    // entry, since these merges drop nothing.
    sparse_rows::add_scaled_sparse(s, t, 0.5);
    EXPECT_EQ(entries(s), (Entries{{1, 0.5}, {2, 1.0}, {4, 2.0}, {6, 1.5}, {9, 1.0}, {10, 2.0}}));
    sparse_rows::sub_sparse(s, t);
    EXPECT_EQ(entries(s),
              (Entries{{1, -0.5}, {2, 1.0}, {4, 0.0}, {6, -1.5}, {9, 1.0}, {10, -2.0}}));
    // Source and target are the same row here, so the merge may not rely on the source staying
    // unchanged while it writes.
    sparse_rows::sub_scaled_sparse(s, s, 1.0);  // s -= s
    for (const auto& e : entries(s)) EXPECT_EQ(e.second, 0.0);
    s.release();
    t.release();
}

TEST_F(SparseMatrixTest, RowMergesAgreeWithDenseArithmetic) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> pick(0, 3);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<double> a(41, 0.0), b(41, 0.0);
        LDVector s, t;
        for (int32_t c = 1; c <= 40; ++c) {
            // About one column in four is filled, and the same assignment records the value in the
            // dense copy. All values and both weights are multiples of one half, so the arithmetic
            // is exact and the rows can be compared for equality.
            if (pick(gen) == 0) s.push(c, a[c] = pick(gen) + 1);
            if (pick(gen) == 0) t.push(c, b[c] = pick(gen) - 1.5);
        }
        const double w = trial % 2 ? 2.0 : -0.5;
        sparse_rows::sub_scaled_sparse(s, t, w);
        for (int32_t c = 1; c <= 40; ++c) a[c] -= w * b[c];
        ASSERT_TRUE(std::is_sorted(s.index + 1, s.index + 1 + s.length));
        std::vector<double> got(41, 0.0);
        for (int32_t p = 1; p <= s.length; ++p) got[s.index[p]] = s.value[p];
        ASSERT_EQ(got, a) << trial;
        s.release();
        t.release();
    }
}

TEST_F(SparseMatrixTest, DroppingMergeKeepsTheRowThin) {
    LDVector s, t;
    set_row(s, {{1, 1.0}, {3, 0.5}, {5, 2.0}});
    set_row(t, {{2, 0.1}, {3, 0.45}, {4, 3.0}, {5, 1.0}});
    // w t = {0.1, 0.45, 3, 1}: column 2 is too small to enter, column 3
    // cancels to 0.05 and leaves, column 4 enters, column 5 stays at 1.
    sparse_rows::sub_scaled_drop(s, t, 1.0, 0.2);
    // One column leaves and one enters, so the length is 3 as before although the positions now
    // hold other columns.
    ASSERT_EQ(s.length, 3);
    EXPECT_EQ(s.index[1], 1);
    EXPECT_EQ(s.value[1], 1.0);
    EXPECT_EQ(s.index[2], 4);
    EXPECT_EQ(s.value[2], -3.0);
    EXPECT_EQ(s.index[3], 5);
    EXPECT_EQ(s.value[3], 1.0);
    s.release();
    t.release();
}

TEST_F(SparseMatrixTest, RowProductsUseExtendedPrecision) {
    LDVector s, t;
    set_row(s, {{1, 1e8}, {2, 1.0}, {3, 1.0}});
    // 1e16 + 1 + 1 in double stays 1e16; in extended precision it is exact.
    EXPECT_EQ(sparse_rows::sumsq(s), 1e16 + 2);

    set_row(t, {{1, 1e8}, {3, 1.0}, {4, 1.0}, {7, 5.0}});
    s.push(4, 1.0);
    s.push(8, 2.0);
    int32_t reached = 0;
    // Only columns 1, 3 and 4 are in both rows: 1e16 + 1 + 1. `reached` is the position in `s`
    // just after the part that was walked, here 6 for a row of five entries.
    EXPECT_EQ(sparse_rows::dot_sparse(s, t, 100, &reached), 1e16 + 2);
    EXPECT_EQ(reached, 6);
    // The limit 3 lets columns 1 and 3 count and stops before column 4, at position 4 of `s`. The
    // expected value is rounded to double once, at the end, as the function's result is.
    EXPECT_EQ(sparse_rows::dot_sparse(s, t, 3, &reached), static_cast<double>(1e16L + 1));
    EXPECT_EQ(reached, 4);
    EXPECT_EQ(sparse_rows::dot_sparse(s, t, 0, &reached), 0.0);
    EXPECT_EQ(reached, 1);

    DVector x(8);
    x.fill(1.0);
    x[1] = 1e8;
    // A limit of 0 means the whole row here, giving 1e16 + 1 + 1 + 1 + 2, whereas in dot_sparse it
    // means no entries at all.
    EXPECT_EQ(sparse_rows::dot_dense(s, x, 0), static_cast<double>(1e16L + 5));
    EXPECT_EQ(sparse_rows::dot_dense(s, x, 3), 1e16 + 2);
    // The vector has 4 elements but `s` reaches column 8. A limit of 4 stops before that column,
    // while the unlimited product must raise an error instead of reading past the vector.
    DVector short_x(4);
    EXPECT_EQ(sparse_rows::dot_dense(s, short_x, 4), 0.0);
    EXPECT_NE(error_of([&] { sparse_rows::dot_dense(s, short_x, 0); }), "");
    s.release();
    t.release();
}

}  // namespace
