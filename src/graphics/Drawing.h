#pragma once
/// The device-independent drawing surface of plots, domain and mesh views and
/// the status views of a run. It owns a page of display lists, maps world
/// coordinates of the current plot to page fractions and appends ops to the
/// current list. It never touches a device: a GUI pane replays the page, the
/// plot file stores it and the picture writers render it.
///
/// A drawing is used by one thread at a time; everything that touches
/// display chains goes to the GUI thread.

#include <cstdint>
#include <cstdio>

#include "DrawList.h"
#include "PageList.h"
#include "containers/BVector.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/Rect.h"
#include "containers/SPointVector.h"
#include "toolkit/DBounds.h"
#include "toolkit/DPoint.h"
#include "toolkit/DTransform.h"

class BFile;
class BStringVector;
class DrawingPane;
class PlotStyle;
class ViewPoint;

class Drawing {
public:
    DrawList* current = nullptr;  ///< Not owned: a list of `page`.
    PageList* page = nullptr;     ///< Owned.
    DrawingPane* pane = nullptr;  ///< Not owned. The connected GUI pane, or none.
    PlotStyle* style = nullptr;   ///< Not owned.
    int32_t list_number = 1;      ///< As last given to `select_list`.
    // 2-D log flags, 3-D log flags and the equal-z flag, effective 2-D log mode.
    uint8_t log_x = 0, log_y = 0;
    uint8_t log3_x = 0, log3_y = 0, log3_z = 0, equal_z = 0;
    int16_t log_mode = 0;  ///< 1 log x, 2 log y.
    // World window: fx = (x - win_x0) / win_xrange, fy likewise.
    double win_x0 = 0, win_y0 = 0, win_xrange = 0, win_yrange = 0;
    // Work storage.
    SPointVector work{"Drawing::work", ThreadIndex(-1)};  ///< Every polyline passes here.
    DPoint2Vector dwork{"Drawing::dwork", ThreadIndex(-1)};
    DPoint3Vector band_poly{"Drawing::band_poly", ThreadIndex(-1)};
    DPoint3Vector band_lower{"Drawing::band_lower", ThreadIndex(-1)};
    DPoint2Vector band_upper{"Drawing::band_upper", ThreadIndex(-1)};

    // The 2-D plot geometry, in data units and plot units (natural logarithms
    // on logarithmic axes).
    DRect2 data_box{};
    DRect2 plot_box{};
    DRect2 frame_box{};
    double x_span = 0, y_span = 0;
    double centre_x = 0, centre_y = 0;
    double char_width = 0, char_height = 0;

    // The 3-D geometry, in plot units.
    DBounds box3;
    double scale3_x = 0, scale3_y = 0, scale3_z = 0;
    float box_margin = 0;       ///< The margin factor c.
    DPoint3 corners[9]{};       ///< Box corners 1 to 8 (after the margin).
    DPoint2 corner_pages[9]{};  ///< Their projections.
    DPoint3 data_corners[9]{};  ///< Corners 1 to 8 of the unscaled data box.
    DTransform projection;      ///< Translation, scaling, rotations, viewer distance.
    DTransform rotation;        ///< The same two rotations only.
    DPoint3 view_eye{};         ///< The eye position of the last `set_view`.

    /// All geometry zero, then `init`.
    Drawing();
    /// As above, then `connect` (pane) and the style.
    Drawing(DrawingPane* connect_pane, PlotStyle* plot_style);
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;
    /// Tells the pane it has no page, then deletes the page (on the GUI thread).
    virtual ~Drawing();

    /// Repaints the connected pane; nothing without a pane.
    virtual void redraw();
    /// Hook for the drawing's warnings; empty here.
    virtual void message(const char* text);

    /// No current list, list number 1, a new page (a page held before is
    /// deleted), no pane and no style.
    void init();
    /// List number 1; with a pane, the pane replays this page and the current
    /// list becomes `DataList`.
    void connect(DrawingPane* connect_pane);
    void set_pane_flag(int value);
    /// Enables or disables the connected pane's popup plot menu.
    void set_menu_enabled(bool on);

