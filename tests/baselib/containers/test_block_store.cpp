// The storage blocks under the vector, matrix and nested-vector cores: random
// sequences of creation, growth, moves and releases on both sides of the size
// where a growing block moves to pages of its own, each checked against a
// plain model of what the container must hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ContainerTesting.h"
#include "containers/BitVector.h"
#include "containers/BlockStore.h"
#include "containers/DComplexVector.h"
#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "containers/LDVector.h"
#include "containers/LMatrix.h"
#include "containers/LVector.h"
#include "containers/NVector2.h"
#include "containers/PVector.h"
#include "runtime/ThreadContext.h"

namespace {

/// The size the tests spread their blocks around: the store's own threshold,
/// or (where every block stays on the heap) the size it would have.
const size_t pivot =
    block_store::map_threshold == SIZE_MAX ? 256 * 1024 : block_store::map_threshold;
// Where no block moves to pages, is_mapped is expected to answer false at every size; the checks
// below combine this flag with the size.
const bool maps = block_store::map_threshold != SIZE_MAX;

/// A count of elements of `bytes` each: small, just below or above the pivot,
/// or several times it.
int32_t spread_count(std::mt19937& rng, size_t bytes) {
    // The number of elements that fill the pivot, for example 256 * 1024 / 8 = 32768 doubles. It
    // must be at least 50, or the second case could give a negative count. Counts of 0 do occur,
    // so callers must accept an empty container.
    const int32_t at = static_cast<int32_t>(pivot / bytes);
    switch (rng() % 4) {
        case 0:
            return static_cast<int32_t>(rng() % 40);
        case 1:
            return at - 50 + static_cast<int32_t>(rng() % 100);
        case 2:
            return at + static_cast<int32_t>(rng() % (2 * at));
        default:
            return static_cast<int32_t>(rng() % (4 * at));
    }
}

TEST(BlockStore, GrowthKeepsTheContentsAndZeroesTheTail) {
    std::mt19937 rng(11);
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        // At least one byte and at most twice the pivot, so some runs start above the size where
        // growth moves a block. The vector starts zeroed, as the block must.
        std::vector<unsigned char> model(1 + rng() % (2 * pivot));
        auto* block = static_cast<unsigned char*>(block_store::allocate_zeroed(model.size()));
        // Made outright, a block stays on the heap at any size.
        EXPECT_FALSE(block_store::is_mapped(block, model.size()));
        for (int step = 0; step < 6; ++step) {
            for (int k = 0; k < 64; ++k) {
                const size_t at = rng() % model.size();
                // Values run from 1 to 255. A byte lost in a move would read as 0 and so differ
                // from the model.
                block[at] = model[at] = static_cast<unsigned char>(1 + rng() % 255);
            }
            // The end of the old contents is where a copy that is one byte short would show.
            block[model.size() - 1] = model.back() = 0xA5;  // the last byte of a block
            // Always at least one byte more than before, and at most about half the pivot more, so
            // a small block takes several steps to cross it. Odd steps allow up to 4096 bytes
            // extra.
            const size_t grown = model.size() + 1 + rng() % (pivot / 2 + (step % 2) * 4096);
            block =
                static_cast<unsigned char*>(block_store::grow_zeroed(block, model.size(), grown));
            // The model keeps its old bytes and gains zeros, which is the whole promise of
            // grow_zeroed.
            model.resize(grown, 0);
            ASSERT_EQ(std::memcmp(block, model.data(), model.size()), 0);
            // Only the new size decides. A block made outright above the pivot starts on the heap
            // and moves to pages at its first growth.
            EXPECT_EQ(block_store::is_mapped(block, model.size()), maps && grown >= pivot);
        }
        // The store is told the size on release, so the caller must keep the current one; here the
        // model's size follows each growth.
        block_store::release(block, model.size());
    }
    block_store::release(nullptr, 10);  // ignored
}

/// A model of a one-level vector: the slots 0..limit and the length.
struct VectorModel {
    std::vector<double> slots;
    int32_t length = 0;
    // A vector with storage has slot 0 besides its elements, so the limit is one less than the
    // slots. No slots means limit 0, never -1.
    int32_t limit() const { return slots.empty() ? 0 : static_cast<int32_t>(slots.size()) - 1; }
};

