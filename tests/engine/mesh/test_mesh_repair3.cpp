// Repair and relaxation of a new 3-D mesh: the Newton relaxation of the
// interior nodes against the symmetric rest position, and which legs the two
// scans hand to the leg removal, recorded through the refinement's entries.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../domain/DomainTesting.h"
#include "LogCapture.h"
#include "MeshTesting.h"
#include "host/GlobalData.h"
#include "domain/Domain.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshRefineLink.h"
#include "expr/MeshRunLink.h"

namespace {

using mesh_testing::tet;

int node(CoreMesh& m, const DPoint3& p, EntityKind kind, int id) {
    const int n = m.new_node(p, 0);
    m.nodekind[n] = static_cast<uint8_t>(kind);
    m.nbdid[n] = id;
    return n;
}

/// One call of the leg removal.
struct LegCall {
    double ratio, fraction;
    int a, b;
    bool operator==(const LegCall&) const = default;
};

/// Points the refinement's 3-D entries at recorders for one test and puts
/// the old entries back after it.
class Repair3 : public ::testing::Test {
protected:
    static std::vector<LegCall> calls;
    /// What the leg removal answers, call by call (0 after the list).
    static std::vector<int> answers;
    static std::vector<std::pair<int, int>> splits;
    static std::vector<int> pushed;
    static int environment_status;

    MeshRefineLink saved_refine = mesh_refine_link();
    MeshRunLink saved_run = mesh_run_link();
    std::unique_ptr<CompMesh> m_ = std::make_unique<CompMesh>(nullptr, 1, 0);
    CompMesh& m = *m_;

    void SetUp() override {
        calls.clear();
        answers.clear();
        splits.clear();
        pushed.clear();
        environment_status = -1;
        MeshRefineLink& r = mesh_refine_link();
        r.orient_leg_ring = [](CoreMesh&, double ratio, double fraction, int a, int b) {
            calls.push_back({ratio, fraction, a, b});
            return calls.size() <= answers.size() ? answers[calls.size() - 1] : 0;
        };
        r.push_splitnest = [](CoreMesh& mesh, int leg) -> CellEnvironment& {
            pushed.push_back(leg);
            return mesh.splitstack[mesh.splitnest++];
        };
        r.pop_splitnest = [](CoreMesh& mesh) { --mesh.splitnest; };
        r.leg_environment = [](CoreMesh&, int, int, CellEnvironment&) {
            return environment_status;
        };
        r.split_cell3 = [](CoreMesh&, int a, int b, CellEnvironment&) {
            splits.push_back({a, b});
            return 0;
        };
        m.set_basis(3, 1, 0);
    }
    void TearDown() override {
        mesh_refine_link() = saved_refine;
        mesh_run_link() = saved_run;
    }
    void scales(double s) {
        for (int n = 1; n <= m.nnodes; ++n) m.nodescale[n] = s;
    }
};

std::vector<LegCall> Repair3::calls;
std::vector<int> Repair3::answers;
std::vector<std::pair<int, int>> Repair3::splits;
std::vector<int> Repair3::pushed;
int Repair3::environment_status = -1;

/// A regular tetrahedron cut into four at an interior node of region 1,
/// which by symmetry rests at the centroid 0.
class Relax3 : public Repair3 {
protected:
    int inner = 0;
    void SetUp() override {
        Repair3::SetUp();
        const DPoint3 corners[] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
        for (const DPoint3& p : corners) node(m, p, EntityKind::Face, 1);
        inner = node(m, {0.2, -0.1, 0.05}, EntityKind::Interior, 1);
        tet(m, 2, 3, 4, inner);
        tet(m, 1, 4, 3, inner);
        tet(m, 1, 2, 4, inner);
        tet(m, 1, 3, 2, inner);
        scales(1.5);
    }
};

}  // namespace

TEST_F(Relax3, TheInteriorNodeSettlesAtTheCentroidAndThenStaysInOnePass) {
    // Any mode but the RELAX3 preset 6 leaves the mesh alone.
    for (int mode : {0, 3, 5, 7}) {
        m.do_relax3(0.01, 1.0, mode, 0);
        EXPECT_EQ(m.pos[inner].x, 0.2);
    }
    m.do_relax3(1e-9, 1.0, 6, 1);
    // Newton's method converges quadratically: far below the tolerance.
    EXPECT_NEAR(m.pos[inner].x, 0, 1e-9);
    EXPECT_NEAR(m.pos[inner].y, 0, 1e-9);
    EXPECT_NEAR(m.pos[inner].z, 0, 1e-9);
    EXPECT_GT(m.smoothpasses, 1);
    EXPECT_EQ(m.relax3(1e-6, 1.0, 1), 1) << "relaxed nodes take one pass";
    m.pos[inner] = {0.1, 0.1, 0.1};
    EXPECT_EQ(m.relax3(1e-6, 1.0, 2), 1) << "region 2 has no interior node";
    EXPECT_EQ(m.smoothresidual, 0);
    EXPECT_EQ(m.pos[inner].x, 0.1);
}

