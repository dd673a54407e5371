#pragma once
/// The About box: a borderless picture with the program's title line and
/// build line, centred over the main window. The program shows it at
/// start-up, Help/About shows it again, most commands hide it and a left
/// click into it hides it.

#include <wx/bitmap.h>
#include <wx/dialog.h>

class wxFont;

class About : public wxDialog {
public:
    /// Builds the box over `parent` (centred in its client area) and shows it.
    explicit About(wxWindow* parent);
    ~About() override;

    /// Hides the box.
    void mouse_evt(wxMouseEvent& event);
    /// Re-centres the box on the parent, then draws the pictures and lines.
    void paint_evt(wxPaintEvent& event);

    int place_x = 0, place_y = 0;          ///< Own corner at first; the parent's after a paint.
    int reference_width = 0, reference_height = 0;  ///< Parent's client, then outer size.
    int background_width = 0, background_height = 0;
    int logo_width = 0, logo_height = 0;
    wxBitmap background, logo;

    /// Where the last paint put the title line ("Vantrel 8.00/L64") and the
    /// build line: start x, y and measured width.
    int title_x = 0, title_y = 0, title_width = 0;
    int build_x = 0, build_y = 0, build_width = 0;

    /// The two pictures, drawn by our own code: 480 x 200 and 80 x 80, masked.
    static wxBitmap background_picture();
    static wxBitmap logo_picture();

private:
    wxDECLARE_EVENT_TABLE();
};
