// The interpolation tables in both precisions: every case runs on
// `DLinearTable` and `SLinearTable`, with tolerances in units of the type's
// machine epsilon.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "toolkit/DLinearTable.h"
#include "toolkit/SLinearTable.h"

// Counts the allocations of the whole program, so a test can show that the
// lookups make none.
static std::atomic<long> allocations{0};

// GCC pairs the replaced forms with its built-in new and warns of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
    // Relaxed order is enough because the counter guards no other data; just its total is
    // compared.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, so a request for 0 bytes
    // asks for 1.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so it has to go back through free.
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form needs replacing too, since the compiler may call it where the size is known; the
// size itself is not needed.
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using Fn = std::function<double(double, double, double)>;

// Resizes the 1-based vector to the list's length and stores the values rounded to the table's own
// type. In float, 0.7 is therefore not the literal 0.7, which is why later checks read the nodes
// back or round their expectations.
template <class V>
void set_axis(V& v, std::initializer_list<double> values) {
    v.resize(static_cast<int>(values.size()), -1);
    int k = 1;
    for (double x : values) v[k++] = static_cast<typename V::value_type>(x);
}

// Widens an element to double, so that checks for both table types compare in one type.
template <class V>
double at(const V& v, int k) {
    return static_cast<double>(v[k]);
}

// Sets a 1-D table from explicit values. The two lists must have the same length, as nothing here
// compares them.
template <class Table>
void fill1(Table& t, std::initializer_list<double> xs, std::initializer_list<double> fs) {
    t.dimension = 1;
    set_axis(t.X, xs);
    set_axis(t.F1, fs);
}

// Samples f at the stored nodes, not at the literals, so that float data belong exactly to the
// rounded coordinates. The unused y and z are passed as 0.
template <class Table>
void fill1(Table& t, std::initializer_list<double> xs, const Fn& f) {
    t.dimension = 1;
    set_axis(t.X, xs);
    t.F1.resize(t.X.length, -1);
    for (int i = 1; i <= t.X.length; ++i) t.F1[i] = f(at(t.X, i), 0, 0);
}

// Rows run along y: F2[j][i] is the value at X[i], Y[j]. The rows must be sized after the axes are
// set, because their lengths come from X and Y.
template <class Table>
void fill2(Table& t, std::initializer_list<double> xs, std::initializer_list<double> ys,
           const Fn& f) {
    t.dimension = 2;
    set_axis(t.X, xs);
    set_axis(t.Y, ys);
    t.F2.Resize_rows(t.Y.length, t.X.length);
    for (int j = 1; j <= t.Y.length; ++j) {
        for (int i = 1; i <= t.X.length; ++i) t.F2[j][i] = f(at(t.X, i), at(t.Y, j), 0);
    }
}

// Planes run along z: F3[k][j][i] is the value at X[i], Y[j], Z[k]. F3 is sized first and then the
// rows of each plane, since a plane must exist before its rows can be set up.
template <class Table>
void fill3(Table& t, std::initializer_list<double> xs, std::initializer_list<double> ys,
           std::initializer_list<double> zs, const Fn& f) {
    t.dimension = 3;
    set_axis(t.X, xs);
    set_axis(t.Y, ys);
    set_axis(t.Z, zs);
    t.F3.Resize(t.Z.length, 0);
    for (int k = 1; k <= t.Z.length; ++k) {
        t.F3[k].Resize_rows(t.Y.length, t.X.length);
        for (int j = 1; j <= t.Y.length; ++j) {
            for (int i = 1; i <= t.X.length; ++i) {
                t.F3[k][j][i] = f(at(t.X, i), at(t.Y, j), at(t.Z, k));
            }
        }
    }
}

/// The scratch and range words, to show that a refused operation left them alone.
struct Scratch {
    int found[3], hint[3], flags;
    double last[3], range[3];
    int lengths[6];

    // Copies the words by value, so a snapshot taken before an operation does not change with the
    // table.
    template <class Table>
    static Scratch of(const Table& t) {
        return {{t.found_x, t.found_y, t.found_z},
                {t.hint_x, t.hint_y, t.hint_z},
                t.range_flags,
                {t.last_x, t.last_y, t.last_z},
                {t.range_x, t.range_y, t.range_z},
                {t.X.length, t.Y.length, t.Z.length, t.F1.length, t.F2.count, t.F3.count}};
    }
    // Compares member by member, arrays included, so a single changed hint, range word or length
    // makes two snapshots differ.
    bool operator==(const Scratch&) const = default;
};

// Runs a test body once for each table type. Its helpers take doubles and convert them to the
// table's type on the way in, so the cases can be written once. Output of the thread context goes
// to a memory file for the length of a test, where the error tests look for the raised message.
template <class Table>
class LinearTableTest : public testing::Test {
protected:
    using Real = typename Table::value_type;
    // About 2.2e-16 for double and 1.2e-7 for float; the tolerances scale with it.
    static constexpr double eps = std::numeric_limits<Real>::epsilon();

    void SetUp() override {
        ctx_ = current_context();
        saved_out_ = ctx_->out;
        ctx_->out = out_.get();
    }
    // Runs before the fixture's members are destroyed, so the context does not keep a stream that
    // belongs to out_.
    void TearDown() override { ctx_->out = saved_out_; }

    static Real r(double v) { return static_cast<Real>(v); }
    static double value(Table& t, double x, double y = 0, double z = 0) {
        return t.evaluate(r(x), r(y), r(z));
    }
    static double slope(Table& t, int axis, double x, double y = 0, double z = 0) {
        return t.derivative(r(x), r(y), r(z), axis);
    }
    // Takes no z, because curvature is refused on a 3-D table.
    static double curv(Table& t, int axis, double x, double y = 0) {
        return t.curvature(r(x), r(y), 0, axis);
    }
    static std::string name() { return Table::names.class_name; }

    /// Runs f, which must raise; returns the exception.
    template <class F>
    RTException refused(F&& f) {
        try {
            f();
        } catch (const RTException& e) {
            // Returned by value, so the caller can inspect category and message after the handler
            // has ended.
            return e;
        }
        // Reached when f returns normally. An exception of another type is not caught here and
        // fails the test by itself.
        ADD_FAILURE() << "no exception";
        // An empty exception lets the caller go on to its remaining checks, which then report
        // their own failures.
        return RTException();
    }

    ThreadContext* ctx_ = nullptr;
    FILE* saved_out_ = nullptr;
    MemoryFile out_;
    LogCapture log_;
};

using Tables = testing::Types<DLinearTable, SLinearTable>;
TYPED_TEST_SUITE(LinearTableTest, Tables);

// Counts the occurrences of part. The search resumes one character after each hit, so overlapping
// matches count as well; for a newline this gives the number of log lines.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---- one dimension: values, clamping and range marks ----------------------------------

