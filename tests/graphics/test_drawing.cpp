// The drawing interface: lists and windows, the primitives it writes, the
// composite shapes, contour bands, OpenGL scene ops and the pane it tells.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Drawing.h"
#include "DrawingPane.h"
#include "FDrawing.h"
#include "GraphicsTesting.h"
#include "plot/Palette.h"
#include "plot/PlotStyle.h"
#include "host/GlobalData.h"

namespace {

class RecordingPane : public DrawingPane {
public:
    void show_page(PageList* p) override {
        // Told of the end while the old page still stands, never after.
        if (!p && page) page_alive_when_forgotten = page->DataList != nullptr;
        page = p;
    }
    void redraw() override { ++redraws; }
    void set_pane_flag(int value) override { flag = value; }
    PageList* page = nullptr;
    int redraws = 0;
    int flag = 0;
    bool page_alive_when_forgotten = false;
};

/// A drawing on the data list with the unit window, so page fractions are
/// the world coordinates.
class DrawingTest : public testing::Test {
protected:
    void SetUp() override {
        process_palette().init(7);
        d.style = &style;
        d.select_list(1);
        d.set_window_xy(false, 0, 0, 1, 1);
    }
    std::vector<DecodedOp> ops() { return drawn_ops(*d.page->DataList); }

    PlotStyle style{0, 0, 0, 0};
    Drawing d;
};

/// Twice the signed area of the polygon of (x, y) operand pairs.
double shoelace(const DecodedOp& op) {
    const int n = op.count() / 2;
    double a = 0;
    for (int k = 0; k < n; ++k) {
        const int j = (k + 1) % n;
        a += double(op.f(2 * k)) * op.f(2 * j + 1) - double(op.f(2 * j)) * op.f(2 * k + 1);
    }
    return a / 2;
}

}  // namespace

TEST(DrawingLists, WithoutAPaneThereIsNoCurrentListUntilOneIsSelected) {
    Drawing d;
    EXPECT_EQ(d.current, nullptr);
    d.move_xy(1, 1);  // nowhere to go: nothing happens
    d.select_list(5);
    EXPECT_EQ(d.current, nullptr);
    EXPECT_EQ(d.list_number, 5);
    d.select_list(3);
    EXPECT_EQ(d.current, d.page->HeaderList);
    d.select_list(5);
    EXPECT_EQ(d.current, d.page->HeaderList);
    d.select_list(0);
    EXPECT_EQ(d.current, d.page->HeaderList);
    d.select_list(2);
    EXPECT_EQ(d.current, d.page->LabelList);
    for (int n = 1; n <= 5; ++n) EXPECT_TRUE(d.page->list(n)->load_count == 0) << n;
}

TEST(DrawingLists, APaneIsToldOfThePageAndOfItsEnd) {
    RecordingPane pane;
    PlotStyle style(0, 0, 0, 0);
    PageList* page = nullptr;
    {
        Drawing d(&pane, &style);
        page = d.page;
        EXPECT_EQ(pane.page, d.page);
        EXPECT_EQ(d.current, d.page->DataList);
        EXPECT_EQ(d.style, &style);
        d.set_pane_flag(5);
        EXPECT_EQ(pane.flag, 5);
        d.redraw();
        EXPECT_EQ(pane.redraws, 1);
    }
    EXPECT_NE(page, nullptr);
    EXPECT_EQ(pane.page, nullptr);
    EXPECT_TRUE(pane.page_alive_when_forgotten);
}

TEST(DrawingLists, FDrawingSwapsThenRepaintsOnlyInTheGuiProgram) {
    RecordingPane pane;
    for (ProgramKind kind : {ProgramKind::gui, ProgramKind::batch}) {
        set_program_kind(kind);
        pane.redraws = 0;
        FDrawing d(&pane, nullptr);
        d.move_xy(0, 0);
        d.swap_redraw();  // on the GUI thread: no task
        EXPECT_FALSE(d.page->DataList->is_empty());
        EXPECT_EQ(pane.redraws, kind == ProgramKind::gui ? 1 : 0);
    }
    set_program_kind(ProgramKind::gui);
}

