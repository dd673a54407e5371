// The one-dimensional heat equation u_t = u_xx on (0, 1), u = 0 at both
// ends, from u = sin(pi x) on 40 quadratic cells without regrid, run as a
// script through every stage: fixed steps converge at second order, and
// the step control lands on its plot times. The exact solution is
// e^(-pi^2 t) sin(pi x).

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "JobTesting.h"
#include "control/ControlStage.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/LocatorRecord.h"
#include "expr/Tree.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "plot/DoPlot.h"

namespace {

double exact_middle(double t) {
    return std::exp(-M_PI * M_PI * t);
}

/// Records each drawing's time and the cells it sees, and u(0.5) at every
/// history point, evaluated through the run's own evaluator (the mesh
/// generator's nodes need not fall on 0.5).
class Draws : public DoPlot::Driver {
public:
    std::vector<double> plot_times, times, middle;
    std::vector<int> plot_cells;
    void show_plots(PDEData& p, const NVector&) override {
        plot_times.push_back(p.current_time);
        int live = 0;
        const CompMesh& m = *p.comp_mesh;
        for (int c = 1; c <= m.ncells; ++c) live += (m.cellflags[c] & CellFlags::LIVE) ? 1 : 0;
        plot_cells.push_back(live);
    }
    int show_monitors(PDEData&, const NVector&, int) override { return 0; }
    void do_exports(PDEData&, const NVector&) override {}
    void history_point(PDEData& p, double t, SolutionSet& set, Evaluator& given, char) override {
        // A point value as the script's AT operator takes it: the cell found
        // by the mesh's finder, then the variable's leaf.
        BorrowedEvaluator other(given.owner);
        Evaluator& e = *other;
        e.problem = given.problem;
        e.locator = &e.element.locator;
        e.bind_mesh(p.mesh->element_mesh());
        e.set_solution(&set, t);
        Locator& at = *e.locator;
        const DPoint3 point{0.5, 0, 0};
        at.x = point.x, at.y = point.y, at.z = point.z;
        const int cell = p.mesh->find_cell(at, point, true, 0, 0, 0.001);
        EXPECT_GT(cell, 0);
        e.element.region = p.mesh->cell_region(std::abs(cell));
        Tree* u = new Tree(TreeOp::varble, 1, &p.variables[1].name);
        times.push_back(t);
        middle.push_back(e.eval(u));
        Free_Tree(u);
    }
    /// u(0.5) at the history point nearest t; NaN when none is within 1e-12.
    double at(double t) const {
        for (size_t k = 0; k < times.size(); ++k)
            if (std::fabs(times[k] - t) < 1e-12) return middle[k];
        return NAN;
    }
    void clear() { plot_times.clear(), times.clear(), middle.clear(), plot_cells.clear(); }
};

class HeatRun : public ::testing::Test {
protected:
    TempFolder folder;
    BatchProgram batch;
    DialogRecorder dialogs;
    Control& stages = Control::install();
    Draws draws;

    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        global_data().no_consolidated_output = true;
        DoPlot::set_driver(&draws);
    }
    void TearDown() override {
        DoPlot::set_driver(nullptr);
        set_control_stages(nullptr);
    }
    /// Runs the rod to t = 0.1 with the selectors and plots added.
    void run(const std::string& select, const std::string& plots) {
        const std::string script =
            "TITLE 'rod'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ORDER = 2\n  NGRID = 40\n"
            "  REGRID = OFF\n" +
            select +
            "VARIABLES\n  u\nINITIAL VALUES\n  u = sin(pi*x)\nEQUATIONS\n  u: dt(u) = "
            "dxx(u)\nBOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u)=0 LINE TO (1) POINT "
            "VALUE(u)=0\nTIME 0 TO 0.1\n" +
            plots + "HISTORIES\n  HISTORY(u) AT (0.5)\nEND\n";
        write_file(folder.path + "/rod.pde", script);
        draws.clear();
        StdoutCapture out;
        run_batch_job(folder.path + "/rod.pde");
        out_ = out.text();
    }
    std::string out_;  ///< What the last run printed.
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    /// The run log, then what the run printed.
    std::string log() { return read_file(folder.path + "/rod_log.txt") + out_; }
};

TEST_F(HeatRun, FixedStepsCutTheErrorFourfoldPerHalving) {
    std::vector<double> errors;
    for (const char* dt : {"0.01", "0.005", "0.0025"}) {
        SCOPED_TRACE(dt);
        run(std::string("  FIXDT = ") + dt + "\n", "");
        const double u = draws.at(0.1);
        ASSERT_TRUE(std::isfinite(u)) << log();
        // Every step on the generator's 40 cells: nothing regrids.
        EXPECT_GT(count(log(), "Cells="), 2);
        EXPECT_EQ(count(log(), "Cells="), count(log(), "Cells=40 ")) << log();
        // Every history point is one fixed step after the one before.
        for (size_t k = 2; k < draws.times.size(); ++k)
            EXPECT_NEAR(draws.times[k] - draws.times[k - 1], std::atof(dt), 1e-12) << k;
        errors.push_back(std::fabs(u - exact_middle(0.1)));
    }
    // The spatial error of 40 quadratic cells at the midpoint (below 1e-6)
    // is far under the time error of the smallest step (about 1e-4).
    for (size_t k = 1; k < errors.size(); ++k) {
        const double order = std::log2(errors[k - 1] / errors[k]);
        EXPECT_GE(order, 1.9) << errors[k - 1] << " " << errors[k];
        EXPECT_LE(order, 2.2) << errors[k - 1] << " " << errors[k];
    }
}

TEST_F(HeatRun, TheStepControlLandsOnEachPlotTimeAndDrawsItOnce) {
    run("  TERRLIM = 1e-5\n", "PLOTS\n  FOR T = 0.02, 0.05\n  ELEVATION(u) FROM (0) TO (1)\n");
    ASSERT_EQ(draws.plot_times.size(), 2u) << log();
    EXPECT_NEAR(draws.plot_times[0], 0.02, 1e-12);
    EXPECT_NEAR(draws.plot_times[1], 0.05, 1e-12);
    EXPECT_EQ(draws.plot_cells[0], 40);
    // A step ends on each plot time, and the run on its end time.
    for (double t : {0.02, 0.05, 0.1}) EXPECT_TRUE(std::isfinite(draws.at(t))) << t;
    EXPECT_NEAR(draws.times.back(), 0.1, 1e-12);
    // u(0.5) follows e^(-pi^2 t) within the step control's error at the
    // script's 1e-5 (at the default limit, ERRLIM, it is 2.7e-3 off at 0.1).
    for (double t : {0.05, 0.1}) {
        EXPECT_NEAR(draws.at(t) / exact_middle(t), 1, 5e-4) << t;
    }
    EXPECT_NEAR(exact_middle(0.05), 0.610498, 1e-6);
    EXPECT_NEAR(exact_middle(0.1), 0.372708, 1e-6);
}

}  // namespace
