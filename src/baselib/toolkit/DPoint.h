#pragma once
/// The geometric points of the numerical toolkit: plain records of two, three
/// and four doubles, copied by value and read and written field by field. The
/// point vectors and point matrices store them packed in component order.

#include <cstdio>

/// A 2-D point (16 bytes, no gaps).
struct DPoint2 {
    double x;
    double y;

    /// lead "(" x "," y ") " tail, numbers with `digits` significant digits.
    void print(FILE* file, const char* lead, const char* tail, int digits) const;
};

/// A 3-D point (24 bytes).
struct DPoint3 {
    double x;
    double y;
    double z;

    /// lead "(" x, then ",y" when count > 1 and ",z" when count is not 2, then
    /// ")" and the tail directly.
    void print(FILE* file, const char* lead, const char* tail, int digits, int count) const;
};

/// A point of four doubles (32 bytes).
struct DPoint4 {
    double x;
    double y;
    double z;
    double w;

    /// lead "(" the four components separated by "," ") " tail.
    void print(FILE* file, const char* lead, const char* tail, int digits) const;
};

static_assert(sizeof(DPoint2) == 16 && sizeof(DPoint3) == 24 && sizeof(DPoint4) == 32,
              "points are packed records of doubles");
