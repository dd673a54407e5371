/*
 * Renders the state of a parsed test run as one string with a fixed order of sections.
 * script_summary walks the run from title to output times and hands each plot to plot_lines, which
 * passes the plot's base on to base_lines; both append to the caller's string, while the small
 * formatters return their piece. Many optional settings write text only when they are set, so a
 * setting present in one run and absent from another shows up as extra text. The engine's own
 * lists and vectors are read from index 1, plain arrays from 0.
 */
#pragma once
// A plain-text summary of what a parse left in the problem description:
// variables, parameters, equations with their groups, the domain and its
// boundary conditions, plots with their bases, and the plot times. Lists in
// their order, trees through the infix printer, reals with "%.15g", never an
// address, so that two parses of one script compare as text.

#include <cctype>
#include <cstdio>
#include <string>

#include "LogCapture.h"
#include "ScriptTestRun.h"
#include "expr/Equation.h"
#include "expr/EquationGroup.h"
#include "plot/DataExport.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotTime.h"
#include "runtime/TextFormat.h"

namespace summary_detail {

// Fifteen significant digits hide rounding in the last bits: 0.1 + 0.2 prints as 0.3, where
// seventeen digits would print 0.30000000000000004. Values that differ only beyond the fifteenth
// digit therefore compare as equal.
inline std::string real(double x) {
    return format_string("%.15g", x);
}

// A null tree gives "-", so a missing operand still holds its place in lines that print several
// trees side by side.
inline std::string tree(const Tree* t) {
    if (!t) return "-";
    MemoryFile f;
    Tree::pretty_print(t, f.get(), nullptr, nullptr);
    return f.text();
}

// The bar separates entries that may themselves contain blanks. An empty list gives an empty
// string.
inline std::string texts(const BStringVector& v) {
    std::string out;
    for (int i = 1; i <= v.count; ++i) out += std::string(i > 1 ? " | " : "") + v[i].c_str();
    return out;
}

// Takes any vector of integers that has a length and is indexed from 1; the string lists carry
// count instead and go through texts().
template <class V>
std::string numbers(const V& v) {
    std::string out;
    for (int i = 1; i <= v.length; ++i) out += (i > 1 ? " " : "") + std::to_string(v[i]);
    return out;
}

inline std::string reals(const DVector& v) {
    std::string out;
    for (int i = 1; i <= v.length; ++i) out += (i > 1 ? " " : "") + real(v[i]);
    return out;
}

// The base's numbers and flags share one line, closed only after the last flag; cuts, paths, zooms
// and boxes follow on deeper indented lines of their own.
inline void base_lines(std::string& out, const PlotBase& b) {
    out +=
        format_string("    base %d points %d %d %d", b.pbasenum, b.npointx, b.npointy, b.npointz);
    // Zero means no boundary or surface was chosen, and then nothing is written.
    if (b.onloop) out += format_string(" boundary %d", b.onloop);
    if (b.onsurface) out += format_string(" surface %d", b.onsurface);
    if (b.OnRegion.length) out += " regions " + numbers(b.OnRegion);
    if (b.OnLayer.length) out += " layers " + numbers(b.OnLayer);
    if (b.fullgrid) out += " whole";
    if (b.vectors) out += " vectors";
    if (b.arraygrid) out += " arraygrid";
    if (b.matrixgrid) out += " matrixgrid";
    out += "\n";
    if (b.oncutplane)
        out += "      cut " + tree(b.cutplanetree) + " normal " + tree(b.cutplanenormal) + "\n";
    if (b.fromto) out += "      path " + tree(b.fromtree) + " to " + tree(b.totree) + "\n";
    if (b.zoomed) {
        out += "      zoom" + std::string(b.zoomfit ? " fit" : "");
        // All six trees are written in a fixed order, null ones as "-", so a value's position
        // tells which one it is.
        for (const Tree* t : {b.zxtree, b.zytree, b.zztree, b.zdxtree, b.zdytree, b.zdztree})
            out += " " + tree(t);
        out += "\n";
    }
    if (b.framed) {
        const DRect3& r = b.framebox;
        out += "      frame " + real(r.xmin) + " " + real(r.ymin) + " " + real(r.zmin) + " " +
               real(r.xmax) + " " + real(r.ymax) + " " + real(r.zmax) + "\n";
    }
    // A box whose xmin lies above its xmax counts as not set; one of zero width is still printed.
    if (b.zoombox.xmin <= b.zoombox.xmax) {
        const DRect3& r = b.zoombox;
        out += "      region box " + real(r.xmin) + " " + real(r.ymin) + " " + real(r.xmax) + " " +
               real(r.ymax) + "\n";
    }
    // Either tree is enough to write the line, with "-" for the other.
    if (b.xtree || b.ytree) out += "      versus " + tree(b.xtree) + " , " + tree(b.ytree) + "\n";
    if (b.gonxtree) {
        out += "      on grid " + tree(b.gonxtree) + " , " + tree(b.gonytree) + " , " +
               tree(b.gonztree) + "\n";
    }
}

inline void plot_lines(std::string& out, const Plot& p) {
    out += format_string("  plot %d kind %d list %d mode %d%s\n", p.plot_number, p.kind,
                         p.list_index, p.mode, p.is_monitor ? " monitor" : "");
    out += "    texts " + texts(p.titles) + "\n";
    for (int i = 1; i <= p.exprs.count; ++i) {
        // The name list may be shorter than the expression list. With three expressions and two
        // names, item 3 gets an empty name instead of a read past the end of expr_names.
        const char* name = i <= p.expr_names.count ? p.expr_names[i].c_str() : "";
        out += format_string("    item %d %s = ", i, name) + tree(p.exprs[i]) + "\n";
    }
    out += format_string(
        "    flags print %d only %d merge %d painted %d mesh %d integrate %d/%d log %d/%d "
        "contours %d palette %d minmax %d",
        p.print, p.file_only, p.merge, p.painted, p.mesh, p.integrate, p.surface_integral,
        p.log_axes, p.log_decades, p.contours, p.style.palette_kind, p.minmax);
    // These are plain arrays, indexed from 0, and a size of zero is skipped.
    for (int k = 0; k < 5; ++k) {
        if (p.picture_sizes[k])
            out += format_string(" picture%d %d/%d", k, p.picture_sizes[k], p.picture_settings[k]);
    }
    out += "\n";
    // One nonzero count is enough to print all three, so the zeros beside it stay visible.
    if (p.print_points[0] || p.print_points[1] || p.print_points[2]) {
        out += format_string("    export grid %d %d %d\n", p.print_points[0], p.print_points[1],
                             p.print_points[2]);
    }
    if (p.file_name.length) out += std::string("    file ") + p.file_name.c_str() + "\n";
    if (p.levels.length) out += "    levels " + reals(p.levels) + "\n";
    if (p.at_times.length) out += "    export times " + reals(p.at_times) + "\n";
    if (p.range_min || p.range_max)
        out += "    range " + tree(p.range_min) + " , " + tree(p.range_max) + "\n";
    // A default-constructed view serves as the yardstick, so changed defaults need no edit here.
    // The eye position is printed but not compared: it appears only beside a difference in mode,
    // distance or angles.
    const ViewPoint standard;
    if (p.view.mode != standard.mode || p.view.distance != standard.distance ||
        p.view.theta != standard.theta || p.view.phi != standard.phi) {
        out += "    view " + real(p.view.distance) + " " + real(p.view.theta) + " " +
               real(p.view.phi) + " eye " + real(p.view.eye_x) + " " + real(p.view.eye_y) +
               format_string(" mode %d", p.view.mode) + "\n";
    }
    for (int k = 1; k <= p.report_names.count; ++k) {
        out += std::string("    report ") + p.report_names[k].c_str() + " :";
        // Names and rows of expressions are paired by index; a name without a row ends after its
        // colon.
        if (k <= p.report_exprs.count) {
            const treeVECTOR& row = p.report_exprs[k];
            for (int i = 1; i <= row.count; ++i) out += " " + tree(row[i]);
        }
        out += "\n";
    }
    // The cast gives null for any plot that is not a history, which then skips these lines.
    if (const auto* h = dynamic_cast<const HistoryPlot*>(&p)) {
        out += format_string("    history %c layout %d", h->kind_letter, h->history_layout);
        out += " versus " + std::string(h->versus_label.c_str());
        for (int i = 1; i <= h->at_exprs.count; ++i) out += " at " + tree(h->at_exprs[i]);
        out += "\n";
    }
    if (p.plotbase) base_lines(out, *p.plotbase);
}

}  // namespace summary_detail

