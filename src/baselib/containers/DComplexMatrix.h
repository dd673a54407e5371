#pragma once
/// Dense row-major matrix of complex numbers, indexed from 1: the reduced
/// complex subspace matrices of the eigensolver, which hands the storage block
/// (from base[J + 1] on, row-major with leading dimension J) to LAPACK's
/// `zggev`. Storage, views, shape changes and the element, row and column
/// operations are those of `MatrixCore` with 16-byte elements.
///
/// Nothing is conjugated: `gram` is A^T A and every product is the plain one.
/// Each product element is summed from (0, 0) in double, both parts, and
/// stored once. There are no solvers for complex matrices.
///
/// Checks come before any change: "MATRIX DIMENSION ERROR" for operands that
/// do not fit, then "MATRIX OVERWRITE" for a result that is one of its own
/// operands.

#include <cstdint>
#include <cstdio>

#include "containers/DComplex.h"
#include "containers/DComplexVector.h"
#include "containers/LVector.h"
#include "containers/MatrixCore.h"

class ThreadContext;

/// Dense matrix of `DComplex`.
class DComplexMatrix : public MatrixCore<DComplex, DComplexMatrix> {
public:
    static constexpr MatrixNames names{"DComplexMatrix", "DComplexMatrix::Create",
                                       "DComplexMatrix::Resize", "DComplexMatrix::Release",
                                       "DComplexMatrix::Move"};
    static constexpr const char* default_name = nullptr;
    static constexpr bool value_ends_line = false;
    /// "(%s,%s)" with 10 significant digits per part, no leading blank: the
    /// digits argument of the printers does not change the values.
    static void put_value(FILE* file, const DComplex& z, int digits);

    /// Title line, then each row's values on one line.
    void print_plain(FILE* file, const char* title) const {
        MatrixCore::print_plain(file, title, 10);
    }

    // Whole-storage operations: every one of the `Lim` stored elements.
    DComplexMatrix& operator*=(const DComplex& z);
    /// Flips the sign bits of both parts.
    DComplexMatrix& negate();

    // Over the I x J elements.
    /// R(i, j) v[i].
    DComplexMatrix& scale_rows(const DComplexVector& v);
    /// R(i, j) v[j].
    DComplexMatrix& scale_columns(const DComplexVector& v);
    /// Row k and column k := (0, 0), then R(k, k) := z.
    DComplexMatrix& clear_row_column(int32_t k, const DComplex& z);
    /// Square only; in place, no conjugation.
    DComplexMatrix& transpose();
    /// R := B^T, resized to B.J x B.I.
    DComplexMatrix& transpose_of(const DComplexMatrix& B);

    // Element-wise updates with shape growth: equal shapes work in place;
    // otherwise a temporary of max(I) x max(J) takes each operand where (i, j)
    // lies inside it and is copy-assigned to R. The products and quotients
    // are (0, 0) where either operand lacks the element.
    /// R += w B.
    DComplexMatrix& addw(const DComplexMatrix& B, const DComplex& w);
    DComplexMatrix& operator+=(const DComplexMatrix& B);
    DComplexMatrix& operator-=(const DComplexMatrix& B);
    DComplexMatrix& operator*=(const DComplexMatrix& B);
    DComplexMatrix& operator/=(const DComplexMatrix& B);
    /// R := A + w B; A must have R's shape (in practice A is R). R grows to
    /// max(R.I, B.I) x max(R.J, B.J) when B's shape differs.
    DComplexMatrix& sum_of(const DComplexMatrix& A, const DComplexMatrix& B, const DComplex& w);
    /// R := A + B.
    DComplexMatrix& sum_of(const DComplexMatrix& A, const DComplexMatrix& B);

    // Products.
    /// R := A B, resized to A.I x B.J when its shape differs.
    DComplexMatrix& product(const DComplexMatrix& A, const DComplexMatrix& B);
    /// R(i, j) := A(i, j) B(i, j), resized to A's shape.
    DComplexMatrix& hadamard_of(const DComplexMatrix& A, const DComplexMatrix& B);
    /// R := A^T B, resized to A.J x B.J.
    DComplexMatrix& transpose_product(const DComplexMatrix& A, const DComplexMatrix& B);
    /// R := A^T A, resized to A.J x A.J.
    DComplexMatrix& gram(const DComplexMatrix& A);
    /// R := A B^T, resized to A.I x B.I; A and B of one shape.
    DComplexMatrix& product_transpose(const DComplexMatrix& A, const DComplexMatrix& B);

    // Matrix-vector products. y must not be x.
    /// y := R x; x has J elements; y resized to I when its length differs.
    void mult(DComplexVector& y, const DComplexVector& x) const;
    void mult_add(DComplexVector& y, const DComplexVector& x) const;
    void mult_sub(DComplexVector& y, const DComplexVector& x) const;
    /// y := R^T x; x has I elements; y resized to J when its length differs.
    void tmult(DComplexVector& y, const DComplexVector& x) const;
    void tmult_add(DComplexVector& y, const DComplexVector& x) const;
    void tmult_sub(DComplexVector& y, const DComplexVector& x) const;
    /// For a square R and X of J rows of one length: Y is made like X and
    /// Y[i][k] := sum over m of R(i, m) X[m][k]. Y must not be X.
    void mult2(DComplexVector2& Y, const DComplexVector2& X) const;
    /// As `mult2` with R(m, i).
    void tmult2(DComplexVector2& Y, const DComplexVector2& X) const;

private:
    /// Which operation an element-wise update applies.
    enum class Update { add, addw, sub, mul, div };
    DComplexMatrix& update(const DComplexMatrix& B, const DComplex& w, Update op);
    /// `sum_of` with the weight w, or plain addition when w is null.
    DComplexMatrix& sum_into(const DComplexMatrix& A, const DComplexMatrix& B, const DComplex* w);
    /// R := sum over m of left(i, m) right(m, j) for m = 1..n, at shape rows x cols.
    template <class Left, class Right>
    void accumulate(int32_t rows, int32_t cols, int32_t n, Left left, Right right);
    /// y := (keep ? y : 0) + sign R x (or R^T x when transposed).
    void mult_into(DComplexVector& y, const DComplexVector& x, bool transposed, bool keep,
                   bool subtract) const;
    void mult2_into(DComplexVector2& Y, const DComplexVector2& X, bool transposed) const;
};

static_assert(sizeof(DComplexMatrix) == 40, "DComplexMatrix keeps the seven-field record");

/// A thread's complex dense-algebra work record, reached through its
/// context's `complex_work`. Every member starts empty (vectors unnamed with no
/// owner, matrices of shape 0 x 0) and keeps its storage between uses.
struct ComplexWorkspace {
    LVector lvectors[3];
    DComplexVector vectors[3];
    DComplexMatrix matrices[3];
};

/// The calling thread's record, made on the first call.
ComplexWorkspace& complex_workspace();
/// Releases the calling thread's record (matrices, then complex vectors, then
/// `LVector`s, last member first), frees it and clears the context's pointer;
/// nothing when the thread has none.
void free_complex_work();
/// The same for the given context; the service-thread shutdown of run control
/// applies it to each worker's own context.
void free_complex_work(ThreadContext& context);
