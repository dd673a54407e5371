// The small steps of the steady-state shell over an idle job: the status
// rows of the pad, the history of iterated equation sets and (with a mesh)
// the regrid decision at and below the regrid limit.

#include "../control/JobTesting.h"

#include <cmath>
#include <regex>
#include <memory>
#include <string>
#include <vector>

#include "../mesh/MeshTesting.h"
#include "LogCapture.h"
#include "runtime/ThreadContext.h"
#include "expr/Evaluator.h"
#include "expr/SolutionSet.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEvaluation.h"
#include "solve/CGSolve.h"

namespace {

// Calls the status, iteration-history and regrid steps of CGSolve directly on a hand-filled
// PDEData, so no solve has to run. A test builds a mesh with square() or line() where the step
// needs one, writes limits and cell measures itself, then calls the step. Effects are read from
// the SidePanel rows, the recorded dialogs, the log and the problem's own fields. Panel rows and
// log text accumulate, so tests that inspect new output first note where the old output ends.
// Setup runs in order: the idle job, the problem made on it, then the mesh made with the problem's
// handle.
class RegridDecision : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    RegridDecision() { problem = new PDEData(job, "heat", "d/", 1, false); }
    // Runs before the members are destroyed, so the order is spelled out here: the view goes
    // before the mesh it was built on, and both go before the problem whose handle the mesh was
    // given. The program kind is process-wide, so it is put back to gui for the tests that follow
    // the batch one.
    ~RegridDecision() override {
        set_program_kind(ProgramKind::gui);
        global_data().silent = false;
        view.reset();
        mesh.reset();
        delete problem;
    }
    std::string logged() { return idle.logged(); }
    /// The 4 x 4-node square of 18 linear triangles, as the run's mesh.
    void square() {
        mesh = std::make_unique<CompMesh>(problem->handle, 0, 0);
        mesh_testing::square_grid(*mesh, 4, true);
        mesh->build_coefficients();
        // No error estimate runs in these tests, so the measure is sized and zeroed by hand. A
        // test then raises single cells, and the rest stay below any positive limit.
        mesh->measure.resize(mesh->ncells, mesh->ncells);
        mesh->measure.fill(0);
        view = std::make_unique<MeshEvaluation>(*mesh);
        problem->mesh = view.get();
    }
    /// n line cells of length 1, the split history kept, as the run's mesh.
    void line(int n) {
        mesh = std::make_unique<CompMesh>(problem->handle, 0, 0);
        mesh->set_basis(1, 1, 0);
        for (int i = 0; i <= n; ++i) mesh->new_node({double(i), 0, 0}, 0);
        // Nodes count from 1 while the loop above places them from x = 0, so cell i joins node i
        // at x = i - 1 to node i + 1 at x = i. That is why n cells take n + 1 nodes.
        for (int i = 1; i <= n; ++i) mesh->make_cell1(i, i + 1, 1);
        mesh->resolve_nabors1();
        mesh->history = 1;
        mesh->build_coefficients();
        mesh->measure.resize(n, n);
        mesh->measure.fill(0);
        view = std::make_unique<MeshEvaluation>(*mesh);
        problem->mesh = view.get();
    }
    int split_check() {
        // The evaluator is borrowed under the problem's thread index and held just for this one
        // call.
        BorrowedEvaluator evaluator(problem->thread_index);
        return CGSolve::split_check(*problem, *mesh, *evaluator);
    }
    /// Labels and values of the rows appended since `first`, "label=value".
    static std::vector<std::string> rows_from(int first) {
        std::vector<std::string> rows;
        // Panel rows count from 1 and the last one is included. If nothing was appended, `first`
        // is count + 1 and the result is empty.
        for (int k = first; k <= SidePanel::count(); ++k)
            rows.push_back(std::string(SidePanel::label(k)) + "=" + SidePanel::value(k));
        return rows;
    }
    /// Variables: `fields` field variables, then `globals` global ones.
    void variables(int fields, int globals) {
        problem->variable_count = fields + globals;
        // Slot 0 is unused because variables count from 1. For variables(2, 1) the vector has 4
        // slots, variable 3 is global and first_global is 3; without globals first_global lies one
        // past the last field.
        problem->variables.resize(static_cast<size_t>(fields + globals + 1));
        for (int k = fields + 1; k <= fields + globals; ++k) problem->variable(k).global = true;
        problem->first_global = fields + 1;
    }

