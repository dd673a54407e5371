// Evaluation on a mesh: field values and gradients of a linear field on two
// triangles, region activity, EVAL inside and just outside the domain, named
// points bound to nodes, protected roots that survive a fault signal, and
// eight threads evaluating the same trees.

#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include "../mesh/MeshTesting.h"
#include "EvalTestSupport.h"
#include "expr/EdgeDistance.h"
#include "expr/SolutionSet.h"
#include "mesh/Locator.h"
#include "mesh/MeshEvaluation.h"
#include "runtime/BThread.h"
#include "runtime/FaultGuard.h"
#include "runtime/TraceStack.h"

using namespace eval_testing;

namespace {

/// u = 2 + 3x + 5y and v = 1 - x on the unit square: linear, so the linear
/// basis holds them exactly, inside and extrapolated.
double u_at(double x, double y) {
    return 2 + 3 * x + 5 * y;
}

class EvaluatorFields : public EvalFixture {
public:
    void SetUp() override {
        EvalFixture::SetUp();
        mesh_testing::two_triangles(mesh_);
        mesh_.cellreg[2] = 2;
        counts_.resize(2, 2);
        counts_[1] = counts_[2] = 3;
        set_.basis_codes = &counts_;
        set_.values.Resize_rows(2, 4);
        for (int n = 1; n <= 4; ++n) {
            const DPoint3& p = mesh_.pos[n];
            set_.values[1][n] = u_at(p.x, p.y);
            set_.values[2][n] = 1 - p.x;
        }
        view_ = std::make_unique<MeshEvaluation>(mesh_);
        problem_->mesh = view_.get();
        problem_->variable_count = 2;
        problem_->current_solution = &set_;
        pool_->attach(&slot_);
    }
    void TearDown() override {
        problem_->mesh = nullptr;
        EvalFixture::TearDown();
    }

    /// The evaluator placed at a point of a cell.
    void place_at(Evaluator& e, int cell, double x, double y) {
        e.bind_mesh(mesh_);
        mesh_.load_element(e.element, cell);
        e.locator = &e.element.locator;
        e.locator->localize(DPoint3{x, y, 0});
    }

