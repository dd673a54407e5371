// Reconnection of a triangle mesh: the driver's cycles and its list, the
// scores of the five kinds, the refusals of the operations (each leaving
// the mesh as it was), the removal of a hexagon's centre, and a sheared
// grid whose long diagonals are swapped away.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../expr/EvalTestSupport.h"
#include "RefineTesting.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/Edge.h"
#include "expr/Evaluator.h"
#include "meshgen/CompRefine.h"
#include "meshgen/Reconnect.h"
#include "meshgen/RingFill.h"
#include "../mesh/MeshTesting.h"
#include "runtime/RTException.h"

using namespace refine_testing;
using testing::HasSubstr;

namespace {

/// A gauge that records what it is asked.
class RecordingProgress : public ProgressFront {
public:
    // Each call of start adds one "message/total" string, such as "Mesh Reconnect/3", so a test
    // checks the title, the number of passes and the number of starts in a single comparison.
    std::vector<std::string> starts;
    // Sum of the increments, not the number of calls; it runs on until a test sets it back to 0.
    int steps = 0;
    void start(void*, const char* message, int total, bool) override {
        starts.push_back(std::string(message) + "/" + std::to_string(total));
    }
    void update(void*, int) override {}
    void increment(void*, int n) override { steps += n; }
    void idle(void*) override {}
};

/// Everything of one cell that a refused operation must leave.
struct Snapshot {
    // A flat list with ten entries per cell: the flags, then node, neighbour and side for each of
    // the three corners. A changed link shows up even when the nodes of the cell are the same.
    std::vector<int> cells;
    std::vector<double> positions;
    int ncells, nnodes, nsides;
    // Slots of dead cells are recorded too, so an operation that kills a cell and adds others
    // cannot pass for a refusal.
    explicit Snapshot(const CompMesh& m) : ncells(m.ncells), nnodes(m.nnodes), nsides(m.nsides) {
        for (int c = 1; c <= m.ncells; ++c) {
            cells.push_back(m.cellflags[c]);
            for (int k = 1; k <= 3; ++k) {
                cells.push_back(m.nodix(c, k));
                cells.push_back(m.nabor(c, k));
                cells.push_back(m.sidix(c, k));
            }
        }
        for (int n = 1; n <= m.nnodes; ++n) {
            positions.push_back(m.pos[n].x);
            positions.push_back(m.pos[n].y);
        }
    }
    // Positions are compared exactly, without a tolerance: a refused move has to restore the very
    // same doubles, not nearly the same ones.
    bool operator==(const Snapshot& o) const {
        return cells == o.cells && positions == o.positions && ncells == o.ncells &&
               nnodes == o.nnodes && nsides == o.nsides;
    }
};

// Smallest corner angle in degrees over the live cells. With inner_only, cells with a side on edge
// 2 or 4 are passed over, because those slanted sides are fixed and keep a poor angle whatever is
// swapped inside. If no cell qualifies the result is 180.
double smallest_angle(const CompMesh& m, bool inner_only) {
    double least = 180;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        if (inner_only) {
            // No side on the left or right (sheared) edge.
            bool edge = false;
            for (int k = 1; k <= 3; ++k) {
                const int s = m.sidix(c, k);
                // The boundary number is compared only on sides whose kind is Edge, so the same
                // number on a side of another kind does not exclude its cell.
                if (m.sidekind[s] == static_cast<uint8_t>(EntityKind::Edge) &&
                    (m.sbdid[s] == 2 || m.sbdid[s] == 4))
                    edge = true;
            }
            if (edge) continue;
        }
        for (int k = 1; k <= 3; ++k) {
            const DPoint3& a = m.pos[m.nodix(c, k)];
            // The other two corners in cyclic order: for k = 1, 2, 3 this one is 2, 3, 1 and the
            // next one 3, 1, 2.
            const DPoint3& b = m.pos[m.nodix(c, k % 3 + 1)];
            const DPoint3& d = m.pos[m.nodix(c, (k + 1) % 3 + 1)];
            const double ux = b.x - a.x, uy = b.y - a.y, vx = d.x - a.x, vy = d.y - a.y;
            // The cross and dot products give the angle without dividing by lengths, and a right
            // angle is just a dot product of 0. The absolute value hides the orientation, so a
            // turned-over cell is not noticed here; the tests check signed areas for that.
            const double angle = std::atan2(std::fabs(ux * vy - uy * vx), ux * vx + uy * vy);
            least = std::min(least, angle * 180 / M_PI);
        }
    }
    return least;
}