TYPED_TEST(LinearTableTest, OneDimensionalValuesClampAndMarkFarPoints) {
    // The nodes are (0,0), (1,2) and (3,3), so x = 2 gives 2 + 1/2 = 2.5. A point is marked when
    // its gap exceeds half the end interval: 0.5 below, from width 1, and 1 above, from width 2.
    // So 4 is clamped silently while 4.5 is clamped and logged.
    TypeParam t;
    fill1(t, {0, 1, 3}, {0, 2, 3});
    const std::string head = this->name() + " FAILED: ";
    struct Case {
        double x, value;
        const char* line;  // the log line, or null for none
        int flags;
    };
    // Data and results are exact in float too: every operation is exact.
    const Case cases[] = {
        {0.5, 1, nullptr, 0},
        {2, 2.5, nullptr, 0},
        {3, 3, nullptr, 0},
        {-0.4, 0, nullptr, 0},
        {-0.5, 0, nullptr, 0},  // gap equal to half the end interval: not marked
        {4, 3, nullptr, 0},
        {-0.6, 0, "Reference=-0.6 Bottom=0 gap=0.6 buffer=0.5\n", 1},
        {1.5, 2.25, nullptr, 1},  // bits only accumulate
        {4.5, 3, "Reference=4.5 Top=3 buffer=1\n", 1},
    };
    for (const Case& c : cases) {
        // The log accumulates over the cases, so just the text added by this lookup is examined.
        const size_t before = this->log_.text().size();
        EXPECT_EQ(this->value(t, c.x), c.value) << c.x;
        const std::string logged = this->log_.text().substr(before);
        if (c.line) {
            EXPECT_EQ(count_of(logged, "\n"), 1u) << c.x;
            EXPECT_NE(logged.find(head + c.line), std::string::npos) << logged;
            // The range word holds the marked coordinate in the table's own precision, so -0.6 is
            // rounded before the comparison.
            EXPECT_EQ(static_cast<double>(t.range_x), static_cast<double>(this->r(c.x)));
        } else {
            EXPECT_EQ(logged, "") << c.x;
        }
        EXPECT_EQ(t.range_flags, c.flags) << c.x;
    }
    // x[n] itself lies in the last interval; the hint never falls below 1.
    this->value(t, 3);
    // Three nodes have two intervals, and the upper end counts as part of interval 2.
    EXPECT_EQ(t.found_x, 2);
    this->value(t, -1);
    // Below the axis the found word is 0, while the hint is kept at 1.
    EXPECT_EQ(t.found_x, 0);
    EXPECT_EQ(t.hint_x, 1);
    // A 1-D lookup leaves the range words of the other axes at zero.
    EXPECT_EQ(t.range_y, 0);
    EXPECT_EQ(t.range_z, 0);
}

TYPED_TEST(LinearTableTest, EachAxisMarksItsOwnBitOncePerLookup) {
    TypeParam t;
    // The factors 1, 10 and 100 make each axis visible in the result: (0.5, 9, 0.5) clamps y to 2
    // and gives 0.5 + 20 + 50 = 70.5.
    fill3(t, {0, 1, 2}, {0, 1, 2}, {0, 1, 2},
          [](double x, double y, double z) { return x + 10 * y + 100 * z; });
    struct Case {
        double x, y, z, value;
        int flags;
        size_t lines;
    };
    // The flag bits are 1 for x, 2 for y and 4 for z, and they stay set from case to case. So the
    // second case, which leaves the table just in z, shows 2 + 4 = 6, and the last logs three
    // lines though its flags were already 7.
    const Case cases[] = {
        {0.5, 9, 0.5, 70.5, 2, 1},  // the y search is made once for both planes
        {0.5, 0.5, -9, 5.5, 6, 1},
        {-3, 0.5, 1.5, 155, 7, 1},
        {9, 9, 9, 222, 7, 3},
    };
    for (const Case& c : cases) {
        const size_t before = this->log_.text().size();
        EXPECT_EQ(this->value(t, c.x, c.y, c.z), c.value);
        EXPECT_EQ(count_of(this->log_.text().substr(before), "\n"), c.lines) << c.value;
        EXPECT_EQ(t.range_flags, c.flags);
    }
    EXPECT_EQ(t.range_x, 9);
    EXPECT_EQ(t.range_y, 9);
    EXPECT_EQ(t.range_z, 9);
    // A slope along z outside Z searches nothing else and is flat.
    EXPECT_EQ(this->slope(t, 3, 0.5, 0.5, 5), 0);
    // Inside the table the slopes are the factors themselves, 100 along z and 10 along y.
    EXPECT_EQ(this->slope(t, 3, 0.5, 0.5, 1.5), 100);
    EXPECT_EQ(this->slope(t, 2, 0.5, 0.5, 1.5), 10);
}

