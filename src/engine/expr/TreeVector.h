#pragma once
/// Growable 1-based vectors of expression trees that equations, Jacobians,
/// boundary conditions and plots keep: a list of trees, a vector of such
/// lists and a vector of those. They own the trees they hold. An all-zero
/// record is a valid vector that is not yet allocated.

#include <cstdint>
#include <cstdio>

class Tree;

/// Trees 1..`count`; entry 0 exists and holds nothing. Null entries are
/// allowed.
class treeVECTOR {
public:
    int32_t count = 0;
    int32_t capacity = 0;    ///< Highest index the storage holds; 0: not allocated.
    Tree** items = nullptr;  ///< Owned: `capacity` + 1 entries.

    treeVECTOR() = default;
    treeVECTOR(const treeVECTOR&) = delete;
    treeVECTOR& operator=(const treeVECTOR&) = delete;
    /// Frees the trees 1..`count` and the storage.
    ~treeVECTOR() { release(true); }

    /// First allocation: storage for max(capacity, count) + 1 null entries.
    /// "NEW treeVECTOR ALREADY ALLOCATED" (internal error) when allocated.
    void allocate(int32_t count, int32_t capacity);
    /// Grows the storage to max(capacity, count) when that is larger, moving
    /// every entry; then sets the count. A smaller count neither frees nor
    /// clears the entries above it.
    treeVECTOR& resize(int32_t count, int32_t capacity);
    /// Frees the tree at a used index and stores the new one; an index above
    /// the count does nothing (the tree stays with the caller).
    void set(int32_t index, Tree* tree);
    /// Appends, growing by 10 entries when full; returns the new count.
    int32_t push(Tree* tree);
    /// Frees the trees 1..`count` when asked, then the storage; all fields 0.
    void release(bool free_trees);
    /// This vector with its trees released, then deep copies of other's.
    void copy(const treeVECTOR& other);
    /// This vector with its trees released, then other's storage; other empty.
    void take(treeVECTOR& other);
    /// Each tree's listing headed "name[i]".
    void listing(FILE* file, const char* name) const;

    /// Entry i, 1..`count`; any other index is an index error.
    Tree*& operator[](int32_t i);
    Tree* operator[](int32_t i) const;
};

/// Rows 1..`count` of tree lists; each row owns its trees.
class treeVECTOR2D {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    treeVECTOR* rows = nullptr;  ///< Owned: `capacity` + 1 rows, row 0 unused.

    treeVECTOR2D() = default;
    treeVECTOR2D(const treeVECTOR2D&) = delete;
    treeVECTOR2D& operator=(const treeVECTOR2D&) = delete;
    ~treeVECTOR2D() { release(true); }

    /// As for `treeVECTOR`; every row starts empty.
    void allocate(int32_t count, int32_t capacity);
    /// As for `treeVECTOR`; moved rows keep their trees.
    treeVECTOR2D& resize(int32_t count, int32_t capacity);
    /// Appends one empty row, growing to capacity * 5/4 + 8 when full;
    /// returns the new count.
    int32_t push();
    /// Releases rows 1..`count` as asked; destroying the row storage then
    /// frees the trees of any row above the count.
    void release(bool free_trees);
    void copy(const treeVECTOR2D& other);
    void take(treeVECTOR2D& other);
    /// "name(count)", then per row "name[i](row count)" and the row's listing.
    void listing(FILE* file, const char* name) const;

    treeVECTOR& operator[](int32_t i);
    const treeVECTOR& operator[](int32_t i) const;
};

/// Planes 1..`count` of two-level tree vectors.
class treeVECTOR3D {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    treeVECTOR2D* planes = nullptr;  ///< Owned: `capacity` + 1 planes, plane 0 unused.

    treeVECTOR3D() = default;
    treeVECTOR3D(const treeVECTOR3D&) = delete;
    treeVECTOR3D& operator=(const treeVECTOR3D&) = delete;
    ~treeVECTOR3D() { release(true); }

    void allocate(int32_t count, int32_t capacity);
    treeVECTOR3D& resize(int32_t count, int32_t capacity);
    void release(bool free_trees);
    void take(treeVECTOR3D& other);
    /// Per plane "name[j] : count" and the plane's listing.
    void listing(FILE* file, const char* name) const;

    treeVECTOR2D& operator[](int32_t i);
    const treeVECTOR2D& operator[](int32_t i) const;
};
