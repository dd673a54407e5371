// The computational mesh: construction, its basis, the storage operations
// that keep the coefficient numbering current entity by entity, and the
// loading of a cell with its orientation factors and coefficient map.

#include "mesh/CompMesh.h"

#include <algorithm>
#include <cstdio>

#include "mesh/Basis.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "expr/MeshRunLink.h"
#include "runtime/BThread.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// Lengthens (or grows) a vector to n, zeroing the entries it gains.
template <class V>
void lengthen(V& v, int n, int capacity) {
    // The old length marks where new entries begin. Storage kept from a longer use may hold stale
    // values, so the loop below zeroes them: 5 to 8 clears 6, 7 and 8, while a shorter n clears
    // nothing.
    const int old = v.length;
    // Also reallocates when only the capacity falls short, so the vector's limit keeps pace with
    // the limit of the mesh entity it follows.
    if (v.limit < n || v.limit < capacity) {
        v.resize(n, std::max(capacity, n));
    } else {
        v.length = n;
    }
    for (int k = old + 1; k <= n; ++k) v[k] = 0;
}

}  // namespace

CompMesh::CompMesh(PDEData** run, int nodescale, int images) : CoreMesh(run) {
    meshclass = 1;
    usenodescale = nodescale ? 1 : 0;
    boundaryimages = images ? 1 : 0;
    useimage = 0;
    const MeshRunLink& link = mesh_run_link();
    // History is on only when a run is attached and its link supplies the switch; a mesh built
    // without a run gets 0.
    history = (run != nullptr && *run != nullptr && link.history_switch != nullptr &&
               link.history_switch(**run))
                  ? 1
                  : 0;
    ucofflags.name = "ucofflags";
    ucofindex.name = "ucofindex";
    nodecoflist.name = "nodecoflist";
    cellcoflist.name = "cellcoflist";
    sidecoflist.name = "sidecoflist";
    legcoflist.name = "legcoflist";
    measure.name = "measure";
    nodevel.name = "nodevel";
    sideimage.name = "sideimage";
    snodes.name = "snodes";
    slegs.name = "slegs";
    modcell.name = "modcell";
    modside.name = "modside";
    modnode0.name = "modnode0";
    modnode1.name = "modnode1";
    dupfrom.name = "dupfrom";
    dupto.name = "dupto";
    refarea.name = "refarea";
    circles.name = "circles";
    xcircles.name = "xcircles";
    spheres.name = "spheres";
    klist.name = "klist";
    flist.name = "flist";
    priority.Gwate.name = "Gwate";
    priority.kind.name = "reconnect_kind";
    priority.entity.name = "reconnect_entity";
    priority.order.name = "reconnect_order";
    revalcells.name = "revalcells";
    revallinks.name = "revallinks";
    relinkedcells.name = "relinkedcells";
    revalnodes.name = "revalnodes";
    relinkednodes.name = "relinkednodes";
    relinkedlegs.name = "relinkedlegs";
    elementlist.name = "elementlist";
    // Four contexts exist from the start, which set_basis later binds to this mesh.
    elementlist.resize(4, 4);
}

CompMesh::~CompMesh() {
    elementlist.release();
    slegs.release();
    snodes.release();
    relinkedlegs.release();
    relinkednodes.release();
    revalnodes.release();
    relinkedcells.release();
    revallinks.release();
    revalcells.release();
    priority.order.release();
    priority.entity.release();
    priority.kind.release();
    priority.Gwate.release();
    flist.release();
    klist.release();
    spheres.Release();
    xcircles.Release();
    circles.Release();
    refarea.release();
    dupto.release();
    dupfrom.release();
    modnode1.release();
    modnode0.release();
    modside.release();
    modcell.release();
    borderedges.Release(1);
    fleglist.Release(1);
    fsidelist.Release(1);
    esidelist.Release(1);
    fnodelist.Release(1);
    enodelist.Release(1);
    jnodelist.Release(1);
    sideimage.release();
    nodevel.release();
    measure.release();
    ucofnum.release();
    ucofindex.release();
    ucofflags.release();
    legcoflist.Release(1);
    sidecoflist.Release(1);
    cellcoflist.Release(1);
    nodecoflist.Release(1);
}