// Compares the whole capacity rather than just the elements, so slots beyond the length must also
// hold what the model says. A limit of 0 has to go with a null pointer, and returning there keeps
// memcmp off it.
void expect_matches(const DVector& v, const VectorModel& m) {
    ASSERT_EQ(v.limit, m.limit());
    ASSERT_EQ(v.length, m.length);
    if (m.limit() == 0) {
        EXPECT_EQ(v.data, nullptr);
        return;
    }
    ASSERT_EQ(std::memcmp(v.data, m.slots.data(), sizeof(double) * m.slots.size()), 0);
}

using BlockVectors = ByteBalanced;

TEST_F(BlockVectors, RandomLifecyclesMatchAPlainModel) {
    std::mt19937 rng(5);
    DVector v[2];
    VectorModel model[2];
    for (int step = 0; step < 400; ++step) {
        const int a = static_cast<int>(rng() % 2);
        DVector& x = v[a];
        VectorModel& m = model[a];
        // Of eight values, 0 creates, 1 to 3 resize, 4 moves, 5 releases, and 6 and 7 write
        // values. Each step checks both vectors, so damage to the one not worked on is noticed
        // too.
        const int op = static_cast<int>(rng() % 8);
        SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
        if (op == 0) {
            const int32_t len = spread_count(rng, sizeof(double));
            const int32_t lim = spread_count(rng, sizeof(double));
            // Creating over a vector in use discards its old values, so the model is assigned
            // afresh with zeros. The capacity is the larger of length and limit, and 0 for both
            // leaves no storage.
            x.create(len, lim);
            const int32_t cap = std::max(len, lim);
            m.slots.assign(cap > 0 ? cap + 1 : 0, 0.0);
            m.length = len;
        } else if (op <= 3) {
            // Growth and shortening; a shortened vector shows its old values
            // again when it grows back within its capacity.
            const int32_t len = spread_count(rng, sizeof(double));
            // -1 asks for no capacity beyond the length, since the larger of the two counts.
            const int32_t lim = rng() % 3 == 0 ? -1 : spread_count(rng, sizeof(double));
            x.resize(len, lim);
            const int32_t cap = std::max(len, lim);
            // Without storage, resize acts as create does.
            if (m.limit() == 0) {
                m.slots.assign(cap > 0 ? cap + 1 : 0, 0.0);
            } else if (cap > m.limit()) {
                // Capacity only goes up. With limit 100, resizing to 20 and then to 60 leaves
                // slots 21..60 with their old values; only slots above the old limit start at
                // zero.
                m.slots.resize(cap + 1, 0.0);
            }
            m.length = len;
        } else if (op == 4) {
            // The target gives up its own storage and takes x's, leaving x empty. The byte count
            // below would stay too high if the target's old block were not freed.
            v[1 - a].move(x);
            model[1 - a] = m;
            m = VectorModel{};
        } else if (op == 5) {
            x.release();
            m = VectorModel{};
        } else {
            for (int k = 0; k < 32 && m.limit() > 0; ++k) {
                // Drawn from 1..limit rather than 1..length, so slots beyond the length get values
                // that later growth must carry along. The loop condition keeps the modulus from
                // being 0.
                const int32_t at = 1 + static_cast<int32_t>(rng() % m.limit());
                x[at] = m.slots[at] = step + k * 0.5;
            }
            // The last slot is written every time, as it is the one a copy that ends too early
            // would lose.
            if (m.limit() > 0) x[m.limit()] = m.slots[m.limit()] = -1.0;
        }
        expect_matches(v[0], model[0]);
        expect_matches(v[1], model[1]);
        // Slot 0 is paid for as well: limit 100 means 101 * 8 = 808 bytes. The count is the same
        // whether the block is on the heap or on its own pages.
        const int64_t held = (model[0].limit() ? (model[0].limit() + 1) * 8 : 0) +
                             (model[1].limit() ? (model[1].limit() + 1) * 8 : 0);
        ASSERT_EQ(ctx->bytes, held);
    }
}

