// The geometric questions of the 3-D front: face planes, the proposed
// advance of a node, ray hits, edges piercing a proposed face, and the
// check of the tetrahedra made so far.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "containers/LDVector.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "mesh/DebugMesh.h"
#include "meshgen/FrontMesh.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

namespace {

bool live_face(const FrontMesh& f, int face) {
    return face >= 1 && face <= f.ncells && (f.cellflags[face] & CellFlags::LIVE);
}

bool live_node(const FrontMesh& f, int node) {
    return node >= 1 && node <= f.nnodes && (f.nodeflags[node] & NodeFlags::LIVE);
}

DPoint3 midpoint(const DPoint3& a, const DPoint3& b) {
    return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
}

// Returns null when the thread has no context; link_check then prints nothing to the file.
FILE* debug_file() {
    ThreadContext* context = current_context();
    return context != nullptr ? context->out : nullptr;
}

}  // namespace

Evaluator& FrontMesh::work_area() {
    // Without a shared evaluator each thread gets an empty one of its own, so threads do not write
    // to the same fallback.
    if (spacing_work != nullptr) return *spacing_work;
    thread_local Evaluator empty;
    return empty;
}

const LDVector& FrontMesh::region_border() const {
    static const LDVector none;
    if (target == nullptr || region < 1 || region > target->borderlists.count) return none;
    return target->borderlists[region];
}

BoxGrid& FrontMesh::region_boxes() const {
    // The empty grid is per thread because callers receive it as a non-const reference;
    // region_border can share one const list.
    thread_local BoxGrid none;
    if (target == nullptr || region < 1 || region > target->boxgrids.count ||
        target->boxgrids.grids[region] == nullptr) {
        return none;
    }
    return *target->boxgrids.grids[region];
}

// border_boxes is used only in box mode. Without a target the result is 0, which integrate_scale
// treats as no movement.
double FrontMesh::target_spacing(const DPoint3& point, const LDVector& border,
                                 BoxGrid& border_boxes, Evaluator& evaluator) {
    if (target == nullptr) return 0;
    if (box_mode) {
        return target->boxed_bspace_feature(point, border, border_boxes, spacing_features,
                                            evaluator);
    }
    return target->bspace_feature(point, border, spacing_features, evaluator, nullptr);
}

// Must be repeated whenever a corner moves, since the hit and clearance tests read the stored
// plane and not the positions.
void FrontMesh::face_data(int face) {
    if (!live_face(*this, face)) return;
    if (face_planes.length < face) cell_resize();
    face_planes[face] = DTriangle3(pos[nodix(face, 1)], pos[nodix(face, 2)], pos[nodix(face, 3)]);
}

void FrontMesh::nodal_face_data(int node) {
    if (!live_node(*this, node)) return;
    const LVector& cells = nodecells[node];
    for (int k = 1; k <= cells.length; ++k) face_data(cells[k]);
}

void FrontMesh::rebuild_vertex(int node) {
    if (!live_node(*this, node)) return;
    if (nearset.count < node) node_resize();
    // The faces are put in order before the neighbours are listed, so that nearset becomes a ring
    // whose successive entries share a face. advance3d and the solid angle in vertex_data depend
    // on that.
    order_nodecells(node);
    node_nabors(nearset[node], node);
}

