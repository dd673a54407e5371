// Runs of the batch program that once ended with a wrong status or a
// misleading result and no error: each must stop where it fails, or finish
// with the right answer, and say so with its status.

#include <sys/resource.h>

#include <string>
#include <vector>

#include "ProgramTesting.h"

namespace {

/// Laplace's equation on the unit square with u = x + y on the boundary, so
/// u(0, 0) = 0; `selects` and `plots` are spliced in.
std::string square(const std::string& selects, const std::string& plots) {
    return "TITLE 'square'\nSELECT\n  NGRID = 4\n" + selects +
           "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) VALUE(u) = x + y\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n" +
           plots + "END\n";
}

// Outside the equations a division by zero stops the run at the expression,
// in every context that evaluates one: the summary on the job thread, a
// drawn plot and an export.
TEST(DivisionByZero, StopsAReportAPlotAndAnExportAtTheExpression) {
    struct Case {
        const char* what;
        std::string plots;
        std::string place;  ///< "Line %d Col %d" of the quotient.
    } cases[] = {
        {"a report", "  SUMMARY PRINT\n    REPORT 1/VAL(u, 0, 0) AS \"r\"\n", "Line 14 Col 13"},
        {"a contour plot", "  CONTOUR(u/VAL(u, 0, 0)) PRINTONLY\n", "Line 13 Col 12"},
        {"an elevation", "  ELEVATION(u/VAL(u, 0, 0)) FROM (0, 0.5) TO (1, 0.5)\n",
         "Line 13 Col 14"},
        {"an export", "  CDF(u/VAL(u, 0, 0)) POINTS = 3\n", "Line 13 Col 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        write_text(folder.path / "div.pde", square("", c.plots));
        const ProgramRun run = run_program(folder.path, {"-S", "div"});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("***** " + c.place + ": Divide by Zero"), std::string::npos)
            << run.out;
    }
}

// With the switch turned off the quotient is the large stand-in value and
// the run goes on.
TEST(DivisionByZero, TheSwitchOffKeepsTheLargeValue) {
    ProgramFolder folder;
    write_text(
        folder.path / "div.pde",
        square("  DEBUG(DIVTRAP = 0)\n", "  SUMMARY PRINT\n    REPORT 1/VAL(u, 0, 0) AS \"r\"\n"));
    const ProgramRun run = run_program(folder.path, {"-S", "div"});
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string printed = read_text(folder.path / "div_output" / "div.p01");
    EXPECT_NE(printed.find(" r=  1.00e+37"), std::string::npos) << printed;
}

/// u = 0 on the whole boundary of the square: the solution is u = 0.
std::string zero_problem(const std::string& declaration) {
    return "TITLE 'zero'\nSELECT\n  NGRID = 4\nVARIABLES\n  " + declaration +
           "\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) VALUE(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(abs(u)) AS \"r\"\nEND\n";
}

// A zero change of a zero solution is a converged solve: one linear step.
TEST(ZeroSolution, IsConvergedAtTheFirstStep) {
    ProgramFolder folder;
    write_text(folder.path / "zero.pde", zero_problem("u(threshold = 1)"));
    const ProgramRun run = run_program(folder.path, {"-S", "zero"});
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string log = read_text(folder.path / "zero_output" / "zero_log.txt");
    EXPECT_NE(log.find("Linear Step 1 Error= 0.000000"), std::string::npos) << log;
    EXPECT_EQ(log.find("Linear Step 2"), std::string::npos) << log;
    EXPECT_EQ(log.find("not converged"), std::string::npos) << log;
    const std::string printed = read_text(folder.path / "zero_output" / "zero.p01");
    EXPECT_NE(printed.find(" r=  0.000000"), std::string::npos) << printed;
}

// Without a threshold nothing tells the size of u: the run stops with the
// located message after its one step, and the notice given while the run
// went on ends its own line in the log.
TEST(ZeroSolution, WithoutAThresholdStopsWithTheUnknownRangeAtTheVariable) {
    ProgramFolder folder;
    write_text(folder.path / "zero.pde", zero_problem("u"));
    const ProgramRun run = run_program(folder.path, {"-S", "zero"});
    EXPECT_EQ(run.status, 1) << run.out;
    const std::string message =
        "Line 5 Col 3: Variable U has unknown range\nProvide a Threshold clause ()\nto quantify "
        "error estimates. ";
    EXPECT_NE(run.out.find("***** " + message), std::string::npos) << run.out;
    const std::string log = read_text(folder.path / "zero_output" / "zero_log.txt");
    EXPECT_EQ(log.find("Linear Step 2"), std::string::npos) << log;
    EXPECT_EQ(log.find("not converged"), std::string::npos) << log;
    EXPECT_NE(log.find(message + "\n +"), std::string::npos) << log;
}

// A field that is zero beside one that is not needs no threshold: its
// errors are measured against 1 and vanish, so the run ends on the mesh
// that u alone ends on, with the same answer (the integral of the linear
// fit of 1 - x^2 - y^2, near 1/3).
TEST(ZeroSolution, BesideASizedFieldEndsOnTheMeshOfThatField) {
    const std::string u_alone =
        "TITLE 'beside'\nSELECT\n  ORDER = 1\nVARIABLES\n  u\nEQUATIONS\n"
        "  u: div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0,0) VALUE(u) = 1 - x^2 - y^2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u) AS \"total\"\nEND\n";
    std::string with_w = u_alone;
    with_w.replace(with_w.find("  u\n"), 4, "  u\n  w\n");
    with_w.replace(with_w.find("BOUNDARIES"), 0, "  w: div(grad(w)) = 0\n");
    with_w.replace(with_w.find(" LINE TO (1,0)"), 0, " VALUE(w) = 0");
    std::string grids[2], totals[2];
    const std::string* scripts[] = {&u_alone, &with_w};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        ProgramFolder folder;
        write_text(folder.path / "beside.pde", *scripts[k]);
        const ProgramRun run = run_program(folder.path, {"-S", "beside"});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("unknown range"), std::string::npos) << run.out;
        const std::string log = read_text(folder.path / "beside_output" / "beside_log.txt");
        const size_t at = log.rfind("GRID ");
        ASSERT_NE(at, std::string::npos) << log;
        grids[k] = log.substr(at, log.find(" DOF", at) - at);
        const std::string printed = read_text(folder.path / "beside_output" / "beside.p01");
        const size_t t = printed.find(" total=");
        ASSERT_NE(t, std::string::npos) << printed;
        totals[k] = printed.substr(t, printed.find('\n', t) - t);
    }
    EXPECT_EQ(grids[1], grids[0]);
    EXPECT_EQ(totals[1], totals[0]);
}

