// Worker-pool forms of the DVector operations: one job function per
// operation, each applying the single-thread range form (or its own reduction
// loop) to the worker's slice.

#include "containers/DVectorParallel.h"

#include "containers/BlockReduce.h"

#include <cmath>
#include <cstdio>

#include "runtime/ErrorEntries.h"
#include "runtime/NumericUtils.h"

using ext = long double;

namespace {

using DVectorJob = parallel::VectorJob<DVector>;

/// Body of a job: the record, the worker's positions first..last (empty when
/// first > last) and the worker number, 1..workers.
using JobBody = void (*)(DVectorJob&, int32_t, int32_t, int32_t);

// Body is a template argument, so each operation gets its own plain function with the signature
// the pool calls, and no function pointer has to travel in the record. The void pointer must be
// the DVectorJob that run filled; another record type would be misread without any diagnostic.
template <JobBody Body>
int job_of(void* record, int32_t first, int32_t last, int32_t worker, ThreadIndex) {
    Body(*static_cast<DVectorJob*>(record), first, last, worker);
    return 0;
}

/// Leading-element count of a reduction: 0 (or more than there are) means
/// all, so a worker never reads past the vector.
int count_of(int n, int length) {
    // With length 10, n = 0, -3 or 12 all give 10 and n = 4 gives 4. An empty vector gives 0 for
    // every n, which callers that divide by the count must handle.
    return (n <= 0 || n > length) ? length : n;
}

/// The resize of the forms with a vector operand, before any worker starts.
void fit_length(DVector& x, const DVector& a) {
    // Only a's length is compared. When x is a itself the lengths agree, so the operand is never
    // resized while it is still to be read.
    if (x.length != a.length) x.resize(a.length, -1);
}

/// Fills a record with the operands and scalars and runs Body over x's
/// length.
template <JobBody Body>
DVector& run(DVector& x, ServiceThreadVector* pool, const char* label, const DVector* a = nullptr,
             const DVector* b = nullptr, const DVector* c = nullptr, double s = 0, double t = 0,
             double w = 0) {
    // The record lives in this frame and holds bare pointers, so neither it nor the operands may
    // be used by a worker once chunked_service has returned.
    DVectorJob record;
    record.target = &x;
    record.op1 = a;
    record.op2 = b;
    record.op3 = c;
    record.scalar1 = s;
    record.scalar2 = t;
    record.scalar3 = w;
    // The length is read here, after any resize made by run_with, so the chunks cover the new
    // size. The pool is dereferenced without a test; the public forms call splits first for that
    // reason.
    pool->chunked_service(job_of<Body>, &record, x.length, label, service_grain::elements);
    return x;
}

/// The forms with a vector operand, after their resize.
template <JobBody Body>
DVector& run_with(DVector& x, const DVector& a, const DVector* b, ServiceThreadVector* pool,
                  double w, const char* label) {
    // The resize has to come before run: it may move x's storage, and run takes the range to split
    // from x.length.
    fit_length(x, a);
    // w travels as scalar1, the slot that addw_body and subw_body read. The unweighted operations
    // pass 0 here and their bodies ignore it.
    return run<Body>(x, pool, label, &a, b, nullptr, w);
}

// ---- job bodies --------------------------------------------------------------

void negate_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    // The slices of different workers do not overlap, so these bodies write the target without
    // locking. An empty slice arrives as f > l and must leave the target untouched.
    r.target->negate_range(f, l);
}
void abs_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->abs_range(f, l);
}
void addc_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->addc_range(f, l, r.scalar1);
}
void subc_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->subc_range(f, l, r.scalar1);
}
void mulc_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->mulc_range(f, l, r.scalar1);
}
void divc_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->divc_range(f, l, r.scalar1);
}
void copy_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->copy_range(*r.op1, f, l);
}
void add_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->add_range(*r.op1, f, l);
}
void addw_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->addw_range(*r.op1, f, l, r.scalar1);
}
void sub_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->sub_range(*r.op1, f, l);
}
void subw_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->subw_range(*r.op1, f, l, r.scalar1);
}
void mul_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->mul_range(*r.op1, f, l);
}
void div_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->div_range(*r.op1, f, l);
}
void sum_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->sum_range(*r.op1, *r.op2, f, l);
}
void diff_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->diff_range(*r.op1, *r.op2, f, l);
}
void prod_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->prod_range(*r.op1, *r.op2, f, l);
}
void quot_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->quot_range(*r.op1, *r.op2, f, l);
}
void zaxpy_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    // op1 is the vector added as it stands and op2 the one multiplied by scalar1; swapping them
    // would still compile but would weight the wrong operand.
    r.target->zaxpy_range(*r.op1, *r.op2, f, l, r.scalar1);
}
void twosum_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->twosum_range(*r.op1, *r.op2, f, l, r.scalar1, r.scalar2);
}
void threesum_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->threesum_range(*r.op1, *r.op2, *r.op3, f, l, r.scalar1, r.scalar2);
}
void threesum3_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->threesum3_range(*r.op1, *r.op2, *r.op3, f, l, r.scalar1, r.scalar2, r.scalar3);
}

