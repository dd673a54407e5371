#pragma once
/// The per-thread work record of the dense solvers. Small inversions and
/// eigen-decompositions run inside hot loops on every worker; they borrow the
/// vectors and matrices of their thread's record, which keep their storage
/// between calls, so repeated calls of one size allocate nothing.
///
/// Strictly per thread: only the owning thread touches its record, and a
/// routine must not hand members it still holds to a second routine.

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/LVector.h"
#include "runtime/ThreadContext.h"

/// Every member starts empty, unnamed and tied to no thread; users resize a
/// member whenever its size differs from what they need, so storage only grows
/// to the largest problem the thread has met.
struct MatrixWorkspace {
    DVector scratch1;       ///< The toolkit's own (threaded global matrix building).
    DVector scratch2;       ///< The toolkit's own.
    LVector pivot_marks;    ///< Pivot counts of `invert`.
    LVector pivot_rows;     ///< Row pivots of `invert`.
    LVector pivot_columns;  ///< Column pivots of `invert`.
    DVector diagonal;       ///< Accumulated diagonal of `jacobi`.
    DVector increments;     ///< Per-sweep diagonal increments of `jacobi`.
    DVector eigenvalues;    ///< Eigenvalues of `inverse_root`.
    DMatrix spare;          ///< The toolkit's own.
    DMatrix eigenvectors;   ///< Eigenvectors of `inverse_root`.
    DMatrix copy;           ///< Working copy of the input of `inverse_root`.

    /// Frees the storage of every member; the record stays usable.
    void release();
};

/// The context's record, created (all members empty) on first use. The
/// context owns it; `free_matrix_work` frees it.
MatrixWorkspace& matrix_workspace(ThreadContext* context);
/// The calling thread's record.
MatrixWorkspace& matrix_workspace();

/// Releases every member of the context's record, frees the record and clears
/// the context's pointer; nothing happens when it has none. Run on the thread
/// that used the record (the members are counted in its byte total).
void free_matrix_work(ThreadContext* context);
/// `free_matrix_work` of the calling thread's context.
void free_matrix_work();
