// The semantic actions of expressions: operators, comparisons and
// conditionals, the leaves of names, selectors and indices, literals and run
// values, the COMPLEX, VECTOR, TENSOR and UNORMAL constructors, SUM and
// string terms. Each turns one reduction into a tree in $1's `tree`; none
// simplifies or classifies, the consumers do.
#include <unistd.h>

#include <cmath>
#include <string>

#include "script/ScriptRun.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/SymTable.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "script/ParseValue.h"
#include "script/RepeatStack.h"
#include "expr/ScriptSymbols.h"
#include "script/ActionHelpers.h"

using script_actions::take;

namespace {

/// Takes a record's tree, leaving none behind.
/// A leaf of a name: its operator, index and name, placed at the name.
Tree* name_node(TreeOp op, const IDRecord& name, const TextLoc& where) {
    // The node is given the address of the name inside the record, not a text of its own, so
    // callers pass records that outlive the tree. The SUM variable, whose record does not, is
    // built without this helper.
    Tree* t = new Tree(op, static_cast<int>(name.index), &name.name);
    t->where = where;
    return t;
}

/// A node over up to three operands, placed at `where`.
Tree* node(TreeOp op, const TextLoc& where, Tree* a = nullptr, Tree* b = nullptr,
           Tree* c = nullptr) {
    // An operand left out stays null. `extra` serves as the third child: the condition of an
    // `ifthen`, the body of a `sumop`, the last component of a vector or tensor.
    Tree* t = new Tree(op, where);
    t->left = a;
    t->right = b;
    t->extra = c;
    return t;
}

/// Frees the trees of records $first..$last before an error ends the parse.
void drop_trees(ParseValue* v, int first, int last) {
    // Both ends are included, and only `tree` is freed; a `tree2` in these records is left alone.
    for (int k = first; k <= last; ++k) Free_Tree(&v[k].tree);
}

}  // namespace

void PDEParserActions::pass_value(PDEParserData&, ParseValue* v) {
    TRACE("PDEParserActions::pass_value");
    // Saved first because move_from replaces all of $1 with $2, place included. The start is then
    // put back, so the merged record still begins where $1 began.
    const TextLoc start = v[1].loc;
    // What $1 held is replaced (an equation list passes on its newest
    // equation): freed, not lost.
    Free_Tree(&v[1].tree);
    Free_Tree(&v[1].tree2);
    v[1].move_from(v[2]);
    v[1].loc.copy_start(start);
}

void PDEParserActions::pass_value2(PDEParserData& data, ParseValue* v) {
    pass_value(data, v);
}

// Only the text moves. Unlike pass_value, the tree, number and place of $1 stay as they were.
void PDEParserActions::pass_text(PDEParserData&, ParseValue* v) {
    v[1].text.take(v[2].text);
}

// `action` is the number of the grammar reduction and alone selects the operator, so these cases
// must change together with the grammar's numbering. Two results come out: a node over both
// operands, and a running constant in `real` worked out beside it. For 6 - 2 the record ends with
// a `subop` tree and the constant 4; for 6 + 2 it ends with an `addop` tree and the constant 6.
void PDEParserActions::binary(PDEParserData&, ParseValue* v, int action) {
    TRACE("PDEParserActions::binary");
    TreeOp op = TreeOp::addop;
    // The running constant: some function calls read it as an integer
    // argument; the sum and the power keep the left operand's.
    double constant = v[1].real;
    const double right = v[3].real;
    switch (action) {
        case 398:
            op = TreeOp::addop;
            break;
        case 399:
            op = TreeOp::subop;
            constant = v[1].real - right;
            break;
        case 404:
            op = TreeOp::mulop;
            constant = v[1].real * right;
            break;
        case 405:
            op = TreeOp::divop;
            // A zero divisor leaves the left constant standing: 6 / 2 gives 3, but 6 / 0 keeps 6.
            // The tree still holds the division as written, so nothing is decided about it here.
            if (right != 0.0) constant = v[1].real / right;
            break;
        case 406:
            op = TreeOp::muladdop;
            constant = v[1].real * right;
            break;
        case 407:
            op = TreeOp::mulmulop;
            constant = v[1].real * right;
            break;
        case 408:
            op = TreeOp::divdivop;
            if (right != 0.0) constant = v[1].real / right;
            break;
        case 409:
            op = TreeOp::powerop;
            break;
        default:
            uncle("NOT A BINARY OPERATOR ACTION");
    }
    // `take` empties $1 before the new node is stored there, so the old left operand becomes a
    // child instead of being overwritten and lost. The node is placed at the operator, not at the
    // left operand.
    v[1].tree = node(op, v[2].loc, take(v[1]), take(v[3]));
    v[1].real = constant;
}

