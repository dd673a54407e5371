// The RESOLVE part of the error measure on the 4 x 4-node square of linear
// triangles over [0, 3]^2: the per-cell departure of the region-wise fit
// from the expression against an independent exact quadrature, the fit
// taken region by region, region selections, weights, and what the estimate
// leaves for SPACE_ERROR, the stale FIT items it re-fits and the start-up
// registration of the error item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../expr/EvalTestSupport.h"
#include "../mesh/MeshTesting.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "control/RunLinks.h"
#include "expr/ElementContext.h"
#include "expr/Evaluator.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/OpTable.h"
#include "expr/SolutionSet.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEvaluation.h"
#include "expr/MeshRunLink.h"
#include "solve/Measure.h"

using namespace eval_testing;

namespace {

/// A point of a triangle as weights of its three vertices.
struct Bary {
    double a, b, c, w;
};

/// The symmetric six-point rule of degree 4: exact for the square of a
/// quadratic's departure from a linear function.
const Bary degree4[] = {
    {0.445948490915965, 0.445948490915965, 0.108103018168070, 0.223381589678011},
    {0.445948490915965, 0.108103018168070, 0.445948490915965, 0.223381589678011},
    {0.108103018168070, 0.445948490915965, 0.445948490915965, 0.223381589678011},
    {0.091576213509771, 0.091576213509771, 0.816847572980459, 0.109951743655322},
    {0.091576213509771, 0.816847572980459, 0.091576213509771, 0.109951743655322},
    {0.816847572980459, 0.091576213509771, 0.091576213509771, 0.109951743655322},
};

class Resolve : public EvalFixture {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        EvalFixture::SetUp();
        mesh = std::make_unique<CompMesh>(&slot_, 0, 0);
        mesh_testing::square_grid(*mesh, 4, true);
        mesh->build_coefficients();
        view = std::make_unique<MeshEvaluation>(*mesh);
        problem_->mesh = view.get();
        problem_->fits = &fits;
        problem_->region_count = 1;
        problem_->volume_rule.select(2, 7);
        problem_->variable_count = 1;
        problem_->variables.resize(2);
        problem_->variable(1).name.assign("u");
        u.resize(1, 0, false, nullptr);
        u.values[1].resize(mesh->meshdof, mesh->meshdof);
        for (int a = 1; a <= mesh->meshdof; ++a) u.values[1][a] = 0;
        ev.attach(&slot_);
        ev.bind_mesh(*mesh);
        ev.set_solution(&u, 0);
        set_measure(0);
    }
    void TearDown() override {
        problem_->mesh = nullptr;
        problem_->fits = nullptr;
        view.reset();
        mesh.reset();
        EvalFixture::TearDown();
    }
    void set_measure(double m) {
        mesh->measure.resize(mesh->ncells, mesh->ncells);
        for (int c = 1; c <= mesh->ncells; ++c) mesh->measure[c] = m;
    }
    /// Cells whose centroid lies right of x = 1 become region 2.
    void split_at_one() {
        problem_->region_count = 2;
        for (int c = 1; c <= mesh->ncells; ++c) mesh->cellreg[c] = centroid(c).x > 1 ? 2 : 1;
    }
    DPoint3 centroid(int c) const {
        DPoint3 p{0, 0, 0};
        for (int k = 1; k <= 3; ++k) {
            p.x += mesh->pos[mesh->nodix(c, k)].x / 3;
            p.y += mesh->pos[mesh->nodix(c, k)].y / 3;
        }
        return p;
    }
    int item(const char* expression, const char* weight = nullptr) {
        const int n =
            weight ? fits.find_or_add_pair(Reader(expression).read(), Reader(weight).read(),
                                           op_code(TreeOp::resolfun))
                   : fits.find_or_add(Reader(expression).read(), 0, op_code(TreeOp::resolfun), 0);
        problem_->resolve_items.push_back(n);
        return n;
    }
    std::vector<double> measures() const {
        return std::vector<double>(mesh->measure.data + 1,
                                   mesh->measure.data + 1 + mesh->measure.length);
    }

    std::unique_ptr<CompMesh> mesh;
    std::unique_ptr<MeshEvaluation> view;
    FitList fits;
    SolutionSet u;
    Evaluator ev;
};

