// DComplexMatrix: the dense matrix record with 16-byte elements, unconjugated
// products summed in double, shape growth, the text dumps with 10 digits per
// part, and the per-thread complex work record.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "ContainerTesting.h"
#include "containers/DComplexMatrix.h"
#include "runtime/BString.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

namespace {

// Expected texts come from the library's own formatter, so the dump tests fix the layout and the
// ten digits, not the spelling of a number.
std::string text_of(const DComplex& z) {
    BString re, im;
    re.format_double(10, false, false, z.re);
    im.format_double(10, false, false, z.im);
    return "(" + std::string(re.c_str()) + "," + im.c_str() + ")";
}

/// A matrix of I x J with element (i, j) = (i + j/10, i - j) scaled by s.
void fill_pattern(DComplexMatrix& m, int32_t I, int32_t J, double s) {
    // Create sets the shape, so earlier contents and dimensions of m do not matter.
    m.Create(I, J, 0);
    for (int i = 1; i <= I; ++i) {
        // The 0.25 is added after the scaling, so diagonal elements have an imaginary part too.
        // With s = 1, m(1, 1) is (1.1, 0.25).
        for (int j = 1; j <= J; ++j) m(i, j) = {s * (i + j / 10.0), s * (i - j) + 0.25};
    }
}

/// Sum over m of A(i, m) B(m, j), both parts in double from (0, 0).
DComplex reference_entry(const DComplexMatrix& A, const DComplexMatrix& B, int i, int j) {
    // The order of m and the grouping of each term matter, because results are compared bit for
    // bit and another order could round differently. The caller must pass factors with A.J equal
    // to B.I.
    double re = 0, im = 0;
    for (int m = 1; m <= A.J; ++m) {
        const DComplex a = A(i, m), b = B(m, j);
        re += a.re * b.re - a.im * b.im;
        im += a.im * b.re + a.re * b.im;
    }
    return {re, im};
}

// Unlike ==, a byte comparison tells 0 from -0 and accepts a NaN with the same bits.
bool same_bits(const DComplex& x, const DComplex& y) {
    return std::memcmp(&x, &y, sizeof x) == 0;
}

using ComplexMatrixTest = ByteBalanced;

// ---- storage -----------------------------------------------------------------------

TEST_F(ComplexMatrixTest, CreateCountsSixteenBytesPerElementAndZeroFills) {
    DComplexMatrix m;
    m.Create(2, 3, 0);
    // Two rows of three elements at 16 bytes each make 96.
    EXPECT_EQ(ctx->bytes - bytes_before, 96);
    for (int i = 1; i <= 2; ++i) {
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(m(i, j), DComplex());
    }
    MemoryFile f;
    m.print_info(f.get(), "M", ";");
    char want[96];
    // The address is known at run time alone, so the expected text is formatted here. Lim is the
    // element count, 2 x 3 = 6.
    std::snprintf(want, sizeof want, "M(I 2,J 3,Ilim 3,Lim 6,%p);", static_cast<void*>(m.base));
    EXPECT_EQ(f.text(), want);
    m.Resize(4, 3, 0);
    // The old 96 bytes must be given back: the count is that of the new 4 x 3 elements, not the
    // sum of both.
    EXPECT_EQ(ctx->bytes - bytes_before, 12 * 16);
    m.Release();
    EXPECT_EQ(ctx->bytes, bytes_before);
}

TEST_F(ComplexMatrixTest, ViewsAreRefusedWithTheClassTexts) {
    DComplexMatrix owner;
    owner.Create(3, 2, 0);
    DComplexMatrix view;
    // The view covers two rows starting at row 2 and shares the owner's storage, which is why
    // releasing, resizing, reshaping or moving from it is refused.
    view.view_rows(owner, 2, 2);
    EXPECT_EQ(error_of([&] { view.Release(); }), "Illegal DComplexMatrix Reference Release");
    EXPECT_EQ(error_of([&] { view.Resize(3, 2, 0); }), "Illegal DComplexMatrix Reference Resize");
    EXPECT_EQ(error_of([&] { view.Reshape(2, 3, 0); }), "Illegal DComplexMatrix Reference Reshape");
    EXPECT_EQ(error_of([&] { owner.Move(view); }), "Move(reference) is illegal.");
    DComplexMatrix wrong;
    wrong.Create(1, 2, 0);
    // A view cannot take on another shape, so an assigned matrix has to match its 2 x 2 exactly.
    EXPECT_EQ(error_of([&] { view = wrong; }), "MATRIX DIMENSION ERROR");
    DComplexMatrix source;
    source.Create(2, 2, 0);
    source.fill({1, -1});
    view = source;  // written through into rows 2 and 3 of the owner
    // Row 1 lies outside the view and must keep its zeros.
    EXPECT_EQ(owner(1, 1), DComplex());
    EXPECT_EQ(owner(3, 2), DComplex(1, -1));
    // Release refuses a view, so the view is let go with dismantle instead.
    view.dismantle();
}

// ---- products ---------------------------------------------------------------------

TEST_F(ComplexMatrixTest, ProductsDoNotConjugate) {
    DComplexMatrix i, r;
    i.Create(1, 1, 0);
    // i times i is -1. Conjugating one factor would give +1, so each product form below would show
    // it.
    i(1, 1) = {0, 1};
    DComplexMatrix j;
    j.Create(1, 1, 0);
    j(1, 1) = {0, 1};
    r.product(i, j);
    EXPECT_EQ(r(1, 1), DComplex(-1, 0));
    r.gram(i);
    EXPECT_EQ(r(1, 1), DComplex(-1, 0));
    r.transpose_product(i, j);
    EXPECT_EQ(r(1, 1), DComplex(-1, 0));
    r.product_transpose(i, j);
    EXPECT_EQ(r(1, 1), DComplex(-1, 0));
    // A conjugating transpose would give -i.
    r.transpose_of(i);
    EXPECT_EQ(r(1, 1), DComplex(0, 1));
}

TEST_F(ComplexMatrixTest, ProductsSumBothPartsInDoubleInIndexOrder) {
    DComplexMatrix A, B, Bt, At, R, S;
    fill_pattern(A, 3, 4, 0.7);
    fill_pattern(B, 4, 2, -1.3);
    R.product(A, B);
    ASSERT_EQ(R.I, 3);
    ASSERT_EQ(R.J, 2);
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 2; ++j) EXPECT_TRUE(same_bits(R(i, j), reference_entry(A, B, i, j)));
    }
    // The transposed forms are the product of the transposes, bit for bit.
    Bt.transpose_of(B);
    At.transpose_of(A);
    DComplexMatrix Bt_shape;
    fill_pattern(Bt_shape, 2, 4, 0.3);
    // product_transpose multiplies the first operand by the transpose of the second. Both are 2 x
    // 4, so the result is 2 x 2.
    S.product_transpose(Bt_shape, Bt);  // requires one shape
    R.Release();
    // Transposing Bt back gives the explicit right factor, so the plain product can serve as the
    // reference.
    DComplexMatrix BtT;
    BtT.transpose_of(Bt);
    R.product(Bt_shape, BtT);
    for (int i = 1; i <= 2; ++i) {
        for (int j = 1; j <= 2; ++j) EXPECT_TRUE(same_bits(S(i, j), R(i, j)));
    }
    DComplexMatrix C;
    fill_pattern(C, 3, 2, 0.9);
    // A is 3 x 4 and C is 3 x 2: the shared row count is summed over and the result is 4 x 2.
    S.transpose_product(A, C);
    R.product(At, C);
    EXPECT_EQ(S.I, 4);
    EXPECT_EQ(S.J, 2);
    for (int i = 1; i <= 4; ++i) {
        for (int j = 1; j <= 2; ++j) EXPECT_TRUE(same_bits(S(i, j), R(i, j)));
    }
    // gram is the transpose of its operand times the operand, here 4 x 4.
    S.gram(A);
    R.product(At, A);
    for (int i = 1; i <= 4; ++i) {
        for (int j = 1; j <= 4; ++j) EXPECT_TRUE(same_bits(S(i, j), R(i, j)));
    }
}

