#pragma once
/// Dense row-major matrix of bytes, indexed from 1: flag and code tables with
/// two subscripts. Storage, views, shape changes and the row and column
/// operations are those of `MatrixCore`; there is no arithmetic.

#include <cstdint>

#include "containers/MatrixCore.h"

/// Matrix of unsigned bytes (1-byte elements); printers as `IntegerMatrix`.
/// A default-made matrix and the temporary of its Reshape are named "BMatrix".
class BMatrix : public IntegerMatrix<uint8_t, BMatrix> {
public:
    static constexpr MatrixNames names{
        {"BMatrix", "BMatrix::Create", "BMatrix::Resize", "BMatrix::Release"}, "BMatrix::Move"};
    static constexpr const char* default_name = "BMatrix";
};
