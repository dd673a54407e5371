// Storage rules shared by every one-level vector, shown on DVector (W = 8)
// and LVector (W = 4).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>

#include "ContainerTesting.h"
#include "containers/DVector.h"
#include "containers/LVector.h"
#include "runtime/BThread.h"
#include "runtime/RTException.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"

namespace {

using VectorCore = ByteBalanced;

/// The limit word as stored: the 32-bit field after `data` and `length`.
int32_t limit_word(const DVector& v) {
    // The limit and the reference marker share one 32-bit word as bit-fields, whose address cannot
    // be taken, so the word is copied out by its offset. With 8-byte pointers the offset is 8 + 4
    // = 12.
    int32_t word;
    std::memcpy(&word, reinterpret_cast<const char*>(&v) + sizeof(double*) + sizeof(int32_t),
                sizeof word);
    return word;
}

/// Points an empty vector at elements k..k+n-1 of another, as reference users do.
void make_reference(DVector& view, DVector& of, int k, int n) {
    // Elements count from 1 and slot 0 lies before them, so the base pointer moves by k - 1. With
    // k = 2, view[1] reads data[1] of the view, which is data[2] of the other vector.
    view.data = of.data + (k - 1);
    view.length = n;
    view.limit = n;
    view.ref = 1;
}

void drop_reference(DVector& view) {
    // The fields are cleared by hand because release refuses a reference. A view must be dropped
    // this way before it goes out of scope, or its destructor reports a trap.
    view.data = nullptr;
    view.length = 0;
    view.limit = 0;
    view.ref = 0;
}

struct CreateCase {
    int32_t length, limit;
    int32_t capacity;  ///< Expected `limit`; 0 means nothing allocated.
};

TEST_F(VectorCore, CreateAllocatesZeroedSlotsAndCountsThem) {
    // Capacity is the larger of length and limit, and a limit of 0 or -1 adds nothing. The pair
    // (0, 4) still allocates, although no element is in use yet.
    const CreateCase cases[] = {{3, 0, 3}, {0, 0, 0}, {0, -1, 0}, {2, 5, 5}, {0, 4, 4}};
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "create(" << c.length << "," << c.limit << ")");
        DVector v;
        // Any index other than the current thread's will do: it shows whether create replaced the
        // owner.
        v.set_thread(7);
        v.create(c.length, c.limit);
        EXPECT_EQ(v.length, c.length);
        EXPECT_EQ(v.limit, c.capacity);
        EXPECT_EQ(v.ref, 0);
        if (c.capacity == 0) {
            EXPECT_EQ(v.data, nullptr);
            EXPECT_EQ(v.owner, 7) << "nothing allocated, owner unchanged";
            EXPECT_EQ(ctx->bytes, 0);
        } else {
            ASSERT_NE(v.data, nullptr);
            // The loop starts at 0 because one slot more than the capacity is allocated. A
            // capacity of 3 takes 4 slots, or 32 bytes.
            for (int k = 0; k <= c.capacity; ++k) EXPECT_EQ(v.data[k], 0.0) << "slot " << k;
            EXPECT_EQ(v.owner, ctx->index) << "the creating thread owns it";
            EXPECT_EQ(ctx->bytes, (c.capacity + 1) * 8);
        }
        v.release();
        EXPECT_EQ(ctx->bytes, 0);
        EXPECT_EQ(v.data, nullptr);
        EXPECT_EQ(v.length, 0);
        EXPECT_EQ(v.limit, 0);
    }
    LVector l;
    l.create(3, 0);
    EXPECT_EQ(ctx->bytes, 4 * 4) << "LVector elements are 4 bytes";
    l.create(1, 0);  // storage still held is released, not lost
    EXPECT_EQ(ctx->bytes, 2 * 4);
}

