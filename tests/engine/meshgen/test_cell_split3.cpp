// Splitting of tetrahedra: uniform rounds on the cube keep it conforming
// and exact; the cells around a leg form a ring or fans; the split stack
// holds twenty environments; the nesting limit decides whether ring cells
// are refined first; a boundary or curved leg splits with its kind, faces
// and bulge.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "ContainerTesting.h"
#include "RefineTesting.h"
#include "host/GlobalData.h"
#include "domain/Face.h"
#include "mesh/CellEnvironment.h"

using namespace refine_testing;
using image_testing::PausingMesh;
using testing::HasSubstr;

namespace {

// Only live cells count, so comparing the sum before and after a split shows whether the halves
// fill exactly the space of their parents.
double total_volume(const CoreMesh& m) {
    double v = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (m.cellflags[c] & CellFlags::LIVE) v += m.cell_volume3(c);
    }
    return v;
}

/// Every live leg lists exactly the live cells that hold it in `legix`,
/// and those are the cells holding both its end nodes.
void expect_leg_lists(const CoreMesh& m, const char* what) {
    for (int l = 1; l <= m.nlegs; ++l) {
        if (!(m.legflags[l] & LegFlags::LIVE)) continue;
        // Two independent views of one leg are collected: `listed` from the leg's own cell list
        // and `holding` from a scan of the `legix` rows of all live cells. Sets ignore order, and
        // a cell entered twice in a list would not show up here.
        std::set<int> listed, holding;
        for (int k = 1; k <= m.legcells[l].length; ++k) listed.insert(m.legcells[l][k]);
        for (int c = 1; c <= m.ncells; ++c) {
            if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
            for (int k = 1; k <= 6; ++k) {
                if (m.legix(c, k) == l) holding.insert(c);
            }
        }
        EXPECT_EQ(listed, holding) << what << " leg " << l;
        // The first element of `holding` is dereferenced next, so an empty set has to stop here.
        // The assertion leaves this helper only; the calling test carries on.
        ASSERT_FALSE(holding.empty()) << what << " leg " << l;
        const int c = *holding.begin();
        int a = 0, b = 0;
        // The end nodes are read through one cell that holds the leg, since a leg's local
        // position, and with it the lookup by `leg_nodes`, belongs to a cell.
        for (int k = 1; k <= 6; ++k) {
            if (m.legix(c, k) == l) m.leg_nodes(c, k, a, b);
        }
        LVector common;
        m.common_cells(common, a, b);
        // Entries are counted from 1, so the range starts at `data + 1` and ends one past entry
        // `length`.
        std::set<int> sharing(common.data + 1, common.data + 1 + common.length);
        EXPECT_EQ(sharing, holding) << what << " leg " << l;
    }
}

/// Five tetrahedra round the leg from p = (0,0,-1) to q = (0,0,1): nodes 1
/// and 2, ring nodes 3..7 on the unit circle (node 3 at radius r0); cells
/// (p, q, X_i, X_i+1) ordered positively. `drop` removes ring cells.
void leg_ring(CoreMesh& m, double r0, std::initializer_list<int> drop = {}) {
    m.set_basis(3, 1, 0);
    m.new_node({0, 0, -1}, 0);
    m.new_node({0, 0, 1}, 0);
    for (int i = 0; i < 5; ++i) {
        // Ring nodes stand 72 degrees apart at z = 0. Only the first, node 3, takes r0; a larger
        // r0 lengthens the legs of the two cells that hold it, while the axis leg keeps length 2.
        const double t = 2 * M_PI * i / 5, r = i == 0 ? r0 : 1;
        m.new_node({r * std::cos(t), r * std::sin(t), 0}, 0);
    }
    for (int i = 0; i < 5; ++i) {
        // `drop` counts ring positions from 1, and the cells that remain are numbered without
        // gaps. Dropping 3 leaves out the cell over nodes 5 and 6, so the cell over nodes 6 and 7
        // becomes cell 3 instead of 4.
        if (std::find(drop.begin(), drop.end(), i + 1) != drop.end()) continue;
        // The modulo closes the ring: for i = 4 the cell takes nodes 7 and 3.
        int a = 1, b = 2, c = 3 + i, d = 3 + (i + 1) % 5;
        if (m.tet_volume(a, b, c, d) < 0) std::swap(c, d);
        m.make_cell3(a, b, c, d, 1);
    }
    // Neighbour links and leg lists are built once, after the last cell is made, so a test that
    // adds a cell later has to allow for lists that do not know it.
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
    m.build_leg_lists(false);
}

