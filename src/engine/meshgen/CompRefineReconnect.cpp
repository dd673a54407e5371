// Reconnection of a moving mesh between time steps: the cycles, the
// priority list of candidates, and the bookkeeping of what each change
// touched, so that later cycles score only that.

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/Domain.h"
#include "domain/Region.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "meshgen/CompRefine.h"
#include "meshgen/Reconnect.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// Improves a moving mesh by local changes to its connections, in a set number of cycles.
// do_reconnections marks the whole mesh as relinked; each cycle then moves the relinked sets into
// the reval sets and walks the run's list of kinds. For each kind, evaluate_kind scores the marked
// entities into mesh.priority and apply carries out the entries from the largest gain down. The
// triangle operations report changed cells through relink_cell, which refreshes their geometry and
// sets the bits that both later scoring and the busy test read. The sets and the priority list
// live in the mesh and carry this state between calls.
PDEData* run_of(const CompMesh& mesh) {
    return mesh.pdedata != nullptr ? *mesh.pdedata : nullptr;
}

/// The run's switch of the kind: some region allows it.
bool kind_on(const CompMesh& mesh, int kind) {
    // Without a run no kind is on, so a mesh that stands alone files no candidates.
    const PDEData* run = run_of(mesh);
    if (run == nullptr) return false;
    switch (kind) {
        case SWAPLEG:
            return run->SWAP != 0;
        case SPLITLEG:
            return run->SPLIT != 0;
        case INSERTNODE:
            return run->INSERT != 0;
        case PURGENODE:
            return run->PURGE != 0;
        case RECENTERNODE:
            return run->RECENTER != 0;
        default:
            return false;
    }
}

// The link sets hold side numbers in 2D and leg numbers otherwise, so their size follows the
// dimension.
int links_of(const CompMesh& mesh) {
    return mesh.dim == 2 ? mesh.nsides : mesh.nlegs;
}

void size_set(BitVector& set, const char* name, int n) {
    set.name = name;
    set.resize(n, n);
}

/// The evaluate-all step shared by every kind: scores each entity of the
/// kind's "reval" or "relinked" set in ascending order and files those with
/// gain above 1; then the ascending order of the gains.
template <class Score>
int evaluate_all(CompMesh& mesh, int kind, const BitVector& reval, const BitVector& relinked,
                 Score score) {
    if (!kind_on(mesh, kind)) return 0;
    auto& p = mesh.priority;
    // The lists run in parallel: entry k of Gwate, kind and entity together describes one
    // candidate, so they are emptied together.
    p.Gwate.length = 0;
    p.kind.length = 0;
    p.entity.length = 0;
    p.order.length = 0;
    // The union of both sets is scored: reval holds what the cycle before changed, relinked what
    // earlier kinds of this cycle changed so far. Either set may be the longer one.
    const int n = std::max(reval.length, relinked.length);
    for (int e = 1; e <= n; ++e) {
        if (!reval.test(e) && !relinked.test(e)) continue;
        double gain = 0;
        // A gain of exactly 1 is not filed, and neither is a NaN, since the comparison is then
        // false.
        if (score(e, gain) == RECONNECTOK && gain > 1) {
            CompRefine::push_priority(mesh, kind, e, gain);
        }
    }
    // Stable: of equal gains the one filed last is applied first.
    const int m = p.Gwate.length;
    std::vector<int> index(static_cast<size_t>(m));
    std::iota(index.begin(), index.end(), 1);
    std::stable_sort(index.begin(), index.end(),
                     [&](int a, int b) { return p.Gwate[a] < p.Gwate[b]; });
    // order holds entry numbers from the smallest gain to the largest, counted from 1 while index
    // counts from 0. Gains 1.5, 3 and 1.5 in entries 1, 2 and 3 give the order 1, 3, 2; the caller
    // reads it from the end and so applies 2, then 3, then 1.
    p.order.resize(m, m);
    for (int k = 1; k <= m; ++k) p.order[k] = index[static_cast<size_t>(k - 1)];
    return m;
}