void CompMesh::set_basis(int new_dim, int new_order, int new_gorder) {
    // Order 0 asks for the run's default order, or 2 when the link has no such function.
    if (new_order == 0) {
        const MeshRunLink& link = mesh_run_link();
        new_order = link.default_order ? link.default_order() : 2;
    }
    // Left unset, new_gorder follows the order but stops at 2: order 1 gives 1, order 3 gives 2.
    // It must come after the default order is resolved, or order 0 would pass through as 0.
    if (new_gorder <= 0) new_gorder = std::min(new_order, 2);
    CoreMesh::set_basis(new_dim, new_order, new_gorder);
    // Goes to the limit, not the length, so spare contexts are bound as well and can be taken into
    // use later. The base call comes first so that binding happens after the orders have changed.
    for (int k = 1; k <= elementlist.limit; ++k) elementlist[k].bind_mesh(*this);
    const MeshRunLink& link = mesh_run_link();
    if (pdedata != nullptr && *pdedata != nullptr && link.run_element != nullptr) {
        if (ElementContext* run = link.run_element(**pdedata)) run->bind_mesh(*this);
    }
}

void CompMesh::copy_mesh(const CompMesh& source, int check_flags) {
    TraceScope trace("CompMesh::copy_mesh", ThreadIndex);
    // A copy onto itself returns before any member is touched.
    if (&source == this) return;
    const CompMesh& s = source;
    copy_from(s);
    // The assignments from here on take over geometry and flags; the coefficient lists, meshdof
    // and coeffs_built are not among them.
    gbasis = s.gbasis;
    domain = s.domain;
    nodescale = s.nodescale;
    nodevel = s.nodevel;
    splitnode = s.splitnode;
    measure = s.measure;
    sideimage = s.sideimage;
    jnodelist = s.jnodelist;
    curved = s.curved;
    curveall = s.curveall;
    usenodescale = s.usenodescale;
    useimage = s.useimage;
    // The node-image flag says the vector is there: it comes with the flag.
    nodeimage = s.nodeimage;
    boundaryimages = s.boundaryimages;
    moving = s.moving;
    if (check_flags != 0) check_mesh("MESH COPY", check_flags, debug_level);
}

void CompMesh::clear_boundary_lists() {
    enodelist.Resize(0, 0);
    fnodelist.Resize(0, 0);
    esidelist.Resize(0, 0);
}

// ---- the numbering

int CompMesh::new_coeff(int kind, int c, int entity) {
    // Numbers only rise here. One given up by free_all stays behind as a hole, so a number held
    // elsewhere is not handed to another entity.
    ++meshdof;
    if (meshdof > dof_limit) {
        // Rounds the limit up to a whole step and adds one more: with a step of 1000, 2500 and
        // 3000 both become 4000. The sum is formed in 64 bits so that it cannot overflow near the
        // top of the int range.
        dof_limit = static_cast<int32_t>(
            dof_step * ((static_cast<int64_t>(dof_limit) + 2 * dof_step - 1) / dof_step));
        // Past 32 steps the step doubles, so large meshes reallocate less often: a step of 1000
        // becomes 2000 once the limit reaches 33000.
        if (dof_limit > static_cast<int64_t>(32) * dof_step) dof_step *= 2;
    }
    // Every solution vector is lengthened together with the flags and the index, so one number k
    // is valid in all of them.
    for (DVector* u : ucoflist) {
        lengthen(*u, meshdof, dof_limit);
        u->name = "ucof";
    }
    lengthen(ucofflags, meshdof, dof_limit);
    lengthen(ucofindex, meshdof, dof_limit);
    uint16_t degree = 0;
    for (const DofCode* code = basis ? basis->codes : nullptr;
         code != nullptr && static_cast<int16_t>(*code) > 0; ++code) {
        // A code packs the kind in bits 0 to 2, the local entity in bits 3 to 5, the coefficient
        // number c in bits 6 and 7 and the degree in bits 8 and 9. The list ends at the first code
        // that is not positive as a signed 16-bit value.
        if ((*code & 7) == kind && ((*code >> 6) & 3) == c) {
            degree = static_cast<uint16_t>(*code & 0x300);
            break;
        }
    }
    // The flags keep kind, c and degree at the same bits as the code: kind 1, c 2 and degree 1
    // give 1 + 128 + 256 = 385. A zero word is what marks a freed number.
    ucofflags[meshdof] = static_cast<uint16_t>((kind & 7) | ((c & 3) << 6) | degree);
    ucofindex[meshdof] = entity;
    return meshdof;
}

