// Weak forms: terms integrated against the test function into the Galerkin
// integral G, integrated by parts into the flux node T (one leaf per
// coordinate), and copied into the upwind integral U; and the passes around
// weak forms. Accumulated trees are compared after simplification, since an
// empty accumulator slot counts as zero.

#include <string>
#include <vector>

#include "AnalyzerTestSupport.h"
#include "runtime/BStringVector.h"

namespace {

class WeakForm : public AnalyzerFixture {
public:
    void SetUp() override {
        AnalyzerFixture::SetUp();
        for (const char* name : {"a", "b", "k"}) define(name, "2");
        // Fluxes that depend on the solution, so their derivatives are of
        // space order 1.
        define("F", "u*u");
        define("G", "u*v");
        G_ = new Tree(TreeOp::integral, static_cast<int>(WeightKind::BaseWate));
        T_ = new Tree(TreeOp::kkkxyz);
        U_ = new Tree(TreeOp::integral, static_cast<int>(WeightKind::UpWate));
    }
    void TearDown() override {
        Free_Tree(&G_);
        Free_Tree(&T_);
        Free_Tree(&U_);
        AnalyzerFixture::TearDown();
    }

    Tree* classified(const char* text) {
        Tree* t = build(text);
        classifier_.classify_rhs(t);
        classifier_.classify_xorder(t);
        return t;
    }

    /// The slot, simplified, against the simplified tree of `want` (null:
    /// the slot must be empty).
    void expect_slot(Tree*& slot, const char* want, const std::string& what) {
        if (!want) {
            EXPECT_EQ(slot, nullptr) << what << ": " << infix(slot);
            return;
        }
        slot = simplify(slot);
        Tree* w = simplify(want);
        EXPECT_TRUE(Tree::same_tree(slot, w))
            << what << "\n  got  " << infix(slot) << "\n  want " << infix(w);
        Free_Tree(&w);
    }

    /// Empties the accumulators for the next case.
    void clear() {
        Free_Tree(&G_->left);
        for (int i = 1; i <= 3; ++i) Free_Tree(&T_->operand(i));
        Free_Tree(&U_->left);
    }

