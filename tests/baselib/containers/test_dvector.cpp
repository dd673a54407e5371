// DVector operations: filling, element-wise arithmetic, combinations,
// reductions, searching, inserting and removing, sorting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <numeric>
#include <string>
#include <vector>

#include "ContainerTesting.h"
#include "containers/DVector.h"
#include "containers/LVector.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "toolkit/RanTable.h"

namespace {

using ext = long double;

using DVectorOps = ByteBalanced;

// Elements occupy data[1] to data[length], so the copy starts one slot past data. An empty vector
// gives two equal pointers and an empty result.
std::vector<double> elements(const DVector& v) {
    return {v.data + 1, v.data + 1 + v.length};
}
std::vector<int> elements(const LVector& v) {
    return {v.data + 1, v.data + 1 + v.length};
}

/// n values spread over many magnitudes and both signs, so that sums in double
/// and in extended precision differ.
void spread(DVector& v, int n, uint32_t seed) {
    RanTable r;
    // A fixed seed makes the values repeatable, and different seeds give a test unrelated
    // operands.
    r.seed(seed);
    v.resize(n, -1);
    for (int k = 1; k <= n; ++k) {
        const double u = r.ranf();
        // With deviates in [0, 1) the mantissa lies in [0.5, 1.5) and the exponent runs from -30
        // to 29. C++ leaves open whether the sign or the exponent draw comes first, so tests must
        // take their expected results from the stored values, not from a replay of the generator.
        v[k] =
            (r.ranf() < 0.5 ? -1 : 1) * std::ldexp(0.5 + u, static_cast<int>(r.ranf() * 60) - 30);
    }
}

// ---- filling and appending -------------------------------------------------

TEST_F(DVectorOps, FillLoadAndAppends) {
    DVector v;
    const double raw[] = {1, 2, 3};
    v.load(raw, 3);
    EXPECT_EQ(elements(v), (std::vector<double>{1, 2, 3}));
    v.fill(4);
    EXPECT_EQ(elements(v), (std::vector<double>{4, 4, 4}));
    // The pushes return the position of the last element added, which is also the new length: 3 +
    // 2 = 5, then 8, 12 and 17.
    EXPECT_EQ(v.push2(5, 6), 5);
    EXPECT_EQ(v.push3(7, 8, 9), 8);
    EXPECT_EQ(v.push4(1, 1, 1, 1), 12);
    EXPECT_EQ(v.push5(1, 1, 1, 1, 2), 17);
    // The vector now starts 4, 4, 4, 5, 6, 7, so 7 is found at position 6. That position is
    // returned and the length stays 17.
    EXPECT_EQ(v.push_unique(7), 6) << "already present";
    EXPECT_EQ(v.length, 17);
    EXPECT_EQ(v.push_unique(NAN), 18) << "NaN equals nothing";
    EXPECT_EQ(v.push_unique(NAN), 19);
    // The 19 elements double to 38, so element 19 + k must equal element k: v[20] repeats v[1] = 4
    // and v[36] repeats v[17] = 2. Source elements read through a stale pointer after growth would
    // break this.
    v.append(v);  // self-append: the storage moves while growing
    EXPECT_EQ(v.length, 38);
    EXPECT_EQ(v[20], 4);
    EXPECT_EQ(v[36], 2);

    DVector w;
    EXPECT_EQ(w.push_nonzero(0), 0);
    EXPECT_EQ(w.length, 0);
    w.push_nonzero2(3, 0);
    // The 3 is already stored by the line before and must not appear twice, so these pushes skip
    // duplicates as well as zeros of either sign.
    w.push_nonzero3(0, 3, -0.0);
    EXPECT_EQ(elements(w), (std::vector<double>{3}));
    DVector more;
    set(more, {0, 5, 3, NAN});
    // From {0, 5, 3, NaN} the zero and the repeated 3 are dropped, so w goes from {3} to {3, 5,
    // NaN}.
    w.push_nonzero_all(more);
    EXPECT_EQ(w.length, 3);
    EXPECT_EQ(w[2], 5);
    EXPECT_TRUE(std::isnan(w[3])) << "NaN counts as non-zero";
}

TEST_F(DVectorOps, PopAndShift) {
    DVector v;
    // On an empty vector both calls return 0 and leave the length at 0. A caller that may have
    // stored zeros has to look at the length to tell the two cases apart.
    EXPECT_EQ(v.pop(), 0);
    EXPECT_EQ(v.shift(), 0);
    EXPECT_EQ(v.length, 0);
    set(v, {1, 2, 3});
    EXPECT_EQ(v.pop(), 3);
    EXPECT_EQ(v.shift(), 1);
    EXPECT_EQ(elements(v), (std::vector<double>{2}));
}

TEST_F(DVectorOps, SequenceEndsExactlyAtTheEndValue) {
    // s is the start, w the step and t the end value. The wanted list holds the start plus whole
    // steps while they stay below t, then t itself.
    struct Case {
        double s, w, t;
        std::vector<double> want;
    };
    const Case cases[] = {
        {0, 1, 2.5, {0, 1, 2, 2.5}},
        {0, 1, 3, {0, 1, 2, 3}},
        {1, 0.5, 2, {1, 1.5, 2}},
        {0, 1, -2, {-2}},                   // end below the start by more than one step
        {0, 0.1, 0.3, {0, 0.1, 0.2, 0.3}},  // 0.1+0.1+0.1 is not 0.3; t is stored
        {5, 1, 5, {5}},
    };
    for (const Case& c : cases) {
        DVector v;
        set(v, {9, 9});  // replaced, not appended to
        v.sequence(c.s, c.w, c.t);
        EXPECT_EQ(elements(v), c.want) << c.s << " step " << c.w << " to " << c.t;
    }
    LogCapture log;
    DVector v;
    // A zero step is refused even when start and end coincide, and with its own message. When they
    // differ, as in 0 to 1, the error is a different one that mentions the size.
    EXPECT_EQ(error_of([&] { v.sequence(1, 0, 1); }), "Bad Sequence Step in DVector::sequence");
    EXPECT_NE(error_of([&] { v.sequence(0, 0, 1); }).find("Too Large"), std::string::npos);
}

TEST_F(DVectorOps, RandomMapsEachDeviateInOrder) {
    // Both tables get the same seed, so ref replays the deviates that random() draws from r. The
    // vector must therefore use one deviate per element, in ascending order.
    RanTable r;
    RanTable ref;
    DVector v(5);
    struct Case {
        double s, t;
        std::function<double(double)> map;
    };
    // The three ranges cover a general start, a start of zero and the plain unit interval. Results
    // are compared exactly, so the map has to round the same way: for 2 to 5 it is u * 3 + 2.
    const Case cases[] = {
        {2, 5, [](double u) { return u * (5 - 2) + 2; }},
        {0, 4, [](double u) { return u * 4; }},
        {0, 1, [](double u) { return u; }},
    };
    for (const Case& c : cases) {
        r.seed(77);
        ref.seed(77);
        v.random(r, c.s, c.t);
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(v[k], c.map(ref.ranf()));
    }
}

// ---- element-wise arithmetic -----------------------------------------------

/// One element-wise operation: its full form, its range form and the scalar
/// rule each element must follow (x this, a the operand).
struct ElementOp {
    const char* name;
    std::function<void(DVector&, const DVector&)> full;
    // Takes the first and last position, both 1-based and inclusive. It is null for operations
    // that have no range form, and the test then stops after the full form.
    std::function<void(DVector&, const DVector&, int, int)> range;
    std::function<double(double, double)> rule;
};

// These sit at namespace scope so that the captureless lambdas below can use them. Neither 0.3 nor
// 1.7 is exact in binary, so a differently rounded formula tends to show up.
const double w = 0.3;
const double s = 1.7;

// A new operation needs just an entry here. The rule must be written with the same operations as
// the method, because full-form results are compared bit for bit; dividing by s, for example, is
// not the same as multiplying by 1 / s.
const ElementOp element_ops[] = {
    {"negate", [](DVector& x, const DVector&) { x.negate_serial(); },
     [](DVector& x, const DVector&, int f, int l) { x.negate_range(f, l); },
     [](double x, double) { return -x; }},
    {"abs", [](DVector& x, const DVector&) { x.abs_serial(); },
     [](DVector& x, const DVector&, int f, int l) { x.abs_range(f, l); },
     [](double x, double) { return x < 0 ? -x : x; }},
    {"add", [](DVector& x, const DVector& a) { x += a; },
     [](DVector& x, const DVector& a, int f, int l) { x.add_range(a, f, l); },
     [](double x, double a) { return x + a; }},
    {"addw", [](DVector& x, const DVector& a) { x.addw_serial(a, w); },
     [](DVector& x, const DVector& a, int f, int l) { x.addw_range(a, f, l, w); },
     [](double x, double a) { return a * w + x; }},
    {"sub", [](DVector& x, const DVector& a) { x -= a; },
     [](DVector& x, const DVector& a, int f, int l) { x.sub_range(a, f, l); },
     [](double x, double a) { return x - a; }},
    {"subw", [](DVector& x, const DVector& a) { x.subw_serial(a, w); },
     [](DVector& x, const DVector& a, int f, int l) { x.subw_range(a, f, l, w); },
     [](double x, double a) { return x - a * w; }},
    {"mul", [](DVector& x, const DVector& a) { x *= a; },
     [](DVector& x, const DVector& a, int f, int l) { x.mul_range(a, f, l); },
     [](double x, double a) { return x * a; }},
    {"div", [](DVector& x, const DVector& a) { x /= a; },
     [](DVector& x, const DVector& a, int f, int l) { x.div_range(a, f, l); },
     [](double x, double a) { return x / a; }},
    {"addc", [](DVector& x, const DVector&) { x += s; },
     [](DVector& x, const DVector&, int f, int l) { x.addc_range(f, l, s); },
     [](double x, double) { return x + s; }},
    {"subc", [](DVector& x, const DVector&) { x -= s; },
     [](DVector& x, const DVector&, int f, int l) { x.subc_range(f, l, s); },
     [](double x, double) { return x - s; }},
    {"mulc", [](DVector& x, const DVector&) { x *= s; },
     [](DVector& x, const DVector&, int f, int l) { x.mulc_range(f, l, s); },
     [](double x, double) { return x * s; }},
    {"divc", [](DVector& x, const DVector&) { x /= s; },
     [](DVector& x, const DVector&, int f, int l) { x.divc_range(f, l, s); },
     [](double x, double) { return x / s; }},
    {"copy", [](DVector& x, const DVector& a) { x.copy(a); },
     [](DVector& x, const DVector& a, int f, int l) { x.copy_range(a, f, l); },
     [](double, double a) { return a; }},
    {"rsubc", [](DVector& x, const DVector&) { x.rsubc(s); }, nullptr,
     [](double x, double) { return s - x; }},
    {"scaled", [](DVector& x, const DVector& a) { x.scaled(a, w); }, nullptr,
     [](double, double a) { return a * w; }},
    {"sqrt_abs", [](DVector& x, const DVector&) { x.sqrt_abs(); }, nullptr,
     [](double x, double) { return std::sqrt(std::fabs(x)); }},
};

// Joins the common fixture with a parameter, so every table entry runs as a test of its own.
class ElementWise : public DVectorOps, public testing::WithParamInterface<ElementOp> {};

TEST_P(ElementWise, FullFormFollowsTheRuleAndRangeFormOnlyItsRange) {
    const ElementOp& op = GetParam();
    // 103 elements: more than any vector width, with a remainder.
    constexpr int n = 103;
    DVector x0;
    DVector a;
    spread(x0, n, 1);
    spread(a, n, 2);
    // Plants signed zeros. Element 5 checks that negation turns -0 into +0 and that abs leaves it
    // alone; element 6 makes the division give an infinity.
    x0[5] = -0.0;
    a[6] = 0.0;

    DVector x;
    // Works on a copy, since the operations overwrite x and the rule still needs the old values
    // from x0.
    x = x0;
    op.full(x, a);
    ASSERT_EQ(x.length, n);
    for (int k = 1; k <= n; ++k) {
        const double want = op.rule(x0[k], a[k]);
        // The byte comparison tells -0 from +0, which == would treat as equal. NaNs are accepted
        // whatever their payload, because == would reject them and their bits may differ.
        ASSERT_TRUE(std::memcmp(&x[k], &want, sizeof want) == 0 ||
                    (std::isnan(want) && std::isnan(x[k])))
            << op.name << " element " << k << ": " << x[k] << " vs " << want;
    }
    if (!op.range) return;
    x = x0;
    op.range(x, a, 10, 90);
    for (int k = 1; k <= n; ++k) {
        // Positions 10 to 90 follow the rule and both ends are included. The elements outside must
        // still hold their x0 values, which catches a vector loop that writes past the last
        // position.
        const double want = (k >= 10 && k <= 90) ? op.rule(x0[k], a[k]) : x0[k];
        ASSERT_EQ(x[k], want) << op.name << " range element " << k;
    }
    x = x0;
    op.range(x, a, 5, 4);  // last < first: nothing
    EXPECT_EQ(elements(x), elements(x0));
}

// The returned string becomes part of the test name. googletest requires such names to be unique
// and made of letters, digits and underscores, which applies to the name field of new entries.
INSTANTIATE_TEST_SUITE_P(DVector, ElementWise, testing::ValuesIn(element_ops),
                         [](const testing::TestParamInfo<ElementOp>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DVectorOps, AbsKeepsNegativeZeroAndNaN) {
    DVector v;
    set(v, {-0.0, NAN, -2, 3});
    v.abs_serial();
    EXPECT_TRUE(std::signbit(v[1])) << "-0 is >= 0 and stays as it is";
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[3], 2);
    DVector a;
    // The target starts empty and takes the length of its operand, 4.
    a.abs_of(v);
    EXPECT_EQ(a.length, 4);
    EXPECT_EQ(a[4], 3);
}

TEST_F(DVectorOps, SquareRootsStopAtTheFirstNegativeOrNaN) {
    LogCapture log;
    DVector v;
    set(v, {4, -1, 9});
    // The roots are taken in place from the front: 4 becomes 2, -1 raises the error, and 9 is not
    // reached. A caller that catches the error is left with a half-converted vector.
    EXPECT_EQ(error_of([&] { v.sqrt(); }), "Negative Square Root");
    EXPECT_EQ(v[1], 2) << "elements before the bad one are already replaced";
    EXPECT_EQ(v[3], 9);
    set(v, {16, NAN});
    DVector r;
    // NaN is refused like a negative number. The target has already been sized and holds the root
    // of 16 when the error is raised.
    EXPECT_EQ(error_of([&] { r.sqrt_of(v); }), "Negative Square Root");
    EXPECT_EQ(r[1], 4);
    set(v, {-16, 25});
    r.sqrt_abs_of(v);
    EXPECT_EQ(elements(r), (std::vector<double>{4, 5}));
}

TEST_F(DVectorOps, WholeVectorAssignmentsTakeTheOperandsLength) {
    DVector a("a", ctx->index);
    set(a, {2, 0, -4});
    DVector r;
    r.reciprocal_of(a);
    // The reciprocal of 0 is stored as 1e300 instead of infinity, so later arithmetic stays finite
    // for longer.
    EXPECT_EQ(elements(r), (std::vector<double>{0.5, 1e300, -0.25}));
    r.assign_scaled(a, 3);
    EXPECT_EQ(elements(r), (std::vector<double>{6, 0, -12}));
    r.assign_scaled(r, 10);  // onto itself: nothing
    EXPECT_EQ(r[1], 6);

    DVector bytes;
    set(a, {1.0, -2.5});
    bytes.swap_bytes_from(a);
    uint64_t pattern;
    // The swapped bytes are not a meaningful number, so the pattern is copied out as raw bits
    // instead of being converted from double.
    std::memcpy(&pattern, &bytes[1], 8);
    EXPECT_EQ(pattern, 0x000000000000F03Full) << "1.0 is 3FF0000000000000 byte-reversed";
    DVector back;
    // Swapping twice must restore the original values exactly.
    back.swap_bytes_from(bytes);
    EXPECT_EQ(elements(back), elements(a));
    back.fill(0);
    // The range form touches element 2 alone, so the 0 from fill() stays in element 1.
    back.swap_bytes_range(bytes, 2, 2);
    EXPECT_EQ(elements(back), (std::vector<double>{0, -2.5}));
}

TEST_F(DVectorOps, ThreeOperandFormsSizeTheTargetToTheFirstOperand) {
    DVector a;
    DVector b;
    set(a, {1, 2, 3, 4, 5});
    set(b, {5, 4, 3, 2, 1});
    struct Case {
        const char* name;
        std::function<void(DVector&)> op;
        std::function<double(double, double)> rule;
    };
    const Case cases[] = {
        {"sum", [&](DVector& x) { x.sum_serial(a, b); }, [](double p, double q) { return p + q; }},
        {"diff", [&](DVector& x) { x.diff_serial(a, b); },
         [](double p, double q) { return p - q; }},
        {"prod", [&](DVector& x) { x.prod_serial(a, b); },
         [](double p, double q) { return p * q; }},
        {"quot", [&](DVector& x) { x.quot_serial(a, b); },
         [](double p, double q) { return p / q; }},
    };
    for (const Case& c : cases) {
        DVector x;
        c.op(x);
        ASSERT_EQ(x.length, 5) << c.name;
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(x[k], c.rule(a[k], b[k])) << c.name << k;
    }
    // A target that holds b's length but not a's must still be grown to a's.
    DVector shorter_b(3, 8);  // room behind its length: the elements read are unchecked
    // Sets the three elements within the length. The sum below runs over a's five positions and so
    // also reads slots 4 and 5, which the capacity of 8 covers.
    shorter_b.fill(1);
    // Starts with room for three elements, enough for shorter_b but not for a, so the sum has to
    // grow the target.
    DVector x(0, 3);
    x.sum_serial(a, shorter_b);
    EXPECT_EQ(x.length, 5);
    EXPECT_GE(x.limit, 5);
    EXPECT_EQ(x[1], 2);

    DVector r;
    // The range forms write into a target that already has its size. The new elements are expected
    // to be zero, so the result shows exactly which positions were written: 2 + 4 and 3 + 3.
    r.resize(5, -1);
    r.sum_range(a, b, 2, 3);
    EXPECT_EQ(elements(r), (std::vector<double>{0, 6, 6, 0, 0}));
    r.abs_of_range(b, 1, 1);
    EXPECT_EQ(r[1], 5);
}

// ---- combinations ----------------------------------------------------------

TEST_F(DVectorOps, CombinationsRoundOncePerElementFromExtendedPrecision) {
    // (1+2^-27)^2 = 1 + 2^-26 + 2^-54: the 2^-54 is lost when the product is
    // rounded to double before the sum, kept when the sum is formed in
    // extended precision and rounded once.
    const double e = std::ldexp(1.0, -27);
    // p * p needs 55 significant bits. A double has 53, while the 64 of x87 extended precision
    // hold it exactly.
    const double p = 1 + e;
    const double exact = std::ldexp(1.0, -26) + std::ldexp(1.0, -54);
    DVector a;
    DVector b;
    DVector c;
    set(a, {p});
    set(b, {1});
    set(c, {-1});
    DVector x;
    // Forms p * a + (-1) * b, which is p * p - 1 here. The calls below reach the same value with
    // the operands and factors in other places, so each formula is checked for a premature
    // rounding.
    x.twosum_serial(a, b, p, -1);
    EXPECT_EQ(x[1], exact);
    x.zaxpy_serial(c, a, p);  // p*p - 1
    EXPECT_EQ(x[1], exact);
    x.threesum_serial(c, a, b, p, 0);  // p*p - 1 + 0
    EXPECT_EQ(x[1], exact);
    x.threesum3_serial(a, b, c, p, 0, 1);  // p*p + 0 - 1
    EXPECT_EQ(x[1], exact);
    long double rnorm = -1;
    long double dnorm = -1;
    x.zaxpy_norms_serial(rnorm, dnorm, c, a, p);
    EXPECT_EQ(x[1], exact);
    // With one element the norm is the root of a single square. exact has 29 significant bits, so
    // its square fits extended precision and the root comes back unchanged.
    EXPECT_EQ(rnorm, static_cast<ext>(exact));
    EXPECT_EQ(dnorm, static_cast<ext>(p) * p);
    // Storing into a double drops the 2^-54, which is a quarter of the spacing of doubles just
    // above 1. The difference from 1 is then 2^-26 alone.
    double pp = p * p;  // the double shortcut this guards against
    EXPECT_NE(pp - 1, exact);
}

TEST_F(DVectorOps, CombinationsFollowTheirFormulasAndNorms) {
    constexpr int n = 500;
    DVector a;
    DVector b;
    DVector c;
    spread(a, n, 11);
    spread(b, n, 12);
    spread(c, n, 13);
    const double s1 = 0.7;
    const double t1 = -1.3;
    const double w1 = 2.1;
    DVector x("x", ctx->index);
    x.zaxpy_serial(a, b, w1);
    ext rsum = 0;
    ext dsum = 0;
    for (int k = 1; k <= n; ++k) {
        const ext inc = static_cast<ext>(w1) * b[k];
        // The increment stays in extended precision and the sum is rounded once. rsum then uses
        // the rounded element while dsum uses the unrounded increment; mixing these up would
        // change the last bits of the norms.
        const double v = static_cast<double>(inc + a[k]);
        ASSERT_EQ(x[k], v);
        rsum += static_cast<ext>(v) * v;
        dsum += inc * inc;
    }
    DVector y;
    long double rnorm;
    long double dnorm;
    y.zaxpy_norms_serial(rnorm, dnorm, a, b, w1);
    EXPECT_EQ(elements(y), elements(x));
    EXPECT_EQ(rnorm, sqrtl(rsum));
    EXPECT_EQ(dnorm, sqrtl(dsum));
    long double rr;
    long double dd;
    // First 3 and last 2 describe an empty range, which must set both sums to 0 instead of leaving
    // the variables as they were.
    y.zaxpy_norms_range(rr, dd, a, b, 3, 2, w1);
    EXPECT_EQ(rr, 0);
    EXPECT_EQ(dd, 0);
    y.zaxpy_norms_range(rr, dd, a, b, 1, n, w1);
    EXPECT_EQ(rr, rsum) << "the range form returns the sums unrooted";

    x.twosum_serial(a, b, s1, t1);
    for (int k = 1; k <= n; ++k) {
        ASSERT_EQ(x[k],
                  static_cast<double>(static_cast<ext>(s1) * a[k] + static_cast<ext>(t1) * b[k]));
    }
    x.threesum_serial(a, b, c, s1, t1);
    for (int k = 1; k <= n; ++k) {
        // The order of the additions is part of the expectation: s1 * b, then a, then t1 * c.
        // Extended additions do not associate, so another order could round to a different double.
        ASSERT_EQ(x[k], static_cast<double>(static_cast<ext>(s1) * b[k] + a[k] +
                                            static_cast<ext>(t1) * c[k]));
    }
    x.threesum3_serial(a, b, c, s1, t1, w1);
    for (int k = 1; k <= n; ++k) {
        ASSERT_EQ(x[k],
                  static_cast<double>(static_cast<ext>(s1) * a[k] + static_cast<ext>(t1) * b[k] +
                                      static_cast<ext>(w1) * c[k]));
    }
    DVector z;
    z.resize(n, -1);
    z.zaxpy_range(a, b, 4, 6, w1);
    EXPECT_EQ(z[3], 0);
    // zaxpy_serial hands back a vector that can be indexed at once, and the range form must agree
    // with it inside positions 4 to 6. Elements 3 and 7 stay at the zeros from resize().
    EXPECT_EQ(z[5], x.zaxpy_serial(a, b, w1)[5]);
    EXPECT_EQ(z[7], 0);
}

TEST_F(DVectorOps, CombinationsCheckLengthsAndResizeToTheSecondOperand) {
    LogCapture log;
    DVector a3;
    DVector b4;
    DVector c4;
    set(a3, {1, 2, 3});
    set(b4, {1, 2, 3, 4});
    set(c4, {1, 2, 3, 4});
    DVector x;
    // The message names twosum although zaxpy was called, and the first operand's length comes
    // before the mismatching one. Both are fixed by this exact comparison.
    EXPECT_EQ(error_of([&] { x.zaxpy_serial(a3, b4, 1); }), "Length Error 3:4 in DVector::twosum");
    long double r;
    long double d;
    EXPECT_EQ(error_of([&] { x.zaxpy_norms_serial(r, d, a3, b4, 1); }),
              "Length Error 3:4 in DVector::twosum");
    EXPECT_EQ(error_of([&] { x.twosum_serial(b4, a3, 1, 1); }),
              "Length Error 4:3 in DVector::twosum");
    EXPECT_EQ(error_of([&] { x.threesum_serial(a3, b4, c4, 1, 1); }),
              "Length Error 3:4 in DVector::threesum");
    // The first two lengths agree here, so the error shows that the third operand is checked as
    // well.
    EXPECT_EQ(error_of([&] { x.threesum3_serial(b4, c4, a3, 1, 1, 1); }),
              "Length Error 4:3 in DVector::threesum");
    EXPECT_EQ(x.length, 0) << "checked before anything changes";
    x.zaxpy_serial(c4, b4, 1);
    EXPECT_EQ(elements(x), (std::vector<double>{2, 4, 6, 8}));
}

// ---- reductions ------------------------------------------------------------

TEST_F(DVectorOps, SumsAndNormsAgreeWithAnExtendedReferenceInElementOrder) {
    constexpr int n = 1000;
    DVector x;
    DVector a;
    spread(x, n, 21);
    spread(a, n, 22);
    for (int m : {0, 1, 17, n}) {
        SCOPED_TRACE(m);
        // A count of 0 stands for the whole vector, so the reference loop has to run over n
        // elements in that case.
        const int count = m == 0 ? n : m;
        ext sum = 0, sq = 0, dot = 0, mag = 0, p4 = 0, p8 = 0;
        double big = 0;
        for (int k = 1; k <= count; ++k) {
            const ext v = x[k];
            sum += v;
            sq += v * v;
            dot += static_cast<ext>(a[k]) * x[k];
            mag += std::fabs(x[k]);
            // The grouping matches repeated squaring. Multiplying by v four times in a row could
            // round differently and fail the exact comparisons.
            p4 += (v * v) * (v * v);
            p8 += ((v * v) * (v * v)) * ((v * v) * (v * v));
            big = std::max(big, std::fabs(x[k]));
        }
        if (m == 0) {
            EXPECT_EQ(x.total(), static_cast<double>(sum));
        }
        EXPECT_EQ(x.selfdot_serial(m), static_cast<double>(sq));
        EXPECT_EQ(x.dot_serial(a, m), static_cast<double>(dot));
        EXPECT_EQ(x.meanabs(m), static_cast<double>(mag / count));
        EXPECT_EQ(x.rms(m), static_cast<double>(sqrtl(sq / count)));
        EXPECT_EQ(x.maxabs(m), big);
        // pnorm works on the mean of the powers, not their sum. Order 1 gives the mean magnitude,
        // 2 the rms, 4 and 8 use repeated square roots, and 9 and 40 already give the largest
        // magnitude.
        EXPECT_EQ(x.pnorm(1, m), x.meanabs(m));
        EXPECT_EQ(x.pnorm(2, m), x.rms(m));
        EXPECT_EQ(x.pnorm(4, m), static_cast<double>(sqrtl(sqrtl(p4 / count))));
        EXPECT_EQ(x.pnorm(8, m), static_cast<double>(sqrtl(sqrtl(sqrtl(p8 / count)))));
        EXPECT_EQ(x.pnorm(9, m), x.maxabs(m));
        EXPECT_EQ(x.pnorm(40, m), x.maxabs(m));
    }
    ext range_dot = 0;
    ext range_sq = 0;
    for (int k = 100; k <= 200; ++k) {
        range_dot += static_cast<ext>(a[k]) * x[k];
        range_sq += static_cast<ext>(a[k]) * a[k];
    }
    // The range forms are static, take both vectors as arguments and include both ends, so 100 to
    // 200 covers 101 elements. A last position below the first gives 0.
    EXPECT_EQ(DVector::dot_range(a, x, 100, 200), static_cast<double>(range_dot));
    EXPECT_EQ(DVector::selfdot_range(a, 100, 200), static_cast<double>(range_sq));
    EXPECT_EQ(DVector::dot_range(a, x, 5, 4), 0);
    EXPECT_EQ(DVector::selfdot_range(a, 5, 4), 0);
}

TEST_F(DVectorOps, ExtendedAccumulationKeepsWhatDoubleSumsLose) {
    DVector x;
    set(x, {1e16, 1, -1e16});
    // Doubles near 1e16 are 2 apart, so 1e16 + 1 would fall back to 1e16 and the total would come
    // out as 0.
    EXPECT_EQ(x.total(), 1) << "1e16 + 1 is exact in extended precision, not in double";
    DVector ones;
    set(ones, {1, 1, 1});
    EXPECT_EQ(x.dot_serial(ones), 1);
    DVector y;
    set(y, {1e8, 1, 1e8});
    DVector z;
    set(z, {1e8, 1, -1e8});
    // The products are 1e16, 1 and -1e16, the same cancellation as above but arising inside the
    // dot product.
    EXPECT_EQ(y.dot_serial(z), 1);
}

TEST_F(DVectorOps, OtherNormsAndEmptyVectors) {
    DVector x;
    set(x, {2, -2, 2, -2});
    // The cubes 8, -8, 8, -8 sum to 0, so signs are kept for odd orders on this path, unlike order
    // 1, which uses magnitudes.
    EXPECT_NEAR(x.pnorm(3, 0), 0.0, 1e-15) << "odd powers cancel: log(0) gives exp(-inf)";
    set(x, {2, 2, 2});
    EXPECT_NEAR(x.pnorm(3, 0), 2.0, 2 * DBL_EPSILON * 2);  // exp(log(8)/3) in double
    EXPECT_NEAR(x.pnorm(6, 0), 2.0, 2 * DBL_EPSILON * 2);
    DVector empty;
    // Empty vectors must give 0 for every order tried here, where dividing by a length of 0 would
    // give NaN.
    for (int p : {1, 2, 3, 4, 8, 9}) EXPECT_EQ(empty.pnorm(p, 0), 0) << p;
    EXPECT_EQ(empty.total(), 0);
    EXPECT_EQ(empty.rms(0), 0);
    EXPECT_EQ(empty.meanabs(0), 0);
    EXPECT_EQ(empty.maxabs(0), 0);
    EXPECT_EQ(empty.selfdot_serial(0), 0);
    // The count of 0 refers to the length of the vector the method is called on. It is empty, so
    // x's elements are not read.
    EXPECT_EQ(empty.dot_serial(x, 0), 0);
    long double r = -1;
    long double d = -1;
    DVector e2;
    empty.zaxpy_norms_serial(r, d, e2, e2, 3);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(d, 0);
}

TEST_F(DVectorOps, MinimaAndMaxima) {
    DVector empty;
    double pair[2] = {0, 0};
    empty.minmax(pair);
    // For an empty vector the pair is inverted, with the largest double as minimum and its
    // negative as maximum. A minimum above the maximum therefore marks the empty case.
    EXPECT_EQ(pair[0], 1.7976931348623157e308);
    EXPECT_EQ(pair[1], -1.7976931348623157e308);
    DVector x;
    set(x, {3, -1, 7, -1, 7});
    x.minmax(pair);
    EXPECT_EQ(pair[0], -1);
    EXPECT_EQ(pair[1], 7);
    MinMaxRecord rec;
    x.minmax_locate(rec, false);
    EXPECT_EQ(rec.min_position, 2) << "strictly below: the first of equal minima";
    EXPECT_EQ(rec.max_position, 3);
    DVector y;
    set(y, {0, 9, -5});
    // The extremes of y, -5 and 9, lie beyond the -1 and 7 left in rec, so both values and their
    // positions now come from y.
    y.minmax_locate(rec, true);
    EXPECT_EQ(rec.min, -5);
    EXPECT_EQ(rec.min_position, 3);
    EXPECT_EQ(rec.max, 9);
    EXPECT_EQ(rec.max_position, 2);
    y.minmax_locate(rec, false);
    EXPECT_EQ(rec.max, 9);
    EXPECT_EQ(rec.min, -5);
    double lo = 0;
    double hi = 1;
    // Widens an existing interval: [0, 1] becomes [-1, 7] because x reaches past both ends.
    x.extend_range(lo, hi);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, 7);
}