void CompMesh::build_coefficients() {
    // Numbers once only. While coeffs_built is set, later entities get their numbers one at a time
    // through issue.
    if (coeffs_built) return;
    TraceScope trace("CompMesh::build_coefficients", ThreadIndex);
    meshdof = 0;
    auto number = [this](LVector2& lists, const char* name, int per, int kind, int n, int capacity,
                         auto live) {
        lists.Resize(per, per);
        lists.name = name;
        for (int c = 1; c <= per; ++c) {
            LVector& row = lists[c];
            // Dropping the length to 0 first makes lengthen zero the whole row, so no number from
            // an earlier build survives.
            row.length = 0;
            lengthen(row, n, capacity);
            row.name = name;
        }
        for (int e = 1; e <= n; ++e) {
            // A dead entity keeps 0, which readers of the lists take as no coefficient.
            if (!live(e)) continue;
            // The inner loop gives one entity consecutive numbers. With two per entity and
            // entities 1 and 3 live, entity 1 gets 1 and 2 and entity 3 gets 3 and 4, if the
            // family is the first one numbered.
            for (int c = 1; c <= per; ++c) lists[c][e] = new_coeff(kind, c, e);
        }
    };
    // The order of these calls fixes the numbering: all node coefficients first, then cells, sides
    // and legs.
    number(nodecoflist, "nodecoflist", basis->Nodec, node_coefficient, nnodes, nodemax,
           [this](int e) { return (nodeflags[e] & NodeFlags::LIVE) != 0; });
    number(cellcoflist, "cellcoflist", basis->Cellc, cell_coefficient, ncells, cellmax,
           [this](int e) { return (cellflags[e] & CellFlags::LIVE) != 0; });
    number(sidecoflist, "sidecoflist", basis->Sidec, side_coefficient, nsides, sidemax,
           [this](int e) { return (sideflags[e] & SideFlags::LIVE) != 0; });
    if (validlegs) {
        number(legcoflist, "legcoflist", basis->Legc, leg_coefficient, nlegs, legmax,
               [this](int e) { return (legflags[e] & LegFlags::LIVE) != 0; });
    }
    // Recomputes the limit from the final count without the spare step of new_coeff: with a step
    // of 1000, 2301 gives 3000 and 2000 stays 2000.
    dof_limit = static_cast<int32_t>(dof_step *
                                     ((static_cast<int64_t>(meshdof) + dof_step - 1) / dof_step));
    for (DVector* u : ucoflist) {
        u->resize(meshdof, dof_limit);
        u->name = "ucof";
        for (int k = 1; k <= meshdof; ++k) (*u)[k] = 0;
    }
    // These two already hold what new_coeff wrote, so they are only enlarged and not zeroed.
    if (ucofflags.limit < dof_limit) ucofflags.resize(meshdof, dof_limit);
    if (ucofindex.limit < dof_limit) ucofindex.resize(meshdof, dof_limit);
    coeffs_built = 1;
}

int CompMesh::select_dofs(LVector& out, int mask, int degree_limit) const {
    out.length = 0;
    int i = 0;
    for (const DofCode* code = basis ? basis->codes : nullptr;
         code != nullptr && static_cast<int16_t>(*code) > 0; ++code) {
        // Counted before any test, so the output holds positions in the basis's code list, skipped
        // codes included.
        ++i;
        if (((*code >> 8) & 3) > degree_limit) continue;
        const int e = (*code >> 3) & 7;
        // Mask layout: nodes from bit 0, sides from bit 4, legs from bit 8, the cell interior at
        // bit 14. A mask of 0x11 thus picks node 1 and side 1. An unknown kind leaves -1 and is
        // not selected.
        int bit = -1;
        switch (*code & 7) {
            case node_coefficient:
                bit = e - 1;
                break;
            case side_coefficient:
                bit = e + 3;
                break;
            case leg_coefficient:
                bit = e + 7;
                break;
            case cell_coefficient:
                bit = 14;
                break;
            default:
                break;
        }
        if (bit >= 0 && (mask & (1 << bit))) out.push(i);
    }
    return out.length;
}

