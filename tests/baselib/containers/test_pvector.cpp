// Pointer vectors (PVector, PVector2): uncounted storage, the slot-0 test,
// the searches and the printers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "IntVectorTesting.h"
#include "LogCapture.h"
#include "containers/PVector.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

namespace {

/// The byte counter held to account, and targets for the stored pointers.
class PVectorTest : public ByteBalanced {
protected:
    // Just the addresses of these matter: the tests store them as pointers and compare pointers,
    // and never read the integers.
    int a = 0, b = 0, c = 0, d = 0;
};

// Slot 0 is skipped because elements sit at data[1] to data[length]. The vector needs storage
// here, since the range starts from data + 1.
std::vector<void*> elements(const PVector& v) {
    return std::vector<void*>(v.data + 1, v.data + 1 + v.length);
}

TEST_F(PVectorTest, StorageIsNeverCounted) {
    PVector v;
    EXPECT_EQ(v.name, nullptr);
    EXPECT_EQ(v.owner, -1);
    v.create(3, 5);
    EXPECT_EQ(v.limit, 5);
    EXPECT_EQ(v.length, 3);
    // Slots past the length of 3 are checked as well: create nulls the spare ones up to the limit,
    // and slot 0 too.
    for (int k = 0; k <= 5; ++k) EXPECT_EQ(v.data[k], nullptr);
    v.data[2] = &a;
    v.resize(4, 12);
    EXPECT_EQ(v.limit, 12);
    EXPECT_EQ(v.data[2], &a) << "old slots moved over";
    EXPECT_EQ(v.data[12], nullptr);
    v.resize(1, -1);
    EXPECT_EQ(v.limit, 12);
    // The length is 1 here, so eleven pushes fill the limit of 12 and the twelfth grows it to 15 +
    // 8 = 23. The final length of 21 fits, so there is one growth.
    for (int k = 0; k < 20; ++k) v.push(&b);
    EXPECT_EQ(v.limit, 12 * 5 / 4 + 8);
    EXPECT_EQ(v.owner, -1) << "never changed";
    EXPECT_EQ(ctx->bytes, 0);
    v.release();
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.length, 0);

    PVector empty;
    empty.create(0, 0);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_NE(error_message([&] { empty.create(-1, 0); }), "no error");
}

TEST_F(PVectorTest, ReleaseRefusesASlotZeroWithALowByte) {
    PVector v;
    v.push(&a);
    // The low byte is 0x01, which makes release throw before it frees or resets anything. The
    // limit of 8 checked below comes from the first push on an empty vector.
    v.data[0] = reinterpret_cast<void*>(uintptr_t{0x2001});
    EXPECT_EQ(error_message([&] { v.release(); }), "PVector zero store!");
    EXPECT_EQ(v.length, 1) << "nothing freed or reset";
    EXPECT_EQ(v.limit, 8);
    EXPECT_EQ(v.data[0], reinterpret_cast<void*>(uintptr_t{0x2001}));
    EXPECT_EQ(ctx->bytes, 0);
    v.data[0] = reinterpret_cast<void*>(uintptr_t{0x2000});
    EXPECT_EQ(error_message([&] { v.release(); }), "no error") << "only the low byte is tested";
    EXPECT_EQ(v.data, nullptr);
}

TEST_F(PVectorTest, PushUniqueFillsTheFirstNullElement) {
    PVector v;
    // A null pointer is not stored: the answer is 0, and the pushes below still begin at position
    // 1.
    EXPECT_EQ(v.push_unique(nullptr), 0);
    v.push(&a);
    v.push(nullptr);
    v.push(&b);
    EXPECT_EQ(v.push_unique(&c), 2);
    EXPECT_EQ(v.push_unique(&b), 3);
    EXPECT_EQ(v.push_unique(&d), 4) << "no null element left: appended";
    EXPECT_EQ(elements(v), (std::vector<void*>{&a, &c, &b, &d}));
}

