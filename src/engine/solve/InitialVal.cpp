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
#include "expr/CellBlocks.h"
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
#include "expr/Parameter.h"
#include "solve/AssemblySupport.h"
#include "expr/BCSetList.h"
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

using cell_blocks::CellScratch;
using cell_blocks::CellWork;

/// True when an initial value, a boundary condition or any definition or
/// function the run holds draws random numbers, whose values follow the
/// order of the cells.
bool run_draws_random(PDEData& problem) {
    if (cell_blocks::definitions_draw_random(problem)) return true;
    if (const BCSetList* table = problem.bc_table) {
        for (int b = 1; b <= table->count; ++b) {
            const BCRecord& r = (*table)[b];
            if (cell_blocks::draws_random(r.expression) || cell_blocks::draws_random(r.value_trees))
                return true;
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
    cell_blocks::CellLoop loop;
    loop.problem = &problem;
    loop.slot = assembly::slot_of(problem);
    loop.mesh = &mesh;
    loop.cells = mesh.ncells;
    loop.set = E.solution;
    loop.time = E.time;
    loop.label = "initial values";
    const int last_live = cell_blocks::on_workers(
        loop, block, [&](int c) { return (mesh.cellflags[c] & CellFlags::LIVE) != 0; }, work, take,
        between);
    if (last_live > 0) load_cell(mesh, E, last_live);
    return last_live;
}

/// Cells per block when each keeps `per_cell` doubles: the store stays
/// near 32 MB on any mesh.
int block_size(const CompMesh& mesh, size_t per_cell) {
    return cell_blocks::block_size(mesh.ncells, per_cell);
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
