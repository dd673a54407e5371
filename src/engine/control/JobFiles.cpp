// A job's files: their names, the run log's header and line format, the
// timing lines, the memory figure and the search for files the script names.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "control/Config.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Platform.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"

namespace {

/// Whether the job's output goes to its own subfolder.
bool consolidated_output() {
    // The command line switch beats the preferences; without a preferences record the subfolder is
    // used.
    const GlobalData& g = global_data();
    if (g.no_consolidated_output) return false;
    return g.preferences ? g.preferences->consolidate_output : true;
}

/// Creates a folder and its missing parents (mode 0777); failures show up
/// later, when a file in it cannot be opened.
void make_folders(const std::string& path) {
    // Starts at 1 to skip a leading slash. "/a/b/" tries "/a", "/a/b" and "/a/b/"; folders that
    // exist merely make mkdir fail, which is ignored.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            ::mkdir(path.substr(0, at).c_str(), 0777);
        }
    }
}

bool file_exists(const char* path) {
    return Platform::is_file(path);
}

}  // namespace

// Derives all the job's paths from the script name, so it must run before open_logfile, which uses
// log_path. Outer blanks are dropped, and a name without a folder is placed in the current one.
void PDEThread::setpdename(const char* script) {
    std::string path = script ? script : "";
    const size_t first = path.find_first_not_of(' ');
    path = first == std::string::npos ? "" : path.substr(first);
    while (!path.empty() && path.back() == ' ') path.pop_back();
    BString dir, base, ext;
    split_path(BString(path.c_str()), dir, base, ext);
    if (dir.length == 0) {
        char here[4096];
        Platform::cwd(here, sizeof here);
        dir.assign(here);
    }
    folder.assign(dir);
    name.assign(base);
    extension.assign(ext);
    // The page's own choice beats the process-wide setting; resolve_file_name and overlong_name
    // decide the same way and must stay in step.
    const bool consolidated = page ? page->consolidated : consolidated_output();
    // The parts are joined without a separator, so folder must end in a slash. Folder "/w/" and
    // name "job" give "/w/job_output/job_log.txt" when consolidated, else "/w/job_log.txt".
    std::string out = folder.c_str();
    if (consolidated) {
        std::string sub = std::string(name.c_str()) + global_data().output_folder_suffix.c_str();
        if (page) page->subfolder.assign(sub.c_str());
        out += sub;
        make_folders(out);
    }
    output_folder.assign(out.c_str());
    script_path.assign((std::string(folder.c_str()) + name.c_str() + extension.c_str()).c_str());
    plot_path.assign((out + name.c_str() + global_data().plot_extensions[3].c_str()).c_str());
    log_path.assign((out + name.c_str() + global_data().log_suffix.c_str()).c_str());
    debug_path.assign((out + name.c_str() + "_debug.txt").c_str());
}

// One value for the whole process: non-zero makes open_logfile act as if opening had failed with
// that error, without touching the file; 0 opens normally.
std::atomic<int>& PDEThread::injected_log_errno() {
    static std::atomic<int> value{0};
    return value;
}

// A batch child writes into its parent's log and adds no header, so the parent's log must be open
// first. Any other job empties an existing log.
void PDEThread::open_logfile() {
    if (batch_child) {
        run_log = parent ? parent->run_log : nullptr;
    } else {
        const int injected = injected_log_errno().load();
        FILE* f = injected ? nullptr : std::fopen(log_path.c_str(), "w");
        if (!f) {
            // errno is read directly after fopen, before another library call can change it.
            const int code = injected ? injected : errno;
            if (code == EACCES) {
                Fatal_Error(
                    "Problem folder is not writable.\n Copy your script to a writable folder");
            }
            Fatal_Error(("Can't Open Log File " + std::string(log_path.c_str())).c_str());
        }
        run_log = f;
        log_start.now(0);
        BString stamp;
        log_start.stamp_text(stamp);
        std::fprintf(run_log, "%s  Time:%s  %s\n", global_data().long_title.c_str(), stamp.c_str(),
                     Platform::os_version());
        std::fputs("Format:\n +   wall | charged | \n", run_log);
        std::fputs(" +  clock |   CPU   | ...progress data...).\n", run_log);
    }
    // From here the thread's error output goes to the log as well, for a batch child too.
    if (context && run_log) context->err = run_log;
    if (run_log && !batch_child) check_job_file(run_log, 1);
}

// Writes one entry such as " +    1:05|    0:42| text", with wall time and CPU time since the
// run's start. No line end is added, so the text must bring its own.
void PDEThread::log_elapsed_time(const char* text) {
    if (!run_log) return;
    // Held until the entry is flushed, so entries from several threads do not mix.
    Locker hold(log_lock, "log_elapsed_time", ::thread_index());
    BString wall, cpu;
    GlobalData::format_hms_padded(wall, static_cast<uint64_t>(GlobalData::now_ms() - run_start));
    const uint64_t used = static_cast<uint64_t>(Platform::cpu_ms() - run_start_cpu);
    if (process_switches().timing) {
        GlobalData::format_hms_ms(cpu, used);
    } else {
        GlobalData::format_hms_padded(cpu, used);
    }
    std::fprintf(run_log, " +%s| %s| %s", wall.c_str(), cpu.c_str(), text ? text : "");
    check_job_file(run_log, 1);
}

