#pragma once
/// The picture writer of a plot page: renders the four 2-D display lists of
/// a page into an EPS or an SVG file. Its rendering is not built yet: the
/// page writers raise an error saying so.

#include <cstdint>
#include <cstdio>

#include "containers/LPointVector.h"
#include "containers/SPointVector.h"
#include "containers/SVector.h"
#include "runtime/BString.h"

class PageList;
class Palette;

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
    int16_t pen_index = -1, brush_index = -1, text_index = -1, written_index = -1;
    int16_t pen_width = 1;
    float text_h = 0, text_v = 0, text_cos = 1, text_sin = 0;
    int16_t rotated = 0, font_family = 0, text_angle = 0, text_style = 0, font_height = 0;
    float text_size = 0;
    float stroke_r = 0, stroke_g = 0, stroke_b = 0;
    float text_r = 0, text_g = 0, text_b = 0;
    BString text;
    const Palette* palette = nullptr;  ///< Not owned: the process palette.
    FILE* eps = nullptr;
    FILE* svg = nullptr;

    /// Empty state for a page of width x height with the process palette.
    PlotExport(int page_width, int page_height, int pen);
    PlotExport(const PlotExport&) = delete;
    PlotExport& operator=(const PlotExport&) = delete;

    /// The page as "<name>.eps".
    void eps_page(const char* name, PageList* page);
    /// The page as "<name>.svg".
    void svg_page(const char* name, PageList* page);
};
