#pragma once
/// The problem object of one run, as far as the expression engine reads it:
/// the script's simplifier selectors, the space dimension, the flags the
/// classifier reads and the lists of the equation analysis. Every object a
/// run owns reaches it through a handle, the address of the job's problem
/// slot, so it always sees the current problem.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "containers/BVector.h"
#include "containers/DVector.h"
#include "containers/NVector.h"
#include "containers/LoadVector.h"
#include "containers/PVector.h"

#include "control/JobHost.h"
#include "host/JobSettings.h"
#include "control/OptimizerRecord.h"
#include "expr/EquationGroup.h"

#include "expr/CoordMetric.h"
#include "expr/EvaluatorPool.h"
#include "expr/EvaluationState.h"
#include "expr/ScriptDeclarations.h"
#include "expr/FitTrees.h"
#include "expr/PlotExpressions.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotTime.h"
#include "plot/PlotDefaults.h"
#include "runtime/BStringVector.h"
#include "runtime/Mutex.h"
#include "runtime/SymTable.h"
#include "runtime/TextLoc.h"
#include "expr/VariableList.h"
#include "expr/VariableSetList.h"
#include "solve/MasterMatrix.h"
#include "solve/SolutionSetList.h"
#include "toolkit/DPoint.h"
#include "toolkit/CGStrategy.h"
#include "toolkit/QuadratureRule.h"
#include "toolkit/SparseMatrix.h"
#include "containers/LVector.h"
#include "solve/BoundaryTables.h"
#include "containers/WorkPool.h"
#include "solve/Measure.h"
#include "solve/TimeState.h"
#include "solve/TimeRange.h"
#include "mesh/MeshingSettings.h"
#include "mesh/MeshRun.h"

class BCSetList;
class CoreMesh;
class BFile;
class PDEThread;
class ProblemScriptRun;
class ScriptRun;
class DrawingTarget;
class EvaluationMesh;
class Evaluator;
class FitList;
class Formulas;
class IDRecord;
class ObjImportSets;
class Parameter;
class RanTable;
class Table;
class TableList;
class Transfer;
class Tree;
class VariableSetList;
// Run control's parser objects and mesh.
class CompMesh;
class MeshEvaluation;
class PDEParser;
class PDEParserData;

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
    uint8_t velocity_bc = 0;      ///< Some boundary gives it a VELOCITY condition.
    // What the solvers keep beside the script's fields.
    const IDRecord* symbol = nullptr;  ///< Not owned: the declaring symbol.
    TextLoc declared_at;               ///< Where the script declares it.
    int32_t kind = 0;                  ///< 1 field variable, 2 global variable.
    uint8_t field = 0;                 ///< Set for kind 1.
    int32_t degree_class = 0;          ///< Highest coefficient degree class it owns (0..3).
    int32_t extra = 0;                 ///< Free for the solvers; 0 at creation.
    void* extra_data = nullptr;        ///< Not owned; null at creation.
    VariableWork work;                 ///< Scratch of the solvers; empty at creation.
    // Run control's order choice: the order in use, and the limit to order 2.
    int32_t order_used = 0;
    uint8_t order2_limited = 0;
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

/// The per-run DEBUG switches; all start at 0 except DIVTRAP.
struct DebugSwitches {
    uint8_t BCS = 0, BUILDEQ = 0, COMPRESS_HISTORY = 0, COUPLING = 0, DIVTRAP = 1, EXPORT = 0,
            EXTRA = 0, FAILMODES = 0, FEAT = 0, FRONTVOLUME = 0, HISTORY = 0, IMPORTER = 0,
            INIT = 0, LAYERS = 0, LOADING = 0, MAP = 0, MEASURE = 0, MMX = 0, MODES = 0, MOVING = 0,
            MXCOND = 0, MXMODES = 0, PERIODICS = 0, PLOT = 0, READ = 0, RESIDUAL = 0, RESOLVER = 0,
            SIDEWALLS = 0, SOLVE = 0, TIMEDEP = 0, UPWIND = 0, VARWISE = 0, VOLERROR = 0;
};

