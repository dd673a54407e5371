#pragma once
/// The open REPEAT loops of a script: the parser reads a loop's body once
/// per value, moving the reader back to the end of the loop's header each
/// time its ENDREPEAT is reduced.

#include <cstdint>

#include "runtime/BString.h"
#include "runtime/TextLoc.h"

/// One open loop.
struct RepeatRecord {
    BString name;  ///< The loop variable's name.
    double value = 0.0;
    double start = 0.0;
    double step = 1.0;
    double limit = 0.0;
    /// The last expression of the header; the body starts right after its end.
    TextLoc resume;
};

/// The loops open while a script is read, innermost last (record `depth`).
class RepeatStack {
public:
    int32_t depth = 0;
    int32_t capacity = 0;              ///< Grows by 32.
    RepeatRecord** records = nullptr;  ///< Owned; entries 1..depth.

    RepeatStack() = default;
    RepeatStack(const RepeatStack&) = delete;
    RepeatStack& operator=(const RepeatStack&) = delete;
    ~RepeatStack();

    /// Opens a loop at `start`; returns the new depth, the loop's number.
    int push(const BString& name, const TextLoc& resume, double start, double step, double limit);
    /// Closes the innermost loop.
    void pop();
    /// Loop `number` (1..depth); "UNDEFINED REPEAT LOOP" (internal) otherwise.
    RepeatRecord& at(int number) const;
    /// Advances the innermost loop by its step; false when it has passed its
    /// limit (by more than 1e-5 of the step, so rounding cannot drop the
    /// last value).
    bool advance();
};
