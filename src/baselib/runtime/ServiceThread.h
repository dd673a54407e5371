#pragma once
/// The worker pool of a job. The job thread hands the pool a job function, a
/// job record and a count n; the pool runs the function over 1..n, one
/// contiguous chunk per worker or one index at a time, waits for every worker
/// and rethrows a worker's error on the calling thread. Hand-off is by
/// semaphores only; nothing is allocated per call.

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "runtime/BThread.h"
#include "runtime/RTException.h"
#include "runtime/Semaphore.h"

/// A job over the inclusive index range first..last (empty when first > last),
/// run as worker number `worker` on the thread of table slot `thread`, so the
/// job finds that worker's context without a lookup. The result is not used.
using JobFunction = int (*)(void* record, int32_t first, int32_t last, int32_t worker,
                            ThreadIndex thread);

/// Chunk sizes below which a hand-off to a worker costs more than the work
/// it moves (a worker woken on a busy machine may wait a whole time slice):
/// elements of a vector operation, rows of a sparse product, cells of a
/// cell loop. Tests lower them to run small fixtures on the workers.
namespace service_grain {
inline int elements = 4096;
inline int rows = 1024;
inline int cells = 64;
}  // namespace service_grain

/// One worker of a pool. Its fields are written by the calling thread before
/// it posts `go` and by the worker before it posts `done`, so the semaphores
/// order every access.
class ServiceThread : public BThread {
public:
    std::atomic<JobFunction> job{nullptr};  ///< Null when idle; a null job ends the worker.
    void* data = nullptr;                   ///< Not owned. The job record.
    int32_t first = 0;
    int32_t last = 0;
    int32_t worker = 0;           ///< Fourth job argument.
    Semaphore go;                 ///< The worker waits here for work.
    Semaphore* done;              ///< Not owned. The pool's, posted once per finished job.
    int32_t number = 0;           ///< Shown in the worker's failure message.
    RTException error;            ///< Error of the last failed job; category 0 when none.
    const char* label = nullptr;  ///< Not owned. Label of the current service call.

    ServiceThread(Semaphore* done_semaphore, FILE* out, FILE* err);

    /// Stores the job and posts `go`.
    void service(JobFunction job_function, void* record, int32_t first_index, int32_t last_index,
                 int32_t worker_number);

    /// Waits for jobs until a null job arrives. A failure of a job (an
    /// exception of any kind, or a fault signal) is kept in `error` and never
    /// ends the worker.
    void run() override;

private:
    /// One job under the worker's own recovery point.
    void run_job(ThreadContext* ctx);
    /// The loop of a worker that could not start its own: answers each call
    /// with an out-of-memory error.
    void refuse_calls();
};

/// A job's pool of workers 1..`workers`. Only one thread at a time may run a
/// service call on it.
class ServiceThreadVector {
public:
    int32_t workers = 0;
    ServiceThread** threads = nullptr;  ///< Owned, with the workers; slot 0 empty.
    Semaphore done;                     ///< Shared by all workers.
    char* name = nullptr;               ///< Owned copy, or null.
    RTException error;                  ///< The error rethrown after a call.
    ThreadIndex owner = -1;             ///< Thread that ran the last chunked call.

    /// Makes and starts n workers writing to `out` and sharing `err`. With a
    /// name, worker i writes to its own file "%s_thread%d.%s" (extension
    /// "debug" when none is given), or to `out` when it cannot be opened. A
    /// worker that gets no table slot or cannot be started is logged and left
    /// out, so `workers` may be smaller than n.
    ServiceThreadVector(int n, FILE* out, FILE* err, const char* name = nullptr,
                        const char* extension = nullptr);
    /// Ends every worker (a null job), joins and deletes them. A pool still
    /// alive when the process exits (one held in a static) has its workers
    /// ended and joined by an exit handler first, while the toolkit's thread
    /// machinery still exists; its destructor then only frees.
    ~ServiceThreadVector();
    ServiceThreadVector(const ServiceThreadVector&) = delete;
    ServiceThreadVector& operator=(const ServiceThreadVector&) = delete;

    /// Runs job over 1..n in one contiguous chunk per worker: chunk = n /
    /// workers, each worker takes chunk + 1 indices with the last clamped to
    /// n, so later workers may get short or empty ranges; every worker is
    /// called. Waits for all, then throws a copy of the highest-numbered
    /// failing worker's error (the others are only reported). A null job ends
    /// the workers: the pool cannot serve afterwards.
    void parallel_service(JobFunction job, void* data, int n, const char* label);
    /// `parallel_service` for work that may be too small to hand off: when
    /// a chunk would hold fewer than `grain` indices, or the pool has one
    /// worker, the same chunks run here on the calling thread, in worker
    /// order, with the worker numbers 1..workers and the caller's own table
    /// index, so a job that combines per-worker partials in worker order
    /// gets the same bits either way. Errors as `parallel_service`: every
    /// chunk runs (a fault or an exception of any kind in one becomes its
    /// error), and the highest-numbered failing chunk's error is thrown.
    void chunked_service(JobFunction job, void* data, int n, const char* label, int grain);
    /// Whether `chunked_service` with this n and grain runs on the caller.
    bool runs_inline(int n, int grain) const;

    /// Runs job once for each index 1..n on whichever worker is free (lowest
    /// number first); errors as `parallel_service`.
    void sequential_service(JobFunction job, void* data, int n, const char* label);

    /// True on the pool's own workers. A service call made there cannot be
    /// served by the pool (the worker would wait for itself), so both
    /// service calls then run the job inline on the calling worker: the same
    /// ranges and worker numbers in turn, errors as from the pool. Debug
    /// builds log the label of every such call.
    bool is_own_worker() const;

    /// Sum of the workers' byte counters; with reset, each is set to 0.
    int64_t thread_bytes(bool reset);
    /// Sum of the workers' lookup counters.
    int64_t lookups() const;
    /// Takes a worker's error into the pool when it has one. Returns 0.
    int collect_error(int worker_number);

    /// Ends the workers (a null job) and joins them, once; later calls and
    /// the destructor do nothing more than free. Used at process exit.
    void shut_down();

private:
    void take_error(ServiceThread* thread);
    /// A call nested on one of the pool's own workers: the chunked ranges
    /// (or, `chunked` false, the indices one by one) run on that worker by
    /// the same chunk walk as small work on the job thread (each chunk under
    /// a recovery point of its own), leaving the pool's state alone.
    void serve_inline(JobFunction job, void* data, int n, const char* label, bool chunked);
    void throw_if_error();
    /// Gives worker i the job and posts its `go`.
    void assign(ServiceThread* thread, JobFunction job, void* data, int32_t first, int32_t last,
                int32_t number, int32_t worker_number, const char* label);

    FILE** files_ = nullptr;  ///< Owned. Per-worker files opened for a named pool.
    bool ended_ = false;      ///< After a null job the workers are gone.
    bool joined_ = false;     ///< The workers' system threads have been joined.
};
