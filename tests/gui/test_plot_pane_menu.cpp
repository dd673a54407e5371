// The plot pane's menu, answered through the pane's popup in place of the
// toolkit's: its entries and their enabling, the run's plot lock it holds
// (also against a job thread that has it), where its entries go; and the
// 2-D zoom and pan from the menu, the keys and the wheel, and the double
// click that enlarges and restores a pane.
#include <gtest/gtest.h>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DeferredOps.h"
#include "DrawList.h"
#include "ExportDialog.h"
#include "ExportTesting.h"
#include "GLCanvas.h"
#include "GuiTesting.h"
#include "JobPageFrame.h"
#include "host/GlobalData.h"
#include "GuiWindows.h"
#include "PDEPage.h"
#include "PDEPanel.h"
#include "PageList.h"
#include "PageStack.h"
#include "PlotPane.h"
#include "RotateWindow.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "runtime/RTException.h"

namespace {

using plotpane::ViewKey;

TEST(PaneKeys, KeyTable) {
    struct Case {
        int code;
        bool ctrl, alt;
        ViewKey action;
    } cases[] = {
        {'0', false, false, ViewKey::cancel_zoom},
        {WXK_HOME, false, false, ViewKey::cancel_zoom},
        {WXK_NUMPAD_HOME, false, false, ViewKey::cancel_zoom},
        {'Z', false, false, ViewKey::zoom_in},
        {'z', false, false, ViewKey::zoom_in},
        {'i', false, false, ViewKey::zoom_in},
        {WXK_PAGEUP, false, false, ViewKey::zoom_in},
        {WXK_NUMPAD_PAGEUP, false, false, ViewKey::zoom_in},
        {'M', false, false, ViewKey::zoom_out},
        {'o', false, false, ViewKey::zoom_out},
        {WXK_NUMPAD_PAGEDOWN, false, false, ViewKey::zoom_out},
        {'l', false, false, ViewKey::pan_left},
        {WXK_NUMPAD_LEFT, false, false, ViewKey::pan_left},
        {'R', false, false, ViewKey::pan_right},
        {WXK_UP, false, false, ViewKey::pan_up},
        {'d', false, false, ViewKey::pan_down},
        {WXK_NUMPAD_DOWN, false, false, ViewKey::pan_down},
        {'Q', false, false, ViewKey::pass},
        {WXK_SPACE, false, false, ViewKey::pass},
        {'z', true, false, ViewKey::pass},  // Ctrl+z is the editor's
        {'Z', false, true, ViewKey::pass},
        {WXK_HOME, true, false, ViewKey::pass},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plotpane::view_key(c.code, c.ctrl, c.alt), c.action)
            << "key " << c.code << " ctrl " << c.ctrl << " alt " << c.alt;
    }
}

TEST(PaneKeys, MouseToView) {
    struct Case {
        float vx0, vy0, vx1, vy1;  // the list's viewport
        float span, cx, cy;        // its zoom state
        float mx, my, w, h;        // pixel in the data area
        float x, y;
    } cases[] = {
        {0, 0, 1, 1, 1, 0, 0, 100, 50, 200, 100, 0.5f, 0.5f},
        {0, 0, 1, 1, 1, 0, 0, 0, 100, 200, 100, 0, 0},  // bottom left: y grows up
        {0.1f, 0.2f, 0.9f, 0.8f, 1, 0, 0, 100, 50, 200, 100, 0.5f, 0.5f},
        {0.1f, 0.2f, 0.9f, 0.8f, 1, 0, 0, 20, 80, 200, 100, 0, 0},
        // Zoomed in twice about (0.75, 0.25): span 0.25, corner (0.625, 0.125).
        {0, 0, 1, 1, 0.25f, 0.625f, 0.125f, 200, 0, 200, 100, 0.875f, 0.375f},
    };
    for (const Case& c : cases) {
        DrawList list;
        list.set_viewport(c.vx0, c.vy0, c.vx1, c.vy1);
        list.view.span = c.span;
        list.view.corner_x = c.cx;
        list.view.corner_y = c.cy;
        float x = -1, y = -1;
        ASSERT_TRUE(plotpane::mouse_to_view(list, c.mx, c.my, c.w, c.h, x, y));
        // Single precision throughout: a few units in the last place.
        EXPECT_NEAR(x, c.x, 1e-6) << c.mx << "," << c.my;
        EXPECT_NEAR(y, c.y, 1e-6) << c.mx << "," << c.my;
    }
    DrawList list;
    float x, y;
    EXPECT_FALSE(plotpane::mouse_to_view(list, 5, 5, 0, 100, x, y));
    EXPECT_FALSE(plotpane::mouse_to_view(list, 5, 5, 100, 0, x, y));
}

