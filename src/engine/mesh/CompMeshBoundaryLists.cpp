// The boundary entity lists: per domain joint, edge or face the mesh nodes,
// sides and legs that lie on it.
#include <cstdio>

#include "containers/BitVector.h"
#include "domain/Domain.h"
#include "expr/LocatorRecord.h"
#include "mesh/CompMesh.h"
#include "runtime/BString.h"
#include "runtime/Log.h"
#include "runtime/TraceStack.h"

namespace {

constexpr uint8_t joint_kind = static_cast<uint8_t>(EntityKind::Joint);
constexpr uint8_t edge_kind = static_cast<uint8_t>(EntityKind::Edge);
constexpr uint8_t face_kind = static_cast<uint8_t>(EntityKind::Face);

const char* node_kind_name(int kind) {
    static const char* const names[] = {"Interior", "Joint",    "Edge",
                                        "Face",     "Exterior", "Pboundary"};
    // The kind is the position in the table; any number outside 0 to 5 prints as "?".
    return kind >= 0 && kind <= 5 ? names[kind] : "?";
}

/// Outer length n, every inner list empty.
void reset_lists(LVector2& lists, int32_t n) {
    lists.Resize(n, 0);
    for (int32_t k = 1; k <= n; ++k) lists[k].resize(0, 0);
}

}  // namespace

// Scans the nodes in rising order, so each row is sorted by node number. A joint may collect
// several nodes; one_enodelist then tries each as a starting point.
void CompMesh::build_jnodelist() {
    TRACE("CompMesh::build_jnodelist");
    reset_lists(jnodelist, domain->joints.count);
    for (int v = 1; v <= nnodes; ++v) {
        if (!(nodeflags[v] & NodeFlags::LIVE) || nodekind[v] != joint_kind) continue;
        const int j = nbdid[v];
        if (j >= 1 && j <= jnodelist.count) jnodelist[j].push(v);
    }
}

// Needs jnodelist to be built first: without it one_enodelist returns at once and the rows stay
// empty. Edges that are not alive keep an empty row, so row numbers still match edge numbers.
void CompMesh::build_enodelist() {
    TRACE("CompMesh::build_enodelist");
    reset_lists(enodelist, domain->edges.count);
    for (int32_t e = 1; e <= domain->edges.count; ++e) {
        if (domain->edges[e]->is(edge_alive)) one_enodelist(e);
    }
}

// Builds the ordered node chain of one edge by walking from a node on joint j1, neighbour by
// neighbour, until it meets a node on joint j2. With node 4 on the first joint and 6 on the
// second, steps 4 to 9 to 6 give the row (4,9,6). The order matters to build_esidelist and
// oned_cells, which treat consecutive entries as the two ends of a side or cell.
void CompMesh::one_enodelist(int e) {
    TRACE("CompMesh::one_enodelist");
    if (jnodelist.count == 0) return;
    const Edge& edge = *domain->edges[e];
    const int a = edge.j1, b = edge.j2;
    if (a < 1 || a > jnodelist.count || b < 1 || b > jnodelist.count) return;
    // Makes room when this is called for a single edge without build_enodelist before it.
    if (enodelist.count < e) enodelist.Resize(domain->edges.count, 0);
    LVector& row = enodelist[e];
    const LVector& starts = jnodelist[a];
    const LVector& ends = jnodelist[b];
    LVector nabors;
    for (int i = 1; i <= starts.length; ++i) {
        const int s = starts[i];
        // Each starting node begins with an empty row, which discards the partial chain of a
        // failed attempt.
        row.resize(0, 0);
        row.push(s);
        int previous = 0, current = s;
        bool stuck = false;
        // A chain cannot be longer than the mesh has nodes: a cycle along
        // the edge that never meets the end joint gives up there.
        while (ends.find(current) == 0) {
            if (row.length > nnodes) {
                stuck = true;
                break;
            }
            node_nabors(nabors, current);
            int next = 0;
            for (int k = 1; k <= nabors.length; ++k) {
                const int c = nabors[k];
                // Excluding the previous node keeps the walk from turning back. The first
                // neighbour joined to the current node along this edge is taken, and other
                // candidates are not tried later.
                if (c != previous && common_edge(current, c) == e) {
                    next = c;
                    break;
                }
            }
            if (next == 0) {
                stuck = true;
                break;
            }
            row.push(next);
            previous = current;
            current = next;
        }
        if (!stuck) return;
    }
    // Reached when no starting node led to the end joint, or when there was none. The row then
    // still holds the partial chain of the last attempt, so a filled row alone does not prove a
    // complete edge.
    Log::write_flush(current_context()->index,
                     "Failed to connect Edge Nodes on Edge %d Joints (%d,%d)!\n", e, a, b);
}

