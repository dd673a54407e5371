/*
 * Creates, arranges, fills and enlarges the plot panes of one job. Most operations come in pairs:
 * the plain name may be called from the job's thread and passes the work on as a task, while the
 * `GUI` version does it on the GUI thread. The task handlers at the end unpack the record and call
 * that version. In `panes`, entry 0 is the side panel's mesh pane and 1 to `pane_count` are the
 * grid; `big_pane` stands in for whichever pane `exploded` names, -1 meaning none.
 * `createplotpanel` must come first, and `shown` and `visible` must be set before a layout.
 */
#include "PDEPanel.h"

#include <cstdio>
#include <string>
#include <unordered_set>

#include "FDrawing.h"
#include "JobSidePanel.h"
#include "GLCanvas.h"
#include "GuiWindows.h"
#include "PDEPage.h"
#include "DrawList.h"
#include "PageList.h"
#include "PaneLayout.h"
#include "PlotPane.h"
#include "containers/NVector.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"
#include "control/PlotPanelFront.h"
#include "control/TaskList.h"
#include "domain/DrawingTarget.h"
#include "mesh/DebugMesh.h"
#include "plot/Plot.h"
#include "runtime/BFile.h"
#include "runtime/BThread.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

namespace {

bool on_gui_thread() {
    return is_current_thread(thread_table().gui_index);
}

/// The panels that exist; made, destroyed and looked up on the GUI thread only.
std::unordered_set<const PDEPanel*>& live_panels() {
    static std::unordered_set<const PDEPanel*> panels;
    return panels;
}

// `attachplot` uses this to decide whether a pane must switch to its GL canvas; a null plot needs
// no switch.
bool gl_kind(const Plot* plot) {
    return plot && plot->kind >= 20 && plot->kind <= 22;
}

/// Repaints the whole pane: its areas and its canvas.
void repaint(PlotPane* pane) {
    if (!pane) return;
    pane->Refresh(true);
    // The qualified name calls the base class's `redraw` directly, without virtual dispatch.
    pane->PlotWindow::redraw();
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(PDEPanel, wxPanel)
    EVT_SIZE(PDEPanel::OnSize)
    EVT_KEY_DOWN(PDEPanel::OnKeyDown)
wxEND_EVENT_TABLE()
    // clang-format on

    PDEPanel::PDEPanel(GUIPage* job_page)
    : wxPanel(job_page, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
              "panel"),
      owner_thread(static_cast<int16_t>(thread_index())),
      page(job_page) {
    PDEThread* job = page && page->item ? page->item->job : nullptr;
    // Points into the job's own record and is not owned. It stays null on a page without a job,
    // and `DebugMesh` then receives null.
    run = job ? &job->problem : nullptr;
    debug_view = std::make_unique<DebugMesh>(run);
    // From here until the destructor, queued enlarge and restore tasks may reach this panel.
    live_panels().insert(this);
}

PDEPanel::~PDEPanel() {
    live_panels().erase(this);
}

PlotPane* PDEPanel::grid_pane(int number) const {
    // The size test also covers a panel whose array has not been made yet. Within the range the
    // entry can still be null, between the making of the array and that of the pane, so callers
    // test the result.
    if (number < 1 || number > pane_count || number >= static_cast<int>(panes.size()))
        return nullptr;
    return panes[static_cast<size_t>(number)];
}

PlotPane* PDEPanel::getplot(int number) const {
    // Differs from `grid_pane` only in letting 0 through, the side panel's mesh pane, which is
    // null on a page without a side panel.
    if (number < 0 || number > pane_count || number >= static_cast<int>(panes.size()))
        return nullptr;
    return panes[static_cast<size_t>(number)];
}

// ---------------------------------------------------------------------------
// Creating the panes.

void PDEPanel::createplotpanel(int n, int page_tag) {
    // Two phases: a call without a name makes an empty array of `n` panes, then one named call per
    // pane fills it. The calling thread's index is kept because every task sent from here carries
    // it.
    owner_thread = static_cast<int16_t>(thread_index());
    if (n < 0) n = 0;
    // The new pane array replaces the old one on the GUI thread, which may
    // be laying the old panes out meanwhile (task 14 without a name).
    if (on_gui_thread()) {
        createpane(n, nullptr, 0);
    } else {
        task_list().push_wait("PDEPanel::createplotpanel", task_create_pane, this, n, nullptr, 0,
                              nullptr, owner_thread);
    }
    // One buffer serves all names. That works because `createpane` waits for the GUI thread, so a
    // name has been read before the next one overwrites it.
    char name[32];
    for (int i = 1; i <= n; ++i) {
        // The last pane of the grid is always the debug pane: n = 3 gives "Plot1", "Plot2" and
        // "Debug", and n = 1 gives "Debug" alone.
        if (i == n) {
            std::snprintf(name, sizeof name, "Debug");
        } else {
            std::snprintf(name, sizeof name, "Plot%d", i);
        }
        if (!panes[static_cast<size_t>(i)]) createpane(i, name, page_tag);
        PlotPane* pane = panes[static_cast<size_t>(i)];
        pane->owner = this;
        pane->shown = pane->grid_member = 1;
    }
    // Made with the first grid and kept for later ones. Its number, one past the grid, is how
    // `createpane` recognizes it.
    if (!big_pane) createpane(n + 1, "BigPane", page_tag);
    big_pane->owner = this;
    // Pane 0 is the side panel's "Mesh" pane; a page without a side panel
    // has none, and every operation skips it.
    panes[0] = page && page->side_panel ? page->side_panel->mesh_pane : nullptr;
    if (panes[0]) panes[0]->owner = this;
}

void PDEPanel::createpane(int number, const char* name, int page_tag) {
    // Called from another thread, the method sends itself as a task and waits; the handler then
    // calls it again on the GUI thread, with the same arguments.
    if (!on_gui_thread()) {
        task_list().push_wait("PDEPanel::createpane", task_create_pane, this, number,
                              const_cast<char*>(name), page_tag, nullptr, owner_thread);
        return;
    }
    if (!name) {
        // A new array of `number` grid panes: the earlier grid goes.
        hide_about();
        // Starts at 1 because pane 0 belongs to the side panel and must survive. The loop needs
        // the old `pane_count`, which is replaced only further down.
        for (int i = 1; i <= pane_count && i < static_cast<int>(panes.size()); ++i) {
            if (PlotPane* old = panes[static_cast<size_t>(i)]) old->Destroy();
        }
        if (big_pane) {
            // It may show a page of the grid just gone.
            big_pane->Hide();
            big_pane->set_page_handle(nullptr);
            big_pane->plot = nullptr;
        }
        // Two entries more than the grid, for pane 0 and the big pane's number. With number = 3
        // there are five: 0 for the mesh pane, 1 to 3 for the grid and 4 for the big pane.
        panes.assign(static_cast<size_t>(number) + 2, nullptr);
        pane_count = number;
        visible = 0;
        // The pane that was enlarged is gone, so a later restore request for its number must find
        // nothing to do.
        exploded = -1;
        return;
    }
    auto* pane = new PlotPane(this, number, name, page_tag);
    pane->Hide();
    if (number >= 0 && number < static_cast<int>(panes.size()))
        panes[static_cast<size_t>(number)] = pane;
    // The test relies on `pane_count` being set already by the call without a name.
    if (number == pane_count + 1 && !big_pane) big_pane = pane;
}

void PDEPanel::createpagelist(PlotPane* pane) {
    // A pane that already has a page keeps it, so calling this again is harmless to the stored
    // lists.
    if (!pane || pane->page()) return;
    if (!pane->own_page) pane->own_page = new PageList;
    // The handle is the address of `own_page`, not the list itself. It therefore stays valid when
    // `deletepagelists` frees the list and sets `own_page` to null.
    pane->set_page_handle(&pane->own_page);
}

void PDEPanel::createpagelists() {
    // Starts at 0 to include the side panel's pane; a missing pane comes back as null and is
    // skipped.
    for (int i = 0; i <= pane_count; ++i) createpagelist(getplot(i));
}

void PDEPanel::deletepagelists() {
    // The GUI thread paints from these lists: only it frees them. A panel
    // destroyed first drops the queued call, and its panes free their lists.
    if (!on_gui_thread()) {
        // The call returns at once, with the lists still in place; they go when the GUI thread
        // reaches the queued call.
        CallAfter([this] { deletepagelists(); });
        return;
    }
    for (int i = 0; i <= pane_count; ++i) {
        if (PlotPane* pane = getplot(i)) {
            delete pane->own_page;
            // Cleared so that a second call deletes null, which does nothing, and so that
            // `createpagelist` makes a new list when one is needed again.
            pane->own_page = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------
// Layout.

void PDEPanel::packpanes(int count, int width, int height) {
    // Without the `::` the name would find this member function instead of the free one that
    // computes the grid. The results are kept in fields, from which `GUIlayout` places the panes.
    const PaneGrid grid = ::packpanes(count, width, height, caption_strip);
    margin = grid.margin;
    rows = grid.rows;
    columns = grid.columns;
    pane_width = grid.pane_width;
    pane_height = grid.pane_height;
    column_pitch = grid.column_pitch;
    row_pitch = grid.row_pitch;
}

void PDEPanel::place_big_pane(int width, int height) {
    if (!big_pane) return;
    const PaneRect r = big_pane_place(width, height, margin, caption_strip);
    // With no room left, the big pane keeps the size it had.
    if (r.width > 0 && r.height > 0) {
        big_pane->SetSize(r.x, r.y, r.width, r.height);
        big_pane->SetMinClientSize(wxSize(r.width, r.height));
        big_pane->Layout();
    }
    // Hidden whether or not it was placed; `GUIexplode` is what shows it.
    big_pane->Hide();
}

void PDEPanel::GUIlayout(int width, int height) {
    place_big_pane(width, height);
    exploded = -1;
    // Tells `GUIexplode` that the big pane already fits the present window size.
    layout_valid = 1;
    // `visible` must equal the number of panes with `shown` set to 1, as the cells are computed
    // from it. With none, `columns` becomes 0 and the placing below is skipped.
    if (visible > 0) {
        packpanes(visible, width, height);
    } else {
        rows = columns = 0;
    }
    if (columns > 0) {
        PaneGrid grid;
        grid.margin = margin;
        grid.columns = columns;
        grid.rows = rows;
        grid.pane_width = pane_width;
        grid.pane_height = pane_height;
        grid.column_pitch = column_pitch;
        grid.row_pitch = row_pitch;
        int k = 0;
        for (int i = 1; i <= pane_count; ++i) {
            PlotPane* pane = grid_pane(i);
            if (!pane || pane->shown != 1) continue;
            // `k` advances only for shown panes, so hidden ones leave no gap: with panes 1, 3 and
            // 4 shown, they take cells 0, 1 and 2.
            const PaneRect r = grid_place(grid, k++, caption_strip);
            pane->SetSize(r.x, r.y, r.width, r.height, wxSIZE_AUTO);
            pane->Layout();
        }
    }
    Layout();
}

void PDEPanel::GUIshowlayout() {
    require_gui_thread("PDEPanel::GUIshowlayout");
    if (pane_count < 0) return;
    if (big_pane) big_pane->Hide();
    for (int i = 1; i <= pane_count; ++i) {
        PlotPane* pane = grid_pane(i);
        if (!pane) continue;
        // No room for any pane: the grid stays hidden.
        if (pane->shown == 1 && columns > 0) {
            pane->Layout();
            pane->Show();
            // `Update` paints the pane now instead of leaving it to a later paint event.
            pane->Update();
        } else {
            pane->Hide();
        }
    }
    // The big pane was hidden above, so no pane counts as enlarged any more.
    exploded = -1;
    // Pane 0 lies in the side panel, outside the grid, so it is shown by its own flag, whatever
    // room the grid has.
    if (!panes.empty() && panes[0]) panes[0]->Show(panes[0]->shown == 1);
    Show();
    Refresh(true);
}

void PDEPanel::showlayout() {
    if (on_gui_thread()) {
        GUIshowlayout();
    } else {
        // Waits, so the job's thread goes on only after the panes have been shown.
        task_list().push_wait("PDEPanel::showlayout", task_showlayout, this, 0, nullptr, 0, nullptr,
                              owner_thread);
    }
}

void PDEPanel::GUIclearplotpanel(bool relayout) {
    for (int i = 1; i <= pane_count; ++i) {
        if (PlotPane* pane = grid_pane(i)) {
            // Clearing the flag as well as hiding the window keeps the next `GUIshowlayout` from
            // bringing the pane back. Pane 0 is left alone.
            pane->shown = 0;
            pane->Hide();
        }
    }
    visible = 0;
    // With nothing left to place, no new layout is computed; the call hides the big pane and ends
    // any enlargement.
    if (relayout) GUIshowlayout();
}

void PDEPanel::clearplotpanel(bool relayout) {
    if (on_gui_thread()) {
        GUIclearplotpanel(relayout);
    } else {
        // Task 22 names the job record, whose panel this is.
        task_list().push_wait("PDEPanel::clearplotpanel", task_clearplotpanel,
                              page ? page->item : nullptr, relayout ? 1 : 0, nullptr, 0, nullptr,
                              owner_thread);
    }
}

void PDEPanel::GUIdisplayplotgroup(const NVector& group) {
    const int n = pane_count < 0 ? 0 : pane_count;
    // Indexed by pane number, so entry 0 is unused. A missing pane keeps 0 in both vectors.
    std::vector<uint8_t> shown(static_cast<size_t>(n) + 1, 0), member(shown);
    for (int i = 1; i <= n; ++i) {
        if (PlotPane* pane = grid_pane(i)) {
            shown[static_cast<size_t>(i)] = pane->shown;
            member[static_cast<size_t>(i)] = pane->grid_member;
        }
    }
    std::vector<int> numbers;
    for (int k = 1; k <= group.length; ++k) numbers.push_back(group[k]);
    // The decision is made on plain numbers, apart from the windows; the lines below carry it out.
    const GroupChange change = plot_group_change(shown, member, numbers);
    for (int i : change.hide_now) grid_pane(i)->Hide();
    for (int i = 1; i <= n; ++i) {
        if (PlotPane* pane = grid_pane(i)) pane->shown = change.shown[static_cast<size_t>(i)];
    }
    // Must be set before `GUIlayout`, which sizes the grid by this count and places just the panes
    // whose `shown` is 1.
    visible = change.visible;
    const wxSize size = GetClientSize();
    GUIlayout(size.x, size.y);
    GUIshowlayout();
}

void PDEPanel::displayplotgroup(const NVector& group) {
    if (on_gui_thread()) {
        GUIdisplayplotgroup(group);
    } else {
        // The task carries the address of the caller's group, not a copy. The wait keeps the group
        // alive until the handler has read it.
        task_list().push_wait("PDEPanel::displayplotgroup", task_displayplotgroup, this, 0,
                              const_cast<NVector*>(&group), 0, nullptr, owner_thread);
    }
}

void PDEPanel::GUIdisplayall() {
    for (int i = 1; i <= pane_count; ++i) {
        if (PlotPane* pane = grid_pane(i)) pane->shown = pane->grid_member;
    }
    // Counts on every grid pane being a member, as `createplotpanel` makes them.
    visible = pane_count < 0 ? 0 : pane_count;
    const wxSize size = GetClientSize();
    GUIlayout(size.x, size.y);
    GUIshowlayout();
}

void PDEPanel::displayall() {
    if (on_gui_thread()) {
        GUIdisplayall();
    } else {
        task_list().push_wait("PDEPanel::displayall", task_displayall, this, 0, nullptr, 0, nullptr,
                              owner_thread);
    }
}

// ---------------------------------------------------------------------------
// Repaint, captions and stored pages.

void PDEPanel::GUIredraw(int number) {
    const bool timing = process_switches().timing;
    const int32_t start = timing ? GlobalData::timer_ms(0) : 0;
    // The second test keeps a `number` of -1 from matching an `exploded` of -1, which means that
    // nothing is enlarged. While a grid pane is enlarged, it is hidden itself, so the big pane is
    // repainted in its place.
    if (number == exploded && exploded >= 0) {
        repaint(big_pane);
        // The side panel's pane stays on screen while it is enlarged.
        if (number == 0) repaint(getplot(0));
    } else {
        repaint(getplot(number));
    }
    if (timing) Log::write_flush(owner_thread, "GUIredraw = %d ms\n", GlobalData::timer_ms(start));
}

void PDEPanel::redraw_pane(int number) {
    if (on_gui_thread()) {
        GUIredraw(number);
    } else {
        task_list().push_wait("PDEPanel::redraw_pane", task_redraw, this, number, nullptr, 0,
                              nullptr, owner_thread);
    }
}

void PDEPanel::GUIsetcaption(int number, const char* caption) {
    if (PlotPane* pane = grid_pane(number)) pane->setcaption(caption);
}

void PDEPanel::setcaption(int number, const char* caption) {
    // Out of range, nothing is sent, which spares the calling thread a wait for a task without
    // effect. Pane 0 takes no caption this way.
    if (number < 1 || number > pane_count) return;
    if (on_gui_thread()) {
        GUIsetcaption(number, caption);
    } else {
        task_list().push_wait("PDEPanel::setcaption", task_setcaption, this, number,
                              const_cast<char*>(caption), 0, nullptr, owner_thread);
    }
}

void PDEPanel::GUIreadplot(BFile& stream, int number, bool repaint_it, bool gl_page) {
    PlotPane* pane = getplot(number);
    if (!pane) return;
    // Makes a list on the pane's first read; later reads reuse it.
    createpagelist(pane);
    PageList* shown = pane->page();
    if (!shown) return;
    // The four lists must be read in this order, the order they have in the stream. Each pane has
    // a block of four numbers: pane 3 uses 12 for data, 13 for labels, 14 for headers and 15 for
    // footers.
    DrawList::read_list(shown->DataList, stream, 4 * number);
    DrawList::read_list(shown->LabelList, stream, 4 * number + 1);
    DrawList::read_list(shown->HeaderList, stream, 4 * number + 2);
    DrawList::read_list(shown->FooterList, stream, 4 * number + 3);
    // Reached only when all four lists were read; an exception from one of the reads leaves before
    // the swap.
    shown->swap();
    // Without the flag, the pane keeps the view it had.
    if (gl_page) {
        pane->gl_page = 1;
        pane->showgl(true);
    }
    if (repaint_it) repaint(pane);
}

void PDEPanel::readplot(BFile& stream, int number, bool repaint_it, bool gl_page) {
    if (on_gui_thread()) {
        GUIreadplot(stream, number, repaint_it, gl_page);
        return;
    }
    // The task runs on the GUI thread; its read error comes back here.
    std::string failure;
    // Both flags travel in one integer, 1 for a GL page and 2 for a repaint, so 3 asks for both.
    // `failure` is a local of this waiting call, which is why the handler may write to it.
    task_list().push_wait("PDEPanel::readplot", task_readplot, this, number, &stream,
                          (gl_page ? 1 : 0) | (repaint_it ? 2 : 0), &failure, owner_thread);
    // Raises the error on the thread that asked for the read, where the job can deal with it,
    // instead of on the GUI thread.
    if (!failure.empty()) Exec_Error(failure.c_str());
}

// ---------------------------------------------------------------------------
// Enlarging and restoring.

void PDEPanel::GUIexplode(int number) {
    const wxSize size = GetClientSize();
    hide_about();
    PlotPane* pane = getplot(number);
    if (!pane || pane->shown != 1 || !big_pane) return;
    // When another pane is already enlarged, the grid is hidden already and only the big pane's
    // contents change.
    if (exploded < 0) {
        for (int i = 1; i <= pane_count; ++i) {
            if (PlotPane* grid = grid_pane(i)) grid->Hide();
        }
    }
    PlotPane* big = big_pane;
    big->shown = pane->shown;
    big->grid_member = pane->grid_member;
    // The big pane shares the grid pane's list through its handle; nothing is copied, and
    // ownership stays with the grid pane.
    big->set_page_handle(pane->handle());
    big->line_factor = pane->line_factor;
    big->copycaption(pane);
    big->plot_number = pane->plot_number;
    big->plot = pane->plot;
    big->mode_number = pane->mode_number;
    big->frame_number = pane->frame_number;
    big->rotate_allowed = pane->rotate_allowed;
    big->gl_page = pane->gl_page;
    big->shown_pane = number;
    // True after a resize during an enlargement: `OnSize` clears the flag, and the big pane is
    // placed for the new size here.
    if (!layout_valid) {
        place_big_pane(size.x, size.y);
        layout_valid = 1;
    }
    if (big->gl_page) {
        big->showgl(true);
        GLCanvas* from = pane->canvas;
        GLCanvas* to = big->canvas;
        // Zoom and angles go along, so the enlarged picture appears from the same viewpoint. A
        // running spin moves too: the big canvas starts with the same interval and the small one
        // stops, so the hidden canvas does not go on turning.
        to->zoom_factor = from->zoom_factor;
        to->yaw = from->yaw;
        to->pitch = from->pitch;
        to->spin_interval = from->spin_interval;
        if (from->spin_timer.IsRunning()) {
            to->spin_timer.Start(from->spin_timer.GetInterval(), wxTIMER_CONTINUOUS);
            from->spin_timer.Stop();
        }
    } else {
        big->showgl(false);
    }
    big->Show();
    repaint(big);
    big->Update();
    exploded = number;
    // A silent run must not take the keyboard focus.
    if (!global_data().silent && big->current_view) big->current_view->SetFocus();
}

void PDEPanel::explode(int number) {
    if (on_gui_thread()) {
        GUIexplode(number);
    } else {
        // Sent without waiting, unlike most tasks here, so the panel may be gone when it runs; the
        // handler checks that.
        task_list().push(task_explode, this, number, nullptr, 0, nullptr, nullptr, owner_thread);
    }
}

void PDEPanel::GUIimplode(int number) {
    hide_about();
    // Only the pane now enlarged can be restored. With pane 3 enlarged, a request for pane 2 is
    // ignored, and so is a second one for pane 3, since the first sets `exploded` to -1.
    if (number < 0 || number > pane_count || number != exploded || !big_pane) return;
    exploded = -1;
    PlotPane* pane = getplot(number);
    if (big_pane->gl_page && pane) {
        big_pane->showgl(false);
        GLCanvas* from = big_pane->canvas;
        GLCanvas* to = pane->canvas;
        // The reverse of `GUIexplode`: what the user turned or zoomed in the big pane carries over
        // to the grid pane, along with a running spin.
        to->zoom_factor = from->zoom_factor;
        to->yaw = from->yaw;
        to->pitch = from->pitch;
        to->spin_interval = from->spin_interval;
        if (from->spin_timer.IsRunning()) {
            to->spin_timer.Start(from->spin_timer.GetInterval(), wxTIMER_CONTINUOUS);
            from->spin_timer.Stop();
        }
    }
    big_pane->Hide();
    GUIshowlayout();
    if (!global_data().silent && pane && pane->current_view) pane->current_view->SetFocus();
}

void PDEPanel::implode(int number) {
    if (on_gui_thread()) {
        GUIimplode(number);
    } else {
        task_list().push(task_implode, this, number, nullptr, 0, nullptr, nullptr, owner_thread);
    }
}

void PDEPanel::OnSize(wxSizeEvent&) {
    const wxSize size = GetClientSize();
    // Negative until a grid has been made, because `createplotpanel` raises a negative count to 0.
    // Size events that come earlier have nothing to lay out.
    if (pane_count < 0) return;
    if (exploded < 0) {
        GUIlayout(size.x, size.y);
        GUIshowlayout();
    } else {
        // Forces `GUIexplode` to place the big pane again; with the flag still set it would keep
        // the old size.
        layout_valid = 0;
        GUIexplode(exploded);
    }
}

// Takes the key without calling `Skip`, so wxWidgets processes it no further and no character
// event follows.
void PDEPanel::OnKeyDown(wxKeyEvent&) {}

// ---------------------------------------------------------------------------
// Values kept by the panes.

void PDEPanel::setmodemap(int number, int plot_number, int mode_number, int frame_number) {
    PlotPane* pane = grid_pane(number);
    if (!pane) return;
    // The big pane holds its own copies of these values, so while this pane is enlarged both must
    // be written.
    for (PlotPane* p : {pane, number == exploded ? big_pane : nullptr}) {
        if (!p) continue;
        p->plot_number = plot_number;
        p->mode_number = mode_number;
        p->frame_number = frame_number;
    }
}

void PDEPanel::setplotseq(int number, int frame_number) {
    PlotPane* pane = grid_pane(number);
    if (!pane) return;
    pane->frame_number = frame_number;
    if (number == exploded && big_pane) big_pane->frame_number = frame_number;
}

void PDEPanel::attachplot(int number, Plot* plot) {
    PlotPane* pane = grid_pane(number);
    if (!pane) return;
    // Stored at once on the calling thread; only the switch to the GL view has to go to the GUI
    // thread.
    pane->plot = plot;
    if (number == exploded && big_pane) big_pane->plot = plot;
    if (!gl_kind(plot)) return;
    if (on_gui_thread()) {
        pane->showgl(true);
    } else {
        // A window operation: the GUI thread does it (dropped with the panel).
        CallAfter([this, number] {
            // Looks the pane up again by number instead of keeping its pointer, as a new grid may
            // have replaced it before this runs.
            if (PlotPane* p = grid_pane(number)) p->showgl(true);
        });
    }
}

void PDEPanel::set_menu_enabled(int number, bool on) {
    // Uses `getplot`, so the side panel's pane 0 can be set as well.
    PlotPane* pane = getplot(number);
    if (!pane) return;
    pane->rotate_allowed = on ? 1 : 0;
    if (number == exploded && big_pane) big_pane->rotate_allowed = pane->rotate_allowed;
}

// ---------------------------------------------------------------------------
// Tasks and run control's way to the panel.

namespace {

PDEPanel* panel_of(TaskRecord& task) {
    // Meant for tasks sent with a wait: their sender is still inside a call on the panel while the
    // handler runs.
    return static_cast<PDEPanel*>(task.ptr1);
}

/// Enlarging and restoring are queued without a wait: by the time the GUI
/// thread runs them the panel may have gone with its page.
PDEPanel* live_panel_of(TaskRecord& task) {
    auto* panel = static_cast<PDEPanel*>(task.ptr1);
    // Compares the address only and never follows the pointer, so a panel already destroyed does
    // no harm here.
    return live_panels().count(panel) ? panel : nullptr;
}

void explode_task(TaskRecord& t) {
    if (PDEPanel* p = live_panel_of(t)) p->GUIexplode(t.int1);
}

void implode_task(TaskRecord& t) {
    if (PDEPanel* p = live_panel_of(t)) p->GUIimplode(t.int1);
}

void create_pane_task(TaskRecord& t) {
    // A null `ptr2` is meaningful: it asks for a new, empty array of `int1` panes.
    if (PDEPanel* p = panel_of(t)) p->createpane(t.int1, static_cast<const char*>(t.ptr2), t.int2);
}

void displayplotgroup_task(TaskRecord& t) {
    PDEPanel* p = panel_of(t);
    if (p && t.ptr2) p->GUIdisplayplotgroup(*static_cast<const NVector*>(t.ptr2));
}

void displayall_task(TaskRecord& t) {
    if (PDEPanel* p = panel_of(t)) p->GUIdisplayall();
}

void redraw_task(TaskRecord& t) {
    if (PDEPanel* p = panel_of(t)) p->GUIredraw(t.int1);
}

void showlayout_task(TaskRecord& t) {
    if (PDEPanel* p = panel_of(t)) p->GUIshowlayout();
}

/// Carries the job record, not the panel.
void clearplotpanel_task(TaskRecord& t) {
    auto* item = static_cast<PageItem*>(t.ptr1);
    // The panel is taken from the record when the task runs, and a job without one is skipped.
    if (item && item->plot_panel)
        static_cast<PDEPanel*>(item->plot_panel)->GUIclearplotpanel(t.int1 != 0);
}

void readplot_task(TaskRecord& t) {
    PDEPanel* p = panel_of(t);
    if (!p || !t.ptr2) return;
    auto* failure = static_cast<std::string*>(t.ptr3);
    try {
        p->GUIreadplot(*static_cast<BFile*>(t.ptr2), t.int1, (t.int2 & 2) != 0, (t.int2 & 1) != 0);
    } catch (const RTException& e) {
        // With a place for the message, the exception ends here and `readplot` raises it again on
        // the waiting thread. The fixed text serves when the exception has no message, since an
        // empty string would read as success.
        if (!failure) throw;
        *failure = e.message.get() ? e.message.get() : "PDEPanel::readplot failed";
    }
}

void setcaption_task(TaskRecord& t) {
    if (PDEPanel* p = panel_of(t)) p->GUIsetcaption(t.int1, static_cast<const char*>(t.ptr2));
}

/// Run control's calls, on the job's panel.
class PanelFront final : public PlotPanelFront {
public:
    void createplotpanel(void* panel, int panes, int version) override {
        static_cast<PDEPanel*>(panel)->createplotpanel(panes, version);
    }
    void setcaption(void* panel, int pane, const char* caption) override {
        static_cast<PDEPanel*>(panel)->setcaption(pane, caption);
    }
    void attachplot(void* panel, int pane, Plot* plot, DrawingTarget* drawing) override {
        auto* p = static_cast<PDEPanel*>(panel);
        p->attachplot(pane, plot);
        // `attachplot` accepts grid panes only, so a drawing for pane 0 is not connected either.
        if (pane < 1) return;
        PlotPane* target = p->getplot(pane);
        // Drawings of other types, and a null one, fail the cast and stay unconnected.
        if (auto* shown = dynamic_cast<FDrawing*>(drawing); shown && target)
            shown->connect(target, p);
    }
    void status_drawings(void*, void* side_panel, PDEData& problem) override {
        static_cast<JobSidePanel*>(side_panel)->make_status_drawings(problem);
    }
    void resizesidepanel(void* side_panel, int bits, int workers) override {
        static_cast<JobSidePanel*>(side_panel)->resizesidepanel(bits, workers);
    }
};

}  // namespace

void register_plot_panel_tasks() {
    TaskList::set_side(task_explode, explode_task);
    TaskList::set_side(task_implode, implode_task);
    TaskList::set_side(task_create_pane, create_pane_task);
    TaskList::set_side(task_displayplotgroup, displayplotgroup_task);
    TaskList::set_side(task_displayall, displayall_task);
    TaskList::set_side(task_redraw, redraw_task);
    TaskList::set_side(task_showlayout, showlayout_task);
    TaskList::set_side(task_clearplotpanel, clearplotpanel_task);
    TaskList::set_side(task_readplot, readplot_task);
    TaskList::set_side(task_setcaption, setcaption_task);
    // Static because only its address is handed over, so the object must outlive this call.
    static PanelFront front;
    set_plot_panel_front(&front);
}