// The sign is $1 and the operand $2. The running constant and `value_kind` follow the operand, so
// a negated literal such as -3 still carries its number, -3, to actions that read `real`.
void PDEParserActions::negate(PDEParserData&, ParseValue* v) {
    v[1].tree = node(TreeOp::negateop, v[1].loc, take(v[2]));
    v[1].real = -v[2].real;
    v[1].value_kind = v[2].value_kind;
}

void PDEParserActions::relation(PDEParserData&, ParseValue* v) {
    TRACE("PDEParserActions::relation");
    TreeOp op = TreeOp::ltnop;
    // The operator is told by the token code of $2, not by a reduction number as in `binary`.
    // `real` is not touched, so $1 keeps the constant of its left operand.
    switch (v[2].code) {
        case 22:
            op = TreeOp::ltnop;
            break;
        case ScriptToken::leq:
            op = TreeOp::leqop;
            break;
        case 23:
            op = TreeOp::equop;
            break;
        case ScriptToken::neq:
            op = TreeOp::neqop;
            break;
        case ScriptToken::geq:
            op = TreeOp::geqop;
            break;
        case 24:
            op = TreeOp::gtrop;
            break;
        default:
            // Both operands still belong to their records here, so they are freed before the error
            // ends the parse.
            drop_trees(v, 1, 3);
            Parse_Error(v[2].loc, "Illegal relational operator");
    }
    v[1].tree = node(op, v[2].loc, take(v[1]), take(v[3]));
}

void PDEParserActions::logical(PDEParserData&, ParseValue* v, bool conjunction) {
    v[1].tree =
        node(conjunction ? TreeOp::logand : TreeOp::logor, v[2].loc, take(v[1]), take(v[3]));
}

void PDEParserActions::logical_not(PDEParserData&, ParseValue* v) {
    v[1].tree = node(TreeOp::lognot, v[1].loc, take(v[2]));
}

// Builds half a conditional: the condition goes into `extra`, while `left` and `right` stay null
// until if_else or if_else_strings fills them. A consumer must not see the node before then.
void PDEParserActions::if_expr(PDEParserData&, ParseValue* v) {
    v[1].tree = node(TreeOp::ifthen, v[1].loc, nullptr, nullptr, take(v[2]));
}

void PDEParserActions::if_else(PDEParserData&, ParseValue* v) {
    Tree* t = v[1].tree;
    if (!t) uncle("IF CLAUSE WITHOUT ITS CONDITION");
    // The node made by if_expr is completed in place, so its position stays at the start of the
    // IF. $3 becomes the value for a true condition and $5 the one for ELSE; $4 is the word
    // between them.
    t->left = take(v[3]);
    t->right = take(v[5]);
}

void PDEParserActions::if_else_strings(PDEParserData& data, ParseValue* v) {
    Tree* t = v[1].tree;
    if (!t) uncle("IF CLAUSE WITHOUT ITS CONDITION");
    // String branches have no trees of their own, so each text is wrapped in a `treestring` leaf.
    // It goes through keep_text because the leaf needs a text that does not depend on the parse
    // record.
    t->left = new Tree(TreeOp::treestring, data.keep_text(v[3].text));
    t->left->where = v[3].loc;
    t->right = new Tree(TreeOp::treestring, data.keep_text(v[5].text));
    t->right->where = v[5].loc;
}

void PDEParserActions::if_without_else(PDEParserData&, ParseValue* v) {
    // $1 holds the unfinished `ifthen` with its condition and $3 the first branch; both go before
    // the error is raised.
    drop_trees(v, 1, 3);
    Parse_Error(v[3].loc, "'ELSE' Clause Required.");
}

// ---------------------------------------------------------------------------
// Names.

