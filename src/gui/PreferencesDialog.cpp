/*
 * Edits the stored preferences in a dialog with two tabs, one for run settings and one for the
 * editor's font and colours. The tabs fill their controls from the shared `Config` when they are
 * built, and changes stay in the controls until `apply_evt` copies them back, refreshes the
 * editors and writes the configuration. Closing compares controls with stored values and offers to
 * apply any difference, while Cancel drops them. Callers reach the dialog through a hook in
 * `deferred_ops()`, which `install_preferences_dialog` has to fill first.
 */
#include "PreferencesDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/colordlg.h>
#include <wx/fontdlg.h>
#include <wx/notebook.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DeferredOps.h"
#include "EditPage.h"
#include "GuiFonts.h"
#include "GuiWindows.h"
#include "PageStack.h"
#include "control/Config.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"

// Both classes index their colours alike, and the loops here run over the tab's count while
// reading the editor's defaults, so the two counts must agree.
static_assert(FontTab::colour_count == EditPage::colour_count);

namespace {

// Gives the shared object itself, not a copy: whatever `apply_evt` sets takes effect for the whole
// program. The pointer must be set before any dialog is built.
Config& preferences() {
    return *global_data().preferences;
}

constexpr long page_style = wxTAB_TRAVERSAL | wxNO_BORDER;

}  // namespace

// Accepts digits only and brings the result into 1 to `cap`. With a cap of 16, "12" gives 12, "0"
// gives 1 and "400" gives 16, because digits stop counting once the value is 40. Empty text or any
// other character, a sign or space included, returns false and leaves `count` alone.
bool thread_count_of(const wxString& text, int cap, int& count) {
    if (text.empty()) return false;
    long value = 0;
    for (const wxUniChar c : text) {
        if (c < '0' || c > '9') return false;
        // Past the cap the number only matters as "too large".
        if (value <= cap) value = value * 10 + (c.GetValue() - '0');
    }
    count = value < 1 ? 1 : value > cap ? cap : static_cast<int>(value);
    return true;
}

// Reads digits up to the first other character: "8 cores" gives 8, and empty text gives 0. Unlike
// `thread_count_of` it neither rejects nor clamps, so `has_changes` sees what was really typed.
// Further digits are ignored once the value has reached 1000000000.
long leading_number(const wxString& text) {
    long value = 0;
    for (const wxUniChar c : text) {
        if (c < '0' || c > '9') break;
        if (value < 1000000000L) value = value * 10 + (c.GetValue() - '0');
    }
    return value;
}

// Builds a text such as "Courier Bold Italic 10". Only the weights 300 and 700 have a word; a
// weight of 600, say, is shown like a normal one.
wxString font_description(const wxFont& font) {
    const int weight = font.GetNumericWeight();
    const char* weight_word = weight == 300 ? " Light" : weight == 700 ? " Bold" : "";
    const wxFontStyle style = font.GetStyle();
    const char* style_word = style == wxFONTSTYLE_SLANT    ? " Slant"
                             : style == wxFONTSTYLE_ITALIC ? " Italic"
                                                           : "";
    return wxString::Format("%s%s%s %d", seven_bit_face(font.GetFaceName()), weight_word,
                            style_word, font.GetPointSize());
}

// ---------------------------------------------------------------------------
// General Settings.

