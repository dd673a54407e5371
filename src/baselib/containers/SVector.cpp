// SVector: the DVector operation set on floats. Element-wise arithmetic stays
// in float; combinations and reductions widen to double (never further).

#include "containers/SVector.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "containers/BlockReduce.h"
#include "containers/DVector.h"
#include "containers/DVectorParallel.h"
#include "containers/IntVectorOps.h"
#include "containers/RealVectorOpsImpl.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "runtime/NumericUtils.h"

namespace {

// Length errors from both zaxpy forms carry this label as well, so a message that names twosum may
// come from a zaxpy call.
const char* const twosum_label = "SVector::twosum";
// Shared by threesum_serial and threesum3_serial, so the label alone does not tell which of the
// two was called.
const char* const threesum_label = "SVector::threesum";

/// x[k] := op(p[k]...) for k = first..last: the element's old value is not read.
template <class Op, class... Operands>
inline void each_new(float* x, int first, int last, Op op, const Operands*... p) {
    // The range is inclusive and empty when last < first. At each position the operands are read
    // before x[k] is written, and no other position is touched, so x may itself be one of the
    // operands.
    for (int k = first; k <= last; ++k) x[k] = op(p[k]...);
}

// Negative zero and NaN both fail the test and come back unchanged. Neither affects maxabs, whose
// own comparison fails for them too, but a NaN does carry through into the sum of meanabs.
inline float magnitude(float v) {
    return v < 0 ? -v : v;
}

/// Leading-element count of a reduction: 0 (or more than there are) means all.
inline int count_of(int n, int length) {
    // With length 5, n = 3 gives 3, while 0, -1 and 9 all give 5. The result is 0 only for an
    // empty vector, and a nonzero result passed through again stays the same, which lets rms and
    // pnorm hand their count on to other reductions.
    return (n <= 0 || n > length) ? length : n;
}

}  // namespace

// Storage is kept when the limit covers a's length, or when the lengths already agree and the
// limit is not below a's. With limit 10 and a.length 4 nothing is resized and just the length
// becomes 4. Elements lie at positions 1..length, as in every loop here.
SVector& SVector::operator=(const DVector& a) {
    if (limit < a.length && (length != a.length || limit < a.limit)) resize(a.length, a.limit);
    length = a.length;
    for (int k = 1; k <= a.length; ++k) data[k] = static_cast<float>(a.data[k]);
    return *this;
}

// ---- sequences -------------------------------------------------------------

SVector& SVector::sequence(float s, float w, float t) {
    // The 1.99999 counts the first value and rounds a broken last step up, but falls short of
    // adding a value when the steps fit exactly. From 0 to 1 by 0.25 it gives 5.99999, so 5
    // values; by 0.3 it gives about 5.33332, so again 5: 0, 0.3, 0.6, 0.9 and 1.
    const double count = (static_cast<double>(t) - s) / w + 1.99999;
    // A zero or non-finite step makes the count meaningless; refusing it beats
    // a truncation with undefined result.
    if (std::isnan(count)) trap("Bad Sequence Step in SVector::sequence");
    // Any count below max_limit + 1 truncates to at most max_limit, so this bound keeps the later
    // cast to int in range.
    if (count >= static_cast<double>(vector_core::max_limit) + 1) {
        // The count can be infinite here, as with a zero step and t above s. The cap at 9e18 keeps
        // the conversion to int64_t defined, since that type ends near 9.22e18.
        vector_core::capacity_error(static_cast<int64_t>(std::fmin(count, 9e18)),
                                    "SVector::sequence");
    }
    const int n = count <= 0 ? 0 : static_cast<int>(count);
    // Empties the vector with room for n values, because the pushes below append to whatever is
    // there.
    if (length != 0 || limit < n) resize(0, n);
    float v = s;
    // Pushes n - 1 values and leaves the last place for t. When n is 0 or 1 the loop does not run
    // and the result is t alone.
    for (int k = 1; k < n; ++k) {
        push(v);
        v += w;
    }
    // The exact t is stored instead of the running value, so the rounding gathered by repeated
    // float additions never reaches the end point.
    push(t);
    return *this;
}

// ---- combinations: each element in double, rounded once ------------------------

