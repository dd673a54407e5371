// Whole batch runs that draw SUMMARY pages and the eigenvalue page, their
// plot file read back by an independent struct reader (read_pg8.py).

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../engine/control/BatchRunTesting.h"
#include "PageList.h"
#include "PlotPageDrawing.h"
#include "control/ControlStage.h"
#include "mesh/BasisTable.h"
#include "plot/DoPlot.h"
#include "plot/PlotDrawing.h"

namespace {

class PlotFileRun : public BuiltStagesRunTest {
protected:
    void SetUp() override {
        BuiltStagesRunTest::SetUp();
        register_graphics_tasks();
        install_plot_pages();
    }
    void TearDown() override {
        set_plot_drawing_maker(nullptr);
        BuiltStagesRunTest::TearDown();
    }
    std::string run(const std::string& script, const std::string& name) {
        StdoutCapture out;
        BatchRunTest::run(script, name);
        return out.text();
    }
    /// The reader's lines for the plot file; "failed: ..." when it refused it.
    std::vector<std::string> read_back(const std::string& name) {
        const std::string cmd = "python3 " + std::string(TEST_SOURCE_DIR) + "/read_pg8.py " +
                                folder.path + "/" + name + ".pg8 2>&1";
        std::vector<std::string> lines;
        FILE* pipe = popen(cmd.c_str(), "r");
        if (!pipe) return {"failed: no python3"};
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
        const int rc = pclose(pipe);
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        if (rc != 0) lines.insert(lines.begin(), "failed: " + text);
        return lines;
    }
    static std::string all(const std::vector<std::string>& lines) {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }
    static std::vector<std::string> starting(const std::vector<std::string>& lines,
                                             const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : lines) {
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }
};

// u = x + y everywhere (boundary values and initial values): the report
// values are exact, VAL(u, 0.5, 0.25) = 0.75 and the integral over the unit
// square is 1; six printed digits leave no room for solver error.
const char* square =
    "TITLE 'square'\nVARIABLES\n  u\nINITIAL VALUES\n  u = x + y\nEQUATIONS\n"
    "  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=x+y LINE TO (1,0) "
    "TO (1,1) TO (0,1) TO CLOSE\nPLOTS\n  SUMMARY\n    REPORT VAL(u, 0.5, 0.25) AS 'v'\n"
    "    REPORT INTEGRAL(u) AS 'I'\n  SUMMARY ('second')\n    REPORT 2 AS 'two'\nEND\n";

TEST_F(PlotFileRun, ASteadyRunFilesOneGroupOfTwoSummaryPages) {
    run(square, "square");
    const std::vector<std::string> lines = read_back("square");
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0].rfind("failed", 0), std::string::npos) << all(lines);
    EXPECT_EQ(lines[0], "ident Vantrel 8.00/L64");
    EXPECT_EQ(lines[1], "header 2 0 0 0 0");
    EXPECT_EQ(lines[2].rfind("runheader square.pde  ", 0), 0u) << lines[2];

    const auto groups = starting(lines, "group ");
    ASSERT_EQ(groups.size(), 1u);
    int nodes = 0, cells = 0, step = -1, stage = -1, grid = -1, count = 0, extra = -1;
    std::sscanf(groups[0].c_str(), "group %d %d %d %d %d %d %d", &nodes, &cells, &step, &stage,
                &grid, &count, &extra);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(stage, 0);
    EXPECT_EQ(starting(lines, "record "),
              (std::vector<std::string>{"record 1 1 0 1 SUMMARY|11", "record 2 2 0 1 second|11"}));
    // Every record stores four lists with ids 4p to 4p + 3; the label list
    // of a text page is never drawn and is stored empty.
    const auto lists = starting(lines, "list ");
    ASSERT_EQ(lists.size(), 8u);
    for (int k = 0; k < 8; ++k) {
        int id = -1, ops = -1;
        std::sscanf(lists[static_cast<size_t>(k)].c_str(), "list %d ops %d", &id, &ops);
        EXPECT_EQ(id, 4 + k);
        if (k % 4 == 1) {
            EXPECT_EQ(ops, 0) << lists[static_cast<size_t>(k)];
        } else {
            EXPECT_GT(ops, 0) << lists[static_cast<size_t>(k)];
        }
    }
    EXPECT_EQ(starting(lines, "groupend"), (std::vector<std::string>{"groupend 0"}));
    EXPECT_EQ(lines.back(), "eof");

    // The texts of the first page at their page fractions: window 0..33 of
    // the default title size 35 is not used; rows of size 35 go 33, 31, 30.
    const auto data = starting(lines, "text 4 ");
    ASSERT_EQ(data.size(), 3u);
    auto at = [](const std::string& l, double& x, double& y, std::string& t) {
        char s[256] = {0};
        std::sscanf(l.c_str(), "text %*d %lf %lf %255[^\n]", &x, &y, s);
        t = s;
    };
    double x, y;
    std::string t;
    at(data[0], x, y, t);
    EXPECT_EQ(t, "SUMMARY");
    EXPECT_NEAR(x * 35, 1, 1e-3);
    EXPECT_NEAR(y * 35, 33, 1e-3);
    at(data[1], x, y, t);
    EXPECT_EQ(t, "v=  0.750000");
    EXPECT_NEAR(y * 35, 31, 1e-3);
    at(data[2], x, y, t);
    EXPECT_EQ(t, "I=  1.000000");
    EXPECT_NEAR(y * 35, 30, 1e-3);

    // The footer names the mesh the group header counts.
    const auto footer = starting(lines, "text 7 ");
    ASSERT_EQ(footer.size(), 1u);
    const std::string want =
        "  Nodes=" + std::to_string(nodes) + " Cells=" + std::to_string(cells) + " RMS Err=";
    EXPECT_NE(footer[0].find(" square:  Grid#1  P"), std::string::npos) << footer[0];
    EXPECT_NE(footer[0].find(want), std::string::npos) << footer[0];
    EXPECT_GT(nodes, 0);
    EXPECT_GT(cells, 0);
}

