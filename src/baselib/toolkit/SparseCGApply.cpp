// Preconditioner forms, shadow start, plane rotation and the products of the
// iterative solver.

#include <cmath>

#include "containers/BandMatrix.h"
#include "containers/DVectorParallel.h"
#include "containers/DenseSolve.h"
#include "containers/WorkPool.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "toolkit/RanTable.h"
#include "toolkit/SparseCG.h"
#include "toolkit/SparseCGKernels.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/Preconditioner.h"
#include "toolkit/SparseProducts.h"

namespace {

// Being noreturn, it can close the default branches below without a return after it.
[[noreturn]] void illegal_precon() {
    trap("Illegal Preconditioner");
}

/// The vector lent for one call when the caller passes no scratch.
class ScratchLoan {
public:
    // A vector passed by the caller is used as it is, and the pool is touched only when none was
    // given. `owned_` records the difference, so the destructor hands back pool vectors and leaves
    // the caller's alone.
    ScratchLoan(DVectorPool* pool, DVector* given, int32_t n) : pool_(pool), vector_(given) {
        if (!vector_) {
            if (!pool_) trap("NO WORK VECTOR POOL");
            vector_ = &pool_->get_work(n, n);
            owned_ = true;
        }
    }
    ~ScratchLoan() {
        if (owned_) pool_->release_work(*vector_);
    }
    // A copy would carry `owned_` along and release the same vector twice.
    ScratchLoan(const ScratchLoan&) = delete;
    ScratchLoan& operator=(const ScratchLoan&) = delete;
    DVector& get() { return *vector_; }

private:
    DVectorPool* pool_;
    DVector* vector_;
    bool owned_ = false;
};

}  // namespace

void SparseCG::product(const SparseMatrix& M, const DVector& xv, DVector& y) const {
    // A true result means y is already formed; with no kernels, or when they decline, the plain
    // threaded row product computes it from the same arguments.
    if (kernels && kernels->product(M, xv, y, workers, A, AT, P)) return;
    sparse_ops::mvthread(M, y, xv, workers);
}

void SparseCG::ic_forward_sweep(DVector& out, const DVector& in) {
    if (kernels && kernels->ic_forward(*P, out, in, workers)) return;
    // An earlier backward sweep may have released the rows of `P`, and the plain sweep reads them
    // from `P` itself, so they have to be restored first.
    if (kernels) kernels->restore_factor_rows();
    sparse_precond::ic_forward(*P, out, in);
}

void SparseCG::ic_backward_sweep(DVector& out, const DVector& in) {
    if (kernels && kernels->ic_backward(*P, out, in, workers)) {
        // Both schedules are built by now: they hold the factor, whose rows
        // need not stay beside them.
        kernels->release_factor_rows(*P);
        return;
    }
    if (kernels) kernels->restore_factor_rows();
    sparse_precond::ic_backward(*P, out, in);
}

bool SparseCG::test_symmetry() const {
    TRACE("SparseCG::test_symmetry");
    // The shape test comes first, so the entry comparison only ever sees a square matrix.
    return A->rows == A->columns && sparse_ops::check_symmetry_thread(*A, 1e-6, workers);
}

void SparseCG::refresh_transpose() {
    TRACE("SparseCG::refresh_transpose");
    // The matrix object is kept and refilled on later calls, so pointers to `AT` stay valid across
    // a refresh.
    if (!AT) AT = new SparseMatrix();
    AT->transpose_of(*A);
    // A snapshot of the old transpose must not serve the new one.
    if (kernels) kernels->begin_solve_transpose();
}

// Forms z := M^-1 r. For a symmetric system the stored data is one factor of a split, so the
// scaling and `BInv` cases apply it twice. With a diagonal entry 0.5 and r = 8, an unsymmetric
// system gives 4 and a symmetric one 2.
void SparseCG::apply_precon(DVector& z, DVector* scratch, const DVector& r) {
    TRACE("SparseCG::apply_precon");
    switch (Precon) {
        case cg_precon::No:
            parallel::copy(z, r, workers);
            return;
        case cg_precon::DInv:
        case cg_precon::AtA:
            if (z.length != r.length) z.resize(r.length, r.length);
            parallel::prod(z, *diagonal, r, workers);
            // The split scaling of a symmetric system is applied on both sides.
            if (symmetric) parallel::mul(z, *diagonal, workers);
            return;
        case cg_precon::BInv:
            if (!P) illegal_precon();
            if (symmetric) {
                // The intermediate P r needs its own vector because a product cannot overwrite the
                // input it is still reading. Only this case uses `scratch`, so callers may pass
                // null if there is a pool.
                ScratchLoan h(pool, scratch, A->rows);
                product(*P, r, h.get());
                product(*P, h.get(), z);
            } else {
                product(*P, r, z);
            }
            return;
        case cg_precon::ILU:
            if (!P) illegal_precon();
            if (symmetric) {
                // Forward must precede backward, since (L L^T)^-1 r = L^-T (L^-1 r). The second
                // sweep runs in place on the first one's result.
                ic_forward_sweep(z, r);
                ic_backward_sweep(z, z);
            } else if (!kernels || !kernels->ilu_solve(*P, z, *diagonal, r, workers)) {
                sparse_precond::ilu_solve(*P, z, *diagonal, r);
            }
            return;
        case cg_precon::BLU:
            if (!band) illegal_precon();
            band->solve(z, r);
            return;
        case cg_precon::BlockInv:
            block_solve(z, r, 'N');
            return;
        default:
            illegal_precon();
    }
}

