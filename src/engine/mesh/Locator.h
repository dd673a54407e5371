#pragma once
/// One evaluation point inside one mesh cell (`Locator`) and the pools of
/// them that the evaluator keeps per quadrature rule; both records are
/// declared by the expression engine, which embeds them.

#include <cstdint>

#include "expr/LocatorPool.h"
#include "expr/LocatorRecord.h"
