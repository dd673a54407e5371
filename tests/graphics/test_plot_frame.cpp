// Plot frames of a drawing: the plot map with its margins, log axes and
// equal scaling, nice ticks and their labels, labelled curves and the
// level legend, read back from the display lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Drawing.h"
#include "GraphicsTesting.h"
#include "plot/Palette.h"
#include "plot/PlotStyle.h"
#include "runtime/BStringVector.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

namespace {

class PlotFrame : public testing::Test {
protected:
    void SetUp() override {
        process_palette().init(7);
        d.style = &style;
        d.select_list(1);
    }
    std::vector<DecodedOp> ops() { return drawn_ops(*d.page->DataList); }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const PlacedText& t : placed_texts(ops())) out.push_back(t.text);
        return out;
    }

    PlotStyle style{0, 0, 0, 0};
    Drawing d;
};

std::vector<double> values_of(const DVector& v) {
    return std::vector<double>(v.data + 1, v.data + 1 + v.length);
}

std::string error_of(void (*f)(Drawing&), Drawing& d) {
    try {
        f(d);
    } catch (const RTException& e) {
        return e.message.get() ? e.message.get() : "";
    }
    return "";
}

}  // namespace

TEST(PlotTicks, NiceStepsOfTheAxes) {
    struct Case {
        double lo, hi;
        double step;  // s * p
        int i1, i2, e;
    };
    const Case cases[] = {
        {0, 10, 1, 0, 10, 0},      // f = 1.333: s = 1
        {0, 1e6, 1e5, 0, 10, 5},   // the same, scaled
        {10, 0, 1, 0, 10, 0},      // limits in either order
        {-3.5, 3.5, 1, -3, 3, 0},  // f = 0.933 -> 9.33 / 10: s = 1, p = 1
        {0, 3, 0.3, 0, 10, -1},    // f = 0.4 -> 4: s = 5, p = 0.1, digits 3 * 10^-1 -> 5 * 0.1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi);
        const Drawing::TickStep t = Drawing::nice_step(5, c.lo, c.hi, 0.01);
        if (c.step == 0.3) {
            // 0..3: f = 0.4, s = 5, p = 0.1; ticks 0, 0.5, ..., 3.
            EXPECT_DOUBLE_EQ(t.s * t.p, 0.5);
            EXPECT_EQ(t.i1, 0);
            EXPECT_EQ(t.i2, 6);
            continue;
        }
        EXPECT_DOUBLE_EQ(t.s * t.p, c.step);
        EXPECT_EQ(t.i1, c.i1);
        EXPECT_EQ(t.i2, c.i2);
        EXPECT_EQ(t.e, c.e);
    }
    const Drawing::TickStep flat = Drawing::nice_step(5, 3, 3, 0.01);
    EXPECT_EQ(flat.i1, 1);
    EXPECT_EQ(flat.i2, 1);
    EXPECT_DOUBLE_EQ(flat.s * flat.p, 3);
}

TEST(PlotTicks, ExtremeRangesGiveTicksWithoutOverflow) {
    // The widest finite range: its span overflows unless halved first.
    const Drawing::TickStep wide = Drawing::nice_step(5, -1.7e308, 1.7e308, 0.01);
    EXPECT_TRUE(std::isfinite(wide.s * wide.p));
    EXPECT_LE(wide.i1, 0);
    EXPECT_GE(wide.i2, 0);
    EXPECT_LE(wide.i2 - wide.i1, 20);
    // Many ticks far from zero: the step widens by tens until the tick
    // numbers fit an int, and each tick stays within the range.
    const double lo = 1e15, hi = 1e15 + 1e10;
    const Drawing::TickStep far = Drawing::nice_step(100000, lo, hi, 0.01);
    EXPECT_LE(std::fabs(static_cast<double>(far.i1)), 1e9);
    EXPECT_LE(std::fabs(static_cast<double>(far.i2)), 1e9);
    EXPECT_GE(far.i1 * far.s * far.p, lo * (1 - 1e-12));
    EXPECT_LE(far.i2 * far.s * far.p, hi * (1 + 1e-12));
    // A range with an infinite end: one tick at the finite end, none at all
    // at infinity.
    const Drawing::TickStep half = Drawing::nice_step(5, 2, HUGE_VAL, 0.01);
    EXPECT_EQ(half.i1, half.i2);
    EXPECT_DOUBLE_EQ(half.i1 * half.s * half.p, 2);
    DVector none;
    Drawing::linear_ticks(32, none, true, true, -HUGE_VAL, std::nan(""));
    ASSERT_EQ(none.length, 1);
}

