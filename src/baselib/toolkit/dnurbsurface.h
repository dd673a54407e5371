#pragma once
/// Tensor-product B-spline surfaces over (x, y): bilinear and natural bicubic
/// interpolation of table grids (the script's 2-D spline tables), values and
/// partial derivatives with the range record of the lookups, and the
/// evaluators for points in space and for weighted and rational control
/// points.

#include <array>
#include <cstdint>
#include <span>

#include "containers/DTensor.h"
#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "toolkit/DPoint.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/dnurbbasis.h"

/// Results of the derivative variants: element [r][s] holds the r-th x and
/// s-th y derivative, r, s <= d.
template <size_t D>
using SurfaceDerivatives = std::array<std::array<std::array<double, D>, 4>, 4>;
using ScalarDerivatives = std::array<std::array<double, 4>, 4>;

/// A B-spline surface: one basis per axis and a control net of nu x nv points
/// with J components. Control point (i, j) is net row (i - 1) nv + j, so the
/// net's storage is also the unknown vector of the cubic fit. A fitted surface
/// is read by every worker thread; evaluation changes only the bases' hint and
/// mark words and ORs bits into the range record.
class dnurbsurface {
public:
    dnurbbasis u_basis;  ///< Along x.
    dnurbbasis v_basis;  ///< Along y.
    /// 1: an x fell outside the x range by more than half an end span;
    /// 2: the same for y. Only ever ORed in.
    int32_t range_flags = 0;
    double range_x = 0;   ///< The offending x (before clamping).
    double range_y = 0;   ///< The offending y.
    double range_z = 0;   ///< Never set: no surface has a third axis.
    DTensor3 net;         ///< nu slices of nv rows of J components.
    SparseMatrix system;  ///< The cubic fit's equations; empty outside `fit`.

    dnurbsurface() = default;
    dnurbsurface(const dnurbsurface&) = delete;
    dnurbsurface& operator=(const dnurbsurface&) = delete;

    /// Interpolates grid[j][i], the value at (X[i], Y[j]) (ny rows of nx).
    /// p = 1: the bilinear interpolant; p = 3: the natural bicubic, solved as
    /// one sparse system. Other degrees raise "Unimplemented Nurb Degree". A
    /// solver that stops early leaves the control points it reached and logs
    /// its status.
    void fit(const DVector& X, const DVector& Y, const DVector2& grid, int p, int end_mode);
    /// The cubic fit: bases on X and Y (clamped, as the natural conditions
    /// need), `assemble`, the solve into the net.
    void interpolate(const DVector& X, const DVector& Y, const DVector2& grid, int end_mode);
    /// The equations of the cubic fit into `system` and the right side rhs.
    void assemble(DVector& rhs, const DVector& X, const DVector& Y, const DVector2& grid);

    /// out[k] := Σ Nu[i](x) Nv[j](y) ctrl(ku+i, kv+j, k) for k up to the
    /// length out has (a longer out is zero beyond J). Clamps the point's x
    /// and y in place and updates the range record.
    void value(DVector& out, DPoint3& point, const DTensor3& ctrl);
    /// out(r+1, s+1, k): the r-th x and s-th y derivative for r, s = 0..d,
    /// d lowered to min(d, pu, pv); out resized to (d+1) x (d+1) x J.
    void derivatives(DTensor3& out, DPoint3& point, const DTensor3& ctrl, int d);

    // Variants: the control points are nu x nv records of D doubles, row by
    // row (point (i, j) at (i - 1) nv + j - 1). The derivative forms lower d to
    // min(d, pu, pv) and fill [r][s] for r, s <= d; the rational ones to at
    // most 2.

    double value_scalar(std::span<const double> P, DPoint3& point);
    void derivs_scalar(ScalarDerivatives& out, std::span<const double> P, DPoint3& point, int d);
    std::array<double, 2> value_point2(std::span<const std::array<double, 2>> P, DPoint3& point);
    void derivs_point2(SurfaceDerivatives<2>& out, std::span<const std::array<double, 2>> P,
                       DPoint3& point, int d);
    std::array<double, 3> value_point3(std::span<const std::array<double, 3>> P, DPoint3& point);
    void derivs_point3(SurfaceDerivatives<3>& out, std::span<const std::array<double, 3>> P,
                       DPoint3& point, int d);
    /// (value, weight): (Σ N w v, Σ N w).
    std::array<double, 2> weighted_scalar(std::span<const std::array<double, 2>> P, DPoint3& point);
    void weighted_scalar_derivs(SurfaceDerivatives<2>& out,
                                std::span<const std::array<double, 2>> P, DPoint3& point, int d);
    /// (x, y, w): (Σ N w x, Σ N w y, Σ N w).
    std::array<double, 3> weighted_point2(std::span<const std::array<double, 3>> P, DPoint3& point);
    void weighted_point2_derivs(SurfaceDerivatives<3>& out,
                                std::span<const std::array<double, 3>> P, DPoint3& point, int d);
    /// (x, y, z, w): the four sums.
    std::array<double, 4> weighted_point3(std::span<const std::array<double, 4>> P, DPoint3& point);
    void weighted_point3_derivs(SurfaceDerivatives<4>& out,
                                std::span<const std::array<double, 4>> P, DPoint3& point, int d);
    /// R = A/W by the quotient rule; a weight sum of exactly 0 divides by 1.
    double rational_scalar(std::span<const std::array<double, 2>> P, DPoint3& point);
    void rational_scalar_derivs(ScalarDerivatives& out, std::span<const std::array<double, 2>> P,
                                DPoint3& point, int d);
    std::array<double, 2> rational_point2(std::span<const std::array<double, 3>> P, DPoint3& point);
    void rational_point2_derivs(SurfaceDerivatives<2>& out,
                                std::span<const std::array<double, 3>> P, DPoint3& point, int d);
    std::array<double, 3> rational_point3(std::span<const std::array<double, 4>> P, DPoint3& point);
    void rational_point3_derivs(SurfaceDerivatives<3>& out,
                                std::span<const std::array<double, 4>> P, DPoint3& point, int d);

private:
    /// Locates and clamps the point on both axes, records marks in the range
    /// record and fills both basis tables up to order d. Returns (ku, kv).
    std::array<int, 2> locate(NurbTable& tu, NurbTable& tv, DPoint3& point, int d);
    /// The order actually evaluated: min(d, pu, pv, cap); negative d refused.
    int lowered(int d, int cap) const;
    template <size_t D>
    void sums(SurfaceDerivatives<D>& out, std::span<const std::array<double, D>> P, DPoint3& point,
              int d, bool weighted);
    template <size_t D>
    void rational(SurfaceDerivatives<D - 1>& out, std::span<const std::array<double, D>> P,
                  DPoint3& point, int d);
};
