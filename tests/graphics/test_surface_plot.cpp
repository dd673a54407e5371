// SURFACE and GLSURFACE plots drawn into plot pages and read back from the
// data list: the hidden-surface mesh of MESH, painted bands and the titles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../engine/domain/DomainTesting.h"
#include "../engine/mesh/MeshTesting.h"
#include "../engine/plot/PlotTesting.h"
#include "GraphicsTesting.h"
#include "GridPagesFixture.h"
#include "PlotPageDrawing.h"
#include "expr/Tree.h"
#include "mesh/MeshEvaluation.h"
#include "plot/Palette.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/RTException.h"

namespace {

using eval_testing::Reader;

/// A problem on a 4 x 4 node grid over [-1, 1]^2 (steps of 2/3) whose
/// plots draw into plot pages.
class SurfacePages : public graphics_testing::GridPagesFixture {
public:
    SurfacePages() : GridPagesFixture(true) {}
    Plot& surface(PlotKind kind, const char* e) {
        Plot& p = plot(kind);
        p.plotbase->fullgrid = 1;
        p.plotbase->npointx = 11;
        p.expr_count = 1;
        const int row = p.region_exprs.push();
        p.region_exprs[row].push(Reader(e).read());
        p.titles.append(e);
        p.contours = 5;
        return p;
    }
    /// The (pen, brush) of every filled polygon of the data list.
    static std::vector<std::pair<int, int>> fills(Plot& p) {
        auto& d = *static_cast<PlotPageDrawing*>(p.drawing);
        std::vector<std::pair<int, int>> out;
        int pen = -1, brush = -1;
        for (const DecodedOp& op : display_ops(*d.page->list(1))) {
            if (op.code == DLcolorop) {
                pen = static_cast<int>(op.operands[0] >> 16);
                brush = static_cast<int>(op.operands[0] & 0xFFFF);
            }
            if (op.code == DLpolyfill) out.push_back({pen, brush});
        }
        return out;
    }
    static std::vector<std::string> texts(Plot& p, int n) {
        auto& d = *static_cast<PlotPageDrawing*>(p.drawing);
        std::vector<std::string> out;
        for (const PlacedText& t : placed_texts(display_ops(*d.page->list(n))))
            out.push_back(t.text);
        return out;
    }
    static bool has(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }
};

/// Every op word of list n as the page shows it.
std::vector<uint32_t> shown_words(Plot& p, int n) {
    auto& d = *static_cast<PlotPageDrawing*>(p.drawing);
    std::vector<uint32_t> out;
    for (const DecodedOp& op : display_ops(*d.page->list(n))) {
        out.push_back(static_cast<uint32_t>(op.code));
        out.insert(out.end(), op.operands.begin(), op.operands.end());
    }
    return out;
}

/// Records the questions that only let the user go on or quit.
class QuestionRecorder : public plot_testing::WarningRecorder {
public:
    std::vector<std::string> questions;
    void pause_quit(void*, const char*, const char* message, bool) override {
        questions.push_back(message ? message : "");
    }
};

}  // namespace

TEST_F(SurfacePages, ARotatedSurfaceRedrawsOnlyItsDataListAndAContourIsRefused) {
    Plot& p = surface(PlotKinds::surface, "x^2-y^2");
    p.mesh = 1;
    draw(p);
    const std::vector<uint32_t> data = shown_words(p, 1), labels = shown_words(p, 2);
    ASSERT_FALSE(data.empty());
    p.view.set_view_angles(30, 10);  // the GUI has turned the view
    p.redo_plot(nullptr);
    const std::vector<uint32_t> turned = shown_words(p, 1);
    EXPECT_FALSE(turned.empty());
    EXPECT_NE(turned, data);
    EXPECT_EQ(shown_words(p, 2), labels);  // the label list is not swapped
    EXPECT_EQ(p.titles.count, 1);

    QuestionRecorder questions;
    set_dialog_front(&questions);
    Plot& c = plot(PlotKinds::contour);
    c.expr_count = 1;
    c.region_exprs[c.region_exprs.push()].push(Reader("x").read());
    c.titles.append("x");
    draw(c);
    const std::vector<uint32_t> contour = shown_words(c, 1);
    c.redo_plot(nullptr);
    set_dialog_front(&warnings);
    ASSERT_EQ(questions.questions.size(), 1u);
    EXPECT_EQ(questions.questions[0], "illegal rotation request");
    EXPECT_TRUE(questions.messages.empty());
}

