/*
 * Turns the display lists of a plot page into an EPS or SVG picture. A page call opens the file,
 * writes the header, replays four lists in order and closes the file, also when an exception
 * passes through. For each list, start_list sets the mapping from page fractions to pixels and
 * forgets the old colours; then each op is read with its operands, state_op takes the ops that
 * change settings, and the list writer draws the rest. Operands, points, pixels and text are
 * scratch members shared by these steps, so nothing in them may be kept across ops.
 */
#include "PlotExport.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "DrawList.h"
#include "PageList.h"
#include "plot/Palette.h"
#include "host/Dialog.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// The integer part of a pixel value. Values from a damaged list may be
/// huge or not numbers at all; they are held to a range every int holds.
int32_t whole(float v) {
    // NaN has to go first: it fails both range tests, and casting it to an integer is undefined.
    // Other values lose their fraction towards zero, 2.9 to 2 and -2.9 to -2.
    if (std::isnan(v)) return 0;
    if (v > 1e9f) return 1000000000;
    if (v < -1e9f) return -1000000000;
    return static_cast<int32_t>(v);
}

/// 0xRRGGBB of a palette colour.
unsigned hex_colour(const Palette* palette, int index) {
    const RGBColor c = palette->rgb(index);
    return (unsigned(c.r) << 16) | (unsigned(c.g) << 8) | unsigned(c.b);
}

/// A text as a PostScript string body: "\", "(" and ")" escaped, bytes
/// outside 32..126 in octal.
std::string ps_string(const BString& s) {
    std::string out;
    for (int i = 0; i < s.length; ++i) {
        const unsigned char c = static_cast<unsigned char>(s.text[i]);
        if (c == '\\' || c == '(' || c == ')') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32 || c > 126) {
            char octal[8];
            // Three octal digits hold any byte: 233 becomes \351. The fixed width keeps a
            // following digit from being read as part of the code.
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

/// Length of the well-formed UTF-8 sequence at p (at most n bytes) whose
/// character XML allows; 0 when there is none.
int utf8_length(const unsigned char* p, int n) {
    const unsigned char c = p[0];
    int length;
    uint32_t code;
    if (c < 0x80) return 1;
    // Leads 0xc0 and 0xc1 could start nothing but overlong forms, and leads above 0xf4 would pass
    // 0x10ffff.
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
        code = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        code = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop reads the following bytes, so a sequence cut off by the end of the
    // text is not read past it.
    if (length > n) return 0;
    for (int k = 1; k < length; ++k) {
        if ((p[k] & 0xc0) != 0x80) return 0;
        // Each following byte adds six bits: e2 82 ac goes from 2 to 130 to 8364, which is U+20AC.
        code = (code << 6) | (p[k] & 0x3f);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    if (overlong || surrogate || code > 0x10ffff || code == 0xfffe || code == 0xffff) return 0;
    return length;
}

/// A text as XML character data: markup characters as entities, control
/// bytes as blanks, bytes that are not UTF-8 as "?".
std::string xml_text(const BString& s) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.c_str());
    const int n = s.length;
    for (int i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 32 || c == 127) {
            out += ' ';
            ++i;
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                ++i;
                continue;
            case '<':
                out += "&lt;";
                ++i;
                continue;
            case '>':
                out += "&gt;";
                ++i;
                continue;
            case '"':
                out += "&quot;";
                ++i;
                continue;
            default:
                break;
        }
        const int length = utf8_length(p + i, n - i);
        // A bad byte costs one step, so decoding picks up again at the next byte: 41 e9 42 becomes
        // A?B.
        if (length == 0) {
            out += '?';
            ++i;
        } else {
            out.append(reinterpret_cast<const char*>(p + i), static_cast<size_t>(length));
            i += length;
        }
    }
    return out;
}

/// The path for a DSC comment line: control bytes as blanks.
std::string comment_text(const char* path) {
    std::string out = path ? path : "";
    // A line break in the path would end the comment and turn the rest into PostScript code.
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    return out;
}

