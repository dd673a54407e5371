// A whole moving-mesh run with reconnection: the unit square sheared into
// a parallelogram by two movers, with and without RECONNECT(SWAP). The
// reconnected mesh keeps its nodes, takes another triangulation of better
// shaped cells, stays consistent, and the run's debug file shows the cycles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "JobTesting.h"
#include "control/ControlStage.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "plot/DoPlot.h"
#include "toolkit/TriShape.h"

namespace {

/// The mesh as the last drawing sees it.
struct FinalMesh {
    // Live nodes in ascending node number, so the same index in two runs means the same node as
    // long as both keep the same numbering.
    std::vector<DPoint3> nodes;
    // Corner node numbers of each live cell, sorted within the cell and then across the list, so
    // two meshes compare equal whenever they hold the same triangles, whatever their cell order.
    std::vector<std::vector<int>> cells;
    bool all_counter_clockwise = true;
    // Null once the mesh check has nothing to report; the non-null start makes a run that never
    // drew fail the comparison with nullptr.
    const char* check = "not run";
    double mean_ratio = 0;
};

// Takes the place of the plot driver, draws nothing and copies the mesh out of the run. Each call
// of show_plots overwrites the copy, so the state at the last drawing is what remains.
class Capture : public DoPlot::Driver {
public:
    FinalMesh last;
    void show_plots(PDEData& p, const NVector&) override {
        CompMesh& m = *p.comp_mesh;
        FinalMesh f;
        // Nodes, cells and corners are numbered from 1; entries without the LIVE flag are skipped.
        for (int n = 1; n <= m.nnodes; ++n) {
            if (m.nodeflags[n] & NodeFlags::LIVE) f.nodes.push_back(m.pos[n]);
        }
        double sum = 0;
        int count = 0;
        for (int c = 1; c <= m.ncells; ++c) {
            if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
            std::vector<int> corners;
            DPoint2 q[3];
            for (int k = 1; k <= 3; ++k) {
                const DPoint3& a = m.pos[m.nodix(c, k)];
                corners.push_back(m.nodix(c, k));
                q[k - 1] = {a.x, a.y};
            }
            TriShape t;
            TriShape::evaluate(t, q[0], q[1], q[2]);
            // Written as a negation so that a NaN area fails too, along with zero and negative
            // ones.
            if (!(t.area > 0)) f.all_counter_clockwise = false;
            sum += t.ratio;
            ++count;
            // Sorting loses the orientation, so it comes after the corner points have been taken
            // in the cell's own order.
            std::sort(corners.begin(), corners.end());
            f.cells.push_back(corners);
        }
        std::sort(f.cells.begin(), f.cells.end());
        f.mean_ratio = count > 0 ? sum / count : 0;
        f.check = m.check_mesh("FINAL", 319, 0);
        last = f;
    }
    int show_monitors(PDEData&, const NVector&, int) override { return 0; }
    void do_exports(PDEData&, const NVector&) override {}
    void history_point(PDEData&, double, SolutionSet&, Evaluator&, char) override {}
};

class ReconnectRun : public ::testing::Test {
protected:
    TempFolder folder;
    BatchProgram batch;
    DialogRecorder dialogs;
    Control& stages = Control::install();
    Capture capture;

    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        global_data().no_consolidated_output = true;
        DoPlot::set_driver(&capture);
    }
    void TearDown() override {
        // The driver is a member of this fixture, so it is unhooked before the fixture is
        // destroyed.
        DoPlot::set_driver(nullptr);
        set_control_stages(nullptr);
    }
    // The two variants differ only in the RECONNECT line. The x speed 1.5*y with y held gives x =
    // x0 + 1.5*y0*t, so at t = 1 the corner (0, 1) has reached (1.5, 1) and (1, 1) has reached
    // (2.5, 1).
    FinalMesh run(const std::string& name, bool reconnect) {
        const std::string script =
            std::string("TITLE 'sheared'\nSELECT\n  MOVING = ON\n  ORDER = 2\n  REGRID = OFF\n") +
            (reconnect ? "  RECONNECT(SWAP)\n" : "") +
            "VARIABLES\n  u(threshold=1)\n  xm(threshold=1) = MOVE(x)\n"
            "  ym(threshold=1) = MOVE(y)\nINITIAL VALUES\n  u = x + y\nEQUATIONS\n"
            "  u: dt(u) + dx(u) + dy(u) = div(grad(u))\n  xm: div(grad(xm)) = 0\n"
            "  ym: div(grad(ym)) = 0\nBOUNDARIES\n  REGION 1\n"
            "    START(0, 0) VALUE(u) = x + y - 2*t VELOCITY(xm) = 1.5*y VELOCITY(ym) = 0\n"
            "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
            "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n  SUMMARY PRINT\n"
            "    REPORT INTEGRAL(u) AS \"u_int\"\nEND\n";
        write_file(folder.path + "/" + name + ".pde", script);
        // Clears the previous run's mesh, so a run that draws nothing returns empty cells and the
        // test stops there.
        capture.last = FinalMesh{};
        StdoutCapture out;
        run_batch_job(folder.path + "/" + name + ".pde");
        return capture.last;
    }
};

}  // namespace

TEST_F(ReconnectRun, TheShearedSquareIsReconnectedIntoBetterCells) {
    const FinalMesh plain = run("plain", false);
    const FinalMesh swapped = run("swapped", true);
    ASSERT_FALSE(plain.cells.empty());
    ASSERT_FALSE(swapped.cells.empty());
    // The same nodes: the motion is linear, which the movers carry exactly
    // up to the solver's tolerance.
    ASSERT_EQ(plain.nodes.size(), swapped.nodes.size());
    for (size_t k = 0; k < plain.nodes.size(); ++k) {
        EXPECT_NEAR(plain.nodes[k].x, swapped.nodes[k].x, 1e-6) << k;
        EXPECT_NEAR(plain.nodes[k].y, swapped.nodes[k].y, 1e-6) << k;
    }
    EXPECT_NE(plain.cells, swapped.cells) << "another triangulation";
    EXPECT_TRUE(swapped.all_counter_clockwise);
    EXPECT_EQ(swapped.check, nullptr);
    // A smaller ratio counts as the better shape here; the mean is over live cells.
    EXPECT_LT(swapped.mean_ratio, plain.mean_ratio);
    const std::string debug = read_file(folder.path + "/swapped_debug.txt");
    EXPECT_NE(debug.find("Mesh Reconnect Cycle="), std::string::npos);
    // The plain run must not mention reconnection at all, which ties the changed triangulation to
    // the switch.
    EXPECT_EQ(read_file(folder.path + "/plain_debug.txt").find("Mesh Reconnect"),
              std::string::npos);
}
