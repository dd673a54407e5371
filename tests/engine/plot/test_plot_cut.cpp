// Cut-plane plot meshes of tetrahedral meshes: the triangles where the plane
// slices each tetrahedron, their orientation and boundary marks, and the
// whole build from a hand-made cube.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../expr/EvalTestSupport.h"
#include "../mesh/MeshTesting.h"
#include "expr/Evaluator.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "plot/PlotBase.h"
#include "mesh/Basis.h"
#include "plot/PlotMesh.h"

namespace {

using eval_testing::Reader;

/// The unit cube in six tetrahedra round its diagonal, linked, with sides
/// and legs.
void unit_cube(CoreMesh& m) {
    m.set_basis(3, 1, 1);
    for (int k = 0; k < 8; ++k)
        m.new_node({double(k & 1), double((k >> 1) & 1), double(k >> 2)}, 0);
    const int paths[6][2] = {{2, 4}, {2, 6}, {3, 4}, {3, 7}, {5, 6}, {5, 7}};
    for (const auto& p : paths) {
        int a = 1, b = p[0], c = p[1], d = 8;
        if (m.tet_volume(a, b, c, d) < 0) std::swap(b, c);
        m.make_cell3(a, b, c, d, 1);
    }
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
    m.build_leg_lists(false);
    m.node_bounds();
}

/// The unit cube in n x n x n cubes of six tetrahedra each.
void cube_grid(CoreMesh& m, int n) {
    m.set_basis(3, 1, 1);
    auto node = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                m.new_node({double(i) / n, double(j) / n, double(k) / n}, 0);
    const int paths[6][2] = {{2, 4}, {2, 6}, {3, 4}, {3, 7}, {5, 6}, {5, 7}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                auto corner = [&](int c) {
                    c -= 1;
                    return node(i + (c & 1), j + ((c >> 1) & 1), k + (c >> 2));
                };
                for (const auto& p : paths) {
                    int a = corner(1), b = corner(p[0]), c = corner(p[1]), d = corner(8);
                    if (m.tet_volume(a, b, c, d) < 0) std::swap(b, c);
                    m.make_cell3(a, b, c, d, 1);
                }
            }
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
    m.build_leg_lists(false);
    m.node_bounds();
}

int marked_cells(const PlotBase& b, int ncells) {
    int count = 0;
    for (int c = 1; c <= ncells; ++c) count += b.cellmarks.test(c) != 0;
    return count;
}

double area(const PlotMesh& m) {
    double a = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        const DPoint3 &p = m.pos[m.nodix(c, 1)], &q = m.pos[m.nodix(c, 2)],
                      &r = m.pos[m.nodix(c, 3)];
        a += 0.5 * ((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x));
    }
    return a;
}

class CutMesh : public eval_testing::EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        cube = std::make_unique<TestMesh>();
        cube->pdedata = &slot_;
        unit_cube(*cube);
        base = PlotBase::push(problem_->plot_bases, &slot_);
        base->refmesh = cube.get();
    }
    void cut(const char* left, const char* right) {
        Tree* relation = new Tree(TreeOp::subop, TextLoc());
        relation->left = Reader(left).read();
        relation->right = Reader(right).read();
        PDEData* problem = problem_.get();
        Modifier analyser(&problem, 0, 0);
        Tree* face = nullptr;
        Tree* normal = nullptr;
        analyser.planar_face(face, normal, relation);
        Free_Tree(base->cutplanetree);
        Free_Tree(base->cutplanenormal);
        base->cutplanetree = face;
        base->cutplanenormal = normal;
        base->oncutplane = 1;
        BorrowedEvaluator e(ctx_->index);
        PlotBase::infer_cutplane(base, *e);
    }
    /// The whole build on the cube.
    PlotMesh* build() {
        BorrowedEvaluator e(ctx_->index);
        delete base->pmesh;
        base->pmesh = nullptr;
        PlotBase::pmesh_from_cut(base, *cube, *e);
        return base->pmesh;
    }

    std::unique_ptr<TestMesh> cube;
    PlotBase* base = nullptr;
};