// Holds what a reconnection needs from a run: an evaluator borrowed from the run's context and a
// recording gauge installed as the progress front. Tests get a mesh from square(), then either
// call the driver or call prepare() and try single operations.
class Reconnect2d : public eval_testing::EvalFixture {
protected:
    void SetUp() override {
        // The base goes first because ctx_ is read on the next line.
        EvalFixture::SetUp();
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
        set_progress_front(&gauge);
    }
    void TearDown() override {
        // The front is a global pointer to a member of this fixture, so it is reset before the
        // fixture dies. The evaluator goes before the base teardown, the reverse of the order in
        // SetUp.
        set_progress_front(nullptr);
        evaluator.reset();
        EvalFixture::TearDown();
    }
    Evaluator& ev() { return *evaluator->get(); }

    /// The unit square as (n-1)^2 squares cut along their rising diagonals,
    /// in region 1 of the run, reconnection of the given kinds on there.
    std::unique_ptr<PeriodicSquare> square(int n, std::vector<int32_t> kinds = {SWAPLEG}) {
        // The returned object owns the mesh and the domain; the references that the tests take
        // from it live no longer than it does.
        auto sq = std::make_unique<PeriodicSquare>(grid_fill(n), false);
        Region& r = *sq->domain->regions[1];
        PDEData& p = *problem_;
        // Each kind is switched on twice, in the region and in the run. The chain of conditionals
        // yields the chosen field itself, so the assignment at its end writes to that field; a
        // kind other than the four named falls through to recenter.
        for (const int k : kinds) {
            (k == SWAPLEG      ? r.swap
             : k == SPLITLEG   ? r.split
             : k == INSERTNODE ? r.insert
             : k == PURGENODE  ? r.purge
                               : r.recenter) = 1;
            (k == SWAPLEG      ? p.SWAP
             : k == SPLITLEG   ? p.SPLIT
             : k == INSERTNODE ? p.INSERT
             : k == PURGENODE  ? p.PURGE
                               : p.RECENTER) = 1;
        }
        p.mesh_control_ops = kinds;
        p.reconnect_list = 1;
        CompMesh& m = sq->m();
        m.pdedata = &slot_;
        m.reconnect_on = 1;
        m.usenodescale = 1;
        m.spacinglimit = 1;
        m.nodescale.resize(m.nnodes, m.nnodes);
        // The starting scale is one grid spacing, for example 0.25 for n = 5.
        for (int k = 1; k <= m.nnodes; ++k) m.nodescale[k] = 1.0 / (n - 1);
        return sq;
    }
    /// The run's reconnection state as the driver leaves it before cycle 1.
    void prepare(CompMesh& m) {
        // The operations below are called without the driver, so the circles and the sets it would
        // have set up have to be made here first.
        CompRefine::build_circles(m, ev());
        for (BitVector* set : {&m.revalcells, &m.relinkedcells, &m.revalnodes, &m.relinkednodes,
                               &m.revallinks, &m.relinkedlegs}) {
            // The sets are indexed by cells, nodes or sides. The largest of the three counts fits
            // each of them, and clearing them means nothing is marked as touched yet.
            set->resize(std::max(m.ncells, std::max(m.nnodes, m.nsides)), -1);
            set->clear_all();
        }
    }
    std::unique_ptr<BorrowedEvaluator> evaluator;
    RecordingProgress gauge;
};

}  // namespace