/// The SELECT settings of a run that have no home in an older group of
/// `PDEData`, each named after its selector and initialised to its default.
/// `PDEData` derives from it, so a preset is one assignment.
struct SelectorSettings {
    /// The per-run DEBUG switches.
    DebugSwitches debug;
    /// Recorded flags.
    uint8_t NONSYMMETRIC = 0, NRUPFIT = 0, REMATRIX = 0, RENORMALIZE = 1, UPWIND = 1,
            SYMMETRIZE = 0, PREFER_SPEED = 1, PREFER_STABILITY = 0;
    /// Solver effort level (PREFER_SPEED 1, PREFER_STABILITY 3).
    int32_t effort = 1;
    /// Error measure kind: 1 linear, 2 curvature; 0 until chosen at run start.
    int32_t error_measure = 0;
    /// Set while the initial equations are solved (INITIAL SELECT in force).
    uint8_t initial_phase = 0;
    /// Recorded numbers.
    int32_t NEWTON = 40, LINUPDATE = 5;
    double CHANGECLAMP = 10, CHANGELIM = -1, NRMINSTEP = 0.019, NRSLOPE = 0.01;
    /// Font style bits (2 italic, 4 bold); the font index is `font`.
    int32_t font_style = 0;
    /// Colour mode: 0 colour, 1 grey, 2 black.
    int32_t colour_mode = 0;
    /// What SCALING ON writes.
    int32_t default_scaling = 11;
    /// Immediate flags.
    uint8_t AUTOHIST = 1, AUTOMESH = 0, AUTOSTAGE = 1, BUSYMON = 0, CDFDOUBLE = 0, CELLMERGE = 1,
            CHECK_SS = 1, CURVEGRID = 1, CURVEALL = 0, DBMERGE = 0, DOFULLBORDER = 0,
            DOPLOTTHREADS = 1, EQUILIBRATE = 0, EXTRAPOLATE = 1, FIRSTPARTS = 0, FIXDT = 0,
            FORCE_RGG = 0, FULLBMATRIX = 0, FULLTREES = 0, GROUPLOAD = 1, HARDMONITOR = 0,
            INDIVIDUAL_DIDCELL = 0, MATRIXLABELS = 1, MERGECONTOURS = 0, MOVEJAC = 1, MOVING = 0,
            NOTIFY_DONE = 0, ONEINIT = 0, PAUSEPLOTS = 0, POINTEQS = 0, PREPLOT = 1, PROXIMITY = 1,
            REBORDER = 0, REFINEOBJ = 1, REINITIALIZE = 0, REJECT_FACELINK = 1, SCALERANGE = 1,
            SHEETLINKS = 1, SMOOTHINIT = 0, STAGEGRID = 0, STAGGER = 1, STARTUPREGRID = 0,
            SURFTAGS = 1, THERMAL_COLORS = 1, TRIGINIT = 0, TMOVEJ = 0, TUNNELOBJ = 1, KEEPDB = 0;
    /// The flag forms of RELAX2 and RELAX3 (the numbers are below).
    uint8_t RELAX2_on = 1, RELAX3_on = 1;
    int32_t REGRID = 1;
    /// Feature plot colour; 255 draws no feature lines.
    uint16_t FEATUREPLOT = 255;
    /// Immediate integers.
    int32_t CELL_LIMIT = 40000000, DEADTIME = 30000, ENORM = 3, GRIDLIMIT = 10,
            HISTORYLIMIT = 100000, INITGRIDLIMIT = 5, ITERATE = 0, EIGITERATE = 20, NGRIDX = 0,
            NGRIDY = 0, NGRIDZ = 0, RELAX2 = 3, RELAX3 = 6, RESOLVETYPE = 0, SCALING = 11,
            STATUS_WINDOW = -1, SUBSPACE = 0, TORDER = 2, TPOWER = 4;
    /// The computational mesh's TRACKCELL, held here until the mesh takes it.
    int32_t TRACKCELL = 0;
    /// Immediate reals.
    double ACTIVEDT = 0.2, AREAWEIGHT = 1, BEND_FRACTION = 0.25, BULGEMIN = 1e-6, BULGESCALE = 0.1,
           CELLSCALE = 1, CONTROL2 = 1.4142135623730951, CUTDT = 0.98, DEADSHARE = 0,
           DEGRADECG = -1, DELTAT = 0, DTCUTLIMIT = 1e-9, ERROR_WEIGHT = 1, ERROR_THRESHOLD = 0.3,
           GROW3D = 0, GROWDT = 1.02, INSERTTRIGGER = 1, MERGERR = -1, OPTERRLIM = 0,
           OVERSHOOT = -1, OVERSPLIT = 0.2, PURGETRIGGER = 1, SWAPTRIGGER = 1, SPLITTRIGGER = 1,
           RESTART_DTCUT = 0.01, SMOOTHDIST = -1, SPLITBULGE = 0.05, SIDEFACTOR = 1.25,
           TGROWTH = 1.1220184543019633, VOLCHANGE = 0.3, SKEWCHANGE = 1, RECONNECT_PASSES = 3;
    /// CELLSCALE was given.
    uint8_t CELLSCALE_set = 0;
    /// ENDTIME was given by a selector.
    uint8_t time_range_selected = 0;
    /// ALIAS labels of X, Y, Z and T (entries 0 to 3); empty: none.
    BString alias_labels[4];
    /// A RECONNECT list was read (its operation flags are INSERT ... RECENTER).
    uint8_t reconnect_list = 0;
    /// PRINT requests and the matrix print precision.
    uint8_t print_matrix = 0, print_grid = 0, print_domain = 0;
    int32_t print_precision = 10;
    /// Stage delay: seconds waited between stages when nobody is asked.
    int32_t stage_delay = 1;
};

