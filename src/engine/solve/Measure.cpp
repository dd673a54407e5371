// The spatial error measure: variable ranges, the jump and top-coefficient
// kernels, and the per-cell combination on the worker pool.

#include "solve/Measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "toolkit/NormAccumulator.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "expr/ElementContext.h"
#include "expr/Evaluator.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/SolutionSet.h"
#include "expr/TreeOp.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/ParseError.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// The job's gauge; the console program shows none.
void* gauge_of(const PDEData& pd) {
    // Null means no progress display, so each user of this handle tests it before starting or
    // advancing the gauge.
    return program_kind() == ProgramKind::batch ? nullptr : pd.page_links[4];
}

/// Cells between two advances of the error gauge.
constexpr int gauge_step = 256;

// The variable's own degree class wins, then its basis, then the mesh order, and 1 when none is
// positive, so the result is at least 1. build_measure stores it in vorder, where the workers read
// it through order_in without needing the problem.
int order_of(PDEData& pd, const CompMesh& mesh, int v) {
    const VariableRecord& r = pd.variable(v);
    if (r.degree_class > 0) return r.degree_class;
    if (r.basis > 0) return r.basis;
    return mesh.order > 0 ? mesh.order : 1;
}

/// Variable v's order as the estimate knows it.
int order_in(const MeasureState& st, const CompMesh& mesh, int v) {
    // vorder is indexed from 1 with slot 0 unused. A state whose vorder is empty or holds 0 for v
    // falls back to the mesh order.
    if (v < static_cast<int>(st.vorder.size()) && st.vorder[v] > 0) return st.vorder[v];
    return mesh.order > 0 ? mesh.order : 1;
}

/// The cell's coefficients of variable v (its first n local functions).
double coefficient(const SolutionSet& u, const ElementContext& e, int v, int j) {
    // A coefficient number of 0, or one past the end of the variable's vector, counts as a zero
    // coefficient instead of being read out of range.
    const int c = e.ecofix[j];
    return c >= 1 && c <= u.values[v].length ? u.values[v][c] : 0.0;
}

/// The derivative vector of variable v at the locator's point.
DPoint3 derivative_vector(Locator& l, const DVector& coefs, int order) {
    // Order 1 is judged by its gradient, higher orders by two second derivatives. The third
    // component is then 0 on both sides of a jump, so for those orders linerr sees no change along
    // z.
    if (order <= 1) {
        DPoint3 g{0, 0, 0};
        l.eval_gradient(g, coefs);
        return g;
    }
    return {l.eval_second_derivative(coefs, 9), l.eval_second_derivative(coefs, 18), 0};
}

// One block is shared by all chunks and borrows everything it points to. It lives on
// build_measure's stack, so it must outlast the dispatch. Chunks write results only into the slots
// of their own cells in sizes and errk.
struct Job {
    PDEData* pd;
    void* gauge;
    CompMesh* mesh;
    const SolutionSet* u;
    MeasureState* state;
    bool any_jump, any_top;
};

// Handles cells first..last, both included. The element context and the four work vectors are
// local, so chunks running at the same time share no scratch data.
void partial_measure(Job& job, int32_t first, int32_t last, int32_t) {
    CompMesh& mesh = *job.mesh;
    PDEData& pd = *job.pd;
    MeasureState& st = *job.state;
    const int nf = static_cast<int>(st.vmethod.size()) - 1;
    ElementContext e;
    DVector size1, err1, size2, err2;
    size1.resize(nf, nf);
    err1.resize(nf, nf);
    size2.resize(nf, nf);
    err2.resize(nf, nf);
    for (int c = first; c <= last; ++c) {
        // The count is relative to the chunk and includes dead cells: a chunk of 600 cells
        // advances the gauge at its 256th and 512th cell, and the last 88 are not reported.
        if (job.gauge && (c - first + 1) % gauge_step == 0)
            Progress::increment(job.gauge, gauge_step);
        // A dead cell keeps the zeros build_measure put into sizes and errk.
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        mesh.load_element(e, c);
        const double area = std::fabs(e.cell_measure());
        st.sizes[c] = area;
        // linerr adds onto these vectors, so the sums of the previous cell must be cleared first.
        for (int v = 1; v <= nf; ++v) size1[v] = err1[v] = size2[v] = err2[v] = 0;
        if (job.any_jump) Measure::linerr(mesh, c, *job.u, st, e, size1, err1);
        if (job.any_top) {
            // linerr leaves the context on the last neighbour it loaded. Without this reload
            // curverr, which loads nothing itself, would measure that neighbour instead of c.
            mesh.load_element(e, c);
            Measure::curverr(mesh, *job.u, st, e, size2, err2);
        }
        for (int v = 1; v <= nf; ++v) {
            const int m = st.vmethod[v];
            if (m == 0) continue;
            const double sz = m == 1 ? size1[v] : size2[v], er = m == 1 ? err1[v] : err2[v];
            // The error is relative to the local size of the solution, but never to less than a
            // share of the variable's range; otherwise cells where the solution passes through
            // zero would show huge errors. With range 10, ERROR_THRESHOLD 0.1 and sz 0.2 the
            // divisor is 1, not 0.2.
            const double denominator = std::max(st.range[v] * pd.ERROR_THRESHOLD, sz);
            st.errk[v][c] = denominator > 0 ? pd.ERROR_WEIGHT * er / denominator : 0;
        }
    }
}

}  // namespace

