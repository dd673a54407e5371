// Splitting classified equations by solution dependence, time order, space
// order and coordinate; integrals built back from the coordinate split; and
// derivatives pulled out of (and pushed into) their terms. Splits do not
// simplify, so expected trees are built node by node: u and v are unknowns,
// every other name a parameter.

#include <functional>
#include <string>
#include <vector>

#include "AnalyzerTestSupport.h"

namespace {

// Checks the analyzer's splitting passes on whole expression trees. A case's text is built into a
// tree, given its solution, time and space classes, and passed to one split; the result is
// compared node by node with a tree built from the expected text. Classification has to come
// first, because the splits choose a side for each term by those classes. The fixture owns the
// helpers for this path and the three callables that select the split, while the tests supply the
// cases and the refusals. Results and expected trees are freed as soon as they have been compared.
class Splitting : public AnalyzerFixture {
public:
    void SetUp() override {
        AnalyzerFixture::SetUp();
        // Named constants: they stay parameter leaves in the trees.
        for (const char* name : {"a", "f", "g", "h", "k", "F", "G", "H"}) define(name, "2");
    }

    /// Classifies as the analysis does; the classifier does not take the
    /// integrals the analysis makes, so their classes come from the integrand.
    void classify(Tree* t) {
        Tree* inner = (t->op == TreeOp::integral || t->op == TreeOp::bintegral) ? t->left : t;
        classifier_.classify_rhs(inner);
        classifier_.classify_torder(inner);
        classifier_.classify_xorder(inner);
        if (inner == t) return;
        // The split is handed the integral itself, so the classes found on the integrand must be
        // copied up to the root.
        t->rhsclass = inner->rhsclass;
        t->Torder = inner->Torder;
        t->Xorder = inner->Xorder;
    }
    /// The tree of `text`, classified.
    Tree* classified(const char* text) {
        Tree* t = build(text);
        classify(t);
        return t;
    }

    /// The expected tree of `text`; with `empty` the slots of a Segregate
    /// Order root named there (1..3) are taken out.
    Tree* expected(const char* text, std::initializer_list<int> empty = {}) {
        Tree* w = build(text);
        // The 0 written in such a text only holds the place. Removing it leaves a null operand, so
        // "kkkord(0, u_x, u)" with {1} expects an absent first slot, not a zero constant.
        for (int slot : empty) Free_Tree(&w->operand(slot));
        return w;
    }

    // Relies on the segregate operators having consecutive codes from kkkrhs to kkkxyz. Null is
    // not a split, so empty slots can be passed in.
    static bool is_split(const Tree* t) {
        return t && t->code() >= op_code(TreeOp::kkkrhs) && t->code() <= op_code(TreeOp::kkkxyz);
    }
    /// Structural equality that also enters the segregate nodes (slot by
    /// slot, in order), which the tree comparison does not know.
    static bool same(const Tree* a, const Tree* b) {
        // Two ordinary trees, or two empty slots, go to the tree comparison. A segregate node is
        // therefore only recognised at the root or directly below another one, not inside an
        // ordinary operator.
        if (!is_split(a) && !is_split(b)) return Tree::same_tree(a, b);
        if (!a || !b || a->op != b->op) return false;
        // Slots count from 1. Checking a's count is enough, since both nodes have the same
        // operator here.
        for (int i = 1; i <= a->nleaf; ++i) {
            if (!same(a->operand(i), b->operand(i))) return false;
        }
        return true;
    }
    /// The infix form, segregate nodes as Name(slot, ...).
    static std::string show(const Tree* t) {
        if (!is_split(t)) return t ? infix(t) : "(empty)";
        std::string text = std::string(t->op_name()) + "(";
        for (int i = 1; i <= t->nleaf; ++i) text += (i > 1 ? ", " : "") + show(t->operand(i));
        return text + ")";
    }

    // Takes over both trees and frees them, so a caller must not use or free either pointer
    // afterwards.
    void expect_same(Tree* got, Tree* want, const std::string& what) {
        EXPECT_TRUE(same(got, want))
            << what << "\n  got  " << show(got) << "\n  want " << show(want);
        Free_Tree(&got);
        Free_Tree(&want);
    }

