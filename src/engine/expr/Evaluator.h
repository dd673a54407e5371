#pragma once
/// The evaluator: computes expression trees at one point of one cell of a
/// mesh, for one solution set and one time. Evaluation is re-entrant, so
/// evaluators are not made per use: every thread that evaluates keeps a
/// stack of ten in its `EvaluatorPool` and borrows them last-in first-out.
/// `BorrowedEvaluator` borrows one for a scope and gives it back on every
/// way out of it.

#include <cstdint>

#include "containers/DMatrix.h"
#include "containers/DTensor.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/BitVector.h"
#include "containers/DVector2.h"
#include "containers/LVector.h"
#include "containers/NVector.h"
#include "containers/WorkPool.h"
#include "expr/ElementContext.h"
#include "expr/LocatorPool.h"
#include "runtime/ThreadContext.h"

class BString;
class PDEData;
class SolutionSet;
class TraceStack;
class Tree;
struct DComplex;

/// One evaluator: its bindings (problem, mesh through its element context,
/// solution set, time), its quadrature locators and the work storage of the
/// evaluation. Owns its containers and pools; the problem, the solution set,
/// the trees and the tangent list are not owned. Used by one thread at a time.
class Evaluator {
public:
    /// Bits of `status`, cleared by callers before an evaluation and tested
    /// after it to find values not computable at a point.
    static constexpr uint8_t divide_trapped = 1;  ///< A zero or negligible divisor was replaced.
    static constexpr uint8_t sqrt_trapped = 2;    ///< A square root of a negative number was taken.

    ThreadIndex owner;  ///< The thread using the evaluator; checked by its traced operations.
    uint8_t status = 0;
    DVector2 frames;              ///< One row of evaluated arguments per active user-function call.
    NVector calls;                ///< The function number of each active call level.
    PDEData** problem = nullptr;  ///< Not owned: the run's problem slot.
    /// Quadrature locators: the volume points, then per local side 1-4 and
    /// per leg 1-6, each numbered group behind a spare at position 0.
    LocatorPool vquadloc{"auto"};
    LocatorPool squadloc[5];
    LocatorPool lquadloc[7];
    uint8_t nvquad = 0;  ///< Volume, side and leg points last loaded.
    uint8_t nsquad = 0;
    uint8_t nlquad = 0;
    double time = 0;                  ///< The time of time-dependent quantities.
    SolutionSet* solution = nullptr;  ///< Not owned: whose values are gathered.
    ElementContext element;           ///< The cell working set; its locator is the point.
    Locator* locator;                 ///< The locator in use, normally `element.locator`.
    DVectorV basis_work;              ///< Scratch vectors of the basis-function leaf, LIFO.
    DMatrixV matrix_work;             ///< Work matrices of the assembly entries.
    DVector cse_values;               ///< Scalar common subexpressions by number.
    DVector sum_index;                ///< The running index of each SUM.
    DPoint3Vector vector_cse;         ///< Vector and complex common subexpressions.
    DVector2 assembly_rows;           ///< Work array of the assembly entries.
    DTensor3 table_derivatives;       ///< Spline-surface derivatives of table lookups.
    DVectorV assembly_vectors;        ///< Further work storage of the assembly entries.
    LVectorV assembly_lists;
    DMatrixV assembly_matrices;
    DVector2 assembly_work;
    const Tree* context_tree = nullptr;  ///< Not owned: root of the evaluation in progress.
    const Tree* current_node = nullptr;  ///< Not owned: the node being evaluated.
    int32_t fractional_powers = 0;       ///< Fractional powers of negative numbers since taken.
    /// Not owned: the boundary path whose direction tangential components take.
    const LVector* tangent_list = nullptr;
    double tangent_sign = 1.0;
    uint8_t unbound_argument = 0;  ///< A function argument was read outside any call.
    /// Not owned: the trace stack of the thread using the evaluator, found
    /// when it is made, attached or borrowed, so that each node's trace entry
    /// costs no thread lookup.
    TraceStack* trace_stack = nullptr;

    /// Program-wide constants of scalar evaluation.
    static constexpr double exp_limit = 690.7755279;
    static constexpr double log_floor = 1e-300;  ///< Smallest logarithm argument.
    static constexpr double ln10 = 2.302585092994046;
    static constexpr double coth_band = static_cast<float>(1e-37);  ///< Zero band of COTH, CSCH.
    static constexpr double asin_tolerance = 1.00001;
    static constexpr double divisor_floor = 1e-300;
    static constexpr double divide_big = static_cast<float>(1e37);  ///< Replaces x/0.
    static constexpr double fuzz_range = 10;                        ///< L of FUZZ.
    static constexpr double fuzz_c = 0.32503565815499336;           ///< c·atan(L/c) ≈ 0.5.
    static constexpr double fuzz_k = 3.0765855219587928;            ///< 1/c.
    /// Fractional powers of negative numbers one borrowing reports and
    /// survives; the next one raises.
    static constexpr int fractional_power_limit = 5;
    /// Deepest user-function call.
    static constexpr int max_call_depth = 10;