// Turns a node pair into a global leg number by going through a cell that holds both nodes and
// comparing the ends in either order. The two nodes must share a cell; 0 means that none of its
// six legs joins them.
int leg_of(const CoreMesh& m, int p, int q) {
    const int c = m.common_cell(p, q);
    for (int k = 1; k <= 6; ++k) {
        int a, b;
        m.leg_nodes(c, k, a, b);
        if ((a == p && b == q) || (a == q && b == p)) return m.legix(c, k);
    }
    return 0;
}

/// Restores the process-wide nesting limit.
struct SplitNest {
    // The old value is read in the initializer, before the body overwrites it. Because the
    // destructor puts it back, the limit is also restored when a failed ASSERT returns from the
    // test early.
    explicit SplitNest(int n) : old(process_switches().SPLITNEST.load()) {
        process_switches().SPLITNEST.store(n);
    }
    ~SplitNest() { process_switches().SPLITNEST.store(old); }
    int old;
};

}  // namespace

TEST(CellSplit3, UniformRoundsOnTheCubeKeepItConformingAndExact) {
    PausingMesh m;
    unit_cube(m);
    ASSERT_NEAR(total_volume(m), 1, 1e-15);
    for (int round = 1; round <= 3; ++round) {
        // The count is frozen here because `ncells` grows during the round; halves created in this
        // round get numbers above `start` and are not visited until the next one.
        const int start = m.ncells;
        std::vector<double> volume(start + 1);
        for (int c = 1; c <= start; ++c) volume[c] = m.cell_volume3(c);
        for (int c = 1; c <= start; ++c) {
            if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
            // Splitting a leg halves all cells around it, and a split cell keeps its number for
            // one of the halves. A volume that differs from the recorded one therefore means the
            // cell was already split as part of another cell's ring. The smallest change that can
            // occur is 1/48, far above the tolerance.
            if (std::fabs(m.cell_volume3(c) - volume[c]) > 1e-15) continue;
            ASSERT_GT(CoreRefine::subdivide3(m, c, true), 0) << "round " << round << " cell " << c;
            ASSERT_EQ(m.splitnest, 0);
            ASSERT_EQ(m.check_mesh("SPLIT3", 319, 0), nullptr)
                << "round " << round << " cell " << c;
        }
        for (int c = 1; c <= m.ncells; ++c) EXPECT_GT(m.cell_volume3(c), 0) << round << " " << c;
        // Dyadic midpoints: every volume is exact, so is the sum.
        EXPECT_NEAR(total_volume(m), 1, 1e-14) << round;
        // A solid ball has Euler number 1, so a hole or a doubled face, edge or node would change
        // the count even where the volumes still add up.
        EXPECT_EQ(euler3(m), 1) << round;
    }
    // Each round halved every cell once.
    EXPECT_EQ(m.ncells, 6 * 8);
    // The cube starts as six tetrahedra of volume 1/6, and three halvings give 1/6 / 8 = 1/48.
    for (int c = 1; c <= m.ncells; ++c) EXPECT_NEAR(m.cell_volume3(c), 1.0 / 48, 1e-16) << c;
    expect_leg_lists(m, "cube");
    EXPECT_TRUE(m.pauses.empty());
}