TEST_F(Resolve, EachCellGetsTheFitsDepartureOverTheSpreadOfTheCellMeans) {
    // x^2 departs from its linear fit inside every cell. The departure d is
    // quadratic, d^2 quartic: the edge midpoints integrate d and the cell
    // mean of x^2 exactly, the degree-4 rule d^2.
    const int n = item("x^2");
    for (const int type : {0, 2}) {
        problem_->RESOLVETYPE = type;
        set_measure(0);
        const double largest = Measure::resolve(*problem_, *mesh, ev);
        const FitItem& it = *fits.item(n);
        EXPECT_TRUE(it.valid);
        std::vector<double> expected(static_cast<size_t>(mesh->ncells) + 1, 0.0);
        double hi = -1e300, lo = 1e300;
        for (int c = 1; c <= mesh->ncells; ++c) {
            DPoint3 p[3];
            double g[3];
            for (int k = 0; k < 3; ++k) {
                const int node = mesh->nodix(c, k + 1);
                p[k] = mesh->pos[node];
                g[k] = it.data[mesh->nodecoflist[1][node]];
            }
            auto departure = [&](double a, double b, double cc) {
                const double x = a * p[0].x + b * p[1].x + cc * p[2].x;
                return a * g[0] + b * g[1] + cc * g[2] - x * x;
            };
            double mean = 0, signed_mean = 0, square_mean = 0;
            for (int k = 0; k < 3; ++k) {
                const int j = (k + 1) % 3;
                const double x = (p[k].x + p[j].x) / 2;
                mean += x * x / 3;
                const double w[3] = {k == 0 || j == 0 ? 0.5 : 0.0, k == 1 || j == 1 ? 0.5 : 0.0,
                                     k == 2 || j == 2 ? 0.5 : 0.0};
                signed_mean += departure(w[0], w[1], w[2]) / 3;
            }
            for (const Bary& q : degree4) {
                const double d = departure(q.a, q.b, q.c);
                square_mean += q.w * d * d;
            }
            hi = std::max(hi, mean);
            lo = std::min(lo, mean);
            expected[static_cast<size_t>(c)] =
                type == 0 ? std::fabs(signed_mean) : std::sqrt(square_mean);
        }
        double top = 0;
        for (int c = 1; c <= mesh->ncells; ++c) {
            const double e = expected[static_cast<size_t>(c)] / (hi - lo);
            top = std::max(top, e);
            // Both rules are exact for these integrands: rounding only.
            EXPECT_NEAR(mesh->measure[c], e, 1e-12) << "type " << type << " cell " << c;
        }
        EXPECT_NEAR(largest, top, 1e-12) << type;
        ASSERT_EQ(problem_->resolve_errors.size(), 1u);
        EXPECT_EQ(problem_->resolve_errors[0], largest);
        // The square departure is felt: the fit is no interpolant.
        EXPECT_GT(largest, 1e-3) << type;
    }
}

TEST_F(Resolve, TheFitIsTakenRegionByRegionAndTheMeasureOnlyRaised) {
    // Linear on each side of a jump at x = 1: each region's fit reproduces
    // its side, where one fit over both would smear the jump.
    split_at_one();
    item("IF x < 1 THEN x ELSE x + 5");
    set_measure(0.004);
    const double largest = Measure::resolve(*problem_, *mesh, ev);
    // The fit solve stops at a relative residual of 2e-7.
    EXPECT_LT(largest, 1e-6);
    for (const double m : measures()) EXPECT_EQ(m, 0.004);
}

TEST_F(Resolve, ARegionSelectionChangesOnlyThatRegionsCells) {
    split_at_one();
    const int n = item("x^2 * y");
    FitItem& it = *fits.item(n);
    it.region_set.resize(2, 2);
    it.region_set.clear_all();
    it.region_set.set(2);
    const double largest = Measure::resolve(*problem_, *mesh, ev);
    EXPECT_GT(largest, 0);
    int raised = 0;
    for (int c = 1; c <= mesh->ncells; ++c) {
        if (mesh->cellreg[c] == 1) {
            EXPECT_EQ(mesh->measure[c], 0) << c;
        } else {
            raised += mesh->measure[c] > 0 ? 1 : 0;
        }
    }
    EXPECT_GT(raised, 6);
}

TEST_F(Resolve, AWeightScalesEveryTypeAndTheLargestItemWins) {
    const int plain = item("x * y^2");
    item("x * y^2", "3");
    item("x + y");  // reproduced: no error
    for (const int type : {0, 1, 2}) {
        problem_->RESOLVETYPE = type;
        set_measure(0);
        const double largest = Measure::resolve(*problem_, *mesh, ev);
        const std::vector<double>& e = problem_->resolve_errors;
        ASSERT_EQ(e.size(), 3u);
        EXPECT_GT(e[0], 1e-3) << type;
        // A constant weight w multiplies the departure, and its square the
        // square departure whose root is taken.
        EXPECT_NEAR(e[1], 3 * e[0], 1e-12) << type;
        EXPECT_LT(e[2], 1e-6) << type;
        EXPECT_EQ(largest, e[1]) << type;
        EXPECT_EQ(Measure::max_measure(*mesh), largest) << type;
    }
    // Nothing to resolve leaves the measure alone.
    problem_->resolve_items.clear();
    EXPECT_EQ(Measure::resolve(*problem_, *mesh, ev), 0);
    EXPECT_TRUE(problem_->resolve_errors.empty());
    (void)plain;
}

TEST_F(Resolve, TheMeasureNeedsTheProblemsViewOfItsMesh) {
    item("x^2");
    CompMesh other(&slot_, 0, 0);
    mesh_testing::square_grid(other, 3, true);
    other.build_coefficients();
    EXPECT_NE(error_of([&] { Measure::resolve(*problem_, other, ev); }).find("view"),
              std::string::npos);
}