TEST_F(PVectorTest, FindRemoveAndPop) {
    PVector v;
    v.push(&a);
    v.push(&b);
    v.push(&c);
    v.push(&b);
    EXPECT_EQ(v.find(&b), 2);
    EXPECT_EQ(v.find(&d), -1);
    // The first of the two equal pointers goes and the later ones close up, from a, b, c, b to a,
    // c, b.
    EXPECT_EQ(v.remove(&b), 2);
    EXPECT_EQ(v.data[4], nullptr) << "the slot freed at the end is nulled";
    EXPECT_EQ(v.remove(&d), -1);
    EXPECT_EQ(elements(v), (std::vector<void*>{&a, &c, &b}));
    // The result is the length that remains, 3 - 1 = 2, unlike remove, which answers the position
    // it found.
    EXPECT_EQ(v.remove_at(1), 2);
    EXPECT_EQ(v.data[3], &b) << "remove_at leaves the old pointer in the freed slot";
    EXPECT_EQ(v.remove_at(0), -1);
    EXPECT_EQ(v.remove_at(3), -1);
    EXPECT_EQ(elements(v), (std::vector<void*>{&c, &b}));
    EXPECT_EQ(v.pop(), &b);
    EXPECT_EQ(v.pop(), &c);
    EXPECT_EQ(v.pop(), nullptr);

    PVector w;
    w.push(&d);
    // Fill overwrites the existing elements and leaves the length at 1, so d is replaced rather
    // than followed by a.
    w.fill(&a);
    EXPECT_EQ(elements(w), (std::vector<void*>{&a}));
    v = w;
    EXPECT_EQ(elements(v), (std::vector<void*>{&a}));
    PVector moved;
    moved.move(w);
    EXPECT_EQ(w.data, nullptr);
    EXPECT_EQ(elements(moved), (std::vector<void*>{&a}));
}

TEST_F(PVectorTest, Printers) {
    PVector v;
    v.push(&a);
    v.push(nullptr);
    v.push(&b);
    char pa[32], pn[32], pb[32];
    // The text of %p depends on the platform, null included, so the expected pieces are made with
    // the same conversion instead of being written out.
    std::snprintf(pa, sizeof pa, "%8p ", static_cast<void*>(&a));
    std::snprintf(pn, sizeof pn, "%8p ", static_cast<void*>(nullptr));
    std::snprintf(pb, sizeof pb, "%8p ", static_cast<void*>(&b));
    EXPECT_EQ(printed([&](FILE* f) { v.print(f, "P", 2); }),
              std::string("\n        P\n    1 | ") + pa + pn + "\n    3 | " + pb + "\n");
    // With a label there is no title line or position number; the elements follow the label
    // directly, and a continuation row starts with a bare bar.
    EXPECT_EQ(printed([&](FILE* f) { v.print_named(f, "lbl", 2); }),
              std::string("lbl") + pa + pn + "\n   | " + pb + "\n");

    PVector empty;
    struct Case {
        const char* label;
        const char* out;
    };
    // With no elements a plain label is still printed with its line end, while a label with a
    // bracketed row number prints nothing.
    const Case cases[] = {{"name", "name\n"}, {"row[3]", ""}, {"", ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(printed([&](FILE* f) { empty.print_named(f, c.label, 4); }), c.out) << c.label;
    }
}

TEST_F(PVectorTest, PVector2CountsOnlyItsRowArray) {
    PVector2 m;
    m.Create(2, 0);
    // Two rows take three records because row 0 is allocated too: 3 x 32 = 96 bytes. After
    // Resize(4, 0) it is 5 x 32 = 160.
    const int64_t rows = 3 * static_cast<int64_t>(sizeof(PVector));
    EXPECT_EQ(sizeof(PVector), 32u);
    EXPECT_EQ(ctx->bytes, rows);
    m[1].push(&a);
    m[2].push(&b);
    EXPECT_EQ(ctx->bytes, rows) << "the rows' own arrays are not counted";
    m.fill(&c);
    EXPECT_EQ(elements(m[1]), (std::vector<void*>{&c}));
    m.Resize(4, 0);
    EXPECT_EQ(elements(m[2]), (std::vector<void*>{&c}));
    EXPECT_EQ(ctx->bytes, 5 * static_cast<int64_t>(sizeof(PVector)));

    PVector2 like;
    like.Create_like(m);
    // The shape is copied, limit 8 and length 1, but the element itself starts as null instead of
    // c.
    EXPECT_EQ(like[1].limit, 8);
    EXPECT_EQ(like[1].length, 1);
    EXPECT_EQ(like[1].data[1], nullptr);
    like.Release(1);

    m.clear();
    EXPECT_EQ(m[1].length, 0);
    EXPECT_EQ(m.count, 4);
    // A bad slot 0 in one row makes the release of the whole nest throw. It has to be nulled again
    // before the second Release can succeed and bring the counter back to 0.
    m[1].data[0] = reinterpret_cast<void*>(uintptr_t{0x11});
    EXPECT_EQ(error_message([&] { m.Release(1); }), "PVector zero store!");
    m[1].data[0] = nullptr;
    m.Release(1);
    EXPECT_EQ(ctx->bytes, 0);
}

}  // namespace
