// Searches and replacements of the expression analyzer: first node of an
// operator, table references and varied parameters, replacement and
// relabelling by operator, complex branches, shared nodes and the planes of
// extrusion surfaces.

#include <cmath>
#include <string>

#include "AnalyzerTestSupport.h"
#include "expr/Parameter.h"

namespace {

// Builds small expression trees and checks how the analyzer searches and rewrites them, following
// parameter leaves into their definitions and item leaves into their argument trees. Searches hand
// back pointers into the tree or the symbol table, so those results are not freed; trees built by
// a test belong to it unless a call consumes them. The region chosen on the analyzer decides which
// definition a search enters, and its depth counter must be back at 0 afterwards. The PlanarFace
// tests set a coordinate system and axis first, then turn a relation into a face and its normal.
class TreeSearch : public AnalyzerFixture {
public:
    /// Collects every node of a tree.
    static void nodes(const Tree* t, std::vector<const Tree*>& out) {
        if (!t) return;
        out.push_back(t);
        for (int i = 1; i <= t->nleaf; ++i) nodes(t->operand(i), out);
    }
};

// Parameter k has the general definition 2 and its own one for region 2. The same tree u*k + 1
// therefore holds no IF while region is 1, and holds one when region is 2. The match is the root
// stored in the table, not a copy, so only t is freed.
TEST_F(TreeSearch, FindOpFollowsTheDefinitionOfTheRegion) {
    const int k = define("k", "2");
    table_.define(k, 2, 0, simplify("IF x > 0 THEN 1 ELSE u"));
    Tree* t = build("u*k + 1");
    analyzer_.region = 1;
    EXPECT_EQ(analyzer_.find_op(t, TreeOp::ifthen), nullptr);
    analyzer_.region = 2;
    const Tree* found = analyzer_.find_op(t, TreeOp::ifthen);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, table_.get(k, 2)) << "the definition's own node";
    EXPECT_EQ(analyzer_.depth, 0);
    Free_Tree(&t);
}

// A parameter leaf is tested against the wanted operator before its definition is entered, so the
// search for a parameter stops at k itself. The unknown u appears only in the definition, which is
// why the second search has to go deeper.
TEST_F(TreeSearch, FindOpOfParameterIsTheLeafItself) {
    define("k", "u + 1");
    Tree* t = build("x*k");
    EXPECT_EQ(analyzer_.find_op(t, TreeOp::param), t->right);
    EXPECT_NE(analyzer_.find_op(t, TreeOp::varble), nullptr) << "inside the definition";
    Free_Tree(&t);
}

// The volume integral leaf carries only an item number, so the table reference is reached through
// the item's argument tree. References count from 1: index 2 selects the second one added, whose
// args are 2, 5, 101, and args itself counts from 0.
TEST_F(TreeSearch, FindOpFollowsItemTrees) {
    const int item = fits_.new_item();
    fits_.item(item)->argument = new Tree(TreeOp::tableval, 2);
    table_.add_table_reference({{1, 0, 0}});
    table_.add_table_reference({{2, 5, 101}});
    Tree* t = bin(TreeOp::addop, build("x"), new Tree(TreeOp::volint, item));
    const TableReference* ref = analyzer_.find_table_ref(t);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref, table_.table_reference(2));
    EXPECT_EQ(ref->args[2], 101);
    Tree* plain = build("x + 1");
    EXPECT_EQ(analyzer_.find_table_ref(plain), nullptr);
    Free_Tree(&t);
    Free_Tree(&plain);
}

// Here a refers to b and b back to a, so following definitions without a limit would never return.
// Each kind of search is tried, and each must report that nothing was found.
TEST_F(TreeSearch, SearchesEndOnSelfReferringDefinitions) {
    // The parameter checks report such definitions; a search before them
    // must still end.
    define("a", "b + 1");
    define("b", "a*2");
    Tree* t = build("x + a");
    EXPECT_EQ(analyzer_.find_op(t, TreeOp::ifthen), nullptr);
    EXPECT_EQ(analyzer_.find_opix(t, TreeOp::varble, 1), nullptr);
    EXPECT_EQ(analyzer_.find_opix(t), 0);
    EXPECT_FALSE(analyzer_.find_regional_param(t));
    Free_Tree(&t);
}

