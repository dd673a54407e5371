/*
 * Computes powers from constant tables or by repeated multiplication, and walks plain arrays to
 * search them or reverse them in place. The `find_value` overloads share one template, and
 * `ten_to` passes its exponent to a recursive helper. No function keeps state between calls.
 */
#include "runtime/NumericUtils.h"

#include <cstdlib>

#include "runtime/ErrorEntries.h"

namespace {

constexpr double two_table[16] = {1.0,   2.0,   4.0,    8.0,    16.0,   32.0,   64.0,    128.0,
                                  256.0, 512.0, 1024.0, 2048.0, 4096.0, 8192.0, 16384.0, 32768.0};

constexpr double ten_table[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

/// Works on int so that -(-32768) does not overflow the 16-bit argument.
double ten_to_int(int n) {
    if (n < 0) return 1.0 / ten_to_int(-n);
    if (n <= 9) return ten_table[n];
    // For 25 the halves are 12 and 13, which split again into 6 + 6 and 6 + 7, all found in the
    // table. Another split could round differently in the last bits.
    return ten_to_int(n >> 1) * ten_to_int(n - (n >> 1));
}

template <class T>
int find_in(const T* array, T value, int n) {
    if (n < 0 || !array) return 0;
    // The bound is inclusive, so the array must hold n + 1 elements.
    for (int i = 0; i <= n; ++i) {
        if (array[i] == value) return i;
    }
    return 0;
}

}  // namespace

uint32_t pow2_int(uint16_t n) {
    // Shifting a 32-bit value by 32 or more is undefined, so the check comes first.
    if (n > 31) uncle("BAD POWER OF 2");
    return uint32_t{1} << n;
}

double two_to(uint16_t n) {
    if (n < 16) return two_table[n];
    double r = 1.0;
    // For n = 35 two rounds give 2^32, and entry 3 of the table supplies the remaining 8.
    for (int k = n / 16; k > 0; --k) r *= 65536.0;
    return r * two_table[n % 16];
}

double ten_to(int16_t n) {
    return ten_to_int(n);
}

double int_power(double x, int32_t n) {
    if (n == 0) return 1.0;
    double r = 1.0;
    // |INT32_MIN| does not fit 32 bits.
    int64_t m = std::llabs(static_cast<int64_t>(n));
    // Each set bit of m multiplies in the current square. For x = 2 and n = 5, r becomes 2, skips
    // 4, then takes 16 and ends at 32; n = -5 then returns 1/32.
    while (m > 0) {
        if (m & 1) r *= x;
        m >>= 1;
        x *= x;
    }
    if (n > 0) return r;
    if (r < -1e-300 || r > 1e-300) return 1.0 / r;
    return r < 0.0 ? -1e300 : 1e300;
}

int find_value(const char* array, char value, int n) {
    return find_in(array, value, n);
}
int find_value(const int16_t* array, int16_t value, int n) {
    return find_in(array, value, n);
}
int find_value(const uint16_t* array, uint16_t value, int n) {
    return find_in(array, value, n);
}
int find_value(const int32_t* array, int32_t value, int n) {
    return find_in(array, value, n);
}

void reverse_text(char* text, uint16_t length) {
    if (!text || length < 2) return;
    // With length 5 the swaps are 0-4 and 1-3, and the middle character stays.
    for (int i = 0, j = length - 1; i < j; ++i, --j) {
        const char c = text[i];
        text[i] = text[j];
        text[j] = c;
    }
}

// n counts words, so the buffer must hold 4 * n bytes. Working on single bytes puts no alignment
// demand on `data`.
void swap_bytes32(void* data, uint16_t n) {
    if (!data) return;
    auto* bytes = static_cast<unsigned char*>(data);
    for (int w = 0; w < n; ++w, bytes += 4) {
        unsigned char c = bytes[0];
        bytes[0] = bytes[3];
        bytes[3] = c;
        c = bytes[1];
        bytes[1] = bytes[2];
        bytes[2] = c;
    }
}

void swap_bytes16(void* data, uint16_t n) {
    if (!data) return;
    auto* bytes = static_cast<unsigned char*>(data);
    for (int w = 0; w < n; ++w, bytes += 2) {
        const unsigned char c = bytes[0];
        bytes[0] = bytes[1];
        bytes[1] = c;
    }
}