// Works in two passes: the first gathers lowest, highest and mean magnitude per field and notes
// whether any field has a size; the second turns them into ranges, which needs that answer for all
// fields.
void Measure::get_urange(PDEData& pd, CompMesh& mesh, const SolutionSet& u, MeasureState& st) {
    TRACE("Measure::get_urange");
    // The vectors also get room for the global variables, whose entries get_grange fills in
    // afterwards.
    const int nf = pd.field_count(), n = std::max(nf, pd.variable_count);
    for (DVector* d : {&st.range, &st.mean, &st.minimum, &st.maximum}) d->resize(n, n);
    // Only a large mesh makes the range scan worth a gauge.
    void* gauge = mesh.nnodes > 10000 ? gauge_of(pd) : nullptr;
    if (gauge) Progress::start(gauge, "Range", mesh.nnodes);
    // The scan first, so that a field without a range can be told from one
    // beside fields that have one.
    std::vector<double> lows(static_cast<size_t>(nf) + 1), highs(lows), means(lows);
    bool sized = false;
    for (int v = 1; v <= nf; ++v) {
        // A field without any coefficient keeps these start values: hi - lo is then -2e300 and the
        // mean 0, so the maximum taken below yields 0 and the field counts as having no size.
        double lo = 1e300, hi = -1e300, sum = 0;
        int count = 0;
        for (int n = 1; n <= mesh.nnodes; ++n) {
            if (gauge && n % 512 == 0) Progress::update(gauge, n);
            if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) continue;
            // A node can own several coefficients, one per list t; an entry of 0 means it has none
            // in that list.
            for (int t = 1; t <= mesh.nodecoflist.count; ++t) {
                const int c = n <= mesh.nodecoflist[t].length ? mesh.nodecoflist[t][n] : 0;
                if (c < 1 || v > u.values.count || c > u.values[v].length) continue;
                const double x = u.values[v][c];
                lo = std::min(lo, x);
                hi = std::max(hi, x);
                sum += std::fabs(x);
                ++count;
            }
        }
        const size_t k = static_cast<size_t>(v);
        lows[k] = lo;
        highs[k] = hi;
        // This is the mean of magnitudes: coefficients -2 and 2 give 2, not 0.
        means[k] = count > 0 ? sum / count : 0;
        // A tenth of the mean stands in for the spread of a nearly constant field: 5 everywhere
        // has spread 0 but range 0.5.
        const double range = std::max(0.1 * means[k], hi - lo);
        if (pd.variable(v).threshold_given || range >= 1e-14 || means[k] >= 1e-14) sized = true;
    }
    for (int v = 1; v <= nf; ++v) {
        const size_t k = static_cast<size_t>(v);
        const double lo = lows[k], hi = highs[k], mean = means[k];
        double range = hi - lo;
        const VariableRecord& r = pd.variable(v);
        if (r.threshold_given) {
            // The threshold is a floor, not a replacement: with threshold 1 a spread of 0.2
            // becomes 1, while a spread of 3 stays 3.
            range = std::max(r.threshold, range);
        } else {
            range = std::max(0.1 * mean, range);
            if (range < 1e-14 && mean < 1e-14) {
                // A field that is zero to round-off beside fields with a size
                // is measured against 1 (its errors then vanish), unless its
                // time error rests on its own range or no field has a size.
                const bool requires_range = !sized || (pd.time_dependent && r.time_dependent);
                if (requires_range) {
                    char text[512];
                    std::snprintf(text, sizeof text,
                                  "Variable %s has unknown range\nProvide a Threshold clause "
                                  "()\nto quantify error estimates.",
                                  r.name.c_str());
                    Parse_Error(r.declared_at, text);
                }
                range = 1;
            }
        }
        // This matters mostly for a variable with a small threshold: threshold 0.001, spread 0,
        // mean 100 and ERRLIM 0.002 give a range of 0.2.
        range = std::max(mean * pd.ERRLIM, range);
        // A given threshold of 0 on a field that is zero everywhere still arrives here with range
        // 0.
        if (range == 0) range = 1;
        st.range[v] = range;
        st.mean[v] = mean;
        st.minimum[v] = lo;
        st.maximum[v] = hi;
    }
    // With modes, all fields are measured on one scale: ranges 2 and 5 both become 5. Mean,
    // minimum and maximum stay per field. This must follow the loop above, which sets the single
    // ranges.
    if (pd.MODES > 0 && nf > 0) {
        double largest = 0;
        for (int v = 1; v <= nf; ++v) largest = std::max(largest, st.range[v]);
        for (int v = 1; v <= nf; ++v) st.range[v] = largest;
    }
}

