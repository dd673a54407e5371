/*
 * Builds fonts from the system font and holds the shared ones as function statics, which stay
 * invalid until `set_process_fonts` or another caller assigns them.
 */
#include "GuiFonts.h"

#include <wx/settings.h>

#include "plot/X11ColorTable.h"

wxFont system_font(int weight, int size) {
    wxFont font = wxSystemSettings::GetFont(wxSYS_SYSTEM_FONT);
    font.SetNumericWeight(weight);
    if (size > 0) font.SetPointSize(size);
    return font;
}

wxColour named_colour(const char* name) {
    const RGBColor rgb = X11ColorTable::rgb(name);
    return wxColour(rgb.r, rgb.g, rgb.b, 255);
}

wxFont& editor_font() {
    static wxFont font;
    return font;
}

wxString& editor_font_description() {
    static wxString text;
    return text;
}

wxFont& plot_window_font() {
    static wxFont font;
    return font;
}

wxFont& status_title_font() {
    static wxFont font;
    return font;
}

wxFont& status_label_font() {
    static wxFont font;
    return font;
}

void set_process_fonts(bool keep_editor_font) {
    // Even when asked to keep the font, an invalid one is replaced.
    if (!keep_editor_font || !editor_font().IsOk()) editor_font() = system_font(400, 10);
    // Read after the font is settled, so that the text matches it.
    editor_font_description() = editor_font().GetNativeFontInfoDesc();
    plot_window_font() = system_font(700, 8);
    // -1 leaves the system size.
    status_title_font() = system_font(700, -1);
    status_label_font() = system_font(400, 6);
}
