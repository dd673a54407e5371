// Work pools and their pointer vectors: reuse of the lowest free object,
// growth of the slots, zero-length loans, concurrent borrowing, and the list
// operations of LVectorV.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MatrixTesting.h"
#include "ThreadTesting.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/LVector.h"
#include "containers/WorkPool.h"
#include "runtime/BStringVector.h"
#include "runtime/ThreadContext.h"

namespace {

using WorkPools = ByteBalanced;

TEST_F(WorkPools, AReturnedVectorIsHandedOutAgainWithItsCapacity) {
    // A pool built with a size starts with null slots, and an object is created only when its slot
    // is first needed.
    DVectorPool pool(20);
    EXPECT_EQ(pool.objects.length, 20);
    EXPECT_EQ(pool.objects.data[1], nullptr);
    DVector& first = pool.get_work(100, 0);
    EXPECT_EQ(pool.objects.data[1], &first);
    EXPECT_EQ(first.length, 100);
    pool.release_work(first);
    EXPECT_EQ(first.length, 0);
    // Returning a vector sets its length to 0 but keeps its storage. The next loan of up to 100
    // elements then needs no allocation.
    EXPECT_EQ(first.limit, 100);
    DVector& again = pool.get_work(50, 0);
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(again.length, 50);
    EXPECT_EQ(again.limit, 100);
    DVector& bigger = pool.get_work(10, 30);  // slot 1 is in use: slot 2
    EXPECT_EQ(pool.objects.data[2], &bigger);
    EXPECT_EQ(bigger.limit, 30);
}

// Without a size the pool starts with no slots. The first loan extends it to eight and puts an
// object in every one, but only the object lent out gets storage.
TEST_F(WorkPools, AnEmptyPoolExtendsToEightSlotsOfEmptyObjects) {
    LVectorPool pool;
    LVector& v = pool.get_work(3, 0);
    // The length counts the slots used so far, while the limit counts those that exist.
    EXPECT_EQ(pool.objects.length, 1);
    EXPECT_EQ(pool.objects.limit, 8);
    for (int k = 1; k <= 8; ++k) {
        ASSERT_NE(pool.objects.data[k], nullptr) << k;
        if (k > 1) {
            EXPECT_EQ(pool.objects.data[k]->limit, 0);
        }
    }
    EXPECT_EQ(pool.objects.data[1], &v);
    EXPECT_EQ(v.length, 3);
}

TEST_F(WorkPools, WithEveryObjectInUseAFullPoolGrowsByExtend) {
    DVectorPool pool;
    std::set<DVector*> lent;
    // The set holds addresses, so a size of 8 shows that no object was lent twice.
    for (int k = 1; k <= 8; ++k) lent.insert(&pool.get_work(k, 0));
    EXPECT_EQ(lent.size(), 8u);
    EXPECT_EQ(pool.objects.limit, 8);
    DVector& ninth = pool.get_work(1, 0);  // extend (9 / 2): 8 x 5 / 4 + 8 = 18
    EXPECT_EQ(pool.objects.length, 9);
    EXPECT_EQ(pool.objects.limit, 18);
    EXPECT_EQ(pool.objects.data[9], &ninth);
    EXPECT_FALSE(lent.count(&ninth));
    for (int k = 10; k <= 18; ++k) ASSERT_NE(pool.objects.data[k], nullptr);
    pool.release_work(*pool.objects.data[4]);
    // The search runs from slot 1, so the returned object in slot 4 is preferred to the unused
    // ones from slot 10 on.
    EXPECT_EQ(&pool.get_work(2, 0), pool.objects.data[4]) << "the lowest free slot";
}

TEST_F(WorkPools, MatricesAreReshapedToTheRequest) {
    matrixpool pool;
    DMatrix& m = pool.get_work(5, 4);
    EXPECT_EQ(m.owner, ctx->index);
    pool.release_work(m);
    // A returned matrix gives up its rows only. Columns and storage stay, which is what allows the
    // next loan with the same J to reuse them.
    EXPECT_EQ(m.I, 0);
    EXPECT_EQ(m.J, 4);
    EXPECT_EQ(m.Lim, 20);
    DMatrix& same = pool.get_work(3, 4);
    EXPECT_EQ(&same, &m);
    EXPECT_EQ(m.I, 3);
    EXPECT_EQ(m.Lim, 20) << "same J: the storage is kept";
    pool.release_work(m);
    DMatrix& wider = pool.get_work(3, 5);
    EXPECT_EQ(&wider, &m);
    EXPECT_EQ(m.J, 5);
    // The old 20 elements would hold 3 x 5 = 15, yet a change of J replaces the storage with one
    // of exactly the requested size.
    EXPECT_EQ(m.Lim, 15);
}

TEST_F(WorkPools, ReleasingAForeignObjectChangesNothing) {
    DVectorPool pool;
    DVector& v = pool.get_work(4, 0);
    DVector stranger(6);
    pool.release_work(stranger);
    EXPECT_EQ(stranger.length, 6);
    EXPECT_EQ(v.length, 4);
    // The loan of v must still stand after the foreign release, so the next request gets another
    // object.
    EXPECT_NE(&pool.get_work(4, 0), &v);
}

// A length of 0 cannot stand for a free object here, because a lent vector may be empty too. The
// pool has to record loans separately from the length.
TEST_F(WorkPools, ZeroLengthLoansAreNeverHandedOutTwice) {
    DVectorPool pool;
    DVector& a = pool.get_work(0, 0);
    DVector& b = pool.get_work(0, 16);
    EXPECT_NE(&a, &b);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(b.limit, 16);
    pool.release_work(a);
    EXPECT_EQ(&pool.get_work(5, 0), &a) << "slot 1 is free again";
    b.resize(3, -1);  // the borrower fills the empty vector later
    pool.release_work(b);
    EXPECT_EQ(b.length, 0);
    // Slot 1 is lent again at this point, so slot 2 is the lowest free one.
    EXPECT_EQ(&pool.get_work(0, 0), &b);
    matrixpool mats;
    DMatrix& m = mats.get_work(0, 3);
    EXPECT_NE(&mats.get_work(0, 3), &m);
}

TEST_F(WorkPools, ConcurrentBorrowersNeverShareAnObject) {
    DVectorPool pool;
    // Guards the table of objects now on loan. It is separate from the pool's own lock, so it does
    // not hide a fault in get_work.
    std::mutex table_lock;
    std::set<const DVector*> held;
    std::atomic<int> shared{0};
    std::atomic<int> running{0};
    constexpr int rounds = 100000;
    // The lock is held under the get_work label and without an owner index.
    std::atomic<bool> other_label{false};
    std::atomic<bool> seen_label{false};
    std::atomic<bool> owned{false};
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < 8; ++t) {
        workers.push_back(std::make_unique<Worker>([&, t] {
            // On a loaded machine the watcher may need more rounds to catch
            // the lock held: go on until it has, within a bound.
            for (int r = 0; r < rounds || (!seen_label && r < 50 * rounds); ++r) {
                // Every third loan is an empty one, which only the lent mark guards.
                DVector& v = pool.get_work(r % 3 == 0 ? 0 : 1 + (r + t) % 7, 0);
                {
                    std::lock_guard<std::mutex> g(table_lock);
                    // An address already in the table means that another thread holds the same
                    // object at this moment.
                    if (!held.insert(&v).second) ++shared;
                }
                {
                    std::lock_guard<std::mutex> g(table_lock);
                    // The entry has to go before the object is returned. In the other order a new
                    // borrower could receive it while it is still listed, and a correct loan would
                    // count as shared.
                    held.erase(&v);
                }
                pool.release_work(v);
            }
            --running;
        }));
    }
    // Set before the first start, because each worker lowers the count when it ends and a later
    // store would overwrite that.
    running = 8;
    for (auto& w : workers) ASSERT_EQ(w->start(), 0);
    while (running > 0) {
        // The name is read once into a local, since the lock may be released between the test and
        // the comparison and the field may then be null.
        const char* holder = pool.lock.owner_name.load();
        if (holder) {
            if (std::string(holder) == "DVectorPool::get_work") {
                seen_label = true;
            } else {
                other_label = true;
            }
        }
        if (pool.lock.owner_thread.load() != -1) owned = true;
    }
    for (auto& w : workers) w->wait();
    EXPECT_EQ(shared, 0);
    EXPECT_LE(pool.objects.length, 8) << "no more objects than borrowers at once";
    EXPECT_TRUE(seen_label);
    EXPECT_FALSE(other_label);
    EXPECT_FALSE(owned);
    // Storage grown on the workers was counted there; this thread frees it.
    ctx->bytes += (pool.objects.limit + 1) * 8;
    // Every vector with storage accounts for its capacity plus slot 0, 8 bytes each, just like the
    // pointer slots above. Objects never given storage were not counted and are skipped.
    for (int k = 1; k <= pool.objects.limit; ++k) {
        if (pool.objects.data[k] && pool.objects.data[k]->limit > 0) {
            ctx->bytes += (pool.objects.data[k]->limit + 1) * 8;
        }
    }
}