    // List and window.
    /// 1 to 4 select data, label, header and footer list; the number is
    /// stored for any n, other values leave the current list.
    void select_list(int n);
    /// Width-to-height ratio of list n's page area (1 for other n).
    static double aspect_factor(int n);
    /// World window; with aspect, list 1 to 4's factor widens x (above 1) or
    /// y (below 1) from the lower-left corner.
    void set_window(const DRect2& r, bool aspect);
    void set_window_xy(bool aspect, double xa, double ya, double xb, double yb);
    SPoint to_page(double x, double y) const;
    SPoint to_page(const DPoint2& p) const { return to_page(p.x, p.y); }

    // Pen and colour.
    void color(int pen, int brush);
    void pencolor(int index);
    void brushcolor(int index);
    void penwidth(int width);
    void penstyle(int style);

    // Geometry primitives. The log forms take ln x for flag bit 0 and ln y
    // for bit 1 first.
    void move(const DPoint2& p);
    void move_xy(double x, double y);
    void move_log(const DPoint2& p, int flags);
    void move_log_xy(double x, double y, int flags);
    void draw(const DPoint2& p);
    void draw_xy(double x, double y);
    void draw_log(const DPoint2& p, int flags);
    void draw_log_xy(double x, double y, int flags);
    void line(const DPoint2& a, const DPoint2& b);
    void line_xy(double xa, double ya, double xb, double yb);
    void line_log(const DPoint2& a, const DPoint2& b, int flags);
    void line_log_xy(double xa, double ya, double xb, double yb, int flags);
    void rect(const DRect2& r);
    void rect_log(const DPoint2& a, const DPoint2& b, int flags);
    void rectfill(const DRect2& r);
    void ellipse(const DRect2& r);
    void ellipsefill(const DRect2& r);
    void arc(const DRect2& r, double a, double b);
    void arcfill(const DRect2& r, double a, double b);
    /// The three points, not closed.
    void triangle(const DPoint2& a, const DPoint2& b, const DPoint2& c);
    void trianglefill(const DPoint2& a, const DPoint2& b, const DPoint2& c);
    void poly(const DPoint2Vector& points);
    /// count points from index first.
    void poly_range(const DPoint2Vector& points, int first, int count);
    /// The shorter length counts.
    void poly_xy(const DVector& x, const DVector& y);
    void poly_log(const DPoint2Vector& points, int flags);
    void poly_log_xy(const DVector& x, const DVector& y, int flags);
    void polyfill(const DPoint2Vector& points);
    void polyfill_xy(const DVector& x, const DVector& y);
    void clipwin(const DRect2& r);
    /// With the drawing's own log flags.
    void clipwin_log(const DRect2& r);
    void unclip();

    // Text.
    /// Size in whole text lines per list height; the style's font family.
    void txfont(int size, int text_style, int angle);
    void label_font(int angle);
    void title_font(int angle);
    void txfont_size(int size, int angle);
    void txcenter(double h, double v);
    void txcolor(int index, int flag);
    /// `DLmove`, then `DLprint` unless the text is empty or null.
    void text(const DPoint2& p, const char* s);
    void text_xy(const char* s, double x, double y);
    void text_log(const DPoint2& p, const char* s, int flags);
    void text_log_xy(const char* s, double x, double y, int flags);
    void print(const char* s);

    // Composite shapes.
    /// Line P-Q with two barbs of relative length s at Q, in page fractions.
    void arrow(const DPoint2& p, const DPoint2& q, double s);
    void arrow_delta(const DPoint2& p, double dx, double dy, double s);
    /// Elliptic arc as chords from a start point on it.
    void arc_lines(const DPoint2& start, double rx, double ry, double start_angle, double sweep,
                   double max_chord, double rotation);
    /// Filled triangle; flags bit 2 P2-P3, bit 1 P3-P1, bit 0 P1-P2 edges.
    void triangle_fill(const DPoint2& p1, const DPoint2& p2, const DPoint2& p3, int fill, int edge,
                       int flags);
    /// Curved triangle of corners P1, P3, P5 and edge midpoints P2, P4, P6.
    void hexagon_fill(const DPoint2 p[6], int fill, int edge, int flags);
    void nonagon_fill(const DPoint2 p[9], int fill, int edge, int flags);
    /// Filled contour bands of the levels in one triangle; an empty level
    /// list draws nothing.
    void contour_fill(const DPoint2& p1, const DPoint2& p2, const DPoint2& p3,
                      const DVector& levels, bool no_low_fill, double v1, double v2, double v3);

