#pragma once
// The part every recording drawing target of the tests shares.

#include "domain/DrawingTarget.h"

/// A drawing target whose ticks are the two limits: enough for pages that
/// only count them.
class LimitTicksTarget : public DrawingTarget {
public:
    void linear_ticks(int, DVector& values, bool, bool, double lo, double hi) override {
        values.resize(0, -1);
        values.push(lo);
        if (hi != lo) values.push(hi);
    }
    void log_ticks(int n, DVector& values, bool e, double lo, double hi) override {
        linear_ticks(n, values, e, false, lo, hi);
    }
};
