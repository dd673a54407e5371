// Nested vectors: the generic core's shape, lifecycle and accounting (shown
// on DVector2, DVector3, DVector4 and on LVector rows), the row-wise
// arithmetic of the double family, DVector2's pool forms and the printers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "ContainerTesting.h"
#include "containers/DVector2.h"
#include "containers/DVectorParallel.h"
#include "containers/LVector.h"
#include "containers/NestedVector.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/RTException.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"

namespace {

/// Integer rows on the same core, as the integer family builds its nested forms.
class TestLVector2 : public NestedVector<LVector, TestLVector2> {
public:
    // The derived class supplies the labels used by the shared core: the class name that
    // print_info shows, and the names under which release and resize errors are reported.
    static constexpr NestedNames names{"LVector2", "LVector2::Release", "LVector2::Resize"};
};

constexpr int64_t row_bytes = 32;  // one DVector or LVector header
// The byte checks below count whole headers in units of row_bytes. If a header changed size, those
// sums would be wrong, so the build stops here first.
static_assert(sizeof(DVector) == row_bytes && sizeof(LVector) == row_bytes);
static_assert(sizeof(DVector2) == 32, "rows, count, limit, name, owner");

using Nested = ByteBalanced;

/// Row r := the values (resized to their count).
void set_row(DVector& row, std::initializer_list<double> values) {
    // Elements are written from index 1. A fresh row gets a limit equal to the number of values,
    // which later checks rely on: {1, 2} gives a limit of 2.
    row.resize(static_cast<int32_t>(values.size()), -1);
    int k = 1;
    for (double x : values) row[k++] = x;
}

/// Rows holding the given values.
void set_rows(DVector2& v, std::initializer_list<std::initializer_list<double>> rows) {
    // Resizing keeps the room a vector already has, so a vector created with a larger limit
    // retains its spare slots after its rows are set.
    v.Resize(static_cast<int32_t>(rows.size()), 0);
    int r = 1;
    for (auto values : rows) set_row(v[r++], values);
}

std::string row_text(const DVector& row) {
    std::string s = "(";
    for (int k = 1; k <= row.length; ++k) {
        // %g drops trailing zeros and keeps six significant digits. Whole numbers print without a
        // decimal point, and the square root of 2 prints as 1.41421.
        char buf[40];
        std::snprintf(buf, sizeof buf, k > 1 ? ",%g" : "%g", row[k]);
        s += buf;
    }
    return s + ")";
}

/// "(1,2)(3)" for the rows 1..count.
std::string rows_text(const DVector2& v) {
    std::string s;
    // Rows beyond the count do not appear in the text; tests that care about them look at v[r]
    // directly.
    for (int r = 1; r <= v.count; ++r) s += row_text(v[r]);
    return s;
}

/// Runs f and returns the message of the RTException it throws ("" if none);
/// the error's records to the log and to standard output are kept out of sight.
std::string quiet_error_of(const std::function<void()>& f) {
    // The capture has to start before f runs and end after it, so that the error's output is
    // swallowed. The captured text is discarded and just the message is returned.
    testing::internal::CaptureStdout();
    const std::string message = error_of(f);
    testing::internal::GetCapturedStdout();
    return message;
}

TEST_F(Nested, CreateMakesEmptyRowsAndClearsTheName) {
    DVector2 v;
    EXPECT_EQ(v.rows, nullptr);
    EXPECT_EQ(v.owner, -1);
    v.name = "before";
    v.Create(3, 0);
    EXPECT_EQ(v.count, 3);
    EXPECT_EQ(v.limit, 3);
    EXPECT_EQ(v.name, nullptr);
    EXPECT_EQ(v.owner, ctx->index);
    ASSERT_NE(v.rows, nullptr);
    // The loop includes row 0, which is allocated although rows are numbered from 1. Three rows
    // therefore cost four headers, 4 * 32 = 128 bytes.
    for (int r = 0; r <= 3; ++r) {
        EXPECT_EQ(v[r].data, nullptr);
        EXPECT_EQ(v[r].length, 0);
    }
    EXPECT_EQ(ctx->bytes, 4 * row_bytes);

    // Rows held before are released rather than lost.
    set_row(v[1], {1, 2, 3});
    // The limit of 5 exceeds the count of 2 and decides the allocation: 6 headers. The total also
    // shows that the three-element storage of the old row 1 has been given back.
    v.Create(2, 5);
    EXPECT_EQ(v.limit, 5);
    EXPECT_EQ(v.count, 2);
    EXPECT_EQ(ctx->bytes, 6 * row_bytes);

    DVector2 none;
    // With no rows requested, nothing is allocated, not even row 0, and the vector stays without
    // an owner.
    none.Create(0, -1);
    EXPECT_EQ(none.rows, nullptr);
    EXPECT_EQ(none.owner, -1);
}

TEST_F(Nested, NegativeRowCountsAreRefused) {
    DVector2 v;
    EXPECT_EQ(quiet_error_of([&] { v.Resize(-1, 4); }), "Negative Length -1 in DVector2::Resize");
    // Create begins by releasing what the vector holds, so its refusal carries the Release label.
    // Code that matches on these messages has to expect that.
    EXPECT_EQ(quiet_error_of([&] { v.Create(-2, 0); }), "Negative Length -2 in DVector2::Release");
    EXPECT_EQ(v.rows, nullptr);
    v.Create(3, 0);
    // The limit of 3 would be enough for the request, so the sign has to be tested before the
    // early exit for sufficient room.
    EXPECT_EQ(quiet_error_of([&] { v.Resize(-1, 2); }), "Negative Length -1 in DVector2::Resize")
        << "also when the rows held would do";
    EXPECT_EQ(v.count, 3);
}

TEST_F(Nested, GrowingResizeMovesRowHeadersAndKeepsTheirStorage) {
    DVector2 v;
    v.Create(3, 0);
    set_row(v[2], {4, 5, 6});
    v[2].name = "row two";
    const double* storage = v[2].data;
    const DVector2* before = &v;
    const int64_t with_row = ctx->bytes;

    // The array grows from 4 headers to 6, adding 2 * 32 = 64 bytes. The headers move, but the
    // elements of row 2 keep their address, so pointers to elements stay valid while references to
    // a row do not.
    v.Resize(5, 0);
    EXPECT_EQ(v.count, 5);
    EXPECT_EQ(v.limit, 5);
    EXPECT_EQ(v[2].data, storage);
    EXPECT_STREQ(v[2].name, "row two");
    EXPECT_EQ(v[2].owner, ctx->index);
    EXPECT_EQ(row_text(v[2]), "(4,5,6)");
    EXPECT_EQ(ctx->bytes, with_row + (6 - 4) * row_bytes);  // element bytes stay where they were
    EXPECT_EQ(&v, before);

    // Shrinking the count keeps the rows beyond it; raising it shows them again.
    const DVector* array = v.rows;
    set_row(v[3], {7});
    v.Resize(2, 0);
    EXPECT_EQ(v.rows, array);
    // push_row raises the count over a slot that already exists and does not empty it. Row 3 comes
    // back with its old 7, so a caller who wants an empty row has to clear it.
    EXPECT_EQ(v.push_row(), 3);
    EXPECT_EQ(row_text(v[3]), "(7)");
    EXPECT_EQ(v.limit, 5);
}

TEST_F(Nested, PushRowGrowsByTheAppendRule) {
    DVector2 v;
    v.name = "cleared by the first growth";
    EXPECT_EQ(v.push_row(), 1);
    EXPECT_EQ(v.limit, 8);
    EXPECT_EQ(v.name, nullptr);
    // Growth goes to the old limit * 5 / 4 + 8: from 0 to 8 and from 8 to 18. The nine entries
    // belong to rows 2 to 10, and the ninth row is the first that no longer fits.
    const int expected_limits[] = {8, 8, 8, 8, 8, 8, 8, 18, 18};
    for (int limit : expected_limits) {
        v.push_row();
        EXPECT_EQ(v.limit, limit) << v.count;
    }
    EXPECT_EQ(v.count, 10);
}

TEST_F(Nested, PushRowCopyAppendsACopyEvenOfItsOwnRow) {
    DVector2 v;
    DVector row;
    set_row(row, {1, 2});
    EXPECT_EQ(v.push_row_copy(row), 1);
    EXPECT_EQ(v.limit, 8);
    EXPECT_NE(v[1].data, row.data);
    for (int r = 2; r <= 8; ++r) v.push_row_copy(row);
    set_row(v[8], {9});
    // Full: the copy of row 8 must survive the move into the grown array.
    EXPECT_EQ(v.push_row_copy(v[8]), 9);
    EXPECT_EQ(v.limit, 18);
    EXPECT_EQ(row_text(v[9]), "(9)");
    // Here the array has spare room, so copying one of its own rows takes the path without a move.
    EXPECT_EQ(v.push_row_copy(v[1]), 10);
    EXPECT_EQ(row_text(v[10]), "(1,2)");
}

TEST_F(Nested, ShapeLikeAnotherAndRowsOfOneLength) {
    DVector2 other;
    other.Create(2, 4);
    set_row(other[1], {1, 2});
    // Length 2 with limit 6 makes the two numbers distinguishable, so the checks can tell whether
    // a row's limit is taken over along with its length.
    other[1].resize(2, 6);
    set_row(other[3], {1, 2, 3});  // beyond the count

    DVector2 like;
    // Create_like copies the shape but not the contents: row 1 gets length 2 and limit 6 with
    // elements of 0. Slots beyond the count are shaped as well, as row 3 shows.
    like.Create_like(other);
    EXPECT_EQ(like.count, 2);
    EXPECT_EQ(like.limit, 4);
    EXPECT_EQ(like[1].length, 2);
    EXPECT_EQ(like[1].limit, 6);
    EXPECT_EQ(like[1][1], 0);
    EXPECT_EQ(like[2].data, nullptr);
    EXPECT_EQ(like[3].length, 3);  // every slot up to the limit

    DVector2 shaped;
    shaped.Create(1, 0);
    shaped.name = "shaped";
    set_row(shaped[1], {5, 5, 5, 5});
    // Resize_like keeps what is there. Row 1 shrinks from four elements to two and grows its limit
    // to 6, while its first element is still 5, so callers must not expect zeros. The vector's
    // name is passed on to its rows.
    shaped.Resize_like(other);
    EXPECT_EQ(shaped.count, 2);
    EXPECT_EQ(shaped.limit, 4);
    EXPECT_EQ(shaped[1].length, 2);
    EXPECT_EQ(shaped[1].limit, 6);  // grown: its limit was smaller
    EXPECT_EQ(shaped[1][1], 5);     // never cleared
    EXPECT_STREQ(shaped[1].name, "shaped");
    EXPECT_STREQ(shaped[2].name, "shaped");

    DVector2 v;
    v.Create(4, 0);
    v.name = "Vals";
    // The arguments are the number of rows and the length given to them; the rows also take the
    // vector's name.
    v.Resize_rows(4, 10);
    for (int r = 1; r <= 4; ++r) {
        EXPECT_EQ(v[r].length, 10);
        EXPECT_STREQ(v[r].name, "Vals");
    }
}

TEST_F(Nested, ClearEmptiesEverySlotAndKeepsTheStorage) {
    DVector2 v;
    v.Create(3, 5);
    set_rows(v, {{1, 2}, {3}, {4, 5, 6}});
    // Slot 5 is filled although the count is 3, to check that clear goes by the limit and not by
    // the count.
    set_row(v[5], {7});  // beyond the count
    v.Resize(3, 0);
    const double* kept = v[5].data;
    const int64_t bytes = ctx->bytes;
    v.clear();
    EXPECT_EQ(v.count, 3);
    for (int r = 1; r <= 5; ++r) EXPECT_EQ(v[r].length, 0) << r;
    EXPECT_EQ(v[5].data, kept);
    EXPECT_EQ(v[1].limit, 2);
    // An unchanged byte count shows that clear sets lengths to 0 and frees nothing, so refilling
    // the rows needs no new storage.
    EXPECT_EQ(ctx->bytes, bytes);
}

TEST_F(Nested, ReleaseFreesEverythingAndKeepsNameAndOwner) {
    // Both values of the flag must lead to the same visible state. A new vector is built for each,
    // so that the second pass does not start from a released one.
    for (int flag : {0, 1}) {
        DVector2 v;
        v.Create(2, 0);
        set_rows(v, {{1, 2, 3}, {4}});
        v.name = "kept";
        v.Release(flag);
        EXPECT_EQ(v.rows, nullptr);
        EXPECT_EQ(v.count, 0);
        EXPECT_EQ(v.limit, 0);
        EXPECT_STREQ(v.name, "kept");
        EXPECT_EQ(v.owner, ctx->index);
        EXPECT_EQ(ctx->bytes, 0) << flag;

        // After a release, the next Resize makes a fresh array and clears the name.
        v.Resize(2, 2);
        EXPECT_NE(v.rows, nullptr);
        EXPECT_EQ(v.limit, 2);
        EXPECT_EQ(v.name, nullptr);
        EXPECT_EQ(v[1].length, 0);
    }
}

TEST_F(Nested, AReferenceRowMakesReleaseTrap) {
    DVector storage;
    set_row(storage, {1, 2, 3});
    DVector2 v;
    v.Create(2, 0);
    set_row(v[1], {8});
    // The row borrows the elements of storage and is marked as a reference. It does not own them,
    // so releasing it would free memory that belongs to another vector.
    v[2].data = storage.data;  // a view onto storage
    v[2].length = 3;
    v[2].limit = 3;
    v[2].ref = 1;
    EXPECT_EQ(quiet_error_of([&] { v.Release(1); }), "Illegal DVector Reference Release");
    EXPECT_EQ(quiet_error_of([&] { v.Release(0); }), "Illegal DVector Reference Release");
    // The failed release must leave the row array in place with its limit, so that the vector can
    // still be inspected and repaired.
    EXPECT_NE(v.rows, nullptr);  // the array is whole
    EXPECT_EQ(v.limit, 2);
    // The borrowed row is detached by hand, so that no reference is left when v is destroyed and
    // storage remains the one owner of its elements.
    v[2].data = nullptr;
    v[2].length = 0;
    v[2].limit = 0;
    v[2].ref = 0;
}

TEST_F(Nested, AssignmentCopiesRowsAndGrowsOnlyWhenNeeded) {
    DVector2 a;
    a.Create(3, 6);
    set_rows(a, {{1}, {2, 3}, {}});
    a.name = "a";
    DVector2 b;
    // An empty target takes over the limit of 6 as well as the three rows. The name stays behind,
    // and the rows get storage of their own.
    b = a;
    EXPECT_EQ(b.count, 3);
    EXPECT_EQ(b.limit, 6);
    EXPECT_EQ(b.name, nullptr);
    EXPECT_EQ(rows_text(b), "(1)(2,3)()");
    EXPECT_NE(b[2].data, a[2].data);

    DVector2 c;
    c.Create(4, 0);
    // Room for 4 rows is enough for 3, so c keeps its limit and does not take the 6 of its source.
    c = a;
    EXPECT_EQ(c.limit, 4);
    EXPECT_EQ(c.count, 3);
    // Assigning a vector to itself must not release the rows it is about to read.
    c = c;
    EXPECT_EQ(rows_text(c), "(1)(2,3)()");
}

TEST_F(Nested, OwnerCheckLabels) {
    LogCapture log;
    // These settings are global. They are switched off again before the checks, so that what runs
    // later is not logged.
    runtime_settings().thread_check = true;
    runtime_settings().thread_check_wide = true;
    DVector2 v;
    v.Create(2, 0);  // Create checks against no owner, under the Release label
    // A made-up owner stands in for another thread, so that growing on this thread is reported as
    // a mismatch.
    v.owner = 7;
    v.Resize(4, 0);
    runtime_settings().thread_check = false;
    runtime_settings().thread_check_wide = false;
    const std::string text = log.text();
    const std::string me = std::to_string(ctx->index);
    EXPECT_NE(text.find("Thread Mismatch was -1 is " + me + "("), std::string::npos) << text;
    EXPECT_NE(text.find(") in DVector2::Release\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Thread Mismatch was 7 is " + me + "("), std::string::npos) << text;
    EXPECT_NE(text.find(") in DVector2::Resize\n"), std::string::npos) << text;
    EXPECT_EQ(v.owner, ctx->index);  // the growing thread owns it now
}

TEST_F(Nested, DeeperLevelsMoveAndReleaseWholeSubtrees) {
    DVector3 v;
    v.Create(2, 0);
    v[1].Create(2, 0);
    set_row(v[1][2], {1, 2, 3});
    v[1].name = "inner";
    const double* storage = v[1][2].data;
    const DVector* inner_rows = v[1].rows;
    // The outer array moves, yet the rows and elements further down keep their addresses. Growth
    // moves just the top level of headers, so its cost does not depend on the depth below.
    v.Resize(6, 0);
    EXPECT_EQ(v.limit, 6);
    EXPECT_EQ(v[1].rows, inner_rows);
    EXPECT_EQ(v[1][2].data, storage);
    EXPECT_STREQ(v[1].name, "inner");
    EXPECT_EQ(v[2].rows, nullptr);

    v.name = "deep";
    // One level up, the second argument sets a row's own row count and not a number of elements.
    // Row 1 already has two rows and keeps them.
    v.Resize_rows(3, 2);  // nested rows: two rows each
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(v[r].count, 2) << r;
        EXPECT_STREQ(v[r].name, "deep");
    }
    v[2].push_row();
    v.clear();  // empties the rows' row counts, nothing deeper
    EXPECT_EQ(v[2].count, 0);
    // Elements two levels down survive the clear. If the row count of v[1] is raised again, the
    // old {1, 2, 3} shows up again.
    EXPECT_EQ(v[1][2].length, 3);

