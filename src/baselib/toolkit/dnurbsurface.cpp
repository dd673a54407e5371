/*
 * Builds the control net of a tensor-product B-spline surface from a rectangular table and
 * evaluates that net, or nets handed in by the caller, with mixed partial derivatives. Fitting
 * first sets one basis per axis from the abscissae; degree 1 then copies the table into the net,
 * while degree 3 states the data and natural end conditions as one sparse system whose solution is
 * written into the net. Evaluation needs both bases set: it finds a span and a basis table for
 * each axis, then sums the control points those spans reach. Rational results divide these sums by
 * the weight sum, using the quotient rule for derivatives.
 */
#include "toolkit/dnurbsurface.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "containers/WorkPool.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"
#include "toolkit/CGStrategy.h"
#include "toolkit/SparseCG.h"

namespace {

// Raised here for negative orders only; orders that are too high are lowered instead.
[[noreturn]] void order_error() {
    throw RTException("Derivative order not supported", stop_exec);
}

/// Element (i, j, k) of a net: row (i - 1) P + j of the tensor's matrix.
inline double net_at(const DTensor3& t, int i, int j, int k) {
    // The stride is the tensor's own P, so P must equal the v basis count for spans to address the
    // right rows; the callers compare both before reading.
    return t((i - 1) * t.P + j, k);
}

/// The unknown vector of the cubic fit: a view of the net's storage, so the
/// solver writes the control points in place. Detached when it goes.
class NetView {
public:
    // The net must keep its storage while the view exists, and must have one component, so that
    // unknown (i - 1) nv + j of the system is also row (i - 1) nv + j of the net.
    NetView(DTensor3& net, int n) {
        // One element before the first, because the vector counts from 1: v[1] is then net(1, 1).
        v.data = &net(1, 1) - 1;
        v.length = n;
        v.limit = n;
        v.ref = 1;
    }
    ~NetView() {
        // This body runs before the destructor of v, which therefore finds an empty vector and not
        // the net's storage.
        v.ref = 0;
        v.data = nullptr;
        v.length = 0;
        v.limit = 0;
    }
    NetView(const NetView&) = delete;
    NetView& operator=(const NetView&) = delete;

    DVector v;
};

/// One control row (or column) of the cubic fit along an axis: either a data
/// line (the stencil of the values at one abscissa, or the identity at an
/// end) or a natural-condition line (the second-derivative stencil at an end).
struct FitLine {
    // The default is a natural-condition line, whose right-hand side is 0.
    bool data = false;
    int point = 0;  ///< Data lines: the abscissa index.
    int first = 0;  ///< Control index of the stencil's first weight.
    int size = 0;
    // Weights of controls first to first + size - 1; entries from size on are not read.
    double w[3] = {};
};

/// The nb = N + 2 lines of one axis with data abscissae a[1..N].
std::vector<FitLine> fit_lines(const dnurbbasis& basis, const DVector& a) {
    // Lines run in the order data, natural, interior data, natural, data. With this order the
    // stencil of line i includes control i itself, so a row of the system has an entry on its
    // diagonal.
    const int N = a.length;
    const int nb = N + 2;
    // Slot 0 stays unused so that line numbers match the control indices, which start at 1.
    std::vector<FitLine> lines(nb + 1);
    BasisValues B;
    lines[1] = FitLine{true, 1, 1, 1, {1, 0, 0}};
    basis.basis_d2(B, a[1], 1);
    // Second derivatives at the clamped start involve controls 1 to 3 only; the fourth basis
    // function has none there, so B[3] is dropped.
    lines[2] = FitLine{false, 0, 1, 3, {B[0], B[1], B[2]}};
    for (int k = 2; k <= N - 1; ++k) {
        basis.basis(B, a[k], k);
        lines[k + 1] = FitLine{true, k, k, 3, {B[0], B[1], B[2]}};
    }
    // The last abscissa is the right end of span N - 1, which reaches controls N - 1 to N + 2.
    // B[0] has no second derivative there, so the stencil starts at B[1] and control N: with N = 5
    // it covers 5, 6 and 7.
    basis.basis_d2(B, a[N], N - 1);
    lines[nb - 1] = FitLine{false, 0, N, 3, {B[1], B[2], B[3]}};
    lines[nb] = FitLine{true, N, nb, 1, {1, 0, 0}};
    return lines;
}

}  // namespace

// ---- fits ------------------------------------------------------------------------------