void SparseCG::block_solve(DVector& out, const DVector& in, char trans) {
    if (!block_factors) illegal_precon();
    // The LAPACK-style solve overwrites its right side, so the input is copied to `out` first and
    // stays intact.
    parallel::copy(out, in, workers);
    lapack_solve(*block_factors, out, *block_pivots, trans);
}

void SparseCG::left_factor(DVector& out, const DVector& in) {
    switch (Precon) {
        case cg_precon::No:
            parallel::copy(out, in, workers);
            return;
        case cg_precon::DInv:
        case cg_precon::AtA:
            if (out.length != in.length) out.resize(in.length, in.length);
            parallel::prod(out, *diagonal, in, workers);
            return;
        case cg_precon::BInv:
            // The product cannot run in place, so aliased vectors trap here; `apply_split` takes
            // its own route for this kind.
            if (!P || &out == &in) illegal_precon();
            product(*P, in, out);
            return;
        case cg_precon::ILU:
            if (!P) illegal_precon();
            ic_forward_sweep(out, in);
            return;
        case cg_precon::BLU:
            if (!band) illegal_precon();
            band->forward(out, in);
            return;
        default:
            illegal_precon();
    }
}

void SparseCG::right_factor(DVector& out, const DVector& in, DVector& scratch) {
    switch (Precon) {
        case cg_precon::No:
            if (&out != &in) parallel::copy(out, in, workers);
            return;
        case cg_precon::DInv:
        case cg_precon::AtA:
            if (out.length != in.length) out.resize(in.length, in.length);
            parallel::prod(out, *diagonal, in, workers);
            return;
        case cg_precon::BInv:
            if (!P) illegal_precon();
            // In place, the input moves to `scratch` before `out` is overwritten, so `scratch`
            // must be a different vector from `in`.
            if (&out == &in) {
                parallel::copy(scratch, in, workers);
                product(*P, scratch, out);
            } else {
                product(*P, in, out);
            }
            return;
        case cg_precon::ILU:
            if (!P) illegal_precon();
            ic_backward_sweep(out, in);
            return;
        case cg_precon::BLU:
            if (!band) illegal_precon();
            band->backward(out, in);
            return;
        default:
            illegal_precon();
    }
}

void SparseCG::apply_transposed_precon(DVector& h, const DVector& p) {
    TRACE("SparseCG::apply_transposed_precon");
    switch (Precon) {
        case cg_precon::No:
            parallel::copy(h, p, workers);
            return;
        // A diagonal is its own transpose, so this matches `apply_precon`, including the second
        // scaling for symmetric systems.
        case cg_precon::DInv:
        case cg_precon::AtA:
            if (h.length != p.length) h.resize(p.length, p.length);
            parallel::prod(h, *diagonal, p, workers);
            if (symmetric) parallel::mul(h, *diagonal, workers);
            return;
        case cg_precon::BInv: {
            if (!P) illegal_precon();
            if (!kernels || !kernels->transposed_product(*P, p, h, workers))
                sparse_ops::mtvthread(*P, h, p, workers, *pool);
            if (symmetric) {
                // `h` is both the input and the destination of the second product, so the result
                // is formed in a borrowed vector and copied back.
                ScratchLoan t(pool, nullptr, A->rows);
                product(*P, h, t.get());
                parallel::copy(h, t.get(), workers);
            }
            return;
        }
        case cg_precon::ILU:
            if (!P) illegal_precon();
            // The incomplete Cholesky factors give a symmetric M.
            if (symmetric) {
                apply_precon(h, nullptr, p);
            } else {
                sparse_precond::ilu_solve_transposed(*P, h, *diagonal, p);
            }
            return;
        case cg_precon::BLU:
            // The transposed band has factors of its own, which turns the transposed solve into an
            // ordinary one.
            if (!band_transposed) illegal_precon();
            band_transposed->solve(h, p);
            return;
        case cg_precon::BlockInv:
            block_solve(h, p, 'T');
            return;
        default:
            illegal_precon();
    }
}

