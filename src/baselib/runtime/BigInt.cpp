#include "runtime/BigInt.h"

#include <cstring>
#include <gmp.h>

struct BigInt::Value {
    mpz_t z;
};

BigInt::BigInt() : value_(new Value) {
    mpz_init(value_->z);
}

BigInt::~BigInt() {
    // The value may have held key material: clear its limbs before freeing.
    const size_t limbs = mpz_size(value_->z);
    if (limbs > 0) std::memset(mpz_limbs_modify(value_->z, limbs), 0, limbs * sizeof(mp_limb_t));
    mpz_clear(value_->z);
    delete value_;
}

bool BigInt::set_hex(const char* text) {
    if (text && text[0] != '\0' && mpz_set_str(value_->z, text, 16) == 0) return true;
    mpz_set_ui(value_->z, 0);
    return false;
}

void BigInt::set_words(const uint32_t* words, int n) {
    if (n <= 0) {
        mpz_set_ui(value_->z, 0);
        return;
    }
    // order 1: most significant word first; endian 0: native within a word.
    mpz_import(value_->z, static_cast<size_t>(n), 1, sizeof(uint32_t), 0, 0, words);
}

void BigInt::power_mod(const BigInt& x, const BigInt& e, const BigInt& m) {
    if (mpz_sgn(m.value_->z) == 0) {
        mpz_set_ui(value_->z, 0);
        return;
    }
    mpz_powm(value_->z, x.value_->z, e.value_->z, m.value_->z);
}

int BigInt::get_words(uint32_t* out, int n) const {
    const size_t bits = mpz_sizeinbase(value_->z, 2);
    const int needed = mpz_sgn(value_->z) == 0 ? 0 : static_cast<int>((bits + 31) / 32);
    if (n <= 0) return needed;
    std::memset(out, 0, static_cast<size_t>(n) * sizeof(uint32_t));
    if (needed == 0) return 0;
    // Export all words least significant first, then place the low n of them.
    uint32_t local[64];
    uint32_t* all = needed <= 64 ? local : new uint32_t[static_cast<size_t>(needed)];
    size_t count = 0;
    mpz_export(all, &count, -1, sizeof(uint32_t), 0, 0, value_->z);
    for (int k = 0; k < n && k < static_cast<int>(count); ++k) out[n - 1 - k] = all[k];
    if (all != local) delete[] all;
    return needed;
}
