#pragma once
/// The plot records: one `Plot` per PLOTS, MONITORS or HISTORIES entry and per
/// export of a script, of the class its kind selects, and the run's list of
/// them. The script reader creates and fills them; the plot driver draws them.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "containers/IVector.h"
#include "containers/LVector2.h"
#include "containers/NVector.h"
#include "containers/Rect.h"
#include "expr/PlotExpressions.h"
#include "expr/TreeVector.h"
#include "plot/PlotStyle.h"
#include "plot/ViewPoint.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/TextLoc.h"
#include "toolkit/DBounds.h"

class CoreMesh;
class DrawingPane;
class DrawingTarget;
class Evaluator;
class FaceScene;
class PDEData;
class PlotBase;
class PlotList;
class Tree;
struct HistoryStore;

namespace PlotKinds {
constexpr PlotKind elevation = 1;
constexpr PlotKind mesh_count = 2;    ///< GRID with one expression.
constexpr PlotKind mesh_mapped = 3;   ///< GRID with two coordinate expressions.
constexpr PlotKind mesh_view = 4;     ///< GRID with three in a 2-D problem.
constexpr PlotKind mesh_surface = 5;  ///< GRID with three in any other problem.
constexpr PlotKind contour = 6;
constexpr PlotKind surface = 7;
constexpr PlotKind vector = 8;
constexpr PlotKind history = 10;
constexpr PlotKind summary = 11;
constexpr PlotKind modal_summary = 12;
constexpr PlotKind cdf = 13;
constexpr PlotKind tecplot = 14;
constexpr PlotKind table = 15;
constexpr PlotKind transfer = 16;
constexpr PlotKind vtk = 17;
constexpr PlotKind vtklin = 18;
constexpr PlotKind restart = 19;
constexpr PlotKind glgrid = 20;
constexpr PlotKind glcontour = 21;
constexpr PlotKind glsurface = 22;
/// The kinds of `DataExport` (13 to 19).
constexpr bool is_export(PlotKind k) {
    return k >= cdf && k <= restart;
}
}  // namespace PlotKinds

