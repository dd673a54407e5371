#pragma once
/// The pages inside a job: `GUIPage` is the panel that shows a run (its
/// plot panel; the side panel comes with the side panel's own work), and
/// `PDEPage` is a script job's, with the operations the notebook and the
/// job thread call: start a run, ask whether the job may close, make it
/// close, and show a script error in the editor.

#include <string>

#include <wx/panel.h>

class EditPage;
class JobSidePanel;
class PDEPanel;
class RotateWindow;
struct PageItem;
struct ParseErrorReport;

class GUIPage : public wxPanel {
public:
    /// A child of the job's page window.
    GUIPage(wxWindow* parent, PageItem* item, bool script_page, const wxPoint& pos,
            const wxSize& size);

    /// Shows a script error; nothing on a view page.
    virtual void GUIcatch_parserror(const ParseErrorReport&) {}

    uint8_t is_script_page = 0;
    PageItem* item = nullptr;  ///< Not owned: the owning job.
    /// Child windows: the plot panel and the side panel.
    PDEPanel* plot_panel = nullptr;
    JobSidePanel* side_panel = nullptr;
    /// The page's rotate controls while they exist; not owned.
    RotateWindow* rotate_controls = nullptr;
};

class PDEPage : public GUIPage {
public:
    PDEPage(wxWindow* parent, PageItem* item, const wxPoint& pos, const wxSize& size);
    ~PDEPage() override;

    /// Starts a run (or a domain review): state PDENamed, control word 0 and
    /// the job thread's "go". Does not wait.
    void runjob(bool review);
    /// True when the job may go on without saving or was saved; false on Cancel.
    bool check_save();
    /// True when the job may be closed now (may ask the user).
    bool oktoclose();
    /// Control word 3, and the "go" when the thread waits idle.
    void force_close();
    /// Shows a script error in the editor, or closes a silent or batch child.
    void GUIcatch_parserror(const ParseErrorReport& report) override;

    EditPage* editor = nullptr;  ///< Not owned: the same job's editor.
    int16_t thread = 0;
};

/// The GUI side of task 33: the page's `GUIcatch_parserror`.
void register_parse_error_task();