// ---- searching -------------------------------------------------------------

TEST_F(DVectorOps, Searches) {
    DVector x;
    set(x, {1.5, NAN, -3.7, 2, 1.5, 0});
    EXPECT_EQ(x.find(1.5), 1);
    EXPECT_EQ(x.find(NAN), 0) << "NaN is never equal";
    EXPECT_EQ(x.find(9), 0);
    // Starting at 2 skips the match at position 1. A start below 1 searches from the front, and
    // one past the end finds nothing.
    EXPECT_EQ(x.find_from(2, 1.5), 5);
    EXPECT_EQ(x.find_from(-4, 1.5), 1);
    EXPECT_EQ(x.find_from(7, 1.5), 0);
    EXPECT_EQ(x.find_magnitude(3.2), 3) << "|trunc(-3.7)| = |trunc(3.2)| = 3";
    EXPECT_EQ(x.find_magnitude(-1.9), 1);
    // 0.4 truncates to 0, and the first element that does so is the 0 at position 6.
    EXPECT_EQ(x.find_magnitude(0.4), 6);
    DVector big;
    set(big, {1e300, NAN, 5});
    EXPECT_EQ(big.find_magnitude(5.5), 3) << "values outside int32 compare without fault";

    DVector a;
    DVector b;
    set(a, {0, 2, 3, 2, 5, NAN});
    set(b, {5, 2, 0, NAN});
    DVector r;
    set(r, {8, 8, 8});
    // The old contents of r are replaced. The result follows a's order, holds the repeated 2 once,
    // leaves out the 0 although both vectors contain it, and has no NaN. The return value is the
    // number of elements.
    EXPECT_EQ(r.intersect(a, b), 2);
    EXPECT_EQ(elements(r), (std::vector<double>{2, 5}));
}

