// Work too small to hand off, and a call nested on the pool's own worker, run
// on the calling thread over the pool's own chunks, in worker order, so a job
// that combines per-worker partials gets the same bits either way; errors
// and faults come back as a worker's would.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "PoolTesting.h"
#include "containers/DVector.h"
#include "containers/DVectorParallel.h"
#include "runtime/FaultGuard.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"

namespace {

constexpr int slots = 16;

/// What each chunk was handed, and the order the chunks ran in.
struct Calls {
    int first[slots] = {};
    int last[slots] = {};
    ThreadIndex thread[slots] = {};
    int ran = 0;
    int order[slots] = {};
    int fail_chunk[2] = {0, 0};  ///< Chunks that throw "fail <worker>".
    int fault_chunk = 0;         ///< Chunk that writes through a null pointer.
    int int_chunk = 0;           ///< Chunk that throws a plain int.
};

int* volatile g_null = nullptr;
__attribute__((noinline, no_sanitize("undefined"))) void write_null() {
    *g_null = 1;
}

int record(void* p, int32_t first, int32_t last, int32_t worker, ThreadIndex thread) {
    auto& c = *static_cast<Calls*>(p);
    c.first[worker] = first;
    c.last[worker] = last;
    c.thread[worker] = thread;
    c.order[++c.ran] = worker;  // inline only: the chunks run one at a time
    if (worker == c.fault_chunk) write_null();
    if (worker == c.int_chunk) throw 7;
    if (worker == c.fail_chunk[0] || worker == c.fail_chunk[1])
        throw RTException(("fail " + std::to_string(worker)).c_str(), stop_exec);
    return 0;
}

class ChunkedService : public testing::Test {
protected:
    void SetUp() override {
        platform::set_signals();
        pool_ = std::make_unique<ServiceThreadVector>(4, stdout, stdout);
        ASSERT_EQ(pool_->workers, 4);
    }
    LogCapture log_;
    std::unique_ptr<ServiceThreadVector> pool_;
};

// The same chunks as the pool's with n / 4 + 1 indices each, on this thread
// when a chunk would be below the grain, on the workers from the grain up.
TEST_F(ChunkedService, RunsThePoolsChunksHereBelowTheGrain) {
    struct Case {
        int n, grain;
        bool here;
        int ranges[4][2];
    } cases[] = {
        {201, 4096, true, {{1, 51}, {52, 102}, {103, 153}, {154, 201}}},
        {100, 27, true, {{1, 26}, {27, 52}, {53, 78}, {79, 100}}},
        {100, 26, false, {{1, 26}, {27, 52}, {53, 78}, {79, 100}}},
        {5, 64, true, {{1, 2}, {3, 4}, {5, 5}, {6, 5}}},
        {0, 1, false, {{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
    };
    const ThreadIndex self = thread_index();
    for (const Case& c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n) + ", grain = " + std::to_string(c.grain));
        EXPECT_EQ(pool_->runs_inline(c.n, c.grain), c.here);
        Calls calls;
        pool_->chunked_service(record, &calls, c.n, "Chunks", c.grain);
        for (int w = 1; w <= 4; ++w) {
            EXPECT_EQ(calls.first[w], c.ranges[w - 1][0]) << w;
            EXPECT_EQ(calls.last[w], c.ranges[w - 1][1]) << w;
            if (c.here) {
                EXPECT_EQ(calls.thread[w], self) << w;
                EXPECT_EQ(calls.order[w], w);
            } else {
                EXPECT_EQ(calls.thread[w], pool_->threads[w]->index) << w;
            }
        }
    }
}

TEST(ChunkedServiceOneWorker, AOneWorkerPoolNeverHandsOff) {
    ServiceThreadVector pool(1, stdout, stdout);
    ASSERT_EQ(pool.workers, 1);
    Calls calls;
    pool.chunked_service(record, &calls, 1 << 20, "One", 1);
    EXPECT_EQ(calls.thread[1], thread_index());
    EXPECT_EQ(calls.first[1], 1);
    EXPECT_EQ(calls.last[1], 1 << 20);
}

/// Where the chunks run on the calling thread: work below the grain on the
/// job thread, and a call nested on one of the pool's own workers (chunked,
/// or one index at a time). All three walk the chunks the same way.
struct Place {
    const char* name;
    void (*run)(ServiceThreadVector& pool, Calls& calls, const char* label);
};

const Place places[] = {
    {"small work on the job thread",
     [](ServiceThreadVector& pool, Calls& calls, const char* label) {
         pool.chunked_service(record, &calls, 40, label, 4096);
     }},
    {"chunked call on a worker",
     [](ServiceThreadVector& pool, Calls& calls, const char* label) {
         on_worker(pool, [&] { pool.parallel_service(record, &calls, 40, label); });
     }},
    {"one index at a time on a worker",
     [](ServiceThreadVector& pool, Calls& calls, const char* label) {
         on_worker(pool, [&] { pool.sequential_service(record, &calls, 4, label); });
     }},
};

// As on the workers: every chunk runs, the highest-numbered failure is
// thrown (an exception of any kind becomes an error), a fault becomes an
// error of category 1, and the next call is clean.
TEST_F(ChunkedService, ErrorsAndFaultsComeBackAsAWorkersWould) {
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        // One index at a time, every index is handed as worker 1.
        const bool one_by_one = place.run == places[2].run;
        Calls calls;
        calls.fail_chunk[0] = 2;
        calls.fail_chunk[1] = 3;
        if (one_by_one) calls.fail_chunk[0] = calls.fail_chunk[1] = 0;
        calls.int_chunk = one_by_one ? 0 : 4;
        if (!one_by_one) {
            try {
                place.run(*pool_, calls, "Fails");
                ADD_FAILURE() << "no error";
            } catch (const RTException& e) {
                EXPECT_STREQ(e.message.get(), "ServiceThread (Fails) Caught INT exception: 7\n");
            }
            EXPECT_EQ(calls.ran, 4);
            EXPECT_NE(log_.text().find("errmsg: fail 3\n"), std::string::npos) << log_.text();
        }

        Calls faulty;
        faulty.fault_chunk = one_by_one ? 1 : 2;
        testing::internal::CaptureStdout();
        try {
            place.run(*pool_, faulty, "Segv");
            ADD_FAILURE() << "no error";
        } catch (const RTException& e) {
            EXPECT_EQ(e.category, stop_exec);
            EXPECT_NE(std::string(e.message.get()).find("Memory Protection Fault SIGNAL 11"),
                      std::string::npos)
                << e.message.get();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(faulty.ran, 4);

        Calls clean;
        EXPECT_NO_THROW(place.run(*pool_, clean, "Clean"));
        EXPECT_EQ(clean.ran, 4);
        EXPECT_EQ(pool_->error.category, 0);
        // The trace stack of the thread that ran the chunks is back where it
        // was: a later traced call pops cleanly.
        EXPECT_NO_THROW(place.run(*pool_, clean, "Again"));
    }
}

// A 201-entry dot product and norm on the 4-worker pool give the same bits
// on this thread as with every chunk handed to a worker.
TEST_F(ChunkedService, SmallReductionsAreBitForBitThoseOfTheWorkers) {
    DVector x, a;
    x.resize(201, -1);
    a.resize(201, -1);
    for (int k = 1; k <= 201; ++k) {
        x[k] = std::sin(0.37 * k) * 1e3 + 1.0 / k;
        a[k] = std::cos(1.3 * k) / 7.0;
    }
    ASSERT_TRUE(pool_->runs_inline(201, service_grain::elements));
    const double dot_here = parallel::dot(x, a, 0, pool_.get());
    const double self_here = parallel::selfdot(x, 0, pool_.get());
    const double norm_here = parallel::pnorm(x, 2, 0, pool_.get());
    const int grain = service_grain::elements;
    service_grain::elements = 1;
    const double dot_pooled = parallel::dot(x, a, 0, pool_.get());
    const double self_pooled = parallel::selfdot(x, 0, pool_.get());
    const double norm_pooled = parallel::pnorm(x, 2, 0, pool_.get());
    service_grain::elements = grain;
    EXPECT_EQ(dot_here, dot_pooled);
    EXPECT_EQ(self_here, self_pooled);
    EXPECT_EQ(norm_here, norm_pooled);
}

}  // namespace
