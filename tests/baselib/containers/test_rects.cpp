// Rectangles and boxes: inclusion tests, widening, the printed forms, segment
// clipping in double, float and integer arithmetic, and the rectangle vectors.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "IntVectorTesting.h"
#include "MatrixTesting.h"
#include "containers/Rect.h"
#include "runtime/BString.h"
#include "runtime/ThreadContext.h"

namespace {

/// One clipping case against the rectangle (0,0)-(10,10). For result 4 the
/// out points mean nothing and are not compared.
struct ClipCase {
    const char* what;
    double sx, sy, ex, ey;
    // The code tells which ends were moved: 0 neither, 1 the start, 2 the end, 3 both, and 4 when
    // no part of the segment is inside.
    int result;
    double osx, osy, oex, oey;
};

// The last two cases need two cuts at one end. From (4,4) to (16,28) the bound x = 10 is met at y
// = 4 + 6 x 24 / 12 = 16, still outside, so y = 10 cuts again at x = 4 + 6 x 12 / 24 = 7. In
// above_the_corner the segment reaches x = 0 at y = 15, already over the top, hence 4. Touching a
// single corner still counts as a hit.
const ClipCase clip_cases[] = {
    {"inside", 2, 2, 8, 8, 0, 2, 2, 8, 8},
    {"start_left", -5, 5, 5, 5, 1, 0, 5, 5, 5},
    {"end_below", 5, 5, 5, -5, 2, 5, 5, 5, 0},
    {"through", -5, 5, 15, 5, 3, 0, 5, 10, 5},
    {"above_the_corner", -5, 5, 5, 25, 4, 0, 0, 0, 0},
    {"left_of_it", -5, -5, -1, 20, 4, 0, 0, 0, 0},
    {"along_the_left_bound", 0, 0, 0, 10, 0, 0, 0, 0, 10},
    {"touching_the_corner", -10, 0, 0, 10, 1, 0, 10, 0, 10},
    {"degenerate_inside", 3, 3, 3, 3, 0, 3, 3, 3, 3},
    {"degenerate_outside", 12, 3, 12, 3, 4, 0, 0, 0, 0},
    {"both_vertical", 5, -5, 5, 15, 3, 5, 0, 5, 10},
    {"diagonal_through_corners", -5, -5, 15, 15, 3, 0, 0, 10, 10},
    {"start_cut_twice", -5, -10, 5, 10, 1, 0, 0, 5, 10},
    {"end_cut_in_x_then_in_y", 4, 4, 16, 28, 2, 4, 4, 7, 10},
    {"start_cut_in_x_then_in_y", -2, 16, 6, 0, 1, 1, 10, 6, 0},
};

// One table drives the three arithmetic variants, so a new row is tested in double, float and
// integer form at once.
class Clip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(Clip, DoubleRectangle) {
    const ClipCase& c = GetParam();
    const DRect2 r{0, 0, 10, 10};
    // No expected out point has a coordinate of -1, so an out point that was left unwritten cannot
    // pass by chance.
    DPoint2 s{-1, -1}, e{-1, -1};
    // ASSERT stops the test on a wrong code, because the coordinates below mean something just for
    // the expected one.
    ASSERT_EQ(r.clip_segment(s, e, {c.sx, c.sy}, {c.ex, c.ey}), c.result);
    if (c.result == 4) return;
    EXPECT_EQ(s.x, c.osx);
    EXPECT_EQ(s.y, c.osy);
    EXPECT_EQ(e.x, c.oex);
    EXPECT_EQ(e.y, c.oey);
}

TEST_P(Clip, FloatRectangle) {
    const ClipCase& c = GetParam();
    const SRect2 r{0, 0, 10, 10};
    SPoint s{}, e{};
    const SPoint a{static_cast<float>(c.sx), static_cast<float>(c.sy)};
    const SPoint b{static_cast<float>(c.ex), static_cast<float>(c.ey)};
    ASSERT_EQ(r.clip_segment(s, e, a, b), c.result);
    if (c.result == 4) return;
    EXPECT_EQ(s.x, static_cast<float>(c.osx));
    EXPECT_EQ(s.y, static_cast<float>(c.osy));
    EXPECT_EQ(e.x, static_cast<float>(c.oex));
    EXPECT_EQ(e.y, static_cast<float>(c.oey));
}

TEST_P(Clip, IntegerRectangle) {
    const ClipCase& c = GetParam();
    for (double v : {c.sx, c.sy, c.ex, c.ey, c.osx, c.osy, c.oex, c.oey}) {
        // GTEST_SKIP returns from the test body, so a row with a fraction in any coordinate,
        // expected ones included, is not run against the integer rectangle. The present rows are
        // all whole numbers.
        if (v != static_cast<int>(v)) GTEST_SKIP() << "not an integer case";
    }
    const LRect2 r{0, 0, 10, 10};
    LPoint s{}, e{};
    const LPoint a{static_cast<int32_t>(c.sx), static_cast<int32_t>(c.sy)};
    const LPoint b{static_cast<int32_t>(c.ex), static_cast<int32_t>(c.ey)};
    ASSERT_EQ(r.clip_segment(s, e, a, b), c.result);
    if (c.result == 4) return;
    EXPECT_EQ(s.x, c.osx);
    EXPECT_EQ(s.y, c.osy);
    EXPECT_EQ(e.x, c.oex);
    EXPECT_EQ(e.y, c.oey);
}

// The generator turns the description into the test's name, and gtest requires those names to be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, Clip, ::testing::ValuesIn(clip_cases),
                         [](const auto& info) { return case_name(info.param.what); });

