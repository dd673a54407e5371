#pragma once
/// A uniform grid over the live segments and nodes of a 2-D front, in the
/// plane's x and y, so that the clearance, wall and blocking-node tests of
/// the front visit the few segments and nodes near their point instead of
/// the whole working mesh. Every live segment is filed in each cell its box
/// meets, every live node in the cell that holds it; entries of dead ones
/// linger until they are refiled and are skipped by the callers' own tests.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "meshgen/FrontLiveness.h"
#include "toolkit/DPoint.h"

class FrontIndex {
public:
    /// Files every live segment and node of the front mesh, over the box of
    /// its live nodes in cells of about twice the mean segment length.
    void build(const CoreMesh& front);
    /// Forgets everything; `active` is false.
    void clear();
    bool active() const { return active_; }

    /// Files segment s where it lies now (a dead one nowhere).
    void refile_segment(const CoreMesh& front, int s);
    /// Files node n where it lies now (a dead one nowhere).
    void refile_node(const CoreMesh& front, int n);

    /// Starts a sweep: until the next one, `sweep_segment` and `sweep_node`
    /// refile each item once and pass over it when it comes again.
    void begin_sweep();
    /// `refile_segment`, once per sweep; nothing moves during a sweep.
    void sweep_segment(const CoreMesh& front, int s);
    /// `refile_node`, once per sweep.
    void sweep_node(const CoreMesh& front, int n);

    /// Calls f(s) once for every segment filed in a cell that meets the box
    /// [x0, x1] x [y0, y1]. False (nothing called) when the box is not finite.
    template <class F>
    bool segments_in(double x0, double y0, double x1, double y1, F&& f);
    /// Calls f(n) for every node filed in a cell that meets the box.
    template <class F>
    bool nodes_in(double x0, double y0, double x1, double y1, F&& f) const;

    /// Whether every live segment and node is filed where it lies now.
    bool consistent(const CoreMesh& front) const;
    /// A length far above the rounding of the coordinates, below any
    /// distance that matters: the boxes of the queries are widened by it.
    double slack() const { return slack_; }

private:
    struct Range {
        int32_t i0 = -1, j0 = 0, i1 = -1, j1 = 0;
        bool operator==(const Range&) const = default;
    };
    /// Per segment: where it is filed, where its ends were then (a segment
    /// whose ends have not moved needs no new cell numbers), and the last
    /// sweep that refiled it. One record, so a refile that finds nothing
    /// moved reads one place.
    struct SegmentFiling {
        Range range;
        double ax = 0, ay = 0, bx = 0, by = 0;
        uint32_t swept = 0;
    };
    /// Per node: where it was when filed, its cell (-1 none), the last sweep.
    struct NodeFiling {
        double x = 0, y = 0;
        int32_t cell = -1;
        uint32_t swept = 0;
    };
    /// Whether segment s is filed and its ends have not moved since.
    bool segment_unmoved(const CoreMesh& front, int s) const;
    /// Whether node n is filed, live, and has not moved since.
    bool node_unmoved(const CoreMesh& front, int n) const;
    /// The records grown to hold segment s, node n.
    void hold_segment(int s);
    void hold_node(int n);
    int cell_x(double x) const;
    int cell_y(double y) const;
    /// The cells the segment's box meets now; i0 = -1 for a dead segment or
    /// one with a coordinate that is not finite.
    Range range_of(const CoreMesh& front, int s) const;
    int cell_of(const CoreMesh& front, int n) const;
    void unfile_segment(int s);
    /// `refile_segment` and `refile_node` of a held item known to have
    /// moved (or died) since it was filed.
    void file_segment(const CoreMesh& front, int s);
    void file_node(const CoreMesh& front, int n);

    bool active_ = false;
    double x0_ = 0, y0_ = 0, delta_ = 1, inverse_ = 1, slack_ = 0;
    int32_t nx_ = 0, ny_ = 0;
    std::vector<std::vector<int32_t>> segments_;  ///< Per cell.
    std::vector<std::vector<int32_t>> nodes_;     ///< Per cell.
    std::vector<SegmentFiling> filed_;            ///< Per segment.
    std::vector<NodeFiling> node_filed_;          ///< Per node.
    std::vector<uint32_t> seen_;                  ///< Per segment: the last query that met it.
    uint32_t query_ = 0;
    uint32_t sweep_ = 0;
};