TEST_F(VectorCore, LimitWordHoldsCapacityAboveTheReferenceBits) {
    // The capacity is stored four bits up, so 6 reads as 96, and a view of capacity 2 with marker
    // 1 reads as 33. Code that compares the raw word has to allow for the shift.
    DVector v(3, 6);
    EXPECT_EQ(limit_word(v), 6 << 4);
    DVector view;
    make_reference(view, v, 2, 2);
    EXPECT_EQ(limit_word(view), (2 << 4) | 1);
    drop_reference(view);
    EXPECT_EQ(limit_word(view), 0);
}

// Forms that allocate end with the current thread as owner. Forms without storage keep the index
// they were given, or -1 if there was none.
TEST_F(VectorCore, ConstructorFormsSetNameOwnerAndStorage) {
    const char* nm = "u";
    const ThreadIndex me = ctx->index;
    struct Form {
        const char* what;
        std::function<DVector*()> make;
        const char* name;
        ThreadIndex owner;
        int32_t length, limit;
    };
    const Form forms[] = {
        {"()", [] { return new DVector(); }, nullptr, -1, 0, 0},
        {"(length)", [] { return new DVector(4); }, nullptr, me, 4, 4},
        {"(length,limit)", [] { return new DVector(2, 9); }, nullptr, me, 2, 9},
        {"(name)", [&] { return new DVector(nm); }, nm, -1, 0, 0},
        {"(ThreadIndex)", [] { return new DVector(ThreadIndex{5}); }, nullptr, 5, 0, 0},
        {"(name,ThreadIndex)", [&] { return new DVector(nm, ThreadIndex{5}); }, nm, 5, 0, 0},
        {"(length,ThreadIndex)", [me] { return new DVector(3, ThreadIndex{me}); }, nullptr, me, 3,
         3},
        {"(length,name)", [&] { return new DVector(3, nm); }, nm, me, 3, 3},
        // The four-argument form sizes to the length; its limit is not used.
        {"(length,limit,name,ThreadIndex)", [&] { return new DVector(2, 50, nm, me); }, nm, me, 2,
         2},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.what);
        // Each vector is deleted before the next form runs, so its storage is returned within the
        // same round.
        std::unique_ptr<DVector> v(f.make());
        EXPECT_EQ(v->name, f.name);
        EXPECT_EQ(v->owner, f.owner);
        EXPECT_EQ(v->length, f.length);
        EXPECT_EQ(v->limit, f.limit);
    }
}

TEST_F(VectorCore, ResizeNeverShrinksAndNeverClears) {
    DVector v("v", ctx->index);
    // A limit of -1 asks for no extra room, so the capacity becomes exactly the length.
    v.resize(5, -1);
    EXPECT_EQ(v.limit, 5);
    for (int k = 1; k <= 5; ++k) v[k] = 10 * k;
    v.resize(2, -1);
    EXPECT_EQ(v.length, 2);
    EXPECT_EQ(v.limit, 5);
    EXPECT_EQ(ctx->bytes, 6 * 8);
    v.resize(5, -1);
    EXPECT_EQ(v.length, 5);
    // Elements beyond a shortened length keep their values and come back when the length grows
    // again. A caller that needs zeros there has to write them itself.
    for (int k = 3; k <= 5; ++k) EXPECT_EQ(v[k], 10 * k) << "old element " << k << " shows again";
}

TEST_F(VectorCore, GrowingCopiesEveryOldSlotAndZeroesTheNewOnes) {
    DVector v(4);
    EXPECT_EQ(ctx->bytes, 5 * 8);
    v.data[0] = -1;  // slot 0 is storage too
    for (int k = 1; k <= 4; ++k) v[k] = k;
    v.resize(6, -1);
    EXPECT_EQ(v.limit, 6);
    EXPECT_EQ(v.length, 6);
    EXPECT_EQ(v.data[0], -1);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(v[k], k);
    EXPECT_EQ(v[5], 0);
    EXPECT_EQ(v[6], 0);
    EXPECT_EQ(ctx->bytes, 7 * 8) << "+7W for the new storage, -5W for the old";
}

