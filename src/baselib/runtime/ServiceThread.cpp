#include "runtime/ServiceThread.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/ErrorEntries.h"
#include "runtime/FaultGuard.h"
#include "runtime/Log.h"
#include "runtime/Platform.h"
#include "runtime/TraceStack.h"

namespace {

/// One name constant: the fault path rewinds the stack to this very entry.
const char* const run_name = "ServiceThread::run";

/// The `done` semaphore of the pool whose worker the calling thread is;
/// null on every other thread.
thread_local const Semaphore* serving_pool = nullptr;

const char* text_or_null(const char* text) {
    return text ? text : "(null)";
}

struct JobCall {
    ServiceThread* thread;
    ThreadContext* context;
};

void call_job(void* p) {
    auto* call = static_cast<JobCall*>(p);
    ServiceThread* t = call->thread;
    const JobFunction job = t->job.load(std::memory_order_acquire);
    job(t->data, t->first, t->last, t->worker, call->context->index);
}

/// The pools alive in the process. Never destroyed: the exit handler that
/// walks it may run after other statics are gone.
struct LivePools {
    std::mutex mutex;
    std::vector<ServiceThreadVector*> pools;
};

LivePools& live_pools() {
    static auto* live = new LivePools();
    return *live;
}

/// Ends and joins the workers of every pool still alive at process exit.
/// Registered after the first worker started, so it runs before the
/// toolkit's thread statics (made when that thread started) are destroyed:
/// a worker leaving its loop afterwards would touch freed toolkit state.
void shut_down_live_pools() {
    LivePools& live = live_pools();
    std::vector<ServiceThreadVector*> pools;
    {
        std::lock_guard<std::mutex> hold(live.mutex);
        pools = live.pools;
    }
    for (ServiceThreadVector* pool : pools) pool->shut_down();
}

int started_job(void*, int32_t, int32_t, int32_t, ThreadIndex) {
    return 0;
}

/// Called once the pool's workers have run a first job, so that whatever the
/// toolkit sets up lazily when a thread starts exists before the exit
/// handler is registered (exit handlers and statics go in reverse order).
void register_pool(ServiceThreadVector* pool) {
    static const bool handler = std::atexit(shut_down_live_pools) == 0;
    (void)handler;
    LivePools& live = live_pools();
    std::lock_guard<std::mutex> hold(live.mutex);
    live.pools.push_back(pool);
}

void unregister_pool(ServiceThreadVector* pool) {
    LivePools& live = live_pools();
    std::lock_guard<std::mutex> hold(live.mutex);
    auto& list = live.pools;
    list.erase(std::remove(list.begin(), list.end(), pool), list.end());
}

}  // namespace

ServiceThread::ServiceThread(Semaphore* done_semaphore, FILE* out, FILE* err)
    : BThread(out, err), done(done_semaphore) {}

void ServiceThread::service(JobFunction job_function, void* record, int32_t first_index,
                            int32_t last_index, int32_t worker_number) {
    data = record;
    first = first_index;
    last = last_index;
    worker = worker_number;
    job.store(job_function, std::memory_order_release);
    go.post("ServiceThread::service");
}

void ServiceThread::run() {
    try {
        TRACE(run_name);
        ThreadContext* ctx = trace_scope_.context();
        serving_pool = done;
        for (;;) {
            go.wait(run_name);
            if (!job.load(std::memory_order_acquire)) break;
            run_job(ctx);
            // `error` is written before the release, so the caller that sees
            // the null job (or has waited on `done`) sees the error too.
            job.store(nullptr, std::memory_order_release);
            done->post(run_name);
        }
        done->post(run_name);
        return;
    } catch (...) {
        // Only the worker's own start can throw here (no memory for its
        // trace); `run_job` keeps everything else.
    }
    refuse_calls();
}

void ServiceThread::refuse_calls() {
    // Every call is answered as failed, so no caller waits for a worker that
    // cannot work, and none takes its share as done.
    for (;;) {
        go.wait(run_name);
        if (!job.load(std::memory_order_acquire)) break;
        Platform::note_memory_ran_out();
        error.category = stop_exec;
        try {
            error.message = RTText(Platform::out_of_memory_text);
        } catch (...) {
        }
        job.store(nullptr, std::memory_order_release);
        done->post(run_name);
    }
    done->post(run_name);
}

