#pragma once
/// One evaluation point inside one mesh cell: the local coordinates and the
/// bound element's orientation factors that the shape functions read, and the
/// shape-function routines that evaluate a basis at the point.

class Basis;
class DMatrix;
class DVector;

/// An evaluation point in local (barycentric) coordinates.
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

    // Shape-function derivatives at this point, with respect to the
    // independent local coordinates (all but the last). Each routine resizes
    // an output only when its size differs from the basis's needs, writes
    // entries 1 to Ndof and returns Ndof. For "no_basis" the second and third
    // derivative routines write the single entry 0. A basis of another
    // dimension raises "ILLEGAL BASIS ID=%d".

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
};
