// The 3-D view of a drawing: the box with its margins and scales, the near
// corner and the visible edges, axis names and end values, the orientation
// view of the rotation control and the 3-D arc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Drawing.h"
#include "GraphicsTesting.h"
#include "plot/Palette.h"
#include "plot/PlotStyle.h"
#include "plot/ViewPoint.h"
#include "runtime/RTException.h"

namespace {

constexpr double pi = 3.14159265358979323846;

DBounds bounds(double x0, double y0, double z0, double x1, double y1, double z1) {
    DBounds b;
    b.reset();
    b.add_point(x0, y0, z0);
    b.add_point(x1, y1, z1);
    return b;
}

class View3d : public testing::Test {
protected:
    void SetUp() override {
        process_palette().init(7);
        d.style = &style;
        d.select_list(1);
    }
    std::vector<DecodedOp> ops() { return drawn_ops(*d.page->DataList); }
    int count(const std::vector<DecodedOp>& o, int code) {
        return static_cast<int>(std::count_if(
            o.begin(), o.end(), [code](const DecodedOp& op) { return op.code == code; }));
    }
    /// The unit cube at margin 1.1, viewed, with the window on its plot box.
    void unit_cube(const ViewPoint& v) {
        d.set_3d_box(bounds(0, 0, 0, 1, 1, 1), 0, false, false, 1.1);
        d.set_window(d.plot_box, false);
        d.set_view(v);
    }
    /// Whether some line of the ops joins the projections of corners i and j.
    bool joined(const std::vector<DecodedOp>& o, int i, int j) {
        const SPoint a = d.to_page(d.corner_pages[i]), b = d.to_page(d.corner_pages[j]);
        auto at = [](const DecodedOp& op, int k, const SPoint& p) {
            return std::fabs(op.f(k) - p.x) < 1e-5 && std::fabs(op.f(k + 1) - p.y) < 1e-5;
        };
        for (const DecodedOp& op : o) {
            if (op.code != DLline) continue;
            if ((at(op, 0, a) && at(op, 2, b)) || (at(op, 0, b) && at(op, 2, a))) return true;
        }
        return false;
    }

    PlotStyle style{0, 0, 0, 0};
    Drawing d;
};

TEST_F(View3d, AFlatBoxIsASlabOfATenthOfAPerCentOfItsWidth) {
    d.set_3d_box(bounds(0, 0, 0, 10, 1, 0), 0, false, false, 1.1);
    EXPECT_NEAR(d.corners[1].z, -0.01, 1e-15);
    EXPECT_NEAR(d.corners[5].z, 0.01, 1e-15);
    EXPECT_NEAR(d.scale3_z, 0.02, 1e-15);
    // The margin factor is single precision.
    EXPECT_NEAR(d.corners[1].x, -0.5, 1e-6);
    EXPECT_NEAR(d.corners[2].x, 10.5, 1e-6);
    EXPECT_DOUBLE_EQ(d.scale3_y, 1);
    // Equal xy: one scale, but the limits were set before it.
    d.set_3d_box(bounds(0, 0, 0, 10, 1, 0), 0, true, false, 1.1);
    EXPECT_EQ(d.scale3_x, 10);
    EXPECT_EQ(d.scale3_y, 10);
    EXPECT_NEAR(d.corners[1].y, -0.05, 1e-7);
    EXPECT_NEAR(d.corners[4].y, 1.05, 1e-7);
    // The plot box is the square around every scaled corner.
    const double K = std::sqrt(0.55 * 0.55 + 0.055 * 0.055 + 0.5 * 0.5);
    EXPECT_NEAR(d.plot_box.xmax, K * 1.1, 1e-6);
    EXPECT_NEAR(d.plot_box.ymin, -K * 1.1, 1e-6);
}

TEST_F(View3d, EqualZGivesZTheLargerScale) {
    d.set_3d_box(bounds(0, 0, 0, 4, 2, 1), 0, false, true, 1.0);
    EXPECT_EQ(d.scale3_z, 4);
    d.set_3d_box(bounds(0, 0, 0, 1, 2, 8), 0, false, true, 1.0);
    EXPECT_EQ(d.scale3_x, 8);
    EXPECT_EQ(d.scale3_y, 8);
}

TEST_F(View3d, AnEmptyRangeIsABadCoordinateRange) {
    DBounds x = bounds(0, 0, 0, 1, 1, 1);
    x.min.x = 2;
    x.update();
    try {
        d.set_3d_box(x, 0, false, false, 1.1);
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, 1);
        EXPECT_STREQ(e.message.get(), "BAD X-Coordinate Range(2,1) in 3D Plot");
    }
    DBounds b = bounds(0, 0, 0, 1, 1, 1);
    b.max.y = -1;
    b.update();
    EXPECT_THROW(d.set_3d_box(b, 0, false, false, 1.1), RTException);
}

