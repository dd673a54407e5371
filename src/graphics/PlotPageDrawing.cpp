#include "PlotPageDrawing.h"

#include "plot/Palette.h"
#include "runtime/ErrorEntries.h"

// The projected 3-D drawing is not part of the plot page yet.
void PlotPageDrawing::line3(const DPoint3&, const DPoint3&) {
    uncle("Drawing::line3 not built");
}

void PlotPageDrawing::text3(const DPoint3&, const char*) {
    uncle("Drawing::text3 not built");
}

void PlotPageDrawing::set_3d_box(const DRect3&, int, double) {
    uncle("Drawing::set_3d_box not built");
}

void PlotPageDrawing::set_view(const ViewPoint&) {
    uncle("Drawing::set_view not built");
}

void PlotPageDrawing::box3_axes(const char*, const char*, const char*) {
    uncle("Drawing::box3_axes not built");
}

void PlotPageDrawing::line3_z(const DPoint2&, const DPoint2&, double) {
    uncle("Drawing::line3_z not built");
}

void PlotPageDrawing::clear() {
    if (!page) return;
    for (int n = 1; n <= 5; ++n) {
        if (DrawList* list = page->list(n)) list->clear();
    }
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
    }
    return p.black;
}

void install_plot_pages() {
    static PlotPageMaker maker;
    set_plot_drawing_maker(&maker);
}