    DVector4 w;
    EXPECT_EQ(w.push_row(), 1);
    w[1].push_row();
    w[1][1].push_row();
    set_row(w[1][1][1], {4});
    DVector4 copy;
    copy = w;
    EXPECT_EQ(row_text(copy[1][1][1]), "(4)");
    // The copy goes down through all four levels, so changing an element in one vector leaves the
    // other alone.
    EXPECT_NE(copy[1][1][1].data, w[1][1][1].data);

    // Destroying the vectors gives back every byte (checked by the fixture).
}

TEST_F(Nested, IntegerRowsShareTheCore) {
    TestLVector2 v;
    v.Create(2, 0);
    EXPECT_EQ(ctx->bytes, 3 * row_bytes);
    v[1].push(5);
    v[1].push(6);
    const int32_t* storage = v[1].data;
    EXPECT_EQ(v.push_row(), 3);
    EXPECT_EQ(v.limit, 10);  // 2 x 5 / 4 + 8
    EXPECT_EQ(v[1].data, storage);
    EXPECT_EQ(v[1][2], 6);
    v.clear();
    EXPECT_EQ(v[1].length, 0);
    EXPECT_EQ(v[1].data, storage);
    MemoryFile out;
    v.print_info(out.get(), "L", "!");
    char expected[64];
    // The address in the expected text is formatted with the same %p, because its spelling depends
    // on the platform.
    std::snprintf(expected, sizeof expected, "L LVector2(3,10,%p)!", static_cast<void*>(v.rows));
    EXPECT_EQ(out.text(), expected);
    v.Release(1);
    EXPECT_EQ(ctx->bytes, 0);
}

