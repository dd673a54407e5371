// The EQUATIONS and INITIAL EQUATIONS sections with their groups, tags and
// iteration blocks, CONSTRAINTS, the RESOLVE and FRONT clauses, the
// optimisation statement and the end of the script. Nothing here analyses an
// equation: each is stored as the tree left - right for the equation analysis.
#include <algorithm>
#include <memory>
#include <string>

#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "expr/Equation.h"
#include "expr/EquationGroup.h"
#include "expr/FitList.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/SymTable.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "expr/Parameter.h"
#include "script/ParseValue.h"
#include "script/RepeatStack.h"
#include "expr/ScriptSymbols.h"
#include "script/ActionHelpers.h"

using script_actions::problem_of;
using script_actions::take;

namespace {

/// Group types of the equation sections.
constexpr int primary_group = 1;
constexpr int then_type = 2;
constexpr int finally_type = 4;
constexpr int initial_type = 8;

/// Grammar codes of the optimisation keywords.
constexpr uint32_t maximize_keyword = 144;
// optexpr compares these codes with the keyword's code from the parser, so they must stay in step
// with the grammar.
constexpr uint32_t minimize_keyword = 145;

/// Stages run on until the optimiser ends the run: 2^28 - 1.
constexpr int32_t optimization_stages = 268435455;

/// Frees a tree when an error unwinds past it.
struct TreeDeleter {
    void operator()(Tree* t) const { Free_Tree(&t); }
};
using OwnedTree = std::unique_ptr<Tree, TreeDeleter>;

Formulas& formulas_of(PDEParserData& data) {
    PDEData& problem = problem_of(data);
    if (!problem.formulas) uncle("NO EQUATION ANALYSIS FOR THE SCRIPT");
    return *problem.formulas;
}

class Parameter& table_of(PDEData& problem) {
    if (!problem.definitions) uncle("NO PARAMETER TABLE FOR THE SCRIPT");
    return *problem.definitions;
}

/// Every variable without an equation again, one entry per variable (from 1).
void reset_has_equation(PDEParserData& data) {
    // Variables count from 1 and entry 0 is unused, so three variables need four entries. A
    // negative count is treated as zero.
    const size_t size = static_cast<size_t>(std::max(0, problem_of(data).variable_count)) + 1;
    if (data.has_equation.size() != size) data.has_equation.resize(size);
    std::fill(data.has_equation.begin(), data.has_equation.end(), 0);
}

bool equation_given(const PDEParserData& data, int v) {
    // A number outside the list answers false, so callers may ask before the list has been sized.
    return v >= 1 && static_cast<size_t>(v) < data.has_equation.size() && data.has_equation[v];
}

/// Appends a group of the type and makes it current; the group list holds
/// nine, so a tenth section is refused at its header.
int open_group(PDEParserData& data, int type, const TextLoc& header) {
    PDEData& problem = problem_of(data);
    EquationGroupList& groups = problem.group_list;
    // The limit is tested before add, so a refused section leaves the group list and the current
    // group as they were.
    if (groups.count >= EquationGroupList::most_groups) {
        Parse_Error(header, "Too many Equation Groups (at most 9)");
    }
    data.group_number = groups.add(type);
    // nexteq adds to the group through this pointer, while defeq writes group_number into the
    // equation. Both must name the same group.
    data.group = &groups.at(data.group_number);
    return data.group_number;
}

/// The steps EQUATIONS, LAGRANGIAN EQUATIONS and EULERIAN EQUATIONS share.
void primary_header(PDEParserData& data, ParseValue* v) {
    data.build_coords();
    data.section = ScriptSection::equations;
    PDEData& problem = problem_of(data);
    problem.equation_groups.push_back(open_group(data, primary_group, v[1].loc));
    data.time_derivative_seen = false;
    // Cleared for each primary section; lagrangian_header sets it again after this function
    // returns.
    problem.lagrangian = false;
    reset_has_equation(data);
}

bool group_is_empty(const PDEParserData& data) {
    return !data.group || data.group->DoVars.length == 0;
}

/// An integral, or a sum or difference of integrals.
bool integral_sum(const Tree* t) {
    if (!t) return false;
    switch (t->op) {
        case TreeOp::areaint:
        case TreeOp::volint:
        case TreeOp::surfint:
        case TreeOp::bdryint:
            return true;
        case TreeOp::addop:
        case TreeOp::subop:
            // Both sides must qualify, so a volume integral minus a boundary integral passes,
            // while an integral plus a constant or a multiple of an integral does not.
            return integral_sum(t->left) && integral_sum(t->right);
        default:
            return false;
    }
}

/// The fit list of the run.
FitList& fits_of(PDEParserData& data) {
    return formulas_of(data).fits;
}

/// Simplified and classified (right-hand-side class, then value class).
Tree* prepared(PDEParserData& data, Tree* tree) {
    ScriptRun& run = data.run();
    tree = run.simplify(tree);
    run.classify_value(tree);
    return tree;
}

void push_item(PDEParserData& data, ParseValue& clause, int number) {
    FitItem* item = fits_of(data).item(number);
    // find_or_add can return an item from an earlier clause. Such an item keeps the location it
    // was first given.
    if (item && !item->where.file) item->where = clause.loc;
    // The number stays in the clause's value, where resolve_on looks for the item that a selector
    // belongs to.
    clause.integer = number;
}

/// The name of a MINIMIZE or MAXIMIZE parameter made an optimised parameter
/// defined as its constant value: the start value, or once the optimiser has
/// started, its current value. Returns the parameter's slot.
int optimized_parameter(PDEParserData& data, ParseValue* v, int last) {
    TRACE("PDEParserActions::optimize_parameter");
    ParseValue& name = v[1];
    IDRecord* record = name.ident;
    if (!record) uncle("OPTIMIZED PARAMETER WITHOUT A NAME");
    PDEData& problem = problem_of(data);
    class Parameter& table = table_of(problem);
    if (record->kind == Nullid) {
        // Below open REPEAT scopes, so the name outlives them with its record.
        record = data.enter_name(data.definition_scope(), record);
        name.ident = record;
        const int number = table.add(record);
        record->kind = Parameter;
        record->index = static_cast<uint16_t>(number);
    }
    if (record->kind != Parameter) {
        // The trees stand at the odd positions from 3 to last: start and step, and for the bounded
        // form also the two limits. They are freed before the error is raised.
        for (int k = 3; k <= last; k += 2) Free_Tree(&v[k].tree);
        Parse_Error(name.loc, "Bad Identifier Class");
    }
    const int number = record->index;
    const double start = data.constize(v[3], false);
    const double step = data.constize(v[5], false);

    ParameterRecord& parameter = table.record(number);
    parameter.optimised = 1;
    auto& declared = problem.declared_params;
    // The optimiser supplies the value, so a name declared without one no longer counts as waiting
    // for a definition.
    declared.erase(std::remove(declared.begin(), declared.end(), number), declared.end());

    OptimizerRecord& optimizer = problem.optimizer;
    int slot = 0;
    double value = start;
    if (optimizer.started) {
        // On a later parse nothing is registered again and the start in the script is passed over.
        // A parameter started at 2 whose trial value is now 2.3 is defined as 2.3.
        slot = optimizer.slot_of(number);
        // The simplex was built over the parameters of the first parse.
        if (slot == 0) uncle("OPTIMIZED PARAMETER NOT REGISTERED");
        value = optimizer.values[slot];
    } else {
        // The five lists grow together, so one slot number finds a parameter's value, step and
        // bounds. Slot 0 is kept free to mean "not registered".
        slot = optimizer.parameters.push(number);
        optimizer.values.push(start);
        optimizer.steps.push(step);
        // Without bounds in the script the limits are so wide that they do not restrict the
        // search. The bounded form overwrites them afterwards.
        optimizer.lower.push(-1e300);
        optimizer.upper.push(1e300);
    }
    parameter.value_class = 0;
    record->set_value(new Tree(v[3].loc, value));
    // The record and the table each own their tree, so the constant is built twice.
    table.define(number, 0, 0, new Tree(v[3].loc, value));
    return slot;
}

}  // namespace