std::string eigen1d(const std::string& plots) {
    return "TITLE 'modes'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ERRLIM = 1e-5\n  MODES = 3\n"
           "VARIABLES\n  u\nEQUATIONS\n  u: dxx(u) + lambda*u = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0\n" +
           plots + "END\n";
}

/// The number after the first "=" or ": " of a text line.
double value_after(const std::string& line, const std::string& mark) {
    const size_t at = line.find(mark);
    return at == std::string::npos ? -1 : std::stod(line.substr(at + mark.size()));
}

// u'' + lambda u = 0 on (0, 1) with u = 0 at both ends: lambda_m = (m pi)^2.
// Quadratic cells and ERRLIM 1e-5 put the first three within 1e-4 of it.
TEST_F(PlotFileRun, AnEigenvalueRunFilesThePageThenEveryMode) {
    const std::string out =
        run(eigen1d("PLOTS\n  MODAL SUMMARY\n    REPORT lambda AS 'L'\n"), "modes");
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    const std::vector<std::string> lines = read_back("modes");
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0].rfind("failed", 0), std::string::npos) << all(lines);
    EXPECT_EQ(lines[1], "header 4 3 0 0 0");
    const auto groups = starting(lines, "group ");
    ASSERT_EQ(groups.size(), 1u);
    int count = 0;
    std::sscanf(groups[0].c_str(), "group %*d %*d %*d %*d %*d %d", &count);
    EXPECT_EQ(count, 4);
    const auto records = starting(lines, "record ");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], "record 1 1 0 1 Eigenvalues:|");
    const double pi = 3.14159265358979323846;
    for (int m = 1; m <= 3; ++m) {
        const std::string& r = records[static_cast<size_t>(m)];
        int pane = 0, number = 0, mode = 0, seq = 0;
        std::sscanf(r.c_str(), "record %d %d %d %d", &pane, &number, &mode, &seq);
        EXPECT_EQ(mode, m) << r;
        EXPECT_EQ(seq, 1) << r;
        EXPECT_NE(r.find(" SUMMARY #" + std::to_string(m) + "|12"), std::string::npos) << r;
        // The mode's page reports its own eigenvalue.
        const auto texts = starting(lines, "text " + std::to_string(4 * pane) + " ");
        ASSERT_EQ(texts.size(), 2u) << all(lines);
        EXPECT_NEAR(value_after(texts[1], "L= "), (m * pi) * (m * pi), 1e-4 * (m * pi) * (m * pi))
            << texts[1];
    }
    // The eigenvalue page lists the three modes.
    const auto page = starting(lines, "text 4 ");
    ASSERT_EQ(page.size(), 4u) << all(lines);
    EXPECT_NE(page[0].find(" Eigenvalues:"), std::string::npos);
    for (int m = 1; m <= 3; ++m) {
        const std::string& t = page[static_cast<size_t>(m)];
        EXPECT_NE(t.find("Mode   " + std::to_string(m) + ": "), std::string::npos) << t;
        EXPECT_NEAR(value_after(t, ": "), (m * pi) * (m * pi), 1e-4 * (m * pi) * (m * pi)) << t;
    }
    EXPECT_EQ(starting(lines, "groupend"), (std::vector<std::string>{"groupend 0"}));
    EXPECT_EQ(lines.back(), "eof");
    EXPECT_NE(file("modes_debug.txt").find("DUMP PLOT 1 Eigenvalues:\n"), std::string::npos);
}

TEST_F(PlotFileRun, AnEigenvalueSummaryBecomesTheEigenvaluePage) {
    run(eigen1d("PLOTS\n  SUMMARY ('fixed')\n    REPORT 1 AS 'one'\n    REPORT lambda AS 'L'\n"),
        "fixed");
    const std::vector<std::string> lines = read_back("fixed");
    ASSERT_EQ(lines[0].rfind("failed", 0), std::string::npos) << all(lines);
    // The summary is the page, filed once, not per mode.
    EXPECT_EQ(starting(lines, "record "),
              (std::vector<std::string>{"record 1 1 0 1 Eigenvalues:|"}));
    const auto page = starting(lines, "text 4 ");
    ASSERT_EQ(page.size(), 5u) << all(lines);
    EXPECT_NE(page[0].find(" fixed"), std::string::npos) << page[0];
    EXPECT_NE(page[1].find(" one= 1.000000"), std::string::npos) << page[1];
    const double pi = 3.14159265358979323846;
    for (int m = 1; m <= 3; ++m) {
        const std::string& t = page[static_cast<size_t>(m) + 1];
        EXPECT_NE(t.find("Mode   " + std::to_string(m) + ": L="), std::string::npos) << t;
        EXPECT_NEAR(value_after(t, "L="), (m * pi) * (m * pi), 1e-4 * (m * pi) * (m * pi)) << t;
    }
}

}  // namespace
