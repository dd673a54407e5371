/*
 * Adds block sums by recursive halving in a fixed order: five become (s0+s1)+(s2+(s3+s4)).
 */
#include "containers/BlockReduce.h"

namespace blocked {

long double pairwise(const long double* sums, int32_t count) {
    if (count < 1) return 0;
    if (count == 1) return sums[0];
    const int32_t half = count / 2;
    return pairwise(sums, half) + pairwise(sums + half, count - half);
}

}  // namespace blocked
