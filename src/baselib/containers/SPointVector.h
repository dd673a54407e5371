#pragma once
/// Single-precision points and their vectors: drawing coordinates of display
/// lists, the boxes and point sets of the OpenGL views and picture writers.

#include <cstdio>

#include "containers/PointVector.h"

/// A 2-D point of floats (8 bytes).
struct SPoint {
    float x;
    float y;
    /// "label(x,y) " and the trailer, each number to `digits` significant digits.
    void print(FILE* file, const char* label, const char* trailer, int digits) const;
};

/// A 3-D point of floats (12 bytes).
struct SPoint3 {
    float x;
    float y;
    float z;
    void print(FILE* file, const char* label, const char* trailer, int digits) const;
};

/// A point of four floats (16 bytes).
struct SPoint4 {
    float x;
    float y;
    float z;
    float w;
    void print(FILE* file, const char* label, const char* trailer, int digits) const;
};

static_assert(sizeof(SPoint) == 8 && sizeof(SPoint3) == 12 && sizeof(SPoint4) == 16,
              "float points are packed records");

/// One-level vector of `SPoint`.
class SPointVector : public PointVector<SPoint, SPointVector> {
public:
    static constexpr VectorNames names{"SPointVector", "SPointVector::create",
                                       "SPointVector::resize", "SPointVector::release"};
    using PointVector::PointVector;

    /// The index of the first record whose single-precision differences from
    /// r are all within the tolerance (inclusive: tolerance 0 finds an
    /// identical record), else r appended.
    int push_unique(const SPoint& r, float tolerance);

    /// "\n        %s\n", then "%5u (x,y)\n" per record, each number widened
    /// to double and written by `BString::format_double` with w, untrimmed.
    void print(FILE* file, const char* name, int w) const;
    void print_info(FILE*, const char*, const char*) const = delete;
};

/// One-level vector of `SPoint3`.
class SPoint3Vector : public PointVector<SPoint3, SPoint3Vector> {
public:
    static constexpr VectorNames names{"SPoint3Vector", "SPoint3Vector::create",
                                       "SPoint3Vector::resize", "SPoint3Vector::release"};
    using PointVector::PointVector;

    /// "\n        %s\n", then "%5u (x,y,z)\n" per record.
    void print(FILE* file, const char* name, int w) const;
    void print_info(FILE*, const char*, const char*) const = delete;
};

/// One-level vector of `SPoint4`.
class SPoint4Vector : public PointVector<SPoint4, SPoint4Vector> {
public:
    static constexpr VectorNames names{"SPoint4Vector", "SPoint4Vector::create",
                                       "SPoint4Vector::resize", "SPoint4Vector::release"};
    using PointVector::PointVector;

    /// As `SPointVector::push_unique`, over four components.
    int push_unique(const SPoint4& r, float tolerance);

    /// "\n        %s\n", then "%5u (x,y,z,w)\n" per record.
    void print(FILE* file, const char* name, int w) const;
    void print_info(FILE*, const char*, const char*) const = delete;
};
