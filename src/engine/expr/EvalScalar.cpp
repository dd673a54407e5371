// Scalar evaluation: the dispatch of `Evaluator::eval`, the unary and binary
// tables, powers, integrands, the scalar complex forms and the special
// operators (conditionals, smoothed steps, user functions, sums, common
// subexpressions).

#include <atomic>
#include <cmath>
#include <mutex>

#include "containers/DComplex.h"
#include "control/PDEData.h"
#include "expr/EdgeDistance.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/PlainFunctions.h"
#include "expr/SolutionSet.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/NumericUtils.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/Parameter.h"
#include "toolkit/RanTable.h"
#include "toolkit/mathfn.h"

namespace {

// Each node pushes this same name, so a trace tells how deeply the evaluation was nested; which
// node was at work is told by `current_node`.
const char eval_trace[] = "Evaluator::eval";
constexpr double pi = 3.14159265358979323846;

/// The trace entry of one node. The stack goes back to its depth on every
/// way out, so an error passing through leaves no entries behind; a fault
/// jumps over it and the guard cuts the stack back instead.
class NodeTrace {
public:
    // The depth is read before the push, so the destructor drops this node's entry together with
    // anything left above it.
    explicit NodeTrace(TraceStack* stack) : stack_(stack), depth_(stack->depth()) {
        stack->push(eval_trace);
    }
    // The saved depth is turned back into a `top` by subtracting it from `count`: with a count of
    // 100 and a saved depth of 3, `top` returns to 97.
    ~NodeTrace() { stack_->top = stack_->count - depth_; }
    NodeTrace(const NodeTrace&) = delete;
    NodeTrace& operator=(const NodeTrace&) = delete;

private:
    TraceStack* stack_;
    int depth_;
};

/// The random generator of runs without one of their own.
double process_random() {
    // Both statics are built on first use. The lock is held across the draw because each draw
    // advances generator state that all calling threads share.
    static std::mutex lock;
    static RanTable table;
    std::lock_guard<std::mutex> hold(lock);
    return table.ranf();
}

/// An `ifthen` node's index is the run's shared once-only marker.
std::atomic_ref<int32_t> shared_index(const Tree* node) {
    // Evaluation takes trees as const, yet this one field is written while other threads may be
    // evaluating the same node. The cast permits the write and the atomic reference keeps the
    // loads and stores whole.
    return std::atomic_ref<int32_t>(const_cast<Tree*>(node)->index);
}

/// Table growth of sums (multiples of 8) and common subexpressions (16).
void grow_table(DVector& table, int n, int step) {
    // Tables grow but never shrink here, so a slot stays in place for later references to it.
    if (n <= table.length) return;
    // Rounds up to a whole number of steps: n = 9 with step 8 gives (9 + 7) / 8 * 8 = 16, while n
    // = 8 stays at 8.
    const int length = (n + step - 1) / step * step;
    table.resize(length, length);
}

}  // namespace

// Constants and plane coordinates cannot fail, so they need neither a trace
// entry nor the current-node mark: the commonest operands skip the call.
inline double Evaluator::operand(const Tree* t) {
    if (t) {
        if (t->op == TreeOp::realval) return t->val;
        // Only the first two coordinates are taken in line; any other index falls through to
        // `eval`.
        if (t->op == TreeOp::coordop) {
            if (t->index == 1) return locator->x;
            if (t->index == 2) return locator->y;
        }
    }
    return eval(t);
}

