#pragma once
/// Which nodes and segments of the 2-D front's mesh are still alive: the
/// front kills them in place, so every step asks before it touches one.

#include "mesh/CoreMesh.h"

namespace front_liveness {

/// Node n is in range and carries the live mark.
inline bool live_node(const CoreMesh& m, int n) {
    return n >= 1 && n <= m.nnodes && (m.nodeflags[n] & NodeFlags::LIVE);
}
/// Cell c is in range and carries the live mark.
inline bool live_cell(const CoreMesh& m, int c) {
    return c >= 1 && c <= m.ncells && (m.cellflags[c] & CellFlags::LIVE);
}

}  // namespace front_liveness
