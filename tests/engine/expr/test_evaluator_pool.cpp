// The per-thread evaluator pool: construction and attach to a problem, the
// last-in first-out borrowing with its two errors, the owner of a borrowed
// evaluator, the scope guard that gives evaluators back on every way out,
// and the pool's life in a thread context.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ErrorChecks.h"
#include "LogCapture.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorPool.h"
#include "runtime/BThread.h"
#include "runtime/RTException.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// A mesh of one dimension whose bases the context only keeps by pointer.
class FlatMesh : public ElementMesh {
public:
    const Basis* solution_basis() const override { return nullptr; }
    const Basis* geometric_basis() const override { return nullptr; }
    const Basis* straight_basis() const override { return nullptr; }
    // The solution and geometric counts are equal, so the NCOF check of 3 in the binding test
    // holds whichever of the two is taken.
    int solution_ndof() const override { return 3; }
    int geometric_ndof() const override { return 3; }
    int mesh_dimension() const override { return 2; }
    int geometric_order() const override { return 1; }
    uint8_t axial() const override { return 0; }
};

/// The calling thread gets a fresh pool for the test; its own comes back.
class Pool : public testing::Test, public ErrorChecks {
public:
    // Saves the context's pool and output before replacing them, because the thread context
    // outlives the test and TearDown has to put both back.
    void SetUp() override {
        ctx_ = current_context();
        saved_ = ctx_->evaluator_pool;
        saved_out_ = ctx_->out;
        ctx_->out = out_.get();
        pool_ = std::make_unique<EvaluatorPool>();
        ctx_->evaluator_pool = pool_.get();
    }
    // Runs before the fixture's members are destroyed, so the context no longer points at out_ or
    // pool_ when they are freed.
    void TearDown() override {
        ctx_->evaluator_pool = saved_;
        ctx_->out = saved_out_;
    }

    // Positions count from 1 and top is the number lent out, so slots[top] is the newest loan and
    // slots[1] the first to be lent.
    EvaluatorStack& stack() { return pool_->stack; }

    ThreadContext* ctx_ = nullptr;
    EvaluatorPool* saved_ = nullptr;
    FILE* saved_out_ = nullptr;
    MemoryFile out_;
    std::unique_ptr<EvaluatorPool> pool_;
};

TEST_F(Pool, AFreshPoolHoldsTenUnboundEvaluators) {
    EXPECT_EQ(pool_->problem, nullptr);
    EXPECT_EQ(pool_->names, nullptr);
    EXPECT_EQ(stack().top, 0);
    // Position 0 stays null because a top of 0 means that nothing is lent.
    EXPECT_EQ(stack().slots[0], nullptr);
    for (int k = 1; k <= 10; ++k) {
        const Evaluator* e = stack().slots[k];
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->owner, ctx_->index);
        EXPECT_EQ(e->problem, nullptr);
        EXPECT_EQ(e->solution, nullptr);
        EXPECT_EQ(e->time, 0);
        EXPECT_EQ(e->tangent_sign, 1.0);
        // The locator points into the evaluator's own element, so the addresses are compared, not
        // the coordinates.
        EXPECT_EQ(e->locator, &e->element.locator);
        EXPECT_STREQ(e->vquadloc.name, "auto");
        EXPECT_STREQ(e->squadloc[4].name, "squadloc");
        EXPECT_STREQ(e->lquadloc[6].name, "lquadloc");
        // Compares each evaluator with those before it, which covers every pair once and shows ten
        // separate objects.
        for (int j = 1; j < k; ++j) EXPECT_NE(stack().slots[j], e);
    }
}

