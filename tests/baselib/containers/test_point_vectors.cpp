// Point vectors of the double, float and integer families and their nested
// forms: growth and accounting, the record-wise operations, the sort by one
// coordinate, finding a near point, interpolation and the printed forms.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "IntVectorTesting.h"
#include "MatrixTesting.h"
#include "LogCapture.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/LPointVector.h"
#include "containers/LVector.h"
#include "containers/SPointVector.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

namespace {

/// Containers must leave the byte counter as they found it.
class PointVectors : public ByteBalanced {};

/// Points an empty vector at the storage of another, as reference users do.
template <class V>
void make_reference(V& view, V& of) {
    // The view must own nothing beforehand, because its data pointer is overwritten without a
    // release. Setting `ref` marks the storage as belonging to someone else, which makes the view
    // refuse to resize or release it.
    view.data = of.data;
    view.length = of.length;
    view.limit = of.limit;
    view.ref = 1;
}

// Detaches the view without touching the shared storage, so that only the owner still holds it.
// The tests call this before a view goes out of scope; clearing `ref` as well leaves an ordinary
// empty vector behind.
template <class V>
void drop_reference(V& view) {
    view.data = nullptr;
    view.length = 0;
    view.limit = 0;
    view.ref = 0;
}

std::vector<int> indices(const LVector& v) {
    // Elements run from 1 to `length`, so the copy starts one past `data` and skips slot 0. The
    // vector must already have storage.
    return std::vector<int>(v.data + 1, v.data + 1 + v.length);
}

void push_all(DPoint2Vector& v, std::initializer_list<DPoint2> list) {
    for (const DPoint2& p : list) v.push(p);
}

// ---- records ---------------------------------------------------------------

TEST(PointRecords, ArePackedInComponentOrder) {
    // Three 4-byte components without gaps put `z` at byte 8; padding or a reordered member would
    // move it.
    EXPECT_EQ(offsetof(SPoint3, z), 8u);
    EXPECT_EQ(offsetof(SPoint4, w), 12u);
    EXPECT_EQ(offsetof(LPoint3, z), 8u);
    EXPECT_EQ(offsetof(LPoint4, w), 12u);
    EXPECT_EQ(sizeof(LPoint), 8u);
}

TEST(PointRecords, IntegerPrintersPadEachComponentAndEndNoLine) {
    const LPoint p{3, -12};
    const LPoint3 q{1, 22, 333};
    const LPoint4 r{1, 2, 3, 4};
    // The width applies to each component separately, so -12 gets one leading space in a field of
    // four.
    EXPECT_EQ(printed([&](FILE* f) { p.print(f, "p", 4); }), "p(   3, -12)");
    EXPECT_EQ(printed([&](FILE* f) { q.print(f, "", 3); }), "(  1, 22,333)");
    // Width 0 adds no padding at all.
    EXPECT_EQ(printed([&](FILE* f) { r.print(f, "r=", 0); }), "r=(1,2,3,4)");
}

// ---- growth, accounting, storage rules ---------------------------------------

/// Pushes into an empty vector and checks the limits of the growth rule and
/// the bytes counted for (limit + 1) records.
template <class V>
void expect_growth(ThreadContext* ctx) {
    // Each count after the first is one more than the limit before it, so it is the push that
    // forces the next growth. The four limits fit n + n/4 + 7 with integer division: for 19
    // pushes, 19 + 4 + 7 = 30.
    const struct { int pushes, limit; } cases[] = {{1, 8}, {9, 18}, {19, 30}, {31, 45}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pushes << " pushes");
        // Declared inside the loop so that its storage is gone before the next case; otherwise the
        // byte count below would include earlier vectors.
        V v;
        typename V::value_type r{};
        // A push answers the new length, which is also the index of the new record.
        for (int k = 1; k <= c.pushes; ++k) EXPECT_EQ(v.push(r), k);
        EXPECT_EQ(v.length, c.pushes);
        EXPECT_EQ(v.limit, c.limit);
        // The extra record is slot 0, which is allocated though records count from 1. One push of
        // a 16-byte record therefore costs 9 * 16 = 144 bytes.
        EXPECT_EQ(ctx->bytes, static_cast<int64_t>(c.limit + 1) * sizeof(typename V::value_type));
    }
}

