// Sparse matrix conversions, extraction and prints: dense copies, windows,
// the symmetric split, columns, compressed-row arrays, pruning, product
// patterns against dense arithmetic, and the exact texts of the dumps.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "SparseTesting.h"
#include "containers/DMatrix.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "runtime/BStringVector.h"

namespace {

using namespace sparse_testing;

using SparseConvert = SparseTest;

// A NaN compares unequal to zero and to itself, so ColumnsOutAndIn can use it as an element that
// set_column must not mistake for an empty one.
const double nan = std::numeric_limits<double>::quiet_NaN();

/// The addresses in a row header vary from run to run.
std::string without_addresses(const std::string& text) {
    // The pattern accepts the two ways the dumps may show a pointer, lowercase hex after 0x or the
    // text (nil). The @ is part of the match, so the replacement puts it back.
    return std::regex_replace(text, std::regex("@(0x[0-9a-f]+|\\(nil\\))"), "@P");
}

/// A random n x m table with about a third of the elements set to small
/// integers (so every sum below is exact).
Dense random_table(std::mt19937& gen, int n, int m, bool symmetric_pattern = false) {
    std::uniform_int_distribution<int> pick(-3, 3);
    Dense a(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(m), 0.0));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            // The second draw is made odd by the | 1, so a chosen element can never be 0: -2
            // becomes -1, 0 becomes 1 and 2 becomes 3.
            if (pick(gen) > 0) a[i][j] = pick(gen) | 1;
        }
    }
    if (symmetric_pattern) {
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < i; ++j) {
                // When exactly one of the two mirrored elements is set, their sum is that element,
                // and both places take it: 3 and 0 become 3 and 3. Pairs that are both set keep
                // their different values, so the pattern is symmetric but the table need not be.
                if ((a[i][j] != 0) != (a[j][i] != 0)) a[i][j] = a[j][i] = a[i][j] + a[j][i];
            }
        }
    }
    return a;
}

// ---- Dense copies

/// A dense matrix as a table of its I x J elements.
Dense table_of(const DMatrix& d) {
    // The table takes its size from the matrix itself, so a copy of the wrong shape fails the
    // comparison as surely as a wrong value. DMatrix counts from 1 and the table from 0.
    Dense out(static_cast<size_t>(d.I), std::vector<double>(static_cast<size_t>(d.J)));
    for (int i = 1; i <= d.I; ++i) {
        for (int j = 1; j <= d.J; ++j) out[i - 1][j - 1] = d(i, j);
    }
    return out;
}

