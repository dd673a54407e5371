#pragma once
/// The process-wide fonts and the colour helpers of the GUI program. The
/// font objects exist from their first use on; start-up gives them their
/// values once the toolkit runs.

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

/// A copy of the toolkit's system font with the numeric weight (400 normal,
/// 700 bold) and, when `size` is above 0, that many points; otherwise the
/// system size stays.
wxFont system_font(int weight, int size);

/// The colour the X11 colour table gives for the name (black for a name not
/// in it), opaque.
wxColour named_colour(const char* name);

/// Font of the script editor.
wxFont& editor_font();
/// The native description text of the editor font, stored beside it.
wxString& editor_font_description();
/// Caption font of the plot windows.
wxFont& plot_window_font();
/// Title font of the progress gauge and the status plots.
wxFont& status_title_font();
/// Label font of the status plots.
wxFont& status_label_font();

/// Gives the fonts their start-up values; the editor font only when the
/// preferences carry none (`keep_editor_font`).
void set_process_fonts(bool keep_editor_font);

/// Makes the script editor's font the preferences' EDITFONT (before they are read).
void install_editor_font_front();
