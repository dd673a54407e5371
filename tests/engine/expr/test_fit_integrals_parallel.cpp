// Volume and surface integrals of a run with workers against the same run with one
// thread: the workers integrate the cells, the job thread adds the cells'
// integrals up in cell order, so every integral, Jacobian row and derivative
// value must come out bit for bit the same, and a bad integrand must stop
// the run with the error the serial loop gives, once.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../control/BatchRunTesting.h"
#include "control/DialogConsole.h"
#include "control/PDEData.h"
#include "expr/FitList.h"
#include "expr/TreeOp.h"
#include "runtime/ParseError.h"

namespace {

uint64_t bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

/// What one integral item left: its value, its Jacobian rows and
/// its derivative values, as bits.
using ItemBits = std::vector<uint64_t>;

/// The stages as built; keeps the volume and surface integrals of the run's
/// fit list.
/// With DBINIT 3 a run ends right after its initial values, whose last step
/// computes every item.
class FitCapture : public Control {
public:
    FitCapture() {
        Control::install();
        set_control_stages(this);
    }
    ~FitCapture() override { set_control_stages(nullptr); }
    int do_runjob(PDEData& p) override {
        const int state = Control::do_runjob(p);
        items.clear();
        if (!p.fits) return state;
        for (int k = 1; k <= p.fits->count; ++k) {
            const FitItem& item = *p.fits->items[k];
            if (item.op != op_code(TreeOp::volint) && item.op != op_code(TreeOp::surfint)) continue;
            ItemBits b{item.valid, bits(item.value)};
            for (int j = 1; j <= item.jvalues.count; ++j)
                for (int i = 1; i <= item.jvalues[j].length; ++i)
                    b.push_back(bits(item.jvalues[j][i]));
            for (double d : item.derivative_values) b.push_back(bits(d));
            items.push_back(std::move(b));
        }
        return state;
    }
    std::vector<ItemBits> items;
};

class ParallelIntegrals : public BatchRunTest {
protected:
    FitCapture stages;

    /// Runs the script with THREADS set; the text of its run log, and what
    /// it wrote to the console when asked.
    std::string run_with(const std::string& script, int threads, const std::string& name,
                         std::string* console = nullptr) {
        stages.items.clear();
        return run_with_threads(script, threads, name, console);
    }
};

/// The unit square (region 1), an inner square as region 2 when asked, one
/// equation, and the summary's reports.
std::string square(const std::string& select, const std::string& initial,
                   const std::string& equation, const std::string& reports, bool two = false) {
    std::string s = "TITLE 'integrals'\nSELECT\n" + select + "VARIABLES\n  u\nINITIAL VALUES\n" +
                    initial + "EQUATIONS\n" + equation +
                    "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0"
                    " LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
    if (two)
        s += "  REGION 2\n    START(0.25, 0.25) LINE TO (0.7, 0.25) TO (0.7, 0.6) TO (0.25, 0.6)"
             " TO CLOSE\n";
    return s + "PLOTS\n  SUMMARY\n" + reports + "END\n";
}

struct Case {
    const char* what;
    std::string script;
};

std::vector<Case> cases() {
    const std::string laplace = "  u: div(grad(u)) = 0\n";
    const std::string smooth = "  u = sin(3*x)*exp(y) + x*y/3\n";
    return {
        {"the whole domain",
         square("  NGRID = 9\n", smooth, laplace,
                "    REPORT INTEGRAL(cos(2*x)*y^2 + exp(x*y))\n    REPORT INTEGRAL(1)\n"
                "    REPORT SURF_INTEGRAL(x*y + 1)\n")},
        {"one region of two and all of them",
         square("  NGRID = 8\n", smooth, laplace,
                "    REPORT INTEGRAL(x^2 + sin(y), 2)\n    REPORT INTEGRAL(x*y, 1)\n"
                "    REPORT INTEGRAL(x - y)\n",
                true)},
        {"integrands reading the solution, P2",
         square("  NGRID = 7\n  ORDER = 2\n", smooth, laplace,
                "    REPORT INTEGRAL(u*u + dx(u)*dy(u))\n    REPORT INTEGRAL(grad(u)^2, 1)\n")},
        // The equation's own integral has Jacobian terms by u.
        {"an integral inside the equation",
         square("  NGRID = 7\n", smooth, "  u: div(grad(u)) + INTEGRAL(u^2 + x*u) = 1\n",
                "    REPORT INTEGRAL(u^3)\n")},
        // Negative bases of a fractional power are counted across the cells
        // the evaluator visits: the serial loop's count decides.
        {"a few fractional powers of negative numbers",
         square("  NGRID = 7\n", smooth, laplace,
                "    REPORT INTEGRAL((0.48 - (x - 0.5)^2 - (y - 0.5)^2)^0.3)\n")},
        // Random values follow the order of the draws.
        {"a random integrand", square("  NGRID = 6\n  RANDOM_SEED = 3\n", smooth, laplace,
                                      "    REPORT INTEGRAL(random(1) + x)\n")},
        {"an extruded cube",
         "TITLE 'cube'\nCOORDINATES\n  CARTESIAN3\nSELECT\n  NGRID = 4\n  ORDER = 2\n"
         "VARIABLES\n  u\nINITIAL VALUES\n  u = sin(x + 2*y)*z + x*z^2\nEQUATIONS\n"
         "  u: div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'one'\n"
         "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n"
         "  REGION 1\n    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
         "PLOTS\n  SUMMARY\n    REPORT INTEGRAL(u*z + x^2)\n    REPORT INTEGRAL(dz(u)^2)\nEND\n"},
        // The middle surface is met from both layers: each side counts half.
        {"surface integrals of a two-layer box",
         "TITLE 'box'\nCOORDINATES\n  CARTESIAN3\nSELECT\n  NGRID = 4\n  ORDER = 2\n"
         "VARIABLES\n  u\nINITIAL VALUES\n  u = sin(x + 2*y)*z + x*z^2\nEQUATIONS\n"
         "  u: div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'one'\n"
         "  SURFACE 'mid' z = 0.4 + 0.1*x\n  LAYER 'two'\n  SURFACE 'top' z = 1\n"
         "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n"
         "  REGION 1\n    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n"
         "  SUMMARY\n    REPORT SURF_INTEGRAL(u*x + y, \"top\")\n"
         "    REPORT SURF_INTEGRAL(dz(u), \"mid\")\n    REPORT SURF_INTEGRAL(u^2)\nEND\n"},
    };
}

TEST_F(ParallelIntegrals, WorkersGiveTheSerialIntegralsBitForBit) {
    int k = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string name = "fit" + std::to_string(++k);
        const std::string serial_log = run_with(c.script, 1, name + "a");
        const std::vector<ItemBits> serial = stages.items;
        ASSERT_EQ(serial_log.find(" Col "), std::string::npos) << serial_log;
        ASSERT_FALSE(serial.empty()) << serial_log;
        for (const ItemBits& item : serial) EXPECT_EQ(item[0], 1u) << "an item left invalid";
        const std::string parallel_log = run_with(c.script, 4, name + "b");
        EXPECT_EQ(stages.items, serial) << parallel_log;
    }
}

