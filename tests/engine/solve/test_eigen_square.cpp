// The eigenvalues of -div(grad(u)) = lambda u on the unit square with u = 0 on
// its boundary, read from a script and solved by the subspace iteration on
// regular meshes of linear and quadratic triangles: pi^2 (m^2 + n^2), the
// convergence rate of each element order, both reduced solvers, and the
// orthogonality and shape of the modes.

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "AssemblyTesting.h"
#include "LogCapture.h"
#include "expr/Evaluator.h"
#include "solve/Eigensol.h"
#include "solve/InitialVal.h"
#include "solve/SolutionSetList.h"

using assembly_testing::square;

namespace {

const double pi = std::acos(-1.0);
/// pi^2 (m^2 + n^2) for (1, 1), (1, 2), (2, 1), (2, 2).
const double exact[5] = {0, 2 * pi* pi, 5 * pi* pi, 5 * pi* pi, 8 * pi* pi};

const char* script = "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + lambda*u = 0\n";

/// The square cut into k x k squares of side 1/k, each along its rising
/// diagonal, with linear or quadratic elements.
class EigenSquare : public ScriptAnalysis {
protected:
    std::unique_ptr<CompMesh> mesh;
    BVector counts;
    int k = 0;  ///< Squares per side.

    static void SetUpTestSuite() { BasisTable::build(); }
    void TearDown() override {
        mesh.reset();
        ScriptAnalysis::TearDown();
    }

    int node(int i, int j) const { return 1 + i + (k + 1) * j; }

    /// Reads and analyses the script (once per test), then meshes the square
    /// and fills the start vectors.
    void set_up(int squares, int order) {
        if (!read_) {
            read_script();
            if (HasFatalFailure()) return;
            read_ = true;
        }
        k = squares;
        // A new mesh: its tables and coefficient map are built again.
        problem.bctables_valid = 0;
        problem.activemap_valid = 0;
        mesh.reset();
        build_mesh(order);
        const int n = problem.variable_count;
        counts.resize(n, n);
        for (int v = 1; v <= n; ++v) counts[v] = static_cast<uint8_t>(order == 1 ? 3 : 6);
        problem.eigu.create(SolutionSetList::eigen_vector_count(problem.SUBSPACE, problem.MODES));
        for (int j = 1; j <= problem.eigu.count; ++j)
            problem.eigu[j].resize(problem.field_count(), 0, false, &counts);
        problem.current_solution = &problem.eigu[1];
        BorrowedEvaluator E(*mesh, &problem.eigu[1], thread_index(), 0.0);
        InitialVal::init_eigen(problem, *mesh, *E);
    }
    bool read_ = false;

    void read_script() {
        // SELECT MODES=4, as run control applies it before the script is read.
        problem.MODES = 4;
        problem.eigen = true;
        run.eigen = true;
        prepare(std::string(script) + square("VALUE(u)=0", "", "", "") + "END\n");
        if (HasFatalFailure()) return;
        const int n = problem.variable_count;
        problem.varactive.assign(n + 1, std::vector<uint8_t>(2, 1));
        grid_testing::one_region(run.domain);
        ASSERT_EQ(formulas.analyze_eq(), 1);
        // Degree 5 in the cells integrates the quadratic mass exactly.
        problem.volume_rule.select(2, 7);
        problem.side_rule.select(1, 3);
        problem.all_active = 1;
        problem.REGRID = 0;
        problem.ERRLIM = 1e-8;
        problem.strategy.direct = 1;
    }

    void build_mesh(int order) {
        const double h = 1.0 / k;
        mesh = std::make_unique<CompMesh>(&run.pde_slot, 0, 0);
        mesh->set_basis(2, 1, 0);
        grid_testing::triangle_grid(*mesh, k + 1, h);
        mesh_testing::link_cells(*mesh, true);
        mesh->set_basis(2, order, 0);
        grid_testing::tie_to_domain(*mesh, run.domain, [&](const DPoint3& p) {
            return node(static_cast<int>(std::lround(p.x * k)),
                        static_cast<int>(std::lround(p.y * k)));
        });
        mesh->build_coefficients();
    }

    /// The consistent P1 mass inner product of two coefficient rows.
    double mass_dot(const DVector& a, const DVector& b) const {
        const double area = 0.5 / (k * k);
        double sum = 0;
        auto cell = [&](int n0, int n1, int n2) {
            const int c[3] = {mesh->nodecoflist[1][n0], mesh->nodecoflist[1][n1],
                              mesh->nodecoflist[1][n2]};
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) sum += area / 12 * (p == q ? 2 : 1) * a[c[p]] * b[c[q]];
        };
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i) {
                cell(node(i, j), node(i + 1, j), node(i + 1, j + 1));
                cell(node(i, j), node(i + 1, j + 1), node(i, j + 1));
            }
        return sum;
    }
    /// The nodal interpolant of f.
    void interpolant(DVector& v, double (*f)(double, double)) const {
        v.resize(mesh->meshdof, mesh->meshdof);
        v.fill(0);
        for (int n = 1; n <= mesh->nnodes; ++n)
            v[mesh->nodecoflist[1][n]] = f(mesh->pos[n].x, mesh->pos[n].y);
    }

    /// Solves; the first four eigenvalues (real parts) and their imaginary parts.
    std::vector<double> solve(bool force_rgg, std::vector<double>* imaginary = nullptr) {
        FieldEigenSystem system(problem, *mesh);
        Eigensol solver(problem, system);
        EXPECT_EQ(force_rgg ? solver.real_eigen() : solver.complex_eigen(), 8);
        std::vector<double> values(5, 0);
        if (imaginary) imaginary->assign(5, 0);
        for (int j = 1; j <= 4; ++j) {
            values[j] = problem.eigenvalues_real[j];
            if (imaginary) (*imaginary)[j] = problem.eigenvalues_imag[j];
        }
        return values;
    }
};

}  // namespace