TEST(PlotTicks, LinearTicksExpandPinAndStayBelowSixtyFour) {
    struct Case {
        bool expand, pin;
        double lo, hi;
        std::vector<double> want;
    };
    const Case cases[] = {
        {false, false, 0.05, 0.95, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}},
        {false, true, 0.05, 0.95, {0.05, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.95}},
        {true, true, 0.05, 0.95, {0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95}},
        // A first value all but lo gives way; a last step of almost nothing too.
        {true,
         true,
         0.099999999,
         0.900001,
         {0.099999999, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.900001}},
        {false, true, 3, 3, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.expand << c.pin << " " << c.lo << ".." << c.hi);
        DVector v;
        Drawing::linear_ticks(5, v, c.expand, c.pin, c.lo, c.hi);
        const std::vector<double> got = values_of(v);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.want[k], 1e-12) << k;
    }
    DVector many;
    Drawing::linear_ticks(100, many, false, false, 0, 1e6);
    EXPECT_LE(many.length, 64);
    EXPECT_GT(many.length, 32);  // retried with fewer intervals, not collapsed
}

TEST(PlotTicks, LogDensityAndDecadeWalk) {
    struct Case {
        double lo, hi;
        int density;
    };
    const Case cases[] = {{2, 200, 4}, {2, 700, 3}, {1e-3, 1e12, 1}, {1, 1e6, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(Drawing::log_decades(10, std::log(c.lo), std::log(c.hi)).density, c.density)
            << c.lo << ".." << c.hi;
    }
    DVector v;
    // 1..1e6 over 6 decades with n = 10: density 2, ticks 1 and 2 per decade;
    // the walk ends with the first value above hi.
    Drawing::log_ticks(10, v, false, 1, 1e6);
    const std::vector<double> want = {1,   2,   10,  20,  100, 200, 1e3,
                                      2e3, 1e4, 2e4, 1e5, 2e5, 1e6, 2e6};
    ASSERT_EQ(values_of(v).size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_DOUBLE_EQ(v[int(k) + 1], want[k]);
    // Expanded: the tick below lo comes first.
    Drawing::log_ticks(10, v, true, 3, 1e6);
    EXPECT_DOUBLE_EQ(v[1], 2);
    EXPECT_DOUBLE_EQ(v[2], 10);
}

TEST_F(PlotFrame, TickLabelsAndTheExponentText) {
    struct Case {
        double hi;
        bool exponent;
    };
    for (const Case c : {Case{10, false}, Case{1e6, true}}) {
        SCOPED_TRACE(c.hi);
        Drawing fresh;
        fresh.style = &style;
        fresh.select_list(1);
        fresh.set_plot_map(0, false, 0, 0, c.hi, 1);
        fresh.axes(nullptr, nullptr);
        const std::vector<PlacedText> placed = placed_texts(drawn_ops(*fresh.page->DataList));
        // x labels come first, 0 to 10 in order.
        for (int k = 0; k <= 10; ++k)
            EXPECT_EQ(placed[c.exponent ? k + 1 : k].text, std::to_string(k));
        bool found = false;
        for (const PlacedText& t : placed) {
            if (t.text != "e5") continue;
            found = true;
            const SPoint at =
                fresh.to_page(fresh.plot_box.xmax, fresh.plot_box.ymin - 2 * fresh.char_height);
            EXPECT_FLOAT_EQ(t.x, at.x);
            EXPECT_FLOAT_EQ(t.y, at.y);
        }
        EXPECT_EQ(found, c.exponent);
    }
}

TEST_F(PlotFrame, NegativeLogAxisWarnsOnceAndStaysLinear) {
    ThreadContext* main = context_at(0);
    ASSERT_NE(main, nullptr);
    FILE* saved = main->out;
    FILE* file = std::tmpfile();
    main->out = file;
    d.set_plot_map(1, false, -1, 1, 10, 2);
    main->out = saved;
    std::rewind(file);
    char buffer[200] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(buffer, n), "Negative X reverts to linear scale\n");
    EXPECT_EQ(d.log_x, 0);
    const std::vector<DecodedOp> o = ops();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].code, DLsetplotmap);
    EXPECT_EQ(o[0].operands[0], 9u);
    // The map holds the window after aspect correction.
    EXPECT_FLOAT_EQ(o[0].f(1), float(d.win_x0));
    EXPECT_FLOAT_EQ(o[0].f(3), float(d.win_xrange));
    EXPECT_FLOAT_EQ(o[0].f(4), float(d.win_yrange));
}

