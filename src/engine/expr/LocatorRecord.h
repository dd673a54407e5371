#pragma once
/// The record of a `Locator`: one evaluation point inside one mesh cell.
///
/// The locator belongs to the mesh core, but every element context embeds one
/// as its own evaluation point, and the context sits in the expression engine,
/// below the mesh. So the record is declared here, where both layers see it.
/// Only its construction and `attach` are defined in this layer (the context
/// needs them); every operation that evaluates a basis, places a point or
/// forms derivatives is defined by the mesh core (mesh/Locator*.cpp); the
/// element context never calls one of them, the evaluator does.

#include <cstdint>
#include <cstdio>

#include "containers/DMatrix.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "toolkit/DPoint.h"
#include "toolkit/PointTable.h"

class Basis;
class ElementContext;

/// An evaluation point in local (barycentric) and global coordinates, with
/// the Jacobian of the cell map, normal, tangent and the solution basis and
/// its derivatives evaluated there. Owns its containers; the element and the
/// orientation factors are not owned. Used by one thread.
class Locator {
public:
    /// Local coordinates; those beyond the dimension + 1 are 0.
    double P = 0;
    double Q = 0;
    double R = 0;
    double S = 0;
    /// Not owned: the bound element's six orientation factors, orient[1] to
    /// orient[6] (one per local side in 2-D, per leg in 3-D), each
    /// +-`cubic_factor`. Read only by the cubic side and leg functions, so it
    /// must be set before a cubic basis is evaluated.
    const double* orient = nullptr;
    ElementContext* element = nullptr;  ///< Not owned: the bound element; none until `attach`.
    uint8_t side = 0;               ///< Local side (2-D) or face (3-D) of the point, 1-4; 0 none.
    uint8_t leg = 0;                ///< Local leg (3-D) or side (2-D) for tangents, 1-6; 0 none.
    uint8_t normal_ok = 0;          ///< The normal is current.
    uint8_t tangent_ok = 0;         ///< The tangent is current.
    uint8_t basis_ok = 0;           ///< `b` and `bprime` hold the solution basis at this point.
    uint8_t grads_ok = 0;           ///< `bx`, `by`, `bz` hold the global gradients at this point.
    /// The fourth boundary marker: set on a boundary point that has no
    /// local side of its own (an edge or a point boundary); 0 elsewhere.
    uint8_t boundary_mark = 0;
    /// The point lies on a plot path whose tangent and normal were set by
    /// the path's builder; every new localization clears it.
    uint8_t on_path = 0;
    /// Not owned: the point on the other side of an interior boundary, in
    /// the neighbouring cell's context; null where there is none.
    Locator* naborloc = nullptr;
    double x = 0, y = 0, z = 0;     ///< The global point.
    double nx = 0, ny = 0, nz = 0;  ///< Unit normal.
    double tx = 0, ty = 0, tz = 0;  ///< Unit tangent.
    double axial_r = 0;             ///< Distance from the symmetry axis (axisymmetric elements).
    double axial_phi = 0;           ///< Angle about the symmetry axis, in [0, 2 pi).
    double det = 0;                 ///< Jacobian determinant of the cell map.
    /// Length, area or volume factor: |dx/dP| in 1-D, `det`/2 in 2-D, `det`/6 in 3-D.
    double measure = 0;
    double weight = 0;    ///< Integration weight, set by the evaluator.
    double wvec[3] = {};  ///< Weighted direction, set by the evaluator for edge integrals.
    /// Jacobian, 0-based: rows x, y, z; columns d/dP, d/dQ, d/dR, d/dS.
    double J[3][4] = {};
    /// Inverse, 0-based: rows grad P, grad Q, grad R, grad S; columns x, y, z.
    double G[4][3] = {};
    double dx = 0, dy = 0, dz = 0;         ///< Cell sizes along x, y, z.
    double dx2 = 0, dy2 = 0, dz2 = 0;      ///< Their squares.
    DVector b;                             ///< Solution basis values.
    DVector bx, by, bz;                    ///< Their global first derivatives.
    DMatrix bprime;                        ///< Local first derivatives: dimension x Ndof.
    DVector xb;                            ///< Values of the basis of the last Jacobian.
    DMatrix xbprime;                       ///< Their local first derivatives.
    DVector bpp, bpq, bpr, bqq, bqr, brr;  ///< Local second derivatives of the solution basis.
    DVector bppp, bppq, bppr, bpqq, bpqr, bprr, bqqq, bqqr, bqrr, brrr;  ///< Third.
    DVector bweight, bupwind, btest;  ///< The evaluator's weighted test functions.