TEST(CellSplit3, TheCellsRoundALegFormARingOrFans) {
    struct Case {
        const char* what;
        std::initializer_list<int> drop;
        // 1 stands for a closed ring, 0 for a single open fan and -1 for anything else, be it
        // several fans or no cell at all round the leg.
        int expected;
        int cells;  // ring entries (separators included)
    };
    // In the last case positions 1, 3 and 5 remain. Cells 5 and 1 still share the face through
    // node 3 and form one fan, cell 3 stands alone as the other, and a 0 entry separates them: 3
    // cells + 1 separator = 4 entries.
    const Case cases[] = {
        {"an interior leg: a closed ring", {}, 1, 5},
        {"a boundary leg: one open fan", {3}, 0, 4},
        {"two fans", {2, 4}, -1, 4},
    };
    for (const Case& c : cases) {
        PausingMesh m;
        leg_ring(m, 1, c.drop);
        CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
        EXPECT_EQ(CoreRefine::leg_environment(m, 1, 2, env), c.expected) << c.what;
        EXPECT_EQ(env.kcells.length, c.cells) << c.what;
        // Consecutive ring cells are neighbours across the faces listed.
        for (int i = 1; i < env.kcells.length; ++i) {
            const int h = env.kcells[i], g = env.kcells[i + 1];
            // A 0 entry separates two fans, so there is no shared face to test on either side of
            // it.
            if (h == 0 || g == 0) continue;
            EXPECT_EQ(m.nabor(h, env.rightnab[i]), g) << c.what;
            EXPECT_EQ(m.nabor(g, env.leftnab[i + 1]), h) << c.what;
            int a, b;
            // `llegs` holds the local position of the axis leg in each ring cell, from 1 to 6, not
            // a global leg number.
            m.leg_nodes(h, env.llegs[i], a, b);
            EXPECT_EQ(std::set<int>({a, b}), std::set<int>({1, 2})) << c.what;
        }
        CoreRefine::pop_splitnest(m);
        EXPECT_EQ(m.splitnest, 0);
    }
    PausingMesh m;
    leg_ring(m, 1);
    CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
    // Nodes 3 and 5 are not adjacent on the ring, and each cell holds only two adjacent ring
    // nodes, so no cell contains both.
    EXPECT_EQ(CoreRefine::leg_environment(m, 3, 5, env), -1);  // no common cell
    CoreRefine::pop_splitnest(m);
}

TEST(CellSplit3, SplittingAnInteriorLegSplitsTheWholeRing) {
    PausingMesh m;
    leg_ring(m, 1);
    const double before = total_volume(m);
    CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
    // Seven nodes exist beforehand, so the new one is number 8. It lies halfway between z = -1 and
    // z = 1, and each of the five ring cells yields one more cell.
    const int n = CoreRefine::split_leg_ring3(m, 1, 2, env);
    ASSERT_EQ(n, 8);
    EXPECT_DOUBLE_EQ(m.pos[n].z, 0);
    EXPECT_EQ(m.ncells, 10);
    // The new halves of neighbouring ring cells are neighbours.
    for (int i = 1; i <= 5; ++i) {
        // `lcells[i]` is the new half of `kcells[i]`, and its neighbour 1 is the half that kept
        // the old number. The index i % 5 + 1 wraps from 5 back to 1 because the ring is closed.
        // All this is read before the pop, since a slot that is pushed again comes back emptied.
        const int v = env.lcells[i], next = env.lcells[i % 5 + 1];
        EXPECT_GT(m.nabor_index(v, next), 0) << i;
        EXPECT_EQ(m.nabor(v, 1), env.kcells[i]);
    }
    CoreRefine::pop_splitnest(m);
    EXPECT_NEAR(total_volume(m), before, 1e-15);
    EXPECT_EQ(m.check_mesh("RING", 319, 0), nullptr);
    EXPECT_EQ(euler3(m), 1);
    expect_leg_lists(m, "ring");
}

TEST(CellSplit3, EveryLegOfARingSplitHasOneOfItsEndsForReference) {
    // The reference end orients a leg's coefficients: a new leg without one
    // fails the mesh check, and cubic cells on either side of it would
    // disagree on its orientation.
    PausingMesh m;
    leg_ring(m, 1);
    // `leg_ring` built the lists without reference ends; building them again with `true` makes the
    // references valid, so that the split has to maintain them.
    m.build_leg_lists(true);
    ASSERT_TRUE(m.validlegrefs);
    CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
    ASSERT_EQ(CoreRefine::split_leg_ring3(m, 1, 2, env), 8);
    CoreRefine::pop_splitnest(m);
    for (int l = 1; l <= m.nlegs; ++l) {
        if (!(m.legflags[l] & LegFlags::LIVE)) continue;
        // Any cell in the leg's list can supply its end nodes, so the first is taken; a live leg
        // is expected to have at least one.
        const int c = m.legcells[l][1];
        int a = 0, b = 0;
        for (int k = 1; k <= 6; ++k) {
            if (m.legix(c, k) == l) m.leg_nodes(c, k, a, b);
        }
        EXPECT_TRUE(m.lrefnode[l] == a || m.lrefnode[l] == b)
            << "leg " << l << " (" << a << ", " << b << ") ref " << m.lrefnode[l];
    }
    EXPECT_EQ(m.check_mesh("RING REFS", 319, 0), nullptr);
}

