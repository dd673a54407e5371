// Boundary node placement: a node on every joint and a row of nodes along
// every edge of the domain, before the interior of a fresh mesh is filled.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "expr/LocatorRecord.h"
#include "mesh/CompMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "toolkit/DLinearTable.h"

namespace {

// Places mesh nodes on the joints and along the edges of a domain, and later puts edge nodes in
// order or back on the surface. assign_joint_nodes has to run first, since the rows of enodelist
// begin and end with nodes taken from jnodelist. grid_edges then fills a row in one of four ways:
// copied from the mesh below, copied from a periodic master, cut by the grid lines of a table, or
// spaced by a running sum. nodekind and nbdid record what a node lies on, and the ordering and
// projection routines depend on them.
constexpr uint8_t joint_kind = static_cast<uint8_t>(EntityKind::Joint);
constexpr uint8_t edge_kind = static_cast<uint8_t>(EntityKind::Edge);

int32_t first_region(const Edge& e) {
    return e.regions.length > 0 ? e.regions[1] : 0;
}

}  // namespace

namespace {

/// The region check of the edge placements.
int32_t region_of(const Edge& e) {
    const int32_t R = first_region(e);
    if (R == 0) {
        // The edge number and both side regions are written out before the error is raised, so the
        // failure can be matched to an edge.
        FILE* debug = current_context()->out;
        if (debug) {
            std::fprintf(debug, "EDGE %d LREGION=%d (%d,%d)\n", e.number, 0, e.left_region,
                         e.right_region);
        }
        Exec_Error("No Region Attached to Edge");
    }
    return R;
}

}  // namespace

void CompMesh::assign_joint_nodes() {
    TRACE("CompMesh::assign_joint_nodes");
    JointList& joints = domain->joints;
    jnodelist.Resize(joints.count, 0);
    // A joint that is not alive keeps an empty row, so jnodelist can still be indexed by joint
    // number.
    for (int32_t j = 1; j <= joints.count; ++j) jnodelist[j].resize(0, 0);
    LVector& fixed = domain->fixpoints;
    fixed.resize(0, 0);
    for (int32_t j = 1; j <= joints.count; ++j) {
        const Joint& joint = *joints[j];
        if (!joint.alive) continue;
        const int v = new_node(joint.position, 0);
        jnodelist[j].push(v);
        nodekind[v] = joint_kind;
        nbdid[v] = j;
        if (usenodescale) nodescale[v] = joint.spacing;
        // fixpoints begins with the node of each live joint. edge_layout, edge_table and
        // copy_periodics take out the nodes they use as row ends.
        fixed.insert_sorted(v);
    }
}

void CompMesh::grid_edges(int surface, Evaluator& evaluator, const CompMesh* below) {
    TRACE("CompMesh::grid_edges");
    EdgeList& edges = domain->edges;
    enodelist.Resize(edges.count, 0);
    // The placements append to their rows, so the rows must be empty before the first one runs.
    for (int32_t e = 1; e <= edges.count; ++e) enodelist[e].resize(0, 0);
    for (int32_t e = 1; e <= edges.count; ++e) {
        const Edge& edge = *edges[e];
        if (!edge.is(edge_alive)) continue;
        if (edge.unified > 0) {
            if (surface < 2) Exec_Error("Illegal Sheet Unification");
            // Without the mesh below there is nothing to copy from: an
            // internal fault of the caller, not of the script.
            if (!below) Exec_Error("Illegal Sheet Unification");
            copy_enodelist(e, *below, edge.unified, evaluator);
        } else if (edge.pimage != 0) {
            // The periodic copy below fills it.
        } else if (domain->tablesurface) {
            edge_table(e);
        } else {
            edge_layout(e, evaluator);
        }
    }
    // Runs after the loop because a master edge may have a higher number than its image, and its
    // row has to be complete before it is copied.
    copy_periodics();
}

