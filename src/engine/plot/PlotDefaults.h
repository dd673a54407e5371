#pragma once
/// The SELECT settings new plots, plot bases and histories start with. The
/// run record is made of them, so each member keeps its selector's name and
/// default.

#include <cstdint>

struct PlotDefaults {
    /// SELECT HISTORY_WINDOW: the window new histories start with.
    double HISTORY_WINDOW = 0;
    /// Plot points new plot bases start with, by plot family (SELECT).
    int32_t CONTOURGRID = 101, SURFACEGRID = 101, VECTORGRID = 71, ELEVATIONGRID = 401,
            CDFGRID = 101;
    int32_t EXPORTGRID = 0;        ///< TABLE and TRANSFER exports.
    int32_t mesh_plot_points = 0;  ///< GRID plots; no selector names it.
    /// SELECT defaults copied into new plots.
    uint8_t PAINTGRID = 1, PAINTREGIONS = 0, PLOTINTEGRATE = 1, VTK_VECTORS = 1;
    uint8_t NOTIPS = 0, PAINTED = 0, PRINTMERGE = 0, MINMAX = 1, NOTAGS = 0;
    int32_t LOGLIMIT = 15, CONTOURS = 32, PENWIDTH = 0;
    double SPCUTOFF = 1e-15;
};
