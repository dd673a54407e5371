// The runtime's DEBUG-selector lookup, answered by the problem the calling
// thread's evaluator pool serves.

#include "control/PDEData.h"
#include "control/RunLinks.h"
#include "expr/EvaluatorPool.h"
#include "runtime/RuntimeSettings.h"

void install_debug_flag_link() {
    runtime_settings().debug_flag_of = [](EvaluatorPool* pool, const char* name) {
        if (!pool || !pool->problem || !*pool->problem) return 0;
        return (*pool->problem)->getdbflag(name);
    };
}
