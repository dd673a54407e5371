// The colour-name table, the palette, plot styles with their level colours,
// and the view rectangle's zoom and pan.
#include <gtest/gtest.h>

#include "plot/Palette.h"
#include "plot/PlotStyle.h"
#include "ViewRect.h"
#include "plot/X11ColorTable.h"

namespace {

// Fixture for tests that read or change the process-wide palette. Building it anew before each
// test removes colours that an earlier test added, so the fixed indices can be relied on.
class PaletteTest : public testing::Test {
protected:
    void SetUp() override { process_palette().init(7); }
    static Palette& palette() { return process_palette(); }
    static void expect_rgb(int index, int r, int g, int b) {
        SCOPED_TRACE(index);
        const RGBColor c = palette().rgb(index);
        EXPECT_EQ(c.r, r);
        EXPECT_EQ(c.g, g);
        EXPECT_EQ(c.b, b);
    }
};

}  // namespace

TEST(X11ColorTableTest, NamesMatchIgnoringCaseAndUnknownNamesGiveBlack) {
    for (const char* name : {"DarkOliveGreen", "dark olive green", "darkolivegreen"}) {
        SCOPED_TRACE(name);
        // Case and blanks do not count in the search, so all three spellings reach the same entry,
        // 85, 107, 47.
        const RGBColor c = X11ColorTable::rgb(name);
        EXPECT_EQ(c.r, 85);
        EXPECT_EQ(c.g, 107);
        EXPECT_EQ(c.b, 47);
    }
    const RGBColor unknown = X11ColorTable::rgb("no such colour");
    EXPECT_EQ(unknown.r + unknown.g + unknown.b, 0);
    // A null name is accepted and gives black, like an unknown one.
    EXPECT_EQ(X11ColorTable::rgb(nullptr).r, 0);
    // The top byte is alpha and is fully opaque; red, green and blue follow in that order.
    EXPECT_EQ(X11ColorTable::argb("orange"), 0xFFFFA500u);
    EXPECT_EQ(make_argb(1, 2, 3), 0xFF010203u);
    // The end entry is part of the search.
    EXPECT_STREQ(X11ColorTable::find("nomore").name, "NoMore");
    // The end entry closes the table.
    EXPECT_STREQ(x11_color_entries[X11ColorTable::count() - 1].name, "NoMore");
}

TEST_F(PaletteTest, Has172ColoursInTheirFixedPlaces) {
    EXPECT_EQ(palette().size(), 172);
    EXPECT_EQ(palette().format, 7);
    expect_rgb(1, 0, 0, 0);
    expect_rgb(2, 255, 255, 255);
    expect_rgb(4, 255, 165, 0);
    expect_rgb(5, 255, 255, 100);
    expect_rgb(10, 127, 127, 127);
    expect_rgb(13, 229, 229, 229);
    // Ramp step k sits at index 13 + k, so step 63 is index 76 and step 127 is index 140. The 32
    // greys follow from index 141, grey step k at 140 + k.
    expect_rgb(14, 150, 0, 0);   // ramp step 1
    expect_rgb(24, 200, 0, 0);   // ramp step 11
    expect_rgb(25, 202, 10, 0);  // ramp step 12
    expect_rgb(76, 0, 204, 0);   // ramp step 63
    expect_rgb(140, 242, 0, 242);
    expect_rgb(141, 212, 212, 212);
    expect_rgb(172, 52, 52, 52);
    EXPECT_EQ(palette().ramp.length, 127);
    EXPECT_EQ(palette().ramp[1], 14);
    EXPECT_EQ(palette().grey[32], 172);
    // The second copy is 0xAABBGGRR.
    EXPECT_EQ(palette().colors[4], 0xFFFFA500u);
    EXPECT_EQ(palette().colors_bgr[4], 0xFF00A5FFu);
    // Indices just outside the table, 173 and 0, read as zero.
    EXPECT_EQ(palette().rgb(173).r + palette().rgb(0).g, 0);

    // An added colour goes to the end and its new index is returned. Building the palette again
    // drops it, which brings the size back to 172.
    EXPECT_EQ(palette().add_named("DarkOliveGreen"), 173);
    expect_rgb(173, 85, 107, 47);
    // A second build replaces the first.
    palette().init(7);
    EXPECT_EQ(palette().size(), 172);
}

TEST_F(PaletteTest, LevelColours) {
    struct Case {
        int kind;
        int reverse;
        int a;
        int n;
        int step;  // ramp step (kind 0) or grey step (kinds 1, 2); 0 for white
    };
    // The ramp steps match the middle of each level's band: level 1 of 10 is 0.5 * 12.7 = 6.35,
    // step 6, and level 10 is 9.5 * 12.7 = 120.65, step 121. Reversing mirrors the step, 128 - 6 =
    // 122. With no levels the middle step 63 is used, and a level outside 1..n gives white.
    const Case cases[] = {
        {0, 0, 1, 10, 6},  {0, 0, 10, 10, 121}, {0, 1, 1, 10, 122}, {0, 0, 5, 0, 63},
        {0, 1, 5, 0, 65},  {1, 0, 33, 64, 1},   {1, 0, 64, 64, 32}, {0, 0, 0, 10, 0},
        {0, 0, 11, 10, 0}, {2, 0, 1, 2, 8},     {2, 0, 2, 2, 24},   {2, 0, 3, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.reverse << " " << c.a << " " << c.n);
        PlotStyle style(0, c.reverse, 0, 0);
        style.set_palette(c.kind);
        const int got = PlotStyle::level_color(&style, c.a, c.n);
        if (c.step == 0) {
            EXPECT_EQ(got, palette().white);
        } else if (c.kind == 0) {
            EXPECT_EQ(got, palette().ramp[c.step]);
        } else {
            EXPECT_EQ(got, palette().grey[c.step]);
        }
    }
    // Without a style the first number is taken as a colour index and returned unchanged.
    EXPECT_EQ(PlotStyle::level_color(nullptr, 17, 3), 17);
    PlotStyle other(0, 0, 0, 0);
    other.set_palette(5);
    EXPECT_EQ(PlotStyle::level_color(&other, 1, 2), palette().red);
    // A style without levels gives white rather than dividing by zero.
    other.set_palette(0);
    // The levels are cleared after set_palette, because choosing a palette kind sets the level
    // count itself.
    other.levels = 0;
    EXPECT_EQ(PlotStyle::level_color(&other, 1, 2), palette().white);
}