    Tree* G_ = nullptr;
    Tree* T_ = nullptr;
    Tree* U_ = nullptr;
};

TEST_F(WeakForm, TermsIntegratedByParts) {
    struct Case {
        const char* term;
        bool firstparts;
        const char* galerkin;  // G's operand; null: none
        const char* flux_x;    // T's leaves 1 and 2; null: none
        const char* flux_y;
    };
    const Case cases[] = {
        {"k*D_x(u)", false, "k*D_x(u)", nullptr, nullptr},
        {"k*D_x(u)", true, "-(u*D_x(k))", "u*k", nullptr},
        {"D_x(u)*k", true, "-(u*D_x(k))", "u*k", nullptr},
        {"D_x(k*D_x(u))", false, nullptr, "k*D_x(u)", nullptr},
        {"-D_y(F)", true, nullptr, nullptr, "-F"},
        {"a - D_y(F)", true, "a", nullptr, "-F"},
        {"D_x(u)/k", true, "-(u*D_x(recip(k)))", "u/k", nullptr},
        {"D_x(u)*D_y(u)", true, "D_x(u)*D_y(u)", nullptr, nullptr},
        {"D_x(u)*D_y(u)", false, "D_x(u)*D_y(u)", nullptr, nullptr},
        {"-(k*D_x(u) - D_y(G))", true, "u*D_x(k)", "-(u*k)", "G"},
        // A space derivative inside a leaf is pulled out first.
        {"u_x", true, nullptr, "u", nullptr},
        {"u*u", true, "u*u", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.term) + (c.firstparts ? " FIRSTPARTS" : "");
        const int depth = analyzer_.depth;
        analyzer_.galerkinize(classified(c.term), G_, T_, nullptr, c.firstparts);
        EXPECT_EQ(analyzer_.depth, depth) << what;
        expect_slot(G_->left, c.galerkin, what + ": G");
        expect_slot(T_->left, c.flux_x, what + ": T1");
        expect_slot(T_->right, c.flux_y, what + ": T2");
        EXPECT_EQ(T_->extra, nullptr) << what;
        clear();
    }
}

TEST_F(WeakForm, FluxesGoInWithTheirSign) {
    // −dy(F) subtracts F from leaf 2: the flipped operator, not a negated
    // term. (Through `galerkinize` the pullup first turns it into dy(−F).)
    analyzer_.galerkint(classified("-D_y(F)"), G_, T_, nullptr, false, true);
    ASSERT_NE(T_->right, nullptr);
    EXPECT_EQ(T_->right->op, TreeOp::subop) << infix(T_->right);
    EXPECT_EQ(T_->right->left, nullptr) << "appended to an empty leaf";
    EXPECT_EQ(T_->right->right->op, TreeOp::param);
    // The remainder of a product goes to G with the opposite operator, its
    // second factor differentiated along the flux's coordinate.
    clear();
    analyzer_.galerkinize(classified("k*D_y(u)"), G_, T_, nullptr, true);
    ASSERT_NE(G_->left, nullptr);
    EXPECT_EQ(G_->left->op, TreeOp::subop);
    const Tree* rest = G_->left->right;
    ASSERT_EQ(rest->op, TreeOp::mulop) << infix(rest);
    EXPECT_EQ(rest->right->op, TreeOp::deriv);
    EXPECT_EQ(rest->right->dc1, 2);
}

TEST_F(WeakForm, UpwindTakesCopiesOfThePartsTerms) {
    analyzer_.galerkint(classified("k*D_x(u) - D_y(F)"), G_, T_, U_, false, true);
    expect_slot(U_->left, "k*D_x(u) - D_y(F)", "U");
    expect_slot(T_->left, "u*k", "T1");
    expect_slot(T_->right, "-F", "T2");
    clear();
    // A term not integrated by parts leaves U alone.
    analyzer_.galerkint(classified("k*u"), G_, T_, U_, false, true);
    EXPECT_EQ(U_->left, nullptr);
}

TEST_F(WeakForm, StripUpwindKeepsTheGalerkinWeight) {
    Tree* t = build("integral(a) + integral(b)");
    t->left->index = static_cast<int>(WeightKind::SumWate);
    t->right->index = static_cast<int>(WeightKind::UpWate);
    Tree* got = analyzer_.strip_upwind(t);
    ASSERT_EQ(got->op, TreeOp::integral) << infix(got);
    EXPECT_EQ(got->index, static_cast<int>(WeightKind::BaseWate));
    Tree* a = build("a");
    EXPECT_TRUE(Tree::same_tree(got->left, a)) << infix(got);
    Free_Tree(&a);
    Free_Tree(&got);
    // Integrals are not entered.
    Tree* nested = build("integral(integral(b))");
    nested->left->index = static_cast<int>(WeightKind::UpWate);
    Tree* kept = analyzer_.strip_upwind(nested);
    ASSERT_EQ(kept->op, TreeOp::integral);
    EXPECT_EQ(kept->left->index, static_cast<int>(WeightKind::UpWate));
    Free_Tree(&kept);
}

TEST_F(WeakForm, FloatdtReplacesOneVariablesTimeDerivative) {
    Tree* replacement = build("D_t(u) + k");
    Tree* got = analyzer_.floatdt(build("D_t(u)*a + D_t(v) + D_x(u) + u_t"), 1, replacement);
    Tree* want = build("(D_t(u) + k)*a + D_t(v) + D_x(u) + u_t");
    EXPECT_TRUE(Tree::same_tree(got, want)) << infix(got);
    Free_Tree(&got);
    Free_Tree(&want);
    Free_Tree(&replacement);
}

TEST_F(WeakForm, MotionTurnsCoordinatesIntoTheirMovers) {
    BStringVector names;
    names.append("u");
    names.append("v");
    NVector movers;
    movers.push(0);
    movers.push(2);
    Tree* got = analyzer_.motion_convert(build("x + y*u"), movers, names);
    Tree* want = build("x + v*u");
    EXPECT_TRUE(Tree::same_tree(got, want)) << infix(got);
    EXPECT_EQ(got->right->left->refname, &names[2]);
    Free_Tree(&got);
    Free_Tree(&want);
}

TEST_F(WeakForm, NegationMovesIntoTheIntegral) {
    Tree* got = Modifier::negate_into_integral(build("-integral(u)"));
    Tree* want = build("integral(-u)");
    EXPECT_TRUE(Tree::same_tree(got, want)) << infix(got);
    Free_Tree(&got);
    Free_Tree(&want);
    Tree* other = build("-u");
    EXPECT_EQ(Modifier::negate_into_integral(other), other);
    Free_Tree(&other);
}

TEST_F(WeakForm, BoundaryFluxesByDirection) {
    Tree* t = build("bintegral(a) - bintegral(b)");
    t->left->dc1 = 1;
    t->right->dc1 = 2;
    Tree* flux = analyzer_.find_gflux(t);
    Tree* want = build("vector(a, -b)");
    EXPECT_TRUE(Tree::same_tree(flux, want)) << infix(flux);
    Free_Tree(&flux);
    Free_Tree(&want);
    // Three dimensions: the missing direction is zero.
    problem_.dimension = 3;
    flux = analyzer_.find_gflux(t);
    want = build("vector(a, -b, 0)");
    EXPECT_TRUE(Tree::same_tree(flux, want)) << infix(flux);
    Free_Tree(&flux);
    Free_Tree(&want);
    Free_Tree(&t);

    Tree* bad = build("bintegral(a) * 2");
    bad->left->dc1 = 1;
    try {
        Tree* never = analyzer_.find_gflux(bad);
        Free_Tree(&never);
        ADD_FAILURE() << "a product is no sum of boundary integrals";
    } catch (const RTException& e) {
        EXPECT_EQ(message_of(e),
                  "Expression Analyzer has encountered\nan ILLEGAL OPERATOR (Multiply)");
    }
    Free_Tree(&bad);
}

}  // namespace