// In units of the spacing the shear turns a square's sides into (1, 0) and (1.5, 1) and its rising
// diagonal into (2.5, 1). The first cycle swaps the 16 diagonals for (0.5, 1), the second swaps
// the 12 inner slanted sides (1.5, 1) for (-0.5, 1), which makes 28 operations. The third finds
// nothing more to do.
TEST_F(Reconnect2d, TheShearedGridLosesItsLongDiagonalsInTwoCycles) {
    std::vector<std::vector<int>> meshes;
    for (int run = 0; run < 2; ++run) {
        auto sq = square(5);
        CompMesh& m = sq->m();
        for (int k = 1; k <= m.nnodes; ++k) m.pos[k].x += 1.5 * m.pos[k].y;
        // The angle between (1.5, 1) and (2.5, 1): 33.69 - 21.80 = 11.89 degrees.
        EXPECT_NEAR(smallest_angle(m, false), 11.89, 0.005);
        problem_->RECONNECT_PASSES = 3;
        problem_->cycle = 7;
        // The gauge outlives the loop body; without the reset the second run would see two starts
        // and six steps.
        gauge.starts.clear();
        gauge.steps = 0;
        ASSERT_EQ(CompRefine::do_reconnections(m, ev()), 28);
        EXPECT_NE(out_.text().find("Mesh Reconnect Cycle=7\n"), std::string::npos);
        EXPECT_EQ(gauge.starts, std::vector<std::string>{"Mesh Reconnect/3"});
        // A cycle that finds nothing still advances the gauge.
        EXPECT_EQ(gauge.steps, 3);
        // Cells on the slanted edges keep a side (1.5, 1) beside sides (1, 0) and (0.5, 1), whose
        // smallest angle is 29.74. Inner cells become isosceles with base 1 and height 1, and
        // their apex angle is 53.13.
        EXPECT_NEAR(smallest_angle(m, false), 29.74, 0.005);
        EXPECT_NEAR(smallest_angle(m, true), 53.13, 0.005);
        double area = 0;
        for (int c = 1; c <= m.ncells; ++c) {
            if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
            EXPECT_GT(signed_area(m, c), 0) << c;
            area += signed_area(m, c);
        }
        // A shear has determinant 1, so the unit square keeps its area.
        EXPECT_NEAR(area, 1, 1e-12);
        // Euler's count of a disc and conformity, from the cells.
        std::set<std::pair<int, int>> edges;
        // Keeps the repeats that the set drops, so that the number of cells on a side can be
        // counted later.
        std::vector<std::pair<int, int>> all;
        int faces = 0;
        for (int c = 1; c <= m.ncells; ++c) {
            ++faces;
            for (int k = 1; k <= 3; ++k) {
                int a = m.nodix(c, k), b = m.nodix(c, k % 3 + 1);
                // The lower node comes first, so that two cells running along a side in opposite
                // directions give the same pair.
                if (a > b) std::swap(a, b);
                edges.insert({a, b});
                all.push_back({a, b});
            }
        }
        // Nodes - sides + cells is 1 for a disc: 25 - 56 + 32. Dead cells are not skipped in this
        // count, so it also needs the driver to leave none in the arrays.
        EXPECT_EQ(m.nnodes - static_cast<int>(edges.size()) + faces, 1);
        int inner = 0;
        for (const auto& e : edges) {
            const auto n = std::count(all.begin(), all.end(), e);
            // A side counts as outer when both ends are boundary nodes and either carry the same
            // boundary number or one is of kind 1. A side cutting off a corner joins two different
            // edges, so it still counts as inner and must have two cells.
            const bool outer = m.nodekind[e.first] != 0 && m.nodekind[e.second] != 0 &&
                               (m.nbdid[e.first] == m.nbdid[e.second] || m.nodekind[e.first] == 1 ||
                                m.nodekind[e.second] == 1);
            if (!outer) {
                EXPECT_EQ(n, 2);
                ++inner;
            }
        }
        EXPECT_EQ(m.check_mesh("AFTER DO_RECONNECTIONS_3D", 319, 0), nullptr);
        std::vector<int> cells;
        for (int c = 1; c <= m.ncells; ++c) {
            for (int k = 1; k <= 3; ++k) cells.push_back(m.nodix(c, k));
        }
        meshes.push_back(cells);
    }
    // Node numbers are compared in cell order, so the same shape with different numbering would
    // fail too.
    EXPECT_EQ(meshes[0], meshes[1]) << "two runs give the same mesh";
}