TEST_F(CutMesh, OneTetrahedronCutHalfwayUpIsOneTriangle) {
    cut("z", "0.5");
    PlotMesh tet(&slot_, 3);
    for (const DPoint3& p : {DPoint3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}) tet.new_node(p, 0);
    tet.make_cell3(1, 2, 3, 4, 7);
    tet.REFCELL[1] = 5;
    PlotMesh* m = PlotBase::flatten_3dcut(base, tet, 0.01);
    ASSERT_EQ(m, base->pmesh);
    ASSERT_EQ(m->ncells, 1);
    ASSERT_EQ(m->nnodes, 3);
    EXPECT_EQ(m->REFCELL[1], 5);
    EXPECT_EQ(m->cellreg[1], 7);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(m->nbdid[n], 7) << "points on tetrahedron edges carry the region";
        EXPECT_NEAR(m->REFPOS[n].z, 0.5, 1e-15);
        EXPECT_EQ(m->pos[n].z, 0);
    }
    EXPECT_NEAR(area(*m), 0.125, 1e-15) << "counter-clockwise on the plot axes";
    // The same triangle in the other order comes back flipped.
    PlotMesh again(&slot_, 2);
    again.validsides = 1;
    again.more_cells(0, 4);
    for (const DPoint3& p : {DPoint3{0, 0, 0.5}, {0.5, 0, 0.5}, {0, 0.5, 0.5}})
        again.new_node(p, 0);
    EXPECT_EQ(PlotBase::flat_cell(base, again, 1, 2, 3, 1), 1);
    EXPECT_EQ(PlotBase::flat_cell(base, again, 1, 3, 2, 1), 0) << "the same three nodes";
    PlotMesh other(&slot_, 2);
    other.validsides = 1;
    other.more_cells(0, 4);
    for (const DPoint3& p : {DPoint3{0, 0, 0.5}, {0.5, 0, 0.5}, {0, 0.5, 0.5}})
        other.new_node(p, 0);
    EXPECT_EQ(PlotBase::flat_cell(base, other, 1, 3, 2, 1), -1);
    EXPECT_EQ(PlotBase::flat_cell(base, other, 1, 1, 2, 1), 0);
}

TEST_F(CutMesh, ThePlaneThroughTheCubeCoversItsSection) {
    struct Case {
        const char *left, *right;
        double area;
    };
    // Halfway up; through the diagonal face x = y shared by two tetrahedra
    // (area sqrt 2); along the cube's bottom face.
    for (const Case& c : {Case{"z", "0.5", 1}, Case{"x", "y", std::sqrt(2.0)}, Case{"z", "0", 1}}) {
        SCOPED_TRACE(c.left + std::string("=") + c.right);
        cut(c.left, c.right);
        base->npointx = 3;  // little refinement
        PlotMesh* m = build();
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(std::fabs(area(*m)), c.area, 1e-12);
        for (int n = 1; n <= m->nnodes; ++n) {
            const DPoint3& p = m->REFPOS[n];
            EXPECT_NEAR(DPlane::distance(base->cutplane, p), 0, 1e-12);
        }
    }
}

TEST_F(CutMesh, AFaceSharedByTwoTetrahedraIsCutOnceAndAnEdgeNotAtAll) {
    cut("x", "y");
    base->npointx = 2;
    base->vectors = 1;  // no 2-D refinement: the bare cut
    PlotMesh* m = build();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ncells, 2) << "the two triangles of the diagonal square, each once";
    // The plane x + y = 0 only touches the cube's edge on the z axis: the
    // tetrahedra along it are kept but give no triangle.
    cut("x+y", "0");
    m = build();
    EXPECT_TRUE(m == nullptr || (m->ncells == 0 && m->nnodes == 0));
    // A plane beside the cube: no plot mesh.
    cut("z", "2");
    EXPECT_EQ(build(), nullptr);
}

TEST_F(CutMesh, AQuadrilateralSplitsOnItsShorterDiagonal) {
    // The tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1) cut by y + z = 0.5
    // meets legs (1,3), (1,4), (2,3), (2,4): a quadrilateral.
    cut("y+z", "0.5");
    PlotMesh tet(&slot_, 3);
    for (const DPoint3& p : {DPoint3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}) tet.new_node(p, 0);
    tet.make_cell3(1, 2, 3, 4, 1);
    PlotMesh* m = PlotBase::flatten_3dcut(base, tet, 0.01);
    ASSERT_EQ(m->ncells, 2);
    EXPECT_EQ(m->nnodes, 4);
    EXPECT_NEAR(std::fabs(area(*m)), 0.5 * std::sqrt(0.5), 1e-12);
}

