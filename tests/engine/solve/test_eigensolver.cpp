// The pass and grid loops of the subspace eigensolver on a problem whose
// discrete eigenvalues are known exactly: -u'' = lambda u on (0, 1), u = 0 at
// both ends, linear elements, loaded into the run's global matrix.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../mesh/MeshTesting.h"
#include "MatrixTesting.h"
#include "StatusRecording.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "containers/QZLimits.h"
#include "control/PDEData.h"
#include "mesh/CoreMesh.h"
#include "mesh/MeshEvaluation.h"
#include "solve/Eigensol.h"
#include "solve/SolutionSetList.h"
#include "runtime/RTException.h"

namespace {

// Runs Eigensol's pass and grid loops against a one-dimensional chain whose discrete eigenvalues
// have a closed form. ChainSystem answers the solver's callbacks by loading K and the products B x
// into the master matrix of the shared PDEData, and it counts the calls so that tests can check
// the loops as well as the numbers. The fixture owns that PDEData and the captured log. A test
// builds the system, calls prepare, then overrides limits such as ERRLIM or REGRID, because
// prepare resets them, and then starts a solver. Modes, variables, nodes and subspace vectors
// count from 1.
const double pi = std::acos(-1.0);

/// n interior nodes of spacing h = 1/(n + 1): K = tridiag(-1, 2, -1)/h and
/// the consistent mass B = h tridiag(1, 4, 1)/6, with a symmetric scaling
/// that is not the identity so that the scaled forms matter. With a rotation
/// c a second variable v joins: K = [[L, -c B], [c B, L]], whose eigenvalues
/// are lambda_k +- i c.
class ChainSystem : public EigenSystem {
public:
    ChainSystem(PDEData& p, int nodes, double rotation = 0)
        : p_(p), n(nodes), c(rotation), h(1.0 / (nodes + 1)) {}

    // The tests give the same PDEData to the solver, which is how the rows loaded here and the
    // stop code set here reach its loops.
    PDEData& p_;
    const int n;
    const double c;
    // n counts interior nodes, so there are n + 1 elements: 40 nodes give h = 1/41.
    const double h;
    int variables() const { return c != 0 ? 2 : 1; }

    // What the loops asked for.
    int maps = 0, matrices = 0, residuals = 0, vectors = 0, splits = 0;
    std::vector<std::pair<bool, double>> measures;  ///< (accumulate, scale) per call.
    // The argument of the latest finish_measure call, kept so that a test can check the solver's
    // square root of MODES.
    double divisor = 0;
    int refinements = 0;  ///< split_check answers 1 this many times.
    /// Sets the stop code when this residual number comes.
    int stop_at_residual = 0, stop_code = 0;

    // Mode k of both matrices is sin(k pi x), so lambda is the quotient of their symbols: (2 - 2
    // ct)/h over h (4 + 2 ct)/6. For n = 1 and k = 1, h = 1/2 and ct = 0, which gives 6 * 4 / 2 =
    // 12, the same as K = 4 over B = 1/3. The value rises with k for k from 1 to n, so k also
    // numbers the modes from the lowest.
    static double exact(int k, int n) {
        const double h = 1.0 / (n + 1), ct = std::cos(k * pi * h);
        return 6 / (h * h) * (1 - ct) / (2 + ct);
    }

    // Maps rows for nodes 1 to n of each variable. The end nodes 0 and n + 1 get no row, which is
    // how u = 0 is imposed at both ends. The solver has to call this once per grid, before the
    // matrix is built.
    void map_rows() override {
        ++maps;
        MasterMatrix& m = p_.master;
        m.set_strategy(p_.strategy);
        m.reset_map();
        for (int v = 1; v <= variables(); ++v)
            for (int k = 1; k <= n; ++k) m.map_row('I', v, k);
        m.map_matrix();
    }

