// The script symbol table: kinds, the built-in vocabulary, and the
// registration of operators, constants and coordinates.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ScriptTestRun.h"
#include "expr/Tree.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "expr/ScriptSymbols.h"

namespace {

// Recurses into both children and adds one for the node itself, so an empty table gives 0 and a
// lone root gives 1.
int count_nodes(const SymNode* node) {
    return node ? 1 + count_nodes(node->left) + count_nodes(node->right) : 0;
}

// Each test starts from a fresh table that SetUp fills with the functions first and the constants
// second, so a test that registers either again meets names already present.
class ScriptSymbols : public ::testing::Test {
protected:
    QuietThread quiet;
    PDESymTable table;

    void SetUp() override {
        add_functions(table);
        add_constants(table);
    }
    // Gives null for a name that is not in the table and does no case folding, so callers must ask
    // in upper case and check the result.
    IDRecord* get(const char* name) { return find_name(table, BString(name)); }
};

TEST_F(ScriptSymbols, TheBuiltInVocabulary) {
    EXPECT_EQ(builtin_function_count(), 97);
    // Counting the tree's nodes checks what was really inserted, apart from the number the table
    // of functions reports: 97 operators plus PI make 98.
    EXPECT_EQ(count_nodes(table.root), 98) << "97 functions and PI";
    struct Row {
        const char* name;
        int op, selector, selector2, arg_counts, list_form, math_flag, kind;
    } rows[] = {
        {"DEL2", 144, 1, 1, 1, 0, 0, DifferentialOp},  {"DIV", 141, 1, 0, 7, 1, 0, DifferentialOp},
        {"ATAN2PI", 123, 0, 0, 2, 0, 1, Function},     {"MAX", 125, 0, 0, 14, 0, 1, Function},
        {"CEIL", 189, 0, 0, 4, 0, 0, Function},        {"CEILING", 189, 0, 0, 4, 0, 0, Function},
        {"SWAGE", 184, 0, 0, 8, 0, 0, Function},       {"TIME_ERROR", 65, 0, 0, 17, 0, 0, Function},
        {"SPACE_ERROR", 58, 0, 0, 17, 0, 0, Function}, {"EDGE_DISTANCE", 69, 0, 0, 17, 0, 0, Fit},
        {"TIMEMAX_T", 42, 6, 0, 1, 0, 0, Fit},         {"GLOBALMIN_Z", 37, 3, 0, 7, 0, 0, Fit},
        {"SINTEGRAL", 45, 0, 0, 15, 0, 0, Fit},        {"ZBOUNDARY", 210, 0, 0, 5, 0, 0, Fit},
    };
    // CEIL and CEILING have equal rows because they are two names of operator 189, each with a
    // record of its own.
    for (const Row& r : rows) {
        IDRecord* f = get(r.name);
        ASSERT_NE(f, nullptr) << r.name;
        EXPECT_EQ(f->index, r.op) << r.name;
        EXPECT_EQ(f->selector, r.selector) << r.name;
        EXPECT_EQ(f->selector2, r.selector2) << r.name;
        EXPECT_EQ(f->arg_counts, r.arg_counts) << r.name;
        EXPECT_EQ(f->list_form, r.list_form) << r.name;
        EXPECT_EQ(f->math_flag, r.math_flag) << r.name;
        EXPECT_EQ(f->kind, r.kind) << r.name;
        EXPECT_EQ(f->value, nullptr) << r.name;
    }
    IDRecord* pi = get("PI");
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->kind, Literal);
    EXPECT_EQ(pi->index, 0);
    // ASSERT leaves the test here, since the next lines read through the pointer. PI is a Literal
    // with a value tree, while the function records above carry none.
    ASSERT_NE(pi->value, nullptr);
    EXPECT_EQ(pi->value->op, TreeOp::realval);
    EXPECT_EQ(pi->value->val, 3.141592653589793);
    EXPECT_EQ(get("ceil"), nullptr) << "names are registered in upper case";
}

TEST_F(ScriptSymbols, RegisteringTwiceIsAnInternalError) {
    // SetUp has registered these names already, so the second call must throw instead of replacing
    // a record or adding a twin.
    RTException e = caught([&] { add_functions(table); });
    EXPECT_EQ(e.category, stop_exec);
    EXPECT_NE(message_of(e).find("DUPLICATE OPERATOR NAME DEL2\n"), std::string::npos)
        << message_of(e);
    e = caught([&] { add_constants(table); });
    EXPECT_EQ(e.category, stop_exec);
    EXPECT_NE(message_of(e).find("DUPLICATE BUILTIN NAME"), std::string::npos);
}

TEST_F(ScriptSymbols, CoordinatesTakeOverNamesOnlyRead) {
    SymTable scope;
    IDRecord* x = add_coordinate(scope, "X", 1);
    EXPECT_EQ(x->kind, Coordinate);
    EXPECT_EQ(x->index, 1);

    // This record keeps the kind its constructor gives it, like a name that was read but never
    // declared. Value and selector are filled in so that their clearing can be seen below.
    auto* read = new IDRecord(BString("Y"), BString("Y").hash());
    read->value = new Tree(TreeOp::realzero);
    read->selector = 3;
    scope.insert(read);
    // The same record is turned into the coordinate in place, so pointers taken to it earlier
    // still lead to the right one.
    EXPECT_EQ(add_coordinate(scope, "Y", 2), read);
    EXPECT_EQ(read->kind, Coordinate);
    EXPECT_EQ(read->index, 2);
    EXPECT_EQ(read->selector, 0);
    EXPECT_EQ(read->value, nullptr);

    auto* parameter = new IDRecord(BString("Z"), BString("Z").hash());
    parameter->kind = Parameter;
    scope.insert(parameter);
    const RTException e = caught([&] { add_coordinate(scope, "Z", 3); });
    // A clash with a declared name is reported as a parse error, unlike the duplicate built-in
    // names, which stop with stop_exec.
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_EQ(message_of(e), "Coordinate name 'Z' Conflicts with use of the name as a Parameter");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 0);
    // The refusal comes before any change, so the parameter's record is still usable.
    EXPECT_EQ(parameter->kind, Parameter);
}

TEST(ScriptSymbolKinds, NamesAndFunctionKinds) {
    EXPECT_STREQ(id_kind_name(Nullid), "Nullid");
    EXPECT_STREQ(id_kind_name(FunctionArgument), "Function Argument");
    EXPECT_STREQ(id_kind_name(ArrayName), "ArrayName");
    EXPECT_STREQ(id_kind_name(RepeatVariable), "RepeatVariable");
    EXPECT_STREQ(id_kind_name(VectorVariable), "VectorVariable");
    // 15 lies within the range 0 to 22 yet has no name, while 23 and -1 lie outside it. All three
    // must give the placeholder.
    EXPECT_STREQ(id_kind_name(15), "?");
    EXPECT_STREQ(id_kind_name(23), "?");
    EXPECT_STREQ(id_kind_name(-1), "?");
    // The function kinds form one unbroken run from Function to DifferentialFunc, both included. A
    // new kind placed between them would count as a function.
    for (int kind = 0; kind <= 22; ++kind) {
        EXPECT_EQ(is_function_kind(kind), kind >= Function && kind <= DifferentialFunc) << kind;
    }
}

}  // namespace
