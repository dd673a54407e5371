#pragma once
/// The picture writer of a plot page: renders the four 2-D display lists of
/// a page into an Encapsulated PostScript file or an SVG 1.1 file, each list
/// clipped to its view. Runs on the GUI thread, which alone reads display
/// chains. Ops in device coordinates and ops without a rendering raise an
/// error (`trap`); the file is then closed as far as it was written.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "containers/LPointVector.h"
#include "containers/Rect.h"
#include "containers/SPointVector.h"
#include "containers/SVector.h"
#include "runtime/BString.h"

class DrawList;
class PageList;
class Palette;

/// Whether the name ends in the extension (".eps"), in any case.
bool ends_with_extension(const std::string& name, const char* extension);
/// A picture file's name: the name as it is when it already ends in the
/// extension (in any case), else with the extension added; any folder part
/// stays as given.
std::string with_extension(const char* name, const char* extension);

class PlotExport {
public:
    uint8_t base_pen = 1;  ///< Base pen width in pen units.
    uint8_t spare = 0;
    int32_t width = 0;   ///< W: points (EPS) or pixels (SVG).
    int32_t height = 0;  ///< H.
    // The current list's mapping in pixels.
    int32_t ox = 0, oy = 0, sx = 0, sy = 0;
    // The current list's visible rectangle in list units.
    float vx0 = 0, vy0 = 0, vx1 = 1, vy1 = 1;
    // The current list's area on the page in pixels.
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    SPointVector points{"PlotExport::points", ThreadIndex(-1)};
    LPointVector pixels{"PlotExport::pixels", ThreadIndex(-1)};
    LPointVector pixels2{"PlotExport::pixels2", ThreadIndex(-1)};
    SVector values{"PlotExport::values", ThreadIndex(-1)};
    SPoint4Vector quads{"PlotExport::quads", ThreadIndex(-1)};
    /// Palette indices; -1 (none) at the start of every list.
    int16_t pen_index = -1, brush_index = -1, text_index = -1, written_index = -1;
    int16_t pen_width = 1;  ///< In pen units; the base pen width at the start of every list.
    float text_h = 0, text_v = 0, text_cos = 1, text_sin = 0;
    int16_t rotated = 0, font_family = 0, text_angle = 0, text_style = 0, font_height = 0;
    float text_size = 0;
    float stroke_r = 0, stroke_g = 0, stroke_b = 0;
    /// The text colour; it persists from list to list (black at first).
    float text_r = 0, text_g = 0, text_b = 0;
    BString text;
    const Palette* palette = nullptr;  ///< Not owned: the process palette.
    FILE* eps = nullptr;               ///< Owned while open.
    FILE* svg = nullptr;               ///< Owned while open.

    /// Empty state for a page of width x height with the process palette.
    PlotExport(int page_width, int page_height, int pen);
    PlotExport(const PlotExport&) = delete;
    PlotExport& operator=(const PlotExport&) = delete;
    /// Closes a file still open.
    ~PlotExport();

    // Mapping of the current list.
    /// The list's pixel mapping, visible rectangle and area on the page; the
    /// mapping is also stored in the list.
    void set_viewport(DrawList* list);
    /// Pixel of a list point; `visible` tells whether it lies in the view.
    LPoint map_point(const SPoint& p, bool* visible = nullptr) const;
    /// Pixel rectangle of two opposite corners (in either order): left and
    /// right from x, top from the higher and bottom from the lower y.
    LRect2 map_rect(float x1, float y1, float x2, float y2) const;
    /// Limits the pixel rectangle to the list's area; false when nothing is left.
    bool clamp_rect(LRect2& r) const;
    /// `pixels` := the visible pieces of the polyline, mapped; empty when
    /// nothing is visible.
    void clip_polyline(const SPointVector& line);
    /// `pixels` := every point mapped, without clipping.
    void map_points(const SPointVector& line);
    /// A width in pen units as points or pixels: max(1, int(w q)) with
    /// q = (max(W, H) + 0.499) / 1024, all in single precision.
    int line_width(int pen_units) const;

    // EPS.
    /// Opens the file for writing; on failure an information box says so.
    bool eps_open(const char* path);
    void eps_list(DrawList* list);
    void eps_close();
    /// The page as "<name>.eps".
    void eps_page(const char* name, PageList* page);

    // SVG.
    bool svg_open(const char* path);
    void svg_list(DrawList* list);
    void svg_close();
    /// The page as "<name>.svg".
    void svg_page(const char* name, PageList* page);

private:
    /// Operand words of the op being read.
    std::vector<uint32_t> operands_;
    int operand_count_ = 0;

    /// Reads the op's operands, stopping at the end of the chain.
    void read_operands(DrawList* list, int count);
    uint32_t word(int k) const;
    float real(int k) const;
    /// `points` := the operands as (x, y) pairs.
    void operand_points();
    /// `text` := the operands as a text, up to its first zero byte.
    void operand_text();
    /// A palette index as read from a list (formats below 7 count from 0).
    int palette_index(uint32_t raw) const;
    /// The ops that only change the writer's state: colours, pen width,
    /// font, justification, text colour and the plot map. True when the op
    /// was one of them.
    bool state_op(int code, DrawList* list, bool& width_changed);
    /// Starts a list: mapping and every per-list state.
    void start_list(DrawList* list);
    /// The error of an op without a rendering.
    [[noreturn]] void illegal(const char* format, int code) const;

    void eps_colour(int index);
    void eps_text_colour();
    void eps_flush(bool& pending);
    int eps_y(int y) const { return height - y; }
};