struct RateCase {
    int order;
    double finest;  ///< Relative error allowed at h = 0.025.
    bool direct;    ///< The quadratic system of h = 0.025 is too large to factor densely in a test.
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << "P" << c.order << (c.direct ? " direct" : " iterative");
}

class EigenRates : public EigenSquare, public testing::WithParamInterface<RateCase> {};

TEST_P(EigenRates, EachOrderConvergesAtItsRateToPiSquaredTimesMSquaredPlusNSquared) {
    const RateCase& c = GetParam();
    std::vector<std::vector<double>> errors;
    for (int squares : {10, 20, 40}) {
        SCOPED_TRACE(squares);
        set_up(squares, c.order);
        ASSERT_FALSE(HasFatalFailure());
        problem.strategy.direct = c.direct ? 1 : 0;
        const std::vector<double> lam = solve(false);
        std::vector<double> e(5, 0);
        for (int j = 1; j <= 4; ++j) {
            // Conforming elements approximate from above.
            EXPECT_GT(lam[j], exact[j]) << j;
            e[j] = (lam[j] - exact[j]) / exact[j];
            if (j > 1) {
                EXPECT_LE(lam[j - 1], lam[j] * (1 + 1e-12)) << "rising, " << j;
            }
        }
        errors.push_back(e);
    }
    const double p = c.order;
    for (int j = 1; j <= 4; ++j) {
        SCOPED_TRACE(j);
        for (size_t m = 1; m < errors.size(); ++m) {
            const double ratio = errors[m - 1][j] / errors[m][j];
            EXPECT_GE(ratio, std::pow(2.0, 2 * p - 1)) << m;
            EXPECT_LE(ratio, std::pow(2.0, 2 * p + 1)) << m;
        }
        EXPECT_LT(errors.back()[j], c.finest);
    }
}

// P1 errs by about lambda h^2 / 8, P2 by about (lambda h^2)^2 / 400.
INSTANTIATE_TEST_SUITE_P(Orders, EigenRates,
                         testing::Values(RateCase{1, 0.02, true}, RateCase{2, 1e-4, false}),
                         [](const testing::TestParamInfo<RateCase>& i) {
                             return "P" + std::to_string(i.param.order);
                         });

TEST_F(EigenSquare, QzAndZggevAgreeAndTheQzValuesAreReal) {
    set_up(10, 1);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<double> im_complex, im_real;
    const std::vector<double> complex_values = solve(false, &im_complex);
    set_up(10, 1);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<double> real_values = solve(true, &im_real);
    for (int j = 1; j <= 4; ++j) {
        EXPECT_NEAR(real_values[j], complex_values[j], 1e-8 * complex_values[j]) << j;
        EXPECT_LE(std::fabs(im_real[j]), 1e-9 * real_values[j]) << j;
        EXPECT_LE(std::fabs(im_complex[j]), 1e-9 * complex_values[j]) << j;
    }
    // The 49.348 pair may be numerically double; the others are plainly real.
    EXPECT_EQ(problem.eigen_types[1], 'R');
    EXPECT_EQ(problem.eigen_types[4], 'R');
    EXPECT_FALSE(problem.complex_eigenvalues);
}

TEST_F(EigenSquare, ModesAreOrthogonalAndTheDoublePairSpansBothProducts) {
    set_up(20, 1);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<double> lam = solve(false);
    auto mode = [&](int j) -> const DVector& { return problem.eigu[j].values[1]; };
    for (int i = 1; i <= 4; ++i)
        for (int j = i + 1; j <= 4; ++j) {
            if (std::fabs(lam[i] - lam[j]) < 1e-6 * lam[j]) continue;  // the double pair
            const double norms = std::sqrt(mass_dot(mode(i), mode(i)) * mass_dot(mode(j), mode(j)));
            EXPECT_LE(std::fabs(mass_dot(mode(i), mode(j))), 1e-3 * norms) << i << " " << j;
        }
    // Projection onto span(u2, u3) in the mass inner product.
    const double g22 = mass_dot(mode(2), mode(2)), g23 = mass_dot(mode(2), mode(3)),
                 g33 = mass_dot(mode(3), mode(3));
    const double det = g22 * g33 - g23 * g23;
    for (auto f : {+[](double x, double y) { return std::sin(pi * x) * std::sin(2 * pi * y); },
                   +[](double x, double y) { return std::sin(2 * pi * x) * std::sin(pi * y); }}) {
        DVector v;
        interpolant(v, f);
        const double b2 = mass_dot(v, mode(2)), b3 = mass_dot(v, mode(3));
        const double c2 = (g33 * b2 - g23 * b3) / det, c3 = (g22 * b3 - g23 * b2) / det;
        const double projected = c2 * b2 + c3 * b3;  // |P v|^2
        EXPECT_GE(std::sqrt(projected / mass_dot(v, v)), 0.99);
    }
}
