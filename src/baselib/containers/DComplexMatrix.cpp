/*
 * Carries out complex dense matrix arithmetic on the 1-based row-major block inherited from
 * MatrixCore, where element (i, j) is base[i * J + j]. The element-wise operators funnel into
 * update, the weighted sums into sum_into, the matrix products into accumulate and the
 * matrix-vector products into mult_into or mult2_into. The operand checks stand ahead of the
 * resizing and the loops, which take their bounds from the checked shapes. The last functions keep
 * one scratch record per thread, made on demand and hung on the thread context until it is freed
 * explicitly.
 */
#include "containers/DComplexMatrix.h"

#include <algorithm>
#include <utility>

#include "runtime/ThreadContext.h"

using matrix_core::dimension_error;
using matrix_core::overwrite_error;

void DComplexMatrix::put_value(FILE* file, const DComplex& z, int) {
    z.print(file, 10);
}

DComplexMatrix& DComplexMatrix::operator*=(const DComplex& z) {
    if (Lim <= 0) return *this;
    DComplex* p = block();
    for (int32_t k = 0; k < Lim; ++k) p[k] *= z;
    return *this;
}

DComplexMatrix& DComplexMatrix::negate() {
    if (Lim <= 0) return *this;
    DComplex* p = block();
    for (int32_t k = 0; k < Lim; ++k) p[k] = {-p[k].re, -p[k].im};
    return *this;
}

DComplexMatrix& DComplexMatrix::scale_rows(const DComplexVector& v) {
    scale_rows_by(v);
    return *this;
}

DComplexMatrix& DComplexMatrix::scale_columns(const DComplexVector& v) {
    scale_columns_by(v);
    return *this;
}

DComplexMatrix& DComplexMatrix::clear_row_column(int32_t k, const DComplex& z) {
    // k has to name both a row and a column, so the smaller dimension is the bound when the matrix
    // is not square.
    matrix_core::check_index(k, std::min(I, J), name, "DComplexMatrix::clear_row_column");
    // Row k occupies base[k * J + 1] to base[k * J + J], and std::fill takes an end one past that.
    // With J = 4 and k = 2 it clears base[9] to base[12].
    std::fill(base + k * J + 1, base + k * J + J + 1, DComplex());
    for (int32_t i = 1; i <= I; ++i) base[i * J + k] = DComplex();
    // Written last because both clearing steps above pass over the diagonal element.
    base[k * J + k] = z;
    return *this;
}

DComplexMatrix& DComplexMatrix::transpose() {
    transpose_square();
    return *this;
}

DComplexMatrix& DComplexMatrix::transpose_of(const DComplexMatrix& B) {
    transpose_from(B);
    return *this;
}

// ---- element-wise updates ------------------------------------------------------

DComplexMatrix& DComplexMatrix::update(const DComplexMatrix& B, const DComplex& w, Update op) {
    // r and b are null where the operand lacks the element (growth path only).
    auto apply = [op, &w](const DComplex* r, const DComplex* b) -> DComplex {
        // A missing operand counts as zero, so where only B has the element a sum gives B or w B
        // and a difference gives -B.
        const DComplex zero;
        switch (op) {
            case Update::add:
                return (r ? *r : zero) + (b ? *b : zero);
            case Update::addw:
                return (r ? *r : zero) + (b ? w * *b : zero);
            case Update::sub:
                return (r ? *r : zero) - (b ? *b : zero);
            case Update::mul:
                return r && b ? *r * *b : zero;
            case Update::div:
                break;
        }
        // A present divisor of (0, 0) still goes through the division and gives NaN parts, unlike
        // an absent one.
        return r && b ? *r / *b : zero;
    };
    if (B.I == I && B.J == J) {
        for (int32_t i = 1; i <= I; ++i) {
            // B may be R itself, since both values are read before the element at the same
            // position is stored.
            for (int32_t j = 1; j <= J; ++j) base[i * J + j] = apply(&base[i * J + j], &B(i, j));
        }
        return *this;
    }
    // A separate matrix is needed because the row stride changes with J: when J grows from 2 to 3,
    // element (2, 1) moves from base[5] to base[7]. R keeps its old I, J and base until the copy
    // at the end, so the loop can still address it by the old stride.
    DComplexMatrix grown;
    grown.Create(std::max(I, B.I), std::max(J, B.J), 0);
    for (int32_t i = 1; i <= grown.I; ++i) {
        for (int32_t j = 1; j <= grown.J; ++j) {
            const DComplex* r = i <= I && j <= J ? &base[i * J + j] : nullptr;
            const DComplex* b = i <= B.I && j <= B.J ? &B(i, j) : nullptr;
            grown(i, j) = apply(r, b);
        }
    }
    *this = grown;
    return *this;
}

