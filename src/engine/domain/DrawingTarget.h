#pragma once
/// The drawing calls the domain makes when it draws itself. The graphics
/// layer owns the drawing itself (display lists, pages, palette and plot
/// styles), so the engine declares only the calls it needs and the graphics
/// drawing implements them. Colours are palette indices, positions world
/// coordinates.

#include "containers/BVector.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/LPointVector.h"
#include "containers/SPointVector.h"
#include "containers/Rect.h"
#include "runtime/BStringVector.h"
#include "toolkit/DPoint.h"

class BFile;
class DrawingPane;
class ViewPoint;

/// The palette's fixed colours the mesh views draw in.
enum class FixedColor : int {
    black,
    red,
    orange,
    green,
    blue,
    magenta,
    gray50,
    gray75,
    white,
    yellow,
    cyan,
    gray60,
    gray90
};

/// Where line work and labels go.
class DrawingTarget {
public:
    /// A line piece from a to b.
    virtual void line3(const DPoint3& a, const DPoint3& b) = 0;
    /// A text at a point.
    virtual void text3(const DPoint3& at, const char* text) = 0;

    // The plane drawing of the domain pictures.
    virtual void pencolor(int index) = 0;
    /// Text size in lines per list height, style and angle.
    virtual void txfont(int size, int style, int angle) = 0;
    /// Horizontal and vertical fractions of the text box placed on the point.
    virtual void txcenter(double h, double v) = 0;
    virtual void txcolor(int index, int flag) = 0;
    /// The style's title font at the angle.
    virtual void title_font(int angle) = 0;
    virtual void text(const DPoint2& at, const char* text) = 0;
    virtual void line_xy(double xa, double ya, double xb, double yb) = 0;
    /// A filled triangle outlined in its own colour along the edges the
    /// flags name (1 a-b, 2 b-c, 4 c-a; 7 all).
    virtual void triangle_fill(const DPoint2& a, const DPoint2& b, const DPoint2& c, int fill,
                               int outline, int edges) = 0;
    /// An elliptic arc from a start point on it, as chords no longer than
    /// max_chord; angles in radians, rotation the ellipse's tilt.
    virtual void arc_lines(const DPoint2& start, double rx, double ry, double start_angle,
                           double sweep, double max_chord, double rotation) = 0;
    /// The plot map on the window, widened by 5 % on each side.
    virtual void set_plot_map_margin(const DRect2& window) = 0;
    /// Axes of the plot map with the two axis titles.
    virtual void axes(const char* xtitle, const char* ytitle) = 0;
    /// A plot frame over the window with the two axis titles.
    virtual void plot_frame(const DRect2& window, const char* xtitle, const char* ytitle) = 0;

    // The status drawing of a run.
    /// Empties the drawing.
    virtual void clear() = 0;
    /// Shows what has been drawn.
    virtual void swap_redraw() = 0;

    // The palette.
    /// The colour of level i of n (`PlotStyle::level_color` of the drawing's style).
    virtual int level_color(int i, int n) const = 0;
    virtual int domain_color() const = 0;
    virtual int feature_color() const = 0;
    virtual int marker_color() const = 0;

