// Bad input of every kind a user can hand the batch program: scripts cut
// off or garbled, table and transfer files that are damaged, scripts that
// cannot be read. Each must end by itself with failure status and a message
// that names its place, and (in the sanitizer build) without a report.

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "ProgramTesting.h"

namespace {

/// A Poisson problem on the unit square whose answer is u = x^2 + y^2;
/// `definitions` and `report` are spliced in where a case needs them.
std::string poisson(const std::string& definitions, const std::string& report = "1") {
    return "TITLE 'bad'\n"                                      // 1
           "VARIABLES\n"                                        // 2
           "  u\n"                                              // 3
           "DEFINITIONS\n"                                      // 4
           "  k = 1\n" +                                        // 5
           definitions +                                        // 6 (one line)
           "\nEQUATIONS\n"                                      // 7
           "  u: div(k*grad(u)) = 4\n"                          // 8
           "BOUNDARIES\n"                                       // 9
           "  REGION 1\n"                                       // 10
           "    START(0, 0) VALUE(u) = x^2 + y^2\n"             // 11
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"  // 12
           "PLOTS\n"                                            // 13
           "  SUMMARY PRINT\n"                                  // 14
           "    REPORT " +
           report +       // 15
           " AS \"r\"\n"  //
           "END\n";       // 16
}

/// What a failed run must have shown: the text after "***** ".
void expect_failed_with(const ProgramRun& run, const std::string& message) {
    EXPECT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("***** " + message), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("runtime error"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("internal processing error"), std::string::npos) << run.out;
}

struct BadCase {
    BadCase(const char* what_, std::string script_, std::string message_,
            const char* file_name_ = nullptr, std::string file_text_ = {})
        : what(what_),
          script(std::move(script_)),
          message(std::move(message_)),
          file_name(file_name_),
          file_text(std::move(file_text_)) {}
    const char* what;
    std::string script;
    std::string message;  ///< Expected after "***** ", from its place on.
    const char* file_name;
    std::string file_text;
};

void run_cases(const std::vector<BadCase>& cases,
               const std::vector<std::string>& args = {"bad"}) {
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        write_text(folder.path / "bad.pde", c.script);
        if (c.file_name) write_text(folder.path / c.file_name, c.file_text);
        expect_failed_with(run_program(folder.path, args, 240), c.message);
    }
}

TEST(BadScript, ScriptsCutOffBeforeTheirDomainOrWithNoRegionSayWhere) {
    const std::string equations = "TITLE 'cut'\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4";
    run_cases({
        // Without END the closing checks are not made; the end of the file
        // is the place.
        {"title only", "TITLE 'cut'", "Line 1 Col 12: No BOUNDARIES Specified"},
        {"cut after the equations", equations, "Line 5 Col 22: No BOUNDARIES Specified"},
        {"an empty boundaries section", equations + "\nBOUNDARIES\nEND\n",
         "Line 7 Col 1: No BOUNDARIES Specified"},
        // A path that stops short of its start is refused at its last point.
        {"an open path",
         equations + "\nBOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, "
                     "1)\nEND\n",
         "Line 8 Col 48: Region boundary path is not closed."},
        // A path that encloses nothing leaves the mesh without a cell.
        {"a path that doubles back",
         equations + "\nBOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO "
                     "CLOSE\nEND\n",
         "Line 9 Col 1: Mesh Generation Failed"},
    });
}

TEST(BadScript, GarbledTokensNumbersAndBracketsArePlacedAtTheToken) {
    run_cases({
        {"a stray operator", poisson("", "1 + * 2"),
         "Line 15 Col 16: Vantrel grammar does not allow '<times>' in this location."},
        {"an unknown name", poisson("", "foo"), "Line 15 Col 12: Undefined Name: FOO"},
        {"an unclosed bracket", poisson("", "(1 + 2"),
         "Line 15 Col 19: Vantrel grammar does not allow 'AS' in this location."},
        {"a stray closing bracket", poisson("", "1 + 2)"),
         "Line 15 Col 17: Vantrel grammar does not allow '<)>' in this location."},
        {"an unclosed quote", poisson("", "'abc"), "Line 15 Col 12: Un-terminated String"},
        {"an integer of thirty digits", poisson("", "123456789012345678901234567890"),
         "Line 15 Col 12: Integer Overflow (>9 digits)"},
        {"an exponent without digits", poisson("", "1e"), "Line 15 Col 12: Illegal Character"},
        {"two decimal points", poisson("", "1.2.3"),
         "Line 15 Col 15: Vantrel grammar does not allow '<float>' in this location."},
        {"a character outside the grammar", poisson("", "1 @ 2"),
         "Line 15 Col 14: Vantrel grammar does not allow '<at>' in this location."},
    });
}

TEST(BadScript, WrongArgumentCountsAndRecursiveDefinitionsAreRefused) {
    run_cases({
        {"sin of two", poisson("", "sin(1, 2)"), "Line 15 Col 12: Wrong Number of Arguments"},
        {"max of one", poisson("", "max(1)"), "Line 15 Col 12: Wrong Number of Arguments"},
        {"atan2 of one", poisson("", "atan2(1)"), "Line 15 Col 12: Wrong Number of Arguments"},
        {"an empty integral", poisson("", "integral()"),
         "Line 15 Col 12: Wrong Number of Arguments"},
        {"a user function given two", poisson("  f(z) = z\n  g = f(1, 2)", "g"),
         "Line 7 Col 13: Wrong number of arguments"},
        {"a function that calls itself", poisson("  f(z) = f(z) + 1", "f(1)"),
         "Line 6 Col 15: Recursive Definition of F"},
        {"a name defined by itself", poisson("  a = a + 1", "a"),
         "Line 6 Col 7: Undefined Name: A"},
        {"two names defined by each other", poisson("  a = b\n  b = a", "a"),
         "Line 6 Col 7: Undefined Name: B"},
    });
}

TEST(BadScript, DuplicateSectionsLoopsAndIndicesAreRefused) {
    std::string twice = poisson("");
    twice.replace(twice.find("DEFINITIONS"), 0, "VARIABLES\n  v\n");
    run_cases({
        {"a second VARIABLES section", twice, "Line 4 Col 1: This SECTION may not be duplicated"},
        {"a loop that never advances",
         poisson("", "1").replace(poisson("", "1").find("    LINE TO"), 0,
                                  "    REPEAT i = 1 BY 0 TO 3 ENDREPEAT\n"),
         "Line 12 Col 21: Loop Increment is ZERO"},
        {"an index past the array", poisson("  a = array(1, 2)", "a[5]"),
         "Line 15 Col 12: Index out of range"},
        {"a missing table file", poisson("  t = table('nosuch.tbl')", "t"),
         "Line 6 Col 13: Missing TABLE File"},
    });
}

