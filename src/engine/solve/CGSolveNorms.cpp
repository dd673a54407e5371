// The figures the linear and Newton iterations steer by: the effective
// tolerance settings, the iteration limit, the residual norm and the scaled
// norm of the last correction.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "control/PDEData.h"
#include "runtime/ThreadContext.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "solve/Measure.h"
#include "solve/CGSolve.h"

namespace {

/// The range of variable v, 0 when the estimate has none.
double range_of(const PDEData& problem, int v) {
    const DVector& r = problem.measure_state.range;
    return v >= 1 && v <= r.length ? r[v] : 0.0;
}

}  // namespace

double CGSolve::xerrlim(const PDEData& problem) {
    return problem.XERRLIM > 0 ? problem.XERRLIM : problem.ERRLIM;
}

double CGSolve::overshoot(const PDEData& problem) {
    if (problem.OVERSHOOT > 0) return problem.OVERSHOOT;
    return problem.eigen ? 1e-6 : 1e-4;
}

void CGSolve::report_unconverged(PDEData& problem, const char* iteration, int steps, double e) {
    if (!(e > xerrlim(problem)) || problem.stop_code.load() > 103) return;
    BString text;
    text.from_double(e);
    char line[256];
    std::snprintf(line, sizeof line,
                  "Warning: %s iteration not converged after %d steps: Error=%s > XERRLIM=%g\n",
                  iteration, steps, text.c_str(), xerrlim(problem));
    problem.log_timed(line);
    if (FILE* out = current_context()->out) std::fputs(line, out);
}

int CGSolve::iteration_limit(const PDEData& problem) {
    if (problem.ITERATE > 0) return problem.ITERATE;
    return static_cast<int>(std::floor(std::sqrt(static_cast<double>(problem.master.T)))) + 2000;
}

double CGSolve::res_norm(const PDEData& problem) {
    const MasterMatrix& m = problem.master;
    // The constraint rows count: a field that meets its equations but not
    // its constraints is not yet a solution, and the line search must see
    // the step that mends them as the descent it is.
    const int rows = std::min(m.M + m.G + m.K, m.r.length);
    long double sum = 0;
    for (int i = 1; i <= rows; ++i) sum += static_cast<long double>(m.r[i]) * m.r[i];
    return static_cast<double>(0.5L * sum);
}

double CGSolve::convergence(PDEData& problem) {
    const MasterMatrix& m = problem.master;
    const int rows = std::min(m.M + m.G, m.x.length);
    const int n = problem.variable_count + problem.constraint_count;
    std::vector<long double> S(static_cast<size_t>(n) + 1, 0);
    std::vector<int> count(static_cast<size_t>(n) + 1, 0);
    for (int i = 1; i <= rows; ++i) {
        int v = 0, node = 0;
        m.row_info(i, v, node);
        if (v < 1 || v > n) continue;
        S[static_cast<size_t>(v)] += static_cast<long double>(m.x[i]) * m.x[i];
        ++count[static_cast<size_t>(v)];
    }
    long double E = 0;
    int used = 0;
    for (int v = 1; v <= n; ++v) {
        const size_t k = static_cast<size_t>(v);
        if (count[k] == 0) continue;
        double range = range_of(problem, v);
        // A variable without a range yet is measured absolutely.
        if (!(range > 0)) range = 1;
        E += S[k] / count[k] / (static_cast<long double>(range) * range);
        ++used;
    }
    return used > 0 ? static_cast<double>(std::sqrt(E / used)) : 0.0;
}

void CGSolve::iteration_ranges(PDEData& problem, CompMesh& mesh) {
    const int F = problem.field_count();
    const SolutionSet& u = problem.uset;
    // A field no set has solved yet is zero everywhere: it has no range to
    // tell, which is no reason to stop the run. It takes range 1 for now, as
    // a threshold of 1 would give it.
    struct Held {
        PDEData& problem;
        std::vector<std::pair<int, double>> saved;
        ~Held() {
            for (const auto& [v, threshold] : saved) {
                problem.variable(v).threshold = threshold;
                problem.variable(v).threshold_given = 0;
            }
        }
    } held{problem, {}};
    for (int v = 1; v <= F; ++v) {
        VariableRecord& r = problem.variable(v);
        if (r.threshold_given) continue;
        bool all_zero = true;
        if (v <= u.values.count)
            for (int a = 1; a <= u.values[v].length && all_zero; ++a)
                all_zero = u.values[v][a] == 0;
        if (!all_zero) continue;
        held.saved.emplace_back(v, r.threshold);
        r.threshold = 1;
        r.threshold_given = 1;
    }
    if (F > 0) Measure::get_urange(problem, mesh, u, problem.measure_state);
    if (problem.variable_count > F) Measure::get_grange(problem, u, problem.measure_state);
}
