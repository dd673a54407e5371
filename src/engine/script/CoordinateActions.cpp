// The COORDINATES statement and the one-time construction of the coordinate
// system, the names a script may use without defining them, and the TIME
// section.
#include <algorithm>
#include <cmath>
#include <string>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/SymTable.h"
#include "runtime/TraceStack.h"
#include "script/PDEParser.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "expr/Parameter.h"
#include "script/ParseValue.h"
#include "expr/ScriptSymbols.h"
#include "script/ActionHelpers.h"

using script_actions::finite_geometry;
using script_actions::take;

namespace {

SymTable& problem_scope(ScriptRun& run) {
    SymTable* global = run.global_scope();
    // A missing scope is an internal failure, not a mistake in the script, so it carries no place.
    // The dereference below relies on uncle not returning.
    if (!global) uncle("NO GLOBAL SCOPE FOR THE SCRIPT");
    return *global;
}

// The word class is needed because Parameter is also the name of an IDKind value, which hides the
// type.
class Parameter& parameter_table(PDEData& problem) {
    if (!problem.definitions) uncle("NO PARAMETER TABLE FOR THE SCRIPT");
    return *problem.definitions;
}

// Axes 1 to 3 are the space coordinates and 6 is time, matching the slots of coordinate_list. The
// caller owns the new leaf.
Tree* coordinate_leaf(PDEData& problem, int axis, const TextLoc& where) {
    Tree* t = new Tree(TreeOp::coordop, axis, &problem.coordinate_list[axis]);
    t->where = where;
    return t;
}

/// Takes a record's tree, leaving none behind.
}  // namespace

// Checks and stores what a COORDINATES statement says. The system itself is made afterwards by
// build_coords, from the count and names saved here.
void PDEParserData::dometric(ParseValue& statement, ParseValue& system, BString* names, int count) {
    TRACE("PDEParserData::dometric");
    PDEData& problem = run().problem_data();
    CoordMetric& metric = problem.metric;
    // The system may have been built without a COORDINATES statement, by an earlier lookup in
    // default_names. By then trees may already refer to its coordinates, so it can no longer be
    // changed.
    if (metric.built) Parse_Error(statement.loc, "SECTION OUT OF ORDER");
    coord_count = count;
    for (int k = 0; k < count; ++k) {
        names[k].to_upper();
        coord_names[k].assign(names[k]);
    }
    // The word may have been matched to a known identifier or have come through as plain text, so
    // either source is accepted.
    BString system_name(system.ident ? system.ident->name : system.text);
    system_name.to_upper();
    const int dimension = metric.set_system(system_name.c_str(), count, names);
    if (dimension == 0) Parse_Error(system.loc, "BAD COORDINATE SPECIFIER");
    if (metric.system == 7) rotational = 'x';
    if (metric.system == 8) rotational = 'y';
    // For systems other than 7 and 8 this passes on whatever rotational held before.
    problem.axis = rotational;

    const BStringVector& list = problem.coordinate_list;
    auto clash = [&](int a, int b) { return list[a].compare(list[b]) == 0; };
    bool duplicate = false;
    // Compares each name with those before it: for three dimensions the pairs are 2-1, 3-1 and
    // 3-2.
    for (int i = 1; i <= dimension; ++i) {
        for (int j = 1; j < i; ++j) duplicate = duplicate || clash(i, j);
    }
    if (metric.system == 7 || metric.system == 8) {
        // The two derived names are not compared with each other.
        for (int derived = 4; derived <= 5; ++derived) {
            // All three slots are compared whatever the dimension, because these systems also fill
            // slots 4 and 5 with names a script can use.
            for (int j = 1; j <= 3; ++j) duplicate = duplicate || clash(derived, j);
        }
    }
    if (duplicate) Parse_Error(statement.loc, "Duplicate coordinate name");
    problem.coords_loc = statement.loc;
    section = ScriptSection::coordinates;
}

