// Dense matrices of double: storage and shape rules, views, element-wise
// updates with shape growth, products and their precision, and the dumps.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "LogCapture.h"
#include "MatrixTesting.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "runtime/BString.h"
#include "runtime/BThread.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

namespace {

using DMatrixTest = ByteBalanced;

/// m := the given rows (all of one length), by Create.
void set_rows(DMatrix& m, std::initializer_list<std::initializer_list<double>> rows) {
    // The column count comes from the first row, which is read only when there is one, so an empty
    // list gives a 0 x 0 matrix. A later row longer than the first would run j past J, where m(i,
    // J + 1) is already the place of (i + 1, 1).
    const int n = static_cast<int>(rows.size());
    const int cols = n ? static_cast<int>(rows.begin()->size()) : 0;
    m.Create(n, cols, 0);
    int i = 1;
    for (const auto& row : rows) {
        int j = 1;
        for (double v : row) m(i, j++) = v;
        ++i;
    }
}

/// The vector with the given elements.
void set_values(DVector& v, std::initializer_list<double> values) {
    v.resize(static_cast<int>(values.size()), -1);
    int k = 1;
    for (double x : values) v[k++] = x;
}

// Returns the header that print_info writes, cut at its last comma, because the address behind it
// differs from run to run. What remains, such as "(I 2,J 3,Ilim 6,Lim 15", lets one string
// comparison check shape and capacity together.
std::string info(const DMatrix& m) {
    MemoryFile f;
    m.print_info(f.get(), "", "");
    std::string s = f.text();
    return s.substr(0, s.rfind(','));  // without the address
}

/// The view of rows first..first+rows-1 of a matrix, dismantled on scope exit.
struct View {
    View(DMatrix& of, int first, int rows) { m.view_rows(of, first, rows); }
    // Release on a view raises an error, so the view is dismantled instead. This body runs before
    // the member m is destroyed, and a View declared after its owner is destroyed first, while the
    // owner's storage still exists.
    ~View() { m.dismantle(); }
    DMatrix m;
};

// ------------------------------------------------------------ storage and shape

TEST_F(DMatrixTest, CreateReservesRowsAndResizeWithinThemAllocatesNothing) {
    DMatrix m;
    // The third argument asks for room for five rows: Lim is 5 * 3 = 15 elements, and Ilim is one
    // more than the number of rows that fit, so 6.
    m.Create(2, 3, 5);
    EXPECT_EQ(info(m), "(I 2,J 3,Ilim 6,Lim 15");
    EXPECT_EQ(ctx->bytes, 15 * 8);
    // Index J + 1 is the place of element (1, 1), the start of the block. The loop covers all 15
    // elements, so the three reserved rows must be zeroed as well.
    for (int k = 0; k < 15; ++k) EXPECT_EQ(m.base[m.J + 1 + k], 0.0);
    m(2, 3) = 7;
    const double* before = m.base;
    m.Resize(4, 3, 0);
    EXPECT_EQ(m.base, before);
    EXPECT_EQ(ctx->bytes, 15 * 8);
    EXPECT_EQ(info(m), "(I 4,J 3,Ilim 6,Lim 15");
    EXPECT_EQ(m(2, 3), 7);
    m.Release();
    EXPECT_EQ(info(m), "(I 0,J 0,Ilim 0,Lim 0");
}

// With J = 4, element (1, 1) is base[5], the first of the block, and (2, 3) is base[11], which is
// block[6]. The test writes by the base formula and reads by the block offset, so a change to
// either addressing rule shows.
TEST_F(DMatrixTest, ElementIJSitsAtBaseIJPlusJRowMajor) {
    DMatrix m;
    m.Create(3, 4, 0);
    const double* block = m.base + m.J + 1;
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 4; ++j) m.base[i * m.J + j] = 10 * i + j;
    }
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(block[(i - 1) * 4 + (j - 1)], 10 * i + j);
    }
}

TEST_F(DMatrixTest, EmptyShapesAllocateNothing) {
    DMatrix m;
    m.Create(3, 0, 0);
    EXPECT_EQ(m.base, nullptr);
    EXPECT_EQ(info(m), "(I 3,J 0,Ilim 0,Lim 0");
    DMatrix rows_only;
    rows_only.Create(0, 3, 0);
    // Having no rows differs from having no columns: Ilim follows the row rule, 0 + 1, where the 3
    // x 0 matrix above has 0.
    EXPECT_EQ(info(rows_only), "(I 0,J 3,Ilim 1,Lim 0");
    DVector v;
    rows_only.get_column(v, 2, 0);  // no rows: nothing to read
    EXPECT_EQ(v.length, 0);
    DMatrix narrowed;
    set_rows(narrowed, {{1, 2}, {3, 4}});
    narrowed.Reshape(2, 0, 0);  // nothing overlaps, nothing is allocated
    EXPECT_EQ(info(narrowed), "(I 2,J 0,Ilim 0,Lim 0");
    narrowed.get_row(v, 2, 0);
    EXPECT_EQ(v.length, 0);
    EXPECT_EQ(ctx->bytes, 0);
}

