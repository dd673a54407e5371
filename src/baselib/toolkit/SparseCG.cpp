/*
 * Solves sparse linear systems iteratively: it picks a method and preconditioner, builds that
 * preconditioner, runs the iteration and judges when to stop. The setters mark `rebuild`; the next
 * `cg` then calls `setup_precon`, which resolves undefined choices and falls back to other
 * preconditioners where one cannot be built. `cg` drives the chosen method through the numbered
 * phases of `dispatch` and reads Rnorm0 and Rnorm between them. `cgm` repeats `cg` over the
 * columns of a matrix. Work vectors come from a pool that the solver either borrows or owns.
 */
#include "toolkit/SparseCG.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include <unistd.h>

#include "containers/BandMatrix.h"
#include "containers/DVectorParallel.h"
#include "containers/DenseSolve.h"
#include "containers/WorkPool.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/SparseCGKernels.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/Preconditioner.h"
#include "toolkit/SparseProducts.h"

namespace {

/// The calling thread's output file, or stdout before the thread table serves it.
FILE* thread_output() {
    ThreadContext* context = current_context();
    return context && context->out ? context->out : stdout;
}

/// Frees a matrix this solver made with `new SparseMatrix`: never a derived
/// matrix, so the non-virtual destructor is the right one.
void delete_matrix(SparseMatrix*& m) {
    if (!m) return;
    m->release();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete m;
#pragma GCC diagnostic pop
    m = nullptr;
}

}  // namespace

SparseCG::SparseCG() = default;

SparseCG::~SparseCG() {
    // Order matters: work vectors go back to the pool before it is deleted, and the kernels go
    // last because release_precon still calls them.
    release_work_vectors();
    if (owns_pool) delete pool;
    pool = nullptr;
    release_precon();
    delete_matrix(AT);
    blocksizes.release();
    delete kernels;
}

void SparseCG::release_storage() {
    release_work_vectors();
    release_precon();
    delete_matrix(AT);
    delete kernels;
    kernels = nullptr;
    rebuild = 1;
}

void SparseCG::release_precon() {
    // The schedules and any rows they hold for P go with it.
    if (kernels) kernels->factor_changed();
    if (diagonal) {
        diagonal->release();
        delete diagonal;
        diagonal = nullptr;
    }
    delete_matrix(P);
    for (BandLU** f : {&band, &band_transposed}) {
        if (!*f) continue;
        (*f)->Release();
        delete *f;
        *f = nullptr;
    }
    if (block_factors) {
        block_factors->Release(1);
        delete block_factors;
        block_factors = nullptr;
    }
    if (block_pivots) {
        block_pivots->Release(1);
        delete block_pivots;
        block_pivots = nullptr;
    }
}

void SparseCG::set_strategy(CGStrategy* s) {
    TRACE("SparseCG::set_strategy");
    // The pointer is kept, and setup_precon reads Method and Precon through it again at every
    // rebuild, so the strategy must outlive its use here.
    strategy = s;
    Method = s->Method;
    Precon = s->Precon;
    bandwidth = s->bandwidth;
    RT = s->RT;
    Relerr = s->Relerr;
    Abserr = s->Abserr;
    Itlimit = s->Itlimit;
    Rabort = s->Rabort;
    if (s->Work) {
        // A pool of the strategy's owner replaces one this solver made.
        if (owns_pool && pool != s->Work) delete pool;
        owns_pool = 0;
        pool = s->Work;
    }
    workers = s->Bv ? *s->Bv : nullptr;
    symmetry = symmetry_unknown;
    norm_length = 0;
    rebuild = 1;
}

void SparseCG::set_matrix(SparseMatrix* matrix, const char* matrix_name) {
    TRACE("SparseCG::set_matrix");
    // Borrowed: the code here does not delete A. With symmetry unknown again, the next setup may
    // test it afresh; the block sizes stay as last set.
    A = matrix;
    name = BString(matrix_name ? matrix_name : "");
    rebuild = 1;
    symmetry = symmetry_unknown;
    delete_matrix(AT);
}

