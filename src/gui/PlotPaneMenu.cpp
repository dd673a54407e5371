// The plot pane's popup menu, its double click, and the zoom and pan of a
// 2-D plot from the menu, the keys and the wheel.
#include <cstdio>

#include <wx/utils.h>

#include "DrawList.h"
#include "GLCanvas.h"
#include "GuiWindows.h"
#include "PDEPage.h"
#include "PDEPanel.h"
#include "PageList.h"
#include "PageStack.h"
#include "PlotPane.h"
#include "RotateWindow.h"
#include "host/Dialog.h"
#include "control/PDEData.h"
#include "runtime/Mutex.h"
#include "runtime/ThreadContext.h"

namespace plotpane {

const char* const command_list =
    "GL Window Keyboard Commands :\n"
    "-----------------------------\n"
    "L: Rotate Left   R: Rotate Right\n"
    "U: Rotate Up     D: Rotate Down\n"
    "Arrow Keys  : Pan L/R/Up/Down\n"
    "Shift-Mouse : Pan L/R/Up/Down\n"
    "Space bar : start/stop spinning\n"
    "< : Slower spin rate\n"
    "> : Faster spin rate";

// Maps letters in either case and the matching navigation keys, main or numpad, to one action.
// Shift is not looked at. Ctrl and Alt combinations are passed on first, so that shortcuts such as
// Ctrl+Z do not zoom.
ViewKey view_key(int code, bool ctrl, bool alt) {
    if (ctrl || alt) return ViewKey::pass;
    switch (code) {
        case '0':
        case WXK_HOME:
        case WXK_NUMPAD_HOME:
            return ViewKey::cancel_zoom;
        case 'I':
        case 'i':
        case 'Z':
        case 'z':
        case WXK_PAGEUP:
        case WXK_NUMPAD_PAGEUP:
            return ViewKey::zoom_in;
        case 'M':
        case 'm':
        case 'O':
        case 'o':
        case WXK_PAGEDOWN:
        case WXK_NUMPAD_PAGEDOWN:
            return ViewKey::zoom_out;
        case 'L':
        case 'l':
        case WXK_LEFT:
        case WXK_NUMPAD_LEFT:
            return ViewKey::pan_left;
        case 'R':
        case 'r':
        case WXK_RIGHT:
        case WXK_NUMPAD_RIGHT:
            return ViewKey::pan_right;
        case 'U':
        case 'u':
        case WXK_UP:
        case WXK_NUMPAD_UP:
            return ViewKey::pan_up;
        case 'D':
        case 'd':
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN:
            return ViewKey::pan_down;
        default:
            return ViewKey::pass;
    }
}

bool mouse_to_view(const DrawList& list, float mx, float my, float width, float height, float& x,
                   float& y) {
    // Each of these would be a division by zero below, or an area without pixels; x and y are then
    // left as they were.
    if (width <= 0 || height <= 0 || list.x1 == list.x0 || list.y1 == list.y0) return false;
    const ViewRect& v = list.view;
    // Pixel to fraction of the area, then to fraction of the viewport, then to view units. With
    // width 200, x0 = 0.1, x1 = 0.9, span 2 and corner 1, pixel 100 gives 0.5, then 0.5, then 2.0.
    // Nothing is clamped, so a pixel outside the viewport gives a point outside the view.
    x = ((mx / width - list.x0) / (list.x1 - list.x0)) * v.span + v.corner_x;
    // Pixel rows count downwards, hence 1 - my / height: row 0 is the top of the area and gives 1.
    // Both axes share one span.
    y = ((1 - my / height - list.y0) / (list.y1 - list.y0)) * v.span + v.corner_y;
    return true;
}

}  // namespace plotpane