    /// Empty containers, no problem, no solution, time 0, tangent sign 1,
    /// owned by the calling thread.
    Evaluator();
    /// Releases the work pools' objects; members free the rest. Never passes
    /// an error on: owners destroy evaluators where none can be handled.
    ~Evaluator() noexcept;
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    /// Binds the evaluator to a problem: clears the status, the fractional
    /// power count, the call frames, the context tree and the tangent list;
    /// takes the problem's current time and solution set; grows the basis and
    /// matrix work pools by 50 when either holds fewer than 16; points the
    /// locator at the element context's own; tangent sign 1. A null slot or
    /// problem leaves time and solution as they are.
    void attach(PDEData** slot);
    void set_solution(SolutionSet* set, double t) {
        solution = set;
        time = t;
    }
    /// Binds the element context to the mesh; returns the mesh's axis letter.
    uint8_t bind_mesh(const ElementMesh& mesh) { return element.bind_mesh(mesh); }

    /// The next free evaluator of the calling thread's pool, owned by the
    /// calling thread, with a zero fractional-power count; its bindings are
    /// left as they were, so callers set mesh, solution and time. "Too many
    /// Evaluators" when ten are out; `owner` is checked against the caller.
    static Evaluator* get_evaluator(int owner);
    /// `get_evaluator`, then bound to the mesh, the solution set and the time.
    static Evaluator* get_mesh_evaluator(const ElementMesh& mesh, SolutionSet* set, int owner,
                                         double t);
    /// Gives the newest borrowed evaluator back, its call frames and call
    /// stack cleared (an error may have left them). Any other (or an empty
    /// pool) logs the "POP_EV" line and the newest trace entries and raises
    /// "Illegal Release of Evaluator"; the pool is unchanged then.
    static void release_evaluator(Evaluator* evaluator);

    // ---- scalar evaluation (EvalScalar.cpp)

    /// The scalar value of the tree at the current point, cell, solution
    /// and time; a null tree gives 0. The hot path of the system: no
    /// allocation except growth of the call frames and the tables of sums and
    /// common subexpressions, which only grow.
    double eval(const Tree* tree);
    double eval_unop(const Tree* node, double x);
    double eval_binop(const Tree* node, double a, double b);
    /// a to the power b with the rules for zero and negative bases.
    double check_powerop(const Tree* node, double a, double b);
    /// Value of a leaf (operator group 0) at the current point (EvalLeaf.cpp).
    double eval_leafop(const Tree* node);
    /// One quantity of every basis function of the cell at the current point
    /// into out, chosen by the node's derivative bytes.
    void basis_vector(DVector& out, const Tree* node);
    /// Op `cylspec`: the z of a cylinder surface and its derivatives.
    double zcylinder(const Tree* node);
    /// Fit validation on demand: a borrowed evaluator on the problem's mesh
    /// with this one's solution, time and call frames runs the validation
    /// hook for the item.
    void check_fit(int item);

    // ---- error reports (EvalReport.cpp). Every one of them raises.

    /// The trace, the message, "EVALUATING: " with the node and "IN CONTEXT:
    /// " with the context tree to the thread's output; when raise is set, a
    /// script error at the context tree, else at the node. Scripts with coded
    /// text get both lines without the expression.
    void report(const Tree* node, const char* message, bool raise);
    [[noreturn]] void fail(const Tree* node, const char* message);
    /// `fail` with a printf-formatted message.
    [[noreturn]] void failf(const Tree* node, const char* format, ...);
    [[noreturn]] void illegal_operator(const Tree* node);
    /// "VECTOR MISMATCH LEFT=%d, RIGHT=%d" (or TEST=) with both vectors, then
    /// "Vector Size Mismatch.".
    [[noreturn]] void vector_mismatch(const Tree* node, const DVector& v1, const DVector& v2,
                                      bool test);
    /// The once-per-run discontinuity warning of an IF with its two values.
    void warn_discontinuity(const Tree* node, double then_value, double else_value);
    /// The same for a Jacobian entry, with all values of both branches.
    void warn_jacobian_discontinuity(const Tree* node, const DVector& then_values,
                                     const DVector& else_values);

    // ---- protected and point evaluation (EvalRoot.cpp)