DComplexMatrix& DComplexMatrix::addw(const DComplexMatrix& B, const DComplex& w) {
    return update(B, w, Update::addw);
}
DComplexMatrix& DComplexMatrix::operator+=(const DComplexMatrix& B) {
    return update(B, {}, Update::add);
}
DComplexMatrix& DComplexMatrix::operator-=(const DComplexMatrix& B) {
    return update(B, {}, Update::sub);
}
DComplexMatrix& DComplexMatrix::operator*=(const DComplexMatrix& B) {
    return update(B, {}, Update::mul);
}
DComplexMatrix& DComplexMatrix::operator/=(const DComplexMatrix& B) {
    return update(B, {}, Update::div);
}

DComplexMatrix& DComplexMatrix::sum_of(const DComplexMatrix& A, const DComplexMatrix& B,
                                       const DComplex& w) {
    return sum_into(A, B, &w);
}

DComplexMatrix& DComplexMatrix::sum_of(const DComplexMatrix& A, const DComplexMatrix& B) {
    return sum_into(A, B, nullptr);
}

DComplexMatrix& DComplexMatrix::sum_into(const DComplexMatrix& A, const DComplexMatrix& B,
                                         const DComplex* w) {
    // A is read at the positions of R's former shape, so it must have that shape.
    if (A.I != I || A.J != J) dimension_error();
    const int32_t old_i = I;
    const int32_t old_j = J;
    if (B.I != I || B.J != J) Resize(std::max(I, B.I), std::max(J, B.J), 0);
    // With A being R, each element is read and written at the same (i, j),
    // which the growth keeps.
    for (int32_t i = 1; i <= I; ++i) {
        for (int32_t j = 1; j <= J; ++j) {
            const DComplex a = i <= old_i && j <= old_j ? A(i, j) : DComplex();
            if (i > B.I || j > B.J) {
                base[i * J + j] = a;
            } else {
                base[i * J + j] = a + (w ? *w * B(i, j) : B(i, j));
            }
        }
    }
    return *this;
}

// ---- products -------------------------------------------------------------------

template <class Left, class Right>
void DComplexMatrix::accumulate(int32_t rows, int32_t cols, int32_t n, Left left, Right right) {
    fit(rows, cols);
    for (int32_t i = 1; i <= I; ++i) {
        for (int32_t j = 1; j <= J; ++j) {
            DComplex s;
            for (int32_t m = 1; m <= n; ++m) s += left(i, m) * right(m, j);
            base[i * J + j] = s;
        }
    }
}

DComplexMatrix& DComplexMatrix::product(const DComplexMatrix& A, const DComplexMatrix& B) {
    if (A.J != B.I) dimension_error();
    // Elements of R are stored while later ones still read A and B, so sharing storage with an
    // operand would corrupt the remaining sums.
    if (this == &A || this == &B) overwrite_error();
    accumulate(
        A.I, B.J, A.J, [&A](int i, int m) { return A(i, m); },
        [&B](int m, int j) { return B(m, j); });
    return *this;
}

DComplexMatrix& DComplexMatrix::hadamard_of(const DComplexMatrix& A, const DComplexMatrix& B) {
    if (A.I != B.I || A.J != B.J) dimension_error();
    if (this == &A || this == &B) overwrite_error();
    fit(A.I, A.J);
    for (int32_t i = 1; i <= I; ++i) {
        for (int32_t j = 1; j <= J; ++j) base[i * J + j] = A(i, j) * B(i, j);
    }
    return *this;
}

DComplexMatrix& DComplexMatrix::transpose_product(const DComplexMatrix& A,
                                                  const DComplexMatrix& B) {
    // The summation index runs down the rows of both operands: a 5 x 2 A and a 5 x 3 B give a 2 x
    // 3 result with five terms per element.
    if (A.I != B.I) dimension_error();
    if (this == &A || this == &B) overwrite_error();
    accumulate(
        A.J, B.J, A.I, [&A](int i, int m) { return A(m, i); },
        [&B](int m, int j) { return B(m, j); });
    return *this;
}

DComplexMatrix& DComplexMatrix::gram(const DComplexMatrix& A) {
    // One operand fits itself, so no dimension test is needed. The result is symmetric, not
    // Hermitian: the single column (1, 0), (0, 1) gives 1 - 1 = 0.
    if (this == &A) overwrite_error();
    accumulate(
        A.J, A.J, A.I, [&A](int i, int m) { return A(m, i); },
        [&A](int m, int j) { return A(m, j); });
    return *this;
}

