// The plot mesh's construction and the slot overrides that keep REFPOS,
// REFCELL, `refside` (and KMAP, RMAP while DOKMAP is set) in step with the
// nodes and cells.
#include "plot/PlotMesh.h"

#include "control/PDEData.h"
#include "expr/MeshRunLink.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

PlotMesh::PlotMesh(PDEData** problem, int dimension, Domain* owner) : CoreMesh(problem) {
    meshclass = 2;
    domain = owner;
    REFPOS.name = "REFPOS";
    REFCELL.name = "REFCELL";
    refside.name = "refside";
    set_basis(dimension, 1, 1);
    refdim = dimension;
    // Either pointer level may be null for a mesh without a problem; `debug` and `debug_level` are
    // then not touched here, and `debug` keeps its default of 0.
    if (problem != nullptr && *problem != nullptr) {
        debug = static_cast<uint8_t>((*problem)->getdbflag("PLOTMESH") != 0);
        debug_level = debug;
    }
    // While this is 0 the node overrides skip KMAP and RMAP. Once it is set, `copy_node` indexes
    // both maps without resizing them, so they must already reach the nodes being copied.
    DOKMAP = 0;
}

PlotMesh::~PlotMesh() {
    RMAP.release();
    KMAP.release();
    endmarks.release();
}

void PlotMesh::mesh_summary(FILE* file, const char* label) {
    CoreMesh::mesh_summary(file, label);
    std::fprintf(file, "REFPOS[%d] REFCELL[%d] DOKMAP=%d KMAP[%d] RMAP[%d]\n", REFPOS.length,
                 REFCELL.length, DOKMAP, KMAP.length, RMAP.length);
}

void PlotMesh::print_cell_extra(FILE* file, int cell, int& width) {
    if (cell == 0) {
        std::fprintf(file, "| RefC.S ");
        width += 9;
        return;
    }
    // Cell 0 was the request for the column heading; real cells count from 1. A cell beyond the
    // end of either array prints as 0 instead of being read out of bounds.
    const int ref = cell <= REFCELL.length ? REFCELL[cell] : 0;
    const int side = cell <= refside.length ? refside[cell] : 0;
    std::fprintf(file, " | %3d.%1d", ref, side);
}

int PlotMesh::print_node_extra(FILE* file, int node, int& width) {
    if (node == 0) {
        // The heading must match the rows below: 13 characters for the first coordinate and 11 for
        // each further one, so dim = 2 gives 13 + 11 = 24 = 11 * 2 + 2.
        std::fprintf(file, "|   Ref Pos  %*s", 11 * (dim - 1), " ");
        width += 11 * dim + 2;
        return 11 * dim + 2;
    }
    const DPoint3 p = node <= REFPOS.length ? REFPOS[node] : DPoint3{0, 0, 0};
    const double v[3] = {p.x, p.y, p.z};
    BString text;
    int printed = 0;
    for (int k = 0; k < dim && k < 3; ++k) {
        text.from_double(v[k]);
        printed += std::fprintf(file, k == 0 ? "| %10s " : "%10s ", text.c_str());
    }
    return printed;
}

void PlotMesh::more_cells(int n, int L) {
    CoreMesh::more_cells(n, L);
    REFCELL.resize(ncells, cellmax);
    refside.resize(ncells, cellmax);
}

int PlotMesh::new_cell(int region) {
    // The base call comes first because it yields the new index and the counts that the two arrays
    // are then sized by. The explicit zeros mark the cell as having no reference until a copy or
    // split fills it.
    const int c = CoreMesh::new_cell(region);
    REFCELL.resize(ncells, cellmax);
    refside.resize(ncells, cellmax);
    REFCELL[c] = 0;
    refside[c] = 0;
    return c;
}

void PlotMesh::copy_cell(int to, int from) {
    CoreMesh::copy_cell(to, from);
    REFCELL[to] = REFCELL[from];
    refside[to] = refside[from];
}

void PlotMesh::more_nodes(int n, int L) {
    CoreMesh::more_nodes(n, L);
    REFPOS.resize(nnodes, nodemax);
    if (DOKMAP) {
        KMAP.resize(nnodes, nodemax);
        RMAP.resize(nnodes, nodemax);
    }
}

int PlotMesh::new_node(const DPoint3& point, int bdid) {
    const int n = CoreMesh::new_node(point, bdid);
    REFPOS.resize(nnodes, nodemax);
    // The origin is only a placeholder; the split overrides later replace it with the node's own
    // position.
    REFPOS[n] = DPoint3{0, 0, 0};
    if (DOKMAP) {
        KMAP.resize(nnodes, nodemax);
        RMAP.resize(nnodes, nodemax);
        KMAP[n] = RMAP[n] = 0;
    }
    return n;
}

void PlotMesh::copy_node(int to, int from) {
    CoreMesh::copy_node(to, from);
    REFPOS[to] = REFPOS[from];
    if (DOKMAP) {
        KMAP[to] = KMAP[from];
        RMAP[to] = RMAP[from];
    }
}

