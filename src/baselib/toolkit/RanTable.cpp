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

/// k steps of one generator as one map: state -> (mul[k] state + add[k]) mod m.
template <int steps>
struct Leap {
    uint64_t mul[steps + 1] = {};
    uint64_t add[steps + 1] = {};
    constexpr Leap(uint64_t a, uint64_t c, uint64_t m) {
        mul[0] = 1;
        add[0] = 0;
        for (int k = 1; k <= steps; ++k) {
            mul[k] = mul[k - 1] * a % m;
            add[k] = (add[k - 1] * a + c) % m;
        }
    }
};

// Seeding steps the first generator twice before the table and the second
// not at all; then both once per entry.
constexpr int first_steps = 2 + RanTable::table_size;
constexpr Leap<first_steps> leap1(ia1, ic1, m1);
constexpr Leap<RanTable::table_size> leap2(ia2, ic2, m2);

}  // namespace

RanTable::RanTable() {
    seed(static_cast<uint32_t>(std::time(nullptr)));
}

void RanTable::seed(uint32_t s) {
    // The sum wraps as unsigned 32-bit arithmetic, so every seed maps into
    // 0..m1-1 before the first product.
    const uint64_t x0 = (s + static_cast<uint32_t>(ic1)) % static_cast<uint32_t>(m1);
    // Each state of the sequence straight from the start, as the same steps
    // one after the other give it (every value stays below m), so that the
    // entries do not wait for one another: a run seeds once per cell.
    auto first = [x0](int k) {
        return static_cast<int32_t>((leap1.mul[k] * x0 + leap1.add[k]) % uint64_t{m1});
    };
    const uint64_t y0 = static_cast<uint64_t>(first(1) % m2);
    IX3 = first(2) % m3;
    RM1 = 1.0 / m1;
    RM2 = 1.0 / m2;
    for (int j = 0; j < table_size; ++j) {
        const int32_t a = first(3 + j);
        const auto b =
            static_cast<int32_t>((leap2.mul[j + 1] * y0 + leap2.add[j + 1]) % uint64_t{m2});
        TABLE[j] = (a + b * RM2) * RM1;
    }
    IX1 = first(first_steps);
    IX2 = static_cast<int32_t>((leap2.mul[table_size] * y0 + leap2.add[table_size]) % uint64_t{m2});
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
