// The plot panel of a job page in a real window: panes made from a job
// thread, captions and plots given to them, plot groups and the grid,
// enlarging and restoring a pane, and the drawings that show in the panes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HeatScript.h"
#include "DrawList.h"
#include "FDrawing.h"
#include "GuiTesting.h"
#include "JobPageFrame.h"
#include "GuiWindows.h"
#include "JobSidePanel.h"
#include "PDEPage.h"
#include "PDEPanel.h"
#include "PageList.h"
#include "PageStack.h"
#include "PlotPane.h"
#include "RecordingSurface.h"
#include "ThreadTesting.h"
#include "WPlayList.h"
#include "containers/NVector.h"
#include "domain/DrawingTarget.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "control/PlotPanelFront.h"
#include "control/TaskList.h"
#include "plot/Plot.h"
#include "runtime/BFile.h"
#include "runtime/RTException.h"

namespace fs = std::filesystem;

namespace {

/// A job page 800 x 600 in a frame, with its panel; a job record outside
/// the job chain.
class PanelFixture : public testing::Test {
protected:
    void SetUp() override {
        page = show_job_page(frame, &item, "panel", 800, 600);
        panel = page->plot_panel;
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(run_until([&] { return panel->GetClientSize() == wxSize(800, 600); }, 3000));
    }
    void TearDown() override {
        frame->Destroy();
        run_until([] { return false; }, 50);
    }
    /// Runs `body` on a job thread while the test serves the queue.
    void on_worker(const std::function<void()>& body) {
        std::atomic<bool> done{false};
        Worker worker([&] {
            body();
            done = true;
        });
        ASSERT_EQ(worker.start(), 0);
        EXPECT_TRUE(run_until([&] { return done.load(); }));
        worker.wait();
    }
    std::string caption(int i) const {
        return panel->getplot(i)->caption_box->GetLabel().utf8_string();
    }
    wxFrame* frame = nullptr;
    PageItem item;
    GUIPage* page = nullptr;
    PDEPanel* panel = nullptr;
};

/// A plot of kind 1 or an OpenGL kind, without a run.
std::unique_ptr<Plot> make_plot(int kind) {
    return std::unique_ptr<Plot>(Plot::make(kind, nullptr));
}

}  // namespace

TEST_F(PanelFixture, RunControlMakesNamedPanesFromTheJobThread) {
    PlotPanelFront* front = plot_panel_front();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(item.plot_panel, panel);
    EXPECT_EQ(panel->pane_count, -1);
    on_worker([&] { front->createplotpanel(panel, 3, 8); });
    ASSERT_EQ(panel->pane_count, 3);
    ASSERT_EQ(panel->panes.size(), 5u);
    EXPECT_EQ(panel->panes[0], page->side_panel->mesh_pane);
    EXPECT_EQ(panel->panes[0]->owner, panel);
    EXPECT_EQ(caption(1), "Plot1");
    EXPECT_EQ(caption(2), "Plot2");
    EXPECT_EQ(caption(3), "Debug");
    PlotPane* big = panel->big_pane;
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(panel->panes[4], big);
    EXPECT_EQ(big->caption_box->GetLabel(), "BigPane");
    EXPECT_FALSE(big->IsShown());
    for (int i = 1; i <= 3; ++i) {
        PlotPane* pane = panel->getplot(i);
        EXPECT_EQ(pane->pane_number, i);
        EXPECT_EQ(pane->owner, panel);
        EXPECT_EQ(pane->shown, 1);
        EXPECT_EQ(pane->grid_member, 1);
    }

    // Captions from the job thread; pane 0 and numbers above n are ignored.
    on_worker([&] {
        front->setcaption(panel, 1, "u contours");
        front->setcaption(panel, 0, "zero");
        front->setcaption(panel, 4, "four");
    });
    EXPECT_EQ(caption(1), "u contours");
    EXPECT_EQ(big->caption_box->GetLabel(), "BigPane");

    // A re-run: new grid panes, the same BigPane, entry n + 1 empty.
    PlotPane* old_first = panel->getplot(1);
    wxWindowID old_id = old_first->GetId();
    on_worker([&] { front->createplotpanel(panel, 2, 8); });
    ASSERT_EQ(panel->pane_count, 2);
    ASSERT_EQ(panel->panes.size(), 4u);
    EXPECT_EQ(caption(1), "Plot1");
    EXPECT_EQ(caption(2), "Debug");
    EXPECT_NE(panel->getplot(1)->GetId(), old_id);
    EXPECT_EQ(panel->big_pane, big);
    EXPECT_EQ(panel->panes[3], nullptr);
    run_until([] { return false; }, 50);
    EXPECT_EQ(wxWindow::FindWindowById(old_id, panel), nullptr);
}