    // Held by pointer: their destructors may report, which a fixture's
    // may not.
    std::unique_ptr<FieldMesh> mesh_owned_ = std::make_unique<FieldMesh>();
    std::unique_ptr<BVector> counts_owned_ = std::make_unique<BVector>();
    std::unique_ptr<SolutionSet> set_owned_ = std::make_unique<SolutionSet>();
    FieldMesh& mesh_ = *mesh_owned_;
    BVector& counts_ = *counts_owned_;
    SolutionSet& set_ = *set_owned_;
    std::unique_ptr<MeshEvaluation> view_;
};

// Field values are sums of three products of basis values: exact to a few
// units of rounding.
constexpr double field_tol = 1e-12;

TEST_F(EvaluatorFields, AFieldAndItsGradientAtAPoint) {
    BorrowedEvaluator e(ctx_->index);
    place_at(*e, 1, 0.75, 0.25);
    TreePtr u("u"), ux("DX(u)"), uy("DY(u)"), v("v * 10");
    EXPECT_NEAR(e->eval(u.get()), u_at(0.75, 0.25), field_tol);
    EXPECT_NEAR(e->eval(ux.get()), 3, field_tol);
    EXPECT_NEAR(e->eval(uy.get()), 5, field_tol);
    EXPECT_NEAR(e->eval(v.get()), 2.5, field_tol);
}

TEST_F(EvaluatorFields, RatesOldValuesGlobalsJumpsAndBasisFunctions) {
    // Rates u_t = 1 + x, an older level 10 x, globals 5 and 6 numbered from 3.
    set_.derivatives.Resize_rows(2, 4);
    SolutionSet older;
    older.basis_codes = &counts_;
    older.values.Resize_rows(2, 4);
    for (int n = 1; n <= 4; ++n) {
        set_.derivatives[1][n] = 1 + mesh_.pos[n].x;
        older.values[1][n] = 10 * mesh_.pos[n].x;
    }
    problem_->previous_solutions[1] = &older;
    set_.globals.resize(2, 2);
    set_.globals[1] = 5;
    set_.globals[2] = 6;
    problem_->first_global = 3;
    BorrowedEvaluator e(ctx_->index);
    place_at(*e, 1, 0.75, 0.25);
    auto leaf = [&](TreeOp op, int n, int idat = 0, int dc1 = 0) {
        Tree* t = new Tree(op, n);
        t->set_idat(idat);
        t->dc1 = static_cast<uint8_t>(dc1);
        place(t);
        TreePtr tree(t);
        return e->eval(tree.get());
    };
    EXPECT_NEAR(leaf(TreeOp::vardot, 1), 1.75, field_tol);
    EXPECT_NEAR(leaf(TreeOp::vardot, 1, 0, 1), 1, field_tol) << "its x derivative";
    EXPECT_NEAR(leaf(TreeOp::oldvarble, 1, 2), 7.5, field_tol) << "two levels back";
    EXPECT_NEAR(leaf(TreeOp::oldvarble, 1, 0), u_at(0.75, 0.25), field_tol) << "level 0 is now";
    EXPECT_EQ(leaf(TreeOp::oldvarble, 1, 1), 0) << "a level the run keeps none of";
    EXPECT_EQ(leaf(TreeOp::globalvar, 4), 6);
    EXPECT_EQ(leaf(TreeOp::globalvar, 9), 0);
    // The basis values of a linear triangle are its local coordinates.
    const double b = std::sqrt(0.5 * 0.5 + 0.25 * 0.25 + 0.25 * 0.25);
    e->locator->localize(DPoint3{0.75, 0.25, 0});
    const double norm = leaf(TreeOp::febasis, 0);
    EXPECT_NEAR(norm, b, field_tol);
    EXPECT_EQ(e->basis_work.length, 0) << "the work vector went back";

    // A jump reads the neighbour's point across the boundary.
    ElementContext across;
    across.bind_mesh(mesh_);
    mesh_.load_element(across, 2);
    across.locator.localize(DPoint3{0.25, 0.75, 0});
    across.locator.side = 1;
    e->locator->naborloc = &across.locator;
    EXPECT_NEAR(leaf(TreeOp::jump, 1), u_at(0.75, 0.25) - u_at(0.25, 0.75), 1e-11);
    e->locator->naborloc = nullptr;
    EXPECT_EQ(error_of([&] { leaf(TreeOp::jump, 1); }),
              "Can't find JUMP Neighbor\nDid you mean to use a CONTACT boundary?");
    EXPECT_TRUE(contains(out_.text(), "Missing Neighbor Pointer In JUMPVAR.\nJUMPVAR(1,0)"));
    // Normals exist on boundaries only.
    EXPECT_EQ(error_of([&] { leaf(TreeOp::unormx, 0); }),
              "NORMAL must be Evaluated on a Boundary.");
    problem_->previous_solutions[1] = nullptr;
}

TEST_F(EvaluatorFields, AnAbsentVariableReadsZeroInsideItsRegionButNotOnItsBoundary) {
    // Variable 1 lives in region 1 only; cell 2 is region 2.
    problem_->varactive = {{}, {0, 1, 0}};
    BorrowedEvaluator e(ctx_->index);
    TreePtr u("u");
    place_at(*e, 2, 0.25, 0.75);
    EXPECT_EQ(e->eval(u.get()), 0);
    e->locator->side = 2;  // the same point marked as lying on a boundary
    EXPECT_NEAR(e->eval(u.get()), u_at(0.25, 0.75), field_tol);
    e->locator->side = 0;
    e->locator->boundary_mark = 1;
    EXPECT_NEAR(e->eval(u.get()), u_at(0.25, 0.75), field_tol);
    e->locator->boundary_mark = 0;
    place_at(*e, 1, 0.75, 0.25);
    EXPECT_NEAR(e->eval(u.get()), u_at(0.75, 0.25), field_tol);
}

TEST_F(EvaluatorFields, EvalInsideAndJustOutsideTheDomain) {
    struct Case {
        const char* expression;
        double value;
    };
    // Outside the square the nearest cell extrapolates the linear field,
    // which for a linear field is its exact value there.
    const Case cases[] = {
        {"EVAL(u, 0.25, 0.75)", u_at(0.25, 0.75)},
        {"EVAL(u, 0.75, 0.25)", u_at(0.75, 0.25)},
        {"EVAL(u, 1.05, 0.5)", u_at(1.05, 0.5)},
        {"EVAL(u, -0.02, 0.9)", u_at(-0.02, 0.9)},
        {"EVAL(DX(u) + y, 0.5, 0.1)", 3.1},
        // The point may depend on where the asking evaluator stands.
        {"EVAL(u, x, y + 0.5)", u_at(0.2, 0.6)},
    };
    BorrowedEvaluator e(ctx_->index);
    place_at(*e, 1, 0.2, 0.1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        TreePtr tree(c.expression);
        EXPECT_NEAR(e->eval(tree.get()), c.value, field_tol);
        EXPECT_EQ(pool_->stack.top, 1) << "the borrowed evaluator went back";
        EXPECT_EQ(e->element.cell, 1) << "the asking evaluator stays where it was";
    }
}

TEST_F(EvaluatorFields, APointWithoutACellHasNoFieldValues) {
    BorrowedEvaluator e(ctx_->index);
    TreePtr tree("x + u");
    EXPECT_EQ(error_of([&] { e->eval_root_p2(tree.get(), 0.5, 0.5); }),
              "A Scalar Evaluation has encountered\na Field value with no Location Specified");
    TreePtr plain("x * 2 + y");
    EXPECT_EQ(e->eval_root_p2(plain.get(), 0.5, 0.25), 1.25);
    // With a cell bound, the point is localized in it first.
    place_at(*e, 1, 0.5, 0.1);
    TreePtr field("u + x");
    EXPECT_NEAR(e->eval_root_p3(field.get(), 0.9, 0.3, 0), u_at(0.9, 0.3) + 0.9, field_tol);
}

TEST_F(EvaluatorFields, AMovablePointFollowsItsNode) {
    evaluator_hooks().point_node = [](PDEData&, int point) { return point == 7 ? 3 : 0; };
    Tree* bound = new Tree(TreeOp::movepoint, 7);
    bound->nleaf = 0;
    TreePtr moving(bound);
    BorrowedEvaluator e(ctx_->index);
    DPoint3 p;
    e->eval_point(p, moving.get(), 3);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 1);
    mesh_.pos[3] = DPoint3{1.5, 2, 0};
    e->eval_point(p, moving.get(), 3);
    EXPECT_EQ(p.x, 1.5);
    EXPECT_EQ(p.y, 2);
    // An unbound one is its own coordinates; anything else is no point.
    Tree* free_point = new Tree(DPoint3{0.5, 0.25, 4});
    free_point->op = TreeOp::movepoint;
    TreePtr loose(free_point);
    e->eval_point(p, loose.get(), 2);
    EXPECT_EQ(p.x, 0.5);
    EXPECT_EQ(p.y, 0.25);
    EXPECT_EQ(p.z, 0) << "dimension 2 leaves z";
    TreePtr number("3");
    EXPECT_EQ(error_of([&] { e->eval_point(p, number.get(), 2); }), "Coordinate Point Expected");
}

