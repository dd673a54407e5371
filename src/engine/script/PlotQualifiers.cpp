// Qualifiers that follow a plot statement: pictures and exports, scales,
// colours, levels, points, windows, views, the region, layer, surface,
// boundary or cut the plot is drawn on, and report lines. Each acts at once
// on the current plot and its base; the SELECT view forms set the problem's
// default view by the same rules.
#include <algorithm>
#include <cmath>
#include <string>

#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/ViewPoint.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TextFormat.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "script/ActionHelpers.h"
#include "containers/VectorCore.h"

using script_actions::problem_of;
using script_actions::take;
using script_actions::text_between;

namespace {

constexpr int array_class = 4;
constexpr int matrix_class = 5;
constexpr double degrees_per_radian = 57.29577951308232;
constexpr int picture_size_default = 2048;

Plot& current(PDEParserData& data) {
    if (!data.current_plot) uncle("NO CURRENT PLOT");
    return *data.current_plot;
}

/// The base of the current plot. A modal SUMMARY has none: qualifiers that
/// place the plot are refused there rather than reaching a stale base.
PlotBase& current_base(PDEParserData& data, const ParseValue& at) {
    Plot& plot = current(data);
    if (!plot.plotbase) Parse_Error(at.loc, "Illegal PLOT Qualifier");
    data.current_base = plot.plotbase;
    return *plot.plotbase;
}

/// The text a record's location covers.
BString text_of(const ParseValue& value) {
    BString out;
    TextLoc where = value.loc;
    where.text(out);
    return out;
}

/// The name an identifier record stands for.
BString word_of(const ParseValue& value) {
    return value.ident ? value.ident->name : value.text;
}

/// A string record's text; a bare identifier's name.
BString string_of(const ParseValue& value) {
    if (value.text.length > 0 || !value.ident) return value.text;
    return value.ident->name;
}

/// A REPORT ... AS label: a literal's text, else the identifier's name.
BString report_label(const ParseValue& value) {
    return value.ident ? value.ident->name : value.text;
}

/// A script number for a 16-bit member: truncated, saturated to the range,
/// NaN giving 0.
int16_t short_of(double x) {
    if (!(x == x)) return 0;
    if (x >= 32767.0) return 32767;
    if (x <= -32768.0) return -32768;
    return static_cast<int16_t>(std::trunc(x));
}

uint8_t byte_of(double x) {
    if (!(x == x) || x <= 0) return 0;
    if (x >= 255.0) return 255;
    return static_cast<uint8_t>(std::trunc(x));
}

double constant(PDEParserData& data, ParseValue& value) {
    return data.constize(value, false);
}

/// An angle in degrees: a value marked RADIANS is converted.
double angle_of(PDEParserData& data, ParseValue& value) {
    const bool radians = value.tree && (Tree::merge_flags(value.tree) & TreeFlags::RADIANS);
    const double a = constant(data, value);
    return radians ? a * degrees_per_radian : a;
}

/// LOG and LINLOG: the value axis of a 1-D plot is its second axis.
uint8_t log_scale(const Plot& plot) {
    return plot.kind == PlotKinds::elevation || plot.kind == PlotKinds::history ? 2 : 4;
}

bool paints_regions(PlotKind k) {
    return k == PlotKinds::mesh_mapped || k == PlotKinds::mesh_surface || k == PlotKinds::glgrid;
}

void add_unique(NVector& list, int n) {
    for (int i = 1; i <= list.length; ++i) {
        if (list[i] == n) return;
    }
    list.push(n);
}

/// Appends to the last text line (the ON list header's).
void append_to_last(Plot& plot, const BString& text) {
    if (plot.titles.count == 0) plot.titles.append("");
    plot.titles[plot.titles.count].append(text);
}

/// A name of an ON list on the last text line; after an earlier entry it
/// is set off by a comma, as a number's written text is.
void append_name_to_last(Plot& plot, const BString& name) {
    if (plot.titles.count == 0) plot.titles.append("");
    BString& line = plot.titles[plot.titles.count];
    if (line.length > 0 && line.c_str()[line.length - 1] != ' ') line.append(", ");
    line.append(name);
}

/// The extrusion surfaces of a 3-D problem: while the script is read, the
/// domain's surface count is not yet set, and the surface expressions are
/// what there is. (A 2-D domain keeps one for its plane z = 0, which is no
/// surface a plot can be placed on.)
int surface_total(PDEParserData& data) {
    const DomainSpec& domain = data.run().domain_spec();
    if (problem_of(data).dimension == 3 && domain.sheetfuns.count > 0)
        return domain.sheetfuns.count;
    return domain.surface_count;
}

bool is_3d(PDEParserData& data) {
    return problem_of(data).dimension == 3;
}

void set_tree(Tree*& slot, Tree* tree) {
    Free_Tree(&slot);
    slot = tree;
}

/// The ZOOM forms: `count` trees from $3 on (x, y[, z], width[, height[, depth]]).
void zoom_window(PDEParserData& data, ParseValue* v, int count) {
    PlotBase& base = current_base(data, v[1]);
    Tree* t[6] = {};
    for (int k = 0; k < count; ++k) t[k] = take(v[3 + k]);
    if (count == 3) {
        set_tree(base.zxtree, t[0]);
        set_tree(base.zytree, t[1]);
        set_tree(base.zdxtree, t[2]);
        set_tree(base.zdytree, Tree::copy(t[2]));
    } else if (count == 4) {
        set_tree(base.zxtree, t[0]);
        set_tree(base.zytree, t[1]);
        set_tree(base.zdxtree, t[2]);
        set_tree(base.zdytree, t[3]);
    } else {
        set_tree(base.zxtree, t[0]);
        set_tree(base.zytree, t[1]);
        set_tree(base.zztree, t[2]);
        set_tree(base.zdxtree, t[3]);
        set_tree(base.zdytree, t[4]);
        set_tree(base.zdztree, t[5]);
    }
    base.zoomed = 1;
    base.fullgrid = 0;
    base.zoomloc = v[1].loc;
    base.zoomloc.extend_to(v[count + 3].loc);
    current(data).titles.append(text_between(v[1], v[count + 3]));
}

/// The region of an ON REGION entry, after the mutual-exclusion check.
void check_no_path(PlotBase& base, const ParseValue& at) {
    if (base.fromto) Parse_Error(at.loc, "FROM and ON are mutually exclusive");
}

/// The planar cut of ON e1 = e2 (e1 at `left`, e2 at `right`, $1 the ON).
void cut_plane(PDEParserData& data, ParseValue* v, int left, int right) {
    PlotBase& base = current_base(data, v[1]);
    const BString text = text_between(v[1], v[right]);
    Tree* relation = new Tree(TreeOp::subop, v[right].loc);
    relation->left = take(v[left]);
    relation->right = take(v[right]);
    // The analyser's evaluator outlives this action in the thread's pool:
    // it is given the problem's own lasting slot.
    PDEData& problem = problem_of(data);
    Modifier analyser(problem.handle ? problem.handle : problem.metric.problem, 0, 0);
    Tree* face = nullptr;
    Tree* normal = nullptr;
    analyser.planar_face(face, normal, relation);
    set_tree(base.cutplanetree, face);
    set_tree(base.cutplanenormal, normal);
    base.oncutplane = 1;
    base.fullgrid = 0;
    current(data).titles.append(text);
}

}  // namespace

