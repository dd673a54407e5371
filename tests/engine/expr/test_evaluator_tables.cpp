// TABLE lookups and transfer fields: keys from variables, time, coordinates
// and definitions, derivatives of linear tables and splines, direct
// indexing, range records, and a field of an earlier run's mesh read inside
// it, just outside it, and through the cell cache.

#include <cmath>
#include <memory>
#include <string>

#include "../mesh/MeshTesting.h"
#include "EvalTestSupport.h"
#include "control/DataTables.h"
#include "expr/SolutionSet.h"
#include "mesh/Locator.h"
#include "mesh/MeshEvaluation.h"
#include "expr/Parameter.h"

using namespace eval_testing;

namespace {

/// One transfer file of one field with nodal values, and a scalar item.
class NodalTransfer : public Transfer {
public:
    DVector values;
    bool read_header() override { return true; }
    void load_transfer() override {}
    void time_slice(ElementContext& c, int, int) override { c.gather_tslice(values, c.NCOF); }
};

class TransferFiles : public TransferLoads {
public:
    Transfer* file = nullptr;
    bool nodal_values_loaded(int, int) const override { return true; }
    Transfer* transfer_file(int n) const override { return n == 1 ? file : nullptr; }
};

void set_axis(DVector& v, std::initializer_list<double> xs) {
    v.resize(static_cast<int>(xs.size()), static_cast<int>(xs.size()));
    int i = 1;
    for (double x : xs) v[i++] = x;
}

Tree* num(double v) {
    return new Tree(v);
}

/// u = 2 + 3x + 5y on the problem mesh; g = 1 + 2x + 3y on the transfer
/// mesh: linear, so both are exact inside and extrapolated.
double u_at(double x, double y) {
    return 2 + 3 * x + 5 * y;
}
double g_at(double x, double y) {
    return 1 + 2 * x + 3 * y;
}

// Linear data through linear interpolants: a few roundings.
constexpr double tol = 1e-12;

class EvaluatorTables : public EvalFixture {
public:
    void SetUp() override {
        EvalFixture::SetUp();
        // The problem's mesh covers [0, 2]^2, the earlier run's [0, 1]^2.
        mesh_testing::grid3(mesh_);
        mesh_testing::two_triangles(old_);
        counts_.resize(1, 1);
        counts_[1] = 3;
        set_.basis_codes = &counts_;
        set_.values.Resize_rows(1, mesh_.pos.length);
        for (int n = 1; n <= mesh_.pos.length; ++n) {
            set_.values[1][n] = u_at(mesh_.pos[n].x, mesh_.pos[n].y);
        }
        transfer_.values.resize(old_.pos.length, old_.pos.length);
        for (int n = 1; n <= old_.pos.length; ++n) {
            transfer_.values[n] = g_at(old_.pos[n].x, old_.pos[n].y);
        }
        transfer_.items = {{1, 0}, {0, 7.5}};
        view_ = std::make_unique<MeshEvaluation>(mesh_);
        old_view_ = std::make_unique<MeshEvaluation>(old_);
        transfer_.mesh = old_view_.get();
        files_.file = &transfer_;
        problem_->mesh = view_.get();
        problem_->transfers = &files_;
        problem_->definitions = &definitions_;
        problem_->variable_count = 1;
    }
    void TearDown() override {
        problem_->mesh = nullptr;
        problem_->transfers = nullptr;
        problem_->definitions = nullptr;
        EvalFixture::TearDown();
    }
    /// The evaluator at a point of a problem cell, at time t.
    void place_at(Evaluator& e, int cell, double x, double y, double t = 0) {
        e.bind_mesh(mesh_);
        mesh_.load_element(e.element, cell);
        e.locator = &e.element.locator;
        e.locator->localize(DPoint3{x, y, 0});
        e.set_solution(&set_, t);
    }
    /// A table use reading table t with three keys; returns its number.
    int use(Table* t, uint16_t a, uint16_t b, uint16_t c) {
        TableReference r;
        r.args[0] = a, r.args[1] = b, r.args[2] = c;
        r.table = t;
        definitions_.table_refs.push_back(r);
        return static_cast<int>(definitions_.table_refs.size());
    }
    Tree* lookup(int ref, int dc1 = 0, int dc2 = 0) {
        Tree* t = new Tree(TreeOp::tableval, ref);
        t->dc1 = static_cast<uint8_t>(dc1);
        t->dc2 = static_cast<uint8_t>(dc2);
        place(t);
        return t;
    }
    Tree* transferred(int item, int dc1 = 0) {
        Tree* t = new Tree(TreeOp::xferval, 1);
        t->set_idat(item);
        t->dc1 = static_cast<uint8_t>(dc1);
        place(t);
        return t;
    }

