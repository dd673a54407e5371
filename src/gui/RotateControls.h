#pragma once
/// The rotate controls of a job page's side panel: "Pol" and "Azi" sliders
/// that turn the 3-D view of one plot pane, below the side panel's "View"
/// pane, which shows an orientation figure for the slider angles. Live
/// mode re-renders the pane at every slider movement, static mode only on
/// "Redraw". GUI thread only; while they are open the run's plot lock,
/// taken by the pane's menu, stays held.

#include <cstdint>

#include <wx/panel.h>

#include "RotateWindow.h"

class JobSidePanel;
class PlotPane;
class wxBoxSizer;
class wxButton;
class wxScrollEvent;
class wxSlider;

/// Slider angles in whole degrees: the polar angle, and the azimuth brought
/// into [-180, 180] by one full turn; both truncated.
struct SliderAngles {
    int polar = 0;
    int azimuth = 0;
};
SliderAngles slider_angles(double theta, double phi);

class RotateControls : public wxPanel, public RotateWindow {
public:
    /// Hidden, live, for the side panel and its "View" pane.
    RotateControls(JobSidePanel* side, PlotPane* view);
    /// The side panel's controls, made on first use below its panes.
    static RotateControls* of(JobSidePanel* side);

    /// Opens the controls at these slider angles: active, sliders set, the
    /// "View" pane in place of the "Mesh" pane, its figure drawn.
    void open(int polar, int azimuth);
    /// Draws the orientation figure for the angles (degrees) into the "View"
    /// pane's drawing and repaints the pane.
    void newview(int polar, int azimuth);
    /// Closes the controls, puts the "Mesh" pane back and releases the plot
    /// lock the pane's menu took.
    void cancel() override;

    void scroll_evt(wxScrollEvent& event);
    void redraw_evt(wxCommandEvent& event);
    void close_evt(wxCommandEvent& event);
    void live_evt(wxCommandEvent& event);

    PlotPane* view_pane = nullptr;  ///< Not owned.
    PlotPane* target = nullptr;     ///< Not owned: the pane being turned.
    JobSidePanel* side = nullptr;   ///< Not owned: the parent.
    wxSlider* polar_slider = nullptr;
    wxSlider* azimuth_slider = nullptr;
    wxButton* redraw_button = nullptr;
    wxButton* close_button = nullptr;
    wxButton* mode_button = nullptr;
    int32_t live = 1;
    wxBoxSizer* sizer = nullptr;
    wxBoxSizer* buttons = nullptr;

private:
    wxDECLARE_EVENT_TABLE();
};

/// The GUI side of task 28: `PlotPane::rotate` of the record's pane.
void register_rotate_task();
