// Repair and relaxation of a new 3-D mesh: Newton relaxation of the
// interior nodes, removal of over-long legs and of flat or inverted
// tetrahedra through the refinement's leg removal, and the splitting of
// cells that became their own periodic neighbour.

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/GlobalData.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshRefineLink.h"
#include "expr/MeshRunLink.h"
#include "mesh/NodeRelax.h"
#include "runtime/Log.h"
#include "runtime/TraceStack.h"
#include "toolkit/geom.h"

namespace {

// Works on squares, so callers compare against a squared bound or take the root themselves.
double distance2(const DPoint3& a, const DPoint3& b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
}

/// The local leg joining local vertices i and j of a tetrahedron.
int leg_of_vertices(int i, int j) {
    // Row and column 0 are padding for the 1-based vertex numbers. The table is symmetric, so the
    // order of i and j does not matter: vertices 2 and 4 give leg 5 either way.
    static constexpr int table[5][5] = {
        {0, 0, 0, 0, 0}, {0, 0, 3, 2, 4}, {0, 3, 0, 1, 5}, {0, 2, 1, 0, 6}, {0, 4, 5, 6, 0}};
    // Equal vertices and numbers outside 1..4 both give 0, the number for no leg.
    return i >= 1 && i <= 4 && j >= 1 && j <= 4 ? table[i][j] : 0;
}

// Leg removal is reached through the refinement's link table. When that entry is not set the
// result is 0, which the scans below count as no change.
int remove_leg(CoreMesh& mesh, double ratio, double fraction, int a, int b) {
    const MeshRefineLink& refine = mesh_refine_link();
    return refine.orient_leg_ring ? refine.orient_leg_ring(mesh, ratio, fraction, a, b) : 0;
}

}  // namespace

// Mode 6 is the one mode that relaxes; with others the call leaves the mesh as it was. The pass
// count is dropped here.
void CompMesh::do_relax3(double tolerance, double factor, int mode, int region) {
    if (mode == 6) relax3(tolerance, factor, region);
}

// Sweeps the live interior nodes of the region (0 for all) until the root-mean-square step,
// measured in units of each node's target size, is no more than the tolerance, or 20 passes are
// done. Returns the pass count and also leaves it, with the residual, in the mesh.
int CompMesh::relax3(double tolerance, double factor, int region) {
    TraceScope trace("CompMesh::relax3", ThreadIndex);
    ProcessSwitches& process = process_switches();
    // The process level is only ever raised here, so a quieter mesh does not silence a level
    // already set.
    if (debug_level > process.debug_level(process_debug::RELAX)) {
        process.set_debug(process_debug::RELAX, debug_level);
    }
    MeshTimingClock clock;
    NodeRelax relax;
    relax.construct(3, 4.0);
    relax.mesh = this;
    // Node scales count only when they cover every node; otherwise each node takes size 1.
    const bool scaled = usenodescale && nodescale.length >= nnodes && nnodes > 0;
    MeshRun* run = run_view();
    // Only positions change in the passes: the moving nodes and the faces
    // of their cells are looked up once, then read in sweep order.
    std::vector<int32_t> moving, faces;
    size_t cells = 0;
    for (int n = 1; n <= nnodes; ++n) {
        if (!(nodeflags[n] & NodeFlags::LIVE) ||
            nodekind[n] != static_cast<uint8_t>(EntityKind::Interior)) {
            continue;
        }
        if (region != 0 && nbdid[n] != region) continue;
        moving.push_back(n);
        cells += static_cast<size_t>(nodecells[n].length);
    }
    // The extra last entry lets the face count of node k be first[k + 1] - first[k] for the last
    // node too. With 20 and 24 faces the entries are 0, 20 and 44, so the second node reads 24
    // triples starting at faces[60].
    std::vector<size_t> first(moving.size() + 1);
    faces.reserve(3 * cells);
    for (size_t k = 0; k < moving.size(); ++k) {
        first[k] = faces.size() / 3;
        NodeRelax::face_nodes3(*this, moving[k], faces);
    }
    first[moving.size()] = faces.size() / 3;
    int passes = 0;
    double residual = 0;
    // The body runs at least once, so a region without moving nodes still reports one pass, with
    // residual 0.
    do {
        ++passes;
        double sum = 0;
        int count = 0;
        for (size_t k = 0; k < moving.size(); ++k) {
            const int n = moving[k];
            // Must be copied before the relaxation overwrites pos[n], since the step length is
            // measured from it.
            const DPoint3 p0 = pos[n];
            relax.relax_node3(n, faces.data() + 3 * first[k], static_cast<int>(first[k + 1] - first[k]),
                              scaled ? &nodescale : nullptr, factor);
            const double h = factor * (scaled ? nodescale[n] : 1.0);
            // A node without a size does not move (the relaxation takes no
            // step) and adds nothing.
            if (h > 0) sum += distance2(pos[n], p0) / (h * h);
            ++count;
        }
        // Testing the sum also avoids dividing by a zero count. Two nodes that moved 0.1 and 0.3
        // of their size give sqrt(0.10 / 2), about 0.22.
        residual = sum > 0 ? std::sqrt(sum / count) : 0;
        // A mesh without an owning problem has no run to serve.
        if (run != nullptr) run->serve();
    } while (residual > tolerance && passes < 20);
    smoothpasses = passes;
    smoothresidual = residual;
    clock.line("RELAX3 = %d MS\n");
    relax.destruct();
    return passes;
}

