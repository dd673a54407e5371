// The views of meshes and domains rather than fields: the outer surface of
// a tetrahedral mesh and its selections as face scenes and plot meshes, the
// status mesh of the GUI program with its redraw, the domain mark, and the
// picture of an extruded domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../engine/domain/DomainTesting.h"
#include "../engine/domain/RegionFixtures.h"
#include "../engine/expr/EvalTestSupport.h"
#include "../engine/mesh/MeshTesting.h"
#include "DrawingPane.h"
#include "GraphicsTesting.h"
#include "PlotPageDrawing.h"
#include "domain/DomainSpec.h"
#include "domain/Region.h"
#include "expr/Evaluator.h"
#include "mesh/MeshDebugLink.h"
#include "plot/DoPlot.h"
#include "plot/FaceScene.h"
#include "plot/Palette.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"

namespace {

/// A pane that records what the drawing tells it.
class RecordingPane : public DrawingPane {
public:
    // The pane keeps a running count of redraws, just the latest flag, and the whole sequence of
    // menu calls, so a test can check both the last setting and that no extra call was made.
    void show_page(PageList*) override {}
    void redraw() override { ++redraws; }
    void set_pane_flag(int value) override { flag = value; }
    void set_menu_enabled(bool on) override { menu.push_back(on); }
    int redraws = 0, flag = 0;
    std::vector<bool> menu;
};

/// The unit cube in six tetrahedra round its diagonal, positively ordered,
/// linked, with legs; geometric order as given.
void unit_cube(CoreMesh& m, int gorder) {
    // Node k + 1 sits at the corner whose x, y and z are bits 0, 1 and 2 of k, so node 1 is
    // (0,0,0), node 6 (k = 5) is (1,0,1) and node 8 is (1,1,1).
    m.set_basis(3, gorder, gorder);
    for (int k = 0; k < 8; ++k)
        m.new_node({double(k & 1), double((k >> 1) & 1), double(k >> 2)}, 0);
    // A tetrahedron runs from node 1 to node 8 along three cube edges, one axis at a time; the 3!
    // = 6 orders of the axes give the six pairs of middle nodes. For {2, 4} the path is (0,0,0),
    // (1,0,0), (1,1,0), (1,1,1). Cells get their numbers in this order, which the region filter
    // test relies on.
    const int paths[6][2] = {{2, 4}, {2, 6}, {3, 4}, {3, 7}, {5, 6}, {5, 7}};
    for (const auto& p : paths) {
        int a = 1, b = p[0], c = p[1], d = 8;
        // Half of the axis orders give a negative volume; exchanging the two middle nodes reverses
        // the orientation but keeps the same tetrahedron.
        if (m.tet_volume(a, b, c, d) < 0) std::swap(b, c);
        m.make_cell3(a, b, c, d, 1);
    }
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
    m.build_leg_lists(false);
    m.node_bounds();
}

int count_ops(const std::vector<DecodedOp>& o, int code) {
    return static_cast<int>(
        std::count_if(o.begin(), o.end(), [code](const DecodedOp& op) { return op.code == code; }));
}

// Returns the first exact match, or null when there is none. The pointer leads into the caller's
// vector, so the list has to be held in a named variable for as long as the result is used;
// passing a temporary would leave it dangling.
const PlacedText* text_of(const std::vector<PlacedText>& texts, const std::string& s) {
    for (const PlacedText& t : texts) {
        if (t.text == s) return &t;
    }
    return nullptr;
}

// Joins a status drawing and a recording pane to the evaluator fixture's problem, so that tests
// can call the status views and read back both the display list and what the pane was told.
class StatusViews : public eval_testing::EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        process_palette().init(7);
        drawing.connect(&pane, nullptr);
        problem_->status_drawing = &drawing;
        // Installation precedes the next line, which copies the default domain mark into this
        // problem; a default set afterwards would not reach the copy.
        DoPlot::install_status_views();
        problem_->show_domain_mark = PDEData::default_domain_mark();
    }
    void TearDown() override {
        // The two hooks and the default mark are shared state that would carry over into later
        // tests. The problem's pointers lead to a fixture member and to a spec local to a test
        // body, which is already gone here, so they are cleared before the base fixture takes its
        // turn.
        mesh_debug_link().redraw_status_mesh = nullptr;
        mesh_debug_link().mesh_destroyed = nullptr;
        PDEData::set_default_domain_mark(nullptr);
        problem_->status_drawing = nullptr;
        problem_->spec_domain = nullptr;
        EvalFixture::TearDown();
    }
    /// What the status drawing shows.
    std::vector<DecodedOp> shown() { return display_ops(*drawing.page->DataList); }
    // The domain is a fixture member and the mesh merely points to it, so it outlives the meshes
    // that the test bodies own.
    std::unique_ptr<TestMesh> mesh(bool with_domain) {
        auto m = std::make_unique<TestMesh>();
        m->pdedata = &slot_;
        if (with_domain) m->domain = &domain;
        return m;
    }
    /// A square domain and the two triangles that mesh it.
    std::unique_ptr<TestMesh> square() {
        // Adding the rectangle only to an empty domain lets a test call this more than once
        // without stacking a second region on the first.
        if (domain.regions.count == 0) domain_testing::rectangle_region(domain, 0, 0, 1, 1);
        auto m = mesh(true);
        mesh_testing::two_triangles(*m, true);
        m->node_bounds();
        return m;
    }

    // The drawing is constructed with the address of the style, so the style has to be declared
    // first; it is then also destroyed after the drawing.
    PlotStyle style{0, 0, 0, 0};
    PlotPageDrawing drawing{&style};
    RecordingPane pane;
    Domain domain;
};

