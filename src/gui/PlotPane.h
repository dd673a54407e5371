#pragma once
/// The plot pane: a plot window that belongs to a plot panel. Repaints go
/// through its panel, so that the enlarged copy of a pane repaints too; it
/// keeps the plot it shows and the numbers its menu and picture names use.
/// Its menu, zoom keys, printing and export come with the pane's menu.

#include <cstdint>

#include "PlotWindow.h"

class BString;
class PDEPanel;
class Plot;

class PlotPane : public PlotWindow {
public:
    /// Pane `number` of the panel, with `name` as its caption.
    /// A child of `parent`: the plot panel, or the side panel for pane 0.
    PlotPane(wxWindow* parent, int number, const char* name, int page_tag);

    /// Through the panel (task 20 from another thread, waiting).
    void redraw() override;
    /// What the pane's view shows, for rotating it.
    void set_pane_flag(int value) override { rotation = value; }
    /// The rotate-allowed flag, through the panel.
    void set_menu_enabled(bool on) override;
    /// The pane enlarged, through the panel (never waits).
    void explode() override;
    /// The menu's Print, Preview and Export entries: a one-page printout, its
    /// preview, and the picture export through the export dialog.
    void print();
    void preview();
    void gexport();
    /// The menu's Rotate entry (and task 28): opens the rotate controls on
    /// this pane; `rotateview` applies their angles, in degrees.
    void rotate();
    void rotateview(double polar, double azimuth);
    /// The export file dialog: the chosen folder and name; false when cancelled.
    bool ask_export_file(BString& folder, BString& name, const char* extension);
    /// `out` = `in` with "_%02d" of the mode number above 0, else "_%03d" of
    /// the frame number above 0, else nothing.
    void add_frame_suffix(BString& out, const BString& in) const;

    PDEPanel* owner = nullptr;  ///< Not owned; null until a panel adopts the pane.
    Plot* plot = nullptr;       ///< Not owned: the attached plot.
    int32_t shown_pane = 0;     ///< For the BigPane: the pane it shows.
    int32_t plot_number = 0;
    int32_t mode_number = 0;
    int32_t frame_number = 0;
    uint8_t rotate_allowed = 0;
    int32_t rotation = 0;  ///< The rotation selector; 0 not rotatable.
};
