// The tetrahedral mesh of an extrusion: sheets meshed and copied into the
// volume mesh, layers filled from their shells, and the empty stacks that
// are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <string>

#include "../domain/DomainTesting.h"
#include "../domain/VolumeFixture.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "expr/MeshRunLink.h"
#include "meshgen/MeshGeneration.h"

namespace {

using domain_testing::rectangle_region;

/// Records the gauge's titles with their step totals.
class RecordingGauge : public ProgressFront {
public:
    std::vector<std::string> starts;
    void start(void*, const char* message, int total, bool) override {
        starts.push_back(std::string(message) + " " + std::to_string(total));
    }
    void update(void*, int) override {}
    void increment(void*, int) override {}
    void idle(void*) override {}
};

/// Records the status pictures' captions.
class RecordingViews : public MeshStatusViews {
public:
    std::vector<std::string> calls;
    /// By caption, the cells of the mesh last shown and whether it was a
    /// computational mesh.
    std::map<std::string, std::pair<int, bool>> shown;
    int traces() const override { return 2; }
    double last_x(int) const override { return 0; }
    void reset(int n) override { calls.push_back("reset " + std::to_string(n)); }
    void push_xy(int, double, double) override {}
    void sync() override {}
    void status_mesh(const CoreMesh& mesh, int, const char* title) override {
        calls.emplace_back(title ? title : "");
        shown[title ? title : ""] = {mesh.ncells, dynamic_cast<const CompMesh*>(&mesh) != nullptr};
    }
    void explode(int pane) override { calls.push_back("explode " + std::to_string(pane)); }
    void clear() override { calls.push_back("clear"); }
};

/// An extrusion run whose computational mesh is the volume mesh.
class Extrusion : public domain_testing::Volume {
protected:
    void SetUp() override {
        Volume::SetUp();
        problem_->evaluator = &ev();
        problem_->dimension = 3;
        problem_->order_in_use = 1;
        problem_->geometric_order = 1;
        problem_->PROXIMITY = 0;  // flat parallel sheets: nothing to refine
        problem_->GROW2D = problem_->GROW3D = 0.3;
        problem_->ASPECT = 2;  // the grid settings a run starts with
        problem_->GRIDARC = 30;
    }
    void TearDown() override {
        problem_->comp_mesh.reset();
        problem_->evaluator = nullptr;
        Volume::TearDown();
    }
    /// The 3-D domain built and the empty volume mesh made, as the grid
    /// driver leaves them for the mesher.
    CompMesh& ready() {
        build();
        problem_->comp_mesh.reset(new CompMesh(&slot_, 1, 0));
        CompMesh& V = *problem_->comp_mesh;
        V.domain = T.get();
        V.set_basis(3, 1, 1);
        V.jnodelist.Resize_rows(T->joints.count, 0);
        V.enodelist.Resize_rows(T->edges.count, 0);
        return V;
    }
    /// Tetrahedra: the smallest signed volume and the sum; triangles: how
    /// many are held by one cell and by more than two.
    struct Census {
        double smallest = 1e300, total = 0;
        int cells = 0, boundary = 0, overfull = 0;
        double boundary_volume = 0;  ///< Volume the one-cell triangles enclose.
    };
    static Census census(const CompMesh& V) {
        Census k;
        std::map<std::array<int, 3>, std::pair<int, std::array<int, 3>>> faces;
        for (int c = 1; c <= V.ncells; ++c) {
            if (!(V.cellflags[c] & CellFlags::LIVE)) continue;
            ++k.cells;
            const double v = V.cell_volume3(c);
            k.smallest = std::min(k.smallest, v);
            k.total += v;
            const int n[4] = {V.nodix(c, 1), V.nodix(c, 2), V.nodix(c, 3), V.nodix(c, 4)};
            // Outward faces of a positive tetrahedron.
            const int out[4][3] = {
                {n[1], n[2], n[3]}, {n[0], n[3], n[2]}, {n[0], n[1], n[3]}, {n[0], n[2], n[1]}};
            for (const auto& f : out) {
                std::array<int, 3> key{f[0], f[1], f[2]};
                std::sort(key.begin(), key.end());
                auto& entry = faces[key];
                ++entry.first;
                entry.second = {f[0], f[1], f[2]};
            }
        }
        for (const auto& [key, entry] : faces) {
            if (entry.first > 2) ++k.overfull;
            if (entry.first != 1) continue;
            ++k.boundary;
            const DPoint3 &a = V.pos[entry.second[0]], &b = V.pos[entry.second[1]],
                          &c = V.pos[entry.second[2]];
            k.boundary_volume += (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
                                  a.z * (b.x * c.y - b.y * c.x)) /
                                 6;
        }
        return k;
    }
};

}  // namespace