    // Adds stiffness * K + mass * B into the block of row variable v and column variable w, one 2
    // x 2 element at a time. An interior node belongs to two elements, so with stiffness 1 its
    // diagonal sums to 1/h + 1/h = 2/h, and with mass 1 to h/3 + h/3 = 4h/6, the entries of the
    // class comment. The loop starts at 0 and ends at n so that nodes 1 and n also receive both
    // halves.
    void load_pair(MasterMatrix& m, int v, int w, double stiffness, double mass) {
        DMatrix E;
        E.Create(2, 2, 0);
        for (int k = 0; k <= n; ++k) {
            E(1, 1) = E(2, 2) = stiffness / h + mass * h / 3;
            E(1, 2) = E(2, 1) = -stiffness / h + mass * h / 6;
            m.mixed_load_submatrix("IM", Nodes{k, k + 1}, Nodes{k, k + 1}, E, v, w);
        }
    }

    void build_matrix(SolutionSet&) override {
        ++matrices;
        MasterMatrix& m = p_.master;
        // The element loads accumulate, so a rebuild, as NONLINEAR asks for with every vector,
        // must start from zero or the entries would add up over the builds.
        m.zero();
        for (int v = 1; v <= variables(); ++v) load_pair(m, v, v, 1, 0);
        // The two coupling blocks have opposite signs. That makes the matrix unsymmetric and turns
        // each lambda_k into the pair lambda_k +- i c; equal signs would give the real values
        // lambda_k +- c instead.
        if (c != 0) {
            load_pair(m, 1, 2, 0, -c);
            load_pair(m, 2, 1, 0, c);
        }
        m.left.resize(m.T, m.T);
        m.right.resize(m.T, m.T);
        // The factors lie between 0.5 and 1.5, so none is zero, and they differ from row to row:
        // row 1 gets about 1.42 and row 4 about 0.62. A step that forgot to scale or unscale would
        // therefore distort the modes visibly.
        for (int t = 1; t <= m.T; ++t) m.left[t] = m.right[t] = 1 + 0.5 * std::sin(t);
        m.scale_matrix();
    }

    // Loads B x for the current vector, each variable with its own mass block. The neighbours
    // missing at k = 1 and k = n are the boundary nodes, whose value is zero. The right side must
    // carry the same scaling as the matrix, whose factors build_matrix sets, so the matrix has to
    // be built first.
    void build_residual(SolutionSet& u) override {
        ++residuals;
        // The count is already raised here, so it starts at 1 and the default stop_at_residual of
        // 0 matches no call.
        if (residuals == stop_at_residual) p_.stop_code = stop_code;
        MasterMatrix& m = p_.master;
        m.zero_rhs();
        for (int v = 1; v <= variables(); ++v) {
            const DVector& x = u.values[v];
            for (int k = 1; k <= n; ++k) {
                double b = 4 * x[k];
                if (k > 1) b += x[k - 1];
                if (k < n) b += x[k + 1];
                m.load_rhs("I+", v, k, b * h / 6);
            }
        }
        m.scale_rhs();
    }

    void prepare_vector(SolutionSet&) override { ++vectors; }
    // Returns 0.25, 0.5, 0.75 and so on over the life of the system, not per grid, so the value
    // tells which call it came from.
    double measure_mode(SolutionSet&, bool accumulate, double scale) override {
        measures.emplace_back(accumulate, scale);
        return 0.25 * static_cast<double>(measures.size());
    }
    double finish_measure(double d) override {
        divisor = d;
        return 0.75;
    }
    int split_check() override {
        ++splits;
        // The count drops with each question: starting from 2, the answers are 1, 1, 0, and 0 from
        // then on.
        return refinements-- > 0 ? 1 : 0;
    }
    // Counts the nodes of one variable, so the answer stays n when a second variable joins.
    int mesh_dof() const override { return n; }
};

/// A run of MODES m on the chain: the sets made and filled with seeded
/// start vectors, start estimates 1 as the initial values leave them.
class EigenRun : public testing::Test {
protected:
    PDEData problem;
    DebugCapture out;