TEST_F(CutMesh, ACurvedQuadraticCubeIsLinearisedAndCut) {
    // The cube bent by z + 0.2 x y on a quadratic geometry: every column
    // (x, y) still crosses z = 0.5 and the side walls stay planar, so the
    // section of the straightened mesh covers the unit square exactly.
    const double bend = 0.2;
    cube->set_basis(3, 2, 2);
    for (int n = 1; n <= cube->nnodes; ++n)
        cube->pos[n].z += bend * cube->pos[n].x * cube->pos[n].y;
    cube->bulge.resize(cube->nlegs, cube->nlegs);
    for (int l = 1; l <= cube->nlegs; ++l) {
        int a, b;
        cube->leg_endnodes(l, a, b);
        const DPoint3 &p = cube->pos[a], &q = cube->pos[b];
        // The map's midpoint less the straight one: bend (dx dy) / 4.
        cube->bulge[l] = {0, 0, -bend * (q.x - p.x) * (q.y - p.y) / 4};
    }
    for (int c = 1; c <= cube->ncells; ++c) cube->cellflags[c] |= CellFlags::WARPED;
    ASSERT_EQ(cube->basis->id, 9) << "the build straightens tet10 cells first";
    cut("z", "0.5");
    base->npointx = 3;
    PlotMesh* m = build();
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(std::fabs(area(*m)), 1, 1e-12);
    for (int n = 1; n <= m->nnodes; ++n) EXPECT_NEAR(m->REFPOS[n].z, 0.5, 1e-12);
}

}  // namespace

namespace {

TEST_F(CutMesh, AZoomWindowGrowsUntilItHoldsTwentyCrossedCellsOrEveryNode) {
    // A 4 x 4 x 4 cube: z = 0.5 crosses (or touches) 192 tetrahedra; a
    // window of 0.02 round the centre holds fewer than 20 of them and is
    // doubled until it holds 20, well short of the whole section.
    auto grid = std::make_unique<TestMesh>();
    grid->pdedata = &slot_;
    cube_grid(*grid, 4);
    base->refmesh = grid.get();
    cut("z", "0.5");
    base->zoomed = 1;
    base->keepbox = DRect2{0.49, 0.49, 0.51, 0.51};
    {
        BorrowedEvaluator e(ctx_->index);
        PlotBase::map_3dcut_cells(base, *grid, *e);
    }
    const int held = marked_cells(*base, grid->ncells);
    EXPECT_GE(held, 20);
    EXPECT_LT(held, 192);
    // x + y + z = 0.1 crosses only the six tetrahedra round the corner at
    // the origin: fewer than 20, so the growth ends once the window holds
    // every node, with those six.
    cut("x+y+z", "0.1");
    base->keepbox = DRect2{0.49, 0.49, 0.51, 0.51};
    {
        BorrowedEvaluator e(ctx_->index);
        PlotBase::map_3dcut_cells(base, *grid, *e);
    }
    EXPECT_EQ(marked_cells(*base, grid->ncells), 6);
    base->refmesh = cube.get();
}

TEST_F(CutMesh, SidesBetweenLikeMaterialsAreMarkedByFeaturePlot) {
    // Every face of the cube carries a boundary id, so every cut side that
    // lies in a face is a candidate: outer sides get mark 1, sides between
    // cells of one material 0 (FEATUREPLOT 255) or 2 (FEATUREPLOT on), and
    // sides where the material changes 1.
    for (int side = 1; side <= cube->nsides; ++side) cube->sbdid[side] = 3;
    struct Case {
        uint16_t featureplot;
        int inner;
    };
    for (const Case& c : {Case{255, 0}, Case{1, 2}}) {
        SCOPED_TRACE(c.featureplot);
        problem_->FEATUREPLOT = c.featureplot;
        cut("z", "0.5");
        base->npointx = 2;
        base->vectors = 1;  // the bare cut
        PlotMesh* m = build();
        ASSERT_NE(m, nullptr);
        int outer = 0, inner = 0;
        for (int cell = 1; cell <= m->ncells; ++cell) {
            if (!(m->cellflags[cell] & CellFlags::LIVE)) continue;
            for (int k = 1; k <= 3; ++k) {
                const int s = m->sidix(cell, k);
                const int mark = m->sbdid[s];
                if (m->nabor(cell, k) <= 0) {
                    EXPECT_EQ(mark, 1) << "outer side";
                    ++outer;
                } else {
                    // A quadrilateral's diagonal lies in no face: never marked.
                    EXPECT_TRUE(mark == 0 || mark == c.inner) << mark;
                    inner += mark == c.inner;
                }
            }
        }
        EXPECT_GT(outer, 0);
        EXPECT_GT(inner, 0);
    }
    // One tetrahedron of another material: the sides round its triangles
    // are material boundaries.
    problem_->FEATUREPLOT = 255;
    cube->cellmat[1] = 2;
    cut("z", "0.5");
    PlotMesh* m = build();
    ASSERT_NE(m, nullptr);
    int changes = 0;
    for (int cell = 1; cell <= m->ncells; ++cell) {
        for (int k = 1; k <= 3; ++k) {
            const int across = m->nabor(cell, k);
            if (across > 0 && m->cellmat[across] != m->cellmat[cell]) {
                EXPECT_EQ(m->sbdid[m->sidix(cell, k)], 1);
                ++changes;
            }
        }
    }
    EXPECT_GT(changes, 0);
}

}  // namespace
