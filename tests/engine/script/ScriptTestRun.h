/*
 * Stands in for the engine while script-reader tests run: questions the reader asks are answered
 * from plain members, and the requests it makes are recorded there or counted. Parameter lookups
 * go first to what a test put in the maps and then to the parameter table the parser fills, so a
 * test can either fake a parameter or let a script define it. The tree helpers are small recursive
 * walks, and evaluation shares its argument list with the tabulation call. The free functions
 * build operand trees, split script text into lines and catch the expected error. A scoped guard
 * redirects the thread's output while a test runs.
 */
#pragma once
// A run filled in by the script reader's tests: what the lexer and the parser
// data's helpers ask of the problem, kept in plain members the tests set and read.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "control/Config.h"
#include "host/GlobalData.h"
#include "control/DataTables.h"
#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/RTException.h"
#include "runtime/SymTable.h"
#include "runtime/TextLoc.h"
#include "runtime/ThreadContext.h"
#include "expr/Parameter.h"
#include "script/RepeatStack.h"
#include "expr/ScriptSymbols.h"
#include "expr/BCSetList.h"

// Members are public so that a test can prepare answers before a parse and inspect the records
// after it. Several members hold addresses of other members (`global`, `pde_slot`, the pointers
// inside `pde`), so an instance has to stay where it was built; a copy would still point into the
// first object.
class ScriptTestRun : public ScriptRun {
public:
    std::string directory;
    int stage = 0;
    std::vector<std::string> saved_pages;
    bool coded = false;
    bool decoding = false;
    bool stage_text = false;
    symtab names;
    // Points at the scope that the constructor opens in `names`; `add_parameter` and `add_name`
    // insert there.
    SymTable* global = nullptr;
    // An entry here wins over the parameter table, as do entries in `values`, `texts` and
    // `definitions`; each map is consulted on its own, so a number may be faked in one and real in
    // another.
    std::map<int, int> classes;  ///< Parameter number -> value class.
    std::map<int, double> values;
    std::map<int, std::string> texts;
    std::set<std::string> components;
    std::vector<std::string> variables;
    std::vector<bool> variable_global;
    bool timedep = false;
    bool range_given = false;
    bool stages = false;
    bool staged_time = false;
    BString time{"T"};
    int time_entries = 0;
    int region = -1;
    int simplify_calls = 0;
    int references = 0;
    std::map<int, Tree*> definitions;  ///< Parameter number -> definition (owned).
    std::map<int, int> table_dimensions;
    std::set<int> modified_tables;
    // Stored from index 0 while axes count from 1, so axis 1 is "X" and axis 6 is "T".
    std::vector<BString> coordinate_names{BString("X"), BString("Y"),   BString("Z"),
                                          BString("R"), BString("PHI"), BString("T")};
    BStringVector variable_names;
    RepeatStack loops;
    std::vector<std::string> sum_names;
    bool eigen = false;
    /// The problem object the declaring actions write, with its parameter
    /// table and equation analysis.
    PDEData pde;
    // The `class` keyword is needed because `Parameter` also names an identifier kind, used as the
    // default `kind` of `add_parameter`, and that name hides the type.
    class Parameter table;
    Formulas formulas;
    int select_overrides = 0;  ///< Calls of `check_select_override`.
    bool mesh_moving = false;
    /// The domain the BOUNDARIES section draws and the BC table.
    DomainSpec domain;
    BCSetList bcs;
    /// What the domain calls that come with later domain work received.
    int filletize_calls = 0;
    // Each spline call appends two entries, so call n (from 0) has its joints at index 2n and its
    // edges at 2n + 1.
    std::vector<std::vector<int>> spline_runs;  ///< Joints, then edges, per run.
    /// The trace the next CURVE gets: points and their cumulative lengths.
    std::vector<DPoint2> curve_points;
    std::vector<double> curve_lengths;
    std::vector<double> curve_turning;  ///< Zero turning when shorter.
    std::vector<uint32_t> curve_bits;
    std::vector<int> retraced_from;  ///< Start joint of each re-trace.
    // Plots: the problem's handle and the script's base name.
    PDEData* pde_slot = &pde;
    std::string base_name{"script"};