void Measure::get_grange(PDEData& pd, const SolutionSet& u, MeasureState& st) {
    const int nf = pd.field_count(), n = pd.variable_count;
    // Needed only when get_urange has not already sized the vectors; after it, the field entries
    // are left untouched.
    if (st.range.length < n)
        for (DVector* d : {&st.range, &st.mean, &st.minimum, &st.maximum}) d->resize(n, n);
    for (int v = nf + 1; v <= n; ++v) {
        // Globals are numbered after the fields: with 3 fields, variable 4 is globals[1].
        const int g = v - nf;
        const double value = g <= u.globals.length ? std::fabs(u.globals[g]) : 0;
        const VariableRecord& r = pd.variable(v);
        double range = std::max(value, r.threshold_given ? r.threshold : 0.0);
        if (range == 0) {
            if (pd.time_dependent)
                Parse_Error(r.declared_at,
                            "Variable has unknown range\nProvide a Threshold "
                            "clause ()\nto quantify error estimates.");
            range = 1;
        }
        st.range[v] = range;
        st.mean[v] = value;
        // The bounds describe the magnitude, not the signed value: a global of -4 is stored with
        // minimum 0 and maximum 4.
        st.minimum[v] = 0;
        st.maximum[v] = value;
    }
}

// Takes the derivative at the centroid of a, then walks the neighbours and collects the change
// along each centroid line. It adds onto size and err, so the caller must pass them zeroed, and it
// returns with e loaded with the last neighbour used.
void Measure::linerr(CompMesh& mesh, int a, const SolutionSet& u, const MeasureState& st,
                     ElementContext& e, DVector& size, DVector& err) {
    const int nf = static_cast<int>(st.vmethod.size()) - 1;
    mesh.load_element(e, a);
    Locator& l = e.locator;
    l.attach(e);
    l.set_centroid();
    // The locator belongs to e and moves with it, so the centroid of a has to be copied before a
    // neighbour is loaded.
    const DPoint3 ca{l.x, l.y, l.z};
    const int N = e.NCOF;
    std::vector<DPoint3> at_a(nf + 1);
    std::vector<int> orders(nf + 1, 1);
    DVector coefs;
    coefs.resize(N, N);
    for (int v = 1; v <= nf; ++v) {
        if (st.vmethod[v] != 1) continue;
        orders[v] = order_in(st, mesh, v);
        for (int j = 1; j <= N; ++j) {
            coefs[j] = coefficient(u, e, v, j);
            size[v] += coefs[j] * coefs[j];
        }
        at_a[v] = derivative_vector(l, coefs, orders[v]);
    }
    int count = 0;
    for (int k = 1; k <= mesh.nvert; ++k) {
        const int d = mesh.nabor(a, k);
        // Skips sides without a neighbour and neighbours of another material, because a derivative
        // may properly jump across a material interface and that is no error.
        if (d <= 0 || mesh.cellmat[d] != mesh.cellmat[a]) continue;
        ++count;
        // This overwrites the data of a; from here on only ca, at_a and the running sums describe
        // it.
        mesh.load_element(e, d);
        l.attach(e);
        l.set_centroid();
        DPoint3 t{l.x - ca.x, l.y - ca.y, l.z - ca.z};
        const double L = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
        // Coinciding centroids leave a zero direction, which makes the jump 0 instead of dividing
        // by zero.
        const DPoint3 n = L > 0 ? DPoint3{t.x / L, t.y / L, t.z / L} : t;
        for (int v = 1; v <= nf; ++v) {
            if (st.vmethod[v] != 1) continue;
            for (int j = 1; j <= N; ++j) {
                coefs[j] = coefficient(u, e, v, j);
                size[v] += coefs[j] * coefs[j];
            }
            const DPoint3 g = derivative_vector(l, coefs, orders[v]);
            // Only the change along the centroid line counts: from gradient (1,0,0) to (3,5,0)
            // with direction (1,0,0) the jump is 2.
            const double jump =
                (g.x - at_a[v].x) * n.x + (g.y - at_a[v].y) * n.y + (g.z - at_a[v].z) * n.z;
            // Multiplying by the distance once per derivative brings the jump back to the
            // variable's own units, comparable with size. A jump of 2 over L = 0.5 gives 1 for a
            // gradient and 0.5 for second derivatives.
            const double F = orders[v] <= 1 ? jump * L : jump * L * L;
            err[v] += F * F;
        }
    }
    for (int v = 1; v <= nf; ++v) {
        if (st.vmethod[v] != 1) continue;
        // The root mean square runs over the coefficients of the cell and its used neighbours: 3
        // neighbours and N = 3 divide by 12.
        size[v] = std::sqrt(size[v] / ((count + 1) * N));
        // A cell without a usable neighbour keeps error 0. Otherwise scaled jumps of 3 and 4 in
        // two dimensions give sqrt(25/2) x 0.05, about 0.177.
        if (count > 0) err[v] = std::sqrt(err[v] / count) * 0.025 * mesh.dim;
    }
}

