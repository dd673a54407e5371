#include "PlotPane.h"

#include "PDEPanel.h"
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
    Exec_Error("PlotPane::rotate not built");
}

void PlotPane::rotateview(double, double) {
    Exec_Error("PlotPane::rotateview not built");
}