// ---- Helpers of the parser data.

int PDEParserData::exportmods(const BString& name, ParseValue& size, int pen) {
    TRACE("PDEParserData::exportmods");
    const double value = constize(size, false);
    static constexpr const char* pictures[] = {"PNG", "SVG", "JPG", "JPEG", "EMF", "EPS"};
    // JPG and JPEG share the JPEG slot.
    static constexpr int slots[] = {0, 1, 2, 2, 3, 4};
    for (int k = 0; k < 6; ++k) {
        if (name.compare_nocase(pictures[k]) != 0) continue;
        Plot& plot = current(*this);
        plot.picture_sizes[slots[k]] = short_of(value);
        plot.picture_settings[slots[k]] = short_of(pen);
        return 0;
    }
    return 1;
}

int PDEParserData::repstr(const BString& text, bool take_text, bool strip) {
    Plot& plot = current(*this);
    const int k = plot.report_names.count + 1;
    BString label(text);
    // Indexed within the text as read rather than by `length`, whose tie to
    // the buffer (a string of nonzero length has one) no bounds check sees.
    const std::string s = text.c_str();
    const size_t n = s.size();
    // Only parentheses that enclose the whole text are dropped: "(a)+(b)"
    // stays as written.
    if (strip && n >= 2 && s.front() == '(' && s.back() == ')') {
        int depth = 0;
        size_t close = std::string::npos;
        for (size_t i = 0; i < n; ++i) {
            if (s[i] == '(') ++depth;
            if (s[i] == ')' && --depth == 0) {
                close = i;
                break;
            }
        }
        if (close == n - 1) label.assign(s.substr(1, n - 2).c_str());
    }
    (void)take_text;  // the label is always a copy: the caller's text stays valid
    plot.report_names.append(label);
    while (plot.report_exprs.count < k) plot.report_exprs.push();
    return k;
}