TEST_F(PointVectors, PushesGrowByTheAppendRuleInEveryFamily) {
    expect_growth<DPoint2Vector>(ctx);
    expect_growth<DPoint3Vector>(ctx);
    expect_growth<DPoint4Vector>(ctx);
    expect_growth<SPointVector>(ctx);
    expect_growth<SPoint3Vector>(ctx);
    expect_growth<SPoint4Vector>(ctx);
    expect_growth<LPointVector>(ctx);
    expect_growth<LPoint3Vector>(ctx);
}

TEST_F(PointVectors, CreateAndGrowthGiveZeroRecords) {
    DPoint3Vector v;
    v.create(2, 4);
    // The loop runs past the length of 2 up to the limit of 4 and includes slot 0, so unused slots
    // must be zero too.
    for (int k = 0; k <= 4; ++k) {
        EXPECT_EQ(v[k].x, 0.0);
        EXPECT_EQ(v[k].z, 0.0);
    }
    v.fill({1, 2, 3});
    v.resize(10, 0);
    EXPECT_EQ(v[2].z, 3.0) << "resize keeps the records";
    EXPECT_EQ(v[3].x, 0.0) << "new records are zero";
    EXPECT_EQ(v[10].y, 0.0);
    // The resize to 10 with a second argument of 0 leaves no spare room: ten records and slot 0 at
    // 24 bytes each make 264 bytes.
    EXPECT_EQ(ctx->bytes, 11 * 24);
}

TEST_F(PointVectors, ReferencesRefuseResizeAndRelease) {
    DPoint2Vector owner;
    owner.create(3, 3);
    DPoint2Vector view;
    make_reference(view, owner);
    {
        // The refused resize also writes to the log, so the capture has to be in place before the
        // call and stay alive until the text has been checked.
        LogCapture log;
        std::string message;
        try {
            view.resize(5, 0);
        } catch (const RTException& e) {
            // The text is copied into a string that outlives the handler, because the exception
            // object ends with it.
            message = e.message.get();
        }
        EXPECT_EQ(message, "Illegal DPoint2Vector Reference Resize");
        EXPECT_NE(log.text().find("RESIZE "), std::string::npos);
        // The log gives the requested length and limit first, then those the vector had, here 3
        // and 3.
        EXPECT_NE(log.text().find("(5,0) was (3,3,"), std::string::npos);
    }
    EXPECT_EQ(error_message([&] { view.release(); }), "Illegal DPoint2Vector Reference Release");
    // The operations that must grow fail the same way; in place they work.
    EXPECT_EQ(error_message([&] { view.push({1, 1}); }), "Illegal DPoint2Vector Reference Resize");
    view.fill({7, 8});
    // The fill went through the view, yet the owner sees it, since both use the same records.
    EXPECT_EQ(owner[3].y, 8.0);
    drop_reference(view);

    LPoint3Vector lowner;
    lowner.create(1, 1);
    LPoint3Vector lview;
    make_reference(lview, lowner);
    // The owner's only record is zero, so {1, 2, 3} finds no match and would have to be appended
    // to a full vector.
    EXPECT_EQ(error_message([&] {
                  lview.push_unique({1, 2, 3});
              }),
              "Illegal LPoint3Vector Reference Resize");
    EXPECT_EQ(lview.push_unique({0, 0, 0}), 1) << "a match needs no growth";
    drop_reference(lview);
}

TEST_F(PointVectors, MoveCarriesStorageAndReferenceBits) {
    SPointVector a("a", ThreadIndex(0));
    a.push({1, 2});
    a.push({3, 4});
    SPointVector b("b", ThreadIndex(0));
    b.push({9, 9});
    // The move takes over a's block instead of copying records, so b's own block has to be
    // released first or its bytes would stay counted.
    b.move(a);
    EXPECT_EQ(b.length, 2);
    EXPECT_EQ(b[2].x, 3.0f);
    EXPECT_STREQ(b.name, "b") << "names stay";
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.limit, 0);
    // The source gives up its pointer along with its length and limit, so the block never has two
    // owners.
    EXPECT_EQ(a.data, nullptr);
    // Either vector had grown to limit 8, which is 9 records of 8 bytes. One block of 72 bytes
    // must remain, where a leak would show 144.
    EXPECT_EQ(ctx->bytes, 9 * 8) << "b's old storage released";

    SPointVector view;
    make_reference(view, b);
    SPointVector target;
    target.move(view);
    // The reference mark must travel with the pointer; without it the target would treat b's
    // storage as its own and could release it.
    EXPECT_EQ(target.ref, 1);
    EXPECT_EQ(error_message([&] { target.resize(1, 0); }), "Illegal SPointVector Reference Resize");
    EXPECT_EQ(error_message([&] { target.release(); }), "Illegal SPointVector Reference Release");
    // Only the target needs detaching, because the move has already emptied `view`.
    drop_reference(target);
}

