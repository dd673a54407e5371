/*
 * Lets the user choose the format, size and pen of an export. The constructor sets the controls
 * from the shared export settings, and the handlers write each choice straight back to them, so OK
 * and Cancel do nothing but end the dialog with 1 or 0. Only the width can be chosen: the height
 * is worked out by export_height when the dialog is built and again whenever the slider moves.
 */
#include "ExportDialog.h"

#include <cmath>

#include <wx/button.h>
#include <wx/font.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "DeferredOps.h"

// clang-format off
wxBEGIN_EVENT_TABLE(ExportDialog, wxDialog)
    EVT_RADIOBUTTON(id_export_png, ExportDialog::format_evt)
    EVT_RADIOBUTTON(id_export_eps, ExportDialog::format_evt)
    EVT_RADIOBUTTON(id_export_svg, ExportDialog::format_evt)
    EVT_RADIOBUTTON(id_export_jpg, ExportDialog::format_evt)
    EVT_RADIOBUTTON(id_export_pen0, ExportDialog::pen_evt)
    EVT_RADIOBUTTON(id_export_pen0 + 1, ExportDialog::pen_evt)
    EVT_RADIOBUTTON(id_export_pen0 + 2, ExportDialog::pen_evt)
    EVT_RADIOBUTTON(id_export_pen0 + 3, ExportDialog::pen_evt)
    EVT_RADIOBUTTON(id_export_pen0 + 4, ExportDialog::pen_evt)
    EVT_BUTTON(wxID_OK, ExportDialog::ok_evt)
    EVT_BUTTON(wxID_CANCEL, ExportDialog::cancel_evt)
    EVT_COMMAND_SCROLL(wxID_ANY, ExportDialog::size_evt)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {
    // One row ties a button's window id to the three values that select_format stores together, so
    // code, name and extension cannot drift apart.
    struct FormatChoice {
        int id;
        ExportFormat code;
        const char* name;
        const char* extension;
    };

    // The constructor pairs these rows by index with its list of button members, so both must keep
    // the same order. The numeric order of the ids plays no part.
    constexpr FormatChoice format_choices[] = {
        {id_export_png, export_png, "PNG", ".png"},
        {id_export_jpg, export_jpg, "JPG", ".jpg"},
        {id_export_svg, export_svg, "SVG", ".svg"},
        {id_export_eps, export_eps, "EPS", ".eps"},
    };

    // The index is the pen number kept in the settings: "0.002" is pen 2.
    const char* const pen_labels[5] = {"Thin", "0.001", "0.002", "0.003", "0.004"};

}  // namespace

int export_height(int width) {
    // 1024 gives 768. Slider widths are multiples of 64 and come out exact; rounding matters only
    // for others, such as 10, where 7.5 becomes 8.
    return static_cast<int>(std::lround(static_cast<double>(width) * 0.75));
}

