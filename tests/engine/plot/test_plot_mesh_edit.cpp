// Linearisation of curved plot cells, node splitting on material
// interfaces and trimming to a window.
#include <gtest/gtest.h>

#include <set>

#include "PlotMeshTesting.h"
#include "mesh/BasisTable.h"
#include "plot/PlotBase.h"

namespace {

using namespace mesh_testing;
using namespace plot_mesh_testing;

/// Live cells whose vertices all lie in the node set, as a count.
int live_cells(const CoreMesh& m) {
    int n = 0;
    for (int c = 1; c <= m.ncells; ++c) n += (m.cellflags[c] & CellFlags::LIVE) ? 1 : 0;
    return n;
}

TEST(PlotMeshLinearize, TwoQuadraticTrianglesBecomeEightOnNineNodes) {
    PlotMesh m(nullptr);
    two_triangles(m, true);
    m.set_basis(2, 2, 2);
    identity_refs(m);
    m.REFCELL[1] = 11;
    m.REFCELL[2] = 12;
    // The boundary side (1, 2) of cell 1 carries id 4.
    const int s12 = m.sidix(1, 3);
    m.sbdid[s12] = 4;
    m.sidekind[s12] = static_cast<uint8_t>(EntityKind::Edge);
    m.linearize(BasisTable::records[5]);
    EXPECT_EQ(m.ncells, 8);
    EXPECT_EQ(m.nnodes, 9);
    EXPECT_EQ(m.order, 1);
    EXPECT_EQ(m.gorder, 1);
    EXPECT_TRUE(in_step(m));
    int from11 = 0, from12 = 0;
    double area = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        from11 += m.REFCELL[c] == 11;
        from12 += m.REFCELL[c] == 12;
        const DPoint3 &a = m.pos[m.nodix(c, 1)], &b = m.pos[m.nodix(c, 2)],
                      &d = m.pos[m.nodix(c, 3)];
        const double signed_area = ((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y)) / 2;
        EXPECT_NEAR(signed_area, 0.125, 1e-15) << c;  // quarters, counter-clockwise
        area += signed_area;
    }
    EXPECT_EQ(from11, 4);
    EXPECT_EQ(from12, 4);
    EXPECT_NEAR(area, 1.0, 1e-14);
    // The mid-side node of (1, 2) takes the side's kind and id; the
    // diagonal's does not.
    for (int n = 5; n <= 9; ++n) {
        const DPoint3& p = m.pos[n];
        EXPECT_EQ(m.REFPOS[n].x, p.x);
        if (p.y == 0) {
            EXPECT_EQ(m.nbdid[n], 4);
            EXPECT_EQ(m.nodekind[n], static_cast<uint8_t>(EntityKind::Edge));
        } else {
            EXPECT_EQ(m.nbdid[n], 0) << n;
        }
    }
    // Neighbours rebuilt: the inner triangles of each cell see three
    // neighbours, and the two halves meet across the diagonal.
    int links = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= 3; ++k) {
            const int b = m.nabor(c, k);
            if (b > 0) {
                ++links;
                EXPECT_GT(m.nabor_index(b, c), 0);
            }
        }
    }
    EXPECT_EQ(links, 2 * (8 * 3 - 8) / 2);  // 8 boundary sub-sides, the rest interior
    EXPECT_EQ(m.nsides, 16);
}

TEST(PlotMeshLinearize, LinearSolutionIsSplitOnlyOnQuadraticGeometry) {
    PlotMesh curved(nullptr);
    two_triangles(curved);
    curved.set_basis(2, 1, 2);
    identity_refs(curved);
    curved.linearize(BasisTable::records[4]);
    EXPECT_EQ(curved.ncells, 8);

    PlotMesh straight(nullptr);
    two_triangles(straight);
    identity_refs(straight);
    straight.linearize(BasisTable::records[4]);
    EXPECT_EQ(straight.ncells, 2);
    EXPECT_EQ(straight.nnodes, 4);
}

TEST(PlotMeshLinearize, CubicTemplateGivesNinePieces) {
    PlotMesh m(nullptr);
    two_triangles(m);
    m.set_basis(2, 3, 2);
    identity_refs(m);
    m.linearize(BasisTable::records[7]);
    EXPECT_EQ(m.ncells, 18);
    EXPECT_EQ(m.nnodes, 16);  // a 4 x 4 lattice over the square
    const TriangleTemplate& t = TriangleTemplate::cubic();
    EXPECT_EQ(t.sides, 18);
    EXPECT_EQ(TriangleTemplate::quadratic().sides, 9);
}

