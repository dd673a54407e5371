/*
 * Collects the progress figures of a run as traces and draws them as small graphs. Calls from the
 * engine come in through two front objects, which look up the job's plot and do nothing when there
 * is none. The plot stores points under its lock, and drawing takes the same lock. Values are
 * turned into logarithms on the way in, so the scale has to be chosen before anything is pushed.
 * Changes raise a flag that drawing lowers, and sync cuts old points off the left.
 */
#include "StatusPlots.h"

#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/pen.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "GuiFonts.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "PDEPanel.h"
#include "host/Dialog.h"
#include "control/PDEData.h"
#include "solve/StatusPlot.h"
#include "expr/EvaluatorPool.h"
#include "meshgen/FrontStatus.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// Pixel coordinates far outside any window; points beyond them are clipped
/// anyway, and the bound keeps the conversion to int defined.
constexpr double pixel_bound = 1e6;

int to_pixel(double v) {
    if (!(v >= -pixel_bound)) return static_cast<int>(-pixel_bound);  // NaN too
    if (v > pixel_bound) return static_cast<int>(pixel_bound);
    return static_cast<int>(v);
}

constexpr const char* default_legend = "This is a dialog to explain status plots.";

}  // namespace

// Log scales store the natural logarithm, so 0.001 becomes -6.9. Zero, negative and NaN values
// have none and take -50, the logarithm of about 2e-22.
double status_stored_value(bool log_scale, double value) {
    if (!log_scale) return value;
    return value > 0 ? std::log(value) : -50.0;
}

// Cuts the traces at one common x, decided by the longest: with 203 points and a window of 200,
// excess is 3 and the cut is its third x, which leaves it 201 points. Vectors count from 1, and x
// is expected to rise along a trace.
void trim_status_traces(DVector* xs, DVector* ys, int traces, int window, double& xmin) {
    traces = std::clamp(traces, 0, status_trace_slots);
    int longest = -1;
    int length = 0;
    for (int i = 0; i < traces; ++i) {
        if (xs[i].length > length) {
            length = xs[i].length;
            longest = i;
        }
    }
    const int excess = length - window;
    if (longest < 0 || excess <= 0) return;
    const double cut = xs[longest][excess];
    xmin = cut;
    for (int i = 0; i < traces; ++i) {
        DVector& X = xs[i];
        DVector& Y = ys[i];
        const int n = std::min(X.length, Y.length);
        if (n < 2 || !(X[1] < cut)) continue;
        int kept = 0;
        for (int j = 1; j <= n; ++j) {
            // The last point before the cut slides onto it along the segment to its successor.
            // With points (4, 10) and (8, 18) and a cut at 5, y becomes 10 + 1 * 8 / 4 = 12. Y has
            // to be computed before X[j] is overwritten.
            if (X[j] < cut && j < n && X[j + 1] > cut && X[j + 1] > X[j]) {
                Y[j] += (cut - X[j]) * (Y[j + 1] - Y[j]) / (X[j + 1] - X[j]);
                X[j] = cut;
            } else if (X[j] < cut && j == n) {
                // The whole trace lies before the cut; its last value is carried to the edge so
                // that the trace keeps one point.
                X[j] = cut;
            }
            if (X[j] >= cut) {
                // Compacts in place; kept never exceeds j, so no unread point is overwritten.
                ++kept;
                X[kept] = X[j];
                Y[kept] = Y[j];
            }
        }
        X.length = kept;
        Y.length = kept;
    }
}

// Needs x_max > x_min, since xscale divides by the difference. The span is at least a tenth of the
// summed magnitudes, so a nearly flat curve is not stretched to full height: from 100 to 101 it is
// 20.1, not 1. The bound 1e-20 avoids dividing by zero.
StatusScale::StatusScale(double x_min, double x_max, double y_min, double y_max, int w, int h)
    : xmin(x_min), ymax(y_max) {
    xscale = w / (x_max - x_min);
    const double span =
        std::max({y_max - y_min, 0.1 * (std::fabs(y_max) + std::fabs(y_min)), 1e-20});
    yscale = h / span;
}

int StatusScale::column(double x) const {
    return to_pixel((x - xmin) * xscale);
}