// ---- inserting and removing ------------------------------------------------

struct EditCase {
    const char* what;
    std::vector<double> start;
    std::function<void(DVector&)> edit;
    std::vector<double> want;
};

TEST_F(DVectorOps, InsertAndRemoveEdits) {
    // Some pairs differ in ways callers rely on. remove_value fills the gap with the last element,
    // so {1, 2, 3} becomes {3, 2}, while delete_value closes the gap and keeps the order.
    // drop_front(2) makes element 2 the new first one, so it removes one element, not two.
    // insert_sorted ignores a value already present, and insert_at past the end appends.
    const EditCase cases[] = {
        {"insert_sorted 2", {1, 3}, [](DVector& v) { v.insert_sorted(2); }, {1, 2, 3}},
        {"insert_sorted 3", {1, 3}, [](DVector& v) { v.insert_sorted(3); }, {1, 3}},
        {"insert_sorted 5", {1, 3}, [](DVector& v) { v.insert_sorted(5); }, {1, 3, 5}},
        {"insert_sorted 0", {1, 3}, [](DVector& v) { v.insert_sorted(0); }, {0, 1, 3}},
        {"insert_sorted empty", {}, [](DVector& v) { v.insert_sorted(4); }, {4}},
        {"insert_at 2", {1, 2, 3}, [](DVector& v) { v.insert_at(2, 9); }, {1, 9, 2, 3}},
        {"insert_at 1", {1, 2, 3}, [](DVector& v) { v.insert_at(1, 9); }, {9, 1, 2, 3}},
        {"insert_at last", {1, 2, 3}, [](DVector& v) { v.insert_at(3, 9); }, {1, 2, 9, 3}},
        {"insert_at beyond", {1, 2, 3}, [](DVector& v) { v.insert_at(7, 9); }, {1, 2, 3, 9}},
        {"remove_at 2", {1, 2, 3}, [](DVector& v) { v.remove_at(2); }, {1, 3}},
        {"remove_at 0", {1, 2, 3}, [](DVector& v) { v.remove_at(0); }, {1, 2, 3}},
        {"remove_at 4", {1, 2, 3}, [](DVector& v) { v.remove_at(4); }, {1, 2, 3}},
        {"remove_value", {1, 2, 3}, [](DVector& v) { v.remove_value(1); }, {3, 2}},
        {"remove_value absent", {1, 2, 3}, [](DVector& v) { v.remove_value(7); }, {1, 2, 3}},
        {"delete_value", {1, 2, 3}, [](DVector& v) { v.delete_value(1); }, {2, 3}},
        {"drop_front 2", {1, 2, 3}, [](DVector& v) { v.drop_front(2); }, {2, 3}},
        {"drop_front 4", {1, 2, 3}, [](DVector& v) { v.drop_front(4); }, {1, 2, 3}},
        {"compress", {0, 1, 0, 2}, [](DVector& v) { v.compress(); }, {1, 2}},
        {"insert_sorted_all",
         {2},
         [](DVector& v) {
             // The source is unsorted and repeats the 2, so the result shows that values are
             // placed one by one and duplicates dropped.
             DVector a;
             set(a, {3, 1, 2, 0});
             v.insert_sorted_all(a);
         },
         {0, 1, 2, 3}},
    };
    for (const EditCase& c : cases) {
        DVector v;
        for (double x : c.start) v.push(x);
        c.edit(v);
        EXPECT_EQ(elements(v), c.want) << c.what;
    }
    DVector v;
    set(v, {NAN, 0, -0.0});
    v.compress();
    EXPECT_EQ(v.length, 1);
    EXPECT_TRUE(std::isnan(v[1])) << "NaN is not zero and stays";
    LogCapture log;
    set(v, {1, 2});
    // Position 0 is an error for insert_at, whereas a position beyond the length is accepted.
    EXPECT_NE(error_of([&] { v.insert_at(0, 5); }).find("Index Error [0] of 2 in DVector"),
              std::string::npos);
}

