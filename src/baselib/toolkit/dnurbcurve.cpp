/*
 * Fits spline curves through data and evaluates plain and rational ones from control points that
 * the caller passes in. All fits lead to interpolate, which sets the knots and, for cubics, solves
 * one banded system per data column. Evaluation finds the span and its basis first, then checks
 * that the control points cover the basis, then sums over degree + 1 of them. The weighted and
 * rational forms take the last component of a control point as its weight. Caller-owned arrays
 * reach the matrix code through non-owning views, and rinterp keeps its sums in a per-thread work
 * record.
 */
#include "toolkit/dnurbcurve.h"

#include <cmath>

#include "containers/BandMatrix.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"

// ---- the per-thread work record ------------------------------------------------------

void NurbsWork::release() {
    sums0.release();
    sums1.release();
    sums2.release();
    slope.release();
}

// The record is made on a context's first use and then kept, so later evaluations of the same
// width reuse its vectors. The reference is valid until free_nurbs_work runs for that context.
NurbsWork& nurbs_work(ThreadContext* context) {
    // A failed allocation throws before the pointer is set, so it stays null.
    if (!context->nurbs_work) context->nurbs_work = new NurbsWork();
    return *context->nurbs_work;
}

void free_nurbs_work(ThreadContext* context) {
    TRACE("ThreadContext::free_nurbs_work");
    NurbsWork* work = context->nurbs_work;
    if (!work) return;
    // The context lets go of the record before it is destroyed, so it never holds a dangling
    // pointer and a second call returns at once.
    context->nurbs_work = nullptr;
    work->release();
    delete work;
}

void free_nurbs_work() {
    free_nurbs_work(current_context());
}

namespace {

[[noreturn]] void order_error() {
    throw RTException("Derivative order not supported", stop_exec);
}

/// A matrix view of rows x cols packed doubles (caller-owned point arrays),
/// dismantled, never freed, when it goes.
class RowsView {
public:
    // With cols = 3 the base is first - 4, which puts element (1, 1), at offset 3 + 1, on the
    // first double. The const_cast only serves the field's type: the views are handed on as const
    // matrices. The array must outlive the view.
    RowsView(const double* first, int rows, int cols) {
        // The storage convention of `MatrixCore`: base lies J + 1 before the block.
        m.base = const_cast<double*>(first) - (cols + 1);
        m.I = rows;
        m.J = cols;
        m.Ilim = rows;
        m.Lim = rows * cols;
        m.ref = 1;
    }
    ~RowsView() { m.dismantle(); }
    RowsView(const RowsView&) = delete;
    RowsView& operator=(const RowsView&) = delete;

    DMatrix m;
};

/// A vector view of n caller-owned doubles, detached when it goes.
class VectorView {
public:
    VectorView(double* first, int n) {
        // Vector elements count from 1, so data points one double before the first.
        v.data = first - 1;
        v.length = n;
        v.limit = n;
        v.ref = 1;
    }
    ~VectorView() {
        // This body runs before the destructor of v, which then finds no storage to release.
        v.ref = 0;
        v.data = nullptr;
        v.length = 0;
        v.limit = 0;
    }
    VectorView(const VectorView&) = delete;
    VectorView& operator=(const VectorView&) = delete;

    DVector v;
};

/// Control points must cover every function of the basis.
void check_controls(int64_t have, int need) {
    // Extra control points are accepted and ignored; only a shortage is an error.
    if (have < need) uncle("Size Mismatch");
}

void fit_length(DVector& v, int n) {
    // A vector that already has the right length is left alone. This saves allocations, and it
    // also keeps a VectorView of matching length on the caller's storage.
    if (v.length != n) v.resize(n, -1);
}

}  // namespace

// ---- construction and fits -----------------------------------------------------------

dnurbcurve::dnurbcurve() {
    values.ref = 1;
}

dnurbcurve::~dnurbcurve() {
    // The values belong to the caller: detach, never free.
    values.ref = 0;
    values.data = nullptr;
    values.length = 0;
    values.limit = 0;
}

