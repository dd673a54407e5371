#pragma once
/// The export plots (kinds 13 to 19): CDF, TECPLOT and ACUMESH, TABLE,
/// TRANSFER, VTK, VTKLIN and RESTART. They draw nothing; each export writes
/// a data file. The writers themselves belong to the data-file layer.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "plot/Plot.h"

class CDF;
class CoreMesh;
class DVector2;
class Evaluator;
struct TransferContent;
class PDEData;
class PlotBase;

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
    /// TRANSFER and the restart file: true only when the end line was
    /// written and the file closed.
    bool transfer_export(Evaluator& evaluator);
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
    /// The mesh exports' opening: the computation mesh, with the geometry's
    /// plot mesh replaced by a fresh copy split into linear cells (a
    /// `MeshRelease` frees it); null, and nothing made, before there is a
    /// mesh. "No Pbase!" without a plot geometry.
    CoreMesh* linear_export_mesh();
    /// The mesh exports' cleanup on every way out: frees the plot mesh made
    /// for the export, finishes its stream and clears its status line once shown.
    struct MeshRelease {
        PlotBase& pb;
        DataExport& e;
        int line = -1;  ///< The status line of the file name; -1 none yet.
        int exceptions = std::uncaught_exceptions();
        /// Puts the file in place at a normal end (raising a write failure),
        /// drops it when an error leaves the writer.
        ~MeshRelease() noexcept(false);
    };

    // ---- The transfer file's parts, gathered into one record.
    /// The run's mesh, domain, settings, values, histories and borders.
    bool transfer_content(TransferContent& content, Evaluator& evaluator);
    /// The domain blocks: joints, edges, faces and regions.
    void transfer_domain(TransferContent& content) const;
    /// The nodal values of material `material`'s cells at the slots not yet
    /// `done`, converted to coefficients in `tcof`; the number of slots.
    int build_transfer_data(int material, std::vector<uint8_t>& done, DVector2& tcof,
                            DVector2& tnodal, const std::vector<uint8_t>& fields,
                            Evaluator& evaluator);
    static void transfer_histories(const PDEData& problem, TransferContent& content);

    // ---- The CDF export's state, kept by the plot that owns the writer.
    std::vector<double> vmin, vmax;  ///< Per expression: the range written so far.
    std::vector<int> vmap;           ///< Per expression: its variable in the writer.
    int32_t cdf_type = 5;            ///< 5 float, 6 double (CDFDOUBLE).
    int32_t cdf_record = 0;          ///< The record variable; 0 none.
};