TEST_F(Pool, AttachGivesEveryEvaluatorTheProblemsTimeAndSolution) {
    PDEData problem;
    // The pool and its evaluators keep the address of this pointer, while names holds the problem
    // itself; hence the checks against &slot and &problem below.
    PDEData* slot = &problem;
    // Only the address of this byte matters: it serves as a recognisable non-null solution pointer
    // and is never read as a SolutionSet here.
    char solution_marker = 0;
    problem.current_time = 2.5;
    problem.current_solution = reinterpret_cast<SolutionSet*>(&solution_marker);
    // State an earlier use left behind.
    Evaluator* used = Evaluator::get_evaluator(ctx_->index);
    // Every field dirtied from here on has a matching check after attach. The evaluator is
    // deliberately not released, so attach also has to bring top from 1 back to 0.
    used->status = Evaluator::divide_trapped | Evaluator::sqrt_trapped;
    used->fractional_powers = 4;
    used->tangent_sign = -1.0;
    used->frames.Resize(2, 2);
    used->calls.resize(2, 2);
    used->vquadloc.resize(1, 0);
    // Taken after the resize, since the address must lie in the list's current storage. Attach
    // must then turn the locator back to the element's own.
    used->locator = &used->vquadloc[1];
    LVector path;
    // The path is local to this test, so a pointer that survived attach would dangle once the test
    // returns.
    used->tangent_list = &path;

    pool_->attach(&slot);
    EXPECT_EQ(stack().top, 0) << "borrowed evaluators come back";
    EXPECT_EQ(pool_->problem, &slot);
    EXPECT_EQ(pool_->names, &problem);
    for (int k = 1; k <= 10; ++k) {
        const Evaluator* e = stack().slots[k];
        EXPECT_EQ(e->problem, &slot);
        EXPECT_EQ(e->time, 2.5);
        EXPECT_EQ(e->solution, problem.current_solution);
        EXPECT_EQ(e->tangent_sign, 1.0);
        EXPECT_EQ(e->status, 0);
        EXPECT_EQ(e->fractional_powers, 0);
        EXPECT_EQ(e->frames.count, 0);
        EXPECT_EQ(e->calls.length, 0);
        EXPECT_EQ(e->tangent_list, nullptr);
        EXPECT_EQ(e->context_tree, nullptr);
        EXPECT_EQ(e->locator, &e->element.locator);
        // The limit is a capacity, so attach has to guarantee at least 16 and may leave more.
        EXPECT_GE(e->basis_work.limit, 16);
        EXPECT_GE(e->matrix_work.limit, 16);
    }
    // A second attach keeps pools that already hold enough.
    const int held = used->basis_work.limit;
    pool_->attach(&slot);
    EXPECT_EQ(used->basis_work.limit, held);
}

TEST_F(Pool, TenNestedBorrowsSucceedAndTheEleventhRaises) {
    // Entry 0 is unused, so that taken[k] lines up with slots[k].
    Evaluator* taken[11] = {};
    for (int k = 1; k <= 10; ++k) {
        taken[k] = Evaluator::get_evaluator(ctx_->index);
        EXPECT_EQ(taken[k], stack().slots[k]);
        EXPECT_EQ(stack().top, k);
    }
    // All ten are out, so the borrow must fail before it moves top; otherwise top would pass the
    // last slot.
    const std::string message = error_of([&] { Evaluator::get_evaluator(ctx_->index); });
    EXPECT_TRUE(contains(message, "Too many Evaluators")) << message;
    EXPECT_EQ(stack().top, 10) << "the pool is unchanged";
    // Counts down because a release accepts only the newest loan; going up from 1 would raise at
    // the first call.
    for (int k = 10; k >= 1; --k) Evaluator::release_evaluator(taken[k]);
    EXPECT_EQ(stack().top, 0);
    EXPECT_EQ(Evaluator::get_evaluator(ctx_->index), taken[1]) << "the same one again";
    Evaluator::release_evaluator(taken[1]);
}

TEST_F(Pool, ABorrowedEvaluatorKeepsItsBindingsAndGetsAZeroPowerCount) {
    Evaluator* e = Evaluator::get_evaluator(ctx_->index);
    char marker = 0;
    // Borrowing resets the power count but neither the time nor the solution, so a borrower that
    // needs other values must set them itself, as get_mesh_evaluator does below.
    e->set_solution(reinterpret_cast<SolutionSet*>(&marker), 7.0);
    e->fractional_powers = 3;
    Evaluator::release_evaluator(e);
    Evaluator* again = Evaluator::get_evaluator(ctx_->index);
    ASSERT_EQ(again, e);
    EXPECT_EQ(again->time, 7.0);
    EXPECT_EQ(again->solution, reinterpret_cast<SolutionSet*>(&marker));
    EXPECT_EQ(again->fractional_powers, 0);

    FlatMesh mesh;
    Evaluator* bound = Evaluator::get_mesh_evaluator(mesh, nullptr, ctx_->index, 1.5);
    EXPECT_EQ(bound->element.mesh, &mesh);
    EXPECT_EQ(bound->element.NCOF, 3);
    EXPECT_EQ(bound->solution, nullptr);
    EXPECT_EQ(bound->time, 1.5);
    // The mesh evaluator was borrowed while `again` was still out, so it is the newer loan and has
    // to go back first.
    Evaluator::release_evaluator(bound);
    Evaluator::release_evaluator(again);
}

