/*
 * Supplies the parts of a page drawing that take more than a plain forward to the base: clearing
 * and swapping display lists, passing on a 3-D box, and choosing colours and the footer font.
 * Which chains a clear touches depends on the calling thread, so a job can prepare a picture while
 * the old one stays on show. Colours and sizes come from the plot's style where there is one,
 * otherwise from the process palette or a fixed default.
 */
#include "PlotPageDrawing.h"

#include "plot/Palette.h"
#include "runtime/BThread.h"
#include "runtime/ThreadContext.h"

namespace {

// Two opposite corners fix an axis-aligned box, so the other six need not be added.
DBounds bounds_of(const DRect3& box) {
    DBounds b;
    b.reset();
    b.add_point(box.xmin, box.ymin, box.zmin);
    b.add_point(box.xmax, box.ymax, box.zmax);
    return b;
}

}  // namespace

void PlotPageDrawing::set_3d_box(const DRect3& box, int log_flags, double factor) {
    Drawing::set_3d_box(bounds_of(box), log_flags, false, false, factor);
}

void PlotPageDrawing::box3_axes(const char* x, const char* y, const char* z) {
    // The axis ranges come from data_corners as it stands at the call, corner 1 giving the three
    // low ends and corner 7 the high ones, so the corners must be filled before this runs.
    const DPoint3& lo = data_corners[1];
    const DPoint3& hi = data_corners[7];
    Drawing::box3_axes({lo.x, lo.y, lo.z, hi.x, hi.y, hi.z}, x, y, z, false);
}

void PlotPageDrawing::clear() {
    if (!page) return;
    // The GUI thread paints from the display chains: a job thread starts a
    // fresh picture in the load chains only, and its swap replaces what is
    // shown.
    const bool gui = is_current_thread(thread_table().gui_index);
    // Lists are numbered from 1, and a list the page does not have is passed over.
    for (int n = 1; n <= 5; ++n) {
        DrawList* list = page->list(n);
        if (!list) continue;
        if (gui) {
            list->clear();
        } else {
            list->clear_load();
        }
    }
}

void PlotPageDrawing::swap_data_redraw() {
    // The GUI thread redraws a rotated plot while no job draws into it, so
    // the swap needs no task.
    if (page) {
        // Just list 1 is swapped, so the other lists stay as they are. The redraw has to follow
        // the swap, or the old data would be painted again.
        if (DrawList* data = page->list(1)) data->swap();
    }
    redraw();
}

int PlotPageDrawing::domain_color() const {
    return process_palette().black;
}

int PlotPageDrawing::feature_color() const {
    return process_palette().blue;
}

int PlotPageDrawing::marker_color() const {
    return process_palette().red;
}

int PlotPageDrawing::mesh_color() const {
    return style ? style->frame_color : process_palette().black;
}

void PlotPageDrawing::footer_font() {
    // The cast drops any fraction, so a footer size of 4.7 is set as 4. Without a style the size
    // is 4 and the text style 0.
    txfont(static_cast<int>(style ? style->footer_size : 4.0f), style ? style->text_style : 0, 0);
}

int PlotPageDrawing::fixed_color(FixedColor c) const {
    const Palette& p = process_palette();
    switch (c) {
        case FixedColor::black:
            return p.black;
        case FixedColor::red:
            return p.red;
        case FixedColor::orange:
            return p.orange;
        case FixedColor::green:
            return p.green;
        case FixedColor::blue:
            return p.blue;
        case FixedColor::magenta:
            return p.magenta;
        case FixedColor::gray50:
            return p.gray50;
        case FixedColor::gray75:
            return p.gray75;
        case FixedColor::white:
            return p.white;
        case FixedColor::yellow:
            return p.yellow;
        case FixedColor::cyan:
            return p.cyan;
        case FixedColor::gray60:
            return p.gray60;
        case FixedColor::gray90:
            return p.gray90;
    }
    // A value that matches none of the cases, such as a cast integer, gets black.
    return p.black;
}

void install_plot_pages() {
    // Being static, the maker outlives this call, so the registered pointer stays valid for plots
    // made later.
    static PlotPageMaker maker;
    set_plot_drawing_maker(&maker);
}