    /// `eval` of a whole expression: it becomes the context tree of error
    /// reports, and a fault signal during it becomes a category-1 error.
    double eval_root(const Tree* tree);
    /// The current global point set to (x, y, 0) without a cell, then `eval_root`.
    double eval_root_p2(const Tree* tree, double x, double y);
    /// The point localized in the bound cell, then `eval_root`.
    double eval_root_p3(const Tree* tree, double x, double y, double z);
    /// Vector and complex roots: the context tree around the value hooks; no
    /// fault trap.
    int eval_vec_root(DPoint3& out, const Tree* tree);
    int eval_vec_root(DPoint3& out, const Tree* tree, const DPoint3& point);
    int eval_complex_root(DComplex& out, const Tree* tree);
    /// A point-valued tree (`pointval`, `movepoint`) of dimension 1-3.
    void eval_point(DPoint3& out, const Tree* tree, int dimension);
    /// EVAL(expression, point) with a borrowed evaluator on the problem's mesh.
    double evalat(const Tree* node);

    // ---- vector, complex and string values (EvalVector.cpp)

    /// The vector value of a tree into out (components it lacks are 0); the
    /// value class: 0 Scalar, 1 Vector or 8 Point. A null tree gives the zero
    /// vector and class 0.
    int eval_vec(DPoint3& out, const Tree* tree);
    /// The scalar result of a vector operator (group 6) in the element
    /// context's dimension.
    double vscalar(const Tree* node);
    /// The complex value of a tree; class 2. A null tree gives (0, 0).
    int eval_complex(DComplex& out, const Tree* tree);
    /// The string of a string-valued tree; null for none.
    const BString* stringeval(const Tree* tree);

    // ---- tables and transfers (EvalTable.cpp)

    /// A TABLE lookup at the point, or (null) at the coordinates its keys
    /// give, with the node's derivative bytes.
    double eval_table(const Tree* node, const DPoint3* point);
    /// Direct indexing of a table's data (op `tablentry`).
    double table_entry(const Tree* node);
    /// The axis value of a coordinate key: 0 none, 1-3 x, y, z, 4 time,
    /// 5-99 variable key - 4, from 100 definition key - 100.
    double coord_key(int key);
    /// A transfer item at the current point; with nudge the search point is
    /// moved 0.1 % toward the current cell's centre.
    double eval_transfer(const Tree* node, bool nudge);

    // ---- quadrature weights (EvalQuadrature.cpp)

    /// The volume quadrature locators of the current cell, with their
    /// weights and Galerkin weight vectors.
    void volume_weights();
    /// The side quadrature locators of every side of the current cell.
    void surface_weights();
    /// The leg quadrature locators of leg k (1-6) of the current tetrahedron.
    void leg_weights(int k);
    /// Weight and weighted outward normal of one side point.
    void surfw(Locator& at, int side, int dimension, double w);
    /// Pairs the side points of this evaluator's side k with those of
    /// other's side k2 at the same places, both ways (`naborloc`): point i
    /// with n - i + 1 when the two cells run along the side in opposite
    /// senses, with point i when they run it alike.
    void link_points(int k, Evaluator& other, int k2);
    /// The solution set into the element context's cslices (skipped when
    /// that set was the last gathered).
    void load_slices();
    /// The weight vector an integrand is multiplied by at the current locator.
    void galerkin_weights(DVector& out, const Tree* integrand);
    /// Streamline-upwind increments (UpWate) and sums (SumWate) at every
    /// volume point, from a vector coefficient tree and a velocity tree.
    void upwind_weights(const Tree* coefficient, const Tree* velocity, bool time_dependent,
                        double factor);
    /// The optimal upwind coefficient of diffusivity D, speed v, cell size h
    /// and time step dt (0 for none).
    static double alpha_opt(double D, double v, double h, double dt);
    /// Extent of the current cell along a unit direction.
    double vsize(const DPoint3& u) const;
    /// out := a bᵀ ("JM"), reshaped when its shape differs.
    static void colrow(DMatrix& out, const DVector& a, const DVector& b);
    /// The tangent sign of a boundary side (leg 0) or a leg of the current
    /// cell: the tangent list's direction for the boundary, flipped where
    /// the cell's side or leg runs against the boundary edge.
    void tangent_setup(int side, int leg);

    // ---- basis arrays and cell integrals (BasisArrays.cpp)

    /// The value of a Jacobian integrand at the current point of the loaded
    /// cell as an array over the cell's trial coefficients; one entry when
    /// it does not depend on them.
    void eval_ba(DVector& out, const Tree* tree);
    /// The trial-coefficient derivative of integrals inside a global
    /// equation's tree: NCOF entries, counted only in the integral regions.
    void unweighted_integral(DVector& out, const Tree* node);
    /// Sum over the volume points of w·f (weighted) or f.
    double vol_integrate(const Tree* tree, bool weighted);
    /// Sums of w·f and w·f² over the volume points.
    void square_integrate(double& sum, double& squares, const Tree* tree);
    /// The same over the points of local side k or local leg k.
    double side_integrate(const Tree* tree, int side, bool weighted);
    double leg_integrate(const Tree* tree, int leg, bool weighted);
    /// The global definition of script parameter `number` evaluated (0 for a
    /// number below 1); a staged parameter gives its value of the current
    /// stage. The definition (not owned) goes to `definition` when given.
    double eval_param(int number, Tree** definition = nullptr);
    /// Regions whose `integral` nodes count in basis arrays; null counts none.
    const BitVector* integral_regions = nullptr;
    /// Array common subexpressions by number; an empty slot holds a scalar.
    DVectorV array_cse;