TEST_F(PanelFixture, StoredValuesIgnorePaneZeroAndNumbersAboveN) {
    panel->createplotpanel(2, 8);
    auto plot = make_plot(1);
    for (int i : {0, 3, -1}) {
        panel->setmodemap(i, 7, 8, 9);
        panel->setplotseq(i, 5);
        panel->attachplot(i, plot.get());
    }
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(panel->getplot(i)->plot, nullptr);
        EXPECT_EQ(panel->getplot(i)->mode_number, 0);
        EXPECT_EQ(panel->getplot(i)->frame_number, 0);
    }
    EXPECT_EQ(panel->getplot(3), nullptr);
    panel->setmodemap(2, 7, 8, 9);
    panel->setplotseq(1, 5);
    EXPECT_EQ(panel->getplot(2)->plot_number, 7);
    EXPECT_EQ(panel->getplot(2)->mode_number, 8);
    EXPECT_EQ(panel->getplot(2)->frame_number, 9);
    EXPECT_EQ(panel->getplot(1)->frame_number, 5);
    panel->set_menu_enabled(2, true);
    EXPECT_EQ(panel->getplot(2)->rotate_allowed, 1);

    // An OpenGL plot switches its pane to the OpenGL view, from any thread.
    auto surface = make_plot(21);
    on_worker([&] { panel->attachplot(1, surface.get()); });
    EXPECT_EQ(panel->getplot(1)->plot, surface.get());
    EXPECT_TRUE(run_until([&] { return panel->getplot(1)->isglview(); }, 3000));
    panel->attachplot(2, plot.get());
    EXPECT_FALSE(panel->getplot(2)->isglview());
}

TEST_F(PanelFixture, PlotGroupsAndTheGrid) {
    panel->createplotpanel(3, 8);
    NVector group;
    group.push(2);
    group.push(3);
    on_worker([&] {
        task_list().push_wait("test", task_displayplotgroup, panel, 0, &group, 0, nullptr,
                              thread_index());
    });
    EXPECT_FALSE(panel->getplot(1)->IsShown());
    EXPECT_TRUE(panel->getplot(2)->IsShown());
    EXPECT_TRUE(panel->getplot(3)->IsShown());
    EXPECT_EQ(panel->visible, 2);
    // Two panes in 800 x 600: side by side (u = 98.75 against 97 stacked).
    EXPECT_EQ(panel->columns, 2);
    EXPECT_EQ(panel->getplot(2)->GetPosition(), wxPoint(5, 9));
    EXPECT_EQ(panel->getplot(3)->GetPosition(), wxPoint(5 + panel->column_pitch, 9));

    // All panes, then one pane alone fills the panel.
    on_worker([&] {
        task_list().push_wait("test", task_displayall, panel, 0, nullptr, 0, nullptr,
                              thread_index());
    });
    EXPECT_EQ(panel->visible, 3);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(panel->getplot(i)->IsShown());
    NVector one;
    one.push(1);
    panel->displayplotgroup(one);
    EXPECT_EQ(panel->getplot(1)->GetRect(), wxRect(5, 9, 788, 591));
    EXPECT_EQ(panel->visible, 1);

    // The job thread's clearing names its job record.
    on_worker([&] {
        task_list().push_wait("test", task_clearplotpanel, &item, 1, nullptr, 0, nullptr,
                              thread_index());
    });
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(panel->getplot(i)->IsShown());
        EXPECT_EQ(panel->getplot(i)->shown, 0);
    }
    EXPECT_EQ(panel->visible, 0);

    // An empty group hides every grid pane.
    panel->displayall();
    panel->displayplotgroup(NVector());
    EXPECT_EQ(panel->visible, 0);
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(panel->getplot(i)->IsShown());
}