void SparseCG::set_blocks(int32_t first, int32_t special, int32_t boundary, const NVector& sizes) {
    TRACE("SparseCG::set_blocks");
    blocksizes = sizes;
    biggestblock = 0;
    for (int k = 1; k <= blocksizes.length; ++k)
        biggestblock = std::max<uint16_t>(biggestblock, blocksizes.data[k]);
    first_block = first;
    special_block = special;
    boundary_row = boundary;
    rebuild = 1;
}

const char* SparseCG::status_name(int32_t code) {
    switch (code) {
        case cg_status::NotANumber:
            return "CG Residual Not A Number";
        case cg_status::Interrupt:
            return "CG Interrupt";
        case cg_status::Failed:
            return "CG Failed";
        case cg_status::BadInitialization:
            return "CG Bad Initialization";
        case cg_status::BadLength:
            return "CG Bad Length";
        case cg_status::Ok:
            return "Ok";
        case cg_status::Terminated:
            return "CG Terminated";
        case cg_status::Abort:
            return "CG Abort";
        case cg_status::IterationLimit:
            return "CG iteration Limit";
        default:
            return "CG Unknown";
    }
}

bool SparseCG::factor_fits(const SparseMatrix& A, int64_t available) {
    if (available < 0) {
        // Half the machine's memory, not what is free at the moment: the
        // method of a run must not change with the load beside it.
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        available = pages > 0 && size > 0 ? static_cast<int64_t>(pages) * size / 2 : 0;
    }
    int64_t entries = 0;
    for (int32_t i = 1; i <= A.rows; ++i) entries += A.row[i].length;
    // The factor's rows (12 bytes an entry, two heap blocks a row) and the
    // compressed copies of its two halves that the scheduled sweeps read.
    const int64_t bytes = 12 * entries + 64 * static_cast<int64_t>(A.rows) +
                          2 * (12 * entries / 2 + 8 * static_cast<int64_t>(A.rows));
    // A factor may use half of `available`, by default a quarter of physical memory. With 100,000
    // rows of 7 entries the estimate is 8.4 + 6.4 + 10.0 = 24.8 million bytes, so 49.6 million
    // must be available.
    return bytes <= available / 2;
}

void SparseCG::choose(int32_t& method, int32_t& precon, bool is_symmetric, int32_t rows,
                      uint16_t biggest, bool have_blocks, bool factor_fits) {
    // Undef is replaced first because the table below is indexed by the method.
    if (method == cg_method::Undef) method = cg_method::Orthomin;
    if (method_is_symmetric[method]) {
        if (!is_symmetric) {
            // A symmetric method does not suit an unsymmetric matrix, so the configured default
            // takes over, even from a method the caller named.
            method = cg_settings().default_unsymmetric_method.load();
        } else if (precon == cg_precon::BlockInv) {
            precon = cg_precon::ILU;
        }
    }
    if (precon != cg_precon::Undef) return;
    // 200,000 symmetric rows whose factor does not fit get BInv with blocks of 3, and DInv with
    // blocks of 1 or none; 50,000 rows get ILU whatever factor_fits says.
    if (is_symmetric && (rows < 100000 || factor_fits)) {
        precon = cg_precon::ILU;
    } else if (biggest >= 2) {
        precon = cg_precon::BInv;
    } else if (biggest == 1 || !have_blocks) {
        precon = cg_precon::DInv;
    } else {
        precon = cg_precon::No;
    }
}