// A constant given by name stands where a number may: the cut of a
// rotational problem at PHI = ang goes as far as the one at PHI = 30.
TEST(ConstantByName, APlotCutAtANamedAngleReadsAsTheNumber) {
    const std::string script =
        "TITLE 'cut'\nCOORDINATES\n  YCYLINDER3\nSELECT\n  NGRID = 2\nVARIABLES\n  u\n"
        "DEFINITIONS\n  ang = 30\nEQUATIONS\n  u: div(grad(u)) = 0\nROTATION\n  PHI = 0, 60\n"
        "BOUNDARIES\n  REGION 1\n    START(1, 0) VALUE(u) = 1\n"
        "    LINE TO (2, 0) TO (2, 1) TO (1, 1) TO CLOSE\nPLOTS\n  CONTOUR(u) ON PHI = ";
    std::string shown[2];
    int status[2] = {-1, -1};
    const char* angles[] = {"ang", "30"};
    for (int k = 0; k < 2; ++k) {
        ProgramFolder folder;
        write_text(folder.path / "cut.pde", script + angles[k] + "\nEND\n");
        const ProgramRun run = run_program(folder.path, {"-S", "cut"});
        status[k] = run.status;
        // The first error line, or nothing for a run that ends well.
        const size_t error = run.out.find("*****");
        if (error != std::string::npos)
            shown[k] = run.out.substr(error, run.out.find('\n', error) - error);
        EXPECT_EQ(run.out.find("Constant expression needs"), std::string::npos) << run.out;
    }
    EXPECT_EQ(status[0], status[1]);
    EXPECT_EQ(shown[0], shown[1]);
}

// The console's progress dots: the mesh's step and every time step are one
// dot each, and the count after every fiftieth is the number of dots.
TEST(ProgressTicks, FiftyDotsStandBeforeEachCount) {
    ProgramFolder folder;
    write_text(folder.path / "ticks.pde",
               "TITLE 'ticks'\nSELECT\n  NGRID = 3\n  FIXDT = 0.01\nVARIABLES\n  u(threshold=1)\n"
               "INITIAL VALUES\n  u = x + y\nEQUATIONS\n  u: dt(u) = div(grad(u))\n"
               "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x + y\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 1.2 BY 0.01\nEND\n");
    const ProgramRun run = run_program(folder.path, {"-S", "ticks"});
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string fifty(50, '.');
    EXPECT_NE(run.out.find("<00>" + fifty + "\n(50)" + fifty + "\n(100)."), std::string::npos)
        << run.out;
}

/// The file-size limit (bytes) of the programs started in its scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
};

// A file that meets the file-size limit ends the run with status 1 and the
// file's name in the run log. The limit's signal once cut into the write,
// so the job thread ended without closing and the program waited for ever
// (or died of the signal, when it met the limit on a thread of its own).
TEST(FileSizeLimit, AFileAtTheLimitEndsTheRunNamingTheFile) {
    const std::string script = square("  NGRID = 30\n", "  TRANSFER(u) FILE 'big.xfr'\n");
    std::uintmax_t sizes[2] = {};
    {
        ProgramFolder folder;
        write_text(folder.path / "big.pde", script);
        const ProgramRun run = run_program(folder.path, {"-S", "big"});
        ASSERT_EQ(run.status, 0) << run.out;
        sizes[0] = fs::file_size(folder.path / "big_output" / "big.xfr");
        sizes[1] = fs::file_size(folder.path / "big_output" / "big_initialmesh.xfr");
        // The export is the larger file, written after the mesh dump.
        ASSERT_GT(sizes[0], sizes[1]);
    }
    struct Case {
        const char* what;
        std::uintmax_t limit;
        const char* file;
    } const cases[] = {
        {"the export's last block", sizes[0] - 2048, "big.xfr"},
        {"half the export", sizes[0] / 2 + sizes[1] / 2, "big.xfr"},
        {"the mesh dump", sizes[1] / 2, "big_initialmesh.xfr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        write_text(folder.path / "big.pde", script);
        ProgramRun run;
        {
            FileSizeLimit limit(static_cast<rlim_t>(c.limit));
            run = run_program(folder.path, {"-S", "big"}, 120);
        }
        ASSERT_FALSE(run.timed_out) << run.out;
        EXPECT_EQ(run.status, 1) << run.out;
        const std::string log = read_text(folder.path / "big_output" / "big_log.txt");
        const std::string named =
            "Can't write TRANSFER Output File " + (folder.path / "big_output" / c.file).string();
        EXPECT_NE(log.find(named), std::string::npos) << log;
        EXPECT_NE(log.find("File too large"), std::string::npos) << log;
    }
}

}  // namespace
