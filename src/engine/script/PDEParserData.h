#pragma once
/// The data side of the script parser: the token reader and the script's text
/// files, the LR value stack, the cached keyword hashes, the table of built-in
/// names, and the helpers many semantic actions share. One exists per run and
/// is reused by every parse of that run.

#include <cstdint>
#include <memory>
#include <vector>

#include "control/TableFile.h"
#include "containers/LVector.h"
#include "containers/NVector.h"
#include "containers/UVector.h"
#include "domain/ObjImportSets.h"
#include "expr/TreeVector.h"
#include "runtime/BStringVector.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/TextFile.h"
#include "runtime/TextLoc.h"
#include "script/PDEToken.h"
#include "script/ParseValue.h"
#include "expr/ScriptSymbols.h"
#include "script/TagRows.h"

class EquationGroup;
class DataExport;
class HistoryPlot;
class PDEParser;
class Plot;
class PlotBase;
class PlotTime;
class ScriptRun;
class Transfer;
class Tree;
class symtab;

/// Codes of `PDEParserData::section`, the script section being read.
struct ScriptSection {
    static constexpr int32_t coordinates = 0;  ///< Also TITLE.
    static constexpr int32_t select = 1;
    static constexpr int32_t initial_select = 2;
    static constexpr int32_t definitions = 3;
    static constexpr int32_t variables = 4;
    static constexpr int32_t global_variables = 5;
    static constexpr int32_t equations = 6;
    static constexpr int32_t then_group = 7;  ///< A later equation group.
    static constexpr int32_t finally_group = 8;
    static constexpr int32_t constraints = 10;
    static constexpr int32_t initial_values = 11;
    static constexpr int32_t initial_equations = 12;
    static constexpr int32_t boundaries = 13;
    static constexpr int32_t plots = 14;  ///< Also MONITORS.
    static constexpr int32_t resolve = 15;
};

/// Token codes of the grammar below the keywords that the lexer produces.
struct ScriptToken {
    static constexpr int empty = 0;  ///< An INCLUDE or DECODE without a file name.
    static constexpr int eof = 1;
    static constexpr int identifier = 2;
    static constexpr int integer = 3;
    static constexpr int character = 4;  ///< Any other character; "#" before a non-directive.
    static constexpr int string = 5;
    static constexpr int real = 6;  ///< Also an integer of 2147483648 or more.
    static constexpr int sharp = 8;
    static constexpr int neq = 34;  ///< "<>" or "/=".
    static constexpr int leq = 35;
    static constexpr int geq = 36;
    static constexpr int timesplus = 37;
    static constexpr int timestimes = 38;
    static constexpr int divdiv = 39;
    static constexpr int func_ident = 40;
    static constexpr int ufunc_ident = 41;
    static constexpr int point_ident = 42;
    static constexpr int string_ident = 43;
    // Keywords the expression actions tell apart.
    static constexpr int cell_size = 64;
    static constexpr int deltat = 83;
    static constexpr int ilambda = 123;
    static constexpr int lambda = 130;
    static constexpr int mode = 149;
    static constexpr int rlambda = 181;
    static constexpr int scale_size = 183;
    static constexpr int stage = 191;
    static constexpr int voljac = 223;
};

/// Parser data of one run. Used only by the job thread of its run.
class PDEParserData : public ObjImportSets {
public:
    ParseValueStack values;
    /// Reader of the current text file; its location marks the token being read.
    PDEToken token;
    PDEParser* parser = nullptr;  ///< Not owned. Set by the parser's constructor.
    /// The run's problem slot. Not owned; read at every use.
    ScriptRun* const* problem = nullptr;
    TextFileGroup files;       ///< The script and its include files.
    symtab* scopes = nullptr;  ///< Not owned. The problem's scope stack.
    bool pending = false;      ///< A token read ahead is delivered next.
    int32_t pending_kind = 0;  ///< Its tokenizer kind; its text stays in `token`.
    TextLoc pending_loc;
    /// Number of the last grammar terminal before the keywords.
    int32_t last_special = 0;
    /// Entry k (from 1) is the hash of the name of terminal `last_special` + k.
    UVector keyword_hash;
    PDESymTable builtins;  ///< Built-in functions and constants.
    int32_t section = ScriptSection::coordinates;
    int32_t current_region = 0;  ///< Region whose block is being read; 0 outside.
    int32_t current_layer = 0;   ///< Layer whose block is being read; 0 outside.
    bool require_end = false;    ///< A script ending without END is an error.
    bool in_sum = false;         ///< The summand of a SUM is being read.
    /// SUM headers read in this parse; the number of the latest SUM index.
    int32_t sum_count = 0;
    int32_t error_count = 0;  ///< Syntax errors reported in this parse.

