// L64Vector: the shared integer operations at 64 bits.

#include "containers/L64Vector.h"

#include "containers/IntVectorOpsImpl.h"

template class IntVectorOps<int64_t, L64Vector, L64Vector>;