TEST(ClipSegment, IntegerQuotientsTruncateTowardZero) {
    const LRect2 r{0, 0, 10, 10};
    LPoint s{}, e{};
    // The differences are 7 and 10. The bound x = 0 lies 3 from the start, so y = 0 + 3 x 10 / 7 =
    // 4.
    EXPECT_EQ(r.clip_segment(s, e, {-3, 0}, {4, 10}), 1);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 4) << "30/7 truncates to 4";
    EXPECT_EQ(e.x, 4);
    EXPECT_EQ(e.y, 10);
    // The same segment reversed is cut at y = 5 instead of 4, as the quotient is now taken from
    // the other end. The true crossing is near 4.29, so integer results depend on the direction.
    EXPECT_EQ(r.clip_segment(s, e, {4, 10}, {-3, 0}), 2);
    EXPECT_EQ(s.x, 4);
    EXPECT_EQ(s.y, 10);
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.y, 5) << "10 + 40/(-7) = 10 - 5: toward zero, not down";
}

TEST(ClipSegment, IntegerCoordinatesBeyondThe32BitProduct) {
    // The diagonal y = x over four thousand million pixels: every product of
    // two differences exceeds 32 bits, the crossings are exact anyway.
    const LRect2 r{0, INT32_MIN, 1000, INT32_MAX};
    LPoint s{}, e{};
    // The y bounds span the whole 32-bit range, so just x = 0 and x = 1000 cut. The start moves by
    // 2000000000 x 4000000000 / 4000000000, whose product of 8e18 still fits a signed 64-bit
    // integer.
    ASSERT_EQ(r.clip_segment(s, e, {-2000000000, -2000000000}, {2000000000, 2000000000}), 3);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(e.x, 1000);
    EXPECT_EQ(e.y, 1000);
    // From one extreme corner to the other.
    const LRect2 mid{-1, -1, 1, 1};
    // The coordinate difference is 2^32 - 1, which does not fit in 32 bits itself. The start lies
    // 2^31 - 1 from the bound at -1, and the product of the two stays just below 2^63.
    ASSERT_EQ(mid.clip_segment(s, e, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}), 3);
    EXPECT_EQ(s.x, -1);
    EXPECT_EQ(s.y, -1);
    EXPECT_EQ(e.x, 1);
    EXPECT_EQ(e.y, 1);
}

TEST(ClipSegment, ClearedRectangleClipsEverythingAway) {
    DRect2 r;
    r.clear();
    DPoint2 s{}, e{};
    // Huge coordinates are included because a cleared rectangle must reject them as well as
    // ordinary ones; the end (3,4) stays the same throughout.
    for (const DPoint2& a : {DPoint2{0, 0}, DPoint2{-1e299, 5}, DPoint2{1e299, -1e299}}) {
        EXPECT_EQ(r.clip_segment(s, e, a, {3, 4}), 4);
    }
}

