// The TABLE export in whole runs of the batch program: the file's layout,
// every value checked by a reader of our own in python3 (not the table
// reader of the system), the file read back by a second run's TABLE, two
// expressions, a 1-D export and the exterior lines of FORMAT with DROPOUT.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../control/ControlTesting.h"
#include "../control/JobTesting.h"
#include "ExportDriver.h"
#include "control/ControlStage.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "mesh/BasisTable.h"
#include "plot/DoPlot.h"
#include "plot/Plot.h"
#include "runtime/ThreadContext.h"

namespace {

using plot_testing::ExportDriver;

/// A table-file reader of its own: brace, "/* */" and "!" comments, names
/// (bare or quoted), counts and numbers. It checks the coordinate blocks
/// against the expected axes and every DATA value against its expression.
const char* checker = R"PY(
import math, re, sys

def tokens(text):
    number = re.compile(r'[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?')
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
        elif c == '{':
            j = text.find('}', i)
            if j < 0:
                sys.exit('comment not closed')
            i = j + 1
        elif text.startswith('/*', i):
            i = text.index('*/', i) + 2
        elif c == '!':
            j = text.find('\n', i)
            i = n if j < 0 else j + 1
        elif c in '\'"':
            j = text.index(c, i + 1)
            yield ('name', text[i + 1:j])
            i = j + 1
        elif c.isalpha() or c == '_':
            j = i
            while j < n and (text[j].isalnum() or text[j] == '_'):
                j += 1
            yield ('name', text[i:j])
            i = j
        else:
            m = number.match(text, i)
            if not m:
                sys.exit('illegal character %r' % c)
            s = m.group(0)
            yield ('count' if re.fullmatch(r'\d+', s) else 'number', s)
            i = m.end()

def main():
    path, axes, exprs = sys.argv[1], sys.argv[2].split(','), sys.argv[3:]
    toks = list(tokens(open(path).read()))
    k = 0
    coords = []
    while k < len(toks) and not (toks[k][0] == 'name' and toks[k][1].upper() == 'DATA'):
        kind, name = toks[k]
        if kind != 'name' or toks[k + 1][0] != 'count':
            sys.exit('coordinate header expected at token %d' % k)
        count = int(toks[k + 1][1])
        values = [float(t[1]) for t in toks[k + 2:k + 2 + count]]
        if len(values) != count:
            sys.exit('short coordinate block %s' % name)
        coords.append((name.lower(), values))
        k += 2 + count
    if [c[0] for c in coords] != axes:
        sys.exit('axes %s, expected %s' % ([c[0] for c in coords], axes))
    blocks = []
    while k < len(toks):
        if not (toks[k][0] == 'name' and toks[k][1].upper() == 'DATA'):
            sys.exit('DATA expected at token %d' % k)
        k += 1
        values = []
        while k < len(toks) and toks[k][0] != 'name':
            values.append(float(toks[k][1]))
            k += 1
        blocks.append(values)
    if len(blocks) != len(exprs):
        sys.exit('%d DATA blocks, expected %d' % (len(blocks), len(exprs)))
    counts = [len(c[1]) for c in coords]
    total = 1
    for c in counts:
        total *= c
    for expr, values in zip(exprs, blocks):
        if len(values) != total:
            sys.exit('%d values, expected %d' % (len(values), total))
        for index, v in enumerate(values):
            point, rest = {}, index
            for name, axis in coords:
                point[name] = axis[rest % len(axis)]
                rest //= len(axis)
            want = eval(expr, {'math': math}, point)
            if abs(v - want) > 1e-11 * max(1.0, abs(want)):
                sys.exit('%s at %s: %r, expected %r' % (expr, point, v, want))
    print('checked %d values' % sum(len(b) for b in blocks))

main()
)PY";

class TableExport : public ::testing::Test {
protected:
    TempFolder folder;
    BatchProgram batch;
    DialogRecorder dialogs;
    ExportDriver driver;
    Control& stages = Control::install();

    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        // Output goes to the consolidated "<name>_output/" folder.
        global_data().no_consolidated_output = false;
        DoPlot::set_driver(&driver);
        write_file(folder.path + "/check.py", checker);
    }
    void TearDown() override {
        DoPlot::set_driver(nullptr);
        set_control_stages(nullptr);
    }
    void run(const std::string& script, const std::string& name) {
        write_file(folder.path + "/" + name + ".pde", script);
        StdoutCapture out;
        run_batch_job(folder.path + "/" + name + ".pde");
        printed = out.text();
    }
    std::string printed;
    std::string output(const std::string& name, const std::string& file) {
        return folder.path + "/" + name + "_output/" + file;
    }
    /// Runs the python reader over the file; empty when every value checks.
    std::string check(const std::string& path, const std::string& axes,
                      const std::vector<std::string>& exprs) {
        std::string command = "python3 " + folder.path + "/check.py '" + path + "' " + axes;
        for (const std::string& e : exprs) command += " '" + e + "'";
        command += " > " + folder.path + "/check.out 2>&1";
        const int status = std::system(command.c_str());
        return status == 0 ? "" : read_file(folder.path + "/check.out");
    }
    bool have_python() { return std::system("python3 -c 'pass' > /dev/null 2>&1") == 0; }
};

