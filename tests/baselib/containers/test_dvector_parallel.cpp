// Worker-pool forms of the DVector operations: for any pool, also none, they
// are the single-thread forms bit for bit. The element forms give each
// element the same arithmetic; the reductions sum fixed blocks of positions
// and add the block sums pairwise, whichever worker sums a block.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "PoolTesting.h"
#include "containers/BlockReduce.h"
#include "containers/DVector.h"
#include "containers/DVectorParallel.h"
#include "runtime/FaultGuard.h"
#include "runtime/NumericUtils.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"

namespace {

using ext = long double;

using PoolForms = ServicePools;

/// A vector holding the values, built in place (vectors are not copied).
struct Values : DVector {
    Values(std::initializer_list<double> values) {
        for (double x : values) push(x);
    }
};

/// Irregular values whose products and sums round in every position.
void fill_irregular(DVector& v, int n, double seed) {
    v.resize(n, -1);
    for (int k = 1; k <= n; ++k) v[k] = std::sin(seed * k + 0.3) * (1.0 + k % 7) / 3.0 + 0.01;
}

bool same_bits(ext x, ext y) {
    return std::memcmp(&x, &y, 10) == 0;
}

/// The operands of one case and the scalar results of the reductions.
struct Operands {
    DVector x, a, b, c;
    double result = 0;
    ext rnorm = 0, dnorm = 0;

