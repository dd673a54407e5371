#pragma once
/// Algebra of two sparse rows (`LDVector`s with ascending columns), the
/// building block of the sparse matrix's row folding, products and incomplete
/// factorisations. Rows are merged by column in one pass, in place: the target
/// grows once (by the `LDVector` growth rule) when the other row brings new
/// columns, and is then filled from its end, so no scratch row is needed.
/// Both rows must keep their columns strictly ascending; the result does too.

#include <cstdint>

class DVector;
class LDVector;

namespace sparse_rows {

/// s += t: columns of t that s lacks are inserted in order, shared columns added.
void add_sparse(LDVector& s, const LDVector& t);
/// s += w t.
void add_scaled_sparse(LDVector& s, const LDVector& t, double w);
/// s -= t.
void sub_sparse(LDVector& s, const LDVector& t);
/// s -= w t.
void sub_scaled_sparse(LDVector& s, const LDVector& t, double w);
/// s -= w t, keeping the row thin: an entry of w t whose column s lacks is
/// inserted only when its magnitude exceeds tol, and a shared entry whose
/// result has magnitude at most tol is removed. Entries of s alone stay.
void sub_scaled_drop(LDVector& s, const LDVector& t, double w, double tol);

/// Sum of the squares of the values, accumulated in extended precision.
double sumsq(const LDVector& s);
/// Sum of s[c] t[c] over the columns c <= limit present in both (extended
/// precision). When `reached` is given it receives the first position of s
/// whose column exceeds the limit (s's length + 1 when there is none), where
/// a caller continues along s.
double dot_sparse(const LDVector& s, const LDVector& t, int32_t limit, int32_t* reached = nullptr);
/// Sum of s[c] x[c] over the entries of s with column <= limit (extended
/// precision); a limit of 0 takes every entry of s. A column beyond x's
/// length, or below 1, is a length error rather than a read past x.
double dot_dense(const LDVector& s, const DVector& x, int32_t limit);

}  // namespace sparse_rows
