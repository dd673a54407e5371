// The PLOTS, MONITORS and HISTORIES sections: plot, history and export
// statements become plot records of the problem, filed in its lists and in
// the plot-time entry that says when they are drawn. Nothing is drawn here.
#include <algorithm>
#include <memory>

#include <string>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/FitList.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "plot/DataExport.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotTime.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "script/ActionHelpers.h"

using script_actions::problem_of;
using script_actions::take;
using script_actions::text_between;

namespace {

/// Value classes of the classifier that the plot statements tell apart.
constexpr int scalar_class = 0;
constexpr int vector_class = 1;
constexpr int complex_class = 2;
constexpr int array_class = 4;
constexpr int matrix_class = 5;

/// The GUI program opens one pane per plot and has room for this many.
constexpr int gui_plot_limit = 1999;

/// The source text of a record.
BString text_of(ParseValue& value) {
    // Needs only the record's location and not its tree, so it also works after the tree has been
    // taken, as grid_plot1 does.
    BString out;
    value.location_text(out);
    return out;
}

/// A node of `op` over one operand, at the operand's place.
Tree* over(TreeOp op, Tree* operand) {
    // The new node takes over the operand. A caller that wants two nodes over one expression must
    // pass a copy for one of them.
    Tree* t = new Tree(op);
    t->left = operand;
    if (operand) t->where = operand->where;
    return t;
}

/// The first node of `op` in the tree; null when there is none.
Tree* find_node(Tree* tree, TreeOp op) {
    // Depth first, testing a node before its leaves, so an outer match wins over one nested inside
    // it. The result points into the tree and is not a copy.
    if (!tree) return nullptr;
    if (tree->op == op) return tree;
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (Tree* found = find_node(tree->leaf(i), op)) return found;
    }
    return nullptr;
}

/// The first reference to a whole variable array or global array.
Tree* find_array_reference(Tree* tree) {
    if (!tree) return nullptr;
    // No leaves means that the whole array is meant; a reference with leaves is only searched for
    // array references inside it.
    if ((tree->op == TreeOp::varrayref || tree->op == TreeOp::garrayref) && tree->nleaf == 0)
        return tree;
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (Tree* found = find_array_reference(tree->leaf(i))) return found;
    }
    return nullptr;
}

// Zero has two spellings in a tree, an operator of its own and a literal 0.0. An expression that
// merely works out to 0 does not count.
bool zero_constant(const Tree* t) {
    return t && (t->op == TreeOp::realzero || (t->op == TreeOp::realval && t->val == 0.0));
}

/// A written vector whose third component is given: VECTOR(a, b) stores a
/// zero third component, a vector variable's node holds variables.
bool three_component_literal(const Tree* t) {
    // VECTOR(a, b, c) passes this test, while VECTOR(a, b, 0) is treated as having two components.
    // A node whose leaves are all variables falls through to false.
    if (!t || t->op != TreeOp::vector || t->nleaf < 3 || !t->extra) return false;
    if (zero_constant(t->extra)) return false;
    for (int i = 1; i <= t->nleaf; ++i) {
        const Tree* c = t->leaf(i);
        if (c && c->op != TreeOp::varble) return true;
    }
    return false;
}

// Takes over the tree and appends its name alongside. plot2d_spec pushes its second function
// without a name, so names can be fewer than expressions.
void add_expr(Plot& plot, Tree* tree, const BString& name) {
    plot.exprs.push(tree);
    plot.expr_names.append(name);
    plot.expr_count = plot.exprs.count;
}

BString joined(const char* a, const char* b, const char* c) {
    BString out;
    out.concat(a, b, c);
    return out;
}

Plot& current(PDEParserData& data) {
    if (!data.current_plot) uncle("NO CURRENT PLOT");
    return *data.current_plot;
}

HistoryPlot& current_history(PDEParserData& data) {
    // The cast gives null both when there is no current plot and when the plot is not a history,
    // so a single test covers both.
    auto* h = dynamic_cast<HistoryPlot*>(data.current_plot);
    if (!h) uncle("NO CURRENT HISTORY");
    return *h;
}

/// The time-or-stage test of a HISTORY statement.
void check_history_run(PDEParserData& data, const ParseValue& at) {
    ScriptRun& r = data.run();
    if (!r.time_dependent() && !r.has_stages())
        Parse_Error(at.loc, "Problem is neither time dependent nor staged.");
}

/// A new plot of the kind made `current_plot`, owned by the problem as soon
/// as it is filed.
template <class P>
P* open_plot(PDEParserData& data, PlotKind kind) {
    P* plot = new P(kind, data.run().problem_handle());
    data.current_plot = plot;
    return plot;
}

/// Files a new plot at `where` and gives it a new base.
template <class P>
P* open_with_base(PDEParserData& data, PlotKind kind, const TextLoc& where, int points, int flag) {
    // current_plot has to be set before the base is made, because new_plotbase reads its kind to
    // check the point count.
    P* plot = open_plot<P>(data, kind);
    data.list_plot(plot, where);
    plot->plotbase = data.new_plotbase(points, where, flag);
    return plot;
}

