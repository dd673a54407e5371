/*
 * Shows a plot page by replaying its display lists into four child windows, with an OpenGL canvas
 * that can stand in for the data area, and exports the page as a picture. A drawing hands its page
 * over through `show_page`, which sets the handle under the page lock and asks for a repaint on
 * the GUI thread. Each area then draws its cached bitmap, or replays its list when anything the
 * picture depends on has changed. An export called from another thread is queued as a task and
 * waited for, and `register_plot_window_tasks` supplies the GUI side of that task.
 */
#include "PlotWindow.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <GL/gl.h>

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "GLCanvas.h"
#include "PageList.h"
#include "PlotExport.h"
#include "WPlayList.h"
#include "host/Dialog.h"
#include "control/TaskList.h"
#include "runtime/BThread.h"
#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/Semaphore.h"
#include "runtime/ThreadContext.h"

namespace {

/// Guards every pane's page handle and the page a drawing handed over:
/// job and view threads connect their drawings while the GUI thread paints,
/// and an enlarged pane reads through another pane's handle.
std::mutex& page_lock() {
    static std::mutex lock;
    return lock;
}

bool on_gui_thread() {
    return is_current_thread(thread_table().gui_index);
}

// The page must not be null. Any kind other than the first three selects the footer list.
DrawList* list_of(PageList* page, int kind) {
    switch (kind) {
        case area_data:
            return page->DataList;
        case area_labels:
            return page->LabelList;
        case area_header:
            return page->HeaderList;
        default:
            return page->FooterList;
    }
}

// Unpacks what `exportplot` queued. The pointer went in as a `DrawingPane*` and must come out as
// one: `PlotWindow` has two bases, so casting the void pointer straight to it could give a wrong
// address. Width sits above the low 8 bits and the factor within them: width 800 and factor 2
// travel as 800 * 256 + 2 = 204802.
void export_task(TaskRecord& task) {
    auto* pane = static_cast<DrawingPane*>(task.ptr1);
    auto* window = dynamic_cast<PlotWindow*>(pane);
    if (!window) return;
    PlotWindow::exportplot(window, static_cast<const char*>(task.ptr2), task.int1,
                           (task.int2 >> 8) & 0xFFFF, task.int2 & 0xFF);
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(PlotWindow, wxWindow)
    EVT_LEFT_DCLICK(PlotWindow::on_double_click)
    EVT_RIGHT_UP(PlotWindow::on_right_up)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(InnerPlotwin, wxWindow)
    EVT_PAINT(InnerPlotwin::OnPaint)
    EVT_LEFT_DOWN(InnerPlotwin::OnLeftDown)
    EVT_LEFT_UP(InnerPlotwin::OnLeftUp)
    EVT_LEFT_DCLICK(InnerPlotwin::OnDoubleClick)
    EVT_RIGHT_UP(InnerPlotwin::OnRightUp)
    EVT_MOUSEWHEEL(InnerPlotwin::OnWheel)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(LittlePrintoutWindow, wxPanel)
    EVT_PAINT(LittlePrintoutWindow::OnPaint)
wxEND_EVENT_TABLE()
// clang-format on

    PlotWindow::PlotWindow(wxWindow* parent, const char* caption_text, int tag)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "panel"), page_tag(tag) {
    SetName("PlotWindow");
    SetBackgroundColour(*wxWHITE);
    caption.assign(caption_text ? caption_text : "");
    caption_box = new wxStaticBox(this, wxID_ANY, wxString(caption.c_str(), wxConvLocal),
                                  wxDefaultPosition, wxDefaultSize, 0, "groupBox");
    auto* column = new wxStaticBoxSizer(caption_box, wxVERTICAL);
    middle_sizer = new wxBoxSizer(wxHORIZONTAL);
    data_area = new InnerPlotwin(this, area_data);
    label_area = new InnerPlotwin(this, area_labels);
    header_area = new InnerPlotwin(this, area_header);
    footer_area = new InnerPlotwin(this, area_footer);
    current_view = data_area;
    // The canvas stays outside the sizer until `showgl` swaps it in for the data area.
    canvas = new GLCanvas(this);
    // The export page's proportions: data 0.64 and labels 0.32 of the
    // width, header 0.06, middle 0.85 and footer 0.09 of the height.
    middle_sizer->Add(2, 2, 2, wxEXPAND, 0);
    // With the two spacers of weight 2 the row adds up to 100 (2 + 64 + 2 + 32), so the weights
    // read as percentages and match the offsets used by the printout.
    middle_sizer->Add(data_area, 64, wxEXPAND, 0);
    middle_sizer->Add(2, 2, 2, wxEXPAND, 0);
    middle_sizer->Add(label_area, 32, wxEXPAND, 0);
    column->Add(header_area, 6, wxEXPAND, 0);
    column->Add(middle_sizer, 85, wxEXPAND, 0);
    column->Add(footer_area, 9, wxEXPAND, 0);
    SetSizer(column);
}

// Only the pane's own page is deleted; a page reached through the handle belongs to whoever set
// it.
PlotWindow::~PlotWindow() {
    delete own_page;
}

// The pointers are cleared as well as the windows destroyed, because `redraw` tells by them which
// areas still exist.
void PlotWindow::drop_side_areas() {
    for (InnerPlotwin** area : {&label_area, &header_area, &footer_area}) {
        if (!*area) continue;
        (*area)->Destroy();
        *area = nullptr;
    }
    Layout();
}

void PlotWindow::setcaption(const char* text) {
    caption.assign(text ? text : "");
    caption_box->SetLabel(wxString(caption.c_str(), wxConvLocal));
}

void PlotWindow::copycaption(PlotWindow* other) {
    caption_box->SetLabel(other->caption_box->GetLabel());
}

bool PlotWindow::isglview() const {
    return current_view == canvas;
}

// `current_view` decides whether there is anything to swap, so asking for the view already shown
// does nothing. The sizer slot is replaced in place, which keeps the weight of 64 for either
// window.
void PlotWindow::showgl(bool on) {
    if (on && current_view == data_area) {
        data_area->Hide();
        middle_sizer->Replace(data_area, canvas);
        canvas->Show();
        current_view = canvas;
        // A size change forces the new layout.
        const wxSize size = GetClientSize();
        SetClientSize(size.x - 1, size.y - 1);
        SetClientSize(size);
        Layout();
    } else if (!on && current_view == canvas) {
        canvas->Hide();
        middle_sizer->Replace(canvas, data_area);
        data_area->Show();
        current_view = data_area;
        Layout();
    }
}

void PlotWindow::OnDoubleClick(wxMouseEvent&) {}
void PlotWindow::OnRightUp(wxMouseEvent&) {}
void PlotWindow::OnWheel(wxMouseEvent&) {}

// The lock covers reading the handle and the pointer behind it, not the later use of the page, so
// the page's owner must keep it alive while it is shown.
PageList* PlotWindow::page() const {
    std::lock_guard<std::mutex> hold(page_lock());
    return page_handle_ && *page_handle_ ? *page_handle_ : nullptr;
}

PageList** PlotWindow::handle() const {
    std::lock_guard<std::mutex> hold(page_lock());
    return page_handle_;
}

void PlotWindow::set_page_handle(PageList** handle) {
    std::lock_guard<std::mutex> hold(page_lock());
    page_handle_ = handle;
}

// The handle is pointed at the pane's own `shown_page_`, replacing any earlier one. The lock is
// released before `redraw`, since the mutex is not recursive and `page` takes it too.
void PlotWindow::show_page(PageList* shown_page) {
    {
        std::lock_guard<std::mutex> hold(page_lock());
        shown_page_ = shown_page;
        page_handle_ = &shown_page_;
    }
    pages_shown_.fetch_add(1, std::memory_order_relaxed);
    redraw();
}

// Toolkit windows may only be touched on the GUI thread, so a call from elsewhere posts itself
// there and returns at once. `Refresh` merely marks an area; the page is looked up again when
// `OnPaint` runs.
void PlotWindow::redraw() {
    if (!on_gui_thread()) {
        CallAfter([this] { redraw(); });
        return;
    }
    for (InnerPlotwin* area : {data_area, label_area, header_area, footer_area})
        if (area) area->Refresh();
    if (canvas->IsShown()) canvas->Refresh();
}

void PlotWindow::paint_failed(const char* message) {
    const std::string text = message && *message ? message : "Plot replay failed";
    const uint32_t shown = pages_shown_.load(std::memory_order_relaxed);
    // Both the text and the page count must match for a failure to be dropped as already reported,
    // so a different error on the same page still gets through.
    if (text == paint_error_ && shown == paint_error_page_) return;
    paint_error_ = text;
    paint_error_page_ = shown;
    Log::write_flush(0, "ERROR: %s\n", text.c_str());
    // Never a modal box inside a paint: it would paint the pane again.
    CallAfter([text] { Dialog::askok_error(Dialog::main_window(), "Error", text.c_str()); });
}

void PlotWindow::exportplot(PlotWindow* window, const char* name, int kind, int width, int factor) {
    PageList* page = window->page();
    if (!page) return;
    // The caller blocks until the GUI thread has finished, which also keeps `name` and the
    // semaphore on this stack alive while the task uses them. On the GUI thread itself the export
    // runs directly, as waiting there for its own queue would never end.
    if (!on_gui_thread()) {
        Semaphore done;
        task_list().push(task_exportplot, static_cast<DrawingPane*>(window), kind,
                         const_cast<char*>(name), (width << 8) | (factor & 0xFF), nullptr, &done,
                         thread_index());
        done.wait("PlotWindow::exportplot");
        return;
    }
    const wxSize client = window->GetClientSize();
    // A pane not laid out yet has no shape: the export page's 4:3 then.
    const int height = client.x >= 1 && client.y >= 1
                           ? static_cast<int16_t>((client.y * width) / client.x)
                           : 3 * width / 4;
    WPlayList player(width, height, window->page_tag, factor);
    // The page is switched to its export viewports only for this drawing and must be switched back
    // below, since the screen areas replay the same lists.
    page->set_export_viewports();
    if (kind == 2) {
        player.eps_page(name, page);
    } else if (kind == 3) {
        player.svg_page(name, page);
    } else {
        // The window is passed only for a 3-D page, whose data area comes from the OpenGL view;
        // null means display lists alone.
        wplaylist::exportbitmap(player, name, kind, page, window->gl_page ? window : nullptr);
    }
    page->restore_viewports();
}

// Returns a new bitmap in every case, and an invalid one when the viewport has no size, so callers
// test `IsOk` before drawing it.
wxBitmap* PlotWindow::glimage(PlotWindow* window) {
    // The viewport and pixels read below are those of the current context, so this pane's canvas
    // has to be made current first.
    if (window && window->canvas) window->canvas->make_current();
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int w = viewport[2], h = viewport[3];
    if (w <= 0 || h <= 0) return new wxBitmap();
    std::vector<GLint> pixels(static_cast<size_t>(w) * h * 3);
    // Rows come without padding, as the index arithmetic below assumes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_INT, pixels.data());
    wxImage image(w, h);
    unsigned char* data = image.GetData();
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
            const GLint* p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
            // OpenGL counts rows from the bottom and `wxImage` from the top, so row 0 goes to row
            // h - 1.
            unsigned char* q = &data[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
            for (int c = 0; c < 3; ++c) {
                // Scales the full range of a GL_INT to a byte. The divisor lies just under a
                // fifteenth of the largest int, so 2147483647 gives a little over 15, times 17 a
                // little over 255, and truncates to 255 rather than 254.
                q[c] = static_cast<unsigned char>(
                    static_cast<int>(static_cast<double>(p[c]) / 143165500.0 * 17.0));
            }
        }
    }
    return new wxBitmap(image);
}