    // Sets up the shared problem for one run; tests that loop over cases call it again each time
    // to undo the previous solve. The variables of the system decide the shape of the vectors, so
    // the system must exist first.
    void prepare(ChainSystem& system, int modes) {
        problem.MODES = modes;
        problem.ERRLIM = 1e-8;
        problem.REGRID = 0;
        problem.strategy.direct = 1;
        problem.variable_count = system.variables();
        problem.variables.resize(static_cast<size_t>(system.variables()) + 1);
        // The sets and the eigenvalue arrays cover the whole subspace, not just the wanted modes:
        // 8 of each for 4 modes.
        const int s = SolutionSetList::eigen_vector_count(problem.SUBSPACE, modes);
        problem.eigu.create(s);
        // The generator is seeded anew on each call, so runs on systems of the same size start
        // from identical vectors and differ only in the path or limits under test. Random entries
        // give each start vector a share of the low modes, which the iteration then amplifies.
        std::mt19937 gen(17);
        std::uniform_real_distribution<double> u(-1, 1);
        for (int k = 1; k <= s; ++k) {
            problem.eigu[k].values.Resize_rows(system.variables(), system.n);
            for (int v = 1; v <= system.variables(); ++v)
                for (int a = 1; a <= system.n; ++a) problem.eigu[k].values[v][a] = u(gen);
        }
        problem.eigenvalues_real.resize(s, s);
        problem.eigenvalues_imag.resize(s, s);
        problem.eigenvalues_real.fill(1);
        problem.eigenvalues_imag.fill(0);
    }

    // Counts over everything captured since the fixture was made, so the total covers all grids of
    // a run and would also include earlier runs of the same test.
    int passes_logged() {
        const std::string text = out.text();
        int count = 0;
        for (size_t at = text.find(" Pass "); at != std::string::npos;
             at = text.find(" Pass ", at + 1)) {
            ++count;
        }
        return count;
    }
    /// The change the log shows for pass p; -1 when absent.
    double logged_change(int p) {
        const std::string key = " Pass " + std::to_string(p) + " Lambda Err=";
        const std::string text = out.text();
        const size_t at = text.find(key);
        return at == std::string::npos ? -1 : std::stod(text.substr(at + key.size()));
    }
};

}  // namespace

// Solves the same chain by both paths and checks values, shapes and call counts. The four extra
// vectors speed up convergence: the share of unwanted modes in mode 4 shrinks per pass by about
// lambda_4 / lambda_9, near 16/81.
TEST_F(EigenRun, BothPathsConvergeToTheDiscreteEigenvaluesAndModes) {
    for (bool complex_path : {true, false}) {
        SCOPED_TRACE(complex_path ? "complex" : "real");
        ChainSystem system(problem, 40);
        prepare(system, 4);
        Eigensol solver(problem, system);
        EXPECT_EQ(complex_path ? solver.complex_eigen() : solver.real_eigen(), 8);
        EXPECT_LT(solver.passes, 22);
        for (int k = 1; k <= 4; ++k) {
            const double want = ChainSystem::exact(k, 40);
            // The loop stops when the change falls below 0.1 ERRLIM.
            EXPECT_NEAR(problem.eigenvalues_real[k], want, 1e-8 * want) << k;
            EXPECT_LE(std::fabs(problem.eigenvalues_imag[k]), 1e-9 * want) << k;
            if (!complex_path) {
                EXPECT_EQ(problem.eigen_types[static_cast<size_t>(k)], 'R');
            }
            // Mode k is sin(k pi x) at the nodes.
            const DVector& u = problem.eigu[k].values[1];
            // Computes the cosine of the angle between the computed and the exact mode, which
            // ignores sign and length. The bound 1 - 1e-8 allows an angle of about 1.4e-4.
            double dot = 0, uu = 0, ss = 0;
            for (int a = 1; a <= 40; ++a) {
                const double s = std::sin(k * pi * a / 41.0);
                dot += u[a] * s;
                uu += u[a] * u[a];
                ss += s * s;
            }
            EXPECT_GT(std::fabs(dot) / std::sqrt(uu * ss), 1 - 1e-8) << k;
            // RENORMALIZE (on by default): the largest |value| is the number of variables.
            double g = 0;
            for (int a = 1; a <= 40; ++a) g = std::max(g, std::fabs(u[a]));
            EXPECT_NEAR(g, 1.0, 1e-14) << k;
        }
        EXPECT_FALSE(problem.complex_eigenvalues);
        EXPECT_EQ(problem.eigenmode, 0);
        EXPECT_EQ(system.matrices, 1) << "one matrix per grid without NONLINEAR";
        // Each pass prepares all 8 subspace vectors, including the 4 beyond the wanted modes.
        EXPECT_EQ(system.vectors, 8 * solver.passes);
    }
}