TEST_F(StatusViews, TheOuterSurfaceOfACubeIsTwelveFacesOnSharedNodes) {
    // Both orders must give the same faces and corner nodes: each of the six cells has two sides
    // on the cube's surface, hence 12. The count agrees with Euler's formula, 8 nodes - 18 edges +
    // 12 faces = 2.
    for (int gorder : {1, 2}) {
        SCOPED_TRACE(gorder);
        auto m = mesh(false);
        unit_cube(*m, gorder);
        DoPlot::FaceList faces;
        DoPlot::surface_list(*m, faces, NVector(), NVector());
        EXPECT_EQ(faces.size(), 12u);
        FaceScene scene;
        DoPlot::map_plot_surface(*m, drawing, scene, nullptr, faces, false, true, true, 0, 1,
                                 nullptr);
        EXPECT_EQ(scene.face_count(), 12);
        EXPECT_EQ(scene.nodes.length, 8);
        // 12 cube edges and 6 face diagonals, each mid-node once and on its chord.
        EXPECT_EQ(scene.midnodes.length, gorder == 2 ? 18 : 0);
        for (int k = 1; k <= scene.midnodes.length; ++k) {
            const DPoint3& p = scene.midnodes[k];
            // The one edge off the surface is the diagonal from node 1 to node 8. Its middle (0.5,
            // 0.5, 0.5) would fail this test, so an interior mid-node cannot slip into the scene
            // unnoticed.
            const bool on_face =
                p.x == 0 || p.x == 1 || p.y == 0 || p.y == 1 || p.z == 0 || p.z == 1;
            EXPECT_TRUE(on_face) << p.x << " " << p.y << " " << p.z;
        }
        // Every face's inward normal: the centre lies on its positive side.
        for (int f = 1; f <= scene.face_count(); ++f) {
            // One corner is enough, since the face is plane: the vector from it to the centre must
            // have a positive product with the normal.
            const DPoint3& a = scene.nodes[scene.facenodes[0][f]];
            const DPoint3& n = scene.normals[0][f];
            EXPECT_GT((0.5 - a.x) * n.x + (0.5 - a.y) * n.y + (0.5 - a.z) * n.z, 0) << f;
        }
    }
}

