// The downhill-simplex minimisers: the reverse-communication optimizer the
// run control drives one solve per value, and its direct twin Creep.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "toolkit/Creep.h"
#include "toolkit/SimplexOptimizer.h"

namespace {

/// An optimizer over `n` variables with the given start point and scales.
void prepare(SimplexOptimizer& s, const std::vector<double>& start,
             const std::vector<double>& scales) {
    s.reset();
    for (size_t j = 0; j < start.size(); ++j) {
        s.ids.push(static_cast<int>(j) + 1);
        s.start_values.push(start[j]);
        s.scales.push(scales[j]);
    }
}

double offset_bowl(const DVector& x) {
    return (x[1] - 1) * (x[1] - 1) + (x[2] + 2) * (x[2] + 2);
}

TEST(SimplexOptimizer, FirstSimplexSpansEveryCoordinateAroundTheScaledStart) {
    SimplexOptimizer s;
    prepare(s, {2.0, -4.0}, {1.0, 2.0});
    s.start(1e-6, 1e-6);
    ASSERT_EQ(s.mpts, 3);
    // Scaled start (2, -2): vertex i is lowered in coordinate i, raised before it.
    const double expected[3][2] = {{1.5, -2.0}, {2.5, -2.5}, {2.5, -1.5}};
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 2; ++j) {
            EXPECT_DOUBLE_EQ(s.vertices[i][j], expected[i - 1][j - 1]) << i << "," << j;
        }
    }
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(s.pending, 3);
    EXPECT_EQ(s.active, 1);
}

TEST(SimplexOptimizer, OneVariableHandsOutUpperThenLowerVertexThenTheReflection) {
    SimplexOptimizer s;
    prepare(s, {3.0}, {2.0});
    s.start(1e-6, 1e-6);
    std::vector<double> trials;
    for (int k = 0; k < 3; ++k) {
        s.trial_point();
        trials.push_back(s.x[1]);
        s.next(s.x[1] * s.x[1]);
    }
    // Scaled vertices 1 and 2; 4 is highest, so the reflection of scaled 2
    // through scaled 1 is 1.9·1 − 0.9·2 = 0.1, real 0.2.
    ASSERT_EQ(trials.size(), 3u);
    EXPECT_DOUBLE_EQ(trials[0], 4.0);
    EXPECT_DOUBLE_EQ(trials[1], 2.0);
    EXPECT_NEAR(trials[2], 0.2, 1e-15);
}

TEST(SimplexOptimizer, ClampedTrialPointsRepeatingThreeTimesRunUpRepeats) {
    // f = x falls without end; the lower bound -1 catches every move.
    SimplexOptimizer s;
    prepare(s, {0.0}, {1.0});
    s.lower.push(-1.0);
    s.upper.push(1e300);
    s.bounded.push(1);
    s.start(1e-9, 1e-9);
    std::vector<int> repeats;
    std::vector<double> points;
    for (int k = 0; k < 6; ++k) {
        s.trial_point();
        repeats.push_back(s.repeats);
        points.push_back(s.x[1]);
        s.next(s.x[1]);
    }
    // Two vertices (unclamped, not counted), a reflection, then an expansion,
    // a reflection and a contraction all clamped to the bound.
    EXPECT_EQ(repeats, (std::vector<int>{0, 0, 0, 1, 2, 3}));
    EXPECT_DOUBLE_EQ(points[0], 0.5);
    EXPECT_DOUBLE_EQ(points[1], -0.5);
    for (int k = 2; k < 6; ++k) EXPECT_EQ(points[k], -1.0) << k;
    EXPECT_GT(s.repeats, 2);  // the run control's stop rule
}

struct ShrinkCase {
    const char* label;
    std::vector<double> vertex_values;  ///< Values fed for vertices mpts .. 1.
    std::vector<int> handed_out;        ///< Vertices evaluated after the shrink.
};

class SimplexShrink : public testing::TestWithParam<ShrinkCase> {};

