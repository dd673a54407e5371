/*
 * Runs the notebook whose tabs are the open jobs and carries a job from opening, through view
 * changes, runs and stops, to closing and program exit. GUIcreatejob builds a job's record, thread
 * and windows, and GUIclosejob takes them down again. Calls from other threads become queued
 * tasks; the idle handler runs them on the GUI thread, where the small task functions unpack the
 * arguments and call the matching GUI method. Tabs and jobs meet in the PageItem record: the page
 * window points to it, and the chain of records is what searching and exiting walk.
 * register_exit_task must connect the task numbers to their functions before queued calls can
 * reach the notebook.
 */
#include "PageStack.h"

#include <wx/app.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <string>

#include "EditPage.h"
#include "GuiWindows.h"
#include "JobSidePanel.h"
#include "MainWindow.h"
#include "PDEPage.h"
#include "PDEPanel.h"
#include "ViewPage.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "control/TaskList.h"
#include "runtime/BThread.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

constexpr int timer_id = 1201;
constexpr int close_tab_id = 1203;

// Leaves the main loop only when GUIexitall reports that no job stayed open. A refused exit keeps
// keep_running set, so the program goes on and a later exit task can try again.
void exit_all_task(TaskRecord&) {
    GlobalData& g = global_data();
    PageStack* notebook = gui_windows().notebook;
    if (!g.keep_running || !notebook) return;
    if (!notebook->GUIexitall()) return;
    g.keep_running = false;
    if (wxTheApp) wxTheApp->ExitMainLoop();
}

// Tasks are run from OnIdle, so work queued while the GUI thread sleeps needs an idle event to be
// noticed; this requests one.
void wake_idle() {
    wxWakeUpIdle();
}

PageStack* notebook() {
    return gui_windows().notebook;
}

void apply_state(uint32_t state) {
    if (MainWindow* frame = gui_windows().main_window) frame->setbuttonstate(state);
}

// Stop and pause ignore a job in one of these three states, so the user is not asked about a run
// that is not going on.
bool not_running(int state) {
    return state == PDEIdle || state == PDEDone || state == PDEClose;
}

// The cast is unchecked here and in the three helpers below. It relies on each field holding
// either null or the type GUIcreatejob stored in it; a job kind without that part yields null,
// which callers use to tell the kinds apart.
PDEPage* script_page(const PageItem* item) {
    return item ? static_cast<PDEPage*>(item->script_page) : nullptr;
}

ViewPage* view_page(const PageItem* item) {
    return item ? static_cast<ViewPage*>(item->view_page) : nullptr;
}

ViewThread* view_thread(const PageItem* item) {
    return item ? static_cast<ViewThread*>(item->view_thread) : nullptr;
}

EditPage* editor(const PageItem* item) {
    return item ? static_cast<EditPage*>(item->editor_page) : nullptr;
}

/// One tab icon: a 18 x 18 picture of `fill` with a dark frame, and a
/// mark of `mark` in its middle.
wxBitmap tab_icon(const wxColour& fill, const wxColour& mark) {
    wxImage image(18, 18);
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 18; ++x) {
            const bool edge = x == 2 || x == 15 || y == 1 || y == 16;
            const bool inside = x > 2 && x < 15 && y > 1 && y < 16;
            const bool centre = x > 5 && x < 12 && y > 4 && y < 13;
            // The tests are ordered: frame before mark before fill. Pixel (8, 8) takes the mark,
            // (4, 8) the fill, (2, 8) the frame and (0, 8) white.
            wxColour c = edge ? wxColour(40, 40, 40) : centre ? mark : inside ? fill : *wxWHITE;
            image.SetRGB(x, y, c.Red(), c.Green(), c.Blue());
        }
    }
    // White becomes transparent, so the area outside the frame shows the tab behind it. A fill or
    // mark of pure white would vanish too; the blank sheet uses (250, 250, 240) and stays visible.
    image.SetMaskColour(255, 255, 255);
    return wxBitmap(image);
}

// The task sides.

