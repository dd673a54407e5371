#pragma once
/// The run's TIME section as the script gives it: the range, the first and
/// the largest step, the HALT rules and the critical times. The run record
/// is made of it.

#include <vector>

class Tree;

struct TimeRange {
    double start_time = 0;
    double end_time = 0;
    double initial_step = 0;         ///< BY; 0 lets the integrator choose.
    double halt_step = 0;            ///< HALT = h: a step below it ends the run.
    Tree* halt_condition = nullptr;  ///< HALT relation. Owned by the run record.
    double step_limit = 0;           ///< LIMIT: the largest step.
    std::vector<double> critical_times;
};
