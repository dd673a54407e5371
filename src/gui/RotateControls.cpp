/*
 * Lets the user turn a plot with two sliders, in whole degrees, from a panel kept in a job's side
 * panel. `of` makes the panel once per side panel, and `open` loads the angles and shows it.
 * Slider events redraw a small axis triad through `newview`, and in live mode also pass the angles
 * to `target`; in static mode the plot waits for the Redraw button. `cancel` undoes what `open`
 * set up and releases the lock held by the page's plot panel.
 */
#include "RotateControls.h"

#include <cmath>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include "JobSidePanel.h"
#include "PDEPage.h"
#include "PDEPanel.h"
#include "PageList.h"
#include "PlotPageDrawing.h"
#include "PlotPane.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "control/TaskList.h"
#include "runtime/Mutex.h"
#include "runtime/TraceStack.h"

namespace {

constexpr double pi = 3.14159265358979323846;

enum : int {
    id_mode = 1331,
    id_polar = 1332,
    id_azimuth = 1333,
    id_redraw = 1334,
    id_close = 1335,
};

// The label names the mode that a click leads to, not the current one.
const char* mode_label(bool live) {
    return live ? "switch to Static Redraw" : "switch to Live Redraw";
}

}  // namespace

// Turns radians into whole degrees for the sliders. `phi` is brought back by one turn at most, so
// input beyond three half turns stays out of the slider's range; `theta` is not wrapped. The casts
// cut toward zero: a `phi` of 3.5 becomes -2.783, which is -159.46 degrees and gives -159.
SliderAngles slider_angles(double theta, double phi) {
    if (phi > pi) phi -= 2 * pi;
    if (phi < -pi) phi += 2 * pi;
    return {static_cast<int>(theta / (pi / 180)), static_cast<int>(phi / (pi / 180))};
}

// clang-format off
wxBEGIN_EVENT_TABLE(RotateControls, wxPanel)
    EVT_BUTTON(id_redraw, RotateControls::redraw_evt)
    EVT_BUTTON(id_close, RotateControls::close_evt)
    EVT_BUTTON(id_mode, RotateControls::live_evt)
    EVT_COMMAND_SCROLL(wxID_ANY, RotateControls::scroll_evt)
wxEND_EVENT_TABLE()
    // clang-format on

    RotateControls::RotateControls(JobSidePanel* owner, PlotPane* view)
    : wxPanel(owner, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
              "panel"),
      view_pane(view),
      side(owner) {
    sizer = new wxBoxSizer(wxVERTICAL);
    polar_slider = new wxSlider(this, id_polar, 0, 0, 180, wxDefaultPosition, wxDefaultSize,
                                wxSL_HORIZONTAL, wxDefaultValidator, "slider");
    // The range matches the wrapped `phi` of `slider_angles`.
    azimuth_slider = new wxSlider(this, id_azimuth, 0, -180, 180, wxDefaultPosition, wxDefaultSize,
                                  wxSL_HORIZONTAL, wxDefaultValidator, "slider");
    for (auto [label, slider] : {std::pair<const char*, wxSlider*>{"Azi", azimuth_slider},
                                 std::pair<const char*, wxSlider*>{"Pol", polar_slider}}) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 0);
        row->Add(slider, 1, wxALIGN_CENTER_VERTICAL, 0);
        sizer->Add(row, 1, wxEXPAND, 0);
    }
    buttons = new wxBoxSizer(wxHORIZONTAL);
    redraw_button = new wxButton(this, id_redraw, "Redraw");
    close_button = new wxButton(this, id_close, "Close");
    buttons->Add(redraw_button, 1, wxEXPAND, 0);
    buttons->Add(close_button, 1, wxEXPAND, 0);
    sizer->Add(buttons, 1, 0, 0);
    // This label and the disabled Redraw button are the pair that `live_evt` sets for live mode;
    // the two must change together.
    mode_button = new wxButton(this, id_mode, mode_label(true));
    sizer->Add(mode_button, 1, wxALIGN_CENTER, 0);
    redraw_button->Enable(false);
    SetSizer(sizer);
    sizer->Fit(this);
    Hide();
}

