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
#include "MeshSearchTesting.h"
#include "MeshTesting.h"
#include "host/GlobalData.h"
#include "domain/Domain.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshRefineLink.h"
#include "expr/MeshRunLink.h"
#include "mesh/NodeRelax.h"
#include "containers/DenseSolve.h"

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

namespace {

/// The relaxation of one 3-D node written plainly, one scratch vector per
/// quantity, the ring by lookup and all nine sums of the system: the
/// reference the relaxation must match bit for bit. Answers the steps.
int plain_relax_node3(CoreMesh& M, double alpha, double quadcoef, int node, const DVector* h,
                      double x) {
    const LVector& cells = M.nodecells[node];
    const int m = cells.length;
    if (m == 0) return 0;
    std::vector<double> scales(m + 1), offsets(m + 1);
    std::vector<DPoint3> normals(m + 1);
    std::vector<std::array<double, 9>> nn(m + 1);
    std::vector<std::array<int, 3>> face(m + 1);
    LVector ring;
    const bool scaled = h != nullptr && h->length >= M.nnodes && M.nnodes > 0;
    double total = 0;
    for (int i = 1; i <= m; ++i) {
        const int c = cells[i];
        int j = 1;
        while (j <= 4 && M.nodix(c, j) != node) ++j;
        int a = 0, b = 0, d = 0;
        M.face_nodes(c, j, a, b, d);
        face[i] = {a, b, d};
        for (int v : face[i]) ring.push_unique(v);
        const DPoint3 &A = M.pos[a], &B = M.pos[b], &C = M.pos[d];
        const DPoint3 u{B.x - A.x, B.y - A.y, B.z - A.z}, v{C.x - A.x, C.y - A.y, C.z - A.z};
        DPoint3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        const double L = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (L > 0) n = {n.x / L, n.y / L, n.z / L};
        double t = n.x * A.x + n.y * A.y + n.z * A.z;
        const DPoint3& P = M.pos[node];
        if (n.x * P.x + n.y * P.y + n.z * P.z - t < 0) {
            n = {-n.x, -n.y, -n.z};
            t = -t;
        }
        normals[i] = n;
        offsets[i] = t;
        nn[i] = {n.x * n.x, n.x * n.y, n.x * n.z, n.y * n.x, n.y * n.y,
                 n.y * n.z, n.z * n.x, n.z * n.y, n.z * n.z};
        const double s = scaled ? ((*h)[a] + (*h)[b] + (*h)[d]) * (1.0 / 3) * (*h)[node] : 1.0;
        scales[i] = std::sqrt(s) * x;
        total += scales[i];
    }
    for (int i = 1; i <= m; ++i) {
        double D = 0;
        int k = 0;
        for (int r = 1; r <= ring.length; ++r) {
            const int v = ring[r];
            if (v == 0 || v == face[i][0] || v == face[i][1] || v == face[i][2]) continue;
            const DPoint3& R = M.pos[v];
            const double s = normals[i].x * R.x + normals[i].y * R.y + normals[i].z * R.z - offsets[i];
            D += s * s;
            ++k;
        }
        if (k > 0) scales[i] = std::fmin(scales[i], std::sqrt(D / k));
    }
    const double mean = total / m;
    DPoint3& q = M.pos[node];
    int steps = 0;
    for (;;) {
        ++steps;
        double H[9] = {}, G[3] = {};
        for (int i = 1; i <= m; ++i) {
            const DPoint3& n = normals[i];
            const double d = scales[i];
            const double u = (n.x * q.x + n.y * q.y + n.z * q.z - offsets[i]) / d;
            const double e = std::exp(-alpha * u);
            const double first = 2 * quadcoef * u - alpha * e;
            const double second = alpha * alpha * e + 2 * quadcoef;
            const double g = second / (d * d);
            for (int r = 0; r < 9; ++r) H[r] += g * nn[i][r];
            const double f = first / d;
            G[0] -= f * n.x;
            G[1] -= f * n.y;
            G[2] -= f * n.z;
        }
        double dx = 0, dy = 0, dz = 0;
        if (solve3x3(dx, dy, dz, H[0], H[1], H[2], H[3], H[4], H[5], H[6], H[7], H[8], G[0], G[1],
                     G[2]) == 0)
            break;
        if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dz)) break;
        q.x += dx;
        q.y += dy;
        q.z += dz;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) <= 0.001 * mean) break;
    }
    return steps;
}