/// Base flags and painting of GRID plots with coordinate expressions.
void grid_defaults(PDEParserData& data, Plot& plot) {
    // The base is used without a null test, so this may be called only after open_with_base.
    const PDEData& p = problem_of(data);
    plot.plotbase->gridmapped = 1;
    if (p.PAINTGRID) plot.painted = 1;
    if (p.PAINTREGIONS) {
        plot.plotbase->byregion = 1;
        plot.paint_regions = 1;
    }
}

/// Appends a time of a FOR clause to the current entry.
void append_time(PDEParserData& data, double t) {
    PDEData& p = problem_of(data);
    data.current_time->times.push(t);
    // Times may be listed in any order: 5 followed by 2 leaves the latest time at 5. A current
    // entry must already exist.
    p.latest_plot_time = std::max(p.latest_plot_time, t);
}

/// The remaining steps of a PLOTS or MONITORS header.
void start_section(PDEParserData& data) {
    data.current_region = 0;
    data.run().domain_spec().bound_regions();
    // With no entry, a plot of a time-dependent problem that comes before any FOR clause is
    // refused by required_time.
    data.current_time = nullptr;
    data.section = ScriptSection::plots;
}

}  // namespace

// ---- Filing.

PlotBase* PDEParserData::new_plotbase(int points, const TextLoc& where, int flag) {
    TRACE("PDEParserData::new_plotbase");
    PlotBase* pb = PlotBase::push(problem_of(*this).plot_bases, run().problem_handle());
    PlotBase::pbinit(pb, points, flag, where);
    // Later options of the statement reach the base through current_base.
    current_base = pb;
    // The default count of a SELECT grid selector, before any POINTS.
    if (current_plot) check_plot_points(*pb, current_plot->kind, where);
    return pb;
}

namespace {

/// Steps 1 and 2 of filing: the number and the statement's place.
int file_plot(PDEParserData& data, Plot* plot, const TextLoc& where) {
    // n is the plot's number in the problem-wide list. The time entries and the monitor, plot,
    // history and export lists refer to a plot by this number.
    const int n = Plot::push(problem_of(data).plot_list, plot);
    plot->plot_number = static_cast<int16_t>(n);
    plot->statement_loc = where;
    data.vs_count = 0;
    // Items left over from the previous statement are freed here, so items of the new statement
    // may be queued only after it has been filed.
    data.pending_items.release(true);
    data.pending_texts.release(true);
    return n;
}

/// Step 3: the monitor or plot numbers.
void list_position(PDEParserData& data, Plot* plot, int n) {
    // plot_number refers to the common list, while list_index comes from the monitor or the plot
    // list alone. A plot_mode of 1 selects the monitors.
    PDEData& p = problem_of(data);
    const bool monitor = data.plot_mode == 1;
    if (monitor) plot->is_monitor = 1;
    NVector& list = monitor ? p.monitor_numbers : p.plot_numbers;
    plot->list_index = static_cast<int16_t>(list.push(n));
}

/// The plot-time entry a plot of a time-dependent problem joins.
PlotTime& required_time(PDEParserData& data, const TextLoc& where) {
    if (!data.current_time) Parse_Error(where, "No Plot Time Specified");
    return *data.current_time;
}

}  // namespace

// Files an ordinary plot, in the monitor or plot list and, for a time-dependent problem, in the
// current time entry. A steady problem needs no time entry.
int PDEParserData::list_plot(Plot* plot, const TextLoc& where) {
    TRACE("PDEParserData::list_plot");
    const int n = file_plot(*this, plot, where);
    list_position(*this, plot, n);
    if (run().time_dependent()) required_time(*this, where).plots.push(n);
    // n also counts histories, exports and the copies made for modes, since they share one
    // numbering. The limit holds for the GUI program only.
    if (n > gui_plot_limit && program_kind() == ProgramKind::gui)
        Parse_Error(where, "Too many plot panes.\nTry using non-GUI version Vantrel8n.");
    return n;
}

// Exports have a number list of their own and a separate list in the time entry, and they are
// never marked as monitors. The overload is chosen by the pointer's static type, so a DataExport
// held as Plot* must be cast first.
int PDEParserData::list_plot(DataExport* plot, const TextLoc& where) {
    TRACE("PDEParserData::list_plot");
    const int n = file_plot(*this, plot, where);
    plot->list_index = static_cast<int16_t>(problem_of(*this).export_numbers.push(n));
    if (run().time_dependent()) required_time(*this, where).exports.push(n);
    return n;
}

// A history is entered twice, among the plots or monitors and among the histories. The kind letter
// must be set before this call, because 'S' decides whether it also joins the stage histories.
int PDEParserData::list_history(HistoryPlot* history, const TextLoc& where) {
    TRACE("PDEParserData::list_history");
    const int n = file_plot(*this, history, where);
    list_position(*this, history, n);
    PDEData& p = problem_of(*this);
    p.history_numbers.push(n);
    if (history->kind_letter == 'S') p.stage_history_numbers.push(n);
    if (run().time_dependent()) required_time(*this, where).plots.push(n);
    return n;
}

// The new entry becomes current, so the plots that follow join it until another FOR clause opens
// the next.
int PDEParserData::new_plottime() {
    PlotTimeList& list = problem_of(*this).plot_times;
    current_time = list.add(plot_mode == 1 ? 1 : 0);
    return list.count;
}