// ------------------------------------------------------------ pointer vectors

/// Deletes a pointer vector's objects at scope exit, as their owner must.
template <class V>
struct Owning {
    explicit Owning(V& v) : v(v) {}
    // The guard has to be declared after the vector it refers to. Locals are destroyed in reverse
    // order, so the objects are deleted while the pointer storage still exists.
    ~Owning() { v.Release(1); }
    V& v;
};

TEST_F(WorkPools, ReleaseWithTheFlagDeletesTheObjectsAndWithoutOnlyThePointers) {
    DVectorV v;
    v.extend(0);
    ASSERT_EQ(v.limit, 8);
    v.data[2]->resize(5, -1);
    // The range skips slot 0, so kept[0] is slot 1 and kept[1] is the vector resized above.
    std::vector<DVector*> kept(v.data + 1, v.data + 9);
    v.Release(0);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(ctx->bytes, 6 * 8) << "the objects live on";
    EXPECT_EQ(kept[1]->limit, 5);
    // After Release(0) the pool of pointers is gone and nothing else refers to the objects, so
    // they are deleted here.
    for (DVector* p : kept) delete p;
    DMatrixV m;
    m.extend(0);
    m.data[1]->Create(2, 2, 0);
    m.Release(1);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(ctx->bytes, 0);
}