void SVector::fit_combination(const SVector& a, const SVector& b) {
    // Callers have already checked a's length against b's. A target that is also an operand
    // therefore has b's length and is not resized, so in-place calls keep their input.
    if (length != b.length) resize(b.length, std::min<int32_t>(a.limit, b.limit));
}

// The three steps must stay in this order: the check comes before the target is changed, and the
// fit sets the length that the range form runs over without any check of its own. The other serial
// combinations follow the same order.
SVector& SVector::zaxpy_serial(const SVector& a, const SVector& b, float w) {
    if (a.length != b.length) length_error(a.length, b.length, twosum_label);
    fit_combination(a, b);
    return zaxpy_range(a, b, 1, length, w);
}

SVector& SVector::zaxpy_norms_serial(double& rnorm, double& dnorm, const SVector& a,
                                     const SVector& b, float w) {
    if (a.length != b.length) length_error(a.length, b.length, twosum_label);
    fit_combination(a, b);
    // Even without a pool the work goes through the fixed blocks. One plain pass of
    // zaxpy_norms_range would group the additions differently and could change the last bits of
    // the norms compared with the pool form.
    parallel::zaxpy_norms_blocks(*this, rnorm, dnorm, a, b, nullptr, w);
    return *this;
}

SVector& SVector::twosum_serial(const SVector& a, const SVector& b, float s, float t) {
    if (a.length != b.length) length_error(a.length, b.length, twosum_label);
    fit_combination(a, b);
    return twosum_range(a, b, 1, length, s, t);
}

SVector& SVector::threesum_serial(const SVector& a, const SVector& b, const SVector& c, float s,
                                  float t) {
    if (a.length != b.length) length_error(a.length, b.length, threesum_label);
    // Two checks are enough for three operands: a equal to b and b equal to c makes all the
    // lengths equal, so fitting to b's length suits c as well.
    if (b.length != c.length) length_error(b.length, c.length, threesum_label);
    fit_combination(a, b);
    return threesum_range(a, b, c, 1, length, s, t);
}

SVector& SVector::threesum3_serial(const SVector& a, const SVector& b, const SVector& c, float s,
                                   float t, float w) {
    if (a.length != b.length) length_error(a.length, b.length, threesum_label);
    if (b.length != c.length) length_error(b.length, c.length, threesum_label);
    fit_combination(a, b);
    return threesum3_range(a, b, c, 1, length, s, t, w);
}

SVector& SVector::zaxpy_range(const SVector& a, const SVector& b, int first, int last, float w) {
    const double wd = w;
    // The lambda takes doubles, so the float elements widen on the call. A product of two floats
    // has at most 48 significant bits and is exact in double, which leaves the addition and the
    // final cast as the only roundings.
    each_new(
        data, first, last, [wd](double y, double z) { return static_cast<float>(wd * z + y); },
        a.data, b.data);
    return *this;
}

SVector& SVector::zaxpy_norms_range(double& rsum, double& dsum, const SVector& a, const SVector& b,
                                    int first, int last, float w) {
    const double wd = w;
    double r = 0;
    double d = 0;
    for (int k = first; k <= last; ++k) {
        // The increment is kept unrounded in double for d, while r uses the element as stored.
        // Both operands are read before data[k] is written, so the target may be a or b.
        const double inc = wd * b.data[k];
        const float v = static_cast<float>(inc + a.data[k]);
        data[k] = v;
        d += inc * inc;
        // The product of two floats is formed in float and then widened. Squaring v before its
        // rounding, or in double, would give other bits for rnorm.
        r += v * v;
    }
    rsum = r;
    dsum = d;
    return *this;
}

SVector& SVector::twosum_range(const SVector& a, const SVector& b, int first, int last, float s,
                               float t) {
    const double sd = s;
    const double td = t;
    each_new(
        data, first, last,
        [sd, td](double y, double z) { return static_cast<float>(sd * y + td * z); }, a.data,
        b.data);
    return *this;
}

SVector& SVector::threesum_range(const SVector& a, const SVector& b, const SVector& c, int first,
                                 int last, float s, float t) {
    const double sd = s;
    const double td = t;
    // The sum is taken left to right as (s b + a) + t c. It gives the same values as
    // threesum3_range with weights 1, s and t, whereas regrouping the terms could change the
    // result.
    each_new(
        data, first, last,
        [sd, td](double y, double z, double u) { return static_cast<float>(sd * z + y + td * u); },
        a.data, b.data, c.data);
    return *this;
}