// Evaluates one node by recursion. Frequent operators are handled in the switch itself and the
// others go by `group` to the helper for that family. `current_node` is put back by hand on the
// normal exits only, so when an error is thrown it still names the node that was being worked on.
double Evaluator::eval(const Tree* t) {
    // A missing tree counts as 0. `eval_function` relies on this when no body is found, and
    // `eval_upulse` when a derivative is absent.
    if (!t) return 0;
    NodeTrace trace(trace_stack);
    const Tree* saved = current_node;
    current_node = t;
    if (t->valclass != ValueClass::Scalar) {
        // In a two-dimensional element a three-leaf node that is not scalar can still stand for
        // one number: its third leaf, held in `extra`. Any other non-scalar node is an error.
        if (element.NDIM == 2 && t->nleaf == 3) {
            const double v = operand(t->extra);
            current_node = saved;
            return v;
        }
        fail(t, "A Scalar Value is required.");
    }
    double v;
    // The commonest operators first, straight from the code; the rest by
    // group.
    switch (t->op) {
        case TreeOp::realzero:
            v = 0;
            break;
        case TreeOp::realval:
            v = t->val;
            break;
        case TreeOp::addop:
            v = operand(t->left);
            // The right operand is added in a statement of its own so that the left one is
            // evaluated first. The order matters because operands have side effects, such as a
            // `subdef` storing a value that a `subref` reads later.
            v += operand(t->right);
            break;
        case TreeOp::subop:
            v = operand(t->left);
            v -= operand(t->right);
            break;
        case TreeOp::mulop:
            v = operand(t->left);
            v *= operand(t->right);
            break;
        case TreeOp::negateop:
            v = -operand(t->left);
            break;
        case TreeOp::square: {
            const double x = operand(t->left);
            v = x * x;
            break;
        }
        case TreeOp::varble:
            if (!element.cell) no_location(t);
            // A variable that is not active here reads as 0 without its value being looked up.
            v = variable_active(t->index, false) ? variable_value(t, t->index) : 0.0;
            break;
        case TreeOp::subref:
            // An index outside the table reads as 0. The matching `subdef` must therefore have run
            // earlier on this evaluator, or the reference yields 0 or whatever the slot last held.
            v = t->index >= 1 && t->index <= cse_values.length ? cse_values[t->index] : 0.0;
            break;
        case TreeOp::subdef: {
            v = operand(t->left);
            // The operand is evaluated before the table grows and the value is stored, so nested
            // definitions inside it have already made their own entries by then.
            grow_table(cse_values, t->index, 16);
            if (t->index >= 1) cse_values[t->index] = v;
            break;
        }
        default:
            switch (t->group) {
                case OpGroup::leafops:
                    v = eval_leafop(t);
                    break;
                case OpGroup::unops:
                    // ABS is listed with the unary operators, but a complex operand would fail the
                    // scalar check in `eval`. It is caught here, before `operand` is called, and
                    // sent to the complex hook.
                    if (t->op == TreeOp::abs && t->left &&
                        t->left->valclass == ValueClass::Complex) {
                        v = complex_modulus(t->left);
                        break;
                    }
                    v = eval_unop(t, operand(t->left));
                    break;
                case OpGroup::binops: {
                    // The left value gets its own statement because C++ does not fix the order in
                    // which function arguments are evaluated.
                    const double a = operand(t->left);
                    v = eval_binop(t, a, operand(t->right));
                    break;
                }
                case OpGroup::integrops:
                    v = eval_group3(t);
                    break;
                case OpGroup::complexops:
                    v = eval_group5(t);
                    break;
                case OpGroup::vectorops: {
                    auto hook = evaluator_hooks().vector_scalar;
                    if (!hook) illegal_operator(t);
                    v = hook(*this, t);
                    break;
                }
                case OpGroup::weirdops:
                    v = eval_special(t);
                    break;
                default:
                    illegal_operator(t);
            }
    }
    current_node = saved;
    return v;
}

