#pragma once
/// The window of one plot pane: a captioned frame that shows one plot page
/// as its four 2-D areas laid out like the exported page (data, labels,
/// header, footer), or with the OpenGL view in place of the data area. It
/// paints by replaying the page's display lists, shows the data value under
/// the mouse while the left button is down, and exports the page as a
/// picture. GUI thread only, except `exportplot`.

#include <atomic>
#include <cstdint>
#include <string>

#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/window.h>

#include "DrawingPane.h"
#include "runtime/BString.h"

class GLCanvas;
class InnerPlotwin;
class PageList;

/// Kinds of 2-D area, in the order of a page's lists.
enum PlotArea : int {
    area_data = 1,
    area_labels = 2,
    area_header = 3,
    area_footer = 4,
};

class PlotWindow : public wxWindow, public DrawingPane {
public:
    PlotWindow(wxWindow* parent, const char* caption, int page_tag);
    /// Deletes the own page.
    ~PlotWindow() override;

    void setcaption(const char* caption);
    /// Deletes the label, header and footer areas, so that only the data
    /// list is drawn (the side panel's small panes).
    void drop_side_areas();
    void copycaption(PlotWindow* other);
    bool isglview() const;
    /// Puts the OpenGL view (on) or the data area (off) into the layout.
    void showgl(bool on);
    /// The page shown now: the one behind the handle, or null. A job or
    /// view thread hands pages over (`show_page`) while the GUI thread
    /// paints, so the handles are read and set under one lock.
    PageList* page() const;
    /// Where the page lives (the pane's own, the drawing's, or another
    /// pane's handle when enlarged); null for none. GUI thread.
    void set_page_handle(PageList** handle);
    PageList** handle() const;

    /// Writes the pane's page as a picture: kind 2 EPS, 3 SVG, 4 PNG, 5 JPEG,
    /// `width` pixels wide and as high as the pane's shape asks. From a job
    /// thread through task 25, waiting. Nothing without a page.
    static void exportplot(PlotWindow* window, const char* name, int kind, int width, int factor);
    /// The pixels of the current OpenGL viewport (the caller deletes it).
    static wxBitmap* glimage(PlotWindow* window);

    // What the plot pane overrides; nothing here.
    virtual void OnDoubleClick(wxMouseEvent& event);
    virtual void OnRightUp(wxMouseEvent& event);
    virtual void OnWheel(wxMouseEvent& event);

    // The drawing's side of the pane.
    void show_page(PageList* shown) override;
    void redraw() override;
    /// Nothing is kept until the plot pane keeps it.
    void set_pane_flag(int) override {}
    /// A paint of the page failed (a damaged stored plot, say): logged and
    /// shown in an error box after the paint, once until another page is
    /// shown, since every later paint of the same page fails alike.
    void paint_failed(const char* message);

    int32_t pane_number = 0;
    PageList* own_page = nullptr;      ///< Owned.
    uint8_t shown = 0;
    uint8_t grid_member = 0;
    int32_t page_tag = 0;
    int32_t line_factor = 1;
    wxStaticBox* caption_box = nullptr;
    wxWindow* current_view = nullptr;
    InnerPlotwin* data_area = nullptr;
    InnerPlotwin* label_area = nullptr;
    InnerPlotwin* header_area = nullptr;
    InnerPlotwin* footer_area = nullptr;
    GLCanvas* canvas = nullptr;
    uint8_t gl_page = 0;  ///< The page holds 3-D data.
    wxBoxSizer* middle_sizer = nullptr;
    BString caption;

private:
    void on_double_click(wxMouseEvent& event) { OnDoubleClick(event); }
    void on_right_up(wxMouseEvent& event) { OnRightUp(event); }
    PageList** page_handle_ = nullptr;  ///< Not owned: where the page lives. Under the page lock.
    PageList* shown_page_ = nullptr;    ///< What `show_page` handed over. Under the page lock.
    std::string paint_error_;           ///< The paint failure reported last. GUI thread.
    /// Counts the pages handed over, so that a failed paint is reported
    /// again once another page is shown.
    std::atomic<uint32_t> pages_shown_{0};
    uint32_t paint_error_page_ = 0;  ///< GUI thread.
    wxDECLARE_EVENT_TABLE();
};

/// The value read-out that floats over the pane while the left button is
/// down on the data area.
class LittlePrintoutWindow : public wxPanel {
public:
    LittlePrintoutWindow(PlotWindow* parent, const wxPoint& at, float x, float y);
    void OnPaint(wxPaintEvent& event);
    float x;
    float y;

private:
    wxDECLARE_EVENT_TABLE();
};

/// One 2-D area of a plot window.
class InnerPlotwin : public wxWindow {
public:
    InnerPlotwin(PlotWindow* owner, int kind);

    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnDoubleClick(wxMouseEvent& event);
    void OnRightUp(wxMouseEvent& event);
    void OnWheel(wxMouseEvent& event);

    PlotWindow* owner;
    int32_t kind;
    LittlePrintoutWindow* readout = nullptr;  ///< Shown while the button is down.

    /// What a replayed picture depends on: the list, its display chain, its
    /// placement and zoom, and the window's size and line width.
    struct PictureKey {
        const void* list = nullptr;
        uint64_t version = 0;
        float place[10] = {};
        int32_t width = 0, height = 0, tag = 0, factor = 0;
        bool operator==(const PictureKey&) const = default;
    };

private:
    /// The picture of the last replay: the toolkit repaints the whole frame
    /// for any change in it (a status line, the gauge), and replaying a
    /// mesh of some thousand lines each time would take most of the GUI
    /// thread during a run.
    wxBitmap picture_;
    PictureKey picture_key_;
    int32_t picture_map_[4] = {};  ///< The list's pixel mapping of that replay.

    wxDECLARE_EVENT_TABLE();
};

/// The GUI side of task 25 (a picture of a pane).
void register_plot_window_tasks();
