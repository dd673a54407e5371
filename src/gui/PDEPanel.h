#pragma once
/// The plot panel of a job page: its panes, grid layout and plot groups.
/// Declared here for the pages that hold one; the panel's own work comes
/// with the plot panel, and until then a page holds none.

#include <wx/panel.h>

class PDEPanel : public wxPanel {
public:
    explicit PDEPanel(wxWindow* parent);
    /// Hides every plot pane; with `relayout` lays the panel out again.
    void GUIclearplotpanel(bool relayout);
};

/// The side panel window of a job page, which shows the engine's status
/// lines (`SidePanel`), the "Mesh" pane, the status pad and plots.
/// Declared here for the notebook; its work comes with the side panel, and
/// until then a page holds none.
class JobSidePanel : public wxPanel {
public:
    explicit JobSidePanel(wxWindow* parent);
    /// Shows the "Mesh" pane.
    void show_mesh();
    /// Hides the pop-up help windows.
    void hide_help();
    /// Repaints what changed since the last refresh.
    void check_refresh(int thread);
};
