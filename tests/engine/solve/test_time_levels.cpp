// The time levels of a time run: backward-difference weights, time
// derivatives, extrapolation, the starting guess of a step, the shift after
// an accepted step and the derivatives the startup hands on.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../expr/EvalTestSupport.h"
#include "../mesh/MeshTesting.h"
#include "MatrixTesting.h"
#include "control/PDEData.h"
#include "expr/SolutionSet.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEvaluation.h"
#include "solve/TimeSolve.h"

namespace {

/// A problem with one field variable of `n` coefficients at the four
/// levels, and optionally one global variable.
class TimeLevels : public ::testing::Test {
protected:
    // Declaration order matters: ts and st are both bound to pd, so pd must be built first and
    // destroyed last. The null mesh limits this fixture to calls that work on the level arrays
    // alone.
    PDEData pd;
    TimeSolve ts{pd, nullptr};
    TimeState& st = pd.time_run;

    // The two step fields are derived from the times, so tests that need a step to disagree with
    // its times overwrite it afterwards. levels(1.0, 0.7, 0.55, 0.2) gives dt = 0.3 and
    // previous_dt = 0.15, with a last gap of 0.35, so no two steps are equal.
    void levels(double t0, double t1, double t2, double t3) {
        st.T0 = t0, st.T1 = t1, st.T2 = t2, st.T3 = t3;
        st.dt = t0 - t1;
        st.previous_dt = t1 - t2;
    }
    /// Every level sized to `n` coefficients (and `g` globals), with derivatives.
    void shape(int n, int g = 0) {
        // Rows are indexed from 1. The zeroing covers the field rows; globals get their values
        // from fill or from the test itself.
        for (SolutionSet* s : {&pd.uset, &pd.usetn, &pd.usetm, &pd.usetl}) {
            s->resize(1, g, true, nullptr);
            s->values[1].resize(n, n);
            s->derivatives[1].resize(n, n);
            for (int k = 1; k <= n; ++k) s->values[1][k] = s->derivatives[1][k] = 0;
        }
    }
    /// Level values f(t, k) at every coefficient k (and f(t, 0) for the global).
    void fill(const std::function<double(double, int)>& f) {
        // The times come from st and the row lengths from the sets, so levels and shape must both
        // have run before fill.
        const double times[4] = {st.T0, st.T1, st.T2, st.T3};
        SolutionSet* sets[4] = {&pd.uset, &pd.usetn, &pd.usetm, &pd.usetl};
        for (int l = 0; l < 4; ++l) {
            DVector& row = sets[l]->values[1];
            for (int k = 1; k <= row.length; ++k) row[k] = f(times[l], k);
            if (sets[l]->globals.length > 0) sets[l]->globals[1] = f(times[l], 0);
        }
    }
    static double poly(double t, int degree) { return std::pow(t, degree); }
};

struct EqualSteps {
    int order;
    // Scaling by h makes the table independent of the step. One entry per level, newest first; a
    // level the order does not use is listed as 0.
    std::vector<double> weights;  // times h
};

TEST_F(TimeLevels, EqualStepsGiveTheTextbookWeights) {
    // A quarter is exact in binary, so the levels 1, 0.75, 0.5 and 0.25 are truly equidistant.
    const double h = 0.25;
    levels(1.0, 1.0 - h, 1.0 - 2 * h, 1.0 - 3 * h);
    const EqualSteps cases[] = {
        {1, {1, -1, 0, 0}}, {2, {1.5, -2, 0.5, 0}}, {3, {11.0 / 6, -3, 1.5, -1.0 / 3}}};
    for (const EqualSteps& c : cases) {
        SCOPED_TRACE(c.order);
        ts.time_weights(c.order);
        const double w[4] = {st.W0, st.W1, st.W2, st.W3};
        // All four weights are compared, so a lower order must also clear the weights of the older
        // levels. For order 1, W0 = 4 and W1 = -4, which times 0.25 give 1 and -1, and W2 and W3
        // must be 0.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(w[k] * h, c.weights[k], 1e-13);
        // The Jacobians read the weight of the new level.
        EXPECT_EQ(pd.dotwate, st.W0);
    }
}

TEST_F(TimeLevels, WeightsDifferentiateThePolynomialsOfTheirOrderExactly) {
    // Unequal steps: the weights are Lagrange derivatives at T0.
    levels(1.0, 0.7, 0.55, 0.2);
    for (int order = 1; order <= 3; ++order) {
        ts.time_weights(order);
        const double w[4] = {st.W0, st.W1, st.W2, st.W3};
        const double t[4] = {st.T0, st.T1, st.T2, st.T3};
        // A formula on order + 1 levels is exact up to degree `order` and no further, so the
        // degrees stop there.
        for (int j = 0; j <= order; ++j) {
            SCOPED_TRACE("order " + std::to_string(order) + " degree " + std::to_string(j));
            double d = 0;
            // The sum runs over all four levels even for low orders, so a stale weight left by a
            // higher order would show up. For order 1 and degree 1 it is (1 - 0.7) / 0.3 = 1.
            for (int k = 0; k < 4; ++k) d += w[k] * poly(t[k], j);
            // The derivative of t^j at T0 = 1 is simply j; a constant is handled apart to avoid a
            // negative power.
            const double exact = j == 0 ? 0 : j * poly(st.T0, j - 1);
            EXPECT_NEAR(d, exact, 1e-12);
        }
    }
}

TEST_F(TimeLevels, ZeroStepsAndIllegalOrdersAreRefused) {
    const std::string tiny =
        "Timestep has fallen below computer resolution\nrelative to total time.";
    levels(1.0, 0.9, 0.8, 0.7);
    // The level times stay distinct here, so the refusal has to come from the step field itself
    // and not from T0 - T1.
    st.dt = 0;
    EXPECT_TRUE(raises([&] { ts.time_weights(2); }, tiny));
    st.dt = 0.1;
    // A zero previous step is refused even for order 1, whose formula needs just the two newest
    // levels.
    st.previous_dt = 0;
    EXPECT_TRUE(raises([&] { ts.time_weights(1); }, tiny));
    // Both steps are valid again, so the next refusals can be put down to the order alone.
    st.previous_dt = 0.1;
    for (int order : {0, 4}) {
        SCOPED_TRACE(order);
        EXPECT_TRUE(raises([&] { ts.time_weights(order); }, "Illegal Order in time_weights"));
    }
}

TEST_F(TimeLevels, CoincidentLevelsKeepThePreviousWeights) {
    levels(1.0, 0.9, 0.8, 0.7);
    ts.time_weights(2);
    const double w0 = st.W0, w1 = st.W1, w2 = st.W2;
    // dt and previous_dt still hold 0.1, so the zero-step check passes and the call gets as far as
    // the coincident times. It must then return quietly instead of dividing by T1 - T2 = 0.
    st.T2 = st.T1;  // a zero factor in the order-2 guard
    ts.time_weights(2);
    // Exact equality is right because the weights must be left alone, not computed again.
    EXPECT_EQ(st.W0, w0);
    EXPECT_EQ(st.W1, w1);
    EXPECT_EQ(st.W2, w2);
}

TEST_F(TimeLevels, TheDerivativeOfEachOrderCombinesTheLevelsAndTheGlobals) {
    levels(1.0, 0.7, 0.55, 0.2);
    shape(3, 1);
    // The values depend on k so that mixing up coefficients would be noticed. The global is filled
    // with k = 0, which leaves 2 - 3t^2.
    fill([](double t, int k) { return 2 + k * t - 3 * t * t + 0.5 * k * t * t * t; });
    for (int order = 1; order <= 3; ++order) {
        SCOPED_TRACE(order);
        ts.set_udot(order);
        const DVector &p = pd.uset.values[1], &n = pd.usetn.values[1], &m = pd.usetm.values[1],
                      &l = pd.usetl.values[1];
        for (int k = 1; k <= 3; ++k) {
            // The weights are read from st after the call, so this checks how the levels are
            // combined; the weights themselves are checked by the tests above.
            const double expected = st.W0 * p[k] + st.W1 * n[k] + st.W2 * m[k] + st.W3 * l[k];
            EXPECT_NEAR(pd.uset.derivatives[1][k], expected, 1e-12);
        }
        const double g = st.W0 * pd.uset.globals[1] + st.W1 * pd.usetn.globals[1] +
                         st.W2 * pd.usetm.globals[1] + st.W3 * pd.usetl.globals[1];
        EXPECT_NEAR(pd.uset.global_derivatives[1], g, 1e-12);
    }
    // A constant solution has no derivative, whatever the steps.
    fill([](double, int) { return 4.5; });
    // This holds because the weights of an order sum to zero, which cancels a constant up to
    // rounding.
    ts.set_udot(3);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(pd.uset.derivatives[1][k], 0, 1e-12);
    EXPECT_NEAR(pd.uset.global_derivatives[1], 0, 1e-12);
}

TEST_F(TimeLevels, ExtrapolationReproducesItsPolynomialAndSlopeAtT0) {
    levels(1.0, 0.7, 0.55, 0.2);
    struct Case {
        int order;
        std::function<double(double)> f, df;
    };
    // Each function has a degree the extrapolation can reproduce. Order 3 gets a quadratic too,
    // since the three levels L, M and N cannot fix a cubic.
    const Case cases[] = {
        {0, [](double) { return 3.25; }, [](double) { return 0.0; }},
        {1, [](double t) { return 1 - 2 * t; }, [](double) { return -2.0; }},
        {2, [](double t) { return 1 - 2 * t + 5 * t * t; }, [](double t) { return -2 + 10 * t; }},
        {3, [](double t) { return 0.5 + t - 4 * t * t; }, [](double t) { return 1 - 8 * t; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        DVector l, m, n, out, dout;
        for (DVector* v : {&l, &m, &n, &out}) v->resize(2, 2);
        for (int k = 1; k <= 2; ++k) {
            // Scaling by k gives the second coefficient twice the values, so both the result and
            // the slope must scale with it.
            l[k] = c.f(st.T3) * k, m[k] = c.f(st.T2) * k, n[k] = c.f(st.T1) * k;
        }
        dout.resize(2, 2);
        // The marker 99 proves that the slope is written in every case, including order 0, where
        // it must become 0.
        dout[1] = dout[2] = 99;
        ts.extrapolate(c.order, l, m, n, out, &dout);
        for (int k = 1; k <= 2; ++k) {
            // For order 1, N = -0.4 and M = -0.1 lie 0.15 apart, a slope of -2; carried on by 0.3
            // from N this gives -1, which is f(1).
            EXPECT_NEAR(out[k], c.f(st.T0) * k, 1e-12);
            EXPECT_NEAR(dout[k], c.df(st.T0) * k, 1e-11);
        }
    }
    // Order 0 copies N, whatever the older levels hold.
    DVector l, m, n, out;
    for (DVector* v : {&l, &m, &n, &out}) v->resize(1, 1);
    l[1] = 1, m[1] = 2, n[1] = 7;
    // The slope output is optional: a null pointer asks for the values alone.
    ts.extrapolate(0, l, m, n, out, nullptr);
    EXPECT_EQ(out[1], 7);
}

TEST_F(TimeLevels, TheGuessFollowsExtrapolateAndStagger) {
    levels(1.0, 0.7, 0.55, 0.2);
    shape(2, 1);
    const auto f = [](double t, int k) { return k + 3 * t - t * t; };
    // fill also writes the new level, so the markers must be set after it. The -50 stands for a
    // value the guess has to replace, the 2 for the derivative of the last accepted step.
    const auto reset = [&] {
        fill(f);
        for (int k = 1; k <= 2; ++k) pd.uset.values[1][k] = -50, pd.uset.derivatives[1][k] = 2;
        pd.uset.globals[1] = -50;
        pd.uset.global_derivatives[1] = 2;
    };

    // EXTRAPOLATE off: nothing at all changes.
    reset();
    pd.EXTRAPOLATE = 0;
    ts.guess_u(2);
    EXPECT_EQ(pd.uset.values[1][1], -50);
    EXPECT_EQ(pd.uset.derivatives[1][1], 2);
    pd.EXTRAPOLATE = 1;

    // STAGGER with order 1: N carried by the last accepted derivative; the
    // derivative itself is kept.
    reset();
    // STAGGER stays on for the order 2 and 3 cases below, until it is switched off for the
    // parabola.
    pd.STAGGER = 1;
    ts.guess_u(1);
    for (int k = 1; k <= 2; ++k) {
        // For k = 1 this is 2.61 + 0.3 * 2 = 3.21, clearly apart from f(1, 1) = 3, so true
        // extrapolation cannot pass for the staggered guess.
        EXPECT_NEAR(pd.uset.values[1][k], f(st.T1, k) + st.dt * 2, 1e-12);
        EXPECT_EQ(pd.uset.derivatives[1][k], 2);
    }
    EXPECT_NEAR(pd.uset.globals[1], f(st.T1, 0) + st.dt * 2, 1e-12);

    // STAGGER with order 2 and 3: the line through N and L, then the
    // derivative of the order from it.
    for (int order : {2, 3}) {
        SCOPED_TRACE(order);
        reset();
        ts.guess_u(order);
        // Here s = 0.8 / 0.5 = 1.6 and r = -0.6; they sum to 1, so a constant is kept. For k = 1
        // the guess is 1.6 * 2.61 - 0.6 * 1.56 = 3.24.
        const double s = (st.T0 - st.T3) / (st.T1 - st.T3), r = -(st.T0 - st.T1) / (st.T1 - st.T3);
        for (int k = 1; k <= 2; ++k) {
            const double p = s * f(st.T1, k) + r * f(st.T3, k);
            EXPECT_NEAR(pd.uset.values[1][k], p, 1e-12);
            // The derivative is built on the guess p at the new level, not on f(T0), so it stays
            // consistent with the value just stored. W3 enters for order 3 alone.
            const double du = st.W0 * p + st.W1 * f(st.T1, k) + st.W2 * f(st.T2, k) +
                              (order == 3 ? st.W3 * f(st.T3, k) : 0.0);
            EXPECT_NEAR(pd.uset.derivatives[1][k], du, 1e-11);
        }
    }

    // STAGGER off: the parabola through L, M and N and its slope.
    reset();
    pd.STAGGER = 0;
    ts.guess_u(2);
    for (int k = 1; k <= 2; ++k) {
        // f is quadratic, so the parabola through the three older levels meets it exactly at T0: 3
        // for k = 1, with slope 1.
        EXPECT_NEAR(pd.uset.values[1][k], f(st.T0, k), 1e-12);
        EXPECT_NEAR(pd.uset.derivatives[1][k], 3 - 2 * st.T0, 1e-11);
    }
    EXPECT_NEAR(pd.uset.globals[1], f(st.T0, 0), 1e-12);
    EXPECT_NEAR(pd.uset.global_derivatives[1], 3 - 2 * st.T0, 1e-11);
}

TEST_F(TimeLevels, TheShiftRotatesRowStorageAndStartsPFromTheAcceptedSolution) {
    levels(1.0, 0.7, 0.55, 0.2);
    shape(3, 1);
    fill([](double t, int k) { return 10 * t + k; });
    // Distinct derivatives let the test see that they move to N together with the values they
    // belong to.
    for (int k = 1; k <= 3; ++k) pd.uset.derivatives[1][k] = 100 + k;
    pd.uset.global_derivatives[1] = 7;
    // The addresses must be taken before the shift, since afterwards the same names refer to other
    // storage.
    const double* storage_p = pd.uset.values[1].data;
    const double* storage_n = pd.usetn.values[1].data;
    const double* storage_m = pd.usetm.values[1].data;
    const double* storage_l = pd.usetl.values[1].data;
    const double* global_l = pd.usetl.globals.data;
    // Set again because 1.0 - 0.7 is not exactly 0.3 in floating point, and previous_dt is
    // compared with 0.3 exactly below.
    st.dt = 0.3;

    ts.timeshift();
    // Storage moved, never copied, except P's copy of N.
    EXPECT_EQ(pd.usetn.values[1].data, storage_p);
    EXPECT_EQ(pd.usetm.values[1].data, storage_n);
    EXPECT_EQ(pd.usetl.values[1].data, storage_m);
    // The oldest level's storage is reused for the new one, so its values at 0.2 are lost and no
    // row has to be allocated.
    EXPECT_EQ(pd.uset.values[1].data, storage_l);
    EXPECT_EQ(pd.uset.globals.data, global_l);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(pd.usetn.values[1][k], 10.0 + k);  // the accepted solution at 1.0
        EXPECT_EQ(pd.usetm.values[1][k], 7.0 + k);
        EXPECT_EQ(pd.usetl.values[1][k], 5.5 + k);
        // The new level has the same values as N but in its own storage, so solving the next step
        // cannot overwrite the accepted solution.
        EXPECT_EQ(pd.uset.values[1][k], 10.0 + k);
        EXPECT_EQ(pd.usetn.derivatives[1][k], 100.0 + k);
    }
    EXPECT_EQ(pd.uset.globals[1], 10.0);
    EXPECT_EQ(pd.usetm.globals[1], 7.0);
    EXPECT_EQ(pd.usetn.global_derivatives[1], 7.0);
    EXPECT_EQ(st.T1, 1.0);
    EXPECT_EQ(st.T2, 0.7);
    EXPECT_EQ(st.T3, 0.55);
    EXPECT_EQ(st.previous_dt, 0.3);
    // The evaluator reads the older times and sets.
    EXPECT_EQ(pd.time_levels[0], 1.0);
    // This array counts from 0, so entry 0 is the newest of the older levels, N, and entry 2 is
    // the oldest, L.
    EXPECT_EQ(pd.previous_solutions[0], &pd.usetn);
    EXPECT_EQ(pd.previous_solutions[2], &pd.usetl);
}

TEST_F(TimeLevels, OnlyDerivativesTheScriptDidNotGiveAreReplaced) {
    pd.variable_count = 3;
    // Variables are indexed from 1, hence one entry more than variable_count.
    pd.variables.resize(4);
    pd.variables[1].initial_rate = 1;  // field variable 1 has its rate
    pd.variables[3].global = true;     // the global has none
    shape(2, 1);
    // shape gives each level one field variable; the two sets used here are widened to two before
    // their rows are sized.
    pd.uset.resize(2, 1, true, nullptr);
    pd.usetm.resize(2, 1, true, nullptr);
    for (int v = 1; v <= 2; ++v) {
        for (SolutionSet* s : {&pd.uset, &pd.usetm}) s->derivatives[v].resize(2, 2);
        for (int k = 1; k <= 2; ++k) {
            // The target is marked with -1 and the source holds 10 * v + k, so each result shows
            // where it came from: 21 is variable 2, coefficient 1.
            pd.usetm.derivatives[v][k] = -1;
            pd.uset.derivatives[v][k] = 10 * v + k;
        }
    }
    pd.usetm.global_derivatives[1] = -1;
    pd.uset.global_derivatives[1] = 5;
    ts.reset_dtinit(pd.usetm.derivatives, pd.usetm.global_derivatives, pd.uset.derivatives,
                    pd.uset.global_derivatives);
    EXPECT_EQ(pd.usetm.derivatives[1][1], -1);
    EXPECT_EQ(pd.usetm.derivatives[2][1], 21);
    EXPECT_EQ(pd.usetm.derivatives[2][2], 22);
    // Variable 3 is the first global, so its missing rate is looked up under variable 3 but
    // replaced at global index 1.
    EXPECT_EQ(pd.usetm.global_derivatives[1], 5);
}

/// Explicitly defined values on the 4 x 4-node square of linear triangles.
class ExplicitValues : public eval_testing::EvalFixture {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    // The order is fixed: the base fixture supplies the problem, meshdof is read once the
    // coefficients are built, and the view is made on the finished mesh. The -1 fills mark values
    // that no definition has touched.
    void SetUp() override {
        EvalFixture::SetUp();
        PDEData& p = *problem_;
        p.variable_count = 3;
        p.variables.resize(4);
        p.variables[3].global = true;
        mesh = std::make_unique<CompMesh>(&slot_, 0, 0);
        mesh_testing::square_grid(*mesh, 4, true);
        mesh->build_coefficients();
        view = std::make_unique<MeshEvaluation>(*mesh);
        p.mesh = view.get();
        const int n = mesh->meshdof;
        p.uset.resize(2, 1, true, nullptr);
        for (int v = 1; v <= 2; ++v) {
            p.uset.values[v].resize(n, n);
            p.uset.values[v].fill(-1);
        }
        p.uset.globals[1] = -1;
        p.bct.explicit_cell.resize(mesh->ncells, mesh->ncells);
        p.bct.explicit_cell.clear_all();
        p.bct.explicit_coefficients.Resize(2, 0);
        for (int v = 1; v <= 2; ++v) {
            p.bct.explicit_coefficients[v].resize(n, n);
            p.bct.explicit_coefficients[v].clear_all();
        }
        // Both indices start at 1, so there are three lists for two variables and n + 1 entries
        // for n coefficients. Null means the coefficient has no definition.
        p.bct.explicit_eq.assign(3, std::vector<Tree*>(static_cast<size_t>(n) + 1, nullptr));
        p.time_run.T0 = 0.5;
    }
    // Taken down in reverse: the problem lets go of its plain pointer to the view first, then the
    // view goes before the mesh it was made on.
    void TearDown() override {
        problem_->mesh = nullptr;
        view.reset();
        mesh.reset();
        EvalFixture::TearDown();
    }
    /// Coefficient of local vertex k of the cell.
    int vertex_coefficient(int cell, int k) const {
        // Two steps: the cell's vertex gives a node, and the node gives its coefficient. Node and
        // coefficient numbers need not agree.
        return mesh->nodecoflist[1][mesh->nodix(cell, k)];
    }
    std::unique_ptr<CompMesh> mesh;
    std::unique_ptr<MeshEvaluation> view;
};

TEST_F(ExplicitValues, OnlyTheMarkedCoefficientsTakeTheirDefinitionAtT0) {
    PDEData& p = *problem_;
    eval_testing::TreePtr field("x + 2*y + t");
    // Variable 2 of cell 4 is defined at two of its three vertices.
    const int cell = 4, a = vertex_coefficient(cell, 1), b = vertex_coefficient(cell, 2),
              c = vertex_coefficient(cell, 3);
    p.bct.explicit_cell.set(cell);
    for (int g : {a, b}) {
        p.bct.explicit_coefficients[2].set(g);
        // Both entries point at the same tree, which `field` keeps for the length of the test.
        p.bct.explicit_eq[2][static_cast<size_t>(g)] = field.tree;
    }
    p.gvaractive = {0, 2};
    p.gexpliciteq = {nullptr, eval_testing::Reader("3*t").read()};  // the problem owns it
    TimeSolve ts(p, mesh.get());
    ts.explicit_extrapolation(p.uset);
    for (int k = 1; k <= 2; ++k) {
        const int node = mesh->nodix(cell, k);
        const DPoint3& at = mesh->pos[node];
        EXPECT_NEAR(p.uset.values[2][vertex_coefficient(cell, k)], at.x + 2 * at.y + 0.5, 1e-12);
    }
    EXPECT_EQ(p.uset.values[2][c], -1);
    for (int g = 1; g <= mesh->meshdof; ++g) {
        EXPECT_EQ(p.uset.values[1][g], -1) << g;
        // Coefficients of neighbouring cells are covered too, so a write outside the two marked
        // ones would be found.
        if (g != a && g != b) {
            EXPECT_EQ(p.uset.values[2][g], -1) << g;
        }
    }
    // The global's definition 3*t is taken at T0 = 0.5, the same time the field definitions see.
    EXPECT_NEAR(p.uset.globals[1], 1.5, 1e-15);

    // A marked coefficient without its definition is an internal fault.
    p.bct.explicit_coefficients[1].set(c);
    EXPECT_TRUE(raises([&] { ts.explicit_extrapolation(p.uset); }, "Bad Tree pointer"));
}

TEST_F(ExplicitValues, TheMoverVariablesPlaceTheNodesAndGiveTheirVelocities) {
    PDEData& p = *problem_;
    p.movers[2] = 2;  // variable 2 moves the y coordinate
    const int n = mesh->meshdof;
    DVector2 U, dU;
    U.Resize(2, 0);
    dU.Resize(2, 0);
    for (int v = 1; v <= 2; ++v) {
        U[v].resize(n, n);
        dU[v].resize(n, n);
    }
    for (int node = 1; node <= mesh->nnodes; ++node) {
        const int c = mesh->nodecoflist[1][node];
        U[1][c] = 100;  // not a mover: never read
        U[2][c] = 2 * mesh->pos[node].y + 1;
        // A different velocity at each node shows up any mix-up between node and coefficient
        // numbers.
        dU[2][c] = -node;
    }
    // move_nodes overwrites the positions, so the old ones are saved first. The copy counts from 0
    // while nodes count from 1, hence the node - 1 below.
    std::vector<DPoint3> before(mesh->pos.data + 1, mesh->pos.data + 1 + mesh->nnodes);
    TimeSolve ts(p, mesh.get());
    ts.move_nodes(U, dU);
    for (int node = 1; node <= mesh->nnodes; ++node) {
        const DPoint3& was = before[static_cast<size_t>(node) - 1];
        EXPECT_EQ(mesh->pos[node].x, was.x) << node;
        // A node at y = 0.5 must land on 2. Solution values become coordinates directly and are
        // not added as displacements.
        EXPECT_EQ(mesh->pos[node].y, 2 * was.y + 1) << node;
        EXPECT_EQ(mesh->nodevel[node].y, -node) << node;
        // A coordinate without a mover variable keeps its position and must get a velocity of 0.
        EXPECT_EQ(mesh->nodevel[node].x, 0) << node;
    }
}

TEST_F(ExplicitValues, TheLevelsAreSizedToTheMesh) {
    PDEData& p = *problem_;
    // One field too few and no global, so sizing must rebuild this level's shape and not merely
    // lengthen its rows.
    p.usetl.resize(1, 0, true, nullptr);  // a level of an older shape
    TimeSolve ts(p, mesh.get());
    ts.size_time();
    const int n = mesh->meshdof;
    for (SolutionSet* s : {&p.uset, &p.usetn, &p.usetm, &p.usetl}) {
        // Stops the test here if the count is wrong, because the loop below indexes the second
        // row.
        ASSERT_EQ(s->values.count, 2);
        for (int v = 1; v <= 2; ++v) {
            EXPECT_EQ(s->values[v].length, n);
            // The length is what the mesh uses now; the capacity must reach the mesh's own
            // coefficient limit.
            EXPECT_GE(s->values[v].limit, mesh->dof_limit);
        }
        EXPECT_EQ(s->globals.length, 1);
    }
    EXPECT_EQ(p.uset.derivatives.count, 2);
    EXPECT_EQ(p.uset.derivatives[2].length, n);
    EXPECT_EQ(p.uset.global_derivatives.length, 1);
    // The list of proposals has room for five but must start empty.
    EXPECT_EQ(p.time_run.proposals.limit, 5);
    EXPECT_EQ(p.time_run.proposals.length, 0);
}

}  // namespace