TEST_F(PointVectors, AssignmentGrowsOnlyWhenTheLimitIsShort) {
    LPointVector a;
    for (int k = 1; k <= 5; ++k) a.push({k, -k});
    LPointVector b;
    b.create(1, 2);
    b = a;
    EXPECT_EQ(b.length, 5);
    // Five records do not fit in a limit of 2, so the target grows to the source's limit of 8, not
    // merely to the length of 5.
    EXPECT_EQ(b.limit, a.limit);
    EXPECT_EQ(b[5].y, -5);
    LPointVector c;
    c.create(0, 20);
    c = a;
    // A limit of 20 already holds five records, so the storage is kept and only the length and
    // contents change.
    EXPECT_EQ(c.limit, 20);
    EXPECT_EQ(c[4].x, 4);
    // Self-assignment must leave the records in place; releasing the target before copying would
    // destroy the source.
    c = c;
    EXPECT_EQ(c.length, 5);
}

// ---- record-wise operations --------------------------------------------------

TEST_F(PointVectors, LoadFillAndThePushFamily) {
    const DPoint4 table[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    DPoint4Vector v;
    // The C array counts from 0 and the vector from 1, so table[0] becomes record 1.
    v.load(table, 3);
    EXPECT_EQ(v.length, 3);
    EXPECT_EQ(v.limit, 3) << "load resizes with limit -1";
    EXPECT_EQ(v[1].x, 1.0);
    EXPECT_EQ(v[3].w, 12.0);
    v.load(table, 3);  // same length: no resize, same storage
    EXPECT_EQ(v.limit, 3);
    EXPECT_EQ(v.push2(table[0], table[1]), 5);
    EXPECT_EQ(v.push3(table[0], table[1], table[2]), 8);
    EXPECT_EQ(v.push4(table[0], table[1], table[2], table[0]), 12);
    EXPECT_EQ(v.push5(table[0], table[1], table[2], table[0], table[1]), 17);
    // The last push5 ended with table[1], whose `y` is 6.
    EXPECT_EQ(v[17].y, 6.0);
    // Records of the vector itself, pushed across a growth of its storage.
    DPoint4Vector own;
    own.push({1, 0, 0, 0});
    own.push({2, 0, 0, 0});
    for (int k = 0; k < 8; ++k) own.push5(own[1], own[2], own[1], own[2], own[2]);
    // Two records plus eight rounds of five make 42. The last round fills 38 to 42 with the `x`
    // values 1, 2, 1, 2, 2, which gives the two values checked next.
    EXPECT_EQ(own.length, 42);
    EXPECT_EQ(own[41].x, 2.0);
    EXPECT_EQ(own[38].x, 1.0);
    v.fill({0, 0, 0, -1});
    EXPECT_EQ(v[1].w, -1.0);
    EXPECT_EQ(v[17].w, -1.0);
}

TEST_F(PointVectors, AppendPopAndShift) {
    DPoint2Vector a;
    push_all(a, {{1, 1}, {2, 2}, {3, 3}});
    DPoint2Vector empty;
    // Appending an empty vector answers 0 rather than the unchanged length 3, so the answer cannot
    // be used as the length in that case.
    EXPECT_EQ(a.append(empty), 0);
    EXPECT_EQ(a.length, 3);
    // The source length must be fixed before copying starts, since source and target are one
    // vector and its length changes during the call.
    EXPECT_EQ(a.append(a), 6) << "appending itself doubles it";
    EXPECT_EQ(a[6].x, 3.0);

    // A shift takes record 1 and moves the rest down by one: 1, 2, 3, 1, 2, 3 becomes 2, 3, 1, 2,
    // 3.
    DPoint2 first = a.shift();
    EXPECT_EQ(first.x, 1.0);
    EXPECT_EQ(a.length, 5);
    EXPECT_EQ(a[1].x, 2.0);
    DPoint2 last = a.pop();
    EXPECT_EQ(last.y, 3.0);
    EXPECT_EQ(a.length, 4);

    // Popping an empty vector is no error; it answers a zero record.
    DPoint3 z = DPoint3Vector().pop();
    EXPECT_EQ(z.x, 0.0);
    EXPECT_EQ(z.z, 0.0);
    LPoint3Vector none;
    LPoint3 s = none.shift();
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(none.length, 0);
}

TEST_F(PointVectors, InsertAtAndRemoveAt) {
    LPoint3Vector v;
    for (int k = 1; k <= 4; ++k) v.push({k, k, k});
    v.insert_at(2, {9, 9, 9});
    EXPECT_EQ(v.length, 5);
    const int expect_x[] = {1, 9, 2, 3, 4};
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(v[k].x, expect_x[k - 1]);
    v.insert_at(40, {7, 0, 0});
    EXPECT_EQ(v.length, 6);
    EXPECT_EQ(v[6].x, 7) << "beyond the length appends";
    // Making room moves the records up, so the slot the argument refers to would then hold the old
    // record 5 with `x` 4. The value has to be taken before the shift for 7 to arrive at the
    // front.
    v.insert_at(1, v[6]);  // a record of the vector itself
    EXPECT_EQ(v[1].x, 7);
    EXPECT_EQ(v[7].x, 7);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message.
    EXPECT_EQ(error_message([&] { v.insert_at(0, {1, 1, 1}); }).rfind("Index Error", 0), 0u);
    EXPECT_EQ(v.length, 7) << "a refused insert changes nothing";

    v.remove_at(2);
    EXPECT_EQ(v.length, 6);
    EXPECT_EQ(v[2].x, 9);
    // Unlike an insert at 0, a removal outside 1 to `length` is ignored without an error. The
    // value 7 is the first index past the end.
    for (int bad : {0, -1, 7, 100}) v.remove_at(bad);
    EXPECT_EQ(v.length, 6);
    // Removing the last record has nothing to move down; it only shortens the vector.
    v.remove_at(6);
    EXPECT_EQ(v.length, 5);
    EXPECT_EQ(v[5].x, 4);
}

// ---- ordering by a coordinate -------------------------------------------------

struct SortCase {
    const char* what;
    std::vector<double> keys;
    // Positions counted from 1, listed by ascending key: keys 3, 1, 2 give 2, 3, 1.
    std::vector<int> order;
};

class SortIndex : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortIndex, HeapSortOfTheKeys) {
    const SortCase& c = GetParam();
    DPoint2Vector byx;
    SPointVector byy;
    LPointVector ints;
    for (double k : c.keys) {
        // The other coordinate is the negated key, so sorting by the wrong one would reverse the
        // order and fail.
        byx.push({k, -k});
        byy.push({0, static_cast<float>(k)});
        // The keys in the table are whole numbers, so the conversion to integer loses nothing and
        // the three families can share one expected order.
        ints.push({static_cast<int32_t>(k), 0});
    }
    LVector index;
    byx.sort_index(index, 1);
    EXPECT_EQ(indices(index), c.order);
    // The index vector is reused without clearing, so each sort must rebuild it completely.
    byy.sort_index(index, 2);
    EXPECT_EQ(indices(index), c.order);
    ints.sort_index(index, 1);
    EXPECT_EQ(indices(index), c.order);
}

