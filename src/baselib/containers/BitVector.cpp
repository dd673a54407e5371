// BitVector: word storage, bit access, ranges, scans, word-wise set operations
// and printers; BitVector2's fill and printer.

#include "containers/BitVector.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "containers/IntVectorOps.h"
#include "containers/VectorCore.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// Words of storage that hold bits 0..lim.
int32_t words_for(int32_t lim) {
    // Bit 0 has a place although members start at 1, hence the extra word: a limit of 31 needs one
    // word, 32 needs two.
    return (lim >> 5) + 1;
}

void check_bits(int32_t len, int32_t lim, const char* label) {
    if (len < 0) vector_core::negative_length_error(len, label);
    if (lim > vector_core::max_limit) vector_core::capacity_error(lim, label);
}

}  // namespace

void BitVector::create(int32_t len, int32_t lim) {
    TRACE_OWNER("BitVector::create", -1);
    lim = std::max(len, lim);
    check_bits(len, lim, "BitVector::create");
    if (limit > 0) release();
    if (lim <= 0) {
        data = nullptr;
        limit = 0;
    } else {
        const int32_t words = words_for(lim);
        data = new uint32_t[static_cast<size_t>(words)]();
        // The limit is rounded up to the last bit the words can hold: a request for 40 bits gets
        // two words and a limit of 63.
        limit = 32 * words - 1;
        // Counted from the rounded limit, so that release, which knows only `limit`, subtracts the
        // same figure.
        trace_scope_.context()->bytes += word_bytes(limit);
    }
    length = len;
}

// Lowering the length touches no word: bits beyond it stay stored and are members again once the
// length is raised over them.
void BitVector::resize(int32_t len, int32_t lim) {
    TRACE_OWNER("BitVector::resize", -1);
    const int32_t m = std::max(len, lim);
    check_bits(len, m, "BitVector::resize");
    // Without storage there is nothing to copy or free, so create does the whole job, the length
    // included.
    if (limit == 0) {
        create(len, m);
        return;
    }
    if (limit < m) {
        const int32_t old_words = words_for(limit);
        const int32_t words = words_for(m);
        uint32_t* fresh = new uint32_t[static_cast<size_t>(words)]();
        // Only the old words are copied; the added ones are already zero from the
        // value-initialised allocation. The copy must come before the delete.
        std::memcpy(fresh, data, static_cast<size_t>(old_words) * sizeof(uint32_t));
        delete[] data;
        ThreadContext* ctx = trace_scope_.context();
        ctx->bytes += 4 * static_cast<int64_t>(words - old_words);
        data = fresh;
        limit = 32 * words - 1;
    }
    length = len;
}

void BitVector::release() {
    TRACE_OWNER("BitVector::release", -1);
    if (limit > 0) {
        delete[] data;
        // The byte count is derived from `limit`, so this has to run before the limit is reset
        // below.
        trace_scope_.context()->bytes -= word_bytes(limit);
    }
    length = 0;
    limit = 0;
    data = nullptr;
}

BitVector& BitVector::operator=(const BitVector& other) {
    if (&other == this) return *this;
    if (length != other.length) resize(other.length, other.limit);
    if (data == nullptr) return *this;
    // A source without storage has no bits to copy.
    const int32_t copied = other.data ? words_for(other.length) : 0;
    // Whole words are copied and the rest of the capacity is zeroed, so no earlier bits survive in
    // the later words. With a source length of 40 and a limit of 127 here, two words are copied
    // and two cleared.
    const int32_t words = words_for(limit);
    if (copied > 0) std::memcpy(data, other.data, static_cast<size_t>(copied) * sizeof(uint32_t));
    std::fill(data + copied, data + words, 0u);
    return *this;
}

// Storage changes hands without a copy, and the byte count of the moved block is left as it is.
// `name` and `owner` stay with each object.
BitVector& BitVector::move(BitVector& other) {
    if (&other == this) return *this;
    if (limit > 0) release();
    data = other.data;
    length = other.length;
    limit = other.limit;
    ref = other.ref;
    other.data = nullptr;
    other.length = 0;
    other.limit = 0;
    other.ref = 0;
    return *this;
}

void BitVector::length_mismatch(int32_t a, int32_t b) {
    char message[96];
    std::snprintf(message, sizeof message, "Incompatible Length %d::%d in BitVector", a, b);
    trap(message);
}

// Runs before the first bit of a list is touched.
void BitVector::check_list(int n, int given) {
    if (n != given) length_error(n, given, "BitVector::set_list");
}

void BitVector::set(int32_t k) {
    if (k < 1) index_error(k, length, "BitVector", "set");
    if (k > length) resize(k, k);
    // Bit 40, for example, is in word 1 under 0x80000000 >> 8 = 0x00800000.
    data[k >> 5] |= bit_mask[k & 31];
}

void BitVector::clear(int32_t k) {
    if (k < 1) index_error(k, length, "BitVector", "clear");
    if (k > length) resize(k, k);
    // Needed even just after growth: within the existing capacity a resize clears nothing, so an
    // old bit may still be stored here.
    data[k >> 5] &= ~bit_mask[k & 31];
}

void BitVector::clear_all() {
    fill_words(0);
}

void BitVector::fill_words(uint32_t pattern) {
    // Covers the capacity, not just the length, so bit 0 and the bits past the length take the
    // pattern too. After a fill with all ones, a vector of length 40 has a count() of 64.
    if (limit > 0) std::fill(data, data + words_for(limit), pattern);
}