/// The value range of a plot: the level limits set-up takes from RANGE, the
/// data limits and the places of the data extremes that sampling finds.
struct PlotRange {
    double level_min = 0, data_min = 0, level_max = 0, data_max = 0;
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

/// One plot, monitor, history or export. Owns its trees (expressions, RANGE,
/// VERSUS, AT and REPORT trees), not its plot base, which plots of equal
/// geometry share and the problem's base list owns.
/// The expressions, their analysed forms and the kind are `PlotExpressions`.
class Plot : public PlotExpressions {
public:
    PDEData* const* problem = nullptr;  ///< Not owned. The run's problem slot.
    int16_t thread_index = 0;           ///< The creating thread.
    // Option bytes.
    uint8_t export_variant = 0;  ///< ACUMESH form of a TecPlot export.
    uint8_t stages = 0;
    uint8_t array_data = 0;  ///< The plot shows array values against an array.
    uint8_t trace = 0;
    uint8_t minmax = 0;          ///< Extreme values are marked (NOMINMAX clears it).
    uint8_t format_version = 0;  ///< Transfer-file version of a TRANSFER export.
    uint8_t dropout = 0;
    uint8_t with_fieldlines = 0;  ///< CONTOUR FIELDMAP.
    uint8_t fieldlines_only = 0;  ///< FIELDMAP.
    uint8_t fixed_range = 0;
    uint8_t flux_spacing = 1;
    uint8_t print_format = 0;  ///< A FORMAT string is given.
    uint8_t integrate = 0;
    uint8_t is_monitor = 0;  ///< Filed under MONITORS.
    uint8_t labelcells = 0;
    uint8_t labelnodes = 0;
    uint8_t free_aspect = 0;
    uint8_t merge = 0;
    uint8_t noheader = 0;
    uint8_t nolines = 0;
    uint8_t norm = 0;
    uint8_t notags = 0;
    uint8_t notips = 0;
    uint8_t painted = 0;
    uint8_t paint_regions = 0;  ///< Grid cells coloured by region, not by material.
    uint8_t print = 0;          ///< EXPORT or PRINT: the data also go to a text file.
    uint8_t file_only = 0;      ///< PRINTONLY.
    uint8_t mesh = 0;
    uint8_t versus = 0;  ///< A HISTORY drawn against its VERSUS expression.
    uint8_t surface_integral = 0;
    /// Of a modal HISTORY: 0 plain, 1 the curves are the modes (AT points
    /// with one function), 2 the points are the modes (no AT points).
    uint8_t history_layout = 0;
    /// The plot shows a matrix-valued function.
    uint8_t matrix_plot = 0;
    int16_t log_decades = 0;
    int16_t fieldlines = 0;
    int16_t contours = 0;
    int16_t print_points[3] = {0, 0, 0};  ///< Export grid in x, y, z.
    int16_t plot_number = 0;              ///< In the run's plot list, from 1.
    int16_t mode = 0;                     ///< Eigenmode shown; 0 when not modal.
    /// Position in the MONITORS or PLOTS list; an export's in the export list.
    int16_t list_index = 0;
    int16_t pane = 0;
    int16_t penwidth = 0;
    int16_t font = 0;
    /// PNG, SVG, JPEG, EMF and EPS sizes, then the setting given with each.
    int16_t picture_sizes[5] = {0, 0, 0, 0, 0};
    int16_t picture_settings[5] = {0, 0, 0, 0, 0};
    int32_t draw_count = 0;
    int32_t hardcopy_number = 0;
    PlotBase* plotbase = nullptr;  ///< Not owned: the problem's base list owns it.
    PlotStyle style{0, 0, 0, 0};
    /// Bit 0 logarithmic x, bit 1 logarithmic y, bit 2 logarithmic values.
    uint8_t log_axes = 0;
    TextLoc statement_loc;
    TextLoc format_loc;
    BString output_path;
    BString file_name;
    BString format;
    /// Text lines: the first expression as written (or its AS text), then
    /// the written text of each ON, ZOOM and FROM qualifier.
    BStringVector titles;
    DVector levels;
    Tree* range_min = nullptr;  ///< Owned.
    Tree* range_max = nullptr;  ///< Owned.
    BStringVector report_names;
    BStringVector expr_names;  ///< One label per plotted expression.
    BStringVector at_names;    ///< The written text of each AT point.
    BString versus_label;
    Tree* versus_expr = nullptr;  ///< Owned.
    DVector at_times;             ///< EXPORT ONLY times.
    Plot* origin = nullptr;       ///< Not owned: the plot a mode copy was made from.
    ViewPoint view;               ///< The 3-D view (VIEWPOINT, VIEWANGLE).
    // ---- Set-up, labels, range and log checks shared by every family.
    uint8_t localized = 0;     ///< The geometry has a 3-D cut or surface selection.
    uint8_t use_part_box = 0;  ///< The part box of the geometry frames the plot.
    /// Owned through the installed `PlotDrawingMaker`; null without one.
    DrawingTarget* drawing = nullptr;
    double data_box[4] = {0, 0, 0, 0};  ///< (x0, y0, x1, y1) of the last drawing.
    PlotRange range;
    PlotRange work_range, work_range2;
    DPoint3Vector at_points;          ///< AT points evaluated at set-up.
    DVector2 values;                  ///< Per expression, the samples of the last drawing.
    DVector integrals;                ///< Per expression, the integral of the last drawing.
    DVector work_levels;              ///< The level values of the last drawing.
    FaceScene* face_scene = nullptr;  ///< Owned: kept for 3-D grid redraws.
    /// Places of labels already drawn, so that new labels avoid them.
    LVector2 levels_by_row;
    NVector marks;
    uint8_t labels_placed = 0;
    DPoint2Vector label_spots;
    DBounds bounds;  ///< Box of the last 3-D drawing.

    Plot(const Plot&) = delete;
    Plot& operator=(const Plot&) = delete;
    /// Not noexcept: the nested value stores of the subclasses may report on release.
    virtual ~Plot() noexcept(false);

    /// Stores kind and problem, copies the problem's SELECT defaults (TIPS,
    /// PAINTED, merge, MINMAX, TAGS, LOGLIMIT, CONTOURS, PENWIDTH) and
    /// gives the style palette kind 0.
    void Plot_init(PlotKind plot_kind, PDEData* const* problem_slot);

    /// Appends to the list and returns the plot's 1-based number; the list
    /// grows by 32 slots when full.
    static int push(PlotList& list, Plot* plot);
    /// A new plot of the class of `kind`; "Unknown plot kind in
    /// Plot::replicate" for kinds 0, 4, 9 and above 22.
    static Plot* make(PlotKind kind, PDEData* const* problem_slot);
    /// A copy for eigenmode `for_mode`: its options, numbers, texts, copies of
    /// its trees and its (shared) base; `origin` is this plot.
    Plot* replicate(int for_mode) const;

    /// The problem the plot belongs to; null without one.
    PDEData* problem_data() const { return problem ? *problem : nullptr; }

