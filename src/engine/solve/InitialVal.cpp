// The initial values of a steady-state or time-dependent run: point
// interpolation of the initial-value trees, value conditions first, the
// passes for initial values that read variables, the refinement of the
// initial mesh of a time-dependent run, and the initial time derivatives.
#include "solve/InitialVal.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <functional>
#include <mutex>
#include <vector>

#include "control/DataTables.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/EvaluatorPool.h"
#include "expr/Fit.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "mesh/Basis.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CompRefine.h"
#include "runtime/ErrorEntries.h"
#include "runtime/FaultGuard.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "script/Parameter.h"
#include "solve/AssemblySupport.h"
#include "solve/BCSetList.h"
#include "solve/CGSolve.h"
#include "solve/Residual.h"

namespace {

/// The value of field variable v at the dof point of local function k of
/// the cell loaded in the evaluator; its locator stands at that point.
/// Called from the workers at once, so it writes nothing unguarded.
using PointValue = std::function<double(Evaluator& E, int v, int k, int coefficient)>;

/// The degree class of local function k of the mesh's solution basis.
int function_degree(const CompMesh& mesh, int k) {
    return (mesh.basis->codes[k - 1] >> 8) & 3;
}

/// The variable's degree class: the highest coefficient class it owns.
int variable_degree(PDEData& problem, const CompMesh& mesh, int v) {
    const VariableRecord& r = problem.variable(v);
    if (r.degree_class > 0) return r.degree_class;
    if (r.basis > 0) return r.basis;
    return mesh.order > 0 ? mesh.order : 1;
}

/// Every row 1..F of `target` at least D long; new entries 0.
void size_rows(DVector2& target, int F, int D) {
    if (target.count < F) target.Resize(F, F);
    for (int v = 1; v <= F; ++v) {
        DVector& row = target[v];
        const int old = row.length;
        if (old < D) {
            row.resize(D, D);
            for (int a = old + 1; a <= D; ++a) row[a] = 0;
        }
    }
}

/// Rows 1..F of n point values.
void size_cell_values(DVector2& ucell, int F, int n) {
    ucell.Resize(F, F);
    for (int v = 1; v <= F; ++v) ucell[v].resize(n, n);
}

/// Puts the evaluator's locator on the dof point of local function k of the
/// cell just loaded.
void to_dof_point(Evaluator& E, int k) {
    E.locator->set_local(E.element.conversion_point(k));
}

/// Loads cell c into the evaluator with its locator ready for the dof points.
void load_cell(CompMesh& mesh, Evaluator& E, int c) {
    mesh.load_element(E.element, c);
    E.locator = &E.element.locator;
    E.locator->attach(E.element);
    E.locator->set_centroid();
    E.element.slices_source = nullptr;
}

/// One live cell's part of the interpolation: the point values at its dof
/// points, then per variable the element coefficients that interpolate them,
/// coefficient k of variable v at coefficients[(v - 1) n + k - 1], and the
/// cell's coefficient numbers at fix[k - 1].
void cell_coefficients(CompMesh& mesh, Evaluator& E, int c, int F, int n, DVector2& ucell,
                       const PointValue& value, double* coefficients, int* fix) {
    load_cell(mesh, E, c);
    for (int k = 1; k <= n; ++k) {
        to_dof_point(E, k);
        const int a = E.element.ecofix[k];
        fix[k - 1] = a;
        for (int v = 1; v <= F; ++v) ucell[v][k] = value(E, v, k, a);
    }
    for (int v = 1; v <= F; ++v) {
        const DVector& solved = E.element.setup_element_matrix(ucell[v]);
        double* row = coefficients + static_cast<size_t>(v - 1) * n;
        for (int k = 1; k <= n; ++k) row[k - 1] = solved[k];
    }
}

/// The sums of point interpolation: per variable and coefficient the
/// coefficients the cells gave it and the number of cells that share it.
/// Cells are added in cell order, so every sum keeps one order.
struct Accumulation {
    int F = 0, n = 0, D = 0;
    std::vector<int> degree;
    DVector2 ctemp, ntemp;

