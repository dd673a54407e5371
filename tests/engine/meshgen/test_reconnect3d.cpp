// Reconnection of a tetrahedral mesh: the sphere records, the refusals of
// each kind in their order, and the gains on small solids whose shapes give
// them exactly (a bipyramid round an axis, an octahedron round a centre
// node, one corner tetrahedron); the in-place leg split and node move, and
// the mesh a refused move leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "../expr/EvalTestSupport.h"
#include "../mesh/MeshTesting.h"
#include "FrontFixtures.h"
#include "RefineTesting.h"
#include "expr/Evaluator.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Region.h"
#include "mesh/CompMesh.h"
#include "meshgen/CompRefine.h"
#include "meshgen/Reconnect.h"

namespace {

/// A mesh of given tetrahedra in a domain of two regions (materials 1, 2)
/// with face 1 (region 1 against nothing), face 2 (region 1 against 2) and
/// edge 1 on both faces. Region 1 allows every kind; region 2 none.
struct Solid {
    // Both parts live on the heap because the mesh keeps a raw pointer to its domain (m.domain =
    // &d). The helpers below return a Solid by value, and after such a move the pointer still
    // finds the same Domain.
    std::unique_ptr<Domain> domain = std::make_unique<Domain>();
    std::unique_ptr<CompMesh> mesh = std::make_unique<CompMesh>(nullptr, 1, 0);

    // The steps build on each other: the regions and faces come before the mesh that refers to
    // them, all nodes before the cells that number them, and all cells before the neighbour links
    // and leg lists. Node numbers in tets count from 1 in the order of nodes.
    Solid(const std::vector<DPoint3>& nodes, const std::vector<std::vector<int>>& tets) {
        Domain& d = *domain;
        d.dimension = 3;
        d.tolerance.init();
        d.tolerance.fuzz = 1e-6;
        for (int r = 1; r <= 2; ++r) d.regions.add(includereg, 0, 1);
        d.matmap.resize(2, 2);
        d.matmap[1] = 1;
        d.matmap[2] = 2;
        Region& r1 = *d.regions[1];
        // Only region 1 gets its five switches set. Tests put a cell into region 2 when they want
        // an operation refused for its switch, or clear one switch of region 1.
        r1.swap = r1.split = r1.insert = r1.purge = r1.recenter = 1;
        d.faces.add(0);
        d.faces.add(0);
        d.faces[1]->lreg = 1;
        d.faces[2]->lreg = 1;
        // A right region of 2 makes face 2 an interface between materials 1 and 2. Face 1 gets no
        // right region here, which is what makes it an outer face.
        d.faces[2]->rreg = 2;
        const int j1 = d.joints.add({0, 0, 0}, 0), j2 = d.joints.add({1, 0, 0}, 0);
        const int e = d.edges.new_edge(j1, j2, "e");
        d.edges[e]->faces.push(1);
        d.edges[e]->faces.push(2);
        CompMesh& m = *mesh;
        m.set_basis(3, 1, 0);
        m.domain = &d;
        for (const DPoint3& p : nodes) m.new_node(p, 0);
        for (const auto& t : tets) {
            int a = t[0], b = t[1], c = t[2], f = t[3];
            // Exchanging two nodes turns the sign of the volume. A test may therefore list a
            // tetrahedron in either orientation, and each cell is still made with a volume that is
            // not negative.
            if (m.tet_volume(a, b, c, f) < 0) std::swap(b, c);
            m.make_cell3(a, b, c, f, 1);
        }
        mesh_testing::link_cells(m, true);
        m.validnabors = 1;
        m.build_leg_lists(false);
        m.usenodescale = 1;
        m.nodescale.resize(m.nnodes, m.nnodes);
        // With a scale of 1 at each node, lengths and scaled lengths agree, so the expected gains
        // can be worked out from the geometry alone. Tests that need other scales overwrite them
        // after construction.
        for (int k = 1; k <= m.nnodes; ++k) m.nodescale[k] = 1;
        for (int c = 1; c <= m.ncells; ++c) m.cellmat[c] = 1;
        m.spheres.Resize(m.ncells, 25, m.cellmax);
        // The shape records need the final positions and node order of the cells, so they are
        // filled after both are settled. The scoring tests read them without any setup of their
        // own.
        for (int c = 1; c <= m.ncells; ++c) CompRefine_3d::fill_sphere(m, c);
    }
    CompMesh& m() { return *mesh; }
    // Finds a leg by its end nodes in either order, by a search through all legs. Legs count from
    // 1, so 0 means that no leg joins the two nodes; callers pass the result on unchecked and must
    // name a pair that is joined.
    int leg(int a, int b) const {
        const CompMesh& m = *mesh;
        for (int e = 1; e <= m.nlegs; ++e) {
            int p = 0, q = 0;
            m.leg_endnodes(e, p, q);
            if ((p == a && q == b) || (p == b && q == a)) return e;
        }
        return 0;
    }
};

/// Axis 1 (0,0,-1) - 2 (0,0,1) and a ring of n nodes at distance 1 round
/// it, one tetrahedron per ring gap: node 1 has n + 1 neighbours.
Solid bipyramid(int n) {
    // The poles are nodes 1 and 2 and the ring takes nodes 3 to n + 2. Node 1 touches the whole
    // ring and the other pole, which gives the n + 1 neighbours.
    std::vector<DPoint3> nodes{{0, 0, -1}, {0, 0, 1}};
    std::vector<std::vector<int>> tets;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        nodes.push_back({std::cos(a), std::sin(a), 0});
        // The remainder closes the ring: with n = 4 the last gap, i = 3, joins node 6 back to node
        // 3. Each of the four cells then has volume 1/3, so the whole solid has 4/3, the figure
        // the tests below compare with.
        tets.push_back({1, 2, 3 + i, 3 + (i + 1) % n});
    }
    return Solid(nodes, tets);
}

/// The three cells round the axis of nodes 1 and 2, at heights -h and h,
/// through the unit triangle of nodes 3 to 5.
Solid flat_bipyramid(double h) {
    // The height sets the quality without changing the connections. The solid has volume 0.866 h,
    // shared equally by the three cells: h = 0.1 and 0.01 give flat shapes, h = 3 gives needles.
    return Solid({{0, 0, -h},
                  {0, 0, h},
                  {1, 0, 0},
                  {-0.5, 0.8660254037844386, 0},
                  {-0.5, -0.8660254037844386, 0}},
                 {{1, 2, 3, 4}, {1, 2, 4, 5}, {1, 2, 5, 3}});
}