    TempFolder folder;
    DialogRecorder dialogs;
    IdleJob idle;
    // Members are initialized in the order they are declared, so `idle` must stay above this
    // pointer and above log_file, which both read from it. The constructor body then uses `job` to
    // create the problem.
    PDEThread* job = idle.job;
    PDEData* problem = nullptr;
    FILE* log_file = idle.log_file;
    std::unique_ptr<CompMesh> mesh;
    std::unique_ptr<MeshEvaluation> view;
};

TEST_F(RegridDecision, StatusRowsFollowTheTableOrder) {
    square();
    variables(2, 1);
    problem->constraint_count = 2;
    problem->grid_number = 3;
    problem->rms_error = 0.00123456789;
    problem->largest_error = 0.5;
    problem->space_error_record.letter = 'C';
    problem->space_error_record.variable = 2;
    problem->shown_set = 2;
    // The panel may already hold rows, so the first new one is count + 1. That row carries the
    // title, which puts the elapsed time at first + 1.
    const int first = SidePanel::count() + 1;
    CGSolve::ss_status(*problem);
    // 16 nodes carry unknowns: 16 x 2 fields + 1 global + 2 constraints.
    // The time rows show the run's minutes and seconds so far (a fresh job).
    const std::vector<std::string> expected = {"heat=",
                                               "Elapsed Time=    0:0",
                                               "CPU Time=",
                                               "Grid=3",
                                               "Nodes=16",
                                               "Cells=18",
                                               "DOF=16",
                                               "Unknowns=35",
                                               "",
                                               "RMS Xerr=0.001234568",
                                               "Max Xerr(V2)=0.5",
                                               "PDE set=2"};
    std::vector<std::string> rows = rows_from(first);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        // Elapsed time, CPU time and memory vary from run to run, so for these three rows just the
        // start of the text is compared. The memory row has an empty entry in the table and takes
        // its label here.
        if (k == 1 || k == 2 || k == 8) {
            const std::string head = k == 8 ? "Mem(KiB)=" : expected[k];
            // Searching backwards from position 0 can match at the start of the string only, which
            // makes this a prefix test.
            EXPECT_EQ(rows[k].rfind(head, 0), 0u) << rows[k];
            continue;
        }
        EXPECT_EQ(rows[k], expected[k]) << k;
    }
    EXPECT_EQ(SidePanel::label(problem->ss_rows.grid), std::string("Grid"));
    EXPECT_EQ(problem->ss_rows.time, first + 1);
    EXPECT_EQ(problem->status_row, first + 1);
    EXPECT_EQ(SidePanel::label(problem->ss_rows.set), std::string("PDE set"));
}