TEST_F(ComplexMatrixTest, DimensionChecksComeBeforeOverwriteChecksAndAnyChange) {
    DComplexMatrix A, B, R;
    fill_pattern(A, 2, 3, 1);
    fill_pattern(B, 3, 2, 1);
    R.Create(1, 1, 0);
    // A is 2 x 3 and B is 3 x 2, so each of these four calls breaks the shape rule of its own
    // operation.
    EXPECT_EQ(error_of([&] { R.hadamard_of(A, B); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { R.product(A, A); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { R.transpose_product(A, B); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { R.product_transpose(A, B); }), "MATRIX DIMENSION ERROR");
    // The shapes fit here, so the overwrite check is reached. The target is also a factor, and
    // writing results would destroy elements still to be read.
    EXPECT_EQ(error_of([&] { A.product(A, B); }), "MATRIX OVERWRITE");
    EXPECT_EQ(error_of([&] { A.hadamard_of(A, A); }), "MATRIX OVERWRITE");
    EXPECT_EQ(error_of([&] { A.gram(A); }), "MATRIX OVERWRITE");
    // Transposing in place and setting the diagonal both ask for a square matrix.
    EXPECT_EQ(error_of([&] { A.transpose(); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { A.set_diagonal({}, {}); }), "MATRIX DIMENSION ERROR");
    // R still has its first shape after four refused calls, so the checks ran before any resizing.
    EXPECT_EQ(R.I, 1);
    EXPECT_EQ(R.J, 1);
    // One matrix may be both operands as long as the target is another.
    R.hadamard_of(A, A);
    EXPECT_EQ(R(2, 3), A(2, 3) * A(2, 3));
}

TEST_F(ComplexMatrixTest, MatrixVectorProducts) {
    DComplexMatrix A;
    fill_pattern(A, 2, 3, 1);
    DComplexVector x, y, t;
    x.push(1, 1);
    x.push(0, -1);
    x.push(2, 0);
    A.mult(y, x);
    ASSERT_EQ(y.length, 2);
    for (int i = 1; i <= 2; ++i) {
        // The reference starts from (0, 0) and adds in index order, as the bitwise comparison
        // requires.
        DComplex s;
        for (int m = 1; m <= 3; ++m) s += A(i, m) * x[m];
        EXPECT_TRUE(same_bits(y[i], s));
    }
    const DComplex y1 = y[1];
    // Adding the same product again doubles y. Doubling is exact in binary floating point, so the
    // subtraction that follows returns y1 exactly.
    A.mult_add(y, x);
    EXPECT_EQ(y[1], y1 + y1);
    A.mult_sub(y, x);
    EXPECT_EQ(y[1], y1);
    // The transposed product sums over the two rows of A, so its result has one element for each
    // of the three columns.
    A.tmult(t, y);
    ASSERT_EQ(t.length, 3);
    DComplex s;
    for (int m = 1; m <= 2; ++m) s += A(m, 3) * y[m];
    EXPECT_TRUE(same_bits(t[3], s));
    A.tmult_sub(t, y);
    EXPECT_EQ(t[3], DComplex());
    // y has 2 elements where A has 3 columns, and x has 3 where A has 2 rows.
    EXPECT_EQ(error_of([&] { A.mult(y, y); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(error_of([&] { A.tmult(t, x); }), "MATRIX DIMENSION ERROR");

    DComplexMatrix S;
    fill_pattern(S, 3, 3, 0.5);
    DComplexVector2 X, Y;
    X.Resize_rows(3, 2);
    for (int m = 1; m <= 3; ++m) {
        for (int k = 1; k <= 2; ++k) X[m][k] = {double(m), double(k)};
    }
    // mult2 works on all columns of X at once: Y[i][k] must equal the product of S with column k,
    // which the loop copies out and multiplies by itself.
    S.mult2(Y, X);
    DComplexVector column, product;
    for (int k = 1; k <= 2; ++k) {
        column.resize(3, -1);
        for (int m = 1; m <= 3; ++m) column[m] = X[m][k];
        S.mult(product, column);
        for (int i = 1; i <= 3; ++i) EXPECT_TRUE(same_bits(Y[i][k], product[i]));
        // S is not symmetric, so taking the plain product for the transposed one would show.
        S.tmult(product, column);
        DComplexVector2 Z;
        S.tmult2(Z, X);
        for (int i = 1; i <= 3; ++i) EXPECT_TRUE(same_bits(Z[i][k], product[i]));
    }
    // X has as many rows as A has columns, and the call is still refused.
    EXPECT_EQ(error_of([&] { A.mult2(Y, X); }), "MATRIX DIMENSION ERROR");
}

// ---- element-wise updates ------------------------------------------------------------

TEST_F(ComplexMatrixTest, UpdatesGrowToTheLargerShape) {
    // A 1 x 2 and a 2 x 1 matrix meet in a 2 x 2 result. Position (2, 2) belongs to neither and
    // becomes (0, 0).
    DComplexMatrix R, B;
    R.Create(1, 2, 0);
    R(1, 1) = {1, 1};
    R(1, 2) = {2, 0};
    B.Create(2, 1, 0);
    B(1, 1) = {0, 1};
    B(2, 1) = {3, 0};
    R.addw(B, {0, 2});  // (0, 2) (0, 1) = (-2, 0)
    ASSERT_EQ(R.I, 2);
    ASSERT_EQ(R.J, 2);
    // (1, 1) + (-2, 0) = (-1, 1). At (2, 1), where R had no element, the result is the weighted
    // term alone: (0, 2)(3, 0) = (0, 6).
    EXPECT_EQ(R(1, 1), DComplex(-1, 1));
    EXPECT_EQ(R(1, 2), DComplex(2, 0));
    EXPECT_EQ(R(2, 1), DComplex(0, 6));
    EXPECT_EQ(R(2, 2), DComplex());
    R -= B;
    EXPECT_EQ(R(2, 1), DComplex(-3, 6));
    DComplexMatrix one;
    one.Create(1, 1, 0);
    one(1, 1) = {0, 1};
    EXPECT_EQ(R(1, 1), DComplex(-1, 0));
    R *= one;  // elements outside either operand become (0, 0)
    ASSERT_EQ(R.I, 2);
    // (-1, 0)(0, 1) = (0, -1). Dividing by the same (0, 1) below restores (-1, 0).
    EXPECT_EQ(R(1, 1), DComplex(0, -1));
    EXPECT_EQ(R(1, 2), DComplex());
    EXPECT_EQ(R(2, 1), DComplex());
    R /= one;
    EXPECT_EQ(R(1, 1), DComplex(-1, 0));
    // This position lies outside the 1 x 1 divisor, so it is set to zero and no 0/0 is formed.
    EXPECT_EQ(R(2, 2), DComplex());
    DComplexMatrix zeros;
    zeros.Create(2, 2, 0);
    R /= zeros;  // equal shapes: divided in place, IEEE values, no error
    EXPECT_TRUE(std::isnan(R(1, 1).re) && std::isnan(R(1, 1).im));

    DComplexMatrix S;
    S.Create(1, 1, 0);
    S(1, 1) = {1, 0};
    // The target may be the first operand and still grow: (1, 0) + i x i = (0, 0), and the new row
    // gets i x 3 = (0, 3).
    S.sum_of(S, B, {0, 1});
    ASSERT_EQ(S.I, 2);
    EXPECT_EQ(S(1, 1), DComplex(0, 0));
    EXPECT_EQ(S(2, 1), DComplex(0, 3));
    S.sum_of(S, S);
    EXPECT_EQ(S(2, 1), DComplex(0, 6));
    // Here the first operand is not the target, and the same pair of shapes, 1 x 1 and 2 x 1, is
    // refused instead of grown.
    EXPECT_EQ(error_of([&] { S.sum_of(one, B); }), "MATRIX DIMENSION ERROR");
}

TEST_F(ComplexMatrixTest, ElementRowAndColumnOperations) {
    DComplexMatrix m;
    fill_pattern(m, 3, 3, 1);
    m.negate();
    EXPECT_EQ(m(1, 1), DComplex(-1.1, -0.25));
    m *= DComplex(0, 1);
    // Multiplying (-1.1, -0.25) by i gives (0.25, -1.1).
    EXPECT_EQ(m(1, 1), DComplex(0.25, -1.1));
    const DComplex below = m(2, 1);
    m.transpose();
    EXPECT_EQ(m(1, 2), below);  // no conjugation
    // Row 2 and column 2 are zeroed, and the given value goes where they cross.
    m.clear_row_column(2, {7, 7});
    EXPECT_EQ(m(2, 1), DComplex());
    EXPECT_EQ(m(3, 2), DComplex());
    EXPECT_EQ(m(2, 2), DComplex(7, 7));
    DComplexVector v;
    v.push(0, 1);
    v.push(2, 0);
    v.push(1, 0);
    // The first value goes to the elements off the diagonal: the scaled results below need 1 at
    // (1, 2) and (2, 3).
    m.set_diagonal({1, 0}, {0, 0});
    m.scale_rows(v);
    EXPECT_EQ(m(1, 2), DComplex(0, 1));
    EXPECT_EQ(m(2, 3), DComplex(2, 0));
    // Column 2 is multiplied by v[2] = 2, turning (0, 1) into (0, 2).
    m.scale_columns(v);
    EXPECT_EQ(m(1, 2), DComplex(0, 2));
    m.get_row(v, 1, 0);
    EXPECT_EQ(v[2], DComplex(0, 2));
    v.resize(2, -1);
    // The offset 1 skips v[1], so v[2] = (0, 2) lands in row 1 of column 3.
    m.set_column(v, 3, 1);  // one element reaches the column, the rest is zeroed
    EXPECT_EQ(m(1, 3), DComplex(0, 2));
    EXPECT_EQ(m(2, 3), DComplex());
    m.fill_row(3, {5, 5});
    EXPECT_EQ(m(3, 1), DComplex(5, 5));
}

// ---- text dumps -----------------------------------------------------------------------

TEST_F(ComplexMatrixTest, DumpsUseTenDigitsPerPartWhateverTheDigitsArgument) {
    DComplexMatrix m;
    m.Create(2, 2, 0);
    // 1/3 has no short decimal form, so a dump that obeyed the requested 4 digits would differ.
    m(1, 1) = {1.0 / 3, -2};
    m(1, 2) = {0, 1e-5};
    m(2, 1) = {4, 0};
    m(2, 2) = {-0.5, 0.125};
    const std::string e11 = text_of(m(1, 1)), e12 = text_of(m(1, 2)), e21 = text_of(m(2, 1)),
                      e22 = text_of(m(2, 2));
    {
        MemoryFile f;
        m.print(f.get(), "Title", 4, 2);
        EXPECT_EQ(f.text(), "Title\n           1    2\n       ==========\n     1|" + e11 + e12 +
                                "\n     2|" + e21 + e22 + "\n");
    }
    {
        MemoryFile f;
        m.print_plain(f.get(), "P");
        EXPECT_EQ(f.text(), "P\n" + e11 + e12 + "\n" + e21 + e22 + "\n");
    }
    {
        MemoryFile f;
        // The last argument is the number of elements per line. With 1, the second element starts
        // a new line labelled with its index.
        m.print_row(f.get(), 2, "R", 3, 1);
        EXPECT_EQ(f.text(), "\n        R[2]\n     1|" + e21 + "\n     2|" + e22 + "\n");
    }
}

// ---- per-thread work record -------------------------------------------------------------

TEST_F(ComplexMatrixTest, WorkRecordIsMadeOnceAndFreedWithItsStorage) {
    ASSERT_EQ(ctx->complex_work, nullptr);
    free_complex_work();  // never asked for: nothing happens
    EXPECT_EQ(ctx->complex_work, nullptr);

    ComplexWorkspace& w = complex_workspace();
    EXPECT_EQ(ctx->complex_work, &w);
    EXPECT_EQ(&complex_workspace(), &w);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(w.lvectors[k].owner, -1);
        EXPECT_EQ(w.vectors[k].name, nullptr);
        EXPECT_EQ(w.vectors[k].limit, 0);
        EXPECT_EQ(w.matrices[k].Lim, 0);
    }
    // One record of each kind gets storage, so the byte balance below fails if freeing skips any
    // of the three.
    w.vectors[1].resize(10, -1);
    w.matrices[2].Resize(3, 3, 0);
    w.lvectors[0].resize(4, -1);
    EXPECT_GT(ctx->bytes, bytes_before);
    // This overload takes the context explicitly; the call without arguments was tried before the
    // record existed.
    free_complex_work(*ctx);
    EXPECT_EQ(ctx->complex_work, nullptr);
    EXPECT_EQ(ctx->bytes, bytes_before);
}

}  // namespace
