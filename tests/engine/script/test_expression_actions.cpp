// The expression actions through whole scripts: the tree each operator,
// name, selector, index, literal, run value, constructor, conditional and SUM
// builds, the running constant, string terms, and the errors with their
// places.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "ScriptReading.h"
#include "ScriptTestRun.h"
#include "runtime/TextFormat.h"
#include "script/PDEParser.h"
#include "script/PDEParserData.h"

namespace {

/// The parser with the consumers of expressions played by the test: a
/// definition (action 78) hands its expression and running constant to
/// `definitions` in place of defining the name, so every parse may define
/// "a" again; TITLE (action 19) copies its text to `titles`.
class CaptureParser : public PDEParser {
public:
    // One captured "name = expression". The tree belongs to the capture until drop() frees it; the
    // constant and the place are plain copies from the parser's value slot.
    struct Definition {
        Tree* tree;
        double constant;
        TextLoc where;
    };
    std::vector<Definition> definitions;
    std::vector<std::string> titles;

    using PDEParser::PDEParser;
    // The captured trees are held by raw pointers in `definitions`, so the destructor has to free
    // them through drop().
    ~CaptureParser() override { drop(); }
    // Frees the trees of the last script and forgets its titles. parse_text() calls it before each
    // parse, so a Tree pointer taken from `definitions` is good only until the next parse_text(),
    // tree_of() or error_of().
    void drop() {
        for (Definition& d : definitions) Free_Tree(&d.tree);
        definitions.clear();
        titles.clear();
    }
    // `first` is the position in data->values of the rule's first symbol. In "a = 1 + 2" the
    // expression is the third symbol and so lies at first + 2; in TITLE 'x' the text is the
    // second, at first + 1. Actions other than 78 and 19 go straight to the base class.
    void reduce(int action, int first, int last_offset) override {
        if (action == 78) {
            ParseValue& v3 = data->values.at(first + 2);
            definitions.push_back({v3.tree, v3.real, v3.loc});
            // The tree now belongs to `definitions`. The slot must let go of it, or the parser's
            // stack and drop() would both own the same nodes.
            v3.tree = nullptr;
            // The base class is given action 0 in place of 78 so that its defining code does not
            // run, while it still sees the reduction with the same stack positions.
            PDEParser::reduce(0, first, last_offset);
            return;
        } else if (action == 19) {
            // The text is copied before the base class runs action 19, which may use up the slot.
            // The title is then still handled in the ordinary way.
            titles.emplace_back(data->values.at(first + 1).text.c_str());
        }
        PDEParser::reduce(action, first, last_offset);
    }
};

class ExpressionActions : public ::testing::Test {
protected:
    // The members depend on their order: `slot` needs the address of `run`, `data` the address of
    // `slot`, and `parser` needs `data`. C++ builds them from top to bottom and destroys them in
    // reverse, so the parser goes before the run it works on.
    QuietThread quiet;
    ScriptTestRun run;
    ScriptRun* slot = &run;
    BStringVector lines;
    PDEParserData data{&slot};
    CaptureParser parser{data};
    /// These scripts are read without a BOUNDARIES section, which END
    /// otherwise requires.
    bool boundaries = true;

