#pragma once
/// What the mesh core and the equation analysis read of, and clear on, the
/// problem that owns a mesh. Declared at the bottom of the engine so both reach it.
/// The problem belongs to run control, a higher layer, so the mesh reaches
/// it only through these entries, which run control fills in at start-up.
/// An entry left empty means the problem offers nothing there: no history
/// rows are kept and no flags are cleared.

#include <atomic>
#include <cstdint>

class DomainSpec;
class ElementContext;
class LVectorPool;
class PDEData;
class ServiceThreadVector;

struct MeshRunLink {
    /// The run's history switch: whether compressing keeps former numbers.
    bool (*history_switch)(const PDEData& problem) = nullptr;
    /// Clears the two flags that hold entity numbers: matrix rows mapped and
    /// boundary conditions tabulated.
    void (*clear_numbering_flags)(PDEData& problem) = nullptr;
    /// The run's stop and pause word, polled through `test_stop`.
    std::atomic<int>* (*stop_word)(PDEData& problem) = nullptr;
    /// The run's "Continue"/"Edit" question (code 1) or end (code 0).
    void (*pause_quit)(PDEData& problem, const char* message, int code) = nullptr;
    /// The DEFAULTORDER preference: the order a basis of order 0 takes.
    int (*default_order)() = nullptr;
    /// The run's own element context (none when it has not made one yet),
    /// rebound by the computational mesh whenever its basis changes.
    ElementContext* (*run_element)(PDEData& problem) = nullptr;
    /// The job's progress gauge: started with a title and a total, then
    /// advanced by steps.
    void (*progress_start)(const char* title, int total) = nullptr;
    void (*progress_step)(int steps) = nullptr;
    /// The process settings' machine epsilon. Run control stores the value it
    /// measures at start-up; until then it holds what that measurement gives
    /// for IEEE doubles, 2^-52. The point walk crosses only sides whose
    /// coordinate lies below minus this.
    double machine_eps = 0x1p-52;
    /// The run's pool of work lists, guarded by its own mutex. Empty: a mesh
    /// of no run uses a list of its own.
    LVectorPool* (*vector_pool)(PDEData& problem) = nullptr;
    /// The run's regrid cycle number, which the mesh report prints.
    int (*regrid_cycle)(const PDEData& problem) = nullptr;
    /// One line to the job's log, with the elapsed-time prefix when asked.
    /// Empty: the line goes to the process log under the mesh's thread.
    void (*job_log)(PDEData& problem, const char* text, bool elapsed) = nullptr;
    /// The script's domain description (its per-surface 2-D domains); none
    /// when the run has none.
    const DomainSpec* (*domain_spec)(const PDEData& problem) = nullptr;
    /// The process's timing switch (-TM): the mesh check's "Timing: " lines.
    bool (*timing_switch)() = nullptr;
    /// The run's worker pool for the mesh's own per-cell loops (none: the
    /// loops run on the calling thread). The problem may be null.
    ServiceThreadVector* (*workers)(PDEData* problem) = nullptr;
};

/// The process-wide link record.
MeshRunLink& mesh_run_link();

/// Milliseconds since construction, written as one "Timing: " line of the
/// job's log only under the process's timing switch.
class MeshTimingClock {
public:
    MeshTimingClock();
    /// The format takes the milliseconds as its one %d.
    void line(const char* format) const;

private:
    bool on_;
    int64_t start_ = 0;
};