TEST(CellSplit3, ABoundaryLegSplitsTheFacesAtBothFanEndsAndPassesItsKind) {
    PausingMesh m;
    // Without position 3 the leg is no longer enclosed. The open faces are (1, 2, 5) and (1, 2,
    // 6), on either side of the gap.
    leg_ring(m, 1, {3});
    const int L = leg_of(m, 1, 2);
    m.legkind[L] = static_cast<uint8_t>(EntityKind::Edge);
    m.lbdid[L] = 3;
    // The two faces through the leg at the fan ends lie on face 9.
    std::vector<int> outer;
    for (int s = 1; s <= m.nsides; ++s) {
        // A side whose second cell is 0 has a cell on one side only and so lies on the outer
        // surface.
        if (m.sidecells(s, 2) != 0) continue;
        int a, b, c;
        const int cell = m.sidecells(s, 1);
        for (int k = 1; k <= 4; ++k) {
            if (m.sidix(cell, k) != s) continue;
            m.face_nodes(cell, k, a, b, c);
            const std::set<int> f{a, b, c};
            // Of the outer faces, only those holding both axis nodes are cut in two by the split;
            // the others keep no boundary id here, which makes the later count of sides on face 9
            // exact.
            if (f.count(1) && f.count(2)) {
                outer.push_back(s);
                m.sidekind[s] = static_cast<uint8_t>(EntityKind::Face);
                m.sbdid[s] = 9;
            }
        }
    }
    ASSERT_EQ(outer.size(), 2u);
    const int faces = m.nsides, cells = m.ncells;
    CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
    const int n = CoreRefine::split_leg_ring3(m, 1, 2, env);
    CoreRefine::pop_splitnest(m);
    EXPECT_EQ(m.ncells, 2 * cells);
    EXPECT_EQ(m.nodekind[n], static_cast<uint8_t>(EntityKind::Edge));
    EXPECT_EQ(m.nbdid[n], 3);
    const int H = leg_of(m, n, 2);
    EXPECT_EQ(m.legkind[H], static_cast<uint8_t>(EntityKind::Edge));
    EXPECT_EQ(m.lbdid[H], 3);
    // The old leg number stays with the half at node 1, and the half at node 2 gets the new number
    // H. Both must carry the edge's kind and id.
    EXPECT_EQ(leg_of(m, 1, n), L);
    // New faces: a cut face per cell, one between each pair of ring
    // neighbours' halves, and one half at each fan end.
    EXPECT_EQ(m.nsides - faces, cells + (cells - 1) + 2);
    // Each of the two marked faces is halved and both halves keep the id, so 2 x 2 = 4 sides lie
    // on face 9.
    int on9 = 0;
    for (int s = 1; s <= m.nsides; ++s) on9 += m.sbdid[s] == 9;
    EXPECT_EQ(on9, 4);
    EXPECT_EQ(m.check_mesh("FAN", 319, 0), nullptr);
    expect_leg_lists(m, "fan");
}

TEST(CellSplit3, ACurvedLegMovesTheNewNodeAndQuartersItsBulge) {
    PausingMesh m;
    m.curved = 1;
    leg_ring(m, 1, {3});
    // The table is indexed by global leg number here, so it can be sized only after `leg_ring` has
    // created the legs.
    m.bulge.resize(m.nlegs, m.nlegs);
    const int L = leg_of(m, 1, 2);
    m.legflags[L] |= LegFlags::WARPED;
    m.bulge[L] = {0.2, 0, 0};
    CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
    const int n = CoreRefine::split_leg_ring3(m, 1, 2, env);
    CoreRefine::pop_splitnest(m);
    // The bulge is the offset of the curve from the middle of the chord. The chord's middle is the
    // origin, so the node lands at x = 0.2. On a quadratic curve the offset falls with the square
    // of the length, so each half keeps 0.2 / 4 = 0.05.
    EXPECT_DOUBLE_EQ(m.pos[n].x, 0.2);
    const int H = leg_of(m, n, 2);
    for (int leg : {L, H}) {
        EXPECT_DOUBLE_EQ(m.bulge[leg].x, 0.05) << leg;
        EXPECT_TRUE(m.legflags[leg] & LegFlags::WARPED) << leg;
    }
}

