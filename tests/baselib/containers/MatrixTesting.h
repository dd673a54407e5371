#pragma once
// Helpers of the matrix, tensor and work-pool tests.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "LogCapture.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

/// Holds the calling thread's byte counter to account: 0 when a test starts,
/// and 0 again once the test's containers are gone (checked on destruction,
/// after the test body's locals).
class ByteBalanced : public ::testing::Test {
protected:
    ByteBalanced() : ctx(current_context()) { ctx->bytes = 0; }
    ~ByteBalanced() override { EXPECT_EQ(ctx->bytes, 0) << "container bytes left counted"; }

    ThreadContext* const ctx;
};

/// The message of the `RTException` that f throws ("" when none) and its
/// category; the error entries' log lines are captured, not shown.
inline std::string error_of(const std::function<void()>& f, int* category = nullptr) {
    LogCapture quiet;
    RTException caught;
    bool thrown = false;
    try {
        f();
    } catch (const RTException& e) {
        caught = e;
        thrown = true;
    }
    if (thrown && category) *category = caught.category;
    return thrown && caught.message ? caught.message.get() : "";
}