GeneralTab::GeneralTab(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, page_style, "panel") {
    const Config& prefs = preferences();
    auto* box = new wxBoxSizer(wxVERTICAL);
    // Adds a labelled line to the page. The control must already have been created as a child of
    // this tab, and the tip goes on the label, not on the control.
    auto row = [&](const char* label, const char* tip, wxWindow* control) {
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        auto* text = new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                                      "staticText");
        text->SetToolTip(tip);
        line->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxALL, 0);
        line->Add(control, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        box->AddSpacer(10);
        box->Add(line, 0, wxLEFT, 20);
    };
    threads = new wxTextCtrl(this, wxID_ANY, wxString::Format("%d", prefs.threads),
                             wxDefaultPosition, wxSize(30, -1), 0, wxDefaultValidator, "text");
    row("Default computation thread count : ",
        "Enter the default number of computation threads to use in a script (when not "
        "specified in the script)",
        threads);
    const wxString orders[] = {"Linear (1)", "Quadratic (2)", "Cubic (3)"};
    order = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(100, -1), 3, orders, 0,
                         wxDefaultValidator, "choice");
    // The stored order counts from 1 and the list from 0, so order 2 selects entry 1, "Quadratic
    // (2)". A stored value outside 1 to 3 falls back to "Cubic (3)".
    order->SetSelection(
        prefs.default_order >= 1 && prefs.default_order <= 3 ? prefs.default_order - 1 : 2);
    row("Default FEA interpolation order : ",
        "Enter the default FEA interpolation order to use in a script (when not specified in "
        "the script)",
        order);

    struct Entry {
        const char* label;
        const char* tip;
        bool value;
    };
    // The order of the entries is a contract: `apply_evt` and `has_changes` address the check
    // boxes by index, so moving or inserting an entry means changing both of them too.
    const Entry entries[check_count] = {
        {"   Consolidate Vantrel output into subdirectory",
         "Choose whether or not Vantrel will consolidate input/output in a sub-directory named "
         "\"<pdename>_output\"",
         prefs.consolidate_output},
        {"   Remember last window size and position",
         "Choose whether or not Vantrel will start up with the previous window size and "
         "position",
         prefs.remember_window},
        {"   Auto-load initial mesh file when possible",
         "Choose whether or not Vantrel will automatically load the previously generated "
         "initial mesh (file \"<pdename>_initalmesh.xfr\")",
         prefs.auto_load_mesh},
        {"   Auto-save final RESTART transfer file",
         "Choose whether or not Vantrel will automatically save a RESTART file \n with final "
         "mesh and primary variables in the file \"<pdename>_restart.xfr\"",
         prefs.auto_transfer},
        {"   Auto-save a backup copy of the initial PDE script",
         "Choose whether or not Vantrel will automatically save a backup copy\n of the initial "
         "PDE script file with name \"<pdename>.pde.bak\"",
         prefs.auto_backup},
    };
    for (int k = 0; k < check_count; ++k) {
        checks[k] = new wxCheckBox(this, wxID_ANY, entries[k].label, wxDefaultPosition,
                                   wxDefaultSize, 0, wxDefaultValidator, "check");
        checks[k]->SetValue(entries[k].value);
        checks[k]->SetToolTip(entries[k].tip);
        box->AddSpacer(10);
        box->Add(checks[k], 0, wxLEFT, 20);
    }
    box->AddSpacer(10);
    SetSizerAndFit(box);
}

// ---------------------------------------------------------------------------
// Font Settings.

// clang-format off
wxBEGIN_EVENT_TABLE(FontTab, wxPanel)
    EVT_CHECKBOX(FontTab::id_use_font, FontTab::usefont_evt)
    EVT_CHECKBOX(FontTab::id_use_colours, FontTab::usecolors_evt)
    EVT_BUTTON(FontTab::id_font, FontTab::font_evt)
    EVT_BUTTON(FontTab::id_first_colour, FontTab::color_evt)
    EVT_BUTTON(FontTab::id_first_colour + 1, FontTab::color_evt)
    EVT_BUTTON(FontTab::id_first_colour + 2, FontTab::color_evt)
    EVT_BUTTON(FontTab::id_first_colour + 3, FontTab::color_evt)
    EVT_BUTTON(FontTab::id_first_colour + 4, FontTab::color_evt)
wxEND_EVENT_TABLE()
// clang-format on