TEST_F(SparseConvert, ToDenseGivesTheColumnMajorCopyOfTheSelectedParts) {
    SparseMatrix m;
    load_dense(m, {{1, 2}, {0, 3}});
    DMatrix d;
    // The copy starts with another shape and with 9 everywhere, so the cases also show that
    // to_dense refits its target and clears the places without an entry.
    d.Create(5, 3, 0);
    d.fill(9.0);
    struct Case {
        int parts;
        Dense D;  // D(i, j) = A(j, i) for the selected entries
    };
    // The parts are bits: 1 selects the entries right of the diagonal, 2 the diagonal, 4 those
    // left of it, and 0 stands for the whole matrix. A(1, 2) = 2 therefore shows up as D(2, 1)
    // under 1. Part 4 gives zeros because A has nothing below the diagonal yet, which is also why
    // 3 equals 0 here.
    const Case cases[] = {{0, {{1, 0}, {2, 3}}},
                          {1, {{0, 0}, {2, 0}}},
                          {2, {{1, 0}, {0, 3}}},
                          {4, {{0, 0}, {0, 0}}},
                          {3, {{1, 0}, {2, 3}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        m.to_dense(d, c.parts);
        EXPECT_EQ(table_of(d), c.D);
    }
    m.add_entry(2, 1, 0, 4.0);
    m.add_entry(1, 7, 0, 8.0);  // beyond the dense copy: skipped
    // Unlike to_dense, this form does not transpose: the new A(2, 1) = 4 stays at row 2, column 1.
    // The part bits mean the same, so 4 picks just that entry.
    m.to_dense_rows(d, 4);
    EXPECT_EQ(table_of(d), (Dense{{0, 0}, {4, 0}}));
    m.to_dense_rows(d, 0);
    EXPECT_EQ(table_of(d), (Dense{{1, 2}, {4, 3}}));
}

TEST_F(SparseConvert, DenseBlockAndDiagonal) {
    SparseMatrix m;
    load_dense(m, {{1, 2, 3}, {4, 0, 6}, {7, 8, 9}});
    DMatrix d;
    m.dense_block(d, 2, 2, 3, 2);  // rows 2..4 (4 is outside), columns 2..3
    // The part of the window outside the matrix is filled with zeros and the copy keeps the
    // requested 3 x 2 shape.
    EXPECT_EQ(table_of(d), (Dense{{0, 6}, {8, 9}, {0, 0}}));

    DVector diag(7);
    // Row 2 has no stored diagonal, so the 5 must be overwritten with 0. The length must also
    // shrink from 7 to 3.
    diag.fill(5.0);
    m.get_diagonal(diag);
    ASSERT_EQ(diag.length, 3);
    EXPECT_EQ(diag[1], 1.0);
    EXPECT_EQ(diag[2], 0.0);
    EXPECT_EQ(diag[3], 9.0);
}

// ---- Windows, blocks and symmetry

TEST_F(SparseConvert, ExtractBlockMovesTheWindowOutAndCopyBlockLeavesIt) {
    const Dense a{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    SparseMatrix m, b;
    load_dense(m, a);
    // The window is given by its first row and column, then its size, and the copy is numbered
    // from 1 again: A(3, 3) = 11 becomes b(1, 1).
    m.copy_block(b, 3, 3, 2, 2);
    EXPECT_EQ(dense_of(b), (Dense{{11, 12}, {15, 16}}));
    EXPECT_EQ(dense_of(m), a);

    m.extract_block(b, 3, 3, 2, 2);
    EXPECT_EQ(b.rows, 2);
    EXPECT_EQ(b.columns, 2);
    EXPECT_EQ(dense_of(b), (Dense{{11, 12}, {15, 16}}));
    // The stored entries are compared here because a dense table could not tell a removed entry
    // from one that was merely set to 0.
    EXPECT_EQ(entries(m, 3), (Entries{{1, 9.0}, {2, 10.0}}));
    EXPECT_EQ(entries(m, 4), (Entries{{1, 13.0}, {2, 14.0}}));
    EXPECT_EQ(entries(m, 2), (Entries{{1, 5.0}, {2, 6.0}, {3, 7.0}, {4, 8.0}}));

    m.extract_block(b, 2, 4, 1, 1);  // a window off the diagonal
    EXPECT_EQ(entries(b, 1), (Entries{{1, 8.0}}));
    EXPECT_EQ(entries(m, 2), (Entries{{1, 5.0}, {2, 6.0}, {3, 7.0}}));
}

// The split writes A as a symmetric part (A + A^T) / 2, left in m, plus a skew part (A - A^T) / 2
// in k. The off-diagonal pair 3 and 1 gives 2 and 2 in m, and 1 and -1 in k. The diagonal of k is
// zero but stays stored, hence the row length of 2.
TEST_F(SparseConvert, SymmetricSplit) {
    SparseMatrix m, k;
    load_dense(m, {{5, 3}, {1, 7}});
    m.split_symmetric(k);
    EXPECT_EQ(dense_of(m), (Dense{{5, 2}, {2, 7}}));
    EXPECT_EQ(dense_of(k), (Dense{{0, 1}, {-1, 0}}));
    EXPECT_EQ(k.row[1].length, 2) << "K has the structure of A";

    std::mt19937 gen(11);
    for (int trial = 0; trial < 20; ++trial) {
        // The table has a symmetric pattern, so every off-diagonal entry has a stored partner to
        // be split with. Halving sums of small integers is exact in a double, which lets the
        // checks use plain equality.
        const Dense a = random_table(gen, 7, 7, true);
        load_dense(m, a);
        m.split_symmetric(k);
        for (int i = 0; i < 7; ++i) {
            for (int j = 0; j < 7; ++j) {
                ASSERT_EQ(m.get(i + 1, j + 1), (a[i][j] + a[j][i]) / 2) << i << "," << j;
                ASSERT_EQ(k.get(i + 1, j + 1), (a[i][j] - a[j][i]) / 2) << i << "," << j;
            }
        }
    }
}

TEST_F(SparseConvert, SymmetrizeAndMirrorLower) {
    SparseMatrix m;
    load_dense(m, {{1, 2, 0}, {4, 5, 0}, {6, 0, 7}});
    // Each pair becomes its mean: 2 and 4 give 3. A(3, 1) = 6 has no partner, so the missing one
    // counts as 0 and an entry of 3 is inserted at (1, 3), in column order.
    m.symmetrize();
    EXPECT_EQ(dense_of(m), (Dense{{1, 3, 3}, {3, 5, 0}, {3, 0, 7}}));
    EXPECT_TRUE(rows_ascending(m));

    load_dense(m, {{1, 0, 5}, {2, 0, 0}, {3, 4, 0}});
    // Entries below the diagonal are appended to the mirrored rows without a search for an
    // existing one. Row 1 already holds column 3, so that column ends up stored twice, as 5 and 3,
    // and the row is no longer ascending.
    m.mirror_lower();
    EXPECT_EQ(entries(m, 1), (Entries{{1, 1.0}, {3, 5.0}, {2, 2.0}, {3, 3.0}})) << "appended";
    EXPECT_EQ(entries(m, 2), (Entries{{1, 2.0}, {3, 4.0}}));
}

// ---- Columns

TEST_F(SparseConvert, ColumnsOutAndIn) {
    SparseMatrix m;
    load_dense(m, {{1, 0, 2}, {0, 0, 3}, {4, 0, 0}});
    DVector y;
    // The result tells whether the column held anything, but y is sized to the rows and zeroed
    // even when it did not.
    EXPECT_FALSE(m.get_column(y, 2));
    ASSERT_EQ(y.length, 3);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(y[i], 0.0);
    EXPECT_TRUE(m.get_column(y, 3));
    EXPECT_EQ(y[1], 2.0);
    EXPECT_EQ(y[2], 3.0);
    EXPECT_EQ(y[3], 0.0);

    DVector x(3);
    x[1] = 0.0;
    x[2] = nan;
    x[3] = -1.0;
    // The three elements cover the three outcomes: 0 is skipped, NaN is stored, and -1 is added.
    // In row 2 the new column 2 must go ahead of the stored column 3 to keep the row ascending.
    m.set_column(x, 2);
    EXPECT_EQ(m.row[1].length, 2) << "a zero element leaves the matrix alone";
    EXPECT_TRUE(std::isnan(m.get(2, 2)));
    EXPECT_EQ(m.get(3, 2), -1.0);
    EXPECT_TRUE(rows_ascending(m));
}

// ---- Compressed-row arrays

TEST_F(SparseConvert, CompressedRowsLeaveStoredZerosOut) {
    SparseMatrix m;
    load_dense(m, {{1, 0, 2}, {0, 0, 0}, {0, 3, 4}});
    m.add_entry(2, 2, 0, 0.0);  // a row holding only a stored 0
    DVector values;
    LVector cols, starts;
    // Row i takes the places starts[i] to starts[i + 1] - 1, counted from 1, so starts has one
    // element more than there are rows and ends at the entry count plus 1. Row 2 holds just a
    // stored 0, which is left out: starts[2] and starts[3] are both 3, an empty range.
    m.to_csr(values, cols, starts);
    ASSERT_EQ(starts.length, 4);
    EXPECT_EQ(starts[1], 1);
    EXPECT_EQ(starts[2], 3);
    EXPECT_EQ(starts[3], 3);
    EXPECT_EQ(starts[4], 5);
    ASSERT_EQ(values.length, 4);
    EXPECT_EQ(cols[3], 2);
    EXPECT_EQ(values[4], 4.0);
    EXPECT_GE(values.limit, 12);

    SparseMatrix back;
    back.from_csr(values, cols, starts);
    EXPECT_EQ(back.rows, 3);
    EXPECT_EQ(back.columns, 3);
    EXPECT_EQ(dense_of(back), dense_of(m));
    EXPECT_EQ(back.row[2].length, 0) << "a row without entries stays empty";
    // Nothing clears the rows between the two calls, so row 1 goes from 2 entries to 4. A caller
    // who wants a fresh matrix must empty it first.
    back.from_csr(values, cols, starts);  // appends to the rows
    EXPECT_EQ(back.row[1].length, 4);

    starts[1] = 2;  // entry 1 before the first row
    EXPECT_NE(error_of([&] { back.from_csr(values, cols, starts); }), "");
}

// ---- Pruning and filtered copies

TEST_F(SparseConvert, Pruning) {
    SparseMatrix m;
    load_dense(m, {{1, 0.1, -0.5, 0}, {0.2, -2, 0, 0.3}});
    // The limit itself is dropped: 0.2 goes while -0.5 stays, since magnitudes are compared and
    // must exceed the limit.
    m.drop_small(0.2);
    EXPECT_EQ(entries(m, 1), (Entries{{1, 1.0}, {3, -0.5}}));
    EXPECT_EQ(entries(m, 2), (Entries{{2, -2.0}, {4, 0.3}}));

    // Row 1: scaled values (2x3, 1x0.5, col 3 unmapped) -> s = 36.25 and
    // |6| > 0.1 sqrt(s) ~ 0.602 but |0.5| is not; column 3 stays.
    load_dense(m, {{3, 0.5, 9}, {1, 1, 0}});
    NVector map(2);
    map[1] = 1;
    map[2] = 2;  // column 3 lies outside the map
    DVector scale(2);
    scale[1] = 2.0;
    scale[2] = 1.0;
    // The scale of a column is found through the map and serves the decision alone; the values
    // kept are the unscaled ones, 3 and not 6. In row 2 the scaled values are 2 and 1, so s = 5
    // and the limit is about 0.224, and both stay.
    m.drop_scaled(map, scale, 0.1);
    EXPECT_EQ(entries(m, 1), (Entries{{1, 3.0}, {3, 9.0}}));
    EXPECT_EQ(entries(m, 2), (Entries{{1, 1.0}, {2, 1.0}}));

    SparseMatrix big;
    load_dense(big, {{1, 0.1}, {0.2, -2}});
    // The old rows of m are replaced, not added to. Of the source, 0.1 falls below 0.15 and is
    // left out.
    m.copy_large(big, 0.15);
    EXPECT_EQ(entries(m, 1), (Entries{{1, 1.0}}));
    EXPECT_EQ(entries(m, 2), (Entries{{1, 0.2}, {2, -2.0}}));
    SparseMatrix small;
    // The target is not resized to fit: with one row against the two of the source, the copy is
    // refused.
    small.resize1(1, 2, -1);
    EXPECT_EQ(error_of([&] { small.copy_large(big, 0.0); }), "MATRIX SIZE MISMATCH");
}

// ---- Patterns of products

Dense product_transposed(const Dense& a, const Dense& b) {
    // Element (i, j) is the dot product of row i of a and row j of b, that is A times the
    // transpose of B. The result has a row for each row of a and a column for each row of b.
    Dense out(a.size(), std::vector<double>(b.size(), 0.0));
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t j = 0; j < b.size(); ++j) {
            for (size_t k = 0; k < a[i].size(); ++k) out[i][j] += a[i][k] * b[j][k];
        }
    }
    return out;
}

/// True when the stored pattern of row i is exactly the rows j of b that share
/// a column with row i of a.
bool pattern_matches(const SparseMatrix& p, const Dense& a, const Dense& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        std::vector<int32_t> want;
        for (size_t j = 0; j < b.size(); ++j) {
            for (size_t k = 0; k < a[i].size(); ++k) {
                // One shared column is enough, whatever the sum comes to: products of 1 and -1
                // cancel to 0, yet the place belongs to the pattern. The break keeps j from being
                // listed twice.
                if (a[i][k] != 0 && b[j][k] != 0) {
                    want.push_back(static_cast<int32_t>(j) + 1);
                    break;
                }
            }
        }
        std::vector<int32_t> got;
        for (const auto& e : entries(p, static_cast<int32_t>(i) + 1)) got.push_back(e.first);
        // The wanted list is ascending, so a stored row that is out of order or holds a duplicate
        // fails too.
        if (got != want) return false;
    }
    return true;
}

