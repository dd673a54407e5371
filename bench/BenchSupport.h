// What the element benchmark programs share besides the bandwidth figure:
// their start, a registered thread for a body, the triangle grid and the
// machine's part of the header line.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

#include <benchmark/benchmark.h>

#include "mesh/BasisTable.h"
#include "mesh/CoreMesh.h"
#include "runtime/BThread.h"
#include "runtime/ThreadContext.h"

namespace bench {

/// A registered thread that runs a body.
class Worker : public BThread {
public:
    explicit Worker(std::function<void()> body) : BThread(stdout, stdout), body_(std::move(body)) {}
    void run() override { body_(); }

private:
    std::function<void()> body_;
};

/// Starts the thread table and the basis tables, then reads the benchmark
/// options; false when the command line holds options it does not know.
inline bool start(int& argc, char** argv) {
    ThreadTable::start();
    BasisTable::build();
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

/// Nodes on the integer grid over [0, squares]^2, node (i, j) numbered
/// (squares + 1) j + i + 1, each square cut along its rising diagonal into
/// two triangles; the basis is the caller's to set first.
inline void square_triangles(CoreMesh& m, int squares) {
    const int n = squares + 1;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) m.new_node({double(i), double(j), 0}, 0);
    }
    for (int j = 0; j < squares; ++j) {
        for (int i = 0; i < squares; ++i) {
            const int n0 = n * j + i + 1, n1 = n0 + 1, n2 = n0 + n + 1, n3 = n0 + n;
            m.make_cell2(n0, n1, n2, 1);
            m.make_cell2(n0, n2, n3, 1);
        }
    }
}

/// Ends a program's header line with the machine's bandwidth and load, the
/// figures its results are read against.
inline void print_machine(double bandwidth, double load) {
    std::printf("machine bandwidth (triad, %u threads): %.1f GB/s; load average %.2f\n",
                std::max(1u, std::thread::hardware_concurrency()), bandwidth * 1e-9, load);
}

}  // namespace bench
