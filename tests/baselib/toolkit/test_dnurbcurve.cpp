// Spline curves: the natural cubic fit against known natural splines and an
// independent tridiagonal construction, end clamping and the range mark,
// the point and weighted evaluators, rational curves (weights 1, an exact
// circle) and the per-thread work record of rational interpolation.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ContainerTesting.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "toolkit/dnurbcurve.h"

namespace {

/// Byte balance with the thread's spline work record freed before the check.
class CurveTest : public ByteBalanced {
protected:
    // A derived destructor runs before its base's, so the record is already gone when
    // ~ByteBalanced starts. Tests that never create a record are fine too, since freeing an absent
    // one does nothing.
    ~CurveTest() override { free_nurbs_work(); }
};

void load(DVector& v, std::initializer_list<double> values) {
    v.load(values.begin(), static_cast<int>(values.size()));
}

/// The curve's component 1 of the given order at x.
double eval(dnurbcurve& c, int order, double x) {
    DVector out;
    // value sizes out to the number of control columns, and elements count from 1, so out[1] is
    // the first component. The lookup also updates c.range_mark and c.range_value, which the range
    // test reads after calling this helper; that is why c is not const.
    c.value(out, c.control, order, x);
    return out[1];
}

TEST_F(CurveTest, LinearDataGiveTheStraightLine) {
    DVector a, f;
    load(a, {0, 1, 2});
    load(f, {0, 1, 2});
    dnurbcurve c;
    c.fit(a, f, 3, 0);
    // A cubic fit has two more control points than data points: 3 + 2 = 5 rows, with one column
    // per data component.
    EXPECT_EQ(c.control.I, 5);
    EXPECT_EQ(c.control.J, 1);
    EXPECT_NEAR(eval(c, 0, 1.5), 1.5, 1e-15);
    for (double x : {0.0, 0.3, 1.0, 1.5, 2.0}) {
        EXPECT_NEAR(eval(c, 1, x), 1.0, 1e-14) << x;
        EXPECT_NEAR(eval(c, 2, x), 0.0, 1e-14) << x;
    }
}

TEST_F(CurveTest, NaturalSplineThroughAPeak) {
    // S = 3x/2 - x^3/2 on [0, 1], mirrored on [1, 2].
    DVector a, f;
    load(a, {0, 1, 2});
    load(f, {0, 1, 0});
    dnurbcurve c;
    c.fit(a, f, 3, 0);
    struct Case {
        int order;
        double x;
        double want;
    };
    // Worked from S on [0, 1]: S(0.5) = 0.75 - 0.0625 = 0.6875, S' = 3/2 - 3x^2/2 gives 1.5 at 0
    // and 0 at 1, and S'' = -3x gives 0 at 0 and -3 at 1. Mirroring keeps values and second
    // derivatives but flips the slope, hence -1.5 at 2.
    const Case cases[] = {{0, 0.5, 0.6875}, {0, 1.5, 0.6875}, {1, 0.0, 1.5}, {1, 1.0, 0.0},
                          {1, 2.0, -1.5},   {2, 1.0, -3.0},   {2, 0.0, 0.0}, {2, 2.0, 0.0},
                          {0, 1.0, 1.0},    {0, 0.0, 0.0},    {0, 2.0, 0.0}};
    for (const Case& k : cases) {
        EXPECT_NEAR(eval(c, k.order, k.x), k.want, 1e-14) << k.order << " at " << k.x;
    }
    // The end control points are the end data.
    EXPECT_EQ(c.control(1, 1), 0.0);
    EXPECT_EQ(c.control(5, 1), 0.0);
}

TEST_F(CurveTest, FitsMatchAnIndependentNaturalSpline) {
    // The default-seeded engine would do as well, but a fixed seed is what makes a failure
    // repeatable with the same knots and data.
    std::mt19937 gen(2024);
    std::uniform_real_distribution<double> step(0.2, 2.0), value(-3, 3), unit(0, 1);
    for (int N : {2, 3, 4, 7, 12}) {
        DVector a(N), f(N);
        double x = -1;
        for (int i = 1; i <= N; ++i) {
            // Each step is at least 0.2, so the abscissae are strictly ascending, which fit
            // insists on.
            x += step(gen);
            a[i] = x;
            f[i] = value(gen);
        }
        dnurbcurve c;
        c.fit(a, f, 3, 0);
        // Every fit passes through its data and has no curvature at its ends.
        for (int i = 1; i <= N; ++i) EXPECT_NEAR(eval(c, 0, a[i]), f[i], 1e-13) << N << " " << i;
        EXPECT_NEAR(eval(c, 2, a[1]), 0.0, 1e-12) << N;
        EXPECT_NEAR(eval(c, 2, a[N]), 0.0, 1e-12) << N;
        // The second-derivative form of the same spline (a tridiagonal solve
        // of its own) agrees everywhere between.
        DVector y2;
        f.spline_coeffs(y2, a);
        for (int s = 0; s < 20; ++s) {
            const double t = a[1] + unit(gen) * (a[N] - a[1]);
            EXPECT_NEAR(eval(c, 0, t), f.interp_spline(y2, a, nullptr, t), 1e-12) << N;
            // The slope gets a tolerance ten times wider than the value, because differentiating
            // divides by the interval widths and so magnifies rounding.
            EXPECT_NEAR(eval(c, 1, t), DVector::spline_slope(f, y2, a, nullptr, t), 1e-11) << N;
        }
    }
}

TEST_F(CurveTest, TwoPointsGiveTheirLine) {
    DVector a, f;
    load(a, {1, 3});
    load(f, {2, -4});
    dnurbcurve c;
    c.fit(a, f, 3, 0);
    for (double x : {1.0, 1.7, 2.5, 3.0}) {
        // The slope is (-4 - 2) / (3 - 1) = -3, starting from the value 2 at x = 1. With no
        // curvature allowed at either end, two points leave nothing but this line.
        EXPECT_NEAR(eval(c, 0, x), 2 - 3 * (x - 1), 1e-14) << x;
        EXPECT_NEAR(eval(c, 1, x), -3.0, 1e-14) << x;
        EXPECT_NEAR(eval(c, 2, x), 0.0, 1e-13) << x;
    }
}

TEST_F(CurveTest, OutsideTheTableTheEndsHold) {
    DVector a, f;
    load(a, {0, 1, 2, 4});
    load(f, {1, 3, 2, 5});
    dnurbcurve c;
    c.fit(a, f, 3, 0);
    const double end_slope = eval(c, 1, 4.0);
    // Half the last interval is 1, half the first 0.5.
    struct Case {
        double x;
        double value;
        int mark;
    };
    // The table ends at 4, so 4.5 and 5.0 lie within the allowed 1 and stay unmarked, the limit
    // itself included, while 5.01 is marked. Below the range, -0.4 is within 0.5 and -0.7 is not.
    // The value is the end datum whether marked or not.
    const Case cases[] = {{4.5, 5, 0}, {5.0, 5, 0}, {5.01, 5, 1}, {-0.4, 1, 0}, {-0.7, 1, 1}};
    for (const Case& k : cases) {
        EXPECT_NEAR(eval(c, 0, k.x), k.value, 1e-14) << k.x;
        EXPECT_EQ(c.range_mark, k.mark) << k.x;
        if (k.mark) {
            // range_value keeps x as the caller gave it, before clamping; it is compared only for
            // marked lookups.
            EXPECT_EQ(c.range_value, k.x);
        }
    }
    // A derivative is also taken at the clamped parameter, so it is the slope at the end point and
    // not 0, although the value stays constant out there.
    EXPECT_DOUBLE_EQ(eval(c, 1, 7.0), end_slope);
    EXPECT_EQ(c.range_mark, 1);
    eval(c, 0, 3.0);  // the mark covers only the latest lookup
    EXPECT_EQ(c.range_mark, 0);
}

TEST_F(CurveTest, ColumnsAndPointsAreFittedAlike) {
    DVector a;
    load(a, {0, 0.5, 2, 3});
    DMatrix data;
    data.Create(4, 2, 0);
    const double first[] = {1, -1, 4, 0}, second[] = {0, 2, 2, 7};
    for (int i = 1; i <= 4; ++i) {
        data(i, 1) = first[i - 1];
        data(i, 2) = second[i - 1];
    }
    dnurbcurve both, one;
    // The curve's own control matrix is passed as the destination, which lets the later calls
    // evaluate from both.control. The second column is then fitted alone in one, and every
    // evaluator has to agree with it.
    both.interpolate(both.control, a, data, 3, 0);
    DVector f;
    f.load(second, 4);
    one.fit(a, f, 3, 0);
    DVector out;
    for (double x : {0.2, 1.1, 2.9}) {
        both.value(out, both.control, 0, x);
        EXPECT_EQ(out.length, 2);
        EXPECT_DOUBLE_EQ(out[2], eval(one, 0, x));
        EXPECT_DOUBLE_EQ(both.value_column(both.control, 2, 0, x), out[2]);
        // With a single column the control values lie consecutively from base + 2, because rows
        // and columns both count from 1. The 4 data points give 4 + 2 = 6 of them.
        EXPECT_DOUBLE_EQ(one.value_scalar({one.control.base + 2, 6}, 0, x), out[2]);
    }

    // Points on a line, at chord-length parameters: the point at arc length s.
    const std::array<double, 2> line[] = {{0, 0}, {3, 4}, {6, 8}, {7.5, 10}};
    dnurbcurve chord;
    chord.fit_chord2(line, 3, 0);
    // The chord lengths are 5, 5 and 2.5, so the parameters are 0, 5, 10 and 12.5, and the last
    // one is the end of the range.
    EXPECT_EQ(chord.knot(4), 12.5);
    std::vector<std::array<double, 2>> ctrl(chord.count);
    // The point evaluators take plain arrays counted from 0, so matrix row i goes to element i -
    // 1.
    for (int i = 1; i <= chord.count; ++i) ctrl[i - 1] = {chord.control(i, 1), chord.control(i, 2)};
    for (double s : {0.0, 2.5, 7.0, 12.5}) {
        const std::array<double, 2> p = chord.value_point2(ctrl, 0, s);
        // The line runs along (3, 4) / 5 = (0.6, 0.8), and the parameter is arc length, so the
        // point at s is s times that direction and the first derivative has length 1.
        EXPECT_NEAR(p[0], 0.6 * s, 1e-13) << s;
        EXPECT_NEAR(p[1], 0.8 * s, 1e-13) << s;
        const std::array<double, 2> d = chord.value_point2(ctrl, 1, s);
        EXPECT_NEAR(std::hypot(d[0], d[1]), 1.0, 1e-13) << s;
    }
    const std::array<double, 3> space[] = {{0, 0, 0}, {1, 2, 2}, {2, 4, 4}};
    dnurbcurve c3;
    c3.fit_chord3(space, 3, 0);
    std::vector<std::array<double, 3>> ctrl3(c3.count);
    for (int i = 1; i <= c3.count; ++i) {
        ctrl3[i - 1] = {c3.control(i, 1), c3.control(i, 2), c3.control(i, 3)};
    }
    // Each chord of (1, 2, 2) has length 3, so 4.5 is one and a half chords along: 1.5 * (1, 2, 2)
    // = (1.5, 3, 3).
    const std::array<double, 3> q = c3.value_point3(ctrl3, 0, 4.5);
    EXPECT_NEAR(q[0], 1.5, 1e-13);
    EXPECT_NEAR(q[1], 3.0, 1e-13);
    EXPECT_NEAR(q[2], 3.0, 1e-13);
}

TEST_F(CurveTest, DegreeOneIsTheBrokenLine) {
    DVector a, f;
    load(a, {0, 1, 3});
    load(f, {2, 4, 0});
    dnurbcurve c;
    c.fit(a, f, 1, 0);
    // Degree 1 adds no control points, so there are as many as data. On [1, 3] the slope is (0 -
    // 4) / 2 = -2, giving 4 - 2 = 2 at x = 2, and the second derivative is exactly 0.
    EXPECT_EQ(c.control.I, 3);
    EXPECT_NEAR(eval(c, 0, 0.25), 2.5, 1e-15);
    EXPECT_NEAR(eval(c, 0, 2.0), 2.0, 1e-15);
    EXPECT_NEAR(eval(c, 1, 2.0), -2.0, 1e-15);
    EXPECT_EQ(eval(c, 2, 2.0), 0.0);
}

TEST_F(CurveTest, BadInputIsRefused) {
    DVector a, f, short_data, flat;
    load(a, {0, 1, 2});
    load(f, {0, 1, 0});
    load(short_data, {0, 1});
    load(flat, {0, 1, 1});
    dnurbcurve c;
    EXPECT_EQ(error_of([&] { c.fit(a, short_data, 3, 0); }), "Size Mismatch");
    EXPECT_EQ(error_of([&] { c.fit(flat, f, 3, 0); }), "SPLINE ABSCISSAE NOT ASCENDING");
    EXPECT_EQ(error_of([&] { c.fit(a, f, 2, 0); }), "Unimplemented Nurb Degree");
    // The evaluation checks below need a fitted curve, and this also shows that the object can
    // still be fitted after three refusals.
    c.fit(a, f, 3, 0);
    DVector out;
    EXPECT_EQ(error_of([&] { c.value(out, c.control, 3, 1.0); }), "Derivative order not supported");
    DMatrix small;
    // Two rows are fewer than the five control points of the curve, so the evaluator must refuse
    // the matrix before reading past its end.
    small.Create(2, 1, 0);
    EXPECT_EQ(error_of([&] { c.value(out, small, 0, 1.0); }), "Size Mismatch");
}

/// Weighted control rows (value, weight) from a fitted curve with weight w.
std::vector<std::array<double, 2>> weighted_rows(const dnurbcurve& c, double w) {
    std::vector<std::array<double, 2>> rows(c.count);
    // The value is stored as it is, not multiplied by the weight; the rational evaluators do that
    // multiplication themselves.
    for (int i = 1; i <= c.count; ++i) rows[i - 1] = {c.control(i, 1), w};
    return rows;
}

TEST_F(CurveTest, UnitWeightsGiveThePlainCurve) {
    DVector a, f;
    load(a, {0, 0.4, 1.5, 2, 3.5});
    load(f, {1, -2, 0.5, 3, 1});
    dnurbcurve c;
    c.fit(a, f, 3, 0);
    const std::vector<std::array<double, 2>> rows = weighted_rows(c, 1.0);
    DMatrix homogeneous;
    homogeneous.Create(c.count, 2, 0);
    for (int i = 1; i <= c.count; ++i) {
        homogeneous(i, 1) = c.control(i, 1);
        homogeneous(i, 2) = 1;
    }
    DVector out;
    for (int order = 0; order <= 2; ++order) {
        for (double x : {0.1, 1.0, 1.7, 3.4}) {
            const double plain = eval(c, order, x);
            EXPECT_NEAR(c.rational_scalar(rows, order, x), plain, 1e-13) << order << x;
            c.rinterp(out, homogeneous, order, x);
            // The last column holds the weights, and rinterp divides by their sum, so it returns
            // one component fewer than the matrix has columns. weighted_vector below does not
            // divide and returns both.
            EXPECT_EQ(out.length, 1);
            EXPECT_NEAR(out[1], plain, 1e-13) << order << x;
            const std::array<double, 2> sums = c.weighted_scalar(rows, order, x);
            EXPECT_NEAR(sums[0], plain, 1e-13);
            // With unit weights the weight sum is the sum of the basis functions, which is 1
            // everywhere, so its derivatives are 0.
            EXPECT_NEAR(sums[1], order == 0 ? 1.0 : 0.0, 1e-13);
            c.weighted_vector(out, homogeneous, order, x);
            EXPECT_EQ(out.length, 2);
            EXPECT_NEAR(out[1], plain, 1e-13);
        }
    }
}

TEST_F(CurveTest, RationalQuadraticIsAnExactCircle) {
    // The quarter circle: control points (1,0), (1,1), (0,1), middle weight 1/sqrt 2.
    DVector knots;
    // For degree 2 the last value of the list is not a knot, so the range is 0 to 1: a single span
    // with three control points.
    load(knots, {0, 1, 0});
    dnurbcurve c;
    c.set_from_knots(knots, 2, 0);
    const double w = std::sqrt(0.5);
    // Each row is a point followed by its weight, with the coordinates not multiplied by it. arc3
    // is the same arc lifted to the constant height 2, so its third coordinate must come out as 2
    // at every parameter.
    const std::array<double, 3> arc[] = {{1, 0, 1}, {1, 1, w}, {0, 1, 1}};
    const std::array<double, 4> arc3[] = {{1, 0, 2, 1}, {1, 1, 2, w}, {0, 1, 2, 1}};
    for (double u : {0.0, 0.2, 0.5, 0.9, 1.0}) {
        std::array<double, 2> r, d1, d2;
        c.rinterp_point2(arc, r, 0, u);
        c.rinterp_point2(arc, d1, 1, u);
        c.rinterp_point2(arc, d2, 2, u);
        // |R| = 1, so R.R' = 0 and R.R'' + |R'|^2 = 0, exactly for a circle.
        EXPECT_NEAR(r[0] * r[0] + r[1] * r[1], 1.0, 1e-15) << u;
        EXPECT_NEAR(r[0] * d1[0] + r[1] * d1[1], 0.0, 1e-14) << u;
        EXPECT_NEAR(r[0] * d2[0] + r[1] * d2[1] + d1[0] * d1[0] + d1[1] * d1[1], 0.0, 1e-13) << u;
        std::array<double, 3> s;
        c.rinterp_point3(arc3, s, 0, u);
        EXPECT_DOUBLE_EQ(s[0], r[0]);
        EXPECT_DOUBLE_EQ(s[1], r[1]);
        EXPECT_DOUBLE_EQ(s[2], 2.0);
        const std::array<double, 3> h = c.weighted_point2(arc, 0, u);
        // The weighted sums come back undivided, weight sum last; dividing by it gives the
        // rational point.
        EXPECT_NEAR(h[0] / h[2], r[0], 1e-15);
        const std::array<double, 4> h3 = c.weighted_point3(arc3, 0, u);
        EXPECT_NEAR(h3[2] / h3[3], 2.0, 1e-15);
    }
    // A weight sum of exactly 0 divides by 1: the homogeneous sum itself.
    DVector line;
    load(line, {0, 1});
    dnurbcurve l;
    l.set_from_knots(line, 1, 0);
    // At 0.5 both basis functions are 0.5, so the weights sum to 0.5 - 0.5 = 0, and the expected
    // result is 1.5 - 2.5 = -1.
    const std::array<double, 2> opposed[] = {{3, 1}, {5, -1}};
    EXPECT_EQ(l.rational_scalar(opposed, 0, 0.5), 0.5 * 3 - 0.5 * 5);
}

TEST_F(CurveTest, RationalInterpolationUsesTheThreadWorkRecord) {
    ThreadContext* context = current_context();
    // The first free makes the test independent of whatever ran earlier on this thread, so the
    // record seen below must come from the rinterp_point2 call.
    free_nurbs_work(context);  // a record never asked for: nothing happens
    EXPECT_EQ(context->nurbs_work, nullptr);
    DVector knots;
    load(knots, {0, 1, 0});
    dnurbcurve c;
    c.set_from_knots(knots, 2, 0);
    const std::array<double, 3> arc[] = {{1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    std::array<double, 2> r;
    c.rinterp_point2(arc, r, 2, 0.5);
    NurbsWork* work = context->nurbs_work;
    ASSERT_NE(work, nullptr);
    // Asking again returns the existing record instead of building a second one.
    EXPECT_EQ(&nurbs_work(context), work);
    // The sums hold two coordinates and the weight, hence 3; the slope is already divided by the
    // weight and holds the two coordinates.
    EXPECT_EQ(work->sums0.length, 3);
    EXPECT_EQ(work->sums2.length, 3);
    EXPECT_EQ(work->slope.length, 2);
    // An error inside carries the operation in its trace.
    RTException caught;
    {
        // Raising an error logs it, so the log is captured for this block. Order 3 is refused
        // inside the evaluation, after the operation has been entered, which is what puts its name
        // in the trace.
        LogCapture quiet;
        ASSERT_TRUE(raises([&] { c.rinterp_point2(arc, r, 3, 0.5); }, caught));
    }
    ASSERT_TRUE(caught.traceback.get());
    EXPECT_NE(std::string(caught.traceback.get()).find("dnurbcurve::rinterp"), std::string::npos);
    // work dangles from here on. The fixture's destructor frees again later, which is harmless
    // because the context pointer is back to null.
    free_nurbs_work();
    EXPECT_EQ(context->nurbs_work, nullptr);
}

TEST_F(CurveTest, ConcurrentReadersShareTheHint) {
    // Threads that move the shared hint under each other still find the
    // right span: the hint only says where a search starts.
    const int N = 40;
    DVector a(N), f(N);
    for (int i = 1; i <= N; ++i) {
        // The sine shifts neighbours by at most 0.6 against each other, so the steps stay at or
        // above 0.4 and the uneven abscissae still ascend.
        a[i] = i + 0.3 * std::sin(i);
        f[i] = std::cos(0.7 * i);
    }
    dnurbcurve c;
    c.fit(a, f, 3, 0);
    std::vector<double> controls(c.control.base + 2, c.control.base + 2 + c.count);
    std::vector<double> points, want;
    std::mt19937 gen(8);
    std::uniform_real_distribution<double> u(a[1], a[N]);
    for (int n = 0; n < 4000; ++n) {
        points.push_back(u(gen));
        // The expected values are computed on one thread before any reader starts, with the same
        // evaluator, so a difference later points to the sharing.
        want.push_back(c.value_scalar(controls, 1, points.back()));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                // Each thread starts at its own index and has its own stride: thread 0 visits 0,
                // 1, 2 and thread 3 visits 3, 7, 11. They therefore look up different spans at the
                // same time and keep moving the hint away from each other.
                for (size_t n = t; n < points.size(); n += 1 + t) {
                    if (std::fabs(c.value_scalar(controls, 1, points[n]) - want[n]) > 1e-13)
                        ++wrong;
                }
            }
        });
    }
    // All readers must be joined before wrong is read and before c, points and want go out of
    // scope, since the threads hold references to them.
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CurveTest, ValuesViewIsNeverFreed) {
    LogCapture log;
    {
        // The curve lives in an inner scope so that its destructor runs while log is still
        // capturing; a message from it would then show up in the check below.
        dnurbcurve c;
        EXPECT_NE(c.values.ref, 0);
        EXPECT_EQ(c.values.length, 0);
        EXPECT_EQ(c.count, 0);
        EXPECT_EQ(c.control.I, 0);
    }
    EXPECT_EQ(log.text(), "");  // no reference trap on destruction
}

}  // namespace