    // The global scope has to exist before a name can be added, and `pde` has to reach the same
    // table and formulas that the lookups here read; otherwise definitions made by the parser
    // would not be seen by `parameter_value` and its siblings.
    ScriptTestRun() {
        global = names.nest();
        pde.definitions = &table;
        pde.formulas = &formulas;
    }
    ~ScriptTestRun() override {
        // Taken by reference so that `Free_Tree` gets the address of the map's own pointer. Trees
        // placed in `definitions` therefore belong to this object and must not be freed by the
        // test as well.
        for (auto& [number, tree] : definitions) Free_Tree(&tree);
    }

    /// A parameter record in the global scope.
    IDRecord* add_parameter(const char* name, int number, int value_class, double value,
                            const char* text = nullptr, int kind = Parameter) {
        // The hash is handed over along with the name, computed from the same text, so the two
        // must be changed together.
        auto* record = new IDRecord(BString(name), BString(name).hash());
        record->kind = kind;
        // The record keeps only 16 bits, while the maps below use the full `int`; numbers have to
        // stay within 0 to 65535 for the two to agree.
        record->index = static_cast<uint16_t>(number);
        global->insert(record);
        classes[number] = value_class;
        values[number] = value;
        // Without a text no entry is made, so `parameter_text` goes on to ask the table instead of
        // answering with an empty string.
        if (text) texts[number] = text;
        return record;
    }
    // Unlike `add_parameter`, this leaves the class, value and text maps alone, so it suits names
    // that need only a kind and an index.
    IDRecord* add_name(const char* name, int kind, int index = 0) {
        auto* record = new IDRecord(BString(name), BString(name).hash());
        record->kind = kind;
        record->index = static_cast<uint16_t>(index);
        global->insert(record);
        return record;
    }

