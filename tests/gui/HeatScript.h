#pragma once
// The small steady scripts the GUI tests run on the unit square, each with
// a single CONTOUR plot, quick to solve and to draw.

inline const char* const heat_script =
    "TITLE 'steady heat'\n"
    "VARIABLES\n"
    "  u\n"
    "EQUATIONS\n"
    "  u: div(grad(u)) + 4 = 0\n"
    "BOUNDARIES\n"
    "  REGION 1\n"
    "    START(0, 0) VALUE(u) = 0\n"
    "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n"
    "  CONTOUR(u)\n"
    "END\n";

/// A steady run whose sharp source makes it regrid twice or more from its
/// first mesh (the heat script's quadratic answer is exact on the first).
inline const char* const regrid_script =
    "TITLE 'regridded heat'\n"
    "SELECT\n"
    "  REGRID = ON\n"
    "  ERRLIM = 1e-5\n"
    "VARIABLES\n"
    "  u\n"
    "EQUATIONS\n"
    "  u: div(grad(u)) + 1000*exp(-200*((x-0.3)^2 + (y-0.4)^2)) = 0\n"
    "BOUNDARIES\n"
    "  REGION 1\n"
    "    START(0, 0) VALUE(u) = 0\n"
    "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n"
    "  CONTOUR(u)\n"
    "END\n";
