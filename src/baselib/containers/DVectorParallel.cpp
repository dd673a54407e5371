// Worker-pool forms of the DVector operations: one job function per
// operation, each applying the single-thread range form (or its own reduction
// loop) to the worker's slice.

#include "containers/DVectorParallel.h"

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

template <JobBody Body>
int job_of(void* record, int32_t first, int32_t last, int32_t worker, ThreadIndex) {
    Body(*static_cast<DVectorJob*>(record), first, last, worker);
    return 0;
}

/// Leading-element count of a reduction: 0 (or more than there are) means
/// all, so a worker never reads past the vector.
int count_of(int n, int length) {
    return (n <= 0 || n > length) ? length : n;
}

/// The resize of the forms with a vector operand, before any worker starts.
void fit_length(DVector& x, const DVector& a) {
    if (x.length != a.length) x.resize(a.length, -1);
}

/// Fills a record with the operands and scalars and runs Body over x's
/// length.
template <JobBody Body>
DVector& run(DVector& x, ServiceThreadVector* pool, const char* label, const DVector* a = nullptr,
             const DVector* b = nullptr, const DVector* c = nullptr, double s = 0, double t = 0,
             double w = 0) {
    DVectorJob record;
    record.target = &x;
    record.op1 = a;
    record.op2 = b;
    record.op3 = c;
    record.scalar1 = s;
    record.scalar2 = t;
    record.scalar3 = w;
    pool->chunked_service(job_of<Body>, &record, x.length, label, service_grain::elements);
    return x;
}

/// The forms with a vector operand, after their resize.
template <JobBody Body>
DVector& run_with(DVector& x, const DVector& a, const DVector* b, ServiceThreadVector* pool,
                  double w, const char* label) {
    fit_length(x, a);
    return run<Body>(x, pool, label, &a, b, nullptr, w);
}

// ---- job bodies --------------------------------------------------------------