TEST(BadScript, GeometryNumbersThatAreNotFiniteAreRefusedWhereWritten) {
    // Such a joint was filed silently and the mesh covered another domain,
    // or meshing stopped with a question about a joint nowhere near.
    const std::string square = "LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE";
    const auto path = [&](const std::string& start, const std::string& line) {
        std::string script = poisson("  big = 1e300");
        script.replace(script.find("START(0, 0)"), 11, start);
        script.replace(script.find(square), square.size(), line);
        return script;
    };
    const std::string finite = "A finite value is required";
    run_cases({
        {"a corner that is not a number",
         path("START(0, 0)", "LINE TO (1, 0) TO (1e400 - 2*big*big, 1) TO (0, 1) TO CLOSE"),
         "Line 12 Col 30: " + finite},
        {"an exponent past the range", path("START(0, 0)", "LINE TO (1, 0) TO (1, 1e400) TO CLOSE"),
         "Line 12 Col 27: " + finite},
        // A quotient by zero stops at the division: DIVTRAP is on in every run.
        {"a quotient by zero", path("START(0, 0)", "LINE TO (1, 0) TO (1/0, 1) TO CLOSE"),
         "Line 12 Col 25: Divide by Zero"},
        {"the start", path("START(1e400, 0)", square), "Line 11 Col 11: " + finite},
        {"an arc radius",
         path("START(0, 0)", "LINE TO (1, 0) ARC(RADIUS = 1/0) TO (0, 1) TO CLOSE"),
         "Line 12 Col 34: Divide by Zero"},
        {"an arc centre",
         path("START(0, 0)", "LINE TO (1, 0) ARC(CENTER = big*big, 0) ANGLE = 90 TO CLOSE"),
         "Line 12 Col 36: " + finite},
        {"an arc angle",
         path("START(0, 0)", "LINE TO (1, 0) ARC(CENTER = 0, 0) ANGLE = 1e400 TO CLOSE"),
         "Line 12 Col 45: " + finite},
    });
}

TEST(BadScript, PlotPointsBeyondThePlotStorageAreRefusedAtTheQualifier) {
    // Such a count stopped the run while drawing, with no place given.
    std::string script = poisson("");
    script.replace(script.find("  SUMMARY PRINT"), 0,
                   "  ELEVATION(u) FROM (0, 0) TO (1, 1) POINTS = 100000000\n");
    std::string grid = poisson("");
    grid.replace(grid.find("  SUMMARY PRINT"), 0, "  CONTOUR(u) POINTS = (100, 1000000)\n");
    // The same count as the default grid of every elevation: the statement
    // is the place.
    std::string selected = poisson("");
    selected.replace(selected.find("VARIABLES"), 0, "SELECT\n  ELEVATIONGRID = 100000000\n");
    selected.replace(selected.find("  SUMMARY PRINT"), 0, "  ELEVATION(u) FROM (0, 0) TO (1, 1)\n");
    run_cases({
        {"an elevation", script, "Line 14 Col 38: Too many plot points"},
        {"a contour grid", grid, "Line 14 Col 14: Too many plot points"},
        {"an elevation by the selected default", selected, "Line 16 Col 3: Too many plot points"},
    });
}

/// The Poisson problem with `items` as its SELECT section and `plots`
/// (whole lines) before its SUMMARY: the first item is on line 3, the first
/// plot line on line 14 plus the item lines.
std::string poisson_with(const std::string& items, const std::string& plots = "") {
    std::string script = poisson("");
    if (!plots.empty()) script.replace(script.find("  SUMMARY PRINT"), 0, plots + "\n");
    if (!items.empty()) script.replace(script.find("VARIABLES"), 0, "SELECT\n" + items + "\n");
    return script;
}

/// Heat flow on the unit square to t = 1 with `items` as its SELECT section
/// (first item on line 3; an empty one is a blank line) and `times` as its
/// plot-time clause (line 16 plus the item lines).
std::string heat_with(const std::string& items, const std::string& times = "FOR TIME = 1") {
    return "TITLE 'heat'\nSELECT\n" + items +
           "\n  NGRID = 4\nVARIABLES\n  u\nINITIAL VALUES\n  u = 0\nEQUATIONS\n"
           "  u: dt(u) = div(grad(u)) + 1\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) VALUE(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "TIME 0 TO 1\nPLOTS\n  " +
           times + "\n    SUMMARY\n      REPORT 1 AS \"one\"\nEND\n";
}

TEST(BadScript, AQuotientByZeroIsRefusedAtItsPlaceWithNothingLeft) {
    // Found by the whole-run fuzzer: the tree being simplified (at the
    // integral while reading the script, at a plot or report while
    // analysing them) was lost when the simplifier stopped, and the
    // sanitizer build reported the leak.
    run_cases({
        {"an integral's argument", poisson("", "integral(u/0)"), "Line 15 Col 22: DIVIDE BY ZERO!"},
        {"an integral in a summary's own clause",
         poisson_with("", "  SUMMARY REPORT(integral(u/0))"), "Line 14 Col 28: DIVIDE BY ZERO!"},
        {"a report", poisson("", "u/0"), "Line 15 Col 13: DIVIDE BY ZERO!"},
        {"a contour", poisson_with("", "  CONTOUR(u/0)"), "Line 14 Col 12: DIVIDE BY ZERO!"},
        // The same while analysing the boundary conditions and equations.
        {"a boundary value", poisson("").replace(poisson("").find("x^2 + y^2"), 9, "x^2 + y^1/0"),
         "Line 11 Col 37: DIVIDE BY ZERO!"},
        {"a coefficient of the equation",
         poisson("").replace(poisson("").find("k = 1"), 5, "k = 1/0"),
         "Line 8 Col 10: DIVIDE BY ZERO!"},
        {"the divergence of a scalar",
         poisson("").replace(poisson("").find("div(k*grad(u))"), 14, "div(u)"),
         "Line 8 Col 10: Divergence requires a Vector argument"},
    });
}

