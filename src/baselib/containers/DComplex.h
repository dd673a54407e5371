#pragma once
/// The engine's complex scalar: two doubles, copied by value. It is the element
/// of the complex vectors and matrices and the value type of the complex
/// evaluator.
///
/// The formulas are the textbook ones on purpose: no scaling against overflow,
/// no library complex type and no conjugation anywhere, so the inner loops stay
/// short and a zero divisor gives the IEEE infinities and NaNs of the division
/// instead of an error.

#include <cstdio>

struct DComplex {
    double re = 0;  ///< Real part.
    double im = 0;  ///< Imaginary part.

    constexpr DComplex() = default;
    /// A real value converts implicitly to (re, 0).
    constexpr DComplex(double real, double imaginary = 0) : re(real), im(imaginary) {}

    /// this := this z; returns the new value.
    DComplex& operator*=(const DComplex& z) {
        const double r = re * z.re - im * z.im;
        im = im * z.re + re * z.im;
        re = r;
        return *this;
    }
    /// this := this / z by the unscaled d = |z|^2.
    DComplex& operator/=(const DComplex& z) {
        const double d = z.re * z.re + z.im * z.im;
        const double r = (re * z.re + im * z.im) / d;
        im = (im * z.re - re * z.im) / d;
        re = r;
        return *this;
    }
    DComplex& operator+=(const DComplex& z) {
        re += z.re;
        im += z.im;
        return *this;
    }
    DComplex& operator-=(const DComplex& z) {
        re -= z.re;
        im -= z.im;
        return *this;
    }

    /// result := x y.
    static void product(DComplex& result, const DComplex& x, const DComplex& y) {
        result = x;
        result *= y;
    }
    /// result := x / y.
    static void quotient(DComplex& result, const DComplex& x, const DComplex& y) {
        result = x;
        result /= y;
    }
    /// (0.5 ln(re^2 + im^2), atan2(im, re)): (-inf, 0) at the origin.
    static DComplex log(double re, double im);
    /// e^re (cos im, sin im).
    static DComplex exp(double re, double im);
    /// Principal root, branch cut on the negative real axis: the real part is
    /// never negative and the imaginary part is negated only when im < 0, so
    /// (-4, -0) gives (0, 2).
    static DComplex sqrt(double re, double im);
    /// sqrt(sqrt(re^2 + im^2)), the square root of the modulus.
    static double sqrt_modulus(double re, double im);

    /// sqrt(re^2 + im^2), unscaled: the order of the sorts and searches.
    double modulus() const;
    /// "(%s,%s)" with both parts in `digits` significant digits.
    void print(FILE* file, int digits) const;
};

static_assert(sizeof(DComplex) == 16, "DComplex is two doubles");

/// Both parts equal (so NaN parts are never equal).
inline bool operator==(const DComplex& a, const DComplex& b) {
    return a.re == b.re && a.im == b.im;
}
inline DComplex operator+(DComplex a, const DComplex& b) {
    return a += b;
}
inline DComplex operator-(DComplex a, const DComplex& b) {
    return a -= b;
}
inline DComplex operator*(DComplex a, const DComplex& b) {
    return a *= b;
}
inline DComplex operator/(DComplex a, const DComplex& b) {
    return a /= b;
}