TEST_F(PanelFixture, EnlargeAndRestore) {
    panel->createplotpanel(3, 8);
    panel->setcaption(2, "second");
    panel->displayall();
    PlotPane* big = panel->big_pane;
    PageList page;
    panel->getplot(2)->show_page(&page);
    panel->setmodemap(2, 4, 1, 6);

    // From a job thread the request is queued and not waited for.
    std::atomic<bool> returned{false};
    Worker worker([&] {
        panel->explode(2);
        returned = true;
    });
    ASSERT_EQ(worker.start(), 0);
    worker.wait();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(panel->exploded, -1);
    ASSERT_TRUE(run_until([&] { return panel->exploded == 2; }));
    EXPECT_TRUE(big->IsShown());
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(panel->getplot(i)->IsShown());
    EXPECT_EQ(big->caption_box->GetLabel(), "second");
    EXPECT_EQ(big->page(), &page);
    EXPECT_EQ(big->shown_pane, 2);
    EXPECT_EQ(big->plot_number, 4);
    EXPECT_EQ(big->frame_number, 6);
    // 4:3 inside 790 x 596.
    EXPECT_EQ(big->GetRect(), wxRect(5, 9, 790, 592));

    // A repaint of pane 2 now repaints the BigPane.
    int big_paints = 0;
    big->data_area->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
        ++big_paints;
        e.Skip();
    });
    run_until([] { return false; }, 100);
    big_paints = 0;
    on_worker([&] { panel->redraw_pane(2); });
    EXPECT_TRUE(run_until([&] { return big_paints > 0; }, 3000));

    // Another pane while one is enlarged: the grid stays hidden.
    panel->setcaption(3, "third");
    panel->explode(3);
    EXPECT_EQ(panel->exploded, 3);
    EXPECT_EQ(big->caption_box->GetLabel(), "third");
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(panel->getplot(i)->IsShown());

    // A resize while enlarged enlarges again at the new size.
    frame->SetClientSize(600 + global_data().side_panel_width, 600);
    ASSERT_TRUE(run_until([&] { return big->GetSize().x == 590; }, 3000));
    EXPECT_EQ(big->GetRect(), wxRect(5, 9, 590, 442));
    EXPECT_EQ(panel->exploded, 3);
    EXPECT_TRUE(big->IsShown());

    // Restoring a pane that is not the enlarged one does nothing.
    panel->implode(2);
    EXPECT_EQ(panel->exploded, 3);
    Worker restore([&] { panel->implode(3); });
    ASSERT_EQ(restore.start(), 0);
    restore.wait();
    ASSERT_TRUE(run_until([&] { return panel->exploded == -1; }));
    EXPECT_FALSE(big->IsShown());
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(panel->getplot(i)->IsShown());
    panel->getplot(2)->show_page(nullptr);
}

TEST_F(PanelFixture, DrawingsShowInTheirPanes) {
    panel->createplotpanel(2, 8);
    panel->displayall();
    PlotPane* pane = panel->getplot(1);
    fs::path picture = fs::temp_directory_path() / ("panel_" + std::to_string(getpid()));
    bool there = false;
    std::atomic<int> explode_queued{0};
    on_worker([&] {
        FDrawing drawing(nullptr, nullptr);
        drawing.connect(pane, panel);
        // The pane's handle shows the drawing's page.
        if (pane->page() != drawing.page) return;
        drawing.page->DataList->color(3, 3);
        drawing.page->DataList->rect_op(DLrectfill, SRect2{0, 0, 1, 1});
        drawing.swap_redraw();
        drawing.set_menu_enabled(true);
        drawing.explode();
        // Queued, not waited for. The GUI thread keeps running its queue
        // meanwhile, so it may already have taken the task: at most one is
        // left, and the enlarged pane below shows it ran.
        const TaskList& q = task_list();
        for (int k = 1; k <= q.count(); ++k)
            if (q.record(k).code == task_explode) ++explode_queued;
        drawing.exportplot(picture.string().c_str(), 4, 400, 1);
        there = fs::exists(picture.string() + ".png");
    });
    EXPECT_LE(explode_queued.load(), 1);
    EXPECT_EQ(pane->rotate_allowed, 1);
    EXPECT_TRUE(there);
    EXPECT_EQ(panel->exploded, 1);
    // The drawing is gone: so is the pane's page.
    EXPECT_EQ(pane->page(), nullptr);
    wxImage image;
    ASSERT_TRUE(image.LoadFile(picture.string() + ".png", wxBITMAP_TYPE_PNG));
    EXPECT_EQ(image.GetWidth(), 400);
    fs::remove(picture.string() + ".png");
}

namespace {

/// Every call of the page's four lists replayed at 640 x 480.
std::vector<std::string> recorded(PageList* page) {
    RecordingSurface surface;
    WPlayList player(640, 480, 0, 1);
    for (DrawList* list : {page->DataList, page->LabelList, page->HeaderList, page->FooterList})
        player.replay(list, surface, true);
    return surface.calls;
}

void skip_counted(BFile& f) {
    std::vector<char> text(f.read_u16() + 1);
    f.read(text.data(), static_cast<int>(text.size()) - 1);
}

}  // namespace

