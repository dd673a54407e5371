/*
 * Turns drawing calls in window coordinates into ops of one display list of a page.
 * `set_window_xy` stores an origin and two ranges, `to_page` converts points with them to page
 * fractions, and these go to the list in `current`, which `connect` or `select_list` sets; while
 * it is null, drawing calls write nothing. The logarithmic variants transform their points first
 * and then take the linear path. Polygons are gathered in the member `work`, which the polygon
 * methods share. Select the list before setting a window with aspect, because the correction
 * depends on the list number. Page export runs directly on the GUI thread and is posted as a task
 * from other threads.
 */
#include "Drawing.h"

#include <cmath>

#include "domain/DrawingTarget.h"
#include "DrawingPane.h"
#include "plot/Palette.h"
#include "PlotExport.h"
#include "plot/PlotStyle.h"
#include "control/TaskList.h"
#include "runtime/BThread.h"

namespace {

// Width-to-height ratios of the page areas of lists 1 to 4, on a page whose
// height is three quarters of its width.
constexpr double aspect_factors[5] = {1.0, 0.64 / (0.85 * 0.75), 0.32 / (0.85 * 0.75),
                                      1 / (0.06 * 0.75), 1 / (0.09 * 0.75)};

}  // namespace

Drawing::Drawing() {
    init();
}

// `init` clears both the pane and the style, so they can only be set after it.
Drawing::Drawing(DrawingPane* connect_pane, PlotStyle* plot_style) {
    init();
    connect(connect_pane);
    style = plot_style;
}

Drawing::~Drawing() {
    drop_page();
}

void Drawing::drop_page() {
    // The pane forgets the page before it goes, so that it never holds the
    // address of a freed page.
    if (pane) pane->show_page(nullptr);
    delete page;  // Released on the GUI thread, waiting when called elsewhere.
    page = nullptr;
    // `current` points to a list of the page just deleted; null turns later drawing calls into
    // no-ops.
    current = nullptr;
}

void Drawing::redraw() {
    if (pane) pane->redraw();
}

void Drawing::message(const char*) {}

// Reads `page` before setting it, so the member must already be null when a constructor calls
// this. An existing page is dropped while `pane` is still set, since `drop_page` needs the pane to
// make it forget the page. Afterwards there is a new page but no current list, and the window
// keeps its former values.
void Drawing::init() {
    if (page) drop_page();
    current = nullptr;
    list_number = 1;
    page = new PageList;
    pane = nullptr;
    style = nullptr;
    log_x = log_y = 0;
    log3_x = log3_y = log3_z = equal_z = 0;
    log_mode = 0;
}

void Drawing::connect(DrawingPane* connect_pane) {
    list_number = 1;
    pane = connect_pane;
    // Without a pane no list is selected here; `select_list` can still choose one, as the page
    // exists independently of a pane.
    if (pane) {
        pane->show_page(page);
        current = page->DataList;
    }
}

void Drawing::set_pane_flag(int value) {
    if (pane) pane->set_pane_flag(value);
}

// List and window.

void Drawing::select_list(int n) {
    // A number outside 1 to 4 is stored, but `current` keeps the former list; `set_window_xy` then
    // applies no aspect correction. A number from 1 to 4 needs an existing page.
    list_number = n;
    if (n >= 1 && n <= 4) current = page->list(n);
}

double Drawing::aspect_factor(int n) {
    return n >= 1 && n <= 4 ? aspect_factors[n] : 1.0;
}

void Drawing::set_window(const DRect2& r, bool aspect) {
    set_window_xy(aspect, r.xmin, r.ymin, r.xmax, r.ymax);
}

void Drawing::set_window_xy(bool aspect, double xa, double ya, double xb, double yb) {
    win_x0 = xa;
    win_y0 = ya;
    win_xrange = xb - xa;
    win_yrange = yb - ya;
    // Makes a window of equal ranges show both axes at the same scale by enlarging one range,
    // never shrinking one, so the requested window still fits and keeps its lower corner. List 3
    // has a factor of about 22.2: a window 0 to 1 gets an x range of 22.2, and x = 1 lands at
    // 0.045 of the width. List 2 has about 0.502: its y range becomes 1.99, and y = 1 lands at
    // 0.502 of the height.
    if (aspect && list_number >= 1 && list_number <= 4) {
        const double f = aspect_factors[list_number];
        if (f > 1) {
            win_xrange *= f;
        } else {
            win_yrange /= f;
        }
    }
}

// With a window from 10 to 20, x = 15 gives 0.5. Nothing is clamped, so points outside the window
// give fractions below 0 or above 1. Both ranges must be non-zero. The subtraction is done in
// double and only the result narrowed, which keeps small differences between large coordinates.
SPoint Drawing::to_page(double x, double y) const {
    return SPoint{static_cast<float>((x - win_x0) / win_xrange),
                  static_cast<float>((y - win_y0) / win_yrange)};
}

