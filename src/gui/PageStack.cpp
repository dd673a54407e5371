#include "PageStack.h"

#include <wx/app.h>

#include "GuiWindows.h"
#include "control/GlobalData.h"
#include "control/TaskList.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/ThreadContext.h"

namespace {

constexpr int timer_id = 1201;

void exit_all_task(TaskRecord&) {
    GlobalData& g = global_data();
    PageStack* notebook = gui_windows().notebook;
    if (!g.keep_running || !notebook) return;
    if (!notebook->GUIexitall()) return;
    g.keep_running = false;
    if (wxTheApp) wxTheApp->ExitMainLoop();
}

void wake_idle() {
    wxWakeUpIdle();
}

}  // namespace

bool PageStackDrop::OnDropFiles(wxCoord, wxCoord, const wxArrayString&) {
    Exec_Error("PageStack::OnDropFiles not built");
}

// clang-format off
wxBEGIN_EVENT_TABLE(PageStack, wxNotebook)
    EVT_IDLE(PageStack::OnIdle)
    EVT_TIMER(timer_id, PageStack::OnTimer)
wxEND_EVENT_TABLE()
// clang-format on

    PageStack::PageStack(wxWindow* parent)
    : wxNotebook(parent, wxID_ANY, wxDefaultPosition, parent->GetClientSize(), 0, "notebook"),
      gui_thread(thread_index()),
      timer_(this, timer_id) {
    timer_.Start(500);
    SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    last_status_ms = GlobalData::now_ms();
    drop = new PageStackDrop(this);
}

PageStack::~PageStack() {
    timer_.Stop();
    if (!drop_installed_) delete drop;
}

PageItem* PageStack::GUIcreatejob(const char*, int, bool, bool) {
    Exec_Error("PageStack::GUIcreatejob not built");
}

void PageStack::runjob(PageItem*, bool) {
    Exec_Error("PageStack::runjob not built");
}

bool PageStack::GUIexitall() {
    // No job can be open yet, so every job agrees.
    return true;
}

void PageStack::OnIdle(wxIdleEvent&) {
    task_list().run_all(gui_thread);
    if (!global_data().keep_running) return;
    task_list().run_all(gui_thread);
}

void PageStack::OnTimer(wxTimerEvent&) {}

void install_drop_target(PageStack& stack, wxWindow& window) {
    window.SetDropTarget(stack.drop);
    stack.drop_installed_ = true;
}

void register_exit_task() {
    TaskList::set_side(task_exitall, exit_all_task);
    TaskList::set_idle_waker(wake_idle);
}
