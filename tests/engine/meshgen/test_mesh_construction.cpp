// The 2-D construction of the computational mesh around the front: curved
// boundary sides, the drawings it leaves out, the surface titles and a
// failed sheet; and the line cells of a 1-D domain.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FrontFixtures.h"
#include "control/PDEData.h"
#include "meshgen/MeshGeneration.h"

using namespace front_testing;

namespace {

/// Records the status drawings the construction asks for.
class RecordingViews : public MeshStatusViews {
public:
    // Holds status_mesh, explode and clear in call order. The plot methods below do nothing, so
    // plot traffic cannot make this list non-empty.
    std::vector<std::string> calls;
    int traces() const override { return 0; }
    double last_x(int) const override { return 0; }
    void reset(int) override {}
    void push_xy(int, double, double) override {}
    void sync() override {}
    void status_mesh(const CoreMesh&, int kind, const char* title) override {
        // A null title is stored as an empty string, so "status_mesh 0 " with its trailing space
        // stands for kind 0 with a null or empty title.
        calls.push_back("status_mesh " + std::to_string(kind) + " " + (title ? title : ""));
    }
    void explode(int pane) override { calls.push_back("explode " + std::to_string(pane)); }
    void clear() override { calls.push_back("clear"); }
};

class Construction : public GrowthFixture {
protected:
    void SetUp() override {
        GrowthFixture::SetUp();
        set_mesh_status_views(&views);
    }
    void TearDown() override {
        set_mesh_status_views(nullptr);
        // The mesh holds a raw pointer to the domain, so it goes first; both were built on slot_
        // and go before the base fixture is torn down.
        mesh.reset();
        domain.reset();
        GrowthFixture::TearDown();
    }
    /// The shape's boundary nodes placed on a fresh mesh.
    void place(Shape shape) {
        domain = std::make_unique<Domain>(&slot_, nullptr);
        build_shape(*domain, shape, 0.2);
        mesh = std::make_unique<CompMesh>(&slot_, 1, 0);
        mesh->set_basis(2, 1, 1);
        // The domain is attached before the joints get their nodes and the edges are gridded, so
        // newmesh2() finds the boundary already laid out.
        mesh->domain = domain.get();
        mesh->assign_joint_nodes();
        mesh->grid_edges(0, ev());
    }
    RecordingViews views;
    std::unique_ptr<Domain> domain;
    std::unique_ptr<CompMesh> mesh;
};

TEST_F(Construction, BulgesFollowCurvedEdgesOnly) {
    for (Shape shape : {Shape::square, Shape::disk}) {
        SCOPED_TRACE(shape == Shape::square ? "square" : "disk");
        problem_->geometric_order = 2;
        place(shape);
        ASSERT_TRUE(mesh->newmesh2("test", 3, 1, 0, ev()));
        const CompMesh& m = *mesh;
        ASSERT_TRUE(m.validsides);
        ASSERT_TRUE(m.curved);
        ASSERT_GE(m.bulge.length, m.nsides);
        int curved_sides = 0;
        for (int s = 1; s <= m.nsides; ++s) {
            if (!(m.sideflags[s] & SideFlags::LIVE)) continue;
            const DPoint3& b = m.bulge[s];
            const double len = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
            const bool boundary = m.sidecells(s, 1) == 0 || m.sidecells(s, 2) == 0;
            // Straight boundary sides and interior sides, even those of the disk, must have a
            // bulge of exactly zero, not merely a small one.
            if (shape == Shape::square || !boundary) {
                EXPECT_EQ(len, 0) << "side " << s;
                continue;
            }
            int a = 0, c = 0;
            m.side_endnodes(s, a, c);
            // With a chord of 0.2 the expected bulge is 1 - sqrt(1 - 0.04 / 4), about 0.00501.
            const double chord = std::hypot(m.pos[a].x - m.pos[c].x, m.pos[a].y - m.pos[c].y);
            // The sagitta of a unit-radius arc over the chord.
            EXPECT_NEAR(len, 1 - std::sqrt(1 - chord * chord / 4), 1e-9) << "side " << s;
            // The check takes the disk as centred on the origin: the vector to the chord's
            // midpoint then points outwards, and a positive dot product means an outward bulge.
            const double mx = (m.pos[a].x + m.pos[c].x) / 2, my = (m.pos[a].y + m.pos[c].y) / 2;
            EXPECT_GT(b.x * mx + b.y * my, 0) << "side " << s << " bulges inwards";
            ++curved_sides;
        }
        if (shape == Shape::disk) {
            // Without this count the disk case would pass even if no live boundary side had been
            // found.
            EXPECT_GT(curved_sides, 20);
        }
        // The next place() replaces the domain before the mesh, so the mesh that points at the old
        // domain has to be gone by then.
        mesh.reset();
    }
}

TEST_F(Construction, QuietRunDrawsNothing) {
    // Stage 2 with STAGEGRID, relaxation and debug_level all at 0 is the quiet setting; the next
    // test sets stage 1 and gets drawings.
    problem_->RELAX2_on = 0;
    problem_->stage = 2;
    problem_->STAGEGRID = 0;
    place(Shape::square);
    mesh->debug_level = 0;
    ASSERT_TRUE(mesh->newmesh2("test", 3, 1, 0, ev()));
    EXPECT_TRUE(views.calls.empty());
    EXPECT_GT(mesh->ncells, 0);
    EXPECT_EQ(mesh->check_mesh("GRID2D", 0x13F, 0), nullptr);
}

TEST_F(Construction, FirstStageShowsTheMesh) {
    problem_->stage = 1;
    place(Shape::square);
    ASSERT_TRUE(mesh->newmesh2("test", 3, 1, 0, ev()));
    EXPECT_EQ(views.calls, (std::vector<std::string>{"status_mesh 0 ", "explode 0"}));
}

/// A mesh whose front result is given: records the titles asked for.
class SheetMesh : public CompMesh {
public:
    explicit SheetMesh(PDEData** run) : CompMesh(run, 1, 0) {}
    bool result = true;
    std::vector<std::string> titles;
    // grid_surface() reaches this override in place of the real front, so the test sees the name
    // and smoothing values it passes and decides the outcome through result.
    bool newmesh2(const char* name, int smoothing, int smooth_switch, int, Evaluator&) override {
        titles.push_back(std::string(name) + " " + std::to_string(smoothing) + " " +
                         std::to_string(smooth_switch));
        return result;
    }
};

TEST_F(Construction, SurfaceTitlesAndFailedSheets) {
    struct Case {
        const char* name;
        bool made;
        const char* title;
    } cases[] = {
        {"slab", true, "Surface 2 'slab' Mesh 1 0"},
        {"", true, "Surface 2 Mesh 1 0"},
        {"slab", false, "Surface 2 'slab' Mesh 1 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Domain d(&slot_, c.name);
        SheetMesh m(&slot_);
        m.domain = &d;
        m.result = c.made;
        views.calls.clear();
        EXPECT_EQ(m.grid_surface(2, ev()), c.made);
        EXPECT_EQ(m.titles, (std::vector<std::string>{c.title}));
        // A failed sheet goes no further: nothing is drawn for it.
        EXPECT_EQ(views.calls.empty(), !c.made);
    }
}

TEST_F(Construction, OneEdgeGivesLinkedLineCells) {
    Domain d(&slot_, nullptr);
    d.dimension = 1;
    const int a = joint_at(d, 0, 0), b = joint_at(d, 1, 0);
    Edge& e = add_edge(d, a, b);
    e.left_region = 3;
    CompMesh m(&slot_, 1, 0);
    m.domain = &d;
    m.set_basis(1, 1, 1);
    const int n = 5;
    m.enodelist.Resize(1, 1);
    // The list starts empty, so the pushes below fill it from index 1, which the checks rely on.
    m.enodelist[1].length = 0;
    for (int k = 0; k < n; ++k) m.enodelist[1].push(m.new_node({k / 4.0, 0, 0}, 0));
    m.oned_cells();
    ASSERT_EQ(m.ncells, n - 1);
    for (int c = 1; c <= m.ncells; ++c) {
        EXPECT_EQ(m.cellreg[c], 3);
        EXPECT_EQ(m.nodix(c, 1), m.enodelist[1][c]);
        EXPECT_EQ(m.nodix(c, 2), m.enodelist[1][c + 1]);
        // Sorted so that the test does not fix which slot holds which neighbour; 0 marks an end of
        // the line. Cell 1 expects {0, 2} and cell 4 expects {0, 3}.
        std::vector<int> links{m.nabor(c, 1), m.nabor(c, 2)};
        std::sort(links.begin(), links.end());
        std::vector<int> expected{c == 1 ? 0 : c - 1, c == m.ncells ? 0 : c + 1};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(links, expected) << "cell " << c;
    }
}

}  // namespace

namespace {

TEST_F(Construction, FailedFrontIsReportedWithItsTrace) {
    // Without a domain the front has nothing to fill and fails.
    CompMesh m(&slot_, 1, 0);
    m.set_basis(2, 1, 1);
    EXPECT_FALSE(m.newmesh2("test", 3, 1, 0, ev()));
    const std::string text = out_.text();
    const size_t at = text.find("\n\nMESHGEN FAILED!!\n");
    ASSERT_NE(at, std::string::npos) << text;
    // Searching from the banner's position makes sure that the trace follows the banner rather
    // than merely appearing somewhere in the output.
    EXPECT_NE(text.find("CompMesh::newmesh2", at), std::string::npos) << text;
    EXPECT_FALSE(m.validsides);
    EXPECT_TRUE(views.calls.empty());
}

}  // namespace
