// The entries of the 2-D smoothing and improvement passes that the 2-D
// generator's relaxation calls: the method dispatcher, and the pass that
// bisects long cells and swaps diagonals towards equal areas.
#include <cmath>

#include "mesh/CoreMesh.h"
#include "mesh/MeshRefineLink.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"

namespace {

inline int next3(int j) {
    return j == 3 ? 1 : j + 1;
}
inline DPoint3 sub(const DPoint3& a, const DPoint3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline DPoint3 cross(const DPoint3& a, const DPoint3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot(const DPoint3& a, const DPoint3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline double dist(const DPoint3& a, const DPoint3& b) {
    const DPoint3 d = sub(a, b);
    return std::sqrt(dot(d, d));
}
inline double area(const DPoint3& a, const DPoint3& b, const DPoint3& c) {
    return DPoint3::triangle_area(a, b, c);
}
/// How far the smaller of two areas falls short of the larger.
inline double imbalance(double a, double b) {
    const double hi = std::fmax(a, b);
    return hi > 0 ? std::fabs(std::fmin(a, b) / hi - 1) : 0;
}

}  // namespace

void CoreMesh::smooth_mesh(int method, int, DVector& scales, const std::vector<Tree*>& surfaces,
                           const std::vector<Tree*>& gradients, double tolerance,
                           Evaluator& evaluator, const LVector& skipped) {
    switch (method) {
        case 1:
            stretch_mesh(scales, surfaces, gradients, evaluator, skipped, tolerance);
            break;
        case 2:
            relax_mesh(scales, surfaces, gradients, evaluator, tolerance);
            break;
        case 3:
            relax2(0, scales, tolerance);
            break;
        default:
            break;
    }
}

int CoreMesh::scan_legs2(LVector&, const LVector& skipped) {
    const int last = ncells;
    const bool scaled = nodescale.length >= nnodes && nnodes > 0;
    int count = 0;
    for (int c = 1; c <= last; ++c) {
        if (!(cellflags[c] & CellFlags::LIVE)) continue;
        if (skipped.length > 0 && skipped.find(cellreg[c]) > 0) continue;
        const int u[3] = {nodix(c, 1), nodix(c, 2), nodix(c, 3)};
        // Side k's length, the side opposite corner k: the swap test below
        // reads the same lengths while the cell stands as it is.
        double side[4];
        double longest = 0;
        for (int k = 1; k <= 3; ++k) {
            side[k] = dist(pos[nodix(c, next3(k))], pos[nodix(c, next3(next3(k)))]);
            longest = std::fmax(longest, side[k]);
        }
        const double mean =
            scaled ? (nodescale[u[0]] + nodescale[u[1]] + nodescale[u[2]]) / 3 : 1e300;
        bool refined = false;
        if (longest > 2 * mean) {
            Log::write_current("SUBDIVIDE %d\n", c);
            const int before = ncells;
            const MeshRefineLink& refine = mesh_refine_link();
            if (refine.refine_cell2 == nullptr) Exec_Error("CoreRefine::refine_cell2 not built");
            refine.refine_cell2(*this, c, true);
            if (ncells > before) {
                ++count;
                continue;
            }
            refined = true;
        }
        for (int k = 1; k <= 3; ++k) {
            const int T = nodix(c, k), P = nodix(c, next3(k)), O = nodix(c, next3(next3(k)));
            const int b = nabor(c, k);
            if (b <= 0) continue;
            if ((nodeflags[P] & NodeFlags::FROZEN) && (nodeflags[O] & NodeFlags::FROZEN)) continue;
            int j = 0;
            for (int i = 1; i <= 3; ++i) {
                if (nabor(b, i) == c) j = i;
            }
            if (j == 0) continue;
            const int M = nodix(b, j);
            const DPoint3 &t = pos[T], &p = pos[P], &o = pos[O], &m = pos[M];
            // A refinement that added no cell may still have moved nodes.
            const double po = refined ? dist(p, o) : side[k];
            if (!(dist(m, t) < 0.8 * po)) continue;
            // Every test here only reads; the domain's edge lookup, the
            // costliest, comes after the length test that rejects most sides.
            if (common_edge(P, O) != 0) continue;
            if (!(dot(cross(sub(o, t), sub(o, m)), cross(sub(p, m), sub(p, t))) > 0)) continue;
            const double A1 = area(t, p, o), A2 = area(m, o, p);
            const double A3 = area(t, o, m), A4 = area(t, p, m);
            if (!(imbalance(A3, A4) < imbalance(A1, A2))) continue;
            swap_side2(c, k, b, j);
            ++count;
            break;
        }
    }
    return count;
}

void CoreMesh::swap_side2(int a, int i, int b, int j) {
    const int e = nodix(a, i), p = nodix(a, next3(i)), q = nodix(a, next3(next3(i)));
    const int c = nodix(b, j);
    nodix(a, next3(next3(i))) = c;
    nodix(b, next3(next3(j))) = e;
    const int h = nabor(a, next3(i)), g = nabor(b, next3(j));
    nabor(a, i) = g;
    nabor(a, next3(i)) = b;
    nabor(b, j) = h;
    nabor(b, next3(j)) = a;
    if (h != 0) patch_nabor(h, a, b);
    if (g != 0) patch_nabor(g, b, a);
    remove_nodecell(q, a);
    remove_nodecell(p, b);
    new_nodecell(e, b);
    new_nodecell(c, a);
}