DComplexMatrix& DComplexMatrix::product_transpose(const DComplexMatrix& A,
                                                  const DComplexMatrix& B) {
    // Equal row counts are demanded too, although the sum itself needs just equal column counts,
    // so the result is square.
    if (A.J != B.J || A.I != B.I) dimension_error();
    if (this == &A || this == &B) overwrite_error();
    accumulate(
        A.I, B.I, A.J, [&A](int i, int m) { return A(i, m); },
        [&B](int m, int j) { return B(j, m); });
    return *this;
}

// ---- matrix-vector ----------------------------------------------------------------

void DComplexMatrix::mult_into(DComplexVector& y, const DComplexVector& x, bool transposed,
                               bool keep, bool subtract) const {
    // rows is the length of y and n that of x; transposing swaps the two.
    const int32_t rows = transposed ? J : I;
    const int32_t n = transposed ? I : J;
    if (x.length != n) dimension_error();
    if (&y == &x) overwrite_error();
    if (y.length != rows) y.resize(rows, rows);
    for (int32_t i = 1; i <= rows; ++i) {
        DComplex s;
        for (int32_t m = 1; m <= n; ++m) {
            s += (transposed ? base[m * J + i] : base[i * J + m]) * x[m];
        }
        // The sum is complete before y[i] is touched, so the accumulating forms add or subtract
        // one total rather than n separate terms. subtract has no effect unless keep is set.
        if (!keep) {
            y[i] = s;
        } else if (subtract) {
            y[i] -= s;
        } else {
            y[i] += s;
        }
    }
}

void DComplexMatrix::mult(DComplexVector& y, const DComplexVector& x) const {
    // The wrappers differ only in the flags, given in the order transposed, keep, subtract.
    mult_into(y, x, false, false, false);
}
void DComplexMatrix::mult_add(DComplexVector& y, const DComplexVector& x) const {
    mult_into(y, x, false, true, false);
}
void DComplexMatrix::mult_sub(DComplexVector& y, const DComplexVector& x) const {
    mult_into(y, x, false, true, true);
}
void DComplexMatrix::tmult(DComplexVector& y, const DComplexVector& x) const {
    mult_into(y, x, true, false, false);
}
void DComplexMatrix::tmult_add(DComplexVector& y, const DComplexVector& x) const {
    mult_into(y, x, true, true, false);
}
void DComplexMatrix::tmult_sub(DComplexVector& y, const DComplexVector& x) const {
    mult_into(y, x, true, true, true);
}

void DComplexMatrix::mult2_into(DComplexVector2& Y, const DComplexVector2& X,
                                bool transposed) const {
    if (I != J || X.count != J) dimension_error();
    // Row 1 sets the common length that the loop demands of the other rows; an X without rows
    // gives n = 0, so X[1] is not touched.
    const int32_t n = X.count > 0 ? X[1].length : 0;
    for (int32_t m = 2; m <= X.count; ++m) {
        if (X[m].length != n) dimension_error();
    }
    if (&Y == &X) overwrite_error();
    Y.Resize_like(X);
    for (int32_t i = 1; i <= I; ++i) {
        for (int32_t k = 1; k <= n; ++k) {
            DComplex s;
            for (int32_t m = 1; m <= J; ++m) {
                // Each position k across the rows of X acts as one vector of J elements,
                // multiplied by R or its transpose.
                s += (transposed ? base[m * J + i] : base[i * J + m]) * X[m][k];
            }
            Y[i][k] = s;
        }
    }
}

void DComplexMatrix::mult2(DComplexVector2& Y, const DComplexVector2& X) const {
    mult2_into(Y, X, false);
}
void DComplexMatrix::tmult2(DComplexVector2& Y, const DComplexVector2& X) const {
    mult2_into(Y, X, true);
}

// ---- per-thread work record --------------------------------------------------------

ComplexWorkspace& complex_workspace() {
    ThreadContext* ctx = current_context();
    // The reference handed out stays usable until free_complex_work runs for this context.
    if (!ctx->complex_work) ctx->complex_work = new ComplexWorkspace;
    return *static_cast<ComplexWorkspace*>(ctx->complex_work);
}

void free_complex_work() {
    free_complex_work(*current_context());
}

void free_complex_work(ThreadContext& context) {
    auto* work = static_cast<ComplexWorkspace*>(context.complex_work);
    // A second call finds the cleared pointer and does nothing.
    if (!work) return;
    for (int k = 2; k >= 0; --k) work->matrices[k].Release();
    for (int k = 2; k >= 0; --k) work->vectors[k].release();
    for (int k = 2; k >= 0; --k) work->lvectors[k].release();
    delete work;
    // Without this the next complex_workspace call on that thread would return the freed record.
    context.complex_work = nullptr;
}
