// Expression-tree nodes: construction, ownership, copying, freeing,
// structural equality, derivative labels and the illegal-operator report.

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TreeTestSupport.h"
#include "expr/TreeScope.h"
#include "runtime/RTException.h"
#include "runtime/TextFile.h"

namespace {

// Builds small trees by hand, applies a Tree operation to them and then checks fields, pointer
// identity and which nodes are still alive. Ownership runs through the tests: a node owns the
// operand slots counted by nleaf, so copying, counting and freeing follow those slots and leave
// others alone. The scope tests add a record of nodes made while a TreeScope is open, which
// decides what an exception frees. Equality cases are built by small factories and compared in
// pairs. The fixture supplies shared state that steers labels and output: names_, out_, the tree
// settings and the attached problem.
std::string address_text(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

using TreeNodes = TreeFixture;

// ---------------------------------------------------------------------------
// Construction

TEST_F(TreeNodes, ConstructorsClampCodesPastTheTable) {
    // Bad numbers on both sides of the range must land on the same sentinel row, so that a lookup
    // through op_row() still finds a row. The value 300 would turn into 44 if it were cut to eight
    // bits before the range check, and 44 is a code with its own equality rule further down.
    for (int code : {211, 212, 230, 255, 300, -1}) {
        SCOPED_TRACE(code);
        Tree t(code);
        EXPECT_EQ(t.op, TreeOp::lastop);
        EXPECT_EQ(t.group, OpGroup::weirdops);
        EXPECT_EQ(t.nleaf, 0);
        EXPECT_STREQ(t.trap_name(), "Illegal op");
        EXPECT_STREQ(t.op_row().symbol, "!@#$%");
    }
    // The constructor taking the enum has to clamp as well, because a cast can carry a number that
    // is no enumerator.
    Tree t(static_cast<TreeOp>(240));
    EXPECT_EQ(t.op, TreeOp::lastop);
}

TEST_F(TreeNodes, ConstructorsZeroEveryOtherField) {
    TextFile file;
    const TextLoc where(&file, 3, 7, 3, 9);
    Tree a(TreeOp::ifthen, where);
    // nleaf comes from the operator's row and says how many slots the node owns, not how many are
    // filled: it is 3 here while all three operands are still null.
    EXPECT_EQ(a.nleaf, 3);
    EXPECT_EQ(a.group, OpGroup::weirdops);
    EXPECT_EQ(a.where.file, &file);
    EXPECT_EQ(a.where.line, 3);
    EXPECT_EQ(a.where.end_column, 9);
    EXPECT_EQ(a.left, nullptr);
    EXPECT_EQ(a.right, nullptr);
    EXPECT_EQ(a.extra, nullptr);
    EXPECT_EQ(a.refname, nullptr);
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(a.bitflags, 0);
    // The OR of the six bytes is 0 only if every one of them is 0.
    EXPECT_EQ(a.dc1 | a.dc2 | a.dc3 | a.du1 | a.Xorder | a.Torder, 0);

    const BString* n = name("w");
    Tree b(TreeOp::varble, -2, n);
    EXPECT_EQ(b.index, -2);
    EXPECT_EQ(b.refname, n);
    EXPECT_EQ(b.where.file, nullptr);
    // Indices beyond 16 bits are kept as given, not wrapped.
    Tree wide(TreeOp::fargop, 70000);
    // A 16-bit field would give 70000 - 65536 = 4464 here.
    EXPECT_EQ(wide.index, 70000);

    Tree zero(0.0);
    EXPECT_EQ(zero.op, TreeOp::realval);
    EXPECT_EQ(zero.val, 0.0);
    Tree located(where, 2.5);
    EXPECT_EQ(located.op, TreeOp::realval);
    EXPECT_EQ(located.val, 2.5);
    EXPECT_EQ(located.where.column, 7);
    // The number and the first operand are one word.
    EXPECT_EQ(static_cast<void*>(&located.val), static_cast<void*>(&located.left));
}

TEST_F(TreeNodes, VectorAndPointConstructors) {
    Tree* v = new Tree(1.0, 2.0, 3.0);
    EXPECT_EQ(v->op, TreeOp::vector);
    ASSERT_EQ(v->nleaf, 3);
    EXPECT_EQ(v->left->op, TreeOp::realval);
    EXPECT_EQ(v->left->val, 1.0);
    EXPECT_EQ(v->right->val, 2.0);
    EXPECT_EQ(v->extra->val, 3.0);
    // The root and three number leaves give 1 + 3 = 4. The leaves add nothing more, although their
    // left slots hold the bits of nonzero numbers.
    EXPECT_EQ(Tree::count_nodes(v), 4);
    // Free_Tree also clears the variable it is given, which is why v itself can be tested
    // afterwards.
    Free_Tree(v);
    EXPECT_EQ(v, nullptr);

    Tree* a = P("a");
    Tree* b = P("b");
    // The new vector takes over a and b, so the single Free_Tree(w) below frees them too; freeing
    // them separately would be a second free. The null third component is allowed and simply not
    // counted.
    Tree* w = new Tree(a, b, nullptr);
    EXPECT_EQ(w->left, a);
    EXPECT_EQ(w->right, b);
    EXPECT_EQ(Tree::count_nodes(w), 3);
    Free_Tree(w);

    TextFile file;
    const TextLoc where(&file, 5, 1, 5, 4);
    // The place is passed by pointer so that it can be left out; q below does so and gets a
    // location with a null file.
    Tree* p = new Tree(DPoint3{0.5, -1.0, 4.0}, &where);
    EXPECT_EQ(p->op, TreeOp::pointval);
    EXPECT_EQ(p->nleaf, 3);
    EXPECT_EQ(p->where.line, 5);
    EXPECT_EQ(p->extra->val, 4.0);
    Free_Tree(p);
    Tree* q = new Tree(DPoint3{1, 2, 3});
    EXPECT_EQ(q->where.file, nullptr);
    Free_Tree(q);
}

TEST_F(TreeNodes, CoordinateTagNamesFromTheThreadsProblem) {
    Tree* y = Tree::CoordTag(2);
    EXPECT_EQ(y->op, TreeOp::coordop);
    EXPECT_EQ(y->index, 2);
    // The tag holds the address of the entry in the problem's list, not a copy of the text, so the
    // list has to outlive the tag.
    EXPECT_EQ(y->refname, &names_.coords[2]);
    Free_Tree(y);
    // An index past the list must give a null name rather than an address beyond its end.
    Tree* far = Tree::CoordTag(7);
    EXPECT_EQ(far->refname, nullptr);
    Free_Tree(far);
    // With no problem attached to the thread there is no list to look in; the tag still carries
    // its index, only the name is missing.
    detach();
    Tree* none = Tree::CoordTag(1);
    EXPECT_EQ(none->index, 1);
    EXPECT_EQ(none->refname, nullptr);
    Free_Tree(none);
}

// ---------------------------------------------------------------------------
// Structure operations

TEST_F(TreeNodes, WrapTakesPlaceAndClassesOfItsOperand) {
    TextFile file;
    Tree* a = P("a");
    // Each field gets a recognisable value here, so one that wrap failed to carry over would show
    // up as a mismatch below.
    a->where = TextLoc(&file, 2, 3, 2, 4);
    a->rhsclass = RHSClass::Coordex;
    a->valclass = ValueClass::Complex;
    a->Xorder = 2;
    a->Torder = 1;
    Tree* n = Tree::wrap(a, TreeOp::intpower, 3);
    EXPECT_EQ(n->op, TreeOp::intpower);
    EXPECT_EQ(n->left, a);
    EXPECT_EQ(n->index, 3);
    EXPECT_EQ(n->where.file, &file);
    EXPECT_EQ(n->where.column, 3);
    EXPECT_EQ(n->rhsclass, RHSClass::Coordex);
    EXPECT_EQ(n->valclass, ValueClass::Complex);
    EXPECT_EQ(n->Xorder, 2);
    EXPECT_EQ(n->Torder, 1);
    EXPECT_EQ(n->bitflags, 0);
    Free_Tree(n);

    // A null operand has no place or classes to take over. The node is still made, and keeps nleaf
    // 1 with its slot empty.
    Tree* empty = Tree::wrap(nullptr, TreeOp::negateop);
    EXPECT_EQ(empty->left, nullptr);
    EXPECT_EQ(empty->nleaf, 1);
    Free_Tree(empty);
}

TEST_F(TreeNodes, SetOpTakesTheRowAndKeepsSlotsWithoutClamping) {
    Tree* v = new Tree(1.0, 2.0, 3.0);
    Tree* third = v->extra;
    // The operator goes from three operands to two. set_op rewrites op, group, nleaf and index but
    // does not touch the slots, so the third operand stays attached while falling outside nleaf.
    Tree::set_op(v, TreeOp::addop, 9);
    EXPECT_EQ(v->op, TreeOp::addop);
    EXPECT_EQ(v->group, OpGroup::binops);
    EXPECT_EQ(v->nleaf, 2);
    EXPECT_EQ(v->index, 9);
    EXPECT_EQ(v->extra, third);  // kept; no longer owned
    // Free_Tree(v) now walks two operands only, so the third would leak unless it is freed by
    // hand.
    v->extra = nullptr;
    Free_Tree(third);
    Free_Tree(v);

    // No clamping: the code is stored as given, with the sentinel row's counts.
    Tree* n = new Tree(TreeOp::sinop);
    Tree::set_op(n, static_cast<TreeOp>(230));
    EXPECT_EQ(n->code(), 230);
    EXPECT_EQ(n->nleaf, 0);
    EXPECT_EQ(n->group, OpGroup::weirdops);
    // Free_Tree refuses a node with an illegal code, so the node gets a legal one again before it
    // is freed.
    Tree::set_op(n, TreeOp::realzero);
    Free_Tree(n);
}

TEST_F(TreeNodes, DeepCopySharesNamesAndOnlyOwnedOperands) {
    // The tree for (a + b)*c has five nodes: the product, the sum and three parameters.
    Tree* t = bin(TreeOp::mulop, bin(TreeOp::addop, P("a"), P("b")), P("c"));
    t->bitflags = TreeFlags::DEGREES;
    Tree* c = Tree::copy(t);
    EXPECT_NE(c, t);
    EXPECT_NE(c->left, t->left);
    EXPECT_NE(c->left->left, t->left->left);
    // The name is shared by address, not duplicated; nodes are new, names are not. Freeing the
    // copy must therefore leave the names alone, as the source tree still uses them.
    EXPECT_EQ(c->left->left->refname, t->left->left->refname);
    EXPECT_EQ(c->bitflags, TreeFlags::DEGREES);
    EXPECT_TRUE(Tree::same_tree(c, t));
    EXPECT_EQ(Tree::count_nodes(c), 5);
    Free_Tree(c);
    Free_Tree(t);
    EXPECT_EQ(Tree::copy(nullptr), nullptr);

    // A slot beyond nleaf is copied as pointer bits, never as a subtree, and
    // freeing the copy leaves it alone.
    Tree* outside = P("outside");
    // subop owns two slots, so extra lies outside nleaf. The copy counts 2 nodes: the root and a,
    // since right is null and extra is not owned.
    Tree* s = bin(TreeOp::subop, P("a"), nullptr);
    s->extra = outside;
    Tree* sc = Tree::copy(s);
    EXPECT_EQ(sc->extra, outside);
    EXPECT_EQ(sc->right, nullptr);
    EXPECT_EQ(Tree::count_nodes(sc), 2);
    Free_Tree(sc);
    Free_Tree(s);
    EXPECT_EQ(outside->op, TreeOp::param);
    Free_Tree(outside);

    // A reference keeps pointing at the definition inside the copied tree.
    Tree* def = un(TreeOp::subdef, P("d"), 3);
    Tree* ref = new Tree(TreeOp::subref, 3);
    // A subref owns no operand: its left is a plain link to the definition, which holder owns
    // through its own left slot. Without that distinction def would be freed twice.
    ref->left = def;
    Tree* holder = bin(TreeOp::addop, def, ref);
    Tree* hc = Tree::copy(holder);
    // The copied reference still holds the address of def in holder, not of the new definition at
    // hc->left. Once holder is freed that address is stale, so a copy that outlives its source
    // cannot follow its references until they are linked anew.
    EXPECT_EQ(hc->right->left, def);
    EXPECT_NE(hc->left, def);
    Free_Tree(hc);
    Free_Tree(holder);
}

TEST_F(TreeNodes, CountsOnlyPresentOwnedOperands) {
    Tree* v = new Tree(P("a"), P("b"), nullptr);
    v->nleaf = 2;
    EXPECT_EQ(Tree::count_nodes(v), 3);
    Free_Tree(v);
    EXPECT_EQ(Tree::count_nodes(nullptr), 0);
    // An empty slot within nleaf is skipped, not counted: the root and b give 2.
    Tree* partial = bin(TreeOp::addop, nullptr, P("b"));
    EXPECT_EQ(Tree::count_nodes(partial), 2);
    Free_Tree(partial);
}

TEST_F(TreeNodes, ShallowCopyFreeLeavesAndDeleteNode) {
    Tree* t = bin(TreeOp::addop, P("a"), P("b"));
    // Both roots now point at the same operands, so only one of them may be freed as a tree. The
    // other has to go through delete_node, which releases the node alone.
    Tree* s = Tree::shallow_copy(t);
    EXPECT_EQ(s->left, t->left);
    EXPECT_EQ(s->op, TreeOp::addop);
    Tree::delete_node(s);  // operands stay with t
    EXPECT_EQ(t->left->op, TreeOp::param);
    // The operands are freed and their slots cleared, but the node itself stays alive with its
    // operator, ready to be filled again or freed.
    Tree::free_leaves(t);
    EXPECT_EQ(t->left, nullptr);
    EXPECT_EQ(t->right, nullptr);
    EXPECT_EQ(t->op, TreeOp::addop);
    Tree::free_leaves(nullptr);
    Tree::delete_node(nullptr);
    Free_Tree(t);
    EXPECT_EQ(Tree::get_context(), current_context());
}

// ---------------------------------------------------------------------------
// Scopes that free what an interrupted chain of transforms held

/// A transform that rebuilds its tree (the old root freed, a new one made
/// over the old operands) and then fails, leaving the caller's pointer stale.
Tree* rebuild_then_fail(Tree* t) {
    // The new root takes the old operands before the old root goes, and delete_node releases that
    // root alone, so a and b survive under sum. From then on the caller's pointer is stale, and
    // sum is known only to this function and to whatever scope recorded it.
    Tree* sum = new Tree(TreeOp::subop);
    sum->left = t->left;
    sum->right = t->right;
    Tree::delete_node(t);
    Tree* loose = new Tree(2.0);  // held by the transform alone
    (void)loose;
    throw std::runtime_error("step failed");
}

TEST_F(TreeNodes, AScopeFreesWhatAFailedChainHeldAndNothingElse) {
    // The sanitizer build sees the rest: no leak, no second free.
    Tree* before = bin(TreeOp::addop, P("a"), P("b"));
    bool failed = false;
    try {
        TreeScope pieces;
        Tree* t = Tree::copy(before);
        // The copy made three nodes while the scope was open. The tree in before is older and is
        // not in the record.
        EXPECT_EQ(pieces.recorded(), 3u);
        // The record goes from 3 to 4 with the new root, back to 3 when the old root is deleted,
        // and to 4 with the loose number. Those four are freed as the exception leaves the block.
        // The scope works from its record, so it does not matter that t was never updated.
        t = rebuild_then_fail(t);
        // Reached only if the step returned; the test is then marked failed but still runs on to
        // its cleanup.
        ADD_FAILURE() << "the step did not fail";
    } catch (const std::runtime_error&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    // A tree made before the scope is its owner's.
    ASSERT_EQ(before->op, TreeOp::addop);
    EXPECT_EQ(before->left->op, TreeOp::param);
    Free_Tree(before);
}

TEST_F(TreeNodes, AScopeClosedNormallyFreesNothingAndHandsItsRecordOutward) {
    Tree* kept = nullptr;
    {
        TreeScope pieces;
        kept = bin(TreeOp::addop, P("a"), P("b"));
        Tree* gone = new Tree(1.0);
        Tree::delete_node(gone);
        // The sum makes three nodes, and the fourth is struck from the record when it is deleted:
        // 3 + 1 - 1 = 3. If it stayed there, an error would free it a second time.
        EXPECT_EQ(pieces.recorded(), 3u);
    }
    EXPECT_EQ(kept->right->op, TreeOp::param);
    Free_Tree(kept);
    // An inner scope's nodes are the outer one's to free on an error.
    try {
        TreeScope outer;
        {
            TreeScope inner;
            kept = bin(TreeOp::mulop, P("a"), P("b"));
        }
        // outer made no node itself; the three come from inner, which passed its record on when it
        // closed.
        EXPECT_EQ(outer.recorded(), 3u);
        // outer frees the product during unwinding, so kept is stale after the handler and must
        // not be read or freed there.
        throw std::runtime_error("later step failed");
    } catch (const std::runtime_error&) {
    }
}

TEST_F(TreeNodes, AnAdoptedTreeGoesWithTheScopeOnlyOnAnError) {
    // A tree taken from its owner before the scope opened: its nodes are
    // recorded and freed with what the failed step made.
    Tree* taken = bin(TreeOp::addop, P("a"), bin(TreeOp::mulop, P("b"), P("c")));
    try {
        TreeScope pieces;
        Tree* t = pieces.adopt(taken);
        // adopt walks the whole tree: the sum, a, the product, b and c make 5.
        EXPECT_EQ(pieces.recorded(), 5u);
        // The failing step replaces the root and throws, and the scope frees the adopted nodes as
        // well. taken is stale from here on, which is why no Free_Tree follows the handler.
        t = rebuild_then_fail(t);
    } catch (const std::runtime_error&) {
    }
    // Closed normally, the adopted tree stays the caller's.
    Tree* kept = bin(TreeOp::subop, P("a"), P("b"));
    {
        TreeScope pieces;
        // adopt returns its argument, so it can be used in an assignment, and null passes through
        // without being recorded.
        EXPECT_EQ(pieces.adopt(kept), kept);
        EXPECT_EQ(pieces.adopt(nullptr), nullptr);
    }
    EXPECT_EQ(kept->left->op, TreeOp::param);
    Free_Tree(kept);
}

TEST_F(TreeNodes, NodesMadeOutsideTheScopeSurviveItsError) {
    Tree* owned = nullptr;
    try {
        TreeScope pieces;
        Tree* temporary = bin(TreeOp::addop, P("a"), P("b"));
        (void)temporary;
        {
            // While this guard lives, new nodes are not recorded by pieces, so the product belongs
            // to the caller even if the scope fails later. Recording resumes when the block ends.
            const TreeScope::Outside kept;
            owned = bin(TreeOp::mulop, P("c"), P("d"));
            // A scope opened there records for itself alone.
            TreeScope nested;
            Tree* passing = new Tree(3.0);
            // Only the number made after nested was opened is counted; the product made just
            // before it is in neither record.
            EXPECT_EQ(nested.recorded(), 1u);
            Tree::delete_node(passing);
        }
        // Freeing a recorded node under the scope still strikes it.
        Tree* gone = new Tree(4.0);
        Tree::delete_node(gone);
        // The temporary sum accounts for 3. The product over c and d was made outside, and the
        // last number was added and struck again.
        EXPECT_EQ(pieces.recorded(), 3u);
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    // The exception freed the temporary sum but not this tree, so the test still has to free it.
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->op, TreeOp::mulop);
    EXPECT_EQ(owned->left->op, TreeOp::param);
    Free_Tree(owned);
}

TEST_F(TreeNodes, FreeTreeOfNullIsANoOp) {
    Tree* none = nullptr;
    // Three forms of nothing to free: the address of a null pointer, the null pointer itself, and
    // a null address.
    Free_Tree(&none);
    Free_Tree(none);
    Free_Tree(static_cast<Tree**>(nullptr));
    EXPECT_EQ(none, nullptr);
}

TEST_F(TreeNodes, FreeTreeReportsAnIllegalCodeAndLeavesThePointer) {
    LogCapture log;
    Tree* t = bin(TreeOp::addop, P("a"), P("b"));
    Tree* keep = t;
    t->op = static_cast<TreeOp>(230);  // written directly: constructors clamp
    Free_Tree(&t);
    // The code is checked before anything is released: the operands are still there and the
    // pointer is not cleared, so the caller can repair the node and free it later.
    EXPECT_EQ(t, keep);
    EXPECT_EQ(t->left->op, TreeOp::param);
    // The address is formatted with %p because the report line is compared as exact text.
    const std::string line = "Free_Tree " + address_text(t) + " ILLEGAL OP=230\n";
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    const std::string out = out_.text();
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the line. In the log the line may stand anywhere.
    EXPECT_EQ(out.rfind(line, 0), 0u) << out;
    EXPECT_NE(out.find("Table "), std::string::npos) << out;  // the trace dump
    t->op = TreeOp::addop;
    Free_Tree(&t);
    EXPECT_EQ(t, nullptr);
}

TEST_F(TreeNodes, FreeTreeStopsAtAnIllegalOperand) {
    LogCapture log;
    // The test keeps its own pointer to this node, because the parent holding the other one is
    // about to be freed.
    Tree* bad = P("bad");
    bad->op = static_cast<TreeOp>(250);
    Tree* t = bin(TreeOp::addop, bad, P("b"));
    Free_Tree(&t);
    // An illegal operand does not stop its parent from being freed, unlike an illegal root: the
    // root and b go, and only the refused node stays behind.
    EXPECT_EQ(t, nullptr);
    EXPECT_NE(log.text().find(" ILLEGAL OP=250\n"), std::string::npos);
    bad->op = TreeOp::param;  // it leaked on purpose; free it here
    Free_Tree(bad);
}

// ---------------------------------------------------------------------------
// Structural equality

/// Expected leaf equality: identical fields, then a differing index, then a
/// differing first value half.
struct LeafRule {
    // One expected answer for each step of the test: all fields alike, then only the index
    // changed, then only the idat half changed.
    bool same, other_index, other_idat;
};

// Sorts a code into the rule it follows. Code 3 is in by_index, so a changed index breaks equality
// and a changed idat does not; code 6 is sensitive to both. A code found in none of the sets and
// not handled by itself is unequal even with identical fields, so a new leaf operator has to be
// entered here if it can compare equal.
LeafRule leaf_rule(int code) {
    const std::set<int> always = {0, 1, 18, 20, 21, 22, 24, 50, 53, 54};
    const std::set<int> by_index = {3,  19, 35, 36, 39, 40, 43, 44, 45, 46, 47, 49, 52,  // index
                                    4,  5,  8,  9,                                       // + derivs
                                    10, 13, 14, 16, 17, 25, 27, 30, 32, 33, 51, 58, 37,
                                    38, 41, 42};  // + dc1
    const std::set<int> by_index_idat = {6, 29};
    if (always.count(code)) return {true, true, true};
    if (by_index.count(code)) return {true, false, true};
    if (by_index_idat.count(code)) return {true, false, false};
    if (code == 2) return {true, true, false};  // the number itself
    if (code == 26) return {true, true, true};  // the string only
    return {false, false, false};
}

TEST_F(TreeNodes, LeafEqualityFollowsEachCodesRule) {
    const BString* n = name("same");
    // Each field gets a fixed nonzero value and both nodes share one name object, so a result can
    // change only through the field that the loop alters.
    auto make = [&](int code) {
        Tree* t = new Tree(code);
        t->index = 3;
        t->dc1 = 1;
        t->du1 = 2;
        t->set_idat(5);
        t->refname = n;
        return t;
    };
    for (int code = 0; code <= 69; ++code) {
        SCOPED_TRACE(testing::Message() << "code " << code << " " << OpTable::op_name(code));
        const LeafRule rule = leaf_rule(code);
        Tree* a = make(code);
        Tree* b = make(code);
        EXPECT_EQ(Tree::same_tree(a, b), rule.same);
        // Identity is decided before the code's own rule, so this holds even for codes whose rule
        // says never equal.
        EXPECT_TRUE(Tree::same_tree(a, a));  // the same node always
        b->index = 4;
        EXPECT_EQ(Tree::same_tree(a, b), rule.other_index);
        // Each change is undone before the next, so that the checks do not mix two differences.
        b->index = 3;
        b->set_idat(6);
        EXPECT_EQ(Tree::same_tree(a, b), rule.other_idat);
        b->set_idat(5);
        b->dc2 = 1;  // derivative bytes always count
        EXPECT_FALSE(Tree::same_tree(a, b));
        Free_Tree(a);
        Free_Tree(b);
    }
}

TEST_F(TreeNodes, LeafEqualityDetails) {
    Tree* s1 = new Tree(TreeOp::treestring, name("text"));
    Tree* s2 = new Tree(TreeOp::treestring, name("text"));
    Tree* s3 = new Tree(TreeOp::treestring, name("other"));
    EXPECT_TRUE(Tree::same_tree(s1, s2));  // equal strings, distinct objects
    EXPECT_FALSE(Tree::same_tree(s1, s3));
    Tree* n1 = new Tree(std::nan(""));
    Tree* n2 = Tree::copy(n1);
    // The copy has the same bits, yet a NaN is unequal to itself: numbers are compared by value,
    // not bit by bit.
    EXPECT_FALSE(Tree::same_tree(n1, n2));
    Tree* g1 = new Tree(TreeOp::gminspot, 2);
    Tree* g2 = new Tree(TreeOp::gminspot, 2);
    g1->dc1 = g2->dc1 = 1;
    EXPECT_TRUE(Tree::same_tree(g1, g2));
    Tree* l1 = new Tree(TreeOp::Lambda);
    Tree* l2 = new Tree(TreeOp::Lambda);
    Tree* r1 = new Tree(TreeOp::Rlambda);
    Tree* r2 = new Tree(TreeOp::Rlambda);
    // Two Lambda nodes made alike are still unequal, while two Rlambda nodes are equal; the two
    // operators must not be given a common rule.
    EXPECT_FALSE(Tree::same_tree(l1, l2));
    EXPECT_TRUE(Tree::same_tree(r1, r2));
    EXPECT_TRUE(Tree::same_tree(nullptr, nullptr));
    EXPECT_FALSE(Tree::same_tree(s1, nullptr));
    EXPECT_FALSE(Tree::same_tree(nullptr, s1));
    for (Tree* t : {s1, s2, s3, n1, n2, g1, g2, l1, l2, r1, r2}) Free_Tree(t);
}

// The sides are kept as builders rather than trees, so a case makes its nodes only when its turn
// comes and the loop can free them straight after the comparison.
struct EqualityCase {
    const char* what;
    std::function<Tree*(TreeFixture&)> a;
    std::function<Tree*(TreeFixture&)> b;
    bool equal;
};

class TreeEquality : public TreeFixture {};

// Builds from the last argument backwards, since each link needs the rest of the chain as its
// right operand. For a and b the result is chain(a, chain(b, end)), where the end is null or, with
// zero_end, a realzero node. No arguments and no zero_end give a null chain.
Tree* chain(TreeFixture& f, std::vector<const char*> args, bool zero_end = false) {
    Tree* head = zero_end ? new Tree(TreeOp::realzero) : nullptr;
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        head = TreeFixture::bin(TreeOp::argchain, f.P(*it), head);
    }
    return head;
}

// The function number is stored as the node's index and the chain becomes its single operand.
Tree* call(TreeFixture& f, int number, std::vector<const char*> args, bool zero_end = false) {
    return TreeFixture::un(TreeOp::function, chain(f, args, zero_end), number);
}

TEST_F(TreeEquality, OperatorRules) {
    using F = TreeFixture;
    auto B = [](TreeOp op, const char* l, const char* r) {
        return [=](F& f) { return F::bin(op, f.P(l), f.P(r)); };
    };
    auto U1 = [](TreeOp op, const char* x, int index) {
        return [=](F& f) { return F::un(op, f.P(x), index); };
    };
    auto V = [](std::vector<const char*> comps, TreeOp op = TreeOp::vector) {
        return [=](F& f) {
            Tree* t = new Tree(op);
            for (size_t i = 0; i < comps.size(); ++i)
                t->operand(static_cast<int>(i) + 1) = f.P(comps[i]);
            // operand() counts from 1, and nleaf is set to the number of slots filled. The width
            // cases rely on this: a vector of two and one of three differ in nleaf even where
            // their first components agree.
            t->nleaf = static_cast<uint8_t>(comps.size());
            return t;
        };
    };
    auto If = [](const char* c, const char* l, const char* r, TreeOp op = TreeOp::ifthen) {
        return [=](F& f) {
            Tree* t = F::bin(op, f.P(l), f.P(r));
            // The condition sits in extra while the branches are left and right, so bin can fill
            // only the branches.
            t->extra = f.P(c);
            return t;
        };
    };
    auto Int = [](int weight, int dc1) {
        return [=](F& f) {
            Tree* t = F::un(TreeOp::integral, f.P("a"), weight);
            t->dc1 = static_cast<uint8_t>(dc1);
            return t;
        };
    };
    auto Node = [](int index, int kdat) {
        return [=](F& f) {
            Tree* t = F::un(TreeOp::nodexyz, f.P("p"), index);
            t->set_kdat(kdat);
            return t;
        };
    };
    auto Call = [](int number, std::vector<const char*> args, bool zero_end = false) {
        return [=](F& f) { return call(f, number, args, zero_end); };
    };
    auto Leaf = [](TreeOp op, int index) { return [=](F&) { return new Tree(op, index); }; };
    auto Deriv = [](int dc1) {
        return [=](F& f) {
            Tree* t = F::un(TreeOp::deriv, f.P("a"));
            t->dc1 = static_cast<uint8_t>(dc1);
            return t;
        };
    };

    // Every pair is built from fresh nodes, so true means equal structure and not shared pointers.
    // Some results are less obvious: randomf, fuzzop and kkkrhs are unequal even over equal
    // operands, negateop ignores its index while intpower does not, and function 3 called with a
    // and b equals function 3 with an empty chain. A chain closed by realzero equals one closed by
    // null.
    const std::vector<EqualityCase> cases = {
        {"a+b = b+a", B(TreeOp::addop, "a", "b"), B(TreeOp::addop, "b", "a"), true},
        {"a+b = a+b", B(TreeOp::addop, "a", "b"), B(TreeOp::addop, "a", "b"), true},
        {"a-b != b-a", B(TreeOp::subop, "a", "b"), B(TreeOp::subop, "b", "a"), false},
        {"a*b = b*a", B(TreeOp::mulop, "a", "b"), B(TreeOp::mulop, "b", "a"), true},
        {"a/b != b/a", B(TreeOp::divop, "a", "b"), B(TreeOp::divop, "b", "a"), false},
        {"max commutes", B(TreeOp::maxop, "a", "b"), B(TreeOp::maxop, "b", "a"), true},
        {"a<b != b<a", B(TreeOp::ltnop, "a", "b"), B(TreeOp::ltnop, "b", "a"), false},
        {"a=b commutes", B(TreeOp::equop, "a", "b"), B(TreeOp::equop, "b", "a"), true},
        {"and commutes", B(TreeOp::logand, "a", "b"), B(TreeOp::logand, "b", "a"), true},
        {"power does not", B(TreeOp::powerop, "a", "b"), B(TreeOp::powerop, "b", "a"), false},
        {"a+b != a*b", B(TreeOp::addop, "a", "b"), B(TreeOp::mulop, "a", "b"), false},
        {"a+b != a+c", B(TreeOp::addop, "a", "b"), B(TreeOp::addop, "a", "c"), false},
        {"random never", U1(TreeOp::randomf, "a", 0), U1(TreeOp::randomf, "a", 0), false},
        {"sin(a)", U1(TreeOp::sinop, "a", 0), U1(TreeOp::sinop, "a", 0), true},
        {"sin(a) sin(b)", U1(TreeOp::sinop, "a", 0), U1(TreeOp::sinop, "b", 0), false},
        {"ipower same", U1(TreeOp::intpower, "a", 2), U1(TreeOp::intpower, "a", 2), true},
        {"ipower exp", U1(TreeOp::intpower, "a", 2), U1(TreeOp::intpower, "a", 3), false},
        {"bessel order", U1(TreeOp::besjop, "a", 0), U1(TreeOp::besjop, "a", 1), false},
        {"array number", U1(TreeOp::arrayix, "a", 1), U1(TreeOp::arrayix, "a", 2), false},
        {"negate ignores index", U1(TreeOp::negateop, "a", 1), U1(TreeOp::negateop, "a", 2), true},
        {"matrix number", [](F&) { return F::un(TreeOp::matrixix, nullptr, 1); },
         [](F&) { return F::un(TreeOp::matrixix, nullptr, 2); }, false},
        {"integral same", Int(1, 2), Int(1, 2), true},
        {"integral weight", Int(1, 2), Int(2, 2), false},
        {"integral dc1", Int(1, 2), Int(1, 3), false},
        {"deriv same", Deriv(1), Deriv(1), true},
        {"deriv coordinate", Deriv(1), Deriv(2), false},
        {"vector", V({"a", "b", "c"}), V({"a", "b", "c"}), true},
        {"vector order", V({"a", "b", "c"}), V({"b", "a", "c"}), false},
        {"vector width", V({"a", "b"}), V({"a", "b", "c"}), false},
        {"vdot commutes", B(TreeOp::vdot, "a", "b"), B(TreeOp::vdot, "b", "a"), true},
        {"vcross does not", B(TreeOp::vcross, "a", "b"), B(TreeOp::vcross, "b", "a"), false},
        {"complex0", Leaf(TreeOp::complex0, 1), Leaf(TreeOp::complex0, 2), true},
        {"nullvector", Leaf(TreeOp::nullvector, 0), Leaf(TreeOp::nullvector, 0), true},
        {"unit normal", Leaf(TreeOp::unormop, 0), Leaf(TreeOp::unormop, 0), true},
        {"complex parts", B(TreeOp::complexval, "a", "b"), B(TreeOp::complexval, "b", "a"), false},
        {"complex same", B(TreeOp::complexval, "a", "b"), B(TreeOp::complexval, "a", "b"), true},
        {"if same", If("c", "a", "b"), If("c", "a", "b"), true},
        {"if condition", If("c", "a", "b"), If("d", "a", "b"), false},
        {"if branches", If("c", "a", "b"), If("c", "b", "a"), false},
        {"swage", If("c", "a", "b", TreeOp::swageif), If("c", "a", "b", TreeOp::swageif), true},
        {"eval", B(TreeOp::evalop, "a", "b"), B(TreeOp::evalop, "a", "b"), true},
        {"point", V({"a", "b", "c"}, TreeOp::pointval), V({"a", "b", "c"}, TreeOp::pointval), true},
        {"point differs", V({"a", "b", "c"}, TreeOp::pointval),
         V({"a", "b", "d"}, TreeOp::pointval), false},
        {"sum", V({"a", "b", "c"}, TreeOp::sumop), V({"a", "b", "c"}, TreeOp::sumop), true},
        {"movable point", Leaf(TreeOp::movepoint, 4), Leaf(TreeOp::movepoint, 4), true},
        {"movable points", Leaf(TreeOp::movepoint, 4), Leaf(TreeOp::movepoint, 5), false},
        {"node coord", Node(1, 7), Node(1, 7), true},
        {"node kdat", Node(1, 7), Node(1, 8), false},
        {"node axis", Node(1, 7), Node(2, 7), false},
        {"call", Call(3, {"a", "b"}), Call(3, {"a", "b"}), true},
        {"call empty chain", Call(3, {"a", "b"}), Call(3, {}), true},
        {"call zero end", Call(3, {"a", "b"}, true), Call(3, {"a", "b"}), true},
        {"call argument", Call(3, {"a", "b"}), Call(3, {"a", "c"}), false},
        {"call function", Call(3, {"a", "b"}), Call(4, {"a", "b"}), false},
        {"segregation never", B(TreeOp::kkkrhs, "a", "b"), B(TreeOp::kkkrhs, "a", "b"), false},
        {"fuzz never", U1(TreeOp::fuzzop, "a", 0), U1(TreeOp::fuzzop, "a", 0), false},
    };
    for (const EqualityCase& c : cases) {
        SCOPED_TRACE(c.what);
        Tree* a = c.a(*this);
        Tree* b = c.b(*this);
        EXPECT_EQ(Tree::same_tree(a, b), c.equal);
        // Both directions are checked, because a rule that looks only at the left tree could
        // answer differently when the trees are swapped.
        EXPECT_EQ(Tree::same_tree(b, a), c.equal);
        Free_Tree(a);
        Free_Tree(b);
    }
}

TEST_F(TreeEquality, DerivativeBytesOfOperatorsCount) {
    Tree* a = bin(TreeOp::addop, P("a"), P("b"));
    Tree* b = Tree::copy(a);
    EXPECT_TRUE(Tree::same_tree(a, b));
    // The operands still match, so du1 alone makes the trees unequal.
    b->du1 = 1;
    EXPECT_FALSE(Tree::same_tree(a, b));
    Free_Tree(a);
    Free_Tree(b);
}

TEST_F(TreeEquality, CommonSubexpressionReferences) {
    Tree* x = bin(TreeOp::mulop, P("a"), P("b"));
    Tree* other = P("q");
    Tree* ref = new Tree(TreeOp::subref, 1);
    ref->left = x;
    Tree* ref2 = new Tree(TreeOp::subref, 1);
    ref2->left = x;
    Tree* elsewhere = new Tree(TreeOp::subref, 1);
    elsewhere->left = other;
    // A reference stands for its target, so it equals that target from either side, and two
    // references to one target equal each other.
    EXPECT_TRUE(Tree::same_tree(x, ref));
    EXPECT_TRUE(Tree::same_tree(ref, x));
    EXPECT_TRUE(Tree::same_tree(ref, ref2));
    EXPECT_FALSE(Tree::same_tree(ref, elsewhere));
    EXPECT_FALSE(Tree::same_tree(x, elsewhere));
    // Inside a larger tree: (a*b) + c equals ref + c.
    Tree* lhs = bin(TreeOp::addop, Tree::copy(x), P("c"));
    Tree* rhs = bin(TreeOp::addop, P("c"), Tree::copy(ref));
    // The copied reference still points at x. It is redirected to the product inside lhs so that
    // it meets its own target there; the sum's operands are in the opposite order, which addop
    // permits.
    rhs->right->left = lhs->left;
    EXPECT_TRUE(Tree::same_tree(lhs, rhs));
    // References may be freed after the trees they point into, since freeing does not follow a
    // link that the node does not own.
    for (Tree* t : {x, other, ref, ref2, elsewhere, lhs, rhs}) Free_Tree(t);
}

TEST_F(TreeEquality, LongChainsCompareWithoutDeepRecursion) {
    // a + (a + (a + ...)) nested on the last operand: compared iteratively.
    const int depth = 200000;
    // The loop uses subop, so the tree is a - (a - (... - a)) with 2 * 200000 + 1 = 400001 nodes.
    // Recursion on the right operand would need a stack frame for each of the 200000 levels.
    auto build = [&] {
        Tree* t = P("a");
        for (int i = 0; i < depth; ++i) t = bin(TreeOp::subop, P("a"), t);
        return t;
    };
    Tree* a = build();
    Tree* b = build();
    EXPECT_TRUE(Tree::same_tree(a, b));
    // Free from the top down without recursing through the whole chain.
    for (Tree* t : {a, b}) {
        while (t && t->op == TreeOp::subop) {
            Tree* next = t->right;
            // Detaching the rest first leaves Free_Tree with one node and its left leaf, so the
            // recursion stays one level deep. The final leaf is not a subop and is freed after the
            // loop.
            t->right = nullptr;
            Free_Tree(t);
            t = next;
        }
        Free_Tree(t);
    }
}

// ---------------------------------------------------------------------------
// Derivative labels

TEST_F(TreeNodes, DerivativeLabels) {
    BString out;
    // Coordinate indices count from 1 and 0 adds nothing, so 1, 2, 0 gives x then y. out is
    // replaced on each call, not extended, which lets the test reuse it.
    Tree::dlabel(out, "u", 1, 2, 0, 0);
    EXPECT_STREQ(out.c_str(), "uxy");
    tree_settings().coord_suffix = true;
    Tree::dlabel(out, "u", 1, 2, 0, 0);
    EXPECT_STREQ(out.c_str(), "ux_1y_2");
    tree_settings().coord_suffix = false;
    // An empty name would make the derivative vanish from the label, so the number is written in
    // its place: index 3 becomes _3.
    names_.coords[3].assign("");
    Tree::dlabel(out, "u", 3, 0, 0, 0);
    EXPECT_STREQ(out.c_str(), "u_3");
    Tree::dlabel(out, "u", 0, 5, 0, 0);  // beyond the list: counts as empty
    EXPECT_STREQ(out.c_str(), "u_5");
    // The coordinates come first and the variable last: 1, 1, 2 give xxy, and variable 2 adds v.
    Tree::dlabel(out, ".", 1, 1, 2, 2);
    EXPECT_STREQ(out.c_str(), ".xxyv");
    names_.with_vars = false;
    // With no list of variables, the label falls back to Var and the number.
    Tree::dlabel(out, "u", 1, 0, 0, 2);
    EXPECT_STREQ(out.c_str(), "uxVar2");
    Tree::dlabel(out, "base", 0, 0, 0, 0);
    EXPECT_STREQ(out.c_str(), "base");
}

TEST_F(TreeNodes, DerivativeLabelsWithoutAProblemUseTheLetters) {
    detach();
    BString out;
    Tree::dlabel(out, "u", 1, 2, 3, 0);
    EXPECT_STREQ(out.c_str(), "uXYZ");
    // The built-in names go on past the third: 4, 5 and 6 give R, PHI and T, and the variable
    // falls back to Var1.
    Tree::dlabel(out, "u", 4, 5, 6, 1);
    EXPECT_STREQ(out.c_str(), "uRPHITVar1");
    tree_settings().coord_suffix = true;
    Tree::dlabel(out, "u", 1, 0, 0, 0);
    EXPECT_STREQ(out.c_str(), "uX_1");
    // A problem that lacks a coordinate list must lead to the same built-in letters as no problem
    // at all.
    attach();
    names_.with_coords = false;  // the problem has no coordinate list
    tree_settings().coord_suffix = false;
    Tree::dlabel(out, "w", 2, 0, 0, 0);
    EXPECT_STREQ(out.c_str(), "wY");
}

// ---------------------------------------------------------------------------
// Illegal operators and script errors at a node

TEST_F(TreeNodes, IllegalOperatorAtAPlaceIsAScriptError) {
    LogCapture log;
    TextFile file;
    file.path.assign("demo.pde");
    Tree* t = new Tree(TreeOp::varble, 1, name("u"));
    t->where = TextLoc(&file, 4, 2, 4, 6);
    // The code is overwritten after construction, since a constructor would have clamped it. It is
    // put back before Free_Tree, which would otherwise refuse the node.
    t->op = static_cast<TreeOp>(230);
    try {
        Tree::illegal_op(t, "Expression Simplifier");
        FAIL() << "no exception";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, 100);
        EXPECT_STREQ(e.message.get(),
                     "Expression Simplifier has encountered\nan ILLEGAL OPERATOR (Illegal op)");
        // The location is optional, so it has to be asserted before it is read.
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->file, &file);
        EXPECT_EQ(e.location->line, 4);
    }
    EXPECT_EQ(out_.text().rfind("Expression Simplifier has encountered\nan ILLEGAL OPERATOR "
                                "(Illegal op)\n",
                                0),
              0u);
    t->op = TreeOp::varble;
    Free_Tree(t);
}

