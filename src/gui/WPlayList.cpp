/*
 * Plays the recorded ops of a display list onto a drawing surface, and writes a whole page of such
 * lists as a PNG or JPEG picture. replay1 resets the drawing state, maps the list's viewport and
 * then takes op after op: the operand words are gathered in words_, their number is compared with
 * needed_words, and op draws or changes state. Pen, colours, font and current point live in the
 * player between ops, so the order of the ops decides the picture. exportbitmap replays the lists
 * of a page one after another into a memory bitmap and saves it.
 */
#include "WPlayList.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "DrawList.h"
#include "PageList.h"
#include "PlotExport.h"
#include "PlotWindow.h"
#include "host/GlobalData.h"
#include "plot/Palette.h"
#include "runtime/BThread.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "toolkit/DBounds.h"

namespace {

/// Truncation toward zero, as every mapping of the lists. A value far
/// outside any window (a damaged or hostile file) is held at a bound that
/// the pixel sums of the replay still add without overflow; NaN is 0.
int32_t whole(float v) {
    constexpr float bound = 16777216.0f;
    // The comparison is written negated so that NaN, which fails every ordering test, lands here
    // too and is told apart by v != v. Both tests must come before the cast, because casting a NaN
    // or an out-of-range float to an integer is undefined. 3e9 gives 16777216, and -7.9 gives -7.
    if (!(v > -bound)) return v != v ? 0 : -16777216;
    if (!(v < bound)) return 16777216;
    return static_cast<int32_t>(v);
}

/// Operand words an op needs at least; an op with fewer is skipped whole.
int needed_words(int code) {
    switch (code) {
        case DLpenwidthop:
        case DLpenstyleop:
        case DLpencolorop:
        case DLbrushcolorop:
        case DLcolorop:
        case DLcolorop6:
        case DLtxfont:
        case DLtxcolor:
        case DLglBegin:
        case DLglLineWidth:
            return 1;
        case DLmove:
        case DLmovep:
        case DLdraw:
        case DLdrawp:
        case DLtxcenter:
            return 2;
        case DLline:
        case DLlinep:
        case DLrect:
        case DLrectp:
        case DLrectfill:
        case DLrectfillp:
        case DLclipwin:
        case DLclipwinp:
        case DLglColor4:
            return 4;
        case DLsetplotmap:
            return 5;
        default:
            // Ops of variable length, such as text, polygons and vertex lists, also end up here;
            // op measures those by the words it really received.
            return 0;
    }
}

}  // namespace

WPlayList::WPlayList(int page_width, int page_height, int, int line_factor)
    : PlotExport(page_width, page_height, line_factor) {}

void WPlayList::replay(DrawList* list, DrawSurface& surface, bool clip) {
    if (DrawList::is_empty(list)) return;
    replay1(list, surface, clip);
}

void WPlayList::replay(DrawList* list, wxDC& dc, bool clip) {
    if (DrawList::is_empty(list)) return;
    DCSurface surface(dc);
    replay1(list, surface, clip);
}

// The offset is chosen once per replay from the palette's format. With an offset of 1, index 0 of
// the list reads palette entry 1.
RGBColor WPlayList::colour(int index) const {
    return palette->rgb(index + colour_offset);
}

SurfacePoint WPlayList::point(int k) const {
    // The caller makes sure that words 2k and 2k+1 exist. The product is truncated before the
    // origin is added, and y is subtracted because pixel rows count downward: with ox 100, oy 400
    // and both scales 50, the pair (0.25, 0.25) gives 12.5, cut to 12, and so the pixel (112,
    // 388).
    const float fx = std::bit_cast<float>(words_[2 * k]);
    const float fy = std::bit_cast<float>(words_[2 * k + 1]);
    return SurfacePoint{ox + whole(static_cast<float>(sx) * fx),
                        oy - whole(static_cast<float>(sy) * fy)};
}

// The width and style ops change only the player's fields; the surface gets the whole pen here,
// when a colour op calls this.
void WPlayList::set_pen(DrawSurface& surface) {
    surface.pen(pen_rgb_, pen_pixels, dash);
}

