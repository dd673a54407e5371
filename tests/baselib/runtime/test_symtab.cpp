/*
 * Tests an AVL tree of named nodes ordered by hash, and a stack of such trees used as nested
 * scopes. Nodes are CountedNode objects handed over to a table, and the shared counter g_deleted
 * shows when the table destroys them. TreeCheck walks the raw left and right links and recomputes
 * the heights, so a wrong balance code is noticed even while lookups still succeed. The scope
 * tests derive from the table fixture, whose SetUp zeroes the counter, so expected counts start
 * from the beginning of each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "runtime/RTException.h"
#include "runtime/SymTable.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// Counts deletions, so tests see which nodes a table deleted.
int g_deleted = 0;

class CountedNode : public SymNode {
  public:
    // Takes the hash from the caller, so a test can force collisions and choose the shape of the
    // tree. The one-argument constructor leaves the hash to be computed from the name.
    CountedNode(const char* name, uint32_t hash, int tag_in = 0)
        : SymNode(BString(name), hash), tag(tag_in) {}
    explicit CountedNode(const char* name) : SymNode(BString(name)) {}
    ~CountedNode() override { ++g_deleted; }
    int tag = 0;
};

/// Checks the AVL shape below a node: key order, balance codes matching the
/// real subtree heights, and every node's depth (root at 1). Returns the height.
struct TreeCheck {
    int nodes = 0;
    int max_depth = 0;
    std::vector<const SymNode*> in_order;

    // Recurses left, node, right, so in_order ends up in key order. A null link has height 0 and a
    // leaf height 1. Results accumulate in the members, so each walk needs a fresh TreeCheck.
    int visit(const SymNode* n, int depth) {
        if (!n) return 0;
        ++nodes;
        max_depth = std::max(max_depth, depth);
        const int hl = visit(n->left, depth + 1);
        in_order.push_back(n);
        const int hr = visit(n->right, depth + 1);
        // Balance codes are 0 for equal heights, 1 for a deeper left side and 2 for a deeper right
        // side. Inserting 1 then 2 leaves the root with heights 0 and 1, hence code 2.
        const int expected = hl == hr ? 0 : hl > hr ? 1 : 2;
        // EXPECT is needed here: the fatal ASSERT macros return without a value and do not compile
        // in a function returning int.
        EXPECT_LE(std::abs(hl - hr), 1) << n->name.c_str();
        EXPECT_EQ(n->balance, expected) << n->name.c_str();
        return 1 + std::max(hl, hr);
    }
    // Comparing neighbours is enough because the order is transitive. Equal names under an equal
    // hash also fail, so this rejects duplicate keys. Call it after visit(), which fills in_order.
    bool ordered() const {
        for (size_t i = 1; i < in_order.size(); ++i) {
            const SymNode* a = in_order[i - 1];
            const SymNode* b = in_order[i];
            if (a->hash > b->hash || (a->hash == b->hash && a->name.compare(b->name) >= 0)) {
                return false;
            }
        }
        return true;
    }
};

class SymTableTest : public testing::Test {
  protected:
    // The counter is global and also rises when a table dies at the end of a test, so it must be
    // zeroed before the next one.
    void SetUp() override { g_deleted = 0; }
};

TEST_F(SymTableTest, NodeConstructors) {
    SymNode empty;
    EXPECT_EQ(empty.hash, 0u);
    EXPECT_EQ(empty.balance, 0);
    EXPECT_EQ(empty.left, nullptr);
    EXPECT_EQ(empty.right, nullptr);
    EXPECT_EQ(empty.name.length, 0);
    const BString name("alpha");
    SymNode hashed(name);
    EXPECT_EQ(hashed.hash, name.hash());
    EXPECT_STREQ(hashed.name.c_str(), "alpha");
    EXPECT_NE(hashed.name.text, name.text);  // a copy
    SymNode given(name, 77);
    // A hash passed in is stored as it is, not checked against the name.
    EXPECT_EQ(given.hash, 77u);
}

TEST_F(SymTableTest, DuplicateInsertKeepsTheOldNode) {
    SymTable table;
    EXPECT_EQ(table.owner, thread_index());
    auto* first = new CountedNode("x", 5, 1);
    // insert() returns the node that is in the table afterwards. Callers must go on with that
    // pointer, since on a duplicate key their own node has been deleted.
    EXPECT_EQ(table.insert(first), first);
    auto* other = new CountedNode("y", 5, 2);
    EXPECT_EQ(table.insert(other), other);
    EXPECT_EQ(g_deleted, 0);
    auto* again = new CountedNode("x", 5, 3);
    EXPECT_EQ(table.insert(again), first);
    EXPECT_EQ(g_deleted, 1);  // `again` is gone
    // The tag tells the surviving node from the rejected one, which had the same name and hash but
    // tag 3.
    EXPECT_EQ(static_cast<CountedNode*>(table.find(BString("x"), 5))->tag, 1);
    // Same name, other hash: a different key.
    auto* rehashed = new CountedNode("x", 6, 4);
    EXPECT_EQ(table.insert(rehashed), rehashed);
    EXPECT_EQ(g_deleted, 1);
}

TEST_F(SymTableTest, FindMissesCleanly) {
    SymTable table;
    EXPECT_EQ(table.find(BString("a"), 1), nullptr);
    table.insert(new CountedNode("a", 1));
    // Both halves of the key must match: the right name under a wrong hash misses, and so does the
    // right hash with another name.
    EXPECT_EQ(table.find(BString("a"), 2), nullptr);
    EXPECT_EQ(table.find(BString("b"), 1), nullptr);
    EXPECT_NE(table.find(BString("a"), 1), nullptr);
}

TEST_F(SymTableTest, AscendingInsertionStaysLogarithmic) {
    constexpr int n = 100000;
    SymTable table;
    // Kept only to compare pointers. The table owns the nodes, so these pointers dangle after
    // clear().
    std::vector<SymNode*> nodes(n);
    char name[16];
    for (int i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "n%d", i);
        nodes[i] = new CountedNode(name, static_cast<uint32_t>(i));
        ASSERT_EQ(table.insert(nodes[i]), nodes[i]);
    }
    TreeCheck check;
    check.visit(table.root, 1);
    EXPECT_EQ(check.nodes, n);
    EXPECT_TRUE(check.ordered());
    // An AVL tree of n nodes is at most about 1.44 log2(n) deep.
    EXPECT_LE(check.max_depth, 1.45 * std::log2(static_cast<double>(n)));
    for (int i = 0; i < n; i += 997) {
        std::snprintf(name, sizeof name, "n%d", i);
        EXPECT_EQ(table.find(BString(name), static_cast<uint32_t>(i)), nodes[i]);
    }
    table.clear();
    EXPECT_EQ(table.root, nullptr);
    EXPECT_EQ(g_deleted, n);
}

TEST_F(SymTableTest, EveryInsertOrderKeepsTheTreeBalanced) {
    // Small orders that need each rotation, then descending and shuffled keys
    // with the tree checked after every insertion.
    std::vector<std::vector<uint32_t>> orders = {
        {3, 2, 1},
        {1, 2, 3},
        {3, 1, 2},
        {1, 3, 2},
        {50, 20, 80, 10, 30, 25},
        {50, 20, 80, 90, 70, 75},
    };
    std::vector<uint32_t> descending(600);
    // Gives 600, 599 and so on down to 1, so new nodes keep arriving at the far left.
    for (size_t i = 0; i < descending.size(); ++i) descending[i] = 600 - static_cast<uint32_t>(i);
    orders.push_back(descending);
    std::vector<uint32_t> shuffled(1500);
    // The fixed seed repeats the same shuffle on each run with the same library, so a failure can
    // be reproduced.
    std::mt19937 rng(12345);
    for (size_t i = 0; i < shuffled.size(); ++i)
        shuffled[i] = 0x80000000u + static_cast<uint32_t>(i);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    orders.push_back(shuffled);

    for (const std::vector<uint32_t>& order : orders) {
        SymTable table;
        for (size_t i = 0; i < order.size(); ++i) {
            // All nodes share one name, so the hash alone decides the order.
            table.insert(new CountedNode("k", order[i]));
            TreeCheck check;
            check.visit(table.root, 1);
            // ASSERT stops at the first insertion that breaks the tree, which leaves i pointing at
            // the key responsible.
            ASSERT_EQ(check.nodes, static_cast<int>(i + 1));
            ASSERT_TRUE(check.ordered());
        }
        for (uint32_t h : order) ASSERT_NE(table.find(BString("k"), h), nullptr) << h;
    }
    // Hashes above 2^31 order as unsigned: the shuffled keys stay sorted.
}

TEST_F(SymTableTest, EqualHashesOrderByLengthThenText) {
    SymTable table;
    const char* names[] = {"bb", "ccc", "a", "ab", "ba"};
    // One hash for all five nodes leaves the name as the only thing that can separate them.
    for (const char* s : names) table.insert(new CountedNode(s, 42));
    for (const char* s : names) {
        const SymNode* found = table.find(BString(s), 42);
        ASSERT_NE(found, nullptr) << s;
        EXPECT_STREQ(found->name.c_str(), s);
    }
    EXPECT_EQ(table.find(BString("zz"), 42), nullptr);
    TreeCheck check;
    check.visit(table.root, 1);
    std::string order;
    for (const SymNode* n : check.in_order) order += std::string(n->name.c_str()) + " ";
    EXPECT_EQ(order, "a ab ba bb ccc ");
}

TEST_F(SymTableTest, DeletingATableDeletesItsNodes) {
    {
        // The inner block ends the table's life before the counter is read.
        SymTable table;
        for (uint32_t h = 0; h < 40; ++h) table.insert(new CountedNode("v", h));
    }
    EXPECT_EQ(g_deleted, 40);
}

TEST_F(SymTableTest, DumpIsPreOrder) {
    SymTable table;
    // Inserting the middle key first needs no rotation, so b stays the root with a and c as its
    // children.
    SymNode* b = table.insert(new CountedNode("b", 2));
    SymNode* a = table.insert(new CountedNode("a", 1));
    SymNode* c = table.insert(new CountedNode("c", 3));
    MemoryFile out;
    table.dump(out.get(), 0);
    std::string expected;
    char line[256];
    // Rebuilds a dump line from the live node, since addresses differ from run to run. Depth
    // counts from the value passed to dump(), 0 here, whereas TreeCheck puts the root at 1.
    const auto add = [&](const SymNode* n, int depth) {
        std::snprintf(line, sizeof line, "%8p hash=%8x  (%8p,%8p)%3d%2d  %8p|%s\n",
                      static_cast<const void*>(n), n->hash, static_cast<const void*>(n->left),
                      static_cast<const void*>(n->right), depth, n->balance,
                      static_cast<const void*>(n->name.text), n->name.c_str());
        expected += line;
    };
    ASSERT_EQ(table.root, b);
    add(b, 0);
    add(a, 1);
    add(c, 1);
    EXPECT_EQ(out.text(), expected);
}

class ScopeTest : public SymTableTest {
  protected:
    // The hash from hash_text() has to equal the one a node computes from its own name, otherwise
    // nodes made by node() would not be found.
    static SymNode* lookup(const symtab& s, const char* name) {
        return s.find(BString(name), hash_text(name));
    }
    static CountedNode* node(const char* name, int tag) {
        auto* n = new CountedNode(name);
        n->tag = tag;
        return n;
    }
};

TEST_F(ScopeTest, InnerScopeShadowsUntilUnnest) {
    symtab scopes;
    EXPECT_EQ(scopes.owner, thread_index());
    EXPECT_FALSE(scopes.owns);
    SymTable* outer = scopes.nest();
    EXPECT_TRUE(scopes.owns);
    outer->insert(node("x", 1));
    outer->insert(node("y", 1));
    SymTable* inner = scopes.nest();
    inner->insert(node("x", 2));
    // The search goes from the innermost scope outwards: x stops at the inner node, y falls
    // through to the outer scope.
    EXPECT_EQ(static_cast<CountedNode*>(lookup(scopes, "x"))->tag, 2);
    EXPECT_EQ(static_cast<CountedNode*>(lookup(scopes, "y"))->tag, 1);
    EXPECT_EQ(lookup(scopes, "z"), nullptr);

    // unnest() deletes the innermost scope with its nodes and returns the one that is now
    // innermost, or null. The count goes from 1 for the inner x to 3 with the outer x and y.
    EXPECT_EQ(scopes.unnest(), outer);
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(static_cast<CountedNode*>(lookup(scopes, "x"))->tag, 1);
    EXPECT_EQ(scopes.unnest(), nullptr);
    EXPECT_EQ(g_deleted, 3);
    EXPECT_EQ(lookup(scopes, "x"), nullptr);
    EXPECT_EQ(scopes.unnest(), nullptr);  // nothing left: no change
    EXPECT_EQ(scopes.top, 0);
}

TEST_F(ScopeTest, EleventhNestGrowsTheArray) {
    symtab scopes;
    EXPECT_EQ(scopes.capacity, 0);
    std::vector<SymTable*> pushed;
    for (int k = 1; k <= 10; ++k) pushed.push_back(scopes.nest());
    EXPECT_EQ(scopes.capacity, 10);
    // Inserted before the array grows, to show that the scope and its node are still reached
    // afterwards.
    pushed.back()->insert(node("deep", 10));
    pushed.push_back(scopes.nest());
    EXPECT_EQ(scopes.capacity, 20);
    EXPECT_EQ(scopes.top, 11);
    // Scopes are numbered from 1 and slot 0 stays null, so the slots run up to and including
    // capacity.
    EXPECT_EQ(scopes.scopes[0], nullptr);
    for (int k = 1; k <= 11; ++k) EXPECT_EQ(scopes.scopes[k], pushed[k - 1]) << k;
    for (int k = 12; k <= 20; ++k) EXPECT_EQ(scopes.scopes[k], nullptr) << k;
    EXPECT_NE(lookup(scopes, "deep"), nullptr);
}

TEST_F(ScopeTest, ReleaseDeletesEveryScope) {
    const int depth_before = current_context()->trace->depth();
    {
        symtab scopes;
        for (int k = 0; k < 3; ++k) scopes.nest()->insert(node("v", k));
        scopes.release(true);
        EXPECT_EQ(g_deleted, 3);
        EXPECT_EQ(scopes.top, 0);
        EXPECT_EQ(scopes.scopes, nullptr);
        // After a full release the object can be nested again, starting from an empty array.
        scopes.nest()->insert(node("w", 9));
    }  // the destructor releases what is left
    EXPECT_EQ(g_deleted, 4);
    EXPECT_EQ(current_context()->trace->depth(), depth_before);
}

TEST_F(ScopeTest, UnsupportedOperationsFail) {
    LogCapture log;
    MemoryFile out;  // the error entries also write to the thread's output
    ThreadContext* ctx = current_context();
    FILE* saved_out = ctx->out;
    // The thread context outlives this test while `out` does not, so the old stream must be put
    // back before returning.
    ctx->out = out.get();
    const int depth_before = ctx->trace->depth();
    symtab scopes;
    scopes.release(false);  // no scopes: nothing to keep, no error
    scopes.nest()->insert(node("v", 1));
    struct Failing {
        const char* message;
        void (*call)(symtab&);
    };
    const Failing cases[] = {
        {"SymTable release no-subfree is not implemented", [](symtab& s) { s.release(false); }},
        {"RESIZE SymTableNest", [](symtab& s) { s.resize(); }},
    };
    // Both cases run on the same object, so the first failure must leave it usable for the second
    // and for the lookup at the end.
    for (const Failing& f : cases) {
        try {
            f.call(scopes);
            ADD_FAILURE() << "no exception for " << f.message;
        } catch (const RTException& e) {
            EXPECT_EQ(e.category, 1);
            EXPECT_STREQ(e.message.get(), f.message);
        }
        // An exception must also take back the trace entries made on the way in, or the depth
        // would creep up with each failure.
        EXPECT_EQ(current_context()->trace->depth(), depth_before);
    }
    EXPECT_EQ(g_deleted, 0);  // the failed release kept everything
    EXPECT_NE(lookup(scopes, "v"), nullptr);
    ctx->out = saved_out;
}

}  // namespace