TEST_F(RegridDecision, OptionalRowsAndLabelsByState) {
    square();
    variables(1, 0);
    struct Case {
        int letter, stages, cell_limit, shown;
        bool resolve, table;
        std::vector<std::string> labels;  ///< After the title; time, memory and RMS left out.
    };
    // The mesh has 18 cells in each case. Limits of 18 and 17 both give "Cells>Limit" while 19
    // gives "Cells", so reaching the limit already counts. The last label follows the shown set:
    // -1 is the final set, 0 leaves the label blank and 4 is a numbered set. The letters G and C
    // lead to the G1 and V1 labels, and x with a resolve item to "Resolve Err".
    const std::vector<Case> cases = {
        {'G',
         0,
         40000000,
         0,
         false,
         false,
         {"Grid", "Nodes", "Cells", "DOF", "Unknowns", "Max Xerr(G1)", ""}},
        {'x',
         2,
         18,
         -1,
         true,
         false,
         {"Stage", "Grid", "Nodes", "Cells>Limit", "DOF", "Unknowns", "Resolve Err", "Final set"}},
        {0,
         0,
         17,
         0,
         false,
         true,
         {"Grid", "Nodes", "Cells>Limit", "DOF", "Unknowns", "TABLE RANGE Error", ""}},
        {'C',
         0,
         19,
         4,
         false,
         false,
         {"Grid", "Nodes", "Cells", "DOF", "Unknowns", "Max Xerr(V1)", "PDE set"}},
    };
    for (const Case& c : cases) {
        problem->space_error_record = MaxErr{};
        problem->space_error_record.letter = c.letter;
        problem->space_error_record.variable = 1;
        problem->stage_count = c.stages;
        problem->CELL_LIMIT = c.cell_limit;
        problem->shown_set = c.shown;
        problem->resolve_items.assign(c.resolve ? 1 : 0, 7);
        // The same problem serves each case, so a table error from an earlier one has to be
        // cleared before this case decides whether to set its own.
        problem->clear_table_error();
        if (c.table) problem->set_table_error(1, DPoint3{}, nullptr, nullptr);
        const int first = SidePanel::count() + 1;
        CGSolve::ss_status(*problem);
        std::vector<std::string> labels;
        for (int k = first + 1; k <= SidePanel::count(); ++k) {
            const std::string label = SidePanel::label(k);
            if (label == "Mem(KiB)" || label == "RMS Xerr" || label == "Elapsed Time" ||
                label == "CPU Time")
                continue;
            labels.push_back(label);
        }
        EXPECT_EQ(labels, c.labels) << "letter " << c.letter;
    }
}

TEST_F(RegridDecision, TheBatchProgramShowsNoStatus) {
    square();
    set_program_kind(ProgramKind::batch);
    const int before = SidePanel::count();
    CGSolve::ss_status(*problem);
    EXPECT_EQ(SidePanel::count(), before);
}

// Variable 2 is in both iterated groups yet is listed once, and the list comes out ascending
// although the first group names 2 before 1. Variable 3 belongs to the final set alone and is left
// out. The saved set still has rows for the three fields, listed or not, and one global.
TEST_F(RegridDecision, TheIteratedVariablesAreListedOnceWithoutTheFinalSet) {
    variables(3, 1);
    EquationGroupList& groups = problem->group_list;
    const int a = groups.add(1), b = groups.add(2), final_set = groups.add(4);
    groups.groups[a].add(2, 2, false);
    groups.groups[a].add(1, 1, false);
    groups.groups[b].add(2, 2, false);
    groups.groups[b].add(4, 4, false);
    groups.groups[final_set].add(3, 3, false);
    problem->iteration_groups = {static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                                 static_cast<uint8_t>(final_set)};
    CGSolve::analyze_iterations(*problem);
    std::vector<int> listed;
    for (int k = 1; k <= problem->iterated_vars.length; ++k)
        listed.push_back(problem->iterated_vars[k]);
    EXPECT_EQ(listed, (std::vector<int>{1, 2, 4}));
    EXPECT_STREQ(problem->usave.name, "usave");
    EXPECT_EQ(problem->usave.values.count, 3);
    EXPECT_EQ(problem->usave.globals.length, 1);
    // Without an iteration list nothing is recorded.
    problem->iteration_groups.clear();
    CGSolve::analyze_iterations(*problem);
    EXPECT_EQ(problem->iterated_vars.length, 0);
}

