// The spacing wanted at a point through the per-region box grid of border
// entries, and the distribution of points along a segment.

#include <algorithm>
#include <cmath>
#include <vector>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "mesh/BoxGrid.h"
#include "mesh/CoreMesh.h"
#include "expr/MeshRunLink.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

double distance(const DPoint3& a, const DPoint3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

}  // namespace

double CoreMesh::boxed_bspace_feature(const DPoint3& P, const LDVector& border, BoxGrid& grid,
                                      const NVector& features, Evaluator& evaluator) {
    TraceScope trace("CoreMesh::boxed_bspace_feature", ThreadIndex);
    PDEData* run = pdedata != nullptr ? *pdedata : nullptr;
    if (grid.nx == 0 || (run != nullptr && run->DOFULLBORDER)) {
        return bspace_feature(P, border, features, evaluator, nullptr);
    }
    const double grow = run != nullptr ? run->GROW3D : 0;
    double s = spacinglimit;
    grid.gather(P, true);
    if (grid.gathered.length != 1) Exec_Error("Too Many Border Boxes");
    const LVector& items = *grid.gathered[1];
    for (int k = 1; k <= items.length; ++k) {
        const int i = items[k];
        if (i < 1 || i > border.length) continue;
        const int n = border.index[i];
        if (n <= 0 || n > nnodes) continue;
        s = std::min(s, border.value[i] + grow * distance(pos[n], P));
    }
    // The entries' sizes at P, without the border: bspace_feature's rule.
    static const LDVector no_border;
    return std::min(s, bspace_feature(P, no_border, features, evaluator, nullptr));
}

double CoreMesh::build_border_boxes(int region) {
    TraceScope trace("CoreMesh::build_border_boxes", ThreadIndex);
    if (region < 1 || region > borderlists.count) return 0;
    const LDVector& border = borderlists[region];
    DRect3 local{};
    DRect3& box =
        domain != nullptr && region <= domain->regions.count ? domain->regions[region]->box : local;
    box.clear();
    double total = 0;
    int count = 0;
    for (int i = 1; i <= border.length; ++i) {
        const int n = border.index[i];
        if (n <= 0 || n > nnodes) continue;
        box.include(pos[n]);
        total += border.value[i];
        ++count;
    }
    // Entries of node 0 are no border nodes: such a list is empty.
    if (count == 0) return 0;
    validborderboxes = 0;
    MeshTimingClock clock;
    if (boxgrids.count < region || boxgrids.capacity < region) {
        boxgrids.resize(std::max<int>(boxgrids.count, region),
                        std::max<int>(boxgrids.capacity, region));
    }
    if (boxgrids.grids[region] == nullptr) boxgrids.grids[region] = new BoxGrid();
    BoxGrid& grid = *boxgrids.grids[region];
    double start = total / count;
    if (!(start > 0)) {
        const double extent =
            std::max({box.xmax - box.xmin, box.ymax - box.ymin, box.zmax - box.zmin});
        start = extent > 0 ? extent : 1;
    }
    const double delta = grid.build(box, 0, start);
    const PDEData* run = pdedata != nullptr ? *pdedata : nullptr;
    const double grow = run != nullptr ? run->GROW3D : 0;
    std::vector<double> value(border.length + 1);
    std::vector<char> marked(border.length + 1);
    for (int i = 1; i <= grid.nx; ++i) {
        for (int j = 1; j <= grid.ny; ++j) {
            for (int k = 1; k <= grid.nz; ++k) {
                const DPoint3 q{grid.x0 + (i - 0.5) * delta, grid.y0 + (j - 0.5) * delta,
                                grid.z0 + (k - 0.5) * delta};
                double H = spacinglimit;
                for (int b = 1; b <= border.length; ++b) {
                    const int n = border.index[b];
                    if (n <= 0 || n > nnodes) continue;
                    value[b] = border.value[b] + grow * distance(pos[n], q);
                    H = std::min(H, value[b]);
                }
                // Every entry that can give the minimum somewhere in the box,
                // and the last two holders of the running minimum.
                double running = 1e37;
                int last = 0, before = 0;
                for (int b = 1; b <= border.length; ++b) {
                    marked[b] = 0;
                    const int n = border.index[b];
                    if (n <= 0 || n > nnodes) continue;
                    const DPoint3& p = pos[n];
                    const bool inside = std::fabs(p.x - q.x) <= delta / 2 &&
                                        std::fabs(p.y - q.y) <= delta / 2 &&
                                        std::fabs(p.z - q.z) <= delta / 2;
                    if (inside || value[b] < H + delta * grow) marked[b] = 1;
                    if (value[b] < running) {
                        running = value[b];
                        before = last;
                        last = b;
                    }
                }
                if (last != 0) marked[last] = 1;
                if (before != 0) marked[before] = 1;
                LVector& items = grid.boxes[i][j][k];
                items.resize(0, -1);
                for (int b = 1; b <= border.length; ++b) {
                    if (marked[b]) items.push(b);
                }
            }
        }
    }
    clock.line("borderboxes TIME = %d MS\n");
    validborderboxes = 1;
    return delta;
}