    /// Every scalar 0, unbound, every container empty; the named ones named.
    Locator();
    Locator(const Locator&) = delete;
    Locator& operator=(const Locator&) = delete;

    /// Binds the locator to an element context: sizes `b` to its solution
    /// Ndof and `bprime` to (dimension, Ndof) when they differ, takes its
    /// orientation factors and clears `side`, `leg` and every flag. Call again
    /// whenever the context is rebound.
    void attach(ElementContext& e);

    // ---- placing a point (defined by the mesh core)

    /// The local point; the global point mapped from it, the axial
    /// coordinates when axisymmetric, the Jacobian of the geometric basis
    /// (curved cells) or the straight one. Clears flags, `side` and `leg`.
    void set_local(const LocalPoint& local);
    /// As `set_local`, but the global point is the given one.
    void set_local_global(const LocalPoint& local, const DPoint3& global);
    /// The cell centroid, with the solution basis evaluated (`basis_ok` set).
    void set_centroid();
    /// Local coordinates of a global point in the loaded cell, with the
    /// Newton correction in curved cells. The global point stays the given
    /// one. A point outside gives coordinates outside [0, 1].
    void localize(const DPoint3& point);
    /// Localizes, then whether tolerance + `min_coord` > 0; margin (when
    /// given) receives tolerance + `min_coord`.
    bool inside(const DPoint3& point, double tolerance, double* margin = nullptr);
    /// Copies the other locator's local coordinates; the values must be
    /// evaluated again.
    void copy_coords(const Locator& other);
    /// Solution basis values into `b`, local derivatives into `bprime`.
    void eval_basis();
    /// Distance r from the axis and angle phi about it: axis 'x' measures
    /// in (y, z), 'y' in (x, z); phi in [0, 2 pi). Another letter: (0, 0).
    static void axial_coords(const DPoint3& point, int axis, double& r, double& phi);
    /// Newton correction of the coordinates in a curved triangle or
    /// tetrahedron, restarting with twice the passes and a fifth of the step
    /// until the step falls to 0.001. Returns whether it converged.
    bool refine_coords2(int passes, double step);
    bool refine_coords3(int passes, double step);