    const char* script_directory() const override { return directory.c_str(); }
    /// The process's preferences, as run control answers.
    ParsePreferences* preferences() override { return global_data().preferences; }
    int current_stage() const override { return stage; }
    void save_open_page(const char* path) override { saved_pages.emplace_back(path); }
    void set_coded_text(bool on) override { coded = on; }
    void set_decoding(bool on) override { decoding = on; }
    void set_stage_dependent_text() override { stage_text = true; }
    symtab* scopes() override { return &names; }
    SymTable* global_scope() override { return global; }
    int parameter_class(int number) override {
        auto it = classes.find(number);
        return it == classes.end() ? table.value_class_of(number) : it->second;
    }
    /// The value set for the number, else its global definition evaluated.
    double parameter_value(int number) override {
        // A preset value hides the definition completely, even when the script has given the
        // parameter one. Trees in `definitions` are not looked at here; they matter only to
        // `parameter_definition` and what calls it.
        auto it = values.find(number);
        if (it != values.end()) return it->second;
        // Parameter numbers start at 1, so 0 and numbers past `count` are kept away from the
        // table. Such a number, or a parameter with no definition, yields 0.0.
        Tree* definition = number >= 1 && number <= table.count ? table.get(number, 0) : nullptr;
        return definition ? evaluate(definition) : 0.0;
    }
    bool parameter_text(int number, BString& out) override {
        auto it = texts.find(number);
        if (it == texts.end()) return table.text_of(number, out);
        out.assign(it->second.c_str());
        return true;
    }
    // The returned tree stays with the map or the table. A caller that wants to change or keep it
    // must copy it, as `expand_parameters` does.
    const Tree* parameter_definition(int number) override {
        auto it = definitions.find(number);
        if (it != definitions.end()) return it->second;
        return number >= 1 && number <= table.count ? table.get(number, 0) : nullptr;
    }
    // The argument `table` hides the member of the same name, so this is purely a map lookup by
    // number; an unlisted table has dimension 0.
    int table_dimension(int table) override {
        auto it = table_dimensions.find(table);
        return it == table_dimensions.end() ? 0 : it->second;
    }
    bool table_modified(int table) override { return modified_tables.count(table) > 0; }
    const BString* coordinate_name(int axis) override {
        // Once the problem has a nonzero metric system its own list answers, and that list is
        // indexed by the axis itself. Otherwise the default names are used, shifted by one. Axes
        // outside 1 to 6 give null either way.
        if (pde.metric.system != 0 && axis >= 1 && axis <= 6) return &pde.coordinate_list[axis];
        return axis >= 1 && axis <= 6 ? &coordinate_names[static_cast<size_t>(axis - 1)] : nullptr;
    }
    const BString* variable_name(int number) override {
        // Variables declared through `add_variable` come first; `variable_names` only serves
        // numbers beyond them. With two declared variables and three preset names, number 2 comes
        // from `pde` and number 3 from the preset list.
        if (number >= 1 && number <= pde.variable_count) return &pde.variable(number).name;
        return number >= 1 && number <= variable_names.count ? &variable_names[number] : nullptr;
    }
    RepeatStack& repeat_stack() override { return loops; }
    void add_sum_name(const BString& name) override { sum_names.emplace_back(name.c_str()); }
    bool eigenvalue_problem() const override { return eigen; }
    bool is_component_name(const BString& name) override {
        // A lookup result of 0 means the name is absent, so a name counts as soon as the test's
        // set or one of the domain's four name lists has it.
        return components.count(name.c_str()) > 0 || domain.regionnames.find(name) != 0 ||
               domain.loops.find_name(name) != 0 || domain.layernames.find(name) != 0 ||
               domain.sheetnames.find(name) != 0;
    }
    int add_variable(IDRecord* name, const TextLoc&, bool is_global) override {
        variables.emplace_back(name->name.c_str());
        variable_global.push_back(is_global);
        // Index 0 is a filler so that variable numbers match positions: the first declaration
        // resizes to 1, pushes its record to index 1 and returns 1.
        if (pde.variables.empty()) pde.variables.resize(1);
        VariableRecord record;
        record.name.assign(name->name);
        record.global = is_global;
        pde.variables.push_back(record);
        // The count comes from `variables`, which has no filler entry. Both lists must grow
        // together, or the returned number would no longer be the position of the new record.
        pde.variable_count = static_cast<int>(variables.size());
        return pde.variable_count;
    }
    bool time_dependent() const override { return timedep; }
    bool time_range_given() const override { return range_given; }
    // Either the test's flag or what the parsed problem recorded is enough, so a script that
    // declares stages needs no flag.
    bool has_stages() const override { return stages || pde.stage_count > 0 || pde.min_staged > 0; }
    void set_staged_time() override { staged_time = true; }
    const BString& time_name() override { return time; }
    // Counts its calls, whereas `set_time_dependent` sets the same flag without counting;
    // `time_entries` thus tells which of the two the parser used.
    void make_time_dependent() override {
        timedep = true;
        ++time_entries;
    }
    void set_time_dependent() override { timedep = true; }
    void set_time_range_given() override { range_given = true; }
    PDEData& problem_data() override { return pde; }
    // Returns the address of the slot rather than the problem itself, so the slot must live as
    // long as the handle is in use.
    PDEData* const* problem_handle() override { return &pde_slot; }
    /// Strings, points, vectors, complex values, arrays and matrices by their
    /// root; all else scalar. The right-hand-side class: variable when the
    /// tree holds one.
    int classify_value(Tree* tree) override {
        if (!tree) return 0;
        // Set before the switch, so the node is marked whatever its value class turns out to be.
        // The whole tree is searched: `1 + u` is Varex although its left operand is constant.
        tree->rhsclass = holds_variable(tree) ? RHSClass::Varex : RHSClass::Constex;
        switch (tree->op) {
            case TreeOp::treestring:
                return 7;
            case TreeOp::pointval:
                return 8;
            case TreeOp::vector:
                return 1;
            case TreeOp::complexval:
                return 2;
            case TreeOp::addop:
            case TreeOp::subop:
                // A sum or difference has the class of its left operand; the right one is not
                // compared. The recursion also writes `rhsclass` on that left operand, from its
                // own subtree alone.
                return classify_value(tree->left);
            case TreeOp::varrayref:
            case TreeOp::garrayref:
                // Without an index leaf the reference means the whole array (4); with one it picks
                // a single element and is a scalar (0).
                return tree->nleaf == 0 ? 4 : 0;
            case TreeOp::arrayref:
                return 4;
            case TreeOp::matrixref:
                return 5;
            default:
                return 0;
        }
    }
    bool stage_dependent(const Tree* tree) override { return holds_stage(tree); }
    void check_select_override() override { ++select_overrides; }
    void set_mesh_moving() override { mesh_moving = true; }
    void set_analysis_region(int r) override { region = r; }
    // Hands the same tree back, so tests see the expression as the parser built it and can check
    // through the counter that simplification was requested.
    Tree* simplify(Tree* tree) override {
        ++simplify_calls;
        return tree;
    }
    /// Constant unless the tree holds a variable.
    bool is_constant(Tree* tree) override { return !holds_variable(tree); }
    void record_parameter_references(Tree*) override { ++references; }
    /// Constants, sums, differences, products, quotients and negation.
    TableList tables;
    TableList& table_list() override { return tables; }
    // Needs a non-null tree with its operands in place. An operator not handled here gives 1e300,
    // a value large enough to stand out in a test; parameter references are among these, so they
    // must be expanded beforehand.
    double evaluate(Tree* tree) override {
        switch (tree->op) {
            case TreeOp::negateop:
                return -evaluate(tree->left);
            case TreeOp::divop:
                return evaluate(tree->left) / evaluate(tree->right);
            case TreeOp::realzero:
                return 0.0;
            case TreeOp::realval:
                return tree->val;
            case TreeOp::addop:
                return evaluate(tree->left) + evaluate(tree->right);
            case TreeOp::subop:
                return evaluate(tree->left) - evaluate(tree->right);
            case TreeOp::mulop:
                return evaluate(tree->left) * evaluate(tree->right);
            case TreeOp::recipop:
                return 1.0 / evaluate(tree->left);
            case TreeOp::powerop:
                return std::pow(evaluate(tree->left), evaluate(tree->right));
            case TreeOp::fargop: {
                // The low four bits of the index select the argument, counted from 1: index 18
                // gives 18 & 15 = 2, which reads `arguments[1]`. Selector 0, or one past the
                // supplied arguments, gives 1e300 instead of reading outside the vector.
                const size_t k = static_cast<size_t>(tree->index & 15);
                return k >= 1 && k <= arguments.size() ? arguments[k - 1] : 1e300;
            }
            default:
                return 1e300;
        }
    }

