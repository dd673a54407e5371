#pragma once
// The one small steady script the GUI tests run: a heat problem on the unit
// square with a single CONTOUR plot, quick to solve and to draw.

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