TYPED_TEST(LinearTableTest, OneDimensionalSlopeAndCurvature) {
    TypeParam t;
    fill1(t, {0, 1, 3}, {0, 2, 3});
    struct Case {
        double x, slope, curvature;
    };
    // The slopes are 2/1 = 2 and 1/2 = 0.5. With three nodes there is one second difference, 2 *
    // (0.5 - 2) / (3 - 0) = -1, used throughout the axis. Outside, both derivatives are 0, even at
    // -0.2, which is too near to be marked.
    const Case cases[] = {
        {0.5, 2, -1}, {2, 0.5, -1}, {2.9, 0.5, -1}, {-0.5, 0, 0}, {4, 0, 0}, {-0.2, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(this->slope(t, 1, c.x), c.slope) << c.x;
        EXPECT_EQ(this->curv(t, 1, c.x), c.curvature) << c.x;
    }
    EXPECT_EQ(this->log_.text(), "");  // -0.5 and 4 are within half an end interval

    // At the interior node the slope is that of the interval the search arrives in.
    this->value(t, 0.5);
    // x = 1 belongs to both intervals. The lookup at 0.5 left the hint in interval 1, so the
    // search stops there with slope 2; after the lookup at 2 the same call gives 0.5.
    EXPECT_EQ(this->slope(t, 1, 1), 2);
    this->value(t, 2);
    EXPECT_EQ(this->slope(t, 1, 1), 0.5);

    // The 1-D slope records the found word only inside the axis, while the hint
    // takes the interval itself.
    this->value(t, 2);
    EXPECT_EQ(t.found_x, 2);
    this->slope(t, 1, 10);
    // At x = 10 the hint moves to 3, the number of nodes, while the found word keeps the 2 of the
    // earlier lookup.
    EXPECT_EQ(t.found_x, 2);
    EXPECT_EQ(t.hint_x, 3);
    this->curv(t, 1, -10);
    EXPECT_EQ(t.found_x, 2);
    // Below the axis the derivative calls leave a hint of 0, unlike a value lookup, which keeps it
    // at 1.
    EXPECT_EQ(t.hint_x, 0);
    this->value(t, 2);
    this->slope(t, 1, -10);
    EXPECT_EQ(t.found_x, 2);
    EXPECT_EQ(t.hint_x, 0);
    this->slope(t, 1, 0.5);
    // Back inside the axis, starting from hint 0, the slope writes the found word again.
    EXPECT_EQ(t.found_x, 1);
}

TYPED_TEST(LinearTableTest, SearchFromAnyHintFindsTheSameInterval) {
    TypeParam t;
    fill1(t, {0, 1, 3, 4, 7}, {1, 5, -2, 0, 3});
    const double points[] = {-0.3, 0, 0.2, 1, 2.5, 3, 3.5, 4, 6, 7, 8};
    // Values are continuous, so wherever a search starts the value is the same.
    std::vector<double> expected;
    // The reference answers start from hint 0. Setting it before each lookup keeps the hint left
    // by the previous point out of the comparison.
    for (double x : points) {
        t.hint_x = 0;
        expected.push_back(this->value(t, x));
    }
    // -5 and 99 lie outside the table, so the search must cope with a hint that is no valid
    // interval, such as one left from a longer axis.
    for (int hint : {-5, 1, 2, 3, 4, 5, 99}) {
        for (size_t p = 0; p < std::size(points); ++p) {
            t.hint_x = hint;
            EXPECT_EQ(this->value(t, points[p]), expected[p]) << hint << " " << points[p];
        }
    }
    // On a node: from below the lower interval, from at or above the upper one.
    t.hint_x = 0;
    // 3 is X[3], the end of interval 2 and the start of interval 3. An upward search stops at the
    // first interval that contains it, so it finds 2.
    this->value(t, 3);
    EXPECT_EQ(t.found_x, 2);
    t.hint_x = 3;
    this->value(t, 3);
    EXPECT_EQ(t.found_x, 3);
    t.hint_x = 5;
    this->value(t, 3);
    EXPECT_EQ(t.found_x, 3);
    t.hint_x = 4;
    // The last node has no interval above it, so even a search that starts in interval 4 of 4
    // stays there.
    this->value(t, 7);
    EXPECT_EQ(t.found_x, 4);
}

// ---- exactness on linear data --------------------------------------------------------

double linear_f(double x, double y, double z) {
    // Its slopes 2, -3 and 0.5 differ in size or sign, so a result for the wrong axis cannot pass
    // for the right one.
    return 1 + 2 * x - 3 * y + 0.5 * z;
}

TYPED_TEST(LinearTableTest, LinearDataAreReproducedInEveryMode) {
    using Real = typename TypeParam::value_type;
    const double eps = this->eps;
    // Uneven axes; the smallest width bounds the rounding of a difference quotient.
    const std::initializer_list<double> xs = {-1, -0.25, 0.5, 2, 2.3, 4};
    const std::initializer_list<double> ys = {0, 0.7, 1, 2.5, 3};
    const std::initializer_list<double> zs = {-2, -1.5, 0, 1.1};
    // The smallest width on the three axes: 2.3 - 2 in x, and 1 - 0.7 in y.
    const double w_min = 0.3;
    // Adds the sizes of the terms, with y's negative term taken as positive: 1 + 8 + 9 + 1 = 19, a
    // bound for all values in the domain.
    const double f_max = 1 + 2 * 4 + 3 * 3 + 0.5 * 2;
    // 45 epsilons of the largest value (1e-14 for double): a value passes a few
    // interpolations, each of a few roundings of numbers up to f_max. A slope
    // divides a difference of such values by a width of at least w_min.
    const double value_tol = 45 * eps * f_max;
    // For float this is about 64 * 1.2e-7 * 19 / 0.3 = 4.8e-4, and for double about 9e-13.
    const double slope_tol = 64 * eps * f_max / w_min;
    const double coeff[] = {2, -3, 0.5};

    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> ux(-1, 4), uy(0, 3), uz(-2, 1.1);
    // Mode 0 is 1-D, mode 1 is 2-D without the diagonal split, mode 2 is 2-D with it, and mode 3
    // is 3-D.
    for (int mode = 0; mode < 4; ++mode) {
        TypeParam t;
        int dims = 0;
        if (mode == 0) {
            fill1(t, xs, linear_f);
            dims = 1;
        } else if (mode <= 2) {
            fill2(t, xs, ys, linear_f);
            t.diagonal_split = mode == 2;
            dims = 2;
        } else {
            fill3(t, xs, ys, zs, linear_f);
            t.diagonal_split = 1;  // no part in 3-D
            dims = 3;
        }
        for (int n = 0; n < 300; ++n) {
            // The point is rounded to the table's type first and the exact value computed from the
            // result. Otherwise the rounding of the input would count as an error of the table.
            const Real x = Real(ux(gen));
            const Real y = dims >= 2 ? Real(uy(gen)) : Real(0);
            const Real z = dims >= 3 ? Real(uz(gen)) : Real(0);
            const double exact = linear_f(x, y, z);
            EXPECT_NEAR(t.evaluate(x, y, z), exact, value_tol) << mode << " " << x << " " << y;
            for (int axis = 1; axis <= dims; ++axis) {
                EXPECT_NEAR(t.derivative(x, y, z, axis), coeff[axis - 1], slope_tol)
                    << mode << " axis " << axis << " at " << x << " " << y << " " << z;
            }
            // 3-D tables refuse curvature, so asking for it here would raise.
            if (dims <= 2) {
                for (int axis = 1; axis <= dims; ++axis) {
                    // A curvature divides a difference of slopes by a width once more, so the
                    // slope tolerance is divided by w_min again. Linear data have second
                    // derivative 0.
                    EXPECT_NEAR(t.curvature(x, y, z, axis), 0, 4 * slope_tol / w_min)
                        << mode << " axis " << axis;
                }
            }
        }
        // The random points were all drawn from inside the axes, so no lookup may have set a range
        // bit.
        EXPECT_EQ(t.range_flags, 0);
    }
}

TYPED_TEST(LinearTableTest, BilinearModeReproducesProducts) {
    using Real = typename TypeParam::value_type;
    TypeParam t;
    const double a = 1.75;
    fill2(t, {0, 0.5, 2, 3.5}, {-1, 0.25, 1, 4},
          [a](double x, double y, double) { return a * x * y; });
    // The largest product in the domain: 1.75 * 3.5 * 4 = 24.5.
    const double f_max = a * 3.5 * 4;
    const double tol = 45 * this->eps * f_max;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> ux(0, 3.5), uy(-1, 4);
    for (int n = 0; n < 300; ++n) {
        const Real x = Real(ux(gen)), y = Real(uy(gen));
        // a x y is linear in x for fixed y and linear in y for fixed x, so bilinear interpolation
        // gives it back up to rounding.
        EXPECT_NEAR(t.evaluate(x, y, 0), a * x * y, tol);
        // Linear along each row and across rows: both slopes are exact too.
        EXPECT_NEAR(t.derivative(x, y, 0, 1), a * y, tol / 0.25);
        // The divisor 0.25 is below the narrowest interval on either axis, 0.5 in x and 0.75 in y,
        // so the bound covers the division in a slope.
        EXPECT_NEAR(t.derivative(x, y, 0, 2), a * x, tol / 0.25);
    }
}

TYPED_TEST(LinearTableTest, GridNodesAndSplitCellCentres) {
    // Data that no plane or bilinear surface fits.
    const Fn f = [](double x, double y, double) { return std::sin(3 * x) + x * x * y - 2 * y; };
    const double tol = 8 * this->eps * 6;  // a few roundings of values below 6
    for (int split = 0; split <= 1; ++split) {
        TypeParam t;
        fill2(t, {0, 0.4, 1, 1.7}, {-1, 0, 0.5, 1.5}, f);
        t.diagonal_split = split;
        for (int j = 1; j <= 4; ++j) {
            for (int i = 1; i <= 4; ++i) {
                // An inner node is shared by neighbouring cells. Hint 0 brings the search to it
                // from the lower cell and hint 4 from the upper one, and both must give the stored
                // value.
                for (int hint : {0, 4}) {  // reached from below and from above
                    t.hint_x = hint;
                    t.hint_y = hint;
                    EXPECT_NEAR(this->value(t, at(t.X, i), at(t.Y, j)), at(t.F2[j], i), tol)
                        << split << " node " << i << "," << j;
                }
            }
        }
        // The centre rule below is checked for the split mode.
        if (!split) continue;
        for (int j = 1; j <= 3; ++j) {
            for (int i = 1; i <= 3; ++i) {
                // A split cell has an extra point at its centre, whose height is the mean of the
                // four corners.
                const double mean = (at(t.F2[j], i) + at(t.F2[j], i + 1) + at(t.F2[j + 1], i) +
                                     at(t.F2[j + 1], i + 1)) /
                                    4;
                const double cx = (at(t.X, i) + at(t.X, i + 1)) / 2;
                const double cy = (at(t.Y, j) + at(t.Y, j + 1)) / 2;
                EXPECT_NEAR(this->value(t, cx, cy), mean, tol) << "centre " << i << "," << j;
            }
        }
    }
}

/// The plane through three points (x, y, f) at (px, py).
double plane_through(const double p[3][3], double px, double py) {
    // Measures everything from the first point and writes (px, py) as a steps along the edge u
    // plus b steps along v, solved by Cramer's rule. The heights then combine with the same a and
    // b. The three points must not lie on one line in x and y, or det is 0.
    const double ux = p[1][0] - p[0][0], uy = p[1][1] - p[0][1], uf = p[1][2] - p[0][2];
    const double vx = p[2][0] - p[0][0], vy = p[2][1] - p[0][1], vf = p[2][2] - p[0][2];
    const double det = ux * vy - uy * vx;
    const double a = ((px - p[0][0]) * vy - (py - p[0][1]) * vx) / det;
    const double b = (ux * (py - p[0][1]) - uy * (px - p[0][0])) / det;
    return p[0][2] + a * uf + b * vf;
}

TYPED_TEST(LinearTableTest, SplitCellIsFourPlanesThroughItsCentre) {
    TypeParam t;
    t.dimension = 2;
    t.diagonal_split = 1;
    set_axis(t.X, {0, 2, 3});
    set_axis(t.Y, {1, 2, 5});
    t.F2.Resize_rows(3, 3);
    // Cell (1, 1): corners a (0,1) = 1, b (2,1) = 4, c (0,2) = 2, d (2,2) = 9.
    const double corners[3][3] = {{1, 4, -1}, {2, 9, 0}, {0, 3, 1}};
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= 3; ++i) t.F2[j][i] = corners[j - 1][i - 1];
    }
    // The mean of the corners is 16 / 4 = 4 at (1, 1.5). For the bottom case (1, 1.2), the edge
    // a-b has height 2.5 at x = 1, and 1.2 is 0.4 of the way to the centre: 2.5 + 0.4 * 1.5 = 3.1.
    const double centre[3] = {1, 1.5, (1 + 4 + 2 + 9) / 4.0};
    const double a[3] = {0, 1, 1}, b[3] = {2, 1, 4}, c[3] = {0, 2, 2}, d[3] = {2, 2, 9};
    struct Case {
        double x, y;
        const double* p;  // the edge's two corners
        const double* q;
    };
    // One point in each of the four triangles; together they show that the cell picks the right
    // edge for a point.
    const Case cases[] = {
        {1.0, 1.2, a, b},  // bottom
        {1.8, 1.5, b, d},  // right
        {1.1, 1.9, c, d},  // top
        {0.3, 1.4, a, c},  // left
    };
    const double h = 1e-3;
    for (const Case& k : cases) {
        const double tri[3][3] = {
            {k.p[0], k.p[1], k.p[2]}, {k.q[0], k.q[1], k.q[2]}, {centre[0], centre[1], centre[2]}};
        const double expected = plane_through(tri, k.x, k.y);
        // The differences are taken on the plane of one triangle, not on the table, so the step h
        // cannot cross into a neighbouring triangle.
        const double sx =
            (plane_through(tri, k.x + h, k.y) - plane_through(tri, k.x - h, k.y)) / (2 * h);
        const double sy =
            (plane_through(tri, k.x, k.y + h) - plane_through(tri, k.x, k.y - h)) / (2 * h);
        // Values and slopes below 10; the central differences of a plane in
        // double are exact to 1e-12.
        const double tol = 64 * this->eps * 10;
        EXPECT_NEAR(this->value(t, k.x, k.y), expected, tol) << k.x << "," << k.y;
        // The fixed 1e-9 covers the rounding of the central differences, which would otherwise
        // matter for the double table.
        EXPECT_NEAR(this->slope(t, 1, k.x, k.y), sx, 1e-9 + tol) << k.x << "," << k.y;
        EXPECT_NEAR(this->slope(t, 2, k.x, k.y), sy, 1e-9 + tol) << k.x << "," << k.y;
    }
    // Beside the cell in x: linear in y along the end column; along y outside: flat.
    EXPECT_NEAR(this->value(t, -0.2, 1.5), 1.5, 8 * this->eps * 10);
    // Left of X the value no longer depends on x, so the slope along x is 0.
    EXPECT_EQ(this->slope(t, 1, -0.2, 1.5), 0);
    EXPECT_EQ(this->slope(t, 2, -0.2, 1.5), 0);
    EXPECT_NEAR(this->value(t, 1, 0.5), 2.5, 8 * this->eps * 10);  // below Y: row 1
    // Row 1 runs from 1 at x = 0 to 4 at x = 2, so the slope is 3 / 2 = 1.5 and the value at x = 1
    // is 2.5.
    EXPECT_EQ(this->slope(t, 1, 1, 0.5), 1.5);
    EXPECT_EQ(this->slope(t, 2, 1, 0.5), 0);
}