/// The summary of a test run after a parse.
inline std::string script_summary(ScriptTestRun& run) {
    using namespace summary_detail;
    PDEData& p = run.pde;
    std::string out;
    out += std::string("title ") + p.title.c_str() + "\n";
    out += format_string("dimension %d system %d\n", p.dimension, p.metric.system);
    // Times and modes are written only for runs flagged as time dependent or as eigenvalue
    // problems.
    if (run.timedep) out += "time " + real(p.start_time) + " to " + real(p.end_time) + "\n";
    if (run.eigen) out += format_string("modes %d\n", p.MODES);
    out += format_string("variables %d\n", p.variable_count);
    for (int k = 1; k <= p.variable_count; ++k) {
        const VariableRecord& v = p.variable(k);
        out += format_string("  %d %s%s", k, v.name.c_str(), v.global ? " global" : "");
        if (v.threshold_given) out += " threshold " + real(v.threshold);
        if (v.complex_part) out += format_string(" complex %d", v.complex_part);
        if (v.component) out += format_string(" component %d", v.component);
        if (v.order) out += format_string(" order %d", v.order);
        if (v.initial_rate) out += " rate";
        out += "\n";
    }
    {
        // The block gives this dump a MemoryFile of its own; the later dumps do the same, so no
        // text carries over from one to the next.
        MemoryFile f;
        run.table.summarize(f.get(), true);
        out += "parameters\n" + f.text();
    }
    EquationList& eq = run.formulas.equations;
    out += format_string("equations %d constraints %d\n", p.equation_count, p.constraint_count);
    for (int k = 1; k <= eq.count; ++k) {
        const Equation& e = eq.at(k);
        // The casts make the arguments match "%u", whatever integer or enumeration type the fields
        // have.
        out += format_string("  %d variable %d group %u kind %u: ", k, e.variable,
                             unsigned(e.group), unsigned(e.kind)) +
               tree(e.tree) + "\n";
    }
    for (int g = 1; g <= p.group_list.count; ++g) {
        const EquationGroup& group = p.group_list.at(g);
        out += format_string("  group %d type %d ", g, group.type) + group.name.c_str() + " vars " +
               numbers(group.DoVars) + " eqs " + numbers(group.DoEqs) + "\n";
    }
    if (p.optimizer.active) {
        // Parameters, start values and steps are three separate lists, printed whole in their own
        // order.
        const OptimizerRecord& o = p.optimizer;
        out += std::string(o.maximize ? "maximize " : "minimize ") + tree(o.objective) +
               " parameters " + numbers(o.parameters) + " start " + reals(o.values) + " steps " +
               reals(o.steps) + "\n";
    }
    {
        MemoryFile f;
        run.domain.print_domain(f.get(), "domain", "");
        // The dump names the domain's address: not part of the description.
        std::string text = f.text();
        // Each pass shortens the text, so the search can restart from the beginning and still end.
        // In "a@0x1f b", at is 1 and end runs from 4 to 6; five characters go and "a b" remains.
        for (size_t at; (at = text.find("@0x")) != std::string::npos;) {
            size_t end = at + 3;
            while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
            text.erase(at, end - at);
        }
        out += text;
    }
    out += format_string("boundary conditions %d\n", run.bcs.count);
    for (int k = 1; k <= run.bcs.count; ++k) {
        const BCRecord& bc = run.bcs[k];
        out +=
            format_string("  %d kind %d variable %d level %d ", k, bc.kind, bc.variable, bc.level) +
            bc.name.c_str() + " = " + tree(bc.expression) + "\n";
    }
    {
        MemoryFile f;
        run.bcs.tags.print(f.get(), p);
        out += f.text();
    }
    out += format_string("plots %d\n", p.plot_list.count);
    for (int k = 1; k <= p.plot_list.count; ++k) plot_lines(out, *p.plot_list[k]);
    // The modal summary is a plot held by its own pointer, not reached by the loop above, so it is
    // printed separately under a heading.
    if (p.modal_summary) {
        out += "modal summary\n";
        plot_lines(out, *p.modal_summary);
    }
    // These four lines are written even when their lists are empty, leaving just the label.
    out += "monitors " + numbers(p.monitor_numbers) + "\n";
    out += "plot numbers " + numbers(p.plot_numbers) + "\n";
    out += "histories " + numbers(p.history_numbers) + "\n";
    out += "exports " + numbers(p.export_numbers) + "\n";
    // Here entry(k) yields a pointer, and k again starts at 1. The plots and exports of an entry
    // are printed as numbers, not as the plots themselves.
    for (int k = 1; k <= p.plot_times.count; ++k) {
        const PlotTime& t = *p.plot_times.entry(k);
        out += format_string("plot time %d%s cycle %d times ", k, t.monitor ? " monitor" : "",
                             t.cycle) +
               reals(t.times) + " plots " + numbers(t.plots) + " exports " + numbers(t.exports) +
               "\n";
    }
    if (p.output_times.length) out += "output times " + reals(p.output_times) + "\n";
    return out;
}
