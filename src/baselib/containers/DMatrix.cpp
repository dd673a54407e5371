/*
 * Carries out the arithmetic of a dense matrix on storage held by its base class: in-place
 * scaling, element-wise updates, products, submatrix copies and partial sums. Element (i, j) sits
 * at base[i * J + j] with both indices from 1, so J is the stride and a change of J moves the
 * elements. The matrix products pass a term to fill_sums, while the element-wise operators, vector
 * products and submatrix calls are thin wrappers that choose the flags of a shared private worker.
 * Dimension and aliasing checks run before the result is resized or written.
 */
#include "containers/DMatrix.h"

#include <algorithm>
#include <cmath>

#include "containers/DVector2.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"

using matrix_core::dimension_error;
using matrix_core::overwrite_error;

namespace {

/// R(i, j) := the sum of term(i, j, m) over m = 1..n for i = 1..rows, j =
/// 1..cols, accumulated from zero in Sum (long double: the extended format)
/// and stored once.
template <class Sum, class Term>
void fill_sums(DMatrix& R, int32_t rows, int32_t cols, int32_t n, Term term) {
    for (int32_t i = 1; i <= rows; ++i) {
        for (int32_t j = 1; j <= cols; ++j) {
            Sum s = 0;
            // The term is already rounded to double when it comes back, so Sum only widens the
            // accumulation. With n = 0 the loop is skipped and the element becomes 0.
            for (int32_t m = 1; m <= n; ++m) s += term(i, j, m);
            R(i, j) = static_cast<double>(s);
        }
    }
}

}  // namespace

void DMatrix::put_value(FILE* file, double x, int digits) {
    std::fputc(' ', file);
    print_double(file, digits, 0, x);
}

DMatrix& DMatrix::operator*=(double x) {
    // Returns before block() is asked for storage when there are no elements. The pointer p counts
    // from 0, unlike base, whose indices start at 1.
    if (Lim <= 0) return *this;
    double* p = block();
    for (int32_t k = 0; k < Lim; ++k) p[k] *= x;
    return *this;
}

DMatrix& DMatrix::negate() {
    if (Lim <= 0) return *this;
    double* p = block();
    for (int32_t k = 0; k < Lim; ++k) p[k] = -p[k];
    return *this;
}

DMatrix& DMatrix::scale_rows(const DVector& v) {
    scale_rows_by(v);
    return *this;
}

DMatrix& DMatrix::scale_columns(const DVector& v) {
    scale_columns_by(v);
    return *this;
}

DMatrix& DMatrix::abs() {
    for (int32_t i = 1; i <= I; ++i) {
        for (int32_t j = 1; j <= J; ++j) base[i * J + j] = std::fabs(base[i * J + j]);
    }
    return *this;
}

DMatrix& DMatrix::clear_row_column(int32_t k, double x) {
    // The limit is the smaller dimension because k must name a row, a column and a diagonal
    // element: in a 3 x 5 matrix k may be 1 to 3.
    matrix_core::check_index(k, std::min(I, J), name, "DMatrix::clear_row_column");
    for (int32_t j = 1; j <= J; ++j) base[k * J + j] = 0;
    for (int32_t i = 1; i <= I; ++i) base[i * J + k] = 0;
    // Must come last, since both loops above set the diagonal element to 0.
    base[k * J + k] = x;
    return *this;
}

DMatrix& DMatrix::transpose() {
    transpose_square();
    return *this;
}

DMatrix& DMatrix::transpose_of(const DMatrix& B) {
    transpose_from(B);
    return *this;
}

DMatrix& DMatrix::symmetrize() {
    if (I != J) dimension_error();
    for (int32_t i = 1; i <= I; ++i) {
        // Starting at i + 1 visits each off-diagonal pair once and leaves the diagonal alone. A
        // pair holding 2 and 4 becomes 3 and 3.
        for (int32_t j = i + 1; j <= J; ++j) {
            const double mean = 0.5 * (base[i * J + j] + base[j * J + i]);
            base[i * J + j] = mean;
            base[j * J + i] = mean;
        }
    }
    return *this;
}