// ---- Expressions.

void PDEParserData::start_plotlist(Tree* tree, const BString& text, const BString& name) {
    Plot& plot = current(*this);
    // The old trees, names and titles are released first, so this must come before any further
    // expression is pushed.
    plot.exprs.release(true);
    plot.expr_names.release(true);
    plot.titles.release(true);
    plot.titles.append(text);
    add_expr(plot, tree, name);
}

// Gives the current contour or surface plot its base and one or two functions. A null g means a
// single function.
void PDEParserData::plot2d_spec(Tree* f, Tree* g, const BString& name, const TextLoc& where) {
    TRACE("PDEParserData::plot2d_spec");
    Plot& plot = current(*this);
    const PDEData& p = problem_of(*this);
    const int points = plot.kind == PlotKinds::contour ? p.CONTOURGRID : p.SURFACEGRID;
    plot.plotbase = new_plotbase(points, where, 1);
    if (p.PLOTINTEGRATE) plot.integrate = plot.surface_integral = 1;
    // Has to come before g is pushed, since start_plotlist empties the expression list.
    start_plotlist(f, name, name);
    const bool matrix = run().classify_value(f) == matrix_class;
    if (g) {
        plot.exprs.push(g);
        plot.expr_count = plot.exprs.count;
        // When the first function is a matrix, the second must be one too, because the base then
        // takes its grid from matrix data.
        if (matrix && run().classify_value(g) != matrix_class)
            Parse_Error(where, "Incompatible Plot functions");
    }
    if (matrix) {
        plot.matrix_plot = 1;
        plot.plotbase->matrixgrid = 1;
    }
}

// Reduces the argument to what a plane plot can draw: a complex value becomes its real and
// imaginary parts, a vector its x and y components, and anything else is passed on as a single
// function.
void PDEParserData::start_2d_plot(ParseValue& first, ParseValue& f) {
    work_text = text_of(f);
    Tree* e = take(f);
    // A whole array of variables has no one value to draw over the plane.
    if (find_array_reference(e)) {
        // The tree has already left the record, so nothing else would free it once the error is
        // raised.
        Free_Tree(&e);
        Parse_Error(f.loc, "An element of the variable array is required");
    }
    switch (run().classify_value(e)) {
        case complex_class:
            // One part works on a copy and the other takes over the original, so the two trees
            // share no nodes and can be freed separately.
            plot2d_spec(over(TreeOp::realpart, Tree::copy(e)), over(TreeOp::imagpart, e), work_text,
                        f.loc);
            return;
        case vector_class:
            if (three_component_literal(e)) {
                Free_Tree(&e);
                Parse_Error(f.loc, "Scalar or two-component Vector Argument Required");
            }
            plot2d_spec(over(TreeOp::vxcomp, Tree::copy(e)), over(TreeOp::vycomp, e), work_text,
                        f.loc);
            return;
        default:
            plot2d_spec(e, nullptr, work_text, first.loc);
    }
}

// Takes over one item and appends it to the current plot, widened where its class needs it: two
// entries for a complex value, one per dimension for a vector, one per element for a variable
// array. The names are built from the text s, such as Re(s) and Im(s).
void PDEParserData::list_plot_arg(Tree* e, const BString& s) {
    TRACE("PDEParserData::list_plot_arg");
    Plot& plot = current(*this);
    ScriptRun& r = run();
    const PDEData& p = problem_of(*this);
    switch (r.classify_value(e)) {
        case complex_class:
            add_expr(plot, over(TreeOp::realpart, Tree::copy(e)), joined("Re(", s.c_str(), ")"));
            add_expr(plot, over(TreeOp::imagpart, e), joined("Im(", s.c_str(), ")"));
            return;
        case vector_class: {
            // The number of components follows the problem's dimension, held to 1 to 3, so a
            // two-dimensional problem gets the x and y parts only.
            const int components = std::clamp(static_cast<int>(p.dimension), 1, 3);
            // VTK exports with VTK_VECTORS on get the vector itself after its components.
            const bool whole =
                (plot.kind == PlotKinds::vtk || plot.kind == PlotKinds::vtklin) && p.VTK_VECTORS;
            static constexpr TreeOp parts[3] = {TreeOp::vxcomp, TreeOp::vycomp, TreeOp::vzcomp};
            for (int k = 1; k <= components; ++k) {
                const BString* axis = r.coordinate_name(k);
                BString name;
                join_member(name, s.c_str(), axis ? axis->c_str() : "");
                // The last component takes the expression itself unless the
                // whole vector follows.
                Tree* operand = (k < components || whole) ? Tree::copy(e) : e;
                add_expr(plot, over(parts[k - 1], operand), name);
            }
            if (whole) add_expr(plot, e, s);
            return;
        }
        case array_class: {
            if (Tree* ref = find_array_reference(e)) {
                // Count and first index are read before the node is turned into a plain variable
                // reference and its count is cleared.
                const int elements = ref->idat();
                const int first = ref->index;
                Tree::set_op(ref,
                             ref->op == TreeOp::varrayref ? TreeOp::varble : TreeOp::globalvar);
                ref->set_idat(0);
                if (elements < 1) break;
                // ref lies inside e, so changing its index and then copying e gives the expression
                // for one element. With 3 elements from index 5, the copies use 5 and 6 under s(1)
                // and s(2), and e itself ends with 7 as s(3).
                for (int i = 1; i <= elements; ++i) {
                    ref->index = first + i - 1;
                    ref->refname = r.variable_name(ref->index);
                    BString number, name;
                    number.from_int(i);
                    name.concat(s.c_str(), "(", number.c_str(), ")");
                    add_expr(plot, i < elements ? Tree::copy(e) : e, name);
                }
                return;
            }
            if (find_node(e, TreeOp::arrayref)) {
                // array_data and arraygrid let finish_plot accept the plot without a surface in 3D
                // or an elevation path, since the data bring their own positions.
                plot.array_data = 1;
                if (plot.plotbase) plot.plotbase->arraygrid = 1;
                const TextLoc where = e->where;
                add_expr(plot, e, s);
                if (vs_count > 1) Parse_Error(where, "Too Many VS Clauses");
                return;
            }
            break;
        }
        default:
            break;
    }
    add_expr(plot, e, s);
    // The tree is in the plot's list by now, but e still points at it. A fit item with a blank
    // selector name is given the current on_name.
    if (Tree* edge = find_node(e, TreeOp::Edgedistop)) {
        const PDEData& pd = problem_of(*this);
        FitItem* item = pd.formulas ? pd.formulas->fits.item(edge->index) : nullptr;
        if (item) {
            // The name list may have no entry or no storage yet, so an empty entry 1 is created
            // before the test below reads it.
            if (item->selector_names.count == 0) {
                if (item->selector_names.limit == 0) item->selector_names.create(0, 1);
                item->selector_names.append("");
            }
            if (item->selector_names[1].length == 0) item->selector_names[1].assign(on_name);
        }
    }
}

