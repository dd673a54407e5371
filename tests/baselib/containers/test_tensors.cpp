// Tensors as stacks of matrix slices: shapes and reserves, slice access
// through views, and the size checks that come before any change.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "LogCapture.h"
#include "MatrixTesting.h"
#include "containers/DMatrix.h"
#include "containers/DTensor.h"
#include "runtime/BString.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

namespace {

using Tensors = ByteBalanced;

/// A p x q matrix whose element (i, j) is base + 10 i + j.
void pattern(DMatrix& m, int p, int q, double base) {
    // Every element is distinct as long as q stays below 10, so a value that lands in the wrong
    // place shows up. With base 100, element (2, 3) is 123.
    m.Create(p, q, 0);
    for (int i = 1; i <= p; ++i) {
        for (int j = 1; j <= q; ++j) m(i, j) = base + 10 * i + j;
    }
}

// Row i of slice k is tensor row (k - 1) * P + i, so with P = 3 slice 2 starts at row 4.
TEST_F(Tensors, ATensor3IsAStackOfSlicesInMatrixRows) {
    DTensor3 t;
    t.Create(2, 3, 4, 0);
    EXPECT_EQ(t.I, 6);
    EXPECT_EQ(t.J, 4);
    EXPECT_EQ(t.K, 2);
    EXPECT_EQ(t.P, 3);
    EXPECT_EQ(t.PQ, 12);
    EXPECT_EQ(t.Ilim, 7);
    DMatrix m;
    pattern(m, 3, 4, 100);
    t.set(2, m);
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 4; ++j) {
            EXPECT_EQ(t(3 + i, j), m(i, j)) << "slice 2 covers rows 4 to 6";
            EXPECT_EQ(t(i, j), 0);
        }
    }
    // Adding the matrix that was just set doubles slice 2: element (3, 4) goes from 134 to 268.
    t.add(2, m);
    DMatrix out;
    out.Create(3, 4, 0);
    t.get(out, 2);
    EXPECT_EQ(out(3, 4), 2 * m(3, 4));
    EXPECT_FALSE(out.is_view());
}

TEST_F(Tensors, ReserveMakesRoomForMoreSlices) {
    DTensor3 t;
    t.Create(2, 3, 4, 5);
    EXPECT_EQ(t.I, 6);
    EXPECT_EQ(t.Lim, 5 * 3 * 4);
    EXPECT_EQ(t.Ilim, 16);
    // The address is kept because an unchanged base is the evidence that Resize did not allocate.
    // Five slices of 3 rows need 15 rows, which the reserve of 5 already holds.
    const double* kept = t.base;
    t.Resize(5, 3, 4, 0);  // within the reserve
    EXPECT_EQ(t.base, kept);
    EXPECT_EQ(t.K, 5);
    t.Resize(5, 3, 4, 6);  // P x 6 = 18 rows exceed Ilim 16
    EXPECT_EQ(t.Lim, 6 * 3 * 4);
}

// K counts all blocks, 2 x 3 = 6, and m2PQ is the number of elements in one row of blocks.
TEST_F(Tensors, Tensor4BlocksAreSlicesByRowThenColumn) {
    DTensor4 t;
    t.Create(2, 3, 2, 2, 0);
    EXPECT_EQ(t.K, 6);
    EXPECT_EQ(t.m2PQ, 3 * 4);
    DMatrix m;
    pattern(m, 2, 2, 0);
    t.set(2, 1, m);  // slice (2 - 1) * 3 + 1 = 4: rows 7 and 8
    EXPECT_EQ(t(7, 1), 11);
    EXPECT_EQ(t(8, 2), 22);
    for (int r = 1; r <= 12; ++r) {
        if (r != 7 && r != 8) {
            EXPECT_EQ(t(r, 1), 0) << r;
        }
    }
    t.add(2, 1, m);
    DMatrix out;
    out.Create(2, 2, 0);
    t.get(out, 2, 1);
    // The block was set once and added once, so (2, 1) holds 2 x 21.
    EXPECT_EQ(out(2, 1), 42);
    EXPECT_EQ(error_of([&] { t.set(3, 1, m); }), "Index Error [3] of 2");
    // Block column 4 would give slice (1 - 1) * 3 + 4 = 4, which exists and is really block (2,
    // 1). Row and column therefore have to be checked separately, before the slice number is
    // formed.
    EXPECT_EQ(error_of([&] { t.get(out, 1, 4); }), "Index Error [4] of 3");
}

