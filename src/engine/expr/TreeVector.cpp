/*
 * Implements allocation, growth, deep copy, hand-over, freeing and listing for three nested levels
 * of tree vectors. First allocation goes through one shared template, while growth builds a larger
 * array and moves the old entries into it without copying a tree. Calls on an upper level pass
 * down to the lists, where the trees themselves are copied, freed or printed. Copy and take first
 * release the target, which resets its capacity to 0 and so makes it ready for new storage.
 */
#include "expr/TreeVector.h"

#include <algorithm>
#include <string>

#include "containers/LVector.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"

namespace {

constexpr const char* already_allocated = "NEW treeVECTOR ALREADY ALLOCATED";
/// Growth step of a one-level vector that is full.
constexpr int32_t push_step = 10;

/// Row storage grows as the containers' append rule: capacity * (4 + 1) / 4 + 8.
int32_t grown_capacity(int32_t capacity) {
    // Capacity 0 grows to 8, 8 to 18 and 18 to 30, the quotient being cut to a whole number. The
    // product is formed in 64 bits because it can exceed 32 bits before the division.
    constexpr int32_t div = LVector::grow_div;
    constexpr int32_t add = LVector::grow_add;
    return static_cast<int32_t>(static_cast<int64_t>(capacity) * (div + 1) / div + add);
}

std::string label(const char* name, int32_t i) {
    // Entry 3 of "A" is labelled "A[3]"; a null name leaves just "[3]".
    return std::string(name ? name : "") + "[" + std::to_string(i) + "]";
}

/// Hands a vector's storage to an empty one without touching its contents.
template <class V>
void move_record(V& to, V& from) {
    // The target's old pointer is overwritten, not freed, so it must hold no storage. The source
    // ends as if never allocated, and its destructor then frees nothing.
    to.count = from.count;
    to.capacity = from.capacity;
    if constexpr (requires { from.items; }) {
        to.items = from.items;
        from.items = nullptr;
    } else if constexpr (requires { from.rows; }) {
        to.rows = from.rows;
        from.rows = nullptr;
    } else {
        to.planes = from.planes;
        from.planes = nullptr;
    }
    from.count = 0;
    from.capacity = 0;
}

/// Shared storage rules of the three levels; E is the entry type.
template <class V, class E>
void allocate_storage(V& v, E*& storage, int32_t count, int32_t capacity) {
    // The capacity decides, not the pointer: a vector allocated with size 0 has no storage and may
    // be allocated again. The check comes first so that existing storage is not overwritten.
    if (v.capacity != 0) Exec_Error(already_allocated);
    count = std::max(count, 0);
    capacity = std::max(capacity, count);
    // Count 3 with capacity 0 gives capacity 3 and four entries, 0 to 3. The empty parentheses
    // make list entries null.
    if (capacity > 0) storage = new E[static_cast<size_t>(capacity) + 1]();
    v.capacity = capacity;
    v.count = count;
}

}  // namespace

// ---------------------------------------------------------------------------
// treeVECTOR

void treeVECTOR::allocate(int32_t n, int32_t cap) {
    allocate_storage(*this, items, n, cap);
}

treeVECTOR& treeVECTOR::resize(int32_t n, int32_t cap) {
    n = std::max(n, 0);
    cap = std::max(cap, n);
    if (cap > capacity) {
        auto** grown = new Tree*[static_cast<size_t>(cap) + 1]();
        // Copies up to the old capacity, not the count, so trees above a lowered count are kept
        // and reappear when the count is raised again.
        if (items) std::copy(items, items + capacity + 1, grown);
        delete[] items;
        items = grown;
        capacity = cap;
    }
    count = n;
    return *this;
}

void treeVECTOR::set(int32_t index, Tree* tree) {
    if (index < 1 || index > count) return;
    // The old tree goes first, so the new one must not be the tree already stored at this index.
    Free_Tree(&items[index]);
    items[index] = tree;
}

int32_t treeVECTOR::push(Tree* tree) {
    // The count is passed unchanged, since this call is for room alone; a full vector of capacity
    // 10 goes to 20.
    if (count >= capacity) resize(count, capacity + push_step);
    items[++count] = tree;
    return count;
}

// With `free_trees` false the storage still goes, and the trees remain with whoever else holds
// them.
void treeVECTOR::release(bool free_trees) {
    if (items && free_trees) {
        for (int32_t i = 1; i <= count; ++i) Free_Tree(&items[i]);
    }
    delete[] items;
    items = nullptr;
    count = 0;
    capacity = 0;
}

void treeVECTOR::copy(const treeVECTOR& other) {
    // Without this test, copying a vector onto itself would release its trees before they were
    // read.
    if (&other == this) return;
    release(true);
    allocate(other.count, other.count);
    for (int32_t i = 1; i <= count; ++i) items[i] = Tree::copy(other.items[i]);
}

void treeVECTOR::take(treeVECTOR& other) {
    if (&other == this) return;
    release(true);
    move_record(*this, other);
}

void treeVECTOR::listing(FILE* file, const char* name) const {
    if (!file) return;
    for (int32_t i = 1; i <= count; ++i) Tree::print_tree(items[i], file, label(name, i).c_str());
}