TEST_P(SimplexShrink, LowestVertexIsEvaluatedAgainOnlyWhenItIsTheLast) {
    const ShrinkCase& c = GetParam();
    const int n = static_cast<int>(c.vertex_values.size()) - 1;
    SimplexOptimizer s;
    prepare(s, std::vector<double>(n, 1.0), std::vector<double>(n, 3.0));
    s.start(1e-9, 1e-9);
    for (double f : c.vertex_values) {
        s.trial_point();
        s.next(f);
    }
    // A reflection and a contraction both worse than everything: shrink.
    s.trial_point();
    ASSERT_EQ(s.state, 2);
    s.next(100.0);
    s.trial_point();
    ASSERT_EQ(s.state, 4);
    s.next(100.0);
    ASSERT_EQ(s.state, 1);
    for (int vertex : c.handed_out) {
        s.trial_point();
        for (int j = 1; j <= n; ++j) EXPECT_DOUBLE_EQ(s.x[j], 3.0 * s.vertices[vertex][j]);
        s.next(1.0);
    }
    EXPECT_EQ(s.state, 2) << "every shrunk vertex is evaluated before the next reflection";
}

INSTANTIATE_TEST_SUITE_P(Cases, SimplexShrink,
                         testing::Values(ShrinkCase{"LowestIsLast", {0.0, 1.0}, {2, 1}},
                                         ShrinkCase{"LowestIsFirst", {1.0, 0.0}, {2}},
                                         ShrinkCase{"LowestInTheMiddle", {2.0, 0.0, 1.0}, {3, 1}}),
                         [](const testing::TestParamInfo<ShrinkCase>& info) {
                             return info.param.label;
                         });

TEST(SimplexOptimizer, RunControlStopRuleFindsTheMinimumOfAnOffsetBowl) {
    SimplexOptimizer s;
    prepare(s, {0.0, 0.0}, {1.0, 1.0});
    s.start(1e-6, 1e-6);
    s.trial_point();
    int solves = 0;
    for (; solves < 10000; ++solves) {
        s.next(offset_bowl(s.x));
        s.trial_point();
        if (s.ftol > s.yhi - s.ylo || s.xtol2 > s.size2 || s.repeats > 2) break;
    }
    ASSERT_LT(solves, 10000);
    const DVector& best = s.vertices[s.ilo];
    // ftol bounds the spread of values near a quadratic minimum, so the point
    // is only good to about sqrt(ftol) = 1e-3.
    EXPECT_NEAR(best[1], 1.0, 2e-3);
    EXPECT_NEAR(best[2], -2.0, 2e-3);
}

/// Creep over a given objective, recording every point it evaluates.
class RecordingCreep : public Creep {
public:
    double (*f)(const DVector&) = offset_bowl;
    std::vector<std::vector<double>> points;
    double objective(const DVector& x) override {
        points.emplace_back(x.data + 1, x.data + 1 + x.length);
        return f(x);
    }
};

TEST(Creep, ConvergesOnAnOffsetBowl) {
    RecordingCreep c;
    DVector x;
    x.push(0.0);
    x.push(0.0);
    const double spread = c.run(x, 2000, 1.0, 1e-14, 1e-10);
    EXPECT_LE(spread, 1e-14 * 10);
    // A spread of 1e-14 in a unit bowl leaves the point good to about 1e-7.
    EXPECT_NEAR(x[1], 1.0, 1e-5);
    EXPECT_NEAR(x[2], -2.0, 1e-5);
    EXPECT_NEAR(c.ylo, 0.0, 1e-10);
    EXPECT_EQ(c.evaluations, static_cast<int>(c.points.size()));
    EXPECT_LT(c.evaluations, 2000);
}

TEST(Creep, FirstSimplexStepsAboutTheStart) {
    RecordingCreep c;
    DVector x;
    x.push(3.0);
    x.push(5.0);
    c.run(x, 1, 2.0, 0.0, 0.0);
    ASSERT_GE(c.points.size(), 3u);
    EXPECT_EQ(c.points[0], (std::vector<double>{2.0, 5.0}));
    EXPECT_EQ(c.points[1], (std::vector<double>{3.0, 4.0}));
    EXPECT_EQ(c.points[2], (std::vector<double>{4.0, 6.0}));
}

TEST(Creep, FewEvaluationsAllowedStillMakeExactlyOneMove) {
    // From (5, 5) the reflection beats every vertex and the expansion is
    // tried: one move is the reflection and its expansion, n + 3 values.
    for (int most : {0, 1, 4}) {
        RecordingCreep c;
        DVector x;
        x.push(5.0);
        x.push(5.0);
        c.run(x, most, 1.0, 0.0, 0.0);
        EXPECT_EQ(c.evaluations, 5) << most;
    }
    RecordingCreep more;
    DVector x;
    x.push(5.0);
    x.push(5.0);
    more.run(x, 6, 1.0, 0.0, 0.0);
    EXPECT_GT(more.evaluations, 5);
}

}  // namespace