// ------------------------------------------------------------ element-wise updates

DMatrix& DMatrix::update(const DMatrix& B, double w, Update op) {
    auto apply = [op, w](double r, double b) {
        switch (op) {
            case Update::add:
                return r + w * b;
            case Update::mul:
                return r * b;
            case Update::div:
                break;
        }
        // Reached for div only, as the other two cases return inside the switch.
        return r / b;
    };
    // Each element is read and written at the same place, so B may be R itself here.
    if (B.I == I && B.J == J) {
        for (int32_t i = 1; i <= I; ++i) {
            for (int32_t j = 1; j <= J; ++j) base[i * J + j] = apply(base[i * J + j], B(i, j));
        }
        return *this;
    }
    // The result is built apart because a larger J would shift the elements still to be read. For
    // R of 2 x 3 and B of 3 x 2 it is 3 x 3: (1, 3) lies in R only, so add keeps R's value and mul
    // and div give 0, while (3, 3) lies in neither and is 0.
    DMatrix grown;
    grown.Create(std::max(I, B.I), std::max(J, B.J), 0);
    for (int32_t i = 1; i <= grown.I; ++i) {
        for (int32_t j = 1; j <= grown.J; ++j) {
            const bool in_r = i <= I && j <= J;
            const bool in_b = i <= B.I && j <= B.J;
            double v = 0;
            if (op == Update::add) {
                v = (in_r ? base[i * J + j] : 0.0) + (in_b ? w * B(i, j) : 0.0);
            } else if (in_r && in_b) {
                v = apply(base[i * J + j], B(i, j));
            }
            grown(i, j) = v;
        }
    }
    *this = grown;
    return *this;
}

DMatrix& DMatrix::addw(const DMatrix& B, double w) {
    return update(B, w, Update::add);
}
DMatrix& DMatrix::operator+=(const DMatrix& B) {
    return update(B, 1.0, Update::add);
}
DMatrix& DMatrix::operator-=(const DMatrix& B) {
    return update(B, -1.0, Update::add);
}
// Multiplies element by element, unlike product. The weight 1.0 is a placeholder, since update
// reads w only when adding.
DMatrix& DMatrix::operator*=(const DMatrix& B) {
    return update(B, 1.0, Update::mul);
}
DMatrix& DMatrix::operator/=(const DMatrix& B) {
    return update(B, 1.0, Update::div);
}

DMatrix& DMatrix::sum_of(const DMatrix& A, const DMatrix& B, double w) {
    // A is read at the positions of R's former shape, so it must have that shape.
    if (A.I != I || A.J != J) dimension_error();
    if (B.I == I && B.J == J) {
        for (int32_t i = 1; i <= I; ++i) {
            for (int32_t j = 1; j <= J; ++j) base[i * J + j] = A(i, j) + w * B(i, j);
        }
        return *this;
    }
    const int32_t old_i = I;
    const int32_t old_j = J;
    Resize(std::max(I, B.I), std::max(J, B.J), 0);
    // With A being R, each element is read and written at the same (i, j).
    for (int32_t i = 1; i <= I; ++i) {
        for (int32_t j = 1; j <= J; ++j) {
            const double a = (i <= old_i && j <= old_j) ? A(i, j) : 0.0;
            const double b = (i <= B.I && j <= B.J) ? w * B(i, j) : 0.0;
            base[i * J + j] = a + b;
        }
    }
    return *this;
}

// ------------------------------------------------------------ products

DMatrix& DMatrix::product(const DMatrix& A, const DMatrix& B) {
    if (A.J != B.I) dimension_error();
    // Tested before fit, which could otherwise reshape an operand before it has been read.
    if (this == &A || this == &B) overwrite_error();
    fit(A.I, B.J);
    fill_sums<long double>(*this, I, J, A.J,
                           [&](int i, int j, int m) { return A(i, m) * B(m, j); });
    return *this;
}

