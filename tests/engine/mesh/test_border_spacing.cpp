// The spacing wanted at border nodes from the mesh-space entries of their
// domain entities, the per-region box grid that narrows the border scan,
// and the spreading of points along a segment.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../domain/DomainTesting.h"
#include "../expr/EvalTestSupport.h"
#include "MeshTesting.h"
#include "domain/Domain.h"
#include "mesh/BoxGrid.h"

using namespace eval_testing;

namespace {

/// A mesh of the run with a domain: one joint, one edge, one face and two
/// regions, and six mesh-space entries of distinct sizes.
class BorderSpacing : public EvalFixture {
protected:
    // The base set-up comes first because it provides the slot, context and problem used below.
    // The mesh keeps a plain pointer to the domain, so the domain must exist before it and outlive
    // it.
    void SetUp() override {
        EvalFixture::SetUp();
        d = std::make_unique<Domain>(&slot_, nullptr);
        m = std::make_unique<TestMesh>();
        m->pdedata = &slot_;
        m->domain = d.get();
        m->set_basis(3, 1, 0);
        // Larger than all the entry sizes, so a result of 2 means that no entry was found.
        m->spacinglimit = 2;
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
        problem_->spacing_list.resize(7);
        // Entry 1 goes to the joint, 2 to region 1, 3 to the edge, 4 to the face and 5 to region
        // 2. The sizes are distinct, so a result names its source. Entry 6 has no constant and is
        // computed from its tree.
        const double sizes[] = {0, 0.9, 0.8, 0.7, 0.6, 0.5, 0};
        for (int k = 1; k <= 6; ++k) problem_->spacing_list[k].value = sizes[k];
        // A constant is never evaluated: its tree would fail anywhere.
        trees.push_back(problem_->spacing_list[1].tree = Reader("u").read());
        trees.push_back(problem_->spacing_list[6].tree = Reader("0.2 + x").read());
        d->regions.add(includereg, 0, 1);
        d->regions.add(includereg, 0, 1);
        d->regions[1]->spaces.push(2);
        d->regions[2]->spaces.push(5);
        domain_testing::line_edge(*d, 0, 0, 1, 0);
        d->faces.add(face_surface);
        // The lists differ on purpose: the joint names region 1 but its edge names region 2. A
        // gather that followed the edge on to its regions would find 0.5 at the joint.
        Joint& J = *d->joints[1];
        J.spaces.push(1);
        J.regions.push(1);
        J.edges.push(1);
        J.faces.push(1);
        Edge& E = *d->edges[1];
        E.spaces.push(3);
        E.regions.push(2);
        E.faces.push(1);
        Face& F = *d->faces[1];
        F.fspaces.push(4);
        F.lreg = 2;
        F.rreg = 1;
    }
    // The spacing list holds the same tree pointers as the fixture, so it is cleared right after
    // they are freed. The mesh goes before the domain it points to, and the base last.
    void TearDown() override {
        for (Tree*& t : trees) Free_Tree(&t);
        problem_->spacing_list.clear();
        evaluator.reset();
        m.reset();
        d.reset();
        EvalFixture::TearDown();
    }
    Evaluator& ev() { return *evaluator->get(); }
    // Kind and id together tell which entity the node belongs to; the id counts from 1 within its
    // kind. The default x of 0.1 gives 0.3 for the expression 0.2 + x.
    int node(EntityKind kind, int id, const DPoint3& at = {0.1, 0, 0}) {
        const int n = m->new_node(at, 0);
        m->nodekind[n] = static_cast<uint8_t>(kind);
        m->nbdid[n] = id;
        return n;
    }

    std::unique_ptr<Domain> d;
    std::unique_ptr<TestMesh> m;
    std::unique_ptr<BorrowedEvaluator> evaluator;
    std::vector<Tree*> trees;
};

}  // namespace