/// The octahedron of the six unit axis points round a centre node 7.
Solid centred_octahedron() {
    std::vector<DPoint3> nodes{{1, 0, 0},  {0, 1, 0}, {-1, 0, 0}, {0, -1, 0},
                               {0, 0, -1}, {0, 0, 1}, {0, 0, 0}};
    std::vector<std::vector<int>> tets;
    for (int i = 0; i < 4; ++i) {
        // Each of the four ring gaps makes one cell to pole 5 and one to pole 6, eight in all of
        // volume 1/6 each. The centre is the last node of the mesh here, which matters to
        // operations that refuse the newest node.
        for (const int pole : {5, 6}) tets.push_back({7, 1 + i, 1 + (i + 1) % 4, pole});
    }
    return Solid(nodes, tets);
}

/// Everything of the live mesh a refused operation must leave.
std::vector<double> snapshot(const CompMesh& m) {
    // The counts are part of the record, so an operation passes this comparison only if it adds no
    // node, cell, leg or side at all, not even a dead one. Operations that build first and then
    // roll back are compared by live_snapshot instead.
    std::vector<double> v{double(m.nnodes), double(m.ncells), double(m.nlegs), double(m.nsides)};
    for (int n = 1; n <= m.nnodes; ++n) {
        v.insert(v.end(), {m.pos[n].x, m.pos[n].y, m.pos[n].z});
        for (int i = 1; i <= m.nodecells[n].length; ++i) v.push_back(m.nodecells[n][i]);
    }
    for (int c = 1; c <= m.ncells; ++c) {
        v.push_back(m.cellflags[c]);
        v.push_back(m.cellreg[c]);
        for (int k = 1; k <= 4; ++k)
            v.insert(v.end(),
                     {double(m.nodix(c, k)), double(m.nabor(c, k)), double(m.sidix(c, k))});
        for (int k = 1; k <= 6; ++k) v.push_back(m.legix(c, k));
    }
    for (int e = 1; e <= m.nlegs; ++e) {
        for (int i = 1; i <= m.legcells[e].length; ++i) v.push_back(m.legcells[e][i]);
    }
    return v;
}

double total_volume(const CompMesh& m, double& least) {
    double sum = 0;
    // The start value lies above any volume used here, so the first live cell replaces it. Without
    // a live cell it would stay and still count as positive, so tests check the returned sum
    // together with least.
    least = 1e300;
    for (int c = 1; c <= m.ncells; ++c) {
        // Removed cells keep their number and slot in the arrays and only lose the LIVE flag.
        // Counting them would add the volume of the old cells to that of the cells that replaced
        // them.
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        const double v = m.cell_volume3(c);
        sum += v;
        least = std::min(least, v);
    }
    return sum;
}

/// The operations need an evaluator of a run (the node scales of changed
/// cells come from the domain's spacing).
class Reconnect3dOps : public front_testing::FrontEvalFixture {
protected:
    /// Three passes of swaps alone over the mesh; the count of swaps made.
    int swap_passes(CompMesh& m) {
        PDEData& p = *problem_;
        // SWAPLEG is the only kind listed, so nodes keep their positions and number, and a change
        // in quality comes from reconnection alone.
        p.mesh_control_ops = {SWAPLEG};
        p.SWAP = 1;
        p.reconnect_list = 1;
        p.RECONNECT_PASSES = 3;
        // The mesh borrows the slot of the fixture, so it may use it only while the fixture lives.
        // Both this pointer and reconnect_on are set before the passes start.
        m.pdedata = &slot_;
        m.reconnect_on = 1;
        return CompRefine::do_reconnections(m, ev());
    }
};

}  // namespace

TEST(Reconnect3dScoring, SphereRecordsReadBackWhatTheShapeGives) {
    Solid s({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 2, 3, 4}});
    const TetShape t = CompRefine_3d::sphere(s.m().spheres, 1);
    EXPECT_NEAR(t.volume, 1.0 / 6, 1e-15);
    // Circumradius sqrt(3)/2, inradius 1/(3 + sqrt(3)) of the corner tetrahedron.
    EXPECT_NEAR(t.ratio, std::sqrt(3.0) / 2 * (3 + std::sqrt(3.0)), 1e-12);
    double longest = 0;
    LVector cells;
    cells.push(1);
    EXPECT_NEAR(CompRefine_3d::get_max_ratio(s.m(), cells, longest), t.ratio, 1e-15);
    // The longest leg joins two of the unit axis points, (1,0,0) and (0,1,0) for example, at
    // distance sqrt(2).
    EXPECT_NEAR(longest, std::sqrt(2.0), 1e-15);
    LVector none;
    // The variable still holds sqrt(2) from the call before. An empty list must therefore write a
    // zero into it and not merely leave it alone.
    EXPECT_EQ(CompRefine_3d::get_max_ratio(s.m(), none, longest), 0);
    EXPECT_EQ(longest, 0);
}

TEST(Reconnect3dScoring, AxisSwapOfTheOctahedronScoresByTheRingScale) {
    // L = 2, Dmin = 1, J = 1: max(1/1.6, 0.5, 1/H) / 1.25.
    struct Case {
        double ring_scale, gain;
    } cases[] = {{1, 0.8}, {0.5, 1.6}, {4, 0.625 / 1.25}};
    // With 1/1.6 = 0.625, a ring scale of 1 gives max(0.625, 0.5, 1) / 1.25 = 0.8, and 0.5 gives 2
    // / 1.25 = 1.6. At 4 the term 1/H falls to 0.25 and 0.625 takes over, so the gain stops at
    // 0.5.
    for (const Case& c : cases) {
        Solid s = bipyramid(4);
        // Only the ring nodes change and the two axis nodes keep scale 1. The gain follows H,
        // which shows that the scale is taken from the ring and not from the ends of the leg.
        for (int n = 3; n <= 6; ++n) s.m().nodescale[n] = c.ring_scale;
        double gain = 0;
        EXPECT_EQ(CompRefine_3d::evaluate_swapleg(s.m(), s.leg(1, 2), gain), RECONNECTOK);
        EXPECT_NEAR(gain, c.gain, 1e-14) << c.ring_scale;
    }
}

