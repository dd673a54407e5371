#pragma once
/// Dense row-major matrix of doubles, indexed from 1: element matrices and
/// right-hand sides of assembly, diagonal blocks of the block preconditioners,
/// MATRIX-valued script expressions, Jacobians and tensor slices.
///
/// Precision: the products marked "extended" form each product in double and
/// sum in the 80-bit extended format (`long double` on amd64), rounding once
/// per stored element; `product_into`, `product_transpose` and the row sums
/// use plain double sums. Element-wise arithmetic is double arithmetic.
///
/// A result that is one of its own operands is refused ("MATRIX OVERWRITE")
/// wherever the result would be read while it is written; the dimension check
/// comes first ("MATRIX DIMENSION ERROR"). Checks come before any change.

#include <cstdint>
#include <cstdio>

#include "containers/DVector.h"
#include "containers/MatrixCore.h"

class DVector2;

/// Dense matrix of double (8-byte elements). Storage rules are those of
/// `MatrixCore`.
class DMatrix : public MatrixCore<double, DMatrix> {
public:
    static constexpr MatrixNames names{
        {"DMatrix", "DMatrix::Create", "DMatrix::Resize", "DMatrix::Release"}, "DMatrix::Move"};
    static constexpr const char* default_name = nullptr;
    static constexpr bool value_ends_line = false;
    /// " %s" with the value's untrimmed text of `digits` significant digits.
    static void put_value(FILE* file, double x, int digits);

    // Whole-storage scaling: every one of the `Lim` stored elements.
    DMatrix& operator*=(double x);
    DMatrix& negate();

    // Over the I x J elements.
    /// R(i, j) x v[i].
    DMatrix& scale_rows(const DVector& v);
    /// R(i, j) x v[j].
    DMatrix& scale_columns(const DVector& v);
    DMatrix& abs();
    /// Row k and column k := 0, then R(k, k) := x.
    DMatrix& clear_row_column(int32_t k, double x);
    /// Square only; in place.
    DMatrix& transpose();
    /// R := B transposed, resized to B.J x B.I.
    DMatrix& transpose_of(const DMatrix& B);
    /// Square only; R(i, j) and R(j, i) := their mean.
    DMatrix& symmetrize();

    // Element-wise updates with shape growth: equal shapes work in place;
    // otherwise the result takes max(I) x max(J), an operand contributing where
    // (i, j) lies inside it (0 elsewhere; the products and quotients are 0 where
    // either operand lacks the element), and is copy-assigned to R.
    /// R += w B.
    DMatrix& addw(const DMatrix& B, double w);
    DMatrix& operator+=(const DMatrix& B);
    DMatrix& operator-=(const DMatrix& B);
    DMatrix& operator*=(const DMatrix& B);
    DMatrix& operator/=(const DMatrix& B);
    /// R := A + w B; A must have R's shape (in practice A is R). R grows by
    /// Resize to max(R.I, B.I) x max(R.J, B.J) when B's shape differs.
    DMatrix& sum_of(const DMatrix& A, const DMatrix& B, double w);
    DMatrix& sum_of(const DMatrix& A, const DMatrix& B) { return sum_of(A, B, 1.0); }

    // Products.
    /// R := A B (extended), resized to A.I x B.J when its shape differs.
    DMatrix& product(const DMatrix& A, const DMatrix& B);
    /// R := A B (double) into R's existing storage and shape, which must hold
    /// A.I rows and B.J columns.
    DMatrix& product_into(const DMatrix& A, const DMatrix& B);
    /// R(i, j) := A(i, j) B(i, j); A and B of one shape.
    DMatrix& hadamard_of(const DMatrix& A, const DMatrix& B);
    /// R := A^T B (extended), resized to A.J x B.J.
    DMatrix& transpose_product(const DMatrix& A, const DMatrix& B);
    /// R := A^T A (extended), resized to A.J x A.J.
    DMatrix& gram(const DMatrix& A);
    /// R := A B^T (double), resized to A.I x B.I; A and B of one shape.
    DMatrix& product_transpose(const DMatrix& A, const DMatrix& B);