// ---------------------------------------------------------------------------
// Equation headers and groups.

void PDEParserActions::equations_header(PDEParserData& data, ParseValue* v) {
    primary_header(data, v);
}

void PDEParserActions::lagrangian_header(PDEParserData& data, ParseValue* v) {
    primary_header(data, v);
    // This must follow primary_header, which clears the flag.
    problem_of(data).lagrangian = true;
}

void PDEParserActions::eulerian_header(PDEParserData& data, ParseValue* v) {
    primary_header(data, v);
    problem_of(data).lagrangian = false;
}

void PDEParserActions::initial_equations_header(PDEParserData& data, ParseValue* v) {
    data.build_coords();
    data.section = ScriptSection::initial_equations;
    // These groups are listed apart from the main equations. The fresh marks below let a variable
    // have an initial equation as well as an ordinary one.
    problem_of(data).initial_groups.push_back(open_group(data, initial_type, v[1].loc));
    reset_has_equation(data);
}

void PDEParserActions::then_group(PDEParserData& data, ParseValue* v) {
    data.time_derivative_seen = false;
    // A group that follows another needs equations before it. The test runs before open_group
    // makes the new, still empty, group current.
    if (group_is_empty(data)) Parse_Error(v[2].loc, "Empty Equation List");
    if (data.run().eigenvalue_problem()) {
        Parse_Error(v[2].loc, "'THEN' equations are illegal\nin eigenvalue problems");
    }
    PDEData& problem = problem_of(data);
    const int number = open_group(data, then_type, v[2].loc);
    problem.equation_groups.push_back(number);
    // A THEN group opened inside an iteration block belongs to the block too, behind the group
    // that start_iteration recorded. The marks in has_equation are not cleared here, so outside an
    // iteration a variable solved earlier cannot be solved again.
    if (data.in_iteration) problem.iteration_groups.push_back(static_cast<uint8_t>(number));
    data.section = ScriptSection::then_group;
}

