// Squeezing dead entities out of a mesh: each family is renumbered densely
// in its old order through a remap vector that stays in the mesh, so that a
// subclass can remap its own arrays after the base body ran.

#include "mesh/CoreMesh.h"
#include "expr/MeshRunLink.h"
#include "runtime/TraceStack.h"

// Packs live nodes, cells, sides and legs into the lowest numbers and rewrites the references
// between them to match. The passes run in a fixed order: nodes, cells, then sides and legs where
// these are valid. Each pass fills its remap vector, copies survivors down, cuts the arrays and
// sends references through the remap. The cell pass also deletes sides and legs that lost their
// last cell, so it has to come before the passes that squeeze those families. Optional callbacks
// in the one shared link decide on history rows and clear numbering flags.
MeshRunLink& mesh_run_link() {
    static MeshRunLink link;
    return link;
}

namespace {

/// Names a remap vector and sizes it to one entry per old number.
void start_remap(LVector& remap, const char* name, int n) {
    remap.resize(n, n);
    remap.name = name;
    // Zero means dead: only live entities get a number later, so a reference to a dead one turns
    // into 0.
    for (int j = 1; j <= n; ++j) remap[j] = 0;
}

/// The entry of a positive reference through a remap; 0 and negatives stay.
inline int32_t through(const LVector& remap, int32_t v) {
    return v > 0 ? remap[v] : v;
}

/// Row `to` of a history list := row `from` with `from` appended.
void move_history(LVector2& rows, int to, int from) {
    if (to != from) rows[to] = rows[from];
    // The row lists former numbers, oldest first: when node 5 becomes 3, row 3 is the old row 5
    // with 5 added.
    rows[to].push(from);
}

}  // namespace

bool CoreMesh::history_rows_kept() const {
    const MeshRunLink& link = mesh_run_link();
    // Without PDE data or a callback the answer is no, and no history is moved.
    return pdedata != nullptr && *pdedata != nullptr && link.history_switch != nullptr &&
           link.history_switch(**pdedata);
}

bool CoreMesh::mesh_compress() {
    TraceScope trace("CoreMesh::mesh_compress", ThreadIndex);
    bool moved = node_compress();
    // The call stands left of the || so that it runs even when an earlier pass already moved
    // something.
    moved = cell_compress() || moved;
    if (validsides) moved = side_compress() || moved;
    if (validlegs) moved = leg_compress() || moved;
    const MeshRunLink& link = mesh_run_link();
    if (pdedata != nullptr && *pdedata != nullptr && link.clear_numbering_flags != nullptr) {
        link.clear_numbering_flags(**pdedata);
    }
    return moved;
}

bool CoreMesh::node_compress() {
    TraceScope trace("CoreMesh::node_compress", ThreadIndex);
    const int old = nnodes;
    start_remap(noderemap, "noderemap", old);
    const bool keep_history = history_rows_kept() && node_history.count > 0;
    bool moved = false;
    int i = 0;
    for (int j = 1; j <= old; ++j) {
        if (nodeflags[j] & NodeFlags::LIVE) {
            // i never passes j, so copying down cannot overwrite a live node still to be read.
            // Flags live, dead, live give the remap 1, 0, 2, and only node 3 moves. Dropping dead
            // nodes at the end alone leaves moved false.
            noderemap[j] = ++i;
            if (i < j) {
                copy_node(i, j);
                moved = true;
                if (keep_history) move_history(node_history, i, j);
            }
        } else {
            delete_node(j);
        }
    }
    nnodes = i;
    pos.length = i;
    nodeflags.length = i;
    nodekind.length = i;
    nbdid.length = i;
    nodecells.count = i;
    // ncells is still the old count here, so dead cells are remapped too; the cell pass needs
    // current node numbers when it detaches them.
    for (int c = 1; c <= ncells; ++c) {
        for (int k = 1; k <= nvert; ++k) nodix(c, k) = through(noderemap, nodix(c, k));
    }
    if (validsides && srefnode.length > 0) {
        for (int s = 1; s <= srefnode.length; ++s) srefnode[s] = through(noderemap, srefnode[s]);
    }
    if (validlegs && lrefnode.length > 0) {
        for (int l = 1; l <= lrefnode.length; ++l) lrefnode[l] = through(noderemap, lrefnode[l]);
    }
    return moved;
}