const char* svg_family(int family) {
    if (family == 1 || family == 4) return "Times";
    if (family == 2) return "Courier";
    return "Arial";
}

// Taking the pointer by reference lets it be cleared, so the destructor can close again after a
// page has closed its file.
void close_picture(FILE*& file) {
    if (file) std::fclose(file);
    file = nullptr;
}

/// Opens a picture file afresh; a failure is told in a box with `failed`.
bool open_picture(FILE*& file, const char* path, const char* failed) {
    close_picture(file);
    file = std::fopen(path, "w");
    if (!file) {
        Dialog::askok(nullptr, "Error", failed, dialog_information);
        return false;
    }
    return true;
}

}  // namespace

// pen is kept twice: base_pen is the width each list starts with, pen_width the one in force while
// a list is replayed.
PlotExport::PlotExport(int page_width, int page_height, int pen)
    : base_pen(static_cast<uint8_t>(pen)),
      width(page_width),
      height(page_height),
      pen_width(static_cast<int16_t>(pen)),
      palette(&process_palette()) {}

PlotExport::~PlotExport() {
    eps_close();
    svg_close();
}

// ------------------------------------------------------------------ mapping

void PlotExport::set_viewport(DrawList* list) {
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    const float pw = (list->x1 - list->x0) * W;
    const float ph = (list->y1 - list->y0) * H;
    left = whole(list->x0 * W);
    bottom = whole((1 - list->y0) * H);
    const ViewRect& v = list->view;
    sx = whole(pw * v.zoom);
    sy = whole(ph * v.zoom);
    ox = left - whole(static_cast<float>(sx) * v.corner_x);
    oy = bottom + whole(static_cast<float>(sy) * v.corner_y);
    vx0 = v.corner_x;
    vy0 = v.corner_y;
    vx1 = v.corner_x + v.span;
    vy1 = v.corner_y + v.span;
    top = bottom - whole(ph);
    right = left + whole(pw);
    list->pixel_ox = ox;
    list->pixel_oy = oy;
    list->pixel_sx = sx;
    list->pixel_sy = sy;
}

LPoint PlotExport::map_point(const SPoint& p, bool* visible) const {
    if (visible) *visible = vx0 <= p.x && p.x <= vx1 && vy0 <= p.y && p.y <= vy1;
    return LPoint{ox + whole(static_cast<float>(sx) * p.x),
                  oy - whole(static_cast<float>(sy) * p.y)};
}

LRect2 PlotExport::map_rect(float x1, float y1, float x2, float y2) const {
    const float xa = std::min(x1, x2), xb = std::max(x1, x2);
    const float ya = std::min(y1, y2), yb = std::max(y1, y2);
    // y turns over, so the larger yb gives the smaller pixel row ymin.
    return LRect2{ox + whole(static_cast<float>(sx) * xa), oy - whole(static_cast<float>(sy) * yb),
                  ox + whole(static_cast<float>(sx) * xb), oy - whole(static_cast<float>(sy) * ya)};
}

// Cuts the rectangle to the list's area and tells whether something is left. With right at 1000,
// columns 900 to 1200 become 900 to 1000, while 1100 to 1200 end up reversed and return false. A
// rectangle of zero width or height still counts.
bool PlotExport::clamp_rect(LRect2& r) const {
    r.xmin = std::max(r.xmin, left);
    r.ymin = std::max(r.ymin, top);
    r.xmax = std::min(r.xmax, right);
    r.ymax = std::min(r.ymax, bottom);
    return r.xmin <= r.xmax && r.ymin <= r.ymax;
}

// Fills pixels with the part of the line inside the view. A visible segment adds its end, and its
// start too if that was cut or is the line's first point; otherwise the start is already there as
// the end before it. With A and B inside and C outside, the result is A, B and the cut point.
void PlotExport::clip_polyline(const SPointVector& line) {
    pixels.resize(0, -1);
    const SRect2 view{vx0, vy0, vx1, vy1};
    for (int k = 1; k < line.length; ++k) {
        SPoint s{}, e{};
        const int c = view.clip_segment(s, e, line[k], line[k + 1]);
        if (c == clip_outside) continue;
        if ((c & clip_start) != 0 || (k == 1 && view.contains(line[k]))) pixels.push(map_point(s));
        pixels.push(map_point(e));
    }
}