// Spaces nodes by the scale sampled in fscale at the distances in fdist. sumn counts how many
// intervals of the wanted size fit up to a sample; cutting its total into equal parts puts nodes
// close together where the scale is small.
void CompMesh::edge_layout(int e, Evaluator& evaluator) {
    TRACE("CompMesh::edge_layout");
    Edge& edge = *domain->edges[e];
    const int32_t R = region_of(edge);
    const int m = std::min(edge.fdist.length, edge.fscale.length);
    const bool with_points = edge.fpoint.length >= m;
    const DVector& D = edge.fdist;
    const DVector& S = edge.fscale;
    DVector sumn("sumn");
    // An edge without samples still needs sumn[1]; it ends up with its two joint nodes and nothing
    // between them.
    sumn.create(std::max(m, 1), 0);
    sumn[1] = 0;
    for (int j = 2; j <= m; ++j) {
        double f = 1;
        if (with_points) {
            const DPoint3& a = edge.fpoint[j - 1];
            const DPoint3& b = edge.fpoint[j];
            f = domain->threed_feature({(a.x + b.x) / 2, (a.y + b.y) / 2}, {b.x - a.x, b.y - a.y},
                                       R, evaluator);
        }
        // The interval's length is divided by its mean scale times f. From D = 0 to 1 with scales
        // 0.1 and 0.3 and f = 1, the mean is 0.2 and the sum grows by 5.
        sumn[j] = sumn[j - 1] + (D[j] - D[j - 1]) / (f * (S[j] + S[j - 1]) / 2);
    }
    const double S1 = m >= 1 ? S[1] : 0;
    const double Sm = m >= 1 ? S[m] : 0;

    LVector& row = enodelist[e];
    Joint& J1 = *domain->joints[edge.j1];
    const int start = jnodelist[edge.j1][1];
    domain->fixpoints.remove_value(start);
    if (usenodescale) nodescale[start] = S1;
    // Minus the value at z = 0 is the height when the surface function rises one for one with z: z
    // - 2 gives -2 there, hence z = 2. The joint and its node are both updated to stay in step.
    const double z1 = -domain->surface_value(R, {J1.position.x, J1.position.y, 0}, evaluator);
    J1.position.z = z1;
    pos[start].z = z1;
    row.push(start);

    const double N = m >= 1 ? sumn[m] : 0;
    // A NaN count fails this test and so never reaches the cast to int.
    if (N >= 0) {
        // Rounding to the nearest count and stretching the step makes the last interval end on the
        // joint. N = 5.4 gives n = 5 and a step of 1.08, so four nodes go between; below 1.5 there
        // are none.
        const int n = static_cast<int>(N + 0.5);
        if (n >= 2) {
            const double step = N / n;
            // t only grows, so j never has to move back. It stops at m - 1, which keeps j + 1
            // inside the samples.
            int j = 1;
            for (int k = 1; k < n; ++k) {
                const double t = k * step;
                while (j < m - 1 && !(t < sumn[j + 1])) ++j;
                // The fraction is taken in the count and applied to distance and scale alike: t =
                // 1.08 between sums 0 and 5 gives q = 0.216.
                const double q = (t - sumn[j]) / (sumn[j + 1] - sumn[j]);
                DPoint2 p;
                edge.point_at(D[j] + q * (D[j + 1] - D[j]), p);
                const double z = -domain->surface_value(R, {p.x, p.y, 0}, evaluator);
                const int v = new_node({p.x, p.y, z}, 0);
                row.push(v);
                nodekind[v] = edge_kind;
                nbdid[v] = e;
                if (usenodescale) nodescale[v] = S[j] + q * (S[j + 1] - S[j]);
            }
        }
    }

    // On a closed edge, where j2 equals j1, this is the start node again and the row begins and
    // ends with the same number.
    const int finish = jnodelist[edge.j2][1];
    domain->fixpoints.remove_value(finish);
    if (usenodescale) nodescale[finish] = Sm;
    row.push(finish);
}