void PDEParserData::flatplot() {
    if (!current_base) return;
    double* c = current_base->pcoef;
    double* m = current_base->pmatrix;
    c[1] = 0, c[2] = 0, c[3] = 1, c[4] = 0;
    m[1] = 1, m[2] = 0, m[3] = 0;
    m[4] = 0, m[5] = 1, m[6] = 0;
}

// ---- Export modifiers.

void PDEParserActions::export_stmt(PDEParserData& data, ParseValue*) {
    current(data).print = 1;
}

void PDEParserActions::print_only(PDEParserData& data, ParseValue*) {
    current(data).file_only = 1;
}

void PDEParserActions::export_stmt1(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    const int16_t n = short_of(constant(data, v[3]));
    plot.print = 1;
    plot.print_points[0] = plot.print_points[1] = n;
    plot.print_points[2] = 0;
}

void PDEParserActions::export_stmt2(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    const int16_t nx = short_of(constant(data, v[3]));
    const int16_t ny = short_of(constant(data, v[5]));
    plot.print = 1;
    plot.print_points[0] = nx;
    plot.print_points[1] = ny;
    plot.print_points[2] = 0;
}

void PDEParserActions::export_file(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    bool pictured = false;
    for (int16_t size : plot.picture_sizes) pictured = pictured || size != 0;
    if (!plot.print && !pictured && !PlotKinds::is_export(plot.kind))
        Parse_Error(v[2].loc, "No EXPORT has been specified");
    plot.file_name.assign(v[2].text);
}

void PDEParserActions::export_format(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    plot.format.assign(v[2].text);
    plot.print_format = 1;
    plot.format_loc = v[2].loc;
}

void PDEParserActions::export_merge(PDEParserData& data, ParseValue*) {
    current(data).merge = 1;
}

void PDEParserActions::export_as(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    const BString text = string_of(v[2]);
    if (plot.titles.count == 0) {
        plot.titles.append(text);
    } else {
        plot.titles[1].assign(text);
    }
}

void PDEParserActions::export_only(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    PDEData& p = problem_of(data);
    TreeList& list = v[4].trees;
    for (int k = 1; k <= list.count; ++k) {
        // The slot keeps the tree until it is evaluated, so an error frees it.
        const double time = data.constize(list[k], v[4].loc, false);
        p.output_times.insert_sorted(time);
        plot.at_times.push(time);
    }
    // The list record also holds a copy of its last entry.
    Free_Tree(&v[4].tree);
}

// ---- Windows and views.

void PDEParserActions::zoom_auto(PDEParserData& data, ParseValue* v) {
    PlotBase& base = current_base(data, v[1]);
    base.zoomed = 1;
    base.zoomfit = 1;
}

void PDEParserActions::zoom3(PDEParserData& data, ParseValue* v) {
    zoom_window(data, v, 3);
}

void PDEParserActions::zoom4(PDEParserData& data, ParseValue* v) {
    zoom_window(data, v, 4);
}