TEST_F(PaletteTest, StyleDefaultsSizesAndTicks) {
    // Only the low byte of the font and style arguments is kept: 0x102 gives family 2 and 0x203
    // gives style 3.
    PlotStyle style(0, 1, 0x102, 0x203);
    EXPECT_EQ(style.font_family, 2);
    EXPECT_EQ(style.text_style, 3);
    EXPECT_EQ(style.reverse, 1);
    EXPECT_EQ(style.levels, 127);
    EXPECT_EQ(style.frame_color, palette().gray50);
    EXPECT_EQ(style.fifth_color, palette().white);
    EXPECT_EQ(style.title_size, 35.0f);
    EXPECT_EQ(style.label_size, 45.0f);

    // A size of zero leaves the present value alone, so only the label size changes here.
    style.set_sizes(0, 50, 0, 0);
    EXPECT_EQ(style.title_size, 35.0f);
    EXPECT_EQ(style.label_size, 50.0f);
    EXPECT_EQ(style.footer_size, 4.0f);
    EXPECT_EQ(style.header_size, 2.5f);

    style.set_tick_counts(2, 0, 1, 3, 0, 0);
    style.set_ticks(4);
    EXPECT_EQ(style.tick_style, 4);
    EXPECT_EQ(style.x_ticks, 2);
    // Style 4 kept the counts set above, but 6 ends up as style 3 with its own counts, so x_ticks
    // goes from 2 to 5.
    style.set_ticks(6);
    EXPECT_EQ(style.tick_style, 3);
    EXPECT_EQ(style.x_ticks, 5);
    EXPECT_EQ(style.x_labels_vertical, 0);
    EXPECT_EQ(style.y_labels_horizontal, 1);

    style.set_palette(1);
    EXPECT_EQ(style.levels, 32);
    style.set_colors(3, 4, 5, 6, 7);
    style.set_palette(9);
    EXPECT_EQ(style.levels, 2);
    EXPECT_EQ(style.curve_color, 3);  // other kinds keep the colours

    PlotStyle copy(0, 0, 0, 0);
    copy.copy_colors(style);
    // The colours and level count are taken over, while the palette kind of the target stays 0.
    EXPECT_EQ(copy.text_color, 6);
    EXPECT_EQ(copy.levels2, 2);
    EXPECT_EQ(copy.palette_kind, 0);
}

TEST(ViewRectTest, ZoomInTwiceThenOutClampsToThePage) {
    ViewRect v;
    v.zoom_in(0.9f, 0.9f);
    v.zoom_in(0.9f, 0.9f);
    EXPECT_FLOAT_EQ(v.span, 0.25f);
    EXPECT_FLOAT_EQ(v.zoom, 4);
    // The corner is the zoom point less half the span: 0.9 - 0.125 = 0.775.
    EXPECT_FLOAT_EQ(v.corner_x, 0.775f);
    EXPECT_FLOAT_EQ(v.corner_y, 0.775f);
    v.zoom_out(0.9f, 0.9f);
    EXPECT_FLOAT_EQ(v.span, 0.5f);
    // Centring on 0.9 would put the corner at 0.65 and the far edge at 1.15, so the corner is held
    // at 1 - 0.5 = 0.5.
    EXPECT_FLOAT_EQ(v.corner_x, 0.5f);
    EXPECT_FLOAT_EQ(v.corner_y, 0.5f);
    v.zoom_out(0.1f, 0.1f);
    EXPECT_FLOAT_EQ(v.span, 1);
    EXPECT_FLOAT_EQ(v.corner_x, 0);
    // Not zoomed in: zoom out does nothing.
    v.zoom_out_centre();
    EXPECT_FLOAT_EQ(v.span, 1);
    EXPECT_FLOAT_EQ(v.zoom, 1);
}

TEST(ViewRectTest, PanMovesATenthAndStopsAtTheEdge) {
    ViewRect v;
    // At full span there is no room to move, so panning leaves the corner at zero.
    v.pan_left();
    v.pan_down();
    EXPECT_EQ(v.corner_x, 0.0f);
    EXPECT_EQ(v.corner_y, 0.0f);
    v.zoom_in(0.5f, 0.5f);  // span 0.5, corner 0.25
    v.pan_right();
    // Corner and centre move together, both by 0.025.
    EXPECT_FLOAT_EQ(v.corner_x, 0.275f);
    EXPECT_FLOAT_EQ(v.centre_x, 0.525f);
    for (int k = 0; k < 100; ++k) v.pan_up();
    // The upper stop is one minus the span, here 0.5, however often the pan is repeated.
    EXPECT_FLOAT_EQ(v.corner_y, 0.5f);
    for (int k = 0; k < 100; ++k) v.pan_left();
    EXPECT_EQ(v.corner_x, 0.0f);
    v.init();
    EXPECT_EQ(v.centre_x, 0.5f);
}