TEST_F(Reconnect2d, NoPassesOrNoKindsChangeNothing) {
    auto sq = square(3);
    CompMesh& m = sq->m();
    for (int k = 1; k <= m.nnodes; ++k) m.pos[k].x += 1.5 * m.pos[k].y;
    // Taken after the shear, when there are long diagonals worth swapping: the zeros below come
    // from the settings and not from a grid that is already good.
    const Snapshot before(m);
    problem_->RECONNECT_PASSES = 0;
    EXPECT_EQ(CompRefine::do_reconnections(m, ev()), 0);
    EXPECT_NE(out_.text().find("Mesh Reconnect Cycle="), std::string::npos);
    EXPECT_EQ(gauge.steps, 0);
    EXPECT_TRUE(Snapshot(m) == before);
    problem_->RECONNECT_PASSES = 3;
    // The region and run switches for swaps stay on; an empty list of kinds is enough to stop the
    // work, though the three passes are still counted.
    problem_->mesh_control_ops.clear();
    EXPECT_EQ(CompRefine::do_reconnections(m, ev()), 0);
    EXPECT_EQ(gauge.steps, 3);
    EXPECT_TRUE(Snapshot(m) == before);
}

TEST_F(Reconnect2d, AStopAppliesNothingWhileTheCyclesStillCount) {
    auto sq = square(5);
    CompMesh& m = sq->m();
    for (int k = 1; k <= m.nnodes; ++k) m.pos[k].x += 1.5 * m.pos[k].y;
    const Snapshot before(m);
    // Set before the call, so the stop is already pending when the first cycle starts. The same
    // sheared grid takes 28 swaps without it.
    problem_->stop_code.store(103);
    EXPECT_EQ(CompRefine::do_reconnections(m, ev()), 0);
    EXPECT_EQ(gauge.steps, 3);
    EXPECT_TRUE(Snapshot(m) == before);
    problem_->stop_code.store(0);
}

TEST_F(Reconnect2d, AnIllegalKindRaisesAndNoReconnectIsBlocked) {
    auto sq = square(3);
    CompMesh& m = sq->m();
    problem_->RECONNECT_PASSES = 1;
    // The swap is off: its list is applied again as it stands.
    problem_->SWAP = 0;
    CompRefine::push_priority(m, NORECONNECT, 1, 2.0);
    // The entry was pushed by hand, so its place in the order is given by hand as well: first
    // place, entry 1.
    m.priority.order.resize(1, 1);
    m.priority.order[1] = 1;
    EXPECT_EQ(CompRefine::do_reconnections(m, ev()), 0);
    // The entry is still there after the first call, so changing its kind is enough for the second
    // call to meet it.
    m.priority.kind[1] = 6;
    try {
        CompRefine::do_reconnections(m, ev());
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_THAT(e.message.get(), HasSubstr("ILLEGAL RECONNECT TAG"));
    }
}