// Each check lifts the refusal found before it while a later one still holds. The tag that comes
// back then shows which condition is tested first, so the order of these statements is the point
// of the test.
TEST(Reconnect3dScoring, SwapRefusalsComeInTheirOrder) {
    Solid s = bipyramid(4);
    CompMesh& m = s.m();
    const int e = s.leg(1, 2);
    // The gain starts at 1 so that the later comparison with 0 proves that a refusal resets it.
    double gain = 1;
    m.legkind[e] = static_cast<uint8_t>(EntityKind::Edge);
    m.lbdid[e] = 1;
    m.legflags[e] |= LegFlags::VBC;
    s.domain->regions[1]->swap = 0;  // the condition wins over the switch
    EXPECT_EQ(CompRefine_3d::evaluate_swapleg(m, e, gain), BCBOUNDARY);
    EXPECT_EQ(gain, 0);
    m.legflags[e] &= static_cast<uint8_t>(~LegFlags::VBC);
    // One cell of the four round the leg with another material is enough. The swap switch is still
    // off at this point, so the material is seen to win over the switch.
    m.cellmat[m.legcells[e][2]] = 2;
    EXPECT_EQ(CompRefine_3d::evaluate_swapleg(m, e, gain), MATERIALBOUNDARY);
    m.cellmat[m.legcells[e][2]] = 1;
    EXPECT_EQ(CompRefine_3d::evaluate_swapleg(m, e, gain), FLAGOFF);
    s.domain->regions[1]->swap = 1;
    m.legkind[e] = static_cast<uint8_t>(EntityKind::Face);
    m.lbdid[e] = 2;  // between materials 1 and 2
    EXPECT_EQ(CompRefine_3d::evaluate_swapleg(m, e, gain), MATERIALBOUNDARY);
    m.lbdid[e] = 1;
    EXPECT_EQ(CompRefine_3d::evaluate_swapleg(m, e, gain), RECONNECTOK);
    // Region 1 allows swaps again and the materials agree, so the joint kind is the sole reason
    // left for refusal.
    m.legkind[e] = static_cast<uint8_t>(EntityKind::Joint);
    EXPECT_EQ(CompRefine_3d::evaluate_swapleg(m, e, gain), BADBOUNDARY);
    // The leg is still of joint kind. DEADLEG in place of BADBOUNDARY shows that the LIVE flag is
    // looked at before the kind.
    m.legflags[e] = 0;
    EXPECT_EQ(CompRefine_3d::evaluate_swapleg(m, e, gain), DEADLEG);
}

TEST(Reconnect3dScoring, SplitGainIsHalfTheLegOverItsScale) {
    Solid s = bipyramid(4);
    CompMesh& m = s.m();
    const int e = s.leg(1, 2);
    double gain = 0;
    // The two end scales average to 1, so a leg of length 2 scores 0.5 * 2 / 1 = 1. Taking the
    // smaller scale would give 2, and the larger 0.667, so the unequal values tell these rules
    // apart.
    m.nodescale[1] = 0.5;
    m.nodescale[2] = 1.5;
    EXPECT_EQ(CompRefine_3d::evaluate_splitleg(m, e, gain), RECONNECTOK);
    EXPECT_NEAR(gain, 1.0, 1e-15);
    // The WARPED flag raises the same score by a factor of 1.2 and is no ground for refusal.
    m.legflags[e] |= LegFlags::WARPED;
    EXPECT_EQ(CompRefine_3d::evaluate_splitleg(m, e, gain), RECONNECTOK);
    EXPECT_NEAR(gain, 1.2, 1e-15);
    // A single cell of region 2 among the four round the leg blocks the split, since each of them
    // would be cut in two.
    m.cellreg[m.legcells[e][3]] = 2;
    EXPECT_EQ(CompRefine_3d::evaluate_splitleg(m, e, gain), FLAGOFF);
}

TEST(Reconnect3dScoring, RecenterRefusesANodeWithSixteenNeighbours) {
    struct Case {
        // A ring of 14 gives node 1 fifteen neighbours with the far pole, the last count accepted;
        // a ring of 15 gives sixteen and is refused. The accepted gain is the largest distance
        // over the smallest, divided by 3: 2 / 1.4142 / 3 = 0.4714.
        int ring;
        int tag;
    } cases[] = {{14, RECONNECTOK}, {15, BUSYCELL}};
    for (const Case& c : cases) {
        Solid s = bipyramid(c.ring);
        double gain = 0;
        EXPECT_EQ(CompRefine_3d::evaluate_recenter_3dnode(s.m(), 1, gain), c.tag) << c.ring;
        if (c.tag == RECONNECTOK) {
            // Ring at sqrt(2), the other pole at 2, all scales 1.
            EXPECT_NEAR(gain, 2 / std::sqrt(2.0) / 3, 1e-14);
        }
    }
    Solid s = bipyramid(4);
    double gain = 0;
    s.m().nodekind[1] = static_cast<uint8_t>(EntityKind::Joint);
    EXPECT_EQ(CompRefine_3d::evaluate_recenter_3dnode(s.m(), 1, gain), NOTINTERIOR);
    s.m().nodekind[1] = static_cast<uint8_t>(EntityKind::Face);
    s.m().nbdid[1] = 1;
    // A node on a face may be scored only while the face is flat. The curve flag alone turns the
    // answer into NOTFLAT, although the geometry has not changed.
    s.domain->faces[1]->curve = 1;
    EXPECT_EQ(CompRefine_3d::evaluate_recenter_3dnode(s.m(), 1, gain), NOTFLAT);
}

TEST(Reconnect3dScoring, InsertConsultsOnlyTheNeighboursSwitches) {
    Solid s = bipyramid(4);
    CompMesh& m = s.m();
    // Cell 1 stays in region 1, where insertion is allowed, while its neighbours across the ring,
    // cells 2 and 4, move to region 2. The refusal can therefore come only from the neighbours.
    for (int c = 2; c <= m.ncells; ++c) m.cellreg[c] = 2;
    double gain = 0;
    EXPECT_EQ(CompRefine_3d::evaluate_insert_3dnode(m, 1, gain), FLAGOFF);
    // A lone corner tetrahedron of scale 0.1: the longest leg sqrt(2) wins.
    Solid lone({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 2, 3, 4}});
    for (int n = 1; n <= 4; ++n) lone.m().nodescale[n] = 0.1;
    // This cell has no neighbours, so there is no switch left to consult and the insertion is
    // allowed. Its gain is 0.5 * 1.4142 / 0.1 = 7.07.
    lone.m().cellreg[1] = 2;  // its own switch is not read
    EXPECT_EQ(CompRefine_3d::evaluate_insert_3dnode(lone.m(), 1, gain), RECONNECTOK);
    EXPECT_NEAR(gain, 0.5 * std::sqrt(2.0) / 0.1, 1e-12);
    lone.m().cellflags[1] = 0;
    EXPECT_EQ(CompRefine_3d::evaluate_insert_3dnode(lone.m(), 1, gain), DEADCELL);
}