// Collects the nodes of each face in two stages: first the chains of the edges in its loops, then
// the face nodes reachable from them. Boundary nodes therefore come first in a row. A face without
// usable edge chains gets an empty row, since there is nothing to spread from.
void CompMesh::build_fnodelist() {
    TRACE("CompMesh::build_fnodelist");
    if (enodelist.count == 0) build_enodelist();
    FaceList& faces = domain->faces;
    reset_lists(fnodelist, faces.count);
    BitVector marked;
    LVector nabors;
    for (int32_t f = 1; f <= faces.count; ++f) {
        const Face& face = *faces[f];
        // Such a face keeps an empty row, so the rows still line up with the face numbers.
        if (face.merge >= 1) continue;
        // The marks start anew for each face, which lets a node on a shared edge enter the lists
        // of both faces while appearing once in each.
        marked.create(nnodes, nnodes);
        LVector& list = fnodelist[f];
        for (int i = 1; i <= face.loops.length; ++i) {
            const int32_t l = face.loops[i];
            if (l < 1 || l > domain->loops.count) continue;
            const LVector& edges = domain->loops[l]->edges;
            for (int k = 1; k <= edges.length; ++k) {
                // Loops may store an edge with a minus sign; only its number matters for finding
                // the chain.
                const int32_t e = edges[k] < 0 ? -edges[k] : edges[k];
                if (e > enodelist.count) continue;
                const LVector& chain = enodelist[e];
                for (int c = 1; c <= chain.length; ++c) {
                    const int v = chain[c];
                    // Zeros are left in a chain by node_compress for removed nodes and must not
                    // reach the marks.
                    if (v > 0 && !marked.test(v)) {
                        marked.set(v);
                        list.push(v);
                    }
                }
            }
        }
        // Breadth first outward: the list grows while it is walked.
        for (int i = 1; i <= list.length; ++i) {
            node_nabors(nabors, list[i]);
            for (int k = 1; k <= nabors.length; ++k) {
                const int w = nabors[k];
                // Restricting the spread to nodes of this very face stops it at the boundary, so
                // it does not leak into neighbouring faces or the interior.
                if (!marked.test(w) && nodekind[w] == face_kind && nbdid[w] == f) {
                    marked.set(w);
                    list.push(w);
                }
            }
        }
    }
}

// Turns each node chain from enodelist into sides, one for each consecutive pair, so a chain of n
// nodes gives at most n - 1 sides. Edge 0 rebuilds all rows, another number just that row. If the
// row count no longer matches the domain, every row is emptied first, and a call for a single edge
// then fills only its own.
void CompMesh::build_esidelist(int edge) {
    TRACE("CompMesh::build_esidelist");
    const int32_t n = domain->edges.count;
    if (edge == 0 || esidelist.count != n) reset_lists(esidelist, n);
    const int first = edge == 0 ? 1 : edge, last = edge == 0 ? n : edge;
    for (int e = first; e <= last; ++e) {
        LVector& sides = esidelist[e];
        sides.resize(0, 0);
        if (e > enodelist.count) continue;
        const LVector& chain = enodelist[e];
        for (int k = 1; k < chain.length; ++k) {
            const int p = chain[k], q = chain[k + 1];
            const int cell = common_cell(p, q);
            // A pair without a common cell has no side to record. It is left out, so positions in
            // this row need not match those in the chain.
            if (cell == 0) continue;
            const int local = side_index(cell, p, q);
            if (local > 0) sides.push(sidix(cell, local));
        }
    }
}

// Files each face side under its boundary number, in rising side order. Numbers outside the face
// range are passed over.
void CompMesh::build_fsidelist() {
    TRACE("CompMesh::build_fsidelist");
    reset_lists(fsidelist, domain->faces.count);
    for (int s = 1; s <= nsides; ++s) {
        if (sidekind[s] != face_kind) continue;
        const int f = sbdid[s];
        if (f >= 1 && f <= fsidelist.count) fsidelist[f].push(s);
    }
}

void CompMesh::build_fleglist() {
    TRACE("CompMesh::build_fleglist");
    reset_lists(fleglist, domain->faces.count);
    for (int l = 1; l <= nlegs; ++l) {
        const int id = lbdid[l];
        if (legkind[l] == face_kind) {
            if (id >= 1 && id <= fleglist.count) fleglist[id].push(l);
        } else if (legkind[l] == edge_kind && id >= 1 && id <= domain->edges.count) {
            // A leg on an edge borders several faces and is entered for each one: if the edge
            // lists faces 2 and 5, the leg appears in both rows. A leg on a face goes into that
            // row alone.
            const LVector& faces = domain->edges[id]->faces;
            for (int k = 1; k <= faces.length; ++k) {
                const int f = faces[k];
                if (f >= 1 && f <= fleglist.count) fleglist[f].push(l);
            }
        }
    }
}