/// A surface function that faults on purpose: an invalid memory access.
class FaultingSurface : public EdgeDistance {
public:
    double locate(const DPoint3&) const override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers take over invalid accesses; the signal is what matters.
        std::raise(SIGSEGV);
#else
        volatile int* nowhere = nullptr;
        *nowhere = 1;
#endif
        return 0;
    }
    void normal(DPoint3& out, const DPoint3&) const override {
        out = DPoint3{0, 0, 0};
    }
};

TEST_F(EvaluatorFields, AFaultInAProtectedEvaluationBecomesAnErrorOfTheRun) {
    platform::set_signals();
    static FaultingSurface faulting;
    Tree* surface = new Tree(TreeOp::cubicf);
    surface->nleaf = 0;
    // The node holds the interface pointer, as the domain stores it.
    surface->cubicp = static_cast<EdgeDistance*>(&faulting);
    place(surface);
    // The fault happens inside EVAL, on a borrowed evaluator whose guard the
    // jump skips.
    Tree* outer = Reader("EVAL(0, 0.5, 0.5) + 1").read();
    Free_Tree(outer->left->left);
    outer->left->left = surface;
    TreePtr tree(outer);
    BorrowedEvaluator e(ctx_->index);
    const int depth = ctx_->trace->depth();
    LogCapture log;
    testing::internal::CaptureStdout();
    int category = 0;
    std::string message;
    try {
        e->eval_root(tree.get());
    } catch (const RTException& error) {
        category = error.category;
        message = error.message.get() ? error.message.get() : "";
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(category, 1);
    EXPECT_TRUE(contains(message, "Memory Protection Fault")) << message;
    EXPECT_TRUE(contains(printed, "Error in Evaluator::eval_root: ")) << printed;
    EXPECT_EQ(pool_->stack.top, 1) << "the evaluator borrowed by EVAL is back";
    EXPECT_EQ(ctx_->trace->depth(), depth) << "the trace is cut back";
    EXPECT_EQ(e->context_tree, nullptr);
    EXPECT_FALSE(ctx_->recovery_armed) << "the enclosing recovery point is back";

    // The thread and the evaluator go on.
    TreePtr next("EVAL(u, 0.75, 0.25) * 2");
    EXPECT_NEAR(e->eval_root(next.get()), 2 * u_at(0.75, 0.25), field_tol);
    EXPECT_EQ(pool_->stack.top, 1);
}

/// Trees of the thread test: fields, gradients, EVAL, a conditional of the
/// Jacobian form, special functions and a user function.
const char* const thread_trees[] = {
    "u * DX(u) + SIN(x) * v / (1 + y*y)",  "IF u > 4 THEN u^1.5 ELSE v * EXP(-x)",
    "EVAL(u * v, y, x) + ATAN2(y, x + 1)", "CALL(1, u, x) + SQRT(ABS(v - 0.5))",
    "RAMP(x - 0.5, u, DY(u)) + ERFC(y)",
};
constexpr int thread_tree_count = sizeof thread_trees / sizeof thread_trees[0];
constexpr int points_per_axis = 24;

/// Every tree at a grid of points of both cells, in order.
std::vector<double> evaluate_all(FieldMesh& mesh, const std::vector<Tree*>& trees, int owner) {
    std::vector<double> out;
    BorrowedEvaluator e(owner);
    e->bind_mesh(mesh);
    for (int i = 0; i < points_per_axis; ++i) {
        for (int j = 0; j < points_per_axis; ++j) {
            const double x = (i + 0.5) / points_per_axis, y = (j + 0.5) / points_per_axis;
            mesh.load_element(e->element, y < x ? 1 : 2);
            e->locator = &e->element.locator;
            e->locator->localize(DPoint3{x, y, 0});
            for (Tree* t : trees) out.push_back(e->eval(t));
        }
    }
    return out;
}

TEST_F(EvaluatorFields, EightThreadsOnTheSameTreesGiveTheSameBitsAsOne) {
    static Tree* body;
    TreePtr function_body("ARG(1, 1) * 0.5 + ARG(1, 2)");
    body = function_body.get();
    evaluator_hooks().function_body = [](PDEData&, int, int) -> const Tree* { return body; };
    std::vector<std::unique_ptr<TreePtr>> owned;
    std::vector<Tree*> trees;
    for (const char* text : thread_trees) {
        owned.push_back(std::make_unique<TreePtr>(text));
        trees.push_back(owned.back()->get());
    }
    // The conditional in its Jacobian form: both branches until the run has
    // reported a discontinuity.
    trees[1]->index = 1;
    // The single-thread answer comes from a copy, so the shared trees still
    // hold their marker when the threads start.
    TreePtr reference_if(Tree::copy(trees[1]));
    std::vector<Tree*> reference_trees = trees;
    reference_trees[1] = reference_if.get();
    reference_if.get()->index = 0;
    const std::vector<double> reference = evaluate_all(mesh_, reference_trees, ctx_->index);
    ASSERT_EQ(static_cast<int>(reference.size()),
              thread_tree_count * points_per_axis * points_per_axis);

    struct Worker : BThread {
        EvaluatorFields* test;
        const std::vector<Tree*>* trees;
        std::vector<double> result;
        std::string error;
        PDEData** slot;
        MemoryFile out;
        Worker(EvaluatorFields* t, const std::vector<Tree*>* v, PDEData** s)
            : BThread(stdout, stdout), test(t), trees(v), slot(s) {}
        void run() override {
            ThreadContext* ctx = current_context();
            ctx->out = out.get();
            EvaluatorPool& pool = EvaluatorPool::of_thread(*ctx);
            pool.attach(slot);
            try {
                result = evaluate_all(test->mesh_, *trees, ctx->index);
            } catch (const RTException& e) {
                error = e.message.get() ? e.message.get() : "?";
            }
            EvaluatorPool::free_of_thread(*ctx);
        }
    };
    LogCapture log;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int k = 0; k < 8; ++k) workers.push_back(std::make_unique<Worker>(this, &trees, &slot_));
    for (auto& w : workers) ASSERT_EQ(w->start(), 0);
    for (auto& w : workers) w->wait();
    for (auto& w : workers) {
        EXPECT_EQ(w->error, "");
        ASSERT_EQ(w->result.size(), reference.size());
        EXPECT_EQ(
            std::memcmp(w->result.data(), reference.data(), reference.size() * sizeof(double)), 0)
            << "thread " << w->index;
    }
    // The conditional's values jump at u = 4: one warning in the run, from
    // one thread, and the marker is cleared for all.
    const std::string text = log.text();
    size_t warnings = 0;
    for (size_t at = 0; (at = text.find("WARNING: A discontinuity", at)) != std::string::npos;
         ++at) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << text;
    EXPECT_TRUE(problem_->discontinuity_reported.test());
    EXPECT_EQ(trees[1]->index, 0);
}

}  // namespace