TEST_F(Nested, PrintInfoNamesTheClass) {
    DVector2 a;
    DVector3 b;
    DVector4 c;
    a.Create(1, 3);
    MemoryFile out;
    a.print_info(out.get(), "p", "s");
    // An empty prefix still leaves the blank in front of the class name, and an empty suffix adds
    // nothing.
    b.print_info(out.get(), "", "");
    c.print_info(out.get(), "q", "\n");
    char expected[160];
    std::snprintf(
        expected, sizeof expected, "p DVector2(1,3,%p)s DVector3(0,0,%p)q DVector4(0,0,%p)\n",
        static_cast<void*>(a.rows), static_cast<void*>(b.rows), static_cast<void*>(c.rows));
    EXPECT_EQ(out.text(), expected);
}

// ---- row-wise arithmetic ---------------------------------------------------

TEST_F(Nested, RowWiseArithmetic) {
    DVector2 a, b;
    set_rows(a, {{1, 2}, {3}});
    set_rows(b, {{4, 8}, {2}});

    struct Case {
        const char* name;
        std::function<void(DVector2&)> apply;
        const char* rows;
    };
    // The combinations work out for element 1 of row 1 as follows: zaxpy gives 4 + 10 * 1 = 14,
    // and twosum gives 2 * 1 - 1 * 4 = -2.
    const Case cases[] = {
        {"+=", [&](DVector2& x) { x += b; }, "(5,10)(5)"},
        {"-=", [&](DVector2& x) { x -= b; }, "(-3,-6)(1)"},
        {"*=", [&](DVector2& x) { x *= b; }, "(4,16)(6)"},
        {"/=", [&](DVector2& x) { x /= b; }, "(0.25,0.25)(1.5)"},
        {"+= 1", [](DVector2& x) { x += 1.0; }, "(2,3)(4)"},
        {"-= 1", [](DVector2& x) { x -= 1.0; }, "(0,1)(2)"},
        {"*= 2", [](DVector2& x) { x *= 2.0; }, "(2,4)(6)"},
        {"/= 2", [](DVector2& x) { x /= 2.0; }, "(0.5,1)(1.5)"},
        {"negate", [](DVector2& x) { x.negate(); }, "(-1,-2)(-3)"},
        {"fill", [](DVector2& x) { x.fill(7.0); }, "(7,7)(7)"},
        {"sum", [&](DVector2& x) { x.sum(a, b); }, "(5,10)(5)"},
        {"diff", [&](DVector2& x) { x.diff(a, b); }, "(-3,-6)(1)"},
        {"prod", [&](DVector2& x) { x.prod(a, b); }, "(4,16)(6)"},
        {"quot", [&](DVector2& x) { x.quot(a, b); }, "(0.25,0.25)(1.5)"},
        // b + w a: the multiplied operand is the first.
        {"zaxpy", [&](DVector2& x) { x.zaxpy(a, b, 10); }, "(14,28)(32)"},
        {"twosum", [&](DVector2& x) { x.twosum(a, b, 2, -1); }, "(-2,-4)(4)"},
    };
    for (const Case& c : cases) {
        DVector2 x;
        // A new copy of a for each case keeps the cases independent of one another and of their
        // order.
        x = a;
        c.apply(x);
        EXPECT_EQ(rows_text(x), c.rows) << c.name;
    }

    DVector2 fresh;  // three-operand forms and combinations grow an empty target
    fresh.sum(a, b);
    EXPECT_EQ(rows_text(fresh), "(5,10)(5)");
    DVector2 z;
    z.zaxpy(a, b, 1);
    EXPECT_EQ(z.count, 2);
    EXPECT_EQ(rows_text(z), "(5,10)(5)");
}