    Accumulation(PDEData& problem, const CompMesh& mesh)
        : F(problem.field_count()), n(mesh.basis->Ndof), D(mesh.meshdof) {
        ctemp.Resize(F, F);
        ntemp.Resize(F, F);
        for (int v = 1; v <= F; ++v) {
            ctemp[v].resize(D, D);
            ntemp[v].resize(D, D);
        }
        clear();
        degree.resize(static_cast<size_t>(F) + 1);
        for (int v = 1; v <= F; ++v)
            degree[static_cast<size_t>(v)] = variable_degree(problem, mesh, v);
    }

    void clear() {
        for (int v = 1; v <= F; ++v) {
            ctemp[v].fill(0);
            ntemp[v].fill(0);
        }
    }

    /// One cell's coefficients, as `cell_coefficients` left them.
    void add(const CompMesh& mesh, const double* coefficients, const int* fix) {
        for (int v = 1; v <= F; ++v) {
            const double* row = coefficients + static_cast<size_t>(v - 1) * n;
            for (int k = 1; k <= n; ++k) {
                const int a = fix[k - 1];
                if (a < 1 || a > D) continue;
                if (degree[static_cast<size_t>(v)] >= function_degree(mesh, k))
                    ctemp[v][a] += row[k - 1];
                ntemp[v][a] += 1;
            }
        }
    }

