#pragma once
/// The equation analysis of a run. The script reader files into it the
/// INITIAL VALUES trees, the equations and the non-local items; after the
/// mesh exists `analyze_eq` turns every parsed expression into the analysed
/// per-region trees the assembly, the residuals and the solvers evaluate.
/// The parameter table and the boundary-condition table are the problem's
/// (`PDEData::definitions`, `PDEData::bc_table`); the analysis fills them in.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "expr/Equation.h"
#include "expr/FitList.h"
#include "expr/TreeVector.h"

class IVector;
class Tree;
class Modifier;
class NVector;
class ParameterRecord;
class PDEData;
class TextLoc;

class Formulas {
public:
    /// Not owned. The address of the job's problem slot; null until bound.
    PDEData** pde = nullptr;
    /// Registered-thread index of the thread the object works for.
    int16_t thread = 0;
    /// The initial-value tree of variable k at entry k, as parsed. Owned.
    treeVECTOR initial_values;
    /// The initial time derivative of variable k at entry k; empty unless the
    /// script gives DT(u) = ... for it. Owned.
    treeVECTOR initial_rates;
    /// The eigenvalue tree given by LAMBDA = ... in INITIAL VALUES. Owned.
    Tree* initial_lambda = nullptr;
    /// Analysed initial values and rates, [variable][region]. Owned.
    treeVECTOR2D initial_value_trees;
    treeVECTOR2D initial_rate_trees;
    /// The non-local uses of the script (integrals, VAL, extrema, ...).
    FitList fits;
    /// The equations and constraints of the script, as parsed.
    EquationList equations;

    Formulas();
    /// Bound to the problem at once (see `bind`).
    explicit Formulas(PDEData** problem);
    Formulas(const Formulas&) = delete;
    Formulas& operator=(const Formulas&) = delete;
    ~Formulas();

    /// Binds the analysis and its equation list to the problem slot and
    /// makes the object's own analyzer (region 0, stage 0).
    void bind(PDEData** problem);
    /// The object's own analyzer, which the parameter locking uses; made on
    /// first use when `bind` was not called.
    Modifier& modifier();

    /// Stores the tree as the initial value of the variable (from 1), or with
    /// `derivative` as its initial time derivative. The table takes the tree;
    /// an earlier one in the slot is freed. The slots grow by 8 at a time.
    /// A number below 1 is the internal error "BAD INITIAL VALUE VARIABLE".
    void define_initial_value(int variable, Tree* tree, int derivative);
    /// Replaces the initial eigenvalue, freeing the old tree.
    void set_initial_lambda(Tree* tree);

    // ---- The whole analysis.
    /// Every analysis step in order; returns 1. The first error ends it and
    /// leaves the trees analysed so far in their records.
    int analyze_eq();
    /// Marks the equation nonlinear.
    void set_nonlinear(Equation& equation);
    /// Marks every equation of the variable nonlinear.
    void set_nonlinear(int variable);

    // ---- Field equations (FormulasEquations.cpp).
    /// Weak forms, sources, upwind vectors and Jacobians of every field
    /// equation in every included, non-void region.
    void build_equations(bool debug);
    /// Weak forms and Jacobians of one equation in one region. Consumes the
    /// steady tree.
    void field_equation(Equation& equation, Tree* steady, int region, bool debug);
    /// Splits the tree (consumed) by space order and integrates it against
    /// the test function: `volume` and `surface` receive the weak forms, the
    /// part outputs copies of the order-0, -1 and -2 parts before
    /// integration (null where a part is zero). Returns the space order.
    int build_galerkins(int variable, int region, Tree* tree, Tree*& volume, Tree*& surface,
                        Tree*& order0, Tree*& order1, Tree*& order2, Modifier& analyzer);
    /// Time Galerkin and time Jacobians of one region. Consumes the tree.
    void build_timedep(Equation& equation, Tree* time, int region, bool debug);
    /// Upwind velocity and diffusion of one region from the order parts
    /// (read, not consumed).
    void build_upwind(Equation& equation, const Tree* order0, const Tree* order1,
                      const Tree* order2, int region);
    /// Moving-mesh term of one region and its Jacobians; the time tree is read.
    void lagrangianize(Equation& equation, const Tree* time, int region, bool debug);
    /// Every time derivative of the tree (consumed) replaced by its mesh
    /// advection.
    Tree* find_time_derivatives(Tree* tree, Modifier& analyzer);
    /// Mesh velocity · grad(operand) of a time-derivative node (read).
    Tree* mesh_advection(const Tree* node);
    /// Rewrites derivatives along R and PHI of an axially extruded 3-D run
    /// into Cartesian ones; returns the number of nodes rewritten.
    int axialize_deriv(Tree** tree);

