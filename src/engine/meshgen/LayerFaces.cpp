// Sidewall face meshes from the nodes already on their boundary: columns of
// nodes joined into triangles for a regular mesh.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/Dialog.h"
#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "domain/Periodic.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "mesh/Locator.h"
#include "mesh/MeshEntities.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/NodeFront2d.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// Face-mesh node for volume node n of V: an existing one within the
/// tolerance, else a new one taking n's scale, kind and boundary id.
int face_node(CompMesh& M, const CompMesh& V, int32_t n, double tol) {
    const int before = M.nnodes;
    const int m = M.make_node(V.pos[n], 0, tol);
    if (m > before) {
        M.nodekind[m] = V.nodekind[n];
        M.nbdid[m] = V.nbdid[n];
        if (M.usenodescale)
            M.nodescale[m] = V.usenodescale && n <= V.nodescale.length ? V.nodescale[n] : 0;
    }
    return m;
}

double scale_of(const CompMesh& M, int n) {
    return M.usenodescale && n <= M.nodescale.length ? M.nodescale[n] : 0;
}

/// The face tolerance: the domain's point tolerance, or a tiny share of its
/// cell size when it has none.
double face_tolerance(const Domain& D) {
    return D.tolerance.fuzz > 0 ? D.tolerance.fuzz : 1e-9 * std::max(1.0, D.max_cell);
}

/// Whether the face mesh's nodes leave the plane of the front's mapping
/// through its first node by more than the tolerance.
bool bent(const CompMesh& M, const NodeFront& front, double tol) {
    if (M.nnodes < 1) return false;
    const DPoint3 &w = front.n, &o = M.pos[1];
    for (int n = 2; n <= M.nnodes; ++n) {
        const DPoint3& p = M.pos[n];
        if (std::fabs((p.x - o.x) * w.x + (p.y - o.y) * w.y + (p.z - o.z) * w.z) > tol) return true;
    }
    return false;
}

/// Every node of the face mesh to the front's flat coordinates (p.v, p.u)
/// with p.n as the third: a rotation, so lengths and the turn of the
/// triangles stay. Returns the positions it had.
std::vector<DPoint3> to_mapping(CompMesh& M, const NodeFront& front) {
    std::vector<DPoint3> kept(static_cast<size_t>(M.nnodes) + 1);
    for (int n = 1; n <= M.nnodes; ++n) {
        const DPoint3 p = M.pos[n];
        kept[static_cast<size_t>(n)] = p;
        const DPoint2 flat = front.mapped_point(p);
        M.pos[n] = {flat.x, flat.y, p.x * front.n.x + p.y * front.n.y + p.z * front.n.z};
    }
    return kept;
}

/// Back from `to_mapping`: the nodes on the face's border take the very
/// positions they had, which the volume mesh shares.
void from_mapping(CompMesh& M, const NodeFront& front, const std::vector<DPoint3>& kept) {
    const DPoint3 &v = front.v, &u = front.u, &w = front.n;
    for (int n = 1; n <= M.nnodes; ++n) {
        if (static_cast<size_t>(n) < kept.size() &&
            M.nodekind[n] != static_cast<uint8_t>(EntityKind::Interior)) {
            M.pos[n] = kept[static_cast<size_t>(n)];
            continue;
        }
        const DPoint3 q = M.pos[n];
        M.pos[n] = {q.x * v.x + q.y * u.x + q.z * w.x, q.x * v.y + q.y * u.y + q.z * w.y,
                    q.x * v.z + q.y * u.z + q.z * w.z};
    }
}

}  // namespace

void DomainSpec::avg_normal(DPoint3& sum, const Tree* gradient, const DPoint3& point,
                            Evaluator& evaluator) {
    if (!gradient) return;
    Locator& at = *evaluator.locator;
    at.x = point.x;
    at.y = point.y;
    at.z = point.z;
    const PDEData* run = problem();
    if (run && run->axis) Locator::axial_coords(point, run->axis, at.axial_r, at.axial_phi);
    DPoint3 g{0, 0, 0};
    if (gradient->op == TreeOp::vector) {
        double* parts[] = {&g.x, &g.y, &g.z};
        for (int k = 1; k <= gradient->nleaf && k <= 3; ++k)
            *parts[k - 1] = evaluator.eval_root(gradient->leaf(k));
    } else {
        evaluator.eval_vec_root(g, gradient, point);
    }
    sum.x += g.x;
    sum.y += g.y;
    sum.z += g.z;
}

