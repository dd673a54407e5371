// Renumbering the coefficients when the interpolation order changes between
// stages, carrying the values both bases share.

#include <algorithm>
#include <vector>

#include "mesh/Basis.h"
#include "mesh/CompMesh.h"
#include "expr/ElementContext.h"
#include "mesh/Locator.h"
#include "expr/MeshRunLink.h"
#include "runtime/TraceStack.h"

// Moves coefficient values from one numbering, basis or cell to another. One routine renumbers the
// mesh's own unknowns when the basis changes order, two rewrite whole vectors cell by cell, and
// one fills the coefficients of new cells from old ones. The last three follow the same path: load
// a cell, set up its element problem, scatter the result. A cell must be loaded before its
// coefficient numbers can be used, and in two of them a selection decides which coefficients that
// cell may compute.
void CompMesh::convert_coefficients(const Basis& old_basis, const Basis& new_basis) {
    TraceScope trace("CompMesh::convert_coefficients", ThreadIndex);
    const MeshRunLink& link = mesh_run_link();
    LVector2 xnodecof, xcellcof, xsidecof, xlegcof;
    // The old numbers and values are copied before anything is reset, because renumber overwrites
    // the lists in place and looks up the old number of a shared coefficient in these copies.
    xnodecof = nodecoflist;
    xcellcof = cellcoflist;
    xsidecof = sidecoflist;
    xlegcof = legcoflist;
    xnodecof.name = "xnodecof";
    xcellcof.name = "xcellcof";
    xsidecof.name = "xsidecof";
    xlegcof.name = "xlegcof";
    std::vector<DVector> xcof(ucoflist.size());
    for (size_t v = 0; v < ucoflist.size(); ++v) {
        xcof[v] = *ucoflist[v];
        xcof[v].name = "xcof";
        // Every coefficient is issued afresh: the new ones read 0.
        ucoflist[v]->length = 0;
    }
    ucofflags.length = 0;
    ucofindex.length = 0;
    if (link.progress_start) link.progress_start("Convert Basis", 4);

    meshdof = 0;
    // Rebuilds one family of lists, where lists[c][e] is the number of coefficient c on entity e
    // and 0 means none. Numbers are requested entity by entity, so with newc = 3 entity 1 asks for
    // its three before entity 2 asks for any. The order of the calls below also fixes the
    // numbering.
    auto renumber = [&](LVector2& lists, const LVector2& saved, const char* name, int newc,
                        int oldc, int kind, int n, int capacity, auto live) {
        lists.Resize(newc, newc);
        lists.name = name;
        for (int c = 1; c <= newc; ++c) {
            LVector& row = lists[c];
            // The row gets room for the larger of capacity and n while its length stays n: n = 80
            // with capacity = 100 gives 80 entries and space for 100.
            if (row.limit < capacity || row.limit < n) row.resize(n, capacity > n ? capacity : n);
            row.length = n;
            row.name = name;
            // Entities that are not live are skipped below, so without this they would keep a
            // number from the old numbering.
            for (int e = 1; e <= n; ++e) row[e] = 0;
        }
        // Going from 1 coefficient per entity to 3 carries the first and leaves the other two at
        // 0; going from 3 to 1 drops the last two.
        const int shared = std::min({newc, oldc, static_cast<int>(saved.count)});
        for (int e = 1; e <= n; ++e) {
            if (!live(e)) continue;
            // The entity's numbers are issued before its values are copied, since the copy writes
            // through the new number.
            for (int c = 1; c <= newc; ++c) lists[c][e] = new_coeff(kind, c, e);
            for (int c = 1; c <= shared; ++c) {
                const int old = e <= saved[c].length ? saved[c][e] : 0;
                if (old <= 0) continue;
                for (size_t v = 0; v < ucoflist.size(); ++v) {
                    if (old <= xcof[v].length) (*ucoflist[v])[lists[c][e]] = xcof[v][old];
                }
            }
        }
        if (link.progress_step) link.progress_step(1);
    };
    renumber(nodecoflist, xnodecof, "nodecoflist", new_basis.Nodec, old_basis.Nodec,
             node_coefficient, nnodes, nodemax,
             [this](int e) { return (nodeflags[e] & NodeFlags::LIVE) != 0; });
    renumber(cellcoflist, xcellcof, "cellcoflist", new_basis.Cellc, old_basis.Cellc,
             cell_coefficient, ncells, cellmax,
             [this](int e) { return (cellflags[e] & CellFlags::LIVE) != 0; });
    renumber(sidecoflist, xsidecof, "sidecoflist", new_basis.Sidec, old_basis.Sidec,
             side_coefficient, nsides, sidemax,
             [this](int e) { return (sideflags[e] & SideFlags::LIVE) != 0; });
    if (validlegs) {
        renumber(legcoflist, xlegcof, "legcoflist", new_basis.Legc, old_basis.Legc, leg_coefficient,
                 nlegs, legmax, [this](int e) { return (legflags[e] & LegFlags::LIVE) != 0; });
    }
    for (DVector& x : xcof) x.release();
    xlegcof.Release(1);
    xsidecof.Release(1);
    xcellcof.Release(1);
    xnodecof.Release(1);
}