// With a rotation of 3 the four wanted modes are two complex pairs. The complex path reports them
// through the flag complex_eigenvalues, the real path through the letters in eigen_types.
TEST_F(EigenRun, ComplexPairsAreFlaggedOnTheComplexPathAndTypedOnTheRealOne) {
    const double c = 3;
    double real_values[5] = {}, complex_values[5] = {};
    for (bool complex_path : {true, false}) {
        SCOPED_TRACE(complex_path ? "complex" : "real");
        ChainSystem system(problem, 20, c);
        prepare(system, 4);
        Eigensol solver(problem, system);
        complex_path ? solver.complex_eigen() : solver.real_eigen();
        // lambda_1 +- 3i, then lambda_2 +- 3i.
        for (int k = 1; k <= 4; ++k) {
            // The integer division maps k = 1, 2 to the first chain eigenvalue and k = 3, 4 to the
            // second, since both members of a pair share the real part.
            const double want = ChainSystem::exact((k + 1) / 2, 20);
            EXPECT_NEAR(problem.eigenvalues_real[k], want, 1e-8 * want) << k;
            // The absolute value leaves the order of the two signs within a pair open. The sign of
            // the first member is checked for the real path after the loop.
            EXPECT_NEAR(std::fabs(problem.eigenvalues_imag[k]), c, 1e-8 * want) << k;
            (complex_path ? complex_values : real_values)[k] = problem.eigenvalues_imag[k];
        }
        if (complex_path) {
            EXPECT_TRUE(problem.complex_eigenvalues);
        } else {
            EXPECT_EQ(std::string(problem.eigen_types.begin() + 1, problem.eigen_types.begin() + 5),
                      "PMPM");
            EXPECT_FALSE(problem.complex_eigenvalues) << "the real path clears it at its end";
        }
    }
    EXPECT_GT(real_values[1], 0);
}