void negate_body(DVectorJob& r, int32_t f, int32_t l, int32_t) {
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

/// Squares in double, sum in extended, the partial rounded to double.
void selfdot_body(DVectorJob& r, int32_t f, int32_t l, int32_t worker) {
    const double* x = r.target->data;
    ext s = 0;
    for (int32_t k = f; k <= l; ++k) {
        const double square = x[k] * x[k];
        s += square;
    }
    r.partial[worker] = static_cast<double>(s);
}

void dot_body(DVectorJob& r, int32_t f, int32_t l, int32_t worker) {
    r.partial[worker] = DVector::dot_range(*r.op1, *r.target, f, l);
}

/// How `DVector::pnorm` reduces for a power: the largest magnitude (p >= 9),
/// or the sum of |x|, x^2, (x^2)^2, ((x^2)^2)^2 or x^p, each extended.
enum PowerKind { Largest, Magnitude, Square, Fourth, Eighth, OtherPower };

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
    if constexpr (K == Largest) {
        const double v = x < 0 ? -x : x;
        if (v > big) big = v;
    } else if constexpr (K == Magnitude) {
        sum += x < 0 ? -x : x;
    } else if constexpr (K == Square) {
        const ext v = x;
        sum += v * v;
    } else if constexpr (K == Fourth || K == Eighth) {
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
    if (p >= 9) return big;
    if (p == 1) return static_cast<double>(sum / m);
    if (p == 2) return static_cast<double>(sqrtl(sum / m));
    if (p == 4 || p == 8) {
        ext root = sqrtl(sqrtl(sum / m));
        if (p == 8) root = sqrtl(root);
        return static_cast<double>(root);
    }
    const double mean = static_cast<double>(sum / m);
    return std::exp(std::log(mean) / p);
}

template <PowerKind K>
void pnorm_range(DVectorJob& r, int32_t f, int32_t l, int32_t worker) {
    const double* x = r.target->data;
    const int p = static_cast<int>(r.scalar1);
    ext sum = 0;
    double big = 0;
    for (int32_t k = f; k <= l; ++k) power_add<K>(sum, big, x[k], p);
    r.partial[worker] = sum;
    r.partial2[worker] = big;
}

/// The partial sums of `DVector::pnorm` (the power in scalar1), extended;
/// for p >= 9 the chunk's largest magnitude, kept in partial2.
void pnorm_body(DVectorJob& r, int32_t f, int32_t l, int32_t worker) {
    switch (power_kind(static_cast<int>(r.scalar1))) {
        case Largest:
            return pnorm_range<Largest>(r, f, l, worker);
        case Magnitude:
            return pnorm_range<Magnitude>(r, f, l, worker);
        case Square:
            return pnorm_range<Square>(r, f, l, worker);
        case Fourth:
            return pnorm_range<Fourth>(r, f, l, worker);
        case Eighth:
            return pnorm_range<Eighth>(r, f, l, worker);
        default:
            return pnorm_range<OtherPower>(r, f, l, worker);
    }
}

/// The operands and per-worker sums of one `zaxpy_pair` pass.
struct PairJob {
    double* x = nullptr;
    const double* p = nullptr;
    double* r = nullptr;
    const double* q = nullptr;
    double a = 0;
    double b = 0;
    int power = 0;
    bool pooled = false;  ///< Squares as the pool's `selfdot` forms them.
    ext squares[parallel::max_workers + 1] = {};
    ext r_sum[parallel::max_workers + 1] = {};
    ext x_sum[parallel::max_workers + 1] = {};
    double r_big[parallel::max_workers + 1] = {};
    double x_big[parallel::max_workers + 1] = {};
};

/// Elements f..l of `zaxpy_pair`: each new element as `zaxpy_range` forms
/// it, the sum of squares of r as `selfdot` forms it (the pool form squares
/// in double and rounds the partial to double, the single-thread form squares
/// extended), the `pnorm` partials of r and x as `pnorm_range` forms them.
template <PowerKind K, bool Pooled>
void pair_range(PairJob& j, int32_t f, int32_t l, int32_t worker) {
    double* x = j.x;
    double* r = j.r;
    const double* p = j.p;
    const double* q = j.q;
    const ext a = j.a;
    const ext b = j.b;
    ext squares = 0, r_sum = 0, x_sum = 0;
    double r_big = 0, x_big = 0;
    for (int32_t k = f; k <= l; ++k) {
        const double xv = static_cast<double>(a * p[k] + x[k]);
        x[k] = xv;
        const double rv = static_cast<double>(b * q[k] + r[k]);
        r[k] = rv;
        if constexpr (Pooled) {
            const double square = rv * rv;
            squares += square;
        } else {
            const ext v = rv;
            squares += v * v;
        }
        power_add<K>(r_sum, r_big, rv, j.power);
        power_add<K>(x_sum, x_big, xv, j.power);
    }
    j.squares[worker] = Pooled ? static_cast<ext>(static_cast<double>(squares)) : squares;
    j.r_sum[worker] = r_sum;
    j.x_sum[worker] = x_sum;
    j.r_big[worker] = r_big;
    j.x_big[worker] = x_big;
}

template <bool Pooled>
void pair_body(PairJob& j, int32_t f, int32_t l, int32_t worker) {
    switch (power_kind(j.power)) {
        case Largest:
            return pair_range<Largest, Pooled>(j, f, l, worker);
        case Magnitude:
            return pair_range<Magnitude, Pooled>(j, f, l, worker);
        case Square:
            return pair_range<Square, Pooled>(j, f, l, worker);
        case Fourth:
            return pair_range<Fourth, Pooled>(j, f, l, worker);
        case Eighth:
            return pair_range<Eighth, Pooled>(j, f, l, worker);
        default:
            return pair_range<OtherPower, Pooled>(j, f, l, worker);
    }
}

int pair_job(void* record, int32_t first, int32_t last, int32_t worker, ThreadIndex) {
    pair_body<true>(*static_cast<PairJob*>(record), first, last, worker);
    return 0;
}

/// New element rounded to double and squared in double; increment squared in
/// extended. Both partials stay extended.
void zaxpy_norms_body(DVectorJob& r, int32_t f, int32_t l, int32_t worker) {
    double* x = r.target->data;
    const double* pa = r.op1->data;
    const double* pb = r.op2->data;
    const ext w = r.scalar1;
    ext result = 0;
    ext increment = 0;
    for (int32_t k = f; k <= l; ++k) {
        const ext d = w * pb[k];
        const double v = static_cast<double>(d + pa[k]);
        x[k] = v;
        increment += d * d;
        const double square = v * v;
        result += square;
    }
    r.partial[worker] = result;
    r.partial2[worker] = increment;
}

}  // namespace

