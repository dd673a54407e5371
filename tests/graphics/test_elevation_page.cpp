// The ELEVATION page as its display lists hold it: the frame and the curve
// in the data list, the vertex marks in red, the outline, the path line and
// the legend in the label list; a hole breaks the curve into two polylines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../engine/plot/PlotLineTesting.h"
#include "GraphicsTesting.h"
#include "PlotPageDrawing.h"
#include "plot/Palette.h"
#include "plot/Plot.h"

namespace {

using namespace plot_line_testing;
using eval_testing::Reader;

/// A text of a list with the text colour in force.
struct ColouredText {
    std::string text;
    int colour;
};

std::vector<ColouredText> coloured_texts(const std::vector<DecodedOp>& ops) {
    std::vector<ColouredText> out;
    int colour = -1;
    for (const DecodedOp& op : ops) {
        if (op.code == DLtxcolor) colour = static_cast<int>(op.operands[0] & 0xFFFF);
        if (op.code == DLprint) out.push_back({op_text(op), colour});
    }
    return out;
}

/// The point lists (page fractions) of the list's polylines.
std::vector<std::vector<DPoint2>> polylines(const std::vector<DecodedOp>& ops) {
    std::vector<std::vector<DPoint2>> out;
    for (const DecodedOp& op : ops) {
        if (op.code != DLpoly) continue;
        std::vector<DPoint2> pts;
        for (int k = 0; k + 1 < op.count(); k += 2) pts.push_back({op.f(k), op.f(k + 1)});
        out.push_back(pts);
    }
    return out;
}

class ElevationPage : public LineFixture {
public:
    void SetUp() override {
        LineFixture::SetUp();
        process_palette().init(7);
        set_plot_drawing_maker(&pages);
    }
    ElevationPlot& elevation(const DPoint3& a, const DPoint3& b) {
        auto& p = static_cast<ElevationPlot&>(plot(PlotKinds::elevation));
        p.plotbase->fromto = 1;
        p.plotbase->fromtree = new Tree(a);
        p.plotbase->totree = new Tree(b);
        p.region_exprs.allocate(1, 0);
        p.region_exprs[1].push(Reader("x").read());  // u = x
        p.expr_count = 1;
        p.expr_names.append(BString("u"));
        p.titles.append(BString("u"));
        BorrowedEvaluator e(ctx_->index), e2(ctx_->index);
        p.do_plot(false, *e, *e2);
        return p;
    }
    static PlotPageDrawing& drawing(Plot& p) { return *static_cast<PlotPageDrawing*>(p.drawing); }

    PlotPageMaker pages;
};

TEST_F(ElevationPage, RisingCurveVertexMarksAndPathOutline) {
    square(5);
    ElevationPlot& p = elevation({0, 0, 0}, {1, 0, 0});
    PlotPageDrawing& d = drawing(p);
    const std::vector<DecodedOp> data = display_ops(*d.page->DataList);
    // The frame, then one curve of the 102 nodes (101 pieces) rising from 0 to 1.
    const std::vector<int> c = codes(data);
    EXPECT_NE(std::find(c.begin(), c.end(), DLrect), c.end());
    std::vector<std::vector<DPoint2>> curves;
    for (const auto& pl : polylines(data)) {
        if (pl.size() > 10) curves.push_back(pl);
    }
    ASSERT_EQ(curves.size(), 1u);
    const std::vector<DPoint2>& pts = curves[0];
    EXPECT_EQ(pts.size(), 102u);
    for (size_t k = 1; k < pts.size(); ++k) {
        EXPECT_GT(pts[k].x, pts[k - 1].x) << k;
        EXPECT_GT(pts[k].y, pts[k - 1].y) << k;
    }
    const int red = d.fixed_color(FixedColor::red);
    std::vector<std::string> marks, others;
    for (const ColouredText& t : coloured_texts(data)) {
        (t.colour == red ? marks : others).push_back(t.text);
    }
    EXPECT_EQ(marks, (std::vector<std::string>{"1", "2"}));
    // The curve's tag in its level colour.
    bool tagged = false;
    for (const ColouredText& t : coloured_texts(data)) {
        tagged = tagged || (t.text == "1" && t.colour == d.level_color(1, 1));
    }
    EXPECT_TRUE(tagged);

    const std::vector<DecodedOp> labels = display_ops(*d.page->LabelList);
    std::vector<std::string> legend;
    for (const ColouredText& t : coloured_texts(labels)) legend.push_back(t.text);
    EXPECT_NE(std::find(legend.begin(), legend.end(), "1: u"), legend.end());
    // The outline's sides (16 boundary sides of the 4 x 4 grid), then the
    // path line in blue.
    int lines = 0, blue_lines = 0, pen = -1;
    for (const DecodedOp& op : labels) {
        if (op.code == DLpencolorop) pen = static_cast<int>(op.operands[0]);
        if (op.code == DLline) {
            ++lines;
            blue_lines += pen == d.fixed_color(FixedColor::blue);
        }
    }
    EXPECT_EQ(blue_lines, 1);
    EXPECT_EQ(lines, 17);
}

TEST_F(ElevationPage, HoleGivesTwoPolylines) {
    square(5);
    hole(0.25, 0.25, 0.5, 0.5);
    ElevationPlot& p = elevation({0, 0.4, 0}, {1, 0.4, 0});
    const std::vector<DecodedOp> data = display_ops(*drawing(p).page->DataList);
    int runs = 0;
    for (const auto& pl : polylines(data)) runs += pl.size() > 10;
    EXPECT_EQ(runs, 2);
}

}  // namespace
