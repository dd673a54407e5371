// The main window as start-up builds it: menus, toolbar, button states and
// the recent-files submenu.
#include <gtest/gtest.h>

#include <wx/menu.h>
#include <wx/toolbar.h>

#include <string>
#include <vector>

#include "GuiTesting.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "control/Config.h"
#include "host/GlobalData.h"

namespace {

// All tests here share this one window, and changes to it last from test to test. The tests of the
// initial state therefore have to run before those that call setbuttonstate, which is the order
// they are written in.
MainWindow& frame() {
    return *gui_windows().main_window;
}

// The bar searches all its menus for the id and answers for one item, so an id that stands in two
// menus needs a question to the menu itself.
bool item_on(int id) {
    return frame().menu_bar->IsEnabled(id);
}

struct ItemRow {
    int id;
    const char* label;
    bool on;
};

}  // namespace

TEST(MainWindow, MenuTitlesInOrderWithStopAndEditOff) {
    wxMenuBar* bar = frame().menu_bar;
    const std::vector<std::string> titles = {"&File", "&Controls", "&View",
                                             "&Stop", "&Edit",     "&Help"};
    // The loop below indexes both lists by the same position, so a differing count ends the test
    // here.
    ASSERT_EQ(bar->GetMenuCount(), titles.size());
    for (size_t k = 0; k < titles.size(); ++k) {
        EXPECT_EQ(bar->GetMenuLabel(k).utf8_string(), titles[k]);
        const bool off = titles[k] == "&Stop" || titles[k] == "&Edit";
        EXPECT_EQ(bar->IsEnabledTop(k), !off) << titles[k];
    }
    // expect_state passes the Stop and Edit positions to IsEnabledTop, so they must match the
    // order of the titles above.
    EXPECT_EQ(frame().stop_position, 3);
    EXPECT_EQ(frame().edit_position, 4);
    EXPECT_EQ(frame().view_position, 2);
}

// An item's own state is separate from that of its menu's title: the Stop and Edit items are on
// here although both titles start disabled. Id 1025 is left out because it has two labels, which
// the layout test reads by position.
TEST(MainWindow, EveryItemWithLabelAcceleratorAndInitialState) {
    const ItemRow rows[] = {
        {1008, "&New Script\tCtrl+N", true},
        {1009, "&Open File\tCtrl+O", true},
        {1010, "&Save Script\tCtrl+S", false},
        {1011, "Save &As\tCtrl+Shift+S", false},
        {1012, "Save Cop&y As\tCtrl+Shift+Y", false},
        {1013, "&Close\tCtrl+W", false},
        {1014, "&Print Script...\tCtrl+P", false},
        {5013, "Print Pre&view\tCtrl+Shift+P", false},
        {5011, "Print Set&up...", false},
        {1006, "&DXF 2d", true},
        {1007, "&OBJ 3d", true},
        {5006, "E&xit", true},
        {1002, "&Domain Review\tCtrl+D", false},
        {1001, "&Run Script\tCtrl+R", false},
        {1004, "Show &Editor\tCtrl+E", false},
        {1005, "Show &Plots\tCtrl+L", false},
        {1016, "&Next Frame\tCtrl+Shift+N", false},
        {1017, "&Back\tCtrl+Shift+B", false},
        {1018, "&Restart\tCtrl+Shift+R", false},
        {1019, "&Last Frame\tCtrl+Shift+L", false},
        {1020, "Select &Frame\tCtrl+Shift+F", false},
        {1021, "&Movie\tCtrl+Shift+M", false},
        {1022, "&Export Movie\tCtrl+Shift+E", false},
        {1023, "Frame &Delay\tCtrl+Shift+D", false},
        {1024, "&Stop Movie\tCtrl+Shift+S", false},
        {1026, "Stop Now!", true},
        {1027, "Stop Solver", true},
        {1028, "Finish Modes", true},
        {1029, "Finish Iteration", true},
        {1030, "Finish Grid", true},
        {1031, "Finish Stage", true},
        {1032, "Finish Timestep", true},
        {1033, "Pause", true},
        {5037, "Select &All\tCtrl+A", true},
        {5007, "&Undo\tCtrl+Z", true},
        {5008, "&Redo\tCtrl+Shift+Z", true},
        {5031, "Cu&t\tCtrl+X", true},
        {5032, "&Copy\tCtrl+C", true},
        {5033, "&Paste\tCtrl+V", true},
        {1015, "&Find\tCtrl+F", true},
        {1361, "F&ont", true},
        {1035, "&Help\tCtrl+H", true},
        {1037, "&Preferences\tCtrl+Shift+P", true},
        {1038, "&About Vantrel", true},
    };
    for (const ItemRow& row : rows) {
        // The search also goes into submenus, which is how 1006 and 1007 are found: neither stands
        // directly in one of the six menus.
        wxMenuItem* item = frame().menu_bar->FindItem(row.id);
        ASSERT_NE(item, nullptr) << row.id;
        // GetItemLabel keeps the ampersand and the accelerator after the tab, so a changed
        // shortcut fails here as well as a changed word.
        EXPECT_EQ(item->GetItemLabel().utf8_string(), row.label) << row.id;
        EXPECT_EQ(item->IsEnabled(), row.on) << row.id;
    }
}