TEST_F(Relax3, ThePassResidualIsInUnitsOfFactorTimesScale) {
    // The first pass moves the node by |(0.2, -0.1, 0.05)| = 0.229; in
    // units of 2 x 1.5 that is 0.0764, above a tolerance of 0.07 and below
    // 0.08.
    const double first = std::sqrt(0.04 + 0.01 + 0.0025) / 3;
    for (const double tolerance : {0.07, 0.08}) {
        m.pos[inner] = {0.2, -0.1, 0.05};
        m.relax3(tolerance, 2.0, 1);
        if (tolerance < first) {
            EXPECT_GT(m.smoothpasses, 1);
        } else {
            EXPECT_EQ(m.smoothpasses, 1);
            EXPECT_NEAR(m.smoothresidual, first, 1e-6);
        }
    }
}

TEST_F(Relax3, NodesWithoutASizeStayWhereTheyAre) {
    // Zero node scales leave the barrier without a length: no finite step.
    scales(0);
    EXPECT_EQ(m.relax3(0.01, 1.0, 0), 1);
    EXPECT_EQ(m.pos[inner].x, 0.2);
    EXPECT_EQ(m.pos[inner].y, -0.1);
    EXPECT_EQ(m.smoothresidual, 0);
}

TEST_F(Relax3, TheMeshDebugLevelRaisesTheRelaxationLevel) {
    ProcessSwitches& process = process_switches();
    const uint8_t before = process.debug_level(process_debug::RELAX);
    process.set_debug(process_debug::RELAX, 1);
    m.debug_level = 3;
    m.relax3(0.01, 1.0, 1);
    EXPECT_EQ(process.debug_level(process_debug::RELAX), 3);
    m.debug_level = 2;
    m.relax3(0.01, 1.0, 1);
    EXPECT_EQ(process.debug_level(process_debug::RELAX), 3) << "never lowered";
    process.set_debug(process_debug::RELAX, before);
}

namespace {

/// An interior node v of region 1 at 0 with legs along the axes to three
/// face nodes.
class LongLegs : public Repair3 {
protected:
    int v = 0, far = 0;
    void build(double longest) {
        v = node(m, {0, 0, 0}, EntityKind::Interior, 1);
        far = node(m, {longest, 0, 0}, EntityKind::Face, 1);
        const int q = node(m, {0, 0.5, 0}, EntityKind::Face, 1);
        const int r = node(m, {0, 0, 0.5}, EntityKind::Face, 1);
        tet(m, v, far, q, r);
    }
};

}  // namespace

TEST_F(LongLegs, TheLongestLegInNodeScalesGoesToTheLegRemoval) {
    // Scales 0.5: a leg of 0.75 is 1.5 scales long.
    build(0.75);
    scales(0.5);
    EXPECT_EQ(m.scan_legs_3d(1.4, 2), 0) << "another region";
    EXPECT_TRUE(calls.empty());
    answers = {3};
    EXPECT_EQ(m.scan_legs_3d(1.4, 1), 3);
    EXPECT_EQ(calls, (std::vector<LegCall>{{1.4, 0.2, v, far}}));
    calls.clear();
    EXPECT_EQ(m.scan_legs_3d(1.5, 0), 0) << "1.5 is not longer than 1.5";
    EXPECT_TRUE(calls.empty());
}

TEST_F(LongLegs, ALegOf1Point19ScalesOnlyInTheLastSweep) {
    build(1.19);
    scales(1.0);
    // The driver's thresholds are 1.4 - 0.025 p, p = 0 ... 9.
    for (int p = 0; p <= 9; ++p) {
        calls.clear();
        m.scan_legs_3d(1.4 - 0.025 * p, 1);
        EXPECT_EQ(calls.size(), p == 9 ? 1u : 0u) << p;
    }
    m.nodescale[v] = 0.9;  // the two ends' scales both count
    calls.clear();
    m.scan_legs_3d(1.2, 1);
    EXPECT_EQ(calls.size(), 1u);
}