// Pen and colour.

void Drawing::color(int pen, int brush) {
    if (current) current->color(pen, brush);
}

void Drawing::pencolor(int index) {
    if (current) current->pencolor(index);
}

void Drawing::brushcolor(int index) {
    if (current) current->brushcolor(index);
}

void Drawing::penwidth(int width) {
    if (current) current->penwidth(width);
}

void Drawing::penstyle(int line_style) {
    if (current) current->penstyle(line_style);
}

// Geometry primitives.

void Drawing::log_point(double& x, double& y, int flags) const {
    // Bit 0 of the flags selects x and bit 1 selects y, so 3 means both and 0 leaves the point
    // alone. The logarithm is natural and the window is not converted, so its limits must already
    // be logarithms: for data from 1 to 100, 0 to about 4.605. Zero becomes minus infinity and a
    // negative value NaN, and both are passed on.
    if (flags & 1) x = std::log(x);
    if (flags & 2) y = std::log(y);
}

void Drawing::move(const DPoint2& p) {
    move_xy(p.x, p.y);
}

void Drawing::move_xy(double x, double y) {
    if (!current) return;
    const SPoint q = to_page(x, y);
    current->move(q.x, q.y);
}

void Drawing::move_log(const DPoint2& p, int flags) {
    move_log_xy(p.x, p.y, flags);
}

void Drawing::move_log_xy(double x, double y, int flags) {
    log_point(x, y, flags);
    move_xy(x, y);
}

void Drawing::draw(const DPoint2& p) {
    draw_xy(p.x, p.y);
}

void Drawing::draw_xy(double x, double y) {
    if (!current) return;
    const SPoint q = to_page(x, y);
    current->draw(q.x, q.y);
}

void Drawing::draw_log(const DPoint2& p, int flags) {
    draw_log_xy(p.x, p.y, flags);
}

void Drawing::draw_log_xy(double x, double y, int flags) {
    log_point(x, y, flags);
    draw_xy(x, y);
}

void Drawing::line(const DPoint2& a, const DPoint2& b) {
    line_xy(a.x, a.y, b.x, b.y);
}

void Drawing::line_xy(double xa, double ya, double xb, double yb) {
    if (!current) return;
    const SPoint p = to_page(xa, ya);
    const SPoint q = to_page(xb, yb);
    current->line(p.x, p.y, q.x, q.y);
}

void Drawing::line_log(const DPoint2& a, const DPoint2& b, int flags) {
    line_log_xy(a.x, a.y, b.x, b.y, flags);
}

void Drawing::line_log_xy(double xa, double ya, double xb, double yb, int flags) {
    log_point(xa, ya, flags);
    log_point(xb, yb, flags);
    line_xy(xa, ya, xb, yb);
}

namespace {

// Maps the two corners separately without sorting them, so a window with a negative range yields a
// rectangle whose first corner has the larger fraction.
SRect2 page_rect(const Drawing& d, double xa, double ya, double xb, double yb) {
    const SPoint p = d.to_page(xa, ya);
    const SPoint q = d.to_page(xb, yb);
    return SRect2{p.x, p.y, q.x, q.y};
}

}  // namespace

void Drawing::rect(const DRect2& r) {
    if (current) current->rect_op(DLrect, page_rect(*this, r.xmin, r.ymin, r.xmax, r.ymax));
}

void Drawing::rect_log(const DPoint2& a, const DPoint2& b, int flags) {
    if (!current) return;
    double xa = a.x, ya = a.y, xb = b.x, yb = b.y;
    log_point(xa, ya, flags);
    log_point(xb, yb, flags);
    current->rect_op(DLrect, page_rect(*this, xa, ya, xb, yb));
}

void Drawing::rectfill(const DRect2& r) {
    if (current) current->rect_op(DLrectfill, page_rect(*this, r.xmin, r.ymin, r.xmax, r.ymax));
}

void Drawing::ellipse(const DRect2& r) {
    if (current) current->rect_op(DLellipse, page_rect(*this, r.xmin, r.ymin, r.xmax, r.ymax));
}

void Drawing::ellipsefill(const DRect2& r) {
    if (current) {
        current->rect_op(DLellipsefill, page_rect(*this, r.xmin, r.ymin, r.xmax, r.ymax));
    }
}

void Drawing::arc(const DRect2& r, double a, double b) {
    if (current) {
        // Only the rectangle goes through the window; the angles are passed on unconverted, merely
        // narrowed to float.
        current->arc_op(DLarc, page_rect(*this, r.xmin, r.ymin, r.xmax, r.ymax),
                        static_cast<float>(a), static_cast<float>(b));
    }
}