TEST_F(Nested, ThreeOperandFormsHoldEveryRowOfTheFirstOperand) {
    DVector2 a, b;
    set_rows(a, {{1}, {2}, {3}});
    b.Create(3, 0);
    set_rows(b, {{10}, {20}, {30}});
    // Lowering the count to 2 keeps the third row of b in its slot. That row is still read,
    // because the number of rows comes from the first operand: 3 + 30 = 33.
    b.Resize(2, 0);  // row 3 still there, beyond the count
    DVector2 x;
    x.Create(2, 0);  // room for b's rows but not for a's
    x.sum(a, b);
    // x began with room for two rows. It has to grow to the three rows of a, since sizing it by
    // the count of b would leave no slot for the last sum.
    EXPECT_EQ(x.count, 3);
    EXPECT_GE(x.limit, 3);
    EXPECT_EQ(rows_text(x), "(11)(22)(33)");
}

TEST_F(Nested, DeeperArithmeticAppliesTheRowClassForm) {
    DVector3 a, b;
    a.Create(1, 0);
    b.Create(1, 0);
    set_rows(a[1], {{1, 2}});
    set_rows(b[1], {{3, 4}});
    DVector3 x;
    x.zaxpy(a, b, 2);  // b + 2 a
    EXPECT_EQ(rows_text(x[1]), "(5,8)");
    x.twosum(a, b, 1, 1);
    EXPECT_EQ(rows_text(x[1]), "(4,6)");
    // x is reused from here on, so the steps build on one another: (-4,-6), then -4 + 3 = -1 and
    // -6 + 4 = -2. prod replaces the contents with 3 and 8, and halving gives 1.5 and 4.
    x.negate();
    EXPECT_EQ(rows_text(x[1]), "(-4,-6)");
    x += b;
    EXPECT_EQ(rows_text(x[1]), "(-1,-2)");
    x.prod(a, b);
    EXPECT_EQ(rows_text(x[1]), "(3,8)");
    x *= 0.5;
    EXPECT_EQ(rows_text(x[1]), "(1.5,4)");
}

