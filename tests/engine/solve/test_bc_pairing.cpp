// The pairings of the boundary tabulation on real image meshes: the unit
// square split along a contact line at x = 0.5, whose variables without a
// jump condition must stay continuous across it, and the unit square
// periodic in x, whose left and right coefficients are tied through the
// periodic record and made to agree.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "../expr/EvalTestSupport.h"
#include "../mesh/ImageTesting.h"
#include "domain/Periodic.h"
#include "expr/BCSetList.h"
#include "solve/Residual.h"

using namespace image_testing;

namespace {

/// A problem of two field variables u and v with its condition table.
class Pairing : public eval_testing::EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        problem_->variable_count = 2;
        problem_->variables.resize(3);
        problem_->bc_table = &table;
    }
    void TearDown() override {
        problem_->bc_table = nullptr;
        EvalFixture::TearDown();
    }
    /// A condition set of the kind for u, v or both.
    int conditions(int kind, bool for_u, bool for_v) {
        NVector tags;
        tags.resize(2, 2);
        tags[1] = for_u ? static_cast<uint16_t>(table.find_or_add(new Tree(0.0), kind, 1, 0)) : 0;
        tags[2] = for_v ? static_cast<uint16_t>(table.find_or_add(new Tree(0.0), kind, 2, 0)) : 0;
        return table.tags.find_or_add(tags);
    }
    /// The tabulation's bookkeeping is redone from scratch.
    void tabulate(CompMesh& m) {
        problem_->bctables_valid = 0;
        Residual::tabulate_bcs(*problem_, m, false);
    }
    BCSetList table;
};

/// The contact square split along its line, with its coefficients.
struct SplitContactSquare : ContactSquare {
    SplitContactSquare() {
        mesh->split_jumps();
        mesh->build_coefficients();
    }
};

TEST_F(Pairing, AVariableWithoutAJumpIsTiedAcrossTheContactLine) {
    SplitContactSquare sq;
    PausingMesh& m = *sq.mesh;
    sq.domain->edges[7]->bcset = conditions(bc_jump, true, false);
    tabulate(m);
    const VariableSetList& rows = problem_->nonjumpcofs;
    const LVector& images = problem_->bct.nonjumpimages;
    // One row per coefficient of the line's master sides: the five nodes.
    ASSERT_EQ(rows.rows, 5);
    ASSERT_EQ(images.length, 5);
    std::set<int> masters, twins;
    for (int r = 1; r <= rows.rows; ++r) {
        const int a = rows.ids[r], b = images[r];
        const int na = m.ucofindex[a], nb = m.ucofindex[b];
        masters.insert(a);
        twins.insert(b);
        EXPECT_NE(a, b);
        EXPECT_EQ(distance(m.pos[na], m.pos[nb]), 0) << r;
        EXPECT_EQ(m.pos[na].x, 0.5) << r;
        // The twins lie in the two regions.
        EXPECT_NE(m.cellreg[m.nodecells[na][1]], m.cellreg[m.nodecells[nb][1]]) << r;
        EXPECT_FALSE(rows.test(r, 1)) << "u jumps";
        EXPECT_TRUE(rows.test(r, 2)) << "v is continuous";
    }
    EXPECT_EQ(masters.size(), 5u);
    EXPECT_EQ(twins.size(), 5u);
    // Both sides of every pair are contact sides of contact cells.
    int sides = 0;
    for (int s = 1; s <= m.nsides; ++s) {
        if (m.sideimage[s] == 0) continue;
        ++sides;
        EXPECT_TRUE(m.sideflags[s] & SideFlags::JBC) << s;
        EXPECT_TRUE(m.cellflags[m.sidecells(s, 1)] & CellFlags::JUMP) << s;
    }
    EXPECT_EQ(sides, 8);
    EXPECT_EQ(problem_->bct.nbcsides.length, 8);

    // A jump for both variables leaves the rows without bits; none at all
    // leaves no rows.
    sq.domain->edges[7]->bcset = conditions(bc_jump, true, true);
    tabulate(m);
    ASSERT_EQ(problem_->nonjumpcofs.rows, 5);
    for (int r = 1; r <= 5; ++r) EXPECT_FALSE(problem_->nonjumpcofs.any(r)) << r;
    sq.domain->edges[7]->bcset = conditions(bc_natural, true, true);
    tabulate(m);
    EXPECT_EQ(problem_->nonjumpcofs.rows, 0);
    EXPECT_EQ(problem_->bct.nonjumpimages.length, 0);
}

