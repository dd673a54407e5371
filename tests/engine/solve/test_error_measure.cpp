// The spatial error measure on small meshes with exact fields: a linear
// field has no jump error, an isolated cell none either, the top
// coefficient estimate of a quadratic, the range rules, accumulation and the
// identity of the measure on any number of workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../expr/EvalTestSupport.h"
#include "../mesh/MeshTesting.h"
#include "host/GlobalData.h"
#include "expr/ElementContext.h"
#include "expr/Evaluator.h"
#include "expr/FitList.h"
#include "expr/OpTable.h"
#include "expr/SolutionSet.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "solve/Measure.h"

using namespace eval_testing;

namespace {

using Field = std::function<double(double, double)>;

class ErrorMeasure : public EvalFixture {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        EvalFixture::SetUp();
        problem_->variable_count = 1;
        problem_->variables.resize(2);
        problem_->variable(1).name.assign("u");
        mesh = std::make_unique<CompMesh>(&slot_, 0, 0);
    }
    void TearDown() override {
        mesh.reset();
        EvalFixture::TearDown();
    }
    /// The 4 x 4-node square of 18 linear triangles over [0, 3]^2.
    void square() {
        mesh_testing::square_grid(*mesh, 4, true);
        mesh->build_coefficients();
    }
    /// Nodal values of the field at every node.
    void fill(const Field& f) {
        u.resize(1, 0, false, nullptr);
        u.values[1].resize(mesh->meshdof, mesh->meshdof);
        for (int n = 1; n <= mesh->nnodes; ++n)
            u.values[1][mesh->nodecoflist[1][n]] = f(mesh->pos[n].x, mesh->pos[n].y);
    }
    std::vector<double> measures() const {
        return std::vector<double>(mesh->measure.data + 1,
                                   mesh->measure.data + 1 + mesh->measure.length);
    }

    std::unique_ptr<CompMesh> mesh;
    SolutionSet u;
    MeasureState state;
};

TEST_F(ErrorMeasure, ALinearFieldHasNoJumpErrorAndAnIsolatedCellNone) {
    square();
    fill([](double x, double y) { return 2 * x + 3 * y; });
    Measure::measure_ss(*problem_, *mesh, u, false, state, nullptr);
    EXPECT_DOUBLE_EQ(state.range[1], 15);
    for (int c = 1; c <= mesh->ncells; ++c) EXPECT_NEAR(state.errk[1][c], 0, 1e-13) << c;
    EXPECT_NE(out_.text().find("RMS Spatial Errors "), std::string::npos);
    // A curved field has jumps, except in a cell of a material of its own.
    fill([](double x, double y) { return x * x + x * y; });
    mesh->cellmat[5] = 9;
    Measure::measure_ss(*problem_, *mesh, u, false, state, nullptr);
    EXPECT_EQ(state.errk[1][5], 0);
    int positive = 0;
    for (int c = 1; c <= mesh->ncells; ++c) positive += state.errk[1][c] > 1e-6 ? 1 : 0;
    EXPECT_GT(positive, 6);
}

TEST_F(ErrorMeasure, TheTopCoefficientsOfAQuadraticGiveTheirEighthRoot) {
    // The right triangle with legs 1/3; u = x^2 + y^2 has side coefficients
    // -l^2/4, so T = (1 + 1 + 4) / 1296 and 0.125 sqrt(T / 6) = 1/288.
    mesh->set_basis(2, 1, 0);
    const double h = 1.0 / 3;
    mesh->new_node({0, 0, 0}, 0);
    mesh->new_node({h, 0, 0}, 0);
    mesh->new_node({0, h, 0}, 0);
    mesh->make_cell2(1, 2, 3, 1);
    mesh_testing::link_cells(*mesh, true);
    mesh->set_basis(2, 2, 0);
    mesh->build_coefficients();
    fill([](double x, double y) { return x * x + y * y; });
    for (int s = 1; s <= mesh->nsides; ++s) {
        const int c = mesh->sidecells(s, 1);
        int k = 0;
        for (int j = 1; j <= 3; ++j)
            if (mesh->sidix(c, j) == s) k = j;
        std::vector<DPoint3> ends;
        for (int j = 1; j <= 3; ++j)
            if (j != k) ends.push_back(mesh->pos[mesh->nodix(c, j)]);
        const double dx = ends[0].x - ends[1].x, dy = ends[0].y - ends[1].y;
        u.values[1][mesh->sidecoflist[1][s]] = -(dx * dx + dy * dy) / 4;
    }
    state.vmethod = {0, 2};
    ElementContext e;
    mesh->load_element(e, 1);
    DVector size, err;
    size.resize(1, 1);
    err.resize(1, 1);
    size[1] = err[1] = 0;
    Measure::curverr(*mesh, u, state, e, size, err);
    EXPECT_NEAR(err[1], 1.0 / 288, 1e-15);
    // size = sqrt(S / m): all six squares over the three side coefficients.
    const double S = 0 + 1.0 / 81 + 1.0 / 81 + 6.0 / 1296;
    EXPECT_NEAR(size[1], std::sqrt(S / 3), 1e-15);
}