TEST_F(Nested, SquareRoots) {
    DVector2 a;
    set_rows(a, {{4, 9}, {16, -1}, {25}});
    DVector2 x;
    EXPECT_EQ(quiet_error_of([&] { x.sqrt_of(a); }), "Negative Square Root");
    EXPECT_EQ(row_text(x[1]), "(2,3)");  // rows before the bad one are replaced
    // The in-place form stops at the negative element and does not undo its work. Row 1 is already
    // (2,3), and 16 has become 4 next to the -1, so after this error the vector holds a mixture of
    // roots and old values.
    EXPECT_EQ(quiet_error_of([&] { a.sqrt(); }), "Negative Square Root");
    EXPECT_EQ(row_text(a[1]), "(2,3)");
    EXPECT_EQ(row_text(a[2]), "(4,-1)");
    a[2][2] = 1;
    // The repeated call takes a second root of what was already done: 4 became 2 and now 1.41421.
    // Row 3 was not reached the first time, so 25 gives 5.
    a.sqrt();
    EXPECT_EQ(rows_text(a), "(1.41421,1.73205)(2,1)(5)");
}

TEST_F(Nested, PoolFormsGoRowByRow) {
    ServiceThreadVector pool(3, stdout, stdout);
    ASSERT_EQ(pool.workers, 3);
    DVector2 a, b;
    // The rows are chosen for three workers: one longer than the number of workers, one empty, and
    // one too short to give each worker an element.
    set_rows(a, {{1, 2, 3, 4, 5}, {}, {6, 7}});
    set_rows(b, {{2, 2, 2, 2, 2}, {}, {4, 8}});
    struct Case {
        const char* name;
        std::function<void(DVector2&, ServiceThreadVector*)> apply;
        const char* rows;
    };
    const Case cases[] = {
        {"negate", [](DVector2& x, ServiceThreadVector* p) { x.negate(p); },
         "(-1,-2,-3,-4,-5)()(-6,-7)"},
        {"copy", [&](DVector2& x, ServiceThreadVector* p) { x.copy(b, p); }, "(2,2,2,2,2)()(4,8)"},
        {"add", [&](DVector2& x, ServiceThreadVector* p) { x.add(b, p); }, "(3,4,5,6,7)()(10,15)"},
        {"sub", [&](DVector2& x, ServiceThreadVector* p) { x.sub(b, p); }, "(-1,0,1,2,3)()(2,-1)"},
        {"mul", [&](DVector2& x, ServiceThreadVector* p) { x.mul(b, p); }, "(2,4,6,8,10)()(24,56)"},
        {"div", [&](DVector2& x, ServiceThreadVector* p) { x.div(b, p); },
         "(0.5,1,1.5,2,2.5)()(1.5,0.875)"},
        {"addc", [](DVector2& x, ServiceThreadVector* p) { x.addc(p, 1); }, "(2,3,4,5,6)()(7,8)"},
        {"subc", [](DVector2& x, ServiceThreadVector* p) { x.subc(p, 1); }, "(0,1,2,3,4)()(5,6)"},
        {"mulc", [](DVector2& x, ServiceThreadVector* p) { x.mulc(p, 2); },
         "(2,4,6,8,10)()(12,14)"},
        {"divc", [](DVector2& x, ServiceThreadVector* p) { x.divc(p, 2); },
         "(0.5,1,1.5,2,2.5)()(3,3.5)"},
        {"sum", [&](DVector2& x, ServiceThreadVector* p) { x.sum(a, b, p); },
         "(3,4,5,6,7)()(10,15)"},
        {"diff", [&](DVector2& x, ServiceThreadVector* p) { x.diff(a, b, p); },
         "(-1,0,1,2,3)()(2,-1)"},
        {"prod", [&](DVector2& x, ServiceThreadVector* p) { x.prod(a, b, p); },
         "(2,4,6,8,10)()(24,56)"},
        {"quot", [&](DVector2& x, ServiceThreadVector* p) { x.quot(a, b, p); },
         "(0.5,1,1.5,2,2.5)()(1.5,0.875)"},
    };
    for (const Case& c : cases) {
        // Without a pool the operation runs on the calling thread. Both ways are held to the same
        // expected text, so splitting a row must not change its result.
        for (ServiceThreadVector* p : {static_cast<ServiceThreadVector*>(nullptr), &pool}) {
            DVector2 x;
            x = a;
            c.apply(x, p);
            EXPECT_EQ(rows_text(x), c.rows) << c.name << (p ? " pool" : " serial");
        }
    }
    // The copy and three-operand forms grow an empty target first.
    DVector2 grown;
    // The empty target has to get its rows and their lengths before the work is divided, since the
    // workers write into storage that must already be there.
    grown.copy(a, &pool);
    EXPECT_EQ(rows_text(grown), "(1,2,3,4,5)()(6,7)");
    DVector2 three;
    three.prod(a, b, &pool);
    EXPECT_EQ(rows_text(three), "(2,4,6,8,10)()(24,56)");
}

