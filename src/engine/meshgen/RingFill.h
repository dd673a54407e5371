#pragma once
/// The best re-triangulation of a closed ring of up to nine mesh nodes: the
/// hole left by a removed node in 2-D, or the polygon round a leg whose
/// ring of tetrahedra is re-meshed. Every triangulation of the convex
/// polygon is tried from a fixed table and scored by the root-mean-square
/// length of its diagonals.

#include <vector>

#include "containers/DVector.h"
#include "containers/LMatrix.h"
#include "containers/LVector.h"

class CoreMesh;

/// A work record of one fill, owned by the caller.
class RingFill {
public:
    /// Rings longer than this are never filled.
    static constexpr int max_ring = 9;

    double quality = 0;      ///< RMS diagonal length of the chosen fill; 1e300 when none.
    double longest_cut = 0;  ///< The largest "cutdist" of the chosen fill.
    LMatrix cutnodes;        ///< Row j: the mesh nodes (first, second, third) of triangle j.
    DVector cutdist;         ///< Entry j: distance between the first and third node of row j.
    LVector linked;          ///< Required links, packed i * 256 + j (ring positions, i < j).
    LVector gotlink;         ///< Per required link: 1 when the fill being scored uses it.
    LVector comcells;        ///< Work: the cells two ring nodes share.
    LVector nlink1, nlink2;  ///< Per required link: its two mesh nodes (chosen fill).

    RingFill();

    /// One triangulation: n - 2 triangle words a * 256 + b * 16 + c of ring
    /// positions. Each triangle but the last cuts an ear off and creates the
    /// diagonal (a, c); the last repeats the last diagonal as (a, c).
    using Triangulation = std::vector<int>;
    /// Every triangulation of the convex n-gon, 3 <= n <= 9, in table order
    /// (ties keep the earlier one). Built once, read-only.
    static const std::vector<Triangulation>& fill_table(int n);
    /// The list of links for callers that forbid none.
    static LVector& no_links();

    /// Chooses the best fill of the ring (1-based mesh nodes, closing from
    /// the last back to the first). Mode 0 takes the mesh dimension, 2 area,
    /// 3 volume (each triangle with the centre node a tetrahedron). No chosen
    /// diagonal may be a forbidden link (i * 256 + j, either order); in volume
    /// mode ring pairs that already share a cell become required diagonals
    /// and are taken off the forbidden list. With accept set the quality
    /// spread test is skipped. Returns the triangle count, or 0 when none was
    /// chosen (a ring above nine nodes leaves the record untouched).
    int best_fill(const CoreMesh& mesh, int centre, const LVector& ring, int mode,
                  LVector& forbidden, bool accept = false);
};
