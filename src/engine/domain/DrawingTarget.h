#pragma once
/// The drawing calls the domain makes when it draws itself. The graphics
/// layer owns the drawing itself (display lists, pages, palette and plot
/// styles), so the engine declares only the calls it needs and the graphics
/// drawing implements them. Colours are palette indices, positions world
/// coordinates.

#include "containers/DPointVector.h"
#include "containers/Rect.h"
#include "toolkit/DPoint.h"

class BFile;
class ViewPoint;

/// The palette's fixed colours the mesh views draw in.
enum class FixedColor : int { black, red, orange, green, blue, magenta, gray50, gray75 };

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
    /// The pen width of what follows (plot pages); targets without pens ignore it.
    virtual void penwidth(int width) { (void)width; }
    /// The drawing as a picture file: kind 2 EPS, 3 SVG, 4 PNG, 5 JPEG, of
    /// width `size` with its setting; targets without picture writers write none.
    virtual void exportplot(const char* path, int kind, int size, int setting) {
        (void)path, (void)kind, (void)size, (void)setting;
    }
    // ---- The plot file.
    /// Writes the page's data, label, header and footer lists as stored lists
    /// with ids 4n to 4n+3; a target that keeps no lists stores them empty.
    virtual void writeplot(BFile& file, int n);

protected:
    ~DrawingTarget() = default;
};