// Tries one preconditioner. On failure it puts the next candidate into K and returns false, for
// the caller to try again: ILU leads to BInv, BInv and BlockInv to DInv, DInv to AtA. AtA reports
// no failure, so the chain ends.
bool SparseCG::build_precon(int32_t& K) {
    TRACE("SparseCG::build_precon");
    // Both objects are made on first use and kept through a failed attempt, so a fallback that
    // needs the same one refills it.
    auto vector = [this]() -> DVector& {
        if (!diagonal) diagonal = new DVector("SparseCG::diagonal", thread_index());
        return *diagonal;
    };
    auto matrix = [this]() -> SparseMatrix& {
        if (!P) P = new SparseMatrix();
        return *P;
    };
    switch (K) {
        case cg_precon::No:
            return true;
        case cg_precon::DInv:
            if (sparse_precond::diagonal_inverse(*A, vector(), symmetric)) return true;
            K = cg_precon::AtA;
            return false;
        case cg_precon::AtA:
            sparse_precond::ata_scaling(*A, vector(), symmetric);
            return true;
        case cg_precon::BInv:
            if (biggestblock >= 2 && blocksizes.length > 0 &&
                sparse_precond::diag_bip(*A, matrix(), blocksizes, symmetric, special_block))
                return true;
            K = cg_precon::DInv;
            return false;
        case cg_precon::ILU:
            if (!symmetric) {
                sparse_precond::ilu_factor(matrix(), *A, vector());
                return true;
            }
            if (sparse_precond::ic_factor(matrix(), *A, boundary_row)) return true;
            K = cg_precon::BInv;
            return false;
        case cg_precon::BLU:
            band = new BandLU();
            sparse_precond::to_band(*A, band->band, bandwidth);
            // The transpose is taken before band->factor(), while band->band still holds the
            // matrix; afterwards it holds the upper factor, as print_precon labels it.
            if (!method_is_symmetric[Method]) {
                band_transposed = new BandLU();
                band_transposed->band.transpose_of(band->band);
                band_transposed->factor();
            }
            band->factor();
            return true;
        case cg_precon::BlockInv:
            if (biggestblock < 2) {
                K = cg_precon::DInv;
                return false;
            }
            block_factors = new DMatrixV();
            block_pivots = new LVectorV();
            sparse_precond::diag_bipLU(*A, *block_factors, *block_pivots, blocksizes);
            return true;
        default:
            trap("Illegal Preconditioner");
    }
}

bool SparseCG::setup_precon() {
    TRACE("SparseCG::setup_precon");
    if (!pool) {
        pool = new DVectorPool(20);
        owns_pool = 1;
    }
    // A strategy's own values are read anew, so an Undef there is resolved again at each rebuild.
    // Without a strategy the fields already hold the last resolved choice.
    int32_t M = strategy ? strategy->Method : Method;
    int32_t K = strategy ? strategy->Precon : Precon;
    if (M < 0 || M > cg_method::Undef) trap("Illegal Method");
    if (symmetry != symmetry_unknown) {
        symmetric = symmetry == symmetric_matrix;
    } else if (M != cg_method::Undef && !method_is_symmetric[M]) {
        // An unsymmetric method needs no test; `symmetric` keeps its value.
    } else {
        symmetric = test_symmetry();
        symmetry = symmetric ? symmetric_matrix : unsymmetric_matrix;
    }
    // factor_fits walks every row, so it is called only where choose can depend on it.
    const bool fits = K == cg_precon::Undef && symmetric && A->rows >= 100000 && factor_fits(*A);
    choose(M, K, symmetric, A->rows, biggestblock, blocksizes.length > 0, fits);
    release_precon();
    if (kernels) kernels->factor_changed();
    // Set before the loop because build_precon reads Method in the BLU case.
    Method = M;
    while (!build_precon(K)) {
    }
    Method = M;
    // K may differ from what was asked: a failed symmetric ILU on a matrix without blocks ends as
    // DInv or AtA, and cg's label and bundle_precon go by this value.
    Precon = K;
    rebuild = 0;
    return true;
}

void SparseCG::clear_history() {
    std::fill(std::begin(rhistory), std::end(rhistory), 0.0);
    std::fill(std::begin(xhistory), std::end(xhistory), 0.0);
}

// Shifts the new norms into the ten-entry histories, sets both averages and returns the root mean
// square of the last ten changes in xnorm. If xnorm rises by 0.1 each time, dsum is 0.1 and the
// result 0.1.
double SparseCG::track_history(int32_t iter, double rnorm, double xnorm) {
    // Saved before the shift; ten differences need eleven values.
    const double dropped = xhistory[9];
    for (int k = 9; k > 0; --k) {
        rhistory[k] = rhistory[k - 1];
        xhistory[k] = xhistory[k - 1];
    }
    rhistory[0] = rnorm;
    xhistory[0] = xnorm;
    double rsum = 0, xsum = 0, dsum = 0;
    for (int k = 0; k < 10; ++k) {
        rsum += rhistory[k];
        xsum += xhistory[k];
        const double next = k < 9 ? xhistory[k + 1] : dropped;
        dsum += (xhistory[k] - next) * (xhistory[k] - next);
    }
    Raverage = rsum / 10;
    Xaverage = xsum / 10;
    // Until ten norms exist the history still holds cleared zeros, so Raverage gets a huge value
    // and xnorm itself stands in for the variation.
    if (iter <= 9) {
        Raverage = 1e37;
        return xnorm;
    }
    return std::sqrt(dsum / 10);
}