namespace parallel {

void check_partial_slots(const ServiceThreadVector* pool, const char* label) {
    if (pool->workers <= max_workers) return;
    char message[120];
    std::snprintf(message, sizeof message, "POOL OF %d WORKERS EXCEEDS %d IN %s", pool->workers,
                  max_workers, label);
    trap(message);
}

long double combine(const long double* partial, int workers) {
    ext s = 0;
    for (int i = 1; i <= workers; ++i) s += partial[i];
    return s;
}

DVector& negate(DVector& x, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.negate_serial();
    return run<negate_body>(x, pool, "DVector::negate");
}

DVector& abs(DVector& x, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.abs_serial();
    return run<abs_body>(x, pool, "DVector::abs");
}

DVector& addc(DVector& x, ServiceThreadVector* pool, double s) {
    if (!splits(pool)) return x += s;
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

double selfdot(const DVector& x, int n, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.selfdot_serial(n);
    const char* const label = "DVector::selfdot";
    check_partial_slots(pool, label);
    DVectorJob record;
    record.target = const_cast<DVector*>(&x);  // read only: a reduction writes no element
    pool->chunked_service(job_of<selfdot_body>, &record, count_of(n, x.length), label,
                          service_grain::elements);
    return static_cast<double>(combine(record.partial, pool->workers));
}

double dot(const DVector& x, const DVector& a, int n, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.dot_serial(a, n);
    const char* const label = "DVector::dot";
    check_partial_slots(pool, label);
    DVectorJob record;
    record.target = const_cast<DVector*>(&x);  // read only: a reduction writes no element
    record.op1 = &a;
    pool->chunked_service(job_of<dot_body>, &record, count_of(n, x.length), label,
                          service_grain::elements);
    return static_cast<double>(combine(record.partial, pool->workers));
}

double pnorm(const DVector& x, int p, int n, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.pnorm(p, n);
    const int m = count_of(n, x.length);
    if (m == 0) return 0;
    const char* const label = "DVector::pnorm";
    check_partial_slots(pool, label);
    DVectorJob record;
    record.target = const_cast<DVector*>(&x);  // read only: a reduction writes no element
    record.scalar1 = p;
    pool->chunked_service(job_of<pnorm_body>, &record, m, label, service_grain::elements);
    // p >= 9: the largest of the chunks' largest, met in worker order as the
    // single-thread scan meets them: the same value for any split.
    double big = 0;
    if (p >= 9) {
        for (int i = 1; i <= pool->workers; ++i) {
            const double v = static_cast<double>(record.partial2[i]);
            if (v > big) big = v;
        }
    }
    return power_mean(combine(record.partial, pool->workers), big, p, m);
}

UpdateSums zaxpy_pair(DVector& x, const DVector& p, double a, DVector& r, const DVector& q,
                      double b, int power, int m, ServiceThreadVector* pool) {
    const int32_t n = x.length;
    const bool one_pass = p.length == n && r.length == n && q.length == n && n > 0 &&
                          count_of(m, n) == n && (!splits(pool) || pool->workers <= max_workers);
    UpdateSums sums;
    if (!one_pass) {
        zaxpy(x, x, p, pool, a);
        zaxpy(r, r, q, pool, b);
        sums.selfdot = selfdot(r, 0, pool);
        sums.rnorm = pnorm(r, power, m, pool);
        sums.xnorm = pnorm(x, power, m, pool);
        return sums;
    }
    PairJob job;
    job.x = x.data;
    job.p = p.data;
    job.r = r.data;
    job.q = q.data;
    job.a = a;
    job.b = b;
    job.power = power;
    int workers = 1;
    if (splits(pool)) {
        workers = pool->workers;
        pool->chunked_service(pair_job, &job, n, "DVector::zaxpy", service_grain::elements);
    } else {
        pair_body<false>(job, 1, n, 1);
    }
    double r_big = 0, x_big = 0;
    for (int i = 1; i <= workers; ++i) {
        if (job.r_big[i] > r_big) r_big = job.r_big[i];
        if (job.x_big[i] > x_big) x_big = job.x_big[i];
    }
    // One worker: the single-thread sums, taken as they are.
    if (workers == 1) {
        sums.selfdot = static_cast<double>(job.squares[1]);
        sums.rnorm = power_mean(job.r_sum[1], r_big, power, n);
        sums.xnorm = power_mean(job.x_sum[1], x_big, power, n);
        return sums;
    }
    sums.selfdot = static_cast<double>(combine(job.squares, workers));
    sums.rnorm = power_mean(combine(job.r_sum, workers), r_big, power, n);
    sums.xnorm = power_mean(combine(job.x_sum, workers), x_big, power, n);
    return sums;
}

DVector& zaxpy(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool,
               double w) {
    if (!splits(pool)) return x.zaxpy_serial(a, b, w);
    return run<zaxpy_body>(x, pool, "DVector::zaxpy", &a, &b, nullptr, w);
}

DVector& zaxpy(DVector& x, long double& rnorm, long double& dnorm, const DVector& a,
               const DVector& b, ServiceThreadVector* pool, double w) {
    if (!splits(pool)) return x.zaxpy_norms_serial(rnorm, dnorm, a, b, w);
    const char* const label = "DVector::zaxpy";
    check_partial_slots(pool, label);
    DVectorJob record;
    record.target = &x;
    record.op1 = &a;
    record.op2 = &b;
    record.scalar1 = w;
    pool->chunked_service(job_of<zaxpy_norms_body>, &record, x.length, label,
                          service_grain::elements);
    rnorm = sqrtl(combine(record.partial, pool->workers));
    dnorm = sqrtl(combine(record.partial2, pool->workers));
    return x;
}

DVector& twosum(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool, double s,
                double t) {
    if (!splits(pool)) return x.twosum_serial(a, b, s, t);
    return run<twosum_body>(x, pool, "DVector::twosum", &a, &b, nullptr, s, t);
}

DVector& threesum(DVector& x, const DVector& a, const DVector& b, const DVector& c,
                  ServiceThreadVector* pool, double s, double t) {
    if (!splits(pool)) return x.threesum_serial(a, b, c, s, t);
    return run<threesum_body>(x, pool, "DVector::threesum", &a, &b, &c, s, t);
}

DVector& threesum(DVector& x, const DVector& a, const DVector& b, const DVector& c,
                  ServiceThreadVector* pool, double s, double t, double w) {
    if (!splits(pool)) return x.threesum3_serial(a, b, c, s, t, w);
    return run<threesum3_body>(x, pool, "DVector::threesum", &a, &b, &c, s, t, w);
}

}  // namespace parallel
