// The script reader's view of a run, over the objects the run owns.

#include "control/ProblemScriptRun.h"

#include <atomic>

#include "control/Config.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "host/GlobalData.h"
#include "host/Progress.h"
#include "expr/Classifier.h"
#include "expr/Evaluator.h"
#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "expr/TreeScope.h"
#include "plot/TransferFile.h"
#include "runtime/ErrorEntries.h"
#include "runtime/SymTable.h"
#include "expr/ScriptSymbols.h"
#include "runtime/ThreadContext.h"

// The problem gets plain pointers to members of this object, so it must stay at its address while
// the problem uses them. The domain takes its handle from the argument because p_ is declared
// after it and is not bound yet.
ProblemScriptRun::ProblemScriptRun(PDEData& problem)
    : domain(problem.handle, "domain"), p_(problem) {
    p_.definitions = &parameters;
    p_.formulas = &formulas;
    // The analysis and its equations reach the run through the job's slot.
    formulas.bind(problem.handle);
    p_.tables = &tables;
    p_.transfers = &transfers;
    // Transfer files of this run are read by the keyword-block reader.
    transfers.make = [handle = problem.handle] {
        // The handle was captured by value, so a file made later still finds its problem through
        // the job's slot.
        auto t = std::make_unique<TransferFile>();
        t->problem = handle;
        return t;
    };
    p_.bc_table = &bcs;
}

ProblemScriptRun::~ProblemScriptRun() {
    // The problem's pointers must not outlive the objects.
    p_.definitions = nullptr;
    p_.formulas = nullptr;
    p_.tables = nullptr;
    p_.transfers = nullptr;
    p_.bc_table = nullptr;
}

const char* ProblemScriptRun::script_directory() const {
    return p_.job_folder.c_str();
}

ParsePreferences* ProblemScriptRun::preferences() {
    return global_data().preferences;
}

int ProblemScriptRun::current_stage() const {
    return p_.stage;
}

namespace {
std::atomic<SaveCheck> g_save_check{nullptr};
}  // namespace

void set_save_check(SaveCheck check) {
    g_save_check.store(check, std::memory_order_release);
}

// The pointer is loaded once, and that copy is both tested and called, so a removal on another
// thread cannot make it null in between. The acquire pairs with the release in set_save_check.
void ProblemScriptRun::save_open_page(const char* path) {
    // The editor pages belong to the GUI program; the batch program has none.
    if (SaveCheck check = g_save_check.load(std::memory_order_acquire); check && path) check(path);
}

void ProblemScriptRun::set_coded_text(bool on) {
    p_.coded_text = on;
}

symtab* ProblemScriptRun::scopes() {
    return &p_.symbols;
}

SymTable* ProblemScriptRun::global_scope() {
    return p_.global_scope();
}

int ProblemScriptRun::parameter_class(int number) {
    return parameters.value_class_of(number);
}

// An unknown number gives 0, the same as a parameter whose value is 0; parameter_definition tells
// the two apart by returning null.
double ProblemScriptRun::parameter_value(int number) {
    const Tree* definition = parameter_definition(number);
    if (!definition) return 0;
    BorrowedEvaluator ev(::thread_index());
    return ev->eval(definition);
}

bool ProblemScriptRun::parameter_text(int number, BString& out) {
    return parameters.text_of(number, out);
}

// Parameters are numbered from 1: with a count of 3, numbers 1 to 3 are looked up, while 0 and 4
// give null.
const Tree* ProblemScriptRun::parameter_definition(int number) {
    return number >= 1 && number <= parameters.count ? parameters.get(number, 0) : nullptr;
}

int ProblemScriptRun::table_dimension(int table) {
    const Table* t = tables.get(table);
    return t ? t->dimension : 0;
}

bool ProblemScriptRun::table_modified(int table) {
    const Table* t = tables.get(table);
    return t && t->modifier != Table::modifier_none;
}

const BString* ProblemScriptRun::coordinate_name(int axis) {
    if (axis < 1 || axis > 6 || axis > p_.coordinate_list.count) return nullptr;
    return &p_.coordinate_list[axis];
}

// The variables themselves are asked first, then the name list, which also holds the multiplier
// names. With two variables and then one multiplier, number 3 fails the first test and is found in
// the list.
const BString* ProblemScriptRun::variable_name(int number) {
    if (number >= 1 && number <= p_.variable_count &&
        static_cast<size_t>(number) < p_.variables.size()) {
        return &p_.variables[static_cast<size_t>(number)].name;
    }
    if (number >= 1 && number <= p_.variable_name_list.count) {
        return &p_.variable_name_list[number];
    }
    return nullptr;
}