void PDEParserActions::zoom6(PDEParserData& data, ParseValue* v) {
    zoom_window(data, v, 6);
}

namespace {

/// A frame of no extent leaves the plot mesh to be split without end.
void check_frame_sizes(const ParseValue& frame, const double* sizes, int count) {
    for (int k = 0; k < count; ++k) {
        if (!(sizes[k] > 0)) Parse_Error(frame.loc, "FRAME sizes must be positive");
    }
}

}  // namespace

void PDEParserActions::frame4(PDEParserData& data, ParseValue* v) {
    PlotBase& base = current_base(data, v[1]);
    double c[4];
    for (int k = 0; k < 4; ++k) c[k] = constant(data, v[3 + k]);
    check_frame_sizes(v[1], c + 2, 2);
    base.framebox = DRect3{c[0], c[1], -1e300, c[0] + c[2], c[1] + c[3], 1e300};
    base.framed = 1;
}

void PDEParserActions::frame6(PDEParserData& data, ParseValue* v) {
    PlotBase& base = current_base(data, v[1]);
    double c[6];
    for (int k = 0; k < 6; ++k) c[k] = constant(data, v[3 + k]);
    check_frame_sizes(v[1], c + 3, 3);
    base.framebox = DRect3{c[0], c[1], c[2], c[0] + c[3], c[1] + c[4], c[2] + c[5]};
    base.framed = 1;
}

namespace {

/// VIEWPOINT (x, y, a) from the records at $first.
void point_angle(PDEParserData& data, ParseValue* v, int first, ViewPoint& view) {
    const double x = constant(data, v[first]);
    const double y = constant(data, v[first + 1]);
    const double a = angle_of(data, v[first + 2]);
    view.set_point_angle(x, y, a);
}

/// VIEWANGLE (a, b) or (d, a, b) from the records at $first.
void view_angles(PDEParserData& data, ParseValue* v, int first, bool distance, ViewPoint& view) {
    const double d = distance ? constant(data, v[first++]) : 3.0;
    const double a = angle_of(data, v[first]);
    const double b = angle_of(data, v[first + 1]);
    view.set_angles(d, a, b);
}

}  // namespace

void PDEParserActions::plot_viewpoint(PDEParserData& data, ParseValue* v) {
    point_angle(data, v, 3, current(data).view);
}

void PDEParserActions::plot_viewangle2(PDEParserData& data, ParseValue* v) {
    view_angles(data, v, 3, false, current(data).view);
}

void PDEParserActions::plot_viewangle3(PDEParserData& data, ParseValue* v) {
    view_angles(data, v, 3, true, current(data).view);
}

void PDEParserActions::select_viewpoint(PDEParserData& data, ParseValue* v) {
    point_angle(data, v, 4, problem_of(data).default_view);
}

void PDEParserActions::select_viewangle2(PDEParserData& data, ParseValue* v) {
    view_angles(data, v, 4, false, problem_of(data).default_view);
}

void PDEParserActions::select_viewangle3(PDEParserData& data, ParseValue* v) {
    view_angles(data, v, 4, true, problem_of(data).default_view);
}

// ---- Qualifier words and named values.

