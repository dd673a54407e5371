#include "toolkit/RanTable.h"

#include <ctime>

#include "runtime/ErrorEntries.h"

namespace {

constexpr int32_t m1 = 259200;
constexpr int32_t ia1 = 7141;
constexpr int32_t ic1 = 54772;
constexpr int32_t m2 = 134456;
constexpr int32_t ia2 = 8121;
constexpr int32_t ic2 = 28411;
constexpr int32_t m3 = 243000;
constexpr int32_t ia3 = 4561;
constexpr int32_t ic3 = 51349;

/// One generator step. Products of valid states stay below 2^31; they are
/// formed in 64 bits so that a damaged record gives a wrong index (caught as
/// "BAD RANF"), not an overflow.
inline int32_t step(int32_t state, int32_t a, int32_t c, int32_t m) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * state + c) % m);
}

}  // namespace

RanTable::RanTable() {
    seed(static_cast<uint32_t>(std::time(nullptr)));
}

void RanTable::seed(uint32_t s) {
    // The sum wraps as unsigned 32-bit arithmetic, so every seed maps into
    // 0..m1-1 before the first product.
    IX1 = static_cast<int32_t>((s + static_cast<uint32_t>(ic1)) % static_cast<uint32_t>(m1));
    IX1 = step(IX1, ia1, ic1, m1);
    IX2 = IX1 % m2;
    IX1 = step(IX1, ia1, ic1, m1);
    IX3 = IX1 % m3;
    RM1 = 1.0 / m1;
    RM2 = 1.0 / m2;
    for (int j = 0; j < table_size; ++j) {
        IX1 = step(IX1, ia1, ic1, m1);
        IX2 = step(IX2, ia2, ic2, m2);
        TABLE[j] = (IX1 + IX2 * RM2) * RM1;
    }
}

double RanTable::ranf() {
    IX1 = step(IX1, ia1, ic1, m1);
    IX2 = step(IX2, ia2, ic2, m2);
    IX3 = step(IX3, ia3, ic3, m3);
    const int64_t j = (static_cast<int64_t>(97) * IX3) / m3;
    if (j < 0 || j >= table_size) uncle("BAD RANF");
    const double result = TABLE[j];
    TABLE[j] = (IX1 + IX2 * RM2) * RM1;
    return result;
}

void RanTable::print(FILE* file) const {
    if (!file) return;
    std::fprintf(file, "RANTABLE @%p IX(%d,%d,%d) RM(%g,%g)\nTABLE:\n",
                 static_cast<const void*>(this), IX1, IX2, IX3, RM1, RM2);
    for (int j = 0; j < table_size; ++j) std::fprintf(file, "[%d] %g\n", j, TABLE[j]);
}