// Expressions, node numbers and names of the AT points are kept in three lists that grow together,
// one entry per point.
void PDEParserData::nextat(ParseValue& point) {
    HistoryPlot& h = current_history(*this);
    BString text = text_of(point);
    h.at_exprs.push(take(point));
    h.at_nodes.push(point.integer);
    h.at_names.append(text);
}

// ---- Section headers and statement ends.

void PDEParserActions::start_plots(PDEParserData& data, ParseValue*) {
    // Mode 2 files plots in the plot list. The latest plot time is reset here and not in
    // start_monitors.
    data.plot_mode = 2;
    problem_of(data).latest_plot_time = 0;
    start_section(data);
}

void PDEParserActions::start_monitors(PDEParserData& data, ParseValue*) {
    // Mode 1 makes list_position mark the plots as monitors and new_plottime flag its entries the
    // same way.
    data.plot_mode = 1;
    start_section(data);
}

void PDEParserActions::start_histories(PDEParserData& data, ParseValue*) {
    data.plot_mode = 2;
    PDEData& p = problem_of(data);
    // If the script has given no plot times, one entry at the end time is made, so that histories
    // of a time-dependent problem have an entry to join.
    if (p.plot_times.count == 0) {
        data.new_plottime();
        data.current_time->times.push(p.end_time);
    }
}

// Closes a plot statement in a fixed order: queued items become expressions, the base is settled,
// the plot's location in space is checked, and only then are copies made for the modes, so that
// they carry the finished plot.
void PDEParserActions::finish_plot(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::finish_plot");
    Plot& plot = current(data);
    // Take the pending lists first: filing a replica empties them.
    treeVECTOR items;
    BStringVector texts;
    items.take(data.pending_items);
    texts.take(data.pending_texts);
    for (int k = 1; k <= items.count; ++k) {
        Tree* item = items[k];
        // list_plot_arg takes over the tree, so the slot is nulled to keep the local list from
        // freeing it a second time.
        items[k] = nullptr;
        data.list_plot_arg(item, texts[k]);
    }
    ScriptRun& r = data.run();
    PDEData& p = problem_of(data);
    if (plot.plotbase) {
        // The base returned replaces the one handed in, and current_base is updated so that both
        // name the same one.
        plot.plotbase = PlotBase::assign_plotbase(p.plot_bases, plot.plotbase);
        data.current_base = plot.plotbase;
        const PlotBase& base = *plot.plotbase;
        const PlotKind k = plot.kind;
        // Kinds from cdf to vtklin skip the placement checks below. The test is a range, so it
        // depends on the order of the PlotKinds values.
        if (!(k >= PlotKinds::cdf && k <= PlotKinds::vtklin)) {
            // Outside one dimension an elevation needs a path: a boundary loop, a FROM-TO pair or
            // array data.
            if (k == PlotKinds::elevation && p.dimension > 1 && base.onloop == 0 && !base.fromto &&
                !base.arraygrid)
                Parse_Error(plot.statement_loc, "ELEVATION has no path specification");
            const bool exempt = k == PlotKinds::elevation || k == PlotKinds::mesh_surface ||
                                k == PlotKinds::summary || k == PlotKinds::modal_summary ||
                                k == PlotKinds::glgrid || k == PlotKinds::glcontour;
            // In three dimensions a plane plot needs a surface or a cut plane; the kinds named
            // above, and array or matrix plots, are let through.
            if (p.dimension == 3 && !exempt && !plot.array_data && !plot.matrix_plot &&
                base.onsurface == 0 && !base.oncutplane)
                Parse_Error(plot.statement_loc, "2D Localization Required");
        }
    }
    if (r.eigenvalue_problem() && plot.kind != PlotKinds::summary) {
        // One plot per mode, numbered in 16 bits: a mode count past that
        // wrapped the numbers while filling memory with copies.
        constexpr int most_plots = 32767;
        // Written as a subtraction so that a very large MODES cannot overflow a sum. With 32700
        // plots already listed the right side is 67, so MODES = 100 is refused.
        if (p.MODES > most_plots - p.plot_list.count) {
            const std::string text = "MODES = " + std::to_string(p.MODES) +
                                     " gives more plots than the " + std::to_string(most_plots) +
                                     " a script may hold";
            Parse_Error(plot.statement_loc, text.c_str());
        }
        plot.mode = 1;
        // The statement's own plot serves as mode 1, so MODES = 5 adds four copies.
        for (int m = 2; m <= p.MODES; ++m) {
            Plot* copy = plot.replicate(m);
            // The cast picks the list_plot overload for exports; through a Plot pointer a copied
            // export would be filed among the plots.
            if (auto* e = dynamic_cast<DataExport*>(copy)) {
                data.list_plot(e, copy->statement_loc);
            } else {
                data.list_plot(copy, copy->statement_loc);
            }
        }
        // Actions that follow must act on the statement's own plot and not on one of its copies.
        data.current_plot = &plot;
    }
    v[1].extend_to(v[2]);
}