void CoreMesh::spreadout(DVector& dist, DVector& scal, const DPoint3& spacing, int count, double L,
                         double g) {
    TraceScope trace("CoreMesh::spreadout", ThreadIndex);
    dist.name = "dist";
    scal.name = "scal";
    if (!(L > 0)) {
        dist.resize(1, -1);
        scal.resize(1, -1);
        dist[1] = 0;
        scal[1] = 0;
        return;
    }
    const double a = spacing.x, b = spacing.z;
    // A maximum that is no size spreads over the whole segment.
    const double m = spacing.y > 0 ? spacing.y : L;
    const double ha = a > 0 ? a : m, hb = b > 0 ? b : m;
    double hmin = m;
    if (a > 0) hmin = std::min(hmin, a);
    if (b > 0) hmin = std::min(hmin, b);
    hmin = std::min(hmin, L);
    const double cells = std::trunc(L / hmin) + 1;
    // The table holds one entry per smallest spacing; held to a size that
    // can be allocated, as a tiny end spacing on a long segment asks more.
    const int n = static_cast<int>(std::clamp(cells, 2.0, 1e7));
    DVector distab("distab"), scaltab("scaltab"), sumn("sumn");
    distab.resize(n, -1);
    scaltab.resize(n, -1);
    sumn.resize(n, -1);
    for (int i = 1; i <= n; ++i) {
        const double t = (i - 1) * L / (n - 1);
        distab[i] = t;
        scaltab[i] = std::min({ha + g * t, hb + g * (L - t), m});
    }
    sumn[1] = 0;
    for (int i = 2; i <= n; ++i) {
        sumn[i] = sumn[i - 1] + (distab[i] - distab[i - 1]) / ((scaltab[i] + scaltab[i - 1]) / 2);
    }
    const double S = sumn[n];
    const double k = std::round(S);
    const int M = static_cast<int>(std::max({double(count), 1.0, std::min(k, 1e7)}));
    dist.resize(M + 1, -1);
    scal.resize(M + 1, -1);
    int q = 1;
    for (int j = 0; j <= M; ++j) {
        const double tau = j == M ? S : j * S / M;
        while (q < n - 1 && tau > sumn[q + 1]) ++q;
        const double width = sumn[q + 1] - sumn[q];
        const double f = width > 0 ? (tau - sumn[q]) / width : 0;
        dist[j + 1] = distab[q] + f * (distab[q + 1] - distab[q]);
        scal[j + 1] = scaltab[q] + f * (scaltab[q + 1] - scaltab[q]);
    }
    scal[1] = std::min(scal[1], dist[2] - dist[1]);
    for (int j = 2; j <= M; ++j) scal[j] = std::min(scal[j], (dist[j + 1] - dist[j - 1]) / 2);
    scal[M + 1] = std::min(scal[M + 1], dist[M + 1] - dist[M]);
    distab.release();
    scaltab.release();
    sumn.release();
}