TEST_F(Reconnect2d, SwapScores) {
    auto sq = square(2);  // the unit square in two triangles
    CompMesh& m = sq->m();
    prepare(m);
    const int diagonal = image_testing::side_between(m, grid_node(2, 0, 0), grid_node(2, 1, 1));
    double gain = 0;
    ASSERT_EQ(CompRefine_2d::evaluate_swapside(m, diagonal, gain), RECONNECTOK);
    // Equal diagonals have the length ratio 1, and the score is 1 / 1.2 = 0.8333. The evaluation
    // itself succeeds; it is evaluate_swaps that does not file such a score.
    EXPECT_NEAR(gain, 1 / 1.2, 1e-15) << "both diagonals alike: not filed";
    // The set is empty after prepare. With the diagonal marked there is a candidate, so that the 0
    // comes from its score.
    m.relinkedlegs.set(diagonal);
    EXPECT_EQ(CompRefine::evaluate_swaps(m), 0);
    // The other way round the new diagonal would be longer.
    m.pos[grid_node(2, 1, 1)] = {0.9, 0.9, 0};
    // The old diagonal is now 0.9 x 1.4142 = 1.273 long, the new one would be 1.414.
    EXPECT_EQ(CompRefine_2d::evaluate_swapside(m, diagonal, gain), WORSELENGTH);
    // The old diagonal's end inside the new one's triangle: not convex.
    m.pos[grid_node(2, 0, 0)] = {0, 0, 0};
    m.pos[grid_node(2, 1, 1)] = {4, 0, 0};
    m.pos[grid_node(2, 1, 0)] = {5, -1, 0};
    m.pos[grid_node(2, 0, 1)] = {5, 1, 0};
    // The new diagonal from (5, -1) to (5, 1) is 2 long against 4, so length alone would favour
    // it. But it passes beyond the end (4, 0) of the old one, and one of the new cells would be
    // turned over.
    EXPECT_EQ(CompRefine_2d::evaluate_swapside(m, diagonal, gain), CONCAVE);
    // A boundary side has one cell.
    const int bottom = image_testing::side_between(m, grid_node(2, 0, 0), grid_node(2, 1, 0));
    EXPECT_EQ(CompRefine_2d::evaluate_swapside(m, bottom, gain), NOTINTERIOR);
}

TEST_F(Reconnect2d, ASideOnAnInnerEdgeLosesItUnlessTheEdgeHasConditions) {
    auto sq = square(2);
    CompMesh& m = sq->m();
    prepare(m);
    const int diagonal = image_testing::side_between(m, grid_node(2, 0, 0), grid_node(2, 1, 1));
    m.pos[grid_node(2, 1, 1)] = {1.4, 1.4, 0};  // worth swapping
    m.sbdid[diagonal] = 3;
    // With conditions on the edge the side must stay where it is: the swap is refused and the side
    // keeps its number, although the old diagonal is 1.98 long against 1.414.
    sq->domain->edges[3]->bcset = 2;
    double gain = 0;
    EXPECT_EQ(CompRefine_2d::evaluate_swapside(m, diagonal, gain), BADBOUNDARY);
    EXPECT_EQ(m.sbdid[diagonal], 3);
    sq->domain->edges[3]->bcset = 0;
    // Cleared while scoring, even if the swap is then refused.
    m.pos[grid_node(2, 1, 1)] = {0.9, 0.9, 0};
    EXPECT_EQ(CompRefine_2d::evaluate_swapside(m, diagonal, gain), WORSELENGTH);
    // The refusal comes from the length test, yet the side has already left the edge: scoring
    // changes the mesh here, so a refused score is not free of effects.
    EXPECT_EQ(m.sbdid[diagonal], 0);
    EXPECT_NE(
        out_.text().find("Side " + std::to_string(diagonal) + " Removed from Edge 3 by Relink\n"),
        std::string::npos);
}