/// Rotate controls that only record being closed.
struct RecordingRotate : RotateWindow {
    int cancelled = 0;
    void cancel() override {
        ++cancelled;
        active = 0;
    }
};

/// What the popup saw of one menu.
struct Shown {
    std::vector<std::string> labels;
    std::vector<int> ids;
    std::vector<bool> enabled;
    bool lock_held = false;
    std::string owner;
    int menu_flag = -1;
};

/// A script job page with three panes in a frame, and a run of its own
/// (the record outside the job chain has no job thread). The pane's popup
/// records the menu, then runs `choose`.
class MenuFixture : public testing::Test {
protected:
    void SetUp() override {
        page = show_job_page(frame, &item, "menu", 800, 600);
        panel = page->plot_panel;
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(run_until([&] { return panel->GetClientSize() == wxSize(800, 600); }, 3000));
        panel->createplotpanel(3, 8);
        panel->GUIdisplayall();
        run_ptr = &run;
        panel->run = &run_ptr;
        page->rotate_controls = &rotate;
        kept_popup = PlotPane::popup();
        PlotPane::popup() = [this](PlotPane& pane, wxMenu& menu) {
            Shown s;
            for (wxMenuItem* entry : menu.GetMenuItems()) {
                s.labels.push_back(entry->GetItemLabelText().utf8_string());
                s.ids.push_back(entry->GetId());
                s.enabled.push_back(entry->IsEnabled());
            }
            s.lock_held = run.plot_lock.lock_count > 0;
            s.owner = run.plot_lock.owner_name ? run.plot_lock.owner_name.load() : "";
            if (PageStack* book = gui_windows().notebook) s.menu_flag = book->plot_menu_open;
            shown.push_back(s);
            if (choose) choose(pane, menu);
        };
    }
    void TearDown() override {
        PlotPane::popup() = kept_popup;
        page->rotate_controls = nullptr;
        panel->run = nullptr;
        for (PlotPane* p : panel->panes) {
            if (p) p->show_page(nullptr);
        }
        frame->Destroy();
        run_until([] { return false; }, 50);
    }
    /// The menu's entry `id` chosen on `pane`, as the toolkit sends it.
    static void pick(PlotPane& pane, int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(&pane);
        pane.GetEventHandler()->ProcessEvent(event);
    }
    void right_click(PlotPane* pane, int x, int y) {
        wxMouseEvent click(wxEVT_RIGHT_UP);
        click.SetPosition(wxPoint(x, y));
        pane->OnRightUp(click);
    }
    /// A 2-D page on pane `number`.
    PlotPane* with_page(int number) {
        PlotPane* pane = panel->getplot(number);
        auto* shown_page = new PageList;
        shown_page->DataList->color(3, 3);
        shown_page->DataList->rect_op(DLrectfill, SRect2{0, 0, 1, 1});
        shown_page->swap();
        pages.emplace_back(shown_page);
        pane->show_page(shown_page);
        return pane;
    }
    bool lock_free() const {
        return run.plot_lock.lock_count == 0 && run.plot_lock.owner_name == nullptr &&
               panel->held_lock == nullptr;
    }

    wxFrame* frame = nullptr;
    PageItem item;
    GUIPage* page = nullptr;
    PDEPanel* panel = nullptr;
    PDEData run;
    PDEData* run_ptr = nullptr;
    RecordingRotate rotate;
    std::vector<Shown> shown;
    std::function<void(PlotPane&, wxMenu&)> choose;
    std::function<void(PlotPane&, wxMenu&)> kept_popup;
    std::vector<std::unique_ptr<PageList>> pages;
};

}  // namespace