TEST_F(BlockVectors, ElementsWithTheirOwnDefaultAreValueMadeAcrossGrowth) {
    // DComplex's zero is written by its initialisers, not taken from the block.
    DComplexVector v;
    v.create(3, 3);
    v[3] = DComplex(1, 2);
    // Twice the pivot in bytes, so the resize from four slots is certain to cross it.
    const int32_t big = static_cast<int32_t>(2 * pivot / sizeof(DComplex));
    v.resize(big, big);
    EXPECT_EQ(v[3].re, 1);
    EXPECT_EQ(v[3].im, 2);
    // Slot 0 was there before the growth, 4 is the first new slot after limit 3, and the others
    // are the middle and the end of the new part.
    for (int32_t k : {0, 4, big / 2, big}) {
        EXPECT_EQ(v[k].re, 0) << k;
        EXPECT_EQ(v[k].im, 0) << k;
    }
    EXPECT_EQ(block_store::is_mapped(v.data, (static_cast<size_t>(big) + 1) * sizeof(DComplex)),
              maps);
}

/// A model of an integer matrix: its shape and its block of Lim elements.
struct MatrixModel {
    // The elements lie row by row without gaps: row r, column c, both from 0, is block[r * J + c].
    // The block may hold more rows than I.
    int32_t I = 0, J = 0, Ilim = 0;
    std::vector<int32_t> block;
};

void expect_matches(const LMatrix& x, const MatrixModel& m) {
    ASSERT_EQ(x.I, m.I);
    ASSERT_EQ(x.J, m.J);
    ASSERT_EQ(x.Ilim, m.Ilim);
    ASSERT_EQ(x.Lim, static_cast<int32_t>(m.block.size()));
    if (m.block.empty()) {
        EXPECT_EQ(x.base, nullptr);
        return;
    }
    // The matrix counts rows and columns from 1, and element (i, j) is base[i * J + j], so the
    // block starts at base[J + 1]. With J = 3, element (2, 1) is base[7], the fourth element of
    // the block.
    ASSERT_EQ(std::memcmp(&x.base[x.J + 1], m.block.data(), sizeof(int32_t) * m.block.size()), 0);
}

// What a fresh matrix must look like. Ilim is one more than the rows there is room for: 5 x 3 with
// ilim 0 gives Ilim 6 and 15 zeroed elements. With i and ilim both 0, Ilim is 1 and there is no
// block.
MatrixModel created(int32_t i, int32_t j, int32_t ilim) {
    const int32_t rows = std::max(i, ilim);
    MatrixModel m;
    m.I = i;
    m.J = j;
    m.Ilim = j > 0 ? rows + 1 : 0;
    m.block.assign(static_cast<size_t>(std::max(0, rows * j)), 0);
    return m;
}

using BlockMatrices = ByteBalanced;

TEST_F(BlockMatrices, RandomLifecyclesMatchAPlainModel) {
    std::mt19937 rng(7);
    LMatrix x[2];
    MatrixModel model[2];
    const int32_t widths[] = {1, 3, 8};
    for (int step = 0; step < 300; ++step) {
        const int a = static_cast<int>(rng() % 2);
        LMatrix& mx = x[a];
        MatrixModel& m = model[a];
        const int op = static_cast<int>(rng() % 8);
        // Three times in four the current width is kept, so that Resize often takes the growing
        // path; a random width would mostly force a reshape.
        const int32_t j = rng() % 4 == 0 ? widths[rng() % 3] : (m.J > 0 ? m.J : 3);
        // The size of a whole row is passed, so the total size of the block, not the row count, is
        // spread around the pivot.
        const int32_t i = spread_count(rng, sizeof(int32_t) * j);
        const int32_t ilim = rng() % 2 ? 0 : spread_count(rng, sizeof(int32_t) * j);
        SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " " << i << "x" << j
                                        << " ilim " << ilim);
        if (op == 0) {
            mx.Create(i, j, ilim);
            m = created(i, j, ilim);
        } else if (op <= 4) {
            // Resize grows in place of a kind; a new width reshapes.
            const bool reshape = op == 4 || (m.block.size() > 0 && j != m.J);
            if (op == 4) {
                mx.Reshape(i, j, ilim);
            } else {
                mx.Resize(i, j, ilim);
            }
            // With no block to keep, Resize and Reshape both give the same result as Create.
            if (m.block.empty()) {
                m = created(i, j, ilim);
            } else if (reshape) {
                // A new width moves every element, so a zeroed block is built and the common rows
                // and columns are copied. Going from 3 to 8 columns, row 1, column 2 moves from
                // index 5 to index 10. Rows kept only as capacity, beyond the old I, are dropped.
                MatrixModel fresh = created(i, j, ilim);
                for (int32_t r = 0; r < std::min(i, m.I); ++r) {
                    for (int32_t c = 0; c < std::min(j, m.J); ++c) {
                        fresh.block[r * j + c] = m.block[r * m.J + c];
                    }
                }
                m = fresh;
            } else {
                // At the same width the block stays or grows, never shrinks, and rows beyond i
                // keep their values. Ilim comes from the block actually held: 30 elements at width
                // 3 give 30 / 3 + 1 = 11.
                const size_t need = static_cast<size_t>(j) * std::max(i, ilim);
                if (m.block.size() < need) m.block.resize(need, 0);
                m.I = i;
                m.Ilim = static_cast<int32_t>(m.block.size()) / j + 1;
            }
        } else if (op == 5) {
            x[1 - a].Move(mx);
            model[1 - a] = m;
            m = MatrixModel{};
        } else if (op == 6) {
            mx.Release();
            m = MatrixModel{};
        } else {
            // Writes reach any element of the block, including rows beyond I, which a later growth
            // must preserve.
            for (int k = 0; k < 32 && !m.block.empty(); ++k) {
                const size_t at = rng() % m.block.size();
                (&mx.base[mx.J + 1])[at] = m.block[at] = step * 100 + k;
            }
        }
        expect_matches(x[0], model[0]);
        expect_matches(x[1], model[1]);
        ASSERT_EQ(ctx->bytes,
                  4 * static_cast<int64_t>(model[0].block.size() + model[1].block.size()));
    }
}