void WPlayList::replay1(DrawList* list, DrawSurface& surface, bool clip) {
    require_gui_thread("WPlayList::replay1");
    const bool timing = process_switches().timing.load(std::memory_order_relaxed);
    const int32_t start = timing ? GlobalData::timer_ms(0) : 0;

    list->rewind();
    text_cos = 1;
    text_sin = 0;
    // -1 equals no colour or style that a combined colour word can hold, so the first such word
    // counts as a change and sets both.
    pen_index = brush_index = text_index = -1;
    style_code = -1;
    dash = surface_solid;
    text_h = text_v = 0;
    rotated = 0;
    colour_offset = palette->format <= 6 ? 1 : 0;
    pen_rgb_ = RGBColor{};
    cx_ = cy_ = 0;

    list->map_flags = 0;
    set_viewport(list);
    // Width codes count in 1024ths of the longer page side, which keeps line weights in proportion
    // at any picture size. A page of 2048 x 1536 gives a unit of about 2.0005, so code 3 is 6
    // pixels; on a small page the max with 1 keeps thin lines visible.
    pen_unit = (static_cast<float>(std::max(width, height)) + 0.499f) / 1024.0f;
    width_code = base_pen;
    pen_pixels = std::max(1, whole(pen_unit * static_cast<float>(base_pen)));
    clip_ = clip;
    // The box is that of the viewport just mapped, so this has to follow set_viewport.
    if (clip) surface.clip(left, top, right - left, bottom - top);

    int ops = 0, slow = 0;
    int32_t slow_sum = 0;
    bool first = true;
    while (!list->at_end()) {
        int count = 0;
        const int32_t op_start = timing ? GlobalData::timer_ms(0) : 0;
        const int code = list->get_op(count);
        if (timing && first) {
            Log::write_flush(0, "FIRST REPLAY = %d ms\n", GlobalData::timer_ms(start));
            first = false;
        }
        if (code == DLend) break;
        ++ops;
        words_.clear();
        // The second condition stops at the end of a list that was cut off in the middle of an op;
        // words_ then holds fewer words than count says.
        for (int k = 0; k < count && !list->at_end(); ++k) words_.push_back(list->get());
        // The words have been read even when the op is skipped, so the next get_op still starts at
        // an op. A DLline with three words consumes them and draws nothing.
        if (static_cast<int>(words_.size()) >= needed_words(code)) op(code, count, list, surface);
        if (timing) {
            const int32_t took = GlobalData::timer_ms(op_start);
            if (took >= 1) {
                const char* name = draw_list_op_name(code);
                Log::write_flush(0, "#%d %s(%d) = %d ms %s%s\n", ops, name ? name : "?", count,
                                 took, took > 10 ? "*" : "", took > 100 ? "*" : "");
                // Just the ops above 10 ms enter the closing sum. They carry one star in the log,
                // those above 100 ms two.
                if (took > 10) {
                    ++slow;
                    slow_sum += took;
                }
            }
        }
    }
    if (timing) {
        Log::write_flush(0, "REPLAY %d OPS = %d MS\n", ops, GlobalData::timer_ms(start));
        if (slow > 0) Log::write_flush(0, "main sum(%d) = %d\n", slow, slow_sum);
    }
}

// One word sets pen and brush together: colour in bits 0 to 15, style in bits 16 to 23, width code
// in bits 24 to 31. 0x03020007 holds colour 7, style 2 (short dash) and width code 3.
void WPlayList::combined_colour(uint32_t word, DrawSurface& surface) {
    const int c = static_cast<int>(word & 0xFFFF);
    const int s = static_cast<int>((word >> 16) & 0xFF);
    const int k = static_cast<int>((word >> 24) & 0xFF);
    if (c != pen_index) {
        pen_rgb_ = colour(c);
        pen_index = static_cast<int16_t>(c);
    }
    // A dashed pen stays one pixel wide.
    const int code = style_code != 0 ? 0 : (k == 0 ? 1 : k);
    if (code != width_code) {
        pen_pixels = std::max(1, whole(static_cast<float>(code) * pen_unit));
        width_code = static_cast<int16_t>(code);
    }
    if (s != style_code) {
        dash = s == 2 ? surface_short_dash
                      : (s == 3 ? surface_dot_dash : (s == 1 ? surface_long_dash : surface_solid));
        style_code = static_cast<int16_t>(s);
    }
    set_pen(surface);
    if (c != brush_index) brush_index = static_cast<int16_t>(c);
    // The same colour serves as fill, and brush_index remembers it for later filling ops.
    surface.fill_brush(colour(brush_index));
}

