// One layer of an extruded domain filled with tetrahedra: nodes along its
// vertical edges, a surface mesh on each sidewall, then each region's
// closed shell of sheet and wall meshes handed to the 3-D front.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "domain/Periodic.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "mesh/Locator.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/MeshGeneration.h"
#include "meshgen/NodeFront3d.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

constexpr double per_degree = 0.017453292519943295;

/// The gradient tree's value at the point.
DPoint3 gradient_at(const Tree* g, const DPoint3& p, Evaluator& evaluator) {
    DPoint3 out{0, 0, 0};
    if (!g) return out;
    evaluator.locator->x = p.x;
    evaluator.locator->y = p.y;
    evaluator.locator->z = p.z;
    if (g->op == TreeOp::vector) {
        double* parts[] = {&out.x, &out.y, &out.z};
        for (int k = 1; k <= g->nleaf && k <= 3; ++k)
            *parts[k - 1] = evaluator.eval_root(g->leaf(k));
    } else {
        evaluator.eval_vec_root(out, g, p);
    }
    return out;
}

/// The live tetrahedra of a mesh that can hold a point, for the search of
/// the first cell from the last down whose local coordinates at the point
/// are all above a small negative bound. A point more than a cell's own
/// extent outside the cell's box has some exact coordinate at most -1/3; a
/// cell whose faces and heights leave the rounding of the coordinates far
/// below that margin is filed in a grid of buckets by that enlarged box,
/// and every other cell (flat, tiny beside its distance from the origin, or
/// not finite) is a candidate for every point. A point's candidates thus
/// hold every cell that the full search could accept, and testing them from
/// the highest number down finds the same cell.
class CellBoxIndex {
public:
    explicit CellBoxIndex(const CoreMesh& mesh, const LVector& points) : mesh_(mesh) {
        bool any = false;
        auto widen = [&](const DPoint3& p) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
            const double q[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a) {
                lo_[a] = any ? std::min(lo_[a], q[a]) : q[a];
                hi_[a] = any ? std::max(hi_[a], q[a]) : q[a];
                reach_ = std::max(reach_, std::abs(q[a]));
            }
            any = true;
        };
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
            for (int k = 1; k <= 4; ++k) widen(mesh.pos[mesh.nodix(c, k)]);
        }
        for (int i = 1; i <= points.length; ++i) widen(mesh.pos[points[i]]);
        // Buckets a few cells wide, so that an enlarged box spans few.
        const double cells = std::max(1, mesh.ncells);
        const int per_axis = std::clamp(static_cast<int>(std::cbrt(cells / 64.0)), 1, 256);
        for (int a = 0; a < 3; ++a) {
            count_[a] = per_axis;
            const double span = hi_[a] - lo_[a];
            scale_[a] = span > 0 ? per_axis / span : 0;
        }
        buckets_.assign(static_cast<size_t>(per_axis) * per_axis * per_axis, {});
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (mesh.cellflags[c] & CellFlags::LIVE) add(c);
        }
    }

    /// Files the cell as it is now; a cell filed before keeps its old places.
    void add(int c) {
        DPoint3 X[4];
        for (int k = 0; k < 4; ++k) X[k] = mesh_.pos[mesh_.nodix(c, k + 1)];
        double lo[3], hi[3];
        if (!safe_box(X, lo, hi)) {
            everywhere_.push_back(c);
            return;
        }
        int from[3], to[3];
        for (int a = 0; a < 3; ++a) {
            from[a] = slot(a, lo[a]);
            to[a] = slot(a, hi[a]);
        }
        for (int i = from[0]; i <= to[0]; ++i) {
            for (int j = from[1]; j <= to[1]; ++j) {
                for (int k = from[2]; k <= to[2]; ++k) buckets_[bucket(i, j, k)].push_back(c);
            }
        }
    }

    /// The cells that can hold the point, highest number first, once each;
    /// false when the point is not finite.
    bool candidates(const DPoint3& p, std::vector<int>& out) const {
        out.clear();
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
        const std::vector<int>& near = buckets_[bucket(slot(0, p.x), slot(1, p.y), slot(2, p.z))];
        out.insert(out.end(), near.begin(), near.end());
        out.insert(out.end(), everywhere_.begin(), everywhere_.end());
        std::sort(out.begin(), out.end(), std::greater<int>());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return true;
    }

