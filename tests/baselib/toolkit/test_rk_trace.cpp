// The implicit-curve tracer on the unit circle F = x^2 + y^2 = 1 (and the
// line F = y = 0), evaluated in C++ behind the tracer's evaluation interface.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "ContainerTesting.h"
#include "toolkit/CurveEvaluator.h"
#include "toolkit/RKtrace.h"

namespace {

constexpr double pi = std::numbers::pi;

/// Stand-ins for the three trees: only their addresses matter to the tracer.
const char tree_tags[3] = {};
const Tree* const tree_f = reinterpret_cast<const Tree*>(&tree_tags[0]);
const Tree* const tree_fx = reinterpret_cast<const Tree*>(&tree_tags[1]);
const Tree* const tree_fy = reinterpret_cast<const Tree*>(&tree_tags[2]);

/// F and its partial derivatives at the point last set.
class Function : public CurveEvaluator {
public:
    enum Kind { circle, line };
    explicit Function(Kind k) : kind(k) {}
    void set_point(double px, double py) override {
        x = px;
        y = py;
    }
    double value(const Tree* t) override {
        if (t == tree_f) return kind == circle ? x * x + y * y : y;
        if (t == tree_fx) return kind == circle ? 2.0 * x : 0.0;
        if (t == tree_fy) return kind == circle ? 2.0 * y : 1.0;
        ADD_FAILURE() << "a tree the tracer was not given";
        return NAN;
    }
    Kind kind;
    double x = 0.0, y = 0.0;
};

/// A tracer of F = level set up as the domain edges set it up.
class Trace : public ByteBalanced {
protected:
    void set_up(RKtrace& rk, Function& f, int32_t mode, double level, const DPoint2& start) {
        rk.setfuntrees(tree_f, tree_fx, tree_fy);
        rk.setevaluator(&f);
        rk.level = level;
        rk.mode = mode;
        // Error scales 0.1: small enough for several points per quarter
        // circle and a radius good to a few per cent.
        rk.setscale(0.1, 0.1);
        ASSERT_TRUE(rk.setflip(start));
    }
    /// The circle traced counter-clockwise from (1, 0) by parameter 0..t2.
    void circle(RKtrace& rk, Function& f, double t2) {
        set_up(rk, f, RKtrace::increasing_y, 1.0, {1.0, 0.0});
        rk.integrate0({1.0, 0.0}, {0.0, 0.0}, false, 0.0, t2);
    }
};

/// The point of the unit circle at the angle, nudged so that x^2 + y^2 is 1
/// exactly in double arithmetic: the Newton push leaves it where it is.
DPoint2 on_circle(double angle) {
    DPoint2 p{std::cos(angle), std::sin(angle)};
    for (int k = 0; k < 64 && p.x * p.x + p.y * p.y != 1.0; ++k) {
        p.x = std::nextafter(p.x, p.x * p.x + p.y * p.y > 1.0 ? 0.0 : 2.0);
    }
    EXPECT_EQ(p.x * p.x + p.y * p.y, 1.0);
    return p;
}

double angle_of(const DPoint2& p) {
    return std::atan2(p.y, p.x);
}

TEST_F(Trace, TheCircleRunsCounterClockwiseOnTheCurveWithArcsOfTheSteps) {
    Function f(Function::circle);
    RKtrace rk;
    // Speed |grad F| = 2: parameter pi / 2 is half the circle.
    circle(rk, f, pi / 2);
    const int n = rk.points.length;
    ASSERT_GE(n, 6);
    ASSERT_EQ(rk.arcs.length, n);
    ASSERT_EQ(rk.turning.length, n);
    EXPECT_EQ(rk.points[1].x, 1.0);
    EXPECT_EQ(rk.arcs[1], 0.0);
    EXPECT_EQ(rk.turning[1], 0.0);
    // The parameter error per step is held to 1e-4 of the 0.1 scales, far
    // below the 1e-3 asked of the end point and the total arc.
    EXPECT_NEAR(rk.points[n].x, -1.0, 1e-3);
    EXPECT_NEAR(rk.points[n].y, 0.0, 1e-3);
    EXPECT_NEAR(rk.arcs[n], pi, 1e-3);
    double xmin = 1, xmax = 1, ymin = 0, ymax = 0;
    for (int i = 1; i <= n; ++i) {
        const DPoint2& p = rk.points[i];
        // One Newton push per step leaves the point on the curve to roundoff
        // of the squared step error.
        EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-6) << i;
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
        if (i == 1) continue;
        // Counter-clockwise, and each arc increment is the angle swept (the
        // true arc on the unit circle), to the per-step tolerance of 1e-5.
        const double swept = angle_of(p) - angle_of(rk.points[i - 1]);
        const double wrapped = swept < -pi ? swept + 2 * pi : swept;
        EXPECT_GT(wrapped, 0.0) << i;
        EXPECT_NEAR(rk.arcs[i] - rk.arcs[i - 1], wrapped, 1e-5) << i;
        EXPECT_GE(rk.turning[i], rk.turning[i - 1]) << i;
    }
    EXPECT_EQ(rk.bounds.xmin, xmin);
    EXPECT_EQ(rk.bounds.xmax, xmax);
    EXPECT_EQ(rk.bounds.ymin, ymin);
    EXPECT_EQ(rk.bounds.ymax, ymax);
    // The chords turn by the angle between their midpoints: pi less half
    // the first and last steps. Each turn's sine is taken over the arc
    // increments, not the chords, which shortens it by about (a^2 + b^2)/24:
    // under 2 % for these steps of up to 0.45.
    const double first = rk.arcs[2] - rk.arcs[1];
    const double last = rk.arcs[n] - rk.arcs[n - 1];
    EXPECT_NEAR(rk.turning[n], pi - (first + last) / 2, 0.02 * pi);
    EXPECT_LT(rk.turning[n], pi - (first + last) / 2);
}