TEST_F(VectorCore, AppendsGrowTheCapacityByAQuarterPlusEight) {
    DVector v;
    const int expected_capacity[] = {8, 8, 18, 18, 30, 30};
    // The counts sit on both sides of each growth step. Capacity goes 0 to 8, then 8 x 5 / 4 + 8 =
    // 18, then 18 x 5 / 4 + 8 = 30 with the fraction dropped.
    const int after_appends[] = {1, 8, 9, 18, 19, 30};
    int done = 0;
    for (int i = 0; i < 6; ++i) {
        while (done < after_appends[i]) v.push(++done);
        EXPECT_EQ(v.limit, expected_capacity[i]) << "after " << done << " appends";
    }
    // Each pushed value equals its position, so this shows that every growth kept the order and
    // the contents.
    for (int k = 1; k <= 30; ++k) ASSERT_EQ(v[k], k);
    // A vector created full has to grow at the first push: 100 x 5 / 4 + 8 = 133.
    LVector l(100);
    l.push(1);
    EXPECT_EQ(l.limit, 133);
    EXPECT_EQ(l.length, 101);
}

TEST_F(VectorCore, CapacitiesBeyondTheLimitFieldAreRefused) {
    LogCapture log;
    DVector v;
    int category = 0;
    // The capacity field has 28 bits with a sign, so its largest value is 134217727. One more
    // would not fit and would be stored as a different number.
    EXPECT_EQ(error_of([&] { v.create(134217728, 0); }, &category),
              "Capacity 134217728 Too Large in DVector::create");
    EXPECT_EQ(category, 1);
    // A length of 1 is harmless by itself; the limit is checked as well.
    EXPECT_EQ(error_of([&] { v.resize(1, 200000000); }),
              "Capacity 200000000 Too Large in DVector::resize");
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.limit, 0);
    v.resize(2, -1);
    // A refused resize leaves a vector that already has storage exactly as it was, so the caller
    // can go on using it.
    EXPECT_EQ(error_of([&] { v.resize(134217728, -1); }),
              "Capacity 134217728 Too Large in DVector::resize");
    EXPECT_EQ(v.limit, 2);
    EXPECT_EQ(v.length, 2);
}

TEST_F(VectorCore, NegativeLengthsAreRefused) {
    LogCapture log;
    DVector v;
    EXPECT_EQ(error_of([&] { v.resize(-3, -1); }), "Negative Length -3 in DVector::resize");
    // A valid limit does not make up for a negative length.
    EXPECT_EQ(error_of([&] { v.create(-1, 4); }), "Negative Length -1 in DVector::create");
    EXPECT_EQ(v.length, 0);
}

TEST_F(VectorCore, AReferenceIsUsedInPlaceButNeverResizedOrReleased) {
    LogCapture log;
    DVector base("base", ctx->index);
    base.resize(5, -1);
    for (int k = 1; k <= 5; ++k) base[k] = k;
    {
        DVector view("view", ctx->index);
        make_reference(view, base, 2, 2);
        view[1] = 20;  // base element 2
        DVector two(2);
        two[1] = 7;
        two[2] = 8;
        // The source has 2 elements and the view has capacity 2, so the assignment copies into the
        // viewed storage and does not need to grow.
        view = two;  // has room: written through
        EXPECT_EQ(base[2], 7);
        EXPECT_EQ(base[3], 8);

        int category = 0;
        EXPECT_EQ(logged_error_of([&] { view.resize(5, -1); }, &category),
                  "Illegal DVector Reference Resize");
        EXPECT_EQ(category, 1);
        char line[160];
        // The line shows the request first and then the old length, limit and address. The address
        // is base.data + 1 because the view starts at element 2.
        std::snprintf(line, sizeof line, "RESIZE %p view(5,-1) was (2,2,%p) REF=1\n",
                      static_cast<void*>(&view), static_cast<void*>(base.data + 1));
        const std::string text = log.text();
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_NE(text.find("TRAP: Illegal DVector Reference Resize\n"), std::string::npos);
        // The view still has its old length and address, so the trap came before any change.
        EXPECT_EQ(view.length, 2);
        EXPECT_EQ(view.data, base.data + 1);

        // Three elements exceed the view's capacity of 2. Growing would replace storage that
        // belongs to base.
        DVector three(3);
        EXPECT_EQ(logged_error_of([&] { view = three; }), "Illegal DVector Reference Resize")
            << "an assignment that must grow a reference traps";

        // The log already holds RESIZE lines from the steps above, so the search has to start at
        // its present end.
        const size_t before = log.text().size();
        EXPECT_EQ(logged_error_of([&] { view.release(); }), "Illegal DVector Reference Release");
        EXPECT_EQ(log.text().find("RESIZE", before), std::string::npos) << "no log line first";
        EXPECT_EQ(view.limit, 2);
        EXPECT_EQ(view.ref, 1);

        const int64_t bytes = ctx->bytes;
        // Without this the view's destructor would trap at the end of the block.
        drop_reference(view);
        view.release();  // now a no-op
        EXPECT_EQ(ctx->bytes, bytes);
    }
    EXPECT_EQ(base[2], 7) << "the viewed storage outlives the reference";
}