void PlotExport::map_points(const SPointVector& line) {
    pixels.resize(0, -1);
    for (int k = 1; k <= line.length; ++k) pixels.push(map_point(line[k]));
}

// Pen units are 1/1024 of the longer page side, at least one pixel: pen 3 on a side of 2048 gives
// 6, pen 1 on a side of 512 gives 0.5, cut to 0 and raised to 1.
int PlotExport::line_width(int pen_units) const {
    const float q = (static_cast<float>(std::max(width, height)) + 0.499f) / 1024.0f;
    const int w = whole(static_cast<float>(pen_units) * q);
    return w < 1 ? 1 : w;
}

// ------------------------------------------------------------- op operands

void PlotExport::read_operands(DrawList* list, int count) {
    // A damaged count never reads past the chain.
    operands_.clear();
    for (int k = 0; k < count && !list->at_end(); ++k) operands_.push_back(list->get());
    operand_count_ = static_cast<int>(operands_.size());
}

// Operands the list did not supply read as 0, so a short op still gets defined values.
uint32_t PlotExport::word(int k) const {
    return k < operand_count_ ? operands_[static_cast<size_t>(k)] : 0;
}

float PlotExport::real(int k) const {
    return std::bit_cast<float>(word(k));
}

void PlotExport::operand_points() {
    points.resize(0, -1);
    // Two words make a point; an odd word at the end is ignored.
    for (int k = 0; k + 1 < operand_count_; k += 2) points.push(SPoint{real(k), real(k + 1)});
}

void PlotExport::operand_text() {
    std::string bytes;
    for (int k = 0; k < operand_count_; ++k) {
        const uint32_t w = operands_[static_cast<size_t>(k)];
        char c[4];
        std::memcpy(c, &w, 4);
        for (char ch : c) {
            if (ch == '\0') {
                // break leaves the inner loop alone, so k is moved to the end to stop at the first
                // zero byte.
                k = operand_count_;
                break;
            }
            bytes += ch;
        }
    }
    if (bytes.size() > static_cast<size_t>(BString::max_length)) bytes.resize(BString::max_length);
    text.assign(bytes.c_str());
}

int PlotExport::palette_index(uint32_t raw) const {
    const int index = static_cast<int>(raw & 0xFFFF);
    // For formats below 7 the stored number is one less than the palette's index: raw 3 selects
    // entry 4.
    return palette->format < 7 ? index + 1 : index;
}

// An index of -1 means no colour yet. written_index has to be reset because each EPS list ends
// with grestore, which takes the file's colour back while the member would still hold the last one
// written.
void PlotExport::start_list(DrawList* list) {
    set_viewport(list);
    pen_index = brush_index = text_index = written_index = -1;
    pen_width = base_pen;
}