    // COORDINATES, DEFINITIONS and TIME.
    int32_t coord_count = 0;  ///< Coordinate names the COORDINATES statement gave.
    /// Axis letter of a rotational 3-D system ('x' or 'y'); 0 otherwise.
    char rotational = 0;
    int32_t staged_count = 0;  ///< Values of the STAGED definition being read.
    int32_t arg_count = 0;     ///< Arguments of the function definition being read.
    /// Its argument names, from 1. Not owned.
    IDRecord* func_args[11] = {};
    /// The reader of the table statement being read; null otherwise.
    std::unique_ptr<TableReader> table_reader;
    Table* tabulate_table = nullptr;  ///< Not owned. The TABULATE statement's table.
    uint8_t tabulating = 0;           ///< A TABULATE statement is being read.
    /// From a function's name to the end of its definition.
    bool in_function_header = false;
    /// The start of the TIME range has been read.
    bool time_from_given = false;
    /// A derivative with respect to time has been read.
    bool time_derivative_seen = false;
    /// The axis names the COORDINATES statement gave (`coord_count` of them).
    BString coord_names[3];

    // TABULATE statements and ARRAY and MATRIX definitions.
    int32_t tab_count = 0;  ///< Coordinate names of the current TABULATE or FOR range (0 to 3).
    /// Not owned. From 1: the symbols of those names as they were read.
    IDRecord* tab_names[4] = {};
    /// Not owned. From 1: the names' new symbols in the statement's own scope.
    IDRecord* tab_symbols[4] = {};
    /// Scope level pushed by the open TABULATE or FOR range; 0 when none is open.
    int32_t range_scope = 0;
    /// Declared length of the ARRAY being read (rows of a MATRIX); 0 when none.
    int32_t array_length = 0;
    int32_t matrix_columns = 0;  ///< Declared columns of the MATRIX being read; 0 when none.