TEST(PlotPanelRun, ARunShowsItsPlotAsTheFileStoresIt) {
    global_data().keep_running = true;
    const fs::path script = fs::current_path() / "heat.pde";
    std::ofstream(script) << heat_script;
    PageStack& book = *gui_windows().notebook;
    PageItem* job = book.GUIcreatejob(script.string().c_str(), job_script, false, false);
    ASSERT_NE(job, nullptr);
    book.runjob(job, false);
    ASSERT_TRUE(
        run_until([&] { return job->mode == 10 && job->job->state.load() == PDEIdle; }, 60000));
    PDEPanel* panel = static_cast<GUIPage*>(job->script_page)->plot_panel;
    ASSERT_EQ(panel->pane_count, 1);
    PlotPane* pane = panel->getplot(1);
    EXPECT_TRUE(pane->IsShown());
    // The caption is the plot's title: its expression.
    EXPECT_EQ(pane->caption_box->GetLabel(), "u");
    ASSERT_NE(pane->page(), nullptr);
    ASSERT_NE(pane->plot, nullptr);
    const std::vector<std::string> shown = recorded(pane->page());
    EXPECT_GT(shown.size(), 100u);

    // The stored page, read into a second panel of the same size.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "second");
    PageItem item;
    auto* page = new GUIPage(frame, &item, true, wxDefaultPosition, wxDefaultSize);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page, 1, wxEXPAND, 0);
    frame->SetSizer(sizer);
    frame->SetClientSize(panel->GetClientSize());
    frame->Show();
    PDEPanel* second = page->plot_panel;
    second->createplotpanel(1, 8);
    BFile f;
    ASSERT_TRUE(f.open_read(4096, "heat_output/heat.pg8"));
    // The file header, the group header and the plot record.
    skip_counted(f);
    skip_counted(f);
    for (int k = 0; k < 5; ++k) f.read_i16();
    char group[40];
    f.read(group, sizeof group);
    for (int k = 0; k < 4; ++k) f.read_i16();
    skip_counted(f);
    f.read_i16();
    EXPECT_EQ(f.read_i16(), PlotKinds::contour);
    second->GUIreadplot(f, 1, true, false);
    ASSERT_NE(second->getplot(1)->page(), nullptr);
    EXPECT_EQ(recorded(second->getplot(1)->page()), shown);
    // A list that is not the pane's: the error reaches the caller.
    BFile again;
    ASSERT_TRUE(again.open_read(4096, "heat_output/heat.pg8"));
    EXPECT_THROW(second->GUIreadplot(again, 1, true, false), RTException);
    // Also from a job thread, through task 23.
    std::atomic<bool> done{false}, thrown{false};
    Worker reader([&] {
        try {
            second->readplot(again, 1, true, false);
        } catch (const RTException&) {
            thrown = true;
        }
        done = true;
    });
    ASSERT_EQ(reader.start(), 0);
    EXPECT_TRUE(run_until([&] { return done.load(); }));
    reader.wait();
    EXPECT_TRUE(thrown.load());
    f.close_read();
    again.close_read();
    frame->Destroy();

    book.closefile(job, true);
    ASSERT_TRUE(run_until([&] { return PageItem::chain_head() == nullptr; }));
}

namespace {

/// The pages swapped in by task 43, in order (the GUI thread's record).
std::vector<void*> g_swapped;
TaskSide g_swap_side = nullptr;

void counting_swap(TaskRecord& task) {
    g_swapped.push_back(task.ptr1);
    g_swap_side(task);
}

const char* const monitored_script =
    "TITLE 'monitored heat'\n"
    "SELECT\n"
    "  ERRLIM = 1e-5\n"
    "VARIABLES\n"
    "  u\n"
    "EQUATIONS\n"
    "  u: div(grad(u)) + 4 = 0\n"
    "BOUNDARIES\n"
    "  REGION 1\n"
    "    START(0, 0) VALUE(u) = 0\n"
    "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "MONITORS\n"
    "  CONTOUR(u)\n"
    "PLOTS\n"
    "  CONTOUR(u)\n"
    "  ELEVATION(u) FROM (0, 0.5) TO (1, 0.5)\n"
    "END\n";

}  // namespace

