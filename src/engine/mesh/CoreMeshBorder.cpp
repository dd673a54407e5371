// The spacing wanted at a point through the per-region box grid of border
// entries, and the distribution of points along a segment.

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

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

/// The border entries in a k-d tree, for the minimum of value + grow x
/// distance over all entries (or over those before a given one) and for the
/// entries below a bound near a point, without a pass over every entry. The
/// bounds of the tree only prune: every value compared is computed as the
/// pass over every entry computes it, so the answers are the same numbers.
class BorderTree {
public:
    BorderTree(const LDVector& border, const DPoint3Vector& pos, int nnodes, double grow)
        : border_(border), pos_(pos), grow_(grow) {
        for (int b = 1; b <= border.length; ++b) {
            const int n = border.index[b];
            if (n > 0 && n <= nnodes) entries_.push_back(b);
        }
        if (!entries_.empty()) build(0, static_cast<int>(entries_.size()));
    }
    bool empty() const { return entries_.empty(); }

    /// The entry's value at q, as the pass over every entry has it.
    double value(int b, const DPoint3& q) const {
        return border_.value[b] + grow_ * distance(pos_[border_.index[b]], q);
    }

    /// The least value at q over the entries before `below` (all: INT_MAX),
    /// the first of equal ones: (value, entry), entry 0 when none.
    std::pair<double, int> least(const DPoint3& q, int below) const {
        std::pair<double, int> best{HUGE_VAL, 0};
        if (!entries_.empty()) least(0, q, below, best);
        return best;
    }

    /// Appends every entry whose value at q is below the bound or whose
    /// node lies in the cube of half edge h round q (candidates: the caller
    /// tests them exactly).
    void near(const DPoint3& q, double bound, double h, std::vector<int>& out) const {
        if (!entries_.empty()) near(0, q, bound, h, out);
    }

private:
    struct Node {
        double lo[3], hi[3];
        double least_value;
        int first_entry;  ///< The smallest entry number below the node.
        int begin, end;   ///< Range of entries_.
        int left = -1, right = -1;
    };
    static constexpr int leaf_size = 8;
    // The pruning bounds are shrunk by this much, far beyond the rounding
    // of a distance and a sum, so that no entry is pruned that could tie.
    static constexpr double slack = 1 - 1e-9;

    static double coord(const DPoint3& p, int axis) {
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    }

    int build(int begin, int end) {
        const int at = static_cast<int>(nodes_.size());
        nodes_.push_back({});
        Node node{};
        node.begin = begin;
        node.end = end;
        node.least_value = HUGE_VAL;
        node.first_entry = INT_MAX;
        for (int a = 0; a < 3; ++a) node.lo[a] = HUGE_VAL, node.hi[a] = -HUGE_VAL;
        for (int e = begin; e < end; ++e) {
            const int b = entries_[e];
            const DPoint3& p = pos_[border_.index[b]];
            for (int a = 0; a < 3; ++a) {
                node.lo[a] = std::min(node.lo[a], coord(p, a));
                node.hi[a] = std::max(node.hi[a], coord(p, a));
            }
            node.least_value = std::min(node.least_value, border_.value[b]);
            node.first_entry = std::min(node.first_entry, b);
        }
        if (end - begin > leaf_size) {
            int axis = 0;
            for (int a = 1; a < 3; ++a) {
                if (node.hi[a] - node.lo[a] > node.hi[axis] - node.lo[axis]) axis = a;
            }
            const int mid = begin + (end - begin) / 2;
            std::nth_element(entries_.begin() + begin, entries_.begin() + mid,
                             entries_.begin() + end, [&](int a, int b) {
                                 return coord(pos_[border_.index[a]], axis) <
                                        coord(pos_[border_.index[b]], axis);
                             });
            node.left = build(begin, mid);
            node.right = build(mid, end);
        }
        nodes_[at] = node;
        return at;
    }

    static double box_distance(const Node& node, const DPoint3& q) {
        double d2 = 0;
        for (int a = 0; a < 3; ++a) {
            const double c = coord(q, a);
            const double d = c < node.lo[a] ? node.lo[a] - c : c > node.hi[a] ? c - node.hi[a] : 0;
            d2 += d * d;
        }
        return std::sqrt(d2);
    }
    /// No entry below the node has a value at q below this.
    double lower_bound(const Node& node, const DPoint3& q) const {
        return (node.least_value + grow_ * box_distance(node, q)) * slack;
    }