Tree*& treeVECTOR::operator[](int32_t i) {
    // Index 0 is refused although the storage has an entry there.
    if (i < 1 || i > count) index_error(i, count, "treeVECTOR", "entry");
    return items[i];
}

Tree* treeVECTOR::operator[](int32_t i) const {
    if (i < 1 || i > count) index_error(i, count, "treeVECTOR", "entry");
    return items[i];
}

// ---------------------------------------------------------------------------
// treeVECTOR2D

void treeVECTOR2D::allocate(int32_t n, int32_t cap) {
    allocate_storage(*this, rows, n, cap);
}

treeVECTOR2D& treeVECTOR2D::resize(int32_t n, int32_t cap) {
    n = std::max(n, 0);
    cap = std::max(cap, n);
    if (cap > capacity) {
        auto* grown = new treeVECTOR[static_cast<size_t>(cap) + 1];
        if (rows) {
            // Rows cannot be copied, so their records are moved one by one, with row 0 and those
            // above the count.
            for (int32_t i = 0; i <= capacity; ++i) move_record(grown[i], rows[i]);
        }
        delete[] rows;  // every row was moved out: nothing is freed
        rows = grown;
        capacity = cap;
    }
    count = n;
    return *this;
}

int32_t treeVECTOR2D::push() {
    const int32_t n = count + 1;
    // Growing keeps the old count; it rises once the new row is empty.
    if (n > capacity) resize(count, grown_capacity(capacity));
    // A row left above a lowered count is owned here; the new row starts empty.
    rows[n].release(true);
    count = n;
    return count;
}

void treeVECTOR2D::release(bool free_trees) {
    if (rows) {
        // Must come before `delete[]`: the destructor of a row frees its trees, which would ignore
        // a false `free_trees`. A released row leaves that destructor nothing to do.
        for (int32_t i = 1; i <= count; ++i) rows[i].release(free_trees);
    }
    delete[] rows;  // frees the trees of rows above the count
    rows = nullptr;
    count = 0;
    capacity = 0;
}

void treeVECTOR2D::copy(const treeVECTOR2D& other) {
    if (&other == this) return;
    release(true);
    // New rows start empty, so each can take its deep copy directly.
    allocate(other.count, other.count);
    for (int32_t i = 1; i <= count; ++i) rows[i].copy(other.rows[i]);
}

void treeVECTOR2D::take(treeVECTOR2D& other) {
    if (&other == this) return;
    release(true);
    move_record(*this, other);
}

void treeVECTOR2D::listing(FILE* file, const char* name) const {
    if (!file) return;
    std::fprintf(file, "%s(%d)\n", name ? name : "", count);
    for (int32_t i = 1; i <= count; ++i) {
        const std::string row = label(name, i);
        std::fprintf(file, "%s(%d)\n", row.c_str(), rows[i].count);
        rows[i].listing(file, row.c_str());
    }
}

treeVECTOR& treeVECTOR2D::operator[](int32_t i) {
    if (i < 1 || i > count) index_error(i, count, "treeVECTOR2D", "row");
    return rows[i];
}

const treeVECTOR& treeVECTOR2D::operator[](int32_t i) const {
    if (i < 1 || i > count) index_error(i, count, "treeVECTOR2D", "row");
    return rows[i];
}

// ---------------------------------------------------------------------------
// treeVECTOR3D

void treeVECTOR3D::allocate(int32_t n, int32_t cap) {
    allocate_storage(*this, planes, n, cap);
}

treeVECTOR3D& treeVECTOR3D::resize(int32_t n, int32_t cap) {
    n = std::max(n, 0);
    cap = std::max(cap, n);
    if (cap > capacity) {
        auto* grown = new treeVECTOR2D[static_cast<size_t>(cap) + 1];
        if (planes) {
            // Moves just the plane records; rows and trees stay where they are in memory.
            for (int32_t i = 0; i <= capacity; ++i) move_record(grown[i], planes[i]);
        }
        delete[] planes;
        planes = grown;
        capacity = cap;
    }
    count = n;
    return *this;
}

void treeVECTOR3D::release(bool free_trees) {
    if (planes) {
        // The flag reaches the lists through the rows, again before the plane destructors run.
        for (int32_t i = 1; i <= count; ++i) planes[i].release(free_trees);
    }
    delete[] planes;
    planes = nullptr;
    count = 0;
    capacity = 0;
}

void treeVECTOR3D::take(treeVECTOR3D& other) {
    if (&other == this) return;
    release(true);
    move_record(*this, other);
}

void treeVECTOR3D::listing(FILE* file, const char* name) const {
    if (!file) return;
    for (int32_t j = 1; j <= count; ++j) {
        const std::string plane = label(name, j);
        std::fprintf(file, "%s : %d\n", plane.c_str(), planes[j].count);
        // Labels build up on the way down: entry 3 of row 1 in plane 2 of "A" is headed
        // "A[2][1][3]".
        planes[j].listing(file, plane.c_str());
    }
}

treeVECTOR2D& treeVECTOR3D::operator[](int32_t i) {
    if (i < 1 || i > count) index_error(i, count, "treeVECTOR3D", "plane");
    return planes[i];
}

const treeVECTOR2D& treeVECTOR3D::operator[](int32_t i) const {
    if (i < 1 || i > count) index_error(i, count, "treeVECTOR3D", "plane");
    return planes[i];
}