void closefile_task(TaskRecord& task) {
    // Passing false for force keeps the save question, so the user can still refuse a queued
    // close.
    if (PageStack* n = notebook()) n->closefile(static_cast<PageItem*>(task.ptr1), false);
}
void runjob_task(TaskRecord& task) {
    if (PageStack* n = notebook()) n->runjob(static_cast<PageItem*>(task.ptr1), task.int1 != 0);
}
void remove_page_task(TaskRecord& task) {
    if (PageStack* n = notebook()) n->GUIclosejob(static_cast<PageItem*>(task.ptr1));
}
void editmode_task(TaskRecord& task) {
    if (PageStack* n = notebook()) n->GUIeditmode(static_cast<PageItem*>(task.ptr1), task.int1);
}
void setbuttonstate_task(TaskRecord& task) {
    if (PageStack* n = notebook()) {
        // The bits travel as a signed int in the task record; setbuttonstate casts them one way
        // and this casts them back.
        n->GUIsetbuttonstate(static_cast<PageItem*>(task.ptr1), static_cast<uint32_t>(task.int1));
    }
}
void hidetab_task(TaskRecord& task) {
    if (PageStack* n = notebook()) n->GUIhidetab(static_cast<PageItem*>(task.ptr1));
}
void batchrun_task(TaskRecord& task) {
    if (PageStack* n = notebook()) {
        // The path is carried as a bare pointer, so its text must stay alive until this task has
        // run.
        n->GUIbatchrun(static_cast<const char*>(task.ptr1), static_cast<PDEThread*>(task.ptr2));
    }
}
void activetab_task(TaskRecord& task) {
    if (PageStack* n = notebook())
        n->GUIactivetab(static_cast<PageItem*>(task.ptr1), task.int1 != 0);
}

}  // namespace

// The edit view wins if both view bits are set, and a mode with neither gives 0. A script job in
// the plot view gives 389 when idle and 390 while running; without a script page the run bit makes
// no difference.
uint32_t job_button_state(bool has_script_page, int mode) {
    const bool running = (mode & job_run) != 0;
    if (mode & job_edit) return !has_script_page ? 472 : running ? 474 : 473;
    if (mode & job_plot) return !has_script_page ? 388 : running ? 390 : 389;
    return 0;
}

// Button ids 1026 to 1032 index the table in order: 1028 gives k = 2 and so stop_code_modes, while
// 1033 gives k = 7, which is out of range and returns 0.
int stop_code_for(int id) {
    static const int codes[] = {stop_code_now,    stop_code_solver, stop_code_modes,
                                stop_code_resits, stop_code_grids,  stop_code_stages,
                                stop_code_step};
    const int k = id - 1026;
    return k >= 0 && k <= 6 ? codes[k] : 0;
}

// The view bits and the run bits are two independent groups, and a group the caller leaves out
// keeps its current value. With current job_edit | job_idle, a mode of job_run gives job_edit |
// job_run, and job_plot gives job_plot | job_idle.
int merge_job_mode(int current, int mode) {
    constexpr int view = job_edit | job_plot;
    constexpr int run = job_run | job_idle;
    if (!(mode & view)) mode |= current & view;
    if (!(mode & run)) mode |= current & run;
    return mode;
}

// The link back to the owner is what lets item_at turn a tab index into a job. The sizer holds the
// job's editor and page side by side; with one of them hidden, the other gets the whole area.
PageWindow::PageWindow(wxWindow* parent, PageItem* owner)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
              wxTAB_TRAVERSAL | wxNO_BORDER | wxFULL_REPAINT_ON_RESIZE, "PageItem"),
      item(owner) {
    SetLabel(wxString::FromUTF8(owner->name.c_str()));
    SetSizer(new wxBoxSizer(wxHORIZONTAL));
}

bool PageStackDrop::OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) {
    return stack_ ? stack_->OnDropFiles(x, y, files) : false;
}

// clang-format off
wxBEGIN_EVENT_TABLE(PageStack, wxNotebook)
    EVT_IDLE(PageStack::OnIdle)
    EVT_TIMER(timer_id, PageStack::OnTimer)
    EVT_CONTEXT_MENU(PageStack::contextmenu)
    EVT_MENU(close_tab_id, PageStack::closetab)
    EVT_NOTEBOOK_PAGE_CHANGED(wxID_ANY, PageStack::picktab)