/// How `DVector::pnorm` reduces for a power: the largest magnitude (p >= 9),
/// or the sum of |x|, x^2, (x^2)^2, ((x^2)^2)^2 or x^p, each extended.
enum PowerKind { Largest, Magnitude, Square, Fourth, Eighth, OtherPower };

// The cut-offs here must stay in step with power_mean, which tests p again instead of taking the
// kind. For example p = 3 gives OtherPower and p = 9 gives Largest; a kind that summed while
// power_mean returned the magnitude would yield 0.
PowerKind power_kind(int p) {
    if (p >= 9) return Largest;
    if (p == 1) return Magnitude;
    if (p == 2) return Square;
    if (p == 4) return Fourth;
    if (p == 8) return Eighth;
    return OtherPower;
}

/// Adds one element to a `pnorm` partial: the extended sum, or for Largest
/// the largest magnitude so far.
template <PowerKind K>
inline void power_add(ext& sum, double& big, double x, int p) {
    // K is fixed at compile time, so the element loop carries no test of the power. Only one of
    // sum and big is touched for a given kind; the other keeps its starting 0.
    if constexpr (K == Largest) {
        const double v = x < 0 ? -x : x;
        if (v > big) big = v;
    } else if constexpr (K == Magnitude) {
        sum += x < 0 ? -x : x;
    } else if constexpr (K == Square) {
        // Widening comes before the multiplication. Squaring in double and widening afterwards
        // would already have lost the low bits of the product.
        const ext v = x;
        sum += v * v;
    } else if constexpr (K == Fourth || K == Eighth) {
        // Repeated squaring: x = 3 gives v2 = 9, v4 = 81 and, for the eighth power, 81 * 81 =
        // 6561. The order of these products fixes the rounding, so changing it can change the last
        // bits of the norm.
        const ext v = x;
        const ext v2 = v * v;
        const ext v4 = v2 * v2;
        if constexpr (K == Fourth) {
            sum += v4;
        } else {
            sum += v4 * v4;
        }
    } else {
        sum += int_power(x, p);
    }
}

/// The mean p-norm of m elements from the combined partials.
double power_mean(ext sum, double big, int p, int m) {
    // m must be above 0 for the kinds that divide; pnorm returns early on an empty range and
    // zaxpy_pair takes its single pass only when n > 0. The largest magnitude is returned as it
    // is, since a maximum is not averaged.
    if (p >= 9) return big;
    if (p == 1) return static_cast<double>(sum / m);
    if (p == 2) return static_cast<double>(sqrtl(sum / m));
    if (p == 4 || p == 8) {
        // Two square roots undo the fourth power and a third undoes the eighth. They stay extended
        // and are rounded to double once, at the return.
        ext root = sqrtl(sqrtl(sum / m));
        if (p == 8) root = sqrtl(root);
        return static_cast<double>(root);
    }
    // The general root goes through logarithms: for p = 3 and a mean of 8, exp(log(8) / 3) gives
    // about 2. A zero mean with positive p gives log = -infinity and therefore a result of 0.
    const double mean = static_cast<double>(sum / m);
    return std::exp(std::log(mean) / p);
}

