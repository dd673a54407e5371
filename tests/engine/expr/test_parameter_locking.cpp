// Parameter locking of ARRAY and MATRIX definitions: listed elements and
// whole-expression definitions expanded and frozen, globally and per region;
// their errors at their places; a second lock; the evaluator's lazy lock;
// and MOVABLE points tied to the mesh nodes of joints.

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "FormulasScript.h"
#include "containers/DVector.h"
#include "expr/ArrayEvaluation.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"

namespace {

using formulas_script::two_regions;

class ParameterLocking : public ScriptAnalysis {
protected:
    void lock() {
        auto e = error_of([&] { formulas.lock_params(); });
        ASSERT_FALSE(e) << message_of(*e);
    }
    static std::vector<std::string> shapes(const treeVECTOR& list) {
        std::vector<std::string> out;
        for (int k = 1; k <= list.count; ++k) out.push_back(shape(list[k]));
        return out;
    }
};

TEST_F(ParameterLocking, ArraysBecomeConstantsOrExpandedTrees) {
    prepare(
        "VARIABLES\n  u\nDEFINITIONS\n  k = 3\n  a = ARRAY(1, k, k + 1)\n  b = a + a\n"
        "  c = a + u\n  m = MATRIX((1, k), (k, 1))\n  n = m + m\n" +
        two_regions() + "END\n");
    lock();
    // Listed elements: the parameters substituted and folded.
    EXPECT_EQ(shapes(record("A").elements), (std::vector<std::string>{"1", "3", "4"}));
    EXPECT_TRUE(record("A").locked);
    // A constant defining expression: one real constant per value.
    const treeVECTOR& b = record("B").elements;
    EXPECT_EQ(shapes(b), (std::vector<std::string>{"2", "6", "8"}));
    for (int i = 1; i <= b.count; ++i) EXPECT_EQ(b[i]->op, TreeOp::realval);
    // Otherwise the expression's elements, each expanded.
    EXPECT_EQ(
        shapes(record("C").elements),
        (std::vector<std::string>{"addop(1,varble#1)", "addop(3,varble#1)", "addop(4,varble#1)"}));
    const treeVECTOR2D& n = record("N").rows;
    ASSERT_EQ(n.count, 2);
    EXPECT_EQ(shapes(n[1]), (std::vector<std::string>{"2", "6"}));
    EXPECT_EQ(shapes(n[2]), (std::vector<std::string>{"6", "2"}));
    EXPECT_EQ(shapes(record("M").rows[2]), (std::vector<std::string>{"3", "1"}));
}

TEST_F(ParameterLocking, RegionalArraysGetOneRowPerRegion) {
    prepare(
        "VARIABLES\n  u\nDEFINITIONS\n  k = 1\n  a = ARRAY(k, 2*k)\n  b = a + 1\n"
        "  m = MATRIX((k, 0), (0, 1))\n  c = ARRAY(1, 2*k)\n" +
        two_regions("    k = 5\n") + "END\n");
    // Region 2's own list for c, as a region block's element definition
    // leaves it: a copy of the global elements with its own second one.
    ParameterRecord& own = record("C");
    treeVECTOR& row = table.elements_for(own.number, 2);
    row.copy(own.elements);
    row.set(2, new Tree(7.0));
    own.regional = 1;
    lock();
    const ParameterRecord& c = record("C");
    ASSERT_GE(c.region_elements.count, 2);
    EXPECT_EQ(shapes(c.region_elements[1]), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(shapes(c.region_elements[2]), (std::vector<std::string>{"1", "7"}));
    const ParameterRecord& a = record("A");
    ASSERT_TRUE(a.regional);
    ASSERT_GE(a.region_elements.count, 2);
    EXPECT_EQ(shapes(a.region_elements[1]), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(shapes(a.region_elements[2]), (std::vector<std::string>{"5", "10"}));
    EXPECT_EQ(a.locked_regions, 2);
    const ParameterRecord& b = record("B");
    ASSERT_TRUE(b.regional);
    EXPECT_EQ(shapes(b.region_elements[1]), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(shapes(b.region_elements[2]), (std::vector<std::string>{"6", "11"}));
    const ParameterRecord& m = record("M");
    ASSERT_GE(m.region_rows.count, 2);
    EXPECT_EQ(shapes(m.region_rows[1][1]), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(shapes(m.region_rows[2][1]), (std::vector<std::string>{"5", "0"}));
}

TEST_F(ParameterLocking, ASecondLockLeavesArraysAndExpandsMatricesAgain) {
    prepare("VARIABLES\n  u\nDEFINITIONS\n  a = ARRAY(1, x)\n  m = MATRIX((1, x))\n" +
            two_regions() + "END\n");
    lock();
    const Tree* element = record("A").elements[2];
    const Tree* entry = record("M").rows[1][2];
    formulas.lock_array_param(record("A"));
    formulas.lock_matrix_param(record("M"));
    EXPECT_EQ(record("A").elements[2], element);
    EXPECT_NE(record("M").rows[1][2], entry);
    EXPECT_EQ(shape(record("M").rows[1][2]), "coordop#1");
}

TEST_F(ParameterLocking, FunctionsStayAndTheObjectivesItemsJoinTheEquations) {
    prepare(
        "VARIABLES\n  u\nDEFINITIONS\n  k = 2\n  f(a) = a*k\n  g = f(3)\nEQUATIONS\n"
        "  u: div(grad(u)) = 0\nMINIMIZE integral(u*u) VS k(3, 1)\n" +
        two_regions() + "END\n");
    const Tree* body = table.get(record("F").number, 0);
    ASSERT_TRUE(body);
    lock();
    // A function with arguments keeps its definition as it was.
    EXPECT_EQ(table.get(record("F").number, 0), body);
    EXPECT_EQ(problem.equation_fits.length, 1);
    if (problem.equation_fits.length == 1) {
        EXPECT_EQ(problem.equation_fits[1], 1);
    }
}

struct LockingError {
    const char* label;
    const char* definitions;
    const char* message;
    const char* at;  ///< The script text the error points to.
};

void PrintTo(const LockingError& c, std::ostream* os) {
    *os << c.label;
}

class LockingErrors : public ParameterLocking, public testing::WithParamInterface<LockingError> {};

TEST_P(LockingErrors, StopAtTheirPlace) {
    const LockingError& c = GetParam();
    prepare(std::string("VARIABLES\n  u\nDEFINITIONS\n") + c.definitions + two_regions() + "END\n");
    auto e = error_of([&] { formulas.lock_params(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(message_of(*e), c.message);
    EXPECT_EQ(text_at(*e).substr(0, std::string(c.at).size()), c.at);
}

const LockingError locking_errors[] = {
    {"ListedElementMissing", "  a = ARRAY[3]\n  a[1] = 1\n  a[2] = 2\n",
     "Array A Element 3 Has No Definition.", "a = ARRAY[3]"},
    // The constant flag reports the missing element as such, not as a
    // value that is not constant.
    {"ConstantElementMissing", "  c = CONST ARRAY[3]\n  c[1] = 1\n  c[3] = 3\n",
     "Array C Element 2 Has No Definition.", "c = CONST"},
    {"ConstantElementNotConstant", "  c = CONST ARRAY[3]\n  c[1] = 1\n  c[2] = u\n  c[3] = 3\n",
     "expression is not constant", "u"},
    {"MatrixElementMissing", "  m = MATRIX[2, 2]\n  m[1, 1] = 1\n  m[1, 2] = 2\n  m[2, 1] = 3\n",
     "Matrix M Element [2,2] Has No Definition.", "m = MATRIX"},
    {"ConstantMatrixElementNotConstant", "  m = CONST MATRIX[1, 2]\n  m[1, 1] = 1\n  m[1, 2] = u\n",
     "expression is not constant", "u"},
};

INSTANTIATE_TEST_SUITE_P(Table, LockingErrors, testing::ValuesIn(locking_errors),
                         [](const testing::TestParamInfo<LockingError>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(ParameterLocking, AnExpressionOverAnUnlockedArrayNamesTheBracketedElement) {
    prepare("VARIABLES\n  u\nDEFINITIONS\n  a = ARRAY[3]\n  a[1] = 1\n  a[2] = x\n  b = a + u\n" +
            two_regions() + "END\n");
    // b alone, before a: its third element has nothing to come from.
    auto e = error_of([&] { formulas.lock_array_param(record("B")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(message_of(*e), "Array B Element [3] Has No Definition.");
    EXPECT_EQ(text_at(*e).substr(0, 3), "+ u");
}

TEST_F(ParameterLocking, TheEvaluatorLocksAnArrayOnFirstUse) {
    prepare("VARIABLES\n  u\nDEFINITIONS\n  k = 2\n  a = ARRAY(1, 2)\n  b = a * k\n" +
            two_regions() + "END\n");
    EXPECT_EQ(record("B").elements.count, 0);
    Tree leaf(TreeOp::arrayref, record("B").number);
    leaf.valclass = ValueClass::Array;
    Evaluator evaluator;
    evaluator.attach(&run.pde_slot);
    DVector out;
    EXPECT_EQ(arrays::eval_array(evaluator, out, &leaf), 4);
    ASSERT_EQ(out.length, 2);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 4);
    EXPECT_TRUE(record("B").locked);
    EXPECT_EQ(shapes(record("B").elements), (std::vector<std::string>{"2", "4"}));
}

/// A mesh whose only answer is the first node on each joint.
class JointNodes final : public EvaluationMesh {
public:
    std::vector<int> first;  ///< Per joint (from 1); 0 for an empty list.
    const ElementMesh& element_mesh() const override { throw std::logic_error("no cells"); }
    int cell_count() const override { return 0; }
    int find_cell(Locator&, const DPoint3&, bool, int, int, double) override { return 0; }
    int cell_region(int) const override { return 0; }
    DPoint3 node_position(int) const override { return DPoint3{0, 0, 0}; }
    double node_scale(int) const override { return 0; }
    int walk_cell(Locator&, const DPoint3&, int, double) override { return 0; }
    void load_cell(ElementContext&, int) override {}
    const char* basis_name() const override { return "tri6"; }
    int boundary_id(int, int, int) const override { return 0; }
    bool local_ends(int, int, int&, int&) const override { return false; }
    bool cell_live(int) const override { return false; }
    int node_count() const override { return 0; }
    int coefficient_count() const override { return 0; }
    int basis_id() const override { return 0; }
    const LocalPoint& dof_point(int, int, int&) const override { return point_; }
    int joint_node(int joint) const override {
        return joint >= 1 && joint < static_cast<int>(first.size()) ? first[joint] : 0;
    }

private:
    LocalPoint point_{};
};

TEST_F(ParameterLocking, MovablePointsTakeTheFirstNodeOfTheLastJointThere) {
    prepare(
        "VARIABLES\n  u\nDEFINITIONS\n  p = MOVABLE POINT(1, 0)\n  q = MOVABLE POINT(0.5, 0.5)\n"
        "  f = POINT(1, 1)\n" +
        two_regions() + "END\n");
    JointNodes mesh;
    problem.mesh = &mesh;
    MeshTolerance& tol = run.domain.tolerance;
    tol.xtol = tol.ytol = tol.ztol = 1e-6;
    // Joints at (1, 0): the region boundaries meet there. A second joint
    // at the same place stands for a joint of the other region's loop.
    std::vector<int> at_point;
    for (int j = 1; j <= run.domain.joints.count; ++j) {
        const DPoint3& x = run.domain.joints[j]->position;
        if (std::fabs(x.x - 1) < 1e-9 && std::fabs(x.y) < 1e-9) at_point.push_back(j);
    }
    ASSERT_FALSE(at_point.empty());
    const int later = run.domain.joints.add(DPoint3{1, 0, 0}, 0);
    mesh.first.assign(run.domain.joints.count + 1, 0);
    mesh.first[at_point.front()] = 10;
    mesh.first[later] = 20;
    record("F").node_tag = -1;
    formulas.tag_movable_points();
    EXPECT_EQ(record("P").node_tag, 20);
    // At no joint: no node.
    EXPECT_EQ(record("Q").node_tag, 0);
    // Fixed points are left alone.
    EXPECT_EQ(record("F").node_tag, -1);
    // A later joint with an empty list replaces nothing.
    mesh.first[later] = 0;
    formulas.tag_movable_points();
    EXPECT_EQ(record("P").node_tag, 10);
    problem.mesh = nullptr;
}

}  // namespace
