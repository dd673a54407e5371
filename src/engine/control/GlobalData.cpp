/*
 * Keeps the process-wide settings record and fills it from the command line: get_params sends each
 * dash argument through a table of one-letter rules and takes any other argument as the script or
 * plot file. The rules write to the record and also to separate settings objects for the process,
 * the runtime and the iterative solver. The kind set by set_program_kind is read at the start of
 * get_params, so it has to be set first. The remaining methods measure and format times and report
 * on the heap, where a thread other than the gui one passes the work to the task list and waits.
 */
#include "host/GlobalData.h"

#include <cstring>
#include <string>

#include "host/Dialog.h"
#include "control/TaskList.h"
#include "runtime/BThread.h"
#include "runtime/DateTime.h"
#include "runtime/Log.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/CGStrategy.h"

namespace {

// Stays gui until set_program_kind stores another kind; atomic, so one thread may store it while
// others read.
std::atomic<ProgramKind> g_program{ProgramKind::gui};

// Changes only ASCII letters and ignores the locale, so the bytes of a UTF-8 sequence pass through
// unchanged.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// False for the closing zero byte, which is what ends the digit loops of the T and U rules.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

/// A wide argument as UTF-8 (code points above 0x10ffff or lone surrogates
/// become '?').
std::string narrow(const wchar_t* w) {
    std::string out;
    if (!w) return out;
    for (; *w; ++w) {
        // One wchar_t is one code point, as it is 32 bits wide on Linux. Surrogate pairs are
        // therefore not joined; each half becomes its own '?'.
        const uint32_t c = static_cast<uint32_t>(*w);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9 gives c3 a9: the top bits are 3, the low six bits 29.
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else if (c < 0x10000 && (c < 0xd800 || c > 0xdfff)) {
            // U+20AC gives e2 82 ac: the parts are 2, 2 and 2c.
            out.push_back(static_cast<char>(0xe0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else if (c >= 0x10000 && c <= 0x10ffff) {
            out.push_back(static_cast<char>(0xf0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else {
            out.push_back('?');
        }
    }
    return out;
}

// One rule per switch letter. `rest` is the text after the letter; a rule
// returns false for an invalid switch.
using SwitchRule = bool (*)(GlobalData& g, const char* rest);

// Reads hexadecimal digits up to the first other character. "-B1F" goes 1, then 1 * 16 + 15 = 31;
// "-B" alone stores 0.
bool switch_b(GlobalData& g, const char* rest) {
    uint32_t value = 0;  // more than eight digits keep the low 32 bits
    for (; *rest; ++rest) {
        const char c = upper(*rest);
        int digit;
        if (is_digit(c)) {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    // The bit pattern is kept, so "-BFFFFFFFF" stores -1.
    g.fault_test = static_cast<int32_t>(value);
    return true;
}

// Text after the letter is ignored, here and in the E, F, M, Q, S, V and X rules.
bool switch_d(GlobalData& g, const char*) {
    g.dxf_input = true;
    return true;
}

// Switches act in the order given: "-E" after "-Q" clears run_it again, and "-Q" after "-E" sets
// it.
bool switch_e(GlobalData& g, const char*) {
    g.run_it = false;
    return true;
}

bool switch_f(GlobalData&, const char*) {
    process_switches().flush = true;
    set_log_file(Log::stream(), true);  // the log is open before the switches are read
    return true;
}

bool switch_m(GlobalData& g, const char*) {
    g.minimised = true;
    return true;
}

// Only the first character after the N counts, and "-N" alone means the same as "-NM". This is the
// one rule that can return false, which makes get_params show "Invalid Switch".
bool switch_n(GlobalData& g, const char* rest) {
    switch (upper(rest[0])) {
        case '\0':
        case 'M':
            g.no_initial_mesh_read = true;
            return true;
        case 'C':
            g.no_consolidated_output = true;
            return true;
        case 'I':
            g.no_preferences_file = true;
            return true;
        default:
            return false;
    }
}

bool switch_p(GlobalData& g, const char* rest) {
    if (rest[0] == '\0') g.parse_only = true;
    return true;  // "-param" is read before the table; anything else is ignored
}

bool switch_q(GlobalData& g, const char*) {
    g.minimised = g.run_it = g.exit_when_done = true;
    return true;
}

// "-R" alone opens and runs the named file, while "-RD..." only sets the debug level. Other text
// is accepted without effect.
bool switch_r(GlobalData& g, const char* rest) {
    if (rest[0] == '\0') {
        g.open_named_file = g.run_it = true;
    } else if (upper(rest[0]) == 'D') {
        // "-RDB3" gives level 3 and "-RD" level 1; a single digit is read. The tests run left to
        // right, so rest[2] is looked at only after a B and never lies past the closing zero.
        const bool level = upper(rest[1]) == 'B' && is_digit(rest[2]);
        process_switches().rdebug = level ? rest[2] - '0' : 1;
    }
    return true;
}

bool switch_s(GlobalData& g, const char*) {
    g.minimised = g.run_it = g.exit_when_done = g.silent = true;
    return true;
}

// M and X turn on a diagnostic mode and set the worker count to 0, replacing a count from an
// earlier "-T4". Anything else is read as a number, so "-T" alone also gives 0.
bool switch_t(GlobalData& g, const char* rest) {
    const char c = upper(rest[0]);
    if (c == 'M') {
        process_switches().timing = true;
        // The iterative solver lives below the switches and keeps its own copy.
        cg_settings().timing = true;
        g.worker_count = 0;
    } else if (c == 'X') {
        runtime_settings().thread_check = true;
        if (upper(rest[1]) == 'X') runtime_settings().thread_check_wide = true;
        g.worker_count = 0;
    } else {
        int64_t n = 0;
        for (; is_digit(*rest); ++rest) {
            // Digits stop counting once n reaches the 32-bit limit, so n cannot overflow its 64
            // bits. "99999999999" stops at 9999999999 after ten digits and is then cut to
            // INT32_MAX.
            if (n < INT32_MAX) n = n * 10 + (*rest - '0');
        }
        g.worker_count = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    }
    return true;
}

bool switch_u(GlobalData& g, const char* rest) {
    int64_t n = 0;
    for (; is_digit(*rest); ++rest) {
        if (n < INT32_MAX) n = n * 10 + (*rest - '0');
    }
    g.expand_tabs = true;
    // No number, or 0, means a width of 4; "-U8" gives 8.
    g.tab_width = n == 0 ? 4 : n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    return true;
}

bool switch_v(GlobalData& g, const char*) {
    g.view_plot_file = true;
    return true;
}

bool switch_x(GlobalData& g, const char*) {
    g.exit_when_done = true;
    return true;
}

// A new switch needs a rule and a row in the table below; get_params finds it through rule_for.
struct SwitchRow {
    char letter;
    SwitchRule rule;
};

/// Every switch letter; a letter not listed is an invalid switch.
constexpr SwitchRow switch_table[] = {
    {'B', switch_b}, {'D', switch_d}, {'E', switch_e}, {'F', switch_f}, {'M', switch_m},
    {'N', switch_n}, {'P', switch_p}, {'Q', switch_q}, {'R', switch_r}, {'S', switch_s},
    {'T', switch_t}, {'U', switch_u}, {'V', switch_v}, {'X', switch_x},
};

// Either case of the letter matches. A null result means an unknown letter, which the caller has
// to test before calling.
SwitchRule rule_for(char letter) {
    const char c = upper(letter);
    for (const SwitchRow& row : switch_table) {
        if (row.letter == c) return row.rule;
    }
    return nullptr;
}

/// A parameter definition: holds a "=" and does not look like a switch.
bool is_definition(const std::string& arg) {
    // A leading "/" also counts as a switch here, so an absolute path holding "=" ends a "-param"
    // list and get_params then takes it as the file name.
    return !arg.empty() && arg[0] != '-' && arg[0] != '/' && arg.find('=') != std::string::npos;
}

}  // namespace

void set_program_kind(ProgramKind kind) {
    g_program.store(kind);
}

ProgramKind program_kind() {
    return g_program.load();
}

// The record is built at the first call, and the language makes that safe when several threads
// arrive together.
GlobalData& global_data() {
    static GlobalData data;
    return data;
}

namespace {
/// Builds the record before `main`, as every thread may read it later.
[[maybe_unused]] const GlobalData& g_built_at_start = global_data();
}  // namespace

ProcessSwitches& process_switches() {
    static ProcessSwitches switches;
    return switches;
}

// The order of the texts matters: version_line reads version, and long_title reads program_title
// and version_line. Nothing called from here may use global_data(), because the record is still
// being built inside that function and a second entry is undefined.
GlobalData::GlobalData() {
    machine_eps = machine_epsilon();
    initial_mesh_suffix.assign("_initialmesh.xfr");
    restart_suffix.assign("_restart.xfr");
    output_folder_suffix.assign("_output/");
    program_title.assign("Vantrel");
    build_line.concat(" Linux64  ", __TIME__, "  ", __DATE__);
    version.concat("8.00", "/L64");
    version_line.concat("Version ", version.c_str(), "  ", __TIME__, " ", __DATE__);
    long_title.concat(program_title.c_str(), " ", version_line.c_str());
    title_and_version.concat(program_title.c_str(), " ", version.c_str());
    help_file.assign("Vantrel8.chm");
    script_extension.assign(".pde");
    drawing_extension.assign(".dxf");
    log_suffix.assign("_log.txt");
    // The last entry, index 3, is the extension that the job threads give their own plot files.
    const char* plot_ext[4] = {".pg5", ".pg6", ".pg7", ".pg8"};
    for (int i = 0; i < 4; ++i) plot_extensions[i].assign(plot_ext[i]);
    runtime_settings().worker_cap = worker_cap;
}

// Returns the length of the file name, 0 when none was given. With several file names the last one
// wins.
int16_t GlobalData::get_params(BString& file, int argc, const wchar_t* const* argv) {
    file.assign("");
    // The batch defaults come before the arguments, so a later "-E" can still clear run_it.
    if (program_kind() == ProgramKind::batch) minimised = run_it = exit_when_done = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = narrow(argv[i]);
        if (arg.empty() || arg[0] != '-') {
            file.assign(arg.c_str());
            open_named_file = true;
            std::string lower = arg;
            for (char& c : lower) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            // The first ".pg" anywhere in the lower-case name marks a plot file: "Run.PG7" is
            // found at 3 and gives version 7.
            const size_t at = lower.find(".pg");
            if (at != std::string::npos) {
                view_plot_file = true;
                // When the name ends in ".pg" this index equals the length, where std::string
                // yields a zero byte, so the version becomes 0.
                const char digit = lower[at + 3];
                plot_file_version = is_digit(digit) ? digit - '0' : 0;
            }
            continue;
        }
        if (arg.size() == 1) continue;  // a lone "-"
        if (arg == "-param") {
            while (i + 1 < argc) {
                // Looks one argument ahead without taking it, so the first one that is no
                // definition is left for the outer loop. With "-param a=1 b=2 job.pde" the lists
                // get two entries and job.pde becomes the file.
                const std::string def = narrow(argv[i + 1]);
                if (!is_definition(def)) break;
                parameter_definitions.append(def.c_str());
                const size_t eq = def.find('=');
                // A definition without a name, such as "=5", still adds an empty name, which keeps
                // both lists the same length and in step.
                if (eq == 0) {
                    parameter_names.append("");
                } else {
                    parameter_names.append(def.substr(0, eq).c_str());
                }
                ++i;
            }
            continue;
        }
        const SwitchRule rule = rule_for(arg[1]);
        // A bad switch is reported and the loop goes on with the next argument. The argument has
        // at least two characters here, so the text after the letter is at worst empty.
        if (!rule || !rule(*this, arg.c_str() + 2)) {
            Dialog::askok_error(nullptr, program_title.c_str(), "Invalid Switch");
        }
    }
    return static_cast<int16_t>(file.length);
}

// Tries b = 2^-i for growing i until 1 + b no longer gives b back. With IEEE doubles that happens
// at i = 53, so the result is 2^-52, about 2.2e-16; 0 means no such i up to 64.
double GlobalData::machine_epsilon() {
    for (int i = 20; i <= 64; ++i) {
        // volatile makes each step a stored double; extra register precision or folding of the
        // sums would change the result.
        volatile double b = 1.0;
        for (int k = 0; k < i; ++k) b = b / 2;
        volatile double sum = b + 1.0;
        volatile double back = sum - 1.0;
        if (back != b) return 2 * b;
    }
    return 0;
}

int32_t GlobalData::timer_ms(int32_t start) {
    // Unsigned subtraction survives the wrap of the 32-bit count: a start of -16 and a present low
    // part of 16 give 32 ms. Spans must stay below 2^31 ms, about 24 days.
    const uint32_t now = static_cast<uint32_t>(clock_now_ms());
    return static_cast<int32_t>(now - static_cast<uint32_t>(start));
}

int64_t GlobalData::now_ms() {
    return clock_now_ms();
}

// Both forms are eight characters wide for under 100 hours, so log columns line up: 3725000 ms
// gives " 1:02:05" and 65000 ms gives "    1:05". Parts of a second are dropped.
void GlobalData::format_hms_padded(BString& text, uint64_t ms) {
    const uint64_t h = ms / 3600000;
    const int m = static_cast<int>((ms / 60000) % 60);
    const int s = static_cast<int>((ms / 1000) % 60);
    char buf[48];
    int n;
    if (h > 0) {
        n = std::snprintf(buf, sizeof buf, "%2d:%02d:%02d", static_cast<int>(h), m, s);
    } else {
        n = std::snprintf(buf, sizeof buf, "%5d:%02d", m, s);
    }
    text.assign(buf, n);
}

void GlobalData::format_hms_ms(BString& text, uint64_t ms) {
    char buf[48];
    // The leading :: selects the free function; without it the name would mean this method.
    const int n = ::format_hms_ms(buf, sizeof buf, ms);
    text.assign(buf, n);
}

// The unpadded form, for running text: 65000 ms gives "1:05". The 32-bit argument ends at
// 1193:02:47.
void GlobalData::format_hms(BString& text, uint32_t ms) {
    const uint32_t h = ms / 3600000;
    const int m = static_cast<int>((ms / 60000) % 60);
    const int s = static_cast<int>((ms / 1000) % 60);
    char buf[48];
    int n;
    if (h > 0) {
        n = std::snprintf(buf, sizeof buf, "%d:%02d:%02d", static_cast<int>(h), m, s);
    } else {
        n = std::snprintf(buf, sizeof buf, "%d:%02d", m, s);
    }
    text.assign(buf, n);
}

// The start must be in whole seconds of the same clock. The present time is cut to seconds before
// the subtraction, so the result counts second boundaries passed.
int32_t GlobalData::seconds_since(int64_t seconds) {
    return static_cast<int32_t>(clock_now_ms() / 1000 - seconds);
}

void GlobalData::print_time_stamp(FILE* stream) {
    if (!stream) return;
    DateTime now;
    now.now(0);
    BString text;
    now.time_text(text);  // the time of day; a difference's clock text would add the days
    std::fprintf(stream, " %s| ", text.c_str());
}

// The call chain goes to the log and the stream before the heap is examined, so it is on record
// even if that step fails. The result is true for a sound heap.
bool GlobalData::heapsummary(FILE* stream, const char* label) {
    TraceScope trace("GlobalData::heapsummary");
    const char* name = label ? label : "";
    const char* chain = trace.context()->trace->print_chain(10);
    const int index = Log::write_current_flush("HeapSummary: %s\n", name);
    Log::write_flush(index, "%s\n", chain);
    if (stream) {
        std::fprintf(stream, "HeapSummary: %s\n%s\n", name, chain);
        std::fflush(stream);
    }
    if (is_current_thread(thread_table().gui_index)) return gHeapSummary() != 0;
    // Starts as unsound, so only an answer stored by the task gives true. The task writes to this
    // local, so the call below must not return before it is done.
    uint8_t sound = 0;
    task_list().push_wait("GlobalData::heapsummary", task_heapsummary, stream, 0,
                          const_cast<char*>(name), 0, &sound, index);
    return sound != 0;
}

// Unlike heapsummary it gives no result, and the call chain goes to the stream only, not to the
// log.
void GlobalData::heapdump(FILE* stream, const char* label, int flag) {
    TraceScope trace("GlobalData::heapdump");
    const char* name = label ? label : "";
    const int index = Log::write_current_flush("HeapDump: %s\n", name);
    if (stream) std::fprintf(stream, "%s\n", trace.context()->trace->print_chain(10));
    if (is_current_thread(thread_table().gui_index)) {
        gHeapDump(stream, name, flag);
        return;
    }
    task_list().push_wait("GlobalData::heapdump", task_heapdump, stream, flag,
                          const_cast<char*>(name), 0, nullptr, index);
}

// Returns true or does not return: an unsound heap is shown and logged, then an int is thrown,
// which only a handler for int or for everything catches.
bool GlobalData::heapcheck(FILE* stream, const char* label) {
    TraceScope trace("GlobalData::heapcheck");
    if (heapsummary(stream, label)) return true;
    Dialog::askok(nullptr, "", "Heap Error", dialog_information);
    Log::write_current_flush("Heap Error\n");
    throw 255;
}
