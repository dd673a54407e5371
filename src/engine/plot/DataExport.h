#pragma once
/// The export plots (kinds 13 to 19): CDF, TECPLOT and ACUMESH, TABLE,
/// TRANSFER, VTK, VTKLIN and RESTART. They draw nothing; each export writes
/// a data file. The writers themselves belong to the data-file layer.

#include <cstdint>
#include <cstdio>

#include "plot/Plot.h"

class CDF;
class Evaluator;
class PDEData;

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
    /// Closes a stream left open; deletes the netCDF writer unless borrowed.
    ~DataExport() noexcept(false) override;
    void do_plot(bool keep, Evaluator& evaluator, Evaluator& second) override;

    // ---- The writers of each kind, the restart export and value cleaning.
    /// The kind-19 export: every variable (and "lambda" in an eigenvalue
    /// run) to the restart transfer file(s).
    void restart_export(Evaluator& evaluator);
    /// TABLE: the expressions on a regular grid, in table-file syntax or by FORMAT.
    void table_export(Evaluator& evaluator);
    /// TRANSFER and the restart file.
    void transfer_export(Evaluator& evaluator);
    /// CDF: defines the file; false when it could not be made.
    bool cdf_init(Evaluator& evaluator);
    /// CDF: one record (the first export makes the writer).
    void cdf_export(Evaluator& evaluator);
    void tecp_export(Evaluator& evaluator);
    void vtk_export(Evaluator& evaluator);
    void vtklin_export(Evaluator& evaluator);
    /// Closes the writers of the problem's CDF exports that ran.
    static void close_cdf_files(PDEData& problem);
    /// The single-precision form of an exported value: limited to the
    /// single nearest 1e37, 0 when its magnitude is below reference times
    /// `cutoff`.
    float clean_value(double value, double reference) const;
};