// Applies a unary operator to a value already computed; `t` supplies the operator, its index and
// the place to report errors. Operators without a case are tried in the plain functions, then in
// the Bessel functions, and only then rejected.
double Evaluator::eval_unop(const Tree* t, double x) {
    switch (t->op) {
        case TreeOp::negateop:
            return -x;
        case TreeOp::intpower:
            return int_power(x, t->index);
        case TreeOp::sqrt:
            if (x >= 0) return std::sqrt(x);
            // A negative argument does not stop the run: the root is continued as an odd function
            // and a status bit records it. For example -4 gives -2.
            status |= sqrt_trapped;
            return -std::sqrt(-x);
        case TreeOp::round:
            // floor, not truncation: x + 0.5 truncated toward zero rounds
            // -1.2 to 0.
            return std::floor(x + 0.5);
        case TreeOp::asinop:
        case TreeOp::acosop: {
            const bool is_asin = t->op == TreeOp::asinop;
            // Arguments slightly beyond 1 in size, as rounding can produce, are accepted up to the
            // tolerance and then clamped, since `std::asin` and `std::acos` return NaN outside -1
            // to 1.
            if (std::fabs(x) > asin_tolerance) {
                failf(
                    t,
                    is_asin ? "ASIN Argument Out of Range (%g)" : "ACOS Argument Out of Range (%g)",
                    x);
            }
            const double c = x > 1 ? 1 : (x < -1 ? -1 : x);
            return is_asin ? std::asin(c) : std::acos(c);
        }
        case TreeOp::cotop:
            // Written as the tangent of the complementary angle, which avoids dividing by tan(x)
            // when that is 0.
            return std::tan(pi / 2 - x);
        case TreeOp::cothhop:
            // The function has a pole at 0, so a narrow band around it returns 0 in place of a
            // huge value or a division by zero. The hyperbolic cosecant below uses the same band.
            return std::fabs(x) > coth_band ? std::cosh(x) / std::sinh(x) : 0.0;
        case TreeOp::cschop:
            return std::fabs(x) > coth_band ? 1 / std::sinh(x) : 0.0;
        case TreeOp::expop:
            // The two ends differ: a very negative argument quietly becomes 0, while a very large
            // one is an error because the result would grow without bound.
            if (x < -exp_limit) return 0;
            if (x > exp_limit) {
                failf(t, "Argument of EXP is too large(%g)\nMaximum allowed is %g", x, exp_limit);
            }
            return std::exp(x);
        case TreeOp::log10op:
            // Zero and tiny positive arguments take the logarithm of the floor, so the result
            // stays finite; only a negative argument is an error. The natural logarithm below
            // follows the same rule.
            if (x > log_floor) return std::log(x) / ln10;
            if (x < 0) failf(t, "Log10 of negative number (%g)", x);
            return std::log(log_floor) / ln10;
        case TreeOp::logop:
            if (x > log_floor) return std::log(x);
            if (x < 0) failf(t, "Log of negative number (%g)", x);
            return std::log(log_floor);
        case TreeOp::recipop:
            if (x == 0) fail(t, "Reciprocal of Zero");
            return 1 / x;
        case TreeOp::passive:
            return x;
        case TreeOp::gamma:
            if (x > 0) return mathfn::gamma(x);
            // This relies on `fail` not returning; otherwise control would run on into the next
            // case.
            fail(t, "Illegal Function Argument");
        case TreeOp::eifun:
            if (x > 0) return mathfn::ei(x);
            fail(t, "Illegal Function Argument");
        case TreeOp::expint:
            if (x > 0) return mathfn::expint(static_cast<uint16_t>(t->index), x);
            fail(t, "Illegal Function Argument");
        case TreeOp::randomf: {
            PDEData* pd = run();
            // The argument scales the draw. A run with a generator of its own uses that, so the
            // locked process-wide one serves only when there is no run or the run has none.
            return x * (pd && pd->random ? pd->random->ranf() : process_random());
        }
        case TreeOp::varrayix:
        case TreeOp::garrayix:
        case TreeOp::arrayix:
            return array_element(t, x);
        default:
            if (const auto v = plain_function(t->op, x)) return *v;
            if (const auto v = bessel_function(t->op, t->index, x)) return *v;
            illegal_operator(t);
    }
}