    // Enters one name of each kind the expressions use. Names are entered in capitals, and the
    // scripts may write them in small letters. The number given here is what shape() later prints
    // after the '#': G is entered with 2, so "g" gives "globalvar#2".
    ExpressionActions() {
        // The coordinates X, Y and the time T come from the coordinate system
        // that DEFINITIONS builds.
        run.add_name("U", Variable, 1);
        run.add_name("G", Global, 2);
        run.add_parameter("P", 1, 0, 0.0);
        run.add_parameter("Q", 2, 0, 0.0);
        run.add_name("AR", ArrayName, 3);
        run.add_name("MT", MatrixName, 4);
        // Parameters defined by tables: one and two coordinates, and one
        // whose table was smoothed.
        run.add_parameter("TB", 5, 0, 0.0);
        run.add_parameter("TB2", 6, 0, 0.0);
        run.add_parameter("TM", 7, 0, 0.0);
        // Pairs of parameter number and table number. TB is parameter 5 but is defined by table 7,
        // so "tb[1]" builds "tablentry#7(1)" with the table's number, not the parameter's.
        const int tables[][2] = {{5, 7}, {6, 8}, {7, 9}};
        for (const auto& [number, table] : tables) {
            run.definitions[number] = new Tree(TreeOp::tableval, table);
        }
        // The number of coordinates of each table decides how many indices are accepted: table 7
        // takes one and table 8 two, so "tb[1, 2]" and "tb2[1]" are both refused.
        run.table_dimensions = {{7, 1}, {8, 2}, {9, 1}};
        // Table 9 stands behind TM. Its index count would fit "tm[1]", so the mark as modified is
        // what gets that expression refused.
        run.modified_tables = {9};
        run.add_name("SP", StagedParameter, 8);
        run.add_name("FA", FunctionArgument, 1);
        run.add_parameter("S", 9, 7, 0.0, "hello");
        run.add_name("NM", String, 10);
        // The array sizes 2 and 3 set here come back in the value slots of the "va" and "ga"
        // leaves.
        IDRecord* va = run.add_name("VA", VariableArray, 11);
        va->size = 2;
        IDRecord* ga = run.add_name("GA", GlobalArray, 13);
        ga->size = 3;
        run.variable_names.create(0, 8);
        // The order matters, since a variable's number is its place in this list counted from 1:
        // CU_R is 3, CU_I is 4, VX is 5 and VY is 6. CU is entered with 3 and therefore opens into
        // variables 3 and 4.
        for (const char* name : {"U", "G", "CU_R", "CU_I", "VX", "VY"}) {
            run.variable_names.append(name);
        }
        run.add_name("CU", ComplexVariable, 3);
        // Components 1 and 2 point to the variables VX and VY. The third is left unset, which is
        // why "vv" ends in null: "vector(varble#5,varble#6,null)".
        IDRecord* vv = run.add_name("VV", VectorVariable, 5);
        vv->component_flags[1] = 5;
        vv->component_flags[2] = 6;
        // LAMBDA is refused unless the problem is an eigenvalue problem, so the cases that read it
        // need this switch.
        run.eigen = true;
    }

