#pragma once
/// The GUI program's form of the engine dialogs: every question becomes a
/// box of its own. On the GUI thread the box is modal; a job or view thread
/// has the GUI thread open and close it through the task queue (tasks 46
/// and 47) while it waits for a button.

#include <cstdint>

#include <wx/dialog.h>

#include "host/Dialog.h"
#include "runtime/BString.h"
#include "runtime/Semaphore.h"

class innerDialog;

/// One dialog request: what the box shows and what the user answered.
/// Lives on the caller's stack for one question.
class DialogRecord {
public:
    BString title;  ///< "Vantrel" when the caller gives none.
    BString message;
    BString label1;  ///< Button captions; empty for no button.
    BString label2;
    BString label3;
    uint8_t centred = 0;  ///< Centred over the parent, else placed by `innerDialog`.
    int32_t kind = dialog_information;
    wxWindow* parent = nullptr;     ///< Not owned.
    innerDialog* window = nullptr;  ///< The box opened without a modal loop, or null.
    int32_t answer = 0;             ///< 1, 2, 3, or the modal loop's return code.
    Semaphore done;                 ///< Posted by a button of a box opened without a modal loop.

    DialogRecord(wxWindow* parent, const char* title, const char* message, int kind,
                 const char* label1 = nullptr, const char* label2 = nullptr,
                 const char* label3 = nullptr, bool centred = false);
    /// Deletes a box still open.
    ~DialogRecord();
    DialogRecord(const DialogRecord&) = delete;
    DialogRecord& operator=(const DialogRecord&) = delete;

    /// Shows the box and returns the answer: modal on the GUI thread; from
    /// any other thread through tasks 46 and 47, waiting for a button.
    int RunDialog();
};

/// The box of one request. Its buttons carry the ids `wxID_YES`, `wxID_NO`
/// and `wxID_CANCEL` for labels 1, 2 and 3.
class innerDialog : public wxDialog {
public:
    innerDialog(DialogRecord* record, bool modal);
    /// Clears the record's window pointer first.
    ~innerDialog() override;

    void yes(wxCommandEvent& event);
    void no(wxCommandEvent& event);
    void cancel(wxCommandEvent& event);
    /// The close box: answer 3, like the third button.
    void close(wxCloseEvent& event);

private:
    void answer(int value, const char* owner);

    DialogRecord* record_;  ///< Not owned.
    uint8_t modal_;
    wxDECLARE_EVENT_TABLE();
};

/// The `DialogFront` of the GUI program; silent mode (-S) asks nothing,
/// except the pause question.
class GuiDialogs : public DialogFront {
public:
    void askok(void* parent, const char* title, const char* message, int kind,
               bool centred) override;
    bool askyesno(void* parent, const char* title, const char* message, bool default_answer,
                  int kind, bool centred) override;
    void pause_quit(void* parent, const char* title, const char* message, bool centred) override;
    int yesnodlg(void* parent, const char* title, const char* message, const char* label1,
                 const char* label2, const char* label3, bool centred) override;
    /// GUI thread only: asks until the text is a number; always true.
    bool get_double(void* window, double* value, const char* caption, const char* message) override;
    void* main_window() override;
};

/// The program's one front.
GuiDialogs& gui_dialogs();

/// The GUI sides of tasks 46 (open a record's box) and 47 (close it).
void register_dialog_tasks();