// Heap sort is not stable, and the expected orders include how it leaves ties: keys 2, 1, 2, 1
// give 2, 4, 3, 1, with the two larger keys reversed. Another sort method could be correct by key
// and still fail here.
INSTANTIATE_TEST_SUITE_P(Cases, SortIndex,
                         ::testing::Values(SortCase{"one", {5}, {1}},
                                           SortCase{"equal_pair", {4, 4}, {2, 1}},
                                           SortCase{"three_one_two", {3, 1, 2}, {2, 3, 1}},
                                           SortCase{"descending", {5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}},
                                           SortCase{"ties", {2, 1, 2, 1}, {2, 4, 3, 1}}),
                         [](const auto& info) { return case_name(info.param.what); });

TEST_F(PointVectors, SortIndexAxisOneIsXEveryOtherAxisIsY) {
    DPoint3Vector v;
    v.push({3, 10, -1});
    v.push({1, 30, -2});
    v.push({2, 20, -3});
    LVector index;
    v.sort_index(index, 1);
    EXPECT_EQ(indices(index), (std::vector<int>{2, 3, 1}));
    // Axis 3 does not select `z`: the keys -1, -2, -3 would give 3, 2, 1, while `y` with 10, 30,
    // 20 gives 1, 3, 2. Values outside the axes, such as 0 and -7, fall back to `y` as well.
    for (int axis : {0, 2, 3, -7}) {
        v.sort_index(index, axis);
        EXPECT_EQ(indices(index), (std::vector<int>{1, 3, 2})) << "axis " << axis;
    }
    SPoint4Vector s;
    s.push({0, 2, 0, -5});
    s.push({0, 1, 0, 5});
    // Sorting by `w` would give 1, 2, because -5 comes before 5; the expected 2, 1 comes from `y`.
    s.sort_index(index, 4);
    EXPECT_EQ(indices(index), (std::vector<int>{2, 1})) << "the fourth component is no key";
}

