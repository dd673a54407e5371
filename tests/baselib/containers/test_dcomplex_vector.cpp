// DComplexVector and DComplexVector2: unconjugated sums in double, sorts by
// modulus, the family's length and reference messages, the printers and the
// pool forms, whose reductions sum fixed blocks whatever the worker count.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PoolTesting.h"
#include "containers/DComplexVector.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/FaultGuard.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"

namespace {

/// A vector holding the values, built in place (vectors are not copied).
struct Complexes : DComplexVector {
    // push fills positions 1 onwards in the order listed.
    Complexes(std::initializer_list<DComplex> values) {
        for (const DComplex& z : values) push(z.re, z.im);
    }
};

// Elements start at slot 1, so the copy skips slot 0. Copying into a std::vector lets a whole
// vector be compared in one check.
std::vector<DComplex> elements(const DComplexVector& v) {
    return {v.data + 1, v.data + 1 + v.length};
}
std::vector<int> elements(const LVector& v) {
    return {v.data + 1, v.data + 1 + v.length};
}

/// Irregular complex values whose products and sums round in every position.
void fill_irregular(DComplexVector& v, int n, double seed) {
    // The seed sets the frequencies, so operands filled with different seeds are unrelated, while
    // equal seeds and lengths repeat the same values.
    v.resize(n, -1);
    for (int k = 1; k <= n; ++k) {
        v[k] = {std::sin(seed * k + 0.3) * (1.0 + k % 7) / 3.0, std::cos(seed * k * 1.7) - 0.2};
    }
}

// Bytes are compared instead of values: 0 and -0 differ, and a NaN equals itself when the bits
// agree.
bool same_bits(const DComplex& x, const DComplex& y) {
    return std::memcmp(&x, &y, sizeof x) == 0;
}

std::string text_of(const DComplex& z, int digits) {
    BString re, im;
    re.format_double(digits, false, false, z.re);
    im.format_double(digits, false, false, z.im);
    return "(" + std::string(re.c_str()) + "," + im.c_str() + ")";
}

using ComplexVectorTest = ServicePools;

// ---- storage and growth -----------------------------------------------------

TEST_F(ComplexVectorTest, StorageCountsSixteenBytesPerSlotAndGrowsByTheAppendRule) {
    DComplexVector v;
    v.create(4, 0);
    // Four elements take five slots, because slot 0 is allocated as well.
    EXPECT_EQ(ctx->bytes - bytes_before, 5 * 16);
    EXPECT_EQ(v.push(1, 2), 5);
    EXPECT_EQ(v.limit, 13);  // 4 x 5 / 4 + 8
    // The new limit of 13 elements again comes with one extra slot, so 14 are counted.
    EXPECT_EQ(ctx->bytes - bytes_before, 14 * 16);
    EXPECT_EQ(v.pop(), DComplex(1, 2));
    v.resize(0, -1);
    // Taking an element from an empty vector returns (0, 0) and leaves the length at 0 instead of
    // running below it.
    EXPECT_EQ(v.pop(), DComplex());
    EXPECT_EQ(v.shift(), DComplex());
    EXPECT_EQ(v.length, 0);

    Complexes w{{1, 1}, {2, 2}, {3, 3}};
    EXPECT_EQ(w.shift(), DComplex(1, 1));
    // After the shift the vector is (2, 2), (3, 3); three more elements bring the length to 5.
    EXPECT_EQ(w.push3({4, 0}, {5, 0}, {6, 0}), 5);
    // The append has to read the five old elements even if growing moves them, and must not follow
    // the length as it rises. Positions 6 to 10 then repeat 1 to 5.
    w.append(w);  // growing while reading itself
    EXPECT_EQ(w.length, 10);
    EXPECT_EQ(w[6], DComplex(2, 2));
    EXPECT_EQ(w[10], DComplex(6, 0));
}

TEST_F(ComplexVectorTest, ReferencesAreRefusedWithTheClassTexts) {
    Complexes owner{{1, 0}, {2, 0}};
    // The view is put together by hand: it borrows the owner's storage, and the nonzero ref marks
    // it as a reference.
    DComplexVector view;
    view.data = owner.data;
    view.length = 2;
    view.limit = 2;
    view.ref = 1;
    LogCapture log;
    // A refused resize both writes a RESIZE line to the log and raises the error.
    EXPECT_EQ(logged_error_of([&] { view.resize(3, -1); }),
              "Illegal DComplexVector Reference Resize");
    EXPECT_NE(log.text().find("RESIZE "), std::string::npos);
    EXPECT_EQ(error_of([&] { view.release(); }), "Illegal DComplexVector Reference Release");
    // The bracket lists the view's length, limit and address, while the numbers before it are the
    // arguments of the call.
    char was[64];
    std::snprintf(was, sizeof was, "was(2,2,%p)", static_cast<void*>(view.data));
    EXPECT_EQ(error_of([&] { view.ref_create_error(5, 6); }),
              std::string("CREATE DComplexVectorREF(5,6) ") + was);
    EXPECT_EQ(error_of([&] { view.ref_resize_error(7, 8); }),
              std::string("RESIZE DComplexVectorREF(7,8) ") + was);
    EXPECT_EQ(error_of([&] { view.ref_release_error(); }),
              std::string("RELEASE DComplexVectorREF ") + was);
    // The fields are cleared by hand before the view is destroyed, so its end finds no borrowed
    // storage and the owner alone frees it.
    view.data = nullptr;
    view.length = 0;
    view.limit = 0;
    view.ref = 0;
}

// ---- arithmetic ----------------------------------------------------------------

TEST_F(ComplexVectorTest, NothingIsConjugated) {
    const Complexes i{{0, 1}};
    // A conjugated sum would give +1 for i.
    EXPECT_EQ(i.selfdot_serial(), DComplex(-1, 0));
    // A count of 0 stands for the whole vector: the result is -1, not an empty sum.
    EXPECT_EQ(parallel::selfdot(i, 0, pool(2)), DComplex(-1, 0));
    const Complexes a{{1, 2}, {0, 1}};
    const Complexes b{{3, 4}, {0, 1}};
    // (1 + 2i)(3 + 4i) = -5 + 10i, and i x i adds -1. The count 1 in the next check stops before
    // that second term.
    EXPECT_EQ(a.dot_serial(b), DComplex(-5 - 1, 10));
    EXPECT_EQ(a.dot_serial(b, 1), DComplex(-5, 10));
    // A range that ends before it starts sums to (0, 0).
    EXPECT_EQ(a.dot_range(b, 2, 1), DComplex());
}

TEST_F(ComplexVectorTest, ElementOperationsFollowTheComplexFormulas) {
    const Complexes v{{1, 2}, {0, -1}, {3, 0}};
    const DComplex w(0.5, -2);
    Complexes x{{2, 1}, {-1, 1}, {0, 0}};
    // First element: (0.5 - 2i)(1 + 2i) = 4.5 - i, and adding 2 + i gives 6.5.
    x.addw_serial(v, w);  // x + (0.5 - 2i) v
    EXPECT_EQ(elements(x), (std::vector<DComplex>{{6.5, 0}, {-3, 0.5}, {1.5, -6}}));
    // subw takes the weighted term off again and returns its target, so the reversed subtraction
    // can follow: (1, 1) - (2, 1) = (-1, 0).
    x.subw_serial(v, w).rsubc({1, 1});
    EXPECT_EQ(elements(x), (std::vector<DComplex>{{-1, 0}, {2, 0}, {1, 1}}));
    x *= v;
    EXPECT_EQ(elements(x), (std::vector<DComplex>{{-1, -2}, {0, -2}, {3, 3}}));
    x /= DComplex(0, 2);
    EXPECT_EQ(elements(x), (std::vector<DComplex>{{-1, 0.5}, {-1, 0}, {1.5, -1.5}}));
    // scaled replaces the contents of x by i times v: i(1 + 2i) = -2 + i.
    x.scaled(v, {0, 1});
    EXPECT_EQ(elements(x), (std::vector<DComplex>{{-2, 1}, {1, 0}, {0, 3}}));
    DComplexVector y;
    y.sum_serial(v, v);
    EXPECT_EQ(elements(y), (std::vector<DComplex>{{2, 4}, {0, -2}, {6, 0}}));
    // The target is also the divisor, so each position must be read before it is written. v / 2v
    // gives 0.5 throughout.
    y.quot_serial(v, y);
    EXPECT_EQ(elements(y), (std::vector<DComplex>{{0.5, 0}, {0.5, 0}, {0.5, 0}}));

    // Negation has to flip sign bits: 0 becomes -0 and -0 becomes 0. Subtracting from zero would
    // turn 0 into 0 again.
    Complexes zeros{{0, 0}, {1, -0.0}};
    zeros.negate_serial();
    EXPECT_TRUE(std::signbit(zeros[1].re) && std::signbit(zeros[1].im));
    EXPECT_FALSE(std::signbit(zeros[2].im));

    // The modulus goes into the real part and the imaginary part is set to 0: (3, 4) becomes (5,
    // 0).
    DComplexVector m;
    m.abs_of(Complexes{{3, 4}, {0, -2}});
    EXPECT_EQ(elements(m), (std::vector<DComplex>{{5, 0}, {2, 0}}));
}

TEST_F(ComplexVectorTest, DivisionByZeroGivesNotANumberAndRaisesNothing) {
    Complexes x{{1, 1}};
    EXPECT_NO_THROW(x /= DComplex(0, 0));
    EXPECT_TRUE(std::isnan(x[1].re) && std::isnan(x[1].im));
}

TEST_F(ComplexVectorTest, CombinationsCheckLengthsAThenBThenC) {
    Complexes a{{1, 0}, {2, 0}, {3, 0}};
    Complexes b{{1, 0}, {2, 0}, {3, 0}, {4, 0}};
    DComplexVector x;
    // The length of a comes first in the message, then the one that disagrees. zaxpy reports under
    // the name twosum.
    EXPECT_EQ(error_of([&] { x.zaxpy_serial(a, b, 1); }),
              "Length Error 3:4 in DComplexVector::twosum");
    DComplex rn, sn;
    EXPECT_EQ(error_of([&] { x.zaxpy_serial(rn, sn, a, b, 1); }),
              "Length Error 3:4 in DComplexVector::twosum");
    EXPECT_EQ(error_of([&] { x.twosum_serial(b, a, 1, 1); }),
              "Length Error 4:3 in DComplexVector::twosum");
    EXPECT_EQ(error_of([&] { x.threesum_serial(a, b, a, 1, 1); }),
              "Length Error 3:4 in DComplexVector::threesum");
    // The second operand agrees here, so the mismatch is found at the third.
    EXPECT_EQ(error_of([&] { x.threesum_serial(a, a, b, 1, 1, 1); }),
              "Length Error 3:4 in DComplexVector::threesum");
    EXPECT_EQ(x.length, 0);  // nothing written

    // With two weights one operand is taken as it is: 1 + i + 2 = 3 + i. With three weights, each
    // operand is weighted: i + 2 - 1 = 1 + i.
    x.threesum_serial(a, a, a, {0, 1}, {2, 0});
    EXPECT_EQ(elements(x), (std::vector<DComplex>{{3, 1}, {6, 2}, {9, 3}}));
    x.threesum_serial(a, a, a, {0, 1}, {2, 0}, {-1, 0});
    EXPECT_EQ(elements(x), (std::vector<DComplex>{{1, 1}, {2, 2}, {3, 3}}));
    x.twosum_serial(a, a, {0, 1}, {0, 1});
    EXPECT_EQ(elements(x), (std::vector<DComplex>{{0, 2}, {0, 4}, {0, 6}}));
}

TEST_F(ComplexVectorTest, ZaxpyNormsAreRootsOfTheModuliOfUnconjugatedSums) {
    // With a zero first operand and weight 1, the result and the step are both (3, 4), and the
    // root of 9 + 16 is 5 for each.
    const Complexes a{{0, 0}, {0, 0}};
    const Complexes b{{3, 0}, {4, 0}};
    for (int w : {0, 2, 4}) {
        SCOPED_TRACE(w);
        DComplexVector x;
        // The pool form runs over the target's length, so x is sized before the call.
        x.resize(2, -1);
        DComplex rn, sn;
        parallel::zaxpy(x, rn, sn, a, b, pool(w), 1);
        EXPECT_EQ(elements(x), elements(b));
        EXPECT_EQ(rn, DComplex(5, 0));
        EXPECT_EQ(sn, DComplex(5, 0));
    }
    // (0, 3) squared is (-9, 0): modulus 9, norm 3 -- not the conjugated 3 either
    // way, so use a step that differs from the result.
    const Complexes one{{1, 0}};
    const Complexes i3{{0, 3}};
    DComplexVector x;
    DComplex rn, sn;
    // The step is 3i, whose square -9 has modulus 9 and root 3. The result 1 + 3i squares to -8 +
    // 6i with modulus 10, so its norm is the root of 10.
    x.zaxpy_serial(rn, sn, one, i3, 1);
    EXPECT_EQ(x[1], DComplex(1, 3));
    EXPECT_EQ(rn, DComplex(DComplex::sqrt_modulus(-8, 6), 0));  // (1+3i)^2 = -8+6i
    EXPECT_EQ(sn, DComplex(3, 0));
}

TEST_F(ComplexVectorTest, VsqrtHasNoComplexImplementation) {
    const Complexes v{{4, 0}};
    DComplexVector x;
    EXPECT_EQ(error_of([&] { x.vsqrt(v, pool(2)); }), "DComplexVector::vsqrt");
    DComplexVector2 rows, source;
    source.Resize_rows(2, 3);
    // The target takes over the two rows of the source before the first row raises the error,
    // which is why count is 2 afterwards.
    EXPECT_EQ(error_of([&] { rows.vsqrt(source, nullptr); }), "DComplexVector::vsqrt");
    EXPECT_EQ(rows.count, 2);
    DComplexVector2 none, empty;
    // Without rows no element operation is reached, so nothing is raised.
    EXPECT_NO_THROW(none.vsqrt(empty, nullptr));
}

// ---- order by modulus -------------------------------------------------------------

TEST_F(ComplexVectorTest, SortsOrderByModulusAndLeaveEqualModuliAlone) {
    // The moduli are 5, 1, 5, 1. The sort is not stable: (3, 4) starts ahead of (5, 0) and ends
    // behind it.
    Complexes v{{3, 4}, {0, 1}, {5, 0}, {-1, 0}};
    Complexes tag{{1, 0}, {2, 0}, {3, 0}, {4, 0}};
    v.sort_with(tag);
    // Exchanges (1,2) and (2,4) only: (5, 0) and (3, 4) have one modulus.
    EXPECT_EQ(elements(v), (std::vector<DComplex>{{0, 1}, {-1, 0}, {5, 0}, {3, 4}}));
    // The companion makes the same exchanges: 1, 2, 3, 4 becomes 2, 1, 3, 4 and then 2, 4, 3, 1.
    EXPECT_EQ(elements(tag), (std::vector<DComplex>{{2, 0}, {4, 0}, {3, 0}, {1, 0}}));

    LVector index;
    Complexes keys{{0, 3}, {1, 0}, {2, 0}};
    keys.sort_index(index);
    // index[k] is the position of the k-th smallest element. The moduli 3, 1, 2 are read in the
    // order 2, 3, 1.
    EXPECT_EQ(elements(index), (std::vector<int>{2, 3, 1}));

    const Complexes same{{1, 0}, {1, 0}};
    const Complexes c2{{3, 0}, {0, 2}};
    // The first keys are equal in value, so the companion's moduli 3 and 2 decide and position 2
    // comes first.
    same.sort_index2(index, c2);
    EXPECT_EQ(elements(index), (std::vector<int>{2, 1}));
    const Complexes c2_swapped{{0, 2}, {3, 0}};
    same.sort_index2(index, c2_swapped);
    EXPECT_EQ(elements(index), (std::vector<int>{1, 2}));
    // Equal moduli but different values are not tie-broken by the companion.
    const Complexes rotated{{1, 0}, {0, 1}};
    // Both orders of the companion must give the same index, which shows that it was not
    // consulted.
    rotated.sort_index2(index, c2);
    EXPECT_EQ(elements(index), (std::vector<int>{2, 1}));
    rotated.sort_index2(index, c2_swapped);
    EXPECT_EQ(elements(index), (std::vector<int>{2, 1}));
    // The first two keys are equal in both positions, so the third decides with moduli 9 and 1.
    const Complexes c3{{9, 0}, {1, 0}};
    same.sort_index3(index, same, c3);
    EXPECT_EQ(elements(index), (std::vector<int>{2, 1}));

    // The starting values lie outside the moduli 1 to 2, so both have to be replaced.
    DComplex lo(100, 0), hi(0, 0);
    Complexes{{0, 2}, {2, 0}, {1, 0}}.minmax(lo, hi);
    EXPECT_EQ(lo, DComplex(1, 0));
    EXPECT_EQ(hi, DComplex(2, 0));  // the tie with (0, 2) takes the later element
}

TEST_F(ComplexVectorTest, SwapBytesReversesAllSixteenBytes) {
    Complexes v{{1.5, -0.25}, {3, 7}};
    DComplexVector once, twice;
    once.swap_bytes_from(v);
    unsigned char in[16], out[16];
    std::memcpy(in, &v[1], 16);
    std::memcpy(out, &once[1], 16);
    // Byte b comes from byte 15 - b, so the two parts change places as well. Reversing each 8-byte
    // half by itself would fail.
    for (int b = 0; b < 16; ++b) EXPECT_EQ(out[b], in[15 - b]);
    twice.swap_bytes_from(once);
    EXPECT_TRUE(same_bits(twice, v));
}

// ---- printing ----------------------------------------------------------------------

TEST_F(ComplexVectorTest, PrintersWriteParenthesisedPairsWithoutBlanks) {
    const Complexes v{{1, -2}, {0.5, 0}, {-3, 4}};
    const std::string e1 = text_of(v[1], 5), e2 = text_of(v[2], 5), e3 = text_of(v[3], 5);
    // Each entry pairs a call with its full text. The number before a bar is the index of the
    // first element on that line, so two per line gives 1 and 3. The forms for a range write no
    // final line break, and an empty range writes nothing, not even the name.
    const struct {
        const char* what;
        std::function<void(FILE*)> print;
        std::string want;
    } cases[] = {
        {"print", [&](FILE* f) { v.print(f, "T", 5, 2); },
         "\n        T\n    1 | " + e1 + e2 + "\n    3 | " + e3 + "\n"},
        {"print empty", [&](FILE* f) { DComplexVector().print(f, "E", 5, 2); }, "\n        E\n"},
        {"print_range", [&](FILE* f) { v.print_range(f, 2, 3, "R", 5, 4); },
         "\n        R\n    2 | " + e2 + e3},
        {"print_named", [&](FILE* f) { v.print_named(f, "abc", 5, 2); },
         "abc" + e1 + e2 + "\n   | " + e3 + "\n"},
        {"print_named empty", [&](FILE* f) { DComplexVector().print_named(f, "abc", 5, 2); },
         "abc\n"},
        {"print_named_range", [&](FILE* f) { v.print_named_range(f, 1, 3, "ab", 5, 2); },
         "ab  | " + e1 + e2 + "\n  | " + e3},
        {"print_named_range none", [&](FILE* f) { v.print_named_range(f, 3, 2, "ab", 5, 2); }, ""},
        {"print_values", [&](FILE* f) { v.print_values(f, 5, 2); }, e1 + e2 + "\n" + e3 + "\n"},
    };
    for (const auto& c : cases) {
        MemoryFile f;
        c.print(f.get());
        EXPECT_EQ(f.text(), c.want) << c.what;
    }
}

// ---- pool forms ----------------------------------------------------------------------

struct Operands {
    // The operands depend on n alone, so two objects of one size start equal and a pool form can
    // be compared with its serial form. A scalar that a form does not set stays the same in both.
    DComplexVector x, a, b, c;
    DComplex result, rn, sn;
    explicit Operands(int n) {
        fill_irregular(x, n, 0.7);
        fill_irregular(a, n, 1.3);
        fill_irregular(b, n, 2.9);
        fill_irregular(c, n, 0.2);
    }
};

// Both parts of each weight are nonzero, so a dropped or conjugated imaginary part changes the
// result.
const DComplex w1(0.37, -1.1), w2(-1.9, 0.25), w3(2.3, 0.5);

using FormCase = PoolFormCase<Operands>;

// An entry holds a name, the pool form and the serial form it must match. x is the target; in the
// in-place forms it is the first operand too, so both sides need fresh operands for each run.
const FormCase form_cases[] = {
    {"negate", [](Operands& o, ServiceThreadVector* p) { parallel::negate(o.x, p); },
     [](Operands& o) { o.x.negate_serial(); }},
    {"abs", [](Operands& o, ServiceThreadVector* p) { parallel::abs(o.x, p); },
     [](Operands& o) { o.x.abs_serial(); }},
    {"copy", [](Operands& o, ServiceThreadVector* p) { parallel::copy(o.x, o.a, p); },
     [](Operands& o) { o.x = o.a; }},
    {"add", [](Operands& o, ServiceThreadVector* p) { parallel::add(o.x, o.a, p); },
     [](Operands& o) { o.x += o.a; }},
    {"addw", [](Operands& o, ServiceThreadVector* p) { parallel::addw(o.x, o.a, p, w1); },
     [](Operands& o) { o.x.addw_serial(o.a, w1); }},
    {"addc", [](Operands& o, ServiceThreadVector* p) { parallel::addc(o.x, p, w1); },
     [](Operands& o) { o.x += w1; }},
    {"sub", [](Operands& o, ServiceThreadVector* p) { parallel::sub(o.x, o.a, p); },
     [](Operands& o) { o.x -= o.a; }},
    {"subw", [](Operands& o, ServiceThreadVector* p) { parallel::subw(o.x, o.a, p, w1); },
     [](Operands& o) { o.x.subw_serial(o.a, w1); }},
    {"subc", [](Operands& o, ServiceThreadVector* p) { parallel::subc(o.x, p, w1); },
     [](Operands& o) { o.x -= w1; }},
    {"mul", [](Operands& o, ServiceThreadVector* p) { parallel::mul(o.x, o.a, p); },
     [](Operands& o) { o.x *= o.a; }},
    {"mulc", [](Operands& o, ServiceThreadVector* p) { parallel::mulc(o.x, p, w1); },
     [](Operands& o) { o.x *= w1; }},
    {"div", [](Operands& o, ServiceThreadVector* p) { parallel::div(o.x, o.a, p); },
     [](Operands& o) { o.x /= o.a; }},
    {"divc", [](Operands& o, ServiceThreadVector* p) { parallel::divc(o.x, p, w1); },
     [](Operands& o) { o.x /= w1; }},
    {"sum", [](Operands& o, ServiceThreadVector* p) { parallel::sum(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.sum_serial(o.a, o.b); }},
    {"diff", [](Operands& o, ServiceThreadVector* p) { parallel::diff(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.diff_serial(o.a, o.b); }},
    {"prod", [](Operands& o, ServiceThreadVector* p) { parallel::prod(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.prod_serial(o.a, o.b); }},
    {"quot", [](Operands& o, ServiceThreadVector* p) { parallel::quot(o.x, o.a, o.b, p); },
     [](Operands& o) { o.x.quot_serial(o.a, o.b); }},
    {"zaxpy", [](Operands& o, ServiceThreadVector* p) { parallel::zaxpy(o.x, o.a, o.b, p, w1); },
     [](Operands& o) { o.x.zaxpy_serial(o.a, o.b, w1); }},
    {"twosum",
     [](Operands& o, ServiceThreadVector* p) { parallel::twosum(o.x, o.a, o.b, p, w1, w2); },
     [](Operands& o) { o.x.twosum_serial(o.a, o.b, w1, w2); }},
    {"threesum",
     [](Operands& o, ServiceThreadVector* p) { parallel::threesum(o.x, o.a, o.b, o.c, p, w1, w2); },
     [](Operands& o) { o.x.threesum_serial(o.a, o.b, o.c, w1, w2); }},
    {"threesum3",
     [](Operands& o, ServiceThreadVector* p) {
         // This overload weights all three operands, while the entry before it passes two weights.
         parallel::threesum(o.x, o.a, o.b, o.c, p, w1, w2, w3);
     },
     [](Operands& o) { o.x.threesum_serial(o.a, o.b, o.c, w1, w2, w3); }},
};

TEST_F(ComplexVectorTest, ElementPoolFormsAgreeBitForBitWithTheSingleThreadForms) {
    // Exact agreement can be asked for because each element depends on its own position alone, so
    // the split among workers cannot change the rounding.
    expect_forms_agree(form_cases);
}

// Sums depend on the order of addition, so these forms agree only if both add the same blocks in
// the same order. The count 5000 ends inside the second block of 4096, and for the shorter lengths
// it exceeds the vector.
const FormCase reduction_cases[] = {
    {"selfdot",
     [](Operands& o, ServiceThreadVector* p) { o.result = parallel::selfdot(o.x, 0, p); },
     [](Operands& o) { o.result = o.x.selfdot_serial(); }},
    {"selfdot_n",
     [](Operands& o, ServiceThreadVector* p) { o.result = parallel::selfdot(o.x, 5000, p); },
     [](Operands& o) { o.result = o.x.selfdot_serial(5000); }},
    {"dot", [](Operands& o, ServiceThreadVector* p) { o.result = parallel::dot(o.x, o.a, 0, p); },
     [](Operands& o) { o.result = o.x.dot_serial(o.a); }},
    {"zaxpy_norms",
     [](Operands& o, ServiceThreadVector* p) { parallel::zaxpy(o.x, o.rn, o.sn, o.a, o.b, p, w1); },
     [](Operands& o) { o.x.zaxpy_serial(o.rn, o.sn, o.a, o.b, w1); }},
};

TEST_F(ComplexVectorTest, ReductionsAreTheirSingleThreadFormsBitForBitForAnyPool) {
    // Up to three blocks and a bit: 15 workers leave most with no block.
    for (int n : {0, 1, 7, 1001, 4097, 3 * 4096 + 5}) {
        // 4097 is one block and a single element more, the smallest length that needs a second
        // block.
        for (const FormCase& c : reduction_cases) {
            for (int w : {0, 1, 2, 3, 4, 15}) {
                SCOPED_TRACE(testing::Message() << c.name << " n=" << n << " workers=" << w);
                // zaxpy overwrites x, so each form gets operands of its own.
                Operands split(n), serial(n);
                c.pool_form(split, pool(w));
                c.serial_form(serial);
                EXPECT_TRUE(same_bits(split.result, serial.result));
                EXPECT_TRUE(same_bits(split.rn, serial.rn));
                EXPECT_TRUE(same_bits(split.sn, serial.sn));
                EXPECT_TRUE(same_bits(split.x, serial.x));
            }
        }
    }
}

// A large first element and many small ones: in one chain each small square
// is lost against the first (below half its last place), so the order of
// addition shows. The first block's 4095 small squares vanish against 1; the
// other blocks' sums (2^-48, 2^-48 and 5 2^-60) do not, and 1 + 2^-47 +
// 5 2^-60 rounds to 1 + 2^-47.
TEST_F(ComplexVectorTest, ReductionsAddTheBlockSumsPairwiseForEveryPool) {
    // The 12293 elements make three full blocks and one of five.
    const int n = 3 * 4096 + 5;
    DComplexVector x, zero;
    x.resize(n, -1);
    zero.resize(n, -1);
    x[1] = DComplex(1, 0);
    for (int k = 2; k <= n; ++k) x[k] = DComplex(std::ldexp(1.0, -30), 0);  // square 2^-60
    for (int k = 1; k <= n; ++k) zero[k] = DComplex();
    const DComplex expected(1 + std::ldexp(1.0, -47), 0);
    // A single running chain would end at exactly 1. Adding in pairs gives (1 + 2^-48) + (2^-48 +
    // 5 x 2^-60), which keeps the small blocks.
    EXPECT_TRUE(same_bits(x.selfdot_serial(), expected));
    for (int w : {0, 1, 2, 3, 4, 15}) {
        SCOPED_TRACE(w);
        EXPECT_TRUE(same_bits(parallel::selfdot(x, 0, pool(w)), expected));
        EXPECT_TRUE(same_bits(parallel::dot(x, x, 0, pool(w)), expected));
        DComplexVector y;
        y.resize(n, -1);
        DComplex rn, sn;
        // With the zero operand and weight 1, both y and the step equal x. Both sums are then the
        // one above, and both norms its root.
        parallel::zaxpy(y, rn, sn, zero, x, pool(w), DComplex(1, 0));
        const DComplex root(DComplex::sqrt_modulus(expected.re, expected.im));
        EXPECT_TRUE(same_bits(rn, root));
        EXPECT_TRUE(same_bits(sn, root));
    }
}

TEST_F(ComplexVectorTest, SplitFormsResizeButCombinationsRunOverTheTarget) {
    Complexes halves{{2, 4}, {-6, 1}, {8, 0}, {1, 1}, {0, 3}};
    Complexes serial{{2, 4}, {-6, 1}, {8, 0}, {1, 1}, {0, 3}};
    // Five elements do not divide evenly among four workers, and the result must still match the
    // serial division.
    parallel::divc(halves, pool(4), 2);
    serial /= DComplex(2);
    EXPECT_TRUE(same_bits(halves, serial));
    EXPECT_EQ(halves[1], DComplex(1, 2));

    DComplexVector x;
    // The target starts empty and is brought to the operand's length before the work is split.
    parallel::add(x, halves, pool(4));
    EXPECT_EQ(x.length, 5);
    const Complexes a{{1, 0}, {1, 0}, {1, 0}};
    const Complexes b{{1, 0}, {1, 0}, {1, 0}, {1, 0}};
    // The combination takes its range from the target: two positions, although a has 3 elements
    // and b has 4. The serial form raises a length error for such a pair. Callers must size the
    // target first, no longer than the operands.
    x.resize(2, -1);
    parallel::zaxpy(x, a, b, pool(4), 1);  // no length check, two positions
    EXPECT_EQ(x.length, 2);
    EXPECT_EQ(x[2], DComplex(2, 0));
}

// ---- DComplexVector2 -------------------------------------------------------------------

TEST_F(ComplexVectorTest, NestedRowsTakeRealConstantsAndKeepTheMultipliedOperandFirst) {
    DComplexVector2 a, b, r;
    // Both operands have two rows of two elements.
    a.Resize_rows(2, 2);
    b.Resize_rows(2, 2);
    a.fill(1);
    EXPECT_EQ(a[2][2], DComplex(1, 0));
    b.fill(0);
    // Just this element of b is nonzero, so position (1, 1) shows the effect of b and the others
    // that of a.
    b[1][1] = {0, 1};
    r.zaxpy(a, b, 3);  // row := b + 3 a
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r[1][1], DComplex(3, 1));
    EXPECT_EQ(r[2][1], DComplex(3, 0));
    // 2a - b at (1, 1) is 2 - i.
    r.twosum(a, b, 2, -1);
    EXPECT_EQ(r[1][1], DComplex(2, -1));
    // A real constant changes the real part and leaves the imaginary part as it is.
    r += 0.5;
    EXPECT_EQ(r[1][1], DComplex(2.5, -1));
    r.mulc(pool(2), 2);
    EXPECT_EQ(r[1][1], DComplex(5, -2));
    // The product replaces the earlier contents of r: 1 x i = i.
    r.prod(a, b, pool(3));
    EXPECT_EQ(r[1][1], DComplex(0, 1));
    r.negate();
    // == treats -0 and 0 as equal, so this does not check the sign of the zero.
    EXPECT_EQ(r[1][1], DComplex(-0.0, -1));

    DComplexVector2 copy;
    // The copy sizes its empty target to the rows of the source.
    copy.copy(r, pool(2));
    EXPECT_EQ(copy.count, 2);
    EXPECT_EQ(copy[1][1], r[1][1]);
}

TEST_F(ComplexVectorTest, NestedPrintersTitleRowsAndColumns) {
    DComplexVector2 v;
    // The second row stays empty, so each printer has to deal with rows of different length.
    v.Resize(2, 0);
    v[1].push(1, 5);
    v[1].push(2, 6);
    {
        MemoryFile f;
        v.print_columns(f.get(), "C", 4, 5);
        BString zero, one, two;
        zero.format_double(4, false, false, 0);
        one.format_double(4, false, false, 1);
        two.format_double(4, false, false, 2);
        // The output is turned: one line per column, one entry per row. Only real parts appear, so
        // the 5 and 6 are absent, and the empty second row counts as 0.
        EXPECT_EQ(f.text(), std::string("C(2)\nC[*][1] ") + one.c_str() + " " + zero.c_str() +
                                "\nC[*][2] " + two.c_str() + " " + zero.c_str() + "\n");
    }
    {
        MemoryFile f;
        v.print_named(f.get(), "N", 4, 5);
        // An empty row is written as a dot, without its name.
        EXPECT_EQ(f.text(), "N(2)\nN[1]" + text_of({1, 5}, 4) + text_of({2, 6}, 4) + "\n.\n");
    }
    {
        BStringVector titles;
        // There is one title for two rows, so the second row has none and its line stays blank.
        titles.append("first");
        MemoryFile f;
        v.print_named_titled(f.get(), "N", titles, 4, 5);
        EXPECT_EQ(f.text(), "N(2)\nfirst" + text_of({1, 5}, 4) + text_of({2, 6}, 4) + "\n\n");
    }
    MemoryFile f;
    v.print_info(f.get(), "<", ">");
    // rfind with position 0 tests the start of the text, so the rest of the line is left open.
    EXPECT_EQ(f.text().rfind("< DComplexVector2(2,", 0), 0u);
}

}  // namespace
