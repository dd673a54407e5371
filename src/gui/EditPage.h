#pragma once
/// The editor of a script or text job: a styled text control without a
/// lexer of its own, coloured by the script tokenizer and the grammar's
/// keywords, with Tab, automatic indentation and an edit menu. It loads,
/// writes and backs up its file and asks before unsaved changes are dropped.

#include <memory>
#include <string>

#include <wx/fdrepdlg.h>
#include <wx/stc/stc.h>

#include "EditToken.h"
#include "runtime/BString.h"

class FindReplaceDialog;
class PageStackDrop;

/// A face name as the preferences file keeps it: 7-bit text with "_" for
/// every other character.
std::string seven_bit_face(const wxString& face);

class EditPage : public wxStyledTextCtrl {
public:
    static constexpr int colour_count = 5;

    /// A child of the job's page (the notebook gives wxVSCROLL | wxBORDER_SUNKEN).
    explicit EditPage(wxWindow* parent, wxWindowID id = wxID_ANY,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                      long style = wxVSCROLL | wxBORDER_SUNKEN);
    ~EditPage() override;

    /// Reads the file into the control (empty when it cannot be read); the
    /// file becomes the editor's own. True when it was read. With -U the
    /// file has its tabs expanded first.
    bool load(const std::string& path);
    /// Writes the whole text to the path (UTF-8); a success marks the text
    /// saved, whatever path it wrote.
    bool write_file(const std::string& path);
    /// `write_file` to the editor's own file.
    bool save();
    /// Before unsaved changes are dropped: false when the user cancels.
    bool ask_save();
    /// The copy "<path>.bak" of the text just loaded, when AUTOBACKUP is on.
    /// False when AUTOBACKUP is off or the copy could not be written; an
    /// earlier "<path>.bak" then stays as it was.
    bool backup(const std::string& path);
    /// Re-applies the editor's styles, colours, font and editing options
    /// from the process-wide settings.
    void initialize();
    /// Unsaved changes.
    bool modified() const { return IsModified(); }

    /// The editor font of every editor: point size, weight (400 normal, 700
    /// bold), italic flag (1 or 0) and face in 7-bit text ("_" for any
    /// other character). False when there is no font yet.
    static bool get_font_spec(BString& face, int& size, int& weight, int& italic);
    /// Sets the process-wide editor font; open editors show it after
    /// `initialize`.
    static void set_font_spec(const BString& face, int size, int weight, int italic);
    /// The five colours when the preferences carry none: text, keywords,
    /// strings, comments, selection.
    static const wxColour* default_colours();
    /// Makes `set_font_spec` and `get_font_spec` the preferences' way to
    /// the editor font.
    static void install_font_front();

    // Event handlers.
    void contextmenu_evt(wxContextMenuEvent& event);
    void size_evt(wxSizeEvent& event);
    void cut_evt(wxCommandEvent& event);
    void copy_evt(wxCommandEvent& event);
    void paste_evt(wxCommandEvent& event);
    void selectall_evt(wxCommandEvent& event);
    void redo_evt(wxCommandEvent& event);
    void undo_evt(wxCommandEvent& event);
    /// Styles the whole text again from position 0.
    void style_evt(wxStyledTextEvent& event);
    /// After a newline: the indentation of the line above.
    void charadded_evt(wxStyledTextEvent& event);
    /// Tab inserts one tab character in place of any selection.
    void key_evt(wxKeyEvent& event);
    void leftdown_evt(wxMouseEvent& event);
    /// Text inserted or deleted: the last search's match is gone.
    void text_changed_evt(wxStyledTextEvent& event);
    /// Find (1015): opens the find and replace box, or closes the open one.
    void findreplace_evt(wxCommandEvent& event);

    // Searching (flags of `FindFlag`: 1 forward, 2 whole words, 4 match case).
    /// One search from the selection: forward from its end, backward from
    /// its end less the text's length. A match is selected, caret after it;
    /// no match changes nothing. False for an empty text.
    bool find(const wxString& text, int flags);
    /// `find` from `start` in the direction of the flags.
    bool find_from(int start, const wxString& text, int flags);
    /// `find`, its result becoming the last-find flag; "No More Matches."
    /// when nothing was found.
    void find_next(const wxString& text, int flags);
    /// Whether the selection still is the match of the last search: a
    /// selection moved or an edit made since then clears the last-find flag.
    bool match_selected();
    /// Replaces a selection that the last search found, then selects the
    /// new text; nothing otherwise.
    void replace_selection(const wxString& text);
    /// `find_next`, then `replace_selection`.
    void find_replace(const wxString& find_text, const wxString& replace_text, int flags);
    /// Replaces every match from the selection on in the search direction
    /// (a match the last search selected first) and reports the count.
    void OnReplaceAll(const wxString& find_text, const wxString& replace_text, int flags);

    bool last_find = false;                        ///< The selection is the last search's match.
    FindReplaceDialog* find_dialog = nullptr;      ///< The open find box (a child), or none.
    std::unique_ptr<wxFindReplaceData> find_data;  ///< Texts and flags of the last find box.

    wxColour colours[colour_count];  ///< Text, keywords, strings, comments, selection.
    std::string file_name;           ///< The editor's own file.

private:
    int match_from_ = 0, match_to_ = 0;  ///< The last search's match.
    EditToken tokenizer_;
    PageStackDrop* drop_ = nullptr;  ///< Owned by the control.
    wxDECLARE_EVENT_TABLE();
};