TEST_F(PointVectors, SortIndexShapesTheIndexVector) {
    LVector index;
    index.create(5, 9);
    DPoint2Vector empty;
    // An empty source still sets the index length to 0, so no stale entries remain from the
    // earlier five.
    empty.sort_index(index, 1);
    EXPECT_EQ(index.length, 0);
    EXPECT_EQ(index.limit, 9) << "resize never shrinks";

    // A long sequence of pseudo-random keys comes out as an ordered permutation.
    LPoint3Vector v;
    unsigned seed = 12345;
    for (int k = 0; k < 500; ++k) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same in every run.
        seed = seed * 1103515245u + 12345u;
        // The shift by 20 leaves 12 bits, so the value is not negative and the remainder lies in 0
        // to 96. With 500 records over 97 possible keys, ties are certain.
        v.push({static_cast<int32_t>(seed >> 20) % 97, 0, k});
    }
    v.sort_index(index, 1);
    ASSERT_EQ(index.length, 500);
    // One entry more than the records, because the indices run from 1 to 500.
    std::vector<bool> seen(501, false);
    for (int k = 1; k <= 500; ++k) {
        // The range checks are ASSERTs because they must stop the test before a bad index is used
        // on `seen`.
        ASSERT_GE(index[k], 1);
        ASSERT_LE(index[k], 500);
        EXPECT_FALSE(seen[index[k]]);
        seen[index[k]] = true;
        if (k > 1) {
            EXPECT_LE(v[index[k - 1]].x, v[index[k]].x);
        }
    }

    LVector target;
    target.create(2, 2);
    LVector view;
    make_reference(view, target);
    // The view has room for two entries and the sort needs 500, so it must resize the index and is
    // refused.
    EXPECT_EQ(error_message([&] { v.sort_index(view, 1); }), "Illegal LVector Reference Resize");
    drop_reference(view);
}

// ---- finding a near point ------------------------------------------------------

TEST_F(PointVectors, PushUniqueDoubleIsStrict) {
    DPoint2Vector v;
    push_all(v, {{1, 1}, {2, 2}});
    // The comparison is a strict less-than, and a difference of 0 is not less than 0, so even an
    // identical point is appended.
    EXPECT_EQ(v.push_unique({1, 1}, 0), 3) << "tolerance 0 matches nothing";
    // These values are exact in binary, so the difference is exactly 0.25 and the test hits the
    // boundary without rounding.
    EXPECT_EQ(v.push_unique({2.25, 1.75}, 0.25), 4)
        << "a difference equal to the tolerance is no match";
    // Record 4 at (2.25, 1.75) is nearer, but record 2 is already within 0.2 and the lowest
    // matching index is the answer, not the nearest point.
    EXPECT_EQ(v.push_unique({2.2, 1.8}, 0.25), 2);
    EXPECT_EQ(v.length, 4);

    DPoint3Vector w;
    w.push({0, 0, 0});
    w.push({0.1, 0, 0});
    EXPECT_EQ(w.push_unique({0.05, 0, 0}, 0.2), 1) << "the lower index wins";
    // `x` and `y` match both records, but the `z` difference of 0.3 exceeds 0.2, so the point is
    // new.
    EXPECT_EQ(w.push_unique({0.05, 0, 0.3}, 0.2), 3) << "every component must match";
}

TEST_F(PointVectors, PushUniqueFloatIsInclusiveInSinglePrecision) {
    SPointVector v;
    v.push({1, 1});
    v.push({2, 2});
    // The float family compares with less-than-or-equal, the opposite of the double family at the
    // boundary.
    EXPECT_EQ(v.push_unique({2, 2}, 0), 2) << "tolerance 0 finds the identical point";
    EXPECT_EQ(v.push_unique({2.25f, 1.75f}, 0.25f), 2)
        << "a difference equal to the tolerance matches";
    // From record 2 the `x` difference is 0.5, outside the tolerance, so the point is appended as
    // record 3.
    EXPECT_EQ(v.push_unique({2.5f, 2}, 0.25f), 3);
    // 1 + 2^-23 and 1 differ by exactly 2^-23 in float: inside that tolerance.
    const float up = 1.0f + 1.0f / 8388608.0f;
    EXPECT_EQ(v.push_unique({up, 1}, 1.0f / 8388608.0f), 1);

    SPoint4Vector q;
    q.push({1, 2, 3, 4});
    EXPECT_EQ(q.push_unique({1, 2, 3, 4}, 0), 1);
    EXPECT_EQ(q.push_unique({1, 2, 3, 4.5f}, 0.25f), 2) << "the fourth component counts";
}

