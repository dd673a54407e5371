#pragma once
/// The job's plot panel as run control sees it. The GUI program installs
/// its panel's operations at start-up; the batch program installs none and
/// keeps only the pane numbering. The panel is the opaque handle of the
/// job record (`PDEData::page_links[2]`). Each call blocks the calling job
/// thread until the GUI thread has done the work.

class DrawingTarget;
class PDEData;
class Plot;

class PlotPanelFront {
public:
    PlotPanelFront() = default;
    PlotPanelFront(const PlotPanelFront&) = delete;
    PlotPanelFront& operator=(const PlotPanelFront&) = delete;
    virtual ~PlotPanelFront() = default;

    /// Panes 1 to `panes` of the panel (new ones on every call) and its
    /// hidden enlarged pane; `version` is the program's major version.
    virtual void createplotpanel(void* panel, int panes, int version) = 0;
    /// The caption of grid pane `pane`; other numbers are ignored.
    virtual void setcaption(void* panel, int pane, const char* caption) = 0;
    /// Gives grid pane `pane` its plot (may be null) and connects the
    /// drawing (may be null) to the pane, so that the drawing's pages show
    /// there.
    virtual void attachplot(void* panel, int pane, Plot* plot, DrawingTarget* drawing) = 0;
    /// The status drawings of the side panel `side_panel` (the handle of
    /// `PDEData::page_links[3]`), bound to its two status panes and the
    /// panel; the first becomes the run's status drawing.
    virtual void status_drawings(void* panel, void* side_panel, PDEData& problem) = 0;
    /// Shows the side panel's parts by `bits` (bit 0 the gauge, 1 the
    /// convergence, 2 the nodes, 3 the error, 4 the time-step plot) and the
    /// picture of `workers` worker threads (0 keeps it).
    virtual void resizesidepanel(void* side_panel, int bits, int workers) = 0;
};

/// Installs the program's panel (not owned); null removes it.
void set_plot_panel_front(PlotPanelFront* front);
PlotPanelFront* plot_panel_front();