const LocalPoint& CompMesh::dof_point(int a, int cell, const Basis* use, uint8_t* alternate) const {
    if (alternate) *alternate = 0;
    if (use == nullptr) use = basis;
    const DofCode code = use->codes[a - 1];
    // Bit 0x400 marks a coefficient that has a second possible point. Before the coefficient lists
    // are built the standard point is used regardless.
    if (nodecoflist.count > 0 && (code & 0x400)) {
        const int e = (code >> 3) & 7;
        // A ref of -1 means there is no reference node to compare with, which leads to the
        // standard point.
        int first = 0, ref = -1;
        switch (code & 7) {
            case side_coefficient:
                if (validsiderefs && srefnode.length > 0) {
                    // Cells sharing a side may start it from opposite ends. Comparing this cell's
                    // first node with the node stored for the side tells whether the cell runs
                    // against the shared direction.
                    first = nodix(cell, MeshLocal::tri_side[e][0]);
                    ref = srefnode[sidix(cell, e)];
                }
                break;
            case leg_coefficient:
                if (validlegrefs && lrefnode.length > 0) {
                    first = nodix(cell, MeshLocal::tet_leg[e][0]);
                    ref = lrefnode[legix(cell, e)];
                }
                break;
            default:
                Exec_Error("Bad alternate coefficient type");
        }
        // A cell running against the reference takes the alternate point, so that both neighbours
        // place the shared coefficient at the same spot.
        if (ref >= 0 && first != ref) {
            if (alternate) *alternate = 1;
            return (*use->altpoints)[a];
        }
    }
    return (*use->nodepoints)[a];
}

namespace {

/// Appends the entity's coefficient of every list of a family (0 for an
/// entity the lists do not reach).
void append_coefficients(LVector& out, const LVector2& lists, int entity) {
    for (int c = 1; c <= lists.count; ++c) {
        const LVector& row = lists[c];
        // Pushes a 0 rather than skipping, so the output has exactly one entry per list and
        // positions stay aligned between entities.
        out.push(entity > 0 && entity <= row.length ? row[entity] : 0);
    }
}

}  // namespace

void CompMesh::side_dofs(LVector& out, int cell, int k) {
    out.length = 0;
    // The side query leaves its list alone in 1-D: start empty, so no nodes
    // of an earlier side are taken for this one's.
    snodes.length = 0;
    side_nodes(snodes, cell, k);
    // Entries come out as nodes, then the side, then its legs. With one coefficient of each kind,
    // a tetrahedron's face gives 3 + 1 + 3 = 7 entries. The work lists snodes and slegs are
    // members, so each call overwrites what the last one left there.
    for (int i = 1; i <= snodes.length; ++i) append_coefficients(out, nodecoflist, snodes[i]);
    if (validsides) append_coefficients(out, sidecoflist, sidix(cell, k));
    if (dim == 3 && validlegs) {
        side_legs(slegs, cell, k);
        for (int i = 1; i <= slegs.length; ++i) append_coefficients(out, legcoflist, slegs[i]);
    }
}

void CompMesh::leg_dofs(LVector& out, int cell, int k) const {
    out.length = 0;
    // Starting from 0 means that an end node not filled in yields 0 entries instead of a stray
    // index.
    int a = 0, b = 0;
    leg_nodes(cell, k, a, b);
    append_coefficients(out, nodecoflist, a);
    append_coefficients(out, nodecoflist, b);
    if (validlegs) append_coefficients(out, legcoflist, legix(cell, k));
}

