// Reading a whole stream in a test.
#pragma once

#include <cstdio>
#include <string>

/// What is left to read in the stream, up to its end.
inline std::string rest_of(FILE* f) {
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}