namespace {

/// The owner name of the plot lock while a menu holds it. The lock keeps
/// the pointer, not the text: one process-wide buffer that outlives it.
char lock_owner_name[32];

/// Sets the notebook's plot-menu-open flag for the scope, so that its idle
/// refresh leaves the job's status alone while the menu is up.
class MenuOpenFlag {
public:
    // Clearing in the destructor covers every early return of the menu code. Copying is disabled
    // because a copy's destructor would clear the flag while the menu is still open.
    MenuOpenFlag() { set(1); }
    ~MenuOpenFlag() { set(0); }
    MenuOpenFlag(const MenuOpenFlag&) = delete;
    MenuOpenFlag& operator=(const MenuOpenFlag&) = delete;

private:
    static void set(int value) {
        if (PageStack* notebook = gui_windows().notebook) notebook->plot_menu_open = value;
    }
};

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(PlotPane, PlotWindow)
    EVT_MENU(plotmenu_maximize, PlotPane::OnMaximize)
    EVT_MENU(plotmenu_restore, PlotPane::OnRestore)
    EVT_MENU(plotmenu_print, PlotPane::on_print)
    EVT_MENU(plotmenu_preview, PlotPane::on_preview)
    EVT_MENU(plotmenu_export, PlotPane::on_export)
    EVT_MENU(plotmenu_rotate, PlotPane::on_rotate)
    EVT_MENU(plotmenu_zoom_in, PlotPane::OnZoomIn)
    EVT_MENU(plotmenu_zoom_out, PlotPane::OnZoomOut)
    EVT_MENU(plotmenu_cancel_zoom, PlotPane::OnCancelZoom)
    EVT_MENU(plotmenu_commands, PlotPane::OnShowCommands)
    EVT_MENU_CLOSE(PlotPane::OnMenuClose)
    EVT_CHAR_HOOK(PlotPane::OnCharHook)
wxEND_EVENT_TABLE()
    // clang-format on