void dnurbsurface::fit(const DVector& X, const DVector& Y, const DVector2& grid, int p,
                       int end_mode) {
    TRACE("dnurbsurface::fit");
    if (p != 1 && p != 3) trap("Unimplemented Nurb Degree");
    const int nx = X.length;
    const int ny = Y.length;
    // The table has one row per Y value, indexed grid[j][i] with y first. Rows may be longer than
    // X; the surplus is ignored.
    if (grid.count != ny) uncle("Size Mismatch");
    for (int j = 1; j <= ny; ++j) {
        if (grid[j].length < nx) uncle("Size Mismatch");
    }
    if (p == 3) {
        interpolate(X, Y, grid, end_mode);
        return;
    }
    // At degree 1 the surface passes through its control points, so the table values are the net
    // and no system is solved.
    u_basis.set_from_knots(X, 1, end_mode);
    v_basis.set_from_knots(Y, 1, end_mode);
    net.Create(nx, ny, 1, 0);
    for (int i = 1; i <= nx; ++i) {
        for (int j = 1; j <= ny; ++j) net((i - 1) * ny + j, 1) = grid[j][i];
    }
}

// Writes the net in place and uses the member matrix as scratch, so no other thread may evaluate
// or fit this surface meanwhile.
void dnurbsurface::interpolate(const DVector& X, const DVector& Y, const DVector2& grid,
                               int /*end_mode*/) {
    TRACE("dnurbsurface::interpolate");
    // The natural bicubic needs clamped ends: its corner and edge control
    // points are data, which the identity lines of the system state.
    u_basis.set_for_data(X, 3, 0);
    v_basis.set_for_data(Y, 3, 0);
    const int nu = u_basis.count;
    const int nv = v_basis.count;
    const int n = nu * nv;
    net.Create(nu, nv, 1, 0);
    DVector rhs(n);
    try {
        assemble(rhs, X, Y, grid);
        // Declaration order matters: the strategy holds a pointer to the pool and the solver holds
        // one to the strategy, so destruction in reverse order keeps each pointer valid while it
        // is needed.
        DVectorPool pool(20);
        CGStrategy strategy(&pool, nullptr, nullptr);
        SparseCG solver;
        solver.set_matrix(&system, "dnurbsurface");
        solver.set_strategy(&strategy);
        NetView unknowns(net, n);
        const int32_t status = solver.cg(unknowns.v, rhs);
        // A failed solve is logged, not raised; the net then holds what the solver left in it.
        if (status != cg_status::Ok) {
            Log::write_current_flush("Spline surface fit: solver status %d (%s)\n", status,
                                     SparseCG::status_name(status));
        }
    } catch (...) {
        // The matrix is a member and outlives this call, so its storage has to be given back on
        // the error path as well as on the normal one.
        system.release();
        throw;
    }
    system.release();
}

void dnurbsurface::assemble(DVector& rhs, const DVector& X, const DVector& Y,
                            const DVector2& grid) {
    TRACE("dnurbsurface::assemble");
    const std::vector<FitLine> along_x = fit_lines(u_basis, X);
    const std::vector<FitLine> along_y = fit_lines(v_basis, Y);
    // These sizes must equal the basis counts used to create the net. Four X and three Y values
    // give nu = 6, nv = 5 and n = 30, and control (2, 3) is unknown 8.
    const int nu = X.length + 2;
    const int nv = Y.length + 2;
    const int n = nu * nv;
    system.construct1(n, n, n);
    if (rhs.length != n) rhs.resize(n, -1);
    // Natural-condition rows never set their right-hand side and depend on this zero.
    rhs.fill(0);
    auto unknown = [nv](int i, int j) { return (i - 1) * nv + j; };
    for (int i = 1; i <= nu; ++i) {
        const FitLine& lx = along_x[i];
        for (int j = 1; j <= nv; ++j) {
            const FitLine& ly = along_y[j];
            const int row = unknown(i, j);
            // Two data lines meet at a table point: the surface value there is the product of both
            // stencils, at most 3 x 3 = 9 entries, and must equal the table value.
            if (lx.data && ly.data) {
                for (int a = 0; a < lx.size; ++a) {
                    for (int b = 0; b < ly.size; ++b) {
                        system.add_entry(row, unknown(lx.first + a, ly.first + b), 0,
                                         lx.w[a] * ly.w[b]);
                    }
                }
                rhs[row] = grid[ly.point][lx.point];
                continue;
            }
            // The x condition is stated for control column j alone, without the y weights: the
            // second-derivative stencil across that column sums to 0.
            if (!lx.data) {
                for (int a = 0; a < lx.size; ++a) {
                    system.add_entry(row, unknown(lx.first + a, j), 0, lx.w[a]);
                }
            }
            // The y condition of control row i; in a row that already holds
            // the x condition both share the one equation.
            if (!ly.data) {
                // In the four rows where both lines are natural, such as (2, 2), the two stencils
                // cross at the row's own unknown. It is added twice and the terms must accumulate;
                // the equation sets the sum of both conditions to 0.
                for (int b = 0; b < ly.size; ++b) {
                    system.add_entry(row, unknown(i, ly.first + b), 0, ly.w[b]);
                }
            }
        }
    }
}