// For p = 3 there are N + 2 unknown control points per column: N conditions come from the data and
// two from zero curvature at the ends. With N = 4, rows 1 and 6 state the end data, rows 2 and 5
// the curvature, and rows 3 and 4 the inner data.
void dnurbcurve::interpolate(DMatrix& into, const DVector& abscissae, const DMatrix& data, int p,
                             int end_mode) {
    TRACE("dnurbcurve::interpolate");
    const int N = abscissae.length;
    if (data.I != N) uncle("Size Mismatch");
    // The natural cubic needs clamped ends: its first and last control points
    // are the end data, which the identity rows of the system state.
    set_for_data(abscissae, p, p == 3 ? 0 : end_mode);
    const int J = data.J;
    // The control points are built in a local matrix and moved over last, so the target keeps its
    // contents until the whole result exists.
    DMatrix result;
    if (p == 1) {
        // The broken line: the control points are the data.
        result.Create(N, J, 0);
        for (int i = 1; i <= N; ++i) {
            for (int j = 1; j <= J; ++j) result(i, j) = data(i, j);
        }
        into.Move(result);
        return;
    }
    const double* a = abscissae.data;
    DBandMatrix A;
    // One band lies on each side of the diagonal: A(r, c) multiplies unknown r + c - 2, so column
    // 2 is the diagonal.
    A.Create(N + 2, 1, 1);
    BasisValues B;
    A(1, 2) = 1;
    basis_d2(B, a[1], 1);  // zero curvature at the first abscissa
    // The fourth function of span 1 begins at the first abscissa with zero curvature, so dropping
    // B[3] loses nothing and the row stays within the band.
    for (int c = 1; c <= 3; ++c) A(2, c) = B[c - 1];
    for (int i = 2; i <= N - 1; ++i) {
        // Abscissa i is knot t[i], the left end of span i, so no search is needed. The fourth
        // function of the span starts there with value 0, which leaves three coefficients, for
        // unknowns i to i + 2.
        basis(B, a[i], i);
        for (int c = 1; c <= 3; ++c) A(i + 1, c) = B[c - 1];
    }
    basis_d2(B, a[N], N - 1);  // and at the last
    // Seen from the last span the end is its right edge, so here the first function has zero
    // curvature. B[1] to B[3] belong to unknowns N to N + 2, hence the index shift from the row
    // above.
    for (int c = 1; c <= 3; ++c) A(N + 1, c) = B[c];
    A(N + 2, 2) = 1;
    // Diagonally dominant on strictly ascending abscissae: no pivoting needed.
    A.factor();
    result.Create(N + 2, J, 0);
    DVector rhs(N + 2);
    DVector x(N + 2);
    for (int j = 1; j <= J; ++j) {
        // Rows 2 and N + 1 keep this 0 as the zero end curvature. The matrix depends on the
        // abscissae alone, so one factorisation serves every column.
        rhs.fill(0);
        rhs[1] = data(1, j);
        for (int i = 2; i <= N - 1; ++i) rhs[i + 1] = data(i, j);
        rhs[N + 2] = data(N, j);
        A.solve(x, rhs);
        for (int i = 1; i <= N + 2; ++i) result(i, j) = x[i];
    }
    into.Move(result);
}

void dnurbcurve::fit(const DVector& abscissae, const DVector& data, int p, int end_mode) {
    TRACE("dnurbcurve::fit");
    if (data.length != abscissae.length) uncle("Size Mismatch");
    // The vector is viewed as a matrix of one column; data.data + 1 is its first element.
    RowsView view(data.data + 1, data.length, 1);
    interpolate(control, abscissae, view.m, p, end_mode);
}

void dnurbcurve::fit_points2(const DVector& parameters,
                             std::span<const std::array<double, 2>> points, int p, int end_mode) {
    // The view takes its row count from the parameters, so the sizes must agree before it is made.
    if (static_cast<int64_t>(points.size()) != parameters.length) uncle("Size Mismatch");
    RowsView view(reinterpret_cast<const double*>(points.data()), parameters.length, 2);
    interpolate(control, parameters, view.m, p, end_mode);
}