FontTab::FontTab(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, page_style, "panel"),
      font(editor_font()) {
    const Config& prefs = preferences();
    for (int k = 0; k < colour_count; ++k) {
        const uint8_t* c = prefs.edit_colours[k];
        // Stored colours count only while the custom flag is set; otherwise the bytes in the
        // preferences are ignored and the editor's defaults shown.
        colours[k] = prefs.edit_colours_set ? wxColour(c[0], c[1], c[2], 255)
                                            : EditPage::default_colours()[k];
    }
    auto* box = new wxBoxSizer(wxVERTICAL);

    use_font = new wxCheckBox(this, id_use_font, "   Use custom editor font");
    use_font->SetValue(prefs.edit_font_set);
    box->Add(use_font, 0, wxLEFT | wxRIGHT | wxTOP, 20);
    auto* font_box = new wxStaticBoxSizer(wxHORIZONTAL, this, "Editor Font : ");
    description =
        new wxTextCtrl(font_box->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition,
                       wxDefaultSize, wxTE_RICH | wxTE_READONLY | wxBORDER_NONE);
    font_box->Add(description, 90, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    font_box->Add(10, 10, 10, wxEXPAND);
    font_button = new wxButton(font_box->GetStaticBox(), id_font, "Set");
    font_box->Add(font_button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    box->Add(font_box, 0, wxEXPAND | wxALL, 10);

    use_colours = new wxCheckBox(this, id_use_colours, "   Use custom editor colors");
    use_colours->SetValue(prefs.edit_colours_set);
    box->Add(use_colours, 0, wxLEFT | wxRIGHT | wxTOP, 20);
    auto* colour_box = new wxStaticBoxSizer(wxHORIZONTAL, this, "Editor Colors : ");
    // Five columns filled row by row: all the samples are added first and all the buttons after
    // them, so each button lands under its own sample.
    auto* grid = new wxGridSizer(5, 0, 5);
    const char* labels[colour_count] = {"   Normal", "  Keyword", "   String", " Comment",
                                        "    Select   "};
    const wxFont sample_font = system_font(700, 10);
    for (int k = 0; k < colour_count; ++k) {
        samples[k] =
            new wxTextCtrl(colour_box->GetStaticBox(), wxID_ANY, labels[k], wxDefaultPosition,
                           wxSize(80, 20), wxTE_MULTILINE | wxTE_READONLY | wxBORDER_NONE);
        samples[k]->SetFont(sample_font);
        grid->Add(samples[k]);
    }
    for (int k = 0; k < colour_count; ++k) {
        // The id carries the colour's index, which `color_evt` gets back by subtraction. The event
        // table names these ids one by one, so a further colour also needs an entry there.
        colour_buttons[k] = new wxButton(colour_box->GetStaticBox(), id_first_colour + k, "Set",
                                         wxDefaultPosition, wxSize(80, 20));
        grid->Add(colour_buttons[k]);
    }
    colour_box->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL, 15);
    box->Add(colour_box, 0, wxALL, 10);

    // Both calls write into the controls made above, so they come after all of them.
    show_font();
    show_colours();
    SetSizerAndFit(box);
}

// The description is set in the font it names and so serves as a sample too.
void FontTab::show_font() {
    description->SetFont(font);
    description->SetValue(font_description(font));
}

void FontTab::show_colours() {
    const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    // The loop stops one short because the last colour is not a text colour but the background of
    // selected text. Its sample is therefore drawn below in the Normal colour on that background.
    for (int k = 0; k < colour_count - 1; ++k) {
        samples[k]->SetForegroundColour(colours[k]);
        samples[k]->SetBackgroundColour(background);
    }
    samples[4]->SetForegroundColour(colours[0]);
    samples[4]->SetBackgroundColour(colours[4]);
    for (wxTextCtrl* sample : samples) sample->Refresh();
}

// Cancelling, or choosing a font the toolkit cannot use, leaves everything as it was. A valid
// choice also ticks the box; setting it from code sends no check box event, so `usefont_evt` does
// not open the chooser again.
void FontTab::font_evt(wxCommandEvent&) {
    wxFontData data;
    data.SetInitialFont(font);
    wxFontDialog chooser(this, data);
    chooser.SetTitle("Select a new Editor Font");
    if (chooser.ShowModal() != wxID_OK) return;
    const wxFont chosen = chooser.GetFontData().GetChosenFont();
    if (!chosen.IsOk()) return;
    font = chosen;
    show_font();
    use_font->SetValue(true);
}

// Ticking the box goes straight to the font chooser, and cancelling there leaves the box ticked
// with the font unchanged. Clearing it puts the standard font back into the tab; the editors
// change only on apply.
void FontTab::usefont_evt(wxCommandEvent& event) {
    if (use_font->GetValue()) {
        font_evt(event);
        return;
    }
    font = system_font(400, 10);
    show_font();
}

void FontTab::color_evt(wxCommandEvent& event) {
    // For example, the button with id `id_first_colour + 2` gives index 2, the String colour.
    const int k = event.GetId() - id_first_colour;
    if (k < 0 || k >= colour_count) return;
    wxColourData data;
    data.SetColour(colours[k]);
    wxColourDialog chooser(this, &data);
    chooser.SetTitle("Select a new Editor Color");
    if (chooser.ShowModal() != wxID_OK) return;
    // The dialog works on its own copy of the colour data, so the result has to be taken from the
    // dialog and not from `data`.
    colours[k] = chooser.GetColourData().GetColour();
    show_colours();
    use_colours->SetValue(true);
}

// Ticking the box only allows the present colours to be saved. Clearing it puts all the defaults
// back, so colours chosen before are lost from the tab.
void FontTab::usecolors_evt(wxCommandEvent&) {
    if (use_colours->GetValue()) return;
    for (int k = 0; k < colour_count; ++k) colours[k] = EditPage::default_colours()[k];
    show_colours();
}

// ---------------------------------------------------------------------------
// The dialog.

// clang-format off
wxBEGIN_EVENT_TABLE(PreferencesDialog, wxDialog)
    EVT_BUTTON(wxID_OK, PreferencesDialog::apply_evt)
    EVT_BUTTON(wxID_CLOSE, PreferencesDialog::close_evt)
wxEND_EVENT_TABLE()
// clang-format on

PreferencesDialog::PreferencesDialog(wxWindow* parent, const wxString& title, int page)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog") {
    notebook = new wxNotebook(this, wxID_ANY);
    general = new GeneralTab(notebook);
    fonts = new FontTab(notebook);
    notebook->AddPage(general, "General Settings");
    notebook->AddPage(fonts, "Font Settings");
    // A page number out of range leaves the first tab open. `ChangeSelection` is used because,
    // unlike `SetSelection`, it sends no page change events.
    if (page >= 0 && page < static_cast<int>(notebook->GetPageCount()))
        notebook->ChangeSelection(page);

    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(notebook, 0, wxALIGN_CENTER_HORIZONTAL);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
    buttons->Add(cancel, 0, wxLEFT, 25);
    buttons->Add(50, 20, 50, wxEXPAND);
    buttons->Add(new wxButton(this, wxID_OK, "Apply"), 0, 0, 0);
    buttons->Add(50, 20, 50, wxEXPAND);
    buttons->Add(new wxButton(this, wxID_CLOSE, "Close"), 0, wxRIGHT, 25);
    box->Add(buttons, 0, wxEXPAND | wxALL, 5);
    // Enter therefore leaves the dialog without applying. Cancel has no handler here, as the
    // standard dialog behaviour for its id ends the modal loop.
    cancel->SetDefault();
    SetSizerAndFit(box);
}

