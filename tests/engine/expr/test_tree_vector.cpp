// Owning 1-based vectors of trees: growth, ownership on set, release, copy
// and take, and the listings.

#include <functional>
#include <string>
#include <vector>

#include "TreeTestSupport.h"
#include "expr/TreeVector.h"
#include "runtime/RTException.h"

namespace {

using TreeVectors = TreeFixture;

// Exercises the one-, two- and three-level tree vectors, whose entries count from 1 while slot 0
// stays unused. Count limits what may be read, set or freed, while capacity only tells how much
// storage exists, and many tests probe the slots between the two. A vector owns its trees until it
// is released without freeing or another vector takes its storage. Error cases run through a
// helper that returns the caught exception, or records a failure and returns an empty one so that
// the test can go on.
RTException raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const RTException& e) {
        return e;
    }
    ADD_FAILURE() << "no error was raised";
    return RTException();
}

/// The message of an internal error, without the standard framing.
std::string internal_text(const RTException& e) {
    // A null message becomes empty text. The 7 characters erased are the length of the prefix, and
    // only the first line is kept; with no line break the whole text remains.
    std::string text = e.message.get() ? e.message.get() : "";
    if (text.rfind("Error: ", 0) == 0) text.erase(0, 7);
    return text.substr(0, text.find('\n'));
}

// The first push allocates 10 places and the eleventh adds 10 more. Growth must carry over the old
// pointers and clear the new places.
TEST_F(TreeVectors, PushGrowsByTenAndKeepsEveryTree) {
    treeVECTOR v;
    EXPECT_EQ(v.push(new Tree(1.0)), 1);
    EXPECT_EQ(v.capacity, 10);
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(v[1]->val, 1.0);
    for (int i = 2; i <= 10; ++i) v.push(new Tree(double(i)));
    EXPECT_EQ(v.capacity, 10);
    EXPECT_EQ(v.push(new Tree(11.0)), 11);
    EXPECT_EQ(v.capacity, 20);
    for (int i = 1; i <= 11; ++i) EXPECT_EQ(v[i]->val, double(i));
    EXPECT_EQ(v.items[0], nullptr);
    EXPECT_EQ(v.items[12], nullptr) << "the new tail is null";
}

// Each step adds a quarter, rounded down, plus 8: 0 gives 8, then 8 + 2 + 8 = 18, 18 + 4 + 8 = 30
// and 30 + 7 + 8 = 45. Growth therefore happens at pushes 1, 9, 19 and 31.
TEST_F(TreeVectors, RowVectorGrowsByAQuarterPlusEight) {
    treeVECTOR2D rows;
    std::vector<int> capacities;
    for (int i = 1; i <= 19; ++i) {
        EXPECT_EQ(rows.push(), i);
        if (capacities.empty() || capacities.back() != rows.capacity) {
            capacities.push_back(rows.capacity);
        }
    }
    EXPECT_EQ(capacities, (std::vector<int>{8, 18, 30}));
    // Rows moved by growth keep their trees.
    rows[2].push(new Tree(2.0));
    for (int i = 20; i <= 31; ++i) rows.push();
    EXPECT_EQ(rows.capacity, 45);
    EXPECT_EQ(rows[2][1]->val, 2.0);
    EXPECT_EQ(rows[31].count, 0);
}

// Allocating over live storage would lose the trees it holds, so all three kinds refuse it until
// release has run. The entries of a fresh allocation are null.
TEST_F(TreeVectors, SecondAllocationIsAnInternalError) {
    LogCapture log;
    treeVECTOR v;
    v.allocate(2, 5);
    EXPECT_EQ(v.count, 2);
    EXPECT_EQ(v.capacity, 5);
    EXPECT_EQ(v[2], nullptr);
    RTException e = raised([&] { v.allocate(1, 1); });
    EXPECT_EQ(e.category, stop_exec);
    EXPECT_EQ(internal_text(e), "NEW treeVECTOR ALREADY ALLOCATED");

    treeVECTOR2D rows;
    rows.allocate(3, 1);
    EXPECT_EQ(rows.capacity, 3) << "the capacity is at least the count";
    e = raised([&] { rows.allocate(1, 1); });
    EXPECT_EQ(internal_text(e), "NEW treeVECTOR ALREADY ALLOCATED");

    treeVECTOR3D planes;
    planes.allocate(1, 2);
    e = raised([&] { planes.allocate(1, 1); });
    EXPECT_EQ(internal_text(e), "NEW treeVECTOR ALREADY ALLOCATED");
    // Released vectors may be allocated again.
    v.release(true);
    v.allocate(1, 1);
    EXPECT_EQ(v.capacity, 1);
}

