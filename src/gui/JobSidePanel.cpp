#include "JobSidePanel.h"

#include <mutex>

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "PDEPage.h"
#include "PDEPanel.h"
#include "PlotPane.h"
#include "PlotPageDrawing.h"
#include "ProgressGauge.h"
#include "StatusPlots.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "solve/StatusPlot.h"
#include "control/TaskList.h"
#include "expr/EvaluatorPool.h"
#include "mesh/CoreMesh.h"
#include "mesh/DebugMesh.h"
#include "meshgen/MeshGeneration.h"
#include "plot/DoPlot.h"
#include "plot/PlotStyle.h"
#include "runtime/BString.h"
#include "runtime/BThread.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

bool on_gui_thread() {
    return is_current_thread(thread_table().gui_index);
}

/// The problem the calling thread serves (the job thread and its workers
/// alike), or null.
PDEData* served_problem() {
    ThreadContext* ctx = current_context();
    EvaluatorPool* pool = ctx ? ctx->evaluator_pool : nullptr;
    return pool && pool->problem ? *pool->problem : nullptr;
}

/// The side panel each thread's status reports go to, by table index, with
/// the thread that was bound: a later thread in the same slot (a service
/// thread of another job) is not that thread, and its rows go to no pad of
/// an earlier job. A thread bound by another one is known by its first
/// report, which the bound thread itself makes.
struct Binding {
    JobSidePanel* panel = nullptr;
    uint64_t thread = 0;  ///< 0: not known yet.
};
std::mutex g_bound_lock;
Binding g_bound[ThreadTable::slots];

/// A number of the calling thread that no other thread of the process has.
uint64_t thread_serial() {
    static std::atomic<uint64_t> last{0};
    thread_local uint64_t mine = 0;
    if (mine == 0) mine = ++last;
    return mine;
}

// ---------------------------------------------------------------------------
// The worker pictures: k slanted symbols 16 pixels apart in a strip 16
// pixels high; picture 9 shows seven and three dots.

const char* const symbol_rows[16] = {
    "..........aaaa..", ".........acdda..", ".........acdba..", "........acdba...",
    "........acdba...", ".......acdba....", ".......acdba....", "......acdba.....",
    "......acdba.....", ".....acdba......", ".....acdba......", "....acdba.......",
    "....acdba.......", "...acbba........", "...aaaa.........", "................"};

wxBitmap make_picture(int k) {
    const int symbols = k == 9 ? 7 : k;
    const int width = k == 1 ? 18 : (k == 9 ? 128 : 16 * k);
    const int height = k == 1 ? 18 : 16;
    std::vector<std::string> rows(static_cast<size_t>(height), std::string(width, '.'));
    const int top = (height - 16) / 2;
    for (int s = 0; s < symbols; ++s) {
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < 16 && s * 16 + c < width; ++c)
                rows[static_cast<size_t>(top + r)][static_cast<size_t>(s * 16 + c)] =
                    symbol_rows[r][c];
        }
    }
    if (k == 9) {
        for (int d = 0; d < 3; ++d) {
            const int x = 114 + d * 5;
            for (int r = 12; r < 14; ++r)
                for (int c = x; c < x + 2 && c < width; ++c)
                    rows[static_cast<size_t>(r)][static_cast<size_t>(c)] = 'a';
        }
    }
    const std::string header = std::to_string(width) + " " + std::to_string(height) + " 5 1";
    std::vector<const char*> xpm = {header.c_str(), ". c None",    "a c #393939",
                                    "b c #848484",  "c c #bdbd00", "d c #c6c6c6"};
    for (const std::string& row : rows) xpm.push_back(row.c_str());
    return wxBitmap(xpm.data());
}

/// The nine pictures, made by the first side panel and shared.
const wxBitmap& worker_bitmap(int k) {
    static std::vector<wxBitmap> pictures = [] {
        std::vector<wxBitmap> all;
        for (int i = 1; i <= 9; ++i) all.push_back(make_picture(i));
        return all;
    }();
    return pictures[static_cast<size_t>(std::clamp(k, 1, 9) - 1)];
}