    // EQUATIONS, CONSTRAINTS and the end of the script (EquationActions.cpp).
    /// Not owned. The equation group equations are added to.
    EquationGroup* group = nullptr;
    int32_t group_number = 0;  ///< Its number in the problem's group list.
    /// Between START_ITERATION and END_ITERATION: a variable may take
    /// further equations.
    bool in_iteration = false;
    /// Entry v (from 1): variable v has an equation in the current EQUATIONS
    /// or INITIAL EQUATIONS section.
    std::vector<uint8_t> has_equation;
    /// The operators of the first, second and third vector component.
    int32_t vector_ops[3] = {167, 168, 169};
    // ---- The BOUNDARIES section: regions, paths and their BC context.
    int32_t current_surface = 0;  ///< Surface selected by SURFACE; 0 none.
    int32_t surface_count = 0;    ///< Extrusion surfaces; 1 in 2-D.
    int32_t current_map = 0;      ///< Periodic map of the next segment; 0 none.
    int32_t current_map_var = 0;  ///< Variable of the MAP being read.
    int32_t current_loop = 0;     ///< Loop of the open path; 0 no path open.
    /// First joint of the open path (or the last NODE POINT), and the joint
    /// where the next segment starts.
    int32_t first_joint = 0, pen_joint = 0;
    bool spline_mode = false;  ///< The open LINE run is a SPLINE...
    LVector spline_joints;     ///< ...through these joints...
    LVector spline_edges;      ///< ...with these edges.
    BString path_label;        ///< Name of the open path's loop and edges.
    bool in_feature = false;   ///< The current region is a FEATURE.
    /// The BOUNDARIES section has been opened (set by its header).
    bool boundaries_given = false;
    /// ARC ANGLE values are degrees; never cleared.
    bool angle_degrees = true;
    /// RECONNECT(ON) came before the coordinates were known.
    bool mesh_control_deferred = false;
    /// Side code of new BC records: 0 in a path, 1 after LAYER or SURFACE
    /// outside a path, 2 after SURFACE inside one.
    int32_t bc_side = 0;
    int32_t pending_point_bcs = 0;      ///< Point BCs waiting for a joint.
    int32_t path_spacing = 0;           ///< Mesh-spacing index of the open path.
    NVector mergbcid;                   ///< Work vector of tag-set merges.
    std::vector<int16_t> merge_layers;  ///< Layers marked MERGE in the open path.
    /// Per surface and variable: path BCs by layer, pending point BCs (row
    /// 1), the region's surface BCs, the global surface BCs and the path's
    /// surface BCs.
    TagRows curbcid, curpvalid, curdurfbcid, gsurfbcid, cursheetbcid;
    /// Mesh-spacing index of the open path per layer and per surface.
    std::vector<int16_t> layerspace, sheetspace;
    BStringVector labels;  ///< LABEL names, their loops, open flags.
    std::vector<int16_t> label_loops;
    std::vector<uint8_t> label_active;
    /// MATERIALS: definitions go to the current material; to the global
    /// defaults (the material sets themselves are `ObjImportSets`).
    bool material_mode = false, default_material = false;
    int32_t current_material = 0;
    bool bc_group_mode = false;  ///< BOUNDARY CONDITIONS definitions go to a group.
    // ---- BC groups, BC statements, periodic maps and the extrusion
    // (BCActions.cpp, ExtrusionActions.cpp).
    /// The BC group entries go to (from 1); the groups are `ObjImportSets`.
    int32_t current_bc_group = 0;
    // PLOTS, MONITORS and HISTORIES (PlotActions.cpp).
    BString work_text;                 ///< Scratch: the text of the symbol last quoted.
    int32_t plot_mode = 0;             ///< 1 in MONITORS, 2 in PLOTS or HISTORIES.
    Plot* current_plot = nullptr;      ///< Not owned. The plot being built.
    PlotBase* current_base = nullptr;  ///< Not owned. Its base.
    /// Not owned. The plot-time entry new plots join; null at each section start.
    PlotTime* current_time = nullptr;
    int32_t vs_count = 0;  ///< VS clauses of the current plot statement.
    /// Expressions of an ELEVATION or export statement and their texts,
    /// expanded when the statement ends.
    treeVECTOR pending_items;
    BStringVector pending_texts;
    BString on_name;  ///< The name of the last ON qualifier with a string.
    /// A SUMMARY of an eigenvalue problem that is neither filed nor the
    /// problem's modal summary: kept until the next one.
    std::unique_ptr<Plot> unfiled_plot;

    // BATCH lists and SELECT (BatchActions.cpp, SelectActions.cpp).
    int32_t batch_line = 0;  ///< Side-panel line that shows the file under test.
    BString batch_folder;    ///< Folder of the list file, with its separator.
    BString debug_name;      ///< The name last read in a DEBUG or PRINT list.

    /// Registers the built-ins and takes the problem's scope stack.
    explicit PDEParserData(ScriptRun* const* problem_slot);
    PDEParserData(const PDEParserData&) = delete;
    PDEParserData& operator=(const PDEParserData&) = delete;
    /// Frees the files, the value stack and the names the lexer made that were
    /// never entered; the scope stack is the problem's.
    ~PDEParserData();

    /// Caches the keyword hashes, clears the pending token and opens the
    /// script (with `source`, its lines stand in for the file) as the only
    /// file; its listing goes to the calling thread's output file. False when
    /// the script cannot be read.
    bool initialize(const char* script_path, const BStringVector* source = nullptr);
    /// Makes the text the next characters the lexer reads.
    void text_prelude(const char* text);