void PDEParserActions::plot_mod_word(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::plot_mod_word");
    Plot& plot = current(data);
    const BString word = word_of(v[1]);
    auto is = [&word](std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (word.compare_nocase(n) == 0) return true;
        }
        return false;
    };
    if (is({"INTEGRATE"})) {
        plot.integrate = 1;
    } else if (is({"AREA_INTEGRATE", "LINE_INTEGRATE"})) {
        plot.integrate = 1;
        plot.surface_integral = 0;
    } else if (is({"SURF_INTEGRATE", "VOL_INTEGRATE"})) {
        plot.integrate = 1;
        plot.surface_integral = 1;
    } else if (is({"MONO", "GRAY"})) {
        plot.style.set_palette(1);
    } else if (is({"BLACK"})) {
        plot.style.set_palette(2);
    } else if (is({"MESH"})) {
        plot.mesh = 1;
    } else if (is({"NORM"})) {
        plot.norm = 1;
    } else if (is({"DROPOUT"})) {
        plot.dropout = 1;
    } else if (is({"LABELNODES"})) {
        plot.labelnodes = 1;
    } else if (is({"LABELCELLS"})) {
        plot.labelcells = 1;
    } else if (is({"NOTIPS"})) {
        plot.notips = 1;
    } else if (is({"PAINTED", "PAINT"})) {
        plot.painted = 1;
    } else if (is({"NOLINES"})) {
        plot.nolines = 1;
    } else if (is({"NOPAINT"})) {
        plot.painted = 0;
    } else if (is({"STAGES"})) {
        plot.stages = 1;
    } else if (is({"PAINTREGIONS", "PAINTMATERIALS"})) {
        if (paints_regions(plot.kind)) {
            const uint8_t by_region = is({"PAINTREGIONS"}) ? 1 : 0;
            if (plot.plotbase) plot.plotbase->byregion = by_region;
            plot.painted = 1;
            plot.paint_regions = by_region;
        }
    } else if (is({"EMF", "EPS", "SVG", "PNG", "JPEG", "JPG"})) {
        ParseValue size;
        size.tree = new Tree(v[1].loc, static_cast<double>(picture_size_default));
        size.loc = v[1].loc;
        data.exportmods(word, size, 0);
    } else if (is({"MERGE"})) {
        plot.merge = 1;
    } else if (is({"NOHEADER"})) {
        plot.noheader = 1;
    } else if (is({"NOMERGE"})) {
        plot.merge = 0;
    } else if (is({"NOMINMAX"})) {
        plot.minmax = 0;
    } else if (is({"NOTAGS"})) {
        plot.notags = 1;
    } else if (is({"LOG", "LINLOG"})) {
        plot.log_axes = log_scale(plot);
    } else if (is({"LINLIN", "LINLINLIN"})) {
        plot.log_axes = 0;
    } else if (is({"LOGLIN", "LOGLINLIN"})) {
        plot.log_axes = 1;
    } else if (is({"LOGLOG", "LOGLOGLOG"})) {
        plot.log_axes = 7;
    } else if (is({"LINLINLOG"})) {
        plot.log_axes = 4;
    } else if (is({"LINLOGLIN"})) {
        plot.log_axes = 2;
    } else if (is({"LINLOGLOG"})) {
        plot.log_axes = 6;
    } else if (is({"LOGLINLOG"})) {
        plot.log_axes = 5;
    } else if (is({"LOGLOGLIN"})) {
        plot.log_axes = 3;
    } else if (is({"TRACE", "TRACES"})) {
        plot.trace = 1;
    } else if (is({"FLUX_SPACING"})) {
        plot.flux_spacing = 1;
    } else {
        Parse_Error(v[1].loc, "Illegal Name ", word.c_str());
    }
}

void PDEParserActions::plot_mod_assign(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    const BString name = word_of(v[1]);
    auto is = [&name](const char* n) { return name.compare_nocase(n) == 0; };
    if (!(is("CONTOURS") || is("LEVELS") || is("FIELDLINES") || is("PENWIDTH") ||
          is("FLUX_SPACING") || is("FONT")))
        Parse_Error(v[1].loc, "Illegal Name", name.c_str());
    const double x = constant(data, v[3]);
    if (is("CONTOURS") || is("LEVELS")) {
        plot.contours = short_of(x);
    } else if (is("FIELDLINES")) {
        plot.fieldlines = short_of(x);
    } else if (is("PENWIDTH")) {
        plot.penwidth = short_of(x);
    } else if (is("FLUX_SPACING")) {
        plot.flux_spacing = byte_of(x);
    } else {
        plot.font = short_of(x);
    }
}

void PDEParserActions::plot_mod_onoff(PDEParserData& data, ParseValue* v) {
    const BString name = word_of(v[1]);
    if (name.compare_nocase("FLUX_SPACING") != 0)
        Parse_Error(v[1].loc, "Illegal Name", name.c_str());
    current(data).flux_spacing = v[3].text.compare_nocase("ON") == 0 ? 1 : 0;
}

