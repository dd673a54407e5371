/*
 * Prints integer points of two to four coordinates, singly or as titled vectors, and adds
 * three-coordinate points without duplicates. A single point writes its title and a bracketed
 * tuple with no newline, while the vector printers pass each point's coordinates to a shared
 * routine. Printing a single point to a null stream does nothing.
 */
#include "containers/LPointVector.h"

namespace {

// Passing a null pointer to %s is undefined, so a missing title becomes empty text.
const char* text_of(const char* title) {
    return title ? title : "";
}

}  // namespace

void LPoint::print(FILE* stream, const char* title, int width) const {
    if (!stream) return;
    std::fprintf(stream, "%s(%*d,%*d)", text_of(title), width, x, width, y);
}

void LPoint3::print(FILE* stream, const char* title, int width) const {
    if (!stream) return;
    std::fprintf(stream, "%s(%*d,%*d,%*d)", text_of(title), width, x, width, y, width, z);
}

void LPoint4::print(FILE* stream, const char* title, int width) const {
    if (!stream) return;
    std::fprintf(stream, "%s(%*d,%*d,%*d,%*d)", text_of(title), width, x, width, y, width, z, width,
                 w);
}

void LPointVector::print(FILE* file, const char* name, int width) const {
    print_titled(file, name, [file, width](const LPoint& p) {
        point_vector::put_integers(file, width, {p.x, p.y});
    });
}

// A point counts as present only when all three coordinates agree, so (1,2,3) and (1,2,4) are both
// kept.
int LPoint3Vector::push_unique(const LPoint3& r) {
    return find_or_push(r,
                        [&r](const LPoint3& q) { return q.x == r.x && q.y == r.y && q.z == r.z; });
}

void LPoint3Vector::print(FILE* file, const char* name, int width) const {
    print_titled(file, name, [file, width](const LPoint3& p) {
        point_vector::put_integers(file, width, {p.x, p.y, p.z});
    });
}
