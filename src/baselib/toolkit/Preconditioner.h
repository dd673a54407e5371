#pragma once
/// The preconditioner builders of `SparseMatrix` and the triangular and block
/// solves that apply them: diagonal and column-norm scalings, incomplete
/// Cholesky and incomplete LU factors on the matrix's own pattern, dense
/// block inverses and block LU factors, band copies, fill-in patterns and
/// Gauss-Seidel sweeps. The iterative solver owns every output and decides
/// what to build; these operations only size and fill what they are given.
///
/// Row conventions: columns ascend within a row, and a row's diagonal is its
/// first entry at or right of its own column. Factors keep A's numbering.
/// Row sums of the solves are formed in extended precision (each product
/// rounded to double) and rounded once when stored.
///
/// Progress goes through the hooks of the matrix named in each entry; an
/// exception thrown by a `service` hook ends the operation at once.
///
/// The scalings are in Preconditioner.cpp, incomplete Cholesky in
/// PreconditionerIC.cpp, incomplete LU in PreconditionerILU.cpp, fill-in
/// patterns in PreconditionerFill.cpp, the block and band forms in
/// PreconditionerBlock.cpp.

#include <cstdint>

class DBandMatrix;
class DMatrix;
class DMatrixV;
class DVector;
class LVectorV;
class NVector;
class SparseMatrix;