bool CoreMesh::cell_compress() {
    TraceScope trace("CoreMesh::cell_compress", ThreadIndex);
    const int old = ncells;
    start_remap(cellremap, "cellremap", old);
    const bool keep_history = history_rows_kept() && cell_history.count > 0;
    bool moved = false;
    int i = 0;
    for (int j = 1; j <= old; ++j) {
        if (cellflags[j] & CellFlags::LIVE) {
            cellremap[j] = ++i;
            if (i < j) {
                copy_cell(i, j);
                // The nodes' cell lists still name j, so each node of the moved cell is patched to
                // the new number i.
                for (int k = 1; k <= nvert; ++k) {
                    const int v = nodix(i, k);
                    if (v > 0) patch_nodecell(v, j, i);
                }
                moved = true;
                if (keep_history) move_history(cell_history, i, j);
            }
        } else {
            // A dead cell leaves its nodes' lists before it is deleted. Node references that
            // became 0 have no list to edit.
            for (int k = 1; k <= nvert; ++k) {
                const int v = nodix(j, k);
                if (v > 0 && v <= nnodes) remove_nodecell(v, j);
            }
            delete_cell(j);
        }
    }
    // Copying down leaves the old slot flagged: with cell 2 dead, cell 3 moves to 2 and slot 3
    // still reads live until cleared here.
    for (int j = i + 1; j <= old; ++j) cellflags[j] &= static_cast<uint16_t>(~CellFlags::LIVE);
    ncells = i;
    // Neighbours wait until the remap is complete, since a neighbour may have a higher number.
    // Unlike in through, the sign is kept and the number behind it is mapped: with 7 becoming 5,
    // -7 becomes -5. A dead neighbour gives 0.
    for (int c = 1; c <= i; ++c) {
        for (int k = 1; k <= nvert; ++k) {
            const int m = nabor(c, k);
            if (m > 0) {
                nabor(c, k) = cellremap[m];
            } else if (m < 0) {
                nabor(c, k) = -cellremap[-m];
            }
        }
    }
    nodix.I = i;
    nabor.I = i;
    cellflags.length = i;
    cellmat.length = i;
    cellreg.length = i;
    deadcells = 0;
    finder.built = false;
    if (validsides) {
        for (int s = 1; s <= nsides; ++s) {
            if (!(sideflags[s] & SideFlags::LIVE)) continue;
            for (int e = 1; e <= 2; ++e) sidecells(s, e) = through(cellremap, sidecells(s, e));
            // A surviving cell is kept in the first place: cells (4, 9) with 4 dead and 9
            // renumbered 7 end as (7, 0). A side with neither cell left is deleted.
            if (sidecells(s, 1) == 0) {
                sidecells(s, 1) = sidecells(s, 2);
                sidecells(s, 2) = 0;
            }
            if (sidecells(s, 1) == 0) delete_side(s);
        }
        sidix.I = i;
    }
    if (usetags) sbdid_tags.I = i;
    if (validlegs) {
        for (int l = 1; l <= nlegs; ++l) {
            if (!(legflags[l] & LegFlags::LIVE)) continue;
            LVector& list = legcells[l];
            int n = 0;
            // The list is filtered in place; n never exceeds e, so no unread entry is overwritten.
            for (int e = 1; e <= list.length; ++e) {
                const int c = through(cellremap, list[e]);
                if (c != 0) list[++n] = c;
            }
            list.length = n;
            if (n == 0) delete_leg(l);
        }
        legix.I = i;
    }
    return moved;
}

bool CoreMesh::side_compress() {
    TraceScope trace("CoreMesh::side_compress", ThreadIndex);
    const int old = nsides;
    start_remap(sideremap, "sideremap", old);
    bool moved = false;
    int i = 0;
    for (int j = 1; j <= old; ++j) {
        if (sideflags[j] & SideFlags::LIVE) {
            sideremap[j] = ++i;
            if (i < j) {
                copy_side(i, j);
                moved = true;
            }
        } else {
            delete_side(j);
        }
    }
    nsides = i;
    sideflags.length = i;
    sidekind.length = i;
    sbdid.length = i;
    sidecells.I = i;
    // A moving mesh keeps bulges too, straight or not: one per side.
    if (side_bulges()) bulge.length = i;
    if (dim == 2 && validsiderefs) srefnode.length = i;
    // ncells is already the compressed count, because the cell pass ran first.
    for (int c = 1; c <= ncells; ++c) {
        for (int k = 1; k <= nvert; ++k) sidix(c, k) = through(sideremap, sidix(c, k));
    }
    sidix.I = ncells;
    return moved;
}

bool CoreMesh::leg_compress() {
    TraceScope trace("CoreMesh::leg_compress", ThreadIndex);
    // With no legs the pass stops before start_remap, so legremap keeps its earlier contents.
    if (nlegs == 0) return false;
    const int old = nlegs;
    start_remap(legremap, "legremap", old);
    bool moved = false;
    int i = 0;
    for (int j = 1; j <= old; ++j) {
        if (legflags[j] & LegFlags::LIVE) {
            legremap[j] = ++i;
            if (i < j) {
                copy_leg(i, j);
                moved = true;
            }
        } else {
            delete_leg(j);
        }
    }
    nlegs = i;
    legflags.length = i;
    legkind.length = i;
    lbdid.length = i;
    legcells.count = i;
    // In 2-D the bulges follow the sides, which the side compress handled.
    if (leg_bulges()) bulge.length = i;
    if (validlegrefs) lrefnode.length = i;
    if (usedrawleg) drawleg.length = i;
    for (int c = 1; c <= ncells; ++c) {
        for (int k = 1; k <= 6; ++k) legix(c, k) = through(legremap, legix(c, k));
    }
    legix.I = ncells;
    return moved;
}