// ---- second derivatives ----------------------------------------------------------------

TYPED_TEST(LinearTableTest, CurvatureBlendsSecondDifferencesOfNodes) {
    // x^3 on X = (0, 1, 3, 4, 6): the node values 2 (x[k-1] + x[k] + x[k+1])
    // are c[2] = 8, c[3] = 16, c[4] = 26.
    const Fn cube = [](double x, double, double) { return x * x * x; };
    const Fn cube_y = [](double, double y, double) { return y * y * y; };
    struct Case {
        double v, expected;
    };
    // Between two inner nodes their second differences are blended linearly. At 2.5, three
    // quarters of the way from 1 to 3, this gives 8 * 0.25 + 16 * 0.75 = 14. The end intervals
    // have just one inner node and take its value unblended; outside the axis the result is 0.
    const Case cases[] = {
        {0.5, 8},  // interval 1: c[2]
        {2, 8 * 0.5 + 16 * 0.5},
        {2.5, 8 * 0.25 + 16 * 0.75},
        {3.5, 16 * 0.5 + 26 * 0.5},
        {5, 26},  // interval n-1: c[n-1]
        {-0.5, 0},
        {6.5, 0},
    };
    const double tol = 256 * this->eps * 216;  // differences of values up to 6^3
    TypeParam t1, ty;
    fill1(t1, {0, 1, 3, 4, 6}, cube);
    // The same cubic laid along y, with two nodes in x, tests the second axis and an axis too
    // short for a curvature.
    fill2(ty, {0, 2}, {0, 1, 3, 4, 6}, cube_y);
    for (int split = 0; split <= 1; ++split) {
        ty.diagonal_split = split;  // the curvature always uses the rows
        for (const Case& c : cases) {
            // The 1-D table has no split setting here, so one pass is enough for it.
            if (!split) {
                EXPECT_NEAR(this->curv(t1, 1, c.v), c.expected, tol) << c.v;
            }
            EXPECT_NEAR(this->curv(ty, 2, 1.3, c.v), c.expected, tol) << c.v << " " << split;
            // A second difference needs three nodes, so an axis with two gives 0 instead of
            // reading past its end.
            EXPECT_EQ(this->curv(ty, 1, 1.3, c.v), 0) << c.v;  // two points along x
        }
    }
    // Along x in 2-D: the rows' curvatures blended in y, x^2 + 3 y^2 gives 2 and 6.
    TypeParam q;
    fill2(q, {-1, 0, 0.5, 2, 3}, {0, 1, 1.5, 4},
          [](double x, double y, double) { return x * x + 3 * y * y; });
    // The second difference of a quadratic is the same at each node even on an uneven axis, so
    // blending changes nothing: x^2 gives 2 and 3 y^2 gives 6. The term 3 y^2 is constant along a
    // row and drops out of the x curvature.
    for (double x : {-0.5, 0.2, 1.0, 2.9}) {
        for (double y : {0.5, 1.2, 3.0}) {
            EXPECT_NEAR(this->curv(q, 1, x, y), 2, 256 * this->eps * 50) << x << " " << y;
            EXPECT_NEAR(this->curv(q, 2, x, y), 6, 256 * this->eps * 50) << x << " " << y;
        }
    }
    // Below Y the table is flat in y, so the curvature along y is 0, while along x row 1 still has
    // its own.
    EXPECT_EQ(this->curv(q, 2, 1, -1), 0);
    EXPECT_NEAR(this->curv(q, 1, 1, -1), 2, 256 * this->eps * 50);  // row 1 below Y
}

