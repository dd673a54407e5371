// Line graphs: ELEVATION pages and their integrals, HISTORY curves over the
// kept instants with their tags and print tables, ARRAY plots' errors;
// read through a drawing that records what the page writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "ContainerTesting.h"
#include "PlotLineTesting.h"
#include "expr/Tree.h"
#include "plot/Plot.h"
#include "plot/PlotMesh.h"

namespace {

using namespace plot_line_testing;
using eval_testing::Reader;
using plot_testing::PageRecorder;

// Rewinds first because whoever wrote the table leaves the position at its end. The character is
// held in an int so that a byte of 0xFF is not taken for EOF. The stream stays open; the caller
// closes it.
std::string read_all(FILE* f) {
    std::string s;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
}

// The helpers fill the plots' fields by hand instead of reading a script. A test takes the
// returned plot, changes what its case needs, then calls draw() or the single steps, and reads
// back what was written through page().
class LineGraphs : public LineFixture {
public:
    /// An ELEVATION FROM a TO b of the listed expressions (one tree for
    /// every region).
    ElevationPlot& elevation(const DPoint3& a, const DPoint3& b,
                             const std::vector<std::string>& exprs) {
        auto& p = static_cast<ElevationPlot&>(plot(PlotKinds::elevation));
        PlotBase& pb = *p.plotbase;
        pb.fromto = 1;
        pb.fromtree = new Tree(a);
        pb.totree = new Tree(b);
        p.region_exprs.allocate(static_cast<int>(exprs.size()), 0);
        for (size_t k = 0; k < exprs.size(); ++k) {
            p.region_exprs[static_cast<int>(k) + 1].push(Reader(exprs[k]).read());
            p.expr_names.append(BString(exprs[k].c_str()));
        }
        p.expr_count = static_cast<int>(exprs.size());
        p.titles.append(BString("u"));
        return p;
    }
    /// A time HISTORY of E values at P points (P = 0: none), samples
    /// s(k, q, instant) at the recorded times.
    template <class F>
    HistoryPlot& history(int E, int P, const std::vector<double>& times, F s) {
        auto& h = static_cast<HistoryPlot&>(plot(PlotKinds::history));
        h.kind_letter = 'T';
        h.versus_label.assign("Time");
        h.titles.append(BString("u"));
        h.expr_count = E;
        for (int k = 1; k <= E; ++k) h.expr_names.append(BString(k == 1 ? "heat" : "flux"));
        for (int q = 1; q <= P; ++q) h.at_exprs.push(new Tree(DPoint3{0.25 * q, 0.5, 0}));
        // The instants belong to the problem, not to the plot: a second history() in one test
        // replaces those of the first.
        problem_->history_times = times;
        const int n = static_cast<int>(times.size());
        // A history without AT points still needs one column per value, so P = 0 stores its
        // samples at q = 1.
        h.samples.Resize_rows(E, std::max(P, 1));
        for (int k = 1; k <= E; ++k) {
            for (int q = 1; q <= std::max(P, 1); ++q) {
                DVector& v = h.samples[k][q];
                v.resize(n, n);
                for (int i = 1; i <= n; ++i) v[i] = s(k, q, times[static_cast<size_t>(i - 1)]);
            }
        }
        return h;
    }
    void draw(Plot& p) {
        BorrowedEvaluator e(ctx_->index), e2(ctx_->index);
        p.do_plot(false, *e, *e2);
    }
    static std::vector<std::string> labels(const PageRecorder& r) {
        std::vector<std::string> out;
        for (const auto& c : r.curves) out.push_back(c.label);
        return out;
    }
    // The tests read list 1 for texts in the data window, list 2 for the outline with its labels,
    // and list 4 for the footer.
    static std::vector<std::string> texts(const PageRecorder& r, int list) {
        std::vector<std::string> out;
        for (const auto& t : r.in_list(list)) out.push_back(t.text);
        return out;
    }
};

TEST(Simpsint, QuadraticsExactAndATrapezoidForALastInterval) {
    DVector x(3), y(3);
    // Steps of 1 and 2 tell the general rule from the equal-step one, which with h = 1.5 would
    // give 0.5 * (0 + 4 * 1 + 9) = 6.5 instead of 9.
    const double xs[] = {0, 1, 3};
    for (int k = 1; k <= 3; ++k) {
        x[k] = xs[k - 1];
        y[k] = x[k] * x[k];
    }
    EXPECT_DOUBLE_EQ(Plot::simpsint(x, y), 9);  // the integral of x^2 over 0..3
    DVector x4(4), y4(4);
    for (int k = 1; k <= 3; ++k) {
        x4[k] = x[k];
        y4[k] = y[k];
    }
    x4[4] = 4;
    // 10 lies off the parabola, which would continue with 16, so the fourth point shows that the
    // last interval is a plain trapezoid: 9 + 9.5 = 18.5, with the first two intervals unchanged.
    y4[4] = 10;
    EXPECT_DOUBLE_EQ(Plot::simpsint(x4, y4), 9 + (9 + 10) / 2.0);
    DVector one(1);
    one[1] = 5;
    EXPECT_EQ(Plot::simpsint(one, one), 0);
}

TEST_F(LineGraphs, ElevationCurvesAreTaggedInBase36) {
    square(3);
    std::vector<std::string> exprs;
    // Ten is the smallest number of curves that needs a letter: the digits 1 to 9 run out and the
    // tenth tag is A.
    for (int k = 1; k <= 10; ++k) exprs.push_back(std::to_string(k) + "*x");
    ElevationPlot& p = elevation({0, 0.5, 0}, {1, 0.5, 0}, exprs);
    draw(p);
    const PageRecorder& r = page(p);
    EXPECT_EQ(labels(r),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "A"}));
    // Each curve is value k times the abscissa, rising from 0 to k.
    for (size_t k = 0; k < r.curves.size(); ++k) {
        const auto& pts = r.curves[k].points;
        ASSERT_GE(pts.size(), 100u);
        EXPECT_NEAR(pts.front().y, 0, 1e-12);
        EXPECT_NEAR(pts.back().y, double(k + 1), 1e-9);
    }
    p.notags = 1;
    page(p).curves.clear();
    draw(p);
    for (const std::string& l : labels(page(p))) EXPECT_EQ(l, "");
}

