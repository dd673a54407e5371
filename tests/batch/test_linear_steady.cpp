// A linear steady problem through the batch program: the linear iteration
// ends at the first step whose update is within the goal (XERRLIM / 1000),
// the answer is the exact solution to the discretisation error, and the
// point searches after the solve (which frees the cell finder's boxes) find
// the same answer.

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProgramTesting.h"

namespace {

/// P1 Poisson on the unit square with u = sin(pi x) sin(pi y), one grid.
std::string poisson(int ngrid) {
    return "TITLE 'linear'\nSELECT\n  NGRID = " + std::to_string(ngrid) +
           "\n  ORDER = 1\n  REGRID = OFF\nVARIABLES\n  u\nDEFINITIONS\n"
           "  exact = sin(pi*x)*sin(pi*y)\nEQUATIONS\n  u: div(grad(u)) + 2*pi^2*exact = 0\n"
           "BOUNDARIES\n  REGION 1\n"
           "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT sqrt(INTEGRAL((u-exact)^2)) AS \"L2\"\n"
           "    REPORT EVAL(u, 0.3, 0.4) AS \"atP\"\n    REPORT EVAL(u, 0.71, 0.52) AS \"atQ\"\n"
           "END\n";
}

/// The number after `key` in the text; NaN when the key is missing.
double number_after(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + key.size(), nullptr);
}

/// The Error= figures of the log's linear steps, in order.
std::vector<double> step_errors(const std::string& log) {
    std::vector<double> errors;
    for (size_t at = log.find("Linear Step "); at != std::string::npos;
         at = log.find("Linear Step ", at + 1))
        errors.push_back(number_after(log.substr(at), "Error="));
    return errors;
}

double exact(double x, double y) {
    return std::sin(M_PI * x) * std::sin(M_PI * y);
}

}  // namespace

TEST(LinearSteady, StepsEndAtTheGoalAndTheAnswerIsTheExactOne) {
    // NGRID 20 and 40: iterative solves; the error falls by four from one to the other.
    double l2_coarse = 0;
    for (int ngrid : {20, 40}) {
        SCOPED_TRACE(ngrid);
        ProgramFolder folder;
        write_text(folder.path / "linear.pde", poisson(ngrid));
        const ProgramRun run = run_program(folder.path, {"-S", "linear"});
        ASSERT_EQ(run.status, 0) << run.out;
        const std::string log = read_text(folder.path / "linear_output" / "linear_log.txt");
        const std::vector<double> errors = step_errors(log);
        ASSERT_FALSE(errors.empty()) << log;
        ASSERT_LE(errors.size(), 5u) << log;  // LINUPDATE
        const double goal = 0.002 * 0.001;    // the default XERRLIM over a thousand
        for (size_t k = 0; k + 1 < errors.size(); ++k) EXPECT_GT(errors[k], goal) << log;
        EXPECT_LE(errors.back(), goal) << log;
        EXPECT_EQ(log.find("not converged"), std::string::npos) << log;
        // The debug file names the same goal.
        const std::string debug = read_text(folder.path / "linear_output" / "linear_debug.txt");
        EXPECT_NE(debug.find("::2e-06 "), std::string::npos) << debug;

        const std::string printed = read_text(folder.path / "linear_output" / "linear.p01");
        const double l2 = number_after(printed, "L2=");
        const double h2 = 1.0 / (ngrid * ngrid);
        EXPECT_LT(l2, h2) << printed;
        if (ngrid == 40) {
            EXPECT_NEAR(l2_coarse / l2, 4.0, 1.0) << printed;
        }
        l2_coarse = l2;
        // Point searches made after the solve: the exact values within the
        // discretisation error.
        EXPECT_NEAR(number_after(printed, "atP="), exact(0.3, 0.4), 2 * h2) << printed;
        EXPECT_NEAR(number_after(printed, "atQ="), exact(0.71, 0.52), 2 * h2) << printed;
    }
}