// Hands one candidate to the operation of its kind and returns that operation's result code. Any
// dimension other than 2 goes to the 3D operations. NORECONNECT is merely refused, while an
// unknown tag ends in Exec_Error.
int apply(CompMesh& mesh, int kind, int entity, Evaluator& evaluator) {
    const bool two = mesh.dim == 2;
    switch (kind) {
        case NORECONNECT:
            return BLOCKED;
        case SWAPLEG:
            return two ? CompRefine_2d::swap_side(mesh, entity, evaluator)
                       : CompRefine_3d::swap_leg(mesh, entity, evaluator);
        case SPLITLEG:
            return two ? CompRefine_2d::split_side(mesh, entity, evaluator)
                       : CompRefine_3d::split_leg(mesh, entity, evaluator);
        case INSERTNODE:
            return two ? CompRefine_2d::insert_2dnode(mesh, entity, evaluator)
                       : CompRefine_3d::insert_3dnode(mesh, entity, evaluator);
        case PURGENODE:
            return two ? CompRefine_2d::purge_2dnode(mesh, entity, evaluator)
                       : CompRefine_3d::purge_3dnode(mesh, entity, evaluator);
        case RECENTERNODE:
            return two ? CompRefine_2d::recenter_2dnode(mesh, entity, evaluator)
                       : CompRefine_3d::recenter_3dnode(mesh, entity, evaluator);
        default:
            Exec_Error("ILLEGAL RECONNECT TAG");
    }
}

// The evaluators choose between the 2D and 3D scores themselves, so no test of the dimension is
// needed here, even for those that belong to CompRefine_3d.
int evaluate_kind(CompMesh& mesh, int kind) {
    switch (kind) {
        case SWAPLEG:
            return CompRefine::evaluate_swaps(mesh);
        case SPLITLEG:
            return CompRefine_3d::evaluate_splits(mesh);
        case INSERTNODE:
            return CompRefine_3d::evaluate_inserts(mesh);
        case PURGENODE:
            return CompRefine_3d::evaluate_purges(mesh);
        case RECENTERNODE:
            return CompRefine::evaluate_recenters(mesh);
        default:
            return 0;
    }
}

}  // namespace

// A cell counts as busy once it has been relinked in the current cycle. Gains scored before that
// change no longer describe it, so the operations that ask here refuse it; its bit moves to the
// reval set when the next cycle starts.
bool CompRefine::busy(const CompMesh& mesh, int cell) {
    return mesh.relinkedcells.test(cell) != 0;
}

// The run's list for the kind decides when it has an entry for the region; otherwise the region's
// own flag in the domain does. With a list of 4 entries, regions 0 to 3 are settled by the run and
// region 4 by the domain.
bool CompRefine::region_allows(const CompMesh& mesh, int kind, int region) {
    const PDEData* run = run_of(mesh);
    if (run != nullptr) {
        // Indexed by kind, as is flags below, so the tags must run from 1 to 5 in the order swap,
        // split, insert, purge, recenter. Slot 0 is a filler.
        const std::vector<uint8_t>* lists[6] = {nullptr,          &run->swaplegs,
                                                &run->splitlegs,  &run->insertnodes,
                                                &run->purgenodes, &run->recenternodes};
        const std::vector<uint8_t>* list = kind >= 1 && kind <= 5 ? lists[kind] : nullptr;
        if (list != nullptr && region >= 0 && static_cast<size_t>(region) < list->size()) {
            return (*list)[static_cast<size_t>(region)] != 0;
        }
    }
    if (mesh.domain == nullptr || region < 1 || region > mesh.domain->regions.count) return false;
    const Region& r = *mesh.domain->regions[region];
    const uint8_t flags[6] = {0, r.swap, r.split, r.insert, r.purge, r.recenter};
    return kind >= 1 && kind <= 5 && flags[kind] != 0;
}

// Appends one candidate. The three pushes must stay together, because the entry number that order
// stores later is used to index all the lists.
void CompRefine::push_priority(CompMesh& mesh, int kind, int entity, double gain) {
    auto& p = mesh.priority;
    p.Gwate.name = "Gwate";
    p.kind.name = "kind";
    p.entity.name = "entity";
    p.Gwate.push(gain);
    p.kind.push(static_cast<uint8_t>(kind));
    p.entity.push(entity);
}