TEST(BadScript, SelectorValuesTheRunCannotTakeAreRefusedAtTheSelector) {
    // Each stopped deep in the run: a shift past the int (ENORM), an
    // internal error (TORDER), a time loop or a mesh relaxation without end
    // (FIXDT, GROW2D).
    run_cases({
        {"a norm power past 2^16", poisson_with("  ENORM = 1000"),
         "Line 3 Col 3: ENORM must be 0 to 4"},
        {"a negative norm power", poisson_with("  ENORM = -1"),
         "Line 3 Col 3: ENORM must be 0 to 4"},
        {"the norm power 31", poisson_with("  ENORM = 31"), "Line 3 Col 3: ENORM must be 0 to 4"},
        {"time order 0", heat_with("  TORDER = 0"), "Line 3 Col 3: TORDER must be 1, 2 or 3"},
        {"time order -1", heat_with("  TORDER = -1"), "Line 3 Col 3: TORDER must be 1, 2 or 3"},
        {"time order 5", heat_with("  TORDER = 5"), "Line 3 Col 3: TORDER must be 1, 2 or 3"},
        {"a fixed step of 0", heat_with("  FIXDT = 0"), "Line 3 Col 3: FIXDT must be positive"},
        {"a negative fixed step", heat_with("  FIXDT = -0.1"),
         "Line 3 Col 3: FIXDT must be positive"},
        {"a negative growth", poisson_with("  GROW2D = -1"),
         "Line 3 Col 3: GROW2D must not be negative"},
        // Found by the whole-run fuzzer: a time power of 0 (1e300 truncates
        // to it) halted the run with an unplaced step error.
        {"a time power of 0", heat_with("  TPOWER = 0"), "Line 3 Col 3: TPOWER must be 1 or more"},
        {"a time power past the integers", heat_with("  TPOWER = 1e300"),
         "Line 3 Col 3: TPOWER must be 1 or more"},
        {"a real that overflows", heat_with("  ERROR_WEIGHT = 1e300*1e300"),
         "Line 3 Col 3: ERROR_WEIGHT must be finite"},
        // Found by the whole-run fuzzer: each halted the run at its first
        // steps with an unplaced "Timestep has fallen below halt threshold".
        {"a step cut limit past 1", heat_with("  DTCUTLIMIT = 31"),
         "Line 3 Col 3: DTCUTLIMIT must not exceed 1"},
        {"a step cut limit of 1e5", heat_with("  DTCUTLIMIT = 100000"),
         "Line 3 Col 3: DTCUTLIMIT must not exceed 1"},
        // A value past the range held the step at its first size without
        // end; a quotient by zero stops at the division, DIVTRAP being on.
        {"a step growth past the range", heat_with("  GROWDT = 1e300*1e300"),
         "Line 3 Col 3: GROWDT must be finite"},
        {"a step growth of 1/0", heat_with("  GROWDT = 1/0"), "Line 3 Col 13: Divide by Zero"},
        // An error limit is a definition: its place is its value's.
        {"an error limit that overflows", heat_with("  ERRLIM = 1e300*1e300"),
         "Line 3 Col 17: ERRLIM must be finite"},
        {"a negative error limit", heat_with("  ERRLIM = -1e300"),
         "Line 3 Col 13: ERRLIM must be positive"},
    });
}

TEST(BadRun, AFirstStepLongerThanTheTimeRangeEndsTheRunOnTime) {
    // The startup took its two half steps of the given size: a step of 1e6
    // on a run to 0.05 put the run's end at 2e6 (and its plot at 0.05 was
    // drawn at time 0), or, where the problem needs short steps, halted it
    // at the startup with an unplaced "Timestep has fallen below halt
    // threshold".
    const auto decay = [](const std::string& item) {
        return "TITLE 'decay'\nSELECT\n" + item +
               "\n  NGRID = 4\nVARIABLES\n  u(threshold=0.01)\nINITIAL VALUES\n"
               "  u = sin(pi*x)*sin(pi*y)\nEQUATIONS\n  u: dt(u) = div(grad(u))\nBOUNDARIES\n"
               "  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 0.05\nPLOTS\n"
               "  FOR TIME = 0.05\n    SUMMARY EXPORT FILE 's.txt'\n      REPORT t AS \"time\"\n"
               "      REPORT val(u, 0.5, 0.5) AS \"mid\"\nEND\n";
    };
    // u = sin(pi x) sin(pi y) exp(-2 pi^2 t); the coarse mesh's own error
    // at the middle is 0.3 %. Fixed steps of half the range (2 pi^2 dt is
    // 0.5) are 13 % off by themselves.
    const double exact = std::exp(-2 * M_PI * M_PI * 0.05);
    for (const auto& [item, tolerance] :
         {std::pair{"  DELTAT = 1000000", 0.01}, std::pair{"  DELTAT = 0.04", 0.01},
          std::pair{"  FIXDT = 1000000", 0.15}}) {
        SCOPED_TRACE(item);
        ProgramFolder folder;
        write_text(folder.path / "decay.pde", decay(item));
        const ProgramRun run = run_program(folder.path, {"-S", "decay"}, 120);
        EXPECT_FALSE(run.timed_out) << run.out;
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("***** "), std::string::npos) << run.out;
        const std::string summary = read_text(folder.path / "decay_output" / "s_1.txt");
        EXPECT_NE(summary.find(" time=  0.050000"), std::string::npos) << summary;
        const size_t at = summary.find(" mid=");
        ASSERT_NE(at, std::string::npos) << summary;
        EXPECT_NEAR(std::stod(summary.substr(at + 5)), exact, tolerance * exact) << summary;
    }
    // The fuzzer's finding: the rod of the heat example, whose startup
    // needed steps below 1e-9 of 1e6, halted.
    ProgramFolder folder;
    write_text(folder.path / "rod.pde",
               "TITLE 'rod'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ORDER = 2\n  DELTAT = 1000000\n"
               "VARIABLES\n  u\nINITIAL VALUES\n  u = sin(pi*x)\nEQUATIONS\n  u: dt(u) = dxx(u)\n"
               "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0\n"
               "    LINE TO (1) POINT VALUE(u) = 0\nTIME 0 TO 0.1\nPLOTS\n  FOR t = 0.1\n"
               "    SUMMARY EXPORT FILE 's.txt'\n      REPORT EVAL(u, 0.5) AS \"mid\"\nEND\n");
    const ProgramRun run = run_program(folder.path, {"-S", "rod"}, 120);
    EXPECT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.out.find("***** "), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    // u = sin(pi x) exp(-pi^2 t); ORDER 2 on the default rod mesh is within
    // 0.3 % at the middle.
    const std::string summary = read_text(folder.path / "rod_output" / "s_1.txt");
    const size_t at = summary.find(" mid=");
    ASSERT_NE(at, std::string::npos) << summary;
    EXPECT_NEAR(std::stod(summary.substr(at + 5)), std::exp(-M_PI * M_PI * 0.1), 0.005) << summary;
}

TEST(BadScript, AVariableQualifierThatIsNotFiniteIsRefusedAtTheQualifier) {
    // Found by the whole-run fuzzer: an infinite threshold halted a time run
    // at its first steps with an unplaced "Timestep has fallen below halt
    // threshold".
    const auto qualified = [](const std::string& qualifier) {
        std::string script = heat_with("");
        script.replace(script.find("VARIABLES\n  u\n"), 14, "VARIABLES\n  u(" + qualifier + ")\n");
        return script;
    };
    run_cases({
        {"a threshold", qualified("threshold=1e300*1e300"),
         "Line 6 Col 5: THRESHOLD must be finite"},
        {"an error weight", qualified("errweight=-1e300*1e300"),
         "Line 6 Col 5: ERRWEIGHT must be finite"},
    });
}

TEST(BadScript, ABoundaryOrInitialValueThatOverflowsIsRefusedAtItsExpression) {
    // Found by the whole-run fuzzer: a moving boundary's velocity of
    // 1e300*1.5*1e300*y halted the run with an unplaced "Timestep has fallen
    // below halt threshold"; a value does the same.
    std::string heat = heat_with("");
    heat.replace(heat.find("VALUE(u) = 0"), 12, "VALUE(u) = 1e300*1.5*1e300*y");
    std::string steady = poisson("");
    steady.replace(steady.find("x^2 + y^2"), 9, "1e300*1e300*x");
    run_cases({
        {"a value of a time run", heat, "Line 13 Col 43: A finite value is required"},
        {"a value", steady, "Line 11 Col 39: A finite value is required"},
        // Found by the whole-run fuzzer as well.
        {"an initial value",
         heat_with("").replace(heat_with("").find("  u = 0"), 7, "  u = x*(1e300*1e300 - x)"),
         "Line 8 Col 8: A finite value is required"},
    });
}