void CompMesh::print_coefficients(FILE* file) const {
    nodecoflist.print(file, "NODECOF", 7, 10);
    cellcoflist.print(file, "CELLCOF", 7, 10);
    sidecoflist.print(file, "SIDECOF", 7, 10);
    legcoflist.print(file, "LEGCOF", 7, 10);
    std::fprintf(file, "\n %d COEFFICIENTS\n", meshdof);
    static const char* const kind_names[] = {"NULL", "Node", "Side", "Leg ", "Cell"};
    for (int k = 1; k <= meshdof; ++k) {
        const uint16_t flags = k <= ucofflags.length ? ucofflags[k] : 0;
        const int kind = flags & 7;
        // Freed numbers have zero flags and are printed with a star, so holes in the numbering
        // show up.
        const bool live = static_cast<int16_t>(flags) > 0;
        std::fprintf(file, " %6d: %s%c %6d.%d  ", k, kind <= 4 ? kind_names[kind] : "NULL",
                     live ? ' ' : '*', k <= ucofindex.length ? ucofindex[k] : 0, (flags >> 6) & 3);
        if (k % 5 == 0) std::fprintf(file, "\n");
    }
}

// ---- storage

void CompMesh::issue(LVector2& lists, int kind, int entity) {
    // The rows must already reach the entity, which is why callers run fit_lists first. Before the
    // coefficients are built the lists are empty, so nothing is numbered.
    for (int c = 1; c <= lists.count; ++c) lists[c][entity] = new_coeff(kind, c, entity);
}

void CompMesh::free_all(LVector2& lists, int entity) {
    for (int c = 1; c <= lists.count; ++c) {
        LVector& row = lists[c];
        // Rows shorter than the entity number hold nothing for it.
        if (entity > row.length) continue;
        const int k = row[entity];
        if (k > 0 && k <= meshdof) {
            // Zero flags and index retire the number; meshdof and the solution vectors stay as
            // they are, so other numbers do not shift.
            ucofflags[k] = 0;
            ucofindex[k] = 0;
        }
        row[entity] = 0;
    }
}

void CompMesh::move_all(LVector2& lists, int to, int from) {
    for (int c = 1; c <= lists.count; ++c) {
        LVector& row = lists[c];
        // With row[2] = 7 and row[5] = 19, a move from 5 to 2 leaves 19 and 0. Clearing the source
        // keeps each number with a single holder, but it would wipe the entry if to equalled from,
        // so the copy methods return before that. The target's old number is overwritten, not
        // retired.
        row[to] = row[from];
        row[from] = 0;
    }
}

void CompMesh::fit_lists(LVector2& lists, int n, int capacity) {
    for (int c = 1; c <= lists.count; ++c) lengthen(lists[c], n, capacity);
}

namespace {

/// Lengthens a bit set to n, clearing the bits it gains.
void lengthen_bits(BitVector& v, int n, int capacity) {
    const int old = v.length;
    v.resize(n, std::max(n, capacity));
    for (int k = old + 1; k <= n; ++k) v.clear(k);
}

/// Sizes a matrix of per-entity records to n rows, zeroing the rows it gains
/// (a matrix that grows back shows what its rows held before).
void lengthen_records(DMatrix& m, int n, int width, int capacity) {
    // A change of width counts as having no old rows, so every row is zeroed, not just the added
    // ones.
    const int old = m.J == width ? m.I : 0;
    m.Resize(n, width, std::max(n, capacity));
    for (int r = old + 1; r <= n; ++r) {
        for (int j = 1; j <= width; ++j) m(r, j) = 0;
    }
}

}  // namespace

void CompMesh::fit_reconnect_cells() {
    // With reconnection off, none of this storage is sized, and the clearing and copying code
    // tests the same flag before touching it.
    if (!reconnect_on) return;
    lengthen_bits(revalcells, ncells, cellmax);
    lengthen_bits(revallinks, ncells, cellmax);
    lengthen_bits(relinkedcells, ncells, cellmax);
    if (dim == 2) {
        lengthen(refarea, ncells, cellmax);
        lengthen_records(circles, ncells, 16, cellmax);
        lengthen_records(xcircles, ncells, 16, cellmax);
    } else if (dim == 3) {
        lengthen_records(spheres, ncells, 25, cellmax);
    }
}

void CompMesh::clear_reconnect_cell(int cell) {
    if (!reconnect_on) return;
    // The fit functions clear only entries beyond the old length. A new cell whose number lies
    // within that length needs this explicit clearing, or it would start with marks and records of
    // an earlier cell.
    revalcells.clear(cell);
    revallinks.clear(cell);
    relinkedcells.clear(cell);
    if (dim == 2) {
        refarea[cell] = 0;
        for (int j = 1; j <= 16; ++j) circles(cell, j) = xcircles(cell, j) = 0;
    } else if (dim == 3) {
        for (int j = 1; j <= 25; ++j) spheres(cell, j) = 0;
    }
}

