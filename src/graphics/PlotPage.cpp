/*
 * Makes the drawings that plots draw into and carries those of their calls that do more than
 * forward. Once install_plot_pages has run, the registered maker builds a PlotPage from a plot's
 * style and later deletes it. The style pointer set at construction is what level colours and the
 * footer font are taken from, while the fixed colours come from a default palette.
 */
#include "PlotPage.h"

#include "plot/Palette.h"
#include "plot/PlotDrawing.h"
#include "plot/PlotStyle.h"
#include "runtime/ErrorEntries.h"

// Keeps only the address, so the style must outlive this drawing.
PlotPage::PlotPage(PlotStyle& plot_style) {
    style = &plot_style;
}

// The plot frames, curves and 3-D views are drawn by their own code; until
// it is there a plot that needs one says so instead of drawing half a page.
void PlotPage::line3(const DPoint3&, const DPoint3&) {
    uncle("PlotPage::line3 not built");
}
void PlotPage::text3(const DPoint3&, const char*) {
    uncle("PlotPage::text3 not built");
}
void PlotPage::set_plot_map_margin(const DRect2&) {
    uncle("PlotPage::set_plot_map_margin not built");
}
void PlotPage::axes(const char*, const char*) {
    uncle("PlotPage::axes not built");
}
void PlotPage::plot_frame(const DRect2&, const char*, const char*) {
    uncle("PlotPage::plot_frame not built");
}
void PlotPage::set_3d_box(const DRect3&, int, double) {
    uncle("PlotPage::set_3d_box not built");
}
void PlotPage::set_view(const ViewPoint&) {
    uncle("PlotPage::set_view not built");
}
void PlotPage::box3_axes(const char*, const char*, const char*) {
    uncle("PlotPage::box3_axes not built");
}
void PlotPage::curve_points(const DPoint2Vector&, DPoint2Vector&, const char*) {
    uncle("PlotPage::curve_points not built");
}
void PlotPage::line3_z(const DPoint2&, const DPoint2&, double) {
    uncle("PlotPage::line3_z not built");
}
int PlotPage::domain_color() const {
    uncle("PlotPage::domain_color not built");
}
int PlotPage::feature_color() const {
    uncle("PlotPage::feature_color not built");
}
int PlotPage::marker_color() const {
    uncle("PlotPage::marker_color not built");
}
int PlotPage::mesh_color() const {
    uncle("PlotPage::mesh_color not built");
}

// Does nothing while the drawing has no page. Otherwise it visits lists 1 to 5 and passes over a
// number for which the page returns null.
void PlotPage::clear() {
    if (!page) return;
    for (int n = 1; n <= 5; ++n) {
        if (DrawList* l = page->list(n)) l->clear_load();
    }
}

int PlotPage::level_color(int i, int n) const {
    return PlotStyle::level_color(style, i, n);
}

// Without a style the call becomes txfont(4, 0, 0); with one, size and text style come from it.
// The angle is 0 in both cases.
void PlotPage::footer_font() {
    Drawing::txfont(style ? static_cast<int>(style->footer_size) : 4, style ? style->text_style : 0,
                    0);
}

int PlotPage::fixed_color(FixedColor c) const {
    // The fixed entries of the program's one palette.
    const Palette fixed;
    // A value matching no case leaves the switch and gets black.
    switch (c) {
        case FixedColor::black:
            return fixed.black;
        case FixedColor::red:
            return fixed.red;
        case FixedColor::orange:
            return fixed.orange;
        case FixedColor::green:
            return fixed.green;
        case FixedColor::blue:
            return fixed.blue;
        case FixedColor::magenta:
            return fixed.magenta;
        case FixedColor::gray50:
            return fixed.gray50;
        case FixedColor::gray75:
            return fixed.gray75;
    }
    return fixed.black;
}

namespace {

class PlotPageMaker final : public PlotDrawingMaker {
public:
    DrawingTarget* make(PlotStyle& style) override { return new PlotPage(style); }
    // DrawingTarget is the second base, so its pointer may differ from the object's own address;
    // the cast adjusts it. It is valid only for objects that came from make.
    void destroy(DrawingTarget* drawing) override { delete static_cast<PlotPage*>(drawing); }
};

}  // namespace

// The static maker lives until the program ends, which keeps the registered pointer valid. A
// repeated call registers the same object again.
void install_plot_pages() {
    static PlotPageMaker maker;
    set_plot_drawing_maker(&maker);
}
