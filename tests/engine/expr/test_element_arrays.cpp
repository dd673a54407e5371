// Element arrays of one right triangle (0,0), (1,0), (0,1) with the 7-point
// rule: residual vectors, Jacobian matrices against the exact stiffness and
// mass matrices and against central differences of the residual, basis
// arrays of Jacobian integrands, and the plain cell integrals; with the
// quadratic basis the load vector, the stiffness null vector and the exact
// balance of a quadratic solution's volume and side terms.

#include <cmath>
#include <functional>

#include "../mesh/MeshTesting.h"
#include "EvalTestSupport.h"
#include "expr/EvaluatorHooks.h"
#include "expr/FitList.h"
#include "expr/SolutionSet.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/Locator.h"
#include "mesh/MeshEntities.h"
#include "mesh/MeshEvaluation.h"
#include "expr/Parameter.h"
#include "expr/ScriptSymbols.h"

using namespace eval_testing;

namespace {

/// Local function k of the linear basis is the cell's vertex k.
class CellMesh : public TestMesh {
public:
    void load_element(ElementContext& e, int cell) override {
        TestMesh::load_element(e, cell);
        for (int k = 1; k <= e.ecofix.length && k <= nvert; ++k) e.ecofix[k] = e.enodix[k];
    }
};

Tree* node(TreeOp op, Tree* a = nullptr, Tree* b = nullptr) {
    Tree* t = new Tree(op);
    t->left = a;
    t->right = b;
    t->nleaf = static_cast<uint8_t>(b ? 2 : (a ? 1 : 0));
    return t;
}
Tree* read(const std::string& text) {
    return Reader(text).read();
}
/// integral(f) against the Galerkin weights, or against a derivative of the
/// test functions along coordinate dc.
Tree* integral(Tree* f, int dc = 0) {
    Tree* t = node(TreeOp::integral, f);
    t->index = 1;
    t->dc1 = static_cast<uint8_t>(dc);
    return t;
}
Tree* bintegral(Tree* f, int dc = 0) {
    Tree* t = node(TreeOp::bintegral, f);
    t->dc1 = static_cast<uint8_t>(dc);
    return t;
}
Tree* febasis(int dc = 0) {
    Tree* t = new Tree(TreeOp::febasis);
    t->dc1 = static_cast<uint8_t>(dc);
    return t;
}

// Entries are sums of seven products of exact rule weights and basis values
// of size one: a few units of rounding.
constexpr double tol = 1e-14;

class ElementArrays : public EvalFixture {
public:
    void SetUp() override {
        EvalFixture::SetUp();
        mesh_.set_basis(2, 1, 0);
        for (const DPoint3& p : {DPoint3{0, 0, 0}, DPoint3{1, 0, 0}, DPoint3{0, 1, 0}})
            mesh_.new_node(p, 0);
        mesh_.make_cell2(1, 2, 3, 1);
        counts_.resize(1, 1);
        counts_[1] = 3;
        set_.basis_codes = &counts_;
        set_.values.Resize_rows(1, 3);
        set_u(0.3, -0.2, 0.5);
        view_ = std::make_unique<MeshEvaluation>(mesh_);
        problem_->mesh = view_.get();
        problem_->variable_count = 1;
        problem_->current_solution = &set_;
        problem_->volume_rule.select(2, 7);
        problem_->side_rule.select(1, 3);
        pool_->attach(&slot_);
    }
    void TearDown() override {
        problem_->mesh = nullptr;
        problem_->fits = nullptr;
        EvalFixture::TearDown();
    }
    void set_u(double a, double b, double c) {
        set_.values[1][1] = a, set_.values[1][2] = b, set_.values[1][3] = c;
    }
    /// Loads the cell again, so that changed values are gathered anew.
    void load(Evaluator& e) {
        e.bind_mesh(mesh_);
        e.set_solution(&set_, 0);
        mesh_.load_element(e.element, 1);
        e.locator = &e.element.locator;
        e.volume_weights();
        e.surface_weights();
    }
    /// Each column j of the Jacobian against the central difference of the
    /// residual in coefficient j.
    void check_columns(Evaluator& e, const DMatrix& J,
                       const std::function<void(DVector&)>& residual) {
        const double h = 1e-6;
        for (int j = 1; j <= 3; ++j) {
            double keep = set_.values[1][j];
            DVector up, down;
            set_.values[1][j] = keep + h;
            load(e);
            residual(up);
            set_.values[1][j] = keep - h;
            load(e);
            residual(down);
            set_.values[1][j] = keep;
            load(e);
            double largest = 0;
            for (int i = 1; i <= 3; ++i) largest = std::max(largest, std::fabs(J(i, j)));
            for (int i = 1; i <= 3; ++i)
                EXPECT_NEAR(J(i, j), (up[i] - down[i]) / (2 * h), 1e-7 * largest)
                    << "entry " << i << "," << j;
        }
    }

