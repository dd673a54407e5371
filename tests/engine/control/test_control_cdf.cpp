// The CDF export of a solved run, read back by the netCDF library's ncdump:
// u = x^2 + y^2 solves div(grad(u)) = 4 exactly in quadratic cells, so the
// sampled grid values are known.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "BatchRunTesting.h"
#include "CommandOutput.h"
#include "control/ControlStage.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Tree.h"
#include "mesh/BasisTable.h"
#include "plot/CDF.h"
#include "plot/DataExport.h"
#include "plot/PlotBase.h"

namespace {

// Checks gridded netCDF output by two routes: CDFExport solves a script and drives DataExport by
// hand from the at_end hook of its stages, while ScriptExports leaves the export to the script's
// own PLOTS section. Both turn the closed file into text with ncdump and compare declarations and
// numbers in it. The square and the L share one equation and one boundary formula, so x^2 + y^2
// gives the expected value at a grid point of either.
const char* square =
    "TITLE 'quad'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4\n"
    "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=x^2+y^2 LINE TO (1,0) TO (1,1) TO (0,1) "
    "TO CLOSE\nEND\n";

/// An L: the grid's corner (1, 1) lies outside.
const char* ell =
    "TITLE 'ell'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4\n"
    "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=x^2+y^2 LINE TO (1,0) TO (1,0.5) TO "
    "(0.5,0.5) TO (0.5,1) TO (0,1) TO CLOSE\nEND\n";

class CDFExport : public BatchRunTest {
protected:
    RunEndStages stages;

