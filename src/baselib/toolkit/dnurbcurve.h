#pragma once
/// B-spline curves over one parameter: natural cubic interpolation of table
/// data (the script's 1-D spline tables), evaluation of values and the first
/// two derivatives, and the evaluators for points in the plane and in space
/// and for weighted and rational control points, with the per-thread work
/// record of rational interpolation.

#include <array>
#include <cstdint>
#include <span>

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "runtime/ThreadContext.h"
#include "toolkit/dnurbbasis.h"

/// Scratch of `dnurbcurve::rinterp`, one per thread: the homogeneous sums of
/// orders 0, 1 and 2 (J components each, the weight sum last) and the first
/// derivative of the projected curve (J - 1). Sized on use; storage only grows.
struct NurbsWork {
    DVector sums0;
    DVector sums1;
    DVector sums2;
    DVector slope;

    /// Frees the storage of every member; the record stays usable.
    void release();
};

/// The context's record, created (all members empty) on first use. The
/// context holds it until `free_nurbs_work`.
NurbsWork& nurbs_work(ThreadContext* context);
/// Releases the record's vectors, frees it and clears the context's pointer;
/// nothing happens when it has none. Run on the thread that used it.
void free_nurbs_work(ThreadContext* context);
/// `free_nurbs_work` of the calling thread's context.
void free_nurbs_work();

/// A B-spline curve: the basis (knots, span location, range mark) and an
/// n x J control matrix, row c holding control point c. A fitted curve is
/// read by every worker thread; evaluation changes only the basis's hint and
/// range words.
class dnurbcurve : public dnurbbasis {
public:
    DMatrix control;  ///< n x J control values.
    /// A view of caller-owned values, never filled here; it is empty and
    /// marked as a view from construction, and detached, not freed, on
    /// destruction.
    DVector values;

    dnurbcurve();
    dnurbcurve(const dnurbcurve&) = delete;
    dnurbcurve& operator=(const dnurbcurve&) = delete;
    ~dnurbcurve();

    // Fits. The basis is set by `set_for_data` on the abscissae.

    /// The natural cubic spline (p = 3) through data[i] at abscissae[i], one
    /// component; p = 1 gives the broken line through the data.
    void fit(const DVector& abscissae, const DVector& data, int p, int end_mode);
    /// The general fit: data is N x J (N abscissae); into is resized to
    /// n x J. For p = 3 the natural spline of every column: one band factor
    /// of order N + 2, one solve per column. The natural cubic takes its end
    /// control points from the end data, so its ends are always clamped.
    void interpolate(DMatrix& into, const DVector& abscissae, const DMatrix& data, int p,
                     int end_mode);
    /// Points in the plane or in space at the given parameters.
    void fit_points2(const DVector& parameters, std::span<const std::array<double, 2>> points,
                     int p, int end_mode);
    void fit_points3(const DVector& parameters, std::span<const std::array<double, 3>> points,
                     int p, int end_mode);
    /// As `fit_points2`/`fit_points3` at chord-length parameters.
    void fit_chord2(std::span<const std::array<double, 2>> points, int p, int end_mode);
    void fit_chord3(std::span<const std::array<double, 3>> points, int p, int end_mode);

    // Evaluation at x (a local copy is clamped to the range), derivative order
    // 0, 1 or 2; any other order raises "Derivative order not supported".

    /// out (resized to J when its length differs) := Σ B[i] ctrl(k+i, j).
    void value(DVector& out, const DMatrix& ctrl, int order, double x);
    /// Control values c[1..n] as c[0..n-1].
    double value_scalar(std::span<const double> c, int order, double x);
    double value_column(const DMatrix& ctrl, int column, int order, double x);
    std::array<double, 2> value_point2(std::span<const std::array<double, 2>> P, int order,
                                       double x);
    std::array<double, 3> value_point3(std::span<const std::array<double, 3>> P, int order,
                                       double x);
    /// (value, weight) control points: (Σ B w v, Σ B w).
    std::array<double, 2> weighted_scalar(std::span<const std::array<double, 2>> P, int order,
                                          double x);
    /// (x, y, w): (Σ B w x, Σ B w y, Σ B w).
    std::array<double, 3> weighted_point2(std::span<const std::array<double, 3>> P, int order,
                                          double x);
    /// (x, y, z, w): the four sums.
    std::array<double, 4> weighted_point3(std::span<const std::array<double, 4>> P, int order,
                                          double x);
    /// Weights in column J of ctrl: out[j] = Σ B w ctrl(k+i, j) for j < J and
    /// out[J] = Σ B w (out resized to J when its length differs).
    void weighted_vector(DVector& out, const DMatrix& ctrl, int order, double x);
    /// The rational value A/W of (value, weight) points, or its derivative by
    /// the quotient rule; a weight sum of exactly 0 divides by 1.
    double rational_scalar(std::span<const std::array<double, 2>> P, int order, double x);
    /// The rational point of ctrl (weights in column J), or its derivative;
    /// out resized to J - 1 when its length differs. Uses the calling
    /// thread's `NurbsWork`.
    void rinterp(DVector& out, const DMatrix& ctrl, int order, double x);
    void rinterp_point2(std::span<const std::array<double, 3>> P, std::array<double, 2>& out,
                        int order, double x);
    void rinterp_point3(std::span<const std::array<double, 4>> P, std::array<double, 3>& out,
                        int order, double x);

private:
    /// Locates a copy of x and fills the basis table up to order (checked).
    int located_table(NurbTable& table, int order, double x);
};