TEST_F(SparseConvert, ProductPatternsAndValuesAgreeWithDenseProducts) {
    std::mt19937 gen(5);
    SparseMatrix a, b, p;
    for (int trial = 0; trial < 20; ++trial) {
        const Dense da = random_table(gen, 6, 6);
        const Dense db = random_table(gen, 6, 6);
        load_dense(a, da);
        load_dense(b, db);
        // The pattern call stores a 0 at each place, and product_values then supplies the numbers.
        p.product_pattern(a, b);
        ASSERT_TRUE(pattern_matches(p, da, db)) << trial;
        for (int32_t i = 1; i <= p.rows; ++i) {
            for (const auto& e : entries(p, i)) ASSERT_EQ(e.second, 0.0);
        }
        p.product_values(a, b);
        ASSERT_EQ(p.rows, 6);
        ASSERT_EQ(dense_of(p), product_transposed(da, db)) << trial;
        // At this point p still has the pattern of the product with b. The checks below expect the
        // pattern of A with itself, so gram_values must set up its own structure.
        p.gram_values(a);
        ASSERT_EQ(dense_of(p), product_transposed(da, da)) << trial;
        ASSERT_TRUE(pattern_matches(p, da, da)) << trial;
    }

    load_dense(a, {{2, 0, 0}, {1, 3, 0}, {0, 0, 4}});
    // Rows 1 and 2 share column 1, so both (1, 2) and (2, 1) are in the pattern. A stores 1 at (2,
    // 1) but nothing at (1, 2), which is left at 0.
    p.gram_pattern(a, true);  // A's own values where A has them
    EXPECT_EQ(entries(p, 1), (Entries{{1, 2.0}, {2, 0.0}}));
    EXPECT_EQ(entries(p, 2), (Entries{{1, 1.0}, {2, 3.0}}));
    EXPECT_EQ(entries(p, 3), (Entries{{3, 4.0}}));

    SparseMatrix tall;
    load_dense(tall, {{1, 0, 0, 0, 1}});  // a column beyond the other's rows
    EXPECT_EQ(error_of([&] { p.product_pattern(tall, a); }), "MATRIX SIZE MISMATCH");
    EXPECT_EQ(error_of([&] { p.product_values(a, tall); }), "MATRIX SIZE MISMATCH");
}

