#pragma once
/// The surface function that an expression node carries for the operators
/// "cubicf" and "cubicg": a signed distance-like value of a boundary piece at
/// a point, and the unit normal there. The domain's boundary pieces implement
/// it; the evaluator sees only this interface.

#include "toolkit/DPoint.h"

/// A boundary-shape function. Evaluated concurrently by worker threads: an
/// implementation keeps any scratch state per calling thread.
class EdgeDistance {
public:
    /// The signed value at p (negative on the left of the piece's direction).
    virtual double locate(const DPoint3& p) const = 0;
    /// out := the normal at p, pointing to the side where the value grows.
    virtual void normal(DPoint3& out, const DPoint3& p) const = 0;

protected:
    ~EdgeDistance() = default;
};