    std::unique_ptr<CellMesh> mesh_owned_ = std::make_unique<CellMesh>();
    std::unique_ptr<BVector> counts_owned_ = std::make_unique<BVector>();
    std::unique_ptr<SolutionSet> set_owned_ = std::make_unique<SolutionSet>();
    CellMesh& mesh_ = *mesh_owned_;
    BVector& counts_ = *counts_owned_;
    SolutionSet& set_ = *set_owned_;
    std::unique_ptr<MeshEvaluation> view_;
};

TEST_F(ElementArrays, LoadVectorsStiffnessAndMass) {
    BorrowedEvaluator e(ctx_->index);
    load(*e);
    for (double c : {1.0, 5.0}) {
        TreePtr tree(integral(new Tree(c)));
        DVector r;
        e->vol_galerkin(r, tree.get());
        ASSERT_EQ(r.length, 3);
        for (int i = 1; i <= 3; ++i) EXPECT_NEAR(r[i], c / 6, tol);
    }
    // A difference of integrals and a scalar minus the array.
    TreePtr diff(node(TreeOp::subop, integral(read("2 * x")), integral(new Tree(1.0))));
    DVector r;
    e->vol_galerkin(r, diff.get());
    // Integral of 2x φ_i minus integral of φ_i: 2·(1/12, 1/12·2... exact moments.
    const double moments[3] = {1.0 / 24, 1.0 / 12, 1.0 / 24};  // ∫ x φ_i
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(r[i], 2 * moments[i - 1] - 1.0 / 6, tol);

    TreePtr stiffness(node(TreeOp::addop, integral(febasis(1), 1), integral(febasis(2), 2)));
    DMatrix K;
    e->vol_jacobian(K, stiffness.get());
    const double k[3][3] = {{1, -0.5, -0.5}, {-0.5, 0.5, 0}, {-0.5, 0, 0.5}};
    TreePtr mass(integral(febasis()));
    DMatrix M;
    e->vol_jacobian(M, mass.get());
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            EXPECT_NEAR(K(i, j), k[i - 1][j - 1], tol);
            EXPECT_NEAR(M(i, j), (i == j ? 2.0 : 1.0) / 24, tol);
        }
    }
    // A one-column integrand adds nothing; neither does a boundary term.
    TreePtr constant(integral(new Tree(4.0)));
    DMatrix C;
    e->vol_jacobian(C, constant.get());
    TreePtr more(node(TreeOp::addop, integral(febasis()), bintegral(febasis())));
    DMatrix M2;
    e->vol_jacobian(M2, more.get());
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            EXPECT_EQ(C(i, j), 0);
            EXPECT_NEAR(M2(i, j), M(i, j), tol);
        }
    }
}

// The closed form of the boundary: the x-normal-weighted integral of 1 over
// the three sides is the divergence of (1, 0), zero; the x weighted integral
// of x is the cell's area.
TEST_F(ElementArrays, BoundaryResidualsUseTheOutwardNormal) {
    BorrowedEvaluator e(ctx_->index);
    load(*e);
    double closed = 0, flux = 0;
    for (int s = 1; s <= 3; ++s) {
        TreePtr one(bintegral(new Tree(1.0), 1)), xs(bintegral(read("x"), 1));
        DVector a, b;
        e->surf_galerkin(a, one.get(), s);
        e->surf_galerkin(b, xs.get(), s);
        for (int i = 1; i <= 3; ++i) closed += a[i], flux += b[i];
    }
    EXPECT_NEAR(closed, 0, tol);
    EXPECT_NEAR(flux, 0.5, tol);
}