// ---- records ---------------------------------------------------------------------

TEST(Rects, ContainsIsInclusiveOnEveryBound) {
    const DRect2 d{0, 0, 10, 10};
    const SRect2 f{0, 0, 10, 10};
    const LRect2 l{0, 0, 10, 10};
    // The four corners come first, then points in the middle of an edge, so that each comparison
    // is met with equality.
    const double corners[][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}, {5, 0}, {10, 5}, {0, 7}};
    for (const auto& c : corners) {
        EXPECT_TRUE(d.contains(c[0], c[1]));
        EXPECT_TRUE(d.contains(DPoint2{c[0], c[1]}));
        EXPECT_TRUE(f.contains(SPoint{static_cast<float>(c[0]), static_cast<float>(c[1])}));
        EXPECT_TRUE(l.contains(LPoint{static_cast<int32_t>(c[0]), static_cast<int32_t>(c[1])}));
    }
    EXPECT_FALSE(d.contains(10.000001, 5));
    // There is no tolerance: a value as small as -1e-300 is already below the minimum of 0.
    EXPECT_FALSE(d.contains(5, -1e-300));
    EXPECT_FALSE(l.contains(11, 5));
    EXPECT_FALSE(f.contains(5.0f, 10.5f));

    const DRect3 box{0, 0, 0, 1, 2, 3};
    EXPECT_TRUE(box.contains(DPoint3{1, 2, 3}));
    EXPECT_TRUE(box.contains(0, 0, 0));
    EXPECT_FALSE(box.contains(0.5, 1, 3.5));
    const SRect3 sbox{0, 0, 0, 1, 2, 3};
    EXPECT_TRUE(sbox.contains(SPoint3{1, 2, 3}));
    EXPECT_FALSE(sbox.contains(1, 2, -0.5f));

    const DRect2 inverted{5, 5, 1, 1};
    EXPECT_FALSE(inverted.contains(3, 3)) << "a minimum above the maximum contains nothing";
}

TEST(Rects, ClearThenIncludeIsExactlyThePoint) {
    DRect2 r;
    r.clear();
    EXPECT_FALSE(r.contains(0, 0));
    // After clear the minimum lies above the maximum, so the first point must set both bounds on
    // each axis. No separate flag for an empty rectangle is needed.
    r.include({2, 3});
    EXPECT_EQ(r.xmin, 2.0);
    EXPECT_EQ(r.xmax, 2.0);
    EXPECT_EQ(r.ymin, 3.0);
    EXPECT_EQ(r.ymax, 3.0);
    // The point (-1,7) moves xmin and ymax; xmax = 2 and ymin = 3 already cover it and stay.
    r.include({-1, 7});
    EXPECT_EQ(r.xmin, -1.0);
    EXPECT_EQ(r.xmax, 2.0);
    EXPECT_EQ(r.ymin, 3.0);
    EXPECT_EQ(r.ymax, 7.0);

    DRect3 b;
    b.clear();
    EXPECT_FALSE(b.contains(0, 0, 0));
    b.include({1, 2, 3});
    b.include({0, 5, 3});
    EXPECT_EQ(b.xmin, 0.0);
    EXPECT_EQ(b.ymax, 5.0);
    EXPECT_EQ(b.zmin, 3.0);
    EXPECT_EQ(b.zmax, 3.0);
}