// To be called after a cell's nodes and sides are final: it recomputes the cell's geometry from
// them and marks the cell, its nodes and its links for scoring. Marking the cell also makes it
// busy for the rest of the cycle.
void CompRefine::relink_cell(CompMesh& mesh, int cell, Evaluator& evaluator) {
    mesh.relinkedcells.set(cell);
    for (int k = 1; k <= mesh.nvert; ++k) mesh.relinkednodes.set(mesh.nodix(cell, k));
    if (mesh.dim == 2) {
        cell_circles(mesh, cell, evaluator);
        if (mesh.validsides) {
            for (int k = 1; k <= 3; ++k) {
                // relinkedlegs holds side numbers in 2D. Only positive numbers name a side that
                // can be marked.
                if (mesh.sidix(cell, k) > 0) mesh.relinkedlegs.set(mesh.sidix(cell, k));
            }
        }
    } else if (mesh.dim == 3) {
        CompRefine_3d::get_cell_reconnect_data_3d(mesh, cell, evaluator);
        if (mesh.validlegs) {
            for (int k = 1; k <= 6; ++k) {
                if (mesh.legix(cell, k) > 0) mesh.relinkedlegs.set(mesh.legix(cell, k));
            }
        }
    }
}

// Swaps and splits are scored per link, inserts per cell, purges and recenters per node. The pair
// of sets passed to evaluate_all must match the kind of number its score function expects.
int CompRefine::evaluate_swaps(CompMesh& mesh) {
    TraceScope trace("CompRefine::evaluate_swaps", mesh.ThreadIndex);
    return evaluate_all(mesh, SWAPLEG, mesh.revallinks, mesh.relinkedlegs, [&](int e, double& g) {
        return mesh.dim == 2 ? CompRefine_2d::evaluate_swapside(mesh, e, g)
                             : CompRefine_3d::evaluate_swapleg(mesh, e, g);
    });
}

int CompRefine_3d::evaluate_splits(CompMesh& mesh) {
    TraceScope trace("CompRefine_3d::evaluate_splits", mesh.ThreadIndex);
    return evaluate_all(mesh, SPLITLEG, mesh.revallinks, mesh.relinkedlegs, [&](int e, double& g) {
        return mesh.dim == 2 ? CompRefine_2d::evaluate_splitside(mesh, e, g)
                             : CompRefine_3d::evaluate_splitleg(mesh, e, g);
    });
}

int CompRefine_3d::evaluate_inserts(CompMesh& mesh) {
    TraceScope trace("CompRefine_3d::evaluate_inserts", mesh.ThreadIndex);
    return evaluate_all(
        mesh, INSERTNODE, mesh.revalcells, mesh.relinkedcells, [&](int e, double& g) {
            return mesh.dim == 2 ? CompRefine_2d::evaluate_insert_2dnode(mesh, e, g)
                                 : CompRefine_3d::evaluate_insert_3dnode(mesh, e, g);
        });
}

int CompRefine_3d::evaluate_purges(CompMesh& mesh) {
    TraceScope trace("CompRefine_3d::evaluate_purges", mesh.ThreadIndex);
    return evaluate_all(mesh, PURGENODE, mesh.revalnodes, mesh.relinkednodes,
                        [&](int e, double& g) {
                            return mesh.dim == 2 ? CompRefine_2d::evaluate_purge_2dnode(mesh, e, g)
                                                 : CompRefine_3d::evaluate_purge_3dnode(mesh, e, g);
                        });
}

int CompRefine::evaluate_recenters(CompMesh& mesh) {
    TraceScope trace("CompRefine::evaluate_recenters", mesh.ThreadIndex);
    return evaluate_all(
        mesh, RECENTERNODE, mesh.revalnodes, mesh.relinkednodes, [&](int e, double& g) {
            return mesh.dim == 2 ? CompRefine_2d::evaluate_recenter_2dnode(mesh, e, g)
                                 : CompRefine_3d::evaluate_recenter_3dnode(mesh, e, g);
        });
}