TEST_F(ElementArrays, JacobiansAreDerivativesOfTheResidual) {
    BorrowedEvaluator e(ctx_->index);
    load(*e);
    // k = 1 + u²: residual of div(k grad u) and its hand-built Jacobian.
    TreePtr residual(node(TreeOp::addop, integral(read("(1 + u^2) * DX(u)"), 1),
                          integral(read("(1 + u^2) * DY(u)"), 2)));
    auto term = [](const char* du, int dc) {
        Tree* a = node(TreeOp::mulop, read(std::string("2 * u * ") + du), febasis());
        Tree* b = node(TreeOp::mulop, read("1 + u^2"), febasis(dc));
        return integral(node(TreeOp::addop, a, b), dc);
    };
    TreePtr jacobian(node(TreeOp::addop, term("DX(u)", 1), term("DY(u)", 2)));
    DMatrix J;
    e->vol_jacobian(J, jacobian.get());
    check_columns(*e, J, [&](DVector& r) { e->vol_galerkin(r, residual.get()); });

    // bintegral(u²) on the hypotenuse (side 1, opposite node 1).
    TreePtr side_r(bintegral(read("u^2")));
    TreePtr side_j(bintegral(node(TreeOp::mulop, read("2 * u"), febasis())));
    DMatrix S;
    e->surf_jacobian(S, side_j.get(), 1);
    check_columns(*e, S, [&](DVector& r) { e->surf_galerkin(r, side_r.get(), 1); });
}

TEST_F(ElementArrays, JacobianColumnCountMismatchStops) {
    FitList fits;
    problem_->fits = &fits;
    FitItem& item = *fits.item(fits.new_item());
    item.point_cell = 1;
    item.jvalues.Resize_rows(1, 2);
    item.jvalues[1][1] = 1, item.jvalues[1][2] = 2;
    BorrowedEvaluator e(ctx_->index);
    load(*e);
    Tree* val = new Tree(TreeOp::valop);
    val->index = 1;
    val->du1 = 1;
    TreePtr tree(integral(val));
    place(tree.get());
    DMatrix J;
    EXPECT_EQ(error_of([&] { e->vol_jacobian(J, tree.get()); }),
              "VOL_JACOBIAN Array size mismatch");
    EXPECT_TRUE(contains(out_.text(), "VOL_JACOBIAN Array size mismatch\n"));
}

// A VAL leaf of a variable carries its stored array only in the cell that
// holds the evaluation point; its plain value holds everywhere.
TEST_F(ElementArrays, ValArraysBelongToTheCellOfThePoint) {
    FitList fits;
    problem_->fits = &fits;
    FitItem& item = *fits.item(fits.new_item());
    item.value = 4.5;
    item.jvalues.Resize_rows(1, 3);
    for (int k = 1; k <= 3; ++k) item.jvalues[1][k] = 10 * k;
    BorrowedEvaluator e(ctx_->index);
    load(*e);
    e->locator->localize(DPoint3{0.25, 0.5, 0});
    struct Case {
        int du1;
        int point_cell;
        std::vector<double> expected;
    } cases[] = {
        {0, 1, {4.5}},
        {0, 2, {4.5}},
        {1, 1, {10, 20, 30}},
        {1, 2, {0}},
    };
    for (const Case& c : cases) {
        item.point_cell = c.point_cell;
        TreePtr val(new Tree(TreeOp::valop));
        val.tree->index = 1;
        val.tree->du1 = static_cast<uint8_t>(c.du1);
        DVector out;
        e->eval_ba(out, val.get());
        ASSERT_EQ(out.length, static_cast<int>(c.expected.size())) << c.du1 << c.point_cell;
        for (int k = 1; k <= out.length; ++k) EXPECT_EQ(out[k], c.expected[k - 1]);
    }
}

