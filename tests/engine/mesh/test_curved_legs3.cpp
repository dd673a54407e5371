// Curved 3-D legs: the Jacobians of a curved tetrahedron against the
// quadratic map worked by hand, and the bulges that carry boundary legs onto
// straight and circular domain edges and onto a domain face.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "../domain/DomainTesting.h"
#include "../expr/EvalTestSupport.h"
#include "MeshTesting.h"
#include "domain/Domain.h"
#include "domain/DomainSpec.h"
#include "mesh/CompMesh.h"

using namespace eval_testing;

namespace {

/// Numbers the legs of every cell, one leg per node pair.
void number_legs(CoreMesh& m) {
    m.validlegs = 1;
    m.more_cells(m.ncells, m.cellmax);
    std::map<std::pair<int, int>, int> legs;
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= 6; ++k) {
            int a, b;
            m.leg_nodes(c, k, a, b);
            const std::pair<int, int> key{std::min(a, b), std::max(a, b)};
            if (!legs.count(key)) legs[key] = m.new_leg(0, 0);
            m.legix(c, k) = legs[key];
            m.add_legcell(legs[key], c);
        }
    }
    if (m.bulge.length < m.nlegs) m.bulge.resize(m.nlegs, m.nlegs);
    for (int l = 1; l <= m.nlegs; ++l) m.bulge[l] = {0, 0, 0};
}

using mesh_testing::tet;

/// The WARPED unit tetrahedron P1 (1,0,0), P2 (0,0,1), P3 (0,1,0), P4 at 0,
/// whose straight Jacobian e1 . (e3 x e2) is 1, and its mirror image
/// (1, 5, 6, 4) through the x axis, sharing the leg 1-4.
class CurvedTets : public ::testing::Test {
protected:
    std::unique_ptr<CompMesh> m_ = std::make_unique<CompMesh>(nullptr, 0, 0);
    CompMesh& m = *m_;
    int leg14 = 0, leg15 = 0;

    void SetUp() override {
        m.set_basis(3, 2, 2);
        const DPoint3 p[] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {0, 0, -1}, {0, -1, 0}};
        for (const DPoint3& q : p) m.new_node(q, 0);
        tet(m, 1, 2, 3, 4);
        tet(m, 1, 5, 6, 4);
        number_legs(m);
        m.cellflags[1] |= CellFlags::WARPED;
        m.cellflags[2] |= CellFlags::WARPED;
        leg14 = m.legix(1, 4);
        leg15 = m.legix(2, 3);
        ASSERT_EQ(m.legix(2, 4), leg14);
    }
};

}  // namespace

TEST_F(CurvedTets, VertexJacobiansOfABulgedLeg) {
    // A bulge b on leg (4,1) turns the map's derivative at vertex 1 to
    // 1 - 4b and at vertex 4 to 1 + 4b; vertices 2 and 3 keep 1.
    struct Case {
        double b;
        double nodal[5];
        double ratio;
    };
    const Case cases[] = {
        {0, {1, 1, 1, 1, 1}, 1},
        {0.1, {1, 0.6, 1, 1, 1.4}, 1 / 0.6},
        {0.25, {1, 0, 1, 1, 2}, 100},  // vertex 1 folds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b);
        m.bulge[leg14] = {c.b, 0, 0};
        for (int k = 0; k <= 4; ++k) EXPECT_NEAR(m.nodal_jacobian(1, k), c.nodal[k], 1e-14) << k;
        EXPECT_NEAR(m.jacobian_ratio(1), c.ratio, 1e-13);
        CoreMesh& base = m;
        EXPECT_NEAR(base.jacobian_ratio(1), c.ratio, 1e-13) << "through the virtual";
    }
    m.cellflags[1] &= ~CellFlags::WARPED;
    EXPECT_EQ(m.jacobian_ratio(1), 1.0) << "a straight cell ignores its bulges";
}

