#pragma once
/// The problem object of one run, as far as the expression engine reads it:
/// the script's simplifier selectors, the space dimension, the flags the
/// classifier reads and the lists of the equation analysis. Every object a
/// run owns reaches it through a handle, the address of the job's problem
/// slot, so it always sees the current problem.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "containers/DVector.h"
#include "containers/PVector.h"

#include "control/OptimizerRecord.h"
#include "expr/EquationGroup.h"

#include "expr/CoordMetric.h"
#include "expr/EvaluatorPool.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotTime.h"
#include "runtime/BStringVector.h"
#include "runtime/SymTable.h"
#include "runtime/TextLoc.h"
#include "toolkit/DPoint.h"
#include "toolkit/QuadratureRule.h"

class BCSetList;
class DrawingTarget;
class EvaluationMesh;
class Evaluator;
class FitList;
class Formulas;
class Parameter;
class RanTable;
class Table;
class TableList;
class Transfer;
class Tree;

/// One unknown as the script declares it: the fields of the equation
/// solvers' variable record that the script reader writes.
struct VariableRecord {
    BString name;
    bool global = false;          ///< A GLOBAL VARIABLE, not a field variable.
    double threshold = 0;         ///< THRESHOLD qualifier.
    uint8_t threshold_given = 0;  ///< `threshold` was given.
    double error_weight = 1.0;    ///< ERRWEIGHT qualifier.
    int32_t order = 0;            ///< ORDER qualifier; 0 the problem's order.
    int32_t basis = 0;            ///< 1 LINEAR, 2 QUADRATIC, 3 CUBIC; 0 the problem's.
    int32_t move_coord = 0;       ///< Axis the variable moves (MOVE); 0 none.
    uint8_t complex_part = 0;     ///< Real or imaginary part of a COMPLEX variable.
    int32_t complex_real = 0;     ///< Number of the real part.
    int32_t complex_imag = 0;     ///< Number of the imaginary part (real part's record).
    int32_t component = 0;        ///< Slot (1-3) in its VECTOR variable; 0 none.
    uint8_t initial_rate = 0;     ///< INITIAL VALUES gives its time derivative.
    uint8_t space_error = 0;      ///< SPACE_ERROR of the variable is asked for.
    uint8_t time_dependent = 0;   ///< Its equation holds a time derivative.
};

/// What the classifier asks of the run's transfer files: whether the nodal
/// values of a transferred function have been loaded. The transfer list of
/// the data-file subsystem implements it; the problem holds it without
/// owning it.
class TransferLoads {
public:
    virtual ~TransferLoads() = default;
    /// Transfer file `transfer` (from 1) has loaded the nodal values of its
    /// function `function`; false for numbers it does not know.
    virtual bool nodal_values_loaded(int transfer, int function) const = 0;
    /// Transfer file `transfer` (from 1); null for numbers it does not know.
    virtual Transfer* transfer_file(int) const { return nullptr; }
};

/// The printers read the coordinate names through `ProblemNames`; the
/// problem serves them from its own list, so there is one copy.
class PDEData : public ProblemNames {
public:
    PDEData() { metric.problem = &self_; }
    PDEData(const PDEData&) = delete;
    PDEData& operator=(const PDEData&) = delete;