    // The mesh drawings and the debug views of a mesh.
    /// Makes list n current: 1 data, 2 labels, 3 header, 4 footer.
    virtual void select_list(int n) = 0;
    /// The world window of the current list (x widened to the list's aspect when asked).
    virtual void set_window(const DRect2& window, bool aspect) = 0;
    virtual void unclip() = 0;
    /// The 3-D data box with its log flags, enlarged by the factor.
    virtual void set_3d_box(const DRect3& box, int log_flags, double factor) = 0;
    virtual void set_view(const ViewPoint& view) = 0;
    /// The 3-D box drawn with the three axis names.
    virtual void box3_axes(const char* x, const char* y, const char* z) = 0;
    virtual void move(const DPoint2& p) = 0;
    virtual void draw(const DPoint2& p) = 0;
    /// A rectangle outline.
    virtual void rect(const DRect2& r) = 0;
    /// A filled curved triangle: corner, side middle, corner, side middle,
    /// corner, side middle; edges as `triangle_fill`.
    virtual void hexagon_fill(const DPoint2 points[6], int fill, int outline, int edges) = 0;
    /// The style's footer text size.
    virtual void footer_font() = 0;
    /// The palette index of a fixed colour.
    virtual int fixed_color(FixedColor c) const = 0;
    /// The style's colour of mesh lines.
    virtual int mesh_color() const = 0;
    // The curves of the plot meshes.
    /// A polyline through the points.
    virtual void poly(const DPoint2Vector& points) = 0;
    /// A data curve through the points; a non-empty text is placed as its
    /// label clear of the positions in labels, to which its place is added.
    virtual void curve_points(const DPoint2Vector& points, DPoint2Vector& labels,
                              const char* text) = 0;
    /// A line between two plane points at height z.
    virtual void line3_z(const DPoint2& a, const DPoint2& b, double z) = 0;
    // ---- The 3-D pictures of faces and the status views. Targets that draw
    // no 3-D pictures or have no pane ignore them.
    /// Pen and brush colour of what follows.
    virtual void color(int pen, int brush) { (void)pen, (void)brush; }
    /// A filled polygon through the points (not closed).
    virtual void polyfill(const DPoint2Vector& points) { (void)points; }
    /// Which view the connected pane redraws after a rotation.
    virtual void set_pane_flag(int value) { (void)value; }
    /// Binds the drawing to a GUI pane (opaque here: the GUI owns it).
    virtual void connect_pane(DrawingPane* pane) { (void)pane; }
    /// Only the data list's finished picture becomes the shown one; then the
    /// connected pane repaints. A rotated plot redraws through it.
    virtual void swap_data_redraw() {}
    /// Enables or disables the connected pane's popup plot menu.
    virtual void set_menu_enabled(bool on) { (void)on; }
    /// The style's label font at the angle.
    virtual void label_font(int angle) { title_font(angle); }
    /// The projection of a 3-D point in plot units, and its depth (smaller
    /// is nearer the viewer), through the view of the last `set_view`.
    virtual DPoint2 project3(const DPoint3& p, double& depth) const {
        depth = 0;
        return {p.x, p.y};
    }
    /// The eye position of the last `set_view`.
    virtual DPoint3 view_eye() const { return {0, 0, 0}; }
    /// The pen width of what follows (plot pages); targets without pens ignore it.
    virtual void penwidth(int width) { (void)width; }
    /// The drawing as a picture file: kind 2 EPS, 3 SVG, 4 PNG, 5 JPEG, of
    /// width `size` with its setting; targets without picture writers write none.
    virtual void exportplot(const char* path, int kind, int size, int setting) {
        (void)path, (void)kind, (void)size, (void)setting;
    }
    // ---- The plot file.
    /// Writes the page's data, label, header and footer lists as stored lists
    /// with ids 4n to 4n+3. Targets that file pages override it; the default
    /// raises "DrawingTarget::writeplot not built".
    virtual void writeplot(BFile& file, int n);

    // ---- Frames, ticks, curves and legends of the 2-D plot pages. A target
    // that keeps no plot page ignores the drawing calls; the curves reach
    // `curve_points` run by run.
    /// The plot map over the window widened by 5 % at each end (of the
    /// logarithm on a log axis); flags bit 0 log x, bit 1 log y.
    virtual void set_plot_map_margin(const DRect2& window, int flags, bool equal) {
        (void)window, (void)flags, (void)equal;
    }
    /// `set_plot_map_margin`, then `axes`.
    virtual void plot_frame(const DRect2& window, int flags, bool equal, const char* xtitle,
                            const char* ytitle) {
        (void)window, (void)flags, (void)equal, (void)xtitle, (void)ytitle;
    }
    /// A data curve of x and y, labelled as `curve_points`; the lengths
    /// must agree.
    virtual void curve(const DVector& x, const DVector& y, DPoint2Vector& labels,
                       const char* text);
    /// The curve broken where the mask is 0 and after a point marked 3,
    /// each run labelled.
    virtual void curve_segments(const DVector& x, const DVector& y, DPoint2Vector& labels,
                                const char* text, const BVector& mask);
    /// Tick values of n intervals over lo..hi (at most 64); pinned ends
    /// become lo and hi.
    virtual void linear_ticks(int n, DVector& values, bool expand, bool pin, double lo,
                              double hi) = 0;
    /// Tick values of the decades over lo..hi, at most n per decade's density.
    virtual void log_ticks(int n, DVector& values, bool expand, double lo, double hi) = 0;
    /// The level legend of a contour, surface or vector plot into the current list.
    virtual void level_legend(const DVector& levels, bool minmax, bool exponents, bool bars,
                              const BStringVector& titles, double vmin, double vmax,
                              int number) {
        (void)levels, (void)minmax, (void)exponents, (void)bars, (void)titles, (void)vmin,
            (void)vmax, (void)number;
    }