TEST_F(BorderSpacing, EachNodeKindGathersItsOwnEntities) {
    Joint& J = *d->joints[1];
    Edge& E = *d->edges[1];
    Face& F = *d->faces[1];
    // Removing the smallest source one at a time shows every source counts.
    const int j = node(EntityKind::Joint, 1);
    // The smallest of 0.9 (own), 0.8 (region 1), 0.7 (edge) and 0.6 (face).
    EXPECT_DOUBLE_EQ(m->border_feature(j, ev()), 0.6) << "its faces";
    J.faces.resize(0, -1);
    EXPECT_DOUBLE_EQ(m->border_feature(j, ev()), 0.7) << "its edges";
    J.edges.resize(0, -1);
    EXPECT_DOUBLE_EQ(m->border_feature(j, ev()), 0.8) << "its regions";
    J.regions.resize(0, -1);
    EXPECT_DOUBLE_EQ(m->border_feature(j, ev()), 0.9) << "its own";
    // Entry 1 is still in the list, so this is the smaller of 0.9 and 0.2 + 0.1.
    J.spaces.push(6);
    EXPECT_DOUBLE_EQ(m->border_feature(j, ev()), 0.3) << "an expression at the node";
    J.spaces.resize(0, -1);
    EXPECT_DOUBLE_EQ(m->border_feature(j, ev()), 2) << "the spacing limit";

    const int e = node(EntityKind::Edge, 1);
    // Here the candidates are 0.7, 0.6 and the 0.5 of region 2, which the edge lists directly.
    EXPECT_DOUBLE_EQ(m->border_feature(e, ev()), 0.5) << "its region 2";
    E.regions.resize(0, -1);
    EXPECT_DOUBLE_EQ(m->border_feature(e, ev()), 0.6) << "its face";
    E.faces.resize(0, -1);
    EXPECT_DOUBLE_EQ(m->border_feature(e, ev()), 0.7) << "its own";

    const int f = node(EntityKind::Face, 1);
    EXPECT_DOUBLE_EQ(m->border_feature(f, ev()), 0.5) << "its left region";
    // Region number 0 stands for no region, so the left side drops out and the face's own 0.6 is
    // next.
    F.lreg = 0;
    EXPECT_DOUBLE_EQ(m->border_feature(f, ev()), 0.6) << "its own";
    F.fspaces.resize(0, -1);
    EXPECT_DOUBLE_EQ(m->border_feature(f, ev()), 0.8) << "its right region";
    F.rreg = 0;
    EXPECT_DOUBLE_EQ(m->border_feature(f, ev()), 2);

    // Id 1 would fit an existing joint, edge or face, but an exterior node takes nothing from
    // them.
    EXPECT_DOUBLE_EQ(m->border_feature(node(EntityKind::Exterior, 1), ev()), 2);
    // An interior node belongs to no border entity, so asking for its border spacing is an error
    // and not the limit.
    const int inside = node(EntityKind::Interior, 1);
    EXPECT_EQ(domain_testing::error_of([&] {
                  m->border_feature(inside, ev());
              }).find("Interior Node in Border_Feature!") != std::string::npos,
              true);
}

namespace {

/// 80 border nodes of region 1 scattered over the faces of the unit cube
/// with spacings between 0.02 and 0.22 (a fixed sequence).
class BorderBoxes : public BorderSpacing {
protected:
    void SetUp() override {
        BorderSpacing::SetUp();
        // Both growths are equal because the full scan uses the first and the boxed form the
        // second; otherwise the two could not be compared.
        problem_->GROW2D = problem_->GROW3D = 0.3;
        m->borderlists.Resize(2, 0);
        unsigned seed = 12345;
        auto next = [&] {
            // Unsigned overflow wraps by definition, so the sequence is the same on each run.
            // Sixteen of the upper bits are scaled to 0 to 1, both ends included.
            seed = seed * 1103515245u + 12345u;
            return ((seed >> 8) & 0xFFFF) / 65535.0;
        };
        for (int k = 0; k < 80; ++k) {
            // Braces evaluate from left to right, which fixes which draw becomes which coordinate.
            DPoint3 p{next(), next(), next()};
            // k % 3 picks the axis and (k / 3) % 2 the side, so six successive nodes visit the six
            // faces. For k = 4 the node is moved to y = 1.
            const double side = (k / 3) % 2;  // onto a face
            if (k % 3 == 0) p.x = side;
            if (k % 3 == 1) p.y = side;
            if (k % 3 == 2) p.z = side;
            const int n = m->new_node(p, 0);
            m->borderlists[1].push(n, 0.02 + 0.2 * next());
        }
        // Its spacing is below all the real ones, so counting it by mistake could lower a result.
        m->borderlists[1].push(0, 1e-3);  // no node: ignored everywhere
    }
    double full(const DPoint3& P) {
        NVector none;
        return m->bspace_feature(P, m->borderlists[1], none, ev(), nullptr);
    }
    // Needs build_border_boxes(1) to have run, since it dereferences the grid of region 1.
    double boxed(const DPoint3& P) {
        NVector none;
        return m->boxed_bspace_feature(P, m->borderlists[1], *m->boxgrids.grids[1], none, ev());
    }
};

}  // namespace