namespace {

/// A tetrahedron (1, 2, 4, 3) of nodes A (0,0,0), B (1,0,0), C (0.5,-0.5,h)
/// and D (0.5,0.5,h): its opposite legs A-B and C-D pass at h, the other
/// pairs at least at sqrt(1/2); its shortest legs are sqrt(1/2 + h^2) long.
class Slivers : public Repair3 {
protected:
    std::unique_ptr<Domain> d_ = std::make_unique<Domain>();
    /// A and B of the given kind, on domain face 1 when that is a face.
    static void build(CoreMesh& mesh, double h, EntityKind kind = EntityKind::Interior) {
        node(mesh, {0, 0, 0}, kind, 1);
        node(mesh, {1, 0, 0}, kind, 1);
        node(mesh, {0.5, -0.5, h}, EntityKind::Interior, 1);
        node(mesh, {0.5, 0.5, h}, EntityKind::Interior, 1);
        tet(mesh, 1, 2, 4, 3);
    }
    /// The height at which the closest pair is the ratio times the shortest leg.
    static double height(double ratio) {
        return std::sqrt(ratio * ratio * 0.5 / (1 - ratio * ratio));
    }
    static std::unique_ptr<CompMesh> fresh() {
        auto mesh = std::make_unique<CompMesh>(nullptr, 1, 0);
        mesh->set_basis(3, 1, 0);
        return mesh;
    }
};

}  // namespace

TEST_F(Slivers, FlatCellsBelowFourTenthsOfTheShortestLeg) {
    struct Case {
        double ratio;
        bool bad;
    };
    for (const Case c : {Case{0.39, true}, Case{0.41, false}}) {
        SCOPED_TRACE(c.ratio);
        auto mesh = fresh();
        build(*mesh, height(c.ratio));
        ASSERT_GT(mesh->cell_volume3(1), 0);
        calls.clear();
        EXPECT_EQ(mesh->scan_flat_cells(0), 0);
        if (!c.bad) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // Every leg once, longest first (first of equals): A-B, C-D, then
        // the four of length sqrt(1/2 + h^2) in local order.
        const std::vector<LegCall> all = {{2.0, 0.2, 1, 2}, {2.0, 0.2, 3, 4}, {2.0, 0.2, 2, 4},
                                          {2.0, 0.2, 4, 1}, {2.0, 0.2, 3, 1}, {2.0, 0.2, 3, 2}};
        EXPECT_EQ(calls, all);
    }
}

TEST_F(Slivers, TriesStopAtTheFirstChangeAndSkipLegsOnADomainFace) {
    build(m, height(0.2));
    answers = {0, 1};
    EXPECT_EQ(m.scan_flat_cells(1), 1);
    EXPECT_EQ(calls.size(), 2u);
    calls.clear();
    EXPECT_EQ(m.scan_flat_cells(2), 0) << "another region";
    EXPECT_TRUE(calls.empty());

    // A and B on one domain face: their leg is never handed over; the
    // sixth try takes the longest of the shrunk legs again.
    auto mesh = fresh();
    d_->faces.add(face_surface);
    mesh->domain = d_.get();
    build(*mesh, height(0.2), EntityKind::Face);
    answers.clear();
    mesh->scan_flat_cells(0);
    const std::vector<LegCall> tries = {{2.0, 0.2, 3, 4}, {2.0, 0.2, 2, 4}, {2.0, 0.2, 4, 1},
                                        {2.0, 0.2, 3, 1}, {2.0, 0.2, 3, 2}, {2.0, 0.2, 3, 4}};
    EXPECT_EQ(calls, tries);
}

TEST_F(Slivers, AnInvertedCellIsBadWhateverItsShape) {
    // The regular tetrahedron in the wrong order.
    const DPoint3 corners[] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    for (const DPoint3& p : corners) node(m, p, EntityKind::Interior, 1);
    const int c = tet(m, 1, 2, 3, 4);
    const bool inverted = m.cell_volume3(c) < 0;
    if (!inverted) m.set_nodix3(c, 2, 1, 3, 4);
    ASSERT_LT(m.cell_volume3(c), 0);
    m.scan_flat_cells(0);
    EXPECT_EQ(calls.size(), 6u);
    calls.clear();
    m.set_nodix3(c, 1, 2, 3, 4);
    if (m.cell_volume3(c) < 0) m.set_nodix3(c, 2, 1, 3, 4);
    m.scan_flat_cells(0);
    EXPECT_TRUE(calls.empty()) << "the regular tetrahedron is good";
}