    /// Runs the script; at its end `exports` CDF(u) exports on an nx x ny
    /// grid, `prepare` setting up the run first; the ncdump of the file.
    std::string run(const char* script, int nx, int ny, int exports,
                    const std::function<void(PDEData&, int)>& prepare = nullptr,
                    const char* name = "field.cdf") {
        write_file(folder.path + "/run.pde", script);
        // The hook captures run's arguments by reference, so it is valid only while the job below
        // is running; run sets it anew on every call.
        stages.at_end = [&](PDEData& p) {
            PlotBase pb(p.handle, 1);
            PlotBase::pbinit(&pb, nx, 0, TextLoc());
            // pbinit is given the x count; the y count is set after it, which allows unequal grids
            // such as 3 x 2.
            pb.npointy = ny;
            DataExport e(PlotKinds::cdf, p.handle);
            e.plotbase = &pb;
            e.file_name.assign(name);
            // A hand-built leaf for variable 1, the script's only one, stands in for a parsed
            // CDF(u); the name appended next is what the file calls it.
            e.exprs.push(new Tree(TreeOp::varble, 1));
            e.expr_names.append("u");
            BorrowedEvaluator evaluator(p.mesh->element_mesh(), &p.uset, ::thread_index(), 0);
            for (int k = 1; k <= exports; ++k) {
                // prepare runs after the solve and before the export, so it changes how the record
                // is written but not the solution. It gets the same number, from 1, as draw_count.
                if (prepare) prepare(p, k);
                e.draw_count = k;
                e.cdf_export(*evaluator);
            }
            // ncdump reads from disk once the job is over, so the files have to be closed here; e
            // may hold none, hence the null test.
            DataExport::close_cdf_files(p);
            if (e.cdf) e.cdf->close();
            // e merely borrows pb, which lives on this stack, so the pointer is dropped before e's
            // destructor runs.
            e.plotbase = nullptr;
        };
        run_batch_job(folder.path + "/run.pde");
        std::string out;
        // The exit status is ignored because one caller expects no file; the others judge the
        // text.
        run_command("ncdump '" + folder.path + "/" + name + "'", out);
        return out;
    }
};

TEST_F(CDFExport, ASteadyRunGivesTheGridValues) {
    const std::string out = run(square, 3, 2, 1);
    for (const char* text : {"X = 3 ;", "Y = 2 ;", "float u(X, Y) ;", "u:valid_range = ",
                             "u:missing_value = 9.99999993381581e+36 ;", ":title = \"quad\" ;"})
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    // A steady run has a fixed grid and therefore no record dimension.
    EXPECT_EQ(out.find("UNLIMITED"), std::string::npos) << out;
    EXPECT_EQ(ncdump_data(out, "X"), (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(ncdump_data(out, "Y"), (std::vector<double>{0, 1}));
    // x slowest, y fastest; the solver's tolerance and single precision.
    const std::vector<double> u = ncdump_data(out, "u");
    // Pairs of y = 0 and y = 1 for x = 0, 0.5 and 1: the fourth value is 0.25 + 1 = 1.25.
    const std::vector<double> exact = {0, 1, 0.25, 1.25, 1, 2};
    ASSERT_EQ(u.size(), exact.size()) << out;
    for (size_t k = 0; k < u.size(); ++k) EXPECT_NEAR(u[k], exact[k], 1e-5) << k;
}

TEST_F(CDFExport, DoublesRecordsAndMissingPoints) {
    {
        SCOPED_TRACE("CDFDOUBLE");
        const std::string out = run(square, 3, 2, 1, [](PDEData& p, int) { p.CDFDOUBLE = 1; });
        EXPECT_NE(out.find("double u(X, Y) ;"), std::string::npos) << out;
        EXPECT_NE(out.find("double X(X) ;"), std::string::npos) << out;
    }
    // Each kind of run names its record after what it counts.
    struct Case {
        // Serves as the trace label and as the expected name of the record dimension.
        const char* name;
        std::function<void(PDEData&, int)> prepare;
    } cases[] = {
        {"t",
         [](PDEData& p, int k) {
             // The script itself is steady; setting the run kind after the solve is enough to make
             // the export write records.
             p.time_dependent = true;
             p.current_time = 0.1 * k;
         }},
        {"Stage",
         [](PDEData& p, int k) {
             p.stage_count = 2;
             p.stage = k;
         }},
        {"Mode", [](PDEData& p, int) { p.eigen = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = run(square, 3, 2, 3, c.prepare);
        const std::string r = c.name;
        EXPECT_NE(out.find(r + " = UNLIMITED ; // (3 currently)"), std::string::npos) << out;
        EXPECT_NE(out.find("float u(" + r + ", X, Y) ;"), std::string::npos) << out;
        // 3 records of 3 x 2 points.
        EXPECT_EQ(ncdump_data(out, "u").size(), 18u) << out;
        if (r == "t") {
            const std::vector<double> t = ncdump_data(out, "t");
            ASSERT_EQ(t.size(), 3u) << out;
            EXPECT_NEAR(t[2], 0.3, 1e-7);
        }
    }
    {
        // A file that could not be made is reported once and never written.
        SCOPED_TRACE("not created");
        // Earlier runs of this test may have left dialogs, and the count below must cover this run
        // alone.
        dialogs.clear();
        run(square, 3, 2, 3, nullptr, "missing/field.cdf");
        int shown = 0;
        for (const DialogRecorder::Call& c : dialogs.calls())
            shown += c.message == "Can't open CDF output file" ? 1 : 0;
        // Three exports were tried, so the second and third must stay quiet after the first has
        // failed.
        EXPECT_EQ(shown, 1);
        EXPECT_FALSE(std::ifstream(folder.path + "/missing/field.cdf").good());
    }
    {
        SCOPED_TRACE("outside");
        const std::string out = run(ell, 3, 3, 1);
        const std::vector<double> u = ncdump_data(out, "u");
        ASSERT_EQ(u.size(), 9u) << out;
        // Index 8 is x index 2, y index 2, the corner (1, 1) cut out of the L. Index 4 is (0.5,
        // 0.5), the inner corner, which still counts as inside.
        EXPECT_EQ(static_cast<float>(u[8]), 1e37f);  // ncdump prints the float's 7 digits
        EXPECT_NEAR(u[4], 0.5, 1e-5);
        // The range is that of the points inside.
        const size_t range = out.find("u:valid_range = ");
        ASSERT_NE(range, std::string::npos);
        double lo = 0, hi = 0;
        // 16 is the length of the searched text, so reading starts at the first number. The
        // largest value inside is 1.25, at (1, 0.5) and (0.5, 1); counting the missing point would
        // raise it to 1e37.
        ASSERT_EQ(std::sscanf(out.c_str() + range + 16, "%lf, %lf", &lo, &hi), 2);
        EXPECT_NEAR(lo, 0, 1e-5);
        EXPECT_NEAR(hi, 1.25, 1e-5);
    }
}

/// The stages as built with their plot driver: the script's own PLOTS.
class ScriptExports : public BuiltStagesRunTest {};

TEST_F(ScriptExports, CdfAndTransferStatementsWriteTheirFiles) {
    std::string script = square;
    // rfind finds the closing END, so the PLOTS section lands after the boundaries.
    script.insert(script.rfind("END"),
                  "PLOTS\n  CDF(u) POINTS = (3, 2)\n  TRANSFER(u, 2*u) FILE 'both.xfr'\n");
    write_file(folder.path + "/plate.pde", script);
    run_batch_job(folder.path + "/plate.pde");
    std::string out;
    // Without a FILE clause the CDF takes the script's name and a number, while TRANSFER uses the
    // name given.
    ASSERT_EQ(run_command("ncdump '" + folder.path + "/plate_01.cdf'", out), 0)
        << out << read_file(folder.path + "/plate_log.txt");
    EXPECT_NE(out.find("float u(X, Y) ;"), std::string::npos) << out;
    const std::vector<double> u = ncdump_data(out, "u");
    const std::vector<double> exact = {0, 1, 0.25, 1.25, 1, 2};
    ASSERT_EQ(u.size(), exact.size()) << out;
    for (size_t k = 0; k < u.size(); ++k) EXPECT_NEAR(u[k], exact[k], 1e-5) << k;
    const std::string xfr = read_file(folder.path + "/both.xfr");
    // rfind with position 0 tests the start of the text and nothing further on.
    EXPECT_EQ(xfr.rfind("{\n", 0), 0u) << xfr.substr(0, 300);
    EXPECT_NE(xfr.find("Output: u, \"2*u\"\n"), std::string::npos) << xfr.substr(0, 300);
    EXPECT_NE(xfr.find(" 2 VARIABLES\n u\n \"2*u\"\n"), std::string::npos) << xfr.substr(0, 600);
    EXPECT_NE(xfr.find(" COEFFICIENTS 1\n"), std::string::npos);
}

}  // namespace
