// VECTOR plots drawn into plot pages and read back from the data list: the
// colour bands of the magnitude, arrow lengths with and without NORM,
// headless strokes, a fixed magnitude range and the empty-domain page.
#include <gtest/gtest.h>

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

/// A problem on a 4 x 4 node grid over [-1, 1]^2 whose plots draw into
/// plot pages; vector samples every 0.5.
class VectorPages : public graphics_testing::GridPagesFixture {
public:
    /// VECTOR(vx, vy): the pair as the parser builds it.
    Plot& vector(const std::string& vx, const std::string& vy) {
        Plot& p = plot(PlotKinds::vector);
        p.plotbase->fullgrid = 1;
        p.plotbase->vectors = 1;
        p.plotbase->npointx = 5;
        p.expr_count = 1;
        const int row = p.region_exprs.push();
        Tree* pair = new Tree(TreeOp::vector, TextLoc());
        pair->left = Reader(vx).read();
        pair->right = Reader(vy).read();
        pair->valclass = ValueClass::Vector;
        p.region_exprs[row].push(pair);
        p.titles.append("v");
        p.contours = 10;
        return p;
    }
    /// A line of the data list in world coordinates with its pen.
    struct Line {
        int pen;
        DPoint2 a, b;
        double length() const { return std::hypot(b.x - a.x, b.y - a.y); }
    };
    /// The data list's lines drawn in a level colour: the arrows.
    static std::vector<Line> arrow_lines(Plot& p) {
        const int bands = p.work_levels.length;
        auto level_pen = [&](int pen) {
            for (int k = 1; k <= bands; ++k) {
                if (pen == PlotStyle::level_color(&p.style, k, bands)) return true;
            }
            return false;
        };
        auto& d = *static_cast<PlotPageDrawing*>(p.drawing);
        d.select_list(1);
        d.set_window(d.frame_box, true);
        std::vector<Line> out;
        int pen = -1;
        for (const DecodedOp& op : display_ops(*d.page->list(1))) {
            if (op.code == DLpencolorop) pen = static_cast<int>(op.operands[0] & 0xFFFF);
            if (op.code != DLline || !level_pen(pen)) continue;
            auto w = [&](int k) {
                return DPoint2{d.win_x0 + op.f(k) * d.win_xrange,
                               d.win_y0 + op.f(k + 1) * d.win_yrange};
            };
            out.push_back({pen, w(0), w(2)});
        }
        return out;
    }
    /// Shafts of drawn arrows: every third line (shaft, then two barbs).
    static std::vector<Line> shafts(Plot& p) {
        std::vector<Line> all = arrow_lines(p), out;
        for (size_t k = 0; k < all.size(); k += 3) out.push_back(all[k]);
        return out;
    }
};

}  // namespace

TEST_F(VectorPages, EqualMagnitudesSpanOnePercentAndTakeTheTopBand) {
    Plot& p = vector("3", "4");
    draw(p);
    const int bands = p.work_levels.length;
    ASSERT_GE(bands, 1);
    // The scale is 4.95 .. 5 (1 % of the largest): its first and last
    // levels lie inside it.
    EXPECT_GE(p.work_levels[1], 4.95 - 1e-12);
    EXPECT_LE(p.work_levels[bands], 5 + 1e-12);
    const std::vector<Line> s = shafts(p);
    ASSERT_GE(s.size(), 9u);
    const double spacing = p.plotbase->vxspace;
    EXPECT_NEAR(spacing, 0.5, 1e-12);
    for (const Line& l : s) {
        EXPECT_EQ(l.pen, PlotStyle::level_color(&p.style, bands, bands));
        // Without NORM the largest arrow is two sample spacings long; page
        // coordinates are floats, so 1e-5 of the page.
        EXPECT_NEAR(l.length(), 2 * spacing, 1e-4);
        EXPECT_NEAR((l.b.y - l.a.y) / (l.b.x - l.a.x), 4.0 / 3, 1e-3);
    }
}

TEST_F(VectorPages, NormGivesOneSpacingAndWithoutItLengthsScaleWithMagnitude) {
    for (const bool norm : {true, false}) {
        SCOPED_TRACE(norm);
        Plot& p = vector("x", "y");
        p.norm = norm;
        draw(p);
        const std::vector<Line> s = shafts(p);
        ASSERT_GE(s.size(), 8u);
        const double spacing = p.plotbase->vxspace;
        double largest = 0;
        for (const Line& l : s) largest = std::max(largest, std::hypot(l.a.x, l.a.y));
        for (const Line& l : s) {
            const double m = std::hypot(l.a.x, l.a.y);  // |(x, y)| at its base point
            const double expected = norm ? spacing : 2 * spacing * m / largest;
            EXPECT_NEAR(l.length(), expected, 1e-4);
        }
    }
}

TEST_F(VectorPages, NotipsDrawsCentredStrokesAndZeroVectorsDrawNothing) {
    Plot& p = vector("x", "0");
    p.notips = 1;
    draw(p);
    const std::vector<Line> all = arrow_lines(p);
    int strokes = 0;
    for (const Line& l : all) {
        ++strokes;
        // Centred on a base point of the 0.5 grid, horizontal.
        const DPoint2 mid{(l.a.x + l.b.x) / 2, (l.a.y + l.b.y) / 2};
        EXPECT_NEAR(mid.x * 2, std::round(mid.x * 2), 1e-4);
        EXPECT_NEAR(l.a.y, l.b.y, 1e-5);
    }
    EXPECT_GT(strokes, 0);
    Plot& zero = vector("0", "0");
    draw(zero);
    EXPECT_TRUE(arrow_lines(zero).empty());
}

TEST_F(VectorPages, FixedRangeHidesMagnitudesOutsideIt) {
    Plot& p = vector("x", "y");
    p.fixed_range = 1;
    p.range_min = Reader("0.6").read();
    p.range_max = Reader("1.2").read();
    draw(p);
    const std::vector<Line> s = shafts(p);
    ASSERT_FALSE(s.empty());
    for (const Line& l : s) {
        const double m = std::hypot(l.a.x, l.a.y);
        EXPECT_GE(m, 0.6 - 1e-6);
        EXPECT_LE(m, 1.2 + 1e-6);
    }
}
