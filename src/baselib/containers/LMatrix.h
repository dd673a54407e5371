#pragma once
/// Dense row-major matrix of signed 32-bit integers, indexed from 1: index
/// tables with two subscripts. Storage, views, shape changes and the row and
/// column operations are those of `MatrixCore`; there is no arithmetic.

#include <cstdint>
#include <cstdio>

#include "containers/MatrixCore.h"

/// Matrix of int32 (4-byte elements); printers as `IntegerMatrix`.
class LMatrix : public IntegerMatrix<int32_t, LMatrix> {
public:
    static constexpr MatrixNames names{
        {"LMatrix", "LMatrix::Create", "LMatrix::Resize", "LMatrix::Release"}, "LMatrix::Move"};

    /// The block layout of `print` with the values as " %*x".
    void print_hex(FILE* file, const char* title, int width, int columns) const;
};