    // ---- coordinate operations
    LocalPoint coords() const { return {P, Q, R, S, 0}; }
    void set_coords(const LocalPoint& c) { P = c.P, Q = c.Q, R = c.R, S = c.S; }
    /// out := (1 - t) a + t b in all four coordinates.
    static void lerp_coords(LocalPoint& out, const LocalPoint& a, const LocalPoint& b, double t);
    /// Smallest of the first dim + 1 coordinates; 0 for another dim.
    double min_coord(int dim) const;
    /// 1-based index of the coordinate of smallest magnitude among the first
    /// dim + 1, the later one on ties; 0 for another dim.
    int smallest_abs_coord(int dim) const;
    /// The same for the smallest signed coordinate.
    int smallest_coord(int dim) const;
    /// Straight-triangle coordinates of a point (x and y); a triangle of zero
    /// area gives -1e37 (single precision, widened) for all three.
    static void linear_coords2(LocalPoint& out, const DPoint3& X1, const DPoint3& X2,
                               const DPoint3& X3, const DPoint3& point);
    /// Straight-tetrahedron coordinates from the signed distances to the four
    /// faces; a tetrahedron of zero volume gives -1e37 as a flat triangle does.
    static void linear_coords3(LocalPoint& out, const DPoint3& X1, const DPoint3& X2,
                               const DPoint3& X3, const DPoint3& X4, const DPoint3& point);
    /// linear_coords2, returning the smallest coordinate.
    static double tri_coords(LocalPoint& out, const DPoint3& X1, const DPoint3& X2,
                             const DPoint3& X3, const DPoint3& point);
    /// linear_coords3, returning the smallest coordinate.
    static double tet_coords(LocalPoint& out, const DPoint3& X1, const DPoint3& X2,
                             const DPoint3& X3, const DPoint3& X4, const DPoint3& point);
    /// Segment coordinates in x and y: P := t, the fraction along a->b (the
    /// weight of b), Q := 1 - t. Returns min(t, 1 - t).
    static double line_coords(LocalPoint& out, const DPoint3& a, const DPoint3& b,
                              const DPoint3& point);
    /// As line_coords, without the minimum.
    static void segment_coords(LocalPoint& out, const DPoint3& a, const DPoint3& b,
                               const DPoint3& point);
    double coord_dot(double a, double b, double c) const { return a * P + b * Q + c * R; }
    double coord_dot4(double a, double b, double c, double d) const {
        return a * P + b * Q + c * R + d * S;
    }
    /// The points weighted by P, Q, R (and S).
    DPoint3 weighted_point3(const DPoint3& a, const DPoint3& b, const DPoint3& c) const;
    DPoint3 weighted_point4(const DPoint3& a, const DPoint3& b, const DPoint3& c,
                            const DPoint3& d) const;
    /// Scales the first n + 1 coordinates so that they sum to 1 (a zero sum
    /// changes nothing).
    void normalize_coords(int n);
    /// Euclidean distance and its square between two coordinate sets over
    /// the basis's dimension + 1 entries.
    static double coord_distance(const LocalPoint& a, const LocalPoint& b, const Basis& basis);
    static double coord_distance2(const LocalPoint& a, const LocalPoint& b, const Basis& basis);
    /// prefix, "(P,Q", ",R" when dim > 1, ",S" when dim is 3, ")" and suffix,
    /// numbers with the process-wide default digit count.
    void print_coords(FILE* file, int dim, const char* prefix, const char* suffix) const;

    // ---- Jacobian, normal and tangent (defined by the mesh core)

    /// The Jacobian of the map by the given basis (the element's geometric
    /// basis for curved cells, its straight one otherwise): J, G, det,
    /// measure, the cell sizes, `xb` and `xbprime`. Raises "ILLEGAL JACOBIAN"
    /// for a basis of a dimension other than 1-3. A degenerate cell is no
    /// error: G then holds the undivided cofactors.
    void jacobian(const Basis& basis);
    /// Outward unit normal of local side or face `side`; false (zero normal)
    /// for a side outside 1-4.
    bool face_normal();
    /// Unit tangent of local leg `leg` (3-D) or side `side` (1-D, 2-D), from
    /// the leg's first node to its second; false outside the range.
    bool edge_tangent();
    /// Stores the normal, normalised when its length is not 0.
    void set_normal(const DPoint3& n);
    void set_normal3(double ax, double ay, double az);
    /// Stores the tangent, normalised when its length is not 0.
    void set_tangent(const DPoint3& t);
    void set_tangent3(double ax, double ay, double az);
    /// Derivatives of the measure with respect to the coordinates of the
    /// geometric functions, from the last Jacobian. Raises "ILLEGAL
    /// DJACOBIAN" for a dimension other than 1-3.
    void djacobian(DVector& gx, DVector& gy, DVector& gz) const;

    // ---- interpolation and derivatives (defined by the mesh core). A field
    // is the element's local coefficient vector (1-based, one per solution
    // basis function). Selectors are octal: 0 the value, 1-3 the first
    // derivatives in x, y, z, 8a + b the second, 64a + 8b + c the third.
    // Global derivatives take G as constant over the cell.

