// The batch program's start-up, main loop and shut-down.

#include "Vantrel.h"

#include <cstdio>
#include <cstdlib>
#include <climits>
#include <string>
#include <strings.h>
#include <vector>

#include <wx/init.h>

#include "PageList.h"
#include "PlotPageDrawing.h"
#include "control/Config.h"
#include "control/ControlStage.h"
#include "host/Dialog.h"
#include "control/DialogConsole.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"
#include "control/ProgramStartup.h"
#include "control/RunLinks.h"
#include "control/TaskList.h"
#include "mesh/BasisTable.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "runtime/FaultGuard.h"
#include "runtime/Log.h"
#include "runtime/ParseError.h"
#include "runtime/Platform.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// 8388608 is 8 * 1024 * 1024, so 8 MiB. OnInit raises the limit to it before start_job creates the
// job.
constexpr uint32_t stack_bytes = 8388608;

// The function-local static keeps one object alive until the process ends, so the address given to
// set_dialog_front stays valid through the shut-down.
ConsoleDialogs& console_dialogs() {
    static ConsoleDialogs dialogs;
    return dialogs;
}

/// A command-line argument as the wide text `get_params` reads: UTF-8
/// decoded, and a byte that starts no valid sequence taken as it stands.
std::wstring widen(const char* text) {
    std::wstring out;
    const auto* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*s) {
        const unsigned char c = *s;
        int extra = 0;
        uint32_t code = c;
        // The lead byte gives the number of continuation bytes and the first bits of the code. A
        // byte of 0xf8 or more falls into the next branch with extra 0; 0x80 to 0xc1 match no
        // branch and also keep extra 0.
        if (c >= 0xf0 && c < 0xf8) {
            extra = 3;
            code = c & 0x07;
        } else if (c >= 0xe0) {
            extra = c < 0xf0 ? 2 : 0;
            code = c & 0x0f;
        } else if (c >= 0xc2) {
            extra = 1;
            code = c & 0x1f;
        }
        int k = 1;
        for (; k <= extra; ++k) {
            // The terminating zero fails this test too, so a sequence cut off by the end of the
            // argument is not read past it. For 0xc3 0xa9 the code starts as 3 and becomes 3 * 64
            // + 41 = 233.
            if ((s[k] & 0xc0) != 0x80) break;
            code = (code << 6) | (s[k] & 0x3f);
        }
        // k <= extra means that the loop broke early. One byte is then taken as it stands and
        // decoding resumes at the very next one, so a broken sequence loses no bytes.
        if (extra == 0 || k <= extra) {
            out.push_back(static_cast<wchar_t>(c));
            ++s;
        } else {
            out.push_back(static_cast<wchar_t>(code));
            s += extra + 1;
        }
    }
    return out;
}

bool same_nocase(const BString& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

/// Reports an error that reached the main loop or the shut-down: standard
/// output, the log and the console's error box.
void report_caught(const char* where, const RTException& error) {
    // A null text must become an empty one here, since the concatenation below cannot take a null
    // pointer.
    const char* message = error.message ? error.message.get() : "";
    const char* second = error.traceback ? error.traceback.get() : "";
    const std::string line =
        std::string(where) + " Caught RTException: " + message + "\n" + second + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    Log::write_flush(0, "%s", line.c_str());
    // Standard output and the log get the whole line, while the box shows this copy, cut to the
    // context's buffer. The "%s" keeps a percent sign in the message from being read as a
    // conversion.
    std::snprintf(current_context()->buffer, ThreadContext::buffer_size, "%s", line.c_str());
    Dialog::askok(nullptr, "Error", current_context()->buffer);
}

// With no exception object to describe, the main thread's trace stack stands in: it is dumped to
// the log and its text, if there is one, goes into the box. OnRun also asks for standard output,
// OnExit does not.
void report_unknown(const char* where, bool to_stdout) {
    Log::write_flush(0, "%s Caught exception!\n", where);
    if (to_stdout) {
        std::printf("%s Caught exception!\n", where);
        std::fflush(stdout);
    }
    const char* dump = main_trace_stack().dump_to(Log::stream());
    const std::string box =
        std::string("Unknown exception in Vantrel Main\n") + (dump ? dump : "") + "\n";
    Dialog::askok(nullptr, "Error", box.c_str());
}

}  // namespace

// batch_main calls this before OnInit, so that a box opened during the start-up, such as the one
// for a missing script, already goes to the console dialogs.
void install_batch_program() {
    set_program_kind(ProgramKind::batch);
    set_error_style(ErrorStyle::batch);
    set_dialog_front(&console_dialogs());
    set_script_error_report(console_script_error);
    PDEThread::register_batch_tasks();
    register_graphics_tasks();
    install_plot_pages();
    install_run_links();
    install_debug_flag_link();
    Control::install();
}

bool Vantrel::OnInit() {
    TraceScope trace("Vantrel::OnInit");
    GlobalData& g = global_data();
    // The command line as the wide text the switches are read from.
    std::vector<std::wstring> wide;
    for (int k = 0; k < argc; ++k) wide.push_back(widen(argv[k]));
    BString path;
    const ProgramStartup started = start_program(wide, path);
    main_debug_ = started.main_debug;
    console_log_ = started.console_log;
    Config* preferences = started.preferences;
    Platform::raise_stack_limit(stack_bytes);

    // A positive worker count replaces the thread preference and is written at once, so a later
    // run that reads the file starts from it. With no_preferences_file set it changes just the
    // record in memory.
    if (g.worker_count > 0) {
        preferences->threads = g.worker_count;
        preferences->write_config();
    }
    // With none of the three requests there is no job to start. False makes batch_main skip OnRun
    // but still call OnExit, and failed stays unset.
    if (!g.open_named_file && !g.run_it && !g.view_plot_file) return false;
    return start_job(path);
}

