// Close sheets refine each other: node scales limited by the distance to
// the other sheet, over-large triangles split, at most five passes.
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

class Proximity : public domain_testing::Volume {
protected:
    void stack(const char* top) {
        domain_testing::rectangle_region(*spec, 0, 0, 1, 1);
        in_all_layers(1, 2);
        surfaces({"z", top});
        build();
        spec->sheet_meshes.assign(3, nullptr);
        for (int k = 1; k <= 2; ++k) {
            meshes[k] = std::make_unique<CompMesh>(&slot_, 1, 0);
            CompMesh& M = *meshes[k];
            M.domain = &sheet(k);
            M.set_basis(2, 1, 1);
            // The sheets are flat, so one joint's height serves all five nodes. It is the z where
            // the sheet's expression is zero: "z - 0.1" gives 0.1.
            const double z = sheet(k).joints[1]->position.z;
            const DPoint3 corners[] = {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}};
            for (const DPoint3& c : corners) M.new_node(c, 1);
            for (int v = 1; v <= 4; ++v) M.nodekind[v] = static_cast<uint8_t>(EntityKind::Joint);
            const int centre = M.new_node({0.5, 0.5, z}, 1);
            for (int v = 1; v <= 4; ++v) M.make_cell2(v, v % 4 + 1, centre, 1);
            M.resolve_nabors2();
            for (int v = 1; v <= M.nnodes; ++v) M.nodescale[v] = 1;
            spec->sheet_meshes[k] = &M;
        }
    }
    void TearDown() override {
        // The views object is a local of the test body and is already destroyed here, so the
        // global pointer to it must be cleared.
        set_mesh_status_views(nullptr);
        for (auto& m : meshes) m.reset();
        Volume::TearDown();
    }
    int live_cells(int k) const {
        int n = 0;
        for (int c = 1; c <= meshes[k]->ncells; ++c) n += meshes[k]->cellflags[c] & CellFlags::LIVE;
        return n;
    }
    // Entry 0 stays empty so that the index is the sheet number, as in sheet_meshes.
    std::unique_ptr<CompMesh> meshes[3];
};

}  // namespace

TEST_F(Proximity, NodeScalesFollowTheDistanceToTheOtherSheet) {
    stack("z - 0.1");
    CompMesh& M1 = *meshes[1];
    CompMesh& M2 = *meshes[2];
    M2.nodescale[5] = 0.2;
    // Needed for the splits below: with the centre at 0.25 the mean scale is 1.25 / 3 = 0.417 and
    // the area limit 0.866 * 0.417^2 = 0.15, under 0.25. Corners left at 1 would give a limit of
    // 0.49 and no split.
    for (int v = 1; v <= 4; ++v) M1.nodescale[v] = 0.5;
    const int splits = spec->proximity_pass(0.5, 1, ev());
    EXPECT_DOUBLE_EQ(M1.nodescale[5], 0.1 * 0.5 + 0.2) << "min(s, delta g + s')";
    EXPECT_EQ(M1.pos[5].z, 0) << "its height from its surface";
    // Each triangle of M1 (area 0.25) exceeds 0.866 of its mean scale squared.
    EXPECT_GE(splits, 4);
    EXPECT_GT(live_cells(1), 4);
    EXPECT_DOUBLE_EQ(M2.nodescale[5], 0.2) << "already the smaller";
}

TEST_F(Proximity, FarSheetsAreLeftAloneAfterOnePass) {
    CaptionViews views;
    set_mesh_status_views(&views);
    stack("z - 10");
    // The gap allows 10 * 0.5 + 1 = 6, above the scale of 1, and the area limit 0.866 exceeds
    // 0.25. Nothing is split, so no second pass follows.
    spec->proximity(2, ev(), 0.5);
    EXPECT_EQ(views.captions, (std::vector<std::string>{"Surface (1,2) proximity"}));
    EXPECT_EQ(live_cells(1), 4);
    EXPECT_EQ(meshes[1]->nodescale[5], 1);
}

TEST_F(Proximity, PassesStopAtFive) {
    CaptionViews views;
    set_mesh_status_views(&views);
    stack("z - 0.001");
    for (int k = 1; k <= 2; ++k) {
        for (int v = 1; v <= meshes[k]->nnodes; ++v) meshes[k]->nodescale[v] = 0.1;
    }
    // Triangles of area 0.25 for spacing 0.1: each pass halves them once,
    // which is not enough in five.
    spec->proximity(2, ev(), 0.01);
    EXPECT_EQ(views.captions.size(), 5u);
    // Five halvings turn each of the four triangles into 2^5 = 32.
    EXPECT_GE(live_cells(1), 4 * 32);
}

TEST_F(Proximity, CrossedSheetsAreReportedWithTheSurfaceUnlessTheScriptIsCoded) {
    DialogRecorder dialogs;
    stack("z + 0.5");  // the top lies below the bottom
    for (bool coded : {false, true}) {
        problem_->coded_text = coded;
        // Both rounds write to the same output, so each searches only the text added after this
        // mark.
        const size_t mark = out_.text().size();
        dialogs.clear();
        spec->proximity_pass(0.5, 1, ev());
        const std::string text = out_.text().substr(mark);
        EXPECT_NE(text.find("NODE 5 (0.5,0.5,0) Z2=-0.5 DZ=-0.5\n"), std::string::npos) << text;
        EXPECT_NE(text.find("D1.REG=1 DLAYER.REG=1 DLAYER.KIND=0\n"), std::string::npos);
        // Compares two truth values: the surface expression must be printed exactly when the
        // script is not coded.
        EXPECT_EQ(text.find("SHEETFUN") != std::string::npos, !coded);
        ASSERT_FALSE(dialogs.calls().empty());
        // rfind from position 0 can match only at the start, so this tests a prefix and leaves the
        // rest of the message open.
        EXPECT_EQ(dialogs.calls()[0].message.rfind("Surfaces 1 and 2 are crossed at (0.5,0.5)", 0),
                  0u);
    }
    problem_->coded_text = false;
}