TEST_F(RegridDecision, TheIterationDifferenceIsTheRangeScaledPowerMean) {
    // Variable 1 (nodal, range 2) is listed and differs by 1 at every
    // node; two variables in all. p = 2^3: (0.5^8 / 2)^(1/8) = 0.5 x 2^(-1/8).
    variables(1, 1);
    EquationGroupList& groups = problem->group_list;
    const int g = groups.add(1);
    groups.groups[g].add(1, 1, false);
    problem->iteration_groups = {static_cast<uint8_t>(g)};
    problem->ENORM = 3;
    problem->measure_state.range.resize(2, 2);
    problem->measure_state.range[1] = 2;
    problem->measure_state.range[2] = 5;
    SolutionSet& u = problem->uset;
    u.resize(1, 1, false, nullptr);
    u.values[1].resize(9, 9);
    for (int c = 1; c <= 9; ++c) u.values[1][c] = 0.25 * c;
    u.globals[1] = 3;
    CGSolve::analyze_iterations(*problem);
    CGSolve::save_iterations(*problem);
    EXPECT_EQ(CGSolve::compare_iterations(*problem), 0);
    // The shift alternates in sign but has size 1 at each coefficient, so signed differences must
    // not cancel. Divided by the range of 2, each contributes 0.5.
    for (int c = 1; c <= 9; ++c) u.values[1][c] += (c % 2 ? 1 : -1);
    u.globals[1] = 40;  // not listed: never compared
    // Eighth roots are square roots three times: a few ulps.
    EXPECT_NEAR(CGSolve::compare_iterations(*problem), 0.5 * std::pow(2.0, -1.0 / 8), 1e-7);
    EXPECT_NEAR(CGSolve::compare_iterations(*problem), 0.4585020, 1e-7);
    // A listed global variable adds its one scaled difference.
    groups.groups[g].add(2, 2, false);
    CGSolve::analyze_iterations(*problem);
    // Saving again makes the shifted field values the new reference, so just the global change
    // below counts. It is 5 over a range of 5, or 1, and the mean over two variables gives (1 /
    // 2)^(1/8).
    CGSolve::save_iterations(*problem);
    u.globals[1] += 5;
    EXPECT_NEAR(CGSolve::compare_iterations(*problem), std::pow(0.5, 1.0 / 8), 1e-12);
}

TEST_F(RegridDecision, NoCellOverTheLimitMeansNoRegridAndNoQuestion) {
    square();
    problem->XERRLIM = 0.01;
    // The grid number already stands at the regrid limit, so the missing question is due to there
    // being no cell over the error limit.
    problem->grid_number = problem->regrid_limit = 10;
    mesh->measure[4] = 0.01;  // at the limit is not over it
    EXPECT_EQ(split_check(), 0);
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_EQ(problem->MERGERR, 0.01) << "a negative MERGERR takes its default";
    EXPECT_EQ(logged().find("GRID LIMIT"), std::string::npos);
}

