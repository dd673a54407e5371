// BVector: the shared integer operations at byte width, and the byte masks.

#include "containers/BVector.h"

#include "containers/IntVectorOpsImpl.h"

// Instantiates the shared integer vector operations for bytes and adds the in-place masks and the
// character dump, over elements 1..length.
template class IntVectorOps<uint8_t, BVector, LVector>;

BVector& BVector::operator&=(int32_t mask) {
    const uint8_t m = static_cast<uint8_t>(mask);
    for (int32_t k = 1; k <= length; ++k) data[k] &= m;
    return *this;
}

BVector& BVector::clear_bits(int32_t mask) {
    // Only the mask's low byte counts: 0x104 gives keep 0xFB, so just bit 2 is cleared.
    const uint8_t keep = static_cast<uint8_t>(~mask);
    for (int32_t k = 1; k <= length; ++k) data[k] &= keep;
    return *this;
}

void BVector::print_chars(FILE* file, const char* title) const {
    if (!file) return;
    int_vector::print_title(file, title);
    if (length > 0) std::fwrite(data + 1, 1, static_cast<size_t>(length), file);
    std::fputc('\n', file);
}