TEST(DrawingWindow, AspectCorrectionKeepsTheLowerLeftCorner) {
    struct Case {
        int list;
        bool aspect;
        double x_range;
        double y_range;
    };
    const Case cases[] = {
        {1, true, 1.003921568627451, 1},  {2, true, 1, 1.9921875}, {3, true, 22.22222222222222, 1},
        {4, true, 14.814814814814815, 1}, {3, false, 1, 1},        {5, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.list << " " << c.aspect);
        Drawing d;
        d.select_list(c.list);
        d.set_window(DRect2{2, 3, 3, 4}, c.aspect);
        EXPECT_DOUBLE_EQ(d.win_xrange, c.x_range);
        EXPECT_DOUBLE_EQ(d.win_yrange, c.y_range);
        const SPoint corner = d.to_page(2, 3);
        EXPECT_EQ(corner.x, 0.0f);
        EXPECT_EQ(corner.y, 0.0f);
    }
    EXPECT_EQ(Drawing::aspect_factor(7), 1.0);
}

TEST_F(DrawingTest, PrimitivesWriteTheirOpsInPageFractions) {
    d.set_window_xy(false, -1, -1, 3, 1);  // x range 4, y range 2
    d.move_xy(1, 0);
    d.line_log_xy(std::exp(1.0), 1, std::exp(-1.0), std::exp(1.0), 3);
    d.rect(DRect2{-1, -1, 3, 1});
    d.color(3, 8);
    d.text_xy("", 0, 0);
    d.text_xy(nullptr, 0, 0);
    d.text(DPoint2{3, 1}, "ab");
    const auto o = ops();
    EXPECT_EQ(codes(o), (std::vector<int>{DLmove, DLline, DLrect, DLcolorop, DLmove, DLmove, DLmove,
                                          DLprint}));
    EXPECT_FLOAT_EQ(o[0].f(0), 0.5f);
    EXPECT_FLOAT_EQ(o[0].f(1), 0.5f);
    // ln e = 1, ln 1 = 0, ln e^-1 = -1, ln e = 1.
    EXPECT_FLOAT_EQ(o[1].f(0), 0.5f);
    EXPECT_FLOAT_EQ(o[1].f(1), 0.5f);
    EXPECT_FLOAT_EQ(o[1].f(2), 0.0f);
    EXPECT_FLOAT_EQ(o[1].f(3), 1.0f);
    EXPECT_EQ(o[2].operands, (std::vector<uint32_t>{0, 0, 0x3f800000u, 0x3f800000u}));
    EXPECT_EQ(o[3].operands[0], 0x00030008u);
    EXPECT_EQ(o[7].count(), 1);
}

TEST_F(DrawingTest, PointListsAreNeverClosedAndEmptyOnesWriteNothing) {
    DPoint2Vector pts;
    d.poly(pts);
    d.polyfill(pts);
    EXPECT_TRUE(ops().empty());

    for (int k = 1; k <= 4; ++k) pts.push(DPoint2{0.1 * k, 0.2 * k});
    DVector x, y;
    for (int k = 1; k <= 5; ++k) x.push(0.1 * k);
    for (int k = 1; k <= 3; ++k) y.push(0.3 * k);
    d.poly(pts);
    d.poly_range(pts, 2, 2);
    d.poly_range(pts, 4, 10);  // stops at the end of the vector
    d.poly_xy(x, y);
    d.polyfill_xy(x, y);
    d.triangle(pts[1], pts[2], pts[3]);
    d.poly_log(pts, 1);
    const auto o = ops();
    ASSERT_EQ(codes(o),
              (std::vector<int>{DLpoly, DLpoly, DLpoly, DLpoly, DLpolyfill, DLpoly, DLpoly}));
    EXPECT_EQ(o[0].count(), 8);
    EXPECT_EQ(o[1].count(), 4);
    EXPECT_FLOAT_EQ(o[1].f(0), 0.2f);
    EXPECT_EQ(o[2].count(), 2);
    EXPECT_EQ(o[3].count(), 6);  // the shorter vector counts
    EXPECT_EQ(o[4].count(), 6);
    EXPECT_EQ(o[5].count(), 6);
    EXPECT_FLOAT_EQ(o[6].f(0), float(std::log(0.1)));
    EXPECT_FLOAT_EQ(o[6].f(1), 0.2f);
}