wxEND_EVENT_TABLE()
    // clang-format on

    PageStack::PageStack(wxWindow* parent)
    : wxNotebook(parent, wxID_ANY, wxDefaultPosition, parent->GetClientSize(), 0, "notebook"),
      gui_thread(thread_index()),
      clock(&GlobalData::now_ms),
      timer_(this, timer_id) {
    // The order matters, because AddPage and SetPageImage choose icons by index: 0 for a script, 1
    // for a running script, 2 for a text file and 3 for a view job.
    const wxBitmap icons[] = {
        tab_icon(wxColour(250, 250, 240), wxColour(60, 60, 200)),    // sheet with a pencil
        tab_icon(wxColour(250, 250, 240), wxColour(255, 220, 0)),    // lightning flash
        tab_icon(wxColour(250, 250, 240), wxColour(250, 250, 240)),  // blank sheet
        tab_icon(wxColour(40, 80, 160), wxColour(120, 200, 255)),    // display screen
    };
    auto* images = new wxImageList(icons[0].GetWidth(), icons[0].GetHeight(), true, 1);
    for (const wxBitmap& icon : icons) images->Add(icon);
    // AssignImageList hands the list to the notebook, which deletes it; SetImageList would leave
    // that to this class.
    AssignImageList(images);
    // The handler is empty on purpose of the tick: handling any event is followed by idle
    // processing, so OnIdle gets a turn about twice a second even when the user does nothing.
    timer_.Start(500);
    SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    // In this mode idle events go only to windows that carry wxWS_EX_PROCESS_IDLE. Without the
    // style set just above, OnIdle would not be called and queued tasks would wait.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    last_status_ms = clock();
    drop = new PageStackDrop(this);
}

PageStack::~PageStack() {
    timer_.Stop();
    // Once installed, the drop target belongs to the window it was given to; deleting it here as
    // well would free it twice.
    if (!drop_installed_) delete drop;
}

// Handed out by reference so that GUIexitall can both test and set the one flag shared by the
// whole process.
bool& PageStack::exit_in_progress() {
    static bool flag = false;
    return flag;
}

// ---------------------------------------------------------------------------
// Jobs and their modes.

PageItem* PageStack::GUIcreatejob(const char* path, int kind, bool plotmode, bool batchchild) {
    require_gui_thread("PageStack::GUIcreatejob");
    if (kind != job_script && kind != job_text && kind != job_view) {
        Dialog::askok_error(GetParent(), "Error", "Illegal Job Type");
        return nullptr;
    }
    if (!batchchild) {
        if (MainWindow* frame = gui_windows().main_window) frame->addrecent(path);
    }
    auto* item = new PageItem(path);
    item->kind = kind;
    const wxPoint origin = GetClientAreaOrigin();
    const wxSize size = GetClientSize();
    if (kind == job_script) {
        auto* job = new PDEThread(path, batchchild, item);
        if (job->failed) {
            // A job refused before it took its record is not owned by it.
            if (item->job != job) delete job;
            delete item;
            return nullptr;
        }
    }
    auto* window = new PageWindow(this, item);
    item->window = window;
    if (kind == job_view) {
        auto* reader = new ViewThread(path, item);
        item->view_thread = reader;
        auto* page = new ViewPage(window, item, origin, size);
        item->view_page = page;
        window->GetSizer()->Add(page, 1, wxEXPAND, 0);
        AddPage(window, wxString::FromUTF8(item->name.c_str()), true, 3);
        item->button_state = 288;
        // The request is stored before the post, so a reader woken by it finds what to do.
        reader->request = view_init;
        reader->go.post("PageStack::GUIcreatejob->goview");
        // The tab was selected before button_state was set, so the frame's buttons are brought up
        // to date here.
        apply_state(item->button_state);
        return item;
    }
    auto* edit = new EditPage(window);
    item->editor_page = edit;
    if (kind == job_text) {
        window->GetSizer()->Add(edit, 1, wxEXPAND, 0);
        edit->load(path);
        item->button_state = 464;
        item->mode = job_edit;
        // Text tabs show the extension as well, unlike script and view tabs, which carry the bare
        // name.
        const std::string label = std::string(item->name.c_str()) + item->extension.c_str();
        AddPage(window, wxString::FromUTF8(label.c_str()), true, 2);
    } else {
        auto* page = new PDEPage(window, item, origin, size);
        item->script_page = page;
        page->editor = edit;
        // Editor and script page share the sizer, which gives no space to a hidden window;
        // GUIeditmode below hides one of the two.
        window->GetSizer()->Add(edit, 1, wxEXPAND, 0);
        window->GetSizer()->Add(page, 1, wxEXPAND, 0);
        AddPage(window, wxString::FromUTF8(item->name.c_str()), true, 0);
        // A file that could not be read must not overwrite its last backup.
        if (edit->load(path)) edit->backup(path);
        // Both bit groups are named, so the merge takes nothing from the fresh record. Starting in
        // the plot view gives button state 389, in the editor 473.
        GUIeditmode(item, (plotmode ? job_plot : job_edit) | job_idle);
    }
    apply_state(item->button_state);
    return item;
}