// ---- evaluation --------------------------------------------------------------------------

int dnurbsurface::lowered(int d, int cap) const {
    if (d < 0) order_error();
    // One order serves both axes, so the smaller degree limits it: a request for order 3 on a
    // bilinear surface becomes 1.
    return std::min({d, static_cast<int>(u_basis.degree), static_cast<int>(v_basis.degree), cap});
}

std::array<int, 2> dnurbsurface::locate(NurbTable& tu, NurbTable& tv, DPoint3& point, int d) {
    // Worker threads share the record: the bits are ORed in atomically, the
    // coordinates are whole-word stores.
    std::atomic_ref<int32_t> flags(range_flags);
    const int ku = u_basis.locate(point.x);
    if (std::atomic_ref<int32_t>(u_basis.range_mark).load(std::memory_order_relaxed)) {
        // Relaxed stores keep each word whole but do not tie the coordinate to its bit; with
        // several threads the two may come from different calls.
        std::atomic_ref<double>(range_x).store(
            std::atomic_ref<double>(u_basis.range_value).load(std::memory_order_relaxed),
            std::memory_order_relaxed);
        flags.fetch_or(1, std::memory_order_relaxed);
    }
    const int kv = v_basis.locate(point.y);
    if (std::atomic_ref<int32_t>(v_basis.range_mark).load(std::memory_order_relaxed)) {
        std::atomic_ref<double>(range_y).store(
            std::atomic_ref<double>(v_basis.range_value).load(std::memory_order_relaxed),
            std::memory_order_relaxed);
        flags.fetch_or(2, std::memory_order_relaxed);
    }
    // The tables come after the span searches, since they need the span index and the coordinate
    // as the search leaves it.
    u_basis.basis_table(tu, ku, d, point.x);
    v_basis.basis_table(tv, kv, d, point.y);
    return {ku, kv};
}

void dnurbsurface::value(DVector& out, DPoint3& point, const DTensor3& ctrl) {
    if (ctrl.K != u_basis.count || ctrl.P != v_basis.count) uncle("Size Mismatch");
    NurbTable tu, tv;
    const auto [ku, kv] = locate(tu, tv, point, 0);
    out.fill(0);
    // The output keeps its length: surplus components stay 0 and surplus net components are
    // skipped.
    const int components = std::min(out.length, ctrl.J);
    for (int a = 0; a <= u_basis.degree; ++a) {
        for (int b = 0; b <= v_basis.degree; ++b) {
            const double f = tu[a][0] * tv[b][0];
            for (int k = 1; k <= components; ++k) out[k] += f * net_at(ctrl, ku + a, kv + b, k);
        }
    }
}

void dnurbsurface::derivatives(DTensor3& out, DPoint3& point, const DTensor3& ctrl, int d) {
    if (ctrl.K != u_basis.count || ctrl.P != v_basis.count) uncle("Size Mismatch");
    // The lowered order also sets the output's shape, so callers must take the stride from the
    // result, not from the order they asked for. For d = 2, the entry r = 1, s = 2 is row 1 * 3 +
    // 2 + 1 = 6.
    d = lowered(d, 3);
    NurbTable tu, tv;
    const auto [ku, kv] = locate(tu, tv, point, d);
    const int J = ctrl.J;
    out.Resize(d + 1, d + 1, J, 0);
    out.fill(0);
    for (int a = 0; a <= u_basis.degree; ++a) {
        for (int b = 0; b <= v_basis.degree; ++b) {
            for (int k = 1; k <= J; ++k) {
                const double c = net_at(ctrl, ku + a, kv + b, k);
                for (int r = 0; r <= d; ++r) {
                    for (int s = 0; s <= d; ++s)
                        out(r * (d + 1) + s + 1, k) += tu[a][r] * tv[b][s] * c;
                }
            }
        }
    }
}

// ---- variants ----------------------------------------------------------------------------