TEST_F(TreeNodes, IllegalOperatorWithoutAPlaceIsAnInternalError) {
    LogCapture log;
    // Neither the sum nor its operands have a place, so there is none to borrow. The error then
    // changes to category 1 without a location, and the log notes the relay. The operator itself
    // is legal here: illegal_op reports whatever node it is handed, by its name.
    Tree* t = bin(TreeOp::addop, P("a"), P("b"));
    try {
        Tree::illegal_op(t, "Differentiator");
        FAIL() << "no exception";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, 1);
        const std::string message = e.message.get();
        EXPECT_NE(message.find("Differentiator has encountered\nan ILLEGAL OPERATOR (Add)"),
                  std::string::npos)
            << message;
        EXPECT_FALSE(e.location);
    }
    EXPECT_NE(log.text().find("Invalid Tree reference in Parse_Error (Relay to Exec_Error)\n"),
              std::string::npos);
    Free_Tree(t);
}

TEST_F(TreeNodes, ParseErrorAtANode) {
    LogCapture log;
    TextFile file;
    file.path.assign("demo.pde");
    Tree* t = P("a");
    t->where = TextLoc(&file, 9, 1, 9, 3);
    try {
        // The text pieces are joined as they stand, so the space has to be part of the first one.
        Parse_Error(t, "Bad ", "thing", nullptr);
        FAIL();
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, 100);
        EXPECT_STREQ(e.message.get(), "Bad thing");
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, 9);
    }
    // A rewritten node without a place of its own: the place of the first
    // placed operand, depth first.
    Tree* sum = bin(TreeOp::addop, P("b"), t);
    try {
        Parse_Error(sum, "Inside");
        FAIL();
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, 100);
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, 9);
    }
    // t is still needed and is freed at the end, so it is unhooked before the sum is freed.
    sum->right = nullptr;
    Free_Tree(sum);
    try {
        // A null node is treated differently from a node without a place: it stays a script error
        // of category 100 and carries a location whose file is null.
        Parse_Error(static_cast<const Tree*>(nullptr), "No node");
        FAIL();
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, 100);
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->file, nullptr);
    }
    Free_Tree(t);
}

TEST_F(TreeNodes, BatchParseErrorListsTheNodeFirst) {
    set_error_style(ErrorStyle::batch);
    LogCapture log;
    Tree* t = P("a");
    try {
        Parse_Error(t, "Unplaced");
        FAIL();
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, 1);
    }
    const std::string out = out_.text();
    // The node's listing has to open the output, ahead of the message, so the comparison is
    // anchored at position 0.
    EXPECT_EQ(out.rfind("Parse_Error\n|        a\n----------------------------------------\n", 0),
              0u)
        << out;
    // The category is that of an internal error, as for other unplaced nodes, but in batch style
    // the relay line must not appear in the log.
    EXPECT_EQ(log.text().find("Invalid Tree reference"), std::string::npos);
    Free_Tree(t);
}

}  // namespace
