// One pass of the script reader and parser over arbitrary bytes (see the header).
#include "ScriptReaderFuzz.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "control/DataTables.h"
#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/BCSetList.h"
#include "expr/Formulas.h"
#include "expr/Parameter.h"
#include "script/RepeatStack.h"
#include "expr/Tree.h"
#include "runtime/BString.h"
#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/SymTable.h"
#include "runtime/TextFile.h"
#include "runtime/TextLoc.h"
#include "runtime/ThreadContext.h"
#include "script/PDEParser.h"
#include "script/PDEParserData.h"
#include "expr/ScriptSymbols.h"

namespace {

/// The run as the reader sees it, with a problem object for the declaring
/// actions; constants evaluate to their literal value, clamped so that no
/// loop runs long.
class FuzzRun : public ScriptRun {
public:
    std::string directory;
    symtab names;
    SymTable* global = nullptr;
    BString time{"T"};

    PDEData pde;
    // The word class is needed because Parameter is also a name kind, used as a value in
    // FuzzParser::reduce, and that hides the class name.
    class Parameter table;
    Formulas formulas;
    bool timedep = false;
    bool range_given = false;
    // problem_handle hands out the address of this pointer, so it has to be a member that lives as
    // long as the run.
    PDEData* pde_slot = &pde;

    FuzzRun() {
        // The global scope must exist before parsing starts, because FuzzParser enters undeclared
        // names into it.
        global = names.nest();
        pde.definitions = &table;
        pde.formulas = &formulas;
    }

    const char* script_directory() const override { return directory.c_str(); }
    int current_stage() const override { return 1; }
    void save_open_page(const char*) override {}
    void set_coded_text(bool) override {}
    void set_decoding(bool) override {}
    void set_stage_dependent_text() override {}
    symtab* scopes() override { return &names; }
    SymTable* global_scope() override { return global; }
    int parameter_class(int number) override { return table.value_class_of(number); }
    double parameter_value(int) override { return 0.0; }
    bool parameter_text(int number, BString& out) override { return table.text_of(number, out); }
    bool is_component_name(const BString&) override { return false; }
    int add_variable(IDRecord* name, const TextLoc&, bool global_variable) override {
        // Entry 0 stays blank so that the number returned is also the index. The first variable
        // raises the size from 1 to 2 and the count to 1, and its record is variables[1].
        if (pde.variables.empty()) pde.variables.resize(1);
        VariableRecord record;
        record.name.assign(name->name);
        record.global = global_variable;
        pde.variables.push_back(record);
        return ++pde.variable_count;
    }
    bool time_dependent() const override { return timedep; }
    bool time_range_given() const override { return range_given; }
    void set_time_dependent() override { timedep = true; }
    void set_time_range_given() override { range_given = true; }
    PDEData& problem_data() override { return pde; }
    PDEData* const* problem_handle() override { return &pde_slot; }
    const char* script_base_name() const override { return "fuzz"; }
    int classify_value(Tree* tree) override {
        return tree && tree->op == TreeOp::treestring ? 7 : 0;
    }
    bool stage_dependent(const Tree*) override { return false; }
    void check_select_override() override {}
    void set_mesh_moving() override {}
    bool has_stages() const override { return false; }
    void set_staged_time() override {}
    const BString& time_name() override { return time; }
    void make_time_dependent() override { timedep = true; }
    void set_analysis_region(int) override {}
    Tree* simplify(Tree* tree) override { return tree; }
    Tree* expand_parameters(Tree* tree) override { return tree; }
    double table_value(const Tree*, const DPoint3&) override { return 0.0; }
    // Every expression counts as constant, and evaluate has a finite value for any tree that is
    // not null.
    bool is_constant(Tree*) override { return true; }
    void record_parameter_references(Tree*) override {}
    TableList tables;
    TableList& table_list() override { return tables; }
    double evaluate_arguments(Tree* tree, const double*, int) override { return evaluate(tree); }
    TransferList transfers;
    TransferList& transfer_list() override { return transfers; }
    // No file the fuzzed scripts name exists.
    bool resolve_file_name(const char* name, BString& path) override {
        // The path is filled in although the answer is false.
        path.assign(name);
        return false;
    }
    void start_progress(const char*, int) override {}