/// The per-block values of `DVector::pnorm`: the extended sum in slot 0,
/// the largest magnitude in slot 1.
template <PowerKind K>
struct PowerBlock {
    // Positions start at 1, so x is the vector's data pointer, not the address of its first
    // element. The block is accumulated in locals and both slots are stored at the end, even for
    // an empty block.
    const double* x;
    int p;
    void operator()(int32_t f, int32_t l, ext* v) const {
        ext sum = 0;
        double big = 0;
        for (int32_t k = f; k <= l; ++k) power_add<K>(sum, big, x[k], p);
        v[0] = sum;
        v[1] = big;
    }
};

template <PowerKind K>
double pnorm_of(const DVector& x, int p, int m, ServiceThreadVector* pool) {
    // The template count must equal the number of slots PowerBlock writes. The one bit set in 2u
    // is bit 1, matching slot 1, which holds a magnitude and not a sum; if the slots are
    // reordered, the mask must follow.
    const auto v = blocked::reduce<2>(m, PowerBlock<K>{x.data, p}, pool, "DVector::pnorm",
                                      service_grain::elements, 2u);
    return power_mean(v.v[0], static_cast<double>(v.v[1]), p, m);
}

/// The block values of one `zaxpy_pair` pass: the sum of squares of the new
/// r (squares extended, as `selfdot`), the `pnorm` sums of r and x, and
/// their largest magnitudes.
template <PowerKind K>
struct PairBlock {
    // Unlike PowerBlock, this body changes the vectors it reduces, so each block must run exactly
    // once; a repeated block would apply the update twice. a and b are held extended so that the
    // products in the loop are extended too.
    double* x;
    const double* p;
    double* r;
    const double* q;
    ext a, b;
    int power;
    void operator()(int32_t f, int32_t l, ext* v) const {
        ext squares = 0, r_sum = 0, x_sum = 0;
        double r_big = 0, x_big = 0;
        for (int32_t k = f; k <= l; ++k) {
            // The product and the addition are both extended, with one rounding to double. x[k] is
            // stored before r[k] is formed, so p may be the same vector as r, or q the same as x,
            // and the result still equals updating all of x first and then all of r.
            const double xv = static_cast<double>(a * p[k] + x[k]);
            x[k] = xv;
            const double rv = static_cast<double>(b * q[k] + r[k]);
            r[k] = rv;
            // The sums take the rounded values just stored, not the extended intermediates. A
            // separate pass would read those same doubles back, and the agreement with the
            // separate forms depends on it.
            const ext e = rv;
            squares += e * e;
            power_add<K>(r_sum, r_big, rv, power);
            power_add<K>(x_sum, x_big, xv, power);
        }
        // pair_of reads these slots by number: sums in 0 to 2, magnitudes in 3 and 4.
        v[0] = squares;
        v[1] = r_sum;
        v[2] = x_sum;
        v[3] = r_big;
        v[4] = x_big;
    }
};

