#include "toolkit/DPoint.h"

#include "runtime/BString.h"

namespace {

const char* text(const char* s) {
    return s ? s : "";
}

/// One component as the number formatter writes it, untrimmed.
void put(FILE* file, int digits, double v) {
    BString s;
    s.format_double(digits, false, false, v);
    std::fputs(s.c_str(), file);
}

}  // namespace

void DPoint2::print(FILE* file, const char* lead, const char* tail, int digits) const {
    if (!file) return;
    std::fprintf(file, "%s(", text(lead));
    put(file, digits, x);
    std::fputc(',', file);
    put(file, digits, y);
    std::fprintf(file, ") %s", text(tail));
}

void DPoint3::print(FILE* file, const char* lead, const char* tail, int digits, int count) const {
    if (!file) return;
    std::fprintf(file, "%s(", text(lead));
    put(file, digits, x);
    if (count > 1) {
        std::fputc(',', file);
        put(file, digits, y);
    }
    if (count != 2) {
        std::fputc(',', file);
        put(file, digits, z);
    }
    std::fprintf(file, ")%s", text(tail));
}

void DPoint4::print(FILE* file, const char* lead, const char* tail, int digits) const {
    if (!file) return;
    std::fprintf(file, "%s(", text(lead));
    put(file, digits, x);
    std::fputc(',', file);
    put(file, digits, y);
    std::fputc(',', file);
    put(file, digits, z);
    std::fputc(',', file);
    put(file, digits, w);
    std::fprintf(file, ") %s", text(tail));
}