void WPlayList::set_font(uint32_t word, DrawSurface& surface) {
    // Layout of the word: angle in degrees in bits 0 to 11, style in bits 12 to 14, the eighths
    // flag in bit 15, size in bits 16 to 23 and family in bits 24 to 31. With the flag, a stored
    // size of 36 means 4.5.
    const int angle = static_cast<int>(word & 0xFFF);
    const int style = static_cast<int>((word >> 12) & 0x7);
    float size = static_cast<float>((word >> 16) & 0xFF);
    if (word & 0x8000) size /= 8;
    int family = static_cast<int>((word >> 24) & 0xFF);
    if (family > 2) family = surface_sans;
    const float box = static_cast<float>(bottom - top);
    // A size of 0 would fit no line: the whole box is one line then.
    const int pixels = size > 0 ? whole(box / size + 0.499f) : whole(box);
    font_height = static_cast<int16_t>(std::max(1, pixels));
    font_family = static_cast<int16_t>(family);
    text_style = static_cast<int16_t>(style);
    text_angle = static_cast<int16_t>(angle);
    text_size = size;
    if (angle != 0) {
        rotated = 1;
        const double radians = angle * M_PI / 180.0;
        text_cos = static_cast<float>(std::cos(radians));
        text_sin = static_cast<float>(std::sin(radians));
    } else {
        // Exact values rather than computed ones keep level text free of rounding in print.
        rotated = 0;
        text_cos = 1;
        text_sin = 0;
    }
    surface.font(family, (style & 2) != 0, (style & 4) != 0, font_height);
}

void WPlayList::print(int count, DrawSurface& surface) {
    if (count == 0 || words_.empty()) return;
    // The text ends at its first zero byte or with its words.
    line_.clear();
    // Each word packs four characters in memory order, so they are copied out as bytes instead of
    // being shifted out.
    for (uint32_t w : words_) {
        char c[4];
        std::memcpy(c, &w, 4);
        int j = 0;
        for (; j < 4 && c[j] != 0; ++j) line_.push_back(c[j]);
        if (j < 4) break;
    }
    int w = 0, h = 0;
    surface.text_extent(line_, w, h);
    int x, y;
    if (text_h == 0 && text_v == 0) {
        x = cx_;
        y = cy_ - h;
    } else {
        const float W = static_cast<float>(w), H = static_cast<float>(h);
        // text_h and text_v are fractions of the text's width and height that lie left of and
        // above the current point, turned by the text angle. With both 0.5, angle 0 and a text of
        // 80 x 20, x is cx_ - 40 and y is cy_ - 10, which centres the text on the point.
        x = cx_ - whole(text_cos * text_h * W) + whole(text_sin * (text_v - 1) * H);
        y = cy_ + whole(text_sin * text_h * W) + whole(text_cos * (text_v - 1) * H);
    }
    surface.text(line_, x, y, rotated != 0, text_angle);
}