TEST_F(SparseConvert, Bandwidths) {
    SparseMatrix m;
    load_dense(m, {{1, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 1, 0}, {0, 0, 0, 0}});
    // The starting values of -1 show that both results are written. Entry (1, 4) lies 3 right of
    // the diagonal and (3, 1) lies 2 left of it; the empty row 4 adds nothing.
    int32_t upper = -1, lower = -1;
    m.bandwidths(upper, lower);
    EXPECT_EQ(upper, 3);
    EXPECT_EQ(lower, 2);
}

// ---- Prints

TEST_F(SparseConvert, EmptyWindowsPrintDotsWithANewlineAfterTheHundredth) {
    SparseMatrix m;
    m.resize1(150, 10, -1);
    m.add_entry(20, 12, 0, 1.0);  // outside the window
    const std::string dots = printed([&](FILE* f) {
        // The counter of dots on the open line is carried from call to call by the caller. It
        // starts again after the hundredth dot, so 150 empty rows leave 50.
        int32_t pending = 0;
        for (int32_t i = 1; i <= 150; ++i) m.print_row_window(f, i, 1, 10, pending);
        EXPECT_EQ(pending, 50);
    });
    EXPECT_EQ(dots, std::string(100, '.') + "\n" + std::string(50, '.'));

    const std::string block = printed([&](FILE* f) { m.print_block(f, 1, 1, 150, 10, "B"); });
    // The block print closes the unfinished line of dots itself. With no rows there is no open
    // line, and just the title appears.
    EXPECT_EQ(block, "\nB\n" + std::string(100, '.') + "\n" + std::string(50, '.') + "\n");
    EXPECT_EQ(printed([&](FILE* f) { m.print_block(f, 1, 1, 0, 10, "B"); }), "\nB\n");
    int32_t pending = 0;
    // A row past the end of the matrix prints nothing at all, not even the dot of an empty row.
    EXPECT_EQ(printed([&](FILE* f) { m.print_row_window(f, 151, 1, 10, pending); }), "");
}

