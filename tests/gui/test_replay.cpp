// The display-list player: a stored list replays as drawn, pens, colours,
// text and clipping on a recording surface and on real bitmaps, the ops it
// refuses, and the bounding box of a 3-D page.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "DrawList.h"
#include "RecordingSurface.h"
#include "ThreadTesting.h"
#include "WPlayList.h"
#include "plot/Palette.h"
#include "runtime/BFile.h"
#include "runtime/RTException.h"
#include "toolkit/DBounds.h"

namespace fs = std::filesystem;

namespace {

uint32_t bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

void op1(DrawList& list, int code, uint32_t word) {
    list.put_op(code, 1);
    list.put(word);
}

void op_floats(DrawList& list, int code, std::initializer_list<float> values) {
    list.put_op(code, static_cast<int>(values.size()));
    for (float v : values) list.put(bits(v));
}

void op_ints(DrawList& list, int code, std::initializer_list<int> values) {
    list.put_op(code, static_cast<int>(values.size()));
    for (int v : values) list.put(static_cast<uint32_t>(v));
}

/// Every op the writers produce, and the OpenGL ops.
void draw_everything(DrawList& list) {
    list.setplotmap(1, 0.5f, -1.0f, 2.0f, 3.0f);
    list.penwidth(2);
    list.penstyle(1);
    list.pencolor(3);
    list.brushcolor(4);
    list.color(5, 6);
    op1(list, DLcolorop6, (2u << 24) | (0u << 16) | 7u);
    list.penstyle(2);
    op1(list, DLcolorop6, (3u << 24) | (3u << 16) | 8u);
    list.penstyle(0);
    list.move(0.1f, 0.2f);
    list.draw(0.3f, 0.4f);
    list.line(0.0f, 0.0f, 1.0f, 1.0f);
    list.rect_op(DLrect, SRect2{0.1f, 0.1f, 0.4f, 0.5f});
    list.rect_op(DLrectfill, SRect2{0.2f, 0.2f, 0.6f, 0.7f});
    list.movep(5, 6);
    list.drawp(50, 60);
    list.linep(1, 2, 3, 4);
    list.rectp_op(DLrectp, LRect2{10, 20, 30, 40});
    list.rectp_op(DLrectfillp, LRect2{11, 21, 31, 41});
    op_floats(list, DLpoly, {0.1f, 0.1f, 0.5f, 0.9f, 0.9f, 0.1f});
    op_floats(list, DLpolyfill, {0.2f, 0.2f, 0.5f, 0.8f, 0.8f, 0.2f});
    op_ints(list, DLpolyp, {1, 1, 100, 1, 100, 100});
    op_ints(list, DLpolyfillp, {2, 2, 90, 2, 90, 90, 2, 90});
    list.rect_op(DLclipwin, SRect2{0.1f, 0.1f, 0.9f, 0.9f});
    list.clipwinp(LRect2{5, 5, 500, 400});
    list.unclip();
    list.txfont(1, 6, 30, 20.0f);
    list.txcenter(0.5f, 0.5f);
    list.txcolor(9, 1);
    list.print("rotated text");
    list.txfont(2, 0, 0, 10.0f);
    list.txcenter(0.0f, 0.0f);
    list.txcolor(2, 0);
    list.print("plain");
    // A polyline longer than a short count holds.
    list.put_op(DLpoly, 70000);
    for (int k = 0; k < 35000; ++k) {
        list.put(bits(static_cast<float>(k) / 35000.0f));
        list.put(bits(0.5f + 0.25f * std::sin(k * 0.01f)));
    }
    op_floats(list, DLglBoundBox, {-1, 1, -2, 2, -3, 3});
    op1(list, DLglBegin, GL_LINES);
    op1(list, DLglLineWidth, 2);
    op_floats(list, DLglColor4, {0.25f, 0.5f, 0.75f, 1.0f});
    op_floats(list, DLglLineList, {0, 0, 0, 1, 1, 1});
    list.put_op(DLglEnd, 0);
    op_floats(list, DLglColorIndexedVerts, {0, 0, 0, 14, 1, 0, 0, 40.5f, 0, 1, 0, 90});
    op1(list, DLglBegin, GL_TRIANGLES);
    op_ints(list, DLglVertIndexedCells, {1, 2, 3, 3, 2, 1});
    list.put_op(DLglEnd, 0);
    op1(list, DLglBegin, GL_LINES);
    op_ints(list, DLglVertIndexedLines, {1, 2, 2, 3});
    list.put_op(DLglEnd, 0);
    list.put_op(DLend, 0);
}

std::vector<std::string> record(DrawList& list, int width = 1024, int height = 768,
                                int factor = 1) {
    RecordingSurface surface;
    WPlayList player(width, height, 0, factor);
    player.replay(&list, surface, true);
    return surface.calls;
}

std::string failure_of(DrawList& list) {
    try {
        record(list);
    } catch (const RTException& e) {
        return e.message ? e.message.get() : "?";
    }
    return "";
}

class PaletteKind {
public:
    explicit PaletteKind(int kind) : kept_(process_palette().format) {
        process_palette().format = kind;
    }
    ~PaletteKind() { process_palette().format = kept_; }

private:
    int kept_;
};

std::string rgb_text(int index) {
    const RGBColor c = process_palette().rgb(index);
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

}  // namespace

TEST(Replay, StoredListReplaysCallForCallAsDrawn) {
    DrawList drawn;
    draw_everything(drawn);
    drawn.swap();
    const std::vector<std::string> shown = record(drawn);
    ASSERT_GT(shown.size(), 40u);
    // (Clipped to its box, the list's unclip returns to the box: see below.)
    for (const char* kind : {"pen ", "fill ", "outline", "clip ", "line ", "rect ", "polyline ",
                             "polygon ", "font ", "text ", "textcolour ", "glBegin", "glEnd",
                             "glLineWidth", "glColor4f", "glColor3ub", "glVertex3f"}) {
        RecordingSurface probe;
        probe.calls = shown;
        EXPECT_FALSE(probe.with(kind).empty()) << kind;
    }

    const fs::path file = fs::temp_directory_path() / ("replay_" + std::to_string(getpid()));
    {
        BFile f;
        ASSERT_TRUE(f.create(4096, file.c_str()));
        DrawList::write_list(&drawn, f, 4);
        f.close_write();
    }
    DrawList stored;
    {
        BFile f;
        ASSERT_TRUE(f.open_read(4096, file.c_str()));
        DrawList::read_list(&stored, f, 4);
    }
    fs::remove(file);
    stored.swap();
    EXPECT_EQ(record(stored), shown);
    // The plot map of the list reaches the list.
    EXPECT_EQ(stored.map_flags, 1);
    EXPECT_FLOAT_EQ(stored.map_xrange, 2.0f);
}

TEST(Replay, PenWidthsFollowThePageSizeAndReachTheContextAtColourOps) {
    const struct {
        int width, height, first, second;
    } rows[] = {{1024, 768, 1, 3}, {2048, 1536, 2, 6}};
    for (const auto& row : rows) {
        DrawList list;
        list.pencolor(1);
        list.penwidth(3);
        list.line(0, 0, 1, 1);
        list.pencolor(2);
        list.swap();
        RecordingSurface surface;
        WPlayList player(row.width, row.height, 0, 1);
        player.replay(&list, surface, false);
        const std::vector<std::string> pens = surface.with("pen ");
        ASSERT_EQ(pens.size(), 2u);
        EXPECT_NE(pens[0].find(" w=" + std::to_string(row.first) + " "), std::string::npos)
            << pens[0];
        EXPECT_NE(pens[1].find(" w=" + std::to_string(row.second) + " "), std::string::npos)
            << pens[1];
        // The line came before the new pen.
        EXPECT_EQ(surface.calls[1].rfind("line", 0), 0u);
    }
}

TEST(Replay, CombinedColourOpWidthCodeByStyle) {
    const struct {
        int style;  // -1: no style op before
        int code;
    } rows[] = {{0, 1}, {1, 0}, {-1, 0}};
    for (const auto& row : rows) {
        DrawList list;
        list.penwidth(3);
        if (row.style >= 0) list.penstyle(row.style);
        op1(list, DLcolorop6, 5u);  // width code 0, style 0
        list.swap();
        RecordingSurface surface;
        WPlayList player(1024, 768, 0, 1);
        player.replay(&list, surface, false);
        EXPECT_EQ(player.width_code, row.code) << row.style;
        const std::vector<std::string> pens = surface.with("pen ");
        ASSERT_EQ(pens.size(), 1u);
        EXPECT_NE(pens[0].find(" w=1 "), std::string::npos) << pens[0];
    }
}

TEST(Replay, ColourIndexByPaletteKind) {
    const struct { int kind, entry; } rows[] = {{7, 4}, {6, 5}};
    for (const auto& row : rows) {
        PaletteKind kind(row.kind);
        DrawList list;
        list.pencolor(4);
        list.pencolor(100000 & 0xFFFF);  // outside the palette: black
        list.swap();
        const std::vector<std::string> calls = record(list);
        ASSERT_EQ(calls.size(), 3u);  // clip, pen, pen
        EXPECT_EQ(calls[1], "pen " + rgb_text(row.entry) + " w=1 s=0");
        EXPECT_EQ(calls[2], "pen 0,0,0 w=1 s=0");
    }
}

TEST(Replay, TextSizeAndPlacement) {
    const struct {
        uint32_t font;
        int pixels;
    } fonts[] = {{20u << 16, 20},
                 {(160u << 16) | 0x8000u, 20},
                 {(3u << 24) | (40u << 16), 10},
                 {0u, 400}};  // size 0 from a damaged file: one line, no division by 0
    for (const auto& row : fonts) {
        DrawList list;
        op1(list, DLtxfont, row.font);
        list.move(0.5f, 0.5f);
        list.print("abc");
        list.txcenter(0.5f, 0.5f);
        list.print("abcd");
        list.swap();
        const std::vector<std::string> calls = record(list, 400, 400);
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[1], "font 0 0 0 " + std::to_string(row.pixels));
        // Lower-left corner on the current point (200, 200); text 24 x 12.
        EXPECT_EQ(calls[2], "text 'abc' 200 188 0 0");
        // Centred: 32 x 12 about the point.
        EXPECT_EQ(calls[3], "text 'abcd' 184 194 0 0");
    }
}