SVector& SVector::threesum3_range(const SVector& a, const SVector& b, const SVector& c, int first,
                                  int last, float s, float t, float w) {
    const double sd = s;
    const double td = t;
    const double wd = w;
    // Here the first weight belongs to a, not to b as in threesum_range. With a, b, c = 1, 2, 3
    // and s, t, w = 10, 100, 1000 the element is 10 + 200 + 3000 = 3210; threesum_range with the
    // same s and t gives 20 + 1 + 300 = 321.
    each_new(
        data, first, last,
        [sd, td, wd](double y, double z, double u) {
            return static_cast<float>(sd * y + td * z + wd * u);
        },
        a.data, b.data, c.data);
    return *this;
}

// ---- reductions in double ------------------------------------------------------

double SVector::total() const {
    double sum = 0;
    // A single running sum in element order, not split into the blocks that the dot products use.
    for (int k = 1; k <= length; ++k) sum += data[k];
    return sum;
}

double SVector::selfdot_serial(int n) const {
    return parallel::selfdot(*this, n, nullptr);
}

double SVector::dot_serial(const SVector& a, int n) const {
    return parallel::dot(*this, a, n, nullptr);
}

double SVector::dot_range(const SVector& a, const SVector& b, int first, int last) {
    double sum = 0;
    // The cast on one factor makes the whole product double and therefore exact. Without it the
    // product would be rounded to float before being added.
    for (int k = first; k <= last; ++k) sum += static_cast<double>(a.data[k]) * b.data[k];
    return sum;
}

double SVector::selfdot_range(const SVector& a, int first, int last) {
    double sum = 0;
    for (int k = first; k <= last; ++k) {
        // The square is rounded to float before it is added, so the result can differ from
        // selfdot. An element of 1e-30 adds 0 here, because its square is too small for a float,
        // but about 1e-60 there.
        const float square = a.data[k] * a.data[k];
        sum += square;
    }
    return sum;
}

// An empty vector gives 0. A NaN element is passed over, since it never compares greater than the
// largest value so far.
double SVector::maxabs(int n) const {
    const int m = count_of(n, length);
    double big = 0;
    for (int k = 1; k <= m; ++k) {
        const double v = magnitude(data[k]);
        if (v > big) big = v;
    }
    return big;
}

double SVector::meanabs(int n) const {
    const int m = count_of(n, length);
    if (m == 0) return 0;
    double sum = 0;
    for (int k = 1; k <= m; ++k) sum += magnitude(data[k]);
    return sum / m;
}

double SVector::rms(int n) const {
    const int m = count_of(n, length);
    // The early return avoids 0 / 0. It also means that the m passed on is at least 1 and cannot
    // be read as the request for all elements.
    if (m == 0) return 0;
    return std::sqrt(selfdot_serial(m) / m);
}

double SVector::pnorm(int p, int n) const {
    const int m = count_of(n, length);
    // As in rms, an empty vector must leave here, before m is used as a divisor or passed on as a
    // count.
    if (m == 0) return 0;
    if (p >= 9) return maxabs(m);
    if (p == 1) return meanabs(m);
    if (p == 2) return rms(m);
    double sum = 0;
    if (p == 4 || p == 8) {
        for (int k = 1; k <= m; ++k) {
            const double v = data[k];
            // The element is widened first, so even the largest float has a fourth power, about
            // 1.3e154, that fits in a double. For p = 8 the same value is squared once more.
            const double v4 = (v * v) * (v * v);
            sum += p == 4 ? v4 : v4 * v4;
        }
        // Two square roots make the fourth root and a third makes the eighth. For elements 1 and 2
        // with p = 4 the mean is (1 + 16) / 2 = 8.5 and the result about 1.707.
        double root = std::sqrt(std::sqrt(sum / m));
        if (p == 8) root = std::sqrt(root);
        return root;
    }
    for (int k = 1; k <= m; ++k) sum += int_power(data[k], p);
    return std::exp(std::log(sum / m) / p);
}