/// The largest-error record: kind letter, variable, entity and magnitude.
struct MaxErr {
    int32_t letter = 0;
    int32_t variable = 0;
    int32_t entity = 0;
    double magnitude = 0;
    /// Keeps the value when its magnitude is larger; true when it did.
    bool update(int kind, int entity_index, int variable_index, bool log, double value);
};

/// The printers read the coordinate names through `ProblemNames`; the
/// problem serves them from its own list, so there is one copy.
class PDEData : public ProblemNames,
                public SelectorSettings,
                public EvaluationState,
                public ScriptDeclarations,
                public MeshingSettings,
                public TimeRange,
                public PlotDefaults,
                public PlotExpressionList,
                public MeshRun {
public:
    PDEData() {
        metric.problem = &self_;
        // A mesh holds only the run's slot; it reads the run through this view.
        set_mesh_run_of([](PDEData* run) -> MeshRun* { return run; });
        host = &job_host_;
    }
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

    // What the script's TITLE, COORDINATES, DEFINITIONS, VARIABLES, TIME and
    // INITIAL VALUES sections write is `ScriptDeclarations` and `TimeRange`.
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
    /// SELECT ARCBREAK: an arc given by its angle is cut into pieces of at
    /// most this fraction of pi.
    double ARCBREAK = 0.6;
    // ---- Boundary conditions and the extrusion (the mesh-spacing records
    // are `spacing_list` below).
    /// Some CONTACT or POINT CONTACT condition was given.
    bool contact_given = false;
    /// The rotation surface that closes a full turn; 0 none.
    int32_t full_revolution_surface = 0;
    /// The two-dimensional problem lives on the curved surface of a lone
    /// SURFACE statement, meshed with curved cells (CURVEGRID, CURVEALL).
    bool surface_problem = false;
    // ---- Plots, monitors, histories and exports of the PLOTS, MONITORS and
    // HISTORIES sections.
    /// Every plot, monitor, history and export, numbered from 1.
    PlotList plot_list;
    // ---- The plot driver's list of plot bases to build, one entry per base.
    LVector mesh_list_bases;   ///< Plot-base number at each position.
    LVector mesh_list_kinds;   ///< 2: a two-dimensional plot mesh; else a line.
    /// Plot numbers served by each position (entry 0 unused); the first owns it.
    std::vector<std::vector<int32_t>> mesh_list_plots;
    /// Plot numbers by list: MONITORS, PLOTS, HISTORIES, stage histories, exports.
    NVector monitor_numbers, plot_numbers, history_numbers, stage_history_numbers, export_numbers;
    PlotTimeList plot_times;
    PlotBaseList plot_bases;
    /// The largest time of any FOR clause; reset at every PLOTS header.
    double latest_plot_time = 0;
    /// Owned: the SUMMARY of an eigenvalue problem, which is not filed.
    Plot* modal_summary = nullptr;
    // ---- The run as the mesh core reads it.
    const MeshingSettings& meshing() const override { return *this; }
    EvaluationState& evaluation() override { return *this; }
    int32_t mesh_order() const override { return order_in_use; }
    bool mesh_contact() const override { return contact_given; }
    uint8_t full_border() const override { return DOFULLBORDER; }
    double grow3d() const override { return GROW3D; }
    void serve() override { service(); }
    const ViewPoint& debug_view() const override { return default_view; }
    const BStringVector& coordinates() const override { return coordinate_list; }
    DrawingTarget* status_target() const override { return status_drawing; }
    void pause_question(const char* message, bool may_continue) override {
        pause_quit(message, may_continue);
    }
    // ---- The plots as the equation analysis reaches them.
    int plot_count() const override;
    PlotExpressions* plot_expressions(int n) const override;
    PlotExpressions* modal_summary_expressions() const override;
    /// Every EXPORT ONLY time, ascending without duplicates.
    DVector output_times;
    /// The 3-D view of SELECT VIEWPOINT and VIEWANGLE: views that are not plots.
    ViewPoint default_view;
    /// SELECT MODES: the number of eigenmodes.
    int32_t MODES = 0;
    /// Where SELECT wrote MODES and SUBSPACE: refusals of their values (a
    /// subspace far beyond the unknowns, MODES in a time run) stand there.
    TextLoc modes_loc, subspace_loc;
    // Selectors the equation records read.
    /// SELECT NONLINEAR: every equation set is solved as nonlinear.
    uint8_t NONLINEAR = 0;
    /// SELECT REPORT_DISCONTINUITIES: a conditional on the solution in a
    /// Jacobian asks whether to continue.
    uint8_t REPORT_DISCONTINUITIES = 0;
    // ---- What the equation analysis reads and writes of the run.
    // SELECT FIRSTPARTS, UPWIND, MOVING and POINTEQS are selector settings;
    // CSE is with the surface selectors.
    /// DEBUG FORMULAS: the analysis lists its trees.
    uint8_t debug_formulas = 0;
    /// Some equation holds a time derivative.
    bool time_dependent = false;
    /// Per equation variable (row) and unknown (entry), from 1: 1 where a
    /// Jacobian of the variable's equation in that unknown is nonzero.
    std::vector<std::vector<uint8_t>> coupling;
    /// Equations solved point by point (POINTEQS).
    int32_t point_equation_count = 0;
    /// Fit items re-evaluated for the equations, the boundary conditions,
    /// the initial values, the initial rates and the HALT condition.
    NVector equation_fits, bc_fits, initial_fits, rate_fits, halt_fits;
    /// The common-subexpression table of the analysed trees (not owned:
    /// the trees own the definitions).
    PVector common_subexpressions;

    // ---- SELECT, INITIAL SELECT and DEBUG settings. Members named after a
    // selector hold that selector's setting with its default; settings that
    // other groups above declared already (DONTSIMPLIFY, ERRLIM, MODES,
    // CONTOURGRID, ...) are shared, never doubled. `preset_selectors` gives
    // every one its default again before a parse.
    /// The main system's solver strategy (Precon, Method, RT, direct, ...).
    /// Its pool slot is the run's `workers`: the solver's products, sweeps
    /// and vector passes share the job's worker pool once it is started.
    CGStrategy strategy{nullptr, &workers, nullptr};
    /// Pending stores of the recorded selectors: every section's, SELECT's
    /// and INITIAL SELECT's. Run control applies them at set points.
    LoadVector allloads, selectloads, initialloads;
    /// DEBUG list: names and, at the same position (entry k - 1 for name
    /// k), the stage (0 every stage) and level.
    struct DebugLevel {
        int32_t stage = 0;
        int32_t level = 0;
    };
    BStringVector dbnames;
    std::vector<DebugLevel> dblevels;
    /// The level of the last debug entry of this name (any letter case) whose stage is 0 or
    /// the current stage; 0 when none.
    int getdbflag(const char* name) const;
    /// Appends one debug entry.
    void add_debug(const BString& name, int32_t stage, int32_t level);
    /// What a script sets of its job when no job thread runs the problem
    /// (`job` null): the script reader writes the job's members otherwise.
    JobSettings job_standin;
    /// Every selector setting above, and the shared ones, back to its
    /// default; the load and debug lists emptied. `default_order` is the
    /// preference DEFAULTORDER, `automesh` the preference AUTOLOADMESH.
    void preset_selectors(int32_t default_order, bool automesh);

    // ---- Identity, links and small services of the run's problem object
    // (the job thread makes one per run at PDEDefined).
    /// A problem of the job: its slot becomes the handle, and the job's
    /// folder, name and stage are copied; a batch child asks no questions.
    PDEData(PDEThread* owner, const char* job_name, const char* job_folder, int stage_number,
            bool dialogs_off);
    int16_t thread_index = 0;       ///< The creating (job) thread.
    std::atomic<int> stop_code{0};  ///< 0, or a stop code of the GUI's Stop menu.
    BString job_folder, job_name;   ///< Copies of the job's folder and script name.
    PDEThread* job = nullptr;       ///< Not owned: the owning job thread.
    PDEData** handle = nullptr;     ///< The job's problem slot (or `self_`).
    void* page_links[5] = {};       ///< Script page, editor, plot panel, side panel, gauge.
    int32_t cycle = 0;              ///< Time-step cycle.
    int32_t grid_number = 0;
    int32_t digits = 8;  ///< Significant digits of printed values.
    int32_t font = 0;    ///< Font id of SELECT FONT.
    double rms_error = 0, largest_error = 0;
    int32_t status_row = 0;      ///< "Elapsed Time" row of the status pad.
    BFile* plot_file = nullptr;  ///< Not owned: the job's plot file.
    int32_t progress_ticks = 0;  ///< Console dots of the batch program.
    /// Iteration counts of the linear solves, one row per equation set, and
    /// the solver's label.
    std::vector<std::vector<int16_t>> cg_counts;
    BString cg_label;
    /// Global (ODE) variables: their ids and slots, entries 1..count.
    std::vector<int32_t> global_ids{0}, global_slots{0};
    int32_t global_count = 0;
    MaxErr time_error_record;
    /// The largest term of the last spatial error estimate.
    MaxErr space_error_record;
    // ---- The RESOLVE estimate.
    /// Per entry of `resolve_items` (entry k - 1 for the k-th item): its
    /// largest relative cell error in the last estimate.
    std::vector<double> resolve_errors;
    /// Names of the unknowns and the constraints' multipliers, entries 1..,
    /// which the printers show for variable leaves.
    BStringVector variable_name_list;
    /// The engine's poll: pause, close (101) and Stop Now (108) requests.
    void test_interrupt();
    /// Elapsed and CPU time in the status pad (from `row` on, or appended).
    void time_status(int row, bool locked);
    /// The pause question; without questions a false `may_continue` ends the run.
    void pause_quit(const char* message, bool may_continue);
    void log(const char* text);
    void log_timed(const char* text);
    void log_gridstep();
    /// One progress dot of the batch program, counted with the run's others;
    /// every 50th is followed by "\n(%d)" with the count.
    void progress_tick();
    void log_cg_counts();
    void clear_table_error();
    /// Reports a pending table-range error once and raises it at its lookup.
    void check_table_error();
    void namedfont(const char* font_name);
    void format_value(const Tree* node, Evaluator& eval, BString& result);
    int global_slot(int id) const;
    /// Appends one group header of `plots` plot records to the plot file.
    void put_group(int plots);
    static void startup_hook() {}
    /// The job's control word; null without a job.
    std::atomic<int>* control_word() const;
    // DEBUG selectors: the list and its lookup (`getdbflag`) are declared
    // with the selector settings; the run-link installer answers
    // `debug_flag` through that lookup.
    /// Owned: the script reader's view of this run with the objects it
    /// owns (made by the job's constructor form; null otherwise).
    ProblemScriptRun* script_view = nullptr;
    ScriptRun* script_run() const;

    ~PDEData();
    /// Record of unknown k; an internal error outside 1..`variable_count`.
    VariableRecord& variable(int k);
    /// The highest number of a field (not global) variable; 0 without one.
    int field_count() const;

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
    const BStringVector* variable_names() const override;
    const BString* function_name(int number) const override;
    const BString* argument_name(int number, int argument) const override;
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

    // ---- What the domain's surfaces, the boundary spacing and the mesh
    // generators read of the run is `MeshingSettings`.
    /// The problem's table of common subexpressions (`Tree::link_common`).
    PVector common_table;
    /// Not owned: the script's domain with its extrusion; null outside a run.
    class DomainSpec* spec_domain = nullptr;
    /// The 3-D domain the 3-D driver builds (also its mesh's domain); null before it.
    std::shared_ptr<class Domain> domain3d;
    /// Owned: the run's Wavefront OBJ record of its IMPORT OBJ statement;
    /// null when the geometry does not come from OBJ data (so it is also the
    /// run's OBJ-import flag).
    class ReadOBJ* obj_reader = nullptr;
    // ---- Rows of variable sets the solvers keep, empty until they fill them:
    // the value-condition coefficients, the contact coefficients without a
    // jump condition and the rigid coefficients.
    VariableSetList vbccofs, nonjumpcofs, rigidcofs;
    // ---- The boundary-condition tables and the coefficient activity of the solvers.
    BoundaryTables bct;
    uint8_t bctables_valid = 0, activemap_valid = 0;
    uint8_t all_active = 0;  ///< No variable explicit or inactive anywhere.
    /// The instants of the run's history plots, as a mesh import carries
    /// them over.
    std::vector<double> history_times;
    /// The plot engine's domain view with a mark: the caption (may be none),
    /// two numbers kept for its redraw and the marked point (may be none).
    using DomainMarkView = void (*)(PDEData& problem, const char* caption, int a, int b,
                                    const DPoint3* point);
    /// Null: no view. Every new problem starts with the installed default.
    DomainMarkView show_domain_mark = nullptr;
    /// The view every problem made from now on starts with (null: none).
    static void set_default_domain_mark(DomainMarkView view);
    static DomainMarkView default_domain_mark();
    /// What the status views drew last, for the redraw. The caption and the
    /// point are copies, so a repaint after the caller returned reads its
    /// own; the mesh is cleared when that mesh is destroyed.
    struct StatusViewState {
        const CoreMesh* mesh = nullptr;  ///< Not owned; none after a domain mark.
        int32_t mode = 0;                ///< 2 or 3: how the mesh was drawn.
        BString caption;
        uint8_t has_caption = 0;
        int32_t region = 0, layer = 0;  ///< Filters (0: all).
        int32_t count = 0, fixed = 0;   ///< Colour count and fixed colour.
        int32_t option = 0;             ///< Handed to `FaceScene::draw`.
        uint8_t domain_mark = 0;        ///< The last view was a domain mark.
        int32_t a = 0, b = 0;           ///< The domain mark's two numbers.
        DPoint3 point{0, 0, 0};
        uint8_t has_point = 0;
    } status_view;
    // ---- The least-squares fits onto the mesh (FIT, smoothed initial values).
    /// Factor of ERRLIM that gives the relative tolerance of the fit solve.
    double solver_tolerance = 1e-4;
    /// The iteration limit of the last fit solve.
    int32_t fit_iteration_limit = 0;
    /// The fit matrix with its row -> coefficient and coefficient -> row maps.
    SparseMatrix fit_matrix;
    LVector fit_rows, fit_map;
    /// The mass, stiffness and boundary trees of the fit matrix.
    FitTrees fit_trees;
    // ---- The solution sets and the global system of the run, built empty
    // with the problem in this order and destroyed with it in reverse.
    /// The current solution, the three older time levels, the saved iterates.
    SolutionSet uset, usetn, usetm, usetl, usave;
    /// The trial and eigen vectors of an eigenvalue run.
    SolutionSetList eigu;
    /// The global block matrix.
    MasterMatrix master;
    // ---- What the plot set-up and the page labels read of the run.
    /// Plots without ZOOM are framed to the part of the domain they select.
    uint8_t frame_to_part = 0;
    /// The date-and-time text of the parse, shown in every plot header.
    BString run_time_stamp;
    /// Not owned: the eigenvector set of mode k at entry k (entry 0 unused).
    std::vector<class SolutionSet*> mode_solutions;
    // ---- What the matrix assembly and the residual keep in the run.
    /// Per variable: the scale of its value-condition and rigid rows, and the
    /// cells whose diagonal block had a positive (non-positive) dominant
    /// eigenvalue in the last assembly.
    DVector bige;
    LVector pose, nege;
    /// Per row of "nonjumpcofs", per field variable: the weight of its
    /// continuity row (from the last assembly; the residual reads it).
    std::vector<std::vector<double>> nonjumpwate;  ///< [row][variable], entry 0 unused.
    /// The tree whose evaluation failed last in an assembly or residual, and
    /// its context tree; not owned.
    const Tree* error_tree = nullptr;
    const Tree* error_context = nullptr;
    /// The residual holds the Space Galerkin, point, global, constraint and
    /// boundary parts (cleared by the eigensolver for its operator products);
    /// the Time Galerkin terms (set by the time step).
    uint8_t boundary_terms = 1, time_terms = 0;
    /// Variables without active coefficients still get their element blocks.
    uint8_t assemble_inactive = 0;
    /// Some cell loaded a mesh-motion block.
    uint8_t motion_coupled = 0;
    /// Progress step of the cell loops minus one (2^E - 1).
    int32_t progress_mask = 31;
    // ---- The regrid decision, the steady-state status rows and the
    // equation iteration (the equation-iteration list is `iteration_groups`).
    /// The regrid limit in force: GRIDLIMIT at the start of a solve, raised
    /// by GRIDLIMIT whenever the user goes on at the limit.
    int32_t regrid_limit = 0;
    /// The set the status pad shows: 0 none, -1 the final set, n the n-th set.
    int32_t shown_set = 0;
    /// The RESOLVE and FRONT errors of the last estimate.
    double resolve_error = 0, front_error = 0;
    /// The steady-state status rows (0: not shown), kept for value updates.
    struct StatusRows {
        int32_t time = 0, stage = 0, grid = 0, nodes = 0, cells = 0, dof = 0, unknowns = 0,
                memory = 0, rms = 0, largest = 0, resolve = 0, set = 0;
    } ss_rows;
    /// The variables of the iterated equation sets, each once.
    NVector iterated_vars;
    /// Per region (entry r): one of its reconnection switches is on, so its
    /// cells are never coarsened. Empty or short: off.
    std::vector<uint8_t> anyreconnect;
    /// Per region (entry r): its own reconnection switches, filled before
    /// every solve while regions carry their own mesh controls.
    std::vector<uint8_t> splitlegs, swaplegs, insertnodes, purgenodes, recenternodes;
    /// The run's work vectors; every one free between operations.
    DVectorPool work_vectors;
    /// The error estimate's state: the variable ranges (field variables,
    /// then globals) that scale errors and iteration differences.
    MeasureState measure_state;
    // ---- The time integrator: levels, weights, step bookkeeping, status rows.
    TimeState time_run;
    // ---- What the initial values read of the run.
    /// The script front end re-read the time declaration: the next stage
    /// starts from the initial values again.
    uint8_t reinitialize_marked = 0;
    // ---- What the steady-state shell and the Newton iteration keep in the run.
    /// The set being solved is solved by Newton's method (its variables and
    /// equations are the active list, `global_ids` and `global_slots`).
    uint8_t nonlinear_set = 0;
    /// The shell's first pass over the sets of the first grid, and the pass
    /// of the equation iteration.
    uint8_t first_pass = 0;
    int32_t iteration_pass = 0;
    /// 1/2 the sum of the squared residual rows of the last residual build.
    double residual_norm = 0;
    /// The constraint values of the current solution (multipliers), from 1.
    DVector constraint_values;
    /// The longest monitor drawing so far, in milliseconds.
    int32_t monitor_time = 0;
    // ---- What the eigensolver leaves for the final plots and files beside
    // the eigenvalues: per mode (entry k, 0 unused) |lambda| ("emag") and the
    // type 'R' real, 'P' or 'M' by the sign of the imaginary part ("etype").
    DVector eigen_magnitudes;
    std::vector<char> eigen_types;

    // ---- Run settings of the stage functions, beside the selector fields.
    /// The error limits the solvers use (-1 until the override check sets
    /// them); `ERRLIM` is the requested one.
    double errlim = -1, xerrlim = -1, terrlim = -1;
    /// The global order and the regrid switch in use (ORDER is `element_order`).
    int32_t order_in_use = 2;
    uint8_t regrid_in_use = 1;
    /// Parameter indices of ERRLIM, XERRLIM, TERRLIM, ORDER, REGRID and
    /// CELL_LIMIT in the global scope; 0 when the script defines none.
    uint16_t magic[6] = {0, 0, 0, 0, 0, 0};
    /// Script name, extension, two blanks and the parse stamp (`run_time_stamp`).
    BString run_header;
    /// Pane numbers of the monitors and plots, the pane and hard-copy
    /// counters, and the count of monitors plus plots.
    NVector monitor_panes, plot_panes;
    int32_t pane_count = 0, hardcopy_count = 0, display_count = 0;
    /// Monitors the run draws (0 in the batch program without HARDMONITOR).
    int32_t monitor_count = 0;
    /// Pane 1 holds the eigenvalue summary.
    uint8_t eigen_summary_pane = 0;
    /// Moving-mesh variable per axis (entries 0 to 2).
    std::vector<int32_t> movevar;
    /// Some variable runs below the global order; per variable (entry k - 1)
    /// its order, coefficients per cell and basis identifier.
    uint8_t mixed_order = 0;
    std::vector<uint8_t> vorder, vcofnum, vbasisid;
    /// "vcofnum" as the solution sets' basis codes (entry v).
    BVector cofnum_codes;
    /// Eigenvectors computed (the larger of SUBSPACE and MODES once sized),
    /// regrids left, the side panel's status bits.
    int32_t subspace_size = 0, regrids_left = 0, status_bits = 0;
    /// The parser objects, made at the first parse and kept for later stages.
    struct ParserRelease {
        void operator()(PDEParserData* data) const;
        void operator()(PDEParser* parser) const;
    };
    /// The script reader's slot of a run without a job (the job keeps its own).
    ScriptRun* script_run_slot = nullptr;
    std::unique_ptr<PDEParserData, ParserRelease> parser_data;
    std::unique_ptr<PDEParser, ParserRelease> parser;
    /// The parser data's material and BC sets, as the OBJ import reads
    /// them; null before the first parse.
    ObjImportSets* obj_import_sets() const;
    /// The run's computational mesh (`mesh` points at it), made by the grid stage.
    struct MeshRelease {
        void operator()(CompMesh* mesh) const;
        void operator()(MeshEvaluation* view) const;
    };
    std::unique_ptr<CompMesh, MeshRelease> comp_mesh;
    std::unique_ptr<MeshEvaluation, MeshRelease> mesh_view;
    /// The speed and stability presets: five switches and `effort` together.
    void prefer_speed();
    void prefer_stability();

    // ---- The plot driver's state: the plot lock (drawing, history sampling
    // and the status mesh), the monitor clock, which group the panel shows,
    // and the spare drawing of the eigenvalue page without a summary.
    Mutex plot_lock;
    int32_t last_monitor_clock = 0;
    uint8_t monitors_shown = 0, plots_shown = 0;
    struct SpareDrawing {
        DrawingTarget* drawing = nullptr;  ///< Owned through the plot drawing maker.
        PlotStyle style{0, 0, 0, 0};
        SpareDrawing() = default;
        SpareDrawing(const SpareDrawing&) = delete;
        SpareDrawing& operator=(const SpareDrawing&) = delete;
        ~SpareDrawing();
    } eigen_page;

private:
    /// The metric's handle when no run slot is given: the problem itself.
    PDEData* self_ = this;
    std::mutex table_error_lock_;  ///< "set_table_error"
    TableError table_error_;
    /// The services of the job that runs this problem (`host`).
    JobHost job_host_{*this};
};