// Operator and index must both match. Unknown 2 is found through the definition of k, unknown 1 is
// the left leaf of the tree, and index 3 gives null although other unknowns are present.
TEST_F(TreeSearch, FindOpixByOperatorAndIndex) {
    define("k", "v*2");  // v is unknown 2
    Tree* t = build("u + k");
    const Tree* two = analyzer_.find_opix(t, TreeOp::varble, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->index, 2);
    EXPECT_EQ(analyzer_.find_opix(t, TreeOp::varble, 1), t->left);
    EXPECT_EQ(analyzer_.find_opix(t, TreeOp::varble, 3), nullptr);
    Free_Tree(&t);
}

// With only a tree, find_opix returns the index of the first parameter marked as optimised, or 0
// if there is none. The search reaches b and c through a. Once both are marked, b wins because it
// stands on the left of b*c, although c was marked earlier.
TEST_F(TreeSearch, FirstVariedParameter) {
    define("a", "b*c");
    const int b = define("b", "3");
    const int c = define("c", "4");
    Tree* t = build("x + a");
    EXPECT_EQ(analyzer_.find_opix(t), 0);
    table_.record(c).optimised = 1;
    EXPECT_EQ(analyzer_.find_opix(t), c);
    table_.record(b).optimised = 1;
    EXPECT_EQ(analyzer_.find_opix(t), b);
    Free_Tree(&t);
}

// Matching leaves are overwritten in place, each with its own copy of the value, so pointers to
// them stay valid and value can be freed while t lives on. If two places shared one copy, freeing
// t would free those nodes twice. The result is true when the root itself was replaced, as with
// the lone k that turns into 3, and false when only inner leaves changed.
TEST_F(TreeSearch, ReplaceOpixPutsIndependentCopies) {
    Tree* t = build("k*u + sin(k)");
    const int k = t->left->left->index;
    Tree* value = build("x + 2");
    Tree* first = t->left->left;
    EXPECT_FALSE(analyzer_.replace_opix(t, TreeOp::param, k, value));
    EXPECT_EQ(t->left->left, first) << "nodes keep their identity";
    EXPECT_TRUE(Tree::same_tree(t->left->left, value));
    EXPECT_TRUE(Tree::same_tree(t->right->left, value));
    std::vector<const Tree*> seen;
    nodes(t, seen);
    std::vector<const Tree*> source;
    nodes(value, source);
    for (const Tree* n : source) EXPECT_EQ(std::count(seen.begin(), seen.end(), n), 0);
    EXPECT_NE(t->left->left->left, t->right->left->left);
    Free_Tree(&value);
    expect_tree(t, "(x + 2)*u + sin(x + 2)");

    Tree* root = build("k");
    Tree* one = build("3");
    EXPECT_TRUE(analyzer_.replace_opix(root, TreeOp::param, root->index, one));
    EXPECT_EQ(root->op, TreeOp::realval);
    EXPECT_EQ(root->val, 3.0);
    Free_Tree(&root);
    Free_Tree(&one);
}

