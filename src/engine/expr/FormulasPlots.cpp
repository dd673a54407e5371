// The analysis of the plots' expressions, points and reports, and the
// movable plot points tied to mesh nodes.

#include <cstdio>
#include <vector>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Joint.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Fit.h"
#include "expr/Formulas.h"
#include "expr/FormulasWork.h"
#include "expr/Tree.h"
#include "expr/TreeScope.h"
#include "expr/MeshRunLink.h"
#include "expr/PlotExpressions.h"
#include "runtime/RuntimeSettings.h"
#include "expr/Parameter.h"
#include "toolkit/CGStrategy.h"

namespace {

/// The parameters a tree refers to, into the list (no repeats) and into the
/// used-parameter set.
void record_params(PDEData& p, const Tree* tree, NVector* list) {
    class Parameter* table = p.definitions;
    if (!table || !tree) return;
    std::vector<uint16_t> found;
    // With a null list only the table-wide set is updated, which is how report expressions are
    // recorded.
    table->add_reference(tree, found);
    if (list)
        for (uint16_t k : found)
            if (list->find(k) <= 0) list->push(k);
    table->add_reference(tree, table->references);
}

/// A whole array of variables has no one value to plot or report (its
/// node holds the array's size where operands go): refused at the name.
void refuse_whole_array(const Tree* tree) {
    if (!tree) return;
    // No operands means that no subscript was given. A subscripted reference passes, and the walk
    // goes on into its operands.
    if ((tree->op == TreeOp::varrayref || tree->op == TreeOp::garrayref) && tree->nleaf == 0)
        Parse_Error(tree, "An element of the variable array is required");
    for (int i = 1; i <= tree->nleaf; ++i) refuse_whole_array(tree->leaf(i));
}

/// A report expression analysed for region 0; with `mode_summary` its
/// complex form comes last and the CSE pass is left out.
Tree* analyse_report(Formulas& f, PDEData& /*problem*/, const Tree* parsed, FormulasWork& w,
                     bool mode_summary, NVector& fits) {
    w.at(0);
    Tree* t = nullptr;
    {
        // An error in a step leaves the copy in pieces: the scope frees them.
        TreeScope pieces;
        t = Tree::copy(parsed);
        t = w.m.copy_params(t);
        t = w.simplify(t);
        t = w.m.expand_vecops(t);
        // Exactly one of the two complexify calls runs: before differentiation for a plot's
        // report, after it for the modal summary.
        if (!mode_summary) t = w.s.complexify(t);
        w.c.classify_rhs(t);
        t = w.d.differ_tree(t);
        Tree::unit_basis(t);
        Tree::time_dots(t);
        if (mode_summary) t = w.s.complexify(t);
        t = w.simplify(t);
        w.c.classify_value(t);
    }
    // The fits are searched in the finished tree, before common() works on it; build_plots keeps
    // the same order for plot expressions.
    w.m.find_fits(fits, t);
    if (!mode_summary) f.common(t);
    return t;
}

}  // namespace

