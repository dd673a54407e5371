// The refinement driver: the one entry through which the solvers adapt the
// computational mesh to the error measure, coarsening far below the merge
// threshold and splitting above the split threshold, pass after pass.

#include <cstdio>

#include "containers/DVector.h"
#include "containers/LVector.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/Domain.h"
#include "domain/Region.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CompRefine.h"
#include "meshgen/CoreRefine.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// Adapts the mesh in repeated passes, each working from one fixed order of the cells by measure. A
// pass walks up from the smallest measure to merge, then down from the largest to split, and then
// raises the merge threshold by half. The SPLITTED and MERGED marks keep the two walks from
// undoing one another, so they are cleared before the first pass and not between passes. Dead
// cells stay in the arrays until a single compression after the last pass, which is why the walks
// test for live cells first.
PDEData* run_of(const CompMesh& mesh) {
    return mesh.pdedata ? *mesh.pdedata : nullptr;
}

/// Cells of a region with a reconnection switch on are never merged: the
/// run's per-region switch, or the region's own switches in the domain.
bool reconnect_region(const PDEData* run, const CompMesh& mesh, int cell) {
    // The run's switches are indexed from 0, the domain's regions from 1, so each lookup has its
    // own range test. Either source alone is enough to bar the cell from merging.
    const int r = mesh.cellreg[cell];
    if (run && r >= 0 && static_cast<size_t>(r) < run->anyreconnect.size() &&
        run->anyreconnect[static_cast<size_t>(r)] != 0)
        return true;
    if (mesh.domain == nullptr || r < 1 || r > mesh.domain->regions.count) return false;
    const Region* region = mesh.domain->regions[r];
    return region != nullptr &&
           (region->split || region->swap || region->insert || region->purge || region->recenter);
}

bool live(const CompMesh& mesh, int cell) {
    return (mesh.cellflags[cell] & CellFlags::LIVE) != 0;
}

/// Some cell, node, side or leg is dead, so a compression is due.
bool any_dead(const CompMesh& mesh) {
    for (int c = 1; c <= mesh.ncells; ++c)
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) return true;
    for (int n = 1; n <= mesh.nnodes; ++n)
        if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) return true;
    if (mesh.validsides)
        for (int s = 1; s <= mesh.nsides; ++s)
            if (!(mesh.sideflags[s] & SideFlags::LIVE)) return true;
    if (mesh.validlegs)
        for (int l = 1; l <= mesh.nlegs; ++l)
            if (!(mesh.legflags[l] & LegFlags::LIVE)) return true;
    return false;
}

/// A measure for every cell; cells without one count as exact.
void fit_measure(CompMesh& mesh) {
    if (mesh.measure.length >= mesh.ncells) return;
    // Only the tail is filled: with 100 measures and 104 cells, entries 101 to 104 become 0 and
    // the first 100 keep their values.
    const int old = mesh.measure.length;
    mesh.measure.resize(mesh.ncells, mesh.ncells);
    for (int c = old + 1; c <= mesh.ncells; ++c) mesh.measure[c] = 0;
}

void timing_line(bool timing, const char* format, int32_t start) {
    // Every line reports the time since the same start, so the figures of later passes include the
    // earlier ones.
    if (!timing) return;
    std::fprintf(current_context()->out, format, GlobalData::timer_ms(start));
}

}  // namespace

int CompRefine::merge_cell(CompMesh& mesh, int cell, double t) {
    switch (mesh.dim) {
        case 1:
            return merge1(mesh, cell, t);
        case 2:
            return merge2(mesh, cell, t);
        case 3:
            return merge3(mesh, cell, t);
        default:
            return 0;
    }
}