// In each case the evaluator given is not the newest loan. With two out and position 1 released,
// for instance, top is 2 and slots[2] is the newest, so the release raises, logs POP_EV[2] and
// leaves top at 2.
TEST_F(Pool, ReleasesOutOfOrderAreLoggedAndRaised) {
    Evaluator alone;
    struct Case {
        int borrowed;  // evaluators out before the release
        int release;   // position released; 0 a stand-alone evaluator
        const char* what;
    };
    for (const Case& c : {Case{2, 1, "the second-newest first"}, Case{0, 0, "into an empty pool"},
                          Case{1, 0, "one the pool never lent"}}) {
        for (int k = 1; k <= c.borrowed; ++k) Evaluator::get_evaluator(ctx_->index);
        Evaluator* given = c.release ? stack().slots[c.release] : &alone;
        LogCapture log;
        const std::string message = error_of([&] { Evaluator::release_evaluator(given); });
        EXPECT_TRUE(contains(message, "Illegal Release of Evaluator")) << c.what << ": " << message;
        char line[128];
        // Formats the pointers with the same %p as the log, so the text agrees on any platform.
        // The newest loan can still be read after the failed release because top has not moved;
        // with nothing borrowed it is null.
        std::snprintf(line, sizeof line, "Thread %d POP_EV[%d] release=%p top=%p\n", ctx_->index,
                      c.borrowed, static_cast<void*>(given),
                      static_cast<void*>(c.borrowed ? stack().slots[c.borrowed] : nullptr));
        EXPECT_TRUE(contains(log.text(), line)) << c.what << ":\n" << log.text();
        EXPECT_TRUE(contains(log.text(), "<-Evaluator::pop_ev")) << "the newest trace entries";
        EXPECT_EQ(stack().top, c.borrowed) << c.what << ": the pool is unchanged";
        // Takes back the loans of this case by hand. Without it the empty-pool case would start
        // with two evaluators still out.
        stack().top = 0;
    }
}

TEST_F(Pool, ABorrowedEvaluatorBelongsToTheBorrowingThread) {
    // The pool and its evaluators are made here; another registered thread
    // borrows from it.
    struct Borrower : BThread {
        EvaluatorPool* pool;
        // Both start at -1, so a run that never happened cannot pass for a real thread index.
        int owner = -1;
        int index_seen = -1;
        Borrower(EvaluatorPool* p) : BThread(stdout, stdout), pool(p) {}
        void run() override {
            // Looked up inside run, where it gives the new thread's context; in the constructor it
            // would still be the creating thread's.
            ThreadContext* ctx = current_context();
            ctx->evaluator_pool = pool;
            Evaluator* e = Evaluator::get_evaluator(ctx->index);
            owner = e->owner;
            index_seen = ctx->index;
            Evaluator::release_evaluator(e);
            // The pool belongs to the test's unique_ptr. Left in the slot, it would be freed by
            // this context's teardown as well.
            ctx->evaluator_pool = nullptr;
        }
    };
    auto pool = std::make_unique<EvaluatorPool>();
    EXPECT_EQ(pool->stack.slots[1]->owner, ctx_->index);
    Borrower thread(pool.get());
    ASSERT_NE(thread.index, 0);
    ASSERT_EQ(thread.start(), 0);
    // The results are plain ints written by the other thread, so they may be read only after the
    // wait.
    thread.wait();
    EXPECT_EQ(thread.index_seen, thread.index);
    EXPECT_EQ(thread.owner, thread.index);
    EXPECT_NE(thread.owner, ctx_->index);
}

