#pragma once
/// The run as the script reader sees it: the few members and services of the
/// run's problem object that the lexer and the parser data's shared helpers
/// read or write. The run's problem object implements it; tests fill it in
/// themselves. Everything here is used on the job thread of the run only.

#include <cstdint>

class BCSetList;
class BString;
class DomainSpec;
struct DPoint3;
class LVector;
class IDRecord;
class ParsePreferences;
class PDEData;
class RepeatStack;
class SymTable;
class TableList;
class TransferList;
class TextLoc;
class Tree;
class symtab;

/// Abstract view of one run's problem for the script front end. The reader
/// holds it through the run's slot, so a problem re-created by run control is
/// seen at the next call.
class ScriptRun {
public:
    ScriptRun() = default;
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;
    virtual ~ScriptRun() = default;

    // Files and stages.
    /// Folder of the script, ending in its separator; "" when it has none.
    virtual const char* script_directory() const = 0;
    /// The stage being run (the value "$STAGE" stands for).
    virtual int current_stage() const = 0;
    /// The user's preferences as a parse reads and sets them; null when the
    /// process keeps none (no notices are given then).
    virtual ParsePreferences* preferences() { return nullptr; }
    /// Asks the GUI to save an editor page that holds this path before the
    /// reader opens it; the batch program does nothing.
    virtual void save_open_page(const char* path) = 0;
    /// The script holds coded text (reports then print no definition texts).
    virtual void set_coded_text(bool on) = 0;
    /// Text is being read through the decoder.
    virtual void set_decoding(bool on) = 0;
    /// A file name depends on the stage (a staged parameter in an include name).
    virtual void set_stage_dependent_text() = 0;

    // Names.
    /// The problem's scope stack of script names. Not owned by the caller.
    virtual symtab* scopes() = 0;
    /// The problem's global scope (scope 1 of `scopes`); null before it exists.
    virtual SymTable* global_scope() = 0;

    // Parameters of the DEFINITIONS section, by parameter number.
    /// Value class of the parameter's definition (7 string, 8 point, 9 not yet known).
    virtual int parameter_class(int number) = 0;
    /// The parameter's region-0 definition evaluated by the problem's evaluator.
    virtual double parameter_value(int number) = 0;
    /// The string of a string parameter; false (out untouched) for any other.
    virtual bool parameter_text(int number, BString& out) = 0;
    /// The definition a parameter has outside regions (the compartment-0 one
    /// when given); null when it has none. Not owned.
    virtual const Tree* parameter_definition(int number) = 0;

    // Tables, by table number.
    /// Number of coordinates of the table (1 to 3); 0 for no such table.
    virtual int table_dimension(int table) = 0;
    /// A SMOOTH, BLOCK or SPLINE modifier was applied to the table.
    virtual bool table_modified(int table) = 0;

    // Names that expression leaves carry. The names are the problem's and
    // outlive the trees that point at them.
    /// Name of coordinate `axis` (1 to 6); null when it has none.
    virtual const BString* coordinate_name(int axis) = 0;
    /// Name of variable `number`; null when there is none.
    virtual const BString* variable_name(int number) = 0;

    // REPEAT loops and SUM indices.
    /// The problem's open REPEAT loops.
    virtual RepeatStack& repeat_stack() = 0;
    /// Appends the name of a new SUM index to the problem's list of SUM
    /// names; the k-th SUM of the script is entry k.
    virtual void add_sum_name(const BString& name) = 0;

    // Eigenvalues.
    /// The problem asks for eigenvalue modes (SELECT MODES).
    virtual bool eigenvalue_problem() const = 0;

    // Domain.
    /// Whether a loop, region, layer or surface of the domain has this name.
    virtual bool is_component_name(const BString& name) = 0;

    // Variables.
    /// Appends a variable to the problem's variable list (global when `global`,
    /// else a field variable), counts it, sizes the global-activity flags,
    /// records its name and the last-variable number; returns its number.
    virtual int add_variable(IDRecord* name, const TextLoc& where, bool global) = 0;

    // Time.
    virtual bool time_dependent() const = 0;
    /// A TIME range has been read.
    virtual bool time_range_given() const = 0;
    /// A stage count above 0 or staged values.
    virtual bool has_stages() const = 0;
    /// Records that time is used in a staged problem: every stage (or
    /// optimisation trial) then starts again from the initial values.
    virtual void set_staged_time() = 0;
    /// Name of the time coordinate.
    virtual const BString& time_name() = 0;
    /// Marks the problem time-dependent and enters the time coordinate and its
    /// derivative operator through the coordinate metric.
    virtual void make_time_dependent() = 0;
    /// Marks the problem time-dependent only (TIME FROM, the time name used):
    /// the time coordinate is entered by whoever names it.
    virtual void set_time_dependent() = 0;
    /// Records that the TIME section has given the start of the range.
    virtual void set_time_range_given() = 0;