// ---- printers --------------------------------------------------------------

/// The printers' text of one value: a blank and the formatter's text.
std::string val(double x, int d = 8) {
    BString text;
    // The expected text comes from the library's own formatter, so these tests check layout and
    // not number formatting.
    text.format_double(d, false, false, x);
    return std::string(" ") + text.c_str();
}

/// Rows (1, 2, 3), empty, empty, (4).
void sample(DVector2& v) {
    // Two empty rows in the middle let the tests tell a run of empty rows from a single one.
    set_rows(v, {{1, 2, 3}, {}, {}, {4}});
}

using NestedPrint = Nested;

TEST_F(NestedPrint, PrintTitlesEachRow) {
    DVector2 v;
    sample(v);
    // One value is spelled out literally to anchor val, since a change in the formatter would
    // otherwise alter expected and actual text alike.
    EXPECT_EQ(val(1), "  1.000000");
    // With two values per row, the second line of row 1 is labelled 3, the position of its first
    // value. Empty rows still get their title.
    EXPECT_EQ(printed([&](FILE* f) { v.print(f, "T", 8, 2); }),
              "T(4)"
              "\n        T[1]\n    1 | " +
                  val(1) + val(2) + "\n    3 | " + val(3) + "\n" +
                  "\n        T[2]\n"
                  "\n        T[3]\n"
                  "\n        T[4]\n    1 | " +
                  val(4) + "\n");
}

