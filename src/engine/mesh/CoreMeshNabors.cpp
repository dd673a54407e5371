// Neighbour links derived from the vertices in 1-D, 2-D and 3-D, for the
// whole mesh or around one node; the ring of cells around a 2-D node, node
// chains, node merging and periodic image pairs.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "containers/WorkPool.h"
#include "mesh/CoreMesh.h"
#include "expr/MeshRunLink.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/TraceStack.h"

namespace {

/// The next vertex of a triangle: 1 -> 2 -> 3 -> 1.
constexpr int next(int j) {
    return j % 3 + 1;
}

/// A work list borrowed from the run's pool for one scope, or a list of its
/// own when the mesh belongs to no run.
class BorrowedList {
public:
    explicit BorrowedList(PDEData** problem) {
        const MeshRunLink& link = mesh_run_link();
        if (link.vector_pool && problem && *problem) pool_ = link.vector_pool(**problem);
        list_ = pool_ ? &pool_->get_work(0, 16) : &own_;
    }
    ~BorrowedList() {
        if (pool_) pool_->release_work(*list_);
    }
    BorrowedList(const BorrowedList&) = delete;
    BorrowedList& operator=(const BorrowedList&) = delete;
    LVector& list() { return *list_; }

private:
    LVectorPool* pool_ = nullptr;
    LVector* list_ = nullptr;
    LVector own_;
};

/// Per cell number, bits for the lists that hold it, valid only while their
/// high bits equal the current pass: a new pass drops every mark at once,
/// so nothing is left to clear, even after an error ends a pass halfway.
class ListMarks {
public:
    void begin() {
        if (++pass_ == limit) {
            std::fill(marks_.begin(), marks_.end(), 0u);
            pass_ = 1;
        }
    }
    /// Adds the bit to the cell's marks; numbers below 1 are not marked.
    void mark(int cell, unsigned bit) {
        if (cell <= 0) return;
        const auto at = static_cast<size_t>(cell);
        if (at >= marks_.size()) marks_.resize(std::max(2 * marks_.size(), at + 1), 0u);
        uint32_t& m = marks_[at];
        if ((m >> bits_held) != pass_) m = pass_ << bits_held;
        m |= bit;
    }
    unsigned bits(int cell) const {
        const auto at = static_cast<size_t>(cell);
        if (cell <= 0 || at >= marks_.size()) return 0;
        const uint32_t m = marks_[at];
        return (m >> bits_held) == pass_ ? m & ((1u << bits_held) - 1) : 0;
    }

private:
    static constexpr int bits_held = 4;
    static constexpr uint32_t limit = uint32_t{1} << (32 - bits_held);
    std::vector<uint32_t> marks_;
    uint32_t pass_ = 0;
};

}  // namespace

void CoreMesh::resolve_nabors1() {
    TraceScope trace("CoreMesh::resolve_nabors1", ThreadIndex);
    for (int c = 1; c <= ncells; ++c) {
        for (int k = 1; k <= nvert; ++k) nabor(c, k) = 0;
    }
    for (int n = 1; n <= nnodes; ++n) {
        if (!(nodeflags[n] & NodeFlags::LIVE)) continue;
        const LVector& list = nodecells[n];
        if (list.length < 2) continue;
        const int b = list[1], c = list[2];
        if (nodix(b, 1) == n && nodix(c, 2) == n) {
            nabor(b, 2) = c;
            nabor(c, 1) = b;
        } else if (nodix(b, 2) == n && nodix(c, 1) == n) {
            nabor(b, 1) = c;
            nabor(c, 2) = b;
        } else {
            Log::write_current("Bad 1D Nabors (%d,%d)\n", b, c);
            if (FILE* out = current_context(ThreadIndex)->out) print_mesh(out, "BAD 1D NABORS", 0);
            Exec_Error("Bad 1D Nabors");
        }
    }
    validnabors = 1;
}