TEST_F(SparseConvert, RowWindowPrintsFiveEntriesToALine) {
    SparseMatrix m;
    m.resize1(3, 9, -1);
    for (int32_t c = 1; c <= 9; ++c) m.add_entry(2, c, 0, c);
    m.add_entry(3, 2, 0, -0.5);
    const std::string text = printed([&](FILE* f) {
        int32_t pending = 0;
        // The three calls share one counter: the dot of the empty row 1 leaves a line open, and
        // row 2 sees this and starts with a newline before its header.
        m.print_row_window(f, 1, 2, 7, pending);
        m.print_row_window(f, 2, 2, 7, pending);  // columns 2..8
        m.print_row_window(f, 3, 2, 1, pending);
    });
    EXPECT_EQ(without_addresses(text),
              ".\n"
              "ROW 2 OF 3 @P MAP @P DATA @P\n"
              "(    2) 2.00000000 (    3) 3.00000000 (    4) 4.00000000 (    5) 5.00000000 "
              "(    6) 6.00000000 \n"
              "(    7) 7.00000000 (    8) 8.00000000 \n"
              "ROW 3 OF 3 @P MAP @P DATA @P\n"
              "(    2)-0.50000000 \n");
    char header[160];
    // The masked comparison above cannot tell which pointers were printed, so the header is
    // rebuilt here from the real ones with the same %p format.
    std::snprintf(header, sizeof header, "ROW 2 OF 3 @%p MAP @%p DATA @%p\n",
                  static_cast<void*>(&m.row[2]), static_cast<void*>(m.row[2].index),
                  static_cast<void*>(m.row[2].value));
    EXPECT_NE(text.find(header), std::string::npos) << "the row record and its two arrays";

    // The plain print takes as many columns as there are rows. Row 2 stores nine entries but stops
    // after column 3. A rfind from position 0 that returns 0 means the text starts with the given
    // string.
    const std::string whole = printed([&](FILE* f) { m.print(f, "M"); });
    EXPECT_EQ(without_addresses(whole).rfind("\nM\n.\nROW 2 OF 3 @P MAP @P DATA @P\n"
                                             "(    1) 1.00000000 ",
                                             0),
              0u)
        << whole;
    EXPECT_NE(whole.find("(    3) 3.00000000 \n"), std::string::npos) << "columns 1..rows";
}