    /// SELECT DONTSIMPLIFY: trees are left as the parser built them.
    uint8_t DONTSIMPLIFY = 0;
    /// SELECT DOMULMUL: equal factors are pulled out of sums and differences
    /// of products. The run presets turn it on.
    uint8_t DOMULMUL = 0;
    /// SELECT DODIVDIV: quotients with equal denominators are combined.
    uint8_t DODIVDIV = 0;
    /// Number of space coordinates (1, 2 or 3) of the coordinate system.
    int32_t dimension = 2;
    /// A variable is bound to a coordinate in the script: the mesh moves, and
    /// the volume Jacobian depends on the unknowns.
    bool mesh_mover = false;
    /// The eigenvalues of the run are complex (set by the complex eigenvalue
    /// solver): the eigenvalue leaf is then a complex value.
    bool complex_eigenvalues = false;
    /// The script holds coded text: no tree of it is ever listed.
    bool coded_text = false;
    /// The domain is a surface embedded in space: gradients are projected
    /// onto its tangent plane.
    bool embedded_surface = false;
    /// Set by the equation analysis while it builds constraints and global
    /// equations: the Jacobians of integrals become integrals of Jacobians.
    bool expand_integrals = false;
    /// Number of regions of the domain.
    int32_t region_count = 0;
    /// Number of unknowns: field variables and global variables share one
    /// numbering 1..`variable_count`.
    int32_t variable_count = 0;
    /// The basis number of unknown k at entry k (entry 0 unused).
    std::vector<int32_t> basis_number;
    /// The problem's first basis number.
    int32_t first_basis = 0;
    /// Unknown k at entry k is one whose derivative is 1 (entry 0 unused).
    std::vector<uint8_t> unit_derivative;
    /// Not owned. The parameter table of the equation analysis; null before
    /// the script's definitions exist.
    class Parameter* definitions = nullptr;
    /// Not owned. The non-local items of the equation analysis.
    FitList* fits = nullptr;
    /// Not owned. The run's transfer files; null when the run reads none.
    const TransferLoads* transfers = nullptr;
    // Mesh transfers of the script's TRANSFERMESH, TRANSFERMESHTIME and RESTART.
    /// Not owned (the run's transfer list holds it): the transfer whose mesh
    /// and data replace mesh generation; null when none.
    Transfer* mesh_transfer = nullptr;
    /// Not owned: the transfer of run control's automatic initial-mesh read.
    Transfer* initial_mesh_transfer = nullptr;
    /// Run control may read the initial-mesh file (set by run control from
    /// AUTOMESH); every mesh-transfer statement clears it.
    uint8_t autoload_mesh = 0;
    /// A transfer file name came from a staged name: run control then never
    /// reads the initial-mesh file.
    uint8_t staged_transfer = 0;
    /// The run's current time: evaluators attached to the problem take it.
    double current_time = 0;
    /// Not owned here. The current solution set, whose values evaluators
    /// attached to the problem gather; null before the run sizes it.
    class SolutionSet* current_solution = nullptr;

    /// Coordinate names by coordinate number: 1 to 3 the space coordinates of
    /// the system, 4 R, 5 PHI, 6 T; 7 to 10 stay empty. Filled by the
    /// coordinate metric; coordinate leaves point into it, so it is sized once.
    BStringVector coordinate_list;
    /// Axis of an axisymmetric 3-D problem: 'x' for the X-axis cylinder, 'y'
    /// for the Y-axis cylinder, 0 otherwise.
    char axis = 0;
    /// The stage being run (0 before staging); the script reader's
    /// `ScriptRun::current_stage` is served from it.
    int32_t stage = 0;
    /// The problem's scopes of script names; scope 1 is the global scope. The
    /// reader's `ScriptRun::scopes` and `global_scope` are served from it.
    symtab symbols;
    /// The problem's coordinate system, metric and unit-vector derivatives.
    CoordMetric metric;
    /// The problem asks for eigenvalue modes; the script reader allows
    /// LAMBDA only then.
    bool eigen = false;
    /// Names of the SUM indices of the script: SUM number k at entry k, the
    /// names the printers show for `sumvar` leaves.
    BStringVector sum_names;
    /// Entry k of `sum_names`; null outside the list.
    const BString* sum_name(int k) const { return name_entry(&sum_names, k); }