TEST_F(ElementArrays, BasisArrays) {
    BorrowedEvaluator e(ctx_->index);
    load(*e);
    e->locator->localize(DPoint3{0.25, 0.5, 0});
    const double b[3] = {0.25, 0.25, 0.5};
    struct Case {
        const char* text;
        std::function<double(double)> of;
    } cases[] = {
        {"LEAF(25, 0)", [](double v) { return v; }},
        {"3 * LEAF(25, 0)", [](double v) { return 3 * v; }},
        {"LEAF(25, 0) + 1", [](double v) { return v + 1; }},
        {"1 - LEAF(25, 0)", [](double v) { return 1 - v; }},
        {"0 / LEAF(25, 0)", [](double) { return 0.0; }},
        {"-LEAF(25, 0) / 2", [](double v) { return -v / 2; }},
        // The first term is evaluated even when the sum is empty.
        {"SUM(1, 3, 1, SUMVAR(1) * LEAF(25, 0))", [](double v) { return 3 * v; }},
        {"SUM(1, 1, 3, SUMVAR(1) * LEAF(25, 0))", [](double v) { return 6 * v; }},
        {"IF x > 0 THEN LEAF(25, 0) ELSE 2", [](double v) { return v; }},
    };
    for (const Case& c : cases) {
        TreePtr tree(read(c.text));
        DVector out;
        e->eval_ba(out, tree.get());
        ASSERT_EQ(out.length, 3) << c.text;
        for (int i = 1; i <= 3; ++i) EXPECT_NEAR(out[i], c.of(b[i - 1]), tol) << c.text;
    }
    TreePtr scalar(read("2 * x + 1"));
    DVector out;
    e->eval_ba(out, scalar.get());
    ASSERT_EQ(out.length, 1);
    EXPECT_NEAR(out[1], 1.5, tol);

    EXPECT_EQ(error_of([&] {
                  TreePtr t(read("SIN(LEAF(25, 0))"));
                  e->eval_ba(out, t.get());
              }),
              "Illegal Unary Operator in Basis Array");
    // At the vertex (0,0) two basis values are exactly 0.
    e->locator->localize(DPoint3{0, 0, 0});
    EXPECT_EQ(error_of([&] {
                  TreePtr t(read("1 / LEAF(25, 0)"));
                  e->eval_ba(out, t.get());
              }),
              "DIVIDE BY ZERO");
    EXPECT_TRUE(contains(out_.text(), "DIVIDE 1 / 0 : 1e-300\n"));
}

TEST_F(ElementArrays, NearlyEqualBranchesGiveNoWarning) {
    BorrowedEvaluator e(ctx_->index);
    load(*e);
    e->locator->localize(DPoint3{0.25, 0.5, 0});
    for (const char* text : {"IF x > 0.5 THEN LEAF(25, 0) ELSE 1.0005 * LEAF(25, 0)",
                             "IF x > 0.5 THEN LEAF(25, 0) ELSE 2 * LEAF(25, 0)"}) {
        TreePtr tree(read(text));
        tree.tree->index = 1;  // marked for the discontinuity check
        DVector out;
        e->eval_ba(out, tree.get());
        ASSERT_EQ(out.length, 3);
    }
    // Only the second IF differs by more than 0.1 %.
    EXPECT_TRUE(problem_->jacobian_discontinuity.load());
}

TEST_F(ElementArrays, CellIntegrals) {
    BorrowedEvaluator e(ctx_->index);
    load(*e);
    TreePtr two(new Tree(2.0)), x(read("x"));
    double sum = 0, squares = 0;
    e->square_integrate(sum, squares, two.get());
    EXPECT_NEAR(sum, 2 * 0.5, tol);
    EXPECT_NEAR(squares, 4 * 0.5, tol);
    EXPECT_NEAR(e->vol_integrate(x.get(), true), 1.0 / 6, tol);
    EXPECT_NEAR(e->vol_integrate(two.get(), false), 14, tol);
    // The hypotenuse has length √2; x runs along it from 1 to 0.
    EXPECT_NEAR(e->side_integrate(x.get(), 1, true), std::sqrt(2.0) / 2, tol);
    EXPECT_EQ(e->locator, &e->element.locator);
    EXPECT_EQ(e->context_tree, nullptr);
}

