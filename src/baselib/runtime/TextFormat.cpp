/*
 * Measures the formatted text first, then prints it into a string of that length.
 */
#include "runtime/TextFormat.h"

#include <cstdarg>
#include <cstdio>

std::string format_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up its argument list, so the printing pass needs one still unread.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), n + 1, format, args);
    va_end(args);
    return out;
}
