// GRID plots of mapped coordinates drawn into plot pages and read back from
// the data list: the lines kept with and without NOLINES, node labels, the
// empty page, and the view text of the rotatable plots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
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

namespace {

using eval_testing::Reader;

/// A problem on a 4 x 4 node grid over [-1, 1]^2 (steps of 2/3) whose
/// plots draw into plot pages.
class GridPages : public graphics_testing::GridPagesFixture {
public:
    GridPages() : GridPagesFixture(true) {}
    Plot& grid() {
        Plot& p = plot(PlotKinds::mesh_mapped);
        p.plotbase->fullgrid = 1;
        p.plotbase->gridmapped = 1;
        p.expr_count = 2;
        for (const char* e : {"x", "y"}) {
            const int row = p.region_exprs.push();
            p.region_exprs[row].push(Reader(e).read());
        }
        p.titles.append("GRID(x,y)");
        return p;
    }
    struct Segment {
        DPoint2 a, b;
    };
    /// The move-draw segments of the data list, in world coordinates.
    static std::vector<Segment> segments(Plot& p) {
        auto& d = *static_cast<PlotPageDrawing*>(p.drawing);
        d.select_list(1);
        d.set_window(d.frame_box, true);
        std::vector<Segment> out;
        DPoint2 at{0, 0};
        for (const DecodedOp& op : display_ops(*d.page->list(1))) {
            if (op.code != DLmove && op.code != DLdraw) continue;
            const DPoint2 q{d.win_x0 + op.f(0) * d.win_xrange, d.win_y0 + op.f(1) * d.win_yrange};
            if (op.code == DLdraw) out.push_back({at, q});
            at = q;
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
    /// Whether the point lies on a side of a computational cell (page
    /// coordinates are floats: 1e-5 of the page).
    bool on_computational_side(const DPoint2& q) const {
        const CoreMesh& m = *cmesh_;
        for (int c = 1; c <= m.ncells; ++c) {
            for (int k = 1; k <= 3; ++k) {
                const DPoint3& a = m.pos[m.nodix(c, k)];
                const DPoint3& b = m.pos[m.nodix(c, k % 3 + 1)];
                const double len = std::hypot(b.x - a.x, b.y - a.y);
                const double cross = (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x);
                const double t = ((q.x - a.x) * (b.x - a.x) + (q.y - a.y) * (b.y - a.y)) / len;
                if (std::fabs(cross) / len < 1e-4 && t > -1e-4 && t < len + 1e-4) return true;
            }
        }
        return false;
    }
};

DPoint2 mid(const DPoint2& a, const DPoint2& b) {
    return DPoint2{(a.x + b.x) / 2, (a.y + b.y) / 2};
}

}  // namespace

TEST_F(GridPages, PlotCellsSplittingOneComputationalCellHaveNoLineBetweenThem) {
    Plot& p = grid();
    draw(p);
    // The plot mesh refines the 18 computational cells many times over.
    ASSERT_GT(p.plotbase->pmesh->ncells, 18);
    const std::vector<Segment> s = segments(p);
    ASSERT_FALSE(s.empty());
    for (const Segment& g : s) {
        EXPECT_TRUE(on_computational_side(mid(g.a, g.b)))
            << mid(g.a, g.b).x << "," << mid(g.a, g.b).y;
    }
    // Every computational side is drawn: the diagonal of the first square
    // (from (-1,-1) to (-1/3,-1/3)) is covered.
    bool diagonal = false;
    for (const Segment& g : s) {
        const DPoint2 q = mid(g.a, g.b);
        if (std::fabs(q.x - q.y) < 1e-4 && q.x < -1.0 / 3 && q.x > -1) diagonal = true;
    }
    EXPECT_TRUE(diagonal);
}

TEST_F(GridPages, NolinesDrawsTheOutlineAndMaterialBorders) {
    // The left column of squares (x < -1/3) is material 2.
    for (int c = 1; c <= cmesh_->ncells; ++c) {
        double cx = 0;
        for (int k = 1; k <= 3; ++k) cx += cmesh_->pos[cmesh_->nodix(c, k)].x / 3;
        if (cx < -1.0 / 3) cmesh_->cellmat[c] = 2;
    }
    Plot& p = grid();
    p.nolines = 1;
    draw(p);
    const std::vector<Segment> s = segments(p);
    ASSERT_FALSE(s.empty());
    bool border = false;
    for (const Segment& g : s) {
        const DPoint2 q = mid(g.a, g.b);
        const bool outline =
            std::fabs(std::fabs(q.x) - 1) < 1e-4 || std::fabs(std::fabs(q.y) - 1) < 1e-4;
        const bool on_border = std::fabs(q.x + 1.0 / 3) < 1e-4;
        EXPECT_TRUE(outline || on_border) << q.x << "," << q.y;
        border = border || on_border;
    }
    EXPECT_TRUE(border);
}

TEST_F(GridPages, CurvedSidesAreDrawnThroughTheirBend) {
    // The bottom boundary y = -1 bent down by b at each side's middle on a
    // quadratic geometry, its sides marked curved boundary sides as the
    // mesher marks them: the outline follows the bend, not the chords.
    const double b = 0.1;
    cmesh_->set_basis(2, 2, 2);
    cmesh_->bulge.resize(cmesh_->nsides, cmesh_->nsides);
    for (int s = 1; s <= cmesh_->nsides; ++s) cmesh_->bulge[s] = {0, 0, 0};
    for (int c = 1; c <= cmesh_->ncells; ++c) {
        for (int k = 1; k <= 3; ++k) {
            int i = 0, j = 0;
            cmesh_->side_nodes2(c, k, i, j);
            if (cmesh_->nabor(c, k) > 0 || cmesh_->pos[i].y > -1 + 1e-9 ||
                cmesh_->pos[j].y > -1 + 1e-9)
                continue;
            const int side = cmesh_->sidix(c, k);
            cmesh_->bulge[side] = {0, -b, 0};
            cmesh_->sidekind[side] = static_cast<uint8_t>(EntityKind::Edge);
            cmesh_->sideflags[side] |= SideFlags::WARPED;
            cmesh_->cellflags[c] |= CellFlags::WARPED;
        }
    }
    for (const bool nolines : {true, false}) {
        SCOPED_TRACE(nolines);
        Plot& p = grid();
        p.nolines = nolines;
        draw(p);
        double lowest = 0;
        for (const Segment& g : segments(p)) lowest = std::min({lowest, g.a.y, g.b.y});
        // The bend of a quadratic side is b at its middle; the refined
        // outline reaches it within the page's float precision.
        EXPECT_LT(lowest, -1 - 0.9 * b);
        EXPECT_GT(lowest, -1 - 1.01 * b);
    }
}

TEST_F(GridPages, LabelnodesWritesEveryNodeNumberIn2D) {
    Plot& p = grid();
    p.labelnodes = 1;
    draw(p);
    const std::vector<std::string> t = texts(p, 1);
    for (int n = 1; n <= 16; ++n) {
        EXPECT_NE(std::find(t.begin(), t.end(), std::to_string(n)), t.end()) << n;
    }
}

TEST_F(GridPages, TheLegendShowsTheTitlesWithoutLevels) {
    Plot& p = grid();
    p.titles.append("second title");
    draw(p);
    const std::vector<std::string> legend = texts(p, 2);
    EXPECT_EQ(legend, (std::vector<std::string>{"GRID(x,y)", "second title"}));
}

TEST_F(GridPages, ViewTextGivesTheAngleFromTheVertical) {
    ViewPoint v;
    v.eye_x = 2;
    v.eye_y = -3;
    v.theta = M_PI / 2 - 0.5;  // an elevation of 0.5 radian
    BString text;
    Plot::view_string(text, v);
    const std::string s = text.text;
    EXPECT_EQ(s.rfind("viewpoint(", 0), 0u) << s;
    EXPECT_NE(s.find("61.35"), std::string::npos) << s;
    EXPECT_EQ(s.back(), ')');
}
