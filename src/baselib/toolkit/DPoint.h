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

    /// Signed distance of p from the line a->b, positive to its left; |p - a|
    /// when a = b.
    static double line_distance(const DPoint2& p, const DPoint2& a, const DPoint2& b);
};

/// A 3-D point (24 bytes).
struct DPoint3 {
    double x;
    double y;
    double z;

    /// lead "(" x, then ",y" when count > 1 and ",z" when count is not 2, then
    /// ")" and the tail directly.
    void print(FILE* file, const char* lead, const char* tail, int digits, int count) const;

    /// Unsigned area |(b - a) x (c - a)| / 2 of a 3-D triangle.
    static double triangle_area(const DPoint3& a, const DPoint3& b, const DPoint3& c);
    /// ((b - a) x (c - a)) . v: twice the triangle's area projected on v.
    static double normal_dot(const DPoint3& a, const DPoint3& b, const DPoint3& c,
                             const DPoint3& v);
    /// The fraction of the full sphere that triangle abc subtends at p, from
    /// the spherical excess of the unit vectors towards the corners. 0 when p
    /// is a corner or two corners lie in (nearly) one direction from p.
    static double solid_angle(const DPoint3& p, const DPoint3& a, const DPoint3& b,
                              const DPoint3& c);
};

/// A point of four doubles (32 bytes).
struct DPoint4 {
    double x;
    double y;
    double z;
    double w;

    /// lead "(" the four components separated by "," ") " tail.
    void print(FILE* file, const char* lead, const char* tail, int digits) const;

    /// The directed line a->b as a unit direction (x, y, z) and its offset
    /// w = direction . a. False when a = b: the direction is then 0 and w is
    /// left as it was.
    static bool direction(DPoint4& out, const DPoint3& a, const DPoint3& b);
};

static_assert(sizeof(DPoint2) == 16 && sizeof(DPoint3) == 24 && sizeof(DPoint4) == 32,
              "points are packed records of doubles");