TEST_F(DrawingTest, FontsTakeTheStylesFamilySizesAndTextStyle) {
    style.set_fonts(2, 3);
    d.label_font(-90);
    d.title_font(0);
    d.txfont_size(7, 0);
    const auto o = ops();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].operands[0], (2u << 24) | (45u << 16) | (3u << 12) | 270u);
    EXPECT_EQ(o[1].operands[0], (2u << 24) | (35u << 16) | (3u << 12));
    EXPECT_EQ(o[2].operands[0], (2u << 24) | (56u << 16) | 0x8000u | (3u << 12));
}

TEST_F(DrawingTest, ArcsAreDrawnAsChords) {
    struct Case {
        double rx, ry, sweep, chord, rotation;
        int lines;
    };
    const Case cases[] = {
        {1, 1, M_PI / 2, 100, 0, 9},  // 10-degree steps
        {1, 1, M_PI / 2, 0.05, 0, 31}, {2, 1, -M_PI / 2, 100, 0, 9},
        {1, 1, 0.1, 100, 0, 5},  // a fifth of the sweep
        {0, 1, M_PI / 2, 100, 0, 0},   {1, 1, 0, 100, 0, 0},
        {1, 1, M_PI / 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rx << " " << c.sweep << " " << c.chord);
        d.arc_lines(DPoint2{c.rx, 0}, c.rx, c.ry, 0, c.sweep, c.chord, c.rotation);
        const auto o = ops();
        ASSERT_EQ(o.size(), size_t(c.lines));
        for (size_t k = 0; k < o.size(); ++k) {
            EXPECT_EQ(o[k].code, DLline);
            if (k > 0) {  // joined chords
                EXPECT_EQ(o[k].f(0), o[k - 1].f(2));
                EXPECT_EQ(o[k].f(1), o[k - 1].f(3));
            }
        }
    }
    // A quarter circle from (1, 0) ends near (0, 1): each chord is the
    // tangent at its midpoint times the step, longer than the true chord by
    // step^2 / 24 (1.3e-3 for 10 degrees).
    d.arc_lines(DPoint2{1, 0}, 1, 1, 0, M_PI / 2, 100, 0);
    auto o = ops();
    ASSERT_EQ(o.size(), 9u);
    EXPECT_NEAR(o[8].f(2), 0.0, 2e-3);
    EXPECT_NEAR(o[8].f(3), 1.0, 2e-3);
    // A rotation turns every step: a quarter turn sends the first chord left.
    d.arc_lines(DPoint2{0, 0}, 1, 1, 0, M_PI / 2, 100, M_PI / 2);
    o = ops();
    ASSERT_EQ(o.size(), 9u);
    EXPECT_LT(o[0].f(2), 0);
}

TEST_F(DrawingTest, ArrowBarbsMirrorAboutTheShaft) {
    d.arrow(DPoint2{0, 0}, DPoint2{1, 0}, 0.1);
    d.arrow_delta(DPoint2{0, 0}, 0, 0.5, 0.2);
    const auto o = ops();
    ASSERT_EQ(codes(o), (std::vector<int>{DLline, DLline, DLline, DLline, DLline, DLline}));
    EXPECT_FLOAT_EQ(o[1].f(2), 1 - 0.0943f);
    EXPECT_FLOAT_EQ(o[1].f(3), -0.0333f);
    EXPECT_FLOAT_EQ(o[2].f(2), 1 - 0.0943f);
    EXPECT_FLOAT_EQ(o[2].f(3), 0.0333f);
    EXPECT_FLOAT_EQ(o[3].f(3), 0.5f);
    EXPECT_FLOAT_EQ(o[4].f(3), 0.5f - 0.0943f);
}