// With keep true the earlier extremes stay unless this vector beats them, so one record can gather
// over several vectors; its positions do not tell which vector they refer to. An empty vector
// leaves the record as it was, or freshly started with both positions 0.
void SVector::minmax_locate(SMinMaxRecord& record, bool keep) const {
    if (!keep) record = {0, 0, FLT_MAX, -FLT_MAX};
    for (int k = 1; k <= length; ++k) {
        // The strict comparison keeps the first of equal values: 3, 1, 1 gives the minimum 1 at
        // position 2.
        if (data[k] < record.min) {
            record.min = data[k];
            record.min_position = k;
        }
        // This is a separate test, not an else, because one element can set both ends. In the
        // falling sequence 3, 1 every element lowers the minimum, and with an else the maximum
        // would never be set.
        if (data[k] > record.max) {
            record.max = data[k];
            record.max_position = k;
        }
    }
}

// The bounds are not started here: the caller gives them their first values and can widen them
// over several vectors. An empty vector leaves both alone, and a NaN element changes neither.
void SVector::extend_range(float& lo, float& hi) const {
    for (int k = 1; k <= length; ++k) {
        lo = data[k] < lo ? data[k] : lo;
        hi = data[k] > hi ? data[k] : hi;
    }
}

// ---- printing ---------------------------------------------------------------------------

// The shared forms and printers for float.
template class RealVectorOps<float, SVector>;

void SVector::print_value(FILE* file, BString& text, int d, float v) {
    text.format_double(d, false, false, static_cast<double>(v));
    std::fputs(text.c_str(), file);
}

// ---- pool forms ---------------------------------------------------------------------------

namespace {

/// The DVector job record serves: a float scalar travels exactly in its
/// wider slots.
using SJob = parallel::VectorJob<SVector>;
using JobBody = void (*)(SJob&, int32_t, int32_t, int32_t);

// The body is a template argument, so each one becomes a plain function that the pool can call,
// and the record has to carry only operands and scalars.
template <JobBody Body>
int job_of(void* record, int32_t first, int32_t last, int32_t worker, ThreadIndex) {
    Body(*static_cast<SJob*>(record), first, last, worker);
    return 0;
}

float scalar(double slot) {
    return static_cast<float>(slot);
}

// Job bodies built from the range forms, one per signature.
/// The class whose members the range forms are (shared with DVector).
using SOps = RealVectorOps<float, SVector>;

/// The job's target as the class the range forms belong to.
inline SOps& ops(SJob& r) {
    // The bodies take pointers to members of the base class, and a template argument is not
    // converted to a member pointer of the derived class. The call therefore goes through the base
    // reference.
    return *r.target;
}

template <SVector& (SOps::*Op)(int, int)>
void self_body(SJob& r, int32_t f, int32_t l, int32_t) {
    (ops(r).*Op)(f, l);
}
template <SVector& (SOps::*Op)(int, int, float)>
void constant_body(SJob& r, int32_t f, int32_t l, int32_t) {
    (ops(r).*Op)(f, l, scalar(r.scalar1));
}
template <SVector& (SOps::*Op)(const SVector&, int, int)>
void operand_body(SJob& r, int32_t f, int32_t l, int32_t) {
    (ops(r).*Op)(*r.op1, f, l);
}
template <SVector& (SOps::*Op)(const SVector&, int, int, float)>
void weighted_body(SJob& r, int32_t f, int32_t l, int32_t) {
    (ops(r).*Op)(*r.op1, f, l, scalar(r.scalar1));
}
template <SVector& (SOps::*Op)(const SVector&, const SVector&, int, int)>
void pair_body(SJob& r, int32_t f, int32_t l, int32_t) {
    (ops(r).*Op)(*r.op1, *r.op2, f, l);
}

// The combinations are members of SVector itself, so these four bodies call them directly on the
// target instead of through ops.
void zaxpy_body(SJob& r, int32_t f, int32_t l, int32_t) {
    r.target->zaxpy_range(*r.op1, *r.op2, f, l, scalar(r.scalar1));
}
void twosum_body(SJob& r, int32_t f, int32_t l, int32_t) {
    r.target->twosum_range(*r.op1, *r.op2, f, l, scalar(r.scalar1), scalar(r.scalar2));
}
void threesum_body(SJob& r, int32_t f, int32_t l, int32_t) {
    r.target->threesum_range(*r.op1, *r.op2, *r.op3, f, l, scalar(r.scalar1), scalar(r.scalar2));
}
void threesum3_body(SJob& r, int32_t f, int32_t l, int32_t) {
    r.target->threesum3_range(*r.op1, *r.op2, *r.op3, f, l, scalar(r.scalar1), scalar(r.scalar2),
                              scalar(r.scalar3));
}

/// The operands of one call, filled into a record on the caller's stack.
struct Operands {
    // The calls below fill this struct with designated initializers, which must follow the order
    // of declaration, so moving a field breaks them. Operands that an operation does not use stay
    // null.
    const SVector* a = nullptr;
    const SVector* b = nullptr;
    const SVector* c = nullptr;
    float s = 0;
    float t = 0;
    float w = 0;
};

/// Runs Body over the first n positions of x.
template <JobBody Body>
void run(const SVector& x, int n, ServiceThreadVector* pool, const char* label,
         const Operands& o = {}) {
    // The workers get a pointer to this local record, so they must be finished with it by the time
    // chunked_service returns.
    SJob record;
    // Every caller of run in this file passes a vector it may change, and the bodies write their
    // results through this pointer.
    record.target = const_cast<SVector*>(&x);  // the reductions only read it
    record.op1 = o.a;
    record.op2 = o.b;
    record.op3 = o.c;
    record.scalar1 = o.s;
    record.scalar2 = o.t;
    record.scalar3 = o.w;
    pool->chunked_service(job_of<Body>, &record, n, label, service_grain::elements);
}

/// The forms with a vector operand: x takes a's length before the split.
template <JobBody Body>
SVector& run_fitted(SVector& x, const SVector& a, ServiceThreadVector* pool, const char* label,
                    const Operands& o) {
    // The resize happens before the work is split, so the workers never see the storage change.
    // When x is a itself the lengths agree and nothing is resized.
    if (x.length != a.length) x.resize(a.length, -1);
    run<Body>(x, x.length, pool, label, o);
    return x;
}

}  // namespace

