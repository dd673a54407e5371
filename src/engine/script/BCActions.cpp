// Boundary-condition statements: the kinds and values of path, surface and
// point conditions, NOBC and FREEZE, the named groups of the BOUNDARY
// CONDITIONS section and USE BC, periodic and antiperiodic maps with their
// MAP items, mesh spacing and MERGE.
#include <algorithm>
#include <cmath>

#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "script/ParseValue.h"
#include "expr/ScriptSymbols.h"
#include "expr/BCSetList.h"
#include "script/ActionHelpers.h"

using script_actions::check_holdable;
using script_actions::grow;
using script_actions::take;

namespace {

/// Appends a mesh-spacing index unless it is 0 or already listed.
void add_unique(std::vector<int32_t>& list, int32_t value) {
    if (value != 0 && std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

Tree* coordinate_leaf(PDEParserData& data, int axis, const TextLoc& where) {
    Tree* t = new Tree(TreeOp::coordop, axis, data.run().coordinate_name(axis));
    t->where = where;
    return t;
}

/// Whether variable c moves the mesh.
bool mesh_mover(PDEData& problem, int c) {
    // The range test comes first, so an index of 0 or one past the end never reaches variable(c).
    return c >= 1 && c <= problem.variable_count && problem.variable(c).move_coord > 0;
}

/// A periodic record of the map `vector`(x, y, z) cut to the problem's
/// dimension, carrying every variable onto itself with the factor `sign`.
/// Missing maps are the coordinate leaves. Takes the trees.
int make_map(PDEParserData& data, Tree* x, Tree* y, Tree* z, const TextLoc& where, double sign) {
    ScriptRun& r = data.run();
    PDEData& problem = r.problem_data();
    DomainSpec& domain = r.domain_spec();
    const int dimension = std::clamp(problem.dimension, 1, 3);
    // A direction without a map goes onto itself: in 2-D a lone x map of x + 1 becomes (x + 1, y).
    if (!y && dimension >= 2) y = coordinate_leaf(data, 2, where);
    if (!z && dimension >= 3) z = coordinate_leaf(data, 3, where);
    Tree* map = new Tree(x, y, z);
    map->where = where;
    // Operands beyond the dimension are not owned by the node: free them.
    if (dimension < 3) Free_Tree(&map->extra);
    if (dimension < 2) Free_Tree(&map->right);
    // The operand count must match what was kept above, so that no walk over the node reaches a
    // freed operand.
    map->nleaf = static_cast<uint8_t>(dimension);
    const int n = domain.periodics.one_more();
    Periodic& p = *domain.periodics[n];
    Free_Tree(&p.map);
    p.map = map;
    const int32_t variables = problem.variable_count;
    p.variable_map.create(variables, variables);
    p.weights.create(variables, variables);
    // map_variable uses own_map as a flag per variable, to refuse a second MAP item for the same
    // one.
    p.own_map.create(variables, variables);
    // The start state that MAP items later override: three variables with sign -1 give the targets
    // 1, 2, 3 and the weights -1, -1, -1.
    for (int32_t i = 1; i <= variables; ++i) {
        p.variable_map[i] = static_cast<uint16_t>(i);
        p.weights[i] = sign;
    }
    return n;
}

/// The map the MAP items being read belong to.
Periodic& current_periodic(PDEParserData& data, const TextLoc& where) {
    DomainSpec& domain = data.run().domain_spec();
    // Map numbers start at 1, so a current_map of 0 is refused here before it is used as an index.
    if (data.current_map < 1 || data.current_map > domain.periodics.count) {
        Parse_Error(where, "MAP needs a PERIODIC or ANTIPERIODIC map");
    }
    return *domain.periodics[data.current_map];
}

/// An entry of the current BC group; the tree is taken.
void add_group_entry(PDEParserData& data, int kind, IDRecord* variable, Tree* value) {
    const int k = data.current_bc_group;
    if (k < 1 || k > data.bc_group_names.count) {
        // The tree was handed over with the call, so it has to be freed before the error leaves
        // this function.
        Free_Tree(&value);
        uncle("NO BC GROUP OPEN");
    }
    // Group numbers start at 1, the vectors at 0: group 3 has its lists at index 2.
    const size_t g = static_cast<size_t>(k - 1);
    // The three lists grow together: entry i of each belongs to the same statement, and
    // use_bc_group reads them by that common index. The group now owns the tree.
    data.bc_group_kinds[g].push_back(kind);
    data.bc_group_vars[g].push_back(variable);
    data.bc_group_trees[g].push_back(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// The context operations.

void PDEParserData::reset_bc_groups() {
    // The groups own their trees and clearing the vectors would only drop the pointers, so the
    // trees are freed first. Names and lists are emptied together because a name's number is what
    // selects its lists.
    for (auto& trees : bc_group_trees) {
        for (Tree*& tree : trees) Free_Tree(&tree);
    }
    bc_group_trees.clear();
    bc_group_kinds.clear();
    bc_group_vars.clear();
    bc_group_names.release_all();
    current_bc_group = 0;
}

int PDEParserData::new_periodic(Tree* x, Tree* y, Tree* z, const TextLoc& where, double sign) {
    TRACE("PDEParserData::new_periodic");
    reset_bc_context();
    // MAP items that follow are applied to this record through current_map, so it is set once the
    // record exists.
    current_map = make_map(*this, x, y, z, where, sign);
    return current_map;
}

namespace script_actions {

void check_holdable(const Tree* value) {
    // A number written as the whole value (or its negation); an expression
    // that overflows is refused as not finite where it is evaluated.
    if (value != nullptr && value->op == TreeOp::negateop && value->nleaf >= 1) value = value->left;
    // Only one minus sign is looked through: -2e200 is checked as 2e200, while null or a tree with
    // another operator at its top passes.
    if (value == nullptr || value->op != TreeOp::realval) return;
    // The square of 1.3e154 is 1.69e308, still below the largest double of about 1.8e308; 2e154
    // squared would overflow.
    if (std::fabs(value->val) > holdable_value) {
        Parse_Error(value->where,
                    "Value out of the range the run can hold (magnitude above 1e154)");
    }
}

}  // namespace script_actions

// ---------------------------------------------------------------------------
// BC statements.

void PDEParserActions::bc_kind(PDEParserData& data, ParseValue* v, int kind) {
    TRACE("PDEParserActions::bc_kind");
    ParseValue& name = v[3];
    const int c = data.forcevar(name);
    PDEData& problem = data.run().problem_data();
    // The kind bc_none marks the name(v) form. Once the name is accepted the kind becomes
    // bc_velocity, so control goes on through the velocity block below and velocity_bc is set for
    // this form too.
    if (kind == bc_none) {
        // name(v) is only the time derivative of a mesh mover: its velocity.
        const IDRecord* f = v[1].ident;
        if (!f || f->index != op_code(TreeOp::deriv) || f->selector != 6 || f->selector2 != 0 ||
            !mesh_mover(problem, c)) {
            Parse_Error(v[1].loc, "Illegal Symbol");
        }
        kind = bc_velocity;
    }
    if (kind == bc_velocity) {
        // Needed although the branch above tests the same: a caller may pass bc_velocity directly.
        if (!mesh_mover(problem, c)) Parse_Error(name.loc, "Variable is not a Mesh Mover");
        problem.variable(c).velocity_bc = 1;
    }
    if (kind == bc_jump) problem.contact_given = true;
    if (kind == bc_explicit) problem.explicit_given = true;
    // The kind and the variable are left in v[1], where bc_assign picks them up when the value has
    // been read.
    v[1].integer = kind;
    v[1].ident = name.ident;
}

void PDEParserActions::bc_assign(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::bc_assign");
    // From here the tree belongs to this method. Each way out must either free it, as the two
    // error paths do, or hand it on to add_group_entry or applybc.
    Tree* value = take(v[3]);
    try {
        check_holdable(value);
    } catch (...) {
        Free_Tree(&value);
        throw;
    }
    if (data.run().problem_data().dimension == 1) {
        Free_Tree(&value);
        Parse_Error(v[1].loc,
                    "1D scripts support only POINT boundary conditions.\nDid you omit the POINT "
                    "qualifier?");
    }
    // Inside a named group the condition is only stored; use_bc_group applies it later.
    if (data.bc_group_mode) {
        add_group_entry(data, v[1].integer, v[1].ident, value);
        return;
    }
    data.applybc(v[1].integer, v[1].ident, value, v[1].loc);
}

void PDEParserActions::nobc(PDEParserData& data, ParseValue* v) {
    const int c = data.forcevar(v[3]);
    if (data.bc_group_mode) {
        // The null tree marks an entry without a value; use_bc_group passes it on as null.
        add_group_entry(data, bc_none, v[3].ident, nullptr);
        return;
    }
    data.setbc(c, 0, v[1].loc);
}

void PDEParserActions::freeze(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::freeze");
    const int c = data.forcevar(v[3]);
    if (!mesh_mover(data.run().problem_data(), c)) {
        Parse_Error(v[3].loc, "Variable is not a Mesh Mover");
    }
    // Made only after the mover test, so the error above has no tree to free. FREEZE then takes
    // the same two routes as bc_assign, as a bc_fixed condition with a zero value.
    Tree* zero = new Tree(TreeOp::realzero, v[1].loc);
    if (data.bc_group_mode) {
        add_group_entry(data, bc_fixed, v[3].ident, zero);
        return;
    }
    data.applybc(bc_fixed, v[3].ident, zero, v[1].loc);
}

void PDEParserActions::use_bc_group(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::use_bc_group");
    const int k = data.bc_group_names.find_nocase(v[3].text);
    // Group numbers start at 1, so 0 can stand for a name that was not found.
    if (k == 0) Parse_Error(v[3].loc, "Undefined BC Group Name");
    const size_t g = static_cast<size_t>(k - 1);
    // Copied lists: a group cannot change while it is applied, but the
    // vectors may not be held across calls that could grow the groups.
    const std::vector<int32_t> kinds = data.bc_group_kinds[g];
    const std::vector<IDRecord*> vars = data.bc_group_vars[g];
    for (size_t i = 0; i < kinds.size(); ++i) {
        // The tree list is not copied but looked up again in each pass, so no reference into it is
        // held across applybc.
        const Tree* tree = data.bc_group_trees[g][i];
        // Each use hands over a copy, so the group keeps its own trees and can be applied to
        // several boundaries.
        data.applybc(kinds[i], vars[i], tree ? Tree::copy(tree) : nullptr, v[3].loc);
    }
}

void PDEParserActions::bc_equation(PDEParserData&, ParseValue* v) {
    // No condition takes over these trees, so they are freed before the statement is refused.
    for (int k = 3; k <= 6; ++k) Free_Tree(&v[k].tree);
    Parse_Error(v[1].loc, "This function is not currently supported.");
}

void PDEParserActions::indexed_var_name(PDEParserData& data, ParseValue* v) {
    if (!data.indexed_var(v[1], v[3])) {
        Free_Tree(&v[3].tree);
        Parse_Error(v[1].loc, "Variable Array name required");
    }
}

void PDEParserActions::bc_group_header(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::bc_group_header");
    // Group mode reroutes bc_assign, nobc and freeze into add_group_entry, which fills the group
    // chosen at the end of this method.
    data.bc_group_mode = true;
    // Headers compare exactly: a repeated one appends to its group.
    int k = data.bc_group_names.find(v[1].text);
    if (k == 0) {
        k = data.bc_group_names.append(v[1].text);
        // A new name needs one new list in each vector, or the number k would no longer lead to
        // the lists at k - 1.
        data.bc_group_kinds.emplace_back();
        data.bc_group_vars.emplace_back();
        data.bc_group_trees.emplace_back();
    }
    data.current_bc_group = k;
}

// Unlike bc_assign, this neither refuses 1-D problems nor looks at group mode: the value goes
// straight to pointbc. If the range check throws, the tree taken from v[7] is freed first.
void PDEParserActions::point_bc(PDEParserData& data, ParseValue* v, int kind) {
    TRACE("PDEParserActions::point_bc");
    data.forcevar(v[4]);
    if (kind == bc_jump) data.run().problem_data().contact_given = true;
    Tree* value = take(v[7]);
    try {
        check_holdable(value);
    } catch (...) {
        Free_Tree(&value);
        throw;
    }
    data.pointbc(kind, v[4].ident, value);
}

// ---------------------------------------------------------------------------
// Periodic maps.

void PDEParserActions::periodic_sign(PDEParserData&, ParseValue* v, double sign) {
    // The sign travels with the keyword's parse value: periodic_segment and point_periodic read it
    // back and pass it to make_map as the starting weight.
    v[1].real = sign;
}

void PDEParserActions::periodic_segment(PDEParserData& data, ParseValue* v, int maps) {
    TRACE("PDEParserActions::periodic_segment");
    Tree* x = take(v[3]);
    // Maps that were not written stay null, and make_map fills them with coordinate leaves as far
    // as the dimension needs.
    Tree* y = maps >= 2 ? take(v[4]) : nullptr;
    Tree* z = maps >= 3 ? take(v[5]) : nullptr;
    data.new_periodic(x, y, z, v[1].loc, v[1].real);
}

void PDEParserActions::point_periodic(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::point_periodic");
    const TextLoc where = v[1].loc;
    Tree* x = take(v[4]);
    data.reset_bc_context();
    // Calls make_map directly instead of new_periodic, so this method does not itself make the
    // record the target of MAP items.
    const int n = make_map(data, x, nullptr, nullptr, where, v[2].real);
    DomainSpec& domain = data.run().domain_spec();
    Periodic& p = *domain.periodics[n];
    p.point_record = 1;
    // After a NODE POINT the point is that node; in a path the pen.
    const int32_t joint = data.current_loop ? data.pen_joint : data.first_joint;
    if (joint < 1 || joint > domain.joints.count) return;
    // The link is made from both sides: the record lists the joint, and the joint lists record n.
    p.joint_pairs.set(joint, 0);
    domain.joints[joint]->add_pmaster(n);
}

void PDEParserActions::map_variable(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::map_variable");
    const int c = data.forcevar(v[3]);
    Periodic& p = current_periodic(data, v[1].loc);
    if (c < 1 || c > p.own_map.length) uncle("MAP VARIABLE OUT OF RANGE");
    if (p.own_map[c]) Parse_Error(v[3].loc, "Duplicate Periodic Map");
    p.own_map[c] = 1;
    // map_source has no variable of its own to go by; it works on the one remembered here, so this
    // call must come first.
    data.current_map_var = c;
}

void PDEParserActions::map_source(PDEParserData& data, ParseValue* v, int form) {
    TRACE("PDEParserActions::map_source");
    Periodic& p = current_periodic(data, v[1].loc);
    const int c = data.current_map_var;
    if (c < 1 || c > p.variable_map.length) uncle("MAP VARIABLE OUT OF RANGE");
    switch (form) {
        case 1: {  // a name: a parameter gives the factor, a variable the target
            const IDRecord* name = v[1].ident;
            if (name && name->kind == Parameter) {
                p.variable_map[c] = static_cast<uint16_t>(c);
                // The parameter's value is read now and stored as a number. It replaces the weight
                // that make_map set: a parameter of 0.5 gives weight 0.5, with the variable mapped
                // onto itself.
                p.weights[c] = data.run().parameter_value(name->index);
            } else {
                p.variable_map[c] = static_cast<uint16_t>(data.forcevar(v[1]));
                p.weights[c] = 1;
            }
            break;
        }
        case 2:  // a number: its value is not used
            Free_Tree(&v[1].tree);
            p.variable_map[c] = static_cast<uint16_t>(c);
            p.weights[c] = 1;
            break;
        default:  // - source
            Free_Tree(&v[2].tree);
            // Only the weight changes, so the source behind the minus sign must already be stored:
            // a weight of 0.5 becomes -0.5 and the target variable stays.
            p.weights[c] = -p.weights[c];
            break;
    }
}

// ---------------------------------------------------------------------------
// Mesh spacing and MERGE.

void PDEParserActions::mesh_spacing(PDEParserData& data, ParseValue* v, bool density) {
    TRACE("PDEParserActions::mesh_spacing");
    Tree* e = take(v[3]);
    // The list holds spacings, so a density is stored as its reciprocal: a density of 20 becomes a
    // spacing of 0.05.
    if (density) e = Tree::wrap(e, TreeOp::recipop);
    ScriptRun& r = data.run();
    PDEData& problem = r.problem_data();
    DomainSpec& domain = r.domain_spec();
    PDEData::SpacingRecord record;
    record.tree = e;
    double value = 0;
    // An expression that is not constant gets the value 0; its tree is kept in the record either
    // way.
    if (!data.if_constant(e, value)) value = 0;
    record.value = value;
    record.region = static_cast<int16_t>(data.current_region);
    record.loop = static_cast<int16_t>(data.current_loop);
    record.layer = static_cast<int16_t>(data.current_layer);
    record.surface = static_cast<int16_t>(data.current_surface);
    // Record s at entry s: entry 0 stands for "no spacing".
    if (problem.spacing_list.empty()) problem.spacing_list.resize(1);
    problem.spacing_list.push_back(record);
    // With the unused entry 0 in place the first record leaves a list of size 2 and gets s = 1.
    const int32_t s = static_cast<int32_t>(problem.spacing_list.size()) - 1;
    // Negative numbers are raised to 0 before the cast, which would otherwise turn them into huge
    // indices.
    const size_t layer = static_cast<size_t>(std::max(data.current_layer, 0));
    const size_t surface = static_cast<size_t>(std::max(data.current_surface, 0));
    const size_t region = static_cast<size_t>(std::max(data.current_region, 0));
    // The place of the statement decides its reach: within a path it is kept in the parser data
    // for later segments, within a region outside a path it goes to that region, with only a layer
    // or surface set it goes to that layer or surface, and otherwise it is global. Where both are
    // set, the layer wins over the surface.
    if (region >= 1 && data.current_loop) {
        // For the following segments of the path.
        if (layer >= 1) {
            grow(data.layerspace, layer + 1);
            // One index per layer, so a later spacing in the path replaces the earlier one,
            // whereas the domain's lists below collect several.
            data.layerspace[layer] = static_cast<int16_t>(s);
        } else if (surface >= 1) {
            grow(data.sheetspace, surface + 1);
            data.sheetspace[surface] = static_cast<int16_t>(s);
        } else {
            data.path_spacing = s;
        }
    } else if (region >= 1 && region <= static_cast<size_t>(domain.regions.count)) {
        if (layer >= 1 || surface >= 1) {
            auto& rows = layer >= 1 ? domain.layerregspaces : domain.sheetregspaces;
            const size_t k = layer >= 1 ? layer : surface;
            // The outer list must grow before rows[k] can be touched: layer 2 in region 3 needs at
            // least 3 rows, and 4 entries in row 2.
            grow(rows, k + 1);
            grow(rows[k], region + 1);
            add_unique(rows[k][region], s);
        } else {
            grow(domain.regspaces, region + 1);
            add_unique(domain.regspaces[region], s);
            // The region's own list gets the index as well, so a change to one of the two lists
            // must be made in the other.
            domain.regions[static_cast<int32_t>(region)]->spaces.push_unique(s);
        }
    } else if (layer >= 1 || surface >= 1) {
        auto& rows = layer >= 1 ? domain.layerspaces : domain.sheetspaces;
        const size_t k = layer >= 1 ? layer : surface;
        grow(rows, k + 1);
        add_unique(rows[k], s);
    } else {
        // A single slot: the last global spacing given is the one that stays.
        domain.global_spacing = s;
    }
}

void PDEParserActions::path_merge(PDEParserData& data, ParseValue*) {
    // Each call appends, so a layer can be listed more than once.
    data.merge_layers.push_back(static_cast<int16_t>(data.current_layer));
}
