// UVector: the shared integer operations at 32 bits, unsigned.

#include "containers/UVector.h"

#include "containers/IntVectorOpsImpl.h"

template class IntVectorOps<uint32_t, UVector, UVector>;