namespace parallel {

// The pattern of the forms without a vector operand: the serial form when the pool does not split,
// otherwise a job over x's present length, which needs no fitting.
SVector& negate(SVector& x, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.negate_serial();
    run<self_body<&SOps::negate_range>>(x, x.length, pool, "SVector::negate");
    return x;
}

SVector& abs(SVector& x, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.abs_serial();
    run<self_body<&SOps::abs_range>>(x, x.length, pool, "SVector::abs");
    return x;
}

SVector& addc(SVector& x, ServiceThreadVector* pool, float s) {
    if (!splits(pool)) return x += s;
    run<constant_body<&SOps::addc_range>>(x, x.length, pool, "SVector::addc", {.s = s});
    return x;
}

SVector& subc(SVector& x, ServiceThreadVector* pool, float s) {
    if (!splits(pool)) return x -= s;
    run<constant_body<&SOps::subc_range>>(x, x.length, pool, "SVector::subc", {.s = s});
    return x;
}

SVector& mulc(SVector& x, ServiceThreadVector* pool, float s) {
    if (!splits(pool)) return x *= s;
    run<constant_body<&SOps::mulc_range>>(x, x.length, pool, "SVector::mulc", {.s = s});
    return x;
}

SVector& divc(SVector& x, ServiceThreadVector* pool, float s) {
    if (!splits(pool)) return x /= s;
    run<constant_body<&SOps::divc_range>>(x, x.length, pool, "SVector::divc", {.s = s});
    return x;
}

SVector& copy(SVector& x, const SVector& a, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.copy(a);
    return run_fitted<operand_body<&SOps::copy_range>>(x, a, pool, "SVector::copy", {.a = &a});
}

SVector& add(SVector& x, const SVector& a, ServiceThreadVector* pool) {
    if (!splits(pool)) return x += a;
    return run_fitted<operand_body<&SOps::add_range>>(x, a, pool, "SVector::add", {.a = &a});
}

SVector& addw(SVector& x, const SVector& a, ServiceThreadVector* pool, float w) {
    if (!splits(pool)) return x.addw_serial(a, w);
    // The weight travels in s, not in the field w, because weighted_body reads it from scalar1.
    return run_fitted<weighted_body<&SOps::addw_range>>(x, a, pool, "SVector::addw",
                                                        {.a = &a, .s = w});
}

SVector& sub(SVector& x, const SVector& a, ServiceThreadVector* pool) {
    if (!splits(pool)) return x -= a;
    return run_fitted<operand_body<&SOps::sub_range>>(x, a, pool, "SVector::sub", {.a = &a});
}

SVector& subw(SVector& x, const SVector& a, ServiceThreadVector* pool, float w) {
    if (!splits(pool)) return x.subw_serial(a, w);
    return run_fitted<weighted_body<&SOps::subw_range>>(x, a, pool, "SVector::subw",
                                                        {.a = &a, .s = w});
}

SVector& mul(SVector& x, const SVector& a, ServiceThreadVector* pool) {
    if (!splits(pool)) return x *= a;
    return run_fitted<operand_body<&SOps::mul_range>>(x, a, pool, "SVector::mul", {.a = &a});
}

SVector& div(SVector& x, const SVector& a, ServiceThreadVector* pool) {
    if (!splits(pool)) return x /= a;
    return run_fitted<operand_body<&SOps::div_range>>(x, a, pool, "SVector::div", {.a = &a});
}

// When split, a alone sets the length of x and of the job, so b must have at least as many
// elements. The same holds for diff, prod and quot.
SVector& sum(SVector& x, const SVector& a, const SVector& b, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.sum_serial(a, b);
    return run_fitted<pair_body<&SOps::sum_range>>(x, a, pool, "SVector::sum", {.a = &a, .b = &b});
}

SVector& diff(SVector& x, const SVector& a, const SVector& b, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.diff_serial(a, b);
    return run_fitted<pair_body<&SOps::diff_range>>(x, a, pool, "SVector::diff",
                                                    {.a = &a, .b = &b});
}

SVector& prod(SVector& x, const SVector& a, const SVector& b, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.prod_serial(a, b);
    return run_fitted<pair_body<&SOps::prod_range>>(x, a, pool, "SVector::prod",
                                                    {.a = &a, .b = &b});
}

SVector& quot(SVector& x, const SVector& a, const SVector& b, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.quot_serial(a, b);
    return run_fitted<pair_body<&SOps::quot_range>>(x, a, pool, "SVector::quot",
                                                    {.a = &a, .b = &b});
}

// There is no test of the pool here, because blocked::reduce is called with or without one;
// selfdot_serial relies on this and passes null.
double selfdot(const SVector& x, int n, ServiceThreadVector* pool) {
    const float* d = x.data;
    const auto body = [d](int32_t f, int32_t l, long double* v) {
        double s = 0;
        for (int32_t k = f; k <= l; ++k) {
            const double e = d[k];
            s += e * e;
        }
        // The block is summed in double, and only its finished sum goes into the long double slot.
        v[0] = s;
    };
    return static_cast<double>(blocked::reduce<1>(count_of(n, x.length), body, pool,
                                                  "SVector::selfdot", service_grain::elements)
                                   .v[0]);
}

// The count comes from x alone, so a must have at least that many elements.
double dot(const SVector& x, const SVector& a, int n, ServiceThreadVector* pool) {
    const auto body = [&x, &a](int32_t f, int32_t l, long double* v) {
        v[0] = SVector::dot_range(a, x, f, l);
    };
    return static_cast<double>(blocked::reduce<1>(count_of(n, x.length), body, pool, "SVector::dot",
                                                  service_grain::elements)
                                   .v[0]);
}

SVector& zaxpy(SVector& x, const SVector& a, const SVector& b, ServiceThreadVector* pool, float w) {
    if (!splits(pool)) return x.zaxpy_serial(a, b, w);
    // Once split, the job covers x's present length, with no resize to b and no length check. The
    // caller must have sized x already, and a and b must be at least as long; twosum and both
    // threesum forms need the same. The factor w goes in s, which zaxpy_body reads as scalar1.
    run<zaxpy_body>(x, x.length, pool, "SVector::zaxpy", {.a = &a, .b = &b, .s = w});
    return x;
}

SVector& zaxpy(SVector& x, double& rnorm, double& dnorm, const SVector& a, const SVector& b,
               ServiceThreadVector* pool, float w) {
    if (!splits(pool)) return x.zaxpy_norms_serial(rnorm, dnorm, a, b, w);
    zaxpy_norms_blocks(x, rnorm, dnorm, a, b, pool, w);
    return x;
}

void zaxpy_norms_blocks(SVector& x, double& rnorm, double& dnorm, const SVector& a,
                        const SVector& b, ServiceThreadVector* pool, float w) {
    // Besides giving its two sums, the body writes the new elements into x. It must therefore run
    // exactly once for each position: when x is also a, a second run would add the increment
    // twice.
    const auto body = [&x, &a, &b, w](int32_t f, int32_t l, long double* v) {
        double rsum = 0;
        double dsum = 0;
        x.zaxpy_norms_range(rsum, dsum, a, b, f, l, w);
        v[0] = rsum;
        v[1] = dsum;
    };
    const auto v =
        blocked::reduce<2>(x.length, body, pool, "SVector::zaxpy", service_grain::elements);
    // The roots are taken once, after all the blocks are added. Block sums of 9 and 16 must give
    // 5, not 3 + 4.
    rnorm = std::sqrt(static_cast<double>(v.v[0]));
    dnorm = std::sqrt(static_cast<double>(v.v[1]));
}

SVector& twosum(SVector& x, const SVector& a, const SVector& b, ServiceThreadVector* pool, float s,
                float t) {
    if (!splits(pool)) return x.twosum_serial(a, b, s, t);
    run<twosum_body>(x, x.length, pool, "SVector::twosum", {.a = &a, .b = &b, .s = s, .t = t});
    return x;
}

// Leaving out w does more than drop a term: this form weights b by s and c by t and takes a
// unweighted, while the overload with w weights a, b and c in turn.
SVector& threesum(SVector& x, const SVector& a, const SVector& b, const SVector& c,
                  ServiceThreadVector* pool, float s, float t) {
    if (!splits(pool)) return x.threesum_serial(a, b, c, s, t);
    run<threesum_body>(x, x.length, pool, "SVector::threesum",
                       {.a = &a, .b = &b, .c = &c, .s = s, .t = t});
    return x;
}

SVector& threesum(SVector& x, const SVector& a, const SVector& b, const SVector& c,
                  ServiceThreadVector* pool, float s, float t, float w) {
    if (!splits(pool)) return x.threesum3_serial(a, b, c, s, t, w);
    run<threesum3_body>(x, x.length, pool, "SVector::threesum",
                        {.a = &a, .b = &b, .c = &c, .s = s, .t = t, .w = w});
    return x;
}

}  // namespace parallel

