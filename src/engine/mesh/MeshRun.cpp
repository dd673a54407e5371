/*
 * Holds the one process-wide function that turns a run into its view.
 */
#include "mesh/MeshRun.h"

#include <atomic>

namespace {
std::atomic<MeshRunOf> g_mesh_run_of{nullptr};
}  // namespace

void set_mesh_run_of(MeshRunOf of) {
    g_mesh_run_of.store(of, std::memory_order_release);
}

MeshRun* mesh_run_of(PDEData* run) {
    if (run == nullptr) return nullptr;
    // A single load, so test and call use the same pointer.
    const MeshRunOf of = g_mesh_run_of.load(std::memory_order_acquire);
    return of != nullptr ? of(run) : nullptr;
}
