// Substitution of definitions by the expression analyzer: parameters, staged
// and regional definitions, indexed variables, array and matrix elements,
// user functions with arguments, tabulation arguments, constants and the fit
// items and regional parameters a tree reaches.

#include <string>
#include <vector>

#include "AnalyzerTestSupport.h"
#include "expr/ScriptSymbols.h"

namespace {

// Gives the tests below one analyzer together with the problem, parameter table and fit items it
// reads. A typical test fills the table with define() or array(), builds a tree from script text
// or by hand, passes it through copy_params and compares what comes back. Switches such as the
// region, the stage and expand_functions are plain state on the analyzer or problem, so they must
// be set before the tree is expanded and hold until changed.
class ExpressionAnalyzer : public AnalyzerFixture {
public:
    void SetUp() override {
        AnalyzerFixture::SetUp();
        problem_.symbols.nest();
    }

    Tree* expand(const char* text) { return analyzer_.copy_params(build(text)); }
    // For trees the parser does not supply directly, such as hand-made indexer nodes. The caller
    // goes on with the returned pointer, since the root itself may be replaced.
    Tree* expand(Tree* t) { return analyzer_.copy_params(t); }
    // Expands the text expecting a throw, and hands back the exception so that the test can look
    // at its message.
    RTException expand_error(const char* text) {
        return raised(text, [this](Tree* t) { return analyzer_.copy_params(t); });
    }

    /// A global-scope symbol of that kind and number.
    IDRecord* symbol(const char* text, int kind, int number) {
        const BString name(text);
        auto* r = new IDRecord(name, name.hash());
        r->kind = kind;
        r->index = static_cast<uint16_t>(number);
        return static_cast<IDRecord*>(problem_.global_scope()->insert(r));
    }

    /// Parameter `name` with one constant element per value.
    int array(const char* name, const std::vector<double>& values) {
        // The name may already have a number beyond the end of the table, so empty records are
        // added until record(number) exists. The element list is fetched after that growth.
        const int number = parameter_number(name);
        while (table_.count < number) table_.add(nullptr);
        treeVECTOR& list = table_.record(number).elements;
        list.resize(static_cast<int>(values.size()), static_cast<int>(values.size()));
        // Element lists count from 1, hence the shift: values[0] becomes element 1.
        for (size_t k = 0; k < values.size(); ++k)
            list[static_cast<int>(k) + 1] = new Tree(values[k]);
        return number;
    }
};

TEST_F(ExpressionAnalyzer, DefinitionsAreSubstitutedThroughEachOther) {
    define("a", "2*c");
    define("c", "x + 1");
    // a brings in c, which is defined after it, so the order of definitions does not matter. b has
    // no definition and stays a leaf.
    Tree* t = expand("a*u + b");  // b has no definition
    expect_tree(t, "2*(x + 1)*u + b");
    // The nesting counter must be back at zero, or later expansions would start part way to the
    // limit.
    EXPECT_EQ(analyzer_.depth, 0);
}

TEST_F(ExpressionAnalyzer, SubstitutedDefinitionTakesTheLeafsPlace) {
    define("a", "x*3");
    Tree* t = expand("u + a");
    ASSERT_EQ(t->right->op, TreeOp::mulop);
    // The root of the substituted x*3 reports column 5, where a stands in "u + a", so a later
    // error points at the use and not into the definition.
    EXPECT_EQ(t->right->where.column, 5);
    Free_Tree(&t);
}

// The node carries the number of the first stage's parameter and the stage counts on from it:
// stage 3 reads first + 2, which is s3 = 30. This needs s1 to s3 to have consecutive numbers.
// Stage 0 reads the same value as stage 1.
TEST_F(ExpressionAnalyzer, StagedParameterExpandsTheValueOfTheStage) {
    define("s1", "10");
    define("s2", "20");
    define("s3", "30");
    const int first = parameter_number("s1");
    struct Case {
        int stage;
        double value;
    };
    for (const Case& c : {Case{0, 10}, Case{1, 10}, Case{3, 30}}) {
        problem_.stage = c.stage;
        Tree* t = expand(new Tree(TreeOp::stageparam, first));
        ASSERT_EQ(t->op, TreeOp::realval) << "stage " << c.stage;
        EXPECT_EQ(t->val, c.value) << "stage " << c.stage;
        Free_Tree(&t);
    }
}

TEST_F(ExpressionAnalyzer, VariedParameterStaysAReference) {
    const int k = define("k", "4");
    // A parameter under optimisation changes its value between runs, so its current 4 must not be
    // baked into the tree.
    table_.record(k).optimised = 1;
    Tree* t = expand("k*x");
    expect_tree(t, "k*x");
}

TEST_F(ExpressionAnalyzer, RegionalParameterTakesTheRegionsDefinition) {
    const int k = define("k", "1");
    // Adds a definition for region 2 beside the global one. Region 1 has none of its own and falls
    // back to the global 1, unlike the elements of a regional array further down.
    table_.define(k, 2, 0, simplify("5"));
    struct Case {
        int region;
        double value;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 5}}) {
        analyzer_.region = c.region;
        Tree* t = expand("k");
        EXPECT_EQ(t->val, c.value) << "region " << c.region;
        Free_Tree(&t);
    }
}