// Settles the base and sizes the sample tables from the number of functions and AT points, with
// the modes taking the place of one of the two in an eigenvalue problem.
void PDEParserActions::finish_history(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::finish_history");
    HistoryPlot& h = current_history(data);
    PDEData& p = problem_of(data);
    if (h.plotbase) {
        h.plotbase = PlotBase::assign_plotbase(p.plot_bases, h.plotbase);
        data.current_base = h.plotbase;
    }
    h.history_layout = 0;
    int f = h.exprs.count;
    int a = h.at_exprs.count;
    // A table has two directions but there are three things to vary. With AT points only one
    // function is allowed and the modes become the rows: 4 modes and 3 points give 4 by 3, layout
    // 1. Without points the modes become the columns: 2 functions and 4 modes give 2 by 4, layout
    // 2.
    if (data.run().eigenvalue_problem()) {
        if (a > 0) {
            if (f != 1)
                Parse_Error(v[1].loc,
                            "Plot is too complex.\nEither Modes, Functions and ATs must have "
                            "one or zero selections.");
            f = p.MODES;
            h.history_layout = 1;
        } else {
            a = p.MODES;
            h.history_layout = 2;
        }
    }
    // A history without AT points still needs one column, so 2 functions alone give a 2 by 1 table
    // in layout 0.
    h.samples.Resize_rows(f, std::max(a, 1));
    h.history_integrals.Resize_rows(f, std::max(a, 1));
}

// ---- Plot times.

void PDEParserActions::for_name_time(PDEParserData& data, ParseValue* v) {
    data.new_plottime();
    // The name comes from the symbol when the token has one and otherwise from its text; the
    // comparisons below ignore case.
    const BString name = v[2].ident ? v[2].ident->name : v[2].text;
    if (name.compare_nocase("CYCLE") == 0) {
        // A cycle entry gets no times, and its positive cycle is what makes add_plot_time and
        // plot_time_series refuse to add any.
        data.current_time->cycle = PDEParserData::integer_part(data.constize(v[3], false));
    } else if (name.compare_nocase("TIME") == 0 ||
               name.compare_nocase(data.run().time_name().c_str()) == 0) {
        append_time(data, data.constize(v[3], false));
    } else {
        Parse_Error(v[2].loc, "Illegal name", name.c_str());
    }
}

void PDEParserActions::for_time(PDEParserData& data, ParseValue* v) {
    data.new_plottime();
    append_time(data, data.constize(v[3], false));
}

void PDEParserActions::add_plot_time(PDEParserData& data, ParseValue* v) {
    // The entry must come from a FOR clause that listed times and not cycles.
    if (!data.current_time || data.current_time->cycle > 0)
        Parse_Error(v[2].loc, "Mixed Plot Time Forms");
    append_time(data, data.constize(v[2], false));
}

