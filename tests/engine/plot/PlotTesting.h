#pragma once
// Shared support of the plot-record tests: a drawing that records the texts
// a page writes, a maker that gives every new plot one, a dialog front that
// records warnings, and a fixture with an evaluator pool bound to a problem.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../domain/DrawingTesting.h"
#include "../expr/EvalTestSupport.h"
#include "host/Dialog.h"
#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "plot/DoPlot.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotDrawing.h"
#include "runtime/BFile.h"
#include "runtime/BString.h"

namespace plot_testing {

/// Records every text with the list, window, centring, size and colour in force.
class PageRecorder final : public LimitTicksTarget {
public:
    struct Text {
        int list;
        DRect2 window;
        DPoint2 at;
        double h, v;
        int size, colour;
        std::string text;
    };
    std::vector<Text> texts;
    int list = 0, size = 0, colour = 0, pen_width = 0, shown = 0;
    double h = 0, v = 0;
    DRect2 window{0, 0, 0, 0};

    /// The texts written into list n.
    std::vector<Text> in_list(int n) const {
        std::vector<Text> out;
        for (const Text& t : texts) {
            if (t.list == n) out.push_back(t);
        }
        return out;
    }

    void text(const DPoint2& at, const char* s) override {
        texts.push_back({list, window, at, h, v, size, colour, s ? s : ""});
    }
    void select_list(int n) override { list = n; }
    void set_window(const DRect2& w, bool) override { window = w; }
    void txfont(int s, int, int) override { size = s; }
    void txcenter(double hh, double vv) override {
        h = hh;
        v = vv;
    }
    void txcolor(int index, int) override { colour = index; }
    void swap_redraw() override { ++shown; }
    int fixed_color(FixedColor c) const override { return 100 + static_cast<int>(c); }
    void penwidth(int width) override { pen_width = width; }

    void line3(const DPoint3&, const DPoint3&) override {}
    void text3(const DPoint3&, const char*) override {}
    void pencolor(int index) override { pen = index; }
    void title_font(int) override {}
    void line_xy(double xa, double ya, double xb, double yb) override {
        lines.push_back({list, {xa, ya}, {xb, yb}, pen});
    }
    void triangle_fill(const DPoint2&, const DPoint2&, const DPoint2&, int, int, int) override {}
    void arc_lines(const DPoint2&, double, double, double, double, double, double) override {}
    void set_plot_map_margin(const DRect2&) override {}
    void axes(const char*, const char*) override {}
    void plot_frame(const DRect2&, const char*, const char*) override {}
    void clear() override {}
    int level_color(int i, int) const override { return i; }
    int domain_color() const override { return 1; }
    int feature_color() const override { return 1; }
    int marker_color() const override { return 1; }
    void unclip() override {}
    void set_3d_box(const DRect3&, int, double) override {}
    void set_view(const ViewPoint&) override {}
    void box3_axes(const char*, const char*, const char*) override {}
    void move(const DPoint2&) override {}
    void draw(const DPoint2&) override {}
    void rect(const DRect2&) override {}
    void hexagon_fill(const DPoint2[6], int, int, int) override {}
    void footer_font() override {}
    int mesh_color() const override { return 1; }

    /// A curve or polyline as drawn: its points and label text.
    struct Curve {
        std::vector<DPoint2> points;
        std::string label;
    };
    std::vector<Curve> curves, polys;
    /// Lines at a height: both ends, the height and the pen in force.
    struct ZLine {
        DPoint2 a, b;
        double z;
        int pen;
    };
    std::vector<ZLine> zlines;
    int pen = 0;
    static std::vector<DPoint2> points_of(const DPoint2Vector& v) {
        return std::vector<DPoint2>(v.data + 1, v.data + 1 + v.length);
    }
    void poly(const DPoint2Vector& points) override { polys.push_back({points_of(points), ""}); }
    void curve_points(const DPoint2Vector& points, DPoint2Vector&, const char* text) override {
        curves.push_back({points_of(points), text ? text : ""});
    }
    void line3_z(const DPoint2& a, const DPoint2& b, double z) override {
        zlines.push_back({a, b, z, pen});
    }
    // ---- The plot file: a recorder keeps no lists, so it stores them empty.
    void writeplot(BFile& file, int n) override {
        for (int k = 0; k < 4; ++k) {
            file.write_i32(0x0001002A);
            file.write_i32(4 * n + k);
            file.write_i32(0);
        }
    }