    /// Every shared coefficient takes the mean of its cells.
    void store(DVector2& target) {
        size_rows(target, F, D);
        for (int v = 1; v <= F; ++v)
            for (int a = 1; a <= D; ++a)
                if (ntemp[v][a] > 0) target[v][a] = ctemp[v][a] / ntemp[v][a];
    }
};

/// A worker's scratch rows, kept across its cells.
struct CellScratch {
    DVector2 rows;
};

/// One live cell's work on a worker: cell c, slot `at` of its block, with
/// the worker's own evaluator. Writes only to that slot.
using CellWork = std::function<void(Evaluator& E, CellScratch& scratch, int c, size_t at)>;

/// The cells of one block on the workers, and what the workers leave for
/// the job thread: which live cells are done, or the mark that some cell
/// did more than compute.
struct CellBlock {
    PDEData* problem = nullptr;
    CompMesh* mesh = nullptr;
    SolutionSet* set = nullptr;
    double time = 0;
    const CellWork* work = nullptr;
    int first = 1;              ///< The block's first cell; job index i is cell first + i - 1.
    std::vector<uint8_t> done;  ///< The cell is live and its results are in.
    /// A cell raised an error or took a fractional power of a negative
    /// number, which the evaluator counts across the cells it visits: the
    /// job thread then runs the serial loop, whose reports, counts and error
    /// are the ones to give. Every worker stops when it is set.
    std::atomic<bool> irregular{false};
};

/// The thread's error and report streams closed for a scope: a worker's
/// reports would only repeat, out of order, what the serial loop reports.
class QuietStreams {
public:
    explicit QuietStreams(ThreadContext* ctx) : ctx_(ctx), out_(ctx->out), err_(ctx->err) {
        ctx->out = nullptr;
        ctx->err = nullptr;
    }
    ~QuietStreams() {
        ctx_->out = out_;
        ctx_->err = err_;
    }
    QuietStreams(const QuietStreams&) = delete;
    QuietStreams& operator=(const QuietStreams&) = delete;

private:
    ThreadContext* ctx_;
    FILE* out_;
    FILE* err_;
};

/// Cells first..last of the block on one worker, with an evaluator of its
/// own bound to the job's mesh, set and time.
int cell_worker(void* data, int32_t first, int32_t last, int32_t, ThreadIndex thread) {
    TRACE("InitialVal::cell_worker");
    CellBlock& job = *static_cast<CellBlock*>(data);
    if (first > last) return 0;
    PDEData& pd = *job.problem;
    CompMesh& mesh = *job.mesh;
    ThreadContext* ctx = current_context(thread);
    if (!ctx->evaluator_pool) EvaluatorPool::of_thread(*ctx).attach(assembly::slot_of(pd));
    QuietStreams quiet(ctx);
    BorrowedEvaluator held(mesh, job.set, thread, job.time);
    Evaluator& E = *held;
    E.problem = assembly::slot_of(pd);
    CellScratch scratch;
    try {
        Platform::fault_guard(ctx, "InitialVal::cell_worker", [&] {
            for (int i = first; i <= last; ++i) {
                if (job.irregular.load(std::memory_order_relaxed)) return;
                const int c = job.first + i - 1;
                if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
                const size_t at = static_cast<size_t>(i - 1);
                const int powers = E.fractional_powers;
                (*job.work)(E, scratch, c, at);
                if (E.fractional_powers != powers) {
                    job.irregular.store(true, std::memory_order_relaxed);
                    return;
                }
                job.done[at] = 1;
            }
        });
    } catch (...) {
        job.irregular.store(true, std::memory_order_relaxed);
        return 0;
    }
    held.release();
    return 0;
}

/// The serial loop must draw a tree's random numbers: their values follow
/// the order of the draws. True when the tree holds a RANDOM.
bool draws_random(const Tree* t) {
    if (!t) return false;
    if (t->op == TreeOp::randomf) return true;
    // A function body is out of sight of this walk.
    if (t->op == TreeOp::function && evaluator_hooks().function_body) return true;
    for (int i = 1; i <= 3; ++i)
        if (draws_random(t->leaf(i))) return true;
    return false;
}

bool draws_random(const treeVECTOR& list) {
    for (int i = 1; i <= list.count; ++i)
        if (draws_random(list[i])) return true;
    return false;
}

bool draws_random(const treeVECTOR2D& rows) {
    for (int i = 1; i <= rows.count; ++i)
        if (draws_random(rows[i])) return true;
    return false;
}

/// True when an initial value, a boundary condition or any definition or
/// function the run holds draws random numbers. Every definition counts, not
/// only those the initial values name: a definition reaches others through
/// arrays, stages and regions alike.
bool run_draws_random(PDEData& problem) {
    if (const Formulas* f = problem.formulas) {
        if (draws_random(f->initial_value_trees) || draws_random(f->initial_rate_trees) ||
            draws_random(f->initial_values) || draws_random(f->initial_rates))
            return true;
    }
    if (const BCSetList* table = problem.bc_table) {
        for (int b = 1; b <= table->count; ++b) {
            const BCRecord& r = (*table)[b];
            if (draws_random(r.expression) || draws_random(r.value_trees)) return true;
        }
    }
    if (const Parameter* table = problem.definitions) {
        for (int k = 1; k <= table->count; ++k) {
            const ParameterRecord& r = table->record(k);
            if (draws_random(r.definition) || draws_random(r.compartment0) ||
                draws_random(r.by_region) || draws_random(r.by_layer) ||
                draws_random(r.by_layer_region) || draws_random(r.by_compartment) ||
                draws_random(r.elements) || draws_random(r.rows) || draws_random(r.region_elements))
                return true;
            for (int j = 1; j <= r.region_rows.count; ++j)
                if (draws_random(r.region_rows[j])) return true;
        }
    }
    return false;
}

/// Whether the cells can go to the workers: a pool of two or more, and no
/// random draws, whose values follow the order of the cells.
bool workers_ready(PDEData& problem, const CompMesh& mesh) {
    return problem.workers && problem.workers->workers > 1 && mesh.ncells > 1 &&
           !run_draws_random(problem);
}

/// Runs `work` for every live cell on the workers, `block` cells at a time,
/// then on the job thread `take(c, at)` for those cells in cell order and
/// `between()` after each block. Returns the last live cell (0 for none),
/// on which it leaves the evaluator as `load_cell` does; -1 as soon as a
/// block had an irregular cell: its results are not taken, and the caller
/// runs its serial loop from the start.
int on_workers(PDEData& problem, CompMesh& mesh, Evaluator& E, int block, const CellWork& work,
               const std::function<void(int c, size_t at)>& take,
               const std::function<void()>& between) {
    CellBlock job;
    job.problem = &problem;
    job.mesh = &mesh;
    job.set = E.solution;
    job.time = E.time;
    job.work = &work;
    job.done.resize(static_cast<size_t>(block));
    int last_live = 0;
    for (int first = 1; first <= mesh.ncells; first += block) {
        const int count = std::min(block, mesh.ncells - first + 1);
        job.first = first;
        std::fill(job.done.begin(), job.done.end(), 0);
        problem.workers->parallel_service(cell_worker, &job, count, "initial values");
        if (job.irregular.load()) return -1;
        for (int i = 1; i <= count; ++i) {
            const size_t at = static_cast<size_t>(i - 1);
            if (!job.done[at]) continue;
            take(first + i - 1, at);
            last_live = first + i - 1;
        }
        if (between) between();
    }
    if (last_live > 0) load_cell(mesh, E, last_live);
    return last_live;
}

/// Cells per block when each keeps `per_cell` doubles: the store stays
/// near 32 MB on any mesh.
int block_size(const CompMesh& mesh, size_t per_cell) {
    return static_cast<int>(std::clamp<size_t>((size_t{1} << 22) / std::max<size_t>(per_cell, 1), 1,
                                               static_cast<size_t>(mesh.ncells)));
}

/// Point interpolation into `target`: every live cell's element coefficients
/// interpolate the point values of its dof points; a coefficient shared by
/// several cells takes their mean, and a variable gets 0 at coefficients of a
/// higher degree class than its own. With a pool of two or more workers the
/// cells are shared out in blocks and only the sums stay on the job thread;
/// where the workers cannot give the serial loop's outcome, it runs.
void interpolate(PDEData& problem, CompMesh& mesh, Evaluator& E, DVector2& target,
                 const PointValue& value) {
    Accumulation sums(problem, mesh);
    const int F = sums.F;
    const int n = sums.n;
    bool serial = true;
    if (workers_ready(problem, mesh)) {
        const size_t per_cell = static_cast<size_t>(F) * n;
        const int block = block_size(mesh, per_cell);
        std::vector<double> coefficients(static_cast<size_t>(block) * per_cell);
        std::vector<int> fix(static_cast<size_t>(block) * n);
        const CellWork work = [&](Evaluator& W, CellScratch& scratch, int c, size_t at) {
            if (scratch.rows.count != F) size_cell_values(scratch.rows, F, n);
            cell_coefficients(mesh, W, c, F, n, scratch.rows, value,
                              coefficients.data() + at * per_cell, fix.data() + at * n);
        };
        const auto take = [&](int, size_t at) {
            sums.add(mesh, coefficients.data() + at * per_cell, fix.data() + at * n);
        };
        const int last = on_workers(problem, mesh, E, block, work, take, {});
        serial = last < 0;
        if (serial) sums.clear();
        // The serial loop leaves the evaluator on the last live cell's last
        // dof point; so does this one, for whoever reads it next.
        if (last > 0)
            for (int k = 1; k <= n; ++k) to_dof_point(E, k);
    }
    if (serial) {
        DVector2 ucell;
        size_cell_values(ucell, F, n);
        std::vector<double> coefficients(static_cast<size_t>(F) * n);
        std::vector<int> fix(static_cast<size_t>(n));
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
            cell_coefficients(mesh, E, c, F, n, ucell, value, coefficients.data(), fix.data());
            sums.add(mesh, coefficients.data(), fix.data());
        }
    }
    sums.store(target);
    // The evaluator's slices were gathered from the old values.
    E.element.slices_source = nullptr;
}

