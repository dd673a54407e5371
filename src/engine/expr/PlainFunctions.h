#pragma once
/// The one-operand functions that have one rule wherever a value is
/// computed: the scalar evaluator, the array evaluator and constant folding
/// share them, so an array element or a folded constant has the value the
/// scalar evaluation gives. Functions with a domain check or a band keep
/// their own rules (and messages) in each place.

#include <cmath>
#include <optional>

#include "expr/TreeOp.h"
#include "toolkit/mathfn.h"

/// The value of op at x; none for an operator outside this set.
inline std::optional<double> plain_function(TreeOp op, double x) {
    switch (op) {
        case TreeOp::square:
            return x * x;
        case TreeOp::abs:
            return std::fabs(x);
        case TreeOp::atanop:
            return std::atan(x);
        case TreeOp::sinop:
            return std::sin(x);
        case TreeOp::cosop:
            return std::cos(x);
        case TreeOp::tanop:
            return std::tan(x);
        case TreeOp::sinhop:
            return std::sinh(x);
        case TreeOp::coshop:
            return std::cosh(x);
        case TreeOp::tanhop:
            return std::tanh(x);
        case TreeOp::sechop:
            return 1 / std::cosh(x);
        case TreeOp::erfcop:
            return mathfn::erfc(x);
        case TreeOp::erfop:
            return 1 - mathfn::erfc(x);
        case TreeOp::signop:
            return x < 0 ? -1.0 : 1.0;
        case TreeOp::ustepf:
            return x < 0 ? 0.0 : 1.0;
        default:
            return std::nullopt;
    }
}

/// The value of the two-operand op at (a, b) by the rule both evaluators
/// share; none for an operator outside this set.
inline std::optional<double> plain_function2(TreeOp op, double a, double b) {
    switch (op) {
        case TreeOp::modop:
            return std::fmod(a, b);
        case TreeOp::atan2op:
            return std::atan2(a, b);
        case TreeOp::atan2piop:
            return mathfn::atan2pi(a, b);
        case TreeOp::minop:
            return b > a ? a : b;
        case TreeOp::maxop:
            return b > a ? b : a;
        case TreeOp::urampf:
            if (a < 0) return 0.0;
            if (b < 0) return a / (a - b);
            return 1.0;
        default:
            return std::nullopt;
    }
}

/// The Bessel function op of the order at x (orders 0 and 1 by their own
/// series); none for an operator that is not one.
inline std::optional<double> bessel_function(TreeOp op, int order, double x) {
    switch (op) {
        case TreeOp::besjop:
            return order == 0 ? mathfn::bessj0(x)
                              : (order == 1 ? mathfn::bessj1(x) : mathfn::bessj(order, x));
        case TreeOp::besyop:
            return order == 0 ? mathfn::bessy0(x)
                              : (order == 1 ? mathfn::bessy1(x) : mathfn::bessy(order, x));
        case TreeOp::besiop:
            return order == 0 ? mathfn::bessi0(x)
                              : (order == 1 ? mathfn::bessi1(x) : mathfn::bessi(order, x));
        case TreeOp::beskop:
            return order == 0 ? mathfn::bessk0(x)
                              : (order == 1 ? mathfn::bessk1(x) : mathfn::bessk(order, x));
        default:
            return std::nullopt;
    }
}