// The values of a staged parameter follow its number, one per stage.
TEST_F(ElementArrays, StagedParametersTakeTheirStagesValue) {
    IDRecord plain(BString("K"), 0), staged(BString("S"), 0);
    plain.kind = IDKind::Parameter;
    staged.kind = StagedParameter;
    class Parameter table;
    const int k = table.add(&plain);
    table.define(k, 0, 0, new Tree(2.0));
    const int first = table.add(&staged);
    for (int stage = 1; stage <= 4; ++stage) {
        const int n = stage == 1 ? first : table.add(&staged);
        table.define(n, 0, 0, new Tree(10.0 + stage));
    }
    problem_->definitions = &table;
    BorrowedEvaluator e(ctx_->index);
    struct Case {
        int stage;
        int number;
        double value;
        int definition;  // number of the parameter whose definition is used; 0 none
    } cases[] = {
        {3, first, 13, first + 2},
        {0, first, 11, first},
        {1, first, 11, first},
        {3, k, 2, k},
        {3, 0, 0, 0},
    };
    TreePtr stale(new Tree(0.5));
    for (const Case& c : cases) {
        problem_->stage = c.stage;
        Tree* definition = stale.get();  // must be overwritten
        EXPECT_EQ(e->eval_param(c.number, &definition), c.value) << c.stage << " " << c.number;
        EXPECT_EQ(definition, c.definition ? table.get(c.definition, 0) : nullptr);
    }
    EXPECT_EQ(e->eval_param(first), 13);
    problem_->definitions = nullptr;
}

/// The same triangle with the quadratic basis of a computational mesh:
/// functions 1-3 are the vertices' λi, 4-6 the sides' 4λiλj.
class QuadraticCell : public EvalFixture {
public:
    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        EvalFixture::SetUp();
        mesh_testing::one_triangle(mesh_);
        mesh_testing::link_cells(mesh_, true);
        mesh_.set_basis(2, 2, 0);
        mesh_.build_coefficients();
        ASSERT_EQ(mesh_.meshdof, 6);
        counts_.resize(1, 1);
        counts_[1] = 6;
        set_.basis_codes = &counts_;
        set_.values.Resize_rows(1, 6);
        view_ = std::make_unique<MeshEvaluation>(mesh_);
        problem_->mesh = view_.get();
        problem_->variable_count = 1;
        problem_->current_solution = &set_;
        problem_->volume_rule.select(2, 7);
        problem_->side_rule.select(1, 3);
        pool_->attach(&slot_);
    }
    void TearDown() override {
        problem_->mesh = nullptr;
        problem_->fits = nullptr;
        EvalFixture::TearDown();
    }
    void load(Evaluator& e) {
        e.bind_mesh(mesh_);
        e.set_solution(&set_, 0);
        mesh_.load_element(e.element, 1);
        e.locator = &e.element.locator;
        e.volume_weights();
        e.surface_weights();
    }
    /// The coefficients of a quadratic u: its vertex values, and on each
    /// side u at the midpoint minus the mean of the side's ends.
    void set_quadratic(const std::function<double(const DPoint3&)>& u) {
        const Basis& b = *mesh_.basis;
        mesh_.load_element(mesh_.element, 1);
        for (int j = 1; j <= b.Ndof; ++j) {
            const DofCode code = b.codes[j - 1];
            const int entity = (code >> 3) & 7;
            double c = 0;
            if ((code & 7) == node_coefficient) {
                c = u(mesh_.pos[mesh_.nodix(1, entity)]);
            } else {
                const DPoint3& a = mesh_.pos[mesh_.nodix(1, MeshLocal::tri_side[entity][0])];
                const DPoint3& z = mesh_.pos[mesh_.nodix(1, MeshLocal::tri_side[entity][1])];
                const DPoint3 mid{(a.x + z.x) / 2, (a.y + z.y) / 2, 0};
                c = u(mid) - (u(a) + u(z)) / 2;
            }
            set_.values[1][mesh_.element.ecofix[j]] = c;
        }
    }

    std::unique_ptr<CompMesh> mesh_owned_ = std::make_unique<CompMesh>(nullptr, 0, 0);
    std::unique_ptr<BVector> counts_owned_ = std::make_unique<BVector>();
    std::unique_ptr<SolutionSet> set_owned_ = std::make_unique<SolutionSet>();
    CompMesh& mesh_ = *mesh_owned_;
    BVector& counts_ = *counts_owned_;
    SolutionSet& set_ = *set_owned_;
    std::unique_ptr<MeshEvaluation> view_;
};

