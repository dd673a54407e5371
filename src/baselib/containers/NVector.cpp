// NVector: the shared integer operations at 16 bits, unsigned, and the set
// comparison that takes the place of equality.

#include "containers/NVector.h"

#include "containers/IntVectorOpsImpl.h"

template class IntVectorOps<uint16_t, NVector, LVector>;

int NVector::same_members(const NVector& b) const {
    if (length != b.length) return 0;
    for (int32_t k = 1; k <= b.length; ++k) {
        if (find(b.data[k]) == 0) return 0;
    }
    return 1;
}