    std::unique_ptr<FieldMesh> mesh_owned_ = std::make_unique<FieldMesh>();
    std::unique_ptr<FieldMesh> old_owned_ = std::make_unique<FieldMesh>();
    std::unique_ptr<BVector> counts_owned_ = std::make_unique<BVector>();
    std::unique_ptr<SolutionSet> set_owned_ = std::make_unique<SolutionSet>();
    std::unique_ptr<NodalTransfer> transfer_owned_ = std::make_unique<NodalTransfer>();
    FieldMesh& mesh_ = *mesh_owned_;
    FieldMesh& old_ = *old_owned_;
    BVector& counts_ = *counts_owned_;
    SolutionSet& set_ = *set_owned_;
    NodalTransfer& transfer_ = *transfer_owned_;
    std::unique_ptr<MeshEvaluation> view_;
    std::unique_ptr<MeshEvaluation> old_view_;
    TransferFiles files_;
    Parameter definitions_;
    TableList tables_;
};

TEST_F(EvaluatorTables, LinearTableKeyedByVariableAndTime) {
    Table* t = tables_.add("VT");
    DLinearTable& lt = t->linear;
    lt.dimension = 2;
    set_axis(lt.X, {0, 5, 10});
    set_axis(lt.Y, {0, 1});
    lt.F2.Resize_rows(2, 3);
    for (int j = 1; j <= 2; ++j) {
        for (int i = 1; i <= 3; ++i) lt.F2[j][i] = 2 * lt.X[i] + 3 * lt.Y[j];
    }
    const int ref = use(t, 5, 4, 0);  // variable 1, then time
    TreePtr value(lookup(ref)), dtime(lookup(ref, 2));
    BorrowedEvaluator e(ctx_->index);
    for (const double time : {0.25, 0.5}) {
        place_at(*e, 1, 0.5, 0.25, time);
        EXPECT_NEAR(e->eval(value.get()), 2 * u_at(0.5, 0.25) + 3 * time, tol);
    }
    place_at(*e, 2, 0.25, 0.75, 0.5);
    EXPECT_NEAR(e->eval(value.get()), 2 * u_at(0.25, 0.75) + 1.5, tol);
    EXPECT_NEAR(e->eval(dtime.get()), 3, tol);
    // An explicit point replaces the keys (the script reader's LOOKUP).
    const DPoint3 p{2.5, 0.5, 0};
    EXPECT_NEAR(e->eval_table(value.get(), &p), 6.5, tol);
}

TEST_F(EvaluatorTables, DerivativesOfLinearAndSplineTables) {
    Table* plane = tables_.add("XY");
    DLinearTable& lt = plane->linear;
    lt.dimension = 2;
    set_axis(lt.X, {0, 1, 2});
    set_axis(lt.Y, {0, 1, 2});
    lt.F2.Resize_rows(3, 3);
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= 3; ++i) lt.F2[j][i] = lt.X[i] * lt.Y[j];
    }
    const int xy = use(plane, 1, 2, 0);

    Table* curve = tables_.add("C");
    curve->spline = 1;
    curve->kind = 1;
    DVector a, f;
    set_axis(a, {0, 1, 2, 3, 4});
    set_axis(f, {1, 3, 5, 7, 9});
    curve->curve.fit(a, f, 3, 0);
    const int c = use(curve, 1, 0, 0);

    Table* surface = tables_.add("S");
    surface->spline = 1;
    surface->kind = 2;
    DVector2 grid;
    grid.Resize_rows(3, 3);
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= 3; ++i) grid[j][i] = lt.X[i] * lt.Y[j];
    }
    surface->surface.fit(lt.X, lt.Y, grid, 1, 0);
    const int s = use(surface, 1, 2, 0);

    Table* volume = tables_.add("V");
    volume->spline = 1;
    volume->kind = 3;
    const int v = use(volume, 1, 2, 3);

    struct Case {
        int ref, dc1, dc2;
        double value;
    };
    // At (0.5, 0.25): the bilinear x y has slopes (y, x) and a mixed
    // derivative of 1, which the linear table gives as 0; the cubic through
    // the line 2x + 1 is that line.
    const Case cases[] = {
        {xy, 0, 0, 0.125}, {xy, 1, 0, 0.25}, {xy, 2, 0, 0.5}, {xy, 1, 2, 0},    {xy, 1, 1, 0},
        {c, 0, 0, 2},      {c, 1, 0, 2},     {c, 1, 1, 0},    {s, 0, 0, 0.125}, {s, 1, 0, 0.25},
        {s, 2, 0, 0.5},    {s, 1, 2, 1},     {s, 1, 1, 0},
    };
    BorrowedEvaluator e(ctx_->index);
    place_at(*e, 1, 0.5, 0.25);
    for (const Case& k : cases) {
        TreePtr node(lookup(k.ref, k.dc1, k.dc2));
        EXPECT_NEAR(e->eval(node.get()), k.value, tol) << k.ref << " " << k.dc1 << k.dc2;
    }
    TreePtr node(lookup(v));
    EXPECT_EQ(error_of([&] { e->eval(node.get()); }), "3D Spline not implemented");
}