TEST_F(SurfacePages, MeshShowsWhiteFrontAndGreyBackFacesWithoutBands) {
    Plot& p = surface(PlotKinds::surface, "x^2-y^2");
    p.mesh = 1;
    draw(p);
    auto& d = *static_cast<PlotPageDrawing*>(p.drawing);
    const int white = d.fixed_color(FixedColor::white), black = d.fixed_color(FixedColor::black);
    const int g90 = d.fixed_color(FixedColor::gray90), g60 = d.fixed_color(FixedColor::gray60);
    const auto f = fills(p);
    ASSERT_FALSE(f.empty());
    int front = 0;
    for (const auto& [pen, brush] : f) {
        // A fill is the brush in its own pen; its edges follow in the edge pen.
        EXPECT_TRUE(brush == white || brush == g90) << brush;
        front += brush == white;
    }
    EXPECT_GT(front, 0);
    std::set<int> pens;
    for (const DecodedOp& op : display_ops(*d.page->list(1))) {
        if (op.code == DLcolorop) pens.insert(static_cast<int>(op.operands[0] >> 16));
    }
    EXPECT_TRUE(pens.count(black) || pens.count(g60));
}

TEST_F(SurfacePages, PaintedSurfaceFillsInLevelColoursAndKeepsTheTitles) {
    Plot& p = surface(PlotKinds::surface, "x+y");
    draw(p);
    EXPECT_EQ(p.titles.count, 1);
    const auto f = fills(p);
    ASSERT_FALSE(f.empty());
    std::set<int> colours;
    // n levels bound n - 1 painted bands.
    const int bands = p.work_levels.length - 1;
    ASSERT_GE(bands, 1);
    for (int k = 1; k <= bands; ++k) colours.insert(PlotStyle::level_color(&p.style, k, bands));
    int banded = 0;
    for (const auto& pb : f) banded += colours.count(pb.second) > 0;
    EXPECT_GT(banded, 0);
}

TEST_F(SurfacePages, TheComputationalMeshViewDrawsTheMeshWithoutHeaderOrFooter) {
    // A GRID of three expressions is made as kind 5; a 2-D problem's turns 4.
    Plot& p = plot(PlotKinds::mesh_surface);
    p.kind = PlotKinds::mesh_view;
    p.titles.append("GRID(x,y,z)");
    draw(p);
    auto& d = *static_cast<PlotPageDrawing*>(p.drawing);
    // The 3-D view's box and axes are shown in the data list.
    int lines = 0;
    for (const DecodedOp& op : display_ops(*d.page->list(1))) lines += op.code == DLline;
    EXPECT_GT(lines, 0);
    for (int n = 3; n <= 4; ++n) EXPECT_TRUE(placed_texts(display_ops(*d.page->list(n))).empty());
}

TEST_F(SurfacePages, GlSurfaceLeavesTheTitlesAndAnUnmeshedGeometryIsEmpty) {
    Plot& p = surface(PlotKinds::glsurface, "x");
    draw(p);
    EXPECT_EQ(p.titles.count, 1);
    problem_->mesh = nullptr;
    Plot& q = surface(PlotKinds::surface, "x");
    draw(q);
    EXPECT_TRUE(has(texts(q, 1), "EMPTY PLOT DOMAIN") || has(texts(q, 2), "EMPTY PLOT DOMAIN") ||
                has(texts(q, 3), "EMPTY PLOT DOMAIN"));
}