// May be called any number of times: metric.built guards the construction. default_names calls it
// on each lookup, so a script with no COORDINATES statement still gets a system as soon as it uses
// an unknown name.
void PDEParserData::build_coords() {
    TRACE("PDEParserData::build_coords");
    ScriptRun& r = run();
    PDEData& problem = r.problem_data();
    if (!problem.metric.built) {
        try {
            problem.metric.build_coords(problem_scope(r), coord_count, coord_names);
        } catch (const RTException& e) {
            // A coordinate name the script already gave to something else:
            // placed at the token that made the system be built.
            if (e.category != stop_parse || (e.location && e.location->line > 0)) throw;
            // Reached only for a parse error that carries no place. Others have been rethrown
            // unchanged, so a better location is not overwritten.
            const std::string message = e.message.get() ? e.message.get() : "";
            Parse_Error(token.loc, message.c_str());
        }
        problem.dimension = problem.metric.dimension;
        // Volume and surface integrals of the script carry the system's volume
        // factor (2 pi R about an axis); a Cartesian measure of 1 needs none.
        const Tree* volume = problem.metric.volume;
        if (volume && !(volume->op == TreeOp::realval && volume->val == 1.0)) {
            // The problem owns its factor, so the old one is freed first, and a copy is stored
            // because the metric keeps its own tree.
            Free_Tree(&problem.volume_factor);
            problem.volume_factor = Tree::copy(volume);
        }
        time_from_given = false;
        // Mesh defaults that were put off are set now that the dimension is known.
        if (mesh_control_deferred) mesh_control_defaults();
    }
    // Outside the guard, so it is tried on each call, but a stage count that is already set is
    // left alone.
    if (problem.stage_count == 0) problem.stage_count = problem.min_staged;
}

// Gives a meaning to a name the script has not defined. Time yields a coordinate leaf; the other
// names become parameters in the global scope, and the result is a reference to that parameter.
// False means the name is not one of these, though the coordinate system has been built by then.
bool PDEParserData::default_names(ParseValue& result, IDRecord* name, const TextLoc& where) {
    TRACE("PDEParserData::default_names");
    if (!name) return false;
    build_coords();
    ScriptRun& r = run();
    PDEData& problem = r.problem_data();
    const BString& text = name->name;
    // Tested after build_coords and before the fixed names, so a time coordinate renamed by the
    // script is found under its own name.
    if (text.compare(problem.coordinate_list[6]) == 0) {
        // As any use of time: a staged problem records it.
        set_timedep(where);
        problem.metric.default_names(problem_scope(r));
        result.tree = coordinate_leaf(problem, 6, where);
        r.set_time_dependent();
        return true;
    }

    Tree* value = nullptr;
    bool number = false;
    double x = 0.0;
    if (text.compare("R") == 0) {
        Tree* parts[3] = {nullptr, nullptr, nullptr};
        for (int k = 1; k <= 3; ++k) {
            // Axes beyond the dimension become zero, so in two dimensions R is the length of (x,
            // y, 0).
            parts[k - 1] = k <= problem.dimension ? coordinate_leaf(problem, k, where)
                                                  : new Tree(TreeOp::realzero, where);
        }
        Tree* vector = new Tree(TreeOp::vector, where);
        vector->left = parts[0];
        vector->right = parts[1];
        vector->extra = parts[2];
        value = Tree::wrap(vector, TreeOp::vecleng);
    } else if (text.compare("THETA") == 0) {
        value = new Tree(TreeOp::atan2piop, where);
        // The second coordinate goes on the left and the first on the right, the argument order of
        // atan2(y, x).
        value->left = coordinate_leaf(problem, 2, where);
        value->right = coordinate_leaf(problem, 1, where);
    } else if (text.compare("STARTTIME") == 0 || text.compare("ENDTIME") == 0) {
        // A steady script has no range either.
        if (!r.time_range_given()) Parse_Error(where, "No Time Range Has been Specified");
        tcheck(where);
        // The number is read now and becomes a constant, so a later change of the range does not
        // reach uses of the name.
        x = text.compare("STARTTIME") == 0 ? problem.start_time : problem.end_time;
        number = true;
    } else if (text.compare("ERRLIM") == 0) {
        x = problem.ERRLIM;
        number = true;
    } else if (text.compare("XERRLIM") == 0 || text.compare("TERRLIM") == 0) {
        r.check_select_override();
        x = text.compare("XERRLIM") == 0 ? problem.XERRLIM : problem.TERRLIM;
        // Written as a negation so that NaN falls back too, along with zero and negative values.
        // With XERRLIM 0 and ERRLIM 0.002 the result is 0.002.
        if (!(x > 0)) x = problem.ERRLIM;
        number = true;
    } else if (text.compare("VERSION") == 0) {
        value = new Tree(where, static_cast<double>(global_data().major_version));
    } else {
        return false;
    }
    if (number) value = new Tree(where, x);

    IDRecord* entered = enter_name(problem_scope(r), name);
    class Parameter& table = parameter_table(problem);
    const int parameter = table.add(entered);
    entered->kind = Parameter;
    entered->index = static_cast<uint16_t>(parameter);
    // The name gets a copy because value itself is handed to table.define below. It is also
    // classified before that, while it still belongs to this method.
    entered->set_value(Tree::copy(value));
    table.record(parameter).value_class = r.classify_value(value);
    table.define(parameter, 0, 0, value);
    result.ident = entered;
    // The caller receives a reference to the parameter, not the value tree, which now belongs to
    // the definition.
    Tree* leaf = new Tree(TreeOp::param, parameter, &entered->name);
    leaf->where = where;
    result.tree = leaf;
    if (number) result.real = x;
    return true;
}

