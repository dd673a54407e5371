/*
 * Prints an integer matrix in hexadecimal, using the block layout shared with the decimal printer.
 */
#include "containers/LMatrix.h"

void LMatrix::print_hex(FILE* file, const char* title, int width, int columns) const {
    // The extra column is the blank before each value: width 8 takes 9.
    print_blocks(file, title, width + 1, columns, [width](FILE* f, int32_t x) {
        // The cast makes negative values print as their 32-bit pattern, -1 as ffffffff.
        std::fprintf(f, " %*x", width, static_cast<unsigned>(x));
    });
}