void CompMesh::fit_reconnect_nodes() {
    // Node and leg marks exist in 3-D only.
    if (!reconnect_on || dim != 3) return;
    lengthen_bits(revalnodes, nnodes, nodemax);
    lengthen_bits(relinkednodes, nnodes, nodemax);
}

void CompMesh::fit_reconnect_legs() {
    if (!reconnect_on || dim != 3) return;
    lengthen_bits(relinkedlegs, nlegs, legmax);
}

void CompMesh::more_cells(int n, int L) {
    // The base call goes first because ncells and cellmax, read below, are updated there. The new
    // coefficient entries are left at 0; only the new_ methods issue numbers.
    CoreMesh::more_cells(n, L);
    lengthen(measure, ncells, cellmax);
    splitnode.Resize(ncells, cellmax);
    fit_lists(cellcoflist, ncells, cellmax);
    fit_reconnect_cells();
}

void CompMesh::more_nodes(int n, int L) {
    CoreMesh::more_nodes(n, L);
    if (moving) {
        // Taken from the vector itself and not from nnodes, which has already grown by now.
        const int old = nodevel.length;
        if (nodevel.limit < nodemax) nodevel.resize(nnodes, nodemax);
        nodevel.length = nnodes;
        for (int k = old + 1; k <= nnodes; ++k) nodevel[k] = DPoint3{0, 0, 0};
    }
    fit_lists(nodecoflist, nnodes, nodemax);
    fit_reconnect_nodes();
}

void CompMesh::more_sides(int n, int L) {
    CoreMesh::more_sides(n, L);
    if (boundaryimages) lengthen(sideimage, nsides, sidemax);
    fit_lists(sidecoflist, nsides, sidemax);
}

void CompMesh::more_legs(int n, int L) {
    CoreMesh::more_legs(n, L);
    fit_lists(legcoflist, nlegs, legmax);
    fit_reconnect_legs();
}

int CompMesh::new_cell(int region) {
    // The order matters: the base picks the number, the arrays are stretched to reach it, old
    // contents are cleared, and only then are coefficients issued into rows that are long enough.
    const int n = CoreMesh::new_cell(region);
    lengthen(measure, ncells, cellmax);
    splitnode.Resize(ncells, cellmax);
    // Empties the list for this number, which may still hold entries from an earlier cell.
    splitnode[n].length = 0;
    fit_lists(cellcoflist, ncells, cellmax);
    fit_reconnect_cells();
    clear_reconnect_cell(n);
    issue(cellcoflist, cell_coefficient, n);
    return n;
}

int CompMesh::new_node(const DPoint3& point, int bdid) {
    const int n = CoreMesh::new_node(point, bdid);
    if (moving) {
        if (nodevel.limit < nnodes) nodevel.resize(nnodes, nodemax);
        nodevel.length = nnodes;
        // Written explicitly, since n may lie inside the old length and hold another node's value.
        nodevel[n] = DPoint3{0, 0, 0};
    }
    fit_lists(nodecoflist, nnodes, nodemax);
    fit_reconnect_nodes();
    if (reconnect_on && dim == 3) {
        revalnodes.clear(n);
        relinkednodes.clear(n);
    }
    issue(nodecoflist, node_coefficient, n);
    return n;
}

int CompMesh::new_side(int cell1, int cell2) {
    const int n = CoreMesh::new_side(cell1, cell2);
    if (boundaryimages) {
        lengthen(sideimage, nsides, sidemax);
        sideimage[n] = 0;
    }
    fit_lists(sidecoflist, nsides, sidemax);
    issue(sidecoflist, side_coefficient, n);
    return n;
}

int CompMesh::new_leg(int cell1, int cell2) {
    const int n = CoreMesh::new_leg(cell1, cell2);
    fit_lists(legcoflist, nlegs, legmax);
    fit_reconnect_legs();
    if (reconnect_on && dim == 3) relinkedlegs.clear(n);
    issue(legcoflist, leg_coefficient, n);
    return n;
}