int StatusScale::row(double y) const {
    return to_pixel((ymax - y) * yscale);
}

std::vector<StatusLabel> status_labels(bool log_scale, double ymin, double ymax) {
    std::vector<StatusLabel> labels;
    // An infinite ymax would keep the loops below running forever.
    if (!std::isfinite(ymin) || !std::isfinite(ymax)) return labels;
    if (log_scale) {
        const double ln10 = std::log(10.0);
        // A decade is ln 10 = 2.303 wide in stored values. The cast truncates towards zero: ymin =
        // -7.6 gives -3.3 and starts at -3, inside the range, while a positive ymin may start
        // below it.
        int e = static_cast<int>(ymin / ln10);
        for (double p = e * ln10; p <= ymax; p += ln10, ++e) labels.push_back({e, p});
    } else {
        if (ymax <= 0) return labels;
        // Starts near the top decade to keep the labels few: for 0 to 2500 the larger of 250 and 0
        // has the logarithm 2.4, which gives labels 2 at 100 and 3 at 1000.
        int e = static_cast<int>(std::log10(std::max(0.1 * ymax, ymin)));
        for (double p = std::pow(10.0, e); p <= ymax; p *= 10, ++e) labels.push_back({e, p});
    }
    return labels;
}

// A trace uses its own slot as index, the two horizontal bars use 5 and 6. The pens are built at
// the first call and the references stay valid from then on.
const wxPen& status_pen(int index) {
    static const std::vector<wxPen> pens = [] {
        const char* names[] = {"gray40",       "red2",        "orange",      "mediumseagreen",
                               "mediumorchid", "lightsalmon", "lightskyblue"};
        std::vector<wxPen> made;
        for (const char* n : names) made.emplace_back(named_colour(n), 1, wxPENSTYLE_SOLID);
        return made;
    }();
    return pens[std::clamp(index, 0, static_cast<int>(pens.size()) - 1)];
}

// ---------------------------------------------------------------- drawing window

// clang-format off
wxBEGIN_EVENT_TABLE(StatusPlotwin, wxPanel)
    EVT_ERASE_BACKGROUND(StatusPlotwin::erase_evt)
    EVT_LEFT_DOWN(StatusPlotwin::click_evt)
    EVT_PAINT(StatusPlotwin::paint_evt)
wxEND_EVENT_TABLE()
    // clang-format on

