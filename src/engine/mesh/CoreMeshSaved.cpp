// Saved boundary data of a 3-D re-meshing step: the faces and legs on the
// surface of a cavity, saved before its cells are deleted and given back to
// the cells that fill it.

#include <algorithm>

#include "mesh/CoreMesh.h"
#include "runtime/TraceStack.h"

namespace {

/// Empties a table, keeping room for the given number of records.
void empty_table(LMatrix& table, const char* name, int columns, int room) {
    // The room is at least one record, so an empty cell list still leaves a table with space in
    // it.
    table.name = name;
    table.Resize(0, columns, std::max(room, 1));
}

/// Appends a zeroed record, doubling the room of a full table.
int append_row(LMatrix& table, const char* name, int columns) {
    // A table with another column count is emptied first, so records of a different layout are
    // dropped rather than mixed with new ones. The lookups test the column count for the same
    // reason and find nothing in such a table.
    if (table.J != columns) empty_table(table, name, columns, 4);
    const int row = table.I + 1;
    const int room = table.row_capacity();
    // An append to a full table of 4 records asks for room for 8. While there is space, the
    // present room is passed on unchanged.
    table.Resize(row, columns, row > room ? std::max(2 * room, 4) : room);
    // save_cell_sbdids leaves column 6 unwritten and relies on this zero.
    for (int k = 1; k <= columns; ++k) table(row, k) = 0;
    return row;
}

/// Whether the cell is one of the list's entries.
bool listed(const LVector& cells, int cell) {
    for (int i = 1; i <= cells.length; ++i) {
        if (cells[i] == cell) return true;
    }
    return false;
}

}  // namespace

// Compares the three rotations of the node triple, so the orientation counts: a record (1,2,3) is
// found as (2,3,1) or (3,1,2) but not as (1,3,2). A face between two cells can therefore have two
// records, one as each cell sees it. Returns the row, or 0 when there is none.
int CoreMesh::find_sbdid(int a, int b, int c) const {
    if (sbdidsave.J < 6) return 0;
    for (int r = 1; r <= sbdidsave.I; ++r) {
        const int u = sbdidsave(r, 1), v = sbdidsave(r, 2), w = sbdidsave(r, 3);
        if ((u == a && v == b && w == c) || (u == b && v == c && w == a) ||
            (u == c && v == a && w == b)) {
            return r;
        }
    }
    return 0;
}

// The record layout is nodes in columns 1 to 3, the side number or tag in 4, the cell across the
// face in 5 and the mark in 6. The first save of a face wins: a repeat returns 0 and leaves the
// record as it was.
int CoreMesh::save_sbdid(int a, int b, int c, int payload, int far_cell, int mark) {
    if (find_sbdid(a, b, c) != 0) return 0;
    const int r = append_row(sbdidsave, "sbdidsave", 6);
    sbdidsave(r, 1) = a;
    sbdidsave(r, 2) = b;
    sbdidsave(r, 3) = c;
    sbdidsave(r, 4) = payload;
    sbdidsave(r, 5) = far_cell;
    sbdidsave(r, 6) = mark;
    return r;
}

// A leg has no orientation, so the pair matches in either order.
int CoreMesh::find_lbdid(int a, int b) const {
    if (lbdidsave.J < 4) return 0;
    for (int r = 1; r <= lbdidsave.I; ++r) {
        const int u = lbdidsave(r, 1), v = lbdidsave(r, 2);
        if ((u == a && v == b) || (u == b && v == a)) return r;
    }
    return 0;
}

// Columns 1 and 2 hold the ends, 3 the leg number and 4 the mark. Cells round a leg save it
// repeatedly, and the repeats return 0 without adding a record.
int CoreMesh::save_lbdid(int a, int b, int leg, int mark) {
    if (find_lbdid(a, b) != 0) return 0;
    const int r = append_row(lbdidsave, "lbdidsave", 4);
    lbdidsave(r, 1) = a;
    lbdidsave(r, 2) = b;
    lbdidsave(r, 3) = leg;
    lbdidsave(r, 4) = mark;
    return r;
}

// Adds one face and its three legs to the tables without emptying them, so a cavity's surface can
// be gathered face by face. save_cell_faces starts the face table afresh.
void CoreMesh::save_face(int cell, int k) {
    int a, b, c;
    face_nodes(cell, k, a, b, c);
    // Without side lists there is no side to carry: the far cell still is.
    save_sbdid(a, b, c, validsides ? sidix(cell, k) : 0, nabor(cell, k), 0);
    if (!validlegs) return;
    for (int i = 0; i < 3; ++i) {
        const int l = MeshLocal::face_legs[k][i];
        int p, q;
        leg_nodes(cell, l, p, q);
        save_lbdid(p, q, legix(cell, l), 0);
    }
}