template <size_t D>
void dnurbsurface::sums(SurfaceDerivatives<D>& out, std::span<const std::array<double, D>> P,
                        DPoint3& point, int d, bool weighted) {
    // Expects an order already lowered to at most 3, and does not check it. Entries above d come
    // out as 0.
    const int nv = v_basis.count;
    // The product is formed in 64 bits so that large counts cannot overflow the comparison.
    if (static_cast<int64_t>(P.size()) < static_cast<int64_t>(u_basis.count) * nv) {
        uncle("Size Mismatch");
    }
    NurbTable tu, tv;
    const auto [ku, kv] = locate(tu, tv, point, d);
    for (auto& row : out) {
        for (auto& entry : row) entry.fill(0);
    }
    for (int a = 0; a <= u_basis.degree; ++a) {
        for (int b = 0; b <= v_basis.degree; ++b) {
            // The span counts from 0 while spans and controls count from 1. With nv = 5, ku = 2,
            // kv = 1, a = 1 and b = 2 the index is 2 * 5 + 2 = 12.
            const std::array<double, D>& q = P[(ku + a - 1) * nv + (kv + b - 1)];
            const double w = weighted ? q[D - 1] : 1.0;
            for (int r = 0; r <= d; ++r) {
                for (int s = 0; s <= d; ++s) {
                    const double f = tu[a][r] * tv[b][s] * w;
                    std::array<double, D>& o = out[r][s];
                    if (weighted) {
                        for (size_t c = 0; c + 1 < D; ++c) o[c] += f * q[c];
                        // The weight is already inside f, so it is added once, not multiplied
                        // again. A point (3, 2) with basis product 0.5 gives f = 1 and adds 3 to
                        // the value sum and 1 to the weight sum.
                        o[D - 1] += f;
                    } else {
                        for (size_t c = 0; c < D; ++c) o[c] += f * q[c];
                    }
                }
            }
        }
    }
}

template <size_t D>
void dnurbsurface::rational(SurfaceDerivatives<D - 1>& out,
                            std::span<const std::array<double, D>> P, DPoint3& point, int d) {
    // The cap is 2 because the binomial table below ends there; third-order entries stay 0 even
    // for a cubic surface.
    d = lowered(d, 2);
    SurfaceDerivatives<D> h;
    sums<D>(h, P, point, d, true);
    for (auto& row : out) {
        for (auto& entry : row) entry.fill(0);
    }
    static constexpr double binomial[3][3] = {{1, 0, 0}, {1, 1, 0}, {1, 2, 1}};
    const double w0 = h[0][0][D - 1];
    // A weight sum of exactly 0 leaves the weighted sum undivided.
    const double divisor = w0 != 0 ? w0 : 1.0;
    // The quotient rule: A^(k,l) = Σ C(k,i) C(l,j) W^(i,j) R^(k-i,l-j); each
    // R^(k,l) needs only those of lower orders, found earlier in this order.
    for (int k = 0; k <= d; ++k) {
        for (int l = 0; l <= d; ++l) {
            for (size_t c = 0; c + 1 < D; ++c) {
                double v = h[k][l][c];
                for (int i = 0; i <= k; ++i) {
                    for (int j = 0; j <= l; ++j) {
                        // This term is the wanted derivative times the weight sum itself; it stays
                        // on the left and is resolved by the division. With A = 6, W = 2, A' = 5
                        // and W' = 1, the value is 3 and the derivative (5 - 1 * 3) / 2 = 1.
                        if (i == 0 && j == 0) continue;
                        v -=
                            binomial[k][i] * binomial[l][j] * h[i][j][D - 1] * out[k - i][l - j][c];
                    }
                }
                out[k][l][c] = v / divisor;
            }
        }
    }
}

namespace {

// Reinterprets the caller's doubles without copying, relying on an array of one double having the
// size of a double; the result is valid only as long as P's storage.
std::span<const std::array<double, 1>> as_points(std::span<const double> P) {
    return {reinterpret_cast<const std::array<double, 1>*>(P.data()), P.size()};
}

template <size_t D>
void copy_scalar(ScalarDerivatives& out, const SurfaceDerivatives<D>& from) {
    // Copies all 16 entries, so orders that were not computed reach the caller as 0.
    for (int r = 0; r < 4; ++r) {
        for (int s = 0; s < 4; ++s) out[r][s] = from[r][s][0];
    }
}

}  // namespace

double dnurbsurface::value_scalar(std::span<const double> P, DPoint3& point) {
    SurfaceDerivatives<1> h;
    sums<1>(h, as_points(P), point, 0, false);
    return h[0][0][0];
}

