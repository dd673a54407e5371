// Surface plot meshes of a 3-D problem: which mesh faces of an extrusion
// surface a plot takes by its layer and region lists, drawn in x and y.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "../expr/EvalTestSupport.h"
#include "../mesh/MeshTesting.h"
#include "domain/Domain.h"
#include "domain/Face.h"
#include "domain/Region.h"
#include "expr/Evaluator.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"

namespace {

/// Two unit cubes stacked, each in six tetrahedra: layer 1 (region 1) below
/// z = 1, layer 2 (region 2) above; the mesh faces on z = 1 carry the id of
/// domain face 1, surface 2 of the extrusion.
class SurfaceMesh : public eval_testing::EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        domain = std::make_unique<Domain>();
        domain->regions.add(includereg, 0, 1);  // region 1: base 1, layer 1
        domain->regions.add(includereg, 1, 2);  // region 2: base 1, layer 2
        const int f = domain->faces.add(face_surface);
        domain->faces[f]->layer = 2;
        domain->faces[f]->lreg = 1;
        domain->faces[f]->rreg = 2;
        mesh = std::make_unique<TestMesh>();
        mesh->pdedata = &slot_;
        mesh->domain = domain.get();
        TestMesh& m = *mesh;
        m.set_basis(3, 1, 1);
        for (int k = 0; k < 12; ++k)
            m.new_node({double(k & 1), double((k >> 1) & 1), double(k >> 2)}, 0);
        const int paths[6][2] = {{2, 4}, {2, 6}, {3, 4}, {3, 7}, {5, 6}, {5, 7}};
        for (int layer = 0; layer < 2; ++layer) {
            for (const auto& p : paths) {
                int a = 1 + 4 * layer, b = p[0] + 4 * layer, c = p[1] + 4 * layer,
                    d = 8 + 4 * layer;
                if (m.tet_volume(a, b, c, d) < 0) std::swap(b, c);
                m.make_cell3(a, b, c, d, layer + 1);
            }
        }
        mesh_testing::link_cells(m, true);
        m.validnabors = 1;
        m.node_bounds();
        for (int c = 1; c <= m.ncells; ++c) {
            for (int k = 1; k <= 4; ++k) {
                bool top = true;
                for (int j = 1; j <= 4; ++j) {
                    if (j != k) top = top && m.pos[m.nodix(c, j)].z == 1;
                }
                if (top) m.sbdid[m.sidix(c, k)] = 1;
            }
        }
        base = PlotBase::push(problem_->plot_bases, &slot_);
        base->refmesh = mesh.get();
        base->onsurface = 2;
    }
    PlotMesh* build() {
        BorrowedEvaluator e(ctx_->index);
        delete base->pmesh;
        base->pmesh = nullptr;
        PlotBase::pmesh_from_surface(base, *mesh, *e);
        return base->pmesh;
    }
    /// The regions of the computation cells the plot cells came from.
    std::set<int> regions_of(const PlotMesh& m) {
        std::set<int> r;
        for (int c = 1; c <= m.ncells; ++c) r.insert(mesh->cellreg[m.REFCELL[c]]);
        return r;
    }

    std::unique_ptr<Domain> domain;
    std::unique_ptr<TestMesh> mesh;
    PlotBase* base = nullptr;
};

TEST_F(SurfaceMesh, BetweenTwoLayersTheUpperRecordIsTakenUnlessFlagged) {
    PlotMesh* m = build();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ncells, 2);
    EXPECT_EQ(m->nnodes, 4);
    EXPECT_EQ(regions_of(*m), (std::set<int>{2}));
    for (int n = 1; n <= m->nnodes; ++n) {
        EXPECT_EQ(m->pos[n].z, 0);
        EXPECT_EQ(m->REFPOS[n].z, 1) << "the surface height survives in REFPOS";
        EXPECT_EQ(m->REFPOS[n].x, m->pos[n].x);
    }
    domain->regions[2]->layervoid = 1;
    m = build();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(regions_of(*m), (std::set<int>{1}));
}

TEST_F(SurfaceMesh, LayerAndRegionListsChooseTheSides) {
    base->OnLayer.push(1);
    base->OnLayer.push(2);
    PlotMesh* m = build();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ncells, 4) << "the faces seen from both sides";
    EXPECT_EQ(regions_of(*m), (std::set<int>{1, 2}));
    base->OnLayer.resize(0, -1);
    base->OnRegion.push(3);  // another 2-D region
    EXPECT_EQ(build(), nullptr);
}

TEST_F(SurfaceMesh, AWindowOffTheSurfaceAndASidewallLoopGiveNoMesh) {
    base->zoomed = 1;
    base->keepbox = DRect2{5, 5, 6, 6};
    EXPECT_EQ(build(), nullptr);
    base->zoomed = 0;
    // A sidewall plot (no surface) on a loop with members.
    const int f = domain->faces.add(face_sidewall);
    domain->faces[f]->layer = 1;
    domain->faces[f]->lreg = 1;
    domain->faces[f]->loops.push(1);
    domain->loops.new_loop();
    domain->loops[1]->edges.push(1);
    for (int c = 1; c <= mesh->ncells; ++c) {
        for (int k = 1; k <= 4; ++k) {
            bool wall = true;
            for (int j = 1; j <= 4; ++j) {
                if (j != k) wall = wall && mesh->pos[mesh->nodix(c, j)].x == 0;
            }
            if (wall && mesh->cellreg[c] == 1) mesh->sbdid[mesh->sidix(c, k)] = f;
        }
    }
    base->onsurface = 0;
    base->onloop = 1;
    EXPECT_NE(error_of([&] { build(); }).find("Error: unfinished"), std::string::npos);
}

}  // namespace