// Positions count separators and submenus as well as commands, so an entry added to a menu shifts
// the ones after it, and the fixed positions 2, 12 and 13 of the File menu and 11 of the View menu
// used further down must move with it.
TEST(MainWindow, MenuLayoutsOfFileViewStopAndHelp) {
    // Id 0 stands for a separator, -1 for a submenu.
    const struct {
        int menu;
        std::vector<int> ids;
    } menus[] = {
        {0, {1008, 1009, -1, 1010, 1011, 1012, 1013, 0, 1014, 5013, 5011, 0, -1, 1025, 0, 5006}},
        {1, {1002, 1001, 1004, 1005, 1041}},
        {2, {1016, 1017, 1018, 1019, 1020, 0, 1021, 1022, 1023, 1024, 0, 1025}},
        {3, {1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1041}},
        {4, {5037, 5007, 5008, 0, 5031, 5032, 5033, 0, 1015, 1361}},
        {5, {1035, 1037, 0, 1038}},
    };
    for (const auto& m : menus) {
        wxMenu* menu = frame().menu_bar->GetMenu(m.menu);
        ASSERT_EQ(menu->GetMenuItemCount(), m.ids.size()) << m.menu;
        for (size_t k = 0; k < m.ids.size(); ++k) {
            wxMenuItem* item = menu->FindItemByPosition(k);
            if (m.ids[k] == 0) {
                EXPECT_TRUE(item->IsSeparator()) << m.menu << "/" << k;
            } else if (m.ids[k] == -1) {
                EXPECT_TRUE(item->IsSubMenu()) << m.menu << "/" << k;
            } else {
                EXPECT_EQ(item->GetId(), m.ids[k]) << m.menu << "/" << k;
            }
        }
    }
    // The id 1025 stands twice, with two labels.
    wxMenu* file = frame().menu_bar->GetMenu(0);
    // A search by id would give just one of the two items, so both are fetched by their position
    // in their own menu.
    wxMenu* view = frame().menu_bar->GetMenu(2);
    EXPECT_EQ(file->FindItemByPosition(13)->GetItemLabel(), "&View\tCtrl+Shift+V");
    EXPECT_EQ(view->FindItemByPosition(11)->GetItemLabel(), "&View File\tCtrl+Shift+V");
    EXPECT_EQ(file->FindItemByPosition(2)->GetItemLabel(), "Open &Recent");
    EXPECT_EQ(file->FindItemByPosition(12)->GetItemLabel(), "&Import");
    // The Stop tool's own copy of the Stop menu.
    ASSERT_NE(frame().stop_popup, nullptr);
    // The popup must be a menu object of its own, with the same nine entries as the Stop menu in
    // the bar.
    EXPECT_NE(frame().stop_popup, frame().stop_menu);
    EXPECT_EQ(frame().stop_popup->GetMenuItemCount(), 9u);
    EXPECT_EQ(frame().stop_popup->FindItemByPosition(0)->GetItemLabel(), "Stop Now!");
}