void BitVector::set_range(int32_t a, int32_t b) {
    if (a < 0 || b < 0) index_error(a < 0 ? a : b, length, "BitVector", "set_range");
    if (b < a || data == nullptr) return;
    const int32_t wa = std::min(a, length) >> 5;
    const int32_t wb = std::min(b, length) >> 5;
    const uint32_t lead = lead_mask[a & 31];
    // Entry 32 of lead_mask is 0, so a range that ends on a word's last bit gets a tail of all
    // ones. For bits 5..70 the lead is 0x07ffffff in word 0, word 1 is filled, and the tail is
    // 0xfe000000 in word 2.
    const uint32_t tail = ~lead_mask[(b & 31) + 1];
    // Within one word the two masks must be intersected; applied one after the other they would
    // set bits outside the range.
    if (wa == wb) {
        data[wa] |= lead & tail;
        return;
    }
    data[wa] |= lead;
    for (int32_t w = wa + 1; w < wb; ++w) data[w] = 0xffffffffu;
    data[wb] |= tail;
}

uint32_t BitVector::mask_range(int a, int b) {
    if (a < 0 || a > 31) index_error(a, 31, "BitVector", "mask_range");
    if (b < 0 || b > 31) index_error(b, 31, "BitVector", "mask_range");
    // Positions 4..7 give 0x0fffffff & ~0x00ffffff = 0x0f000000; a range with a > b gives 0.
    return lead_mask[a] & ~lead_mask[b + 1];
}

int32_t BitVector::count() const {
    if (data == nullptr) return 0;
    int32_t n = 0;
    const int32_t last = length >> 5;
    for (int32_t w = 0; w <= last; ++w) n += std::popcount(data[w]);
    return n;
}

int32_t BitVector::next_set(int32_t k, int32_t none) const {
    // Returning for k >= length also keeps k + 1 below from overflowing.
    if (data == nullptr || k >= length) return none;
    const int32_t j = std::max(k + 1, 1);
    int32_t w = j >> 5;
    const int32_t last = length >> 5;
    // Drops the bits before j from the first word only. For k = 33, j is 34 and the mask
    // 0x3fffffff hides bits 32 and 33.
    uint32_t word = data[w] & lead_mask[j & 31];
    for (;;) {
        if (word != 0) {
            // Bits are packed from the high end, so the number of leading zeros is the position of
            // the smallest member in the word.
            const int32_t bit = (w << 5) + std::countl_zero(word);
            // The last word may hold bits past the length; if the first hit is one of them, no
            // member is left.
            return bit <= length ? bit : none;
        }
        if (++w > last) return none;
        word = data[w];
    }
}

template <class Op>
int BitVector::combine(const BitVector& v, Op op) {
    // An empty v leaves this vector as it is, even for an intersection, and and_any then returns 0
    // whatever bits are held here.
    if (v.length <= 0 || data == nullptr) return 0;
    const int32_t last = length >> 5;
    // The test is on v's capacity in words, not its length: a shorter v is accepted if its storage
    // reaches word `last`, and its stored words are used whole.
    if (v.data == nullptr || (v.limit >> 5) < last) length_mismatch(length, v.length);
    uint32_t any = 0;
    for (int32_t w = 0; w <= last; ++w) {
        data[w] = op(data[w], v.data[w]);
        any |= data[w];
    }
    return any != 0;
}

BitVector& BitVector::operator|=(const BitVector& v) {
    combine(v, [](uint32_t a, uint32_t b) { return a | b; });
    return *this;
}

BitVector& BitVector::operator&=(const BitVector& v) {
    combine(v, [](uint32_t a, uint32_t b) { return a & b; });
    return *this;
}

int BitVector::and_any(const BitVector& v) {
    return combine(v, [](uint32_t a, uint32_t b) { return a & b; });
}

BitVector& BitVector::operator^=(const BitVector& v) {
    combine(v, [](uint32_t a, uint32_t b) { return a ^ b; });
    return *this;
}

BitVector& BitVector::and_not(const BitVector& v) {
    combine(v, [](uint32_t a, uint32_t b) { return a & ~b; });
    return *this;
}

BitVector& BitVector::not_and(const BitVector& v) {
    combine(v, [](uint32_t a, uint32_t b) { return ~a & b; });
    return *this;
}

void BitVector::print(FILE* file, const char* label) const {
    if (!file) return;
    std::fprintf(file, "    %d %s\n", count(), label ? label : "(null)");
    if (length <= 0) return;
    const uint32_t* words = data;
    int_vector::print_rows(
        file, 0, length >> 5, 10, true,
        [file](int32_t w) { std::fprintf(file, "%5u | ", static_cast<unsigned>(w) * 32u); },
        [file, words](int32_t w) { std::fprintf(file, " %08x", words[w]); });
}

void BitVector::print_set(FILE* file, const char* label) const {
    if (!file) return;
    std::fprintf(file, " %s ", label ? label : "(null)");
    int printed = 0;
    // 0 can serve as the end mark because next_set never yields bit 0 as a member.
    for (int32_t j = next_set(0); j != 0; j = next_set(j)) {
        std::fprintf(file, " %7d", j);
        if (++printed % 10 == 0) std::fputc('\n', file);
    }
    std::fputc('\n', file);
}

void BitVector2::fill(uint32_t pattern) {
    for (int r = 1; r <= count; ++r) {
        if (rows[r].limit > 0) rows[r].fill_words(pattern);
    }
}

void BitVector2::print(FILE* file, const char* label) const {
    if (!file) return;
    char title[nested_row::title_size];
    for (int r = 1; r <= count; ++r) rows[r].print(file, row_title(title, label, r));
}