// Expects e to hold the cell to be measured. Unlike linerr it assigns its results, and it leaves
// the entries of variables with another method alone.
void Measure::curverr(CompMesh& mesh, const SolutionSet& u, const MeasureState& st,
                      ElementContext& e, DVector& size, DVector& err) {
    const int nf = static_cast<int>(st.vmethod.size()) - 1;
    for (int v = 1; v <= nf; ++v) {
        if (st.vmethod[v] != 2) continue;
        const int order = order_in(st, mesh, v);
        double S = 0, T = 0;
        int m = 0, n = 0;
        for (int j = 1; j <= e.NCOF; ++j) {
            const int c = e.ecofix[j];
            // The degree class sits in bits 8 and 9 of the coefficient's flags, so 0x200 gives 2.
            // A number outside the mesh's coefficients counts as degree 0.
            const int degree = c >= 1 && c <= mesh.meshdof ? (mesh.ucofflags[c] >> 8) & 3 : 0;
            // A variable of a lower order owns no coefficient above it.
            if (degree > order) continue;
            const double x = coefficient(u, e, v, j);
            ++n;
            S += x * x;
            if (degree == order) {
                T += x * x;
                ++m;
            }
        }
        // T holds only the coefficients of the top degree, S all that were counted. Three lower
        // ones of 1 and three top ones of 0.2 give T = 0.12, n = 6 and an error of about 0.018.
        err[v] = n > 0 ? 0.125 * std::sqrt(T / n) : 0;
        size[v] = m > 0 ? std::sqrt(S / m) : 0;
    }
}

// Adapts the pool's untyped argument to the Job block; args must point to one.
int Measure::measurethread(void* args, int32_t first, int32_t last, int32_t worker, ThreadIndex) {
    TRACE("measure::partial_measure");
    partial_measure(*static_cast<Job*>(args), first, last, worker);
    return 0;
}