int DomainSpec::mesh_face(Face& F, CompMesh& V, Evaluator& evaluator) {
    TRACE("DomainSpec::mesh_face");
    Domain& T = *volume_domain;
    CompMesh& M = *F.surface_mesh;
    PDEData* run = problem();
    NodeFront2d front(owner, &M, nullptr, max_cell, aspect);
    M.axis = V.axis;
    M.borderlists.Resize(1, 1);
    M.borderlists[1].length = 0;
    M.spacinglimit = max_cell;
    front.surface = F.F;
    front.gradient = F.gradient;
    front.region = 1;
    const double tol = face_tolerance(*this);

    front.features = F.fspaces;
    for (int32_t r : {F.lreg, F.rreg}) {
        if (r >= 1 && r <= T.regions.count) front.features.merge(T.regions[r]->spaces);
    }

    // The border: the volume mesh's nodes of every edge of the face's loops.
    LDVector& border = M.borderlists[1];
    std::vector<int> chain;
    DPoint3 normal{0, 0, 0};
    for (int q = 1; q <= F.loops.length; ++q) {
        const Loop& W = *T.loops[F.loops[q]];
        for (int k = 1; k <= W.edges.length; ++k) {
            const int32_t se = W.edges[k];
            const int32_t e = std::abs(se);
            if (e < 1 || e > T.edges.count) continue;
            const Edge& E = *T.edges[e];
            if (e <= V.enodelist.count) {
                const LVector& list = V.enodelist[e];
                const int n = list.length;
                for (int i = 1; i <= n; ++i) {
                    const int m = face_node(M, V, list[se < 0 ? n + 1 - i : i], tol);
                    if (border.find(m) == 0) {
                        border.push(m, scale_of(M, m));
                        chain.push_back(m);
                    }
                }
            }
            avg_normal(normal, F.gradient, T.joints[E.j1]->position, evaluator);
            avg_normal(normal, F.gradient, T.joints[E.j2]->position, evaluator);
        }
    }
    // An in-plane axis: the vertical, unless the face lies flat.
    const double nn = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    DPoint3 axis{0, 0, 1};
    if (nn > 0 && std::fabs(normal.z) > 0.9 * nn) axis = {0, 1, 0};
    if (nn > 0) {
        const double d = (axis.x * normal.x + axis.y * normal.y + axis.z * normal.z) / (nn * nn);
        axis = {axis.x - d * normal.x, axis.y - d * normal.y, axis.z - d * normal.z};
    }
    front.set_mapping(normal, axis);
    const int count = static_cast<int>(chain.size());
    for (int i = 0; i < count && count > 1; ++i)
        front.activate(chain[i], chain[(i + 1) % count], 0, tol);
    for (int k = 1; k <= border.length; ++k) {
        const int v = border.index[k];
        const double s = M.bspace_feature(M.pos[v], border, front.features, evaluator, nullptr);
        if (M.usenodescale) M.nodescale[v] = s;
        border.value[k] = s;
        front.border_max = k == 1 ? s : std::max(front.border_max, s);
    }

    char caption[64];
    std::snprintf(caption, sizeof caption, "FACE %d", F.number);
    bool grown = false;
    if (front.bifurcate(evaluator)) {
        front.mesh->resolve_nabors1();
        grown = front.growfront2(caption, 1, evaluator);
    }
    M.resolve_nabors2();
    M.check_mesh("MESH_FACE", 0, 0);
    for (int c = 1; c <= M.ncells; ++c) M.cellreg[c] = 1;
    // The node relaxation moves nodes in the x-y plane, which a sidewall
    // stands across: there a bent wall's triangles overlap, and the moves
    // fold its mesh. A bent wall is relaxed in its own flat mapping instead,
    // and its nodes put back on the wall below. A flat wall stands on one
    // line in x-y, where the relaxation finds no step: its mesh stays as
    // the front made it.
    const bool relaxed = run && run->RELAX2_on && run->RELAX2 > 0;
    const bool in_mapping = relaxed && run->RELAX2 == 3 && bent(M, front, tol);
    std::vector<DPoint3> kept;
    if (in_mapping) kept = to_mapping(M, front);
    if (relaxed) {
        LVector work("work");
        const std::vector<Tree*> surfaces{nullptr, F.F}, gradients{nullptr, F.gradient};
        front.relax_hooks(work, run->RELAX2, 0, surfaces, gradients, evaluator);
    }
    if (in_mapping) from_mapping(M, front, kept);
    // The front works in the face's flat mapping: its new nodes are put on
    // the face's own surface, which a curved wall does not share with it.
    for (int n = 1; n <= M.nnodes; ++n) {
        if (!(M.nodeflags[n] & NodeFlags::LIVE) ||
            M.nodekind[n] != static_cast<uint8_t>(EntityKind::Interior))
            continue;
        if (F.F && F.gradient)
            T.push_to_surface(M.pos[n], F.F, F.gradient, evaluator, scale_of(M, n));
        // Spacings refreshed where the node now stands on the wall.
        if (in_mapping && M.usenodescale) {
            double h = 0;
            front.region = 1;
            if (front.fspace_feature2(h, M.pos[n], evaluator)) M.nodescale[n] = h;
        }
        M.nodekind[n] = static_cast<uint8_t>(EntityKind::Face);
        M.nbdid[n] = F.number;
    }
    if (V.debug_level > 0) {
        char title[64];
        std::snprintf(title, sizeof title, "Face %d Layer %d", F.number, F.layer);
        M.pause_quit(title, 1);
    }
    front.destruct();
    return grown ? 1 : 0;
}

