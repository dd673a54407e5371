// The batch program's output files when the disk fills, when the program is
// killed, when memory runs out and when a name or a value does not fit: a
// file is whole or absent, and a loss is said with its cause and fails the
// run.

#include <sys/mount.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramTesting.h"

namespace {

/// Laplace's equation on the unit square, u = x + y on the boundary;
/// `selects` and `plots` are spliced in.
std::string square(const std::string& selects, const std::string& plots) {
    return "TITLE 'square'\nSELECT\n" + selects +
           "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) VALUE(u) = x + y\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n" +
           plots + "END\n";
}

/// The exports of the full-folder runs: a transfer file, a table and a
/// printed summary, and the restart file the run writes at its end.
const std::string full_folder_plots =
    "  TRANSFER(u) FILE 'a.xfr'\n  TABLE(u) FILE 'b.tbl'\n"
    "  SUMMARY PRINT\n    REPORT VAL(u, 0.5, 0.5) AS \"mid\"\n";

/// A small file system of its own at `where`, unmounted at the end; `ok`
/// is false where mounting is not allowed.
struct SmallFolder {
    SmallFolder(const fs::path& at, const std::string& size) : where(at) {
        fs::create_directories(where);
        const std::string options = "size=" + size;
        ok = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFolder() {
        if (ok) ::umount2(where.c_str(), MNT_DETACH);
    }
    SmallFolder(const SmallFolder&) = delete;
    SmallFolder& operator=(const SmallFolder&) = delete;
    fs::path where;
    bool ok = false;
};

/// Every regular file under `top`, by its path relative to `top`.
std::map<std::string, std::string> files_under(const fs::path& top) {
    std::map<std::string, std::string> found;
    if (!fs::exists(top)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (entry.is_regular_file())
            found[fs::relative(entry.path(), top).string()] = read_text(entry.path());
    }
    return found;
}

bool is_temporary(const std::string& relative) {
    return fs::path(relative).filename().string().rfind(".vtmp", 0) == 0;
}

/// The files a run writes whose content is the same in every whole run
/// (the run log and the plot file hold times).
bool is_data_file(const std::string& relative) {
    const std::string ext = fs::path(relative).extension().string();
    return ext == ".xfr" || ext == ".tbl" ||
           (ext.size() == 4 && ext.rfind(".p", 0) == 0 && ext != ".pg8" && ext != ".pde");
}

/// Whether `text` is a whole copy of the file `reference` holds. The last
/// digits of a solution's rounding may differ from run to run, so a
/// transfer file is compared by its lines and its end line.
bool same_version(const std::string& name, const std::string& text, const std::string& reference) {
    if (fs::path(name).extension() != ".xfr") return text == reference;
    const std::string end = "0 ENDFILE\n";
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0 &&
           std::count(text.begin(), text.end(), '\n') ==
               std::count(reference.begin(), reference.end(), '\n');
}

// A full disk loses no file unsaid: at every size where some output no
// longer fits, the run names the file and the system's reason and ends
// with status 1, and every data file it leaves is whole (the same bytes
// as in a run with room) or absent.
TEST(FullFolder, EveryLostWriteIsNamedAndFailsTheRun) {
    ProgramFolder folder;
    const fs::path disk = folder.path / "disk";
    const std::string script = square("  NGRID = 12\n", full_folder_plots);
    std::map<std::string, std::string> whole;
    {
        SmallFolder roomy(disk, "64m");
        if (!roomy.ok) GTEST_SKIP() << "no permission to mount a small file system";
        write_text(disk / "full.pde", script);
        const ProgramRun run = run_program(folder.path, {"-S", (disk / "full.pde").string()});
        ASSERT_EQ(run.status, 0) << run.out;
        for (const auto& [name, text] : files_under(disk))
            if (is_data_file(name)) whole[name] = text;
        ASSERT_GE(whole.size(), 4u);  // a.xfr, b.tbl, the summary, the restart file
    }
    for (const char* size : {"8k", "16k", "40k", "100k", "200k"}) {
        SCOPED_TRACE(size);
        SmallFolder small(disk, size);
        ASSERT_TRUE(small.ok);
        write_text(disk / "full.pde", script);
        const ProgramRun run = run_program(folder.path, {"-S", (disk / "full.pde").string()});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Write: " + disk.string() + "/"), std::string::npos) << run.out;
        for (const auto& [name, text] : files_under(disk)) {
            EXPECT_FALSE(is_temporary(name)) << name;
            auto it = whole.find(name);
            if (it == whole.end()) continue;
            EXPECT_TRUE(same_version(name, text, it->second))
                << name << " is cut: " << text.size() << " of " << it->second.size() << " bytes";
        }
    }
}

/// A heat-flow run that rewrites its history print, its table and its
/// transfer file at many plot times.
std::string rewriting_run() {
    return "TITLE 'rewrites'\nSELECT\n  NGRID = 4\n  REGRID = OFF\n  ERRLIM = 0.01\n"
           "VARIABLES\n  u(threshold = 0.01)\n"
           "INITIAL VALUES\n  u = 0\nEQUATIONS\n  u: dt(u) = div(grad(u))\n"
           "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 1\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "TIME 0 TO 0.2\nPLOTS\n  FOR t = 0 BY 0.01 TO 0.2\n"
           "    TABLE(u) FILE 'all.tbl' MERGE\n    TRANSFER(u) FILE 'now.xfr'\n"
           "  HISTORY(u) AT (0.5, 0.5) (0.25, 0.25) PRINT\nEND\n";
}

/// Whether every count line ("<label> <n>") of a printed table is followed
/// by its n numbers, so a file cut at a line end is told from a whole one.
bool counts_agree(std::string text) {
    // Header comments hold no counts.
    for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open)) {
        const size_t close = text.find('}', open);
        text.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }
    auto is_number = [](const std::string& token) {
        char* end = nullptr;
        std::strtod(token.c_str(), &end);
        return !token.empty() && *end == '\0';
    };
    std::istringstream lines(text);
    std::string line;
    long expected = -1, seen = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::vector<std::string> tokens;
        for (std::string t; in >> t;) tokens.push_back(t);
        if (tokens.empty()) continue;
        const bool numbers = std::all_of(tokens.begin(), tokens.end(), is_number);
        if (numbers && expected >= 0) {
            seen += static_cast<long>(tokens.size());
            continue;
        }
        if (expected >= 0 && seen != expected) return false;
        expected = -1;
        if (tokens.size() == 2 && !is_number(tokens[0]) && is_number(tokens[1])) {
            expected = std::atol(tokens[1].c_str());
            seen = 0;
        }
    }
    return expected < 0 || seen == expected;
}