    // ---- Drawing: set-up, labels, checks and message pages (PlotSetup.cpp,
    // PlotLabels.cpp), each family's drawing, the stored histories.
    /// Draws the plot once; `keep` numbers the drawing and files it.
    virtual void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) = 0;
    /// The first step of every drawing: mode, count, fits, geometry box,
    /// framing choice, RANGE limits and the drawing's pen.
    void plot_setup(bool keep, Evaluator& evaluator, Evaluator& second);
    /// The opening of every 2-D plot family: `plot_setup`, the plot noted as
    /// its geometry's current one, the plot mesh validated. Returns the
    /// computation mesh; null after the "EMPTY PLOT DOMAIN" page (none
    /// under PRINTONLY) and a poll of the job, when there is nothing to draw.
    CoreMesh* open_2d_plot(bool keep, Evaluator& evaluator, Evaluator& second);
    /// `data_box` from the geometry's part box (`use_part_box`) or its
    /// whole box.
    void frame_data_box();
    /// Header and footer texts of a 2-D page; report and integral lines.
    void plot_labels(bool with_reports, Evaluator& evaluator);
    /// Widens a value range to its data, keeps a tiny range visible and
    /// limits a log range; returns the level count to use instead of n.
    int ranger(PlotRange& r, int n) const;
    /// Logarithmic axes whose tested value is not positive revert to linear.
    void check_logs(int axes, double x, double y, double z);
    /// Arrows of the vectors at the geometry's arrow points over the box,
    /// coloured by magnitude in the count's bands, with boundary and legend.
    void vector_plot(const double box[4], PlotRange& r, const DPoint2Vector& vectors, DVector& lv,
                     int count, Evaluator& evaluator);
    /// The kind-3 GRID page: each plot cell at the mapped node positions.
    void mesh_plot(const double box[4], const DVector& mx, const DVector& my, PlotRange& rx,
                   PlotRange& ry);
    /// The SURFACE page of row 1 of `values` (count 0: the levels as given).
    void surface_plot(DVector& lv, int count);
    /// The height field of the values, painted far to near.
    void show_surface(const DVector& v, const DVector& lv, PlotRange& r);
    /// The GLSURFACE scene of row 1 of `values`.
    void glsurface_plot(DVector& lv, int count);
    /// Chooses the levels of a SURFACE or GLSURFACE and draws their legend
    /// into the label list.
    void surface_levels(DVector& lv, int count);
    /// Redraws a rotated SURFACE or 3-D GRID with the current `view` into
    /// the pane (GUI thread); any other kind asks "illegal rotation
    /// request". Only the data list is swapped; an error while drawing is
    /// reported, never passed on.
    void redo_plot(DrawingPane* pane);
    /// "viewpoint(x,y,angle)" of the view: the eye's x and y and its angle
    /// from the vertical in degrees, 4 digits each.
    static void view_string(BString& text, const ViewPoint& view);
    /// One-line message pages.
    void empty_plot(DrawingTarget& target);
    /// `show` false leaves the page to the caller's own swap, so that
    /// labels drawn after the message appear with it.
    void empty_plot(DrawingTarget& target, bool show);
    void unimplemented_plot(DrawingTarget& target);
    void plot_crash(DrawingTarget& target);
    /// The name itself, or in double quotes when it holds any of "+-*()".
    static BString quote_name(const char* name);
    /// The problem's computation mesh as a core mesh; none before gridding
    /// or without a problem.
    static CoreMesh* computation_mesh(PDEData* p);
    /// The name of coordinate k; "" past the problem's coordinates.
    static const char* coordinate_name(const PDEData& p, int k);
    /// `box` scaled about its centre by `factor` in x and y.
    static void scale_box(DRect2& out, const DRect2& box, double factor);
    // ---- Contour plots.
    /// Appends the point of each AT expression to `at_points`: a mesh
    /// history point when its node number is given, else the evaluated point.
    void get_atpoints(Evaluator& evaluator);
    /// Appends count field-line seeds along boundary loop `loop` (equal flux
    /// or equal length) to `at_points`.
    void get_loop_points(int loop, int count, Evaluator& evaluator);
    /// Draws the first value: levels (count > 0: chosen over the range into
    /// `levels`; 0: `levels` as given), legend, frame, contours or colour
    /// bands, extreme marks and field lines.
    void contour_plot(const double box[4], PlotRange& range, const DVector& values, DVector& levels,
                      int count, int legend_style, Evaluator& evaluator);
    /// Draws a second value over the first, with its own legend.
    void add_contour_plot(const double box[4], PlotRange& range, const DVector& values,
                          DVector& levels, int count);
    /// The integral of sampled values over the plot geometry.
    double integrate_2dplot(const DVector& values, const DVector& weights);
    // ---- Line graphs: elevations, histories and arrays.
    /// The ELEVATION page of the sampled curves (one row per value).
    void elevation(PlotRange& range, const DVector2& curves);
    /// The label list of an elevation: the outline, the path and its
    /// marks, the titles and a legend line per value.
    void lineout_labeling(PlotBase& pb);
    /// One integral per curve along the path (on revolution with
    /// SURF_INTEGRATE: over the swept surface).
    void integrate_1dplot(DVector& integrals, const DVector2& curves);
    /// The integral of y over x, exact for the quadratic through each
    /// pair of intervals; a trapezoid for a last single interval.
    static double simpsint(const DVector& x, const DVector& y);
    /// ARRAY values against the geometry's abscissa array or 1..n; the
    /// print file, when given, gets the table.
    void array_plot(PlotRange& range, Evaluator& evaluator, FILE* print_file = nullptr);
    /// Frame, axes and a group of curves over x; tag length t: 0 no inner
    /// letter, else the letter is character t of the tag.
    void line_plot(const DRect2& box, const DVector& x, const std::vector<const DVector*>& curves,
                   const char* xtitle, bool outer_tag, int tag_length, int total);
    /// A further group on the same axes, its tags led by outer_char,
    /// coloured from base + 1 of total.
    void add_line_plot(const DVector& x, const std::vector<const DVector*>& curves, char outer_char,
                       bool outer_tag, int tag_length, int base, int total);
    /// Carries the HISTORY samples of the listed histories into the store.
    static void save_histories(PlotList& list, HistoryStore& store, const NVector& histories);
    /// Gives the stored samples back to the freshly parsed histories.
    static void restore_histories(PlotList& list, HistoryStore& store, const NVector& histories);
    // ---- Print files of plots (PRINT, EXPORT).
    /// Opens the plot's print file for drawing `sequence`; null when it
    /// cannot be opened (the failure is reported).
    std::FILE* get_print_file(int sequence);
    /// Runs `write` on the print file of sequence 1 (null unless PRINT asks
    /// for one) and closes the file whatever `write` does.
    void write_print_file(const std::function<void(std::FILE*)>& write);
    /// Writes the print file's header for `value_count` values.
    void print_header(std::FILE* stream, int value_count);
    // ---- The plot file and the text pages.
    /// Writes the plot's record (pane, number, mode, sequence, title, kind,
    /// then its page's four lists) to the run's plot file.
    void write_pgx();
    /// The SUMMARY page: title and REPORT lines in one or two columns.
    void summary_plot(Evaluator& evaluator);

