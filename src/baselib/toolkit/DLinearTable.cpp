/*
 * Explicitly instantiates the shared table template for doubles, compiling its members here.
 */
#include "toolkit/DLinearTable.h"

#include "toolkit/LinearTableCoreImpl.h"

template class LinearTableCore<double, DVector, DVector2, DVector3, DLinearTable>;
