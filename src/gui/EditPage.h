#pragma once
/// The editor of a script or text job: a styled text control without a
/// lexer of its own, coloured by the script tokenizer and the grammar's
/// keywords, with Tab, automatic indentation and an edit menu. It loads,
/// writes and backs up its file and asks before unsaved changes are dropped.

#include <string>

#include <wx/stc/stc.h>

#include "EditToken.h"
#include "runtime/BString.h"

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
    /// Find (1015): opens the find and replace box, or closes the open one.
    void findreplace_evt(wxCommandEvent& event);

    wxColour colours[colour_count];  ///< Text, keywords, strings, comments, selection.
    std::string file_name;           ///< The editor's own file.

private:
    EditToken tokenizer_;
    PageStackDrop* drop_ = nullptr;  ///< Owned by the control.
    wxDECLARE_EVENT_TABLE();
};