TEST_F(PlotFrame, EqualScalingAndMargins) {
    d.set_plot_map(0, true, 0, 0, 10, 2);
    EXPECT_DOUBLE_EQ(d.plot_box.ymin, -4);
    EXPECT_DOUBLE_EQ(d.plot_box.ymax, 6);
    EXPECT_DOUBLE_EQ(d.data_box.ymin, -4);
    const double a = 1.0 / 35, b = 1.0 / 45;
    struct Case {
        int x_vertical, y_horizontal;
        double left, bottom;  // in spans
    };
    const Case cases[] = {{0, 1, 4 * b + 2 * a, 2 * b + 2 * a},
                          {1, 0, 2 * b + 2 * a, 4 * b + 2 * a}};
    for (const Case& c : cases) {
        style.x_labels_vertical = c.x_vertical;
        style.y_labels_horizontal = c.y_horizontal;
        d.set_plot_map(0, false, 0, 0, 10, 2);
        EXPECT_NEAR(d.frame_box.xmin, -c.left * 10, 1e-12);
        EXPECT_NEAR(d.frame_box.ymin, -c.bottom * 2, 1e-12);
        EXPECT_NEAR(d.frame_box.xmax, 10 + a * 10, 1e-12);
        EXPECT_NEAR(d.frame_box.ymax, 2 + a * 2, 1e-12);
    }
    // A log y axis always leaves the wide left margin; spans of a decade at least.
    style.y_labels_horizontal = 0;
    d.set_plot_map(2, false, 0, 5, 1, 6);
    EXPECT_NEAR(d.frame_box.xmin, -(4 * b + 2 * a), 1e-12);
    EXPECT_NEAR(d.y_span, std::log(10.0), 1e-12);
    // The 5 % margin is taken of the logarithm on a log axis.
    d.set_plot_map_margin(DRect2{0, 1, 1, 100}, 2, false);
    EXPECT_NEAR(d.plot_box.ymin, -0.05 * std::log(100.0), 1e-12);
    EXPECT_NEAR(d.plot_box.xmax, 1.05, 1e-12);
}

TEST_F(PlotFrame, CurveLengthsMustAgree) {
    EXPECT_EQ(error_of(
                  [](Drawing& dr) {
                      DVector x(3), y(4);
                      DPoint2Vector labels;
                      dr.curve(x, y, labels, "a");
                  },
                  d),
              "LENGTH ERROR (3,4)");
    EXPECT_EQ(error_of(
                  [](Drawing& dr) {
                      DVector x(3), y(4);
                      BVector mask(3);
                      DPoint2Vector labels;
                      dr.curve_segments(x, y, labels, "a", mask);
                  },
                  d),
              "LENGTH ERROR");
}

TEST_F(PlotFrame, ACrowdedLabelTakesTheTenthCandidate) {
    d.set_plot_map(0, false, 0, 0, 10, 10);
    ops();
    DPoint2Vector points(2), labels;
    points[1] = DPoint2{5, 5};
    points[2] = DPoint2{5.001, 5};
    labels.push(DPoint2{5, 5});  // every spot on the curve is too close
    std::srand(77);
    d.curve_points(points, labels, "q");
    std::srand(77);
    long r = 0;
    for (int k = 0; k < 10; ++k) r = std::rand();
    const double c = (double((r / 32768) % 8) + 0.5) / 8;
    const double x = c * 5 + (1 - c) * 5.001;
    ASSERT_EQ(labels.length, 2);
    EXPECT_DOUBLE_EQ(labels[2].x, x);
    EXPECT_DOUBLE_EQ(labels[2].y, 5);
    const std::vector<DecodedOp> o = ops();
    EXPECT_EQ(o[0].code, DLpoly);
    const std::vector<PlacedText> t = placed_texts(o);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, "q");
    EXPECT_FLOAT_EQ(t[0].x, d.to_page(x, 5).x);
    // A clear curve keeps its first candidate, far from the earlier label.
    DPoint2Vector far(2);
    far[1] = DPoint2{0, 0};
    far[2] = DPoint2{1, 0};
    d.curve_points(far, labels, "r");
    EXPECT_EQ(labels.length, 3);
    EXPECT_LE(labels[3].x, 1);
}