TEST_F(Reconnect2d, NodeAndSideKindsDecideWhatMayBeRemovedOrSplit) {
    auto sq = square(3, {PURGENODE, SPLITLEG, RECENTERNODE});
    CompMesh& m = sq->m();
    prepare(m);
    double gain = 0;
    const int centre = grid_node(3, 1, 1), edge_node = grid_node(3, 1, 0);
    EXPECT_EQ(CompRefine_2d::evaluate_purge_2dnode(m, centre, gain), RECONNECTOK);
    EXPECT_GT(gain, 0);
    EXPECT_EQ(CompRefine_2d::evaluate_purge_2dnode(m, edge_node, gain), NOTINTERIOR)
        << "the outer boundary";
    // An arc between two regions.
    Edge& bottom = *sq->domain->edges[1];
    // A second entry gives the edge a region on both sides, the same one, so it no longer counts
    // as the outer boundary. What then decides is its shape.
    bottom.regions.push(1);
    bottom.shape = edge_arc;
    EXPECT_EQ(CompRefine_2d::evaluate_purge_2dnode(m, edge_node, gain), NOTFLAT);
    bottom.shape = edge_line;
    EXPECT_EQ(CompRefine_2d::evaluate_purge_2dnode(m, edge_node, gain), RECONNECTOK)
        << "a straight edge inside one material";
    const int inner = image_testing::side_between(m, centre, grid_node(3, 2, 1));
    EXPECT_EQ(CompRefine_2d::evaluate_splitside(m, inner, gain), BLOCKED);
    const int outer = image_testing::side_between(m, grid_node(3, 0, 0), edge_node);
    ASSERT_EQ(CompRefine_2d::evaluate_splitside(m, outer, gain), RECONNECTOK);
    // The scales are read back from the mesh because prepare builds the circles, which sets node
    // scales. The side is 0.5 long, and the gain is half of that over the mean scale of its ends.
    const double scale = 0.5 * (m.nodescale[grid_node(3, 0, 0)] + m.nodescale[edge_node]);
    EXPECT_NEAR(gain, 0.5 * 0.5 / scale, 1e-15);
    EXPECT_EQ(CompRefine_2d::evaluate_recenter_2dnode(m, edge_node, gain), NOTINTERIOR);
    EXPECT_EQ(CompRefine_2d::evaluate_recenter_2dnode(m, centre, gain), RECONNECTOK);
    sq->domain->regions[1]->purge = 0;
    problem_->purgenodes.assign(2, 0);
    // The same node scored RECONNECTOK above; just the switches have changed.
    EXPECT_EQ(CompRefine_2d::evaluate_purge_2dnode(m, centre, gain), FLAGOFF);
}

TEST_F(Reconnect2d, RefusedOperationsLeaveTheMesh) {
    auto sq = square(3, {SWAPLEG, SPLITLEG, INSERTNODE, PURGENODE, RECENTERNODE});
    CompMesh& m = sq->m();
    prepare(m);
    const Snapshot before(m);
    const int outer = image_testing::side_between(m, grid_node(3, 0, 0), grid_node(3, 1, 0));
    // The score of this kind of side can be RECONNECTOK, as the test before shows; the operation
    // still has to refuse it, and must take back the split level it opened.
    EXPECT_EQ(CompRefine_2d::split_side(m, outer, ev()), BADRECONNECT);
    EXPECT_EQ(m.splitnest, 0);
    // The corner cell's two longer sides lie on the boundary.
    const int corner = m.common_cell(grid_node(3, 1, 0), grid_node(3, 2, 0));
    EXPECT_EQ(CompRefine_2d::insert_2dnode(m, corner, ev()), BADBOUNDARY);
    // The corner (0, 0) lies in two cells: too few for a move.
    const int two_cells = grid_node(3, 0, 0);
    ASSERT_EQ(m.nodecells[two_cells].length, 2);
    EXPECT_EQ(CompRefine_2d::recenter_2dnode(m, two_cells, ev()), NOTINTERIOR);
    // One snapshot serves the three refusals, so each of them starts from the untouched mesh.
    EXPECT_TRUE(Snapshot(m) == before);
}

TEST_F(Reconnect2d, TwoSwapsOfOneCellInOneListTheSecondIsBusy) {
    auto sq = square(3);
    CompMesh& m = sq->m();
    prepare(m);
    // Cells round the centre: swap two diagonals that share a cell.
    const int c = grid_node(3, 1, 1);
    const int d1 = image_testing::side_between(m, grid_node(3, 0, 0), c);
    const int d2 = image_testing::side_between(m, c, grid_node(3, 1, 0));
    // The operations are called directly, without a score, so whether the swap is worthwhile plays
    // no part here.
    ASSERT_EQ(CompRefine_2d::swap_side(m, d1, ev()), RECONNECTOK);
    // Taken after the first swap, which did change the mesh; the second must leave that state
    // alone.
    const Snapshot after(m);
    EXPECT_EQ(CompRefine_2d::swap_side(m, d2, ev()), BUSYCELL);
    EXPECT_TRUE(Snapshot(m) == after);
}

