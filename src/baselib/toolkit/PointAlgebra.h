#pragma once
/// The few vector operations on `DPoint2` and `DPoint3` that the geometry
/// code shares: differences, sums, scaling, dot and cross products, lengths.
/// Plain inline functions, so the geometry stays readable without giving the
/// point records operators of their own.

#include <cmath>

#include "toolkit/DPoint.h"

namespace point_algebra {

inline DPoint2 sub(const DPoint2& a, const DPoint2& b) {
    return {a.x - b.x, a.y - b.y};
}
inline double dot(const DPoint2& a, const DPoint2& b) {
    return a.x * b.x + a.y * b.y;
}
/// The z component of the 3-D cross product.
inline double cross(const DPoint2& a, const DPoint2& b) {
    return a.x * b.y - a.y * b.x;
}
inline double length(const DPoint2& a) {
    return std::sqrt(dot(a, a));
}

inline DPoint3 sub(const DPoint3& a, const DPoint3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline DPoint3 add(const DPoint3& a, const DPoint3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline DPoint3 scaled(const DPoint3& a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
/// a + s b.
inline DPoint3 add_scaled(const DPoint3& a, double s, const DPoint3& b) {
    return {a.x + s * b.x, a.y + s * b.y, a.z + s * b.z};
}
inline double dot(const DPoint3& a, const DPoint3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline DPoint3 cross(const DPoint3& a, const DPoint3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const DPoint3& a) {
    return std::sqrt(dot(a, a));
}
inline double distance(const DPoint3& a, const DPoint3& b) {
    return length(sub(a, b));
}

}  // namespace point_algebra
