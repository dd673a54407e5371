#pragma once
/// The dense eigen-solvers of `DMatrix`: cyclic Jacobi rotations, the inverse
/// root of a symmetric matrix built on them, power iteration for the dominant
/// eigenvalue, and the generalized symmetric eigensolver A x = lambda B x
/// through Cholesky, Householder and implicit QL steps.
///
/// The matrix operations take the matrix R as their first argument. Failure
/// to converge or a singular input is reported by the result, except the
/// Jacobi sweep limit ("Convergence Failure.", category 1).

#include <cstdint>

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/MatrixWorkspace.h"

class RanTable;

/// Eigen decomposition of the symmetric matrix R by cyclic Jacobi rotations:
/// d := the eigenvalues (unsorted), V's columns the eigenvectors. R's upper
/// triangle is destroyed. Uses the work record's diagonal and increments.
/// Returns the number of rotations; more than 50 sweeps raise
/// "Convergence Failure.".
int jacobi(DMatrix& R, DVector& d, DMatrix& V, MatrixWorkspace& work);

/// R := V diag(1 / |lambda_i|^(1/2^r)) V^T for the symmetric A = V diag(lambda)
/// V^T (r = 1: the inverse square root). R may be A itself. Uses the work
/// record's copy, eigenvalues and eigenvectors. 1 success, 0 for a zero
/// eigenvalue (R then partly built); a 1 x 1 zero sets R to 1 and returns 0.
int inverse_root(DMatrix& R, const DMatrix& A, int r, MatrixWorkspace& work);
/// The eigen-based inverse of the preconditioner and the matrix functions: the
/// same operation as `inverse_root` with root count `option`.
inline int inverse_of(DMatrix& R, const DMatrix& A, int option, MatrixWorkspace& work) {
    return inverse_root(R, A, option, work);
}

/// Dominant eigenvalue of R by power iteration with Rayleigh quotients. The
/// start vector x is a u + b with u from the generator when a is not 0, else
/// b, -b, b, ... ; y is work space. Stops when two estimates differ by at most
/// |lambda| c, or after 101 iterations. 0 on breakdown (a vanishing iterate).
double power_iteration(const DMatrix& R, DVector& x, DVector& y, RanTable& generator, double a,
                       double b, double c);

/// Solves A x = lambda B x for symmetric A and symmetric definite B (positive
/// or negative): d := the eigenvalues by increasing magnitude, R's columns the
/// unit eigenvectors. 1 success, 0 when B is not definite or QL fails;
/// matrices of different orders raise "Dimension Error".
int symmetric_eigen(DMatrix& R, DVector& d, const DMatrix& A, const DMatrix& B);

// Steps of `symmetric_eigen`.
/// R := the Cholesky factor L of S (or of -S): L below the diagonal, 1 / L(i,
/// i) on it, the upper triangle a mirror of the lower. Reads S's upper
/// triangle only, so R may be S. 1, or 0 when not definite.
int cholesky(DMatrix& R, const DMatrix& S, bool negate);
/// y := L^-1 b with the factor of `cholesky` in R; y may be b.
void cholesky_forward(const DMatrix& R, DVector& y, const DVector& b);
/// x := L^-T y with the factor of `cholesky` in R; x may be y.
void cholesky_backward(const DMatrix& R, DVector& x, const DVector& y);
/// Householder reduction of the symmetric R to tridiagonal form: d := the
/// diagonal, e[i] := the element below the diagonal in row i (e[1] = 0), R :=
/// the orthogonal transformation Q with Q^T R Q tridiagonal.
void tred2(DMatrix& R, DVector& d, DVector& e);
/// Implicit QL on the tridiagonal (d, e) of `tred2`, applying the rotations to
/// R's columns: d := the eigenvalues, R's columns the eigenvectors. e is
/// destroyed. 1 success, 0 after 30 iterations on one eigenvalue.
int tqli(DMatrix& R, DVector& d, DVector& e);
/// Orders d by increasing magnitude, exchanging R's columns alongside.
void eigen_sort(DMatrix& R, DVector& d);
/// Orders re + i im by increasing modulus, exchanging re, im and R's columns.
void modulus_sort(DMatrix& R, DVector& re, DVector& im);