// Runs the cycles and returns how many operations succeeded; refused candidates are not counted.
int CompRefine::do_reconnections(CompMesh& mesh, Evaluator& evaluator) {
    TraceScope trace("CompRefine::do_reconnections", mesh.ThreadIndex);
    PDEData* run = run_of(mesh);
    // Without a run there are no passes, so the loop below does not start and the result is 0.
    const int passes = run != nullptr ? static_cast<int>(run->RECONNECT_PASSES) : 0;
    void* gauge = run != nullptr ? run->page_links[4] : nullptr;
    Progress::start(gauge, "Mesh Reconnect", std::max(passes, 0));
    FILE* out = current_context() != nullptr ? current_context()->out : nullptr;
    if (out != nullptr) std::fprintf(out, "Mesh Reconnect Cycle=%d\n", run ? run->cycle : 0);

    const bool reconnect = run != nullptr && run->reconnect_list;
    if (mesh.dim == 2) {
        boundary_curvature_scale(mesh, evaluator);
        // The circles of all cells are built before the first scoring, since the insert and
        // recenter scores read them; afterwards relink_cell refreshes only the cells that changed.
        if (reconnect) build_circles(mesh, evaluator);
    } else if (mesh.dim == 3) {
        CompRefine_3d::boundary_curvature_scale3(mesh, evaluator);
        if (reconnect) CompRefine_3d::build_spheres(mesh, evaluator);
    }
    size_set(mesh.revalcells, "revalcells", mesh.ncells);
    size_set(mesh.relinkedcells, "relinkedcells", mesh.ncells);
    size_set(mesh.revalnodes, "revalnodes", mesh.nnodes);
    size_set(mesh.relinkednodes, "relinkednodes", mesh.nnodes);
    size_set(mesh.revallinks, "revallinks", links_of(mesh));
    size_set(mesh.relinkedlegs, "relinkedlegs", links_of(mesh));
    // With everything marked as relinked, the copy at the head of the first cycle turns into a
    // scoring of the whole mesh.
    mesh.relinkedcells.set_range(1, mesh.ncells);
    mesh.relinkednodes.set_range(1, mesh.nnodes);
    mesh.relinkedlegs.set_range(1, links_of(mesh));

    static const std::vector<int32_t> no_order;
    const std::vector<int32_t>& order = run != nullptr ? run->mesh_control_ops : no_order;
    auto stopped = [&] { return run != nullptr && run->stop_code.load() > 102; };
    int count = 0;
    mesh.reconnecting = 1;
    for (int cycle = 1; cycle <= passes; ++cycle) {
        // The copies come before the clearing: they keep what the last cycle changed, and the
        // emptied sets then collect the changes of this one and free its cells from the busy test.
        mesh.revalcells = mesh.relinkedcells;
        mesh.revalnodes = mesh.relinkednodes;
        mesh.revallinks = mesh.relinkedlegs;
        mesh.relinkedcells.clear_all();
        mesh.relinkednodes.clear_all();
        mesh.relinkedlegs.clear_all();
        // Kinds run in the order the run lists them. Each gets its own scoring just before it is
        // applied, so it already sees the changes made by the kinds ahead of it.
        for (const int kind : order) {
            evaluate_kind(mesh, kind);
            auto& p = mesh.priority;
            // After a stop nothing more is applied, yet the remaining cycles still run through, so
            // the cycle count and the progress gauge advance to the end.
            if (p.order.length == 0 || stopped()) continue;
            // Read from the end, where the largest gains are. The best candidate claims its cells
            // first, and weaker ones that overlap it may be refused as busy.
            for (int left = p.order.length; left >= 1; --left) {
                if (stopped()) break;
                const int entry = p.order[left];
                const int k = p.kind[entry];
                if (k > RECENTERNODE) Exec_Error("ILLEGAL RECONNECT TAG");
                if (apply(mesh, k, p.entity[entry], evaluator) == RECONNECTOK) ++count;
                // Interrupts and the status row are served once in 64 entries and again at the
                // last one: 130 candidates give calls at left = 129, 65 and 1.
                if ((left - 1) % 64 == 0 && run != nullptr) {
                    run->test_interrupt();
                    run->time_status(run->status_row, false);
                }
            }
        }
        ++mesh.reconnect_cycle;
        Progress::increment(gauge, 1);
    }
    mesh.reconnecting = 0;
    // When every candidate was refused, the mesh has no changes to compress or check.
    if (count > 0) {
        mesh.mesh_compress();
        mesh.check_mesh("AFTER DO_RECONNECTIONS_3D", 319, mesh.debug_level);
    }
    return count;
}
