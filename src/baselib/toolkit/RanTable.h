#pragma once
/// The shuffled uniform random generator: three linear congruential generators
/// feeding a 97-entry shuffle table. The process keeps one, every job thread
/// its own; a record is not locked and serves one thread at a time.

#include <cstdint>
#include <cstdio>

/// Generator record. All generator arithmetic is signed 32-bit; every
/// intermediate product stays below 2^31.
class RanTable {
public:
    static constexpr int table_size = 97;

    int32_t IX1 = 0;  ///< State of the first generator (modulus 259200).
    int32_t IX2 = 0;  ///< State of the second generator (modulus 134456).
    int32_t IX3 = 0;  ///< State of the shuffle-index generator (modulus 243000).
    double RM1 = 0;   ///< 1 / 259200.
    double RM2 = 0;   ///< 1 / 134456.
    double TABLE[table_size] = {};

    /// A cleared record seeded from the current time in seconds.
    RanTable();

    /// Restarts the sequence from s. The first generator's increment is 54772.
    void seed(uint32_t s);
    /// The next deviate in [0, 1). A shuffle index outside 0..96 (a record that
    /// was never seeded or was overwritten) raises "BAD RANF".
    double ranf();
    /// The state and the 97 table entries, one per line.
    void print(FILE* file) const;
};