TEST_F(DrawingTest, FilledCellsAndTheirEdges) {
    const DPoint2 p1{0, 0}, p2{1, 0}, p3{0, 1};
    d.triangle_fill(p1, p2, p3, 20, 1, 7);
    auto o = ops();
    ASSERT_EQ(codes(o),
              (std::vector<int>{DLcolorop, DLpolyfill, DLcolorop, DLline, DLline, DLline}));
    EXPECT_EQ(o[0].operands[0], (20u << 16) | 20u);
    EXPECT_EQ(o[1].count(), 8);  // P1 P2 P3 P1
    EXPECT_EQ(o[2].operands[0], (1u << 16) | 20u);
    // P2-P3, P3-P1, P1-P2.
    EXPECT_EQ(o[3].f(0), 1.0f);
    EXPECT_EQ(o[3].f(3), 1.0f);
    EXPECT_EQ(o[4].f(1), 1.0f);
    EXPECT_EQ(o[4].f(2), 0.0f);
    EXPECT_EQ(o[5].f(0), 0.0f);
    EXPECT_EQ(o[5].f(2), 1.0f);
    d.triangle_fill(p1, p2, p3, 20, 1, 0);
    EXPECT_EQ(codes(ops()), (std::vector<int>{DLcolorop, DLpolyfill}));

    // The hexagon's outline runs through the points of the selected edges.
    DPoint2 hex[6];
    for (int k = 0; k < 6; ++k) hex[k] = DPoint2{double(k + 1), 0};
    struct HexCase {
        int flags;
        std::vector<float> xs;  // the outline's points by their x = point number
    };
    const HexCase hexes[] = {
        {1, {1, 2, 3, 1}},       {2, {1, 5, 6, 1}},          {4, {3, 4, 5}},
        {5, {1, 2, 3, 4, 5, 1}}, {7, {1, 2, 3, 4, 5, 6, 1}}, {0x107, {1, 2, 3, 4, 5, 6, 1}},
    };
    for (const HexCase& c : hexes) {
        SCOPED_TRACE(c.flags);
        d.hexagon_fill(hex, 20, 1, c.flags);
        o = ops();
        ASSERT_EQ(codes(o), (std::vector<int>{DLcolorop, DLpolyfill, DLcolorop, DLpoly}));
        EXPECT_EQ(o[0].operands[0], (1u << 16) | 20u);
        EXPECT_EQ(o[1].count(), 14);
        std::vector<float> xs;
        for (int k = 0; k < o[3].count(); k += 2) xs.push_back(o[3].f(k));
        EXPECT_EQ(xs, c.xs);
    }
    d.hexagon_fill(hex, 20, 1, 0x100);
    EXPECT_EQ(codes(ops()), (std::vector<int>{DLcolorop, DLpolyfill}));

    DPoint2 non[9];
    for (int k = 0; k < 9; ++k) non[k] = DPoint2{double(k + 1), 0};
    d.nonagon_fill(non, 20, 1, 3);
    o = ops();
    ASSERT_EQ(codes(o), (std::vector<int>{DLcolorop, DLpolyfill, DLcolorop, DLline, DLline}));
    EXPECT_EQ(o[1].count(), 20);
    EXPECT_EQ(o[3].f(0), 3.0f);  // P3-P1
    EXPECT_EQ(o[4].f(0), 1.0f);  // P1-P2
}