void PDEParserActions::name_leaf(PDEParserData& data, ParseValue* v) {
    // The kind stored in the name's record decides the leaf. Most cases fall through to the common
    // tail, which stores the tree and sets the constant to 0, since a name has no number known at
    // this point.
    TRACE("PDEParserActions::name_leaf");
    ParseValue& value = v[1];
    IDRecord* name = value.ident;
    if (!name) data.undefined_name(value);
    const TextLoc& at = value.loc;
    ScriptRun& run = data.run();
    Tree* t = nullptr;
    switch (name->kind) {
        case Nullid:
            // A predefined name leaves its tree and value in the record.
            value.real = 0.0;
            // Returning here skips the tail of the function, which would overwrite the tree and
            // value that default_names has just placed in the record.
            if (data.default_names(value, name, at)) return;
            data.undefined_name(name, at);
        case Literal:
            // A copy for each use: the expression owns and may free its tree while the definition
            // stays intact. The copy is not moved to `at`, unlike the other leaves.
            t = Tree::copy(name->value);
            break;
        case Coordinate: {
            const BString* axis_name = run.coordinate_name(name->index);
            t = name_node(TreeOp::coordop, *name, at);
            // The run's own name for the axis takes precedence over the one in the record; without
            // one, the leaf keeps the name that name_node gave it.
            if (axis_name) t->refname = axis_name;
            if (name->index == 6) data.set_timedep(at);
            break;
        }
        case Variable:
            t = name_node(TreeOp::varble, *name, at);
            break;
        case Global:
            t = name_node(TreeOp::globalvar, *name, at);
            break;
        case Parameter:
            t = name_node(TreeOp::param, *name, at);
            break;
        case StagedParameter:
            t = name_node(TreeOp::stageparam, *name, at);
            break;
        case FunctionArgument:
            t = name_node(TreeOp::fargop, *name, at);
            break;
        case ArrayName:
            t = name_node(TreeOp::arrayref, *name, at);
            break;
        case MatrixName:
            t = name_node(TreeOp::matrixref, *name, at);
            break;
        case RepeatVariable:
            // The variable is replaced by its present value as a plain number, so the tree keeps
            // no link to the repeat stack. Parsing the same text in another pass of the loop gives
            // another tree.
            t = new Tree(at, run.repeat_stack().at(name->index).value);
            break;
        case SumVariable:
            // The index alone: the name dies with the SUM's scope.
            t = new Tree(TreeOp::sumvar, static_cast<int>(name->index));
            t->where = at;
            break;
        case VariableArray:
        case GlobalArray:
            t = name_node(name->kind == VariableArray ? TreeOp::varrayref : TreeOp::garrayref,
                          *name, at);
            // The array's size travels in the leaf, so a consumer can read it without looking up
            // the name again.
            t->set_idat(name->size);
            break;
        case ComplexVariable: {
            // A complex variable occupies two neighbouring variable numbers, real part first:
            // index 4 becomes a `complexval` over variables 4 and 5. The two must stay adjacent
            // wherever variables are numbered.
            Tree* real = new Tree(TreeOp::varble, name->index, run.variable_name(name->index));
            Tree* imaginary =
                new Tree(TreeOp::varble, name->index + 1, run.variable_name(name->index + 1));
            real->where = imaginary->where = at;
            t = node(TreeOp::complexval, at, real, imaginary);
            break;
        }
        case VectorVariable: {
            Tree* parts[3] = {nullptr, nullptr, nullptr};
            for (int slot = 1; slot <= 3; ++slot) {
                // Slots run from 1 to 3 and hold variable numbers, 0 meaning that the component is
                // absent. Flags 7, 0, 8 give left 7, a null right and extra 8, so consumers must
                // accept null children in this vector.
                const int number = name->component_flags[slot];
                if (number == 0) continue;
                parts[slot - 1] = new Tree(TreeOp::varble, number, run.variable_name(number));
                parts[slot - 1]->where = at;
            }
            t = node(TreeOp::vector, at, parts[0], parts[1], parts[2]);
            break;
        }
        default:
            Parse_Error(at, "Bad Identifier Class");
    }
    value.tree = t;
    value.real = 0.0;
}

void PDEParserActions::time_level(PDEParserData&, ParseValue* v) {
    const IDRecord* name = v[1].ident;
    if (!name || name->kind != Variable)
        Parse_Error(v[1].loc, "The name of a VARIABLE is required");
    // The level comes from the running constant of $3, not from its tree, and 3 is the highest
    // accepted. It is stored through set_idat because `index` already holds the variable's number.
    const int level = PDEParserData::integer_part(v[3].real);
    if (level > 3) Parse_Error(v[3].loc, "Illegal time index");
    Tree* t = name_node(TreeOp::oldvarble, *name, v[1].loc);
    t->set_idat(level);
    v[1].tree = t;
    v[1].real = 0.0;
}