TEST_F(MenuFixture, EntriesTheirEnablingAndTheLockWhileOpen) {
    PlotPane* pane = panel->getplot(2);
    right_click(pane, 10, 20);
    ASSERT_EQ(shown.size(), 1u);
    const std::vector<std::string> labels = {
        "Maximize", "Restore",     "Print",        "Preview",         "Export",
        "Rotate",   "Zoom In (Z)", "Zoom Out (M)", "Cancel Zoom (0)", "Show Command List"};
    EXPECT_EQ(shown[0].labels, labels);
    const std::vector<int> ids = {1241, 1242, 1243, 5013, 1244, 1245, 1246, 1247, 1248, 1249};
    EXPECT_EQ(shown[0].ids, ids);
    // Nothing enlarged: no Restore; no rotating a pane that may not rotate.
    EXPECT_EQ(shown[0].enabled,
              (std::vector<bool>{true, false, true, true, true, false, true, true, true, true}));
    // Held as "Pane2" while open, with the notebook told; free afterwards.
    EXPECT_TRUE(shown[0].lock_held);
    EXPECT_EQ(shown[0].owner, "Pane2");
    EXPECT_EQ(shown[0].menu_flag, 1);
    EXPECT_EQ(gui_windows().notebook->plot_menu_open, 0);
    EXPECT_TRUE(lock_free());
    EXPECT_EQ(pane->menu_x, 10);
    EXPECT_EQ(pane->menu_y, 20);

    // Enlarged: Maximize off on every pane, Restore on; Rotate follows the
    // pane's flag and goes off while the rotate controls are open.
    panel->set_menu_enabled(1, true);
    panel->GUIexplode(1);
    ASSERT_EQ(panel->exploded, 1);
    right_click(panel->big_pane, 0, 0);
    right_click(panel->getplot(3), 0, 0);
    rotate.active = 1;
    right_click(panel->big_pane, 0, 0);
    // Taken while the controls are open, it is theirs to release.
    EXPECT_EQ(panel->held_lock, &run.plot_lock);
    rotate.active = 0;
    run.plot_lock.unlock("test");
    panel->held_lock = nullptr;
    ASSERT_EQ(shown.size(), 4u);
    for (int k : {1, 2, 3}) {
        EXPECT_FALSE(shown[k].enabled[0]) << k;
        EXPECT_TRUE(shown[k].enabled[1]) << k;
    }
    EXPECT_TRUE(shown[1].enabled[5]);    // the BigPane shows pane 1, which may rotate
    EXPECT_EQ(shown[1].owner, "Pane1");  // named for the pane it shows
    EXPECT_FALSE(shown[2].enabled[5]);
    EXPECT_FALSE(shown[3].enabled[5]);
    EXPECT_TRUE(lock_free());
}