StatusPlotwin::StatusPlotwin(StatusPlot* plot)
    : wxPanel(plot, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
              "panel") {
    // Leaves the background to paint_evt, which clears the whole area itself; a separate erase
    // would add flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

void StatusPlotwin::erase_evt(wxEraseEvent&) {}

void StatusPlotwin::click_evt(wxMouseEvent&) {
    auto* plot = static_cast<StatusPlot*>(GetParent());
    StatusHelp* help = plot->help.get();
    if (!help) return;
    if (help->IsShown()) {
        help->Hide();
        return;
    }
    const wxPoint at = plot->GetPosition();
    const wxSize size = plot->GetSize();
    help->Move(at.x + size.x + 5, at.y + 25);
    help->Show();
    help->Raise();
    help->Refresh();
}

void StatusPlotwin::paint_evt(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    static_cast<StatusPlot*>(GetParent())->draw(dc, size.x, size.y);
}

// ---------------------------------------------------------------- legend

// clang-format off
wxBEGIN_EVENT_TABLE(StatusHelp, wxWindow)
    EVT_PAINT(StatusHelp::paint_evt)
    EVT_LEFT_DOWN(StatusHelp::click_evt)
wxEND_EVENT_TABLE()
    // clang-format on

StatusHelp::StatusHelp(StatusPlot* owner) : plot(owner) {
    Hide();
    Create(owner, wxID_ANY, wxPoint(10, 10), wxSize(50, 20), wxSIMPLE_BORDER | wxSTAY_ON_TOP,
           "panel");
    for (BString& line : lines) line.assign(default_legend);
    bar_line.assign("--- Errlim target");
    // Under the main window the legend can reach past the plot's edges. It is then no longer
    // destroyed along with the plot, so the plot's destructor does that explicitly.
    if (wxWindow* frame = gui_windows().main_window) Reparent(frame);
}

void StatusHelp::paint_evt(wxPaintEvent&) {
    wxPaintDC dc(this);
    draw(dc);
}

void StatusHelp::click_evt(wxMouseEvent&) {
    Hide();
}

// Measures first, then draws: place records the top of each text in line_y and widens the window.
// The bar's text takes the slot after the last trace slot.
void StatusHelp::draw(wxDC& dc) {
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetFont(system_font(400, 8));
    const int traces = std::clamp(static_cast<int>(plot->trace_count), 0, status_trace_slots);
    const bool bar = plot->bar1_shown != 0;
    int y = 8;
    int width = 10;
    auto place = [&](const BString& text, int slot) {
        wxCoord w = 0;
        wxCoord h = 0;
        dc.GetTextExtent(wxString::FromUTF8(text.c_str()), &w, &h);
        line_y[slot] = y;
        width = std::max(width, static_cast<int>(w));
        y += h + 2;
    };
    for (int i = 0; i < traces; ++i) place(lines[i], i);
    if (bar) place(bar_line, status_trace_slots);
    const wxSize fit(width + 20, y + 10);
    // Resizing during a paint can cause another paint; setting the size only when it differs lets
    // that one end the cycle.
    if (GetSize() != fit) SetSize(fit);
    for (int i = 0; i < traces; ++i) {
        dc.SetTextForeground(status_pen(i).GetColour());
        dc.DrawText(wxString::FromUTF8(lines[i].c_str()), 5, line_y[i]);
    }
    if (bar) {
        dc.SetTextForeground(status_pen(5).GetColour());
        dc.DrawText(wxString::FromUTF8(bar_line.c_str()), 5, line_y[status_trace_slots]);
    }
}

// ---------------------------------------------------------------- the plot

// clang-format off
wxBEGIN_EVENT_TABLE(StatusPlot, wxPanel)
    EVT_PAINT(StatusPlot::paint_evt)
wxEND_EVENT_TABLE()
    // clang-format on

StatusPlot::StatusPlot(wxWindow* parent, const char* name_text) {
    Hide();
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
           "panel");
    name.assign(name_text ? name_text : "");
    group_box = new wxStaticBox(this, wxID_ANY, wxString::FromUTF8(name.c_str()), wxDefaultPosition,
                                wxDefaultSize, 0, "groupBox");
    if (status_title_font().IsOk()) group_box->SetFont(status_title_font());
    auto* sizer = new wxStaticBoxSizer(group_box, wxVERTICAL);
    sizer->SetMinSize(-1, 40);
    drawing = new StatusPlotwin(this);
    sizer->Add(drawing, 20, wxEXPAND | wxALL, 2);
    SetSizer(sizer);
    // Has to exist when this constructor ends, because those of the derived plots write into its
    // lines.
    help = new StatusHelp(this);
}

StatusPlot::~StatusPlot() {
    if (StatusHelp* h = help.get()) h->Destroy();
}

// A positive bottom or top pins that edge of the y range, which clear and push_xy then leave
// alone; with 0 or less an edge pinned earlier stays pinned. On a log scale a top of 10 is stored
// as 2.303. Stored points are not converted to a new scale.
void StatusPlot::setup(const char* title_text, int traces, bool log, double bottom, double top) {
    Locker hold(lock, "StatusPlot::setup", thread_index());
    title.assign(title_text ? title_text : "");
    trace_count = std::clamp(traces, 0, status_trace_slots);
    log_scale = log ? 1 : 0;
    if (bottom > 0) {
        bottom_fixed = 1;
        fixed_bottom = ymin = status_stored_value(log, bottom);
    }
    if (top > 0) {
        top_fixed = 1;
        fixed_top = ymax = status_stored_value(log, top);
    }
    window = 200;
    changed = 1;
}

void StatusPlot::rename(const char* title_text) {
    Locker hold(lock, "StatusPlot::rename", thread_index());
    title.assign(title_text ? title_text : "");
    changed = 1;
}

// Converted with the scale in force now, so it has to follow setup. The y range is not widened for
// it.
void StatusPlot::push_bar(double value) {
    Locker hold(lock, "StatusPlot::push_bar", thread_index());
    bar1_shown = 1;
    bar1 = status_stored_value(log_scale != 0, value);
    changed = 1;
}

