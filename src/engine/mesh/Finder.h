#pragma once
/// The cell finder embedded in every mesh, as far as the mesh base reads it:
/// whether its box tree describes the current cells. The tree, its lazy
/// build and the search are the finder's own.

#include <atomic>

/// Locates the cell that contains a point through a tree of boxes over the
/// cell centroids. One per mesh, owned by it.
class Finder {
public:
    /// True once the tree describes the current cells. Read without the build
    /// lock by searching threads, hence atomic; anything that renumbers the
    /// cells clears it.
    std::atomic<bool> built{false};
};