    // ---- The run state scalar evaluation reads.
    /// Per variable (row k, row 0 unused) and region (entry r, entry 0
    /// unused): 0 the
    /// variable is absent from the region, 1 present, any other value present
    /// for plain values only (not for rates or power leaves).
    std::vector<std::vector<uint8_t>> varactive;
    /// Number of the first global unknown: global g is value g - this + 1.
    int32_t first_global = 1;
    /// The three previous solution sets, newest first ("usetn", "usetm",
    /// "usetl"); null where the run keeps none. Not owned here.
    class SolutionSet* previous_solutions[3] = {nullptr, nullptr, nullptr};
    /// The current eigenmode number and the eigenvalues by mode.
    int32_t eigenmode = 0;
    DVector eigenvalues_real;
    DVector eigenvalues_imag;
    /// The current time step and the last three time levels, newest first.
    double time_step = 0;
    double time_levels[3] = {0, 0, 0};
    /// Weight of the time derivative in the current step.
    double dotwate = 0;
    /// The cell error of the current pass, by cell, and the time error.
    DVector cell_errors;
    double time_error = 0;
    /// The error records of the error items: per record a value per cell
    /// and a time error.
    std::vector<DVector> error_cells;
    std::vector<double> error_times;
    /// Once per run: a discontinuity in a Jacobian has been reported. Set
    /// by an atomic test-and-set, so only one thread gives the warning.
    std::atomic_flag discontinuity_reported;
    std::atomic<bool> jacobian_discontinuity{false};
    /// The run asks no questions (its dialogs are off).
    bool no_dialogs = false;
    /// Not owned: the job thread's random generator; null takes the process's.
    RanTable* random = nullptr;
    /// Not owned: the job's worker pool; null runs the parallel item work on
    /// the calling thread.
    class ServiceThreadVector* workers = nullptr;
    /// Not owned: the computational mesh with its finder; null before meshing.
    EvaluationMesh* mesh = nullptr;
    // What the script's TITLE, COORDINATES, DEFINITIONS, VARIABLES, TIME and
    // INITIAL VALUES sections write.
    BString title;
    /// Not owned. The run's equation analysis; null before one exists.
    Formulas* formulas = nullptr;
    /// Where the COORDINATES statement stands.
    TextLoc coords_loc;
    /// Parameters declared by a bare name and not yet defined, in order.
    std::vector<int32_t> declared_params;
    /// The user functions: names, the argument names of each (same order)
    /// and their parameter numbers.
    BStringVector func_names;
    std::vector<std::vector<BString>> func_arg_names;
    std::vector<int32_t> func_params;
    /// SELECT STAGES; 0 when not given.
    int32_t stage_count = 0;
    /// Fewest values of any STAGED definition; 0 before the first.
    int32_t min_staged = 0;
    /// The first ORDER of a staged ORDER selector; 0 none.
    int32_t staged_order = 0;
    /// A geometric value depends on the stage.
    bool staged_geometry = false;
    /// Element order of the problem (1 linear ... 3 cubic).
    int32_t element_order = 2;
    /// The coordinate system's volume factor, multiplied into volume and
    /// surface integrands; null means 1. Owned.
    Tree* volume_factor = nullptr;
    /// Fit items to update every time step, and the Jacobian-element items.
    std::vector<int32_t> time_items;
    std::vector<int32_t> jacobian_items;
    /// Some expression asks for the spatial error.
    bool want_space_error = false;
    /// Unknown k at entry k (entry 0 unused); see `variable_count`.
    std::vector<VariableRecord> variables;
    /// Per axis (1-3) the variable that moves it; 0 none.
    int16_t movers[4] = {0, 0, 0, 0};
    uint8_t moving_mesh = 0;
    /// Where the last variable name was declared.
    TextLoc variables_loc;
    // The TIME section.
    double start_time = 0;
    double end_time = 0;
    double initial_step = 0;         ///< BY; 0 lets the integrator choose.
    double halt_step = 0;            ///< HALT = h: a step below it ends the run.
    Tree* halt_condition = nullptr;  ///< HALT relation. Owned.
    double step_limit = 0;           ///< LIMIT: the largest step.
    std::vector<double> critical_times;
    // Selector settings the predefined names read.
    double ERRLIM = 0.002;
    double XERRLIM = 0;  ///< 0: ERRLIM.
    double TERRLIM = 0;  ///< 0: ERRLIM.