void PDEParserActions::plot_mod_single(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    const BString name = word_of(v[1]);
    if (name.compare_nocase("LOG") == 0) {
        plot.log_axes = log_scale(plot);
        plot.log_decades = short_of(constant(data, v[3]));
        return;
    }
    if (data.exportmods(name, v[3], 1) != 0) Parse_Error(v[1].loc, "Illegal Name", name.c_str());
}

void PDEParserActions::plot_mod_pair(PDEParserData& data, ParseValue* v) {
    const BString name = word_of(v[1]);
    const int pen = PDEParserData::integer_part(constant(data, v[4]));
    if (data.exportmods(name, v[3], pen) != 0) Parse_Error(v[1].loc, "Illegal Name", name.c_str());
}

// ---- Levels, points and ranges.

void PDEParserActions::set_plot_value(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    plot.levels.push(constant(data, v[2]));
}

void PDEParserActions::add_plot_value(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    plot.levels.push(constant(data, v[2]));
}

/// A plot grid of the given counts must fit the point storage of the plot
/// mesh, else the run stops deep in drawing with no place given. An
/// elevation samples a line; the other plots sample a plane (the domain or
/// a cut through it), an omitted count standing for the first. Each
/// direction may be split up to three times again by cubic cells.
void PDEParserData::check_plot_points(const PlotBase& base, int32_t plot_kind,
                                      const TextLoc& where) {
    const int dimension =
        plot_kind == PlotKinds::elevation ? 1 : std::clamp(problem_of(*this).dimension, 1, 2);
    const int32_t counts[2] = {base.npointx, base.npointy > 0 ? base.npointy : base.npointx};
    double points = 1;
    for (int k = 0; k < dimension; ++k) points *= 3.0 * std::max(counts[k], 1);
    if (points > static_cast<double>(vector_core::max_limit)) {
        Parse_Error(where, "Too many plot points");
    }
}

void PDEParserActions::points_value(PDEParserData& data, ParseValue* v) {
    PlotBase& base = current_base(data, v[1]);
    base.npointx = PDEParserData::integer_part(constant(data, v[3]));
    data.check_plot_points(base, current(data).kind, v[1].loc);
}

namespace {

/// POINTS = ( p [, q [, r]] ): `count` constants from $4 on.
void points_list(PDEParserData& data, ParseValue* v, int count) {
    PlotBase& base = current_base(data, v[1]);
    int32_t* slots[3] = {&base.npointx, &base.npointy, &base.npointz};
    for (int k = 0; k < count; ++k) {
        *slots[k] = PDEParserData::integer_part(constant(data, v[4 + k]));
        // A negative count is refused here as the grammar refuses it in the
        // form without brackets; 0 stands for the default count.
        if (*slots[k] < 0) Parse_Error(v[4 + k].loc, "POINTS must not be negative");
    }
    data.check_plot_points(base, current(data).kind, v[1].loc);
}

/// RANGE bounds at $first and $first+1, kept as trees for the plot engine.
void plot_range(PDEParserData& data, ParseValue* v, int first, bool fixed) {
    Plot& plot = current(data);
    set_tree(plot.range_min, take(v[first]));
    set_tree(plot.range_max, take(v[first + 1]));
    if (fixed) plot.fixed_range = 1;
}

}  // namespace

void PDEParserActions::points_1(PDEParserData& data, ParseValue* v) {
    points_list(data, v, 1);
}

void PDEParserActions::points_2(PDEParserData& data, ParseValue* v) {
    points_list(data, v, 2);
}

void PDEParserActions::points_3(PDEParserData& data, ParseValue* v) {
    points_list(data, v, 3);
}

void PDEParserActions::range_pair(PDEParserData& data, ParseValue* v) {
    plot_range(data, v, 3, false);
}

void PDEParserActions::range_pair_eq(PDEParserData& data, ParseValue* v) {
    plot_range(data, v, 4, false);
}

void PDEParserActions::fixed_range_pair(PDEParserData& data, ParseValue* v) {
    plot_range(data, v, 4, true);
}