// Runs in a fixed order: methods and orders per variable, ranges, cleared result arrays, then the
// cells. The kernels take the number of fields from the length of vmethod and the divisor from the
// ranges, so both must be ready before any worker starts.
double Measure::build_measure(PDEData& pd, CompMesh& mesh, const SolutionSet& u, MeasureState& st,
                              ServiceThreadVector* pool) {
    TRACE("measure::build_measure");
    const int nf = pd.field_count(), cells = mesh.ncells;
    // The run's choice (LINEAR_ERROR, CURVATURE_ERROR), else by the order.
    const int method = pd.error_measure == 1 || pd.error_measure == 2 ? pd.error_measure
                       : mesh.order < 3                               ? 1
                                                                      : 2;
    st.vmethod.assign(nf + 1, 0);
    st.vorder.assign(nf + 1, 0);
    bool any_jump = false, any_top = false;
    for (int v = 1; v <= nf; ++v) {
        st.vorder[v] = order_of(pd, mesh, v);
        // A variable of order 1 gets the jump estimate even when the run's choice is 2, so one
        // mesh can use both kernels.
        st.vmethod[v] = method == 1 || st.vorder[v] == 1 ? 1 : 2;
        any_jump |= st.vmethod[v] == 1;
        any_top |= st.vmethod[v] == 2;
    }
    // Only a changed cell count clears the measure. With the same count the old values stay, and
    // measure_ss may accumulate onto them.
    if (mesh.measure.length != cells) {
        mesh.measure.resize(cells, cells);
        for (int c = 1; c <= cells; ++c) mesh.measure[c] = 0;
    }
    get_urange(pd, mesh, u, st);
    get_grange(pd, u, st);
    st.errk.Resize(nf, 0);
    for (int v = 1; v <= nf; ++v) {
        st.errk[v].resize(cells, cells);
        for (int c = 1; c <= cells; ++c) st.errk[v][c] = 0;
    }
    st.sizes.resize(cells, cells);
    for (int c = 1; c <= cells; ++c) st.sizes[c] = 0;
    void* gauge = gauge_of(pd);
    if (gauge) Progress::start(gauge, "Measure Error", cells);
    Job job{&pd, gauge, &mesh, &u, &st, any_jump, any_top};
    // Both branches go through the same entry function; without workers one call covers all cells
    // on this thread. The sum below reads what the chunks wrote, so it relies on their being
    // finished.
    if (pool && pool->workers > 0)
        pool->chunked_service(measurethread, &job, cells, "build_measure", service_grain::cells);
    else
        measurethread(&job, 1, cells, 0, thread_index());
    // The areas in cell order, as one thread adds them: the same total on
    // any number of workers.
    double total = 0;
    for (int c = 1; c <= cells; ++c) total += st.sizes[c];
    // Dead cells are part of the divisor with size 0. measure_ss does not use this value and takes
    // its own mean over the live cells.
    return cells > 0 ? total / cells : 0;
}

double Measure::max_measure(const CompMesh& mesh) {
    double largest = 0;
    // The second bound covers a mesh whose measure has not yet been sized to its cells.
    for (int c = 1; c <= mesh.ncells && c <= mesh.measure.length; ++c) {
        if (mesh.cellflags[c] & CellFlags::LIVE) largest = std::max(largest, mesh.measure[c]);
    }
    return largest;
}