TEST(BadScript, ATimeRangeThatIsNotFiniteIsRefusedAtItsValue) {
    // Found by the whole-run fuzzer: a start of 1/0 halted the run at its
    // first step with an unplaced "Timestep has fallen below halt threshold".
    auto heat_over = [](const std::string& range) {
        std::string script = heat_with("");
        script.replace(script.find("TIME 0 TO 1"), 11, range);
        return script;
    };
    run_cases({
        {"a start past the range", heat_over("TIME 1e300*1e300 TO 1"),
         "Line 15 Col 6: A finite value is required"},
        {"a step past the range", heat_over("TIME 0 TO 1 BY 1e300*1e300"),
         "Line 15 Col 16: A finite value is required"},
        // A quotient by zero stops at the division, DIVTRAP being on.
        {"a start of 1/0", heat_over("TIME 1/0 TO 1"), "Line 15 Col 7: Divide by Zero"},
        {"a step of 1/0", heat_over("TIME 0 TO 1 BY 1/0"), "Line 15 Col 17: Divide by Zero"},
        // Found by the whole-run fuzzer: the step of a range that runs
        // backwards fell below the halt threshold at once, unplaced.
        {"an end before the start", heat_over("TIME 0 TO -1e9"),
         "Line 15 Col 11: The end time must not be before the start time"},
        {"an end before a given start", heat_over("TIME FROM 2 TO 1"),
         "Line 15 Col 16: The end time must not be before the start time"},
    });
}

TEST(BadScript, ASplineThroughItsOwnRegionsSideIsRefusedAtItsPath) {
    // The crossing was not cut: the region search failed without a place.
    std::string script = poisson_with("  NGRID = 4");
    const std::string square = "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE";
    script.replace(script.find(square), square.size(),
                   "    LINE TO (1, 0) TO (1, 1)\n    SPLINE TO (0.5, -0.5) TO (0, 1)\n"
                   "    LINE TO CLOSE");
    run_cases({{"a spline through the bottom", script,
                "Line 15 Col 12: A SPLINE may not cross a boundary"}});
}

TEST(BadScript, ASplineThatTurnsBackOnItselfIsRefusedWhereItsBoundaryBreaks) {
    // An out-and-back spline a thousand times longer than it is wide meets
    // itself at its tip or at its start; the mesher's broken boundary had no
    // place.
    const std::string square = "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE";
    const auto tip = [&](const std::string& point) {
        std::string script = poisson_with("  NGRID = 4");
        script.replace(script.find(square), square.size(),
                       "    LINE TO (1, 0) TO (1, 1)\n    SPLINE TO " + point +
                           " TO (0, 1)\n    LINE TO CLOSE");
        return script;
    };
    run_cases(
        {
            {"a tip at 1e5", tip("(100000, 2.2)"),
             "Line 14 Col 23: Region 1 Boundary is broken at (1,1,0)"},
            {"a tip at 1000", tip("(1000, 2.2)"),
             "Line 15 Col 15: Region 1 Boundary is broken at (1000,2.2,0)"},
        },
        {"-S", "bad"});
}

TEST(BadScript, ADomainThinnerThanItsPointToleranceIsRefusedAtItsPath) {
    // Found by the whole-run fuzzer. The point tolerance follows the domain's
    // size: a unit-wide domain 4e9 long (or out to a spline point at 1e9)
    // puts joints within it of other sides. The silent run (a run with a
    // user is asked) asked to continue, then failed to mesh with no place.
    const std::string square = "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE";
    std::string tall = poisson_with("  NGRID = 4");
    tall.replace(tall.find(square), square.size(),
                 "    LINE TO (1, 0) TO (1, 4294967297) TO (0, 1) TO CLOSE");
    std::string spline = poisson_with("  NGRID = 4");
    spline.replace(spline.find(square), square.size(),
                   "    LINE TO (1, 0) TO (1, 1)\n    SPLINE TO (1e9, 2) TO (0, 1)\n"
                   "    LINE TO CLOSE");
    run_cases({
        {"a line out to 2^32 + 1", tall,
         "Line 14 Col 42: A Boundary Joint is too close to a Boundary(0, 0, 0) Dist=1"},
        {"a spline out to 1e9", spline,
         "Line 15 Col 27: A Boundary Joint is too close to a Boundary(0, 0, 0) Dist=1"},
    }, {"-S", "bad"});
}

TEST(BadScript, AModalSubspaceFarBeyondTheUnknownsIsRefusedBeforeItIsAllocated) {
    // 100000 modes asked 12 GB of a mesh of a few thousand unknowns.
    std::string modes = poisson_with("  MODES = 100000\n  NGRID = 4");
    modes.replace(modes.find("div(k*grad(u)) = 4"), 18, "div(k*grad(u)) + lambda*u = 0");
    std::string subspace = modes;
    subspace.replace(subspace.find("MODES = 100000"), 14, "MODES = 2\n  SUBSPACE = 100000");
    for (const auto& [what, script, message] :
         {std::tuple{"MODES", modes, "Line 3 Col 3: MODES = 100000 is more than the "},
          std::tuple{"SUBSPACE", subspace, "Line 4 Col 3: SUBSPACE = 100000 is more than the "}}) {
        SCOPED_TRACE(what);
        ProgramFolder folder;
        write_text(folder.path / "bad.pde", script);
        const ProgramRun run = run_program(folder.path, {"bad"}, 240);
        expect_failed_with(run, message);
        EXPECT_NE(run.out.find(" unknowns of the problem"), std::string::npos) << run.out;
    }
    // Found by the whole-run fuzzer: each plot is copied once per mode while
    // the script is read, numbered in 16 bits; a million modes ran on
    // copying past the time limit.
    std::string plotted = poisson_with("  MODES = 1000000\n  NGRID = 4", "  CONTOUR(u)");
    plotted.replace(plotted.find("div(k*grad(u)) = 4"), 18, "div(k*grad(u)) + lambda*u = 0");
    run_cases(
        {{"a contour of a million modes", plotted,
          "Line 17 Col 11: MODES = 1000000 gives more plots than the 32767 a script may hold"}});
}

/// A box on [0,1]^3 in two surfaces; `plot` is its one plot (line 17).
std::string box(const std::string& top, const std::string& plot) {
    return "TITLE 'box'\nCOORDINATES\n  CARTESIAN3\nSELECT\n  NGRID = 2\nVARIABLES\n  u\n"
           "EQUATIONS\n  u: div(grad(u)) = 6\nEXTRUSION\n  SURFACE 'bottom' z = 0\n"
           "  SURFACE 'top' z = " +
           top +
           "\nBOUNDARIES\n  REGION 1\n"
           "    START(0,0) VALUE(u) = x^2+y^2+z^2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n  " +
           plot + "\nEND\n";
}