// ---- nested vectors -----------------------------------------------------------

static_assert(NestedRowTraits<NVector>::relocatable && NestedRowTraits<LVector>::relocatable &&
              NestedRowTraits<DVector>::relocatable && NestedRowTraits<DVector2>::relocatable &&
              NestedRowTraits<NVector2>::relocatable);
// Rows outside the plain cores keep the row-by-row move.
static_assert(!nested_row::relocatable<NestedRowTraits<LDVector>>() &&
              !NestedRowTraits<BitVector>::relocatable && !NestedRowTraits<PVector>::relocatable);

/// What a row must still be after its array grows.
struct RowModel {
    std::vector<uint16_t> slots;  ///< Its slots 0..limit.
    int32_t length = 0;
    const void* data = nullptr;
    const char* name = nullptr;
    // An untouched row has owner -1, so an array of zero bytes is not yet an array of empty rows:
    // new rows have to be given this value.
    ThreadIndex owner = -1;
};

const char* const row_names[] = {"a", "b", "c"};

// Checks every row up to the limit, not just the count. The data pointer must be the very one
// recorded, since growing the array moves the row headers and not the storage they point to. Names
// are compared as pointers too.
void expect_matches(const NVector2& v, const std::vector<RowModel>& rows, int32_t count) {
    ASSERT_EQ(v.count, count);
    if (v.limit == 0) {
        ASSERT_EQ(v.rows, nullptr);
        return;
    }
    ASSERT_EQ(v.limit + 1, static_cast<int32_t>(rows.size()));
    for (int32_t r = 0; r <= v.limit; ++r) {
        const NVector& row = v[r];
        const RowModel& m = rows[r];
        ASSERT_EQ(row.data, m.data) << r;
        ASSERT_EQ(row.length, m.length) << r;
        // A row without storage has limit 0, hence the 1 in place of the model's empty slot list.
        ASSERT_EQ(row.limit + 1, m.data ? static_cast<int32_t>(m.slots.size()) : 1) << r;
        ASSERT_EQ(row.ref, 0) << r;
        ASSERT_EQ(row.name, m.name) << r;
        ASSERT_EQ(row.owner, m.owner) << r;
        if (m.data) {
            ASSERT_EQ(std::memcmp(row.data, m.slots.data(), 2 * m.slots.size()), 0) << r;
        }
    }
}

using BlockNested = ByteBalanced;