InnerPlotwin::InnerPlotwin(PlotWindow* window, int area_kind)
    : wxWindow(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "panel"),
      owner(window),
      kind(area_kind) {
    SetWindowStyle(wxWANTS_CHARS);
    // Tells the toolkit not to erase the background first; `OnPaint` covers the whole area with a
    // bitmap, so erasing would only add flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

void InnerPlotwin::OnPaint(wxPaintEvent&) {
    // Created before any return, because a paint handler must make its paint context even when it
    // draws nothing.
    wxPaintDC window_dc(this);
    const wxSize size = GetClientSize();
    if (size.x <= 0 || size.y <= 0) return;
    PageList* page = owner->page();
    DrawList* list = page ? list_of(page, kind) : nullptr;
    // Without a list the key still carries size, tag and factor, so an empty white picture is
    // cached like any other.
    PictureKey key;
    if (list) {
        key.list = list;
        key.version = list->display_version;
        const float place[10] = {list->x0,          list->y0,          list->x1,
                                 list->y1,          list->view.zoom,   list->view.span,
                                 list->view.corner_x, list->view.corner_y, list->view.centre_x,
                                 list->view.centre_y};
        std::copy(std::begin(place), std::end(place), key.place);
    }
    key.width = size.x;
    key.height = size.y;
    key.tag = owner->page_tag;
    key.factor = owner->line_factor;
    if (picture_.IsOk() && key == picture_key_) {
        // The same picture: the list keeps the pixel mapping of this window
        // (an export in between may have left its own).
        if (list) {
            list->pixel_ox = picture_map_[0];
            list->pixel_oy = picture_map_[1];
            list->pixel_sx = picture_map_[2];
            list->pixel_sy = picture_map_[3];
        }
        window_dc.DrawBitmap(picture_, 0, 0);
        return;
    }
    // The key is cleared before the replay, so a replay that fails cannot be mistaken for a
    // finished picture: width 0 never matches a real window, and the next paint tries again.
    picture_key_ = PictureKey{};
    if (!picture_.IsOk() || picture_.GetWidth() != size.x || picture_.GetHeight() != size.y)
        picture_ = wxBitmap(size.x, size.y, 24);
    bool whole = true;
    {
        // The inner block ends the memory context before the bitmap is drawn to the window, as a
        // bitmap should not be drawn while still selected into another context.
        wxMemoryDC dc(picture_);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.SetTextBackground(*wxWHITE);
        dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
        // A stored plot file is outside input: a list it damaged leaves what
        // was drawn so far and is reported, never ending the program here.
        try {
            WPlayList player(size.x, size.y, owner->page_tag, owner->line_factor);
            if (list) player.replay(list, dc, true);
        } catch (const RTException& error) {
            whole = false;
            owner->paint_failed(error.message.get());
        } catch (const std::exception& error) {
            whole = false;
            owner->paint_failed(error.what());
        }
    }
    window_dc.DrawBitmap(picture_, 0, 0);
    if (!whole) return;
    picture_key_ = key;
    if (list) {
        picture_map_[0] = list->pixel_ox;
        picture_map_[1] = list->pixel_oy;
        picture_map_[2] = list->pixel_sx;
        picture_map_[3] = list->pixel_sy;
    }
}

// Turns the mouse position into a data value by way of the fraction of the plot frame. With
// `pixel_ox` 50 and `pixel_sx` 400, a click at x = 250 gives 0.5, and a map starting at 0 with
// range 10 gives 5. The y fraction is counted upwards from `pixel_oy`, since window pixels grow
// downwards.
void InnerPlotwin::OnLeftDown(wxMouseEvent& event) {
    if (kind != area_data) {
        owner->current_view->SetFocus();
        return;
    }
    SetCursor(wxCursor(wxCURSOR_BULLSEYE));
    SetFocus();
    PageList* page = owner->page();
    // Bits 1 and 2 mark logarithmic axes, so a list with two linear axes needs some other bit set
    // to get a read-out.
    if (!page || !page->DataList || page->DataList->map_flags == 0) return;
    const DrawList* list = page->DataList;
    if (list->pixel_sx == 0 || list->pixel_sy == 0) return;
    const wxPoint m = event.GetPosition();
    const float fx = static_cast<float>(m.x - list->pixel_ox) / static_cast<float>(list->pixel_sx);
    const float fy = static_cast<float>(list->pixel_oy - m.y) / static_cast<float>(list->pixel_sy);
    // A click outside the plot frame, for instance on the axis labels, has no data value.
    if (fx < 0 || fx > 1 || fy < 0 || fy > 1) return;
    float x = list->map_x0 + fx * list->map_xrange;
    float y = list->map_y0 + fy * list->map_yrange;
    // A logarithmic axis is mapped in natural logarithms, so a mapped 5 is shown as exp(5), about
    // 148.4.
    if (list->map_flags & 1) x = std::exp(x);
    if (list->map_flags & 2) y = std::exp(y);
    // A read-out can still be there if the button was released where this area did not see it.
    delete readout;
    const wxPoint at = GetPosition();
    // The read-out is a child of the pane, not of this area, so the area's own position is added:
    // an area at (100, 40) clicked at (250, 60) puts it at (365, 110), clear of the pointer.
    readout = new LittlePrintoutWindow(owner, wxPoint(at.x + m.x + 15, at.y + m.y + 10), x, y);
}

void InnerPlotwin::OnLeftUp(wxMouseEvent&) {
    if (kind != area_data) return;
    SetCursor(wxNullCursor);
    delete readout;
    readout = nullptr;
}

// The handler called is virtual, so the derived pane decides what happens; the event position
// stays relative to this area.
void InnerPlotwin::OnDoubleClick(wxMouseEvent& event) {
    SetFocus();
    owner->OnDoubleClick(event);
}

void InnerPlotwin::OnRightUp(wxMouseEvent& event) {
    owner->OnRightUp(event);
}

void InnerPlotwin::OnWheel(wxMouseEvent& event) {
    owner->OnWheel(event);
}

LittlePrintoutWindow::LittlePrintoutWindow(PlotWindow* parent, const wxPoint& at, float vx,
                                           float vy)
    : wxPanel(parent, wxID_ANY, at, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel"),
      x(vx),
      y(vy) {
    SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    // A placeholder size, large enough to get a first paint; `OnPaint` fits the window to its
    // text.
    SetSize(at.x, at.y, 2, 2);
    Show();
}

void LittlePrintoutWindow::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxString text = wxString::Format("%g, %g", x, y);
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(text, &w, &h);
    // Resizing only when the size differs matters, as a resize can cause another paint and an
    // unconditional one could repeat without end.
    if (GetSize() != wxSize(w, h)) SetSize(w, h);
    dc.Clear();
    dc.DrawText(text, 0, 0);
}

// Must run before another thread calls `exportplot`, which waits for this handler to do the work.
void register_plot_window_tasks() {
    TaskList::set_side(task_exportplot, export_task);
}