/// The analysed tree of the variable in the region; null when none.
const Tree* region_tree(const treeVECTOR2D& trees, int v, int region) {
    if (v < 1 || v > trees.count) return nullptr;
    const treeVECTOR& row = trees[v];
    return region >= 1 && region <= row.count ? row[region] : nullptr;
}

/// The initial tree of a global variable: its analysed form in the first
/// region that has one, else the tree as given.
const Tree* global_tree(const Formulas& f, int v) {
    if (v >= 1 && v <= f.initial_value_trees.count) {
        const treeVECTOR& row = f.initial_value_trees[v];
        for (int r = 1; r <= row.count; ++r)
            if (row[r]) return row[r];
    }
    return v >= 1 && v <= f.initial_values.count ? f.initial_values[v] : nullptr;
}

/// The value tree of the value condition b in the region.
const Tree* condition_tree(PDEData& problem, int b, int region) {
    const BCRecord& record = (*problem.bc_table)[b];
    const int at = record.region_index(region);
    if (at >= 1 && at <= record.value_trees.count && record.value_trees[at])
        return record.value_trees[at];
    return record.expression;
}

/// The integrals of cell c for the error measure of the initial mesh: per
/// variable v the squares of its initial value (P), of the variable (A) and
/// of its threshold (T) at pat[3 (v - 1)] on, and counted[v - 1] set when
/// the variable counts in the cell.
void cell_error_integrals(PDEData& problem, CompMesh& mesh, Evaluator& E, int c, double* pat,
                          uint8_t* counted) {
    const int F = problem.field_count();
    const Formulas& f = *problem.formulas;
    const int R = mesh.cellreg[c];
    mesh.load_element(E.element, c);
    E.locator = &E.element.locator;
    E.locator->attach(E.element);
    E.element.slices_source = nullptr;
    E.load_slices();
    E.volume_weights();
    for (int v = 1; v <= F; ++v) {
        counted[v - 1] = 0;
        if (problem.variable(v).move_coord) continue;
        if (v < static_cast<int>(problem.varactive.size()) &&
            R < static_cast<int>(problem.varactive[static_cast<size_t>(v)].size()) &&
            !problem.varactive[static_cast<size_t>(v)][static_cast<size_t>(R)])
            continue;
        double sum = 0, P = 0, A = 0, T = 0;
        const Tree* given = region_tree(f.initial_value_trees, v, R);
        if (given) E.square_integrate(sum, P, given);
        Tree leaf(TreeOp::varble, v);
        leaf.nleaf = 0;
        E.square_integrate(sum, A, &leaf);
        Tree threshold(problem.variable(v).threshold);
        threshold.nleaf = 0;
        E.square_integrate(sum, T, &threshold);
        double* at = pat + 3 * static_cast<size_t>(v - 1);
        at[0] = P;
        at[1] = A;
        at[2] = T;
        counted[v - 1] = 1;
    }
}

