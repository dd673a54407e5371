// Sidewall face meshes from the nodes already on their boundary: columns of
// nodes joined into triangles for a regular mesh.
#include <algorithm>
#include <cmath>
#include <vector>

#include "control/Dialog.h"
#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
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

}  // namespace

int DomainSpec::table_face(Face& F, CompMesh& V, int32_t L) {
    TRACE("DomainSpec::table_face");
    Domain& T = *volume_domain;
    CompMesh& M = *F.surface_mesh;
    const double tol = tolerance.fuzz > 0 ? tolerance.fuzz : 1e-9 * std::max(1.0, max_cell);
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