TEST_F(BorderBoxes, TheBoxListsGiveTheFullScanAtBoxCentresAndNeverLess) {
    const double delta = m->build_border_boxes(1);
    ASSERT_GT(delta, 0);
    EXPECT_EQ(m->validborderboxes, 1);
    // The nodes include points at exactly 0 and 1 along each axis, so their bounding box must
    // cover the unit cube.
    const DRect3& box = d->regions[1]->box;
    EXPECT_LE(box.xmin, 0.0 + 1e-15);
    EXPECT_GE(box.xmax, 1.0 - 1e-15);
    BoxGrid& grid = *m->boxgrids.grids[1];
    // With a single box the comparison below would show nothing about narrowing.
    ASSERT_GT(grid.nx * grid.ny * grid.nz, 1);
    int narrowed = 0;
    for (int i = 1; i <= grid.nx; ++i) {
        for (int j = 1; j <= grid.ny; ++j) {
            for (int k = 1; k <= grid.nz; ++k) {
                // Boxes are numbered from 1, so the centre of box i lies i - 0.5 sides from the
                // origin: half a side for the first.
                const DPoint3 q{grid.x0 + (i - 0.5) * delta, grid.y0 + (j - 0.5) * delta,
                                grid.z0 + (k - 0.5) * delta};
                // The same sums in the same order: equal to the last bit.
                EXPECT_EQ(boxed(q), full(q)) << i << "," << j << "," << k;
                narrowed += grid.boxes[i][j][k].length < 80;
                const LVector& items = grid.boxes[i][j][k];
                // Strictly ascending positions rule out duplicates and keep the entries in scan
                // order, on which the bitwise equality above depends.
                for (int a = 2; a <= items.length; ++a) ASSERT_LT(items[a - 1], items[a]);
            }
        }
    }
    EXPECT_GT(narrowed, 0) << "some box lists fewer entries than the border";
    unsigned seed = 99;
    for (int t = 0; t < 500; ++t) {
        seed = seed * 1664525u + 1013904223u;
        // Ten bits per coordinate, scaled to 0 to 1.
        const DPoint3 P{(seed & 0x3FF) / 1023.0, ((seed >> 10) & 0x3FF) / 1023.0,
                        ((seed >> 20) & 0x3FF) / 1023.0};
        // Away from its centre a box may lack an entry that the full scan would use, so the
        // spacing may come out larger but not smaller.
        ASSERT_GE(boxed(P), full(P)) << P.x << " " << P.y << " " << P.z;
    }
    // Forces the full scan although a grid is present, so equality now holds at points that are
    // not box centres.
    problem_->DOFULLBORDER = 1;
    for (const DPoint3& P : {DPoint3{0.3, 0.2, 0.9}, DPoint3{0.77, 0.01, 0.5}}) {
        EXPECT_EQ(boxed(P), full(P));
    }
}

TEST_F(BorderBoxes, GrowthAndSpacingLimitOfTheBoxedForm) {
    m->build_border_boxes(1);
    // The boxed form grows by GROW3D; its fallback by GROW2D.
    const DPoint3 P{0.5, 0.5, 0.5};
    const double both = boxed(P);
    problem_->GROW2D = 0;
    EXPECT_EQ(boxed(P), both);
    problem_->DOFULLBORDER = 1;
    // Without growth, distance no longer raises the spacing of a border entry, so the scan gives a
    // smaller value than the grown one.
    EXPECT_LT(boxed(P), both);
    problem_->DOFULLBORDER = 0;
    // Below 0.02, the smallest border spacing, so the limit itself must be the answer.
    m->spacinglimit = 0.01;
    EXPECT_EQ(boxed(P), 0.01);
}