TEST_F(SparseConvert, NamedPrintsLabelRowsAndColumnsByVariableAndNode) {
    SparseMatrix m;
    // (1, 2) is a stored zero: not printed.
    load_triplets(m, 3, 8, {{1, 1, 2.0}, {1, 2, 0.0}, {1, 3, -1.0}, {3, 1, 1.0}});
    // Unknowns 1 and 2 are the first name at nodes 10 and 11, so they print as u.10 and u.11.
    // Unknown 3 has a variable but no element in nodes, and its label is the bare name v.
    NVector variables(3);
    variables[1] = 1;
    variables[2] = 1;
    variables[3] = 2;
    LVector nodes(2);
    nodes[1] = 10;
    nodes[2] = 11;
    BStringVector names;
    names.create(0, 2);
    names.append("u");
    names.append("v");
    EXPECT_EQ(printed([&](FILE* f) { m.print_named(f, variables, nodes, names, "N"); }),
              "\nN\n"
              "ROW 1 (u.10): \n"
              " 2.000000(u.10) -1.000000(v) \n"
              ".\n"
              "ROW 3 (v): \n"
              " 1.000000(u.10) \n");

    for (int32_t c = 1; c <= 6; ++c) m.set(2, c, 0, c);
    // Column 3 now names variable 7 of two, and columns 4 to 6 lie beyond the variables list. Both
    // cases print an empty label instead of failing.
    variables[3] = 7;  // no such name
    EXPECT_EQ(
        printed([&](FILE* f) { m.print_block_named(f, 2, 1, 1, 8, variables, nodes, names, "W"); }),
        "\nW\n"
        "ROW 2 (u.11): \n"
        " 1.000000(u.10)  2.000000(u.11)  3.000000()  4.000000()  5.000000() \n"
        " 6.000000() \n");
}