    // What the EQUATIONS, CONSTRAINTS, RESOLVE and FRONT sections, the
    // optimisation statement and the END of the script write.
    /// LAGRANGIAN EQUATIONS: the mesh moves with the material.
    bool lagrangian = false;
    /// Equations bound to a variable (field and global equations); the
    /// constraints are counted in `constraint_count`.
    int32_t equation_count = 0;
    /// The equation groups, one per EQUATIONS, THEN, FINALLY or INITIAL
    /// EQUATIONS section.
    EquationGroupList group_list{&self_};
    /// Group numbers of the EQUATIONS, THEN and FINALLY groups in script order.
    std::vector<int32_t> equation_groups;
    std::vector<int32_t> initial_groups;        ///< INITIAL EQUATIONS groups.
    std::vector<uint8_t> iteration_groups;      ///< Groups inside iteration blocks.
    std::vector<int32_t> constraint_equations;  ///< Equation numbers of the constraints.
    int32_t constraint_count = 0;
    /// Fit items of the RESOLVE and FRONT clauses.
    std::vector<int32_t> resolve_items;
    std::vector<int32_t> front_items;
    TextLoc end_loc;  ///< Where the END keyword stands.
    OptimizerRecord optimizer;
    // ---- What the BOUNDARIES section and region blocks write.
    /// The highest region number the script made.
    int32_t region_limit = 0;
    /// Some region defines a variable explicitly, or makes one inactive.
    bool explicit_given = false;
    bool inactive_given = false;
    /// Per global variable (entry g - `first_global` + 1, from 1): 2 when it
    /// is EXPLICIT, with its definition tree (owned); 0 and null otherwise
    /// until the domain is built, which marks the others active (1).
    std::vector<uint8_t> gvaractive;
    std::vector<Tree*> gexpliciteq;
    /// The mesh refinement switches, and the order in which they were
    /// turned on: codes 1 SWAP, 2 SPLIT, 3 INSERT, 4 PURGE, 5 RECENTER.
    uint8_t INSERT = 0, PURGE = 0, SPLIT = 0, SWAP = 0, RECENTER = 0;
    std::vector<int32_t> mesh_control_ops;
    /// Mesh control per region (and layer) is on.
    bool region_mesh_control = false;
    /// SELECT ARCBREAK: an arc given by its angle is cut into pieces of at
    /// most this fraction of pi.
    double ARCBREAK = 0.6;
    // ---- Plots, monitors, histories and exports of the PLOTS, MONITORS and
    // HISTORIES sections.
    /// Every plot, monitor, history and export, numbered from 1.
    PlotList plot_list;
    /// Plot numbers by list: MONITORS, PLOTS, HISTORIES, stage histories, exports.
    NVector monitor_numbers, plot_numbers, history_numbers, stage_history_numbers, export_numbers;
    PlotTimeList plot_times;
    PlotBaseList plot_bases;
    /// The largest time of any FOR clause; reset at every PLOTS header.
    double latest_plot_time = 0;
    /// Owned: the SUMMARY of an eigenvalue problem, which is not filed.
    Plot* modal_summary = nullptr;
    /// Every EXPORT ONLY time, ascending without duplicates.
    DVector output_times;
    /// SELECT MODES: the number of eigenmodes.
    int32_t MODES = 0;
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
    // Selectors the equation records read.
    /// SELECT NONLINEAR: every equation set is solved as nonlinear.
    uint8_t NONLINEAR = 0;
    /// SELECT REPORT_DISCONTINUITIES: a conditional on the solution in a
    /// Jacobian asks whether to continue.
    uint8_t REPORT_DISCONTINUITIES = 0;

    ~PDEData();
    /// Record of unknown k; an internal error outside 1..`variable_count`.
    VariableRecord& variable(int k);

    // ---- Tables, quadrature and upwinding.
    /// Not owned: the run's tables; null when the script has none.
    TableList* tables = nullptr;
    /// SELECT CHECK_TABLES: out-of-range table lookups are recorded.
    uint8_t CHECK_TABLES = 0;
    /// SELECT UPFACTOR: the scale of the streamline-upwind weights.
    double UPFACTOR = 1;
    /// The volume, side and leg quadrature rules; empty until set up.
    QuadratureRule volume_rule;
    QuadratureRule side_rule;
    QuadratureRule leg_rule;
    /// The last table-range problem: its lookup count, point, table and
    /// expression (not owned); count 0 when none.
    struct TableError {
        int32_t count = 0;
        DPoint3 point{};
        const Table* table = nullptr;
        const Tree* tree = nullptr;
    };
    /// Records a table-range problem; evaluating threads call it at once.
    void set_table_error(int count, const DPoint3& point, const Table* table, const Tree* tree) {
        std::lock_guard<std::mutex> hold(table_error_lock_);
        table_error_ = TableError{count, point, table, tree};
    }
    TableError table_error() {
        std::lock_guard<std::mutex> hold(table_error_lock_);
        return table_error_;
    }

