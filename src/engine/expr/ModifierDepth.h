#pragma once
/// Holds an analyzer walker's recursion depth one higher while it runs and
/// restores it on every exit, normal or by an error.

#include <cstdint>

class DepthGuard {
public:
    explicit DepthGuard(int32_t& depth) : depth_(depth), entry_(depth) { ++depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    ~DepthGuard() { depth_ = entry_; }

private:
    int32_t& depth_;
    int32_t entry_;
};
