#pragma once
/// Small, allocation-free numeric helpers: exact powers of two and ten, the
/// clamped integer power of the evaluator, searches in plain arrays, and
/// in-place reversal of texts and byte orders.

#include <cstdint>

/// 2^n for n from 0 to 31; "BAD POWER OF 2" above.
uint32_t pow2_int(uint16_t n);
/// 2^n as a double; exact up to 2^1023, infinity beyond.
double two_to(uint16_t n);
/// 10^n as a double. Above 10^9 a product of table entries split in halves
/// (n >> 1 and n - (n >> 1)), which number texts rely on bit for bit; negative
/// n gives 1 / 10^-n.
double ten_to(int16_t n);
/// x^n by repeated squaring. A negative power of a result within 1e-300 of 0
/// is clamped to +-1e300 instead of dividing by (nearly) zero.
double int_power(double x, int32_t n);

/// Smallest index i in 0..n with array[i] == value. Arrays follow the 1-based
/// container convention, so a match at index 0 reads like a miss: both give 0.
/// n < 0 gives 0.
int find_value(const char* array, char value, int n);
int find_value(const int16_t* array, int16_t value, int n);
int find_value(const uint16_t* array, uint16_t value, int n);
int find_value(const int32_t* array, int32_t value, int n);

/// Reverses the first `length` characters in place.
void reverse_text(char* text, uint16_t length);
/// Reverses the byte order of each of n consecutive 4-byte words in place.
void swap_bytes32(void* data, uint16_t n);
/// Exchanges the two bytes of each of n consecutive 2-byte words in place.
void swap_bytes16(void* data, uint16_t n);
