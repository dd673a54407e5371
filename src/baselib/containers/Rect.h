#pragma once
/// Axis-aligned rectangles and boxes of doubles, floats and integers, stored
/// as the minima then the maxima. They are plain values without constructors
/// (a zeroed record is the degenerate rectangle at the origin); bounds are
/// inclusive. `DRect2Vector` and `DRect3Vector` hold them in one-level
/// vectors.

#include <cstdint>
#include <cstdio>

#include "containers/LPointVector.h"
#include "containers/PointVector.h"
#include "containers/SPointVector.h"
#include "toolkit/DPoint.h"

/// What `clip_segment` returns: which ends were moved onto the boundary, or
/// that the segment misses the rectangle.
enum ClipResult : int {
    clip_inside = 0,   ///< Both ends kept.
    clip_start = 1,    ///< The start was moved.
    clip_end = 2,      ///< The end was moved.
    clip_both = 3,     ///< Both were moved.
    clip_outside = 4,  ///< No part inside; the out points mean nothing.
};

/// Rectangle of doubles (32 bytes): plot windows, mesh and path extents.
struct DRect2 {
    double xmin, ymin, xmax, ymax;

    bool contains(const DPoint2& p) const { return contains(p.x, p.y); }
    bool contains(double x, double y) const {
        return xmin <= x && x <= xmax && ymin <= y && y <= ymax;
    }
    /// Widens the bounds to take in the point.
    void include(const DPoint2& p);
    void include_box(const DRect2& other);
    /// The empty state: minima 1e300, maxima -1e300, so that the first
    /// `include` makes the rectangle exactly that point.
    void clear() {
        xmin = ymin = 1e300;
        xmax = ymax = -1e300;
    }
    /// "%s (xmin,ymin) (xmax,ymax)%s" with `BString::from_double` numbers.
    void print(FILE* file, const char* name, const char* suffix) const;
    /// Clips the segment start-end to the rectangle into s and e (see
    /// `ClipResult`); every new coordinate is the product of two differences
    /// divided by the third, product first.
    int clip_segment(DPoint2& s, DPoint2& e, const DPoint2& start, const DPoint2& end) const;
};

/// Box of doubles (48 bytes): mesh, region and edge bounds.
struct DRect3 {
    double xmin, ymin, zmin, xmax, ymax, zmax;

    bool contains(const DPoint3& p) const { return contains(p.x, p.y, p.z); }
    bool contains(double x, double y, double z) const {
        return xmin <= x && x <= xmax && ymin <= y && y <= ymax && zmin <= z && z <= zmax;
    }
    void include(const DPoint3& p);
    void include_box(const DRect3& other);
    /// Widens only the x and y bounds.
    void include_xy(const DPoint2& p);
    /// The x and y bounds := the rectangle's; z untouched.
    void set_xy(const DRect2& r) {
        xmin = r.xmin;
        ymin = r.ymin;
        xmax = r.xmax;
        ymax = r.ymax;
    }
    /// The empty state of `DRect2::clear`, in three axes.
    void clear() {
        xmin = ymin = zmin = 1e300;
        xmax = ymax = zmax = -1e300;
    }
    /// "%s (xmin,ymin,zmin) (xmax,ymax,zmax)%s".
    void print(FILE* file, const char* name, const char* suffix) const;
};

/// Rectangle of floats (16 bytes): a viewport in fractional page coordinates.
struct SRect2 {
    float xmin, ymin, xmax, ymax;

    bool contains(const SPoint& p) const { return contains(p.x, p.y); }
    bool contains(float x, float y) const {
        return xmin <= x && x <= xmax && ymin <= y && y <= ymax;
    }
    void include(const SPoint& p);
    void include_box(const SRect2& other);
    /// "%s (xmin,ymin) (xmax,ymax)\n".
    void print(FILE* file, const char* name) const;
    /// As `DRect2::clip_segment`, in single precision.
    int clip_segment(SPoint& s, SPoint& e, const SPoint& start, const SPoint& end) const;
};

/// Box of floats (24 bytes).
struct SRect3 {
    float xmin, ymin, zmin, xmax, ymax, zmax;

    bool contains(const SPoint3& p) const { return contains(p.x, p.y, p.z); }
    bool contains(float x, float y, float z) const {
        return xmin <= x && x <= xmax && ymin <= y && y <= ymax && zmin <= z && z <= zmax;
    }
    void include(const SPoint3& p);
    void include_box(const SRect3& other);
    void include_xy(const SPoint& p);
    /// "%s (xmin,ymin,zmin) (xmax,ymax,zmax)\n".
    void print(FILE* file, const char* name) const;
};

/// Rectangle of signed 32-bit integers (16 bytes): a viewport in pixels.
struct LRect2 {
    int32_t xmin, ymin, xmax, ymax;

    bool contains(const LPoint& p) const { return contains(p.x, p.y); }
    bool contains(int32_t x, int32_t y) const {
        return xmin <= x && x <= xmax && ymin <= y && y <= ymax;
    }
    void include(const LPoint& p);
    void include_box(const LRect2& other);
    /// "%s (%d,%d)(%d,%d)\n".
    void print(FILE* file, const char* name) const;
    /// As `DRect2::clip_segment` in integers: the quotient truncates toward
    /// zero. Products are formed wide enough never to overflow, so the result
    /// is the exact truncated value for any coordinates.
    int clip_segment(LPoint& s, LPoint& e, const LPoint& start, const LPoint& end) const;
};

static_assert(sizeof(DRect2) == 32 && sizeof(DRect3) == 48 && sizeof(SRect2) == 16 &&
                  sizeof(SRect3) == 24 && sizeof(LRect2) == 16,
              "rectangles are packed records");

/// One-level vector of `DRect2`: the screen bounds of the faces of a scene.
class DRect2Vector : public PointVector<DRect2, DRect2Vector> {
public:
    static constexpr VectorNames names{"DRect2Vector", "DRect2Vector::create",
                                       "DRect2Vector::resize", "DRect2Vector::release"};
    using PointVector::PointVector;

    /// "\n        %s\n", then "%5u (xmin,ymin, xmax,ymax)\n" per record, numbers
    /// by `BString::format_double` with w, untrimmed.
    void print(FILE* file, const char* name, int w) const;
    /// "%s DRect2Vector(%d,%d,%p)%s".
    void print_info(FILE* file, const char* prefix, const char* suffix) const {
        print_class_info(file, prefix, suffix);
    }
};

/// One-level vector of `DRect3`.
class DRect3Vector : public PointVector<DRect3, DRect3Vector> {
public:
    static constexpr VectorNames names{"DRect3Vector", "DRect3Vector::create",
                                       "DRect3Vector::resize", "DRect3Vector::release"};
    using PointVector::PointVector;

    /// "\n        %s\n", then "%5u (xmin,ymin,zmin, xmax,ymax,zmax)\n" per record.
    void print(FILE* file, const char* name, int w) const;
    /// "%s DRect3Vector(%d,%d,%p)%s".
    void print_info(FILE* file, const char* prefix, const char* suffix) const {
        print_class_info(file, prefix, suffix);
    }
};
