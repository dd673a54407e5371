#pragma once
/// The problem object of one run, as far as the expression engine reads it:
/// the script's simplifier selectors and the space dimension. Every object a
/// run owns reaches it through a handle, the address of the job's problem
/// slot, so it always sees the current problem.

#include <cstdint>

class PDEData {
  public:
    /// SELECT DONTSIMPLIFY: trees are left as the parser built them.
    uint8_t DONTSIMPLIFY = 0;
    /// SELECT DOMULMUL: equal factors are pulled out of sums and differences
    /// of products. The run presets turn it on.
    uint8_t DOMULMUL = 0;
    /// SELECT DODIVDIV: quotients with equal denominators are combined.
    uint8_t DODIVDIV = 0;
    /// Number of space coordinates (1, 2 or 3) of the coordinate system.
    int32_t dimension = 2;
};
