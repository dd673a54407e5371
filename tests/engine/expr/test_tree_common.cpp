// Common subexpressions: which repeated subtrees become references, how
// linking numbers them and turns their targets into definitions in place,
// and the errors of broken references and a full table.

#include <string>
#include <vector>

#include "TreeTestSupport.h"
#include "containers/PVector.h"
#include "runtime/RTException.h"

namespace {

// Parses short expressions, marks repeated subtrees and then links them, checking the tree after
// each stage. Marking replaces a later repeat by a subref that points at the first occurrence;
// linking enters that target in a table, numbers it and turns it into a subdef at the same
// address. Marking therefore has to come before linking, and the table, counted from 1, carries
// the numbering from one tree to the next. The class gives the tests helpers to gather nodes by
// operator and to catch a linking error.
class TreeCommon : public TreeFixture {
public:
    static void collect(Tree* t, TreeOp op, std::vector<Tree*>& out) {
        if (!t) return;
        if (t->op == op) out.push_back(t);
        // Only owned operands are visited. A subref has nleaf 0, so its target is not entered
        // through it and is not gathered twice.
        for (int i = 1; i <= t->nleaf && i <= 3; ++i) collect(t->operand(i), op, out);
    }
    static std::vector<Tree*> nodes(Tree* t, TreeOp op) {
        std::vector<Tree*> out;
        collect(t, op, out);
        return out;
    }
    static void mark(Tree* t) { Tree::mark_common(t, t); }

    /// The message and category of the error `link_common` raises.
    static RTException link_error(Tree* t, PVector& table) {
        try {
            Tree::link_common(t, table);
        } catch (const RTException& e) {
            return e;
        }
        // Reached only when nothing was thrown. The test is marked failed and an empty exception
        // goes back, as the caller expects a value.
        ADD_FAILURE() << "link_common raised nothing";
        return RTException();
    }
};

TEST_F(TreeCommon, SecondProductBecomesAReferenceAndItsTargetADefinitionInPlace) {
    Tree* t = build("(a*b + c)*(a*b + d)");
    // The address is taken before marking, because the checks below are about this node staying
    // where it is.
    Tree* first = t->left->left;
    mark(t);
    Tree* ref = t->right->left;
    ASSERT_EQ(ref->op, TreeOp::subref);
    EXPECT_EQ(ref->left, first);
    EXPECT_EQ(ref->index, 0) << "unnumbered before linking";
    EXPECT_EQ(ref->nleaf, 0);
    EXPECT_EQ(nodes(t, TreeOp::subref).size(), 1u);

    PVector table;
    // The target cannot move, since the parent and the reference both hold its address. Its
    // product therefore goes into another node, and the old address becomes a subdef with that
    // node as its single operand.
    Tree::link_common(t, table);
    ASSERT_EQ(table.length, 1);
    EXPECT_EQ(table[1], first);
    ASSERT_EQ(t->left->left, first) << "the definition keeps the target's address";
    EXPECT_EQ(first->op, TreeOp::subdef);
    EXPECT_EQ(first->index, 1);
    EXPECT_EQ(first->nleaf, 1);
    EXPECT_FALSE(first->has_derivative());
    ASSERT_EQ(first->left->op, TreeOp::mulop);
    Tree* product = build("a*b");
    EXPECT_EQ(infix(first->left), infix(product));
    Free_Tree(&product);
    EXPECT_EQ(first->left->where.column, first->where.column) << "the body keeps the place";
    EXPECT_EQ(ref->index, 1);
    Free_Tree(&t);
}

struct MarkCase {
    const char* text;
    size_t references;
    const char* why;
};

class MarkScopes : public TreeCommon, public testing::WithParamInterface<MarkCase> {};

TEST_P(MarkScopes, CountsTheReferencesMade) {
    const MarkCase& c = GetParam();
    Tree* t = build(c.text);
    // Where nothing is shared the tree must keep its size. With sharing it shrinks: sin(x) +
    // sin(x) has 5 nodes, and 4 once the second sine is a single reference.
    const int before = Tree::count_nodes(t);
    mark(t);
    EXPECT_EQ(nodes(t, TreeOp::subref).size(), c.references) << c.text << ": " << c.why;
    if (c.references == 0) {
        EXPECT_EQ(Tree::count_nodes(t), before);
    }
    Free_Tree(&t);
}

// The cases separate being a scope of its own from being searched for an outer repeat. In
// (sin(x)*g + c)*(sin(x)*g + d) the whole product sin(x)*g is replaced, and its inner sin(x) goes
// with it, so the count is 1 and not 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkScopes,
    testing::Values(
        MarkCase{"integral(sin(x)*g) + integral(sin(x)*h)", 0, "each integrand is its own scope"},
        MarkCase{"integral(sin(x)*g + sin(x)*h)", 1, "a repetition inside one integrand"},
        MarkCase{"IF t THEN sin(x)*g ELSE sin(x)*g", 0, "the branches are marked apart"},
        MarkCase{"IF t THEN sin(x)*g + sin(x)*g ELSE 1", 1, "a repetition inside one branch"},
        MarkCase{"IF sin(x)*g + sin(x)*g > 0 THEN 1 ELSE 2", 0, "the condition is not marked"},
        MarkCase{"(IF a*b > 0 THEN 1 ELSE 2) + a*b", 1, "a condition is searched"},
        MarkCase{"(IF t THEN a*b ELSE 2) + a*b", 0, "branches are not searched"},
        MarkCase{"sum(1, 5, sin(x) + sin(x))", 1, "the summand is its own scope"},
        MarkCase{"sum(sin(x), sin(x), 1)", 0, "the limits are not marked"},
        MarkCase{"a + a + a*a + 2 + 2 + x + x", 0, "leaves are never referenced"},
        MarkCase{"(sin(x)*g + c)*(sin(x)*g + d)", 1, "a reference inside a repeat goes with it"},
        MarkCase{"sin(x)*g + g*sin(x)", 1, "commutative operands in either order"}));