    double interpolate(const DVector& c);
    /// Sum over the functions whose degree (code bits 8-9) equals degree.
    double interpolate_kind(const DVector& c, int degree);
    /// Sum of b_k p[node k] over the cell's vertices (x and y only).
    void interpolate_points(DPoint2& out, const DPoint2Vector& p);
    /// The field's derivative along coordinate a (1-3); beyond the dimension 0.
    double eval_gradient_component(const DVector& c, int a);
    void eval_gradient(DPoint3& out, const DVector& c);
    /// First derivatives of every solution function into `bx` (`by`, `bz`).
    void eval_gradients();
    /// out_i := sum over lambda of d(lambda, i) G[lambda][coordinate], i = 1..n;
    /// out sized n and zeroed first.
    void global_derivatives(DVector& out, int n, const DMatrix& d, int coordinate) const;
    /// Second derivative of every solution function; zeros for a selector the
    /// dimension does not handle.
    void derivative_vector(DVector& out, int selector);
    /// 1-D only: d3N/dP3 (G[P][x])^3 whatever the selector; zeros otherwise.
    void third_derivative_vector(DVector& out, int selector);
    double eval_second_derivative(const DVector& c, int selector);
    double eval_third_derivative(const DVector& c, int selector);
    /// d1, d2, d3 coordinate numbers 0-3 (0 none): the value, the first,
    /// second or third derivative by the non-zero ones in order.
    double eval_derivative(int d1, int d2, int d3, const DVector& c);
    /// The selector composed from three coordinate numbers as
    /// eval_derivative composes it; order (when given) := how many are non-zero.
    static int derivative_selector(int d1, int d2, int d3, int* order = nullptr);
    /// Dot product of two vectors over the element's geometric functions.
    double geometric_dot(const DVector& a, const DVector& v) const;
    /// Sum of U[ecofix i] v_i over the local functions.
    double global_dot(const DVector& U, const DVector& v) const;
    /// Sum of U[ecofix i] b_i over the local functions.
    double global_interpolate(const DVector& U);
    /// The rows of G to the calling thread's log.
    void print_gradients() const;

    // ---- local derivatives of a basis at this point (shape functions).
    // Each routine resizes an output only when its size differs from the
    // basis's needs, writes entries 1 to Ndof and returns Ndof. For
    // "no_basis" the second and third derivative routines write the single
    // entry 0. A basis of another dimension raises "ILLEGAL BASIS ID=%d".

    /// First derivatives into out (Dim rows: d/dP, d/dQ, d/dR; Ndof columns),
    /// the branch taken from the basis itself; "no_basis" writes nothing.
    int local_derivatives(DMatrix& out, const Basis& basis) const;
    /// 1-D second derivatives (ids 0-3).
    int local_second1(DVector& pp, const Basis& basis) const;
    /// 2-D second derivatives (ids 0, 4-7).
    int local_second2(DVector& pp, DVector& pq, DVector& qq, const Basis& basis) const;
    /// 3-D second derivatives (ids 0, 8-10).
    int local_second3(DVector& pp, DVector& pq, DVector& pr, DVector& qq, DVector& qr, DVector& rr,
                      const Basis& basis) const;
    /// 1-D third derivatives (ids 0-3); constants.
    int local_third1(DVector& ppp, const Basis& basis) const;
    /// 2-D third derivatives (ids 0, 4-7); constants times the factors.
    int local_third2(DVector& ppp, DVector& ppq, DVector& pqq, DVector& qqq,
                     const Basis& basis) const;
    /// 3-D third derivatives (ids 0, 8-10), in the order PPP, PPQ, PPR, PQQ,
    /// PQR, PRR, QQQ, QQR, QRR, RRR.
    int local_third3(DVector& ppp, DVector& ppq, DVector& ppr, DVector& pqq, DVector& pqr,
                     DVector& prr, DVector& qqq, DVector& qqr, DVector& qrr, DVector& rrr,
                     const Basis& basis) const;

private:
    /// Weights of the stored local second (third) derivatives for a
    /// selector; returns how many, 0 for a selector the dimension lacks.
    int second_weights(int selector, double w[6]) const;
    int third_weights(int selector, double w[10]) const;
    /// The local second (third) derivative vectors of the solution basis,
    /// evaluated afresh, in stored order.
    int eval_second_locals(DVector* v[6]);
    int eval_third_locals(DVector* v[10]);
    /// The placement common to set_local and set_centroid: flags cleared,
    /// axial coordinates and the Jacobian.
    void finish_placement();
};
