/*
 * Turns a problem's definitions into the trees its solution needs, and answers questions about
 * regions and activity for that analysis. A Formulas object is bound to a problem slot, receives
 * initial values, and then analyze_eq checks the parameters for recursion and runs the build
 * stages in a fixed order. Results go partly into the object and partly into the shared PDEData,
 * where the common subexpressions and fit lists live. The free functions at the end read the same
 * problem and fall back to permissive answers when no domain is available.
 */
#include "expr/Formulas.h"

#include <cstdio>
#include <string>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "expr/Fit.h"
#include "expr/FormulasWork.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "expr/MeshRunLink.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/SymTable.h"
#include "runtime/ThreadContext.h"
#include "expr/Parameter.h"
#include "expr/ScriptSymbols.h"
#include "expr/BCSetList.h"

Formulas::Formulas() = default;

Formulas::Formulas(PDEData** problem) {
    bind(problem);
}

Formulas::~Formulas() {
    Free_Tree(&initial_lambda);
}

void Formulas::bind(PDEData** problem) {
    pde = problem;
    equations.pde = problem;
    // analyze_eq uses this index to find the listing stream, so the object should be bound on the
    // thread that will run the analysis.
    thread = static_cast<int16_t>(thread_index());
    modifier_ = std::make_unique<Modifier>(problem, 0, 0);
}

Modifier& Formulas::modifier() {
    // Covers a default-constructed object that was never bound; once made, the modifier is reused.
    if (!modifier_) modifier_ = std::make_unique<Modifier>(pde, 0, 0);
    return *modifier_;
}

PDEData& Formulas::problem() const {
    PDEData* p = pde ? *pde : nullptr;
    if (!p) uncle("NO PROBLEM FOR FORMULAS");
    return *p;
}

void Formulas::common(Tree* tree) {
    PDEData& p = problem();
    if (!p.CSE || !tree) return;
    // Marking has to come first, because linking collects the marked subtrees into the problem's
    // shared list.
    Tree::mark_common(tree, tree);
    Tree::link_common(tree, p.common_subexpressions);
}

void Formulas::define_initial_value(int variable, Tree* tree, int derivative) {
    if (variable < 1) {
        // The function takes over the tree, so it is freed before the error is raised.
        Free_Tree(&tree);
        uncle("BAD INITIAL VALUE VARIABLE");
    }
    treeVECTOR& slots = derivative ? initial_rates : initial_values;
    if (variable > slots.count) {
        // Capacity grows in steps of 8: from 8, variable 17 needs 24. The count itself becomes
        // exactly the variable number.
        int capacity = slots.capacity;
        while (capacity < variable) capacity += 8;
        slots.resize(variable, capacity);
    }
    slots.set(variable, tree);
    // A given rate marks its variable for the initial-value code.
    PDEData* p = pde ? *pde : nullptr;
    if (derivative && p && variable < static_cast<int>(p->variables.size()))
        p->variables[variable].initial_rate = 1;
}

void Formulas::set_initial_lambda(Tree* tree) {
    // The old tree is freed before the new one is stored, so the tree already held must not be
    // passed in again.
    Free_Tree(&initial_lambda);
    initial_lambda = tree;
}

void Formulas::set_nonlinear(Equation& equation) {
    equation.nonlinear = 1;
}

void Formulas::set_nonlinear(int variable) {
    for (int i = 1; i <= equations.count; ++i) {
        Equation& e = equations.at(i);
        if (e.variable == variable) set_nonlinear(e);
    }
}

