#pragma once
// Shared helpers of the sparse matrix tests: a fixture that checks the byte
// counter comes back to 0, error capture, and small builders and readers.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "toolkit/SparseMatrix.h"

namespace sparse_testing {

using Entries = std::vector<std::pair<int32_t, double>>;
using Dense = std::vector<std::vector<double>>;

/// Every test starts the thread's byte counter at 0 and expects it back at 0
/// once its matrices are gone; the log (every error logs its construction)
/// goes to memory.
class SparseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = current_context();
        ctx->bytes = 0;
    }
    void TearDown() override { EXPECT_EQ(ctx->bytes, 0) << "bytes left counted"; }

    LogCapture log;
    ThreadContext* ctx = nullptr;
};

/// Runs f; the message of the RTException it throws, "" when none.
inline std::string error_of(const std::function<void()>& f, int* category = nullptr) {
    try {
        f();
    } catch (const RTException& e) {
        if (category) *category = e.category;
        return e.message.get() ? e.message.get() : "";
    }
    return "";
}

inline Entries entries(const LDVector& r) {
    Entries out;
    for (int32_t p = 1; p <= r.length; ++p) out.emplace_back(r.index[p], r.value[p]);
    return out;
}

inline Entries entries(const SparseMatrix& m, int32_t i) {
    return entries(m.row[i]);
}

/// Sizes m to the table's shape and adds every nonzero element, row by row.
inline void load_dense(SparseMatrix& m, const Dense& a, int32_t columns = 0) {
    const int32_t n = static_cast<int32_t>(a.size());
    int32_t cols = columns;
    for (const auto& r : a) cols = std::max<int32_t>(cols, static_cast<int32_t>(r.size()));
    m.resize1(n, cols, -1);
    m.empty_rows();
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t c = 1; c <= static_cast<int32_t>(a[i - 1].size()); ++c) {
            if (a[i - 1][c - 1] != 0.0) m.add_entry(i, c, 0, a[i - 1][c - 1]);
        }
    }
}

struct Triplet {
    int32_t row;
    int32_t column;
    double value;
};

/// Sizes m to rows x columns with empty rows, then adds the entries in order.
inline void load_triplets(SparseMatrix& m, int32_t rows, int32_t columns,
                          std::initializer_list<Triplet> triplets) {
    m.resize1(rows, columns, -1);
    m.empty_rows();
    for (const Triplet& t : triplets) m.add_entry(t.row, t.column, 0, t.value);
}

/// The matrix as a rows x columns table (absent entries 0).
inline Dense dense_of(const SparseMatrix& m) {
    Dense out(static_cast<size_t>(m.rows), std::vector<double>(static_cast<size_t>(m.columns)));
    for (int32_t i = 1; i <= m.rows; ++i) {
        for (int32_t c = 1; c <= m.columns; ++c) out[i - 1][c - 1] = m.get(i, c);
    }
    return out;
}

/// True when every row's columns are strictly ascending.
inline bool rows_ascending(const SparseMatrix& m) {
    for (int32_t i = 1; i <= m.rows; ++i) {
        for (int32_t p = 2; p <= m.row[i].length; ++p) {
            if (m.row[i].index[p - 1] >= m.row[i].index[p]) return false;
        }
    }
    return true;
}

/// What f writes to a FILE.
template <class F>
std::string printed(F f) {
    MemoryFile file;
    f(file.get());
    return file.text();
}

}  // namespace sparse_testing
