#pragma once
/// The Preferences dialog: edits the user defaults of the preferences record
/// on two pages, "General Settings" and "Font Settings". Apply stores the
/// controls, writes the preferences file at once and restyles every open
/// editor; Close offers to apply unsaved changes; Cancel stores nothing.

#include <wx/colour.h>
#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/panel.h>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxNotebook;
class wxTextCtrl;

/// The thread count in the text when all of it is a decimal number, from 1
/// to `cap`; false otherwise.
bool thread_count_of(const wxString& text, int cap, int& count);
/// The decimal number the text begins with ("12abc" is 12); 0 when none.
long leading_number(const wxString& text);
/// The editor font as the font page describes it: face in 7-bit text,
/// " Light" or " Bold", " Slant" or " Italic", and the point size.
wxString font_description(const wxFont& font);

/// The page of the worker count, the interpolation order and five on/off
/// behaviours; it holds no copy of the preferences.
class GeneralTab : public wxPanel {
public:
    static constexpr int check_count = 5;
    explicit GeneralTab(wxWindow* parent);

    wxTextCtrl* threads;
    wxChoice* order;
    /// CONSOLIDATE_OUTPUT, REMEMBERWINDOW, AUTOLOADMESH, AUTOTRANSFER, AUTOBACKUP.
    wxCheckBox* checks[check_count];
};

/// The page of the editor font and colours; it works on a copy of them
/// until Apply.
class FontTab : public wxPanel {
public:
    static constexpr int id_use_font = 1361;
    static constexpr int id_font = 1361;
    static constexpr int id_use_colours = 1362;
    static constexpr int id_first_colour = 1363;
    static constexpr int colour_count = 5;  ///< As the editor has.

    explicit FontTab(wxWindow* parent);

    void usefont_evt(wxCommandEvent& event);
    void usecolors_evt(wxCommandEvent& event);
    /// Asks for a new editor font; one chosen ticks the custom font.
    void font_evt(wxCommandEvent& event);
    /// Asks for the colour of the button's sample; one chosen ticks the custom colours.
    void color_evt(wxCommandEvent& event);

    /// Shows the working font in the description field.
    void show_font();
    /// Gives the samples the working colours.
    void show_colours();

    wxFont font;                     ///< The working editor font.
    wxColour colours[colour_count];  ///< Normal, Keyword, String, Comment, Selection.
    wxCheckBox* use_font;
    wxCheckBox* use_colours;
    wxTextCtrl* description;
    wxTextCtrl* samples[colour_count];
    wxButton* font_button;
    wxButton* colour_buttons[colour_count];

private:
    wxDECLARE_EVENT_TABLE();
};

class PreferencesDialog : public wxDialog {
public:
    /// Opens on `page` (0 general settings, 1 the editor font) without a
    /// page-change event.
    PreferencesDialog(wxWindow* parent, const wxString& title, int page);

    /// Shows it modally on `page` and destroys it when it ends.
    static void run(wxWindow* parent, const char* title, int page);

    /// Stores the controls, restyles the editors and writes the file; the
    /// dialog stays open.
    void apply_evt(wxCommandEvent& event);
    /// Asks to apply unsaved changes, remembers the page and ends with 1.
    void close_evt(wxCommandEvent& event);
    /// The controls differ from the preferences record.
    bool has_changes() const;

    wxNotebook* notebook;
    GeneralTab* general;
    FontTab* fonts;

private:
    wxDECLARE_EVENT_TABLE();
};

/// Makes the dialog the main window's Preferences and Font commands.
void install_preferences_dialog();
