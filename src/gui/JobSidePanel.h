#pragma once
/// The side panel of a job page: the column beside the plot panel with,
/// from top to bottom, the status pad of label/value lines, the picture of
/// the job's worker-thread count, the progress gauge, the four status plots
/// and the square "Mesh" pane (pane 0 of the plot panel), or in its place
/// the "View" pane. Job threads write the pad's lines directly under the
/// pad's lock and mark it changed; they choose the parts shown through
/// `resizesidepanel`, which lays the panel out on the GUI thread (task 35).
/// The notebook's status refresh repaints only what changed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/panel.h>

#include "runtime/Mutex.h"

class GUIPage;
class PDEData;
class PlotPageDrawing;
class PlotPane;
class PlotStyle;
class ProgressGauge;
class RotateWindow;
class StatusPlot;
class wxDC;
class wxStaticBitmap;

/// The lines of a status pad, numbered from 1, and the font fit.
struct PadLines {
    std::vector<std::string> labels;
    std::vector<std::string> values;  ///< Always as many as labels.
    /// Set by the writers under the pad's lock; read and cleared by the side
    /// panel's refresh on the GUI thread without it.
    std::atomic<uint8_t> changed{0};
    int32_t capacity = 10;            ///< Lines the font is sized for; never shrinks.

    int count() const { return static_cast<int>(labels.size()); }
    /// Line 0 appends and gives the new line's number; a line from 1 to the
    /// count gets the label (when not null) and the value (when not null)
    /// and gives its number; a line beyond the count changes nothing and
    /// gives 0.
    int report(int line, const char* label, const char* value);
    /// Removes lines `line` (below 1: 1) and later.
    void clear_from(int line);
    /// Raises the capacity to the count (at most 18) and returns the line
    /// height for a pad `height` pixels high: 4 to 18.
    int fit(int height);
};

/// Draws the lines on a pad of `width` x `height` with lines `line_height`
/// apart: line 1 blue, the others black, values against the right margin.
/// The caller has chosen the font.
void paint_pad_lines(wxDC& dc, const PadLines& lines, int width, int line_height);

/// The status pad window.
class StatusPad : public wxPanel {
public:
    explicit StatusPad(wxWindow* side_panel);
    /// On the GUI thread only.
    ~StatusPad() override;
    /// Fits the font to the current size and line count.
    void fit_font();
    void paint_evt(wxPaintEvent& event);

    int32_t margin = 5;
    int32_t line_height = 18;
    PadLines lines;
    Mutex lock;  ///< Guards `lines` between the engine's writes and the paint.

private:
    int32_t fitted_height_ = 0;  ///< The line height the font was last fitted to.
    wxDECLARE_EVENT_TABLE();
};

class JobSidePanel : public wxPanel {
public:
    /// A child of `parent`, the job page (or any window, for a panel of no
    /// page); the page's job thread's status reports go to its pad.
    explicit JobSidePanel(wxWindow* parent, const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxDefaultSize);
    ~JobSidePanel() override;

    /// The pad written by the calling thread's status reports: the side
    /// panel of the problem the thread serves, else the one the thread is
    /// bound to; null when it has none.
    static JobSidePanel* of_calling_thread();
    /// Makes thread `index`'s status reports go to this panel (a view
    /// thread binds itself when it starts).
    void bind_thread(int index);
    /// Ends that binding: the thread is done with this job (its end, or
    /// the job's close).
    void unbind_thread(int index);

    /// Sets line `line` of the pad (see `PadLines::report`); `locked`: the
    /// caller holds the pad's lock.
    int report(int line, const char* label, const char* value, bool locked);
    int report_str(int line, const char* label, const char* value, bool locked) {
        return report(line, label, value, locked);
    }
    int report_int(int line, const char* label, int value, bool locked);
    int report_value_int(int line, int value, bool locked);
    int report_pair(int line, const char* label, int a, int b, bool locked);
    int report_value_pair(int line, int a, int b, bool locked);
    /// Numbers with 7 significant digits.
    int report_number(int line, const char* label, double value, bool locked);
    int report_value_number(int line, double value, bool locked);
    void report_clear(int line, bool locked);

    /// Sets the shown bytes from `bits` (bit 0 the gauge, 1 convergence, 2
    /// nodes, 3 errors, 4 time step), then lays the panel out: at once on
    /// the GUI thread, else through task 35, waiting.
    void resizesidepanel(int bits, int workers);
    /// The layout: shows the parts by their bytes, the picture of `workers`
    /// threads (0 keeps the picture), the "Mesh" or the "View" pane.
    void GUIresizesidepanel(int workers);
    /// Repaints what changed since the last refresh.
    void check_refresh(int thread);
    /// Hides the status plots' help windows.
    void hide_help();
    /// Makes the "Mesh" pane the bottom pane again and lays the panel out.
    void show_mesh();
    /// The two status drawings bound to the panes (made once; later runs
    /// reuse them); the first becomes the run's status drawing.
    void make_status_drawings(PDEData& problem);
    void OnSize(wxSizeEvent& event);

    /// The worker picture of `workers` threads: 1 to 9.
    static int picture_of(int workers) { return workers > 9 ? 9 : workers; }

    std::string number_text;
    uint8_t mesh_pane_mode = 1;
    GUIPage* page = nullptr;  ///< Not owned: the parent page.
    StatusPad* pad = nullptr;
    ProgressGauge* gauge = nullptr;  ///< Cleared by the gauge's destructor.
    wxStaticBitmap* worker_picture = nullptr;
    int32_t worker_picture_shown = 0;  ///< The picture number shown; 0 none yet.
    /// The status plots in the order of `StatusPlotId` less one: nodes,
    /// errors, convergence, steps. Children of the panel; null until made.
    StatusPlot* plots[4] = {};
    PlotPane* mesh_pane = nullptr;
    PlotPane* view_pane = nullptr;
    RotateWindow* rotate_controls = nullptr;  ///< Not made here.
    std::unique_ptr<PlotStyle> status_styles[2];
    std::unique_ptr<PlotPageDrawing> status_drawings[2];

private:
    int bound_thread_ = 0;
    wxDECLARE_EVENT_TABLE();
};

/// The GUI side of task 35, the engine's status pads and the mesh
/// generators' status views.
void register_side_panel();