/// Two variables in an array on the unit square; `plot` is its one plot
/// (line 11).
std::string array(const std::string& plot) {
    return "TITLE 'array'\nVARIABLES\n  u = ARRAY[2]\nEQUATIONS\n  u_1: div(grad(u_1)) = 4\n"
           "  u_2: div(grad(u_2)) = 4\nBOUNDARIES\n  REGION 1\n"
           "    START(0,0) VALUE(u_1) = 0 VALUE(u_2) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n  " +
           plot + "\nEND\n";
}

TEST(BadScript, ScriptsTheWholeRunFuzzerFoundAreRefusedWhereWritten) {
    std::string modes = poisson_with("  MODES = 99999999");
    modes.replace(modes.find("div(k*grad(u)) = 4"), 18, "div(k*grad(u)) + lambda*u = 0");
    run_cases({
        // The simplifier freed part of the relation before it stopped; the
        // relation was then freed whole (a use after free).
        {"a cut plane dividing by zero", box("1", "CONTOUR(u) ON (1/0)*y = 0"),
         "Line 17 Col 19: DIVIDE BY ZERO!"},
        {"a surface dividing by zero", box("1 + (1/0)*x", "CONTOUR(u) ON x = 0.5"),
         "Line 12 Col 27: DIVIDE BY ZERO!"},
        // Printed with the array's size taken as an operand.
        {"a contour of a whole array of variables", array("CONTOUR(u)"),
         "Line 11 Col 11: An element of the variable array is required"},
        {"a vector plot of it", array("VECTOR(u)"),
         "Line 11 Col 10: An element of the variable array is required"},
        {"a report of it", array("SUMMARY REPORT(u)"),
         "Line 11 Col 18: An element of the variable array is required"},
        {"a grid moved by it", array("GRID(x+u, y)"),
         "Line 11 Col 10: An element of the variable array is required"},
        // Memory ran out sizing the modes before the check of the subspace.
        {"modes past memory", modes, "Line 3 Col 3: MODES must not exceed 1000000"},
        // The first step failed and was halved nine times.
        {"an initial value of its own variable",
         "TITLE 'init'\nVARIABLES\n  u(threshold=0.1)\nINITIAL VALUES\n  u = x^2/2 + u\n"
         "EQUATIONS\n  u: dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
         "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 1\n"
         "PLOTS\n  FOR t = 1\n    SUMMARY\n      REPORT integral(u)\nEND\n",
         "Line 5 Col 13: An initial value may not depend on its own variable"},
        // Solved with errors of 1e39 and refined without end.
        {"a vector equation for a scalar variable",
         poisson("").replace(poisson("").find("div(k*grad(u)) = 4"), 18, "grad(u) = 4"),
         "Line 8 Col 16: Using a vector equation to define a scalar variable"},
    });
}

TEST(BadScript, AByteOrderMarkIsSkippedAndNulBytesAreRefusedAtTheFirstLine) {
    {
        ProgramFolder folder;
        write_text(folder.path / "bom.pde", "\xEF\xBB\xBF" + poisson("", "integral(u)"));
        const ProgramRun run = run_program(folder.path, {"bom"}, 240);
        EXPECT_FALSE(run.timed_out) << run.out;
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("***** "), std::string::npos) << run.out;
    }
    run_cases({
        {"a file of NUL bytes", std::string(100, '\0'), "Line 1 Col 1: "},
        {"a NUL byte in a line",
         poisson("").replace(poisson("").find("k = 1"), 1, std::string(1, '\0')), "Line 5 Col 3: "},
    });
}

TEST(BadScript, PlotQualifiersAndTimeSeriesTheRunCannotTakeAreRefusedWhereWritten) {
    // A frame of no extent split the plot mesh without end; a negative
    // count stopped a TABLE export with "unknown exception"; a series of
    // billions of times filled memory for seconds before failing unplaced.
    run_cases({
        {"a frame of width 0", poisson_with("", "  CONTOUR(u) FRAME(0, 0, 0, 1)"),
         "Line 14 Col 14: FRAME sizes must be positive"},
        {"a frame of negative height", poisson_with("", "  CONTOUR(u) FRAME(0, 0, 1, -1)"),
         "Line 14 Col 14: FRAME sizes must be positive"},
        // Found by the whole-run fuzzer: a window of no extent timed out the
        // same way.
        {"a zoom of width 0", poisson_with("", "  CONTOUR(u) ZOOM(0, 0, 0)"),
         "Line 14 Col 14: ZOOM sizes must be positive"},
        {"a zoom of negative height", poisson_with("", "  CONTOUR(u) ZOOM(0, 0, 1, -1)"),
         "Line 14 Col 14: ZOOM sizes must be positive"},
        {"negative table points", poisson_with("", "  TABLE(u) POINTS = (-5, 3)"),
         "Line 14 Col 22: POINTS must not be negative"},
        {"a series past 2^32", heat_with("", "FOR TIME = 0.5 BY 0.5 TO 4294967297"),
         "Line 17 Col 21: A time series holds at most 16777216 values"},
        {"a series of a billion steps", heat_with("", "FOR TIME = 0 BY 1e-9 TO 1"),
         "Line 17 Col 19: A time series holds at most 16777216 values"},
    });
}