void ServiceThread::run_job(ThreadContext* ctx) {
    TraceStack* stack = ctx->trace;
    char text[512];
    try {
        JobCall call{this, ctx};
        if (Platform::run_recoverable(ctx, call_job, &call) != 0) {
            report_fault(stack, "ServiceThread");
            error = RTException(stack->fault, stack->dump, stop_exec);
            stack->rewind_to(run_name);
        }
        return;
    } catch (const RTException& e) {
        Log::write_flush(ctx->index, "ServiceThread %p(%s) Caught RTException: %s\n",
                         static_cast<void*>(this), text_or_null(label),
                         text_or_null(e.message.get()));
        error = e;
        return;
    } catch (const std::bad_alloc&) {
        Platform::note_memory_ran_out();
        std::snprintf(text, sizeof text, "%s", Platform::out_of_memory_text);
    } catch (int code) {
        std::snprintf(text, sizeof text, "ServiceThread %p(%s) Caught INT exception: %d\n",
                      static_cast<void*>(this), text_or_null(label), code);
    } catch (const char* what) {
        std::snprintf(text, sizeof text, "ServiceThread %p(%s) Caught CHAR* exception: %s\n",
                      static_cast<void*>(this), text_or_null(label), text_or_null(what));
    } catch (...) {
        std::snprintf(text, sizeof text, "ServiceThread (%s%d) Caught Anonymous Exception",
                      text_or_null(label), number);
    }
    error = RTException(text, stack->called_from(10), stop_exec);
    Log::write_flush(ctx->index, "%s\n%s\n", error.message.get(), error.traceback.get());
}

namespace {

/// The trace entry of an inline chunked call.
const char* const inline_name = "ServiceThreadVector::chunked_service";

struct InlineCall {
    JobFunction job;
    void* data;
    int32_t first, last, worker;
    ThreadIndex thread;
};

void call_inline(void* p) {
    auto* c = static_cast<InlineCall*>(p);
    c->job(c->data, c->first, c->last, c->worker, c->thread);
}

/// One chunk run on the calling thread, its failure turned into the error a
/// worker would have kept: a fault signal reaches a recovery point of the
/// chunk's own (the trace cut back to `scope`, the caller's entry), and an
/// exception of any kind becomes an error, so the remaining chunks still run.
RTException run_chunk(ThreadContext* ctx, const char* scope, JobFunction job, void* data,
                      int32_t first, int32_t last, int32_t worker, const char* label) {
    TraceStack* stack = ctx->trace;
    char text[512];
    try {
        InlineCall call{job, data, first, last, worker, ctx->index};
        if (Platform::run_recoverable(ctx, call_inline, &call) == 0) return RTException();
        report_fault(stack, "ServiceThreadVector");
        RTException fault(stack->fault, stack->dump, stop_exec);
        stack->rewind_to(scope);
        return fault;
    } catch (const RTException& e) {
        return e;
    } catch (const std::bad_alloc&) {
        Platform::note_memory_ran_out();
        std::snprintf(text, sizeof text, "%s", Platform::out_of_memory_text);
    } catch (int code) {
        std::snprintf(text, sizeof text, "ServiceThread (%s) Caught INT exception: %d\n",
                      text_or_null(label), code);
    } catch (const char* what) {
        std::snprintf(text, sizeof text, "ServiceThread (%s) Caught CHAR* exception: %s\n",
                      text_or_null(label), text_or_null(what));
    } catch (...) {
        std::snprintf(text, sizeof text, "ServiceThread (%s%d) Caught Anonymous Exception",
                      text_or_null(label), worker);
    }
    return RTException(text, stack->called_from(10), stop_exec);
}

/// The one chunk walk on the calling thread: the ranges, worker numbers and
/// order of `parallel_service` (chunked) or the indices 1..n one by one with
/// worker number 1, so a job gets the bits the pool would give it. Every
/// chunk runs; each failure is logged and the last (highest-numbered) is
/// returned, category 0 when none.
RTException walk_chunks(ThreadContext* ctx, const char* scope, JobFunction job, void* data, int n,
                        const char* label, bool chunked, int workers) {
    RTException failure;
    auto keep = [&](RTException e) {
        if (e.category <= 0) return;
        e.report(Log::stream(), "ServiceThreadVector");
        failure = std::move(e);
    };
    if (chunked) {
        const int64_t chunk = n / workers;
        int64_t first = 1;
        for (int i = 1; i <= workers; ++i) {
            const int64_t last = std::min<int64_t>(first + chunk, n);
            keep(run_chunk(ctx, scope, job, data, static_cast<int32_t>(first),
                           static_cast<int32_t>(last), i, label));
            first = last + 1;
        }
    } else {
        for (int i = 1; i <= n; ++i) keep(run_chunk(ctx, scope, job, data, i, i, 1, label));
    }
    return failure;
}

}  // namespace