    Tree* find_operator(Tree*, int) override { return nullptr; }
    void add_multiplier_name(const BString&) override {}
    // Operators not handled here count as 1. The clamp applies at every level: the negation of 250
    // first cuts 250 to 100 and then gives -100. A value that is not a number becomes 0, as it
    // would pass through the clamp unchanged.
    double evaluate(Tree* tree) override {
        double x = 1.0;
        if (tree->op == TreeOp::realval) x = tree->val;
        if (tree->op == TreeOp::realzero) x = 0.0;
        if (tree->op == TreeOp::negateop && tree->left) x = -evaluate(tree->left);
        return x != x ? 0.0 : std::clamp(x, -100.0, 100.0);
    }
    const Tree* parameter_definition(int) override { return nullptr; }
    int table_dimension(int) override { return 0; }
    bool table_modified(int) override { return false; }
    const BString* coordinate_name(int axis) override {
        // Without a coordinate system, or for an axis outside 1 to 6, the answer is null and the
        // list is not indexed.
        return pde.metric.system != 0 && axis >= 1 && axis <= 6 ? &pde.coordinate_list[axis]
                                                                : nullptr;
    }
    const BString* variable_name(int number) override {
        // The range is tested first because variable() throws for a number beyond the count, while
        // this query answers null.
        return number >= 1 && number <= pde.variable_count ? &pde.variable(number).name : nullptr;
    }
    RepeatStack& repeat_stack() override { return loops; }
    void add_sum_name(const BString&) override {}
    bool eigenvalue_problem() const override { return true; }
    DomainSpec& domain_spec() override { return domain; }
    BCSetList& bc_table() override { return bcs; }
    /// A curve is an edge without a trace: nothing to cut.
    int32_t implicit_edge(int32_t j1, int32_t j2, const Tree*, uint32_t,
                          const char* name) override {
        return domain.edges.new_edge(j1, j2, name);
    }
    int32_t implicit_segment(int32_t j1, int32_t j2, int32_t) override {
        return domain.edges.new_edge(j1, j2, "");
    }
    void retrace_implicit(int32_t, int32_t) override {}
    void make_spline_edges(const LVector&, const LVector&) override {}
    void filletize() override {}

    DomainSpec domain;
    BCSetList bcs;

    RepeatStack loops;
};

/// Stands in for actions still missing: declares an undeclared name when an
/// expression uses it, as a parameter (action 421), an array (425) or a
/// matrix (426), since the ARRAY and MATRIX definitions are not read yet.
class FuzzParser : public PDEParser {
public:
    // Has to be set before parse(), since the inherited constructors do not take it and reduce
    // follows it for undeclared names.
    FuzzRun* run = nullptr;
    using PDEParser::PDEParser;
    void reduce(int action, int first, int last_offset) override {
        IDRecord* name = data->values.at(first).ident;
        const bool use = action == 421 || action == 425 || action == 426;
        // Only a name whose kind is still Nullid is declared here; one the script has declared
        // keeps its kind and number.
        if (use && name && name->kind == Nullid) {
            name = data->enter_name(*run->global, name);
            name->kind = action == 421 ? Parameter : action == 425 ? ArrayName : MatrixName;
            name->index = static_cast<uint16_t>(run->table.add(name));
            // enter_name may return another record than the one it was given, so the value stack
            // has to point at the declared one before the base class reads it in its own reduce.
            data->values.at(first).ident = name;
        }
        PDEParser::reduce(action, first, last_offset);
    }
};

/// Reports go nowhere: a fuzz run makes millions of them.
FILE* null_stream() {
    // Opened once and shared by the log and the thread's output for the whole process, so millions
    // of passes use a single handle.
    static FILE* stream = std::fopen("/dev/null", "w");
    return stream;
}

void remove_folder() {
    const std::string& folder = fuzz_folder();
    // Both files go first because rmdir removes only an empty folder. Removing inc.pde fails
    // without effect when the last input had no include part.
    std::remove((folder + "main.pde").c_str());
    std::remove((folder + "inc.pde").c_str());
    rmdir(folder.c_str());
}

bool write_file(const std::string& path, std::string_view bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the test so that the file is closed even after a short write. Its
    // result counts too, as buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

/// Splits the input at the first separator line; `include` is empty and
/// `has_include` false when there is none.
void split(std::string_view all, std::string_view& main, std::string_view& include,
           bool& has_include) {
    const std::string_view separator = include_separator;
    has_include = false;
    main = all;
    include = {};
    // The bound includes all.size(), so empty input and the empty piece after a final newline are
    // also looked at. Without a further newline, end is the size and start = end + 1 ends the
    // loop.
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(start, end - start);
        // The carriage return is dropped for the comparison only, so a separator with a Windows
        // line end matches while the script texts keep their bytes.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == separator) {
            // For "a", the separator and "b" on three lines, main becomes "a" with its newline and
            // include becomes "b". A separator that ends the input gives an empty include with
            // has_include true, and an empty inc.pde is then written. Later separator lines stay
            // part of the include text.
            main = all.substr(0, start);
            include = end < all.size() ? all.substr(end + 1) : std::string_view();
            has_include = true;
            return;
        }
        start = end + 1;
    }
}