void PDEParserActions::finally_group(PDEParserData& data, ParseValue* v) {
    data.time_derivative_seen = false;
    if (group_is_empty(data)) Parse_Error(v[2].loc, "Empty Equation List");
    data.section = ScriptSection::finally_group;
    problem_of(data).equation_groups.push_back(open_group(data, finally_type, v[2].loc));
}

void PDEParserActions::second_equal(PDEParserData&, ParseValue* v) {
    Parse_Error(v[2].loc, "Second Equal Sign\nDid you omit an equation tag?");
}

void PDEParserActions::start_iteration(PDEParserData& data, ParseValue*) {
    data.in_iteration = true;
    // The group current at this point is the first of the block. While in_iteration is set, nexteq
    // also accepts more than one equation for a variable.
    problem_of(data).iteration_groups.push_back(static_cast<uint8_t>(data.group_number));
}

void PDEParserActions::end_iteration(PDEParserData& data, ParseValue*) {
    data.in_iteration = false;
}

// ---------------------------------------------------------------------------
// Equations.

void PDEParserData::nexteq(int v, ParseValue& left, ParseValue& right, const TextLoc& where, int op,
                           bool copy, bool vector) {
    TRACE("PDEParserData::nexteq");
    // Iteration groups may solve for the same variable again; elsewhere the second equation is
    // refused before its sides are taken.
    if (equation_given(*this, v) && !in_iteration) {
        Parse_Error(where, "This Variable already has an associated Equation");
    }
    ScriptRun& r = run();
    PDEData& problem = r.problem_data();
    // The equation is stored as one expression that has to be zero: "a = b" becomes a - b. The
    // owner frees it when one of the checks below raises an error.
    OwnedTree tree(new Tree(TreeOp::subop, right.loc));
    // A copy leaves the sides for the next component; otherwise they are taken from the parser
    // values for good.
    tree->left = copy ? Tree::copy(left.tree) : take(left);
    tree->right = copy ? Tree::copy(right.tree) : take(right);
    // The class is taken before the component operator is wrapped around the tree, so the checks
    // below judge the equation as it was written.
    const int value_class = r.classify_value(tree.get());
    if (vector && value_class != static_cast<int>(ValueClass::Vector)) {
        Parse_Error(tree.get(), "Using a scalar equation to define a vector variable");
    }
    // Solved for a scalar, a vector's components have no one residual:
    // the run refined without end on errors of 1e39.
    if (!vector && (value_class == static_cast<int>(ValueClass::Vector) ||
                    value_class == static_cast<int>(ValueClass::CxVector) ||
                    value_class == static_cast<int>(ValueClass::Tensor))) {
        Parse_Error(tree.get(), "Using a vector equation to define a scalar variable");
    }
    // An op of 0 stores the difference as it is. The complex and vector forms pass the operator
    // that selects their part.
    if (op != 0) tree.reset(Tree::wrap(tree.release(), static_cast<TreeOp>(op)));
    if (!group) uncle("EQUATION OUTSIDE AN EQUATION GROUP");

    VariableRecord& variable = problem.variable(v);
    ++problem.equation_count;
    // The type is 2 for a global variable and 1 for the others; constraint adds its equations with
    // type 3.
    const int number = formulas_of(*this).equations.add(variable.global ? 2 : 1);
    // A moving variable's divergence of its own gradient: the gradient
    // applies to the velocity of the coordinate it moves.
    if (variable.move_coord != 0 && r.find_operator(tree.get(), op_code(TreeOp::vdiv))) {
        Tree* gradient = r.find_operator(tree.get(), op_code(TreeOp::grad));
        Tree* leaf = gradient ? gradient->left : nullptr;
        // The change is made when the gradient is directly that of the variable being solved for;
        // a gradient of another expression stays as written.
        if (leaf && leaf->op == TreeOp::varble && leaf->index == v) {
            Tree* rate = new Tree(TreeOp::deriv, leaf->where);
            rate->dc1 = 6;
            // The leaf is moved under the derivative, not copied, and the gradient then points at
            // the derivative. Each node keeps a single owner.
            rate->left = leaf;
            gradient->left = rate;
        }
    }
    // The tree leaves its owner here, after the last check that could raise an error in this
    // function.
    defeq(tree.release(), v, number);
    group->add(v, number, time_derivative_seen);
    has_equation[static_cast<size_t>(v)] = 1;
}