bool Vantrel::start_job(const BString& path) {
    GlobalData& g = global_data();
    std::string full = path.c_str();
    BString dir, name, ext;
    split_path(path, dir, name, ext);
    // A path without a folder is made absolute. No separator is put between the parts, so the
    // working folder has to come with its closing slash.
    if (dir.length == 0) {
        char here[4096] = {};
        Platform::cwd(here, sizeof here);
        full = here + full;
    }
    bool exists = Platform::is_file(full.c_str());
    if (exists && !same_nocase(ext, g.script_extension.c_str())) g.open_named_file = false;
    // The extension is appended to the name, not exchanged: a missing "plate.v2" keeps its ".v2"
    // and gets the script extension after it. The drawing request is tested first, then the plot
    // file, then the script, and the completed name is looked up once more.
    if (!exists) {
        if (g.dxf_input) {
            if (!same_nocase(ext, g.drawing_extension.c_str())) full += g.drawing_extension.c_str();
        } else if (g.view_plot_file) {
            if (g.plot_file_version == 0) full += g.plot_extensions[3].c_str();
        } else if (g.open_named_file) {
            if (!same_nocase(ext, g.script_extension.c_str())) full += g.script_extension.c_str();
        }
        exists = Platform::is_file(full.c_str());
    }
    if (!exists) {
        // Built in a growing text: the path may be of any length.
        const size_t slash = full.rfind('/');
        // Counts the characters after the last slash: for "/a/bc" that is 5 - 2 - 1 = 2. The
        // system's limit NAME_MAX applies to this last part, not to the whole path.
        const size_t last = slash == std::string::npos ? full.size() : full.size() - slash - 1;
        const std::string message = last > NAME_MAX
                                        ? "File name too long: " + full.substr(full.size() - last) +
                                              " is longer than a file name may be (" +
                                              std::to_string(NAME_MAX) + " characters)"
                                        : "File " + full + " Does not exist!";
        std::snprintf(current_context()->buffer, ThreadContext::buffer_size, "%s", message.c_str());
        Log::write_flush(0, "ERROR: %s\n", message.c_str());
        Dialog::askok_error(nullptr, "Error", message.c_str());
        failed = true;
        return false;
    }
    // Without the run switch (-E) nothing would ever end the main loop.
    if (!g.run_it) return false;
    auto* record = new PageItem(full.c_str());
    auto* job = new PDEThread(full.c_str(), false, record);
    // The job is deleted separately just when the record does not point to it; the record is
    // deleted in both cases. After a good start neither is freed here.
    if (job->failed) {
        // Its message is shown; with no job there is nothing to wait for.
        if (record->job != job) delete job;
        delete record;
        failed = true;
        return false;
    }
    // The state is set before the post, so that whoever waits on go finds PDENamed when it wakes.
    job->state = PDENamed;
    job->go.post("OnInit");
    return true;
}

int Vantrel::OnRun() {
    TraceScope trace("Vantrel::OnRun");
    GlobalData& g = global_data();
    g.keep_running = true;
    try {
        // Each pass arms its own recovery point, so a fault ends this loop
        // as an error instead of the process.
        while (g.keep_running) {
            // The flag is tested between passes, so clearing it ends the loop once the current
            // pass is over. A pass sleeps until the queue's semaphore is posted, then runs the
            // queued tasks on this main thread.
            Platform::fault_guard("Vantrel::OnRun", [] {
                task_list().queue_semaphore().wait("OnRun");
                task_list().run_all(0);
            });
        }
    } catch (const RTException& error) {
        report_caught("Vantrel::OnRun", error);
        return 1;
    } catch (...) {
        report_unknown("Vantrel::OnRun", true);
        return 1;
    }
    return 0;
}

int Vantrel::OnExit() {
    TraceScope trace("Vantrel::OnExit");
    GlobalData& g = global_data();
    try {
        Platform::fault_guard("Vantrel::OnExit", [&] {
            // The preferences are written before release() gives up file_path, which write_config
            // needs. The global pointer is cleared before the delete, so it does not point to a
            // dead record.
            if (Config* preferences = g.preferences) {
                preferences->write_config();
                preferences->release();
                g.preferences = nullptr;
                delete preferences;
            }
            Log::write_flush(0, "Final WMEM=%d\n", Platform::peak_memory_mb());
            finish_program(main_debug_);
        });
    } catch (const RTException& error) {
        report_caught("Vantrel::OnExit", error);
        return 1;
    } catch (...) {
        report_unknown("Vantrel::OnExit", false);
        return 1;
    }
    return 0;
}

int batch_main(int argc, char** argv) {
    ThreadTable::start();
    // The argument count is tested first, so a call without arguments returns before wxWidgets is
    // initialised and owes no wxUninitialize.
    if (argc < 2 || !wxInitialize()) return 1;
    install_batch_program();
    Vantrel app;
    app.argc = argc;
    app.argv = argv;
    const bool run = app.OnInit();
    const int run_status = run ? app.OnRun() : 0;
    // OnExit runs whatever OnInit and OnRun returned, since the preferences and the log have to be
    // finished after a failed start as well.
    const int exit_status = app.OnExit();
    wxUninitialize();
    const bool failed =
        app.failed || run_status != 0 || exit_status != 0 || PDEThread::failed_jobs().load() > 0;
    if (Platform::memory_ran_out().load()) {
        // The numerical library's exit handler waits for its threads, which
        // may be retrying allocations that cannot succeed: end here, with
        // everything of ours written and closed.
        std::fflush(nullptr);
        // _Exit runs no exit handlers and need not flush open streams, hence the fflush of all of
        // them just before.
        std::_Exit(1);
    }
    return failed ? 1 : 0;
}