TEST_F(ExpressionAnalyzer, MarksReferencedParametersWhenAsked) {
    const int a = define("a", "b + 1");
    const int b = define("b", "2");
    Tree* t = expand("a");
    Free_Tree(&t);
    // Checked before the flag is switched on, because the same records are marked by the second
    // expansion.
    EXPECT_FALSE(table_.record(a).referenced);
    analyzer_.mark_references = true;
    t = expand("a");
    Free_Tree(&t);
    EXPECT_TRUE(table_.record(a).referenced);
    // b does not occur in the expanded text; it is reached through a's definition and must be
    // marked as well.
    EXPECT_TRUE(table_.record(b).referenced);
    // The mark is the record's: the list of constant-made references is not touched.
    EXPECT_TRUE(table_.references.empty());
    // Array and matrix indexes mark their parameter, constant index or not.
    const int v = array("V", {1, 2});
    const int w = array("W", {3});
    // The index x is not constant, so no element can be chosen, yet V still counts as referenced.
    t = expand(un(TreeOp::arrayix, build("x"), v));
    Free_Tree(&t);
    Tree* node = bin(TreeOp::matrixix, build("1"), build("y"));
    node->index = w;
    t = expand(node);
    Free_Tree(&t);
    EXPECT_TRUE(table_.record(v).referenced);
    EXPECT_TRUE(table_.record(w).referenced);
}

// Expanding a reaches b + 1, then a*2, and so a again while its own expansion is still open. That
// second arrival must throw instead of descending for ever. The test compares just the start of
// the message.
TEST_F(ExpressionAnalyzer, SelfReferenceIsAScriptError) {
    define("a", "b + 1");
    define("b", "a*2");
    const RTException e = expand_error("x + a");
    EXPECT_EQ(message_of(e).rfind("Recursive Definition of", 0), 0u) << message_of(e);
}

// The name looked up is the base name, an underscore and the index as a whole number. For "1 +
// 1.5" the index is folded to 2.5 and cut to 2, giving U_2. The result is a leaf with the number
// and name of the symbol found, and the index operand is gone.
TEST_F(ExpressionAnalyzer, IndexedVariableBecomesTheNamedVariable) {
    symbol("U_2", IDKind::Variable, 7);
    symbol("G_3", IDKind::Global, 2);
    struct Case {
        TreeOp indexer;
        const char* name;
        const char* index;
        TreeOp leaf;
        int number;
        const char* symbol;
    };
    const Case cases[] = {{TreeOp::varrayix, "U", "2", TreeOp::varble, 7, "U_2"},
                          {TreeOp::varrayix, "U", "1 + 1.5", TreeOp::varble, 7, "U_2"},
                          {TreeOp::garrayix, "G", "3", TreeOp::globalvar, 2, "G_3"}};
    for (const Case& c : cases) {
        Tree* node = un(c.indexer, build(c.index));
        node->refname = name(c.name);
        Tree* t = expand(node);
        EXPECT_EQ(t->op, c.leaf) << c.index;
        EXPECT_EQ(t->index, c.number) << c.index;
        ASSERT_NE(t->refname, nullptr);
        EXPECT_STREQ(t->refname->c_str(), c.symbol);
        EXPECT_EQ(t->nleaf, 0);
        Free_Tree(&t);
    }
}

