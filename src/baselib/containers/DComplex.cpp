/*
 * Computes the complex logarithm, exponential, principal root and modulus directly from the two
 * parts and prints the value as text; the sum re * re + im * im becomes infinite once a part
 * exceeds about 1.3e154.
 */
#include "containers/DComplex.h"

#include <cmath>

#include "runtime/BString.h"

DComplex DComplex::log(double re, double im) {
    return {0.5 * std::log(re * re + im * im), std::atan2(im, re)};
}

DComplex DComplex::exp(double re, double im) {
    double s;
    double c;
    ::sincos(im, &s, &c);
    const double e = std::exp(re);
    return {e * c, e * s};
}

DComplex DComplex::sqrt(double re, double im) {
    const double r = std::sqrt(re * re + im * im);
    // For (3, -4), r = 5 and y = 1, giving (2, -1).
    const double y = std::sqrt((r - re) * 0.5);
    return {std::sqrt((r + re) * 0.5), im < 0 ? -y : y};
}

double DComplex::sqrt_modulus(double re, double im) {
    return std::sqrt(std::sqrt(re * re + im * im));
}

double DComplex::modulus() const {
    return std::sqrt(re * re + im * im);
}

void DComplex::print(FILE* file, int digits) const {
    if (!file) return;
    BString text;
    text.format_double(digits, false, false, re);
    std::fprintf(file, "(%s,", text.c_str());
    text.format_double(digits, false, false, im);
    std::fprintf(file, "%s)", text.c_str());
}