// Forms q := L^-1 A R^-1 p. With diagonal scaling 0.5, A = 4 and p = 8, h becomes 4, q becomes 16
// and then 8. Callers should treat h as scratch: `No` leaves it untouched and `BInv` ends with a
// copy of q in it.
void SparseCG::apply_split(DVector& q, DVector& h, const DVector& p) {
    TRACE("SparseCG::apply_split");
    if (Precon < cg_precon::No || Precon > cg_precon::BLU) illegal_precon();
    if (Precon == cg_precon::No) {
        product(*A, p, q);
        return;
    }
    // q can serve as scratch because the next product overwrites it anyway.
    right_factor(h, p, q);
    product(*A, h, q);
    // `left_factor` refuses to work in place for this kind, so the last product goes through h.
    if (Precon == cg_precon::BInv) {
        product(*P, q, h);
        parallel::copy(q, h, workers);
    } else {
        left_factor(q, q);
    }
}

double SparseCG::split_product_dot(DVector& q, DVector& h, const DVector& p) {
    const bool scaled = Precon == cg_precon::DInv || Precon == cg_precon::AtA;
    double dot = 0;
    // The fused pass never writes h, so callers must not read it afterwards. If the kernels
    // decline, q and the dot are both computed again from p.
    if (kernels && (Precon == cg_precon::No || (scaled && diagonal)) &&
        kernels->scaled_product_dot(*A, q, p, scaled ? diagonal : nullptr, workers, dot))
        return dot;
    apply_split(q, h, p);
    return parallel::dot(p, q, 0, workers);
}

// Forms q := M^-1 A p, with A p left in h except for `No`, which skips h.
void SparseCG::apply_left(DVector& q, DVector& h, const DVector& p) {
    TRACE("SparseCG::apply_left");
    if (Precon == cg_precon::No) {
        product(*A, p, q);
        return;
    }
    product(*A, p, h);
    apply_precon(q, nullptr, h);
}

// Forms u := A M^-1 p and leaves M^-1 p in z. This holds for `No` too, where z becomes a copy of
// p.
void SparseCG::apply_right(DVector& u, DVector& z, const DVector& p) {
    TRACE("SparseCG::apply_right");
    apply_precon(z, nullptr, p);
    product(*A, z, u);
}

// The transpose of the `apply_left` operator: (M^-1 A)^T = A^T M^-T, hence the preconditioner goes
// first here.
void SparseCG::apply_transposed(DVector& q, DVector& h, const DVector& p) {
    TRACE("SparseCG::apply_transposed");
    // Only a missing transpose is built. If the entries of A change while `AT` exists,
    // `refresh_transpose` has to be called separately.
    if (!AT) refresh_transpose();
    apply_transposed_precon(h, p);
    product(*AT, h, q);
}

void SparseCG::initial_guess(DVector& shadow, const DVector& r) {
    TRACE("SparseCG::initial_guess");
    const int32_t n = r.length;
    if (shadow.length != n) shadow.resize(n, n);
    bool random = RT == CG_RANDOM;
    if (RT == CG_ONE) {
        shadow.fill(1);
        return;
    }
    // Counts exact zeros to decide whether r can be its own shadow. For n = 10 the limit 9.8
    // truncates to 9, so nine zeros switch to a random shadow, while eight keep the copy. An
    // entirely zero residual is copied as well.
    if (!random) {
        int32_t zeros = 0;
        for (int32_t i = 1; i <= n; ++i)
            if (r.data[i] == 0) ++zeros;
        // A residual that is nearly all zeros would give a shadow orthogonal
        // to most of the Krylov space.
        random = zeros != n && zeros >= static_cast<int32_t>(0.98 * n);
    }
    if (!random) {
        parallel::copy(shadow, r, workers);
        return;
    }
    // Both random fills use `Rnorm`, which must therefore be current before this call. The
    // fallback table is per thread, so solvers on different threads do not share its state.
    if (strategy && strategy->Generator) {
        shadow.random(*strategy->Generator, 0, Rnorm);
    } else {
        thread_local RanTable fallback;
        shadow.random(fallback, 0, Rnorm);
    }
}

GivensRotation SparseCG::givens(double a, double b) {
    auto sign = [](double v) { return v >= 0 ? 1.0 : -1.0; };
    GivensRotation g;
    // Testing b first also covers a = b = 0, where the last branch would divide zero by zero; the
    // result is c = 1, s = 0, r = 0.
    if (b == 0) {
        g.c = sign(a);
        g.s = 0;
        g.r = std::fabs(a);
    } else if (a == 0) {
        g.c = 0;
        g.s = sign(b);
        g.r = std::fabs(b);
    } else if (std::fabs(b) > std::fabs(a)) {
        // Dividing by the larger entry keeps |t| below 1, so its square cannot overflow. For a =
        // 3, b = 4: t = 0.75, s = 0.8, c = 0.6, r = 5.
        const double t = a / b;
        g.s = sign(b) / std::sqrt(1 + t * t);
        g.c = t * g.s;
        g.r = b / g.s;
    } else {
        // Equal magnitudes land here with |t| = 1. Giving c the sign of a keeps r positive: a =
        // -4, b = 3 yields t = -0.75, c = -0.8, s = 0.6, r = 5.
        const double t = b / a;
        g.c = sign(a) / std::sqrt(1 + t * t);
        g.s = t * g.c;
        g.r = a / g.c;
    }
    return g;
}
