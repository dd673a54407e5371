// Connectivity upkeep: the small operations that keep one direction of a
// link each, the composite removals of cells and the 2-D edge collapse, and
// the reports raised when a link is not where it must be.

#include <cstdio>

#include "mesh/CoreMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// The calling thread's output file; null when it has none.
FILE* thread_output(int hint) {
    // The context is dereferenced without a test, so the thread must already have one. A null
    // result means just that it has no output file.
    return current_context(hint)->out;
}

}  // namespace

// ---- neighbour links

void CoreMesh::set_nabors(int cell, int a, int b, int c, int d) {
    // Overwrites the links, so a zero clears one. A 1-D cell uses slots 1 and 2, a 2-D cell adds
    // slot 3 and a 3-D cell slot 4; arguments beyond these are ignored.
    nabor(cell, 1) = a;
    nabor(cell, 2) = b;
    if (dim >= 2) nabor(cell, 3) = c;
    if (dim == 3) nabor(cell, 4) = d;
}

// Unlike set_nabors, this stores just the positive values, so a zero keeps the old link and cannot
// clear it. For a triangle nvert is 3 and d is ignored.
void CoreMesh::update_nabors(int cell, int a, int b, int c, int d) {
    const int value[5] = {0, a, b, c, d};
    for (int k = 1; k <= 4 && k <= nvert; ++k) {
        if (value[k] > 0) nabor(cell, k) = value[k];
    }
}

// A negative cell selects the row of its absolute value and flips the sign of both links: with
// cell -5, old 7 and now 9, row 5 has its -7 turned into -9. The first match is changed, and a
// missing link is passed over silently, as is cell 0.
void CoreMesh::replace_nabor(int cell, int old, int now) {
    if (cell == 0) return;
    const int row = cell > 0 ? cell : -cell;
    const int match = cell > 0 ? old : -old;
    for (int k = 1; k <= nvert; ++k) {
        if (nabor(row, k) == match) {
            nabor(row, k) = cell > 0 ? now : -now;
            return;
        }
    }
}

// The strict form of replace_nabor: same sign rule, but a link that is not found is an error. Use
// it where the caller relies on the link being there.
void CoreMesh::patch_nabor(int cell, int old, int now) {
    if (cell == 0) return;
    const int row = cell > 0 ? cell : -cell;
    const int match = cell > 0 ? old : -old;
    for (int k = 1; k <= nvert; ++k) {
        if (nabor(row, k) == match) {
            nabor(row, k) = cell > 0 ? now : -now;
            return;
        }
    }
    // The row is printed first, because Exec_Error does not come back.
    dbfix(cell, old, now);
    Exec_Error("BAD NEIGHBOR PATCH");
}

void CoreMesh::dbfix(int cell, int old, int now) {
    FILE* out = thread_output(ThreadIndex);
    if (!out) return;
    const int row = cell > 0 ? cell : -cell;
    std::fprintf(out, "FIX_NABOR cell %d  from %d to %d was(%d", cell, old, now, nabor(row, 1));
    for (int k = 2; k <= nvert; ++k) std::fprintf(out, ",%d", nabor(row, k));
    std::fprintf(out, ")\n");
}

// ---- vertex lists

void CoreMesh::set_nodix1(int cell, int a, int b) {
    // Values below 1 leave the slot alone, here and in the two wider forms built on this one, so a
    // vertex can be set but not cleared.
    if (a > 0) nodix(cell, 1) = a;
    if (b > 0) nodix(cell, 2) = b;
}

void CoreMesh::set_nodix2(int cell, int a, int b, int c) {
    set_nodix1(cell, a, b);
    if (c > 0) nodix(cell, 3) = c;
}

void CoreMesh::set_nodix3(int cell, int a, int b, int c, int d) {
    set_nodix2(cell, a, b, c);
    if (d > 0) nodix(cell, 4) = d;
}

// Returns the local number of the replaced vertex, or 0 when the cell does not have it. The nodes'
// cell lists are not adjusted; the caller must keep them in step.
int CoreMesh::replace_node(int cell, int old, int now) {
    for (int k = 1; k <= nvert; ++k) {
        if (nodix(cell, k) == old) {
            nodix(cell, k) = now;
            return k;
        }
    }
    return 0;
}