private:
    /// The cell's box grown by its own extent, when the cell is sound enough
    /// for it: the rounding of every coordinate stays well under a tenth of
    /// the -1/3 that the exact coordinates reach outside it.
    bool safe_box(const DPoint3* X, double* lo, double* hi) const {
        constexpr double eps = 2.220446049250313e-16, margin = 1000;
        double extent = 0, diagonal2 = 0;
        for (int a = 0; a < 3; ++a) {
            lo[a] = hi[a] = at(X[0], a);
            for (int k = 1; k < 4; ++k) {
                lo[a] = std::min(lo[a], at(X[k], a));
                hi[a] = std::max(hi[a], at(X[k], a));
            }
            extent = std::max(extent, hi[a] - lo[a]);
            diagonal2 += (hi[a] - lo[a]) * (hi[a] - lo[a]);
        }
        auto sub = [](const DPoint3& u, const DPoint3& v) {
            return DPoint3{u.x - v.x, u.y - v.y, u.z - v.z};
        };
        auto cross = [](const DPoint3& u, const DPoint3& v) {
            return DPoint3{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        };
        auto dot = [](const DPoint3& u, const DPoint3& v) {
            return u.x * v.x + u.y * v.y + u.z * v.z;
        };
        const double volume6 =
            std::abs(dot(cross(sub(X[1], X[0]), sub(X[2], X[0])), sub(X[3], X[0])));
        const double reach = std::max({reach_, std::abs(lo[0]), std::abs(lo[1]), std::abs(lo[2]),
                                       std::abs(hi[0]), std::abs(hi[1]), std::abs(hi[2])});
        static constexpr int face[4][3] = {{1, 3, 2}, {2, 3, 0}, {0, 3, 1}, {0, 1, 2}};
        for (const auto& f : face) {
            const DPoint3 n = cross(sub(X[f[1]], X[f[0]]), sub(X[f[2]], X[f[0]]));
            const double area2 = std::sqrt(dot(n, n));
            // Direction error of the face normal, the resulting error of a
            // distance to the face, and the height of the opposite vertex.
            const double turn = margin * 12 * eps * diagonal2 / area2;
            const double slip = margin * (4 * turn / margin + 16 * eps) * 4 * reach;
            const double height = volume6 / area2;
            if (!(area2 > 0 && turn <= 0.1 && slip <= height / 30)) return false;
        }
        // Slightly more than the extent, for the rounding of the bounds.
        const double grow = 1.01 * extent;
        for (int a = 0; a < 3; ++a) {
            lo[a] -= grow;
            hi[a] += grow;
        }
        return std::isfinite(lo[0] + lo[1] + lo[2] + hi[0] + hi[1] + hi[2]);
    }
    static double at(const DPoint3& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }
    /// A bucket index along an axis; never decreasing in v, so that a point
    /// inside a box falls in one of the box's buckets.
    int slot(int a, double v) const {
        const double t = (v - lo_[a]) * scale_[a];
        if (!(t > 0)) return 0;
        if (t >= count_[a] - 1) return count_[a] - 1;
        return static_cast<int>(t);
    }
    size_t bucket(int i, int j, int k) const {
        return (static_cast<size_t>(i) * count_[1] + j) * count_[2] + k;
    }

    const CoreMesh& mesh_;
    double lo_[3] = {0, 0, 0}, hi_[3] = {0, 0, 0}, scale_[3] = {0, 0, 0}, reach_ = 0;
    int count_[3] = {1, 1, 1};
    std::vector<std::vector<int>> buckets_;
    std::vector<int> everywhere_;
};

}  // namespace

