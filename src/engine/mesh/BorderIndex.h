#pragma once
/// A uniform grid over the border nodes of one region, for the spacing
/// look-up of the 2-D front: the same answer as the scan over every border
/// node, found by visiting the grid in rings around the point and stopping
/// as soon as no node further out can change it.

#include <cmath>
#include <cstdint>
#include <vector>

#include "containers/LDVector.h"
#include "toolkit/DPoint.h"

class BorderIndex {
public:
    /// Files the entries of the border list whose node is in 1..nodes, at
    /// their positions now. The index describes that list and those
    /// positions only: it must be rebuilt when either changes.
    void build(const LDVector& border, const DPoint3* positions, int nodes);
    /// Forgets everything; `usable` is false.
    void clear();
    /// Whether a query can answer (built, finite values, non-empty).
    bool usable() const { return usable_; }
    /// Whether it describes this list in a mesh of this many nodes: the one
    /// it was built from, in the mesh as built or grown since (when no entry
    /// was left out for naming a node beyond the mesh).
    bool describes(const LDVector& border, int nodes) const {
        return list_ == &border && length_ == border.length &&
               (nodes == nodes_ || (nodes > nodes_ && !beyond_));
    }

    /// The border part of the spacing at P: s := min(s, h_i + grow x d_i)
    /// over the entries, with d_i their distances to P, and when `mean` is
    /// wanted the two smallest distances d1 <= d2 (each left at its value
    /// when no entry is nearer). Every value is the one the plain scan
    /// computes, bit for bit. False (nothing changed) when it cannot answer:
    /// not usable, P outside the grid, grow negative or not a number.
    bool query(const DPoint3& P, double grow, bool mean, double& s, double& d1, double& d2) const {
        if (!mean && settles(grow, s)) return true;
        return search(P, grow, mean, s, d1, d2);
    }
    /// Whether no entry can lower s, wherever the point is: h + grow x d >=
    /// hmin >= s for every entry (the common case of a spacing held by the
    /// size limit). `query` without the mean then leaves s as it is.
    bool settles(double grow, double s) const { return usable_ && grow >= 0 && s <= hmin_; }
    /// Whether it describes this list and settles the size limit: the
    /// border part of the spacing is then the limit at every point.
    bool holds_limit(const LDVector& border, int nodes, double grow, double limit) const {
        return describes(border, nodes) && settles(grow, limit);
    }

    /// The distance the plain scan uses, with its operands in its order.
    static double distance(const DPoint3& Q, const DPoint3& P) {
        return std::sqrt((Q.x - P.x) * (Q.x - P.x) + (Q.y - P.y) * (Q.y - P.y) +
                         (Q.z - P.z) * (Q.z - P.z));
    }

private:
    /// `query` through the rings of cells around P.
    bool search(const DPoint3& P, double grow, bool mean, double& s, double& d1, double& d2) const;

    bool usable_ = false;
    const void* list_ = nullptr;  ///< The list it was built from; for `describes`.
    int32_t length_ = 0, nodes_ = 0;
    bool beyond_ = false;  ///< An entry named a node beyond the mesh.
    double hmin_ = 0;
    double x0_ = 0, y0_ = 0, delta_ = 1, slack_ = 0;
    int32_t nx_ = 0, ny_ = 0;
    std::vector<int32_t> start_;  ///< Entries of cell c: [start_[c], start_[c + 1]).
    std::vector<DPoint3> at_;     ///< Positions, cell by cell.
    std::vector<double> h_;       ///< Spacings, in the same order.
};