    std::function<void(PlotPane&, wxMenu&)>& PlotPane::popup() {
    // One function object shared by all panes: assigning to the returned reference changes the
    // menu display for each of them. A replacement must also return only when the menu is done,
    // because the caller's menu is a local object and its lock is released right afterwards.
    static std::function<void(PlotPane&, wxMenu&)> show = [](PlotPane& pane, wxMenu& menu) {
        pane.PopupMenu(&menu);
    };
    return show;
}

// Tells whether the rotate controls are active on the owner's page, so it is true for all panes of
// that page and not just the one being turned. False for a pane without owner or page.
bool PlotPane::rotating() const {
    const GUIPage* page = owner ? owner->page : nullptr;
    return page && page->rotate_controls && page->rotate_controls->active;
}

void PlotPane::OnRightUp(wxMouseEvent& event) {
    {
        // The inner block ends the flag's life before the OpenGL context is restored.
        MenuOpenFlag open;
        plotmenu(event.GetX(), event.GetY());
    }
    // The menu's own drawing took the current context away.
    if (gl_page) canvas->setcurrent();
}

void PlotPane::plotmenu(int x, int y) {
    // Kept for Zoom In and Zoom Out, whose command events carry no mouse position. They are stored
    // before any early return.
    menu_x = x;
    menu_y = y;
    if (!owner || !owner->page) return;
    PDEData* run = owner->run ? *owner->run : nullptr;
    // Only a script page with a run needs the lock. A lock the panel already holds, as while the
    // rotate controls are open, is used as it is: trying to take it again would fail and no menu
    // would appear.
    if (owner->page->is_script_page && run && !owner->held_lock) {
        // Named only when taken: the lock reads the holder's name through
        // this buffer, which must not change under the rotate controls.
        std::snprintf(lock_owner_name, sizeof lock_owner_name, "Pane%d", shown_pane);
        // Never wait here: the plot driver holds it while it draws a group.
        if (!run->plot_lock.try_lock(lock_owner_name, thread_index())) return;
        // A non-null held_lock marks the panel as the holder; the release below and later menus go
        // by it.
        owner->held_lock = &run->plot_lock;
    }
    // Released however the menu ends, also when an entry's command fails,
    // so that the plot driver does not wait for ever. The rotate controls
    // keep it until they close.
    struct Release {
        PlotPane& pane;
        // Runs after the chosen entry's handler. If that was Rotate and the controls are now open,
        // rotating() is true and the lock stays with the panel; otherwise it is unlocked and the
        // pointer cleared, so that the next menu takes it afresh.
        ~Release() {
            PDEPanel* panel = pane.owner;
            if (panel && panel->held_lock && !pane.rotating()) {
                panel->held_lock->unlock("plotpane::plotmenu");
                panel->held_lock = nullptr;
            }
        }
    } release{*this};

    wxMenu menu;
    const struct {
        int id;
        const char* label;
    } entries[] = {
        {plotmenu_maximize, "Maximize"},
        {plotmenu_restore, "Restore"},
        {plotmenu_print, "Print"},
        {plotmenu_preview, "Preview"},
        {plotmenu_export, "Export"},
        {plotmenu_rotate, "Rotate"},
        {plotmenu_zoom_in, "Zoom In (Z)"},
        {plotmenu_zoom_out, "Zoom Out (M)"},
        {plotmenu_cancel_zoom, "Cancel Zoom (0)"},
        {plotmenu_commands, "Show Command List"},
    };
    for (const auto& entry : entries) menu.Append(entry.id, entry.label, "", wxITEM_NORMAL);
    // A negative `exploded` means that no pane is enlarged. Pane 0 can be enlarged too, so the
    // test must be < 0 and not <= 0. Exactly one of Maximize and Restore is left enabled.
    if (owner->exploded < 0) {
        menu.Enable(plotmenu_restore, false);
    } else {
        menu.Enable(plotmenu_maximize, false);
    }
    // Rotate is also greyed while the controls are open, since they serve the whole page.
    if (rotate_allowed == 0 || rotating()) menu.Enable(plotmenu_rotate, false);
    // Blocks until the menu closes, with the entry's command run meanwhile, so commands such as
    // Print work under the plot lock.
    popup()(*this, menu);
}

// Toggles between grid and enlarged view. It goes by shown_pane, so a double click on the enlarged
// copy restores the pane it shows.
void PlotPane::OnDoubleClick(wxMouseEvent& event) {
    if (event.GetEventType() != wxEVT_LEFT_DCLICK || !owner) return;
    const int enlarged = owner->exploded;
    GUIPage* page = owner->page;
    auto close_rotation = [&] {
        // rotating() is true only with a page and its controls present, so `page` needs no test of
        // its own here.
        if (rotating()) page->rotate_controls->cancel();
    };
    if (enlarged < 0) {
        close_rotation();
        owner->explode(shown_pane);
    } else if (shown_pane != 0 || enlarged == 0) {
        // Reached when the click was on a pane other than 0, or when pane 0 is itself the enlarged
        // one: either way the grid comes back.
        close_rotation();
        owner->implode(shown_pane);
    } else {
        // Pane 0 was clicked while another pane is enlarged, so the two change places: with
        // `exploded` at 3, pane 3 is restored first and pane 0 enlarged after it.
        owner->implode(enlarged);
        owner->explode(0);
    }
}

void PlotPane::OnMaximize(wxCommandEvent&) {
    if (owner) owner->GUIexplode(shown_pane);
}

void PlotPane::OnRestore(wxCommandEvent&) {
    if (owner) owner->GUIimplode(shown_pane);
}

// The null result is what keeps the 2-D zoom and pan code away from an OpenGL view, so callers
// must test it.
DrawList* PlotPane::zoom_list() const {
    PageList* shown_page = page();
    return shown_page && !isglview() ? shown_page->DataList : nullptr;
}

void PlotPane::repaint_view() {
    Refresh(true);
    // Calls the base class on purpose: the override would go through the panel, while a zoom needs
    // just this window painted.
    PlotWindow::redraw();
}

// Expects pixels of the data area, because its client size is the scale for the conversion. A
// point that cannot be converted leaves the view unchanged and unpainted.
void PlotPane::zoom_about(float mx, float my, bool in) {
    DrawList* list = zoom_list();
    if (!list) return;
    const wxSize area = data_area->GetClientSize();
    float x = 0, y = 0;
    if (!plotpane::mouse_to_view(*list, mx, my, static_cast<float>(area.x),
                                 static_cast<float>(area.y), x, y))
        return;
    if (in) {
        list->view.zoom_in(x, y);
    } else {
        list->view.zoom_out(x, y);
    }
    repaint_view();
}

void PlotPane::OnZoomIn(wxCommandEvent&) {
    if (isglview()) {
        // The canvas takes the direction as a number: 1 here for in, -1 for out and 0 to cancel.
        canvas->zoom(1);
    } else {
        // Zooms about the right click that opened the menu; by now the mouse has moved to the
        // entry.
        zoom_about(static_cast<float>(menu_x), static_cast<float>(menu_y), true);
    }
}

void PlotPane::OnZoomOut(wxCommandEvent&) {
    if (isglview()) {
        canvas->zoom(-1);
    } else {
        zoom_about(static_cast<float>(menu_x), static_cast<float>(menu_y), false);
    }
}

void PlotPane::OnCancelZoom(wxCommandEvent&) {
    if (isglview()) {
        canvas->zoom(0);
    } else if (DrawList* list = zoom_list()) {
        // Setting the viewport up anew drops zoom and pan together.
        list->init_viewport();
        repaint_view();
    }
}

void PlotPane::OnWheel(wxMouseEvent& event) {
    // The OpenGL view takes its wheel itself.
    if (isglview()) return;
    // A positive rotation, the wheel turned away from the user, zooms in; any other value zooms
    // out.
    zoom_about(static_cast<float>(event.GetX()), static_cast<float>(event.GetY()),
               event.GetWheelRotation() > 0);
}

void PlotPane::OnShowCommands(wxCommandEvent&) {
    Dialog::askok(Dialog::main_window(), "", plotpane::command_list, dialog_information);
}

// Nothing to do here: the lock and the menu flag are released by scope once the popup returns.
void PlotPane::OnMenuClose(wxMenuEvent&) {}

void PlotPane::OnCharHook(wxKeyEvent& event) {
    // The OpenGL canvas gets every key, including those with Ctrl or Alt, before the 2-D key table
    // is looked at.
    if (isglview()) {
        canvas->OnKeyDown(event);
        return;
    }
    using plotpane::ViewKey;
    const ViewKey action =
        plotpane::view_key(event.GetKeyCode(), event.ControlDown(), event.AltDown());
    if (action == ViewKey::pass) {
        // A hook that does not skip swallows the key; skipping lets keys without a 2-D action
        // reach the focused window as usual.
        event.Skip();
        return;
    }
    DrawList* list = zoom_list();
    if (!list) return;
    switch (action) {
        case ViewKey::cancel_zoom:
            // This case and the pans only change the list and share the repaint after the switch.
            list->init_viewport();
            break;
        case ViewKey::zoom_in:
        case ViewKey::zoom_out: {
            // The mouse in the data area's pixels, whichever child has the
            // focus (a key event only knows where the mouse is now).
            const wxPoint at = data_area->ScreenToClient(wxGetMousePosition());
            zoom_about(static_cast<float>(at.x), static_cast<float>(at.y),
                       action == ViewKey::zoom_in);
            // Returns instead of breaking because zoom_about has already repainted.
            return;
        }
        case ViewKey::pan_left:
            list->view.pan_left();
            break;
        case ViewKey::pan_right:
            list->view.pan_right();
            break;
        case ViewKey::pan_up:
            list->view.pan_up();
            break;
        case ViewKey::pan_down:
            list->view.pan_down();
            break;
        // Cannot be reached, as `pass` returned above; it is listed so that the switch names every
        // action.
        case ViewKey::pass:
            break;
    }
    repaint_view();
}