void dnurbsurface::derivs_scalar(ScalarDerivatives& out, std::span<const double> P, DPoint3& point,
                                 int d) {
    SurfaceDerivatives<1> h;
    // The order is lowered here because the summing routine takes it as given.
    sums<1>(h, as_points(P), point, lowered(d, 3), false);
    copy_scalar(out, h);
}

std::array<double, 2> dnurbsurface::value_point2(std::span<const std::array<double, 2>> P,
                                                 DPoint3& point) {
    SurfaceDerivatives<2> h;
    sums<2>(h, P, point, 0, false);
    return h[0][0];
}

void dnurbsurface::derivs_point2(SurfaceDerivatives<2>& out,
                                 std::span<const std::array<double, 2>> P, DPoint3& point, int d) {
    sums<2>(out, P, point, lowered(d, 3), false);
}

std::array<double, 3> dnurbsurface::value_point3(std::span<const std::array<double, 3>> P,
                                                 DPoint3& point) {
    SurfaceDerivatives<3> h;
    sums<3>(h, P, point, 0, false);
    return h[0][0];
}

void dnurbsurface::derivs_point3(SurfaceDerivatives<3>& out,
                                 std::span<const std::array<double, 3>> P, DPoint3& point, int d) {
    sums<3>(out, P, point, lowered(d, 3), false);
}

std::array<double, 2> dnurbsurface::weighted_scalar(std::span<const std::array<double, 2>> P,
                                                    DPoint3& point) {
    SurfaceDerivatives<2> h;
    sums<2>(h, P, point, 0, true);
    return h[0][0];
}

void dnurbsurface::weighted_scalar_derivs(SurfaceDerivatives<2>& out,
                                          std::span<const std::array<double, 2>> P, DPoint3& point,
                                          int d) {
    // These are derivatives of the weighted sum and of the weight sum separately, not of their
    // quotient.
    sums<2>(out, P, point, lowered(d, 3), true);
}

std::array<double, 3> dnurbsurface::weighted_point2(std::span<const std::array<double, 3>> P,
                                                    DPoint3& point) {
    SurfaceDerivatives<3> h;
    sums<3>(h, P, point, 0, true);
    return h[0][0];
}

void dnurbsurface::weighted_point2_derivs(SurfaceDerivatives<3>& out,
                                          std::span<const std::array<double, 3>> P, DPoint3& point,
                                          int d) {
    sums<3>(out, P, point, lowered(d, 3), true);
}

std::array<double, 4> dnurbsurface::weighted_point3(std::span<const std::array<double, 4>> P,
                                                    DPoint3& point) {
    SurfaceDerivatives<4> h;
    sums<4>(h, P, point, 0, true);
    // The four sums are returned undivided; the caller divides the first three by the last to get
    // the point.
    return h[0][0];
}

void dnurbsurface::weighted_point3_derivs(SurfaceDerivatives<4>& out,
                                          std::span<const std::array<double, 4>> P, DPoint3& point,
                                          int d) {
    sums<4>(out, P, point, lowered(d, 3), true);
}

double dnurbsurface::rational_scalar(std::span<const std::array<double, 2>> P, DPoint3& point) {
    SurfaceDerivatives<1> r;
    rational<2>(r, P, point, 0);
    return r[0][0][0];
}

void dnurbsurface::rational_scalar_derivs(ScalarDerivatives& out,
                                          std::span<const std::array<double, 2>> P, DPoint3& point,
                                          int d) {
    SurfaceDerivatives<1> r;
    // The order is passed on unchanged, since the rational routine checks and lowers it itself.
    rational<2>(r, P, point, d);
    copy_scalar(out, r);
}

std::array<double, 2> dnurbsurface::rational_point2(std::span<const std::array<double, 3>> P,
                                                    DPoint3& point) {
    SurfaceDerivatives<2> r;
    rational<3>(r, P, point, 0);
    return r[0][0];
}

void dnurbsurface::rational_point2_derivs(SurfaceDerivatives<2>& out,
                                          std::span<const std::array<double, 3>> P, DPoint3& point,
                                          int d) {
    rational<3>(out, P, point, d);
}

std::array<double, 3> dnurbsurface::rational_point3(std::span<const std::array<double, 4>> P,
                                                    DPoint3& point) {
    SurfaceDerivatives<3> r;
    rational<4>(r, P, point, 0);
    return r[0][0];
}

void dnurbsurface::rational_point3_derivs(SurfaceDerivatives<3>& out,
                                          std::span<const std::array<double, 4>> P, DPoint3& point,
                                          int d) {
    rational<4>(out, P, point, d);
}
