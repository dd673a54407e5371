// Whole runs through the stage functions as jobs of the batch program: the
// optimisation loop against closed-form optima, stages that mesh again, a
// stop with and without -P, DEBUG flags handed to BATCH children, and a
// time-dependent run against its exact solution.

#include <cmath>
#include <string>
#include <vector>

#include "JobTesting.h"
#include "control/ControlStage.h"
#include "host/GlobalData.h"
#include "domain/Domain.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "plot/DoPlot.h"
#include "plot/Plot.h"

namespace {

/// The built stages, recording what the run's problem holds when the run
/// ends; `stop_after_parse` turns the parse's result into a stop request.
class RecordingStages : public Control {
public:
    bool stop_after_parse = false;
    std::vector<double> final_values;  ///< Optimised parameters at the end.
    double opterrlim = -1;             ///< OPTERRLIM at the end.
    std::vector<int> next_results;     ///< Every result of the next-stage stage.
    int steps = 0;                     ///< Stages ended.
    /// Largest |u - exact| over the mesh nodes at the end, with `exact` set.
    double (*exact)(double x, double t) = nullptr;
    double node_error = -1;
    double end_time = 0;
    /// Per region (from 1): its "anyreconnect" and "insertnodes" entries; the
    /// run's insert-nodes and swap-legs switches.
    std::vector<int> any_reconnect, insert_nodes;
    /// Per region of the meshed domain (from 1): its layer (0 in 2-D) and
    /// its "swaplegs" entry.
    std::vector<int> region_layers, swap_legs;
    int run_insert = -1, run_swap = -1;
    std::vector<double> u_nodes;  ///< The first variable at each mesh node.
    std::vector<double> x_nodes;  ///< The nodes' first coordinates.
    /// The first history's samples of its first value, and its abscissas.
    std::vector<double> history, stages_seen;