// Puts nodes where the edge crosses the table's grid lines, sorted by distance along the edge. A
// table with fewer than two lines in either direction yields just the two ends.
void CompMesh::edge_table(int e) {
    TRACE("CompMesh::edge_table");
    Edge& edge = *domain->edges[e];
    // Called for its check alone; heights come from the table, so the region number is dropped.
    region_of(edge);
    DLinearTable& table = *domain->surface_table;
    const DVector& x = table.X;
    const DVector& y = table.Y;
    const int nx = x.length, ny = y.length;
    const DPoint3& P1 = (*edge.joints)[edge.j1]->position;
    const DPoint3& P2 = (*edge.joints)[edge.j2]->position;

    DPoint2Vector crosspoints("crosspoints"), crosses("crosses"), edgepoints("edgepoints");
    DVector crossdist("crossdist"), dxtable("dxtable"), dytable("dytable");
    LVector xindex("xindex"), yindex("yindex"), sortindex("sortindex");
    dxtable.create(std::max(nx, 1), 0);
    dytable.create(std::max(ny, 1), 0);
    // xi and yi name the grid line that was crossed, with 0 for none; the two ends of the edge
    // carry 0 in both.
    auto add = [&](const DPoint2& p, double d, int xi, int yi) {
        crosspoints.push({p.x, p.y});
        crossdist.push(d);
        xindex.push(xi);
        yindex.push(yi);
    };
    add({P1.x, P1.y}, 0, 0, 0);
    double h = 1e300;
    if (nx >= 2 && ny >= 2) {
        // The probe lines reach a tenth of a cell past the table, so a crossing right on its
        // border is still found. With y[1] = 0 and y[2] = 10, ylo is -1.
        const double ylo = 1.1 * y[1] - 0.1 * y[2], yhi = 1.1 * y[ny] - 0.1 * y[ny - 1];
        for (int i = 1; i <= nx; ++i) {
            dxtable[i] = i < nx ? x[i + 1] - x[i] : x[nx] - x[nx - 1];
            h = std::min(h, dxtable[i]);
            crosses.resize(0, 0);
            const int c = edge.intersect_segment(crosses, {x[i], ylo}, {x[i], yhi}, 1e-6);
            for (int k = 1; k <= c; ++k) add(crosses[k], edge.length_to(crosses[k]), i, 0);
        }
        const double xlo = 1.1 * x[1] - 0.1 * x[2], xhi = 1.1 * x[nx] - 0.1 * x[nx - 1];
        for (int j = 1; j <= ny; ++j) {
            dytable[j] = j < ny ? y[j + 1] - y[j] : y[ny] - y[ny - 1];
            h = std::min(h, dytable[j]);
            crosses.resize(0, 0);
            const int c = edge.intersect_segment(crosses, {xlo, y[j]}, {xhi, y[j]}, 1e-6);
            for (int k = 1; k <= c; ++k) add(crosses[k], edge.length_to(crosses[k]), 0, j);
        }
    }
    add({P2.x, P2.y}, edge.length, 0, 0);

    const int n = crossdist.length;
    crossdist.sort_index(sortindex);
    auto point = [&](int i) { return crosspoints[sortindex[i]]; };
    auto dist = [&](int i) { return crossdist[sortindex[i]]; };
    auto xi = [&](int i) { return xindex[sortindex[i]]; };
    auto yi = [&](int i) { return yindex[sortindex[i]]; };
    int i = 1;
    while (i < n) {
        // An edge passing close to a grid point crosses two lines almost at once and would get two
        // nodes nearly on top of each other. With unit steps, crossings at (9.97, 20) and (10,
        // 20.03) are 0.042 apart and become the single point (10, 20).
        if (dist(i + 1) - dist(i) < 0.05 * h) {
            int X = 0, Y = 0;
            if (xi(i) > 0 && yi(i + 1) > 0) {
                X = xi(i);
                Y = yi(i + 1);
            } else if (yi(i) > 0 && xi(i + 1) > 0) {
                X = xi(i + 1);
                Y = yi(i);
            }
            if (X > 0 && Y > 0) {
                const DPoint2 G{x[X], y[Y]};
                const DPoint2 a = point(i), b = point(i + 1);
                const double far =
                    std::max(std::hypot(a.x - G.x, a.y - G.y), std::hypot(b.x - G.x, b.y - G.y));
                if (far < 0.1 * std::min(dxtable[X], dytable[Y])) {
                    edgepoints.push(G);
                    i += 2;
                    continue;
                }
            }
        }
        edgepoints.push(point(i));
        ++i;
    }
    // A merged pair advances i by two, so i can pass n; the last point is added only if it was not
    // used up.
    if (i == n) edgepoints.push(point(n));

    auto spacing_at = [&](const DPoint2& p) {
        // spacing() takes no point of its own, so evaluate has to come first to set the place it
        // reports on.
        table.evaluate(p.x, p.y, 0);
        return table.spacing();
    };
    LVector& row = enodelist[e];
    const int start = jnodelist[edge.j1][1];
    domain->fixpoints.remove_value(start);
    if (usenodescale) nodescale[start] = spacing_at(edgepoints[1]);
    nodekind[start] = joint_kind;
    nbdid[start] = edge.j1;
    row.push(start);
    for (int k = 2; k < edgepoints.length; ++k) {
        const DPoint2 p = edgepoints[k];
        const double z = table.evaluate(p.x, p.y, 0);
        const double w = table.spacing();
        const int v = new_node({p.x, p.y, z}, 0);
        row.push(v);
        nodekind[v] = edge_kind;
        nbdid[v] = e;
        // Interior nodes take 1.4 times the table's spacing, while the two ends take it unscaled.
        if (usenodescale) nodescale[v] = 1.4 * w;
    }
    const int finish = jnodelist[edge.j2][1];
    domain->fixpoints.remove_value(finish);
    if (usenodescale) nodescale[finish] = spacing_at({P2.x, P2.y});
    row.push(finish);
}