TEST(Reconnect3dScoring, PurgeByNodeKindAndFaces) {
    // The centre's opposite faces lie at 1/sqrt(3): gain scale sqrt(3) / 3.
    const double expected = std::sqrt(3.0) / 3;
    struct Case {
        EntityKind kind;
        int feature;
        bool curved_face1;
        int tag;
    } cases[] = {
        {EntityKind::Interior, 0, false, RECONNECTOK},
        {EntityKind::Face, 1, false, RECONNECTOK},  // flat outer face
        {EntityKind::Face, 1, true, NOTFLAT},
        {EntityKind::Face, 2, false, NOTINTERIOR},  // between two materials
        {EntityKind::Edge, 1, true, NOTFLAT},
        {EntityKind::Joint, 1, false, NOTINTERIOR},
    };
    // Each case rebuilds the solid, because the node kind, the feature number and the curve flag
    // are all changed in place. For the edge case with a curved face 1, NOTFLAT wins over the
    // refusal that the material face 2 would give.
    for (const Case& c : cases) {
        Solid s = centred_octahedron();
        s.m().nodekind[7] = static_cast<uint8_t>(c.kind);
        s.m().nbdid[7] = c.feature;
        s.domain->faces[1]->curve = c.curved_face1;
        double gain = 0;
        EXPECT_EQ(CompRefine_3d::evaluate_purge_3dnode(s.m(), 7, gain), c.tag)
            << static_cast<int>(c.kind) << " " << c.feature;
        if (c.tag == RECONNECTOK) {
            EXPECT_NEAR(gain, expected, 1e-14);
        }
    }
    // An edge whose faces are all flat passes; one with a material face
    // between different materials is refused after all faces are seen.
    Solid s = centred_octahedron();
    s.m().nodekind[7] = static_cast<uint8_t>(EntityKind::Edge);
    s.m().nbdid[7] = 1;
    double gain = 0;
    EXPECT_EQ(CompRefine_3d::evaluate_purge_3dnode(s.m(), 7, gain), NOTINTERIOR);
    // Without a right region, face 2 becomes an outer face like face 1, and the edge node now has
    // only flat outer faces round it. Nothing else changes between the two calls.
    s.domain->faces[2]->rreg = 0;
    EXPECT_EQ(CompRefine_3d::evaluate_purge_3dnode(s.m(), 7, gain), RECONNECTOK);
    EXPECT_NEAR(gain, expected, 1e-14);
    // One cell of region 2 among the eight round the centre is enough to refuse the purge, as the
    // whole ball of cells would have to be refilled.
    s.m().cellreg[s.m().nodecells[7][5]] = 2;
    EXPECT_EQ(CompRefine_3d::evaluate_purge_3dnode(s.m(), 7, gain), FLAGOFF);
}

TEST_F(Reconnect3dOps, SplitLegHalvesEveryCellRoundIt) {
    Solid s = bipyramid(4);
    CompMesh& m = s.m();
    double least = 0;
    const double before = total_volume(m, least);
    // A split adds 1 node, 5 legs (one more half of the axis and four to the ring), 8 sides and 4
    // cells. Nodes less legs plus sides less cells changes by 1 - 5 + 8 - 4 = 0, so the Euler
    // number must stay.
    const int euler = refine_testing::euler3(m);
    EXPECT_EQ(CompRefine_3d::split_leg(m, s.leg(1, 2), ev()), RECONNECTOK);
    EXPECT_EQ(refine_testing::live_cells(m), 8);
    // The octahedron has six nodes, so the midpoint becomes node 7, which is the number read
    // below.
    EXPECT_EQ(m.nnodes, 7);
    EXPECT_EQ(refine_testing::euler3(m), euler);
    // Exact halves: the sum is kept to rounding.
    EXPECT_NEAR(total_volume(m, least), before, 1e-14);
    EXPECT_GT(least, 0);
    const DPoint3& mid = m.pos[7];
    // The comparison is exact on purpose: the ends differ only in z, at -1 and 1, and their
    // midpoint is 0 without any rounding.
    EXPECT_EQ(mid.x, 0);
    EXPECT_EQ(mid.y, 0);
    EXPECT_EQ(mid.z, 0);
    m.legflags[1] = 0;
    EXPECT_EQ(CompRefine_3d::split_leg(m, 1, ev()), DEADLEG);
}

TEST_F(Reconnect3dOps, RecenterMovesAnInnerNodeToItsWeightedRing) {
    Solid s = centred_octahedron();
    CompMesh& m = s.m();
    // The centre starts off its place so that the distances to the ring differ. From the true
    // centre all weights would be equal, and a plain average would pass as well.
    m.pos[7] = {0.3, 0.2, 0.1};
    // Ring scales 1: weights are the distances to the ring nodes.
    DPoint3 sum{0, 0, 0};
    double w = 0;
    // The expected place is worked out before the call, while pos[7] still holds the old position
    // that the weights are measured from.
    for (int r = 1; r <= 6; ++r) {
        const double d = std::sqrt(std::pow(m.pos[r].x - 0.3, 2) + std::pow(m.pos[r].y - 0.2, 2) +
                                   std::pow(m.pos[r].z - 0.1, 2));
        sum = {sum.x + d * m.pos[r].x, sum.y + d * m.pos[r].y, sum.z + d * m.pos[r].z};
        w += d;
    }
    EXPECT_EQ(CompRefine_3d::recenter_3dnode(m, 7, ev()), RECONNECTOK);
    EXPECT_NEAR(m.pos[7].x, sum.x / w, 1e-15);
    EXPECT_NEAR(m.pos[7].y, sum.y / w, 1e-15);
    EXPECT_NEAR(m.pos[7].z, sum.z / w, 1e-15);
    double least = 0;
    // The outer shape is untouched, so the eight cells must still fill 4/3 wherever the node lies
    // inside. The check that the least volume is positive rules out cells turned inside out that
    // happen to cancel in the sum.
    EXPECT_NEAR(total_volume(m, least), 4.0 / 3, 1e-14);
    EXPECT_GT(least, 0);
    const std::string out = out_.text();
    EXPECT_THAT(out, testing::HasSubstr("\n DO RECENTER_3DNODE 7 of 7 cycle 0 DB=0\n"));
    EXPECT_THAT(out, testing::HasSubstr("Exit Recenter_Node 7\n"));
}

