#pragma once
/// The square matrix of the direct solver, stored column-major in the order
/// LAPACK's `dgesv` takes: element (i, j) is base[j n + i], so storage row j
/// of the `DMatrix` record is column j of the matrix and the block from
/// base[n + 1] on is a column-major array with leading dimension n. Its own LU
/// factorization with partial pivoting (factor, then forward and back
/// substitution with multiplier columns and a pivot list) hands the column
/// updates to the job's worker pool while enough elements remain.

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/LVector.h"

class ServiceThreadVector;

/// n x n column-major matrix (I = J = n) with a worker pool for the updates.
class DColMatrix : public DMatrix {
public:
    /// A column update goes to the pool only when more than this many elements
    /// are to be updated. Every construction sets it to 100; the script's
    /// SELECT MINTHREAD sets the script's value.
    static inline std::atomic<int32_t> min_thread{100};

    ServiceThreadVector* pool = nullptr;  ///< Not owned. Null: all on the calling thread.

    DColMatrix() { min_thread = 100; }

    /// Element (i, j) of the matrix.
    double& at(int32_t i, int32_t j) { return base[j * J + i]; }
    const double& at(int32_t i, int32_t j) const { return base[j * J + i]; }

    void set_pool(ServiceThreadVector* workers) { pool = workers; }

    /// LU factorization in place: U on and above the diagonal, the negated
    /// multipliers below it, pivots[k] the row exchanged with k at step k
    /// (resized to n, limit -1, when its length differs). Returns 0, or the
    /// largest k whose pivot was zero; a zero pivot column is left as it is.
    int32_t factor(LVector& pivots);
    /// b := A^-1 b with the factored matrix, on the calling thread. Returns 0.
    int32_t solve_factored(DVector& b, const LVector& pivots) const;
    /// `factor`, then `solve_factored` when it returned 0; b is untouched
    /// otherwise. Returns the factor's result.
    int32_t solve(DVector& b, LVector& pivots);
    /// The row r in k..n whose element (r, k) has the largest magnitude (the
    /// first of equals; k when the column is zero from row k down).
    int32_t pivot_row(int32_t k) const;

    /// y[m] += t x[m] for m = 1..count, x and y pointing one before their
    /// first elements. A pool of two or more workers splits the range under
    /// the label "DColMatrix::daxpy"; otherwise a plain loop.
    static void daxpy(int32_t count, const double* x, double* y, ServiceThreadVector* workers,
                      double t);
    static void daxpy_serial(int32_t count, const double* x, double* y, double t);

    /// `DMatrix::print` with element (i, j) read column-major.
    void print(FILE* file, const char* title, int digits, int columns) const;
};