void CompMesh::copy_enodelist(int e, const CompMesh& below, int u, Evaluator& evaluator) {
    TRACE("CompMesh::copy_enodelist");
    const Edge& edge = *domain->edges[e];
    // The larger number picks the attached side when the other side is 0.
    const int32_t R = std::max(edge.left_region, edge.right_region);
    LVector& row = enodelist[e];
    row.push(jnodelist[edge.j1][1]);
    const LVector& source = below.enodelist[u];
    // The source's first and last nodes are skipped because this mesh has its own joint nodes for
    // them.
    for (int k = 2; k < source.length; ++k) {
        const int v = source[k];
        const int w = new_node(below.pos[v], 0);
        row.push(w);
        nodekind[w] = edge_kind;
        nbdid[w] = e;
        if (usenodescale) nodescale[w] = below.usenodescale ? below.nodescale[v] : 0;
        // One Newton step onto this surface along z.
        const double F = domain->surface_value(R, pos[w], evaluator);
        const double G = domain->surface_gradient(R, pos[w], evaluator).z;
        // The step is exact when the function is linear in z: z - 3 at z = 1 gives F = -2 and G =
        // 1, so z becomes 3.
        pos[w].z -= F / G;
    }
    row.push(jnodelist[edge.j2][1]);
}

// In a pair, first is the master and second the image. Pairs are handled in record order, so an
// image can serve as the master of a later pair but not of an earlier one.
void CompMesh::copy_periodics() {
    TRACE("CompMesh::copy_periodics");
    PeriodicList& records = domain->periodics;
    EdgeList& edges = domain->edges;
    for (int32_t p = 1; p <= records.count; ++p) {
        const Periodic& record = *records[p];
        if (record.extrusion_periodic) continue;
        for (int32_t k = 1; k <= record.edge_pairs.count; ++k) {
            const int32_t s = record.edge_pairs[k].first;
            const int32_t t = record.edge_pairs[k].second;
            if (s <= 0 || t <= 0 || s > edges.count || t > edges.count) continue;
            const Edge& image = *edges[t];
            const Edge& master = *edges[s];
            if (!image.is(edge_alive)) continue;
            const LVector& start_nodes = jnodelist[image.j1];
            const LVector& end_nodes = jnodelist[image.j2];
            if (start_nodes.length > 0) domain->fixpoints.remove_value(start_nodes[1]);
            if (end_nodes.length > 0) domain->fixpoints.remove_value(end_nodes[1]);
            bool reversed = false;
            // If the master's end joint maps to the image's start joint, the two edges run in
            // opposite directions.
            for (int32_t q = 1; q <= record.joint_pairs.count; ++q) {
                const auto& pair = record.joint_pairs[q];
                if (pair.second == image.j1 && pair.first == master.j2) reversed = true;
            }
            LVector& row = enodelist[t];
            if (start_nodes.length > 0) row.push(start_nodes[1]);
            const LVector& source = enodelist[s];
            const int c = source.length;
            for (int i = 2; i < c; ++i) {
                // With c = 5 and reversed set, i = 2, 3, 4 reads source entries 4, 3, 2, so the
                // image row still runs from j1 to j2.
                const int v = source[reversed ? c - i + 1 : i];
                DPoint3 at;
                record.warp_to.apply(at, pos[v]);
                const int w = new_node(at, 0);
                row.push(w);
                nodekind[w] = edge_kind;
                nbdid[w] = t;
                if (usenodescale) nodescale[w] = nodescale[v];
                set_node_image(v, w);
            }
            if (end_nodes.length > 0) row.push(end_nodes[1]);
        }
    }
}