TEST_F(Reconnect2d, PurgingAHexagonsCentreLeavesFourTriangles) {
    auto sq = square(3, {PURGENODE});
    CompMesh& m = sq->m();
    // The centre node of the 3 x 3 grid has six cells: its ring is a
    // hexagon.
    const int centre = grid_node(3, 1, 1);
    ASSERT_EQ(m.nodecells[centre].length, 6);
    prepare(m);
    double area = 0;
    // Summed before the purge, while the node still lists its six cells.
    for (int i = 1; i <= 6; ++i) area += signed_area(m, m.nodecells[centre][i]);
    const int cells = m.ncells;
    ASSERT_EQ(CompRefine_2d::purge_2dnode(m, centre, ev()), RECONNECTOK);
    EXPECT_FALSE(m.nodeflags[centre] & NodeFlags::LIVE);
    double now = 0;
    // New cells are appended behind the old ones, and the six dead cells keep their slots until
    // mesh_compress. A ring of 6 nodes fills with 6 - 2 = 4 triangles.
    for (int c = cells + 1; c <= m.ncells; ++c) {
        EXPECT_GT(signed_area(m, c), 0) << c;
        now += signed_area(m, c);
    }
    EXPECT_EQ(m.ncells - cells, 4);
    EXPECT_NEAR(now, area, 1e-15);
    m.mesh_compress();
    EXPECT_EQ(m.check_mesh("PURGE", 319, 0), nullptr);
}

namespace {

/// A node (5) at (0.5, 0) inside the dart P1 (-1, -0.5), P2 (2, 0),
/// P3 (-1, 0.5), P4 (0, 0), four counter-clockwise cells round it. The
/// dart's short diagonal P1-P3 passes outside it, so the best fill by
/// diagonal length has the turned-over triangle (P3, P4, P1).
void dart(CompMesh& m) {
    m.set_basis(2, 1, 0);
    for (const DPoint3 p : {DPoint3{-1, -0.5, 0}, {2, 0, 0}, {-1, 0.5, 0}, {0, 0, 0}, {0.5, 0, 0}})
        m.new_node(p, 0);
    // The ring nodes are 1 to 4, and k % 4 + 1 closes the ring: the last cell is (5, 4, 1).
    for (int k = 1; k <= 4; ++k) m.make_cell2(5, k, k % 4 + 1, 1);
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
}

/// A node (1) at the centre of a regular polygon of n nodes, n cells.
void fan(CompMesh& m, int n) {
    m.set_basis(2, 1, 0);
    m.new_node({0, 0, 0}, 0);
    for (int k = 0; k < n; ++k)
        m.new_node({std::cos(2 * M_PI * k / n), std::sin(2 * M_PI * k / n), 0}, 0);
    // The centre is node 1 and the ring runs from 2 to n + 1; the modulo leads the last cell back
    // to node 2.
    for (int k = 0; k < n; ++k) m.make_cell2(1, 2 + k, 2 + (k + 1) % n, 1);
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
}

}  // namespace

TEST_F(Reconnect2d, APurgeOfMoreThanNineOrOfANonConvexRingIsRefused) {
    auto d = std::make_unique<image_testing::PausingMesh>();
    dart(*d);
    for (int c = 1; c <= 4; ++c) ASSERT_GT(signed_area(*d, c), 0);
    RingFill fill;
    LVector ring;
    d->node_nabors(ring, 5);
    // The fill itself succeeds with two triangles, (P1, P2, P3) of signed area 1.5 and (P3, P4,
    // P1) of -0.5. The refusal below therefore has to come from the purge, and before it changes
    // anything.
    ASSERT_EQ(fill.best_fill(*d, 5, ring, 0, RingFill::no_links()), 2) << "the unsigned fill";
    const Snapshot folded(*d);
    EXPECT_EQ(CompRefine_2d::purge_2dnode(*d, 5, ev()), BADCUTUP);
    EXPECT_TRUE(Snapshot(*d) == folded);

    // Nine ring nodes are the most a purge accepts; they give 9 - 2 = 7 new cells behind the n old
    // ones.
    for (const int n : {9, 10}) {
        auto f = std::make_unique<image_testing::PausingMesh>();
        fan(*f, n);
        const Snapshot before(*f);
        const int result = CompRefine_2d::purge_2dnode(*f, 1, ev());
        if (n == 10) {
            EXPECT_EQ(result, BADCUTUP);
            EXPECT_TRUE(Snapshot(*f) == before);
        } else {
            EXPECT_EQ(result, RECONNECTOK);
            EXPECT_EQ(f->ncells - n, 7);
        }
    }
}