// Returns merges plus splits, where a split counts once per cell chosen here, however many cells
// it creates. The order is rebuilt in each pass because merging and splitting change both the
// cells and their measures.
int CompRefine::refine(CompMesh& mesh, int cell_limit, bool merge_allowed, double split_threshold,
                       double merge_threshold) {
    TraceScope trace("CompRefine::refine", mesh.ThreadIndex);
    PDEData* run = run_of(mesh);
    void* gauge = run ? run->page_links[4] : nullptr;
    const bool timing = process_switches().timing.load();
    const int32_t start = timing ? GlobalData::timer_ms(0) : 0;
    LVector korder;
    korder.name = "korder";
    DVector local_work;
    DVector& work = run ? run->work_vectors.get_work(mesh.ncells, mesh.ncells) : local_work;
    DVector numbers;

    // The cap, and this call's SPLITTED and MERGED marks, on live cells.
    fit_measure(mesh);
    // The cap is 16.16 times the split threshold; a threshold of 0.5 gives 8.08.
    const double cap = split_threshold * 1.01 / 0.0625;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!live(mesh, c)) continue;
        mesh.cellflags[c] &= static_cast<uint16_t>(~(CellFlags::SPLITTED | CellFlags::MERGED));
        if (mesh.measure[c] > cap) mesh.measure[c] = cap;
    }

    int merges = 0, splits = 0;
    double merge_t = merge_threshold;
    for (;;) {
        // This pass's order; equal measures go by cell number, so a run
        // refines the same way every time.
        const int n = mesh.ncells;
        fit_measure(mesh);
        work.resize(n, n);
        numbers.resize(n, n);
        for (int c = 1; c <= n; ++c) {
            // The copy freezes the sort values for the pass, while mesh.measure may change as
            // cells are merged and split.
            work[c] = mesh.measure[c];
            numbers[c] = c;
        }
        work.sort_index2(korder, numbers);

        if (merge_allowed) {
            for (int pos = 1; pos <= n; ++pos) {
                const int c = korder[pos];
                if (!live(mesh, c) || reconnect_region(run, mesh, c)) continue;
                // The order ascends, so no later cell can qualify. The frozen value decides where
                // to stop; the current measure decides below whether this cell is merged.
                if (work[c] > merge_t) break;
                if (mesh.cellflags[c] & (CellFlags::SPLITTED | CellFlags::MERGED)) continue;
                if (mesh.measure[c] < merge_t) merges += merge_cell(mesh, c, merge_t);
            }
        }
        timing_line(timing, "Timing: Merge ms=%d\n", start);
        Progress::update(gauge, 0);

        int live_count = mesh.ncells - mesh.deadcells;
        int candidates = 0;
        for (int pos = n; pos >= 1; --pos) {
            const int c = korder[pos];
            if (!live(mesh, c)) continue;
            if (work[c] < split_threshold) break;
            ++candidates;
        }
        Progress::start(gauge, "Refine Mesh", candidates);
        // Progress moves in steps of about a twentieth: 100 candidates give a step of 6, and 7
        // candidates a step of 1.
        const int step = candidates / 20 + 1;

        int pass_splits = 0, counted = 0;
        double last_value = 0;
        for (int pos = n; pos >= 1; --pos) {
            const int c = korder[pos];
            if (!live(mesh, c)) continue;
            // Set before both exits, so after the walk it holds the measure of the cell that
            // stopped it, which the test at the end of the pass needs.
            last_value = work[c];
            if (last_value < split_threshold) break;
            // Splitting stops only once the count exceeds the limit: with a limit of 1000 and 1000
            // live cells, one more split is still made.
            if (cell_limit < live_count) break;
            if (++counted % step == 0) Progress::increment(gauge, step);
            if (!(mesh.cellflags[c] & CellFlags::MERGED) && mesh.measure[c] > split_threshold) {
                ++pass_splits;
                ++splits;
                switch (mesh.dim) {
                    case 1:
                        CoreRefine::split_cell1(mesh, c);
                        break;
                    case 2:
                        CoreRefine::refine_cell2(mesh, c, true);
                        break;
                    case 3:
                        CoreRefine::subdivide3(mesh, c, true);
                        break;
                    default:
                        break;
                }
                // Counted afresh, since one split can add several cells when neighbours or
                // periodic images are split along with it.
                live_count = mesh.ncells - mesh.deadcells;
            }
            if (pos % 256 == 0 && run) run->service();
        }
        timing_line(timing, "Timing: Split ms=%d\n", start);
        merge_t *= 1.5;
        Progress::update(gauge, candidates);
        // Starting at 0.1, the merge threshold goes 0.15, 0.225, 0.3375, 0.506; if the split walk
        // keeps stopping at a measure of 0.9, the fourth pass is the last, as 0.506 exceeds 0.45.
        if (pass_splits == 0 || merge_t > 0.5 * last_value) break;
    }

    if (any_dead(mesh)) mesh.mesh_compress();
    // Only a vector borrowed from the run is handed back; without a run, work is the local vector.
    if (run) run->work_vectors.release_work(work);
    timing_line(timing, "Timing: Refine ms=%d\n", start);
    Progress::idle(gauge);
    return merges + splits;
}

void CompMesh::clear_change_lists() {
    klist.resize(0, klist.limit);
    flist.resize(0, flist.limit);
}
