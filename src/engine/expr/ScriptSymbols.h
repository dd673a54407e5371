#pragma once
/// Names of a script: the record every name is held in, the kinds of names,
/// the table of built-in names and the operations that register built-in
/// functions, constants and coordinates into a scope.

#include <cstdint>

#include "runtime/BString.h"
#include "runtime/SymTable.h"

class Tree;

/// What a script name stands for (`IDRecord::kind`). No name is ever given 15.
enum IDKind : int32_t {
    Nullid = 0,             ///< Read but not yet declared.
    Literal = 1,            ///< A named constant (PI).
    Coordinate = 2,         ///< `index` is its axis.
    Variable = 3,           ///< A field variable.
    Global = 4,             ///< A global variable.
    Parameter = 5,          ///< Defined in DEFINITIONS.
    StagedParameter = 6,    ///< One value per stage.
    FunctionParameter = 7,  ///< A user-defined function with arguments.
    FunctionArgument = 8,   ///< An argument name inside a user function's definition.
    String = 9,
    Function = 10,        ///< A built-in function.
    Fit = 11,             ///< Evaluated over the mesh or the solution history.
    DifferentialOp = 12,  ///< A vector differential operator.
    DifferentialFunc = 13,
    ArrayName = 14,
    RepeatVariable = 16,
    SumVariable = 17,
    MatrixName = 18,
    VariableArray = 19,
    GlobalArray = 20,
    ComplexVariable = 21,
    VectorVariable = 22,
};

/// The name messages print for a kind ("Function Argument" for 8); "?" for
/// 15 and for values outside the table.
const char* id_kind_name(int kind);
/// Kinds the lexer reads as function names (Function, Fit, DifferentialOp,
/// DifferentialFunc).
bool is_function_kind(int kind);

/// Bits of `IDRecord::arg_counts`.
struct ArgCount {
    static constexpr uint8_t one = 1;
    static constexpr uint8_t two = 2;
    static constexpr uint8_t three = 4;
    static constexpr uint8_t four = 8;
    /// A call with an empty argument list.
    static constexpr uint8_t none = 16;
};

/// One script name. Lives in a `SymTable` scope, which deletes it; a record
/// the lexer made for a name not yet declared is held by the parser data
/// until an action enters it (`PDEParserData::enter_name`).
class IDRecord : public SymNode {
public:
    /// The tree bound to the name; none for a built-in function. Owned: the
    /// record frees it, so a declaring action stores a tree of its own.
    Tree* value = nullptr;
    /// Operator code of a built-in function, axis of a coordinate, number of a
    /// variable, parameter, loop or sum, by kind.
    uint16_t index = 0;
    /// Elements of an array name; the value kind of a point parameter.
    uint16_t size = 0;
    /// Columns of a matrix name (its rows are in `size`).
    uint16_t columns = 0;
    int32_t kind = Nullid;
    /// Sub-operation: 1, 2, 3 for the X, Y, Z forms, 6 for the time-of-extremum
    /// forms, 1 for the vector differential operators.
    uint8_t selector = 0;
    uint8_t selector2 = 0;  ///< 1 for DEL2.
    /// `ArgCount` bits accepted by a call; a user function of n arguments
    /// (up to 10) has bit n - 1, so the field holds more than 8 bits.
    uint16_t arg_counts = 0;
    /// 1 when two or three arguments form the components of one vector.
    uint8_t list_form = 0;
    uint8_t math_flag = 0;  ///< An elementary or special function.
    /// Which components a vector variable has; written by its declaring action.
    uint8_t component_flags[4] = {};

    IDRecord() = default;
    IDRecord(const BString& name, uint32_t hash) : SymNode(name, hash) {}
    /// Frees `value`.
    ~IDRecord() override;

    /// Replaces `value`, freeing the old tree.
    void set_value(Tree* tree);
};

/// The table of built-in names of one parser data: a scope that is never on
/// a scope stack. Its constructor records the calling thread as the owner.
class PDESymTable : public SymTable {
public:
    BString label;  ///< A name for dumps.

    PDESymTable() = default;
    ~PDESymTable() override;
};

/// Registers a built-in function: a record with no value, `index` = the
/// operator code and the small fields from the arguments. A name already in
/// the table is the internal error "DUPLICATE OPERATOR NAME %s\n".
IDRecord* add_operator(SymTable& table, const char* name, int op, int selector, int selector2,
                       int arg_counts, int list_form, int math_flag, int kind);
/// Registers a named constant (kind Literal) holding a new constant tree;
/// "DUPLICATE BUILTIN NAME" for a name already present.
IDRecord* add_builtin(SymTable& table, const char* name, double value);
/// Makes the name a coordinate of that axis: a new record, or the present one
/// when it was only read (Nullid); any other kind is the script error
/// "Coordinate name '%s' Conflicts with use of the name as a %s".
IDRecord* add_coordinate(SymTable& table, const char* name, int axis);
/// Registers the 97 built-in functions in their fixed order.
void add_functions(SymTable& table);
/// Number of functions `add_functions` registers.
int builtin_function_count();
/// Registers PI.
void add_constants(SymTable& table);

/// The record of a name in a table, or null; the name is taken as written.
IDRecord* find_name(const SymTable& table, const BString& name);
