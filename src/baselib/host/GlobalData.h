#pragma once
/// The process-wide settings of both programs: the command-line switches,
/// fixed suffixes and extensions, title and version texts, the machine
/// epsilon, the worker cap and a few clocks. Written on the main thread at
/// start-up; read by every thread afterwards without locking.

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "host/ProcessDebug.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"

class Config;

/// Which program the engine runs in; the two differ in their switch defaults
/// and in how the task queue is drained. Set once at start-up.
enum class ProgramKind { gui, batch };
void set_program_kind(ProgramKind kind);
ProgramKind program_kind();

/// The one settings record of the process (`global_data`).
class GlobalData {
public:
    bool dxf_input = false;               ///< -D: the named file is a DXF drawing to convert.
    bool exit_when_done = false;          ///< -Q, -S, -X: close the job and exit after the run.
    bool open_named_file = false;         ///< -R or a bare file name.
    bool run_it = false;                  ///< -R, -Q, -S set; -E clears.
    bool view_plot_file = false;          ///< -V, or a file name containing ".pg".
    std::atomic<bool> stop_batch{false};  ///< Stop Batch: written by the GUI, polled by jobs.
    bool keep_running = false;            ///< The GUI's event loop is re-entered while set.
    bool minimised = false;               ///< -M, -Q, -S.
    bool no_initial_mesh_read = false;    ///< -N, -NM: AUTOMESH starts off.
    bool no_consolidated_output = false;  ///< -NC.
    bool no_preferences_file = false;     ///< -NI: preferences neither read nor written.
    bool parse_only = false;              ///< -P: each run stops after the parse.
    bool silent = false;                  ///< -S: no dialog; questions take their defaults.
    int16_t major_version = 8;
    int32_t plot_file_version = 0;  ///< The digit after ".pg" in the named file.
    int32_t fault_test = 0;         ///< -B: fault-injection test value; 0 = off.
    int32_t side_panel_width = 180;
    int32_t worker_count = 0;  ///< -T: requested workers; 0 = take the preference THREADS.
    int32_t worker_cap = 24;   ///< Upper limit of a job's worker count.
    int32_t tab_width = 0;     ///< -U: blanks per tab stop when a script opens; 0 = keep tabs.
    bool expand_tabs = false;  ///< -U given: scripts have their tabs expanded as they open.
    double machine_eps = 0;
    BString initial_mesh_suffix;
    BString restart_suffix;
    BString output_folder_suffix;
    Config* preferences = nullptr;        ///< Not owned. Set by start-up.
    BStringVector parameter_definitions;  ///< -param: each whole "name=value".
    BStringVector parameter_names;        ///< -param: the name part of each.
    BString program_title;
    BString build_line;
    BString version;
    BString long_title;
    BString title_and_version;
    BString version_line;
    BString help_file;
    BString script_extension;
    BString drawing_extension;
    BString log_suffix;
    BString plot_extensions[4];  ///< ".pg5" to ".pg8"; only the last is written.
    /// The arithmetic-fault indicator: 2 once a plot showed its fault page.
    std::atomic<int> arithmetic_fault{0};
    // Set by the programs' start-up: folders (each with its "/") and the system.
    BString user_folder;
    BString exe_folder;
    BString system_version;

    /// The record with its defaults; also copies the worker cap into the
    /// runtime settings.
    GlobalData();
    GlobalData(const GlobalData&) = delete;
    GlobalData& operator=(const GlobalData&) = delete;
    ~GlobalData() = default;

    /// Reads the command line (argument 0 is the program) into the switches
    /// and `file`; returns the length of the file name. Invalid switches are
    /// reported and skipped. Run once on the main thread before any job exists.
    int16_t get_params(BString& file, int argc, const wchar_t* const* argv);

    /// 2 to the power -52 on IEEE doubles: twice the first power of two, from
    /// 2^-20 down to 2^-64, that is lost when added to 1; 0 when none is.
    static double machine_epsilon();
    /// The millisecond clock truncated to 32 bits minus `start` (0 to start).
    static int32_t timer_ms(int32_t start);
    /// The millisecond clock since 1970.
    static int64_t now_ms();
    /// " h:mm:ss" from one hour on, else "    m:ss" (fixed width).
    static void format_hms_padded(BString& text, uint64_t ms);
    /// "h:mm:ss.mmm" from one hour on, else "m:ss.mmm".
    static void format_hms_ms(BString& text, uint64_t ms);
    /// "h:mm:ss" from one hour on, else "m:ss".
    static void format_hms(BString& text, uint32_t ms);
    /// Whole seconds since the clock value `seconds` (seconds since 1970).
    static int32_t seconds_since(int64_t seconds);
    /// Writes " hh:mm:ss| " with the present time of day.
    static void print_time_stamp(FILE* stream);

    /// Logs the label and the caller's ten newest traced operations, writes
    /// them to `stream` and answers whether the heap is sound (through the
    /// task queue when called off the GUI thread).
    bool heapsummary(FILE* stream, const char* label);
    /// Logs the label and runs the heap dump on the GUI thread.
    void heapdump(FILE* stream, const char* label, int flag);
    /// `heapsummary`; an unsound heap is shown and thrown as the integer 255.
    bool heapcheck(FILE* stream, const char* label);
    /// Start-up hook of the console; nothing to do on this platform.
    void init_console() {}
};

/// The process's settings record.
GlobalData& global_data();

/// Process-wide switches kept beside the settings record. The thread checks
/// (-TX, -TXX) go to the runtime settings, which the containers read.
struct ProcessSwitches {
    std::atomic<bool> timing{false};  ///< -TM: "Timing: " lines and job states in the log.
    std::atomic<bool> flush{false};   ///< -F: every log write is flushed.
    std::atomic<int> rdebug{0};       ///< -RD, -RDB<digit>; also SELECT RDEBUG.
    // What SELECT and DEBUG items set for the whole process: jobs on several
    // threads set them at once, so each is a relaxed atomic.
    std::atomic<uint8_t> COORD_SUFFIX{0};
    std::atomic<uint8_t> FALLBACK{0};
    std::atomic<uint8_t> FRONTCOMPRESS{1};  ///< Set again at every run start.
    std::atomic<uint8_t> PLOTARCS{1};
    std::atomic<int32_t> MINTHREAD{100};
    std::atomic<int32_t> SPLITNEST{2};
    std::atomic<double> EXCLUDERANGE{0.5};  ///< Set again at every run start.
    /// The DEBUG switches, by `process_debug` number.
    std::atomic<uint8_t> debug[process_debug::count] = {};
    uint8_t debug_level(int k) const { return debug[k].load(std::memory_order_relaxed); }
    void set_debug(int k, uint8_t v) { debug[k].store(v, std::memory_order_relaxed); }
    /// At the start of a run: FRONTCOMPRESS on, EXCLUDERANGE 0.5, and every
    /// debug switch cleared except those kept from run to run.
    void start_run();
};
ProcessSwitches& process_switches();