void SparseCG::get_work_vectors(int n) {
    TRACE("SparseCG::get_work_vectors");
    if (n > max_work) trap("TOO MANY WORK VECTORS");
    release_work_vectors();
    const int32_t rows = A->rows;
    for (int k = 0; k < n; ++k) {
        work[k] = &pool->get_work(rows, rows);
        // Counted one by one, so that an exception from the pool leaves release_work_vectors with
        // exactly the vectors obtained.
        work_count = k + 1;
        work[k]->fill(0);
    }
}

void SparseCG::release_work_vectors() {
    for (int k = 0; k < work_count; ++k) {
        if (work[k] && pool) pool->release_work(*work[k]);
        work[k] = nullptr;
    }
    work_count = 0;
}

double SparseCG::norm(const DVector& v) const {
    return parallel::pnorm(v, norm_power, norm_length, workers);
}

// Solves for x from a zero start; the old content of x is lost. dispatch(0) and dispatch(1) run
// before the loop, and Rnorm0 then decides whether to iterate. dispatch(2) runs once per
// iteration, dispatch(3) after a loop that ended by its own stopping tests, and dispatch(4) on
// every path that does not return early or rethrow.
int32_t SparseCG::cg(DVector& x_out, const DVector& b_in) {
    TRACE("SparseCG::cg");
    x = &x_out;
    b = &b_in;
    status = cg_status::Ok;
    iteration = 0;
    // Returns before x is touched, which lets cgm leave such a column alone.
    if (!A || b->length == 0 || b->length != A->rows) return status = cg_status::BadLength;
    const int32_t n = A->rows;
    if (x->length != n) x->resize(n, n);
    x->fill(0);
    Xnorm = 1;
    if (rebuild && !setup_precon()) return status = cg_status::BadInitialization;
    if (norm_length <= 0 || norm_length > n) norm_length = n;
    clear_history();
    char text[64];
    std::snprintf(text, sizeof text, "%s/%s", cg_method_name(Method), cg_precon_name(Precon));
    label = BString(text);
    const int32_t handle = A->progress_start(label.c_str(), Itlimit);
    A->status_point(1);
    relerr_now = Relerr > 0 ? Relerr : 1e-6;
    abserr_now = Abserr;
    Rnormin = 1e300;
    // The growth acts over the second half of the limit only, so that both
    // tolerances reach `growth_total` times their start values at the limit.
    const int32_t growth_steps = Itlimit - Itlimit / 2;
    const double g = growth_steps > 0 ? std::exp(std::log(growth_total) / growth_steps) : 1.0;
    const bool trace = debug_flag("SPARSECG") != 0;
    const bool timing = cg_settings().timing.load();
    if (!kernels) kernels = new SparseCGKernels();
    // A is fixed from here to the end of the solve: its snapshot may be used.
    struct SolveScope {
        SparseCGKernels* k;
        explicit SolveScope(SparseCGKernels* kernels_in) : k(kernels_in) { k->begin_solve(); }
        // Also runs when an error is rethrown, so each begin_solve has its end_solve.
        ~SolveScope() { k->end_solve(); }
    } scope(kernels);
    // The sweep schedules hold the incomplete Cholesky factor entry for
    // entry: built before the first product snapshots A, they let the
    // factor's rows go first, so the rows and the snapshot are never held
    // together.
    if (Precon == cg_precon::ILU && symmetric && P) kernels->prepare_factor(*P, workers);
    try {
        dispatch(0);
        dispatch(1);
        if (Rnorm0 != 0) {
            const int64_t started = timing ? clock_now_ms() : 0;
            iteration = 0;
            int32_t s = 0, k = 0;
            double r = Rnorm0;
            bool finish = true;
            for (;;) {
                ++iteration;
                // An Itlimit of 101 gives 51 growth steps, and iterations 51 to 101 apply g 51
                // times.
                if (iteration > Itlimit / 2) {
                    relerr_now *= g;
                    abserr_now *= g;
                }
                s += n;
                bool point = false;
                // A point comes after more than 100,000 rows of work or after ten iterations: with
                // n = 30,000 at iterations 4, 8, 12, with n = 100 at 10, 20, 30.
                if (s > 100000 || iteration - k > 9) {
                    A->progress_update(handle, iteration);
                    A->status_point(r / Rnorm0);
                    k = iteration;
                    s = 0;
                    point = true;
                }
                // Cleared so that a norm formed in an earlier iteration is not taken for this one.
                // If dispatch(2) sets the flag again, its norm saves a pass over x.
                xnorm_ready_ = false;
                dispatch(2);
                r = Rnorm;
                Xnorm = xnorm_ready_ ? xnorm_formed_ : norm(*x);
                xnorm_ready_ = false;
                Xvariance = track_history(iteration, Rnorm, Xnorm);
                if (iteration > 10) Rnormin = std::min(Rnormin, Raverage);
                if (trace) {
                    FILE* out = thread_output();
                    std::fprintf(out,
                                 "%s ITERATION %d of %d Rnorm=%g:%g Raverage=%g Rabort=%g "
                                 "Rnormin=%g\n",
                                 label.c_str(), iteration, Itlimit, Rnorm, relerr_now * Rnorm0,
                                 Raverage, Rabort, Rnormin);
                    std::fprintf(out, "                   Xnorm=%g Xaverage=%g Xvariance=%g:%g\n",
                                 Xnorm, Xaverage, Xvariance, relerr_now * Xaverage + abserr_now);
                }
                // The ten-step mean residual has grown to more than Rabort times its smallest
                // value so far. This only sets the status; the loop ends in the tests below.
                if (iteration > 10 && Raverage > Rabort * Rnormin) {
                    std::fprintf(thread_output(), "SPARSECG Aborts (%g > %g * %g (%g)\n", Raverage,
                                 Rabort, Rnormin, Rabort * Rnormin);
                    status = cg_status::Failed;
                }
                if (point) {
                    A->service();
                    if (A->stop_requested()) status = cg_status::Interrupt;
                }
                // Convergence is judged by how little Xnorm still moves, not by the residual: a
                // tolerance of 1e-6 with Xaverage 50 and no absolute part asks for 5e-5. At
                // iteration 10 the oldest difference still starts from a cleared 0, hence the wait
                // for 11.
                if (iteration > 10 && Xvariance <= relerr_now * Xaverage + abserr_now) break;
                // Written as a negation so that a NaN residual, as well as 0, ends the loop.
                if (!(Rnorm > 0) || Xnorm <= abserr_now || iteration >= Itlimit) break;
                // Comes last, so a solve that converges in the same iteration still passes through
                // dispatch(3); an abort or interrupt otherwise skips it.
                if (status != cg_status::Ok) {
                    finish = false;
                    break;
                }
            }
            if (finish) {
                // A residual that is no number is a failure, not a convergence.
                if (std::isnan(Rnorm) && status == cg_status::Ok) status = cg_status::NotANumber;
                // Running to the limit is an error only if the residual exceeds 100 times its
                // relaxed target or Xnorm still varies by more than 1 percent of its average;
                // otherwise the status stays Ok.
                if (iteration == Itlimit && status == cg_status::Ok &&
                    (Rnorm > 100 * relerr_now * Rnorm0 || Xvariance > 0.01 * Xaverage))
                    status = cg_status::IterationLimit;
                if (trace) {
                    FILE* out = thread_output();
                    std::fprintf(out, "%s FINAL ITERATION %d of %d RNORM=%g XNORM=%g Flag=%s\n",
                                 label.c_str(), iteration, Itlimit, Rnorm, Xnorm,
                                 status_name(status));
                    if (status < 0) std::fprintf(out, "Abort Flag %d\n", status);
                }
                if (timing)
                    Log::write_current_flush("Timing: SparseCG ms=%d\n",
                                             static_cast<int>(clock_now_ms() - started));
                A->status_point(r / Rnorm0);
                dispatch(3);
            }
        } else {
            // A zero right-hand side is solved exactly by the zero x: its
            // update norm is 0, so a caller sees a converged solve.
            Xnorm = 0;
        }
    } catch (const RTException&) {
        // The error travels on unchanged, but the pool gets its vectors back.
        release_work_vectors();
        throw;
    } catch (const std::bad_alloc&) {
        // Not a failed iteration: the run ends with the memory message.
        release_work_vectors();
        throw;
    } catch (...) {
        status = cg_status::Failed;
    }
    dispatch(4);
    A->progress_end(handle);
    if (Rnorm0 > 0) A->status_point(Rnorm / Rnorm0);
    return status;
}

