#pragma once
// Fixtures of the domain tests: edges of each shape built directly into a
// domain, the way the edge makers leave them, and a drawing that records
// its calls.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "DrawingTesting.h"
#include "LogCapture.h"
#include "domain/Domain.h"
#include "domain/DrawingTarget.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "toolkit/geom.h"

namespace domain_testing {

constexpr double pi = std::numbers::pi;

/// Appends an edge from j1 to j2 to the domain's list, as a new edge is
/// numbered and filed.
inline Edge& add_edge(Domain& d, int j1, int j2) {
    EdgeList& list = d.edges;
    if (list.count + 1 > list.capacity) {
        Edge** bigger = new Edge*[list.capacity + 32 + 1]();
        for (int k = 1; k <= list.capacity; ++k) bigger[k] = list.items[k];
        delete[] list.items;
        list.items = bigger;
        list.capacity += 32;
    }
    Edge* e = new Edge();
    e->number = ++list.count;
    e->j1 = j1;
    e->j2 = j2;
    e->joints = &d.joints;
    e->flags = edge_alive;
    e->base.push(e->number);
    list.items[list.count] = e;
    return *e;
}

inline int joint(Domain& d, double x, double y, double z = 0) {
    return d.joints.add({x, y, z}, 0);
}

inline Edge& line_edge(Domain& d, double x1, double y1, double x2, double y2) {
    const int a = joint(d, x1, y1);
    Edge& e = add_edge(d, a, joint(d, x2, y2));
    geom::line_equation(e.line, {x1, y1}, {x2, y2});
    e.length = std::hypot(x2 - x1, y2 - y1);
    e.update_box();
    return e;
}

/// A line between two existing joints.
inline Edge& line_between(Domain& d, int j1, int j2) {
    const DPoint3 a = d.joints[j1]->position, b = d.joints[j2]->position;
    Edge& e = add_edge(d, j1, j2);
    geom::line_equation(e.line, {a.x, a.y}, {b.x, b.y});
    e.length = std::hypot(b.x - a.x, b.y - a.y);
    return e;
}

/// The circular arc of radius R about (cx, cy) from (x1, y1) to (x2, y2),
/// the shorter way round.
inline Edge& arc_edge(Domain& d, double cx, double cy, double R, double x1, double y1, double x2,
                      double y2) {
    const int a = joint(d, x1, y1);
    Edge& e = add_edge(d, a, joint(d, x2, y2));
    e.shape = edge_arc;
    e.flags |= edge_curve;
    e.arc.cx = cx;
    e.arc.cy = cy;
    e.arc.a = e.arc.b = R;
    e.arc.set_angles(d.joints[e.j1]->position, d.joints[e.j2]->position);
    e.length = R * std::fabs(e.arc.sweep);
    e.update_box();
    return e;
}

/// The elliptic arc centre + R(tilt)(a cos t, b sin t), t from t1 to t2 (the
/// shorter way); length by the arc's own rule.
inline Edge& erc_edge(Domain& d, double cx, double cy, double a, double b, double tilt, double t1,
                      double t2) {
    const double c = std::cos(tilt), s = std::sin(tilt);
    auto at = [&](double t) {
        const double ex = a * std::cos(t), ey = b * std::sin(t);
        return DPoint2{cx + ex * c - ey * s, cy + ex * s + ey * c};
    };
    const DPoint2 p1 = at(t1), p2 = at(t2);
    const int j = joint(d, p1.x, p1.y);
    Edge& e = add_edge(d, j, joint(d, p2.x, p2.y));
    e.shape = edge_erc;
    e.flags |= edge_curve;
    e.arc.cx = cx;
    e.arc.cy = cy;
    e.arc.a = a;
    e.arc.b = b;
    if (tilt != 0) {
        e.arc.tilted = 1;
        e.arc.tilt = tilt;
        e.arc.tilt_cos = c;
        e.arc.tilt_sin = s;
    }
    e.arc.set_angles(d.joints[e.j1]->position, d.joints[e.j2]->position);
    e.length = std::fabs(e.arc.arc_length(e.arc.sweep));
    e.update_box();
    return e;
}

/// A spline piece from (x0, y0) to (x1, y1) with the given end second
/// derivatives and parameter length h.
inline Edge& cubic_edge(Domain& d, double x0, double y0, double x1, double y1, double h,
                        double x0dd = 0, double y0dd = 0, double x1dd = 0, double y1dd = 0) {
    const int a = joint(d, x0, y0);
    Edge& e = add_edge(d, a, joint(d, x1, y1));
    e.shape = edge_cubic;
    e.cubic.set(x0, y0, x1, y1, x0dd, y0dd, x1dd, y1dd, h);
    e.length = h;
    e.update_box();
    return e;
}

/// Message of the RTException that f raises; "" when it raises none.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const RTException& e) {
        return e.message.get() ? e.message.get() : "";
    }
    return "";
}

/// Records the drawing calls. Its palette: domain colour 1, feature colour
/// 2, marker colour 3, level i of n the colour 100 + i.
class RecordingDrawing : public LimitTicksTarget {
public:
    struct Line {
        DPoint3 a, b;
    };
    struct Text {
        DPoint3 at;
        std::string text;
    };
    std::vector<Line> lines;
    std::vector<Text> texts;

