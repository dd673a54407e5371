#pragma once
/// The display-list player of the GUI program: plays one display list of a
/// page onto a drawing surface (a window's paint context, a memory bitmap,
/// a printer page) and, for 3-D pages, into the current OpenGL context. It
/// shares the page state of the picture writers: built for one page size in
/// pixels, it maps each list's viewport onto that page.

#include <cstdint>
#include <string>
#include <vector>

#include <wx/dc.h>

#include "DrawSurface.h"
#include "PlotExport.h"

class DrawList;
class PageList;
class PlotWindow;
struct DBounds;

class WPlayList : public PlotExport {
public:
    /// A 3-D vertex of the indexed OpenGL ops with its colour value.
    struct Vertex {
        float x, y, z, value;
    };
    /// Filled by `DLglColorIndexedVerts`, indexed from 1; kept from list to
    /// list of one player.
    std::vector<Vertex> vertices;

    /// A player for a page of width x height pixels; the tag is not used.
    WPlayList(int page_width, int page_height, int page_tag, int line_factor);
    ~WPlayList() = default;

    /// Plays the list (nothing for null or an empty list); with `clip` the
    /// drawing stays inside the list's pixel box. GUI thread only.
    void replay(DrawList* list, DrawSurface& surface, bool clip);
    void replay(DrawList* list, wxDC& dc, bool clip);
    /// Plays a list that has blocks.
    void replay1(DrawList* list, DrawSurface& surface, bool clip);

    /// The box of the list's first `DLglBoundBox` into the minima and maxima
    /// of `box` (untouched when there is none); the list is rewound before
    /// and after.
    static void glboundbox(DrawList* list, DBounds& box);

    // The pen as the player keeps it.
    float pen_unit = 1;
    int16_t width_code = 1;   ///< Width code of the pen now.
    int16_t style_code = -1;  ///< Style code of the last style op; -1 unset.
    int32_t pen_pixels = 1;   ///< Pen width in pixels.
    int32_t dash = surface_solid;
    int32_t colour_offset = 0;  ///< 1 for palettes of kind 6 or less.

private:
    void op(int code, int count, DrawList* list, DrawSurface& surface);
    RGBColor colour(int index) const;
    SurfacePoint point(int k) const;  ///< Operand pair k (floats), mapped.
    void set_pen(DrawSurface& surface);
    void combined_colour(uint32_t word, DrawSurface& surface);
    void set_font(uint32_t word, DrawSurface& surface);
    void print(int count, DrawSurface& surface);
    /// A clip op of the list: with `clip` the list's own clips stay inside
    /// its pixel box, so that a zoomed view never draws over the page's
    /// other areas; an unclip returns to the box.
    void clip_within(DrawSurface& surface, int x, int y, int w, int h);
    void unclip(DrawSurface& surface);

    std::vector<uint32_t> words_;
    std::vector<SurfacePoint> points_;
    std::string line_;
    RGBColor pen_rgb_{};
    int cx_ = 0, cy_ = 0;  ///< The current point in pixels.
    bool clip_ = false;    ///< This replay stays inside the list's pixel box.
};

namespace wplaylist {
/// Writes the page as "<name>.png" (kind 4) or "<name>.jpg" (kind 5), the
/// extension added unless the name holds it; with `window` (a page of 3-D
/// data) the window's OpenGL image takes the data area. Returns 1.
int exportbitmap(WPlayList& player, const char* name, int kind, PageList* page, PlotWindow* window);
}  // namespace wplaylist