TEST_F(PointVectors, PushUniqueIntegerNeedsAllThreeEqual) {
    LPoint3Vector v;
    v.push({1, 2, 3});
    EXPECT_EQ(v.push_unique({1, 2, 3}), 1);
    EXPECT_EQ(v.push_unique({1, 2, 4}), 2);
    EXPECT_EQ(v.push_unique({3, 2, 1}), 3);
    // The point appended two calls earlier is now found, so the length does not grow again.
    EXPECT_EQ(v.push_unique({1, 2, 4}), 2);
}

// ---- interpolation ----------------------------------------------------------------

TEST_F(PointVectors, InterpolateHoldsTheEndsAndBlendsInside) {
    DPoint3Vector v;
    v.push({0, 0, 0});
    v.push({2, 4, 6});
    v.push({4, 0, -2});
    DVector params;
    params.push(1);
    params.push(2);
    params.push(4);

    // Parameters outside the table are not extrapolated: -5 gives the first record and 99 the
    // last. The null second argument means that no search hint is kept.
    const DPoint3 below = v.interpolate(params, nullptr, -5);
    EXPECT_EQ(below.x, 0.0);
    EXPECT_EQ(below.y, 0.0) << "record 1 exactly, though record 2 differs";
    const DPoint3 above = v.interpolate(params, nullptr, 99);
    EXPECT_EQ(above.z, -2.0);
    const DPoint3 mid = v.interpolate(params, nullptr, 3);  // halfway between params 2 and 3
    // The weight is (3 - 2) / (4 - 2) = 0.5 between records 2 and 3, so `x` goes from 2 to 3, `y`
    // from 4 to 2 and `z` from 6 to 2.
    EXPECT_EQ(mid.x, 3.0);
    EXPECT_EQ(mid.y, 2.0);
    EXPECT_EQ(mid.z, 2.0);
    const DPoint3 start = v.interpolate(params, nullptr, 1);
    EXPECT_EQ(start.x, 0.0);
    const DPoint3 end = v.interpolate(params, nullptr, 4);
    EXPECT_EQ(end.x, 4.0);
    EXPECT_EQ(end.z, -2.0);
}

TEST_F(PointVectors, InterpolateReproducesALineExactly) {
    // Points on p(s) = (1 + 2s, -3s, 0.5s, 4 - s) at s = 0, 0.5, 1, ..., 5:
    // linear interpolation between samples of a line is the line itself, to
    // within a few rounding errors of the blend.
    DPoint4Vector v;
    DVector params;
    for (int k = 0; k <= 10; ++k) {
        const double s = 0.5 * k;
        v.push({1 + 2 * s, -3 * s, 0.5 * s, 4 - s});
        params.push(s);
    }
    // Zero names no interval, so the first call must cope with a hint that is not yet valid. The
    // same variable is then passed to each call and updated by it.
    int hint = 0;
    for (int k = 0; k <= 100; ++k) {
        const double s = 0.05 * k;
        const DPoint4 p = v.interpolate(params, &hint, s);
        const double tol = 1e-14 * 8;  // a few ulps of values up to 15
        EXPECT_NEAR(p.x, 1 + 2 * s, tol) << s;
        EXPECT_NEAR(p.y, -3 * s, tol) << s;
        EXPECT_NEAR(p.z, 0.5 * s, tol) << s;
        EXPECT_NEAR(p.w, 4 - s, tol) << s;
        EXPECT_GE(hint, 1);
        // Eleven samples form ten intervals, so a usable hint lies between 1 and 10.
        EXPECT_LE(hint, 10);
    }
}