    int do_parse(PDEData& p) override {
        const int result = Control::do_parse(p);
        return stop_after_parse ? PDEStop : result;
    }
    int do_nextstage(PDEData& p) override {
        ++steps;
        const int result = Control::do_nextstage(p);
        next_results.push_back(result);
        if (result == PDEDone) {
            final_values.clear();
            opterrlim = p.OPTERRLIM;
            for (int k = 1; k <= p.optimizer.values.length; ++k)
                final_values.push_back(p.optimizer.values[k]);
            if (exact) record_error(p);
            record_history(p);
            any_reconnect.assign(p.anyreconnect.begin() + 1, p.anyreconnect.end());
            insert_nodes.assign(p.insertnodes.begin() + 1, p.insertnodes.end());
            swap_legs.assign(p.swaplegs.begin() + 1, p.swaplegs.end());
            region_layers.clear();
            if (const Domain* d = p.comp_mesh ? p.comp_mesh->domain : nullptr) {
                for (int r = 1; r <= d->regions.count; ++r)
                    region_layers.push_back(d->regions[r]->layer);
            }
            record_nodes(p);
            run_insert = p.INSERT;
            run_swap = p.SWAP;
        }
        return result;
    }

private:
    void record_nodes(PDEData& p) {
        u_nodes.clear();
        x_nodes.clear();
        const CompMesh& mesh = *p.comp_mesh;
        for (int n = 1; n <= mesh.nnodes; ++n) {
            const int c = mesh.nodecoflist[1][n];
            u_nodes.push_back(c >= 1 ? p.uset.values[1][c] : 0.0);
            x_nodes.push_back(mesh.pos[n].x);
        }
    }
    void record_history(PDEData& p) {
        history.clear();
        stages_seen.clear();
        if (p.history_numbers.length < 1) return;
        auto* h = dynamic_cast<HistoryPlot*>(p.plot_list[p.history_numbers[1]]);
        if (!h || h->samples.count < 1 || h->samples[1].count < 1) return;
        const DVector& v = h->samples[1][1];
        for (int k = 1; k <= v.length; ++k) history.push_back(v[k]);
        for (int k = 1; k <= h->abscissa.length; ++k) stages_seen.push_back(h->abscissa[k]);
    }
    void record_error(PDEData& p) {
        const CompMesh& mesh = *p.comp_mesh;
        end_time = p.current_time;
        node_error = 0;
        const DVector& u = p.uset.values[1];
        for (int n = 1; n <= mesh.nnodes; ++n) {
            const int c = mesh.nodecoflist[1][n];
            if (c < 1) continue;
            node_error = std::max(node_error, std::fabs(u[c] - exact(mesh.pos[n].x, end_time)));
        }
    }
};

/// The plot driver's history sampling, with every drawing request only
/// recorded (the plot pages are not what these runs check).
class SamplingDriver : public DoPlot::Driver {
public:
    std::vector<std::string> calls;
    void show_plots(PDEData&, const NVector&) override { calls.push_back("plots"); }
    int show_monitors(PDEData&, const NVector&, int) override { return 0; }
    void do_exports(PDEData&, const NVector&) override { calls.push_back("exports"); }
    void history_point(PDEData& p, double t, SolutionSet& set, Evaluator& e, char kind) override {
        calls.push_back(std::string("history ") + kind);
        DoPlot::builtin().history_point(p, t, set, e, kind);
    }
    void show_eig_plots(PDEData&) override { calls.push_back("eigen plots"); }
};

class StageLoop : public ::testing::Test {
protected:
    TempFolder folder;
    BatchProgram batch;
    DialogRecorder dialogs;
    RecordingStages stages;

    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        global_data().no_consolidated_output = true;
        Control::install();
        set_control_stages(&stages);
    }
    void TearDown() override {
        set_control_stages(nullptr);
        global_data().parse_only = false;
    }
    void write(const std::string& name, const std::string& script) {
        write_file(folder.path + "/" + name + ".pde", script);
    }
    void run(const std::string& name, const std::string& script) {
        write(name, script);
        StdoutCapture out;
        run_batch_job(folder.path + "/" + name + ".pde");
    }
    std::string file(const std::string& name) { return read_file(folder.path + "/" + name); }
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

/// u'' = 0 on (0, 1), u(0) = 0, u(1) = a: u = a x exactly at any order, and
/// the objective given is exact in a as well.
std::string line_fit(const std::string& objective, const std::string& select = "") {
    return "TITLE 'fit'\nCOORDINATES\n  CARTESIAN1\n" + select +
           "VARIABLES\n  u\nDEFINITIONS\n  a = 0\n"
           "EQUATIONS\n  u: dxx(u) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=a\n" +
           objective + "\nEND\n";
}

TEST_F(StageLoop, TheSimplexFindsTheClosedFormOptimum) {
    struct Case {
        const char* name;
        std::string objective;
        double optimum;
        std::string select;
    } cases[] = {
        // (a - 0.7)^2 / 3: the minimum at 0.7.
        {"free", "MINIMIZE integral((u - 0.7*x)^2) VS a(0, 1)", 0.7, ""},
        // The same bowl upside down, bounded to [0, 0.5]: the optimum is the bound.
        {"bounded", "MAXIMIZE -integral((u - 0.7*x)^2) VS a(0, 1, 0, 0.5)", 0.5, ""},
        // Every step parses and meshes again: the parse takes the trial value.
        {"remeshed", "MINIMIZE integral((u - 0.7*x)^2) VS a(0, 1)", 0.7,
         "SELECT\n  STAGEGRID = ON\n"},
    };
    SamplingDriver driver;
    DoPlot::set_driver(&driver);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stages.final_values.clear();
        stages.steps = 0;
        driver.calls.clear();
        run("fit", line_fit(c.objective, c.select));
        const std::string log = file("fit_log.txt");
        ASSERT_EQ(stages.final_values.size(), 1u) << log << file("fit_debug.txt");
        // The search stops once the vertex values differ by less than
        // OPTERRLIM = ERRLIM * 1e-4 = 2e-7: (a - 0.7)^2 / 3 below 2e-7 puts a
        // within 8e-4 of the optimum.
        EXPECT_NEAR(stages.final_values[0], c.optimum, 1e-3) << log;
        EXPECT_DOUBLE_EQ(stages.opterrlim, 0.002 * 1e-4);  // unset: ERRLIM * 1e-4
        EXPECT_GT(stages.steps, 2);
        EXPECT_LT(stages.steps, 200);
        EXPECT_EQ(count(log, "End Optimization Step "), stages.steps) << log;
        EXPECT_EQ(log.find("END STAGE"), std::string::npos);
        EXPECT_NE(log.find("--DONE-- "), std::string::npos) << log;
        // Every step samples its stage; only the end draws the plots.
        std::vector<std::string> expected(static_cast<size_t>(stages.steps), "history S");
        expected.insert(expected.end(), {"plots", "exports"});
        EXPECT_EQ(driver.calls, expected);
    }
    DoPlot::set_driver(&DoPlot::builtin());
}