// Adds to the measure already there, so it belongs after measure_ss: a later measure_ss that does
// not accumulate overwrites the front terms.
double Measure::map_fronts(PDEData& pd, CompMesh& mesh, Evaluator& ev) {
    TRACE("Measure::map_fronts");
    if (!pd.fits || pd.front_items.empty()) return 0;
    if (mesh.measure.length != mesh.ncells) {
        mesh.measure.resize(mesh.ncells, mesh.ncells);
        for (int c = 1; c <= mesh.ncells; ++c) mesh.measure[c] = 0;
    }
    double sum = 0;
    int crossed = 0;
    for (const int number : pd.front_items) {
        const FitItem* item = pd.fits->item(number);
        if (!item || !item->argument) continue;
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
            mesh.load_element(ev.element, c);
            // The evaluator must look through the locator of the element just loaded, placed at
            // the centroid, before the width is evaluated there.
            ev.locator = &ev.element.locator;
            ev.locator->attach(ev.element);
            ev.locator->set_centroid();
            // The width may vary over the domain: taken at the centroid.
            const double w = std::fabs(item->second ? ev.eval_root(item->second) : 0.0);
            double hi = -1e300, lo = 1e300;
            for (int k = 1; k <= mesh.nvert; ++k) {
                const DPoint3 p = ev.element.pos[k];
                // The sign is tested at the vertices alone and strictly: a cell with one vertex at
                // exactly 0 and the others positive is not crossed.
                const double x = ev.eval_root_p3(item->argument, p.x, p.y, p.z);
                hi = std::max(hi, x);
                lo = std::min(lo, x);
            }
            // A zero width would make the cell's error infinite: no contribution.
            if (!(hi > 0 && lo < 0) || w == 0) continue;
            // The term exceeds ERRLIM while the expression changes by more than the width within
            // the cell. With values from -0.1 to 0.3, width 0.2 and ERRLIM 0.01 it is 0.02, twice
            // the limit.
            const double b = (hi - lo) * pd.ERRLIM / w;
            mesh.measure[c] = std::sqrt(mesh.measure[c] * mesh.measure[c] + b * b);
            sum += b * b;
            // Counts pairs of item and cell, so a cell crossed by two fronts enters the mean
            // twice.
            ++crossed;
        }
    }
    return crossed > 0 ? std::sqrt(sum / crossed) : 0;
}

// For fit 1, value 1.5 and weight 2 the difference is -0.5: type 1 gives 1, type 2 gives 0.25 x 4
// = 1, and any other type gives -1. Only the last keeps the sign, so its contributions can cancel
// in an integral.
double Measure::resolve_difference(int type, double fit, double value, bool weighted,
                                   double weight) {
    const double d = fit - value;
    switch (type) {
        case 1:
            return weighted ? std::fabs(d) * weight : std::fabs(d);
        case 2:
            return weighted ? d * d * weight * weight : d * d;
        default:
            // Unknown types measure like the default signed difference.
            return weighted ? d * weight : d;
    }
}

void Measure::refit_items(PDEData& pd, CompMesh& mesh, const SolutionSet& u) {
    FitList* list = pd.fits;
    if (!list) return;
    NVector stale;
    for (int k = 1; k <= list->count; ++k) {
        const FitItem& item = *list->items[k];
        // Items are collected by their number in the list, counted from 1 and held in 16 bits.
        // Valid fits and those with a function argument are left alone.
        if (item.op == op_code(TreeOp::fitfun) && !item.valid && !item.function_argument)
            stale.push(static_cast<uint16_t>(k));
    }
    if (stale.length == 0) return;
    // The evaluator only reads the solution it is bound to.
    BorrowedEvaluator e(mesh, const_cast<SolutionSet*>(&u), thread_index(), pd.current_time);
    if (pd.handle) e->problem = pd.handle;
    Fit::validate_fits(pd, stale, *e);
}

void Measure::copy_error_plots(PDEData& pd, const CompMesh& mesh, const MeasureState& st) {
    const int cells = mesh.ncells, nf = static_cast<int>(st.vmethod.size()) - 1;
    auto copy = [cells](DVector& to, const DVector& from) {
        to.resize(cells, cells);
        // Cells beyond the end of the source get 0, so the copy has one value per cell of the
        // mesh.
        for (int c = 1; c <= cells; ++c) to[c] = c <= from.length ? from[c] : 0.0;
    };
    if (pd.want_space_error) copy(pd.cell_errors, mesh.measure);
    for (int v = 1; v <= nf && v <= st.errk.count; ++v) {
        if (!pd.variable(v).space_error) continue;
        // These records count from 0 while errk counts from 1, hence v - 1 below. The first growth
        // makes room for all fields and keeps the records already there.
        if (pd.error_cells.size() < static_cast<size_t>(nf)) {
            // The records cannot move: grow by copying into fresh ones.
            std::vector<DVector> grown(static_cast<size_t>(nf));
            for (size_t i = 0; i < pd.error_cells.size(); ++i) grown[i] = pd.error_cells[i];
            pd.error_cells.swap(grown);
        }
        copy(pd.error_cells[static_cast<size_t>(v - 1)], st.errk[v]);
    }
}

