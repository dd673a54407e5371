#pragma once
/// Dense row-major matrix of unsigned 16-bit integers, indexed from 1.
/// Storage, views, shape changes and the row and column operations are those
/// of `MatrixCore`; there is no arithmetic.

#include <cstdint>

#include "containers/MatrixCore.h"

/// Matrix of uint16 (2-byte elements); printers as `IntegerMatrix`.
class NMatrix : public IntegerMatrix<uint16_t, NMatrix> {
public:
    static constexpr MatrixNames names{
        {"NMatrix", "NMatrix::Create", "NMatrix::Resize", "NMatrix::Release"}, "NMatrix::Move"};
};
