#pragma once
/// Small questions every sheet step of a layered mesh asks of the mesh it
/// works on: how far apart two points are and whether a node or cell lives.

#include <cmath>

#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"

namespace sheet_basics {

/// The straight distance of two points.
inline double distance(const DPoint3& a, const DPoint3& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}
/// Node n carries the live mark (n must be a node of the mesh).
inline bool live_node(const CompMesh& M, int n) {
    return (M.nodeflags[n] & NodeFlags::LIVE) != 0;
}
/// Cell c carries the live mark (c must be a cell of the mesh).
inline bool live_cell(const CompMesh& M, int c) {
    return (M.cellflags[c] & CellFlags::LIVE) != 0;
}

}  // namespace sheet_basics