void PlotMesh::copy_parent_data() {
    if (splitrecord == nullptr) return;
    const LMatrix& record = *splitrecord;
    for (int parent = 1; parent <= record.I; ++parent) {
        for (int k = 1; k <= record.J; ++k) {
            const int child = record(parent, k);
            // A row holding 5, 6, 0 gives the parent's reference to cells 5 and 6 and stops there.
            // The arrays must already cover the children, since nothing is resized here.
            if (child <= 0) break;
            REFCELL[child] = REFCELL[parent];
            refside[child] = refside[parent];
            for (int v = 1; v <= nvert; ++v) {
                const int node = nodix(child, v);
                // A node shared by several children is written more than once, with the same
                // value. Corners taken over from the parent are reset as well, losing any REFPOS
                // that differed from `pos`.
                if (node > 0) REFPOS[node] = pos[node];
            }
        }
    }
}

void PlotMesh::split_node(int cell, int newcell) {
    REFCELL[newcell] = REFCELL[cell];
    refside[newcell] = refside[cell];
    // Local node 2 is read as it stands on entry, so `cell` must already hold its new
    // connectivity; otherwise an old node's REFPOS would be overwritten.
    const int n = nodix(cell, 2);
    if (n > 0) REFPOS[n] = pos[n];
}

void PlotMesh::fix_split2(int a, int ka, int b, int, int bnew, int anew) {
    if (anew > 0) {
        REFCELL[anew] = REFCELL[a];
        refside[anew] = refside[a];
    }
    // `bnew` inherits from `b`, not from `a`, so each half keeps the reference of the cell it was
    // cut from. With no neighbour across the side, this step is skipped.
    if (bnew > 0 && b > 0) {
        REFCELL[bnew] = REFCELL[b];
        refside[bnew] = refside[b];
    }
    // The split leaves the new node at a's corner before side ka.
    const int n = nodix(a, ka == 1 ? 3 : ka - 1);
    // The corner index wraps around: ka = 1 reads corner 3, ka = 2 corner 1 and ka = 3 corner 2.
    if (n > 0) REFPOS[n] = pos[n];
}

void PlotMesh::fix_split3(int h, const int* orient, const int*, int32_t, int v, int32_t, int) {
    // Unlike `fix_split2`, this does not test the new cell number, so `v` must be a valid cell. A
    // null `orient` still copies the references but leaves REFPOS alone.
    REFCELL[v] = REFCELL[h];
    refside[v] = refside[h];
    // Node q of h is the new node: it is evaluated where it stands, as in
    // the lower dimensions, not at the origin.
    const int n = orient != nullptr ? nodix(h, orient[2]) : 0;
    if (n > 0) REFPOS[n] = pos[n];
}

void PlotMesh::load_element(ElementContext& context, int cell) {
    // The context may last have served a mesh with another basis, so it is bound again before the
    // base load uses it. The node numbers copied below are read only after that load.
    if (context.basis != basis) context.bind_mesh(*this);
    CoreMesh::load_element(context, cell);
    if (cell <= 0) return;
    context.ecofix.resize(nvert, nvert);
    for (int k = 1; k <= nvert; ++k) context.ecofix[k] = context.enodix[k];
}

void PlotMesh::pause_quit(const char* message, int code) {
    const MeshRunLink& link = mesh_run_link();
    // The handler needs both a problem and a registered hook. When it returns, control goes back
    // to the caller, whereas the fallback passes on the message without `code`.
    if (pdedata != nullptr && *pdedata != nullptr && link.pause_quit != nullptr) {
        link.pause_quit(**pdedata, message, code);
        return;
    }
    // Without a run there is nobody to ask: the run of the caller ends.
    Exec_Error(message);
}

int PlotMesh::side_bdid(int a, int b) {
    const auto interior = static_cast<uint8_t>(EntityKind::Interior);
    // Kinds are tested before ids, so equal numbers on interior nodes never count as a shared
    // boundary. Two boundary nodes with ids 4 and 4 give 4; ids 4 and 5 give 0.
    if (nodekind[a] == interior || nodekind[b] == interior) return 0;
    return nbdid[a] == nbdid[b] ? nbdid[a] : 0;
}

int PlotMesh::face_bdid(int a, int b, int c) {
    // The first two nodes are settled by the virtual `side_bdid`, so overriding that also changes
    // the result for faces.
    const int id = side_bdid(a, b);
    if (id == 0 || nodekind[c] == static_cast<uint8_t>(EntityKind::Interior)) return 0;
    return nbdid[c] == id ? id : 0;
}

bool PlotMesh::cell_compress() {
    TraceScope trace("PlotMesh::cell_compress", ThreadIndex);
    const bool moved = CoreMesh::cell_compress();
    // This only shortens: length 10 with 7 cells left becomes 7. No entry is moved here, so
    // references stay paired with their cells only if `copy_cell` ran for each moved cell.
    if (REFCELL.length > ncells) REFCELL.length = ncells;
    if (refside.length > ncells) refside.length = ncells;
    return moved;
}

bool PlotMesh::node_compress() {
    TraceScope trace("PlotMesh::node_compress", ThreadIndex);
    const bool moved = CoreMesh::node_compress();
    if (REFPOS.length > nnodes) REFPOS.length = nnodes;
    // With DOKMAP clear the maps keep whatever length they had, even if that exceeds the node
    // count.
    if (DOKMAP) {
        if (KMAP.length > nnodes) KMAP.length = nnodes;
        if (RMAP.length > nnodes) RMAP.length = nnodes;
    }
    return moved;
}
