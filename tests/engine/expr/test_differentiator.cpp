// Symbolic derivatives: Jacobian terms with basis leaves, coordinate labels,
// tables, non-local items and integrals, the errors of the differentiator,
// and the derivative of every elementary function checked against central
// differences of the folded tree.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "AnalyzerTestSupport.h"
#include "expr/Differentiator.h"

namespace {

class DifferentiatorTest : public AnalyzerFixture {
public:
    Differentiator differentiator_{analyzer_};

    void SetUp() override {
        AnalyzerFixture::SetUp();
        problem_.metric.set_system("CARTESIAN3", 0, nullptr);
        problem_.dimension = 3;
        // u and v have the basis numbers 1 and 2, so that the builder's
        // Beta (basis 1) is u's test function.
        problem_.variable_count = 2;
        problem_.region_count = 2;
        problem_.basis_number = {0, 1, 2};
        problem_.unit_derivative = {0, 0, 0};
        problem_.first_basis = 1;
    }

    Tree* diff(Tree* t, int selector) { return differentiator_.differentiate(t, selector); }
    Tree* diff(const char* text, int selector) { return diff(build(text), selector); }

    /// The derivative equals the simplified tree of `want`.
    void expect_derivative(Tree* got, const char* want) {
        Tree* w = simplify(want);
        EXPECT_TRUE(Tree::same_tree(got, w)) << "got  " << infix(got) << "\nwant " << infix(w);
        Free_Tree(&got);
        Free_Tree(&w);
    }

    /// The message of the error the derivative raises; the tree is consumed
    /// either way.
    std::string diff_error(Tree* t, int selector) {
        try {
            Tree* d = diff(t, selector);
            ADD_FAILURE() << "no error for " << infix(d);
            Free_Tree(&d);
        } catch (const RTException& e) {
            return message_of(e);
        }
        return "";
    }

    /// The tree folded to a number at x = x0.
    double at(const Tree* t, double x0) {
        Tree* c = Tree::copy(t);
        Tree value(x0);
        analyzer_.replace_opix(c, TreeOp::coordop, 1, &value);
        c = simplify(c);
        EXPECT_TRUE(c->op == TreeOp::realval || c->op == TreeOp::realzero)
            << "not folded: " << infix(c);
        const double v = c->op == TreeOp::realzero ? 0.0 : c->val;
        Free_Tree(&c);
        return v;
    }