// Handles the ops that both formats treat alike and returns true once one is dealt with, even if
// it has no effect on the picture; false leaves the op to the caller. width_changed tells the EPS
// writer when a new line width has to be written.
bool PlotExport::state_op(int code, DrawList* list, bool& width_changed) {
    width_changed = false;
    switch (code) {
        case DLpenwidthop: {
            const auto w = static_cast<int16_t>(word(0) & 0xFFFF);
            width_changed = w != pen_width;
            pen_width = w;
            return true;
        }
        case DLpenstyleop:
            return true;
        case DLpencolorop:
            pen_index = static_cast<int16_t>(palette_index(word(0)));
            return true;
        case DLbrushcolorop:
            brush_index = static_cast<int16_t>(palette_index(word(0)));
            return true;
        case DLcolorop:
            // The pen is in the upper half and the brush in the lower: 0x00050002 holds 5 and 2.
            pen_index = static_cast<int16_t>(palette_index(word(0) >> 16));
            brush_index = static_cast<int16_t>(palette_index(word(0)));
            return true;
        case DLcolorop6: {
            pen_index = brush_index = static_cast<int16_t>(palette_index(word(0)));
            // The top byte is the pen width, with 0 counting as 1, and the low half is the colour
            // for pen and brush: 0x03000007 holds width 3 and colour 7.
            int w = static_cast<int>(word(0) >> 24);
            if (w == 0) w = 1;
            width_changed = w != pen_width;
            pen_width = static_cast<int16_t>(w);
            return true;
        }
        case DLtxfont: {
            // One word holds the angle in bits 0 to 11, the style in 12 to 14, a flag for eighths
            // in 15, the size in 16 to 23 and the family in 24 to 31. 0x0128005A is family 1, size
            // 40 and angle 90.
            const uint32_t f = word(0);
            float size = static_cast<float>((f >> 16) & 0xFF);
            if ((f & 0x8000u) != 0) size /= 8;
            // A size of 0 counts as the smallest one stored, an eighth of a line.
            if (size <= 0) size = 0.125f;
            text_size = size;
            text_angle = static_cast<int16_t>(f & 0xFFF);
            rotated = text_angle != 0;
            const double radians = text_angle * 3.14159265358979323846 / 180;
            text_cos = rotated ? static_cast<float>(std::cos(radians)) : 1.0f;
            text_sin = rotated ? static_cast<float>(std::sin(radians)) : 0.0f;
            font_family = static_cast<int16_t>((f >> 24) & 0xFF);
            text_style = static_cast<int16_t>((f >> 12) & 7);
            // size is the number of lines that fit the area, so a larger size means smaller text:
            // 800 pixels at size 40 give 20.499, cut to 20. With the eighths flag the size is 5
            // and the height 160.
            const int fh = whole(static_cast<float>(bottom - top) / size + 0.499f);
            font_height = static_cast<int16_t>(std::clamp(fh, 0, 32767));
            return true;
        }
        case DLtxcenter:
            text_h = real(0);
            text_v = real(1);
            return true;
        case DLtxcolor: {
            text_index = static_cast<int16_t>(palette_index(word(0)));
            const RGBColor c = palette->rgb(text_index);
            text_r = c.r / 255.0f;
            text_g = c.g / 255.0f;
            text_b = c.b / 255.0f;
            return true;
        }
        case DLsetplotmap:
            list->map_flags = static_cast<uint16_t>(word(0));
            list->map_x0 = real(1);
            list->map_y0 = real(2);
            list->map_xrange = real(3);
            list->map_yrange = real(4);
            return true;
        // Accepted without output, so that these ops do not reach illegal().
        case DLdot:
        case DLdotp:
        case DLfloodp:
        case DLstartplot:
            return true;
        default:
            // The OpenGL ops: their scene is not part of a 2-D picture.
            return code >= DLglBegin && code <= DLglVertIndexedLines;
    }
}

void PlotExport::illegal(const char* format, int code) const {
    const char* name = draw_list_op_name(code);
    char message[80];
    // name + 2 leaves out the first two characters of the name; format needs one %s.
    std::snprintf(message, sizeof message, format, name ? name + 2 : "op");
    trap(message);
}

// --------------------------------------------------------------------- EPS

bool PlotExport::eps_open(const char* path) {
    return open_picture(eps, path, "EPS file create failed!");
}

void PlotExport::eps_close() {
    close_picture(eps);
}

void PlotExport::eps_colour(int index) {
    // A colour is written when it differs from the one in force in the file. Lines, fills and text
    // share written_index, because PostScript has a single current colour.
    if (index < 0 || index == written_index) return;
    const RGBColor c = palette->rgb(index);
    stroke_r = c.r / 255.0f;
    stroke_g = c.g / 255.0f;
    stroke_b = c.b / 255.0f;
    std::fprintf(eps, "%4.2f %4.2f %4.2f C\n", stroke_r, stroke_g, stroke_b);
    written_index = static_cast<int16_t>(index);
}

void PlotExport::eps_text_colour() {
    if (text_index == written_index) return;
    std::fprintf(eps, "%4.2f %4.2f %4.2f C\n", text_r, text_g, text_b);
    written_index = text_index;
}

