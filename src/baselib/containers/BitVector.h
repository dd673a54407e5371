#pragma once
/// Sets of small integers packed 32 to a word, with word-wise set operations
/// (`BitVector`), and vectors of them (`BitVector2`).

#include <array>
#include <cstdint>
#include <cstdio>

#include "containers/NestedVector.h"
#include "runtime/ThreadContext.h"

namespace bit_vector {

/// lead[i] = 0xffffffff >> i for i = 0..32 (entry 32 is 0).
constexpr std::array<uint32_t, 33> make_lead_masks() {
    std::array<uint32_t, 33> m{};
    for (int i = 0; i < 32; ++i) m[i] = 0xffffffffu >> i;
    m[32] = 0;
    return m;
}

constexpr std::array<uint32_t, 32> make_bit_masks() {
    std::array<uint32_t, 32> m{};
    for (int i = 0; i < 32; ++i) m[i] = 0x80000000u >> i;
    return m;
}

}  // namespace bit_vector

/// Bits 1..`length` packed MSB-first: bit k lives in word k >> 5 under the
/// mask 0x80000000 >> (k & 31). `limit` is the capacity in bits, always 32 x
/// words - 1; each word counts 4 bytes in the calling thread. The storage
/// operations are traced and checked without an owner; they never set `owner`.
class BitVector {
public:
    static constexpr int grow_add = 8;
    static constexpr int grow_div = 4;
    static constexpr int origin = 1;
    /// The bits from position i to the end of a word.
    static constexpr std::array<uint32_t, 33> lead_mask = bit_vector::make_lead_masks();
    /// The bit at position i of a word.
    static constexpr std::array<uint32_t, 32> bit_mask = bit_vector::make_bit_masks();

    uint32_t* data = nullptr;    ///< Owned. (`limit` >> 5) + 1 words; null without storage.
    int32_t length = 0;          ///< Bits in use, 1..`length`.
    int32_t ref : 4 = 0;         ///< Low bits of the limit word: kept, never tested.
    int32_t limit : 28 = 0;      ///< Capacity in bits.
    const char* name = nullptr;  ///< Not owned.
    ThreadIndex owner = -1;      ///< The `ThreadIndex` field; the bit operations leave it.

    BitVector() = default;
    explicit BitVector(const char* nm) : name(nm) {}
    BitVector(const char* nm, ThreadIndex thread) : name(nm), owner(thread) {}
    BitVector(const BitVector&) = delete;
    ~BitVector() { release(); }

    // ---- storage
    /// Room for max(len, lim) bits in (lim >> 5) + 1 zeroed words. Storage
    /// held before is released first.
    void create(int32_t len, int32_t lim);
    /// Sets the length, growing (never shrinking) the words to hold max(len, lim).
    void resize(int32_t len, int32_t lim);
    void release();
    /// This holds exactly the other's bits 1..length.
    BitVector& operator=(const BitVector& other);
    /// Takes over the other's storage, which is left empty.
    BitVector& move(BitVector& other);
    /// "Incompatible Length %d::%d in BitVector" through `trap`.
    [[noreturn]] static void length_mismatch(int32_t a, int32_t b);

    // ---- bits
    /// Bit k; 0 beyond the length and below 1.
    int test(int32_t k) const {
        if (k < 1 || k > length) return 0;
        return (data[k >> 5] & bit_mask[k & 31]) != 0;
    }
    /// Sets bit k, first growing the length to k when it is beyond it.
    void set(int32_t k);
    /// Clears bit k, first growing the length to k when it is beyond it.
    void clear(int32_t k);
    void assign_bit(int32_t k, int flag) {
        if (flag) {
            set(k);
        } else {
            clear(k);
        }
    }
    /// Sets (clears) each of the n listed bits in turn; n must match the list.
    template <class... K>
    void set_list(int n, K... k) {
        check_list(n, static_cast<int>(sizeof...(K)));
        (set(static_cast<int32_t>(k)), ...);
    }
    template <class... K>
    void clear_list(int n, K... k) {
        check_list(n, static_cast<int>(sizeof...(K)));
        (clear(static_cast<int32_t>(k)), ...);
    }
    /// Every word of the storage := 0.
    void clear_all();
    /// Every word of the storage := the pattern.
    void fill_words(uint32_t pattern);
    /// Sets bits a..b, both held to the length for the choice of words.
    void set_range(int32_t a, int32_t b);
    /// Mask of the bit positions a..b of one word (0 <= a, b <= 31).
    static uint32_t mask_range(int a, int b);
    /// Set bits in words 0..(length >> 5), whole words counted (bit 0 and bits
    /// beyond the length within the last word included).
    int32_t count() const;
    /// The smallest set bit j with k < j <= length, else none.
    int32_t next_set(int32_t k, int32_t none = 0) const;

    // ---- word-wise set operations over words 0..(length >> 5); nothing when
    // v's length is 0 or less. v must hold at least as many words.
    BitVector& operator|=(const BitVector& v);
    BitVector& operator&=(const BitVector& v);
    /// w := w AND v.w; non-zero when any word of the result is.
    int and_any(const BitVector& v);
    BitVector& operator^=(const BitVector& v);
    /// w := w AND NOT v.w.
    BitVector& and_not(const BitVector& v);
    /// w := (NOT w) AND v.w.
    BitVector& not_and(const BitVector& v);

    // ---- printers
    /// "    %d %s\n" (set bits, label), then the words ten to a line after "%5u | "
    /// with the line's first bit number, each " %08x".
    void print(FILE* file, const char* label) const;
    /// " %s " (label), then " %7d" per set bit, ten to a line, and a newline.
    void print_set(FILE* file, const char* label) const;

private:
    static int64_t word_bytes(int32_t lim) { return 4 * (static_cast<int64_t>(lim >> 5) + 1); }
    static void check_list(int n, int given);
    /// w := op(w, v.w) over the range; non-zero when any resulting word is.
    template <class Op>
    int combine(const BitVector& v, Op op);
};

/// Vector of `BitVector` rows. No arithmetic.
class BitVector2 : public NestedVector<BitVector, BitVector2> {
public:
    static constexpr NestedNames names{"BitVector2", "BitVector2::Release", "BitVector2::Resize"};

    /// `fill_words` of every row 1..count that has storage.
    void fill(uint32_t pattern);
    /// Every row by `BitVector::print`, titled "%s[%d]"; no header line.
    void print(FILE* file, const char* label) const;
};