TEST_F(Tensors, WrongShapesAreRefusedBeforeAnyChange) {
    DTensor3 t;
    t.Create(2, 2, 3, 0);
    DMatrix wrong_columns;
    pattern(wrong_columns, 2, 2, 1);
    DMatrix wrong_rows;
    pattern(wrong_rows, 3, 3, 1);
    int category = 0;
    // add reports its size errors under the name of set, so callers see one text for both
    // operations.
    EXPECT_EQ(error_of([&] { t.add(1, wrong_columns); }, &category),
              "Size Mismatch in DTensor3::set");
    EXPECT_EQ(category, 1);
    EXPECT_EQ(error_of([&] { t.set(1, wrong_rows); }), "Size Mismatch in DTensor3::set");
    EXPECT_EQ(error_of([&] { t.get(wrong_columns, 1); }), "Size Mismatch in DTensor3::get");
    // The first element sits at base[J + 1], so this loop visits all 2 x 2 x 3 = 12 elements and
    // shows that none was touched.
    for (int k = 1; k <= t.Lim; ++k) EXPECT_EQ(t.base[t.J + k], 0);
    EXPECT_EQ(wrong_columns(2, 2), 23);
    DMatrix fits;
    pattern(fits, 2, 3, 0);
    // The shape fits here, so the slice number is the only thing left to refuse.
    EXPECT_EQ(error_of([&] { t.set(3, fits); }), "Index Error [3] of 2");
    DTensor4 t4;
    t4.Create(1, 2, 2, 3, 0);
    EXPECT_EQ(error_of([&] { t4.add(1, 2, wrong_columns); }), "Size Mismatch in DTensor3::set");
    EXPECT_EQ(error_of([&] { t4.get(wrong_rows, 1, 1); }), "Size Mismatch in DTensor3::get");
}

TEST_F(Tensors, DiagonalAndFillCoverTheSlicesOnly) {
    DTensor3 t;
    t.Create(2, 2, 2, 3);            // room for a third slice
    // With J = 2 and PQ = 4 this is base[11], which is row 5, column 1.
    t.base[t.J + 1 + 2 * t.PQ] = 9;  // first element of the reserved slice
    // The first argument goes off the diagonal and the second onto it, in each slice separately.
    t.set_diagonal(1, 4);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(t(2 * k + 1, 1), 4);
        EXPECT_EQ(t(2 * k + 1, 2), 1);
        EXPECT_EQ(t(2 * k + 2, 2), 4);
    }
    t.fill(-1);
    EXPECT_EQ(t(4, 2), -1);
    EXPECT_EQ(t.base[t.J + 1 + 2 * t.PQ], 9) << "reserved rows keep their contents";
    DTensor3 flat;
    flat.Create(2, 2, 3, 0);
    // A slice of 2 rows and 3 columns has no full diagonal, so only square slices are accepted.
    EXPECT_EQ(error_of([&] { flat.set_diagonal(0, 1); }), "MATRIX DIMENSION ERROR");
}

TEST_F(Tensors, Tensor4ReserveIsByM1InCreateAndByM2InResize) {
    DTensor4 t;
    t.Create(4, 1, 1, 1, 2);  // DTensor3 reserve 4 x 2 = 8 slices
    EXPECT_EQ(t.Ilim, 9);
    t(3, 1) = 5;
    const double* kept = t.base;
    // The byte counter is compared as well as the address, so an allocation that left base alone
    // would still be noticed.
    const int64_t bytes = ctx->bytes;
    t.Resize(4, 1, 1, 1, 0);  // same extents, no reserve: nothing allocated
    EXPECT_EQ(t.base, kept);
    EXPECT_EQ(ctx->bytes, bytes);
    EXPECT_EQ(t(3, 1), 5);
    t.Resize(4, 1, 1, 1, 9);  // DTensor3 reserve 1 x 9 = 9 rows: still within Ilim 9
    EXPECT_EQ(t.base, kept);
    t.Resize(4, 1, 1, 1, 10);  // 10 rows exceed it
    EXPECT_EQ(t.Lim, 10);
    // Growing carries the old elements over, and the larger reserve leaves the extents m1 and m2
    // as they were.
    EXPECT_EQ(t(3, 1), 5);
    EXPECT_EQ(t.m1, 4);
    EXPECT_EQ(t.m2, 1);
}

TEST_F(Tensors, PrintShowsEachSliceUnderItsNumber) {
    DTensor3 t;
    t.Create(2, 1, 2, 0);
    t(1, 1) = 1;
    t(2, 2) = 2;
    BString s;
    // Numbers in the expected text go through the library's own formatter, so the test fixes the
    // layout and not the digits. The result is copied to a std::string because the next call
    // overwrites s.
    auto v = [&](double x) {
        s.format_double(3, false, false, x);
        return std::string(" ") + s.c_str();
    };
    MemoryFile f;
    t.print(f.get(), "T", 3, 1);
    // The two columns come out one at a time: both slices are printed for column 1, then both
    // again for column 2.
    EXPECT_EQ(f.text(), "T\n        1\n--- 1 ------------------------------\n     1" + v(1) +
                            "\n--- 2 ------------------------------\n     1" + v(0) +
                            "\n        2\n--- 1 ------------------------------\n     1" + v(0) +
                            "\n--- 2 ------------------------------\n     1" + v(2) + "\n");
}

}  // namespace
