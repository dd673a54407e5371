/*
 * Turns the engine's questions into boxes and hands back which button was pressed. A button
 * question builds a record on the caller's stack, and `RunDialog` either runs a modal box on the
 * GUI thread or queues an open task, sleeps until a button posts the record's semaphore, then
 * queues a close task. A box keeps a pointer to its record, so it has to be gone before the record
 * is. The task handlers must be registered before another thread asks anything.
 */
#include "GuiDialogs.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include "GuiWindows.h"
#include "control/PDEThread.h"
#include "runtime/Mutex.h"
#include "runtime/ThreadContext.h"
#include "MainWindow.h"
#include "host/GlobalData.h"
#include "control/TaskList.h"
#include "runtime/BThread.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

const char* text(const char* t) {
    return t ? t : "";
}

bool on_gui_thread() {
    return is_current_thread(thread_table().gui_index);
}

// A kind not listed falls back to the information icon.
wxArtID art_of(int kind) {
    switch (kind) {
        case dialog_warning:
            return wxART_WARNING;
        case dialog_question:
            return wxART_QUESTION;
        case dialog_error:
            return wxART_ERROR;
        default:
            return wxART_INFORMATION;
    }
}

void open_dialog_task(TaskRecord& task) {
    hide_about();
    auto* record = static_cast<DialogRecord*>(task.ptr1);
    // The constructor stores the box in the record, where the close task finds it.
    auto* box = new innerDialog(record, false);
    box->Show();
}

void close_dialog_task(TaskRecord& task) {
    auto* record = static_cast<DialogRecord*>(task.ptr1);
    if (record->window) {
        // The box's destructor still reaches into the record, which is alive because its caller is
        // waiting for this task.
        delete record->window;
        record->window = nullptr;
    }
}

}  // namespace

DialogRecord::DialogRecord(wxWindow* parent_window, const char* title_text,
                           const char* message_text, int icon_kind, const char* l1, const char* l2,
                           const char* l3, bool centre)
    : centred(centre ? 1 : 0), kind(icon_kind), parent(parent_window) {
    TraceScope trace("Dialog::Dialog");
    title.assign(title_text && *title_text ? title_text : "Vantrel");
    message.assign(text(message_text));
    label1.assign(text(l1));
    label2.assign(text(l2));
    label3.assign(text(l3));
}

DialogRecord::~DialogRecord() {
    // Already null after a completed `RunDialog`: a modal box is never stored, and the close task
    // clears the pointer.
    delete window;
}

int DialogRecord::RunDialog() {
    TraceScope trace("Dialog::RunDialog");
    if (on_gui_thread()) {
        hide_about();
        innerDialog box(this, true);
        // A button gives 1, 2 or 3, but the close box gives `wxID_CANCEL`, so callers must allow
        // for a fourth value.
        answer = box.ShowModal();
        return answer;
    }
    const int me = thread_index();
    ThreadContext* ctx = current_context();
    Semaphore step;
    // Windows belong to the GUI thread, so this thread only queues the opening and waits on `step`
    // for it.
    task_list().push(task_open_dialog, this, 0, nullptr, 0, nullptr, &step, me);
    ctx->waiting_mark.store(1);
    step.wait("Dialog::RunDialog");
    done.wait("Dialog::RunDialog");
    // Returning before the box is deleted would leave it pointing at a record that has left the
    // caller's stack.
    task_list().push(task_close_dialog, this, 0, nullptr, 0, nullptr, &step, me);
    step.wait("Dialog::RunDialog");
    ctx->waiting_mark.store(0);
    return answer;
}

// clang-format off
wxBEGIN_EVENT_TABLE(innerDialog, wxDialog)
    EVT_BUTTON(wxID_YES, innerDialog::yes)
    EVT_BUTTON(wxID_NO, innerDialog::no)
    EVT_BUTTON(wxID_CANCEL, innerDialog::cancel)
    EVT_CLOSE(innerDialog::close)