void ProblemScriptRun::add_sum_name(const BString& name) {
    p_.sum_names.append(name);
}

bool ProblemScriptRun::eigenvalue_problem() const {
    return p_.eigen;
}

bool ProblemScriptRun::is_component_name(const BString& name) {
    return domain.regionnames.find(name) != 0 || domain.loops.find_name(name) != 0;
}

// Returns the new variable's number. Callers must add the field variables before the globals,
// since each field variable moves first_global past itself.
int ProblemScriptRun::add_variable(IDRecord* name, const TextLoc& where, bool global) {
    p_.variable_count = p_.variables.append(name, where, global ? 2 : 1);
    p_.variable_name_list.append(name->name);
    // Field variables all come before the globals, so the first global is
    // the one after the newest field variable.
    if (!global) p_.first_global = p_.variable_count + 1;
    if (global) {
        // One slot more than there are globals so far: with two field variables first_global is 3,
        // so the second global, number 4, gives 4 - 3 + 2 = 3 slots. The arrays only grow here,
        // which keeps the entries of earlier globals.
        const size_t slots = static_cast<size_t>(p_.variable_count - p_.first_global + 2);
        if (p_.gvaractive.size() < slots) p_.gvaractive.resize(slots, 0);
        if (p_.gexpliciteq.size() < slots) p_.gexpliciteq.resize(slots, nullptr);
    }
    p_.variables_loc = where;
    return p_.variable_count;
}

bool ProblemScriptRun::has_stages() const {
    return p_.stage_count > 0 || p_.min_staged > 0;
}

const BString& ProblemScriptRun::time_name() {
    return p_.coordinate_list[6];
}

// The flag is set even without a global scope; the default names are then left out.
// set_time_dependent sets the flag alone.
void ProblemScriptRun::make_time_dependent() {
    p_.time_dependent = true;
    SymTable* scope = p_.global_scope();
    if (scope && !p_.metric.time_registered) p_.metric.default_names(*scope);
}

int ProblemScriptRun::classify_value(Tree* tree) {
    if (!tree) return 0;
    Modifier analyzer(p_.handle, analysis_region, p_.stage);
    Classifier classifier(analyzer);
    // The class returned here is dropped; is_constant is the method that uses it.
    classifier.classify_rhs(tree);
    return static_cast<int>(classifier.classify_value(tree));
}

// Searches a tree for a stage value, following parameters into their definitions. Each leaf or
// definition entered adds 1 to the depth, and anything deeper than 64 counts as free of stages, so
// a parameter defined through itself cannot recurse without end.
bool ProblemScriptRun::holds_stage(const Tree* tree, int depth) {
    if (!tree || depth > 64) return false;
    if (tree->op == TreeOp::stageval || tree->op == TreeOp::stageparam) return true;
    if (tree->op == TreeOp::param) {
        // While the optimizer is active, a reference to a parameter is enough, whatever its
        // definition holds.
        if (p_.optimizer.active) return true;
        if (holds_stage(parameter_definition(tree->index), depth + 1)) return true;
    }
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (holds_stage(tree->leaf(i), depth + 1)) return true;
    }
    return false;
}

bool ProblemScriptRun::stage_dependent(const Tree* tree) {
    return holds_stage(tree, 0);
}

void ProblemScriptRun::check_select_override() {
    control_stages().check_select_override(p_);
}

void ProblemScriptRun::set_mesh_moving() {
    p_.moving_mesh = 1;
}

// Callers must go on with the returned tree, not the one they passed in. Whether anything was
// simplified is not reported.
Tree* ProblemScriptRun::simplify(Tree* tree) {
    Modifier analyzer(p_.handle, analysis_region, p_.stage);
    Simplifier simplifier(analyzer);
    bool changed = false;
    // The tree is consumed: when the simplifier stops with an error (a
    // quotient by zero, say) its pieces are freed here.
    TreeScope pieces;
    return simplifier.simplify(pieces.adopt(tree), changed);
}

// No tree at all counts as constant.
bool ProblemScriptRun::is_constant(Tree* tree) {
    if (!tree) return true;
    Modifier analyzer(p_.handle, analysis_region, p_.stage);
    Classifier classifier(analyzer);
    return classifier.classify_rhs(tree) == RHSClass::Constex;
}

// The marks made during the expansion are the result; the expanded tree itself is thrown away.
// Working on a copy leaves the caller's tree as it was.
void ProblemScriptRun::record_parameter_references(Tree* tree) {
    if (!tree) return;
    Modifier analyzer(p_.handle, analysis_region, p_.stage);
    analyzer.mark_references = true;
    Tree* expanded = analyzer.copy_params(Tree::copy(tree));
    Free_Tree(&expanded);
}

