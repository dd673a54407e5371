#pragma once
/// The parts of the main window's commands that need no window: the Frame
/// Delay box's text, the About box's placement and text columns, and which
/// Stop entries a run allows. The handlers in MainWindow and About use them.

#include <vector>

class Mutex;
class PDEThread;
class wxMenu;

/// The movie frame delay that the Frame Delay box's text asks for: leading
/// blanks and a sign allowed, read up to the first non-digit, 0 when the
/// text does not begin with a number. A negative delay means no pause, 0.
int parse_frame_delay(const char* text);

/// Top-left corner, along one axis, of a box of size `box` centred in a
/// reference of size `reference` that starts at `origin` (halves truncate
/// toward zero).
int centred_start(int reference, int box, int origin = 0);

/// The About box's text lines: the column they are centred on, the start of a
/// line of measured width `text_width`, and the lines' heights.
int about_text_column(int background_width);
int about_text_x(int background_width, int text_width);
int about_title_y(int background_height);
int about_build_y(int background_height);

/// What of a run the Stop menu's entries depend on.
struct StopRunData {
    bool eigen = false;           ///< An eigenvalue (modes) problem.
    bool time_dependent = false;  ///< Some equation holds a time derivative.
    int stage_count = 0;          ///< SELECT STAGES, 0 when not staged.
    bool batch = false;           ///< A BATCH list or an entry started by one.
};

/// One Stop entry and whether it is usable.
struct StopEntry {
    int id;
    bool on;
};

/// The Stop entries a run sets, in id order of the menu.
std::vector<StopEntry> stop_entry_states(const StopRunData& run);
/// Sets the entries on `menu` itself (never through the menu bar, whose
/// Controls menu holds a second Stop Batch). Without run data nothing changes.
void apply_stop_entries(wxMenu* menu, const StopRunData* run);
/// The run data of a job; false when the job has no problem now.
bool stop_run_data(const PDEThread& job, StopRunData& out);

/// The job mutex held while a Stop menu is open. It is only tried: the job
/// thread keeps the same mutex through its close while it waits for the GUI
/// thread, so waiting for it here would freeze the program.
class StopMenuHold {
public:
    /// Tries `lock`; true when it is now held by this hold. A busy lock or
    /// one already held leaves everything as it was.
    bool take(Mutex* lock, const char* owner, int thread);
    /// Unlocks exactly the mutex that `take` locked, if any.
    void release();
    Mutex* held() const { return held_; }

private:
    Mutex* held_ = nullptr;
};