// ---- spacing ---------------------------------------------------------------------------

TYPED_TEST(LinearTableTest, SpacingFollowsIntervalMidpoints) {
    TypeParam t;
    fill1(t, {0, 1, 3, 7}, {0, 0, 0, 0});
    EXPECT_EQ(t.spacing(), 1);  // before any lookup: the first width
    struct Case {
        int k;
        double v, expected;
    };
    // The widths 1, 2 and 4 sit at the midpoints 0.5, 2 and 5, and the spacing runs linearly
    // between them. At 1.25, halfway from 0.5 to 2, it is 1.5; at 3.5, halfway from 2 to 5, it is
    // 3. Before the first and after the last midpoint the end width holds. An interval number
    // outside 1..3 also takes an end width, whatever v is.
    const Case cases[] = {
        {2, 1.25, 1.5}, {2, 3.5, 3},
        {3, 6, 4},      {3, 4, 2 + 2 * (4 - 2) / 3.0},
        {1, 0.2, 1},    {1, 1.5, 1 + 1 / 1.5},
        {0, 5, 1},      {-3, 5, 1},
        {4, 0, 4},      {9, 0, 4},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(t.axis_spacing(1, c.k, this->r(c.v)), c.expected, 4 * this->eps * 4)
            << c.k << " " << c.v;
    }
    // spacing() has no argument: it answers for the point of the last lookup, so the lookup must
    // come first. 6 lies past the last midpoint and gives 4.
    this->value(t, 6);
    EXPECT_EQ(t.spacing(), 4);
    this->value(t, 1.25);
    EXPECT_EQ(t.spacing(), 1.5);

    TypeParam two;
    fill2(two, {0, 1, 3, 7}, {0, 2, 4}, [](double, double, double) { return 0; });
    // With no lookup yet, a 2-D table averages the first widths of its two axes.
    EXPECT_EQ(two.spacing(), (1 + 2) / 2.0);
    this->value(two, 1.25, 1);  // x spacing 1.5, y spacing 2
    EXPECT_EQ(two.spacing(), 1.75);
    TypeParam three;
    fill3(three, {0, 1, 3, 7}, {0, 2, 4}, {0, 10}, [](double, double, double) { return 0; });
    this->value(three, 3.5, 1, 5);
    // Here the spacings along the axes are 3, 2 and 10, whose mean would be 5; the 3-D answer is
    // 3, equal to the x spacing.
    EXPECT_EQ(three.spacing(), 3);
    TypeParam empty;
    EXPECT_EQ(empty.spacing(), 0);
    TypeParam pair;
    fill1(pair, {2, 2.5}, {0, 1});
    this->value(pair, 2.4);
    // Two nodes have a single interval and no second midpoint to blend with, so its width is the
    // answer.
    EXPECT_EQ(pair.spacing(), 0.5);
}

// ---- errors ----------------------------------------------------------------------------

TYPED_TEST(LinearTableTest, RefusedOperationsLeaveTheTableAsItWas) {
    using T = TypeParam;
    // One refused call: its expected message, the word that precedes it in the output, and the
    // dimension the table claims when the call is made.
    struct Case {
        const char* message;
        const char* entry;  // "UNCLE" or "TRAP"
        int dimension;
        std::function<void(T&)> op;
        // Empties Y first, so that the refusal is also tested where reading Y's end nodes would go
        // out of bounds.
        bool empty_y = false;
    };
    // For 3-D curvature the message depends on the axis: 4 is reported as a wrong derivative,
    // while 1 and 3 get the not-implemented message. So the axis must be checked before the
    // missing feature.
    const Case cases[] = {
        {"WRONG DERIVATIVE", "UNCLE", 1, [](T& t) { t.derivative(0.5f, 0, 0, 2); }},
        {"WRONG DERIVATIVE", "UNCLE", 1, [](T& t) { t.derivative(0.5f, 0, 0, 0); }},
        {"WRONG DERIVATIVE", "UNCLE", 2, [](T& t) { t.curvature(0.5f, 0, 0, 3); }},
        {"WRONG DERIVATIVE", "UNCLE", 3, [](T& t) { t.derivative(0.5f, 0, 0, 4); }},
        {"WRONG DERIVATIVE", "UNCLE", 3, [](T& t) { t.curvature(0.5f, 0, 0, 4); }},
        {"3D Table Curvature not implemented", "UNCLE", 3,
         [](T& t) { t.curvature(0.5f, 0, 0, 1); }},
        {"3D Table Curvature not implemented", "UNCLE", 3,
         [](T& t) { t.curvature(0.5f, 0, 0, 3); }},
        {"Illegal Dimensionality", "UNCLE", 4, [](T& t) { t.evaluate(0.5f, 0, 0); }},
        {"Illegal Dimensionality", "UNCLE", 4, [](T& t) { t.derivative(0.5f, 0, 0, 1); }},
        {"Illegal Dimensionality", "UNCLE", 4, [](T& t) { t.curvature(0.5f, 0, 0, 1); }},
        {"insert_y bad dimension", "TRAP", 1, [](T& t) { t.insert_y(0.5f, 0.01f); }},
        {"insert_y bad dimension", "TRAP", 3, [](T& t) { t.insert_y(0.5f, 0.01f); }},
        // An empty axis is not read.
        {"insert_y bad dimension", "TRAP", 1, [](T& t) { t.insert_y(0.5f, 0.01f); }, true},
        {"unimplemented Table Merge", "TRAP", 3,
         [](T& t) {
             // The other table has X nodes that a merge could insert. An unchanged X afterwards
             // shows that the refusal came before the first insertion.
             T other;
             fill1(other, {0.25, 0.5}, {0, 0});
             t.merge(other, 0.01f);
         }},
    };
    for (const Case& c : cases) {
        T t;
        const Fn f = [](double x, double y, double z) { return x + y + z; };
        fill3(t, {0, 1, 3}, {0, 1}, {0, 2}, f);
        fill1(t, {0, 1, 3}, f);  // leaves the 2-D and 3-D data in place too
        // Two rows of three match the lengths of Y and X, so the table also has a 2-D shape when a
        // case sets dimension 2.
        t.F2.Resize_rows(2, 3);
        // The preparing lookup below must succeed, so a claimed dimension of 4 is held at 3 for it
        // and set just afterwards.
        t.dimension = std::min(c.dimension, 3);
        // -5 is far beyond half the first interval, so a range bit and range word are set. An
        // operation that wrongly cleared them would show up in the comparison.
        t.evaluate(-5, 0.5f, 0.5f);  // sets hints, found and range words
        t.dimension = c.dimension;
        if (c.empty_y) t.Y.resize(0, -1);
        // Taken after all the preparation, including the emptied Y, so that any difference comes
        // from the refused call.
        const Scratch before = Scratch::of(t);
        const double first = at(t.X, 2);
        // The search for the message starts at this position, so text from an earlier case with
        // the same message cannot satisfy it.
        const size_t out_before = this->out_.text().size();
        const RTException e = this->refused([&] { c.op(t); });
        EXPECT_EQ(e.category, 1) << c.message;
        EXPECT_STREQ(e.message.get(), c.message);
        EXPECT_NE(
            this->out_.text().find(std::string(c.entry) + ": " + c.message + "\n", out_before),
            std::string::npos)
            << c.message;
        // Checks hints, found words, range words and lengths; the next line adds one stored
        // coordinate, which the snapshot does not hold.
        EXPECT_TRUE(Scratch::of(t) == before) << c.message;
        EXPECT_EQ(at(t.X, 2), first);
    }
}