TEST_F(TreeCommon, ArrayValuedAndEvalNodesHideTheirOperands) {
    for (TreeOp op : {TreeOp::addop, TreeOp::evalop}) {
        for (ValueClass v : {ValueClass::Scalar, ValueClass::Array, ValueClass::Matrix}) {
            Tree* hidden = bin(op, build("sin(x)"), build("y"));
            hidden->valclass = v;
            Tree* t = bin(TreeOp::mulop, hidden, build("sin(x)"));
            mark(t);
            // Of the six combinations only a scalar sum lets the search look inside. In the other
            // five the outer sin(x) has to stay an ordinary node.
            const bool shared = op == TreeOp::addop && v == ValueClass::Scalar;
            EXPECT_EQ(t->right->op == TreeOp::subref, shared)
                << OpTable::op_name(op) << " of value class " << int(v);
            Free_Tree(&t);
        }
    }
}

TEST_F(TreeCommon, FindEqualStopsAtTheNodeItself) {
    Tree* t = build("sin(x) + sin(x)");
    // The search runs from the root and returns the first equal node, so a result other than the
    // node asked about means that an earlier twin exists.
    EXPECT_EQ(Tree::find_equal(t, t->right), t->left) << "an earlier equal node";
    EXPECT_EQ(Tree::find_equal(t, t->left), t->left) << "the node itself stops the search";
    Tree* other = build("cos(x)");
    EXPECT_EQ(Tree::find_equal(t, other), nullptr);
    Free_Tree(&other);
    Free_Tree(&t);
}

TEST_F(TreeCommon, DefinitionsAreNumberedInOrderOfFirstReference) {
    Tree* t = build("(a*b)*(c*d) + c*d + a*b");
    Tree* ab = t->left->left->left;
    Tree* cd = t->left->left->right;
    mark(t);
    ASSERT_EQ(nodes(t, TreeOp::subref).size(), 2u);
    PVector table;
    // Numbers follow the references and not the positions of the targets: a*b stands first in the
    // text but gets 2, because the reference to c*d is met before the one to a*b.
    Tree::link_common(t, table);
    ASSERT_EQ(table.length, 2);
    EXPECT_EQ(table[1], cd) << "c*d is referenced first in the walk";
    EXPECT_EQ(table[2], ab);
    EXPECT_EQ(cd->index, 1);
    EXPECT_EQ(ab->index, 2);
    EXPECT_EQ(t->left->right->index, 1);
    EXPECT_EQ(t->right->index, 2);

    // A second tree linked into the same table reuses nothing of the first
    // but continues its numbering.
    Tree* u = build("sin(x)*sin(x)");
    mark(u);
    Tree::link_common(u, table);
    EXPECT_EQ(table.length, 3);
    EXPECT_EQ(u->left->index, 3);
    EXPECT_EQ(u->right->index, 3);
    Free_Tree(&u);
    Free_Tree(&t);
}

