/*
 * Turns a plot's kind code into its listing name by direct table lookup.
 */
#include "expr/PlotExpressions.h"

const char* plot_kind_name(PlotKind kind) {
    // The position is the kind code, so entry 9 must stay filled to keep HISTORY at 10.
    static const char* const names[] = {"PLOT",    "ELEVATION", "GRID",        "GRID",   "GRID",
                                        "GRID",    "CONTOUR",   "SURFACE",     "VECTOR", "PLOT",
                                        "HISTORY", "SUMMARY",   "MODESUMMARY", "CDF",    "TECPLOT",
                                        "TABLE",   "TRANSFER",  "VTK",         "VTKLIN", "RESTART",
                                        "GLGRID",  "GLCONTOUR", "GLSURFACE"};
    // The bound follows the table's size: with 23 names, kind 23 is already unknown.
    if (kind < 0 || kind >= static_cast<PlotKind>(sizeof names / sizeof names[0])) return "PLOT";
    return names[kind];
}