// Runs one op whose operands are in words_. real, integer and point index without a check, so ops
// of fixed length depend on the needed_words test in replay1, and the others bound their loops by
// n. Codes ending in p carry integer pixels; their counterparts carry floats that go through the
// viewport mapping.
void WPlayList::op(int code, int count, DrawList* list, DrawSurface& surface) {
    auto real = [&](int k) { return std::bit_cast<float>(words_[static_cast<size_t>(k)]); };
    auto integer = [&](int k) { return static_cast<int32_t>(words_[static_cast<size_t>(k)]); };
    const int n = static_cast<int>(words_.size());
    switch (code) {
        case DLpenwidthop: {
            const int w = integer(0);
            if (w != width_code) {
                pen_pixels = std::max(1, whole(static_cast<float>(w) * pen_unit));
                width_code = static_cast<int16_t>(w);
            }
            break;
        }
        case DLpenstyleop: {
            const int s = static_cast<int>(words_[0] & 0xFF);
            style_code = static_cast<int16_t>(s);
            // Any style but 0 narrows the pen to one pixel, even a code above 3, which is drawn
            // solid.
            if (s == 0) {
                dash = surface_solid;
            } else {
                pen_pixels = 1;
                dash = s == 1 ? surface_long_dash
                              : (s == 2 ? surface_short_dash
                                        : (s == 3 ? surface_dot_dash : surface_solid));
            }
            break;
        }
        case DLpencolorop:
            pen_index = static_cast<int16_t>(words_[0] & 0xFFFF);
            pen_rgb_ = colour(pen_index);
            set_pen(surface);
            break;
        case DLbrushcolorop:
            brush_index = static_cast<int16_t>(words_[0] & 0xFFFF);
            surface.fill_brush(colour(brush_index));
            break;
        case DLcolorop:
            // The high half is the pen and the low half the brush: 0x00050002 draws lines in
            // colour 5 and fills in colour 2.
            pen_index = static_cast<int16_t>(words_[0] >> 16);
            pen_rgb_ = colour(pen_index);
            set_pen(surface);
            brush_index = static_cast<int16_t>(words_[0] & 0xFFFF);
            surface.fill_brush(colour(brush_index));
            break;
        case DLcolorop6:
            combined_colour(words_[0], surface);
            break;
        case DLmove: {
            const SurfacePoint p = point(0);
            cx_ = p.x;
            cy_ = p.y;
            break;
        }
        case DLmovep:
            cx_ = integer(0);
            cy_ = integer(1);
            break;
        case DLdraw: {
            const SurfacePoint p = point(0);
            surface.line(cx_, cy_, p.x, p.y);
            cx_ = p.x;
            cy_ = p.y;
            break;
        }
        case DLdrawp:
            surface.line(cx_, cy_, integer(0), integer(1));
            cx_ = integer(0);
            cy_ = integer(1);
            break;
        case DLline: {
            const SurfacePoint a = point(0), b = point(1);
            surface.line(a.x, a.y, b.x, b.y);
            // The second end becomes the current point, so a following DLdraw continues the line
            // from there.
            cx_ = b.x;
            cy_ = b.y;
            break;
        }
        case DLlinep:
            surface.line(integer(0), integer(1), integer(2), integer(3));
            cx_ = integer(2);
            cy_ = integer(3);
            break;
        case DLrect:
        case DLrectfill: {
            const LRect2 r = map_rect(real(0), real(1), real(2), real(3));
            if (code == DLrect) {
                surface.outline_brush();
            } else {
                // Outline ops switch the surface's brush, so each filling op sets its colour again
                // from brush_index instead of counting on the last brush op.
                surface.fill_brush(colour(brush_index));
            }
            surface.rectangle(r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin);
            break;
        }
        case DLrectp:
        case DLrectfillp:
            if (code == DLrectp) {
                surface.outline_brush();
            } else {
                surface.fill_brush(colour(brush_index));
            }
            surface.rectangle(integer(0), integer(1), integer(2) - integer(0),
                              integer(3) - integer(1));
            break;
        case DLpoly:
        case DLpolyfill:
        case DLpolyp:
        case DLpolyfillp: {
            points_.clear();
            const bool pixels = code == DLpolyp || code == DLpolyfillp;
            // A last word without a partner is dropped: seven words make three points.
            for (int k = 0; 2 * k + 1 < n; ++k) {
                points_.push_back(pixels ? SurfacePoint{integer(2 * k), integer(2 * k + 1)}
                                         : point(k));
            }
            if (points_.empty()) break;
            if (code == DLpoly || code == DLpolyp) {
                surface.polyline(points_);
            } else {
                surface.fill_brush(colour(brush_index));
                surface.polygon(points_);
            }
            break;
        }
        case DLflood:
            // These three cases have no break: control must not come back from trap, or it would
            // run on into the next case and at last into print.
            trap("FLOOD NOT SUPPORTED");
        case DLgetimage:
            trap("GETIMAGE NOT SUPPORTED");
        case DLputimage:
            trap("PUTIMAGE NOT SUPPORTED");
        case DLprint:
            print(count, surface);
            break;
        case DLclipwin: {
            const LRect2 r = map_rect(real(0), real(1), real(2), real(3));
            // A clip box includes its last pixel: columns 10 to 19 make a width of 10. The
            // rectangle ops pass the plain difference, 9, instead.
            clip_within(surface, r.xmin, r.ymin, r.xmax - r.xmin + 1, r.ymax - r.ymin + 1);
            break;
        }
        case DLclipwinp:
            clip_within(surface, integer(0), integer(1), integer(2) - integer(0) + 1,
                        integer(3) - integer(1) + 1);
            break;
        case DLunclip:
            unclip(surface);
            break;
        case DLtxfont:
            set_font(words_[0], surface);
            break;
        case DLtxcenter:
            text_h = real(0);
            text_v = real(1);
            break;
        case DLtxcolor:
            text_index = static_cast<int16_t>(words_[0] & 0xFFFF);
            surface.text_colour(colour(text_index), (words_[0] & 0x10000) != 0);
            break;
        case DLsetplotmap:
            // The map is stored in the list, not in the player. Since replay1 clears the flags at
            // its start, flags found there after a replay were set by that replay.
            list->map_flags = static_cast<uint16_t>(words_[0] & 0xFFFF);
            list->map_x0 = real(1);
            list->map_y0 = real(2);
            list->map_xrange = real(3);
            list->map_yrange = real(4);
            break;
        case DLglBegin:
            surface.gl_begin(integer(0));
            break;
        case DLglEnd:
            surface.gl_end();
            break;
        case DLglLineWidth:
            surface.gl_line_width(static_cast<float>(integer(0)));
            break;
        case DLglColor4:
            surface.gl_colour4(real(0), real(1), real(2), real(3));
            break;
        case DLglLineList:
            for (int k = 0; 3 * k + 2 < n; ++k) {
                surface.gl_vertex(real(3 * k), real(3 * k + 1), real(3 * k + 2));
            }
            break;
        case DLglColorIndexedVerts: {
            // Four words make one vertex and a remainder is ignored, so ten words give two. The
            // table is replaced as a whole, and an op without words empties it.
            const size_t m = static_cast<size_t>(n / 4);
            if (vertices.size() != m) vertices.resize(m);
            for (size_t k = 0; k < m; ++k) {
                vertices[k] =
                    Vertex{real(4 * k), real(4 * k + 1), real(4 * k + 2), real(4 * k + 3)};
            }
            break;
        }
        case DLglVertIndexedCells:
        case DLglVertIndexedLines: {
            // A list read from a file is outside input: an index outside the
            // table skips its triangle or segment.
            const int corners = code == DLglVertIndexedCells ? 3 : 2;
            const int64_t table = static_cast<int64_t>(vertices.size());
            // An incomplete group at the end is left out: eight indices make two triangles.
            for (int k = 0; corners * k + corners - 1 < n; ++k) {
                bool inside = true;
                for (int j = 0; j < corners; ++j) {
                    const int64_t v = integer(corners * k + j);
                    if (v < 1 || v > table) inside = false;
                }
                // All corners are tested before any is sent. A triangle sent in part would shift
                // the grouping of every vertex that follows before gl_end.
                if (!inside) continue;
                for (int j = 0; j < corners; ++j) {
                    const Vertex& v = vertices[static_cast<size_t>(integer(corners * k + j) - 1)];
                    if (corners == 3) {
                        // The vertex value picks the palette entry directly, without
                        // colour_offset. Segments set no colour and keep the one in force.
                        const RGBColor c = palette->rgb(static_cast<int>(v.value));
                        surface.gl_colour3(c.r, c.g, c.b);
                    }
                    surface.gl_vertex(v.x, v.y, v.z);
                }
            }
            break;
        }
        default:
            // Ops that are not drawn have consumed their words.
            break;
    }
}