TEST_F(ExpressionAnalyzer, IndexedVariableErrors) {
    symbol("U_2", IDKind::Variable, 7);
    struct Case {
        const char* index;
        const char* message;
    };
    // x cannot be folded to a number, while 3 can but leads to U_3, which has no symbol.
    for (const Case& c : {Case{"x", "A Constant value is required"}, Case{"3", "Undefined Name"}}) {
        Tree* node = un(TreeOp::varrayix, build(c.index));
        node->refname = name("U");
        // A node made by hand takes its operand's position, which is what the column check below
        // relies on.
        node->where = node->left->where;
        try {
            node = analyzer_.copy_params(node);
            ADD_FAILURE() << "no error for index " << c.index;
        } catch (const RTException& e) {
            EXPECT_EQ(message_of(e), c.message);
            ASSERT_TRUE(e.location);
            EXPECT_EQ(e.location->column, 1);
        }
        // When copy_params throws, the assignment above does not happen, so node still points to
        // the original tree and is released here.
        Free_Tree(&node);
    }
}

// An index is cut to a whole number, so 2.7 selects element 2. Indexes outside 1 to 3 are no error
// here: the indexer simply stays in the tree, as it does for x.
TEST_F(ExpressionAnalyzer, ArrayElementsByConstantIndex) {
    const int a = array("A", {10, 20, 30});
    struct Case {
        const char* index;
        bool expanded;
        double value;
    };
    // The indexes of parsed trees are simplified: a sum is not an index yet.
    const Case cases[] = {{"2", true, 20}, {"2.7", true, 20}, {"1 + 2", false, 0},
                          {"4", false, 0}, {"0", false, 0},   {"x", false, 0}};
    for (const Case& c : cases) {
        Tree* t = expand(un(TreeOp::arrayix, build(c.index), a));
        if (c.expanded) {
            ASSERT_EQ(t->op, TreeOp::realval) << c.index;
            EXPECT_EQ(t->val, c.value) << c.index;
        } else {
            EXPECT_EQ(t->op, TreeOp::arrayix) << c.index;
        }
        Free_Tree(&t);
    }
}

TEST_F(ExpressionAnalyzer, RegionalArrayAndMatrixElementsComeFromTheRegion) {
    // A: global elements 10, 20, 30; region 2 holds 200, 210 and region 1
    // nothing. M: global [[11, 12]]; region 2 holds [[211]].
    const int a = array("A", {10, 20, 30});
    for (double v : {200.0, 210.0}) table_.elements_for(a, 2).push(new Tree(v));
    const int m = parameter_number("M");
    while (table_.count < m) table_.add(nullptr);
    // The outer push adds a row and yields its number, which picks the row that receives the cell.
    // The next line can then extend row 1.
    table_.rows_for(m, 0)[table_.rows_for(m, 0).push()].push(new Tree(11.0));
    table_.rows_for(m, 0)[1].push(new Tree(12.0));
    table_.rows_for(m, 2)[table_.rows_for(m, 2).push()].push(new Tree(211.0));
    struct Case {
        bool regional;
        int region;
        const char* index;  // array index; the matrix column (row 1)
        // Zero can serve as the marker because no element or cell in this test has that value.
        double element;     // 0: the indexer stays
        double cell;        // 0: the matrix index stays
    };
    // A regional parameter in a region never falls back to the global elements.
    const Case cases[] = {{true, 0, "2", 20, 12}, {true, 2, "2", 210, 0}, {true, 2, "1", 200, 211},
                          {true, 2, "3", 0, 0},   {true, 1, "1", 0, 0},   {true, 5, "1", 0, 0},
                          {false, 2, "3", 30, 0}, {false, 1, "2", 20, 12}};
    for (const Case& c : cases) {
        // Both records are switched in each case, since the flag decides whether the region's
        // lists or the global ones are read. With the flag off, region 2 and index 3 still give
        // the global 30.
        table_.record(a).regional = table_.record(m).regional = c.regional ? 1 : 0;
        analyzer_.region = c.region;
        const std::string label = std::string(c.regional ? "regional" : "global") + " region " +
                                  std::to_string(c.region) + " index " + c.index;
        Tree* t = expand(un(TreeOp::arrayix, build(c.index), a));
        if (c.element) {
            ASSERT_EQ(t->op, TreeOp::realval) << label;
            EXPECT_EQ(t->val, c.element) << label;
        } else {
            EXPECT_EQ(t->op, TreeOp::arrayix) << label;
        }
        Free_Tree(&t);
        Tree* node = bin(TreeOp::matrixix, build("1"), build(c.index));
        node->index = m;
        t = expand(node);
        if (c.cell) {
            ASSERT_EQ(t->op, TreeOp::realval) << label;
            EXPECT_EQ(t->val, c.cell) << label;
        } else {
            EXPECT_EQ(t->op, TreeOp::matrixix) << label;
        }
        Free_Tree(&t);
    }
}

