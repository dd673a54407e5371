// Pages of display lists: export viewports, swaps of the whole page, and the
// page and picture tasks that other threads hand to the GUI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../engine/control/ControlTesting.h"
#include "FDrawing.h"
#include "GraphicsTesting.h"
#include "PageList.h"
#include "plot/Palette.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/TaskList.h"
#include "runtime/BThread.h"

namespace {

/// Keeps the messages of the boxes the queue shows.
class BoxRecorder : public DialogFront {
public:
    // Installs this object as the dialog front for its whole lifetime. The destructor resets the
    // front to null rather than to an earlier one, so two recorders must not overlap.
    BoxRecorder() { set_dialog_front(this); }
    ~BoxRecorder() override { set_dialog_front(nullptr); }
    // Stores "title: message", with a null title or message taken as empty text. The lock is
    // needed because a box may be shown from a job thread while the test reads the list.
    void askok(void*, const char* title, const char* message, int, bool) override {
        std::lock_guard<std::mutex> lock(mutex_);
        boxes_.push_back(std::string(title ? title : "") + ": " + (message ? message : ""));
    }
    // Answers with the bool it was handed and records nothing, so only askok messages ever reach
    // boxes().
    bool askyesno(void*, const char*, const char*, bool d, int, bool) override { return d; }
    void pause_quit(void*, const char*, const char*, bool) override {}
    int yesnodlg(void*, const char*, const char*, const char*, const char*, const char*,
                 bool) override {
        return 1;
    }
    bool get_double(void*, double*, const char*, const char*) override { return false; }
    // Returns a copy made under the lock, so the caller can inspect it while other threads go on
    // adding boxes.
    std::vector<std::string> boxes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> boxes_;
};

/// Runs `body` on a registered job thread while this (GUI) thread waits for
/// `queued` tasks to arrive, checks `before_drain`, then drains the queue
/// until the thread is done.
void run_on_job_thread(const std::function<void()>& body, int queued,
                       const std::function<void()>& before_drain) {
    BodyThread thread(body);
    ASSERT_EQ(thread.start(), 0);
    // One limit of ten seconds covers both loops below, so a thread that never posts or never
    // finishes fails the test instead of hanging it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Only the count is polled here and no task is run, which lets before_drain see the queue and
    // the page as the job thread left them.
    while (task_list().count() < queued && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(task_list().count(), queued);
    // The bodies used here make one call each, so a thread still unfinished at this point shows
    // that the call waits for its queued task.
    EXPECT_FALSE(thread.finished);
    before_drain();
    // Draining is repeated because the job thread needs some time after its task has run to wake
    // up and set finished.
    while (!thread.finished && std::chrono::steady_clock::now() < limit) {
        task_list().run_all(0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(thread.finished);
    thread.wait();
}

// Each test runs once per program kind, so the hand-over to the GUI thread is checked for the gui
// and the batch program alike.
class PageTasks : public testing::TestWithParam<ProgramKind> {
protected:
    void SetUp() override {
        set_program_kind(GetParam());
        register_graphics_tasks();
        process_palette().init(7);
    }
    void TearDown() override {
        // Tasks left by a failed test are run here so that the next test starts with an empty
        // queue. The program kind is global and goes back to gui for tests outside this suite.
        task_list().run_all(0);
        set_program_kind(ProgramKind::gui);
    }
    // As a member it is installed before SetUp and removed after TearDown, so boxes shown while
    // TearDown drains the queue are still caught.
    BoxRecorder boxes_;
};

}  // namespace

TEST(PageListTest, ExportViewportsAndTheirRestore) {
    PageList page;
    // These odd areas show what the calls below overwrite: the data list loses its area for good,
    // while the GL box list keeps its own throughout.
    page.DataList->set_viewport(0.3f, 0.3f, 0.4f, 0.4f);
    page.GLBoxList->set_viewport(0.1f, 0.2f, 0.3f, 0.4f);
    page.set_export_viewports();
    // Rows are x0, y0, x1, y1 for lists 1 to 4: data on the left, labels on the right, header
    // strip on top, footer strip at the bottom.
    const float areas[4][4] = {
        {0.02f, 0.09f, 0.66f, 0.94f}, {0.66f, 0.09f, 1, 0.94f}, {0, 0.94f, 1, 1}, {0, 0, 1, 0.09f}};
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const DrawList* l = page.list(n);
        EXPECT_EQ(l->x0, areas[n - 1][0]);
        EXPECT_EQ(l->y0, areas[n - 1][1]);
        EXPECT_EQ(l->x1, areas[n - 1][2]);
        EXPECT_EQ(l->y1, areas[n - 1][3]);
    }
    EXPECT_EQ(page.GLBoxList->x0, 0.1f);
    page.restore_viewports();
    for (int n = 1; n <= 4; ++n) {
        const DrawList* l = page.list(n);
        // Restoring means the whole page, 0 to 1 both ways, not the area a list had before the
        // export: the data list does not return to 0.3..0.4.
        EXPECT_TRUE(l->x0 == 0 && l->y0 == 0 && l->x1 == 1 && l->y1 == 1) << n;
    }
    EXPECT_EQ(page.GLBoxList->x0, 0.1f);
    // List numbers run from 1 to 5, and a number outside that range gives null.
    EXPECT_EQ(page.list(0), nullptr);
    EXPECT_EQ(page.list(6), nullptr);
}

TEST(PageListTest, ASwapShowsNoStaleHeaderOrFooter) {
    PageList page;
    for (int n = 1; n <= 5; ++n) page.list(n)->move(0.5f, 0.5f);
    page.swap();
    for (int n = 1; n <= 5; ++n) EXPECT_FALSE(page.list(n)->is_empty()) << n;
    // Only two lists get new ops before the second swap. The other three must come out empty, so a
    // swap has to replace the shown ops even where nothing new was drawn.
    page.DataList->draw(1, 1);
    page.LabelList->draw(1, 1);
    page.swap();
    EXPECT_EQ(codes(display_ops(*page.DataList)), std::vector<int>{DLdraw});
    EXPECT_FALSE(page.LabelList->is_empty());
    EXPECT_TRUE(page.HeaderList->is_empty());
    EXPECT_TRUE(page.FooterList->is_empty());
    EXPECT_TRUE(page.GLBoxList->is_empty());

    // A merge appends the new ops to the shown ones, whereas a swap replaces them: the earlier
    // draw stays and the move follows it.
    page.DataList->move(0, 0);
    page.merge();
    EXPECT_EQ(codes(display_ops(*page.DataList)), (std::vector<int>{DLdraw, DLmove}));
    page.clear_display();
    EXPECT_TRUE(page.DataList->is_empty());
    page.release();
    EXPECT_EQ(page.DataList, nullptr);
    page.swap();  // nothing left to act on
}

TEST(PageListTest, OutlineNamesEachList) {
    PageList page;
    FILE* f = std::tmpfile();
    page.outline(f, "Pane1");
    std::rewind(f);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) text += buf;
    std::fclose(f);
    char head[64];
    // The heading holds the address of the page, so the expected text has to be built at run time.
    std::snprintf(head, sizeof head, "Pane1 PageList Outline %p\n", static_cast<void*>(&page));
    EXPECT_EQ(text.rfind(head, 0), 0u);
    size_t at = 0;
    for (const char* name : {"DataList", "LabelList", "HeaderList", "FooterList", "GLBoxList"}) {
        // Each search starts where the previous name was found, which checks the order of the
        // lists as well as their presence.
        at = text.find(std::string("DrawList::outline ") + name + "(", at);
        EXPECT_NE(at, std::string::npos) << name;
    }
}

TEST_P(PageTasks, DestroyingAPageOnAJobThreadWaitsForTheGuiThread) {
    ThreadContext* gui = current_context();
    // List memory is counted in the context of the GUI thread, so the test compares differences
    // from this starting value.
    const int64_t before = gui->bytes;
    auto* page = new PageList;
    page->DataList->move(0.1f, 0.2f);
    page->swap();
    page->HeaderList->move(0.1f, 0.2f);
    // One block of 131096 bytes for the shown data list and one for the header list, whose move
    // has not been swapped in.
    EXPECT_EQ(gui->bytes - before, 2 * 131096);
    run_on_job_thread([page] { delete page; }, 1,
                      [&] {
                          // Queued, not yet run: nothing is freed.
                          EXPECT_EQ(task_list().record(1).code, task_page_release);
                          EXPECT_EQ(gui->bytes - before, 2 * 131096);
                          // The page can still be read here because its destructor is waiting on
                          // the job thread for the queued release.
                          EXPECT_FALSE(page->DataList->is_empty());
                      });
    EXPECT_EQ(gui->bytes - before, 0);
    EXPECT_TRUE(boxes_.boxes().empty());

    // On the GUI thread the page is released at once.
    auto* here = new PageList;
    here->DataList->move(0, 0);
    delete here;
    EXPECT_EQ(task_list().count(), 0);
    EXPECT_EQ(gui->bytes - before, 0);
}

TEST_P(PageTasks, SwapAndMergeFromAJobThreadRunOnTheGuiThread) {
    PageList page;
    page.DataList->move(0.25f, 0.5f);
    run_on_job_thread([&page] { page.show_swap(); }, 1,
                      [&] {
                          EXPECT_EQ(task_list().record(1).code, task_page_swap);
                          // The move is still among the new ops, so the shown list stays empty
                          // until the swap task has run.
                          EXPECT_TRUE(page.DataList->is_empty());
                      });
    EXPECT_EQ(codes(display_ops(*page.DataList)), std::vector<int>{DLmove});
    page.DataList->draw(1, 1);
    run_on_job_thread([&page] { page.show_merge(); }, 1,
                      [&] { EXPECT_EQ(task_list().record(1).code, task_page_merge); });
    EXPECT_EQ(codes(display_ops(*page.DataList)), (std::vector<int>{DLmove, DLdraw}));
    EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_P(PageTasks, APictureExportRunsOnTheGuiThreadAndRestoresTheViewports) {
    FDrawing drawing;
    drawing.select_list(1);
    drawing.set_window_xy(false, 0, 0, 1, 1);
    drawing.move_xy(0.5, 0.5);
    drawing.page->swap();
    run_on_job_thread([&drawing] { drawing.exportplot("/nonexistent/picture", 2, 800, 1); }, 1,
                      [&] {
                          const TaskRecord& r = task_list().record(1);
                          EXPECT_EQ(r.code, task_export_page);
                          EXPECT_EQ(r.int1, 2);
                          // The two numbers share one integer: 800 shifted up by eight bits plus 1
                          // in the low byte, which is 204801.
                          EXPECT_EQ(r.int2, (800 << 8) | 1);
                          EXPECT_EQ(r.ptr1, static_cast<void*>(&drawing));
                      });
    // The file cannot be created: the writer says so and the waiter is released.
    const std::vector<std::string> shown = boxes_.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("EPS file create failed!"), std::string::npos) << shown[0];
    // The viewports must be back at the whole page even though the file could not be created.
    EXPECT_EQ(drawing.page->DataList->x0, 0.0f);
    EXPECT_EQ(drawing.page->FooterList->y1, 1.0f);

    // Kinds other than EPS and SVG write nothing here and post nothing.
    drawing.exportplot("/nonexistent/picture", 4, 800, 1);
    drawing.export_page("/nonexistent/picture", 7, 800, 1);
    EXPECT_EQ(task_list().count(), 0);
    EXPECT_EQ(boxes_.boxes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, PageTasks,
                         testing::Values(ProgramKind::gui, ProgramKind::batch),
                         [](const testing::TestParamInfo<ProgramKind>& info) {
                             // Gives the instances the suffixes Gui and Batch in place of index
                             // numbers.
                             return info.param == ProgramKind::gui ? "Gui" : "Batch";
                         });
