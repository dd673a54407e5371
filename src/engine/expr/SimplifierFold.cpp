// Constant folding of the one- and two-operand functions. Folding differs
// from evaluation on purpose where a constant has no real value: the root of
// a negative constant folds to the root of its magnitude, the logarithm of a
// negative constant to 0.

#include <algorithm>
#include <cmath>

#include "expr/PlainFunctions.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "toolkit/mathfn.h"

namespace {

/// The process-wide thresholds of safe division and of infinite results.
constexpr double tiny_value = 1e-300;
constexpr double huge_value = 1e300;
/// Beyond this exponent e^x is below the tiny or above the huge threshold.
constexpr double exp_limit = 690.7755279;
constexpr double ln10 = 2.302585092994046;
/// Slack of the arcsine and arccosine domain for rounded constants.
constexpr double arc_slack = 1.00001;

double folded_log(double x) {
    if (x > tiny_value) return std::log(x);
    if (x >= 0.0) return std::log(tiny_value);
    if (x < 0.0) return 0.0;
    return x;  // NaN stays NaN
}

}  // namespace

double Simplifier::funeval(const Tree* node, double x) {
    switch (node->op) {
        case TreeOp::sqrt:
            return std::sqrt(std::fabs(x));
        case TreeOp::asinop:
            if (std::fabs(x) > arc_slack) Parse_Error(node, "ASIN Argument Out of Range");
            return std::asin(std::clamp(x, -1.0, 1.0));
        case TreeOp::acosop:
            if (std::fabs(x) > arc_slack) Parse_Error(node, "ACOS Argument Out of Range");
            return std::acos(std::clamp(x, -1.0, 1.0));
        case TreeOp::cothhop:
            return std::cosh(x) / std::sinh(x);
        case TreeOp::cschop:
            return 1.0 / std::sinh(x);
        case TreeOp::expop:
            if (x < -exp_limit) return 0.0;
            if (x > exp_limit) return huge_value;
            return std::exp(x);
        case TreeOp::logop:
            return folded_log(x);
        case TreeOp::log10op:
            return folded_log(x) / ln10;
        case TreeOp::recipop:
            return 1.0 / x;
        default:
            if (const auto v = plain_function(node->op, x)) return *v;
            Tree::illegal_op(node, "Expression Simplifier");
    }
}

double Simplifier::funeval2(const Tree* node, double a, double b) {
    switch (node->op) {
        case TreeOp::modop:
            return std::fmod(a, b);
        case TreeOp::atan2op:
            return std::atan2(a, b);
        case TreeOp::minop:
            return b < a ? b : a;
        case TreeOp::maxop:
            return b > a ? b : a;
        case TreeOp::urampf:
            if (a < 0.0) return 0.0;
            if (b < 0.0) return a / (a - b);
            return 1.0;
        case TreeOp::upulsef: {
            const double w = (a - b) * 0.01;
            if (a < -w || b > w) return 0.0;
            if (a < w) return mathfn::half_erfc(-4.0 * a / w);
            if (b > -w) return mathfn::half_erfc(4.0 * b / w);
            return 1.0;
        }
        default:
            Tree::illegal_op(node, "Expression Simplifier");
    }
}