// Takes the direction of the proposed advance from the faces and neighbours, its length from the
// spacing, and then measures the open solid angle. It renews the planes of the node's faces on the
// way.
void FrontMesh::vertex_data(int node) {
    TraceScope trace("FrontMesh::vertex_data", ThreadIndex);
    if (!live_node(*this, node)) return;
    rebuild_vertex(node);
    if (protodir.length < node) node_resize();
    const LVector& nabors = nearset[node];
    const int n = nabors.length;
    // With two neighbours or fewer no surface surrounds the node, and the earlier proposal stays.
    if (n <= 2) return;
    const DPoint3& P = pos[node];
    DPoint3 D{0, 0, 0}, M{0, 0, 0};
    for (int i = 1; i <= n; ++i) {
        DPoint3 u = sub(pos[nabors[i]], P);
        const double len = length(u);
        if (len > 0) u = scaled(u, 1 / len);
        D = add(D, u);
    }
    const LVector& faces = nodecells[node];
    for (int i = 1; i <= n && i <= faces.length; ++i) {
        const int f = faces[i];
        if (face_planes.length < f) cell_resize();
        face_data(f);
        M = add(M, face_planes[f].plane.N);
    }
    D = scaled(D, 1.0 / n);
    M = scaled(M, 1.0 / n);
    DPoint3 dir = M;
    // On a nearly flat front the averaged normals keep a length near 1, and M is used; it is also
    // used when the neighbours balance out. At a cube's corner with three neighbours, M and D are
    // both about 0.58 long and opposed, so the direction is -D, straight out of the corner.
    if (!(length(M) > 0.8 || length(D) <= 0.01)) {
        dir = dot(D, M) < -0.01 ? scaled(D, -1) : D;
    }
    const double len = length(dir);
    if (len > 0) dir = scaled(dir, 1 / len);
    protodir[node] = dir;
    const double h0 = nodescale.length >= node && nodescale[node] > 0
                          ? nodescale[node]
                          : target_spacing(P, region_border(), region_boxes(), work_area());
    DPoint3 end;
    protoscale[node] = integrate_scale(end, P, dir, h0);
    protopos[node] = end;
    // The unmeshed side's solid angle: the fan of triangles from the
    // proposed position over the ring of neighbours, seen from the node.
    double s = 0;
    for (int i = 1; i <= n; ++i) {
        const DPoint3& N1 = pos[nabors[i]];
        const DPoint3& N2 = pos[nabors[i % n + 1]];
        const double w = DPoint3::solid_angle(P, end, N2, N1);
        s += point_volume(end, N2, N1, P) > 0 ? w : -w;
    }
    // Triangles seen from the wrong side count negative. A sum of -0.3 is brought to 0.7, which
    // advance3d finds too open to advance.
    solidang[node] = s < 0 ? 1 + s : s;
}

// Walks from start until the path is one spacing long, measured by the spacing met on the way, and
// returns the straight distance covered. With a constant spacing of 0.4 each step is 0.02 and adds
// 0.05 to s, so the end lies about 0.4 away after some twenty steps.
double FrontMesh::integrate_scale(DPoint3& end, const DPoint3& start, const DPoint3& direction,
                                  double h0) {
    TraceScope trace("FrontMesh::integrate_scale", ThreadIndex);
    DPoint3 P = start;
    double h = h0, s = 0;
    const LDVector& border = region_border();
    BoxGrid& grid = region_boxes();
    Evaluator& evaluator = work_area();
    // A zero direction or spacing would never advance.
    const bool moves = length(direction) > 0;
    while (s < 1 && moves && h > 0) {
        const DPoint3 next = add_scaled(P, 0.05 * h, direction);
        double g = target != nullptr ? target->boxed_bspace_feature(next, border, grid,
                                                                    spacing_features, evaluator)
                                     : h;
        // A spacing that is zero, negative or not a number is replaced by the last good one, so h
        // stays positive and the walk goes on.
        if (!(g > 0)) g = h;
        s += distance(next, P) / ((h + g) / 2);
        h = g;
        P = next;
    }
    // If the loop did not run, end is start and the result is 0, which makes find_hits skip its
    // search.
    end = P;
    return distance(P, start);
}

void FrontMesh::near_cells(int node, LVector2& record, const LVector& neighbours) {
    if (record.count < 2) record.Create(2, 2);
    LVector& own = record[1];
    LVector& near = record[2];
    // Both lists are emptied before the node is checked, so a bad number gives empty lists and not
    // those of the previous call.
    own.length = 0;
    near.length = 0;
    if (node < 1 || node > nnodes) return;
    const LVector& cells = nodecells[node];
    for (int k = 1; k <= cells.length; ++k) own.push_unique(cells[k]);
    for (int i = 1; i <= neighbours.length; ++i) {
        const int m = neighbours[i];
        if (m < 1 || m > nnodes) continue;
        const LVector& theirs = nodecells[m];
        for (int k = 1; k <= theirs.length; ++k) {
            if (own.find(theirs[k]) == 0) near.push_unique(theirs[k]);
        }
    }
}

// The limit itself stands for no hit, which is why callers test for a strictly smaller value. A
// face without a stored plane gives it too.
double FrontMesh::hit_cell(int face, const DPoint3& origin, const DPoint3& direction, double limit,
                           double tolerance) {
    if (face_planes.length < face) return limit;
    return face_planes[face].ray_hit(origin, direction, true, limit, tolerance);
}