TEST_F(Extrusion, ABoxOfTwoLayersFillsWithPositiveTetrahedra) {
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 3);
    surfaces({"z", "z - 1", "z - 2"});
    CompMesh& V = ready();
    ASSERT_TRUE(spec->newmesh3());
    const Census k = census(V);
    EXPECT_GT(k.cells, 0);
    EXPECT_GT(k.smallest, 0);
    EXPECT_EQ(k.overfull, 0);
    EXPECT_NEAR(k.total, k.boundary_volume, 1e-12 * 2)
        << "the cells fill exactly what their boundary triangles enclose";
    // Wall nodes are placed and smoothed on their surfaces to the point
    // tolerance (about 1e-9 of the box), so the box is met to that.
    EXPECT_NEAR(k.total, 2.0, 1e-8);
    for (int n = 1; n <= V.nnodes; ++n) {
        if (V.nodekind[n] == static_cast<uint8_t>(EntityKind::Interior)) continue;
        const DPoint3& p = V.pos[n];
        const bool on_box =
            std::min({p.x, 1 - p.x, p.y, 1 - p.y, p.z, 2 - p.z, std::fabs(p.z - 1)}) < 1e-6 * 2;
        EXPECT_TRUE(on_box) << n;
    }
    EXPECT_TRUE(spec->sheet_meshes.empty() || !spec->sheet_mesh(1)) << "sheet meshes freed";
}

TEST_F(Extrusion, ProximityWithoutGrowthEndsWithAConformingMesh) {
    // The sheets' scales are made to agree with no growth with distance, so
    // each sheet takes the other's spacing everywhere; the passes are
    // bounded and the layer still fills: a wedge 0.1 thick at x = 0 and 1.1
    // at x = 1, of volume 0.6, to the wall tolerance as in the box.
    problem_->PROXIMITY = 1;
    problem_->GROW3D = 0;
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 2);
    surfaces({"z", "z - 0.1 - x"});
    CompMesh& V = ready();
    ASSERT_TRUE(spec->newmesh3());
    const Census k = census(V);
    EXPECT_GT(k.smallest, 0);
    EXPECT_EQ(k.overfull, 0);
    EXPECT_NEAR(k.total, k.boundary_volume, 1e-12);
    EXPECT_NEAR(k.total, 0.6, 1e-8);
}

TEST_F(Extrusion, OneSheetIsAnEmptyDomain) {
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 1);
    surfaces({"z"});
    const std::string text = domain_testing::error_of([&] {
        ready();
        spec->newmesh3();
    });
    EXPECT_NE(text.find("Domain is Empty!"), std::string::npos) << text;
}

TEST_F(Extrusion, LayersOfZeroThicknessAreAnEmptyDomain) {
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 3);
    surfaces({"z", "z", "z"});
    const std::string text = domain_testing::error_of([&] {
        ready();
        spec->newmesh3();
    });
    EXPECT_NE(text.find("Domain is Empty!"), std::string::npos) << text;
}

