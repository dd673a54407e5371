// The choice between the run's worker pool and the calling thread for the
// mesh's independent per-item loops.

#include "mesh/MeshWorkers.h"

#include "expr/MeshRunLink.h"
#include "runtime/ThreadContext.h"

namespace mesh_workers {

ServiceThreadVector* pool_for(PDEData* const* problem, ThreadIndex owner, int n) {
    if (n < min_items || thread_index(owner) != owner) return nullptr;
    const MeshRunLink& link = mesh_run_link();
    if (!link.workers) return nullptr;
    ServiceThreadVector* pool = link.workers(problem ? *problem : nullptr);
    // On a worker of that pool (a plot's) the loop stays on the worker.
    return pool != nullptr && pool->workers >= 2 && !pool->is_own_worker() ? pool : nullptr;
}

}  // namespace mesh_workers