// ---- SVector2 ---------------------------------------------------------------------------

SVector2& SVector2::negate() {
    return each_row([](SVector& x) { x.negate_serial(); });
}

SVector2& SVector2::sum(const SVector2& a, const SVector2& b) {
    return combine_rows(a, b,
                        [](SVector& x, const SVector& y, const SVector& z) { x.sum_serial(y, z); });
}

// The lambda receives this vector's row, then a's, then b's. The order matters for diff and quot,
// where swapping y and z would change the result.
SVector2& SVector2::diff(const SVector2& a, const SVector2& b) {
    return combine_rows(
        a, b, [](SVector& x, const SVector& y, const SVector& z) { x.diff_serial(y, z); });
}

SVector2& SVector2::prod(const SVector2& a, const SVector2& b) {
    return combine_rows(
        a, b, [](SVector& x, const SVector& y, const SVector& z) { x.prod_serial(y, z); });
}

SVector2& SVector2::quot(const SVector2& a, const SVector2& b) {
    return combine_rows(
        a, b, [](SVector& x, const SVector& y, const SVector& z) { x.quot_serial(y, z); });
}

SVector2& SVector2::zaxpy(const SVector2& a, const SVector2& b, float w) {
    fit_combination(a, b);
    // The operands are swapped on purpose. The row form multiplies its second argument, so a's row
    // has to come second to be the scaled one: with a = 2, b = 5 and w = 3 the element is 3 * 2 +
    // 5 = 11, where the unswapped call would give 17.
    for (int r = 1; r <= count; ++r) rows[r].zaxpy_serial(b.rows[r], a.rows[r], w);
    return *this;
}