TEST_F(StatusViews, FiltersSelectTheSurfaceOfRegionsAndLayers) {
    // Region 2 continues region 1 in layer 2.
    domain.regions.add(includereg, 0, 1);
    domain.regions.add(includereg, 1, 2);
    auto m = mesh(true);
    unit_cube(*m, 1);
    // The six inner sides are the triangles 1-v-8 for v = 2 to 7. Cells 4 {3, 7}, 5 {5, 6} and 6
    // {5, 7} share those of v = 5 and v = 7 among themselves, while v = 3 borders cell 3 and v = 6
    // borders cell 2. These are the two extra faces of the layer 2 case below.
    for (int c = 4; c <= 6; ++c) m->cellreg[c] = 2;
    struct Case {
        std::vector<int> regions, layers;
        size_t faces;
    };
    const Case cases[] = {
        {{}, {}, 12},     {{1}, {}, 12},  // both regions share base 1
        {{}, {2}, 6 + 2},  // cells 4-6: their outer faces and the two against layer 1
        {{1}, {2}, 8},    {{1}, {3}, 0}, {{5}, {}, 0},
    };
    for (const Case& c : cases) {
        NVector regions, layers;
        for (int r : c.regions) regions.push(r);
        for (int l : c.layers) layers.push(l);
        DoPlot::FaceList faces;
        DoPlot::surface_list(*m, faces, regions, layers);
        EXPECT_EQ(faces.size(), c.faces) << c.regions.size() << " " << c.layers.size();
    }
    // A region filter that no cell has draws nothing, not even the box.
    DoPlot::show_3d_mesh(*m, drawing, ViewPoint{}, nullptr, true, true, true, 5, 0, 0, 0, 0);
    // The scene drawn by show_3d_mesh is read back after a swap, whereas the status mesh tests
    // read the list straight after their call.
    drawing.swap_redraw();
    EXPECT_TRUE(shown().empty());
    DoPlot::show_3d_mesh(*m, drawing, ViewPoint{}, nullptr, true, true, true, 0, 0, 0, 0, 0);
    drawing.swap_redraw();
    EXPECT_EQ(count_ops(shown(), DLpolyfill), 12);
}

TEST_F(StatusViews, TheStatusMeshShowsThePlaneMeshOrTheSurfaceWithItsCaption) {
    auto line = mesh(false);
    line->set_basis(1, 1, 1);
    line->new_node({0, 0, 0}, 0);
    line->new_node({1, 0, 0}, 0);
    problem_->status_view.mode = 7;  // a marker the 1-D mesh must leave alone
    DoPlot::status_mesh(*line, 0, "Line");
    EXPECT_EQ(problem_->status_view.mode, 7);
    EXPECT_EQ(pane.redraws, 0);
    EXPECT_TRUE(shown().empty());

    auto plane = square();
    DoPlot::status_mesh(*plane, 0, "Bend-Adapted Mesh");
    auto o = shown();
    EXPECT_EQ(count_ops(o, DLpolyfill), 2) << "the cells painted by region";
    const auto texts = placed_texts(o);
    const PlacedText* cap = text_of(texts, "Bend-Adapted Mesh");
    ASSERT_NE(cap, nullptr);
    EXPECT_FLOAT_EQ(cap->x, 0.05f);
    EXPECT_FLOAT_EQ(cap->y, 0.95f);
    // The list has recorded since the fixture was set up, so a single entry also shows that the
    // 1-D mesh left the menu alone.
    EXPECT_EQ(pane.menu, (std::vector<bool>{false}));
    EXPECT_EQ(pane.flag, 2);
    EXPECT_EQ(problem_->status_view.mesh, plane.get());
    EXPECT_EQ(problem_->status_view.mode, 2);

    auto cube = mesh(false);
    unit_cube(*cube, 1);
    DoPlot::status_mesh(*cube, 3, "Final 3D Mesh");
    EXPECT_EQ(count_ops(shown(), DLpolyfill), 12);
    EXPECT_EQ(pane.menu.back(), true);
}

