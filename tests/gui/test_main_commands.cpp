// The window-free parts of the main window's commands: the Frame Delay
// text, the About box's placement and columns, the Stop entries of a run
// and the Stop menu's hold on the job mutex.
#include <gtest/gtest.h>

#include <wx/menu.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "MainCommands.h"
#include "MainWindow.h"
#include "runtime/Mutex.h"

// Reading skips leading blanks and a plus sign and stops at the first character that is no digit,
// so "250ms" gives 250 and "12 34" gives 12. Text without digits, negative numbers and a null
// pointer give 0, and a number too large for an int is held at 2147483647.
TEST(FrameDelay, TextsAsTheBoxReadsThem) {
    struct Row {
        const char* text;
        int delay;
    };
    const Row rows[] = {
        {"abc", 0},  {"250ms", 250}, {"  +75", 75}, {"-40", 0},  {"500", 500},
        {"", 0},     {"+", 0},       {"0", 0},      {"12 34", 12}, {"99999999999", 2147483647},
    };
    for (const Row& row : rows) EXPECT_EQ(parse_frame_delay(row.text), row.delay) << row.text;
    EXPECT_EQ(parse_frame_delay(nullptr), 0);
}

// The start is half the room left over plus the origin: (1540 - 480) / 2 + 30 = 560. Halving drops
// the fraction towards zero, which the nearly equal sizes pin down: 479 - 480 = -1 gives 0 and 477
// - 480 = -3 gives -1, where rounding down would give -1 and -2.
TEST(AboutPlacement, CentredOverTheReferenceAndItsOrigin) {
    struct Row {
        int reference, box, origin, start;
    };
    const Row rows[] = {
        {1540, 480, 30, 560},  {1130, 200, 30, 495}, {1540, 480, 130, 660},
        {481, 480, 0, 0},      {479, 480, 0, 0},     {477, 480, 0, -1},
        {1000, 480, -10, 250},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(centred_start(row.reference, row.box, row.origin), row.start)
            << row.reference << " " << row.box << " " << row.origin;
    }
}

TEST(AboutPlacement, TextColumnsAndLines) {
    EXPECT_EQ(about_text_column(480), 250);
    // Half the text's width, in whole numbers, comes off the column, so widths 100 and 101 both
    // start at 250 - 50 = 200.
    EXPECT_EQ(about_text_x(480, 100), 200);
    EXPECT_EQ(about_text_x(480, 101), 200);
    EXPECT_EQ(about_text_x(480, 0), 250);
    EXPECT_EQ(about_title_y(200), 20);
    EXPECT_EQ(about_build_y(200), 120);
    EXPECT_EQ(about_title_y(55), 5);
    EXPECT_EQ(about_build_y(55), 33);
}

namespace {

struct StopRow {
    const char* what;
    StopRunData run;
    bool modes, grid, stage, timestep, batch;
};

}  // namespace

// The second flag of the run decides between the grid and timestep entries, which are never on
// together. The stage entry needs a count above 1, and the modes and batch entries follow the
// first and last flags.
TEST(StopEntries, StatesOverRunData) {
    const StopRow rows[] = {
        {"time-dependent", {false, true, 0, false}, false, false, false, true, false},
        {"steady", {false, false, 0, false}, false, true, false, false, false},
        {"modes", {true, false, 0, false}, true, true, false, false, false},
        {"one stage", {false, false, 1, false}, false, true, false, false, false},
        {"two stages", {false, false, 2, false}, false, true, true, false, false},
        {"batch", {false, true, 3, true}, false, false, true, true, true},
    };
    for (const StopRow& row : rows) {
        wxMenu menu;
        // This relies on the ids from cmd_stop_now to cmd_pause being consecutive; the batch entry
        // has its own id outside that range.
        for (int id = cmd_stop_now; id <= cmd_pause; ++id) menu.Append(id, "x");
        menu.Append(cmd_stop_batch, "x");
        // Start from the opposite of what the run asks, so that each entry is seen to change.
        for (const StopEntry& entry : stop_entry_states(row.run)) menu.Enable(entry.id, !entry.on);
        apply_stop_entries(&menu, &row.run);
        for (int id : {cmd_stop_now, cmd_stop_solver, cmd_finish_iteration, cmd_pause})
            EXPECT_TRUE(menu.IsEnabled(id)) << row.what << " " << id;
        EXPECT_EQ(menu.IsEnabled(cmd_finish_modes), row.modes) << row.what;
        EXPECT_EQ(menu.IsEnabled(cmd_finish_grid), row.grid) << row.what;
        EXPECT_EQ(menu.IsEnabled(cmd_finish_stage), row.stage) << row.what;
        EXPECT_EQ(menu.IsEnabled(cmd_finish_timestep), row.timestep) << row.what;
        EXPECT_EQ(menu.IsEnabled(cmd_stop_batch), row.batch) << row.what;
    }
}

TEST(StopEntries, WithoutRunDataTheEntriesKeepTheirStates) {
    wxMenu menu;
    for (int id = cmd_stop_now; id <= cmd_pause; ++id) menu.Append(id, "x");
    // One entry is off and the rest are on, so a null run that reset the menu either way would
    // show.
    menu.Enable(cmd_finish_grid, false);
    apply_stop_entries(&menu, nullptr);
    EXPECT_FALSE(menu.IsEnabled(cmd_finish_grid));
    EXPECT_TRUE(menu.IsEnabled(cmd_finish_timestep));
}

TEST(StopMenuHold, TakesAFreeLockAndReleasesExactlyIt) {
    Mutex lock;
    StopMenuHold hold;
    ASSERT_TRUE(hold.take(&lock, "MainWindow::buildstopmenu", 0));
    EXPECT_EQ(hold.held(), &lock);
    EXPECT_EQ(lock.lock_count, 1);
    // A second open while held takes nothing more.
    EXPECT_FALSE(hold.take(&lock, "MainWindow::buildstopmenu", 0));
    // A count of 2 would outlive the single unlock below and leave the mutex held after the menu
    // closes.
    EXPECT_EQ(lock.lock_count, 1);
    hold.release();
    EXPECT_EQ(hold.held(), nullptr);
    EXPECT_EQ(lock.lock_count, 0);
    hold.release();  // nothing held: nothing unlocked
    EXPECT_EQ(lock.lock_count, 0);
}

TEST(StopMenuHold, ALockHeldByTheClosingJobIsLeftAlone) {
    Mutex lock;
    // The first flag tells this thread that the job owns the mutex, the second tells the job to
    // let go.
    std::atomic<bool> locked{false}, done{false};
    std::thread job([&] {
        lock.lock("PdeClose", -1);
        locked = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.unlock("PdeClose");
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    StopMenuHold hold;
    // Returns at once instead of waiting for the job's close.
    EXPECT_FALSE(hold.take(&lock, "MainWindow::buildstopmenu", 0));
    // These checks are EXPECT and not ASSERT because an early return would destroy a thread that
    // is still joinable, which ends the program.
    EXPECT_EQ(hold.held(), nullptr);
    // After a failed take, release must not touch the mutex: the job's count and owner name have
    // to survive it.
    hold.release();
    EXPECT_EQ(lock.lock_count, 1);
    EXPECT_STREQ(lock.owner_name.load(), "PdeClose");
    // This has to come before the join, since the job loops until it sees the flag.
    done = true;
    job.join();
    EXPECT_EQ(lock.lock_count, 0);
}