// EIGITERATE counts the passes after the first, so the limit is EIGITERATE + 1. With one pass, the
// logged change also shows what the first pass is compared with: the values found in
// eigenvalues_real at the start.
TEST_F(EigenRun, PassLimitsAndTheFirstChangeAgainstTheEstimates) {
    struct Case {
        const char* name;
        int eigiterate;
        double estimate_factor;  ///< 0: the estimates 1.
        int passes;
    } cases[] = {
        {"EIGITERATE 0: one pass", 0, 0, 1},
        {"EIGITERATE 1: two passes", 1, 0, 2},
        {"estimates from the script", 0, 1.1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainSystem system(problem, 30);
        prepare(system, 4);
        problem.ERRLIM = 1e-14;  // never met, so the limit decides
        problem.EIGITERATE = c.eigiterate;
        // Nine entries, so that the indices 1 to 8 match the eigenvalue array; entry 0 is unused.
        std::vector<double> start(9, 1.0);
        if (c.estimate_factor != 0) {
            for (int k = 1; k <= 8; ++k) {
                start[k] = c.estimate_factor * ChainSystem::exact(k, 30);
                problem.eigenvalues_real[k] = start[k];
            }
        }
        // A capture of its own for each case keeps the pass lines of earlier cases out of the text
        // searched below.
        DebugCapture log;
        Eigensol solver(problem, system);
        solver.real_eigen();
        const std::string text = log.text();
        EXPECT_EQ(solver.passes, c.passes);
        // The loop goes one beyond the expected count, to show that no further pass was logged.
        for (int p = 1; p <= c.passes + 1; ++p) {
            const bool logged =
                text.find(" Pass " + std::to_string(p) + " Lambda Err=") != std::string::npos;
            EXPECT_EQ(logged, p <= c.passes) << p;
        }
        if (c.passes == 1) {
            // The change of the one pass is measured against the estimates.
            double sum = 0;
            // The logged change is the root mean square of the relative changes over the 4 wanted
            // modes, not over all 8 vectors. A value of 10 against a start of 1 contributes
            // (9/10)^2 = 0.81.
            for (int j = 1; j <= 4; ++j) {
                const double lam = problem.eigenvalues_real[j];
                sum += std::pow((lam - start[j]) / lam, 2);
            }
            const std::string key = " Pass 1 Lambda Err=";
            const double logged = std::stod(text.substr(text.find(key) + key.size()));
            EXPECT_NEAR(logged, std::sqrt(sum / 4), 1e-5 * std::sqrt(sum / 4));  // %g digits
        }
    }
}

// The stop code appears while the third residual is built. Code 104 lets the pass finish its 8
// vectors, while 105 ends it after the third; neither allows another pass.
TEST_F(EigenRun, StopCodesEndThePassesOrTheVectors) {
    struct Case {
        int code;
        int vectors;  ///< Solved in the one pass.
    } cases[] = {{104, 8}, {105, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The problem is shared by the cases, and the code left by the previous one would stop
        // this run early.
        problem.stop_code = 0;
        ChainSystem system(problem, 30);
        prepare(system, 4);
        problem.REGRID = 1;
        // Refinement is switched on and would be granted five times, so a single grid at the end
        // must be due to the stop code.
        system.refinements = 5;
        system.stop_at_residual = 3;  // during the third vector of the first pass
        system.stop_code = c.code;
        Eigensol solver(problem, system);
        solver.complex_eigen();
        EXPECT_EQ(solver.passes, 1);
        EXPECT_EQ(system.vectors, c.vectors);
        EXPECT_EQ(system.splits, 0) << "a code above 102 ends the grids";
        EXPECT_EQ(problem.grid_number, 1);
    }
    problem.stop_code = 0;
}

// A grid is followed by another when REGRID is on, split_check answers 1 and the limit is not yet
// reached. In the second case the answers 1, 1, 0 give three grids and three questions. In the
// third the question is still asked on grid 2 and answered 1, but the limit of 2 ends the run.
TEST_F(EigenRun, GridsFollowRegridAndTheGridLimit) {
    struct Case {
        const char* name;
        int regrid;
        int refinements;
        int gridlimit;
        int grids;
        int splits;
    } cases[] = {
        {"REGRID off runs one grid", 0, 5, 10, 1, 0},
        {"two refinements, then settled", 1, 2, 10, 3, 3},
        {"the grid limit", 1, 5, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainSystem system(problem, 20);
        prepare(system, 2);
        problem.REGRID = c.regrid;
        problem.GRIDLIMIT = c.gridlimit;
        system.refinements = c.refinements;
        // Both flags start as valid, so a 0 afterwards shows that the solver cleared them because
        // a refinement changed the mesh.
        problem.bctables_valid = problem.activemap_valid = 1;
        Eigensol solver(problem, system);
        solver.real_eigen();
        EXPECT_EQ(problem.grid_number, c.grids);
        EXPECT_EQ(system.splits, c.splits);
        EXPECT_EQ(system.maps, c.grids);
        EXPECT_EQ(system.matrices, c.grids);
        // The condition groups as (refinements > 0 && regrid) ? 0 : 1. The flags are also cleared
        // in the grid limit case, where one refinement did take place.
        EXPECT_EQ(problem.bctables_valid, c.refinements > 0 && c.regrid ? 0 : 1);
        EXPECT_EQ(problem.activemap_valid, c.refinements > 0 && c.regrid ? 0 : 1);
    }
}

// The modes are measured once the passes of a grid are over, so one grid with 3 modes gives 3
// calls however many passes it took.
TEST_F(EigenRun, TheErrorMeasureCoversTheWantedModesScaledByRootM) {
    for (bool complex_path : {true, false}) {
        SCOPED_TRACE(complex_path ? "complex" : "real");
        ChainSystem system(problem, 20, complex_path ? 3.0 : 0.0);
        prepare(system, 3);
        Eigensol solver(problem, system);
        complex_path ? solver.complex_eigen() : solver.real_eigen();
        ASSERT_EQ(system.measures.size(), 3u) << "one measure per wanted mode";
        for (int j = 1; j <= 3; ++j) {
            EXPECT_EQ(system.measures[j - 1].first, j > 1) << "accumulated from the second on";
            const double re = problem.eigenvalues_real[j], im = problem.eigenvalues_imag[j];
            // The complex path scales by the modulus of the eigenvalue, the real path by the
            // eigenvalue itself, which is real here because the rotation is 0.
            const double scale = complex_path ? std::hypot(re, im) : re;
            EXPECT_NEAR(system.measures[j - 1].second, scale, 1e-12 * std::fabs(scale)) << j;
        }
        // The last mode's measure (0.75 from the recorder) over sqrt(3).
        EXPECT_DOUBLE_EQ(problem.rms_error, 0.75 / std::sqrt(3.0));
        EXPECT_DOUBLE_EQ(system.divisor, std::sqrt(3.0));
        EXPECT_DOUBLE_EQ(problem.largest_error, 0.75);
    }
}

// EIGITERATE 2 gives 3 passes, and 2 modes give 4 subspace vectors, so the matrix is built 12
// times where a linear problem needs one build per grid. The tolerance is looser than elsewhere
// because the passes are cut off before convergence.
TEST_F(EigenRun, NonlinearRebuildsTheMatrixForEveryVector) {
    ChainSystem system(problem, 20);
    prepare(system, 2);
    problem.NONLINEAR = 1;
    problem.EIGITERATE = 2;
    problem.ERRLIM = 1e-14;
    Eigensol solver(problem, system);
    solver.real_eigen();
    EXPECT_EQ(solver.passes, 3);
    EXPECT_EQ(system.matrices, 3 * 4);
    EXPECT_NEAR(problem.eigenvalues_real[1], ChainSystem::exact(1, 20), 1e-6);
}

// A nonzero SUBSPACE is taken as it stands. Otherwise the sizes in the table follow the smaller of
// 2m and m + 8 for m modes: 4 modes give 8, while 10 give 18 rather than 20.
TEST(EigenSubspace, SizeFromModesOrSubspace) {
    struct Case {
        int subspace, modes, s;
    } cases[] = {{0, 4, 8}, {0, 3, 6}, {0, 10, 18}, {0, 1, 2}, {5, 4, 5}};
    for (const Case& c : cases) {
        EXPECT_EQ(SolutionSetList::eigen_vector_count(c.subspace, c.modes), c.s)
            << c.modes << " " << c.subspace;
    }
}

namespace {

/// The status rows of the calling thread, "label=value" each.
std::vector<std::string> status_rows() {
    std::vector<std::string> rows;
    for (int k = 1; k <= SidePanel::count(); ++k) {
        // Rows with an empty label are left out, so a cleared panel gives an empty list.
        if (*SidePanel::label(k))
            rows.push_back(std::string(SidePanel::label(k)) + "=" + SidePanel::value(k));
    }
    return rows;
}

/// The program kind for a scope.
struct ProgramScope {
    // The initializer runs before the constructor body, so it records the kind in force before the
    // body replaces it.
    ProgramKind before = program_kind();
    explicit ProgramScope(ProgramKind kind) { set_program_kind(kind); }
    ~ProgramScope() { set_program_kind(before); }
};

}  // namespace

// The rows describe the mesh attached to the problem: 9 nodes and unknowns, although the chain
// given to the solver has 3.
TEST_F(EigenRun, StatusRowsOfTheWindowAndNoneInTheBatchProgram) {
    TestMesh grid;
    mesh_testing::square_grid(grid, 3);  // 9 nodes, 8 cells
    MeshEvaluation view(grid);
    problem.mesh = &view;
    problem.title.assign("modes");
    problem.variable_count = 1;
    problem.variables.resize(2);
    problem.grid_number = 2;
    problem.rms_error = 1.0 / 3;
    problem.largest_error = 0.5;
    ChainSystem system(problem, 3);
    Eigensol solver(problem, system);
    struct Case {
        int cell_limit;
        const char* cells;
    } cases[] = {{40000000, "Cells=8"}, {8, "Cells>Limit=8"}};
    // The mesh has exactly 8 cells, so the second case shows that the label changes as soon as the
    // limit is reached, not only beyond it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cells);
        problem.CELL_LIMIT = c.cell_limit;
        {
            ProgramScope gui(ProgramKind::gui);
            solver.eig_status();
        }
        const std::vector<std::string> want{
            "modes=",       "Grid=2",     "Nodes=9",    c.cells,
            "DOF=9",        "Unknowns=9", "Mem(KiB)=0", "RMS Error=0.3333333",
            "Max Error=0.5"};
        EXPECT_EQ(status_rows(), want);
    }
    // The rows outlive the scope that wrote them, so they are cleared first; otherwise the old
    // rows would hide whether the batch call writes any.
    SidePanel::report_clear(1);
    ProgramScope batch(ProgramKind::batch);
    solver.eig_status();
    EXPECT_TRUE(status_rows().empty());
}

// Compares the recorded plot calls with the log of the same run. Two modes, one granted refinement
// and direct solves give two grids, several passes on each and one plot step per pass.
TEST_F(EigenRun, TheStatusPlotsShowEveryGridAndEveryPass) {
    set_program_kind(ProgramKind::gui);
    StatusPlotRecorder plots;
    ChainSystem system(problem, 20);
    prepare(system, 2);
    problem.REGRID = 1;
    problem.GRIDLIMIT = 10;
    system.refinements = 1;  // two grids
    Eigensol solver(problem, system);
    solver.complex_eigen();
    ASSERT_EQ(problem.grid_number, 2);
    const int passes = passes_logged();
    ASSERT_GT(passes, 2);

    // ERRLIM 1e-8; the floor OVERSHOOT (1e-6 in an eigenvalue run) below it.
    using Calls = std::vector<std::string>;
    const Calls errors = plots.setups(StatusPlotId::errors);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "errors 2 1e-08 1e-14");
    // Each grid starts the convergence plot afresh at 1, and each pass after
    // the first of a grid names the plot by its pass number.
    const Calls conv = plots.setups(StatusPlotId::convergence);
    ASSERT_FALSE(conv.empty());
    EXPECT_EQ(conv.front(), "convergence 2 1e-14");
    EXPECT_EQ(plots.count(StatusPlotId::convergence, "clear"), 2);
    EXPECT_EQ(plots.count(StatusPlotId::convergence, "rename log Convergence"), 2);
    int renamed = 0;
    // rfind with position 0 tests for a prefix, and the opening parenthesis separates names with a
    // pass number from the plain name set at the start of a grid. The first pass of each of the
    // two grids keeps the plain name, hence passes - 2.
    for (const std::string& c : conv) renamed += c.rfind("rename log Convergence(", 0) == 0;
    EXPECT_EQ(renamed, passes - 2);
    const auto starts = plots.points(StatusPlotId::convergence, 0);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].y, 1);

    // The change of every pass, as the log shows it, after its grid's start.
    const auto changes = plots.points(StatusPlotId::convergence, 1);
    // The curve holds a point for each pass plus one starting point for each of the two grids.
    ASSERT_EQ(static_cast<int>(changes.size()), passes + 2);
    std::vector<double> logged;
    const std::string text = out.text(), key = " Lambda Err=";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        logged.push_back(std::stod(text.substr(at + key.size())));
    ASSERT_EQ(static_cast<int>(logged.size()), passes);
    int pass = 0, k = 0;
    for (const auto& point : changes) {
        // A pass is plotted at x = 2 or later, so x = 1 identifies a starting point. The pass
        // number restarts there, while k runs on, because the log lists the passes of both grids
        // in one sequence.
        if (point.y == 1 && point.x == 1) {  // a grid's starting point
            pass = 0;
            continue;
        }
        ++pass;
        EXPECT_EQ(point.x, pass + 1) << "direct solves: one step per pass";
        // The log carries 6 digits.
        EXPECT_NEAR(point.y, logged[k], 1e-5 * logged[k]) << k;
        ++k;
    }
    // Per grid its mesh counts and its error measures.
    EXPECT_EQ(plots.points(StatusPlotId::nodes, 0).size(), 2u);
    EXPECT_EQ(plots.points(StatusPlotId::nodes, 1).size(), 2u);
    const auto largest = plots.points(StatusPlotId::errors, 0);
    const auto rms = plots.points(StatusPlotId::errors, 1);
    ASSERT_EQ(largest.size(), 2u);
    ASSERT_EQ(rms.size(), 2u);
    EXPECT_EQ(largest[1].x, 3);
    // On the second grid the last measure_mode call is the fourth and returns 1.0, so 0.75 here
    // can only come from finish_measure.
    EXPECT_EQ(largest[1].y, 0.75);
    EXPECT_EQ(rms[1].y, problem.rms_error);
}