// Goes through the hook instead of building the dialog here, so it depends on
// `install_preferences_dialog` having run.
void PreferencesDialog::run(wxWindow* parent, const char* title, int page) {
    deferred_ops().preferences_dialog(parent, title, page);
}

// Copies every control into the shared preferences. The event is handled without being passed on,
// so the toolkit's usual closing on `wxID_OK` does not happen and the dialog stays open after
// Apply.
void PreferencesDialog::apply_evt(wxCommandEvent&) {
    Config& prefs = preferences();
    int count = 0;
    // Text that is not a plain number leaves the stored thread count as it was, while the other
    // settings are still applied.
    if (thread_count_of(general->threads->GetValue(), global_data().worker_cap, count))
        prefs.threads = count;
    prefs.default_order = general->order->GetSelection() + 1;
    prefs.consolidate_output = general->checks[0]->GetValue();
    prefs.remember_window = general->checks[1]->GetValue();
    prefs.auto_load_mesh = general->checks[2]->GetValue();
    prefs.auto_transfer = general->checks[3]->GetValue();
    prefs.auto_backup = general->checks[4]->GetValue();

    prefs.edit_colours_set = fonts->use_colours->GetValue();
    // With custom colours off the stored bytes stay untouched; the cleared flag alone makes the
    // defaults apply.
    if (prefs.edit_colours_set) {
        for (int k = 0; k < FontTab::colour_count; ++k) {
            prefs.edit_colours[k][0] = fonts->colours[k].Red();
            prefs.edit_colours[k][1] = fonts->colours[k].Green();
            prefs.edit_colours[k][2] = fonts->colours[k].Blue();
        }
    }
    prefs.edit_font_set = fonts->use_font->GetValue();
    // Through its native description, as the font is kept beside it.
    const wxString native = fonts->font.GetNativeFontInfoDesc();
    wxFont carried;
    // The font and its description are replaced together or not at all, so the two cannot drift
    // apart when the description cannot be read back.
    if (carried.SetNativeFontInfo(native) && carried.IsOk()) {
        editor_font() = carried;
        editor_font_description() = native;
    }
    // The editors are set up again only now, after colours, flags and font have been stored. There
    // may be no notebook, and then only the stored settings change.
    if (PageStack* book = gui_windows().notebook) book->initialize_editors();
    // Comes last so that the write follows all the assignments above.
    prefs.write_config();
}

