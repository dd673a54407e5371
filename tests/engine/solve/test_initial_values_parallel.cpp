// The starting solution of a run with workers against the same run with
// one thread: the workers share out the cells, the job thread adds their
// coefficients up in cell order, so every coefficient must come out bit for
// bit the same, and a bad initial value must stop the run with the error
// the serial loop gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../control/BatchRunTesting.h"
#include "containers/DVector2.h"
#include "control/DialogConsole.h"
#include "control/PDEData.h"
#include "mesh/CompMesh.h"
#include "runtime/ParseError.h"

namespace {

/// The bits of every coefficient of a set of rows, row by row.
std::vector<std::vector<uint64_t>> bits(const DVector2& rows) {
    std::vector<std::vector<uint64_t>> out;
    for (int v = 1; v <= rows.count; ++v) {
        const DVector& row = rows[v];
        std::vector<uint64_t> r(static_cast<size_t>(row.length));
        for (int a = 1; a <= row.length; ++a)
            std::memcpy(&r[static_cast<size_t>(a - 1)], &row[a], 8);
        out.push_back(std::move(r));
    }
    return out;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

/// The stages as built; keeps the run's starting solution. With DBINIT 3 a
/// run ends right after its initial values.
class StartCapture : public Control {
public:
    StartCapture() {
        Control::install();
        set_control_stages(this);
    }
    ~StartCapture() override { set_control_stages(nullptr); }
    int do_runjob(PDEData& p) override {
        const int state = Control::do_runjob(p);
        values = bits(p.uset.values);
        rates = bits(p.uset.derivatives);
        cells = p.comp_mesh ? p.comp_mesh->ncells : 0;
        return state;
    }
    std::vector<std::vector<uint64_t>> values, rates;
    int cells = 0;
};

class ParallelStart : public BatchRunTest {
protected:
    StartCapture stages;

    /// Runs the script with THREADS set; the text of its run log, and what
    /// it wrote to the console when asked.
    std::string start(const std::string& script, int threads, const std::string& name,
                      std::string* console = nullptr) {
        stages.values.clear();
        stages.rates.clear();
        return run_with_threads(script, threads, name, console);
    }
};

/// The unit square, region 1, with the given boundary and more.
std::string square(const std::string& head, const std::string& initial,
                   const std::string& equations, const std::string& boundary,
                   const std::string& tail = "") {
    return "TITLE 'start'\n" + head + "INITIAL VALUES\n" + initial + "EQUATIONS\n" + equations +
           "BOUNDARIES\n  REGION 1\n    START(0, 0) " + boundary +
           " LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n" + tail + "END\n";
}

struct Case {
    const char* what;
    std::string script;
    bool rates;  ///< A time run: its initial rates are compared too.
};

std::vector<Case> cases() {
    const std::string two = "VARIABLES\n  u\n  v\n";
    const std::string pair = "  u: div(grad(u)) = 0\n  v: div(grad(v)) = 0\n";
    const std::string smooth = "  u = sin(3*x)*exp(y) + x*y/3\n  v = cos(2*y) - x^3\n";
    std::vector<Case> list;
    const char* orders[] = {"P1 expressions", "P2 expressions", "P3 expressions"};
    for (int order = 1; order <= 3; ++order) {
        list.push_back(
            {orders[order - 1],
             square("SELECT\n  NGRID = 7\n  ORDER = " + std::to_string(order) + "\n" + two, smooth,
                    pair, "VALUE(u) = 0"),
             false});
    }
    // The condition reads v, whose values come in the first pass: the
    // second pass sees them.
    list.push_back({"a value condition reading a variable",
                    square("SELECT\n  NGRID = 6\n  ORDER = 2\n" + two, "  v = 1 + x*y\n", pair,
                           "VALUE(u) = 2*v + x VALUE(v) = 1 + x*y"),
                    false});
    // A sharp start refines the initial mesh between passes.
    list.push_back({"a time run with initial rates and an initial regrid",
                    square("SELECT\n  NGRID = 5\n  ORDER = 2\n" + two,
                           "  u = exp(-40*((x - 0.3)^2 + (y - 0.6)^2))\n  dt(u) = x - y\n"
                           "  v = x + y\n",
                           "  u: dt(u) = div(grad(u))\n  v: dt(v) = div(grad(v))\n", "VALUE(u) = 0",
                           "TIME 0 TO 1e-3\n"),
                    true});
    // Negative bases of a fractional power are counted across the cells the
    // evaluator visits: the serial loop's count and its report decide.
    list.push_back({"a few fractional powers of negative numbers",
                    square("SELECT\n  NGRID = 6\nVARIABLES\n  u\n",
                           "  u = (0.35 - (x - 0.5)^2 - (y - 0.5)^2)^0.3\n",
                           "  u: div(grad(u)) = 0\n", "VALUE(u) = 0"),
                    false});
    // Random values follow the order of the draws.
    list.push_back({"random initial values",
                    square("SELECT\n  NGRID = 5\n  RANDOM_SEED = 7\nVARIABLES\n  u\n",
                           "  u = random(1) + x\n", "  u: div(grad(u)) = 0\n", "VALUE(u) = 0"),
                    false});
    list.push_back(
        {"an extruded cube",
         "TITLE 'cube'\nCOORDINATES\n  CARTESIAN3\nSELECT\n  NGRID = 4\n  ORDER = 2\n"
         "VARIABLES\n  u\nINITIAL VALUES\n  u = sin(x + 2*y)*z + x*z^2\nEQUATIONS\n"
         "  u: div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'one'\n"
         "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n"
         "  REGION 1\n    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n",
         false});
    return list;
}

TEST_F(ParallelStart, WorkersGiveTheSerialCoefficientsBitForBit) {
    int k = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string name = "start" + std::to_string(++k);
        const std::string serial_log = start(c.script, 1, name + "a");
        const auto values = stages.values;
        const auto rates = stages.rates;
        const int cells = stages.cells;
        // No script error: a run that stops has no starting solution to compare.
        ASSERT_EQ(serial_log.find(" Col "), std::string::npos) << serial_log;
        ASSERT_FALSE(values.empty()) << serial_log;
        ASSERT_FALSE(values[0].empty()) << serial_log;
        const std::string parallel_log = start(c.script, 4, name + "b");
        EXPECT_EQ(stages.cells, cells);
        EXPECT_EQ(stages.values, values) << parallel_log;
        if (c.rates) {
            ASSERT_FALSE(rates.empty());
            EXPECT_EQ(stages.rates, rates) << parallel_log;
        }
    }
}

// The serial loop stops at the first cell whose value cannot be computed,
// and its message names the place in the script and the value there; the
// workers meet bad cells in any order, and several of them.
TEST_F(ParallelStart, ABadInitialValueStopsTheRunWithTheSerialError) {
    struct Bad {
        const char* what;
        std::string name, initial, place, message;
    } bad[] = {
        {"a logarithm", "log", "  u = ln(x - 0.5)\n", "Line 9 Col 7: ", "Log of negative number ("},
        {"too many fractional powers", "power", "  u = (x - 0.7)^0.3\n",
         "Line 9 Col 16: ", "Fractional Power(0.3) of Negative Number("},
        // Negative only near x = pi/12 and x = pi/4, in cells that lie
        // apart in the cell list: no worker alone meets enough to fail.
        {"fractional powers in two strips", "strips", "  u = (cos(12*x) + 0.999)^0.3\n",
         "Line 9 Col 26: ", "Fractional Power(0.3) of Negative Number("},
    };
    // The batch program's own report, as its start-up installs it.
    const ScriptErrorReport before = script_error_report();
    set_script_error_report(console_script_error);
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        const std::string script = square("SELECT\n  NGRID = 6\nVARIABLES\n  u\n", b.initial,
                                          "  u: div(grad(u)) = 0\n", "VALUE(u) = 0");
        std::string serial_console, parallel_console;
        const std::string& name = b.name;
        const std::string serial = start(script, 1, name + "1", &serial_console);
        const std::string parallel = start(script, 4, name + "4", &parallel_console);
        // "<place><message>(<value>)": the initial value's place, the value
        // of the first bad cell.
        const size_t found = serial.find(b.message);
        ASSERT_NE(found, std::string::npos) << serial;
        const size_t at = found - b.place.size();
        ASSERT_EQ(serial.substr(at, b.place.size()), b.place) << serial;
        const std::string line = serial.substr(at, serial.find('\n', at) - at);
        EXPECT_NE(parallel.find(line), std::string::npos) << parallel;
        EXPECT_NE(parallel_console.find("***** " + line), std::string::npos) << parallel_console;
        // Once: the workers' own reports do not reach the run's files.
        EXPECT_EQ(parallel.find(b.message), parallel.rfind(b.message)) << parallel;
        EXPECT_EQ(parallel_console.find("*****"), parallel_console.rfind("*****"))
            << parallel_console;
        const std::string serial_debug = file(name + "1_debug.txt");
        const std::string parallel_debug = file(name + "4_debug.txt");
        EXPECT_EQ(count(parallel_debug, b.message), count(serial_debug, b.message))
            << parallel_debug;
    }
    set_script_error_report(before);
}

}  // namespace
