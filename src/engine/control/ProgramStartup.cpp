// The process start-up shared by the batch and GUI programs.
#include "control/ProgramStartup.h"

#include <cstdlib>
#include <ctime>

#include "control/Config.h"
#include "host/GlobalData.h"
#include "expr/ElementContext.h"
#include "expr/EvaluatorPool.h"
#include "mesh/BasisTable.h"
#include "plot/Palette.h"
#include "runtime/FaultGuard.h"
#include "runtime/Log.h"
#include "runtime/Platform.h"
#include "runtime/ThreadContext.h"

namespace {

constexpr int folder_size = 256;  ///< Folder texts: at most 255 characters.

}  // namespace

ProgramStartup start_program(const std::vector<std::wstring>& args, BString& path) {
    ProgramStartup started;
    GlobalData& g = global_data();
    Log::set_clock_start(GlobalData::now_ms());

    char folder[folder_size] = {};
    Platform::make_user_dir(folder, sizeof folder, "Vantrel8user");
    g.user_folder.assign(folder);

    ThreadContext* main = context_at(0);
    started.main_debug = open_log_file((std::string(folder) + "Vantrel8_debug.txt").c_str());
    main->out = started.main_debug;
    EvaluatorPool::of_thread(*main);

    started.console_log = std::fopen((std::string(folder) + "Q8console_debug.txt").c_str(), "w");
    // Without a console file the log shares main_debug, which is why finish_program compares
    // against Log::stream() before it closes anything.
    set_log_file(started.console_log ? started.console_log : started.main_debug, true);

    auto* preferences = new Config;
    preferences->init();
    // One Config is reachable from both the global data and the returned struct; neither function
    // here deletes it.
    g.preferences = preferences;
    started.preferences = preferences;

    char exe[folder_size] = {};
    Platform::exe_dir(exe, sizeof exe);
    g.exe_folder.assign(exe);
    g.system_version.assign(Platform::os_version());

    process_palette().init(7);
    platform::set_signals();

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const int r = std::rand();
    // Discards between 0 and 127 values, the low seven bits of the first one: r = 300 skips 44.
    for (int k = 0; k < (r & 127); ++k) std::rand();

    ElementContext::build_quadratures();
    BasisTable::build();

    std::vector<const wchar_t*> wargv;
    // The pointers borrow the strings of `args`, so they hold only while that vector is unchanged.
    for (const std::wstring& w : args) wargv.push_back(w.c_str());
    g.get_params(path, static_cast<int>(args.size()), wargv.data());

    preferences->read_config();
    // Comes after read_config so that the switch overrides whatever the saved preferences put into
    // this field.
    if (g.no_consolidated_output) preferences->consolidate_output = false;
    return started;
}

void finish_program(FILE*& main_debug) {
    BasisTable::release();
    ThreadContext* main = context_at(0);
    // Redirected before the close so that the thread is not left with a closed stream; an output
    // already switched to another file stays as it is.
    if (main->out == main_debug) main->out = stdout;
    if (main_debug && main_debug != stdout && main_debug != Log::stream()) {
        close_log_file(main_debug);
    }
    main_debug = nullptr;
}