/// A jittered cube of six-tetrahedron boxes; the inner nodes are Interior,
/// in region 1 below x = 0.5 and 2 above, with sizes around one box.
void relax_cube(CompMesh& m, int n, double jitter, unsigned seed) {
    search_testing::unit_cube(m, n, jitter, seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> spread(0.5, 1.5);
    m.usenodescale = 1;
    m.nodescale.resize(m.nnodes, m.nnodes);
    for (int v = 1; v <= m.nnodes; ++v) {
        const DPoint3& p = m.pos[v];
        const bool border = p.x == 0 || p.x == 1 || p.y == 0 || p.y == 1 || p.z == 0 || p.z == 1;
        m.nodekind[v] = static_cast<uint8_t>(border ? EntityKind::Face : EntityKind::Interior);
        m.nbdid[v] = p.x < 0.5 ? 1 : 2;
        m.nodescale[v] = spread(rng) / n;
    }
}

/// A bipyramid of `around` equator nodes and two poles, every face joined to
/// an off-centre interior node: a ring wider than 64 nodes when `around`
/// exceeds 62.
void bipyramid(CompMesh& m, int around) {
    m.set_basis(3, 1, 0);
    const int top = node(m, {0, 0, 1}, EntityKind::Joint, 1);
    const int bottom = node(m, {0, 0, -1}, EntityKind::Joint, 1);
    for (int k = 0; k < around; ++k) {
        const double w = 2 * M_PI * k / around;
        node(m, {std::cos(w), std::sin(w), 0.1 * std::sin(3 * w)}, EntityKind::Face, 1);
    }
    const int inner = node(m, {0.2, -0.1, 0.15}, EntityKind::Interior, 1);
    m.usenodescale = 1;
    m.nodescale.resize(m.nnodes, m.nnodes);
    for (int v = 1; v <= m.nnodes; ++v) m.nodescale[v] = 0.5 + 0.01 * v;
    for (int k = 0; k < around; ++k) {
        const int a = 3 + k, b = 3 + (k + 1) % around;
        tet(m, inner, a, b, top);
        tet(m, inner, b, a, bottom);
    }
}

}  // namespace

TEST(NodeRelax3, WideRingsMoveAsThePlainForm) {
    for (int around : {6, 62, 63, 80}) {
        SCOPED_TRACE(around);
        auto a = std::make_unique<CompMesh>(nullptr, 1, 0);
        auto b = std::make_unique<CompMesh>(nullptr, 1, 0);
        bipyramid(*a, around);
        bipyramid(*b, around);
        NodeRelax r;
        r.construct(3, 4.0);
        r.mesh = a.get();
        const int inner = a->nnodes;
        for (int again = 0; again < 2; ++again) {
            r.relax_node3(inner, &a->nodescale, 1.0);
            const int steps = plain_relax_node3(*b, r.alpha, r.quadcoef, inner, &b->nodescale, 1.0);
            EXPECT_EQ(r.iterations, steps);
            ASSERT_EQ(a->pos[inner].x, b->pos[inner].x);
            ASSERT_EQ(a->pos[inner].y, b->pos[inner].y);
            ASSERT_EQ(a->pos[inner].z, b->pos[inner].z);
        }
        r.destruct();
    }
}

