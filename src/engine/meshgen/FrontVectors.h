#pragma once
/// Small vector helpers of the 2-D front's geometry.

#include <cmath>

#include "toolkit/DPoint.h"

namespace front_vectors {

inline DPoint3 sub(const DPoint3& a, const DPoint3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline DPoint3 add(const DPoint3& a, const DPoint3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline DPoint3 scale(double s, const DPoint3& a) {
    return {s * a.x, s * a.y, s * a.z};
}
inline double dot(const DPoint3& a, const DPoint3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline double norm(const DPoint3& a) {
    return std::sqrt(dot(a, a));
}
inline double dist(const DPoint3& a, const DPoint3& b) {
    return norm(sub(a, b));
}
inline DPoint3 cross(const DPoint3& a, const DPoint3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
/// The unit vector; a zero vector stays zero.
inline DPoint3 unit(const DPoint3& a) {
    const double l = norm(a);
    return l == 0 ? a : DPoint3{a.x / l, a.y / l, a.z / l};
}

}  // namespace front_vectors