// Applies a binary operator to two values that are both already computed, so the logical operators
// do not skip their right side. Comparisons yield 1 or 0, and a value counts as true for AND and
// OR only when it is above 0.
double Evaluator::eval_binop(const Tree* t, double a, double b) {
    switch (t->op) {
        case TreeOp::addop:
            return a + b;
        case TreeOp::subop:
            return a - b;
        case TreeOp::mulop:
            return a * b;
        case TreeOp::divop:
            // A zero numerator gives 0 before the divisor is looked at, so 0/0 is 0 and sets no
            // status bit.
            if (a == 0) return 0;
            // The test is relative to the numerator and avoids performing the division first,
            // which could overflow. A zero divisor with a nonzero numerator always meets it.
            if (std::fabs(a) * divisor_floor >= std::fabs(b)) {
                // Rare, so the run's switch is asked only here: the bound
                // run's own, whatever thread evaluates (a plot's or a
                // worker's may hold no pool of the run).
                const PDEData* bound = run();
                if (bound ? bound->debug.DIVTRAP : debug_flag("DIVTRAP")) fail(t, "Divide by Zero");
                status |= divide_trapped;
                return a * b < 0 ? -divide_big * a : divide_big * a;
            }
            return a / b;
        case TreeOp::powerop:
            return check_powerop(t, a, b);
        case TreeOp::upulsef:
            return eval_upulse(t, a, b);
        case TreeOp::ltnop:
            return a < b ? 1.0 : 0.0;
        case TreeOp::leqop:
            return a <= b ? 1.0 : 0.0;
        case TreeOp::equop:
            return a == b ? 1.0 : 0.0;
        case TreeOp::neqop:
            return a != b ? 1.0 : 0.0;
        case TreeOp::geqop:
            return a >= b ? 1.0 : 0.0;
        case TreeOp::gtrop:
            return a > b ? 1.0 : 0.0;
        case TreeOp::logor:
            return a > 0 || b > 0 ? 1.0 : 0.0;
        case TreeOp::logand:
            return a > 0 && b > 0 ? 1.0 : 0.0;
        case TreeOp::gammai:
            // A negative second argument is raised to 0, whereas the first must be strictly
            // positive.
            if (a > 0) return mathfn::incomplete_gamma(a, b > 0 ? b : 0.0);
            fail(t, "Illegal Function Argument");
        case TreeOp::matrixix:
            return matrix_element(t, a, b);
        default:
            if (const auto v = plain_function2(t->op, a, b)) return *v;
            illegal_operator(t);
    }
}

double Evaluator::check_powerop(const Tree* t, double a, double b) {
    // A positive base takes any exponent directly. What follows handles zero and negative bases:
    // integral exponents go to `std::pow`, so (-2)^3 is -8 and 0^0 is 1, a zero base with a
    // positive fractional exponent gives 0, and with a negative exponent it is an error.
    if (a > 0) return std::pow(a, b);
    const bool integral = b == std::trunc(b);
    if (b < 0) {
        if (a == 0) fail(t, "Negative Power of Zero");
        if (integral) return std::pow(a, b);
    } else {
        if (integral) return std::pow(a, b);
        if (a == 0) return 0;
    }
    // A negative base with a fractional exponent: tolerated a few times per
    // borrowing, so an iteration may pass through it, then an error.
    if (++fractional_powers > fractional_power_limit) {
        failf(t, "Fractional Power(%g) of Negative Number(%g)", b, a);
    }
    ThreadContext* ctx = current_context(owner);
    if (ctx->out) std::fprintf(ctx->out, "Fractional Power(%g) of Negative Number(%g)\n", b, a);
    return 0;
}

// A unit pulse that is on while `a` is positive and `b` is negative, with both edges smoothed by
// the error function. With `dc1` nonzero it returns the derivative instead, by the chain rule,
// taking the derivatives of `a` and `b` from the two leaves of `extra`.
double Evaluator::eval_upulse(const Tree* t, double a, double b) {
    // Each edge is smoothed over a half-width of one percent of the pulse length: a = 0 and b =
    // -10 give w = 0.1, and the value at that point is 0.5 * erfc(0) = 0.5. If `a` is below `b`, w
    // is negative and the next test always returns 0.
    const double w = 0.01 * (a - b);
    if (a < -w || b > w) return 0;
    if (t->dc1 == 0) {
        if (a < w) return 0.5 * mathfn::erfc(-4 * a / w);
        if (b > -w) return 0.5 * mathfn::erfc(4 * b / w);
        return 1;
    }
    // This is the slope of the edge at its middle, 4 / (w * sqrt(pi)). The width is treated as
    // constant, so no term for a changing w appears.
    const double f = 2 / std::sqrt(pi) * (2 / w);
    const Tree* q = t->extra;
    if (a < w) {
        const double e = 4 * a / w;
        return f * std::exp(-e * e) * eval(q ? q->left : nullptr);
    }
    if (b > -w) {
        const double e = 4 * b / w;
        // The falling edge has the opposite sign because the pulse drops as `b` rises.
        return -f * std::exp(-e * e) * eval(q ? q->right : nullptr);
    }
    return 0;
}

