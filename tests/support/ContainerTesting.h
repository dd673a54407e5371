#pragma once
// Helpers shared by the container tests: the byte-counter fixture, the
// messages of the errors an operation raises and the text a printer writes.

#include <gtest/gtest.h>

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "LogCapture.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

/// Holds the calling thread's byte counter to account: 0 when a test starts,
/// and 0 again once the test's containers are gone. Checked on destruction,
/// after the test body's locals and a derived fixture's members are gone.
class ByteBalanced : public ::testing::Test {
protected:
    ByteBalanced() : ctx(current_context()) { ctx->bytes = 0; }
    ~ByteBalanced() override { EXPECT_EQ(ctx->bytes, 0) << "container bytes left counted"; }

    ThreadContext* const ctx;
    /// The counter when the test started, for tests that state their figures
    /// as growth over it.
    static constexpr int64_t bytes_before = 0;
};

/// Runs f; true, with the exception in caught, when it throws an `RTException`.
/// The log is left as it is: the error entries' lines go where it points.
inline bool raises(const std::function<void()>& f, RTException& caught) {
    try {
        f();
    } catch (const RTException& e) {
        caught = e;
        return true;
    }
    return false;
}

/// The message of the `RTException` that f throws ("" when none) and its
/// category, the log left as it is (for a test that reads the error's lines
/// from its own `LogCapture`).
inline std::string logged_error_of(const std::function<void()>& f, int* category = nullptr) {
    RTException caught;
    if (!raises(f, caught)) return "";
    if (category) *category = caught.category;
    return caught.message ? caught.message.get() : "";
}

/// `logged_error_of` with the error entries' log lines captured, not shown.
inline std::string error_of(const std::function<void()>& f, int* category = nullptr) {
    LogCapture quiet;
    return logged_error_of(f, category);
}

/// The message of the `RTException` that f throws; "no error" when it throws
/// none. The error entries' log lines are captured, not shown.
inline std::string error_message(const std::function<void()>& f) {
    LogCapture quiet;
    RTException caught;
    if (!raises(f, caught)) return "no error";
    return caught.message ? caught.message.get() : "";
}

/// What f writes to an in-memory stream.
inline std::string printed(const std::function<void(FILE*)>& f) {
    MemoryFile file;
    f(file.get());
    return file.text();
}

/// Resizes v to the values and stores them in order from element 1.
template <class V>
void set(V& v, std::initializer_list<typename V::value_type> values) {
    v.resize(static_cast<int32_t>(values.size()), -1);
    int k = 0;
    for (const auto& x : values) v[++k] = x;
}

/// True when x and y hold as many elements with the same bit patterns
/// (so -0.0 differs from 0.0 and a NaN matches itself).
template <class V, class W>
requires std::same_as<decltype(V::data), decltype(W::data)>
bool same_bits(const V& x, const W& y) {
    return x.length == y.length &&
           (x.length == 0 || std::memcmp(x.data + 1, y.data + 1, sizeof(*x.data) * x.length) == 0);
}