double ProblemScriptRun::evaluate(Tree* tree) {
    BorrowedEvaluator ev(::thread_index());
    return ev->eval(tree);
}

// Unlike record_parameter_references, this hands over the caller's own tree and marks no
// references, so callers should continue with the tree returned.
Tree* ProblemScriptRun::expand_parameters(Tree* tree) {
    Modifier analyzer(p_.handle, analysis_region, p_.stage);
    return analyzer.copy_params(tree);
}

double ProblemScriptRun::table_value(const Tree* table, const DPoint3& point) {
    BorrowedEvaluator ev(::thread_index());
    return ev->eval_table(table, &point);
}

// Evaluates the tree with the given values as its arguments, by pushing a call and a frame onto a
// borrowed evaluator and taking both off again afterwards.
double ProblemScriptRun::evaluate_arguments(Tree* tree, const double* values, int count) {
    // One argument frame of the tabulation function (2047), as a call pushes it.
    BorrowedEvaluator ev(::thread_index());
    Evaluator& e = *ev;
    const int depth = e.frames.count + 1;
    e.calls.push(2047);
    e.frames.Resize(depth, depth + 1);
    DVector& row = e.frames[depth];
    row.resize(count, count > 16 ? count : 16);
    // The caller's array starts at 0 and the frame at 1: values 5 and 7 become row[1] = 5 and
    // row[2] = 7.
    for (int i = 1; i <= count; ++i) row[i] = values[i - 1];
    double v = 0;
    try {
        v = e.eval(tree);
    } catch (...) {
        // The evaluator is only borrowed, so the frame and the call must come off before the error
        // travels on, or they would be left behind in it. Passing the current limit keeps the
        // frames' capacity, and the test on the length stops it from going below zero.
        e.frames.Resize(depth - 1, e.frames.limit);
        e.calls.length = e.calls.length > 0 ? e.calls.length - 1 : 0;
        throw;
    }
    e.frames.Resize(depth - 1, e.frames.limit);
    e.calls.length = e.calls.length > 0 ? e.calls.length - 1 : 0;
    return v;
}

// Without a job the name is simply joined to the folder, so the folder must already end in a
// separator: "runs/" and "a.txt" give "runs/a.txt". A null name gives the folder alone. The path
// is filled in even though the result is false.
bool ProblemScriptRun::resolve_file_name(const char* name, BString& path) {
    if (p_.job) return p_.job->resolve_file_name(name, path);
    path.assign((std::string(p_.job_folder.c_str()) + (name ? name : "")).c_str());
    return false;
}

const char* ProblemScriptRun::script_base_name() const {
    return p_.job_name.c_str();
}

void ProblemScriptRun::start_progress(const char* title, int total) {
    Progress::start(p_.page_links[4], title, total);
}

Tree* ProblemScriptRun::find_operator(Tree* tree, int op) {
    Modifier analyzer(p_.handle, analysis_region, p_.stage);
    return analyzer.find_op(tree, static_cast<TreeOp>(op));
}

// Only the name list grows, not variable_count. Variables therefore have to be added first: after
// two variables and a multiplier, a third variable would have number 3 but stand fourth in the
// list.
void ProblemScriptRun::add_multiplier_name(const BString& name) {
    p_.variable_name_list.append(name);
}

int32_t ProblemScriptRun::implicit_edge(int32_t j1, int32_t j2, const Tree* F, uint32_t bits,
                                        const char* name) {
    return domain.edges.make_implicit_edge(j1, j2, F, bits, domain.tolerance, name, p_.handle);
}

int32_t ProblemScriptRun::implicit_segment(int32_t j1, int32_t j2, int32_t traced) {
    return domain.edges.segment_implicit_edge(j1, j2, *domain.edges[traced]);
}

void ProblemScriptRun::retrace_implicit(int32_t traced, int32_t start) {
    // The edge now runs from the last break: its length and box are those of
    // the new trace, or the mesher probes and divides it as the whole curve.
    Edge& e = *domain.edges[traced];
    // The end joint j2 stays as it is, and only the start moves. The box is updated last, once the
    // new trace and start joint are in place.
    e.length = domain.edges.remake_icurve(e.implicit, start, e.j2);
    e.j1 = start;
    e.update_box();
}

void ProblemScriptRun::make_spline_edges(const LVector& joints, const LVector& edges) {
    domain.make_spline_edges(joints, edges);
}

void ProblemScriptRun::filletize() {
    domain.filletize();
}

PDEData* const* ProblemScriptRun::problem_handle() {
    return p_.handle;
}