TEST(NodeRelax3, SameMovesAsThePlainForm) {
    // Strong jitter makes thin sectors; one relaxer serves every node, so
    // the scratch it keeps from larger rings must not leak into smaller ones.
    struct Case {
        double jitter;
        bool scaled;
        double factor;
        unsigned seed;
    } cases[] = {{0.35, true, 1.0, 3}, {0.45, true, 0.8, 5}, {0.3, false, 1.0, 8}, {0, true, 1.0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        auto a = std::make_unique<CompMesh>(nullptr, 1, 0);
        auto b = std::make_unique<CompMesh>(nullptr, 1, 0);
        relax_cube(*a, 5, c.jitter, c.seed);
        relax_cube(*b, 5, c.jitter, c.seed);
        NodeRelax r;
        r.construct(3, 4.0);
        r.mesh = a.get();
        const DVector* h = c.scaled ? &a->nodescale : nullptr;
        // Two sweeps: the second starts from moved nodes; every node, the
        // boundary ones too, the way the single-node form looks its faces up.
        for (int sweep = 0; sweep < 2; ++sweep) {
            for (int v = 1; v <= a->nnodes; ++v) {
                r.relax_node3(v, h, c.factor);
                const int steps = plain_relax_node3(*b, r.alpha, r.quadcoef, v,
                                                    c.scaled ? &b->nodescale : nullptr, c.factor);
                ASSERT_EQ(r.iterations, steps) << v;
                ASSERT_EQ(a->pos[v].x, b->pos[v].x) << v;
                ASSERT_EQ(a->pos[v].y, b->pos[v].y) << v;
                ASSERT_EQ(a->pos[v].z, b->pos[v].z) << v;
            }
        }
        r.destruct();
    }
}

TEST(NodeRelax3, SweepsMatchThePlainSweep) {
    // The passes against a plain sweep that finds every node's cells afresh:
    // positions, passes and residual bit for bit, boundary nodes and nodes
    // of the other region left where they are.
    struct Case {
        double jitter;
        bool scaled;
        double factor;
        int region;
        unsigned seed;
    } cases[] = {{0.4, true, 1.0, 0, 4}, {0.3, false, 1.0, 0, 6}, {0.35, true, 1.5, 2, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        auto a = std::make_unique<CompMesh>(nullptr, 1, 0);
        auto b = std::make_unique<CompMesh>(nullptr, 1, 0);
        relax_cube(*a, 6, c.jitter, c.seed);
        relax_cube(*b, 6, c.jitter, c.seed);
        a->usenodescale = b->usenodescale = c.scaled;
        const int passes = a->relax3(0.01, c.factor, c.region);
        NodeRelax k;
        k.construct(3, 4.0);
        int plain_passes = 0;
        double residual = 0;
        do {
            ++plain_passes;
            double sum = 0;
            int count = 0;
            for (int n = 1; n <= b->nnodes; ++n) {
                if (b->nodekind[n] != static_cast<uint8_t>(EntityKind::Interior)) continue;
                if (c.region != 0 && b->nbdid[n] != c.region) continue;
                const DPoint3 p0 = b->pos[n];
                plain_relax_node3(*b, k.alpha, k.quadcoef, n, c.scaled ? &b->nodescale : nullptr,
                                  c.factor);
                const double dx = b->pos[n].x - p0.x, dy = b->pos[n].y - p0.y,
                             dz = b->pos[n].z - p0.z;
                const double s = c.factor * (c.scaled ? b->nodescale[n] : 1.0);
                sum += (dx * dx + dy * dy + dz * dz) / (s * s);
                ++count;
            }
            residual = sum > 0 ? std::sqrt(sum / count) : 0;
        } while (residual > 0.01 && plain_passes < 20);
        EXPECT_EQ(passes, plain_passes);
        EXPECT_GT(passes, 1);
        EXPECT_EQ(a->smoothresidual, residual);
        for (int v = 1; v <= a->nnodes; ++v) {
            ASSERT_EQ(a->pos[v].x, b->pos[v].x) << v;
            ASSERT_EQ(a->pos[v].y, b->pos[v].y) << v;
            ASSERT_EQ(a->pos[v].z, b->pos[v].z) << v;
        }
    }
}