TEST_F(RegridDecision, AtTheRegridLimitTheRunAsksOrStops) {
    struct Case {
        bool unattended, yes;
        int result_cells;  ///< Live cells afterwards.
    };
    // An unattended run stops without asking, an attended one asks once, and the answer decides.
    // Stopping returns the 3 cells over the limit and leaves the 18 cells alone. Going on refines
    // the mesh and moves the limit from 10 to 20. The 0 in the last case is no cell count; it just
    // selects the branch that expects more than 18.
    for (const Case c : {Case{true, true, 18}, Case{false, false, 18}, Case{false, true, 0}}) {
        square();
        dialogs.clear();
        // The log grows across the three cases. Flushing before taking the position makes the
        // search below start after the earlier cases, whose "GRID LIMIT" line would otherwise be
        // found in the last one.
        std::fflush(log_file);
        const long log_start = std::ftell(log_file);
        problem->no_dialogs = c.unattended;
        dialogs.yes = c.yes;
        problem->XERRLIM = 0.01;
        problem->GRIDLIMIT = 10;
        problem->grid_number = problem->regrid_limit = 10;
        problem->largest_error = 0.25;
        for (int k : {2, 7, 11}) mesh->measure[k] = 0.25;
        const int result = split_check();
        const std::string log = logged().substr(static_cast<size_t>(log_start));
        const std::vector<DialogRecorder::Call> asked = dialogs.calls();
        // This must be an ASSERT, because the checks below index the first recorded call.
        ASSERT_EQ(asked.size(), c.unattended ? 0u : 1u);
        if (!c.unattended) {
            EXPECT_EQ(asked[0].op, "askyesno");
            EXPECT_EQ(asked[0].title, global_data().program_title.c_str());
            EXPECT_EQ(asked[0].message,
                      "Regrid Limit (10) has been reached.\n 3 Cells exceed ERRLIM control\n"
                      "Maximum cell error is  0.250000\nDo you want to continue gridding?\n\n"
                      "(This regrid limit can be redefined.\nSee GRIDLIMIT in the Help Index.)");
        }
        if (c.result_cells == 18) {
            EXPECT_EQ(result, 3);
            EXPECT_NE(log.find("GRID LIMIT\n"), std::string::npos) << log;
            EXPECT_EQ(mesh->ncells, 18);
            EXPECT_EQ(problem->regrid_limit, 10);
        } else {
            EXPECT_GT(result, 0);
            EXPECT_EQ(log.find("GRID LIMIT"), std::string::npos) << log;
            EXPECT_GT(mesh->ncells, 18);
            EXPECT_EQ(problem->regrid_limit, 20);
        }
    }
}

TEST_F(RegridDecision, FewCellsOverTheLimitLowerTheSplitThreshold) {
    // 400 live cells: fewer than 20 over the limit split down to
    // XERRLIM x OVERSPLIT, so the 30 cells at half the limit split too.
    for (const int over : {19, 20}) {
        line(400);
        problem->XERRLIM = 1;
        problem->OVERSPLIT = 0.2;
        problem->CELLMERGE = 0;
        problem->grid_number = 1;
        problem->regrid_limit = 10;
        // The cells at 2 sit at 10, 20, 30 and so on, those at 0.5 at 15, 25 up to 305, so the
        // groups never overlap. With 19 over, the threshold falls to 1 x 0.2 and 19 + 30 = 49
        // cells split. With 20, which is 5 percent of 400, it stays at 1 and 20 split.
        for (int k = 1; k <= over; ++k) mesh->measure[10 * k] = 2;
        for (int k = 1; k <= 30; ++k) mesh->measure[10 * k + 5] = 0.5;
        MemoryFile out;
        FILE* const saved = current_context()->out;
        // The timing line goes to the current context's output, so that is pointed at a memory
        // file for this call. Both the output and the timing switch are restored before the text
        // is checked.
        current_context()->out = out.get();
        process_switches().timing = true;
        EXPECT_EQ(split_check(), over == 19 ? 49 : 20) << over;
        process_switches().timing = false;
        current_context()->out = saved;
        EXPECT_TRUE(std::regex_search(out.text(), std::regex("Timing: Split_Check ms=[0-9]+\n$")))
            << out.text();
    }
    // The merge threshold is XERRLIM x MERGERR.
    for (const double mergerr : {0.01, 0.001}) {
        line(4);
        problem->XERRLIM = 1;
        problem->CELLMERGE = 1;
        problem->MERGERR = mergerr;
        problem->grid_number = 1;
        problem->regrid_limit = 10;
        mesh->measure.fill(2);
        // This first pass splits the 4 cells, which gives the second pass halves that can be
        // merged again.
        ASSERT_EQ(split_check(), 4);
        // 0.005 lies between the two merge thresholds, 0.01 and 0.001. Merging therefore comes
        // into play in the first run only, and in the second just the 2 splits are counted.
        mesh->measure.fill(0.005);
        mesh->measure[1] = 2;
        mesh->measure[2] = 2;
        // Cells 1 and 2 (halves of the first cell) are split again.
        EXPECT_EQ(split_check(), mergerr == 0.01 ? 4 : 2) << mergerr;
    }
}

}  // namespace
