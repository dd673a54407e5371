#pragma once
/// The export plots (kinds 13 to 19): CDF, TECPLOT and ACUMESH, TABLE,
/// TRANSFER, VTK, VTKLIN and RESTART. They draw nothing; each export writes
/// a data file. The writers themselves belong to the data-file layer.

#include <cstdint>
#include <cstdio>

#include "plot/Plot.h"

class CDF;

/// One data export.
class DataExport : public Plot {
public:
    CDF* cdf = nullptr;    ///< The netCDF writer of a CDF export; none until its first export.
    FILE* file = nullptr;  ///< The text stream of the export being written.
    uint8_t trace_level = 0;
    /// Values below a reference magnitude times this are written as 0.
    double cutoff = 1e-15;

    /// Kinds 13 to 19; copies the problem's SPCUTOFF.
    DataExport(PlotKind k, PDEData* const* problem_slot);
    void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) override;
};