// Saves the four faces and six legs of each listed cell, faces between two listed cells included.
// Such inner records do nothing unless a new cell has the same face in the same orientation.
// Entries of 0 or less are skipped.
void CoreMesh::save_cell_faces(const LVector& cells) {
    TraceScope trace("CoreMesh::save_cell_faces", ThreadIndex);
    empty_table(sbdidsave, "sbdidsave", 6, 4 * cells.length);
    // A tagged mesh keeps the legs its caller saved before.
    if (!usetags) empty_table(lbdidsave, "lbdidsave", 4, 6 * cells.length);
    for (int i = 1; i <= cells.length; ++i) {
        const int cell = cells[i];
        if (cell <= 0) continue;
        for (int k = 1; k <= 4; ++k) {
            int a, b, c;
            face_nodes(cell, k, a, b, c);
            save_sbdid(a, b, c, validsides ? sidix(cell, k) : 0, nabor(cell, k), 0);
        }
        if (!validlegs) continue;
        for (int l = 1; l <= 6; ++l) {
            int p, q;
            leg_nodes(cell, l, p, q);
            save_lbdid(p, q, legix(cell, l), 0);
        }
    }
}

// Looks up each face and leg of the new cells by its nodes and copies back what was saved, then
// points the far cell at the new one. A face without a record keeps the link it has, so links
// between the new cells themselves must come from elsewhere. Marks runs parallel to cells and may
// be null or shorter.
void CoreMesh::restore_faces(const LVector& cells, LVector* marks) {
    TraceScope trace("CoreMesh::restore_faces", ThreadIndex);
    for (int i = 1; i <= cells.length; ++i) {
        const int u = cells[i];
        if (u <= 0) continue;
        const bool marked = marks != nullptr && i <= marks->length;
        for (int j = 1; j <= 4; ++j) {
            int a, b, c;
            face_nodes(u, j, a, b, c);
            const int r = find_sbdid(a, b, c);
            if (r == 0) continue;
            const int s = sbdidsave(r, 4), e = sbdidsave(r, 5);
            nabor(u, j) = e;
            if (validsides) {
                sidix(u, j) = s;
                // The number is range-checked before it indexes the side arrays; 0 is what was
                // saved when there were no side lists.
                if (s > 0 && s <= nsides) {
                    if (sideflags[s] & SideFlags::WARPED) cellflags[u] |= CellFlags::WARPED;
                    set_sidecell(s, u, e);
                }
            }
            // Faces 1 to 4 set bits 4 to 7 and legs 1 to 6 set bits 8 to 13, so the two groups do
            // not overlap in one mark.
            if (sbdidsave(r, 6) > 0 && marked) (*marks)[i] |= 1 << (3 + j);
            if (e > 0) {
                // The far cell sees the shared face from its other side, hence the swapped last
                // two nodes.
                const int back = face_index3(e, a, c, b);
                if (back != 0) {
                    nabor(e, back) = u;
                } else {
                    trapnabor(u, e, nullptr);
                }
            }
        }
        if (!validlegs) continue;
        for (int j = 1; j <= 6; ++j) {
            int p, q;
            leg_nodes(u, j, p, q);
            const int r = find_lbdid(p, q);
            if (r == 0) continue;
            const int g = lbdidsave(r, 3);
            legix(u, j) = g;
            if (g > 0 && g <= nlegs) {
                add_legcell(g, u);
                if (legflags[g] & LegFlags::WARPED) cellflags[u] |= CellFlags::WARPED;
            }
            if (lbdidsave(r, 4) > 0 && marked) (*marks)[i] |= 1 << (7 + j);
        }
    }
}

// Uses the same table as save_cell_faces, but column 4 holds a face tag instead of a side number.
// The records therefore belong with restore_cell_sbdids, not with restore_faces. The leg table is
// left alone.
void CoreMesh::save_cell_sbdids(const LVector& cells) {
    TraceScope trace("CoreMesh::save_cell_sbdids", ThreadIndex);
    empty_table(sbdidsave, "sbdidsave", 6, 4 * cells.length);
    for (int i = 1; i <= cells.length; ++i) {
        const int cell = cells[i];
        if (cell <= 0) continue;
        for (int j = 1; j <= 4; ++j) {
            const int e = nabor(cell, j);
            // A face with a listed neighbour lies inside the group and is left out; one with no
            // neighbour at all is kept.
            if (e > 0 && listed(cells, e)) continue;
            int a, b, c;
            face_nodes(cell, j, a, b, c);
            // Only the group's surface is saved, so no face can repeat.
            const int r = append_row(sbdidsave, "sbdidsave", 6);
            sbdidsave(r, 1) = a;
            sbdidsave(r, 2) = b;
            sbdidsave(r, 3) = c;
            sbdidsave(r, 4) = usetags ? sbdid_tags(cell, j) : 0;
            sbdidsave(r, 5) = e;
        }
    }
}

void CoreMesh::restore_cell_sbdids(const LVector& cells) {
    TraceScope trace("CoreMesh::restore_cell_sbdids", ThreadIndex);
    for (int i = 1; i <= cells.length; ++i) {
        const int u = cells[i];
        if (u <= 0) continue;
        for (int j = 1; j <= 4; ++j) {
            // Clearing first leaves a face without a record untagged, whatever its row held
            // before.
            if (usetags) sbdid_tags(u, j) = 0;
            int a, b, c;
            face_nodes(u, j, a, b, c);
            const int r = find_sbdid(a, b, c);
            if (r == 0) continue;
            const int f = sbdidsave(r, 5);
            if (usetags) sbdid_tags(u, j) = static_cast<uint16_t>(sbdidsave(r, 4));
            nabor(u, j) = f;
            if (f > 0) {
                const int back = face_index3(f, a, c, b);
                if (back != 0) {
                    nabor(f, back) = u;
                } else {
                    trapnabor(u, f, nullptr);
                }
            }
        }
    }
}
