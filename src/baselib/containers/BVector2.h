#pragma once
/// Nested vector of bytes: `BVector2`, rows of `BVector`.

#include "containers/BVector.h"
#include "containers/IntNestedVector.h"

/// Rows of `BVector`.
class BVector2 : public IntNestedVector<BVector, BVector2> {
public:
    static constexpr NestedNames names{"BVector2", "BVector2::Release", "BVector2::Resize"};
};
