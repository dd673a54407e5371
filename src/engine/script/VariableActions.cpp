// TITLE, the VARIABLES and GLOBAL VARIABLES sections with their qualifiers,
// arrays, complex, vector and moving variables, and INITIAL VALUES.
#include <cmath>
#include <string>

#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/SymTable.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "script/ParseValue.h"
#include "expr/ScriptSymbols.h"
#include "script/ActionHelpers.h"

using script_actions::check_holdable;
using script_actions::take;

namespace {

/// The largest ARRAY of variables: element names carry a 16-bit size.
constexpr int most_array_elements = 65535;

// Array elements and the parts of complex and vector variables are entered in this scope,
// whichever scope the reader is in. A run without one stops here with an error, so callers can use
// the reference unchecked.
SymTable& outermost(ScriptRun& run) {
    SymTable* global = run.global_scope();
    if (!global) uncle("NO GLOBAL SCOPE FOR A VARIABLE");
    return *global;
}

/// The record of the variable the qualifiers apply to: the newest one.
VariableRecord& current_variable(PDEData& problem) {
    // Variables count from 1, so the count is also the number of the newest one. At least one
    // variable must have been declared before a qualifier is applied.
    return problem.variable(problem.variable_count);
}

/// A new variable named by the record (entered already) that copies THRESHOLD
/// and its flag from the variable before it.
int next_variable(PDEParserData& data, IDRecord* name, const TextLoc& where) {
    ParseValue value;
    value.ident = name;
    const int number = data.newvar(value, where);
    PDEData& problem = data.run().problem_data();
    // Variable 1 has no predecessor to copy from. Along an array the copy chains: a THRESHOLD of
    // 0.1 on element 1 reaches element 2, and from there element 3.
    if (number > 1) {
        const VariableRecord& before = problem.variable(number - 1);
        VariableRecord& record = problem.variable(number);
        record.threshold = before.threshold;
        record.threshold_given = before.threshold_given;
    }
    return number;
}

/// `part` takes over the variable `number` of a compound name.
void take_over(PDEData& problem, IDRecord* part, int kind, int number, const TextLoc& where) {
    // A compound name is first declared as an ordinary variable and so already holds a number. No
    // new variable is made here: the part's record gets that number, and the variable's record is
    // renamed after the part.
    part->kind = kind;
    part->index = static_cast<uint16_t>(number);
    part->set_value(new Tree(TreeOp::realzero, where));
    problem.variable(number).name.assign(part->name);
}

/// The word of a qualifier as read (upper case).
const BString& word_of(const ParseValue& value) {
    // A word that has a name record is read from the record, any other from the token's text, so
    // qualifiers compare alike in both cases.
    return value.ident ? value.ident->name : value.text;
}

}  // namespace

void PDEParserActions::title(PDEParserData& data, ParseValue* v) {
    data.run().problem_data().title.take(v[2].text);
    data.current_region = 0;
    data.run().set_analysis_region(0);
    data.section = ScriptSection::coordinates;
}

void PDEParserActions::variables_header(PDEParserData& data, ParseValue* v) {
    // The test is on variables already declared, not on headers seen.
    if (data.run().problem_data().variable_count > 0) {
        Parse_Error(v[1].loc, "This SECTION may not be duplicated");
    }
    data.section = ScriptSection::variables;
}

void PDEParserActions::global_variables_header(PDEParserData& data, ParseValue* v) {
    // Since the header itself moves the section on, a second GLOBAL VARIABLES straight after the
    // first is refused too.
    if (data.section != ScriptSection::variables) {
        Parse_Error(v[1].loc, "Section Must follow VARIABLES");
    }
    data.section = ScriptSection::global_variables;
}

void PDEParserActions::declare_variable(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::declare_variable");
    ParseValue& name = v[1];
    IDRecord* record = name.ident;
    // The name must still be unclassified (Nullid), a scope must be open, and no scope may hold
    // the name yet. The null test comes first because the lookup reads the record.
    if (!record || record->kind != Nullid || !data.scopes || data.scopes->top < 1 ||
        data.scopes->find(record->name, record->hash)) {
        Parse_Error(name.loc, "Name has already been defined");
    }
    // enter_name returns the record that stands in the scope. It replaces the token's record
    // before newvar runs, so the variable is tied to the entered one.
    name.ident = data.enter_name(data.definition_scope(), record);
    data.newvar(name, name.loc);
    data.run().problem_data().variables_loc = name.loc;
}