/// The cell error of the initial mesh's resolution of the initial values,
/// into the mesh's measure; returns the overall error. The norms add up in
/// cell order, on the workers or not.
double initial_error(PDEData& problem, CompMesh& mesh, Evaluator& E) {
    const int F = problem.field_count();
    const int cells = mesh.ncells;
    std::vector<double> qnorm, pnorm;
    std::vector<std::vector<double>> err(static_cast<size_t>(F) + 1);
    int live = 0;
    const auto reset = [&] {
        qnorm.assign(static_cast<size_t>(F) + 1, 0);
        pnorm.assign(static_cast<size_t>(F) + 1, 0);
        for (int v = 1; v <= F; ++v)
            if (!problem.variable(v).move_coord)
                err[static_cast<size_t>(v)].assign(static_cast<size_t>(cells) + 1, 0);
        live = 0;
    };
    const auto add = [&](int c, const double* pat, const uint8_t* counted) {
        ++live;
        for (int v = 1; v <= F; ++v) {
            if (!counted[v - 1]) continue;
            const double* at = pat + 3 * static_cast<size_t>(v - 1);
            const double P = at[0], A = at[1], T = at[2];
            const size_t sv = static_cast<size_t>(v);
            err[sv][static_cast<size_t>(c)] = P - A;
            qnorm[sv] += std::max(T, P) * std::max(T, P);
            pnorm[sv] += (P - A) * (P - A);
        }
    };
    reset();
    bool serial = true;
    if (workers_ready(problem, mesh)) {
        const size_t per_cell = 3 * static_cast<size_t>(F);
        // Small blocks: the job thread looks for a stop between them.
        const int block = std::min(block_size(mesh, per_cell + 1), 8192);
        std::vector<double> pat(static_cast<size_t>(block) * per_cell);
        std::vector<uint8_t> counted(static_cast<size_t>(block) * F);
        const CellWork work = [&](Evaluator& W, CellScratch&, int c, size_t at) {
            cell_error_integrals(problem, mesh, W, c, pat.data() + at * per_cell,
                                 counted.data() + at * F);
        };
        const auto take = [&](int c, size_t at) {
            add(c, pat.data() + at * per_cell, counted.data() + at * F);
        };
        serial =
            on_workers(problem, mesh, E, block, work, take, [&] { problem.test_interrupt(); }) < 0;
        if (serial) reset();
    }
    if (serial) {
        std::vector<double> pat(3 * static_cast<size_t>(F));
        std::vector<uint8_t> counted(static_cast<size_t>(F));
        for (int c = 1; c <= cells; ++c) {
            if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
            cell_error_integrals(problem, mesh, E, c, pat.data(), counted.data());
            add(c, pat.data(), counted.data());
            if (live % 100 == 0) problem.test_interrupt();
        }
    }
    const double n = std::max(live, 1);
    double sum = 0;
    for (int v = 1; v <= F; ++v) {
        const size_t sv = static_cast<size_t>(v);
        if (err[sv].empty()) continue;
        const double q = std::max(pnorm[sv], qnorm[sv]);
        if (q != 0) sum += pnorm[sv] / q;
        qnorm[sv] = std::sqrt(q / n);
        pnorm[sv] = std::sqrt(pnorm[sv] / n);
    }
    if (mesh.measure.length != cells) mesh.measure.resize(cells, cells);
    for (int c = 1; c <= cells; ++c) {
        double m = 0;
        if (mesh.cellflags[c] & CellFlags::LIVE)
            for (int v = 1; v <= F; ++v) {
                const size_t sv = static_cast<size_t>(v);
                if (err[sv].empty() || qnorm[sv] <= 0) continue;
                const double r = err[sv][static_cast<size_t>(c)] / qnorm[sv];
                m += r * r;
            }
        mesh.measure[c] = std::sqrt(m);
    }
    return F > 0 ? std::sqrt(sum / F) : 0;
}