TEST_F(NestedPrint, PrintNamedShowsRunsOfEmptyRowsAsDots) {
    DVector2 v;
    sample(v);
    EXPECT_EQ(printed([&](FILE* f) { v.print_named(f, "T", 8, 5); }),
              "T(4)\n" + std::string("T[1]") + val(1) + val(2) + val(3) + "\n" + "..\n" + "T[4]" +
                  val(4) + "\n");
    DVector2 tail;
    set_rows(tail, {{}, {}, {5}, {}});
    // An empty row at the end has to close its line of dots itself, as no filled row follows to do
    // it.
    EXPECT_EQ(printed([&](FILE* f) { tail.print_named(f, "T", 8, 5); }),
              "T(4)\n..\nT[3]" + val(5) + "\n.\n");
}

TEST_F(NestedPrint, ListedPrintersTakeTitlesFromTheNames) {
    DVector2 v;
    sample(v);
    BStringVector names;
    names.append("alpha");
    names.append("beta");  // rows 3 and 4 have no name
    // Rows past the end of the name list are printed with an empty title, but the blanks in front
    // of it and the line itself remain.
    EXPECT_EQ(printed([&](FILE* f) { v.print_listed(f, "T", names, 8, 3); }),
              "T(4)\n"
              "\n        alpha\n    1 | " +
                  val(1) + val(2) + val(3) + "\n" +
                  "\n        beta\n"
                  "\n        \n"
                  "\n        \n    1 | " +
                  val(4) + "\n");
    EXPECT_EQ(printed([&](FILE* f) { v.print_named_listed(f, "T", names, 8, 3); }),
              "T(4)\nalpha" + val(1) + val(2) + val(3) + "\nbeta\n\n" + val(4) + "\n");
}

