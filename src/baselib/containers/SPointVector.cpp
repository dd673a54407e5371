/*
 * Tolerance search and text output for float points of two, three and four components. The vector
 * classes pass a lambda to the base class's `find_or_push` or `print_titled`, which walk the
 * records, while the lambda only compares or writes one. Single points print through one shared
 * helper that takes their components as an array.
 */
#include "containers/SPointVector.h"

#include "runtime/BString.h"

#include <cmath>

namespace {

/// The difference is formed in float and compared widened to double.
bool within(float a, float b, float tolerance) {
    // The bound is inclusive: 1.5 and 1.25 match at tolerance 0.25. A NaN difference or a negative
    // tolerance matches nothing.
    return static_cast<double>(tolerance) >= static_cast<double>(std::fabs(a - b));
}

}  // namespace

// Each axis is tested by itself, so the match region is a square: (0,0) and (1,1) match at
// tolerance 1 although they lie about 1.41 apart.
int SPointVector::push_unique(const SPoint& r, float tolerance) {
    return find_or_push(r, [&r, tolerance](const SPoint& q) {
        return within(q.x, r.x, tolerance) && within(q.y, r.y, tolerance);
    });
}

void SPointVector::print(FILE* file, const char* name, int w) const {
    print_titled(file, name, [file, w](const SPoint& p) {
        point_vector::put_coordinates(file, w, {p.x, p.y});
    });
}

void SPoint3Vector::print(FILE* file, const char* name, int w) const {
    print_titled(file, name, [file, w](const SPoint3& p) {
        point_vector::put_coordinates(file, w, {p.x, p.y, p.z});
    });
}

int SPoint4Vector::push_unique(const SPoint4& r, float tolerance) {
    return find_or_push(r, [&r, tolerance](const SPoint4& q) {
        return within(q.x, r.x, tolerance) && within(q.y, r.y, tolerance) &&
               within(q.z, r.z, tolerance) && within(q.w, r.w, tolerance);
    });
}

void SPoint4Vector::print(FILE* file, const char* name, int w) const {
    print_titled(file, name, [file, w](const SPoint4& p) {
        point_vector::put_coordinates(file, w, {p.x, p.y, p.z, p.w});
    });
}

namespace {

/// "label(" then each coordinate and its separator, ") " after the last, then
/// the trailer as it stands.
void print_coordinates(FILE* file, const char* label, const char* trailer, int digits,
                       const float* values, int count) {
    if (!file) return;
    // A null label becomes empty text, so the output starts at the parenthesis.
    std::fprintf(file, "%s(", label ? label : "");
    BString text;
    for (int k = 0; k < count; ++k) {
        text.format_double(digits, false, false, values[k]);
        // The last coordinate takes the closing form, so no comma is left before the parenthesis.
        std::fprintf(file, k + 1 < count ? "%s," : "%s) ", text.c_str());
    }
    if (trailer) std::fputs(trailer, file);
}

}  // namespace

void SPoint::print(FILE* file, const char* label, const char* trailer, int digits) const {
    // Copied to an array so that one loop serves every point size; the count must equal the
    // array's length.
    const float v[2] = {x, y};
    print_coordinates(file, label, trailer, digits, v, 2);
}

void SPoint3::print(FILE* file, const char* label, const char* trailer, int digits) const {
    const float v[3] = {x, y, z};
    print_coordinates(file, label, trailer, digits, v, 3);
}

void SPoint4::print(FILE* file, const char* label, const char* trailer, int digits) const {
    const float v[4] = {x, y, z, w};
    print_coordinates(file, label, trailer, digits, v, 4);
}
