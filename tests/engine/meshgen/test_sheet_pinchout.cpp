// Zero-thickness layer regions: the upper sheet mesh becomes a copy of the
// lower one there and the lower face serves both sheets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../control/ControlTesting.h"
#include "../domain/VolumeFixture.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "expr/BCSetList.h"

namespace {

// Builds stacks of sheets that all lie on the plane z = 0, so the layers between them have no
// thickness, and checks what check_pinchouts does to the upper mesh, the face map and the region
// kinds. stack() makes the domain and the meshes together, and some tests then disturb one thing,
// a node position or an edge's merge, before the call. Sheet, layer, node and cell numbers start
// at 1.
class Pinchout : public domain_testing::Volume {
protected:
    /// The unit square in every layer of coinciding sheets, each with a
    /// mesh: corners as joint nodes and the interior points given per sheet.
    void stack(int S, std::vector<std::vector<DPoint2>> interiors) {
        domain_testing::rectangle_region(*spec, 0, 0, 1, 1);
        in_all_layers(1, S);
        for (int k = 1; k <= S; ++k) spec->sheetfuns.push(eval_testing::Reader("z").read());
        build();
        spec->sheet_meshes.assign(static_cast<size_t>(S) + 1, nullptr);
        for (int k = 1; k <= S; ++k) {
            meshes.push_back(std::make_unique<CompMesh>(&slot_, 1, 0));
            CompMesh& M = *meshes.back();
            M.domain = &sheet(k);
            M.set_basis(2, 1, 1);
            const DPoint3 corners[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
            for (const DPoint3& c : corners) {
                const int v = M.new_node(c, 0);
                M.nodekind[v] = static_cast<uint8_t>(EntityKind::Joint);
                // Looked up by position, so the node gets the right joint number whatever order
                // the sheet's joints are in.
                M.nbdid[v] = sheet(k).joints.find_within(c, 1e-9, 1e-9, 1e-9);
                M.nodescale[v] = 1;
            }
            // Needs one entry per sheet, holding one point or two: the two-point branch names
            // nodes 5 and 6 outright.
            const std::vector<DPoint2>& inner = interiors[static_cast<size_t>(k - 1)];
            for (const DPoint2& p : inner) {
                const int v = M.new_node({p.x, p.y, 0}, 1);
                // 0.6 on sheet 1 and 0.7 on sheet 2, so a copied scale can be told from one that
                // was kept.
                M.nodescale[v] = 0.5 + 0.1 * k;
            }
            if (inner.size() == 1) {
                // The corners are nodes 1 to 4 and the centre is 5; v % 4 + 1 wraps the last
                // triangle to (4, 1, 5).
                for (int v = 1; v <= 4; ++v) M.make_cell2(v, v % 4 + 1, 5, 1);
            } else {
                // Two interior points 5 (left) and 6 (right).
                const int cells[][3] = {{1, 2, 6}, {1, 6, 5}, {2, 3, 6},
                                        {3, 5, 6}, {3, 4, 5}, {4, 1, 5}};
                for (const auto& c : cells) M.make_cell2(c[0], c[1], c[2], 1);
            }
            M.resolve_nabors2();
            // The address stays good while the vector grows, since only the unique_ptrs move. This
            // table is indexed by sheet number with entry 0 left null; the fixture's own vector
            // starts at 0.
            spec->sheet_meshes[static_cast<size_t>(k)] = &M;
        }
    }
    void TearDown() override {
        // The meshes hold pointers to the sheet domains, so they go before the base fixture is
        // torn down.
        meshes.clear();
        Volume::TearDown();
    }
    CompMesh& mesh(int k) { return *meshes[static_cast<size_t>(k - 1)]; }
    int live_cells(int k) {
        int n = 0;
        // The masked value itself is summed, which gives a cell count only while LIVE has the
        // value 1.
        for (int c = 1; c <= mesh(k).ncells; ++c) n += mesh(k).cellflags[c] & CellFlags::LIVE;
        return n;
    }
    std::vector<std::unique_ptr<CompMesh>> meshes;
};

}  // namespace

TEST_F(Pinchout, TheUpperMeshBecomesACopyOfTheLowerAndTheFacesMerge) {
    stack(2, {{{0.5, 0.5}}, {{0.3, 0.5}, {0.7, 0.5}}});
    // Read before the call, which overwrites sheet 2's map entry with f1.
    const int f1 = spec->sheetfacemap.at(1, 1), f2 = spec->sheetfacemap.at(2, 1);
    spec->check_pinchouts(1, ev());
    EXPECT_EQ(layer(1).regions[1]->kind, pinchedreg);
    CompMesh& M2 = mesh(2);
    EXPECT_EQ(M2.nnodes, 5) << "the surplus node is gone and the mesh compressed";
    EXPECT_EQ(live_cells(2), 4);
    EXPECT_EQ(M2.pos[5].x, 0.5);
    EXPECT_EQ(M2.nodescale[5], mesh(1).nodescale[5]) << "the lower node's scale";
    for (int c = 1; c <= 4; ++c) {
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(M2.nodix(c, k), mesh(1).nodix(c, k));
    }
    EXPECT_EQ(spec->sheetfacemap.at(2, 1), f1);
    EXPECT_EQ(T->faces[f2]->merge, f1);
    const LVector& faces = T->regions[1]->faces;
    // Entries carry a sign, so the pinched region holds the lower face twice, as -f1 and as f1.
    // find gives a positive position when the entry is present.
    EXPECT_GT(faces.find(-f1), 0);
    EXPECT_GT(faces.find(f1), 0) << "the top entry now names the lower face";
    EXPECT_LE(faces.find(f2), 0);
    for (int e = 1; e <= T->edges.count; ++e) EXPECT_LE(T->edges[e]->faces.find(f2), 0);
}

TEST_F(Pinchout, BoundaryNodesApartAreMovedOrReported) {
    DialogRecorder dialogs;
    struct Case {
        double shift;
        bool reported;
    } cases[] = {{0.01, false}, {0.1, true}};  // 0.05 of the joint scale 1 lies between
    for (const Case& c : cases) {
        // The old meshes point into the old spec's domains, so they are dropped before spec is
        // replaced; problem_ must then be pointed at the new one.
        meshes.clear();
        spec = std::make_unique<DomainSpec>(&slot_, nullptr);
        problem_->spec_domain = spec.get();
        T = std::make_unique<Domain>(&slot_, nullptr);
        dialogs.clear();
        stack(2, {{{0.5, 0.5}}, {{0.5, 0.5}}});
        // Node 2 is the corner (1, 0, 0). A shift of 0.01 is pulled back to y = 0, while 0.1
        // brings one dialog; the region is pinched in both cases.
        mesh(2).pos[2].y += c.shift;
        spec->check_pinchouts(1, ev());
        EXPECT_EQ(layer(1).regions[1]->kind, pinchedreg) << c.shift;
        EXPECT_EQ(dialogs.calls().size(), c.reported ? 1u : 0u) << c.shift;
        if (c.reported) {
            char text[300];
            std::snprintf(text, sizeof text,
                          "Boundary Node Pinchout Mismatch in Layer 1\n(1, 0, 0) cannot merge with "
                          "(1, %g, 0)\nBoundary nodes must appear in both surfaces 1 and 2\n",
                          c.shift);
            EXPECT_EQ(dialogs.calls()[0].message, text);
            EXPECT_EQ(mesh(2).pos[2].y, c.shift) << "left unmoved";
        } else {
            EXPECT_EQ(mesh(2).pos[2].y, 0) << "onto the lower node";
        }
    }
}

TEST_F(Pinchout, SeparateSurfacesOrUnmergedEdgesAreNoPinchout) {
    stack(2, {{{0.5, 0.5}}, {{0.5, 0.5}}});
    // The two meshes agree node for node, so only the cleared merge can prevent the pinch, and one
    // such edge is enough.
    sheet(2).edges[1]->merge = 0;
    spec->check_pinchouts(1, ev());
    EXPECT_EQ(layer(1).regions[1]->kind, includereg) << "an upper edge not merged";
}

TEST_F(Pinchout, APinchThroughTwoLayersReachesBoth) {
    stack(3, {{{0.5, 0.5}}, {{0.4, 0.5}}, {{0.3, 0.5}, {0.7, 0.5}}});
    // Going up, sheet 2 first takes the interior node at x = 0.5 in place of its own 0.4, and
    // sheet 3 then takes it from sheet 2. The downward sweep meets layers already pinched and must
    // leave that result standing.
    for (int L = 1; L <= 2; ++L) spec->check_pinchouts(L, ev());
    for (int L = 2; L >= 1; --L) spec->check_pinchouts(L, ev());
    EXPECT_EQ(layer(1).regions[1]->kind, pinchedreg);
    EXPECT_EQ(layer(2).regions[1]->kind, pinchedreg);
    EXPECT_EQ(mesh(3).nnodes, 5);
    EXPECT_EQ(mesh(3).pos[5].x, 0.5) << "sheet 1's node through sheet 2";
    EXPECT_EQ(spec->sheetfacemap.at(3, 1), spec->sheetfacemap.at(1, 1));
}