int Formulas::analyze_eq() {
    const int32_t start = GlobalData::timer_ms(0);
    PDEData& p = problem();
    if (!pde) uncle("NO PROBLEM FOR FORMULAS");
    // Coded text is never listed.
    const bool debug = !p.coded_text && p.debug_formulas;
    // A second stage recomputes every tree into the same slots.
    p.common_subexpressions.length = 0;
    if (class Parameter* table = p.definitions) {
        // A positive result packs the offending parameter into the low 16 bits and its compartment
        // into the next 16: 0x20005 is parameter 5 in compartment 2. The error is placed at that
        // compartment's tree, else at the record's definition, else it carries no position.
        const int failed = table->param_dependencies();
        if (failed > 0) {
            const int number = failed & 0xffff;
            const int compartment = (failed >> 16) & 0xffff;
            const ParameterRecord& record = table->record(number);
            std::string text = "Recursive Definition of ";
            if (record.ident) text += record.ident->name.c_str();
            const Tree* where = table->get(number, compartment);
            if (!where) where = record.definition;
            if (where) Parse_Error(where->where, text.c_str());
            Parse_Error(text.c_str());
        }
    }
    FILE* listing = current_context(thread)->out;
    if (debug && listing) print_listing_header(listing);
    lock_params();
    build_fits(debug);
    build_equations(debug);
    build_globals(debug);
    summarize_equations();
    build_bcs(debug);
    summarize_bcs();
    build_constraints(debug);
    build_init(debug);
    // Runs after the equation, boundary, constraint and initial-value builders, so that the set is
    // closed over what they have put into it.
    close_dependencies(p.equation_fits);
    tag_movable_points();
    build_plots(debug);
    summarize_plots();
    // Fits are shared only after every builder has run, including the plots.
    if (p.CSE) cse_fits();
    summarize_fits();
    if (listing) {
        print_closing(listing);
        if (process_switches().timing) {
            std::fprintf(listing, "Timing: Total FORMULA processing %d ms\n",
                         GlobalData::timer_ms(start));
        }
    }
    return 1;
}

void Formulas::close_dependencies(NVector& set) {
    Fit::close_dependencies(problem(), set);
}

// ---- The domain as the analysis sees it.

const Domain* formulas_domain(const PDEData& problem) {
    // An extruded problem is analysed on the 3-D domain its mesh was made
    // from: its regions are the cells' regions and its faces carry the
    // surface, layer and sidewall conditions.
    if (problem.dimension == 3 && problem.domain3d) return problem.domain3d.get();
    const MeshRunLink& link = mesh_run_link();
    return link.domain_spec ? link.domain_spec(problem) : nullptr;
}

int formulas_region_count(const PDEData& problem) {
    const Domain* domain = formulas_domain(problem);
    return domain ? domain->regions.count : problem.region_count;
}

bool formulas_included(const PDEData& problem, int region) {
    // Without a domain every region counts as included, whereas formulas_void then reports none as
    // void. With one, region must be a valid index, as it is not checked.
    const Domain* domain = formulas_domain(problem);
    if (!domain) return true;
    return domain->regions[region]->kind == includereg;
}

bool formulas_void(const PDEData& problem, int region) {
    const Domain* domain = formulas_domain(problem);
    if (!domain) return false;
    const Region* r = domain->regions[region];
    return r->kind == voidreg || r->layervoid;
}

bool formulas_active(const PDEData& problem, int variable, int region) {
    // A variable or region outside the activity table counts as active, so an empty table
    // restricts nothing.
    if (variable < 0 || variable >= static_cast<int>(problem.varactive.size())) return true;
    const std::vector<uint8_t>& row = problem.varactive[variable];
    if (region < 0 || region >= static_cast<int>(row.size())) return true;
    return row[region] != 0;
}

const BStringVector& formulas_motion_lists(const PDEData& problem, NVector& list) {
    // Overwrites the caller's list with the three mover numbers, stored from index 1.
    list.resize(3, 3);
    for (int c = 1; c <= 3; ++c) list[c] = static_cast<uint16_t>(problem.movers[c]);
    return problem.variable_name_list;
}

Tree* formulas_motion_convert(const PDEData& problem, Modifier& m, Tree* tree) {
    // Callers must go on with the returned tree: it is the original when nothing moves, and the
    // modifier's result otherwise.
    if (!problem.MOVING) return tree;
    NVector movers;
    const BStringVector& names = formulas_motion_lists(problem, movers);
    return m.motion_convert(tree, movers, names);
}

int formulas_field_count(const PDEData& problem) {
    return problem.field_count();
}