// Filing and queries use the same monotone map, so a product by the
// inverse serves as well as the quotient; truncation is the floor of the
// values it keeps. Inline: every query and filing maps its box's corners.
inline int FrontIndex::cell_x(double x) const {
    const double f = (x - x0_) * inverse_;
    return !(f >= 1) ? 0 : f >= nx_ - 1 ? nx_ - 1 : static_cast<int>(f);
}

inline int FrontIndex::cell_y(double y) const {
    const double f = (y - y0_) * inverse_;
    return !(f >= 1) ? 0 : f >= ny_ - 1 ? ny_ - 1 : static_cast<int>(f);
}

inline void FrontIndex::hold_segment(int s) {
    if (static_cast<size_t>(s) >= filed_.size()) {
        filed_.resize(static_cast<size_t>(s) + 1 + filed_.size() / 2);
        seen_.resize(filed_.size(), 0);
    }
}

inline void FrontIndex::hold_node(int n) {
    if (static_cast<size_t>(n) >= node_filed_.size()) {
        node_filed_.resize(static_cast<size_t>(n) + 1 + node_filed_.size() / 2);
    }
}

inline bool FrontIndex::segment_unmoved(const CoreMesh& m, int s) const {
    const SegmentFiling& f = filed_[static_cast<size_t>(s)];
    if (f.range.i0 < 0 || !front_liveness::live_cell(m, s)) return false;
    const DPoint3& a = m.pos[m.nodix(s, 1)];
    const DPoint3& b = m.pos[m.nodix(s, 2)];
    return a.x == f.ax && a.y == f.ay && b.x == f.bx && b.y == f.by;
}

inline bool FrontIndex::node_unmoved(const CoreMesh& m, int n) const {
    const NodeFiling& f = node_filed_[static_cast<size_t>(n)];
    return f.cell >= 0 && front_liveness::live_node(m, n) && m.pos[n].x == f.x && m.pos[n].y == f.y;
}

inline void FrontIndex::sweep_segment(const CoreMesh& front, int s) {
    if (!active_ || s < 1) return;
    hold_segment(s);
    SegmentFiling& f = filed_[static_cast<size_t>(s)];
    if (f.swept == sweep_) return;
    f.swept = sweep_;
    if (!segment_unmoved(front, s)) file_segment(front, s);
}

inline void FrontIndex::sweep_node(const CoreMesh& front, int n) {
    if (!active_ || n < 1) return;
    hold_node(n);
    NodeFiling& f = node_filed_[static_cast<size_t>(n)];
    if (f.swept == sweep_) return;
    f.swept = sweep_;
    if (!node_unmoved(front, n)) file_node(front, n);
}

template <class F>
bool FrontIndex::segments_in(double x0, double y0, double x1, double y1, F&& f) {
    if (!(x0 <= x1 && y0 <= y1) || !(x1 - x0 < 1e300) || !(y1 - y0 < 1e300)) return false;
    const int i0 = cell_x(x0), i1 = cell_x(x1), j0 = cell_y(y0), j1 = cell_y(y1);
    if (++query_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        query_ = 1;
    }
    for (int j = j0; j <= j1; ++j) {
        for (int i = i0; i <= i1; ++i) {
            for (const int32_t s : segments_[static_cast<size_t>(j) * nx_ + i]) {
                uint32_t& mark = seen_[static_cast<size_t>(s)];
                if (mark == query_) continue;
                mark = query_;
                f(s);
            }
        }
    }
    return true;
}

template <class F>
bool FrontIndex::nodes_in(double x0, double y0, double x1, double y1, F&& f) const {
    if (!(x0 <= x1 && y0 <= y1) || !(x1 - x0 < 1e300) || !(y1 - y0 < 1e300)) return false;
    const int i0 = cell_x(x0), i1 = cell_x(x1), j0 = cell_y(y0), j1 = cell_y(y1);
    for (int j = j0; j <= j1; ++j) {
        for (int i = i0; i <= i1; ++i) {
            for (const int32_t n : nodes_[static_cast<size_t>(j) * nx_ + i]) f(n);
        }
    }
    return true;
}