TYPED_TEST(LinearTableTest, EmptyAndIllegalTables) {
    TypeParam t;
    // A table that was never filled answers 0 to value, slope and curvature, without raising even
    // for axis 3, and its hint stays 0.
    EXPECT_EQ(this->value(t, 1), 0);
    EXPECT_EQ(this->slope(t, 3, 1), 0);
    EXPECT_EQ(this->curv(t, 1, 1), 0);
    EXPECT_EQ(t.hint_x, 0);

    MemoryFile file;
    t.dimension = 5;
    // Printing does not raise for an illegal dimension: it writes the title and a line that names
    // the number.
    t.print(file.get(), "Table A");
    EXPECT_EQ(file.text(), "Table A\nILLEGAL TABLE DIMENSION 5\n");

    // Insertion into an empty table builds its axis.
    TypeParam fresh;
    // The values arrive out of order and 1 comes twice. The axis ends up as 0, 1, 2, because the
    // repeated node is dropped.
    for (double x : {2.0, 0.0, 1.0, 1.0}) fresh.insert_x(this->r(x), this->r(0.01));
    ASSERT_EQ(fresh.X.length, 3);
    EXPECT_EQ(at(fresh.X, 1), 0);
    EXPECT_EQ(at(fresh.X, 3), 2);
}

// ---- maintenance -----------------------------------------------------------------------

TYPED_TEST(LinearTableTest, InsertedNodesKeepTheValues) {
    const Fn f = [](double x, double y, double z) {
        return std::cos(x) * (1 + y * y) + x * y - z * x;
    };
    // Values below 40 in size, each inserted value one interpolation more.
    const double tol = 32 * this->eps * 40;
    std::mt19937 gen(99);
    std::uniform_real_distribution<double> ux(-1.5, 5), uy(-1, 3), uz(-1, 2);
    std::vector<double> px, py, pz;
    // The ranges reach past the axes on both sides, so the comparison also covers the clamped
    // zones, where new end nodes are put.
    for (int n = 0; n < 200; ++n) {
        px.push_back(ux(gen));
        py.push_back(uy(gen));
        pz.push_back(uz(gen));
    }
    // Evaluates the table at the same 200 points on each call, so vectors from before and after an
    // insertion can be compared entry by entry. Lower dimensions ignore the extra coordinates.
    auto sample = [&](TypeParam& t) {
        std::vector<double> v;
        for (size_t n = 0; n < px.size(); ++n) v.push_back(this->value(t, px[n], py[n], pz[n]));
        return v;
    };
    auto expect_same = [&](const std::vector<double>& a, const std::vector<double>& b,
                           const char* what) {
        for (size_t n = 0; n < a.size(); ++n) EXPECT_NEAR(a[n], b[n], tol) << what << " " << n;
    };
    for (int dims = 1; dims <= 3; ++dims) {
        TypeParam t;
        if (dims == 1) fill1(t, {0, 1, 3, 4}, f);
        if (dims == 2) fill2(t, {0, 1, 3, 4}, {0, 0.5, 2}, f);
        if (dims == 3) fill3(t, {0, 1, 3, 4}, {0, 0.5, 2}, {0, 1}, f);
        const std::vector<double> before = sample(t);
        // Closer than 0.01 x (4 - 0) to a node: nothing changes.
        t.insert_x(this->r(3.03), this->r(0.01));
        // 0.02 is less than the limit 0.01 * 4 = 0.04, so this point counts as the node 0 and is
        // dropped, though it lies outside the axis.
        t.insert_x(this->r(-0.02), this->r(0.01));
        EXPECT_EQ(t.X.length, 4);
        // Covers insertion inside, below and above the axis. By the time 3.9 comes, the axis runs
        // from -1 to 4.5, so the limit is 0.055 and the gap of 0.1 to node 4 is wide enough.
        for (double x : {2.0, 0.25, -1.0, 4.5, 3.9}) t.insert_x(this->r(x), this->r(0.01));
        ASSERT_EQ(t.X.length, 9) << dims;
        const double axis[] = {-1, 0, 0.25, 1, 2, 3, 3.9, 4, 4.5};
        for (int i = 1; i <= 9; ++i)
            EXPECT_EQ(at(t.X, i), static_cast<double>(this->r(axis[i - 1])));
        // Looks at the last row, or the last row of the last plane, to show that the data grew
        // along with the axis and not just its first row.
        const int data_length = dims == 1   ? t.F1.length
                                : dims == 2 ? t.F2[3].length
                                            : t.F3[2][3].length;
        EXPECT_EQ(data_length, 9);
        expect_same(before, sample(t), "insert_x");
        // insert_y is refused for a 1-D or 3-D table, so the rest applies to two dimensions.
        if (dims != 2) continue;
        t.insert_y(this->r(0.49), this->r(0.01));  // within 0.01 x 2 of 0.5
        EXPECT_EQ(t.Y.length, 3);
        for (double y : {1.0, -0.5, 2.75, 0.25}) t.insert_y(this->r(y), this->r(0.01));
        ASSERT_EQ(t.Y.length, 7);
        ASSERT_EQ(t.F2.count, 7);
        const double yaxis[] = {-0.5, 0, 0.25, 0.5, 1, 2, 2.75};
        for (int j = 1; j <= 7; ++j) {
            EXPECT_EQ(at(t.Y, j), static_cast<double>(this->r(yaxis[j - 1])));
            EXPECT_EQ(t.F2[j].length, 9);
        }
        // Rows below and above the axis repeat its end rows (to the rounding of
        // an interpolation at a node).
        for (int i = 1; i <= 9; ++i) {
            // Row 1 lies at y = -0.5, below the old first row at 0. Clamping gave that row's
            // values there before, so the new row must repeat it for lookups to stay unchanged.
            EXPECT_NEAR(at(t.F2[1], i), at(t.F2[2], i), 2 * this->eps * 40);
            EXPECT_NEAR(at(t.F2[7], i), at(t.F2[6], i), 2 * this->eps * 40);
        }
        expect_same(before, sample(t), "insert_y");
    }
}

