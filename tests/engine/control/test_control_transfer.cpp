// Transfer files written from a solved run and read back: the solution of
// div(grad(u)) = 4 with u = x^2 + y^2 on the boundary is that quadratic, so
// quadratic cells carry it exactly, and its transferred values must give it
// back anywhere in the transferred mesh.

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "BatchRunTesting.h"
#include "control/ControlStage.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Tree.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEvaluation.h"
#include "plot/DataExport.h"
#include "plot/TransferFile.h"

namespace {

class RunTransfer : public BatchRunTest {
protected:
    RunEndStages stages;
};

// ORDER = 2 gives the cells the quadratic terms that x^2 + y^2 needs.
// ARestartStatementStartsFromTheFileValues inserts text before the first "VARIABLES" and the first
// "BOUNDARIES", so SELECT has to stay directly ahead of VARIABLES, and neither word may turn up
// earlier.
const char* quadratic =
    "TITLE 'quad'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4\n"
    "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=x^2+y^2 LINE TO (1,0) TO (1,1) TO (0,1) "
    "TO CLOSE\nEND\n";

/// An export of u and of the constant 2.5, like the restart export's items.
void add_items(DataExport& e, int regions) {
    // Each list below gets a newly allocated tree of its own; no node is shared between exprs and
    // region_exprs.
    e.exprs.push(new Tree(TreeOp::varble, 1));
    e.exprs.push(new Tree(2.5));
    // Names go in the same order as the expressions above: item 1 is u, item 2 the constant.
    e.expr_names.append("u");
    e.expr_names.append("c");
    e.region_exprs.allocate(2, 2);
    // The first index of region_exprs is the item, from 1, and each item gains one tree per
    // region.
    for (int r = 1; r <= regions; ++r) {
        e.region_exprs[1].push(new Tree(TreeOp::varble, 1));
        e.region_exprs[2].push(new Tree(2.5));
    }
}

TEST_F(RunTransfer, ASolvedRunIsWrittenPerMaterialAndReadBack) {
    // Starts as the opposite of the expected result, so a hook that did not run fails the test.
    bool written = false;
    int cells = 0, right = 0;
    stages.at_end = [&](PDEData& p) {
        CompMesh& mesh = *p.comp_mesh;
        cells = mesh.ncells;
        // The right half becomes material 2: its slots on x = 0.5 belong to both.
        ElementContext context;
        for (int c = 1; c <= mesh.ncells; ++c) {
            // A single mapped point decides for the whole cell, so a cell goes to one material or
            // the other and is not split.
            if (mesh.map_point(c, context).x > 0.5) {
                mesh.cellmat[c] = 2;
                ++right;
            }
        }
        DataExport e(PlotKinds::transfer, p.handle);
        e.format_version = 8;
        e.file_name.assign("quad_out.xfr");
        // One region is enough although there are two materials: the loop above changed cellmat
        // and left the cells' regions alone.
        add_items(e, 1);
        BorrowedEvaluator evaluator(p.mesh->element_mesh(), &p.uset, ::thread_index(), 0);
        written = e.transfer_export(*evaluator);
        // Puts the cells back to material 1 before the run carries on with this mesh.
        for (int c = 1; c <= mesh.ncells; ++c) mesh.cellmat[c] = 1;
    };
    run(quadratic, "quad");
    ASSERT_TRUE(written) << file("quad_log.txt");
    // Without a cell in material 2 there would be no interface, and the checks on the second block
    // and on shared slots would mean nothing.
    ASSERT_GT(right, 0);
    const std::string text = file("quad_out.xfr");
    // The constant is written with its value in the variable list, while u stands there by name
    // alone.
    EXPECT_NE(text.find(" 2 VARIABLES\n u\n c = 2.5 \n"), std::string::npos) << text.substr(0, 600);
    const size_t first = text.find(" COEFFICIENTS 1\n");
    const size_t second = text.find(" COEFFICIENTS 2\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);

    TransferFile t;
    t.path.assign((folder.path + "/quad_out.xfr").c_str());
    // Reading goes in a fixed order: open, header, body, close. The loaded mesh and coefficients
    // stay in t after the reader is closed.
    ASSERT_TRUE(t.open_reader(1 << 16, 10000));
    ASSERT_TRUE(t.read_header());
    t.load_transfer();
    t.close_reader();
    ASSERT_NE(t.core_mesh, nullptr);
    EXPECT_EQ(t.core_mesh->ncells, cells);
    ASSERT_EQ(t.items.size(), 2u);
    // Field 0 marks an item that has no coefficients in the file; its number is in value instead.
    EXPECT_EQ(t.items[1].field, 0);
    EXPECT_EQ(t.items[1].value, 2.5);
    // Slots on the interface were written from both sides.
    ASSERT_EQ(t.content.coefficients.size(), 2u);
    EXPECT_FALSE(t.xdupdata.empty());
    // A slot on x = 0.5 is counted once for each material, so the sum exceeds the number of
    // distinct slots.
    const size_t both = t.content.coefficients[0].size() + t.content.coefficients[1].size();
    EXPECT_GT(both, static_cast<size_t>(t.content.meshdof));

    // The finder is built on the loaded mesh before the first find_cell.
    t.core_mesh->finder.build_finder(*t.core_mesh, "Transferer");
    ElementContext at;
    at.bind_mesh(t.mesh->element_mesh());
    // The points take in the interface, where both materials supplied values, and places close to
    // the outer border. Expected values are 0.05 at (0.1, 0.2) and 0.5 at (0.5, 0.5).
    for (const DPoint3 p : {DPoint3{0.1, 0.2, 0}, DPoint3{0.5, 0.5, 0}, DPoint3{0.93, 0.71, 0},
                            DPoint3{0.999, 0.001, 0}}) {
        at.locator.x = p.x, at.locator.y = p.y, at.locator.z = 0;
        // The steps depend on each other: find the cell, load it, turn p into local coordinates,
        // then gather the coefficients of item 1 into tslice. Derivative orders 0, 0, 0 then give
        // the value itself.
        const int cell = t.mesh->find_cell(at.locator, p, true, 0, 0, 1e-6);
        ASSERT_GT(cell, 0);
        t.mesh->load_cell(at, cell);
        at.locator.localize(p);
        t.time_slice(at, 1, cell);
        // The solver's tolerance and the 12-character texts of the file.
        EXPECT_NEAR(at.locator.eval_derivative(0, 0, 0, at.tslice), p.x * p.x + p.y * p.y, 1e-6)
            << p.x << "," << p.y;
    }
}

TEST_F(RunTransfer, AFailedWriteShowsExportFailedAndTheRunGoesOn) {
    bool written = true;
    stages.at_end = [&](PDEData& p) {
        DataExport e(PlotKinds::transfer, p.handle);
        // On Linux this device opens normally but fails writes with "no space left", so the
        // failure comes while writing and not at the open.
        e.file_name.assign("/dev/full");
        add_items(e, 1);
        BorrowedEvaluator evaluator(p.mesh->element_mesh(), &p.uset, ::thread_index(), 0);
        written = e.transfer_export(*evaluator);
    };
    run(quadratic, "quad");
    EXPECT_FALSE(written);
    bool shown = false;
    for (const DialogRecorder::Call& c : dialogs.calls())
        shown = shown || (c.op == "askok" && c.message == "EXPORT FAILED.");
    EXPECT_TRUE(shown);
    // The failed export must not end the run, which still reaches its normal last line.
    EXPECT_NE(file("quad_log.txt").find("--DONE--"), std::string::npos);
}

TEST_F(RunTransfer, AFileThatCannotBeCreatedIsReportedAndNothingIsWritten) {
    bool written = true;
    stages.at_end = [&](PDEData& p) {
        DataExport e(PlotKinds::transfer, p.handle);
        // No items are added, because the open fails before they matter. The relative name is
        // resolved against the run's folder, as the expected message shows.
        e.file_name.assign("missing/folder/x.xfr");
        BorrowedEvaluator evaluator(p.mesh->element_mesh(), &p.uset, ::thread_index(), 0);
        written = e.transfer_export(*evaluator);
    };
    run(quadratic, "quad");
    EXPECT_FALSE(written);
    const std::string log = file("quad_log.txt");
    // The "(nil)" is how glibc prints a null pointer, so this text is tied to that library.
    EXPECT_NE(log.find("Can't Open TRANSFER Output File " + folder.path +
                       "/missing/folder/x.xfr (fex=(nil))"),
              std::string::npos)
        << log;
    bool asked = false;
    for (const DialogRecorder::Call& c : dialogs.calls())
        asked = asked || (c.op == "pause_quit" &&
                          c.message.find("Can't Open TRANSFER Output File") != std::string::npos);
    EXPECT_TRUE(asked);
}

/// Whole runs with the stages as built: the first run dumps its mesh and
/// writes its restart file, the second imports that mesh.
class TwoRuns : public BuiltStagesRunTest {
protected:
    static int count_of(const std::string& text, const std::string& part) {
        int n = 0;
        // The search moves on by one character, so overlapping matches count too: "aa" is found
        // twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

/// u at p from a restart file; -1 when the file or the point cannot be read.
double restart_value(const std::string& path, const DPoint3& p) {
    TransferFile t;
    t.path.assign(path.c_str());
    // The header is read only after a successful open. The value -1 cannot be mistaken for a
    // solution here, since x^2 + y^2 and x^2 are not negative.
    if (!t.open_reader(1 << 16, 10000) || !t.read_header()) return -1;
    t.load_transfer();
    t.close_reader();
    if (!t.core_mesh) return -1;
    t.core_mesh->finder.build_finder(*t.core_mesh, "Transferer");
    ElementContext at;
    at.bind_mesh(t.mesh->element_mesh());
    at.locator.x = p.x, at.locator.y = p.y, at.locator.z = 0;
    const int cell = t.mesh->find_cell(at.locator, p, true, 0, 0, 1e-6);
    // A point outside the mesh yields no cell number above 0, and load_cell must not be reached
    // with it.
    if (cell <= 0) return -1;
    t.mesh->load_cell(at, cell);
    at.locator.localize(p);
    t.time_slice(at, 1, cell);
    return at.locator.eval_derivative(0, 0, 0, at.tslice);
}

TEST_F(TwoRuns, TheSecondRunImportsTheFirstRunsMeshAndBothWriteTheirRestart) {
    run(quadratic, "quad");
    const std::string first = file("quad_log.txt");
    EXPECT_NE(first.find("Mesh Generation Complete"), std::string::npos) << first;
    EXPECT_NE(first.find("Mesh dump written to " + folder.path + "/quad_initialmesh.xfr"),
              std::string::npos)
        << first;
    const std::string dump = file("quad_initialmesh.xfr");
    // The mesh dump holds the mesh alone; solution values go to the restart file.
    EXPECT_EQ(dump.find("COEFFICIENTS"), std::string::npos);
    const std::string restart = file("quad_restart.xfr");
    EXPECT_NE(restart.find(" 1 VARIABLES\n U\n"), std::string::npos) << restart.substr(0, 500);
    // All cells share one material, hence one coefficient block.
    EXPECT_EQ(count_of(restart, " COEFFICIENTS "), 1);

    // With the first restart file gone, the one read below must come from the second run.
    std::remove((folder.path + "/quad_restart.xfr").c_str());
    // The switch is process-wide, so it is set for this run alone and cleared before any check can
    // leave the test.
    process_switches().timing = true;
    run_batch_job(folder.path + "/quad.pde");
    process_switches().timing = false;
    // The reader times each block and the whole read.
    const std::string debug = file("quad_debug.txt");
    for (const char* line : {"Timing: Node Data Time=", "Timing: SIDE Data Time=",
                             "Timing: Cell Data Time=", "Timing: Border Scale Data Time=",
                             "Timing: Total Transfer Time=", "Timing: Total Export Time="})
        EXPECT_NE(debug.find(line), std::string::npos) << line << "\n" << debug;
    const std::string second = file("quad_log.txt");
    // If the second log begins with the whole first log, that part is cut off, so that lines of
    // the first run cannot satisfy or spoil the checks below.
    const std::string run2 = second.size() > first.size() && second.rfind(first, 0) == 0
                                 ? second.substr(first.size())
                                 : second;
    EXPECT_NE(run2.find("Mesh Import Complete"), std::string::npos) << run2;
    EXPECT_EQ(run2.find("Mesh dump written"), std::string::npos) << run2;
    // An imported mesh is not dumped again, so the file stays the same byte for byte.
    EXPECT_EQ(file("quad_initialmesh.xfr"), dump);
    const std::string again = file("quad_restart.xfr");
    EXPECT_EQ(count_of(again, " COEFFICIENTS "), 1);

    // The restart's values are the solution on the imported mesh.
    EXPECT_NEAR(restart_value(folder.path + "/quad_restart.xfr", DPoint3{0.3, 0.6, 0}), 0.45, 1e-6);
}

TEST_F(TwoRuns, AOneDimensionalRunIsWrittenAndReadBack) {
    const char* rod =
        "TITLE 'rod'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ORDER = 2\nVARIABLES\n  u\n"
        "EQUATIONS\n  u: dxx(u) = 2\nBOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u)=0 LINE "
        "TO (1) POINT VALUE(u)=1\nEND\n";
    run(rod, "rod");
    const std::string dump = file("rod_initialmesh.xfr");
    // In one dimension the file has a single coordinate and no side or face lists, and the cell
    // header below announces two nodes and no sides, legs or neighbours.
    EXPECT_NE(dump.find(" 1 DIMENSIONS\n X\n"), std::string::npos) << dump.substr(0, 400);
    EXPECT_EQ(dump.find(" SIDES "), std::string::npos);
    EXPECT_EQ(dump.find(" FACES "), std::string::npos);
    EXPECT_NE(dump.find(" CELLS {#,flags(warp,bound),2nodes,0sides,0legs,0nabors,reg,mat,1cof}"),
              std::string::npos)
        << dump;
    // u = x^2, the cells of no material set written as material 1.
    EXPECT_NEAR(restart_value(folder.path + "/rod_restart.xfr", DPoint3{0.3, 0, 0}), 0.09, 1e-6);
}

TEST_F(TwoRuns, ADamagedInitialMeshIsReportedAndReplaced) {
    run(quadratic, "quad");
    const std::string dump = file("quad_initialmesh.xfr");
    // Cut inside the node list.
    write_file(folder.path + "/quad_initialmesh.xfr", dump.substr(0, dump.find(" NODES ") + 200));
    run_batch_job(folder.path + "/quad.pde");
    const std::string debug = file("quad_debug.txt");
    EXPECT_NE(debug.find("Abort Transfer: Invalid Transfer File\n '" + folder.path +
                         "/quad_initialmesh.xfr':"),
              std::string::npos)
        << debug;
    const std::string log = file("quad_log.txt");
    EXPECT_NE(log.rfind("Mesh Generation Complete"), std::string::npos) << log;
    // Meshing the same script again reproduces the dump exactly, so equality with the saved text
    // shows that the cut file was replaced.
    EXPECT_EQ(file("quad_initialmesh.xfr"), dump);
}

TEST_F(TwoRuns, ARestartStatementStartsFromTheFileValues) {
    run(quadratic, "quad");
    // Checks the source file first, so that a bad first run is not blamed on the restart.
    ASSERT_NEAR(restart_value(folder.path + "/quad_restart.xfr", DPoint3{0.3, 0.6, 0}), 0.45, 1e-6);
    // The second script stops before its solve: its restart file holds
    // exactly the values it started from.
    std::string again = quadratic;
    // Inserted just before VARIABLES, the line still belongs to the SELECT section.
    again.insert(again.find("VARIABLES"), "  DEBUG(DBINIT = 3)\n");
    again.insert(again.find("BOUNDARIES"), "INITIAL VALUES\n  RESTART('quad_restart.xfr')\n");
    // The new name keeps this run's restart file apart from quad_restart.xfr, which it reads.
    run(again, "again");
    const std::string log = file("again_log.txt");
    EXPECT_NE(log.find("Mesh Import Complete"), std::string::npos) << log;
    // With no linear step logged, the 0.45 checked below was not produced by a solve.
    EXPECT_EQ(log.find("Linear Step"), std::string::npos) << log;
    EXPECT_NEAR(restart_value(folder.path + "/again_restart.xfr", DPoint3{0.3, 0.6, 0}), 0.45, 1e-6)
        << log;
}

}  // namespace