void PDEParserData::defeq(Tree* tree, int v, int equation) {
    PDEData& problem = run().problem_data();
    EquationList& equations = formulas_of(*this).equations;
    equations.set_tree(equation, tree);
    Equation& record = equations.at(equation);
    record.variable = v;
    // Both the group and the time mark come from the parser's current state, so defeq must run
    // before the tagged or untagged action clears time_derivative_seen.
    record.group = static_cast<uint32_t>(group_number);
    record.timedep = time_derivative_seen ? 1 : 0;
    // The variable is marked and never unmarked here: one equation with a time derivative is
    // enough to make it time dependent.
    if (time_derivative_seen) problem.variable(v).time_dependent = 1;
    if (has_equation.size() <= static_cast<size_t>(v)) has_equation.resize(v + 1, 0);
    has_equation[static_cast<size_t>(v)] = 1;
}

void PDEParserActions::untagged_equation(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::untagged_equation");
    // Without a tag the equation can belong to just one variable, so the short form is accepted
    // when exactly one is declared.
    if (problem_of(data).variable_count != 1) {
        Parse_Error(v[1].loc,
                    "Each equation must identify its primary variable\n with the prefix "
                    "'variable_name :'");
    }
    if (equation_given(data, 1)) Parse_Error(v[1].loc, "Too Many Equations");
    data.nexteq(1, v[1], v[2], v[1].loc, 0, false, false);
    // The mark is cleared after the equation is stored, so that a time derivative in this one does
    // not count for the next.
    data.time_derivative_seen = false;
}

void PDEParserActions::tagged_equation(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::tagged_equation");
    const IDRecord* tag = v[1].ident;
    const TextLoc& where = v[1].loc;
    ParseValue& left = v[2];
    ParseValue& right = v[3];
    const int kind = tag ? tag->kind : Nullid;
    // Every part but the last takes copies, so the sides stay as parsed
    // until the last part takes them over.
    switch (kind) {
        case Variable:
        case Global:
            data.nexteq(tag->index, left, right, where, 0, false, false);
            break;
        // A complex variable takes two consecutive numbers, the real part first. The first call
        // copies the sides and the second takes them.
        case ComplexVariable:
            data.nexteq(tag->index, left, right, where, op_code(TreeOp::realpart), true, false);
            data.nexteq(tag->index + 1, left, right, where, op_code(TreeOp::imagpart), false,
                        false);
            break;
        case VectorVariable: {
            int slots[3];
            int count = 0;
            for (int slot = 1; slot <= 3; ++slot) {
                // Components that are not in use have a zero entry. A nonzero entry is the
                // variable number of that component.
                if (tag->component_flags[slot] != 0) slots[count++] = slot;
            }
            for (int k = 0; k < count; ++k) {
                const int slot = slots[k];
                // With components 1 and 3 in use, slots holds 1 and 3 and count is 2: the first
                // pass copies the sides and the second takes them. Slots count from 1, while
                // vector_ops counts from 0.
                data.nexteq(tag->component_flags[slot], left, right, where,
                            data.vector_ops[slot - 1], k + 1 < count, true);
            }
            break;
        }
        default:
            Parse_Error(where, "The name of a VARIABLE is required");
    }
    // Cleared once all the parts are stored, since each part has to see whether the equation
    // contained a time derivative.
    data.time_derivative_seen = false;
}

