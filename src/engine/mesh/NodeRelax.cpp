// Newton relaxation of one node against the barrier potential of its cells.
#include "mesh/NodeRelax.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "containers/DenseSolve.h"
#include "mesh/CoreMesh.h"

namespace {

/// Two doubles, or two 64-bit words, to a register: each operation acts on
/// both lanes as the scalar operation does, to the bit.
typedef double v2d __attribute__((vector_size(16)));
typedef uint64_t v2u __attribute__((vector_size(16)));

inline int next3(int j) {
    return j == 3 ? 1 : j + 1;
}

}  // namespace

void NodeRelax::construct(int, double V) {
    ratio = V;
    iterations = 0;
    corrections = 0;
    alpha = 1;
    for (;;) {
        const double E = std::exp(alpha);
        const double delta = (E * E / V - 2 * alpha * E + 1) / (2 * (1 - alpha) * E - (alpha + 1));
        alpha += delta;
        ++corrections;
        if (std::fabs(delta) <= 0.001) break;
    }
    quadcoef = alpha * std::exp(-alpha) / 2;
    minvalue = quadcoef + std::exp(-alpha);
}

void NodeRelax::destruct() {
    auto release = [](auto& v) {
        v.clear();
        v.shrink_to_fit();
    };
    release(sides2);
    release(ring2);
    release(ends2);
    release(ringat);
    release(sides3);
    release(ring3);
    release(ringat3);
    release(faces3);
    release(slot3);
    release(work3);
}

void NodeRelax::phi_slopes(double u, double& first, double& second) const {
    const double e = std::exp(-alpha * u);
    first = 2 * quadcoef * u - alpha * e;
    second = alpha * alpha * e + 2 * quadcoef;
}

int NodeRelax::side_ends2(const CoreMesh& M, int node, std::vector<int32_t>& ends) {
    const LVector& cells = M.nodecells[node];
    for (int i = 1; i <= cells.length; ++i) {
        const int c = cells[i];
        int j = 1;
        while (j <= 3 && M.nodix(c, j) != node) ++j;
        ends.push_back(M.nodix(c, next3(j)));
        ends.push_back(M.nodix(c, next3(next3(j))));
    }
    return cells.length;
}

void NodeRelax::relax_node2(int node, const DVector* h, double x) {
    ends2.clear();
    const int m = side_ends2(*mesh, node, ends2);
    relax_node2(node, ends2.data(), m, h, x);
}