TEST_F(WorkPools, AssignAllAndLoadFillNullSlots) {
    DVector proto(3);
    proto[2] = 7;
    DVectorV v;
    Owning<DVectorV> own_v(v);
    v.resize(2, -1);  // two null slots
    // Null slots receive a new object before the copy, so the list need not be filled beforehand.
    v.assign_all(proto);
    ASSERT_NE(v.data[2], nullptr);
    EXPECT_EQ((*v.data[2])[2], 7);
    DMatrix blocks[2];
    blocks[0].Create(1, 1, 0);
    blocks[1].Create(2, 2, 0);
    blocks[1](2, 2) = 3;
    DMatrixV m;
    Owning<DMatrixV> own_m(m);
    // The array counts from 0 and the list from 1, so blocks[1] ends up in slot 2.
    m.load(blocks, 2);
    ASSERT_EQ(m.length, 2);
    EXPECT_EQ((*m.data[2])(2, 2), 3);
    EXPECT_NE(m.data[2], &blocks[1]) << "copies, not the caller's objects";
}

TEST_F(WorkPools, DVectorVPrintsItsRowsInTheNestedLayouts) {
    DVectorV v;
    Owning<DVectorV> own(v);
    // Slot 3 is never filled, so each layout below has to cope with a null pointer as well as with
    // the empty vector in slot 2.
    v.resize(4, -1);
    v.data[1] = new DVector(2);
    (*v.data[1])[1] = 1;
    v.data[2] = new DVector();  // empty
    v.data[4] = new DVector(1);
    // Expected rows come from DVector's own printers, so only the heading, the titles and the
    // treatment of slots are tested here.
    auto row_print = [](const DVector& r, const char* title) {
        MemoryFile f;
        r.print(f.get(), title, 3, 5);
        return f.text();
    };
    auto row_named = [](const DVector& r, const char* title) {
        MemoryFile f;
        r.print_named(f.get(), title, 3, 5);
        return f.text();
    };
    MemoryFile f;
    v.print(f.get(), "W", 3, 5);
    EXPECT_EQ(f.text(), "W(4)" + row_print(*v.data[1], "W[1]") + row_print(*v.data[2], "W[2]") +
                            row_print(*v.data[4], "W[4]"));
    MemoryFile named;
    v.print_named(named.get(), "W", 3, 5);
    // The empty row 2 and the null row 3 together leave a single line with two dots.
    EXPECT_EQ(named.text(),
              "W(4)\n" + row_named(*v.data[1], "W[1]") + "..\n" + row_named(*v.data[4], "W[4]"));
    BStringVector names;
    names.append("alpha");
    MemoryFile listed;
    v.print(listed.get(), "W", names, 3, 5);
    // There is only one name, so the rows after the first are printed with an empty title.
    EXPECT_EQ(listed.text(), "W(4)\n" + row_print(*v.data[1], "alpha") + row_print(*v.data[2], "") +
                                 row_print(*v.data[4], ""));
    MemoryFile hex;
    v.print_hex(hex.get(), "W", 4, 5);
    // Calling rfind with position 0 tests for a prefix only; the hexadecimal digits are left open.
    EXPECT_EQ(hex.text().rfind("W(4)\nW[1]", 0), 0u) << hex.text();
    MemoryFile info;
    v.print_info(info.get(), "p", "s");
    EXPECT_EQ(info.text().rfind("p DVectorV(4,4,", 0), 0u) << info.text();
}