    /// A leaf of a new non-local item whose argument is the tree.
    Tree* item_leaf(TreeOp op, Tree* argument, int region_in_set = 0) {
        const int n = fits_.new_item();
        FitItem* item = fits_.item(n);
        item->argument = argument;
        if (region_in_set) item->region_set.set(region_in_set);
        return new Tree(op, n);
    }
};

TEST_F(DifferentiatorTest, UnknownsBecomeBasisLeavesOrLabels) {
    // By the unknown: its basis leaf; along x: the unknown labelled x.
    expect_derivative(diff("sin(u)", -1), "cos(u) * Beta");
    expect_derivative(diff("sin(u)", 1), "cos(u) * u_x");
    Tree* by_v = diff("u * v", -2);
    Tree* want = simplify(bin(TreeOp::mulop, build("u"), new Tree(TreeOp::febasis, 2)));
    EXPECT_TRUE(Tree::same_tree(by_v, want)) << infix(by_v);
    Free_Tree(&by_v);
    Free_Tree(&want);
    // A labelled unknown keeps its labels on the basis leaf.
    expect_derivative(diff("u_x", -1), "Beta_x");
    // The rate of u by u: the basis leaf times the time-step weight.
    Tree* rate = new Tree(TreeOp::vardot, 1, name("u"));
    expect_derivative(diff(rate, -1), "Beta * DotWate");
    // Global unknowns: 0 along space, labelled along time, 1 by themselves.
    Tree* global = new Tree(TreeOp::globalvar, 2, name("g"));
    Tree* dx = diff(Tree::copy(global), 1);
    EXPECT_EQ(dx->op, TreeOp::realzero);
    Free_Tree(&dx);
    Tree* dt = diff(Tree::copy(global), 6);
    EXPECT_EQ(dt->op, TreeOp::globalvar);
    EXPECT_EQ(dt->dc1, 6);
    Free_Tree(&dt);
    Tree* dg = diff(global, -2);
    EXPECT_EQ(dg->op, TreeOp::realval);
    EXPECT_EQ(dg->val, 1.0);
    Free_Tree(&dg);
}

TEST_F(DifferentiatorTest, LabelsShiftAndOverflow) {
    Tree* t = build("u_x");
    Differentiator::tag_deriv(t, 2);
    Differentiator::tag_deriv(t, 6);
    EXPECT_EQ(t->dc1, 6);
    EXPECT_EQ(t->dc2, 2);
    EXPECT_EQ(t->dc3, 1);
    EXPECT_NE(diff_error(t, 3).find("TOO MANY DERIVATIVES"), std::string::npos);
    Tree* b = build("Beta");
    Differentiator::tag_deriv(b, -1);
    EXPECT_EQ(b->du1, 1);
    EXPECT_THROW(Differentiator::tag_deriv(b, -2), RTException);
    Free_Tree(&b);
    // A basis leaf cannot be differentiated by an unknown.
    EXPECT_NE(diff_error(build("Beta"), -1).find("BASIS.U"), std::string::npos);
}

TEST_F(DifferentiatorTest, OperatorsWithoutDerivativeAreScriptErrors) {
    std::vector<Tree*> cases = {un(TreeOp::cotop, build("x")), un(TreeOp::randomf, build("x")),
                                un(TreeOp::invertop, build("x")),
                                bin(TreeOp::mulmulop, build("x"), build("u")),
                                new Tree(TreeOp::deltat)};
    for (const char* relation :
         {"x < u", "x <= u", "x = u", "x <> u", "x >= u", "x > u", "x AND u", "x OR u"}) {
        cases.push_back(build(relation));
    }
    for (Tree* c : cases) {
        c->where = TextLoc(&script_, 1, 3, 1, 4);
        const std::string text = infix(c);
        EXPECT_EQ(diff_error(c, 1), "Can't Differentiate This Function") << text;
    }
    // Parameters are substituted before differentiation; a varied one is a
    // constant.
    const int p = define("k", "2");
    EXPECT_NE(diff_error(build("k * x"), 1).find("ILLEGAL OPERATOR"), std::string::npos);
    table_.record(p).optimised = 1;
    expect_derivative(diff("k * x", 1), "k * 1");
}

TEST_F(DifferentiatorTest, TablesSumOneProductPerArgument) {
    const int a = define("a", "x");
    const int b = define("b", "2 * x");
    auto table_leaf = [&](TableReference codes) {
        const int n = table_.add_table_reference(codes);
        return new Tree(TreeOp::tableval, n, name("T"));
    };
    // Two parameter arguments: T_1·1 + T_2·2.
    Tree* d =
        diff(table_leaf({{static_cast<uint16_t>(100 + a), static_cast<uint16_t>(100 + b), 0}}), 1);
    ASSERT_EQ(d->op, TreeOp::addop) << infix(d);
    EXPECT_EQ(d->left->op, TreeOp::tableval) << infix(d);
    EXPECT_EQ(d->left->dc1, 1);
    ASSERT_EQ(d->right->op, TreeOp::mulop) << infix(d);
    const Tree* second = d->right->left->op == TreeOp::tableval ? d->right->left : d->right->right;
    EXPECT_EQ(second->op, TreeOp::tableval) << infix(d);
    EXPECT_EQ(second->dc1, 2);
    Free_Tree(&d);
    // An unknown argument (code 4 + 1) gives the first basis leaf.
    Tree* du = diff(table_leaf({{5, 0, 0}}), -1);
    ASSERT_EQ(du->op, TreeOp::mulop) << infix(du);
    EXPECT_TRUE(du->left->op == TreeOp::febasis || du->right->op == TreeOp::febasis);
    Free_Tree(&du);
    problem_.unit_derivative = {0, 1, 0};
    Tree* unit = diff(table_leaf({{5, 0, 0}}), -1);
    EXPECT_EQ(unit->op, TreeOp::tableval);
    EXPECT_EQ(unit->dc1, 1);
    Free_Tree(&unit);
    // Key 4 is the time: its derivative along T is the table's own, along R
    // it is 0.
    Tree* time = table_leaf({{4, 0, 0}});
    Tree* dt = diff(Tree::copy(time), 6);
    EXPECT_EQ(dt->op, TreeOp::tableval);
    EXPECT_EQ(dt->dc1, 1);
    Free_Tree(&dt);
    Tree* dr = diff(time, 4);
    EXPECT_EQ(dr->op, TreeOp::realzero);
    Free_Tree(&dr);
    // Differentiated twice already: 0.
    Tree* twice = table_leaf({{1, 2, 0}});
    twice->dc1 = 1;
    twice->dc2 = 2;
    Tree* d3 = diff(twice, 1);
    EXPECT_EQ(d3->op, TreeOp::realzero);
    Free_Tree(&d3);
}

TEST_F(DifferentiatorTest, NonLocalItemsStoreTheirDerivatives) {
    analyzer_.region = 2;
    // A derivative that vanishes gives the literal zero and stores nothing.
    Tree* constant = item_leaf(TreeOp::valop, build("3 + y"));
    const int constant_item = constant->index;
    Tree* zero = diff(constant, 1);
    EXPECT_EQ(zero->op, TreeOp::realzero);
    Free_Tree(&zero);
    EXPECT_EQ(fits_.item(constant_item)->fitdterms.count, 0);

    Tree* value = item_leaf(TreeOp::valop, build("u * x"));
    const int n = value->index;
    Tree* by_u = diff(Tree::copy(value), -1);
    EXPECT_EQ(by_u->op, TreeOp::valop);
    EXPECT_EQ(by_u->du1, 1);
    Free_Tree(&by_u);
    FitItem* item = fits_.item(n);
    EXPECT_TRUE(item->has_jacobian);
    ASSERT_EQ(item->fitjterms.count, 2);
    ASSERT_EQ(item->fitjterms[2].count, 2);
    EXPECT_GE(item->jvalues.count, 2);
    Tree* want = simplify("x * Beta");
    EXPECT_TRUE(Tree::same_tree(item->fitjterms[2][1], want)) << infix(item->fitjterms[2][1]);
    Free_Tree(&want);
    EXPECT_EQ(item->fitjterms[2][2], nullptr);

    Tree* along_x = diff(value, 1);
    EXPECT_EQ(along_x->dc1, 1);
    Free_Tree(&along_x);
    ASSERT_EQ(item->fitdterms[2].count, 7);
    ASSERT_NE(item->fitdterms[2][1], nullptr);
    ASSERT_EQ(item->dterm_codes.length, 7);
    for (int i = 1; i <= 7; ++i) EXPECT_EQ(item->dterm_codes[i], -1);
}

TEST_F(DifferentiatorTest, IntegralsOutsideTheirRegionsVanishOrExpand) {
    analyzer_.region = 1;
    Tree* elsewhere = item_leaf(TreeOp::volint, build("u * u"), 2);
    Tree* zero = diff(elsewhere, -1);
    EXPECT_EQ(zero->op, TreeOp::realzero);
    Free_Tree(&zero);

    Tree* here = item_leaf(TreeOp::surfint, build("u * u"), 1);
    const int n = here->index;
    Tree* labelled = diff(Tree::copy(here), -1);
    EXPECT_EQ(labelled->op, TreeOp::surfint);
    EXPECT_EQ(labelled->du1, 1);
    Free_Tree(&labelled);
    problem_.expand_integrals = true;
    Tree* expanded = diff(here, -1);
    ASSERT_EQ(expanded->op, TreeOp::bintegral) << infix(expanded);
    EXPECT_EQ(expanded->index, n);
    // Its integrand is the derivative the item keeps.
    EXPECT_TRUE(Tree::same_tree(expanded->left, fits_.item(n)->fitjterms[1][1]))
        << infix(expanded->left);
    Free_Tree(&expanded);
}

TEST_F(DifferentiatorTest, DerivativeNodesAndGradients) {
    // Explicit derivative nodes are replaced, nested ones too.
    expect_derivative(differentiator_.differ_tree(build("D_x(x * D_y(x * y)) + u")), "x + x + u");
    // The explicit node of a function argument stays.
    Tree* argument = differentiator_.differ_tree(build("D_x(ARG_f_1)"));
    EXPECT_EQ(argument->op, TreeOp::deriv);
    Free_Tree(&argument);

    Tree* h = build("x * x * y + z");
    Tree* g = differentiator_.gradient3(h);
    Tree* want = simplify("vector(x * y + x * y, x * x, 1)");
    EXPECT_TRUE(Tree::same_tree(g, want)) << infix(g) << " vs " << infix(want);
    Free_Tree(&want);
    // Of the gradient: h_xx, h_xy, h_yy.
    Tree* second = differentiator_.gradient3(g);
    want = simplify("vector(y + y, x + x, 0)");
    EXPECT_TRUE(Tree::same_tree(second, want)) << infix(second);
    Free_Tree(&want);
    Free_Tree(&second);
    Free_Tree(&g);
    Free_Tree(&h);
    // A plane: its second derivatives are three literal zeros.
    Tree* plane = build("2 * x - y + 3");
    Tree* gp = differentiator_.gradient3(plane);
    Tree* zeros = differentiator_.gradient3(gp);
    ASSERT_EQ(zeros->op, TreeOp::vector);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(zeros->operand(i)->op, TreeOp::realzero);
    Free_Tree(&zeros);
    Free_Tree(&gp);
    Free_Tree(&plane);
}

TEST_F(DifferentiatorTest, LengthsOfLiteralVectorsAndComplexValues) {
    // (a·a′ + b·b′)/|v| for a vector and for a complex value alike.
    Tree* length = diff("Length(vector(u, v))", -1);
    ASSERT_EQ(length->op, TreeOp::divop) << infix(length);
    Tree* norm = simplify("Length(vector(u, v))");
    EXPECT_TRUE(Tree::same_tree(length->right, norm)) << infix(length);
    Free_Tree(&norm);
    Free_Tree(&length);
    Tree* modulus = diff(un(TreeOp::cabsop, build("complex(u, v)")), -2);
    ASSERT_EQ(modulus->op, TreeOp::divop) << infix(modulus);
    norm = simplify(un(TreeOp::cabsop, build("complex(u, v)")));
    EXPECT_TRUE(Tree::same_tree(modulus->right, norm)) << infix(modulus);
    Free_Tree(&norm);
    Tree* want = simplify(bin(TreeOp::mulop, build("v"), new Tree(TreeOp::febasis, 2)));
    EXPECT_TRUE(Tree::same_tree(modulus->left, want)) << infix(modulus->left);
    Free_Tree(&want);
    Free_Tree(&modulus);
}

TEST_F(DifferentiatorTest, VectorsAlongCoordinatesAndByUnknowns) {
    expect_derivative(diff("vector(x * y, u)", 1), "vector(y, u_x)");
    expect_derivative(diff("vector(x * y, u)", -1), "vector(0, Beta)");
    // Cexp(z)′ = Cexp(z)·z′.
    // Cexp(z)′ = Cexp(z)·z′: along y, i·e^(x+iy).
    expect_derivative(diff(un(TreeOp::cexpop, build("complex(x, y)")), 2),
                      "complex(-(sin(y) * exp(x)), cos(y) * exp(x))");
}

TEST_F(DifferentiatorTest, RadiusAndAngleAboutTheCylinderAxis) {
    // YCYLINDER3: R = sqrt(x² + z²), PHI = atan2(z, x) about the Y axis.
    problem_.metric.set_system("YCYLINDER3", 0, nullptr);
    problem_.axis = 'y';
    auto leaf = [](int k) { return new Tree(TreeOp::coordop, k); };
    auto quotient = [&](Tree* top, Tree* bottom) {
        return simplify(bin(TreeOp::divop, top, bottom));
    };
    struct Case {
        int coordinate;
        int along;
        Tree* want;
    };
    const Case cases[] = {
        {4, 1, quotient(leaf(1), leaf(4))},
        {4, 3, quotient(leaf(3), leaf(4))},
        {4, 2, simplify("0")},
        {5, 3, quotient(leaf(1), un(TreeOp::square, leaf(4)))},
        {5, 1,
         simplify(un(TreeOp::negateop, bin(TreeOp::divop, leaf(3), un(TreeOp::square, leaf(4)))))},
        {5, 2, simplify("0")},
    };
    for (const Case& c : cases) {
        Tree* got = diff(leaf(c.coordinate), c.along);
        EXPECT_TRUE(Tree::same_tree(got, c.want))
            << c.coordinate << " along " << c.along << ": " << infix(got);
        Free_Tree(&got);
        Tree* want = c.want;
        Free_Tree(&want);
    }
}

/// An expression in x and the exact derivative's check points.
struct SlopeCase {
    const char* name;
    std::function<Tree*(DifferentiatorTest&)> make;
    /// The function in double precision where the simplifier folds only an
    /// approximation of it (erf and erfc to about 1e-7).
    std::function<double(double)> reference = nullptr;
};

TEST_F(DifferentiatorTest, DerivativesMatchCentralDifferences) {
    auto text = [](const char* t) { return [t](DifferentiatorTest& f) { return f.build(t); }; };
    const std::vector<SlopeCase> cases = {
        {"sin*cos", text("sin(x) * cos(2 * x)")},
        {"exp/x", text("exp(x) / x")},
        {"ln", text("ln(3 * x)")},
        {"log10", text("log10(x)")},
        {"sqrt", text("sqrt(x + 1)")},
        {"real power", text("x ^ 2.5")},
        {"x^x", text("x ^ x")},
        {"2^x", text("2 ^ sin(x)")},
        {"ipow", text("ipow(x, 5) - ipow(x, 3)")},
        {"sqr", text("sqr(x - 3)")},
        {"tan", text("tan(x / 2)")},
        {"atan", text("atan(x)")},
        {"asin", text("asin(x / 4)")},
        {"acos", text("acos(x / 4)")},
        {"hyperbolic", text("sinh(x) + cosh(x) * tanh(x)")},
        {"sech coth csch", text("sech(x) + coth(x) - csch(x)")},
        {"erf", text("erf(x) + erfc(x / 2)"),
         [](double x) { return std::erf(x) + std::erfc(x / 2); }},
        {"recip", text("recip(x * x)")},
        {"abs", text("abs(x - 2)")},
        {"quotient", text("(x * x + 1) / (x - 3)")},
        {"IF", text("IF x > 1.2 THEN sqr(x) ELSE 3 * x")},
        {"MIN", text("min(x, 2 * x - 1)")},
        {"MAX", text("max(sin(x), cos(x))")},
        {"atan2", text("atan2(x, 2)")},
        {"Length", text("Length(vector(x, 2 * x, 1))")},
        {"Cabs",
         [](DifferentiatorTest& f) { return un(TreeOp::cabsop, f.build("complex(x, 3)")); }},
        {"uramp", text("uramp(x, x - 3)")},
        {"Cabs2",
         [](DifferentiatorTest& f) {
             return bin(TreeOp::cabs2, f.build("x"), f.build("3 * x - 1"));
         }},
    };
    // Central differences with h = 1e-5 err by about h²·f‴/6 ≈ 1e-10 and
    // lose about 1e-16/h ≈ 1e-11 to rounding, far inside 1e-6.
    const double h = 1e-5;
    for (const SlopeCase& c : cases) {
        Tree* f = c.make(*this);
        Tree* d = diff(Tree::copy(f), 1);
        for (const double x0 : {0.7, 1.3, 2.1}) {
            const double slope = c.reference ? (c.reference(x0 + h) - c.reference(x0 - h)) / (2 * h)
                                             : (at(f, x0 + h) - at(f, x0 - h)) / (2 * h);
            const double exact = at(d, x0);
            EXPECT_NEAR(exact, slope, 1e-6 * std::max(1.0, std::fabs(slope)))
                << c.name << " at " << x0 << ": " << infix(d);
        }
        Free_Tree(&f);
        Free_Tree(&d);
    }
}

TEST_F(DifferentiatorTest, FuzzDerivativesFollowTheEvaluatedFormula) {
    // The evaluator's fuzzdif(x, x): x/((k·x)² + 1) for a non-zero index and
    // 8·x/((8k·x)² + 1) for index 0.
    const double k = Differentiator::fuzz_k;
    EXPECT_NEAR(k, 3.0765855219587928, 1e-15);
    for (const int index : {1, 0}) {
        const double m = index ? k : 8 * k;
        const double s = index ? 1.0 : 8.0;
        auto value = [&](double x) { return s * x / ((m * x) * (m * x) + 1); };
        Tree* f = bin(TreeOp::fuzzdif, build("x"), build("x"));
        f->index = index;
        Tree* d = diff(f, 1);
        const double h = 1e-6;
        for (const double x0 : {0.01, 0.03, 0.05}) {
            const double slope = (value(x0 + h) - value(x0 - h)) / (2 * h);
            EXPECT_NEAR(at(d, x0), slope, 1e-6 * std::max(1.0, std::fabs(slope)))
                << "index " << index << " at " << x0;
        }
        Free_Tree(&d);
    }
    // Fuzz itself becomes fuzzdif of its operand and the operand's derivative.
    Tree* fuzz = un(TreeOp::fuzzop, build("sqr(x)"), 1);
    Tree* df = diff(fuzz, 1);
    ASSERT_EQ(df->op, TreeOp::fuzzdif);
    EXPECT_EQ(df->index, 1);
    Free_Tree(&df);
}

}  // namespace
