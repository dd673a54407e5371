#include "ProgressGauge.h"

#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <chrono>
#include <mutex>
#include <unordered_set>

#include "GuiFonts.h"
#include "JobSidePanel.h"
#include "host/Progress.h"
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

void progress_task(TaskRecord& t) {
    // The gauge may have gone since the wake-up was posted.
    if (ProgressGauge* gauge = live(t.ptr1)) gauge->take_posted();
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

bool GaugePost::add(int code, const char* text, int n) {
    std::lock_guard<std::mutex> hold(lock);
    // Judged on what the requests posted so far leave, not on what the GUI
    // thread has applied yet: an add right after a start must count.
    switch (code) {
        case progress_start:
            total = n >> 1;
            current = 0;
            break;
        case progress_set:
            if (total == 0 || n == current) return false;
            current = n;
            break;
        case progress_add:
            if (total == 0 || n < 1) return false;
            current += n;
            break;
        case progress_idle:
            total = 0;
            current = 0;
            break;
        default:
            return false;
    }
    // Values in a row fold into one request, so that the list stays short
    // however fast a worker counts.
    Request* last = requests.empty() ? nullptr : &requests.back();
    if (last && code == progress_add && (last->code == progress_add || last->code == progress_set)) {
        last->n += n;
    } else if (last && code == progress_set &&
               (last->code == progress_add || last->code == progress_set)) {
        *last = Request{progress_set, std::string(), n};
    } else {
        requests.push_back(Request{code, text ? text : "", n});
    }
    if (wake_posted) return false;
    wake_posted = true;
    return true;
}

std::vector<GaugePost::Request> GaugePost::take() {
    std::lock_guard<std::mutex> hold(lock);
    wake_posted = false;
    std::vector<Request> taken;
    taken.swap(requests);
    return taken;
}

void ProgressGauge::post(int code, const char* text, int n) {
    if (!posted.add(code, text, n)) {
        if (on_gui_thread()) take_posted();
        return;
    }
    if (on_gui_thread()) {
        take_posted();
        return;
    }
    // Not waited for: the worker goes on at once, and the GUI thread
    // applies whatever has been posted by the time it runs the task.
    task_list().push(task_progress, this, 0, nullptr, 0, nullptr, nullptr, thread_index());
}

void ProgressGauge::take_posted() {
    for (const GaugePost::Request& r : posted.take()) GUIprogress(r.code, r.text.c_str(), r.n);
}

void ProgressGauge::start(ProgressGauge* g, const char* label, int total, bool percent) {
    if (g) g->post(progress_start, label, total * 2 + (percent ? 1 : 0));
}

void ProgressGauge::update(ProgressGauge* g, int value) {
    if (g) g->post(progress_set, nullptr, value);
}

void ProgressGauge::increment(ProgressGauge* g, int n) {
    if (g) g->post(progress_add, nullptr, n);
}

void ProgressGauge::idle(ProgressGauge* g) {
    if (g) g->post(progress_idle, nullptr, 0);
}

void ProgressGauge::GUIprogress(int code, const char* text, int n) {
    Locker hold(lock, "Progress::GUIprogress", 0);
    state.apply(code, text, n);
    if (code != progress_start) return;
    pending_range_ = state.range() > 0 ? state.range() : 1;
    if (!IsShown()) Show();
    // Each new range, label or value makes the toolkit lay the whole page out
    // and repaint every pane of it. A time run starts several activities per
    // step, so a start repaints at once only when the gauge has not been
    // shown within a refresh period; else it shows at the side panel's next
    // refresh, which its changed value asks for.
    if (now_ms() - last_shown_ms_ < refresh_period_ms) return;
    apply_range();
    ask_paint();
}

int64_t ProgressGauge::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ProgressGauge::ask_paint() {
    show_asked_ = true;
    last_shown_ms_ = now_ms();
    Refresh();
}

void ProgressGauge::apply_range() {
    if (pending_range_ <= 0) return;
    if (gauge->GetRange() != pending_range_) gauge->SetRange(pending_range_);
    pending_range_ = 0;
}

void ProgressGauge::show_state() {
    if (state.not_started) return;
    apply_range();
    // Only what differs goes to the windows: an unchanged value set again
    // still costs a layout and a repaint of the page.
    if (state.label_changed) {
        const wxString label = wxString::FromUTF8(state.label.c_str());
        if (box->GetLabel() != label) box->SetLabel(label);
        state.label_changed = 0;
    }
    const int value = state.bar_value();
    if (gauge->GetValue() != value) gauge->SetValue(value);
}

void ProgressGauge::paint_evt(wxPaintEvent&) {
    Locker hold(lock, "Progress::paint_evt", 0);
    wxPaintDC dc(this);
    // The page's own repaints, which a change of the bar brings about,
    // copy nothing: else each would change the bar again and repaint the
    // page once more, without end while a worker counts.
    if (!show_asked_) return;
    show_asked_ = false;
    show_state();
}

void register_progress_gauge() {
    TaskList::set_side(task_progress, progress_task);
    static GaugeFront front;
    set_progress_front(&front);
}