void PageStack::initialize_editors() {
    for (size_t k = 0; k < GetPageCount(); ++k) {
        if (EditPage* edit = editor(item_at(static_cast<int>(k)))) edit->initialize();
    }
}

// Switches between editor and script page and records the merged mode. In silent mode windows are
// still hidden but none is shown.
void PageStack::GUIeditmode(PageItem* item, int mode) {
    if (!item) return;
    mode = merge_job_mode(item->mode, mode);
    PDEPage* page = script_page(item);
    EditPage* edit = editor(item);
    const bool silent = global_data().silent;
    if (page && page->side_panel) page->side_panel->hide_help();
    if (mode & (job_edit | job_plot)) {
        if (mode & job_edit) {
            if (page) page->Hide();
            if (edit && !silent) {
                edit->Show();
                edit->SetFocus();
            }
        } else {
            if (page && !silent) page->Show();
            if (edit) edit->Hide();
        }
    }
    item->button_state = job_button_state(page != nullptr, mode);
    item->mode = mode;
    // The frame has one set of buttons, which belongs to the selected tab. Another job only stores
    // its state, and picktab applies it when that tab is chosen.
    if (selected_item() == item) apply_state(item->button_state);
    if (auto* window = static_cast<wxWindow*>(item->window)) {
        // Showing or hiding a child does not resize its sibling, so the sizer has to be run again.
        window->Layout();
        window->Refresh();
    }
}

void PageStack::editmode(PageItem* item, int mode) {
    if (!item) return;
    // The GUI thread is the one that runs the queue, so waiting on its own task would never end;
    // it does the work directly. The other waiting calls follow the same pattern.
    if (is_current_thread(gui_thread)) return GUIeditmode(item, mode);
    task_list().push_wait("PageStack::editmode", task_editmode, item, mode, nullptr, 0, nullptr,
                          thread_index());
}

void PageStack::GUIsetbuttonstate(PageItem* item, uint32_t bits) {
    if (!item) return;
    item->button_state = bits;
    if (selected_item() == item) apply_state(bits);
}

void PageStack::setbuttonstate(PageItem* item, uint32_t bits) {
    if (is_current_thread(gui_thread)) return GUIsetbuttonstate(item, bits);
    task_list().push_wait("PageStack::setbuttonstate", task_setbuttonstate, item,
                          static_cast<int>(bits), nullptr, 0, nullptr, thread_index());
}

void PageStack::GUIactivetab(PageItem* item, bool running) {
    const int index = page_index(item);
    // A null item or one whose tab is already gone has index -1, so a late report from a job is
    // dropped.
    if (index >= 0) SetPageImage(static_cast<size_t>(index), running ? 1 : 0);
}

void PageStack::activetab(PageItem* item, bool running) {
    if (!item) return;
    if (is_current_thread(gui_thread)) return GUIactivetab(item, running);
    task_list().push_wait("PageStack::activetab", task_activetab, item, running ? 1 : 0, nullptr, 0,
                          nullptr, thread_index());
}

void PageStack::GUIhidetab(PageItem* item) {
    if (!item) return;
    // Hiding a page makes the toolkit move its selection: read it first.
    const bool selected = selected_item() == item;
    if (auto* window = static_cast<wxWindow*>(item->window)) window->Hide();
    if (!selected) return;
    PageItem* other = nullptr;
    // The prior job in the chain is preferred to the next one. If neither can be shown, other
    // stays null, its index is -1 and the selection is left alone.
    if (item->prior && !item->prior->hidden) {
        other = item->prior;
    } else if (item->next && !item->next->hidden) {
        other = item->next;
    }
    const int index = page_index(other);
    // Unlike SetSelection, ChangeSelection sends no page-changed event, so picktab does not run
    // for this move.
    if (index >= 0) ChangeSelection(static_cast<size_t>(index));
    item->hidden = 1;
}