TEST_F(StatusViews, TheRedrawRepeatsTheLastViewFromItsOwnCopies) {
    auto plane = square();
    {
        // The caller's caption is gone before the redraw.
        char caption[32];
        std::strcpy(caption, "Refined Mesh");
        // With 2 as the second argument the caption moves to (0.1, 1.0), from (0.05, 0.95) with 0,
        // and the domain outline is drawn as well.
        DoPlot::status_mesh(*plane, 2, caption);
        std::strcpy(caption, "overwritten");
    }
    mesh_debug_link().redraw_status_mesh(*problem_);
    auto o = shown();
    const auto texts = placed_texts(o);
    const PlacedText* cap = text_of(texts, "Refined Mesh");
    ASSERT_NE(cap, nullptr);
    EXPECT_FLOAT_EQ(cap->x, 0.1f);
    EXPECT_FLOAT_EQ(cap->y, 1.0f);
    const unsigned gray90 = process_palette().gray90;
    bool outline = false;
    for (const DecodedOp& op : o) outline |= op.code == DLpencolorop && op.operands[0] == gray90;
    EXPECT_TRUE(outline) << "the domain outline in gray90";

    // A domain mark replaces the mesh; its redraw repeats caption and "X".
    DomainSpec spec(&slot_, nullptr);
    spec.dimension = 2;
    domain_testing::rectangle_region(spec, 0, 0, 2, 1);
    problem_->spec_domain = &spec;
    {
        std::string caption = "Overlapping Regions";
        DPoint3 at{1.5, 0.5, 0};
        problem_->show_domain_mark(*problem_, caption.c_str(), 3, 4, &at);
        // Forty characters replace the nineteen of the caption, so a view that had kept the
        // pointer instead of the text would show question marks or read released memory. The point
        // is overwritten for the same reason.
        caption.assign(40, '?');
        at = {9, 9, 9};
    }
    EXPECT_EQ(problem_->status_view.mesh, nullptr);
    EXPECT_EQ(problem_->status_view.a, 3);
    EXPECT_EQ(problem_->status_view.b, 4);
    DoPlot::redraw_status_mesh(*problem_);
    const auto marked = placed_texts(shown());
    ASSERT_NE(text_of(marked, "Overlapping Regions"), nullptr);
    const PlacedText* x = text_of(marked, "X");
    // x = 1.5 of a width of 2 is three quarters of the way across, so the mark belongs right of
    // the middle; the overwritten point (9, 9) would not.
    ASSERT_NE(x, nullptr);
    EXPECT_GT(x->x, 0.5f) << "at (1.5, 0.5) of the 2 x 1 domain";

    // Back to a mesh, then the mesh goes: the redraw draws nothing more.
    DoPlot::status_mesh(*plane, 2, nullptr);
    const int redraws = pane.redraws;
    // Destroying the mesh has to reset the view's pointer to it, or the next redraw would follow a
    // dangling one. The spec domain is still set at this point, and the redraw must not fall back
    // to it.
    plane.reset();
    EXPECT_EQ(problem_->status_view.mesh, nullptr);
    DoPlot::redraw_status_mesh(*problem_);
    EXPECT_EQ(pane.redraws, redraws);
}

TEST_F(StatusViews, TheFacesOfASurfaceBecomeATrianglePlotMesh) {
    auto m = mesh(false);
    unit_cube(*m, 1);
    DoPlot::FaceList faces;
    DoPlot::surface_list(*m, faces, NVector(), NVector());
    PlotBase* base = PlotBase::push(problem_->plot_bases, &slot_);
    BorrowedEvaluator e(ctx_->index);
    DoPlot::surface_mesh_3d(*base, *m, faces, nullptr, *e);
    ASSERT_NE(base->pmesh, nullptr);
    const PlotMesh& pm = *base->pmesh;
    EXPECT_EQ(pm.ncells, 12);
    EXPECT_EQ(pm.nnodes, 8);
    for (int c = 1; c <= pm.ncells; ++c) {
        // Plot cells count from 1 and the face list from 0, hence c - 1. Each triangle keeps the
        // tetrahedron and the side it came from, in the order of the list.
        EXPECT_EQ(pm.REFCELL[c], faces[c - 1].cell);
        EXPECT_EQ(pm.refside[c], faces[c - 1].face);
    }
    for (int n = 1; n <= pm.nnodes; ++n) EXPECT_EQ(pm.REFPOS[n].x, pm.pos[n].x);
}

