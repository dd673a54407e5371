// The least-squares fit onto a 4 x 4 linear mesh of the unit square: a
// linear function is reproduced with and without smoothing, a regional fit
// leaves other regions alone, value conditions keep their values, and a
// solve that breaks down is an error instead of a stored fit.

#include <cmath>
#include <initializer_list>

#include "FitTestSupport.h"
#include "expr/TreeVector.h"
#include "expr/VariableSetList.h"

using namespace fit_testing;

namespace {

double linear(const DPoint3& p) {
    return 2 * p.x - 3 * p.y + 1;
}

// The solve stops at a relative residual of ERRLIM 0.002 times the solver
// factor 1e-4; nodal values of order 1 then agree to well within 1e-6.
constexpr double tol = 1e-6;

class FitSolution : public SquareFixture {
protected:
    /// Fits the trees (one for every region, or one per region) into the 25
    /// values of `out` for the region and the variable as a run does: the
    /// matrix, then the right sides. The trees stay the caller's.
    void fit_trees(DVector& out, std::initializer_list<Tree*> list, int region, int variable,
                   bool keep_values) {
        struct Borrowed {
            treeVECTOR v;
            ~Borrowed() { v.release(false); }
        } trees;
        for (Tree* t : list) trees.v.push(t);
        if (out.length != 25) out.resize(25, 25);
        BorrowedEvaluator e(ctx_->index);
        e->problem = &slot_;
        Fit::fit_matrix(*problem_, region, nullptr, *e, variable, false);
        Fit::fit(*problem_, out, region, *e, trees.v, variable, keep_values);
    }
};

TEST_F(FitSolution, ALinearFunctionIsReproducedWithAnySmoothing) {
    struct Case {
        const char* smoothing;  // null: none
    } cases[] = {{nullptr}, {"0.2"}, {"0"}};
    for (const Case& c : cases) {
        FitItem& item = add(TreeOp::fitfun, "2 * x - 3 * y + 1");
        if (c.smoothing) item.second = Reader(c.smoothing).read();
        BorrowedEvaluator e(ctx_->index);
        e->problem = &slot_;
        Fit::validate_fit(item, *problem_, *e);
        EXPECT_TRUE(item.valid);
        ASSERT_EQ(item.data.length, 25);
        for (int k = 1; k <= 25; ++k)
            EXPECT_NEAR(item.data[k], linear(node(k)), tol)
                << (c.smoothing ? c.smoothing : "none") << " node " << k;
        // floor(sqrt(25)) + 500.
        EXPECT_EQ(problem_->fit_iteration_limit, 505);
        EXPECT_EQ(problem_->strategy.Itlimit, 505);
        EXPECT_DOUBLE_EQ(problem_->strategy.Relerr, 0.002 * 1e-4);
    }
}

// With smoothing the fit of a non-linear function moves toward its mean:
// the smoothed values differ from the plain projection, smoothing 0 not.
TEST_F(FitSolution, SmoothingZeroIsThePlainProjection) {
    DVector plain, zero, smooth;
    for (auto [s, out] :
         {std::pair<const char*, DVector*>{nullptr, &plain}, {"0", &zero}, {"0.5", &smooth}}) {
        FitItem& item = add(TreeOp::fitfun, "x^2 * y^2");
        if (s) item.second = Reader(s).read();
        BorrowedEvaluator e(ctx_->index);
        e->problem = &slot_;
        Fit::validate_fit(item, *problem_, *e);
        *out = item.data;
    }
    double moved = 0;
    for (int k = 1; k <= 25; ++k) {
        EXPECT_NEAR(zero[k], plain[k], 1e-9) << k;
        moved = std::fmax(moved, std::fabs(smooth[k] - plain[k]));
    }
    EXPECT_GT(moved, 1e-3);
}

TEST_F(FitSolution, ARegionalFitLeavesTheOtherRegionsAlone) {
    split_regions();
    TreePtr f("2 * x - 3 * y + 1");
    DVector out;
    out.resize(25, 25);
    for (int k = 1; k <= 25; ++k) out[k] = -99;
    fit_trees(out, {f.get()}, 2, 0, false);
    // Rows: region 2's 15 coefficients in order of first appearance; the map
    // is their inverse.
    ASSERT_EQ(problem_->fit_rows.length, 15);
    EXPECT_EQ(problem_->fit_rows[1], mesh_.nodix(1 + 4, 1));
    for (int i = 1; i <= 15; ++i) EXPECT_EQ(problem_->fit_map[problem_->fit_rows[i]], i);
    for (int k = 1; k <= 25; ++k) {
        // Region 2 holds the nodes with x >= 0.5, the interface included.
        if (node(k).x >= 0.5)
            EXPECT_NEAR(out[k], linear(node(k)), tol) << k;
        else
            EXPECT_EQ(out[k], -99) << k;
    }
}

// A variable inactive in region 2: the coefficients only region 2 touches
// keep unit rows and solve to 0.
TEST_F(FitSolution, CoefficientsOutsideTheVariablesRegionsSolveToZero) {
    split_regions();
    problem_->variable_count = 1;
    problem_->varactive.assign(2, std::vector<uint8_t>{0, 1, 0});
    TreePtr f("2 * x - 3 * y + 1");
    DVector out;
    fit_trees(out, {f.get()}, 0, 1, false);
    for (int k = 1; k <= 25; ++k) {
        if (node(k).x > 0.5)
            EXPECT_EQ(out[k], 0) << k;
        else
            EXPECT_NEAR(out[k], linear(node(k)), tol) << k;
    }
}

TEST_F(FitSolution, AListOfTwoTreesForThreeRegionsIsRefused) {
    problem_->region_count = 3;
    TreePtr a("x"), b("y");
    DVector out;
    EXPECT_EQ(error_of([&] {
                  fit_trees(out, {a.get(), b.get()}, 0, 0, false);
              }),
              "Incomplete Regional Tree List");
}

// Two trees for two regions: each cell takes its region's tree.
TEST_F(FitSolution, RegionalTreesFollowTheCellsRegions) {
    split_regions();
    TreePtr a("1"), b("1");
    DVector out;
    fit_trees(out, {a.get(), b.get()}, 0, 0, false);
    for (int k = 1; k <= 25; ++k) EXPECT_NEAR(out[k], 1, tol) << k;
}

TEST_F(FitSolution, ValueConditionsKeepTheCurrentValues) {
    // The bottom row of nodes carries a value condition of variable 1.
    VariableSetList& conditions = problem_->vbccofs;
    conditions.create(0, 2, 8);
    for (int k = 1; k <= 5; ++k) conditions.set(conditions.push(k), 1);
    SolutionSet set;
    set.values.Resize_rows(1, 25);
    for (int k = 1; k <= 25; ++k) set.values[1][k] = 7;
    problem_->current_solution = &set;
    problem_->variable_count = 1;
    TreePtr f("2 * x - 3 * y + 1");
    DVector out;
    fit_trees(out, {f.get()}, 0, 1, true);
    for (int k = 1; k <= 5; ++k) EXPECT_NEAR(out[k], 7, tol) << k;
    // Only the conditioned rows are fixed: the far row stays near the fit.
    for (int k = 21; k <= 25; ++k) EXPECT_NEAR(out[k], linear(node(k)), 0.1) << k;
}

// A right side that is not a number used to come back as a "valid" fit.
TEST_F(FitSolution, ABrokenDownSolveIsAnError) {
    FitItem& item = add(TreeOp::fitfun, "NaN");
    BorrowedEvaluator e(ctx_->index);
    e->problem = &slot_;
    EXPECT_TRUE(contains(error_of([&] { Fit::validate_fit(item, *problem_, *e); }),
                         "Fit solution failed: CG Residual Not A Number"));
    EXPECT_FALSE(item.valid);
}

}  // namespace