void PDEParserActions::power_selector(PDEParserData&, ParseValue* v) {
    const IDRecord* name = v[1].ident;
    if (!name || name->kind != Variable)
        Parse_Error(v[1].loc, "The name of a VARIABLE is required");
    // Same scheme as time_level: the power is read from the constant of $3, limited to 3, and kept
    // beside the variable's index.
    const int power = PDEParserData::integer_part(v[3].real);
    if (power > 3) Parse_Error(v[3].loc, "Illegal power selector");
    Tree* t = name_node(TreeOp::varpower, *name, v[1].loc);
    t->set_idat(power);
    v[1].tree = t;
    v[1].real = 0.0;
}

namespace {

/// The table a parameter's definition reads, or 0: `tablentry` indexes
/// only a plain table reference.
int table_of(ScriptRun& run, const IDRecord& name) {
    if (name.kind != Parameter) return 0;
    // Only a definition whose topmost node is `tableval` counts. A parameter defined as twice a
    // table has a product on top and yields 0, as does a name of any other kind. Callers use 0 as
    // "no table".
    const Tree* definition = run.parameter_definition(name.index);
    return definition && definition->op == TreeOp::tableval ? definition->index : 0;
}

/// The `tablentry` node of a table of `indices` coordinates, or the errors
/// of an indexed table; $2 is the bracket, `close` the closing bracket.
Tree* table_entry(ScriptRun& run, int table, ParseValue* v, int indices, const TextLoc& close,
                  Tree* first, Tree* second) {
    // The subscripts were already taken out of their records, so this function owns them: each
    // error path must free both, and success hands them to the node. `second` is null for a single
    // index.
    if (run.table_modified(table)) {
        Free_Tree(&first);
        Free_Tree(&second);
        Parse_Error(v[2].loc, "Modified TABLES cannot be indexed.");
    }
    if (run.table_dimension(table) != indices) {
        Free_Tree(&first);
        Free_Tree(&second);
        Parse_Error(close, "Wrong number of indices");
    }
    Tree* t = node(TreeOp::tablentry, v[1].loc, first, second);
    // `index` holds the table's number here, not the parameter's, and `nleaf` tells how many of
    // the children are coordinates.
    t->nleaf = static_cast<uint8_t>(indices);
    t->index = table;
    t->refname = &v[1].ident->name;
    return t;
}

}  // namespace

void PDEParserActions::index1(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::index1");
    const IDRecord* name = v[1].ident;
    // Taken before the name is checked, so from here each branch must either attach the subscript
    // to a node or free it.
    Tree* subscript = take(v[3]);
    TreeOp op = TreeOp::undef;
    if (name) {
        if (name->kind == ArrayName) op = TreeOp::arrayix;
        if (name->kind == VariableArray) op = TreeOp::varrayix;
        if (name->kind == GlobalArray) op = TreeOp::garrayix;
    }
    // `undef` means that no array kind matched. Only then is the name tried as a parameter
    // standing for a table, with one coordinate.
    if (op != TreeOp::undef) {
        Tree* t = name_node(op, *name, v[1].loc);
        t->left = subscript;
        v[1].tree = t;
    } else if (const int table = name ? table_of(data.run(), *name) : 0) {
        v[1].tree = table_entry(data.run(), table, v, 1, v[4].loc, subscript, nullptr);
    } else {
        Free_Tree(&subscript);
        Parse_Error(v[2].loc, "Name is not an ARRAY");
    }
    v[1].real = 0.0;
}

void PDEParserActions::index2(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::index2");
    const IDRecord* name = v[1].ident;
    // The subscripts sit side by side in $3 and $4, which puts the closing bracket at $5, where
    // index1 has it at $4.
    Tree* row = take(v[3]);
    Tree* column = take(v[4]);
    if (name && name->kind == MatrixName) {
        Tree* t = name_node(TreeOp::matrixix, *name, v[1].loc);
        t->left = row;
        t->right = column;
        v[1].tree = t;
    } else if (const int table = name ? table_of(data.run(), *name) : 0) {
        v[1].tree = table_entry(data.run(), table, v, 2, v[5].loc, row, column);
    } else {
        Free_Tree(&row);
        Free_Tree(&column);
        Parse_Error(v[2].loc, "Name is not a MATRIX");
    }
    v[1].real = 0.0;
}

void PDEParserActions::index_slice(PDEParserData&, ParseValue* v, int length) {
    // name [ * , j ] and name [ i , * ] select nothing yet.
    drop_trees(v, 2, length);
}