    // Lexer (PDELexer.cpp).
    /// Reads the next token into the record at `position` and returns its code;
    /// with `rescan` re-classifies a plain identifier already there instead.
    int readsymbol(int position, bool rescan);
    /// Reads the file name of an INCLUDE or DECODE directive; false when empty.
    bool get_include_name(BString& name);
    /// Enters a name the lexer made into a scope; the scope then owns it.
    /// Returns the record the scope holds for the name (an existing one wins,
    /// and the record passed is deleted).
    IDRecord* enter_name(SymTable& scope, IDRecord* record);

    // Helpers of the semantic actions.
    /// 1, or "Duplicated Domain component Name: %s\n" when a loop, region,
    /// layer or surface already has the name.
    int uniquename(const BString& name, const TextLoc& where);
    /// Declares the value's identifier a variable (global in GLOBAL VARIABLES);
    /// returns its number.
    int newvar(ParseValue& value, const TextLoc& where);
    /// "No Time Range Has been Specified" for a time-dependent problem without one.
    void tcheck(const TextLoc& where);
    /// Makes the problem time-dependent (first use of time).
    void set_timedep(const TextLoc& where);
    /// Value of a constant tree, or "A Constant value is required". The tree
    /// is replaced by its simplified form; without `keep` that is freed and
    /// the pointer nulled.
    double constize(Tree*& tree, const TextLoc& where, bool keep);
    /// The same on a record's `tree` and `loc`.
    double constize(ParseValue& value, bool keep);
    /// For an array of variables (kinds VariableArray, GlobalArray): the
    /// element "%s_%d" named by the constant index, which also replaces the
    /// name's `ident`; null for any other kind.
    IDRecord* indexed_var(ParseValue& name, ParseValue& index);
    /// Whether a copy of the tree is constant, storing its value in `result`
    /// when it is; a null tree is constant and leaves `result` alone.
    bool if_constant(const Tree* tree, double& result);

    // Coordinates, predefined names and definitions (ScriptDefinitions.cpp).
    /// The COORDINATES statement (at `statement`): the system named by
    /// `system` with the `count` names given (upper-cased here); "SECTION
    /// OUT OF ORDER", "BAD COORDINATE SPECIFIER", "Duplicate coordinate name".
    void dometric(ParseValue& statement, ParseValue& system, BString* names, int count);
    /// Builds the coordinate system on the first call (later calls only
    /// settle the stage count).
    void build_coords();
    /// A predefined name (the time coordinate, R, THETA, STARTTIME, ENDTIME,
    /// ERRLIM, XERRLIM, TERRLIM, VERSION): true with its tree in the result's
    /// `tree` (and for numbers the value in `real`); false for any other.
    bool default_names(ParseValue& result, IDRecord* name, const TextLoc& where);
    /// N = COMPLEX ( R , I ): R takes over N's variable, I is the next one.
    void complexvars(ParseValue& name, ParseValue& real_part, ParseValue& imaginary_part);
    /// N = VECTOR ( components ): `count` component records; a component
    /// written as a number stays absent.
    void vectorvar(ParseValue& name, ParseValue* const* components, int count);
    /// A name unknown to DEFINITIONS inside a region block: the tree is made
    /// constant, and false is returned; the caller reports the name.
    bool regional_select(ParseValue& name, IDRecord* record, Tree*& tree);
    /// The constant value of the tree, marking the problem's geometry staged
    /// when the tree depends on the stage. The tree is freed and nulled.
    double stageize(Tree*& tree, const TextLoc& where);
    double stageize(ParseValue& value);
    double stageize_tree(Tree*& tree);
    /// Parameters that geometric values read before an optimisation
    /// statement depend on (directly or through their definitions).
    std::vector<int32_t> geometry_params;
    /// At the end of the script: a MINIMIZE or MAXIMIZE that varies one of
    /// `geometry_params` makes the geometry staged, so that every step of
    /// the search meshes its own domain.
    void note_optimised_geometry();