// Refits stale items, builds the relative errors, then weights and averages them per cell into the
// mesh's measure, and last copies the plot data, which needs the finished measures.
double Measure::measure_ss(PDEData& pd, CompMesh& mesh, const SolutionSet& u, bool accumulate,
                           MeasureState& st, ServiceThreadVector* pool) {
    TRACE("Measure::measure_ss");
    const bool timing = process_switches().timing;
    const auto start = std::chrono::steady_clock::now();
    const int nf = pd.field_count(), cells = mesh.ncells;
    // A fresh estimate keeps no largest term of an older mesh or solution.
    if (!accumulate) pd.space_error_record = MaxErr{};
    refit_items(pd, mesh, u);
    build_measure(pd, mesh, u, st, pool);

    int live = 0;
    double square_sum = 0;
    for (int c = 1; c <= cells; ++c) {
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        ++live;
        square_sum += st.sizes[c] * st.sizes[c];
    }
    const double rms_size = live > 0 ? std::sqrt(square_sum / live) : 0;
    mesh.rms_size = rms_size;
    // Reference size: the box's largest extent to the dimension's power.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int n = 1; n <= mesh.nnodes; ++n) {
        if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) continue;
        const double p[3] = {mesh.pos[n].x, mesh.pos[n].y, mesh.pos[n].z};
        for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
    }
    double L = 0;
    for (int i = 0; i < mesh.dim; ++i) L = std::max(L, hi[i] - lo[i]);
    // For extent 2 this gives 2 in one dimension, 2 in two and about 1.33 in three: the length,
    // right triangle or corner tetrahedron with legs of that extent.
    double r0 = mesh.dim == 1 ? L : mesh.dim == 2 ? L * L / 2 : L * L * L / 6;
    // Half the RMS cell size caps the reference, so on a fine mesh it follows the cells rather
    // than the domain.
    if (rms_size > 0) r0 = pd.AREAWEIGHT * std::min(r0, 0.5 * rms_size);
    // ENORM is an exponent: 0, 1 and 2 pass on 1, 2 and 4.
    NormAccumulator norm(1 << pd.ENORM);
    std::vector<double> acc(nf + 1, 0.0);
    for (int c = 1; c <= cells; ++c) {
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        // Cells below the reference size count less, which restrains further refinement of tiny
        // cells. The factor acts on squares: a cell of a quarter of r0 has its measure halved. The
        // division is reached only when r0 is positive, since sizes are not negative.
        const double factor = st.sizes[c] < r0 ? st.sizes[c] / r0 : 1;
        double e = 0;
        for (int v = 1; v <= nf; ++v) {
            const double w = pd.variable(v).error_weight;
            const double term = factor * w * w * st.errk[v][c] * st.errk[v][c];
            acc[v] += term;
            e += term;
            // The record receives the squared, weighted term, before the average over the
            // variables.
            pd.space_error_record.update('C', c, v, false, term);
        }
        // Averaging keeps the measure from growing with the number of fields: terms 0.0016 and 0
        // give 0.0008, a measure of about 0.028.
        if (nf > 0) e /= nf;
        const double old = mesh.measure[c];
        // Old and new errors combine as a root of squares: 0.03 before and e = 0.0016 now give
        // 0.05.
        mesh.measure[c] = accumulate ? std::sqrt(old * old + e) : std::sqrt(e);
        norm.add(c, 0, mesh.measure[c]);
    }
    st.rms.resize(nf, nf);
    FILE* out = current_context()->out;
    if (out) std::fprintf(out, "RMS Spatial Errors ");
    for (int v = 1; v <= nf; ++v) {
        st.rms[v] = std::sqrt(acc[v]);
        if (out) std::fprintf(out, " %g", st.rms[v]);
    }
    if (out) std::fprintf(out, "\n");
    copy_error_plots(pd, mesh, st);
    if (timing && out) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        std::fprintf(out, "Timing: Measure ms=%d\n", static_cast<int>(ms));
    }
    return norm.norm();
}

// An exception leaving a noexcept destructor would end the program, so the matrix is released
// here, where the exception can still be caught.
MeasureState::~MeasureState() noexcept {
    try {
        errk.Release(0);
    } catch (...) {
        // Released from a foreign thread: reported by the containers; the
        // owner's teardown goes on.
    }
}

// No argument is read or changed, so a call leaves the item, the problem and the evaluator as they
// were.
void Measure::fit_error(FitItem&, PDEData&, Evaluator&) {}
