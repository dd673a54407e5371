// The About box over the main window: placement at construction and after
// each paint, its text lines, and the clicks that hide it.
#include <gtest/gtest.h>

#include "About.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "host/GlobalData.h"

namespace {

MainWindow& frame() {
    return *gui_windows().main_window;
}

/// Places the frame and waits until the window system reports it there.
void place_frame(int x, int y, int width, int height) {
    frame().SetSize(x, y, width, height);
    // The window system applies the new geometry later, hence the wait. A failed ASSERT leaves
    // only this helper, and the calling test goes on.
    ASSERT_TRUE(run_until([&] {
        return frame().GetPosition() == wxPoint(x, y) && frame().GetSize() == wxSize(width, height);
    }));
}

/// Shows the box, asks for a paint and waits until the box stands at `at`.
bool painted_at(About& box, wxPoint at) {
    box.Show();
    // Refresh only marks the box as needing a paint; Update has it painted at once. The resulting
    // move may be reported later, so the position is polled.
    box.Refresh();
    box.Update();
    return run_until([&] { return box.GetPosition() == at; });
}

}  // namespace

TEST(About, PicturesHaveTheirSizesAndMasks) {
    const wxBitmap background = About::background_picture();
    const wxBitmap logo = About::logo_picture();
    EXPECT_EQ(background.GetSize(), wxSize(480, 200));
    EXPECT_EQ(logo.GetSize(), wxSize(80, 80));
    EXPECT_NE(background.GetMask(), nullptr);
    EXPECT_NE(logo.GetMask(), nullptr);
}

TEST(About, ConstructionCentresInTheClientAreaWithoutTheFrameOffset) {
    place_frame(30, 30, 1540, 1130);
    int cw = 0, ch = 0;
    frame().GetClientSize(&cw, &ch);
    auto* box = new About(&frame());
    // Here the place is relative to the client area, without the frame's own 30, 30.
    EXPECT_EQ(box->place_x, (cw - 480) / 2);
    EXPECT_EQ(box->place_y, (ch - 200) / 2);
    EXPECT_EQ(box->reference_width, cw);
    EXPECT_EQ(box->GetSize(), wxSize(480, 200));
    box->Destroy();
    // The condition never holds, so this simply runs the event loop for 50 ms and lets a deferred
    // deletion finish before the next test.
    run_until([] { return false; }, 50);
}

TEST(About, EachPaintRecentresOnTheFrameAndCentresTheLines) {
    About& box = *gui_windows().about;
    place_frame(30, 30, 1540, 1130);
    // The box stands centred on the frame in screen coordinates: 30 + (1540 - 480) / 2 = 560 and
    // 30 + (1130 - 200) / 2 = 495.
    ASSERT_TRUE(painted_at(box, wxPoint(560, 495)));
    EXPECT_EQ(box.GetSize(), wxSize(480, 200));
    EXPECT_EQ(box.place_x, 30);
    EXPECT_EQ(box.reference_width, 1540);
    EXPECT_EQ(box.reference_height, 1130);

    EXPECT_STREQ(global_data().title_and_version.c_str(), "Vantrel 8.00/L64");
    EXPECT_GT(box.title_width, 0);
    // Lines are centred on x = 250, not on the box's middle at 240: a title 200 wide would start
    // at 150.
    EXPECT_EQ(box.title_x, 250 - box.title_width / 2);
    EXPECT_EQ(box.title_y, 20);
    EXPECT_GT(box.build_width, 0);
    EXPECT_EQ(box.build_x, 250 - box.build_width / 2);
    EXPECT_EQ(box.build_y, 120);

    place_frame(130, 30, 1540, 1130);
    // Moving the frame right by 100 moves the box from 560 to 660 at the next paint, with y
    // unchanged.
    EXPECT_TRUE(painted_at(box, wxPoint(660, 495)));
    // The frame is shared by the tests, so it goes back to its earlier place.
    place_frame(30, 30, 1540, 1130);
}

TEST(About, ALeftClickHidesItAndARightClickDoesNot) {
    About& box = *gui_windows().about;
    box.Show();
    wxMouseEvent right(wxEVT_RIGHT_DOWN);
    right.SetEventObject(&box);
    // The event goes straight to the handler and is processed before the call returns, so the
    // result can be checked without running the loop.
    box.GetEventHandler()->ProcessEvent(right);
    EXPECT_TRUE(box.IsShown());
    wxMouseEvent left(wxEVT_LEFT_DOWN);
    left.SetEventObject(&box);
    box.GetEventHandler()->ProcessEvent(left);
    EXPECT_FALSE(box.IsShown());
}

TEST(About, HelpAboutShowsItAgain) {
    About& box = *gui_windows().about;
    box.Hide();
    wxCommandEvent about(wxEVT_MENU, cmd_about);
    frame().GetEventHandler()->ProcessEvent(about);
    EXPECT_TRUE(box.IsShown());
}