TEST(PlotMeshLinearize, QuadraticLineCellsSplitInTwoWithMutualLinks) {
    PlotMesh m(nullptr, 1);
    line_mesh(m, 2);
    m.set_basis(1, 2, 1);
    m.REFCELL[2] = 9;
    m.linearize(BasisTable::records[2]);
    ASSERT_EQ(m.ncells, 4);
    EXPECT_EQ(m.nnodes, 5);
    EXPECT_TRUE(in_step(m));
    // Walk the chain from cell 1 along the next links: x must rise by 1/4.
    int c = 1, steps = 0;
    double x = 0;
    while (c != 0 && steps < 10) {
        EXPECT_DOUBLE_EQ(m.pos[m.nodix(c, 1)].x, x);
        EXPECT_DOUBLE_EQ(m.pos[m.nodix(c, 2)].x, x + 0.25);
        const int next = m.nabor(c, 1);
        if (next) {
            EXPECT_EQ(m.nabor(next, 2), c);
        }
        x += 0.25;
        c = next;
        ++steps;
    }
    EXPECT_EQ(steps, 4);
    int pieces = 0;
    for (int k = 1; k <= m.ncells; ++k) pieces += m.REFCELL[k] == 9;
    EXPECT_EQ(pieces, 2);
}

TEST(PlotMeshLinearize, UnknownBasisCodesAreBadOrder) {
    PlotMesh m(nullptr);
    two_triangles(m);
    Basis beyond = BasisTable::records[10];
    beyond.id = 11;
    for (const Basis* b :
         {static_cast<const Basis*>(&BasisTable::records[0]), static_cast<const Basis*>(&beyond)}) {
        try {
            m.linearize(*b);
            ADD_FAILURE() << "no error for code " << b->id;
        } catch (const RTException& e) {
            EXPECT_STREQ(e.message.get(), "BAD ORDER");
        }
    }
}

// ---- material interfaces and trimming

TEST(PlotMeshReplicate, SingleMaterialIsLeftAlone) {
    PlotMesh m(nullptr);
    square_grid(m, 3);
    identity_refs(m);
    PlotBase base(nullptr, 1);
    m.replicate2(base);
    EXPECT_EQ(m.nnodes, 9);
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= 3; ++k) EXPECT_GE(m.nabor(c, k), 0);
    }
}

TEST(PlotMeshReplicate, InterfaceNodesAreCopiedAndCellsLinkAsContacts) {
    PlotMesh m(nullptr);
    square_grid(m, 3);  // [0, 2]^2; the interface is x = 1
    identity_refs(m);
    for (int c = 1; c <= m.ncells; ++c) {
        double cx = 0;
        for (int k = 1; k <= 3; ++k) cx += m.pos[m.nodix(c, k)].x / 3;
        m.cellmat[c] = cx < 1 ? 1 : 2;
    }
    m.nodekind[2] = static_cast<uint8_t>(EntityKind::Edge);
    m.nbdid[2] = 3;
    PlotBase base(nullptr, 1);
    m.replicate2(base);
    ASSERT_EQ(m.nnodes, 12);  // nodes 2, 5 and 8 lie on x = 1
    EXPECT_TRUE(in_step(m));
    for (int n = 10; n <= 12; ++n) {
        EXPECT_EQ(m.pos[n].x, 1.0);
        for (int k = 1; k <= m.nodecells[n].length; ++k) {
            // Every cell of a copy is of one material, and no cell of the
            // other material keeps the copy.
            EXPECT_EQ(m.cellmat[m.nodecells[n][k]], m.cellmat[m.nodecells[n][1]]);
        }
    }
    int copied_boundary = 0;
    for (int n = 10; n <= 12; ++n) copied_boundary += m.nbdid[n] == 3 && m.nodekind[n] == 2;
    EXPECT_EQ(copied_boundary, 1);
    // Each of the two interface sides is a pair of contact links.
    int contacts = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= 3; ++k) {
            const int b = m.nabor(c, k);
            if (b >= 0) continue;
            ++contacts;
            EXPECT_NE(m.cellmat[-b], m.cellmat[c]);
            EXPECT_GT(m.nabor_index(-b, -c), 0);
        }
    }
    EXPECT_EQ(contacts, 4);
}

TEST(PlotMeshTrim, CellsWhollyOutsideGoStraddlingOnesStay) {
    PlotMesh m(nullptr);
    square_grid(m, 4);  // [0, 3]^2, 18 cells
    identity_refs(m);
    m.trimbox(DRect2{0, 0, 1.5, 1.5});
    // Squares (0,0), (1,0), (0,1), (1,1) hold cells touching the window;
    // of the squares beyond x = 2 or y = 2 none does.
    EXPECT_EQ(live_cells(m), 8);
    // A window inside one cell keeps that cell.
    PlotMesh one(nullptr);
    two_triangles(one);
    identity_refs(one);
    one.trimbox(DRect2{0.6, 0.1, 0.7, 0.2});
    EXPECT_EQ(live_cells(one), 1);
    EXPECT_TRUE(one.cellflags[1] & CellFlags::LIVE);
    // Curved geometry is not trimmed.
    PlotMesh curved(nullptr);
    two_triangles(curved);
    curved.set_basis(2, 2, 2);
    curved.trimbox(DRect2{5, 5, 6, 6});
    EXPECT_EQ(live_cells(curved), 2);
}

}  // namespace