TEST_F(SurfacePages, AMeshSurfaceLegendShowsTheTitlesAndTheRangeWithoutLevels) {
    for (PlotKind kind : {PlotKinds::glsurface, PlotKinds::surface}) {
        SCOPED_TRACE(kind);
        Plot& p = surface(kind, "x");
        p.mesh = 1;
        draw(p);
        const std::vector<std::string> legend = texts(p, 2);
        ASSERT_GE(legend.size(), 3u);
        EXPECT_EQ(legend[0], "x");
        EXPECT_TRUE(has(legend, "max"));
        EXPECT_TRUE(has(legend, "min"));
        // No level rows ("a :" and so on).
        for (const std::string& t : legend) EXPECT_EQ(t.find(" :"), std::string::npos) << t;
    }
}

namespace {

/// Two tetrahedra as a 3-D problem whose GL plots draw into plot pages.
class GLPages : public plot_testing::PlotFixture {
public:
    void SetUp() override {
        PlotFixture::SetUp();
        process_palette().init(7);
        set_plot_drawing_maker(&pages_);
        cmesh_ = std::make_unique<FieldMesh>();
        cmesh_->pdedata = &slot_;
        mesh_testing::two_tets(*cmesh_);
        for (int c = 1; c <= cmesh_->ncells; ++c) cmesh_->cellmat[c] = 1;
        cmesh_->node_bounds();
        view_ = std::make_unique<MeshEvaluation>(*cmesh_);
        problem_->mesh = view_.get();
        problem_->dimension = 3;
    }
    void TearDown() override {
        problem_->mesh = nullptr;
        plots.clear();
        view_.reset();
        PlotFixture::TearDown();
    }
    Plot& glcontour(const char* e) {
        Plot& p = plot(PlotKinds::glcontour);
        p.expr_count = 1;
        const int row = p.region_exprs.push();
        p.region_exprs[row].push(Reader(e).read());
        p.exprs.push(Reader(e).read());
        p.titles.append(e);
        p.contours = 5;
        return p;
    }
    void draw(Plot& p) {
        BorrowedEvaluator e(ctx_->index);
        p.do_plot(false, *e, *e);
    }
    /// The palette index of every vertex of the data list's OpenGL cells.
    static std::vector<int> vertex_colours(Plot& p) {
        auto& d = *static_cast<PlotPageDrawing*>(p.drawing);
        std::vector<int> out;
        for (const DecodedOp& op : display_ops(*d.page->list(1))) {
            if (op.code != DLglColorIndexedVerts) continue;
            for (int k = 3; k < op.count(); k += 4) out.push_back(static_cast<int>(op.f(k)));
        }
        return out;
    }

    /// Every vertex of the data list's OpenGL cells: x, y, z and colour.
    static std::vector<std::array<float, 4>> vertices(Plot& p) {
        auto& d = *static_cast<PlotPageDrawing*>(p.drawing);
        std::vector<std::array<float, 4>> out;
        for (const DecodedOp& op : display_ops(*d.page->list(1))) {
            if (op.code != DLglColorIndexedVerts) continue;
            for (int k = 0; k + 3 < op.count(); k += 4)
                out.push_back({op.f(k), op.f(k + 1), op.f(k + 2), op.f(k + 3)});
        }
        return out;
    }
    /// The operand count of the data list's first op of the code.
    static int operands(Plot& p, int code) {
        auto& d = *static_cast<PlotPageDrawing*>(p.drawing);
        for (const DecodedOp& op : display_ops(*d.page->list(1))) {
            if (op.code == code) return op.count();
        }
        return -1;
    }
    /// The index pairs of the data list's OpenGL segments.
    static std::vector<std::pair<int, int>> segments(Plot& p) {
        auto& d = *static_cast<PlotPageDrawing*>(p.drawing);
        std::vector<std::pair<int, int>> out;
        for (const DecodedOp& op : display_ops(*d.page->list(1))) {
            if (op.code != DLglVertIndexedLines) continue;
            for (int k = 0; k + 1 < op.count(); k += 2)
                out.push_back({static_cast<int>(op.operands[static_cast<size_t>(k)]),
                               static_cast<int>(op.operands[static_cast<size_t>(k + 1)])});
        }
        return out;
    }
    Plot& glgrid() {
        Plot& p = plot(PlotKinds::glgrid);
        p.titles.append("GLGRID(x,y,z)");
        for (const char* e : {"x", "y", "z"}) p.exprs.push(Reader(e).read());
        return p;
    }