int live_cells(const CompMesh& mesh) {
    int n = 0;
    for (int c = 1; c <= mesh.ncells; ++c) n += (mesh.cellflags[c] & CellFlags::LIVE) ? 1 : 0;
    return n;
}

/// One refinement pass of the initial mesh: the cells whose initial values
/// are resolved worst are split when the overall error exceeds XERRLIM;
/// returns the number of split cells.
int refine_initial_mesh(PDEData& problem, CompMesh& mesh, Evaluator& evaluator) {
    const double e = initial_error(problem, mesh, evaluator);
    int split = 0;
    const double limit = CGSolve::xerrlim(problem);
    if (e > limit) {
        split = CompRefine::refine(mesh, problem.CELL_LIMIT, false, limit, limit);
        if (split > 0) {
            CGSolve::ss_status(problem);
            if (problem.fits) Fit::invalidate_fits(problem, 1, false);
        }
    }
    problem.test_interrupt();
    return split;
}

}  // namespace

void InitialVal::init_ss(PDEData& problem, CompMesh& mesh, Evaluator& E) {
    TRACE("InitialVal::init_ss");
    SolutionSet& S = *E.solution;
    const Formulas& f = *problem.formulas;
    const int n = problem.variable_count;
    const int F = problem.field_count();
    const int G = n - F;
    if (G > 0) {
        if (S.globals.length < G) S.globals.resize(G, G);
        for (int i = 1; i <= G; ++i) S.globals[i] = E.eval_root(global_tree(f, F + i));
    }
    if (F == 0) return;
    NVector allvars;
    allvars.resize(n, n);
    for (int v = 1; v <= n; ++v) allvars[v] = static_cast<uint16_t>(v);
    // Set by the workers too, when a value condition reads a variable.
    std::atomic<bool> second{false};
    for (int v = 1; v <= F && !second; ++v) {
        if (v > f.initial_value_trees.count) break;
        const treeVECTOR& row = f.initial_value_trees[v];
        for (int r = 1; r <= row.count && !second; ++r)
            if (row[r] && Tree::find_var_in(row[r], allvars)) second = true;
    }
    const int start_cells = live_cells(mesh);
    const bool refining = problem.time_dependent && problem.REGRID && F > 0;
    // Passes over the current mesh; refinement may be stopped by its limits.
    int on_mesh = 0;
    bool allow_refine = true;
    for (int pass = 1;; ++pass) {
        problem.bctables_valid = 0;
        Residual::tabulate_bcs(problem, mesh, true);
        if (problem.fits) {
            Fit::validate_fits(problem, problem.initial_fits, E);
            Fit::validate_fits(problem, problem.bc_fits, E);
        }
        const NVector2& cofvbc = problem.bct.cofvbc;
        interpolate(problem, mesh, E, S.values, [&](Evaluator& W, int v, int, int a) -> double {
            const VariableRecord& r = problem.variable(v);
            const int axis = r.move_coord;
            if (axis == 1) return W.locator->x;
            if (axis == 2) return W.locator->y;
            if (axis == 3) return W.locator->z;
            const int R = W.element.region;
            const int b = v <= cofvbc.count && a >= 1 && a <= cofvbc[v].length ? cofvbc[v][a] : 0;
            if (b > 0 && problem.bc_table) {
                const Tree* t = condition_tree(problem, b, R);
                if (t && Tree::find_var_in(const_cast<Tree*>(t), allvars))
                    second.store(true, std::memory_order_relaxed);
                return W.eval_root(t);
            }
            return W.eval_root(region_tree(f.initial_value_trees, v, R));
        });
        bool refined = false, split_any = false;
        const int cells = live_cells(mesh);
        if (allow_refine && refining && pass <= problem.INITGRIDLIMIT &&
            cells < problem.CELL_LIMIT && cells < 10 * start_cells &&
            problem.stop_code.load() == 0) {
            const int split = refine_initial_mesh(problem, mesh, E);
            split_any = split > 0;
            refined = split_any && pass < problem.INITGRIDLIMIT && problem.stop_code.load() < 103;
        } else {
            problem.test_interrupt();
        }
        // Values of a pass count on the mesh they were computed on: after a
        // split the new coefficients have none, so the passes start again.
        ++on_mesh;
        if (split_any) {
            on_mesh = 0;
            if (!refined) allow_refine = false;
            continue;
        }
        if (problem.MOVING) {
            if (on_mesh >= 2) break;
            continue;
        }
        if (!(on_mesh == 1 && second)) break;
    }
    if (problem.time_dependent && problem.SMOOTHINIT) smoothinit(problem, mesh, E);
}