// Sorts the nodes from j1 towards j2 by a key that must grow along the edge: distance from the
// first joint, or the angle on an arc. An edge that is not alive leaves the list untouched.
void CompMesh::order_bnodes(int e, LVector& nodes) const {
    const Edge& edge = *domain->edges[e];
    if (!edge.is(edge_alive)) return;
    const Joint& J1 = *(*edge.joints)[edge.j1];
    const Joint& J2 = *(*edge.joints)[edge.j2];
    const DPoint3& P1 = J1.position;
    const int n = nodes.length;
    DVector key("key");
    key.create(std::max(n, 1), 0);
    for (int k = 1; k <= n; ++k) {
        const int v = nodes[k];
        const DPoint3& p = pos[v];
        // Distance in the plane cannot separate nodes above one another, so z is included here.
        if (edge.shape == edge_vline) {
            key[k] = std::sqrt((p.x - P1.x) * (p.x - P1.x) + (p.y - P1.y) * (p.y - P1.y) +
                               (p.z - P1.z) * (p.z - P1.z));
        } else if (edge.shape == edge_arc3) {
            // The joints get fixed keys because the measured angle cannot tell the start of a full
            // circle from its end.
            const bool on_joint = nodekind[v] == joint_kind;
            if (on_joint && nbdid[v] == edge.j1) {
                key[k] = 0;
            } else if (on_joint && nbdid[v] == edge.j2) {
                // A zero own.z on the end joint is read as a full turn, which sorts it last.
                key[k] = J2.own.z != 0 ? J2.own.z : 2 * std::numbers::pi;
            } else {
                double r, phi;
                Locator::axial_coords(p, axis, r, phi);
                key[k] = phi;
            }
        } else {
            key[k] = std::hypot(p.x - P1.x, p.y - P1.y);
        }
    }
    for (int i = 1; i < n; ++i) {
        for (int j = i + 1; j <= n; ++j) {
            // Key and node are swapped together, otherwise later comparisons would use another
            // node's key.
            if (key[j] < key[i]) {
                std::swap(key[i], key[j]);
                std::swap(nodes[i], nodes[j]);
            }
        }
    }
}

void CompMesh::order_bnodes(LVector2& lists) const {
    const int32_t m = std::min(lists.count, domain->edges.count);
    for (int32_t e = 1; e <= m; ++e) order_bnodes(e, lists[e]);
}

// Puts edge nodes numbered above after back on their edge in the plane, then on the surface.
void CompMesh::fix_boundaries(int after, Evaluator& evaluator) {
    TRACE("CompMesh::fix_boundaries");
    for (int v = after + 1; v <= nnodes; ++v) {
        // nbdid is an edge number only for this kind; for a joint node it would index the wrong
        // list.
        if (nodekind[v] != edge_kind) continue;
        Edge& edge = *domain->edges[nbdid[v]];
        DPoint2 p{pos[v].x, pos[v].y};
        edge.project_point(p);
        const int32_t R = first_region(edge);
        const DPoint3 at{p.x, p.y, 0};
        const double F = domain->surface_value(R, at, evaluator);
        const double G = domain->surface_gradient(R, at, evaluator).z;
        // One Newton step from z = 0, exact when the function is linear in z: 2z - 6 gives F = -6
        // and G = 2, so z = 3.
        pos[v] = {p.x, p.y, -F / G};
    }
}