// Visits each live interior node and tries to remove its longest leg when that exceeds the
// threshold, so one visit removes at most one leg per node. Returns the sum of the removal
// results.
int CompMesh::scan_legs_3d(double threshold, int region) {
    TraceScope trace("CompMesh::scan_legs_3d", ThreadIndex);
    MeshTimingClock clock;
    int count = 0;
    LVector near;
    near.name = "nabors";
    const bool scaled = usenodescale && nodescale.length >= nnodes;
    // The node count may grow as legs are removed; the scan follows it.
    for (int v = 1; v <= nnodes; ++v) {
        if ((nodeflags[v] & NodeFlags::LIVE) &&
            nodekind[v] == static_cast<uint8_t>(EntityKind::Interior) &&
            (region == 0 || nbdid[v] == region)) {
            // Looked up afresh at each node, because earlier removals may have changed the
            // connections around it.
            node_nabors(near, v);
            int best = 0;
            double longest = 0;
            for (int k = 1; k <= near.length; ++k) {
                const int w = near[k];
                // A leg whose two ends lie on a common domain face is passed over, which keeps the
                // scan off legs along the surface.
                if (w <= 0 || common_face_of_pair(v, w) != 0) continue;
                // Dividing the squared length by the product of both scales measures the leg
                // against their geometric mean. With scales 1 and 4, a leg of length 5 gives 25 /
                // 4 = 6.25, which exceeds a threshold of 2 because 2 squared is 4.
                const double s = scaled ? nodescale[w] * nodescale[v] : 1.0;
                const double q = distance2(pos[v], pos[w]) / s;
                if (q > longest) {
                    longest = q;
                    best = w;
                }
            }
            if (best != 0 && threshold * threshold < longest) {
                count += remove_leg(*this, threshold, 0.2, v, best);
            }
        }
        if (v % 4096 == 0) test_interrupt();
    }
    near.release();
    clock.line("Timing: SCAN_LEGS3 TIME = %d MS\n");
    return count;
}

// Looks for inverted cells and for cells squeezed until two opposite legs nearly touch, then tries
// to remove one of their legs, longest first. The loop reads ncells at each step, so cells
// appended by a removal are examined too.
int CompMesh::scan_flat_cells(int region) {
    TraceScope trace("CompMesh::scan_flat_cells", ThreadIndex);
    MeshTimingClock clock;
    int count = 0;
    int examined = 0;
    for (int c = 1; c <= ncells; ++c) {
        if (!(cellflags[c] & CellFlags::LIVE) || (region != 0 && cellreg[c] != region)) continue;
        // Counts only the selected cells, so the poll comes at the first of them and then after
        // every 4096.
        if (examined++ % 4096 == 0) test_interrupt();
        int a[7], b[7];
        double L[7];
        bool onface[7];
        // m ends as the shortest leg, which sets the scale for calling the cell flat.
        int m = 1;
        for (int k = 1; k <= 6; ++k) {
            leg_nodes(c, k, a[k], b[k]);
            L[k] = std::sqrt(distance2(pos[a[k]], pos[b[k]]));
            onface[k] = common_face_of_pair(a[k], b[k]) != 0;
            if (L[k] < L[m]) m = k;
        }
        const double V = cell_volume3(c);
        // A pair of opposite legs whose boxes lie farther apart than the
        // bound cannot be nearer than it: its distance is not needed.
        const double bound = 0.4 * L[m];
        const DPoint3& o = pos[a[1]];
        // The margin absorbs rounding, in proportion to the coordinates as well as the bound, so a
        // pair close to the limit still gets the exact distance test.
        const double apart =
            bound * (1 + 1e-9) + 1e-12 * (std::fabs(o.x) + std::fabs(o.y) + std::fabs(o.z));
        auto boxes_apart = [&](const DPoint3& p, const DPoint3& q, const DPoint3& r,
                               const DPoint3& t) {
            // Signed gap between two intervals on one axis, negative when they overlap. For 0..1
            // and 3..4 it is max(3 - 1, 0 - 4) = 2. A gap on a single axis is already a lower
            // bound on the distance.
            auto gap = [](double p1, double q1, double r1, double t1) {
                return std::max(std::min(r1, t1) - std::max(p1, q1),
                                std::min(p1, q1) - std::max(r1, t1));
            };
            return gap(p.x, q.x, r.x, t.x) > apart || gap(p.y, q.y, r.y, t.y) > apart ||
                   gap(p.z, q.z, r.z, t.z) > apart;
        };
        // Stays huge when all three pairs are skipped, so that only a negative volume can then
        // select the cell.
        double d = 1e300;
        // Legs k and k + 3 share no vertex, so these are the three opposite pairs. In a regular
        // tetrahedron of edge 1 they lie about 0.71 apart, well over the bound of 0.4; in a
        // flattened one a pair comes close to 0.
        for (int k = 1; k <= 3; ++k) {
            if (boxes_apart(pos[a[k]], pos[b[k]], pos[a[k + 3]], pos[b[k + 3]])) continue;
            d = std::min(d, geom::segment_segment_distance3(pos[a[k]], pos[b[k]], pos[a[k + 3]],
                                                            pos[b[k + 3]]));
        }
        if (!(V < 0 || d < bound)) continue;
        int result = 0;
        for (int attempt = 1; attempt <= 6; ++attempt) {
            int pick = 0;
            for (int k = 1; k <= 6; ++k) {
                // Legs with both ends on one domain face, and legs of zero length, are never
                // offered for removal.
                if (onface[k] || !(L[k] > 0)) continue;
                if (pick == 0 || L[k] > L[pick]) pick = k;
            }
            if (pick == 0) break;
            result = remove_leg(*this, 2.0, 0.2, a[pick], b[pick]);
            // The next attempt takes another leg.
            L[pick] *= 0.01;
            if (result != 0) break;
        }
        count += result;
    }
    clock.line("Timing: Scan_Flat_Cells ms=%d\n");
    return count;
}