double Evaluator::eval_group3(const Tree* t) {
    switch (t->op) {
        case TreeOp::integral:
            // The derivative of a volume integrand is taken as 0; the undifferentiated one is
            // scaled by the weight at the current point.
            if (t->dc1 != 0) return 0;
            return eval(t->left) * locator->weight;
        case TreeOp::bintegral: {
            const double v = eval(t->left);
            switch (t->dc1) {
                // For a boundary integrand `dc1` selects the factor: 0 takes the plain weight, and
                // 1 to 3 take a component of `wvec`, which is indexed from 0. Other values leave
                // the integrand unweighted.
                case 0:
                    return v * locator->weight;
                case 1:
                case 2:
                case 3:
                    return v * locator->wvec[t->dc1 - 1];
                default:
                    return v;
            }
        }
        default:
            illegal_operator(t);
    }
}

double Evaluator::complex_modulus(const Tree* operand) {
    auto hook = evaluator_hooks().complex_value;
    if (!hook) illegal_operator(operand);
    DComplex z{0, 0};
    hook(*this, z, operand);
    return std::sqrt(z.re * z.re + z.im * z.im);
}

double Evaluator::eval_group5(const Tree* t) {
    switch (t->op) {
        case TreeOp::cargop2:
            // The left leaf is the real part and the right leaf the imaginary part, hence the
            // reversed order: left 0 and right 1 give pi/2.
            return std::atan2(eval(t->right), eval(t->left));
        case TreeOp::cabs2: {
            const double a = eval(t->left);
            const double b = eval(t->right);
            return std::sqrt(a * a + b * b);
        }
        case TreeOp::realpart:
        case TreeOp::imagpart:
        case TreeOp::cargop:
        case TreeOp::cabsop: {
            auto hook = evaluator_hooks().complex_value;
            if (!hook) illegal_operator(t);
            // One hook call yields both parts, and the operator then picks what it needs. The
            // operand goes to the hook directly, since `eval` would refuse a complex value.
            DComplex z{0, 0};
            hook(*this, z, t->left);
            if (t->op == TreeOp::realpart) return z.re;
            if (t->op == TreeOp::imagpart) return z.im;
            if (t->op == TreeOp::cargop) return std::atan2(z.im, z.re);
            return std::sqrt(z.re * z.re + z.im * z.im);
        }
        default:
            illegal_operator(t);
    }
}