    void least(int at, const DPoint3& q, int below, std::pair<double, int>& best) const {
        const Node& node = nodes_[at];
        if (node.first_entry >= below || lower_bound(node, q) > best.first) return;
        if (node.left < 0) {
            for (int e = node.begin; e < node.end; ++e) {
                const int b = entries_[e];
                if (b >= below) continue;
                const double v = value(b, q);
                if (v < best.first || (v == best.first && b < best.second)) best = {v, b};
            }
            return;
        }
        // The nearer half first, so that the other is mostly pruned.
        int first = node.left, second = node.right;
        if (lower_bound(nodes_[second], q) < lower_bound(nodes_[first], q))
            std::swap(first, second);
        least(first, q, below, best);
        least(second, q, below, best);
    }

    void near(int at, const DPoint3& q, double bound, double h, std::vector<int>& out) const {
        const Node& node = nodes_[at];
        bool touches = true;
        for (int a = 0; a < 3; ++a) {
            const double c = coord(q, a);
            // A little wider than the cube, for the rounding of its test.
            const double w = h * (1 + 1e-9);
            if (node.hi[a] < c - w || node.lo[a] > c + w) touches = false;
        }
        if (!touches && lower_bound(node, q) > bound) return;
        if (node.left < 0) {
            for (int e = node.begin; e < node.end; ++e) out.push_back(entries_[e]);
            return;
        }
        near(node.left, q, bound, h, out);
        near(node.right, q, bound, h, out);
    }

    const LDVector& border_;
    const DPoint3Vector& pos_;
    double grow_;
    std::vector<int> entries_;
    std::vector<Node> nodes_;
};

}  // namespace

double CoreMesh::boxed_bspace_feature(const DPoint3& P, const LDVector& border, BoxGrid& grid,
                                      const NVector& features, Evaluator& evaluator) {
    TraceScope trace("CoreMesh::boxed_bspace_feature", ThreadIndex);
    const MeshRun* run = run_view();
    if (grid.nx == 0 || (run != nullptr && run->full_border())) {
        return bspace_feature(P, border, features, evaluator, nullptr);
    }
    const double grow = run != nullptr ? run->grow3d() : 0;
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
    const MeshRun* run = run_view();
    const double grow = run != nullptr ? run->grow3d() : 0;
    // The tree answers the same as the pass over every entry below when the
    // spacing grows with distance and every value is a finite size.
    bool by_tree =
        grow > 0 && std::isfinite(grow) && !std::isnan(spacinglimit) && std::isfinite(delta);
    for (int b = 1; b <= border.length && by_tree; ++b) {
        const int n = border.index[b];
        if (n <= 0 || n > nnodes) continue;
        const DPoint3& p = pos[n];
        by_tree = border.value[b] >= 0 && border.value[b] < 1e30 && std::isfinite(p.x) &&
                  std::isfinite(p.y) && std::isfinite(p.z);
    }
    if (by_tree) {
        const BorderTree tree(border, pos, nnodes, grow);
        std::vector<int> near;
        for (int i = 1; i <= grid.nx; ++i) {
            for (int j = 1; j <= grid.ny; ++j) {
                for (int k = 1; k <= grid.nz; ++k) {
                    const DPoint3 q{grid.x0 + (i - 0.5) * delta, grid.y0 + (j - 0.5) * delta,
                                    grid.z0 + (k - 0.5) * delta};
                    LVector& items = grid.boxes[i][j][k];
                    items.resize(0, -1);
                    if (tree.empty()) continue;
                    // The least value and its first holder, then the holder
                    // of the least value before it: the pass's last two
                    // holders of its running minimum (which starts at 1e37).
                    const auto [least, holder] = tree.least(q, INT_MAX);
                    const int last = least < 1e37 ? holder : 0;
                    int before = 0;
                    if (last > 0) {
                        const auto [prior, prior_holder] = tree.least(q, last);
                        if (prior < 1e37) before = prior_holder;
                    }
                    const double H = std::min(spacinglimit, least);
                    const double bound = H + delta * grow;
                    near.clear();
                    tree.near(q, bound, delta / 2, near);
                    if (last != 0) near.push_back(last);
                    if (before != 0) near.push_back(before);
                    std::sort(near.begin(), near.end());
                    near.erase(std::unique(near.begin(), near.end()), near.end());
                    for (const int b : near) {
                        const DPoint3& p = pos[border.index[b]];
                        const bool inside = std::fabs(p.x - q.x) <= delta / 2 &&
                                            std::fabs(p.y - q.y) <= delta / 2 &&
                                            std::fabs(p.z - q.z) <= delta / 2;
                        if (inside || tree.value(b, q) < bound || b == last || b == before)
                            items.push(b);
                    }
                }
            }
        }
        clock.line("borderboxes TIME = %d MS\n");
        validborderboxes = 1;
        return delta;
    }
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