TEST_F(DrawingTest, ContourBandsOfOneTriangle) {
    // v = x over the triangle (0,0), (2,0), (1,1) of area 1: the part below
    // 0.5 and the part above 1.5 are corners of area 1/8 each.
    const DPoint2 p1{0, 0}, p2{2, 0}, p3{1, 1};
    DVector two;
    two.push(0.5);
    two.push(1.5);
    d.contour_fill(p1, p2, p3, two, false, 0, 2, 1);
    auto o = ops();
    ASSERT_EQ(codes(o), (std::vector<int>{DLcolorop, DLpolyfill, DLcolorop, DLpolyfill}));
    const uint32_t c = uint32_t(PlotStyle::level_color(&style, 1, 1));
    EXPECT_EQ(c, process_palette().ramp[64]);
    EXPECT_EQ(o[0].operands[0], (c << 16) | c);
    EXPECT_EQ(o[2].operands[0], (c << 16) | c);
    // The band 0.5..1.5 is closed (its first point repeated); the rest below
    // 0.5 is not. The crossing (1.5, 0) enters the lower part with the value
    // 1.5 - 0.001 * 1.5, so the next crossing on the edge from (0, 0) lies at
    // x = 0.5 * 1.5 / 1.4985 rather than 0.5. Float coordinates: areas to 1e-6.
    const double x_low = 0.5 * 1.5 / 1.4985;
    EXPECT_EQ(o[1].count(), 12);
    EXPECT_NEAR(std::fabs(shoelace(o[1])), 1 - 0.125 - x_low / 4, 1e-6);
    EXPECT_EQ(o[3].count(), 6);
    EXPECT_NEAR(std::fabs(shoelace(o[3])), x_low / 4, 1e-6);

    // Without the fill below the first level only the band is drawn.
    d.contour_fill(p1, p2, p3, two, true, 0, 2, 1);
    EXPECT_EQ(codes(ops()), (std::vector<int>{DLcolorop, DLpolyfill}));

    DVector three;
    for (double l : {1.0, 2.0, 3.0}) three.push(l);
    struct Case {
        double v1, v2, v3;
        bool no_low_fill;
        int fills;
        int color_level;  // level a of level_color (a, 2) of the first fill
    };
    const Case cases[] = {
        {0.1, 0.2, 0.3, false, 1, 1},                            // all below L1: band 1's colour
        {0.1, 0.2, 0.3, true, 0, 0},  {3.5, 4, 5, false, 0, 0},  // all above the highest level
        {2.2, 2.5, 2.9, false, 1, 2},                            // inside band 2
        {0.5, 2.5, 3.5, false, 3, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.v1 << " " << k.v2 << " " << k.v3);
        d.contour_fill(p1, p2, p3, three, k.no_low_fill, k.v1, k.v2, k.v3);
        o = ops();
        int fills = 0;
        for (const DecodedOp& op : o) fills += op.code == DLpolyfill;
        EXPECT_EQ(fills, k.fills);
        if (k.fills > 0) {
            const uint32_t first = uint32_t(PlotStyle::level_color(&style, k.color_level, 2));
            EXPECT_EQ(o[0].operands[0], (first << 16) | first);
        }
    }

    // One level: the part below it takes the middle colour.
    DVector one;
    one.push(1.0);
    d.contour_fill(p1, p2, p3, one, false, 0, 2, 1);
    o = ops();
    ASSERT_EQ(codes(o), (std::vector<int>{DLcolorop, DLpolyfill}));
    EXPECT_EQ(o[0].operands[0] & 0xFFFF, uint32_t(process_palette().ramp[63]));
    EXPECT_NEAR(std::fabs(shoelace(o[1])), 0.5, 1e-6);

    // An empty level list draws nothing.
    d.contour_fill(p1, p2, p3, DVector(), false, 0, 2, 1);
    EXPECT_TRUE(ops().empty());
}