void PDEParserActions::threshold_literal(PDEParserData& data, ParseValue* v) {
    VariableRecord& record = current_variable(data.run().problem_data());
    // The value is a number token, so there is no expression to evaluate or free, unlike in
    // valued_qualifier.
    record.threshold = v[2].real;
    record.threshold_given = 1;
}

void PDEParserActions::basis_qualifier(PDEParserData& data, ParseValue* v) {
    const BString& word = word_of(v[2]);
    // 0 stands for no match and leads to the error below. SIMPLEX and LINEAR are two words for
    // basis 1.
    int basis = 0;
    if (word.compare("SIMPLEX") == 0 || word.compare("LINEAR") == 0) basis = 1;
    if (word.compare("QUADRATIC") == 0) basis = 2;
    if (word.compare("CUBIC") == 0) basis = 3;
    if (basis == 0) Parse_Error(v[2].loc, "Illegal Qualifier");
    current_variable(data.run().problem_data()).basis = basis;
}

void PDEParserActions::valued_qualifier(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::valued_qualifier");
    const BString& word = word_of(v[2]);
    const bool threshold = word.compare("THRESHOLD") == 0;
    const bool weight = word.compare("ERRWEIGHT") == 0;
    const bool order = word.compare("ORDER") == 0;
    if (!threshold && !weight && !order) {
        // The value's tree has not gone through constize yet, so it is freed here before the error
        // leaves the method.
        Free_Tree(&v[3].tree);
        Parse_Error(v[2].loc, "Illegal Qualifier");
    }
    const double value = data.constize(v[3], false);
    // An overflowing value would stand in every error measure of the run.
    if (!std::isfinite(value)) {
        const std::string text = std::string(word.c_str()) + " must be finite";
        Parse_Error(v[2].loc, text.c_str());
    }
    VariableRecord& record = current_variable(data.run().problem_data());
    if (threshold) {
        record.threshold = value;
        record.threshold_given = 1;
    } else if (weight) {
        // Only ERRWEIGHT and ORDER are left here, and the test above has refused every other word,
        // so the last branch can take ORDER for granted.
        record.error_weight = value;
    } else {
        record.order = PDEParserData::integer_part(value);
    }
}

// Turns a variable just declared into an array. Element 1 takes over its number and the others
// become new variables: if u is variable 3 and the newest, ARRAY(4) makes u_1 variable 3 and u_2
// to u_4 variables 4 to 6.
void PDEParserActions::variable_array(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::variable_array");
    IDRecord* name = v[1].ident;
    if (!name || (name->kind != Variable && name->kind != Global)) {
        Free_Tree(&v[5].tree);
        Parse_Error(v[1].loc, "Name has already been defined");
    }
    // Copied before constize works on v[5], so the size error does not depend on what is left in
    // that slot.
    const TextLoc size_at = v[5].loc;
    const int n = PDEParserData::integer_part(data.constize(v[5], false));
    // The upper limit keeps the 16-bit casts below exact: 65535 still fits, while 65536 would be
    // stored as 0.
    if (n < 1 || n > most_array_elements) Parse_Error(size_at, "Bad ARRAY size");
    ScriptRun& run = data.run();
    PDEData& problem = run.problem_data();
    SymTable& global = outermost(run);
    // Kind and number are saved first, because the record's kind is overwritten two lines on and
    // element 1 needs the original one.
    const int element_kind = name->kind;
    const int number = name->index;
    name->kind = element_kind == Variable ? VariableArray : GlobalArray;
    name->size = static_cast<uint16_t>(n);
    for (int i = 1; i <= n; ++i) {
        const std::string text = std::string(name->name.c_str()) + "_" + std::to_string(i);
        const BString key(text.c_str());
        // Element names are generated, so they can meet a name the script has already defined:
        // with u_2 in the global scope, an array u of two or more elements is refused.
        if (find_name(global, key)) Parse_Error(v[1].loc, "Name has already been defined");
        auto* element = new IDRecord(key, key.hash());
        global.insert(element);
        if (i == 1) {
            take_over(problem, element, element_kind, number, v[1].loc);
            element->size = static_cast<uint16_t>(n);
        } else {
            next_variable(data, element, v[1].loc);
        }
    }
}

