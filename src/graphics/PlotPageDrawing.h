/*
 * Joins two interfaces in one object: the engine calls the virtual methods of DrawingTarget, and
 * most of them pass straight on to the method of the same name in Drawing or FDrawing, which do
 * the work. A few adapt the call on the way, by fixing arguments, turning a reference into a
 * pointer or packing flags, and the ones that need the palette, the style or the page's lists are
 * defined in the source file. Drawings are made and destroyed through PlotPageMaker, which ties
 * each one to the style of its plot, and install_plot_pages() has to run before the first plot
 * that should use them.
 */
#pragma once
/// The drawing of a plot page as the engine sees it: an `FDrawing` that
/// answers the engine's `DrawingTarget` calls, and the maker the programs
/// install so that every plot draws into one.

#include "FDrawing.h"
#include "domain/DrawingTarget.h"
#include "plot/PlotDrawing.h"
#include "plot/PlotStyle.h"

class PlotPageDrawing final : public FDrawing, public DrawingTarget {
public:
    // Keeps the pointer, not a copy: the style must outlive the drawing, and a change made to it
    // later shows in the next colour or font asked for. mesh_color() and footer_font() accept a
    // null style and fall back to defaults.
    explicit PlotPageDrawing(PlotStyle* plot_style) { style = plot_style; }

    // The Drawing:: prefix prevents an endless recursion, because a bare line3(a, b) would find
    // this override again. The same holds for the other forwarders that pass on the arguments they
    // were given.
    void line3(const DPoint3& a, const DPoint3& b) override { Drawing::line3(a, b); }
    void text3(const DPoint3& at, const char* s) override { Drawing::text3(at, s); }
    void pencolor(int index) override { Drawing::pencolor(index); }
    // footer_font() comes through here as well, with its size already cut to a whole number.
    void txfont(int size, int text_style, int angle) override {
        Drawing::txfont(size, text_style, angle);
    }
    void txcenter(double h, double v) override { Drawing::txcenter(h, v); }
    void txcolor(int index, int flag) override { Drawing::txcolor(index, flag); }
    void title_font(int angle) override { Drawing::title_font(angle); }
    void text(const DPoint2& at, const char* s) override { Drawing::text(at, s); }
    void line_xy(double xa, double ya, double xb, double yb) override {
        Drawing::line_xy(xa, ya, xb, yb);
    }
    void triangle_fill(const DPoint2& a, const DPoint2& b, const DPoint2& c, int fill, int outline,
                       int edges) override {
        Drawing::triangle_fill(a, b, c, fill, outline, edges);
    }
    void arc_lines(const DPoint2& start, double rx, double ry, double start_angle, double sweep,
                   double max_chord, double rotation) override {
        Drawing::arc_lines(start, rx, ry, start_angle, sweep, max_chord, rotation);
    }
    /// Mesh and domain views: linear axes, one scale on both.
    void set_plot_map_margin(const DRect2& window) override {
        Drawing::set_plot_map_margin(window, 0, true);
    }
    void axes(const char* xtitle, const char* ytitle) override { Drawing::axes(xtitle, ytitle); }
    void plot_frame(const DRect2& window, const char* xtitle, const char* ytitle) override {
        // Flags 0 and equal scaling are fixed here, so callers of this short form get the same
        // linear, one-scale map as from the short set_plot_map_margin(). The five-argument form
        // below leaves both choices to the caller.
        Drawing::plot_frame(window, 0, true, xtitle, ytitle);
    }
    /// Every list of the page emptied, both chains.
    void clear() override;
    void swap_redraw() override { FDrawing::swap_redraw(); }
    // The style goes in as an argument, so this line itself does not dereference it.
    int level_color(int i, int n) const override { return PlotStyle::level_color(style, i, n); }
    int domain_color() const override;
    int feature_color() const override;
    int marker_color() const override;
    void select_list(int n) override { Drawing::select_list(n); }
    void set_window(const DRect2& window, bool aspect) override {
        Drawing::set_window(window, aspect);
    }
    void unclip() override { Drawing::unclip(); }
    void set_3d_box(const DRect3& box, int log_flags, double factor) override;
    void set_view(const ViewPoint& view) override { Drawing::set_view(view); }
    /// The box with the data ranges at the ends of its axes.
    void box3_axes(const char* x, const char* y, const char* z) override;
    void move(const DPoint2& p) override { Drawing::move(p); }
    void draw(const DPoint2& p) override { Drawing::draw(p); }
    void rect(const DRect2& r) override { Drawing::rect(r); }
    // The 6 in the parameter is not enforced by the language, since the array arrives as a plain
    // pointer: the caller has to supply six points.
    void hexagon_fill(const DPoint2 points[6], int fill, int outline, int edges) override {
        Drawing::hexagon_fill(points, fill, outline, edges);
    }
    void footer_font() override;
    int fixed_color(FixedColor c) const override;
    int mesh_color() const override;
    void poly(const DPoint2Vector& points) override { Drawing::poly(points); }
    void curve_points(const DPoint2Vector& points, DPoint2Vector& labels,
                      const char* text) override {
        Drawing::curve_points(points, labels, text);
    }
    void line3_z(const DPoint2& a, const DPoint2& b, double z) override {
        Drawing::line3_z(a, b, z);
    }
    void color(int pen, int brush) override { Drawing::color(pen, brush); }
    void polyfill(const DPoint2Vector& points) override { Drawing::polyfill(points); }
    void set_pane_flag(int value) override { Drawing::set_pane_flag(value); }
    // The panel is the drawing's own, so the caller names just the pane. This goes to FDrawing, as
    // swap_redraw() and exportplot() do, where the other forwarders name Drawing.
    void connect_pane(DrawingPane* pane) override { FDrawing::connect(pane, panel); }
    void swap_data_redraw() override;
    void set_menu_enabled(bool on) override { Drawing::set_menu_enabled(on); }
    void label_font(int angle) override { Drawing::label_font(angle); }
    DPoint2 project3(const DPoint3& p, double& depth) const override {
        // The engine passes the depth by reference and the base takes a pointer, so the base is
        // given the address of the caller's own variable and no copy back is needed.
        return Drawing::project3(p, &depth);
    }
    // Returned by value: the caller gets the eye point as of this call and cannot move the view
    // through it.
    DPoint3 view_eye() const override { return Drawing::view_eye; }

