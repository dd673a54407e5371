// Deriving the point tolerances from the size of the box.

#include "domain/MeshTolerance.h"

#include <algorithm>

void MeshTolerance::init() {
    *this = MeshTolerance{};
}

void MeshTolerance::derive() {
    const double S = bounds.largest;
    double f = fuzz;
    if (S > 0) {
        if (f == 0) f = 1e-6;
        // A negative or non-finite start has no power of ten that lands in
        // the window; 1e-6 does, so it starts there instead of looping.
        if (!(f > 0) || f > 1e300) f = 1e-6;
        while (f < 1e-7 * S) f = 10 * f;
        while (f > 1e-6 * S) f = f / 10;
    }
    fuzz = std::max(fuzzmin, f);
    gridlock = gridlock_set > 0 ? gridlock_set : fuzz;
    xtol = xset > 0 ? xset : gridlock;
    ytol = yset > 0 ? yset : gridlock;
    ztol = zset > 0 ? zset : gridlock;
}

void MeshTolerance::print(FILE* file, const char* label) const {
    if (!file) return;
    bounds.print(file, label);
    std::fprintf(file, "shortseg=%g,fuzz=%g,afuzz=%g,gridlock=%g\n", shortseg, fuzz, afuzz,
                 gridlock);
}