/// Distinct ascending pointer values to put in a list.
struct Keys {
    // Elements of one array have ascending addresses, so the order of the pointers follows their
    // index and can be relied on in sorted lists.
    LVector items[10];
    LVector* operator[](int k) { return &items[k]; }
};

TEST(LVectorVLists, SortedInsertionAndBracketing) {
    // The lists hold pointers owned elsewhere: destroying a list frees only
    // its pointer storage.
    Keys key;
    LVectorV list;
    for (int k : {2, 7, 9}) list.push(key[k]);
    list.insert_sorted(key[5]);
    ASSERT_EQ(list.length, 4);
    EXPECT_EQ(list.data[2], key[5]);
    // The pointer is already in the list, and a sorted insertion does not add it twice.
    list.insert_sorted(key[7]);
    EXPECT_EQ(list.length, 4);
    // The list is 2 5 7 9. Key 8 lies between slots 3 and 4, and the lower slot is returned. A key
    // before the first gives 1, and the last key gives 3, so the slot above the result exists too.
    EXPECT_EQ(list.bracket(key[8], 0, 0), 3);
    EXPECT_EQ(list.bracket(key[1], 0, 0), 1);
    EXPECT_EQ(list.bracket(key[9], 0, 0), 3);
    // The variable supplies the slot to start from and receives the result, which speeds up
    // nothing if it is null but is allowed.
    int remembered = 3;
    EXPECT_EQ(list.bracket_from(key[8], &remembered), 3);
    EXPECT_EQ(list.bracket_from(key[3], &remembered), 1);
    EXPECT_EQ(remembered, 1);
    EXPECT_EQ(list.bracket_from(key[7], nullptr), 3);
    LVectorV empty;
    EXPECT_EQ(empty.bracket(key[1], 0, 0), 0);
}