void CoreMesh::naborize2(int node) {
    if (node < 1 || node > nnodes || !(nodeflags[node] & NodeFlags::LIVE)) return;
    const LVector& list = nodecells[node];
    const int m = list.length;
    // The vertex rows are read once; only `nabor` is written below, so the
    // copies stay true, and the pairs are visited in the same order as ever
    // (a later match still overwrites an earlier one).
    constexpr int held = 32;
    int32_t local[3 * held];
    uint64_t localmask[held];
    std::vector<int32_t> spill;
    std::vector<uint64_t> spillmask;
    int32_t* rows = local;
    uint64_t* masks = localmask;
    if (m > held) {
        spill.resize(3 * static_cast<size_t>(m));
        spillmask.resize(m);
        rows = spill.data();
        masks = spillmask.data();
    }
    // Per cell, one bit (by the low six bits of the number) for each vertex
    // other than this node; all bits for a cell with a repeated vertex. Two
    // distinct cells can only match across a side when they share a vertex
    // besides this node, so a pair whose masks do not meet has no match.
    for (int i = 0; i < m; ++i) {
        const int c = list[i + 1];
        int32_t* r = rows + 3 * i;
        uint64_t mask = 0;
        for (int k = 0; k < 3; ++k) {
            r[k] = nodix(c, k + 1);
            if (r[k] != node) mask |= uint64_t{1} << (static_cast<uint32_t>(r[k]) & 63);
        }
        if (r[0] == r[1] || r[1] == r[2] || r[0] == r[2]) mask = ~uint64_t{0};
        masks[i] = mask;
    }
    // Side k (1..3) of a row runs from vertex next(k) to vertex next(next(k)).
    auto from = [](const int32_t* r, int k) { return r[next(k) - 1]; };
    auto to = [](const int32_t* r, int k) { return r[next(next(k)) - 1]; };
    for (int i = 0; i < m; ++i) {
        const int c1 = list[i + 1];
        const int32_t* r1 = rows + 3 * i;
        for (int j = i + 1; j < m; ++j) {
            if ((masks[i] & masks[j]) == 0) continue;
            const int c2 = list[j + 1];
            const int32_t* r2 = rows + 3 * j;
            for (int k1 = 1; k1 <= 3; ++k1) {
                const int u = from(r1, k1), v = to(r1, k1);
                for (int k2 = 1; k2 <= 3; ++k2) {
                    if (u == to(r2, k2) && v == from(r2, k2)) {
                        nabor(c1, k1) = c2;
                        nabor(c2, k2) = c1;
                    }
                }
            }
        }
    }
}

int CoreMesh::resolve_nabors2() {
    TraceScope trace("CoreMesh::resolve_nabors2", ThreadIndex);
    bool removed = false;
    for (int c = 1; c <= ncells; ++c) {
        if (!(cellflags[c] & CellFlags::LIVE)) continue;
        const int a = nodix(c, 1), b = nodix(c, 2), d = nodix(c, 3);
        if (a == b || b == d || a == d) {
            // Only LIVE: the compress that follows retires the cell.
            cellflags[c] &= static_cast<uint16_t>(~CellFlags::LIVE);
            removed = true;
        }
    }
    if (removed) cell_compress();
    for (int c = 1; c <= ncells; ++c) {
        for (int k = 1; k <= nvert; ++k) nabor(c, k) = 0;
    }
    for (int n = 1; n <= nnodes; ++n) {
        if ((nodeflags[n] & NodeFlags::LIVE) && nodecells[n].length > 0) naborize2(n);
    }
    int open = 0;
    for (int c = 1; c <= ncells; ++c) {
        for (int k = 1; k <= nvert; ++k) open += nabor(c, k) == 0;
    }
    validnabors = 1;
    return open;
}

bool CoreMesh::resolve_cell_nabors3(int a, LVector& work) {
    // Which of the four vertex lists hold each cell, marked once for the
    // cell: a face's cells are then those of its first vertex's list, in that
    // list's order, whose marks have the face's three bits, as a scan of the
    // other two lists would find them. Entries that are not cell numbers
    // are looked up in those lists directly.
    thread_local ListMarks marks;
    int vertex[4];
    auto mark_lists = [&] {
        marks.begin();
        for (int k = 0; k < 4; ++k) {
            vertex[k] = nodix(a, k + 1);
            if (vertex[k] <= 0) continue;
            const LVector& list = nodecells[vertex[k]];
            for (int j = 1; j <= list.length; ++j) {
                if (list[j] <= ncells) marks.mark(list[j], 1u << k);
            }
        }
    };
    mark_lists();
    bool clean = true;
    for (int i = 1; i <= 4; ++i) {
        const int* f = MeshLocal::tet_face[i];
        const int r1 = vertex[f[0] - 1], r2 = vertex[f[1] - 1], r3 = vertex[f[2] - 1];
        work.resize(0, -1);
        if (r1 > 0 && r2 > 0 && r3 > 0) {
            const unsigned want = (1u << (f[0] - 1)) | (1u << (f[1] - 1)) | (1u << (f[2] - 1));
            const LVector& la = nodecells[r1];
            for (int j = 1; j <= la.length; ++j) {
                const int x = la[j];
                if (x > 0 && x <= ncells) {
                    if ((marks.bits(x) & want) == want) work.push_unique(x);
                } else if (x != 0 && nodecells[r2].find(x) != 0 && nodecells[r3].find(x) != 0) {
                    // Not a cell number: looked up as ever.
                    work.push_unique(x);
                }
            }
        }
        const int n = work.length;
        if (n == 2) {
            const int o = work[1] == a ? work[2] : work[2] == a ? work[1] : 0;
            if (o == 0) Exec_Error("Neighbor Failure");
            const int at = face_index3(o, r1, r3, r2);
            if (at == 0) Exec_Error("Neighbor Failure");
            nabor(a, i) = o;
            nabor(o, at) = a;
        } else if (n == 1) {
            if (work[1] != a) Exec_Error("Neighbor Failure");
            nabor(a, i) = 0;
        } else if (n > 2) {
            ThreadContext* ctx = current_context(ThreadIndex);
            std::snprintf(ctx->buffer, ThreadContext::buffer_size,
                          "Too Many Neighbors for (%d,%d,%d)", r1, r2, r3);
            Log::write_current("%s\n", ctx->buffer);
            // The entry stays as it was; the owner decides whether to go on.
            pause_quit(ctx->buffer, 1);
            // The pause may have let the lists change.
            mark_lists();
            clean = false;
        }
    }
    return clean;
}