void PDEParserActions::fixed_range_pair_eq(PDEParserData& data, ParseValue* v) {
    plot_range(data, v, 5, true);
}

// ---- VS clauses.

void PDEParserActions::versus_clause(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::versus_clause");
    Plot& plot = current(data);
    v[2].extend_to(v[3]);
    const int value_class = data.run().classify_value(v[3].tree);
    if (value_class == matrix_class) Parse_Error(v[2].loc, "Unsupported PLOT Form");
    if (value_class != array_class) {
        Free_Tree(&v[3].tree);
        return;
    }
    PlotBase& base = current_base(data, v[2]);
    ++data.vs_count;
    if (data.vs_count > 2) Parse_Error(v[2].loc, "Too many VS clauses");
    plot.array_data = 1;
    base.arraygrid = 1;
    const BString text = text_of(v[3]);
    if (data.vs_count == 1) {
        set_tree(base.xtree, take(v[3]));
        base.axlabel.assign(text);
    } else {
        set_tree(base.ytree, take(v[3]));
        base.aylabel.assign(text);
    }
}

// ---- ON qualifiers.

void PDEParserActions::on_name(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::on_name");
    Plot& plot = current(data);
    PlotBase& base = current_base(data, v[1]);
    const BString name = v[2].text;
    data.work_text.concat("ON ", name.c_str(), "");
    plot.titles.append(data.work_text);
    data.on_name.assign(name);
    const DomainSpec& domain = data.run().domain_spec();
    if (const int loop = domain.loops.find_name(name); loop != 0) {
        if (base.onloop != 0) Parse_Error(v[1].loc, "Conflicting Boundary Names");
        base.onloop = loop;
        return;
    }
    if (const int r = domain.find_region_name(name.c_str()); r != 0) {
        add_unique(base.OnRegion, r);
        return;
    }
    if (is_3d(data)) {
        if (const int s = domain.find_sheet_name(name.c_str()); s != 0) {
            base.onsurface = s;
            data.flatplot();
            return;
        }
        if (const int layer = domain.find_layer_name(name.c_str()); layer != 0) {
            add_unique(base.OnLayer, layer);
            return;
        }
    }
    Parse_Error(v[2].loc, format_string("Unknown Name: %s", name.c_str()).c_str());
}

void PDEParserActions::on_cut(PDEParserData& data, ParseValue* v) {
    cut_plane(data, v, 2, 4);
}

void PDEParserActions::on_surface_cut(PDEParserData& data, ParseValue* v) {
    cut_plane(data, v, 3, 5);
}

namespace {

/// ON GRID ( x , y [, z] ): the trees at $4, $6 and $8.
void on_grid(PDEParserData& data, ParseValue* v, int count) {
    PlotBase& base = current_base(data, v[1]);
    set_tree(base.gonxtree, take(v[4]));
    set_tree(base.gonytree, take(v[6]));
    if (count == 3) set_tree(base.gonztree, take(v[8]));
    current(data).titles.append(text_between(v[1], v[2 * count + 3]));
}

}  // namespace

void PDEParserActions::on_grid2(PDEParserData& data, ParseValue* v) {
    on_grid(data, v, 2);
}

void PDEParserActions::on_grid3(PDEParserData& data, ParseValue* v) {
    on_grid(data, v, 3);
}

void PDEParserActions::on_surface_number(PDEParserData& data, ParseValue* v) {
    PlotBase& base = current_base(data, v[1]);
    const BString text = text_between(v[1], v[3]);
    const int n = PDEParserData::integer_part(constant(data, v[3]));
    if (n < 1 || n > surface_total(data)) Parse_Error(v[3].loc, "Bad SURFACE number.");
    base.onsurface = n;
    current(data).titles.append(text);
}

void PDEParserActions::on_surface_name(PDEParserData& data, ParseValue* v) {
    PlotBase& base = current_base(data, v[1]);
    const BString& name = v[3].text;
    BString line;
    line.concat("ON SURFACE ", name.c_str(), "");
    current(data).titles.append(line);
    const int s = data.run().domain_spec().find_sheet_name(name.c_str());
    if (s == 0) Parse_Error(v[3].loc, "Unknown SURFACE name.");
    base.onsurface = s;
    data.flatplot();
}