TEST_F(Reconnect3dOps, RefusedRecenterLeavesTheMeshAsItWas) {
    struct Case {
        const char* what;
        EntityKind kind;
        // Only ring nodes on the same face take part when a face node moves. Nodes 1 and 2 are
        // equally far from the centre, so the target is their midpoint (0.5, 0.5, 0), and cells
        // 7-1-2-5 and 7-1-2-6 would lose their volume.
        std::vector<int> feature_ring;  // ring nodes on face 1
        int tag;
        const char* line;  // a pattern of the debug output
    } cases[] = {
        // Pulled onto the leg 1-2: the cells on it go flat.
        {"squash", EntityKind::Face, {1, 2}, WORSERATIO, "BAD VOLUME -?0 :: 0\\.166667\n"},
        {"no ring node on its face", EntityKind::Face, {}, NOTINTERIOR, nullptr},
        {"joint", EntityKind::Joint, {}, NOTINTERIOR, nullptr},
    };
    for (const Case& c : cases) {
        Solid s = centred_octahedron();
        CompMesh& m = s.m();
        m.nodekind[7] = static_cast<uint8_t>(c.kind);
        m.nbdid[7] = 1;
        for (const int r : c.feature_ring) {
            m.nodekind[r] = static_cast<uint8_t>(EntityKind::Face);
            m.nbdid[r] = 1;
        }
        // Taken after the kinds are set, so that the comparison covers only what the refused call
        // did. Equality is exact, which means that a trial position must be put back bit for bit.
        const auto before = snapshot(m);
        EXPECT_EQ(CompRefine_3d::recenter_3dnode(m, 7, ev()), c.tag) << c.what;
        EXPECT_EQ(snapshot(m), before) << c.what;
        // The two other cases expect no particular debug line and carry a null pattern, which must
        // not reach the matcher.
        if (c.line != nullptr) {
            EXPECT_THAT(out_.text(), testing::ContainsRegex(c.line)) << c.what;
        }
    }
    Solid lone({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 2, 3, 4}});
    EXPECT_EQ(CompRefine_3d::recenter_3dnode(lone.m(), 1, ev()), NOTINTERIOR);
}

namespace {

/// The live part of the mesh up to the given counts: what a rolled-back
/// operation must leave (entities it made above them are dead).
std::vector<double> live_snapshot(const CompMesh& m, int nnodes, int ncells, int nlegs) {
    // The counts themselves are left out, since a rolled-back operation may have lengthened the
    // arrays. Callers pass the counts from before the operation to both calls.
    std::vector<double> v;
    for (int n = 1; n <= nnodes; ++n) {
        v.insert(v.end(), {double(m.nodeflags[n]), m.pos[n].x, m.pos[n].y, m.pos[n].z});
        for (int i = 1; i <= m.nodecells[n].length; ++i) v.push_back(m.nodecells[n][i]);
        // The mark ends the list of this node, so entries that moved from one list to the next
        // cannot yield the same flat sequence.
        v.push_back(-1);
    }
    for (int c = 1; c <= ncells; ++c) {
        v.insert(v.end(), {double(m.cellflags[c]), double(m.cellreg[c])});
        for (int k = 1; k <= 4; ++k)
            v.insert(v.end(),
                     {double(m.nodix(c, k)), double(m.nabor(c, k)), double(m.sidix(c, k))});
        for (int k = 1; k <= 6; ++k) v.push_back(m.legix(c, k));
    }
    for (int e = 1; e <= nlegs; ++e) {
        v.push_back(m.legflags[e]);
        for (int i = 1; i <= m.legcells[e].length; ++i) v.push_back(m.legcells[e][i]);
        v.push_back(-1);
    }
    // Numbers above the old count add an entry only if they are live. The snapshot taken
    // beforehand has none of these, so a single survivor of the undone work makes the two differ.
    for (int n = nnodes + 1; n <= m.nnodes; ++n) {
        if (m.nodeflags[n] & NodeFlags::LIVE) v.push_back(-100 - n);
    }
    for (int c = ncells + 1; c <= m.ncells; ++c) {
        if (m.cellflags[c] & CellFlags::LIVE) v.push_back(-1000 - c);
    }
    return v;
}

/// No live cell lists both nodes.
bool joined(const CompMesh& m, int a, int b) {
    // Returns true as soon as one live cell holds both nodes, and false if there is none. Dead
    // cells are passed over because they still list their old nodes.
    for (int c = 1; c <= m.ncells; ++c) {
        if ((m.cellflags[c] & CellFlags::LIVE) && m.node_index(c, a) && m.node_index(c, b))
            return true;
    }
    return false;
}

}  // namespace

TEST_F(Reconnect3dOps, SwapOfTheNewestLegIsLooping) {
    Solid s = bipyramid(4);
    const auto before = snapshot(s.m());
    // The leg with the highest number is refused outright. The full snapshot applies here because
    // the call must stop before it makes anything.
    EXPECT_EQ(CompRefine_3d::swap_leg(s.m(), s.m().nlegs, ev()), LOOPING);
    EXPECT_EQ(snapshot(s.m()), before);
}

TEST_F(Reconnect3dOps, AxisSwapRebuildsTheOctahedronAcrossItsRing) {
    Solid s = bipyramid(4);
    CompMesh& m = s.m();
    const int e = s.leg(1, 2);
    const int euler = refine_testing::euler3(m);
    ASSERT_EQ(CompRefine_3d::swap_leg(m, e, ev()), RECONNECTOK);
    EXPECT_FALSE(m.legflags[e] & LegFlags::LIVE);
    EXPECT_FALSE(joined(m, 1, 2));
    // An octahedron cut round a diagonal of its ring also takes four cells, so the cell count
    // stays the same while the axis disappears. The separate check that nodes 1 and 2 are no
    // longer joined shows that the swap took place.
    EXPECT_EQ(refine_testing::live_cells(m), 4);
    EXPECT_EQ(refine_testing::euler3(m), euler);
    double least = 0;
    EXPECT_NEAR(total_volume(m, least), 4.0 / 3, 1e-14);
    EXPECT_GT(least, 0);
    EXPECT_EQ(m.check_mesh("AFTER SWAP", 319, 0), nullptr);
}

TEST_F(Reconnect3dOps, SwapIntoFlatCellsIsRolledBack) {
    // Axis of length 0.2 through a triangle of radius 1: the two cells of
    // the swapped shell have ratios far above 10.
    Solid s = flat_bipyramid(0.1);
    CompMesh& m = s.m();
    // The counts must be read before the swap: the rolled-back cells stay in the arrays as dead
    // entries, and these numbers mark where the old mesh ends.
    const int nn = m.nnodes, nc = m.ncells, nl = m.nlegs;
    const auto before = live_snapshot(m, nn, nc, nl);
    // Each of the two cells would have circumradius 1.01 / 0.2 = 5.05 and inradius of about
    // 0.0495, a ratio near 102.
    EXPECT_EQ(CompRefine_3d::swap_leg(m, s.leg(1, 2), ev()), BADRECONNECT);
    EXPECT_GT(m.ncells, nc) << "the refill is made, judged and undone";
    EXPECT_EQ(live_snapshot(m, nn, nc, nl), before);
}

