#pragma once
/// The script editor's modeless find-and-replace box. It works on the
/// editor that is its parent; the searches themselves are the editor's own
/// (`EditPage::find` and the operations built on it).

#include <wx/dialog.h>

class EditPage;
class wxButton;
class wxCheckBox;
class wxFindReplaceData;
class wxTextCtrl;

/// Search flags of the find settings: forward, whole words, match case.
enum FindFlag : int {
    find_down = 1,
    find_whole_word = 2,
    find_match_case = 4,
};

class FindReplaceDialog : public wxDialog {
public:
    static constexpr int id_find_next = 1352;
    static constexpr int id_replace = 1381;
    static constexpr int id_replace_all = 1382;
    static constexpr int id_find_replace = 1383;

    /// Filled from the settings, which stay the editor's (not owned).
    FindReplaceDialog(EditPage* editor, wxFindReplaceData* settings, const wxString& title);

    /// The flags the three option boxes give.
    int get_flags() const;
    /// Keeps both texts and the flags in the settings; done whenever the box
    /// is destroyed, before the next one can read them.
    void store_settings();

    void findnext_evt(wxCommandEvent& event);
    void replace_evt(wxCommandEvent& event);
    void find_replace_evt(wxCommandEvent& event);
    void replaceall_evt(wxCommandEvent& event);
    /// Destroys the box and clears the editor's reference to it.
    void close_evt(wxCommandEvent& event);

    EditPage* editor;             ///< Not owned; the parent.
    wxFindReplaceData* settings;  ///< Not owned; the editor's.
    wxTextCtrl* find_text;
    wxTextCtrl* replace_text;
    wxCheckBox* whole_words;
    wxCheckBox* match_case;
    wxCheckBox* backward;
    wxButton* buttons[5];

private:
    wxDECLARE_EVENT_TABLE();
};

/// The editor's Find command: destroys its box when it has one (shown or
/// hidden), else opens a new one.
void toggle_find_dialog(EditPage& editor);

/// Makes `toggle_find_dialog` the editor's Find command.
void install_find_replace();
