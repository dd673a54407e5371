#pragma once
/// Reductions whose bits do not depend on the number of workers. Positions
/// 1..n are cut into blocks that depend on n alone; each block is summed in
/// element order by the same body, whichever thread runs it, and the block
/// sums are added pairwise in block order. So a sum, a dot product or a norm
/// is the same number for a pool of 1, 4 or 15 workers, or none; pairwise
/// addition of the blocks keeps the rounding error of long vectors small.
///
/// The block sums live on the caller's stack (at most `max_blocks` per
/// value); a reduction allocates nothing.

#include <cstdint>

#include "runtime/ServiceThread.h"

namespace blocked {

/// Elements of a block while a vector has at most `max_blocks` of them;
/// longer vectors take blocks of a multiple of it.
inline constexpr int32_t block_elements = 4096;
inline constexpr int32_t max_blocks = 256;

/// The blocks of positions 1..n: `count` blocks of `size` elements, the last
/// one possibly shorter; none when n < 1.
struct Blocks {
    int32_t size = block_elements;
    int32_t count = 0;
};

constexpr Blocks blocks_of(int32_t n) {
    Blocks b;
    if (n < 1) return b;
    const int64_t span = static_cast<int64_t>(block_elements) * max_blocks;
    const int64_t grow = (static_cast<int64_t>(n) + span - 1) / span;
    b.size = static_cast<int32_t>(block_elements * grow);
    b.count = static_cast<int32_t>((static_cast<int64_t>(n) + b.size - 1) / b.size);
    return b;
}

/// sums[0] + ... + sums[count-1] added pairwise: the halves (the first of
/// count/2 blocks) summed alike and then added. 0 for no blocks.
long double pairwise(const long double* sums, int32_t count);

/// The values one reduction takes per block; `max_slots` of them (a norm and
/// a largest magnitude, or the three sums of a solver update and two
/// magnitudes).
inline constexpr int max_slots = 5;

/// K values reduced over positions 1..n. `Body` is called as
/// body(first, last, values) for each block and writes its K values there;
/// slot k is combined pairwise, or, when bit k of `largest` is set, as the
/// largest of the blocks' values. The blocks run on the pool's workers
/// (whole blocks per worker) when the pool has two or more and the work is
/// worth a hand-off (`ServiceThreadVector::runs_inline` with `grain`
/// elements), otherwise in order on the calling thread: the same bits
/// either way. A body may also write elements of its own block.
template <int K>
struct Values {
    long double v[K] = {};
};

template <int K, class Body>
struct BlockJob {
    const Body* body;
    Blocks blocks;
    int32_t n;
    long double (*sums)[max_blocks];

    void run(int32_t first_block, int32_t last_block) const {
        for (int32_t b = first_block; b <= last_block; ++b) {
            const int32_t first = (b - 1) * blocks.size + 1;
            const int32_t last = b == blocks.count ? n : b * blocks.size;
            long double values[K] = {};
            (*body)(first, last, values);
            for (int k = 0; k < K; ++k) sums[k][b - 1] = values[k];
        }
    }
};

template <int K, class Body>
int block_job(void* record, int32_t first, int32_t last, int32_t, ThreadIndex) {
    static_cast<const BlockJob<K, Body>*>(record)->run(first, last);
    return 0;
}

template <int K, class Body>
Values<K> reduce(int32_t n, const Body& body, ServiceThreadVector* pool, const char* label,
                 int grain, unsigned largest = 0) {
    static_assert(K >= 1 && K <= max_slots);
    Values<K> out;
    const Blocks blocks = blocks_of(n);
    if (blocks.count == 0) return out;
    // Not value-initialised: every block writes its own places.
    long double sums[K][max_blocks];
    const BlockJob<K, Body> job{&body, blocks, n, sums};
    if (pool && pool->workers > 1 && blocks.count > 1 && !pool->runs_inline(n, grain)) {
        pool->chunked_service(block_job<K, Body>, const_cast<BlockJob<K, Body>*>(&job),
                              blocks.count, label, 1);
    } else {
        job.run(1, blocks.count);
    }
    for (int k = 0; k < K; ++k) {
        if (largest & (1u << k)) {
            long double big = sums[k][0];
            for (int32_t b = 1; b < blocks.count; ++b) {
                if (sums[k][b] > big) big = sums[k][b];
            }
            out.v[k] = big;
        } else {
            out.v[k] = pairwise(sums[k], blocks.count);
        }
    }
    return out;
}

}  // namespace blocked