    PlotPageMaker pages_;
    std::unique_ptr<FieldMesh> cmesh_;
    std::unique_ptr<MeshEvaluation> view_;
};

}  // namespace

TEST_F(GLPages, GlGridSendsFourTrianglesPerFaceAndEachSideOnceAsTwoSegments) {
    // The two tetrahedra show six faces over five corners and nine sides.
    Plot& p = glgrid();
    draw(p);
    EXPECT_EQ(p.titles.count, 1);
    EXPECT_EQ(std::string(p.titles[1].c_str()), "GLGRID(x,y,z)");
    const auto v = vertices(p);
    EXPECT_EQ(v.size(), 5u + 9u);  // one vertex per corner and per side
    EXPECT_EQ(operands(p, DLglVertIndexedCells), 3 * 4 * 6);
    const auto s = segments(p);
    ASSERT_EQ(s.size(), 2u * 9u);
    // Each side is drawn from both corners to its middle, and only once.
    std::set<std::pair<int, int>> seen;
    for (const auto& [a, b] : s) {
        EXPECT_TRUE(seen.insert({std::min(a, b), std::max(a, b)}).second) << a << " " << b;
        ASSERT_GE(a, 1);
        ASSERT_GE(b, 1);
        ASSERT_LE(a, static_cast<int>(v.size()));
        ASSERT_LE(b, static_cast<int>(v.size()));
    }
    // With NOLINES the triangles stay and the segments go.
    Plot& q = glgrid();
    q.nolines = 1;
    draw(q);
    EXPECT_EQ(operands(q, DLglVertIndexedCells), 3 * 4 * 6);
    EXPECT_TRUE(segments(q).empty());
}

TEST_F(GLPages, ARotated3DGridRedrawsItsKeptSceneAndLeavesTheTitles) {
    Plot& p = plot(PlotKinds::mesh_surface);
    p.titles.append("GRID(x,y,z)");
    for (const char* e : {"x", "y", "z"}) {
        const int row = p.region_exprs.push();
        p.region_exprs[row].push(Reader(e).read());
    }
    draw(p);
    ASSERT_NE(p.face_scene, nullptr);
    const std::vector<uint32_t> data = shown_words(p, 1);
    ASSERT_FALSE(data.empty());
    p.view.set_view_angles(120, 200);
    p.redo_plot(nullptr);
    const std::vector<uint32_t> turned = shown_words(p, 1);
    EXPECT_FALSE(turned.empty());
    EXPECT_NE(turned, data);
    EXPECT_EQ(p.titles.count, 1);
}

TEST_F(GLPages, A3DGridWithNothingVisibleIsEmptyAndStillLabelled) {
    Plot& p = plot(PlotKinds::mesh_surface);
    p.titles.append("GRID(x,y,z)");
    for (const char* e : {"x", "y", "z"}) {
        const int row = p.region_exprs.push();
        p.region_exprs[row].push(Reader(e).read());
    }
    p.plotbase->OnRegion.push(7);  // no such region: no face is selected
    draw(p);
    auto& d = *static_cast<PlotPageDrawing*>(p.drawing);
    // The message stays on the page shown, beside the header and footer.
    std::vector<std::string> data, footer;
    for (const PlacedText& t : placed_texts(display_ops(*d.page->list(1)))) data.push_back(t.text);
    for (int n = 3; n <= 4; ++n) {
        for (const PlacedText& t : placed_texts(display_ops(*d.page->list(n))))
            footer.push_back(t.text);
    }
    EXPECT_NE(std::find(data.begin(), data.end(), "EMPTY PLOT DOMAIN"), data.end());
    EXPECT_NE(std::find(footer.begin(), footer.end(), "STATUS"), footer.end());
    EXPECT_EQ(p.titles.count, 1);
}

