// The semantic actions of points and angles: point literals checked against
// the problem's dimension, named points, points made constant for the
// geometry, DISTANCE, node coordinates of named points, VAL, EVAL and LOOKUP
// at a point, and the DEGREES and RADIANS marks with their conversions.
#include <cmath>

#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "expr/FitList.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "expr/Parameter.h"
#include "script/ParseValue.h"
#include "expr/ScriptSymbols.h"
#include "toolkit/DPoint.h"
#include "script/ActionHelpers.h"

using script_actions::take;

namespace {

// Degrees multiplied by this give radians: 90 becomes about 1.5708.
constexpr double radians_per_degree = 0.017453292519943295;
// Computed once, as the reciprocal, so the two factors are exact inverses
// of each other in the same way everywhere.
const double degrees_per_radian = 1.0 / radians_per_degree;

Tree* zero_at(const TextLoc& where) {
    return new Tree(TreeOp::realzero, where);
}

/// `pointval` of the three trees (null ones become zeros), placed at `where`.
Tree* point_node(Tree* x, Tree* y, Tree* z, const TextLoc& where) {
    // The new node takes over the trees passed in. Filling the gaps with zero nodes means a 1D or
    // 2D point still has three coordinates: (3, 4) is stored as (3, 4, 0).
    Tree* t = new Tree(TreeOp::pointval, where);
    t->left = x ? x : zero_at(where);
    t->right = y ? y : zero_at(where);
    t->extra = z ? z : zero_at(where);
    return t;
}

// Depth-first search that stops at the first match. Leaves are numbered from 1, and a null tree
// holds nothing.
bool holds_op(const Tree* tree, TreeOp op) {
    if (!tree) return false;
    if (tree->op == op) return true;
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (holds_op(tree->leaf(i), op)) return true;
    }
    return false;
}

/// The point of `count` coordinates at $first, $first + 1, ... into $1.
void literal_point(PDEParserData& data, ParseValue* v, int first, int count) {
    const int dimension = data.run().problem_data().dimension;
    ParseValue& head = v[first];
    // One coordinate is a point only in a 1D problem, and a 1D problem refuses two. The coordinate
    // trees are freed first because Parse_Error does not return here. Two coordinates in a 3D
    // problem are accepted and z becomes zero.
    if (count == 1 && dimension != 1) {
        for (int k = 0; k < count; ++k) Free_Tree(&v[first + k].tree);
        Parse_Error(head.loc, "Geometry is not 1D");
    }
    if (count == 2 && dimension == 1) {
        for (int k = 0; k < count; ++k) Free_Tree(&v[first + k].tree);
        Parse_Error(head.loc, "Geometry is only 1D");
    }
    Tree* parts[3] = {nullptr, nullptr, nullptr};
    // The coordinates must leave their slots before $1 is freed below: when first is 1, slot 1 is
    // itself the first coordinate.
    for (int k = 0; k < count; ++k) parts[k] = take(v[first + k]);
    TextLoc where = head.loc;
    where.extend_to(v[first + count - 1].loc);
    Free_Tree(&v[1].tree);
    v[1].tree = point_node(parts[0], parts[1], parts[2], where);
    // The kind records how many coordinates were written, although the tree has three. The zero in
    // integer marks a point without a name; named_point stores the definition number there.
    v[1].value_kind = static_cast<uint8_t>(count);
    v[1].integer = 0;
}

/// A copy of a named point's definition, as `movepoint` when it is movable.
Tree* named_point_tree(PDEParserData& data, ParseValue& name, int& number) {
    // The number is handed back even when the lookup fails. A name without a symbol gets 0, which
    // skips the definitions table and leaves the answer to the run's own parameter_definition.
    number = name.ident ? name.ident->index : 0;
    class Parameter* table = data.run().problem_data().definitions;
    const Tree* definition = table && number > 0 ? table->get(number, 0) : nullptr;
    if (!definition) definition = data.run().parameter_definition(number);
    if (!definition) Parse_Error(name.loc, "Unlabeled point name");
    Tree* copy = Tree::copy(definition);
    // Only the copy's operator changes, so the stored definition stays as it was. The movepoint
    // node carries the definition number, which ties it back to the named point.
    if (table && table->record(number).movable) {
        Tree::set_op(copy, TreeOp::movepoint, number);
    }
    return copy;
}