/// The periodic square of 5 nodes a side with its side images mapped, its
/// outer sides on their edges and its coefficients.
struct MappedSquare : PeriodicSquare {
    MappedSquare() : PeriodicSquare(false) {
        Domain& d = *domain;
        d.edges[2]->pimage = 4;
        d.edges[2]->pimage2 = 1;
        d.edges[4]->pmaster1 = 1;
        PausingMesh& m = *mesh;
        m.map_2d_periodics();
        // The outer sides on their edges.
        for (int s = 1; s <= m.nsides; ++s) {
            if (m.sidecells(s, 2) > 0) continue;
            const auto [a, b] = ends_of(m, s);
            const DPoint3 p = m.pos[a], q = m.pos[b];
            m.sbdid[s] = p.y == 0 && q.y == 0   ? 1
                         : p.x == 1 && q.x == 1 ? 2
                         : p.y == 1 && q.y == 1 ? 3
                                                : 4;
        }
        m.build_coefficients();
    }
};

TEST_F(Pairing, PeriodicEdgesTieTheirCoefficientsAndTheSolutionAgrees) {
    struct Case {
        double factor;
    };
    for (const Case& c : {Case{1}, Case{-1}}) {
        MappedSquare sq;
        PausingMesh& m = *sq.mesh;
        Periodic& P = *sq.domain->periodics[1];
        P.weights.resize(2, 2);
        P.weights[1] = c.factor;
        P.weights[2] = 0;  // v is not mapped
        // u = y + 2x: y on the left edge, y + 2 on the right; v = x.
        problem_->uset.resize(2, 0, false, nullptr);
        for (int v = 1; v <= 2; ++v) problem_->uset.values[v].resize(m.meshdof, m.meshdof);
        for (int k = 1; k <= m.nnodes; ++k) {
            const int a = m.nodecoflist[1][k];
            problem_->uset.values[1][a] = m.pos[k].y + 2 * m.pos[k].x;
            problem_->uset.values[2][a] = m.pos[k].x;
        }
        tabulate(m);
        // The four image sides are listed, matched from the image side;
        // each and its master carry the mark.
        EXPECT_EQ(problem_->bct.pbcsides.length, 4) << c.factor;
        for (int k = 1; k <= problem_->bct.pbcsides.length; ++k) {
            const int s = problem_->bct.pbcsides[k];
            EXPECT_EQ(m.sbdid[s], 2) << s;
            EXPECT_TRUE(m.sideflags[s] & SideFlags::PBC);
            EXPECT_TRUE(m.sideflags[m.sideimage[s]] & SideFlags::PBC);
        }
        const PairList& pairs = P.coefficient_pairs;
        ASSERT_GT(pairs.count, 0);
        std::set<int> left, right;
        for (int k = 1; k <= pairs.count; ++k) {
            const int a = pairs[k].first, b = pairs[k].second;
            const DPoint3 pa = m.pos[m.ucofindex[a]], pb = m.pos[m.ucofindex[b]];
            // One end on each edge, at the same height.
            EXPECT_EQ(std::fabs(pa.x - pb.x), 1) << k;
            EXPECT_NEAR(pa.y, pb.y, 1e-12) << k;
            (pa.x == 0 ? left : right).insert(pa.x == 0 ? a : b);
            (pa.x == 0 ? right : left).insert(pa.x == 0 ? b : a);
            const double ua = problem_->uset.values[1][a], ub = problem_->uset.values[1][b];
            if (c.factor > 0) {
                // Both take the mean y + 1.
                EXPECT_NEAR(ua, pa.y + 1, 1e-12) << k;
                EXPECT_NEAR(ub, pa.y + 1, 1e-12) << k;
            } else {
                // t and -t, t half the difference of the image and minus the master.
                EXPECT_NEAR(ua, -ub, 1e-12) << k;
                EXPECT_NEAR(std::fabs(ua), 1, 1e-12) << k;
            }
            EXPECT_EQ(problem_->uset.values[2][a], pa.x) << "not mapped";
            EXPECT_EQ(problem_->uset.values[2][b], pb.x) << "not mapped";
        }
        EXPECT_EQ(left.size(), 5u);
        EXPECT_EQ(right.size(), 5u);
    }
}

}  // namespace