TEST_F(ExpressionAnalyzer, RegionalElementIsExpandedInTheRegion) {
    // The element found is itself substituted, with the region's definitions.
    const int k = define("k", "1");
    table_.define(k, 2, 0, simplify("5"));
    const int a = array("A", {0});
    table_.record(a).regional = 1;
    table_.elements_for(a, 2).push(build("k*x"));
    analyzer_.region = 2;
    // Region 2 supplies the element k*x and also k = 5. Using the global k would give 1*x, and
    // using the global element would give 0.
    expect_tree(expand(un(TreeOp::arrayix, build("1"), a)), "5*x");
}

TEST_F(ExpressionAnalyzer, MatrixElementByRowAndColumn) {
    const int m = parameter_number("M");
    while (table_.count < m) table_.add(nullptr);
    treeVECTOR2D& rows = table_.record(m).rows;
    rows.resize(2, 2);
    for (int i = 1; i <= 2; ++i) {
        rows[i].resize(3, 3);
        // Each value spells its own place, so a swap of row and column would show: row 2, column 3
        // holds 23.
        for (int j = 1; j <= 3; ++j) rows[i][j] = new Tree(10.0 * i + j);
    }
    struct Case {
        const char* row;
        const char* column;
        double value;  // 0: the node stays
    };
    for (const Case& c : {Case{"2", "3", 23}, Case{"1", "1", 11}, Case{"3", "1", 0},
                          Case{"1", "4", 0}, Case{"1", "y", 0}}) {
        // The row is the left operand and the column the right one. Row 3 and column 4 lie outside
        // the 2 by 3 matrix, and y is not constant, so those nodes stay.
        Tree* node = bin(TreeOp::matrixix, build(c.row), build(c.column));
        node->index = m;
        Tree* t = expand(node);
        if (c.value) {
            ASSERT_EQ(t->op, TreeOp::realval) << c.row << "," << c.column;
            EXPECT_EQ(t->val, c.value);
        } else {
            EXPECT_EQ(t->op, TreeOp::matrixix) << c.row << "," << c.column;
        }
        Free_Tree(&t);
    }
}

TEST_F(ExpressionAnalyzer, UserFunctionsExpandWithTheirArguments) {
    analyzer_.expand_functions = true;
    define("f", "2*ARG_f_1 + ARG_f_2");
    // For CALL_g(x), ARG_g_1 is x; the inner call passes x and 1 to f, giving 2*x + 1, and the
    // subtraction then takes x away again.
    define("g", "CALL_f(ARG_g_1, 1) - ARG_g_1");
    define("h", "ARG_h_2");  // uses an argument no call gives
    const RewriteCase cases[] = {
        {"CALL_f(x + 1, u)", "2*(x + 1) + u"},
        {"CALL_g(x)", "(2*x + 1) - x"},
        {"CALL_f(CALL_f(x, 0), y)", "2*(2*x + 0) + y"},
        {"CALL_g(CALL_g(y))", "(2*((2*y + 1) - y) + 1) - ((2*y + 1) - y)"},
        {"CALL_h(x)", "ARG_h_2"},
    };
    for (const RewriteCase& c : cases) {
        expect_tree(expand(c.input), c.expected);
        // Both counters must return to zero after each case, because the same analyzer runs the
        // next one.
        EXPECT_EQ(analyzer_.call_depth, 0) << c.input;
        EXPECT_EQ(analyzer_.depth, 0) << c.input;
    }
}

