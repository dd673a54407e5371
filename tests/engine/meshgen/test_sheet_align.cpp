// Boundary nodes of coinciding edges made identical on two sheet meshes:
// node lists of different lengths grow to the longer one, equal ones are
// copied up or down, and after refinement the lists are walked in step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MeshGenTesting.h"
#include "domain/DomainSpec.h"
#include "mesh/MeshEntities.h"

namespace {

/// Two sheets over the unit square whose bottom edges (edge 1 of each) are
/// one 3-D edge, each with a mesh of its own.
class SheetPair : public eval_testing::EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        spec = std::make_unique<DomainSpec>(&slot_, nullptr);
        for (int k = 1; k <= 2; ++k) {
            meshgen_testing::unit_square(*spec->sheet_domains[spec->sheet_domains.add()]);
        }
        spec->sheetedgemap.reset(2);
        for (int k = 1; k <= 2; ++k) {
            spec->sheetedgemap.size_row(k, 4);
            spec->sheetedgemap.set(k, 1, 1);
            for (int e = 2; e <= 4; ++e) spec->sheetedgemap.set(k, e, 4 * k + e);
        }
        spec->sheet_meshes.assign(3, nullptr);
        for (int k = 1; k <= 2; ++k) {
            meshes[k] = std::make_unique<CompMesh>(&slot_, 1, 0);
            CompMesh& M = *meshes[k];
            M.domain = spec->sheet_domains[k];
            M.set_basis(2, 1, 1);
            M.enodelist.Resize_rows(4, 0);
            spec->sheet_meshes[k] = &M;
        }
    }
    void TearDown() override {
        spec.reset();
        for (auto& m : meshes) m.reset();
        EvalFixture::TearDown();
    }
    /// Nodes along edge 1 of sheet k at the x positions, with the scales;
    /// the first and last are the joint nodes.
    void edge_nodes(int k, std::vector<DPoint3> points, std::vector<double> scales) {
        CompMesh& M = *meshes[k];
        LVector& list = M.enodelist[1];
        for (size_t q = 0; q < points.size(); ++q) {
            const int v = M.new_node(points[q], 1);
            const bool end = q == 0 || q + 1 == points.size();
            M.nodekind[v] = static_cast<uint8_t>(end ? EntityKind::Joint : EntityKind::Edge);
            M.nodescale[v] = scales[q];
            list.push(v);
        }
    }
    std::vector<double> xs(int k) const {
        std::vector<double> out;
        const LVector& list = meshes[k]->enodelist[1];
        for (int q = 1; q <= list.length; ++q) out.push_back(meshes[k]->pos[list[q]].x);
        return out;
    }
    std::unique_ptr<DomainSpec> spec;
    std::unique_ptr<CompMesh> meshes[3];
};

}  // namespace

TEST_F(SheetPair, TheShorterNodeListGrowsToTheLonger) {
    edge_nodes(1, {{0, 0, 0}, {0.4, 0, 0}, {1, 0, 0}}, {1, 1, 1});
    edge_nodes(2, {{0, 0, 0}, {0.2, 0, 0}, {0.5, 0, 0}, {0.7, 0, 0}, {1, 0, 0}},
               {0.3, 0.2, 0.25, 0.35, 0.3});
    spec->align_edges(1, true);
    spec->align_edges(1, false);
    const std::vector<double> expected{0, 0.2, 0.5, 0.7, 1};
    EXPECT_EQ(xs(1), expected);
    EXPECT_EQ(xs(2), expected);
    const CompMesh& M = *meshes[1];
    const LVector& list = M.enodelist[1];
    EXPECT_EQ(M.nodekind[list[5]], static_cast<uint8_t>(EntityKind::Joint)) << "the end node last";
    for (int q = 3; q <= 4; ++q) {
        EXPECT_EQ(M.nodekind[list[q]], static_cast<uint8_t>(EntityKind::Edge));
        EXPECT_EQ(M.nbdid[list[q]], 1) << "the sheet edge";
        EXPECT_EQ(M.nodescale[list[q]], meshes[2]->nodescale[meshes[2]->enodelist[1][q]]);
    }
    EXPECT_EQ(M.nodescale[list[2]], 0.2) << "sheet 2's scales";
}

TEST_F(SheetPair, EqualListsAreCopiedUpwardThenDownward) {
    edge_nodes(1, {{0, 0, 0}, {0.4, 0, 0}, {1, 0, 0}}, {1, 0.4, 1});
    edge_nodes(2, {{0, 0, 0}, {0.6, 0, 0}, {1, 0, 0}}, {1, 0.6, 1});
    spec->align_edges(1, true);
    EXPECT_EQ(xs(2), (std::vector<double>{0, 0.4, 1}));
    EXPECT_EQ(meshes[2]->nodescale[meshes[2]->enodelist[1][2]], 0.4);
    meshes[2]->pos[meshes[2]->enodelist[1][2]].x = 0.6;
    spec->align_edges(1, false);
    EXPECT_EQ(xs(1), (std::vector<double>{0, 0.6, 1}));
}

namespace {

/// Triangles of mesh M: fan of the boundary nodes (in order) to a top node.
void fan(CompMesh& M, const LVector& bottom) {
    const int top = M.new_node({0.5, 1, 0}, 0);
    for (int q = 1; q < bottom.length; ++q) M.make_cell2(bottom[q], bottom[q + 1], top, 1);
    M.resolve_nabors2();
}

}  // namespace

TEST_F(SheetPair, TheWalkSplitsTheLongerSegmentOntoTheOthersNode) {
    edge_nodes(1, {{0, 0, 0}, {1, 0, 0}}, {1, 1});
    edge_nodes(2, {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}}, {1, 1, 1});
    fan(*meshes[1], meshes[1]->enodelist[1]);
    fan(*meshes[2], meshes[2]->enodelist[1]);
    spec->align_edges(1);
    EXPECT_EQ(xs(1), (std::vector<double>{0, 0.5, 1}));
    const CompMesh& M = *meshes[1];
    const int w = M.enodelist[1][2];
    EXPECT_EQ(M.nodekind[w], static_cast<uint8_t>(EntityKind::Edge));
    EXPECT_EQ(M.pos[w].y, 0);
    int live = 0;
    for (int c = 1; c <= M.ncells; ++c) live += M.cellreg[c] > 0;
    EXPECT_EQ(live, 2) << "the triangle on the segment was split";
}

TEST_F(SheetPair, PathsThatStayApartEndTheWalkAtTheSplitLimit) {
    // The upper path bends away from the lower one: each split halves the
    // gap and the segment alike, so they never come within 1 %.
    edge_nodes(1, {{0, 0, 0}, {1, 0, 0}}, {1, 1});
    edge_nodes(2, {{0, 0, 0}, {0.5, 0.3, 0}, {1, 0, 0}}, {1, 1, 1});
    fan(*meshes[1], meshes[1]->enodelist[1]);
    fan(*meshes[2], meshes[2]->enodelist[1]);
    spec->align_edges(1);
    EXPECT_NE(out_.text().find("ALIGN_EDGES split limit on edge 1\n"), std::string::npos);
    const int splits = meshes[1]->enodelist[1].length - 2 + meshes[2]->enodelist[1].length - 3;
    EXPECT_EQ(splits, 16 * 5) << "16 per node the pair held";
}