TEST_F(PointVectors, InterpolateGuardsItsTable) {
    DPoint3Vector v;
    const DPoint3 none = v.interpolate(DVector(), nullptr, 1);
    EXPECT_EQ(none.x, 0.0) << "an empty vector gives the zero point";
    v.push({1, 1, 1});
    v.push({3, 3, 3});
    DVector shorter;
    shorter.push(0);
    // The first number is the length of the parameter table and the second that of the vector.
    EXPECT_EQ(error_message([&] { v.interpolate(shorter, nullptr, 0.5); }),
              "Length Error 1:2 in DPoint3Vector::interpolate");
    // A table longer than the vector: at its last own parameter the result is
    // the last record, never one beyond it.
    DVector longer;
    // Only the first two parameters have a record; 2 and 3 are surplus.
    for (double s : {0.0, 1.0, 2.0, 3.0}) longer.push(s);
    const DPoint3 at_end = v.interpolate(longer, nullptr, 1.0);
    EXPECT_EQ(at_end.x, 3.0);
    DPoint3Vector single;
    single.push({5, 6, 7});
    DVector one;
    one.push(2);
    // A single record has no interval to blend over, so the lookup must answer that record without
    // reading a second one.
    EXPECT_EQ(single.interpolate(one, nullptr, 2).y, 6.0);
}

// ---- printed forms ------------------------------------------------------------------

TEST_F(PointVectors, DoublePrintersWriteOneLinePerRecord) {
    DPoint2Vector p;
    p.push({1, 2});
    // The width also sets the precision: 8 gives six decimals, 4 gives two and 3 gives one, which
    // is the width less 2. One further column holds the sign.
    EXPECT_EQ(printed([&](FILE* f) { p.print(f, "P", 8); }),
              "\n        P\n    1 ( 1.000000, 2.000000)\n");
    // This form starts without the blank line and adds the number of records after the title.
    EXPECT_EQ(printed([&](FILE* f) { p.print_count(f, "P", 8); }),
              "        P [1]\n    1 ( 1.000000, 2.000000)\n");

    DPoint3Vector q;
    q.push({1, -2, 0.5});
    q.push({0, 0, 0});
    EXPECT_EQ(printed([&](FILE* f) { q.print(f, "Q", 4); }),
              "\n        Q\n    1 ( 1.00,-2.00, 0.50)\n    2 ( 0.00, 0.00, 0.00)\n");

    DPoint4Vector r;
    r.push({1, 2, 3, 4});
    EXPECT_EQ(printed([&](FILE* f) { r.print(f, "R", 3); }),
              "\n        R\n    1 ( 1.0, 2.0, 3.0, 4.0)\n");
    // An empty vector still prints its title, followed by no records.
    EXPECT_EQ(printed([&](FILE* f) { DPoint4Vector().print(f, "E", 3); }), "\n        E\n");
}

TEST_F(PointVectors, FloatPrintersWidenToDouble) {
    SPointVector a;
    a.push({0.5f, -1});
    SPoint3Vector b;
    b.push({1, 2, 3});
    SPoint4Vector c;
    c.push({1, 2, 3, 0.5f});
    EXPECT_EQ(printed([&](FILE* f) { a.print(f, "A", 3); }), "\n        A\n    1 ( 0.5,-1.0)\n");
    EXPECT_EQ(printed([&](FILE* f) { b.print(f, "B", 3); }),
              "\n        B\n    1 ( 1.0, 2.0, 3.0)\n");
    EXPECT_EQ(printed([&](FILE* f) { c.print(f, "C", 3); }),
              "\n        C\n    1 ( 1.0, 2.0, 3.0, 0.5)\n");
    // 0.1f is not 0.1: widening shows its double value.
    SPointVector d;
    d.push({0.1f, 0});
    // The title line takes 11 characters, the record number with its parenthesis 7 and the sign
    // column 1, so the digits start at offset 19. Width 12 shows ten decimals, enough to reveal
    // the float's rounding.
    EXPECT_EQ(printed([&](FILE* f) { d.print(f, "D", 12); }).substr(19, 12), "0.1000000015");
}

TEST_F(PointVectors, IntegerPrintersUseTheFieldWidth) {
    LPointVector a;
    a.push({1, -20});
    a.push({300, 4});
    // Integers get no extra sign column: the minus of -20 counts within the width of 4.
    EXPECT_EQ(printed([&](FILE* f) { a.print(f, "A", 4); }),
              "\n        A\n    1 (   1, -20)\n    2 ( 300,   4)\n");
    LPoint3Vector b;
    for (int k = 1; k <= 10; ++k) b.push({k, 2 * k, 3 * k});
    const std::string text = printed([&](FILE* f) { b.print(f, "B", 2); });
    // The record number is padded to five columns, so 10 has one leading space fewer than 1 to 9.
    EXPECT_NE(text.find("\n   10 (10,20,30)\n"), std::string::npos);
    EXPECT_EQ(text.rfind("\n        B\n    1 ( 1, 2, 3)\n", 0), 0u);
}