TEST_F(TreeVectors, SetFreesTheOldTreeOnlyWithinTheCount) {
    treeVECTOR v;
    v.push(new Tree(1.0));
    v.set(1, new Tree(5.0));  // the old tree is freed (checked by the memory checker)
    EXPECT_EQ(v[1]->val, 5.0);
    Tree* mine = new Tree(7.0);
    // With a count of 1, positions 2 and 0 are outside, and set ignores them without taking the
    // tree. Position 2 does exist in storage, since the capacity is 10, so it can be inspected
    // directly.
    v.set(2, mine);
    v.set(0, mine);
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(v.items[2], nullptr) << "the tree stays with the caller";
    Free_Tree(&mine);
}

TEST_F(TreeVectors, LoweredCountKeepsTheTailUntilReleased) {
    treeVECTOR v;
    for (int i = 1; i <= 3; ++i) v.push(new Tree(double(i)));
    // Fetched before the count is lowered, because v[3] would be an index error afterwards. It is
    // then the only handle for freeing that tree.
    Tree* third = v[3];
    v.resize(2, 0);
    EXPECT_EQ(v.count, 2);
    EXPECT_EQ(v.items[3], third) << "shrinking neither frees nor clears";
    v.release(true);  // frees entries 1 and 2 only
    EXPECT_EQ(v.items, nullptr);
    EXPECT_EQ(v.capacity, 0);
    EXPECT_EQ(third->val, 3.0);
    Free_Tree(&third);

    // Released without freeing, the trees stay with their other holder.
    Tree* kept = new Tree(4.0);
    v.push(kept);
    v.release(false);
    EXPECT_EQ(kept->val, 4.0);
    Free_Tree(&kept);

    // A resize of an unallocated vector allocates.
    v.resize(3, 1);
    EXPECT_EQ(v.capacity, 3);
    EXPECT_EQ(v[3], nullptr);
}

TEST_F(TreeVectors, RowReleaseFreesRowsAboveTheCountOnlyWithTheStorage) {
    treeVECTOR2D rows;
    rows.push();
    rows.push();
    Tree* shared = new Tree(1.0);
    rows[1].push(shared);
    rows[2].push(new Tree(2.0));
    // Lowering the count first puts row 2 outside it, so the release below meets one row on each
    // side of the limit.
    rows.resize(1, 0);
    // Row 1 is released without its trees; row 2, above the count, goes with
    // the storage and takes its tree along (a leak would show in the checker).
    rows.release(false);
    EXPECT_EQ(shared->val, 1.0);
    EXPECT_EQ(rows.rows, nullptr);
    EXPECT_EQ(rows.count, 0);
    Free_Tree(&shared);

    // A pushed row is empty even where a lowered count left an old one.
    rows.push();
    rows.push();
    rows[2].push(new Tree(3.0));
    rows.resize(1, 0);
    EXPECT_EQ(rows.push(), 2);
    EXPECT_EQ(rows[2].count, 0);
}