    /// Parameter leaves replaced by copies of their definitions, deeply.
    Tree* expand_parameters(Tree* tree) override {
        if (!tree) return tree;
        if (tree->op == TreeOp::param) {
            const Tree* definition = parameter_definition(tree->index);
            if (definition) {
                // The definition is fetched before this, since the lookup needs the node's index.
                // It is then copied because its owner keeps the original, and the copy is expanded
                // in turn for parameters that refer to others. Definitions must not refer back to
                // themselves, or the recursion would not end.
                Free_Tree(&tree);
                return expand_parameters(Tree::copy(definition));
            }
            // A parameter without a definition stays in the tree as a reference.
            return tree;
        }
        // The leaf count decides which operand pointers are followed; each slot is overwritten
        // because the operand may have been replaced.
        if (tree->nleaf >= 1) tree->left = expand_parameters(tree->left);
        if (tree->nleaf >= 2) tree->right = expand_parameters(tree->right);
        if (tree->nleaf >= 3) tree->extra = expand_parameters(tree->extra);
        return tree;
    }
    DomainSpec& domain_spec() override { return domain; }
    BCSetList& bc_table() override { return bcs; }
    /// An edge whose trace is `curve_points` with `curve_lengths` and
    /// `curve_turning`.
    int32_t implicit_edge(int32_t j1, int32_t j2, const Tree*, uint32_t bits,
                          const char* name) override {
        curve_bits.push_back(bits);
        const int32_t n = domain.edges.new_edge(j1, j2, name);
        Edge& e = *domain.edges[n];
        e.shape = edge_implicit;
        RKtrace& trace = e.implicit.tracer;
        // The number of lengths sets the size of the whole trace. With 3 lengths and 1 turning
        // value, all three arrays get 3 entries and the turning of points 2 and 3 is 0.
        const int32_t m = static_cast<int32_t>(curve_lengths.size());
        trace.arcs.create(m, m);
        trace.points.create(m, m);
        trace.turning.create(m, m);
        for (int32_t k = 1; k <= m; ++k) {
            // The trace arrays count from 1 and the test's vectors from 0.
            const size_t i = static_cast<size_t>(k - 1);
            trace.turning[k] = i < curve_turning.size() ? curve_turning[i] : 0.0;
            trace.arcs[k] = curve_lengths[static_cast<size_t>(k - 1)];
            trace.points[k] = curve_points[static_cast<size_t>(k - 1)];
        }
        return n;
    }
    // Creates an unnamed implicit edge but fills no trace, unlike `implicit_edge`.
    int32_t implicit_segment(int32_t j1, int32_t j2, int32_t) override {
        const int32_t n = domain.edges.new_edge(j1, j2, "");
        domain.edges[n]->shape = edge_implicit;
        return n;
    }
    void retrace_implicit(int32_t traced, int32_t start) override {
        // Only the start joint moves; the trace points already stored on the edge are kept.
        domain.edges[traced]->j1 = start;
        retraced_from.push_back(start);
    }
    void make_spline_edges(const LVector& joints, const LVector& edges) override {
        std::vector<int> joint_list, edge_list;
        // `LVector` counts from 1 up to and including `length`; the copies in `spline_runs` count
        // from 0.
        for (int32_t k = 1; k <= joints.length; ++k) joint_list.push_back(joints[k]);
        for (int32_t k = 1; k <= edges.length; ++k) edge_list.push_back(edges[k]);
        spline_runs.push_back(joint_list);
        spline_runs.push_back(edge_list);
    }
    void filletize() override { ++filletize_calls; }