    /// The symbol table's global scope; null before one is pushed.
    SymTable* global_scope() { return symbols.top >= 1 ? symbols.scopes[1] : nullptr; }

    const BStringVector* coordinate_names() const override {
        return coordinate_list.count > 0 ? &coordinate_list : nullptr;
    }
    const BStringVector* variable_names() const override { return nullptr; }
    const BString* function_name(int) const override { return nullptr; }
    const BString* argument_name(int, int) const override { return nullptr; }
    const BString* sum_variable_name(int k) const override { return sum_name(k); }

    // ---- What the domain construction reads and writes of the run.
    /// Not owned: the drawing of the run's status pane; null: no pictures.
    DrawingTarget* status_drawing = nullptr;
    /// Not owned: the run's own evaluator, which the grid stage computes with.
    Evaluator* evaluator = nullptr;
    /// Not owned: the run's boundary-condition table; null before the
    /// equation analysis makes one.
    BCSetList* bc_table = nullptr;
    /// The run is a domain review: each region is shown before meshing.
    uint8_t domain_review = 0;
    uint8_t CHECK_DUP_REGIONS = 1;
    uint8_t GHOST_BOUNDARIES = 0;
    uint8_t AUTOTRANSFER = 1;
    /// The point expressions of one history plot (not owned) and its place.
    struct HistoryPoints {
        TextLoc where;
        std::vector<const Tree*> points;
    };
    std::vector<HistoryPoints> history_points;
    /// The job's service point of long loops; null: nothing to serve.
    void (*service_point)(PDEData& problem) = nullptr;
    /// The pause question with the message ("Continue"/"Edit").
    void pause_quit(const char* message);
    /// Serves the job (time status, interrupts) from inside a long loop.
    void service() {
        if (service_point) service_point(*this);
    }

    // ---- What the front meshes read of the run.
    /// SELECT REJECT_FACELINK (on by default; an OBJ import switches it off).
    uint8_t REJECT_FACELINK = 1;
    /// The value of a named DEBUG flag ("FRONTMESH" and others); null: 0.
    int (*debug_flag)(const PDEData& problem, const char* name) = nullptr;
    int getdbflag(const char* name) const { return debug_flag ? debug_flag(*this, name) : 0; }

    // ---- What the domain's surfaces and boundary spacing read of the run.
    /// SELECT NGRID, ASPECT, GRIDARC (degrees), GROW2D, MIN_FEATURE,
    /// ZCURVATURE (1 on), AXIALEXTRUSION, REGULAR_MESH, CSE; 0 until run
    /// control completes them.
    int32_t NGRID = 0;
    double ASPECT = 0, GRIDARC = 0, GROW2D = 0, MIN_FEATURE = 0, ZCURVATURE = 1;
    uint8_t AXIALEXTRUSION = 0, REGULAR_MESH = 0, CSE = 1;
    /// One mesh-spacing control: its expression (owned by the script) and its
    /// value when constant (0: evaluate the expression).
    struct SpacingRecord {
        Tree* tree = nullptr;
        double value = 0;
    };
    /// The mesh-spacing controls by index (entry 0 unused).
    std::vector<SpacingRecord> spacing_list;
    /// The problem's table of common subexpressions (`Tree::link_common`).
    PVector common_table;
    /// Not owned: the problem's specification domain; null outside a run.
    class DomainSpec* spec_domain = nullptr;
    /// The plot engine's domain view with a mark: caption and point. Null: no view.
    void (*show_domain_mark)(PDEData& problem, const char* caption, const DPoint3& point) = nullptr;

private:
    /// The metric's handle when no run slot is given: the problem itself.
    PDEData* self_ = this;
    std::mutex table_error_lock_;  ///< "set_table_error"
    TableError table_error_;
};