TEST_F(NestedPrint, HexPrintersShowTheBitPatterns) {
    DVector2 h;
    set_rows(h, {{1.0}, {-2.0}});
    // The patterns are those of IEEE doubles; the leading c of -2.0 includes the sign bit. 16
    // digits in a width of 17 leave one blank after the title. The listed form below uses 16, so
    // name and digits touch.
    EXPECT_EQ(printed([&](FILE* f) { h.print_hex(f, "H", 17, 4); }),
              "H(2)\nH[1] 3ff0000000000000h\nH[2] c000000000000000h\n");
    BStringVector names;
    names.append("one");
    EXPECT_EQ(printed([&](FILE* f) { h.print_hex_listed(f, "H", names, 16, 4); }),
              "H(2)\none3ff0000000000000h\nc000000000000000h\n");
}

TEST_F(NestedPrint, PrintColumnsFillsShortRowsWithZero) {
    DVector2 c;
    set_rows(c, {{1, 2}, {3, 4, 5}});
    // Printed lines run across the rows: line k shows element k of row 1 and then of row 2. The
    // longest row sets the number of lines, and row 1, which has no third element, shows 0 there.
    EXPECT_EQ(printed([&](FILE* f) { c.print_columns(f, "C", 8, 4); }),
              "C(2)\n" + std::string("C[*][1]") + val(1) + val(3) + "\n" + "C[*][2]" + val(2) +
                  val(4) + "\n" + "C[*][3]" + val(0) + val(5) + "\n");
    DVector2 none;
    EXPECT_EQ(printed([&](FILE* f) { none.print_columns(f, "C", 8, 4); }), "C(0)\n");
}

TEST_F(NestedPrint, DeeperLevelsPrintThroughTheirRows) {
    DVector3 d;
    d.Create(2, 0);
    set_rows(d[1], {{1}});
    // The upper level writes its heading without a newline and hands each row to that row's own
    // printer with an extended title. An empty row ends as D[2](0), with no line break after it.
    EXPECT_EQ(printed([&](FILE* f) { d.print(f, "D", 8, 4); }),
              "D(2)D[1](1)\n        D[1][1]\n    1 | " + val(1) + "\nD[2](0)");
    // The dot convention applies to nested rows too: D[2] holds no rows and is shown as a single
    // dot.
    EXPECT_EQ(printed([&](FILE* f) { d.print_named(f, "D", 8, 4); }),
              "D(2)\nD[1](1)\nD[1][1]" + val(1) + "\n.\n");
}

}  // namespace