    void penwidth(int width) override { Drawing::penwidth(width); }
    void writeplot(BFile& file, int n) override { Drawing::writeplot(file, n); }
    void exportplot(const char* path, int kind, int size, int setting) override {
        FDrawing::exportplot(path, kind, size, setting);
    }

    // The full form, with flags and equal passed on as given. Overload resolution tells it from
    // the short form by the number of arguments, so giving either form default arguments could
    // make calls ambiguous.
    void set_plot_map_margin(const DRect2& window, int flags, bool equal) override {
        Drawing::set_plot_map_margin(window, flags, equal);
    }
    void plot_frame(const DRect2& window, int flags, bool equal, const char* xtitle,
                    const char* ytitle) override {
        Drawing::plot_frame(window, flags, equal, xtitle, ytitle);
    }
    void curve(const DVector& x, const DVector& y, DPoint2Vector& labels,
               const char* text) override {
        Drawing::curve(x, y, labels, text);
    }
    void curve_segments(const DVector& x, const DVector& y, DPoint2Vector& labels, const char* text,
                        const BVector& mask) override {
        Drawing::curve_segments(x, y, labels, text, mask);
    }
    void linear_ticks(int n, DVector& values, bool expand, bool pin, double lo,
                      double hi) override {
        Drawing::linear_ticks(n, values, expand, pin, lo, hi);
    }
    void log_ticks(int n, DVector& values, bool expand, double lo, double hi) override {
        Drawing::log_ticks(n, values, expand, lo, hi);
    }
    void level_legend(const DVector& levels, bool minmax, bool exponents, bool bars,
                      const BStringVector& titles, double vmin, double vmax, int number) override {
        Drawing::level_legend(levels, minmax, exponents, bars, titles, vmin, vmax, number);
    }
    void contour_fill(const DPoint2& p1, const DPoint2& p2, const DPoint2& p3,
                      const DVector& levels, bool no_low_fill, double v1, double v2,
                      double v3) override {
        Drawing::contour_fill(p1, p2, p3, levels, no_low_fill, v1, v2, v3);
    }
    void arrow_delta(const DPoint2& p, double dx, double dy, double s) override {
        Drawing::arrow_delta(p, dx, dy, s);
    }
    void gl_boundbox(DRect3& box) override { Drawing::gl_boundbox(box); }
    void gl_cells(const SPoint4Vector& vertices, const LPoint3Vector& triangles) override {
        Drawing::gl_cells(vertices, triangles);
    }
    void gl_lines(const LPointVector& segments) override { Drawing::gl_lines(segments); }
    void gl_line_list(const SPoint3Vector& points) override { Drawing::gl_line_list(points); }
    void clipwin(const DRect2& r) override { Drawing::clipwin(r); }
    // Returns frame_box, where data_window() returns plot_box. They are separate rectangles, so
    // the two calls cannot stand in for each other; both hand back copies.
    DRect2 frame_window() const override { return frame_box; }

    // The line graphs' view of the plot map.
    DRect2 data_window() const override { return plot_box; }
    // Packs the two axis switches into bits: 0 when both axes are linear, 1 for a logarithmic x, 2
    // for a logarithmic y and 3 for both.
    int log_flags() const override { return (log_x ? 1 : 0) | (log_y ? 2 : 0); }
    void set_plot_map_rect(const DRect2& window, int flags, bool equal) override {
        Drawing::set_plot_map_rect(window, flags, equal);
    }
};

/// Gives every new plot a `PlotPageDrawing` with the plot's own style.
class PlotPageMaker final : public PlotDrawingMaker {
public:
    // The caller owns the result and has to give it back through destroy(). The address of the
    // style is kept, so the style must live at least as long as the drawing.
    DrawingTarget* make(PlotStyle& style) override { return new PlotPageDrawing(&style); }
    // The cast restores the full type and adjusts the pointer, which is needed because
    // DrawingTarget is the second base. It is not checked at run time, so the drawing must have
    // come from make(); a null pointer stays null and deleting it does nothing.
    void destroy(DrawingTarget* drawing) override { delete static_cast<PlotPageDrawing*>(drawing); }
};

/// Makes every plot made from now on draw into a `PlotPageDrawing`.
void install_plot_pages();