int CoreMesh::replace_leg(int cell, int old, int now) {
    for (int k = 1; k <= 6; ++k) {
        if (legix(cell, k) == old) {
            legix(cell, k) = now;
            return k;
        }
    }
    return 0;
}

void CoreMesh::print_nodix(FILE* file, int cell, const char* label) {
    std::fprintf(file, "  %s ", label);
    for (int k = 1; k <= nvert; ++k) std::fprintf(file, "%6d", nodix(cell, k));
    std::fprintf(file, "\n");
}

// ---- node cell lists

void CoreMesh::new_nodecell(int node, int cell) {
    // A cell number below 1 is dropped before the node is looked at, so a bad node paired with no
    // cell raises nothing.
    if (cell < 1) return;
    if (node < 1 || node > nnodes) {
        if (FILE* out = thread_output(ThreadIndex)) {
            std::fprintf(out, "NEW_NODECELL NODE %d CELL %d\n", node, cell);
        }
        Exec_Error("BAD NODECELL");
    }
    LVector& list = nodecells[node];
    list.name = "nodecells";
    list.push_nonzero(cell);
    // Remembers the latest node whose list outgrew nodecellmax; the cell has been added all the
    // same.
    if (list.length > nodecellmax) crowdednode = node;
}

void CoreMesh::add_nodecells(int node, std::initializer_list<int> cells) {
    for (int cell : cells) new_nodecell(node, cell);
}

void CoreMesh::remove_nodecell(int node, int cell) {
    nodecells[node].remove_value(cell);
}

void CoreMesh::patch_nodecell(int node, int old, int now) {
    LVector& list = nodecells[node];
    const int k = list.find(old);
    if (k == 0) {
        pause_quit("Bad Nodecell Patch", 0);
        return;
    }
    // Written in place, so the list keeps its length and its order, which may be the ring order
    // made by order_nodecells.
    list[k] = now;
}

void CoreMesh::copy_nodecells(LVector& list, int node) {
    list = nodecells[node];
}

void CoreMesh::merge_nodecells(LVector& list, int node) {
    list.merge(nodecells[node]);
}

// Replaces the whole list without touching the vertices of the cells; merge_nodes and
// collapse_edge2 rewrite those themselves.
void CoreMesh::store_nodecells(int node, const LVector& list) {
    nodecells[node] = list;
}

void CoreMesh::print_nodecells(FILE* file, int node) {
    std::fprintf(file, " NODECELLS:");
    const LVector& list = nodecells[node];
    for (int k = 1; k <= list.length; ++k) std::fprintf(file, "%6d", list[k]);
    std::fprintf(file, "\n");
}

// ---- side cell pairs

void CoreMesh::set_sidecell(int side, int cell1, int cell2) {
    if (side == 0) return;
    sidecells(side, 1) = cell1;
    sidecells(side, 2) = cell2;
}

// A cell already in the pair is not entered twice, and a cell offered to a full pair is dropped
// without a report.
void CoreMesh::add_sidecell(int side, int cell) {
    if (sidecells(side, 1) == cell || sidecells(side, 2) == cell) return;
    if (sidecells(side, 1) == 0) {
        sidecells(side, 1) = cell;
    } else if (sidecells(side, 2) == 0) {
        sidecells(side, 2) = cell;
    }
}

// Returns how many cells the side has left. With the pair (7, 9), replacing 7 by 0 gives (0, 9),
// which is closed up to (9, 0), and the result is 1.
int CoreMesh::fix_sidecell(int side, int old, int now) {
    if (side == 0) return 0;
    if (sidecells(side, 1) == old) {
        sidecells(side, 1) = now;
    } else if (sidecells(side, 2) == old) {
        sidecells(side, 2) = now;
    }
    // Keeps a lone cell in slot 1. Expunge tests slot 1 alone to see whether a side is empty, and
    // side_endnodes looks for its cell there.
    if (sidecells(side, 1) == 0) {
        sidecells(side, 1) = sidecells(side, 2);
        sidecells(side, 2) = 0;
    }
    return (sidecells(side, 1) > 0) + (sidecells(side, 2) > 0);
}