    /// Records the point and answers `table_answer`.
    double table_value(const Tree*, const DPoint3& point) override {
        table_points.push_back(point);
        return table_answer;
    }
    double table_answer = 0.0;
    std::vector<DPoint3> table_points;

    /// Tabulation arguments replace their leaves by value; the rest as `evaluate`.
    double evaluate_arguments(Tree* tree, const double* values, int count) override {
        // Must come before `evaluate`, which reads this list for argument nodes. With values 3 and
        // 5, a node selecting argument 2 evaluates to 5. The list is kept after the call, so a
        // later plain `evaluate` still sees these values.
        arguments.assign(values, values + count);
        ++argument_evaluations;
        return evaluate(tree);
    }
    std::vector<double> arguments;
    int argument_evaluations = 0;
    TransferList transfers;
    TransferList& transfer_list() override { return transfers; }
    /// Names found in `directory` (when relative) exist when the file does.
    bool resolve_file_name(const char* name, BString& path) override {
        std::string full = name;
        // No separator is inserted, so `directory` has to end in a slash. A name starting with a
        // slash is taken as it is, and an empty name stays empty.
        if (!full.empty() && full[0] != '/') full = directory + full;
        // Assigned before the file is tried, so the caller gets the full path even when the answer
        // is false and can use it in a message.
        path.assign(full.c_str());
        FILE* f = std::fopen(full.c_str(), "r");
        if (f) std::fclose(f);
        return f != nullptr;
    }
    const char* script_base_name() const override { return base_name.c_str(); }
    std::vector<std::string> progress_titles;
    void start_progress(const char* title, int) override { progress_titles.emplace_back(title); }