void WPlayList::clip_within(DrawSurface& surface, int x, int y, int w, int h) {
    if (!clip_) {
        surface.clip(x, y, w, h);
        return;
    }
    // Zoomed in, a plot's clip to its frame reaches past the list's area.
    const int64_t x0 = std::max<int64_t>(x, left), y0 = std::max<int64_t>(y, top);
    // The far edges are added in 64 bits because x + w can exceed the range of int. With a box
    // from 0 to 500, a clip at -200 of width 1000 becomes 0 to 500.
    const int64_t x1 = std::min<int64_t>(int64_t{x} + w, right);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + h, bottom);
    // A clip wholly outside the box would get a negative size; it is held at 0, so nothing is
    // drawn: start 600 against a right edge of 500 gives width 0.
    surface.clip(static_cast<int>(x0), static_cast<int>(y0),
                 static_cast<int>(std::max<int64_t>(0, x1 - x0)),
                 static_cast<int>(std::max<int64_t>(0, y1 - y0)));
}

void WPlayList::unclip(DrawSurface& surface) {
    if (clip_) {
        surface.clip(left, top, right - left, bottom - top);
    } else {
        surface.unclip();
    }
}

void WPlayList::glboundbox(DrawList* list, DBounds& box) {
    if (DrawList::is_empty(list)) return;
    list->rewind();
    while (!list->at_end()) {
        int count = 0;
        const int code = list->get_op(count);
        if (code == DLend) break;
        if (code == DLglBoundBox) {
            if (count != 6) {
                // Rewinding first leaves the list at its start even if the error call does not
                // return.
                list->rewind();
                Exec_Error("Drawlist DLglBoundBox Inconsistency!");
            }
            float v[6];
            for (float& f : v) f = list->get_float();
            // The six floats come as minimum and maximum per axis: 0 1 0 2 0 3 gives the corners
            // (0, 0, 0) and (1, 2, 3).
            box.min = DPoint3{v[0], v[2], v[4]};
            box.max = DPoint3{v[1], v[3], v[5]};
            break;
        }
        // The words of other ops must be read past, or get_op would take an operand for an op.
        for (int k = 0; k < count && !list->at_end(); ++k) list->get();
    }
    list->rewind();
}

