/*
 * Turns plain inputs into the values that the main window's commands use, and handles the lock and
 * entries of the Stop menu. A job's problem is reduced to a `StopRunData`, that becomes a list of
 * id and on/off pairs, and the pairs are then set on a menu. `StopMenuHold` remembers which mutex
 * it locked, so the release does not depend on the job selected later.
 */
#include "MainCommands.h"

#include <wx/menu.h>

#include <cctype>
#include <climits>

#include "MainWindow.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "runtime/Mutex.h"

int parse_frame_delay(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Digits are still consumed but no longer added once the value reaches INT_MAX, so no text
        // can overflow the long long: 99999999999 stops growing at 9999999999 and comes back as
        // INT_MAX.
        if (value < INT_MAX) value = value * 10 + (*p - '0');
        ++p;
    }
    if (negative) return 0;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int centred_start(int reference, int box, int origin) {
    return (reference - box) / 2 + origin;
}

int about_text_column(int background_width) {
    return background_width / 2 + 10;
}

int about_text_x(int background_width, int text_width) {
    return about_text_column(background_width) - text_width / 2;
}

int about_title_y(int background_height) {
    return static_cast<int>(0.1 * background_height);
}

int about_build_y(int background_height) {
    return static_cast<int>(0.6 * background_height);
}

std::vector<StopEntry> stop_entry_states(const StopRunData& run) {
    return {
        {cmd_stop_now, true},
        {cmd_stop_solver, true},
        {cmd_finish_modes, run.eigen},
        {cmd_finish_iteration, true},
        {cmd_finish_grid, !run.time_dependent},
        {cmd_finish_stage, run.stage_count > 1},
        {cmd_finish_timestep, run.time_dependent},
        {cmd_pause, true},
        {cmd_stop_batch, run.batch},
    };
}

void apply_stop_entries(wxMenu* menu, const StopRunData* run) {
    if (!menu || !run) return;
    for (const StopEntry& entry : stop_entry_states(*run)) {
        // `wxMenu::Enable` asserts on an unknown id, so entries the menu lacks are skipped.
        if (menu->FindItem(entry.id)) menu->Enable(entry.id, entry.on);
    }
}

bool stop_run_data(const PDEThread& job, StopRunData& out) {
    const PDEData* problem = job.problem;
    // `out` keeps its old values here, so callers must test the result.
    if (!problem) return false;
    out.eigen = problem->eigen;
    out.time_dependent = problem->time_dependent;
    out.stage_count = problem->stage_count;
    out.batch = job.batch_list != 0 || job.batch_child != 0;
    return true;
}

bool StopMenuHold::take(Mutex* lock, const char* owner, int thread) {
    if (!lock || held_) return false;
    if (!lock->try_lock(owner, thread)) return false;
    held_ = lock;
    return true;
}

void StopMenuHold::release() {
    if (!held_) return;
    Mutex* lock = held_;
    // Emptied before the unlock, so a further release does nothing.
    held_ = nullptr;
    lock->unlock("MainWindow::exitstopmenu");
}