TEST_F(CurvedTets, EveryBulgeEntersItsOwnVertexRows) {
    // Each leg's bulge bends the two vertices it joins: along the direction
    // that moves a vertex's edge vectors out of their plane it changes
    // exactly those vertices' Jacobians.
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        for (int l = 1; l <= m.nlegs; ++l) m.bulge[l] = {0, 0, 0};
        m.bulge[m.legix(1, k)] = {0.05, 0.05, 0.05};
        const int u = MeshLocal::tet_leg[k][0], v = MeshLocal::tet_leg[k][1];
        for (int vertex = 1; vertex <= 4; ++vertex) {
            const bool end = vertex == u || vertex == v;
            EXPECT_EQ(std::fabs(m.nodal_jacobian(1, vertex) - 1) > 1e-12, end) << vertex;
        }
        EXPECT_NEAR(m.nodal_jacobian(1, 0), 1, 1e-15);
    }
}

TEST_F(CurvedTets, LegRatiosAndTheLargestRatioOfAList) {
    // Vertex 1 of cell 1 at 1/150 of the straight Jacobian: ratio 150.
    m.bulge[leg14] = {(1 - 1.0 / 150) / 4, 0, 0};
    m.cellflags[2] &= ~CellFlags::WARPED;
    EXPECT_NEAR(m.leg_jacobian_ratio(1, 4, leg14), 150, 1e-9);
    // Leg 1-5 of cell 2 bent along z folds cell 2 at vertex 1 as well: the
    // fold sets the ratio to 100 after the 150 of cell 1.
    m.bulge[leg15] = {0, 0, 0.3};
    m.cellflags[2] |= CellFlags::WARPED;
    ASSERT_LE(m.nodal_jacobian(2, 1), 0);
    EXPECT_EQ(m.leg_jacobian_ratio(1, 4, leg14), 100);

    LVector cells;
    cells.push(1);
    cells.push(2);
    double ratio = 0;
    EXPECT_TRUE(m.max_jacobian_ratio(cells, ratio));
    EXPECT_NEAR(ratio, 150, 1e-9);
    m.cellflags[1] &= ~CellFlags::WARPED;
    m.cellflags[2] &= ~CellFlags::WARPED;
    ratio = 0;
    EXPECT_FALSE(m.max_jacobian_ratio(cells, ratio));
    EXPECT_EQ(ratio, 1.0);
    EXPECT_EQ(m.leg_jacobian_ratio(1, 4, leg14), 1.0);
}

namespace {

/// A curved tetrahedron with its leg a-b (nodes 1, 2) on domain edge 1 of
/// the mesh's domain, whose first base edge in the script's domain is the
/// curve the traced points are lifted onto.
class BoundaryLegs : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        d = std::make_unique<Domain>(&slot_, nullptr);
        spec = std::make_unique<DomainSpec>(&slot_, nullptr);
        m = std::make_unique<CompMesh>(&slot_, 0, 0);
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
    }
    void TearDown() override {
        problem_->spec_domain = nullptr;
        evaluator.reset();
        m.reset();
        spec.reset();
        d.reset();
        EvalFixture::TearDown();
    }
    Evaluator& ev() { return *evaluator->get(); }

    /// Nodes A and B and two more off the leg; the leg A-B WARPED.
    void mesh(const DPoint3& A, const DPoint3& B, int gorder) {
        m = std::make_unique<CompMesh>(&slot_, 0, 0);
        m->domain = d.get();
        m->set_basis(3, 2, gorder);
        m->new_node(A, 0);
        m->new_node(B, 0);
        m->new_node({0, 0, -1}, 0);
        m->new_node({0.1, 0.2, -1.5}, 0);
        tet(*m, 1, 2, 3, 4);
        number_legs(*m);
        for (int l = 1; l <= m->nlegs; ++l) m->legflags[l] |= LegFlags::LIVE;
        leg = m->legix(1, 3);  // (1, 2)
        m->legflags[leg] |= LegFlags::WARPED;
        for (int l = 1; l <= m->nlegs; ++l) m->bulge[l] = {9, 9, 9};
    }
    void on_edge(int e) {
        for (int n : {1, 2}) {
            m->nodekind[n] = static_cast<uint8_t>(EntityKind::Edge);
            m->nbdid[n] = e;
        }
    }

    std::unique_ptr<Domain> d;
    std::unique_ptr<DomainSpec> spec;
    std::unique_ptr<CompMesh> m;
    std::unique_ptr<BorrowedEvaluator> evaluator;
    int leg = 0;
};

}  // namespace