// The match is on the exact text of the path, so another spelling of the same file is not found. A
// null path is compared as an empty one.
PageItem* PageStack::find_item(const char* path) const {
    for (PageItem* item = PageItem::chain_head(); item; item = item->next) {
        if (std::string(item->path.c_str()) == (path ? path : "")) return item;
    }
    return nullptr;
}

int PageStack::page_index(const PageItem* item) const {
    if (!item || !item->window) return -1;
    const int index = FindPage(static_cast<wxWindow*>(item->window));
    return index == wxNOT_FOUND ? -1 : index;
}

// Gives null for an index outside the pages, including the -1 that GetSelection returns with no
// tab, so selected_item needs no check of its own.
PageItem* PageStack::item_at(int index) const {
    if (index < 0 || index >= static_cast<int>(GetPageCount())) return nullptr;
    auto* window = dynamic_cast<PageWindow*>(GetPage(static_cast<size_t>(index)));
    return window ? window->item : nullptr;
}

PageItem* PageStack::selected_item() const {
    return item_at(GetSelection());
}

// ---------------------------------------------------------------------------
// The idle task loop and the tab handlers.

void PageStack::OnIdle(wxIdleEvent&) {
    // This pass may run the exit task, which clears keep_running; the test that follows then skips
    // the status work of a program that is ending.
    task_list().run_all(gui_thread);
    if (!global_data().keep_running) return;
    const bool timing = process_switches().timing;
    int64_t start = 0;
    const int64_t now = clock();
    // Status is refreshed at most once per 200 ms, however often idle events come. With the last
    // refresh at 1000, an idle event at 1150 skips it and one at 1210 does it; with timing on,
    // that one logs a delay of 210.
    if (now - last_status_ms > 199) {
        if (timing && now - last_status_ms > 201) {
            Log::write_flush(gui_thread, "Tick delay=%d\n", static_cast<int>(now - last_status_ms));
        }
        StatusUpdate();
        last_status_ms = now;
        // A start of 0 means nothing is measured, so the time of the second task pass is logged
        // only on turns that also refreshed the status.
        if (timing) start = clock();
    }
    task_list().run_all(gui_thread);
    if (timing && start) {
        const int64_t spent = clock() - start;
        if (spent != 0) {
            Log::write_flush(gui_thread, "Task_Loop time = %d ms\n", static_cast<int>(spent));
        }
    }
}

void PageStack::OnTimer(wxTimerEvent&) {}

// Does nothing with no tab selected or while a plot menu is open. Only the selected job is
// refreshed: a script job just in its plot view, a view job whenever it has a side panel.
void PageStack::StatusUpdate() {
    // The side panels whose status this refreshes come with the side panel.
    if (GetSelection() < 0 || plot_menu_open == 1) return;
    ++status_updates;
    PageItem* item = selected_item();
    PDEPage* page = script_page(item);
    if (page && (item->mode & job_plot) && page->side_panel)
        page->side_panel->check_refresh(gui_thread);
    if (ViewPage* view = view_page(item); view && view->side_panel)
        view->side_panel->check_refresh(gui_thread);
}

void PageStack::picktab(wxBookCtrlEvent& event) {
    const int now = event.GetSelection();
    if (PageItem* item = item_at(now)) apply_state(item->button_state);
    // The page being left closes its help. With no earlier tab the old selection is -1, which ends
    // as a null page.
    if (PDEPage* page = script_page(item_at(event.GetOldSelection())); page && page->side_panel) {
        page->side_panel->hide_help();
    }
    // Skipping lets the notebook's own handling of the page change go on.
    event.Skip();
}

void PageStack::contextmenu(wxContextMenuEvent& event) {
    // The event gives screen coordinates, while HitTest and PopupMenu expect client ones.
    const wxPoint at = ScreenToClient(event.GetPosition());
    long flags = 0;
    const int index = HitTest(at, &flags);
    if (index < 0 || !(flags & (wxBK_HITTEST_ONICON | wxBK_HITTEST_ONLABEL))) return;
    // The menu command does not say which tab was clicked, so the job is kept here for closetab.
    tab_context = item_at(index);
    wxMenu menu;
    menu.Append(close_tab_id, "Close", "");
    PopupMenu(&menu, at);
}

