#pragma once
/// The progress gauge of a job page's side panel: a framed box labelled
/// with the current activity over a horizontal bar. Job and view threads
/// drive it through four requests that each go to the GUI thread (task 41)
/// and wait there; the GUI thread applies a request to the gauge's state
/// under its lock, and the side panel's refresh repaints what changed.

#include <cstdint>
#include <string>

#include <wx/panel.h>

#include "runtime/Mutex.h"

class JobSidePanel;
class wxGauge;
class wxStaticBox;

/// The request codes of task 41.
enum ProgressOp : int { progress_start = 1, progress_set = 2, progress_add = 3, progress_idle = 4 };

/// What a gauge shows, apart from its windows.
struct GaugeState {
    uint8_t shown = 0;          ///< The side panel shows the gauge.
    uint8_t value_changed = 0;  ///< Read and cleared by the side panel's refresh.
    uint8_t percent_mode = 0;
    uint8_t not_started = 1;  ///< Until the first start the paint changes nothing.
    int32_t shown_value = 0;  ///< The current value, limited to the total.
    float percent = 0;
    std::string label;
    uint8_t label_changed = 0;
    int32_t total = 0;    ///< 0 while nothing runs.
    int32_t current = 0;  ///< Not limited.

    /// Applies one request; a start packs total * 2 + percent flag into `n`.
    void apply(int code, const char* text, int n);
    /// The bar's range after a start: 100 in percent mode, else the total.
    int range() const { return percent_mode ? 100 : total; }
    /// The bar's value: the whole percent in percent mode, else the shown value.
    int bar_value() const { return percent_mode ? static_cast<int>(percent) : shown_value; }
    /// Whether `update` to `value` or `increment` by `n` would change anything;
    /// when not, no request is sent.
    bool update_changes(int value) const { return total != 0 && value != current; }
    bool increment_changes(int n) const { return total != 0 && n >= 1; }
};

class ProgressGauge : public wxPanel {
public:
    /// A hidden child of the side panel.
    explicit ProgressGauge(JobSidePanel* owner);
    /// Clears the owner's pointer to this gauge.
    ~ProgressGauge() override;

    /// The requests of job and view threads: each waits until the GUI
    /// thread has applied it (on the GUI thread itself it is applied at
    /// once). `update` and `increment` send nothing when nothing would
    /// change. A null gauge does nothing.
    static void start(ProgressGauge* gauge, const char* label, int total, bool percent);
    static void update(ProgressGauge* gauge, int value);
    static void increment(ProgressGauge* gauge, int n);
    static void idle(ProgressGauge* gauge);

    /// Applies one request on the GUI thread; a start shows the gauge, sets
    /// the bar's range and repaints at once.
    void GUIprogress(int code, const char* text, int n);
    /// Copies the state into the box's label and the bar (nothing before
    /// the first start). The paint handler's work.
    void show_state();
    void paint_evt(wxPaintEvent& event);

    GaugeState state;
    Mutex lock;
    wxStaticBox* box = nullptr;
    wxGauge* gauge = nullptr;
    JobSidePanel* owner = nullptr;  ///< Not owned: the side panel holding the gauge.

private:
    wxDECLARE_EVENT_TABLE();
};

/// The GUI side of task 41 and the engine's gauge (`Progress`), whose
/// handle is the gauge (`PDEData::page_links[4]`).
void register_progress_gauge();
