// Expansion of DIV, GRAD, CURL and DEL2 into derivatives with the scale
// factors of the coordinate system, vector derivatives with turning unit
// vectors, the embedded-surface projection, and the dimension pass.

#include <memory>
#include <string>
#include <vector>

#include "AnalyzerTestSupport.h"

namespace {

class VectorExpansion : public AnalyzerFixture {
public:
    void SetUp() override {
        AnalyzerFixture::SetUp();
        use("CARTESIAN2");
    }

    void use(const char* system) {
        problem_.metric.init();
        problem_.metric.problem = &slot_;
        problem_.dimension = problem_.metric.set_system(system, 0, nullptr);
        SymTable* table = new SymTable;
        tables_.emplace_back(table);
        problem_.metric.build_coords(*table, 0, nullptr);
    }

    Tree* expand(const char* text) { return analyzer_.expand_vecops(simplify(text)); }

    void expect_expansion(const char* text, const char* want) {
        Tree* got = expand(text);
        Tree* w = simplify(want);
        EXPECT_TRUE(Tree::same_tree(got, w))
            << text << "\n got  " << infix(got) << "\n want " << infix(w);
        Free_Tree(&got);
        Free_Tree(&w);
    }

    std::string expand_error(const char* text) {
        return message_of(raised(text, [this](Tree* t) {
            t = simplify(t);
            return analyzer_.expand_vecops(t);
        }));
    }

