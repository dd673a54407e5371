#pragma once
/// The evaluation a curve tracer of an implicit edge computes with: the
/// trees at a plane point (z = 0) by an evaluator of the calling thread,
/// borrowed for each value, so the tracer may ask at any later time.

#include "toolkit/CurveEvaluator.h"

class ProblemCurveEvaluator final : public CurveEvaluator {
public:
    explicit ProblemCurveEvaluator(int owner) : owner_(owner) {}
    ~ProblemCurveEvaluator() = default;

    void set_point(double x, double y) override {
        x_ = x;
        y_ = y;
    }
    double value(const Tree* tree) override;

private:
    int owner_;
    double x_ = 0, y_ = 0;
};
