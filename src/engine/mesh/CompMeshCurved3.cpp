// Curved 3-D legs: the bulge that carries a boundary leg onto its domain
// edge or face, and the Jacobian ratios that tell how far the bulges distort
// a curved tetrahedron.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "mesh/Basis.h"
#include "mesh/CompMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"

using point_algebra::add;
using point_algebra::cross;
using point_algebra::dot;
using point_algebra::scaled;
using point_algebra::sub;

namespace {

/// Moves X onto domain edge e: an arc about an axis onto the side walls
/// standing on it, any other edge by lifting it onto the edge.
void onto_edge(Domain& domain, const Edge& edge, int e, DPoint3& X, double s,
               Evaluator& evaluator) {
    if (edge.shape == edge_arc3) {
        for (int i = 1; i <= edge.faces.length; ++i) {
            const int f = edge.faces[i];
            if (f < 1 || f > domain.faces.count) continue;
            const Face& face = *domain.faces[f];
            if (face.alive && face.kind == face_sidewall) {
                domain.push_to_surface(X, face.F, face.gradient, evaluator, s);
            }
        }
    } else {
        domain.lift_to_edge(e, X, evaluator);
    }
}

}  // namespace

void CompMesh::trace_path(int a, int b, int e, DVector& dist, DPoint3Vector& px,
                          Evaluator& evaluator) {
    TraceScope trace("CompMesh::trace_path", ThreadIndex);
    dist.name = "dist";
    px.name = "px";
    dist.resize(8, 8);
    px.resize(8, 8);
    const DPoint3 A = pos[a], B = pos[b];
    px[1] = A;
    px[8] = B;
    const double s = usenodescale && a <= nodescale.length ? nodescale[a] : 1.0;
    const Edge* edge =
        domain != nullptr && e >= 1 && e <= domain->edges.count ? domain->edges[e] : nullptr;
    for (int k = 1; k <= 6; ++k) {
        const double t = k / 7.0;
        DPoint3 X = add(scaled(A, 1 - t), scaled(B, t));
        if (edge != nullptr) onto_edge(*domain, *edge, e, X, s, evaluator);
        px[k + 1] = X;
    }
    dist[1] = 0;
    for (int k = 1; k <= 7; ++k) {
        const DPoint3 d = sub(px[k + 1], px[k]);
        dist[k + 1] = dist[k] + std::sqrt(dot(d, d));
    }
}

void CompMesh::push_to_edge_3d(DPoint3& result, int a, int b, int e, DVector& dist,
                               DPoint3Vector& px, Evaluator& evaluator) {
    if (dim != 3) Exec_Error("call to push_to_edge_3d is not 3D!");
    trace_path(a, b, e, dist, px, evaluator);
    result = px.interpolate(dist, nullptr, dist[8] / 2);
    // Halfway along the path is found on a chord of a seventh of the leg,
    // inside a curved edge by that chord's sagitta; the bulge must reach the
    // edge itself, or every curved cell on it loses that sliver.
    if (domain != nullptr && e >= 1 && e <= domain->edges.count) {
        const double s = usenodescale && a <= nodescale.length ? nodescale[a] : 1.0;
        onto_edge(*domain, *domain->edges[e], e, result, s, evaluator);
    }
}

void CompMesh::midsides3(Evaluator& evaluator) {
    TraceScope trace("CompMesh::midsides3", ThreadIndex);
    if (!curved || gbasis == nullptr || std::strcmp(gbasis->name, "tet4") == 0) return;
    if (!validlegs) return;
    const int old = bulge.length;
    bulge.resize(nlegs, std::max(legmax, nlegs));
    for (int l = old + 1; l <= nlegs; ++l) bulge[l] = {0, 0, 0};
    bulge.name = "bulge";
    DVector dist;
    DPoint3Vector px;
    for (int l = 1; l <= nlegs; ++l) {
        const uint8_t want = LegFlags::LIVE | LegFlags::WARPED;
        if ((legflags[l] & want) != want || legcells[l].length < 1) continue;
        const int c = legcells[l][1];
        const int k = leg_index(c, l);
        if (k == 0) continue;
        load_element(evaluator.element, c);
        int a, b;
        leg_nodes(c, k, a, b);
        const DPoint3 M = scaled(add(pos[a], pos[b]), 0.5);
        DPoint3 moved = M;
        if (const int e = common_edge(a, b); e != 0) {
            push_to_edge_3d(moved, a, b, e, dist, px, evaluator);
        } else if (const int f = common_face_of_pair(a, b);
                   f >= 1 && domain != nullptr && f <= domain->faces.count) {
            const Face& face = *domain->faces[f];
            const double s = usenodescale ? (nodescale[a] + nodescale[b]) / 2 : 1.0;
            domain->push_to_surface(moved, face.F, face.gradient, evaluator, s);
        }
        bulge[l] = sub(moved, M);
    }
}