/// Three constants of a copy of the point tree, into `out`.
void constant_point(PDEParserData& data, const Tree* point, const TextLoc& where, double* out) {
    // Works on copies, so the caller's point tree stays intact and still belongs to the caller. A
    // null point or a missing coordinate counts as zero. Each coordinate passes its own location
    // on, so that a complaint can name that coordinate and not the whole point.
    for (int k = 0; k < 3; ++k) {
        const Tree* part = point ? point->leaf(k + 1) : nullptr;
        Tree* copy = part ? Tree::copy(part) : zero_at(where);
        const TextLoc& at = part ? part->where : where;
        out[k] = script_actions::finite_geometry(data.stageize(copy, at), at);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Point literals and names.

void PDEParserActions::bare_point(PDEParserData& data, ParseValue* v, int count) {
    TRACE("PDEParserActions::bare_point");
    // The first coordinate is $1 itself: move it aside before $1 is replaced.
    literal_point(data, v, 1, count);
}

void PDEParserActions::point_literal(PDEParserData& data, ParseValue* v, int count) {
    TRACE("PDEParserActions::point_literal");
    // With count 2 the coordinates are in slots 2 and 3 and the closing symbol is in slot 4. The
    // slot's location is widened to cover both enclosing symbols, while the pointval node keeps
    // the narrower span of the coordinates.
    const TextLoc start = v[1].loc;
    literal_point(data, v, 2, count);
    v[1].loc = start;
    v[1].loc.extend_to(v[count + 2].loc);
}

void PDEParserActions::named_point(PDEParserData& data, ParseValue* v, int at) {
    TRACE("PDEParserActions::named_point");
    ParseValue& name = v[at];
    int number = 0;
    Tree* tree = named_point_tree(data, name, number);
    // The kind comes from the name's symbol here, not from a count of coordinates. It is read
    // before $1 is overwritten, because the name may itself be in slot 1.
    const uint8_t kind = name.ident ? static_cast<uint8_t>(name.ident->size) : 0;
    Free_Tree(&v[1].tree);
    v[1].tree = tree;
    v[1].integer = number;
    v[1].value_kind = kind;
}

void PDEParserActions::const_point(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::const_point");
    // The tree stays beside the three numbers, so $1 offers the point both as an expression and as
    // constants.
    constant_point(data, v[1].tree, v[1].loc, v[1].point);
}

// Leaves the point in $1 as a tree, a kind, a definition number (0 if unnamed) and three
// constants. The tree is copied or moved out of its slot before $1 is freed, which keeps the
// action valid when both are the same slot. The constants come last, so $1 already owns the tree
// if their evaluation throws.
void PDEParserActions::center_point(PDEParserData& data, ParseValue* v, int at, bool named) {
    TRACE("PDEParserActions::center_point");
    ParseValue& point = v[at];
    Tree* tree = nullptr;
    uint8_t kind = point.value_kind;
    int number = 0;
    if (named) {
        tree = named_point_tree(data, point, number);
        kind = point.ident ? static_cast<uint8_t>(point.ident->size) : 0;
    } else {
        tree = take(point);
    }
    const TextLoc start = v[1].loc;
    Free_Tree(&v[1].tree);
    v[1].tree = tree;
    v[1].value_kind = kind;
    v[1].integer = number;
    v[1].loc = start;
    v[1].loc.extend_to(point.loc);
    constant_point(data, tree, point.loc, v[1].point);
}

// ---------------------------------------------------------------------------
// Terms taking points.

void PDEParserActions::distance(PDEParserData&, ParseValue* v) {
    TRACE("PDEParserActions::distance");
    // Builds the length of the difference of the two points: (0, 0) and (3, 4) give the vector
    // (-3, -4, 0) and the length 5. DONTSIMPLIFY is set on the length node, not on the difference
    // below it.
    Tree* difference = new Tree(TreeOp::subop, v[1].loc);
    difference->left = take(v[3]);
    difference->right = take(v[5]);
    Tree* length = new Tree(TreeOp::vecleng, v[1].loc);
    length->left = difference;
    length->bitflags |= TreeFlags::DONTSIMPLIFY;
    v[1].tree = length;
}

void PDEParserActions::point_component(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::point_component");
    ParseValue& function = v[1];
    ParseValue& name = v[3];
    int axis = 0;
    // The function's symbol carries its operator code as its index. A missing symbol becomes
    // realzero, which matches no axis and is refused below; past that test function.ident is known
    // to be non-null.
    const TreeOp op =
        function.ident ? static_cast<TreeOp>(function.ident->index) : TreeOp::realzero;
    if (op == TreeOp::vxcomp) axis = 1;
    if (op == TreeOp::vycomp) axis = 2;
    if (op == TreeOp::vzcomp) axis = 3;
    if (axis == 0) Parse_Error(function.loc, "Illegal Argument");
    int number = 0;
    Tree* point = named_point_tree(data, name, number);
    // A definition can be found even for number 0, but the nodexyz node refers to its point by
    // number, so such a point is refused and its copy freed.
    if (number == 0) {
        Free_Tree(&point);
        Parse_Error(name.loc, "Unlabeled point name");
    }
    Tree* t = new Tree(TreeOp::nodexyz, number, &function.ident->name);
    t->where = function.loc;
    t->dc1 = static_cast<decltype(t->dc1)>(axis);
    t->left = point;
    v[1].tree = t;
}

namespace {

enum class ValForm { val, eval, lookup };

// The comparison ignores case, and any keyword other than EVAL or LOOKUP is treated as VAL.
ValForm val_form(const ParseValue& keyword) {
    if (keyword.text.compare_nocase("EVAL") == 0) return ValForm::eval;
    if (keyword.text.compare_nocase("LOOKUP") == 0) return ValForm::lookup;
    return ValForm::val;
}

Tree* eval_node(Tree* expression, Tree* point, const TextLoc& where) {
    // Both trees become children and neither is evaluated here, unlike val_item, which turns the
    // point into constants.
    Tree* t = new Tree(TreeOp::evalop, where);
    t->left = expression;
    t->right = point;
    return t;
}

/// VAL of the simplified expression at the (unevaluated) point: a fit item
/// of the expression and the constant point, shared by equal uses.
Tree* val_item(PDEParserData& data, Tree* expression, Tree* point, const ParseValue& keyword,
               const ParseValue& argument) {
    // This function owns both trees from the start, so each way out by an error has to free them.
    // The search covers the whole expression, not just its root.
    if (holds_op(expression, TreeOp::fargop)) {
        Free_Tree(&expression);
        Free_Tree(&point);
        Parse_Error(argument.loc, "Use EVAL here");
    }
    double at[3];
    // A copy, not a reference: the point tree is freed before this location is last used.
    const TextLoc where = point ? point->where : keyword.loc;
    try {
        constant_point(data, point, where, at);
    } catch (...) {
        Free_Tree(&expression);
        Free_Tree(&point);
        throw;
    }
    Free_Tree(&point);
    const DPoint3 p{at[0], at[1], at[2]};
    Tree* constant = new Tree(p, &where);
    PDEData& problem = data.run().problem_data();
    if (!problem.formulas) uncle("NO FIT LIST FOR THE SCRIPT");
    FitList& fits = problem.formulas->fits;
    // Equal pairs get the same number, so a repeated VAL adds no second item. The item's location
    // is then overwritten with that of the latest use.
    const int number = fits.find_or_add_pair(expression, constant, op_code(TreeOp::valop));
    FitItem* item = fits.item(number);
    if (item) item->where = argument.loc;
    Tree* t = new Tree(TreeOp::valop, number);
    t->where = keyword.loc;
    // The valop node refers to its item by number and has no expression beneath it, so the classes
    // are copied up from the item's argument.
    if (item && item->argument) {
        data.run().classify_value(item->argument);
        t->rhsclass = item->argument->rhsclass;
        t->valclass = item->argument->valclass;
    }
    return t;
}

}  // namespace

void PDEParserActions::val_at_point(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::val_at_point");
    ParseValue& keyword = v[1];
    const ValForm form = val_form(keyword);
    ScriptRun& run = data.run();
    // The region is reset before simplify runs. The simplified expression and the point are then
    // held by plain pointers, and each form below must either hand them on or free them.
    run.set_analysis_region(0);
    Tree* expression = run.simplify(take(v[3]));
    Tree* point = take(v[5]);
    switch (form) {
        case ValForm::eval:
            v[1].tree = eval_node(expression, point, keyword.loc);
            return;
        case ValForm::lookup: {
            // LOOKUP is worked out during parsing: parameters are expanded until the table itself
            // shows, the point is made constant, and the result is a plain number. That is why
            // both trees are freed here and do not end up in the result.
            Tree* table = run.expand_parameters(expression);
            if (!table || table->op != TreeOp::tableval) {
                Free_Tree(&table);
                Free_Tree(&point);
                Parse_Error(v[3].loc, "LOOKUP must reference a TABLE");
            }
            double at[3];
            try {
                constant_point(data, point, v[5].loc, at);
            } catch (...) {
                Free_Tree(&table);
                Free_Tree(&point);
                throw;
            }
            Free_Tree(&point);
            const DPoint3 p{at[0], at[1], at[2]};
            const double value = run.table_value(table, p);
            Free_Tree(&table);
            v[1].tree = new Tree(keyword.loc, value);
            // The number is stored beside its tree, so the two must agree.
            v[1].real = value;
            return;
        }
        case ValForm::val:
            v[1].tree = val_item(data, expression, point, keyword, v[3]);
            return;
    }
}

void PDEParserActions::val_at_named_point(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::val_at_named_point");
    ParseValue& keyword = v[1];
    ScriptRun& run = data.run();
    run.set_analysis_region(0);
    Tree* expression = run.simplify(take(v[3]));
    int number = 0;
    Tree* point = nullptr;
    // An unknown name throws while the simplified expression is held only by a local pointer, so
    // it is freed before the error travels on.
    try {
        point = named_point_tree(data, v[5], number);
    } catch (...) {
        Free_Tree(&expression);
        throw;
    }
    if (val_form(keyword) == ValForm::val) {
        v[1].tree = val_item(data, expression, point, keyword, v[3]);
    } else {
        v[1].tree = eval_node(expression, point, keyword.loc);
    }
}

// ---------------------------------------------------------------------------
// Angle units.

void PDEParserData::convert_angle(ParseValue& value, int target, int fallback) {
    TRACE("PDEParserData::convert_angle");
    ScriptRun& r = run();
    r.set_analysis_region(0);
    // Parameters are expanded first so that unit marks inside their definitions are seen by the
    // test below.
    value.tree = r.expand_parameters(value.tree);
    Tree* tree = value.tree;
    if (!tree) return;
    const uint8_t units = TreeFlags::DEGREES | TreeFlags::RADIANS;
    const uint8_t marks = Tree::merge_flags(tree) & units;
    if (marks == 0) tree->bitflags |= static_cast<uint8_t>(fallback);
    if (tree->bitflags & target) return;
    const bool to_radians = target == TreeFlags::RADIANS;
    Tree* product = new Tree(TreeOp::mulop, tree->where);
    product->left = tree;
    product->right = new Tree(tree->where, to_radians ? radians_per_degree : degrees_per_radian);
    // The product carries the target mark alone; the operand beneath keeps its own.
    product->bitflags = static_cast<uint8_t>((product->bitflags & ~units) | target);
    value.tree = product;
}

void PDEParserActions::angle_unit_mark(PDEParserData&, ParseValue* v, bool degrees) {
    TRACE("PDEParserActions::angle_unit_mark");
    Tree* tree = v[1].tree;
    if (!tree) return;
    // Both marks are cleared first, so the root never carries two units. The value is not scaled:
    // 90 marked as degrees stays 90 until convert_angle meets it.
    tree->bitflags &= static_cast<uint8_t>(~(TreeFlags::DEGREES | TreeFlags::RADIANS));
    tree->bitflags |= degrees ? TreeFlags::DEGREES : TreeFlags::RADIANS;
}

void PDEParserActions::to_radians(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::to_radians");
    // The fallback is the opposite unit, so an unmarked argument is taken as degrees and does get
    // converted. The result replaces the tree in slot 3 and is then moved to $1.
    data.convert_angle(v[3], TreeFlags::RADIANS, TreeFlags::DEGREES);
    v[1].tree = take(v[3]);
}

void PDEParserActions::to_degrees(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::to_degrees");
    // The mirror case: an unmarked argument is taken as radians, so 1 becomes about 57.2958.
    data.convert_angle(v[3], TreeFlags::DEGREES, TreeFlags::RADIANS);
    v[1].tree = take(v[3]);
}