void Drawing::arcfill(const DRect2& r, double a, double b) {
    if (current) {
        current->arc_op(DLarcfill, page_rect(*this, r.xmin, r.ymin, r.xmax, r.ymax),
                        static_cast<float>(a), static_cast<float>(b));
    }
}

// Appends to whatever `work` holds, so a caller empties it before its first point.
void Drawing::work_point(double x, double y) {
    work.push(to_page(x, y));
}

// Empties `work` even when there is no current list, so points that could not be written do not
// reach a later polygon. An empty run writes no op, and `poly_op` splits a long one.
void Drawing::write_work(int op) {
    if (current && work.length > 0) current->poly_op(op, work);
    work.resize(0, -1);
}

void Drawing::triangle(const DPoint2& a, const DPoint2& b, const DPoint2& c) {
    work.resize(0, -1);
    work_point(a.x, a.y);
    work_point(b.x, b.y);
    work_point(c.x, c.y);
    write_work(DLpoly);
}

void Drawing::trianglefill(const DPoint2& a, const DPoint2& b, const DPoint2& c) {
    work.resize(0, -1);
    work_point(a.x, a.y);
    work_point(b.x, b.y);
    work_point(c.x, c.y);
    write_work(DLpolyfill);
}

void Drawing::poly(const DPoint2Vector& points) {
    // Flags of 0 make `log_point` leave the coordinates unchanged, so this is the plain linear
    // polyline.
    poly_log(points, 0);
}

void Drawing::poly_range(const DPoint2Vector& points, int first, int count) {
    work.resize(0, -1);
    // Only indices inside the vector: a run reaching past its end stops there.
    const int from = first < 1 ? 1 : first;
    // The end is counted from the requested `first`, not from the clamped start: first -1 and
    // count 4 give points 1 and 2 only. With 10 points, first 8 and count 5 stop at 10. A count of
    // 0 or less leaves the loop empty and nothing is written.
    const int to = first + count - 1 < points.length ? first + count - 1 : points.length;
    for (int k = from; k <= to; ++k) work_point(points[k].x, points[k].y);
    write_work(DLpoly);
}

void Drawing::poly_xy(const DVector& x, const DVector& y) {
    poly_log_xy(x, y, 0);
}

void Drawing::poly_log(const DPoint2Vector& points, int flags) {
    work.resize(0, -1);
    for (int k = 1; k <= points.length; ++k) {
        double x = points[k].x, y = points[k].y;
        log_point(x, y, flags);
        work_point(x, y);
    }
    write_work(DLpoly);
}

void Drawing::poly_log_xy(const DVector& x, const DVector& y, int flags) {
    work.resize(0, -1);
    // The vectors are indexed from 1 and may differ in length; surplus values of the longer one
    // are ignored.
    const int n = x.length < y.length ? x.length : y.length;
    for (int k = 1; k <= n; ++k) {
        double px = x[k], py = y[k];
        log_point(px, py, flags);
        work_point(px, py);
    }
    write_work(DLpoly);
}

void Drawing::polyfill(const DPoint2Vector& points) {
    work.resize(0, -1);
    for (int k = 1; k <= points.length; ++k) work_point(points[k].x, points[k].y);
    write_work(DLpolyfill);
}

void Drawing::polyfill_xy(const DVector& x, const DVector& y) {
    work.resize(0, -1);
    const int n = x.length < y.length ? x.length : y.length;
    for (int k = 1; k <= n; ++k) work_point(x[k], y[k]);
    write_work(DLpolyfill);
}

void Drawing::clipwin(const DRect2& r) {
    if (current) current->rect_op(DLclipwin, page_rect(*this, r.xmin, r.ymin, r.xmax, r.ymax));
}

void Drawing::clipwin_log(const DRect2& r) {
    if (!current) return;
    // Unlike the other logarithmic calls, this one takes its flags from the drawing's own axis
    // settings, which `init` resets to linear.
    const int flags = (log_x ? 1 : 0) | (log_y ? 2 : 0);
    double xa = r.xmin, ya = r.ymin, xb = r.xmax, yb = r.ymax;
    log_point(xa, ya, flags);
    log_point(xb, yb, flags);
    current->rect_op(DLclipwin, page_rect(*this, xa, ya, xb, yb));
}

void Drawing::unclip() {
    if (current) current->unclip();
}

// Text.

void Drawing::txfont(int size, int text_style, int angle) {
    if (current) {
        current->txfont(style ? style->font_family : 0, text_style, angle,
                        static_cast<float>(size));
    }
}

void Drawing::label_font(int angle) {
    // The cast drops a fraction of the style's size, so 45.9 becomes 45. Without a style, the size
    // is 45 and the text style 0.
    txfont(static_cast<int>(style ? style->label_size : 45.0f), style ? style->text_style : 0,
           angle);
}