    // Reads a whole script and returns its error, or nullopt when it is accepted. The data is
    // initialized afresh for each call, but `run` is the same object throughout, so names and
    // switches set by a test hold for its later parses too.
    std::optional<RTException> parse_text(const std::string& text) {
        parser.drop();
        script_lines(lines, text);
        // EXPECT and not ASSERT, because gtest's fatal assertions can stand only in functions that
        // return void.
        EXPECT_TRUE(data.initialize("script.pde", &lines));
        data.boundaries_given = boundaries;
        try {
            parser.parse();
        } catch (const RTException& e) {
            // An exception leaves half-built values on the parser's stacks. They are released here
            // so that the same parser can read the next script, as the LAMBDA test does after its
            // refusal.
            parser.release_stacks();
            return e;
        }
        return std::nullopt;
    }
    /// The tree of "a = <expression>".
    std::string tree_of(const std::string& expression) {
        // An error comes back as text, so a comparison with the expected tree fails with the
        // parser's own message in the output. The tree itself stays in parser.definitions[0] for
        // tests that look at its nodes.
        std::optional<RTException> e = parse_text("DEFINITIONS\n  a = " + expression + "\nEND\n");
        if (e) return "error: " + message_of(*e);
        if (parser.definitions.size() != 1) return "no definition";
        return shape(parser.definitions[0].tree);
    }
    /// The error of "a = <expression>" in line 2 (the expression starts at
    /// column 7); a test failure when it is accepted.
    RTException error_of(const std::string& expression) {
        std::optional<RTException> e = parse_text("DEFINITIONS\n  a = " + expression + "\nEND\n");
        if (!e) {
            ADD_FAILURE() << "accepted: " << expression;
            // The empty exception lets the caller go on after the failure is recorded. Its place
            // may be unset, so callers assert `location` before they read it.
            return RTException();
        }
        return *e;
    }
};

// The expression as written after "a = ", and the text that shape() must give for its tree.
struct TreeCase {
    const char* text;
    const char* tree;
};

class ExpressionTrees : public ExpressionActions, public testing::WithParamInterface<TreeCase> {};

// gtest builds a new fixture for each case, so nothing defined or counted in one expression
// reaches the next.
TEST_P(ExpressionTrees, AreBuiltAsWritten) {
    EXPECT_EQ(tree_of(GetParam().text), GetParam().tree) << GetParam().text;
}

// The cases fix precedence as well as node kinds. In "-p^2" the power is taken first and then
// negated, and in "1 + 2*3 - 4/2" the sum forms the left operand of the difference. Parentheses
// and a leading plus leave no node of their own. In nested IFs an ELSE belongs to the nearest open
// IF.
INSTANTIATE_TEST_SUITE_P(
    Operators, ExpressionTrees,
    testing::Values(
        TreeCase{"1 + 2*3 - 4/2", "subop(addop(1,mulop(2,3)),divop(4,2))"},
        TreeCase{"-p^2", "negateop(powerop(param#1,2))"}, TreeCase{"+p", "param#1"},
        TreeCase{"(p + q)*2", "mulop(addop(param#1,param#2),2)"},
        TreeCase{"p *+ q", "muladdop(param#1,param#2)"},
        TreeCase{"p ** q", "mulmulop(param#1,param#2)"},
        TreeCase{"p // q", "divdivop(param#1,param#2)"},
        TreeCase{"p^(q+1)", "powerop(param#1,addop(param#2,1))"},
        // IF: THEN value left, ELSE value right, condition third.
        TreeCase{"IF p >= q THEN 1 ELSE 2", "ifthen(1,2,geqop(param#1,param#2))"},
        TreeCase{"IF p <> q THEN 1 ELSE 2", "ifthen(1,2,neqop(param#1,param#2))"},
        TreeCase{"IF p < q THEN 1 ELSE 2", "ifthen(1,2,ltnop(param#1,param#2))"},
        TreeCase{"IF p > q THEN 1 ELSE 2", "ifthen(1,2,gtrop(param#1,param#2))"},
        TreeCase{"IF p <= q THEN 1 ELSE 2", "ifthen(1,2,leqop(param#1,param#2))"},
        TreeCase{"IF p = q THEN 1 ELSE 2", "ifthen(1,2,equop(param#1,param#2))"},
        TreeCase{"IF p > 0 AND NOT (q < 1 OR q > 2) THEN p ELSE q",
                 "ifthen(param#1,param#2,logand(gtrop(param#1,0),lognot(logor(ltnop(param#2,1),"
                 "gtrop(param#2,2)))))"},
        TreeCase{"IF p > 0 THEN IF q > 0 THEN 1 ELSE 2 ELSE 3",
                 "ifthen(ifthen(1,2,gtrop(param#2,0)),3,gtrop(param#1,0))"},
        TreeCase{"2*(IF p > 0 THEN 1 ELSE 2)", "mulop(2,ifthen(1,2,gtrop(param#1,0)))"}));

// The selectors in "u#2" and "u%3" do not show in the shape; their values are checked on the nodes
// in LeavesCarryTheirNamesPlacesAndLevels. An index of '*' in a matrix is accepted by the parser
// but yields no tree, hence "null".
INSTANTIATE_TEST_SUITE_P(
    Names, ExpressionTrees,
    testing::Values(
        TreeCase{"x", "coordop#1"}, TreeCase{"u", "varble#1"}, TreeCase{"g", "globalvar#2"},
        TreeCase{"sp", "stageparam#8"}, TreeCase{"fa", "fargop#1"}, TreeCase{"ar", "arrayref#3"},
        TreeCase{"mt", "matrixref#4"}, TreeCase{"va", "varrayref#11"},
        TreeCase{"ga", "garrayref#13"}, TreeCase{"pi", "3.14159"},
        TreeCase{"cu", "complexval(varble#3,varble#4)"},
        TreeCase{"vv", "vector(varble#5,varble#6,null)"},
        // Selectors of a variable's time level and power.
        TreeCase{"u#2", "oldvarble#1"}, TreeCase{"u%3", "varpower#1"},
        // Indices.
        TreeCase{"ar[2]", "arrayix#3(2)"}, TreeCase{"va[p]", "varrayix#11(param#1)"},
        TreeCase{"ga[1]", "garrayix#13(1)"}, TreeCase{"mt[1, 2]", "matrixix#4(1,2)"},
        TreeCase{"tb[1]", "tablentry#7(1)"}, TreeCase{"tb2[1, p]", "tablentry#8(1,param#1)"},
        TreeCase{"mt[*, 2]", "null"}, TreeCase{"mt[1, *]", "null"},
        // Run values.
        TreeCase{"lambda + rlambda + ilambda", "addop(addop(%Lambda,%Rlambda),%Ilambda)"},
        TreeCase{"mode + stage + voljac", "addop(addop(mode,stageval),voljac)"},
        TreeCase{"deltat + deltat#2 + cell_size*scale_size",
                 "addop(addop(deltat,deltat#2),mulop(cellsize,scalesize))"}));

// Components left out are filled with zeros: VECTOR(1) becomes (1,0,0), and a TENSOR of two rows
// gets a zero vector as its third. SUM keeps its limits and its term as three operands, while the
// index name turns into the numbered leaf sumvar.
INSTANTIATE_TEST_SUITE_P(
    Constructors, ExpressionTrees,
    testing::Values(
        TreeCase{"VECTOR(1)", "vector(1,0,0)"}, TreeCase{"VECTOR(1, p)", "vector(1,param#1,0)"},
        TreeCase{"VECTOR(1, 2, 3)", "vector(1,2,3)"},
        TreeCase{"COMPLEX(p, 2)", "complexval(param#1,2)"},
        TreeCase{"TENSOR((1,2),(3,4))", "tensor(vector(1,2,0),vector(3,4,0),vector(0,0,0))"},
        TreeCase{"TENSOR((1,2),(3,4),(5,6))", "tensor(vector(1,2,0),vector(3,4,0),vector(5,6,0))"},
        TreeCase{"TENSOR(VECTOR(1),VECTOR(2,3))",
                 "tensor(vector(1,0,0),vector(2,3,0),vector(0,0,0))"},
        TreeCase{"UNORMAL", "vector(unormx,unormy,unormz)"},
        TreeCase{"SUM(i, 1, 3, i^2)", "sumop#1(1,3,powerop(sumvar#1,2))"}));

TEST_F(ExpressionActions, LeavesCarryTheirNamesPlacesAndLevels) {
    ASSERT_EQ(
        tree_of("x + u#2 + u%3 + cu"),
        "addop(addop(addop(coordop#1,oldvarble#1),varpower#1),complexval(varble#3,varble#4))");
    // The additions nest to the left, so the root joins ((x + u#2) + u%3) with cu. Three steps to
    // the left reach x.
    const Tree* t = parser.definitions[0].tree;
    const Tree* coordinate = t->left->left->left;
    ASSERT_TRUE(coordinate->refname);
    // Compares addresses, not texts: the leaf must refer to the problem's own entry for the axis.
    EXPECT_EQ(coordinate->refname, &run.pde.coordinate_list[1]) << "the problem's name of the axis";
    EXPECT_EQ(coordinate->where.line, 2);
    EXPECT_EQ(coordinate->where.column, 7);
    EXPECT_EQ(t->left->left->right->idat(), 2) << "time level in the value slot";
    EXPECT_EQ(t->left->right->idat(), 3) << "power in the value slot";
    ASSERT_TRUE(t->right->left->refname);
    EXPECT_STREQ(t->right->left->refname->c_str(), "CU_R");
    EXPECT_STREQ(t->right->right->refname->c_str(), "CU_I");
    // In "  a = x + u#2 + u%3 + cu" the x is at column 7 and the plus signs are at 9, 15 and 21.
    // The root belongs to the last of them.
    EXPECT_EQ(t->where.column, 21) << "a binary node stands at its operator";

    // This parse frees the tree that `t` and `coordinate` point into, so neither may be used from
    // here on.
    ASSERT_EQ(tree_of("va + ga"), "addop(varrayref#11,garrayref#13)");
    EXPECT_EQ(parser.definitions[0].tree->left->idat(), 2) << "array size in the value slot";
    EXPECT_EQ(parser.definitions[0].tree->right->idat(), 3);
    // The time coordinate marks time as used (here: in a staged problem).
    run.timedep = true;
    run.stages = true;
    run.range_given = true;  // END wants a time range once time is used
    ASSERT_EQ(tree_of("t"), "coordop#6");
    EXPECT_TRUE(run.staged_time);
}

// The running constant is a number carried in the value slot beside the tree. In "(7 - 2)*2" the
// bracket gives 5 and the product 10; in "p - 4" the name counts as 0, which leaves -4.
TEST_F(ExpressionActions, RunningConstantFollowsTheArithmetic) {
    // Subtraction, products and quotients update it; a zero divisor leaves
    // it; negation negates; names set 0; a sum and a power keep the left one.
    const struct {
        const char* text;
        double constant;
    } cases[] = {{"7 - 2", 5},  {"3*4", 12},       {"8/2", 4},   {"8/0", 8},   {"-3", -3},
                 {"2 + 5", 2},  {"2^3", 2},        {"p", 0},     {"2.5", 2.5}, {"6 // 3", 2},
                 {"2 *+ 3", 6}, {"(7 - 2)*2", 10}, {"p - 4", -4}};
    for (const auto& c : cases) {
        tree_of(c.text);
        // The result of tree_of() is not looked at above, so a refused expression shows up here as
        // a missing definition.
        ASSERT_EQ(parser.definitions.size(), 1u) << c.text;
        EXPECT_EQ(parser.definitions[0].constant, c.constant) << c.text;
    }
}

TEST_F(ExpressionActions, StringConditionalsTakeTheirTexts) {
    ASSERT_EQ(tree_of("IF p > 0 THEN 'yes' ELSE 'no'"),
              "ifthen(treestring,treestring,gtrop(param#1,0))");
    const Tree* t = parser.definitions[0].tree;
    // A branch of text has its string in `refname`, so both must be there before they are read.
    ASSERT_TRUE(t->left->refname && t->right->refname);
    EXPECT_STREQ(t->left->refname->c_str(), "yes");
    EXPECT_STREQ(t->right->refname->c_str(), "no");
    // The texts outlive the parse that made them.
    ASSERT_FALSE(parse_text("TITLE 'other'\nEND\n"));
}

// The columns count from 1 in the whole line, where the expression starts at 7: in "1 + zz" the
// name is at 7 + 4 = 11.
struct ErrorCase {
    const char* text;
    const char* message;
    int column;  ///< Where on line 2 the error stands.
};

class ExpressionErrors : public ExpressionActions, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ExpressionErrors, AreRaisedAtTheirPlace) {
    const ErrorCase& c = GetParam();
    const RTException e = error_of(c.text);
    EXPECT_EQ(e.category, 100);
    EXPECT_EQ(message_of(e), c.message) << c.text;
    // Ends the test if the error has no place, since the next lines read through `location`.
    ASSERT_TRUE(e.location) << c.text;
    EXPECT_EQ(e.location->line, 2) << c.text;
    EXPECT_EQ(e.location->column, c.column) << c.text;
}