void StatusPlot::push_bar2(double value) {
    Locker hold(lock, "StatusPlot::push_bar2", thread_index());
    bar2_shown = 1;
    bar2 = status_stored_value(log_scale != 0, value);
    changed = 1;
}

void StatusPlot::clear() {
    TraceScope trace("StatusPlot::clear");
    Locker hold(lock, "StatusPlot::clear", thread_index());
    for (int i = 0; i < status_trace_slots; ++i) {
        // Lengths only: the storage stays for the next run's points.
        xs[i].length = 0;
        ys[i].length = 0;
        last_x[i] = 0;
    }
    // An inverted range: the first point sets both ends, and draw shows no curves until xmax
    // exceeds xmin. Bars and pinned edges survive.
    xmin = status_sentinel;
    xmax = -status_sentinel;
    if (!bottom_fixed) ymin = status_sentinel;
    if (!top_fixed) ymax = -status_sentinel;
    changed = 1;
}

// x and y are appended under one lock, so a paint finds both vectors at matching lengths. The
// range only widens here; a value beyond a pinned edge is stored unchanged and falls outside the
// drawing.
void StatusPlot::push_xy(int trace, double x, double y) {
    TraceScope trace_scope("StatusPlot::push_xy");
    if (trace < 0 || trace >= status_trace_slots) return;
    Locker hold(lock, "StatusPlot::push_xy", thread_index());
    xs[trace].push(x);
    last_x[trace] = x;
    const double v = status_stored_value(log_scale != 0, y);
    ys[trace].push(v);
    xmin = std::min(xmin, x);
    xmax = std::max(xmax, x);
    if (!bottom_fixed) ymin = std::min(ymin, v);
    if (!top_fixed) ymax = std::max(ymax, v);
    changed = 1;
}

void StatusPlot::sync() {
    TraceScope trace("StatusPlot::sync");
    Locker hold(lock, "StatusPlot::sync", thread_index());
    // The flag is not lowered here, as the trimmed plot still has to be drawn. Trimming moves
    // xmin, while the y range keeps the extremes of points already cut off.
    if (!changed) return;
    trim_status_traces(xs, ys, trace_count, window, xmin);
}

void StatusPlot::reset(int traces) {
    clear();
    Locker hold(lock, "StatusPlot::reset", thread_index());
    trace_count = std::clamp(traces, 0, status_trace_slots);
}

// Starts each trace one step after its last x with value 1, stored as 0 on a log scale. The first
// two slots get a point whatever traces says: 1 fills slots 0 and 1, and 3 adds slot 2.
void StatusPlot::push_start_points(int traces) {
    for (int i = 0; i < status_trace_slots; ++i) {
        if (i >= 2 && traces <= i) break;
        push_xy(i, last_x[i] + 1, 1.0);
    }
}

// The order counts: setup chooses the scale and pins the edges, clear drops the old points but
// keeps those edges, and only then can the bar and start points be stored. The top of 10 lies one
// decade above the start value.
void StatusPlot::setup_errors(int traces, double target, double floor) {
    setup(nullptr, traces, true, floor, 10);
    clear();
    push_bar(target);
    push_start_points(traces);
    if (traces == 3) help->lines[2].assign("--- RMS Front or Resolve error");
    sync();
}

void StatusPlot::setup_time_errors(int traces, double target1, double floor1, double target2,
                                   double floor2) {
    // The smaller floor leaves room for both errors: 1e-6 and 1e-4 pin the bottom at ln 1e-6 =
    // -13.8.
    setup(nullptr, traces, true, std::min(floor1, floor2), 10);
    clear();
    push_bar(target1);
    push_bar2(target2);
    push_start_points(traces);
    sync();
}

void StatusPlot::setup_convergence(int traces, double floor) {
    setup("log Convergence", traces, true, floor, 10);
    clear();
    {
        // Kept in its own block so that the lock is released before push_start_points, which takes
        // it for each point.
        Locker hold(lock, "StatusPlot::setup", thread_index());
        trace_count = std::clamp(traces, 0, status_trace_slots);
    }
    push_start_points(2);
    sync();
}