    // TABULATE statements (TableActions.cpp).
    /// Enters a TABULATE or FOR coordinate name into the statement's own scope
    /// as tabulation argument `tab_count`; inside TABULATE the table also
    /// depends on what the name stands for.
    void tabulation_arg(ParseValue& name);
    /// name = TABULATE ... : e. The expression is taken; `modifier` may be null.
    void process_tabulate(ParseValue* modifier, ParseValue& table, Tree* expression);
    /// name = TABULATE ... : LIST ( values ).
    void process_tabulatelist(ParseValue* modifier, ParseValue& table, ParseValue& list);
    /// name = TABULATE ... : LIST ( rows ).
    void process_tabulategrid(ParseValue* modifier, ParseValue& table, ParseValue& rows);
    /// Pops the scope of an open TABULATE or FOR range (after it is read or
    /// after an error), keeping a held lookahead off its names.
    void close_range_scope();

    // TRANSFER and RESTART (TransferActions.cpp).
    /// Reads the transfer file at `path` for the statement `v` into a new
    /// transfer of the run's list; `slot`, when given, is the mesh-transfer
    /// slot the transfer takes, and `time_flag` says the file's time is taken
    /// over. True on success, with v's `integer` the transfer number. Reader
    /// errors are script errors placed in the file; with `quiet` they are
    /// logged instead, the slot cleared and false returned.
    bool transferer(ParseValue& v, const char* path, Transfer** slot, bool time_flag, bool quiet);

    // Equations and the end of the script (EquationActions.cpp).
    /// Adds the equation left - right (located at the right side) for
    /// variable v to the current group, wrapped in the component operator
    /// `op` when not 0. With `copy` the records' trees are copied and stay
    /// theirs, else they are taken. With `vector` the equation must be a
    /// vector. Errors at `where`.
    void nexteq(int v, ParseValue& left, ParseValue& right, const TextLoc& where, int op, bool copy,
                bool vector);
    /// Stores the tree as equation `equation` and binds it to variable v,
    /// the current group and the time-derivative mark. Takes the tree.
    void defeq(Tree* tree, int v, int equation);
    /// The closing checks at the END keyword (the value of <end_key>): time
    /// range, BOUNDARIES, open REPEAT loops.
    void endup(ParseValue& end);
    // Regions and the BOUNDARIES section (RegionActions.cpp).
    /// Opens the section: surfaces, the BC context and the domain's vectors.
    void boundstart(const TextLoc& where);
    /// A region header of the kind (`RegionKind`); returns its number.
    int nextregion(int kind, const ParseValue& header);
    /// Closes the current region: its surface tag sets.
    void endregion();
    /// The check that every parameter declared without a value is defined
    /// in every included region, made once the whole script is read: a
    /// MINIMIZE or MAXIMIZE after BOUNDARIES still gives such a parameter its
    /// value. Errors stand at the region's header.
    void check_region_definitions();
    /// The same check for region n.
    void check_region(int32_t n);
    /// The variable number of a name that must be a variable (Variable,
    /// VariableArray, ComplexVariable, VectorVariable), else "The name of a
    /// VARIABLE is required".
    int forcevar(const ParseValue& name);
    /// One RECONNECT keyword (case ignored).
    void mesh_control(const BString& word);
    /// The default set of RECONNECT(ON) outside regions, once the
    /// coordinates are known.
    void mesh_control_defaults();
    /// A definition inside a MATERIALS entry (the tree is taken); false when
    /// no material entry is open.
    bool material_define(ParseValue& name, Tree*& tree);
    /// Empties the materials and the BOUNDARIES context, for a new parse.
    void reset_boundaries();
    /// Clears the BC context for a new region or periodic map.
    void reset_bc_context();
    /// BCs given in SURFACE blocks before any region become every region's.
    void global_surface_bcs();