TEST_F(LineGraphs, ElevationIntegralsInTheFooter) {
    square(3);
    problem_->metric.system = 5;  // XCYLINDER: r is y
    struct Case {
        bool surface;
        std::string line;
    } cases[] = {
        // 2 pi r over a unit length at r = 0.5.
        {true, "Surf_Integral= 3.1415927"},
        {false, "Line_Integral= 1"},
    };
    for (const Case& c : cases) {
        // The integrand 1 leaves just the weight of the integral. Running at constant y keeps that
        // weight the same along the path, so the printed digits can be worked out by hand.
        ElevationPlot& p = elevation({0, 0.5, 0}, {1, 0.5, 0}, {"1"});
        p.integrate = 1;
        p.surface_integral = c.surface;
        draw(p);
        const std::vector<std::string> footer = texts(page(p), 4);
        bool found = false;
        for (const std::string& t : footer) found = found || t == c.line;
        EXPECT_TRUE(found) << c.line;
    }
}

TEST_F(LineGraphs, EmptyPathGivesTheEmptyPage) {
    square(3);
    // The path runs at y = 2 from x = 2 to 3, clear of the square, so it meets no cell. The plot
    // must then finish normally with this single text in the data window.
    ElevationPlot& p = elevation({2, 2, 0}, {3, 2, 0}, {"x"});
    draw(p);
    EXPECT_EQ(texts(page(p), 1), (std::vector<std::string>{"EMPTY PLOT DOMAIN"}));
}

TEST_F(LineGraphs, ElevationLabelsTheOutlineAndThePath) {
    square(3);
    ElevationPlot& p = elevation({0, 0.25, 0}, {1, 0.25, 0}, {"x"});
    draw(p);
    const PageRecorder& r = page(p);
    const std::vector<std::string> l = texts(r, 2);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], "1");
    EXPECT_EQ(l[1], "2");
    EXPECT_EQ(l.back(), "1: x");
    // The path line in blue after the black outline.
    int blue = 0;
    for (const auto& line : r.lines) {
        if (line.list == 2 && line.pen == r.fixed_color(FixedColor::blue)) {
            ++blue;
            EXPECT_NEAR(line.a.y, 0.25, 1e-12);
            EXPECT_NEAR(line.b.x, 1, 1e-12);
        }
    }
    // Without this count the checks in the loop would also pass when no path line was drawn; a
    // straight path is one line.
    EXPECT_EQ(blue, 1);
    // The vertex marks under the curves, red.
    std::vector<std::string> red;
    for (const auto& t : r.in_list(1)) {
        if (t.colour == r.fixed_color(FixedColor::red)) red.push_back(t.text);
    }
    EXPECT_EQ(red, (std::vector<std::string>{"1", "2"}));
}