TEST_F(TreeSearch, SubstituteRelabelsLeaves) {
    // Coordinate 1 becomes unknown 2, named v; the index is compared in 16 bits.
    Tree* t = build("x*y + sin(x)");
    const BString* v = name("v");
    // 1 + 65536 is 65537, whose low 16 bits are 1, so it matches coordinate 1 and leaves y alone.
    t = analyzer_.substitute(t, TreeOp::coordop, 1 + 65536, TreeOp::varble, 2, v);
    EXPECT_EQ(t->left->left->op, TreeOp::varble);
    EXPECT_EQ(t->left->left->refname, v);
    expect_tree(t, "v*y + sin(v)");

    // Without an index every coordinate takes the value, and the result is folded: 0.5 + 0.5*2
    // gives 1.5.
    t = analyzer_.substitute(build("x + y*2"), TreeOp::coordop, 0.5);
    expect_tree(t, "1.5");
    t = analyzer_.copy_substitute(nullptr, TreeOp::coordop, 1.0);
    EXPECT_EQ(t, nullptr);
    Tree* kept = build("x*3");
    // The copying form leaves its argument untouched: 2*3 folds to 6 while kept still reads x*3.
    t = analyzer_.copy_substitute(kept, TreeOp::coordop, 2.0);
    expect_tree(t, "6");
    expect_tree(kept, "x*3");

    // Relabelling by operator alone keeps the indexes, so coordinates 1 and 2 become unknowns 1
    // and 2, and the added zero disappears. The form with index and name below does not simplify,
    // so its zero stays.
    t = analyzer_.substitute(build("(x + 0)*y"), TreeOp::coordop, TreeOp::varble);
    expect_tree(t, "u*v");  // simplified around relabelled leaves (indexes kept)
    t = analyzer_.substitute(build("x + 0"), TreeOp::coordop, TreeOp::varble, 2, v);
    expect_tree(t, "v + 0");
}

TEST_F(TreeSearch, ComplexBranches) {
    const RewriteCase cases[] = {
        {"realpart(complex(a, b))", "a"},
        {"imagpart(complex(a, b))", "b"},
        {"imagpart(complex(a, b) + complex(c, d))", "b + d"},
        {"x*realpart(complex(a, b)*u)", "x*(a*u)"},
        {"u + 1", "u + 1"},
    };
    for (const RewriteCase& c : cases) {
        expect_tree(analyzer_.complex_branch(build(c.input)), c.expected);
        EXPECT_EQ(analyzer_.depth, 0);
    }
    // Cleared first, so that the later check proves real_branch itself set the flag. A branch
    // picks one component at each complex node and keeps the operators around it: the product of
    // (a, b) and (c, d) becomes a*c, and the plain x stays in x + b.
    analyzer_.simplify_changed = false;
    expect_tree(analyzer_.real_branch(build("complex(a, b)*complex(c, d)")), "a*c");
    EXPECT_TRUE(analyzer_.simplify_changed);
    expect_tree(analyzer_.imag_branch(build("x + complex(a, b)")), "x + b");
}

TEST_F(TreeSearch, CrosslinkedTreesShareANode) {
    Tree* a = build("x + k*u");
    Tree* b = build("sin(y)");
    EXPECT_FALSE(analyzer_.crosslinked(a, b));
    EXPECT_FALSE(analyzer_.crosslinked(a, nullptr));
    // A copy has equal content but its own nodes; sharing is judged by node identity, so it does
    // not count.
    Tree* copy = Tree::copy(a);
    EXPECT_FALSE(analyzer_.crosslinked(a, copy));
    EXPECT_EQ(out_.text(), "");

    // b's operand is a leaf of a as well.
    Tree* own = b->left;
    b->left = a->right->left;
    EXPECT_TRUE(analyzer_.crosslinked(a, b));
    EXPECT_TRUE(analyzer_.crosslinked(b, a));
    const std::string text = out_.text();
    EXPECT_NE(text.find("\n\n=================\nCROSS-LINKED treeS "), std::string::npos);
    EXPECT_NE(text.find("T1\n"), std::string::npos);
    EXPECT_NE(text.find("T2\n"), std::string::npos);
    EXPECT_NE(text.find("k"), std::string::npos) << "the shared tree is listed";
    // The borrowed leaf k must be handed back before the trees are freed. Otherwise k would be
    // freed with both trees, and the leaf y held in own would be lost.
    b->left = own;
    Free_Tree(&a);
    Free_Tree(&b);
    Free_Tree(&copy);
}