    // Boundary paths and segments (PathActions.cpp, BoundaryBCs.cpp).
    /// "Negative Radius is Illegal in Cylindrical Geometry." for a point on
    /// the wrong side of the axis.
    void check_joint(const double* point, const TextLoc& where);
    /// The joint at the point (an existing one within tolerance), located.
    int32_t path_joint(const double* point, const TextLoc& where);
    /// Files the signed edge in the path's loop and the open labels, marks
    /// it, and attaches the BCs and spacings in force.
    void log_seg(int32_t edge, const TextLoc& where);
    /// The BC, spacing and merge steps of `log_seg`.
    void log_seg_bcs(int32_t edge, const TextLoc& where);
    /// The BC index for variable c in the path (or surface) context.
    void setbc(int c, int index, const TextLoc& where);
    /// Pending point BCs become the joint's tag set.
    void apply_pointbcs(int32_t joint);
    /// BC records of the kind for the variable's numbers, set in the path
    /// (or surface) context; the value tree (null for none) is taken.
    /// Errors at the value's place, or at `where`.
    void applybc(int kind, const IDRecord* variable, Tree* value, const TextLoc& where) override;
    /// New point-BC records (side code 3) for the variable's numbers, waiting
    /// for the next joint; the value tree is taken.
    void pointbc(int kind, const IDRecord* variable, Tree* value);
    /// A new periodic map of the coordinate maps (taken; null ones are the
    /// coordinate leaves) carrying every variable with the factor `sign`;
    /// resets the BC context and returns the map's number.
    int new_periodic(Tree* x, Tree* y, Tree* z, const TextLoc& where, double sign);
    /// Frees the BC groups.
    void reset_bc_groups();

    // The EXTRUSION and ROTATION sections (ExtrusionActions.cpp).
    /// Opens the section; a sign (+1 PERIODIC, -1 ANTIPERIODIC) makes the
    /// z-periodic map.
    void extrux(int sign, const ParseValue& keyword);
    /// Appends a surface (the function is taken); returns its number.
    int addsheet(Tree* function, const BString& name, const TextLoc& where);
    void addlayer(const BString& name);
    /// A rotation surface at the angle (radians; both trees taken), after
    /// the surfaces inserted so that no step exceeds 0.9 pi; its number.
    int add_rotation_surface(Tree* function, Tree* angle, const BString& name,
                             const TextLoc& where);
    /// LINE LIST(xs, ys) and LINE LIST(m): points from arrays or a matrix.
    void bdryarray(ParseValue& xs, ParseValue& ys, const TextLoc& where);
    void bdrymatrix(ParseValue& matrix, const TextLoc& where);
    /// FILLET (32) or BEVEL (64) of the size at the pen.
    void bevlet(uint32_t kind, double size, const TextLoc& where);
    /// LABEL and ENDLABEL.
    void start_loopalias(const BString& name);
    void end_loopalias(const BString& name);

    /// The scope declarations enter: the innermost one below the scopes of
    /// open REPEAT loops, so that a name a loop body declares outlives the
    /// loop (its parameter record and trees point at the name).
    SymTable& definition_scope();

    // Shared messages.
    /// "Undefined Name: %s\n" at the value's location.
    [[noreturn]] void undefined_name(const ParseValue& value);
    [[noreturn]] void undefined_name(const IDRecord* name, const TextLoc& where);
    /// "Wrong Number of Arguments".
    [[noreturn]] void wrong_arguments(const TextLoc& where);
    /// Gives the value's tree the angle unit `target` (4 degrees, 8
    /// radians), an unmarked tree first taking the unit `fallback`.
    void convert_angle(ParseValue& value, int target, int fallback);
    /// Fit item of the call's argument x over region `region`, with the
    /// selector name when given; $call's tree becomes the item's node at x.
    /// Returns the item number.
    int make_integral_is(ParseValue& call, ParseValue& x, int region, const BString* name, int op);
    /// The same with two or three selector names, in order.
    int make_integral_ss(ParseValue& call, ParseValue& x, const BString& s, const BString& t,
                         int op);
    int make_integral_sss(ParseValue& call, ParseValue& x, const BString& s, const BString& t,
                          const BString& u, int op);
    /// A boundary-position item named by the string `name`, the point as operand.
    void make_posop(ParseValue& call, ParseValue& name, Tree* point, int op);