namespace {

/// Two tetrahedra of the unit cube's corner; cell 2 is its own periodic
/// neighbour across its faces 1 and 3, cell 1 across face 2 only.
class CornerCells : public Repair3 {
protected:
    void SetUp() override {
        Repair3::SetUp();
        const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
        for (const DPoint3& q : p) node(m, q, EntityKind::Interior, 1);
        tet(m, 1, 2, 3, 4);
        tet(m, 2, 3, 4, 5);
        m.nabor(1, 2) = -1;
        m.nabor(2, 1) = -2;
        m.nabor(2, 3) = -2;
    }
};

}  // namespace

TEST_F(CornerCells, TheLegJoiningTheVerticesOppositeBothFacesIsSplit) {
    LogCapture log;
    m.fix_corner_cells();
    // Vertices 1 and 3 of cell 2 are nodes 2 and 4.
    EXPECT_EQ(splits, (std::vector<std::pair<int, int>>{{2, 4}}));
    EXPECT_EQ(pushed.size(), 1u);
    EXPECT_EQ(m.splitnest, 0) << "the environment is released";
    EXPECT_EQ(log.text().find("NOT SPLIT"), std::string::npos);
}

TEST_F(CornerCells, ACellThatCannotBeSplitIsTriedOnceAndLogged) {
    environment_status = -2;
    LogCapture log;
    m.fix_corner_cells();
    EXPECT_TRUE(splits.empty());
    EXPECT_EQ(pushed.size(), 1u);
    EXPECT_NE(log.text().find("CORNER CELL 2 NOT SPLIT\n"), std::string::npos) << log.text();

    // Without the refinement's entries nothing can be split either.
    mesh_refine_link() = MeshRefineLink{};
    LogCapture quiet;
    m.fix_corner_cells();
    EXPECT_NE(quiet.text().find("CORNER CELL 2 NOT SPLIT\n"), std::string::npos);
}

TEST_F(CornerCells, ASplitThatLeavesTheCellAsItWasEndsToo) {
    // The recorder's split changes nothing; the cell is not tried twice.
    m.fix_corner_cells();
    m.fix_corner_cells();
    EXPECT_EQ(splits.size(), 2u) << "once per call";
}

TEST_F(Repair3, TheTimingSwitchAddsEachStepsLine) {
    mesh_run_link().timing_switch = [] { return true; };
    const DPoint3 corners[] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    for (const DPoint3& p : corners) node(m, p, EntityKind::Interior, 1);
    tet(m, 1, 2, 3, 4);
    m.borderlists.Resize(1, 0);
    m.borderlists[1].push(1, 0.5);
    LogCapture log;
    m.relax3(0.01, 1.0, 0);
    m.scan_legs_3d(1.4, 0);
    m.scan_flat_cells(0);
    m.build_border_boxes(1);
    const std::string text = log.text();
    for (const char* line : {"RELAX3 = ", "Timing: SCAN_LEGS3 TIME = ",
                             "Timing: Scan_Flat_Cells ms=", "borderboxes TIME = "}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

namespace {

/// Counts the interrupt polls of the scans.
class PolledMesh : public CompMesh {
public:
    PolledMesh() : CompMesh(nullptr, 1, 0) {}
    int polls = 0;
    void test_interrupt() override { ++polls; }
};

}  // namespace

TEST(RepairPolls, NodeScansPollAtEvery4096thNodeAndCellScansAtTheFirstCellToo) {
    auto m = std::make_unique<PolledMesh>();
    m->set_basis(3, 1, 0);
    for (int n = 1; n <= 4097; ++n) node(*m, {double(n), 0, 0}, EntityKind::Face, 1);
    m->scan_legs_3d(1.4, 0);
    EXPECT_EQ(m->polls, 1) << "node 4096";
    // The same well-shaped cell 4097 times, one of them in another region.
    const int a = node(*m, {0, 0, 0}, EntityKind::Face, 1);
    const int b = node(*m, {1, 0, 0}, EntityKind::Face, 1);
    const int c = node(*m, {0, 1, 0}, EntityKind::Face, 1);
    const int d = node(*m, {0, 0, 1}, EntityKind::Face, 1);
    for (int k = 1; k <= 4098; ++k) {
        const int cell = m->new_cell(k == 2 ? 2 : 1);
        m->set_nodix3(cell, a, b, c, d);
        if (m->cell_volume3(cell) < 0) m->set_nodix3(cell, b, a, c, d);
    }
    m->polls = 0;
    m->scan_flat_cells(1);
    EXPECT_EQ(m->polls, 2) << "the first and the 4097th examined cell";
}