// Tests the names that setpdename builds and returns an empty text when all fit. NAME_MAX is 255
// bytes on Linux, so a base of 246 fails with "_debug.txt", which makes 256.
std::string PDEThread::overlong_name() const {
    const GlobalData& g = global_data();
    const std::string base = name.c_str() ? name.c_str() : "";
    const bool consolidated = page ? page->consolidated : consolidated_output();
    std::vector<std::string> names;
    if (consolidated) {
        std::string sub = base + g.output_folder_suffix.c_str();
        while (!sub.empty() && sub.back() == '/') sub.pop_back();
        names.push_back(sub);
    }
    names.push_back(base + "_debug.txt");
    names.push_back(base + g.log_suffix.c_str());
    names.push_back(base + g.plot_extensions[3].c_str());
    for (const std::string& n : names) {
        if (n.size() > NAME_MAX) {
            return "Script name too long: " + n + " is longer than a file name may be (" +
                   std::to_string(NAME_MAX) + " characters)";
        }
    }
    return {};
}

// Flushes the stream and returns false if anything written was lost. A null stream counts as
// success.
bool PDEThread::check_job_file(std::FILE* f, int which) {
    if (!f) return true;
    int error = std::fflush(f) != 0 ? errno : 0;
    if (error == 0 && std::ferror(f) == 0) return true;
    // The flush worked but the stream remembers an earlier failed write, whose errno is gone, so a
    // general input/output error is reported.
    if (error == 0) error = EIO;
    ended_in_error = 1;
    // Each file has its own bit in lost_files, so the user is told once per file while later calls
    // still return false.
    if (lost_files & which) return false;
    lost_files |= static_cast<uint8_t>(which);
    const BString& path = which == 1 ? log_path : debug_path;
    const std::string text =
        "***** Write: " + std::string(path.c_str()) + "\n" + std::strerror(error);
    if (program_kind() == ProgramKind::batch) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    } else {
        // Skips the six characters "***** ", which are meant for the console form only.
        Dialog::askok(page, "", text.c_str() + 6, dialog_information);
    }
    return false;
}

void PDEThread::log(const char* text) {
    if (!run_log) return;
    std::string line = text ? text : "";
    // Inner line ends become blanks, so one call makes exactly one log line.
    for (char& c : line) {
        if (c == '\n') c = ' ';
    }
    line += '\n';
    log_elapsed_time(line.c_str());
}

void PDEThread::log_times(const char* title) {
    if (!run_log) return;
    last_log_time.now(0);
    BString stamp, elapsed;
    last_log_time.stamp_text(stamp);
    // Works on a copy, since subtract turns the time into a difference and last_log_time must keep
    // the moment itself.
    DateTime since = last_log_time;
    since.subtract(log_start);
    since.clock_text(elapsed);
    std::fprintf(run_log, "\n %s Time:%s  Elapsed Time:%s\n", title, stamp.c_str(),
                 elapsed.c_str());
    check_job_file(run_log, 1);
}

// Adds the workers' bytes to the job's own; with reset the total is stored in the job's context
// and the workers get the same flag. The shift rounds down: 3000000 bytes give 2929.
int PDEThread::memory_kib(bool reset) {
    int64_t sum = context ? context->bytes : 0;
    if (workers) sum += workers->thread_bytes(reset);
    if (reset && context) context->bytes = sum;
    return static_cast<int>(sum >> 10);
}

// On failure result still holds the last path tried, the one beside the script.
bool PDEThread::resolve_file_name(const char* file, BString& result) {
    BString dir, base, ext;
    split_path(BString(file ? file : ""), dir, base, ext);
    const std::string given = file ? file : "";
    // A name with a folder part is tried as given, then below the script's folder; the output
    // folder is not searched.
    if (dir.length > 0) {
        if (file_exists(given.c_str())) {
            result.assign(given.c_str());
            return true;
        }
        const std::string beside = std::string(folder.c_str()) + given;
        result.assign(beside.c_str());
        return file_exists(beside.c_str());
    }
    const bool consolidated = page ? page->consolidated : consolidated_output();
    // A plain name is looked for in the output folder first, so a file the job wrote there hides
    // one of the same name beside the script.
    if (consolidated) {
        const std::string out = std::string(output_folder.c_str()) + given;
        if (file_exists(out.c_str())) {
            result.assign(out.c_str());
            return true;
        }
    }
    const std::string beside = std::string(folder.c_str()) + given;
    result.assign(beside.c_str());
    return file_exists(beside.c_str());
}