/// Holds the pad's lock unless the calling thread holds it already.
class PadHold {
public:
    PadHold(StatusPad* pad, bool locked) {
        const int self = thread_index();
        // Only the holder writes its own index there, and clears it before
        // it lets go, so the index alone says whether the caller holds it.
        held_ = !locked && pad->lock.owner_thread.load(std::memory_order_relaxed) != self;
        if (held_) pad->lock.lock("SidePanel::report", self);
        pad_ = pad;
    }
    ~PadHold() {
        if (held_) pad_->lock.unlock("SidePanel::report");
    }
    PadHold(const PadHold&) = delete;
    PadHold& operator=(const PadHold&) = delete;

private:
    StatusPad* pad_ = nullptr;
    bool held_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// The pad's lines.

int PadLines::report(int line, const char* label, const char* value) {
    if (line == 0) {
        labels.emplace_back(label ? label : "");
        values.emplace_back(value ? value : "");
        changed = 1;
        return count();
    }
    if (line < 0 || line > count()) return 0;
    if (label) labels[static_cast<size_t>(line - 1)] = label;
    if (value) values[static_cast<size_t>(line - 1)] = value;
    changed = 1;
    return line;
}

void PadLines::clear_from(int line) {
    if (line < 1) line = 1;
    if (line <= count()) {
        labels.resize(static_cast<size_t>(line - 1));
        values.resize(static_cast<size_t>(line - 1));
    }
    changed = 1;
}

int PadLines::fit(int height) {
    capacity = std::min(std::max(capacity, count()), 18);
    return std::clamp((height - 10) / (capacity + 1), 4, 18);
}

void paint_pad_lines(wxDC& dc, const PadLines& lines, int width, int line_height) {
    const int margin = 5, gap = 3;
    dc.SetTextForeground(*wxBLUE);
    for (int j = 1; j <= lines.count(); ++j) {
        const int y = (j - 1) * line_height + 5;
        const std::string& value = lines.values[static_cast<size_t>(j - 1)];
        int value_left = width;
        if (!value.empty()) {
            const wxString text = wxString::FromUTF8(value.c_str());
            value_left = width - dc.GetTextExtent(text).x - margin;
            dc.DrawText(text, value_left, y);
        }
        // A label too long for its line is cut short of the value rather
        // than drawn over it ("Max Xerr(V1)" beside a long number).
        {
            wxDCClipper clip(dc, wxRect(0, y, std::max(value_left - gap, 0), line_height + 2));
            dc.DrawText(wxString::FromUTF8(lines.labels[static_cast<size_t>(j - 1)].c_str()),
                        margin, y);
        }
        dc.SetTextForeground(*wxBLACK);
    }
}

// clang-format off
wxBEGIN_EVENT_TABLE(StatusPad, wxPanel)
    EVT_PAINT(StatusPad::paint_evt)
wxEND_EVENT_TABLE()
    // clang-format on

    StatusPad::StatusPad(wxWindow* side_panel)
    : wxPanel(side_panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
              "panel") {
    SetName("StatusPad");
    SetBackgroundColour(*wxWHITE);
    SetSize(global_data().side_panel_width, 220);
    fit_font();
}

StatusPad::~StatusPad() {
    require_gui_thread("StatusPad::Destructor");
}

void StatusPad::fit_font() {
    line_height = lines.fit(GetSize().y);
    // The toolkit finds a pixel size by trying point sizes, each a font load:
    // only a new height is worth it (the pad fits its font at every paint).
    if (line_height == fitted_height_) return;
    wxFont font = GetFont();
    font.SetPixelSize(wxSize(0, line_height));
    SetFont(font);
    fitted_height_ = line_height;
}

void StatusPad::paint_evt(wxPaintEvent&) {
    Locker hold(lock, "StatusPad::paint_evt", 0);
    wxPaintDC dc(this);
    fit_font();
    dc.SetFont(GetFont());
    dc.SetBackgroundMode(wxTRANSPARENT);
    paint_pad_lines(dc, lines, GetSize().x, line_height);
}

// ---------------------------------------------------------------------------
// The side panel.

// clang-format off
wxBEGIN_EVENT_TABLE(JobSidePanel, wxPanel)
    EVT_SIZE(JobSidePanel::OnSize)
wxEND_EVENT_TABLE()
    // clang-format on