bool PDEParserData::regional_select(ParseValue& name, IDRecord*, Tree*& tree) {
    TRACE("PDEParserData::regional_select");
    // Reduces the tree to a number left in name.real. The return value is false in every case.
    name.real = constize(tree, name.loc, false);
    return false;
}

namespace {

/// Every parameter the tree reaches, through the definitions as well.
void collect_parameters(const Tree* tree, const class Parameter& table, std::vector<int32_t>& out,
                        int depth) {
    // The depth limit bounds the recursion through long chains of definitions and deeply nested
    // trees.
    if (!tree || depth > 64) return;
    if (tree->op == TreeOp::param && tree->index >= 1 && tree->index <= table.count) {
        // Stopping at a listed parameter ends cycles and repeated walks. The list is carried over
        // between calls, so parameters found for earlier values are skipped too.
        if (std::find(out.begin(), out.end(), tree->index) != out.end()) return;
        out.push_back(tree->index);
        // If a is defined as 2*b and b as c + 1, a tree that mentions only a adds a, b and c.
        collect_parameters(table.record(tree->index).definition, table, out, depth + 1);
    }
    for (int i = 1; i <= tree->nleaf; ++i) collect_parameters(tree->leaf(i), table, out, depth + 1);
}

}  // namespace

// Reduces a geometry value to its present number while noting whether it could change later. Stage
// dependence marks the geometry as staged at once; otherwise the parameters behind the value are
// remembered for note_optimised_geometry.
double PDEParserData::stageize(Tree*& tree, const TextLoc& where) {
    TRACE("PDEParserData::stageize");
    ScriptRun& r = run();
    PDEData& problem = r.problem_data();
    // Must come before constize, which takes the tree by reference and may leave nothing to
    // inspect.
    if (tree && r.stage_dependent(tree)) {
        problem.staged_geometry = true;
    } else if (tree && problem.definitions && !problem.optimizer.active) {
        // An optimisation statement further on may vary one of them.
        collect_parameters(tree, *problem.definitions, geometry_params, 0);
    }
    return constize(tree, where, false);
}

// Settles what stageize had to leave open, so it has an effect only once the optimizer is active.
// One optimised parameter among those collected is enough to make the geometry staged.
void PDEParserData::note_optimised_geometry() {
    PDEData& problem = run().problem_data();
    if (!problem.optimizer.active || problem.staged_geometry || !problem.definitions) return;
    const class Parameter& table = *problem.definitions;
    for (const int32_t number : geometry_params) {
        if (number <= table.count && table.record(number).optimised) {
            problem.staged_geometry = true;
            return;
        }
    }
}

double PDEParserData::stageize(ParseValue& value) {
    return stageize(value.tree, value.loc);
}

double PDEParserData::stageize_tree(Tree*& tree) {
    // Copied rather than referenced, because the tree that holds it is passed on by reference and
    // may be replaced.
    const TextLoc where = tree ? tree->where : TextLoc();
    return stageize(tree, where);
}

// ---------------------------------------------------------------------------
// COORDINATES.

