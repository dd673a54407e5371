#include "expr/Modifier.h"

#include "control/PDEData.h"
#include "runtime/ThreadContext.h"

Modifier::Modifier(PDEData** problem, int region, int stage) {
    init(problem, region, stage);
}

void Modifier::init(PDEData** problem, int region_number, int stage_number) {
    pde = problem;
    thread = static_cast<int16_t>(thread_index());
    simplify_changed = false;
    mark_references = false;
    expand_functions = false;
    depth = 0;
    call_depth = 0;
    class_calls.clear();
    class_args.clear();
    region = region_number;
    stage = stage_number;
}

int Modifier::dimension() const {
    const PDEData* p = problem();
    return p ? p->dimension : 2;
}