int CoreMesh::cell_sbdid(int cell, int k) {
    return sbdid[sidix(cell, k)];
}

void CoreMesh::set_cell_sbdid(int cell, int k, int id) {
    if (!validsides) return;
    const int s = sidix(cell, k);
    if (s < 1) return;
    sbdid[s] = id;
    // The kind is stamped for positive ids alone, so setting an id to 0 leaves the kind as it was.
    if (id > 0) sidekind[s] = side_kind_of_dim(dim);
}

void CoreMesh::set_cell_lbdid(int cell, int k, int kind, int id) {
    if (!validlegs) return;
    const int l = legix(cell, k);
    if (l < 1) return;
    lbdid[l] = id;
    if (id > 0) legkind[l] = static_cast<uint8_t>(kind);
}

// ---- leg cell lists

void CoreMesh::add_legcell(int leg, int cell) {
    if (cell < 1) return;
    if (leg < 1 || leg > nlegs) {
        if (FILE* out = thread_output(ThreadIndex)) {
            std::fprintf(out, "ADD_LEGCELL LEG %d CELL %d\n", leg, cell);
        }
        Exec_Error("BAD LEGCELL");
    }
    legcells[leg].push_nonzero(cell);
}

void CoreMesh::remove_legcell(int leg, int cell) {
    legcells[leg].remove_value(cell);
}

// Replacing by 0 takes the entry out, which lets expunge test the list's length afterwards.
// Otherwise the entry is changed in place, and a missing one is ignored.
void CoreMesh::fix_legcell(int leg, int old, int now) {
    LVector& list = legcells[leg];
    if (now == 0) {
        list.remove(old);
        return;
    }
    const int k = list.find(old);
    if (k > 0) list[k] = now;
}

// ---- composite operations

void CoreMesh::delete_cell(int cell) {
    TraceScope trace("CoreMesh::delete_cell", ThreadIndex);
    if (cell < 1 || cell > ncells) return;
    ++deadcells;
    for (int k = 1; k <= nvert; ++k) {
        // The vertices are wiped here but the nodes' cell lists are not touched, which is why
        // expunge and merge_nodes take the cell out of those lists first.
        nodix(cell, k) = 0;
        const int m = nabor(cell, k);
        if (m > 0) {
            // The neighbour's link back is cleared before our own, so no row is left pointing at
            // the dead cell from across this side.
            replace_nabor(m, cell, 0);
            nabor(cell, k) = 0;
        }
    }
    cellreg[cell] = 0;
    cellmat[cell] = 0;
    cellflags[cell] = 0;
    if (validsides) {
        for (int k = 1; k <= nvert; ++k) fix_sidecell(sidix(cell, k), cell, 0);
    }
    if (validlegs) {
        for (int k = 1; k <= 6; ++k) {
            const int l = legix(cell, k);
            if (l >= 1) legcells[l].remove(cell);
        }
    }
}

// Removes a cell together with the nodes, sides and legs that no other cell uses. Here the cell
// number is not range-checked before its rows are read.
void CoreMesh::expunge(int cell) {
    TraceScope trace("CoreMesh::expunge", ThreadIndex);
    for (int k = 1; k <= nvert; ++k) {
        const int node = nodix(cell, k);
        if (node < 1) continue;
        LVector& list = nodecells[node];
        list.remove_value(cell);
        if (list.length == 0) delete_node(node);
    }
    if (validsides) {
        for (int k = 1; k <= nvert; ++k) {
            const int s = sidix(cell, k);
            if (s < 1) continue;
            fix_sidecell(s, cell, 0);
            if (sidecells(s, 1) == 0) delete_side(s);
        }
    }
    if (dim == 3 && validlegs) {
        for (int k = 1; k <= 6; ++k) {
            const int l = legix(cell, k);
            if (l < 1) continue;
            fix_legcell(l, cell, 0);
            if (legcells[l].length == 0) delete_leg(l);
        }
    }
    // Must come last: delete_cell zeroes the vertices, which the first loop needs to find the node
    // lists.
    delete_cell(cell);
}