double Evaluator::eval_special(const Tree* t) {
    switch (t->op) {
        case TreeOp::ifthen:
            return eval_ifthen(t);
        case TreeOp::swageif:
        case TreeOp::rampif: {
            const double s = eval(t->extra);
            // Outside the transition only the chosen branch is evaluated, so the other may be
            // undefined there.
            if (s <= -0.5) return eval(t->left);
            if (s >= 0.5) return eval(t->right);
            const double a = eval(t->left);
            const double b = eval(t->right);
            // Linear blend whose weights add up to 1: s = 0.25 gives 0.25 * a + 0.75 * b. It meets
            // the single-branch results at s = -0.5 and s = 0.5, so the value has no jump.
            return (0.5 - s) * a + (0.5 + s) * b;
        }
        case TreeOp::fuzzop: {
            const double x = eval(t->left);
            // A nonzero index selects the arctangent step; index 0 is a straight ramp clamped to
            // -0.5 and 0.5. Both give the transition value that the blend above expects.
            if (t->index != 0) {
                if (std::fabs(x) < fuzz_range) return fuzz_c * std::atan(fuzz_k * x);
                return x <= 0 ? -0.5 : 0.5;
            }
            return x < -0.5 ? -0.5 : (x > 0.5 ? 0.5 : x);
        }
        case TreeOp::fuzzdif: {
            const double x = eval(t->left);
            const double d = eval(t->right);
            if (t->index != 0) {
                if (std::fabs(x) > fuzz_range) return 0;
                const double kx = fuzz_k * x;
                return d / (kx * kx + 1);
            }
            // Index 0 uses the same bell curve squeezed by eight and raised by eight, which keeps
            // the area under it. At x = 0 the results are d for a nonzero index and 8 * d here.
            if (std::fabs(x) > fuzz_range / 8) return 0;
            const double kx = 8 * fuzz_k * x;
            return 8 * d / (kx * kx + 1);
        }
        case TreeOp::floorop: {
            const double a = eval(t->left);
            const double bw = eval(t->right);
            const double third = eval(t->extra);
            if (t->index == 0) {
                const double b = bw, w = third, d = a - b;
                // Smoothed maximum of `a` and `b`. The expression equals (w + d)^2 / (4 * w) + b,
                // which meets b at d = -w and a at d = w. With a = b = 3 and w = 0.4 it gives 3.1.
                // A zero width never enters it, so there is no division by zero.
                if (w > std::fabs(d)) return (w + d) * 0.5 * ((d - w) * 0.5 / w + 1) + b;
                return d < -w ? b : a;
            }
            // The derivative form reads its leaves differently: `a` is now the difference, the
            // right leaf the width and `extra` the factor, which is faded in linearly from 0 to
            // its full value.
            const double w = bw, d = third;
            if (a < -w) return 0;
            if (a < w) return (a / w + 1) * 0.5 * d;
            return d;
        }
        case TreeOp::ceilop: {
            const double a = eval(t->left);
            const double bw = eval(t->right);
            const double third = eval(t->extra);
            if (t->index == 0) {
                const double b = bw, w = third, d = a - b;
                // Smoothed minimum, the mirror image of the maximum: b - (w - d)^2 / (4 * w). With
                // a = b = 3 and w = 0.4 it gives 2.9.
                if (w > std::fabs(d)) return (d - w) * 0.5 * (1 - (w + d) * 0.5 / w) + b;
                return w < d ? b : a;
            }
            const double w = bw, d = third;
            if (a < -w) return d;
            if (a < w) return 0.5 * (1 - a / w) * d;
            return 0;
        }
        case TreeOp::nodexyz:
            return nodexyz(t);
        case TreeOp::function:
            return eval_function(t);
        case TreeOp::sumop:
            return eval_sum(t);
        case TreeOp::evalop:
            return evalat(t);
        case TreeOp::cubicf: {
            // The node holds an untyped pointer, so whatever builds a `cubicf` node must store an
            // `EdgeDistance` there; the cast cannot check it.
            const auto* surface = static_cast<const EdgeDistance*>(t->cubicp);
            if (!surface) illegal_operator(t);
            return surface->locate(DPoint3{locator->x, locator->y, locator->z});
        }
        case TreeOp::cylspec:
            return zcylinder(t);
        case TreeOp::bxposop:
        case TreeOp::byposop:
        case TreeOp::bzposop:
            return boundary_position(t);
        default:
            illegal_operator(t);
    }
}

// Normally evaluates the condition and then just one branch. While the node's marker is set and
// the run has not yet reported a discontinuity, both branches are evaluated so that they can be
// compared.
double Evaluator::eval_ifthen(const Tree* t) {
    PDEData* pd = run();
    std::atomic_ref<int32_t> marker = shared_index(t);
    if (marker.load(std::memory_order_relaxed) != 0 && pd &&
        !pd->discontinuity_reported.test(std::memory_order_acquire)) {
        // The Jacobian form: both branches, to see a jump between them.
        const double then_value = eval(t->left);
        const double else_value = eval(t->right);
        const double c = eval(t->extra);
        if (std::fabs(then_value) > std::fabs(else_value)) {
            // Clearing the marker returns this node to the ordinary one-branch path for all
            // threads.
            marker.store(0, std::memory_order_relaxed);
            // Several threads may get here together; the test-and-set lets just one of them issue
            // the warning for the run.
            if (!pd->discontinuity_reported.test_and_set(std::memory_order_acq_rel)) {
                warn_discontinuity(t, then_value, else_value);
            }
        }
        return c != 0 ? then_value : else_value;
    }
    // A NaN condition compares unequal to 0 and takes THEN.
    return eval(t->extra) != 0 ? eval(t->left) : eval(t->right);
}

