#pragma once
/// The script's optimisation statement (MINIMIZE or MAXIMIZE ... VS ...) as
/// the run control drives it: the objective and, per optimised parameter
/// (slots 1..n), its start value, step and bounds.

#include <cstdint>

#include "containers/DVector.h"
#include "containers/LVector.h"
#include "expr/Tree.h"

struct OptimizerRecord {
    bool active = false;        ///< The script asks for an optimisation.
    Tree* objective = nullptr;  ///< Owned. Minimised; MAXIMIZE stores its negation.
    bool maximize = false;
    /// Set by the run control once the simplex has started; the script is
    /// then parsed again per step and takes the values below.
    bool started = false;
    LVector parameters;  ///< Parameter number per slot.
    /// Start value per slot; once started, the run control keeps the
    /// current trial value here.
    DVector values;
    DVector steps;
    DVector lower;    ///< -1e300 unless bounded.
    DVector upper;    ///< 1e300 unless bounded.
    LVector bounded;  ///< Slots that have bounds.

    OptimizerRecord() = default;
    OptimizerRecord(const OptimizerRecord&) = delete;
    OptimizerRecord& operator=(const OptimizerRecord&) = delete;
    ~OptimizerRecord() { Free_Tree(&objective); }

    /// Slot of the parameter; 0 when it is not optimised.
    int slot_of(int parameter) const {
        for (int k = 1; k <= parameters.length; ++k) {
            if (parameters[k] == parameter) return k;
        }
        return 0;
    }
};