    // ---- Plot frames, ticks, curves and legends of 2-D plots.
    /// Nice ticks: values i * s * p for i from i1 to i2; exponent e of p;
    /// k minor intervals per step.
    struct TickStep {
        double s = 1, p = 1;
        int i1 = 1, i2 = 1, e = 0, k = 1;
    };
    /// Decades d1..d2 of a log axis and the ticks per decade (1 to 4).
    struct LogDecades {
        int d1 = 0, d2 = 0, density = 1;
    };
    static TickStep nice_step(int n, double lo, double hi, double tolerance);
    /// Over ln lo .. ln hi: the logarithms are given.
    static LogDecades log_decades(int n, double ln_lo, double ln_hi);
    static void linear_ticks(int n, DVector& values, bool expand, bool pin, double lo, double hi);
    static void log_ticks(int n, DVector& values, bool expand, double lo, double hi);
    /// The 2-D plot geometry and world window; flags bit 0 log x, bit 1 log
    /// y; equal: one scale on both axes. Writes `DLsetplotmap`.
    void set_plot_map(int flags, bool equal, double x1, double y1, double x2, double y2);
    void set_plot_map_margin(const DRect2& r, int flags, bool equal);
    void set_plot_map_rect(const DRect2& r, int flags, bool equal);
    /// The frame rectangle and both axes, linear or logarithmic as set.
    void axes(const char* xtitle, const char* ytitle);
    void plot_frame(const DRect2& r, int flags, bool equal, const char* xtitle,
                    const char* ytitle);
    void plot_title(const char* text);
    void xy_plot(const DVector& x, const DVector& y, int flags, const char* xtitle,
                 const char* ytitle);
    /// Data curves in plot units, each drawn as `DLpoly` and labelled by
    /// `curve_label`; `labels` collects the label places of one plot.
    void curve(const DVector& x, const DVector& y, DPoint2Vector& labels, const char* text);
    void curve_points(const DPoint2Vector& points, DPoint2Vector& labels, const char* text);
    void curve_segments(const DVector& x, const DVector& y, DPoint2Vector& labels,
                        const char* text, const BVector& mask);
    void curve_segments_points(const DPoint2Vector& points, DPoint2Vector& labels,
                               const char* text, const BVector& mask);
    /// The curve, then its label at a random spot clear of earlier labels.
    void curve_label(const DPoint2Vector& points, DPoint2Vector& labels, const char* text);
    /// The legend of levels L1..Ln into the current list; number 0 or 1 a
    /// single legend, 2 and up a second beside it.
    void level_legend(const DVector& levels, bool minmax, bool exponents, bool bars,
                      const BStringVector& titles, double vmin, double vmax, int number);

    // Characters for labels.
    static char label_char(int n);
    static char digit36_char(int n);
    static char hex_char(int n);

    /// Optional prefix and a blank, "R(%g,%g) U(%g,%g)", optional suffix.
    static void print_rect(FILE* file, const char* prefix, const DRect2& r, const char* suffix);

    // Output of a page.
    /// Height of an exported page of the given width: three quarters, rounded down.
    static int export_height(int width) { return width * 3 / 4; }
    /// Kind 2 writes "<name>.eps", 3 "<name>.svg", others nothing; the page's
    /// export viewports hold while it is written. GUI thread only.
    void export_page(const char* name, int kind, int width, int pen);
    /// `export_page` on the GUI thread; from any other thread task 50, waiting.
    void post_export_page(const char* name, int kind, int width, int pen);

