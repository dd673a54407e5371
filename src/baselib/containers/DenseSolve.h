#pragma once
/// The in-house dense solvers of `DMatrix` and the LAPACK entries of the block
/// LU preconditioner: Gauss-Jordan inversion, Crout LU with implicit scaling
/// and its substitution, determinants, Cramer's rule for 2 x 2 to 4 x 4
/// systems, and LU factorization and solution of single blocks and of
/// block-diagonal matrices through LAPACKE (row-major, as `DMatrix` stores).
///
/// The matrix operations take the matrix R as their first argument. A singular
/// matrix is reported by the result, never by an error; the caller decides what
/// to report. Shape faults are "MATRIX DIMENSION ERROR" (category 1).

#include <cstdint>
#include <cstdio>

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/LVector.h"
#include "containers/MatrixWorkspace.h"
#include "containers/WorkPool.h"
#include "toolkit/DPoint.h"

/// Runs the dense library (OpenBLAS) on the calling thread from now on. The
/// system shares its work among its own workers; the library's threads,
/// spinning beside them after every call, take their cores, and a small
/// direct solve on a busy machine then runs for minutes or never returns.
/// Called before every dense-library call; only the first call acts.
void dense_library_serial();

/// Replaces the square matrix R by its inverse (full pivoting), using the
/// pivot vectors of the work record. 1 success, 0 singular; after a 0 R is
/// partly transformed. Of equal pivot magnitudes the last one met wins.
int invert(DMatrix& R, MatrixWorkspace& work);

/// Crout LU in place on the leading I x I block with implicit row scaling:
/// v receives the row scales, p the row exchanged at each step. Returns the
/// exchange parity (+1 or -1), 0 for a row of zeros. An exactly zero pivot is
/// replaced by 1e-20, so a singular matrix with no zero row still factors. Of
/// equal scaled pivots the first one wins.
int ludcmp(DMatrix& R, DVector& v, LVector& p);
/// x := the solution of the decomposed system with right-hand side b, which is
/// left permuted (solving again needs a fresh copy of b). Returns x.
DVector& lubksb(const DMatrix& R, DVector& x, DVector& b, const LVector& p);
/// `ludcmp` (x serving as the scale vector), then `lubksb`. 1 success, 0 singular.
int lusolve(DMatrix& R, DVector& x, DVector& b, LVector& p);
/// x times the product of the diagonal: the determinant of a decomposed matrix
/// when x is the parity.
double diagonal_product(const DMatrix& R, double x);
/// det(R) by cofactor expansion along the first row (recursive, allocating
/// minors beyond 3 x 3); square only. An empty matrix gives 1.
double determinant(const DMatrix& R);

// Cramer's rule on the leading block of R: 1, or 0 when the determinant is
// exactly 0 (nothing is written then).
int solve2(const DMatrix& R, DVector& x, const DVector& b);
int solve2(const DMatrix& R, DPoint2& x, const DPoint2& b);
int solve2(const DMatrix& R, double& x1, double& x2, double b1, double b2);
int solve3(const DMatrix& R, DVector& x, const DVector& b);
int solve3(const DMatrix& R, DPoint3& x, const DPoint3& b);
int solve3(const DMatrix& R, double& x1, double& x2, double& x3, double b1, double b2, double b3);
int solve4(const DMatrix& R, DVector& x, const DVector& b);
int solve4(const DMatrix& R, double& x1, double& x2, double& x3, double& x4, double b1, double b2,
           double b3, double b4);

// Cramer's rule without a matrix object; the rows are given in order.
/// a x + b y = e, c x + d y = f.
int solve2x2(double& x, double& y, double a, double b, double c, double d, double e, double f);
int solve3x3(double& x, double& y, double& z, double a11, double a12, double a13, double a21,
             double a22, double a23, double a31, double a32, double a33, double b1, double b2,
             double b3);
int solve2_rows(DPoint2& x, const DPoint2& r1, const DPoint2& r2, const DPoint2& b);
int solve3_rows(DPoint3& x, const DPoint3& r1, const DPoint3& r2, const DPoint3& r3,
                const DPoint3& b);

// Determinants by cofactor expansion along the first row, entries row by row.
double det2(double a11, double a12, double a21, double a22);
double det3(double a11, double a12, double a13, double a21, double a22, double a23, double a31,
            double a32, double a33);
double det4(const double a[16]);
double det3_rows(const DPoint3& r1, const DPoint3& r2, const DPoint3& r3);

/// LU factors of R in place by `LAPACKE_dgetrf` (row-major, leading dimension
/// J); p must already hold min(I, J) elements and receives LAPACK's 1-based
/// pivots. Returns LAPACK's info (0 success, > 0 an exactly zero pivot).
int lapack_lu(DMatrix& R, LVector& p);
/// Solves in place with a `lapack_lu` factorization by `LAPACKE_dgetrs`: b :=
/// A^-1 b for trans 'N', A^-T b for 'T'. Returns LAPACK's info.
int lapack_solve(const DMatrix& R, DVector& b, const LVector& p, char trans);
/// Block-diagonal solve: block k (factored by `lapack_lu`, pivots in
/// pivots[k]) solves its slice of b in place, the slices following one
/// another. Returns the largest info.
int lapack_solve(const DMatrixV& blocks, DVector& b, const LVectorV& pivots, char trans);
/// "%s\n" with the title, then each block by `DMatrix::print` titled "Block %d"
/// with 10 digits and 10 columns.
void print(const DMatrixV& blocks, FILE* file, const char* title);