TEST_F(DVectorOps, SubvectorsMustFit) {
    LogCapture log;
    DVector v;
    DVector a;
    set(a, {7, 8, 9});
    set(v, {1, 1, 1, 1, 1});
    // Three elements from position 3 end at 3 + 3 - 1 = 5, exactly the last element, so this is
    // the highest position that fits.
    v.put_subvector(a, 3);
    EXPECT_EQ(elements(v), (std::vector<double>{1, 1, 7, 8, 9}));
    v.add_subvector(a, 1);
    EXPECT_EQ(elements(v), (std::vector<double>{8, 9, 16, 8, 9}));
    // Position 4 would end at 6, one past the end; 0 and -2 begin before the first element.
    for (int k : {4, 0, -2}) {
        EXPECT_EQ(error_of([&] { v.put_subvector(a, k); }), "Subvector overrun") << k;
        EXPECT_EQ(error_of([&] { v.add_subvector(a, k); }), "Subvector overrun") << k;
    }
    EXPECT_EQ(elements(v), (std::vector<double>{8, 9, 16, 8, 9})) << "checked before writing";
}

// ---- sorting ---------------------------------------------------------------

TEST_F(DVectorOps, ExchangeSortOrdersAndCarriesTheCompanion) {
    DVector x;
    spread(x, 300, 31);
    std::vector<double> want = elements(x);
    std::sort(want.begin(), want.end());
    DVector tag;
    tag.resize(300, -1);
    // Doubling is exact here, so after the sort tag[k] == x[k] * 2 proves that every companion
    // moved along with its key.
    for (int k = 1; k <= 300; ++k) tag[k] = x[k] * 2;  // a companion value derived from its key
    DVector y;
    y = x;
    y.sort();
    EXPECT_EQ(elements(y), want);
    x.sort_with(tag);
    EXPECT_EQ(elements(x), want);
    for (int k = 1; k <= 300; ++k) ASSERT_EQ(tag[k], x[k] * 2);
}

