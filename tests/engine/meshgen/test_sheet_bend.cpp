// Bend adaptation of an aligned stack: sheet 1's mesh refined where a layer
// bends for its thickness, and the other sheets' edge node lists rebuilt
// from sheet 1's at their own heights.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../control/ControlTesting.h"
#include "../domain/VolumeFixture.h"
#include "CaptionViews.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/MeshGeneration.h"

namespace {

using meshgen_testing::CaptionViews;

class Bend : public domain_testing::Volume {
protected:
    /// Two sheets over the unit square; sheet 1 meshed as a fan of four
    /// triangles about the centre, sheet 2 with no nodes yet.
    void stack(const char* top) {
        domain_testing::rectangle_region(*spec, 0, 0, 1, 1);
        in_all_layers(1, 2);
        surfaces({"z", top});
        spec->align_mesh = 1;
        build();
        spec->sheet_meshes.assign(3, nullptr);
        for (int k = 1; k <= 2; ++k) {
            meshes[k] = std::make_unique<CompMesh>(&slot_, 1, 0);
            meshes[k]->domain = &sheet(k);
            meshes[k]->set_basis(2, 1, 1);
            spec->sheet_meshes[k] = meshes[k].get();
        }
        CompMesh& M = *meshes[1];
        const Domain& D = sheet(1);
        M.jnodelist.Resize_rows(D.joints.count, 0);
        for (int j = 1; j <= D.joints.count; ++j) {
            const int v = M.new_node(D.joints[j]->position, j);
            M.nodekind[v] = static_cast<uint8_t>(EntityKind::Joint);
            M.nodescale[v] = 0.5;
            M.jnodelist[j].push(v);
        }
        const int centre = M.new_node({0.5, 0.5, 0}, 1);
        M.nodescale[centre] = 0.5;
        for (int e = 1; e <= D.edges.count; ++e) {
            const Edge& E = *D.edges[e];
            const bool ccw = E.left_region == 1;
            M.make_cell2(ccw ? E.j1 : E.j2, ccw ? E.j2 : E.j1, centre, 1);
        }
        M.resolve_nabors2();
    }
    void TearDown() override {
        set_mesh_status_views(nullptr);
        for (auto& m : meshes) m.reset();
        Volume::TearDown();
    }
    std::unique_ptr<CompMesh> meshes[3];
};

}  // namespace

TEST_F(Bend, FlatLayersAreNotRefinedAndTheUpperSheetTakesTheEdgeNodes) {
    stack("z - 1");
    spec->broken_sheets(ev());
    EXPECT_EQ(meshes[1]->nnodes, 5);
    const Domain& D2 = sheet(2);
    for (int e = 1; e <= D2.edges.count; ++e) {
        const LVector& list = meshes[2]->enodelist[e];
        ASSERT_EQ(list.length, 2) << e;
        const Edge& E = *D2.edges[e];
        EXPECT_EQ(meshes[2]->nodekind[list[1]], static_cast<uint8_t>(EntityKind::Joint));
        EXPECT_EQ(meshes[2]->nbdid[list[1]], E.j1);
        EXPECT_EQ(meshes[2]->nbdid[list[2]], E.j2);
        EXPECT_EQ(meshes[2]->pos[list[1]].z, 1) << "at sheet 2's height";
        EXPECT_EQ(meshes[2]->nodescale[list[1]], 0.5) << "sheet 1's scale";
    }
    EXPECT_EQ(meshes[2]->nnodes, 4) << "shared corners are one node";
}

TEST_F(Bend, ABentLayerRefinesSheetOneUpToTwiceItsNodes) {
    // Over each fan triangle the top's vertices stand 2/3 above its
    // centroid for a thickness of 2: a bend of 1/3, above 0.25.
    stack("z - 1 - 4*x^2");
    spec->broken_sheets(ev());
    EXPECT_GT(meshes[1]->nnodes, 5);
    EXPECT_LE(meshes[1]->nnodes, 2 * 5 + 2) << "stops once it doubled";
}

TEST_F(Bend, AReviewShowsTheBendAdaptedMesh) {
    DialogRecorder dialogs;
    CaptionViews views;
    set_mesh_status_views(&views);
    problem_->domain_review = 1;
    stack("z - 1");
    spec->broken_sheets(ev());
    EXPECT_EQ(views.captions, (std::vector<std::string>{"Bend-Adapted Mesh"}));
    EXPECT_NE(out_.text().find("BROKEN_SHEETS Domainonly=1 db=0\n"), std::string::npos);
    ASSERT_FALSE(dialogs.calls().empty());
    EXPECT_EQ(dialogs.calls().back().message, "Bend-Adapted Mesh");
    problem_->domain_review = 0;
}
