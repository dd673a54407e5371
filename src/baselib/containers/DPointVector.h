#pragma once
/// Vectors of the toolkit's double points: mesh node coordinates, traced
/// paths, polygon outlines and the point lists of plots. `DPoint2Vector2`,
/// `DPoint3Vector2` and `DPoint2Vector3` are their nested forms.

#include <cstdio>

#include "containers/DVector.h"
#include "containers/LVector.h"
#include "containers/PointVector.h"
#include "toolkit/DPoint.h"

/// One-level vector of `DPoint2` (16-byte records).
class DPoint2Vector : public PointVector<DPoint2, DPoint2Vector> {
public:
    static constexpr VectorNames names{"DPoint2Vector", "DPoint2Vector::create",
                                       "DPoint2Vector::resize", "DPoint2Vector::release"};
    using PointVector::PointVector;

    /// The index of the first record within the tolerance in both coordinates
    /// (strictly: tolerance 0 matches nothing), else r appended.
    int push_unique(const DPoint2& r, double tolerance);

    /// "\n        %s\n", then "%5u (x,y)\n" per record, each number by
    /// `BString::format_double` with w, untrimmed.
    void print(FILE* file, const char* name, int w) const;
    /// As `print` under the heading "        %s [%d]\n" (name, length).
    void print_count(FILE* file, const char* name, int w) const;
    /// "%s DPoint2Vector(%d,%d,%p)%s".
    void print_info(FILE* file, const char* prefix, const char* suffix) const {
        print_class_info(file, prefix, suffix);
    }
};

/// One-level vector of `DPoint3` (24-byte records).
class DPoint3Vector : public PointVector<DPoint3, DPoint3Vector> {
public:
    static constexpr VectorNames names{"DPoint3Vector", "DPoint3Vector::create",
                                       "DPoint3Vector::resize", "DPoint3Vector::release"};
    using PointVector::PointVector;

    /// The index of the first record within the tolerance in all three
    /// coordinates (strictly), else r appended.
    int push_unique(const DPoint3& r, double tolerance);

    /// The point at parameter x along the polyline of the records, params
    /// holding one strictly increasing value per record; held at the end
    /// records outside the table. hint is the bracket hint of
    /// `DVector::bracket_hint`, or null. A table shorter than the vector is
    /// a length error; an empty vector gives the zero point.
    DPoint3 interpolate(const DVector& params, int* hint, double x) const;

    /// "\n        %s\n", then "%5u (x,y,z)\n" per record.
    void print(FILE* file, const char* name, int w) const;
    /// "%s DPoint3Vector(%d,%d,%p)%s".
    void print_info(FILE* file, const char* prefix, const char* suffix) const {
        print_class_info(file, prefix, suffix);
    }
};

/// One-level vector of `DPoint4` (32-byte records).
class DPoint4Vector : public PointVector<DPoint4, DPoint4Vector> {
public:
    static constexpr VectorNames names{"DPoint4Vector", "DPoint4Vector::create",
                                       "DPoint4Vector::resize", "DPoint4Vector::release"};
    using PointVector::PointVector;

    /// As `DPoint3Vector::interpolate`, over four components.
    DPoint4 interpolate(const DVector& params, int* hint, double x) const;

    /// "\n        %s\n", then "%5u (a,b,c,d)\n" per record.
    void print(FILE* file, const char* name, int w) const;
    void print_info(FILE*, const char*, const char*) const = delete;
};

/// Rows of `DPoint2Vector`.
class DPoint2Vector2 : public PointNestedVector<DPoint2Vector, DPoint2Vector2> {
public:
    static constexpr NestedNames names{"DPoint2Vector2", "DPoint2Vector2::Release",
                                       "DPoint2Vector2::Resize"};
};

/// Rows of `DPoint3Vector`.
class DPoint3Vector2 : public PointNestedVector<DPoint3Vector, DPoint3Vector2> {
public:
    static constexpr NestedNames names{"DPoint3Vector2", "DPoint3Vector2::Release",
                                       "DPoint3Vector2::Resize"};
};

/// Rows of `DPoint2Vector2`.
class DPoint2Vector3 : public PointNestedVector<DPoint2Vector2, DPoint2Vector3> {
public:
    static constexpr NestedNames names{"DPoint2Vector3", "DPoint2Vector3::Release",
                                       "DPoint2Vector3::Resize"};
};