TEST_F(LineGraphs, BoundaryLoopIsClosedAndDrawsNoPathLines) {
    square(3);
    auto& p = static_cast<ElevationPlot&>(plot(PlotKinds::elevation));
    p.plotbase->onloop = 1;
    p.plotbase->npointx = 8;
    p.region_exprs.allocate(1, 0);
    p.region_exprs[1].push(Reader("x").read());
    p.expr_count = 1;
    p.expr_names.append(BString("x"));
    draw(p);
    const PageRecorder& r = page(p);
    EXPECT_TRUE(p.plotbase->closed);
    for (const auto& line : r.lines) EXPECT_NE(line.pen, r.fixed_color(FixedColor::blue));
    std::vector<std::string> red;
    for (const auto& t : r.in_list(1)) {
        if (t.colour == r.fixed_color(FixedColor::red)) red.push_back(t.text);
    }
    // Four corners give five marks, because the path comes back to corner 1.
    EXPECT_EQ(red, (std::vector<std::string>{"1", "2", "3", "4", "1"}));
    int carets = 0;
    for (const auto& t : r.in_list(1)) carets += t.text == "^";
    // Neighbouring edges share a mark: one start plus four ends make 5, not 8.
    EXPECT_EQ(carets, 5);  // the start and the end of every edge
    // One run per edge.
    EXPECT_EQ(r.curves.size(), 4u);
}

TEST_F(LineGraphs, HistoryKeepsTheInstantsOfItsFilter) {
    square(3);
    struct Case {
        const char* name;
        // A start of -1e37, a window of 0 and a range with both ends 0 each switch their filter
        // off, so the first three cases test one filter at a time.
        double start_after, window, lo, hi;
        std::vector<double> kept;
        double x0, x1;  // the plot map's x range before its margins
    } cases[] = {
        {"window", -1e37, 10, 0, 0, {15, 20, 25}, 15, 25},
        {"start after", 5, 0, 0, 0, {10, 15, 20, 25}, 10, 25},
        {"time range", -1e37, 0, 0, 12, {0, 5, 10}, 0, 12},
        {"all", -1e37, 0, 0, 0, {0, 5, 10, 15, 20, 25}, 0, 25},
    };
    // The window counts back from this time: 25 - 10 = 15, and 15 itself is kept. The start is
    // stricter, since start_after = 5 drops the instant 5.
    problem_->current_time = 25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryPlot& h =
            history(1, 0, {0, 5, 10, 15, 20, 25}, [](int, int, double t) { return t * t; });
        h.start_after = c.start_after;
        h.window = c.window;
        // A range also fixes the axis: with 0 to 12 the last kept instant is 10, yet the map runs
        // to 12 before its margins.
        h.time_range[0] = c.lo;
        h.time_range[1] = c.hi;
        draw(h);
        const PageRecorder& r = page(h);
        ASSERT_EQ(r.curves.size(), 1u);
        std::vector<double> xs, ys;
        for (const DPoint2& q : r.curves[0].points) {
            xs.push_back(q.x);
            ys.push_back(q.y);
        }
        EXPECT_EQ(xs, c.kept);
        for (size_t k = 0; k < xs.size(); ++k) EXPECT_EQ(ys[k], xs[k] * xs[k]);
        // x margins: max(1e-4 |mid|, 5 % of the span) each side.
        const double m = std::max(1e-4 * std::fabs(c.x0 + c.x1) / 2, 0.05 * (c.x1 - c.x0));
        // For the window case the span of 10 gives a margin of 0.5 against 0.002 from the midpoint
        // 20, so the map runs from 14.5 to 25.5.
        EXPECT_DOUBLE_EQ(r.plot_map.xmin, c.x0 - m);
        EXPECT_DOUBLE_EQ(r.plot_map.xmax, c.x1 + m);
    }
}

TEST_F(LineGraphs, HistoryTagsByValuesAndPoints) {
    square(3);
    struct Case {
        // The digit appears only with several values and the letter only with several points; one
        // curve alone has an empty tag. A single AT point is still marked a on the outline
        // although its curves carry no letter.
        int E, P;
        std::vector<std::string> tags, points;
    } cases[] = {
        {2, 3, {"1a", "1b", "1c", "2a", "2b", "2c"}, {"a", "b", "c"}},
        {1, 3, {"a", "b", "c"}, {"a", "b", "c"}},
        {2, 1, {"1", "2"}, {"a"}},
        {1, 0, {""}, {}},
    };
    for (const Case& c : cases) {
        HistoryPlot& h =
            history(c.E, c.P, {0, 1, 2}, [](int k, int q, double t) { return k * 10 + q + t; });
        draw(h);
        const PageRecorder& r = page(h);
        EXPECT_EQ(labels(r), c.tags);
        // The AT points are labelled on the outline in their curves' colours.
        std::vector<std::string> at;
        for (const auto& t : r.in_list(2)) {
            if (t.text.size() == 1 && t.text[0] >= 'a' && t.text[0] <= 'z') at.push_back(t.text);
        }
        EXPECT_EQ(at, c.points);
        const std::vector<std::string> l = texts(r, 2);
        EXPECT_NE(std::find(l.begin(), l.end(), "HISTORY"), l.end());
    }
}