TEST_F(DVectorOps, IndexSortsGiveTheAscendingPermutation) {
    DVector x;
    set(x, {3, 1, 2});
    LVector index;
    x.sort_index(index);
    // index[k] is the position in x of the k-th smallest value: 1 is at position 2, 2 at 3 and 3
    // at 1.
    EXPECT_EQ(elements(index), (std::vector<int>{2, 3, 1}));

    DVector ones;
    DVector a;
    set(ones, {1, 1});
    set(a, {5, 4});
    // All first keys are equal, so the second vector decides: 4 at position 2 comes before 5 at
    // position 1.
    ones.sort_index2(index, a);
    EXPECT_EQ(elements(index), (std::vector<int>{2, 1}));

    DVector k1;
    DVector k2;
    DVector k3;
    set(k1, {2, 1, 2, 1});
    set(k2, {0, 0, 0, 0});
    set(k3, {9, 8, 7, 6});
    // Keys are compared in turn. k1 puts positions 2 and 4 ahead of 1 and 3, k2 is equal
    // throughout, and k3 orders each pair: 6 before 8 gives 4, 2 and 7 before 9 gives 3, 1.
    k1.sort_index3(index, k2, k3);
    EXPECT_EQ(elements(index), (std::vector<int>{4, 2, 3, 1}));

    DVector one;
    set(one, {5});
    one.sort_index(index);
    EXPECT_EQ(elements(index), (std::vector<int>{1}));
    DVector none;
    // index still holds one entry from the previous sort, so it must be cut back to length 0.
    none.sort_index(index);
    EXPECT_EQ(index.length, 0);

    for (int n : {2, 3, 10, 257, 1000}) {
        DVector v;
        spread(v, n, 40 + n);
        if (n > 10) v[n / 2] = v[3];  // a tie
        v.sort_index(index);
        ASSERT_EQ(index.length, n);
        // Sorting a copy of the index and comparing it with 1 to n shows that no position is
        // missing or repeated. The ordering check below uses <=, so the tied elements may come out
        // in either order.
        std::vector<int> seen(elements(index));
        std::sort(seen.begin(), seen.end());
        std::vector<int> all(n);
        std::iota(all.begin(), all.end(), 1);
        ASSERT_EQ(seen, all) << "a permutation of 1.." << n;
        for (int k = 1; k < n; ++k) ASSERT_LE(v[index[k]], v[index[k + 1]]) << n << " at " << k;
    }
}

}  // namespace
