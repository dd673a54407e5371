#pragma once
/// Validation of the non-local items of a script: extrema, VAL, time
/// integrals, the item dependencies and invalidation. The least-squares fit,
/// the selected integrals and the fit error are computed by later layers
/// through `FitHooks`; an empty entry leaves such an item as it is.

#include "containers/DVector.h"
#include "containers/NVector.h"
#include "toolkit/DPoint.h"

class Evaluator;
class FitItem;
class PDEData;
class Tree;
class treeVECTOR;

/// What validation reaches of the integrals over selections, the fit
/// solution and the mesh refinement's error measure.
struct FitHooks {
    /// The least-squares fit of a FIT item into its data vector.
    void (*fit)(FitItem& item, PDEData& problem, Evaluator& evaluator) = nullptr;
    /// Volume, surface, boundary and edge integrals of an item into its value.
    void (*volume_integral)(FitItem& item, PDEData& problem, Evaluator& evaluator) = nullptr;
    void (*surface_integral)(FitItem& item, PDEData& problem, Evaluator& evaluator) = nullptr;
    /// With `record_path` the boundary integral keeps the running integral
    /// along the path (EDGE_DISTANCE).
    void (*boundary_integral)(FitItem& item, PDEData& problem, Evaluator& evaluator,
                              bool record_path) = nullptr;
    void (*edge_integral)(FitItem& item, PDEData& problem, Evaluator& evaluator) = nullptr;
    /// `Measure::fit_error`: the cell errors of an error item.
    void (*fit_error)(FitItem& item, PDEData& problem, Evaluator& evaluator) = nullptr;
};

/// The process-wide entries; written at start-up, read by every thread.
FitHooks& fit_hooks();

/// The item operations; stateless.
class Fit {
public:
    /// Computes one item; dependencies first, its own number dropped from them.
    static void validate_fit(FitItem& item, PDEData& problem, Evaluator& evaluator);
    /// Every listed item that is neither valid nor argument dependent, in order.
    static void validate_fits(PDEData& problem, const NVector& items, Evaluator& evaluator);
    /// Marks items of at least `level` (or always invalidated) invalid; with
    /// `selective` only those using a changed variable in `changed`.
    static void invalidate_fits(PDEData& problem, int level, bool selective,
                                const NVector* changed = nullptr);
    /// Appends the dependencies of every listed item, without repeats.
    static void close_dependencies(PDEData& problem, NVector& items);
    /// A time integral among the items is a script error at its place.
    static void check_time_integrals(PDEData& problem, const NVector& items);
    /// Time extrema and time integrals from time t0 to t1.
    static void advance_time_integrals(PDEData& problem, const NVector& items, Evaluator& evaluator,
                                       double t0, double t1);
    /// VAL: the value at the item's point; "jvalues" and derivative values too.
    static double evalat(FitItem& item, Evaluator& evaluator);
    /// The evaluator's fit-validation entry: validates item `number` of the
    /// evaluator's problem.
    static void validate_item(Evaluator& evaluator, int number);

    // ---- The least-squares fit onto the mesh and the integrals over selections.
    /// (Re)creates the mass, stiffness and boundary trees of the fit matrix
    /// for the solution basis.
    static void build_fit_trees(PDEData& problem, int basis_id);
    /// FIT: the item's argument fitted into its data vector (one entry per
    /// mesh coefficient), smoothed by its second tree when it has one.
    static void fit_item(FitItem& item, PDEData& problem, Evaluator& evaluator);
    /// The fit matrix over the cells of the region (0 all), for a variable
    /// above 0 only where it is active: M + g^2 K (- g^2 B with the boundary
    /// flag), g the cell average of the smoothing tree over pi.
    static void fit_matrix(PDEData& problem, int region, const Tree* smoothing,
                           Evaluator& evaluator, int variable, bool boundary);
    static void fit_matrix_shell(PDEData& problem, int region, const Tree* smoothing, int variable,
                                 bool boundary);
    /// Solves the fit of the regional trees (one for every cell, or one per
    /// region) and writes the coefficients of the matrix's rows into `out`;
    /// other entries stay. The matrix must be built for the same region and
    /// variable. With `value_conditions` a variable's value-condition
    /// coefficients keep their current values.
    static void fit(PDEData& problem, DVector& out, int region, Evaluator& evaluator,
                    const treeVECTOR& trees, int variable, bool value_conditions);
    static void fit_shell(PDEData& problem, DVector& out, int region, const treeVECTOR& trees,
                          int variable, bool value_conditions);
    /// The integrals of an item over its selected sets; each stores and
    /// returns the value.
    static double volume_integral(FitItem& item, PDEData& problem, Evaluator& evaluator);
    static double surface_integral(FitItem& item, PDEData& problem, Evaluator& evaluator);
    /// 2-D boundary integral; with `record_path` the running integral along
    /// the item's path (EDGE_DISTANCE).
    static double boundary_integral2(FitItem& item, PDEData& problem, Evaluator& evaluator,
                                     bool record_path);
    static double boundary_integral3(FitItem& item, PDEData& problem, Evaluator& evaluator);
    /// XBOUNDARY (axis 1), YBOUNDARY (2), ZBOUNDARY (3) at a point; 0 when no
    /// selected side or face spans it.
    static double boundary_position(FitItem& item, Evaluator& evaluator, int axis,
                                    const DPoint3& point);
};