TEST(Replay, PrintTextEndsAtItsWords) {
    DrawList list;
    list.put_op(DLprint, 2);
    list.put(0x64636261u);  // "abcd"
    list.put(0x68676665u);  // "efgh", no zero byte
    list.put_op(DLprint, 2);
    list.put(0x00636261u);  // "abc" then a zero byte
    list.put(0x68676665u);
    list.swap();
    const std::vector<std::string> text = [&] {
        RecordingSurface s;
        s.calls = record(list);
        return s.with("text ");
    }();
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(text[0].substr(0, 16), "text 'abcdefgh' ");
    EXPECT_EQ(text[1].substr(0, 11), "text 'abc' ");
}

TEST(Replay, OutsideIndicesAndShortOpsAreSkipped) {
    DrawList list;
    op_floats(list, DLglColorIndexedVerts, {0, 0, 0, 14, 1, 0, 0, 15});
    op_ints(list, DLglVertIndexedCells, {1, 2, 3});  // 3 is outside the table
    op_ints(list, DLglVertIndexedLines, {0, 1, 1, 2});
    list.put_op(DLline, 2);  // fewer words than the op reads
    list.put(bits(0.5f));
    list.put(bits(0.5f));
    list.pencolor(1);
    list.swap();
    RecordingSurface s;
    s.calls = record(list);
    EXPECT_TRUE(s.with("glColor3ub").empty());
    EXPECT_EQ(s.with("glVertex3f").size(), 2u);  // only the segment 1-2
    EXPECT_TRUE(s.with("line").empty());
    EXPECT_EQ(s.with("pen ").size(), 1u);  // the op after the short one runs
}