TEST_F(ErrorMeasure, TheRunsChoiceAndEachVariablesOrderPickTheEstimate) {
    // Quadratic cells; u of degree class 2, v of class 1.
    mesh_testing::square_grid(*mesh, 4, true);
    mesh->set_basis(2, 2, 0);
    mesh->build_coefficients();
    problem_->variable_count = 2;
    problem_->variables.resize(3);
    problem_->variable(2).name.assign("v");
    problem_->variable(1).degree_class = 2;
    problem_->variable(2).degree_class = 1;
    u.resize(2, 0, false, nullptr);
    for (int v = 1; v <= 2; ++v) {
        u.values[v].resize(mesh->meshdof, mesh->meshdof);
        for (int a = 1; a <= mesh->meshdof; ++a) u.values[v][a] = 1 + a % 3;
    }
    struct Case {
        int selector;  // 0 none, 1 LINEAR_ERROR, 2 CURVATURE_ERROR
        int u_method, v_method;
    };
    // Without a choice order 2 takes the jump estimate; a linear variable
    // always does.
    const Case cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 1}};
    for (const Case& c : cases) {
        problem_->error_measure = c.selector;
        Measure::build_measure(*problem_, *mesh, u, state, nullptr);
        EXPECT_EQ(state.vmethod[1], c.u_method) << c.selector;
        EXPECT_EQ(state.vmethod[2], c.v_method) << c.selector;
    }
    // The top-coefficient estimate of u reads its side coefficients; v owns
    // only the nodal ones, so its curvature estimate would read none.
    EXPECT_EQ(state.vorder[1], 2);
    EXPECT_EQ(state.vorder[2], 1);
    state.vmethod = {0, 2, 2};
    ElementContext e;
    mesh->load_element(e, 1);
    DVector size, err;
    size.resize(2, 2);
    err.resize(2, 2);
    size[1] = size[2] = err[1] = err[2] = 0;
    Measure::curverr(*mesh, u, state, e, size, err);
    EXPECT_GT(err[1], 0);
    double nodal = 0;
    for (int j = 1; j <= 3; ++j) nodal += std::pow(u.values[2][e.ecofix[j]], 2);
    // v's top class is 1: its three nodal coefficients are all it owns.
    EXPECT_DOUBLE_EQ(err[2], 0.125 * std::sqrt(nodal / 3));
    EXPECT_DOUBLE_EQ(size[2], std::sqrt(nodal / 3));
}

TEST_F(ErrorMeasure, AZeroVariableNeedsAThresholdWhichThenIsItsRange) {
    square();
    fill([](double, double) { return 0.0; });
    try {
        Measure::get_urange(*problem_, *mesh, u, state);
        FAIL() << "a zero variable has no range";
    } catch (const RTException& x) {
        EXPECT_NE(std::string(x.message.get())
                      .find("Variable u has unknown range\nProvide a Threshold clause ()\nto "
                            "quantify error estimates."),
                  std::string::npos)
            << x.message.get();
    }
    problem_->variable(1).threshold = 0.5;
    problem_->variable(1).threshold_given = 1;
    Measure::get_urange(*problem_, *mesh, u, state);
    EXPECT_EQ(state.range[1], 0.5);
}