/// Whether a file left by a killed run is one whole version of itself.
bool whole_version(const std::string& name, const std::string& text) {
    if (text.empty() || text.back() != '\n') return false;
    if (fs::path(name).extension() == ".xfr")
        return text.size() >= 10 && text.compare(text.size() - 10, 10, "0 ENDFILE\n") == 0;
    return counts_agree(text);
}

// A kill never takes back a file already written: killed at any moment,
// the run leaves each of its rewritten files as its last whole version or
// its new one, never empty or cut.
TEST(KilledRun, LeavesEveryRewrittenFileWhole) {
    ProgramFolder folder;
    write_text(folder.path / "rewrites.pde", rewriting_run());
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun full = run_program(folder.path, {"-S", "rewrites"});
    const int full_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
    ASSERT_EQ(full.status, 0) << full.out;
    const fs::path out = folder.path / "rewrites_output";
    ASSERT_TRUE(fs::exists(out / "rewrites.p01") || !files_under(out).empty());
    std::mt19937 random(20261228);
    std::uniform_int_distribution<int> moment(0, std::max(1, full_ms));
    int checked = 0;
    for (int k = 0; k < 60; ++k) {
        const int at = moment(random);
        SCOPED_TRACE("killed at " + std::to_string(at) + " ms");
        // Each killed run starts without the files of the one before, so
        // what it leaves is its own.
        fs::remove_all(out);
        RunOptions killed;
        killed.kill_at_ms = at;
        run_program(folder.path, {"-S", "rewrites"}, killed);
        const std::map<std::string, std::string> left = files_under(out);
        // The history print is empty while it has fewer than two instants,
        // that is up to the second plot time, when the merged table holds
        // at most two zones.
        const auto table = left.find("all.tbl");
        size_t zones = 0;
        if (table != left.end())
            for (size_t at = table->second.find("DATA {"); at != std::string::npos;
                 at = table->second.find("DATA {", at + 1))
                ++zones;
        for (const auto& [name, text] : left) {
            if (is_temporary(name) || !is_data_file(name)) continue;
            ++checked;
            if (name == "rewrites.p01" && text.empty() && zones <= 2) continue;
            EXPECT_TRUE(whole_version(name, text))
                << name << ": " << text.size() << " bytes, " << zones << " table zones";
        }
    }
    EXPECT_GT(checked, 0);
}

