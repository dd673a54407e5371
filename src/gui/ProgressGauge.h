#pragma once
/// The progress gauge of a job page's side panel: a framed box labelled
/// with the current activity over a horizontal bar. Job and view threads
/// drive it through four requests that they post without waiting (a wait
/// for the GUI thread at every count would hold assembly back); the GUI
/// thread applies the posted requests to the gauge's state under its lock
/// when it runs the wake-up task 41, and the side panel's refresh repaints
/// what changed.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
};

/// The requests posted by other threads and not yet applied, in order; a
/// set or add that follows a set or add is folded into it. The total and
/// current value as the posted requests leave them decide whether a set or
/// add changes anything.
struct GaugePost {
    struct Request {
        int code;
        std::string text;
        int n;
    };
    /// Keeps a request unless it would change nothing; true when the GUI
    /// thread must be woken for it (no wake-up is pending yet).
    bool add(int code, const char* text, int n);
    /// The requests in order, emptied; the next `add` wakes again.
    std::vector<Request> take();

    std::mutex lock;
    std::vector<Request> requests;
    int32_t total = 0;
    int32_t current = 0;
    bool wake_posted = false;
};

class ProgressGauge : public wxPanel {
public:
    /// A hidden child of the side panel.
    explicit ProgressGauge(JobSidePanel* owner);
    /// Clears the owner's pointer to this gauge.
    ~ProgressGauge() override;

    /// The requests of job and view threads: each is posted and the caller
    /// goes on (on the GUI thread itself it is applied at once). `update`
    /// and `increment` post nothing when nothing would change. A null gauge
    /// does nothing.
    static void start(ProgressGauge* gauge, const char* label, int total, bool percent);
    static void update(ProgressGauge* gauge, int value);
    static void increment(ProgressGauge* gauge, int n);
    static void idle(ProgressGauge* gauge);

    /// On the GUI thread: applies every posted request in order.
    void take_posted();
    /// Applies one request on the GUI thread; a start shows the gauge, and
    /// sets the bar's range and repaints at once unless the gauge was shown
    /// within the refresh period (then the paint of the next refresh does).
    void GUIprogress(int code, const char* text, int n);
    /// Copies the state into the bar's range, the box's label and the bar
    /// (nothing before the first start). The paint handler's work.
    void show_state();
    /// Asks for a paint that shows the state (`show_state`); the gauge's
    /// other paints leave the box and the bar as they are.
    void ask_paint();
    void paint_evt(wxPaintEvent& event);

    GaugeState state;
    GaugePost posted;
    Mutex lock;
    wxStaticBox* box = nullptr;
    wxGauge* gauge = nullptr;
    JobSidePanel* owner = nullptr;  ///< Not owned: the side panel holding the gauge.

private:
    /// The side panel's refresh period.
    static constexpr int64_t refresh_period_ms = 200;

    void post(int code, const char* text, int n);
    /// Gives the bar the range of the last start, when one is still to be set.
    void apply_range();
    /// Milliseconds of a monotonic clock.
    static int64_t now_ms();

    bool show_asked_ = false;          ///< The next paint shows the state.
    int pending_range_ = 0;            ///< 0: the bar has the range of the last start.
    int64_t last_shown_ms_ = -100000;  ///< When a paint that shows the state was last asked for.
    wxDECLARE_EVENT_TABLE();
};

/// The GUI side of task 41 and the engine's gauge (`Progress`), whose
/// handle is the gauge (`PDEData::page_links[4]`).
void register_progress_gauge();