// Extends the current entry from its last time to an end time in steps. The last listed time is
// the start and is already in the entry, so it is not added again.
void PDEParserActions::plot_time_series(PDEParserData& data, ParseValue* v) {
    ParseValue& step = v[3];
    ParseValue& end = v[5];
    PlotTime* entry = data.current_time;
    // After FOR CYCLE = 0 there is no time to start the series from.
    if (!entry || entry->cycle > 0 || entry->times.length == 0)
        Parse_Error(end.loc, "Mixed Plot Time Forms");
    const double dt = data.constize(step, false);
    const double t = data.constize(end, false);
    if (dt == 0) Parse_Error(step.loc, "ZERO time interval");
    const double last = entry->times[entry->times.length];
    // The bound of array ranges: a series beyond it is a slip that would
    // fill memory for minutes before failing without a place.
    constexpr double most_times = 1 << 24;
    // Estimates the number of steps before the loop runs. The negated comparison also refuses a
    // NaN, and dividing by a tiny step simply gives a number too large to pass.
    if (dt > 0 && !((t - last) / dt < most_times - entry->times.length)) {
        Parse_Error(step.loc, "A time series holds at most 16777216 values");
    }
    // A negative step never reaches the end: only the end itself is added.
    if (dt > 0) {
        for (int k = 1;; ++k) {
            // Computed from the start each time, so rounding errors do not add up over a long
            // series.
            const double next = last + k * dt;
            // Stops a tenth of a step short of the end, so that rounding cannot put a near
            // duplicate beside it. From 0 by 0.25 to 1 the loop adds 0.25, 0.5 and 0.75, and the
            // end time itself is added after the loop.
            if (!(next < t - 0.1 * dt)) break;
            entry->times.push(next);
        }
    }
    // This also updates the latest plot time, which the loop skips because its times all lie
    // before t.
    append_time(data, t);
}

// ---- Plot statements.

void PDEParserActions::contour_plot(PDEParserData& data, ParseValue* v, int at, int fieldmap) {
    // `at` is the position of the expression among the symbols. The plot is opened without a base,
    // since start_2d_plot makes one through plot2d_spec.
    TRACE("PDEParserActions::contour_plot");
    ContourPlot* plot = open_plot<ContourPlot>(data, PlotKinds::contour);
    data.list_plot(plot, v[at].loc);
    if (fieldmap == 1) plot->with_fieldlines = 1;
    if (fieldmap == 2) plot->fieldlines_only = 1;
    data.start_2d_plot(v[1], v[at]);
}

void PDEParserActions::contour_pair_plot(PDEParserData& data, ParseValue* v) {
    ContourPlot* plot = open_plot<ContourPlot>(data, PlotKinds::contour);
    data.list_plot(plot, v[3].loc);
    // The label covers the script text from the first function to the second, as written.
    data.work_text = text_between(v[3], v[5]);
    Tree* f = take(v[3]);
    Tree* g = take(v[5]);
    // Two functions written out are passed on as they are, without the splitting by class that
    // start_2d_plot does for a single argument.
    data.plot2d_spec(f, g, data.work_text, v[1].loc);
}

void PDEParserActions::surface_plot(PDEParserData& data, ParseValue* v) {
    SurfacePlot* plot = open_plot<SurfacePlot>(data, PlotKinds::surface);
    data.list_plot(plot, v[3].loc);
    data.start_2d_plot(v[1], v[3]);
}

void PDEParserActions::glsurface_plot(PDEParserData& data, ParseValue* v) {
    open_with_base<GLSurfacePlot>(data, PlotKinds::glsurface, v[1].loc, 0, 0);
    const BString text = text_of(v[3]);
    data.start_plotlist(take(v[3]), text, text);
}

void PDEParserActions::glcontour_plot(PDEParserData& data, ParseValue* v) {
    // Tested before the plot is opened, so a refused statement leaves nothing filed.
    if (data.run().classify_value(v[3].tree) != scalar_class)
        Parse_Error(v[3].loc, "Illegal Expression for GLContour");
    open_with_base<GLContourPlot>(data, PlotKinds::glcontour, v[1].loc, 0, 0);
    const BString text = text_of(v[3]);
    data.start_plotlist(take(v[3]), text, text);
}

void PDEParserActions::grid_plot1(PDEParserData& data, ParseValue* v) {
    MeshPlot* plot = open_with_base<MeshPlot>(data, PlotKinds::mesh_count, v[1].loc,
                                              problem_of(data).mesh_plot_points, 0);
    const BString label("Mesh Node Count");
    // The title is the fixed label; the text of the expression goes on the axis instead.
    data.start_plotlist(take(v[3]), label, label);
    PlotBase& base = *plot->plotbase;
    base.axistag = 8;
    base.axlabel = text_of(v[3]);
    base.gridmapped = 1;
    plot->style.set_ticks(5);
}

void PDEParserActions::grid_plot2(PDEParserData& data, ParseValue* v) {
    MeshPlot* plot = open_with_base<MeshPlot>(data, PlotKinds::mesh_mapped, v[1].loc,
                                              problem_of(data).mesh_plot_points, 0);
    const BString text = text_between(v[3], v[5]);
    data.start_plotlist(take(v[3]), text, text);
    // Pushed after start_plotlist, which would release it, and without a name, so the count is
    // refreshed by hand.
    plot->exprs.push(take(v[5]));
    plot->expr_count = plot->exprs.count;
    grid_defaults(data, *plot);
}

void PDEParserActions::grid_plot3(PDEParserData& data, ParseValue* v, bool gl) {
    Plot* plot;
    if (gl) {
        plot = open_with_base<GLMeshPlot>(data, PlotKinds::glgrid, v[1].loc, 0, 0);
    } else {
        // A two-dimensional problem gets the mesh_view kind and any other mesh_surface, which
        // finish_plot exempts from its 3D placement check.
        const PlotKind k =
            problem_of(data).dimension == 2 ? PlotKinds::mesh_view : PlotKinds::mesh_surface;
        plot = open_with_base<MeshPlot>(data, k, v[1].loc, 0, 0);
    }
    const BString text = text_between(v[3], v[7]);
    data.start_plotlist(take(v[3]), text, text);
    plot->exprs.push(take(v[5]));
    plot->exprs.push(take(v[7]));
    plot->expr_count = plot->exprs.count;
    grid_defaults(data, *plot);
}