template <PowerKind K>
parallel::UpdateSums pair_of(DVector& x, const DVector& p, double a, DVector& r, const DVector& q,
                             double b, int power, ServiceThreadVector* pool) {
    const int32_t n = x.length;
    const PairBlock<K> body{x.data, p.data, r.data, q.data, a, b, power};
    // The bits of 8u | 16u are 3 and 4, the two magnitude slots of PairBlock, just as 2u marks
    // slot 1 in pnorm_of.
    const auto v =
        blocked::reduce<5>(n, body, pool, "DVector::zaxpy", service_grain::elements, 8u | 16u);
    parallel::UpdateSums sums;
    // This is the plain sum of squares, neither divided by n nor rooted, whereas both norms are
    // means. With r = (3, 4) and power 2, selfdot is 25 and rnorm is the root of 12.5, about 3.54.
    sums.selfdot = static_cast<double>(v.v[0]);
    sums.rnorm = power_mean(v.v[1], static_cast<double>(v.v[3]), power, n);
    sums.xnorm = power_mean(v.v[2], static_cast<double>(v.v[4]), power, n);
    return sums;
}

}  // namespace

namespace parallel {

DVector& negate(DVector& x, ServiceThreadVector* pool) {
    // This test also keeps a null pool away from run, which would dereference it. The other
    // element-wise forms below follow the same pattern.
    if (!splits(pool)) return x.negate_serial();
    return run<negate_body>(x, pool, "DVector::negate");
}

DVector& abs(DVector& x, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.abs_serial();
    return run<abs_body>(x, pool, "DVector::abs");
}

DVector& addc(DVector& x, ServiceThreadVector* pool, double s) {
    if (!splits(pool)) return x += s;
    // The three null pointers fill the operand slots so that s lands in scalar1; addc_body reads
    // no operand.
    return run<addc_body>(x, pool, "DVector::addc", nullptr, nullptr, nullptr, s);
}

DVector& subc(DVector& x, ServiceThreadVector* pool, double s) {
    if (!splits(pool)) return x -= s;
    return run<subc_body>(x, pool, "DVector::subc", nullptr, nullptr, nullptr, s);
}

DVector& mulc(DVector& x, ServiceThreadVector* pool, double s) {
    if (!splits(pool)) return x *= s;
    return run<mulc_body>(x, pool, "DVector::mulc", nullptr, nullptr, nullptr, s);
}

DVector& divc(DVector& x, ServiceThreadVector* pool, double s) {
    if (!splits(pool)) return x /= s;
    return run<divc_body>(x, pool, "DVector::divc", nullptr, nullptr, nullptr, s);
}

DVector& copy(DVector& x, const DVector& a, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.copy(a);
    return run_with<copy_body>(x, a, nullptr, pool, 0, "DVector::copy");
}

DVector& add(DVector& x, const DVector& a, ServiceThreadVector* pool) {
    if (!splits(pool)) return x += a;
    return run_with<add_body>(x, a, nullptr, pool, 0, "DVector::add");
}

DVector& addw(DVector& x, const DVector& a, ServiceThreadVector* pool, double w) {
    if (!splits(pool)) return x.addw_serial(a, w);
    return run_with<addw_body>(x, a, nullptr, pool, w, "DVector::addw");
}

DVector& sub(DVector& x, const DVector& a, ServiceThreadVector* pool) {
    if (!splits(pool)) return x -= a;
    return run_with<sub_body>(x, a, nullptr, pool, 0, "DVector::sub");
}

DVector& subw(DVector& x, const DVector& a, ServiceThreadVector* pool, double w) {
    if (!splits(pool)) return x.subw_serial(a, w);
    return run_with<subw_body>(x, a, nullptr, pool, w, "DVector::subw");
}

DVector& mul(DVector& x, const DVector& a, ServiceThreadVector* pool) {
    if (!splits(pool)) return x *= a;
    return run_with<mul_body>(x, a, nullptr, pool, 0, "DVector::mul");
}

DVector& div(DVector& x, const DVector& a, ServiceThreadVector* pool) {
    if (!splits(pool)) return x /= a;
    return run_with<div_body>(x, a, nullptr, pool, 0, "DVector::div");
}

DVector& sum(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.sum_serial(a, b);
    // Only a takes part in the resize. b is passed by address and its length is not looked at, so
    // it must reach at least as far as a.
    return run_with<sum_body>(x, a, &b, pool, 0, "DVector::sum");
}

DVector& diff(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.diff_serial(a, b);
    return run_with<diff_body>(x, a, &b, pool, 0, "DVector::diff");
}

DVector& prod(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.prod_serial(a, b);
    return run_with<prod_body>(x, a, &b, pool, 0, "DVector::prod");
}

DVector& quot(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.quot_serial(a, b);
    return run_with<quot_body>(x, a, &b, pool, 0, "DVector::quot");
}

// There is no splits test here, nor in dot and pnorm: blocked::reduce receives the pool even when
// it is null. A separate plain loop for the unsplit case would add in another order and could
// differ in the last bits.
double selfdot(const DVector& x, int n, ServiceThreadVector* pool) {
    const double* d = x.data;
    const auto body = [d](int32_t f, int32_t l, ext* v) {
        ext s = 0;
        for (int32_t k = f; k <= l; ++k) {
            const ext e = d[k];
            s += e * e;
        }
        v[0] = s;
    };
    const auto v = blocked::reduce<1>(count_of(n, x.length), body, pool, "DVector::selfdot",
                                      service_grain::elements);
    return static_cast<double>(v.v[0]);
}

double dot(const DVector& x, const DVector& a, int n, ServiceThreadVector* pool) {
    const double* px = x.data;
    const double* pa = a.data;
    const auto body = [px, pa](int32_t f, int32_t l, ext* v) {
        ext s = 0;
        // Widening one factor is enough to make the whole product extended. The range comes from x
        // alone, so a must hold at least that many elements.
        for (int32_t k = f; k <= l; ++k) s += static_cast<ext>(pa[k]) * px[k];
        v[0] = s;
    };
    const auto v = blocked::reduce<1>(count_of(n, x.length), body, pool, "DVector::dot",
                                      service_grain::elements);
    return static_cast<double>(v.v[0]);
}

double pnorm(const DVector& x, int p, int n, ServiceThreadVector* pool) {
    const int m = count_of(n, x.length);
    // Without this return an empty range would reach power_mean and divide 0 by 0.
    if (m == 0) return 0;
    // The run-time power is turned into a template argument once, outside the loops, so each kind
    // gets its own specialised element loop.
    switch (power_kind(p)) {
        case Largest:
            return pnorm_of<Largest>(x, p, m, pool);
        case Magnitude:
            return pnorm_of<Magnitude>(x, p, m, pool);
        case Square:
            return pnorm_of<Square>(x, p, m, pool);
        case Fourth:
            return pnorm_of<Fourth>(x, p, m, pool);
        case Eighth:
            return pnorm_of<Eighth>(x, p, m, pool);
        default:
            return pnorm_of<OtherPower>(x, p, m, pool);
    }
}

UpdateSums zaxpy_pair(DVector& x, const DVector& p, double a, DVector& r, const DVector& q,
                      double b, int power, int m, ServiceThreadVector* pool) {
    // count_of(m, n) == n means the norms cover everything. With n = 100, m = 0, 100 or 150 allows
    // the single pass; m = 40 does not, because the update and selfdot still need all 100 elements
    // while the norms stop at 40.
    const int32_t n = x.length;
    const bool one_pass =
        p.length == n && r.length == n && q.length == n && n > 0 && count_of(m, n) == n;
    if (!one_pass) {
        UpdateSums sums;
        // x is both the target and the added operand, which works because element k depends only
        // on position k. Both updates must finish before the sums, which describe the new vectors.
        zaxpy(x, x, p, pool, a);
        zaxpy(r, r, q, pool, b);
        // The 0 asks for all of r whatever m is; only the two norms are limited to the first m
        // elements.
        sums.selfdot = selfdot(r, 0, pool);
        sums.rnorm = pnorm(r, power, m, pool);
        sums.xnorm = pnorm(x, power, m, pool);
        return sums;
    }
    switch (power_kind(power)) {
        case Largest:
            return pair_of<Largest>(x, p, a, r, q, b, power, pool);
        case Magnitude:
            return pair_of<Magnitude>(x, p, a, r, q, b, power, pool);
        case Square:
            return pair_of<Square>(x, p, a, r, q, b, power, pool);
        case Fourth:
            return pair_of<Fourth>(x, p, a, r, q, b, power, pool);
        case Eighth:
            return pair_of<Eighth>(x, p, a, r, q, b, power, pool);
        default:
            return pair_of<OtherPower>(x, p, a, r, q, b, power, pool);
    }
}

DVector& zaxpy(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool,
               double w) {
    if (!splits(pool)) return x.zaxpy_serial(a, b, w);
    // This goes to run, not run_with, so x keeps its length and storage. zaxpy_pair relies on that
    // when it passes x as an operand as well.
    return run<zaxpy_body>(x, pool, "DVector::zaxpy", &a, &b, nullptr, w);
}

DVector& zaxpy(DVector& x, long double& rnorm, long double& dnorm, const DVector& a,
               const DVector& b, ServiceThreadVector* pool, double w) {
    if (!splits(pool)) return x.zaxpy_norms_serial(rnorm, dnorm, a, b, w);
    zaxpy_norms_blocks(x, rnorm, dnorm, a, b, pool, w);
    return x;
}

void zaxpy_norms_blocks(DVector& x, long double& rnorm, long double& dnorm, const DVector& a,
                        const DVector& b, ServiceThreadVector* pool, double w) {
    // New element rounded to double, both squares extended.
    const auto body = [&x, &a, &b, w](int32_t f, int32_t l, ext* v) {
        // The range form updates x and fills both slots: the squares of the new elements in 0 and
        // those of the increments in 1. As in PairBlock, a block must therefore not be run twice.
        x.zaxpy_norms_range(v[0], v[1], a, b, f, l, w);
    };
    const auto v =
        blocked::reduce<2>(x.length, body, pool, "DVector::zaxpy", service_grain::elements);
    // The roots are taken once, on the combined totals, since roots of single blocks could not be
    // added. Nothing is divided by the length: new elements 3 and 4 give rnorm = 5, where pnorm
    // with p = 2 gives about 3.54.
    rnorm = sqrtl(v.v[0]);
    dnorm = sqrtl(v.v[1]);
}

DVector& twosum(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool, double s,
                double t) {
    if (!splits(pool)) return x.twosum_serial(a, b, s, t);
    return run<twosum_body>(x, pool, "DVector::twosum", &a, &b, nullptr, s, t);
}

DVector& threesum(DVector& x, const DVector& a, const DVector& b, const DVector& c,
                  ServiceThreadVector* pool, double s, double t) {
    if (!splits(pool)) return x.threesum_serial(a, b, c, s, t);
    // In this overload s belongs to b and t to c, while a is added unweighted. With elements a =
    // 1, b = 2, c = 3 and s = 10, t = 100 the result is 20 + 1 + 300 = 321.
    return run<threesum_body>(x, pool, "DVector::threesum", &a, &b, &c, s, t);
}

DVector& threesum(DVector& x, const DVector& a, const DVector& b, const DVector& c,
                  ServiceThreadVector* pool, double s, double t, double w) {
    if (!splits(pool)) return x.threesum3_serial(a, b, c, s, t, w);
    // Adding the third scalar shifts the weights: s now multiplies a, t multiplies b and w
    // multiplies c. The elements 1, 2, 3 with s = 10, t = 100, w = 1 give 10 + 200 + 3 = 213, so a
    // call cannot move between the overloads by merely appending w = 1.
    return run<threesum3_body>(x, pool, "DVector::threesum", &a, &b, &c, s, t, w);
}

}  // namespace parallel