TEST_F(TreeCommon, AFullTableRefusesTheNextTarget) {
    PVector table;
    // Fake addresses: the table only compares them.
    static char marks[32766];
    // This fills the table to 32766 entries, the most it may hold; one more target makes 32767 and
    // raises the error.
    for (char& m : marks) table.push(&m);
    Tree* t = build("sin(x) + sin(x)");
    Tree* target = t->left;
    mark(t);
    const RTException e = link_error(t, table);
    EXPECT_STREQ(e.message.get(), "Common Subexpression Table has Overflowed.");
    EXPECT_EQ(e.category, 100) << "a script error at the reference";
    EXPECT_EQ(table.length, 32767) << "the entry stays appended";
    EXPECT_EQ(target->op, TreeOp::sinop) << "the target is not turned into a definition";
    Free_Tree(&t);

    // A target already in the full table is still referenced.
    PVector known;
    Tree* again = build("sin(x) + sin(x)");
    mark(again);
    // Starting at 1 pushes 32765 addresses, which leaves exactly one place for the real target.
    // Linking finds it there, adds nothing and so meets no limit.
    for (int k = 1; k < 32766; ++k) known.push(&marks[k]);
    known.push(again->left);
    Tree::link_common(again, known);
    EXPECT_EQ(again->right->index, 32766);
    EXPECT_EQ(known.length, 32766);
    Free_Tree(&again);
}

TEST_F(TreeCommon, AReferenceWithoutTargetIsIndentedByItsDepth) {
    struct Case {
        int depth;
        const char* message;
    };
    // The message is indented by the depth plus one: one space at the root, three under two sines.
    for (const Case& c : {Case{0, " INVALID SUBREF"}, Case{2, "   INVALID SUBREF"}}) {
        Tree* t = new Tree(TreeOp::subref);
        t->left = nullptr;
        for (int d = 0; d < c.depth; ++d) t = un(TreeOp::sinop, t);
        PVector table;
        const RTException e = link_error(t, table);
        // The internal-error form wraps the text: "Error: <text>\n...".
        const std::string text = e.message.get();
        EXPECT_EQ(text.rfind(std::string("Error: ") + c.message + "\n", 0), 0u)
            << "depth " << c.depth << ": " << text;
        EXPECT_EQ(e.category, 1) << "an internal error";
        Free_Tree(&t);
    }
}

TEST_F(TreeCommon, DuplicateLinksCountSharedNodes) {
    Tree* t = build("(a*b + c)*(a*b + d)");
    mark(t);
    PVector table;
    Tree::link_common(t, table);
    Tree* copy = Tree::copy(t);
    // The copy's reference still points at the definition in t, yet the count is 0, so the targets
    // of references are not counted as shared nodes.
    EXPECT_EQ(Find_Duplicate_Links(t, copy), 0) << "a deep copy shares no node";
    EXPECT_EQ(Find_Duplicate_Links(t, t), Tree::count_nodes(t));

    // This tree differs already at the root, a division against a product, so the two cannot be
    // walked in step.
    Tree* other = build("(a*b + c)/(a*b + d)");
    try {
        Find_Duplicate_Links(t, other);
        ADD_FAILURE() << "no error for trees of different shape";
    } catch (const RTException& e) {
        EXPECT_NE(std::string(e.message.get()).find("Trees don't match in Find_Duplicate_Links"),
                  std::string::npos);
    }
    Free_Tree(&other);
    Free_Tree(&copy);
    Free_Tree(&t);
}

}  // namespace