void PageStack::closetab(wxCommandEvent&) {
    closefile(tab_context, false);
    // The close may have deleted the job, so the pointer must not outlive this call.
    tab_context = nullptr;
}

// ---------------------------------------------------------------------------
// Run, stop, pause and BATCH children.

void PageStack::runjob(PageItem* job, bool review) {
    PDEPage* page = script_page(job);
    if (!page) return;
    EditPage* edit = editor(job);
    if (edit && edit->modified() && !edit->save()) {
        Dialog::askok_error(job->window, "Error",
                            "Vantrel was not able to automatically save the script file.\nRun "
                            "aborted.Please save the script to a new name.");
        return;
    }
    if (page->plot_panel) page->plot_panel->GUIclearplotpanel(false);
    if (edit) edit->Hide();
    page->Show();
    if (page->side_panel) page->side_panel->show_mesh();
    static_cast<wxWindow*>(job->window)->Layout();
    page->runjob(review);
}

// A view job can be stopped only while it is loading. For a script, button 1026 halts the run
// after a question, and the other ids just store their stop code without asking.
void PageStack::stopbutton(wxCommandEvent& event) {
    PageItem* item = selected_item();
    if (!item) return;
    if (!script_page(item) || !item->job) {
        ViewThread* reader = view_thread(item);
        if (!view_page(item) || !reader || reader->request.load() != view_load) return;
        const std::string ask = "Stop Reading " + std::string(item->name.c_str()) + "?";
        if (Dialog::askyesno(item->window, "Interrupt", ask.c_str(), true))
            reader->control_word = control_finish;
        return;
    }
    PDEThread* job = item->job;
    const int id = event.GetId();
    if (id == 1026) {
        if (not_running(job->state.load())) return;
        const std::string ask = "Halt " + std::string(item->name.c_str()) + "?";
        if (!Dialog::askyesno(item->window, "Interrupt", ask.c_str(), true)) return;
        if (!job->problem) return;
        job->problem->stop_code = stop_code_now;
        // While a BATCH child exists, the finish word goes to the child, though the stop code is
        // stored in the selected job's own problem.
        PDEThread* target = job->child ? job->child : job;
        target->control_word = control_finish;
    } else if (job->problem) {
        job->problem->stop_code = stop_code_for(id);
    }
}

void PageStack::pausebutton(wxCommandEvent&) {
    PageItem* item = selected_item();
    if (!item) return;
    if (!script_page(item) || !item->job) {
        ViewThread* reader = view_thread(item);
        if (!view_page(item) || !reader) return;
        const int request = reader->request.load();
        if (request != view_load && request != view_last) return;
        const std::string ask = "Pause " + reader->file_name + "\nContinue?";
        // The word is set before the question appears, so the reader is asked to hold while the
        // user decides. Only answer 1 resumes it; any other answer ends the reading.
        reader->control_word = control_paused;
        const int answer = Dialog::yesnodlg(item->window, "Pause", ask.c_str(), "Continue", "Halt",
                                            nullptr, false);
        reader->control_word = answer == 1 ? control_run : control_finish;
        return;
    }
    PDEThread* job = item->job;
    if (not_running(job->state.load())) return;
    const std::string ask =
        "Pause:  " + std::string(item->name.c_str()) +
        "\n\nDo you want to Continue running\nor stop and return to the Editor?";
    // Same order as for a reader: pause first, then ask. An answer other than 1 finishes the run.
    job->control_word = control_paused;
    const int answer =
        Dialog::yesnodlg(item->window, "Pause", ask.c_str(), "Continue", "Edit", nullptr, false);
    job->control_word = answer == 1 ? control_run : control_finish;
}

// Opens a child script in the plot view and starts its thread. The parent is woken by GUIclosejob
// when the child's tab is closed, or here at once if no child could be made.
void PageStack::GUIbatchrun(const char* path, PDEThread* parent) {
    PageItem* item = GUIcreatejob(path, job_script, true, true);
    if (!item || !item->job) {
        // The list goes on: nothing would ever wake a parent waiting for it.
        if (parent) {
            parent->log("BATCH child not created\n");
            parent->go.post("PageStack::GUIbatchrun->gopde");
        }
        return;
    }
    PDEThread* child = item->job;
    child->batch_child = 1;
    if (parent) child->batch_delay = parent->batch_delay;
    child->state = PDENamed;
    child->parent = parent;
    if (parent) parent->child = child;
    // Posted last, so the child wakes with its state, parent and delay already in place.
    child->go.post("PageStack::GUIbatchrun->gopde");
}

