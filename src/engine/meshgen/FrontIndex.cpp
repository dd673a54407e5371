// The segment and node grid of the 2-D front.
#include "meshgen/FrontIndex.h"

#include <algorithm>
#include <cmath>

#include "mesh/CoreMesh.h"
#include "meshgen/FrontLiveness.h"

using namespace front_liveness;

namespace {

// The z coordinate is not tested, because the grid works in x and y alone.
bool finite(const DPoint3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Removes by moving the last entry into the gap, so the order within a cell's list is not kept. An
// item that is not in the list leaves it unchanged.
void erase_one(std::vector<int32_t>& list, int32_t item) {
    const auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return;
    *it = list.back();
    list.pop_back();
}

}  // namespace

void FrontIndex::clear() {
    active_ = false;
    nx_ = ny_ = 0;
    segments_.clear();
    nodes_.clear();
    filed_.clear();
    node_filed_.clear();
    seen_.clear();
    query_ = 0;
    sweep_ = 0;
}

void FrontIndex::begin_sweep() {
    // Zero is the stamp of a record no sweep has visited, so the counter must never rest on it: an
    // item with a fresh record would be passed over as already refiled.
    if (++sweep_ != 0) return;
    // After 2^32 sweeps the stamps start again from clean records.
    for (SegmentFiling& f : filed_) f.swept = 0;
    for (NodeFiling& f : node_filed_) f.swept = 0;
    sweep_ = 1;
}

// A default Range, with i0 = -1, means filed nowhere. The cell maps clamp to 0 or above, so a live
// segment with finite ends can't produce it.
FrontIndex::Range FrontIndex::range_of(const CoreMesh& m, int s) const {
    if (!live_cell(m, s)) return {};
    const DPoint3& a = m.pos[m.nodix(s, 1)];
    const DPoint3& b = m.pos[m.nodix(s, 2)];
    if (!finite(a) || !finite(b)) return {};
    return {cell_x(std::min(a.x, b.x)), cell_y(std::min(a.y, b.y)), cell_x(std::max(a.x, b.x)),
            cell_y(std::max(a.y, b.y))};
}

int FrontIndex::cell_of(const CoreMesh& m, int n) const {
    if (!live_node(m, n) || !finite(m.pos[n])) return -1;
    return cell_y(m.pos[n].y) * nx_ + cell_x(m.pos[n].x);
}

void FrontIndex::build(const CoreMesh& m) {
    clear();
    // The box starts inverted, so if no node qualifies lo_x stays above hi_x and the test below
    // leaves the index inactive.
    double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300, length = 0;
    int live = 0;
    for (int n = 1; n <= m.nnodes; ++n) {
        if (!live_node(m, n) || !finite(m.pos[n])) continue;
        lo_x = std::min(lo_x, m.pos[n].x), hi_x = std::max(hi_x, m.pos[n].x);
        lo_y = std::min(lo_y, m.pos[n].y), hi_y = std::max(hi_y, m.pos[n].y);
    }
    for (int s = 1; s <= m.ncells; ++s) {
        if (!live_cell(m, s)) continue;
        const DPoint3 &a = m.pos[m.nodix(s, 1)], &b = m.pos[m.nodix(s, 2)];
        if (!finite(a) || !finite(b)) continue;
        length += std::hypot(b.x - a.x, b.y - a.y);
        ++live;
    }
    if (live == 0 || !(lo_x <= hi_x)) return;
    // For 100 segments of length 1 in a square 100 wide, the mean length gives 2 and the cell
    // limit gives 100 / sqrt(400) = 5. The larger wins, so sparse fronts don't get a huge grid.
    const double wide = std::max(hi_x - lo_x, hi_y - lo_y);
    // Cells of about two segments, but not more cells than four per segment.
    delta_ = std::max(2 * length / live, wide / std::sqrt(4.0 * live));
    // Coincident nodes with zero-length segments give a size of 0, which the inverse below can't
    // take.
    if (!(delta_ > 0)) delta_ = wide > 0 ? wide : 1;
    inverse_ = 1 / delta_;
    // The origin lies one cell outside the box. With width 10 and cell size 2 there are 8 columns:
    // the lowest node falls in column 1, the highest in column 6, and columns 0 and 7 take what
    // later moves outside.
    x0_ = lo_x - delta_;
    y0_ = lo_y - delta_;
    nx_ = static_cast<int>(std::min(4096.0, (hi_x - lo_x) / delta_ + 3));
    ny_ = static_cast<int>(std::min(4096.0, (hi_y - lo_y) / delta_ + 3));
    slack_ = 1e-9 * (delta_ + std::fabs(lo_x) + std::fabs(lo_y) + wide);
    const size_t cells = static_cast<size_t>(nx_) * static_cast<size_t>(ny_);
    segments_.assign(cells, {});
    nodes_.assign(cells, {});
    // Must precede the two loops, since refiling does nothing while the index is inactive.
    active_ = true;
    for (int s = 1; s <= m.ncells; ++s) refile_segment(m, s);
    for (int n = 1; n <= m.nnodes; ++n) refile_node(m, n);
}

void FrontIndex::unfile_segment(int s) {
    Range& r = filed_[static_cast<size_t>(s)].range;
    if (r.i0 < 0) return;
    for (int j = r.j0; j <= r.j1; ++j) {
        for (int i = r.i0; i <= r.i1; ++i)
            erase_one(segments_[static_cast<size_t>(j) * nx_ + i], s);
    }
    r = {};
}

void FrontIndex::refile_segment(const CoreMesh& m, int s) {
    if (!active_ || s < 1) return;
    // The record must exist first, because the calls below index it without a bounds check.
    hold_segment(s);
    if (!segment_unmoved(m, s)) file_segment(m, s);
}

void FrontIndex::file_segment(const CoreMesh& m, int s) {
    SegmentFiling& f = filed_[static_cast<size_t>(s)];
    const Range now = range_of(m, s);
    // The ends are stored even when the cells turn out the same, so that the next unmoved test
    // compares with the latest position.
    if (now.i0 >= 0) {
        const DPoint3& a = m.pos[m.nodix(s, 1)];
        const DPoint3& b = m.pos[m.nodix(s, 2)];
        f.ax = a.x, f.ay = a.y, f.bx = b.x, f.by = b.y;
    }
    if (now == f.range) return;
    unfile_segment(s);
    // A dead segment stops here, already taken out of its old cells and with its range reset.
    if (now.i0 < 0) return;
    for (int j = now.j0; j <= now.j1; ++j) {
        for (int i = now.i0; i <= now.i1; ++i)
            segments_[static_cast<size_t>(j) * nx_ + i].push_back(s);
    }
    f.range = now;
}

void FrontIndex::refile_node(const CoreMesh& m, int n) {
    if (!active_ || n < 1) return;
    hold_node(n);
    if (!node_unmoved(m, n)) file_node(m, n);
}

void FrontIndex::file_node(const CoreMesh& m, int n) {
    NodeFiling& f = node_filed_[static_cast<size_t>(n)];
    const int now = cell_of(m, n);
    if (now >= 0) f.x = m.pos[n].x, f.y = m.pos[n].y;
    // Also covers a dead node that was filed nowhere, as both values are then -1.
    if (now == f.cell) return;
    if (f.cell >= 0) erase_one(nodes_[static_cast<size_t>(f.cell)], n);
    if (now >= 0) nodes_[static_cast<size_t>(now)].push_back(n);
    f.cell = now;
}

bool FrontIndex::consistent(const CoreMesh& m) const {
    if (!active_) return true;
    for (int s = 1; s <= m.ncells; ++s) {
        const Range now = range_of(m, s);
        if (now.i0 < 0) continue;
        if (static_cast<size_t>(s) >= filed_.size() ||
            !(filed_[static_cast<size_t>(s)].range == now)) {
            return false;
        }
        // Only the list of the range's lowest cell is searched; the other cells are vouched for by
        // the recorded range alone.
        const auto& list = segments_[static_cast<size_t>(now.j0) * nx_ + now.i0];
        if (std::find(list.begin(), list.end(), s) == list.end()) return false;
    }
    for (int n = 1; n <= m.nnodes; ++n) {
        const int now = cell_of(m, n);
        if (now < 0) continue;
        if (static_cast<size_t>(n) >= node_filed_.size() ||
            node_filed_[static_cast<size_t>(n)].cell != now)
            return false;
        const auto& list = nodes_[static_cast<size_t>(now)];
        if (std::find(list.begin(), list.end(), n) == list.end()) return false;
    }
    return true;
}
