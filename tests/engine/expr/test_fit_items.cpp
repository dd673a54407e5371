// Non-local items: the list's growth, time extrema and time integrals, VAL
// at a point inside, just outside and far outside the unit square, the
// errors of validation, cell averages, and on the quadratic unit square
// global extrema and saved copies.

#include <cmath>
#include <functional>

#include "../mesh/MeshTesting.h"
#include "EvalTestSupport.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/SolutionSet.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/Locator.h"
#include "mesh/MeshEntities.h"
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
        EXPECT_EQ(item.basis_id, static_cast<uint32_t>(mesh_.basis->id));
    }
}

// Per-node data holds only while it has one entry per node of the mesh.
TEST_F(FitItems, ElementDataIsValidForItsMesh) {
    BorrowedEvaluator e(ctx_->index);
    e->problem = &slot_;
    for (int length : {3, 4, 5}) {
        FitItem& item = add(TreeOp::jelem, "1");
        item.data.resize(length, length);
        Fit::validate_fit(item, *problem_, *e);
        EXPECT_EQ(item.valid, length == 4 ? 1 : 0) << length;
        EXPECT_EQ(item.basis_id, static_cast<uint32_t>(mesh_.basis->id));
    }
    // Without a mesh there is nothing to hold the data: the items stay invalid.
    problem_->mesh = nullptr;
    for (TreeOp op : {TreeOp::jelem, TreeOp::SAVE, TreeOp::LUMP}) {
        FitItem& item = add(op, "1");
        Fit::validate_fit(item, *problem_, *e);
        EXPECT_FALSE(item.valid) << op_code(op);
    }
}

/// The unit square of `FitItems` with the quadratic basis of a
/// computational mesh: four vertex and five side coefficients.
class QuadraticSquare : public EvalFixture {
public:
    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        EvalFixture::SetUp();
        mesh_testing::two_triangles(mesh_, true);
        mesh_.set_basis(2, 2, 0);
        mesh_.build_coefficients();
        ASSERT_EQ(mesh_.meshdof, 9);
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
    FitItem& add(TreeOp op, const char* text) {
        FitItem& item = *fits_.item(fits_.new_item());
        item.op = op_code(op);
        item.argument = Reader(text).read();
        place(item.argument);
        item.owner = &slot_;
        item.region_set.set(1);
        return item;
    }
    FitList fits_;
    std::unique_ptr<CompMesh> mesh_owned_ = std::make_unique<CompMesh>(nullptr, 0, 0);
    CompMesh& mesh_ = *mesh_owned_;
    std::unique_ptr<MeshEvaluation> view_;
};

// The candidates are the nine anchor points: vertices and side midpoints.
TEST_F(QuadraticSquare, GlobalExtremaOverTheAnchorPoints) {
    const double none = NAN;
    struct Case {
        TreeOp op;
        const char* argument;
        const char* condition;  // null for none
        double value, x, y;     // x, y NaN: not checked
    } cases[] = {
        // Three points have x = 0; the first found, (0,0), is kept.
        {TreeOp::globalmin, "x", nullptr, 0, 0, 0},
        {TreeOp::globalmax, "x + y", nullptr, 2, 1, 1},
        {TreeOp::globalmax, "x + y", "y < 0.75", 1.5, 1, 0.5},
        {TreeOp::globalmin, "(x - 0.5)^2 + (y - 0.5)^2", nullptr, 0, 0.5, 0.5},
        // A condition of NaN counts as true.
        {TreeOp::globalmax, "x + y", "NaN", 2, 1, 1},
        {TreeOp::globalmin, "x", "y > 5", 1e300, none, none},
    };
    for (const Case& c : cases) {
        FitItem& item = add(c.op, c.argument);
        if (c.condition) {
            item.second = Reader(c.condition).read();
            place(item.second);
        }
        BorrowedEvaluator e(ctx_->index);
        e->problem = &slot_;
        Fit::validate_fit(item, *problem_, *e);
        EXPECT_TRUE(item.valid);
        EXPECT_EQ(item.value, c.value) << c.argument;
        if (!std::isnan(c.x)) {
            EXPECT_EQ(item.place[0], c.x) << c.argument;
            EXPECT_EQ(item.place[1], c.y) << c.argument;
        }
    }
    // Outside the item's regions there is nothing to compare.
    FitItem& elsewhere = add(TreeOp::globalmax, "x");
    elsewhere.region_set.clear(1);
    elsewhere.region_set.set(2);
    BorrowedEvaluator e(ctx_->index);
    e->problem = &slot_;
    Fit::validate_fit(elsewhere, *problem_, *e);
    EXPECT_EQ(elsewhere.value, -1e300);
}

// A saved quadratic is the field itself: vertex values, and on each side the
// midpoint value minus the mean of the ends, the same from both cells of the
// diagonal. A key of 1 keeps the vertex coefficients only.
TEST_F(QuadraticSquare, SaveKeepsTheCoefficientsUpToItsDegree) {
    auto quadratic = [](const DPoint3& p) { return p.x * p.x + p.x * p.y + 2 * p.y * p.y; };
    struct Case {
        const char* argument;
        uint32_t key;
        std::function<double(const DPoint3&)> u;
    } cases[] = {
        {"7", 1, [](const DPoint3&) { return 7.0; }},
        {"7", 2, [](const DPoint3&) { return 7.0; }},
        {"x^2 + x * y + 2 * y^2", 2, quadratic},
        {"x^2 + x * y + 2 * y^2", 1, quadratic},
    };
    const Basis& b = *mesh_.basis;
    for (const Case& c : cases) {
        FitItem& item = add(TreeOp::SAVE, c.argument);
        item.key_number = c.key;
        BorrowedEvaluator e(ctx_->index);
        e->problem = &slot_;
        Fit::validate_fit(item, *problem_, *e);
        EXPECT_TRUE(item.valid);
        EXPECT_EQ(item.basis_id, static_cast<uint32_t>(b.id));
        ASSERT_EQ(item.data.length, 9);
        for (int cell = 1; cell <= 2; ++cell) {
            mesh_.load_element(mesh_.element, cell);
            for (int j = 1; j <= b.Ndof; ++j) {
                const DofCode code = b.codes[j - 1];
                const int entity = (code >> 3) & 7;
                double expected = 0;
                if ((code & 7) == node_coefficient) {
                    expected = c.u(mesh_.pos[mesh_.nodix(cell, entity)]);
                } else if (c.key >= 2) {
                    const DPoint3& p = mesh_.pos[mesh_.nodix(cell, MeshLocal::tri_side[entity][0])];
                    const DPoint3& q = mesh_.pos[mesh_.nodix(cell, MeshLocal::tri_side[entity][1])];
                    expected = c.u({(p.x + q.x) / 2, (p.y + q.y) / 2, 0}) - (c.u(p) + c.u(q)) / 2;
                }
                // A small dense solve per cell: rounding of a few units.
                EXPECT_NEAR(item.data[mesh_.element.ecofix[j]], expected, 1e-14)
                    << c.argument << " key " << c.key << " cell " << cell << " function " << j;
            }
        }
    }
}

}  // namespace
