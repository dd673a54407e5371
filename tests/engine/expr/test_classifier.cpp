// The classifier: RHS classes, value classes (the type check), time and
// space orders, call frames and the rejection listings.

#include "AnalyzerTestSupport.h"
#include "expr/ScriptSymbols.h"

namespace {

/// Transfer files whose listed functions have their nodal values loaded.
class LoadedTransfers : public TransferLoads {
public:
    // A pair that is not in this list counts as not loaded, so a test starts with nothing loaded
    // and switches a function on by pushing its pair.
    std::vector<std::pair<int, int>> loaded;
    bool nodal_values_loaded(int transfer, int function) const override {
        for (const auto& [t, f] : loaded) {
            if (t == transfer && f == function) return true;
        }
        return false;
    }
};

class Classify : public AnalyzerFixture {
public:
    // Besides returning the class, the helper checks that the same value was stored on the root,
    // because later steps read the stored field instead of the return value.
    RHSClass rhs(const char* text) {
        Tree* t = build(text);
        const RHSClass c = classifier_.classify_rhs(t);
        EXPECT_EQ(t->rhsclass, c) << "stored on the root of " << text;
        Free_Tree(&t);
        return c;
    }
    ValueClass value(const char* text) {
        Tree* t = build(text);
        const ValueClass c = classifier_.classify_value(t);
        Free_Tree(&t);
        return c;
    }
    /// A parameter whose definition has the given stored classes.
    int define_class(const char* name, ValueClass v, RHSClass r = RHSClass::Constex) {
        // The text "1" only creates the parameter. Its definition then gets its classes by hand,
        // so an expression can use a name of class Tensor or Matrix without spelling out such a
        // value.
        const int number = define(name, "1");
        Tree* d = table_.get(number, 0);
        d->valclass = v;
        d->rhsclass = r;
        return number;
    }
    /// A call of user function `name` (a parameter) over one argument, whose
    /// body is the function's first argument times `factor`.
    Tree* call(const char* name, Tree* argument, const char* factor) {
        // Only the number that the name resolves to is needed, so the leaf is freed as soon as its
        // index has been read.
        Tree* leaf = P(name);
        const int function = leaf->index;
        Free_Tree(&leaf);
        // An argument reference packs the function number and the argument position into one
        // index, function * 16 + position. For function 3 the first argument is 3 * 16 + 1 = 49.
        Tree* body = bin(TreeOp::mulop, new Tree(TreeOp::fargop, function * 16 + 1), build(factor));
        while (table_.count < function) table_.add(nullptr);
        // The loop above pads the table with empty entries until its count reaches the function
        // number; the body is then stored under that number.
        table_.define(function, 0, 0, body);
        Tree* node = new Tree(TreeOp::function, function);
        // The argument hangs on the left of an argchain node, and the null right side ends the
        // list after this one argument.
        node->left = bin(TreeOp::argchain, argument, nullptr);
        return node;
    }
};

TEST_F(Classify, RHSClassesOfExpressions) {
    define("c", "3");
    struct Case {
        const char* text;
        RHSClass expected;
    };
    // A combination takes the class of its most dependent part: in the IF row x > 0 is Coordex and
    // u is Varex, so the result is Varex. Lambda gives Lamdex as a factor but Varex in a sum with
    // u, and an undefined operand on either side leaves the whole without a class. A literal
    // vector is judged by the selected component alone, so vycomp(vector(u, 1)) is Constex
    // although u stands next to it.
    const Case cases[] = {
        {"c * Lambda * u", RHSClass::Lamdex},        {"Lambda + u", RHSClass::Varex},
        {"sin(x) + 1", RHSClass::Coordex},           {"c * 2", RHSClass::Constex},
        {"integral(2)", RHSClass::Coordex},          {"undef + x", RHSClass::NoRHSclass},
        {"u * undef", RHSClass::NoRHSclass},         {"Lambda * x", RHSClass::Lamdex},
        {"DotWate * u_x", RHSClass::Varex},          {"IF x > 0 THEN 1 ELSE u", RHSClass::Varex},
        {"vector(1, x)", RHSClass::Coordex},         {"vycomp(vector(1, u))", RHSClass::Varex},
        {"vycomp(vector(u, 1))", RHSClass::Constex}, {"vxcomp(vector(1, u))", RHSClass::Varex},
        {"point(1, 2, 3)", RHSClass::Constex},       {"point(1, x, 3)", RHSClass::Coordex},
        {"complex(1, x)", RHSClass::Coordex},
    };
    for (const Case& c : cases) EXPECT_EQ(rhs(c.text), c.expected) << c.text;
    // A null tree is accepted and has no class; it does not raise an error.
    EXPECT_EQ(classifier_.classify_rhs(nullptr), RHSClass::NoRHSclass);
}

TEST_F(Classify, AComponentOfALiteralVectorMarksTheVector) {
    Tree* t = build("vycomp(vector(1, u))");
    EXPECT_EQ(classifier_.classify_rhs(t), RHSClass::Varex);
    // The vector node gets the class of the component that was picked, here u, not a class merged
    // from both components.
    EXPECT_EQ(t->left->rhsclass, RHSClass::Varex);
    EXPECT_EQ(t->left->left->rhsclass, RHSClass::NoRHSclass) << "the X component is not visited";
    Free_Tree(&t);

    // The vector has two components, so asking for the third is an error and not merely an
    // expression without a class.
    const RTException e = raised("vzcomp(vector(1, u))", [this](Tree* t) {
        classifier_.classify_rhs(t);
        return t;
    });
    EXPECT_EQ(message_of(e), "Illegal Z-Component");
}

TEST_F(Classify, RHSClassesFromTheProblem) {
    // The volume Jacobian depends on the unknowns when the mesh moves.
    Tree* jacobian = new Tree(TreeOp::voljac);
    EXPECT_EQ(classifier_.classify_rhs(jacobian), RHSClass::Coordex);
    // The same node is classified again on purpose. The first call stored Coordex on it, so the
    // second result shows that the answer is worked out from the problem's current state and not
    // taken from the stored class.
    problem_.mesh_mover = true;
    EXPECT_EQ(classifier_.classify_rhs(jacobian), RHSClass::Varex);
    Free_Tree(&jacobian);

    // A transferred function is positional once its nodal values are loaded.
    LoadedTransfers transfers;
    problem_.transfers = &transfers;
    Tree* transferred = new Tree(TreeOp::xferval, 2);
    // The node keeps the transfer number in its index and the function number in idat, so 2 and 5
    // must match the pair pushed below.
    transferred->set_idat(5);
    EXPECT_EQ(classifier_.classify_rhs(transferred), RHSClass::Constex);
    transfers.loaded.push_back({2, 5});
    EXPECT_EQ(classifier_.classify_rhs(transferred), RHSClass::Coordex);
    Free_Tree(&transferred);

    // Tables: the class of their argument codes.
    const int k = define("k", "2");
    struct TableCase {
        TableReference codes;
        RHSClass expected;
    };
    // In these rows code 0 adds no dependence, 1 gives Coordex and 5 gives Varex, while 100 + k
    // refers to parameter k and takes the class of its definition. The second row joins Coordex
    // with the constant k and stays Coordex. The casts are needed because a non-constant int may
    // not narrow to uint16_t inside braces.
    const TableCase tables[] = {
        {{{0, 0, 0}}, RHSClass::Constex},
        {{{1, uint16_t(100 + k), 0}}, RHSClass::Coordex},
        {{{uint16_t(100 + k), 0, 0}}, RHSClass::Constex},
        {{{1, 5, 0}}, RHSClass::Varex},
    };
    Tree* definition = table_.get(k, 0);
    // The definition of k is classified before the loop, so its stored class is in place when the
    // 100 + k codes refer to it.
    classifier_.classify_rhs(definition);
    for (const TableCase& c : tables) {
        // The codes live in the parameter table, and the node carries just the index that
        // add_table_reference returned.
        Tree* t = new Tree(TreeOp::tableval, table_.add_table_reference(c.codes));
        EXPECT_EQ(classifier_.classify_rhs(t), c.expected) << t->index;
        Free_Tree(&t);
    }
}

TEST_F(Classify, NonLocalItemsDependOnPosition) {
    const int constant = fits_.new_item();
    fits_.item(constant)->argument = build("2");
    const int varying = fits_.new_item();
    fits_.item(varying)->argument = build("u");
    struct Case {
        TreeOp op;
        int item;
        RHSClass expected;
    };
    // Coordex is the floor for these operators: an integral of the constant 2 is raised from
    // Constex to Coordex, while an argument that holds u keeps its higher class Varex.
    const Case cases[] = {
        {TreeOp::volint, constant, RHSClass::Coordex},
        {TreeOp::valop, constant, RHSClass::Coordex},
        {TreeOp::globalmax, varying, RHSClass::Varex},
        {TreeOp::fitfun, varying, RHSClass::Varex},
    };
    for (const Case& c : cases) {
        Tree* t = new Tree(c.op, c.item);
        EXPECT_EQ(classifier_.classify_rhs(t), c.expected) << t->op_name();
        Free_Tree(&t);
    }
}

TEST_F(Classify, ItemTreesPreferTheRegionAndTheJacobianTerm) {
    const int n = fits_.new_item();
    FitItem& item = *fits_.item(n);
    item.argument = build("a");
    // Both region slots exist but only slot 2 gets a tree. Region 1 therefore tests an empty slot,
    // and region 3 in the checks below tests an index past the end.
    item.region_trees.resize(2, 2);
    item.region_trees[2] = build("b");
    item.fitjterms.resize(2, 2);
    // Region 2 has room for a single Jacobian term, so asking for term 2 must fall back to the
    // region's tree. The search goes from the term to the region tree and then to the general
    // argument.
    item.fitjterms[2].resize(1, 1);
    item.fitjterms[2][1] = build("c");
    EXPECT_EQ(fits_.item_tree(n, 0, 0), item.argument);
    EXPECT_EQ(fits_.item_tree(n, 1, 0), item.argument) << "region without a tree";
    EXPECT_EQ(fits_.item_tree(n, 2, 0), item.region_trees[2]);
    EXPECT_EQ(fits_.item_tree(n, 2, 1), item.fitjterms[2][1]);
    EXPECT_EQ(fits_.item_tree(n, 2, 2), item.region_trees[2]) << "term missing";
    EXPECT_EQ(fits_.item_tree(n, 3, 0), item.argument) << "region out of range";
    // An item number that was not created gives null, with no fallback to another item.
    EXPECT_EQ(fits_.item_tree(n + 1, 0, 0), nullptr);
}

TEST_F(Classify, ArrayElementsByTheirIndex) {
    const int arr = define("arr", "1");
    IDRecord symbol(BString("ARR"), 0);
    symbol.set_value(build("u + x"));
    // The class is set by hand because the symbol's value stands for the whole array: it is the
    // answer expected when the index does not select an element.
    symbol.value->rhsclass = RHSClass::Varex;
    ParameterRecord& r = table_.record(arr);
    r.ident = &symbol;
    // Element 1 is Constex, element 2 is Coordex and the whole array is Varex. The three classes
    // differ, so the result tells which tree the classifier used.
    r.elements.push(build("2"));
    r.elements.push(build("x"));
    struct Case {
        Tree* index;
        RHSClass expected;
    };
    const Case cases[] = {
        {build("1"), RHSClass::Constex},
        {build("2"), RHSClass::Coordex},
        {build("3"), RHSClass::Varex},                              // above the count
        {build("0"), RHSClass::Varex},                              // below 1
        {new Tree(TreeOp::fargop, 7 * 16 + 1), RHSClass::Constex},  // unbound: element 1
        {build("a"), RHSClass::Varex},                              // not known here
    };
    for (const Case& c : cases) {
        // The index tree becomes the operand of the arrayix node and goes away with it, so the
        // failure message must print it before Free_Tree runs.
        Tree* t = Tree::wrap(c.index, TreeOp::arrayix, arr);
        EXPECT_EQ(classifier_.classify_rhs(t), c.expected) << infix(c.index);
        Free_Tree(&t);
    }
    Tree* whole = new Tree(TreeOp::arrayref, arr);
    EXPECT_EQ(classifier_.classify_rhs(whole), RHSClass::Varex);
    Free_Tree(&whole);
    // The symbol is a local of this test while the record belongs to the fixture's table, so the
    // pointer has to be dropped before the symbol goes out of scope.
    r.ident = nullptr;
}

TEST_F(Classify, UserFunctionCallsClassifyTheirBodyInAFrame) {
    // The body is the argument times x. Class Varex and time order 1 can come only from u_t, so
    // both have to reach the body through the call frame.
    Tree* t = call("f", build("u_t"), "x");
    EXPECT_EQ(classifier_.classify_rhs(t), RHSClass::Varex);
    EXPECT_EQ(classifier_.classify_torder(t), 1);
    EXPECT_EQ(classifier_.classify_value(t), ValueClass::Scalar);
    EXPECT_TRUE(analyzer_.class_calls.empty()) << "frames popped";
    Free_Tree(&t);

    // With the constant 2 as argument the body's own x decides, which gives Coordex.
    t = call("g", build("2"), "x");
    EXPECT_EQ(classifier_.classify_rhs(t), RHSClass::Coordex);
    Free_Tree(&t);

    // An argument outside every active frame classifies as 0.
    Tree* loose = new Tree(TreeOp::fargop, 9 * 16 + 1);
    EXPECT_EQ(classifier_.classify_rhs(loose), RHSClass::NoRHSclass);
    EXPECT_EQ(classifier_.classify_torder(loose), 0);
    EXPECT_EQ(classifier_.classify_xorder(loose), 0);
    EXPECT_EQ(classifier_.classify_value(loose), ValueClass::Scalar);
    Free_Tree(&loose);
}

TEST_F(Classify, ValueClasses) {
    define_class("cv", ValueClass::CxVector);
    define_class("cx", ValueClass::Complex);
    define_class("ten", ValueClass::Tensor);
    define_class("mat", ValueClass::Matrix);
    struct Case {
        const char* text;
        ValueClass expected;
    };
    // The order of operands matters: ten + mat is a Tensor, but mat + ten is rejected in
    // TypeErrors. GRAD raises the rank by one step, from Scalar to Vector and from Vector to
    // Tensor, and DIV lowers it by one. For two arrays, * keeps an Array while mulmulop sums up to
    // a Scalar.
    const Case cases[] = {
        {"cv + cx", ValueClass::CxVector},
        {"vector(a, b) * vector(c, d)", ValueClass::Tensor},
        {"arrayref() * arrayref()", ValueClass::Array},
        {"mulmulop(matrixref(), arrayref())", ValueClass::Array},
        {"mulmulop(arrayref(), arrayref())", ValueClass::Scalar},
        {"mulmulop(ten, ten)", ValueClass::Tensor},
        {"divdivop(arrayref(), matrixref())", ValueClass::Array},
        {"ten + mat", ValueClass::Tensor},
        {"vector(a, b) / cx", ValueClass::Vector},
        {"GRAD(a)", ValueClass::Vector},
        {"GRAD(vector(a, b))", ValueClass::Tensor},
        {"DIV(vector(a, b))", ValueClass::Scalar},
        {"DIV(ten)", ValueClass::Vector},
        {"CURL(cx)", ValueClass::CxVector},
        {"CURL(vector(a, b))", ValueClass::Vector},
        {"sqr(vector(a, b))", ValueClass::Scalar},
        {"realpart(complex(a, b))", ValueClass::Scalar},
        {"cx ^ 2", ValueClass::Complex},
        {"vdot(vector(a, b), ten)", ValueClass::Vector},
        {"vdot(ten, ten)", ValueClass::Tensor},
        {"vdot(ten, 0)", ValueClass::Vector},
        {"Length(vector(a, b))", ValueClass::Scalar},
        {"point(1, 2, 3)", ValueClass::Point},
        {"IF a THEN vector(a, b) ELSE vector(c, d)", ValueClass::Vector},
        {"Lambda", ValueClass::Scalar},
    };
    for (const Case& c : cases) EXPECT_EQ(value(c.text), c.expected) << c.text;
    // Null gives Unknown here, not an error.
    EXPECT_EQ(classifier_.classify_value(nullptr), ValueClass::Unknown);

    Tree* basis = build("Beta");
    // Beta has no value class of its own to report; it takes the class passed as the second
    // argument.
    EXPECT_EQ(classifier_.classify_value(basis, ValueClass::Vector), ValueClass::Vector);
    Free_Tree(&basis);
    // This comes after the table because the flag changes what Lambda is: the last row above
    // expects Scalar, and with complex eigenvalues the same name makes a product Complex.
    problem_.complex_eigenvalues = true;
    EXPECT_EQ(value("Lambda * 2"), ValueClass::Complex);
}

TEST_F(Classify, RealPartOfAComplexParameterIsScalar) {
    define("cz", "complex(a, b)");
    Tree* t = build("realpart(cz)");
    // Classification may rewrite the tree. The operand starts as the parameter cz and is a
    // complexval node afterwards, so a pointer to an operand should be fetched again after the
    // call, as the next check does.
    EXPECT_EQ(classifier_.classify_value(t), ValueClass::Scalar);
    EXPECT_EQ(t->left->op, TreeOp::complexval) << "the operand was complexified";
    Free_Tree(&t);
}

TEST_F(Classify, CrossProductsByDimension) {
    // The product of two vectors in a plane points along the normal, so a single number describes
    // it; with three components the result is a Vector.
    EXPECT_EQ(value("vcross(vector(a, b), vector(c, d))"), ValueClass::Scalar);
    problem_.dimension = 3;
    EXPECT_EQ(value("vcross(vector(a, b, c), vector(d, e, f))"), ValueClass::Vector);
    problem_.dimension = 1;
    // In one dimension a plain scalar stands for the single vector component, so DIV accepts it.
    EXPECT_EQ(value("DIV(a)"), ValueClass::Scalar);
}

TEST_F(Classify, TypeErrors) {
    define_class("cv", ValueClass::CxVector);
    define_class("cx", ValueClass::Complex);
    define_class("ten", ValueClass::Tensor);
    define_class("mat", ValueClass::Matrix);
    struct Case {
        const char* text;
        const char* message;
    };
    // Messages about a pair of operands name the classes in operand order and end with a line
    // break, which the comparison includes. The other messages have no line break at the end.
    const Case cases[] = {
        {"vector(a, b) + complex(c, d)",
         "The Add Operation is undefined for the pair (Vector,Complex)\n"},
        {"cx + cv", "The Add Operation is undefined for the pair (Complex,CxVector)\n"},
        {"mat + ten", "The Add Operation is undefined for the pair (Matrix,Tensor)\n"},
        {"mulmulop(a, b)", "Version 6 and later allow only ^ as the exponentiation operator."},
        {"mulmulop(vector(a, b), ten)",
         "The Matrix Multiply Operation is undefined for the pair (Vector,Tensor)\n"},
        {"max(vector(a, b), c)", "RESULT IS NOT SCALAR"},
        {"IF vector(a, b) THEN c ELSE d", "RESULT IS NOT SCALAR"},
        {"IF a THEN c ELSE vector(c, d)",
         "The If Operation is undefined for the pair (Scalar,Vector)\n"},
        {"point(vector(a, b), 2, 3)", "Scalar Argument Required"},
        {"vmul(vector(a, b), c)", "The Vmul Operation is undefined for the pair (Vector,Scalar)\n"},
        {"vcross(ten, vector(a, b))",
         "Expression Classifier has encountered\nan ILLEGAL OPERATOR (Cross)"},
        {"cexpop(a)", "Expression Classifier has encountered\nan ILLEGAL OPERATOR (Cexp())"},
        {"muladdop(a, b)",
         "Expression Classifier has encountered\nan ILLEGAL OPERATOR (Dot Product)"},
    };
    for (const Case& c : cases) {
        const RTException e = value_error(c.text);
        EXPECT_EQ(message_of(e), c.message) << c.text;
        // An error must also carry a location, so that it can be shown at its place in the script.
        EXPECT_TRUE(e.location) << c.text;
    }
}

TEST_F(Classify, RejectionsListTheTree) {
    const RTException e = value_error("vector(a, b) + complex(c, d)");
    const std::string out = out_.text();
    EXPECT_NE(out.find("CLASSIFY VALUE REJECTS TREE\n"), std::string::npos) << out;
    // The row of dashes belongs to the tree listing; the next test relies on it being absent when
    // no tree is shown.
    EXPECT_NE(out.find("----------------------------------------"), std::string::npos) << out;
    EXPECT_NE(out.find("The Add Operation is undefined for the pair (Vector,Complex)\n"),
              std::string::npos)
        << out;
}

TEST_F(Classify, RejectionsOfCodedScriptsShowNoTree) {
    problem_.coded_text = true;
    set_error_style(ErrorStyle::batch);  // whose script errors list their tree
    // One input is rejected for its pair of operands and the other for a result that is not
    // scalar, so two kinds of rejection have to leave the tree out.
    const char* inputs[] = {"vector(a, b) + complex(c, d)", "max(vector(a, b), c)"};
    for (const char* text : inputs) {
        const RTException e = value_error(text);
        EXPECT_TRUE(e.location) << "still at its place";
    }
    const std::string out = out_.text();
    EXPECT_NE(out.find("CLASSIFY VALUE REJECTS TREE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("RESULT IS NOT SCALAR"), std::string::npos) << out;
    EXPECT_EQ(out.find("----------------------------------------"), std::string::npos) << out;
    // The search is case-sensitive. The message itself contains "(Vector,Complex)" with a capital,
    // so a lower-case "vector" could come only from the script text or a listed tree.
    EXPECT_EQ(out.find("vector"), std::string::npos) << out;
}

TEST_F(Classify, TimeAndSpaceOrders) {
    struct Case {
        const char* text;
        int time;
        int space;
    };
    // Sums, products and IF take the highest order among their parts, separately for time and
    // space: D_x(u) * D_y(v_x) has orders 1 and 2, so the result is 2. A derivative adds one to
    // the order of its operand, yet D_x(x) stays 0 because x is not an unknown. Lambda counts as
    // first order in time.
    const Case cases[] = {
        {"vardot()", 1, 0},
        {"u_xt", 1, 1},
        {"u_xy", 0, 2},
        {"Lambda", 1, 0},
        {"u * v_t + 1", 1, 0},
        {"D_x(u)", 0, 1},
        {"D_x(u_y)", 0, 2},
        {"D_x(x)", 0, 0},
        {"D_x(u) * D_y(v_x)", 0, 2},
        {"nullvector()", 0, 0},
        {"unormop()", 0, 0},
        {"vector(u_x, v)", 0, 1},
        {"IF u_x > 0 THEN v_t ELSE 1", 1, 1},
        {"sum(1, 2, u_x)", 0, 1},
    };
    for (const Case& c : cases) {
        Tree* t = build(c.text);
        // The RHS classes are stored first and the orders are asked for afterwards; the next test
        // leaves this step out.
        classifier_.classify_rhs(t);
        EXPECT_EQ(classifier_.classify_torder(t), c.time) << c.text;
        EXPECT_EQ(classifier_.classify_xorder(t), c.space) << c.text;
        EXPECT_EQ(t->Torder, c.time) << c.text;
        EXPECT_EQ(t->Xorder, c.space) << c.text;
        Free_Tree(&t);
    }
}

TEST_F(Classify, TimeDerivativeOperatorCountsOnceInTime) {
    Tree* t = build("u");
    t = Tree::wrap(t, TreeOp::deriv);
    // 6 is the number of the time coordinate, the same one that the coordinate metric registers
    // for DT.
    t->dc1 = 6;
    EXPECT_EQ(classifier_.classify_torder(t), 1);
    EXPECT_EQ(classifier_.classify_xorder(t), 0) << "the operand is classified first";
    // Nothing here called classify_rhs, so the class on u shows that the order functions classify
    // the operand themselves when they need it.
    EXPECT_EQ(t->left->rhsclass, RHSClass::Varex);
    Free_Tree(&t);
}

TEST_F(Classify, IllegalOperatorsByClassification) {
    auto message = [](const char* trap) {
        return std::string("Expression Classifier has encountered\nan ILLEGAL OPERATOR (") + trap +
               ")";
    };
    // The operand has no RHS class, so no space order can be given and the call throws instead of
    // returning 0.
    const RTException unclassifiable = raised("D_x(undef)", [this](Tree* t) {
        classifier_.classify_xorder(t);
        return t;
    });
    EXPECT_EQ(message_of(unclassifiable), "UNCLASSIFIABLE EXPRESSION");

    // An integral does have an RHS class, as the first test shows, but it has no time order.
    const RTException integral = raised("integral(u)", [this](Tree* t) {
        classifier_.classify_torder(t);
        return t;
    });
    EXPECT_EQ(message_of(integral), message("Integral"));

    // A common-subexpression definition has an RHS class only.
    Tree* shared = Tree::wrap(build("u + 1"), TreeOp::subdef);
    // The wrapping node was made by hand, so it is given the place of its operand for the error to
    // refer to.
    shared->where = shared->left->where;
    EXPECT_EQ(classifier_.classify_rhs(shared), RHSClass::Varex);
    try {
        classifier_.classify_value(shared);
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(message_of(e), message("CSE Define"));
    }
    // The tree still belongs to the caller after the classifier has thrown, so it is freed here as
    // usual.
    Free_Tree(&shared);

    // The segregation nodes are illegal everywhere.
    Tree* segregated = bin(TreeOp::kkkrhs, build("u"), build("v"));
    segregated->where = segregated->left->where;
    EXPECT_THROW(classifier_.classify_rhs(segregated), RTException);
    EXPECT_THROW(classifier_.classify_torder(segregated), RTException);
    Free_Tree(&segregated);
}

TEST_F(Classify, FieldValues) {
    const int regional = define("r", "1");
    // The parameter is 1 in general and 2 in region 2. Both are constants, but the value changes
    // from place to place, so r counts as a field.
    table_.define(regional, 2, 0, build("2"));
    struct Case {
        const char* text;
        bool field;
    };
    const Case cases[] = {
        {"u + x", true}, {"x", true},       {"2", false},
        {"r", true},     {"Lambda", false}, {"globalvar()", false},
    };
    for (const Case& c : cases) {
        Tree* t = build(c.text);
        classifier_.classify_rhs(t);
        EXPECT_EQ(classifier_.is_field_value(t), c.field) << c.text;
        Free_Tree(&t);
    }
    // A valop node is not a field value, even though classify_rhs rates it as Coordex for a
    // constant argument.
    Tree* val = new Tree(TreeOp::valop, 1);
    EXPECT_FALSE(classifier_.is_field_value(val));
    Free_Tree(&val);
}

}  // namespace