// The place depends on the kind of error. A wrong number of indices is reported at the closing
// bracket ("tb[1, 2]" at 14), a name of the wrong kind at the opening one ("p[2]" at 8), and a bad
// selector at its number ("u#4" at 9). An unknown name followed by a bracket is reported as not
// being an array, not as undefined.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExpressionErrors,
    testing::Values(
        ErrorCase{"IF x > 0 THEN 1", "'ELSE' Clause Required.", 21},
        ErrorCase{"1 + zz", "Undefined Name: ZZ\n", 11}, ErrorCase{"nm", "Bad Identifier Class", 7},
        ErrorCase{"u#4", "Illegal time index", 9}, ErrorCase{"u%4", "Illegal power selector", 9},
        ErrorCase{"p#1", "The name of a VARIABLE is required", 7},
        ErrorCase{"g%1", "The name of a VARIABLE is required", 7},
        ErrorCase{"p[2]", "Name is not an ARRAY", 8}, ErrorCase{"zz[2]", "Name is not an ARRAY", 9},
        ErrorCase{"tb[1, 2]", "Wrong number of indices", 14},
        ErrorCase{"tb2[1]", "Wrong number of indices", 12},
        ErrorCase{"tm[1]", "Modified TABLES cannot be indexed.", 9},
        ErrorCase{"ar[1, 2]", "Name is not a MATRIX", 9}, ErrorCase{"stage#1", "Illegal Form", 7},
        ErrorCase{"deltat#4", "Illegal time index", 14},
        ErrorCase{"SUM(p, 1, 3, p)", "Name has already been defined", 11},
        ErrorCase{"SUM(x, 1, 3, x)", "Name has already been defined", 11}));