// Calls a user function: arguments are evaluated, a frame is pushed, the body for the current
// region is evaluated and the frame is popped. The depth limit turns endless recursion into an
// error before the native stack runs out.
double Evaluator::eval_function(const Tree* t) {
    const int depth = frames.count + 1;
    if (depth > max_call_depth) fail(t, "Recursive Evaluation");
    // The arguments are evaluated in the caller's frame, then the frame of
    // the call is pushed: an argument may refer to the caller's arguments.
    double args[16];
    int n = 0;
    // Arguments form a chain: each link holds one in `left` and the next link in `right`, as long
    // as that is an `argchain` node. Reading stops after 16, the size of the local array.
    for (const Tree* link = t->left; link && n < 16;) {
        args[++n - 1] = eval(link->left);
        if (link->nleaf >= 2 && link->right && link->right->op == TreeOp::argchain) {
            link = link->right;
        } else {
            break;
        }
    }
    calls.push(static_cast<uint16_t>(t->index));
    frames.Resize(depth, max_call_depth + 1);
    DVector& row = frames[depth];
    row.resize(n, 16);
    // The frame counts arguments from 1, the local array from 0.
    for (int i = 1; i <= n; ++i) row[i] = args[i - 1];
    PDEData* pd = run();
    auto body_of = evaluator_hooks().function_body;
    const Tree* body = pd && body_of ? body_of(*pd, t->index, element.region) : nullptr;
    const double v = eval(body);
    frames.Resize(depth - 1, frames.limit);
    calls.length = calls.length > 0 ? calls.length - 1 : 0;
    return v;
}

// Adds up `extra` while the running index is published in slot `k`, where the summed expression
// can read it. Bounds are cut toward zero, so 1.9 to 3.9 runs over 1, 2 and 3; an upper bound
// below the lower one gives 0.
double Evaluator::eval_sum(const Tree* t) {
    const int lower = static_cast<int>(eval(t->left));
    const int upper = static_cast<int>(eval(t->right));
    const int k = t->index;
    grow_table(sum_index, k, 8);
    double sum = 0;
    for (int i = lower; i <= upper; ++i) {
        if (k >= 1) sum_index[k] = i;
        sum += eval(t->extra);
    }
    return sum;
}

// One coordinate of a point, chosen by an index of 1 to 3. The mesh node's current position wins
// when there is one; otherwise the matching leaf of the point expression is evaluated.
double Evaluator::nodexyz(const Tree* t) {
    const int c = t->index;
    if (c < 1 || c > 3) return 0;
    PDEData* pd = run();
    auto node_of = evaluator_hooks().point_node;
    const int node = pd && node_of ? node_of(*pd, t->kdat()) : 0;
    if (node > 0 && pd->mesh) {
        const DPoint3 p = pd->mesh->node_position(node);
        return c == 1 ? p.x : (c == 2 ? p.y : p.z);
    }
    const Tree* point = t->left;
    return point ? eval(point->leaf(c)) : 0.0;
}

double Evaluator::array_element(const Tree* t, double x) {
    // The subscript is cut toward zero, so 2.9 selects element 2. Subscripts count from 1, and
    // element 1 is the one named by the node's own index.
    const int k = static_cast<int>(x);
    PDEData* pd = run();
    switch (t->op) {
        case TreeOp::varrayix: {
            const int v = t->index + k - 1;
            if (!pd || v < 1 || v > pd->variable_count) fail(t, "Index out of range");
            if (!element.cell) no_location(t);
            if (!variable_active(v, true)) return 0;
            return variable_value(t, v);
        }
        case TreeOp::garrayix: {
            const SolutionSet* set = solution;
            // Turns a variable number into a position among the globals: with first_global = 5,
            // index 6 and k = 2 mean variable 7, so g = 3.
            const int g = pd ? t->index + k - 1 - pd->first_global + 1 : 0;
            if (!set || g < 1 || g > set->globals.length) fail(t, "Index out of range");
            return set->globals[g];
        }
        default: {
            Parameter* table = pd ? pd->definitions : nullptr;
            if (!table || t->index < 1 || t->index > table->count) fail(t, "Index out of range");
            const int region = element.cell ? element.region : 0;
            const treeVECTOR* list = table->elements_in(t->index, region);
            // Array elements may not be built yet on first use. The hook is given the chance to
            // build them and the list is then fetched again, because the earlier pointer may be
            // null.
            if ((!list || list->count == 0) && evaluator_hooks().lock_array) {
                evaluator_hooks().lock_array(*pd, t->index);
                list = table->elements_in(t->index, region);
            }
            if (!list || list->count == 0) return 0;
            if (k < 1 || k > list->count) fail(t, "Index out of range");
            // Elements are stored as expressions, so each is evaluated at the current point rather
            // than read as a number.
            return eval((*list)[k]);
        }
    }
}