int wplaylist::exportbitmap(WPlayList& player, const char* name, int kind, PageList* page,
                            PlotWindow* window) {
    require_gui_thread("wplaylist::exportbitmap");
    std::string path = name ? name : "";
    const char* extension = kind == 5 ? ".jpg" : ".png";
    if (!ends_with_extension(path, extension)) path += extension;
    wxBitmap bitmap(player.width, player.height);
    wxMemoryDC dc(bitmap);
    // A new bitmap has undefined pixels, so it is painted white before anything is drawn.
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    DrawList* lists[4] = {page->DataList, page->LabelList, page->HeaderList, page->FooterList};
    int first = 0;
    if (window) {
        wxBitmap* image = PlotWindow::glimage(window);
        if (image && image->IsOk() && image->GetWidth() > 0 && image->GetHeight() > 0) {
            // The image is stretched to 64% of the page width and 85% of its height, without
            // keeping its proportions. On a page of 1000 x 800, an image of 500 x 400 starts at
            // (20, 48) with scales 1.28 and 1.7 and covers 640 x 680.
            dc.SetDeviceOrigin(player.width / 50, 6 * player.height / 100);
            dc.SetUserScale(0.64 * player.width / image->GetWidth(),
                            0.85 * player.height / image->GetHeight());
            dc.DrawBitmap(*image, 0, 0, false);
            // The lists are played in page pixels, so origin and scale must be back to neutral
            // before the replays.
            dc.SetDeviceOrigin(0, 0);
            dc.SetUserScale(1, 1);
        }
        // The image belongs to this function once glimage has returned it; deleting null does
        // nothing. The data list is skipped even if no usable image came back.
        delete image;
        first = 1;
    }
    for (int k = first; k < 4; ++k) player.replay(lists[k], dc, true);
    // The bitmap has to be released from the device context before it is saved.
    dc.SelectObject(wxNullBitmap);
    if (kind == 4) {
        bitmap.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
    } else if (kind == 5) {
        bitmap.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_JPEG);
    }
    return 1;
}