// ---------------------------------------------------------------------------
// Closing and exit.

void PageStack::closefile(PageItem* job, bool force) {
    if (!job) return;
    const int before = GetSelection();
    if (GetPageCount() == 1) {
        apply_state(0);
    } else if (before >= 0 && selected_item() == job) {
        // The left neighbour is chosen, or tab 1 when the first tab closes: closing tab 3 selects
        // tab 2. The last remaining tab has no neighbour, so its case above only clears the
        // buttons.
        SetSelection(before == 0 ? 1 : static_cast<size_t>(before - 1));
    }
    hide_about();
    auto reselect = [&] {
        if (before >= 0 && before < static_cast<int>(GetPageCount())) {
            SetSelection(static_cast<size_t>(before));
        }
    };
    if (job->kind == job_view) {
        if (ViewPage* page = view_page(job)) page->force_close();
    } else if (job->kind == job_text) {
        EditPage* edit = editor(job);
        if (force || !edit || edit->ask_save()) {
            GUIclosejob(job);
        } else {
            reselect();
        }
    } else if (PDEPage* page = script_page(job)) {
        if (force || page->oktoclose()) {
            page->force_close();
        } else {
            reselect();
        }
    }
}

// On the GUI thread the job's thread is waited for before its record is deleted. Any other thread
// only queues the close and goes on without waiting.
void PageStack::closejob(PageItem* job, PDEThread* thread) {
    if (is_current_thread(gui_thread)) {
        if (thread) thread->wait();
        GUIclosejob(job);
        return;
    }
    task_list().push(task_closejob, job, 0, thread, 0, nullptr, nullptr, thread_index());
}

// Takes the tab out of the notebook, deletes the reader and the record, then destroys the window.
// The order matters: the index is found through item->window, so it is looked up before that field
// is cleared.
void PageStack::GUIclosejob(PageItem* job) {
    if (!job) return;
    // Read now because the record is deleted before the parent is woken.
    PDEThread* parent = job->job ? job->job->parent : nullptr;
    try {
        TraceScope trace("PageStack::GUIclosejob");
        const int index = page_index(job);
        if (index < 0) Exec_Error("TAB NOT FOUND");
        // RemovePage only detaches the page, unlike DeletePage, so the window lives on until
        // Destroy below.
        if (!RemovePage(static_cast<size_t>(index))) Exec_Error("DeletePage FAILED!");
        // The panel goes at the next idle time; the thread slot may be taken
        // by a new thread before that.
        if (auto* side = static_cast<JobSidePanel*>(job->side_panel); side && job->job)
            side->unbind_thread(job->job->index);
        auto* window = static_cast<wxWindow*>(job->window);
        job->window = nullptr;
        job->script_page = nullptr;
        job->editor_page = nullptr;
        job->view_page = nullptr;
        delete static_cast<ViewThread*>(job->view_thread);
        job->view_thread = nullptr;
        delete job;
        if (window) window->Destroy();
        // When the program is to end with its last job, an empty chain queues the exit. It is
        // queued rather than called, so this close finishes first.
        if (global_data().exit_when_done && !PageItem::chain_head()) {
            task_list().push(task_exitall, nullptr, 0, nullptr, 0, nullptr, nullptr, gui_thread);
        }
        if (parent) parent->go.post("PageStack::GUIclosejob->gopde");
    } catch (const RTException& error) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "Caught RTException in GUIclosejob (dbf=%p): %s\nItem=%p\n",
                      static_cast<void*>(current_context() ? current_context()->err : nullptr),
                      error.message ? error.message.get() : "", static_cast<void*>(job));
        Log::write_flush(gui_thread, "%s", line);
        Log::write_flush(gui_thread, "%s\n", error.traceback ? error.traceback.get() : "");
        // Passed on after logging, so that GUIexitall can restore the paused runs.
        throw;
    }
}

void PageStack::autoquit() {
    if (is_current_thread(gui_thread)) {
        GUIexitall();
        return;
    }
    task_list().push(task_exitall, nullptr, 0, nullptr, 0, nullptr, nullptr, thread_index());
}