    // ---- Print files: names, opening, FORMAT lines, pictures of a kept
    // drawing and the text tables of drawn plots (PlotPrint*.cpp).
    /// Builds `output_path`: the FILE name, or the script's name with the
    /// two-digit `list_index` (style 1 after the extension, style 2 after
    /// "_"); then, unless `no_suffix`, the mode, stage or `seq` suffix; then
    /// the extension.
    void print_file_name(const char* ext, bool no_suffix, int style, int seq);
    /// "Writing:" and the file's name on the status panel; its line number.
    int report_filename();
    /// The ".tbl" file of a TABLE export (appended under MERGE from the
    /// second export on); null after "Can't open Export FILE".
    FILE* get_table_file(int seq);
    /// One line of column heads for `n` values laid out by `fmt`.
    void print_prototype(FILE* stream, const BString& fmt, const TextLoc& where, int n);
    /// One line of `n` values (entry 0 first) laid out by `fmt`; an
    /// exterior line is wrapped in "{ exterior: " ... " }".
    void print_point(FILE* stream, const DPoint3& first, const DPoint3& second,
                     const double* values, int n, const BString& fmt, double distance, double time,
                     const TextLoc& where, bool exterior);
    /// The picture files of a kept drawing, one per size given.
    void check_bmp();
    /// Finishes a drawn plot: its labels, the page shown, and the picture
    /// files when kept; nothing for a file-only plot.
    void show_plot(bool keep, Evaluator& evaluator);
    /// The drawn scalar rows (per plot node, `m` rows) of a 2-D plot on a
    /// regular grid over `box` (x0, y0, x1, y1).
    void print_2dplot(const double box[4], const DVector2& rows, int m, Evaluator& evaluator);
    /// The drawn vectors (per plot node) of a VECTOR plot on that grid.
    void print_vectorplot(const double box[4], const DPoint2Vector& vectors, Evaluator& evaluator);
    void print_2dplotx(const double box[4], const DVector2* rows, int m,
                       const DPoint2Vector* vectors, int c, Evaluator& evaluator);
    /// The curves (one row per expression over the path's plot nodes) of
    /// an ELEVATION and their integrals.
    void print_lineout(const DVector2& curves, const DVector& integrals);

protected:
    Plot(PlotKind plot_kind, PDEData* const* problem_slot);
};

