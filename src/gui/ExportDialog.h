#pragma once
/// The export dialog: picture format, picture size and pen width for a
/// picture or movie export. It edits the process-wide export settings at
/// every click (Cancel keeps what was chosen); callers read the settings
/// after it closes and export only after OK.

#include <wx/dialog.h>

class wxRadioButton;
class wxScrollEvent;
class wxSlider;
class wxStaticText;

/// Window ids of the dialog's choices.
enum ExportDialogId : int {
    id_export_png = 1301,
    id_export_jpg = 1302,
    id_export_eps = 1303,
    id_export_svg = 1305,
    id_export_size = 1306,
    id_export_pen0 = 1307,  ///< Pens 0 to 4: ids 1307 to 1311.
};

class ExportDialog : public wxDialog {
public:
    /// Built from the export settings; an empty title for the movie export.
    ExportDialog(wxWindow* parent, const char* title);
    ~ExportDialog() override = default;

    /// Shown modally through the process's slot (tests put stand-ins there);
    /// 1 after OK, 0 after Cancel or closing.
    static int run(wxWindow* parent, const char* title);

    /// Selects the format of radio button `id` (1301, 1302, 1303 or 1305)
    /// in the settings and on screen.
    void select_format(int id);

    void format_evt(wxCommandEvent& event);
    void pen_evt(wxCommandEvent& event);
    void ok_evt(wxCommandEvent& event);
    void cancel_evt(wxCommandEvent& event);
    void size_evt(wxScrollEvent& event);

    wxRadioButton* png = nullptr;
    wxRadioButton* jpg = nullptr;
    wxRadioButton* svg = nullptr;
    wxRadioButton* eps = nullptr;
    wxStaticText* size_label = nullptr;
    wxSlider* size_slider = nullptr;
    wxRadioButton* pens[5] = {};

private:
    wxDECLARE_EVENT_TABLE();
};

/// The picture height of a width: three quarters, halves away from zero.
int export_height(int width);