// Zeros pin neither edge, so the range follows the data unless an earlier setup pinned it. No
// curve shows until two different x values have arrived.
void StatusPlot::setup_log(int traces) {
    setup(nullptr, traces, true, 0, 0);
    clear();
}

void StatusPlot::hide_help() {
    if (StatusHelp* h = help.get(); h && h->IsShown()) h->Hide();
}

void StatusPlot::draw(wxDC& dc, int w, int h) {
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    // Held to the end, so points are neither pushed nor trimmed while being read, and no change
    // slips in before the flag is lowered.
    Locker hold(lock, "StatusPlot::paint_evt", thread_index());
    if (xmax > xmin) {
        const StatusScale scale(xmin, xmax, ymin, ymax, w, h);
        if (bar1_shown) {
            dc.SetPen(status_pen(5));
            const int r = scale.row(bar1);
            dc.DrawLine(0, r, w, r);
        }
        if (bar2_shown) {
            dc.SetPen(status_pen(6));
            const int r = scale.row(bar2);
            dc.DrawLine(0, r, w, r);
        }
        const int traces = std::clamp(static_cast<int>(trace_count), 0, status_trace_slots);
        for (int i = 0; i < traces; ++i) {
            const int n = std::min(xs[i].length, ys[i].length);
            if (n < 1) continue;
            dc.SetPen(status_pen(i));
            for (int j = 1; j < n; ++j) {
                dc.DrawLine(scale.column(xs[i][j]), scale.row(ys[i][j]), scale.column(xs[i][j + 1]),
                            scale.row(ys[i][j + 1]));
            }
        }
        if (status_label_font().IsOk()) dc.SetFont(status_label_font());
        dc.SetTextForeground(*wxBLACK);
        for (const StatusLabel& label : status_labels(log_scale != 0, ymin, ymax)) {
            dc.DrawText(wxString::Format("%d", label.exponent), 0, scale.row(label.value) - 4);
        }
    }
    changed = 0;
}

void StatusPlot::paint_evt(wxPaintEvent&) {
    // Validates the update region only. The drawing window paints in its
    // own handler (the toolkit draws a window only while that window
    // paints), and a refresh of the plot reaches it as well.
    wxPaintDC dc(this);
}

NodeStatus::NodeStatus(wxWindow* parent) : StatusPlot(parent, "Nodes/Cells") {
    help->lines[0].assign("--- Mesh Nodes");
    help->lines[1].assign("--- Mesh Cells");
}

ErrorStatus::ErrorStatus(wxWindow* parent) : StatusPlot(parent, "log Error") {
    // Set at once so that points pushed ahead of any setup are stored as logarithms too.
    log_scale = 1;
    const char* legend[] = {"--- Largest spatial error", "--- RMS spatial error",
                            "--- Largest time error", "--- RMS time error",
                            "--- RMS Front or Resolve error"};
    for (int i = 0; i < status_trace_slots; ++i) help->lines[i].assign(legend[i]);
}

ConvStatus::ConvStatus(wxWindow* parent) : StatusPlot(parent, "log Convergence") {
    log_scale = 1;
    help->lines[0].assign("--- Conjugate Gradient Convergence error");
    help->lines[1].assign("--- PDE Residual Error");
}

TimeStatus::TimeStatus(wxWindow* parent) : StatusPlot(parent, "log Timestep") {
    log_scale = 1;
    help->lines[0].assign("--- Timestep");
}

// ---------------------------------------------------------------- engine fronts