void PDEParserActions::vector_plot(PDEParserData& data, ParseValue* v) {
    VectorPlot* plot = open_with_base<VectorPlot>(data, PlotKinds::vector, v[1].loc,
                                                  problem_of(data).VECTORGRID, 1);
    plot->plotbase->vectors = 1;
    const BString text = text_of(v[3]);
    data.start_plotlist(take(v[3]), text, text);
}

void PDEParserActions::vector_pair_plot(PDEParserData& data, ParseValue* v) {
    VectorPlot* plot = open_with_base<VectorPlot>(data, PlotKinds::vector, v[1].loc,
                                                  problem_of(data).VECTORGRID, 1);
    plot->plotbase->vectors = 1;
    const BString text = text_between(v[3], v[5]);
    TextLoc where = v[1].loc;
    where.extend_to(v[6].loc);
    // The two expressions are joined into one vector node, so from here on the plot holds a single
    // expression, as vector_plot does. The node's location covers the whole argument list.
    Tree* pair = new Tree(TreeOp::vector, where);
    pair->left = take(v[3]);
    pair->right = take(v[5]);
    data.start_plotlist(pair, text, text);
}

// Opens the plot with no expressions. The items wait in the pending lists and are added by
// finish_plot.
void PDEParserActions::elevation_header(PDEParserData& data, ParseValue* v) {
    ElevationPlot* plot = open_with_base<ElevationPlot>(data, PlotKinds::elevation, v[1].loc,
                                                        problem_of(data).ELEVATIONGRID, 1);
    plot->style.set_ticks(5);
    if (problem_of(data).PLOTINTEGRATE) plot->integrate = plot->surface_integral = 1;
}

void PDEParserActions::elevation_first_item(PDEParserData& data, ParseValue* v) {
    const BString text = text_of(v[2]);
    // Only the first item becomes a title; those queued by add_export_item do not.
    current(data).titles.append(text);
    data.pending_items.push(take(v[2]));
    data.pending_texts.append(text);
}

void PDEParserActions::add_export_item(PDEParserData& data, ParseValue* v) {
    const BString text = text_of(v[3]);
    data.pending_items.push(take(v[3]));
    data.pending_texts.append(text);
}

void PDEParserActions::elevation_path(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    PlotBase* base = plot.plotbase;
    if (!base) uncle("ELEVATION WITHOUT BASE");
    // A path given by its two ends cannot be combined with an ON region or surface already set on
    // the base.
    if (base->OnRegion.length > 0 || base->onsurface != 0)
        Parse_Error(v[2].loc, "FROM and ON are mutually exclusive");
    // Trees of an earlier FROM-TO on this base are freed before their pointers are overwritten.
    Free_Tree(&base->fromtree);
    Free_Tree(&base->totree);
    base->fromtree = take(v[3]);
    base->totree = take(v[5]);
    base->fromto = 1;
    plot.titles.append(text_between(v[2], v[5]));
}

// on_name is what list_plot_arg writes into blank fit selectors, so it is emptied to keep it out
// of later statements.
void PDEParserActions::elevation_close(PDEParserData& data, ParseValue*) {
    data.on_name.assign("");
}

void PDEParserActions::summary_plot(PDEParserData& data, ParseValue* v, int kind, int title) {
    // `title` is the position of a title string, with 0 meaning that none was written.
    const BString text = title > 0 ? v[title].text : BString("SUMMARY");
    Plot* plot;
    if (kind == PlotKinds::summary && data.run().eigenvalue_problem()) {
        // The run's summary of all modes: neither filed nor given a base.
        plot = new SummaryPlot(kind, data.run().problem_handle());
        PDEData& p = problem_of(data);
        // The first such summary becomes the problem's own. A later one is held by unfiled_plot,
        // so the statement's remaining options still have a current plot to act on.
        if (!p.modal_summary) {
            p.modal_summary = plot;
        } else {
            data.unfiled_plot.reset(plot);
        }
        data.current_plot = plot;
    } else {
        plot = open_with_base<SummaryPlot>(data, kind, v[1].loc, 0, 0);
    }
    plot->titles.release(true);
    plot->titles.append(text);
}

// ---- Histories.

void PDEParserActions::history_header(PDEParserData&, ParseValue* v, char letter) {
    // No plot exists yet at the header, so the letter waits in `ch` until history_start reads it.
    v[1].ch = static_cast<uint8_t>(letter);
}