TEST(Replay, CoordinatesFarOutsideAnyWindowAreHeldAtABound) {
    // A damaged list: a line from (1e30, -1e30) to (NaN, 0), beside one
    // from the origin, whose pixels say where the list's (0, 0) lies.
    const float huge = 1e30f, nan = std::numeric_limits<float>::quiet_NaN();
    DrawList list;
    op_floats(list, DLline, {0, 0, 0, 0});
    op_floats(list, DLline, {huge, -huge, nan, 0});
    op_floats(list, DLline, {-huge, std::numeric_limits<float>::infinity(), 0.5f, nan});
    list.swap();
    RecordingSurface s;
    s.calls = record(list);
    const std::vector<std::string> lines = s.with("line ");
    ASSERT_EQ(lines.size(), 3u);
    long v[3][4];
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(std::sscanf(lines[k].c_str(), "line %ld %ld %ld %ld", &v[k][0], &v[k][1], &v[k][2],
                              &v[k][3]),
                  4)
            << lines[k];
    const long ox = v[0][0], oy = v[0][1];
    // Far right and far down (y grows downwards), still well inside an int.
    EXPECT_GT(v[1][0] - ox, 1000000);
    EXPECT_GT(v[1][1] - oy, 1000000);
    EXPECT_LT(v[1][0], 1L << 30);
    EXPECT_EQ(v[1][2], ox);  // NaN: the origin
    EXPECT_EQ(v[1][3], oy);
    EXPECT_LT(v[2][0] - ox, -1000000);
    EXPECT_LT(v[2][1] - oy, -1000000);
    EXPECT_GT(v[2][1], -(1L << 30));
    EXPECT_EQ(v[2][3], oy);
}