TEST_F(VectorCore, AResizeThatFitsStillRefusesReferencesAndNegativeLengths) {
    // Resizes within the storage held take a short path; these must not.
    LogCapture log;
    DVector base("base", ctx->index);
    base.resize(5, -1);
    DVector view("view", ctx->index);
    make_reference(view, base, 1, 4);
    // Two elements would fit into the four the view holds, so the refusal comes from the reference
    // marker and not from lack of room.
    EXPECT_EQ(logged_error_of([&] { view.resize(2, -1); }), "Illegal DVector Reference Resize");
    EXPECT_EQ(view.length, 4);
    drop_reference(view);
    EXPECT_EQ(error_of([&] { base.resize(-1, 3); }), "Negative Length -1 in DVector::resize");
    EXPECT_EQ(base.length, 5);
    // This is the ordinary short path: the length changes and the capacity stays at 5.
    base.resize(3, 5);
    EXPECT_EQ(base.length, 3);
    EXPECT_EQ(base.limit, 5);
}

TEST_F(VectorCore, DestroyingAReferenceIsRefusedWithoutThrowing) {
    LogCapture log;
    DVector base(3);
    base[1] = 4;
    // An exception that leaves a destructor during unwinding ends the program. The destructor
    // therefore has to log the refusal and return, and reaching the catch block proves that it
    // did.
    try {
        DVector view;
        make_reference(view, base, 1, 3);
        throw std::runtime_error("unwind");  // the reference dies while unwinding
    } catch (const std::runtime_error&) {
    }
    {
        // The same refusal on an ordinary scope exit, with no exception in flight.
        DVector view;
        make_reference(view, base, 2, 2);
    }
    EXPECT_EQ(base.limit, 3);
    EXPECT_EQ(base[1], 4) << "the viewed storage is not freed";
    const std::string text = log.text();
    size_t at = text.find("TRAP: Illegal DVector Reference Release\n");
    ASSERT_NE(at, std::string::npos) << text;
    // The second search starts just after the first hit, so two separate traps are required, one
    // for each view.
    EXPECT_NE(text.find("TRAP: Illegal DVector Reference Release\n", at + 1), std::string::npos);
}

// The reporters only build a text from their arguments and the vector's state and then throw it.
// They do not look at the marker, so an ordinary vector serves here.
TEST_F(VectorCore, ReferenceReportersTrapWithTheirTexts) {
    LogCapture log;
    DVector v(2);
    char expect[3][128];
    std::snprintf(expect[0], sizeof expect[0], "CREATE DVECTORREF(3,4) was(2,2,%p)",
                  static_cast<void*>(v.data));
    std::snprintf(expect[1], sizeof expect[1], "RESIZE DVECTORREF(5,-1) was(2,2,%p)",
                  static_cast<void*>(v.data));
    std::snprintf(expect[2], sizeof expect[2], "RELEASE DVECTORREF was(2,2,%p)",
                  static_cast<void*>(v.data));
    EXPECT_EQ(error_of([&] { v.report_reference_create(3, 4); }), expect[0]);
    EXPECT_EQ(error_of([&] { v.report_reference_resize(5, -1); }), expect[1]);
    EXPECT_EQ(error_of([&] { v.report_reference_release(); }), expect[2]);
    LVector l;
    // The text (nil) is how glibc prints a null pointer with %p, so this expectation is tied to
    // that library.
    EXPECT_EQ(error_of([&] { l.report_reference_release(); }), "RELEASE LVECTORREF was(0,0,(nil))");
}