// The serial loop stops at the first cell whose integrand cannot be
// computed, and its message names the place in the script and the value
// there; the workers meet bad cells in any order, and several of them.
TEST_F(ParallelIntegrals, ABadIntegrandStopsTheRunWithTheSerialErrorOnce) {
    struct Bad {
        const char* what;
        std::string name, integrand, message;
    } bad[] = {
        {"a logarithm", "log", "x + ln(x - 0.5)", "Log of negative number ("},
        {"too many fractional powers", "power", "(0.35 - (x - 0.5)^2 - (y - 0.5)^2)^0.3",
         "Fractional Power(0.3) of Negative Number("},
    };
    // The batch program's own report, as its start-up installs it.
    const ScriptErrorReport before = script_error_report();
    set_script_error_report(console_script_error);
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        const std::string script = square("  NGRID = 7\n", "  u = x\n", "  u: div(grad(u)) = 0\n",
                                          "    REPORT INTEGRAL(" + b.integrand + ")\n");
        std::string serial_console, parallel_console;
        const std::string serial = run_with(script, 1, b.name + "1", &serial_console);
        const std::string parallel = run_with(script, 4, b.name + "4", &parallel_console);
        // "Line <n> Col <m>: <message>(<value>)": the integrand's place, the
        // value at the first bad point.
        const size_t found = serial.find(b.message);
        ASSERT_NE(found, std::string::npos) << serial;
        const size_t at = serial.rfind("Line ", found);
        ASSERT_NE(at, std::string::npos) << serial;
        const std::string line = serial.substr(at, serial.find('\n', at) - at);
        EXPECT_NE(line.find(" Col "), std::string::npos) << line;
        EXPECT_NE(parallel.find(line), std::string::npos) << parallel;
        EXPECT_NE(parallel_console.find("***** " + line), std::string::npos) << parallel_console;
        // Once: the workers' own reports do not reach the run's files.
        EXPECT_EQ(parallel.find(b.message), parallel.rfind(b.message)) << parallel;
        EXPECT_EQ(parallel_console.find("*****"), parallel_console.rfind("*****"))
            << parallel_console;
        const std::string serial_debug = file(b.name + "1_debug.txt");
        const std::string parallel_debug = file(b.name + "4_debug.txt");
        EXPECT_EQ(count(parallel_debug, b.message), count(serial_debug, b.message))
            << parallel_debug;
    }
    set_script_error_report(before);
}

}  // namespace