void CoreMesh::resolve_node_nabors3(int node, LVector& work) {
    if (node < 1 || node > nnodes) return;
    const LVector& cells = nodecells[node];
    for (int i = 1; i <= cells.length; ++i) {
        if (cells[i] > 0) resolve_cell_nabors3(cells[i], work);
    }
}

void CoreMesh::renabor_node3(int node) {
    TraceScope trace("CoreMesh::renabor_node3", ThreadIndex);
    BorrowedList work(pdedata);
    resolve_node_nabors3(node, work.list());
}

void CoreMesh::renabor_nodes3(const LVector& nodes) {
    TraceScope trace("CoreMesh::renabor_nodes3", ThreadIndex);
    BorrowedList work(pdedata);
    // A cell's links depend only on the vertex and cell lists, which do not
    // change here, and a cell's writes are never undone by another's (a
    // face's cells are the same set seen from either side), so a cell done
    // once is done. A face with too many cells is reported every time, as
    // ever, and its pause may change the mesh: then every cell counts again.
    thread_local ListMarks done;
    done.begin();
    for (int i = 1; i <= nodes.length; ++i) {
        const int node = nodes[i];
        if (node < 1 || node > nnodes) continue;
        const LVector& cells = nodecells[node];
        for (int j = 1; j <= cells.length; ++j) {
            const int c = cells[j];
            if (c <= 0) continue;
            const bool counted = c <= ncells;
            if (counted && done.bits(c) != 0) continue;
            if (!resolve_cell_nabors3(c, work.list())) {
                done.begin();
            } else if (counted) {
                done.mark(c, 1);
            }
        }
    }
}

void CoreMesh::resolve_nabors3(int selector) {
    TraceScope trace("CoreMesh::resolve_nabors3", ThreadIndex);
    BorrowedList work(pdedata);
    for (int c = 1; c <= ncells; ++c) {
        if (!(cellflags[c] & CellFlags::LIVE)) continue;
        if (selector != 0 && cellreg[c] != selector) continue;
        resolve_cell_nabors3(c, work.list());
    }
    if (selector == 0) validnabors = 1;
}

int CoreMesh::order_nodecells(int node) {
    TraceScope trace("CoreMesh::order_nodecells", ThreadIndex);
    LVector& L = nodecells[node];
    const int m = L.length;
    if (m == 0) return 0;
    LVector& W = orderlcells;
    W.name = "orderlcells";
    W.resize(m, -1);
    // The cell across the side at the node that turns counter-clockwise.
    auto turn = [this, node](int cell) {
        int j = 0;
        for (int k = 1; k <= nvert; ++k) {
            if (nodix(cell, k) == node) j = k;
        }
        return j == 0 ? 0 : nabor(cell, next(j));
    };
    for (int start = 1; start <= m; ++start) {
        int current = L[start], anchor = current;
        W[1] = current;
        bool complete = true;
        for (int i = 2; i <= m; ++i) {
            int step = turn(current);
            if (step <= 0) {
                complete = false;
                break;
            }
            if (step == anchor) {
                // The ring closed early: go on from the list's own next cell.
                step = L[i];
                anchor = step;
            }
            W[i] = step;
            current = step;
        }
        if (!complete) continue;
        const int r = turn(current);
        for (int i = 1; i <= m; ++i) L[i] = W[i];
        return r;
    }
    return -1;
}