    JobSidePanel::JobSidePanel(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, wxID_ANY, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      page(dynamic_cast<GUIPage*>(parent)) {
    TraceScope trace("SidePanel constructor");
    SetName("SidePanel");
    const int width = global_data().side_panel_width;
    auto* column = new wxBoxSizer(wxVERTICAL);
    pad = new StatusPad(this);
    column->Add(pad, 15, wxEXPAND, 1);
    worker_picture = new wxStaticBitmap(this, wxID_ANY, worker_bitmap(1), wxDefaultPosition,
                                        wxDefaultSize, 0, "staticBitmap");
    worker_picture->Hide();
    column->Add(worker_picture, 0, wxALIGN_CENTER_HORIZONTAL, 1);
    gauge = new ProgressGauge(this);
    column->Add(gauge, 2, wxEXPAND, 1);
    // Sizer order: nodes, convergence, errors, time step.
    plots[0] = new NodeStatus(this);
    plots[2] = new ConvStatus(this);
    plots[1] = new ErrorStatus(this);
    plots[3] = new TimeStatus(this);
    for (int k : {0, 2, 1, 3}) column->Add(plots[k], 5, wxEXPAND, 1);
    column->AddStretchSpacer(1);
    const int tag = global_data().major_version;
    for (PlotPane** slot : {&mesh_pane, &view_pane}) {
        auto* pane = new PlotPane(this, 0, slot == &mesh_pane ? "Mesh" : "View", tag);
        pane->SetName(slot == &mesh_pane ? "Mesh" : "View");
        pane->drop_side_areas();
        pane->GetSizer()->SetMinSize(width, width);
        pane->shown = pane->grid_member = 1;
        pane->Hide();
        column->Add(pane, 0, wxEXPAND, 0);
        *slot = pane;
    }
    column->SetMinSize(width, 600);
    SetSizer(column);
    Layout();
    Show();
    if (page && page->item) {
        page->item->side_panel = this;
        page->item->gauge = gauge;
        if (page->item->job) bind_thread(page->item->job->index);
    }
}

JobSidePanel::~JobSidePanel() {
    // The gauge goes with the children, after this panel's own part.
    if (gauge) {
        gauge->Hide();
        gauge->owner = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(g_bound_lock);
        for (Binding& slot : g_bound) {
            if (slot.panel == this) slot = Binding{};
        }
    }
    // The job record and the plot panel may be gone already: the notebook
    // deletes the job before its page, and the page's children go in turn.
}

JobSidePanel* JobSidePanel::of_calling_thread() {
    if (PDEData* run = served_problem(); run && run->page_links[3])
        return static_cast<JobSidePanel*>(run->page_links[3]);
    const int index = thread_index();
    if (index <= 0 || index >= ThreadTable::slots) return nullptr;
    std::lock_guard<std::mutex> hold(g_bound_lock);
    Binding& slot = g_bound[index];
    if (!slot.panel) return nullptr;
    if (slot.thread == 0) slot.thread = thread_serial();
    return slot.thread == thread_serial() ? slot.panel : nullptr;
}

void JobSidePanel::bind_thread(int index) {
    if (index <= 0 || index >= ThreadTable::slots) return;
    std::lock_guard<std::mutex> hold(g_bound_lock);
    if (bound_thread_ > 0 && g_bound[bound_thread_].panel == this) g_bound[bound_thread_] = Binding{};
    bound_thread_ = index;
    g_bound[index] = Binding{this, index == thread_index() ? thread_serial() : 0};
}

void JobSidePanel::unbind_thread(int index) {
    if (index <= 0 || index >= ThreadTable::slots) return;
    std::lock_guard<std::mutex> hold(g_bound_lock);
    if (g_bound[index].panel == this) g_bound[index] = Binding{};
    if (bound_thread_ == index) bound_thread_ = 0;
}

int JobSidePanel::report(int line, const char* label, const char* value, bool locked) {
    PadHold hold(pad, locked);
    return pad->lines.report(line, label, value);
}

int JobSidePanel::report_int(int line, const char* label, int value, bool locked) {
    return report(line, label, std::to_string(value).c_str(), locked);
}

int JobSidePanel::report_value_int(int line, int value, bool locked) {
    return report(line, nullptr, std::to_string(value).c_str(), locked);
}

int JobSidePanel::report_pair(int line, const char* label, int a, int b, bool locked) {
    char text[32];
    std::snprintf(text, sizeof text, "%d,%d", a, b);
    return report(line, label, text, locked);
}

int JobSidePanel::report_value_pair(int line, int a, int b, bool locked) {
    return report_pair(line, nullptr, a, b, locked);
}

int JobSidePanel::report_number(int line, const char* label, double value, bool locked) {
    // Formatted before the lock: only the job's thread reports here.
    BString text;
    text.format_double(7, false, false, value);
    number_text = text.c_str();
    return report(line, label, number_text.c_str(), locked);
}

int JobSidePanel::report_value_number(int line, double value, bool locked) {
    return report_number(line, nullptr, value, locked);
}

void JobSidePanel::report_clear(int line, bool locked) {
    PadHold hold(pad, locked);
    pad->lines.clear_from(line);
}

void JobSidePanel::resizesidepanel(int bits, int workers) {
    if (gauge) gauge->state.shown = (bits & 1) ? 1 : 0;
    // Bits 1 to 4: convergence, nodes, errors, time step.
    const int slot_of_bit[4] = {2, 0, 1, 3};
    for (int b = 0; b < 4; ++b) {
        if (plots[slot_of_bit[b]]) plots[slot_of_bit[b]]->shown = (bits >> (b + 1)) & 1;
    }
    if (on_gui_thread()) {
        GUIresizesidepanel(workers);
        return;
    }
    task_list().push_wait("SidePanel::resizesidepanel->sem", task_resizesidepanel, this, workers,
                          nullptr, 0, nullptr, thread_index());
}

void JobSidePanel::GUIresizesidepanel(int workers) {
    pad->fit_font();
    if (gauge) gauge->Show(gauge->state.shown != 0);
    for (StatusPlot* plot : plots) {
        if (plot) plot->Show(plot->shown != 0);
    }
    if (workers > 0) {
        const int k = picture_of(workers);
        if (k != worker_picture_shown) worker_picture->SetBitmap(worker_bitmap(k));
        worker_picture_shown = k;
        worker_picture->Show();
    }
    PlotPane* bottom = mesh_pane_mode ? mesh_pane : view_pane;
    PlotPane* other = mesh_pane_mode ? view_pane : mesh_pane;
    if (other) other->Hide();
    if (bottom) {
        bottom->Layout();
        bottom->Show();
    }
    Layout();
    pad->lines.changed = 1;
}

void JobSidePanel::check_refresh(int thread) {
    TraceScope trace("SidePanel::check_refresh", thread);
    // Cleared before the repaint is asked for: a line written meanwhile
    // marks the pad again instead of being lost.
    if (pad->lines.changed.exchange(0)) pad->Refresh(true);
    if (gauge && gauge->state.value_changed && gauge->state.shown) {
        gauge->ask_paint();
        gauge->Update();
        gauge->state.value_changed = 0;
    }
    // The plot clears its flag at the end of its own paint.
    for (StatusPlot* plot : plots) {
        if (plot && plot->changed && plot->shown) plot->Refresh(true);
    }
}

void JobSidePanel::hide_help() {
    for (StatusPlot* plot : plots) {
        if (plot) plot->hide_help();
    }
}

void JobSidePanel::show_mesh() {
    mesh_pane_mode = 1;
    if (view_pane) view_pane->Hide();
    if (mesh_pane) mesh_pane->Show();
    Layout();
}

void JobSidePanel::make_status_drawings(PDEData& problem) {
    PDEPanel* panel = page ? page->plot_panel : nullptr;
    for (int k = 0; k < 2; ++k) {
        if (status_drawings[k]) continue;
        status_styles[k] = std::make_unique<PlotStyle>(0, 0, 0, 0);
        status_drawings[k] = std::make_unique<PlotPageDrawing>(status_styles[k].get());
        status_drawings[k]->connect(k == 0 ? mesh_pane : view_pane, panel);
    }
    problem.status_drawing = status_drawings[0].get();
    if (panel && panel->debug_view) panel->debug_view->panel = status_drawings[0].get();
}

void JobSidePanel::OnSize(wxSizeEvent&) {
    PDEThread* job = page && page->is_script_page && page->item ? page->item->job : nullptr;
    GUIresizesidepanel(job ? job->worker_count : 0);
}

// ---------------------------------------------------------------------------
// The engine's ways in.

namespace {

void resizesidepanel_task(TaskRecord& t) {
    auto* panel = static_cast<JobSidePanel*>(t.ptr1);
    if (!panel) return;
    panel->GUIresizesidepanel(t.int1);
    panel->Refresh();
}

/// The engine's status lines on the calling thread's pad.
class PadFront final : public StatusPadFront {
public:
    void* calling_pad() override { return JobSidePanel::of_calling_thread(); }
    int report(void* pad, int line, const char* label, const char* value) override {
        return panel(pad)->report(line, label, value, false);
    }
    void report_clear(void* pad, int line) override { panel(pad)->report_clear(line, false); }
    int count(void* pad) override {
        PadHold hold(panel(pad)->pad, false);
        return panel(pad)->pad->lines.count();
    }
    const char* label(void* pad, int line) override { return text(pad, line, false); }
    const char* value(void* pad, int line) override { return text(pad, line, true); }
    Mutex& pad_lock(void* pad) override { return panel(pad)->pad->lock; }

private:
    static JobSidePanel* panel(void* pad) { return static_cast<JobSidePanel*>(pad); }
    /// Only the reporting thread changes its pad's lines, so the text stays
    /// until that thread reports again.
    static const char* text(void* pad, int line, bool value) {
        PadLines& lines = panel(pad)->pad->lines;
        if (line < 1 || line > lines.count()) return "";
        return (value ? lines.values : lines.labels)[static_cast<size_t>(line - 1)].c_str();
    }
};

/// The run of the calling job thread, when it has a side panel.
PDEData* calling_run(JobSidePanel*& side) {
    side = JobSidePanel::of_calling_thread();
    if (PDEData* run = served_problem(); run && run->page_links[3] == side) return run;
    GUIPage* page = side ? side->page : nullptr;
    PDEThread* job = page && page->item ? page->item->job : nullptr;
    return job ? job->problem : nullptr;
}

/// The mesh generators' views: the nodes plot through the status plots,
/// the mesh into the run's status drawing on the "Mesh" pane.
class MeshViews final : public MeshStatusViews {
public:
    int traces() const override {
        JobSidePanel* side = nullptr;
        PDEData* run = calling_run(side);
        StatusPlotFront* plots = status_plot_front();
        return run && plots ? plots->traces(*run, StatusPlotId::nodes) : 0;
    }
    double last_x(int trace) const override {
        JobSidePanel* side = nullptr;
        PDEData* run = calling_run(side);
        StatusPlotFront* plots = status_plot_front();
        return run && plots ? plots->last_x(*run, StatusPlotId::nodes, trace) : 0;
    }
    void reset(int traces) override {
        JobSidePanel* side = nullptr;
        PDEData* run = calling_run(side);
        if (StatusPlotFront* plots = status_plot_front(); run && plots)
            plots->reset(*run, StatusPlotId::nodes, traces);
    }
    void push_xy(int trace, double x, double y) override {
        JobSidePanel* side = nullptr;
        PDEData* run = calling_run(side);
        if (StatusPlotFront* plots = status_plot_front(); run && plots)
            plots->push_xy(*run, StatusPlotId::nodes, trace, x, y);
    }
    void sync() override {
        JobSidePanel* side = nullptr;
        PDEData* run = calling_run(side);
        if (StatusPlotFront* plots = status_plot_front(); run && plots)
            plots->sync(*run, StatusPlotId::nodes);
    }
    void status_mesh(const CoreMesh& mesh, int kind, const char* title) override {
        DoPlot::status_mesh(mesh, kind, title);
    }
    void clear() override {
        JobSidePanel* side = nullptr;
        PDEData* run = calling_run(side);
        if (!run || !run->status_drawing) return;
        Locker hold(run->plot_lock, "SidePanel::clear", thread_index());
        run->status_drawing->clear();
        run->status_drawing->swap_redraw();
    }
    void explode(int pane) override {
        JobSidePanel* side = nullptr;
        calling_run(side);
        if (side && side->page && side->page->plot_panel) side->page->plot_panel->explode(pane);
    }
};

}  // namespace

void register_side_panel() {
    TaskList::set_side(task_resizesidepanel, resizesidepanel_task);
    static PadFront pads;
    set_status_pad_front(&pads);
    static MeshViews views;
    set_mesh_status_views(&views);
}