// Draw ops add to an open path, and this strokes it. It has to run before the next position is
// written, since stroke also clears the path and the current point.
void PlotExport::eps_flush(bool& pending) {
    if (pending) std::fprintf(eps, "stroke\n");
    pending = false;
}

void PlotExport::eps_list(DrawList* list) {
    TraceScope trace("PlotExport::eps_list");
    start_list(list);
    // Everything between gsave and grestore is undone afterwards, so widths, fonts and clips of
    // one list do not reach the next.
    std::fprintf(eps, "gsave\n");
    std::fprintf(eps, "%d setlinewidth\n", line_width(base_pen));
    const SRect2 view{vx0, vy0, vx1, vy1};
    bool pending = false;
    SPoint current{0, 0};
    list->rewind();
    for (;;) {
        int count = 0;
        const int code = list->get_op(count);
        // Codes beyond the last known op end the list just as DLend does.
        if (code == DLend || code > DLglVertIndexedLines) break;
        read_operands(list, count);
        bool width_changed = false;
        if (state_op(code, list, width_changed)) {
            if (width_changed) std::fprintf(eps, "%d setlinewidth\n", line_width(pen_width));
            if (code == DLtxfont) {
                std::fprintf(eps, "%s%d F\n", font_family != 0 ? "/Times-Roman " : "/Helvetica ",
                             font_height);
            }
            continue;
        }
        switch (code) {
            case DLmove: {
                eps_flush(pending);
                current = SPoint{real(0), real(1)};
                const LPoint p = map_point(current);
                std::fprintf(eps, "%d %d M\n", p.x, eps_y(p.y));
                break;
            }
            case DLdraw: {
                const SPoint end{real(0), real(1)};
                SPoint s{}, e{};
                const int c = view.clip_segment(s, e, current, end);
                // current keeps the uncut end, so the next segment is clipped from the true point.
                current = end;
                if (c == clip_outside) break;
                // A cut start needs its own moveto, because the path in the file does not stand at
                // the cut.
                if ((c & clip_start) != 0) {
                    const LPoint p = map_point(s);
                    std::fprintf(eps, "%d %d M\n", p.x, eps_y(p.y));
                }
                eps_colour(pen_index);
                const LPoint q = map_point(e);
                std::fprintf(eps, "%d %d L\n", q.x, eps_y(q.y));
                pending = true;
                break;
            }
            case DLline: {
                eps_flush(pending);
                const SPoint a{real(0), real(1)}, b{real(2), real(3)};
                current = b;
                SPoint s{}, e{};
                if (view.clip_segment(s, e, a, b) == clip_outside) break;
                eps_colour(pen_index);
                const LPoint p = map_point(s), q = map_point(e);
                std::fprintf(eps, "%d %d M %d %d LS\n", p.x, eps_y(p.y), q.x, eps_y(q.y));
                break;
            }
            case DLrect:
            case DLrectfill: {
                eps_flush(pending);
                LRect2 r = map_rect(real(0), real(1), real(2), real(3));
                if (!clamp_rect(r)) break;
                eps_colour(code == DLrect ? pen_index : brush_index);
                std::fprintf(eps, "%d %d N %d %d L %d %d L %d %d L %s\n", r.xmin, eps_y(r.ymin),
                             r.xmax, eps_y(r.ymin), r.xmax, eps_y(r.ymax), r.xmin, eps_y(r.ymax),
                             code == DLrect ? "CS" : "CF");
                break;
            }
            case DLpoly:
            case DLpolyfill: {
                eps_flush(pending);
                operand_points();
                clip_polyline(points);
                const int n = pixels.length;
                if (n == 0) break;
                if (code == DLpoly) {
                    eps_colour(pen_index);
                    std::fprintf(eps, "%d %d M\n", pixels[1].x, eps_y(pixels[1].y));
                    // An open line stops one point early: the last goes out with LS, which draws
                    // and strokes. The filled shape below writes all points and lets CF close it.
                    for (int k = 2; k < n; ++k) {
                        std::fprintf(eps, "%d %d L\n", pixels[k].x, eps_y(pixels[k].y));
                    }
                    if (n > 1) std::fprintf(eps, "%d %d LS\n", pixels[n].x, eps_y(pixels[n].y));
                } else {
                    eps_colour(brush_index);
                    std::fprintf(eps, "%d %d N\n", pixels[1].x, eps_y(pixels[1].y));
                    for (int k = 2; k <= n; ++k) {
                        std::fprintf(eps, "%d %d L\n", pixels[k].x, eps_y(pixels[k].y));
                    }
                    std::fprintf(eps, "CF\n");
                }
                break;
            }
            case DLprint: {
                if (operand_count_ == 0) break;
                operand_text();
                eps_text_colour();
                // S expects the drop below the pen, the share of the width to go left, the text
                // and the angle. A font of 20 with text_v 0.5 drops by 8, and text_h 0.5 centres
                // the text.
                std::fprintf(eps, "%d %4.2f (%s) %d S\n",
                             whole(0.8f * static_cast<float>(font_height) * text_v), text_h,
                             ps_string(text).c_str(), text_angle);
                break;
            }
            case DLclipwin: {
                eps_flush(pending);
                const LRect2 r = map_rect(real(0), real(1), real(2), real(3));
                // newpath drops the outline, which clip leaves in the path.
                std::fprintf(eps, "%d %d N %d %d L %d %d L %d %d L closepath clip newpath\n",
                             r.xmin, eps_y(r.ymin), r.xmax, eps_y(r.ymin), r.xmax, eps_y(r.ymax),
                             r.xmin, eps_y(r.ymax));
                break;
            }
            case DLunclip:
                // The clip holds until the list's "grestore".
                eps_flush(pending);
                break;
            default:
                illegal("Illegal EPS %s", code);
        }
    }
    // Stroked before grestore, while the list's colour, width and clip still apply.
    eps_flush(pending);
    std::fprintf(eps, "grestore\n");
}