TYPED_TEST(LinearTableTest, SplitModeInsertionKeepsLinearDataExact) {
    TypeParam t;
    fill2(t, {0, 1, 3}, {0, 2}, linear_f);
    t.diagonal_split = 1;
    const Fn bump = [](double x, double y, double) { return x * x * y; };
    TypeParam curved;
    fill2(curved, {0, 1, 3}, {0, 2}, bump);
    curved.diagonal_split = 1;
    // In the cell from (1,0) to (3,2) the corners are 0, 0, 2 and 18, so the centre (2,1) has
    // height 5. The point (1.5, 0.25) lies in the bottom triangle, a quarter of the way up from an
    // edge of height 0: 5 / 4 = 1.25.
    const double before = this->value(curved, 1.5, 0.25);
    for (TypeParam* p : {&t, &curved}) {
        p->insert_x(this->r(2), this->r(0.01));
        p->insert_y(this->r(1), this->r(0.01));
    }
    // The cells' triangles changed: curved data now take other values...
    EXPECT_NEAR(before, 1.25, 1e-6);
    // The point now lies in the cell from (1,0) to (2,1) with corners 0, 0, 1 and 5, so its centre
    // height is 1.5. At half the height of that centre the value is 0.75.
    EXPECT_NEAR(this->value(curved, 1.5, 0.25), 0.75, 1e-6);
    // ...and linear data are still reproduced.
    for (double x : {0.3, 1.4, 2.2, 2.9}) {
        for (double y : {0.1, 0.9, 1.3, 1.9}) {
            EXPECT_NEAR(this->value(t, x, y), linear_f(this->r(x), this->r(y), 0),
                        45 * this->eps * 10);
        }
    }
}

TYPED_TEST(LinearTableTest, MergeTakesTheOtherTablesNodes) {
    const Fn f = [](double x, double y, double) { return x * y + 2 * x; };
    TypeParam t, other;
    fill2(t, {0, 2, 4}, {0, 1}, f);
    fill2(other, {1, 2.001, 3, 6}, {0.5, 1}, f);
    const double before = this->value(t, 1.7, 0.3);
    // The limit on X is 0.01 * 4 = 0.04, so 2.001 counts as the existing 2, while 1, 3 and 6 are
    // added. The returned 2 equals the dimension of the receiving table.
    EXPECT_EQ(t.merge(other, this->r(0.01)), 2);
    const double xs[] = {0, 1, 2, 3, 4, 6};
    ASSERT_EQ(t.X.length, 6);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(at(t.X, i), xs[i - 1]);
    ASSERT_EQ(t.Y.length, 3);
    EXPECT_EQ(at(t.Y, 2), 0.5);
    // The new nodes were filled by interpolation in the old table, so a point between them keeps
    // its value up to rounding.
    EXPECT_NEAR(this->value(t, 1.7, 0.3), before, 16 * this->eps * 20);

    // A 1-D table takes only the X nodes; merging a table into itself changes nothing.
    TypeParam line;
    fill1(line, {0, 1}, {0, 1});
    EXPECT_EQ(line.merge(other, this->r(0.01)), 1);
    // 1 is already a node, and 2.001, 3 and 6 are new: 2 + 3 = 5 nodes. Here 2.001 is kept, as
    // this axis has no node at 2.
    EXPECT_EQ(line.X.length, 5);
    EXPECT_EQ(line.Y.length, 0);
    // Each node meets itself at distance 0, so nothing is inserted while the table reads its own
    // axes.
    EXPECT_EQ(t.merge(t, this->r(0.01)), 2);
    EXPECT_EQ(t.X.length, 6);
    EXPECT_EQ(t.Y.length, 3);
}

TYPED_TEST(LinearTableTest, CopyResizeAndPrint) {
    TypeParam t, c;
    fill2(t, {0, 1, 3}, {0, 2}, linear_f);
    t.diagonal_split = 1;
    // This lookup far outside sets range bits and hints in the source. Without it the zeros
    // expected in the copy would prove nothing.
    this->value(t, -9, 0.5);
    c.copy(t);
    EXPECT_EQ(c.dimension, 2);
    EXPECT_EQ(c.X.length, 3);
    EXPECT_EQ(c.Y.length, 2);
    EXPECT_EQ(at(c.F2[2], 3), at(t.F2[2], 3));
    // The copy takes dimension, axes and data, but starts with the split off and its lookup state
    // cleared.
    EXPECT_EQ(c.diagonal_split, 0);
    EXPECT_EQ(c.range_flags, 0);
    EXPECT_EQ(c.hint_y, 0);
    t.F2[2][3] = 100;  // a deep copy
    EXPECT_NE(at(c.F2[2], 3), 100);

    c.dimension = 3;
    // The arguments are the lengths along x, y and z, so the data become 2 planes of 3 rows with 4
    // values each.
    c.resize(4, 3, 2);
    ASSERT_EQ(c.F3.count, 2);
    EXPECT_EQ(c.F3[2].count, 3);
    EXPECT_EQ(c.F3[2][3].length, 4);
    EXPECT_EQ(c.X.length, 3);  // the axes are left alone
    c.dimension = 1;
    c.resize(5, 0, 0);
    EXPECT_EQ(c.F1.length, 5);

    TypeParam line;
    fill1(line, {0, 1.5}, {2, -4});
    MemoryFile file;
    line.print(file.get(), "Line");
    const std::string text = file.text();
    // rfind with position 0 can match just at the start, so this checks that the text begins with
    // the title and the X block.
    EXPECT_EQ(text.rfind("Line\nX", 0), 0u) << text;
    const size_t f1 = text.find("\nF1");
    ASSERT_NE(f1, std::string::npos) << text;
    EXPECT_NE(text.find("1.5"), std::string::npos);
    // Searching from the F1 heading makes sure the number was printed among the values.
    EXPECT_NE(text.find("-4", f1), std::string::npos);
}

// ---- intervals of width 0 --------------------------------------------------------------