// A copy replaces what the target held and duplicates whole trees, operands included, so both
// vectors can be destroyed independently. Null entries keep their position, and empty rows are
// copied as empty rows.
TEST_F(TreeVectors, CopyIsDeepAndKeepsNullEntries) {
    treeVECTOR v;
    v.push(new Tree(1.0));
    v.push(nullptr);
    v.push(bin(TreeOp::addop, P("a"), P("b")));
    treeVECTOR w;
    w.push(new Tree(9.0));  // released with its tree by the copy
    w.copy(v);
    ASSERT_EQ(w.count, 3);
    EXPECT_EQ(w[2], nullptr);
    EXPECT_NE(w[3], v[3]);
    EXPECT_TRUE(Tree::same_tree(w[3], v[3]));
    EXPECT_NE(w[3]->left, v[3]->left);

    treeVECTOR2D a;
    a.push();
    a.push();
    a[2].push(new Tree(2.0));
    treeVECTOR2D b;
    b.copy(a);
    ASSERT_EQ(b.count, 2);
    EXPECT_EQ(b[1].count, 0);
    ASSERT_EQ(b[2].count, 1);
    EXPECT_NE(b[2][1], a[2][1]);
    EXPECT_EQ(b[2][1]->val, 2.0);

    treeVECTOR empty;
    w.copy(empty);
    EXPECT_EQ(w.count, 0);
    EXPECT_EQ(w.capacity, 0) << "a copy of an unallocated vector stays unallocated";
}

// The storage pointer itself moves, so no tree is copied. The source must end up empty, or both
// destructors would free the same trees.
TEST_F(TreeVectors, TakeHandsOverTheStorage) {
    treeVECTOR v;
    v.push(new Tree(1.0));
    Tree** storage = v.items;
    treeVECTOR w;
    w.push(new Tree(2.0));  // freed by the take
    w.take(v);
    EXPECT_EQ(w.items, storage);
    EXPECT_EQ(w.count, 1);
    EXPECT_EQ(v.items, nullptr);
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(v.capacity, 0);

    treeVECTOR3D planes;
    planes.resize(2, 0);
    planes[2].push();
    planes[2][1].push(new Tree(3.0));
    treeVECTOR3D other;
    other.take(planes);
    EXPECT_EQ(planes.planes, nullptr);
    EXPECT_EQ(other[2][1][1]->val, 3.0);
    // Growth moves the planes with their rows and trees.
    other.resize(5, 0);
    EXPECT_EQ(other[2][1][1]->val, 3.0);
    EXPECT_EQ(other[5].count, 0);
}

// The limit is the count, not the capacity: v[2] is refused although storage for 10 entries
// exists, and so is slot 0. Unallocated rows have a count of 0, so even index 1 fails.
TEST_F(TreeVectors, EntriesOutsideTheCountAreIndexErrors) {
    LogCapture log;
    treeVECTOR v;
    v.push(new Tree(1.0));
    EXPECT_EQ(raised([&] { v[2]; }).category, stop_exec);
    EXPECT_EQ(raised([&] { v[0]; }).category, stop_exec);
    treeVECTOR2D rows;
    EXPECT_EQ(raised([&] { rows[1]; }).category, stop_exec);
}

TEST_F(TreeVectors, ListingsLabelEveryEntry) {
    // Expected tree text comes from print_tree itself, so the test pins the labels, counts and
    // order of a listing and not the format of a tree.
    auto listing_of = [](const Tree* t, const char* heading) {
        MemoryFile f;
        Tree::print_tree(t, f.get(), heading);
        return f.text();
    };
    treeVECTOR2D rows;
    rows.push();
    rows.push();
    rows[2].push(P("a"));
    rows[2].push(P("b"));
    MemoryFile f;
    rows.listing(f.get(), "J");
    EXPECT_EQ(f.text(), "J(2)\nJ[1](0)\nJ[2](2)\n" + listing_of(rows[2][1], "J[2][1]") +
                            listing_of(rows[2][2], "J[2][2]"));

    treeVECTOR3D planes;
    planes.resize(1, 0);
    planes[1].push();
    planes[1][1].push(P("c"));
    MemoryFile g;
    planes.listing(g.get(), "K");
    // From the second line on, the plane is listed like the rows above, with K[1] in the place of
    // J.
    EXPECT_EQ(g.text(),
              "K[1] : 1\nK[1](1)\nK[1][1](1)\n" + listing_of(planes[1][1][1], "K[1][1][1]"));
}

}  // namespace
