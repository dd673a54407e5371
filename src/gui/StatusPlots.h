#pragma once
/// The four history plots of a job's side panel (mesh size, convergence,
/// errors, time step) and their floating legend. The engine feeds the plots
/// from its job threads under each plot's own lock; the GUI thread paints
/// them when the side panel's refresh finds them changed.

#include <wx/panel.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "containers/DVector.h"
#include "runtime/BString.h"
#include "runtime/Mutex.h"

class wxDC;
class wxPen;
class wxStaticBox;
class StatusPlot;

/// Number of traces a status plot holds.
inline constexpr int status_trace_slots = 5;

/// The single-precision 1e37 widened, the empty range's bounds.
inline constexpr double status_sentinel = static_cast<double>(1e37f);

/// A y, bar or fixed range value as a plot stores it: its natural logarithm
/// on a log scale, -50 for a value that is not positive there.
double status_stored_value(bool log_scale, double value);

/// Trims traces 0 to `traces` - 1 to the last `window` x steps of the longest
/// (the first on a tie): the points before the cut go, a segment crossing
/// the cut starts on it with its interpolated y, and a trace that ends before
/// the cut keeps one point on the cut. Moves `xmin` to the cut when it trims.
void trim_status_traces(DVector* xs, DVector* ys, int traces, int window, double& xmin);

/// Pixel mapping of a plot's ranges onto a w x h drawing: the top edge is
/// the y maximum; values truncate toward zero.
struct StatusScale {
    double xmin = 0;
    double ymax = 0;
    double xscale = 0;
    double yscale = 0;

    StatusScale(double x_min, double x_max, double y_min, double y_max, int w, int h);
    int column(double x) const;
    int row(double y) const;
};

/// A y label: the decimal exponent shown and the (stored) value it marks.
struct StatusLabel {
    int exponent;
    double value;
};

/// The y labels of a plot's range: powers of ten from the bottom of the range
/// up to its top. None for a linear range whose top is not positive or for a
/// range that is not finite.
std::vector<StatusLabel> status_labels(bool log_scale, double ymin, double ymax);

/// The pens of the status plots: traces 0 to 4, then bar 1 and bar 2. Made
/// on first use, once the toolkit runs.
const wxPen& status_pen(int index);

/// The drawing window of a status plot: the plot paints into it. Its parent
/// is its plot.
class StatusPlotwin : public wxPanel {
public:
    explicit StatusPlotwin(StatusPlot* plot);

    /// Ignores the background erase, so that the drawing does not flicker.
    void erase_evt(wxEraseEvent& event);
    /// Opens the plot's legend, or closes it when it is shown.
    void click_evt(wxMouseEvent& event);
    /// Draws the plot.
    void paint_evt(wxPaintEvent& event);

private:
    wxDECLARE_EVENT_TABLE();
};

/// The legend of a status plot: a small window floating over the main
/// window that names each shown trace in its pen's colour.
class StatusHelp : public wxWindow {
public:
    /// Made as the plot's child, hidden, then moved to the main window.
    explicit StatusHelp(StatusPlot* plot);

    /// Lays the lines out, fits the window to them and draws them.
    void paint_evt(wxPaintEvent& event);
    /// Hides the legend.
    void click_evt(wxMouseEvent& event);
    /// Fits the window to the lines and draws them on `dc`.
    void draw(wxDC& dc);

    BString lines[status_trace_slots];
    BString bar_line;
    StatusPlot* plot = nullptr;               ///< Not owned.
    int line_y[status_trace_slots + 1] = {};  ///< From the last paint; the bar line last.

private:
    wxDECLARE_EVENT_TABLE();
};

/// A framed history plot of up to five traces with optional target bars and
/// an automatic or fixed y range; it draws the last 200 x steps of its longest
/// trace. Every operation may be called from any thread and holds the plot's
/// lock; every change sets `changed`, which the side panel's refresh reads
/// and clears.
class StatusPlot : public wxPanel {
public:
    StatusPlot(wxWindow* parent, const char* name_text);
    ~StatusPlot() override;

    uint8_t shown = 1;  ///< Set and read by the side panel.
    uint8_t bar1_shown = 0;
    uint8_t bar2_shown = 0;
    uint8_t log_scale = 0;
    uint8_t bottom_fixed = 0;
    uint8_t top_fixed = 0;
    std::atomic<uint8_t> changed{0};  ///< Also read by the GUI thread without the lock.
    wxStaticBox* group_box = nullptr;  ///< A child window.
    StatusPlotwin* drawing = nullptr;  ///< A child window.
    BString name;
    BString title;  ///< Kept with the plot; not drawn.
    DVector xs[status_trace_slots];
    DVector ys[status_trace_slots];
    double bar1 = 0;
    double bar2 = 0;
    double xmin = status_sentinel;
    double xmax = -status_sentinel;
    double ymin = status_sentinel;
    double ymax = -status_sentinel;
    double fixed_bottom = 0;
    double fixed_top = 0;
    double last_x[status_trace_slots] = {};  ///< Read without the lock.
    int32_t window = 200;
    int32_t trace_count = 0;  ///< Read without the lock.
    Mutex lock;
    /// Owned: destroyed with the plot. A child of the main window, so it
    /// tracks its window in case the main window goes first.
    wxWeakRef<StatusHelp> help;

    /// Title, trace count and scale; a positive bottom or top fixes that
    /// side of the range, a zero or negative one leaves it as it was.
    void setup(const char* title_text, int traces, bool log, double bottom, double top);
    void rename(const char* title_text);
    void push_bar(double value);
    void push_bar2(double value);
    /// Empties the traces and the automatic range; count, scale and bars stay.
    void clear();
    void push_xy(int trace, double x, double y);
    /// Trims the traces to the window; nothing when unchanged.
    void sync();
    void reset(int traces);
    void setup_errors(int traces, double target, double floor);
    void setup_time_errors(int traces, double target1, double floor1, double target2,
                           double floor2);
    void setup_convergence(int traces, double floor);
    void setup_log(int traces);
    /// Hides the legend.
    void hide_help();

    /// Paints the plot on `dc` over a w x h area and clears `changed`;
    /// takes the lock.
    void draw(wxDC& dc, int w, int h);
    /// Validates the plot's own area; its drawing window paints itself.
    void paint_evt(wxPaintEvent& event);

private:
    /// The starting point (last x + 1, 1) of each trace the count shows
    /// (traces 0 and 1 always); under the lock.
    void push_start_points(int traces);
    wxDECLARE_EVENT_TABLE();
};

/// "Nodes/Cells": node and cell counts of the mesh.
class NodeStatus : public StatusPlot {
public:
    explicit NodeStatus(wxWindow* parent);
};

/// "log Error": the error measures of each regrid or time step.
class ErrorStatus : public StatusPlot {
public:
    explicit ErrorStatus(wxWindow* parent);
};

/// "log Convergence": the solvers' convergence errors.
class ConvStatus : public StatusPlot {
public:
    explicit ConvStatus(wxWindow* parent);
};

/// "log Timestep": the time step sizes.
class TimeStatus : public StatusPlot {
public:
    explicit TimeStatus(wxWindow* parent);
};

/// Installs the GUI forms of the engine's status plot and mesh-progress
/// entries.
void install_status_plot_fronts();
