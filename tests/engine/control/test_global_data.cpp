/*
 * Checks how command-line arguments become settings and how the program-wide record supplies its
 * texts, times and heap reports. Each table entry pairs arguments with a function that edits a
 * default record; parse runs get_params on a new GlobalData, gathers the outcome from that object,
 * the process-wide settings and the recorded dialogs, and the test compares the two records whole.
 * Some settings outlive the GlobalData, so parse resets them before and after its run. The later
 * tests cover constants, time texts, clocks, and heap reports asked for by a worker while the test
 * thread drains the task queue.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ControlTesting.h"
#include "LogCapture.h"
#include "host/GlobalData.h"
#include "control/TaskList.h"
#include "runtime/Log.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"

namespace {

/// Everything the command line can set, in one comparable record.
struct Switches {
    // The initial values stand for a GUI run without arguments, so a table entry needs to state
    // only what its switches change.
    bool dxf = false, exit = false, open = false, run = false, view = false, minimised = false;
    bool no_mesh = false, no_consolidate = false, no_preferences = false, parse_only = false;
    bool silent = false, timing = false, flush = false, thread_check = false, wide_check = false;
    // Two of these are not settings: invalid counts the "Invalid Switch" dialogs raised during the
    // parse, and length holds the return value of get_params.
    int plot_version = 0, fault_test = 0, workers = 0, rdebug = 0, invalid = 0, length = 0;
    bool expand_tabs = false;
    int tab_width = 0;
    std::string file;
    std::vector<std::string> definitions, names;

    // The defaulted comparison takes in every member, so a switch that a case does not mention
    // must still have its default value. A field added here is compared at once, but parse has to
    // fill it.
    bool operator==(const Switches&) const = default;
};

// GoogleTest prints both records through this operator when a comparison fails. Its list is kept
// by hand: a field missing here could differ without showing in the failure message.
std::ostream& operator<<(std::ostream& os, const Switches& s) {
    os << "dxf=" << s.dxf << " exit=" << s.exit << " open=" << s.open << " run=" << s.run
       << " view=" << s.view << " min=" << s.minimised << " nomesh=" << s.no_mesh
       << " nocons=" << s.no_consolidate << " nopref=" << s.no_preferences
       << " parse=" << s.parse_only << " silent=" << s.silent << " timing=" << s.timing
       << " flush=" << s.flush << " tx=" << s.thread_check << " txx=" << s.wide_check
       << " pg=" << s.plot_version << " B=" << s.fault_test << " T=" << s.workers
       << " RD=" << s.rdebug << " U=" << s.expand_tabs << "/" << s.tab_width
       << " invalid=" << s.invalid << " len=" << s.length << " file='" << s.file << "' defs=";
    for (const auto& d : s.definitions) os << d << ",";
    os << " names=";
    for (const auto& n : s.names) os << n << ",";
    return os;
}

std::vector<std::string> strings(const BStringVector& v) {
    std::vector<std::string> out;
    // BStringVector is read from index 1 up to and including count; an empty vector gives an empty
    // result.
    for (int k = 1; k <= v.count; ++k) out.emplace_back(v[k].c_str());
    return out;
}

/// Whether `text` has the given shape: '#' a digit, '_' a digit or blank,
/// 'A' an upper-case and 'a' a lower-case letter; any other character itself.
bool shaped(const std::string& text, const std::string& shape) {
    // Equal lengths keep shape[i] in range below and rule out extra text at either end.
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        switch (shape[i]) {
            case '#':
                if (!digit) return false;
                break;
            case '_':
                if (!digit && c != ' ') return false;
                break;
            case 'A':
                if (c < 'A' || c > 'Z') return false;
                break;
            case 'a':
                if (c < 'a' || c > 'z') return false;
                break;
            default:
                // The four pattern characters cannot be escaped, so an 'a' within otherwise fixed
                // text, as in "Vantrel", accepts any lower-case letter at that place.
                if (c != shape[i]) return false;
        }
    }
    return true;
}

// Clears the settings that live outside GlobalData, which a new GlobalData object in parse is not
// relied on to clear. A switch read by parse from either of these two records belongs here as
// well.
void reset_process_switches() {
    process_switches().timing = false;
    process_switches().flush = false;
    process_switches().rdebug = 0;
    runtime_settings().thread_check = false;
    runtime_settings().thread_check_wide = false;
}

/// Parses `args` (program name added) on a fresh record.
Switches parse(const std::vector<std::wstring>& args, ProgramKind kind) {
    reset_process_switches();
    // The kind is set before the record is built and the arguments are read, so the batch presets
    // are in force whichever of the two applies them.
    set_program_kind(kind);
    // The log's flush setting is shared with the rest of the test program; it is kept here and put
    // back on the way out.
    const bool log_flush = Log::flush_switch();
    // Flushing starts switched off on the same stream, so the later check against s.flush sees the
    // effect of -F and not a setting left from before.
    set_log_file(Log::stream(), false);
    // The recorder has to exist before get_params runs, as it collects the dialogs that invalid
    // switches raise.
    DialogRecorder dialogs;
    GlobalData g;
    // The array holds pointers into the strings of args, which the caller keeps alive for the
    // whole call. Element 0 is the program name, so the first real argument is at index 1.
    std::vector<const wchar_t*> argv{L"Vantrel8"};
    for (const auto& a : args) argv.push_back(a.c_str());
    // Starts with text in it, so a parse that names no file must clear the string to match the
    // empty default.
    BString file("stale");
    const int length = g.get_params(file, static_cast<int>(argv.size()), argv.data());

    Switches s;
    s.dxf = g.dxf_input;
    s.exit = g.exit_when_done;
    s.open = g.open_named_file;
    s.run = g.run_it;
    s.view = g.view_plot_file;
    s.minimised = g.minimised;
    s.no_mesh = g.no_initial_mesh_read;
    s.no_consolidate = g.no_consolidated_output;
    s.no_preferences = g.no_preferences_file;
    s.parse_only = g.parse_only;
    s.silent = g.silent;
    s.timing = process_switches().timing;
    s.flush = process_switches().flush;
    EXPECT_EQ(Log::flush_switch(), s.flush) << "-F reaches the open log";
    s.thread_check = runtime_settings().thread_check;
    s.wide_check = runtime_settings().thread_check_wide;
    s.plot_version = g.plot_file_version;
    s.fault_test = g.fault_test;
    s.workers = g.worker_count;
    s.rdebug = process_switches().rdebug;
    s.expand_tabs = g.expand_tabs;
    s.tab_width = g.tab_width;
    // An invalid switch is visible only as a dialog. Each recorded call must be the same
    // parentless error box, and the number of calls becomes the count of rejected switches.
    for (const auto& call : dialogs.calls()) {
        EXPECT_EQ(call.op, "askok");
        EXPECT_EQ(call.kind, dialog_error);
        EXPECT_EQ(call.title, "Vantrel");
        EXPECT_EQ(call.message, "Invalid Switch");
        EXPECT_EQ(call.parent, nullptr);
        ++s.invalid;
    }
    s.length = length;
    s.file = file.c_str();
    s.definitions = strings(g.parameter_definitions);
    s.names = strings(g.parameter_names);
    // Leaves the process as a GUI program with its switches off, so tests that run afterwards do
    // not depend on the last case parsed.
    reset_process_switches();
    set_program_kind(ProgramKind::gui);
    set_log_file(Log::stream(), log_flush);
    return s;
}

struct SwitchCase {
    const char* name;
    std::vector<std::wstring> args;
    ProgramKind kind;
    // Editing a prepared record, not returning a new one, lets a case also take back a preset, as
    // batch_E does with run.
    std::function<void(Switches&)> expect;  ///< Changes from the defaults.
};

// Prints the case by name; without this GoogleTest would show the parameter as raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLine : public testing::TestWithParam<SwitchCase> {};

TEST_P(CommandLine, SetsTheSwitchesItNames) {
    const SwitchCase& c = GetParam();
    Switches expected;
    // The presets go in before the case's own edits. For batch_E the record starts with run true,
    // the edit sets it to false, and minimised and exit stay true.
    if (c.kind == ProgramKind::batch) expected.minimised = expected.run = expected.exit = true;
    c.expect(expected);
    EXPECT_EQ(parse(c.args, c.kind), expected);
}

const ProgramKind gui = ProgramKind::gui;
const ProgramKind batch = ProgramKind::batch;

// The last argument turns each case's name into part of the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLine,
    testing::Values(
        // Worker count: digits, none, a non-digit, and -TM / -TX setting it to 0 in order.
        SwitchCase{"t8_lower_case", {L"-t8"}, gui, [](Switches& s) { s.workers = 8; }},
        SwitchCase{"T_alone", {L"-T"}, gui, [](Switches&) {}},
        SwitchCase{"Tz", {L"-Tz"}, gui, [](Switches&) {}},
        SwitchCase{"T12x_stops_at_non_digit", {L"-T12x"}, gui, [](Switches& s) { s.workers = 12; }},
        SwitchCase{"T8_then_TM", {L"-T8", L"-TM"}, gui, [](Switches& s) { s.timing = true; }},
        SwitchCase{"TM_then_T8",
                   {L"-tm", L"-T8"},
                   gui,
                   [](Switches& s) {
                       // The arguments act from left to right: -tm sets the count to 0, then -T8
                       // raises it to 8. In the reverse order above, the count ends at 0.
                       s.timing = true;
                       s.workers = 8;
                   }},
        SwitchCase{"T8_then_TX", {L"-T8", L"-TX"}, gui, [](Switches& s) { s.thread_check = true; }},
        SwitchCase{"T8_then_txx",
                   {L"-T8", L"-txx"},
                   gui,
                   [](Switches& s) { s.thread_check = s.wide_check = true; }},
        // Tab expansion: digits up to the first other character; none or 0 mean 4.
        SwitchCase{"U_alone_is_4",
                   {L"-U"},
                   gui,
                   [](Switches& s) {
                       s.expand_tabs = true;
                       s.tab_width = 4;
                   }},
        SwitchCase{"U0_is_4",
                   {L"-U0"},
                   gui,
                   [](Switches& s) {
                       s.expand_tabs = true;
                       s.tab_width = 4;
                   }},
        SwitchCase{"u8_lower_case",
                   {L"-u8"},
                   gui,
                   [](Switches& s) {
                       s.expand_tabs = true;
                       s.tab_width = 8;
                   }},
        SwitchCase{"U3x_stops_at_non_digit",
                   {L"-U3x"},
                   gui,
                   [](Switches& s) {
                       s.expand_tabs = true;
                       s.tab_width = 3;
                   }},
        // -N reads only its third character.
        SwitchCase{"N", {L"-N"}, gui, [](Switches& s) { s.no_mesh = true; }},
        SwitchCase{"NM", {L"-NM"}, gui, [](Switches& s) { s.no_mesh = true; }},
        SwitchCase{
            "nmx_third_character_only", {L"-nmx"}, gui, [](Switches& s) { s.no_mesh = true; }},
        SwitchCase{"nc_ni",
                   {L"-nc", L"-Ni"},
                   gui,
                   [](Switches& s) { s.no_consolidate = s.no_preferences = true; }},
        SwitchCase{"NX_invalid_parsing_goes_on",
                   {L"-NX", L"-D"},
                   gui,
                   [](Switches& s) {
                       s.invalid = 1;
                       s.dxf = true;
                   }},
        SwitchCase{"Z_and_digit_invalid",
                   {L"-Z", L"-5", L"-M"},
                   gui,
                   [](Switches& s) {
                       // Each rejected switch raises its own dialog, giving 2, and -M after them
                       // still takes effect.
                       s.invalid = 2;
                       s.minimised = true;
                   }},
        SwitchCase{"lone_dash_ignored", {L"-"}, gui, [](Switches&) {}},
        // -B: hexadecimal up to the first other character.
        SwitchCase{"B1f", {L"-B1f"}, gui, [](Switches& s) { s.fault_test = 31; }},
        SwitchCase{"bA0g7", {L"-bA0g7"}, gui, [](Switches& s) { s.fault_test = 160; }},
        SwitchCase{"B_no_digits", {L"-B"}, gui, [](Switches&) {}},
        // -R and its debug levels; other -R and -P forms are ignored.
        SwitchCase{"R", {L"-R"}, gui, [](Switches& s) { s.open = s.run = true; }},
        SwitchCase{"RD", {L"-RD"}, gui, [](Switches& s) { s.rdebug = 1; }},
        SwitchCase{"RDB3", {L"-RDB3"}, gui, [](Switches& s) { s.rdebug = 3; }},
        SwitchCase{"rdb7_lower", {L"-rdb7"}, gui, [](Switches& s) { s.rdebug = 7; }},
        SwitchCase{"RDB_without_digit", {L"-RDB"}, gui, [](Switches& s) { s.rdebug = 1; }},
        SwitchCase{"Rx_Px_PARAM_ignored",
                   {L"-Rx", L"-Px", L"-PARAM", L"A=1"},
                   gui,
                   [](Switches& s) {
                       // The list keyword is matched in lower case: -PARAM does not start a list,
                       // so its would-be definition falls through to the file name, three
                       // characters long.
                       s.open = true;  // A=1 is then a bare file name
                       s.file = "A=1";
                       s.length = 3;
                   }},
        SwitchCase{"P", {L"-p"}, gui, [](Switches& s) { s.parse_only = true; }},
        // The later of -E and -R wins for "run it".
        SwitchCase{
            "E_then_R_runs", {L"-E", L"-R"}, gui, [](Switches& s) { s.open = s.run = true; }},
        SwitchCase{"R_then_E_does_not", {L"-R", L"-E"}, gui, [](Switches& s) { s.open = true; }},
        SwitchCase{"Q", {L"-q"}, gui, [](Switches& s) { s.minimised = s.run = s.exit = true; }},
        SwitchCase{
            "S", {L"-S"}, gui, [](Switches& s) { s.minimised = s.run = s.exit = s.silent = true; }},
        SwitchCase{"D_F_M_V_X",
                   {L"-d", L"-F", L"-m", L"-v", L"-x"},
                   gui,
                   [](Switches& s) { s.dxf = s.flush = s.minimised = s.view = s.exit = true; }},
        // -param lists.
        SwitchCase{"param_then_R_file",
                   {L"-param", L"A=1", L"B=2", L"-R", L"f.pde"},
                   gui,
                   [](Switches& s) {
                       // A definition is kept whole while its name is the part before the equals
                       // sign. The next switch ends the list, so f.pde after -R is taken as the
                       // file.
                       s.definitions = {"A=1", "B=2"};
                       s.names = {"A", "B"};
                       s.open = s.run = true;
                       s.file = "f.pde";
                       s.length = 5;
                   }},
        SwitchCase{"param_ends_at_W",
                   {L"-param", L"A=1", L"W"},
                   gui,
                   [](Switches& s) {
                       s.definitions = {"A=1"};
                       s.names = {"A"};
                       s.open = true;
                       s.file = "W";
                       s.length = 1;
                   }},
        SwitchCase{"param_ends_at_slash",
                   {L"-param", L"x=a=b", L"/x=1"},
                   gui,
                   [](Switches& s) {
                       // The name stops at the first equals sign, so x=a=b gives x. The leading
                       // slash ends the list even though /x=1 looks like a definition.
                       s.definitions = {"x=a=b"};
                       s.names = {"x"};
                       s.open = true;
                       s.file = "/x=1";
                       s.length = 4;
                   }},
        SwitchCase{"param_empty_name",
                   {L"-param", L"=5"},
                   gui,
                   [](Switches& s) {
                       // An empty name is still recorded, which keeps definitions and names in
                       // step by index. No file is named, so open stays false and length stays 0.
                       s.definitions = {"=5"};
                       s.names = {""};
                   }},
        // Bare file names.
        SwitchCase{"upper_case_plot_file",
                   {L"RUN.PG8"},
                   gui,
                   [](Switches& s) {
                       // The extension is matched without regard to case, and its digit supplies
                       // the version: .PG8 gives 8.
                       s.open = s.view = true;
                       s.plot_version = 8;
                       s.file = "RUN.PG8";
                       s.length = 7;
                   }},
        SwitchCase{"pg_without_digit",
                   {L"a.pgx"},
                   gui,
                   [](Switches& s) {
                       // Without a digit the file still counts as a plot file to view, but the
                       // version stays 0.
                       s.open = s.view = true;
                       s.file = "a.pgx";
                       s.length = 5;
                   }},
        SwitchCase{"later_file_replaces",
                   {L"first.pde", L"second.pde"},
                   gui,
                   [](Switches& s) {
                       s.open = true;
                       s.file = "second.pde";
                       s.length = 10;
                   }},
        SwitchCase{"wide_name_as_utf8",
                   {L"\u00c4\u20ac.pde"},
                   gui,
                   [](Switches& s) {
                       // The length counts UTF-8 bytes, not characters: two for the first letter,
                       // three for the euro sign and four for .pde make 9, from six wide
                       // characters.
                       s.open = true;
                       s.file = "\xc3\x84\xe2\x82\xac.pde";
                       s.length = 9;
                   }},
        // The batch program presets -Q.
        SwitchCase{"batch_bare_script",
                   {L"job.pde"},
                   batch,
                   [](Switches& s) {
                       s.open = true;
                       s.file = "job.pde";
                       s.length = 7;
                   }},
        SwitchCase{"batch_silent", {L"-S"}, batch, [](Switches& s) { s.silent = true; }},
        SwitchCase{"batch_E", {L"-E"}, batch, [](Switches& s) { s.run = false; }}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST(GlobalData, FixedTextsAndConstants) {
    GlobalData g;
    // Both sides are the same power of two, exactly representable, so plain equality is right
    // here. It is the gap between 1.0 and the next double.
    EXPECT_EQ(g.machine_eps, std::ldexp(1.0, -52));
    EXPECT_EQ(GlobalData::machine_epsilon(), std::ldexp(1.0, -52));
    EXPECT_EQ(g.major_version, 8);
    EXPECT_EQ(g.worker_cap, 24);
    // The worker limit is held in the runtime settings as well as in the record, and the two must
    // agree.
    EXPECT_EQ(runtime_settings().worker_cap, 24);
    EXPECT_EQ(g.side_panel_width, 180);
    EXPECT_STREQ(g.program_title.c_str(), "Vantrel");
    EXPECT_STREQ(g.version.c_str(), "8.00/L64");
    EXPECT_STREQ(g.title_and_version.c_str(), "Vantrel 8.00/L64");
    // The day takes a blank or a digit first, so both " 7" and "17" fit; the values themselves
    // change with each build and cannot be compared.
    const std::string when = "##:##:## Aaa _# ####";  // build time and date
    EXPECT_TRUE(shaped(g.long_title.c_str(), "Vantrel Version 8.00/L64  " + when))
        << g.long_title.c_str();
    EXPECT_TRUE(shaped(g.version_line.c_str(), "Version 8.00/L64  " + when));
    EXPECT_TRUE(shaped(g.build_line.c_str(), " Linux64  ##:##:##  Aaa _# ####"))
        << g.build_line.c_str();
    EXPECT_STREQ(g.initial_mesh_suffix.c_str(), "_initialmesh.xfr");
    EXPECT_STREQ(g.restart_suffix.c_str(), "_restart.xfr");
    EXPECT_STREQ(g.output_folder_suffix.c_str(), "_output/");
    EXPECT_STREQ(g.log_suffix.c_str(), "_log.txt");
    EXPECT_STREQ(g.help_file.c_str(), "Vantrel8.chm");
    EXPECT_STREQ(g.script_extension.c_str(), ".pde");
    EXPECT_STREQ(g.drawing_extension.c_str(), ".dxf");
    // The extensions run upward from version 5, so index 3 holds version 8.
    EXPECT_STREQ(g.plot_extensions[0].c_str(), ".pg5");
    EXPECT_STREQ(g.plot_extensions[3].c_str(), ".pg8");
    EXPECT_EQ(g.preferences, nullptr);
}

// One duration with its three renderings. The padded form is right-aligned to eight columns and
// grows when hours need more, as 100:00:00 does with nine.
struct TimeCase {
    uint64_t ms;
    const char* padded;
    const char* with_ms;
    const char* plain;
};

// For 3723004 ms, one hour takes 3600000, two minutes 120000 and three seconds 3000, leaving 4 ms.
// Fractions are cut, not rounded: 3599999 ms gives 59:59 and not 1:00:00.
TEST(GlobalData, TimeTexts) {
    const TimeCase cases[] = {
        {3723000, " 1:02:03", "1:02:03.000", "1:02:03"},
        {65000, "    1:05", "1:05.000", "1:05"},
        {65432, "    1:05", "1:05.432", "1:05"},
        {3723004, " 1:02:03", "1:02:03.004", "1:02:03"},
        {0, "    0:00", "0:00.000", "0:00"},
        {3599999, "   59:59", "59:59.999", "59:59"},
        {3600000, " 1:00:00", "1:00:00.000", "1:00:00"},
        {36000000 * 10ull, "100:00:00", "100:00:00.000", "100:00:00"},
    };
    for (const TimeCase& c : cases) {
        // The same string goes through all three formatters, so each has to replace the earlier
        // text and not append to it.
        BString text;
        GlobalData::format_hms_padded(text, c.ms);
        EXPECT_STREQ(text.c_str(), c.padded) << c.ms;
        GlobalData::format_hms_ms(text, c.ms);
        EXPECT_STREQ(text.c_str(), c.with_ms) << c.ms;
        // The plain form takes 32 bits; the largest entry, 360000000 ms, fits well within them.
        GlobalData::format_hms(text, static_cast<uint32_t>(c.ms));
        EXPECT_STREQ(text.c_str(), c.plain) << c.ms;
    }
}

TEST(GlobalData, ClocksCountFromTheirStart) {
    // The 32-bit stopwatch starts at the truncated clock and counts across its wrap.
    const int32_t start = GlobalData::timer_ms(0);
    const uint32_t clock = static_cast<uint32_t>(GlobalData::now_ms());
    // Unsigned subtraction stays right when the clock wraps between the readings: a start of
    // 4294967290 and a clock of 5 give 11.
    EXPECT_LE(clock - static_cast<uint32_t>(start), 1000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int32_t elapsed = GlobalData::timer_ms(start);
    EXPECT_GE(elapsed, 30);
    EXPECT_LT(elapsed, 10000);  // a loaded machine may stall, not for ten seconds

    const int64_t now_s = GlobalData::now_ms() / 1000;
    // The start is cut to whole seconds and set ten seconds back, so the answer is at least 10;
    // the upper limit leaves room for a second boundary and a short stall.
    const int32_t since = GlobalData::seconds_since(now_s - 10);
    EXPECT_GE(since, 10);
    EXPECT_LE(since, 12);
}

TEST(GlobalData, TimeStampIsTheTimeOfDay) {
    MemoryFile out;
    GlobalData::print_time_stamp(out.get());
    const std::string text = out.text();
    // An assertion, because the next line cuts out the hour digits behind the leading blank and
    // converts them, which needs text of this shape.
    ASSERT_TRUE(shaped(text, " ##:##:##| ")) << text;
    EXPECT_LT(std::stoi(text.substr(1, 2)), 24);
}

TEST(GlobalData, HeapSummaryOnTheGuiThreadAndThroughTheQueue) {
    LogCapture log;
    DialogRecorder dialogs;
    GlobalData g;
    MemoryFile out;
    // One call reports to the given file and to the log, so the text is looked for in both.
    EXPECT_TRUE(g.heapsummary(out.get(), "here"));
    EXPECT_NE(out.text().find("HeapSummary: here\n<-GlobalData::heapsummary"), std::string::npos)
        << out.text();
    EXPECT_NE(log.text().find("HeapSummary: here\n"), std::string::npos);
    EXPECT_TRUE(g.heapcheck(nullptr, "check"));
    g.heapdump(out.get(), "dump", 1);
    EXPECT_NE(log.text().find("HeapDump: dump\n"), std::string::npos);

    // From a worker the answer comes from the GUI thread (tasks 38 and 39).
    std::atomic<int> answer{-1};
    // The body uses local variables by reference, so the worker must have ended before this test
    // returns. The answer starts at -1, which tells a report that did not run from one that
    // returned false.
    BodyThread worker([&] {
        answer = g.heapsummary(nullptr, "worker") ? 1 : 0;
        g.heapdump(nullptr, "worker dump", 0);
    });
    ASSERT_EQ(worker.start(), 0);
    // This thread plays the GUI thread and has to keep running queued tasks until the worker is
    // done. Waiting for the worker directly would block both: it needs answers that this loop
    // produces.
    drain_until([] { task_list().run_all(0); }, [&] { return worker.finished.load(); });
    worker.wait();
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(dialogs.calls().empty());
    // Each request must have been taken off the queue, so nothing is left for a later test to run.
    EXPECT_EQ(task_list().count(), 0);
}

}  // namespace
