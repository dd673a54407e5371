/*
 * Explicitly instantiates the shared table core for the single-precision table.
 */
#include "toolkit/SLinearTable.h"

#include "toolkit/LinearTableCoreImpl.h"

template class LinearTableCore<float, SVector, SVector2, SVector3, SLinearTable>;