TEST(LVectorVLists, EditingOperations) {
    Keys key;
    LVectorV list;
    EXPECT_EQ(list.push(key[1], key[2], key[3]), 3);
    // The position is returned for old and new entries alike: 2 for the one present, 4 for the one
    // added. Null is not added and gives 0.
    EXPECT_EQ(list.push_unique(key[2]), 2);
    EXPECT_EQ(list.push_unique(nullptr), 0);
    EXPECT_EQ(list.push_unique(key[4]), 4);
    EXPECT_EQ(list.find(key[3]), 3);
    // The entry is in slot 1 but the search starts at slot 2, so it is not found.
    EXPECT_EQ(list.find_from(key[1], 2), 0);
    list.insert_at(2, key[9]);  // 1 9 2 3 4
    EXPECT_EQ(list.data[2], key[9]);
    EXPECT_EQ(list.data[5], key[4]);
    list.remove(key[9]);            // 1 2 3 4
    // The last pointer fills the gap, which avoids shifting the rest but gives up the order.
    list.remove_unordered(key[1]);  // 4 2 3
    EXPECT_EQ(list.data[1], key[4]);
    EXPECT_EQ(list.length, 3);
    list.push(nullptr);
    list.push(key[5]);
    list.compact();  // 4 2 3 5
    EXPECT_EQ(list.length, 4);
    list.keep_from(3);  // 3 5
    EXPECT_EQ(list.data[1], key[3]);
    EXPECT_EQ(list.length, 2);
    EXPECT_EQ(list.shift(), key[3]);
    EXPECT_EQ(list.pop(), key[5]);
    // Taking from an empty list gives null and does not fail.
    EXPECT_EQ(list.pop(), nullptr);
    // Position 0 in an empty list still stores into slot 1, since slot 0 holds no entry.
    list.insert_at(0, key[6]);
    EXPECT_EQ(list.data[1], key[6]);
    LVectorV other;
    other.push(key[6], key[7], key[8]);
    LVectorV filter;
    filter.push(key[8], key[6]);
    LVectorV both;
    EXPECT_EQ(both.intersect(other, filter), 2);
    // The result follows the order of the first list, 6 then 8, and not that of the filter.
    EXPECT_EQ(both.data[1], key[6]);
    EXPECT_EQ(both.data[2], key[8]);
    EXPECT_EQ(both.push_unique_all(other), 3);
    // A list may be appended to itself: 6 8 7 becomes 6 8 7 6 8 7. The number to copy must be
    // fixed before the list starts to grow.
    EXPECT_EQ(both.append(both), 6);
    both.remove_at(1);
    EXPECT_EQ(both.data[1], key[8]);
    list.insert_sorted_all(other);
    // The list already holds 6, so only 7 and 8 are new.
    EXPECT_EQ(list.length, 3);
}

TEST(MatrixPoolPrinters, CountsComeFromTheRecordAndStayInsideTheRows) {
    const double values[3] = {1.5, 2, 3};
    // The second byte is the count. It is 0 here, and one value is printed all the same; the first
    // byte has no effect on the result.
    const uint8_t none[2] = {9, 0};
    MemoryFile f;
    matrixpool::print_values(f.get(), "v", values, none);  // at least one value
    EXPECT_EQ(f.text(), "v 1.5");
    const uint8_t two[2] = {0, 2};
    MemoryFile g;
    matrixpool::print_values(g.get(), "v", values, two);
    EXPECT_EQ(g.text(), "v 1.5 2");
    const double rows[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    MemoryFile h;
    // The number passed is one less than the rows and columns printed, so 1 gives a 2 x 2 corner.
    // With 7 it would be 8 x 8, which is held to the four stored.
    matrixpool::print_rows4(h.get(), "m", rows, 1);
    EXPECT_EQ(h.text(), "m\n 1 2\n 5 6\n");
    MemoryFile all;
    matrixpool::print_rows4(all.get(), "m", rows, 7);  // never past the four stored rows
    EXPECT_EQ(all.text(), "m\n 1 2 3 4\n 5 6 7 8\n 9 10 11 12\n 13 14 15 16\n");
}

}  // namespace

namespace {

TEST(LVectorVLists, PrintBlocksUsesItsOwnLayout) {
    LVector a;
    LVector b;
    a.push(1);
    a.push(2);
    b.push(3);
    LVectorV list;
    list.push(&a);
    // The null slot prints nothing but keeps its number, so the next block is headed 3 and not 2.
    list.push(nullptr);
    list.push(&b);
    MemoryFile out;
    list.print_blocks(out.get(), "Lists", 3, 2);  // width and row count are not used
    EXPECT_EQ(out.text(),
              "Lists\n\n        Block 1\n    1 |       1      2\n"
              "\n        Block 3\n    1 |       3\n");
}

}  // namespace