TEST_F(VectorCore, PrintInfoMarksReferences) {
    DVector v(3, 5);
    MemoryFile out;
    v.print_info(out.get(), "<", ">");
    DVector view;
    make_reference(view, v, 2, 2);
    view.print_info(out.get(), "[", "]");
    view.ref = -1;  // a negative marker is still a reference, but printers test > 0
    view.print_info(out.get(), "{", "}");
    // Both positive and negative markers count as references on release, so the view is cleared
    // before it goes out of scope.
    drop_reference(view);
    char expect[200];
    std::snprintf(expect, sizeof expect, "<(3,5,%p)>[/Ref/(2,2,%p)]{(2,2,%p)}",
                  static_cast<void*>(v.data), static_cast<void*>(v.data + 1),
                  static_cast<void*>(v.data + 1));
    EXPECT_EQ(out.text(), expect);
}

TEST_F(VectorCore, AssignmentGrowsToTheSourceCapacityOnlyWhenNeeded) {
    DVector src("src", ThreadIndex{3});
    src.create(5, 10);
    // create has just made the current thread the owner. Index 3 is set again so that a copied
    // owner would show in the target.
    src.set_thread(3);
    for (int k = 1; k <= 5; ++k) src[k] = k * 1.5;

    DVector empty("empty", ctx->index);
    empty = src;
    // A target that must grow takes the source's capacity of 10, not just its length of 5. Its own
    // name and owner stay.
    EXPECT_EQ(empty.limit, 10);
    EXPECT_EQ(empty.length, 5);
    EXPECT_STREQ(empty.name, "empty");
    EXPECT_EQ(empty.owner, ctx->index);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(empty[k], k * 1.5);

    // Seven slots are enough for five elements, so the assignment keeps this storage and its
    // capacity.
    DVector seven(0, 7);
    seven = src;
    EXPECT_EQ(seven.limit, 7);
    EXPECT_EQ(seven.length, 5);

    seven = seven;  // self-assignment does nothing
    EXPECT_EQ(seven.length, 5);
    EXPECT_EQ(seven[5], 7.5);
}

TEST_F(VectorCore, MoveTakesTheStorageWithoutMovingBytes) {
    DVector a("a", ThreadIndex{4});
    a.create(3, 0);
    a[2] = 42;
    double* storage = a.data;
    DVector b("b", ThreadIndex{6});
    b.create(2, 0);
    // Four slots for a and three for b, 56 bytes in all. The move releases b's 24 and leaves 32.
    EXPECT_EQ(ctx->bytes, (4 + 3) * 8);
    b.move(a);
    EXPECT_EQ(ctx->bytes, 4 * 8) << "b's old storage released, a's still counted once";
    EXPECT_EQ(b.data, storage);
    EXPECT_EQ(b.length, 3);
    EXPECT_EQ(b.limit, 3);
    EXPECT_EQ(b[2], 42);
    // The source ends up empty and without storage, so destroying it cannot free what b now holds.
    // Names stay with their objects.
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.limit, 0);
    EXPECT_EQ(a.ref, 0);
    EXPECT_STREQ(a.name, "a");
    EXPECT_STREQ(b.name, "b");
    // Releasing the target first, as an ordinary move does, would here destroy the very storage to
    // be kept.
    b.move(b);  // a self-move keeps the storage
    EXPECT_EQ(b.data, storage);
    EXPECT_EQ(b[2], 42);
}