TEST(CellSplit3, TheNestingLimitDecidesWhetherRingCellsAreRefinedFirst) {
    struct Case {
        const char* what;
        double r0;  // radius of ring node 3
        int nest;
        bool axis_first;  // the first new node halves the axis leg
    };
    // With node 3 at radius 3 its legs to the axis ends measure sqrt(10), about 3.16. The axis leg
    // of length 2 is below 0.8 of that, about 2.53, so the two cells at node 3 would rather split
    // another leg, and only the nesting limit decides which comes first.
    const Case cases[] = {
        {"SPLITNEST 0 splits the longest leg alone", 3, 0, true},
        {"the default refines the ring cells first", 3, 2, false},
        // Node 3 at radius 2: the ring cells' longest leg is sqrt(5), the
        // axis leg 2 is above 0.8 of it and is taken without recursion.
        {"an axis above 0.8 of the longest is taken", 2, 2, true},
    };
    for (const Case& c : cases) {
        SplitNest nest(c.nest);
        PausingMesh m;
        leg_ring(m, c.r0);
        const double before = total_volume(m);
        // Cell 3 holds neither ring node 3 nor its neighbours' long legs.
        int a = 0;
        // The loop keeps the last match. Cells 2, 3 and 4 lack node 3, so `a` ends as 4, the cell
        // over nodes 6 and 7, whose own longest leg is the axis.
        for (int k = 1; k <= m.ncells; ++k) {
            if (m.node_index(k, 3) == 0) a = k;
        }
        int p, q;
        double len;
        CoreRefine::longest_leg3(m, a, p, q, len);
        ASSERT_EQ(std::set<int>({p, q}), std::set<int>({1, 2})) << c.what;
        EXPECT_GT(CoreRefine::subdivide3(m, a, true), 0) << c.what;
        EXPECT_EQ(m.splitnest, 0);
        // Node 8 is the first node created by the refinement. The middle of the axis is the
        // origin, so its coordinates vanish exactly when the axis was halved before any other leg.
        const bool axis_first =
            std::fabs(m.pos[8].x) + std::fabs(m.pos[8].y) + std::fabs(m.pos[8].z) < 1e-15;
        EXPECT_EQ(axis_first, c.axis_first) << c.what;
        // The count of 10 holds only when the axis is split straight away; refining ring cells
        // first adds further cells.
        if (c.axis_first) {
            EXPECT_EQ(m.ncells, 10) << c.what;
        }
        EXPECT_NEAR(total_volume(m), before, 1e-14) << c.what;
        EXPECT_EQ(m.check_mesh("NEST", 319, 0), nullptr) << c.what;
        expect_leg_lists(m, c.what);
    }
}

TEST(SplitStack, TwentyEnvironmentsNestAndATwentyFirstOverflows) {
    PausingMesh m;
    OutputCapture out;
    for (int k = 1; k <= 20; ++k) {
        CellEnvironment& env = CoreRefine::push_splitnest(m, k);
        EXPECT_EQ(env.axisleg, k);
        // `splitnest` counts from 1 while the stack is indexed from 0, so environment k sits in
        // slot k - 1.
        EXPECT_EQ(&env, &m.splitstack[k - 1]);
        EXPECT_EQ(m.splitnest, k);
    }
    EXPECT_THAT(error_message([&] { CoreRefine::push_splitnest(m, 21); }),
                HasSubstr("SplitNest Overflow"));
    EXPECT_THAT(out.text(), HasSubstr("splitnest=20 splitstack="));
    EXPECT_THAT(out.text(), HasSubstr("NESTLIMIT=20\n"));
    // The refused push leaves the depth at 20, so the twenty pops below still match the pushes
    // that succeeded.
    EXPECT_EQ(m.splitnest, 20);
    for (int k = 20; k >= 1; --k) CoreRefine::pop_splitnest(m);
    EXPECT_EQ(m.splitnest, 0);
    // A pushed environment comes back emptied.
    CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
    env.kcells.push(5);
    CoreRefine::pop_splitnest(m);
    EXPECT_EQ(CoreRefine::push_splitnest(m, 0).kcells.length, 0);
}

TEST(CellSplit3, ARingCellWithoutTheAxisLegIsARotationError) {
    PausingMesh m;
    leg_ring(m, 1);
    CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
    ASSERT_EQ(CoreRefine::leg_environment(m, 1, 2, env), 1);
    // The ring found above is intact; one entry is replaced by a cell made of four ring nodes.
    // `split_cell3` has to notice that this cell holds neither node 1 nor node 2 instead of
    // cutting it at an unrelated leg.
    env.kcells[2] = m.make_cell3(3, 4, 5, 6, 1);  // no axis leg
    EXPECT_THAT(error_message([&] { CoreRefine::split_cell3(m, 1, 2, env); }),
                HasSubstr("SPLIT_CELL3 ROTATION ERROR"));
}

