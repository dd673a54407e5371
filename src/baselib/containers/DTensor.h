#pragma once
/// Three- and four-index arrays of doubles held as stacks of equally shaped
/// matrix slices: a tensor is a `DMatrix` whose rows are the rows of its
/// slices, one slice after another, so all matrix storage rules apply and a
/// slice can be handed out as a matrix view. The cell-matrix assembly keeps a
/// `DTensor4` of square blocks; the NURBS surfaces keep `DTensor3`s.

#include <cstdint>
#include <cstdio>

#include "containers/DMatrix.h"

/// K slices of P x Q: element (k, i, j) is matrix element ((k - 1) P + i, j).
/// Slice numbers are checked (an index error) before anything changes.
class DTensor3 : public DMatrix {
public:
    int32_t K = 0;   ///< Slices.
    int32_t PQ = 0;  ///< Elements per slice, P x Q.
    int32_t P = 0;   ///< Rows per slice.

    /// `DMatrix::Create` (K P, Q, P reserve): room for max(K, reserve) slices.
    void Create(int32_t k, int32_t p, int32_t q, int32_t reserve);
    /// `DMatrix::Resize` (K P, Q, P reserve) when the rows or columns differ or
    /// P reserve exceeds `Ilim`; then sets the three fields.
    void Resize(int32_t k, int32_t p, int32_t q, int32_t reserve);

    /// Slice k += M; M must be P x J ("Size Mismatch in DTensor3::set").
    void add(int32_t k, const DMatrix& M);
    /// Slice k := M; M must be P x J ("Size Mismatch in DTensor3::set").
    void set(int32_t k, const DMatrix& M);
    /// M := slice k; M must be P x J ("Size Mismatch in DTensor3::get").
    void get(DMatrix& M, int32_t k) const;
    /// Every slice := the P x Q matrix with a everywhere and d on the diagonal;
    /// the slices must be square ("MATRIX DIMENSION ERROR").
    void set_diagonal(double a, double d);
    /// Every element of the K slices := x; reserved rows keep their contents.
    void fill(double x);
    /// Title line; per block of columns a heading of column numbers, then per
    /// slice a "--- k ---" line and its rows.
    void print(FILE* file, const char* title, int digits, int columns) const;

protected:
    /// M must have a slice's shape, else `trap` (message).
    void check_shape(const DMatrix& M, const char* message) const;
};

/// m1 x m2 blocks of P x Q: block (i, j) is `DTensor3` slice (i - 1) m2 + j.
/// Block indices are checked (an index error) before anything changes.
class DTensor4 : public DTensor3 {
public:
    int32_t m1 = 0;
    int32_t m2 = 0;
    int32_t m2PQ = 0;  ///< m2 times the slice size: the elements of one block row.

    /// `DTensor3::Create` (m1 m2, P, Q, m1 reserve).
    void Create(int32_t n1, int32_t n2, int32_t p, int32_t q, int32_t reserve);
    /// `DTensor3::Resize` (m1 m2, P, Q, m2 reserve).
    void Resize(int32_t n1, int32_t n2, int32_t p, int32_t q, int32_t reserve);
    void add(int32_t i, int32_t j, const DMatrix& M);
    void set(int32_t i, int32_t j, const DMatrix& M);
    void get(DMatrix& M, int32_t i, int32_t j) const;

private:
    /// The slice of block (i, j), after M's shape and then i and j are checked.
    int32_t slice_for(int32_t i, int32_t j, const DMatrix& M, const char* message) const;
};
