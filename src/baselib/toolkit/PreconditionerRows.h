#pragma once
/// Row helpers shared by the preconditioner sources: the checks that keep a
/// solve inside its vectors, and the diagonal search of the factor rows.
/// Private to the Preconditioner*.cpp files.

#include <cstdint>

#include "containers/DVector.h"
#include "containers/LDVector.h"
#include "containers/NVector.h"
#include "toolkit/SparseMatrix.h"

namespace precond_rows {

/// The length line on the thread's output file, then "VECTOR LENGTH ERROR".
[[noreturn]] void vector_length_error(int32_t have, int32_t want);
/// A stored column outside 1..n: an index error rather than a read past x.
[[noreturn]] void column_error(int32_t column, int32_t n, const char* label);
/// "No Diagonal Element" through the internal-consistency abort.
[[noreturn]] void no_diagonal();

/// b must have the factor's `rows` elements; x is then sized like b.
inline void fit_solve(const SparseMatrix& F, DVector& x, const DVector& b) {
    if (b.length != F.rows) vector_length_error(b.length, F.rows);
    if (&x != &b && x.length != b.length) x.resize(b.length, b.limit);
}

/// Every stored column of the row lies in 1..n (columns ascend, so the ends decide).
inline void check_row(const LDVector& r, int32_t n, const char* label) {
    if (r.length == 0) return;
    if (r.index[1] < 1) column_error(r.index[1], n, label);
    if (r.index[r.length] > n) column_error(r.index[r.length], n, label);
}

/// The position of row i's diagonal: its first entry at or right of column i
/// (the row's length + 1 when there is none). Rows are short; a forward scan
/// beats a bisection here.
inline int32_t diagonal_of(const LDVector& r, int32_t i) {
    int32_t p = 1;
    while (p <= r.length && r.index[p] < i) ++p;
    return p;
}

/// As `diagonal_of`, refusing a row that holds nothing at or right of column i.
inline int32_t required_diagonal(const LDVector& r, int32_t i) {
    const int32_t p = diagonal_of(r, i);
    if (p > r.length) no_diagonal();
    return p;
}

/// Stores a row position in a 16-bit position vector; a row too long for it
/// is refused instead of being recorded wrapped.
void store_position(NVector& v, int32_t i, int32_t p);

}  // namespace precond_rows
