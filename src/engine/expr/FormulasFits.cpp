// The analysis of the non-local items: their selections, their analysed
// argument per region, their dependencies and levels, and the CSE pass
// over them.

#include <cstdio>

#include "control/PDEData.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/Formulas.h"
#include "expr/FormulasWork.h"
#include "expr/Tree.h"
#include "expr/TreeOp.h"
#include "runtime/ParseError.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"
#include "toolkit/CGStrategy.h"

namespace {

/// The item's regions of kind includereg in its set (all when it is empty).
template <class F>
void each_item_region(const PDEData& p, const FitItem& item, F&& f) {
    // Regions count from 1. An included region missing from a non-empty set is skipped, and a
    // region in the set is still skipped when it is not included.
    const int regions = formulas_region_count(p);
    const bool all = item.region_set.count() == 0;
    for (int r = 1; r <= regions; ++r) {
        if (!formulas_included(p, r)) continue;
        if (!all && !item.region_set.test(r)) continue;
        f(r);
    }
}

bool is_boundary_position(uint32_t op) {
    return op == op_code(TreeOp::bxposop) || op == op_code(TreeOp::byposop) ||
           op == op_code(TreeOp::bzposop);
}

/// Step d: a non-scalar argument becomes scalar or is refused; a refused
/// tree is freed before the error is raised at its place.
Tree* scalar_argument(PDEData& p, const FitItem& item, Tree* t, FormulasWork& w) {
    const ValueClass c = w.c.classify_value(t);
    if (c == ValueClass::Scalar) return t;
    // The place is copied out first because it is stored in the node that Free_Tree is about to
    // release. Parse_Error does not return, so the callers below carry on as if the argument had
    // been accepted.
    auto raise = [&t](const char* text) {
        const TextLoc where = t->where;
        Free_Tree(&t);
        Parse_Error(where, text);
    };
    // For these three operators a Point passes through unreduced. A scalar has already been
    // accepted above, so the message concerns the remaining classes.
    if (is_boundary_position(item.op)) {
        if (c != ValueClass::Point) raise("Argument must be a coordinate");
        return t;
    }
    auto refuse = [&] {
        if (FILE* out = current_context()->out)
            std::fprintf(out, "%s : ", value_class_name(static_cast<int>(c)));
        raise("Argument must be scalar");
    };
    if (c != ValueClass::Vector) refuse();
    // A 2-D vector counts as scalar only when its first two components are zero: vector(0,0,w)
    // becomes w, while vector(a,0,w) is refused. In 1-D the first component is taken without
    // looking at the others.
    if (p.dimension == 2 && t->op == TreeOp::vector && formulas_zero(t->left) &&
        formulas_zero(t->right)) {
        t = Tree::take_leaf(t, 3);
    } else if (p.dimension == 1 && t->op == TreeOp::vector) {
        t = Tree::take_leaf(t, 1);
    } else {
        refuse();
    }
    // The root of the tree has changed, so its value class is worked out again before the caller
    // uses it.
    w.c.classify_value(t);
    return t;
}

}  // namespace

