// SVector: the DVector operation set on floats. The tests pin down the
// precision of each kind of operation (float element arithmetic, double
// combinations and reductions, float squares in the range selfdot), the
// printers without a blank of their own, and the pool forms, whose
// reductions sum fixed blocks whatever the worker count.

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PoolTesting.h"
#include "containers/DVector.h"
#include "containers/SVector.h"
#include "runtime/BString.h"
#include "runtime/FaultGuard.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"

namespace {

/// A vector holding the values, built in place (vectors are not copied).
struct Floats : SVector {
    // Values go through push, so they land at positions 1 to n in list order. `Floats a{}` also
    // comes here, with an empty list, because the struct has no default constructor.
    Floats(std::initializer_list<float> values) {
        for (float x : values) push(x);
    }
};

// Copies the elements out for comparison. They sit at positions 1 to length, so the range starts
// one past data and slot 0 is left out. Two pointers do not convert to float, so the braces pick
// the iterator-range constructor.
std::vector<float> elements(const SVector& v) {
    return {v.data + 1, v.data + 1 + v.length};
}

/// Irregular floats whose sums and products round in every position.
void fill_irregular(SVector& v, int n, double seed) {
    // The values depend on n and seed alone, so two vectors filled with the same arguments hold
    // the same bits. Tests that run two forms on separate copies rely on this.
    v.resize(n, -1);
    for (int k = 1; k <= n; ++k) {
        // The whole expression is worked out in double and rounded once. The factor 1 + k % 7 runs
        // from 1 to 7 and varies the magnitudes.
        v[k] = static_cast<float>(std::sin(seed * k + 0.3) * (1.0 + k % 7) / 3.0 + 0.01);
    }
}

/// The text `BString::format_double` gives for x with d characters.
std::string text_of(double x, int d) {
    // Expected strings are built with the formatter itself, so the printer tests fix the layout
    // around the numbers and not the digits.
    BString s;
    s.format_double(d, false, false, x);
    return s.c_str();
}

using SVectorTest = ServicePools;

// ---- storage ----------------------------------------------------------------

TEST_F(SVectorTest, StorageCountsFourBytesPerSlotAndReferencesAreRefused) {
    {
        SVector v;
        v.create(3, 0);
        // Three elements take four slots, because slot 0 is allocated although elements start at
        // 1: 4 slots of 4 bytes are 16 bytes. The loop below starts at 0 since that slot is zeroed
        // too.
        EXPECT_EQ(ctx->bytes - bytes_before, 4 * 4);
        for (int k = 0; k <= 3; ++k) EXPECT_EQ(v.data[k], 0.0f);
    }
    Floats owner{1, 2, 3};
    SVector view;
    // The view borrows the storage of owner, shifted by one slot: view[1] is owner[2] and view[2]
    // is owner[3]. The nonzero ref marks it as a reference, which may neither grow nor free what
    // it points to.
    view.data = owner.data + 1;
    view.length = 2;
    view.limit = 2;
    view.ref = 1;
    // The capture has to exist before the refused resize, whose log text is searched afterwards.
    LogCapture log;
    EXPECT_EQ(logged_error_of([&] { view.resize(3, -1); }), "Illegal SVector Reference Resize");
    EXPECT_NE(log.text().find("RESIZE "), std::string::npos);
    EXPECT_EQ(error_of([&] { view.release(); }), "Illegal SVector Reference Release");
    // Detaches the view by hand, because release refuses a reference. Nothing of owner's storage
    // is left in it when both vectors go out of scope.
    view.data = nullptr;
    view.length = 0;
    view.limit = 0;
    view.ref = 0;
}

TEST_F(SVectorTest, AssignmentFromADVectorRoundsEachElementToFloat) {
    DVector d;
    // One value for each outcome: 0.1 and 1/3 round, 1e40 lies beyond the largest float (about
    // 3.4e38) and becomes infinity, and -2.5 is exact in both types.
    for (double x : {0.1, 1.0 / 3.0, 1e40, -2.5}) d.push(x);
    SVector s;
    s = d;
    ASSERT_EQ(s.length, 4);
    EXPECT_EQ(s.limit, d.limit);  // grown by the assignment rule
    EXPECT_EQ(s[1], 0.1f);
    EXPECT_EQ(s[2], static_cast<float>(1.0 / 3.0));
    EXPECT_TRUE(std::isinf(s[3]));
    EXPECT_EQ(s[4], -2.5f);
}

// ---- precision of each kind of operation ------------------------------------

TEST_F(SVectorTest, SelfdotSquaresInDoubleForAnyPoolAndInFloatPerRange) {
    const Floats v{4097};
    // 4097^2 = 16785409 needs 25 bits; as a float square it rounds to even.
    EXPECT_EQ(v.selfdot_serial(), 16785409.0);
    // Floats above 2^24 are 2 apart, so 16785409 falls midway between two of them and the tie goes
    // to 16785408. The range form shows this rounding; the serial and pool forms must not.
    EXPECT_EQ(SVector::selfdot_range(v, 1, 1), 16785408.0);
    for (int w : {0, 1, 2, 3, 15}) EXPECT_EQ(parallel::selfdot(v, 0, pool(w)), 16785409.0) << w;
}

TEST_F(SVectorTest, CombinationsRoundOnceWhileTheirNormsSquareTheStoredFloat) {
    // Floats just above 1 are about 1.2e-7 apart, so 1 + 1e-8 is stored as 1. In double the sum
    // would stay above 1, so an rnorm of exactly 1 shows that the norm is taken from the stored
    // element.
    const Floats a{1};
    const Floats b{1e-8f};
    SVector x;
    x.zaxpy_serial(a, b, 1);
    EXPECT_EQ(x[1], 1.0f);
    double rnorm = 0;
    double dnorm = 0;
    x.zaxpy_norms_serial(rnorm, dnorm, a, b, 1);
    EXPECT_EQ(x[1], 1.0f);
    EXPECT_EQ(rnorm, 1.0);
    // dnorm is the norm of the second operand. The square of a float needs at most 48 bits and is
    // exact in double, so the root gives back 1e-8f without loss.
    EXPECT_EQ(dnorm, static_cast<double>(1e-8f));
    double prnorm = 0;
    double pdnorm = 0;
    parallel::zaxpy(x, prnorm, pdnorm, a, b, pool(2), 1);
    EXPECT_EQ(prnorm, 1.0);
    EXPECT_EQ(pdnorm, static_cast<double>(1e-8f));
}

TEST_F(SVectorTest, EachOperationKeepsItsOwnPrecision) {
    // Against references written out with explicit types: a float product or
    // sum where the table says float, a double expression rounded once where
    // it says double.
    Floats a{}, b{}, c{};
    fill_irregular(a, 200, 1.3);
    fill_irregular(b, 200, 2.9);
    fill_irregular(c, 200, 0.2);
    const float s = 0.37f, t = -1.9f, w = 2.3f;
    SVector x;
    // Compares bit patterns, so a difference in the last place or in the sign of a zero counts as
    // a failure. The reference returns a float, already rounded the way the operation should
    // round. ASSERT_EQ leaves only the lambda, which therefore stops at its first mismatch while
    // the test goes on.
    auto check = [&](const char* what, auto reference) {
        for (int k = 1; k <= 200; ++k) {
            const float want = reference(k);
            ASSERT_EQ(std::memcmp(&x[k], &want, sizeof want), 0) << what << " at " << k;
        }
    };
    // addw updates its target in place, so x starts as a copy of a and the reference can still
    // read the old values from a.
    x = a;
    x.addw_serial(b, s);
    check("addw", [&](int k) {
        // Storing the product in a float forces a rounding before the addition, which makes two
        // roundings in all. The combinations below round just once, in the final cast.
        const float product = b[k] * s;
        return a[k] + product;
    });
    x.twosum_serial(a, b, s, t);
    check("twosum", [&](int k) { return static_cast<float>(double(s) * a[k] + double(t) * b[k]); });
    // threesum takes its first operand unweighted and applies s and t to the second and third,
    // whereas threesum3 weights all three in order.
    x.threesum_serial(a, b, c, s, t);
    check("threesum",
          [&](int k) { return static_cast<float>(double(s) * b[k] + a[k] + double(t) * c[k]); });
    x.threesum3_serial(a, b, c, s, t, w);
    check("threesum3", [&](int k) {
        return static_cast<float>(double(s) * a[k] + double(t) * b[k] + double(w) * c[k]);
    });
    x.sum_serial(a, b);
    check("sum", [&](int k) { return a[k] + b[k]; });

    double dot = 0;
    double sumabs = 0;
    for (int k = 1; k <= 200; ++k) {
        // A single running sum is a valid reference here because 200 elements fit in the first
        // block of 4096. Longer vectors add block sums, and a plain loop could differ in the last
        // bits.
        dot += double(a[k]) * double(b[k]);
        sumabs += std::fabs(double(a[k]));
    }
    EXPECT_EQ(b.dot_serial(a), dot);
    EXPECT_EQ(a.meanabs(), sumabs / 200);
    EXPECT_EQ(a.rms(), std::sqrt(a.selfdot_serial() / 200));
    // pnorm(2) is divided by the length like rms, so it is not the plain Euclidean norm, and
    // pnorm(9) gives the largest magnitude.
    EXPECT_EQ(a.pnorm(2), a.rms());
    EXPECT_EQ(a.pnorm(9), a.maxabs());
}

TEST_F(SVectorTest, SequenceStepsInFloatAndEndsExactly) {
    SVector v;
    v.sequence(0, 0.1f, 1);
    ASSERT_EQ(v.length, 11);
    EXPECT_EQ(v[1], 0.0f);
    float expect = 0;
    for (int k = 2; k <= 10; ++k) {
        // Repeats the float additions step by step, since k * 0.1f would round differently. Ten
        // such additions end slightly above 1, so the exact 1.0f at position 11 shows that the end
        // value is stored and not accumulated.
        expect += 0.1f;
        EXPECT_EQ(v[k], expect) << k;
    }
    EXPECT_EQ(v[11], 1.0f);
    v.sequence(3, 1, 0);  // end below the start: the end value alone
    EXPECT_EQ(elements(v), std::vector<float>{0});
    // A zero step would never reach an end, so it raises an error even where start and end are
    // equal.
    EXPECT_EQ(error_of([&] { v.sequence(0, 0, 0); }), "Bad Sequence Step in SVector::sequence");
}

// ---- searches, records, byte order --------------------------------------------

TEST_F(SVectorTest, MinmaxLocateComparesFloatsAndStartsFromTheLargestFloat) {
    const Floats v{2, -1, 5};
    SMinMaxRecord r;
    v.minmax_locate(r, false);
    EXPECT_EQ(r.min_position, 2);
    EXPECT_EQ(r.max_position, 3);
    EXPECT_EQ(r.min, -1.0f);
    EXPECT_EQ(r.max, 5.0f);
    const SVector empty;
    // The record still holds positions 2 and 3 from the first search, so the zeros show that an
    // empty vector overwrites it. The extremes keep their starting values, the largest float for
    // min and its negative for max.
    empty.minmax_locate(r, false);
    EXPECT_EQ(r.min_position, 0);
    EXPECT_EQ(r.max_position, 0);
    EXPECT_EQ(static_cast<double>(r.min), 3.4028234663852886e38);
    EXPECT_EQ(static_cast<double>(r.max), -3.4028234663852886e38);
}

TEST_F(SVectorTest, SwapBytesReversesFourBytesAndTwiceRestores) {
    // The last value is subnormal, so the round trip also shows that it is not flushed to zero on
    // the way.
    const Floats v{1.5f, -0.1f, 3e-39f};
    SVector once, twice;
    once.swap_bytes_from(v);
    uint32_t in, out;
    // The bits are compared as integers, because a swapped pattern need not be a meaningful float.
    // For -0.1f the pattern BDCCCCCD becomes CDCCCCBD.
    std::memcpy(&in, &v[2], 4);
    std::memcpy(&out, &once[2], 4);
    EXPECT_EQ(out, __builtin_bswap32(in));
    twice.swap_bytes_from(once);
    EXPECT_TRUE(same_bits(twice, v));
}

TEST_F(SVectorTest, SearchesInsertsAndSortsWorkOnFloats) {
    const Floats table{0, 1, 2, 3};
    // The result is the lower position of the enclosing interval: 1.5 lies between positions 2 and
    // 3 and gives 2. Values outside are clamped to the end intervals, so 10 gives 3 and not 4,
    // which would have no upper neighbour.
    EXPECT_EQ(table.bracket(0, 0, -1), 1);
    EXPECT_EQ(table.bracket(0, 0, 1.5f), 2);
    EXPECT_EQ(table.bracket(0, 0, 10), 3);
    // The hint is both input and output: the search starts from interval 2, finds 0.5 in interval
    // 1 and writes that back for the next call.
    int hint = 2;
    EXPECT_EQ(table.bracket_hint(&hint, 0.5f), 1);
    EXPECT_EQ(hint, 1);

    Floats v{1, 3};
    // insert_sorted skips a value already present, so the second 3 changes nothing while 2 and 5
    // find their places.
    v.insert_sorted(2).insert_sorted(3).insert_sorted(5);
    EXPECT_EQ(elements(v), (std::vector<float>{1, 2, 3, 5}));
    // insert_at gives 1, 9, 2, 3, 5. remove_value then fills the gap at position 1 with the last
    // element instead of shifting the rest, which leaves 5, 9, 2, 3, so the order is not kept.
    v.insert_at(2, 9).remove_value(1);
    EXPECT_EQ(elements(v), (std::vector<float>{5, 9, 2, 3}));
    EXPECT_EQ(v.find(2), 3);
    // 9 is already there, so push_unique returns its position 2 and appends nothing, as the sorted
    // list below confirms.
    EXPECT_EQ(v.push_unique(9), 2);
    v.sort();
    EXPECT_EQ(elements(v), (std::vector<float>{2, 3, 5, 9}));
    EXPECT_EQ(v.pop(), 9.0f);
    EXPECT_EQ(v.shift(), 2.0f);

    const Floats keys{3, 1, 2};
    LVector index;
    // The keys stay put and index receives their positions in ascending order: 3, 1, 2 gives 2, 3,
    // 1, because the smallest key is at position 2.
    keys.sort_index(index);
    EXPECT_EQ(std::vector<int>(index.data + 1, index.data + 4), (std::vector<int>{2, 3, 1}));
    const Floats ties{1, 1};
    const Floats second{5, 4};
    // Equal keys are ordered by the second vector: 4 at position 2 comes before 5 at position 1.
    ties.sort_index2(index, second);
    EXPECT_EQ(std::vector<int>(index.data + 1, index.data + 3), (std::vector<int>{2, 1}));
}

TEST_F(SVectorTest, CombinationsCheckLengthsWithTheirFamilyLabel) {
    const Floats a{1, 2, 3};
    const Floats b{1, 2, 3, 4};
    SVector x;
    // zaxpy reports under the twosum label and threesum3 under threesum, so the message names the
    // family and not the method called. The two lengths appear in operand order, hence 4:3 when
    // the first operand is the longer one.
    EXPECT_EQ(error_of([&] { x.zaxpy_serial(a, b, 1); }), "Length Error 3:4 in SVector::twosum");
    EXPECT_EQ(error_of([&] { x.twosum_serial(a, b, 1, 1); }),
              "Length Error 3:4 in SVector::twosum");
    EXPECT_EQ(error_of([&] { x.threesum_serial(a, a, b, 1, 1); }),
              "Length Error 3:4 in SVector::threesum");
    EXPECT_EQ(error_of([&] { x.threesum3_serial(b, a, a, 1, 1, 1); }),
              "Length Error 4:3 in SVector::threesum");
    EXPECT_EQ(x.length, 0);  // nothing written
}

// ---- printing ------------------------------------------------------------------

TEST_F(SVectorTest, PrintersWriteEachValueWithoutABlankOfItsOwn) {
    const Floats v{1, -2};
    const std::string one = text_of(1, 8);
    const std::string minus_two = text_of(-2, 8);
    // The formatter keeps a leading place for the sign, blank for 1 and a minus for -2. That place
    // is the only separation between values, so a negative number directly touches the one before
    // it.
    ASSERT_EQ(one[0], ' ');
    ASSERT_EQ(minus_two[0], '-');
    {
        MemoryFile f;
        v.print(f.get(), "T", 8, 5);
        EXPECT_EQ(f.text(), "\n        T\n    1 | " + one + minus_two + "\n");
    }
    {
        // The double vector serves as contrast: with the same arguments it puts a blank of its own
        // before each value.
        DVector d;
        d.push2(1, -2);
        MemoryFile f;
        d.print(f.get(), "T", 8, 5);
        EXPECT_EQ(f.text(), "\n        T\n    1 |  " + one + " " + minus_two + "\n");
    }
    {
        MemoryFile f;
        Floats{0.1f}.print_values(f.get(), 8, 4);
        EXPECT_EQ(f.text(), text_of(0.10000000149011612, 8) + "\n");
    }
    {
        MemoryFile f;
        const Floats three{1, 2, 3};
        // With two values per line the third wraps, and the continuation is indented by the length
        // of the label: two blanks for "ab", one for "x". The range form prints positions 2 to 3
        // and puts a bar after its label, which print_named does not.
        three.print_named(f.get(), "ab", 6, 2);
        SVector::print_named_range(three, f.get(), 2, 3, "x", 6, 1);
        EXPECT_EQ(f.text(), "ab" + text_of(1, 6) + text_of(2, 6) + "\n  | " + text_of(3, 6) +
                                "\nx | " + text_of(2, 6) + "\n | " + text_of(3, 6) + "\n");
    }
}

// ---- pool forms -----------------------------------------------------------------

struct Operands {
    SVector x, a, b, c;
    double result = 0, rnorm = 0, dnorm = 0;
    // Each operand has its own fixed seed, so two objects built with the same n start out bit for
    // bit equal. x is filled as well because the in-place forms read it before they write it.
    explicit Operands(int n) {
        fill_irregular(x, n, 0.7);
        fill_irregular(a, n, 1.3);
        fill_irregular(b, n, 2.9);
        fill_irregular(c, n, 0.2);
    }
};

using FormCase = PoolFormCase<Operands>;

// Each row pairs a pool form with the single-thread call it must reproduce, which is an operator
// or copy where no method with the _serial suffix is used. The constants equal those of the
// precision test and are the same on both sides of a row.
const FormCase form_cases[] = {
    {"negate", [](Operands& o, ServiceThreadVector* p) { parallel::negate(o.x, p); },
     [](Operands& o) { o.x.negate_serial(); }},
    {"abs", [](Operands& o, ServiceThreadVector* p) { parallel::abs(o.x, p); },
     [](Operands& o) { o.x.abs_serial(); }},
    {"copy", [](Operands& o, ServiceThreadVector* p) { parallel::copy(o.x, o.a, p); },
     [](Operands& o) { o.x.copy(o.a); }},
    {"add", [](Operands& o, ServiceThreadVector* p) { parallel::add(o.x, o.a, p); },
     [](Operands& o) { o.x += o.a; }},
    {"addw", [](Operands& o, ServiceThreadVector* p) { parallel::addw(o.x, o.a, p, 0.37f); },
     [](Operands& o) { o.x.addw_serial(o.a, 0.37f); }},
    {"addc", [](Operands& o, ServiceThreadVector* p) { parallel::addc(o.x, p, 0.37f); },
     [](Operands& o) { o.x += 0.37f; }},
    {"sub", [](Operands& o, ServiceThreadVector* p) { parallel::sub(o.x, o.a, p); },
     [](Operands& o) { o.x -= o.a; }},
    {"subw", [](Operands& o, ServiceThreadVector* p) { parallel::subw(o.x, o.a, p, 0.37f); },
     [](Operands& o) { o.x.subw_serial(o.a, 0.37f); }},
    {"subc", [](Operands& o, ServiceThreadVector* p) { parallel::subc(o.x, p, 0.37f); },
     [](Operands& o) { o.x -= 0.37f; }},
    {"mul", [](Operands& o, ServiceThreadVector* p) { parallel::mul(o.x, o.a, p); },
     [](Operands& o) { o.x *= o.a; }},
    {"mulc", [](Operands& o, ServiceThreadVector* p) { parallel::mulc(o.x, p, 0.37f); },
     [](Operands& o) { o.x *= 0.37f; }},
    {"div", [](Operands& o, ServiceThreadVector* p) { parallel::div(o.x, o.a, p); },
     [](Operands& o) { o.x /= o.a; }},
    {"divc", [](Operands& o, ServiceThreadVector* p) { parallel::divc(o.x, p, 0.37f); },
     [](Operands& o) { o.x /= 0.37f; }},
    {"sum", [](Operands& o, ServiceThreadVector* p) { parallel::sum(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.sum_serial(o.a, o.b); }},
    {"diff", [](Operands& o, ServiceThreadVector* p) { parallel::diff(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.diff_serial(o.a, o.b); }},
    {"prod", [](Operands& o, ServiceThreadVector* p) { parallel::prod(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.prod_serial(o.a, o.b); }},
    {"quot", [](Operands& o, ServiceThreadVector* p) { parallel::quot(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.quot_serial(o.a, o.b); }},
    {"zaxpy", [](Operands& o, ServiceThreadVector* p) { parallel::zaxpy(o.x, o.a, o.b, p, 0.37f); },
     [](Operands& o) { o.x.zaxpy_serial(o.a, o.b, 0.37f); }},
    {"twosum",
     [](Operands& o, ServiceThreadVector* p) { parallel::twosum(o.x, o.a, o.b, p, 0.37f, -1.9f); },
     [](Operands& o) { o.x.twosum_serial(o.a, o.b, 0.37f, -1.9f); }},
    {"threesum",
     [](Operands& o, ServiceThreadVector* p) {
         parallel::threesum(o.x, o.a, o.b, o.c, p, 0.37f, -1.9f);
     },
     [](Operands& o) { o.x.threesum_serial(o.a, o.b, o.c, 0.37f, -1.9f); }},
    {"threesum3",
     [](Operands& o, ServiceThreadVector* p) {
         // The third weight selects the overload that scales all three operands, so its partner is
         // threesum3_serial and not threesum_serial.
         parallel::threesum(o.x, o.a, o.b, o.c, p, 0.37f, -1.9f, 2.3f);
     },
     [](Operands& o) { o.x.threesum3_serial(o.a, o.b, o.c, 0.37f, -1.9f, 2.3f); }},
};

// Each element result depends on its own position alone, so splitting the range cannot change a
// bit. Reductions lack this property, since their result depends on the order of addition, and
// have their own table below.
TEST_F(SVectorTest, ElementPoolFormsAgreeBitForBitWithTheSingleThreadForms) {
    // 15 workers on 7 elements leave most workers with an empty range.
    expect_forms_agree(form_cases);
}

/// One reduction in its pool form and its single-thread form, as the bits
/// of up to two doubles.
struct ReductionCase {
    const char* name;
    // x is not const because the zaxpy case writes its result there. Forms that return a single
    // number leave the second double at 0, so the same comparison serves all cases.
    std::function<std::array<double, 2>(SVector&, const SVector&, ServiceThreadVector*)> pool_form;
    std::function<std::array<double, 2>(SVector&, const SVector&)> serial_form;
};

const ReductionCase reduction_cases[] = {
    {"selfdot",
     [](SVector& x, const SVector&, ServiceThreadVector* p) {
         // Zero as the second argument takes the whole vector.
         return std::array<double, 2>{parallel::selfdot(x, 0, p), 0};
     },
     [](SVector& x, const SVector&) {
         return std::array<double, 2>{x.selfdot_serial(0), 0};
     }},
    {"selfdot_n",
     [](SVector& x, const SVector&, ServiceThreadVector* p) {
         return std::array<double, 2>{parallel::selfdot(x, 5000, p), 0};
     },
     [](SVector& x, const SVector&) {
         return std::array<double, 2>{x.selfdot_serial(5000), 0};
     }},
    {"dot",
     [](SVector& x, const SVector& a, ServiceThreadVector* p) {
         return std::array<double, 2>{parallel::dot(x, a, 0, p), 0};
     },
     [](SVector& x, const SVector& a) {
         return std::array<double, 2>{x.dot_serial(a, 0), 0};
     }},
    {"zaxpy_norms",
     [](SVector& x, const SVector& a, ServiceThreadVector* p) {
         std::array<double, 2> norms{};
         // The signature offers one operand besides x, so the second is built here. The serial
         // form uses the same seed and length and therefore sees the same bits.
         SVector b;
         fill_irregular(b, a.length, 0.53);
         parallel::zaxpy(x, norms[0], norms[1], a, b, p, 0.37f);
         return norms;
     },
     [](SVector& x, const SVector& a) {
         std::array<double, 2> norms{};
         SVector b;
         fill_irregular(b, a.length, 0.53);
         x.zaxpy_norms_serial(norms[0], norms[1], a, b, 0.37f);
         return norms;
     }},
};

TEST_F(SVectorTest, ReductionsAreTheirSingleThreadFormsBitForBitForAnyPool) {
    // Up to three blocks and a bit: 15 workers leave most with no block.
    for (int n : {0, 1, 7, 1001, 4097, 3 * 4096 + 5}) {
        for (const ReductionCase& c : reduction_cases) {
            for (int w : {0, 1, 2, 3, 4, 15}) {
                SCOPED_TRACE(testing::Message() << c.name << " n=" << n << " workers=" << w);
                // The vectors are refilled for each combination because a form may overwrite x. x
                // and y share a seed, so both forms start from equal input.
                SVector x, y, a;
                fill_irregular(x, n, 0.71);
                fill_irregular(y, n, 0.71);
                fill_irregular(a, n, 1.37);
                const auto split = c.pool_form(x, a, pool(w));
                const auto serial = c.serial_form(y, a);
                EXPECT_EQ(std::memcmp(split.data(), serial.data(), sizeof split), 0);
                // The norms alone would not reveal a wrong element, so the vectors are compared
                // too. For the dot products this shows that the input is left unchanged.
                EXPECT_EQ(elements(x), elements(y));
            }
        }
    }
}

// A large first element and many small ones: in one chain each small square
// is lost against the first (below half its last place), so the order of
// addition shows. The first block's 4095 small squares vanish against 1; the
// other blocks' sums (2^-48 and 5 2^-60) do not, and 1 + 2^-47 + 5 2^-60
// rounds to 1 + 2^-47.
TEST_F(SVectorTest, ReductionsAddTheBlockSumsPairwiseForEveryPool) {
    const int n = 3 * 4096 + 5;
    SVector x, zero;
    x.resize(n, -1);
    zero.resize(n, -1);
    x[1] = 1;
    for (int k = 2; k <= n; ++k) x[k] = std::ldexp(1.0f, -30);  // square 2^-60
    for (int k = 1; k <= n; ++k) zero[k] = 0;
    // Added in one chain, the squares would give exactly 1, and the true sum is close to 1 + 3 *
    // 2^-48. Only blocks of 4096, with the small squares of the first one lost, give 1 + 2 *
    // 2^-48.
    const double expected = 1 + std::ldexp(1.0, -47);
    EXPECT_EQ(x.selfdot_serial(), expected);
    for (int w : {0, 1, 2, 3, 4, 15}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(parallel::selfdot(x, 0, pool(w)), expected);
        EXPECT_EQ(parallel::dot(x, x, 0, pool(w)), expected);
        SVector y;
        y.resize(n, -1);
        double rnorm = 0, dnorm = 0;
        // With a zero first operand the result y equals x, so the norm of the result and that of
        // the second operand are both the root of the same block sum.
        parallel::zaxpy(y, rnorm, dnorm, zero, x, pool(w), 1);
        EXPECT_EQ(rnorm, std::sqrt(expected));
        EXPECT_EQ(dnorm, std::sqrt(expected));
    }
}

TEST_F(SVectorTest, SplitFormsResizeTheTargetToTheOperandFirst) {
    const Floats a{1, 2, 3, 4, 5};
    SVector x;
    // x starts empty and must get its length before the ranges are handed out, as the workers
    // write into shared storage.
    parallel::add(x, a, pool(4));
    EXPECT_EQ(x.length, 5);
    Floats halves{2, 4, 6};
    // Three elements for four workers leave at least one worker without an element.
    parallel::divc(halves, pool(4), 2);
    EXPECT_EQ(elements(halves), (std::vector<float>{1, 2, 3}));
}

// ---- nested forms ----------------------------------------------------------------

TEST_F(SVectorTest, NestedFormsWorkRowByRowWithTheMultipliedOperandFirst) {
    SVector2 a, b, r;
    a.Resize_rows(2, 3);
    b.Resize_rows(2, 3);
    a.fill(1);
    b.fill(0.5);
    // One element differs from the rest and sits in the last row and column, so a mix-up of rows
    // or positions shows in r[2][3]. Here it becomes 4 + 2 * 1 = 6.
    b[2][3] = 4;
    r.zaxpy(a, b, 2);  // row := b + 2 a
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(elements(r[1]), (std::vector<float>{2.5f, 2.5f, 2.5f}));
    EXPECT_EQ(r[2][3], 6.0f);
    // The weights follow operand order: 1 * 1 - 2 * 4 = -7. Each later call overwrites r, first
    // with 1 + 4 = 5, and divc then halves that in place to 2.5.
    r.twosum(a, b, 1, -2);
    EXPECT_EQ(r[2][3], -7.0f);
    r.sum(a, b, pool(3));
    EXPECT_EQ(r[2][3], 5.0f);
    r.divc(pool(2), 2);
    EXPECT_EQ(r[2][3], 2.5f);
    SVector2 copy;
    copy.copy(r, pool(4));
    EXPECT_EQ(copy.count, 2);
    EXPECT_EQ(copy[2][3], 2.5f);
    copy.negate(pool(2));
    // The first row held (1 + 0.5) / 2 = 0.75 before the sign change.
    EXPECT_EQ(copy[1][1], -0.75f);

    SVector3 deep, one, two;
    // Resize sets only the outer count, so each inner level is sized separately before it is
    // filled. deep is never sized by hand and takes its shape from the operands of diff.
    one.Resize(1, 0);
    one[1].Resize_rows(1, 2);
    one[1][1].fill(3);
    two.Resize(1, 0);
    two[1].Resize_rows(1, 2);
    two[1][1].fill(1);
    deep.diff(one, two);
    EXPECT_EQ(deep[1][1][2], 2.0f);
    deep.negate();
    EXPECT_EQ(deep[1][1][2], -2.0f);

    MemoryFile f;
    r.print_info(f.get(), "<", ">");
    deep.print_info(f.get(), " [", "]");
    const std::string text = f.text();
    // rfind with position 0 can match only at the very start, which makes it a prefix test. The
    // second record follows in the same file and is therefore searched for anywhere. Both patterns
    // stop after the count, so the remaining figures are not fixed.
    EXPECT_EQ(text.rfind("< SVector2(2,", 0), 0u);
    EXPECT_NE(text.find(" [ SVector3(1,"), std::string::npos);
}

}  // namespace