TEST_F(MenuFixture, NoMenuWhileTheJobThreadHoldsThePlotLock) {
    std::atomic<bool> locked{false}, release{false};
    std::thread driver([&] {
        run.plot_lock.lock("show_plots", -1);
        locked = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        run.plot_lock.unlock("show_plots");
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    right_click(panel->getplot(1), 5, 5);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(panel->held_lock, nullptr);
    EXPECT_STREQ(run.plot_lock.owner_name.load(), "show_plots");
    EXPECT_EQ(gui_windows().notebook->plot_menu_open, 0);
    release = true;
    driver.join();
    EXPECT_TRUE(lock_free());

    // A view job's page and a page without a run take no lock.
    panel->run = nullptr;
    right_click(panel->getplot(1), 5, 5);
    panel->run = &run_ptr;
    page->is_script_page = 0;
    right_click(panel->getplot(1), 5, 5);
    page->is_script_page = 1;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FALSE(shown[0].lock_held);
    EXPECT_FALSE(shown[1].lock_held);
}

TEST_F(MenuFixture, RotateKeepsTheLockAndAFailingEntryReleasesIt) {
    PlotPane* pane = panel->getplot(1);
    pane->rotate_allowed = 1;
    // The rotate controls open from the menu: the lock stays theirs.
    choose = [&](PlotPane&, wxMenu&) { rotate.active = 1; };
    right_click(pane, 0, 0);
    EXPECT_EQ(panel->held_lock, &run.plot_lock);
    EXPECT_STREQ(run.plot_lock.owner_name.load(), "Pane1");
    // The next menu does not lock again, and leaves the lock held.
    choose = nullptr;
    right_click(panel->getplot(2), 0, 0);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_STREQ(run.plot_lock.owner_name.load(), "Pane1");
    EXPECT_EQ(run.plot_lock.lock_count, 1);
    // (Closing the controls releases it; done here by hand.)
    rotate.active = 0;
    run.plot_lock.unlock("test");
    panel->held_lock = nullptr;

    // Every entry reaches its handler; one that fails still releases the
    // lock and the notebook's flag, or the plot driver would wait for ever.
    struct Row {
        int id;
        const char* handler;
    } rows[] = {
        // Without rotate controls on the page, Rotate opens nothing.
        {plotmenu_rotate, "PlotPane::rotate"},
        {plotmenu_print, "PlotPane::print"},
        {plotmenu_preview, "PlotPane::preview"},
        {plotmenu_export, "PlotPane::gexport"},
    };
    // Whatever dialog a built entry opens is cancelled.
    struct CancelAll : wxModalDialogHook {
        CancelAll() { Register(); }
        ~CancelAll() override { Unregister(); }
        int Enter(wxDialog*) override { return wxID_CANCEL; }
        void Exit(wxDialog*) override {}
    } cancel_all;
    for (const Row& row : rows) {
        choose = [&](PlotPane& p, wxMenu&) { pick(p, row.id); };
        std::string failure;
        try {
            right_click(pane, 0, 0);
        } catch (const RTException& e) {
            failure = e.message.get() ? e.message.get() : "";
        }
        if (!failure.empty()) {
            EXPECT_NE(failure.find(std::string(row.handler) + " not built"), std::string::npos)
                << row.id << ": " << failure;
        }
        EXPECT_TRUE(lock_free()) << row.id;
        EXPECT_EQ(gui_windows().notebook->plot_menu_open, 0) << row.id;
    }
}

TEST_F(MenuFixture, ZoomFromTheMenuKeysAndWheel) {
    PlotPane* pane = with_page(1);
    DrawList* list = pane->page()->DataList;
    const wxSize area = pane->data_area->GetClientSize();
    ASSERT_GT(area.x, 0);
    // Zoom in about the right click at three quarters across, a quarter up.
    choose = [&](PlotPane& p, wxMenu&) { pick(p, plotmenu_zoom_in); };
    right_click(pane, 3 * area.x / 4, 3 * area.y / 4);
    EXPECT_FLOAT_EQ(list->view.zoom, 2);
    EXPECT_NEAR(list->view.centre_x, 0.75, 0.01);
    EXPECT_NEAR(list->view.centre_y, 0.25, 0.01);
    choose = [&](PlotPane& p, wxMenu&) { pick(p, plotmenu_zoom_out); };
    right_click(pane, area.x / 2, area.y / 2);
    EXPECT_FLOAT_EQ(list->view.zoom, 1);
    choose = [&](PlotPane& p, wxMenu&) { pick(p, plotmenu_zoom_in); };
    right_click(pane, area.x / 2, area.y / 2);
    choose = [&](PlotPane& p, wxMenu&) { pick(p, plotmenu_cancel_zoom); };
    right_click(pane, 0, 0);
    EXPECT_FLOAT_EQ(list->view.zoom, 1);
    EXPECT_FLOAT_EQ(list->view.span, 1);

    // Keys zoom about the mouse: a quarter across, three quarters up.
    const wxPoint mouse(area.x / 4, area.y / 4);
    pane->data_area->WarpPointer(mouse.x, mouse.y);
    ASSERT_TRUE(run_until(
        [&] { return pane->data_area->ScreenToClient(wxGetMousePosition()) == mouse; }, 3000));
    auto key = [&](int code, bool ctrl = false) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = code;
        event.SetControlDown(ctrl);
        pane->OnCharHook(event);
        return event.GetSkipped();
    };
    EXPECT_TRUE(key('z', true));
    EXPECT_FLOAT_EQ(list->view.zoom, 1);
    EXPECT_FALSE(key('Z'));
    EXPECT_FLOAT_EQ(list->view.zoom, 2);
    EXPECT_NEAR(list->view.centre_x, 0.25, 0.01);
    EXPECT_NEAR(list->view.centre_y, 0.75, 0.01);
    const float corner = list->view.corner_x;
    EXPECT_FALSE(key('R'));
    EXPECT_GT(list->view.corner_x, corner);
    EXPECT_FALSE(key(WXK_LEFT));
    EXPECT_FLOAT_EQ(list->view.corner_x, corner);
    EXPECT_FALSE(key(WXK_HOME));
    EXPECT_FLOAT_EQ(list->view.zoom, 1);
    EXPECT_TRUE(key('Q'));

    // The wheel: only a positive rotation zooms in.
    for (int rotation : {120, 0}) {
        wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
        wheel.m_wheelRotation = rotation;
        wheel.SetPosition(wxPoint(area.x / 2, area.y / 2));
        pane->OnWheel(wheel);
        EXPECT_FLOAT_EQ(list->view.zoom, rotation > 0 ? 2 : 1) << rotation;
    }

    // A pane without a page: nothing, and the key is taken.
    PlotPane* empty = panel->getplot(2);
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = 'Z';
    empty->OnCharHook(event);
    EXPECT_FALSE(event.GetSkipped());
}

TEST_F(MenuFixture, TheKeysZoomAndPanThePictureOnScreen) {
    PlotPane* pane = panel->getplot(1);
    auto* square = new PageList;
    square->DataList->color(3, 3);
    square->DataList->rect_op(DLrectfill, SRect2{0.45f, 0.45f, 0.55f, 0.55f});
    square->swap();
    pages.emplace_back(square);
    pane->show_page(square);
    ASSERT_TRUE(run_until([&] { return pane->IsShownOnScreen(); }, 3000));
    InnerPlotwin* area = pane->data_area;
    const wxSize size = area->GetClientSize();
    ASSERT_GT(size.x, 40);
    // The square's top-left corner on the screen, (-1, -1) when not drawn.
    auto corner = [&] {
        wxClientDC screen(area);
        wxBitmap copy(size.x, size.y, 24);
        {
            wxMemoryDC dc(copy);
            dc.Blit(0, 0, size.x, size.y, &screen, 0, 0);
        }
        const wxImage image = copy.ConvertToImage();
        for (int y = 0; y < size.y; ++y) {
            for (int x = 0; x < size.x; ++x) {
                if (image.GetRed(x, y) != 255 || image.GetGreen(x, y) != 255 ||
                    image.GetBlue(x, y) != 255)
                    return wxPoint(x, y);
            }
        }
        return wxPoint(-1, -1);
    };
    // Where the view puts the corner (0.45, 0.55): the area's width and
    // height grow by the zoom and the view's corner moves to the area's
    // lower left.
    auto expected = [&] {
        const ViewRect& v = square->DataList->view;
        const int sx = static_cast<int>(static_cast<float>(size.x) * v.zoom);
        const int sy = static_cast<int>(static_cast<float>(size.y) * v.zoom);
        const int ox = -static_cast<int>(static_cast<float>(sx) * v.corner_x);
        const int oy = size.y + static_cast<int>(static_cast<float>(sy) * v.corner_y);
        return wxPoint(ox + static_cast<int>(static_cast<float>(sx) * 0.45f),
                       oy - static_cast<int>(static_cast<float>(sy) * 0.55f));
    };
    auto near = [](wxPoint a, wxPoint b) {
        return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1;
    };
    const wxPoint plain = expected();
    ASSERT_TRUE(run_until([&] { return near(corner(), plain); }, 3000))
        << corner().x << "," << corner().y;

    area->WarpPointer(size.x / 2, size.y / 2);
    ASSERT_TRUE(run_until(
        [&] {
            return area->ScreenToClient(wxGetMousePosition()) == wxPoint(size.x / 2, size.y / 2);
        },
        3000));
    const struct {
        int code;
        const char* step;
    } keys[] = {{'Z', "zoom in"},  {'R', "pan right"},     {WXK_UP, "pan up"},
                {'M', "zoom out"}, {'Z', "zoom in again"}, {WXK_HOME, "cancel"}};
    wxPoint before = plain;
    for (const auto& k : keys) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = k.code;
        pane->OnCharHook(event);
        const wxPoint now = expected();
        EXPECT_FALSE(near(now, before)) << k.step;  // every key here moves the square
        EXPECT_TRUE(run_until([&] { return near(corner(), now); }, 3000))
            << k.step << ": " << corner().x << "," << corner().y << " for " << now.x << ","
            << now.y;
        before = now;
    }
    EXPECT_TRUE(near(before, plain));
}