TEST_F(StageLoop, StagesKeepTheMeshUnlessTheyMeshAgain) {
    struct Case {
        const char* select;
        int result;       ///< What the first stage leads to.
        int generations;  ///< "Mesh Generation Complete" lines.
    } cases[] = {{"", PDEGridded, 1}, {"  STAGEGRID = ON\n", PDEDefined, 2}};
    const std::string body =
        "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + stage = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        stages.next_results.clear();
        run("heat", "TITLE 'heat'\nSELECT\n  STAGES = 2\n" + std::string(c.select) + body);
        const std::string log = file("heat_log.txt");
        ASSERT_EQ(stages.next_results.size(), 2u) << log;
        EXPECT_EQ(stages.next_results[0], c.result);
        EXPECT_EQ(stages.next_results[1], PDEDone);
        EXPECT_EQ(count(log, "Mesh Generation Complete"), c.generations) << log;
        EXPECT_EQ(count(log, "END STAGE 1"), 1);
        EXPECT_EQ(count(log, "END STAGE 2"), 1);
    }
}

TEST_F(StageLoop, StageHistoriesGainOneValuePerStageAcrossNewMeshes) {
    // u'' + stage = 0 with u = 0 at both ends: the integral of u is stage / 12.
    const std::string body =
        "VARIABLES\n  u\nEQUATIONS\n  u: dxx(u) + stage = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0\n"
        "HISTORIES\n  HISTORY(integral(u))\nEND\n";
    SamplingDriver driver;
    DoPlot::set_driver(&driver);
    for (const char* select : {"", "  STAGEGRID = ON\n"}) {
        SCOPED_TRACE(select);
        driver.calls.clear();
        run("bar", "TITLE 'bar'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  STAGES = 3\n" +
                       std::string(select) + body);
        ASSERT_EQ(stages.history.size(), 3u) << file("bar_log.txt") << file("bar_debug.txt");
        for (int k = 1; k <= 3; ++k) {
            // Quadratic elements integrate the parabola exactly: rounding only.
            EXPECT_NEAR(stages.history[k - 1], k / 12.0, 1e-9) << k;
        }
        EXPECT_EQ(stages.stages_seen, (std::vector<double>{1, 2, 3}));
        // Each stage samples its end before its final plots.
        const std::vector<std::string> stage = {"history S", "plots", "exports"};
        std::vector<std::string> expected;
        for (int k = 0; k < 3; ++k) expected.insert(expected.end(), stage.begin(), stage.end());
        EXPECT_EQ(driver.calls, expected);
    }
    DoPlot::set_driver(&DoPlot::builtin());
}

TEST_F(StageLoop, RegionsWithTheirOwnMeshControlsFillTheReconnectionLists) {
    struct Case {
        const char* controls;
        std::vector<int> any, insert;
        int run_insert, run_swap;
    } cases[] = {
        // No region of its own: every list empty, the run's switches cleared.
        {"", {0, 0}, {0, 0}, 0, 0},
        // Region 2 asks for insertions only; region 1 came before any control.
        {"    RECONNECT(INSERT)\n", {0, 1}, {0, 1}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controls);
        run("two",
            "TITLE 'two'\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
            "BOUNDARIES\n  REGION 1\n"
            "    START(0,0) VALUE(u)=0 LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
            "  REGION 2\n" +
                std::string(c.controls) +
                "    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\nEND\n");
        EXPECT_EQ(stages.any_reconnect, c.any) << file("two_log.txt") << file("two_debug.txt");
        EXPECT_EQ(stages.insert_nodes, c.insert);
        EXPECT_EQ(stages.run_insert, c.run_insert);
        EXPECT_EQ(stages.run_swap, c.run_swap);
    }
}

