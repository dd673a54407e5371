// The RESOLVE contribution to the error measure: each item's expression is
// fitted onto the mesh basis region by region, and a cell whose fit departs
// from the expression by more than the measure says gets that departure,
// relative to the spread of the expression's cell means.

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/FormulasWork.h"
#include "expr/TreeVector.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "solve/Measure.h"

namespace {

/// One tree handed to the fit without giving it away.
struct OneTree {
    treeVECTOR list;
    explicit OneTree(const Tree* t) { list.push(const_cast<Tree*>(t)); }
    ~OneTree() { list.release(false); }
};

/// Keeps the evaluator's context tree for the error report of a failed
/// evaluation and puts the locator back on every way out.
struct ContextScope {
    Evaluator& e;
    ContextScope(Evaluator& ev, const Tree* tree) : e(ev) { e.context_tree = tree; }
    ~ContextScope() {
        e.context_tree = nullptr;
        e.locator = &e.element.locator;
    }
};

/// The regions an item is measured in: its selection, or every region when
/// it selects none.
std::vector<int> item_regions(const FitItem& item, int regions) {
    std::vector<int> out;
    const bool all = item.region_set.length == 0 || item.region_set.count() == 0;
    for (int r = 1; r <= regions; ++r)
        if (all || (r <= item.region_set.length && item.region_set.test(r))) out.push_back(r);
    return out;
}

}  // namespace

double Measure::resolve(PDEData& pd, CompMesh& mesh, Evaluator& E) {
    TRACE("Measure::resolve");
    const int items = static_cast<int>(pd.resolve_items.size());
    pd.resolve_errors.assign(pd.resolve_items.size(), 0.0);
    if (!pd.fits || items == 0) return 0;
    EvaluationMesh* view = pd.mesh;
    // The fit and the cell loop read the problem's mesh view; it must be
    // the mesh whose measure is written.
    if (!view || &view->element_mesh() != static_cast<const ElementMesh*>(&mesh))
        Exec_Error("RESOLVE measure without the problem's view of its mesh");
    // The fit numbers the coefficients; the fitted data must fit that numbering.
    mesh.build_coefficients();
    const int cells = mesh.ncells;
    if (mesh.measure.length != cells) {
        mesh.measure.resize(cells, cells);
        for (int c = 1; c <= cells; ++c) mesh.measure[c] = 0;
    }
    void* gauge = program_kind() == ProgramKind::batch ? nullptr : pd.page_links[4];
    if (gauge) Progress::start(gauge, "Test Resolve", cells * items);
    NVector numbers;
    for (const int n : pd.resolve_items) numbers.push(static_cast<uint16_t>(n));
    Fit::validate_fits(pd, numbers, E);

    const int regions =
        std::max(formulas_region_count(pd), mesh.domain ? mesh.domain->regions.count : 0);
    const int type = pd.RESOLVETYPE;
    const int D = view->coefficient_count();
    int visited = 0;
    double largest = 0;
    std::vector<std::pair<int, double>> errors;
    for (int k = 0; k < items; ++k) {
        FitItem* item = pd.fits->item(pd.resolve_items[static_cast<size_t>(k)]);
        if (!item || !item->argument) continue;
        item->owner = E.problem;
        item->data.resize(D, D);
        for (int a = 1; a <= D; ++a) item->data[a] = 0;
        const Tree* weight = item->second;
        double high = -1e300, low = 1e300;
        errors.clear();
        for (const int r : item_regions(*item, regions)) {
            const Tree* tree = pd.fits->item_tree(item->number, r, 0);
            if (!tree) continue;
            OneTree one(tree);
            Fit::fit_matrix(pd, r, nullptr, E, 0, false);
            Fit::fit(pd, item->data, r, E, one.list, 0, false);
            item->valid = 1;
            item->basis_id = static_cast<uint32_t>(view->basis_id());
            for (int c = 1; c <= cells; ++c) {
                if (!(mesh.cellflags[c] & CellFlags::LIVE) || mesh.cellreg[c] != r) continue;
                view->load_cell(E.element, c);
                E.locator = &E.element.locator;
                E.volume_weights();
                E.load_slices();
                const double A = std::fabs(E.element.cell_area(E.element.NDIM));
                double integral = 0, difference = 0;
                {
                    ContextScope scope(E, tree);
                    for (int p = 1; p <= E.nvquad; ++p) {
                        E.locator = &E.vquadloc[p];
                        const double w = E.locator->weight;
                        const double f = E.eval(tree);
                        const double fit = E.locator->global_interpolate(item->data);
                        const double g = weight ? E.eval(weight) : 1.0;
                        integral += w * f;
                        difference += w * resolve_difference(type, fit, f, weight != nullptr, g);
                    }
                }
                // A cell of no size has no mean and no error to show.
                double err = 0;
                if (A > 0) {
                    const double mean = integral / A;
                    high = std::max(high, mean);
                    low = std::min(low, mean);
                    err = std::fabs(difference) / A;
                    if (type == 2) err = std::sqrt(err);
                }
                errors.emplace_back(c, err);
                ++visited;
                if (visited % 4096 == 0) pd.service();
                if (gauge && visited % 100 == 0) Progress::update(gauge, visited);
            }
        }
        const double spread = high > low ? high - low : 1.0;
        double item_largest = 0;
        for (auto& [c, err] : errors) {
            err /= spread;
            mesh.measure[c] = std::max(mesh.measure[c], err);
            item_largest = std::max(item_largest, err);
        }
        pd.resolve_errors[static_cast<size_t>(k)] = item_largest;
        largest = std::max(largest, item_largest);
    }
    if (gauge) Progress::idle(gauge);
    return largest;
}