void PDEParserActions::history_start(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::history_start");
    check_history_run(data, v[1]);
    ScriptRun& r = data.run();
    HistoryPlot* h = open_plot<HistoryPlot>(data, PlotKinds::history);
    char letter = static_cast<char>(v[1].ch);
    // 'X' leaves the choice to the problem: time when it is time dependent, otherwise stages. This
    // is settled before list_history, which tests the letter.
    if (letter == 'X') letter = r.time_dependent() ? 'T' : 'S';
    h->kind_letter = static_cast<uint8_t>(letter);
    data.list_history(h, v[1].loc);
    h->style.set_ticks(5);
    h->versus_label.assign(letter == 'T' ? "Time" : "Stage");
    h->plotbase = data.new_plotbase(0, v[1].loc, 0);
    const BString text = text_of(v[3]);
    h->titles.append(text);
    h->window = problem_of(data).HISTORY_WINDOW;
    // History items go straight into the plot and not through the pending lists, because
    // finish_history counts the expressions directly.
    data.list_plot_arg(take(v[3]), text);
}

void PDEParserActions::history_add_item(PDEParserData& data, ParseValue* v) {
    check_history_run(data, v[1]);
    const BString text = text_of(v[3]);
    data.list_plot_arg(take(v[3]), text);
}

void PDEParserActions::history_window_range(PDEParserData& data, ParseValue* v) {
    HistoryPlot& h = current_history(data);
    h.time_range[0] = data.constize(v[4], false);
    h.time_range[1] = data.constize(v[5], false);
}

void PDEParserActions::history_window(PDEParserData& data, ParseValue* v) {
    current_history(data).window = data.constize(v[3], false);
}

void PDEParserActions::history_start_value(PDEParserData& data, ParseValue* v) {
    current_history(data).start_after = data.constize(v[3], false);
}

void PDEParserActions::history_versus(PDEParserData& data, ParseValue* v) {
    HistoryPlot& h = current_history(data);
    h.versus_label = text_of(v[3]);
    // A repeated VERSUS replaces the earlier expression, which is freed first.
    Free_Tree(&h.versus_expr);
    h.versus_expr = take(v[3]);
    h.versus = 1;
}

void PDEParserActions::at_point(PDEParserData& data, ParseValue* v, int at) {
    data.nextat(v[at]);
}

// ---- Exports.

namespace {

/// Symbol codes of the export header keywords.
constexpr uint32_t acumesh_code = 44;
constexpr uint32_t cdf_code = 63;
constexpr uint32_t table_code = 198;
constexpr uint32_t tecplot_code = 201;
constexpr uint32_t transfer_code = 207;
constexpr uint32_t transfer6_code = 208;
constexpr uint32_t vtk_code = 226;
constexpr uint32_t vtklin_code = 227;

/// An export of the header's kind, filed at the header, with its options
/// and base.
DataExport* open_export(PDEParserData& data, ParseValue& header) {
    // Works in two passes over the header code: the first finds the kind and point count needed to
    // create and label the export, and the second sets options that need the object to exist.
    const PDEData& p = problem_of(data);
    PlotKind kind = 0;
    int points = 0;
    switch (header.code) {
        case cdf_code:
            kind = PlotKinds::cdf;
            points = p.CDFGRID;
            break;
        case tecplot_code:
        case acumesh_code:
            kind = PlotKinds::tecplot;
            break;
        case vtk_code:
            kind = PlotKinds::vtk;
            break;
        case vtklin_code:
            kind = PlotKinds::vtklin;
            break;
        case table_code:
            kind = PlotKinds::table;
            points = p.EXPORTGRID;
            break;
        case transfer_code:
        case transfer6_code:
            kind = PlotKinds::transfer;
            points = p.EXPORTGRID;
            break;
        default:
            uncle("BAD EXPORT HEADER");
    }
    DataExport* e = open_plot<DataExport>(data, kind);
    data.list_plot(e, header.loc);
    switch (header.code) {
        case tecplot_code:
        case acumesh_code:
            e->merge = 1;
            e->export_variant = header.code == acumesh_code ? 1 : 0;
            break;
        case vtk_code:
        case vtklin_code:
            e->merge = 0;
            break;
        case transfer_code:
            e->format_version = static_cast<uint8_t>(global_data().major_version);
            break;
        case transfer6_code:
            e->format_version = 6;
            break;
        default:
            break;
    }
    // The base comes last, when the export is already filed and current_plot can tell new_plotbase
    // its kind. Kinds without a grid setting ask for 0 points.
    e->plotbase = data.new_plotbase(points, header.loc, 0);
    return e;
}

}  // namespace

void PDEParserActions::export_start(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::export_start");
    // The export must be opened before its first item is queued, since filing empties the pending
    // lists.
    DataExport* e = open_export(data, v[1]);
    const BString text = text_of(v[3]);
    e->titles.append(text);
    data.pending_items.push(take(v[3]));
    data.pending_texts.append(text);
}

void PDEParserActions::export_empty(PDEParserData& data, ParseValue* v) {
    // Of the export headers, only the one with transfer_code may stand without an expression list.
    if (v[1].code != transfer_code) Parse_Error(v[1].loc, "Unrecognized plot control");
    open_export(data, v[1]);
}

// A restart export has neither base nor expressions, so finish_plot passes over its base handling.
// The file name is the script's base name followed by the restart suffix.
void PDEParserActions::export_restart(PDEParserData& data, ParseValue* v) {
    DataExport* e = open_plot<DataExport>(data, PlotKinds::restart);
    data.list_plot(e, v[1].loc);
    e->file_name.concat(data.run().script_base_name(), global_data().restart_suffix.c_str());
}
