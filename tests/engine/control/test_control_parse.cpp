// The parse stage on scripts written to a temporary folder and run as jobs
// of the batch program: the run settings a parse starts from, the overrides
// of the script's parameters, the order of each variable, the completed
// sizes, the START line, the plot file's run header and the refusals.

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "JobTesting.h"
#include "control/ControlStage.h"
#include "runtime/RTException.h"

namespace {

/// The parse stage as built, then a grid stage that only runs the test's
/// look at the parsed problem and ends the run.
class ParseStages : public Control {
public:
    // Registers this object as the stages a job runs through; the destructor has to withdraw it,
    // since the object dies with its test's fixture.
    ParseStages() { set_control_stages(this); }
    ~ParseStages() override { set_control_stages(nullptr); }
    // Called from the grid stage, so it sees a problem that has been parsed but has no mesh. It
    // may throw RTException: the text then ends up in error.
    std::function<void(PDEData&)> look;
    // -1 means that no parse has run since the value was last set.
    int parse_result = -1;
    // Not cleared between runs; a test that runs several scripts and looks at it has to clear it
    // itself.
    std::string error;

    // Runs the real parse and passes its result on unchanged, so the job carries on as it would
    // without the test.
    int do_parse(PDEData& p) override {
        parse_result = Control::do_parse(p);
        return parse_result;
    }
    int do_gridgen(PDEData& p) override {
        try {
            // The setting lists are applied before look, so look reads the values a later stage
            // would find, including those a list puts back after the parse.
            p.allloads.apply();
            p.selectloads.apply();
            if (look) look(p);
        } catch (const RTException& e) {
            // The exception's message may be null, which must not reach the string.
            error = e.message.get() ? e.message.get() : "(no text)";
        }
        // Returned whether or not look threw, so the job ends here and no mesh is built.
        return PDEDone;
    }
    void do_close(PDEData&) override {}
};

// Members are destroyed in reverse order: stages withdraws itself first, while the batch program
// still exists, and the temporary folder goes last.
class ParseStage : public ::testing::Test {
protected:
    TempFolder folder;
    BatchProgram batch;
    DialogRecorder dialogs;
    ParseStages stages;

