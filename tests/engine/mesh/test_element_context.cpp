// The element context's construction and its binding to a mesh, which the
// mesh's dimension and bases size.

#include <gtest/gtest.h>

#include "MeshTesting.h"
#include "mesh/Basis.h"

namespace {

TEST(ElementContextState, AFreshContextIsUnboundAndEmpty) {
    ElementContext e;
    EXPECT_EQ(e.bound, 0);
    EXPECT_EQ(e.mesh, nullptr);
    EXPECT_EQ(e.basis, nullptr);
    EXPECT_EQ(e.cell, 0);
    EXPECT_EQ(e.NCOF, 0);
    EXPECT_EQ(e.enodix.length, 0);
    EXPECT_EQ(e.enodix.limit, 0);
    EXPECT_STREQ(e.enodix.name, "enodix");
    EXPECT_STREQ(e.ecofix.name, "ecofix");
    EXPECT_STREQ(e.zslice.name, "zslice");
    EXPECT_STREQ(e.tslice.name, "tslice");
}

struct BindCase {
    int dim, order, gorder;
    char axis;
    int ncof, xdof, nbulge, nlegs;
    bool curved;
};

class BindMesh : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindMesh, SizesTheContextByTheMeshBasesAndDimension) {
    const BindCase& c = GetParam();
    TestMesh m;
    m.axis = static_cast<uint8_t>(c.axis);
    m.element.cell = 7;
    m.element.region = 2;
    m.element.tslice_source = &m;
    m.set_basis(c.dim, c.order, c.gorder);  // binds the mesh's own context
    const ElementContext& e = m.element;
    EXPECT_EQ(e.mesh, &m);
    EXPECT_EQ(e.bound, 1);
    EXPECT_EQ(e.basis, m.basis);
    EXPECT_EQ(e.egbasis, m.gbasis);
    EXPECT_EQ(e.lbasis, m.lbasis);
    EXPECT_EQ(e.NCOF, c.ncof);
    EXPECT_EQ(e.ecofix.length, c.ncof);
    EXPECT_EQ(e.NDIM, c.dim);
    EXPECT_EQ(e.curved != 0, c.curved);
    EXPECT_EQ(e.nbulge, c.nbulge);
    EXPECT_EQ(e.bulge.length, c.nbulge);
    for (int n : {e.enodix.length, e.esidix.length, e.enabor.length, e.pos.length}) {
        EXPECT_EQ(n, c.dim + 1);
    }
    EXPECT_EQ(e.elegix.length, c.nlegs);
    EXPECT_EQ(e.XDOF, c.xdof);
    for (int n : {e.xslice.length, e.yslice.length, e.zslice.length}) EXPECT_EQ(n, c.xdof);
    EXPECT_EQ(e.cell, 0);
    EXPECT_EQ(e.region, 0);
    EXPECT_EQ(e.tslice_source, nullptr);
    EXPECT_EQ(e.AXIAL, static_cast<uint8_t>(c.axis));
    // Binding attaches the context's own locator, sized by the solution basis.
    EXPECT_EQ(e.locator.element, &e);
    EXPECT_EQ(e.locator.orient, e.orient);
    EXPECT_EQ(e.locator.b.length, c.ncof);
    EXPECT_EQ(e.locator.bprime.I, c.dim);
    EXPECT_EQ(e.locator.bprime.J, c.ncof);

    ElementContext other;
    EXPECT_EQ(other.bind_mesh(m), static_cast<uint8_t>(c.axis));
}

INSTANTIATE_TEST_SUITE_P(Cases, BindMesh,
                         ::testing::Values(BindCase{1, 1, 0, 0, 2, 2, 0, 0, false},
                                           BindCase{1, 3, 0, 'x', 4, 3, 0, 0, true},
                                           BindCase{2, 3, 0, 'y', 10, 6, 3, 0, true},
                                           BindCase{2, 2, 1, 0, 6, 3, 0, 0, false},
                                           BindCase{3, 1, 0, 0, 4, 4, 0, 6, false},
                                           BindCase{3, 2, 0, 'x', 10, 10, 6, 6, true}));

TEST(BindMeshAgain, RebindingToAnotherDimensionResizesWhatDiffers) {
    TestMesh m;
    m.set_basis(3, 2, 0);
    m.set_basis(2, 1, 0);
    const ElementContext& e = m.element;
    EXPECT_EQ(e.NDIM, 2);
    EXPECT_EQ(e.enodix.length, 3);
    EXPECT_EQ(e.bulge.length, 0) << "a straight mesh keeps no bulges";
    EXPECT_EQ(e.XDOF, 3);
    EXPECT_EQ(e.ecofix.length, 3);
}

}  // namespace