TEST(CellSplit3, LongestAndShortestLegsCountBulgesAndPreferTheGivenLeg) {
    PausingMesh m;
    m.curved = 1;
    leg_ring(m, 1);
    m.bulge.resize(m.nlegs, m.nlegs);
    const int c = 1;
    int p, q;
    double len;
    // The return value is the leg's local position in the cell, while p, q and len are filled
    // through the arguments.
    EXPECT_EQ(CoreRefine::longest_leg3(m, c, p, q, len), m.leg_index(c, leg_of(m, 1, 2)));
    EXPECT_DOUBLE_EQ(len, 2);
    CoreRefine::shortest_leg3(m, c, p, q, len);
    // The shortest leg is the chord between ring nodes 3 and 4, 72 degrees apart on the unit
    // circle: 2 sin(36 degrees), about 1.18.
    EXPECT_NEAR(len, 2 * std::sin(M_PI / 5), 1e-15);
    // A ring leg bulging by 1.2 becomes the longest...
    int a = 0, b = 0;
    // The loop stops at the one leg of cell 1 with both ends on the ring, leaving its nodes in a
    // and b.
    for (int k = 1; k <= 6; ++k) {
        m.leg_nodes(c, k, a, b);
        if (a > 2 && b > 2) break;
    }
    const int ring = leg_of(m, a, b);
    m.legflags[ring] |= LegFlags::WARPED;
    m.bulge[ring] = {0, 0, 1.2};
    CoreRefine::longest_leg3(m, c, p, q, len);
    EXPECT_EQ(std::set<int>({p, q}), std::set<int>({a, b}));
    // ...but the axis, above 0.8 of it, wins when preferred.
    CoreRefine::longest_leg3(m, c, p, q, len, 2, 1);
    EXPECT_EQ(std::set<int>({p, q}), std::set<int>({1, 2}));
    // Bulged, the ring leg is no longer the shortest.
    CoreRefine::shortest_leg3(m, c, p, q, len);
    // Next in line are the legs from an axis end to a ring node, of length sqrt(1 + 1).
    EXPECT_NEAR(len, std::sqrt(2.0), 1e-15);
}

TEST(StarSplit3, ATetrahedronSplitsIntoFourAtAnInnerNode) {
    PausingMesh m;
    mesh_testing::two_tets(m);
    const int b = m.new_node({0.2, 0.2, 0.2}, 0);
    const double before = total_volume(m), area = m.totalarea;
    CoreRefine::star_split3(m, 1, b);
    // Cell 1 becomes four cells, one of which reuses its number, so the two cells grow by three to
    // five.
    EXPECT_EQ(m.ncells, 5);
    for (int c = 1; c <= 5; ++c) EXPECT_GT(m.cell_volume3(c), 0) << c;
    EXPECT_NEAR(total_volume(m), before, 1e-15);
    // The comparison is exact on purpose: the star split must leave the running total untouched,
    // not merely restore it up to rounding.
    EXPECT_EQ(m.totalarea, area);
    m.validsides = 0;
    m.validlegs = 0;
    EXPECT_EQ(m.check_mesh("STAR3", 0x19, 0), nullptr);
}

