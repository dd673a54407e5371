// SURFACE and GLSURFACE plots drawn into plot pages and read back from the
// data list: the hidden-surface mesh of MESH, painted bands and the titles.
#include <gtest/gtest.h>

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

}  // namespace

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

    PlotPageMaker pages_;
    std::unique_ptr<FieldMesh> cmesh_;
    std::unique_ptr<MeshEvaluation> view_;
};

}  // namespace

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