// In 3-D the cells' regions are those of the volume domain, one per 2-D
// region and layer: each takes the switches its layer gave, and the run's
// switches follow them.
TEST_F(StageLoop, LayersOfARegionKeepTheirOwnReconnectionSwitches) {
    struct Case {
        const char* select;
        const char* region;
        int lower_swap, upper_swap, run_swap;
    } cases[] = {
        // Swapping everywhere but in the lower layer.
        {"SELECT\n  RECONNECT(SWAP)\n", "    LAYER 'lower' RECONNECT(OFF)\n", 0, 1, 1},
        // Swapping in the upper layer only.
        {"", "    LAYER 'upper' RECONNECT(SWAP)\n", 0, 1, 1},
        // Swapping nowhere.
        {"SELECT\n  RECONNECT(SWAP)\n", "    RECONNECT(OFF)\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.select) + c.region);
        stages.region_layers.clear();
        stages.swap_legs.clear();
        run("layers", std::string("TITLE 'layers'\nCOORDINATES\n  CARTESIAN3\n") + c.select +
                          "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION\n"
                          "  SURFACE 'bottom' Z = 0\n  LAYER 'lower'\n  SURFACE 'middle' Z = 0.5\n"
                          "  LAYER 'upper'\n  SURFACE 'top' Z = 1\nBOUNDARIES\n"
                          "  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 'top' VALUE(u) = 1\n"
                          "  REGION 1\n" +
                          c.region +
                          "    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n");
        ASSERT_EQ(stages.region_layers, (std::vector<int>{1, 2}))
            << file("layers_log.txt") << file("layers_debug.txt");
        EXPECT_EQ(stages.swap_legs, (std::vector<int>{c.lower_swap, c.upper_swap}));
        EXPECT_EQ(stages.run_swap, c.run_swap);
    }
}

TEST_F(StageLoop, AnIterationBlockReachesTheCoupledSolution) {
    // u and v feed each other; solved as one coupled set they give the fixed
    // point the iteration block has to reach.
    auto script = [](const std::string& equations) {
        return "TITLE 'pair'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ERRLIM = 1e-6\n"
               "  REGRID = OFF\nVARIABLES\n  u\n  v\nEQUATIONS\n" +
               equations +
               "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u)=0 POINT VALUE(v)=0 "
               "LINE TO (1) POINT VALUE(u)=0 POINT VALUE(v)=0\nEND\n";
    };
    run("pair", script("  u: dxx(u) + 1 + 5*v = 0\n  v: dxx(v) + 5*u = 0\n"));
    const std::vector<double> coupled = stages.u_nodes;
    ASSERT_FALSE(coupled.empty()) << file("pair_log.txt");
    run("pair", script("  u: dxx(u) + 1 + 5*v = 0\nSTART_ITERATION\nTHEN\n"
                       "  v: dxx(v) + 5*u = 0\nEND_ITERATION\n"));
    const std::string log = file("pair_log.txt");
    EXPECT_NE(log.find("EQUATION ITERATION 3"), std::string::npos) << log;
    ASSERT_EQ(stages.u_nodes.size(), coupled.size()) << log;
    // The passes stop once they differ by less than ERRLIM relative to the
    // range of u (about 0.15); each pass shrinks the difference by (5/pi^2)^2.
    double largest = 0;
    for (size_t k = 0; k < coupled.size(); ++k)
        largest = std::max(largest, std::fabs(stages.u_nodes[k] - coupled[k]));
    EXPECT_LT(largest, 1e-5) << log;
}

TEST_F(StageLoop, AStagedOrderRenumbersTheKeptMesh) {
    // u'' + 6x = 0, u(0) = u(1) = 0: u = x - x^3. Galerkin solutions of this
    // 1-D problem are exact at the mesh nodes at every order, so the second
    // stage, renumbered for order 2 on the first stage's mesh, is exact there.
    stages.next_results.clear();
    run("bar",
        "TITLE 'bar'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  STAGES = 2\n  REGRID = OFF\n"
        "VARIABLES\n  u\nDEFINITIONS\n  ORDER = stage\nEQUATIONS\n  u: dxx(u) + 6*x = 0\n"
        "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0\n"
        "END\n");
    const std::string log = file("bar_log.txt");
    EXPECT_EQ(stages.next_results, (std::vector<int>{PDEGridded, PDEDone})) << log;
    // The options lines name each stage's order of u.
    const size_t first = log.find("(1) ");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("(2) ", first), std::string::npos) << log;
    EXPECT_EQ(count(log, "Mesh Generation Complete"), 1);
    ASSERT_FALSE(stages.u_nodes.empty());
    for (size_t k = 0; k < stages.u_nodes.size(); ++k) {
        const double x = stages.x_nodes[k];
        // The linear solve stops at rounding level: 1e-8 is far above it.
        EXPECT_NEAR(stages.u_nodes[k], x - x * x * x, 1e-8) << x;
    }
}

