#pragma once
/// The job thread of one opened script: walks each run through its states,
/// owns the run's problem object, its debug file, run log and plot file and
/// its pool of service threads, and turns every error the engine raises into
/// a state change. The GUI thread (the batch program's main thread) steers it
/// only through the control word, the state and the "go" semaphore.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "containers/DVector2.h"
#include "host/RunHost.h"
#include "containers/LVector.h"
#include "runtime/BFile.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/BThread.h"
#include "runtime/DateTime.h"
#include "runtime/Mutex.h"
#include "runtime/Semaphore.h"
#include "toolkit/RanTable.h"
#include "toolkit/SimplexOptimizer.h"

class PDEData;
class PDEThread;
class ScriptRun;
class ServiceThreadVector;

/// States of a job; stored and compared as numbers (3 is never set).
enum JobState : int {
    PDEStart = 0,
    PDEIdle = 1,
    PDENamed = 2,
    PDEDefined = 4,
    PDEParsed = 5,
    PDEGridded = 6,
    PDEAnalyzed = 7,
    PDESolved = 8,
    PDEEndStage = 9,
    PDEDone = 10,
    PDEStop = 11,
    PDEClose = 12,
    PDEEnded = 13,
    PDEBatchrun = 14,
};

/// Values of a job's control word.
enum ControlWord : int {
    control_run = 0,
    control_paused = 1,
    control_interrupt = 2,
    control_close = 3,
    control_finish = 4,
    control_acknowledged = 5,
};

/// The record of one job, shared by both programs: the script's path and
/// parts, the job thread it owns, its output-folder choice, the GUI's view of
/// it (kind, mode, button state, page window) and its place in the job chain.
/// Records made from a path join the chain; the chain is walked on the main
/// thread only and its links change under `chain_mutex`.
struct PageItem {
    int16_t thread = 0;  ///< Index of the creating thread: hint of the record's traced operations.
    BString path;        ///< The full script path.
    BString folder;      ///< Folder part with its "/".
    BString name;        ///< File name without extension.
    BString extension;   ///< With its dot; empty when none.
    PDEThread* job = nullptr;  ///< Owned: deleted with the record.
    void* script_page = nullptr;  ///< The GUI's script page; not owned (a child of `window`).
    void* editor_page = nullptr;  ///< The GUI's editor; not owned (a child of `window`).
    void* view_page = nullptr;    ///< The GUI's view page; not owned (a child of `window`).
    void* plot_panel = nullptr;   ///< The GUI's plot panel; not owned (a child of `window`).
    void* side_panel = nullptr;   ///< The GUI's side panel; not owned (a child of `window`).
    void* gauge = nullptr;        ///< The side panel's progress gauge; not owned.
    /// The GUI's view thread; deleted by the GUI when it removes the job.
    void* view_thread = nullptr;
    /// The GUI's notebook page of the job; not owned: the notebook destroys it.
    void* window = nullptr;
    int32_t kind = 0;           ///< 1 script, 2 view, 3 text; set by the GUI notebook.
    uint32_t button_state = 0;  ///< Menu and toolbar state last computed for the job.
    int32_t mode = 0;           ///< EDIT 1, PLOT 2, RUN 4, IDLE 8.
    uint8_t hidden = 0;         ///< The job's tab is hidden while it closes.
    bool consolidated = false;  ///< Consolidated output, copied from the preferences.
    BString subfolder;          ///< name + "_output/" when consolidated.
    PageItem* next = nullptr;   ///< The job chain, in creation order.
    PageItem* prior = nullptr;

    /// A record outside the job chain (a job driven by its creator alone).
    PageItem();
    /// A record for the script path, appended at the end of the job chain.
    explicit PageItem(const char* script_path);
    /// Unlinks the record, then deletes its job thread (which must have ended).
    ~PageItem();
    PageItem(const PageItem&) = delete;
    PageItem& operator=(const PageItem&) = delete;

    /// Unlinks the record from the job chain (main thread only); the record,
    /// or null when the chain's links were broken or the caller is not the
    /// main thread (reported and logged).
    PageItem* remove();
    /// The first record of the job chain; null when the chain is empty.
    static PageItem* chain_head();
    /// Guards the chain's links while a record links itself in or out.
    static Mutex& chain_mutex();
};

/// A script error as the job thread hands it to the GUI (task 33): the file
/// path (empty when the error names none), the place and the message. Lives
/// on the job thread's stack while the task runs.
struct ParseErrorReport {
    std::string file;
    int line = 0;
    int column = 0;
    int end_column = 0;
    std::string text;
};

/// The stage functions of a run and the restart export. The stage layer
/// installs its own; every stage not installed raises "<name> not built"
/// where a run reaches it, so no run pretends a stage happened.
class ControlStages {
public:
    ControlStages() = default;
    ControlStages(const ControlStages&) = delete;
    ControlStages& operator=(const ControlStages&) = delete;
    virtual ~ControlStages() = default;

    /// Each returns the job's next state.
    virtual int do_parse(PDEData& problem);
    virtual int do_gridgen(PDEData& problem);
    virtual int do_analyze(PDEData& problem);
    virtual int do_runjob(PDEData& problem);
    virtual int do_finalplots(PDEData& problem);
    virtual int do_nextstage(PDEData& problem);
    virtual int do_stop(PDEData& problem, int state);
    virtual void do_close(PDEData& problem);
    virtual void do_optimize(PDEData& problem);
    /// Reads ERRLIM, XERRLIM, TERRLIM, ORDER, REGRID and CELL_LIMIT of the
    /// script into the run settings.
    virtual void check_select_override(PDEData& problem);
    /// The restart transfer export of kind 19 into `file`, with the
    /// problem's own evaluator.
    virtual void restart_export(PDEData& problem, const char* file);
};