TEST(Replay, PixelsOfClipsRectanglesAndText) {
    wxBitmap bitmap(400, 400, 24);
    auto count_coloured = [&](int& minx, int& miny) {
        const wxImage image = bitmap.ConvertToImage();
        int n = 0;
        minx = miny = 10000;
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 400; ++x) {
                if (image.GetRed(x, y) != 255 || image.GetGreen(x, y) != 255 ||
                    image.GetBlue(x, y) != 255) {
                    ++n;
                    minx = std::min(minx, x);
                    miny = std::min(miny, y);
                }
            }
        }
        return n;
    };
    auto play = [&](DrawList& list) {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        WPlayList player(400, 400, 0, 1);
        player.replay(&list, dc, true);
        dc.SelectObject(wxNullBitmap);
    };
    int minx = 0, miny = 0;
    {
        DrawList list;
        list.color(3, 3);
        list.clipwinp(LRect2{10, 10, 19, 19});
        list.rectp_op(DLrectfillp, LRect2{0, 0, 400, 400});
        list.swap();
        play(list);
        EXPECT_EQ(count_coloured(minx, miny), 100);
        EXPECT_EQ(minx, 10);
        EXPECT_EQ(miny, 10);
    }
    {
        DrawList list;
        list.color(3, 3);
        list.rect_op(DLrectfill, SRect2{0.25f, 0.25f, 0.75f, 0.75f});
        list.swap();
        play(list);
        const int n = count_coloured(minx, miny);
        // The pen outlines the 200 x 200 fill: one pixel either way.
        EXPECT_GE(n, 200 * 200);
        EXPECT_LE(n, 201 * 201);
        EXPECT_EQ(minx, 100);
        EXPECT_EQ(miny, 100);
    }
    {
        DrawList list;
        op1(list, DLtxfont, 20u << 16);
        list.txcolor(1, 0);
        list.move(0.25f, 0.5f);
        list.print("HHHH");
        list.swap();
        play(list);
        const wxImage image = bitmap.ConvertToImage();
        int top = 400, bottom = -1;
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 400; ++x) {
                if (image.GetRed(x, y) < 128) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        // The text stands above the current point (y 200), its height within
        // the 20-pixel font.
        EXPECT_LE(bottom, 200);
        EXPECT_GT(bottom - top, 8);
        EXPECT_LE(bottom - top, 20);
    }
}

TEST(Replay, RefusedOpsAndTheBoundingBox) {
    const struct {
        int code;
        const char* message;
    } stops[] = {{DLflood, "FLOOD NOT SUPPORTED"},
                 {DLgetimage, "GETIMAGE NOT SUPPORTED"},
                 {DLputimage, "PUTIMAGE NOT SUPPORTED"}};
    for (const auto& row : stops) {
        DrawList list;
        list.put_op(row.code, 0);
        list.swap();
        EXPECT_EQ(failure_of(list), row.message);
    }

    DBounds box;
    {
        DrawList list;
        list.pencolor(1);
        op_floats(list, DLglBoundBox, {1, 2, 3, 4, 5});
        list.swap();
        std::string message;
        try {
            WPlayList::glboundbox(&list, box);
        } catch (const RTException& e) {
            message = e.message ? e.message.get() : "?";
        }
        EXPECT_NE(message.find("Drawlist DLglBoundBox Inconsistency!"), std::string::npos)
            << message;
    }
    {
        DrawList list;
        list.pencolor(1);
        op_floats(list, DLglBoundBox, {-1, 1, -2, 2, -3, 3});
        list.pencolor(2);
        list.swap();
        WPlayList::glboundbox(&list, box);
        EXPECT_EQ(box.min.x, -1);
        EXPECT_EQ(box.max.x, 1);
        EXPECT_EQ(box.min.y, -2);
        EXPECT_EQ(box.max.y, 2);
        EXPECT_EQ(box.min.z, -3);
        EXPECT_EQ(box.max.z, 3);
        int count = 0;
        EXPECT_EQ(list.get_op(count), DLpencolorop);  // rewound
    }

    DrawList list;
    list.pencolor(1);
    list.swap();
    std::string message;
    Worker worker([&] {
        try {
            record(list);
        } catch (const RTException& e) {
            message = e.message ? e.message.get() : "?";
        }
    });
    ASSERT_EQ(worker.start(), 0);
    worker.wait();
    EXPECT_EQ(message, "Call WPlayList::replay1 from wrong thread!");
}