void DomainSpec::orient_face_mesh(Face& F, Evaluator& evaluator) {
    CompMesh& M = *F.surface_mesh;
    bool flipped = false;
    for (int c = 1; c <= M.ncells; ++c) {
        if (!(M.cellflags[c] & CellFlags::LIVE)) continue;
        const DPoint3 a = M.pos[M.nodix(c, 1)], b = M.pos[M.nodix(c, 2)], d = M.pos[M.nodix(c, 3)];
        const DPoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, w{d.x - a.x, d.y - a.y, d.z - a.z};
        const DPoint3 n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
        const DPoint3 g = gradient_at(
            F.gradient, {(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3, (a.z + b.z + d.z) / 3},
            evaluator);
        if (n.x * g.x + n.y * g.y + n.z * g.z < 0) {
            std::swap(M.nodix(c, 2), M.nodix(c, 3));
            std::swap(M.nabor(c, 2), M.nabor(c, 3));
            flipped = true;
        }
    }
    if (flipped) M.resolve_nabors2();
}

void DomainSpec::grid_layer(CompMesh& V, int32_t L, Evaluator& evaluator) {
    TRACE("DomainSpec::grid_layer");
    Domain& T = *volume_domain;
    Domain& Y = *layer_domains[L];
    PDEData* run = problem();
    const int S = sheet_domains.count;
    int upper = L + 1;
    if (axial && upper <= static_cast<int>(axiangle.size()) &&
        axiangle[upper - 1] > 0.999 * 2 * std::numbers::pi)
        upper = 1;
    Domain& D2 = *sheet_domains[upper];
    CompMesh* M1 = sheet_mesh(L);
    CompMesh* M2 = sheet_mesh(upper);
    const int debug = std::max<int>(V.debug_level, run ? run->getdbflag("DOMAIN") : 0);
    const bool review = run && run->domain_review;
    MeshStatusViews* views = mesh_status_views();
    char layer_caption[160];
    const char* lname = L <= layernames.count ? layernames[L].c_str() : "";
    if (lname && *lname) {
        std::snprintf(layer_caption, sizeof layer_caption, "Layer %d '%s'", L, lname);
    } else {
        std::snprintf(layer_caption, sizeof layer_caption, "Layer %d  ", L);
    }
    (void)S;

    // 1-3. Vertical edges: profiles, relaxed against each other, then nodes.
    std::vector<int32_t> verticals;
    for (int32_t j = 1; j <= Y.joints.count && j <= Y.vedge.length; ++j) {
        const int32_t v = Y.vedge[j];
        if (v < 1 || v > T.edges.count || !T.edges[v]->is(edge_alive)) continue;
        double largest = max_cell;
        const double gridarc = run ? run->GRIDARC : 0;
        for (int32_t e = 1; e <= Y.edges.count; ++e) {
            const Edge& E = *Y.edges[e];
            if (!E.is(edge_alive) || (E.j1 != j && E.j2 != j)) continue;
            if (aspect > 0 && E.length > 0) largest = std::min(largest, E.length * aspect);
            if ((E.shape == edge_arc || E.shape == edge_erc) && gridarc > 0) {
                const double radius = std::min(E.arc.a, E.arc.b);
                if (radius > 0) largest = std::min(largest, radius * gridarc * per_degree);
            }
        }
        vedge_scale(V, v, evaluator, largest);
        verticals.push_back(v);
    }
    for (;;) {
        double change = 0;
        for (int32_t v : verticals) change = std::max(change, mix_vedge_scale(V, v));
        if (change <= 0.01) break;
    }
    for (int32_t v : verticals) grid_vedge(V, v);

    // 4. Periodic vertical edges copy their master's nodes.
    if (T.periodics.count > 0) {
        for (int32_t v : verticals) {
            const Edge& E = *T.edges[v];
            if (E.pimage < 1 || E.pimage2 < 1 || E.pimage2 > T.periodics.count) continue;
            const LVector& master = V.enodelist[E.pimage];
            LVector& image = V.enodelist[v];
            if (master.length != image.length) {
                if (FILE* out = current_context()->out)
                    std::fprintf(out, "Enodelists (%d,%d) Lengths (%d,%d)\n", E.pimage, v,
                                 master.length, image.length);
                Exec_Error("Periodic vertical edge mismatch!");
            }
            const Periodic& P = *T.periodics[E.pimage2];
            for (int i = 1; i <= image.length; ++i) P.warp_to.apply(V.pos[image[i]], V.pos[master[i]]);
        }
    }

    // 5. Sidewall meshes; periodic images after their masters.
    const bool regular = run && run->REGULAR_MESH;
    auto new_face_mesh = [&](Face& F) {
        delete F.surface_mesh;
        F.surface_mesh = new CompMesh(owner, 1, V.boundaryimages);
        F.surface_mesh->domain = &T;
        F.surface_mesh->set_basis(2, 1, 1);
        F.surface_mesh->axis = V.axis;
    };
    for (int32_t e = 1; e <= Y.edges.count; ++e) {
        const int32_t f = edgefacemap.at(L, e);
        if (f < 1 || f > T.faces.count) continue;
        Face& F = *T.faces[f];
        if (!F.alive || F.kind != face_sidewall || F.pimage > 0) continue;
        new_face_mesh(F);
        if (regular) {
            table_face(F, V, L);
        } else {
            mesh_face(F, V, evaluator);
        }
        orient_face_mesh(F, evaluator);
    }
    if (T.periodics.count > 0) {
        for (int32_t f = 1; f <= T.faces.count; ++f) {
            Face& F = *T.faces[f];
            if (!F.alive || F.kind != face_sidewall || F.layer != L || F.pimage < 1) continue;
            new_face_mesh(F);
            mirror_face_mesh(F, T, V, evaluator);
            orient_face_mesh(F, evaluator);
        }
        V.boundaryimages = 1;
    }

    // 6. Each included region from its closed shell.
    for (int32_t r = 1; r <= Y.regions.count; ++r) {
        const Region& YR = *Y.regions[r];
        if (YR.kind != includereg || YR.layervoid) continue;
        const int32_t n = layeregmap.at(L, r);
        if (n < 1 || n > T.regions.count) continue;
        Region& R = *T.regions[n];
        if (R.kind != includereg) continue;
        NodeFront3d front(owner, &V, &T, 1, 1e36, 4.0);
        for (int q = 1; q <= R.faces.length; ++q) {
            const int32_t sf = R.faces[q];
            const int32_t f = std::abs(sf);
            if (f < 1 || f > T.faces.count) continue;
            Face& F = *T.faces[f];
            if (!F.alive) continue;
            const int32_t tag = F.merge > 0 ? F.merge : f;
            if (F.kind == face_surface) {
                if (F.layer > L) {
                    if (M2) front.activate_face(*M2, F.sheet_region, tag, true);
                } else if (M1) {
                    front.activate_face(*M1, F.sheet_region, tag, false);
                }
            } else if (F.surface_mesh) {
                front.activate_face(*F.surface_mesh, 0, tag, sf > 0);
            }
        }
        if (front.mesh->deadcells > 0) front.mesh->front_compress3();

        char region_caption[160], caption[400];
        const int32_t shown = R.tag >= 1 ? R.tag : R.base >= 1 ? R.base : n;
        const char* rname = R.name.c_str();
        if (rname && *rname) {
            std::snprintf(region_caption, sizeof region_caption, "Region %d '%s'", shown, rname);
        } else {
            std::snprintf(region_caption, sizeof region_caption, "Region %d", shown);
        }
        std::snprintf(caption, sizeof caption, "%s\n%s", layer_caption, region_caption);
        if (debug > 0 || review) {
            char shell[480];
            std::snprintf(shell, sizeof shell, "%s %s\nBounding Shell", layer_caption,
                          region_caption);
            if (views) views->status_mesh(*front.mesh, 3, shell);
            V.pause_quit(shell, 1);
        }
        front.bifurcate(D2.sheet_aligned.find(R.base) > 0);
        front.mesh->resolve_nabors2();

        // Fixed nodes: vertical edges at fixed points, and free 3-D points.
        LVector& fixed = T.feature_nodes;
        fixed.length = 0;
        if (n > V.borderlists.count) V.borderlists.Resize(T.regions.count, T.regions.count);
        LDVector& border = V.borderlists[n];
        for (int32_t v : verticals) {
            const Edge& E = *T.edges[v];
            if (!(T.joints[E.j1]->flags & joint_fixpoint)) continue;
            const LVector& a = V.jnodelist[E.j1];
            const LVector& b = V.jnodelist[E.j2];
            if (a.length < 1 || b.length < 1 || !border.find(a[1]) || !border.find(b[1])) continue;
            const LVector& list = V.enodelist[v];
            for (int i = 1; i <= list.length; ++i) {
                if (border.find(list[i])) continue;
                fixed.push(list[i]);
                border.push(list[i], V.usenodescale ? V.nodescale[list[i]] : 0);
            }
        }
        const Domain& D1 = *sheet_domains[L];
        for (int32_t j = 1; j <= T.joints.count; ++j) {
            const Joint& J = *T.joints[j];
            if (!(J.flags & joint_fixpoint3) || (j <= V.jnodelist.count && V.jnodelist[j].length))
                continue;
            const int32_t r1 = D1.find_region(J.position), r2 = D2.find_region(J.position);
            if (r1 < 1 || r2 < 1) continue;
            const DPoint3 flat{J.position.x, J.position.y, 0};
            const double z1 = -D1.surface_value(r1, flat, evaluator);
            const double z2 = -D2.surface_value(r2, flat, evaluator);
            if (J.position.z < std::min(z1, z2) || J.position.z > std::max(z1, z2)) continue;
            const int node = V.new_node(J.position, j);
            V.nodekind[node] = static_cast<uint8_t>(EntityKind::Joint);
            if (V.usenodescale) V.nodescale[node] = max_cell;
            if (j <= V.jnodelist.count) V.jnodelist[j].push(node);
            fixed.push(node);
        }

        front.mesh->check_mesh("GRID_LAYER", 0, 0);
        FrontMesh& W = *front.mesh;
        for (int c = 1; c <= W.ncells; ++c) {
            if (!(W.cellflags[c] & CellFlags::LIVE)) continue;
            for (int k = 1; k <= W.nvert; ++k) {
                if (W.nabor(c, k) != 0) continue;
                if (FILE* out = current_context()->out) {
                    std::fprintf(out, "Cell %d has a zero nabor!\n", c);
                    W.print_cell(out, c);
                    W.print_mesh(out, "Incomplete Bounding Mesh", 0);
                }
                Exec_Error("Incomplete Bounding Mesh");
            }
        }

        front.growfront3(caption, n, L);

        if (fixed.length > 0) {
            CellBoxIndex index(V, fixed);
            std::vector<int> near;
            for (int i = 1; i <= fixed.length; ++i) {
                const int node = fixed[i];
                int found = 0;
                if (index.candidates(V.pos[node], near)) {
                    for (int c : near) {
                        if (c > V.ncells || !(V.cellflags[c] & CellFlags::LIVE)) continue;
                        if (V.tet_coords(c, V.pos[node], *evaluator.locator) > -1e-6) {
                            found = c;
                            break;
                        }
                    }
                    if (found == 0) {
                        // The locator is left as the full search leaves it.
                        for (int c = 1; c <= V.ncells; ++c) {
                            if (!(V.cellflags[c] & CellFlags::LIVE)) continue;
                            V.tet_coords(c, V.pos[node], *evaluator.locator);
                            break;
                        }
                    }
                } else {
                    for (int c = V.ncells; c >= 1; --c) {
                        if (!(V.cellflags[c] & CellFlags::LIVE)) continue;
                        if (V.tet_coords(c, V.pos[node], *evaluator.locator) > -1e-6) {
                            found = c;
                            break;
                        }
                    }
                }
                if (found == 0) continue;
                const int before = V.ncells;
                CoreRefine::star_split3(V, found, node);
                // The split cell now has the node; the new cells follow the old last.
                index.add(found);
                for (int c = before + 1; c <= V.ncells; ++c) index.add(c);
            }
        }
        V.resolve_nabors3(n);
        if (run && run->RELAX3_on && run->RELAX3 > 0) front.relax_hooks3(n);
        if (V.enodelist.count == 0) V.build_enodelist();

        if (views) views->status_mesh(V, 3, caption);
        if (debug > 0 || review) V.pause_quit(caption, 1);
        if (run) run->service();
        front.destruct();
    }
    if (views) views->status_mesh(V, 3, layer_caption);
    if (debug > 0 || review) V.pause_quit(layer_caption, 1);
}
