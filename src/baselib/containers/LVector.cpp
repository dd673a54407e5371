// LVector: the shared integer operations at 32 bits.

#include "containers/LVector.h"

#include "containers/IntVectorOpsImpl.h"

template class IntVectorOps<int32_t, LVector, LVector>;