TEST_F(MenuFixture, OpenGLViewZoomsItsCanvas) {
    PlotPane* pane = with_page(1);
    pane->gl_page = 1;
    pane->showgl(true);
    GLCanvas* canvas = pane->canvas;
    for (int id : {plotmenu_zoom_in, plotmenu_zoom_in, plotmenu_zoom_out}) {
        choose = [&](PlotPane& p, wxMenu&) { pick(p, id); };
        right_click(pane, 0, 0);
    }
    EXPECT_NEAR(canvas->zoom_factor, 1.3 * 1.1, 1e-5);
    // Keys go to the canvas.
    wxKeyEvent z(wxEVT_CHAR_HOOK);
    z.m_keyCode = 'Z';
    pane->OnCharHook(z);
    EXPECT_NEAR(canvas->zoom_factor, 1.3 * 1.21, 1e-5);
    choose = [&](PlotPane& p, wxMenu&) { pick(p, plotmenu_cancel_zoom); };
    right_click(pane, 0, 0);
    EXPECT_FLOAT_EQ(canvas->zoom_factor, 1.3f);
    // The 2-D zoom state is left alone.
    EXPECT_FLOAT_EQ(pane->page()->DataList->view.zoom, 1);
}

TEST_F(MenuFixture, ShowCommandListAndEnlargeRestore) {
    choose = [&](PlotPane& p, wxMenu&) { pick(p, plotmenu_commands); };
    auto seen = answering(wxID_YES, [&] { right_click(panel->getplot(1), 0, 0); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "Vantrel");  // the engine box's title when none is given
    EXPECT_EQ(seen[0].second,
              "GL Window Keyboard Commands :\n-----------------------------\n"
              "L: Rotate Left   R: Rotate Right\nU: Rotate Up     D: Rotate Down\n"
              "Arrow Keys  : Pan L/R/Up/Down\nShift-Mouse : Pan L/R/Up/Down\n"
              "Space bar : start/stop spinning\n< : Slower spin rate\n> : Faster spin rate");

    choose = [&](PlotPane& p, wxMenu&) { pick(p, plotmenu_maximize); };
    right_click(panel->getplot(2), 0, 0);
    EXPECT_EQ(panel->exploded, 2);
    EXPECT_EQ(panel->big_pane->shown_pane, 2);
    choose = [&](PlotPane& p, wxMenu&) { pick(p, plotmenu_restore); };
    right_click(panel->big_pane, 0, 0);
    EXPECT_EQ(panel->exploded, -1);
}

TEST_F(MenuFixture, DoubleClickEnlargesAndRestores) {
    // The side panel's pane 0.
    auto* zero = new PlotPane(panel, 0, "Mesh", 8);
    zero->owner = panel;
    zero->shown = 1;
    panel->panes[0] = zero;
    auto dclick = [](PlotPane* pane, wxEventType type = wxEVT_LEFT_DCLICK) {
        wxMouseEvent event(type);
        pane->OnDoubleClick(event);
    };
    dclick(panel->getplot(3), wxEVT_RIGHT_DCLICK);  // only the left button counts
    EXPECT_EQ(panel->exploded, -1);
    rotate.active = 1;
    dclick(panel->getplot(3));
    EXPECT_EQ(panel->exploded, 3);
    EXPECT_EQ(rotate.cancelled, 1);
    // Pane 0 while pane 3 is enlarged: 3 restored, 0 enlarged.
    dclick(zero);
    EXPECT_EQ(panel->exploded, 0);
    EXPECT_EQ(panel->big_pane->shown_pane, 0);
    EXPECT_FALSE(panel->getplot(3)->IsShown());
    // The BigPane restores the pane it shows.
    dclick(panel->big_pane);
    EXPECT_EQ(panel->exploded, -1);
    dclick(panel->getplot(1));
    dclick(panel->big_pane);
    EXPECT_EQ(panel->exploded, -1);
    EXPECT_TRUE(panel->getplot(1)->IsShown());
    panel->panes[0] = nullptr;
    zero->Destroy();
}

TEST_F(MenuFixture, TheToolkitsPopupHoldsTheLockUntilItCloses) {
    PlotPane::popup() = kept_popup;
    PlotPane* pane = panel->getplot(1);
    ASSERT_TRUE(run_until([&] { return pane->IsShownOnScreen(); }, 3000));
    pane->data_area->WarpPointer(20, 20);
    // Inside the menu's own loop: the lock is held and the notebook told;
    // Escape (through the X server, as a user would) closes the menu.
    bool held = false;
    WhenReady inside([&] { return run.plot_lock.lock_count > 0; },
                     [&] {
                         held = gui_windows().notebook->plot_menu_open == 1;
                         EXPECT_EQ(std::system("xdotool key Escape"), 0);
                     });
    wxMouseEvent click(wxEVT_RIGHT_UP);
    click.SetPosition(wxPoint(20, 20));
    pane->data_area->OnRightUp(click);
    EXPECT_TRUE(inside.fired);
    EXPECT_TRUE(held);
    EXPECT_TRUE(lock_free());
    EXPECT_EQ(gui_windows().notebook->plot_menu_open, 0);
}

TEST_F(MenuFixture, ExportFromTheMenuWritesThePictureOfThePane) {
    // Job heat with its output in heat_output/ of a folder of the test's own.
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("menu_export_" + std::to_string(getpid()));
    fs::create_directories(folder / "heat_output");
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
            export_settings() = ExportSettings();
        }
    } cleanup{folder};
    item.name.assign("heat");
    item.folder.assign((folder.string() + "/").c_str());
    item.consolidated = true;
    item.subfolder.assign("heat_output/");
    export_settings() = ExportSettings();

    PlotPane* pane = with_page(1);
    // A 4:3 pane: its pictures take its shape.
    pane->SetSize(wxSize(400, 300));
    ASSERT_TRUE(run_until([&] { return pane->GetClientSize() == wxSize(400, 300); }, 3000));
    choose = [&](PlotPane& p, wxMenu&) { pick(p, plotmenu_export); };

    const struct {
        int format;
        const char* file;
    } rows[] = {{id_export_png, "heat_01.png"}, {id_export_jpg, "heat_01.jpg"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        bool lock_held_while_exporting = false;
        {
            AnswerHook hook;
            hook.expect<ExportDialog>([&](ExportDialog* d) {
                lock_held_while_exporting = run.plot_lock.lock_count > 0;
                auto* format = dynamic_cast<wxRadioButton*>(d->FindWindow(row.format));
                format->SetValue(true);
                wxCommandEvent chosen(wxEVT_RADIOBUTTON, row.format);
                chosen.SetEventObject(format);
                chosen.SetInt(1);
                d->GetEventHandler()->ProcessEvent(chosen);
                d->size_slider->SetValue(10);
                wxScrollEvent moved(wxEVT_SCROLL_THUMBTRACK, id_export_size, 10, wxHORIZONTAL);
                moved.SetEventObject(d->size_slider);
                d->GetEventHandler()->ProcessEvent(moved);
                return 1;  // OK
            });
            hook.expect<wxFileDialog>([](wxFileDialog* d) {
                // The name offered, taken as it is.
                d->SetPath(d->GetDirectory() + "/" + d->GetFilename());
                return wxID_OK;
            });
            // The right button released over the data area, as the toolkit sends it.
            wxMouseEvent click(wxEVT_RIGHT_UP);
            click.SetPosition(wxPoint(10, 10));
            pane->data_area->OnRightUp(click);
        }
        EXPECT_TRUE(lock_held_while_exporting);
        EXPECT_TRUE(lock_free());
        EXPECT_EQ(gui_windows().notebook->plot_menu_open, 0);

        const fs::path written = folder / "heat_output" / row.file;
        wxImage image;
        ASSERT_TRUE(image.LoadFile(wxString::FromUTF8(written.string())));
        EXPECT_EQ(image.GetSize(), wxSize(640, 480));
        // The data area of the page (2 % to 66 % across, 6 % to 91 % down)
        // holds the plot, not the white page.
        int coloured = 0;
        for (int y = 29; y < 436; ++y) {
            for (int x = 13; x < 422; ++x) {
                coloured += image.GetRed(x, y) < 200 || image.GetGreen(x, y) < 200 ||
                                    image.GetBlue(x, y) < 200
                                ? 1
                                : 0;
            }
        }
        EXPECT_GT(coloured, 409 * 407 / 2);
    }
    EXPECT_EQ(shown.size(), 2u);
}
