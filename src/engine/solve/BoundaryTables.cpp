// Release of the boundary tables.

#include "solve/BoundaryTables.h"

BoundaryTables::~BoundaryTables() noexcept {
    try {
        for (LVector2* m :
             {&vbcsidemap, &nbcsidemap, &xbcsidemap, &vbclegmap, &nbclegmap, &pointbcmap})
            m->Release(0);
        cofvbc.Release(0);
        for (BitVector2* b : {&active_coefficients, &inactive_coefficients, &explicit_coefficients})
            b->Release(0);
    } catch (...) {
        // A release from a foreign thread is reported by the containers; the
        // problem's teardown must go on.
    }
}