DMatrix& DMatrix::product_into(const DMatrix& A, const DMatrix& B) {
    if (A.J != B.I) dimension_error();
    if (A.I > row_capacity() || B.J > J) dimension_error();
    if (this == &A || this == &B) overwrite_error();
    fill_sums<double>(*this, A.I, B.J, A.J, [&](int i, int j, int m) { return A(i, m) * B(m, j); });
    return *this;
}

DMatrix& DMatrix::hadamard_of(const DMatrix& A, const DMatrix& B) {
    if (A.I != B.I || A.J != B.J) dimension_error();
    if (this == &A || this == &B) overwrite_error();
    fit(A.I, A.J);
    for (int32_t i = 1; i <= I; ++i) {
        for (int32_t j = 1; j <= J; ++j) base[i * J + j] = A(i, j) * B(i, j);
    }
    return *this;
}

DMatrix& DMatrix::transpose_product(const DMatrix& A, const DMatrix& B) {
    if (A.I != B.I) dimension_error();
    if (this == &A || this == &B) overwrite_error();
    fit(A.J, B.J);
    fill_sums<long double>(*this, I, J, A.I,
                           [&](int i, int j, int m) { return A(m, i) * B(m, j); });
    return *this;
}

DMatrix& DMatrix::gram(const DMatrix& A) {
    if (this == &A) overwrite_error();
    fit(A.J, A.J);
    // Fills both triangles. Elements (i, j) and (j, i) sum the same products in the same order, so
    // the result is exactly symmetric.
    fill_sums<long double>(*this, I, J, A.I,
                           [&](int i, int j, int m) { return A(m, i) * A(m, j); });
    return *this;
}

DMatrix& DMatrix::product_transpose(const DMatrix& A, const DMatrix& B) {
    if (A.J != B.J || A.I != B.I) dimension_error();
    if (this == &A || this == &B) overwrite_error();
    fit(A.I, B.I);
    fill_sums<double>(*this, I, J, A.J, [&](int i, int j, int m) { return A(i, m) * B(j, m); });
    return *this;
}

// ------------------------------------------------------------ matrix-vector

void DMatrix::mult_into(DVector& y, const DVector& x, int keep, int sign) const {
    if (x.length != J) dimension_error();
    if (&y == &x) overwrite_error();
    if (y.length != I) y.resize(I, -1);
    for (int32_t i = 1; i <= I; ++i) {
        long double s = 0;
        const double* row = base + i * J;
        for (int32_t j = 1; j <= J; ++j) s += row[j] * x[j];
        // The old y[i] joins the sum while it is still long double, so the result is rounded once.
        // With keep = 1 and sign = -1, y[i] = 10 and s = 3 give 7; with keep = 0 the old value is
        // not used.
        y[i] = static_cast<double>(keep ? y[i] + sign * s : sign * s);
    }
}

void DMatrix::tmult_into(DVector& y, const DVector& x, int keep, int sign) const {
    if (x.length != I) dimension_error();
    if (&y == &x) overwrite_error();
    if (y.length != J) y.resize(J, -1);
    for (int32_t j = 1; j <= J; ++j) {
        long double s = 0;
        // Walks down column j of the stored matrix, one stride of J per step, so no transposed
        // copy is needed.
        for (int32_t i = 1; i <= I; ++i) s += base[i * J + j] * x[i];
        y[j] = static_cast<double>(keep ? y[j] + sign * s : sign * s);
    }
}

void DMatrix::mult(DVector& y, const DVector& x) const {
    mult_into(y, x, 0, 1);
}
void DMatrix::mult_add(DVector& y, const DVector& x) const {
    mult_into(y, x, 1, 1);
}
void DMatrix::mult_sub(DVector& y, const DVector& x) const {
    mult_into(y, x, 1, -1);
}
void DMatrix::tmult(DVector& y, const DVector& x) const {
    tmult_into(y, x, 0, 1);
}
void DMatrix::tmult_add(DVector& y, const DVector& x) const {
    tmult_into(y, x, 1, 1);
}
void DMatrix::tmult_sub(DVector& y, const DVector& x) const {
    tmult_into(y, x, 1, -1);
}

