#include "expr/Evaluator.h"

#include <cstdio>

#include "control/PDEData.h"
#include "expr/EvaluatorPool.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/TraceStack.h"

namespace {

/// Work objects held after attach; fewer grow the pools by `pool_growth`.
constexpr int pool_minimum = 16;
constexpr int pool_growth = 50;

/// The calling thread's pool; an engine fault when the thread has none.
EvaluatorPool& pool_of(ThreadContext* ctx) {
    if (!ctx->evaluator_pool) {
        std::snprintf(ctx->buffer, ThreadContext::buffer_size, "Thread %d has no Evaluator Pool",
                      ctx->index);
        Exec_Error(ctx->buffer);
    }
    return *ctx->evaluator_pool;
}

/// The report of a release that breaks the last-in first-out order.
void log_bad_release(ThreadContext* ctx, const EvaluatorStack& stack, const Evaluator* given) {
    const Evaluator* at_top =
        stack.top >= 1 && stack.top <= EvaluatorStack::capacity ? stack.slots[stack.top] : nullptr;
    Log::write_flush(ctx->index, "Thread %d POP_EV[%d] release=%p top=%p\n", ctx->index, stack.top,
                     static_cast<const void*>(given), static_cast<const void*>(at_top));
    FILE* log = Log::stream();
    if (log && ctx->trace) ctx->trace->print_chain(log, 5);
}

}  // namespace

Evaluator::Evaluator()
    : owner(thread_index()), locator(&element.locator), trace_stack(current_context()->trace) {
    frames.name = "frames";
    calls.name = "calls";
    for (LocatorPool& p : squadloc) p.name = "squadloc";
    for (LocatorPool& p : lquadloc) p.name = "lquadloc";
    cse_values.name = "cse_values";
    sum_index.name = "sum_index";
    vector_cse.name = "vector_cse";
}

Evaluator::~Evaluator() noexcept {
    // The object vectors free only their pointer storage on their own.
    basis_work.Release(1);
    matrix_work.Release(1);
    assembly_vectors.Release(1);
    assembly_lists.Release(1);
    assembly_matrices.Release(1);
}

void Evaluator::attach(PDEData** slot) {
    problem = slot;
    status = 0;
    fractional_powers = 0;
    frames.Resize(0, 0);
    calls.resize(0, 0);
    if (slot && *slot) {
        time = (*slot)->current_time;
        solution = (*slot)->current_solution;
    }
    if (basis_work.limit < pool_minimum || matrix_work.limit < pool_minimum) {
        basis_work.extend(pool_growth);
        matrix_work.extend(pool_growth);
    }
    context_tree = nullptr;
    tangent_list = nullptr;
    locator = &element.locator;
    tangent_sign = 1.0;
    trace_stack = current_context()->trace;
}

namespace {

/// An evaluator goes back with no call in progress: an error raised inside a
/// function body leaves its frames behind, and the next borrower's calls
/// would start from that depth.
void clear_calls(Evaluator& e) {
    e.frames.Resize(0, 0);
    e.calls.resize(0, 0);
}

}  // namespace

Evaluator* Evaluator::get_evaluator(int owner) {
    ThreadContext* ctx = trace_context(owner, "Evaluator::get_evaluator");
    EvaluatorStack& stack = pool_of(ctx).stack;
    if (stack.top >= EvaluatorStack::capacity) Exec_Error("Too many Evaluators");
    Evaluator* e = stack.slots[stack.top + 1];
    ++stack.top;
    e->owner = ctx->index;
    e->fractional_powers = 0;
    e->trace_stack = ctx->trace;
    return e;
}

Evaluator* Evaluator::get_mesh_evaluator(const ElementMesh& mesh, SolutionSet* set, int owner,
                                         double t) {
    Evaluator* e = get_evaluator(owner);
    e->bind_mesh(mesh);
    e->set_solution(set, t);
    return e;
}

void Evaluator::release_evaluator(Evaluator* evaluator) {
    TRACE("Evaluator::pop_ev");
    ThreadContext* ctx = trace_scope_.context();
    EvaluatorStack& stack = pool_of(ctx).stack;
    if (stack.top > 0 && stack.slots[stack.top] == evaluator) {
        clear_calls(*evaluator);
        --stack.top;
        return;
    }
    log_bad_release(ctx, stack, evaluator);
    Exec_Error("Illegal Release of Evaluator");
}

void BorrowedEvaluator::release() {
    Evaluator* e = evaluator_;
    evaluator_ = nullptr;
    if (e) Evaluator::release_evaluator(e);
}

void BorrowedEvaluator::give_back() noexcept {
    Evaluator* e = evaluator_;
    evaluator_ = nullptr;
    if (!e) return;
    ThreadContext* ctx = current_context();
    if (!ctx->evaluator_pool) return;
    EvaluatorStack& stack = ctx->evaluator_pool->stack;
    // Not among the borrowed: the pool was attached again since.
    const int at = stack.position(e);
    if (at == 0) return;
    if (at < stack.top) {
        // Newer evaluators are still out: their borrowers left without giving
        // them back (an error passed through code without a guard). They go
        // back first; outside an error it is a fault of order, logged only,
        // since a destructor must not throw.
        log_bad_release(ctx, stack, e);
    }
    for (int k = at; k <= stack.top; ++k)
        if (stack.slots[k]) clear_calls(*stack.slots[k]);
    stack.top = at - 1;
}