TEST_F(Trace, RefineBringsEveryChordCloseToTheCurve) {
    // Scales of 1 let the steps grow to most of a radian on the unit circle;
    // refining to 1e-3 keeps every chord's middle within that of the curve
    // and leaves the ends, the arcs and the turning of a half circle.
    Function f(Function::circle);
    RKtrace rk;
    set_up(rk, f, RKtrace::increasing_y, 1.0, {1.0, 0.0});
    rk.setscale(1, 1);
    rk.integrate({1.0, 0.0}, {-1.0, 0.0}, 0, 1000000);
    const int coarse = rk.points.length;
    rk.refine(1e-3);
    const int n = rk.points.length;
    ASSERT_GT(n, coarse);
    ASSERT_EQ(rk.arcs.length, n);
    ASSERT_EQ(rk.turning.length, n);
    EXPECT_EQ(rk.points[n].x, -1.0);
    for (int i = 1; i < n; ++i) {
        const double mx = (rk.points[i].x + rk.points[i + 1].x) / 2;
        const double my = (rk.points[i].y + rk.points[i + 1].y) / 2;
        EXPECT_LT(1 - std::hypot(mx, my), 1e-3) << i;
        EXPECT_LE(rk.arcs[i], rk.arcs[i + 1]);
    }
    // The exterior angles of the polyline sum to the sweep less half the
    // first and last chords' angles, a few hundredths here.
    EXPECT_NEAR(rk.turning[n], pi, 0.1);
    EXPECT_NEAR(rk.bounds.ymax, 1.0, 1e-3);
}

TEST_F(Trace, ATraceToItsTargetEndsExactlyThere) {
    Function f(Function::circle);
    RKtrace rk;
    set_up(rk, f, RKtrace::increasing_y, 1.0, {1.0, 0.0});
    rk.integrate({1.0, 0.0}, {0.0, 1.0}, 0.0, 1000000.0);
    const int n = rk.points.length;
    ASSERT_GE(n, 3);
    EXPECT_EQ(rk.points[n].x, 0.0);
    EXPECT_EQ(rk.points[n].y, 1.0);
    EXPECT_TRUE(rk.halting);
    // The last arc is interpolated along the last step, within its chord
    // error of the quarter circle.
    EXPECT_NEAR(rk.arcs[n], pi / 2, 0.01);
    EXPECT_LT(rk.xnew, 1000.0);
    EXPECT_EQ(rk.bounds.ymax, 1.0);
}