ReaderOutcome judge(const RTException& e, const std::string& main_path) {
    ReaderOutcome o;
    o.category = e.category;
    o.message = e.message.get() ? e.message.get() : "";
    if (e.location) {
        o.line = e.location->line;
        o.column = e.location->column;
        if (e.location->file) o.file = e.location->file->path.c_str();
    }
    if (e.category == stop_parse && e.location && o.line >= 1 && o.column >= 1) {
        o.verdict = ReaderVerdict::located_error;
    } else if (e.category != stop_parse &&
               o.message.find("Line too long (more than 65519 characters) in file " + main_path) !=
                   std::string::npos) {
        // Read while loading, or when the window slides on in a long script.
        o.verdict = ReaderVerdict::main_line_too_long;
    } else if (e.category == stop_parse) {
        o.verdict = ReaderVerdict::unlocated_error;
    } else {
        // Includes an over-long line in the include file, since the message above must name the
        // main script's path.
        o.verdict = ReaderVerdict::other_error;
    }
    return o;
}

}  // namespace

const std::string& fuzz_folder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel_fuzz_XXXXXX";
        // mkdtemp replaces the six X in place, hence the writable buffer, and creates the folder
        // under a name not yet in use. Nothing can be tested without it, so failure ends the
        // process.
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern + "/";
    }();
    // Registered after the folder string is built, so at exit the removal runs before that string
    // is destroyed and can still read the path.
    static const bool cleaned_up = std::atexit(remove_folder) == 0;
    (void)cleaned_up;
    return folder;
}

ReaderOutcome read_script_input(const uint8_t* data, size_t size) {
    ThreadTable::start();
    // The log is redirected once per process, while the context's output is set again on every
    // pass.
    static const bool quiet = [] {
        set_log_file(null_stream(), false);
        return true;
    }();
    (void)quiet;
    current_context()->out = null_stream();

    const std::string& folder = fuzz_folder();
    const std::string main_path = folder + "main.pde";
    const std::string include_path = folder + "inc.pde";
    std::string_view main_text, include_text;
    bool has_include = false;
    split(std::string_view(reinterpret_cast<const char*>(data), size), main_text, include_text,
          has_include);
    // A file that cannot be written ends the process, because an outcome would be read as a
    // verdict on the reader.
    if (!write_file(main_path, main_text)) std::abort();
    if (has_include) {
        if (!write_file(include_path, include_text)) std::abort();
    } else {
        // An include file left by the previous input would otherwise still be found, and the
        // result would depend on the order of the inputs.
        std::remove(include_path.c_str());
    }

    // Each pass gets a new run, so no names or variables carry over. It is declared before the
    // reader and the parser, which refer to it, and is therefore destroyed after them.
    FuzzRun run;
    run.directory = folder;
    ScriptRun* slot = &run;
    PDEParserData reader(&slot);
    FuzzParser parser(reader);
    parser.run = &run;
    try {
        // Inside the try because loading can already throw, for example on an over-long line;
        // false means the file did not open.
        if (!reader.initialize(main_path.c_str())) {
            ReaderOutcome o;
            o.verdict = ReaderVerdict::other_error;
            o.message = "the main script could not be opened";
            return o;
        }
        // Inputs need not draw a domain: END's BOUNDARIES check is the script
        // tests' business, and would hide everything after it here.
        reader.boundaries_given = true;
        parser.parse();
    } catch (const RTException& e) {
        // The parse was cut short, so what it left on the stacks is released here and in the
        // handler below, before the outcome is made.
        parser.release_stacks();
        return judge(e, main_path);
    } catch (...) {
        parser.release_stacks();
        ReaderOutcome o;
        o.verdict = ReaderVerdict::other_error;
        o.message = "an exception that is no RTException";
        return o;
    }
    // A default outcome has the verdict accepted, with no place and no message.
    return ReaderOutcome{};
}