ExportDialog::ExportDialog(wxWindow* parent, const char* title)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(title ? title : ""), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog") {
    ExportSettings& settings = export_settings();
    const int flags = wxALL;
    const int border = 5;
    auto* main_sizer = new wxBoxSizer(wxVERTICAL);
    auto* box_row = new wxBoxSizer(wxHORIZONTAL);

    auto* format_box = new wxStaticBoxSizer(
        new wxStaticBox(this, wxID_ANY, "format", wxDefaultPosition, wxDefaultSize, 0, "groupBox"),
        wxVERTICAL);
    // Holds the addresses of the members, so the loop below can fill each named field in table
    // order.
    wxRadioButton** format_buttons[] = {&png, &jpg, &svg, &eps};
    for (int k = 0; k < 4; ++k) {
        const FormatChoice& choice = format_choices[k];
        auto* button =
            new wxRadioButton(this, choice.id, choice.name, wxDefaultPosition, wxDefaultSize,
                              k == 0 ? wxRB_GROUP : 0, wxDefaultValidator, "radioButton");
        button->SetValue(settings.format == choice.code);
        *format_buttons[k] = button;
        format_box->Add(button, 0, flags, border);
    }
    box_row->Add(format_box, 0, flags, border);

    auto* size_box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Size"), wxVERTICAL);
    auto* label_column = new wxBoxSizer(wxVERTICAL);
    label_column->SetMinSize(160, -1);
    size_label = new wxStaticText(this, wxID_ANY, "Wide x High", wxDefaultPosition, wxDefaultSize,
                                  0, "staticText");
    size_label->SetFont(wxFont(16, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    // The stored height is replaced here, so a height that does not fit the width never reaches
    // the label.
    settings.height = export_height(settings.width);
    size_label->SetLabel(wxString::Format("%d x %d", settings.width, settings.height));
    label_column->Add(size_label, 0, flags | wxALIGN_CENTRE, border);
    size_box->Add(label_column, 0, flags | wxALIGN_CENTRE, border);
    // The slider counts in steps of 64, up to 120 * 64 = 7680. The division drops the remainder: a
    // stored width of 1000 puts it at 15, though the label shows 1000 until the slider is moved.
    size_slider = new wxSlider(this, id_export_size, settings.width / 64, 0, 120, wxDefaultPosition,
                               wxSize(100, -1), wxSL_HORIZONTAL, wxDefaultValidator, "slider");
    size_slider->SetLineSize(1);
    size_slider->SetPageSize(1);
    size_box->Add(size_slider, 0, flags | wxEXPAND, border);
    box_row->Add(size_box, 0, flags, border);

    auto* pen_box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Pen"), wxVERTICAL);
    for (int k = 0; k < 5; ++k) {
        // The first pen opens a button group of its own, so choosing a pen does not clear the
        // chosen format.
        pens[k] = new wxRadioButton(this, id_export_pen0 + k, pen_labels[k], wxDefaultPosition,
                                    wxDefaultSize, k == 0 ? wxRB_GROUP : 0);
        pens[k]->SetValue(settings.pen == k);
        pen_box->Add(pens[k], 0, flags, border);
    }
    box_row->Add(pen_box, 0, flags, border);
    main_sizer->Add(box_row, 0, flags, border);

    auto* button_row = new wxBoxSizer(wxHORIZONTAL);
    button_row->Add(20, 20, 0, flags | wxALIGN_CENTRE, border);
    button_row->Add(new wxButton(this, wxID_OK, "OK", wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "button"),
                    0, flags | wxALIGN_CENTRE, border);
    button_row->Add(20, 20, 0, flags | wxALIGN_CENTRE, border);
    button_row->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, flags | wxALIGN_CENTRE, border);
    button_row->Add(20, 20, 0, flags | wxALIGN_CENTRE, border);
    main_sizer->Add(button_row, 0, flags | wxALIGN_CENTRE, border);

    SetSizer(main_sizer);
    // Fits the window to its contents and makes that its smallest size, so it must come after
    // everything has been added.
    main_sizer->SetSizeHints(this);
}

void ExportDialog::select_format(int id) {
    for (const FormatChoice& choice : format_choices) {
        // An id that is not in the table changes neither the settings nor the screen.
        if (choice.id != id) continue;
        ExportSettings& settings = export_settings();
        settings.format = choice.code;
        settings.format_name = choice.name;
        settings.extension = choice.extension;
        // SetValue sends no event, so this does not lead back into format_evt. The button is
        // looked up by id, and the settings are stored even if none is found.
        if (auto* button = dynamic_cast<wxRadioButton*>(FindWindow(id))) button->SetValue(true);
    }
}

void ExportDialog::format_evt(wxCommandEvent& event) {
    select_format(event.GetId());
}

void ExportDialog::pen_evt(wxCommandEvent& event) {
    // The pen ids are consecutive, so id 1309 less 1307 is pen 2.
    const int pen = event.GetId() - id_export_pen0;
    if (pen >= 0 && pen < 5) export_settings().pen = pen;
}

void ExportDialog::ok_evt(wxCommandEvent&) {
    EndModal(1);
}

void ExportDialog::cancel_evt(wxCommandEvent&) {
    EndModal(0);
}

void ExportDialog::size_evt(wxScrollEvent&) {
    ExportSettings& settings = export_settings();
    // The reverse of the constructor's division: position 20 gives a width of 1280 and a height of
    // 960.
    settings.width = size_slider->GetValue() * 64;
    settings.height = export_height(settings.width);
    size_label->SetLabel(wxString::Format("%4d x %d", settings.width, settings.height));
}