// Solves for columns 1 to count and overwrites each with its solution. The first solve builds the
// preconditioner if needed and the others reuse it, as setup_precon clears `rebuild`. The result
// is the lowest status code, so a code above 0 does not show.
int32_t SparseCG::cgm(SparseMatrix& B, int32_t count) {
    TRACE("SparseCG::cgm");
    if (count < 1) return 0;
    int32_t worst = 0;
    DVector column("SparseCG::cgm column", thread_index());
    DVector solution("SparseCG::cgm solution", thread_index());
    for (int32_t i = 1; i <= count; ++i) {
        B.get_column(column, i);
        const int32_t code = cg(solution, column);
        worst = std::min(worst, code);
        if (code != cg_status::BadLength) B.set_column(solution, i);
    }
    column.release();
    solution.release();
    return worst;
}

// Builds A times the preconditioner as an explicit matrix in M, for the kinds that allow it. It
// relies on the Precon that setup_precon settled, and returns false where the kind is unsupported
// or the diagonal is gone.
bool SparseCG::bundle_precon(SparseMatrix& M) {
    TRACE("SparseCG::bundle_precon");
    switch (Precon) {
        case cg_precon::No:
            M.copy_structure(*A);
            M.copy_rows(*A, 1, 0);
            return true;
        case cg_precon::DInv:
        case cg_precon::AtA:
            if (!diagonal) return false;  // Released since the last solve.
            M.copy_structure(*A);
            M.copy_rows(*A, 1, 0);
            sparse_ops::columnscale(M, *diagonal, 0, 0, 0, 0);
            return true;
        case cg_precon::BInv:
            if (!P) trap("Illegal Preconditioner");
            M.copy_structure(*A);
            sparse_ops::mm(M, *A, *P);
            return true;
        case cg_precon::ILU:
        case cg_precon::BLU:
        case cg_precon::BlockInv:
            std::fprintf(thread_output(), "\nUnsupported preconditioner in Bundle_precon\n\n");
            return false;
        default:
            trap("Illegal Preconditioner");
    }
}