    std::vector<std::unique_ptr<SymTable>> tables_;
};

TEST_F(VectorExpansion, CartesianPlaneOperators) {
    expect_expansion("CURL(vector(u, v))", "D_x(v) - D_y(u)");
    expect_expansion("CURL(u)", "vector(D_y(u), -D_x(u), 0)");
    expect_expansion("GRAD(u)", "vector(D_x(u), D_y(u), D_z(u))");
    expect_expansion("DIV(vector(u, v, u * v))", "D_x(u) + (D_y(v) + D_z(u * v))");
    // The Laplacian two ways.
    Tree* div_grad = expand("DIV(GRAD(u))");
    Tree* del2 = expand("DEL2(u)");
    EXPECT_TRUE(Tree::same_tree(div_grad, del2)) << infix(div_grad) << " vs " << infix(del2);
    Free_Tree(&div_grad);
    Free_Tree(&del2);
    // DEL2 of a vector is the vector of the components' Laplacians.
    Tree* lap = expand("DEL2(vector(u, v))");
    ASSERT_EQ(lap->op, TreeOp::vector) << infix(lap);
    Tree* first = expand("DEL2(u)");
    EXPECT_TRUE(Tree::same_tree(lap->left, first)) << infix(lap);
    Free_Tree(&first);
    Free_Tree(&lap);
    // GRAD of a vector is the tensor of its derivatives, row by coordinate.
    Tree* tensor = expand("GRAD(vector(u, v, 0))");
    ASSERT_EQ(tensor->op, TreeOp::tensor) << infix(tensor);
    Tree* row = simplify("vector(D_x(u), D_x(v), 0)");
    EXPECT_TRUE(Tree::same_tree(tensor->left, row)) << infix(tensor);
    Free_Tree(&row);
    Free_Tree(&tensor);
}

TEST_F(VectorExpansion, Errors) {
    EXPECT_EQ(expand_error("DIV(u)"), "Divergence requires a Vector argument");
    EXPECT_EQ(expand_error("DIV(vector(u, v))"), "deficient vector dimension");
    use("CARTESIAN3");
    // Unsimplified: the simplifier rejects the curl of a scalar in space first.
    EXPECT_EQ(message_of(raised("CURL(u)", [this](Tree* t) { return analyzer_.expand_vecops(t); })),
              "Curl requires vector argument");
    Tree* node = build("GRAD(u)");
    Tree::set_op(node, TreeOp::del2);
    EXPECT_THROW(analyzer_.expand_grad(node), RTException);
    EXPECT_THROW(analyzer_.dervec(node), RTException);
    Free_Tree(&node);
}

TEST_F(VectorExpansion, DimensionsOutsideTheProblemVanish) {
    struct Case {
        const char* text;
        int dimension;
        const char* want;
    };
    for (const Case& c :
         {Case{"D_z(u) + u", 2, "u"}, Case{"u_z * v + u_x", 2, "u_x"},
          Case{"D_y(u) + D_x(u)", 1, "D_x(u)"}, Case{"vector(u, v, u * v)", 2, "u * v"},
          Case{"D_z(u) + D_y(u)", 3, "D_z(u) + D_y(u)"}}) {
        Tree* got = simplify(analyzer_.dimensionalize(build(c.text), c.dimension));
        Tree* want = simplify(c.want);
        EXPECT_TRUE(Tree::same_tree(got, want)) << c.text << ": " << infix(got);
        Free_Tree(&got);
        Free_Tree(&want);
    }
    // GRAD always has three components; the third is the derivative along z.
    Tree* g = expand("GRAD(u)");
    ASSERT_EQ(g->nleaf, 3);
    g->extra = analyzer_.dimensionalize(g->extra, 2);
    EXPECT_EQ(g->extra->op, TreeOp::realzero);
    Free_Tree(&g);
}

TEST_F(VectorExpansion, CylindricalDivergenceCarriesTheMetric) {
    // XCYLINDER: coordinates Z, R; h3 = R, so h23 = h13 = h123 = R, h12 = 1.
    use("XCYLINDER");
    Tree* div = expand("DIV(vector(u, v, 0))");
    // Each derivative acts on its scale-factor product times the component.
    auto along = [](int i, Tree* x) {
        Tree* t = un(TreeOp::deriv, x);
        t->dc1 = static_cast<uint8_t>(i);
        return t;
    };
    const CoordMetric& m = problem_.metric;
    Tree* want = simplify(
        bin(TreeOp::divop,
            bin(TreeOp::addop, along(1, bin(TreeOp::mulop, Tree::copy(m.h23), build("u"))),
                bin(TreeOp::addop, along(2, bin(TreeOp::mulop, Tree::copy(m.h13), build("v"))),
                    along(3, bin(TreeOp::mulop, Tree::copy(m.h12), build("0"))))),
            Tree::copy(m.h123)));
    EXPECT_TRUE(Tree::same_tree(div, want)) << infix(div) << " vs " << infix(want);
    Free_Tree(&want);
    Free_Tree(&div);
}

TEST_F(VectorExpansion, UnitVectorsTurnAlongCurvedCoordinates) {
    // In spherical coordinates e_r turns along THETA: d(e_r)/dθ = e_θ, also
    // for constant components.
    use("SPHERE3");
    Tree* d = analyzer_.dervec_shell(build("vector(1, 0, 0)"), 2);
    Tree* want = simplify("vector(0, 1, 0)");
    EXPECT_TRUE(Tree::same_tree(d, want)) << infix(d);
    Free_Tree(&want);
    Free_Tree(&d);
    // Along R nothing turns: the plain derivatives of the components.
    Tree* dr = analyzer_.dervec_shell(build("vector(1, 0, 0)"), 1);
    EXPECT_TRUE(dr->op == TreeOp::nullvector ||
                (dr->op == TreeOp::vector && dr->left->op == TreeOp::realzero))
        << infix(dr);
    Free_Tree(&dr);
}

TEST_F(VectorExpansion, EmbeddedGradientIsProjected) {
    use("CARTESIAN3");
    problem_.embedded_surface = true;
    Tree* g = expand("GRAD(u)");
    ASSERT_EQ(g->op, TreeOp::vector);
    // g − N (N·g), component by component.
    auto n = [](int i) {
        return new Tree(i == 1 ? TreeOp::unormx : i == 2 ? TreeOp::unormy : TreeOp::unormz);
    };
    auto grad = [this](int i) {
        Tree* t = un(TreeOp::deriv, build("u"));
        t->dc1 = static_cast<uint8_t>(i);
        return t;
    };
    for (int i = 1; i <= 3; ++i) {
        Tree* dot = bin(TreeOp::addop,
                        bin(TreeOp::addop, bin(TreeOp::mulop, n(1), grad(1)),
                            bin(TreeOp::mulop, n(2), grad(2))),
                        bin(TreeOp::mulop, n(3), grad(3)));
        Tree* want = simplify(bin(TreeOp::subop, grad(i), bin(TreeOp::mulop, n(i), dot)));
        // Normal leaves never compare equal structurally: compare the texts.
        EXPECT_EQ(infix(g->operand(i)), infix(want)) << i;
        Free_Tree(&want);
    }
    Free_Tree(&g);
    EXPECT_NE(out_.text().find("EMBED GRAD"), std::string::npos);
    // Scripts with coded text list no tree.
    problem_.coded_text = true;
    const size_t before = out_.text().size();
    Tree* hidden = expand("GRAD(u)");
    Free_Tree(&hidden);
    EXPECT_EQ(out_.text().size(), before);
}

TEST_F(VectorExpansion, VectorComponentsMustBeScalar) {
    Tree* t = build("vector(u, v)");
    classifier_.classify_value(t);
    analyzer_.check_vectors(t);
    t->right->valclass = ValueClass::Complex;
    t->where = TextLoc(&script_, 1, 1, 1, 2);
    try {
        analyzer_.check_vectors(t);
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(message_of(e), "a vector must have scalar components");
    }
    Free_Tree(&t);
}

}  // namespace