TEST(Rects, IncludeBoxOfAClearedBoxChangesNothing) {
    DRect3 box{0, 1, 2, 3, 4, 5};
    DRect3 empty;
    empty.clear();
    box.include_box(empty);
    const DRect3 same{0, 1, 2, 3, 4, 5};
    // A byte comparison is stricter than comparing values, as it would also tell -0.0 from 0.0. It
    // works because the record is six doubles, 48 bytes, with no padding between them.
    EXPECT_EQ(std::memcmp(&box, &same, sizeof box), 0);
    empty.include_box(box);
    EXPECT_EQ(std::memcmp(&empty, &same, sizeof box), 0) << "the cleared box becomes the other";

    DRect2 a{0, 0, 1, 1};
    // The bounds are merged one by one: xmin falls to -1 and ymax rises to 2, while ymin = 0 and
    // xmax = 1 already reach further than the added box.
    a.include_box({-1, 0.5, 0.5, 2});
    EXPECT_EQ(a.xmin, -1.0);
    EXPECT_EQ(a.ymin, 0.0);
    EXPECT_EQ(a.xmax, 1.0);
    EXPECT_EQ(a.ymax, 2.0);

    SRect2 f{0, 0, 1, 1};
    // The added box starts at x = 2, to the right of the old one. The result spans the gap, from
    // the old xmin of 0 to the new xmax of 4.
    f.include_box({2, -3, 4, 0});
    EXPECT_EQ(f.xmax, 4.0f);
    EXPECT_EQ(f.ymin, -3.0f);
    EXPECT_EQ(f.xmin, 0.0f);
    LRect2 l{0, 0, 1, 1};
    l.include_box({-5, 2, 0, 3});
    l.include({7, -7});
    EXPECT_EQ(l.xmin, -5);
    EXPECT_EQ(l.xmax, 7);
    EXPECT_EQ(l.ymin, -7);
    EXPECT_EQ(l.ymax, 3);
    SRect3 s{0, 0, 0, 1, 1, 1};
    s.include_box({0, 0, -2, 0, 0, 0});
    s.include({0, 3, 0});
    EXPECT_EQ(s.zmin, -2.0f);
    EXPECT_EQ(s.ymax, 3.0f);
}

TEST(Rects, XYOperationsLeaveZAlone) {
    DRect3 b{0, 0, -1, 1, 1, 1};
    b.include_xy({5, -5});
    EXPECT_EQ(b.xmax, 5.0);
    EXPECT_EQ(b.ymin, -5.0);
    EXPECT_EQ(b.zmin, -1.0);
    EXPECT_EQ(b.zmax, 1.0);
    // Unlike include_xy, this replaces the bounds instead of widening them: xmin goes up from 0 to
    // 10.
    b.set_xy({10, 20, 30, 40});
    EXPECT_EQ(b.xmin, 10.0);
    EXPECT_EQ(b.ymin, 20.0);
    EXPECT_EQ(b.xmax, 30.0);
    EXPECT_EQ(b.ymax, 40.0);
    EXPECT_EQ(b.zmin, -1.0);
    EXPECT_EQ(b.zmax, 1.0);
    SRect3 s{0, 0, 7, 0, 0, 8};
    s.include_xy({-1, 2});
    EXPECT_EQ(s.xmin, -1.0f);
    EXPECT_EQ(s.ymax, 2.0f);
    EXPECT_EQ(s.zmin, 7.0f);
    EXPECT_EQ(s.zmax, 8.0f);
}

TEST(Rects, PrintedForms) {
    // The digit count is a shared default that other printing uses too, so the old value is kept
    // and put back at the end. The checks are EXPECT, which does not leave the test early.
    const int saved = BString::set_default_digits(3);
    const DRect2 d{0, 1, 2, 3};
    const DRect3 b{0, 1, 2, 3, 4, 5};
    const SRect2 f{0.5f, 1, 2, 3};
    const SRect3 g{0, 1, 2, 3, 4, 5};
    const LRect2 l{-1, 2, 30, 40};
    // The last argument is the text that closes the line. Where it is left out, as for the float
    // and integer forms below, a line end is written.
    EXPECT_EQ(printed([&](FILE* x) { d.print(x, "window", ";\n"); }),
              "window ( 0.0, 1.0) ( 2.0, 3.0);\n");
    EXPECT_EQ(printed([&](FILE* x) { b.print(x, "box", ""); }),
              "box ( 0.0, 1.0, 2.0) ( 3.0, 4.0, 5.0)");
    EXPECT_EQ(printed([&](FILE* x) { f.print(x, "view"); }), "view ( 0.5, 1.0) ( 2.0, 3.0)\n");
    EXPECT_EQ(printed([&](FILE* x) { g.print(x, "g"); }), "g ( 0.0, 1.0, 2.0) ( 3.0, 4.0, 5.0)\n");
    EXPECT_EQ(printed([&](FILE* x) { l.print(x, "pix"); }), "pix (-1,2)(30,40)\n");
    BString::set_default_digits(saved);
}