// Looks for cells with two faces that are periodic images of each other and splits the leg joining
// the vertices opposite those faces. Each half then keeps only one of the two faces, so it no
// longer meets itself across both.
void CompMesh::fix_corner_cells() {
    TraceScope trace("CompMesh::fix_corner_cells", ThreadIndex);
    const MeshRefineLink& refine = mesh_refine_link();
    // Counted once before any split; together with the marks it bounds the number of tries even
    // though splits add cells.
    int live = 0;
    for (int c = 1; c <= ncells; ++c) live += (cellflags[c] & CellFlags::LIVE) != 0;
    // Each cell is tried once: a leg that cannot be split would otherwise
    // bring the same cell back for ever.
    std::vector<char> tried(ncells + 1, 0);
    for (int tries = 0; tries < live;) {
        int cell = 0, i = 0, j = 0;
        // The search restarts at cell 1 each time, because a split may have changed links anywhere
        // before the last position.
        for (int c = 1; c <= ncells && cell == 0; ++c) {
            if (!(cellflags[c] & CellFlags::LIVE)) continue;
            // A cell number beyond the marks belongs to a cell added since they were last sized,
            // so it counts as untried.
            if (c < static_cast<int>(tried.size()) && tried[c]) continue;
            int first = 0, second = 0;
            for (int k = 1; k <= 4; ++k) {
                // A negative entry is a periodic or contact link, and -c means the cell is linked
                // to itself.
                if (nabor(c, k) != -c) continue;
                if (first == 0) {
                    first = k;
                } else if (second == 0) {
                    second = k;
                }
            }
            if (second != 0) {
                cell = c;
                i = first;
                j = second;
            }
        }
        if (cell == 0) break;
        if (static_cast<int>(tried.size()) <= ncells) tried.resize(ncells + 1, 0);
        tried[cell] = 1;
        ++tries;
        const int a = nodix(cell, i), b = nodix(cell, j);
        const int k = leg_of_vertices(i, j);
        // legix holds nothing usable without valid leg lists, so the environment is then opened
        // with leg 0.
        const int leg = validlegs ? legix(cell, k) : 0;
        bool split = false;
        // All four entries are needed; if one is not set the cell is only logged.
        if (refine.push_splitnest && refine.pop_splitnest && refine.leg_environment &&
            refine.split_cell3) {
            CellEnvironment& environment = refine.push_splitnest(*this, leg);
            // A result below -1 refuses the split. The environment is popped in either case, so
            // the nesting depth stays balanced.
            if (refine.leg_environment(*this, a, b, environment) >= -1) {
                refine.split_cell3(*this, a, b, environment);
                split = true;
            }
            refine.pop_splitnest(*this);
        }
        if (!split) Log::write(ThreadIndex, "CORNER CELL %d NOT SPLIT\n", cell);
    }
}
