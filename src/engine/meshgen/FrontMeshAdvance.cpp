// The 3-D advance: a front node moves into the unmeshed region and leaves
// one tetrahedron behind per face round it; two faces facing each other
// across a narrow gap are joined by a prism of three tetrahedra instead; and
// the prisms between two nearly touching sheets of a layer are filled
// directly.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "containers/LDVector.h"
#include "host/GlobalData.h"
#include "domain/Domain.h"
#include "mesh/CompMesh.h"
#include "meshgen/FrontMesh.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

namespace {

/// A regular tetrahedron of edge h has volume 0.11785 h^3; a new cell must
/// keep at least 1 % of it.
double least_volume(double h) {
    // For h = 2 the floor is 0.0011785 * 8, about 0.0094.
    return 0.01 * 0.11785 * h * h * h;
}

// The range is tested before the flag is read, so 0, the answer for two nodes without a common
// face, is not used as an index.
bool live_face(const FrontMesh& f, int face) {
    return face >= 1 && face <= f.ncells && (f.cellflags[face] & CellFlags::LIVE);
}

DPoint3 centre(const FrontMesh& f, int face) {
    const DPoint3 &a = f.pos[f.nodix(face, 1)], &b = f.pos[f.nodix(face, 2)],
                  &c = f.pos[f.nodix(face, 3)];
    return {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
}

bool linkcheck_on() {
    return process_switches().debug_level(process_debug::LINKCHECK) > 0;
}

/// Hands the front face's tag to local face k of the target cell; the
/// face's tag becomes 0.
void pass_tag(FrontMesh& front, int cell, int k, int face) {
    if (face < 1 || face > front.facetag.length) return;
    CompMesh& target = *front.target;
    if (target.usetags && cell <= target.sbdid_tags.I) {
        target.sbdid_tags(cell, k) = static_cast<uint16_t>(front.facetag[face]);
    }
    // The front's copy is cleared whether or not the target keeps tags, so a later cell on the
    // same face cannot receive it again.
    front.facetag[face] = 0;
}

}  // namespace

// Returns 1 when P moved, -1 when advance_tunnel joined two faces instead, and 0 when nothing was
// built. The tests come before the first new node or cell, so a refusal leaves the target mesh as
// it was.
int FrontMesh::advance3d(int P, bool tunnels) {
    TraceScope trace("FrontMesh::advance3d", ThreadIndex);
    if (target == nullptr || P < 1 || P > nnodes || !(nodeflags[P] & NodeFlags::LIVE)) return 0;
    if (protoscale.length < P) node_resize();
    // solidang is a fraction of the full sphere, about 0.5 on a flat front. A node with more than
    // two thirds open round it stands out from the front and is not advanced.
    if (solidang[P] > 0.667) return 0;

    // A pending feature node close to the node's path is taken instead of a
    // new one.
    int W = 0;
    LVector* pending = domain != nullptr ? &domain->feature_nodes : nullptr;
    if (pending != nullptr) {
        double best = 1e300;
        for (int k = 1; k <= pending->length; ++k) {
            const int w = (*pending)[k];
            if (w < 1 || w > target->nnodes) continue;
            // The sum of the distances to both ends of the move is smallest on the segment between
            // them, so nodes are ranked by closeness to the whole path.
            const double s =
                distance(pos[P], target->pos[w]) + distance(protopos[P], target->pos[w]);
            if (s < best) {
                best = s;
                W = w;
            }
        }
        if (!(best < 1.4)) W = 0;
    }
    const DPoint3 saved_pos = protopos[P], saved_dir = protodir[P];
    // Gives P its own proposal back when a feature node had replaced it, so a later attempt does
    // not start from that node.
    auto refuse = [&]() {
        if (W != 0) {
            protopos[P] = saved_pos;
            protodir[P] = saved_dir;
        }
        return 0;
    };
    if (W != 0) {
        // find_hits reads protopos and protodir, so both must aim at W before it runs. protoscale
        // stays, and hit ratios remain in units of P's own step.
        protopos[P] = target->pos[W];
        const DPoint3 d = sub(protopos[P], pos[P]);
        const double len = length(d);
        protodir[P] = len > 0 ? scaled(d, 1 / len) : d;
    }

    find_hits(P);
    double r = 1e300;
    for (int k = 1; k <= hit_ratio.length; ++k) r = std::min(r, hit_ratio[k]);
    if (r < hit_limit) return refuse();
    double e = protoscale[P];
    // The nearest face lies r * protoscale ahead. With r = 1.6 and protoscale 0.5 the gap is 0.8,
    // and the step e becomes 0.4, half of it, leaving room for the front opposite.
    if (r <= 2) {
        if (W == 0) {
            if (tunnels && r < 1.5) {
                const int t = advance_tunnel(P);
                // A face at P has been consumed by the join, so the advance must end here.
                if (t != 0) return t;
            }
            e = protoscale[P] * r / 2;
            protopos[P] = add_scaled(pos[P], e, protodir[P]);
            // This overwrite must follow the use of the old value for e. From here protoscale sets
            // the volume floor, while e remains the step length for the clearance test.
            protoscale[P] = target_spacing(pos[P], region_border(), region_boxes(), work_area());
        } else if (!(r > 1.75)) {
            // A feature node cannot be drawn nearer to P, so the advance is dropped where a free
            // step would be shortened.
            return refuse();
        }
    }
    const double h = protoscale[P];
    const DPoint3 X = protopos[P];

    const LVector& faces = nodecells[P];
    for (int k = 1; k <= faces.length; ++k) {
        const int F = faces[k];
        // The volume is positive with X on the unmeshed side of the face, so a position behind the
        // face fails just as a nearly flat cell does.
        const double V =
            point_volume(target->pos[parent[nodix(F, 1)]], target->pos[parent[nodix(F, 2)]],
                         target->pos[parent[nodix(F, 3)]], X);
        if (V < least_volume(h)) return refuse();
    }

    // Clearance: every other face near the new position stays clear of it.
    visited.resize(ncells, ncells);
    visited.clear_all();
    // P's own faces bound the new cells, so they are marked in advance to keep them out of the
    // clearance test.
    for (int k = 1; k <= faces.length; ++k) visited.set(faces[k]);
    const bool crowded = visit_gathered_faces([&](int f) {
        if (face_planes.length < f) cell_resize();
        DPoint3 foot;
        return face_planes[f].closest_point(foot, X, true, true) < e * clearance;
    });
    if (crowded) {
        ++crowded_count;
        return refuse();
    }

    // No front edge may cross the new side faces round the node.
    const LVector& ring = nearset[P];
    // The ring runs in order round P, so each neighbour and the next carry one new side face; in a
    // ring of 5, entry 5 pairs with entry 1.
    for (int i = 1; i <= ring.length; ++i) {
        const int N1 = ring[i], N2 = ring[i % ring.length + 1];
        if (box_mode && boxes.nx > 0) {
            boxes.gather(pos[N1], true);
            boxes.gather(pos[N2], false);
        }
        if (cut_cellp(N1, N2, X)) return refuse();
    }

    if (W != 0) {
        // The node leaves the pending list only after the tests, so a refused advance keeps it
        // available.
        pending->remove_value(W);
    } else {
        W = target->new_node(X, region);
    }
    // P's parent is still the old mesh node here, so each cell spans the face's old corners and W.
    // Local face 4, opposite W, is the front face itself and takes its tag.
    for (int k = 1; k <= faces.length; ++k) {
        const int F = faces[k];
        const int cell = target->make_cell3(parent[nodix(F, 1)], parent[nodix(F, 2)],
                                            parent[nodix(F, 3)], W, region);
        pass_tag(*this, cell, 4, F);
    }
    // The front keeps its faces and their numbers: P takes W's place, and the same faces now bound
    // the new cells.
    pos[P] = target->pos[W];
    const double s = target_spacing(pos[P], region_border(), region_boxes(), work_area());
    if (nodescale.length < P) nodescale.resize(nnodes, std::max(nodemax, nnodes));
    nodescale[P] = s;
    if (target->usenodescale && target->nodescale.length >= W) target->nodescale[W] = s;
    parent[P] = W;
    if (box_mode && boxes.nx > 0) {
        if (box_keys.length < 3 * P) node_resize();
        // The box key is split into three bytes, lowest first: 70000 is stored as 112, 17 and 1.
        const int old = box_keys[3 * P - 2] | (box_keys[3 * P - 1] << 8) | (box_keys[3 * P] << 16);
        const int key = boxes.move(P, old, pos[P]);
        box_keys[3 * P - 2] = static_cast<uint8_t>(key & 0xff);
        box_keys[3 * P - 1] = static_cast<uint8_t>((key >> 8) & 0xff);
        box_keys[3 * P] = static_cast<uint8_t>((key >> 16) & 0xff);
    }
    if (linkcheck_on()) link_check("ADVANCE", P);
    nodal_face_data(P);
    vertex_data(P);
    LVector around;
    // The ring is held in a separate list because vertex_data rewrites nearset entries.
    around = nearset[P];
    for (int i = 1; i <= around.length; ++i) vertex_data(around[i]);
    return 1;
}

// Returns -1 when a gap was joined and 0 otherwise. The mesh and the front's faces stay as they
// are until all three volumes have passed.
int FrontMesh::advance_tunnel(int P) {
    TraceScope trace("FrontMesh::advance_tunnel", ThreadIndex);
    if (target == nullptr) return 0;
    const double step = protoscale[P];
    if (!(step > 0)) return 0;
    int G = 0, D = 0, rotation = 0;
    double best = 1e300;
    LVector faces;
    faces = nodecells[P];
    for (int k = 1; k <= faces.length; ++k) {
        const int g = faces[k];
        find_hits_k(g, protodir[P], step);
        // The hit search widens every face, so the faces round the true hit
        // tie on a flat front: of equal ratios the one whose centre lies
        // nearest G's wins.
        int d = 0;
        double ratio = 1e300, near = 1e300;
        const DPoint3 cg = centre(*this, g);
        for (int i = 1; i <= hits.length; ++i) {
            const double gap = distance(cg, centre(*this, hits[i]));
            if (hit_ratio[i] < ratio || (hit_ratio[i] == ratio && gap < near)) {
                ratio = hit_ratio[i];
                near = gap;
                d = hits[i];
            }
        }
        if (d == 0 || ratio > 1) continue;
        bool shared = false;
        // Faces with a common corner enclose no full prism. This also drops g itself if its own
        // ray reports it.
        for (int i = 1; i <= 3; ++i) shared = shared || node_index(g, nodix(d, i)) != 0;
        if (shared) continue;
        if (face_planes.length < std::max(g, d)) cell_resize();
        // The normals must be at least about 134 degrees apart, the angle whose cosine is -0.7.
        if (dot(face_planes[d].plane.N, face_planes[g].plane.N) > -0.7) continue;
        const DPoint3 &f = pos[nodix(g, 1)], &b = pos[nodix(g, 2)], &i = pos[nodix(g, 3)];
        // Facing faces run in opposite senses, so their corners pair in reverse: with d = (7, 8,
        // 9) and r = 1, f meets 8, b meets 7 and i meets 9.
        for (int r = 0; r < 3; ++r) {
            const DPoint3& x0 = pos[nodix(d, r + 1)];
            const DPoint3& x1 = pos[nodix(d, (r + 1) % 3 + 1)];
            const DPoint3& x2 = pos[nodix(d, (r + 2) % 3 + 1)];
            const double c = std::sqrt(dot(sub(f, x0), sub(f, x0)) + dot(sub(b, x2), sub(b, x2)) +
                                       dot(sub(i, x1), sub(i, x1)));
            // c is the root of the summed squares of the three struts: three of 0.8 step give 1.39
            // and pass, three of 0.9 step give 1.56 and fail.
            if (c / step <= 1.5 && c < best) {
                best = c;
                G = g;
                D = d;
                rotation = r;
            }
        }
    }
    if (G == 0) return 0;
    const int f = nodix(G, 1), b = nodix(G, 2), i = nodix(G, 3);
    const int F = nodix(D, rotation + 1), e = nodix(D, (rotation + 1) % 3 + 1),
              a = nodix(D, (rotation + 2) % 3 + 1);
    const int mine[3] = {f, b, i}, theirs[3] = {F, a, e};
    LVector near_d, near_g;
    for (int k = 0; k < 3; ++k) {
        for (int m = 0; m < 3; ++m) {
            // An edge already running between the two faces refuses the join, and so does a node
            // neighbouring both, tested below: the prism needs an open gap.
            if (common_cell(theirs[k], mine[m]) != 0) return 0;
        }
        for (int m = 1; m <= nearset[theirs[k]].length; ++m) {
            near_d.push_unique(nearset[theirs[k]][m]);
        }
        for (int m = 1; m <= nearset[mine[k]].length; ++m) near_g.push_unique(nearset[mine[k]][m]);
    }
    for (int k = 1; k <= near_d.length; ++k) {
        if (near_g.find(near_d[k]) != 0) return 0;
    }
    // The first cell holds D, the last holds G, and the middle one meets them on (a, e, f) and (b,
    // e, f). The corner orders make local face 4 of the first cell D and of the last cell G, which
    // is where the tags go.
    const int cells[3][4] = {{F, e, a, f}, {b, a, e, f}, {f, b, i, e}};
    const double least = least_volume(step);
    for (const auto& c : cells) {
        const double V = point_volume(target->pos[parent[c[0]]], target->pos[parent[c[1]]],
                                      target->pos[parent[c[2]]], target->pos[parent[c[3]]]);
        if (V < least) return 0;
    }
    for (int k = 0; k < 3; ++k) {
        const auto& c = cells[k];
        const int cell =
            target->make_cell3(parent[c[0]], parent[c[1]], parent[c[2]], parent[c[3]], region);
        if (k == 0) pass_tag(*this, cell, 4, D);
        if (k == 2) pass_tag(*this, cell, 4, G);
    }
    for (const int face : {D, G}) {
        for (int k = 1; k <= 3; ++k) remove_nodecell(nodix(face, k), face);
        delete_cell(face);
    }
    // Each open side of the prism becomes two front faces, cut along the diagonals e-b, e-f and
    // a-f that the cells use; another diagonal would not match the cells' own faces.
    const int sides[6][3] = {{e, a, b}, {e, b, i}, {e, f, F}, {e, i, f}, {a, F, f}, {a, f, b}};
    for (const auto& s : sides) make_cell2(s[0], s[1], s[2], region);
    cell_resize();
    const int six[6] = {f, b, i, F, a, e};
    // Adjacency comes first, then the planes, then the rings, which supply the neighbours whose
    // proposals are recomputed as well.
    for (const int n : six) naborize2(n);
    for (const int n : six) nodal_face_data(n);
    LVector again;
    for (const int n : six) {
        again.push_unique(n);
        rebuild_vertex(n);
        for (int k = 1; k <= nearset[n].length; ++k) again.push_unique(nearset[n][k]);
    }
    if (linkable.length < nnodes) node_resize();
    for (int k = 1; k <= again.length; ++k) {
        vertex_data(again[k]);
        linkable[again[k]] = 0;
    }
    if (linkcheck_on()) link_check("TUNNEL", P);
    return -1;
}

void FrontMesh::sheet_link_failed(int code) {
    char message[64];
    std::snprintf(message, sizeof message, "SHEET_LINK %03x FAILED!", code);
    pause_quit(message, 1);
}

// Joins face a, read from corner ra as (d, f, e), to the facing face b, read from rb as (dp, ep,
// gp). The corners pair as d-dp, f-gp and e-ep, and the last two pairs must already be linked.
// Returns 0 if no pattern fits.
int FrontMesh::sheet_link(int a, int ra, int b, int rb) {
    TraceScope trace("FrontMesh::sheet_link", ThreadIndex);
    int d = nodix(a, ra), f = nodix(a, ra % 3 + 1), e = nodix(a, (ra + 1) % 3 + 1);
    int dp = nodix(b, rb), ep = nodix(b, rb % 3 + 1), gp = nodix(b, (rb + 1) % 3 + 1);
    auto edge = [&](int u, int v) { return common_cell(u, v) != 0; };
    if (!edge(gp, f)) pause_quit("MISSING 2-2 LINK", 1);
    if (!edge(ep, e)) pause_quit("MISSING 3-3 LINK", 1);
    // One hex digit per side of the prism tells which diagonal the front already has, 1 or 2 for
    // its two directions and 0 for none. With gp-e and dp-f present the code is 0x101.
    int code = (edge(gp, e)   ? 0x100
                : edge(ep, f) ? 0x200
                              : 0) +
               (edge(ep, d)   ? 0x10
                : edge(dp, e) ? 0x20
                              : 0) +
               (edge(dp, f)   ? 0x1
                : edge(gp, d) ? 0x2
                              : 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        int made = -1, expected = 3;
        switch (code) {
            // A zero digit leaves that diagonal free, so 0x100 and 0x110 can use the split that
            // 0x112 requires.
            case 0x100:
            case 0x110:
            case 0x112:
                made = simple_taco(d, f, e, gp) + simple_taco(d, gp, e, ep) +
                       simple_taco(d, gp, ep, dp);
                break;
            case 0x120:
            case 0x121:
                made = simple_taco(f, e, d, dp) + simple_taco(dp, f, e, gp) +
                       simple_taco(dp, gp, e, ep);
                break;
            case 0x200:
            case 0x210:
            case 0x212:
                made = simple_taco(d, f, e, ep) + simple_taco(d, f, ep, gp) +
                       simple_taco(d, gp, ep, dp);
                break;
            case 0x220:
            case 0x221:
                made = simple_taco(f, e, d, dp) + simple_taco(f, e, dp, ep) +
                       simple_taco(f, ep, dp, gp);
                break;
            case 0x111:
            case 0x222: {
                // Three diagonals without a common corner admit no split of the prism into three
                // tetrahedra, so two cells are built on a node X instead. When X is 0, the next
                // turn tries again from other corners.
                expected = 2;
                const int X = code == 0x111 ? split_crossing_edge_by_nodes(f, e, d, ep)
                                            : split_crossing_edge_by_nodes(e, d, f, gp);
                if (X == 0) break;
                made = simple_taco(d, f, e, X) +
                       (code == 0x111 ? simple_taco(X, e, d, ep) : simple_taco(X, d, f, gp));
                break;
            }
            default:
                break;
        }
        if (made >= 0) {
            if (made != expected) sheet_link_failed(code);
            return made;
        }
        // The digits rotate with the corners renamed below, so the code still describes the same
        // prism: 0x101 becomes 0x011, then 0x110, which has a case. Code 0 stays 0, and the loop
        // ends with nothing made.
        code = (code >> 8) | ((code << 4) & 0xff0);
        std::swap(d, f);  // (d, f, e) -> (f, e, d)
        std::swap(f, e);
        std::swap(dp, gp);  // (d', e', g') -> (g', d', e')
        std::swap(ep, gp);
    }
    return 0;
}

// Planes, rings and tacos are rebuilt first. Passes over the faces then repeat until one makes
// nothing, since the cells of one pass change the front that the next one sees.
int FrontMesh::sheet_links() {
    TraceScope trace("FrontMesh::sheet_links", ThreadIndex);
    node_resize();
    cell_resize();
    for (int c = 1; c <= ncells; ++c) face_data(c);
    for (int n = 1; n <= nnodes; ++n) rebuild_vertex(n);
    build_tacos();
    auto sheet = [&](int tag) { return tag != 0 && (tag == sheet_tag_a || tag == sheet_tag_b); };
    auto spacing = [&](int n) { return nodescale.length >= n ? nodescale[n] : 0.0; };
    int total = 0, made = 0;
    do {
        made = 0;
        for (int j = 1; j <= ncells; ++j) {
            if (!live_face(*this, j) || j > facetag.length || !sheet(facetag[j])) continue;
            const int T = facetag[j] == sheet_tag_a ? sheet_tag_b : sheet_tag_a;
            bool linked = false;
            // sheet_link may consume j, so its liveness is checked again before each corner.
            for (int r = 1; r <= 3 && !linked && live_face(*this, j); ++r) {
                const int g = nodix(j, r), f = nodix(j, r % 3 + 1), e = nodix(j, (r + 1) % 3 + 1);
                int L = common_cell(f, e);
                // common_cell may name j itself; the last common face is then the one across the
                // edge.
                if (L == j) L = last_common_cell(f, e);
                if (L == 0 || L == j) continue;
                if (face_planes.length < std::max(j, L)) cell_resize();
                face_data(j);
                face_data(L);
                const double angle = face_planes[j].dihedral(face_planes[L], sub(pos[f], pos[e]));
                // L must stand within 0.1 radian, about 6 degrees, of upright on j, like a wall
                // between the sheets.
                if (!(std::fabs(angle - M_PI / 2) <= 0.1)) continue;
                int X = 0;
                for (int k = 1; k <= 3; ++k) {
                    const int n = nodix(L, k);
                    if (n != f && n != e) X = n;
                }
                const double u = DPlane::distance(face_planes[j].plane, pos[X]);
                // With spacings 0.5 and 0.4, u must be under 0.04, and the corner pairs below must
                // lie within 1.1 u. A negative u passes here, but no distance can be less than it.
                if (!(u < 0.1 * std::min(spacing(g), spacing(X)))) continue;
                LVector around;
                around = nodecells[X];
                for (int m = 1; m <= around.length && !linked; ++m) {
                    const int k = around[m];
                    if (!live_face(*this, k) || k > facetag.length || facetag[k] != T) continue;
                    const int p = node_index(k, X);
                    const int X1 = nodix(k, p % 3 + 1), X2 = nodix(k, (p + 1) % 3 + 1);
                    int pg, pf, pe, rk;
                    // X is paired with the nearer of f and e. Face k runs opposite to j, so its
                    // other corners follow in cyclic order, and rk is the place of the corner
                    // facing g, where sheet_link starts.
                    if (distance(pos[e], pos[X]) > distance(pos[f], pos[X])) {
                        pf = X, pg = X1, pe = X2;
                        rk = p % 3 + 1;
                    } else {
                        pe = X, pf = X1, pg = X2;
                        rk = (p + 1) % 3 + 1;
                    }
                    if (distance(pos[g], pos[pg]) < 1.1 * u &&
                        distance(pos[f], pos[pf]) < 1.1 * u &&
                        distance(pos[e], pos[pe]) < 1.1 * u) {
                        made += sheet_link(j, r, k, rk);
                        linked = true;
                    }
                }
            }
        }
        total += made;
    } while (made > 0);
    return total;
}