/// ELEVATION (kind 1).
class ElevationPlot : public Plot {
public:
    DVector2 curves;  ///< Sampled curve values, one row per expression.
    ElevationPlot(PlotKind k, PDEData* const* p) : Plot(k, p) {}
    void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) override;
};

/// GRID forms (kinds 2 to 5).
class MeshPlot : public Plot {
public:
    DVector2 curves;
    MeshPlot(PlotKind k, PDEData* const* p) : Plot(k, p) {}
    void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) override;
    /// Kind 3 after its opening: the two coordinate samples and their page.
    void mapped_grid(bool keep, Evaluator& evaluator);
};

class ContourPlot : public Plot {
public:
    ContourPlot(PlotKind k, PDEData* const* p) : Plot(k, p) {}
    void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) override;
};

class SurfacePlot : public Plot {
public:
    SurfacePlot(PlotKind k, PDEData* const* p) : Plot(k, p) {}
    void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) override;
};

class VectorPlot : public Plot {
public:
    DPoint2Vector arrows;  ///< One vector per sample point.
    VectorPlot(PlotKind k, PDEData* const* p) : Plot(k, p) {}
    void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) override;
};

class GLMeshPlot : public Plot {
public:
    GLMeshPlot(PlotKind k, PDEData* const* p) : Plot(k, p) {}
    void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) override;
    /// The listed surfaces as OpenGL triangles coloured by region or material.
    void glmesh_plot(CoreMesh& mesh, const std::vector<std::pair<int, int>>& faces,
                     Evaluator& evaluator);
};

class GLContourPlot : public Plot {
public:
    GLContourPlot(PlotKind k, PDEData* const* p) : Plot(k, p) {}
    void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) override;
    /// The listed surfaces of the mesh as OpenGL triangles coloured by the
    /// value in the count's levels (count 0: the levels as given).
    void glcontour_plot(CoreMesh& mesh, const std::vector<std::pair<int, int>>& faces, DVector& lv,
                        int count, Evaluator& evaluator);
};

class GLSurfacePlot : public Plot {
public:
    GLSurfacePlot(PlotKind k, PDEData* const* p) : Plot(k, p) {}
    void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) override;
};

/// SUMMARY (kind 11) and MODAL SUMMARY (kind 12).
class SummaryPlot : public Plot {
public:
    SummaryPlot(PlotKind k, PDEData* const* p) : Plot(k, p) {}
    void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) override;
};

/// HISTORY (kind 10): values against time, stage or a VERSUS quantity.
class HistoryPlot : public Plot {
public:
    /// 'T' time history, 'S' stage history; 'X' until the reader resolves it.
    uint8_t kind_letter = 'X';
    DVector abscissa;
    DVector3 samples;  ///< [expression][point or mode]: one value per instant.
    DVector2 history_integrals;
    double start_after = -1e37;  ///< Only instants after it are drawn.
    double window = 0;           ///< When positive, only the last `window` is drawn.
    double time_range[2] = {0, 0};

    HistoryPlot(PlotKind k, PDEData* const* p) : Plot(k, p) {}
    void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) override;
    /// The curves over the kept instants; the print file, when given, gets
    /// the table of the kept samples.
    void time_plot(PlotRange& range, Evaluator& evaluator, FILE* print_file = nullptr);
};

/// The run's plots 1..`count`; owns them.
class PlotList {
public:
    int32_t count = 0;
    int32_t limit = 0;
    Plot** items = nullptr;  ///< Owned: `limit` + 1 slots, slot 0 unused.
    int16_t thread_index = 0;

    PlotList();
    PlotList(const PlotList&) = delete;
    PlotList& operator=(const PlotList&) = delete;
    ~PlotList();

    /// Plot k (1..`count`); null outside.
    Plot* operator[](int k) const { return k >= 1 && k <= count ? items[k] : nullptr; }
    /// max(count, limit) + 1 slots, the handles moved, the rest empty.
    void resize(int new_count, int new_limit);
};