TEST_F(EvaluatorTables, DirectIndexing) {
    Table* line = tables_.add("L");
    line->linear.dimension = 1;
    set_axis(line->linear.X, {0, 1, 2});
    set_axis(line->linear.F1, {10, 20, 30});
    const int l = use(line, 1, 0, 0);
    Table* spline = tables_.add("S");
    spline->spline = 1;
    const int s = use(spline, 1, 0, 0);
    BorrowedEvaluator e(ctx_->index);
    place_at(*e, 1, 0.5, 0.25);
    auto entry = [&](int ref, double i) {
        Tree* t = new Tree(TreeOp::tablentry, ref);
        t->left = num(i);
        t->nleaf = 1;
        place(t);
        TreePtr owned(t);
        std::string message;
        double value = 0;
        message = error_of([&] { value = e->eval(t); });
        return message.empty() ? std::to_string(value) : message;
    };
    EXPECT_EQ(entry(l, 2), std::to_string(20.0));
    EXPECT_EQ(entry(l, 0), "Illegal Index");
    EXPECT_EQ(entry(l, 4), "Illegal Index");
    EXPECT_EQ(entry(s, 1), "Illegal Table Reference");
}

TEST_F(EvaluatorTables, OutOfRangeLookupsAreRecordedWhenAskedFor) {
    Table* line = tables_.add("L");
    line->linear.dimension = 1;
    set_axis(line->linear.X, {0, 1});
    set_axis(line->linear.F1, {0, 1});
    const int l = use(line, 1, 0, 0);
    TreePtr node(lookup(l));
    BorrowedEvaluator e(ctx_->index);
    place_at(*e, 4, 1.9, 1.5);
    e->eval(node.get());
    EXPECT_EQ(problem_->table_error().count, 0);
    problem_->CHECK_TABLES = 1;
    e->eval(node.get());
    const PDEData::TableError err = problem_->table_error();
    EXPECT_NE(err.count, 0);
    EXPECT_EQ(err.table, line);
    EXPECT_EQ(err.tree, node.get());
    EXPECT_DOUBLE_EQ(err.point.x, 1.9);
}

TEST_F(EvaluatorTables, TransferFieldInsideAndJustOutsideItsMesh) {
    TreePtr g(transferred(1)), gx(transferred(1, 1)), scalar(transferred(2));
    BorrowedEvaluator e(ctx_->index);
    place_at(*e, 1, 0.5, 0.25);
    EXPECT_NEAR(e->eval(g.get()), g_at(0.5, 0.25), tol);
    EXPECT_NEAR(e->eval(gx.get()), 2, tol);
    EXPECT_EQ(e->eval(scalar.get()), 7.5);
    // Just outside, without a cache, the finder's nearest cell extrapolates.
    place_at(*e, 4, 1.01, 0.5);
    EXPECT_NEAR(e->eval(g.get()), g_at(1.01, 0.5), tol);
}

TEST_F(EvaluatorTables, TransferThroughTheCellCache) {
    transfer_.reset_cache(problem_->mesh, mesh_.ncells);
    TreePtr g(transferred(1));
    BorrowedEvaluator e(ctx_->index);
    place_at(*e, 1, 0.5, 0.25);
    EXPECT_NEAR(e->eval(g.get()), g_at(0.5, 0.25), tol);
    EXPECT_EQ(transfer_.cell_cache[0].load(), 1);
    // The centre of problem cell 4 lies outside the old mesh: the walk from
    // the cached cell ends outside, and that is an error.
    place_at(*e, 4, 1.01, 0.5);
    OutputCapture out;
    EXPECT_EQ(error_of([&] { e->eval(g.get()); }),
              "Evaluation Point (1.01, 0.5, 0)\n is Outside TRANSFER Mesh");
    EXPECT_TRUE(contains(out.text(), "TRANSFER 1, ITEM 1, basis ")) << out.text();
    EXPECT_TRUE(contains(out.text(), "tag=(0,0,0,0) AC=(")) << out.text();
    EXPECT_LT(transfer_.cell_cache[3].load(), 0);
    // A cache filled for another mesh is not read.
    transfer_.cached_for = &old_;
    EXPECT_NEAR(e->eval(g.get()), g_at(1.01, 0.5), tol);
}

}  // namespace