void dnurbcurve::fit_points3(const DVector& parameters,
                             std::span<const std::array<double, 3>> points, int p, int end_mode) {
    if (static_cast<int64_t>(points.size()) != parameters.length) uncle("Size Mismatch");
    RowsView view(reinterpret_cast<const double*>(points.data()), parameters.length, 3);
    interpolate(control, parameters, view.m, p, end_mode);
}

namespace {

/// u[1] = 0, u[i] = u[i-1] + |P[i] - P[i-1]|.
template <size_t D>
void chord_parameters(DVector& u, std::span<const std::array<double, D>> points) {
    const int n = static_cast<int>(points.size());
    u.create(n, n);
    for (int i = 2; i <= n; ++i) {
        double s = 0;
        for (size_t c = 0; c < D; ++c) {
            const double d = points[i - 1][c] - points[i - 2][c];
            s += d * d;
        }
        // Points (0,0), (3,4), (3,5) get the parameters 0, 5, 6. Two equal neighbouring points get
        // equal parameters, which set_for_data then refuses as not ascending.
        u[i] = u[i - 1] + std::sqrt(s);
    }
}

}  // namespace

void dnurbcurve::fit_chord2(std::span<const std::array<double, 2>> points, int p, int end_mode) {
    DVector u;
    chord_parameters(u, points);
    fit_points2(u, points, p, end_mode);
}

void dnurbcurve::fit_chord3(std::span<const std::array<double, 3>> points, int p, int end_mode) {
    DVector u;
    chord_parameters(u, points);
    fit_points3(u, points, p, end_mode);
}

// ---- evaluation ------------------------------------------------------------------------

void dnurbcurve::value(DVector& out, const DMatrix& ctrl, int order, double x) {
    BasisValues B;
    const int k = evaluate_basis(B, x, order);
    // The span k is at most count - degree, so this one check covers every row k to k + degree
    // read below.
    check_controls(ctrl.I, count);
    const int J = ctrl.J;
    fit_length(out, J);
    out.fill(0);
    for (int j = 1; j <= J; ++j) {
        double s = 0;
        for (int i = 0; i <= degree; ++i) s += B[i] * ctrl(k + i, j);
        out[j] = s;
    }
}

double dnurbcurve::value_scalar(std::span<const double> c, int order, double x) {
    BasisValues B;
    const int k = evaluate_basis(B, x, order);
    check_controls(static_cast<int64_t>(c.size()), count);
    double s = 0;
    // The span counts from 0 while control points count from 1, hence the - 1.
    for (int i = 0; i <= degree; ++i) s += B[i] * c[k + i - 1];
    return s;
}

double dnurbcurve::value_column(const DMatrix& ctrl, int column, int order, double x) {
    BasisValues B;
    const int k = evaluate_basis(B, x, order);
    check_controls(ctrl.I, count);
    if (column < 1 || column > ctrl.J) uncle("Size Mismatch");
    double s = 0;
    for (int i = 0; i <= degree; ++i) s += B[i] * ctrl(k + i, column);
    return s;
}