TEST_F(Pool, AGuardGivesBackOnEveryWayOut) {
    {
        BorrowedEvaluator e(ctx_->index);
        EXPECT_EQ(stack().top, 1);
        EXPECT_EQ(e.get(), stack().slots[1]);
    }
    EXPECT_EQ(stack().top, 0) << "a normal exit";

    // An error leaves the scope with a second evaluator taken by code without
    // a guard: both come back, newest first, and nothing is raised while the
    // error unwinds.
    {
        LogCapture log;
        try {
            BorrowedEvaluator outer(ctx_->index);
            Evaluator::get_evaluator(ctx_->index);
            throw RTException("EXPORT FAILED.", stop_exec);
        } catch (const RTException& e) {
            EXPECT_STREQ(e.message.get(), "EXPORT FAILED.");
        }
        EXPECT_EQ(stack().top, 0);
        EXPECT_TRUE(contains(log.text(), "POP_EV[2]")) << "the leak is logged:\n" << log.text();
    }
    // The thread goes on: the next borrow and release meet a sound pool.
    Evaluator* next = Evaluator::get_evaluator(ctx_->index);
    EXPECT_EQ(next, stack().slots[1]);
    EXPECT_NO_THROW(Evaluator::release_evaluator(next));

    // Ten guards and an eleventh borrow that fails: all ten come back.
    try {
        // The guards are destroyed in reverse order of declaration, g10 first, which is the
        // newest-first order the pool requires.
        BorrowedEvaluator g1(ctx_->index), g2(ctx_->index), g3(ctx_->index), g4(ctx_->index),
            g5(ctx_->index), g6(ctx_->index), g7(ctx_->index), g8(ctx_->index), g9(ctx_->index),
            g10(ctx_->index);
        EXPECT_EQ(stack().top, 10);
        // The constructor throws, so g11 is never complete and its destructor does not run; only
        // the ten earlier guards give back.
        BorrowedEvaluator g11(ctx_->index);
        ADD_FAILURE() << "the eleventh borrow succeeded";
    } catch (const RTException& e) {
        EXPECT_TRUE(contains(e.message.get(), "Too many Evaluators"));
    }
    EXPECT_EQ(stack().top, 0);
}

TEST_F(Pool, AnExplicitReleaseIsStrictAndLeavesNothingForTheGuard) {
    BorrowedEvaluator outer(ctx_->index);
    {
        BorrowedEvaluator inner(ctx_->index);
        LogCapture log;
        // The outer guard holds slots[1] while slots[2] is the newest loan. An explicit release
        // raises here, whereas the destructor in the previous test only logged.
        const std::string message = error_of([&] { outer.release(); });
        EXPECT_TRUE(contains(message, "Illegal Release of Evaluator")) << message;
        EXPECT_EQ(stack().top, 2);
        inner.release();
        EXPECT_EQ(inner.get(), nullptr);
        EXPECT_EQ(stack().top, 1);
    }
    EXPECT_EQ(stack().top, 1) << "the released guard gives nothing back";
    // `outer` lost its evaluator to the failed release; give it back by hand.
    Evaluator::release_evaluator(stack().slots[1]);

    // A pool attached again while a guard is out: the guard finds nothing to
    // give back.
    {
        BorrowedEvaluator held(ctx_->index);
        // Attaching resets top to 0 although the guard still refers to slots[1]. The next borrow
        // therefore lends that same evaluator again, and after its release the guard's destructor
        // must leave top at 0.
        pool_->attach(nullptr);
        Evaluator* other = Evaluator::get_evaluator(ctx_->index);
        Evaluator::release_evaluator(other);
    }
    EXPECT_EQ(stack().top, 0);
}

TEST_F(Pool, AThreadWithoutPoolCannotBorrow) {
    ctx_->evaluator_pool = nullptr;
    const std::string message = error_of([&] { Evaluator::get_evaluator(ctx_->index); });
    EXPECT_TRUE(contains(message, "has no Evaluator Pool")) << message;
    ctx_->evaluator_pool = pool_.get();
}

TEST(PoolOfThread, ThePoolIsMadeOnceAndFreedWithItsContext) {
    TraceStack trace;
    // Made on the heap so that its teardown runs inside the test; the trace is declared first and
    // outlives it.
    auto* ctx = new ThreadContext(stdout, stdout, &trace, 0);
    EvaluatorPool& pool = EvaluatorPool::of_thread(*ctx);
    EXPECT_EQ(ctx->evaluator_pool, &pool);
    EXPECT_EQ(&EvaluatorPool::of_thread(*ctx), &pool) << "a second start reuses it";
    EXPECT_NE(runtime_settings().free_evaluator_pool, nullptr);
    // Frees the pool and also clears the slot, so that the next of_thread makes a new pool instead
    // of returning the freed one.
    EvaluatorPool::free_of_thread(*ctx);
    EXPECT_EQ(ctx->evaluator_pool, nullptr);
    // Left in the slot, the context's teardown frees it (the sanitizer build
    // reports a leak otherwise).
    EvaluatorPool::of_thread(*ctx);
    delete ctx;
}

}  // namespace