void CompMesh::print_edgenodes(FILE* file, int e, const char* label) const {
    const Edge& edge = *domain->edges[e];
    std::fprintf(file, "\n%s Edge%5d joints(%d,%d)", label ? label : "", e, edge.j1, edge.j2);
    for (int k = 1; k <= edge.names.count; ++k) std::fprintf(file, "'%s' ", edge.names[k].c_str());
    if (!edge.is(edge_alive)) {
        std::fputs("DEAD)\n", file);
        return;
    }
    static const LVector empty;
    // An edge without a row is printed with 0 nodes instead of reading past enodelist.
    const LVector& chain = e <= enodelist.count ? enodelist[e] : empty;
    std::fprintf(file, ", %d Boundary Nodes\n", chain.length);
    BString a, b, c;
    for (int k = 1; k <= chain.length; ++k) {
        const int v = chain[k];
        // Caught before pos is read, as 0 is not a node number.
        if (v == 0) {
            std::fprintf(file, "%6d | %7d | <<<<<<<<<<<<<<<< BAD ENTRY! n == 0\n", k, 0);
            continue;
        }
        std::fprintf(file, "%6d | %7d | ", k, v);
        const DPoint3& p = pos[v];
        std::fprintf(file, "(%s,%s,%s)=", domain->coordinate_name(1), domain->coordinate_name(2),
                     domain->coordinate_name(3));
        a.from_double(p.x);
        b.from_double(p.y);
        c.from_double(p.z);
        std::fprintf(file, "(%s,%s,%s) ", a.c_str(), b.c_str(), c.c_str());
        // The radius and angle are added only when the domain of the mesh has an axis to measure
        // them from.
        if (axis) {
            double r, phi;
            Locator::axial_coords(p, axis, r, phi);
            a.from_double(r);
            b.from_double(phi);
            std::fprintf(file, "(%s,%s)", domain->coordinate_name(4), domain->coordinate_name(5));
            std::fprintf(file, "=(%s,%s) ", a.c_str(), b.c_str());
        }
        const int kind = nodekind[v];
        const int id = nbdid[v];
        int bcset = 0;
        // The boundary number refers to a joint for joint nodes and is looked up among the edges
        // for every other kind. An id outside its range leaves the printed set at 0.
        if (kind == joint_kind) {
            if (id >= 1 && id <= domain->joints.count) bcset = domain->joints[id]->bcset;
        } else if (id >= 1 && id <= domain->edges.count) {
            bcset = domain->edges[id]->bcset;
        }
        std::fprintf(file, " | %6s%4d | BCSET%3d", node_kind_name(kind), id, bcset);
        if (usenodescale) std::fprintf(file, " | Scale %g", nodescale[v]);
        std::fputc('\n', file);
    }
}

// Finds the periodic partner recorded for the boundary entity under a cell's side. The side's
// boundary number means an edge in 2-D, a face in 3-D and a joint otherwise. With pimage set the
// answer comes from pimage2, else from the master field. The result is 0 for an invalid cell or
// side, a side off the boundary or a number out of range.
int CompMesh::side_boundary_value(int cell, int side) {
    if (!domain || !validsides || cell < 1 || cell > ncells) return 0;
    const int s = sidix(cell, side);
    if (s < 1 || s > nsides) return 0;
    const int id = sbdid[s];
    if (id <= 0) return 0;
    if (dim == 2) {
        if (id > domain->edges.count) return 0;
        const Edge& e = *domain->edges[id];
        return e.pimage ? e.pimage2 : e.pmaster1;
    }
    if (dim == 3) {
        if (id > domain->faces.count) return 0;
        const Face& f = *domain->faces[id];
        return f.pimage ? f.pimage2 : f.pmaster;
    }
    if (id > domain->joints.count) return 0;
    const Joint& j = *domain->joints[id];
    return j.pimage ? j.pimage2 : j.pmaster1;
}

void CompMesh::print_extra(FILE* file, const char* label) {
    if (!file || !domain) return;
    domain->print_domain(file, label, nullptr);
    // Bounded by both counts because print_edgenodes looks up the domain edge without checking its
    // number.
    for (int e = 1; e <= enodelist.count && e <= domain->edges.count; ++e) {
        print_edgenodes(file, e, label);
    }
    if (domain->periodics.count > 0) domain->periodics.print(file, "PERIODIC RECORDS");
    if (Log::flush_switch()) std::fflush(file);
}