void NodeRelax::relax_node2(int node, const int32_t* ends, int m, const DVector* h, double x) {
    CoreMesh& M = *mesh;
    iterations = 0;
    if (m == 0) return;
    if (static_cast<int>(sides2.size()) < m) {
        sides2.resize(m);
        ring2.resize(2 * static_cast<size_t>(m));
        ringat.resize(2 * static_cast<size_t>(m));
    }
    Side2* const side = sides2.data();
    int32_t* const ring_nodes = ring2.data();
    DPoint2* const ring_at = ringat.data();
    int rings = 0;
    // The ring keeps first appearances in cell order: the thin-sector sums
    // below add in that order.
    auto ring_add = [&](int v) {
        for (int r = 0; r < rings; ++r) {
            if (ring_nodes[r] == v) return;
        }
        ring_nodes[rings] = v;
        ring_at[rings] = {M.pos[v].x, M.pos[v].y};
        ++rings;
    };
    const bool scaled = h != nullptr && h->length >= M.nnodes && M.nnodes > 0;
    double total = 0;
    for (int i = 0; i < m; ++i) {
        const int a = ends[2 * i], b = ends[2 * i + 1];
        Side2& S = side[i];
        S.a = a;
        S.b = b;
        ring_add(a);
        ring_add(b);
        const double dx = M.pos[b].x - M.pos[a].x, dy = M.pos[b].y - M.pos[a].y;
        const double L = std::sqrt(dx * dx + dy * dy);
        S.nx = L > 0 ? -dy / L : 0;
        S.ny = L > 0 ? dx / L : 0;
        S.offset = S.nx * M.pos[a].x + S.ny * M.pos[a].y;
        S.nxx = S.nx * S.nx;
        S.nxy = S.nx * S.ny;
        S.nyy = S.ny * S.ny;
        S.scale = scaled ? ((*h)[a] + (*h)[node] + (*h)[b]) * (1.0 / 3) : 1.0;
        total += S.scale * x;
    }
    // Thin sectors: no scale beyond the spread of the ring about the side.
    for (int i = 0; i < m; ++i) {
        Side2& S = side[i];
        double D = 0;
        int k = 0;
        for (int r = 0; r < rings; ++r) {
            const int v = ring_nodes[r];
            if (v == 0 || v == S.a || v == S.b) continue;
            const double s = S.nx * ring_at[r].x + S.ny * ring_at[r].y - S.offset;
            D += s * s;
            ++k;
        }
        if (k > 0) S.scale = std::fmin(S.scale, std::sqrt(D * 0.5 / k));
    }
    const double mean = total / m;
    DPoint3& q = M.pos[node];
    for (;;) {
        ++iterations;
        double H11 = 0, H12 = 0, H22 = 0, G1 = 0, G2 = 0;
        // Read once: the exponential's call would otherwise reload them.
        const double qx = q.x, qy = q.y;
        for (int i = 0; i < m; ++i) {
            const Side2& S = side[i];
            const double d = S.scale;
            const double u = (S.nx * qx + S.ny * qy - S.offset) / d;
            double first = 0, second = 0;
            phi_slopes(u, first, second);
            const double g = second / (d * d);
            H11 += g * S.nxx;
            H12 += g * S.nxy;
            H22 += g * S.nyy;
            const double f = first / d;
            G1 -= f * S.nx;
            G2 -= f * S.ny;
        }
        const double det = H11 * H22 - H12 * H12;
        if (det == 0) break;
        double dx = 0, dy = 0;
        solve2x2(dx, dy, H11, H12, H12, H22, G1, G2);
        // Scales of 0 give no step at all: the node stays, the loop ends.
        if (!std::isfinite(dx) || !std::isfinite(dy)) break;
        q.x += dx;
        q.y += dy;
        if (std::sqrt(dx * dx + dy * dy) <= 0.001 * mean) break;
    }
}

int NodeRelax::face_nodes3(const CoreMesh& M, int node, std::vector<int32_t>& faces) {
    const LVector& cells = M.nodecells[node];
    // The cells' rows lie far apart: ask for them all before the first one
    // is read.
    for (int i = 1; i <= cells.length; ++i) __builtin_prefetch(&M.nodix(cells[i], 1));
    for (int i = 1; i <= cells.length; ++i) {
        const int c = cells[i];
        int j = 1;
        while (j < 4 && M.nodix(c, j) != node) ++j;
        int a = 0, b = 0, cc = 0;
        M.face_nodes(c, j, a, b, cc);
        faces.push_back(a);
        faces.push_back(b);
        faces.push_back(cc);
    }
    return cells.length;
}

void NodeRelax::relax_node3(int node, const DVector* h, double x) {
    faces3.clear();
    const int m = face_nodes3(*mesh, node, faces3);
    relax_node3(node, faces3.data(), m, h, x);
}

void NodeRelax::thin_sectors3(Side3* side, int m, const DPoint3* ring_at, int rings) {
    // Two cells to a vector, each lane over the ring in order: the same
    // sums as one cell at a time. A ring node on the face adds +0 through
    // its mask, which leaves the sum's bits alone (a sum of squares is never
    // -0).
    for (int i0 = 0; i0 < m; i0 += 2) {
        const Side3& S0 = side[i0];
        const Side3& S1 = side[i0 + 1 < m ? i0 + 1 : i0];
        const v2d nx = {S0.nx, S1.nx}, ny = {S0.ny, S1.ny}, nz = {S0.nz, S1.nz};
        const v2d off = {S0.offset, S1.offset};
        v2u on = {S0.on_face, S1.on_face};
        const v2u one = {1, 1};
        v2d D = {0, 0};
        for (int r = 0; r < rings; ++r) {
            const DPoint3 R = ring_at[r];
            const v2d s = nx * R.x + ny * R.y + nz * R.z - off;
            // All ones for a node off the face, else zero.
            const v2u keep = (on & one) - one;
            D += std::bit_cast<v2d>(std::bit_cast<v2u>(s * s) & keep);
            on >>= 1;
        }
        const int k0 = rings - std::popcount(S0.on_face);
        if (k0 > 0) side[i0].scale = std::fmin(S0.scale, std::sqrt(D[0] / k0));
        if (i0 + 1 < m) {
            const int k1 = rings - std::popcount(S1.on_face);
            if (k1 > 0) side[i0 + 1].scale = std::fmin(S1.scale, std::sqrt(D[1] / k1));
        }
    }
}