TEST_F(Reconnect3dOps, InsertionPutsOneNewNodeIntoTheCavity) {
    // Scales well below the octahedron's legs: the front steps a node in.
    Solid s = bipyramid(4);
    CompMesh& m = s.m();
    // The legs are 1.41 and 2 long, well over 0.8.
    for (int n = 1; n <= m.nnodes; ++n) m.nodescale[n] = 0.8;
    const int euler = refine_testing::euler3(m);
    ASSERT_EQ(CompRefine_3d::insert_3dnode(m, 1, ev()), RECONNECTOK);
    // Exactly one node is added to the six of the octahedron. The volume and Euler checks below
    // then show that the cavity round it was filled without gap or overlap.
    EXPECT_EQ(m.nnodes, 7);
    EXPECT_TRUE(m.nodeflags[7] & NodeFlags::LIVE);
    EXPECT_EQ(refine_testing::euler3(m), euler);
    double least = 0;
    EXPECT_NEAR(total_volume(m, least), 4.0 / 3, 1e-14);
    EXPECT_GT(least, 0);
    EXPECT_EQ(m.check_mesh("AFTER INSERT", 319, 0), nullptr);
}

TEST_F(Reconnect3dOps, InsertionIntoASliverRollsBack) {
    Solid s = flat_bipyramid(0.01);
    CompMesh& m = s.m();
    const int nn = m.nnodes, nc = m.ncells, nl = m.nlegs;
    const auto before = live_snapshot(m, nn, nc, nl);
    EXPECT_EQ(CompRefine_3d::insert_3dnode(m, 1, ev()), BADRECONNECT);
    // The comparison covers the flags, neighbours, sides and leg lists of the old entities, so
    // cells taken out for the cavity must come back with all their links and not just with their
    // nodes.
    EXPECT_EQ(live_snapshot(m, nn, nc, nl), before);
}

namespace {

/// The octahedron of the six unit axis points round centre node 1.
Solid octahedron_centre_first() {
    // The centre comes first because a purge of the newest node is answered with LOOPING. In
    // centred_octahedron the centre is that newest node, so it serves for scoring but not for an
    // actual purge.
    std::vector<DPoint3> nodes{{0, 0, 0},  {1, 0, 0},  {0, 1, 0}, {-1, 0, 0},
                               {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};
    std::vector<std::vector<int>> tets;
    for (int i = 0; i < 4; ++i) {
        for (const int pole : {6, 7}) tets.push_back({1, 2 + i, 2 + (i + 1) % 4, pole});
    }
    return Solid(nodes, tets);
}

/// The live boundary sides lying on the plane z = 0.
int base_sides(const CompMesh& m, int& on_face) {
    int count = 0;
    // Callers get two numbers: how many triangles cover the base, and through on_face how many of
    // them carry face 1. They agree only if each refilled triangle took over its boundary data.
    on_face = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        for (int k = 1; k <= 4; ++k) {
            // A neighbour number of 0 marks a side with no cell behind it, so sides within the
            // solid that might lie on the plane are left out.
            if (m.nabor(c, k) != 0) continue;
            int a, b, e;
            m.face_nodes(c, k, a, b, e);
            // The test for zero is exact because the base nodes are created with z = 0 and a purge
            // does not have to move them.
            if (m.pos[a].z != 0 || m.pos[b].z != 0 || m.pos[e].z != 0) continue;
            ++count;
            const int s = m.sidix(c, k);
            on_face += m.sidekind[s] == static_cast<uint8_t>(EntityKind::Face) && m.sbdid[s] == 1;
        }
    }
    return count;
}

}  // namespace

TEST_F(Reconnect3dOps, PurgeRemovesAnInnerNodeAndRefillsItsBall) {
    Solid s = octahedron_centre_first();
    CompMesh& m = s.m();
    // The refusal comes first on the same mesh that is then purged, so it must leave that mesh fit
    // for use.
    EXPECT_EQ(CompRefine_3d::purge_3dnode(m, m.nnodes, ev()), LOOPING);
    ASSERT_EQ(CompRefine_3d::purge_3dnode(m, 1, ev()), RECONNECTOK);
    EXPECT_FALSE(m.nodeflags[1] & NodeFlags::LIVE);
    // The ball refilled with four cells has 6 nodes, 13 legs and 12 sides: 6 - 13 + 12 - 4 = 1,
    // the value for a solid without holes.
    EXPECT_EQ(refine_testing::euler3(m), 1);
    double least = 0;
    EXPECT_NEAR(total_volume(m, least), 4.0 / 3, 1e-14);
    EXPECT_GT(least, 0);
    EXPECT_EQ(m.check_mesh("AFTER PURGE", 319, 0), nullptr);
    // Four equal cells refill the ball: none is reported empty.
    eval_testing::debug_flags().insert("FRONTVOLUME");
    // A fresh solid is needed because node 1 of the first one is gone.
    Solid again = octahedron_centre_first();
    ASSERT_EQ(CompRefine_3d::purge_3dnode(again.m(), 1, ev()), RECONNECTOK);
    EXPECT_EQ(out_.text().find("BAD FILLED AREA"), std::string::npos);
}

TEST_F(Reconnect3dOps, PurgeOnAFlatOuterFaceRefillsItsBoundaryTriangles) {
    // A square pyramid on z = 0 (face 1) whose base has a centre node.
    Solid s({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
            {{1, 2, 3, 6}, {1, 3, 4, 6}, {1, 4, 5, 6}, {1, 5, 2, 6}});
    CompMesh& m = s.m();
    // Nodes 1 to 5 form the base and node 6 is the apex, which is left off the face. The purge
    // looks at nodes, sides and legs, so all three must be marked as parts of face 1 to describe
    // one consistent boundary.
    for (int n = 1; n <= 5; ++n) {
        m.nodekind[n] = static_cast<uint8_t>(EntityKind::Face);
        m.nbdid[n] = 1;
    }
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= 4; ++k) {
            int a, b, e;
            m.face_nodes(c, k, a, b, e);
            // Each cell has one side on the base, and only that one gets face 1. The other sides
            // keep the data they were made with.
            if (m.pos[a].z != 0 || m.pos[b].z != 0 || m.pos[e].z != 0) continue;
            m.sidekind[m.sidix(c, k)] = static_cast<uint8_t>(EntityKind::Face);
            m.sbdid[m.sidix(c, k)] = 1;
        }
    }
    for (int g = 1; g <= m.nlegs; ++g) {
        int a, b;
        m.leg_endnodes(g, a, b);
        // Both ends on the plane picks out the four spokes and the four rim legs. Legs to the apex
        // have one end at z = 1.
        if (m.pos[a].z == 0 && m.pos[b].z == 0) {
            m.legkind[g] = static_cast<uint8_t>(EntityKind::Face);
            m.lbdid[g] = 1;
        }
    }
    // Legs with a higher number than this were made by the refill, which is how the new diagonal
    // is found below.
    const int nl = m.nlegs;
    ASSERT_EQ(CompRefine_3d::purge_3dnode(m, 1, ev()), RECONNECTOK);
    int on_face = 0;
    // Without its centre the square base is cut by one diagonal into two triangles, each under one
    // cell of volume 1/3. That gives two base sides, one new leg and two cells.
    EXPECT_EQ(base_sides(m, on_face), 2);
    EXPECT_EQ(on_face, 2);
    int diagonals = 0;
    for (int g = nl + 1; g <= m.nlegs; ++g) {
        if (!(m.legflags[g] & LegFlags::LIVE)) continue;
        // The diagonal lies in the base, so it must take over kind and number of face 1. Left as
        // an inner leg it could later be swapped without regard to the boundary.
        EXPECT_EQ(m.legkind[g], static_cast<uint8_t>(EntityKind::Face));
        EXPECT_EQ(m.lbdid[g], 1);
        ++diagonals;
    }
    EXPECT_EQ(diagonals, 1);
    EXPECT_EQ(refine_testing::live_cells(m), 2);
    double least = 0;
    EXPECT_NEAR(total_volume(m, least), 2.0 / 3, 1e-14);
    EXPECT_GT(least, 0);
    EXPECT_EQ(m.check_mesh("AFTER PURGE", 319, 0), nullptr);
}