void InitialVal::init_dt(PDEData& problem, CompMesh& mesh, Evaluator& E) {
    TRACE("InitialVal::init_dt");
    SolutionSet& S = *E.solution;
    const Formulas& f = *problem.formulas;
    const int n = problem.variable_count;
    const int F = problem.field_count();
    const int G = n - F;
    if (G > 0) {
        if (S.global_derivatives.length < G) {
            const int old = S.global_derivatives.length;
            S.global_derivatives.resize(G, G);
            for (int i = old + 1; i <= G; ++i) S.global_derivatives[i] = 0;
        }
        // Like a field variable, a global without an initial rate starts
        // at rate 0, not at the rate a stage before ended with.
        for (int i = 1; i <= G; ++i) {
            S.global_derivatives[i] = 0;
            if (problem.variable(F + i).initial_rate) {
                const Tree* t = F + i <= f.initial_rates.count ? f.initial_rates[F + i] : nullptr;
                const Tree* analysed = region_tree(f.initial_rate_trees, F + i, 1);
                S.global_derivatives[i] = E.eval_root(analysed ? analysed : t);
            }
        }
    }
    if (F == 0) return;
    interpolate(problem, mesh, E, S.derivatives, [&](Evaluator& W, int v, int, int) -> double {
        if (!problem.variable(v).initial_rate) return 0;
        const int R = W.element.region;
        if (v < static_cast<int>(problem.varactive.size()) &&
            R < static_cast<int>(problem.varactive[static_cast<size_t>(v)].size()) &&
            !problem.varactive[static_cast<size_t>(v)][static_cast<size_t>(R)])
            return 0;
        return W.eval_root(region_tree(f.initial_rate_trees, v, R));
    });
}