// Handles each plot in turn: one tree per expression and region, then the fits in its points, then
// its reports. All of them add to the plot's one fit list, whose dependencies are closed last. The
// modal summary follows with a list of its own.
void Formulas::build_plots(bool) {
    PDEData& p = problem();
    // Read once, so the start time and the closing message agree even if the setting changes
    // during the run.
    const bool timing = cg_settings().timing.load();
    const int64_t started = timing ? clock_now_ms() : 0;
    const MeshRunLink& link = mesh_run_link();
    const PlotExpressionList& plots = p;
    if (link.progress_start) link.progress_start("Analyze Plots", plots.plot_count());
    FormulasWork w(pde, 0);
    const int regions = formulas_region_count(p);
    const class Parameter* table = p.definitions;
    for (int n = 1; n <= plots.plot_count(); ++n) {
        if (link.progress_step) link.progress_step(1);
        PlotExpressions& plot = *plots.plot_expressions(n);
        // An expr_count of 0 falls back to the number of parsed expressions. If expr_count is 3
        // and only 2 are parsed, three rows are made and the loop fills two.
        const int count = plot.expr_count > 0 ? plot.expr_count : plot.exprs.count;
        plot.region_exprs.resize(count, count);
        if (plot.plot_sizes.count != count) plot.plot_sizes.Resize(count, count);
        plot.plot_param_refs.resize(0, 0);
        plot.fits.resize(0, 0);
        plot.compartment = 0;
        for (int i = 1; i <= count && i <= plot.exprs.count; ++i) {
            const Tree* parsed = plot.exprs[i];
            refuse_whole_array(parsed);
            record_params(p, parsed, &plot.plot_param_refs);
            // The reference list grows over the plot's expressions and the flag is never cleared
            // inside the loop, so one regional parameter in any expression makes the whole plot
            // regional. The plot listing then shows every included region.
            for (int k = 1; k <= plot.plot_param_refs.length && table; ++k)
                if (table->record(plot.plot_param_refs[k]).regional) plot.compartment = 1;
            treeVECTOR& row = plot.region_exprs[i];
            row.resize(regions, regions);
            LVector& sizes = plot.plot_sizes[i];
            // Only added slots are marked -1: growing from 2 to 4 regions marks slots 3 and 4. A
            // region that is not analysed keeps whatever its slot holds.
            if (sizes.length != regions) {
                const int old = sizes.length;
                sizes.resize(regions, regions);
                for (int r = old + 1; r <= regions; ++r) sizes[r] = -1;
            }
            for (int r = 1; r <= regions; ++r) {
                Tree* t = nullptr;
                if (parsed && formulas_included(p, r)) {
                    w.at(r);
                    {
                        // An error in a step leaves the copy in pieces: the
                        // scope frees them.
                        TreeScope pieces;
                        t = Tree::copy(parsed);
                        t = w.m.copy_params(t);
                        t = formulas_motion_convert(p, w.m, t);
                        t = w.simplify(t);
                        t = w.s.complexify(t);
                        t = w.m.complex_branch(t);
                        t = w.m.expand_vecops(t);
                        w.c.classify_rhs(t);
                        t = w.d.differ_tree(t);
                        Tree::unit_basis(t);
                        Tree::time_dots(t);
                        // Comes after differ_tree, to rewrite the radial and angular derivatives
                        // still left in the tree. The root itself may be replaced, hence the
                        // address.
                        if (p.axis) axialize_deriv(&t);
                        t = w.simplify(t);
                        w.c.classify_value(t);
                    }
                    // Counted before common() runs, so this is the size without shared
                    // subexpressions. The listing shows it as the base complexity beside the node
                    // count of the final tree.
                    sizes[r] = Tree::count_nodes(t);
                    w.m.find_fits(plot.fits, t);
                    common(t);
                } else {
                    // An excluded region gets the parsed expression unanalysed, with no size
                    // recorded and no fits searched.
                    t = Tree::copy(parsed);
                }
                row.set(r, t);
            }
        }
        if (plot.at_exprs.count > 0) {
            w.at(0);
            for (int k = 1; k <= plot.at_exprs.count; ++k)
                w.m.find_fits(plot.fits, plot.at_exprs[k]);
            tag_movable_atpoints(p, plot.at_exprs, plot.at_nodes);
        }
        const int groups = plot.report_exprs.count;
        plot.report_values.resize(groups, groups);
        for (int g = 1; g <= groups; ++g) {
            const treeVECTOR& parsed = plot.report_exprs[g];
            treeVECTOR& row = plot.report_values[g];
            row.resize(parsed.count, parsed.count);
            for (int k = 1; k <= parsed.count; ++k) {
                refuse_whole_array(parsed[k]);
                record_params(p, parsed[k], nullptr);
                row.set(k, parsed[k] ? analyse_report(*this, p, parsed[k], w, false, plot.fits)
                                     : nullptr);
            }
        }
        // Must follow the expressions, points and reports, since each of them can still add fits.
        Fit::close_dependencies(p, plot.fits);
    }
    if (PlotExpressions* modes = plots.modal_summary_expressions()) {
        const int groups = modes->report_exprs.count;
        modes->report_values.resize(groups, groups);
        modes->fits.resize(0, 0);
        for (int g = 1; g <= groups; ++g) {
            const treeVECTOR& parsed = modes->report_exprs[g];
            treeVECTOR& row = modes->report_values[g];
            row.resize(parsed.count, parsed.count);
            for (int k = 1; k <= parsed.count; ++k) {
                refuse_whole_array(parsed[k]);
                // The modal reports are analysed with mode_summary set, and their parameters are
                // not recorded here as those of the plots are.
                row.set(k, parsed[k]
                               ? analyse_report(*this, p, parsed[k], w, true, modes->fits)
                               : nullptr);
            }
        }
        Fit::close_dependencies(p, modes->fits);
    }
    if (link.progress_start) link.progress_start("", 0);
    if (timing) {
        char text[64];
        std::snprintf(text, sizeof text, "Timing: Analyze PLOTS %d ms\n",
                      static_cast<int>(clock_now_ms() - started));
        p.log(text);
    }
}

// Each tag is both request and answer: a positive value asks for a node, and on return it holds
// the node number found or 0. Tags of 0 or less are left alone.
void Formulas::tag_movable_atpoints(PDEData& p, const treeVECTOR& points, IVector& tags) {
    const Domain* d = formulas_domain(p);
    for (int k = 1; k <= points.count && k <= tags.length; ++k) {
        if (tags[k] <= 0) continue;
        DPoint3 at{0, 0, 0};
        if (p.evaluator) p.evaluator->eval_point(at, points[k], p.dimension);
        // Cleared before the search, so a point that matches no joint, or a problem without a
        // mesh, ends with 0. A later call then skips that point.
        tags[k] = 0;
        if (!d || !p.mesh) continue;
        const double dx = d->tolerance.xtol, dy = d->tolerance.ytol, dz = d->tolerance.ztol;
        for (int j = 1; j <= d->joints.count; ++j) {
            if (!d->joints[j]->within(at, dx, dy, dz)) continue;
            // A later joint replaces an earlier one.
            const int node = p.mesh->joint_last_node(j);
            // A joint without a node does not wipe out an earlier match. If joints 2 and 5 both
            // lie within tolerance and have nodes 14 and 0, the tag stays 14.
            if (node > 0) tags[k] = node;
        }
    }
}