TEST_F(Trace, ATargetWithinTheFirstStepStopsAfterItWithTheInterpolatedArc) {
    // The first step has the parameter 0.001: arc 0.002 at speed 2, error far
    // below roundoff, so the unpushed end is the circle point at angle 0.002
    // (signed as the trace turns). The target lies at angle 0.001, where the
    // interpolation in x or y gives about a quarter of the step, not half.
    struct Case {
        const char* name;
        DPoint2 start;
        double target_angle;
        bool by_x;  ///< the x test passes, else the y test decides
    };
    const Case cases[] = {
        {"from (1, 0) by x", {1.0, 0.0}, 0.001, true},
        // From (0, 1) the trace runs left; a target behind it on the right
        // fails the x test and passes the y test, which is symmetric.
        {"from (0, 1) by y", {0.0, 1.0}, pi / 2 - 0.001, false},
    };
    for (const Case& c : cases) {
        Function f(Function::circle);
        RKtrace rk;
        set_up(rk, f, RKtrace::increasing_y, 1.0, c.start);
        const DPoint2 target = on_circle(c.target_angle);
        rk.integrate(c.start, target, 0.0, 1000000.0);
        ASSERT_EQ(rk.points.length, 2) << c.name;
        EXPECT_EQ(rk.points[2].x, target.x) << c.name;
        EXPECT_EQ(rk.points[2].y, target.y) << c.name;
        const double start_angle = angle_of(c.start);
        const DPoint2 end{std::cos(start_angle + 0.002), std::sin(start_angle + 0.002)};
        const double f_expected = c.by_x ? (target.x - c.start.x) / (end.x - c.start.x)
                                         : (target.y - c.start.y) / (end.y - c.start.y);
        EXPECT_NEAR(f_expected, 0.25, 1e-3) << c.name;
        // f carries the rounding of a difference of 2e-6: 1e-9 relative.
        EXPECT_NEAR(rk.arcs[2], f_expected * 0.002, 1e-12) << c.name;
    }
}

TEST_F(Trace, RadiusFromThreeNeighboursIsTheCircleRadius) {
    Function f(Function::circle);
    RKtrace rk;
    circle(rk, f, pi / 2);
    const int n = rk.points.length;
    // Three points where the steps differ (the step grows from 0.002).
    for (int i : {2, 3, n / 2, n - 2}) {
        DPoint2 near = rk.points[i];
        near.x *= 1.01;
        EXPECT_NEAR(rk.radius(near), 1.0, 0.05) << i;
    }
    // Points near either end use the nearest point with a neighbour on each
    // side.
    EXPECT_EQ(rk.radius(rk.points[1]), rk.radius(rk.points[2]));
    EXPECT_EQ(rk.radius(rk.points[n]), rk.radius(rk.points[n - 2]));
}

TEST_F(Trace, RadiusOfShortTracesAndStraightLines) {
    Function f(Function::circle);
    RKtrace rk;
    EXPECT_EQ(rk.radius({1.0, 0.0}), RKtrace::no_curvature);
    EXPECT_EQ(RKtrace::no_curvature, static_cast<double>(1e37f));
    // Three points: the middle one, whichever point is nearest.
    rk.arcs.resize(0, -1);
    rk.points.resize(0, -1);
    for (double a : {0.0, 0.3, 0.5}) {
        rk.arcs.push(a);
        rk.points.push(DPoint2{std::cos(a), std::sin(a)});
    }
    const double r3 = rk.radius({1.0, 0.0});
    EXPECT_NEAR(r3, 1.0, 0.05);
    EXPECT_EQ(rk.radius({0.0, 1.0}), r3);
    rk.arcs.resize(2, -1);
    rk.points.resize(2, -1);
    EXPECT_EQ(rk.radius({1.0, 0.0}), RKtrace::no_curvature);

    // The line y = 0 traced toward increasing x: x equals the arc exactly,
    // so the curvature is exactly 0.
    Function g(Function::line);
    RKtrace line;
    set_up(line, g, RKtrace::increasing_x, 0.0, {0.0, 0.0});
    EXPECT_EQ(line.flip, -1.0);
    line.integrate0({0.0, 0.0}, {0.0, 0.0}, false, 0.0, 2.0);
    ASSERT_GE(line.points.length, 5);
    EXPECT_EQ(line.points[line.points.length].x, 2.0);
    EXPECT_EQ(line.radius({1.0, 0.0}), RKtrace::no_curvature);
    EXPECT_EQ(line.turning[line.turning.length], 0.0);
}