TEST_F(ExpressionActions, LambdaNeedsAnEigenvalueProblem) {
    run.eigen = false;
    const RTException e = error_of("2*lambda");
    EXPECT_EQ(message_of(e), "LAMBDA is reserved for eigenvalue problems");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->column, 9);
    // The same expression kind is accepted once the switch is back, with the parser that has just
    // failed.
    run.eigen = true;
    EXPECT_EQ(tree_of("lambda"), "%Lambda");
}

TEST_F(ExpressionActions, SumIndexLivesInItsOwnScope) {
    // The same index in a second SUM, after the first has closed; nested
    // SUMs number their indices apart.
    EXPECT_EQ(tree_of("SUM(i, 1, 3, i^2) + SUM(i, 1, 2, SUM(j, 1, i, i*j))"),
              "addop(sumop#1(1,3,powerop(sumvar#1,2)),sumop#2(1,2,sumop#3(1,sumvar#2,"
              "mulop(sumvar#2,sumvar#3))))");
    EXPECT_EQ(run.sum_names, (std::vector<std::string>{"I", "I", "J"}));
    EXPECT_EQ(data.sum_count, 3);
    EXPECT_FALSE(data.in_sum);
    // The name scopes form a stack, and its depth must be back at 1 after the nested SUMs have
    // closed.
    EXPECT_EQ(run.names.top, 1) << "every SUM scope is gone";
    // Outside its SUM the index is unknown again.
    EXPECT_EQ(message_of(error_of("SUM(i, 1, 3, i) + i")), "Undefined Name: I\n");
}