/// Installs the stage functions (not owned); null restores the unbuilt ones.
void set_control_stages(ControlStages* stages);
ControlStages& control_stages();

class PDEThread : public BThread {
public:
    uint8_t domain_review = 0;
    uint8_t batch_child = 0;
    uint8_t batch_list = 0;       ///< Set by the parser for a BATCH list.
    uint8_t terminate_batch = 0;  ///< The user asked to end the whole BATCH run.
    uint8_t optimise = 0;         ///< Set by the parser for MINIMIZE / MAXIMIZE.
    uint8_t failed = 0;           ///< Construction failed; no thread runs.
    /// The job ended by an error: category 1, 2 or 100, an integer or an
    /// unknown exception (a user's stop is no error).
    uint8_t ended_in_error = 0;
    /// The run log (bit 0) or the debug file (bit 1) lost a write; each is
    /// said once.
    uint8_t lost_files = 0;
    int32_t batch_delay = 1;
    /// Shared with the GUI thread and the engine's polls without a lock.
    std::atomic<int> control_word{0};
    int32_t saved_control_word = 0;
    int32_t stage_number = 0;
    int32_t system_errors = 0;
    int32_t worker_count = 1;
    int64_t run_start = 0;      ///< Wall clock in ms when the run was named.
    int64_t run_start_cpu = 0;  ///< Process CPU ms when the run was named.
    /// Written by whichever of the run's threads refreshes the time rows.
    std::atomic<int64_t> last_shown_elapsed{0};
    /// Wall clock in ms of the batch program's last look for a key press
    /// (`PDEData::test_interrupt`); `no_key_test` before the first.
    static constexpr int64_t no_key_test = INT64_MIN / 2;
    std::atomic<int64_t> last_key_test{no_key_test};
    /// The least time between two looks; 0 looks at every poll.
    static inline std::atomic<int> key_test_interval_ms{20};
    std::atomic<int64_t> charged_cpu{0};
    DateTime log_start;
    DateTime last_log_time;
    std::atomic<int> state{PDEStart};
    PDEThread* parent = nullptr;
    PDEThread* child = nullptr;
    PageItem* page = nullptr;  ///< Not owned.
    /// The job's problem slot: its address is the handle every owned object keeps.
    PDEData* problem = nullptr;
    /// The script reader's slot: follows each new problem's reader view.
    ScriptRun* script_slot = nullptr;
    FILE* run_log = nullptr;  ///< Owned, except a batch child's (its parent's).
    ServiceThreadVector* workers = nullptr;
    BString script_path, folder, name, extension, plot_path, log_path, debug_path;
    BString output_folder;
    BFile plot_file;
    Semaphore started, go;
    BStringVector batch_entries;  ///< Entry 1 runs next.
    /// History-plot data carried from one stage to the next.
    DVector2 history_values, history_times;
    LVector history_counts, history_ids;
    Mutex close_lock, log_lock;
    RanTable random;
    SimplexOptimizer optimizer;
    /// The debug file, owned; the thread's output file.
    FILE* debug_file = nullptr;

    /// Builds the job, opens its debug file, starts the thread and returns
    /// when it idles; on failure `failed` is set and no thread runs.
    PDEThread(const char* script, bool is_batch_child, PageItem* job_page);
    /// GUI thread only, after the thread has ended.
    ~PDEThread() noexcept override;
    PDEThread(const PDEThread&) = delete;
    PDEThread& operator=(const PDEThread&) = delete;

    void run() override;
    void state_machine();
    /// Starts one BATCH entry as a batch child (batch program).
    void nogui_batch_run(const char* entry);
    void free_plot_vectors();

    // Files and the run log.
    void setpdename(const char* script);
    void open_logfile();
    void log(const char* text);
    void log_elapsed_time(const char* text);
    void log_times(const char* title);
    /// Flushes the run log or the debug file (`which` 1 or 2) and checks
    /// that everything written to it arrived; a loss is said once on the
    /// console with the file's name and the reason, and the job ends as
    /// failed. Returns false on a loss.
    bool check_job_file(std::FILE* f, int which);
    /// The first of the job's own file and folder names (output folder,
    /// debug file, run log, plot file) longer than a file name may be, as
    /// "<name> is longer than ..." ready to show; empty when all fit.
    std::string overlong_name() const;
    int memory_kib(bool reset);
    bool resolve_file_name(const char* file, BString& result);

    /// The batch program's sides of tasks 30 (start a batch child) and 37
    /// (a job has finished); registered once at start-up.
    static void register_batch_tasks();
    /// Jobs of the batch program not yet finished (task 37 counts them down);
    /// its main loop ends when none is left.
    static std::atomic<int>& live_jobs();
    /// Jobs that task 37 found ended by an error; the batch program's exit
    /// status is 1 when any did.
    static std::atomic<int>& failed_jobs();
    /// Error number the run log's open takes instead of the system's; 0 uses
    /// the system's. Lets tests reach the refusal branch as root.
    static std::atomic<int>& injected_log_errno();

private:
    void one_pass();
    void run_state();
    void handle_error(const class RTException& error);
    /// Ends the run with "Out of memory" and the stage that ran out.
    void end_out_of_memory();
    void do_named();
    void do_defined();
    void do_done();
    void do_batchrun();
    void do_close_state();
    void start_services();
    void stop_services(const char* label);
    /// Queues the job's close for the main thread, once (the last act of
    /// PDEClose, or of the thread when its loop ended any other way).
    void queue_close();
    /// Set through PDEClose: an error raised there ends the loop.
    bool closing_ = false;
    bool close_queued_ = false;  ///< The close task is on its way.
};