// A coefficient on a shared node, side or leg is computed once, by the lowest-numbered converted
// cell that touches it. A material above 0 limits the work to cells of that material; otherwise
// all live cells take part.
void CompMesh::convert_to_power_basis(ElementContext& context, DVector2& out, const DVector2& in,
                                      int material) {
    TraceScope trace("CompMesh::convert_to_power_basis", ThreadIndex);
    out.Resize_like(in);
    out.name = "upower";
    for (int r = 1; r <= out.count; ++r) out[r].name = "upower";
    std::vector<char> node_done(nnodes + 1, 0), side_done(nsides + 1, 0), leg_done(nlegs + 1, 0);
    DVector nslice(basis->Ndof, basis->Ndof);
    nslice.name = "nslice";
    LVector select;
    select.name = "select";
    auto converted = [&](int c) {
        return (cellflags[c] & CellFlags::LIVE) && !(material > 0 && cellmat[c] != material);
    };
    // The last cell converted is always loaded, so the context ends holding
    // it whether or not it selects anything.
    int last = 0;
    for (int c = ncells; c >= 1 && last == 0; --c) {
        if (converted(c)) last = c;
    }
    // Whether the loaded cells list exactly Ndof coefficients: a cell that
    // selects nothing then gathers its coefficients and scatters them back
    // unchanged, and need not be loaded at all.
    bool exact_list = false;
    for (int c = 1; c <= ncells; ++c) {
        if (!converted(c)) continue;
        // Bits 0 to 3 stand for the vertices, 4 to 7 for the sides, 8 to 13 for the six legs, and
        // bit 14 is set for each converted cell. A tetrahedron that is first to reach its vertex 2
        // and its leg 1 gets bits 1, 8 and 14.
        int mask = 1 << 14;
        for (int k = 1; k <= nvert; ++k) {
            const int node = nodix(c, k);
            if (node > 0 && !node_done[node]) {
                node_done[node] = 1;
                mask |= 1 << (k - 1);
            }
        }
        if (dim >= 2 && validsides) {
            for (int k = 1; k <= nvert; ++k) {
                const int s = sidix(c, k);
                if (s > 0 && !side_done[s]) {
                    side_done[s] = 1;
                    mask |= 1 << (k + 3);
                }
            }
        }
        if (dim == 3 && validlegs) {
            for (int k = 1; k <= 6; ++k) {
                const int l = legix(c, k);
                if (l > 0 && !leg_done[l]) {
                    leg_done[l] = 1;
                    mask |= 1 << (k + 7);
                }
            }
        }
        select_dofs(select, mask, 3);
        if (select.length == 0 && exact_list && c != last) continue;
        load_element(context, c);
        const int n = basis->Ndof;
        exact_list = context.ecofix.length == n;
        for (int r = 1; r <= in.count; ++r) {
            if (in[r].length <= 1) continue;
            for (int i = 1; i <= n; ++i) nslice[i] = in[r][context.ecofix[i]];
            // The slice starts from what out already holds, so entries outside select go back as
            // earlier cells left them.
            context.gather_tslice(out[r], n);
            context.setup_element_system(nslice, select);
            context.scatter_tslice(out[r], n);
        }
    }
}