bool ServiceThreadVector::is_own_worker() const {
    return serving_pool == &done;
}

void ServiceThreadVector::serve_inline(JobFunction job, void* data, int n, const char* label,
                                       bool chunked) {
    // Only the calling worker's own context is touched: the pool's state
    // belongs to the call this worker serves.
    ThreadContext* ctx = current_context();
#ifndef __OPTIMIZE__  // debug builds: name every call that would have waited for itself
    Log::write_flush(ctx->index,
                     "ServiceThreadVector %p nested call (%s) runs inline on worker %d\n",
                     static_cast<void*>(this), text_or_null(label), ctx->index);
    std::fprintf(stderr, "ServiceThreadVector nested call (%s) runs inline\n", text_or_null(label));
#endif
    TraceScope scope(inline_name, ctx);
    RTException failure = walk_chunks(ctx, inline_name, job, data, n, label, chunked, workers);
    if (failure.category > 0) throw failure;
}

ServiceThreadVector::ServiceThreadVector(int n, FILE* out, FILE* err, const char* name_text,
                                         const char* extension) {
    owner = thread_index();
    if (name_text) name = copy_text(name_text);
    const int wanted = std::max(n, 0);
    threads = new ServiceThread*[wanted + 1]();
    files_ = new FILE*[wanted + 1]();
    for (int i = 1; i <= wanted; ++i) {
        FILE* stream = out;
        FILE* own = nullptr;
        if (name) {
            char path[4096];
            std::snprintf(path, sizeof path, "%s_thread%d.%s", name, i,
                          extension ? extension : "debug");
            own = std::fopen(path, "w");
            if (own) stream = own;
        }
        auto* thread = new ServiceThread(&done, stream, err);
        if (thread->index == 0 || thread->start() != 0) {
            Log::write_current_flush("ServiceThreadVector %p worker %d not started\n",
                                     static_cast<void*>(this), i);
            delete thread;
            if (own) std::fclose(own);
            continue;
        }
        ++workers;
        threads[workers] = thread;
        files_[workers] = own;
    }
    // One empty round: every worker is in its loop before the pool is
    // registered for the orderly shutdown at process exit.
    if (workers > 0) {
        try {
            parallel_service(started_job, nullptr, 0, "ServiceThreadVector");
        } catch (...) {
            // A worker that could not start (no memory) fails the pool: the
            // started ones end before the storage they share goes.
            shut_down();
            delete[] threads;
            delete[] files_;
            std::free(name);
            throw;
        }
    }
    register_pool(this);
}

void ServiceThreadVector::shut_down() {
    if (joined_) return;
    TRACE("~ServiceThreadVector");
    try {
        if (!ended_) parallel_service(nullptr, nullptr, 0, "NoName");
        for (int i = 1; i <= workers; ++i) threads[i]->wait();
    } catch (const RTException& e) {
        e.report(Log::stream(), "~ServiceThreadVector");
    }
    joined_ = true;
    // The workers go now, while the thread table they leave still exists.
    for (int i = 1; i <= workers; ++i) {
        delete threads[i];
        threads[i] = nullptr;
        if (files_[i]) std::fclose(files_[i]);
        files_[i] = nullptr;
    }
    workers = 0;
}

ServiceThreadVector::~ServiceThreadVector() {
    unregister_pool(this);
    shut_down();
    delete[] threads;
    delete[] files_;
    std::free(name);
}

void ServiceThreadVector::assign(ServiceThread* thread, JobFunction job, void* data, int32_t first,
                                 int32_t last, int32_t number, int32_t worker_number,
                                 const char* label) {
    thread->label = label;
    thread->number = number;
    thread->service(job, data, first, last, worker_number);
}

void ServiceThreadVector::take_error(ServiceThread* thread) {
    if (thread->error.category <= 0) return;
    thread->error.report(Log::stream(), "ServiceThreadVector");
    error = thread->error;
    thread->error.clear();
}

