// The run's eigenproblem as the subspace iteration sees it: the first
// equation group assembled into the global matrix with the eigenvalue 0 (K)
// and its Source terms with the eigenvalue leaves at 1 (B), the fit items,
// the error measure and the regrid decision.

#include <cmath>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "expr/EquationGroup.h"
#include "expr/Evaluator.h"
#include "expr/Fit.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "solve/PlotObserver.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/CGSolve.h"
#include "solve/Coupling.h"
#include "solve/Eigensol.h"
#include "solve/Loading.h"
#include "solve/Measure.h"
#include "solve/Residual.h"

FieldEigenSystem::FieldEigenSystem(PDEData& problem, CompMesh& mesh)
    : problem_(problem),
      mesh_(mesh),
      evaluator_(new BorrowedEvaluator(mesh, problem.eigu.count >= 1 ? &problem.eigu[1] : nullptr,
                                       thread_index(), 0.0)) {}

FieldEigenSystem::~FieldEigenSystem() {
    delete evaluator_;
}

void FieldEigenSystem::map_rows() {
    TRACE("FieldEigenSystem::map_rows");
    PDEData& p = problem_;
    // The first equation group is the eigenproblem; its pairs become the
    // active equation list.
    NVector vars, eqs;
    bool nonlinear = false;
    p.global_count = 0;
    if (p.group_list.count >= 1 && p.group_list.at(1).coupled_vars(vars, eqs, nonlinear)) {
        p.global_ids.assign(static_cast<size_t>(vars.length) + 1, 0);
        p.global_slots.assign(static_cast<size_t>(vars.length) + 1, 0);
        for (int k = 1; k <= vars.length; ++k) {
            p.global_ids[static_cast<size_t>(k)] = vars[k];
            p.global_slots[static_cast<size_t>(k)] = eqs[k];
        }
        p.global_count = vars.length;
    }
    p.master.set_strategy(p.strategy);
    Loading::map_active_coefficients(p, mesh_);
    Loading::map_master(p, mesh_);
}

void FieldEigenSystem::build_matrix(SolutionSet& u) {
    // Mode 0 while the matrix is built: the eigenvalue leaves read 0.
    const int mode = problem_.eigenmode;
    problem_.eigenmode = 0;
    Coupling::build_matrix(problem_, mesh_, u, 0.0);
    problem_.eigenmode = mode;
}

void FieldEigenSystem::build_residual(SolutionSet& u) {
    problem_.boundary_terms = 0;
    Residual::build_residual(problem_, mesh_, u, true, true, 0.0);
}

void FieldEigenSystem::prepare_vector(SolutionSet& u) {
    Evaluator& E = **evaluator_;
    E.set_solution(&u, 0.0);
    Fit::invalidate_fits(problem_, 3, false);
    Fit::validate_fits(problem_, problem_.equation_fits, E);
    Measure::get_urange(problem_, mesh_, u, problem_.measure_state);
}

double FieldEigenSystem::measure_mode(SolutionSet& u, bool accumulate, double) {
    Fit::invalidate_fits(problem_, 3, false);
    plot_observer().solution_changed(problem_);
    return Measure::measure_ss(problem_, mesh_, u, accumulate, problem_.measure_state,
                               problem_.workers);
}

double FieldEigenSystem::finish_measure(double divisor) {
    for (int c = 1; c <= mesh_.ncells && c <= mesh_.measure.length; ++c) {
        if (mesh_.cellflags[c] & CellFlags::LIVE) mesh_.measure[c] /= divisor;
    }
    const double largest = Measure::max_measure(mesh_);
    if (!problem_.resolve_items.empty()) Measure::resolve(problem_, mesh_, **evaluator_);
    return largest;
}

int FieldEigenSystem::split_check() {
    return CGSolve::split_check(problem_, mesh_, **evaluator_);
}

int FieldEigenSystem::mesh_dof() const {
    return mesh_.meshdof;
}

int32_t FieldEigenSystem::show_monitors() {
    // The batch program has no window to show monitors in.
    if (program_kind() == ProgramKind::batch || problem_.monitor_numbers.length == 0) return 0;
    const int32_t start = GlobalData::timer_ms(0);
    plot_observer().show_eig_monitors(problem_);
    return GlobalData::timer_ms(start);
}