void DMatrix::mult2_into(DVector2& Y, const DVector2& X, bool transposed) const {
    if (I != J || X.count != J) dimension_error();
    // X[1] is read only when X has a row. Its length is the reference that the loop below holds
    // the other rows to, before Y is touched.
    const int32_t n = X.count > 0 ? X[1].length : 0;
    for (int32_t m = 2; m <= X.count; ++m) {
        if (X[m].length != n) dimension_error();
    }
    if (&Y == &X) overwrite_error();
    Y.Resize_like(X);
    for (int32_t i = 1; i <= I; ++i) {
        for (int32_t k = 1; k <= n; ++k) {
            long double s = 0;
            for (int32_t m = 1; m <= J; ++m) {
                // Swapping the two indices is the only difference between mult2 and tmult2.
                const double r = transposed ? base[m * J + i] : base[i * J + m];
                s += r * X[m][k];
            }
            Y[i][k] = static_cast<double>(s);
        }
    }
}

void DMatrix::mult2(DVector2& Y, const DVector2& X) const {
    mult2_into(Y, X, false);
}
void DMatrix::tmult2(DVector2& Y, const DVector2& X) const {
    mult2_into(Y, X, true);
}

// ------------------------------------------------------------ submatrices and row sums

void DMatrix::submatrix(const DMatrix& B, int32_t r, int32_t c, bool add) {
    // The last row written is r + B.I - 1: a 2 x 2 block at r = 2, c = 3 ends at row 3, column 4,
    // and so needs I >= 3 and J >= 4.
    if (r < 1 || c < 1 || r + B.I - 1 > I || c + B.J - 1 > J) uncle("Submatrix overrun");
    for (int32_t p = 1; p <= B.I; ++p) {
        // Shifted by c - 1 so that q = 1 lands on column c.
        double* row = base + (r + p - 1) * J + (c - 1);
        for (int32_t q = 1; q <= B.J; ++q) row[q] = add ? row[q] + B(p, q) : B(p, q);
    }
}

DMatrix& DMatrix::set_submatrix(const DMatrix& B, int32_t r, int32_t c) {
    submatrix(B, r, c, false);
    return *this;
}

DMatrix& DMatrix::add_submatrix(const DMatrix& B, int32_t r, int32_t c) {
    submatrix(B, r, c, true);
    return *this;
}

double DMatrix::row_sumsq(int32_t k, int32_t n) const {
    // Comes before the index check, so a matrix without columns yields 0 for whatever k is passed.
    if (J < 1) return 0;
    if (n <= 0) n = J;
    matrix_core::check_index(k, I, name, "DMatrix::row_sumsq");
    if (n > J) dimension_error();
    double s = 0;
    for (int32_t j = 1; j <= n; ++j) s += base[k * J + j] * base[k * J + j];
    return s;
}

double DMatrix::row_column_dot(int32_t a, int32_t b, int32_t n) const {
    if (n <= 0) return 0;
    matrix_core::check_index(a, I, name, "DMatrix::row_column_dot");
    matrix_core::check_index(b, J, name, "DMatrix::row_column_dot");
    // The sum runs along row a and down column b together, so n is bounded by both J and I.
    if (n > J || n > I) dimension_error();
    double s = 0;
    for (int32_t m = 1; m <= n; ++m) s += base[a * J + m] * base[m * J + b];
    return s;
}

double DMatrix::row_dot(int32_t a, int32_t off, const DVector& v, int32_t voff, int32_t n) const {
    if (n <= 0) return 0;
    matrix_core::check_index(a, I, name, "DMatrix::row_dot");
    // Offsets count the elements skipped: off = 2 with n = 3 reads columns 3 to 5 and needs J >=
    // 5. The same holds for voff and the length of v.
    if (off < 0 || voff < 0 || off + n > J || voff + n > v.length) dimension_error();
    long double s = 0;
    for (int32_t m = 1; m <= n; ++m) s += base[a * J + off + m] * v[voff + m];
    return static_cast<double>(s);
}