TEST_F(SparseConvert, FillDenseAndStructurePrints) {
    SparseMatrix m;
    load_dense(m, {{1, 2, 0}, {0, 0, 4}});
    // Widening keeps the three entries; N2 is rows times columns, 2 x 10 = 20.
    m.resize1(2, 10, -1);
    EXPECT_EQ(printed([&](FILE* f) { m.print_fill(f, "F"); }), "\nF N2=20 Fill=3\n");
    SparseMatrix none;
    EXPECT_EQ(printed([&](FILE* f) { none.print_fill(f, "F"); }), "");

    // The two numbers are the first and last column to show, and places without an entry print as
    // 0.
    EXPECT_EQ(printed([&](FILE* f) { m.print_dense(f, 2, 3, "D"); }),
              "\nD\n"
              "                 2         3    \n"
              "------------------------------\n"
              "     1 |   2.000000   0.000000 \n"
              "     2 |   0.000000   4.000000 \n");

    m.resize1(2, 20, -1);
    m.row[2].length = 0;
    // Columns 1 and 2 are already stored in row 1, yet each is listed once. Indices run ten to a
    // line, and the emptied row 2 still gets its heading.
    for (int32_t c = 1; c <= 12; ++c) m.add_entry(1, c, 0, 1.0);
    EXPECT_EQ(printed([&](FILE* f) { m.print_structure(f, "S"); }),
              "\nS\nROW 1\n"
              "    1     2     3     4     5     6     7     8     9    10 \n"
              "   11    12 \n"
              "ROW 2\n");
}

TEST_F(SparseConvert, PatternPicture) {
    SparseMatrix m;
    load_triplets(m, 3, 3, {{1, 1, 1.0}, {2, 3, 0.0}, {3, 2, 5.0}});
    // A nonzero entry shows as X, a stored zero as 0, and a place without an entry as a blank.
    EXPECT_EQ(printed([&](FILE* f) { m.print_pattern(f, "P"); }),
              "\nP\n(Each X represents 1 elements)\nX  \n  0\n X \n");

    // 121 rows: two rows a character, and the last row alone still shows.
    SparseMatrix big;
    big.identity(121);
    const std::string text = printed([&](FILE* f) { big.print_pattern(f, "P"); });
    const std::string head = "\nP\n(Each X represents 2 elements)\n";
    ASSERT_EQ(text.rfind(head, 0), 0u);
    std::vector<std::string> lines;
    for (size_t at = head.size(); at < text.size();) {
        // Each line of the picture ends with a newline, and the loop depends on it to step past
        // the last one. Row 121 falls on character (121 - 1) / 2 = 60, counted from 0, which makes
        // 61 lines.
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 61u);
    EXPECT_EQ(lines[0], "X" + std::string(60, ' '));
    EXPECT_EQ(lines[60], std::string(60, ' ') + "X");

    SparseMatrix empty;
    EXPECT_EQ(printed([&](FILE* f) { empty.print_pattern(f, "E"); }),
              "\nE\n(Each X represents 0 elements)\n");
}

