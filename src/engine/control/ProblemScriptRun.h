#pragma once
/// The run as the script reader sees it, served by the run's problem object
/// over the objects the run owns: its parameter table, equation analysis,
/// tables, transfer files, REPEAT loops, domain description and
/// boundary-condition table. The problem owns one; the job keeps a slot that
/// points at the current one, since the reader holds it through that slot.

#include <memory>

#include "control/DataTables.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/Formulas.h"
#include "expr/Parameter.h"
#include "script/RepeatStack.h"
#include "expr/BCSetList.h"

class PDEData;

/// The save check of a file about to be read: the GUI program installs one
/// that writes a modified editor of that file first; the batch program has
/// no editors and none. Called on the job thread.
using SaveCheck = void (*)(const char* path);
/// Installs the check (null removes it).
void set_save_check(SaveCheck check);

class ProblemScriptRun : public ScriptRun {
public:
    /// Makes the owned objects and links them into the problem's pointers.
    explicit ProblemScriptRun(PDEData& problem);
    ~ProblemScriptRun() override;

    class Parameter parameters;
    Formulas formulas;
    TableList tables;
    TransferList transfers;
    RepeatStack loops;
    DomainSpec domain;
    BCSetList bcs;
    bool decoding = false;
    bool stage_dependent_text = false;
    bool range_given = false;
    int analysis_region = 0;

    const char* script_directory() const override;
    ParsePreferences* preferences() override;
    int current_stage() const override;
    void save_open_page(const char* path) override;
    void set_coded_text(bool on) override;
    void set_decoding(bool on) override { decoding = on; }
    void set_stage_dependent_text() override { stage_dependent_text = true; }
    symtab* scopes() override;
    SymTable* global_scope() override;
    int parameter_class(int number) override;
    double parameter_value(int number) override;
    bool parameter_text(int number, BString& out) override;
    const Tree* parameter_definition(int number) override;
    int table_dimension(int table) override;
    bool table_modified(int table) override;
    const BString* coordinate_name(int axis) override;
    const BString* variable_name(int number) override;
    RepeatStack& repeat_stack() override { return loops; }
    void add_sum_name(const BString& name) override;
    bool eigenvalue_problem() const override;
    bool is_component_name(const BString& name) override;
    int add_variable(IDRecord* name, const TextLoc& where, bool global) override;
    // The problem's own flag: the equation analysis, print files, exports
    // and restart files read it there.
    bool time_dependent() const override { return p_.time_dependent; }
    bool time_range_given() const override { return range_given; }
    bool has_stages() const override;
    /// A staged time run starts every stage from its initial values.
    void set_staged_time() override { p_.reinitialize_marked = 1; }
    const BString& time_name() override;
    void make_time_dependent() override;
    void set_time_dependent() override { p_.time_dependent = true; }
    void set_time_range_given() override { range_given = true; }
    PDEData& problem_data() override { return p_; }
    int classify_value(Tree* tree) override;
    bool stage_dependent(const Tree* tree) override;
    void check_select_override() override;
    void set_mesh_moving() override;
    void set_analysis_region(int region) override { analysis_region = region; }
    Tree* simplify(Tree* tree) override;
    bool is_constant(Tree* tree) override;
    void record_parameter_references(Tree* tree) override;
    double evaluate(Tree* tree) override;
    Tree* expand_parameters(Tree* tree) override;
    double table_value(const Tree* table, const DPoint3& point) override;
    TableList& table_list() override { return tables; }
    double evaluate_arguments(Tree* tree, const double* values, int count) override;
    TransferList& transfer_list() override { return transfers; }
    bool resolve_file_name(const char* name, BString& path) override;
    const char* script_base_name() const override;
    void start_progress(const char* title, int total) override;
    Tree* find_operator(Tree* tree, int op) override;
    void add_multiplier_name(const BString& name) override;
    DomainSpec& domain_spec() override { return domain; }
    BCSetList& bc_table() override { return bcs; }
    int32_t implicit_edge(int32_t j1, int32_t j2, const Tree* F, uint32_t bits,
                          const char* name) override;
    int32_t implicit_segment(int32_t j1, int32_t j2, int32_t traced) override;
    void retrace_implicit(int32_t traced, int32_t start) override;
    void make_spline_edges(const LVector& joints, const LVector& edges) override;
    void filletize() override;
    PDEData* const* problem_handle() override;

private:
    bool holds_stage(const Tree* tree, int depth);
    PDEData& p_;
};
