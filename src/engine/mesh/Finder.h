#pragma once
/// The cell finder embedded in every mesh: a tree of cubic boxes over the
/// centroids of the live cells. A search descends to the leaf whose box holds
/// the point, starts the mesh's walking search from the cell filed there and
/// returns the cell that holds the point. The tree is built lazily by the
/// first search after the cells changed; once built it is only read, so many
/// threads may search at once.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "containers/DPointVector.h"
#include "containers/LMatrix.h"
#include "containers/LVector.h"
#include "runtime/BString.h"
#include "runtime/Mutex.h"
#include "toolkit/DPoint.h"

class CoreMesh;
class Locator;

/// Locates the cell that contains a point. One per mesh, owned by it; the
/// mesh is not owned.
class Finder {
public:
    /// True once the tree describes the current cells. Read without the build
    /// lock by searching threads (acquire), set at the end of a build
    /// (release); anything that renumbers the cells clears it.
    std::atomic<bool> built{false};
    int32_t dimension = 0;     ///< The mesh's `dim` at the last build.
    int32_t children = 0;      ///< 2^dimension children per split box.
    CoreMesh* mesh = nullptr;  ///< Not owned: the mesh searched.
    Mutex mutex;               ///< Serialises builds.
    BString name;              ///< Label of the box-list print; "Nameless" until given.
    DPoint3Vector boxctr;      ///< Centre of each box from 1; box 1 is the root.
    DPoint3Vector boxdelta;    ///< Edge of each box, the same on all three axes.
    LVector kbox;              ///< -1 split, 0 empty leaf, else the leaf's cell.
    LMatrix subbox;            ///< [box][child] child box numbers of a split box.
    DPoint3Vector ctroid;      ///< Cell centroids; held only while a build runs.

    /// Child offsets per dimension and child: +-0.5 on the axes of the
    /// dimension (bit k of child-1 set: the upper half on axis k), 0 beyond.
    static const DPoint3 child_offset[4][9];

    Finder() { construct(); }
    Finder(const Finder&) = delete;
    Finder& operator=(const Finder&) = delete;

    /// Empty arrays, not built, no mesh, name "Nameless", arrays named.
    void construct();
    /// Releases the tree and clears built; the next search rebuilds it.
    void destruct();
    /// Builds the tree over the live cells of the mesh unless it is built;
    /// a given name becomes the label. Safe from many threads at once.
    void build_finder(CoreMesh& mesh, const char* label = nullptr);
    /// The cell holding the point within the tolerance (local-coordinate
    /// units); minus the nearest known cell, with the point's coordinates in
    /// it left in the locator, when the point lies outside; 0 without live
    /// cells or for a dimension outside 1-3. With exhaustive set an unplaced
    /// point is looked for in every live cell; a region above 0 is preferred
    /// on a side shared with it. The locator must be attached to a context
    /// of the caller's own.
    int find_cell(Locator& locator, const DPoint3& point, bool exhaustive = false, int region = 0,
                  double tolerance = 0);
    /// The ring search around the hint first; else `find_cell` with no region.
    int find_cell_hint(Locator& locator, const DPoint3& point, int hint_cell,
                       bool exhaustive = false, double tolerance = 0);
    /// The leaf below box that the point falls into (strict comparisons: a
    /// point on a centre plane goes to the lower child); 0 for a dimension
    /// outside 1-3.
    int descend(const DPoint3& point, int box) const;
    /// The box list with its header.
    void print_finder(FILE* file, const char* title) const;

private:
    /// A box during a build, as the tree's walk needs it: its centre and edge.
    struct Cube {
        DPoint3 centre;
        DPoint3 delta;
    };
    /// The bounding box of the filed centroids below a split box; held is
    /// false when none lies below it.
    struct Span {
        DPoint3 lo, hi;
        bool held;
    };

    /// The body of a build, under the lock.
    void build_tree();
    /// The child of a split box that the point falls into, less one, by the
    /// first D axes (strict comparisons: a point on a centre plane goes to
    /// the lower child).
    template <int D>
    static int child_bits(const DPoint3& p, const DPoint3& centre);
    /// Computes the centroids of the live cells and files them, in cell
    /// order, in the build's tree of dimension D.
    template <int D>
    void file_cells(const Cube& root);
    /// Files cell j in the build's tree, splitting leaves as needed.
    template <int D>
    void insert_cell(int j, const Cube& root);
    /// Writes the box arrays from the build's tree of dimension D, each
    /// sized once (D 0: a dimension that files nothing).
    template <int D>
    void store_boxes(const Cube& root);
    /// Fills the empty children below the split box b, deepest first, and
    /// leaves the span of the filed centroids below b in its slot: every
    /// empty leaf takes the cell filed below its parent whose centroid is
    /// nearest the leaf's centre, the first in child order on a tie. With
    /// `deferred` set the leaves are only listed in `empty`.
    void fill_empty(int b);
    /// Gives the empty leaf ch below the split box b its nearest filed cell.
    void fill_leaf(int b, int ch);
    /// Lowers best and dbest to the filed cell below the split box b nearest
    /// p, visiting children in order and keeping the earlier cell on a tie.
    void nearest_filed(int b, const DPoint3& p, int& best, double& dbest) const;
    /// The span slot of a split box: splits append their children in turn,
    /// so the first child's number counts the splits before.
    Span& span_of(int b) const { return span[(-node[b] - 2) / children]; }

    // Held only while a build runs.
    /// Per box from 1: the cell filed in a leaf, 0 for an empty leaf, minus
    /// the first child's number for a split box (its children are numbered
    /// in a row). The fill writes the box arrays, so this keeps what the
    /// leaves held before it.
    std::vector<int32_t> node;
    std::unique_ptr<Span[]> span;  ///< Per split box, in split order; written before read.
    /// The empty leaves to fill on the pool: their parent and their own box.
    std::vector<std::pair<int32_t, int32_t>> empty;
    bool deferred = false;  ///< The fill lists the leaves rather than filling them.
};