TEST_F(BorderBoxes, RegionsWithoutBorderNodesAndBadGathers) {
    // Region 2's list is empty, then holds only an entry of node 0.
    for (const uint8_t before : {uint8_t{0}, uint8_t{1}}) {
        m->validborderboxes = before;
        EXPECT_EQ(m->build_border_boxes(2), 0);
        m->borderlists[2].push(0, 0.5);
        EXPECT_EQ(m->build_border_boxes(2), 0);
        EXPECT_EQ(m->validborderboxes, before);
    }
    // An empty grid falls back to the full scan.
    BoxGrid empty;
    NVector none;
    EXPECT_EQ(m->boxed_bspace_feature({0.5, 0.5, 0.5}, m->borderlists[1], empty, none, ev()),
              full({0.5, 0.5, 0.5}));
    m->build_border_boxes(1);
    // Spoils a grid that was built properly, so the failure comes from the gather and not from the
    // build.
    m->boxgrids.grids[1]->radius = 1;
    EXPECT_NE(domain_testing::error_of([&] {
                  boxed({0.5, 0.5, 0.5});
              }).find("Too Many Border Boxes"),
              std::string::npos);
}

TEST_F(BorderBoxes, ZeroSpacingsStartFromTheLargestExtent) {
    LDVector& border = m->borderlists[1];
    // A box side taken from the smallest spacing would be 0 here and could not divide the region.
    for (int i = 1; i <= border.length; ++i) border.value[i] = 0;
    const double delta = m->build_border_boxes(1);
    const DRect3& box = d->regions[1]->box;
    const double extent = std::max({box.xmax - box.xmin, box.ymax - box.ymin, box.zmax - box.zmin});
    // The longest side of the region's box takes the place of the missing spacing.
    EXPECT_DOUBLE_EQ(delta, extent);
    EXPECT_EQ(boxed({0.5, 0.5, 0.5}), full({0.5, 0.5, 0.5}));
}

TEST(Spreadout, PointsAndSpacingsAlongASegment) {
    struct Case {
        const char* what;
        double L;
        // Wanted spacing at the start, the largest along the way, and at the end, held in x, y and
        // z.
        DPoint3 spacing;
        // The least number of cells: 9 cells over length 3 give a step of 1/3 even though the
        // profile alone would take fewer.
        int count;
        double g;
        // One value per point, both ends included, so n cells give n + 1 entries. In the growing
        // case the steps are 17/18, 20/18 and 17/18, which add up to 3. A length of zero or less
        // leaves a single point at 0, whatever the count.
        std::vector<double> dist, scal;
    };
    const double t = 1.0 / 3;
    // Three cells over 2.5, so the step shrinks from the wanted 1 to about 0.833.
    const double k = 2.5 / 3;
    const Case cases[] = {
        {"even",
         10,
         {0, 1, 0},
         1,
         0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         std::vector<double>(11, 1)},
        {"empty", 0, {0, 1, 0}, 5, 0, {0}, {0}},
        {"negative", -2, {0.5, 1, 0.5}, 1, 1, {0}, {0}},
        {"growing from the ends",
         3,
         {0.5, 1, 0.5},
         1,
         1,
         {0, 17.0 / 18, 37.0 / 18, 3},
         {0.5, 1, 1, 0.5}},
        {"more than the profile wants",
         3,
         {0.5, 1, 0.5},
         9,
         0,
         {0, t, 2 * t, 3 * t, 4 * t, 5 * t, 6 * t, 7 * t, 8 * t, 3},
         std::vector<double>(10, t)},
        // 2.5 cells round half away from zero to 3.
        {"half a cell", 2.5, {0, 1, 0}, 1, 0, {0, k, 2 * k, 2.5}, {k, k, k, k}},
        {"no maximum: the length", 2, {0, 0, 0}, 1, 0, {0, 2}, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMesh m;
        DVector dist, scal;
        m.spreadout(dist, scal, c.spacing, c.count, c.L, c.g);
        // The sizes are ASSERTed because the loop below indexes both arrays by the same count.
        ASSERT_EQ(dist.length, static_cast<int>(c.dist.size()));
        ASSERT_EQ(scal.length, static_cast<int>(c.scal.size()));
        // Sums of a few dozen terms of size 1: 1e-12 is far above rounding.
        for (int i = 1; i <= dist.length; ++i) {
            EXPECT_NEAR(dist[i], c.dist[i - 1], 1e-12) << i;
            EXPECT_NEAR(scal[i], c.scal[i - 1], 1e-12) << i;
        }
    }
}
