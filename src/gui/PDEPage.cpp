/*
 * Builds the page that shows one job's run and turns the user's actions into signals for the job's
 * thread. To start a run, the page writes the thread's state and control word and then posts its
 * "go". Closing takes two calls: `oktoclose` asks the user, and `force_close` makes the request. A
 * script error comes the other way, as a task that ends in the page's `GUIcatch_parserror`. A page
 * whose item has no job starts and closes nothing.
 */
#include "PDEPage.h"

#include <wx/sizer.h>

#include "EditPage.h"
#include "GuiWindows.h"
#include "JobSidePanel.h"
#include "MainWindow.h"
#include "PDEPanel.h"
#include "PageStack.h"
#include "RotateWindow.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"
#include "control/TaskList.h"
#include "runtime/BThread.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

GUIPage::GUIPage(wxWindow* parent, PageItem* owner, bool script_page, const wxPoint& pos,
                 const wxSize& size)
    : wxPanel(parent, wxID_ANY, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      is_script_page(script_page ? 1 : 0),
      item(owner) {
    TraceScope trace("GUIPage constructor");
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    side_panel = new JobSidePanel(this, wxPoint(0, 0),
                                  wxSize(global_data().side_panel_width, GetClientSize().y));
    // The `PDEPanel` constructor reads this page's `item` to find the job, so `item` must be set
    // by now; the initializer list does that.
    plot_panel = new PDEPanel(this);
    row->Add(side_panel, 0, wxEXPAND, 2);
    // Proportion 0 keeps the side panel at its own width, and 5 gives the plot panel all the width
    // that is left.
    row->Add(plot_panel, 5, wxEXPAND, 2);
    if (item) item->plot_panel = plot_panel;
    SetSizer(row);
    row->SetSizeHints(this);
    Layout();
}

PDEPage::PDEPage(wxWindow* parent, PageItem* owner, const wxPoint& pos, const wxSize& size)
    : GUIPage(parent, owner, true, pos, size), thread(static_cast<int16_t>(thread_index())) {
    SetName("PDEPage");
    Show();
}

PDEPage::~PDEPage() {
    require_gui_thread("PDEPage::destruct");
}

void PDEPage::runjob(bool review) {
    TraceScope trace("PDEPage::runjob");
    thread = static_cast<int16_t>(thread_index());
    PDEThread* job = item ? item->job : nullptr;
    if (!job) return;
    // State and control word are written before the post, so the thread that wakes on "go" finds
    // the settings of this run and not those of the last one.
    job->state = PDENamed;
    job->domain_review = review ? 1 : 0;
    job->control_word = control_run;
    job->go.post("PDEPage::runjob");
}

bool PDEPage::check_save() {
    if (!editor || !editor->modified()) return true;
    const std::string message =
        std::string(item->name.c_str()) + " has been modified.\nDo you want to save the changes?";
    const int answer =
        Dialog::yesnodlg(item->window, "Vantrel", message.c_str(), "Yes", "No", "Cancel", true);
    // Yes hands on the result of the save, so a save that returns false also stops the caller. 3
    // is Cancel; after any other answer the job goes on with its changes unsaved.
    if (answer == 1) return editor->save();
    return answer != 3;
}

bool PDEPage::oktoclose() {
    TraceScope trace("PDEPage::oktoclose");
    PDEThread* job = item ? item->job : nullptr;
    if (!job) return true;
    // A job thread waiting in an engine dialog cannot close until it is
    // answered; closing it now would leave the box open over a gone job.
    if (job->context && job->context->waiting_mark.load()) return false;
    // Read once, because the job's thread may change the state between the tests and the choice of
    // message.
    const int s = job->state.load();
    // In these states there is no run to interrupt, so only unsaved text can hold up the close. In
    // the others the question is about the run, and `check_save` is not called.
    if (s == PDEStart || s == PDEIdle || s == PDEDone || s == PDEClose || s == PDEEnded) {
        return check_save();
    }
    const std::string message =
        std::string(s == PDEBatchrun ? "Do you want to terminate BATCH run\n "
                                     : "Do you want to interrupt\n ") +
        job->name.c_str() + "?";
    return Dialog::askyesno(item->window, "Vantrel", message.c_str(), true);
}

void PDEPage::force_close() {
    TraceScope trace("PDEPage::force_close");
    // The job's close must not wait for a plot lock the rotation holds.
    if (rotate_controls && rotate_controls->active) rotate_controls->cancel();
    PDEThread* job = item ? item->job : nullptr;
    if (!job) return;
    // Written before the state is read, so a thread woken by the post below already finds the
    // close request.
    job->control_word = control_close;
    const int s = job->state.load();
    if (s == PDEStart || s == PDEIdle) job->go.post("PDEPage::force_close");
}

namespace {

/// Editor positions of the error's range on its line: -1 past the line.
void error_range(EditPage& editor, const ParseErrorReport& report, int& start, int& end) {
    start = end = -1;
    const int line = report.line - 1;
    if (line < 0 || line >= editor.GetLineCount()) return;
    const int first = editor.PositionFromLine(line);
    const int length = editor.LineLength(line);  // with its line end
    if (report.column - 1 < length) start = first + report.column - 1;
    if (report.end_column < length) end = first + report.end_column;
}

}  // namespace

void PDEPage::GUIcatch_parserror(const ParseErrorReport& report) {
    TraceScope trace("PDEPage::GUIcatch_parserror");
    PDEThread* job = item ? item->job : nullptr;
    if (!job) return;
    const std::string line = "***** Line " + std::to_string(report.line) + " ERROR: " + report.text;
    job->log(line.c_str());
    // With nobody to answer a box, the logged line is the only report, and the job is told to
    // close.
    if (job->batch_child || global_data().silent) {
        job->control_word = control_close;
        return;
    }
    PageStack* notebook = gui_windows().notebook;
    job->state = PDEIdle;
    if (notebook) notebook->GUIeditmode(item, job_edit);
    EditPage* chosen = editor;
    // The error may lie in another file than this page's script. That file's page is looked up, or
    // opened as text, and its editor takes the highlight.
    if (!report.file.empty() && editor && report.file != editor->file_name && notebook) {
        PageItem* other = notebook->find_item(report.file.c_str());
        if (!other) other = notebook->GUIcreatejob(report.file.c_str(), job_text, false, false);
        if (other) {
            const int index = notebook->page_index(other);
            if (index >= 0) notebook->ChangeSelection(static_cast<size_t>(index));
            chosen = static_cast<EditPage*>(other->editor_page);
        }
    }
    if (!chosen) return;
    chosen->SetFocus();
    int start = 0, end = 0;
    error_range(*chosen, report, start, end);
    chosen->GotoPos(end);
    chosen->SetSelBackground(true, wxColour("red"));
    // With both ends at -1 there is no range to mark, and the selection stays as it is.
    if (start >= 0 || end >= 0) chosen->SetSelection(start, end);
    chosen->EnsureCaretVisible();
    // The run has ended: its Stop tool and menu go before the box opens.
    if (notebook) notebook->GUIsetbuttonstate(item, item->button_state & ~button_stop);
    const std::string message = report.text + "\n\n(see highlighted item)";
    Dialog::askok_warning(chosen, "Error", message.c_str());
}

namespace {

void parse_error_task(TaskRecord& task) {
    auto* item = static_cast<PageItem*>(task.ptr1);
    auto* report = static_cast<const ParseErrorReport*>(task.ptr3);
    if (!item || !report) return;
    // The call is virtual: a script page shows the error, while a plain `GUIPage` ignores it. The
    // report is read in place, so its sender must keep it alive until the task has run.
    if (auto* page = static_cast<GUIPage*>(item->script_page)) page->GUIcatch_parserror(*report);
}

}  // namespace

void register_parse_error_task() {
    TaskList::set_side(task_parse_error, parse_error_task);
}
