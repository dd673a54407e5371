#pragma once
/// Integer points and their vectors: pixel coordinates of the picture
/// writers, integer pairs and triples of the OpenGL plots, and the vertex
/// index triples of imported surface meshes (`LPoint3Vector2`).

#include <cstdint>
#include <cstdio>

#include "containers/PointVector.h"

/// A 2-D point of signed 32-bit integers (8 bytes).
struct LPoint {
    int32_t x;
    int32_t y;

    /// "%s(%*d,%*d)": title, then each component in width; no newline.
    void print(FILE* stream, const char* title, int width) const;
};

/// Three signed 32-bit integers (12 bytes).
struct LPoint3 {
    int32_t x;
    int32_t y;
    int32_t z;

    /// "%s(%*d,%*d,%*d)"; no newline.
    void print(FILE* stream, const char* title, int width) const;
};

/// Four signed 32-bit integers (16 bytes). No vector holds them.
struct LPoint4 {
    int32_t x;
    int32_t y;
    int32_t z;
    int32_t w;

    /// "%s(%*d,%*d,%*d,%*d)"; no newline.
    void print(FILE* stream, const char* title, int width) const;
};

static_assert(sizeof(LPoint) == 8 && sizeof(LPoint3) == 12 && sizeof(LPoint4) == 16,
              "integer points are packed records");

/// One-level vector of `LPoint`.
class LPointVector : public PointVector<LPoint, LPointVector> {
public:
    static constexpr VectorNames names{"LPointVector", "LPointVector::create",
                                       "LPointVector::resize", "LPointVector::release"};
    using PointVector::PointVector;

    /// "\n        %s\n", then "%5u (%*d,%*d)\n" per record.
    void print(FILE* file, const char* name, int width) const;
    void print_info(FILE*, const char*, const char*) const = delete;
};

/// One-level vector of `LPoint3`.
class LPoint3Vector : public PointVector<LPoint3, LPoint3Vector> {
public:
    static constexpr VectorNames names{"LPoint3Vector", "LPoint3Vector::create",
                                       "LPoint3Vector::resize", "LPoint3Vector::release"};
    using PointVector::PointVector;

    /// The index of the first record equal to r in all three components, else
    /// r appended.
    int push_unique(const LPoint3& r);

    /// "\n        %s\n", then "%5u (%*d,%*d,%*d)\n" per record.
    void print(FILE* file, const char* name, int width) const;
    void print_info(FILE*, const char*, const char*) const = delete;
};

/// Rows of `LPointVector`.
class LPointVector2 : public PointNestedVector<LPointVector, LPointVector2> {
public:
    static constexpr NestedNames names{"LPointVector2", "LPointVector2::Release",
                                       "LPointVector2::Resize"};
};

/// Rows of `LPoint3Vector`: the vertex index triples of the faces of a mesh.
class LPoint3Vector2 : public PointNestedVector<LPoint3Vector, LPoint3Vector2> {
public:
    static constexpr NestedNames names{"LPoint3Vector2", "LPoint3Vector2::Release",
                                       "LPoint3Vector2::Resize"};
};
