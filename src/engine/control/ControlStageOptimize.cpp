// The optimisation loop: a run repeated stage after stage under a downhill
// simplex over the script's MINIMIZE or MAXIMIZE parameters, one objective
// value per stage.

#include <algorithm>
#include <cmath>
#include <string>

#include "control/ControlStage.h"
#include "control/PDEData.h"
#include "control/ProblemScriptRun.h"
#include "expr/Evaluator.h"
#include "expr/Fit.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "expr/Parameter.h"
#include "expr/ScriptSymbols.h"

namespace {

/// OPTERRLIM 0 takes the effective ERRLIM times this.
constexpr double opterrlim_factor = 1e-4;

SimplexOptimizer& simplex_of(PDEData& p) {
    if (!p.job) uncle("OPTIMIZATION WITHOUT A JOB");
    return p.job->optimizer;
}

/// The optimised parameters take their current values as constants, so the
/// next analysis reads them.
void define_parameters(PDEData& p) {
    if (!p.definitions) uncle("NO PARAMETER TABLE FOR THE SCRIPT");
    class Parameter& table = *p.definitions;
    const OptimizerRecord& r = p.optimizer;
    for (int k = 1; k <= r.parameters.length && k <= r.values.length; ++k) {
        const int number = r.parameters[k];
        const double value = r.values[k];
        ParameterRecord& record = table.record(number);
        TextLoc where;
        if (const Tree* old = table.get(number, 0)) where = old->where;
        if (record.ident) record.ident->set_value(new Tree(where, value));
        table.define(number, 0, 0, new Tree(where, value));
    }
}

}  // namespace

void Control::do_optimize(PDEData& p) {
    check_select_override(p);
    if (p.OPTERRLIM == 0) p.OPTERRLIM = p.errlim * opterrlim_factor;
    SimplexOptimizer& s = simplex_of(p);
    OptimizerRecord& r = p.optimizer;
    const int n = r.parameters.length;
    if (n < 1) Exec_Error("No Optimization Variables");
    s.reset();
    s.ids.resize(n, n);
    s.start_values.resize(n, n);
    s.scales.resize(n, n);
    s.lower.resize(n, n);
    s.upper.resize(n, n);
    for (int k = 1; k <= n; ++k) {
        // The simplex works in units of the step: a zero step would divide by 0.
        if (!(r.steps[k] != 0) || !std::isfinite(r.steps[k])) {
            Exec_Error("Optimization step must be non-zero");
        }
        s.ids[k] = r.parameters[k];
        s.start_values[k] = r.values[k];
        s.scales[k] = r.steps[k];
        s.lower[k] = r.lower[k];
        s.upper[k] = r.upper[k];
    }
    for (int k = 1; k <= r.bounded.length; ++k) s.bounded.push(r.bounded[k]);
    s.start(p.OPTERRLIM, p.OPTERRLIM);
    r.started = true;
    get_optvars(p, false);
}

void Control::get_optvars(PDEData& p, bool final) {
    SimplexOptimizer& s = simplex_of(p);
    OptimizerRecord& r = p.optimizer;
    const int n = std::min(s.n, r.values.length);
    if (!final) {
        s.trial_point();
        for (int k = 1; k <= n; ++k) r.values[k] = s.x[k];
        define_parameters(p);
        return;
    }
    // The lowest vertex as the values stand now: the ranking of the last
    // trial point predates the value just taken.
    int best = 1;
    for (int i = 2; i <= s.mpts; ++i) {
        if (s.values[i] < s.values[best]) best = i;
    }
    for (int k = 1; k <= n; ++k) {
        const double scale = k <= s.scales.length ? s.scales[k] : 1.0;
        r.values[k] = scale * s.vertices[best][k];
    }
    // A vertex may lie beyond a bound: its value is that of the clamped point.
    for (int i = 1; i <= r.bounded.length; ++i) {
        const int k = r.bounded[i];
        if (k < 1 || k > n) continue;
        if (r.lower[k] <= r.upper[k]) r.values[k] = std::clamp(r.values[k], r.lower[k], r.upper[k]);
    }
}

double Control::objective_value(PDEData& p) {
    const OptimizerRecord& r = p.optimizer;
    if (!r.objective) Exec_Error("No Optimization Objective");
    if (!p.comp_mesh) Exec_Error("NO MESH");
    p.eigenmode = 1;
    SolutionSet* set = &p.uset;
    if ((p.eigen || p.MODES > 0) && p.eigu.count >= 1) set = &p.eigu[1];
    // Integrals of the objective are computed afresh for the final solution.
    if (p.fits) Fit::invalidate_fits(p, 3, false);
    BorrowedEvaluator evaluator(*p.comp_mesh, set, p.thread_index, p.current_time);
    return evaluator->eval(r.objective);
}

bool Control::do_nextoptimize(PDEData& p) {
    SimplexOptimizer& s = simplex_of(p);
    s.next(objective_value(p));
    get_optvars(p, false);
    // While the simplex still evaluates its vertices, the spread and size of
    // the ranking include vertices without a value: no end test then.
    const bool evaluating = s.state == 1 && s.pending > 0;
    const bool ended =
        !evaluating && (s.ftol > s.yhi - s.ylo || s.xtol2 > s.size2 || s.repeats > 2);
    if (!ended) return true;
    get_optvars(p, true);
    return false;
}