TEST_F(ErrorMeasure, AZeroFieldBesideASizedOneIsMeasuredAgainstOne) {
    // u and w on the square; w is zero but for round-off. It needs no range
    // of its own beside u, unless its time error rests on it or no field has
    // a size; the message then names the field without one.
    square();
    problem_->variable_count = 2;
    problem_->variables.resize(3);
    problem_->variable(2).name.assign("w");
    const struct {
        const char* what;
        Field u, w;
        bool w_in_time;
        const char* missing;  ///< The field the message names; null: none.
    } cases[] = {
        {"w beside u", [](double x, double y) { return x + y; },
         [](double x, double) { return 1e-17 * x; }, false, nullptr},
        {"w in time beside u", [](double x, double y) { return x + y; },
         [](double, double) { return 0.0; }, true, "w"},
        {"both zero", [](double, double) { return 0.0; },
         [](double x, double) { return -1e-16 * x; }, false, "u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        u.resize(2, 0, false, nullptr);
        for (int v = 1; v <= 2; ++v) {
            u.values[v].resize(mesh->meshdof, mesh->meshdof);
            for (int n = 1; n <= mesh->nnodes; ++n)
                u.values[v][mesh->nodecoflist[1][n]] =
                    (v == 1 ? c.u : c.w)(mesh->pos[n].x, mesh->pos[n].y);
        }
        problem_->time_dependent = c.w_in_time;
        problem_->variable(2).time_dependent = c.w_in_time;
        if (!c.missing) {
            Measure::get_urange(*problem_, *mesh, u, state);
            EXPECT_EQ(state.range[1], 6);
            EXPECT_EQ(state.range[2], 1);
            continue;
        }
        try {
            Measure::get_urange(*problem_, *mesh, u, state);
            ADD_FAILURE() << "no range for " << c.missing;
        } catch (const RTException& x) {
            EXPECT_EQ(std::string(x.message.get())
                          .find(std::string("Variable ") + c.missing + " has unknown range\n"),
                      0u)
                << x.message.get();
        }
    }
}

TEST_F(ErrorMeasure, AZeroGlobalIsAnErrorOnlyInTimeDependentRuns) {
    problem_->variable_count = 2;
    problem_->variables.resize(3);
    problem_->variable(2).global = true;
    u.resize(0, 1, false, nullptr);
    u.globals.resize(1, 1);
    u.globals[1] = -0.25;
    Measure::get_grange(*problem_, u, state);
    EXPECT_EQ(state.range[2], 0.25);
    u.globals[1] = 0;
    Measure::get_grange(*problem_, u, state);
    EXPECT_EQ(state.range[2], 1) << "a steady run takes 1";
    problem_->time_dependent = true;
    try {
        Measure::get_grange(*problem_, u, state);
        FAIL() << "a zero global in time has no range";
    } catch (const RTException& x) {
        EXPECT_NE(std::string(x.message.get())
                      .find("Variable has unknown range\nProvide a Threshold clause ()\nto "
                            "quantify error estimates."),
                  std::string::npos)
            << x.message.get();
    }
}

TEST_F(ErrorMeasure, AccumulatedEstimatesCombineAsTheRootOfSquares) {
    square();
    const Field f1 = [](double x, double y) { return x * x + y; };
    const Field f2 = [](double x, double y) { return x * y * y; };
    fill(f1);
    Measure::measure_ss(*problem_, *mesh, u, false, state, nullptr);
    const std::vector<double> m1 = measures();
    fill(f2);
    Measure::measure_ss(*problem_, *mesh, u, false, state, nullptr);
    const std::vector<double> m2 = measures();
    fill(f1);
    Measure::measure_ss(*problem_, *mesh, u, false, state, nullptr);
    fill(f2);
    Measure::measure_ss(*problem_, *mesh, u, true, state, nullptr);
    const std::vector<double> both = measures();
    ASSERT_EQ(both.size(), m1.size());
    for (size_t c = 0; c < both.size(); ++c)
        EXPECT_NEAR(both[c], std::hypot(m1[c], m2[c]), 1e-15 * (1 + both[c])) << c;
}

TEST_F(ErrorMeasure, TheMeasureIsTheSameOnAnyNumberOfWorkers) {
    square();
    fill([](double x, double y) { return std::sin(x) * std::cos(y); });
    const double serial = Measure::measure_ss(*problem_, *mesh, u, false, state, nullptr);
    const std::vector<double> reference = measures();
    for (int n : {1, 2, 4, 15}) {
        ServiceThreadVector pool(n, ctx_->out, ctx_->out);
        const double norm = Measure::measure_ss(*problem_, *mesh, u, false, state, &pool);
        EXPECT_EQ(norm, serial) << n;
        EXPECT_EQ(measures(), reference) << n;
    }
}

TEST_F(ErrorMeasure, CellSizesLargestMeasureLargestTermAndTiming) {
    square();
    fill([](double x, double y) { return x * x * y + y * y; });
    // Every triangle of the square has area 1/2: the mean and RMS cell size.
    EXPECT_DOUBLE_EQ(Measure::build_measure(*problem_, *mesh, u, state, nullptr), 0.5);
    process_switches().timing = true;
    Measure::measure_ss(*problem_, *mesh, u, false, state, nullptr);
    process_switches().timing = false;
    EXPECT_DOUBLE_EQ(mesh->rms_size, 0.5);
    EXPECT_NE(out_.text().find("Timing: Measure ms="), std::string::npos);
    const std::vector<double> m = measures();
    const auto top = std::max_element(m.begin(), m.end());
    ASSERT_GT(*top, 0);
    EXPECT_EQ(Measure::max_measure(*mesh), *top);
    // One variable and cells above the reference size: the cell's measure
    // is the root of its single term, so the largest term is the top squared.
    const MaxErr& r = problem_->space_error_record;
    EXPECT_EQ(r.letter, 'C');
    EXPECT_EQ(r.variable, 1);
    EXPECT_EQ(r.entity, static_cast<int>(top - m.begin()) + 1);
    EXPECT_NEAR(r.magnitude, *top * *top, 1e-15 * *top * *top);
    // A dead cell is not among the live ones; none live gives 0.
    mesh->cellflags[r.entity] &= ~CellFlags::LIVE;
    EXPECT_LT(Measure::max_measure(*mesh), *top);
    for (int c = 1; c <= mesh->ncells; ++c) mesh->cellflags[c] &= ~CellFlags::LIVE;
    EXPECT_EQ(Measure::max_measure(*mesh), 0);
}

TEST_F(ErrorMeasure, AFrontAddsOnlyToTheCellsItCrosses) {
    square();
    FitList fits;
    problem_->fits = &fits;
    // x = 1.5 runs through the middle column of cells only (nodes at 0..3).
    const int item = fits.find_or_add_pair(Reader("x - 1.5").read(), Reader("0.5").read(),
                                           op_code(TreeOp::Frontop));
    problem_->front_items.push_back(item);
    fill([](double, double) { return 0.0; });
    Evaluator ev;
    ev.attach(&slot_);
    ev.bind_mesh(*mesh);
    ev.set_solution(&u, 0);
    mesh->measure.resize(mesh->ncells, mesh->ncells);
    for (int c = 1; c <= mesh->ncells; ++c) mesh->measure[c] = 0.003;
    // Vertex values -0.5 and 0.5: b = 1 x ERRLIM / 0.5.
    const double b = 2 * problem_->ERRLIM;
    EXPECT_DOUBLE_EQ(Measure::map_fronts(*problem_, *mesh, ev), b);
    int crossed = 0;
    ElementContext e;
    for (int c = 1; c <= mesh->ncells; ++c) {
        mesh->load_element(e, c);
        double lo = 9, hi = -9;
        for (int k = 1; k <= 3; ++k) {
            const double x = e.pos[k].x;
            lo = std::min(lo, x), hi = std::max(hi, x);
        }
        const bool across = lo < 1.5 && hi > 1.5;
        crossed += across;
        EXPECT_DOUBLE_EQ(mesh->measure[c], across ? std::hypot(0.003, b) : 0.003) << c;
    }
    EXPECT_EQ(crossed, 6);
    // A front that crosses no cell adds nothing and gives 0.
    problem_->front_items.push_back(fits.find_or_add_pair(
        Reader("x + 1").read(), Reader("0.5").read(), op_code(TreeOp::Frontop)));
    problem_->front_items.erase(problem_->front_items.begin());
    EXPECT_EQ(Measure::map_fronts(*problem_, *mesh, ev), 0);
    problem_->fits = nullptr;
}

TEST(ResolveDifference, TheTypeChoosesSignedMagnitudeOrSquare) {
    struct Case {
        int type;
        bool weighted;
        double expected;
    };
    // fit 1, value 3, weight 2; unknown types measure like type 0.
    const Case cases[] = {{0, false, -2}, {0, true, -4}, {1, false, 2}, {1, true, 4},
                          {2, false, 4},  {2, true, 16}, {3, true, -4}, {-1, false, -2}};
    for (const Case& c : cases)
        EXPECT_EQ(Measure::resolve_difference(c.type, 1, 3, c.weighted, 2), c.expected)
            << c.type << " " << c.weighted;
}

}  // namespace
