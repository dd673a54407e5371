// BoolVector: the integer family's operations at flag-byte width.

#include "containers/BoolVector.h"

#include "containers/IntVectorOpsImpl.h"

template class IntVectorOps<uint8_t, BoolVector, LVector>;