void PDEParserActions::integer_literal(PDEParserData&, ParseValue* v) {
    // literal_primary, time_level and the other readers of constants look at `real`, so an integer
    // has to be copied there first.
    v[1].real = v[1].integer;
}

void PDEParserActions::literal_primary(PDEParserData&, ParseValue* v) {
    v[1].tree = new Tree(v[1].loc, v[1].real);
}

void PDEParserActions::lambda(PDEParserData& data, ParseValue* v) {
    if (!data.run().eigenvalue_problem()) {
        Parse_Error(v[1].loc, "LAMBDA is reserved for eigenvalue problems");
    }
    // The plain form is the default; only the two tokens tested below change it.
    TreeOp op = TreeOp::Lambda;
    if (v[1].code == ScriptToken::rlambda) op = TreeOp::Rlambda;
    if (v[1].code == ScriptToken::ilambda) op = TreeOp::Ilambda;
    v[1].tree = node(op, v[1].loc);
}

void PDEParserActions::special(PDEParserData&, ParseValue* v) {
    TreeOp op = TreeOp::undef;
    switch (v[1].code) {
        case ScriptToken::mode:
            op = TreeOp::mode;
            break;
        case ScriptToken::stage:
            op = TreeOp::stageval;
            break;
        case ScriptToken::deltat:
            op = TreeOp::deltat;
            break;
        case ScriptToken::voljac:
            op = TreeOp::voljac;
            break;
        case ScriptToken::cell_size:
            op = TreeOp::cellsize;
            break;
        case ScriptToken::scale_size:
            op = TreeOp::scalesize;
            break;
        default:
            Parse_Error(v[1].loc, "Illegal Form");
    }
    v[1].tree = node(op, v[1].loc);
}

void PDEParserActions::special_level(PDEParserData&, ParseValue* v) {
    if (v[1].code != ScriptToken::deltat) Parse_Error(v[1].loc, "Illegal Form");
    const int level = PDEParserData::integer_part(v[3].real);
    if (level > 3) Parse_Error(v[3].loc, "Illegal time index");
    Tree* t = node(TreeOp::deltat, v[1].loc);
    // A `deltat` node has no name or number of its own, so the level can go into `index`;
    // time_level has to use set_idat instead.
    t->index = level;
    v[1].tree = t;
}

// ---------------------------------------------------------------------------
// Constructors.

void PDEParserActions::complex(PDEParserData&, ParseValue* v) {
    // The real part goes left and the imaginary part right, the same layout that name_leaf builds
    // for a complex variable.
    v[1].tree = node(TreeOp::complexval, v[1].loc, take(v[3]), take(v[4]));
}

void PDEParserActions::vector(PDEParserData&, ParseValue* v, int length) {
    // VECTOR ( a ) has 4 symbols, each further component one more.
    const int given = length - 3;
    Tree* parts[3];
    for (int i = 0; i < 3; ++i) {
        // Missing components become literal zeros: VECTOR ( a ) has length 4, so `given` is 1 and
        // the result is (a, 0, 0). Each zero is a separate node, since no two parents or slots may
        // share one.
        parts[i] = i < given ? take(v[3 + i]) : new Tree(v[1].loc, 0.0);
    }
    v[1].tree = node(TreeOp::vector, v[1].loc, parts[0], parts[1], parts[2]);
}

void PDEParserActions::tensor_points(PDEParserData&, ParseValue* v, int length) {
    // TENSOR ( p , q ) or TENSOR ( p , q , r ): the points at $3, $5, $7.
    const int rows = length == 6 ? 2 : 3;
    Tree* row[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < rows; ++i) {
        // The step of 2 passes over the commas. A point is turned into a row by changing its
        // operator in place, which keeps its coordinates as the components.
        row[i] = take(v[3 + 2 * i]);
        if (row[i]) Tree::set_op(row[i], TreeOp::vector);
    }
    if (rows == 2) row[2] = new Tree(0.0, 0.0, 0.0);
    v[1].tree = node(TreeOp::tensor, v[1].loc, row[0], row[1], row[2]);
}

// Same positions as tensor_points, but the operands are already rows, so their operators are left
// alone. Two rows are filled up with a third of zeros.
void PDEParserActions::tensor_rows(PDEParserData&, ParseValue* v, int length) {
    const int rows = length == 6 ? 2 : 3;
    Tree* row[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < rows; ++i) row[i] = take(v[3 + 2 * i]);
    if (rows == 2) row[2] = new Tree(0.0, 0.0, 0.0);
    v[1].tree = node(TreeOp::tensor, v[1].loc, row[0], row[1], row[2]);
}