void PDEParserActions::coordinates_section(PDEParserData& data, ParseValue* v, int names) {
    TRACE("PDEParserActions::coordinates_section");
    BString given[3];
    // The names sit at every second place from 4, so three of them come from v[4], v[6] and v[8].
    // The array limits names to 3.
    for (int k = 0; k < names; ++k) given[k].assign(v[4 + 2 * k].text);
    // dometric must run first: it refuses a system that is already built, and build_coords uses
    // what it saves.
    data.dometric(v[1], v[2], given, names);
    data.build_coords();
}

void PDEParserActions::coordinate_value(PDEParserData&, ParseValue* v) {
    // Freed before the error is raised, as nothing after Parse_Error would do it.
    Free_Tree(&v[4].tree);
    Parse_Error(v[4].loc, "This Feature is currently Unimplemented");
}

void PDEParserActions::time_coordinate_name(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::time_coordinate_name");
    ScriptRun& run = data.run();
    PDEData& problem = run.problem_data();
    BString name(v[4].text);
    name.to_upper();
    BStringVector& list = problem.coordinate_list;
    // Slots 4 and 5 are included, so time cannot take one of the derived names either.
    for (int k = 1; k <= 5; ++k) {
        if (name.compare(list[k]) == 0) Parse_Error(v[4].loc, "Duplicate time coordinate name");
    }
    list[6].assign(name);
    // Cleared after the new name is in slot 6, so that default_names registers time again under
    // that name.
    problem.metric.time_registered = 0;
    problem.metric.default_names(problem_scope(run));
    run.set_time_dependent();
}

// ---------------------------------------------------------------------------
// TIME.

void PDEParserActions::time_from(PDEParserData& data, ParseValue* v, int at) {
    TRACE("PDEParserActions::time_from");
    if (data.time_from_given) {
        // The value has not been evaluated yet, so its tree has to be released by hand before the
        // error.
        Free_Tree(&v[at].tree);
        Parse_Error(v[at].loc, "TIME RANGE DUPLICATION");
    }
    ScriptRun& run = data.run();
    // A start that is not finite (a quotient by zero) halted the run at its
    // first step with no place.
    const TextLoc where = v[at].loc;
    // The place was copied beforehand, since constize works on the same parse value.
    run.problem_data().start_time = finite_geometry(data.constize(v[at], false), where);
    // Set only after the start has been accepted. A second start is then refused until
    // build_coords clears the flag.
    data.time_from_given = true;
    // From here on STARTTIME and ENDTIME are accepted by default_names.
    run.set_time_range_given();
    run.set_time_dependent();
}

void PDEParserActions::time_to(PDEParserData& data, ParseValue* v) {
    PDEData& problem = data.run().problem_data();
    const TextLoc where = v[2].loc;
    // Stored before it is compared with the start, which must already be known. From 5 to 2 is an
    // error, while a range whose two ends are equal passes.
    problem.end_time = data.constize(v[2], false);
    // A range that runs backwards has no step that could reach its end.
    if (problem.end_time < problem.start_time)
        Parse_Error(where, "The end time must not be before the start time");
    data.set_timedep(v[1].loc);
}

void PDEParserActions::time_by(PDEParserData& data, ParseValue* v) {
    const TextLoc where = v[2].loc;
    data.run().problem_data().initial_step = finite_geometry(data.constize(v[2], false), where);
}

// A relation is kept as a tree, so it can be evaluated as the run proceeds; a plain value is
// reduced to a number at once. Setting one form leaves the other as it was.
void PDEParserActions::time_halt(PDEParserData& data, ParseValue* v, bool relation) {
    PDEData& problem = data.run().problem_data();
    if (relation) {
        // A repeated condition replaces the earlier one, which has to be freed first.
        Free_Tree(&problem.halt_condition);
        problem.halt_condition = take(v[3]);
        return;
    }
    problem.halt_step = data.constize(v[3], false);
}

void PDEParserActions::time_limit(PDEParserData& data, ParseValue* v) {
    data.run().problem_data().step_limit = data.constize(v[3], false);
}

void PDEParserActions::time_critical(PDEParserData& data, ParseValue* v) {
    const double t = data.constize(v[2], false);
    // Times are kept in the order given, with no sorting and no check for repeats.
    data.run().problem_data().critical_times.push_back(t);
}