/// A run of three stages, each parsed afresh (STAGEGRID), with a CDF
/// export that every stage writes anew.
std::string staged_export() {
    return "TITLE 'staged'\nSELECT\n  NGRID = 6\n  STAGES = 3\n  STAGEGRID = ON\n"
           "  CDFGRID = 300\nDEFINITIONS\n  k = STAGED(1, 2, 3)\nVARIABLES\n  u\n"
           "EQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) VALUE(u) = k*(x + y)\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n  CDF(u) FILE 'staged.cdf'\nEND\n";
}

/// The record count in a netCDF classic header (big-endian, after the magic).
long cdf_records(const std::string& bytes) {
    if (bytes.size() < 8 || bytes.compare(0, 4, "CDF\x01") != 0) return -1;
    long n = 0;
    for (int i = 4; i < 8; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
    return n;
}

// A stage that writes its CDF export anew never takes back the whole one of
// the stage before: killed at any moment after the first stage ended, the
// run leaves a whole file (each stage's is the same size, one record).
TEST(KilledRun, LeavesAStagedExportWhole) {
    ProgramFolder folder;
    write_text(folder.path / "staged.pde", staged_export());
    const fs::path out = folder.path / "staged_output";
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun full = run_program(folder.path, {"-S", "staged"});
    const int full_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
    ASSERT_EQ(full.status, 0) << full.out;
    const std::string whole = read_text(out / "staged.cdf");
    ASSERT_EQ(cdf_records(whole), 1);
    int checked = 0;
    for (int k = 1; k <= 40; ++k) {
        const int at = full_ms * k / 40;
        SCOPED_TRACE("killed at " + std::to_string(at) + " ms");
        fs::remove_all(out);
        RunOptions killed;
        killed.kill_at_ms = at;
        run_program(folder.path, {"-S", "staged"}, killed);
        if (read_text(out / "staged_log.txt").find("END STAGE 1") == std::string::npos) continue;
        ++checked;
        const std::string left = read_text(out / "staged.cdf");
        EXPECT_EQ(left.size(), whole.size());
        EXPECT_EQ(cdf_records(left), 1);
    }
    EXPECT_GT(checked, 0);
}

// Out of memory is a message: a run whose mesh cannot fit in an address
// space capped at 1 GB ends within seconds with "Out of memory" and what was
// being built and status 1, and does not hang at its exit.
TEST(OutOfMemory, EndsTheRunWithAMessage) {
    ProgramFolder folder;
    write_text(folder.path / "big.pde",
               square("  NGRID = 1500\n  THREADS = 1\n",
                      "  SUMMARY PRINT\n    REPORT VAL(u, 0.5, 0.5) AS \"mid\"\n"));
    RunOptions capped;
    capped.seconds = 60;
    capped.address_space = rlim_t(1) << 30;
    const ProgramRun run = run_program(folder.path, {"-S", "big"}, capped);
    EXPECT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("Out of memory while building the mesh"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("unknown exception"), std::string::npos) << run.out;
}

// Whatever the cap, a run either ends whole, with its right answer, or says
// "Out of memory" with status 1: never a crash, a hang or a wrong answer
// given as done. Near the edge the outcome varies from run to run (where the
// system places the threads' stacks and heaps), so those caps run thrice.
TEST(OutOfMemory, AnyCapEndsTheRunWholeOrWithTheMessage) {
    struct Case {
        int ngrid;
        const char* threads;  ///< Empty: the default workers.
        int megabytes;
        int repeats;
    } cases[] = {
        {10, "1", 200, 1},  {10, "", 300, 1},   {100, "1", 200, 3},  {100, "", 200, 3},
        {100, "15", 200, 2}, {100, "15", 300, 2}, {300, "1", 900, 1},  {300, "", 500, 1},
        {300, "15", 1024, 1},
    };
    for (const Case& c : cases) {
        const std::string what = "NGRID " + std::to_string(c.ngrid) + ", THREADS " +
                                 (*c.threads ? c.threads : "default") + ", " +
                                 std::to_string(c.megabytes) + " MB";
        SCOPED_TRACE(what);
        std::string selects = "  NGRID = " + std::to_string(c.ngrid) + "\n";
        if (*c.threads) selects += std::string("  THREADS = ") + c.threads + "\n";
        for (int k = 0; k < c.repeats; ++k) {
            // A fresh HOME each time: no worker count stays behind.
            ProgramFolder folder;
            write_text(folder.path / "cap.pde",
                       square(selects, "  SUMMARY PRINT\n    REPORT VAL(u, 0.5, 0.5) AS \"mid\"\n"));
            RunOptions capped;
            capped.seconds = 240;
            capped.address_space = rlim_t(c.megabytes) << 20;
            const ProgramRun run = run_program(folder.path, {"-S", "cap"}, capped);
            EXPECT_EQ(run.signal, 0) << run.out;
            EXPECT_FALSE(run.timed_out) << run.out;
            if (run.status == 0) {
                EXPECT_NE(run.out.find("--DONE--"), std::string::npos) << run.out;
                // u = x + y exactly, so the middle value is 1.
                EXPECT_NE(read_text(folder.path / "cap_output" / "cap.p01").find("mid=  1.000000"),
                          std::string::npos);
            } else {
                EXPECT_EQ(run.status, 1) << run.out;
                EXPECT_NE(run.out.find("Out of memory"), std::string::npos) << run.out;
            }
            // The smallest run fits in the smallest cap.
            if (c.ngrid == 10) EXPECT_EQ(run.status, 0) << run.out;
        }
    }
}

// Names that do not fit say so: a script whose output names are longer
// than a file name may be, and an export FILE that cannot be opened, each
// with the statement's place.
TEST(Names, ThatDoNotFitAreRefusedWithTheCause) {
    ProgramFolder folder;
    const std::string long_name(251, 'n');  // 255 with ".pde"
    write_text(folder.path / (long_name + ".pde"), square("  NGRID = 4\n", ""));
    const ProgramRun run = run_program(folder.path, {"-S", long_name});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(long_name + "_output is longer than a file name may be"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("not writable"), std::string::npos) << run.out;

    const std::string longer(253, 'm');  // 257 with ".pde": no such file can exist
    const ProgramRun missing = run_program(folder.path, {"-S", longer});
    EXPECT_EQ(missing.status, 1) << missing.out;
    EXPECT_NE(missing.out.find(longer + ".pde is longer than a file name may be"),
              std::string::npos)
        << missing.out;
}

TEST(Names, AnExportFileThatCannotBeOpenedNamesItsStatement) {
    const std::string too_long(300, 'f');
    struct Case {
        std::string plot;
        std::string head;  ///< The place and the message, up to the folder.
        std::string tail;  ///< The file's name and the reason.
    } cases[] = {
        {"  TABLE(u) FILE 'nowhere/b.tbl'\n", "Line 13 Col 3: Can't open Export FILE ",
         "/nowhere/b.tbl: No such file or directory"},
        {"  TABLE(u) FILE '" + too_long + ".tbl'\n", "Line 13 Col 3: Can't open Export FILE ",
         too_long + ".tbl: File name too long"},
        {"  TRANSFER(u) FILE 'nowhere/a.xfr'\n", "Line 13 Col 3: Can't Open TRANSFER Output File ",
         "/nowhere/a.xfr (fex=(nil)): No such file or directory"},
        {"  VTK(u) FILE 'nowhere/c.vtk'\n", "Line 13 Col 3: Can't Open VTK Output File ",
         "/nowhere/c.vtk: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plot.substr(0, 40));
        ProgramFolder folder;
        write_text(folder.path / "open.pde", square("  NGRID = 4\n", c.plot));
        const ProgramRun run = run_program(folder.path, {"-S", "open"});
        EXPECT_EQ(run.status, 1) << run.out;
        const size_t at = run.out.find("***** " + c.head);
        ASSERT_NE(at, std::string::npos) << run.out;
        const size_t line_end = run.out.find('\n', at);
        EXPECT_NE(run.out.substr(at, line_end - at).find(c.tail), std::string::npos) << run.out;
    }
}

// A boundary or initial value the run cannot hold is refused at its place,
// not found later as a collapsed time step.
TEST(Values, BeyondTheRangeTheRunCanHoldAreRefusedAtTheirPlace) {
    struct Case {
        const char* what;
        std::string script;
        const char* place;
    } cases[] = {
        {"a boundary value",
         "TITLE 'v'\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n"
         "  REGION 1\n    START(0, 0) VALUE(u) = 1e300\n"
         "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n",
         "Line 8 Col 28"},
        {"a negative initial value",
         "TITLE 'v'\nVARIABLES\n  u\nINITIAL VALUES\n  u = -1e300\n"
         "EQUATIONS\n  u: dt(u) = div(grad(u))\nBOUNDARIES\n"
         "  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
         "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 1\nEND\n",
         "Line 5 Col 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        write_text(folder.path / "v.pde", c.script);
        const ProgramRun run = run_program(folder.path, {"-S", "v"});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(std::string(c.place) + ": Value out of the range the run can hold"),
                  std::string::npos)
            << run.out;
    }
}

}  // namespace
