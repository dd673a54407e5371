// DVector printers: plain text columns on an open stream, every number through
// the counted string's formatter.

#include <cinttypes>
#include <cstring>

#include "containers/DVector.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"

namespace {

const char* text_or_null(const char* text) {
    return text ? text : "(null)";
}

int row_size(int per_line) {
    return per_line < 1 ? 1 : per_line;
}

/// Writes a blank and the value's text with d characters after the sign column.
void put_value(FILE* file, BString& text, int d, double v) {
    text.format_double(d, false, false, v);
    std::fputc(' ', file);
    std::fputs(text.c_str(), file);
}

/// The values first..last, per_line to a row; each row is opened by lead(k)
/// with the position of its first value. A complete row is ended by a newline,
/// a final partial one only when end_partial is set.
template <class Lead>
void put_rows(FILE* file, const double* x, int first, int last, int d, int per_line,
              bool end_partial, Lead lead) {
    BString text;
    const int per = row_size(per_line);
    for (int k = first; k <= last; ++k) {
        const int column = (k - first) % per;
        if (column == 0) lead(k);
        put_value(file, text, d, x[k]);
        if (column == per - 1 || (k == last && end_partial)) std::fputc('\n', file);
    }
}

}  // namespace

void DVector::print(FILE* file, const char* title, int d, int per_line) const {
    if (!file) return;
    std::fprintf(file, "\n        %s\n", text_or_null(title));
    put_rows(file, data, 1, length, d, per_line, true,
             [file](int k) { std::fprintf(file, "%5u | ", static_cast<unsigned>(k)); });
}

void DVector::print_range(FILE* file, int first, int last, const char* title, int d,
                          int per_line) const {
    if (!file) return;
    std::fprintf(file, "\n        %s\n", text_or_null(title));
    if (first < 1) first = 1;
    if (last > length) last = length;
    put_rows(file, data, first, last, d, per_line, false,
             [file](int k) { std::fprintf(file, "%5u | ", static_cast<unsigned>(k)); });
}

void DVector::print_named(FILE* file, const char* label, int d, int per_line) const {
    if (!file) return;
    const char* text = text_or_null(label);
    const int pad = static_cast<int>(std::strlen(text));
    std::fputs(text, file);
    if (length == 0) {
        std::fputc('\n', file);
        return;
    }
    put_rows(file, data, 1, length, d, per_line, true, [file, pad](int k) {
        if (k > 1) std::fprintf(file, "%*s| ", pad, "");
    });
}

void DVector::print_named_range(const DVector& a, FILE* file, int first, int last,
                                const char* label, int d, int per_line) {
    if (!file) return;
    if (first < 1) first = 1;
    if (last > a.length) last = a.length;
    if (last < first) return;
    const char* text = text_or_null(label);
    const int pad = static_cast<int>(std::strlen(text));
    std::fputs(text, file);
    put_rows(file, a.data, first, last, d, per_line, true,
             [file, pad](int) { std::fprintf(file, "%*s| ", pad, ""); });
}

void DVector::print_values(FILE* file, int d, int per_line) const {
    if (!file) return;
    put_rows(file, data, 1, length, d, per_line, true, [](int) {});
}

void DVector::print_hex(FILE* file, const char* label, int width, int per_line) const {
    if (!file) return;
    const char* text = text_or_null(label);
    const int pad = static_cast<int>(std::strlen(text));
    std::fputs(text, file);
    if (length == 0) {
        std::fputc('\n', file);
        return;
    }
    const int per = row_size(per_line);
    for (int k = 1; k <= length; ++k) {
        const int column = (k - 1) % per;
        if (column == 0 && k > 1) std::fprintf(file, "%*s| ", pad, "");
        uint64_t bits;
        std::memcpy(&bits, data + k, sizeof bits);
        std::fprintf(file, "%*" PRIx64 "h", width, bits);
        if (column == per - 1 || k == length) std::fputc('\n', file);
    }
}

void DVector::print_tagged_rows(FILE* file, int first, int last, const uint16_t* pos,
                                int pos_length, const LVector& index, const BStringVector& names,
                                const char* title) const {
    if (!file) return;
    std::fprintf(file, "%s\n", text_or_null(title));
    if (first < 1) first = 1;
    if (last <= 0 || last > length) last = length;
    BString value;
    for (int k = first; k <= last; ++k) {
        const char* name = "";
        if (k <= pos_length) {
            const int which = pos[k];
            if (which >= 1 && which <= names.count) name = names[which].c_str();
        }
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
    int count = 0;
    for (int k = first; k <= last; ++k) {
        value.from_double(data[k]);
        std::fprintf(file, "(%s%d) %8s\n", text_or_null(prefix), ++count, value.c_str());
    }
}