    explicit Operands(int n) {
        fill_irregular(x, n, 0.7);
        fill_irregular(a, n, 1.3);
        fill_irregular(b, n, 2.9);
        fill_irregular(c, n, 0.2);
    }
};

using PoolCall = std::function<void(Operands&, ServiceThreadVector*)>;
using SerialCall = std::function<void(Operands&)>;

struct FormCase {
    const char* name;
    PoolCall pool_form;
    SerialCall serial_form;
};

const FormCase form_cases[] = {
    {"negate", [](Operands& o, ServiceThreadVector* p) { parallel::negate(o.x, p); },
     [](Operands& o) { o.x.negate_serial(); }},
    {"abs", [](Operands& o, ServiceThreadVector* p) { parallel::abs(o.x, p); },
     [](Operands& o) { o.x.abs_serial(); }},
    {"copy", [](Operands& o, ServiceThreadVector* p) { parallel::copy(o.x, o.a, p); },
     [](Operands& o) { o.x.copy(o.a); }},
    {"add", [](Operands& o, ServiceThreadVector* p) { parallel::add(o.x, o.a, p); },
     [](Operands& o) { o.x += o.a; }},
    {"addw", [](Operands& o, ServiceThreadVector* p) { parallel::addw(o.x, o.a, p, 0.37); },
     [](Operands& o) { o.x.addw_serial(o.a, 0.37); }},
    {"addc", [](Operands& o, ServiceThreadVector* p) { parallel::addc(o.x, p, 0.37); },
     [](Operands& o) { o.x += 0.37; }},
    {"sub", [](Operands& o, ServiceThreadVector* p) { parallel::sub(o.x, o.a, p); },
     [](Operands& o) { o.x -= o.a; }},
    {"subw", [](Operands& o, ServiceThreadVector* p) { parallel::subw(o.x, o.a, p, 0.37); },
     [](Operands& o) { o.x.subw_serial(o.a, 0.37); }},
    {"subc", [](Operands& o, ServiceThreadVector* p) { parallel::subc(o.x, p, 0.37); },
     [](Operands& o) { o.x -= 0.37; }},
    {"mul", [](Operands& o, ServiceThreadVector* p) { parallel::mul(o.x, o.a, p); },
     [](Operands& o) { o.x *= o.a; }},
    {"mulc", [](Operands& o, ServiceThreadVector* p) { parallel::mulc(o.x, p, 0.37); },
     [](Operands& o) { o.x *= 0.37; }},
    {"div", [](Operands& o, ServiceThreadVector* p) { parallel::div(o.x, o.a, p); },
     [](Operands& o) { o.x /= o.a; }},
    {"divc", [](Operands& o, ServiceThreadVector* p) { parallel::divc(o.x, p, 0.37); },
     [](Operands& o) { o.x /= 0.37; }},
    {"sum", [](Operands& o, ServiceThreadVector* p) { parallel::sum(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.sum_serial(o.a, o.b); }},
    {"diff", [](Operands& o, ServiceThreadVector* p) { parallel::diff(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.diff_serial(o.a, o.b); }},
    {"prod", [](Operands& o, ServiceThreadVector* p) { parallel::prod(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.prod_serial(o.a, o.b); }},
    {"quot", [](Operands& o, ServiceThreadVector* p) { parallel::quot(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.quot_serial(o.a, o.b); }},
    {"zaxpy", [](Operands& o, ServiceThreadVector* p) { parallel::zaxpy(o.x, o.a, o.b, p, 0.37); },
     [](Operands& o) { o.x.zaxpy_serial(o.a, o.b, 0.37); }},
    {"twosum",
     [](Operands& o, ServiceThreadVector* p) { parallel::twosum(o.x, o.a, o.b, p, 0.37, -1.9); },
     [](Operands& o) { o.x.twosum_serial(o.a, o.b, 0.37, -1.9); }},
    {"threesum",
     [](Operands& o, ServiceThreadVector* p) {
         parallel::threesum(o.x, o.a, o.b, o.c, p, 0.37, -1.9);
     },
     [](Operands& o) { o.x.threesum_serial(o.a, o.b, o.c, 0.37, -1.9); }},
    {"threesum3",
     [](Operands& o, ServiceThreadVector* p) {
         parallel::threesum(o.x, o.a, o.b, o.c, p, 0.37, -1.9, 2.3);
     },
     [](Operands& o) { o.x.threesum3_serial(o.a, o.b, o.c, 0.37, -1.9, 2.3); }},
    {"selfdot",
     [](Operands& o, ServiceThreadVector* p) { o.result = parallel::selfdot(o.x, 0, p); },
     [](Operands& o) { o.result = o.x.selfdot_serial(0); }},
    {"selfdot_n",
     [](Operands& o, ServiceThreadVector* p) { o.result = parallel::selfdot(o.x, 5, p); },
     [](Operands& o) { o.result = o.x.selfdot_serial(5); }},
    {"dot", [](Operands& o, ServiceThreadVector* p) { o.result = parallel::dot(o.x, o.a, 0, p); },
     [](Operands& o) { o.result = o.x.dot_serial(o.a, 0); }},
    {"pnorm4",
     [](Operands& o, ServiceThreadVector* p) { o.result = parallel::pnorm(o.x, 4, 0, p); },
     [](Operands& o) { o.result = o.x.pnorm(4, 0); }},
    {"pnorm3_n",
     [](Operands& o, ServiceThreadVector* p) { o.result = parallel::pnorm(o.x, 3, 5, p); },
     [](Operands& o) { o.result = o.x.pnorm(3, 5); }},
    {"zaxpy_norms",
     [](Operands& o, ServiceThreadVector* p) {
         parallel::zaxpy(o.x, o.rnorm, o.dnorm, o.a, o.b, p, 0.37);
     },
     [](Operands& o) { o.x.zaxpy_norms_serial(o.rnorm, o.dnorm, o.a, o.b, 0.37); }},
};

/// Runs every form on fresh operands of length n through the pool of w
/// workers and through the single-thread form; compares the bits.
void compare_forms(int n, int w, ServiceThreadVector* pool) {
    for (const FormCase& c : form_cases) {
        SCOPED_TRACE(testing::Message() << c.name << " n=" << n << " workers=" << w);
        Operands split(n), serial(n);
        c.pool_form(split, pool);
        c.serial_form(serial);
        EXPECT_TRUE(same_bits(split.x, serial.x));
        EXPECT_EQ(std::memcmp(&split.result, &serial.result, sizeof(double)), 0);
        EXPECT_TRUE(same_bits(split.rnorm, serial.rnorm));
        EXPECT_TRUE(same_bits(split.dnorm, serial.dnorm));
    }
}

/// Lengths of one block, of several (the last one short), and of more than
/// `blocked::max_blocks` blocks, whose blocks grow.
constexpr int one_block = blocked::block_elements;
constexpr int some_blocks = 3 * blocked::block_elements + 5;
constexpr int many_blocks = blocked::max_blocks * blocked::block_elements + 7;

TEST_F(PoolForms, EveryFormIsItsSingleThreadFormBitForBitForAnyPool) {
    // 15 workers on 7 elements leaves most workers with an empty range; on
    // three blocks and a bit, most workers with no block.
    for (int w : {0, 1, 2, 3, 4, 15}) {
        for (int n : {0, 1, 2, 7, 1001, one_block + 1, some_blocks}) compare_forms(n, w, pool(w));
    }
    compare_forms(many_blocks, 4, pool(4));
}

TEST(BlockSplit, BlocksDependOnTheLengthAlone) {
    EXPECT_EQ(blocked::blocks_of(0).count, 0);
    EXPECT_EQ(blocked::blocks_of(1).count, 1);
    EXPECT_EQ(blocked::blocks_of(one_block).count, 1);
    EXPECT_EQ(blocked::blocks_of(one_block + 1).count, 2);
    EXPECT_EQ(blocked::blocks_of(some_blocks).count, 4);
    EXPECT_EQ(blocked::blocks_of(some_blocks).size, one_block);
    // Beyond the slots the blocks double and still cover every position.
    const blocked::Blocks big = blocked::blocks_of(many_blocks);
    EXPECT_EQ(big.size, 2 * one_block);
    EXPECT_LE(big.count, blocked::max_blocks);
    EXPECT_GE(static_cast<int64_t>(big.count) * big.size, many_blocks);
    const blocked::Blocks largest = blocked::blocks_of(INT32_MAX);
    EXPECT_LE(largest.count, blocked::max_blocks);
    EXPECT_GE(static_cast<int64_t>(largest.count) * largest.size, INT32_MAX);
}

TEST_F(PoolForms, SelfdotCountsEverySquareWhateverTheSplit) {
    const Values v{3, 4};
    EXPECT_EQ(parallel::selfdot(v, 0, pool(2)), 25);
    EXPECT_EQ(parallel::selfdot(v, 0, pool(4)), 25);  // workers 3 and 4 get nothing
    EXPECT_EQ(parallel::selfdot(v, 0, pool(15)), 25);
    EXPECT_EQ(parallel::selfdot(v, 1, pool(4)), 9);
    EXPECT_EQ(parallel::dot(v, Values({2, -1}), 0, pool(4)), 2);
    EXPECT_EQ(parallel::selfdot(DVector(), 0, pool(4)), 0);
    // 1..100: squares and products exact, so every split gives the exact sum.
    DVector ramp;
    for (int k = 1; k <= 100; ++k) ramp.push(k);
    for (int w : {2, 3, 4, 15}) {
        EXPECT_EQ(parallel::selfdot(ramp, 0, pool(w)), 338350) << w;
        EXPECT_EQ(parallel::dot(ramp, ramp, 0, pool(w)), 338350) << w;
        EXPECT_EQ(parallel::selfdot(ramp, 10, pool(w)), 385) << w;
    }
}

/// The sum of squares as the blocks define it, worked out here: each block
/// of 4096 summed in extended, the block sums added pairwise.
ext blocked_squares(const DVector& x, int lo, int hi) {
    const int blocks = (hi - lo) / one_block + 1;
    if (blocks == 1) {
        ext s = 0;
        for (int k = lo; k <= hi; ++k) s += static_cast<ext>(x[k]) * x[k];
        return s;
    }
    const int mid = lo + blocks / 2 * one_block;
    return blocked_squares(x, lo, mid - 1) + blocked_squares(x, mid, hi);
}

// A large first element and many small ones: summed in one chain each small
// square is lost against the first (below half its last place), so the order
// of addition shows in the result. Every pool gives the blocked sum.
TEST_F(PoolForms, ReductionsAddTheBlockSumsPairwiseForEveryWorkerCount) {
    DVector x(some_blocks);
    x[1] = 1;
    for (int k = 2; k <= some_blocks; ++k) x[k] = std::ldexp(1.0, -33);  // square 2^-66
    const double expected = static_cast<double>(blocked_squares(x, 1, some_blocks));
    // The first block's 4095 small squares vanish against 1; the other
    // blocks' sums (2^-54 and more) do not.
    EXPECT_EQ(expected, static_cast<double>(1.0L + (some_blocks - one_block) * ldexpl(1.0L, -66)));
    for (int w : {0, 1, 2, 3, 4, 15}) {
        EXPECT_EQ(parallel::selfdot(x, 0, pool(w)), expected) << w;
        EXPECT_EQ(parallel::dot(x, x, 0, pool(w)), expected) << w;
        EXPECT_EQ(parallel::pnorm(x, 2, 0, pool(w)),
                  static_cast<double>(sqrtl(blocked_squares(x, 1, some_blocks) / some_blocks)))
            << w;
        ext rnorm = 0, dnorm = 0;
        DVector y(some_blocks);
        parallel::zaxpy(y, rnorm, dnorm, DVector(some_blocks), x, pool(w), 1);
        EXPECT_TRUE(same_bits(rnorm, sqrtl(blocked_squares(x, 1, some_blocks)))) << w;
        EXPECT_TRUE(same_bits(dnorm, rnorm)) << w;
    }
    EXPECT_EQ(x.selfdot_serial(0), expected);
    EXPECT_EQ(x.rms(0), parallel::pnorm(x, 2, 0, pool(4)));
    // Run from a worker of the very pool (inline there): the same bits.
    double nested = 0;
    on_worker(*pool(4), [&] { nested = parallel::selfdot(x, 0, pool(4)); });
    EXPECT_EQ(nested, expected);
}

TEST_F(PoolForms, NormSumsStayExtended) {
    // New elements = a (b is 0): 1 + 3 2^-53 is kept in the extended sum
    // (rounding to double on the way would give 1 + 2^-52).
    const Values a{1, std::ldexp(1.0, -27), std::ldexp(1.0, -27), std::ldexp(1.0, -26)};
    DVector zero(4), x(4);
    ext rnorm = -1, dnorm = -1;
    for (int w : {0, 2}) {
        parallel::zaxpy(x, rnorm, dnorm, a, zero, pool(w), 1);
        EXPECT_TRUE(same_bits(rnorm, sqrtl(1.0L + 3.0L * ldexpl(1.0L, -53)))) << w;
        EXPECT_TRUE(same_bits(dnorm, 0.0L)) << w;
        EXPECT_TRUE(same_bits(x, a)) << w;
    }

    // One element 1 + 2^-30: both the stored element and the increment are
    // squared in extended, so the 2^-60 term is kept in both.
    const double y = 1 + std::ldexp(1.0, -30);
    const Values b{y, 0};
    DVector z(2);
    for (int w : {0, 2}) {
        parallel::zaxpy(z, rnorm, dnorm, DVector(2), b, pool(w), 1);
        const ext exact = sqrtl(1.0L + ldexpl(1.0L, -29) + ldexpl(1.0L, -60));
        EXPECT_TRUE(same_bits(rnorm, exact)) << w;
        EXPECT_TRUE(same_bits(dnorm, exact)) << w;
    }
}

/// The extended sum of the p-th powers as `pnorm` forms it, over the
/// blocks of lo..hi added pairwise.
ext blocked_powers(const DVector& x, int p, int lo, int hi) {
    const int blocks = (hi - lo) / one_block + 1;
    if (blocks > 1) {
        const int mid = lo + blocks / 2 * one_block;
        return blocked_powers(x, p, lo, mid - 1) + blocked_powers(x, p, mid, hi);
    }
    ext s = 0;
    for (int k = lo; k <= hi; ++k) {
        const ext v = x[k];
        if (p == 1) s += std::fabs(x[k]);
        if (p == 2) s += v * v;
        if (p == 4) s += (v * v) * (v * v);
        if (p == 8) s += ((v * v) * (v * v)) * ((v * v) * (v * v));
        if (p == 6) s += int_power(x[k], 6);
    }
    return s;
}

/// The mean p-norm of the first m elements from those sums.
double blocked_pnorm(const DVector& x, int p, int m) {
    if (p >= 9) {
        double big = 0;
        for (int k = 1; k <= m; ++k) big = std::max(big, std::fabs(x[k]));
        return big;
    }
    const ext total = blocked_powers(x, p, 1, m);
    if (p == 1) return static_cast<double>(total / m);
    if (p == 2) return static_cast<double>(sqrtl(total / m));
    if (p == 4) return static_cast<double>(sqrtl(sqrtl(total / m)));
    if (p == 8) return static_cast<double>(sqrtl(sqrtl(sqrtl(total / m))));
    return std::exp(std::log(static_cast<double>(total / m)) / p);
}

TEST_F(PoolForms, PnormAddsExtendedBlockSumsPairwise) {
    for (int w : {0, 2, 3, 4, 15}) {
        for (int n : {1, 7, 1001, some_blocks}) {
            DVector x;
            fill_irregular(x, n, 0.7);
            for (int p : {1, 2, 4, 6, 8, 9}) {
                SCOPED_TRACE(testing::Message() << "p=" << p << " n=" << n << " workers=" << w);
                const double split = parallel::pnorm(x, p, 0, pool(w));
                EXPECT_EQ(split, blocked_pnorm(x, p, n));
                EXPECT_EQ(split, x.pnorm(p, 0));
            }
            if (n > 5) {
                EXPECT_EQ(parallel::pnorm(x, 4, 5, pool(w)), blocked_pnorm(x, 4, 5));
            }
        }
    }
    EXPECT_EQ(parallel::pnorm(DVector(), 4, 0, pool(4)), 0);
    // The mean of the fourth powers is (1 + 16 + 16 + 256) / 4 whatever the
    // pool.
    const Values v{1, 2, 2, 4};
    EXPECT_DOUBLE_EQ(parallel::pnorm(v, 4, 0, pool(4)), std::pow(289.0 / 4, 0.25));
    EXPECT_EQ(parallel::pnorm(v, 9, 0, pool(4)), 4);
}

TEST_F(PoolForms, ZaxpyPairIsTheSeparateFormsBitForBit) {
    // The solver's fused update against zaxpy, zaxpy, selfdot, pnorm, pnorm
    // in turn, for every pool; norms over a leading part (m = 5) have blocks
    // of their own and take the separate forms.
    auto bits = [](double v) {
        uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    for (int w : {0, 1, 2, 3, 15}) {
        for (int n : {1, 7, 1001, some_blocks}) {
            for (int p : {1, 2, 4, 6, 8, 9}) {
                for (int m : {0, n, 5}) {
                    SCOPED_TRACE(testing::Message()
                                 << "p=" << p << " n=" << n << " m=" << m << " workers=" << w);
                    DVector x1, r1, x2, r2, dir, q;
                    fill_irregular(x1, n, 0.7);
                    fill_irregular(r1, n, 1.3);
                    fill_irregular(dir, n, 2.9);
                    fill_irregular(q, n, 0.2);
                    x2.copy(x1);
                    r2.copy(r1);
                    const double a = 0.37, b = -1.9;
                    const parallel::UpdateSums sums =
                        parallel::zaxpy_pair(x1, dir, a, r1, q, b, p, m, pool(w));
                    parallel::zaxpy(x2, x2, dir, pool(w), a);
                    parallel::zaxpy(r2, r2, q, pool(w), b);
                    EXPECT_TRUE(same_bits(x1, x2));
                    EXPECT_TRUE(same_bits(r1, r2));
                    EXPECT_EQ(bits(sums.selfdot), bits(parallel::selfdot(r2, 0, pool(w))));
                    EXPECT_EQ(bits(sums.rnorm), bits(parallel::pnorm(r2, p, m, pool(w))));
                    EXPECT_EQ(bits(sums.xnorm), bits(parallel::pnorm(x2, p, m, pool(w))));
                }
            }
        }
    }
    // Where rounding a partial of squares (or squaring in double) would show
    // in the sum: r unchanged (b 0) is the vector summed.
    const Values ties{1, std::ldexp(1.0, -27), std::ldexp(1.0, -27), std::ldexp(1.0, -26)};
    const Values squares{1 + std::ldexp(1.0, -30), std::ldexp(1.0, -27), std::ldexp(1.0, -27), 0};
    for (const DVector* v :
         {static_cast<const DVector*>(&ties), static_cast<const DVector*>(&squares)}) {
        for (int w : {0, 2, 4}) {
            DVector x(4), r, dir(4), q(4);
            r.copy(*v);
            const parallel::UpdateSums sums =
                parallel::zaxpy_pair(x, dir, 0, r, q, 0, 4, 0, pool(w));
            EXPECT_EQ(bits(sums.selfdot), bits(parallel::selfdot(*v, 0, pool(w)))) << w;
        }
    }
}

TEST_F(PoolForms, ZaxpyNormsOfThreeFourAreFive) {
    for (int w : {0, 1, 2, 4}) {
        DVector x(2);
        ext rnorm = 0, dnorm = 0;
        parallel::zaxpy(x, rnorm, dnorm, DVector(2), Values({3, 4}), pool(w), 1);
        EXPECT_EQ(rnorm, 5) << w;
        EXPECT_EQ(dnorm, 5) << w;
        EXPECT_TRUE(same_bits(x, Values({3, 4}))) << w;
    }
}

TEST_F(PoolForms, SplitFormsWithAnOperandResizeTheTargetToIt) {
    const Values a{1, 2, 3, 4, 5};
    Values x{10, 20};
    parallel::add(x, a, pool(2));
    EXPECT_TRUE(same_bits(x, Values({11, 22, 3, 4, 5})));  // new slots were zero

    Values serial{10, 20};
    parallel::add(serial, a, nullptr);  // the single-thread form keeps its length
    EXPECT_TRUE(same_bits(serial, Values({11, 22})));

    DVector empty;
    parallel::sum(empty, a, a, pool(4));
    EXPECT_TRUE(same_bits(empty, Values({2, 4, 6, 8, 10})));
    EXPECT_EQ(empty.limit, 5);  // limit -1: no more room than the length

    Values longer{9, 9, 9, 9, 9, 9, 9};
    parallel::copy(longer, Values({1, 2}), pool(3));
    EXPECT_TRUE(same_bits(longer, Values({1, 2})));
}

TEST_F(PoolForms, SplitCombinationsRunOverTheTargetWithoutLengthChecks) {
    const Values a{1, 1, 1, 1, 1};
    const Values b{1, 2, 3, 4};
    DVector x(3);
    parallel::zaxpy(x, a, b, pool(2), 2);
    EXPECT_TRUE(same_bits(x, Values({3, 5, 7})));
    parallel::twosum(x, a, b, pool(2), 1, -1);
    EXPECT_TRUE(same_bits(x, Values({0, -1, -2})));

    // The single-thread form checks the operands.
    DVector y(3);
    LogCapture log;
    testing::internal::CaptureStdout();  // the error's record
    try {
        parallel::zaxpy(y, a, b, nullptr, 2);
        ADD_FAILURE() << "no length error";
    } catch (const RTException& e) {
        EXPECT_STREQ(e.message.get(), "Length Error 5:4 in DVector::twosum");
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(PoolForms, AReductionServesAPoolOfAnySize) {
    // The block sums have no slot per worker, so 25 workers reduce as one.
    ServiceThreadVector big(25, stdout, stdout);
    ASSERT_EQ(big.workers, 25);
    const Values v{3, 4};
    EXPECT_EQ(parallel::selfdot(v, 0, &big), 25);
    DVector x;
    fill_irregular(x, some_blocks, 0.7);
    EXPECT_EQ(parallel::selfdot(x, 0, &big), x.selfdot_serial(0));
    EXPECT_EQ(parallel::dot(x, x, 0, &big), x.dot_serial(x, 0));
    Values y{1, 2, 3};
    parallel::mulc(y, &big, 2);
    EXPECT_TRUE(same_bits(y, Values({2, 4, 6})));
}

/// Two pages, the second unreadable: an operand whose elements 7 and 8 lie
/// in the second page faults on the worker that reads them.
class FaultingOperand {
public:
    FaultingOperand() {
        page_ = sysconf(_SC_PAGESIZE);
        base_ = static_cast<char*>(
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + page_, page_, PROT_NONE);
        double* second = reinterpret_cast<double*>(base_ + page_);
        for (int k = 1; k <= 6; ++k) second[k - 7] = k;
        view.data = second - 7;  // element 7 is the first of the second page
        view.length = 8;
        view.limit = 8;
        view.ref = 1;
    }
    ~FaultingOperand() {
        view.data = nullptr;
        view.length = 0;
        view.limit = 0;
        view.ref = 0;
        munmap(base_, 2 * page_);
    }
    DVector view;

private:
    long page_ = 0;
    char* base_ = nullptr;
};

TEST_F(PoolForms, AWorkersFaultReachesTheCallerOnceAfterAllWorkersReturn) {
    FaultingOperand a;
    DVector x(8);
    LogCapture log;
    int caught = 0;
    testing::internal::CaptureStdout();  // fault reports also go to stdout
    try {
        parallel::add(x, a.view, pool(4));  // ranges 1..3, 4..6, 7..8, none
    } catch (const RTException& e) {
        ++caught;
        EXPECT_EQ(e.category, 1);
        EXPECT_NE(std::string(e.message.get()).find("SIGNAL 11"), std::string::npos);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(caught, 1);
    // Workers 1 and 2 finished their slices before the error came back.
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(x[k], k) << k;
    const std::string text = log.text();
    size_t throws = 0;
    for (size_t at = text.find("Throws category"); at != std::string::npos;
         at = text.find("Throws category", at + 1)) {
        ++throws;
    }
    EXPECT_EQ(throws, 1u);
    // The pool serves on.
    Values y{1, 2, 3};
    parallel::negate(y, pool(4));
    EXPECT_TRUE(same_bits(y, Values({-1, -2, -3})));
}

}  // namespace
