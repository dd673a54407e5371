/*
 * Holds the parts of the matrix template that do not depend on the element type: the error exits,
 * the shape and index checks made before storage is touched, and the pieces of the text dumps.
 */
#include "containers/MatrixCore.h"

#include <cstdio>

#include "runtime/ErrorEntries.h"

namespace matrix_core {

void dimension_error() {
    uncle("MATRIX DIMENSION ERROR");
}

void overwrite_error() {
    uncle("MATRIX OVERWRITE");
}

void move_reference_error() {
    uncle("Move(reference) is illegal.");
}

int32_t checked_count(int32_t i, int32_t j, int32_t ilim, const char* label) {
    if (i < 0) vector_core::negative_length_error(i, label);
    if (j < 0) vector_core::negative_length_error(j, label);
    // Since i is not negative here, a negative ilim simply loses to it.
    const int64_t rows = std::max(i, ilim);
    // The row capacity + 1 must fit the 28-bit Ilim field and the element count
    // the 32-bit Lim field.
    if (rows >= vector_core::max_limit) vector_core::capacity_error(rows, label);
    // Multiplied in 64 bits: 70000 rows of 40000 columns give 2800000000, which is refused below
    // instead of wrapping.
    const int64_t n = rows * j;
    if (n > INT32_MAX) vector_core::capacity_error(n, label);
    return n > 0 ? static_cast<int32_t>(n) : 0;
}

void check_index(int32_t k, int32_t n, const char* name, const char* label) {
    // With n = 0 every k is refused, so an empty matrix has no valid row.
    if (k < 1 || k > n) index_error(k, n, name, label);
}

void print_info(FILE* file, const char* label, const char* tail, int32_t i, int32_t j, int32_t ilim,
                int32_t lim, const void* base, bool reference) {
    if (!file) return;
    std::fprintf(
        file,
        reference ? "%s/Ref/(I %d,J %d,Ilim %d,Lim %d,%p)%s" : "%s(I %d,J %d,Ilim %d,Lim %d,%p)%s",
        text_or_null(label), i, j, ilim, lim, base, text_or_null(tail));
}

void print_column_header(FILE* file, int first, int last, int width) {
    // Seven blanks match the "%6d|" label that starts each row.
    std::fputs("       ", file);
    for (int j = first; j <= last; ++j) std::fprintf(file, "%*d", width, j);
    std::fputs("\n       ", file);
    for (int j = first; j <= last; ++j) {
        for (int c = 0; c < width; ++c) std::fputc('=', file);
    }
    std::fputc('\n', file);
}

// Fills width + 1 characters unless the value is wider, so the heading needs width + 1 to line up.
void put_int(FILE* file, int value, int width) {
    std::fprintf(file, " %*d", width, value);
}

}  // namespace matrix_core