// Keeps cells 1 to c, sides 1 to s and legs 1 to l, and deletes the higher numbers from the top
// down. Cells go first, while their side and leg entries can still be followed.
void CoreMesh::prune_mesh(int c, int s, int l) {
    TraceScope trace("CoreMesh::prune_mesh", ThreadIndex);
    for (int k = ncells; k > c; --k) delete_cell(k);
    for (int k = nsides; k > s; --k) delete_side(k);
    for (int k = nlegs; k > l; --k) delete_leg(k);
}

// Merges node gone into keep, where a and b are the triangles on the two sides of the edge, or 0
// where there is none. A non-empty list must already hold the cells of both nodes; an empty one is
// filled here. On return it holds the surviving cells.
void CoreMesh::collapse_edge2(int keep, int gone, int a, int b, LVector& list) {
    TraceScope trace("CoreMesh::collapse_edge2", ThreadIndex);
    // The local side of x across which the other cell lies.
    auto side_towards = [this](int x, int other) {
        for (int k = 1; k <= 3; ++k) {
            if (nabor(x, k) == other) return k;
        }
        return 0;
    };
    // Both sides are found before any link is rewritten. With b = 0 the search in a looks for a
    // zero link, the one on a boundary edge.
    const int ka = a >= 1 ? side_towards(a, b) : 0;
    const int kb = b >= 1 ? side_towards(b, a) : 0;

    if (list.length == 0) {
        list = nodecells[keep];
        list.merge(nodecells[gone]);
    }
    if (a >= 1) list.remove_value(a);
    if (b >= 1) list.remove_value(b);

    for (int i = 1; i <= list.length; ++i) {
        const int cell = list[i];
        for (int k = 1; k <= 3; ++k) {
            const int v = nodix(cell, k);
            if (v == gone) {
                nodix(cell, k) = keep;
            } else if (v >= 1) {
                // The surviving cells' other vertices must forget the two dying cells. If v is
                // keep, its list is replaced as a whole just below.
                if (a >= 1) nodecells[v].remove_value(a);
                if (b >= 1) nodecells[v].remove_value(b);
            }
        }
    }
    store_nodecells(keep, list);

    // Makes the two cells beyond x neighbours of each other and kills x
    // through its LIVE bit alone.
    auto close_cell = [this](int x, int kx) {
        if (kx <= 0) return;
        // The two sides other than kx: kx = 3 gives e = 1 and f = 2. The cells beyond them become
        // neighbours once x has shrunk to an edge.
        const int e = kx % 3 + 1;
        const int f = e % 3 + 1;
        const int h = nabor(x, e);
        const int g = nabor(x, f);
        if (h > 0) {
            replace_nabor(h, x, g);
            if (nabor(x, f) > 0) replace_nabor(nabor(x, f), x, nabor(x, e));
        } else if (g > 0) {
            // No cell lies beyond side e, so g takes over that side's link as it stands and
            // becomes the boundary there.
            replace_nabor(g, x, nabor(x, e));
        }
        cellflags[x] &= static_cast<uint16_t>(~CellFlags::LIVE);
    };
    close_cell(a, ka);
    close_cell(b, kb);
    delete_node(gone);
}

const char* CoreMesh::report_tangle(const char* label, const DPoint3& point) {
    ThreadContext* ctx = current_context(ThreadIndex);
    // The returned text lives in the thread's shared buffer, so a later report may overwrite it,
    // and label must not point into that buffer.
    char* message = ctx->buffer;
    std::snprintf(message, ThreadContext::buffer_size, "%s\nMesh is tangled near (%g,%g,%g)!",
                  label, point.x, point.y, point.z);
    if (ctx->out) {
        std::fprintf(ctx->out, "%s\n", message);
        ctx->trace->print_chain(ctx->out, 10);
    }
    // One tangled mesh gives one report, even when the question ends the run.
    struct Disarm {
        uint8_t& trapping;
        ~Disarm() { trapping = 0; }
    } disarm{trapping};
    pause_quit(message, 0);
    return message;
}