TEST_F(Reconnect3dOps, PurgeRefusalsLeaveTheMeshAsItWas) {
    struct Case {
        const char* what;
        EntityKind kind;
        int feature;
        int tag;
    } cases[] = {
        {"edge node", EntityKind::Edge, 1, NOTINTERIOR},
        {"between materials", EntityKind::Face, 2, MATERIALBOUNDARY},
        {"outer face without a ring on it", EntityKind::Face, 1, BADCUTUP},
    };
    for (const Case& c : cases) {
        Solid s = octahedron_centre_first();
        CompMesh& m = s.m();
        m.nodekind[1] = static_cast<uint8_t>(c.kind);
        m.nbdid[1] = c.feature;
        const auto before = snapshot(m);
        EXPECT_EQ(CompRefine_3d::purge_3dnode(m, 1, ev()), c.tag) << c.what;
        EXPECT_EQ(snapshot(m), before) << c.what;
    }
}

namespace {

/// The unit cube as 4 x 4 x 4 cubes of six tetrahedra round their rising
/// diagonals, inner nodes moved by a fixed formula by up to 0.3 of the
/// spacing. Boundary nodes and legs are of joint kind, so nothing moves
/// off the boundary.
Solid perturbed_cube() {
    // Five nodes each way make 125 nodes and 4 * 4 * 4 * 6 = 384 cells. The spacing is 0.25, which
    // is exact in binary, so boundary coordinates are exactly 0 or 1 and may be compared without a
    // tolerance.
    const int n = 5;
    const double h = 1.0 / (n - 1);
    std::vector<DPoint3> nodes;
    // Numbers run fastest along x, then y, then z, from 1: the middle node (2, 2, 2) is 1 + 2 + 5
    // * (2 + 5 * 2) = 63.
    auto id = [&](int i, int j, int k) { return 1 + i + n * (j + n * k); };
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                DPoint3 p{i * h, j * h, k * h};
                if (i > 0 && j > 0 && k > 0 && i < n - 1 && j < n - 1 && k < n - 1) {
                    // Each coordinate moves by at most 0.3 h / sqrt(3), about 0.043, so the whole
                    // shift stays within 0.3 h = 0.075. The sines replace random numbers and make
                    // each run start from the same mesh.
                    const double a = 0.3 * h / std::sqrt(3.0);
                    p.x += a * std::sin(1.7 * i + 0.3 * j + 0.9 * k);
                    p.y += a * std::sin(2.1 * j + 0.7 * k + 0.2 * i);
                    p.z += a * std::sin(1.3 * k + 0.5 * i + 1.1 * j);
                }
                nodes.push_back(p);
            }
        }
    }
    std::vector<std::vector<int>> tets;
    // Corners are numbered by bits: 1 for x, 2 for y, 4 for z. Each path goes from corner 0 to 7
    // by adding one bit at a time, as in 0, 1, 3, 7, and the six orders of the axes give six
    // cells. All cubes are cut alike, so the diagonals on shared faces match.
    const int paths[6][2] = {{1, 3}, {1, 5}, {2, 3}, {2, 6}, {4, 5}, {4, 6}};
    for (int k = 0; k + 1 < n; ++k) {
        for (int j = 0; j + 1 < n; ++j) {
            for (int i = 0; i + 1 < n; ++i) {
                auto corner = [&](int c) {
                    // Turns the bits of a corner number into grid steps: corner 5 is one step in x
                    // and one in z, at (i + 1, j, k + 1).
                    return id(i + (c & 1), j + ((c >> 1) & 1), k + (c >> 2));
                };
                for (const auto& p : paths)
                    tets.push_back({corner(0), corner(p[0]), corner(p[1]), corner(7)});
            }
        }
    }
    Solid s(nodes, tets);
    CompMesh& m = s.m();
    auto on_boundary = [](const DPoint3& p) {
        return p.x == 0 || p.y == 0 || p.z == 0 || p.x == 1 || p.y == 1 || p.z == 1;
    };
    for (int v = 1; v <= m.nnodes; ++v) {
        if (on_boundary(m.pos[v])) m.nodekind[v] = static_cast<uint8_t>(EntityKind::Joint);
        m.nodescale[v] = h;
    }
    for (int g = 1; g <= m.nlegs; ++g) {
        int a, b;
        m.leg_endnodes(g, a, b);
        // A leg is judged by its ends alone. This also fixes legs that cross the inside near an
        // edge of the cube, such as the one from grid point (0, 3, 2) to (1, 4, 2).
        if (on_boundary(m.pos[a]) && on_boundary(m.pos[b]))
            m.legkind[g] = static_cast<uint8_t>(EntityKind::Joint);
    }
    m.spacinglimit = h;
    return s;
}

// Lists the corner positions of the live cells in cell order. Two equal lists mean the same cells,
// in the same order and with the same node order, down to the last bit.
std::vector<double> whole_mesh(const CompMesh& m) {
    std::vector<double> v;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        for (int k = 1; k <= 4; ++k) {
            const DPoint3& p = m.pos[m.nodix(c, k)];
            v.insert(v.end(), {p.x, p.y, p.z});
        }
    }
    return v;
}

}  // namespace

