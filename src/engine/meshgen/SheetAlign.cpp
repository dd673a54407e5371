// Coinciding edges of neighbouring sheet meshes made to carry identical
// boundary nodes: before the sheets are meshed the shorter node list grows
// to the longer one, and after refinement the two lists are walked in step
// and the longer segment is split where they part.
#include <cmath>
#include <cstdio>

#include "domain/DomainSpec.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CoreRefine.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

double distance(const DPoint3& a, const DPoint3& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

double scale_of(const CompMesh& M, int n) {
    return M.usenodescale && n <= M.nodescale.length ? M.nodescale[n] : 0;
}

void set_scale(CompMesh& M, int n, double s) {
    if (M.usenodescale && n <= M.nodescale.length) M.nodescale[n] = s;
}

bool has_list(const CompMesh& M, int e) {
    return e >= 1 && e <= M.enodelist.count && M.enodelist[e].length >= 2;
}

/// The short list S of mesh P (edge id p) grows to the length of the long
/// list L of mesh Q: its interior nodes take L's positions and scales, and
/// L's remaining interior nodes are made in P before S's end node.
void grow_list(CompMesh& P, LVector& S, int p, const CompMesh& Q, const LVector& L) {
    const int n = S.length;
    for (int q = 2; q <= n - 1; ++q) {
        P.pos[S[q]] = Q.pos[L[q]];
        set_scale(P, S[q], scale_of(Q, L[q]));
    }
    const int32_t end = S[n];
    for (int q = n; q <= L.length - 1; ++q) {
        const int v = P.new_node(Q.pos[L[q]], p);
        P.nodekind[v] = static_cast<uint8_t>(EntityKind::Edge);
        P.nbdid[v] = p;
        set_scale(P, v, scale_of(Q, L[q]));
        if (q == n) {
            S[n] = v;
        } else {
            S.push(v);
        }
    }
    if (L.length > n) S.push(end);
}

/// The new boundary node halfway between u and v of mesh M, by splitting
/// the cell that holds both across their side; 0 when none does.
int split_segment(CompMesh& M, int u, int v, int edge) {
    const int c = M.common_cell(u, v);
    if (c < 1) return 0;
    int k = 0;
    for (int i = 1; i <= 3; ++i) {
        const int n = M.nodix(c, i);
        if (n != u && n != v) k = i;
    }
    if (!k) return 0;
    const int b = M.nabor(c, k) > 0 ? M.nabor(c, k) : 0;
    int kb = 0;
    if (b) {
        for (int i = 1; i <= 3; ++i) {
            const int n = M.nodix(b, i);
            if (n != u && n != v) kb = i;
        }
    }
    const int w = CoreRefine::split_cell2(M, c, k, b, kb);
    if (w < 1) return 0;
    M.nodekind[w] = static_cast<uint8_t>(EntityKind::Edge);
    M.nbdid[w] = edge;
    set_scale(M, w, 0.5 * (scale_of(M, u) + scale_of(M, v)));
    return w;
}

}  // namespace

void DomainSpec::align_edges(int32_t k, bool upward) {
    TRACE("DomainSpec::align_edges");
    CompMesh* M1 = sheet_mesh(k);
    CompMesh* M2 = sheet_mesh(k + 1);
    if (!M1 || !M2) return;
    const Domain& D1 = *sheet_domains[k];
    const Domain& D2 = *sheet_domains[k + 1];
    for (int32_t i = 1; i <= D1.edges.count; ++i) {
        if (!D1.edges[i]->is(edge_alive) || !has_list(*M1, i)) continue;
        const int32_t shared = sheetedgemap.at(k, i);
        if (!shared) continue;
        for (int32_t j = 1; j <= D2.edges.count; ++j) {
            if (!D2.edges[j]->is(edge_alive) || sheetedgemap.at(k + 1, j) != shared) continue;
            if (!has_list(*M2, j)) continue;
            LVector& A = M1->enodelist[i];
            LVector& B = M2->enodelist[j];
            if (B.length < A.length) {
                grow_list(*M2, B, j, *M1, A);
            } else if (A.length < B.length) {
                grow_list(*M1, A, i, *M2, B);
            } else if (upward) {
                for (int q = 2; q <= A.length - 1; ++q) {
                    M2->pos[B[q]] = M1->pos[A[q]];
                    set_scale(*M2, B[q], scale_of(*M1, A[q]));
                }
            } else {
                for (int q = 2; q <= A.length - 1; ++q) {
                    M1->pos[A[q]] = M2->pos[B[q]];
                    set_scale(*M1, A[q], scale_of(*M2, B[q]));
                }
            }
        }
    }
}

void DomainSpec::align_edges(int32_t L) {
    TRACE("DomainSpec::align_edges");
    CompMesh* M1 = sheet_mesh(L);
    CompMesh* M2 = sheet_mesh(L + 1);
    if (!M1 || !M2) return;
    const Domain& D1 = *sheet_domains[L];
    const Domain& D2 = *sheet_domains[L + 1];
    for (int32_t i = 1; i <= D1.edges.count; ++i) {
        if (!D1.edges[i]->is(edge_alive) || !has_list(*M1, i)) continue;
        const int32_t shared = sheetedgemap.at(L, i);
        if (!shared) continue;
        for (int32_t j = 1; j <= D2.edges.count; ++j) {
            if (!D2.edges[j]->is(edge_alive) || sheetedgemap.at(L + 1, j) != shared) continue;
            if (!has_list(*M2, j)) continue;
            LVector& A = M1->enodelist[i];
            LVector& B = M2->enodelist[j];
            // Paths that stay apart would be split without end: the walk of
            // one pair makes at most 16 splits per node it started with.
            const int limit = 16 * (A.length + B.length);
            int splits = 0;
            int p = 1, q = 1;
            while (p < A.length && q < B.length) {
                const DPoint3& a0 = M1->pos[A[p]];
                const DPoint3& a1 = M1->pos[A[p + 1]];
                const DPoint3& b0 = M2->pos[B[q]];
                const DPoint3& b1 = M2->pos[B[q + 1]];
                const double la = distance(a0, a1), lb = distance(b0, b1);
                const double m = std::max(la, lb);
                if (distance(a1, b1) < 0.01 * m) {
                    ++p;
                    ++q;
                    continue;
                }
                if (splits >= limit) {
                    if (ThreadContext* ctx = current_context(); ctx && ctx->out)
                        std::fprintf(ctx->out, "ALIGN_EDGES split limit on edge %d\n", shared);
                    break;
                }
                // The upper segment is split unless it is clearly the shorter.
                const bool upper = lb >= 0.99 * la;
                CompMesh& M = upper ? *M2 : *M1;
                LVector& list = upper ? B : A;
                const int at = upper ? q : p;
                const DPoint3 other = upper ? a1 : b1;
                const int w = split_segment(M, list[at], list[at + 1], upper ? j : i);
                if (!w) break;
                ++splits;
                if (distance(M.pos[w], other) < 0.1 * m) M.pos[w] = other;
                list.insert_at(at + 1, w);
            }
        }
    }
}