void CompMesh::delete_cell(int cell) {
    // Numbers out of range are ignored here; the node, side and leg versions pass theirs straight
    // to the base class.
    if (cell < 1 || cell > ncells) return;
    CoreMesh::delete_cell(cell);
    free_all(cellcoflist, cell);
    // Gives back the storage as well, whereas new_cell only sets the length to 0.
    if (cell <= splitnode.count) splitnode[cell].release();
}

void CompMesh::delete_node(int node) {
    CoreMesh::delete_node(node);
    free_all(nodecoflist, node);
}

void CompMesh::delete_side(int side) {
    CoreMesh::delete_side(side);
    free_all(sidecoflist, side);
}

void CompMesh::delete_leg(int leg) {
    CoreMesh::delete_leg(leg);
    free_all(legcoflist, leg);
}

void CompMesh::move_coefficients(LVector2& lists, int to, int from) {
    move_all(lists, to, from);
    for (int c = 1; c <= lists.count; ++c) {
        const int k = lists[c][to];
        // Repairs the link back from coefficient to entity. If node 9 with coefficient 31 moves to
        // 4, the list holds 31 at 4 and 0 at 9, and ucofindex[31] becomes 4. Solution values need
        // no move because the number itself is unchanged.
        if (k > 0 && k <= meshdof) ucofindex[k] = to;
    }
}

void CompMesh::copy_cell(int to, int from) {
    CoreMesh::copy_cell(to, from);
    // Must come before the move, which would otherwise clear the cell's own coefficients.
    if (to == from) return;
    move_coefficients(cellcoflist, to, from);
    // The length tests here and below let a mesh whose optional arrays were not sized this far be
    // copied without reading past their ends.
    if (measure.length >= std::max(to, from)) measure[to] = measure[from];
    if (splitnode.count >= std::max(to, from)) splitnode[to] = splitnode[from];
    if (!reconnect_on) return;
    if (dim == 2 && refarea.length >= std::max(to, from)) {
        refarea[to] = refarea[from];
        refarea[from] = 0;
    }
    if (dim == 2 && circles.I >= std::max(to, from)) {
        for (int j = 1; j <= circles.J; ++j) circles(to, j) = circles(from, j);
    }
    if (dim == 3 && spheres.I >= std::max(to, from)) {
        for (int j = 1; j <= spheres.J; ++j) spheres(to, j) = spheres(from, j);
    }
}

void CompMesh::copy_node(int to, int from) {
    CoreMesh::copy_node(to, from);
    if (to == from) return;
    move_coefficients(nodecoflist, to, from);
    if (moving && nodevel.length >= std::max(to, from)) nodevel[to] = nodevel[from];
}

void CompMesh::copy_side(int to, int from) {
    CoreMesh::copy_side(to, from);
    if (to == from) return;
    move_coefficients(sidecoflist, to, from);
    if (boundaryimages && sideimage.length >= std::max(to, from)) sideimage[to] = sideimage[from];
}

void CompMesh::copy_leg(int to, int from) {
    CoreMesh::copy_leg(to, from);
    if (to == from) return;
    move_coefficients(legcoflist, to, from);
}

// ---- loading a cell