// Puts the selected job at the end of the chain, so GUIexitall comes to it last: with A, B, C and
// B selected, the order becomes A, C, B. A job already last, or not in the chain, is left where it
// is.
void PageStack::reorder_itemlist() {
    PageItem* item = selected_item();
    if (!item || !item->next) return;
    bool linked = false;
    for (PageItem* p = PageItem::chain_head(); p; p = p->next) linked = linked || p == item;
    if (!linked) return;
    if (!item->remove()) return;
    PageItem* last = PageItem::chain_head();
    while (last && last->next) last = last->next;
    if (last) {
        last->next = item;
        item->prior = last;
    }
}

// Pauses the scripts, asks job by job whether it may close, and waits for the closed tabs to go.
// Returns true only if no job stayed; a call made while another is in progress returns false at
// once.
bool PageStack::GUIexitall() {
    bool& busy = exit_in_progress();
    if (busy) return false;
    busy = true;
    for (PageItem* p = PageItem::chain_head(); p; p = p->next) {
        if (p->kind == job_script && p->job) {
            // The word is kept so that a job the user declines to close resumes as it was, for
            // instance still finishing.
            p->job->saved_control_word = p->job->control_word.load();
            p->job->control_word = control_paused;
        }
    }
    reorder_itemlist();
    bool result = true;
    size_t stay = 0;
    // A close that throws must not leave the runs paused and every later
    // exit refused: the jobs not yet asked run on.
    auto unwind = [&] {
        for (PageItem* p = PageItem::chain_head(); p; p = p->next) {
            // Only words that are still paused are put back; one changed meanwhile, such as to
            // finish, is kept.
            if (p->kind == job_script && p->job && p->job->control_word.load() == control_paused)
                p->job->control_word = p->job->saved_control_word;
        }
        busy = false;
    };
    try {
        for (PageItem* p = PageItem::chain_head(); p;) {
            // Read before closing, since GUIclosejob deletes p.
            PageItem* next = p->next;
            if (p->kind == job_view) {
                if (ViewPage* page = view_page(p)) page->force_close();
            } else if (p->kind == job_text) {
                EditPage* edit = editor(p);
                if (!edit || edit->ask_save()) {
                    GUIclosejob(p);
                } else {
                    ++stay;
                    result = false;
                }
            } else if (PDEPage* page = script_page(p)) {
                if (page->oktoclose()) {
                    page->force_close();
                } else {
                    if (p->job) p->job->control_word = p->job->saved_control_word;
                    ++stay;
                    result = false;
                }
            }
            p = next;
        }
    } catch (...) {
        unwind();
        throw;
    }
    // Idle events do not arrive while this function runs, so it runs the task queue itself to let
    // queued closes remove their tabs. With 4 tabs and 1 declined, stay is 1 and the loop ends
    // when one tab is left.
    while (GetPageCount() > stay) {
        sleep_ms(50);
        task_list().run_all(gui_thread);
    }
    busy = false;
    if (!result) {
        wxMessageBox("Some Jobs need user attention before closing", "Notice", wxCENTRE,
                     gui_windows().main_window);
    }
    return result;
}

// SetDropTarget makes the window the owner of the target, so the flag tells the destructor to
// leave it alone. As a target can have one owner, install it on one window only.
void install_drop_target(PageStack& stack, wxWindow& window) {
    window.SetDropTarget(stack.drop);
    stack.drop_installed_ = true;
}

// Connects each task number to its function above. The idle waker is set as well, so that queued
// work can rouse a sleeping GUI thread.
void register_exit_task() {
    TaskList::set_side(task_exitall, exit_all_task);
    TaskList::set_side(task_closefile, closefile_task);
    TaskList::set_side(task_runjob, runjob_task);
    TaskList::set_side(task_closejob, remove_page_task);
    TaskList::set_side(task_editmode, editmode_task);
    TaskList::set_side(task_setbuttonstate, setbuttonstate_task);
    TaskList::set_side(task_hidetab, hidetab_task);
    TaskList::set_side(task_batchrun, batchrun_task);
    TaskList::set_side(task_activetab, activetab_task);
    register_parse_error_task();
    TaskList::set_idle_waker(wake_idle);
}