/// The internal processing error's full message.
const std::string not_found =
    "Error: Point not found in RKtrace::find\nAn internal processing error has occurred.\n"
    "       Please contact Torvell Inc.";

TEST_F(Trace, FindParamInterpolatesByArcAndRefusesArcsBeforeTheStart) {
    Function f(Function::circle);
    RKtrace rk;
    circle(rk, f, pi / 2);
    const int n = rk.points.length;
    for (double s : {0.0, 0.7, 2.0, rk.arcs[3]}) {
        DPoint2 p{};
        rk.find_param(p, s);
        int i = 1;
        while (i < n - 1 && rk.arcs[i + 1] < s) ++i;
        const double L = rk.arcs[i + 1] - rk.arcs[i];
        // The chord of a step L sags L^2/8 inside the circle, and one Newton
        // step on r^2 = 1 leaves half the square of that. Interpolating by
        // arc along the chord misplaces the angle by at most 0.016 L^3 (at a
        // fifth of the step); L^3/24 bounds it.
        EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, std::pow(L * L / 8, 2) / 2 + 1e-15) << s;
        EXPECT_NEAR(angle_of(p), s, std::pow(L, 3) / 24 + 1e-5) << s;
    }
    DPoint2 p{};
    rk.find_param(p, rk.arcs[n] + 1.0);
    EXPECT_NEAR(p.x, rk.points[n].x, 1e-12);
    EXPECT_NEAR(p.y, rk.points[n].y, 1e-12);

    int category = 0;
    EXPECT_EQ(error_of([&] { rk.find_param(p, -0.1); }, &category), not_found);
    EXPECT_EQ(category, 1);
    // A trace that holds nothing has no last arc to read.
    RKtrace empty;
    empty.setfuntrees(tree_f, tree_fx, tree_fy);
    empty.setevaluator(&f);
    EXPECT_EQ(error_of([&] { empty.find_param(p, 0.5); }), not_found);
    // One point covers its own arc 0.
    empty.arcs.push(0.0);
    empty.points.push(DPoint2{0.0, 1.0});
    empty.level = 1.0;
    empty.find_param(p, 0.0);
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 1.0);
}

TEST_F(Trace, FindTakesTheFirstNearestPoint) {
    RKtrace rk;
    EXPECT_EQ(rk.find({0.0, 0.0}), 0);
    for (const DPoint2& p : {DPoint2{0, 0}, DPoint2{2, 0}, DPoint2{2, 2}, DPoint2{0, 2}}) {
        rk.points.push(p);
    }
    EXPECT_EQ(rk.find({1.0, 1.0}), 1);
    EXPECT_EQ(rk.find({2.0, 1.0}), 2);
    EXPECT_EQ(rk.find({-1.0, 3.0}), 4);
}

