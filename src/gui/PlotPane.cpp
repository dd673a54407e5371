/*
 * Ties a plot window to its panel and lets the user turn what it shows. Repaint, menu and enlarge
 * requests go to the owning panel with the pane's number; without an owner, only a repaint still
 * has an effect. Rotation starts in rotate, which picks a view point and opens the controls at its
 * present angles. Then rotateview writes new angles into that view point and draws again by the
 * pane's rotation selector.
 */
#include "PlotPane.h"

#include <wx/msgdlg.h>

#include "PDEPage.h"
#include "PDEPanel.h"
#include "RotateControls.h"
#include "control/PDEData.h"
#include "mesh/DebugMesh.h"
#include "plot/DoPlot.h"
#include "plot/Plot.h"
#include "plot/ViewPoint.h"
#include "runtime/TraceStack.h"
#include "runtime/ErrorEntries.h"

PlotPane::PlotPane(wxWindow* parent, int number, const char* name, int page_tag)
    : PlotWindow(parent, name, page_tag) {
    pane_number = number;
    SetName("PlotPane");
    shown_pane = plot_number = number;
}

void PlotPane::redraw() {
    if (owner) {
        owner->redraw_pane(pane_number);
    } else {
        PlotWindow::redraw();
    }
}

void PlotPane::set_menu_enabled(bool on) {
    if (owner) owner->set_menu_enabled(pane_number, on);
}

void PlotPane::explode() {
    if (owner) owner->explode(pane_number);
}

void PlotPane::rotate() {
    TraceScope trace("PlotPane::rotate");
    PDEPanel* panel = owner;
    GUIPage* page = panel ? panel->page : nullptr;
    RotateControls* controls = RotateControls::of(page ? page->side_panel : nullptr);
    if (!controls) return;
    // The BigPane turns the grid pane it shows.
    PlotPane* target = this;
    // The enlarged pane only stands in for a grid pane, so the controls are aimed at the grid
    // pane.
    if (this == panel->big_pane) {
        if (PlotPane* shown = panel->getplot(shown_pane)) target = shown;
    }
    controls->target = target;
    PDEData* run = panel->run ? *panel->run : nullptr;
    if (!run) return;  // a view job has no run to draw again
    ViewPoint* chosen = nullptr;
    // A numbered plot turns its own view, and number 0 turns the run's default view. A numbered
    // pane without a plot leaves `chosen` null, and the controls stay closed.
    if (plot_number != 0) {
        if (plot) chosen = &plot->view;
    } else {
        chosen = &run->default_view;
    }
    if (!chosen) return;
    // Both panes get the same pointer: the controls' target is one of them, while the call below
    // runs on this one.
    view_point = target->view_point = chosen;
    const SliderAngles angles = slider_angles(chosen->theta, chosen->phi);
    controls->open(angles.polar, angles.azimuth);
    rotateview(angles.polar, angles.azimuth);
}

void PlotPane::rotateview(double polar, double azimuth) {
    TraceScope trace("PlotPane::rotateview");
    if (view_point) view_point->set_angles(3, polar, azimuth);
    PDEPanel* panel = owner;
    int selector = rotation;
    // The selector must come from the grid pane shown, since it tells what kind of picture has to
    // be drawn again.
    if (panel && this == panel->big_pane) {
        if (PlotPane* shown = panel->getplot(shown_pane)) selector = shown->rotation;
    }
    PDEData* run = panel && panel->run ? *panel->run : nullptr;
    DebugMesh* debug = panel ? panel->debug_view.get() : nullptr;
    // A selector whose debug view, run or plot is absent draws nothing; a value outside 1 to 5,
    // such as the initial 0, brings up the message.
    switch (selector) {
        case 1:
            if (debug) debug->redraw();
            break;
        case 2:
            if (run) DoPlot::redraw_status_mesh(*run);
            break;
        case 3:
            if (debug) debug->draw();
            break;
        case 4:
            if (debug) debug->draw_3d();
            break;
        case 5:
            if (plot) plot->redo_plot(this);
            break;
        default:
            wxMessageBox("Bad Rotation Selector", "Message", wxOK | wxCENTRE, this);
            break;
    }
}