TEST_F(Resolve, TheEstimateFillsTheSpaceErrorRecordsAndRefitsStaleFits) {
    for (int n = 1; n <= mesh->nnodes; ++n) {
        const DPoint3& p = mesh->pos[n];
        u.values[1][mesh->nodecoflist[1][n]] = p.x * p.x + p.y;
    }
    FitItem& fit =
        *fits.item(fits.find_or_add(Reader("2 * x + 1").read(), 0, op_code(TreeOp::fitfun), 0));
    MeasureState state;
    // Nobody asks for SPACE_ERROR: no record is written.
    Measure::measure_ss(*problem_, *mesh, u, false, state, nullptr);
    EXPECT_EQ(problem_->cell_errors.length, 0);
    EXPECT_TRUE(problem_->error_cells.empty());
    EXPECT_TRUE(fit.valid) << "a stale FIT is fitted again before the estimate";
    ASSERT_EQ(fit.data.length, mesh->meshdof);
    for (int n = 1; n <= mesh->nnodes; ++n)
        EXPECT_NEAR(fit.data[mesh->nodecoflist[1][n]], 2 * mesh->pos[n].x + 1, 1e-6) << n;

    problem_->want_space_error = true;
    problem_->variable(1).space_error = 1;
    Measure::measure_ss(*problem_, *mesh, u, false, state, nullptr);
    ASSERT_EQ(problem_->cell_errors.length, mesh->ncells);
    ASSERT_EQ(problem_->error_cells.size(), 1u);
    ASSERT_EQ(problem_->error_cells[0].length, mesh->ncells);
    for (int c = 1; c <= mesh->ncells; ++c) {
        EXPECT_EQ(problem_->cell_errors[c], mesh->measure[c]) << c;
        EXPECT_EQ(problem_->error_cells[0][c], state.errk[1][c]) << c;
    }
    // SPACE_ERROR(u) and SPACE_ERROR() read them back in a cell.
    Tree* own = Reader("u").read();
    Tree::set_op(own, TreeOp::errorval);
    Tree* all = new Tree(TreeOp::errorval, 0);
    const int c = 7;
    mesh->load_element(ev.element, c);
    ev.locator = &ev.element.locator;
    ev.locator->attach(ev.element);
    ev.locator->set_centroid();
    EXPECT_EQ(ev.eval(own), state.errk[1][c]);
    EXPECT_EQ(ev.eval(all), mesh->measure[c]);
    Free_Tree(&own);
    Free_Tree(&all);
}

/// Records the gauge's titles; workers advance it, so it is guarded.
class GaugeRecord : public ProgressFront {
public:
    void start(void*, const char* message, int, bool) override {
        std::lock_guard<std::mutex> hold(lock);
        if (message && *message) titles.emplace_back(message);
    }
    void update(void*, int) override {}
    void increment(void*, int) override {}
    void idle(void*) override {}
    std::mutex lock;
    std::vector<std::string> titles;
};

TEST_F(Resolve, TheGaugesShowInTheWindowedProgramOnly) {
    item("x^2");
    problem_->variable(1).threshold = 1;
    problem_->variable(1).threshold_given = 1;
    int handle = 0;
    problem_->page_links[4] = &handle;
    const ProgramKind kind = program_kind();
    for (const ProgramKind k : {ProgramKind::gui, ProgramKind::batch}) {
        GaugeRecord gauge;
        set_progress_front(&gauge);
        set_program_kind(k);
        MeasureState state;
        Measure::measure_ss(*problem_, *mesh, u, false, state, nullptr);
        Measure::resolve(*problem_, *mesh, ev);
        set_progress_front(nullptr);
        const std::vector<std::string> shown =
            k == ProgramKind::gui ? std::vector<std::string>{"Measure Error", "Test Resolve"}
                                  : std::vector<std::string>{};
        EXPECT_EQ(gauge.titles, shown);
    }
    set_program_kind(kind);
    problem_->page_links[4] = nullptr;
}

TEST_F(Resolve, StartUpRegistersTheErrorItemOfTheFitValidation) {
    const FitHooks saved_fits = fit_hooks();
    const MeshRunLink saved_mesh = mesh_run_link();
    fit_hooks().fit_error = nullptr;
    FitItem& it = *fits.item(fits.new_item());
    it.op = op_code(TreeOp::errorval);
    Fit::validate_fit(it, *problem_, ev);
    EXPECT_FALSE(it.valid) << "without the entry the item stays as it is";
    install_run_links();
    EXPECT_EQ(fit_hooks().fit_error, &Measure::fit_error);
    Fit::validate_fit(it, *problem_, ev);
    EXPECT_TRUE(it.valid);
    EXPECT_EQ(it.basis_id, static_cast<uint32_t>(view->basis_id()));
    fit_hooks() = saved_fits;
    mesh_run_link() = saved_mesh;
}

}  // namespace
