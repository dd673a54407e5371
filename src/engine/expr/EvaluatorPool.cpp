/*
 * Gives a thread its own set of reusable evaluators and ties them to the problem it serves. The
 * pool is created on first request with all evaluators built but unbound, so attach must run
 * before they can work on a problem. Name lookups go through the current thread's context to the
 * names stored by that attach.
 */
#include "expr/EvaluatorPool.h"

#include <mutex>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"

const ProblemNames* thread_problem_names() {
    const ThreadContext* ctx = current_context();
    if (!ctx || !ctx->evaluator_pool) return nullptr;
    return ctx->evaluator_pool->names;
}

const BString* name_entry(const BStringVector* list, int k) {
    if (!list || k < 1 || k > list->count) return nullptr;
    return &(*list)[k];
}

void EvaluatorStack::fill() {
    for (int k = 1; k <= capacity; ++k) {
        // Filled positions are kept, so a repeated fill leaks nothing.
        if (!slots[k]) slots[k] = new Evaluator();
    }
    top = 0;
}

void EvaluatorStack::free() {
    for (int k = 1; k <= capacity; ++k) {
        delete slots[k];
        slots[k] = nullptr;
    }
    top = 0;
}

int EvaluatorStack::position(const Evaluator* evaluator) const {
    // Positions above top are not searched: with top at 3, an evaluator in slot 5 yields 0.
    for (int k = top; k >= 1; --k) {
        if (slots[k] == evaluator) return k;
    }
    return 0;
}

EvaluatorPool::EvaluatorPool() {
    stack.fill();
}

EvaluatorPool::~EvaluatorPool() noexcept {
    stack.free();
}

void EvaluatorPool::attach(PDEData** slot) {
    problem = slot;
    // The names pointer is copied now, so a later change of the slot's content reaches it only
    // through another attach.
    names = slot ? *slot : nullptr;
    stack.top = 0;
    for (int k = 1; k <= EvaluatorStack::capacity; ++k) {
        if (stack.slots[k]) stack.slots[k]->attach(slot);
    }
}

void EvaluatorPool::install_deleter() {
    // Once for the process: a thread that frees its pool created it here
    // first, so the once-only store is visible to it.
    static std::once_flag installed;
    std::call_once(installed, [] {
        runtime_settings().free_evaluator_pool = [](EvaluatorPool* pool) { delete pool; };
    });
}

EvaluatorPool& EvaluatorPool::of_thread(ThreadContext& ctx) {
    install_deleter();
    if (!ctx.evaluator_pool) ctx.evaluator_pool = new EvaluatorPool();
    return *ctx.evaluator_pool;
}

void EvaluatorPool::free_of_thread(ThreadContext& ctx) {
    delete ctx.evaluator_pool;
    // Clearing the pointer prevents a second delete and lets of_thread build a new pool.
    ctx.evaluator_pool = nullptr;
}