namespace {

bool tag_allowed(const PDEParserData& data) {
    const int s = data.section;
    return s == ScriptSection::equations || s == ScriptSection::then_group ||
           s == ScriptSection::finally_group || s == ScriptSection::initial_equations;
}

}  // namespace

void PDEParserActions::equation_tag(PDEParserData& data, ParseValue* v) {
    if (!tag_allowed(data)) Parse_Error(v[2].loc, "This construct is not allowed here");
}

void PDEParserActions::indexed_equation_tag(PDEParserData& data, ParseValue* v) {
    if (!tag_allowed(data)) Parse_Error(v[5].loc, "This construct is not allowed here");
    // When the name and index do not give a variable, the index tree is freed before the error.
    if (!data.indexed_var(v[1], v[3])) {
        Free_Tree(&v[3].tree);
        Parse_Error(v[1].loc, "Variable Array name required");
    }
}

void PDEParserActions::check_equations(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::check_equations");
    // Initial equations may cover some of the variables; the main equations must cover every one.
    if (data.section == ScriptSection::initial_equations) return;
    ScriptRun& run = data.run();
    const int count = problem_of(data).variable_count;
    for (int k = 1; k <= count; ++k) {
        // The first variable without an equation ends the parse. Equations in THEN and FINALLY
        // groups count as well, because those headers leave the marks in place.
        if (equation_given(data, k)) continue;
        const BString* name = run.variable_name(k);
        const std::string message = std::string("Variable ") + (name ? name->c_str() : "") +
                                    " is not associated with any Equation.";
        Parse_Error(v[1].loc, message.c_str());
    }
}

// ---------------------------------------------------------------------------
// Constraints, RESOLVE and FRONT.

void PDEParserActions::constraints_header(PDEParserData& data, ParseValue*) {
    data.section = ScriptSection::constraints;
}

void PDEParserActions::constraint(PDEParserData& data, ParseValue* v, int at) {
    TRACE("PDEParserActions::constraint");
    ParseValue& left = v[at];
    ParseValue& right = v[at + 1];
    // The test is on the left side alone; the right side is stored as it was parsed.
    if (!integral_sum(left.tree)) {
        Parse_Error(left.loc, "Only Integrals may be constrained");
    }
    Tree* tree = new Tree(TreeOp::subop, right.loc);
    tree->left = take(left);
    tree->right = take(right);
    EquationList& equations = formulas_of(data).equations;
    const int number = equations.add(3);
    equations.set_tree(number, tree);
    PDEData& problem = problem_of(data);
    problem.constraint_equations.push_back(number);
    ++problem.constraint_count;
    // The multiplier is named after the running count, so the first constraint gives Cx1 and the
    // second Cx2. The count must be raised before the name is built.
    const std::string name = "Cx" + std::to_string(problem.constraint_count);
    data.run().add_multiplier_name(BString(name.c_str()));
}

void PDEParserActions::resolve_single(PDEParserData& data, ParseValue* v) {
    const int number = fits_of(data).find_or_add(take(v[2]), 0, op_code(TreeOp::resolfun), 0.0);
    problem_of(data).resolve_items.push_back(number);
    // The clause remembers the item, so that selectors following it can be attached by resolve_on.
    push_item(data, v[1], number);
    data.section = ScriptSection::resolve;
}

void PDEParserActions::resolve_weighted(PDEParserData& data, ParseValue* v) {
    // The weight is simplified and classified before the pair is looked up, so the list compares
    // and stores the prepared form.
    Tree* weight = prepared(data, take(v[3]));
    const int number =
        fits_of(data).find_or_add_pair(take(v[2]), weight, op_code(TreeOp::resolfun));
    problem_of(data).resolve_items.push_back(number);
    push_item(data, v[1], number);
    data.section = ScriptSection::resolve;
}