    void SetUp() override { global_data().no_consolidated_output = true; }
    // The name is also the stem of the run's output, so a test reads heat_log.txt after running
    // heat.
    void run(const std::string& script, const std::string& name = "heat") {
        write_file(folder.path + "/" + name + ".pde", script);
        run_batch_job(folder.path + "/" + name + ".pde");
    }
    std::string file(const std::string& name) { return read_file(folder.path + "/" + name); }
};

// Builds a steady problem on the unit square. select gets its line end here, whereas more is
// placed as it stands between VARIABLES and EQUATIONS and must bring its own newline. vars may
// carry an option, as in u (ORDER = 3).
std::string square_script(const std::string& select, const std::string& more = "",
                          const std::string& vars = "u") {
    return "TITLE 'heat'\nSELECT\n" + select + "\nVARIABLES\n  " + vars + "\n" + more +
           "EQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n    START(0,0) "
           "VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
}

TEST_F(ParseStage, AParseStartsFromTheSettingsTable) {
    struct Seen {
        int cell_limit, history_limit, vectorgrid, featureplot, effort;
        double control2, tgrowth, nrminstep;
        int prefer_speed, rematrix, upwind;
    } seen{};
    stages.look = [&](PDEData& p) {
        // Filled by position, so this list has to keep the order of Seen's members. The values are
        // copied out because p is looked at only inside the job.
        seen = {p.CELL_LIMIT, p.HISTORYLIMIT, p.VECTORGRID,   p.FEATUREPLOT, p.effort,
                p.CONTROL2,   p.TGROWTH,      p.NRMINSTEP,    p.PREFER_SPEED,
                p.REMATRIX,   p.UPWIND};
    };
    // ERRLIM is the one setting given, so the values below come from the defaults.
    run(square_script("  ERRLIM = 0.01"));
    ASSERT_EQ(stages.parse_result, PDEParsed) << stages.error;
    EXPECT_EQ(seen.cell_limit, 40000000);
    EXPECT_EQ(seen.history_limit, 100000);
    // The doubles are compared exactly: they are constants taken over, not results of a
    // computation with rounding.
    EXPECT_EQ(seen.control2, 1.4142135623730951);
    EXPECT_EQ(seen.tgrowth, 1.1220184543019633);
    EXPECT_EQ(seen.nrminstep, 0.019);
    EXPECT_EQ(seen.vectorgrid, 71);
    EXPECT_EQ(seen.featureplot, 255);
    EXPECT_EQ(seen.prefer_speed, 1);
    EXPECT_EQ(seen.rematrix, 0);
    EXPECT_EQ(seen.effort, 1);
    // Upwinding is on unless the script turns it off.
    EXPECT_EQ(seen.upwind, 1);
    // look is still set and overwrites seen, so this run's values replace the first run's.
    run(square_script("  UPWIND = OFF"));
    ASSERT_EQ(stages.parse_result, PDEParsed) << stages.error;
    EXPECT_EQ(seen.upwind, 0);
}

// Needs no job, as the presets act on a bare PDEData. Both are applied to the same object, so the
// second check also shows that prefer_speed undoes what prefer_stability switched on; STAGGER
// stays 1 under both.
TEST_F(ParseStage, SpeedAndStabilityPresetsSetTheirSwitchesTogether) {
    PDEData p;
    p.prefer_stability();
    EXPECT_EQ(std::vector<int>(
                  {p.PREFER_SPEED, p.PREFER_STABILITY, p.REMATRIX, p.STAGGER, p.NRUPFIT, p.effort}),
              std::vector<int>({0, 1, 1, 1, 1, 3}));
    p.prefer_speed();
    EXPECT_EQ(std::vector<int>(
                  {p.PREFER_SPEED, p.PREFER_STABILITY, p.REMATRIX, p.STAGGER, p.NRUPFIT, p.effort}),
              std::vector<int>({1, 0, 0, 1, 0, 1}));
}

TEST_F(ParseStage, TheRunLogStartsAndThePlotFileHeaderIsWritten) {
    int workers = 0;
    stages.look = [&](PDEData& p) { workers = p.job->worker_count; };
    run(square_script("  THREADS = 30"));
    ASSERT_EQ(stages.parse_result, PDEParsed) << stages.error;
    EXPECT_EQ(workers, 24) << "the worker cap";
    const std::string log = file("heat_log.txt");
    // The text begins with the newline that ends the previous line, so the search for the end of
    // the time stamp has to start one character after the match.
    const std::string start = "\nSTART " + folder.path + "/heat.pde  ";
    const size_t at = log.find(start);
    ASSERT_NE(at, std::string::npos) << log;
    // HH:MM:SS m/d/yy, then the newline.
    const std::string stamp =
        log.substr(at + start.size(), log.find('\n', at + 1) - at - start.size());
    int h, m, s, mo, d, y;
    EXPECT_EQ(std::sscanf(stamp.c_str(), "%2d:%2d:%2d %d/%d/%2d", &h, &m, &s, &mo, &d, &y), 6)
        << stamp;

    const std::string pg = file("heat.pg8");
    ASSERT_GE(pg.size(), 2u);
    // Reads a signed 16-bit value, low byte first: bytes 2C 01 give 0x012C = 300. The casts to
    // uint8_t keep a byte above 7F from being sign-extended over the other half. The caller must
    // make sure that k + 1 is within the file.
    auto i16 = [&](size_t k) {
        return static_cast<int16_t>(static_cast<uint8_t>(pg[k]) |
                                    (static_cast<uint8_t>(pg[k + 1]) << 8));
    };
    const std::string title = global_data().title_and_version.c_str();
    ASSERT_EQ(i16(0), static_cast<int16_t>(title.size()));
    EXPECT_EQ(pg.substr(2, title.size()), title);
    // The title is preceded by its 2-byte length, so the next length starts here.
    size_t k = 2 + title.size();
    const int header = i16(k);
    // The second string begins with the script's file name without its folder.
    EXPECT_EQ(pg.substr(k + 2, header).rfind("heat.pde  ", 0), 0u);
    k += 2 + header;
    // k is now past both strings; five values of 2 bytes leave exactly 10 bytes.
    ASSERT_EQ(pg.size(), k + 10) << "five 16-bit values close the header";
    for (int v = 0; v < 5; ++v) EXPECT_EQ(i16(k + 2 * v), 0) << v;
}

// The two flags act on different things: parse_only changes the result from PDEClose to PDEDone
// but keeps the error box, while silent drops the box and keeps PDEClose.
TEST_F(ParseStage, AMissingScriptClosesTheRunUnlessParseOnly) {
    struct Case {
        bool parse_only, silent;
        int result;
        bool box;
    } cases[] = {{false, false, PDEClose, true},
                 {true, false, PDEDone, true},
                 {false, true, PDEClose, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parse_only ? "-P" : c.silent ? "-S" : "plain");
        global_data().parse_only = c.parse_only;
        global_data().silent = c.silent;
        dialogs.clear();
        // Reset so that the previous case's result cannot pass for this one's.
        stages.parse_result = -1;
        run_batch_job(folder.path + "/absent.pde");
        EXPECT_EQ(stages.parse_result, c.result);
        bool box = false;
        for (const auto& call : dialogs.calls()) {
            if (call.title == "ERROR" &&
                call.message == "Can't Open File: " + folder.path + "/absent.pde")
                box = true;
        }
        EXPECT_EQ(box, c.box);
    }
    // Both flags are process-wide, so they are put back for the tests that follow. The loop uses
    // EXPECT, which does not leave the function, so a failed check still gets here.
    global_data().parse_only = false;
    global_data().silent = false;
}

// An XERRLIM of 0 takes the value of ERRLIM, be it the default 0.002 or the script's 0.05. A
// fractional CELL_LIMIT is cut, not rounded: 1000.7 gives 1000. An ORDER of 2.5 is refused with an
// exception, which the grid stage turns into error.
TEST_F(ParseStage, ScriptParametersOverrideTheSelectedLimits) {
    struct Case {
        const char* definitions;
        double errlim, xerrlim;
        int cell_limit;
        const char* error;
    } cases[] = {
        {"  XERRLIM = 0\n", 0.002, 0.002, 40000000, ""},
        {"  ERRLIM = 0.05\n  XERRLIM = 0\n", 0.05, 0.05, 40000000, ""},
        {"  CELL_LIMIT = 1000.7\n", 0.002, 0.002, 1000, ""},
        {"  ORDER = 2.5\n", 0.002, 0.002, 40000000, "Illegal Polynomial Order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definitions);
        double errlim = -1, xerrlim = -1;
        int cell_limit = 0;
        stages.error.clear();
        stages.look = [&](PDEData& p) {
            Control::select_override(p);
            errlim = p.errlim;
            xerrlim = p.xerrlim;
            cell_limit = p.CELL_LIMIT;
        };
        run(square_script("  NGRID = 5", std::string("DEFINITIONS\n") + c.definitions));
        ASSERT_EQ(stages.parse_result, PDEParsed);
        EXPECT_NE(stages.error.find(c.error), std::string::npos) << stages.error;
        // select_override threw before look copied anything, so the three numbers still hold their
        // starting values.
        if (*c.error) continue;
        EXPECT_DOUBLE_EQ(errlim, c.errlim);
        EXPECT_DOUBLE_EQ(xerrlim, c.xerrlim);
        EXPECT_EQ(cell_limit, c.cell_limit);
    }
}

// In both rows slot 0 of the arrays describes order 3 in 2-D, with 10 coefficients and basis 7,
// although order_used is 2. Only the limited variable marks the run as mixed.
TEST_F(ParseStage, EachVariableTakesItsOrder) {
    struct Case {
        const char* order;
        bool limited;
        int largest, used, vorder, vcofnum, vbasisid, mixed;
    } cases[] = {
        {"2", false, 3, 2, 3, 10, 7, 0},  // declared 3 at order 2
        {"3", true, 3, 2, 3, 10, 7, 1},   // limited to 2 at order 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        // mixed starts at -1 so that an expected 0 has to come from order_selection.
        int largest = 0, used = 0, vorder = 0, vcofnum = 0, vbasisid = 0, mixed = -1;
        stages.look = [&](PDEData& p) {
            Control::select_override(p);
            // The limit is set on the parsed variable, and its own order is cleared to 0; both
            // must happen before order_selection reads them.
            p.variable(1).order2_limited = c.limited ? 1 : 0;
            if (c.limited) p.variable(1).order = 0;
            largest = Control::order_selection(p);
            used = p.variable(1).order_used;
            vorder = p.vorder.at(0);
            vcofnum = p.vcofnum.at(0);
            vbasisid = p.vbasisid.at(0);
            mixed = p.mixed_order;
        };
        const std::string var = c.limited ? "u" : "u (ORDER = 3)";
        run(square_script(std::string("  ORDER = ") + c.order, "", var));
        ASSERT_EQ(stages.parse_result, PDEParsed) << stages.error;
        EXPECT_EQ(largest, c.largest);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(vorder, c.vorder);
        EXPECT_EQ(vcofnum, c.vcofnum);
        EXPECT_EQ(vbasisid, c.vbasisid);
        EXPECT_EQ(mixed, c.mixed);
    }
}

// The coefficient counts are those of complete polynomials, in 2-D (o + 1)(o + 2) / 2, so 10 at
// order 3. Order 0 is the exception and gives 0.
TEST_F(ParseStage, OrderAndQuadratureTablesByDimension) {
    // Coefficients per cell and basis identifiers, orders 0 to 3.
    const int cof[3][4] = {{0, 2, 3, 4}, {0, 3, 6, 10}, {0, 4, 10, 20}};
    const int basis[3][4] = {{0, 1, 2, 3}, {0, 4, 5, 7}, {0, 8, 9, 10}};
    const int face[4][4] = {{0, 2, 3, 5}, {0, 3, 3, 4}, {0, 4, 7, 7}, {0, 0, 0, 0}};
    const int cell[4][4] = {{0, 0, 0, 0}, {0, 5, 5, 5}, {0, 4, 7, 13}, {0, 5, 15, 15}};
    for (int d = 0; d <= 3; ++d) {
        for (int o = 0; o <= 3; ++o) {
            // The first two tables start at dimension 1, hence the index d - 1; the two rule
            // tables have a row for dimension 0 as well.
            if (d >= 1) {
                EXPECT_EQ(Control::coefficients_per_cell(d, o), cof[d - 1][o]) << d << o;
                EXPECT_EQ(Control::basis_identifier(d, o), basis[d - 1][o]) << d << o;
            }
            EXPECT_EQ(Control::face_rule_selector(d, o), face[d][o]) << d << o;
            EXPECT_EQ(Control::cell_rule_selector(d, o), cell[d][o]) << d << o;
        }
    }
    // A dimension outside the table gives 0 coefficients.
    EXPECT_EQ(Control::coefficients_per_cell(4, 2), 0);
}

TEST_F(ParseStage, SizesCompletesTheUnsetSettings) {
    struct Seen {
        // Indexed by the dimension itself, so element 0 stays unused.
        int ngrid[4];
        double aspect, gridarc, mergerr, degradecg, overshoot, changelim;
    } seen{};
    stages.look = [&](PDEData& p) {
        for (int d = 1; d <= 3; ++d) {
            // Zero marks the setting as unset. Without this the second pass would start from the
            // 100 that the first one left.
            p.NGRID = 0;
            p.dimension = d;
            Control::sizes(p);
            seen.ngrid[d] = p.NGRID;
        }
        // Read once after the loop, so these are the values after the pass for dimension 3.
        seen.aspect = p.ASPECT;
        seen.gridarc = p.GRIDARC;
        seen.mergerr = p.MERGERR;
        seen.degradecg = p.DEGRADECG;
        seen.overshoot = p.OVERSHOOT;
        seen.changelim = p.CHANGELIM;
    };
    run(square_script("  ERRLIM = 0.01"));
    ASSERT_EQ(stages.parse_result, PDEParsed) << stages.error;
    EXPECT_EQ(seen.ngrid[1], 100);
    EXPECT_EQ(seen.ngrid[2], 20);
    EXPECT_EQ(seen.ngrid[3], 12);
    EXPECT_EQ(seen.aspect, 2);
    EXPECT_EQ(seen.gridarc, 25);
    EXPECT_EQ(seen.mergerr, 0.01);
    EXPECT_EQ(seen.degradecg, 100);
    EXPECT_EQ(seen.overshoot, 1e-4);
    EXPECT_EQ(seen.changelim, 2);
}

// The pointer refers to a static string and holds until the next call. The callers here hand it
// straight to run, which makes its own copy.
const char* eigen_script(const std::string& select) {
    static std::string s;
    s = "TITLE 'modes'\nCOORDINATES\n  CARTESIAN1\nSELECT\n" + select +
        "\nVARIABLES\n  u\nEQUATIONS\n  u: dxx(u) + lambda*u = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0\nEND\n";
    return s.c_str();
}

// The expected counts fit the smaller of 2n and n + 8 for n modes: 10 modes give 18 and 3 give 6.
// A SUBSPACE of 2 is below the 3 modes asked for and is raised to 3.
TEST_F(ParseStage, AnEigenvalueRunComputesEnoughVectors) {
    struct Case {
        const char* select;
        int vectors;
    } cases[] = {{"  MODES = 10", 18}, {"  MODES = 3", 6}, {"  MODES = 3\n  SUBSPACE = 2", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        int vectors = 0, values = 0;
        double overshoot = 0;
        stages.look = [&](PDEData& p) {
            Control::sizes(p);
            vectors = p.subspace_size;
            values = p.eigenvalues_real.length;
            overshoot = p.OVERSHOOT;
        };
        run(eigen_script(c.select), "modes");
        ASSERT_EQ(stages.parse_result, PDEParsed) << stages.error;
        EXPECT_EQ(vectors, c.vectors);
        // The eigenvalue array is as long as the number of vectors, not of modes.
        EXPECT_EQ(values, c.vectors);
        // Tighter than the 1e-4 that sizes gives a steady run.
        EXPECT_EQ(overshoot, 1e-6);
    }
}

TEST_F(ParseStage, AnEigenvalueRunSwitchesHardMonitorOff) {
    int hardmonitor = -1, copies = -1;
    stages.look = [&](PDEData& p) {
        hardmonitor = p.HARDMONITOR;
        copies = p.hardcopy_count;
    };
    run(eigen_script("  MODES = 3\n  HARDMONITOR"), "modes");
    ASSERT_EQ(stages.parse_result, PDEParsed) << stages.error;
    bool notice = false;
    for (const auto& call : dialogs.calls())
        if (call.message == "HARDMONITOR is not supported in Eigenvalue problems.") notice = true;
    EXPECT_TRUE(notice);
    EXPECT_EQ(copies, 1) << "the eigenvalue summary's page";
    // The flag read after the re-applied selector lists must stay off.
    EXPECT_EQ(hardmonitor, 0);
}

}  // namespace