void CoreMesh::rotate_nodecells(int node, const LVector& values) {
    LVector& L = nodecells[node];
    const int m = L.length;
    if (m <= 1 || values[L[1]] != values[L[m]]) return;
    bool mixed = false;
    for (int i = 2; i <= m && !mixed; ++i) mixed = values[L[i]] != values[L[1]];
    if (!mixed) return;
    int moved;
    do {
        moved = L[1];
        for (int i = 1; i < m; ++i) L[i] = L[i + 1];
        L[m] = moved;
    } while (values[moved] == values[L[1]]);
}

int CoreMesh::single_group_ring(int node, const LVector& values) {
    TraceScope trace("CoreMesh::single_group_ring", ThreadIndex);
    if (order_nodecells(node) < 0) return 1;
    rotate_nodecells(node, values);
    const LVector& L = nodecells[node];
    if (L.length == 0) return 0;
    LVector seen;
    seen.create(0, 10);
    seen.name = "seen";
    seen.push(values[L[1]]);
    for (int i = 2; i <= L.length; ++i) {
        const int v = values[L[i]];
        if (v == values[L[i - 1]]) continue;
        if (seen.find(v) > 0) return 1;
        seen.push(v);
    }
    return 0;
}

bool CoreMesh::order_node_chain(LVector& nodes, int second) {
    TraceScope trace("CoreMesh::order_node_chain", ThreadIndex);
    if (nodes.length == 0) return false;
    const int size = nodes.length;
    LVector rest, near;
    rest = nodes;
    nodes.resize(0, -1);
    const int first = rest[1];
    nodes.push(first);
    rest.remove_value(first);
    // The nodes joined to n by a cell edge that are still to be placed.
    auto open_nabors = [this, &rest, &near](int n) {
        LVector all;
        node_nabors(all, n);
        near.resize(0, -1);
        for (int i = 1; i <= all.length; ++i) {
            if (rest.find(all[i]) > 0) near.push(all[i]);
        }
        return near.length;
    };
    if (open_nabors(first) == 0) return false;
    if (second != near[1] && !(near.length >= 2 && second == near[2])) return false;
    int a = second;
    nodes.push(a);
    for (int i = 2;; ++i) {
        rest.remove_value(a);
        if (i >= size) return true;
        if (open_nabors(a) == 0) return false;
        a = near[1];
        nodes.push(a);
    }
}

int CoreMesh::merge_nodes(int kept, int removed, LVector& cells, LVector& common) {
    TraceScope trace("CoreMesh::merge_nodes", ThreadIndex);
    LVector& U = cells;
    if (U.length == 0) {
        if (kept > 0) U.merge(nodecells[kept]);
        if (removed > 0) U.merge(nodecells[removed]);
    }
    common.resize(0, -1);
    if (kept != 0 && removed != 0) {
        common_cells(common, kept, removed);
        for (int i = 1; i <= common.length; ++i) U.remove_value(common[i]);
    }
    for (int i = 1; i <= U.length; ++i) {
        const int c = U[i];
        for (int j = 1; j <= nvert; ++j) {
            const int v = nodix(c, j);
            if (v == removed) {
                nodix(c, j) = kept;
            } else if (v > 0) {
                for (int x = 1; x <= common.length; ++x) nodecells[v].remove_value(common[x]);
            }
        }
    }
    if (kept > 0) {
        store_nodecells(kept, U);
        if (dim == 2) {
            naborize2(kept);
        } else if (dim == 3) {
            renabor_node3(kept);
        }
    }
    // The cells both nodes held have collapsed: retire them, so that no live
    // cell keeps the removed node as a vertex.
    for (int x = 1; x <= common.length; ++x) {
        // A vertex of a retired cell that no surviving cell visits still
        // lists it.
        for (int j = 1; j <= nvert; ++j) {
            const int v = nodix(common[x], j);
            if (v > 0 && v != removed) nodecells[v].remove_value(common[x]);
        }
        delete_cell(common[x]);
    }
    if (removed > 0) {
        // Its cells now belong to the kept node.
        nodecells[removed].resize(0, -1);
        delete_node(removed);
    }
    return kept;
}

bool CoreMesh::is_image_pair(int a, int b) const {
    if (!useimage || a < 1 || b < 1 || a > nodeimage.length || b > nodeimage.length) return false;
    return nodeimage[a] == b && nodeimage[b] == a;
}

void CoreMesh::set_node_image(int a, int b) {
    if (nodeimage.length < nnodes) {
        nodeimage.resize(nnodes, nodemax);
        nodeimage.name = "nodeimage";
    }
    useimage = 1;
    if (a >= 1 && a <= nodeimage.length) nodeimage[a] = b;
    if (b >= 1 && b <= nodeimage.length) nodeimage[b] = a;
}
