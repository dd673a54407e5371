// Newton relaxation of one node against the barrier potential of its cells.
#include "mesh/NodeRelax.h"

#include <algorithm>
#include <cmath>

#include "containers/DenseSolve.h"
#include "mesh/CoreMesh.h"

namespace {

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
    hessians.assign(100, {});
}

void NodeRelax::destruct() {
    hessians.clear();
    hessians.shrink_to_fit();
    planes3.clear();
    scales.release();
    planeoffsets.release();
    sidea.release();
    sideb.release();
    sidec.release();
    ring.release();
    sides2.clear();
    sides2.shrink_to_fit();
    ring2.clear();
    ring2.shrink_to_fit();
    ends2.clear();
    ends2.shrink_to_fit();
    ringat.clear();
    ringat.shrink_to_fit();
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

void NodeRelax::relax_node3(int node, const DVector* h, double x) {
    CoreMesh& M = *mesh;
    const LVector& cells = M.nodecells[node];
    const int m = cells.length;
    iterations = 0;
    if (m == 0) return;
    scales.resize(m, m);
    sidea.resize(m, m);
    sideb.resize(m, m);
    sidec.resize(m, m);
    planeoffsets.resize(m, m);
    planes3.assign(m + 1, DPoint3{0, 0, 0});
    if (static_cast<int>(hessians.size()) < m) hessians.assign(m + 20, {});
    ring.resize(0, 3 * m);
    const bool scaled = h != nullptr && h->length >= M.nnodes && M.nnodes > 0;
    double total = 0;
    for (int i = 1; i <= m; ++i) {
        const int c = cells[i];
        int j = 1;
        while (j <= 4 && M.nodix(c, j) != node) ++j;
        int a = 0, b = 0, cc = 0;
        M.face_nodes(c, j, a, b, cc);
        sidea[i] = a;
        sideb[i] = b;
        sidec[i] = cc;
        ring.push_unique(a);
        ring.push_unique(b);
        ring.push_unique(cc);
        const DPoint3 &A = M.pos[a], &B = M.pos[b], &C = M.pos[cc];
        const DPoint3 u{B.x - A.x, B.y - A.y, B.z - A.z}, v{C.x - A.x, C.y - A.y, C.z - A.z};
        DPoint3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        const double L = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (L > 0) n = {n.x / L, n.y / L, n.z / L};
        double t = n.x * A.x + n.y * A.y + n.z * A.z;
        // Towards the node, whatever the face order.
        const DPoint3& P = M.pos[node];
        if (n.x * P.x + n.y * P.y + n.z * P.z - t < 0) {
            n = {-n.x, -n.y, -n.z};
            t = -t;
        }
        planes3[i] = n;
        planeoffsets[i] = t;
        hessians[i - 1] = {n.x * n.x, n.x * n.y, n.x * n.z, n.y * n.x, n.y * n.y,
                           n.y * n.z, n.z * n.x, n.z * n.y, n.z * n.z};
        const double s = scaled ? ((*h)[a] + (*h)[b] + (*h)[cc]) * (1.0 / 3) * (*h)[node] : 1.0;
        scales[i] = std::sqrt(s) * x;
        total += scales[i];
    }
    // The ring's positions side by side, and four cells' sums at a time,
    // each over the ring in order: the same sums, read from one short array
    // and without one long chain of dependent additions.
    const int nring = ring.length;
    ringat3.resize(nring + 1);
    for (int r = 1; r <= nring; ++r) ringat3[r] = ring[r] != 0 ? M.pos[ring[r]] : DPoint3{0, 0, 0};
    constexpr int lanes = 4;
    for (int i0 = 1; i0 <= m; i0 += lanes) {
        const int w = std::min(lanes, m - i0 + 1);
        double D[lanes] = {}, px[lanes] = {}, py[lanes] = {}, pz[lanes] = {}, off[lanes] = {};
        int k[lanes] = {}, a[lanes] = {}, b[lanes] = {}, c[lanes] = {};
        for (int t = 0; t < w; ++t) {
            const int i = i0 + t;
            a[t] = sidea[i], b[t] = sideb[i], c[t] = sidec[i];
            px[t] = planes3[i].x, py[t] = planes3[i].y, pz[t] = planes3[i].z;
            off[t] = planeoffsets[i];
        }
        for (int r = 1; r <= nring; ++r) {
            const int v = ring[r];
            if (v == 0) continue;
            const DPoint3& R = ringat3[r];
            for (int t = 0; t < w; ++t) {
                if (v == a[t] || v == b[t] || v == c[t]) continue;
                const double s = px[t] * R.x + py[t] * R.y + pz[t] * R.z - off[t];
                D[t] += s * s;
                ++k[t];
            }
        }
        for (int t = 0; t < w; ++t) {
            if (k[t] > 0) scales[i0 + t] = std::fmin(scales[i0 + t], std::sqrt(D[t] / k[t]));
        }
    }
    const double mean = total / m;
    DPoint3& q = M.pos[node];
    for (;;) {
        ++iterations;
        double H[9] = {}, G[3] = {};
        for (int i = 1; i <= m; ++i) {
            const DPoint3& n = planes3[i];
            const double d = scales[i];
            const double u = (n.x * q.x + n.y * q.y + n.z * q.z - planeoffsets[i]) / d;
            double first = 0, second = 0;
            phi_slopes(u, first, second);
            const double g = second / (d * d);
            // Written out so that the sums stay in registers.
            const std::array<double, 9>& n2 = hessians[i - 1];
            H[0] += g * n2[0], H[1] += g * n2[1], H[2] += g * n2[2];
            H[3] += g * n2[3], H[4] += g * n2[4], H[5] += g * n2[5];
            H[6] += g * n2[6], H[7] += g * n2[7], H[8] += g * n2[8];
            const double f = first / d;
            G[0] -= f * n.x;
            G[1] -= f * n.y;
            G[2] -= f * n.z;
        }
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) hessian[r][c] = H[3 * r + c];
        double dx = 0, dy = 0, dz = 0;
        if (solve3x3(dx, dy, dz, H[0], H[1], H[2], H[3], H[4], H[5], H[6], H[7], H[8], G[0], G[1],
                     G[2]) == 0)
            break;
        // Scales of 0 give no step at all: the node stays, the loop ends.
        if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dz)) break;
        q.x += dx;
        q.y += dy;
        q.z += dz;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) <= 0.001 * mean) break;
    }
}
