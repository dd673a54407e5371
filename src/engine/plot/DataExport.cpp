// The export plots: dispatch by kind, closing the netCDF writers at the end
// of a run, the value cleaning shared by the single-precision formats.
#include "plot/DataExport.h"

#include <cmath>
#include <exception>

#include "host/Dialog.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "mesh/CoreMesh.h"
#include "plot/CDF.h"
#include "plot/PlotBase.h"
#include "plot/PlotOutput.h"
#include "plot/PlotMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

DataExport::DataExport(PlotKind k, PDEData* const* problem_slot) : Plot(k, problem_slot) {
    // Without a problem the defaults of the members stand.
    if (const PDEData* p = problem_data()) {
        cutoff = p->SPCUTOFF;
        trace_level = p->debug.EXPORT;
    }
}

DataExport::~DataExport() noexcept(false) {
    // A stream still open here belongs to a writer that never finished.
    PlotOutput::drop(file);
    // A mode replica only borrows its origin's writer.
    if (origin == nullptr) delete cdf;
}

// The mesh is freed and its pointer cleared before the stream is dealt with, so an exception
// raised by finish leaves no dangling pointer behind.
DataExport::MeshRelease::~MeshRelease() noexcept(false) {
    delete pb.pmesh;
    pb.pmesh = nullptr;
    pb.pvalid = 0;
    if (line >= 0) SidePanel::report_clear(line);
    // Compares with the count taken when the guard was made instead of testing for zero. A guard
    // made while another exception is already unwinding starts at 1 and still sees a normal end as
    // normal.
    if (std::uncaught_exceptions() > exceptions) {
        PlotOutput::drop(e.file);
    } else {
        PlotOutput::finish(e.file);
    }
}

// Returns the computation mesh; the linear copy is left in the plot base.
CoreMesh* DataExport::linear_export_mesh() {
    PDEData* p = problem_data();
    if (p == nullptr || p->mesh == nullptr) return nullptr;
    CoreMesh* cmesh = computation_mesh(p);
    if (cmesh == nullptr) return nullptr;
    if (plotbase == nullptr) Exec_Error("No Pbase!");
    PlotBase& pb = *plotbase;
    // The old copy is freed and the pointer cleared first, so a failing copy_pmesh cannot leave it
    // pointing at freed memory.
    delete pb.pmesh;
    pb.pmesh = nullptr;
    pb.pvalid = 0;
    pb.pmesh = PlotBase::copy_pmesh(&pb, *cmesh, true);
    try {
        if (cmesh->basis) pb.pmesh->linearize(*cmesh->basis);
    } catch (...) {
        // A partly split copy is freed here before the exception travels on.
        delete pb.pmesh;
        pb.pmesh = nullptr;
        throw;
    }
    return cmesh;
}

void DataExport::do_plot(bool keep, Evaluator& evaluator, Evaluator& second) {
    TRACE("DataExport::do_plot");
    switch (kind) {
        case PlotKinds::cdf:
            plot_setup(keep, evaluator, second);
            cdf_export(evaluator);
            break;
        case PlotKinds::tecplot:
            plot_setup(keep, evaluator, second);
            tecp_export(evaluator);
            break;
        case PlotKinds::table:
            plot_setup(keep, evaluator, second);
            table_export(evaluator);
            break;
        case PlotKinds::transfer:
            plot_setup(keep, evaluator, second);
            transfer_export(evaluator);
            break;
        case PlotKinds::vtk:
            plot_setup(keep, evaluator, second);
            vtk_export(evaluator);
            break;
        case PlotKinds::vtklin:
            plot_setup(keep, evaluator, second);
            vtklin_export(evaluator);
            break;
        case PlotKinds::restart:
            // The restart export does without plot_setup and counts its own draw.
            ++draw_count;
            restart_export(evaluator);
            break;
        default:
            break;
    }
    // A stop or close request takes effect between exports.
    if (PDEData* p = problem_data()) p->test_interrupt();
}

void DataExport::close_cdf_files(PDEData& problem) {
    TRACE("DataExport::close_cdf_files");
    const NVector& exports = problem.export_numbers;
    for (int k = 1; k <= exports.length; ++k) {
        auto* e = dynamic_cast<DataExport*>(problem.plot_list[exports[k]]);
        // Mode replicas are passed over because the writer is their origin's.
        if (e == nullptr || e->kind != PlotKinds::cdf || e->origin != nullptr) continue;
        // Closes without deleting: the object stays until its plot is destroyed, and closing it
        // again then finds the state already 0.
        if (e->cdf != nullptr) e->cdf->close();
    }
}

float DataExport::clean_value(double value, double reference) const {
    // The single-precision number nearest 1e37 bounds every value, so that
    // the rounding below never overflows.
    constexpr double bound = static_cast<double>(1e37f);
    double v = value;
    if (v > bound) v = bound;
    if (v < -bound) v = -bound;
    // With a cutoff of 1e-15 and a reference of 2 the limit is 2e-15: 1e-15 becomes 0, 3e-15 is
    // kept. A reference of 0 cuts nothing, and a NaN passes all three tests unchanged.
    if (std::fabs(v) < reference * cutoff) return 0.0f;
    return static_cast<float>(v);
}