TEST_F(PointVectors, PrintInfoNamesTheClass) {
    DPoint2Vector a;
    a.push({1, 1});
    char expect[128];
    // The address differs from run to run, so the expected text is built with the same %p
    // conversion instead of being written out.
    std::snprintf(expect, sizeof expect, "<< DPoint2Vector(1,8,%p)>>", static_cast<void*>(a.data));
    EXPECT_EQ(printed([&](FILE* f) { a.print_info(f, "<<", ">>"); }), expect);
    DPoint3Vector b;
    b.ref = 1;  // a reference to nothing
    std::snprintf(expect, sizeof expect, "x DPoint3Vector(0,0,%p)y", static_cast<void*>(nullptr));
    EXPECT_EQ(printed([&](FILE* f) { b.print_info(f, "x", "y"); }), expect)
        << "no separate form for a reference";
    // The mark was set by hand and has to be taken back, so that `b` goes out of scope as an
    // ordinary empty vector.
    b.ref = 0;
}

// ---- nested forms ----------------------------------------------------------------------

TEST_F(PointVectors, NestedPrintTitlesRowsAndPassesTheWidth) {
    DPoint2Vector2 n;
    // Makes two rows of one record each, so the elements can be assigned directly.
    n.Resize_rows(2, 1);
    n[1][1] = {1, 2};
    n[2][1] = {3, 4};
    // Each row prints through the plain vector form, with its own blank line, and its title is the
    // name with the row number.
    EXPECT_EQ(printed([&](FILE* f) { n.print(f, "N", 3); }),
              "\n        N[1]\n    1 ( 1.0, 2.0)\n\n        N[2]\n    1 ( 3.0, 4.0)\n");

    LPoint3Vector2 faces;
    faces.push_row();
    faces[1].push({1, 2, 3});
    EXPECT_EQ(printed([&](FILE* f) { faces.print(f, "F", 3); }),
              "\n        F[1]\n    1 (  1,  2,  3)\n");

    DPoint2Vector3 deep;
    deep.Resize(1, 0);
    // Each level is sized on its own: first one plane, then one row of one record inside it.
    deep[1].Resize_rows(1, 1);
    deep[1][1][1] = {5, 6};
    EXPECT_EQ(printed([&](FILE* f) { deep.print(f, "D", 3); }),
              "\n        D[1][1]\n    1 ( 5.0, 6.0)\n");
}

TEST_F(PointVectors, NestedFillClearPopRowAndRelease) {
    DPoint3Vector2 n;
    n.Resize_rows(3, 2);
    n.fill({1, 2, 3});
    EXPECT_EQ(n[3][2].z, 3.0);
    // The answer is the number of rows left, not the popped row.
    EXPECT_EQ(n.pop_row(), 2);
    EXPECT_EQ(n.count, 2);
    EXPECT_EQ(n[3].length, 2) << "the popped row keeps its storage";
    // The new row reuses the storage of the popped one with its old records, so a caller that
    // wants an empty row must clear it.
    EXPECT_EQ(n.push_row(), 3);
    EXPECT_EQ(n[3][1].y, 2.0) << "and shows it again";

    DPoint3Vector row;
    row.push({7, 8, 9});
    EXPECT_EQ(n.push_row_copy(row), 4);
    EXPECT_EQ(n[4][1].x, 7.0);
    n.clear();
    // Clearing empties the rows but keeps their number.
    EXPECT_EQ(n.count, 4);
    EXPECT_EQ(n[1].length, 0);
    EXPECT_GT(n[1].limit, 0) << "clear frees nothing";
    // The byte counter covers this vector too, so it must be released before the total can be
    // checked against zero.
    row.release();
    n.Release(1);
    EXPECT_EQ(n.count, 0);
    EXPECT_EQ(ctx->bytes, 0) << "rows and the array are released";
    // With no rows to remove, the answer is 0 and the count cannot go negative.
    EXPECT_EQ(DPoint3Vector2().pop_row(), 0);

    LPointVector2 m;
    m.Resize_rows(2, 3);
    m.fill({4, 5});
    LPointVector2 copy;
    copy = m;
    EXPECT_EQ(copy.count, 2);
    EXPECT_EQ(copy[2][3].y, 5);
    EXPECT_NE(copy[2].data, m[2].data) << "rows are copied, not shared";
}

}  // namespace