    // Matrix-vector products (extended). y must not be x.
    /// y := R x; x has J elements; y resized to I when its length differs.
    void mult(DVector& y, const DVector& x) const;
    void mult_add(DVector& y, const DVector& x) const;
    void mult_sub(DVector& y, const DVector& x) const;
    /// y := R^T x; x has I elements; y resized to J when its length differs.
    void tmult(DVector& y, const DVector& x) const;
    void tmult_add(DVector& y, const DVector& x) const;
    void tmult_sub(DVector& y, const DVector& x) const;
    /// For a square R and X of J rows of one length: Y is made like X and
    /// Y[i][k] := sum over m of R(i, m) X[m][k] (extended). Y must not be X.
    void mult2(DVector2& Y, const DVector2& X) const;
    /// As `mult2` with R(m, i).
    void tmult2(DVector2& Y, const DVector2& X) const;

    // Submatrices at row r, column c; "Submatrix overrun" when B does not fit.
    DMatrix& set_submatrix(const DMatrix& B, int32_t r, int32_t c);
    DMatrix& add_submatrix(const DMatrix& B, int32_t r, int32_t c);

    // Row sums (the ranges must lie inside the matrix and the vector).
    /// Sum of R(k, j)^2 over j = 1..n (n <= 0: J), double; 0 when J < 1.
    double row_sumsq(int32_t k, int32_t n) const;
    /// Sum of R(a, m) R(m, b) over m = 1..n, double.
    double row_column_dot(int32_t a, int32_t b, int32_t n) const;
    /// Sum of R(a, off + m) v[voff + m] over m = 1..n (extended); 0 when n <= 0.
    double row_dot(int32_t a, int32_t off, const DVector& v, int32_t voff, int32_t n) const;

    // Generalized eigenproblem.
    /// Solves R z = lambda B z for the square R (this, n x n) and B by the QZ
    /// method: Householder and rotation reduction to Hessenberg-triangular
    /// form, double-shift QZ sweeps (tolerance 2^-52 times the norms, at most
    /// 30 n iterations), the eigenvalues of the 2 x 2 blocks, and with matz set
    /// back-substitution for the eigenvectors. R and B are overwritten (R
    /// quasi-triangular, B triangular with the B tolerance in B(n, 1) when
    /// n > 1). alfr, alfi and beta are resized to n: eigenvalue j is
    /// (alfr[j] + i alfi[j]) / beta[j], beta[j] >= 0 and 0 for an infinite
    /// one; complex pairs sit in places j, j + 1 with alfi[j] > 0. Z is resized
    /// to n x n; with matz set column j is the eigenvector of a real eigenvalue
    /// j, a complex pair's columns j and j + 1 the real and imaginary parts of
    /// eigenvalue j's vector, each scaled so that its largest component has
    /// modulus 1. ierr := 0, or the place of the eigenvalue still sought when
    /// the iterations ran out (places ierr + 1..n are then valid and Z is not
    /// computed). "B: Size Mismatch" (trap) when B has another shape,
    /// "MATRIX DIMENSION ERROR" when R is not square. O(n^3), no work storage.
    void rgg(DMatrix& B, DVector& alfr, DVector& alfi, DVector& beta, int16_t matz, DMatrix& Z,
             int32_t& ierr);

private:
    /// Which operation an element-wise update applies.
    enum class Update { add, mul, div };
    DMatrix& update(const DMatrix& B, double w, Update op);
    /// y := s y + R x (s 0 or 1, sign +-1) for the mult family.
    void mult_into(DVector& y, const DVector& x, int keep, int sign) const;
    void tmult_into(DVector& y, const DVector& x, int keep, int sign) const;
    void mult2_into(DVector2& Y, const DVector2& X, bool transposed) const;
    void submatrix(const DMatrix& B, int32_t r, int32_t c, bool add);
};

static_assert(sizeof(DMatrix) == 40, "DMatrix keeps the seven-field record");