RotateControls* RotateControls::of(JobSidePanel* side) {
    if (!side) return nullptr;
    // The cast yields null for an empty pointer too, so the first call falls through and creates
    // the controls.
    if (auto* made = dynamic_cast<RotateControls*>(side->rotate_controls)) return made;
    auto* controls = new RotateControls(side, side->view_pane);
    if (wxSizer* column = side->GetSizer()) column->Add(controls, 0, wxEXPAND, 0);
    side->rotate_controls = controls;
    if (side->page) side->page->rotate_controls = controls;
    return controls;
}

void RotateControls::open(int polar, int azimuth) {
    active = 1;
    polar_slider->SetValue(polar);
    azimuth_slider->SetValue(azimuth);
    Show();
    Layout();
    // Setting a slider from code sends no scroll event, so the triad has to be drawn here.
    newview(polar, azimuth);
    side->mesh_pane_mode = 0;
    if (view_pane) {
        view_pane->Show();
        view_pane->Layout();
    }
    side->Layout();
    const GUIPage* page = side->page;
    // Without a page, item or job the side panel is sized for 0 workers.
    const PDEThread* job = page && page->item ? page->item->job : nullptr;
    side->GUIresizesidepanel(job ? job->worker_count : 0);
    side->Refresh();
}

// Redraws only the triad, not the plot, and does nothing while the side panel has no such drawing.
// The drawing takes radians: 90 degrees goes in as 1.5708.
void RotateControls::newview(int polar, int azimuth) {
    TraceScope trace("RotateControls::newview");
    PlotPageDrawing* drawing = side ? side->status_drawings[1].get() : nullptr;
    if (!drawing || !drawing->page) return;
    drawing->select_list(1);
    drawing->view_triad(3, polar * (pi / 180), azimuth * (pi / 180));
    drawing->page->swap();
    if (view_pane) view_pane->Refresh(true);
}

// Serves both sliders, so both angles are read whichever one moved.
void RotateControls::scroll_evt(wxScrollEvent&) {
    const int polar = polar_slider->GetValue();
    const int azimuth = azimuth_slider->GetValue();
    newview(polar, azimuth);
    if (live && target) target->rotateview(polar, azimuth);
}

void RotateControls::redraw_evt(wxCommandEvent&) {
    const int polar = polar_slider->GetValue();
    const int azimuth = azimuth_slider->GetValue();
    newview(polar, azimuth);
    Refresh(true);
    if (target) target->rotateview(polar, azimuth);
}

void RotateControls::close_evt(wxCommandEvent&) {
    cancel();
}

void RotateControls::live_evt(wxCommandEvent&) {
    live = live ? 0 : 1;
    mode_button->SetLabel(mode_label(live != 0));
    // Live scrolling already turns the plot, so Redraw is enabled only in static mode.
    redraw_button->Enable(live == 0);
}

void RotateControls::cancel() {
    active = 0;
    if (side) {
        side->mesh_pane_mode = 1;
        Hide();
        if (view_pane) view_pane->Hide();
        if (side->mesh_pane) side->mesh_pane->Show();
        side->Layout();
    }
    PDEPanel* panel = side && side->page ? side->page->plot_panel : nullptr;
    if (panel && panel->held_lock) {
        panel->held_lock->unlock("RotateWindow::cancel");
        // Cleared so that a second `cancel` does not unlock again.
        panel->held_lock = nullptr;
    }
}

namespace {

// The task carries its pane in `ptr1`; a null one is ignored.
void rotate_task(TaskRecord& task) {
    if (auto* pane = static_cast<PlotPane*>(task.ptr1)) pane->rotate();
}

}  // namespace

void register_rotate_task() {
    TaskList::set_side(task_rotate, rotate_task);
}