TEST(BadScript, ValuesThatOverflowAreDrawnOverTheirFiniteRange) {
    // The tick arithmetic overflowed an int on such a range, and without
    // the sanitizer the contour never ended. A band wider than the matrix
    // stopped the solver with a dimension error.
    const struct {
        const char* what;
        std::string script;
    } cases[] = {
        {"a contour", poisson_with("  NGRID = 4", "  CONTOUR(1e300*u*1e300)")},
        {"an elevation",
         poisson_with("  NGRID = 4", "  ELEVATION(1e300*u*1e300) FROM (0, 0) TO (1, 1)")},
        {"a band wider than the matrix", poisson_with("  NGRID = 4\n  BANDLU = 1000000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        write_text(folder.path / "good.pde", c.script);
        const ProgramRun run = run_program(folder.path, {"good"}, 120);
        EXPECT_FALSE(run.timed_out) << run.out;
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("***** "), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("runtime error"), std::string::npos) << run.out;
    }
}

TEST(BadScript, AnEigenvalueEquationThatOverflowsIsRefusedAtTheEquation) {
    // LAPACK refused the subspace matrices: an internal error, no place.
    std::string script = poisson_with("  MODES = 1\n  NGRID = 4");
    script.replace(script.find("div(k*grad(u)) = 4"), 18, "del2(u) + lambda*u = -1e300");
    run_cases({{"a huge source", script,
                "Line 11 Col 27: The equation gives values that are not finite"}});
}

TEST(BadScript, ABuiltInNameDeclaredBeforeTheCoordinatesIsRefusedAsAfterThem) {
    // Without a COORDINATES section the system's names were added after the
    // script had declared DT: an internal error about a duplicate operator.
    const std::string rest =
        "VARIABLES\n  dt(dt(u))\nEQUATIONS\n  u: div(grad(u)) = 4\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0) VALUE(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n";
    const std::string message = "The built-in function DT cannot be used here.";
    run_cases({
        {"no coordinates", "TITLE 'dt'\n" + rest, "Line 3 Col 3: " + message},
        {"after coordinates", "TITLE 'dt'\nCOORDINATES\n  CARTESIAN2\n" + rest,
         "Line 5 Col 3: " + message},
    });
}

TEST(BadScript, AnOperandOfTheWrongClassIsPlacedInEveryCoordinateSystem) {
    // In a cylinder the operand is rewritten without a place of its own; the
    // report was an internal error there.
    const std::string script =
        "TITLE 'normal'\nCOORDINATES\n  YCYLINDER\nVARIABLES\n  u\nEQUATIONS\n"
        "  u: div(grad(u)) = 4\nBOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
        "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n  SUMMARY\n"
        "    REPORT SURF_INTEGRAL(NORMAL(del2(u))) AS \"n\"\nEND\n";
    std::string cartesian = script;
    cartesian.replace(cartesian.find("YCYLINDER"), 9, "CARTESIAN2");
    run_cases({
        {"a cylinder", script, "Line 14 Col 26: A Vector Value is required."},
        {"the plane", cartesian, "Line 14 Col 26: A Vector Value is required."},
    });
}

TEST(BadScript, AnExportThatCannotBeWrittenFailsTheRunOnTheConsole) {
    // The message stood only in the run log and the run ended with status 0.
    ProgramFolder folder;
    write_text(folder.path / "bad.pde",
               poisson_with("  NGRID = 4", "  TABLE(u) FILE 'nosuch/dir/t.txt'"));
    // Silent: with a console the run asks whether to go on.
    const ProgramRun run = run_program(folder.path, {"-S", "bad"}, 120);
    EXPECT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("Can't open Export FILE " + (folder.path / "nosuch/dir/t.txt").string()),
              std::string::npos)
        << run.out;
    // The rest of the run still took place.
    EXPECT_TRUE(fs::exists(folder.path / "bad_output" / "bad_restart.xfr")) << run.out;
    EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
}

TEST(BadScript, AHistoryPointOutsideTheDomainIsRefusedBeforeTheRun) {
    const std::string script =
        "TITLE 'history'\nVARIABLES\n  u\nINITIAL VALUES\n  u = x*(1-x)*y*(1-y)\n"
        "EQUATIONS\n  u: dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0) VALUE(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "TIME 0 TO 0.01\nPLOTS\n  FOR t = 0.01\n    SUMMARY PRINT\n      REPORT 1 AS \"one\"\n"
        "  HISTORY(u) AT (0.5, 0.5) (5, 5)\nEND\n";
    run_cases({{"the second of two points", script,
                "Line 17 Col 3: History point is outside domain. \n(5,5)"}});
}

TEST(BadTableFile, DamagedTablesArePlacedInTheTableFile) {
    const std::string script = poisson("  t = table('t.tbl')", "eval(t, 0.5, 0.5)");
    // An error inside the table file names the file before its place.
    const auto table = [&](const char* what, const char* text, const char* message) {
        return BadCase{what, script, std::string("t.tbl ") + message, "t.tbl", text};
    };
    run_cases({
        table("a coordinate that goes back", "X 3\n0 2 1\nDATA\n1 2 3\n",
              "Line 2 Col 5: Table coordinates must be monotonic increasing."),
        table("one value too many", "X 3\n0 0.5 1\nDATA\n1 2 3 4\n",
              "Line 4 Col 7: Too many data points [4] of [3]"),
        table("one row too many", "X 2\n0 1\nY 2\n0 1\nDATA\n1 2 3 4 5\n",
              "Line 6 Col 9: Too many data points [3][1] of [2][2]"),
        table("text among the data", "X 3\n0 0.5 1\nDATA\n1 two 3\n",
              "Line 4 Col 3: Illegal Symbol"),
        table("text among the coordinates", "X 3\n0 abc 1\nDATA\n1 2 3\n",
              "Line 2 Col 7: Wrong Number of Coordinate Points"),
        table("a single point", "X 1\n0\nDATA\n1\n", "Line 1 Col 3: Table <t.tbl> Has NO DATA"),
        table("a cut-off file", "X 3\n0 0.5", "Line 2 Col 6: Illegal Symbol"),
        // Once read with the missing value as 0, and the run ended well.
        table("a data block cut short", "X 3\n0 0.5 1\nDATA\n1 2",
              "Line 4 Col 4: Too few data points: expected 3 values, found 2"),
        table("a character of no token", "X 3\n0 0.5 1\nDATA\n1 2 @\n",
              "Line 4 Col 5: Illegal Character"),
        table("an unknown coordinate", "Q 3\n0 0.5 1\nDATA\n1 2 3\n",
              "Line 1 Col 3: UNDEFINED NAME"),
    });
    // Repeated coordinates are accepted, but no spline passes through them.
    run_cases(
        {{"a spline through a repeated point",
          poisson("  t = spline table('t.tbl')", "eval(t, 0.5, 0.5)"),
          "Line 6 Col 20: SPLINE ABSCISSAE NOT ASCENDING", "t.tbl", "X 3\n0 1 1\nDATA\n1 2 3\n"}});
}

/// A restart file of the Poisson problem on a coarse mesh, written by the
/// program itself; each case damages a copy of it.
class BadTransferFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ProgramFolder folder;
        std::string script = poisson("");
        script.replace(script.find("VARIABLES"), 0, "SELECT\n  NGRID = 2\n");
        write_text(folder.path / "make.pde", script);
        const ProgramRun run = run_program(folder.path, {"make"}, 240);
        ASSERT_EQ(run.status, 0) << run.out;
        restart() = read_text(folder.path / "make_output" / "make_restart.xfr");
        ASSERT_NE(restart().find(" NODES"), std::string::npos);
    }
    static std::string& restart() {
        static std::string text;
        return text;
    }
    /// The restart text with the first `from` changed to `to`.
    static std::string damaged(const std::string& from, const std::string& to) {
        std::string text = restart();
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    }
    /// The block header line " <count> <key>" with the line end before it;
    /// empty when the file has none.
    static std::string block_header(const std::string& key) {
        const size_t at = restart().find(" " + key);
        if (at == std::string::npos) return "";
        const size_t start = restart().rfind('\n', at);
        return start == std::string::npos ? ""
                                          : restart().substr(start, at + 1 + key.size() - start);
    }
    /// The line, counted from 1, that holds `key` in the restart text.
    static int line_of(const std::string& key) {
        const size_t at = restart().find(key);
        return 1 + static_cast<int>(std::count(restart().begin(),
                                               restart().begin() + static_cast<long>(at), '\n'));
    }
};

