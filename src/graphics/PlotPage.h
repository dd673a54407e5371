/*
 * Joins the engine's drawing interface to the page drawing in one object without adding any data
 * members. Calls arrive through DrawingTarget; many go straight on to the Drawing or FDrawing
 * function of the same name with their arguments unchanged, and the rest are defined out of line.
 * The style and page those use are inherited members, so both sides work on the same state. Plots
 * get such an object through the maker that install_plot_pages registers.
 */
#pragma once
/// The drawing every plot of the engine draws through: an `FDrawing` that
/// answers the engine's `DrawingTarget` calls, made for each new plot by the
/// maker both programs install at start-up.

#include "FDrawing.h"
#include "domain/DrawingTarget.h"

// A forward declaration is enough here because the header only takes the style by reference.
class PlotStyle;

// The two bases are separate subobjects, so convert between their pointers with C++ casts, not
// through void*. Each override must match its DrawingTarget signature exactly; a changed parameter
// list there stops this class from compiling.
class PlotPage final : public FDrawing, public DrawingTarget {
public:
    /// A drawing without a pane in the plot's style (not owned).
    explicit PlotPage(PlotStyle& plot_style);

    void line3(const DPoint3& a, const DPoint3& b) override;
    void text3(const DPoint3& at, const char* s) override;
    // The Drawing:: prefix is essential in these forwards: a plain pencolor(index) would find this
    // override and call itself without end. It also fixes the call to that base's version,
    // bypassing virtual dispatch.
    void pencolor(int index) override { Drawing::pencolor(index); }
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
    void set_plot_map_margin(const DRect2& window) override;
    void axes(const char* xtitle, const char* ytitle) override;
    void plot_frame(const DRect2& window, const char* xtitle, const char* ytitle) override;
    /// Empties the load chains of the page.
    void clear() override;
    // Names FDrawing where the other forwards name Drawing, so whatever version FDrawing provides
    // or inherits is the one that runs.
    void swap_redraw() override { FDrawing::swap_redraw(); }
    int level_color(int i, int n) const override;
    int domain_color() const override;
    int feature_color() const override;
    int marker_color() const override;
    void select_list(int n) override { Drawing::select_list(n); }
    void set_window(const DRect2& window, bool aspect) override {
        Drawing::set_window(window, aspect);
    }
    void unclip() override { Drawing::unclip(); }
    void set_3d_box(const DRect3& box, int log_flags, double factor) override;
    void set_view(const ViewPoint& view) override;
    void box3_axes(const char* x, const char* y, const char* z) override;
    void move(const DPoint2& p) override { Drawing::move(p); }
    void draw(const DPoint2& p) override { Drawing::draw(p); }
    void rect(const DRect2& r) override { Drawing::rect(r); }
    // The 6 in the parameter is not checked, since an array parameter is just a pointer. The
    // caller has to supply six corners.
    void hexagon_fill(const DPoint2 points[6], int fill, int outline, int edges) override {
        Drawing::hexagon_fill(points, fill, outline, edges);
    }
    void footer_font() override;
    // Takes a named colour and returns a palette index, which does not depend on the plot's style.
    int fixed_color(FixedColor c) const override;
    int mesh_color() const override;
    void poly(const DPoint2Vector& points) override { Drawing::poly(points); }
    void curve_points(const DPoint2Vector& points, DPoint2Vector& labels,
                      const char* text) override;
    void line3_z(const DPoint2& a, const DPoint2& b, double z) override;
    void penwidth(int width) override { Drawing::penwidth(width); }
    void writeplot(BFile& file, int n) override { Drawing::writeplot(file, n); }
};

/// Makes every plot made from now on draw into a `PlotPage`.
void install_plot_pages();