// The counterpart of `apply_evt`: a preference added there must be compared here as well, or
// closing would drop its change without asking.
bool PreferencesDialog::has_changes() const {
    const Config& prefs = preferences();
    // The typed number is compared unclamped: with 1 stored, "0" counts as a change although
    // applying it gives 1 again, while "8 cores" equals a stored 8.
    if (leading_number(general->threads->GetValue()) != prefs.threads) return true;
    if (general->order->GetSelection() + 1 != prefs.default_order) return true;
    const bool flags[GeneralTab::check_count] = {prefs.consolidate_output, prefs.remember_window,
                                                 prefs.auto_load_mesh, prefs.auto_transfer,
                                                 prefs.auto_backup};
    for (int k = 0; k < GeneralTab::check_count; ++k) {
        if (general->checks[k]->GetValue() != flags[k]) return true;
    }
    if (fonts->use_colours->GetValue() != prefs.edit_colours_set) return true;
    // Past the check above the box and the stored flag agree, so the stored flag also says whether
    // custom colours are ticked. With them off, the colours make no difference.
    if (prefs.edit_colours_set) {
        for (int k = 0; k < FontTab::colour_count; ++k) {
            const wxColour& c = fonts->colours[k];
            const uint8_t* stored = prefs.edit_colours[k];
            if (c.Red() != stored[0] || c.Green() != stored[1] || c.Blue() != stored[2])
                return true;
        }
    }
    if (fonts->use_font->GetValue() != prefs.edit_font_set) return true;
    // Fonts are compared by their native descriptions, the same form in which `apply_evt` carries
    // them over, and only while a custom font is in use.
    return prefs.edit_font_set &&
           fonts->font.GetNativeFontInfoDesc() != editor_font().GetNativeFontInfoDesc();
}

// The question comes up only when something differs, and answering no closes the dialog without
// applying. The open tab is remembered either way, so that a later caller can ask for it.
void PreferencesDialog::close_evt(wxCommandEvent& event) {
    if (has_changes() &&
        Dialog::askyesno(this, GetTitle().utf8_str(),
                         "There are unsaved changes.\n Do you want to apply them?", true)) {
        apply_evt(event);
    }
    preferences().preferences_page = notebook->GetSelection();
    EndModal(1);
}

void install_preferences_dialog() {
    // The hook captures nothing and builds a new dialog on each call, so the controls start from
    // the preferences as they are then. The dialog lives on the stack, which works because
    // `ShowModal` returns only after it has closed.
    deferred_ops().preferences_dialog = [](wxWindow* parent, const char* title, int page) {
        PreferencesDialog dialog(parent, wxString::FromUTF8(title), page);
        dialog.ShowModal();
    };
}