TEST_F(Extrusion, AUnitDiskFillsWhatItsBoundaryTrianglesEnclose) {
    // Four counter-clockwise quarter arcs of the unit circle.
    const int l = spec->loops.new_loop();
    const DPoint2 corners[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int q = 0; q < 4; ++q) {
        const DPoint2 a = corners[q], b = corners[(q + 1) % 4];
        const int ja = domain_testing::joint_at(*spec, a.x, a.y);
        Edge& e = domain_testing::add_edge(*spec, ja, domain_testing::joint_at(*spec, b.x, b.y));
        e.shape = edge_arc;
        e.flags |= edge_curve;
        e.arc.cx = e.arc.cy = 0;
        e.arc.a = e.arc.b = 1;
        e.arc.set_angles(spec->joints[e.j1]->position, spec->joints[e.j2]->position);
        e.length = std::fabs(e.arc.sweep);
        e.update_box();
        spec->loops.set_edge(l, e.number);
    }
    const int r = spec->regions.add(includereg, 0, 1);
    spec->regions[r]->loops.push(l);
    spec->tolerance.bounds.add_dpoint3({-1, -1, 0});
    spec->tolerance.bounds.add_dpoint3({1, 1, 0});
    spec->tolerance.derive();
    spec->bound_regions();
    spec->curved_boundary = true;
    in_all_layers(1, 2);
    surfaces({"z", "z - 1"});
    CompMesh& V = ready();
    ASSERT_TRUE(spec->newmesh3());
    const Census k = census(V);
    EXPECT_GT(k.smallest, 0);
    EXPECT_EQ(k.overfull, 0);
    EXPECT_NEAR(k.total, k.boundary_volume, 1e-12 * std::numbers::pi);
    EXPECT_LE(k.total, std::numbers::pi) << "chords lie inside the circle";
    EXPECT_GT(k.total, 0.95 * std::numbers::pi);
    for (int n = 1; n <= V.nnodes; ++n) {
        if (V.nodekind[n] == static_cast<uint8_t>(EntityKind::Interior)) continue;
        const DPoint3& p = V.pos[n];
        const double off =
            std::min({std::fabs(std::hypot(p.x, p.y) - 1), std::fabs(p.z), std::fabs(p.z - 1)});
        EXPECT_LT(off, 1e-6 * 2) << n;
    }
}

TEST_F(Extrusion, TheDriverReportsItsStepsAndCaptionsItsPictures) {
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 3);
    surfaces({"z", "z - 1", "z - 2"});
    ready();
    RecordingGauge gauge;
    RecordingViews views;
    set_progress_front(&gauge);
    set_mesh_status_views(&views);
    const bool made = spec->newmesh3();
    set_progress_front(nullptr);
    set_mesh_status_views(nullptr);
    ASSERT_TRUE(made);
    auto has = [](const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    for (const char* step : {"Mix Scales 6", "Grid Edges 3", "Align 6", "Volume Mesh 100"})
        EXPECT_TRUE(has(gauge.starts, step)) << step;
    for (const char* caption : {"reset 2", "explode 1", "clear", "Layer 1  \nRegion 1", "Layer 1  ",
                                "Layer 2  ", "Final 3D Mesh"})
        EXPECT_TRUE(has(views.calls, caption)) << caption;
    EXPECT_EQ(views.calls.back(), "Final 3D Mesh");
}

TEST_F(Extrusion, DomainReviewShowsEachBoundingShellBeforeItsPause) {
    // In domain review every region's closed shell is drawn, then the user
    // is asked; the picture is the front's working mesh of triangles, not
    // the volume mesh.
    rectangle_region(*spec, 0, 0, 1, 1);
    in_all_layers(1, 3);
    surfaces({"z", "z - 1", "z - 2"});
    ready();
    problem_->domain_review = 1;
    static std::vector<std::string> paused;
    paused.clear();
    MeshRunLink& link = mesh_run_link();
    auto* const saved = link.pause_quit;
    link.pause_quit = [](PDEData&, const char* message, int) { paused.emplace_back(message); };
    RecordingViews views;
    set_mesh_status_views(&views);
    bool made = false;
    try {
        made = spec->newmesh3();
    } catch (...) {
        set_mesh_status_views(nullptr);
        link.pause_quit = saved;
        throw;
    }
    set_mesh_status_views(nullptr);
    link.pause_quit = saved;
    problem_->domain_review = 0;
    ASSERT_TRUE(made);
    for (const char* shell :
         {"Layer 1   Region 1\nBounding Shell", "Layer 2   Region 1\nBounding Shell"}) {
        SCOPED_TRACE(shell);
        const auto at = views.shown.find(shell);
        ASSERT_NE(at, views.shown.end());
        const auto& [cells, computational] = at->second;
        EXPECT_GT(cells, 0);
        EXPECT_FALSE(computational);
        EXPECT_NE(std::find(paused.begin(), paused.end(), shell), paused.end());
    }
}