/// A registered thread that runs a given body.
class Worker : public BThread {
public:
    explicit Worker(std::function<void()> body = {})
        : BThread(stdout, stdout), body_(std::move(body)) {}
    void run() override {
        // A worker without a body is valid: it serves to occupy a thread index.
        if (body_) body_();
    }

private:
    std::function<void()> body_;
};

/// Restores the thread-check switches.
struct ThreadCheck {
    ThreadCheck(bool check, bool wide) {
        runtime_settings().thread_check = check;
        runtime_settings().thread_check_wide = wide;
    }
    ~ThreadCheck() {
        // Both switches go to false whatever they were before, so tests that follow run without
        // the checks even if this one throws or returns early.
        runtime_settings().thread_check = false;
        runtime_settings().thread_check_wide = false;
    }
};

TEST_F(VectorCore, OwnerMismatchIsReportedAndTheCreatorBecomesOwner) {
    LogCapture log;
    ThreadCheck tx(true, false);
    // Slots 1 and 2 are taken by idle threads so that the third one runs as 3.
    Worker one;
    // Indexes are given out at construction, so the order of these declarations decides which
    // worker gets which.
    Worker two;
    std::atomic<int> tid{0};
    std::atomic<int> owner_after{-9};
    std::atomic<int64_t> bytes_created{0};
    std::atomic<int64_t> bytes_released{-1};
    std::atomic<bool> minus_one_reported{true};
    // The body stores what it sees in atomics, and the main thread checks the values after the
    // worker has finished.
    Worker three([&] {
        tid = static_cast<int>(gettid());
        ThreadContext* me = current_context();
        // The vector claims owner 2 but is created on thread 3, which is the mismatch to be
        // reported.
        DVector v("v", ThreadIndex{2});
        v.create(4, 0);
        owner_after = v.owner;
        bytes_created = me->bytes;
        v.release();
        bytes_released = me->bytes;
        // Only text logged after this point belongs to the vector without an owner; the report
        // about v comes before it.
        const size_t mark = log.text().size();
        DVector free_one;  // owner -1: reported only with the wide check
        free_one.create(1, 0);
        free_one.release();
        minus_one_reported = log.text().find("Mismatch", mark) != std::string::npos;
    });
    ASSERT_EQ(one.index, 1);
    ASSERT_EQ(two.index, 2);
    ASSERT_EQ(three.index, 3);
    ASSERT_EQ(three.start(), 0);
    // The thread id and the recorded values are complete only once the worker is done.
    three.wait();
    char line[128];
    std::snprintf(line, sizeof line, "Thread Mismatch was 2 is 3(%d) in DVector::create\n",
                  tid.load());
    const std::string text = log.text();
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_NE(text.find("[T 3] "), std::string::npos);
    EXPECT_EQ(owner_after, 3);
    EXPECT_EQ(bytes_created, 5 * 8) << "counted in the creating thread";
    EXPECT_EQ(bytes_released, 0);
    EXPECT_FALSE(minus_one_reported);
}

TEST_F(VectorCore, ReleaseByAnotherThreadLowersTheReleasersCounter) {
    // Declared outside the worker so that the vector outlives the thread that creates it.
    std::unique_ptr<DVector> v;
    std::atomic<int64_t> creator_bytes{0};
    Worker maker([&] {
        v = std::make_unique<DVector>(9);
        creator_bytes = current_context()->bytes;
    });
    ASSERT_GT(maker.index, 0);
    ThreadContext* maker_ctx = maker.context;
    ASSERT_EQ(maker.start(), 0);
    maker.wait();
    EXPECT_EQ(creator_bytes, 10 * 8);
    v.reset();  // released on the main thread
    // Bytes are taken off the counter of the releasing thread, not the owner's. A single counter
    // can therefore go negative, here to -80, while the sum over both threads is still zero.
    EXPECT_EQ(ctx->bytes, -10 * 8);
    EXPECT_EQ(maker_ctx->bytes, 10 * 8) << "the creator's counter is unchanged";
    ctx->bytes = 0;  // the bytes stay counted in the creator; balance for the fixture
}

}  // namespace