int DomainSpec::table_face(Face& F, CompMesh& V, int32_t L) {
    TRACE("DomainSpec::table_face");
    Domain& T = *volume_domain;
    CompMesh& M = *F.surface_mesh;
    const double tol = face_tolerance(*this);
    std::vector<int> bottom, top, up, down;
    auto append = [](std::vector<int>& list, int n) {
        if (list.empty() || list.back() != n) list.push_back(n);
    };
    auto prepend = [](std::vector<int>& list, int n) {
        if (list.empty() || list.front() != n) list.insert(list.begin(), n);
    };
    for (int q = 1; q <= F.loops.length; ++q) {
        const Loop& W = *T.loops[F.loops[q]];
        for (int k = 1; k <= W.edges.length; ++k) {
            const int32_t se = W.edges[k];
            const int32_t e = std::abs(se);
            if (e < 1 || e > V.enodelist.count) continue;
            const LVector& list = V.enodelist[e];
            const Edge& E = *T.edges[e];
            const int n = list.length;
            for (int i = 1; i <= n; ++i) {
                const int m = face_node(M, V, list[se < 0 ? n + 1 - i : i], tol);
                if (E.shape == edge_vline) {
                    if (se < 0) {
                        prepend(down, m);
                    } else {
                        append(up, m);
                    }
                } else if (E.sheet == L) {
                    append(bottom, m);
                } else {
                    prepend(top, m);
                }
            }
        }
    }
    if (bottom.empty()) return 1;
    if (down.empty()) down.push_back(bottom.front());
    if (up.empty()) up.push_back(bottom.back());
    if (down.front() != bottom.front())
        Dialog::askok(nullptr, "", "SIDEWALL LOOP IS NOT CLOSED!", dialog_information);

    PDEData* run = problem();
    const double g = 1.2;
    (void)run;
    std::vector<int> left = down, right;
    DVector dist("dist"), scal("scal");
    const int nb = static_cast<int>(bottom.size());
    for (int b = 2; b <= nb; ++b) {
        right.clear();
        if (b == nb) {
            right = up;
        } else {
            const int base = bottom[b - 1];
            right.push_back(base);
            if (!top.empty()) {
                const int cap = top[std::min<size_t>(b - 1, top.size() - 1)];
                const DPoint3 p = M.pos[base];
                const double h = M.pos[cap].z - p.z;
                if (h > 0) {
                    M.spreadout(dist, scal, DPoint3{scale_of(M, base), 0, scale_of(M, cap)}, 1, h,
                                g);
                    for (int i = 2; i < dist.length; ++i) {
                        const int m = M.make_node(DPoint3{p.x, p.y, p.z + dist[i]}, 0, tol);
                        if (M.usenodescale) M.nodescale[m] = scal[i];
                        M.nodekind[m] = static_cast<uint8_t>(EntityKind::Face);
                        M.nbdid[m] = F.number;
                        right.push_back(m);
                    }
                }
                if (cap != base) right.push_back(cap);
            }
        }
        // Join the two columns bottom up, always advancing the lower side.
        size_t i = 0, j = 0;
        while (i + 1 < left.size() || j + 1 < right.size()) {
            const double zl = i + 1 < left.size() ? M.pos[left[i + 1]].z : 1e37;
            const double zr = j + 1 < right.size() ? M.pos[right[j + 1]].z : 1e37;
            if (zr <= zl) {
                M.make_cell2(left[i], right[j], right[j + 1], 1);
                ++j;
            } else {
                M.make_cell2(left[i], right[j], left[i + 1], 1);
                ++i;
            }
        }
        left.swap(right);
    }
    M.resolve_nabors2();
    M.check_mesh("MONITOR 4b TableFace 3D_DOMAIN", 0, 0);
    return 1;
}