void PDEParserActions::resolve_on(PDEParserData& data, ParseValue* v, int at) {
    FitItem* item = fits_of(data).item(v[1].integer);
    if (!item) uncle("RESOLVE SELECTOR WITHOUT ITS ITEM");
    // The list of selectors is created at the first one; an item without selectors never gets a
    // list.
    if (!item->selector_names.items) item->selector_names.create(0, 1);
    item->selector_names.append(v[at].text);
}

void PDEParserActions::front_pair(PDEParserData& data, ParseValue* v) {
    Tree* second = prepared(data, take(v[3]));
    const int number = fits_of(data).find_or_add_pair(take(v[2]), second, op_code(TreeOp::Frontop));
    // Front items share the fit list with the RESOLVE items but are listed separately, by number.
    problem_of(data).front_items.push_back(number);
    push_item(data, v[1], number);
}

// ---------------------------------------------------------------------------
// Optimisation.

void PDEParserActions::optexpr(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::optexpr");
    const uint32_t keyword = v[1].code;
    if (keyword != maximize_keyword && keyword != minimize_keyword) {
        Parse_Error(v[1].loc, "Illegal optimization");
    }
    PDEData& problem = problem_of(data);
    OptimizerRecord& optimizer = problem.optimizer;
    Tree* objective = take(v[2]);
    // The optimiser is driven through the stage mechanism, so the stage count is set to a number
    // that a run does not reach by itself.
    optimizer.active = true;
    problem.stage_count = optimization_stages;
    // The time was read before the stages were known: every trial of a time
    // run must still start from the initial values.
    if (data.run().time_dependent()) data.run().set_staged_time();
    optimizer.maximize = keyword == maximize_keyword;
    // The search minimises, so a maximum is sought as the minimum of the negated objective.
    if (optimizer.maximize) objective = Tree::wrap(objective, TreeOp::negateop);
    // An objective from an earlier statement or parse is freed before the new one takes its place.
    Free_Tree(&optimizer.objective);
    optimizer.objective = objective;
}

void PDEParserActions::optimize_parameter(PDEParserData& data, ParseValue* v) {
    optimized_parameter(data, v, 5);
}

void PDEParserActions::optimize_parameter_bounded(PDEParserData& data, ParseValue* v) {
    // The parameter is registered first, since its slot is needed to place the bounds. The 9 makes
    // an error free the two limits along with start and step.
    const int slot = optimized_parameter(data, v, 9);
    const double low = data.constize(v[7], false);
    const double high = data.constize(v[9], false);
    OptimizerRecord& optimizer = problem_of(data).optimizer;
    optimizer.lower[slot] = low;
    optimizer.upper[slot] = high;
    // A script that is parsed again reaches this with the same slot, so it is added once.
    optimizer.bounded.push_unique(slot);
}

// ---------------------------------------------------------------------------
// The end of the script.

void PDEParserActions::end_key(PDEParserData& data, ParseValue* v) {
    problem_of(data).end_loc = v[1].loc;
    // END without a number leaves 0 in its value, while end_key_number passes on the one given.
    v[1].integer = 0;
}

void PDEParserActions::end_key_number(PDEParserData& data, ParseValue* v) {
    problem_of(data).end_loc = v[1].loc;
    v[1].integer = v[2].integer;
}

void PDEParserData::endup(ParseValue& end) {
    TRACE("PDEParserData::endup");
    tcheck(end.loc);
    check_region_definitions();
    note_optimised_geometry();
    if (!boundaries_given) Parse_Error(end.loc, "No BOUNDARIES Specified");
    RepeatStack& loops = run().repeat_stack();
    // A loop still open at the end is reported where the innermost REPEAT resumes, which is nearer
    // to the mistake than END.
    if (loops.depth > 0) Parse_Error(loops.at(loops.depth).resume, "Unclosed REPEAT loop");
}

void PDEParserActions::check_eof(PDEParserData& data, ParseValue* v) {
    // When END is required, reaching the end of the file is an error in itself and none of the
    // closing checks run.
    if (data.require_end) Parse_Error(v[2].loc, "Unexpected End of File");
    // Without END the end of the file is where later stages place what the
    // closing checks would have found.
    if (!problem_of(data).end_loc.file) problem_of(data).end_loc = v[2].loc;
    data.check_region_definitions();
    data.note_optimised_geometry();
}
