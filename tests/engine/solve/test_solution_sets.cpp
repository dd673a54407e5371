// Solution sets: sizing with and without derivatives or globals, copying,
// row reuse, and the list of sets an eigenvalue run keeps.

#include <gtest/gtest.h>

#include "containers/BVector.h"
#include "expr/SolutionSet.h"
#include "solve/SolutionSetList.h"

namespace {

// Checks how solution sets size, copy and reuse their rows, and how a list of sets is rebuilt. The
// tests resize a set or list, fill it where values matter, and then compare counts, lengths,
// values or storage addresses. Rows and entries count from 1. The helper writes base + 10 x row +
// position, so with rows shorter than 10 a value tells where it came from, and distinct bases tell
// source from target.
void fill_rows(DVector2& rows, int n, double base) {
    for (int r = 1; r <= rows.count; ++r) {
        rows[r].resize(n, n);
        for (int k = 1; k <= n; ++k) rows[r][k] = base + 10 * r + k;
    }
}

}  // namespace

TEST(SolutionSet, SizingWithoutGlobalsOrDerivativesCreatesNoSuchContainers) {
    BVector codes;
    SolutionSet set;
    set.resize_named(3, 0, false, &codes, "uset");
    EXPECT_EQ(set.values.count, 3);
    EXPECT_EQ(set.globals.length, 0);
    // A length of 0 could still hide reserved storage; the limit of 0 shows that none was set
    // aside.
    EXPECT_EQ(set.globals.limit, 0);
    EXPECT_EQ(set.derivatives.count, 0);
    EXPECT_EQ(set.global_derivatives.limit, 0);
    // The set keeps the address of the codes, so they have to outlive it. Here they do, being
    // declared first.
    EXPECT_EQ(set.basis_codes, &codes);
    EXPECT_STREQ(set.name, "uset");

    set.resize(3, 2, true, &codes);
    EXPECT_EQ(set.globals.length, 2);
    EXPECT_EQ(set.derivatives.count, 3);
    EXPECT_EQ(set.global_derivatives.length, 2);
    // A later resize without derivatives leaves them as they are.
    set.resize(4, 2, false, &codes);
    EXPECT_EQ(set.values.count, 4);
    EXPECT_EQ(set.derivatives.count, 3);

    SolutionSet built(2, 3, true);
    EXPECT_EQ(built.values.count, 2);
    EXPECT_EQ(built.derivatives.count, 2);
    EXPECT_EQ(built.globals.length, 3);
    EXPECT_EQ(built.global_derivatives.length, 3);
}

TEST(SolutionSet, CopyTakesOnlyWhatTheSourceHolds) {
    SolutionSet source(2, 0, false);
    fill_rows(source.values, 4, 0);

    SolutionSet target(2, 2, true);
    fill_rows(target.values, 4, 100);
    fill_rows(target.derivatives, 4, 500);
    target.globals[1] = 7;
    target.globals[2] = 8;
    target.name = "usetn";

    // The source has neither globals nor derivatives. The target was filled from other bases, so
    // its values must change while its derivatives, globals and name stay as they were.
    target.copy(source, nullptr);
    for (int r = 1; r <= 2; ++r)
        for (int k = 1; k <= 4; ++k) {
            EXPECT_EQ(target.values[r][k], source.values[r][k]);
            EXPECT_EQ(target.derivatives[r][k], 500 + 10 * r + k) << "derivatives kept";
        }
    EXPECT_EQ(target.globals[1], 7) << "no globals in the source: the target's stay";
    EXPECT_EQ(target.globals[2], 8);
    EXPECT_STREQ(target.name, "usetn");

    // A source with derivatives and globals gives them; the target grows.
    SolutionSet full(3, 1, true);
    fill_rows(full.values, 5, 0);
    fill_rows(full.derivatives, 5, 1000);
    full.globals[1] = -3;
    full.global_derivatives[1] = -4;
    SolutionSet empty;
    empty.copy(full, nullptr);
    ASSERT_EQ(empty.values.count, 3);
    ASSERT_EQ(empty.derivatives.count, 3);
    // Row 3, position 5 with base 0 gives 30 + 5 = 35; the derivative below is 1000 + 20 + 1 =
    // 1021.
    EXPECT_EQ(empty.values[3][5], 35);
    EXPECT_EQ(empty.derivatives[2][1], 1021);
    EXPECT_EQ(empty.globals[1], -3);
    EXPECT_EQ(empty.global_derivatives[1], -4);
}

TEST(SolutionSet, ShrunkRowsKeepTheirStorageForRegrowth) {
    SolutionSet set(3, 0, true);
    set.resize_rows(50, 80);
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(set.values[r].length, 50);
        EXPECT_GE(set.values[r].limit, 80);
        EXPECT_EQ(set.derivatives[r].length, 50);
    }
    const double* third = set.values[3].data;
    // Dropping to one row hides rows 2 and 3 without freeing them. Growing back must bring row 3
    // up at the same address and with its old length of 50.
    set.resize(1, 0, false, nullptr);
    EXPECT_EQ(set.values.count, 1);
    set.resize(3, 0, false, nullptr);
    EXPECT_EQ(set.values[3].data, third) << "the third row's storage is reused";
    EXPECT_EQ(set.values[3].length, 50);
    // Rows already of the asked shape are left alone.
    const double* first = set.values[1].data;
    // The length is already 50 and the room asked for, 10, is less than the 80 held, so nothing
    // may be reallocated.
    set.resize_rows(50, 10);
    EXPECT_EQ(set.values[1].data, first);
}

TEST(SolutionSetList, CreateTwiceReleasesTheFirstSets) {
    SolutionSetList list;
    list.create(3);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.capacity, 3);
    list.resize_all_named(2, 1, false, nullptr, "eigu");
    // The rows must exist before they can be given a length, so this follows the resize of the
    // sets.
    list.resize_rows_all(6, 6);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_STREQ(list[k].name, "eigu");
        EXPECT_EQ(list[k].values[2].length, 6);
        EXPECT_EQ(list[k].globals.length, 1);
    }
    // The context counts allocated bytes. The five new sets have no rows yet, so the count falls
    // only if the rows of the first three are released.
    const int64_t before = current_context()->bytes;
    list.create(5);
    EXPECT_EQ(list.count, 5);
    EXPECT_EQ(list[5].values.count, 0) << "fresh sets";
    EXPECT_LT(current_context()->bytes, before) << "the old rows were freed";
    list.create(0);
    EXPECT_EQ(list.count, 0);
}

TEST(SolutionSetList, EigenVectorCount) {
    struct Case {
        // A given subspace size is used as it stands, as 12 is. With 0 the count comes from the
        // modes, and the results here agree with the smaller of 2 x modes and modes + 8: 8 for 4
        // modes, 18 for 10 and 2 for 1.
        int subspace, modes, expected;
    } cases[] = {{0, 4, 8}, {0, 10, 18}, {0, 1, 2}, {12, 4, 12}};
    for (const Case& c : cases)
        EXPECT_EQ(SolutionSetList::eigen_vector_count(c.subspace, c.modes), c.expected)
            << c.subspace << " " << c.modes;
}
