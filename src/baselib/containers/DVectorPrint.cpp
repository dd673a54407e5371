// DVector printers: the value writer of the shared column printers and the
// tagged listings, every number through the counted string's formatter.

#include <cstring>

#include "containers/DVector.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"

namespace {

const char* text_or_null(const char* text) {
    return text ? text : "(null)";
}

}  // namespace

void DVector::print_value(FILE* file, BString& text, int d, double v) {
    text.format_double(d, false, false, v);
    std::fputc(' ', file);
    std::fputs(text.c_str(), file);
}

void DVector::print_tagged_rows(FILE* file, int first, int last, const uint16_t* pos,
                                int pos_length, const LVector& index, const BStringVector& names,
                                const char* title) const {
    if (!file) return;
    std::fprintf(file, "%s\n", text_or_null(title));
    // Positions count from 1, and a last of 0 or less, or past the end, becomes length. With
    // length 5, first 0 and last 9 print rows 1 to 5.
    if (first < 1) first = 1;
    if (last <= 0 || last > length) last = length;
    BString value;
    for (int k = first; k <= last; ++k) {
        const char* name = "";
        // Names are reached through pos: row k shows names[pos[k]]. A row past pos_length, or with
        // a number outside 1..names.count, keeps the empty name instead of indexing out of range.
        if (k <= pos_length) {
            const int which = pos[k];
            if (which >= 1 && which <= names.count) name = names[which].c_str();
        }
        // Rows beyond the end of the index vector get tag 0.
        const int tag = k <= index.length ? index.data[k] : 0;
        value.from_double(data[k]);
        std::fprintf(file, "(%s.%d) %8s\n", name, tag, value.c_str());
    }
}

void DVector::print_tagged2(FILE* file, int first, int last, const char* prefix,
                            const char* title) const {
    if (!file) return;
    std::fprintf(file, "%s\n", text_or_null(title));
    if (first < 1) first = 1;
    if (last <= 0 || last > length) last = length;
    BString value;
    // Numbers the printed rows from 1 whatever first is: with first 4 and prefix x, element 4
    // appears as (x1).
    int count = 0;
    for (int k = first; k <= last; ++k) {
        value.from_double(data[k]);
        std::fprintf(file, "(%s%d) %8s\n", text_or_null(prefix), ++count, value.c_str());
    }
}