namespace {

/// Σ B[i] P[k+i] over the components of D-double points.
template <size_t D>
std::array<double, D> point_sum(const BasisValues& B, int k, int p,
                                std::span<const std::array<double, D>> P) {
    std::array<double, D> s{};
    for (int i = 0; i <= p; ++i) {
        for (size_t c = 0; c < D; ++c) s[c] += B[i] * P[k + i - 1][c];
    }
    return s;
}

/// Σ B[i] w P[k+i] for the first D-1 components and Σ B[i] w last, the
/// weight being the last of the D doubles of each point.
template <size_t D>
std::array<double, D> weighted_sum(const BasisValues& B, int k, int p,
                                   std::span<const std::array<double, D>> P) {
    std::array<double, D> s{};
    for (int i = 0; i <= p; ++i) {
        const std::array<double, D>& q = P[k + i - 1];
        // Coordinates are stored without their weight and multiplied by it here. A point (2, 4) of
        // weight 0.5 adds B, 2B and 0.5B to the three sums.
        const double bw = B[i] * q[D - 1];
        for (size_t c = 0; c + 1 < D; ++c) s[c] += bw * q[c];
        s[D - 1] += bw;
    }
    return s;
}

/// `sum` over the basis of the given order at x, once P covers the basis.
template <size_t D, class Sum>
std::array<double, D> sum_at(dnurbcurve& curve, Sum sum, std::span<const std::array<double, D>> P,
                             int order, double x) {
    BasisValues B;
    // The order check and the location come before the size check, so the hint and range mark are
    // already updated when the control points turn out too few.
    const int k = curve.evaluate_basis(B, x, order);
    check_controls(static_cast<int64_t>(P.size()), curve.count);
    return sum(B, k, curve.degree, P);
}

}  // namespace

std::array<double, 2> dnurbcurve::value_point2(std::span<const std::array<double, 2>> P, int order,
                                               double x) {
    return sum_at(*this, point_sum<2>, P, order, x);
}

std::array<double, 3> dnurbcurve::value_point3(std::span<const std::array<double, 3>> P, int order,
                                               double x) {
    return sum_at(*this, point_sum<3>, P, order, x);
}

// This and the next two return the weighted sums undivided, the weight sum last. At order 0 the
// curve value is the leading components over the last; for derivatives the quotient rule is
// needed, as in rinterp.
std::array<double, 2> dnurbcurve::weighted_scalar(std::span<const std::array<double, 2>> P,
                                                  int order, double x) {
    return sum_at(*this, weighted_sum<2>, P, order, x);
}

std::array<double, 3> dnurbcurve::weighted_point2(std::span<const std::array<double, 3>> P,
                                                  int order, double x) {
    return sum_at(*this, weighted_sum<3>, P, order, x);
}

std::array<double, 4> dnurbcurve::weighted_point3(std::span<const std::array<double, 4>> P,
                                                  int order, double x) {
    return sum_at(*this, weighted_sum<4>, P, order, x);
}

void dnurbcurve::weighted_vector(DVector& out, const DMatrix& ctrl, int order, double x) {
    BasisValues B;
    const int k = evaluate_basis(B, x, order);
    check_controls(ctrl.I, count);
    const int J = ctrl.J;
    fit_length(out, J);
    out.fill(0);
    for (int i = 0; i <= degree; ++i) {
        const double bw = B[i] * ctrl(k + i, J);
        // The loop stops before column J, which holds the weights; their own sum goes to out[J].
        for (int j = 1; j < J; ++j) out[j] += bw * ctrl(k + i, j);
        if (J > 0) out[J] += bw;
    }
}

int dnurbcurve::located_table(NurbTable& table, int order, double x) {
    // basis_table would accept order 3, but the quotient formulas end at 2. Testing before locate
    // leaves the hint and range mark unchanged on a refusal.
    if (order < 0 || order > 2) order_error();
    const int k = locate(x);
    basis_table(table, k, order, x);
    return k;
}

namespace {

/// R = A/W and its derivatives of orders 1 and 2 by the quotient rule; a
/// weight sum of exactly 0 divides by 1.
struct Quotient {
    // The weight sum and its first and second derivatives at the parameter.
    double w0;
    double w1;
    double w2;

    double divisor() const { return w0 != 0 ? w0 : 1.0; }
    double value(double a0) const { return a0 / divisor(); }
    double d1(double a1, double r0) const { return (a1 - w1 * r0) / divisor(); }
    // Solves A'' = W R'' + 2 W' R' + W'' R for R'', so the value and first derivative must be
    // computed first. For A = x^2 and W = x at x = 2, r0 = 2 and r1 = 1, and the result is (2 - 2
    // - 0) / 2 = 0, as R = x requires.
    double d2(double a2, double r0, double r1) const {
        return (a2 - 2 * w1 * r1 - w2 * r0) / divisor();
    }
};

}  // namespace