TEST_F(ExpressionAnalyzer, ArgumentOfARecursiveCallResolvesInTheCaller) {
    // f calls itself with its own argument: each level's argument leaf
    // belongs to the level that wrote the call, so expansion ends at the
    // nesting limit instead of looping.
    analyzer_.expand_functions = true;
    define("f", "CALL_f(ARG_f_1 + 1)");
    EXPECT_EQ(message_of(expand_error("CALL_f(x)")), "Too many nested Functions");
}

// Ten nested calls are accepted: f1 to f10 pass x down and f10 returns it. Starting from f0 makes
// eleven and throws. Arguments have the same bound, ten being accepted and eleven refused.
TEST_F(ExpressionAnalyzer, NestingAndArgumentLimits) {
    analyzer_.expand_functions = true;
    // f1 .. f11 each call the next; f10 and f11 end the chain.
    for (int k = 1; k <= 11; ++k) {
        const std::string self = "f" + std::to_string(k);
        const std::string next = "f" + std::to_string(k + 1);
        const std::string body =
            k >= 10 ? "ARG_" + self + "_1" : "CALL_" + next + "(ARG_" + self + "_1)";
        define(self.c_str(), body.c_str());
    }
    define("f0", "CALL_f1(ARG_f0_1)");  // one level more
    expect_tree(expand("CALL_f1(x)"), "x");
    EXPECT_EQ(message_of(expand_error("CALL_f0(x)")), "Too many nested Functions");

    define("w", "ARG_w_10");
    expect_tree(expand("CALL_w(1, 2, 3, 4, 5, 6, 7, 8, 9, x)"), "x");
    EXPECT_EQ(message_of(expand_error("CALL_w(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)")),
              "Too many Function arguments");

    const RTException e = expand_error("CALL_nothing(x)");
    EXPECT_NE(message_of(e).find("Missing FUNCOP definition"), std::string::npos);
}

TEST_F(ExpressionAnalyzer, CallsStayAndReportTheirItemsWhenNotExpanded) {
    const int first = fits_.new_item();
    const int second = fits_.new_item();
    // The first item's argument holds the second item, so the second can be found only by
    // following the first.
    fits_.item(first)->argument = bin(TreeOp::addop, new Tree(TreeOp::volint, second), build("x"));
    define("f", "ARG_f_1 * k");
    // Built by hand because the leaf must carry the item's number. The tree then belongs to the
    // table and is not freed here.
    Tree* k_def = new Tree(TreeOp::fitfun, first);
    table_.define(parameter_number("k"), 0, 0, k_def);
    analyzer_.expand_functions = false;
    Tree* t = expand("CALL_f(x)");
    EXPECT_EQ(t->op, TreeOp::function);
    // The call stays, but its definition is still searched: f leads to k, k to the first item, and
    // that item's argument to the second. The list counts from 1.
    ASSERT_EQ(analyzer_.fits.length, 2);
    EXPECT_EQ(analyzer_.fits[1], first);
    EXPECT_EQ(analyzer_.fits[2], second);
    Free_Tree(&t);
}

TEST_F(ExpressionAnalyzer, UnknownSpecialOperatorIsIllegal) {
    Tree* node = un(TreeOp::subdef, build("x"));
    node->where = node->left->where;
    try {
        node = analyzer_.copy_params(node);
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(message_of(e),
                  "Expression Analyzer has encountered\nan ILLEGAL OPERATOR (CSE Define)");
    }
    Free_Tree(&node);
}

TEST_F(ExpressionAnalyzer, TabulationArgumentsTakeTheValues) {
    Tree* first = new Tree(3.0);
    Tree* second = new Tree(4.0);
    struct Case {
        const char* input;
        const char* expected;
    };
    for (const Case& c :
         {Case{"ARG_TAB_1*ARG_TAB_2 + x", "12 + x"}, Case{"ARG_f_1 + ARG_TAB_2", "ARG_f_1 + 4"}}) {
        // The values are copied into the result: first and second serve both cases although each
        // result is freed, and they are released at the end. ARG_f_1 belongs to a function and not
        // to the tabulation, so it stays.
        Tree* got = analyzer_.arg_substitute(build(c.input), first, second);
        Tree* want = simplify(c.expected);
        EXPECT_TRUE(Tree::same_tree(got, want)) << c.input << ": " << infix(got);
        Free_Tree(&got);
        Free_Tree(&want);
    }
    // Two values are supplied, so argument number 3 has nothing to stand for and must throw.
    const RTException e = raised(
        "x + ARG_TAB_3", [&](Tree* t) { return analyzer_.arg_substitute(t, first, second); });
    EXPECT_EQ(message_of(e), "Illegal argument index");
    Free_Tree(&first);
    Free_Tree(&second);
}

