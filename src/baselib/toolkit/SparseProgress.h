#pragma once
/// The six hooks through which long sparse-matrix operations report progress
/// and poll for a stop. The toolkit calls them and answers them with nothing;
/// the equation solvers' matrix class overrides them to drive the job's
/// progress gauge, convergence plot, periodic service and stop test. They are
/// the first (and only) virtual operations of `SparseMatrix`, in this order.

#include <cstdint>

/// Progress and stop hooks of a sparse matrix. Every default does nothing.
/// The destructor is protected and not virtual: a matrix is never deleted
/// through this interface (nor through a `SparseMatrix` pointer to a derived
/// matrix).
class SparseProgress {
public:
    /// Slot 0: a long phase begins ("Factoring", "Transpose", "Banding
    /// Matrix", "Matrix Fill-in", "Build Preconditioner", the iterative
    /// solver's label) with `count` steps. Callers only pass the handle back.
    virtual int32_t progress_start(const char* /*label*/, int32_t /*count*/) { return 0; }
    /// Slot 1: the phase has reached `position` (each caller states its period).
    virtual void progress_update(int32_t /*handle*/, int32_t /*position*/) {}
    /// Slot 2: the phase ended normally (phases that fail or stop skip it).
    /// This is also where the gauge goes back to its idle form: an override
    /// that shows a gauge restarts it with an empty label and 100 steps (a
    /// percent gauge), so one call both closes the phase and leaves the gauge
    /// ready for the percentage reports that follow.
    virtual void progress_end(int32_t /*handle*/) {}
    /// Slot 3: the iterative solver's current residual measure.
    virtual void status_point(double /*value*/) {}
    /// Slot 4: periodic service point; an override may throw to stop the run.
    virtual void service() {}
    /// Slot 5: true asks the caller to abandon its work at once.
    virtual bool stop_requested() { return false; }

protected:
    SparseProgress() = default;
    SparseProgress(const SparseProgress&) = default;
    SparseProgress& operator=(const SparseProgress&) = default;
    ~SparseProgress() = default;
};
