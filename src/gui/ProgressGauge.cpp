#include "ProgressGauge.h"

#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <mutex>
#include <unordered_set>

#include "GuiFonts.h"
#include "JobSidePanel.h"
#include "control/Progress.h"
#include "control/TaskList.h"
#include "runtime/BThread.h"
#include "runtime/ThreadContext.h"

namespace {

bool on_gui_thread() {
    return is_current_thread(thread_table().gui_index);
}

/// The gauges that exist: an engine handle that is none of them (a caller
/// passing another record of the job) is ignored rather than used.
std::mutex g_live_lock;
std::unordered_set<const ProgressGauge*> g_live;

ProgressGauge* live(void* handle) {
    std::lock_guard<std::mutex> hold(g_live_lock);
    auto* gauge = static_cast<ProgressGauge*>(handle);
    return g_live.count(gauge) ? gauge : nullptr;
}

/// Applies the request here on the GUI thread, else queues it and waits.
void send(ProgressGauge* gauge, int code, const char* text, int n) {
    if (on_gui_thread()) {
        gauge->GUIprogress(code, text, n);
        return;
    }
    task_list().push_wait("Progress::GUIprogress", task_progress, gauge, code,
                          const_cast<char*>(text), n, nullptr, thread_index());
}

void progress_task(TaskRecord& t) {
    if (auto* gauge = static_cast<ProgressGauge*>(t.ptr1))
        gauge->GUIprogress(t.int1, static_cast<const char*>(t.ptr2), t.int2);
}

/// The engine's gauge requests on the job's gauge.
class GaugeFront final : public ProgressFront {
public:
    void start(void* handle, const char* message, int total, bool percent) override {
        ProgressGauge::start(live(handle), message, total, percent);
    }
    void update(void* handle, int value) override { ProgressGauge::update(live(handle), value); }
    void increment(void* handle, int n) override { ProgressGauge::increment(live(handle), n); }
    void idle(void* handle) override { ProgressGauge::idle(live(handle)); }
};

}  // namespace

void GaugeState::apply(int code, const char* text, int n) {
    switch (code) {
        case progress_start:
            label = text ? text : "";
            label_changed = 1;
            percent_mode = static_cast<uint8_t>(n & 1);
            current = 0;
            total = n >> 1;
            shown_value = 0;
            percent = 0;
            value_changed = 1;
            shown = 1;
            not_started = 0;
            return;
        case progress_set:
        case progress_add:
            current = code == progress_set ? n : current + n;
            shown_value = current > total ? total : current;
            value_changed = 1;
            // The numerator in integers, the division in floating point.
            if (percent_mode && total != 0)
                percent = static_cast<float>(static_cast<double>(100 * shown_value + 1) / total);
            return;
        case progress_idle:
            value_changed = 1;
            label_changed = 1;
            label.clear();
            total = 0;
            current = 0;
            shown_value = 0;
            return;
        default:
            return;
    }
}

// clang-format off
wxBEGIN_EVENT_TABLE(ProgressGauge, wxPanel)
    EVT_PAINT(ProgressGauge::paint_evt)
wxEND_EVENT_TABLE()
    // clang-format on

    ProgressGauge::ProgressGauge(JobSidePanel* side_panel)
    : wxPanel(side_panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
              "panel"),
      owner(side_panel) {
    Hide();
    box = new wxStaticBox(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, "groupBox");
    box->SetFont(status_title_font());
    auto* framed = new wxStaticBoxSizer(box, wxHORIZONTAL);
    gauge = new wxGauge(box, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize,
                        wxGA_SMOOTH | wxGA_TEXT | wxGA_HORIZONTAL, wxDefaultValidator, "gauge");
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddStretchSpacer(1);
    column->Add(gauge, 2, wxEXPAND, 3);
    framed->Add(column, 1, wxEXPAND | wxALL, 2);
    SetSizer(framed);
    SetMinSize(wxSize(-1, 40));
    std::lock_guard<std::mutex> hold(g_live_lock);
    g_live.insert(this);
}

ProgressGauge::~ProgressGauge() {
    {
        std::lock_guard<std::mutex> hold(g_live_lock);
        g_live.erase(this);
    }
    if (owner && owner->gauge == this) owner->gauge = nullptr;
}

void ProgressGauge::start(ProgressGauge* g, const char* label, int total, bool percent) {
    if (g) send(g, progress_start, label, total * 2 + (percent ? 1 : 0));
}

void ProgressGauge::update(ProgressGauge* g, int value) {
    // Read without the lock: a stale read only sends a request that changes
    // nothing or skips one that would.
    if (g && g->state.update_changes(value)) send(g, progress_set, nullptr, value);
}

void ProgressGauge::increment(ProgressGauge* g, int n) {
    if (g && g->state.increment_changes(n)) send(g, progress_add, nullptr, n);
}

void ProgressGauge::idle(ProgressGauge* g) {
    if (g) send(g, progress_idle, nullptr, 0);
}

void ProgressGauge::GUIprogress(int code, const char* text, int n) {
    Locker hold(lock, "Progress::GUIprogress", 0);
    state.apply(code, text, n);
    if (code != progress_start) return;
    gauge->SetRange(state.range() > 0 ? state.range() : 1);
    Show();
    Refresh();
}

void ProgressGauge::show_state() {
    if (state.not_started) return;
    if (state.label_changed) {
        box->SetLabel(wxString::FromUTF8(state.label.c_str()));
        state.label_changed = 0;
    }
    gauge->SetValue(state.bar_value());
}

void ProgressGauge::paint_evt(wxPaintEvent&) {
    Locker hold(lock, "Progress::paint_evt", 0);
    wxPaintDC dc(this);
    show_state();
}

void register_progress_gauge() {
    TaskList::set_side(task_progress, progress_task);
    static GaugeFront front;
    set_progress_front(&front);
}
