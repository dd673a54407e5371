#pragma once
/// printf-style formatting into a std::string of whatever length the text needs
/// (error texts carry file paths and trace dumps of no fixed bound).

#include <string>

std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