TEST_F(BoundaryLegs, ALegOnAStraightEdgeKeepsItsChordMidpoint) {
    const double h = std::sqrt(0.75);
    domain_testing::line_edge(*spec, -0.5, h, 0.5, h);
    domain_testing::line_edge(*d, -0.5, h, 0.5, h);
    problem_->spec_domain = spec.get();
    mesh({-0.5, h, 0}, {0.5, h, 0}, 2);
    on_edge(1);
    m->midsides3(ev());
    const DPoint3 b = m->bulge[leg];
    EXPECT_NEAR(std::hypot(b.x, b.y, b.z), 0, 1e-15);
    EXPECT_EQ(m->bulge[m->legix(1, 4)].x, 9) << "a leg that is not WARPED keeps its bulge";
}

TEST_F(BoundaryLegs, ALegOnAnArcBulgesOutwardsOntoTheArc) {
    // R = 1, chord 1 at y = sqrt(3)/2. The halfway point of the traced
    // polyline lies on the chord between the 4th and 5th lifted points,
    // 0.13058 beyond the chord's midpoint; moved onto the arc it is the
    // exact sagitta 1 - sqrt(3)/2 = 0.13397 out.
    const double h = std::sqrt(0.75);
    domain_testing::arc_edge(*spec, 0, 0, 1, 0.5, h, -0.5, h);
    Edge& e = domain_testing::arc_edge(*d, 0, 0, 1, 0.5, h, -0.5, h);
    problem_->spec_domain = spec.get();
    mesh({-0.5, h, 0}, {0.5, h, 0}, 2);
    on_edge(e.number);
    m->midsides3(ev());
    const DPoint3 b = m->bulge[leg];
    EXPECT_NEAR(b.y, 1 - h, 1e-12);
    EXPECT_NEAR(b.x, 0, 1e-12);
    EXPECT_EQ(b.z, 0);

    // A straight geometric basis takes no bulges.
    mesh({-0.5, h, 0}, {0.5, h, 0}, 1);
    on_edge(e.number);
    m->midsides3(ev());
    EXPECT_EQ(m->bulge[leg].x, 9);
}

TEST_F(BoundaryLegs, ALegOnADomainFaceIsPushedOntoItsSurface) {
    const int f = d->faces.add(face_surface);
    d->faces[f]->F = Reader("z - 0.1 - 0.4*x*x").read();
    d->faces[f]->gradient = make(TreeOp::vector, ValueClass::Vector, Reader("-0.8*x").read(),
                                 Reader("0").read(), Reader("1").read());
    mesh({-0.5, 0, 0}, {0.5, 0, 0}, 2);
    for (int n : {1, 2}) {
        m->nodekind[n] = static_cast<uint8_t>(EntityKind::Face);
        m->nbdid[n] = f;
    }
    m->midsides3(ev());
    const DPoint3 b = m->bulge[leg];
    // At the midpoint x = 0 the gradient is vertical: the surface is 0.1 above.
    EXPECT_NEAR(b.z, 0.1, 1e-6);
    EXPECT_NEAR(b.x, 0, 1e-12);
}

TEST_F(BoundaryLegs, APlaneMeshCannotBeTraced) {
    mesh_testing::two_triangles(*m);
    DVector dist;
    DPoint3Vector px;
    DPoint3 result;
    std::string error;
    try {
        m->push_to_edge_3d(result, 1, 2, 1, dist, px, ev());
    } catch (const RTException& e) {
        error = e.message.get() ? e.message.get() : "";
    }
    m->cellflags[1] |= CellFlags::WARPED;
    EXPECT_EQ(m->jacobian_ratio(1), 1.0) << "no tetrahedral map on a plane mesh";
    // An internal processing error: the text heads the run's message.
    EXPECT_NE(error.find("call to push_to_edge_3d is not 3D!"), std::string::npos) << error;
}
