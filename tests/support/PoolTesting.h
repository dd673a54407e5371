#pragma once
// A fixture for the tests of the pool forms of the vector operations.

#include <array>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>

#include "ContainerTesting.h"
#include "runtime/FaultGuard.h"
#include "runtime/ServiceThread.h"

/// Runs `call` on worker 1 of `pool` (the other workers get empty ranges),
/// the way a plot's worker calls into the pool it belongs to; an error of
/// `call` comes back as the pool's error.
inline void on_worker(ServiceThreadVector& pool, const std::function<void()>& call) {
    auto job = [](void* record, int32_t first, int32_t last, int32_t, ThreadIndex) {
        if (first <= last) (*static_cast<const std::function<void()>*>(record))();
        return 0;
    };
    pool.parallel_service(job, const_cast<std::function<void()>*>(&call), 1, "on_worker");
}

/// One operation in its pool form and in its single-thread form, both
/// writing the member x of operands built for a length.
template <class Operands>
struct PoolFormCase {
    const char* name;
    std::function<void(Operands&, ServiceThreadVector*)> pool_form;
    std::function<void(Operands&)> serial_form;
};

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

    /// Without a pool and with each pool, on 0, 1, 2, 7 and 1001 elements, every
    /// case's pool form leaves x bit for bit as its single-thread form does,
    /// also when it is called from a worker of the very pool it is given.
    template <class Operands, std::size_t N>
    static void expect_forms_agree(const PoolFormCase<Operands> (&cases)[N]) {
        for (int w : {0, 1, 2, 3, 4, 15}) {
            for (int n : {0, 1, 2, 7, 1001}) {
                for (const PoolFormCase<Operands>& c : cases) {
                    SCOPED_TRACE(testing::Message() << c.name << " n=" << n << " workers=" << w);
                    Operands split(n), serial(n), nested(n);
                    c.pool_form(split, pool(w));
                    c.serial_form(serial);
                    EXPECT_TRUE(same_bits(split.x, serial.x));
                    if (w == 0) continue;
                    on_worker(*pool(w), [&] { c.pool_form(nested, pool(w)); });
                    EXPECT_TRUE(same_bits(nested.x, serial.x));
                }
            }
        }
    }
};
