#pragma once
/// The worker-pool forms of the `DVector` operations. Each takes the job's
/// pool (null allowed): with no pool or a one-worker pool it is exactly the
/// single-thread form; otherwise it prepares the target (the resize happens
/// before any worker starts, so storage never moves under the workers), fills
/// a job record on its own stack and lets `ServiceThreadVector::parallel_service`
/// split positions 1..n into one contiguous chunk per worker. Workers write
/// only their own slice; the reductions sum fixed blocks of positions and add
/// the block sums pairwise (`blocked::reduce`), so a result depends neither
/// on timing nor on the worker count.
///
/// Unlike the single-thread forms, the pool forms check no operand lengths
/// and the combinations do not resize: they run over this vector's length.
/// Operands must be at least as long as that range.

#include <cstdint>

#include "containers/DVector.h"
#include "runtime/ServiceThread.h"

namespace parallel {

/// Most workers a per-worker table of the sparse kernels serves (slots
/// 1..24, slot 0 empty).
inline constexpr int max_workers = 24;

/// The operands of one pool call, shared by every worker for the duration of
/// the call only. V is the vector class (the other element families reuse it).
template <class V>
struct VectorJob {
    V* target = nullptr;     ///< Not owned. The vector written (reductions: the first operand).
    const V* op1 = nullptr;  ///< Not owned. a, or null.
    const V* op2 = nullptr;  ///< Not owned. b, or null.
    const V* op3 = nullptr;  ///< Not owned. c, or null.
    double scalar1 = 0;
    double scalar2 = 0;
    double scalar3 = 0;
};

/// True when a call should be split: a pool of two or more workers.
inline bool splits(const ServiceThreadVector* pool) {
    return pool != nullptr && pool->workers > 1;
}

// Element-wise in place, over this vector's length.
DVector& negate(DVector& x, ServiceThreadVector* pool);
DVector& abs(DVector& x, ServiceThreadVector* pool);
DVector& addc(DVector& x, ServiceThreadVector* pool, double s);
DVector& subc(DVector& x, ServiceThreadVector* pool, double s);
DVector& mulc(DVector& x, ServiceThreadVector* pool, double s);
DVector& divc(DVector& x, ServiceThreadVector* pool, double s);

// With a vector operand. When split, x is first resized to a's length (limit
// -1) if the lengths differ; the single-thread forms (except `copy`) do not
// resize.
/// x := a.
DVector& copy(DVector& x, const DVector& a, ServiceThreadVector* pool);
DVector& add(DVector& x, const DVector& a, ServiceThreadVector* pool);
/// x := a[k] w + x.
DVector& addw(DVector& x, const DVector& a, ServiceThreadVector* pool, double w);
DVector& sub(DVector& x, const DVector& a, ServiceThreadVector* pool);
/// x := x - a[k] w.
DVector& subw(DVector& x, const DVector& a, ServiceThreadVector* pool, double w);
DVector& mul(DVector& x, const DVector& a, ServiceThreadVector* pool);
DVector& div(DVector& x, const DVector& a, ServiceThreadVector* pool);

// x := a op b. When split, x is resized to a's length (limit -1) if the
// lengths differ.
DVector& sum(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool);
DVector& diff(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool);
DVector& prod(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool);
DVector& quot(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool);

// Reductions over the first n elements (n 0, or beyond the length: all), in
// the fixed blocks of `blocked::reduce`: the result is the same for any pool,
// also none, and the single-thread forms of `DVector` give these very bits.
/// Sum of x[k]^2, squares and sums extended.
double selfdot(const DVector& x, int n, ServiceThreadVector* pool);
/// Sum of a[k] x[k], products in extended precision.
double dot(const DVector& x, const DVector& a, int n, ServiceThreadVector* pool);
/// `DVector::pnorm` (p, n): the mean p-norm of the first n elements (for
/// p = 4 the mean of (x^2)^2, the squares extended), the roots taken once on
/// the total.
double pnorm(const DVector& x, int p, int n, ServiceThreadVector* pool);

// Solver combinations, extended precision per element, over x's length.
/// x := w b[k] + a[k].
DVector& zaxpy(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool, double w);
/// As `zaxpy`; rnorm := root of the sum of squares of the new elements,
/// dnorm := root of the sum of squares of the increments w b[k], both
/// extended and summed in blocks.
DVector& zaxpy(DVector& x, long double& rnorm, long double& dnorm, const DVector& a,
               const DVector& b, ServiceThreadVector* pool, double w);
/// The norms form over x's length without checks (pool null allowed): what
/// `zaxpy` and `DVector::zaxpy_norms_serial` both run.
void zaxpy_norms_blocks(DVector& x, long double& rnorm, long double& dnorm, const DVector& a,
                        const DVector& b, ServiceThreadVector* pool, double w);
/// The sums an iterative solver takes after its update, by `zaxpy_pair`.
struct UpdateSums {
    double selfdot = 0;  ///< `selfdot(r, 0, pool)` of the new r.
    double rnorm = 0;    ///< `pnorm(r, power, m, pool)` of the new r.
    double xnorm = 0;    ///< `pnorm(x, power, m, pool)` of the new x.
};
/// x := a p[k] + x[k] and r := b q[k] + r[k], each as `zaxpy` forms it, and
/// the sums of the new vectors as the separate forms give them, bit for bit.
/// One pass when the four lengths agree and the norms cover them all (m 0 or
/// the length): every sum is then formed over the same blocks by the same
/// operations in the same order. Otherwise the separate forms in turn.
UpdateSums zaxpy_pair(DVector& x, const DVector& p, double a, DVector& r, const DVector& q,
                      double b, int power, int m, ServiceThreadVector* pool);
/// x := s a[k] + t b[k].
DVector& twosum(DVector& x, const DVector& a, const DVector& b, ServiceThreadVector* pool, double s,
                double t);
/// x := s b[k] + a[k] + t c[k].
DVector& threesum(DVector& x, const DVector& a, const DVector& b, const DVector& c,
                  ServiceThreadVector* pool, double s, double t);
/// x := s a[k] + t b[k] + w c[k].
DVector& threesum(DVector& x, const DVector& a, const DVector& b, const DVector& c,
                  ServiceThreadVector* pool, double s, double t, double w);

}  // namespace parallel