    // ---- Boundary conditions (FormulasBCs.cpp).
    /// Per-region residuals, values, rates and Jacobians of every record of
    /// the problem's boundary-condition table.
    void build_bcs(bool debug);

    // ---- Parameters (FormulasParams.cpp).
    /// Expands every parameter definition, globally and per compartment.
    void lock_params();
    /// The expansion of one definition (read, not consumed) with the
    /// object's own analyzer; the result is the caller's.
    Tree* expand_param(const Tree* tree);
    /// Expands and freezes the elements of an ARRAY parameter, globally or
    /// per region; an array already locked (for every region) is left alone.
    /// The object's thread index becomes the caller's.
    void lock_array_param(ParameterRecord& record);
    /// The same for a MATRIX parameter, every call expanding all elements anew.
    void lock_matrix_param(ParameterRecord& record);
    /// Ties every MOVABLE point parameter to the first mesh node of the last
    /// domain joint that lies at the point (0 when none does).
    void tag_movable_points();

    // ---- Steps that other parts of the analysis fill in. Each returns when
    // it has nothing to handle.
    void build_fits(bool debug);
    void build_globals(bool debug);
    void build_constraints(bool debug);
    void build_init(bool debug);
    void build_plots(bool debug);
    void cse_fits();
    void close_dependencies(NVector& set);
    void summarize_equations();
    void summarize_bcs();
    void summarize_plots();
    void summarize_fits();

    // ---- Fit items, plots and the analysis listings (FormulasFits.cpp,
    // FormulasPlots.cpp, FormulasSummary.cpp).
    /// Ties each movable point (positive tag) to the last node of a joint it
    /// lies on, else tag 0.
    void tag_movable_atpoints(PDEData& problem, const treeVECTOR& points, IVector& tags);
    void summarize_equations(FILE* file, bool debug);
    void summarize_bcs(FILE* file, bool debug);
    void summarize_plots(FILE* file);
    void summarize_fits(FILE* file);
    /// One debug listing of a tree headed by the label, variable names and region.
    void dbeqn(int variable, int region, int second, const Tree* tree, const char* label);
    /// The tree part of a summary line: infix, sideways with FULLTREES, or
    /// only a newline for coded text.
    void print_summary_tree(FILE* file, const Tree* tree);
    /// The listing header of a debug analysis.
    void print_listing_header(FILE* file);
    /// The closing lines: stored subexpressions and unused parameters.
    void print_closing(FILE* file);

    // ---- Locking, global equations, constraints and initial values
    // (FormulasLocking.cpp, FormulasGlobals.cpp).
    /// Simplifies and classifies the tree in place; true with its value when
    /// it is constant.
    bool if_constant(Tree*& tree, double& value);
    /// Time Galerkin and time Jacobians of global equation `global` (1-based
    /// among the globals); the time tree is consumed.
    void global_timedep(Equation& equation, Tree* time, int global, bool debug);
    /// Analysed trees [variable][region] of the per-variable trees, whose
    /// fit items go into `fits`; a missing tree becomes zero.
    void build_init(treeVECTOR& values, treeVECTOR2D& trees, NVector& fits);

    /// The bound problem; the internal error "NO PROBLEM FOR FORMULAS"
    /// without one.
    PDEData& problem() const;
    /// The CSE pass on a tree about to be stored, when SELECT CSE is on.
    void common(Tree* tree);

private:
    std::unique_ptr<Modifier> modifier_;
};