void Drawing::title_font(int angle) {
    txfont(static_cast<int>(style ? style->title_size : 35.0f), style ? style->text_style : 0,
           angle);
}

void Drawing::txfont_size(int size, int angle) {
    txfont(size, style ? style->text_style : 0, angle);
}

void Drawing::txcenter(double h, double v) {
    if (current) current->txcenter(static_cast<float>(h), static_cast<float>(v));
}

void Drawing::txcolor(int index, int flag) {
    if (current) current->txcolor(index, flag);
}

void Drawing::text(const DPoint2& p, const char* s) {
    text_xy(s, p.x, p.y);
}

void Drawing::text_xy(const char* s, double x, double y) {
    // The print op carries no position, so the move must come directly before it. The move is
    // written even when the text is null or empty.
    move_xy(x, y);
    print(s);
}

void Drawing::text_log(const DPoint2& p, const char* s, int flags) {
    text_log_xy(s, p.x, p.y, flags);
}

void Drawing::text_log_xy(const char* s, double x, double y, int flags) {
    log_point(x, y, flags);
    text_xy(s, x, y);
}

void Drawing::print(const char* s) {
    if (current && s && *s) current->print(s);
}

// Characters for labels.

// The engine's plots label with the same characters.
char Drawing::label_char(int n) {
    return DrawingTarget::label_char(n);
}

char Drawing::digit36_char(int n) {
    return DrawingTarget::digit36_char(n);
}

char Drawing::hex_char(int n) {
    // For 10 to 15 the offset 55 gives 65 to 70, the letters A to F. The range is not checked, so
    // callers pass 0 to 15.
    if (n < 10) return static_cast<char>('0' + n);
    return static_cast<char>(n + 55);
}

void Drawing::print_rect(FILE* file, const char* prefix, const DRect2& r, const char* suffix) {
    if (!file) return;
    if (prefix) std::fprintf(file, "%s ", prefix);
    // Prints the x limits first and then the y limits, not corner by corner: a rectangle from (0,
    // 2) to (1, 3) gives R(0,1) U(2,3). No newline is added unless the suffix holds one.
    std::fprintf(file, "R(%g,%g) U(%g,%g)", r.xmin, r.xmax, r.ymin, r.ymax);
    if (suffix) std::fputs(suffix, file);
}

// Output of a page.

namespace {

/// Keeps the page's export viewports for the life of the guard, however the
/// writer leaves.
class ExportViewports {
public:
    // The page is borrowed and must outlive the guard, whose destructor uses it again.
    explicit ExportViewports(PageList* page) : page_(page) { page_->set_export_viewports(); }
    ~ExportViewports() { page_->restore_viewports(); }
    ExportViewports(const ExportViewports&) = delete;
    ExportViewports& operator=(const ExportViewports&) = delete;

private:
    PageList* page_;
};

}  // namespace

void Drawing::export_page(const char* name, int kind, int width, int pen) {
    if (!page) return;
    PlotExport writer(width, export_height(width), pen);
    // Must stay in scope during the writer calls below, which are meant to see the export
    // viewports. A kind other than 2 or 3 writes nothing, but the viewports are still set and
    // restored.
    ExportViewports viewports(page);
    if (kind == 2) {
        writer.eps_page(name, page);
    } else if (kind == 3) {
        writer.svg_page(name, page);
    }
}

void Drawing::post_export_page(const char* name, int kind, int width, int pen) {
    if (is_current_thread(thread_table().gui_index)) {
        export_page(name, kind, width, pen);
        return;
    }
    // Two values share one integer: width 1024 and pen 2 give 1024 * 256 + 2 = 262146, which
    // `export_page_task` splits again. Only widths from 0 to 65535 and pens from 0 to 255 survive
    // unchanged; a pen of -1 arrives as 255. The task gets plain pointers to the drawing and the
    // name, so both must remain valid until it has run.
    const int packed = ((width & 0xFFFF) << 8) | (pen & 0xFF);
    task_list().push_wait("Drawing::export_page", task_export_page, this, kind,
                          const_cast<char*>(name), packed, nullptr, thread_index());
}

/// Task 50: ptr1 the drawing, ptr2 the file name, int1 the kind, int2 the
/// width in bits 8 to 23 and the pen in bits 0 to 7.
void export_page_task(TaskRecord& task) {
    auto* drawing = static_cast<Drawing*>(task.ptr1);
    if (!drawing) return;
    // Shifting before masking removes the pen bits from the width. The layout must match the
    // packing in `post_export_page`, so change both together.
    drawing->export_page(static_cast<const char*>(task.ptr2), task.int1 & 0xFFFF,
                         (task.int2 >> 8) & 0xFFFF, task.int2 & 0xFF);
}