void ServiceThreadVector::throw_if_error() {
    if (error.category <= 0) return;
    Log::write_flush(thread_index(owner), "ServiceThreadVector %p Throws category %d(%s)\n",
                     static_cast<void*>(this), error.category, text_or_null(error.message.get()));
    throw RTException(error);
}

void ServiceThreadVector::parallel_service(JobFunction job, void* data, int n, const char* label) {
    TRACE_OWNER("ServiceThreadVector::parallel_service", owner);
    if (is_own_worker()) {
        // The pool's own state belongs to the call this worker serves. A
        // null job here would end the very worker that asks.
        if (job) serve_inline(job, data, n, label, true);
        return;
    }
    error.clear();
    owner = trace_scope_.context()->index;
    if (workers < 1) return;
    if (ended_) {
        // The workers have left their loops; posting them would wait forever.
        if (!job) return;
        uncle("SERVICE THREADS ENDED");
    }
    const int64_t chunk = n / workers;
    int64_t first = 1;
    for (int i = 1; i <= workers; ++i) {
        const int64_t last = std::min<int64_t>(first + chunk, n);
        assign(threads[i], job, data, static_cast<int32_t>(first), static_cast<int32_t>(last), i, i,
               label);
        first = last + 1;
    }
    for (int i = 1; i <= workers; ++i) done.wait("ServiceThreadVector::service");
    if (!job) ended_ = true;
    for (int i = 1; i <= workers; ++i) take_error(threads[i]);
    throw_if_error();
}

bool ServiceThreadVector::runs_inline(int n, int grain) const {
    if (workers < 2) return true;
    return static_cast<int64_t>(n) / workers + 1 < grain;
}

void ServiceThreadVector::chunked_service(JobFunction job, void* data, int n, const char* label,
                                          int grain) {
    if (!job || workers < 1 || !runs_inline(n, grain)) {
        parallel_service(job, data, n, label);
        return;
    }
    if (is_own_worker()) {
        serve_inline(job, data, n, label, true);
        return;
    }
    TRACE_OWNER(inline_name, owner);
    error.clear();
    ThreadContext* ctx = trace_scope_.context();
    owner = ctx->index;
    // A waiting worker would only cost a hand-off; the chunks and their
    // order are those of the pool, so the results are too.
    error = walk_chunks(ctx, inline_name, job, data, n, label, true, workers);
    throw_if_error();
}

void ServiceThreadVector::sequential_service(JobFunction job, void* data, int n,
                                             const char* label) {
    TRACE_OWNER("ServiceThreadVector::sequential_service", owner);
    // A null job would end workers that are still to be handed indices.
    if (!job || n < 1) return;
    if (is_own_worker()) return serve_inline(job, data, n, label, false);
    error.clear();
    if (workers < 1) return;
    if (ended_) uncle("SERVICE THREADS ENDED");
    const int m = std::min(workers, n);
    for (int i = 1; i <= m; ++i) assign(threads[i], job, data, i, i, i, i, label);
    int next = m;
    while (next < n) {
        done.wait("ServiceThreadVector::sequential_service");
        int free_worker = 0;
        for (int k = 1; k <= m; ++k) {
            if (!threads[k]->job.load(std::memory_order_acquire)) {
                free_worker = k;
                break;
            }
        }
        if (free_worker == 0) continue;
        ServiceThread* thread = threads[free_worker];
        take_error(thread);
        ++next;
        assign(thread, job, data, next, next, next, free_worker, label);
    }
    for (int i = 1; i <= m; ++i) done.wait("ServiceThreadVector::sequential_service");
    for (int i = 1; i <= workers; ++i) take_error(threads[i]);
    throw_if_error();
}

int64_t ServiceThreadVector::thread_bytes(bool reset) {
    int64_t total = 0;
    for (int i = 1; i <= workers; ++i) {
        ThreadContext* ctx = threads[i]->context;
        if (!ctx) continue;
        total += ctx->bytes;
        if (reset) ctx->bytes = 0;
    }
    return total;
}

int64_t ServiceThreadVector::lookups() const {
    int64_t total = 0;
    for (int i = 1; i <= workers; ++i) {
        if (const ThreadContext* ctx = threads[i]->context) total += ctx->lookups;
    }
    return total;
}

int ServiceThreadVector::collect_error(int worker_number) {
    if (worker_number >= 1 && worker_number <= workers) take_error(threads[worker_number]);
    return 0;
}
