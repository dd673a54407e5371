// The rotate controls of a job page's side panel: the slider angles of a
// view point, opening them on a plot pane of a run, live and static
// redraw, closing them with the plot lock released, and the panes they
// target.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/slider.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "GuiTesting.h"
#include "GuiWindows.h"
#include "HeatScript.h"
#include "JobSidePanel.h"
#include "PDEPage.h"
#include "PDEPanel.h"
#include "PageStack.h"
#include "PlotPane.h"
#include "RotateControls.h"
#include "ViewPage.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "plot/Plot.h"
#include "plot/ViewPoint.h"
#include "runtime/Mutex.h"
#include "runtime/ThreadContext.h"

namespace fs = std::filesystem;

namespace {

// Checks how a view point's angles become whole slider degrees, then takes one finished script job
// through a rotation from opening to job close, and lastly a view job. A selector that cannot be
// turned makes every render attempt put up a message box, so the number of recorded boxes tells
// how often the pane was rendered. The angles are read from the plot's own view point, which the
// controls change in place. The long test is one sequence: each stage relies on the sliders,
// redraw mode and locks left by the stage before it.
constexpr double pi = 3.14159265358979323846;

PageStack& book() {
    return *gui_windows().notebook;
}

// Hands the event straight to the owner's handler, so whatever the button triggers has finished
// when this returns and can be checked on the next line.
void click(wxWindow* owner, int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(owner->FindWindow(id));
    owner->GetEventHandler()->ProcessEvent(event);
}

// The slider is moved before the event is sent, so a handler finds the same position whether it
// reads the slider or the event.
void scroll(RotateControls* controls, wxSlider* slider, int value, wxEventType type) {
    slider->SetValue(value);
    wxScrollEvent event(type, slider->GetId(), value, wxHORIZONTAL);
    event.SetEventObject(slider);
    controls->GetEventHandler()->ProcessEvent(event);
}

// Counts without clearing the record, so callers take a baseline first and compare differences.
size_t selector_boxes() {
    size_t n = 0;
    for (const auto& box : message_box_hook().shown) {
        if (box.message == "Bad Rotation Selector" && box.title == "Message") ++n;
    }
    return n;
}

}  // namespace

TEST(RotateControls, SliderAnglesOfAViewPoint) {
    const struct {
        double theta, phi;
        int polar, azimuth;
    } rows[] = {
        {pi / 3, 1.375 * pi, 59, -112},  // 60 degrees come out just below 60
        {0, 0, 0, 0},
        {pi, -1.5 * pi, 180, 90},
        {pi / 2, 0.75 * pi, 90, 135},
        {pi / 4, -0.25 * pi, 45, -45},
        {pi / 6, 2 * pi, 29, 0},
    };
    // Azimuths wrap into the slider's range and lose their fraction toward zero: 1.375 pi is 247.5
    // degrees, which wraps to -112.5 and gives -112, while -1.5 pi is -270 and wraps to 90. No
    // rounding up takes place, which is why pi / 6 is expected as 29.
    for (const auto& row : rows) {
        const SliderAngles a = slider_angles(row.theta, row.phi);
        EXPECT_EQ(a.polar, row.polar) << row.theta << " " << row.phi;
        EXPECT_EQ(a.azimuth, row.azimuth) << row.theta << " " << row.phi;
    }
}