TEST_F(Reconnect3dOps, ThreePassesOfAllKindsKeepThePerturbedCubeSound) {
    std::vector<std::vector<double>> runs;
    // Each run starts from a newly built cube, so that the comparison at the end shows whether the
    // same input leads to the same mesh.
    for (int run = 0; run < 2; ++run) {
        Solid s = perturbed_cube();
        CompMesh& m = s.m();
        PDEData& p = *problem_;
        p.mesh_control_ops = {SWAPLEG, SPLITLEG, INSERTNODE, PURGENODE, RECENTERNODE};
        p.SWAP = p.SPLIT = p.INSERT = p.PURGE = p.RECENTER = 1;
        p.reconnect_list = 1;
        p.RECONNECT_PASSES = 3;
        m.pdedata = &slot_;
        m.reconnect_on = 1;
        const int made = CompRefine::do_reconnections(m, ev());
        // If no operation were made, the checks below would only confirm the starting mesh.
        EXPECT_GT(made, 0);
        // Every face is met by two cells, or lies on the cube's surface.
        std::map<std::vector<int>, int> faces;
        for (int c = 1; c <= m.ncells; ++c) {
            if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
            for (int k = 1; k <= 4; ++k) {
                int a, b, e;
                m.face_nodes(c, k, a, b, e);
                std::vector<int> f{a, b, e};
                // Two cells that share a face may list its nodes in a different order. Sorting
                // gives both the same key, so their counts meet in one entry.
                std::sort(f.begin(), f.end());
                ++faces[f];
            }
        }
        for (const auto& [f, count] : faces) {
            const DPoint3 &A = m.pos[f[0]], &B = m.pos[f[1]], &C = m.pos[f[2]];
            const bool outer = (A.x == B.x && B.x == C.x && (A.x == 0 || A.x == 1)) ||
                               (A.y == B.y && B.y == C.y && (A.y == 0 || A.y == 1)) ||
                               (A.z == B.z && B.z == C.z && (A.z == 0 || A.z == 1));
            // A count of 1 on an inner face would be a gap, and more than 2 an overlap. This is
            // counted from the nodes alone and does not rely on the stored neighbour links.
            EXPECT_EQ(count, outer ? 1 : 2);
        }
        double least = 0;
        EXPECT_NEAR(total_volume(m, least), 1, 1e-12);
        EXPECT_GT(least, 0);
        EXPECT_EQ(refine_testing::euler3(m), 1);
        EXPECT_EQ(m.check_mesh("AFTER DO_RECONNECTIONS_3D", 319, 0), nullptr);
        runs.push_back(whole_mesh(m));
    }
    // The equality is exact, so it would also fail on a difference in rounding or in the order in
    // which operations were taken.
    EXPECT_EQ(runs[0], runs[1]);
}

namespace {

double worst_ratio(const CompMesh& m) {
    double worst = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        // The shape is worked out afresh from the node positions and not read from the sphere
        // records, so the figure also holds for nodes moved by hand.
        TetShape t;
        TetShape::evaluate(t, m.pos[m.nodix(c, 1)], m.pos[m.nodix(c, 2)], m.pos[m.nodix(c, 3)],
                           m.pos[m.nodix(c, 4)]);
        worst = std::max(worst, t.ratio);
    }
    return worst;
}

}  // namespace

TEST_F(Reconnect3dOps, SwapsAloneNeverWorsenTheWorstCell) {
    Solid s = perturbed_cube();
    CompMesh& m = s.m();
    // The middle node pushed towards a corner of its cube: slivers round it.
    const int middle = 1 + 2 + 5 * (2 + 5 * 2);
    m.pos[middle] = {0.5 + 0.2, 0.5 + 0.2, 0.5 - 0.05};
    double least = 0;
    total_volume(m, least);
    // The push must leave every cell with a positive volume, or the mesh would be tangled before
    // the first swap and the comparison would mean nothing.
    ASSERT_GT(least, 0);
    const double before = worst_ratio(m);
    ASSERT_GT(before, 10);
    swap_passes(m);
    // Equality is allowed: the worst cell may have no leg whose swap is both permitted and an
    // improvement, and it then stays as it is.
    EXPECT_LE(worst_ratio(m), before);
    EXPECT_NEAR(total_volume(m, least), 1, 1e-12);
    EXPECT_GT(least, 0);
}

TEST_F(Reconnect3dOps, SwapsAloneMendAWorstCellWithinTheirReach) {
    // Three needles round the axis from (0,0,-3) to (0,0,3) through the unit
    // triangle: ratio 37 each, and the axis' gain 0.25 L / Dmin / 1.25 = 1.2
    // whatever the node scales. The swap leaves the two cells from the
    // triangle to each pole, of ratio 3.94.
    Solid s = flat_bipyramid(3);
    CompMesh& m = s.m();
    const double before = worst_ratio(m);
    ASSERT_GT(before, 30);
    double least = 0;
    // The volume is 0.866 * 3 = 2.598, shared by three cells before the swap and by two cells of
    // 1.299 after it.
    const double volume = total_volume(m, least);
    EXPECT_GT(swap_passes(m), 0);
    EXPECT_EQ(refine_testing::live_cells(m), 2);
    EXPECT_LT(worst_ratio(m), 4);
    EXPECT_NEAR(total_volume(m, least), volume, 1e-14);
    EXPECT_GT(least, 0);
    EXPECT_EQ(m.check_mesh("AFTER SWAPS", 319, 0), nullptr);
}

TEST_F(Reconnect3dOps, CellScaleCapsTheNodeScalesOfACell) {
    // h = cbrt(V / 0.11785) for the corner tetrahedron (V = 1/6); the cap is
    // h * XERRLIM / measure * CELLSCALE; the tolerance leaves room for the
    // iteration of the cube root.
    const double h = std::cbrt((1.0 / 6) / 0.11785);
    struct Case {
        bool set;
        // With the setting on, the cap is 1.1225 * 0.01 / 0.1 * 2 = 0.2245, far below the scale of
        // 10 given to the nodes. With it off they must keep their 10.
        double expected;
    } cases[] = {{false, 10}, {true, h * 0.01 / 0.1 * 2}};
    for (const Case& c : cases) {
        Solid s({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 2, 3, 4}});
        CompMesh& m = s.m();
        m.pdedata = &slot_;
        m.reconnect_on = 1;
        // The limit equals the node scales, so it does not lower them, and a change can come only
        // from the cap under test.
        m.spacinglimit = 10;
        for (int n = 1; n <= 4; ++n) m.nodescale[n] = 10;
        m.measure.resize(1, 1);
        m.measure[1] = 0.1;
        // Both cases share the problem data of the fixture, so the flag is written each time and
        // not left over from the case before.
        problem_->CELLSCALE_set = c.set;
        problem_->CELLSCALE = 2;
        problem_->XERRLIM = 0.01;
        CompRefine_3d::get_cell_reconnect_data_3d(m, 1, ev());
        // All four nodes are checked because the cap belongs to the cell and applies to each of
        // its corners alike.
        for (int n = 1; n <= 4; ++n) EXPECT_NEAR(m.nodescale[n], c.expected, 1e-4) << c.set;
    }
}
