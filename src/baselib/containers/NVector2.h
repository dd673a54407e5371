#pragma once
/// Nested vectors of unsigned 16-bit integers: `NVector2` (rows of `NVector`)
/// and `NVector3` (rows of `NVector2`).

#include "containers/IntNestedVector.h"
#include "containers/NVector.h"

/// Rows of `NVector`.
class NVector2 : public IntNestedVector<NVector, NVector2> {
public:
    static constexpr NestedNames names{"NVector2", "NVector2::Release", "NVector2::Resize"};
};

/// Rows of `NVector2`.
class NVector3 : public IntNestedVector<NVector2, NVector3> {
public:
    static constexpr NestedNames names{"NVector3", "NVector3::Release", "NVector3::Resize"};
};
