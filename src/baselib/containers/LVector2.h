#pragma once
/// Nested vectors of signed 32-bit integers: `LVector2` (rows of `LVector`),
/// `LVector3` (rows of `LVector2`) and `LVector4` (rows of `LVector3`), the
/// engine's per-region and per-cell index lists.

#include "containers/IntNestedVector.h"
#include "containers/LVector.h"

/// Rows of `LVector`.
class LVector2 : public IntNestedVector<LVector, LVector2> {
public:
    static constexpr NestedNames names{"LVector2", "LVector2::Release", "LVector2::Resize"};
};

/// Rows of `LVector2`.
class LVector3 : public IntNestedVector<LVector2, LVector3> {
public:
    static constexpr NestedNames names{"LVector3", "LVector3::Release", "LVector3::Resize"};
};

/// Rows of `LVector3`.
class LVector4 : public IntNestedVector<LVector3, LVector4> {
public:
    static constexpr NestedNames names{"LVector4", "LVector4::Release", "LVector4::Resize"};
};