void DomainSpec::mirror_face_mesh(Face& F, Domain& T, CompMesh& V, Evaluator& evaluator) {
    TRACE("DomainSpec::mirror_face_mesh");
    (void)V;
    if (F.pimage < 1 || F.pimage > T.faces.count) return;
    const Face& master = *T.faces[F.pimage];
    const int32_t record = F.pimage2 > 0 ? F.pimage2 : master.pmaster;
    if (!master.surface_mesh || record < 1 || record > T.periodics.count) return;
    const Periodic& P = *T.periodics[record];
    CompMesh& M = *F.surface_mesh;
    M.copy_mesh(*master.surface_mesh, 0);
    LVector nears("nears");
    for (int n = 1; n <= M.nnodes; ++n) {
        DPoint3 mapped{};
        P.warp_to.apply(mapped, M.pos[n]);
        DPoint3 pushed = mapped;
        push_to_surface(pushed, F.F, F.gradient, evaluator, 0);
        const double off =
            std::hypot(pushed.x - mapped.x, pushed.y - mapped.y, pushed.z - mapped.z);
        if (off > tolerance.fuzz) {
            double reach = 0;
            M.node_nabors(nears, n);
            for (int k = 1; k <= nears.length; ++k) {
                const DPoint3& q = M.pos[nears[k]];
                reach = std::max(reach,
                                 std::hypot(q.x - M.pos[n].x, q.y - M.pos[n].y, q.z - M.pos[n].z));
            }
            if (off > 1e-4 * reach) Fatal_Error("Periodic faces don't match!");
        }
        M.pos[n] = pushed;
        if (M.nodekind[n] == static_cast<uint8_t>(EntityKind::Joint)) {
            if (const int32_t j = P.joint_pairs.lookup(M.nbdid[n])) M.nbdid[n] = j;
        } else if (M.nodekind[n] == static_cast<uint8_t>(EntityKind::Edge)) {
            if (const int32_t e = P.edge_pairs.lookup(M.nbdid[n])) M.nbdid[n] = e;
        }
    }
    const int32_t a = T.get_face_reference(master.number), b = T.get_face_reference(F.number);
    if ((a > 0) == (b > 0)) {
        // The same side of both faces faces inward: the copy must turn over.
        for (int c = 1; c <= M.ncells; ++c) {
            std::swap(M.nodix(c, 2), M.nodix(c, 3));
            std::swap(M.nabor(c, 2), M.nabor(c, 3));
        }
    }
    M.check_mesh("PERIODIC FACE", 0, 0);
    if (PDEData* run = problem()) run->service();
}