void InitialVal::smoothinit(PDEData& problem, CompMesh& mesh, Evaluator& E) {
    TRACE("InitialVal::smoothinit");
    if (problem.SMOOTHDIST < 0) {
        double sum = 0;
        int cells = 0;
        const int d = mesh.dim;
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
            ++cells;
            for (int k = 1; k <= d; ++k) {
                const DPoint3 p = mesh.pos[mesh.nodix(c, k)], q = mesh.pos[mesh.nodix(c, k + 1)];
                const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
                const double h2 = dx * dx + dy * dy + dz * dz;
                if (h2 > 0) sum += 1 / h2;
            }
        }
        if (sum > 0) problem.SMOOTHDIST = 0.1 * std::sqrt(cells / sum);
    }
    SolutionSet& S = *E.solution;
    const int F = problem.field_count();
    Tree distance(problem.SMOOTHDIST);
    distance.nleaf = 0;
    for (int v = 1; v <= F; ++v) {
        if (problem.variable(v).move_coord) continue;
        Fit::fit_matrix_shell(problem, 0, &distance, v, mesh.dim >= 2);
        treeVECTOR trees;
        trees.resize(1, 1);
        trees[1] = new Tree(TreeOp::varble, v);
        Fit::fit_shell(problem, S.values[v], 0, trees, v, false);
    }
    E.element.slices_source = nullptr;
}

void InitialVal::importvars(PDEData& problem, CompMesh& mesh, Transfer& X) {
    TRACE("InitialVal::importvars");
    const int n = problem.variable_count;
    const int F = problem.field_count();
    const TextLoc& at = X.statement_loc;
    // Every name is checked before anything is copied, so a mismatch leaves
    // the current solution as it was.
    bool match = static_cast<int>(X.variables.size()) == n;
    for (int v = 1; v <= n && match; ++v) {
        const Transfer::VariableData& x = X.variables[static_cast<size_t>(v - 1)];
        const bool global = v > F;
        // Script names are read in any case: a TRANSFER(u) file names "u"
        // what the problem holds as U.
        if (strcasecmp(x.name.c_str(), problem.variable(v).name.c_str()) != 0 || x.global != global)
            match = false;
    }
    if (!match) Parse_Error(at, "Variable lists don't match.");
    if (X.field_values.count < F) Exec_Error("Transfer without field values");
    SolutionSet& u = problem.uset;
    if (u.values.count < F) u.values.Resize(F, F);
    for (int v = 1; v <= F; ++v) u.values[v] = X.field_values[v];
    if (n > F) {
        if (u.globals.length < n - F) u.globals.resize(n - F, n - F);
        for (int v = F + 1; v <= n; ++v)
            u.globals[v - F] = X.variables[static_cast<size_t>(v - 1)].global_value;
    }
    if (const CompMesh* from = dynamic_cast<const CompMesh*>(X.core_mesh)) {
        mesh.nodecoflist = from->nodecoflist;
        mesh.cellcoflist = from->cellcoflist;
        mesh.sidecoflist = from->sidecoflist;
        mesh.legcoflist = from->legcoflist;
    }
}

void InitialVal::initial_val(PDEData& problem, CompMesh& mesh, double t) {
    TRACE("InitialVal::initial_val");
    BorrowedEvaluator E(mesh, &problem.uset, problem.thread_index, t);
    if (problem.mesh_transfer && problem.mesh_transfer->restart_flag) {
        importvars(problem, mesh, *problem.mesh_transfer);
        problem.current_time = t;
    } else if (problem.stage < 2 || problem.STAGEGRID || problem.staged_geometry ||
               problem.reinitialize_marked || problem.REINITIALIZE) {
        problem.current_time = t;
        if (problem.eigen) {
            init_eigen(problem, mesh, *E);
        } else {
            init_ss(problem, mesh, *E);
            if (problem.time_dependent) init_dt(problem, mesh, *E);
        }
        problem.bct.cofvbc.Release(1);
    }
    if (problem.fits) {
        Fit::invalidate_fits(problem, 3, false);
        NVector all;
        const int items = problem.fits->count;
        all.resize(items, items);
        for (int k = 1; k <= items; ++k) all[k] = static_cast<uint16_t>(k);
        Fit::validate_fits(problem, all, *E);
    }
}