TEST_F(TreeSearch, CrosslinkedTreesOfCodedScriptsAreNotListed) {
    problem_.coded_text = true;
    Tree* a = build("secret*u + 1");
    // The wrapper is a new sine node placed over the existing product, so both trees own secret*u
    // for a while. At the end delete_node removes just the wrapper; Free_Tree on b would also take
    // the product that a still holds.
    Tree* b = Tree::wrap(a->left, TreeOp::sinop);
    EXPECT_TRUE(analyzer_.crosslinked(a, b));
    const std::string text = out_.text();
    EXPECT_NE(text.find("CROSS-LINKED treeS "), std::string::npos);
    EXPECT_NE(text.find("T1\nT2\n"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    Tree::delete_node(b);
    Free_Tree(&a);
}

// Fixture for planar_face, starting from a cylinder about the y axis; tests for other systems
// reset both metric and axis. Trees pass along a chain: planar_face consumes the relation, face_of
// frees the normal and returns the face, and expect_face frees both the face and the wanted tree.
class PlanarFace : public AnalyzerFixture {
public:
    void SetUp() override {
        AnalyzerFixture::SetUp();
        problem_.metric.set_system("YCYLINDER3", 0, nullptr);
        problem_.axis = 'y';
    }

    /// PHI = value as the front end gives it: a relation of the coordinate
    /// PHI (5) to the value, whose root carries the degrees mark when asked.
    Tree* phi(const char* value, bool degrees) {
        Tree* v = build(value);
        if (degrees) v->bitflags |= TreeFlags::DEGREES;
        return bin(TreeOp::subop, new Tree(TreeOp::coordop, 5), v);
    }

    /// The face made of the relation; the normal is checked to be a vector.
    Tree* face_of(Tree* relation) {
        Tree* face = nullptr;
        Tree* normal = nullptr;
        // The normal comes back twice, as the result and through the reference. Both are the same
        // tree, so it is freed once.
        Tree* returned = analyzer_.planar_face(face, normal, relation);
        EXPECT_EQ(returned, normal);
        EXPECT_TRUE(normal && (normal->op == TreeOp::vector || normal->op == TreeOp::nullvector));
        Free_Tree(&normal);
        return face;
    }

    /// q - p·tan(angle) in the standard shape.
    Tree* plane(int p, int q, double angle) {
        // For p = 1, q = 3 and an angle of 0.5 this gives z - x*tan(0.5). The simplification
        // brings it to the shape the comparison expects.
        Tree* product = bin(TreeOp::mulop, new Tree(TreeOp::coordop, p), new Tree(std::tan(angle)));
        return simplify(bin(TreeOp::subop, new Tree(TreeOp::coordop, q), product));
    }

    void expect_face(Tree* face, Tree* want) {
        EXPECT_TRUE(Tree::same_tree(face, want)) << infix(face) << " vs " << infix(want);
        Free_Tree(&face);
        Free_Tree(&want);
    }
};

TEST_F(PlanarFace, AngleOfTheYAxisCylinder) {
    const double pi = M_PI;
    // Angles given in degrees are converted by pi/180 exactly as written.
    const double thirty = 30 * 0.017453292519943295;
    expect_face(face_of(phi("30", true)), plane(1, 3, thirty));
    expect_face(face_of(phi("0.5", false)), plane(1, 3, 0.5));
    // From 45 degrees on the plane is written the other way round.
    expect_face(face_of(phi("90", true)), simplify("x"));
    // 60 degrees gives x - z*tan(30 degrees), with the complement of the angle. 200 degrees is
    // past 45 too but keeps the first form, its tangent being only about 0.364.
    expect_face(face_of(phi("60", true)), plane(3, 1, pi / 2 - 60 * 0.017453292519943295));
    expect_face(face_of(phi("200", true)), plane(1, 3, 200 * 0.017453292519943295));
    EXPECT_EQ(analyzer_.region, 0);
    EXPECT_TRUE(analyzer_.expand_functions);
}

TEST_F(PlanarFace, XAxisCylinderUsesTheSecondCoordinate) {
    problem_.metric.set_system("CYLINDER3", 0, nullptr);
    problem_.axis = 'x';
    expect_face(face_of(phi("30", true)), plane(2, 3, 30 * 0.017453292519943295));
}

TEST_F(PlanarFace, RadiusOrVaryingAngleIsNoPlane) {
    struct Case {
        int coordinate;
        const char* value;
        const char* message;
    };
    // Coordinate 4 is refused even with the constant 1. Coordinate 5 is accepted as such and fails
    // on its value, because x varies. Both outputs must stay null after the throw.
    for (const Case& c :
         {Case{4, "1", "Planar face required"}, Case{5, "x", "A Constant value is required"}}) {
        // The relation is consumed, also when it is rejected.
        Tree* relation =
            bin(TreeOp::subop, new Tree(TreeOp::coordop, c.coordinate), build(c.value));
        Tree* face = nullptr;
        Tree* normal = nullptr;
        try {
            analyzer_.planar_face(face, normal, relation);
            ADD_FAILURE() << "no error for coordinate " << c.coordinate;
        } catch (const RTException& e) {
            EXPECT_EQ(message_of(e), c.message);
            ASSERT_TRUE(e.location);
            EXPECT_EQ(e.location->column, 1) << "at the value";
        }
        EXPECT_EQ(face, nullptr);
        EXPECT_EQ(normal, nullptr);
    }
}

TEST_F(PlanarFace, CartesianRelationsBecomeFaces) {
    problem_.axis = 0;
    problem_.metric.set_system("CARTESIAN3", 0, nullptr);
    // Region 3 is set so that the check at the end shows planar_face leaves the region at 0 and
    // does not put the caller's value back.
    analyzer_.region = 3;
    define("h", "2");
    expect_face(face_of(build("z - h")), simplify("z - 2"));
    Tree* bare = face_of(Tree::CoordTag(3));
    expect_face(bare, simplify("z"));
    EXPECT_EQ(analyzer_.region, 0);
}

// The relation expands to z - 2 - 0.5*x + y, whose derivatives are -0.5, 1 and 1. The normal must
// come back already classified as a constant vector.
TEST_F(PlanarFace, NormalIsTheGradientOfTheFace) {
    problem_.axis = 0;
    problem_.metric.set_system("CARTESIAN3", 0, nullptr);
    Tree* face = nullptr;
    Tree* normal = nullptr;
    analyzer_.planar_face(face, normal, build("z - (2 + 0.5 * x - y)"));
    Tree* want = simplify("vector(-0.5, 1, 1)");
    EXPECT_TRUE(Tree::same_tree(normal, want)) << infix(normal);
    EXPECT_EQ(normal->valclass, ValueClass::Vector);
    EXPECT_EQ(normal->rhsclass, RHSClass::Constex);
    Free_Tree(&want);
    Free_Tree(&normal);
    Free_Tree(&face);
}

// Unlike planar_face, plane_normal leaves its argument with the caller, also when it throws, so
// both trees are freed here. For z - x*x the derivative along x still depends on x, which is what
// gets it rejected.
TEST_F(PlanarFace, PlaneNormalRequiresAConstantGradient) {
    problem_.axis = 0;
    problem_.metric.set_system("CARTESIAN3", 0, nullptr);
    Tree* plane = build("z - 3 * x");
    Tree* normal = analyzer_.plane_normal(plane);
    Tree* want = simplify("vector(-3, 0, 1)");
    EXPECT_TRUE(Tree::same_tree(normal, want)) << infix(normal);
    Free_Tree(&want);
    Free_Tree(&normal);
    Free_Tree(&plane);
    Tree* curved = build("z - x * x");
    try {
        Tree* n = analyzer_.plane_normal(curved);
        ADD_FAILURE() << infix(n);
        Free_Tree(&n);
    } catch (const RTException& e) {
        EXPECT_EQ(message_of(e), "Planar Surface Required");
    }
    Free_Tree(&curved);
}

}  // namespace
