#pragma once
/// What a time run keeps in its problem between steps: the times and
/// difference weights of the four stored levels, the step bookkeeping, the
/// error figures of the last step and the status rows of the run's panel.

#include <cstdint>
#include <vector>

#include "containers/DVector.h"
#include "containers/LVector.h"

/// The levels P ("uset", T0), N ("usetn", T1), M ("usetm", T2) and L
/// ("usetl", T3) of a time run. Owned by the problem.
struct TimeState {
    double T0 = 0, T1 = 0, T2 = 0, T3 = 0;
    double dt = 0;                          ///< The step being taken: T0 = T1 + dt.
    double previous_dt = 0;                 ///< The last accepted step.
    double W0 = 0, W1 = 0, W2 = 0, W3 = 0;  ///< Difference weights of P, N, M, L.
    int32_t step_count = 0;                 ///< Accepted steps; ramps the order up.
    DVector proposals;                      ///< Latest step proposals (capacity 5).

    // ---- The implicit step.
    int32_t newton_limit = 1;          ///< Newton iterations of a step; 3 with PREFER_STABILITY.
    uint8_t refit_each_iteration = 0;  ///< Fits are re-validated every iteration.
    uint8_t new_matrix = 0;            ///< The next solve builds a new matrix.
    uint8_t solver_failed = 0;         ///< A linear solve failed; shown on the panel.
    int32_t failure_status = 0;        ///< The failed solve's status.
    LVector set_status;                ///< Per equation set: the status of its last solve.

    // ---- Error figures of the last step.
    double rms_time_error = 0;
    double startup_time_error = 0;  ///< The largest time error the startup stored.

    // ---- Step control and the time loop.
    double initial_dt = 0;       ///< The run's first step: the scale of the halt test.
    double stored_proposal = 0;  ///< The step the next cycle starts from.
    DVector variable_errors;     ///< Time error per variable, 1..F+G.

    /// Rows of the status panel a stepper updates singly; 0 when not shown.
    struct Rows {
        int32_t stage = 0, cycle = 0, time = 0, dt = 0, nodes = 0, cells = 0, dof = 0, unknowns = 0,
                memory = 0, rms_xerr = 0, max_xerr = 0, rms_terr = 0, max_terr = 0, pde_set = 0;
    } rows;
    int64_t status_clock = 0;  ///< Wall ms at the last panel rebuild.

    TimeState() = default;
    TimeState(const TimeState&) = delete;
    TimeState& operator=(const TimeState&) = delete;
};
