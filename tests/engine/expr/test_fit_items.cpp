// Non-local items: the list's growth, time extrema and time integrals, VAL
// at a point inside, just outside and far outside the unit square, and the
// errors of validation.

#include <cmath>

#include "../mesh/MeshTesting.h"
#include "EvalTestSupport.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/SolutionSet.h"
#include "mesh/Locator.h"
#include "mesh/MeshEvaluation.h"
#include "runtime/ServiceThread.h"

using namespace eval_testing;

namespace {

class SquareMesh : public TestMesh {
public:
    void load_element(ElementContext& e, int cell) override {
        TestMesh::load_element(e, cell);
        for (int k = 1; k <= e.ecofix.length && k <= nvert; ++k) e.ecofix[k] = e.enodix[k];
    }
};

class FitItems : public EvalFixture {
public:
    void SetUp() override {
        EvalFixture::SetUp();
        mesh_testing::two_triangles(mesh_);
        view_ = std::make_unique<MeshEvaluation>(mesh_);
        problem_->mesh = view_.get();
        problem_->fits = &fits_;
        pool_->attach(&slot_);
    }
    void TearDown() override {
        problem_->mesh = nullptr;
        problem_->fits = nullptr;
        EvalFixture::TearDown();
    }
    /// A new item of operator op with the argument read from text.
    FitItem& add(TreeOp op, const char* text) {
        FitItem& item = *fits_.item(fits_.new_item());
        item.op = op_code(op);
        item.argument = Reader(text).read();
        place(item.argument);
        item.owner = &slot_;
        return item;
    }
    FitList fits_;
    std::unique_ptr<SquareMesh> mesh_owned_ = std::make_unique<SquareMesh>();
    SquareMesh& mesh_ = *mesh_owned_;
    std::unique_ptr<MeshEvaluation> view_;
};

TEST_F(FitItems, TheListGrowsBySixteen) {
    for (int k = 1; k <= 16; ++k) fits_.new_item();
    EXPECT_EQ(fits_.capacity, 16);
    EXPECT_EQ(fits_.new_item(), 17);
    EXPECT_EQ(fits_.capacity, 32);
    EXPECT_EQ(fits_.item(17)->number, 17);
}

TEST_F(FitItems, TimeIntegralsAndTimeExtrema) {
    FitItem& integral = add(TreeOp::timeint, "1");
    FitItem& highest = add(TreeOp::timemax, "-1 - (t - 1)^2");
    highest.value = -1e300;
    NVector list;
    list.push(1);
    list.push(2);
    BorrowedEvaluator e(ctx_->index);
    e->problem = &slot_;
    const double times[] = {0, 0, 1, 3};
    for (int k = 1; k < 4; ++k) {
        e->time = times[k];
        Fit::advance_time_integrals(*problem_, list, *e, times[k - 1], times[k]);
    }
    // The start call (equal times) adds nothing; then 1 + 2.
    EXPECT_DOUBLE_EQ(integral.value, 3);
    EXPECT_TRUE(integral.valid);
    // Largest of -2, -1, -5: at t = 1.
    EXPECT_DOUBLE_EQ(highest.value, -1);
    EXPECT_DOUBLE_EQ(highest.extremum_time, 1);

    EXPECT_EQ(error_of([&] { Fit::check_time_integrals(*problem_, list); }),
              "Implicit dependences of variables\nin TIME_INTEGRALs are illegal.\nUse a GLOBAL "
              "VARIABLE.");
}

TEST_F(FitItems, ValAtAPoint) {
    struct Case {
        double x, y;
        double value;  // expected value, or NaN for an error
        const char* error;
    } cases[] = {
        {0.25, 0.5, 1.25, nullptr},
        // Just outside: the nearest cell extrapolates the linear field.
        {1.02, 0.5, 2.02, nullptr},
        {3.0, 0.5, NAN, "Evaluation point(3,0.5,0) is outside domain"},
    };
    for (const Case& c : cases) {
        FitItem& item = add(TreeOp::valop, "x + 2 * y");
        item.second = new Tree(DPoint3{c.x, c.y, 0});
        BorrowedEvaluator e(ctx_->index);
        e->problem = &slot_;
        if (c.error) {
            EXPECT_EQ(error_of([&] { Fit::validate_fit(item, *problem_, *e); }), c.error);
            continue;
        }
        Fit::validate_fit(item, *problem_, *e);
        EXPECT_TRUE(item.valid);
        EXPECT_NEAR(item.value, c.value, 1e-14) << c.x;
        EXPECT_GE(item.point_cell, 1);
    }
    FitItem& bad = add(TreeOp::valop, "x");
    bad.second = Reader("x").read();
    place(bad.second);
    BorrowedEvaluator e(ctx_->index);
    e->problem = &slot_;
    EXPECT_EQ(error_of([&] { Fit::validate_fit(bad, *problem_, *e); }),
              "Coordinate Point Expected");
}

TEST_F(FitItems, ValidationThroughTheEvaluatorAndIllegalOperators) {
    FitItem& item = add(TreeOp::valop, "x + 2 * y");
    item.second = new Tree(DPoint3{0.25, 0.5, 0});
    // Its own number among its dependencies is dropped, not recursed into.
    item.dependencies.push(1);
    BorrowedEvaluator e(ctx_->index);
    e->problem = &slot_;
    e->check_fit(1);
    EXPECT_TRUE(item.valid);
    EXPECT_EQ(item.dependencies.length, 0);
    EXPECT_NEAR(item.value, 1.25, 1e-14);

    FitItem& odd = *fits_.item(fits_.new_item());
    odd.op = 34;
    EXPECT_TRUE(
        contains(error_of([&] { Fit::validate_fit(odd, *problem_, *e); }), "Illegal FIT operator"));
}

TEST_F(FitItems, InvalidationByLevelAndChangedVariables) {
    FitItem& a = add(TreeOp::timeint, "1");
    FitItem& b = add(TreeOp::timeint, "u");
    a.dependency_level = 1;
    b.dependency_level = 3;
    b.variables.push(1);
    a.valid = b.valid = 1;
    Fit::invalidate_fits(*problem_, 3, false);
    EXPECT_TRUE(a.valid);
    EXPECT_FALSE(b.valid);
    b.valid = 1;
    NVector changed;
    changed.push(2);
    Fit::invalidate_fits(*problem_, 1, true, &changed);
    EXPECT_TRUE(a.valid && b.valid);
    changed.push(1);
    Fit::invalidate_fits(*problem_, 1, true, &changed);
    EXPECT_TRUE(a.valid);
    EXPECT_FALSE(b.valid);

    // Dependencies close over items appended on the way.
    a.dependencies.push(2);
    b.dependencies.push(1);
    NVector list;
    list.push(1);
    Fit::close_dependencies(*problem_, list);
    EXPECT_EQ(list.length, 2);
}

// Cell 1 is (0,0), (1,0), (1,1), cell 2 (0,0), (1,1), (0,1): centroid x 2/3 and 1/3.
TEST_F(FitItems, LumpAveragesEachCellOnTheWorkers) {
    problem_->volume_rule.select(2, 7);
    for (bool pooled : {false, true}) {
        ServiceThreadVector workers(2, ctx_->out, ctx_->out);
        problem_->workers = pooled ? &workers : nullptr;
        FitItem& item = add(TreeOp::LUMP, "x");
        BorrowedEvaluator e(ctx_->index);
        e->problem = &slot_;
        Fit::validate_fit(item, *problem_, *e);
        problem_->workers = nullptr;
        ASSERT_EQ(item.data.length, 2);
        EXPECT_TRUE(item.valid);
        // Seven-point sums of a linear function divided by the exact area.
        const double x1 = mesh_.pos[2].x + mesh_.pos[3].x, x2 = mesh_.pos[3].x + mesh_.pos[4].x;
        EXPECT_NEAR(item.data[1], x1 / 3, 1e-14) << pooled;
        EXPECT_NEAR(item.data[2], x2 / 3, 1e-14) << pooled;
    }
}

}  // namespace