TEST_F(GLPages, GridsOfA3DProblemShowTheirTitlesAndViewInTheLegend) {
    Plot& gl = glgrid();
    Plot& grid = plot(PlotKinds::mesh_surface);
    grid.titles.append("GRID(x,y,z)");
    for (const char* e : {"x", "y", "z"}) {
        const int row = grid.region_exprs.push();
        grid.region_exprs[row].push(Reader(e).read());
    }
    for (Plot* p : {&gl, &grid}) {
        const std::string title = p->titles[1].c_str();
        SCOPED_TRACE(title);
        draw(*p);
        auto& d = *static_cast<PlotPageDrawing*>(p->drawing);
        std::vector<std::string> legend;
        for (const PlacedText& t : placed_texts(display_ops(*d.page->list(2))))
            legend.push_back(t.text);
        ASSERT_EQ(legend.size(), 2u);
        EXPECT_EQ(legend[0], title);
        EXPECT_EQ(legend[1].rfind("viewpoint(", 0), 0u) << legend[1];
        EXPECT_EQ(p->titles.count, 1);  // the view text is taken off again
    }
}

TEST_F(GLPages, ADistortedGlContourTakesItsValuesWhereTheMeshStands) {
    // Moved 10 along x, the picture lies at 10..11 while x itself runs 0..1:
    // each vertex's colour belongs to its x less 10.
    Plot& p = glcontour("x");
    p.plotbase->gonxtree = Reader("x+10").read();
    p.plotbase->gonytree = Reader("y").read();
    p.plotbase->gonztree = Reader("z").read();
    draw(p);
    const auto v = vertices(p);
    ASSERT_FALSE(v.empty());
    EXPECT_LT(p.range.level_max, 1.1);
    EXPECT_GT(p.range.level_min, -0.1);
    const int L = std::max(p.work_levels.length, 1);
    const double lo = p.range.level_min, diff = p.range.level_max - p.range.level_min;
    std::set<int> colours;
    for (const auto& q : v) {
        EXPECT_GE(q[0], 10 - 1e-6);
        // Float vertices: the level of a value on a band edge may go either way.
        const double x = q[0] - 10;
        const int level = std::clamp(static_cast<int>(std::floor((x - lo) * L / diff)) + 1, 1, L);
        const int near =
            std::clamp(static_cast<int>(std::floor((x + 1e-5 - lo) * L / diff)) + 1, 1, L);
        const int got = static_cast<int>(q[3]);
        EXPECT_TRUE(got == PlotStyle::level_color(&p.style, level, L) ||
                    got == PlotStyle::level_color(&p.style, near, L))
            << q[0] << " colour " << got;
        colours.insert(got);
    }
    EXPECT_GT(colours.size(), 1u);
}

TEST_F(GLPages, AConstantGlContourTakesTheFirstLevelColourEverywhere) {
    Plot& p = glcontour("3");
    draw(p);
    const std::vector<int> colours = vertex_colours(p);
    ASSERT_FALSE(colours.empty());
    const int L = std::max(p.work_levels.length, 1);
    for (int c : colours) EXPECT_EQ(c, PlotStyle::level_color(&p.style, 1, L));
    EXPECT_EQ(p.range.level_min, 3);
    EXPECT_EQ(p.range.level_max, 3);
}

TEST_F(GLPages, ADistortionWithoutAllThreeExpressionsIsAScriptError) {
    Plot& p = glcontour("x");
    p.plotbase->gonxtree = Reader("x").read();
    try {
        draw(p);
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_NE(std::string(e.message.get() ? e.message.get() : "")
                      .find("Must provide X, Y, and Z expressions for distorted grid!"),
                  std::string::npos)
            << (e.message.get() ? e.message.get() : "");
    }
}