TEST_F(ExpressionActions, StringTerms) {
    // Each title with the text it must become. A number in brackets after '$' limits the width:
    // 0.75 in three characters is rounded to "0.8", while 7 in four is not padded. S is the string
    // parameter entered as "hello".
    const struct {
        const char* title;
        const char* text;
    } cases[] = {{"'a' + 'b' + 'c'", "abc"}, {"$[4](7)", "7"},      {"'n=' + $(12)", "n=12"},
                 {"$[3](3 - 1)", "2"},       {"s + '!'", "hello!"}, {"$(2.5)", "2.5000"},
                 {"$[3](0.75)", "0.8"}};
    for (const auto& c : cases) {
        std::optional<RTException> e = parse_text(std::string("TITLE ") + c.title + "\nEND\n");
        // The message is read from `e` only when the assertion fails, and then `e` holds a value.
        ASSERT_FALSE(e) << c.title << ": " << message_of(*e);
        ASSERT_EQ(parser.titles.size(), 1u) << c.title;
        EXPECT_EQ(parser.titles[0], c.text) << c.title;
    }
    ASSERT_FALSE(parse_text("TITLE CURRENT_DIRECTORY\nEND\n"));
    char folder[4096];
    ASSERT_TRUE(getcwd(folder, sizeof folder));
    // The expected text is the first 179 characters of the working directory and a closing slash,
    // so the test also holds when it is run from a very long path.
    EXPECT_EQ(parser.titles[0], std::string(folder).substr(0, 179) + "/");

    // U is a variable and has no single value while the script is read, so it cannot be turned
    // into text.
    const std::optional<RTException> e = parse_text("TITLE $(u)\nEND\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(message_of(*e), "A Constant value is required");
}

}  // namespace