TEST_F(Reconnect2d, AMoveThatTurnsACellOverIsRefused) {
    auto d = std::make_unique<image_testing::PausingMesh>();
    dart(*d);
    d->nodekind[5] = 0;
    // The mean of the opposite sides' midpoints is P4: two cells go flat.
    const Snapshot before(*d);
    // The midpoints (0.5, -0.25), (0.5, 0.25), (-0.5, 0.25) and (-0.5, -0.25) average to (0, 0).
    // The cells (5, P3, P4) and (5, P4, P1) would then have two corners at one point.
    EXPECT_EQ(CompRefine_2d::recenter_2dnode(*d, 5, ev()), INVERTED);
    EXPECT_TRUE(Snapshot(*d) == before);
    EXPECT_EQ(d->splitnest, 0);
    // Moved a little, the node of the regular fan goes back to its centre.
    auto f = std::make_unique<image_testing::PausingMesh>();
    fan(*f, 6);
    // The target depends on the ring and not on where the node is now; by symmetry the midpoints
    // of a regular hexagon average to its centre.
    f->pos[1] = {0.1, 0.05, 0};
    ASSERT_EQ(CompRefine_2d::recenter_2dnode(*f, 1, ev()), RECONNECTOK);
    EXPECT_NEAR(f->pos[1].x, 0, 1e-15);
    EXPECT_NEAR(f->pos[1].y, 0, 1e-15);
}

TEST_F(Reconnect2d, AnInsertionAndASplitKeepTheMeshConsistent) {
    auto sq = square(5, {INSERTNODE, SPLITLEG});
    CompMesh& m = sq->m();
    prepare(m);
    double area = 0;
    for (int c = 1; c <= m.ncells; ++c) area += signed_area(m, c);
    // An inner cell: its two longer sides have inner neighbours.
    const int cell = m.common_cell3(grid_node(5, 1, 1), grid_node(5, 2, 1), grid_node(5, 2, 2));
    ASSERT_GT(cell, 0);
    const int cells = m.ncells, nodes = m.nnodes;
    ASSERT_EQ(CompRefine_2d::insert_2dnode(m, cell, ev()), RECONNECTOK);
    // The cell and its neighbours across two sides make way for five cells round the new node, a
    // net gain of two.
    EXPECT_EQ(m.ncells, cells + 2);
    EXPECT_EQ(m.nnodes, nodes + 1);
    EXPECT_EQ(m.nodecells[m.nnodes].length, 5) << "the new node joins five cells";
    for (int c = 1; c <= m.ncells; ++c) EXPECT_GT(signed_area(m, c), 0) << c;
    double now = 0;
    for (int c = 1; c <= m.ncells; ++c) now += signed_area(m, c);
    EXPECT_NEAR(now, area, 1e-15);
    EXPECT_EQ(m.check_mesh("INSERT", 319, 0), nullptr);
    // The cell was touched by the insertion, so it stays blocked until the sets are cleared.
    EXPECT_EQ(CompRefine_2d::insert_2dnode(m, cell, ev()), BUSYCELL);
    // A boundary side has one cell: its split fails; an inner one splits.
    const int diagonal = image_testing::side_between(m, grid_node(5, 3, 3), grid_node(5, 4, 4));
    ASSERT_GT(diagonal, 0);
    // This diagonal runs into the far corner, away from the cells of the insertion, so it is not
    // busy.
    ASSERT_EQ(CompRefine_2d::split_side(m, diagonal, ev()), RECONNECTOK);
    EXPECT_EQ(m.splitnest, 0);
    // The highest cell number belongs to a cell made by the split; it has to be marked like the
    // cells that were changed.
    EXPECT_TRUE(m.relinkedcells.test(m.ncells));
    EXPECT_EQ(m.check_mesh("SPLIT", 319, 0), nullptr);
}