TEST_F(BadTransferFile, DamagedFilesAreRefusedWithTheirPlaceAndReason) {
    ASSERT_FALSE(restart().empty());
    const std::string script = poisson("  transfer('f.xfr', uu)", "integral(uu)");
    const std::string mesh_script = poisson("  transfermesh('f.xfr', uu)", "integral(uu)");
    const std::string invalid = "Invalid Transfer File\n '";
    // A count of 0 ends the blocks: the mesh it announced is then missing.
    const std::string nodes = block_header("NODES"), cells = block_header("CELLS");
    ASSERT_FALSE(nodes.empty());
    ASSERT_FALSE(cells.empty());
    const int node_line = line_of(nodes.substr(1));
    const std::string no_nodes = damaged(nodes, "\n 0 NODES");
    const std::string no_cells = damaged(cells, "\n 0 CELLS");
    const std::string coefficients = block_header("COEFFICIENTS");
    ASSERT_FALSE(coefficients.empty());
    const std::string header = "Line " + std::to_string(line_of("Vantrel v8"));
    struct Case {
        const char* what;
        std::string script, text, place, reason;
    } cases[] = {
        {"a future version", script, damaged("Vantrel v8", "Vantrel v9"), header, "Version Error"},
        {"an old version", script, damaged("Vantrel v8", "Vantrel v4"), header,
         "Old file format no longer supported"},
        {"no nodes", script, no_nodes, "Line " + std::to_string(node_line), "Expected NODES"},
        {"no nodes, for the mesh", mesh_script, no_nodes, "Line " + std::to_string(node_line),
         "Expected NODES"},
        {"no cells", script, no_cells, "Line ", "Expected CELLS"},
        {"a node count one too high", script,
         damaged(nodes, "\n " + std::to_string(std::stoi(nodes.substr(1)) + 1) + " NODES"), "Line ",
         "Node Misnumbered"},
        {"cut off in the middle", script, restart().substr(0, restart().size() / 2), "Line ", ""},
        // Each once ended the blocks quietly, leaving the field 0 everywhere.
        {"a negative coefficient count", script,
         damaged(coefficients, "\n -" + coefficients.substr(2)), "Line ",
         "Transfer Count Out of Range"},
        {"no coefficients", script,
         restart().substr(0, restart().find(coefficients) + 1) + "0 ENDFILE\n", "Line ",
         "Expected COEFFICIENTS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        write_text(folder.path / "bad.pde", c.script);
        write_text(folder.path / "f.xfr", c.text);
        const ProgramRun run = run_program(folder.path, {"bad"}, 240);
        expect_failed_with(run, c.place);
        EXPECT_NE(run.out.find(invalid + (folder.path / "f.xfr").string() + "':\n " + c.reason),
                  std::string::npos)
            << run.out;
    }
}

TEST_F(BadTransferFile, AMeshFromAnotherDomainIsRefusedAtTheStatement) {
    ASSERT_FALSE(restart().empty());
    ProgramFolder folder;
    std::string script = poisson("  transfermesh('f.xfr', uu)", "integral(uu)");
    script.replace(script.find("TO (1, 1) TO (0, 1)"), 19, "TO (1, 2) TO (0, 2)");
    script.replace(script.find("VARIABLES"), 0, "SELECT\n  NGRID = 2\n");
    write_text(folder.path / "bad.pde", script);
    write_text(folder.path / "f.xfr", restart());
    const ProgramRun run = run_program(folder.path, {"bad"}, 240);
    expect_failed_with(run, "Line 8 Col 3: Joint Positions Don't Match");
    EXPECT_NE(run.out.find("Transferred mesh does not match local domain!"), std::string::npos)
        << run.out;
}

TEST(BadCommandLine, AScriptThatCannotBeReadOrNoScriptAtAllEndsInFailure) {
    {
        // A device instead of a script: it exists, but holds no text file.
        ProgramFolder folder;
        fs::create_symlink("/dev/null", folder.path / "bad.pde");
        const ProgramRun run = run_program(folder.path, {"bad.pde"});
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("Can't Open File: " + (folder.path / "bad.pde").string()),
                  std::string::npos)
            << run.out;
    }
    for (const char* lone : {"-L", "--", "-help"}) {
        SCOPED_TRACE(lone);
        ProgramFolder folder;
        const ProgramRun run = run_program(folder.path, {lone});
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("Invalid Switch"), std::string::npos) << run.out;
    }
}

/// Faults of whole runs that once went on, hung or printed nothing.
TEST(BadRun, OpenOrMissingRegionPathsAreRefused) {
    run_cases({
        // Once the run went on into linear solves with errors of 3e12.
        {"an open second region",
         poisson("", "integral(u)")
             .replace(poisson("").find("PLOTS"), 0,
                      "  REGION 2\n    START(0.25, 0.25) LINE TO (0.75, 0.25) TO (0.75, 0.75)\n"),
         "Line 14 Col 47: Region boundary path is not closed."},
        {"an open exclusion",
         poisson("").replace(poisson("").find("PLOTS"), 0,
                             "  EXCLUDE\n    START(0.25, 0.25) LINE TO (0.75, 0.25)\n"),
         "Line 14 Col 31: Region boundary path is not closed."},
        // Once the mesh came out some 200 times denser and took minutes.
        {"a region number given again with no path",
         poisson("").replace(poisson("").find("PLOTS"), 0, "  REGION 1\n"),
         "Line 13 Col 3: Region has no boundary path"},
    });
}

TEST(BadRun, ModesInATimeRunAreRefusedAtMODES) {
    // Once the first plot of the time run failed with an internal error.
    run_cases({{"modes and a time range",
                "TITLE 'bad'\nSELECT\n  MODES = 2\nVARIABLES\n  u(threshold=0.1)\nEQUATIONS\n"
                "  u: div(grad(u)) = dt(u)\nINITIAL VALUES\n  u = 1\nBOUNDARIES\n  REGION 1\n"
                "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                "TIME 0 TO 1\nPLOTS\n  FOR t = 0.5 BY 0.5 TO 1\n    CONTOUR(u)\nEND\n",
                "Line 3 Col 3: MODES cannot be found in a time-dependent problem"}});
}

TEST(BadRun, AFeatureLeavingASplineRegionIsRefusedAtTheFeature) {
    // Once the front of the mesher ran on without end.
    const std::string head =
        "TITLE 'bad'\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4\nBOUNDARIES\n"
        "  REGION 1\n    START(0,0) VALUE(u) = 0\n"
        "    SPLINE TO (1,0.1) TO (2,0) TO (2.1,1) TO (2,2) TO (1,1.9) TO (0,2) TO (0.1,1) "
        "TO CLOSE\n  FEATURE\n";
    const std::string tail = "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u)\nEND\n";
    run_cases({
        {"from inside to outside", head + "    START(0.5,0.5) LINE TO (2.5,0.5)\n" + tail,
         "Line 11 Col 25: Boundary crosses a SPLINE or CURVE boundary away from its points"},
        {"across a traced curve",
         "TITLE 'bad'\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4\nBOUNDARIES\n"
         "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0)\n"
         "    CURVE(x^2 + y^2 = 1) BY(+y) TO (0,1) LINE TO CLOSE\n  FEATURE\n"
         "    START(0.2,0.2) LINE TO (1,1)\n" +
             tail,
         "Line 11 Col 25: Boundary crosses a SPLINE or CURVE boundary away from its points"},
    });
}