// ---- rectangle vectors ----------------------------------------------------------------

/// Containers must leave the byte counter as they found it.
class RectVectors : public ByteBalanced {};

// The blank after the last minimum comes before the sign column of the first
// maximum, so the corners are two blanks apart.
TEST_F(RectVectors, PrintPutsTheBlankBetweenTheCorners) {
    DRect2Vector v;
    v.push({0, 1, 2, 3});
    v.push({-1, -2, 4, 5});
    EXPECT_EQ(printed([&](FILE* f) { v.print(f, "faces", 3); }),
              "\n        faces\n    1 ( 0.0, 1.0,  2.0, 3.0)\n    2 (-1.0,-2.0,  4.0, 5.0)\n");
    DRect3Vector w;
    w.push({0, 1, 2, 3, 4, 5});
    EXPECT_EQ(printed([&](FILE* f) { w.print(f, "boxes", 3); }),
              "\n        boxes\n    1 ( 0.0, 1.0, 2.0,  3.0, 4.0, 5.0)\n");
    // An empty vector still prints its title, but no rows follow.
    EXPECT_EQ(printed([&](FILE* f) { DRect3Vector().print(f, "none", 3); }), "\n        none\n");

    char expect[128];
    // The brackets hold length, limit and storage address. The address changes from run to run, so
    // the expected text is built from the live pointer.
    std::snprintf(expect, sizeof expect, "a DRect2Vector(2,8,%p)b", static_cast<void*>(v.data));
    EXPECT_EQ(printed([&](FILE* f) { v.print_info(f, "a", "b"); }), expect);
    std::snprintf(expect, sizeof expect, "a DRect3Vector(1,8,%p)b", static_cast<void*>(w.data));
    EXPECT_EQ(printed([&](FILE* f) { w.print_info(f, "a", "b"); }), expect);
}

TEST_F(RectVectors, CommonSetOnWholeRecords) {
    DRect3Vector v;
    // The ninth push finds the first limit of 8 full and grows it to 8 x 5 / 4 + 8 = 18. The
    // counter then holds 19 records of 48 bytes, slot 0 included.
    for (int k = 1; k <= 9; ++k) v.push({0, 0, 0, double(k), 0, 0});
    EXPECT_EQ(v.limit, 18);
    EXPECT_EQ(ctx->bytes, 19 * 48);
    // Inserting at 1 shifts the nine records up, so position 3 holds the one with xmax = 2.
    // Removing it leaves the new record, then 1, 3 and so on up to 9.
    v.insert_at(1, {1, 1, 1, 1, 1, 1});
    v.remove_at(3);
    EXPECT_EQ(v.length, 9);
    EXPECT_EQ(v[1].zmin, 1.0);
    EXPECT_EQ(v[2].xmax, 1.0);
    EXPECT_EQ(v[3].xmax, 3.0);
    const DRect3 last = v.pop();
    EXPECT_EQ(last.xmax, 9.0);
    const DRect3 first = v.shift();
    EXPECT_EQ(first.ymax, 1.0);

    DRect2Vector empty;
    // Popping or shifting an empty vector is allowed and answers a record of zeros.
    const DRect2 zero = empty.pop();
    EXPECT_EQ(zero.xmin, 0.0);
    EXPECT_EQ(zero.ymax, 0.0);
    EXPECT_EQ(empty.shift().xmax, 0.0);

    DRect2Vector owner;
    owner.create(2, 2);
    DRect2Vector view;
    view.data = owner.data;
    view.length = view.limit = 2;
    // With ref set, the vector refuses to resize or free storage that belongs to another. Length
    // equals limit so that the push needs to grow and reaches this check.
    view.ref = 1;
    EXPECT_EQ(error_message([&] { view.push({}); }), "Illegal DRect2Vector Reference Resize");
    EXPECT_EQ(error_message([&] { view.release(); }), "Illegal DRect2Vector Reference Release");
    // The view is detached by hand before both vectors go out of scope, which leaves the array to
    // its owner alone.
    view.data = nullptr;
    view.length = view.limit = 0;
    view.ref = 0;
}

}  // namespace