void PDEParserActions::unormal(PDEParserData&, ParseValue* v) {
    const TextLoc& at = v[1].loc;
    v[1].tree = node(TreeOp::vector, at, node(TreeOp::unormx, at), node(TreeOp::unormy, at),
                     node(TreeOp::unormz, at));
}

// ---------------------------------------------------------------------------
// SUM.

void PDEParserActions::sum_header(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::sum_header");
    data.in_sum = true;
    IDRecord* name = v[3].ident;
    if (!name || name->kind != Nullid) {
        // $4 and $5 are complete trees by now and are not yet attached to anything, so they are
        // freed before the error.
        drop_trees(v, 4, 5);
        Parse_Error(v[3].loc, "Name has already been defined");
    }
    if (!data.scopes) uncle("SUM WITHOUT A SCOPE STACK");
    // The variable is entered in a scope of its own, so it is visible only until sum_close removes
    // that scope. $4 and $5 were reduced before this point and cannot refer to it.
    SymTable* scope = data.scopes->nest();
    name = data.enter_name(*scope, name);
    v[3].ident = name;
    // The count gives each SUM its number, stored both in the name and in the `sumop` node. In the
    // third SUM both are 3, and name_leaf copies that 3 into each `sumvar`, which ties the leaf to
    // its SUM.
    ++data.sum_count;
    name->kind = SumVariable;
    name->index = static_cast<uint16_t>(data.sum_count);
    Tree* t = node(TreeOp::sumop, v[1].loc, take(v[4]), take(v[5]));
    t->index = data.sum_count;
    v[1].tree = t;
    data.run().add_sum_name(name->name);
}

void PDEParserActions::sum_close(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::sum_close");
    if (data.sum_count == 0) Exec_Error("Unmatched SUMEND");
    Tree* t = v[1].tree;
    if (!t || t->op != TreeOp::sumop) uncle("SUM CLOSE WITHOUT ITS HEADER");
    // `extra` was left empty by sum_header for this body, which could be parsed only once the
    // variable existed.
    t->extra = take(v[2]);
    if (data.scopes && data.scopes->top >= 1) {
        // Must come before unnest: `top` still designates the scope being closed, and its names
        // are found through it.
        data.forget_names(*data.scopes->scopes[data.scopes->top]);
        data.scopes->unnest();
    }
    data.in_sum = false;
}

// ---------------------------------------------------------------------------
// String terms.

void PDEParserActions::string_append(PDEParserData&, ParseValue* v) {
    v[1].text.append(v[3].text);
    // The joined text now lives in $1 alone; $3 is emptied.
    v[3].text.assign("");
}

void PDEParserActions::current_directory(PDEParserData&, ParseValue* v) {
    // At most 180 characters with the separator.
    constexpr size_t most = 180;
    std::string folder;
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer)) folder = buffer;
    // Leaves room for the slash: a path of 200 characters is cut to 179 and becomes 180 with it.
    // If getcwd fails, the folder is empty and the result is just "/".
    if (folder.size() > most - 1) folder.resize(most - 1);
    folder += '/';
    v[1].text.assign(folder.c_str());
}

void PDEParserActions::string_ident(PDEParserData& data, ParseValue* v) {
    BString text;
    if (v[1].ident) data.run().parameter_text(v[1].ident->index, text);
    v[1].text.assign(text);
}

void PDEParserActions::dollar_width(PDEParserData& data, ParseValue* v, bool given) {
    // Zero stands for "no width given"; dollar_text tests for it and picks its own default.
    v[1].integer = given ? PDEParserData::integer_part(data.constize(v[3], false)) : 0;
}

void PDEParserActions::dollar_text(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::dollar_text");
    const int width = v[1].integer;
    const double x = data.constize(v[2], false);
    BString text;
    // A whole number takes the integer route and shows no fraction. With no width given, 2.5 is
    // formatted with 6 and 12 with 1.
    if (x != std::trunc(x)) {
        text.format_double(width ? width : 6, false, false, x);
    } else {
        text.from_int_width(PDEParserData::integer_part(x), width ? width : 1);
    }
    text.trim();
    v[1].text.take(text);
    // The record now counts as a string token, so the string actions can use its text like a
    // quoted one.
    v[1].code = ScriptToken::string;
}