TEST_F(QuadraticCell, LoadVectorAndTheStiffnessOfAConstant) {
    BorrowedEvaluator e(ctx_->index);
    load(*e);
    ASSERT_EQ(e->element.NCOF, 6);
    // ∫λi = ∫4λiλj = 1/6 on this cell of area 1/2.
    TreePtr one(integral(new Tree(1.0)));
    DVector r;
    e->vol_galerkin(r, one.get());
    ASSERT_EQ(r.length, 6);
    for (int i = 1; i <= 6; ++i) EXPECT_NEAR(r[i], 1.0 / 6, tol) << i;

    // The vertex functions sum to 1, whose gradient is 0.
    TreePtr stiffness(node(TreeOp::addop, integral(febasis(1), 1), integral(febasis(2), 2)));
    DMatrix K;
    e->vol_jacobian(K, stiffness.get());
    ASSERT_EQ(K.I, 6);
    ASSERT_EQ(K.J, 6);
    for (int i = 1; i <= 6; ++i) {
        EXPECT_NEAR(K(i, 1) + K(i, 2) + K(i, 3), 0, tol) << i;
        for (int j = 1; j <= 6; ++j) EXPECT_NEAR(K(i, j), K(j, i), tol);
    }
    // Not trivially so: a side function has stiffness of its own.
    EXPECT_GT(K(4, 4), 0.5);
}

// u = x² + xy + 2y² is exact in the quadratic basis, and with f = -Δu = -6
// the weak form ∫∇u·∇φ - ∫fφ - ∮(∂u/∂n)φ vanishes in every entry; the
// rules integrate each term exactly.
TEST_F(QuadraticCell, AnExactSolutionBalancesItsVolumeAndSideTerms) {
    set_quadratic([](const DPoint3& p) { return p.x * p.x + p.x * p.y + 2 * p.y * p.y; });
    BorrowedEvaluator e(ctx_->index);
    load(*e);
    TreePtr volume(node(TreeOp::subop,
                        node(TreeOp::addop, integral(read("DX(u)"), 1), integral(read("DY(u)"), 2)),
                        integral(new Tree(-6.0))));
    TreePtr flux(node(TreeOp::negateop, node(TreeOp::addop, bintegral(read("DX(u)"), 1),
                                             bintegral(read("DY(u)"), 2))));
    DVector total, side_terms[4];
    e->vol_galerkin(total, volume.get());
    ASSERT_EQ(total.length, 6);
    for (int s = 1; s <= 3; ++s) {
        e->surf_galerkin(side_terms[s], flux.get(), s);
        ASSERT_EQ(side_terms[s].length, 6);
        for (int i = 1; i <= 6; ++i) total[i] += side_terms[s][i];
    }
    // Sums of terms of size about 1: rounding only.
    for (int i = 1; i <= 6; ++i) EXPECT_NEAR(total[i], 0, 1e-13) << i;
    // Each side carries weight of its own: leaving one out would show.
    for (int s = 1; s <= 3; ++s) {
        double largest = 0;
        for (int i = 1; i <= 6; ++i) largest = std::max(largest, std::fabs(side_terms[s][i]));
        EXPECT_GT(largest, 0.05) << s;
    }
}

// A VAL array of three entries belongs to a linear cell: against the six
// functions of this one it is a size error in a basis array and in a
// Jacobian.
TEST_F(QuadraticCell, ArraysOfTheWrongLengthStop) {
    FitList fits;
    problem_->fits = &fits;
    FitItem& item = *fits.item(fits.new_item());
    item.point_cell = 1;
    item.jvalues.Resize_rows(1, 3);
    for (int k = 1; k <= 3; ++k) item.jvalues[1][k] = k;
    BorrowedEvaluator e(ctx_->index);
    load(*e);
    e->locator->localize(DPoint3{0.25, 0.5, 0});
    auto val = [] {
        Tree* t = new Tree(TreeOp::valop);
        t->index = 1;
        t->du1 = 1;
        return t;
    };
    TreePtr sum(node(TreeOp::addop, val(), febasis()));
    place(sum.get());
    DVector out;
    EXPECT_EQ(error_of([&] { e->eval_ba(out, sum.get()); }), "Vector Size Mismatch.");

    TreePtr jacobian(integral(val()));
    place(jacobian.get());
    DMatrix J;
    EXPECT_EQ(error_of([&] { e->vol_jacobian(J, jacobian.get()); }),
              "VOL_JACOBIAN Array size mismatch");
}

}  // namespace