TEST(RotateControls, TurnAPlotPaneLiveOrOnRedrawAndCloseReleasingThePlotLock) {
    global_data().keep_running = true;
    const fs::path script = fs::current_path() / "turned.pde";
    std::ofstream(script) << heat_script;
    PageItem* job = book().GUIcreatejob(script.string().c_str(), job_script, false, false);
    ASSERT_NE(job, nullptr);
    book().runjob(job, false);
    // The panes are read only after the run has gone idle; before that there need not be a plot to
    // turn.
    ASSERT_TRUE(
        run_until([&] { return job->mode == 10 && job->job->state.load() == PDEIdle; }, 60000));
    auto* page = static_cast<GUIPage*>(job->script_page);
    PDEPanel* panel = page->plot_panel;
    JobSidePanel* side = page->side_panel;
    PlotPane* pane = panel->getplot(1);
    ASSERT_NE(pane->plot, nullptr);
    // A reference, not a copy: the later checks see what the controls write into the plot.
    ViewPoint& view = pane->plot->view;
    view.theta = pi / 3;
    view.phi = 1.375 * pi;
    // Any value other than 3 would do here; it shows that opening the controls resets the
    // distance.
    view.distance = 7;
    pane->rotation = 0;  // a contour cannot be turned

    // Taken before the controls open, so the render done by opening counts as the first box.
    const size_t boxes = selector_boxes();
    pane->rotate();
    // The page keeps the controls under a more general type, so the cast also checks that the
    // right kind of window was created.
    auto* controls = dynamic_cast<RotateControls*>(page->rotate_controls);
    ASSERT_NE(controls, nullptr);
    EXPECT_EQ(side->rotate_controls, controls);
    EXPECT_EQ(controls->target, pane);
    EXPECT_EQ(controls->active, 1);
    EXPECT_TRUE(controls->IsShown());
    EXPECT_EQ(controls->polar_slider->GetValue(), 59);
    EXPECT_EQ(controls->azimuth_slider->GetValue(), -112);
    EXPECT_EQ(controls->polar_slider->GetMin(), 0);
    EXPECT_EQ(controls->polar_slider->GetMax(), 180);
    EXPECT_EQ(controls->azimuth_slider->GetMin(), -180);
    EXPECT_EQ(controls->azimuth_slider->GetMax(), 180);
    // The pane is rendered at once with the whole-degree angles at distance 3.
    EXPECT_EQ(pane->view_point, &view);
    // Opening writes the slider values back: theta was 60 degrees and is now exactly 59, and the
    // distance went from 7 to 3.
    EXPECT_EQ(view.distance, 3);
    EXPECT_NEAR(view.theta, 59 * pi / 180, 1e-12);
    EXPECT_NEAR(view.phi, -112 * pi / 180, 1e-12);
    EXPECT_EQ(selector_boxes(), boxes + 1);
    // The view pane takes the place of the mesh pane while a rotation is open; closing swaps them
    // back.
    EXPECT_EQ(side->mesh_pane_mode, 0);
    EXPECT_TRUE(side->view_pane->IsShown());
    EXPECT_FALSE(side->mesh_pane->IsShown());

    // Live: every scroll event renders the pane.
    EXPECT_EQ(controls->mode_button->GetLabel(), "switch to Static Redraw");
    EXPECT_FALSE(controls->redraw_button->IsEnabled());
    scroll(controls, controls->polar_slider, 40, wxEVT_SCROLL_THUMBTRACK);
    scroll(controls, controls->azimuth_slider, 10, wxEVT_SCROLL_CHANGED);
    // One box from opening plus one for each of the two scroll events, although the events are of
    // different types.
    EXPECT_EQ(selector_boxes(), boxes + 3);
    EXPECT_NEAR(view.theta, 40 * pi / 180, 1e-12);
    EXPECT_NEAR(view.phi, 10 * pi / 180, 1e-12);
    // Static: only Redraw renders.
    click(controls, 1331);
    EXPECT_EQ(controls->mode_button->GetLabel(), "switch to Live Redraw");
    EXPECT_TRUE(controls->redraw_button->IsEnabled());
    // The slider now stands at 120 while the view point keeps 40 degrees; the difference stays
    // pending until Redraw is clicked.
    scroll(controls, controls->polar_slider, 120, wxEVT_SCROLL_LINEDOWN);
    EXPECT_EQ(selector_boxes(), boxes + 3);
    EXPECT_NEAR(view.theta, 40 * pi / 180, 1e-12);
    click(controls, 1334);
    EXPECT_EQ(selector_boxes(), boxes + 4);
    EXPECT_NEAR(view.theta, 120 * pi / 180, 1e-12);
    // Selectors beyond 5 cannot be turned either.
    pane->rotation = 6;
    click(controls, 1334);
    EXPECT_EQ(selector_boxes(), boxes + 5);
    pane->rotation = 0;

    // Close: the Mesh pane is back and the menu's plot lock released.
    PDEData* run = *panel->run;
    ASSERT_NE(run, nullptr);
    // The test takes the lock itself and hands it to the panel through held_lock, standing in for
    // the plot menu.
    ASSERT_TRUE(run->plot_lock.try_lock("test", thread_index()));
    panel->held_lock = &run->plot_lock;
    click(controls, 1335);
    EXPECT_EQ(controls->active, 0);
    EXPECT_FALSE(controls->IsShown());
    EXPECT_EQ(side->mesh_pane_mode, 1);
    EXPECT_FALSE(side->view_pane->IsShown());
    EXPECT_EQ(panel->held_lock, nullptr);
    // Taking the lock once more shows that closing really unlocked it and did not just clear the
    // pointer. It is unlocked again at once because a later stage needs it free.
    EXPECT_TRUE(run->plot_lock.try_lock("test", thread_index()));
    run->plot_lock.unlock("test");

    // The live flag survives closing; the BigPane turns the grid pane it shows.
    panel->GUIexplode(1);
    ASSERT_EQ(panel->exploded, 1);
    panel->big_pane->rotate();
    EXPECT_EQ(dynamic_cast<RotateControls*>(page->rotate_controls), controls);
    EXPECT_EQ(controls->target, pane);
    EXPECT_EQ(controls->active, 1);
    EXPECT_EQ(controls->mode_button->GetLabel(), "switch to Live Redraw");
    // A double click that restores the enlarged pane ends the rotation.
    panel->held_lock = nullptr;
    wxMouseEvent twice(wxEVT_LEFT_DCLICK);
    panel->big_pane->OnDoubleClick(twice);
    EXPECT_EQ(controls->active, 0);
    EXPECT_EQ(side->mesh_pane_mode, 1);
    // The rotation ends within the double click, but the pane is restored only once events are
    // processed, so this has to wait for exploded to turn negative.
    ASSERT_TRUE(run_until([&] { return panel->exploded < 0; }));

    // Closing the job ends an open rotation and releases the lock at once.
    pane->rotate();
    ASSERT_EQ(controls->active, 1);
    ASSERT_TRUE(run->plot_lock.try_lock("test", thread_index()));
    panel->held_lock = &run->plot_lock;

    // A view job has no run: the controls only take their target.
    const fs::path stored = fs::current_path() / "turned_output" / "turned.pg8";
    // The run wrote this file. It is the input of the view job below, so its presence is checked
    // before the script job goes away.
    ASSERT_TRUE(fs::exists(stored));
    book().closefile(job, true);
    // Read straight after closefile, before the wait below processes the events that finish the
    // job's removal.
    EXPECT_EQ(controls->active, 0);
    EXPECT_EQ(panel->held_lock, nullptr);
    ASSERT_TRUE(run_until([&] { return PageItem::chain_head() == nullptr; }));
    PageItem* view_job = nullptr;
    answering(wxID_YES, [&] {
        view_job = book().GUIcreatejob(stored.c_str(), job_view, false, false);
        ASSERT_NE(view_job, nullptr);
        auto* reader = static_cast<ViewThread*>(view_job->view_thread);
        // The pane is fetched only after the reader has counted something as handled, since the
        // file is read apart from this test's own flow.
        EXPECT_TRUE(run_until([&] { return reader->handled.load() >= 1; }));
    });
    auto* view_page = static_cast<ViewPage*>(view_job->view_page);
    PlotPane* shown = view_page->plot_panel->getplot(1);
    const size_t before = selector_boxes();
    shown->rotate();
    auto* view_controls = dynamic_cast<RotateControls*>(view_page->rotate_controls);
    ASSERT_NE(view_controls, nullptr);
    EXPECT_EQ(view_controls->target, shown);
    EXPECT_EQ(view_controls->active, 0);
    // An unchanged count means that no render was even attempted, in line with active staying 0.
    EXPECT_EQ(selector_boxes(), before);
    book().closefile(view_job, true);
    ASSERT_TRUE(run_until([&] { return PageItem::chain_head() == nullptr; }));
}