TEST_F(View3d, TheThreeEdgesAtTheNearCornerAreLeftOut) {
    struct Case {
        double theta_degrees;
        int near;
        int others[3];
    };
    for (const Case& c : {Case{60, 5, {6, 8, 1}}, Case{120, 1, {2, 4, 5}}}) {
        SCOPED_TRACE(c.theta_degrees);
        ViewPoint v;
        v.set_view_angles(c.theta_degrees, 247.5);
        unit_cube(v);
        d.box3_axes({0, 0, 0, 1, 1, 1}, nullptr, nullptr, nullptr, true);
        const auto o = ops();
        EXPECT_EQ(count(o, DLline), 9);
        for (int k : c.others) EXPECT_FALSE(joined(o, c.near, k)) << c.near << "-" << k;
        // The near corner has the smallest depth.
        double nearest = 1e300;
        int at = 0;
        for (int k = 1; k <= 8; ++k) {
            double depth = 0;
            d.project3(d.corners[k], &depth);
            if (depth < nearest) nearest = depth, at = k;
        }
        EXPECT_EQ(at, c.near);
    }
}

TEST_F(View3d, NamesAndEndValuesAlongTheChosenEdges) {
    unit_cube(ViewPoint{});
    d.box3_axes({0, 0, 0, 1, 2.5, 1}, "X", "Y", "Z", false);
    const auto o = ops();
    std::vector<std::string> texts;
    for (const PlacedText& t : placed_texts(o)) texts.push_back(t.text);
    ASSERT_EQ(texts.size(), 9u);
    EXPECT_EQ(count(o, DLline), 9 + 6) << "six marks beside the edges";
    EXPECT_EQ(texts[0], "X");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Y"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Z"), texts.end());
    int halves = 0;
    for (const std::string& t : texts) halves += t.find("2.5") != std::string::npos;
    EXPECT_EQ(halves, 1) << "the y maximum, trimmed";
}

TEST_F(View3d, TheOrientationViewDrawsItsFiveStrokesInFourColours) {
    d.view_triad(3, pi / 3, 1.375 * pi);
    const auto o = ops();
    EXPECT_EQ(count(o, DLmove), 8);
    EXPECT_EQ(count(o, DLdraw), 32);
    const Palette& p = process_palette();
    std::vector<int> pens;
    for (const DecodedOp& op : o) {
        if (op.code == DLpencolorop) pens.push_back(static_cast<int>(op.operands[0]));
    }
    EXPECT_EQ(pens, (std::vector<int>{p.gray75, p.black, p.blue, p.red}));
}

TEST_F(View3d, AQuarterArcIsNineStepsAndAFlatOneNothing) {
    unit_cube(ViewPoint{});
    d.arc3({1, 0}, 0.5, 1, 1, 0, pi / 2);
    auto o = ops();
    EXPECT_EQ(count(o, DLmove), 1);
    EXPECT_EQ(count(o, DLdraw), 9);
    // The chords end near the quarter circle's end (0, 1).
    const SPoint end = d.to_page3({0, 1, 0.5});
    EXPECT_NEAR(o.back().f(0), end.x, 0.02);
    EXPECT_NEAR(o.back().f(1), end.y, 0.02);
    d.arc3({1, 0}, 0.5, 0, 1, 0, pi / 2);
    d.arc3({1, 0}, 0.5, 1, 1, 0, 0);
    EXPECT_TRUE(ops().empty());
    // Clipped to the right half of the circle: only the steps with x > 0.5.
    d.arc3_clipped({1, 0}, {0.5, -1, 2, 2}, 0.5, 1, 1, 0, pi / 2);
    o = ops();
    EXPECT_EQ(count(o, DLmove), 0);
    EXPECT_GE(count(o, DLline), 5);
    EXPECT_LE(count(o, DLline), 7);
}

TEST_F(View3d, ThePerspectiveShrinksWhatIsFar) {
    ViewPoint v;
    v.set_view_angles(90, 270);  // looking along +y from below
    unit_cube(v);
    // Two equal upright segments, the far one projects shorter.
    const DPoint2 a0 = d.project3({0.5, 0, 0}), a1 = d.project3({0.5, 0, 1});
    const DPoint2 b0 = d.project3({0.5, 1, 0}), b1 = d.project3({0.5, 1, 1});
    EXPECT_GT(a1.y - a0.y, b1.y - b0.y);
    double near_depth = 0, far_depth = 0;
    d.project3({0.5, 0, 0.5}, &near_depth);
    d.project3({0.5, 1, 0.5}, &far_depth);
    EXPECT_LT(near_depth, far_depth);
}

}  // namespace