// Splits a declared variable into two real ones. The real part keeps the variable's number and the
// imaginary part becomes a new variable. All names are checked before the first record is changed.
void PDEParserData::complexvars(ParseValue& name, ParseValue& real_part,
                                ParseValue& imaginary_part) {
    TRACE("PDEParserData::complexvars");
    IDRecord* complex_name = name.ident;
    if (!complex_name || complex_name->kind != Variable) {
        Parse_Error(name.loc, "Name has already been defined");
    }
    ScriptRun& r = run();
    PDEData& problem = r.problem_data();
    SymTable& global = outermost(r);
    for (ParseValue* part : {&real_part, &imaginary_part}) {
        if (!part->ident || part->ident->kind != Nullid ||
            (scopes && scopes->find(part->ident->name, part->ident->hash))) {
            Parse_Error(part->loc, "Name has already been defined");
        }
    }
    // Neither part has been entered yet, so the scope lookup above cannot notice that both carry
    // the same name.
    if (real_part.ident->name.compare(imaginary_part.ident->name) == 0) {
        Parse_Error(imaginary_part.loc, "Name has already been defined");
    }
    complex_name->kind = ComplexVariable;
    const int number = complex_name->index;
    IDRecord* real = enter_name(global, real_part.ident);
    real_part.ident = real;
    take_over(problem, real, Variable, number, real_part.loc);
    IDRecord* imaginary = enter_name(global, imaginary_part.ident);
    imaginary_part.ident = imaginary;
    const int second = next_variable(*this, imaginary, imaginary_part.loc);
    // Both records point to the real part, and only the real one points on to the imaginary part.
    // With numbers 2 and 3, complex_real is 2 in both and complex_imag of variable 2 is 3.
    for (int k : {number, second}) {
        VariableRecord& record = problem.variable(k);
        record.complex_part = 1;
        record.complex_real = number;
    }
    problem.variable(number).complex_imag = second;
}

// Gives each named component its own variable, the first of them taking over the vector's number.
// For a vector with number 4 whose first component is written as a number, the second component
// becomes variable 4 and the third a new variable.
void PDEParserData::vectorvar(ParseValue& name, ParseValue* const* components, int count) {
    TRACE("PDEParserData::vectorvar");
    IDRecord* vector = name.ident;
    if (!vector || vector->kind != Variable) Parse_Error(name.loc, "Name has already been defined");
    build_coords();
    ScriptRun& r = run();
    PDEData& problem = r.problem_data();
    SymTable& global = outermost(r);
    vector->kind = VectorVariable;
    const int number = vector->index;
    bool first = true;
    // The bound by count comes before any access, since vector_variable passes null pointers for
    // components beyond it.
    for (int slot = 1; slot <= count && slot <= 3; ++slot) {
        ParseValue& component = *components[slot - 1];
        if (component.code != ScriptToken::identifier) continue;  // a number: absent
        IDRecord* record = component.ident;
        // Components are entered one by one within this loop, so the search of the global scope
        // also catches a name repeated in the same list.
        if (!record || record->kind != Nullid || find_name(global, record->name) ||
            (scopes && scopes->find(record->name, record->hash))) {
            Parse_Error(component.loc, "Name has already been defined");
        }
        record = enter_name(global, record);
        component.ident = record;
        int k = number;
        if (first) {
            take_over(problem, record, Variable, number, component.loc);
            first = false;
        } else {
            k = next_variable(*this, record, component.loc);
        }
        vector->component_flags[slot] = static_cast<uint8_t>(k);
        // The slot is the component's position in the list, not its rank among those present, so
        // absent components leave gaps.
        problem.variable(k).component = slot;
    }
}

void PDEParserActions::complex_variable(PDEParserData& data, ParseValue* v) {
    data.complexvars(v[1], v[5], v[7]);
}

void PDEParserActions::vector_variable(PDEParserData& data, ParseValue* v, int count) {
    // The components stand at every second position of the rule, from $5.
    ParseValue* components[3] = {&v[5], count > 1 ? &v[7] : nullptr, count > 2 ? &v[9] : nullptr};
    data.vectorvar(v[1], components, count);
}

void PDEParserActions::move_warning(PDEParserData& data, ParseValue*) {
    data.build_coords();
}

void PDEParserActions::move_variable(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::move_variable");
    const IDRecord* coordinate = v[5].ident;
    // Time is no axis a variable can move.
    if (!coordinate || coordinate->kind != Coordinate || coordinate->index < 1 ||
        coordinate->index > 5) {
        Parse_Error(v[5].loc, "Coordinate Name Required");
    }
    ScriptRun& run = data.run();
    PDEData& problem = run.problem_data();
    const int axis = coordinate->index;
    VariableRecord& record = current_variable(problem);
    // The link is kept both ways: the variable knows its axis, and movers gives the variable's
    // number for an axis.
    record.move_coord = axis;
    problem.movers[axis] = static_cast<int16_t>(problem.variable_count);
    problem.moving_mesh = 1;
    problem.mesh_mover = true;
    run.set_mesh_moving();
}