/// u = f on the plate 0..1 x 0..2 (or on an L cut from it, whose box is
/// the same).
std::string plate(const std::string& title, const std::string& definitions,
                  const std::string& plots, bool l_shape = false) {
    const std::string outline = l_shape ? "TO (1,1) TO (0.5,1) TO (0.5,2)" : "TO (1,2)";
    return "TITLE '" + title +
           "'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nDEFINITIONS\n  f = 1 + x + x*y\n" +
           definitions +
           "EQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0,0) VALUE(u)=f LINE TO (1,0) " +
           outline + " TO (0,2) TO CLOSE\nPLOTS\n" + plots + "END\n";
}

TEST_F(TableExport, AGridExportReadsBackAsATable) {
    if (!have_python()) GTEST_SKIP() << "python3 is not installed";
    run(plate("export", "", "  TABLE(f) POINTS = (3, 3)\n  TABLE(f, 2*f) POINTS = (5, 3)\n"),
        "export");
    const std::string log = read_file(folder.path + "/export_output/export_log.txt");
    const std::string text = read_file(output("export", "export_01.tbl"));
    ASSERT_FALSE(text.empty()) << log << printed;
    const size_t body = text.find("}\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(text.rfind("{\n", 0), 0u);
    EXPECT_NE(text.find("\nTitle: export\nOutput: f\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(body + 2),
              "\n X 3\n   0.0000000000   0.5000000000   1.0000000000\n"
              "\n Y 3\n   0.0000000000   1.0000000000   2.0000000000\n"
              "\n DATA { f }\n"
              "   1.0000000000   1.5000000000   2.0000000000\n\n"
              "   1.0000000000   2.0000000000   3.0000000000\n\n"
              "   1.0000000000   2.5000000000   4.0000000000\n\n");
    EXPECT_EQ(check(output("export", "export_01.tbl"), "x,y", {"1 + x + x*y"}), "");
    // Two expressions: two DATA blocks on the same coordinates. (Grid
    // points are chosen to be exact in 12 digits, so the reader's check
    // at the written coordinates holds to 1e-11.)
    const std::string two = read_file(output("export", "export_02.tbl"));
    EXPECT_NE(two.find("\n DATA { f }\n"), std::string::npos) << two;
    EXPECT_NE(two.find("\n DATA { 2*f }\n"), std::string::npos) << two;
    EXPECT_EQ(check(output("export", "export_02.tbl"), "x,y", {"1 + x + x*y", "2*(1 + x + x*y)"}),
              "");
    // A later run reads the file with TABLE and exports what it reads, on an
    // L whose corner (1, 2) lies outside: there the nearest cell is
    // evaluated in table form. With FORMAT and DROPOUT that point is an
    // exterior line. (Export statements take no DROPOUT; the driver sets it
    // as a plot's qualifier would.)
    driver.prepare = [](Plot& plot) {
        if (plot.list_index == 2) plot.dropout = 1;
    };
    run(plate("back", "  g = TABLE('export_output/export_01.tbl')\n",
              "  TABLE(g) POINTS = (3, 3)\n  TABLE(f) POINTS = (3, 3) FORMAT '#x #y #1'\n", true),
        "back");
    const std::string back = read_file(output("back", "back_01.tbl"));
    ASSERT_FALSE(back.empty()) << read_file(output("back", "back_log.txt")) << printed;
    EXPECT_EQ(check(output("back", "back_01.tbl"), "x,y", {"1 + x + x*y"}), "");
    // FORMAT: one line per point, x fastest.
    const std::string lines = read_file(output("back", "back_02.tbl"));
    EXPECT_NE(lines.find("<X>  <Y>  <f> \n}\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("   0.5000000000    2.0000000000  2.5\n"
                         "{ exterior:    1.0000000000    2.0000000000  4 }\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("   1.0000000000    1.0000000000  3\n"), std::string::npos) << lines;
}

TEST_F(TableExport, AOneDimensionalExportHasOneRowPerBlock) {
    if (!have_python()) GTEST_SKIP() << "python3 is not installed";
    const char* script =
        "TITLE 'rod'\nCOORDINATES\n  CARTESIAN1\nVARIABLES\n  u\nEQUATIONS\n  u: dxx(u) + 2 = 0\n"
        "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u)=0 LINE TO (2) POINT VALUE(u)=0\n"
        "PLOTS\n  TABLE(1 + x*x, 3) POINTS = (6)\nEND\n";
    run(script, "rod");
    const std::string text = read_file(output("rod", "rod_01.tbl"));
    ASSERT_FALSE(text.empty()) << read_file(output("rod", "rod_log.txt")) << printed
                               << read_file(output("rod", "rod_debug.txt"));
    // Six values: five on the first line, the sixth alone.
    EXPECT_NE(text.find("\n X 6\n   0.0000000000   0.4000000000   0.8000000000   1.2000000000"
                        "   1.6000000000\n   2.0000000000\n\n DATA"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\n Y "), std::string::npos);
    EXPECT_EQ(check(output("rod", "rod_01.tbl"), "x", {"1 + x*x", "3"}), "");
}

}  // namespace
