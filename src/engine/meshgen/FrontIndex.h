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

#include "toolkit/DPoint.h"

class CoreMesh;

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
    /// Where a filed segment's ends were when it was filed: a segment whose
    /// ends have not moved needs no new cell numbers.
    struct Ends {
        double ax = 0, ay = 0, bx = 0, by = 0;
    };
    int cell_x(double x) const;
    int cell_y(double y) const;
    /// The cells the segment's box meets now; i0 = -1 for a dead segment or
    /// one with a coordinate that is not finite.
    Range range_of(const CoreMesh& front, int s) const;
    int cell_of(const CoreMesh& front, int n) const;
    void unfile_segment(int s);

    bool active_ = false;
    double x0_ = 0, y0_ = 0, delta_ = 1, inverse_ = 1, slack_ = 0;
    int32_t nx_ = 0, ny_ = 0;
    std::vector<std::vector<int32_t>> segments_;  ///< Per cell.
    std::vector<std::vector<int32_t>> nodes_;     ///< Per cell.
    std::vector<Range> filed_;                    ///< Per segment: where it is filed.
    std::vector<Ends> filed_ends_;                ///< Per filed segment: its ends then.
    std::vector<int32_t> node_cell_;              ///< Per node: its cell, -1 none.
    std::vector<DPoint2> node_at_;                ///< Per filed node: where it was then.
    std::vector<uint32_t> seen_;                  ///< Per segment: the last query that met it.
    uint32_t query_ = 0;
};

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
