/*
 * Drives ServiceThreadVector, a pool that runs a job function on numbered workers and throws a
 * job's error again in the caller. Jobs are plain functions that get their record through a void
 * pointer, note their arguments in it and fail on request; the tests read the record after the
 * service call has returned. parallel_service gives the workers one range each, and
 * sequential_service hands out single indices. Workers count from 1, so slot 0 of the per-worker
 * arrays stays unused. Later tests cover nested calls, shutdown, counters, files, repeated faults
 * and a pool destroyed at exit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "LogCapture.h"
#include "runtime/FaultGuard.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// Arrays are indexed by worker number, so a pool used with these records may have at most 24
// workers; slot 0 is spare.
constexpr int max_workers = 25;

/// What each worker was handed; worker w writes only slot w.
struct RangeRecord {
    int first[max_workers] = {};
    int last[max_workers] = {};
    int worker[max_workers] = {};
    int thread[max_workers] = {};
    int calls[max_workers] = {};
};

int record_range(void* p, int32_t first, int32_t last, int32_t worker, ThreadIndex thread) {
    auto* r = static_cast<RangeRecord*>(p);
    r->first[worker] = first;
    r->last[worker] = last;
    r->worker[worker] = worker;
    r->thread[worker] = thread;
    // A count and not a flag, so a worker called twice is noticed. It needs no atomic because no
    // two workers share a slot.
    ++r->calls[worker];
    return 0;
}

std::string address_of(const void* p) {
    char text[32];
    // Expected log lines are built with the same "%p" text for the object's address, as the
    // address differs from run to run.
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    // The search resumes one character further on, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Volatile operands keep the compiler from proving the faults away (1 / x,
// for one, compiles to no division at all).
volatile int g_zero = 0;
volatile int g_one = 1;
volatile int g_sink = 0;
// The pointer itself is volatile, not the int it points to, so the compiler must load it and
// cannot assume that it is null.
int* volatile g_null = nullptr;
// no_sanitize keeps the undefined-behaviour sanitizer from reporting the division itself, so the
// processor's fault and its signal are what the test sees. write_null needs the same.
__attribute__((noinline, no_sanitize("undefined"))) void divide_by_zero() {
    g_sink = g_one / g_zero;
}
__attribute__((noinline, no_sanitize("undefined"))) void write_null() {
    *g_null = 1;
}

class PoolTest : public testing::Test {
protected:
    void SetUp() override {
        // The handlers go in before the pool exists, since the jobs below fault on purpose and the
        // fault has to come back as an error.
        platform::set_signals();
        pool_ = std::make_unique<ServiceThreadVector>(4, stdout, stdout);
        // The tests index threads[1] to threads[4] directly, so any other size has to stop them
        // here.
        ASSERT_EQ(pool_->workers, 4);
    }

    /// Runs `call`, expecting an error; returns it.
    template <class Call>
    RTException expect_error(Call call) {
        testing::internal::CaptureStdout();  // fault reports also go to stdout
        try {
            call();
        } catch (const RTException& e) {
            testing::internal::GetCapturedStdout();
            return e;
        }
        testing::internal::GetCapturedStdout();
        // ASSERT and FAIL cannot be used in a function that returns a value, so the failure is
        // recorded and an empty error handed back for the caller's checks.
        ADD_FAILURE() << "no error";
        return RTException();
    }

    // Declared before the pool and so destroyed after it: whatever the workers log while the pool
    // shuts down is still captured.
    LogCapture log_;
    std::unique_ptr<ServiceThreadVector> pool_;
};

// Row w - 1 holds the first and last index for worker w, both inclusive and counted from 1. A
// first that is one above last means an empty range.
struct ChunkCase {
    int n;
    int ranges[4][2];
};

class ChunkTest : public PoolTest, public testing::WithParamInterface<ChunkCase> {};

// The expected ranges follow a chunk of n / 4 + 1, with last cut to n and first cut to n + 1. For
// n = 8 the chunk is 3: workers get 1-3, 4-6 and 7-8, and worker 4 gets 9-8, which is empty. A
// worker with an empty range is still called, so jobs must cope with first above last.
TEST_P(ChunkTest, EveryWorkerGetsItsChunk) {
    const ChunkCase& c = GetParam();
    RangeRecord record;
    pool_->parallel_service(record_range, &record, c.n, "ranges");
    for (int w = 1; w <= 4; ++w) {
        EXPECT_EQ(record.calls[w], 1) << "worker " << w;
        EXPECT_EQ(record.first[w], c.ranges[w - 1][0]) << "worker " << w;
        EXPECT_EQ(record.last[w], c.ranges[w - 1][1]) << "worker " << w;
        EXPECT_EQ(record.worker[w], w);
        // The fifth argument is the worker's own table slot.
        EXPECT_EQ(record.thread[w], pool_->threads[w]->index);
    }
    EXPECT_EQ(pool_->error.category, 0);
}

INSTANTIATE_TEST_SUITE_P(FourWorkers, ChunkTest,
                         testing::Values(ChunkCase{100, {{1, 26}, {27, 52}, {53, 78}, {79, 100}}},
                                         ChunkCase{3, {{1, 1}, {2, 2}, {3, 3}, {4, 3}}},
                                         ChunkCase{5, {{1, 2}, {3, 4}, {5, 5}, {6, 5}}},
                                         ChunkCase{0, {{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
                                         ChunkCase{10, {{1, 3}, {4, 6}, {7, 9}, {10, 10}}},
                                         ChunkCase{8, {{1, 3}, {4, 6}, {7, 8}, {9, 8}}}),
                         [](const testing::TestParamInfo<ChunkCase>& info) {
                             // The test name is made from n alone, and gtest wants names to be
                             // unique, so a value of n can be listed once.
                             return "n" + std::to_string(info.param.n);
                         });

/// Fails on chosen workers in chosen ways.
struct FailRecord {
    int mode[max_workers] =
        {};  // 0 ok, 1 RTException, 2 int, 3 char*, 4 other, 5 SIGSEGV, 6 SIGFPE
    int depth[max_workers] = {};
    int calls[max_workers] = {};
};

int failing_job(void* p, int32_t, int32_t, int32_t worker, ThreadIndex thread) {
    auto* r = static_cast<FailRecord*>(p);
    // The trace entry is opened before the depth is read, so the depth includes it. Depth and call
    // count are stored before anything fails, which keeps them valid for failing workers too.
    TRACE("Job::deep");
    r->depth[worker] = context_at(thread)->trace->depth();
    ++r->calls[worker];
    switch (r->mode[worker]) {
        case 1: {
            char text[32];
            std::snprintf(text, sizeof text, "fail %d", static_cast<int>(worker));
            throw RTException(text, stop_exec);
        }
        case 2:
            throw 7;
        case 3:
            // A thrown string literal arrives as const char*, which is the type the pool reports
            // as CHAR*.
            throw "bad text";
        case 4:
            throw std::runtime_error("other");
        case 5:
            write_null();
            break;
        case 6:
            divide_by_zero();
            break;
        default:
            break;
    }
    return 0;
}

TEST_F(PoolTest, HighestFailingWorkerWinsAndTheNextCallIsClean) {
    FailRecord record;
    // Workers 2 and 3 both fail. The caller can get one error, and the higher worker number
    // decides which, whatever the order in time; both still appear in the log.
    record.mode[2] = 1;
    record.mode[3] = 1;
    const RTException e =
        expect_error([&] { pool_->parallel_service(failing_job, &record, 40, "Fails"); });
    EXPECT_EQ(e.category, stop_exec);
    EXPECT_STREQ(e.message.get(), "fail 3");
    for (int w = 1; w <= 4; ++w) EXPECT_EQ(record.calls[w], 1);  // all finished first
    const std::string text = log_.text();
    EXPECT_NE(text.find("(Fails) Caught RTException: fail 2\n"), std::string::npos);
    EXPECT_NE(text.find("(Fails) Caught RTException: fail 3\n"), std::string::npos);
    // Each report goes to the log twice: as a log line and as the report itself.
    EXPECT_EQ(count_of(text, "errmsg: fail 2\n"), 1) << text;
    EXPECT_EQ(count_of(text, "errmsg: fail 3\n"), 1) << text;
    // Two failing workers with two copies of this heading each give 4.
    EXPECT_EQ(count_of(text, "ServiceThreadVector Catches RTException"), 4) << text;
    EXPECT_NE(text.find("ServiceThreadVector " + address_of(pool_.get()) +
                        " Throws category 1(fail 3)\n"),
              std::string::npos);

    // The same record runs again without failures. An error left in the pool or in a worker would
    // be thrown a second time here.
    record.mode[2] = record.mode[3] = 0;
    EXPECT_NO_THROW(pool_->parallel_service(failing_job, &record, 40, "Clean"));
    EXPECT_EQ(pool_->error.category, 0);
    for (int w = 1; w <= 4; ++w) EXPECT_EQ(pool_->threads[w]->error.category, 0);
}

TEST_F(PoolTest, CaughtThrowsOfOtherTypesBecomeStopErrors) {
    struct Case {
        int mode;
        int worker;
        std::string expected;
    };
    // The expected texts are built at run time since they hold the address of the worker that
    // threw. The last kind has no address; there the worker's number follows the job name, giving
    // "Typed2".
    const Case cases[] = {
        {2, 2,
         "ServiceThread " + address_of(pool_->threads[2]) + "(Typed) Caught INT exception: 7\n"},
        {3, 1,
         "ServiceThread " + address_of(pool_->threads[1]) +
             "(Typed) Caught CHAR* exception: bad text\n"},
        {4, 2, "ServiceThread (Typed2) Caught Anonymous Exception"},
    };
    for (const Case& c : cases) {
        FailRecord record;
        record.mode[c.worker] = c.mode;
        const RTException e =
            expect_error([&] { pool_->parallel_service(failing_job, &record, 8, "Typed"); });
        EXPECT_EQ(e.category, stop_exec);
        EXPECT_EQ(std::string(e.message.get()), c.expected);
        // This has to be an ASSERT because the next check reads the text through the pointer.
        ASSERT_TRUE(e.traceback);
        EXPECT_NE(std::string(e.traceback.get()).find("Called from ServiceThread::run"),
                  std::string::npos)
            << e.traceback.get();
        // The log adds a line end of its own, so the two messages that already end in one are
        // followed by an empty line.
        EXPECT_NE(log_.text().find(c.expected + "\n"), std::string::npos);
    }
}

TEST_F(PoolTest, AFaultInAJobComesBackAndTheWorkerServesOn) {
    FailRecord record;
    pool_->parallel_service(failing_job, &record, 4, "Before");
    // The trace depth of worker 3 in a run without faults, kept to compare with the depth after
    // the faults.
    const int clean_depth = record.depth[3];

    record.mode[3] = 5;
    const RTException e =
        expect_error([&] { pool_->parallel_service(failing_job, &record, 4, "Segv"); });
    EXPECT_EQ(e.category, stop_exec);
    // The number in the message is the worker's slot in the thread table, not its worker number.
    EXPECT_EQ(std::string(e.message.get()), " Memory Protection Fault SIGNAL 11 Thread " +
                                                std::to_string(pool_->threads[3]->index) + "\n");
    ASSERT_TRUE(e.traceback);
    // The trace is taken while the faulting job's entry is still on the stack, so it names the
    // job.
    EXPECT_NE(std::string(e.traceback.get()).find("Called from Job::deep"), std::string::npos);
    EXPECT_NE(log_.text().find("Error in ServiceThread:  Memory Protection Fault SIGNAL 11"),
              std::string::npos);

    // Two faults of different kinds in one call: the higher worker's wins.
    record.mode[3] = 0;
    record.mode[1] = 5;
    record.mode[4] = 6;
    const RTException both =
        expect_error([&] { pool_->parallel_service(failing_job, &record, 4, "Both"); });
    EXPECT_EQ(std::string(both.message.get()), " Floating Point Error SIGNAL 8 Thread " +
                                                   std::to_string(pool_->threads[4]->index) + "\n");

    // A new record clears the modes as well as the counts, so this call runs without faults.
    // Workers 1 and 3 have both faulted by now; an entry left behind by a fault would make their
    // depth larger than clean_depth.
    record = FailRecord();
    pool_->parallel_service(failing_job, &record, 4, "After");
    for (int w = 1; w <= 4; ++w) EXPECT_EQ(record.calls[w], 1);
    // The fault's abandoned entries were cut back.
    EXPECT_EQ(record.depth[3], clean_depth);
    EXPECT_EQ(record.depth[1], clean_depth);
}

/// Counts each index; records which worker ran it.
struct SequenceRecord {
    // Atomic because an index handed out twice could run on two workers at once, and this count is
    // what has to show it.
    std::atomic<int> runs[64] = {};
    int worker_of[64] = {};
    int thread_of[64] = {};
    // Indices start at 1, so 0 means that none fails.
    int fail_at = 0;
};

int sequence_job(void* p, int32_t first, int32_t last, int32_t worker, ThreadIndex thread) {
    auto* r = static_cast<SequenceRecord*>(p);
    // A sequential call passes one index as both first and last. Anything else returns uncounted
    // and shows up as a missing run; the bound also keeps the index inside the arrays.
    if (first != last || first < 1 || first >= 64) return 0;
    ++r->runs[first];
    r->worker_of[first] = worker;
    r->thread_of[first] = thread;
    // Thrown after the counting, so the failing index also counts as run.
    if (first == r->fail_at) throw RTException("index failed", stop_exec);
    return 0;
}

struct SequenceCase {
    int workers;
    int n;
};

class SequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTest, EachIndexRunsExactlyOnce) {
    LogCapture log;
    const SequenceCase c = GetParam();
    ServiceThreadVector pool(c.workers, stdout, stdout);
    // Which worker takes which index depends on timing, so the call is repeated on one pool to
    // meet different orders.
    for (int round = 0; round < 20; ++round) {
        SequenceRecord record;
        pool.sequential_service(sequence_job, &record, c.n, "Sequence");
        // All slots are looked at, not just the first n, so an index beyond n is caught too.
        for (int i = 1; i < 64; ++i) {
            ASSERT_EQ(record.runs[i], i <= c.n ? 1 : 0) << "index " << i;
            if (i > c.n) continue;
            const int w = record.worker_of[i];
            ASSERT_GE(w, 1);
            // With fewer indices than workers the spare workers get none: for 4 workers and n = 1
            // the single index must run on worker 1.
            ASSERT_LE(w, std::min(c.workers, c.n));
            EXPECT_EQ(record.thread_of[i], pool.threads[w]->index);
        }
    }
}

// Covers more indices than workers, fewer, none at all, and a pool of one. n has to stay below 64,
// the size of the record's arrays.
INSTANTIATE_TEST_SUITE_P(Pools, SequenceTest,
                         testing::Values(SequenceCase{2, 5}, SequenceCase{4, 1}, SequenceCase{4, 0},
                                         SequenceCase{3, 50}, SequenceCase{1, 7}),
                         [](const testing::TestParamInfo<SequenceCase>& info) {
                             return "w" + std::to_string(info.param.workers) + "n" +
                                    std::to_string(info.param.n);
                         });

TEST(SequentialService, AFailedIndexIsRethrownAfterAllHaveRun) {
    LogCapture log;
    ServiceThreadVector pool(2, stdout, stdout);
    SequenceRecord record;
    record.fail_at = 2;
    try {
        pool.sequential_service(sequence_job, &record, 9, "SeqFail");
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_STREQ(e.message.get(), "index failed");
    }
    // Index 2 fails early, yet 3 to 9 run as well: the error waits until the whole sequence is
    // done.
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(record.runs[i], 1) << i;
    SequenceRecord clean;
    EXPECT_NO_THROW(pool.sequential_service(sequence_job, &clean, 9, "SeqClean"));
}

/// A call made from inside worker `on` of `outer`: the nested call goes to
/// `inner` (the same pool, or another).
struct NestRecord {
    ServiceThreadVector* outer = nullptr;
    ServiceThreadVector* inner = nullptr;
    int on = 1;
    bool sequential = false;
    int n = 0;
    RangeRecord ranges;
    SequenceRecord sequence;
    // -1 is no valid slot, so it shows that the nested call was never reached.
    ThreadIndex caller = -1;
    bool own_worker = false;
};

int nesting_job(void* p, int32_t first, int32_t last, int32_t worker, ThreadIndex thread) {
    auto* r = static_cast<NestRecord*>(p);
    // The other workers and empty ranges return here, so an outer call leads to a single nested
    // one. The worker chosen in `on` therefore needs a range that is not empty.
    if (worker != r->on || first > last) return 0;
    r->caller = thread;
    r->own_worker = r->inner->is_own_worker();
    if (r->sequential)
        r->inner->sequential_service(sequence_job, &r->sequence, r->n, "nested sequence");
    else
        r->inner->parallel_service(record_range, &r->ranges, r->n, "nested ranges");
    return 0;
}

// A worker that hands work to the pool it belongs to would wait for itself
// for ever: the call runs on that worker instead, with the ranges and worker
// numbers the pool gives, so per-worker slots and reductions come out the
// same; its error comes back to the worker's own caller.
TEST_F(PoolTest, ACallFromOneOfThePoolsWorkersRunsOnThatWorker) {
    EXPECT_FALSE(pool_->is_own_worker());
    // The first and the last worker both take a turn. The outer n of 100 gives worker 4 the range
    // 79-100, so it does have work.
    for (int on : {1, 4}) {
        SCOPED_TRACE(on);
        NestRecord record;
        record.outer = record.inner = pool_.get();
        record.on = on;
        // 5 over 4 workers leaves the last range empty, and the nested call must still make that
        // fourth call.
        record.n = 5;
        pool_->parallel_service(nesting_job, &record, 100, "outer");
        EXPECT_TRUE(record.own_worker);
        EXPECT_EQ(record.caller, pool_->threads[on]->index);
        const int ranges[4][2] = {{1, 2}, {3, 4}, {5, 5}, {6, 5}};
        for (int w = 1; w <= 4; ++w) {
            EXPECT_EQ(record.ranges.calls[w], 1) << w;
            EXPECT_EQ(record.ranges.first[w], ranges[w - 1][0]) << w;
            EXPECT_EQ(record.ranges.last[w], ranges[w - 1][1]) << w;
            EXPECT_EQ(record.ranges.worker[w], w);
            // The worker numbers run from 1 to 4 while the thread is the caller's in all four
            // calls, which shows that the job was not passed to other workers.
            EXPECT_EQ(record.ranges.thread[w], record.caller) << w;
        }
    }
    NestRecord sequence;
    sequence.outer = sequence.inner = pool_.get();
    sequence.sequential = true;
    sequence.n = 9;
    // A single outer index goes to worker 1, which is the default of `on`.
    pool_->sequential_service(nesting_job, &sequence, 1, "outer sequence");
    for (int i = 1; i <= 9; ++i) {
        EXPECT_EQ(sequence.sequence.runs[i], 1) << i;
        EXPECT_EQ(sequence.sequence.thread_of[i], sequence.caller) << i;
    }
    // A failing index: every index still runs, and the error travels out
    // through the outer call; the pool then serves as before.
    NestRecord failing;
    failing.outer = failing.inner = pool_.get();
    failing.sequential = true;
    failing.n = 9;
    failing.sequence.fail_at = 3;
    const RTException e =
        expect_error([&] { pool_->parallel_service(nesting_job, &failing, 100, "outer failing"); });
    EXPECT_STREQ(e.message.get(), "index failed");
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(failing.sequence.runs[i], 1) << i;
    RangeRecord after;
    pool_->parallel_service(record_range, &after, 8, "after");
    // Each worker serves its own range again, so the failed nested call has not left the pool
    // running jobs on the caller.
    for (int w = 1; w <= 4; ++w) EXPECT_EQ(after.thread[w], pool_->threads[w]->index);
}

// A worker of one pool may use another pool: that one serves it as usual.
TEST_F(PoolTest, AWorkerOfAnotherPoolIsServedByThisOne) {
    ServiceThreadVector other(2, stdout, stdout);
    NestRecord record;
    record.outer = &other;
    record.inner = pool_.get();
    // The outer call on two workers with n = 2 gives worker 1 the range 1-2 and worker 2 an empty
    // one, so worker 1 makes the nested call.
    record.n = 100;
    other.parallel_service(nesting_job, &record, 2, "other");
    EXPECT_FALSE(record.own_worker);
    for (int w = 1; w <= 4; ++w) EXPECT_EQ(record.ranges.thread[w], pool_->threads[w]->index);
}

TEST(ServicePool, DestroyingIdleWorkersFreesTheirSlots) {
    LogCapture log;
    std::vector<int> slots;
    {
        ServiceThreadVector pool(3, stdout, stdout);
        RangeRecord record;
        pool.parallel_service(record_range, &record, 3, "Once");
        // The slot numbers are copied out here because the worker objects are gone once the pool
        // is.
        for (int w = 1; w <= 3; ++w) slots.push_back(pool.threads[w]->index);
    }
    for (int slot : slots) {
        // A free slot has a null context and a thread id of 0; both have to be reset.
        EXPECT_EQ(thread_table().contexts[slot].load(), nullptr);
        EXPECT_EQ(thread_table().thread_ids[slot].load(), 0u);
    }
}

TEST(ServicePool, AnEndedPoolRefusesWork) {
    LogCapture log;
    ServiceThreadVector pool(2, stdout, stdout);
    pool.parallel_service(nullptr, nullptr, 0, "NoName");  // the shutdown call
    RangeRecord record;
    // After shutdown both kinds of call throw, which tells the caller that the job was not done.
    EXPECT_THROW(pool.parallel_service(record_range, &record, 4, "Late"), RTException);
    EXPECT_THROW(pool.sequential_service(record_range, &record, 4, "Late"), RTException);
    EXPECT_EQ(record.calls[1], 0);
}  // and the destructor still joins

TEST(ServicePool, WithoutWorkersNothingRuns) {
    ServiceThreadVector pool(0, stdout, stdout);
    RangeRecord record;
    // Unlike an ended pool, one made with no workers accepts the call and returns without running
    // the job or throwing.
    pool.parallel_service(record_range, &record, 10, "Empty");
    pool.sequential_service(record_range, &record, 10, "Empty");
    for (int w = 0; w < max_workers; ++w) EXPECT_EQ(record.calls[w], 0);
}

int count_bytes(void*, int32_t, int32_t, int32_t worker, ThreadIndex thread) {
    ThreadContext* ctx = context_at(thread);
    ctx->bytes += 100 * worker;
    TRACE("Job::counted");
    return 0;
}

TEST(ServicePool, SumsTheWorkersCounters) {
    LogCapture log;
    ServiceThreadVector pool(3, stdout, stdout);
    // Passing true returns the sum and sets the counters back, so this call starts the count from
    // zero.
    pool.thread_bytes(true);
    const int64_t lookups_before = pool.lookups();
    pool.parallel_service(count_bytes, nullptr, 3, "Bytes");
    // 100 + 200 + 300 = 600. Reading with false leaves the sum in place, so the next call still
    // sees 600; that one clears it, and the last reads 0.
    EXPECT_EQ(pool.thread_bytes(false), 600);
    EXPECT_EQ(pool.thread_bytes(true), 600);
    EXPECT_EQ(pool.thread_bytes(false), 0);
    EXPECT_GT(pool.lookups(), lookups_before);
}

int write_own_file(void*, int32_t, int32_t, int32_t worker, ThreadIndex thread) {
    std::fprintf(context_at(thread)->out, "worker %d\n", static_cast<int>(worker));
    return 0;
}

TEST(ServicePool, ANamedPoolGivesEachWorkerItsFile) {
    LogCapture log;
    char pattern[] = "/tmp/vantrel_pool_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string name = dir + "/job";
    {
        // Without an extension the files end in ".debug"; the second pool passes "txt" and gets
        // that instead.
        ServiceThreadVector pool(2, stdout, stdout, name.c_str(), nullptr);
        pool.parallel_service(write_own_file, nullptr, 2, "Files");
    }
    {
        ServiceThreadVector pool(1, stdout, stdout, name.c_str(), "txt");
        pool.parallel_service(write_own_file, nullptr, 1, "Files");
    }
    auto read = [](const std::string& path) {
        std::string text;
        // A file that cannot be opened gives the empty text, so a missing file fails the
        // comparison below.
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char line[64];
            while (std::fgets(line, sizeof line, f)) text += line;
            std::fclose(f);
        }
        return text;
    };
    EXPECT_EQ(read(name + "_thread1.debug"), "worker 1\n");
    EXPECT_EQ(read(name + "_thread2.debug"), "worker 2\n");
    EXPECT_EQ(read(name + "_thread1.txt"), "worker 1\n");
    std::system(("rm -rf '" + dir + "'").c_str());
}

/// Jobs of one stress call: which worker faults, and how.
struct StressRecord {
    int call = 0;
};

// A fixed mix of the two numbers, so that the job and the test work out the same faults without
// sharing any state. Call 0 with worker 1 gives 40503, shifted right by 7 that is 316, and 316 %
// 211 = 105: no fault. Three of 211 values are failures, so with four workers roughly one call in
// 18 fails.
int stress_kind(int call, int worker) {
    const unsigned h = (static_cast<unsigned>(call) * 2654435761u) ^ (worker * 40503u);
    return static_cast<int>((h >> 7) % 211);  // 0, 1, 2: fault kinds
}

int stress_job(void* p, int32_t, int32_t, int32_t worker, ThreadIndex) {
    const int call = static_cast<StressRecord*>(p)->call;
    TRACE("Stress::job");
    switch (stress_kind(call, worker)) {
        case 0:
            write_null();
            break;
        case 1:
            divide_by_zero();
            break;
        case 2:
            throw RTException("stress error", stop_exec);
        default:
            break;
    }
    return 0;
}

TEST(ServicePool, StressFaultsNeverLeakOrHang) {
    FILE* sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    FILE* saved_log = Log::stream();
    const bool saved_flush = Log::flush_switch();
    // Thousands of fault reports are expected, so the log goes to /dev/null; the part that goes to
    // stdout is captured and dropped.
    set_log_file(sink, false);
    platform::set_signals();
    testing::internal::CaptureStdout();

    const int used_before = thread_table().count.load();
    int expected_faults = 0;
    int faults = 0;
    int wrong = 0;
    std::vector<int> slots;
    {
        ServiceThreadVector pool(4, sink, sink);
        for (int w = 1; w <= 4; ++w) slots.push_back(pool.threads[w]->index);
        StressRecord record;
        for (int call = 0; call < 10000; ++call) {
            record.call = call;
            bool faulty = false;
            // The call is due to fail if at least one of its four workers has a failing kind.
            for (int w = 1; w <= 4; ++w) faulty |= stress_kind(call, w) <= 2;
            expected_faults += faulty;
            try {
                pool.parallel_service(stress_job, &record, 64, "Stress");
                // Counts a mismatch both ways: no error where one was due, and below an error that
                // was not due or has another category.
                if (faulty) ++wrong;
            } catch (const RTException& e) {
                ++faults;
                if (!faulty || e.category != stop_exec) ++wrong;
            }
        }
    }
    testing::internal::GetCapturedStdout();
    // The order matters: the pool has ended, then the log is moved back, and the sink is closed
    // last, so nothing still writes to a closed file.
    set_log_file(saved_log, saved_flush);
    std::fclose(sink);

    EXPECT_GT(expected_faults, 100);  // the pattern does fault
    EXPECT_EQ(faults, expected_faults);
    EXPECT_EQ(wrong, 0);
    for (int slot : slots) EXPECT_EQ(thread_table().contexts[slot].load(), nullptr);
    // The faults may not use up table slots. 5 leaves room for the four workers and one more
    // thread when fewer slots were in use before.
    EXPECT_LE(thread_table().count.load(), std::max(used_before, 5));
}

}  // namespace

// A pool held in a static outlives `main`: its destructor runs among the exit
// handlers, after statics made later (the toolkit's thread state, the thread
// table's lock) are gone. The process must still end cleanly, whether the
// pool was busy, ended by a null job, or never used.
TEST(ServicePoolDeathTest, APoolHeldInAStaticEndsCleanlyAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 0 leaves the pool unused, 1 runs a job first and 2 ends it with a null job. The child leaves
    // through std::exit because that is what runs the destructors of statics; a hang or crash
    // there would miss the expected exit code 0.
    for (int use = 0; use < 3; ++use) {
        EXPECT_EXIT(
            {
                static std::unique_ptr<ServiceThreadVector> held;
                held = std::make_unique<ServiceThreadVector>(4, stdout, stdout);
                RangeRecord record;
                if (use == 1) held->parallel_service(record_range, &record, 8, "Static");
                if (use == 2) held->parallel_service(nullptr, nullptr, 0, "NoName");
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "use " << use;
    }
}
