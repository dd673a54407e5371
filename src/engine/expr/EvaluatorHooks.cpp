#include "expr/EvaluatorHooks.h"

EvaluatorHooks& evaluator_hooks() {
    static EvaluatorHooks hooks;
    return hooks;
}