TEST(BadRun, AnErrorInATableFileNamesTheFile) {
    run_cases({{"coordinates out of order", poisson("  t = TABLE('t.tbl')", "integral(t)"),
                "t.tbl Line 2 Col 5: Table coordinates must be monotonic increasing.", "t.tbl",
                "x 3\n0 2 1\ndata\n1 2 3\n"}});
}

TEST(BadRun, NoToTheOBJMaterialQuestionEndsTheImport) {
    // Object "Block" has no material set of its name and there is no default.
    ProgramFolder folder;
    write_text(folder.path / "cube.obj",
               "o Block\ng walls\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\n"
               "v 1 1 1\nv 0 1 1\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\n"
               "f 4 1 5 8\n");
    write_text(folder.path / "bad.pde",
               "TITLE 'no material'\nCOORDINATES\n  CARTESIAN3\nVARIABLES\n  u\n"
               "MATERIALS\n  'other' : k = 1\nBOUNDARY CONDITIONS\n  'walls' : VALUE(u) = 0\n"
               "EQUATIONS\n  u: div(k*grad(u)) = 1\nBOUNDARIES\n  IMPORT OBJ 'cube.obj'\n"
               "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u)\nEND\n");
    const ProgramRun run = run_program(folder.path, {"bad"}, 120, "n\n");
    EXPECT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 1) << run.out;
    const size_t asked = run.out.find(
        "OBJ mesh contains an object name \"Block\"\nthat does not correspond to a defined "
        "Material Set name.\n\nContinue anyway?");
    ASSERT_NE(asked, std::string::npos) << run.out;
    // The answer ends the run at once: no question about the group follows.
    const size_t failed =
        run.out.find("***** Error: \n\nFailed to construct regions from OBJ file data\n");
    EXPECT_NE(failed, std::string::npos) << run.out;
    EXPECT_GT(failed, asked);
    EXPECT_EQ(run.out.find("group name"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("runtime error"), std::string::npos) << run.out;
}

/// The script of an OBJ import of m.obj whose summary exports the volume.
const std::string obj_script =
    "TITLE 'obj'\nCOORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nMATERIALS\n  'default' : k = 1\n"
    "BOUNDARY CONDITIONS\n  's' : VALUE(u) = x\nEQUATIONS\n  u: div(k*grad(u)) = 1\n"
    "BOUNDARIES\n  IMPORT OBJ 'm.obj'\nPLOTS\n  SUMMARY EXPORT FILE 'v.txt'\n"
    "    REPORT INTEGRAL(1) AS \"volume\"\nEND\n";

TEST(BadRun, OBJFaceWithABadVertexIsPlacedInTheFile) {
    // Once an internal error with a call trace and no place.
    run_cases({{"a corner past the vertices", obj_script,
                "m.obj Line 13 Col 9: OBJ face definition uses illegal vertex index", "m.obj",
                "o Block\ng s\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\n"
                "v 0 1 1\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 9\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n"}},
              {"-S", "bad"});
}

TEST(BadRun, OBJSurfacesWrittenInsideOutAreMeshedInside) {
    const std::string corners =
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n";
    const std::string tips = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv -1 0 0\nv 0 -1 0\nv 0 0 -1\n";
    struct Case {
        const char* what;
        std::string obj;
        double volume;
    } cases[] = {
        // Once status 0 and a volume of 1.703.
        {"a cube",
         "o Block\ng s\n" + corners +
             "f 1 2 3 4\nf 8 7 6 5\nf 5 6 2 1\nf 6 7 3 2\nf 7 8 4 3\nf 8 5 1 4\n",
         1},
        // Once "Bad Nodecell Patch" without a place.
        {"a prism",
         "o P\ng s\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\n"
         "f 2 3 1\nf 6 5 4\nf 4 5 2 1\nf 3 6 4 1\nf 5 6 3 2\n",
         0.5},
        // Once "Matrix is singular at row 1".
        {"two tetrahedra at a corner, one turned",
         tips + "o A\ng s\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\no B\ng s\n"
                "f 1 6 5\nf 1 5 7\nf 1 7 6\nf 5 6 7\n",
         1.0 / 3},
        // A cavity's wall written facing out of the cavity is turned into it.
        {"a cube with its cavity turned",
         "o H\ng s\nv 0 0 0\nv 3 0 0\nv 3 3 0\nv 0 3 0\nv 0 0 3\nv 3 0 3\nv 3 3 3\n"
         "v 0 3 3\nv 1 1 1\nv 2 1 1\nv 2 2 1\nv 1 2 1\nv 1 1 2\nv 2 1 2\nv 2 2 2\n"
         "v 1 2 2\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n"
         "f 9 12 11 10\nf 13 14 15 16\nf 9 10 14 13\nf 10 11 15 14\nf 11 12 16 15\n"
         "f 12 9 13 16\n",
         26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        write_text(folder.path / "obj.pde", obj_script);
        write_text(folder.path / "m.obj", c.obj);
        const ProgramRun run = run_program(folder.path, {"-S", "obj"}, 240);
        EXPECT_FALSE(run.timed_out) << run.out;
        ASSERT_EQ(run.status, 0) << run.out;
        const std::string summary = read_text(folder.path / "obj_output" / "v.txt");
        const size_t at = summary.find("volume=");
        ASSERT_NE(at, std::string::npos) << summary;
        // The mesh's tetrahedra fill the surface exactly.
        EXPECT_NEAR(std::stod(summary.substr(at + 7)), c.volume, 1e-6) << summary;
    }
}

TEST(BadRun, OBJRegionWithALegOfFourTrianglesIsRefusedAtTheImport) {
    // Two tetrahedra of one object touching along a leg: the volume mesher
    // stopped on it with an internal error.
    const std::string script =
        "TITLE 'bow tie'\nCOORDINATES\n  CARTESIAN3\nVARIABLES\n  u\n"     // 1-5
        "MATERIALS\n  'T' : k = 1\nBOUNDARY CONDITIONS\n  's' : VALUE(u) = 0\n"  // 6-9
        "EQUATIONS\n  u: div(k*grad(u)) = 1\nBOUNDARIES\n  IMPORT OBJ 'tie.obj'\n"  // 10-13
        "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u)\nEND\n";
    run_cases({{"bow tie", script,
                "Line 13 Col 14: OBJ object \"T\" has 4 faces sharing the leg from (0,0,0) to "
                "(0,0,1)",
                "tie.obj",
                "o T\ng s\nv 0 0 0\nv 0 0 1\nv 1 0 0\nv 1 1 0\nv -1 0 0\nv -1 -1 0\n"
                "f 1 4 3\nf 1 3 2\nf 1 2 4\nf 3 4 2\nf 1 6 5\nf 1 5 2\nf 1 2 6\nf 5 6 2\n"}},
              {"-S", "bad"});
}

}  // namespace