void NodeRelax::relax_node3(int node, const int32_t* faces, int m, const DVector* h, double x) {
    CoreMesh& M = *mesh;
    iterations = 0;
    if (m == 0) return;
    // Room for one padding record past the last cell.
    const size_t room = static_cast<size_t>(m) + 1;
    if (sides3.size() < room) {
        sides3.resize(room);
        ring3.resize(3 * room);
        ringat3.resize(3 * room);
        work3.resize(4 * room);
    }
    Side3* const side = sides3.data();
    double* const work = work3.data();
    int32_t* const ring_nodes = ring3.data();
    DPoint3* const ring_at = ringat3.data();
    if (slot3.size() <= static_cast<size_t>(M.nnodes)) slot3.resize(M.nnodes + 1, 0);
    int32_t* const slot = slot3.data();
    int rings = 0;
    // First appearances in cell order: the thin-sector sums add in that
    // order. A node's slot holds its place in the ring plus one while the
    // ring is built.
    auto ring_add = [&](int v) -> int {
        if (v == 0) return -1;
        if (slot[v] != 0) return slot[v] - 1;
        slot[v] = rings + 1;
        ring_nodes[rings] = v;
        ring_at[rings] = M.pos[v];
        return rings++;
    };
    const bool scaled = h != nullptr && h->length >= M.nnodes && M.nnodes > 0;
    const DPoint3 P = M.pos[node];
    double total = 0;
    for (int i = 0; i < m; ++i) {
        const int a = faces[3 * i], b = faces[3 * i + 1], cc = faces[3 * i + 2];
        Side3& S = side[i];
        S.a = a;
        S.b = b;
        S.c = cc;
        S.on_face = 0;
        for (const int r : {ring_add(a), ring_add(b), ring_add(cc)}) {
            if (r >= 0 && r < 64) S.on_face |= uint64_t{1} << r;
        }
        const DPoint3 &A = M.pos[a], &B = M.pos[b], &C = M.pos[cc];
        const DPoint3 u{B.x - A.x, B.y - A.y, B.z - A.z}, v{C.x - A.x, C.y - A.y, C.z - A.z};
        DPoint3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        const double L = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (L > 0) n = {n.x / L, n.y / L, n.z / L};
        double t = n.x * A.x + n.y * A.y + n.z * A.z;
        // Towards the node, whatever the face order.
        if (n.x * P.x + n.y * P.y + n.z * P.z - t < 0) {
            n = {-n.x, -n.y, -n.z};
            t = -t;
        }
        S.nx = n.x;
        S.ny = n.y;
        S.nz = n.z;
        S.offset = t;
        S.xx = n.x * n.x;
        S.xy = n.x * n.y;
        S.xz = n.x * n.z;
        S.yy = n.y * n.y;
        S.yz = n.y * n.z;
        S.zz = n.z * n.z;
        const double s = scaled ? ((*h)[a] + (*h)[b] + (*h)[cc]) * (1.0 / 3) * (*h)[node] : 1.0;
        S.scale = std::sqrt(s) * x;
        total += S.scale;
    }
    for (int r = 0; r < rings; ++r) slot[ring_nodes[r]] = 0;
    if (rings <= 64) {
        thin_sectors3(side, m, ring_at, rings);
    } else {
        // Rings this wide are rare: the plain sums, node by node.
        for (int i = 0; i < m; ++i) {
            Side3& S = side[i];
            double D = 0;
            int k = 0;
            for (int r = 0; r < rings; ++r) {
                const int v = ring_nodes[r];
                if (v == S.a || v == S.b || v == S.c) continue;
                const DPoint3& R = ring_at[r];
                const double s = S.nx * R.x + S.ny * R.y + S.nz * R.z - S.offset;
                D += s * s;
                ++k;
            }
            if (k > 0) S.scale = std::fmin(S.scale, std::sqrt(D / k));
        }
    }
    for (int i = 0; i < m; ++i) side[i].scale2 = side[i].scale * side[i].scale;
    side[m] = Side3{};
    side[m].scale = side[m].scale2 = 1;
    const double mean = total / m;
    const double alpha2 = alpha * alpha, quad2 = 2 * quadcoef, minus_alpha = -alpha;
    DPoint3& q = M.pos[node];
    for (;;) {
        ++iterations;
        // Read once: the exponential's call would otherwise reload them.
        const double qx = q.x, qy = q.y, qz = q.z;
        // The divisions two cells to a vector, the exponentials between,
        // then the sums in cell order: a call among the sums would send
        // every one of them to memory and back. The odd cell out pairs
        // with the padding record, whose lane is dropped.
        double* const U = work;
        double* const E = work + room;
        double* const Gs = work + 2 * room;
        double* const Fs = work + 3 * room;
        for (int i = 0; i < m; i += 2) {
            const Side3 &S0 = side[i], &S1 = side[i + 1];
            const v2d nx = {S0.nx, S1.nx}, ny = {S0.ny, S1.ny}, nz = {S0.nz, S1.nz};
            const v2d off = {S0.offset, S1.offset}, d = {S0.scale, S1.scale};
            const v2d u = (nx * qx + ny * qy + nz * qz - off) / d;
            U[i] = u[0];
            U[i + 1] = u[1];
        }
        for (int i = 0; i < m; ++i) E[i] = std::exp(minus_alpha * U[i]);
        for (int i = 0; i < m; i += 2) {
            const Side3 &S0 = side[i], &S1 = side[i + 1];
            const v2d u = {U[i], U[i + 1]}, e = {E[i], E[i + 1]};
            const v2d d = {S0.scale, S1.scale}, dd = {S0.scale2, S1.scale2};
            const v2d g = (alpha2 * e + quad2) / dd;
            const v2d f = (quad2 * u - alpha * e) / d;
            Gs[i] = g[0];
            Gs[i + 1] = g[1];
            Fs[i] = f[0];
            Fs[i + 1] = f[1];
        }
        double Hxx = 0, Hxy = 0, Hxz = 0, Hyy = 0, Hyz = 0, Hzz = 0, G0 = 0, G1 = 0, G2 = 0;
        for (int i = 0; i < m; ++i) {
            const Side3& S = side[i];
            const double g = Gs[i], f = Fs[i];
            // n n^T is symmetric to the bit: six sums serve all nine entries.
            Hxx += g * S.xx;
            Hxy += g * S.xy;
            Hxz += g * S.xz;
            Hyy += g * S.yy;
            Hyz += g * S.yz;
            Hzz += g * S.zz;
            G0 -= f * S.nx;
            G1 -= f * S.ny;
            G2 -= f * S.nz;
        }
        hessian[0][0] = Hxx, hessian[0][1] = Hxy, hessian[0][2] = Hxz;
        hessian[1][0] = Hxy, hessian[1][1] = Hyy, hessian[1][2] = Hyz;
        hessian[2][0] = Hxz, hessian[2][1] = Hyz, hessian[2][2] = Hzz;
        double dx = 0, dy = 0, dz = 0;
        if (solve3x3(dx, dy, dz, Hxx, Hxy, Hxz, Hxy, Hyy, Hyz, Hxz, Hyz, Hzz, G0, G1, G2) == 0)
            break;
        // Scales of 0 give no step at all: the node stays, the loop ends.
        if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dz)) break;
        q.x += dx;
        q.y += dy;
        q.z += dz;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) <= 0.001 * mean) break;
    }
}
