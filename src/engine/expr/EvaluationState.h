#pragma once
/// The run state that scalar evaluation reads: the current time and
/// solution, the older time levels, the eigenmode, the error records, the
/// variables' activity by region, and the run's random generator, worker
/// pool and mesh. The run record is made of it.

#include <atomic>
#include <cstdint>
#include <vector>

#include "containers/DVector.h"
#include "host/RunHost.h"

class EvaluationMesh;
class RanTable;
class ServiceThreadVector;
class SolutionSet;

struct EvaluationState {
    EvaluationState() = default;
    EvaluationState(const EvaluationState&) = delete;
    EvaluationState& operator=(const EvaluationState&) = delete;

    /// The run's current time: evaluators attached to the problem take it.
    double current_time = 0;
    /// Not owned here. The current solution set, whose values evaluators
    /// attached to the problem gather; null before the run sizes it.
    SolutionSet* current_solution = nullptr;
    /// Per variable (row k, row 0 unused) and region (entry r, entry 0
    /// unused): 0 the
    /// variable is absent from the region, 1 present, any other value present
    /// for plain values only (not for rates or power leaves).
    std::vector<std::vector<uint8_t>> varactive;
    /// Number of the first global unknown: global g is value g - this + 1.
    int32_t first_global = 1;
    /// The three previous solution sets, newest first ("usetn", "usetm",
    /// "usetl"); null where the run keeps none. Not owned here.
    SolutionSet* previous_solutions[3] = {nullptr, nullptr, nullptr};
    /// The current eigenmode number and the eigenvalues by mode.
    int32_t eigenmode = 0;
    DVector eigenvalues_real;
    DVector eigenvalues_imag;
    /// The current time step and the last three time levels, newest first.
    double time_step = 0;
    double time_levels[3] = {0, 0, 0};
    /// Weight of the time derivative in the current step.
    double dotwate = 0;
    /// The cell error of the current pass, by cell, and the time error.
    DVector cell_errors;
    double time_error = 0;
    /// The error records of the error items: per record a value per cell
    /// and a time error.
    std::vector<DVector> error_cells;
    std::vector<double> error_times;
    /// Once per run: a discontinuity in a Jacobian has been reported. Set
    /// by an atomic test-and-set, so only one thread gives the warning.
    std::atomic_flag discontinuity_reported;
    std::atomic<bool> jacobian_discontinuity{false};
    /// The run asks no questions (its dialogs are off).
    bool no_dialogs = false;
    /// Not owned: the job thread's random generator; null takes the process's.
    RanTable* random = nullptr;
    /// Not owned: the job's worker pool; null runs the parallel item work on
    /// the calling thread.
    ServiceThreadVector* workers = nullptr;
    /// Not owned: the computational mesh with its finder; null before meshing.
    EvaluationMesh* mesh = nullptr;
    /// Not owned: the services of the job that runs the problem; null
    /// answers as a problem that no job runs.
    RunHost* host = nullptr;
    RunHost& run_host() const { return host ? *host : no_run_host(); }
};