namespace sparse_precond {

// ---- Diagonal scalings.

/// d := one scale per row: 1 for an empty row, 1 / a_ii when |a_ii| exceeds
/// 1e-9 times the row's root mean square m, else 1 / m; with split the square
/// root of its magnitude. False at once for a row whose m is 0 (all zeros),
/// d then holding the rows before it.
bool diagonal_inverse(const SparseMatrix& A, DVector& d, bool split);
/// d sized to `rows`, d_c := sum of v^2 over the entries (i, c, v). A column
/// outside 1..`rows` is refused (index error), not written past d.
void column_sumsq(const SparseMatrix& A, DVector& d);
/// d := reciprocal column 2-norms (1 for an empty column); with split their
/// square roots.
void ata_scaling(const SparseMatrix& A, DVector& d, bool split);

// ---- Incomplete Cholesky (progress through F's hooks).

/// F := the incomplete Cholesky factor of the symmetric A on A's pattern made
/// structurally symmetric: L left of the diagonal, 1 / L_ii on it, L^T right
/// of it, with A ~ L L^T for the matrix whose diagonal is 1.01 a_ii. A
/// negative pivot in a row above `boundary` (0: none) continues with its
/// magnitude; any other non-positive pivot, an empty row, a row without its
/// diagonal or a stop request gives false. Labels "Factoring", "Transpose".
bool ic_factor(SparseMatrix& F, const SparseMatrix& A, int32_t boundary);
/// `ic_factor` of F's own values, in place.
bool ic_factor_in_place(SparseMatrix& F, int32_t boundary);
/// Sum of F_ac F_rc over the columns c < limit held by both rows (extended
/// precision). Row a must hold column limit, else "NO ROWDOT ELEMENT".
double rowdot(const SparseMatrix& F, int32_t a, int32_t r, int32_t limit);

/// x_i := D_i (b_i - sum of F_ij x_j left of the diagonal), i ascending; D_i
/// the stored 1 / L_ii. x sized like b; b must have `rows` elements. x may be b.
void ic_forward(const SparseMatrix& F, DVector& x, const DVector& b);
/// x_i := D_i (b_i - sum of F_ij x_j right of the diagonal), i descending.
void ic_backward(const SparseMatrix& F, DVector& x, const DVector& b);
/// x := (L L^T)^-1 b: `ic_forward` (x, b), then `ic_backward` (x, x).
void ic_solve(const SparseMatrix& F, DVector& x, const DVector& b);

// ---- Incomplete LU (progress through F's hooks).

/// F := the Crout incomplete LU factor of A on A's pattern: unit L's
/// multipliers left of the diagonal, U from the diagonal on; pivots := U's
/// diagonal. Fill outside the pattern is dropped from F but still feeds the
/// rows below it in its column. A zero pivot is not checked. Label
/// "Factoring". Uses F's `work` and `diagonal_position`.
void ilu_factor(SparseMatrix& F, const SparseMatrix& A, DVector& pivots);
/// `ilu_factor` of F's own values, in place.
void ilu_factor_in_place(SparseMatrix& F, DVector& pivots);
/// x := (L U)^-1 b. Records the diagonal positions in F's `diagonal_position`.
void ilu_solve(SparseMatrix& F, DVector& x, const DVector& pivots, const DVector& b);
/// x := ((L U)^T)^-1 b, column-oriented sweeps over F's rows.
void ilu_solve_transposed(SparseMatrix& F, DVector& x, const DVector& pivots, const DVector& b);

// ---- Gauss-Seidel sweeps with the matrix itself.

/// `diagonal_position` := each row's position of column i; a row without it
/// is the internal-consistency abort "No Diagonal Element".
void find_diagonals(SparseMatrix& A);
/// x := ((D + L) D^-1 (D + U))^-1 b: a forward and a backward sweep.
void sgs_solve(SparseMatrix& A, DVector& x, const DVector& b);
/// The same sweeps with A^T (column entries scattered row by row).
void sgs_solve_transposed(SparseMatrix& A, DVector& x, const DVector& b);
/// Block form: `inverse_blocks` stacks one dense inverse per diagonal block
/// (`rows` x block size, the block size being its column count).
void bsgs_solve(SparseMatrix& A, DVector& x, const DMatrix& inverse_blocks, const DVector& b);
/// Checks the lengths, then stops with "bsgs_solvet not implemented".
void bsgs_solvet(SparseMatrix& A, DVector& x, const DMatrix& inverse_blocks, const DVector& b);

// ---- Block and band forms (progress through A's hooks).

/// M := per block of `sizes` (0: an empty block) dense rows of the inverse of
/// A's diagonal block; block `special` (0: none) takes T^T M T of A's column
/// block above it instead. With refine a block holds the eigen-based inverse
/// square root (`inverse_of`, root count 1), which the symmetric solver
/// applies twice; else the Gauss-Jordan inverse. False at the first singular
/// block. Blocks reaching past the last row: "Size Mismatch". Label "Build
/// Preconditioner".
bool diag_bip(SparseMatrix& A, SparseMatrix& M, const NVector& sizes, bool refine, int32_t special);
/// `diag_bip` with rows / size blocks of one size, without progress hooks;
/// "Size Mismatch" unless size divides `rows`.
bool diag_bip(SparseMatrix& A, SparseMatrix& M, int32_t size, bool refine, int32_t special);
/// LAPACK LU factors and pivots of every nonzero block; a block LAPACK cannot
/// factor becomes the identity. Missing matrices and pivot vectors are
/// created (owned by the lists). Label "Build Preconditioner".
void diag_bipLU(SparseMatrix& A, DMatrixV& blocks, LVectorV& pivots, const NVector& sizes);
/// M := A's diagonal blocks as dense rows (the layout of `diag_bip`), not inverted.
void extract_block_diagonal(const SparseMatrix& A, SparseMatrix& M, const NVector& sizes);
/// B := the entries of A within width / 2 places of the diagonal, in band
/// storage with width / 2 sub- and super-diagonals. Label "Banding Matrix".
void to_band(SparseMatrix& A, DBandMatrix& B, int32_t width);

// ---- Fill-in patterns (progress through F's hooks, label "Matrix Fill-in").

/// F := A's entries plus zero-valued fill: from its first column on, row i
/// also takes every column of the rows of F from A's first column of row i
/// up to row i - 1.
void fill_in_pattern(SparseMatrix& F, const SparseMatrix& A);
/// F := A's entries plus the fill whose level, max(level(i, k), level(k, j))
/// + 1 minimised over the rows k in reach, is at most `level`.
void fill_in_levels(SparseMatrix& F, const SparseMatrix& A, int32_t level);

}  // namespace sparse_precond
