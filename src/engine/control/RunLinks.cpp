// The link entries of the mesh core and the evaluator that the problem
// object serves, and the problem's names for the printers.

#include "control/RunLinks.h"

#include <algorithm>
#include <cstdio>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "control/ProblemScriptRun.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Fit.h"
#include "expr/MeshRunLink.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/FrontMesh.h"
#include "solve/Measure.h"

namespace {

// The entries that stand for the job's services are answered by the
// problem's host, so the mesh core, the evaluator and the layers that call
// the host directly reach one implementation.
void job_log(PDEData& problem, const char* text, bool elapsed) {
    problem.run_host().log_line(text, elapsed);
}

void pause_question(PDEData& problem, const char* message, int code) {
    problem.run_host().pause_quit(message, code);
}

}  // namespace

void install_run_links() {
    MeshRunLink& mesh = mesh_run_link();
    mesh.stop_word = [](PDEData& problem) { return problem.run_host().stop_word(); };
    mesh.pause_quit = pause_question;
    mesh.regrid_cycle = [](const PDEData& problem) { return problem.grid_number; };
    mesh.job_log = job_log;
    mesh.domain_spec = [](const PDEData& problem) -> const DomainSpec* {
        return problem.script_view ? &problem.script_view->domain : nullptr;
    };
    if (global_data().machine_eps > 0) mesh.machine_eps = global_data().machine_eps;
    mesh.timing_switch = [] { return process_switches().timing.load(); };
    mesh.workers = [](PDEData* problem) {
        return problem ? problem->run_host().workers() : nullptr;
    };
    evaluator_hooks().pause_quit = pause_question;
    // The error items of the fit validation belong to the error measure.
    fit_hooks().fit_error = Measure::fit_error;
    // The mesh core's repair passes reach the refinement's splits and leg
    // removal only through its link entries.
    CoreRefine::link();
    // The debug views show the front's tacos and parent numbers.
    FrontMesh::link();
}

const BStringVector* PDEData::variable_names() const {
    return variable_name_list.count > 0 ? &variable_name_list : nullptr;
}

const BString* PDEData::function_name(int number) const {
    const auto at = std::find(func_params.begin(), func_params.end(), number);
    if (at == func_params.end()) return nullptr;
    const int k = static_cast<int>(at - func_params.begin()) + 1;
    return k <= func_names.count ? &func_names[k] : nullptr;
}

const BString* PDEData::argument_name(int number, int argument) const {
    const auto at = std::find(func_params.begin(), func_params.end(), number);
    if (at == func_params.end()) return nullptr;
    const size_t k = static_cast<size_t>(at - func_params.begin());
    if (k >= func_arg_names.size() || argument < 1 ||
        static_cast<size_t>(argument) > func_arg_names[k].size()) {
        return nullptr;
    }
    return &func_arg_names[k][static_cast<size_t>(argument - 1)];
}