// The variant without a selection: each cell sets up its whole element matrix and scatters n
// values with no gather first. A coefficient shared by cells 3 and 7 is therefore scattered by
// both, in that order.
void CompMesh::convert_to_power_basis_by_cell(ElementContext& context, DVector2& out,
                                              const DVector2& in, int material) {
    TraceScope trace("CompMesh::convert_to_power_basis_by_cell", ThreadIndex);
    out.Resize_like(in);
    out.name = "upower";
    for (int r = 1; r <= out.count; ++r) out[r].name = "upower";
    const int n = basis->Ndof;
    DVector nslice(n, n);
    nslice.name = "nslice";
    for (int c = 1; c <= ncells; ++c) {
        if (!(cellflags[c] & CellFlags::LIVE)) continue;
        if (material > 0 && cellmat[c] != material) continue;
        load_element(context, c);
        for (int r = 1; r <= in.count; ++r) {
            if (in[r].length <= 1) continue;
            for (int i = 1; i <= n; ++i) nslice[i] = in[r][context.ecofix[i]];
            context.setup_element_matrix(nslice);
            context.scatter_tslice(out[r], n);
        }
    }
}

// Sets the selected coefficients of the new cells by interpolating in the old contexts. With k > 0
// only old[k] is used; with k = 0 all of them are searched. Returns 0 if some point lay too far
// outside, otherwise 1.
int CompMesh::interpolate_split(const LVector& cells, const LVector& masks, DVector& Alist,
                                ElementContextVector& old, int k) {
    TraceScope trace("CompMesh::interpolate_split", ThreadIndex);
    // Callers pass at least one old cell and a mask per new cell; anything
    // else would read outside the lists.
    if (k < 0 || k > old.length || old.length < 1)
        Exec_Error("CompMesh::interpolate_split: no old cell to interpolate from");
    if (masks.length < cells.length)
        Exec_Error("CompMesh::interpolate_split: fewer masks than cells");
    for (int i = 1; i <= cells.length; ++i)
        if (cells[i] < 1 || cells[i] > ncells)
            Exec_Error("CompMesh::interpolate_split: cell out of range");
    const int n = basis->Ndof;
    const int rows = static_cast<int>(ucoflist.size());
    vslices.Resize(rows, rows);
    vslices.name = "vslices";
    for (int r = 1; r <= rows; ++r) {
        if (vslices[r].length != n) vslices[r].resize(n, n);
        vslices[r].name = "vslices";
    }
    Alist.resize(cells.length, cells.length);
    Alist.name = "Alist";
    const int first = k > 0 ? k : 1;
    const int last = k > 0 ? k : old.length;
    int result = 1;
    ElementContext& e = element;
    for (int i = 1; i <= cells.length; ++i) {
        select_dofs(selection, masks[i], 3);
        // The load comes before the test for an empty selection because Alist needs SAREA for such
        // a cell too.
        load_element(e, cells[i]);
        Alist[i] = e.SAREA;
        if (selection.length == 0) continue;
        e.gather_active_slices(ucoflist, ucofnum);
        for (int s = 1; s <= selection.length; ++s) {
            const int a = selection[s];
            const LocalPoint& p = (*basis->nodepoints)[a];
            Locator at;
            at.orient = e.orient;
            at.P = p.P;
            at.Q = p.Q;
            at.R = p.R;
            at.S = p.S;
            DPoint3 point;
            e.map_point(point, at);
            int chosen = 0;
            double best = 0;
            // The first old cell that holds the point to within 0.001 ends the search. If none
            // does, the one with the largest margin is kept, which is the cell the point is least
            // outside of.
            for (int j = first; j <= last; ++j) {
                double margin = 0;
                if (old[j].locator.inside(point, 0.001, &margin)) {
                    chosen = j;
                    best = margin;
                    break;
                }
                if (chosen == 0 || margin > best) {
                    chosen = j;
                    best = margin;
                }
            }
            // The margin is the tolerance plus the smallest local coordinate.
            if (best - 0.001 < -0.1) result = 0;
            // A smallest local coordinate of -0.05 still counts as success and -0.2 turns the
            // result to 0, yet both take their value from the chosen cell. The point is localized
            // once because it serves all rows.
            Locator& there = old[chosen].locator;
            there.localize(point);
            for (int r = 1; r <= rows; ++r) {
                ElementContext& o = old[chosen];
                // A row that the old context does not carry starts at 0.
                vslices[r][a] = r <= o.cslices.count ? there.interpolate(o.cslices[r]) : 0.0;
            }
        }
        e.setup_element_rhs(vslices, selection);
        e.scatter_slices(ucoflist, ucofnum);
    }
    return result;
}