    // The plot map of the line graphs, as set with or without margins.
    struct Line {
        int list;
        DPoint2 a, b;
        int pen;
    };
    std::vector<Line> lines;
    DRect2 plot_map{0, 0, 0, 0};
    int map_flags = 0, clips = 0;
    void set_plot_map_rect(const DRect2& w, int flags, bool) override {
        plot_map = w;
        map_flags = flags;
    }
    void set_plot_map_margin(const DRect2& w, int flags, bool) override {
        const double mx = 0.05 * (w.xmax - w.xmin), my = 0.05 * (w.ymax - w.ymin);
        plot_map = DRect2{w.xmin - mx, w.ymin - my, w.xmax + mx, w.ymax + my};
        map_flags = flags;
    }
    DRect2 data_window() const override { return plot_map; }
    int log_flags() const override { return map_flags; }
    void clipwin(const DRect2&) override { ++clips; }
    /// Picture files asked for: path, kind, size and setting.
    struct Picture {
        std::string path;
        int kind, size, setting;
    };
    std::vector<Picture> pictures;
    void exportplot(const char* path, int kind, int size, int setting) override {
        pictures.push_back({path ? path : "", kind, size, setting});
    }
};

/// Gives each new plot a recorder and counts what it frees.
class RecorderMaker : public PlotDrawingMaker {
public:
    int made = 0, destroyed = 0;
    DrawingTarget* make(PlotStyle&) override {
        ++made;
        return new PageRecorder();
    }
    void destroy(DrawingTarget* d) override {
        ++destroyed;
        delete static_cast<PageRecorder*>(d);
    }
};

/// Records the warnings the engine shows.
class WarningRecorder : public DialogFront {
public:
    std::vector<std::string> titles, messages;
    std::vector<int> kinds;
    void askok(void*, const char* title, const char* message, int kind, bool) override {
        titles.push_back(title ? title : "");
        messages.push_back(message ? message : "");
        kinds.push_back(kind);
    }
    bool askyesno(void*, const char*, const char*, bool d, int, bool) override { return d; }
    void pause_quit(void*, const char*, const char*, bool) override {}
    int yesnodlg(void*, const char*, const char*, const char*, const char*, const char*,
                 bool) override {
        return 0;
    }
    bool get_double(void*, double*, const char*, const char*) override { return false; }
};

/// The footer status line the tests fix.
inline void fixed_footer(PDEData&, BString& text) {
    text.assign("STATUS");
}

/// A problem served by the calling thread's own pool, recorders installed
/// for drawings, warnings and the footer.
class PlotFixture : public eval_testing::EvalFixture {
public:
    void SetUp() override {
        EvalFixture::SetUp();
        set_plot_drawing_maker(&maker);
        set_dialog_front(&warnings);
        DoPlot::set_footer_source(&fixed_footer);
    }
    void TearDown() override {
        plots.clear();
        set_plot_drawing_maker(nullptr);
        set_dialog_front(nullptr);
        DoPlot::set_footer_source(nullptr);
        EvalFixture::TearDown();
    }

    /// A plot of the kind on the fixture's problem, with a base of its own.
    Plot& plot(PlotKind kind) {
        plots.emplace_back(Plot::make(kind, &slot_));
        Plot& p = *plots.back();
        p.plotbase = PlotBase::push(problem_->plot_bases, &slot_);
        PlotBase::pbinit(p.plotbase, 101, 1, TextLoc());
        return p;
    }
    static PageRecorder& page(Plot& p) { return *static_cast<PageRecorder*>(p.drawing); }

    RecorderMaker maker;
    WarningRecorder warnings;
    std::vector<std::unique_ptr<Plot>> plots;
};

}  // namespace plot_testing