wxEND_EVENT_TABLE()
// clang-format on

    innerDialog::innerDialog(DialogRecord* record, bool modal)
    : wxDialog(record->parent, wxID_ANY, wxString::FromUTF8(record->title.c_str()),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog"),
      record_(record),
      modal_(modal ? 1 : 0) {
    // A modal box lives on the stack of `RunDialog`; storing it would make the record's destructor
    // delete it.
    if (!modal) record->window = this;

    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* row1 = new wxBoxSizer(wxHORIZONTAL);
    auto* icon = new wxStaticBitmap(
        this, wxID_ANY, wxArtProvider::GetBitmap(art_of(record->kind), wxART_MESSAGE_BOX),
        wxDefaultPosition, wxDefaultSize, 0, "staticBitmap");
    row1->Add(icon, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    auto* label = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(record->message.c_str()),
                                   wxDefaultPosition, wxDefaultSize, 0, "staticText");
    row1->Add(label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    column->Add(row1, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    auto* row2 = new wxBoxSizer(wxHORIZONTAL);
    // Captions and ids pair by position, so a skipped caption does not renumber the rest: with
    // only labels 1 and 3 set, the buttons still answer 1 and 3.
    const BString* labels[3] = {&record->label1, &record->label2, &record->label3};
    const int ids[3] = {wxID_YES, wxID_NO, wxID_CANCEL};
    for (int k = 0; k < 3; ++k) {
        if (labels[k]->length == 0) continue;
        auto* button =
            new wxButton(this, ids[k], wxString::FromUTF8(labels[k]->c_str()), wxDefaultPosition,
                         wxDefaultSize, 0, wxDefaultValidator, "button");
        row2->Add(button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    }
    column->Add(row2, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    SetSizer(column);
    column->Fit(this);
    Layout();

    // The toolkit only centres; the usual place is up and to the right of
    // the parent's middle, so that the box leaves the work in sight.
    if (record->centred) {
        CentreOnParent(wxBOTH);
    } else {
        CentreOnScreen(wxBOTH);
        if (record->parent) {
            const wxSize p = record->parent->GetSize();
            const wxPoint at = GetPosition();
            // Screen y grows downwards, so subtracting lifts the box: a parent of 900 by 500 moves
            // it 300 pixels right and 100 up.
            Move(at.x + p.GetWidth() / 3, at.y - p.GetHeight() / 5);
        }
    }
}

innerDialog::~innerDialog() {
    if (record_ && record_->window == this) record_->window = nullptr;
}

// The answer is stored before the post, because the waiting thread goes on to read it once woken.
void innerDialog::answer(int value, const char* owner) {
    record_->answer = value;
    if (modal_) {
        EndModal(value);
    } else {
        record_->done.post(owner);
    }
}

void innerDialog::yes(wxCommandEvent&) {
    answer(1, "innerDialog::yes");
}

void innerDialog::no(wxCommandEvent&) {
    answer(2, "innerDialog::no");
}

void innerDialog::cancel(wxCommandEvent&) {
    answer(3, "innerDialog::cancel");
}

void innerDialog::close(wxCloseEvent& event) {
    // A box without a third button would otherwise give the worker no
    // answer at all; the close box counts as that button.
    if (!modal_) {
        answer(3, "innerDialog::cancel");
        // The box must outlive this event: the woken thread has yet to queue the close task that
        // deletes it.
        event.Veto();
        return;
    }
    EndModal(wxID_CANCEL);
}

namespace {

bool silent() {
    return global_data().silent;
}

/// The engine names a job's record as a box's parent; the box goes over
/// that job's page. Anything else is a window.
wxWindow* window_of(void* parent) {
    if (!parent) return nullptr;
    {
        // The pointer is only compared, not followed, as it may not be a page item. The lock
        // covers the walk alone and is released before a box opens.
        Locker hold(PageItem::chain_mutex(), "window_of", ::thread_index());
        for (PageItem* item = PageItem::chain_head(); item; item = item->next) {
            if (item == parent) return static_cast<wxWindow*>(item->window);
        }
    }
    return static_cast<wxWindow*>(parent);
}

}  // namespace

void GuiDialogs::askok(void* parent, const char* title, const char* message, int kind,
                       bool centred) {
    if (silent()) return;
    DialogRecord record(window_of(parent), title, message, kind, "OK", nullptr, nullptr, centred);
    record.RunDialog();
}

bool GuiDialogs::askyesno(void* parent, const char* title, const char* message, bool default_answer,
                          int kind, bool centred) {
    if (silent()) return default_answer;
    DialogRecord record(window_of(parent), title, message, kind, "YES", "NO", nullptr, centred);
    // NO and the close box both come out as false.
    return record.RunDialog() == 1;
}

void GuiDialogs::pause_quit(void* parent, const char* title, const char* message, bool centred) {
    TraceScope trace("Dialog::pause_quit");
    DialogRecord record(window_of(parent), title, message, dialog_question, "Continue", "Edit",
                        nullptr, centred);
    // Only "Edit" stops the run; the close box carries on just as "Continue" does.
    if (record.RunDialog() == 2) throw RTException(stop_quit);
}

int GuiDialogs::yesnodlg(void* parent, const char* title, const char* message, const char* label1,
                         const char* label2, const char* label3, bool centred) {
    // 0 is a result no button gives, so a caller can tell that nothing was asked.
    if (silent()) return 0;
    DialogRecord record(window_of(parent), title, message, dialog_question, label1, label2, label3,
                        centred);
    const int answer = record.RunDialog();
    // Folds the modal close box into the third answer: `wxID_CANCEL` becomes 3.
    return answer == 1 || answer == 2 ? answer : 3;
}

bool GuiDialogs::get_double(void* window, double* value, const char* caption, const char* message) {
    (void)window;
    require_gui_thread("Get_Double");
    // "%g" keeps six significant digits, so 3.14159265 is offered as 3.14159.
    wxTextEntryDialog box(nullptr, wxString::FromUTF8(text(message)),
                          wxString::FromUTF8(text(caption)), wxString::Format("%g", *value), wxOK);
    hide_about();
    double number = 0;
    for (;;) {
        box.ShowModal();
        // The text alone decides, not how the box was ended; `*value` stays untouched until a
        // number parses.
        if (box.GetValue().ToDouble(&number)) break;
    }
    *value = number;
    return true;
}

void* GuiDialogs::main_window() {
    // Converted to `wxWindow*` before it becomes `void*`, because `window_of` casts it back to
    // exactly that type.
    return static_cast<wxWindow*>(gui_windows().main_window);
}

GuiDialogs& gui_dialogs() {
    static GuiDialogs dialogs;
    return dialogs;
}

void register_dialog_tasks() {
    // `RunDialog` pushes these two tasks from other threads.
    TaskList::set_side(task_open_dialog, open_dialog_task);
    TaskList::set_side(task_close_dialog, close_dialog_task);
}