    /// The first node of the operator, depth first in operand order; no
    /// references are followed.
    Tree* find_operator(Tree* tree, int op) override {
        // The node found still belongs to the searched tree, so the caller must not free it. The
        // root is tested before its operands, which makes an outer match win over one nested
        // inside it.
        if (!tree) return nullptr;
        if (tree->code() == op) return tree;
        for (int i = 1; i <= tree->nleaf; ++i) {
            if (Tree* found = find_operator(tree->leaf(i), op)) return found;
        }
        return nullptr;
    }
    std::vector<std::string> multiplier_names;
    void add_multiplier_name(const BString& name) override {
        multiplier_names.emplace_back(name.c_str());
    }

    // Looks for stage nodes only in the tree itself, so a parameter whose definition depends on
    // the stage does not count.
    static bool holds_stage(const Tree* tree) {
        if (!tree) return false;
        if (tree->op == TreeOp::stageval || tree->op == TreeOp::stageparam) return true;
        for (int i = 1; i <= tree->nleaf; ++i) {
            if (holds_stage(tree->leaf(i))) return true;
        }
        return false;
    }
    // Shared by `classify_value` and `is_constant`, so that the right-hand-side class and the
    // constancy answer cannot disagree about what a variable is.
    static bool holds_variable(const Tree* tree) {
        if (!tree) return false;
        if (tree->op == TreeOp::varble || tree->op == TreeOp::globalvar) return true;
        for (int i = 1; i <= tree->nleaf; ++i) {
            if (holds_variable(tree->leaf(i))) return true;
        }
        return false;
    }
};

/// A binary node over two new operands.
inline Tree* binary(TreeOp op, Tree* left, Tree* right) {
    Tree* node = new Tree(op);
    node->left = left;
    node->right = right;
    return node;
}

/// Lines of a text (split at LF) as a source for `TextFileGroup::nest_file`.
inline void script_lines(BStringVector& lines, const std::string& text) {
    lines.create(0, 8);
    size_t start = 0;
    // The `<=` lets a final empty line through: "a\nb\n" gives "a", "b" and "", and an empty text
    // gives one empty line. Since `start` moves past each line end, the loop stops after the piece
    // that reaches the end of the text.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.append(text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

/// The error an action raised; a test failure when it raised none.
inline RTException caught(const std::function<void()>& action) {
    try {
        action();
    } catch (const RTException& e) {
        return e;
    }
    ADD_FAILURE() << "no error was raised";
    return RTException();
}

inline std::string message_of(const RTException& e) {
    // An error without a message gives an empty string, because building a `std::string` from null
    // is undefined.
    return e.message.get() ? e.message.get() : "";
}

/// Keeps the log and the calling thread's output file (error reports,
/// listings) in memory while a test runs.
class QuietThread {
public:
    LogCapture log;
    MemoryFile output;

    // Saves whatever output file was current, so guards may be nested on one thread provided they
    // end in reverse order.
    QuietThread() : saved_(current_context()->out) { current_context()->out = output.get(); }
    // Runs before the members are destroyed, so the context no longer refers to `output` when that
    // file goes away. It must run on the thread that built the guard, since the context is looked
    // up again here.
    ~QuietThread() { current_context()->out = saved_; }
    // A copy would restore the saved file a second time and possibly too early.
    QuietThread(const QuietThread&) = delete;
    QuietThread& operator=(const QuietThread&) = delete;

private:
    FILE* saved_;
};