bool ends_with_extension(const std::string& name, const char* extension) {
    const size_t n = std::strlen(extension);
    if (name.size() < n) return false;
    for (size_t k = 0; k < n; ++k) {
        // std::tolower is undefined for most negative values, hence unsigned char. Case is
        // ignored: plot.EPS counts as having .eps.
        const auto a = static_cast<unsigned char>(name[name.size() - n + k]);
        const auto b = static_cast<unsigned char>(extension[k]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

std::string with_extension(const char* name, const char* extension) {
    std::string path = name ? name : "";
    if (!ends_with_extension(path, extension)) path += extension;
    return path;
}

void PlotExport::eps_page(const char* name, PageList* page) {
    TraceScope trace("PlotExport::eps_page");
    const std::string path = with_extension(name, ".eps");
    if (!eps_open(path.c_str())) return;
    try {
        // The picture is moved in by 5 percent of the width on the left and bottom: at 1000 by
        // 800, m is 50 and the bounding box is 50 50 1050 850.
        const int m = static_cast<int>(0.05 * width);
        std::fprintf(eps, "%%!PS-Adobe-3.0 EPSF-3.0\n");
        std::fprintf(eps, "%%%%Creator: Vantrel8\n");
        std::fprintf(eps, "%%%%Title: %s\n", comment_text(path.c_str()).c_str());
        std::fprintf(eps, "%%%%BoundingBox: %d %d %d %d\n", m, m, width + m, height + m);
        std::fprintf(eps, "%%%%EndComments\n");
        std::fprintf(eps, "%%%%BeginProlog\n");
        static const char* const prolog[] = {
            "/S {gsave       % h cx (string) angle S % prints rotated string",
            "    currentpoint translate rotate",
            "    dup 4 1 roll",
            "    stringwidth pop",
            "    mul neg",
            "    exch neg",
            "    moveto",
            "    show",
            "    grestore } bind def",
            "/LS {lineto stroke} bind def",
            "/L {lineto} bind def",
            "/M {moveto} bind def",
            "/C {setrgbcolor} bind def",
            "/F {exch findfont exch scalefont setfont} bind def",
            "/N {newpath moveto} bind def",
            "/CF {closepath fill} bind def",
            "% to force outline: /CF {closepath gsave fill grestore stroke} bind def",
            "/CS {closepath stroke} bind def",
            "%%EndProlog",
        };
        // Printed through %s, so the percent signs in the prolog stay as they are. The definitions
        // must come before the lists that use them.
        for (const char* line : prolog) std::fprintf(eps, "%s\n", line);
        std::fprintf(eps, "%d %d translate\n", m, m);
        if (page) {
            // Later lists paint over earlier ones; GLBoxList is left out.
            for (DrawList* list :
                 {page->DataList, page->LabelList, page->HeaderList, page->FooterList}) {
                if (!DrawList::is_empty(list)) eps_list(list);
            }
        }
        std::fprintf(eps, "showpage\n");
        std::fprintf(eps, "%% END\n");
    } catch (...) {
        // Closes the file before passing the exception on, so that it is not left open.
        eps_close();
        throw;
    }
    eps_close();
}

// --------------------------------------------------------------------- SVG

bool PlotExport::svg_open(const char* path) {
    return open_picture(svg, path, "SVG file create failed!");
}

void PlotExport::svg_close() {
    close_picture(svg);
}

// Each SVG element carries its own colour and width, so settings are kept in local variables here,
// not written when they change. The three colours start as black.
void PlotExport::svg_list(DrawList* list) {
    TraceScope trace("PlotExport::svg_list");
    start_list(list);
    int stroke_width = line_width(base_pen);
    unsigned stroke = 0, fill = 0, text_colour = 0;
    const SRect2 view{vx0, vy0, vx1, vy1};
    SPoint current{0, 0};
    LPoint current_pixel{0, 0};
    auto line = [&](const SPoint& a, const SPoint& b) {
        SPoint s{}, e{};
        if (view.clip_segment(s, e, a, b) == clip_outside) return;
        const LPoint p = map_point(s), q = map_point(e);
        std::fprintf(svg, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" ", p.x, p.y, q.x, q.y);
        std::fprintf(svg, "style=\"stroke:#%06x; ", stroke);
        // 1 is the SVG default and need not be written.
        if (stroke_width > 1) std::fprintf(svg, " stroke-width:%d; ", stroke_width);
        std::fprintf(svg, "\" />\n");
    };
    list->rewind();
    for (;;) {
        int count = 0;
        const int code = list->get_op(count);
        if (code == DLend || code > DLglVertIndexedLines) break;
        read_operands(list, count);
        bool width_changed = false;
        if (state_op(code, list, width_changed)) {
            switch (code) {
                case DLpenwidthop:
                case DLcolorop6:
                    stroke_width = line_width(pen_width);
                    break;
                default:
                    break;
            }
            switch (code) {
                case DLpencolorop:
                    stroke = hex_colour(palette, pen_index);
                    break;
                case DLbrushcolorop:
                    fill = hex_colour(palette, brush_index);
                    break;
                case DLcolorop:
                case DLcolorop6:
                    stroke = hex_colour(palette, pen_index);
                    fill = hex_colour(palette, brush_index);
                    break;
                case DLtxcolor:
                    text_colour = hex_colour(palette, text_index);
                    break;
                default:
                    break;
            }
            continue;
        }
        switch (code) {
            case DLmove:
                current = SPoint{real(0), real(1)};
                // Text starts from current_pixel, which move alone sets; draw and line change
                // current but not this.
                current_pixel = map_point(current);
                break;
            case DLdraw: {
                const SPoint end{real(0), real(1)};
                line(current, end);
                current = end;
                break;
            }
            case DLline:
                line(SPoint{real(0), real(1)}, SPoint{real(2), real(3)});
                current = SPoint{real(2), real(3)};
                break;
            case DLrect:
            case DLrectfill: {
                // map_rect sorts the corners, so width and height do not come out negative, which
                // SVG does not allow.
                const LRect2 r = map_rect(real(0), real(1), real(2), real(3));
                std::fprintf(svg, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" ", r.xmin,
                             r.ymin, r.xmax - r.xmin, r.ymax - r.ymin);
                if (code == DLrect) {
                    std::fprintf(svg, "stroke=\"#%06x\" fill=\"none\" />\n", stroke);
                } else {
                    std::fprintf(svg, "stroke=\"#%06x\" fill=\"#%06x\" />\n", stroke, fill);
                }
                break;
            }
            case DLpoly:
            case DLpolyfill: {
                operand_points();
                clip_polyline(points);
                if (pixels.length == 0) break;
                if (code == DLpoly) {
                    std::fprintf(svg, "<polyline stroke=\"#%06x\" fill=\"none\" points=\"", stroke);
                } else {
                    std::fprintf(svg, "<polygon stroke=\"#%06x\" fill=\"#%06x\" points=\"", stroke,
                                 fill);
                }
                for (int k = 1; k <= pixels.length; ++k) {
                    std::fprintf(svg, "%d,%d \n", pixels[k].x, pixels[k].y);
                }
                std::fprintf(svg, code == DLpoly ? "\"  />\n" : "\" />\n");
                break;
            }
            case DLprint: {
                if (operand_count_ == 0) break;
                operand_text();
                const int x = current_pixel.x;
                // SVG places text by its baseline, so the point is moved down by the share text_v
                // of the font height: y 100 with font 20 and text_v 0.5 gives 110.
                const int y = text_v > 0 ? whole(static_cast<float>(current_pixel.y) +
                                                 text_v * static_cast<float>(font_height))
                                         : current_pixel.y;
                std::fprintf(svg, "<text x=\"%d\" y=\"%d\" ", x, y);
                if (rotated) {
                    // SVG turns clockwise for positive angles, so the sign changes; x and y make
                    // the text turn about its own position.
                    std::fprintf(svg, "transform=\"rotate(%d,%d,%d)\" ", -text_angle, x, y);
                }
                std::fprintf(svg, "style=\"fill:#%06x; ", text_colour);
                // The anchor can express start, middle and end; any other text_h is written as a
                // start, the default.
                if (text_h == 0.5f) std::fprintf(svg, "text-anchor:middle; ");
                if (text_h == 1.0f) std::fprintf(svg, "text-anchor:end; ");
                std::fprintf(svg, "font-family:%s; ", svg_family(font_family));
                std::fprintf(svg, "font-size:%dpx; ", font_height);
                std::fprintf(svg, "\">\n");
                std::fprintf(svg, "%s</text>\n", xml_text(text).c_str());
                break;
            }
            case DLclipwin:
                // SVG pictures are not clipped.
                map_rect(real(0), real(1), real(2), real(3));
                break;
            case DLunclip:
                break;
            case DLclipwinp:
                trap("SVG clipwinp");
            default:
                illegal("Illegal SVG %s", code);
        }
    }
}

// Same course as eps_page, but SVG has y downwards like the pixels, so positions go out as mapped
// and without a margin.
void PlotExport::svg_page(const char* name, PageList* page) {
    TraceScope trace("PlotExport::svg_page");
    const std::string path = with_extension(name, ".svg");
    if (!svg_open(path.c_str())) return;
    try {
        std::fprintf(svg, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        std::fprintf(svg, "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\"\n");
        std::fprintf(svg, "  \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n");
        std::fprintf(svg, "\n");
        std::fprintf(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"\n");
        std::fprintf(svg, "     xmlns:xlink=\"http://www.w3.org/1999/xlink\"\n");
        std::fprintf(svg, "     width=\"%d\" height=\"%d\">\n", width, height);
        if (page) {
            for (DrawList* list :
                 {page->DataList, page->LabelList, page->HeaderList, page->FooterList}) {
                if (!DrawList::is_empty(list)) svg_list(list);
            }
        }
        std::fprintf(svg, "</svg>\n");
    } catch (...) {
        svg_close();
        throw;
    }
    svg_close();
}