// A new J moves elements within the block, so a flat copy would not do: the 4 at offset 3 of the 2
// x 3 block would turn up as (1, 4) of the 2 x 4 one. Elements are carried over by their (i, j),
// and places without a source become 0.
TEST_F(DMatrixTest, ResizeToOtherColumnsReshapesKeepingEveryIJ) {
    DMatrix m;
    set_rows(m, {{1, 2, 3}, {4, 5, 6}});
    m.Resize(2, 4, 0);
    EXPECT_EQ(info(m), "(I 2,J 4,Ilim 3,Lim 8");
    EXPECT_EQ(ctx->bytes, 8 * 8);
    const double want[2][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    for (int i = 1; i <= 2; ++i) {
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(m(i, j), want[i - 1][j - 1]) << i << "," << j;
    }
    m.Reshape(3, 2, 0);  // fewer columns, more rows: the overlap stays
    EXPECT_EQ(m(1, 1), 1);
    EXPECT_EQ(m(2, 2), 5);
    EXPECT_EQ(m(3, 1), 0);
    // Exactly 3 * 2 elements are counted, so the former block of 8 has been given back.
    EXPECT_EQ(ctx->bytes, 6 * 8);
}

TEST_F(DMatrixTest, ShrinkThenRegrowShowsTheOldRowsAgain) {
    DMatrix m;
    set_rows(m, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
    m.Resize(2, 3, 0);
    EXPECT_EQ(info(m), "(I 2,J 3,Ilim 5,Lim 12");
    m.Resize(4, 3, 0);
    EXPECT_EQ(m(3, 1), 7);
    EXPECT_EQ(m(4, 3), 12);
    m.Resize(6, 3, 0);  // growth copies the block and zeroes the new rows
    EXPECT_EQ(ctx->bytes, 18 * 8);
    EXPECT_EQ(m(4, 3), 12);
    EXPECT_EQ(m(6, 3), 0);
}

TEST_F(DMatrixTest, ReleaseKeepsNameAndOwnerAndCreateOnStorageDoesNotLeak) {
    DMatrix m;
    m.name = "Jac";
    m.Create(2, 2, 0);
    EXPECT_EQ(m.owner, ctx->index);
    // A Create that dropped the old block without freeing it would leave 4 + 9 elements counted
    // instead of 9.
    m.Create(3, 3, 0);  // storage held: released first
    EXPECT_EQ(ctx->bytes, 9 * 8);
    m.Release();
    EXPECT_EQ(ctx->bytes, 0);
    EXPECT_STREQ(m.name, "Jac");
    EXPECT_EQ(m.owner, ctx->index);
}

// The refusals must precede any release or assignment, which is why the same matrix goes through
// all of them and its header is compared at the end. Category 1 is checked along with the text.
TEST_F(DMatrixTest, BadExtentsAreRefusedBeforeAnythingChanges) {
    DMatrix m;
    m.Create(2, 2, 0);
    int category = 0;
    EXPECT_EQ(error_of([&] { m.Resize(-1, 2, 0); }, &category),
              "Negative Length -1 in DMatrix::Resize");
    EXPECT_EQ(category, 1);
    EXPECT_EQ(error_of([&] { m.Create(2, -3, 0); }), "Negative Length -3 in DMatrix::Create");
    // The message carries the full product 10^10, which does not fit in 32 bits and would wrap to
    // 1410065408 there. The capacity therefore has to be computed in a wider type before it is
    // judged.
    EXPECT_EQ(error_of([&] { m.Resize(100000, 100000, 0); }),
              "Capacity 10000000000 Too Large in DMatrix::Resize");
    EXPECT_EQ(info(m), "(I 2,J 2,Ilim 3,Lim 4");
}

// Bytes are counted per thread. The creator counts 2 elements; the worker adds 6 for the new block
// and subtracts the 2 of the old one, then subtracts 6 on Release. It ends at -16 bytes against
// +16 here, so the two balance only when added together.
TEST_F(DMatrixTest, GrowingInAnotherThreadCountsThereAndMovesTheOwner) {
    DMatrix m;
    m.Create(1, 2, 0);
    struct Worker : BThread {
        explicit Worker(DMatrix& m) : BThread(stdout, stdout), m_(m) {}
        void run() override {
            m_.Resize(3, 2, 0);
            grown = current_context()->bytes;
            m_.Release();
            released = current_context()->bytes;
        }
        DMatrix& m_;
        int64_t grown = 0;
        int64_t released = 0;
    } worker(m);
    ASSERT_EQ(worker.start(), 0);
    // The worker must have finished before its counters and the matrix's owner are read.
    worker.wait();
    EXPECT_EQ(worker.grown, (6 - 2) * 8);
    EXPECT_EQ(worker.released, (6 - 2) * 8 - 6 * 8);
    EXPECT_EQ(m.owner, worker.index);
    ctx->bytes -= 2 * 8;  // the creator's share stays counted here
}

// ------------------------------------------------------------ assignment, move, views

TEST_F(DMatrixTest, CopyMirrorsEveryStoredElementIncludingReservedRows) {
    DMatrix s;
    s.Create(1, 2, 3);
    s.fill(4);  // all six stored elements
    s(1, 1) = 1;
    DMatrix r;
    r = s;
    // The copy has room for one row more than its source: S holds three rows and has Ilim 4, and
    // passing that 4 as the row reserve gives 4 * 2 = 8 elements and Ilim 5.
    EXPECT_EQ(info(r), "(I 1,J 2,Ilim 5,Lim 8");  // Resize (1, 2, S's Ilim 4)
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.base[3 + k], s.base[3 + k]);
    DMatrix roomy;
    roomy.Create(1, 2, 9);
    const double* kept = roomy.base;
    roomy = s;
    EXPECT_EQ(roomy.base, kept) << "enough rows: no resize";
    EXPECT_EQ(roomy(3, 2), 4);
    // Self-assignment must leave the contents intact.
    r = r;
    EXPECT_EQ(r(1, 1), 1);
}

TEST_F(DMatrixTest, MoveTakesTheStorageAndTheEmptiedSourceFreesNothing) {
    DMatrix s;
    set_rows(s, {{1, 2}, {3, 4}});
    s.name = "S";
    DMatrix r;
    r.name = "R";
    r.Create(5, 5, 0);
    r.Move(s);
    EXPECT_EQ(ctx->bytes, 4 * 8) << "the target's own storage was freed";
    EXPECT_EQ(info(r), "(I 2,J 2,Ilim 3,Lim 4");
    EXPECT_STREQ(r.name, "R");
    EXPECT_EQ(r(2, 1), 3);
    EXPECT_EQ(info(s), "(I 0,J 0,Ilim 0,Lim 0");
    EXPECT_EQ(s.base, nullptr);
    // Move left s without storage, so this Release must not subtract the four elements that r now
    // holds.
    s.Release();
    EXPECT_EQ(ctx->bytes, 4 * 8);
}

// A view borrows its owner's rows, so whatever would free, replace or hand over its storage raises
// an error. Assignment from an equal shape stays allowed, because it writes elements and leaves
// the storage alone.
TEST_F(DMatrixTest, ViewsRefuseEveryStorageOperation) {
    DMatrix owner;
    set_rows(owner, {{1, 2}, {3, 4}, {5, 6}});
    View v(owner, 2, 2);
    {
        MemoryFile f;
        v.m.print_info(f.get(), "v", "");
        // The name is followed by a Ref mark, and Ilim is 2 here, where a matrix owning 2 x 2
        // elements has 3.
        EXPECT_EQ(f.text().rfind("v/Ref/(I 2,J 2,Ilim 2,Lim 4,", 0), 0u) << f.text();
    }
    EXPECT_EQ(v.m(1, 1), 3);
    EXPECT_EQ(v.m(2, 2), 6);
    int category = 0;
    EXPECT_EQ(error_of([&] { v.m.Release(); }, &category), "Illegal DMatrix Reference Release");
    EXPECT_EQ(category, 1);
    EXPECT_EQ(error_of([&] { v.m.Resize(3, 2, 0); }), "Illegal DMatrix Reference Resize");
    EXPECT_EQ(error_of([&] { v.m.Reshape(2, 2, 0); }), "Illegal DMatrix Reference Reshape");
    DMatrix other;
    // Move is refused whichever side is the view: as source it would give away borrowed storage,
    // as target it would replace it.
    EXPECT_EQ(error_of([&] { other.Move(v.m); }), "Move(reference) is illegal.");
    EXPECT_EQ(error_of([&] { v.m.Move(other); }), "Move(reference) is illegal.");
    DMatrix wrong;
    set_rows(wrong, {{9, 9, 9}});
    // Assignment would have to resize the 2 x 2 view to 1 x 3, which a view cannot do.
    EXPECT_EQ(error_of([&] { v.m = wrong; }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(owner(2, 1), 3) << "checks come before any change";
    DMatrix right;
    set_rows(right, {{7, 8}, {9, 10}});
    v.m = right;  // writes through into the owner's rows 2 and 3
    EXPECT_EQ(owner(1, 2), 2);
    EXPECT_EQ(owner(2, 1), 7);
    EXPECT_EQ(owner(3, 2), 10);
}

// ------------------------------------------------------------ element, row, column

TEST_F(DMatrixTest, WholeStorageOperationsReachTheReservedRows) {
    // Row 2 lies beyond I = 1 but is stored, and m(2, 2) can address it. It goes from 3 to 6 to
    // -6, so code that later grows into reserved rows finds what these operations left there, not
    // zeros.
    DMatrix m;
    m.Create(1, 2, 2);  // one row in use, two stored
    m.fill(3);
    EXPECT_EQ(m(2, 2), 3);
    m *= 2.0;
    EXPECT_EQ(m(2, 1), 6);
    m.negate();
    EXPECT_EQ(m(2, 2), -6);
}

TEST_F(DMatrixTest, RowsAndColumnsMoveThroughVectorsWithOffsets) {
    DMatrix m;
    set_rows(m, {{1, 2, 3}, {4, 5, 6}});
    DVector v;
    // Row i lands in v[1 + i], so column 2 of a two-row matrix fills v[2] and v[3], and the length
    // must reach 1 + 2 = 3.
    m.get_column(v, 2, 1);  // grows to off + I
    ASSERT_EQ(v.length, 3);
    EXPECT_EQ(v[2], 2);
    EXPECT_EQ(v[3], 5);
    m.get_row(v, 2, 0);  // long enough: keeps its length
    EXPECT_EQ(v.length, 3);
    EXPECT_EQ(v[1], 4);
    EXPECT_EQ(v[3], 6);
    DVector shorter;
    set_values(shorter, {0, 9});
    // The source starts at shorter[2], so 9 goes to (1, 1). The missing values overwrite the old 2
    // and 3 with 0 instead of leaving them.
    m.set_row(shorter, 1, 1);  // one value after the offset: the rest is 0
    EXPECT_EQ(m(1, 1), 9);
    EXPECT_EQ(m(1, 2), 0);
    EXPECT_EQ(m(1, 3), 0);
    m.set_column(shorter, 3, 0);
    EXPECT_EQ(m(1, 3), 0);
    EXPECT_EQ(m(2, 3), 9);
    m.fill_row(2, -1);
    EXPECT_EQ(m(2, 1), -1);
    EXPECT_EQ(m(2, 3), -1);
    EXPECT_EQ(error_of([&] { m.get_row(v, 3, 0); }), "Index Error [3] of 2");
    EXPECT_EQ(error_of([&] { m.set_column(v, 0, 0); }), "Index Error [0] of 3");
    EXPECT_EQ(error_of([&] { m.get_column(v, 1, -1); }), "Index Error [-1] of 0");
}

TEST_F(DMatrixTest, SetDiagonalNeedsASquareMatrix) {
    DMatrix m;
    m.Create(2, 2, 0);
    // The first argument goes to the places off the diagonal, the second onto it.
    m.set_diagonal(1, 5);
    EXPECT_EQ(m(1, 1), 5);
    EXPECT_EQ(m(1, 2), 1);
    DMatrix wide;
    wide.Create(2, 3, 0);
    EXPECT_EQ(error_of([&] { wide.set_diagonal(0, 1); }), "MATRIX DIMENSION ERROR");
}

TEST_F(DMatrixTest, InPlaceMatrixOperations) {
    DMatrix m;
    set_rows(m, {{1, -2}, {3, 4}});
    m.transpose();
    EXPECT_EQ(m(1, 2), 3);
    EXPECT_EQ(m(2, 1), -2);
    // Each pair (i, j), (j, i) takes its mean: (3 + -2) / 2 = 0.5.
    m.symmetrize();
    EXPECT_EQ(m(1, 2), 0.5);
    EXPECT_EQ(m(2, 1), 0.5);
    DVector v;
    set_values(v, {2, 10});
    // Row i is multiplied by v[i], giving {2, 1} and {5, 40}. The column scaling then multiplies
    // column j by v[j], so (1, 2) becomes 1 * 10.
    m.scale_rows(v);
    EXPECT_EQ(m(2, 2), 40);
    m.scale_columns(v);
    EXPECT_EQ(m(1, 2), 10);
    m(1, 1) = -3;
    m.abs();
    EXPECT_EQ(m(1, 1), 3);
    // Row 2 and column 2 become zero and the second argument goes to their crossing on the
    // diagonal.
    m.clear_row_column(2, 7);
    EXPECT_EQ(m(1, 2), 0);
    EXPECT_EQ(m(2, 1), 0);
    EXPECT_EQ(m(2, 2), 7);
    DMatrix wide;
    set_rows(wide, {{1, 2, 3}});
    EXPECT_EQ(error_of([&] { wide.transpose(); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { wide.symmetrize(); }), "MATRIX DIMENSION ERROR");
    DMatrix t;
    // Unlike the in-place form, this one accepts a matrix that is not square, since the target
    // takes the swapped shape. It cannot work on itself.
    t.transpose_of(wide);
    EXPECT_EQ(info(t), "(I 3,J 1,Ilim 4,Lim 3");
    EXPECT_EQ(t(3, 1), 3);
    EXPECT_EQ(error_of([&] { t.transpose_of(t); }), "MATRIX OVERWRITE");
}

// ------------------------------------------------------------ shape growth

TEST_F(DMatrixTest, AddingMatricesOfOtherShapesGrowsToTheLargerOfEach) {
    DMatrix r;
    set_rows(r, {{1, 2}, {3, 4}});
    DMatrix b;
    set_rows(b, {{10}, {20}, {30}});
    // R is 2 x 2 and B is 3 x 1, so the result is 3 x 2, the larger extent in each direction. A
    // place missing from one operand counts as 0 there.
    r += b;
    ASSERT_EQ(r.I, 3);
    ASSERT_EQ(r.J, 2);
    EXPECT_EQ(r(1, 1), 11);
    EXPECT_EQ(r(1, 2), 2);   // R only
    EXPECT_EQ(r(3, 1), 30);  // B only
    EXPECT_EQ(r(3, 2), 0);   // neither
    r -= b;
    EXPECT_EQ(r(3, 1), 0);
    EXPECT_EQ(r(1, 1), 1);
    // Adds half of B: 3 + 0.5 * 20 = 13 at (2, 1).
    r.addw(b, 0.5);
    EXPECT_EQ(r(2, 1), 13);
}

TEST_F(DMatrixTest, ProductAndQuotientAreZeroWhereAnOperandHasNoElement) {
    DMatrix r;
    set_rows(r, {{2, 3}});
    DMatrix b;
    set_rows(b, {{4}, {5}});
    DMatrix q;
    q = r;
    // The 1 x 2 and 2 x 1 operands share just (1, 1), giving 2 * 4 = 8. The 3 that R holds at (1,
    // 2) has no partner and becomes 0 instead of staying.
    r *= b;
    EXPECT_EQ(r.I, 2);
    EXPECT_EQ(r(1, 1), 8);
    EXPECT_EQ(r(1, 2), 0);
    EXPECT_EQ(r(2, 1), 0);
    q /= b;
    EXPECT_EQ(q(1, 1), 0.5);
    // Neither operand reaches (2, 2), and the result is a plain 0 where 0 / 0 would have given
    // NaN.
    EXPECT_EQ(q(2, 2), 0);
    DMatrix same;
    set_rows(same, {{2}, {10}});
    b *= same;  // equal shapes: in place
    EXPECT_EQ(b(2, 1), 50);
}

TEST_F(DMatrixTest, GrowingAViewFailsButAnEqualShapeWorksInPlace) {
    DMatrix owner;
    set_rows(owner, {{1, 2}, {3, 4}});
    View v(owner, 1, 1);
    DMatrix row;
    set_rows(row, {{10, 20}});
    v.m += row;
    EXPECT_EQ(owner(1, 2), 22);
    DMatrix tall;
    set_rows(tall, {{1}, {1}});
    // The sum would be 2 x 2, one row more than the view has. The error comes before the first
    // element is added, so owner(1, 1) keeps its 11.
    EXPECT_EQ(error_of([&] { v.m += tall; }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(owner(1, 1), 11);
}

TEST_F(DMatrixTest, SumOfGrowsRAndAddsWeightedB) {
    DMatrix r;
    set_rows(r, {{1, 2}});
    DMatrix b;
    set_rows(b, {{1}, {1}});
    // The target is also the first operand, and then it grows as += does: 1 x 2 and 2 x 1 give 2 x
    // 2, with 1 + 3 * 1 = 4 at (1, 1).
    r.sum_of(r, b, 3);
    ASSERT_EQ(r.I, 2);
    ASSERT_EQ(r.J, 2);
    EXPECT_EQ(r(1, 1), 4);
    EXPECT_EQ(r(1, 2), 2);
    EXPECT_EQ(r(2, 1), 3);
    EXPECT_EQ(r(2, 2), 0);
    DMatrix a;
    set_rows(a, {{1, 1}, {1, 1}});
    DMatrix same;
    set_rows(same, {{1, 1}, {1, 1}});
    r.sum_of(a, same);
    EXPECT_EQ(r(2, 2), 2);
    DMatrix small;
    set_rows(small, {{1}});
    // When the first operand is another matrix, 1 x 1 against 2 x 1 is an error and nothing grows.
    EXPECT_EQ(error_of([&] { r.sum_of(small, b); }), "MATRIX DIMENSION ERROR");
}

// ------------------------------------------------------------ products

TEST_F(DMatrixTest, ProductsAgainstHandComputedResults) {
    DMatrix a;
    set_rows(a, {{1, 2, 3}, {4, 5, 6}});
    DMatrix b;
    set_rows(b, {{7, 8}, {9, 10}, {11, 12}});
    DMatrix r;
    r.product(a, b);
    ASSERT_EQ(r.I, 2);
    ASSERT_EQ(r.J, 2);
    EXPECT_EQ(r(1, 1), 58);
    EXPECT_EQ(r(1, 2), 64);
    EXPECT_EQ(r(2, 1), 139);
    EXPECT_EQ(r(2, 2), 154);
    DMatrix t;
    t.transpose_product(a, a);  // A^T A, 3 x 3
    DMatrix g;
    g.gram(a);
    ASSERT_EQ(t.I, 3);
    for (int i = 1; i <= 3; ++i) {
        // The general product and gram compute the same matrix, so each checks the other.
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(t(i, j), g(i, j));
    }
    EXPECT_EQ(g(1, 1), 17);
    EXPECT_EQ(g(2, 3), 2 * 3 + 5 * 6);
    DMatrix p;
    p.product_transpose(a, a);  // A A^T, 2 x 2
    EXPECT_EQ(p(1, 1), 14);
    EXPECT_EQ(p(1, 2), 32);
    EXPECT_EQ(p(2, 2), 77);
    DMatrix h;
    h.hadamard_of(a, a);
    EXPECT_EQ(h(2, 3), 36);
    DMatrix into;
    // The target is created with its final shape first, because product_into refuses one of
    // another shape instead of resizing it.
    into.Create(2, 2, 0);
    into.product_into(a, b);
    EXPECT_EQ(into(2, 1), 139);
}

TEST_F(DMatrixTest, DimensionErrorsComeBeforeTheOverwriteCheck) {
    DMatrix a;
    set_rows(a, {{1, 2}, {3, 4}});
    DMatrix c;
    set_rows(c, {{1, 2, 3}});
    EXPECT_EQ(error_of([&] { a.product(a, a); }), "MATRIX OVERWRITE");
    // Both faults are present here: the target is an operand, and its 2 columns do not match the 1
    // row of c. The expected text fixes which is reported first.
    EXPECT_EQ(error_of([&] { a.product(a, c); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { a.product(c, a); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { a.hadamard_of(a, c); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { a.hadamard_of(a, a); }), "MATRIX OVERWRITE");
    EXPECT_EQ(error_of([&] { a.transpose_product(c, a); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { a.transpose_product(a, a); }), "MATRIX OVERWRITE");
    EXPECT_EQ(error_of([&] { a.product_transpose(a, c); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { a.product_transpose(a, a); }), "MATRIX OVERWRITE");
    EXPECT_EQ(error_of([&] { a.gram(a); }), "MATRIX OVERWRITE");
    EXPECT_EQ(error_of([&] { a.product_into(a, c); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { a.product_into(a, a); }), "MATRIX OVERWRITE");
    DMatrix small;
    small.Create(1, 2, 0);  // room for one row only
    EXPECT_EQ(error_of([&] { small.product_into(a, a); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(a(2, 2), 4);
}

// A row (2^60, 1, -2^60) against ones: the products are exact, and the sum is
// 1 only when it is carried in the 64-bit significand of the extended format;
// a double sum loses the 1 against 2^60.
constexpr double big = 1152921504606846976.0;  // 2^60

// The 1 must stand between the two large values: doubles near 2^60 are 256 apart, so 2^60 + 1
// rounds back to 2^60 and the sum ends at 0. The zeros are pinned as firmly as the ones, so
// changing the precision of any of these products fails the test.
TEST_F(DMatrixTest, ProductsSumInExtendedPrecisionExceptIntoAndTranspose) {
    DMatrix a;
    set_rows(a, {{big, 1, -big}});
    DMatrix ones;
    set_rows(ones, {{1}, {1}, {1}});
    DMatrix r;
    r.product(a, ones);
    EXPECT_EQ(r(1, 1), 1);
    DMatrix into;
    into.Create(1, 1, 0);
    into.product_into(a, ones);
    EXPECT_EQ(into(1, 1), 0);
    DMatrix ones_row;
    set_rows(ones_row, {{1, 1, 1}});
    DMatrix pt;
    pt.product_transpose(a, ones_row);
    EXPECT_EQ(pt(1, 1), 0);
    DMatrix column;
    // As a 3 x 1 column the same values pass through the transposed products, again summed in the
    // order 2^60, 1, -2^60.
    column.transpose_of(a);
    DMatrix tp;
    tp.transpose_product(column, ones);
    EXPECT_EQ(tp(1, 1), 1);
    DVector x;
    set_values(x, {1, 1, 1});
    DVector y;
    a.mult(y, x);
    EXPECT_EQ(y[1], 1);
    column.tmult(y, x);
    EXPECT_EQ(y.length, 1);
    EXPECT_EQ(y[1], 1);
}

TEST_F(DMatrixTest, MatrixVectorProductsResizeAndCheckLengths) {
    DMatrix m;
    set_rows(m, {{1, 2}, {3, 4}, {5, 6}});
    DVector x;
    set_values(x, {1, 10});
    DVector y;
    m.mult(y, x);
    ASSERT_EQ(y.length, 3);
    EXPECT_EQ(y[1], 21);
    EXPECT_EQ(y[3], 65);
    m.mult_add(y, x);
    EXPECT_EQ(y[2], 86);
    // y holds twice the product after mult_add, for instance 2 * 43 = 86, so two subtractions
    // bring it to exactly 0.
    m.mult_sub(y, x);
    m.mult_sub(y, x);
    EXPECT_EQ(y[2], 0);
    DVector z;
    set_values(z, {1, 1, 1});
    DVector t;
    m.tmult(t, z);
    ASSERT_EQ(t.length, 2);
    EXPECT_EQ(t[1], 9);
    EXPECT_EQ(t[2], 12);
    m.tmult_add(t, z);
    EXPECT_EQ(t[2], 24);
    m.tmult_sub(t, z);
    EXPECT_EQ(t[1], 9);
    EXPECT_EQ(error_of([&] { m.mult(y, z); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { m.tmult(y, x); }), "MATRIX DIMENSION ERROR");
    // A square matrix lets the lengths agree, so the check for a shared source and target is the
    // one that answers.
    DMatrix square;
    set_rows(square, {{1, 1}, {0, 1}});
    EXPECT_EQ(error_of([&] { square.mult(x, x); }), "MATRIX OVERWRITE");
}

// X[i][k] is read as element i of vector k. For each k, Y[i][k] = m(i, 1) * X[1][k] + m(i, 2) *
// X[2][k], so Y[1][2] is 1 * 2 + 2 * 20 = 42. The outer count must equal J, and all inner rows
// need one length.
TEST_F(DMatrixTest, NestedProductsApplyTheMatrixToEveryColumnOfRows) {
    DMatrix m;
    set_rows(m, {{1, 2}, {3, 4}});
    DVector2 X;
    X.Resize_rows(2, 3);
    for (int k = 1; k <= 3; ++k) {
        X[1][k] = k;
        X[2][k] = 10 * k;
    }
    DVector2 Y;
    m.mult2(Y, X);
    ASSERT_EQ(Y.count, 2);
    ASSERT_EQ(Y[1].length, 3);
    EXPECT_EQ(Y[1][2], 2 + 2 * 20);
    EXPECT_EQ(Y[2][3], 3 * 3 + 4 * 30);
    m.tmult2(Y, X);
    EXPECT_EQ(Y[1][1], 1 + 3 * 10);
    EXPECT_EQ(Y[2][1], 2 + 4 * 10);
    DVector2 ragged;
    ragged.Resize_rows(2, 3);
    ragged[2].resize(2, -1);
    EXPECT_EQ(error_of([&] { m.mult2(Y, ragged); }), "MATRIX DIMENSION ERROR");
    DVector2 three;
    three.Resize_rows(3, 1);
    EXPECT_EQ(error_of([&] { m.mult2(Y, three); }), "MATRIX DIMENSION ERROR");
}

// ------------------------------------------------------------ submatrices and row sums

TEST_F(DMatrixTest, SubmatricesMustFitInside) {
    DMatrix m;
    m.Create(3, 3, 0);
    DMatrix b;
    set_rows(b, {{1, 2}, {3, 4}});
    // The two indices are the place of b's first element, so b covers (2, 2) to (3, 3). Adding it
    // again doubles each value there.
    m.set_submatrix(b, 2, 2);
    m.add_submatrix(b, 2, 2);
    EXPECT_EQ(m(2, 2), 2);
    EXPECT_EQ(m(3, 3), 8);
    EXPECT_EQ(m(1, 1), 0);
    // A 2 x 2 block starting at row 3 would need row 4, the next one would need column 4, and a
    // start of 0 lies before the first row.
    EXPECT_EQ(error_of([&] { m.set_submatrix(b, 3, 1); }), "Submatrix overrun");
    EXPECT_EQ(error_of([&] { m.add_submatrix(b, 1, 3); }), "Submatrix overrun");
    EXPECT_EQ(error_of([&] { m.add_submatrix(b, 0, 1); }), "Submatrix overrun");
}

TEST_F(DMatrixTest, RowSums) {
    DMatrix m;
    set_rows(m, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    // A count of 0 takes the whole row here, while 2 takes its first two elements.
    EXPECT_EQ(m.row_sumsq(2, 0), 16 + 25 + 36);
    EXPECT_EQ(m.row_sumsq(2, 2), 16 + 25);
    EXPECT_EQ(m.row_column_dot(1, 3, 3), 1 * 3 + 2 * 6 + 3 * 9);
    DVector v;
    set_values(v, {0, 1, 1});
    // The offsets apply to the row and to v separately: m(3, 2) * v[2] + m(3, 3) * v[3]. In the
    // next call a count of 0 means no elements, unlike in row_sumsq.
    EXPECT_EQ(m.row_dot(3, 1, v, 1, 2), 8 + 9);
    EXPECT_EQ(m.row_dot(3, 1, v, 1, 0), 0);
    // Two elements after offset 2 would reach column 4 of 3.
    EXPECT_EQ(error_of([&] { m.row_dot(3, 2, v, 0, 2); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { m.row_sumsq(2, 4); }), "MATRIX DIMENSION ERROR");
    DMatrix none;
    // An empty matrix gives 0 for row 1, without an index error.
    EXPECT_EQ(none.row_sumsq(1, 0), 0);
}

// ------------------------------------------------------------ text dumps

TEST_F(DMatrixTest, PrintLaysOutColumnBlocks) {
    DMatrix m;
    set_rows(m, {{1, 2, 3}, {4, 5, 6}});
    MemoryFile f;
    m.print(f.get(), "M", 3, 2);
    BString one;
    // The expected numbers come from format_double itself, so the test pins the layout and not the
    // digits. The buffer is reused, which works because each call returns its own string.
    auto v = [&](double x) {
        one.format_double(3, false, false, x);
        return std::string(" ") + one.c_str();
    };
    // At two columns per block, three columns give a full block and a rest of one. Each block
    // repeats the row labels, and its rule has four signs per column.
    const std::string want = std::string("M\n") + "          1   2\n" + "       ========\n" +
                             "     1|" + v(1) + v(2) + "\n" + "     2|" + v(4) + v(5) + "\n" +
                             "          3\n" + "       ====\n" + "     1|" + v(3) + "\n" +
                             "     2|" + v(6) + "\n";
    EXPECT_EQ(f.text(), want);
    MemoryFile plain;
    m.print_plain(plain.get(), "P", 3);
    EXPECT_EQ(plain.text(), "P\n" + v(1) + v(2) + v(3) + "\n" + v(4) + v(5) + v(6) + "\n");
    MemoryFile row;
    m.print_row(row.get(), 2, "M", 3, 2);
    // A single row wraps in the same way, and each line is labelled with the number of its first
    // column, here 1 and 3.
    EXPECT_EQ(row.text(), "\n        M[2]\n     1|" + v(4) + v(5) + "\n     3|" + v(6) + "\n");
    MemoryFile none;
    DMatrix empty;
    empty.print(none.get(), "E", 3, 2);
    EXPECT_EQ(none.text(), "E\n");
}

}  // namespace
