#pragma once
/// Validation of the non-local items of a script: extrema, VAL, time
/// integrals, the item dependencies and invalidation. The least-squares fit,
/// the selected integrals and the fit error are computed by later layers
/// through `FitHooks`; an empty entry leaves such an item as it is.

#include "containers/NVector.h"

class Evaluator;
class FitItem;
class PDEData;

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
};