TEST_F(LineGraphs, StageHistoryAndTooFewInstants) {
    square(3);
    HistoryPlot& s = history(1, 0, {0, 7, 9}, [](int, int, double t) { return t; });
    s.kind_letter = 'S';
    s.abscissa.resize(3, 3);
    // A stage history takes its abscissa from the plot itself. The values 1, 2, 3 differ from the
    // instants 0, 7, 9, so the check tells which of the two was used.
    for (int k = 1; k <= 3; ++k) s.abscissa[k] = k;
    draw(s);
    ASSERT_EQ(page(s).curves.size(), 1u);
    std::vector<double> xs;
    for (const DPoint2& q : page(s).curves[0].points) xs.push_back(q.x);
    EXPECT_EQ(xs, (std::vector<double>{1, 2, 3}));

    problem_->current_time = 9;
    HistoryPlot& one = history(1, 0, {0, 7, 9}, [](int, int, double t) { return t; });
    one.window = 1;  // only the instant 9 is kept
    draw(one);
    EXPECT_TRUE(page(one).curves.empty());
    EXPECT_FALSE(texts(page(one), 4).empty());  // the footer is still written
}

TEST_F(LineGraphs, HistoryPrintTableWithIntegrals) {
    square(3);
    HistoryPlot& h = history(1, 0, {0, 1, 2, 3, 4}, [](int, int, double) { return 1.0; });
    h.print = 1;
    h.integrate = 1;
    BorrowedEvaluator e(ctx_->index), e2(ctx_->index);
    // The steps of the drawing are called one at a time so that the table can go to a temporary
    // file. plot_setup comes before time_plot, which is handed the plot's work range.
    h.plot_setup(false, *e, *e2);
    FILE* f = std::tmpfile();
    h.time_plot(h.work_range, *e, f);
    const std::string text = read_all(f);
    std::fclose(f);
    EXPECT_PRED2(contains, text, "\n Time  5\n");
    EXPECT_PRED2(contains, text, "\n DATA { u : heat }\n{ Integral=4.0000000000e+00 }\n");
    // The value 1 over 0 to 4 gives 4: five samples form two pairs of intervals, so the Simpson
    // rule covers them with nothing left over.
    EXPECT_DOUBLE_EQ(h.history_integrals[1][1], 4);
    // The footer lists no history integral.
    h.plot_labels(true, *e);
    for (const std::string& t : texts(page(h), 4)) EXPECT_EQ(t.find("Integral"), std::string::npos);

    // Only the listed instants, five to a line, with the AT point.
    HistoryPlot& at = history(1, 1, {0, 1, 2, 3}, [](int, int, double t) { return 2 * t; });
    at.print = 1;
    // Without the header the output is the table alone, so it can be compared whole, spaces
    // included.
    at.noheader = 1;
    at.at_times.resize(2, 2);
    at.at_times[1] = 1;
    at.at_times[2] = 2;
    at.plot_setup(false, *e, *e2);
    f = std::tmpfile();
    at.time_plot(at.work_range, *e, f);
    const std::string listed = read_all(f);
    std::fclose(f);
    EXPECT_EQ(listed,
              "\n Time  2\n"
              "   1.0000000000   2.0000000000\n"
              "\n DATA { u : heat AT (0.25,0.5) }\n"
              "   2.0000000000   4.0000000000\n");
}

TEST_F(LineGraphs, ArrayPlotErrors) {
    square(3);
    BorrowedEvaluator e(ctx_->index);
    auto& p = static_cast<ElevationPlot&>(plot(PlotKinds::elevation));
    p.array_data = 1;
    p.region_exprs.allocate(1, 0);
    Tree* scalar = Reader("x").read();
    eval_testing::place(scalar, 2);
    p.region_exprs[1].push(scalar);
    p.expr_count = 1;
    // A scalar where the data must be an array.
    EXPECT_PRED2(contains, error_of([&] { p.array_plot(p.work_range, *e); }), "Illegal Plot Data");
    // A scalar abscissa.
    p.plotbase->xtree = Reader("2").read();
    // The data is still the scalar from before, yet the message is now about the base: a set
    // abscissa is checked ahead of the data.
    EXPECT_PRED2(contains, error_of([&] { p.array_plot(p.work_range, *e); }), "Illegal Plot Base.");
}

}  // namespace
