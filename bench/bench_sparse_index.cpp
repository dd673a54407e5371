// Throughput of the sparse-row searches and ordered inserts on rows of 5 to 30
// entries, the shape of sparse-matrix rows during assembly. Each figure is in
// entries (lookups or inserts) per second; `std::lower_bound` over the same
// index array is the peer for the lookups.
//
// Rows live in a pool of 4096 rows so that the working set (about 1.5 MB at
// 30 entries) is the one of a small matrix rather than one row in L1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "containers/LDVector.h"
#include "containers/LLVector.h"
#include "runtime/ThreadContext.h"

namespace {

constexpr int kRows = 4096;

/// Column numbers of one row: n ascending values with gaps of 1 to 40.
std::vector<int32_t> row_columns(std::mt19937& rng, int n) {
    std::vector<int32_t> cols;
    int32_t c = 0;
    for (int k = 0; k < n; ++k) {
        c += std::uniform_int_distribution<int>(1, 40)(rng);
        cols.push_back(c);
    }
    return cols;
}

struct RowPool {
    std::unique_ptr<LDVector[]> rows{new LDVector[kRows]};
    std::vector<std::vector<int32_t>> columns;
    /// Probe keys per row: every column plus one absent key between columns.
    std::vector<std::vector<int32_t>> probes;

    explicit RowPool(int n) {
        static bool started = false;
        if (!started) {
            ThreadTable::start();
            started = true;
        }
        std::mt19937 rng(12345 + n);
        for (int r = 0; r < kRows; ++r) {
            columns.push_back(row_columns(rng, n));
            for (int32_t c : columns.back()) rows[r].push(c, 1.0);
            std::vector<int32_t> keys;
            for (int32_t c : columns.back()) {
                keys.push_back(c);
                keys.push_back(c + 1);
            }
            std::sort(keys.begin(), keys.end());
            probes.push_back(keys);
        }
    }
    ~RowPool() {
        for (int r = 0; r < kRows; ++r) rows[r].release();
    }
};

/// Assembly pattern: ascending keys along one row with a carried cursor.
void BM_LocateCarriedCursor(benchmark::State& state) {
    RowPool pool(static_cast<int>(state.range(0)));
    int64_t lookups = 0;
    int found = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r) {
            int32_t cursor = 0;
            for (int32_t key : pool.probes[r]) found += pool.rows[r].locate(key, cursor);
            lookups += static_cast<int64_t>(pool.probes[r].size());
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(lookups);
}
BENCHMARK(BM_LocateCarriedCursor)->Arg(5)->Arg(12)->Arg(30);

/// Point lookups: every search starts from cursor 0 (the sparse matrix's read).
void BM_LocateFromZero(benchmark::State& state) {
    RowPool pool(static_cast<int>(state.range(0)));
    int64_t lookups = 0;
    int found = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r) {
            for (int32_t key : pool.probes[r]) {
                int32_t cursor = 0;
                found += pool.rows[r].locate(key, cursor);
            }
            lookups += static_cast<int64_t>(pool.probes[r].size());
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(lookups);
}
BENCHMARK(BM_LocateFromZero)->Arg(5)->Arg(12)->Arg(30);

/// Peer: std::lower_bound over the same index arrays.
void BM_LowerBoundPeer(benchmark::State& state) {
    RowPool pool(static_cast<int>(state.range(0)));
    int64_t lookups = 0;
    int found = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r) {
            const LDVector& row = pool.rows[r];
            const int32_t* first = row.index + 1;
            const int32_t* last = first + row.length;
            for (int32_t key : pool.probes[r]) {
                const int32_t* p = std::lower_bound(first, last, key);
                found += p != last && *p == key;
            }
            lookups += static_cast<int64_t>(pool.probes[r].size());
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(lookups);
}
BENCHMARK(BM_LowerBoundPeer)->Arg(5)->Arg(12)->Arg(30);

/// Random-order keys for building rows by ordered insertion.
std::vector<std::vector<int32_t>> shuffled_columns(const RowPool& pool) {
    std::mt19937 rng(99);
    std::vector<std::vector<int32_t>> out = pool.columns;
    for (auto& cols : out) std::shuffle(cols.begin(), cols.end(), rng);
    return out;
}

/// Builds every row from empty by `LLVector::insert_sorted` in random order.
void BM_InsertSorted(benchmark::State& state) {
    RowPool pool(static_cast<int>(state.range(0)));
    const auto keys = shuffled_columns(pool);
    std::unique_ptr<LLVector[]> rows(new LLVector[kRows]);
    int64_t inserts = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r) {
            rows[r].xresize(0, 0);  // keeps the storage, as the engine clears rows
            for (int32_t c : keys[r]) rows[r].insert_sorted(c, c);
            inserts += static_cast<int64_t>(keys[r].size());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(inserts);
    for (int r = 0; r < kRows; ++r) rows[r].release();
}
BENCHMARK(BM_InsertSorted)->Arg(5)->Arg(12)->Arg(30);

/// The sparse matrix's accumulate: locate, then add into a found entry or
/// insert after the cursor; every key is met twice.
void BM_LocateInsertAccumulate(benchmark::State& state) {
    RowPool pool(static_cast<int>(state.range(0)));
    auto keys = shuffled_columns(pool);
    for (auto& k : keys) {
        const std::vector<int32_t> again = k;
        k.insert(k.end(), again.rbegin(), again.rend());
    }
    std::unique_ptr<LDVector[]> rows(new LDVector[kRows]);
    int64_t stores = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r) {
            LDVector& row = rows[r];
            row.xresize(0, 0);
            for (int32_t c : keys[r]) {
                int32_t cursor = 0;
                if (row.locate(c, cursor)) {
                    row.value[cursor] += 1.0;
                } else {
                    row.insert_at(cursor + 1, c, 1.0);
                }
            }
            stores += static_cast<int64_t>(keys[r].size());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(stores);
    for (int r = 0; r < kRows; ++r) rows[r].release();
}
BENCHMARK(BM_LocateInsertAccumulate)->Arg(5)->Arg(12)->Arg(30);

}  // namespace

BENCHMARK_MAIN();