// A pass whose reduced problem QZ cannot solve (here: no sweeps allowed)
// ends the eigen stage with the failure's name first, then the pass, grid
// and order, and what to try instead.
TEST_F(EigenRun, AReducedProblemThatQZCannotSolveNamesThePassAndWhatToTry) {
    ChainSystem system(problem, 40);
    prepare(system, 4);
    Eigensol solver(problem, system);
    // The sweep limit is global to the program, so it is saved here and put back after the solve;
    // otherwise later QZ solves in the same process would fail too.
    const int sweeps = qz_limits::sweeps_per_order;
    qz_limits::sweeps_per_order = 0;
    // If nothing is thrown, the message stays empty and the category 0, so the comparisons below
    // also catch a missing exception.
    std::string message;
    int category = 0;
    testing::internal::CaptureStdout();  // the error's record
    try {
        solver.real_eigen();
    } catch (const RTException& e) {
        message = e.message.get();
        category = e.category;
    }
    testing::internal::GetCapturedStdout();
    qz_limits::sweeps_per_order = sweeps;
    // An internal processing error, whose text leads with the failure.
    EXPECT_EQ(
        message,
        "Error: RGG failure\nThe reduced eigenproblem (order 8) of pass 1 on grid 1 could not be "
        "solved (code 8).\nTry another RANDOM_SEED, another number of MODES, or SELECT "
        "FORCE_RGG = OFF.\nAn internal processing error has occurred.\n"
        "       Please contact Torvell Inc.");
    EXPECT_EQ(category, 1);
}
