#include "expr/EvaluatorPool.h"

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
