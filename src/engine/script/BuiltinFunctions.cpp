// The fixed vocabulary of built-in functions, registered into the parser
// data's table of built-in names.
#include <initializer_list>

#include "runtime/TraceStack.h"
#include "expr/ScriptSymbols.h"

namespace {

/// `ArgCount` bits of the accepted argument counts; 0 stands for an empty list.
constexpr int counts(std::initializer_list<int> accepted) {
    // Argument count n sets bit n - 1, so counts({2}) is 2, counts({1, 2, 3}) is 1 + 2 + 4 = 7 and
    // counts({1, 3}) is 5. Because the bits are joined with OR, neither the order nor a repeat in
    // the list changes the result.
    int bits = 0;
    // Zero needs its own flag, since n - 1 would be a shift by -1, which a constant expression
    // cannot contain.
    for (int n : accepted) bits |= n == 0 ? ArgCount::none : 1 << (n - 1);
    return bits;
}

// Rows are filled by position, and five of the fields in a row are plain integers next to each
// other. The compiler would not notice two of them swapped, so the order here and in the table
// must change together.
struct BuiltinFunction {
    // Upper case, like the coordinate names that are upper-cased before they are compared or
    // stored. It points to a string literal and so stays valid for the whole run.
    const char* name;
    int op;  ///< `TreeOp` code.
    // Tells apart functions that share an operator. GLOBALMIN_X, GLOBALMIN_Y and GLOBALMIN_Z are
    // all operator 37 with selectors 1, 2 and 3, so an equal operator code alone does not make two
    // names aliases. TIMEMIN_T and TIMEMAX_T carry 6, which is also the slot of the time name in
    // coordinate_list.
    int selector;
    // Zero in each row but that of DEL2.
    int selector2;
    // A bit mask made by counts(), not a number of arguments: 3 means one or two arguments.
    int arg_counts;
    // Set for DIV, CURL, NORMAL, TANGENTIAL and MAGNITUDE, which all take one to three arguments.
    // It cannot be derived from arg_counts, because GLOBALMIN accepts the same counts and leaves
    // it 0.
    int list_form;
    // Set on rows of kind Function only, though not on all of them: FLOOR and REAL, for instance,
    // leave it 0.
    int math_flag;
    // The table is grouped by this field: differential operators first, then plain functions, then
    // the Fit rows from FIT to the end.
    IDKind kind;
};

/// In registration order. Aliases share an operator code.
constexpr BuiltinFunction builtin_functions[] = {
    {"DEL2", 144, 1, 1, counts({1}), 0, 0, DifferentialOp},
    {"DIV", 141, 1, 0, counts({1, 2, 3}), 1, 0, DifferentialOp},
    {"GRAD", 142, 1, 0, counts({1}), 0, 0, DifferentialOp},
    {"CURL", 143, 1, 0, counts({1, 2, 3}), 1, 0, DifferentialOp},
    {"ABS", 75, 0, 0, counts({1}), 0, 1, Function},
    {"ARCCOS", 77, 0, 0, counts({1}), 0, 1, Function},
    {"ARCSIN", 76, 0, 0, counts({1}), 0, 1, Function},
    {"ARCTAN", 78, 0, 0, counts({1}), 0, 1, Function},
    {"ATAN2", 122, 0, 0, counts({2}), 0, 1, Function},
    {"ATAN2V6", 123, 0, 0, counts({2}), 0, 1, Function},
    {"ATAN2PI", 123, 0, 0, counts({2}), 0, 1, Function},
    {"COS", 80, 0, 0, counts({1}), 0, 1, Function},
    {"EXP", 95, 0, 0, counts({1}), 0, 1, Function},
    {"LN", 97, 0, 0, counts({1}), 0, 1, Function},
    {"SIN", 79, 0, 0, counts({1}), 0, 1, Function},
    {"SQRT", 73, 0, 0, counts({1}), 0, 1, Function},
    {"ROUND", 74, 0, 0, counts({1}), 0, 1, Function},
    {"TAN", 81, 0, 0, counts({1}), 0, 1, Function},
    {"COSH", 84, 0, 0, counts({1}), 0, 1, Function},
    {"COTH", 87, 0, 0, counts({1}), 0, 1, Function},
    {"CSCH", 88, 0, 0, counts({1}), 0, 1, Function},
    {"SECH", 86, 0, 0, counts({1}), 0, 1, Function},
    {"SINH", 83, 0, 0, counts({1}), 0, 1, Function},
    {"TANH", 85, 0, 0, counts({1}), 0, 1, Function},
    {"NORMAL", 170, 0, 0, counts({1, 2, 3}), 1, 0, Function},
    {"TANGENTIAL", 171, 0, 0, counts({1, 2, 3}), 1, 0, Function},
    {"MAGNITUDE", 165, 0, 0, counts({1, 2, 3}), 1, 0, Function},
    {"BESSJ", 89, 0, 0, counts({2}), 0, 1, Function},
    {"BESSY", 90, 0, 0, counts({2}), 0, 1, Function},
    {"BESSI", 91, 0, 0, counts({2}), 0, 1, Function},
    {"BESSK", 92, 0, 0, counts({2}), 0, 1, Function},
    {"ERF", 94, 0, 0, counts({1}), 0, 1, Function},
    {"ERFC", 93, 0, 0, counts({1}), 0, 1, Function},
    {"LOG10", 96, 0, 0, counts({1}), 0, 1, Function},
    {"MAX", 125, 0, 0, counts({2, 3, 4}), 0, 1, Function},
    {"MIN", 124, 0, 0, counts({2, 3, 4}), 0, 1, Function},
    {"FLOOR", 188, 0, 0, counts({3}), 0, 0, Function},
    {"CEILING", 189, 0, 0, counts({3}), 0, 0, Function},
    {"CEIL", 189, 0, 0, counts({3}), 0, 0, Function},
    {"MOD", 117, 0, 0, counts({2}), 0, 1, Function},
    {"SIGN", 99, 0, 0, counts({1}), 0, 1, Function},
    {"UPULSE", 127, 0, 0, counts({2}), 0, 1, Function},
    {"URAMP", 126, 0, 0, counts({2}), 0, 1, Function},
    {"USTEP", 100, 0, 0, counts({1}), 0, 1, Function},
    {"DOT", 162, 0, 0, counts({2}), 0, 1, Function},
    {"CROSS", 163, 0, 0, counts({2}), 0, 1, Function},
    {"DIFF", 140, 0, 0, counts({2}), 0, 0, Function},
    {"PARTS", 34, 0, 0, counts({1}), 0, 0, Function},
    {"GAMMAF", 104, 0, 0, counts({1, 2}), 0, 1, Function},
    {"EXPINT", 106, 0, 0, counts({1, 2}), 0, 1, Function},
    {"PASSIVE", 103, 0, 0, counts({1}), 0, 0, Function},
    {"RANDOM", 107, 0, 0, counts({1}), 0, 0, Function},
    {"SWAGE", 184, 0, 0, counts({4}), 0, 0, Function},
    {"RAMP", 185, 0, 0, counts({4}), 0, 0, Function},
    {"REAL", 147, 0, 0, counts({1}), 0, 0, Function},
    {"IMAG", 148, 0, 0, counts({1}), 0, 0, Function},
    {"CARG", 151, 0, 0, counts({1, 2}), 0, 0, Function},
    {"CONJ", 153, 0, 0, counts({1}), 0, 0, Function},
    {"CEXP", 149, 0, 0, counts({1, 2}), 0, 0, Function},
    {"CLOG", 154, 0, 0, counts({1, 2}), 0, 0, Function},
    {"CABS", 156, 0, 0, counts({1, 2}), 0, 0, Function},
    {"CSQRT", 158, 0, 0, counts({1, 2}), 0, 0, Function},
    {"TRANSPOSE", 111, 0, 0, counts({1}), 0, 0, Function},
    {"INVERSE", 112, 0, 0, counts({1}), 0, 0, Function},
    {"TIME_ERROR", 65, 0, 0, counts({0, 1}), 0, 0, Function},
    {"SPACE_ERROR", 58, 0, 0, counts({0, 1}), 0, 0, Function},
    {"FIT", 30, 0, 0, counts({1, 2}), 0, 0, Fit},
    {"GLOBALMIN", 35, 0, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"GLOBALMAX", 36, 0, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"TIMEMIN", 39, 0, 0, counts({1}), 0, 0, Fit},
    {"TIMEMIN_T", 41, 6, 0, counts({1}), 0, 0, Fit},
    {"TIMEMAX", 40, 0, 0, counts({1}), 0, 0, Fit},
    {"TIMEMAX_T", 42, 6, 0, counts({1}), 0, 0, Fit},
    {"GLOBALMIN_X", 37, 1, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"GLOBALMAX_X", 38, 1, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"GLOBALMIN_Y", 37, 2, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"GLOBALMAX_Y", 38, 2, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"GLOBALMIN_Z", 37, 3, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"GLOBALMAX_Z", 38, 3, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"INTEGRAL", 44, 0, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"VINTEGRAL", 44, 0, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"VOL_INTEGRAL", 44, 0, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"SINTEGRAL", 45, 0, 0, counts({1, 2, 3, 4}), 0, 0, Fit},
    {"SURF_INTEGRAL", 45, 0, 0, counts({1, 2, 3, 4}), 0, 0, Fit},
    {"BINTEGRAL", 46, 0, 0, counts({1, 2, 3, 4}), 0, 0, Fit},
    {"LINE_INTEGRAL", 46, 0, 0, counts({1, 2, 3, 4}), 0, 0, Fit},
    {"AINTEGRAL", 43, 0, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"AREA_INTEGRAL", 43, 0, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"TINTEGRAL", 47, 0, 0, counts({1}), 0, 0, Fit},
    {"TIME_INTEGRAL", 47, 0, 0, counts({1}), 0, 0, Fit},
    {"JACOBIAN", 48, 0, 0, counts({2}), 0, 0, Fit},
    {"SAVE", 32, 0, 0, counts({1, 2}), 0, 0, Fit},
    {"LUMP", 33, 0, 0, counts({1}), 0, 0, Fit},
    {"XBOUNDARY", 208, 0, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"YBOUNDARY", 209, 0, 0, counts({1, 2, 3}), 0, 0, Fit},
    {"ZBOUNDARY", 210, 0, 0, counts({1, 3}), 0, 0, Fit},
    {"EDGE_DISTANCE", 69, 0, 0, counts({0, 1}), 0, 0, Fit},
};

}  // namespace

// Enters the whole table into the given symbol table, one add_operator call per row. A new
// built-in with an existing operator needs no more than a row above, as both this loop and the
// count below follow the array.
void add_functions(SymTable& table) {
    TRACE("SymTable::add_functions");
    for (const BuiltinFunction& f : builtin_functions) {
        // The selectors, the mask and the flags are handed over as they stand in the row, so
        // whatever a row says is what the parser's table receives.
        add_operator(table, f.name, f.op, f.selector, f.selector2, f.arg_counts, f.list_form,
                     f.math_flag, f.kind);
    }
}

// Counts names rather than operators: CEILING and CEIL share code 189 but count as two.
int builtin_function_count() {
    // The size is taken from the array itself, so it stays right when rows are added or removed.
    return static_cast<int>(sizeof builtin_functions / sizeof builtin_functions[0]);
}
