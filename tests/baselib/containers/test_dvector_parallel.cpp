// Worker-pool forms of the DVector operations: without a real pool they are
// the single-thread forms bit for bit; split, the element forms still are
// (each element sees the same arithmetic), while the reductions round each
// worker's partial and add the partials in worker order.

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
    bool reduction;  ///< Split results may differ in the last bits.
};

const FormCase form_cases[] = {
    {"negate", [](Operands& o, ServiceThreadVector* p) { parallel::negate(o.x, p); },
     [](Operands& o) { o.x.negate_serial(); }, false},
    {"abs", [](Operands& o, ServiceThreadVector* p) { parallel::abs(o.x, p); },
     [](Operands& o) { o.x.abs_serial(); }, false},
    {"copy", [](Operands& o, ServiceThreadVector* p) { parallel::copy(o.x, o.a, p); },
     [](Operands& o) { o.x.copy(o.a); }, false},
    {"add", [](Operands& o, ServiceThreadVector* p) { parallel::add(o.x, o.a, p); },
     [](Operands& o) { o.x += o.a; }, false},
    {"addw", [](Operands& o, ServiceThreadVector* p) { parallel::addw(o.x, o.a, p, 0.37); },
     [](Operands& o) { o.x.addw_serial(o.a, 0.37); }, false},
    {"addc", [](Operands& o, ServiceThreadVector* p) { parallel::addc(o.x, p, 0.37); },
     [](Operands& o) { o.x += 0.37; }, false},
    {"sub", [](Operands& o, ServiceThreadVector* p) { parallel::sub(o.x, o.a, p); },
     [](Operands& o) { o.x -= o.a; }, false},
    {"subw", [](Operands& o, ServiceThreadVector* p) { parallel::subw(o.x, o.a, p, 0.37); },
     [](Operands& o) { o.x.subw_serial(o.a, 0.37); }, false},
    {"subc", [](Operands& o, ServiceThreadVector* p) { parallel::subc(o.x, p, 0.37); },
     [](Operands& o) { o.x -= 0.37; }, false},
    {"mul", [](Operands& o, ServiceThreadVector* p) { parallel::mul(o.x, o.a, p); },
     [](Operands& o) { o.x *= o.a; }, false},
    {"mulc", [](Operands& o, ServiceThreadVector* p) { parallel::mulc(o.x, p, 0.37); },
     [](Operands& o) { o.x *= 0.37; }, false},
    {"div", [](Operands& o, ServiceThreadVector* p) { parallel::div(o.x, o.a, p); },
     [](Operands& o) { o.x /= o.a; }, false},
    {"divc", [](Operands& o, ServiceThreadVector* p) { parallel::divc(o.x, p, 0.37); },
     [](Operands& o) { o.x /= 0.37; }, false},
    {"sum", [](Operands& o, ServiceThreadVector* p) { parallel::sum(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.sum_serial(o.a, o.b); }, false},
    {"diff", [](Operands& o, ServiceThreadVector* p) { parallel::diff(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.diff_serial(o.a, o.b); }, false},
    {"prod", [](Operands& o, ServiceThreadVector* p) { parallel::prod(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.prod_serial(o.a, o.b); }, false},
    {"quot", [](Operands& o, ServiceThreadVector* p) { parallel::quot(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.quot_serial(o.a, o.b); }, false},
    {"zaxpy", [](Operands& o, ServiceThreadVector* p) { parallel::zaxpy(o.x, o.a, o.b, p, 0.37); },
     [](Operands& o) { o.x.zaxpy_serial(o.a, o.b, 0.37); }, false},
    {"twosum",
     [](Operands& o, ServiceThreadVector* p) { parallel::twosum(o.x, o.a, o.b, p, 0.37, -1.9); },
     [](Operands& o) { o.x.twosum_serial(o.a, o.b, 0.37, -1.9); }, false},
    {"threesum",
     [](Operands& o, ServiceThreadVector* p) {
         parallel::threesum(o.x, o.a, o.b, o.c, p, 0.37, -1.9);
     },
     [](Operands& o) { o.x.threesum_serial(o.a, o.b, o.c, 0.37, -1.9); }, false},
    {"threesum3",
     [](Operands& o, ServiceThreadVector* p) {
         parallel::threesum(o.x, o.a, o.b, o.c, p, 0.37, -1.9, 2.3);
     },
     [](Operands& o) { o.x.threesum3_serial(o.a, o.b, o.c, 0.37, -1.9, 2.3); }, false},
    {"selfdot",
     [](Operands& o, ServiceThreadVector* p) { o.result = parallel::selfdot(o.x, 0, p); },
     [](Operands& o) { o.result = o.x.selfdot_serial(0); }, true},
    {"selfdot_n",
     [](Operands& o, ServiceThreadVector* p) { o.result = parallel::selfdot(o.x, 5, p); },
     [](Operands& o) { o.result = o.x.selfdot_serial(5); }, true},
    {"dot", [](Operands& o, ServiceThreadVector* p) { o.result = parallel::dot(o.x, o.a, 0, p); },
     [](Operands& o) { o.result = o.x.dot_serial(o.a, 0); }, true},
    {"pnorm4",
     [](Operands& o, ServiceThreadVector* p) { o.result = parallel::pnorm(o.x, 4, 0, p); },
     [](Operands& o) { o.result = o.x.pnorm(4, 0); }, true},
    {"pnorm3_n",
     [](Operands& o, ServiceThreadVector* p) { o.result = parallel::pnorm(o.x, 3, 5, p); },
     [](Operands& o) { o.result = o.x.pnorm(3, 5); }, true},
    {"zaxpy_norms",
     [](Operands& o, ServiceThreadVector* p) {
         parallel::zaxpy(o.x, o.rnorm, o.dnorm, o.a, o.b, p, 0.37);
     },
     [](Operands& o) { o.x.zaxpy_norms_serial(o.rnorm, o.dnorm, o.a, o.b, 0.37); }, true},
};

/// Runs every form on fresh operands of length n through the pool of w
/// workers and through the single-thread form; compares the bits.
void compare_forms(int n, int w, ServiceThreadVector* pool, bool with_reductions) {
    for (const FormCase& c : form_cases) {
        if (c.reduction && !with_reductions) continue;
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

TEST_F(PoolForms, WithoutARealPoolEveryFormIsItsSingleThreadForm) {
    for (int w : {0, 1}) {
        for (int n : {0, 1, 7, 1001}) compare_forms(n, w, pool(w), true);
    }
}

TEST_F(PoolForms, SplitElementFormsAgreeBitForBitWithTheSingleThreadForms) {
    // 15 workers on 7 elements leaves most workers with an empty range.
    for (int w : {2, 3, 4, 15}) {
        for (int n : {0, 1, 2, 7, 1001}) compare_forms(n, w, pool(w), false);
    }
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

// x = (1, 2^-27, 2^-27, 2^-26): the squares are 1, 2^-54, 2^-54, 2^-52, all
// exact. Serially 1 + 3 2^-53 rounds (a tie) to 1 + 2^-51. Two workers take
// 1..3 and 4..4: worker 1's partial 1 + 2^-53 rounds (a tie) to 1, and the
// combined 1 + 2^-52 is the result. Four workers take 1..2, 3..4 and nothing:
// 1 + 2^-54 rounds to 1, and 1 + 2^-54 + 2^-52 rounds to 1 + 2^-52.
TEST_F(PoolForms, ReductionsRoundEachWorkersPartialToDouble) {
    const Values x{1, std::ldexp(1.0, -27), std::ldexp(1.0, -27), std::ldexp(1.0, -26)};
    const double serial = 1 + std::ldexp(1.0, -51);
    const double split = 1 + std::ldexp(1.0, -52);
    EXPECT_EQ(x.selfdot_serial(0), serial);
    EXPECT_EQ(x.dot_serial(x, 0), serial);
    for (int w : {2, 4}) {
        EXPECT_EQ(parallel::selfdot(x, 0, pool(w)), split) << w;
        EXPECT_EQ(parallel::dot(x, x, 0, pool(w)), split) << w;
    }

    // Squares in double: (1 + 2^-30)^2 loses its 2^-60 term, so worker 1's
    // 1 + 2^-29 + 2^-53 (of 1..4) is a tie and rounds down to 1 + 2^-29; with
    // the term kept it would round up, as the single-thread form does.
    const Values y{1 + std::ldexp(1.0, -30), std::ldexp(1.0, -27), std::ldexp(1.0, -27), 0, 0, 0};
    EXPECT_EQ(y.selfdot_serial(0), 1 + std::ldexp(1.0, -29) + std::ldexp(1.0, -52));
    EXPECT_EQ(parallel::selfdot(y, 0, pool(2)), 1 + std::ldexp(1.0, -29));
    // dot multiplies in extended precision and keeps the term.
    EXPECT_EQ(parallel::dot(y, y, 0, pool(2)), 1 + std::ldexp(1.0, -29) + std::ldexp(1.0, -52));
}

TEST_F(PoolForms, NormPartialsStayExtended) {
    // New elements = a (b is 0): two workers' partials 1 + 2^-53 and 2^-52 are
    // added unrounded, so rnorm^2 is 1 + 3 2^-53 (rounding the partial to
    // double would give 1 + 2^-52).
    const Values a{1, std::ldexp(1.0, -27), std::ldexp(1.0, -27), std::ldexp(1.0, -26)};
    DVector zero(4), x(4);
    ext rnorm = -1, dnorm = -1;
    parallel::zaxpy(x, rnorm, dnorm, a, zero, pool(2), 1);
    EXPECT_TRUE(same_bits(rnorm, sqrtl(1.0L + 3.0L * ldexpl(1.0L, -53))));
    EXPECT_TRUE(same_bits(dnorm, 0.0L));
    EXPECT_TRUE(same_bits(x, a));

    // One element 1 + 2^-30: the stored element is squared in double (the
    // 2^-60 term is lost), the increment in extended (it is kept).
    const double y = 1 + std::ldexp(1.0, -30);
    const Values b{y, 0};
    DVector z(2);
    parallel::zaxpy(z, rnorm, dnorm, DVector(2), b, pool(2), 1);
    EXPECT_TRUE(same_bits(rnorm, sqrtl(1.0L + ldexpl(1.0L, -29))));
    EXPECT_TRUE(same_bits(dnorm, sqrtl(1.0L + ldexpl(1.0L, -29) + ldexpl(1.0L, -60))));
}

/// The mean p-norm as the pool form defines it, worked out here from the
/// pool's chunks: one extended partial per chunk, added in chunk order.
double chunked_pnorm(const DVector& x, int p, int m, int workers) {
    const int chunk = m / workers;
    ext total = 0;
    double big = 0;
    int first = 1;
    for (int w = 1; w <= workers; ++w) {
        const int last = std::min(first + chunk, m);
        ext partial = 0;
        for (int k = first; k <= last; ++k) {
            const ext v = x[k];
            big = std::max(big, std::fabs(x[k]));
            if (p == 1) partial += std::fabs(x[k]);
            if (p == 2) partial += v * v;
            if (p == 4) partial += (v * v) * (v * v);
            if (p == 8) partial += ((v * v) * (v * v)) * ((v * v) * (v * v));
            if (p == 6) partial += int_power(x[k], 6);
        }
        total += partial;
        first = last + 1;
    }
    if (p >= 9) return big;
    if (p == 1) return static_cast<double>(total / m);
    if (p == 2) return static_cast<double>(sqrtl(total / m));
    if (p == 4) return static_cast<double>(sqrtl(sqrtl(total / m)));
    if (p == 8) return static_cast<double>(sqrtl(sqrtl(sqrtl(total / m))));
    return std::exp(std::log(static_cast<double>(total / m)) / p);
}

TEST_F(PoolForms, PnormAddsExtendedChunkPartialsInWorkerOrder) {
    // 15 workers on 7 elements: most chunks are empty and add nothing.
    for (int w : {2, 3, 4, 15}) {
        for (int n : {1, 7, 1001}) {
            DVector x;
            fill_irregular(x, n, 0.7);
            for (int p : {1, 2, 4, 6, 8, 9}) {
                SCOPED_TRACE(testing::Message() << "p=" << p << " n=" << n << " workers=" << w);
                const double split = parallel::pnorm(x, p, 0, pool(w));
                EXPECT_EQ(split, chunked_pnorm(x, p, n, w));
                EXPECT_EQ(split, parallel::pnorm(x, p, 0, pool(w)));  // run to run
                if (p == 9) {
                    EXPECT_EQ(split, x.pnorm(9, 0));
                }
            }
            if (n > 5) {
                EXPECT_EQ(parallel::pnorm(x, 4, 5, pool(w)), chunked_pnorm(x, 4, 5, w));
            }
        }
    }
    EXPECT_EQ(parallel::pnorm(DVector(), 4, 0, pool(4)), 0);
    // Four workers on four elements take 1..2, 3..4 and two empty chunks; the
    // mean of the fourth powers is (1 + 16 + 16 + 256) / 4 whatever the split.
    const Values v{1, 2, 2, 4};
    EXPECT_DOUBLE_EQ(parallel::pnorm(v, 4, 0, pool(4)), std::pow(289.0 / 4, 0.25));
    EXPECT_EQ(parallel::pnorm(v, 9, 0, pool(4)), 4);
}

TEST_F(PoolForms, ZaxpyPairIsTheSeparateFormsBitForBit) {
    // The solver's fused update against zaxpy, zaxpy, selfdot, pnorm, pnorm
    // in turn: the pool's selfdot squares in double and the single-thread one
    // extended, so both must be met; norms over a leading part (m = 5) have
    // chunks of their own and take the separate forms.
    auto bits = [](double v) {
        uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    for (int w : {0, 1, 2, 3, 15}) {
        for (int n : {1, 7, 1001}) {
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
    // Where rounding each worker's partial of squares (or squaring in
    // double) shows in the sum: r unchanged (b 0) is the vector summed.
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

TEST_F(PoolForms, AReductionRefusesAPoolBeyondItsPartialSlots) {
    ServiceThreadVector big(25, stdout, stdout);
    ASSERT_EQ(big.workers, 25);
    const Values v{3, 4};
    LogCapture log;
    testing::internal::CaptureStdout();  // the trap's record
    for (int form = 0; form < 3; ++form) {
        try {
            ext r, d;
            DVector x(2);
            if (form == 0) parallel::selfdot(v, 0, &big);
            if (form == 1) parallel::dot(v, v, 0, &big);
            if (form == 2) parallel::zaxpy(x, r, d, v, v, &big, 1);
            ADD_FAILURE() << "form " << form << " accepted 25 workers";
        } catch (const RTException& e) {
            const std::string label = form == 0 ? "selfdot" : form == 1 ? "dot" : "zaxpy";
            EXPECT_EQ(std::string(e.message.get()),
                      "POOL OF 25 WORKERS EXCEEDS 24 IN DVector::" + label);
        }
    }
    testing::internal::GetCapturedStdout();
    // The element forms write no partial slot and serve any pool.
    Values x{1, 2, 3};
    parallel::mulc(x, &big, 2);
    EXPECT_TRUE(same_bits(x, Values({2, 4, 6})));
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