// Analyses each item afresh: earlier lists and trees are dropped, regions are selected by
// operator, and the argument is then worked out once per region. cse_fits needs the trees stored
// here, so it has to run afterwards.
void Formulas::build_fits(bool) {
    PDEData& p = problem();
    const bool timing = cg_settings().timing.load();
    const int64_t started = timing ? clock_now_ms() : 0;
    if (p.mesh) Fit::build_fit_trees(p, p.mesh->basis_id());
    FormulasWork w(pde, 0);
    const int regions = formulas_region_count(p);
    for (int i = 1; i <= fits.count; ++i) {
        FitItem& item = *fits.items[i];
        // Both lists are only added to further down, so without this a second analysis would keep
        // entries of the previous one.
        item.dependencies.resize(0, 0);
        item.variables.resize(0, 0);
        item.owner = pde;
        // This is a floor. The region loop can raise the level but not lower it: an argument of
        // level 2 gives 2 here normally, but 3 when p.MOVING is set.
        item.dependency_level = p.MOVING ? 3 : 1;
        const TreeOp op = static_cast<TreeOp>(item.op);
        switch (op) {
            case TreeOp::fitfun:
                if (p.mesh) item.basis_id = static_cast<uint32_t>(p.mesh->basis_id());
                break;
            case TreeOp::resolfun:
            case TreeOp::globalmin:
            case TreeOp::globalmax:
            case TreeOp::volint:
                item.select_regions();
                break;
            case TreeOp::surfint:
                item.select_faces();
                break;
            case TreeOp::bdryint:
            case TreeOp::Edgedistop:
                if (p.dimension == 3)
                    item.select_edges3();
                else if (p.dimension == 2)
                    item.select_edges2();
                else
                    item.select_regions();  // along the line itself: a volume integral in 1-D
                break;
            case TreeOp::bxposop:
            case TreeOp::byposop:
            case TreeOp::bzposop:
                if (p.dimension == 3)
                    item.select_faces();
                else
                    item.select_edges2();
                break;
            case TreeOp::timemin:
                item.always_invalidate = 1;
                // The start value lies beyond ordinary results, so the first comparison replaces
                // it: the smaller of 1e300 and 5 is 5. The maximum starts at -1e300 for the same
                // reason.
                item.value = 1e300;
                break;
            case TreeOp::timemax:
                item.always_invalidate = 1;
                item.value = -1e300;
                break;
            case TreeOp::timeint:
                // Like the time extrema, a stage's time integral covers its
                // own time range only: a new stage runs the range again.
                item.value = 0;
                item.place[0] = 0;
                item.place[1] = 0;
                break;
            default:
                break;
        }
        // The list grows but does not shrink, and every slot is emptied, including those above the
        // present region count. An item without an argument therefore ends with no trees at all.
        if (item.region_trees.count < regions) item.region_trees.resize(regions, regions);
        for (int r = 1; r <= item.region_trees.count; ++r) item.region_trees.set(r, nullptr);
        if (!item.argument) continue;
        each_item_region(p, item, [&](int r) {
            w.at(r);
            // item.argument is left as it was, because each region starts again from it and may
            // expand the parameters differently.
            Tree* t = Tree::copy(item.argument);
            t = w.m.copy_params(t);
            t = formulas_motion_convert(p, w.m, t);
            t = w.simplify(t);
            t = w.m.expand_vecops(t);
            t = w.simplify(t);
            w.c.classify_rhs(t);
            t = w.d.differ_tree(t);
            t = w.simplify(t);
            Tree::time_dots(t);
            // This has to wait until the vector operations are expanded, since only then can a
            // vector node with zero components be recognised. It may return a different root, so
            // the level, the flags and the node count below are taken from its result.
            t = scalar_argument(p, item, t, w);
            const int level = static_cast<int>(w.c.classify_rhs(t));
            if (level > item.dependency_level) item.dependency_level = level;
            if (w.m.find_opix(t, TreeOp::coordop, 6)) item.always_invalidate = 1;
            w.m.find_fits(item.dependencies, t);
            for (TreeOp leaf : {TreeOp::varble, TreeOp::vardot}) {
                const Tree* found = w.m.find_op(t, leaf);
                if (found && item.variables.find(found->index) <= 0)
                    item.variables.push(static_cast<uint16_t>(found->index));
            }
            if (w.m.find_op(t, TreeOp::fargop)) item.function_argument = 1;
            const int nodes = Tree::count_nodes(t);
            // Both counts start equal. cse_fits later replaces the second one and keeps the first,
            // which shows what the sharing saved.
            item.set_nodes(nodes, nodes);
            item.region_trees.set(r, t);
        });
        Fit::close_dependencies(p, item.dependencies);
        // An item whose own number stands in its closed list depends on itself. The closing comes
        // first so that a circle through other items can show up, not just a direct reference.
        if (item.dependencies.find(item.number) > 0)
            Parse_Error(item.argument->where, "Circular Reference\nA Definition Refers to Itself");
    }
    if (p.halt_condition) {
        // The halt condition belongs to no region, so the work object goes back to region 0 after
        // the last item left it elsewhere.
        w.at(0);
        w.m.find_fits(p.halt_fits, p.halt_condition);
    }
    if (timing) {
        char text[80];
        std::snprintf(text, sizeof text, "Timing: Analyze FITS and INTEGRALS %d ms\n",
                      static_cast<int>(clock_now_ms() - started));
        p.log(text);
    }
}

void Formulas::cse_fits() {
    PDEData& p = problem();
    for (int i = 1; i <= fits.count; ++i) {
        FitItem& item = *fits.items[i];
        each_item_region(p, item, [&](int r) {
            // The range test comes first, so the index is valid. Empty slots are those build_fits
            // cleared and did not fill.
            if (r > item.region_trees.count || !item.region_trees[r]) return;
            Tree* t = item.region_trees[r];
            // Repeated parts are marked within this one tree before they are linked into the
            // problem's shared list. The count below is taken last, so that it describes the
            // linked tree.
            Tree::mark_common(t, t);
            Tree::link_common(t, p.common_subexpressions);
            item.set_nodes(item.nodes_before(), Tree::count_nodes(t));
        });
    }
}