TYPED_TEST(LinearTableTest, ZeroWidthIntervalsTakeTheUpperNode) {
    // A step at x = 1 given by two equal coordinates.
    TypeParam t;
    fill1(t, {0, 1, 1, 1, 2}, {0, 1, 4, 5, 6});
    for (int hint : {2, 3}) {  // a search from the node lands in an interval of width 0
        t.hint_x = hint;
        // Interval 2 joins the nodes valued 1 and 4, and interval 3 those valued 4 and 5, all at x
        // = 1. Dividing by the width would give 0/0, so the upper node's value is taken: 4 or 5.
        EXPECT_EQ(this->value(t, 1), hint == 2 ? 4 : 5);
        EXPECT_EQ(t.found_x, hint);
        // A lookup may move the hint, so it is set again before each call to make the search start
        // in the interval of width 0.
        t.hint_x = hint;
        EXPECT_EQ(this->slope(t, 1, 1), 0);
        t.hint_x = hint;
        EXPECT_TRUE(std::isfinite(this->curv(t, 1, 1)));
    }
    for (double x : {0.5, 1.0, 1.5}) {
        for (int hint : {0, 1, 2, 3, 4}) {
            t.hint_x = hint;
            EXPECT_TRUE(std::isfinite(this->curv(t, 1, x))) << x << " " << hint;
            // The hints 0 to 4 are also passed as interval numbers, which includes 0, below the
            // first interval.
            EXPECT_TRUE(std::isfinite(t.axis_spacing(1, hint, this->r(x))));
        }
    }
    // Both 2-D modes, with a repeated column and a repeated row.
    for (int split = 0; split <= 1; ++split) {
        TypeParam q;
        fill2(q, {0, 1, 1, 2}, {0, 1, 1, 2}, [](double x, double y, double) { return x + 10 * y; });
        // The value 50 does not follow x + 10 y, which gives 11 at this node, so an answer taken
        // from another of the four coinciding corners would be noticed.
        q.F2[3][3] = 50;  // the upper node of the doubled row and column
        q.diagonal_split = split;
        for (double x : {0.5, 1.0, 1.5}) {
            for (double y : {0.5, 1.0, 1.5}) {
                for (int hint : {0, 2}) {
                    q.hint_x = q.hint_y = hint;
                    EXPECT_TRUE(std::isfinite(this->value(q, x, y))) << x << "," << y;
                    for (int axis = 1; axis <= 2; ++axis) {
                        q.hint_x = q.hint_y = hint;
                        EXPECT_TRUE(std::isfinite(this->slope(q, axis, x, y)));
                        q.hint_x = q.hint_y = hint;
                        EXPECT_TRUE(std::isfinite(this->curv(q, axis, x, y)));
                    }
                }
            }
        }
        // With both hints at 2 the search ends in the cell of no width and no height, where the
        // upper corner F2[3][3] is the answer in either mode.
        q.hint_x = q.hint_y = 2;
        EXPECT_EQ(this->value(q, 1, 1), 50) << split;
        q.hint_x = q.hint_y = 2;
        EXPECT_EQ(this->slope(q, 1, 1, 1), 0);
        q.hint_x = q.hint_y = 2;
        EXPECT_EQ(this->slope(q, 2, 1, 1), 0);
        q.hint_x = 2;
        q.hint_y = 0;
        // The x interval has width 0 and takes its upper column 3. Rows 1 and 2 hold 1 and 11
        // there, and halfway between them the value is 6.
        EXPECT_EQ(this->value(q, 1, 0.5), 6) << split;  // along column 3 at y 0.5
    }
    EXPECT_EQ(linear_interpolant(1.0, 2.0, 1.0, 7.0, 1.0), 7.0);
    EXPECT_EQ(linear_interpolant(1.0, 2.0, 3.0, 6.0, 2.5), 5.0);
}

TYPED_TEST(LinearTableTest, LookupsAllocateNothing) {
    using Real = typename TypeParam::value_type;
    const Fn f = [](double x, double y, double z) { return x * y - z; };
    TypeParam t1, t2, t3;
    fill1(t1, {0, 1, 2, 4}, f);
    fill2(t2, {0, 1, 2, 4}, {0, 1, 3}, f);
    fill3(t3, {0, 1, 2, 4}, {0, 1, 3}, {0, 2}, f);
    double sum = 0;
    // Read after the tables are filled, since building them allocates. Nothing in the loops below
    // may add a container or string, or the count would include the test's own work.
    const long before = allocations.load();
    for (int split = 0; split <= 1; ++split) {
        t2.diagonal_split = split;
        // -9 and 9 lie outside the axes, so the path that marks and logs far points is measured
        // too.
        for (Real x : {Real(-9), Real(0.5), Real(3), Real(9)}) {
            for (Real y : {Real(-9), Real(2), Real(9)}) {
                sum += t1.evaluate(x, y, 1) + t2.evaluate(x, y, 1) + t3.evaluate(x, y, 1);
                for (int axis = 1; axis <= 3; ++axis) {
                    sum += t3.derivative(x, y, 1, axis);
                    // Axis 3 exists just for the 3-D table, and the 1-D table accepts axis 1
                    // alone; a wrong axis would raise.
                    if (axis > 2) continue;
                    sum += t2.derivative(x, y, 1, axis) + t2.curvature(x, y, 1, axis);
                    if (axis == 1) sum += t1.derivative(x, y, 1, 1) + t1.curvature(x, y, 1, 1);
                }
                sum += t1.spacing() + t2.spacing() + t3.spacing();
            }
        }
    }
    EXPECT_EQ(allocations.load(), before);
    // Using the sum also keeps the lookups from being discarded as unused.
    EXPECT_TRUE(std::isfinite(sum));
    // Bits 1 and 2 are both set, which proves that far points in x and in y were among the
    // lookups.
    EXPECT_EQ(t2.range_flags, 3);  // out-of-range lookups, logged, are among them
}

// ---- concurrency -----------------------------------------------------------------------

TYPED_TEST(LinearTableTest, ConcurrentLookupsGetTheSingleThreadAnswers) {
    using Real = typename TypeParam::value_type;
    const Fn f = [](double x, double y, double z) { return std::sin(x) * y + z * z - x * z; };
    TypeParam t2, t3;
    fill2(t2, {0, 0.3, 1, 1.8, 2.5, 4}, {0, 1, 1.5, 3}, f);
    fill3(t3, {0, 0.3, 1, 1.8, 2.5, 4}, {0, 1, 1.5, 3}, {-1, 0, 2}, f);
    constexpr int threads = 8, points = 400;
    // Thread p's points: its own stretch of the domain, off the nodes.
    auto point = [](int p, int n, int c) {
        // Thread and point number together give 3200 distinct steps, and the offset 0.37 keeps u
        // strictly between 0 and 1.
        const double u = (p * points + n + 0.37) / (threads * points);
        const double spans[3][2] = {{0.01, 3.99}, {0.02, 2.97}, {-0.98, 1.96}};
        // x crosses its span once over all the threads' points, while y and z wrap around 7.3 and
        // 3.1 times, so the coordinates do not move in step.
        const double w = std::fmod(u * (c == 0 ? 1 : c == 1 ? 7.3 : 3.1), 1.0);
        // Staying off the nodes matters: on a node the slope depends on the hint, which other
        // threads may be moving, while between nodes any starting hint leads to the same interval.
        return Real(spans[c][0] + w * (spans[c][1] - spans[c][0]));
    };
    auto run = [&](int p, std::vector<Real>& out) {
        for (int n = 0; n < points; ++n) {
            const Real x = point(p, n, 0), y = point(p, n, 1), z = point(p, n, 2);
            out.push_back(t2.evaluate(x, y, 0));
            // The axis changes with n, so slopes and curvatures along both axes are mixed with the
            // value lookups on the same tables.
            out.push_back(t2.derivative(x, y, 0, 1 + n % 2));
            out.push_back(t2.curvature(x, y, 0, 1 + n % 2));
            out.push_back(t3.evaluate(x, y, z));
            out.push_back(t3.derivative(x, y, z, 1 + n % 3));
        }
    };
    std::vector<std::vector<Real>> alone(threads), together(threads);
    // The reference run uses the same tables one stretch after another, before any thread is
    // started.
    for (int p = 0; p < threads; ++p) run(p, alone[p]);
    std::vector<std::thread> pool;
    // p is captured by value because the loop goes on changing it while the thread runs. The outer
    // vector already has its full size, and each thread appends to its own inner vector.
    for (int p = 0; p < threads; ++p) pool.emplace_back([&, p] { run(p, together[p]); });
    for (std::thread& th : pool) th.join();
    // The results must be equal bit for bit as numbers, with no tolerance: the hint may change
    // where a search starts but not the arithmetic.
    for (int p = 0; p < threads; ++p) EXPECT_EQ(alone[p], together[p]) << p;
    // The spans lie inside the axes, so a range bit here would mean that a thread had worked with
    // a wrong coordinate or interval.
    EXPECT_EQ(t2.range_flags, 0);
    EXPECT_EQ(t3.range_flags, 0);
}

}  // namespace