TEST(MainWindow, ToolbarHasTenToolsAndTwoSeparatorsInOrder) {
    wxToolBar* bar = frame().tool_bar;
    ASSERT_TRUE(bar->HasFlag(wxTB_VERTICAL));
    const struct {
        int id;  // -1: separator
        const char* tip;
        bool on;
    } tools[] = {
        {1008, "New Script", true},
        {1009, "Open Script", true},
        {1010, "Save Script", false},
        {1014, "Print Script", false},
        {-1, "", true},
        {1002, "Domain Review", false},
        {1001, "Run Script", false},
        {1034, "Stop...", false},
        {-1, "", true},
        {1004, "Show Editor", false},
        {1005, "Show Plots", false},
        {1035, "Help", true},
    };
    // Ten tools and two separators make 12 positions; the loop reads the bar by position and so
    // needs the counts to agree.
    ASSERT_EQ(bar->GetToolsCount(), std::size(tools));
    for (size_t k = 0; k < std::size(tools); ++k) {
        const wxToolBarToolBase* tool = bar->GetToolByPos(static_cast<int>(k));
        if (tools[k].id < 0) {
            EXPECT_TRUE(tool->IsSeparator()) << k;
            // A separator has no id, tip or picture of its own to compare, so its row serves just
            // to hold the place.
            continue;
        }
        EXPECT_EQ(tool->GetId(), tools[k].id) << k;
        EXPECT_EQ(tool->GetShortHelp().utf8_string(), tools[k].tip) << k;
        EXPECT_TRUE(tool->GetLabel().empty()) << k;
        EXPECT_EQ(tool->IsEnabled(), tools[k].on) << k;
        EXPECT_EQ(tool->GetNormalBitmap().GetWidth(), 18) << k;
        EXPECT_EQ(tool->GetNormalBitmap().GetHeight(), 18) << k;
    }
}

namespace {

/// Every item and tool that a button state decides, with what it must be.
void expect_state(unsigned state) {
    MainWindow& f = frame();
    // Each bit of the state decides one group of entries. For example 473 = 256 + 128 + 64 + 16 +
    // 8 + 1 turns on close, save, print, the Edit menu, Show Plots and the run and review pair,
    // and leaves the Stop menu (2), Show Editor (4) and the frame and movie items (32) off.
    auto on = [&](unsigned bit) { return (state & bit) != 0; };
    const struct {
        int id;
        unsigned bit;
    } items[] = {
        {1001, 1},  {1002, 1},  {1004, 4},   {1005, 8},   {1016, 32},  {1017, 32},  {1018, 32},
        {1019, 32}, {1020, 32}, {1021, 32},  {1022, 32},  {1023, 32},  {1024, 32},  {1014, 64},
        {5013, 64}, {5011, 64}, {1010, 128}, {1011, 128}, {1012, 128}, {1013, 256},
    };
    for (const auto& item : items) {
        EXPECT_EQ(item_on(item.id), on(item.bit)) << "state " << state << " item " << item.id;
    }
    // Tools share ids with menu items but keep a separate enabled state, so a bit has to reach
    // both. Tool 1034 has no menu item of that id; it goes with the Stop title under bit 2.
    const struct {
        int id;
        unsigned bit;
    } tools[] = {{1001, 1}, {1002, 1}, {1034, 2}, {1004, 4}, {1005, 8}, {1014, 64}, {1010, 128}};
    for (const auto& tool : tools) {
        EXPECT_EQ(f.tool_bar->GetToolEnabled(tool.id), on(tool.bit))
            << "state " << state << " tool " << tool.id;
    }
    EXPECT_EQ(f.menu_bar->IsEnabledTop(f.stop_position), on(2)) << state;
    EXPECT_EQ(f.menu_bar->IsEnabledTop(f.edit_position), on(16)) << state;
    // No bit reaches the Controls entry of Stop Batch.
    EXPECT_FALSE(f.controls_menu->IsEnabled(1041)) << state;
    // Whatever a state says, these stay usable.
    for (int id : {1008, 1009, 1006, 1007, 1025, 5006, 1035, 1037, 1038}) {
        EXPECT_TRUE(item_on(id)) << state << " " << id;
    }
    EXPECT_TRUE(f.tool_bar->GetToolEnabled(1008));
    EXPECT_TRUE(f.tool_bar->GetToolEnabled(1009));
    EXPECT_TRUE(f.tool_bar->GetToolEnabled(1035));
}

}  // namespace

TEST(MainWindow, FirstButtonStateAppliesEvenZero) {
    // The first call after start-up: the state before it is unset.
    ASSERT_EQ(MainWindow::last_button_state(), static_cast<ButtonState>(-1));
    frame().menu_bar->Enable(1001, true);  // would stay on if 0 were skipped
    frame().setbuttonstate(0);
    EXPECT_EQ(MainWindow::last_button_state(), 0u);
    expect_state(0);
}

TEST(MainWindow, ButtonStatesEnableTheirItemsAndTools) {
    // Each state differs from the one before it, so none is passed over as a repeat. 511 sets all
    // nine bits and 0 clears them, which takes every entry through both ends.
    for (unsigned state : {473u, 288u, 389u, 464u, 2u, 16u, 511u, 0u}) {
        frame().setbuttonstate(state);
        expect_state(state);
    }
}