    // The problem object's members the declaring actions write.
    /// The run's problem object; its metric, parameter table, variable
    /// records, equation analysis and TIME values.
    virtual PDEData& problem_data() = 0;
    /// Classifies the tree (right-hand-side class, then value class) and
    /// returns its value class (0 Scalar ... 8 Point).
    virtual int classify_value(Tree* tree) = 0;
    /// Whether the tree depends on the stage: it holds a staged value or a
    /// staged parameter, following parameter and fit references, or while an
    /// optimisation is active any parameter.
    virtual bool stage_dependent(const Tree* tree) = 0;
    /// Reads ERRLIM, XERRLIM, TERRLIM, ORDER, REGRID and CELL_LIMIT from the
    /// script into the run settings (`Control::check_select_override`).
    virtual void check_select_override() = 0;
    /// Sets the moving flag of the problem's computational mesh.
    virtual void set_mesh_moving() = 0;

    // Constant evaluation (the expression analyser, simplifier, classifier and
    // evaluator of the problem).
    /// Region whose regional definitions the analyser and evaluator take.
    virtual void set_analysis_region(int region) = 0;
    /// The simplified tree; the tree passed is consumed.
    virtual Tree* simplify(Tree* tree) = 0;
    /// Scans and classifies the tree; true when its value is a constant.
    virtual bool is_constant(Tree* tree) = 0;
    /// Adds the parameters the tree refers to, with their dependencies, to the
    /// parameter table's reference list.
    virtual void record_parameter_references(Tree* tree) = 0;
    /// The tree's value by the problem's evaluator.
    virtual double evaluate(Tree* tree) = 0;
    /// The tree with parameter definitions and user-function calls substituted
    /// for the analysis region (`Modifier::copy_params`); the tree is consumed.
    virtual Tree* expand_parameters(Tree* tree) = 0;
    /// The value of a `tableval` tree at the point (`Evaluator::eval_table`).
    virtual double table_value(const Tree* table, const DPoint3& point) = 0;
    /// The run's tables (the run owns them).
    virtual TableList& table_list() = 0;

    // Tabulated expressions, transfer files and the restart file.
    /// The tree's value with the tabulation arguments 1..count (the argument
    /// leaves of function 2047) bound to the values: one argument frame of
    /// the problem's evaluator, its counters reset afterwards.
    virtual double evaluate_arguments(Tree* tree, const double* values, int count) = 0;
    /// The run's transfer files (the run owns them).
    virtual TransferList& transfer_list() = 0;
    /// The job thread's lookup of a file the script names: the full path in
    /// `path` (relative names resolved against the script's folder, the job's
    /// output folder first when output is consolidated); whether it exists.
    virtual bool resolve_file_name(const char* name, BString& path) = 0;
    /// The script's name without folder and extension.
    virtual const char* script_base_name() const = 0;
    /// Starts the job's progress gauge with a title and a step count.
    virtual void start_progress(const char* title, int total) = 0;

    // Equations and constraints.
    /// The first node of the operator in the tree, following parameter and
    /// fit references (`Modifier::find_op`); null when there is none. Not owned.
    virtual Tree* find_operator(Tree* tree, int op) = 0;
    /// Appends a name to the problem's list of variable names without
    /// declaring a variable: the name a constraint's multiplier is reported under.
    virtual void add_multiplier_name(const BString& name) = 0;
    // The domain the BOUNDARIES section draws, and the boundary conditions.
    /// The problem's domain description.
    virtual DomainSpec& domain_spec() = 0;
    /// The boundary-condition table of the equation analysis.
    virtual BCSetList& bc_table() = 0;
    /// `EdgeList::make_implicit_edge` on the domain with the run's problem:
    /// the curve F = 0 traced from joint j1 to j2 (bits: 16 ADAPT, 32 CURVE,
    /// the BY directions 1, 2, 4, 8); the signed edge number.
    virtual int32_t implicit_edge(int32_t j1, int32_t j2, const Tree* F, uint32_t bits,
                                  const char* name) = 0;
    /// `EdgeList::segment_implicit_edge`: an edge along the traced edge's
    /// curve from joint j1 to j2; its number.
    virtual int32_t implicit_segment(int32_t j1, int32_t j2, int32_t traced) = 0;
    /// `EdgeList::remake_icurve`: the traced edge traced again from joint
    /// `start` to its end joint, and starting there.
    virtual void retrace_implicit(int32_t traced, int32_t start) = 0;
    /// `Domain::make_spline_edges` of one SPLINE run.
    virtual void make_spline_edges(const LVector& joints, const LVector& edges) = 0;
    /// `Domain::filletize` at the end of the BOUNDARIES section.
    virtual void filletize() = 0;
    // Plots.
    /// The run's problem slot: the handle the plot records keep.
    virtual PDEData* const* problem_handle() = 0;
};