TEST_F(StatusViews, AGridPlotOfATetrahedralMeshKeepsItsSceneAndMovesItsNodes) {
    auto m = mesh(false);
    unit_cube(*m, 1);
    std::unique_ptr<Plot> plot(Plot::make(PlotKinds::mesh_surface, &slot_));
    PlotBase* base = PlotBase::push(problem_->plot_bases, &slot_);
    // One row per coordinate, with a single expression in each. They map the unit cube to x in
    // 0..2, y in 0..1 and z in 1..2, which is where the box limits checked below come from.
    for (const char* t : {"2*x", "y", "z+1"}) {
        const int row = plot->region_exprs.push();
        plot->region_exprs[row].push(eval_testing::Reader(t).read());
    }
    BorrowedEvaluator e(ctx_->index);
    ASSERT_TRUE(DoPlot::mesh_plot_surface(*m, drawing, *plot, *base, "X", "Y", "Z", *e));
    ASSERT_NE(plot->face_scene, nullptr);
    const FaceScene* kept = plot->face_scene;
    EXPECT_EQ(kept->box.max.x, 2);
    EXPECT_EQ(kept->box.min.z, 1);
    EXPECT_EQ(pane.flag, 5);
    // Drawn again into the same scene, culled: only the faces towards the eye.
    drawing.swap_redraw();
    const int faces = count_ops(shown(), DLpolyfill);
    EXPECT_GT(faces, 0);
    EXPECT_LT(faces, 12);
    ASSERT_TRUE(DoPlot::mesh_plot_surface(*m, drawing, *plot, *base, "X", "Y", "Z", *e));
    EXPECT_EQ(plot->face_scene, kept);
    // Culling drops faces from the display list but not from the scene. A count of 24 here would
    // mean that the second drawing had appended to the kept scene instead of refilling it.
    EXPECT_EQ(kept->face_count(), 12);
    // A selection with no faces draws nothing.
    base->OnRegion.push(7);
    EXPECT_FALSE(DoPlot::mesh_plot_surface(*m, drawing, *plot, *base, "X", "Y", "Z", *e));
}

TEST_F(StatusViews, AnExtrudedDomainShowsItsSurfacesAndTheJointsBetween) {
    DomainSpec spec(&slot_, nullptr);
    for (int s = 1; s <= 2; ++s) {
        Domain& Q = *spec.sheet_domains[spec.sheet_domains.add()];
        domain_testing::rectangle_region(Q, 0, 0, 1, 1);
        // The sheets are equal unit squares and differ just in height: z = 0 for the first and z =
        // 1 for the second, which leaves one layer between them.
        for (int j = 1; j <= Q.joints.count; ++j) Q.joints[j]->position.z = s - 1;
    }
    spec.show_layers_3d(drawing, ViewPoint{});
    drawing.swap_redraw();
    int edges = 0, joints = 0;
    for (const PlacedText& t : placed_texts(shown())) {
        // Labels are told apart by their first letter. An empty label counts as neither, because
        // index 0 of an empty string yields the null character.
        edges += t.text[0] == 'e';
        joints += t.text[0] == 'j';
    }
    EXPECT_EQ(edges, 8) << "four edges on each surface";
    EXPECT_EQ(joints, 8) << "four lower and, for the top layer, four upper joints";

    spec.show_surface_3d(drawing, ViewPoint{}, 2);
    drawing.swap_redraw();
    // The count starts again because the list now holds the new picture: surface 2 alone, with its
    // own four joints.
    joints = 0;
    for (const PlacedText& t : placed_texts(shown())) joints += t.text[0] == 'j';
    EXPECT_EQ(joints, 4);
}

}  // namespace