double CompMesh::nodal_jacobian(int cell, int vertex) const {
    // The quadratic tetrahedron's map; a mesh of triangles has none here.
    if (dim != 3) return 0;
    const DPoint3 P1 = pos[nodix(cell, 1)], P2 = pos[nodix(cell, 2)], P3 = pos[nodix(cell, 3)],
                  P4 = pos[nodix(cell, 4)];
    DPoint3 B[7] = {};
    if (validlegs) {
        for (int j = 1; j <= 6; ++j) {
            const int l = legix(cell, j);
            if (l >= 1 && l <= bulge.length) B[j] = bulge[l];
        }
    }
    DPoint3 e1 = sub(P1, P4), e2 = sub(P2, P4), e3 = sub(P3, P4);
    // The derivatives of the quadratic map at the vertex, by the edge
    // vectors towards vertex 4.
    switch (vertex) {
        case 1:
            e1 = add(e1, scaled(B[4], -4));
            e2 = add(e2, scaled(sub(B[3], B[4]), 4));
            e3 = add(e3, scaled(sub(B[2], B[4]), 4));
            break;
        case 2:
            e1 = add(e1, scaled(sub(B[3], B[5]), 4));
            e2 = add(e2, scaled(B[5], -4));
            e3 = add(e3, scaled(sub(B[1], B[5]), 4));
            break;
        case 3:
            e1 = add(e1, scaled(sub(B[2], B[6]), 4));
            e2 = add(e2, scaled(sub(B[1], B[6]), 4));
            e3 = add(e3, scaled(B[6], -4));
            break;
        case 4:
            e1 = add(e1, scaled(B[4], 4));
            e2 = add(e2, scaled(B[5], 4));
            e3 = add(e3, scaled(B[6], 4));
            break;
        default:
            break;
    }
    return dot(e1, cross(e3, e2));
}

double CompMesh::jacobian_ratio(int cell) {
    if (dim != 3 || !(cellflags[cell] & CellFlags::WARPED)) return 1.0;
    const double J0 = nodal_jacobian(cell, 0);
    double Jmin = 1e300;
    for (int k = 1; k <= dim + 1; ++k) Jmin = std::min(Jmin, nodal_jacobian(cell, k));
    return Jmin > 0 ? J0 / Jmin : 100;
}

double CompMesh::leg_jacobian_ratio(int a, int b, int leg) const {
    double ratio = 1.0;
    if (leg < 1 || leg > legcells.count) return ratio;
    const LVector& cells = legcells[leg];
    for (int i = 1; i <= cells.length; ++i) {
        const int c = cells[i];
        if (c <= 0 || !(cellflags[c] & CellFlags::WARPED)) continue;
        const double J0 = nodal_jacobian(c, 0);
        const double m =
            std::min(nodal_jacobian(c, node_index(c, a)), nodal_jacobian(c, node_index(c, b)));
        // A fold is reported as 100 whatever came before it.
        ratio = m <= 0 ? 100 : std::max(ratio, J0 / m);
    }
    return ratio;
}

bool CompMesh::max_jacobian_ratio(const LVector& cells, double& ratio) {
    ratio = 1.0;
    bool warped = false;
    for (int i = 1; i <= cells.length; ++i) {
        const int c = cells[i];
        if (c <= 0 || !(cellflags[c] & CellFlags::WARPED)) continue;
        warped = true;
        ratio = std::max(ratio, jacobian_ratio(c));
    }
    return warped;
}