    struct Case {
        const char* input;
        const char* want;
        // An initializer_list does not own its numbers. They live until the end of the call that
        // writes the cases, so a vector of cases stored in a variable first would be left with
        // dangling lists.
        std::initializer_list<int> empty = {};
    };
    void expect_splits(const std::vector<Case>& cases, const std::function<Tree*(Tree*)>& split) {
        for (const Case& c : cases) {
            // A split must leave the analyzer's nesting depth as it found it, or the imbalance
            // would carry over into the next case.
            const int depth = analyzer_.depth;
            Tree* got = split(classified(c.input));
            EXPECT_EQ(analyzer_.depth, depth) << c.input;
            expect_same(got, expected(c.want, c.empty), c.input);
        }
    }

    std::string split_error(const char* text, const std::function<Tree*(Tree*)>& split) {
        // Classification runs inside the callable because raised starts from the text, not from a
        // classified tree.
        return message_of(raised(text, [&](Tree* t) {
            classify(t);
            return split(t);
        }));
    }

    std::function<Tree*(Tree*)> rhs = [this](Tree* t) { return analyzer_.segregate_rhs(t); };
    std::function<Tree*(Tree*)> time = [this](Tree* t) { return analyzer_.segregate_torder(t); };
    std::function<Tree*(Tree*)> order = [this](Tree* t) { return analyzer_.segregate_xorder(t); };
};

// A split node appears only when both kinds of term are present: k*u comes back as it was. Signs
// follow the terms, so a - (u + f) gives -u on the left and a - f on the right. A product is
// divided only if the other factor is free of the solution; in (u + f)*u both products would
// depend on u, so it stays whole.
TEST_F(Splitting, SolutionDependentTermsSeparate) {
    expect_splits(
        {
            {"k*u + f", "kkkrhs(k*u, f)"},
            {"k*u", "k*u"},
            {"f - k*u", "kkkrhs(-(k*u), f)"},
            {"-(u + f)", "kkkrhs(-u, -f)"},
            {"(u + f)*g", "kkkrhs(u*g, f*g)"},
            {"g*(u + f)", "kkkrhs(g*u, g*f)"},
            {"(u + f)/g", "kkkrhs(u/g, f/g)"},
            {"(u + f)*u", "(u + f)*u"},
            {"(u + f)/u", "(u + f)/u"},
            {"u*(u + f)", "u*(u + f)"},
            {"a - (u + f)", "kkkrhs(-u, a - f)"},
            {"u - (v + f)", "kkkrhs(u - v, -f)"},
            {"(u + f) - (v + g)", "kkkrhs(u - v, f - g)"},
            {"(u + f) - v", "kkkrhs(u - v, f)"},
            {"(u + f) + g", "kkkrhs(u, f + g)"},
            {"integral(u + f)", "kkkrhs(integral(u), integral(f))"},
            // Functions and derivatives are not entered.
            {"sin(u + f)", "sin(u + f)"},
            {"D_x(u + f)", "D_x(u + f)"},
            {"IF u > 0 THEN u + f ELSE f", "IF u > 0 THEN u + f ELSE f"},
        },
        rhs);
    EXPECT_EQ(split_error("CALL_h(u) + f", rhs),
              "Expression Analyzer has encountered\nan ILLEGAL OPERATOR (Function Call)");
}

TEST_F(Splitting, IntegralKeepsItsWeightOnBothParts) {
    Tree* t = classified("integral(u + f)");
    // Set by hand so that the check below can tell copied fields from freshly initialised ones.
    t->index = 3;
    t->dc1 = 2;
    Tree* got = analyzer_.segregate_rhs(t);
    // Fatal on purpose: the loop below dereferences both operands, which only a split node is sure
    // to have.
    ASSERT_EQ(got->op, TreeOp::kkkrhs) << infix(got);
    for (const Tree* part : {got->left, got->right}) {
        EXPECT_EQ(part->op, TreeOp::integral);
        EXPECT_EQ(part->index, 3);
        EXPECT_EQ(part->dc1, 2);
    }
    Free_Tree(&got);
}

// Linear wrappers are repeated around each part, so D_x(u_t + u) yields D_x(u_t) and D_x(u). For
// complex(v, u_t) the time part needs a 0 as real component to keep u_t imaginary, while the
// remainder is plain v.
TEST_F(Splitting, TimeDerivativesSeparate) {
    expect_splits(
        {
            {"D_t(u) + 2*u", "kkktime(D_t(u), 2*u)"},
            {"D_t(u)", "D_t(u)"},
            {"u_t - (u + f)", "kkktime(u_t, -(u + f))"},
            {"D_x(u_t + u)", "kkktime(D_x(u_t), D_x(u))"},
            {"k*(u_t + u)", "kkktime(k*u_t, k*u)"},
            {"realpart(u_t + v)", "kkktime(realpart(u_t), realpart(v))"},
            {"imagpart(v - u_t)", "kkktime(imagpart(-u_t), imagpart(v))"},
            {"cexpop(u_t + v)", "cexpop(u_t + v)"},
            // The parts of a complex value stay in their components.
            {"complex(u_t + v, f)", "kkktime(u_t, complex(v, f))"},
            {"complex(v, u_t)", "kkktime(complex(0, u_t), v)"},
            {"complex(u_t, v + u_t)", "kkktime(complex(u_t, u_t), complex(0, v))"},
            {"vector(u_t, u)", "vector(u_t, u)"},
        },
        time);
    // Unlike the solution split, the time split does not enter integrals but raises an error.
    EXPECT_EQ(split_error("integral(u_t + u)", time),
              "Expression Analyzer has encountered\nan ILLEGAL OPERATOR (Integral)");
    EXPECT_EQ(split_error("cexpop2(u_t, u)", time),
              "Invalid Complex segregation has encountered\nan ILLEGAL OPERATOR (Cexp2())");
}

// The slots hold second, first and zero order. Third derivatives share the first slot: (u_xx +
// u_x) - u_xxx puts u_xx + -u_xxx there. A sum whose terms all belong to one slot, such as u_xx +
// u_xxx, gets no split node.
TEST_F(Splitting, SpaceOrdersFillThreeSlots) {
    expect_splits(
        {
            {"u_xx + u_x + u", "kkkord(u_xx, u_x, u)"},
            {"u_x + u", "kkkord(0, u_x, u)", {1}},
            {"u_xx + u_xxx", "u_xx + u_xxx"},
            {"u_x - u", "kkkord(0, u_x, -u)", {1}},
            {"-(u_xx + u)", "kkkord(-u_xx, 0, -u)", {2}},
            {"k*(u_xx + u)", "kkkord(k*u_xx, 0, k*u)", {2}},
            {"(u_xx + u)*k", "kkkord(u_xx*k, 0, u*k)", {2}},
            {"(u_xx + u)/k", "kkkord(u_xx/k, 0, u/k)", {2}},
            {"k/(u_x + u)", "k/(u_x + u)"},
            {"(u_xx + u)*u_x", "(u_xx + u)*u_x"},
            {"(u_xx + u_x) + (u_x + u)", "kkkord(u_xx, u_x + u_x, u)"},
            {"(u_xx + u_x) - u_xxx", "kkkord(u_xx + -u_xxx, u_x, 0)", {3}},
            {"u_xx + (u_x + u)", "kkkord(u_xx, u_x, u)"},
            {"sin(u_x + u)", "sin(u_x + u)"},
        },
        order);
    EXPECT_EQ(split_error("integral(u_x + u)", order),
              "Expression Analyzer has encountered\nan ILLEGAL OPERATOR (Integral)");
    Tree* split = analyzer_.segregate_xorder(classified("u_xx + u"));
    // The middle slot is empty here, and collapsing must skip it rather than add a zero term.
    expect_same(Modifier::collapse_order(split), build("u_xx + u"), "collapse");
}

TEST_F(Splitting, CoordinateSplitAppendsWholeTerms) {
    Tree* coord = new Tree(TreeOp::kkkxyz);
    // The term u*k has no coordinate derivative and shows up in none of the leaves checked below.
    analyzer_.segregate_coord(classified("D_x(F) - D_y(G) + k*D_y(u) - u*k"), coord, 1, false);
    EXPECT_EQ(coord->extra, nullptr) << "no term along z";
    expect_same(simplify(coord->left), simplify("D_x(F)"), "leaf 1");
    expect_same(simplify(coord->right), simplify("-D_y(G) + k*D_y(u)"), "leaf 2");
    // The leaves were used up by the comparisons. Clearing them keeps the next split from
    // appending to freed trees.
    coord->left = coord->right = nullptr;
    // A negated sum subtracts.
    analyzer_.segregate_coord(classified("-(D_x(F) - D_z(G))"), coord, 1, false);
    expect_same(simplify(coord->left), simplify("-D_x(F)"), "negated leaf 1");
    expect_same(simplify(coord->extra), simplify("D_z(G)"), "negated leaf 3");
    // Cleared again so that freeing the node does not free its leaves a second time.
    coord->left = coord->extra = nullptr;
    Free_Tree(&coord);
}

TEST_F(Splitting, CombinedIntegralsOnePerCoordinate) {
    Tree* a = build("kkkxyz(F, G, H)");
    Tree* b = build("kkkxyz(f, g, h)");
    Free_Tree(&b->right);  // an empty leaf counts as zero
    // Both rounds use the same a and b, so combining must leave its inputs intact.
    for (int dimension : {2, 3}) {
        problem_.dimension = dimension;
        Tree* sum = analyzer_.combine_xyz(a, b, TreeOp::integral, 1);
        Tree* want = dimension == 2
                         ? build("integral(F + f) + integral(G + g)")
                         : build("(integral(F + f) + integral(G + g)) + integral(H + h)");
        int k = 0;
        // The integrals from left to right carry coordinates 1, 2, 3.
        std::function<void(Tree*)> label = [&](Tree* t) {
            if (t->op == TreeOp::integral) {
                t->index = 1;
                t->dc1 = static_cast<uint8_t>(++k);
                // The expected sum keeps its plus node with no right operand, G + nothing, instead
                // of shrinking to G.
                if (k == 2) Free_Tree(&t->left->right);  // the empty leaf of b
                // Stops at the integral; the walk below needs nodes with two operands, which only
                // the sums above are sure to be.
                return;
            }
            label(t->left);
            label(t->right);
        };
        label(want);
        expect_same(sum, want, "dimension " + std::to_string(dimension));
    }
    Free_Tree(&a);
    Free_Tree(&b);
}

TEST_F(Splitting, PullupBringsDerivativesOutward) {
    struct PullCase {
        const char* input;
        const char* want;
    };
    // Terms merge under one derivative only when they match: u_x + v_x does, u_x + u_y does not,
    // and u_x + v_xx stays two terms. Factors remain outside, since moving k under D_x would call
    // for a D_x(k) term, and a derivative in a denominator stays put.
    const PullCase cases[] = {
        {"u_x", "D_x(u)"},
        {"u_xy", "D_x(u_y)"},
        {"-u_x", "D_x(-u)"},
        {"u_x + v_x", "D_x(u + v)"},
        {"u_x - v_x", "D_x(u - v)"},
        {"u_x + u_y", "D_x(u) + D_y(u)"},
        {"u_x + v_xx", "D_x(u) + D_x(v_x)"},
        {"k*(u_x + f)", "k*D_x(u) + k*f"},
        {"(u_x - f)/k", "D_x(u)/k - f/k"},
        {"(k*u_x)*g", "(k*g)*D_x(u)"},
        {"(u_x*k)/g", "D_x(u)*(k/g)"},
        {"k*(g*u_x)", "D_x(u)*(g*k)"},
        {"k*(u_x*g)", "D_x(u)*(k*g)"},
        {"k*(f/D_x(u))", "k*(f/D_x(u))"},
        {"D_x(u)", "D_x(u)"},
        {"vector(u_x, k)", "vector(D_x(u), k)"},
        {"IF x > 0 THEN u_x ELSE k", "IF x > 0 THEN D_x(u) ELSE k"},
    };
    for (const PullCase& c : cases) {
        Tree* got = analyzer_.pullup(classified(c.input));
        expect_same(got, build(c.want), c.input);
    }
    // A Derivative node with a second coordinate byte nests the second one.
    Tree* d = classified("D_x(u)");
    // D_x already fills the first byte with coordinate 1; adding 2 makes the node mean
    // D_x(D_y(u)).
    d->dc2 = 2;
    expect_same(analyzer_.pullup(d), build("D_x(D_y(u))"), "two bytes");
    EXPECT_EQ(split_error("CALL_h(u_x)", [this](Tree* t) { return analyzer_.pullup(t); }),
              "Expression Analyzer has encountered\nan ILLEGAL OPERATOR (Function Call)");
}

TEST_F(Splitting, PushdownDifferentiatesSumsAndProducts) {
    const std::pair<const char*, const char*> cases[] = {
        {"D_x(u*v)", "u*D_x(v) + D_x(u)*v"},
        {"D_x(u + k*v)", "D_x(u) + (k*D_x(v) + D_x(k)*v)"},
        {"D_y(u)", "D_y(u)"},
    };
    for (const auto& [input, want] : cases) {
        Tree* got = analyzer_.pushdown(build(input));
        // Only the expected side is simplified, so pushdown itself has to return the simplified
        // form.
        expect_same(got, simplify(want), input);
    }
    Tree* other = build("u*v");
    const Tree* before = other;
    // Compares addresses, not structure: the same node must come back, which is why it is freed
    // just once below.
    EXPECT_EQ(analyzer_.pushdown(other), before) << "only a Derivative node is pushed";
    Free_Tree(&other);
}

}  // namespace