TEST_F(PlotFrame, SegmentsBreakAtMaskZeroAndAfterThree) {
    d.set_plot_map(0, false, 0, 0, 10, 10);
    ops();
    DVector x(8), y(8);
    BVector mask(8);
    const int marks[8] = {1, 1, 3, 1, 1, 0, 1, 1};
    for (int k = 1; k <= 8; ++k) {
        x[k] = k;
        y[k] = k;
        mask[k] = static_cast<uint8_t>(marks[k - 1]);
    }
    DPoint2Vector labels;
    d.curve_segments(x, y, labels, "", mask);
    std::vector<int> points;
    for (const DecodedOp& op : ops()) {
        if (op.code == DLpoly) points.push_back(op.count() / 2);
    }
    EXPECT_EQ(points, (std::vector<int>{3, 2, 2}));
    EXPECT_EQ(labels.length, 0);  // no text, no labels
}

TEST_F(PlotFrame, BarLegendRowsAndScale) {
    d.select_list(2);
    DVector levels(10);
    for (int k = 1; k <= 10; ++k) levels[k] = k - 1;
    BStringVector titles;
    titles.append("u");
    d.level_legend(levels, true, false, true, titles, -0.5, 9.5, 0);
    const std::vector<DecodedOp> o = drawn_ops(*d.page->LabelList);
    int bands = 0;
    for (const DecodedOp& op : o) bands += op.code == DLrectfill;
    EXPECT_EQ(bands, 9);
    const std::vector<PlacedText> t = placed_texts(o);
    // Title, max row, ten values, min row.
    ASSERT_EQ(t.size(), 1u + 2 + 10 + 2);
    EXPECT_EQ(t[0].text, "u");
    EXPECT_EQ(t[1].text, "max");
    EXPECT_EQ(t[t.size() - 2].text, "min");
    EXPECT_GT(t[1].y, t[3].y);
    EXPECT_LT(t[t.size() - 2].y, t[t.size() - 3].y);
    // Values are written top down: 9 first, 0 last.
    EXPECT_EQ(t[3].text.substr(0, 1), "9");
    EXPECT_EQ(t[12].text.substr(0, 1), "0");

    Drawing lines;
    lines.style = &style;
    lines.select_list(2);
    DVector big(5);
    for (int k = 1; k <= 5; ++k) big[k] = 1000 * k;
    BStringVector none;
    lines.level_legend(big, false, false, false, none, 1000, 5000, 0);
    const std::vector<PlacedText> lt = placed_texts(drawn_ops(*lines.page->LabelList));
    ASSERT_FALSE(lt.empty());
    EXPECT_EQ(lt.back().text, "Scale = E3");
    EXPECT_EQ(lt[0].text, "e :");
    EXPECT_EQ(lt[1].text.substr(0, 1), "5");  // shown in thousands
    lines.level_legend(big, false, false, false, none, 1000, 5000, 2);
    const std::vector<PlacedText> second = placed_texts(drawn_ops(*lines.page->LabelList));
    EXPECT_EQ(second[0].text, "2e :");
}

TEST_F(PlotFrame, LogAxisLabelsDecadesAndDigits) {
    // x over 1..1000: three decades, density 3 with n = 10: "1e0" .. "1e3"
    // and the digits 2, 4 and 8 inside each decade.
    d.set_plot_map(1, false, 1, 0, 1000, 1);
    EXPECT_EQ(d.log_x, 1);
    d.axes(nullptr, nullptr);
    std::vector<std::string> x_labels;
    const float below = d.to_page(0, d.plot_box.ymin - 0.5 * d.char_height).y;
    for (const PlacedText& t : placed_texts(ops())) {
        if (std::fabs(t.y - below) < 1e-6f) x_labels.push_back(t.text);
    }
    const std::vector<std::string> want = {"1e0", "2",   "4", "8", "1e1", "2",  "4",
                                           "8",   "1e2", "2", "4", "8",   "1e3"};
    EXPECT_EQ(x_labels, want);
}