SVector2& SVector2::twosum(const SVector2& a, const SVector2& b, float s, float t) {
    fit_combination(a, b);
    // No swap is needed here, since each weight goes with its own operand. Every row checks its
    // operand lengths and fits itself, so rows may differ in length.
    for (int r = 1; r <= count; ++r) rows[r].twosum_serial(a.rows[r], b.rows[r], s, t);
    return *this;
}

// The rows are handled one after another and only the work inside a row is split. The choice to
// split looks at the pool and not at the row's length, so short rows take the same route as long
// ones.
SVector2& SVector2::negate(ServiceThreadVector* pool) {
    return each_row([pool](SVector& x) { parallel::negate(x, pool); });
}

SVector2& SVector2::copy(const SVector2& a, ServiceThreadVector* pool) {
    // Copying onto itself ends here, before the resize and count steps, with nothing changed.
    if (&a == this) return *this;
    if (limit < a.count) Resize(a.count, a.limit);
    // When the limit already covers a's rows, only the count changes: copying 3 rows into a vector
    // with limit 8 needs no Resize. It is set before the row loop so that the loop works with the
    // new count.
    count = a.count;
    return each_row_with(a, [pool](SVector& x, const SVector& y) { parallel::copy(x, y, pool); });
}

// Unlike copy, this neither grows the vector nor sets its count.
SVector2& SVector2::add(const SVector2& a, ServiceThreadVector* pool) {
    return each_row_with(a, [pool](SVector& x, const SVector& y) { parallel::add(x, y, pool); });
}