TEST_F(Trace, CrossingsLeftOfAPointTellInsideFromOutside) {
    Function f(Function::circle);
    RKtrace rk;
    // Parameter pi: the whole circle, back to (1, 0).
    circle(rk, f, pi);
    EXPECT_NEAR(rk.arcs[rk.arcs.length], 2 * pi, 1e-3);
    struct Case {
        DPoint2 p;
        int32_t crossings;
    };
    const Case cases[] = {
        {{0.5, 0.2}, 1}, {{2.0, 0.2}, 2}, {{-2.0, 0.2}, 0}, {{0.0, -0.5}, 1}, {{0.0, 1.5}, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(rk.cross_yline(c.p), c.crossings) << c.p.x << "," << c.p.y;
    }
    RKtrace empty;
    EXPECT_EQ(empty.cross_yline({0.0, 0.0}), 0);
}

TEST_F(Trace, FlipFollowsTheDirectionModeAndRefusesAVanishingGradient) {
    struct Case {
        DPoint2 start;
        int32_t mode;
        double flip;
    };
    // At (1, 0) the natural tangent is (0, 2), at (0, 1) it is (-2, 0).
    const Case cases[] = {
        {{1.0, 0.0}, RKtrace::increasing_y, 1.0},  {{1.0, 0.0}, RKtrace::decreasing_y, -1.0},
        {{1.0, 0.0}, RKtrace::increasing_x, 1.0},  {{1.0, 0.0}, 0, 1.0},
        {{0.0, 1.0}, RKtrace::increasing_x, -1.0}, {{0.0, 1.0}, RKtrace::decreasing_x, 1.0},
        {{0.0, 1.0}, RKtrace::increasing_y, 1.0},
    };
    Function f(Function::circle);
    for (const Case& c : cases) {
        RKtrace rk;
        rk.setfuntrees(tree_f, tree_fx, tree_fy);
        rk.setevaluator(&f);
        rk.mode = c.mode;
        EXPECT_TRUE(rk.setflip(c.start));
        EXPECT_EQ(rk.flip, c.flip) << c.start.x << "," << c.start.y << " mode " << c.mode;
        EXPECT_EQ(rk.yout[1], c.start.x);
        EXPECT_EQ(rk.yout[2], c.start.y);
        EXPECT_EQ(rk.yout[3], 0.0);
    }
    RKtrace rk;
    rk.setfuntrees(tree_f, tree_fx, tree_fy);
    rk.setevaluator(&f);
    EXPECT_FALSE(rk.setflip({0.0, 0.0}));
}

TEST_F(Trace, PushToCurveTakesOneNewtonStep) {
    Function f(Function::circle);
    RKtrace rk;
    rk.setfuntrees(tree_f, tree_fx, tree_fy);
    rk.setevaluator(&f);
    rk.level = 1.0;
    double x = 2.0, y = 0.0;
    // F - 1 = 3, grad F = (4, 0): x -= 4 * 3 / 16.
    EXPECT_EQ(rk.push_to_curve(x, y), 3.0);
    EXPECT_EQ(x, 1.25);
    EXPECT_EQ(y, 0.0);
    x = 0.0;
    y = 1.0;
    EXPECT_EQ(rk.push_to_curve(x, y), 0.0);
    EXPECT_EQ(y, 1.0);
}

TEST_F(Trace, CopyTakesTheSettingsAndOnRequestTheLists) {
    Function f(Function::circle);
    RKtrace rk;
    set_up(rk, f, RKtrace::decreasing_y, 1.0, {1.0, 0.0});
    rk.integrate({1.0, 0.0}, {-1.0, 0.0}, 0.0, 1000000.0);
    for (bool with_lists : {false, true}) {
        RKtrace c;
        c.copy(rk, with_lists);
        EXPECT_EQ(c.level, 1.0);
        EXPECT_EQ(c.flip, -1.0);
        EXPECT_EQ(c.mode, RKtrace::decreasing_y);
        EXPECT_TRUE(c.halting);
        EXPECT_EQ(c.target.x, -1.0);
        EXPECT_EQ(c.F, tree_f);
        EXPECT_EQ(c.Fy, tree_fy);
        EXPECT_EQ(c.evaluator, &f);
        EXPECT_EQ(c.bounds.ymin, rk.bounds.ymin);
        EXPECT_EQ(c.yscal[3], rk.yscal[3]);
        EXPECT_EQ(c.points.length, with_lists ? rk.points.length : 0);
        EXPECT_EQ(c.arcs.length, with_lists ? rk.arcs.length : 0);
        EXPECT_EQ(c.turning.length, with_lists ? rk.turning.length : 0);
        if (with_lists) {
            EXPECT_EQ(c.points[c.points.length].y, rk.points[rk.points.length].y);
        }
    }
    // Clockwise down to (-1, 0), ending there.
    EXPECT_LT(rk.bounds.ymin, -0.99);
    EXPECT_EQ(rk.points[rk.points.length].x, -1.0);
}

}  // namespace