void CompMesh::load_element(ElementContext& context, int cell) {
    ElementContext& e = context;
    // A context last used with another basis is bound again before its cell data is filled in.
    if (e.basis != basis) e.bind_mesh(*this);
    CoreMesh::load_element(e, cell);
    // For a cell number of 0 or less only the base part is loaded; the factors and the coefficient
    // map keep their previous contents.
    if (cell <= 0) return;
    // Every factor starts positive, and only entities that run against their reference are flipped
    // below.
    for (int k = 1; k <= 6; ++k) e.orient[k] = cubic_factor;
    if (validsiderefs && srefnode.length > 0 && validsides) {
        for (int k = 1; k <= 3; ++k) {
            const int s = sidix(cell, k);
            // The sign depends on the node stored with the side, not on the cell, so two cells
            // that traverse a side in opposite directions get opposite factors for the same
            // coefficient.
            if (s > 0 && nodix(cell, MeshLocal::tri_side[k][0]) != srefnode[s]) {
                e.orient[k] = -cubic_factor;
            }
        }
    } else if (validlegrefs && lrefnode.length > 0 && validlegs) {
        // The same test over the six legs of a tetrahedron, reached only when the side references
        // do not apply.
        for (int k = 1; k <= 6; ++k) {
            const int l = legix(cell, k);
            if (l > 0 && nodix(cell, MeshLocal::tet_leg[k][0]) != lrefnode[l]) {
                e.orient[k] = -cubic_factor;
            }
        }
    }
    if (nodecoflist.count > 0) {
        // The map is only ever enlarged here, so after a larger basis it can be longer than Ndof.
        if (e.ecofix.length < basis->Ndof) e.ecofix.resize(basis->Ndof, basis->Ndof);
        int i = 0;
        for (const DofCode* code = basis->codes; code != nullptr && static_cast<int16_t>(*code) > 0;
             ++code) {
            ++i;
            const int c = (*code >> 6) & 3;
            const int at = (*code >> 3) & 7;
            int coef = 0;
            // Gives 0 for a missing list, a missing entity or an entity beyond the row, so the map
            // has an entry for each code even where no coefficient exists.
            auto from = [c](const LVector2& lists, int entity) {
                return (c >= 1 && c <= lists.count && entity > 0 && entity <= lists[c].length)
                           ? lists[c][entity]
                           : 0;
            };
            switch (*code & 7) {
                case node_coefficient:
                    coef = from(nodecoflist, nodix(cell, at));
                    break;
                case side_coefficient:
                    // Side and leg numbers are looked up only while the mesh says they are valid.
                    coef = validsides ? from(sidecoflist, sidix(cell, at)) : 0;
                    break;
                case leg_coefficient:
                    coef = validlegs ? from(legcoflist, legix(cell, at)) : 0;
                    break;
                case cell_coefficient:
                    coef = from(cellcoflist, cell);
                    break;
                default:
                    break;
            }
            if (i <= e.ecofix.length) e.ecofix[i] = coef;
        }
        // The codes must number exactly Ndof, or the positions in ecofix would not match the basis
        // functions.
        if (i != basis->Ndof) Exec_Error("Coefficient list mismatch");
    }
    e.slices_source = nullptr;
    e.tslice_source = nullptr;
}

void CompMesh::add_element(int cell, ElementContextVector& list) {
    // Passes the limit on unchanged, so callers reserve room before adding.
    list.resize(list.length + 1, list.limit);
    // The reference is taken after the resize, which may move the contexts.
    ElementContext& e = list[list.length];
    e.bind_mesh(*this);
    load_element(e, cell);
    // Has to follow load_element, which resets the slice sources and fills the coefficient map.
    e.gather_active_slices(ucoflist, ucofnum);
}

void CompMesh::append_element_list(const LVector& cells, ElementContextVector& list) {
    for (int i = 1; i <= cells.length; ++i) add_element(cells[i], list);
}

void CompMesh::load_element_list(const LVector& cells, ElementContextVector& list) {
    // Empties the list and reserves one place per cell, so the contexts are then added without
    // raising the limit.
    list.resize(0, cells.length);
    append_element_list(cells, list);
}

void CompMesh::load_element1(int cell, ElementContextVector& list) {
    list.resize(0, 1);
    add_element(cell, list);
}

void CompMesh::load_element2(int cell1, int cell2, ElementContextVector& list) {
    list.resize(0, 2);
    add_element(cell1, list);
    add_element(cell2, list);
}

void CompMesh::test_interrupt() {
    const MeshRunLink& link = mesh_run_link();
    // Without a run, or without a stop word in the link, there is nothing to poll and the call
    // does nothing.
    if (pdedata != nullptr && *pdedata != nullptr && link.stop_word != nullptr) {
        test_stop(link.stop_word(**pdedata));
    }
}

void CompMesh::pause_quit(const char* message, int code) {
    const MeshRunLink& link = mesh_run_link();
    if (pdedata != nullptr && *pdedata != nullptr && link.pause_quit != nullptr) {
        link.pause_quit(**pdedata, message, code);
        return;
    }
    // Without a run there is nobody to ask: the run of the caller ends.
    Exec_Error(message);
}