void FrontMesh::find_hits(int node) {
    TraceScope trace("FrontMesh::find_hits", ThreadIndex);
    if (protoscale.length < node) node_resize();
    near_cells(node, nearcells, nearset[node]);
    hits.length = 0;
    hit_ratio.length = 0;
    const double x = protoscale[node];
    // The lists are already empty here, so advance3d reads this return as a free path.
    if (!box_mode || x <= 0) return;
    boxes.gather(protopos[node], true);
    visited.resize(ncells, ncells);
    visited.clear_all();
    const LVector& own = nearcells[1];
    visit_gathered_faces([&](int f) {
        // Marking an own face visited changes nothing: it is skipped either way.
        if (own.find(f) != 0) return false;
        const double t = hit_cell(f, pos[node], protodir[node], 3 * x, 0.5);
        if (t < 3 * x) {
            hits.push(f);
            hit_ratio.push(t / x);
        }
        return false;
    });
}

// Unlike find_hits this does not leave out the starting face, so the caller has to discard it. It
// overwrites the hits, ratios, visited marks and gathered boxes of find_hits, whose results must
// be read before.
void FrontMesh::find_hits_k(int face, const DPoint3& direction, double step) {
    TraceScope trace("FrontMesh::find_hits_k", ThreadIndex);
    hits.length = 0;
    hit_ratio.length = 0;
    if (!live_face(*this, face) || !box_mode || step <= 0) return;
    const DPoint3 &a = pos[nodix(face, 1)], &b = pos[nodix(face, 2)], &c = pos[nodix(face, 3)];
    const DPoint3 origin{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
    boxes.gather(add_scaled(origin, step, direction), true);
    visited.resize(ncells, ncells);
    visited.clear_all();
    visit_gathered_faces([&](int f) {
        const double t = hit_cell(f, origin, direction, 3 * step, 0.5);
        if (t < 3 * step) {
            hits.push(f);
            hit_ratio.push(t / step);
        }
        return false;
    });
}

// Callers size and clear visited first and may mark faces to be skipped. A face can be reached
// from each of its corners, and the mark keeps it to one visit. A true answer from visit ends the
// search and becomes the result.
bool FrontMesh::visit_gathered_faces(const std::function<bool(int)>& visit) {
    for (int b = 1; b <= boxes.gathered.length; ++b) {
        const LVector* box = boxes.gathered[b];
        if (box == nullptr) continue;
        for (int i = 1; i <= box->length; ++i) {
            const int m = (*box)[i];
            if (m < 1 || m > nnodes) continue;
            const LVector& faces = nodecells[m];
            for (int k = 1; k <= faces.length; ++k) {
                const int f = faces[k];
                if (visited.test(f) || !live_face(*this, f)) continue;
                visited.set(f);
                if (visit(f)) return true;
            }
        }
    }
    return false;
}

namespace {

/// The search shared by the two piercing tests: the front edges (P, Q) of
/// the gathered boxes, P < Q, neither end standing for one of the
/// triangle's parents, cut by its plane at a point inside it.
/// `overshoot` is how far past its ends, as a fraction of its length, the
/// crossing may place the point on an edge.
template <class Crossing>
bool pierced(FrontMesh& f, const DPoint3& K1, const DPoint3& K2, const DPoint3& K3,
             const int* parents, int nparents, double tolerance, double overshoot,
             Crossing crossing) {
    DTriangle3 tri(K1, K2, K3);
    const DPoint3 G{(K1.x + K2.x + K3.x) / 3, (K1.y + K2.y + K3.y) / 3, (K1.z + K2.z + K3.z) / 3};
    double R2 = 0;
    for (const DPoint3* k : {&K1, &K2, &K3}) {
        const DPoint3 d = sub(*k, G);
        R2 = std::max(R2, dot(d, d));
    }
    // A crossing counts only within the ball of radius sqrt(R2) about G: an
    // edge whose box, stretched by the overshoot, misses that ball's box,
    // widened for rounding, is passed over without the plane test.
    const double R = std::sqrt(R2);
    const double reach = R + 1e-9 * R + 1e-12 * (std::fabs(G.x) + std::fabs(G.y) + std::fabs(G.z));
    auto outside = [&](double p, double q, double g) {
        const double lo = std::min(p, q), hi = std::max(p, q);
        // With overshoot 0.1 an edge spanning 0 to 1 on one axis is treated as reaching from -0.1
        // to 1.1.
        const double out = overshoot * (hi - lo) * (1 + 1e-9);
        return lo - out > g + reach || hi + out < g - reach;
    };
    auto misses = [&](const DPoint3& p, const DPoint3& q) {
        return outside(p.x, q.x, G.x) || outside(p.y, q.y, G.y) || outside(p.z, q.z, G.z);
    };
    // Edges ending at a corner of the triangle touch it by right and are no piercing. Matching by
    // parent, not by node number, also leaves out a second front node that stands for the same
    // mesh node.
    auto foreign = [&](int node) {
        const int p = node <= f.parent.length ? f.parent[node] : 0;
        for (int i = 0; i < nparents; ++i) {
            if (parents[i] == p) return false;
        }
        return true;
    };
    for (int b = 1; b <= f.boxes.gathered.length; ++b) {
        const LVector* box = f.boxes.gathered[b];
        if (box == nullptr) continue;
        for (int i = 1; i <= box->length; ++i) {
            const int P = (*box)[i];
            if (P < 1 || P > f.nnodes || !(f.nodeflags[P] & NodeFlags::LIVE) || !foreign(P)) {
                continue;
            }
            if (P > f.nearset.count) continue;
            // P's distance from the plane is taken when an edge first needs it.
            double F = 0;
            bool measured = false;
            const LVector& nabors = f.nearset[P];
            for (int k = 1; k <= nabors.length; ++k) {
                const int Q = nabors[k];
                // An edge is listed in the rings of both its ends; taking it from the lower one
                // avoids testing it twice.
                if (Q <= P || !foreign(Q)) continue;
                if (misses(f.pos[P], f.pos[Q])) continue;
                if (!measured) {
                    F = DPlane::distance(tri.plane, f.pos[P]);
                    measured = true;
                }
                const double a = DPlane::distance(tri.plane, f.pos[Q]);
                DPoint3 X;
                if (!crossing(f.pos[P], F, f.pos[Q], a, X)) continue;
                const DPoint3 d = sub(X, G);
                if (dot(d, d) < R2 &&
                    CoreMesh::inside_triangle3(K1, K2, K3, X, tri.plane, tolerance)) {
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

// Tests a triangle on three front nodes. As the search covers just the gathered boxes, they must
// be collected round the triangle before the call.
bool FrontMesh::cut_cell(int k1, int k2, int k3) {
    TraceScope trace("FrontMesh::cut_cell", ThreadIndex);
    const int parents[3] = {parent[k1], parent[k2], parent[k3]};
    return pierced(*this, pos[k1], pos[k2], pos[k3], parents, 3, 0.1, 0.1,
                   [](const DPoint3& P, double F, const DPoint3& Q, double a, DPoint3& X) {
                       if (F != a) {
                           // t is P's share of the crossing: F = 0.3 and a = -0.1 give 0.1 / 0.4 =
                           // 0.25, so X lies nearer Q. The crossing may fall up to a tenth of the
                           // edge past either end.
                           const double t = -a / (F - a);
                           if (!(t > -0.1 && t < 1.1)) return false;
                           X = add(scaled(P, t), scaled(Q, 1 - t));
                           return true;
                       }
                       // Equal distances mean the edge is parallel to the plane and misses it
                       // unless it lies in it.
                       if (F != 0) return false;
                       // An edge lying in the plane is tested at its middle.
                       X = midpoint(P, Q);
                       return true;
                   });
}

// The third corner is a proposed position without a front node, so just two parents are exempted.
bool FrontMesh::cut_cellp(int k1, int k2, const DPoint3& point) {
    TraceScope trace("FrontMesh::cut_cellp", ThreadIndex);
    const int parents[2] = {parent[k1], parent[k2]};
    return pierced(*this, pos[k1], pos[k2], point, parents, 2, 0.01, 0.0,
                   [](const DPoint3& P, double F, const DPoint3& Q, double a, DPoint3& X) {
                       // The ends must lie strictly on opposite sides, so an edge that merely
                       // touches the plane does not count and the divisor below cannot be 0. F =
                       // -0.2 and a = 0.6 give s = 0.75.
                       if (!((F > 0 && a < 0) || (F < 0 && a > 0))) return false;
                       const double s = std::fabs(a) / (std::fabs(F) + std::fabs(a));
                       X = add(scaled(P, s), scaled(Q, 1 - s));
                       return true;
                   });
}

// Reports faults and repairs nothing: first cells that are flat or inverted, then front nodes
// inside a cell. It compares the region's live cells with the live front nodes, so its cost grows
// with the product of the two.
void FrontMesh::link_check(const char* label, int node) {
    TraceScope trace("FrontMesh::link_check", ThreadIndex);
    if (target == nullptr) return;
    FILE* out = debug_file();
    CompMesh& t = *target;
    char message[512];
    auto corners = [&](const int* v) {
        if (out == nullptr) return;
        for (int k = 0; k < 4; ++k) {
            const DPoint3& p = t.pos[v[k]];
            std::fprintf(out, " %5d(%g,%g,%g)%s", v[k], p.x, p.y, p.z, k == 3 ? "\n" : "");
        }
    };
    // Row 0 is a filler so that row k is local face k, opposite corner k. The corner orders turn
    // all four normals into a cell of positive volume.
    static constexpr int faces[5][3] = {{0, 0, 0}, {2, 4, 3}, {3, 4, 1}, {1, 4, 2}, {1, 2, 3}};
    for (int c = 1; c <= t.ncells; ++c) {
        if (!(t.cellflags[c] & CellFlags::LIVE) || t.cellreg[c] != region) continue;
        int v[4];
        for (int k = 0; k < 4; ++k) v[k] = t.nodix(c, k + 1);
        double m = 0;
        for (int i = 0; i < 4; ++i) {
            for (int j = i + 1; j < 4; ++j) m += distance(t.pos[v[i]], t.pos[v[j]]);
        }
        m /= 6;
        const double V = point_volume(t.pos[v[0]], t.pos[v[1]], t.pos[v[2]], t.pos[v[3]]);
        // The floor grows with the cube of the mean edge: for m = 0.1 it is 1e-9, against about
        // 1.2e-4 for a regular cell, so only nearly flat or inverted cells are reported.
        if (V < m * m * m * 1e-6) {
            std::snprintf(message, sizeof message,
                          "%s ILLEGAL LINK!\nCELL %d(%d,%d,%d,%d)\nHAS NEGATIVE VOLUME %g", label,
                          c, v[0], v[1], v[2], v[3], V);
            if (out != nullptr) std::fprintf(out, "%s\n", message);
            corners(v);
            if (DebugMesh::views_shown()) {
                DebugMesh view(pdedata);
                view.show_mesh(t, c, frontmesh_flag, message);
            }
        }
        DPlane planes[4];
        for (int k = 1; k <= 4; ++k) {
            DPlane::from_points(planes[k - 1], t.pos[v[faces[k][0] - 1]], t.pos[v[faces[k][1] - 1]],
                                t.pos[v[faces[k][2] - 1]]);
        }
        for (int j = 1; j <= nnodes; ++j) {
            if (!(nodeflags[j] & NodeFlags::LIVE)) continue;
            const int pj = j <= parent.length ? parent[j] : 0;
            // A node standing for one of the cell's corners touches the cell by right.
            if (pj == v[0] || pj == v[1] || pj == v[2] || pj == v[3]) continue;
            const double d = min_plane_distance(planes, pos[j]);
            // A node counts as inside up to 0.001 m beyond a face, which is 0.0001 for m = 0.1.
            // Pairs already reported are passed over, so repeated calls do not print them again.
            if (!(d > -0.001 * m) || reported_links.find(j, c) != 0) continue;
            std::snprintf(message, sizeof message,
                          "%s ILLEGAL LINK!\nNODE %d(P%d) IS INSIDE CELL %d\n(%d,%d,%d,%d)", label,
                          j, pj, c, v[0], v[1], v[2], v[3]);
            if (out != nullptr) {
                std::fprintf(
                    out, "\n%s\nPLANE DISTANCES=(%g,%g,%g,%g)\n", message,
                    DPlane::distance(planes[0], pos[j]), DPlane::distance(planes[1], pos[j]),
                    DPlane::distance(planes[2], pos[j]), DPlane::distance(planes[3], pos[j]));
            }
            corners(v);
            if (DebugMesh::views_shown()) {
                DebugMesh view(pdedata);
                view.show_node(*this, node, message, &protopos, true);
            }
            reported_links.push(j, c);
        }
    }
}
