#pragma once
/// What the curve tracer needs of an expression evaluator: place the point
/// (x, y) and read the value of a stored tree there. The expression engine
/// implements it over the problem's evaluator; the toolkit never sees a tree's
/// contents, only the pointers it was given.

class Tree;

/// Point evaluation of expression trees for `RKtrace`.
class CurveEvaluator {
public:
    /// Makes (x, y) the point at which the following `value` calls evaluate.
    virtual void set_point(double x, double y) = 0;
    /// The real value of the tree at the current point. Not owned.
    virtual double value(const Tree* tree) = 0;

protected:
    ~CurveEvaluator() = default;
};
