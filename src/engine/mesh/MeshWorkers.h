#pragma once
/// The run's worker pool for the mesh's own loops over cells or nodes whose
/// items are independent: each item writes only a slot of its own, and the
/// caller takes the slots in item order, so a loop gives the same answer on
/// any number of workers. Small loops, and meshes of no run, stay on the
/// calling thread.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "runtime/ServiceThread.h"

class PDEData;

namespace mesh_workers {

/// Below this many items a pool call costs more than it saves. Tests lower
/// it to run small meshes on the pool.
inline int min_items = 4096;

/// The run's pool when it has two workers or more, n is at least
/// `min_items`, the caller is the mesh's own thread `owner` and is not a
/// worker of that pool (a plot's mesh is built on one); null otherwise (run
/// the loop on the calling thread).
ServiceThreadVector* pool_for(PDEData* const* problem, ThreadIndex owner, int n);

/// Runs body(first, last, worker) over 1..n, one contiguous range per
/// worker (worker numbers 1..pool.workers). The body must write only what
/// its range owns.
template <class Body>
void for_ranges(ServiceThreadVector& pool, int n, Body& body, const char* label) {
    auto job = [](void* record, int32_t first, int32_t last, int32_t worker, ThreadIndex) {
        (*static_cast<Body*>(record))(first, last, worker);
        return 0;
    };
    pool.parallel_service(job, &body, n, label);
}

/// The lowest i in 1..n for which fails(i) holds, n + 1 when none does: on
/// the pool when one is given, each range stopping at its own first.
template <class Test>
int first_failing(ServiceThreadVector* pool, int n, const Test& fails, const char* label) {
    if (pool == nullptr) {
        for (int i = 1; i <= n; ++i) {
            if (fails(i)) return i;
        }
        return n + 1;
    }
    std::vector<int> found(static_cast<size_t>(pool->workers) + 1, n + 1);
    auto body = [&](int first, int last, int worker) {
        for (int i = first; i <= last; ++i) {
            if (fails(i)) {
                found[static_cast<size_t>(worker)] = i;
                return;
            }
        }
    };
    for_ranges(*pool, n, body, label);
    return *std::min_element(found.begin(), found.end());
}

}  // namespace mesh_workers
