#pragma once
/// The plot pane: a plot window that belongs to a plot panel. Repaints go
/// through its panel, so that the enlarged copy of a pane repaints too; it
/// keeps the plot it shows and the numbers its menu and picture names use.
/// A right click opens its menu; a double click enlarges or restores it;
/// keys and the wheel zoom and pan a 2-D plot.

#include <cstdint>
#include <functional>

#include <wx/menu.h>

#include "PlotWindow.h"

class BString;
class DrawList;
class PDEPanel;
class Plot;

/// Command ids of the pane's menu.
enum PlotMenuId : int {
    plotmenu_maximize = 1241,
    plotmenu_restore = 1242,
    plotmenu_print = 1243,
    plotmenu_export = 1244,
    plotmenu_rotate = 1245,
    plotmenu_zoom_in = 1246,
    plotmenu_zoom_out = 1247,
    plotmenu_cancel_zoom = 1248,
    plotmenu_commands = 1249,
    plotmenu_preview = 5013,
};

namespace plotpane {
/// What a key does to a 2-D view.
enum class ViewKey { pass, cancel_zoom, zoom_in, zoom_out, pan_left, pan_right, pan_up, pan_down };
/// The action of a key code with the modifiers held (Ctrl or Alt pass).
ViewKey view_key(int key_code, bool ctrl, bool alt);
/// The view coordinates of pixel (mx, my) in a `width` x `height` data area
/// showing `list` (its viewport, span and corner), y growing upwards; false
/// for an area without size.
bool mouse_to_view(const DrawList& list, float mx, float my, float width, float height, float& x,
                   float& y);
/// The keyboard help of the OpenGL view.
extern const char* const command_list;
}  // namespace plotpane

class ViewPoint;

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

    /// The menu at pixel (x, y) of the window that was clicked: holds the
    /// run's plot lock while it is open (no menu when the plot driver has
    /// it), and returns when it has closed.
    void plotmenu(int x, int y);
    /// Shows a built menu and returns when it has closed, the chosen entry's
    /// event handled meanwhile. The toolkit's popup unless replaced (tests
    /// answer the menu through it).
    static std::function<void(PlotPane& pane, wxMenu& menu)>& popup();

    void OnDoubleClick(wxMouseEvent& event) override;
    void OnRightUp(wxMouseEvent& event) override;
    void OnWheel(wxMouseEvent& event) override;
    void OnMaximize(wxCommandEvent& event);
    void OnRestore(wxCommandEvent& event);
    void OnZoomIn(wxCommandEvent& event);
    void OnZoomOut(wxCommandEvent& event);
    void OnCancelZoom(wxCommandEvent& event);
    void OnShowCommands(wxCommandEvent& event);
    void OnMenuClose(wxMenuEvent& event);
    void OnCharHook(wxKeyEvent& event);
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
    /// Not owned: the view point the rotate controls turn (the attached
    /// plot's or the run's); null until the controls open on the pane.
    ViewPoint* view_point = nullptr;
    /// Where the last right click was, in pixels of the window clicked.
    int32_t menu_x = 0;
    int32_t menu_y = 0;

private:
    void on_print(wxCommandEvent&) { print(); }
    void on_preview(wxCommandEvent&) { preview(); }
    void on_export(wxCommandEvent&) { gexport(); }
    void on_rotate(wxCommandEvent&) { rotate(); }
    /// True while the job page's rotate controls are open.
    bool rotating() const;
    /// The 2-D data list under zoom, or null (no page, or the OpenGL view).
    DrawList* zoom_list() const;
    /// Zooms the 2-D view in or out about pixel (mx, my) of the data area.
    void zoom_about(float mx, float my, bool in);
    /// Repaints the 2-D view after a change of its zoom.
    void repaint_view();
    wxDECLARE_EVENT_TABLE();
};
