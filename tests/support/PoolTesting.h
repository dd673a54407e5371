#pragma once
// A fixture for the tests of the pool forms of the vector operations.

#include <array>
#include <cstdio>
#include <memory>

#include "ContainerTesting.h"
#include "runtime/FaultGuard.h"
#include "runtime/ServiceThread.h"

/// Pools of 1, 2, 3, 4 and 15 workers shared by every test of a suite
/// (threads are costly to start), with the byte counter held to account for
/// each test as `ByteBalanced` does.
class ServicePools : public ByteBalanced {
protected:
    static void SetUpTestSuite() {
        platform::set_signals();
        for (int w : {1, 2, 3, 4, 15})
            pools()[w] = std::make_unique<ServiceThreadVector>(w, stdout, stdout);
    }
    static void TearDownTestSuite() {
        for (auto& p : pools()) p.reset();
    }
    static std::array<std::unique_ptr<ServiceThreadVector>, 16>& pools() {
        static std::array<std::unique_ptr<ServiceThreadVector>, 16> all;
        return all;
    }
    /// The pool of w workers; w 0 is no pool at all.
    static ServiceThreadVector* pool(int w) { return w == 0 ? nullptr : pools()[w].get(); }
};