    /// Takes over the text for a String Ref tree, which names its text
    /// without owning it: the text lives as long as the parser data, that is
    /// as long as the run.
    const BString* keep_text(BString& text);
    /// Before a scope is deleted: a lookahead the parser holds that names a
    /// record of it is given a fresh, undeclared record of the same name,
    /// which its re-reading then classifies.
    void forget_names(const SymTable& scope);

    // Text joiners for messages and labels.
    /// out := name "(" argument ")".
    static void join_call(BString& out, const char* name, const char* argument);
    /// out := name "." member.
    static void join_member(BString& out, const char* name, const char* member);

    // Plot helpers (PlotActions.cpp).
    /// A new plot base in the problem's list, prepared for a statement at
    /// `where`; it becomes `current_base`.
    PlotBase* new_plotbase(int points, const TextLoc& where, int flag);
    /// Refuses, at `where`, point counts of a base that the plot mesh of a
    /// plot of that kind could not hold.
    void check_plot_points(const PlotBase& base, int32_t plot_kind, const TextLoc& where);
    /// Files a plot, monitor or history in the problem's lists and the
    /// current plot time; returns its number. "No Plot Time Specified" in a
    /// time-dependent problem without one; in the GUI program "Too many plot
    /// panes." above 1999 (the plot stays filed).
    int list_plot(Plot* plot, const TextLoc& where);
    /// The export form: the export list, no limit.
    int list_plot(DataExport* plot, const TextLoc& where);
    int list_history(HistoryPlot* history, const TextLoc& where);
    /// A new plot-time entry, made `current_time`; returns its number.
    int new_plottime();
    /// The current plot's expressions, titles and names := the one each.
    void start_plotlist(Tree* tree, const BString& text, const BString& name);
    /// Base, expressions and matrix check of a contour or surface plot.
    void plot2d_spec(Tree* f, Tree* g, const BString& name, const TextLoc& where);
    /// CONTOUR, FIELDMAP or SURFACE of the expression record `f`.
    void start_2d_plot(ParseValue& first, ParseValue& f);
    /// Adds one expression to the current plot, expanded by its value class.
    void list_plot_arg(Tree* e, const BString& name);
    /// Adds the point record as a history point.
    void nextat(ParseValue& point);

    // Plot qualifier helpers (PlotQualifiers.cpp).
    /// A picture keyword (PNG, SVG, JPG, JPEG, EMF, EPS, without case) sets
    /// that picture's size (the constant of `size`) and pen; 0. Otherwise 1
    /// and nothing changes.
    int exportmods(const BString& name, ParseValue& size, int pen);
    /// Adds a REPORT line to the current plot and returns its index; with
    /// `strip` parentheses enclosing the whole text are dropped.
    int repstr(const BString& text, bool take_text, bool strip);
    /// The current base's plot plane := z = 0 with the x and y axes.
    void flatplot();

    /// The run's problem; an internal error when the slot is empty.
    ScriptRun& run() const;
    /// Integer part of a value, saturated to the 32-bit range (NaN gives 0).
    static int integer_part(double x);

private:
    /// Keyword, built-in or script name: the record's code, `ident` and `text`.
    void classify(ParseValue& value, const BString& name);
    /// Code of a one-character token (two-character operators, the period
    /// rule, directives); -1 to go on reading.
    int character(ParseValue& value);
    /// Handles the word after "#"; returns a code to deliver, or -1 to go on reading.
    int directive(ParseValue& value);
    /// Opens an INCLUDE (decode false) or DECODE file; -1 to go on reading, 0 for no name.
    int include(ParseValue& value, bool decode);
    /// Reports a tokenizer error at the place given (the code is reset first).
    void check_token_error(const TextLoc& where);
    /// The reader follows the current file of `files`.
    void bind_reader() { token.loc.file = files.current_file; }
    /// Deletes the names the lexer made that no action entered.
    void free_loose_names();

    /// Names the lexer made for undeclared identifiers. Owned until entered.
    std::vector<IDRecord*> loose_names_;
    /// Texts of String Ref trees (`keep_text`).
    std::vector<std::unique_ptr<BString>> texts_;
};