    /// Filled contour bands of the levels in one triangle.
    virtual void contour_fill(const DPoint2& p1, const DPoint2& p2, const DPoint2& p3,
                              const DVector& levels, bool no_low_fill, double v1, double v2,
                              double v3) {
        (void)p1, (void)p2, (void)p3, (void)levels, (void)no_low_fill, (void)v1, (void)v2,
            (void)v3;
    }
    /// An arrow from p along (dx, dy) with barbs of relative length s.
    virtual void arrow_delta(const DPoint2& p, double dx, double dy, double s) {
        (void)p, (void)dx, (void)dy, (void)s;
    }
    // ---- OpenGL scenes of the rotatable panes, into the data list.
    /// The scene's bounding box (enlarged in place by the frame it draws).
    virtual void gl_boundbox(DRect3& box) { (void)box; }
    /// Vertices (x, y, z, palette index) and triangles of vertex numbers.
    virtual void gl_cells(const SPoint4Vector& vertices, const LPoint3Vector& triangles) {
        (void)vertices, (void)triangles;
    }
    /// Line segments between vertex numbers of the last `gl_cells`.
    virtual void gl_lines(const LPointVector& segments) { (void)segments; }
    /// A list of 3-D line points.
    virtual void gl_line_list(const SPoint3Vector& points) { (void)points; }
    /// Clipping to the rectangle (world coordinates) until `unclip`.
    virtual void clipwin(const DRect2& r) { (void)r; }
    /// The world window of the last plot map (its frame box), so a second
    /// drawing on the page can return to it after another list.
    virtual DRect2 frame_window() const { return DRect2{0, 0, 1, 1}; }

    /// The runs of a masked curve: run(first, last) for each stretch of
    /// points the mask keeps, broken after a point marked 3.
    template <class Run>
    static void for_each_run(int n, const BVector& mask, Run run) {
        int first = 0;
        for (int k = 1; k <= n; ++k) {
            const int m = k <= mask.length ? mask[k] : 1;
            if (m == 0) {
                if (first) run(first, k - 1);
                first = 0;
                continue;
            }
            if (!first) first = k;
            if (m == 3) {
                run(first, k);
                first = 0;
            }
        }
        if (first) run(first, n);
    }

    // ---- The line graphs of elevation, history and array plots.
    /// The data window of the plot map (plot units: natural logarithms on
    /// a logarithmic axis); empty on a target without a plot map.
    virtual DRect2 data_window() const { return DRect2{0, 0, 0, 0}; }
    /// Bit 0 logarithmic x, bit 1 logarithmic y, as the plot map set them.
    virtual int log_flags() const { return 0; }
    /// The plot map over exactly the window (no margin).
    virtual void set_plot_map_rect(const DRect2& window, int flags, bool equal) {
        (void)window, (void)flags, (void)equal;
    }
    /// The label characters of curves and points: 1..26 'a'..'z', then
    /// 'A'..'Z'; 0..9 the digits, then 'A'..'Z' (base 36).
    static char label_char(int n) {
        if (n <= 26) return static_cast<char>('a' + n - 1);
        if (n <= 52) return static_cast<char>('A' + n - 27);
        return static_cast<char>(n + 44);
    }
    static char digit36_char(int n) {
        if (n >= 0 && n <= 9) return static_cast<char>('0' + n);
        if (n >= 10 && n <= 36) return static_cast<char>(n + 55);
        return 0;
    }

protected:
    ~DrawingTarget() = default;
};
