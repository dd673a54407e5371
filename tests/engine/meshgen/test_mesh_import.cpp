// Mesh import: a transfer made for this problem rebuilds its mesh; any
// other is refused, as a script error at the transfer request with the
// trap on, or as a logged abort with an empty mesh with it off. Transfer
// data are outside input: a number out of range is a mismatch, never an
// access out of bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "MeshGenTesting.h"
#include "control/HistoryImport.h"
#include "control/PlotObservers.h"
#include "meshgen/MeshImport.h"
#include "plot/Plot.h"
#include "runtime/RTException.h"

using meshgen_testing::MemoryTransfer;
using meshgen_testing::RecordingMesh;

namespace {

// Closes the text of a refusal, after the reason. With the trap off it is looked for in the log,
// with the trap on in the exception's message, so a change to this wording has to be made in the
// importer and here together.
constexpr const char* common_text =
    "\nTransferred mesh does not match local domain!\n(Boundary descriptions must match exactly.)";

// Tests change the transfer, `problem_` or `domain` first and then call `run_import`; the result
// stays in `mesh`, so it can be looked at after a refusal as well as after a success.
class Import : public meshgen_testing::SquareFixture {
protected:
    std::unique_ptr<MemoryTransfer> transfer() {
        return meshgen_testing::square_transfer(*domain, *problem_);
    }
    /// The import into a fresh mesh, trap off.
    bool run_import(MemoryTransfer& t, bool trap = false) {
        // Replaces the mesh of an earlier run, so tests that loop over cases see nothing left from
        // the case before. References into the old mesh don't survive this line.
        mesh = target();
        MeshImport import(*mesh);
        // With `trap` set a mismatch leaves here as an RTException and no value is returned; with
        // it off the result is false and the reason is in the log.
        return import.importmesh(t, trap);
    }
    // Looks at the counts only. Node lists held per joint are separate and need their own check,
    // as the mismatch test makes.
    void expect_empty() {
        EXPECT_EQ(mesh->nnodes, 0);
        EXPECT_EQ(mesh->ncells, 0);
        EXPECT_EQ(mesh->nsides, 0);
        EXPECT_EQ(mesh->nlegs, 0);
        EXPECT_EQ(mesh->validsides, 0);
    }
    std::unique_ptr<RecordingMesh> mesh;
};

TEST_F(Import, AMatchingTransferRebuildsTheMesh) {
    auto t = transfer();
    ASSERT_TRUE(run_import(*t));
    const std::string log = debug_text();
    // `rfind` with position 0 can match only at the very start, so these two lines must be the
    // first thing logged. The import time is searched for with `find` instead, because its figure
    // changes from run to run.
    EXPECT_EQ(log.rfind("IMPORTMESH(square) \n"
                        "Trap=0 NDIM=2 NB=3 NAB=3 NODES=5 CELLS=4 SIDES=8 LEGS=0 imaging=0 "
                        "time(0)=0\n",
                        0),
              0u)
        << log;
    EXPECT_NE(log.find("Import Mesh Time="), std::string::npos);
    const CompMesh& S = *t->owned_mesh;
    // The counts are asserted, not just expected: the loops below index both meshes up to the
    // transfer's counts and would read past the end of a smaller mesh.
    ASSERT_EQ(mesh->nnodes, S.nnodes);
    ASSERT_EQ(mesh->ncells, S.ncells);
    ASSERT_EQ(mesh->nsides, S.nsides);
    for (int v = 1; v <= S.nnodes; ++v) {
        // Compared with plain equality, without a tolerance: the import must carry coordinates
        // over unchanged, not recompute them.
        EXPECT_EQ(mesh->pos[v].x, S.pos[v].x);
        EXPECT_EQ(mesh->pos[v].y, S.pos[v].y);
        EXPECT_EQ(mesh->nodekind[v], S.nodekind[v]);
    }
    for (int c = 1; c <= S.ncells; ++c) {
        for (int k = 1; k <= 3; ++k) {
            EXPECT_EQ(mesh->nodix(c, k), S.nodix(c, k));
            EXPECT_EQ(mesh->nabor(c, k), S.nabor(c, k));
            EXPECT_EQ(mesh->sidix(c, k), S.sidix(c, k));
        }
        EXPECT_EQ(mesh->cellreg[c], 1);
    }
    ASSERT_EQ(mesh->borderlists.count, 1);
    EXPECT_STREQ(mesh->borderlists.name, "borders");
    EXPECT_EQ(mesh->borderlists[1].length, 4);
    EXPECT_EQ(mesh->borderlists[1].value[2], 0.25);
    // Every joint has its node, and the mesh was checked once as imported.
    for (int j = 1; j <= 4; ++j) {
        ASSERT_EQ(mesh->jnodelist[j].length, 1);
        // Nodes 1 to 4 sit on joints 1 to 4 in the same order, so each joint's list holds just the
        // node with the joint's own number; node 5 belongs to no joint.
        EXPECT_EQ(mesh->jnodelist[j][1], j);
    }
    // Comparing the whole list also shows what was not called: without a periodic entry in the
    // domain, `map_2d_periodics` must be absent.
    EXPECT_EQ(mesh->calls, (std::vector<std::string>{"check_mesh IMPORTED 23"}));
    // The largest extent over NGRID, lowered to no edge shorter than it.
    EXPECT_DOUBLE_EQ(domain->max_cell, 0.25);
    EXPECT_DOUBLE_EQ(domain->min_spacing, 0.25);
}

TEST_F(Import, TimesAndImagesComeWithTheMesh) {
    auto t = transfer();
    t->has_time = t->has_deltat = 1;
    t->file_time = 2.5;
    t->file_deltat = 0.1;
    problem_->RESTART_DTCUT = 0.5;
    // One entry in `periodics` is enough to make the import map periodic nodes, which the recorded
    // call below shows.
    domain->periodics.one_more();
    ASSERT_TRUE(run_import(*t));
    EXPECT_EQ(problem_->start_time, 2.5);
    // The stored step is cut by RESTART_DTCUT: 0.1 * 0.5 = 0.05. The start time is taken as
    // stored.
    EXPECT_DOUBLE_EQ(problem_->DELTAT, 0.05);
    EXPECT_TRUE(mesh->has("map_2d_periodics"));
}

/// What a header of the automatic mesh changes, and whether it still imports.
struct HeaderCase {
    const char* label;
    int version;
    // Runs after the header has been made to agree with the problem, and may alter either side of
    // the comparison.
    std::function<void(MemoryTransfer&, PDEData&)> change;
    const char* refusal;  ///< null: accepted
};

class Header : public Import, public testing::WithParamInterface<HeaderCase> {};

TEST_P(Header, IsComparedOnlyForVersionsSevenAndEight) {
    const HeaderCase& c = GetParam();
    problem_->AUTOMESH = 1;
    // Controls count from 1 here and entry 0 is unused, so a size of 2 means one control. The
    // transfer's lists count from 0: `meshcontrols[0]` and `mctags[0]` belong to
    // `spacing_list[1]`.
    problem_->spacing_list.resize(2);
    problem_->spacing_list[1].value = 0.5;
    problem_->spacing_list[1].region = 1;
    auto t = transfer();
    t->version = c.version;
    // The order matters, as the cases below address the switches by position: CURVEGRID, CURVEALL,
    // GROW2D times 1024, GROW3D, AXIALEXTRUSION.
    t->xflags = {problem_->CURVEGRID, problem_->CURVEALL, 0, 0, 0};
    t->meshcontrols = {0.5};
    // The first number of a tag is the control's region, which is why it is 1 like the region set
    // above.
    t->mctags = {{1, 0, 0, 0}};
    // Has to come after the matching header is in place; otherwise the lines above would overwrite
    // what the case changed.
    c.change(*t, *problem_);
    const bool imported = run_import(*t);
    if (!c.refusal) {
        EXPECT_TRUE(imported) << debug_text();
        return;
    }
    EXPECT_FALSE(imported);
    const std::string log = debug_text();
    // Two entries are expected: the reason with the common text, and a line that names the header
    // check as the step that gave up.
    EXPECT_NE(log.find(std::string("MESH IMPORT ABORTED: ") + c.refusal + common_text),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ABORT IMPORT, CHECK_AUTOMESH_HEADER FAILED\n"), std::string::npos);
    expect_empty();
}

INSTANTIATE_TEST_SUITE_P(
    Import, Header,
    testing::Values(
        HeaderCase{"same", 8, [](MemoryTransfer&, PDEData&) {}, nullptr},
        HeaderCase{"within a ten-thousandth", 8,
                   [](MemoryTransfer& t, PDEData&) { t.meshcontrols[0] = 0.50004; }, nullptr},
        HeaderCase{"control differs", 8,
                   [](MemoryTransfer& t, PDEData&) { t.meshcontrols[0] = 0.6; },
                   "Mesh Controls Differ"},
        HeaderCase{"version 6 is not compared", 6,
                   [](MemoryTransfer& t, PDEData&) { t.meshcontrols[0] = 0.6; }, nullptr},
        HeaderCase{"NGRID", 7, [](MemoryTransfer& t, PDEData&) { t.ngrid = 9; }, "Different NGRID"},
        HeaderCase{"ZCURVATURE", 8, [](MemoryTransfer& t, PDEData&) { t.zcurvature = 0; },
                   "Different ZCURVATURE"},
        HeaderCase{"CURVEGRID", 8,
                   [](MemoryTransfer& t, PDEData& p) { t.xflags[0] = p.CURVEGRID ? 0 : 1; },
                   "Different CURVEGRID"},
        HeaderCase{"GROW2D over 1024 exactly", 8,
                   [](MemoryTransfer& t, PDEData& p) {
                       // The transfer keeps GROW2D as a whole number scaled by 1024: 0.25 * 1024 =
                       // 256, which agrees exactly.
                       p.GROW2D = 0.25;
                       t.xflags[2] = 256;
                   },
                   nullptr},
        HeaderCase{"GROW2D", 8,
                   [](MemoryTransfer& t, PDEData& p) {
                       p.GROW2D = 0.25;
                       // One unit above the matching 256, so the smallest possible difference in
                       // the stored number is already refused.
                       t.xflags[2] = 257;
                   },
                   "Different GRID2D"},
        HeaderCase{"GROW3D", 8, [](MemoryTransfer& t, PDEData&) { t.xflags[3] = 1; },
                   "Different GRID3D"},
        HeaderCase{"AXIALEXTRUSION", 8, [](MemoryTransfer& t, PDEData&) { t.xflags[4] = 1; },
                   "Different AXIALEXTRUSION"},
        HeaderCase{"fewer switches stored", 8,
                   [](MemoryTransfer& t, PDEData&) { t.xflags = {t.xflags[0]}; }, nullptr},
        HeaderCase{"control count", 8,
                   [](MemoryTransfer& t, PDEData&) { t.meshcontrols.push_back(1); },
                   "Mesh Controls Differ"},
        HeaderCase{"control given by an expression", 8,
                   [](MemoryTransfer& t, PDEData& p) {
                       // Both sides hold 0, so comparing the values would find no difference. The
                       // zero itself causes the refusal, since a control without a fixed value
                       // gives nothing to compare.
                       p.spacing_list[1].value = 0;
                       t.meshcontrols[0] = 0;
                   },
                   "Dynamic Mesh Control not Importable"},
        HeaderCase{"control location", 8, [](MemoryTransfer& t, PDEData&) { t.mctags[0][2] = 4; },
                   "Mesh control locations Differ"}),
    [](const testing::TestParamInfo<HeaderCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, so
        // "within a ten-thousandth" becomes "within_a_ten_thousandth". Names must also be unique:
        // two labels that differ only in punctuation would clash.
        std::string name = info.param.label;
        for (char& ch : name) {
            // The cast is needed because `isalnum` is undefined for negative values, which a plain
            // `char` can hold.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST_F(Import, ControlMismatchLogsBothValues) {
    problem_->AUTOMESH = 1;
    problem_->spacing_list.resize(2);
    problem_->spacing_list[1].value = 0.5;
    auto t = transfer();
    t->meshcontrols = {0.6};
    // The tag is all zeros to go with a control whose region was not set, so the value is the only
    // thing that differs.
    t->mctags = {{0, 0, 0, 0}};
    EXPECT_FALSE(run_import(*t));
    char line[128];
    // Controls are numbered from 1 in the log, and the problem's value comes before the
    // transfer's. Seventeen digits after the point keep apart two doubles that would look alike in
    // a shorter format.
    std::snprintf(line, sizeof line, "Mesh control %d (%22.17e != %22.17e)\n", 1, 0.5, 0.6);
    EXPECT_NE(debug_text().find(line), std::string::npos);
}

/// A transfer changed one way, and the reason its import gives.
struct DomainCase {
    // Used unchanged as the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* label;
    // Gets the transfer alone; the domain stays the plain square, so the second figure in a logged
    // pair such as "(0:1)" is the domain's.
    std::function<void(MemoryTransfer&)> change;
    const char* reason;
    const char* log_line;  ///< a line the check logs first; null none
};

class Mismatch : public Import, public testing::WithParamInterface<DomainCase> {};

TEST_P(Mismatch, WithTheTrapOffIsLoggedAndLeavesNoMesh) {
    const DomainCase& c = GetParam();
    auto t = transfer();
    c.change(*t);
    EXPECT_FALSE(run_import(*t));
    const std::string log = debug_text();
    EXPECT_NE(log.find(std::string("MESH IMPORT ABORTED: ") + c.reason + common_text + "\n"),
              std::string::npos)
        << log;
    if (c.log_line) {
        EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    }
    expect_empty();
    // Entries left here would name nodes that the emptied mesh no longer has, and the counts
    // checked above would not show it.
    for (int j = 1; j <= mesh->jnodelist.count; ++j) EXPECT_EQ(mesh->jnodelist[j].length, 0);
}

TEST_P(Mismatch, WithTheTrapOnIsAScriptErrorAtTheTransferRequest) {
    const DomainCase& c = GetParam();
    auto t = transfer();
    c.change(*t);
    try {
        run_import(*t, true);
        // Reached only if nothing was thrown; a return value of false with the trap on would also
        // end up here.
        FAIL() << "imported";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_parse);
        // The exception carries the reason and common text alone, without the "MESH IMPORT
        // ABORTED: " that the log puts in front.
        EXPECT_EQ(std::string(e.message.get()), std::string(c.reason) + common_text);
        // Asserted because the next line dereferences it.
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, 12);
    }
}

// The message quotes the transfer's path, so it has to agree with the path the square's transfer
// is given.
const char* const out_of_range = "Transfer Index Out of Range in '/tmp/square.xfr'";

// The transfer's record lists count from 0 but the log and the mesh from 1: `edgedata[2]` is
// logged as Edge 3. Bad numbers lie just outside the square's five nodes and eight sides (6, 9, 0)
// or far off (99, -7). Not every bad number gives the range message: a region of 0 or 2 is
// reported as a different number of regions, and a joint number of 5 as a different number of
// joints, while joint 0 is out of range.
INSTANTIATE_TEST_SUITE_P(
    Import, Mismatch,
    testing::Values(
        DomainCase{"joint_count", [](MemoryTransfer& t) { t.jointdata.pop_back(); },
                   "Different Number of Joints", nullptr},
        DomainCase{"joint_alive", [](MemoryTransfer& t) { t.jointdata[1].alive = 0; },
                   "Joint Lists Differ", "Joint 2 (0:1)\n"},
        DomainCase{"edge_count", [](MemoryTransfer& t) { t.edgedata.pop_back(); },
                   "Different Number of Edges", nullptr},
        DomainCase{"edge_joints", [](MemoryTransfer& t) { t.edgedata[2].joint2 = 1; },
                   "Edge Joints Differ", "Edge 3 joint1(3:3) joint2(1:4)\n"},
        DomainCase{"edge_alive", [](MemoryTransfer& t) { t.edgedata[0].alive = 0; },
                   "Edge Flags Differ", "Edge 1 alive(0:1) \n"},
        DomainCase{"edge_feature", [](MemoryTransfer& t) { t.edgedata[0].feature = 1; },
                   "Edge Jumps Differ", "Edge 1 featureedge(1:0) \n"},
        DomainCase{"edge_jump", [](MemoryTransfer& t) { t.edgedata[3].jump = 1; },
                   "Edge Jumps Differ", "Edge 4 jumpedge(1:0) \n"},
        DomainCase{"edge_shape", [](MemoryTransfer& t) { t.edgedata[3].shape = 1; },
                   "Edge Shapes Differ", "Edge 4 shape(1:0) \n"},
        DomainCase{"faces", [](MemoryTransfer& t) { t.facedata.resize(1); },
                   "Different Number of Faces", nullptr},
        DomainCase{"region_count", [](MemoryTransfer& t) { t.regiondata.push_back({}); },
                   "Different Number of Regions", nullptr},
        DomainCase{"region_base", [](MemoryTransfer& t) { t.regiondata[0].base = 2; },
                   "Region Lists Differ",
                   "Region 1 basereg(2:1) layer(1:1) layervoid(1:0) include(0:0)\n"},
        DomainCase{"region_dead", [](MemoryTransfer& t) { t.regiondata[0].alive = 0; },
                   "Region Lists Differ", nullptr},
        DomainCase{"joint_moved", [](MemoryTransfer& t) { t.owned_mesh->pos[3].x += 1e-3; },
                   "Joint Positions Don't Match", "Joint 3 (1,1,0) Node 3 (1.001,1,0)"},
        DomainCase{"joint_beyond_the_joints", [](MemoryTransfer& t) { t.owned_mesh->nbdid[2] = 5; },
                   "Different Number of Joints", nullptr},
        DomainCase{"edge_tag",
                   [](MemoryTransfer& t) {
                       // The node's kind decides what its `nbdid` refers to, so it must become an
                       // edge node before the 9 is taken as an edge number.
                       t.owned_mesh->nodekind[5] = static_cast<uint8_t>(EntityKind::Edge);
                       t.owned_mesh->nbdid[5] = 9;
                   },
                   "Illegal Edge Tag", nullptr},
        DomainCase{"cell_region", [](MemoryTransfer& t) { t.owned_mesh->cellreg[2] = 2; },
                   "Different Number of Regions", nullptr},
        // Transferred numbers out of their range, one each.
        DomainCase{"joint_number_zero", [](MemoryTransfer& t) { t.owned_mesh->nbdid[2] = 0; },
                   out_of_range, nullptr},
        DomainCase{"cell_node", [](MemoryTransfer& t) { t.owned_mesh->nodix(2, 3) = 6; },
                   out_of_range, nullptr},
        DomainCase{"cell_node_zero", [](MemoryTransfer& t) { t.owned_mesh->nodix(4, 1) = 0; },
                   out_of_range, nullptr},
        DomainCase{"cell_side", [](MemoryTransfer& t) { t.owned_mesh->sidix(1, 2) = 99; },
                   out_of_range, nullptr},
        DomainCase{"neighbour", [](MemoryTransfer& t) { t.owned_mesh->nabor(3, 1) = -7; },
                   out_of_range, nullptr},
        DomainCase{"region_zero", [](MemoryTransfer& t) { t.owned_mesh->cellreg[1] = 0; },
                   "Different Number of Regions", nullptr},
        DomainCase{"border_node",
                   [](MemoryTransfer& t) { t.owned_mesh->borderlists[1].index[4] = 6; },
                   out_of_range, nullptr},
        DomainCase{"duplicate_node",
                   [](MemoryTransfer& t) {
                       // The pair is the duplicate first, then the node it copies. Here the
                       // duplicate, 6, is one past the last node.
                       t.dupnodes.push_back({6, 1});
                   },
                   out_of_range, nullptr},
        DomainCase{"duplicated_node",
                   [](MemoryTransfer& t) {
                       // The duplicate, 5, is valid and the node it copies is not, so both halves
                       // of a pair are shown to be checked.
                       t.dupnodes.push_back({5, -1});
                   },
                   out_of_range, nullptr},
        DomainCase{"duplicate_side",
                   [](MemoryTransfer& t) {
                       // Side 2 exists, but the side it is said to copy is one past the eighth.
                       t.dupsides.push_back({2, 9});
                   },
                   out_of_range, nullptr},
        DomainCase{"border_count",
                   [](MemoryTransfer& t) { t.owned_mesh->borderlists.Resize(2, 0); },
                   "Incompatible region count in '/tmp/square.xfr'", nullptr}),
    [](const testing::TestParamInfo<DomainCase>& info) { return std::string(info.param.label); });

TEST_F(Import, MovingMeshesAcceptMovedJoints) {
    // The same shift of joint 3 is refused as "Joint Positions Don't Match" when MOVING is off.
    problem_->MOVING = 1;
    auto t = transfer();
    t->owned_mesh->pos[3].x += 1e-3;
    // The trap is on, so a refusal would surface as an exception with its reason rather than as a
    // bare false.
    EXPECT_TRUE(run_import(*t, true));
    // The node keeps the transferred position and is not pulled back to the joint at x = 1.
    EXPECT_EQ(mesh->pos[3].x, 1.001);
}

TEST_F(Import, ArcEdgesCompareCentresFromVersionEightOn) {
    // Edge 2 made an arc about the centre; the joints' own edge test is
    // left out (MOVING), so only the arc records are compared.
    Edge& e = *domain->edges[2];
    // Changes the domain for the whole test, so every row below is compared with this one arc.
    e.shape = edge_arc;
    e.arc.cx = 0.5;
    e.arc.cy = 0.5;
    e.arc.a = e.arc.b = 1.0;
    // The rows bracket the tolerances. A centre off by 9e-5 passes and one off by 2e-4 is refused;
    // a rotation off by 2e-6 is already too much. The version 7 row has both badly wrong and still
    // imports, because arc records are not compared before version 8.
    struct Case {
        int version;
        double cx;
        double rot;
        const char* refusal;
        // The default lets the other rows leave this field out.
        bool without_arc_data = false;
    } cases[] = {{8, 0.5, 1, nullptr},
                 {8, 0.5, 1, "Transfer Index Out of Range in '/tmp/square.xfr'", true},
                 {8, 0.50009, 1, nullptr},
                 {8, 0.5002, 1, "Arc Centers Differ"},
                 {8, 0.5, 1 - 2e-6, "Arc Rotations Differ"},
                 {7, 0.9, 0, nullptr}};
    for (const Case& c : cases) {
        auto t = transfer();
        t->version = c.version;
        // Edge 2 in the log's numbering. It must be an arc here as in the domain, or the import
        // would stop at "Edge Shapes Differ" and never reach the arc records.
        t->edgedata[1].shape = edge_arc;
        t->arcdata = {{c.cx, 0.5, c.rot, 0}};
        // The edge still claims to be an arc but has no record to go with it; that must be
        // reported as an index out of range, not read past the end of the list.
        if (c.without_arc_data) t->arcdata.clear();
        problem_->MOVING = 1;
        const bool imported = run_import(*t);
        if (!c.refusal) {
            EXPECT_TRUE(imported) << c.version << " " << c.cx << debug_text();
            continue;
        }
        EXPECT_FALSE(imported);
        EXPECT_NE(debug_text().find(std::string("MESH IMPORT ABORTED: ") + c.refusal),
                  std::string::npos)
            << c.cx;
    }
}

TEST_F(Import, EmptyPartsAbortWithTheirOwnLine) {
    struct Case {
        std::function<void(MemoryTransfer&)> change;
        const char* line;
    } cases[] = {
        {[](MemoryTransfer& t) { t.core_mesh = nullptr; }, "ABORT IMPORT, NODES=0\n"},
        {[](MemoryTransfer& t) { t.owned_mesh->borderlists.Resize(0, 0); },
         "ABORT IMPORT, IMPORT_BSCALE FAILED\n"},
    };
    for (const Case& c : cases) {
        auto t = transfer();
        c.change(*t);
        // The trap is on, and still a plain false is expected: these aborts log their own line and
        // do not throw, unlike the mismatches above.
        EXPECT_FALSE(run_import(*t, true)) << c.line;
        EXPECT_NE(debug_text().find(c.line), std::string::npos) << c.line;
    }
}

}  // namespace

namespace {

TEST_F(Import, OlderVersionsLeaveDuplicateSidesOut) {
    struct Case {
        // `sides` is the count expected after the import. Versions 7 and 8 keep the duplicate
        // among the eight sides; version 6 drops it and ends with seven.
        int version, sides;
    } cases[] = {{8, 8}, {7, 8}, {6, 7}};
    for (const Case& c : cases) {
        auto t = transfer();
        t->version = c.version;
        // Side 8 is declared a copy of side 1. As it is the last side, leaving it out shifts no
        // other side's number.
        t->dupsides.push_back({8, 1});
        // Find the cell side that names side 8.
        int cell = 0, local = 0;
        // Searched in the transfer's mesh, before the import, because afterwards the cell names
        // side 1 instead and 8 can no longer be found.
        for (int k = 1; k <= t->owned_mesh->ncells && !cell; ++k) {
            for (int s = 1; s <= 3; ++s) {
                if (t->owned_mesh->sidix(k, s) == 8) cell = k, local = s;
            }
        }
        // Guards the lookup after the import, which would otherwise use cell 0 and side 0.
        ASSERT_GT(cell, 0);
        ASSERT_TRUE(run_import(*t)) << c.version;
        EXPECT_EQ(mesh->nsides, c.sides) << c.version;
        // Holds for the three versions alike: whether or not the duplicate is kept in the count,
        // the cell is redirected from side 8 to side 1.
        EXPECT_EQ(mesh->sidix(cell, local), 1) << "the duplicate is the side it copies";
    }
}

}  // namespace

namespace {

TEST_F(Import, HistoriesComeWithTheMeshWhenTheyMatch) {
    install_plot_observers();
    // Two history plots: the first one matches the transferred history, the
    // second one (another curve) does not.
    HistoryPlot* plots[2];
    for (int k = 0; k < 2; ++k) {
        Plot* p = Plot::make(10, &slot_);
        plots[k] = dynamic_cast<HistoryPlot*>(p);
        ASSERT_NE(plots[k], nullptr);
        // The curve name is the only thing that differs between the two plots, so it alone decides
        // which one gets the stored samples.
        plots[k]->expr_names.append(k == 0 ? "u" : "v");
        plots[k]->at_names.append("(0,0)");
        plots[k]->at_names.append("(1,1)");
        // The problem refers to history plots by their number in `plot_list`, so a plot has to be
        // pushed there before its number can be recorded.
        problem_->history_numbers.push(static_cast<uint16_t>(Plot::push(problem_->plot_list, p)));
    }
    auto t = transfer();
    t->history_times = {0.1, 0.2, 0.3};
    t->file_time = 0.3;
    Transfer::HistoryData h;
    h.curves = {"u"};
    h.points = {"(0,0)", "(1,1)"};
    // Nested as curve, point, time: one curve with two points of three values each. The last
    // value, 6, is therefore expected at `samples[1][2][3]`, counting from 1.
    h.values = {{{1, 2, 3}, {4, 5, 6}}};
    h.count = 7;
    t->histories.push_back(h);
    ASSERT_TRUE(run_import(*t));
    EXPECT_EQ(problem_->history_times, t->history_times);
    const HistoryPlot& matched = *plots[0];
    ASSERT_EQ(matched.samples.count, 1);
    ASSERT_EQ(matched.samples[1].count, 2);
    EXPECT_EQ(matched.samples[1][2].length, 3);
    EXPECT_EQ(matched.samples[1][2][3], 6.0);
    EXPECT_EQ(matched.draw_count, 7);
    EXPECT_EQ(matched.start_after, -1e37);
    const HistoryPlot& other = *plots[1];
    ASSERT_EQ(other.samples[1].count, 2);
    // The unmatched plot gets zeros for the three transferred times, so its samples stay as long
    // as the problem's shared `history_times`.
    EXPECT_EQ(other.samples[1][1].length, 3);
    EXPECT_EQ(other.samples[1][1][2], 0.0);
    // The zeros are only filler; starting at 0.3, the last transferred time, keeps them apart from
    // values the plot records itself.
    EXPECT_EQ(other.start_after, 0.3) << "an unmatched plot starts at the transfer's time";
}

TEST_F(Import, AHistoryMatchesOnlyItsOwnPlot) {
    Transfer::HistoryData h;
    // One curve and no points, to agree with a plot that is given one expression and no positions.
    // The "point count" row breaks this by adding a single point.
    h.curves = {"u"};
    struct Case {
        const char* label;
        std::function<void(HistoryPlot&, Transfer::HistoryData&)> change;
        bool matches;
    } cases[] = {
        {"same", [](HistoryPlot&, Transfer::HistoryData&) {}, true},
        {"both times unset",
         [](HistoryPlot& p, Transfer::HistoryData& d) {
             // The two numbers differ and still match: hugely negative times count as unset on
             // either side and are not compared by value.
             p.start_after = -0.6e37;
             d.time_value = -0.9e37;
         },
         true},
        {"time", [](HistoryPlot&, Transfer::HistoryData& d) { d.time_value = 1; }, false},
        {"window", [](HistoryPlot&, Transfer::HistoryData& d) { d.settings[0] = 2; }, false},
        {"range", [](HistoryPlot&, Transfer::HistoryData& d) { d.settings[2] = 2; }, false},
        {"point count", [](HistoryPlot&, Transfer::HistoryData& d) { d.points = {"a"}; }, false},
        {"curve name", [](HistoryPlot&, Transfer::HistoryData& d) { d.curves = {"U"}; }, false},
        {"versus without its series", [](HistoryPlot& p, Transfer::HistoryData&) { p.versus = 1; },
         false},
        {"versus with its series",
         [](HistoryPlot& p, Transfer::HistoryData& d) {
             // A versus plot needs the series of its axis in the transfer as well; the row before
             // sets only the plot's side and is refused.
             p.versus = 1;
             d.axis = {1};
         },
         true},
    };
    for (const Case& c : cases) {
        // This plot is pushed into no list, so the test has to own it; a new one per row also
        // keeps an earlier change from carrying over.
        std::unique_ptr<Plot> owned(Plot::make(10, &slot_));
        auto& plot = dynamic_cast<HistoryPlot&>(*owned);
        plot.expr_names.append("u");
        // A copy, so that a row's change does not reach the rows after it.
        Transfer::HistoryData d = h;
        c.change(plot, d);
        EXPECT_EQ(HistoryImport::match_history(plot, d), c.matches) << c.label;
    }
}

}  // namespace

namespace {

/// One tetrahedron: the domain's four joints, six edges and four faces,
/// and a transfer of the one cell with its four faces and six legs.
class Import3d : public eval_testing::EvalFixture {
protected:
    // The order matters: the base class sets up `slot_` and `problem_` first, and `make_transfer`
    // comes last because it copies joints, shapes and region data out of the finished domain.
    void SetUp() override {
        EvalFixture::SetUp();
        problem_->NGRID = 2;
        problem_->element_order = 1;
        problem_->dimension = 3;
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
        problem_->evaluator = evaluator->get();
        domain = std::make_unique<Domain>(&slot_, nullptr);
        domain->dimension = 3;
        const DPoint3 corners[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const DPoint3& p : corners) domain->joints.add(p, 0);
        // The first three pairs close the base triangle and the other three rise to joint 4, so
        // every two joints share exactly one edge.
        const int pairs[6][2] = {{1, 2}, {2, 3}, {3, 1}, {1, 4}, {2, 4}, {3, 4}};
        for (const auto& p : pairs) domain_testing::add_edge(*domain, p[0], p[1]);
        for (int f = 0; f < 4; ++f) domain->faces.add(0);
        domain->regions.add(includereg, 0, 1);
        domain->tolerance.bounds.add_box(DPoint3{0, 0, 0}, DPoint3{1, 1, 1});
        domain->tolerance.fuzz = 1e-4;
        make_transfer();
    }
    // Kept apart from SetUp so that a test can start again from an undamaged transfer; it needs
    // `domain` to be complete.
    void make_transfer() {
        const DPoint3 corners[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        t = std::make_unique<MemoryTransfer>();
        t->owned_mesh = std::make_unique<CompMesh>(nullptr, 0, 0);
        CompMesh& m = *t->owned_mesh;
        m.set_basis(3, 1, 1);
        for (int k = 0; k < 4; ++k) {
            const int v = m.new_node(corners[k], k + 1);
            m.nodekind[v] = static_cast<uint8_t>(EntityKind::Joint);
            // Node k + 1 is tied to joint k + 1 at the same corner, which lets the import match
            // joint positions.
            m.nbdid[v] = k + 1;
        }
        m.make_cell3(1, 2, 3, 4, 1);
        // Neighbours, sides and legs are all worked out from the cells, so these calls have to
        // follow `make_cell3`. The leg list gives the six legs that the tests count.
        m.resolve_nabors3(0);
        m.build_side_lists(false);
        m.build_leg_lists(false);
        // One list for the one region: with none, or with a number that differs from the regions,
        // the import gives up.
        m.borderlists.Resize(1, 0);
        for (int k = 1; k <= 4; ++k) m.borderlists[1].push(k, 0.5);
        // The import reads through `core_mesh`; `owned_mesh` only keeps the mesh alive, so this
        // pointer must be set again whenever the mesh is replaced.
        t->core_mesh = &m;
        t->version = 8;
        t->path.assign("/tmp/tet.xfr");
        for (int j = 1; j <= 4; ++j) t->jointdata.push_back({0, j, 0, 1});
        for (int e = 1; e <= 6; ++e) {
            Transfer::EdgeData data;
            // Taken from the domain's own edges rather than written out, so the edge comparison
            // agrees however the edges above are listed.
            data.joint1 = domain->edges[e]->j1;
            data.joint2 = domain->edges[e]->j2;
            data.alive = 1;
            t->edgedata.push_back(data);
        }
        for (int f = 1; f <= 4; ++f) {
            Transfer::FaceData data;
            data.shape = domain->faces[f]->kind;
            data.alive = 1;
            t->facedata.push_back(data);
        }
        t->regiondata.push_back({1, domain->regions[1]->base, 1, 1, 1});
    }
    // `mesh` holds a bare pointer to `domain` and so is released before it; the base class goes
    // last, as its problem and slot are used by what is released here.
    void TearDown() override {
        mesh.reset();
        t.reset();
        evaluator.reset();
        domain.reset();
        EvalFixture::TearDown();
    }
    bool run_import() {
        mesh = std::make_unique<RecordingMesh>(&slot_);
        mesh->domain = domain.get();
        // Must be the same basis as the transferred mesh was given in `make_transfer`.
        mesh->set_basis(3, 1, 1);
        return MeshImport(*mesh).importmesh(*t, false);
    }
    std::unique_ptr<BorrowedEvaluator> evaluator;
    std::unique_ptr<Domain> domain;
    std::unique_ptr<MemoryTransfer> t;
    std::unique_ptr<RecordingMesh> mesh;
};

TEST_F(Import3d, LegsAndFacesComeThroughTheMaps) {
    ASSERT_EQ(t->owned_mesh->nlegs, 6);
    ASSERT_TRUE(run_import()) << out_.text();
    EXPECT_EQ(mesh->nnodes, 4);
    EXPECT_EQ(mesh->ncells, 1);
    EXPECT_EQ(mesh->nsides, 4);
    EXPECT_EQ(mesh->nlegs, 6);
    for (int k = 1; k <= 6; ++k) {
        EXPECT_EQ(mesh->legix(1, k), t->owned_mesh->legix(1, k));
        // With a single tetrahedron each leg is used by that cell alone, so its list of cells has
        // one entry.
        EXPECT_EQ(mesh->legcells[mesh->legix(1, k)].length, 1);
    }
    // In three dimensions the border boxes are built as well, and before the mesh is checked; the
    // square's import records the check only.
    EXPECT_EQ(mesh->calls,
              (std::vector<std::string>{"build_border_boxes 1", "check_mesh IMPORTED 23"}));
}

TEST_F(Import3d, ABadLegNumberIsOutOfRange) {
    struct Case {
        const char* label;
        std::function<void(MemoryTransfer&)> change;
    } cases[] = {
        {"cell leg", [](MemoryTransfer& m) { m.owned_mesh->legix(1, 4) = 7; }},
        {"duplicate leg",
         [](MemoryTransfer& m) {
             m.duplegs.push_back({0, 1});
         }},
    };
    for (const Case& c : cases) {
        // Replaces the transfer that the row before damaged; without it the bad cell leg would
        // still be there in the duplicate leg's turn and could cause its refusal.
        make_transfer();
        c.change(*t);
        EXPECT_FALSE(run_import()) << c.label;
        EXPECT_NE(
            out_.text().find("MESH IMPORT ABORTED: Transfer Index Out of Range in '/tmp/tet.xfr'"),
            std::string::npos)
            << c.label;
        EXPECT_EQ(mesh->nlegs, 0) << c.label;
    }
}

}  // namespace