void PDEParserActions::on_list_start(PDEParserData& data, ParseValue* v) {
    current_base(data, v[1]);
    BString line = text_between(v[1], v[2]);
    line.append(" ");
    current(data).titles.append(line);
}

void PDEParserActions::on_region_number(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    PlotBase& base = current_base(data, v[1]);
    const BString text = text_of(v[2]);
    const DomainSpec& domain = data.run().domain_spec();
    const int r = domain.find_region_tag(PDEParserData::integer_part(constant(data, v[2])));
    if (r < 1 || r > domain.regions.count) Parse_Error(v[2].loc, "Bad REGION number.");
    check_no_path(base, v[1]);
    add_unique(base.OnRegion, r);
    base.zoombox = domain.regions[r]->box;
    append_to_last(plot, text);
}

void PDEParserActions::on_region_name(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    PlotBase& base = current_base(data, v[1]);
    const BString& name = v[2].text;
    append_name_to_last(plot, name);
    check_no_path(base, v[1]);
    const int r = data.run().domain_spec().find_region_name(name.c_str());
    if (r == 0) Parse_Error(v[2].loc, "Unknown REGION name.");
    add_unique(base.OnRegion, r);
}

void PDEParserActions::on_layer_number(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    PlotBase& base = current_base(data, v[1]);
    if (!is_3d(data)) Parse_Error(v[1].loc, "Illegal PLOT Qualifier");
    const BString text = text_of(v[2]);
    const int n = PDEParserData::integer_part(constant(data, v[2]));
    if (n < 1 || n >= surface_total(data)) Parse_Error(v[2].loc, "Bad LAYER number.");
    add_unique(base.OnLayer, n);
    append_to_last(plot, text);
}

void PDEParserActions::on_layer_name(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    PlotBase& base = current_base(data, v[1]);
    const BString& name = v[2].text;
    append_name_to_last(plot, name);
    if (!is_3d(data)) Parse_Error(v[1].loc, "Illegal PLOT Qualifier");
    const int layer = data.run().domain_spec().find_layer_name(name.c_str());
    if (layer == 0) Parse_Error(v[2].loc, "Unknown LAYER name.");
    add_unique(base.OnLayer, layer);
}

// ---- REPORT lines.

void PDEParserActions::report_value(PDEParserData& data, ParseValue* v) {
    const int k = data.repstr(text_of(v[2]), true, true);
    treeVECTOR& row = current(data).report_exprs[k];
    row.release(true);
    row.push(take(v[2]));
}

void PDEParserActions::report_value_as(PDEParserData& data, ParseValue* v) {
    const int k = data.repstr(report_label(v[4]), true, false);
    treeVECTOR& row = current(data).report_exprs[k];
    row.release(true);
    row.push(take(v[2]));
}

void PDEParserActions::report_text(PDEParserData& data, ParseValue* v) {
    data.repstr(v[2].text, true, false);
}

void PDEParserActions::report_text_paren(PDEParserData& data, ParseValue* v) {
    data.repstr(v[3].text, true, false);
}

void PDEParserActions::report_list_start(PDEParserData& data, ParseValue* v) {
    const int k = data.repstr(text_of(v[3]), true, true);
    treeVECTOR& row = current(data).report_exprs[k];
    row.release(true);
    row.push(take(v[3]));
}

void PDEParserActions::report_list_add(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    const int k = plot.report_names.count;
    if (k < 1) uncle("REPORT LIST WITHOUT A LINE");
    BString& label = plot.report_names[k];
    label.append(", ");
    label.append(text_of(v[3]));
    plot.report_exprs[k].push(take(v[3]));
}

void PDEParserActions::report_list_as(PDEParserData& data, ParseValue* v) {
    Plot& plot = current(data);
    const int k = plot.report_names.count;
    if (k < 1) uncle("REPORT LIST WITHOUT A LINE");
    plot.report_names[k].assign(report_label(v[4]));
}