TEST_F(SparseConvert, BlockMapCountsEntriesPerBlock) {
    SparseMatrix m;
    m.resize1(12, 12, -1);
    for (int32_t i = 1; i <= 11; ++i) {
        for (int32_t c = 1; c <= 11; ++c) m.add_entry(i, c, 0, 1.0);  // 121 entries
    }
    for (int32_t c = 2; c <= 11; ++c) m.add_entry(12, c, 0, 1.0);  // 10 entries
    NVector sizes(2);
    sizes[1] = 11;
    sizes[2] = 1;
    // Each character stands for the count of one block: 121 entries print as Z, 10 as a, and none
    // as a dot. The base indices are the rows that precede each block, 0 and 11.
    EXPECT_EQ(printed([&](FILE* f) { m.print_block_map(f, "BM", sizes); }),
              "\nBM\n"
              "\n        Base indices\n"
              "    1 |      0    11\n"
              "Matrix Block Map (Showing number of nonzero entries in each block)\n"
              "(11) Z.\n"
              "( 1) a.\n");
    m.add_entry(12, 12, 0, 0.0);  // stored entries count, whatever their value
    m.add_entry(3, 12, 0, 1.0);
    EXPECT_NE(
        printed([&](FILE* f) { m.print_block_map(f, "BM", sizes); }).find("(11) Z1\n( 1) a1\n"),
        std::string::npos);
}

TEST_F(SparseConvert, ProfilePicture) {
    SparseMatrix m;
    load_dense(m, {{1, 0, 1}, {1, 1, 0}, {0, 0, 1}});
    // Each row is drawn around its diagonal, marked O, so the O's line up. The numbers at the
    // sides are the distances to the outermost entries: row 1 reaches column 3, hence +2, and row
    // 2 starts at column 1, hence -1.
    EXPECT_EQ(printed([&](FILE* f) { m.print_profile(f, "PR"); }),
              "\nPR\n(1 elements per column)\n"
              "    1|    0   O X   +2\n"
              "    2|   -1  XO     +0\n"
              "    3|    0   O     +0\n");
}

TEST_F(SparseConvert, BlocksOfIndexListsPrintThroughThePlainPrint) {
    SparseMatrix m;
    load_dense(m, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    LVector2 lists;
    lists.Resize(2, 2);
    lists[1].resize(2, -1);
    lists[1][1] = 3;
    lists[1][2] = 0;  // no matrix row: the block row stays empty
    lists[2].resize(1, -1);
    lists[2][1] = 1;
    // Block [a][b] takes its rows from list a and its columns from list b, numbered from 1 again.
    // L[1][2] therefore pairs row 3 with column 1 and shows 7, while the 0 in the first list gives
    // a dot as a row and no entry as a column.
    const std::string text =
        without_addresses(printed([&](FILE* f) { m.print_blocks(f, lists, "L"); }));
    EXPECT_EQ(text,
              "\nL\n"
              "\nL[1][1]\n"
              "ROW 1 OF 2 @P MAP @P DATA @P\n"
              "(    1) 9.00000000 \n"
              ".\n"
              "\nL[1][2]\n"
              "ROW 1 OF 2 @P MAP @P DATA @P\n"
              "(    1) 7.00000000 \n"
              ".\n"
              "\nL[2][1]\n"
              "ROW 1 OF 1 @P MAP @P DATA @P\n"
              "(    1) 3.00000000 \n"
              "\nL[2][2]\n"
              "ROW 1 OF 1 @P MAP @P DATA @P\n"
              "(    1) 1.00000000 \n");
}

}  // namespace