TEST_F(StageLoop, TheCoefficientsDebugFlagListsTheNumbering) {
    run("bar",
        "TITLE 'bar'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  DEBUG(COEFFICIENTS)\n"
        "VARIABLES\n  u\nEQUATIONS\n  u: dxx(u) + 1 = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0\nEND\n");
    const std::string debug = file("bar_debug.txt");
    EXPECT_NE(debug.find("NODECOF"), std::string::npos) << debug.substr(0, 3000);
    EXPECT_NE(debug.find(" COEFFICIENTS\n"), std::string::npos);
}

TEST_F(StageLoop, AStopEndsTheRunAndParseOnlySkipsItsLines) {
    struct Case {
        bool parse_only;
        bool stop_line, done_line;
    } cases[] = {{false, true, true}, {true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parse_only);
        stages.stop_after_parse = true;
        global_data().parse_only = c.parse_only;
        run("heat",
            "TITLE 'heat'\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
            "  REGION 1\n    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "END\n");
        global_data().parse_only = false;
        const std::string log = file("heat_log.txt");
        EXPECT_EQ(log.find("--STOP--") != std::string::npos, c.stop_line) << log;
        EXPECT_EQ(log.find("--DONE--") != std::string::npos, c.done_line) << log;
        EXPECT_EQ(log.find("Mesh Generation"), std::string::npos) << log;
        EXPECT_NE(log.find("END heat "), std::string::npos) << log;
    }
}

TEST_F(StageLoop, BatchChildrenKeepTheDebugFlagsOnlyUnderKeepdb) {
    struct Case {
        const char* keep;
        int special;  ///< SPECIALTEST after the child's preset.
    } cases[] = {{"  KEEPDB = ON\n", 1}, {"", 0}};
    write("child",
          "TITLE 'child'\nCOORDINATES\n  CARTESIAN1\nVARIABLES\n  u\nEQUATIONS\n  u: dxx(u) = 0\n"
          "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=1\n"
          "END\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        run("list", "BATCH 'child'\nSELECT\n" + std::string(c.keep) +
                        "  DEBUG(SPECIALTEST = 1, LINKCHECK = 1)\nEND\n");
        // A child writes into its parent's run log.
        const std::string log = file("list_log.txt");
        EXPECT_TRUE(log.find("START " + folder.path + "/child.pde") < log.find("END child "))
            << log;
        EXPECT_EQ(process_switches().debug_level(process_debug::SPECIALTEST), c.special);
        EXPECT_EQ(process_switches().debug_level(process_debug::LINKCHECK), 0);
        process_switches().set_debug(process_debug::SPECIALTEST, 0);
    }
}

double decaying_mode(double x, double t) {
    return std::exp(-M_PI * M_PI * t) * std::sin(M_PI * x);
}

TEST_F(StageLoop, ATimeDependentRunMatchesTheDecayingModeToItsErrlim) {
    stages.exact = decaying_mode;
    // exp(-pi^2 t) sin(pi x) at t = 0.1 peaks at 0.37. ERRLIM bounds the
    // estimated errors per step relative to the range 1, not the global
    // error: ten times ERRLIM leaves room for the accumulation over the steps
    // and the estimator's own inexactness.
    struct Case {
        const char* errlim;
        double bound;
    } cases[] = {{"1e-3", 1e-2}, {"1e-5", 1e-4}};
    std::vector<double> errors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errlim);
        stages.node_error = -1;
        run("rod",
            "TITLE 'rod'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ERRLIM = " + std::string(c.errlim) +
                "\n  ORDER = 2\nVARIABLES\n  u\nINITIAL VALUES\n  u = sin(pi*x)\n"
                "EQUATIONS\n  u: dt(u) = dxx(u)\nBOUNDARIES\n  REGION 1\n"
                "    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0\n"
                "TIME 0 TO 0.1\nEND\n");
        ASSERT_GE(stages.node_error, 0) << file("rod_log.txt");
        EXPECT_NEAR(stages.end_time, 0.1, 1e-9);
        EXPECT_LT(stages.node_error, c.bound) << file("rod_log.txt");
        errors.push_back(stages.node_error);
    }
    // The script's ERRLIM reaches the step control: a hundredfold tighter
    // limit gives a clearly smaller error.
    EXPECT_LT(errors[1], errors[0] / 5);
}

}  // namespace
