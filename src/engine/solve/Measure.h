#pragma once
/// The spatial error measure of a solution: per variable and cell an error
/// estimate made relative to the variable's range, combined per cell into
/// the mesh's `measure`, which the refinement compares with ERRLIM.

#include <cstdint>
#include <vector>

#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "runtime/ThreadContext.h"

class CompMesh;
class ElementContext;
class Evaluator;
class FitItem;
class PDEData;
class SolutionSet;
class ServiceThreadVector;

/// The estimate's per-run state: ranges by variable and the error matrix.
struct MeasureState {
    DVector range, mean, minimum, maximum;  ///< Per variable: field ones, then globals.
    std::vector<int> vmethod;               ///< Per variable: 0 none, 1 jump, 2 top coefficient.
    /// Per variable its interpolation order; empty: the mesh's order.
    std::vector<int> vorder;
    DVector2 errk;  ///< [variable][cell] relative errors.
    DVector sizes;  ///< Per cell: length, area or volume.
    DVector rms;    ///< Per variable: the last RMS spatial error.

    MeasureState() = default;
    MeasureState(const MeasureState&) = delete;
    MeasureState& operator=(const MeasureState&) = delete;
    /// Non-throwing, so that a problem or fixture can hold one.
    ~MeasureState() noexcept;
};

/// Stateless operations of the error measure.
class Measure {
public:
    /// The ranges of the field variables over the nodal coefficients; a
    /// variable that is zero everywhere without a THRESHOLD is a script error
    /// at its declaration.
    static void get_urange(PDEData& problem, CompMesh& mesh, const SolutionSet& u,
                           MeasureState& state);
    /// The ranges of the global variables (entries after the field
    /// variables): max(|value|, threshold); a range of 0 is a script error in
    /// time-dependent runs and 1 otherwise.
    static void get_grange(PDEData& problem, const SolutionSet& u, MeasureState& state);
    /// Jump estimate of cell a: the change of the gradient (order 1) or of
    /// (uxx, uyy, 0) to the same-material neighbours along the centroid line.
    /// `size` and `err` are indexed by variable.
    static void linerr(CompMesh& mesh, int a, const SolutionSet& u, const MeasureState& state,
                       ElementContext& e, DVector& size, DVector& err);
    /// Top-coefficient estimate of the loaded cell from its coefficients of
    /// the variables' own degree class.
    static void curverr(CompMesh& mesh, const SolutionSet& u, const MeasureState& state,
                        ElementContext& e, DVector& size, DVector& err);
    /// The error matrix and cell sizes of the solution on the given workers
    /// (null: the calling thread); returns the mean cell size.
    static double build_measure(PDEData& problem, CompMesh& mesh, const SolutionSet& u,
                                MeasureState& state, ServiceThreadVector* pool);
    /// Worker entry of `build_measure` over cells first..last; `args` is the
    /// estimate's argument block.
    static int measurethread(void* args, int32_t first, int32_t last, int32_t worker,
                             ThreadIndex thread);
    /// The largest measure over the live cells; 0 when there is none.
    static double max_measure(const CompMesh& mesh);
    /// The FRONT items: every cell the expression changes sign in (over its
    /// vertices) gets (max - min) x ERRLIM / width added in root of squares
    /// to its measure; returns the RMS of the additions, 0 when none. The
    /// evaluator is bound to the mesh and the solution.
    static double map_fronts(PDEData& problem, CompMesh& mesh, Evaluator& evaluator);
    /// The RESOLVE items: each item's expression is fitted onto the mesh
    /// basis region by region (its regions, or all); every cell there gets
    /// |integral of the RESOLVETYPE difference of fit and expression| / cell
    /// size (its root for type 2), over the spread of the expression's cell
    /// means, as a floor of its measure. Each item's largest cell error goes
    /// to the problem's `resolve_errors`; returns the largest of them. The
    /// evaluator is bound to the mesh and the solution; the problem's mesh
    /// view must be this mesh.
    static double resolve(PDEData& problem, CompMesh& mesh, Evaluator& evaluator);
    /// The cell error integrand of a RESOLVE item for RESOLVETYPE `type`:
    /// the signed difference (0 and any unknown type), its magnitude (1) or
    /// its square (2); the weight applies squared to the square.
    static double resolve_difference(int type, double fit, double value, bool weighted,
                                     double weight);
    /// The per-cell measure of the solution on the given workers (null: the
    /// calling thread), combined with the old measure when accumulating;
    /// returns the norm of the cell measures and writes "RMS Spatial Errors ".
    static double measure_ss(PDEData& problem, CompMesh& mesh, const SolutionSet& u,
                             bool accumulate, MeasureState& state, ServiceThreadVector* pool);
    /// Re-fits the FIT items that are not valid, with an evaluator on the
    /// mesh and the solution.
    static void refit_items(PDEData& problem, CompMesh& mesh, const SolutionSet& u);
    /// The cell measures into the problem's cell errors when some expression
    /// asks for SPACE_ERROR, and each variable's relative errors into its
    /// error record when SPACE_ERROR of that variable is asked for.
    static void copy_error_plots(PDEData& problem, const CompMesh& mesh, const MeasureState& state);
    /// The error item of a fit: the error measure keeps no per-item data.
    static void fit_error(FitItem& item, PDEData& problem, Evaluator& evaluator);
};