SVector2& SVector2::sub(const SVector2& a, ServiceThreadVector* pool) {
    return each_row_with(a, [pool](SVector& x, const SVector& y) { parallel::sub(x, y, pool); });
}

SVector2& SVector2::mul(const SVector2& a, ServiceThreadVector* pool) {
    return each_row_with(a, [pool](SVector& x, const SVector& y) { parallel::mul(x, y, pool); });
}

SVector2& SVector2::div(const SVector2& a, ServiceThreadVector* pool) {
    return each_row_with(a, [pool](SVector& x, const SVector& y) { parallel::div(x, y, pool); });
}

SVector2& SVector2::addc(ServiceThreadVector* pool, float s) {
    return each_row([pool, s](SVector& x) { parallel::addc(x, pool, s); });
}

SVector2& SVector2::subc(ServiceThreadVector* pool, float s) {
    return each_row([pool, s](SVector& x) { parallel::subc(x, pool, s); });
}

SVector2& SVector2::mulc(ServiceThreadVector* pool, float s) {
    return each_row([pool, s](SVector& x) { parallel::mulc(x, pool, s); });
}

SVector2& SVector2::divc(ServiceThreadVector* pool, float s) {
    return each_row([pool, s](SVector& x) { parallel::divc(x, pool, s); });
}

// When the pool splits, each result row takes the length of a's row, and b's row must be at least
// as long; diff, prod and quot below work alike.
SVector2& SVector2::sum(const SVector2& a, const SVector2& b, ServiceThreadVector* pool) {
    return combine_rows(a, b, [pool](SVector& x, const SVector& y, const SVector& z) {
        parallel::sum(x, y, z, pool);
    });
}

SVector2& SVector2::diff(const SVector2& a, const SVector2& b, ServiceThreadVector* pool) {
    return combine_rows(a, b, [pool](SVector& x, const SVector& y, const SVector& z) {
        parallel::diff(x, y, z, pool);
    });
}

SVector2& SVector2::prod(const SVector2& a, const SVector2& b, ServiceThreadVector* pool) {
    return combine_rows(a, b, [pool](SVector& x, const SVector& y, const SVector& z) {
        parallel::prod(x, y, z, pool);
    });
}

SVector2& SVector2::quot(const SVector2& a, const SVector2& b, ServiceThreadVector* pool) {
    return combine_rows(a, b, [pool](SVector& x, const SVector& y, const SVector& z) {
        parallel::quot(x, y, z, pool);
    });
}
