#pragma once
/// The plot panel of a job page: a grid of plot panes numbered 1 to n (pane
/// n is the "Debug" pane), one hidden "BigPane" (n + 1) that shows one pane
/// enlarged, and pane 0, the side panel's "Mesh" pane. Job threads and view
/// threads drive it through pairs of operations: the plain one may be
/// called from any thread (it queues a task and waits, except enlarging
/// and restoring, which never wait); the `GUI` one does the work on the GUI
/// thread. Out-of-range pane numbers are ignored everywhere.

#include <cstdint>
#include <memory>
#include <vector>

#include <wx/panel.h>

// The side panel holds pane 0; its readers reach it through the panel.
#include "JobSidePanel.h"

class BFile;
class DebugMesh;
class GUIPage;
class Mutex;
class NVector;
class PDEData;
class Plot;
class PlotPane;

class PDEPanel : public wxPanel {
public:
    /// The panel of `page` (a child of it), with no panes and nothing
    /// enlarged; its debug view serves the run of the page's job thread.
    explicit PDEPanel(GUIPage* page);
    ~PDEPanel() override;

    /// Panes 1 to n (new ones on every call; the earlier grid panes are
    /// destroyed) and, once per panel, the hidden BigPane. Any thread.
    void createplotpanel(int n, int page_tag);
    /// Makes pane `number` (task 14 from another thread, waiting).
    void createpane(int number, const char* name, int page_tag);
    /// The pane's own page for panes 0 to n that show none (view jobs).
    void createpagelists();
    void createpagelist(PlotPane* pane);
    /// Deletes the panes' own pages, on the GUI thread (queued from any other).
    void deletepagelists();
    /// Pane 0 to n, else null.
    PlotPane* getplot(int number) const;

    /// Hides every pane; with `relayout` shows the layout again (task 22).
    void clearplotpanel(bool relayout);
    void GUIclearplotpanel(bool relayout);
    /// Shows exactly the panes of the 1-based group and lays them out (task 17).
    void displayplotgroup(const NVector& group);
    void GUIdisplayplotgroup(const NVector& group);
    /// Shows all grid panes and lays them out (task 18).
    void displayall();
    void GUIdisplayall();
    /// Shows and hides the panes by their flags (task 21).
    void showlayout();
    void GUIshowlayout();
    /// Computes the grid for the visible count and places the shown panes.
    void GUIlayout(int width, int height);
    /// Chooses the grid for `visible` panes in `width` x `height` pixels.
    void packpanes(int visible, int width, int height);
    /// Repaints pane `number`, or the BigPane when it is the enlarged one (task 20).
    void redraw_pane(int number);
    void GUIredraw(int number);
    /// The caption of pane 1 to n (task 36).
    void setcaption(int number, const char* caption);
    void GUIsetcaption(int number, const char* caption);
    /// Reads pane `number`'s four stored lists (ids 4i to 4i + 3) into its
    /// page and shows them (task 23). Read errors reach the caller.
    void readplot(BFile& stream, int number, bool repaint, bool gl_page);
    void GUIreadplot(BFile& stream, int number, bool repaint, bool gl_page);
    /// Shows pane `number` enlarged (task 12, never waited for).
    void explode(int number);
    void GUIexplode(int number);
    /// Returns from the enlarged pane to the grid (task 13, never waited for).
    void implode(int number);
    void GUIimplode(int number);

    /// Plain values stored from the calling thread, for pane 1 to n (and
    /// the BigPane while it shows that pane).
    void setmodemap(int number, int plot_number, int mode_number, int frame_number);
    void setplotseq(int number, int frame_number);
    /// Also switches an OpenGL plot's pane to its OpenGL view.
    void attachplot(int number, Plot* plot);
    /// The rotate-allowed flag of pane 0 to n.
    void set_menu_enabled(int number, bool on);

    void OnSize(wxSizeEvent& event);
    void OnKeyDown(wxKeyEvent& event);

    int16_t owner_thread = 0;
    int32_t pane_count = -1;
    int32_t visible = 0;
    int32_t exploded = -1;
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t column_pitch = 0;
    int32_t row_pitch = 0;
    int32_t pane_width = 0;
    int32_t pane_height = 0;
    int32_t margin = 5;
    int32_t caption_strip = 4;
    GUIPage* page = nullptr;       ///< Not owned: the job page.
    PlotPane* big_pane = nullptr;  ///< A child window.
    /// n + 2 entries: 0 the side panel's pane (not owned), 1 to n the grid,
    /// n + 1 the BigPane when this call made it.
    std::vector<PlotPane*> panes;
    PDEData** run = nullptr;  ///< Not owned: the job thread's current run, or null.
    std::unique_ptr<DebugMesh> debug_view;
    uint8_t layout_valid = 0;
    Mutex* held_lock = nullptr;  ///< Not owned: the run's plot lock while a menu holds it.

private:
    /// The pane of a grid number 1 to n, else null.
    PlotPane* grid_pane(int number) const;
    /// Fits the BigPane to its place in the client area and hides it.
    void place_big_pane(int width, int height);
    wxDECLARE_EVENT_TABLE();
};

/// The GUI sides of the panel's tasks (12, 13, 14, 17, 18, 20, 21, 22, 23
/// and 36) and the panel operations run control reaches through
/// `PlotPanelFront`.
void register_plot_panel_tasks();