TEST_F(BlockNested, RowsKeepStorageNamesAndOwnersAcrossGrowth) {
    std::mt19937 rng(3);
    // The number of row headers that fill the pivot; the sizes drawn below fall on both sides of
    // it.
    const int32_t at = static_cast<int32_t>(pivot / sizeof(NVector));
    {
        NVector2 v;
        std::vector<RowModel> rows(1);  // slot 0, once there is an array
        int32_t count = 0;
        int64_t row_bytes = 0;
        for (int step = 0; step < 120; ++step) {
            const int op = static_cast<int>(rng() % 4);
            SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
            if (op == 0) {
                const int32_t n = static_cast<int32_t>(rng() % (at + at / 2));
                const int32_t lim = rng() % 2 ? 0 : n + static_cast<int32_t>(rng() % at);
                v.Resize(n, lim);
                count = n;
                const int32_t cap = std::max(n, lim);
                // The model follows the capacity and only grows, as a smaller count leaves the
                // array and its rows in place.
                if (static_cast<int32_t>(rows.size()) < cap + 1) rows.resize(cap + 1);
            } else if (op == 1) {
                count = v.push_row();
                // How far push_row grows the array is read back from the vector rather than
                // predicted; what is checked is that the rows survive it.
                if (static_cast<int32_t>(rows.size()) < v.limit + 1) rows.resize(v.limit + 1);
            } else {
                // Rows get storage, values, names; a shortened row keeps its slots.
                for (int k = 0; k < 40 && v.limit > 0; ++k) {
                    // Rows beyond the count are used as well, so their storage must also survive
                    // growth and be freed at the end.
                    const int32_t r = 1 + static_cast<int32_t>(rng() % v.limit);
                    NVector& row = v[r];
                    RowModel& m = rows[r];
                    const int32_t len = static_cast<int32_t>(rng() % 9);
                    // Taken before the resize, since the difference tells how many bytes were
                    // added.
                    const int32_t before = row.limit;
                    row.resize(len, -1);
                    if (row.limit > before) {
                        // Two bytes a slot, plus slot 0 at the first allocation: limit 0 to 5 adds
                        // 6 slots or 12 bytes, 5 to 8 adds 3 slots or 6 bytes.
                        row_bytes += 2 * (row.limit - before + (before == 0 ? 1 : 0));
                        m.slots.resize(row.limit + 1, 0);
                    }
                    m.length = len;
                    if (len > 0) row[len] = m.slots[len] = static_cast<uint16_t>(step * 7 + k);
                    row.name = m.name = row_names[rng() % 3];
                    // Recorded after the resize, which may move the storage and set the owner.
                    m.data = row.data;
                    m.owner = row.owner;
                }
            }
            expect_matches(v, rows, count);
            // Each row header is counted as 32 bytes, slot 0 included; the rows' own storage is
            // tracked apart in row_bytes.
            const int64_t array = v.limit > 0 ? 32 * (static_cast<int64_t>(v.limit) + 1) : 0;
            ASSERT_EQ(ctx->bytes, array + row_bytes);
        }
        // Makes sure the random steps did take the array past the pivot, so that the next check is
        // about a large block.
        EXPECT_GT(v.limit, at);
        EXPECT_EQ(block_store::is_mapped(v.rows, 32 * (static_cast<size_t>(v.limit) + 1)), maps);
    }
    // The fixture checks that destroying the vector freed every row and the array.
}

TEST_F(BlockNested, NestedAndSparseRowsGrowAcrossThePivot) {
    // Nested rows move with the block; sparse rows one by one.
    const int32_t big = static_cast<int32_t>(2 * pivot / 32);
    DVector3 deep;
    deep.Resize(2, 0);
    deep[2].Resize(3, 0);
    deep[2][3].resize(2, -1);
    deep[2][3][2] = 4.5;
    deep[2].name = "inner";
    // Remembered before the outer array grows: the inner array must stay where it is while the
    // header pointing to it moves.
    const void* inner_rows = deep[2].rows;
    deep.Resize(big, 0);
    EXPECT_EQ(deep[2].rows, inner_rows);
    EXPECT_STREQ(deep[2].name, "inner");
    EXPECT_EQ(deep[2][3][2], 4.5);
    // The last new row must be an empty one, with neither count nor storage.
    EXPECT_EQ(deep[big].count, 0);
    EXPECT_EQ(deep[big].rows, nullptr);

    LDVector2 sparse;
    sparse.Resize(2, 0);
    sparse[2].xresize(1, 1);
    sparse[2].name = "kept";
    sparse[2].value[1] = 2.5;
    // These rows are moved one at a time, so each move has to hand over the name and the values,
    // and the new rows must be made with owner -1 rather than left as zeros.
    sparse.Resize(big, 0);
    EXPECT_STREQ(sparse[2].name, "kept");
    EXPECT_EQ(sparse[2].value[1], 2.5);
    EXPECT_EQ(sparse[big].limit, 0);
    EXPECT_EQ(sparse[big].owner, -1);
}

}  // namespace