    // ---- element residuals and Jacobians (GalerkinResidual.cpp)

    double vol_galerkin(DVector& out, const Tree* tree);
    double surf_galerkin(DVector& out, const Tree* tree, int side);
    double leg_galerkin(DVector& out, const Tree* tree, int leg);
    void vol_jacobian(DMatrix& out, const Tree* tree);
    double surf_jacobian(DMatrix& out, const Tree* tree, int side);
    double leg_jacobian(DMatrix& out, const Tree* tree, int leg);
    /// NCOF × 1: a field residual's derivative by one global unknown.
    void field_global_jacobian(DMatrix& out, const Tree* tree);
    /// A global equation's derivative by the cell's coefficients.
    void global_field_jacobian(DVector& out, const Tree* tree, const BitVector* regions);
    /// Mesh-motion blocks of a volume residual, one per flagged coordinate.
    void motion_jacobian(DMatrix& mx, bool x, DMatrix& my, bool y, DMatrix& mz, bool z,
                         const Tree* tree);
    void eval_vg(DVector& out, const Tree* tree);
    double eval_sg(const Tree* tree);
    void eval_vj(DMatrix& out, const Tree* tree);
    void eval_sj(DVector& out, const Tree* tree);

    // ---- work pools of ARRAY and MATRIX values (ArrayEvaluation.cpp)
    DVectorPool vector_pool;  ///< Work vectors; every one free between calls.
    matrixpool matrix_pool;   ///< Work matrices.
    LVectorPool pivot_pool;   ///< Pivot lists of the dense solves.

    /// The bound problem; null when none.
    PDEData* run() const { return problem ? *problem : nullptr; }

private:
    /// An operand: a constant directly, anything else through `eval`.
    double operand(const Tree* tree);
    double eval_special(const Tree* node);
    double eval_group3(const Tree* node);
    double eval_group5(const Tree* node);
    /// The modulus of a complex-valued subtree.
    double complex_modulus(const Tree* operand);
    double eval_function(const Tree* node);
    double eval_sum(const Tree* node);
    double eval_ifthen(const Tree* node);
    double eval_upulse(const Tree* node, double a, double b);
    double array_element(const Tree* node, double x);
    double matrix_element(const Tree* node, double a, double b);
    double nodexyz(const Tree* node);
    double boundary_position(const Tree* node);
    /// A field leaf: the (dc1, dc2, dc3) derivative of a slice at the point.
    double field_value(const Tree* node, const DVector& slice);
    double variable_value(const Tree* node, int v);
    double fit_value(const Tree* node);
    double item_value(const Tree* node);
    double extremum_spot(const Tree* node);
    double val_value(const Tree* node);
    double jump_value(const Tree* node);
    double argument_value(const Tree* node);
    bool variable_active(int v, bool exact) const;
    [[noreturn]] void no_location(const Tree* node);
    int vector_group(DPoint3& out, const Tree* node);
    bool current_normal(Locator& at);
    bool current_tangent(Locator& at);
    [[noreturn]] void transfer_outside(const Tree* node, int transfer, int item,
                                       const ElementContext& context, const DPoint3& point);
    [[noreturn]] void invalid_fit(const Tree* node);
};

/// Borrows an evaluator of the calling thread's pool for a scope. Releasing
/// explicitly is strict (`Evaluator::release_evaluator`); the destructor gives
/// back one still held without ever throwing: when an error left newer
/// evaluators borrowed by code without a guard, those go back first (newest
/// first), so the pool is consistent again after the error is caught.
class BorrowedEvaluator {
public:
    explicit BorrowedEvaluator(int owner) : evaluator_(Evaluator::get_evaluator(owner)) {}
    BorrowedEvaluator(const ElementMesh& mesh, SolutionSet* set, int owner, double t)
        : evaluator_(Evaluator::get_mesh_evaluator(mesh, set, owner, t)) {}
    ~BorrowedEvaluator() { give_back(); }
    BorrowedEvaluator(const BorrowedEvaluator&) = delete;
    BorrowedEvaluator& operator=(const BorrowedEvaluator&) = delete;

    Evaluator& operator*() const { return *evaluator_; }
    Evaluator* operator->() const { return evaluator_; }
    Evaluator* get() const { return evaluator_; }
    /// Gives the evaluator back now, by the strict rule; null afterwards.
    void release();

private:
    Evaluator* evaluator_;
    void give_back() noexcept;
};