double Evaluator::matrix_element(const Tree* t, double a, double b) {
    PDEData* pd = run();
    Parameter* table = pd ? pd->definitions : nullptr;
    if (!table || t->index < 1 || t->index > table->count) fail(t, "Index out of range");
    const int region = element.cell ? element.region : 0;
    const treeVECTOR2D* rows = table->rows_in(t->index, region);
    if ((!rows || rows->count == 0) && evaluator_hooks().lock_matrix) {
        evaluator_hooks().lock_matrix(*pd, t->index);
        rows = table->rows_in(t->index, region);
    }
    // A region beyond the table reads 0.
    if (!rows) return 0;
    const int i = static_cast<int>(a);
    const int j = static_cast<int>(b);
    if (i < 1 || i > rows->count || j < 1 || j > (*rows)[i].count) fail(t, "Index out of range");
    return eval((*rows)[i][j]);
}

// Height of a cylinder surface over the plane. `p1` gives the axis origin and height, `p2` the
// axis direction (d, c), and `p3` the radius e, the slope b along the axis and the factor f on the
// circular profile.
double Evaluator::zcylinder(const Tree* t) {
    const Tree* p1 = t->left;
    const Tree* p2 = t->right;
    const Tree* p3 = t->extra;
    if (!p1 || !p2 || !p3) illegal_operator(t);
    const double x0 = eval(p1->leaf(1)), y0 = eval(p1->leaf(2)), a = eval(p1->leaf(3));
    const double d = eval(p2->leaf(1)), c = eval(p2->leaf(2));
    const double e = eval(p3->leaf(1)), b = eval(p3->leaf(2)), f = eval(p3->leaf(3));
    const double dx = locator->x - x0, dy = locator->y - y0;
    // Distance from the axis, signed, measured across the direction (d, c).
    double g = d * dy - c * dx;
    const double r = e * e - g * g;
    double h = 0, l = 0;
    if (r > 0) {
        h = std::sqrt(r);
        l = f / h;
        // From here `g` is the distance divided by the profile height, as the first derivatives
        // need it. With e = 5 and a distance of 3, h is 4 and g becomes 0.75. Beyond the radius h,
        // l and g are all 0, leaving only the sloping axis plane.
        g = g / h;
    } else {
        g = 0;
    }
    const int i = t->dc1, j = t->dc2;
    if (i == 0) return f * h + (d * dx + c * dy) * b + a;
    if (j == 0) {
        if (i == 1) return d * b + g * c * f;
        if (i == 2) return c * b - g * d * f;
        return 0;
    }
    const double s = (g * g + 1) * l;
    if (i == 1 && j == 1) return c * c * s;
    if ((i == 1 && j == 2) || (i == 2 && j == 1)) return d * c * s;
    if (i == 2 && j == 2) return d * d * s;
    return 0;
}

double Evaluator::boundary_position(const Tree* t) {
    const Tree* first = t->left;
    DPoint3 point{locator->x, locator->y, locator->z};
    // A `realzero` leaf means the current location, already in `point`. Otherwise the leaf must be
    // a `pointval`, and a missing leaf or another operator gives 0.
    if (!first || first->op != TreeOp::realzero) {
        if (!first || first->op != TreeOp::pointval) return 0;
        eval_point(point, first, 3);
    }
    auto hook = evaluator_hooks().boundary_position;
    if (!hook) illegal_operator(t);
    const int axis = t->op == TreeOp::bxposop ? 1 : (t->op == TreeOp::byposop ? 2 : 3);
    return hook(*this, t->index, axis, point);
}