    /// A plane line and the pen it was drawn with.
    struct PlaneLine {
        double xa, ya, xb, yb;
        int colour;
    };
    /// A text with the text colour, size and centring in force.
    struct Label {
        DPoint2 at;
        std::string text;
        int colour, size;
        double h, v;
    };
    struct Arc {
        DPoint2 start;
        double rx, ry, t0, sweep, chord, rotation;
        int colour;
    };
    std::vector<PlaneLine> plane_lines;
    std::vector<Label> labels;
    std::vector<Arc> arcs;
    /// Frames and plot maps: the window and the titles.
    struct Frame {
        DRect2 window;
        std::string xtitle, ytitle;
    };
    std::vector<Frame> frames, maps;
    int pen = 0, text_colour = 0, text_size = 0;
    double centre_h = 0, centre_v = 0;
    int cleared = 0, shown = 0;

    void line3(const DPoint3& a, const DPoint3& b) override {
        lines.push_back({a, b});
        pen_lines.push_back({{a, b}, pen});
    }
    void text3(const DPoint3& at, const char* text) override {
        texts.push_back({at, text});
        coloured_texts.push_back({{at, text}, text_colour});
    }
    void pencolor(int index) override { pen = index; }
    void txfont(int size, int, int) override { text_size = size; }
    void txcenter(double h, double v) override {
        centre_h = h;
        centre_v = v;
    }
    void txcolor(int index, int) override { text_colour = index; }
    void title_font(int) override { text_size = -1; }
    void text(const DPoint2& at, const char* s) override {
        labels.push_back({at, s, text_colour, text_size, centre_h, centre_v});
    }
    struct Triangle {
        DPoint2 a, b, c;
        int fill, outline, edges;
    };
    std::vector<Triangle> triangles;
    void triangle_fill(const DPoint2& a, const DPoint2& b, const DPoint2& c, int fill, int outline,
                       int edges) override {
        triangles.push_back({a, b, c, fill, outline, edges});
    }
    void line_xy(double xa, double ya, double xb, double yb) override {
        plane_lines.push_back({xa, ya, xb, yb, pen});
    }
    void arc_lines(const DPoint2& start, double rx, double ry, double t0, double sweep,
                   double chord, double rotation) override {
        arcs.push_back({start, rx, ry, t0, sweep, chord, rotation, pen});
    }
    void set_plot_map_margin(const DRect2& window) override { maps.push_back({window, "", ""}); }
    void axes(const char* x, const char* y) override {
        if (!maps.empty()) {
            maps.back().xtitle = x;
            maps.back().ytitle = y;
        }
    }
    void plot_frame(const DRect2& window, const char* x, const char* y) override {
        frames.push_back({window, x, y});
    }
    void clear() override {
        ++cleared;
        plane_lines.clear();
        labels.clear();
        arcs.clear();
        frames.clear();
    }
    void swap_redraw() override { ++shown; }
    int level_color(int i, int) const override { return 100 + i; }
    int domain_color() const override { return 1; }
    int feature_color() const override { return 2; }
    int marker_color() const override { return 3; }

    // The mesh drawings. Fixed colour c is 10 + its position in `FixedColor`
    // (black 10, red 11, orange 12, green 13, blue 14, magenta 15, gray50
    // 16, gray75 17); the mesh colour is 4.
    /// Pen moves and draws in order: 'm' or 'd', the point, the pen.
    struct Step {
        char op;
        DPoint2 at;
        int colour;
    };
    std::vector<Step> steps;
    struct Hexagon {
        DPoint2 p[6];
        int fill, outline, edges;
    };
    std::vector<Hexagon> hexagons;
    /// Rectangles with their pen.
    std::vector<std::pair<DRect2, int>> rects;
    /// 3-D lines with their pen, and 3-D texts with their text colour.
    std::vector<std::pair<Line, int>> pen_lines;
    std::vector<std::pair<Text, int>> coloured_texts;
    std::vector<int> selected_lists;
    std::vector<DRect2> windows;
    struct Box3 {
        DRect3 box;
        double factor;
    };
    std::vector<Box3> boxes;
    std::vector<std::string> axes3;
    int views = 0, unclipped = 0;

    void select_list(int n) override { selected_lists.push_back(n); }
    void set_window(const DRect2& w, bool) override { windows.push_back(w); }
    void unclip() override { ++unclipped; }
    void set_3d_box(const DRect3& box, int, double factor) override {
        boxes.push_back({box, factor});
    }
    void set_view(const ViewPoint&) override { ++views; }
    void box3_axes(const char* x, const char* y, const char* z) override {
        axes3.push_back(std::string(x) + "," + y + "," + z);
    }
    void move(const DPoint2& p) override { steps.push_back({'m', p, pen}); }
    void draw(const DPoint2& p) override { steps.push_back({'d', p, pen}); }
    void rect(const DRect2& r) override { rects.push_back({r, pen}); }
    void hexagon_fill(const DPoint2 p[6], int fill, int outline, int edges) override {
        Hexagon h{};
        for (int k = 0; k < 6; ++k) h.p[k] = p[k];
        h.fill = fill;
        h.outline = outline;
        h.edges = edges;
        hexagons.push_back(h);
    }
    void footer_font() override { text_size = -2; }
    int fixed_color(FixedColor c) const override { return 10 + static_cast<int>(c); }
    int mesh_color() const override { return 4; }
    void poly(const DPoint2Vector&) override {}
    void curve_points(const DPoint2Vector&, DPoint2Vector&, const char*) override {}
    void line3_z(const DPoint2&, const DPoint2&, double) override {}
    /// Everything drawn so far, as a count of calls.
    size_t drawn() const {
        return lines.size() + texts.size() + plane_lines.size() + labels.size() + arcs.size() +
               triangles.size() + steps.size() + hexagons.size() + rects.size();
    }
};

/// Everything written to a FILE* by f.
template <typename F>
std::string printed(F&& f) {
    MemoryFile file;
    f(file.get());
    return file.text();
}

}  // namespace domain_testing
