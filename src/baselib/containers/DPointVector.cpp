/*
 * Supplies the search, interpolation and printing operations of the point vectors, whose records
 * are counted from 1. Appending hands a closeness test to `find_or_push`, and both interpolations
 * run through one template that picks the `blend` overload by point type. The printers pass a
 * per-record writer to the shared line printers, so coordinates are laid out by `put_coordinates`.
 */
#include "containers/DPointVector.h"

#include <cmath>

#include "runtime/ErrorEntries.h"

namespace {

void put_record(FILE* file, int w, const DPoint2& p) {
    point_vector::put_coordinates(file, w, {p.x, p.y});
}

DPoint3 blend(const DPoint3& a, const DPoint3& b, double t) {
    return {b.x * t + a.x * (1 - t), b.y * t + a.y * (1 - t), b.z * t + a.z * (1 - t)};
}

DPoint4 blend(const DPoint4& a, const DPoint4& b, double t) {
    return {b.x * t + a.x * (1 - t), b.y * t + a.y * (1 - t), b.z * t + a.z * (1 - t),
            b.w * t + a.w * (1 - t)};
}

/// Linear interpolation along the records by their parameters. The bracket is
/// held to 1..n-1 so that a table longer than the vector, or one that is not
/// increasing, never leads outside the records; a bracket of zero width gives
/// its lower record.
template <class Point>
Point interpolate_records(const Point* p, int n, const DVector& params, int* hint, double x,
                          const char* label) {
    // The order of these tests matters: an empty vector returns before `params` is looked at, and
    // the length test makes `params[n]` readable.
    if (n == 0) return Point{};
    if (params.length < n) length_error(params.length, n, label);
    if (x < params[1]) return p[1];
    if (x > params[n]) return p[n];
    // With one record there is no upper neighbour; going on would read `p[2]`.
    if (n == 1) return p[1];
    int i = params.bracket_hint(hint, x);
    if (i > n - 1) i = n - 1;
    if (i < 1) i = 1;
    const double width = params[i + 1] - params[i];
    // For parameters 1 and 3 and x = 1.5, t is 0.25, so the result is 0.75 of the lower record
    // plus 0.25 of the upper.
    const double t = width != 0 ? (x - params[i]) / width : 0.0;
    return blend(p[i], p[i + 1], t);
}

}  // namespace

// Each coordinate is tested by itself, so the match region is a square, not a circle: with
// tolerance 1, (0.9, 0.9) matches the origin. A NaN coordinate matches nothing.
int DPoint2Vector::push_unique(const DPoint2& r, double tolerance) {
    return find_or_push(r, [&r, tolerance](const DPoint2& q) {
        return std::fabs(q.x - r.x) < tolerance && std::fabs(q.y - r.y) < tolerance;
    });
}

void DPoint2Vector::print(FILE* file, const char* name, int w) const {
    print_titled(file, name, [file, w](const DPoint2& p) { put_record(file, w, p); });
}

void DPoint2Vector::print_count(FILE* file, const char* name, int w) const {
    if (!file) return;
    std::fprintf(file, "        %s [%d]\n", name ? name : "(null)", length);
    print_lines(file, [file, w](const DPoint2& p) { put_record(file, w, p); });
}

int DPoint3Vector::push_unique(const DPoint3& r, double tolerance) {
    return find_or_push(r, [&r, tolerance](const DPoint3& q) {
        return std::fabs(q.x - r.x) < tolerance && std::fabs(q.y - r.y) < tolerance &&
               std::fabs(q.z - r.z) < tolerance;
    });
}

DPoint3 DPoint3Vector::interpolate(const DVector& params, int* hint, double x) const {
    return interpolate_records(data, length, params, hint, x, "DPoint3Vector::interpolate");
}

void DPoint3Vector::print(FILE* file, const char* name, int w) const {
    print_titled(file, name, [file, w](const DPoint3& p) {
        point_vector::put_coordinates(file, w, {p.x, p.y, p.z});
    });
}

DPoint4 DPoint4Vector::interpolate(const DVector& params, int* hint, double x) const {
    return interpolate_records(data, length, params, hint, x, "DPoint4Vector::interpolate");
}

void DPoint4Vector::print(FILE* file, const char* name, int w) const {
    print_titled(file, name, [file, w](const DPoint4& p) {
        point_vector::put_coordinates(file, w, {p.x, p.y, p.z, p.w});
    });
}