namespace {

/// The job's plot `id`; null when the run has no side panel or the panel
/// has not made that plot.
StatusPlot* plot_of(PDEData& problem, StatusPlotId id) {
    auto* side = static_cast<JobSidePanel*>(problem.page_links[3]);
    // Ids count from 1 and the panel's array from 0, so 4 is the last valid id.
    const int k = static_cast<int>(id) - 1;
    if (!side || k < 0 || k > 3) return nullptr;
    return side->plots[k];
}

/// The problem the calling thread serves: its evaluator pool is bound to
/// the job's problem slot (job thread and workers alike).
PDEData* calling_problem() {
    ThreadContext* ctx = current_context();
    EvaluatorPool* pool = ctx ? ctx->evaluator_pool : nullptr;
    return pool && pool->problem ? *pool->problem : nullptr;
}

// Keeps no state: the plot is looked up anew for each call, so without one the commands do nothing
// and the queries return 0.
class GuiStatusPlots final : public StatusPlotFront {
public:
    void reset(PDEData& p, StatusPlotId id, int traces) override {
        if (StatusPlot* s = plot_of(p, id)) s->reset(traces);
    }
    void push_xy(PDEData& p, StatusPlotId id, int trace, double x, double y) override {
        if (StatusPlot* s = plot_of(p, id)) s->push_xy(trace, x, y);
    }
    void sync(PDEData& p, StatusPlotId id) override {
        if (StatusPlot* s = plot_of(p, id)) s->sync();
    }
    void rename(PDEData& p, StatusPlotId id, const char* title) override {
        if (StatusPlot* s = plot_of(p, id)) s->rename(title);
    }
    // The target given here reaches the plot as its floor: it pins the bottom edge and draws no
    // bar.
    void setup_convergence(PDEData& p, StatusPlotId id, int traces, double target) override {
        if (StatusPlot* s = plot_of(p, id)) s->setup_convergence(traces, target);
    }
    void setup_errors(PDEData& p, StatusPlotId id, int traces, double target,
                      double floor) override {
        if (StatusPlot* s = plot_of(p, id)) s->setup_errors(traces, target, floor);
    }
    void setup_time_errors(PDEData& p, StatusPlotId id, int traces, double target1, double floor1,
                           double target2, double floor2) override {
        if (StatusPlot* s = plot_of(p, id))
            s->setup_time_errors(traces, target1, floor1, target2, floor2);
    }
    void setup_log(PDEData& p, StatusPlotId id, int traces) override {
        if (StatusPlot* s = plot_of(p, id)) s->setup_log(traces);
    }
    void clear(PDEData& p, StatusPlotId id) override {
        if (StatusPlot* s = plot_of(p, id)) s->clear();
    }
    int traces(PDEData& p, StatusPlotId id) override {
        StatusPlot* s = plot_of(p, id);
        return s ? s->trace_count : 0;
    }
    double last_x(PDEData& p, StatusPlotId id, int trace) override {
        StatusPlot* s = plot_of(p, id);
        return s && trace >= 0 && trace < status_trace_slots ? s->last_x[trace] : 0;
    }
};

/// The mesh generators' progress, on the calling job's nodes plot and pad.
class GuiFrontStatus final : public FrontStatus {
public:
    void reset(int traces) override {
        if (StatusPlot* s = nodes()) s->reset(traces);
    }
    double last_x() override {
        StatusPlot* s = nodes();
        return s ? s->last_x[0] : 0;
    }
    /// The generators number the traces from 1: nodes 1, cells 2.
    void push_xy(int trace, double x, double y) override {
        // Turns the number into a slot; trace 0 becomes -1, which the plot ignores.
        if (StatusPlot* s = nodes()) s->push_xy(trace - 1, x, y);
    }
    void sync() override {
        if (StatusPlot* s = nodes()) s->sync();
    }
    // Searches the side panel's rows for the label and writes to the first match; an unknown label
    // reports nothing. The buffer is ample for a 32-bit int, whose longest form, -2147483648,
    // takes 12 characters with its terminator.
    void report_value_int(const char* row, int value) override {
        if (!row) return;
        char text[16];
        std::snprintf(text, sizeof text, "%d", value);
        const int count = SidePanel::count();
        for (int line = 1; line <= count; ++line) {
            const char* label = SidePanel::label(line);
            if (label && std::strcmp(label, row) == 0) {
                SidePanel::report_value(line, text);
                return;
            }
        }
    }

private:
    static StatusPlot* nodes() {
        PDEData* p = calling_problem();
        return p ? plot_of(*p, StatusPlotId::nodes) : nullptr;
    }
};

}  // namespace

// Registered by address, so both objects are static and last until the program ends.
void install_status_plot_fronts() {
    static GuiStatusPlots plots;
    static GuiFrontStatus fronts;
    set_status_plot_front(&plots);
    set_front_status(&fronts);
}