void SparseCG::print_precon(FILE* file) const {
    TRACE("SparseCG::print_precon");
    switch (Precon) {
        case cg_precon::No:
            return;
        // Precon keeps its value after release_precon, hence the null tests here and below.
        case cg_precon::DInv:
            if (diagonal) diagonal->print(file, "DIPrecon", 10, 10);
            return;
        case cg_precon::AtA:
            if (diagonal) diagonal->print(file, "AtAPrecon", 10, 10);
            return;
        case cg_precon::BInv:
            std::fprintf(file, "BiPrecon: blocksizes=%p biggestblock=%d\n",
                         static_cast<const void*>(&blocksizes), biggestblock);
            if (P) P->print_block(file, 1, 1, 10, 10, "BIPrecon");
            return;
        case cg_precon::ILU:
            // Needed before printing: cg lets prepare_factor drop the factor's rows once the
            // schedules hold them.
            if (kernels) kernels->restore_factor_rows();
            if (P) P->print_block(file, 1, 1, 10, 10, "LUPrecon");
            return;
        case cg_precon::BLU:
            std::fprintf(file, "BANDLU PRECON(%d)\n", bandwidth);
            if (band) {
                band->band.print(file, "UPPER FACTOR", 10, 10);
                band->multipliers.print(file, "LOWER FACTOR", 10, 10);
            }
            return;
        case cg_precon::BlockInv:
            if (block_factors) print(*block_factors, file, "BlockPrecon");
            if (block_pivots) {
                for (int32_t k = 1; k <= block_pivots->length; ++k)
                    if (block_pivots->data[k])
                        block_pivots->data[k]->print(file, "BlockPivot", 6, 10);
            }
            return;
        default:
            trap("Illegal Preconditioner");
    }
}
