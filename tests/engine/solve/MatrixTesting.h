#pragma once
// Shared pieces of the global-matrix tests: a capture of the thread's debug
// file and small systems loaded through the matrix's own operations.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "LogCapture.h"
#include "containers/DMatrix.h"
#include "containers/LVector.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "solve/MasterMatrix.h"

/// Points the calling thread's debug file into memory while it lives.
class DebugCapture {
public:
    DebugCapture() : previous_(current_context()->out) { current_context()->out = file_.get(); }
    ~DebugCapture() { current_context()->out = previous_; }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    std::string text() { return file_.text(); }

private:
    MemoryFile file_;
    FILE* previous_;
};

/// A node list written in place: `Nodes{1, 2}` passes as an `LVector`.
struct Nodes {
    LVector list;
    Nodes(std::initializer_list<int> nodes) {
        list.resize(static_cast<int>(nodes.size()), -1);
        int k = 0;
        for (int n : nodes) list[++k] = n;
    }
    operator const LVector&() const { return list; }
};

/// A value list written in place.
struct Values {
    DVector list;
    Values(std::initializer_list<double> values) {
        list.resize(static_cast<int>(values.size()), -1);
        int k = 0;
        for (double v : values) list[++k] = v;
    }
    operator const DVector&() const { return list; }
};

/// The message of the error a call raises; "" when it raises none.
template <class F>
std::string error_of(F&& call) {
    try {
        call();
    } catch (const RTException& e) {
        return e.message.get() ? e.message.get() : "";
    }
    return "";
}

/// The chain -u'' = 1 on nodes 1..n of variable 1 (nodes 0 and n+1 are not
/// unknowns, so they drop out): tridiag(-1, 2, -1) u = 1, whose solution is
/// u_i = i (n + 1 - i) / 2. All rows are interior.
/// True when the call raises an error whose message holds the text.
template <class F>
testing::AssertionResult raises(F&& call, const std::string& text) {
    const std::string message = error_of(call);
    if (message.find(text) != std::string::npos) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "message \"" << message << "\" lacks \"" << text << "\"";
}

inline void load_chain(MasterMatrix& m, CGStrategy& s, int n) {
    m.set_strategy(s);
    m.reset_map();
    for (int k = 1; k <= n; ++k) m.map_row('I', 1, k);
    m.map_matrix();
    DMatrix E;
    E.Create(2, 2, 0);
    E(1, 1) = E(2, 2) = 1;
    E(1, 2) = E(2, 1) = -1;
    for (int k = 0; k <= n; ++k) m.load_submatrix("IM", Nodes{k, k + 1}, E, 1, 1);
    for (int k = 1; k <= n; ++k) m.load_rhs("I+", 1, k, 1.0);
}

inline double chain_solution(int n, int i) {
    return 0.5 * i * (n + 1 - i);
}