double dnurbcurve::rational_scalar(std::span<const std::array<double, 2>> P, int order, double x) {
    NurbTable T;
    const int k = located_table(T, order, x);
    check_controls(static_cast<int64_t>(P.size()), count);
    double a[3] = {};
    double w[3] = {};
    for (int r = 0; r <= order; ++r) {
        for (int i = 0; i <= degree; ++i) {
            const std::array<double, 2>& q = P[k + i - 1];
            // q[1] is the weight and q[0] the value it multiplies.
            a[r] += T[i][r] * q[1] * q[0];
            w[r] += T[i][r] * q[1];
        }
    }
    // Sums above the requested order are still 0 here, and the returns below leave before using
    // them.
    const Quotient quotient{w[0], w[1], w[2]};
    const double r0 = quotient.value(a[0]);
    if (order == 0) return r0;
    const double r1 = quotient.d1(a[1], r0);
    if (order == 1) return r1;
    return quotient.d2(a[2], r0, r1);
}

void dnurbcurve::rinterp(DVector& out, const DMatrix& ctrl, int order, double x) {
    TRACE("dnurbcurve::rinterp");
    NurbTable T;
    const int k = located_table(T, order, x);
    check_controls(ctrl.I, count);
    const int J = ctrl.J;
    // A row needs at least one coordinate besides its weight.
    if (J < 2) uncle("Size Mismatch");
    NurbsWork& work = nurbs_work(current_context());
    DVector* sums[3] = {&work.sums0, &work.sums1, &work.sums2};
    for (int r = 0; r <= order; ++r) {
        DVector& s = *sums[r];
        // The sums live in the thread's record, so they are resized only when the width changes.
        // They may hold values of an earlier call and are cleared before use.
        fit_length(s, J);
        s.fill(0);
        for (int i = 0; i <= degree; ++i) {
            const double bw = T[i][r] * ctrl(k + i, J);
            for (int j = 1; j < J; ++j) s[j] += bw * ctrl(k + i, j);
            s[J] += bw;
        }
    }
    // For lower orders sums1 and sums2 were not filled in this call and may have another length,
    // so they must not be read.
    const Quotient quotient{work.sums0[J], order >= 1 ? work.sums1[J] : 0.0,
                            order >= 2 ? work.sums2[J] : 0.0};
    fit_length(out, J - 1);
    DVector& slope = work.slope;
    fit_length(slope, J - 1);
    for (int j = 1; j < J; ++j) {
        const double r0 = quotient.value(work.sums0[j]);
        if (order == 0) {
            out[j] = r0;
            continue;
        }
        // The second derivative needs the first for the same component, so slope is stored before
        // out[j] is chosen.
        slope[j] = quotient.d1(work.sums1[j], r0);
        out[j] = order == 1 ? slope[j] : quotient.d2(work.sums2[j], r0, slope[j]);
    }
}

void dnurbcurve::rinterp_point2(std::span<const std::array<double, 3>> P,
                                std::array<double, 2>& out, int order, double x) {
    RowsView rows(reinterpret_cast<const double*>(P.data()), static_cast<int>(P.size()), 3);
    // Rows of three doubles give J = 3, so rinterp wants a result of length 2. The view already
    // has it, no resize takes place, and the values land directly in the caller's array.
    VectorView result(out.data(), 2);
    rinterp(result.v, rows.m, order, x);
}

void dnurbcurve::rinterp_point3(std::span<const std::array<double, 4>> P,
                                std::array<double, 3>& out, int order, double x) {
    RowsView rows(reinterpret_cast<const double*>(P.data()), static_cast<int>(P.size()), 4);
    VectorView result(out.data(), 3);
    rinterp(result.v, rows.m, order, x);
}
