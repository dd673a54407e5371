#pragma once
/// The distance tolerances with which points of the domain and the mesh are
/// taken as equal, derived from the size of the domain's box.

#include <cstdio>

#include "toolkit/DBounds.h"

/// The box of a domain or mesh and the tolerances derived from its size.
struct MeshTolerance {
    DBounds bounds;   ///< The box; its largest size drives `derive`.
    double xtol = 0;  ///< Per-axis tolerances: the setting when positive, else `gridlock`.
    double ytol = 0;
    double ztol = 0;
    double xset = 0;  ///< Per-axis settings; 0 = none.
    double yset = 0;
    double zset = 0;
    double shortseg = 1e300;  ///< Short-segment length, a running minimum of the domain code.
    double fuzz = 0;          ///< Point-coincidence tolerance; a given value starts `derive`.
    double fuzzmin = 0;       ///< Lower bound of `fuzz`.
    double afuzz = 0.001;     ///< Further tolerance read by the domain code.
    double gridlock = 0;      ///< The gridlock setting when positive, else `fuzz`.
    double gridlock_set = 0;  ///< Gridlock setting; 0 = none.

    /// The initial values: an empty box, every tolerance and setting 0,
    /// `shortseg` 1e300, `afuzz` 0.001.
    void init();
    /// `fuzz` brought by powers of ten into [1e-7 S, 1e-6 S] (starting at
    /// 1e-6 when 0) for the largest size S > 0, held above its minimum; then
    /// `gridlock` and the per-axis tolerances. Run each time the box grows.
    void derive();
    /// The box report, then "shortseg=%g,fuzz=%g,afuzz=%g,gridlock=%g\n".
    void print(FILE* file, const char* label) const;
};