TEST(CellSplit3, BoundaryFlagsOfATetrahedronComeFromTheDomain) {
    // The domain is curved in both runs and only the mesh's own `curved` changes, which shows that
    // WARPED needs both while the kinds and ids do not depend on it.
    for (const bool curved : {true, false}) {
        Domain d;
        d.dimension = 3;
        d.tolerance.init();
        const int j1 = d.joints.add({0, 0, 0}, 0), j2 = d.joints.add({1, 0, 0}, 0);
        const int e = d.edges.make_line_edge(j1, j2, d.tolerance, "edge");
        d.edges[e]->flags |= edge_curve;
        const int f = d.faces.add(0);
        d.faces[f]->curve = 1;
        d.faces[f]->lreg = 1;  // the face borders region 1
        // This entry is the only tie between the edge and the face in this setup. Through it,
        // nodes 1 and 2 on the edge also count as lying on face f, which puts leg 1-3 and side (1,
        // 2, 3) on the face.
        d.edges[e]->faces.push(f);
        PausingMesh m;
        m.set_basis(3, 2, 0);
        m.curved = curved ? 1 : 0;
        const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const DPoint3& q : p) m.new_node(q, 1);
        m.nodekind[1] = m.nodekind[2] = static_cast<uint8_t>(EntityKind::Edge);
        m.nbdid[1] = m.nbdid[2] = e;
        m.nodekind[3] = static_cast<uint8_t>(EntityKind::Face);
        m.nbdid[3] = f;
        m.make_cell3(1, 2, 3, 4, 1);
        mesh_testing::link_cells(m, true);
        m.build_leg_lists(false);
        m.domain = &d;
        CoreRefine::fix_bflag3(m, 1);
        const int l12 = leg_of(m, 1, 2), l13 = leg_of(m, 1, 3), l14 = leg_of(m, 1, 4);
        EXPECT_EQ(m.legkind[l12], static_cast<uint8_t>(EntityKind::Edge));
        EXPECT_EQ(m.lbdid[l12], e);
        EXPECT_EQ(m.legkind[l13], static_cast<uint8_t>(EntityKind::Face));
        EXPECT_EQ(m.lbdid[l13], f);
        // Node 4 lies on no boundary, so a leg ending there is interior although its other end is
        // on the edge.
        EXPECT_EQ(m.legkind[l14], static_cast<uint8_t>(EntityKind::Interior));
        EXPECT_EQ(bool(m.legflags[l12] & LegFlags::WARPED), curved);
        EXPECT_EQ(bool(m.legflags[l13] & LegFlags::WARPED), curved);
        EXPECT_FALSE(m.legflags[l14] & LegFlags::WARPED);
        const int bottom = m.sidix(1, 4);  // face (1, 2, 3)
        EXPECT_EQ(m.sidekind[bottom], static_cast<uint8_t>(EntityKind::Face));
        EXPECT_EQ(m.sbdid[bottom], f);
        EXPECT_EQ(bool(m.sideflags[bottom] & SideFlags::WARPED), curved);
        // This side holds the interior node 4, yet it is warped in the curved run: its leg 2-3
        // joins an edge node to a face node just as leg 1-3 does.
        EXPECT_EQ(bool(m.sideflags[m.sidix(1, 1)] & SideFlags::WARPED), curved);  // (2,4,3)
        EXPECT_TRUE(m.cellflags[1] & CellFlags::BOUNDING);
        EXPECT_EQ(bool(m.cellflags[1] & CellFlags::WARPED), curved);
        // The domain is a local object that the mesh merely points to, so the pointer is cleared
        // before either is destroyed.
        m.domain = nullptr;
    }
}

TEST(CellSplit3, ANewNodeOffTheFaceItsLegLiesOnStopsTheSplit) {
    Domain d;
    d.dimension = 3;
    d.tolerance.init();
    const int j1 = d.joints.add({0, 0, 0}, 0), j2 = d.joints.add({1, 0, 0}, 0);
    const int e = d.edges.make_line_edge(j1, j2, d.tolerance, "edge");  // on no face
    const int f = d.faces.add(0);
    PausingMesh m;
    const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    m.set_basis(3, 1, 0);
    for (const DPoint3& q : p) m.new_node(q, 1);
    m.nodekind[1] = m.nodekind[2] = static_cast<uint8_t>(EntityKind::Face);
    m.nbdid[1] = m.nbdid[2] = f;
    m.make_cell3(1, 2, 3, 4, 1);
    mesh_testing::link_cells(m, true);
    m.build_leg_lists(false);
    m.domain = &d;
    // The leg between the two face nodes claims to lie on the edge.
    const int L = leg_of(m, 1, 2);
    // The kind is set by hand to create the conflict: both end nodes lie on face f, while a node
    // placed on edge e would belong to no face.
    m.legkind[L] = static_cast<uint8_t>(EntityKind::Edge);
    m.lbdid[L] = e;
    // The capture has to exist before the failing call, because the diagnostic line is printed
    // ahead of the error. The mesh has four nodes, hence node 5 in the text.
    OutputCapture out;
    CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
    EXPECT_THAT(error_message([&] { CoreRefine::split_leg_ring3(m, 1, 2, env); }),
                HasSubstr("FACE NODE DISAGREES WITH LEG KIND"));
    EXPECT_THAT(out.text(), HasSubstr("Split node 5 between nodes (1,2) Faces (1,0)\n"));
    m.domain = nullptr;
}
