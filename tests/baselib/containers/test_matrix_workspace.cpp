// The per-thread dense work record: created empty on first use, one per
// thread, reused without allocation, and freed with its members.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "MatrixTesting.h"
#include "containers/DMatrix.h"
#include "containers/DenseEigen.h"
#include "containers/DenseSolve.h"
#include "containers/MatrixWorkspace.h"
#include "runtime/FaultGuard.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"

namespace {

using MatrixWorkspaceTest = ByteBalanced;

TEST_F(MatrixWorkspaceTest, CreatedEmptyOnFirstUseAndFreedWithItsMembers) {
    // The test needs a thread that has no record yet. The other tests here free the calling
    // thread's record at their end, and a new test has to do the same.
    ASSERT_EQ(ctx->matrix_work, nullptr);
    MatrixWorkspace& w = matrix_workspace();
    EXPECT_EQ(ctx->matrix_work, &w);
    EXPECT_EQ(&matrix_workspace(ctx), &w);  // the same record on every call
    for (const DVector* v :
         {&w.scratch1, &w.scratch2, &w.diagonal, &w.increments, &w.eigenvalues}) {
        // A limit of 0 and an owner of -1 show that creating the record allocates no member
        // storage and ties no member to a thread.
        EXPECT_EQ(v->limit, 0);
        EXPECT_EQ(v->name, nullptr);
        EXPECT_EQ(v->owner, -1);
    }
    for (const LVector* v : {&w.pivot_marks, &w.pivot_rows, &w.pivot_columns}) {
        EXPECT_EQ(v->limit, 0);
        EXPECT_EQ(v->owner, -1);
    }
    for (const DMatrix* m : {&w.spare, &w.eigenvectors, &w.copy}) {
        EXPECT_EQ(m->Lim, 0);
        EXPECT_EQ(m->name, nullptr);
        EXPECT_EQ(m->owner, -1);
    }
    // Using it allocates; freeing gives every byte back and clears the pointer.
    DMatrix a;
    a.Create(3, 3, 0);
    a.set_diagonal(1, 4);
    DMatrix r;
    ASSERT_EQ(inverse_root(r, a, 1, w), 1);
    EXPECT_GT(w.copy.Lim, 0);
    free_matrix_work();
    EXPECT_EQ(ctx->matrix_work, nullptr);
    free_matrix_work();  // nothing to free
    a.Release();
    r.Release();
}

TEST_F(MatrixWorkspaceTest, RepeatedCallsOfOneSizeAllocateNothing) {
    MatrixWorkspace& w = matrix_workspace();
    DMatrix a, r;
    a.Create(4, 4, 0);
    a.set_diagonal(0.5, 3);
    r = a;
    ASSERT_EQ(invert(r, w), 1);
    ASSERT_EQ(inverse_root(r, a, 1, w), 1);
    // The baseline is taken after one round of both calls, since the first round is what sizes the
    // work members and r.
    const int64_t after_first = ctx->bytes;
    for (int k = 0; k < 3; ++k) {
        // invert replaces r by its inverse, so r has to be refilled from a before the next round.
        // The copy fits the storage r already has.
        r = a;
        ASSERT_EQ(invert(r, w), 1);
        ASSERT_EQ(inverse_root(r, a, 1, w), 1);
    }
    EXPECT_EQ(ctx->bytes, after_first);
    free_matrix_work();
}

/// Each worker takes its own record, inverts with it and reports where it is.
struct WorkerRecords {
    // Workers are numbered from 1, so four of them need five slots and slot 0 stays unused.
    MatrixWorkspace* record[5] = {};
    double inverse[5] = {};
};

// A worker writes just the slot with its own number, so the shared job needs no lock. The matrix
// is 2 * worker on its diagonal and 0 elsewhere; worker 4 inverts 8 and stores 0.125.
int use_record(void* data, int32_t first, int32_t last, int32_t worker, ThreadIndex thread) {
    auto* job = static_cast<WorkerRecords*>(data);
    if (first > last) return 0;
    MatrixWorkspace& w = matrix_workspace(context_at(thread));
    job->record[worker] = &w;
    DMatrix m;
    m.Create(2, 2, 0);
    m.set_diagonal(0, 2.0 * worker);
    invert(m, w);
    job->inverse[worker] = m(1, 1);
    // Released here so that the work record is the one thing the worker still holds when it
    // returns.
    m.Release();
    return 0;
}

// Runs on the worker whose record it frees, and returns 1 if the context still points to a record
// afterwards.
int free_record(void*, int32_t, int32_t, int32_t, ThreadIndex thread) {
    ThreadContext* c = context_at(thread);
    free_matrix_work(c);
    return c->matrix_work == nullptr ? 0 : 1;
}

TEST_F(MatrixWorkspaceTest, EveryThreadHasItsOwnRecord) {
    platform::set_signals();
    ServiceThreadVector pool(4, stdout, stdout);
    ASSERT_EQ(pool.workers, 4);
    WorkerRecords job;
    // 16 indices give each of the four workers a non-empty chunk.
    pool.parallel_service(use_record, &job, 16, "use_record");
    // The calling thread takes a record too, so the comparison covers five threads and not just
    // the four workers.
    MatrixWorkspace* mine = &matrix_workspace();
    for (int i = 1; i <= 4; ++i) {
        ASSERT_NE(job.record[i], nullptr);
        EXPECT_NE(job.record[i], mine);
        for (int k = 1; k < i; ++k) EXPECT_NE(job.record[i], job.record[k]);
        EXPECT_EQ(job.inverse[i], 0.5 / i);
        EXPECT_EQ(context_at(pool.threads[i]->index)->matrix_work, job.record[i]);
    }
    // Four indices over four workers hand one to each, so no record is left behind. This has to
    // come before the pool's byte count is expected to be 0.
    pool.parallel_service(free_record, nullptr, 4, "free_record");
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(context_at(pool.threads[i]->index)->matrix_work, nullptr);
        EXPECT_EQ(pool.threads[i]->error.category, 0);
    }
    EXPECT_EQ(pool.thread_bytes(false), 0);
    free_matrix_work();
}

}  // namespace