TEST(MainWindow, RepeatedStateChangesNothing) {
    frame().setbuttonstate(473);
    // A change made behind its back stays, since the state is the same.
    frame().menu_bar->Enable(1013, false);
    frame().setbuttonstate(473);
    EXPECT_FALSE(item_on(1013));
    // 288 = 256 + 32 also contains the bit of 1013, so a real change of state must repair the item
    // that was switched off by hand.
    frame().setbuttonstate(288);
    expect_state(288);
}

TEST(MainWindow, RecentFilesNewestFirstAtMostTwenty) {
    Config& preferences = *global_data().preferences;
    // The preferences are global, so the list is emptied first; paths left from elsewhere would
    // spoil the counts and the order below.
    preferences.recent_files.entries.release(true);
    preferences.recent_files.entries.create(0, Config::recent_capacity);
    preferences.recent_files.newest = 0;
    for (int k = 1; k <= 10; ++k)
        frame().addrecent(("/tmp/s" + std::to_string(k) + ".pde").c_str());
    // A path already in the list moves to the front and is not added twice: the count stays at 10
    // and s4 comes before s10.
    frame().addrecent("/tmp/s4.pde");
    wxMenu* recent = frame().recent_menu;
    ASSERT_EQ(recent->GetMenuItemCount(), 10u);
    const std::vector<int> order = {4, 10, 9, 8, 7, 6, 5, 3, 2, 1};
    for (size_t k = 0; k < order.size(); ++k) {
        wxMenuItem* item = recent->FindItemByPosition(k);
        // Ids go by position and not by path: the newest file always has 1401, and a path's id
        // changes when the list is reordered.
        EXPECT_EQ(item->GetId(), 1401 + static_cast<int>(k));
        EXPECT_EQ(item->GetItemLabel().utf8_string(), "/tmp/s" + std::to_string(order[k]) + ".pde");
    }
    // 25 paths in all: the 20 newest stay, the oldest went.
    for (int k = 11; k <= 25; ++k)
        frame().addrecent(("/tmp/s" + std::to_string(k) + ".pde").c_str());
    ASSERT_EQ(recent->GetMenuItemCount(), 20u);
    std::vector<int> newest;
    for (int k = 25; k >= 11; --k) newest.push_back(k);
    // The 15 new paths leave room for five old ones. s4 is among them because it was used again,
    // while s6 and s5, first added after it, are dropped with s3, s2 and s1.
    for (int k : {4, 10, 9, 8, 7}) newest.push_back(k);
    for (size_t k = 0; k < 20; ++k) {
        wxMenuItem* item = recent->FindItemByPosition(k);
        EXPECT_EQ(item->GetId(), 1401 + static_cast<int>(k));
        EXPECT_EQ(item->GetItemLabel().utf8_string(),
                  "/tmp/s" + std::to_string(newest[k]) + ".pde");
    }
}

// The stored rectangle counts only if remembering is on and its width is large enough: 900 is
// taken and 100 is refused. Otherwise the window starts 30 in from the corner of the area and is
// 60 narrower and 70 lower than it: 1600 - 60 = 1540 and 1200 - 70 = 1130.
TEST(MainWindow, DefaultGeometryAndStoredWindow) {
    Config& preferences = *global_data().preferences;
    const wxRect area(0, 0, 1600, 1200);
    const struct {
        bool remember;
        int width;
        wxRect expected;
    } rows[] = {
        {true, 900, wxRect(100, 80, 900, 700)},
        {true, 100, wxRect(30, 30, 1540, 1130)},
        {false, 900, wxRect(30, 30, 1540, 1130)},
    };
    for (const auto& row : rows) {
        preferences.remember_window = row.remember;
        preferences.window_x = 100;
        preferences.window_y = 80;
        preferences.window_width = row.width;
        preferences.window_height = 700;
        // The last button state is shared by all main windows. It is put back after each row so
        // that it goes on describing the first window, whose items a later setbuttonstate compares
        // against it.
        const ButtonState kept = MainWindow::last_button_state();
        auto* window = new MainWindow(area, "Second");
        EXPECT_EQ(window->GetRect(), row.expected) << row.remember << " " << row.width;
        // Frames are closed with Destroy and not delete, since wxWidgets may still have events
        // waiting for them.
        window->Destroy();
        MainWindow::last_button_state() = kept;
    }
    preferences.window_width = 0;
}