TEST_F(DrawingTest, OpenGlOpsGoToTheDataListWhateverListIsCurrent) {
    d.select_list(3);
    DRect3 box{0, 0, 0, 10, 20, 30};
    d.gl_boundbox(box);
    EXPECT_DOUBLE_EQ(box.xmin, -1);
    EXPECT_DOUBLE_EQ(box.ymax, 22);
    EXPECT_DOUBLE_EQ(box.zmin, -3);
    SPoint4Vector verts;
    verts.push(SPoint4{0, 0, 0, 14});
    verts.push(SPoint4{1, 0, 0, 15});
    verts.push(SPoint4{0, 1, 0, 16});
    LPoint3Vector tris;
    tris.push(LPoint3{1, 2, 3});
    LPointVector segs;
    segs.push(LPoint{1, 2});
    SPoint3Vector line;
    line.push(SPoint3{1, 2, 3});
    line.push(SPoint3{4, 5, 6});
    d.gl_cells(verts, tris);
    d.gl_lines(segs);
    d.gl_line_list(line);
    EXPECT_EQ(d.page->HeaderList->load_count, 0);
    const auto o = ops();
    ASSERT_EQ(codes(o),
              (std::vector<int>{DLglBoundBox, DLglColor4, DLglBegin, DLglLineList, DLglEnd,
                                DLglBegin, DLglColorIndexedVerts, DLglVertIndexedCells, DLglEnd,
                                DLglColor4, DLglBegin, DLglVertIndexedLines, DLglEnd, DLglColor4,
                                DLglBegin, DLglLineList, DLglEnd}));
    // x min, x max, y min, y max, z min, z max of the box as given.
    const float bb[6] = {0, 10, 0, 20, 0, 30};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(o[0].f(k), bb[k]) << k;
    EXPECT_EQ(o[1].f(0), 0.75f);
    EXPECT_EQ(o[2].operands[0], 1u);
    // Twelve edges and the strokes of X (2), Y (3) and Z (3), two vertices each.
    EXPECT_EQ(o[3].count(), 3 * 2 * (12 + 8));
    // Every edge vertex lies on the enlarged box.
    for (int k = 0; k < 24; ++k) {
        const float x = o[3].f(3 * k), y = o[3].f(3 * k + 1), z = o[3].f(3 * k + 2);
        EXPECT_TRUE((x == -1 || x == 11) && (y == -2 || y == 22) && (z == -3 || z == 33)) << k;
    }
    EXPECT_EQ(o[5].operands[0], 4u);
    EXPECT_EQ(o[6].count(), 12);
    EXPECT_EQ(o[6].f(11), 16.0f);
    EXPECT_EQ(o[7].operands, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(o[9].f(0), 0.0f);
    EXPECT_EQ(o[11].operands, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(o[15].count(), 6);
}

TEST(DrawingHelpers, LabelCharactersAndExportHeight) {
    struct Case {
        char (*f)(int);
        int n;
        char c;
    };
    const Case cases[] = {
        {Drawing::label_char, 1, 'a'},   {Drawing::label_char, 26, 'z'},
        {Drawing::label_char, 27, 'A'},  {Drawing::label_char, 52, 'Z'},
        {Drawing::label_char, 53, 'a'},  {Drawing::digit36_char, 0, '0'},
        {Drawing::digit36_char, 9, '9'}, {Drawing::digit36_char, 10, 'A'},
        {Drawing::digit36_char, 37, 0},  {Drawing::digit36_char, -1, 0},
        {Drawing::hex_char, 9, '9'},     {Drawing::hex_char, 11, 'B'},
    };
    for (const Case& c : cases) EXPECT_EQ(c.f(c.n), c.c) << c.n;
    EXPECT_EQ(Drawing::export_height(1001), 750);
    EXPECT_EQ(Drawing::export_height(800), 600);

    FILE* f = std::tmpfile();
    Drawing::print_rect(f, "box", DRect2{0, 1, 2, 3}, "\n");
    std::rewind(f);
    char buf[128] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(buf, "box R(0,2) U(1,3)\n");
}