TEST_F(ExpressionAnalyzer, ConstizeFoldsOrRejects) {
    Tree* t = build("2*3 + 1");
    EXPECT_EQ(analyzer_.constize(t, t->where), 7.0);
    // Besides returning 7, constize turns the tree itself into that constant.
    EXPECT_EQ(t->op, TreeOp::realval);
    Free_Tree(&t);
    t = build("2*x");
    const TextLoc place = t->where;
    try {
        analyzer_.constize(t, place);
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(message_of(e), "A Constant value is required");
    }
    Free_Tree(&t);
}

TEST_F(ExpressionAnalyzer, InterceptedBindingsEndBeforeReturning) {
    const int p = define("p", "5");
    IDRecord* names[] = {symbol("P", IDKind::Parameter, p), symbol("X", IDKind::Coordinate, 1)};
    Tree* t = build("p + x");
    // The bindings of P and X last only for the duration of this call, which returns the same
    // tree. The later expansion therefore sees p as an ordinary parameter with value 5.
    EXPECT_EQ(analyzer_.intercept_params(t, names, 2), t);
    EXPECT_EQ(analyzer_.bound_count, 0);
    expect_tree(analyzer_.copy_params(t), "5 + x");
}

TEST_F(ExpressionAnalyzer, FindFitsFollowsDefinitionsAndItems) {
    const int one = fits_.new_item();
    const int two = fits_.new_item();
    const int three = fits_.new_item();
    fits_.item(one)->argument = new Tree(TreeOp::timeint, two);
    fits_.item(two)->argument = build("a");  // loops back through a
    define("a", "x");
    // Replaces the plain definition of a and closes a loop: a holds item one, whose argument holds
    // item two, whose argument is a again. The search must end and list each item once. The SAVE
    // leaf with number 0 adds no entry.
    table_.define(parameter_number("a"), 0, 0,
                  bin(TreeOp::addop, new Tree(TreeOp::fitfun, one), new Tree(TreeOp::SAVE, 0)));
    Tree* t = bin(TreeOp::mulop, build("a"), new Tree(TreeOp::LUMP, three));
    NVector list;
    analyzer_.find_fits(list, t);
    ASSERT_EQ(list.length, 3);
    EXPECT_EQ(list[1], one);
    EXPECT_EQ(list[2], two);
    EXPECT_EQ(list[3], three);
    Free_Tree(&t);

    // A call: the items of its definition and of its arguments.
    const int four = fits_.new_item();
    define("f", "ARG_f_1 + a");
    t = build("CALL_f(x)");
    // Swaps the call's argument x for a leaf carrying item four, releasing the old leaf first.
    Free_Tree(&t->left->left);
    t->left->left = new Tree(TreeOp::valop, four);
    // Emptied so that the count below covers this call alone.
    list.length = 0;
    analyzer_.find_fits(list, t);
    ASSERT_EQ(list.length, 3);
    // Items from the definition come first, one and two through a, and the argument's item four
    // follows.
    EXPECT_EQ(list[1], one);
    EXPECT_EQ(list[3], four);
    Free_Tree(&t);
}

// The tree names only a, whose definition is global, so the answer depends on b one level down. It
// turns true once b has a definition for region 1.
TEST_F(ExpressionAnalyzer, RegionalParameterFoundThroughGlobalDefinitions) {
    define("a", "b*2");
    const int b = define("b", "1");
    define("c", "3");
    Tree* t = build("x + a");
    EXPECT_FALSE(analyzer_.find_regional_param(t));
    table_.define(b, 1, 0, simplify("4"));
    EXPECT_TRUE(analyzer_.find_regional_param(t));
    Free_Tree(&t);
}

}  // namespace