TEST(PlotPanelRun, AMonitorAndTwoPlotsGetTheirPanesAndTheMonitorAPagePerGrid) {
    global_data().keep_running = true;
    const fs::path script = fs::current_path() / "monitored.pde";
    std::ofstream(script) << monitored_script;
    PageStack& book = *gui_windows().notebook;
    PageItem* job = book.GUIcreatejob(script.string().c_str(), job_script, false, false);
    ASSERT_NE(job, nullptr);
    g_swap_side = TaskList::side(task_page_swap);
    TaskList::set_side(task_page_swap, counting_swap);
    g_swapped.clear();
    auto idle = [&] { return job->mode == 10 && job->job->state.load() == PDEIdle; };
    book.runjob(job, false);
    const bool ended = run_until(idle, 60000);
    TaskList::set_side(task_page_swap, g_swap_side);
    ASSERT_TRUE(ended);

    PDEPanel* panel = static_cast<GUIPage*>(job->script_page)->plot_panel;
    PDEData* p = job->job->problem;
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(panel->pane_count, 3);
    ASSERT_EQ(p->monitor_numbers.length, 1);
    ASSERT_EQ(p->plot_numbers.length, 2);
    std::vector<Plot*> plots = {p->plot_list[p->monitor_numbers[1]],
                                p->plot_list[p->plot_numbers[1]], p->plot_list[p->plot_numbers[2]]};
    for (int k = 0; k < 3; ++k) {
        Plot* plot = plots[static_cast<size_t>(k)];
        ASSERT_NE(plot, nullptr);
        EXPECT_EQ(plot->pane, k + 1);
        PlotPane* pane = panel->getplot(k + 1);
        EXPECT_EQ(pane->plot, plot);
        auto* drawing = dynamic_cast<FDrawing*>(plot->drawing);
        ASSERT_NE(drawing, nullptr);
        EXPECT_EQ(pane->page(), drawing->page);
        EXPECT_EQ(pane->caption_box->GetLabel().utf8_string(),
                  plot->titles.count >= 1 ? plot->titles[1].c_str() : "");
    }
    // The final plots show the PLOTS group.
    EXPECT_FALSE(panel->getplot(1)->IsShown());
    EXPECT_TRUE(panel->getplot(2)->IsShown());
    EXPECT_TRUE(panel->getplot(3)->IsShown());
    // The monitor drew a new page after every grid.
    const void* monitor_page = dynamic_cast<FDrawing*>(plots[0]->drawing)->page;
    const long monitor_pages = std::count(g_swapped.begin(), g_swapped.end(), monitor_page);
    EXPECT_GT(p->grid_number, 1);
    EXPECT_EQ(monitor_pages, p->grid_number);

    // A second run: new grid panes, the same BigPane.
    PlotPane* big = panel->big_pane;
    const wxWindowID first = panel->getplot(1)->GetId();
    book.runjob(job, false);
    ASSERT_TRUE(run_until([&] { return job->mode == 6; }, 20000));
    ASSERT_TRUE(run_until(idle, 60000));
    EXPECT_EQ(panel->big_pane, big);
    EXPECT_NE(panel->getplot(1)->GetId(), first);

    book.closefile(job, true);
    ASSERT_TRUE(run_until([&] { return PageItem::chain_head() == nullptr; }));
}

TEST(PlotPanelRun, AnEigenvalueRunNumbersItsCaptionsByMode) {
    global_data().keep_running = true;
    const fs::path script = fs::current_path() / "modes.pde";
    std::ofstream(script) << "TITLE 'modes'\n"
                             "SELECT\n"
                             "  MODES = 2\n"
                             "VARIABLES\n"
                             "  u\n"
                             "EQUATIONS\n"
                             "  u: del2(u) + lambda*u = 0\n"
                             "BOUNDARIES\n"
                             "  REGION 1\n"
                             "    START(0, 0) VALUE(u) = 0\n"
                             "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                             "PLOTS\n"
                             "  CONTOUR(u)\n"
                             "END\n";
    PageStack& book = *gui_windows().notebook;
    PageItem* job = book.GUIcreatejob(script.string().c_str(), job_script, false, false);
    ASSERT_NE(job, nullptr);
    book.runjob(job, false);
    ASSERT_TRUE(
        run_until([&] { return job->mode == 10 && job->job->state.load() == PDEIdle; }, 60000));
    PDEPanel* panel = static_cast<GUIPage*>(job->script_page)->plot_panel;
    PDEData* p = job->job->problem;
    ASSERT_NE(p, nullptr);
    // Pane 1 holds the eigenvalue page, one more than the plots.
    EXPECT_EQ(panel->pane_count, p->display_count + 1);
    ASSERT_NE(panel->getplot(1)->page(), nullptr);
    std::vector<std::string> captions;
    for (int i = 2; i <= panel->pane_count; ++i)
        captions.push_back(panel->getplot(i)->caption_box->GetLabel().utf8_string());
    EXPECT_EQ(captions, (std::vector<std::string>{"u #1", "u #2"}));
    book.closefile(job, true);
    ASSERT_TRUE(run_until([&] { return PageItem::chain_head() == nullptr; }));
}