namespace {

/// A 400 x 400 bitmap that lists are replayed on, clipped, and where its
/// coloured pixels lie.
struct PixelPage {
    wxBitmap bitmap{400, 400, 24};
    void play(DrawList& list) {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        WPlayList player(400, 400, 0, 1);
        player.replay(&list, dc, true);
        dc.SelectObject(wxNullBitmap);
    }
    /// The box around every pixel that is not white; left -1 when none.
    wxRect coloured() const {
        const wxImage image = bitmap.ConvertToImage();
        int x0 = 400, y0 = 400, x1 = -1, y1 = -1;
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 400; ++x) {
                if (image.GetRed(x, y) == 255 && image.GetGreen(x, y) == 255 &&
                    image.GetBlue(x, y) == 255)
                    continue;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
        if (x1 < 0) return wxRect(-1, -1, 0, 0);
        return wxRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    }
};

}  // namespace

TEST(Replay, TheViewRectangleZoomsAndPansThePicture) {
    // A square (0.45, 0.45)-(0.55, 0.55) over the whole 400 x 400 page. The
    // view maps a point p to 400 z (p - corner) across and 400 - 400 z
    // (p - corner) down: zoomed in about the middle (z 2, corner 0.25) the
    // square's left edge 0.45 lands at 160; a pan right moves the corner by
    // a tenth of the way to the centre, to 0.275, so the square moves left.
    DrawList list;
    list.color(3, 3);
    list.rect_op(DLrectfill, SRect2{0.45f, 0.45f, 0.55f, 0.55f});
    list.swap();
    PixelPage page;
    const struct {
        const char* step;
        std::function<void(ViewRect&)> change;
        int left, top;
    } steps[] = {
        {"as drawn", [](ViewRect&) {}, 180, 180},
        {"zoom in", [](ViewRect& v) { v.zoom_in(0.5f, 0.5f); }, 160, 160},
        {"pan right", [](ViewRect& v) { v.pan_right(); }, 140, 160},
        {"pan up", [](ViewRect& v) { v.pan_up(); }, 140, 180},
        {"pan left", [](ViewRect& v) { v.pan_left(); }, 160, 180},
        {"cancel", [](ViewRect& v) { v.init(); }, 180, 180},
    };
    for (const auto& s : steps) {
        s.change(list.view);
        page.play(list);
        const wxRect r = page.coloured();
        // The fill's outline pen may add one pixel at the far edges.
        EXPECT_NEAR(r.x, s.left, 1) << s.step;
        EXPECT_NEAR(r.y, s.top, 1) << s.step;
        const int size =
            s.step == std::string("as drawn") || s.step == std::string("cancel") ? 40 : 80;
        EXPECT_NEAR(r.width, size, 2) << s.step;
        EXPECT_NEAR(r.height, size, 2) << s.step;
    }
}

TEST(Replay, AZoomedListsOwnClipsStayInsideItsArea) {
    // The list takes the left half of the page, as a data area beside its
    // labels; a plot clips to its frame, fills, unclips and draws more.
    // Zoomed in, the frame's clip reaches far past the half: nothing may be
    // drawn over the right half all the same.
    DrawList list;
    list.color(3, 3);
    list.rect_op(DLclipwin, SRect2{0.1f, 0.1f, 0.9f, 0.9f});
    list.rect_op(DLrectfill, SRect2{0, 0, 1, 1});
    list.unclip();
    list.rect_op(DLrectfill, SRect2{0.8f, 0.0f, 1.0f, 1.0f});
    list.clipwinp(LRect2{150, 0, 399, 399});
    list.rect_op(DLrectfill, SRect2{0, 0, 1, 1});
    list.swap();
    list.set_viewport(0, 0, 0.5f, 1);
    list.view.zoom_in(0.5f, 0.5f);
    PixelPage page;
    page.play(list);
    const wxRect r = page.coloured();
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.GetRight(), 199);

    // Replayed without clipping, the list's clips are its own.
    RecordingSurface surface;
    WPlayList player(400, 400, 0, 1);
    player.replay(&list, surface, false);
    EXPECT_EQ(surface.with("unclip").size(), 1u);
    EXPECT_EQ(surface.with("clip 150 0 250 400").size(), 1u);
}