    // ---- The 3-D view: a box around the data, a view point and a
    // perspective projection onto the page.
    /// The 3-D box of the bounds (flags bit 0 log x, bit 1 log y, bit 2 log
    /// z), widened by the margin factor c; equal xy gives x and y one scale,
    /// equal z gives z the scale of x. The data box and plot box become the
    /// square that holds every projected corner. "BAD X-Coordinate ..." when
    /// an x or y range is empty.
    void set_3d_box(const DBounds& bounds, int flags, bool equal_xy, bool equal_z, double c);
    /// Resolves the view point against the 3-D box and builds the projection
    /// and the rotation-only transform; the record is not changed.
    void set_view(const ViewPoint& view);
    /// The projected point in plot units and its depth (smaller is nearer).
    DPoint2 project3(const DPoint3& p, double* depth = nullptr) const;
    /// Page fractions of a 3-D point; the log form takes ln x, ln y, ln z
    /// for flag bits 0, 1 and 2 first.
    SPoint to_page3(const DPoint3& p) const;
    SPoint to_page3_log(const DPoint3& p, int flags) const;
    void move3(const DPoint3& p);
    void move3_xyz(double x, double y, double z);
    void move3_log(const DPoint3& p, int flags);
    void draw3(const DPoint3& p);
    void draw3_xyz(double x, double y, double z);
    void draw3_log(const DPoint3& p, int flags);
    void line3(const DPoint3& a, const DPoint3& b);
    void line3_log(const DPoint3& a, const DPoint3& b, int flags);
    /// A line between two plane points at height z.
    void line3_z(const DPoint2& a, const DPoint2& b, double z);
    /// The rectangle of the two projected points.
    void rect3(const DPoint3& a, const DPoint3& b);
    void rectfill3(const DPoint3& a, const DPoint3& b);
    /// `DLmove` to the first point, `DLdraw` to each further one.
    void polyline3(const DPoint3Vector& points);
    /// At least 2 points; y and z at least as long as x.
    void polyline3_xyz(const DVector& x, const DVector& y, const DVector& z);
    void polyline_at_z(const DPoint2Vector& points, double z);
    void polyline_xy_at_z(const DVector& x, const DVector& y, double z);
    /// `DLmove` and, for a non-empty text, `DLprint`.
    void text3(const DPoint3& p, const char* s);
    /// A text printed only when its switch is on.
    struct SwitchText {
        bool on = false;
        const char* text = nullptr;
    };
    void text3_if(const DPoint3& p, const SwitchText& t);
    /// An elliptic arc at height z from a start point on it, a `DLmove` and
    /// one `DLdraw` per step of at most 10 degrees; nothing when rx, ry or
    /// the sweep is 0.
    void arc3(const DPoint2& start, double z, double rx, double ry, double start_angle,
              double sweep);
    /// The same arc clipped step by step to the rectangle, as 3-D lines.
    void arc3_clipped(const DPoint2& start, const DRect2& clip, double z, double rx, double ry,
                      double start_angle, double sweep);
    /// The visible edges of the box and, along edges chosen by the near
    /// corner, the axis names (null: none) and unless no_numbers the values
    /// of the ranges at the data ends.
    void box3_axes(const DRect3& ranges, const char* xname, const char* yname, const char* zname,
                   bool no_numbers);
    /// A line between projected corners i and j unless one of them is k.
    void box3_edge(int i, int j, int k);
    /// The small orientation view of the rotation control (angles in radians).
    void view_triad(double D, double theta, double phi);
    /// Two centred lines at (0.5, 0.6) and (0.5, 0.4) of the list, size 7, gray90.
    void two_line_caption(const char* first, const char* second);

    // ---- The plot file.
    /// The page's data, label, header and footer lists as stored lists with
    /// ids 4n to 4n+3; a drawing without a page writes nothing.
    void write_lists(BFile& file, int n);
    /// `write_lists` on the GUI thread; from any other thread task 24,
    /// waiting. A write that fails on the GUI thread is raised here too.
    void writeplot(BFile& file, int n);

    // OpenGL scene ops, always into the page's `DataList`.
    /// The bounding box, then a grey frame of the box enlarged by a tenth of
    /// its extent on each side (the caller's box is enlarged in place) with
    /// the axis letters.
    void gl_boundbox(DRect3& box);
    /// Vertices (x, y, z, palette index) and triangles of vertex numbers.
    void gl_cells(const SPoint4Vector& vertices, const LPoint3Vector& triangles);
    void gl_lines(const LPointVector& segments);
    void gl_line_list(const SPoint3Vector& points);

private:
    // Axes of the 2-D plot map.
    void frame_layout();
    void text_setup(bool y_axis, const char* title);
    void linear_axis(bool y_axis);
    void log_axis(bool y_axis);
    void tick_mark(bool y_axis, double at, double length, bool major);
    void drop_page();
    void log_point(double& x, double& y, int flags) const;
    void work_point(double x, double y);
    void write_work(int op);
    void fill_work(int pen, int brush);
    void band_split(double level, double width);
};
