#pragma once
/// Unsigned multiple-precision integer with the five operations the coded-text
/// decoder needs, over GMP.

#include <cstdint>

/// A non-negative big integer; starts at 0. Not copyable.
class BigInt {
  public:
    BigInt();
    BigInt(const BigInt&) = delete;
    BigInt& operator=(const BigInt&) = delete;
    ~BigInt();

    /// From hexadecimal digits (either case). False and the value 0 when the
    /// text is not a hexadecimal number.
    bool set_hex(const char* text);
    /// From n 32-bit words, the most significant first.
    void set_words(const uint32_t* words, int n);
    /// this := x to the power e modulo m; 0 when m is 0.
    void power_mod(const BigInt& x, const BigInt& e, const BigInt& m);
    /// The low n words of the value into out, the most significant first
    /// (leading words zero). Returns the number of words the value needs.
    int get_words(uint32_t* out, int n) const;

  private:
    struct Value;
    Value* value_;  ///< Owned.
};