// ---------------------------------------------------------------------------
// INITIAL VALUES.

void PDEParserActions::initial_values_header(PDEParserData& data, ParseValue*) {
    data.build_coords();
    data.section = ScriptSection::initial_values;
}

void PDEParserActions::initial_value(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::initial_value");
    const IDRecord* name = v[1].ident;
    // From here the tree belongs to this method, so every error path below has to free it before
    // raising.
    Tree* value = take(v[3]);
    try {
        check_holdable(value);
    } catch (...) {
        Free_Tree(&value);
        throw;
    }
    PDEData& problem = data.run().problem_data();
    // The derivative mark of DT(u): the value is u's initial rate.
    const int rate = v[1].integer != 0 ? 1 : 0;
    // A missing record counts as Nullid, so one test covers both an unknown name and one of the
    // wrong kind. Array names are refused too; initial_element handles their elements.
    const int kind = name ? name->kind : Nullid;
    if (kind != Variable && kind != Global && kind != ComplexVariable && kind != VectorVariable) {
        Free_Tree(&value);
        Parse_Error(v[1].loc, "The name of a VARIABLE is required");
    }
    if (!problem.formulas) {
        Free_Tree(&value);
        uncle("NO EQUATION ANALYSIS FOR INITIAL VALUES");
    }
    Formulas& formulas = *problem.formulas;
    auto define = [&](int number, Tree* tree) {
        formulas.define_initial_value(number, tree, rate);
        if (rate) problem.variable(number).initial_rate = 1;
    };
    if (kind == Variable || kind == Global) {
        define(name->index, value);
    } else if (kind == ComplexVariable) {
        // The copy is made before the original is wrapped, so each part gets the bare value: for a
        // variable numbered 2, variable 2 gets its realpart and variable 3 its imagpart. This
        // relies on complexvars numbering the imaginary part directly after the real one.
        Tree* imaginary = Tree::wrap(Tree::copy(value), TreeOp::imagpart);
        define(name->index, Tree::wrap(value, TreeOp::realpart));
        define(name->index + 1, imaginary);
    } else {
        // Entry 0 is a filler that lets the slots 1 to 3 index the table directly.
        static const TreeOp parts[4] = {TreeOp::undef, TreeOp::vxcomp, TreeOp::vycomp,
                                        TreeOp::vzcomp};
        bool first = true;
        for (int slot = 1; slot <= 3; ++slot) {
            const int number = name->component_flags[slot];
            // Variable numbers start at 1, so 0 marks a component that vectorvar skipped.
            if (number == 0) continue;
            Tree* tree = first ? value : Tree::copy(value);
            first = false;
            define(number, Tree::wrap(tree, parts[slot]));
        }
        // With no component present nothing has taken the tree over, so it is freed here.
        if (first) Free_Tree(&value);
    }
}

void PDEParserActions::initial_element(PDEParserData& data, ParseValue* v) {
    const IDRecord* name = v[1].ident;
    if (!name || (name->kind != VariableArray && name->kind != GlobalArray)) {
        // The subscript's tree is freed only on this path; otherwise it goes to indexed_var with
        // the name.
        Free_Tree(&v[3].tree);
        Parse_Error(v[1].loc, "The name of a VARIABLE is required");
    }
    data.indexed_var(v[1], v[3]);
}

// Reduces DT(u) to u in slot 1, so that initial_value handles both forms and tells them apart by
// the mark alone.
void PDEParserActions::initial_derivative(PDEParserData&, ParseValue* v) {
    const IDRecord* function = v[1].ident;
    if (!function || function->index != op_code(TreeOp::deriv) || function->selector != 6) {
        Parse_Error(v[1].loc, "Illegal Function reference");
    }
    // Saved before the move overwrites v[1], so that the result's location still starts at the
    // function name. The mark is set last for the same reason.
    const TextLoc start = v[1].loc;
    v[1].move_from(v[3]);
    v[1].loc.copy_start(start);
    v[1].integer = 1;
}

void PDEParserActions::initial_lambda(PDEParserData& data, ParseValue* v) {
    // The tree is owned here until set_initial_lambda receives it, hence the free on the error
    // path.
    Tree* value = take(v[3]);
    PDEData& problem = data.run().problem_data();
    if (!problem.formulas) {
        Free_Tree(&value);
        uncle("NO EQUATION ANALYSIS FOR INITIAL VALUES");
    }
    problem.formulas->set_initial_lambda(value);
}
