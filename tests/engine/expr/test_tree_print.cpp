// The written forms of expression trees: the sideways listing, the infix form
// and the one-line node summaries.

#include <cstddef>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TreeTestSupport.h"
#include "expr/BasisNames.h"

namespace {

/// The number printer's text, for cases that go through it.
std::string number_text(int digits, int width, double x) {
    // Captures what print_double writes to the in-memory file. Expected strings built this way
    // leave the digits to the number printer and check only that the tree printer asks for the
    // same digits and width, for example 7 and 7 in the infix form and 7 and 9 in the listing.
    MemoryFile f;
    print_double(f.get(), digits, width, x);
    return f.text();
}

// Binary mode keeps the line ends as they are stored, since the result is compared byte for byte
// with printer output. A file that cannot be opened gives an empty string rather than an error, so
// the failure then shows up in the comparison.
std::string read_golden(const char* name) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Stand-alone table for the basis lookup, so the expected names do not depend on any registry. Ids
// 0 to 10 index the eleven entries, which makes 5 tri6 and 8 tet4; an id outside that range gives
// null. The strings have static storage, so the returned pointer stays valid after the call.
const char* test_basis_name(int id) {
    static const char* const names[] = {"no_basis", "line2", "line3", "line4", "tri3", "tri6",
                                        "tri9",     "tri10", "tet4",  "tet10", "tet20"};
    return (id >= 0 && id <= 10) ? names[id] : nullptr;
}

// Addresses differ from run to run and the look of %p, also for null, depends on the platform.
// Expected texts that contain one are therefore put together at run time with the same conversion.
std::string address_text(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// The helpers are public because the case builders are lambdas without captures that receive the
// fixture as a parameter. A helper that creates nodes hands them to its caller, who frees the
// finished tree from its root.
class TreePrint : public TreeFixture {
  public:
    // The base fixture is set up first, then the names that the cases count on: function 3 is f,
    // its argument 2 is r and summation variable 1 is i. Other numbers are left unnamed on
    // purpose, so that the fallback forms such as fun9 and fun5zrg1 can be checked.
    void SetUp() override {
        TreeFixture::SetUp();
        set_basis_name_lookup(test_basis_name);
        names_.functions[3].assign("f");
        names_.arguments[{3, 2}].assign("r");
        names_.sums[1].assign("i");
    }
    // The lookup is set through a free function and so outlives the fixture object. It is cleared
    // here to keep test_basis_name from reaching tests that run later.
    void TearDown() override {
        set_basis_name_lookup(nullptr);
        TreeFixture::TearDown();
    }

    // Without a name the node gets a null reference name, which is how the cases reach the
    // numbered forms: varble with index 4 and no name prints as var4.
    Tree* leaf(TreeOp op, int index = 0, const char* n = nullptr) {
        return new Tree(op, index, n ? name(n) : nullptr);
    }
    // Sets the derivative codes in place and returns the same node, so the call can be nested in a
    // larger expression. In the cases 1, 2 and 3 for dc1 print as x, y and z, and a du1 of 2
    // prints as v. Codes that are not passed are reset to 0.
    Tree* with_d(Tree* t, int dc1, int dc2 = 0, int du1 = 0) {
        t->dc1 = static_cast<uint8_t>(dc1);
        t->dc2 = static_cast<uint8_t>(dc2);
        t->du1 = static_cast<uint8_t>(du1);
        return t;
    }
    // The third operand goes into extra, because bin fills only left and right. Printed order can
    // differ from argument order: ifthen built from a, b, c prints as if(c) then(a) else(b), with
    // the condition taken from extra.
    Tree* tern(TreeOp op, Tree* l, Tree* r, Tree* x) {
        Tree* t = bin(op, l, r);
        t->extra = x;
        return t;
    }
    // Builds the chain from the last name to the first, so that the head holds the first argument.
    // Each link has its argument on the left and the rest of the chain on the right; the last link
    // has a null right side. For a, b the link of b is made first and then becomes the right side
    // of the link of a. An empty list gives null.
    Tree* args(std::vector<const char*> names) {
        Tree* head = nullptr;
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            head = bin(TreeOp::argchain, P(*it), head);
        }
        return head;
    }
};

// Holds a builder instead of a finished tree, so each tree is made only when its case runs and a
// table can be written without anything to free.
struct PrintCase {
    const char* what;
    std::function<Tree*(TreePrint&)> build;
    std::string expected;
};

// The renderer is a plain function pointer, which lets one loop serve both the infix and the
// listing tables. The trace names the case in a failure message. The check is an EXPECT, so a
// mismatch neither skips the release of the tree nor stops the remaining cases. The listing table
// contains a null tree, which also goes through the renderer and Free_Tree.
void run_cases(TreePrint& f, const std::vector<PrintCase>& cases,
               std::string (*render)(const Tree*)) {
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(c.what);
        Tree* t = c.build(f);
        EXPECT_EQ(render(t), c.expected);
        Free_Tree(t);
    }
}

// ---------------------------------------------------------------------------
// Infix form

TEST_F(TreePrint, InfixOfOperators) {
    using T = TreePrint;
    // Operands that are themselves sums are put in parentheses, while function-like operands are
    // not, since they bring their own. Operators with a call form print a name and a comma list.
    // The last entries cover nodes that print nothing, a fixed label, or Null for an absent
    // operand.
    const std::vector<PrintCase> cases = {
        {"sum times c",
         [](T& f) {
             // The sum needs its parentheses here: without them the text would read a+b*c, which
             // is a different expression.
             return f.bin(TreeOp::mulop, f.bin(TreeOp::addop, f.P("a"), f.P("b")), f.P("c"));
         },
         "(a+b)*c"},
        {"a times negated b",
         [](T& f) { return f.bin(TreeOp::mulop, f.P("a"), f.un(TreeOp::negateop, f.P("b"))); },
         "a*-(b)"},
        {"a minus sum",
         [](T& f) {
             // A sum to the right of a minus sign must keep its parentheses, because a-b+c would
             // change the sign of c.
             return f.bin(TreeOp::subop, f.P("a"), f.bin(TreeOp::addop, f.P("b"), f.P("c")));
         },
         "a-(b+c)"},
        {"quotient of calls",
         [](T& f) {
             // Both operands print as calls, so the quotient adds no further parentheses around
             // them.
             return f.bin(TreeOp::divop, f.un(TreeOp::sinop, f.P("a")),
                          f.un(TreeOp::sqrt, f.P("b")));
         },
         "Sin(a)/Sqrt(b)"},
        {"relation", [](T& f) { return f.bin(TreeOp::geqop, f.P("a"), f.P("b")); }, "a>=b"},
        {"mod", [](T& f) { return f.bin(TreeOp::modop, f.P("a"), f.P("b")); }, "aModb"},
        {"or", [](T& f) { return f.bin(TreeOp::logor, f.P("a"), f.P("b")); }, "a|b"},
        {"atan2", [](T& f) { return f.bin(TreeOp::atan2op, f.P("a"), f.P("b")); }, "Atan2(a,b)"},
        {"min", [](T& f) { return f.bin(TreeOp::minop, f.P("a"), f.P("b")); }, "Min(a,b)"},
        {"upulse", [](T& f) { return f.bin(TreeOp::upulsef, f.P("a"), f.P("b")); }, "Upulse(a,b)"},
        {"gamma2", [](T& f) { return f.bin(TreeOp::gammai, f.P("a"), f.P("b")); }, "Gamma(a,b)"},
        {"matrix index",
         [](T& f) {
             // The two operands are only the indices. The name in front of the brackets comes from
             // refname, which bin does not take and which is therefore set afterwards.
             Tree* t = f.bin(TreeOp::matrixix, f.P("a"), f.P("b"));
             t->refname = f.name("M");
             return t;
         },
         "M[a][b]"},
        {"int power", [](T& f) { return f.un(TreeOp::intpower, f.P("a"), -2); }, "(a)^-2"},
        {"array index",
         [](T& f) {
             // The array name is again taken from refname; the single operand is the index between
             // the brackets.
             Tree* t = f.un(TreeOp::arrayix, f.P("a"), 1);
             t->refname = f.name("A");
             return t;
         },
         "A[a]"},
        {"reciprocal", [](T& f) { return f.un(TreeOp::recipop, f.P("a")); }, "1/(a)"},
        {"integral", [](T& f) { return f.un(TreeOp::integral, f.P("a"), 0); }, "<V>(a)"},
        {"weighted integral", [](T& f) { return f.with_d(f.un(TreeOp::integral, f.P("a"), 1), 2); },
         "<Vb.y>(a)"},
        {"sum-weighted integral", [](T& f) { return f.un(TreeOp::integral, f.P("a"), 3); },
         "<Vbu>(a)"},
        {"boundary integral", [](T& f) { return f.un(TreeOp::bintegral, f.P("a")); }, "<S0>(a)"},
        {"normal boundary integral",
         [](T& f) { return f.with_d(f.un(TreeOp::bintegral, f.P("a")), 1); }, "<S.x>(a)"},
        {"derivative", [](T& f) { return f.with_d(f.un(TreeOp::deriv, f.U("u")), 1, 1); },
         "Dxx(u)"},
        {"gradient", [](T& f) { return f.un(TreeOp::grad, f.U("u")); }, "GRAD(u)"},
        {"complex zero", [](T& f) { return f.leaf(TreeOp::complex0); }, "C(0,0)"},
        {"complex value", [](T& f) { return f.bin(TreeOp::complexval, f.P("a"), f.P("b")); },
         "Complex(a,b)"},
        {"real part", [](T& f) { return f.un(TreeOp::realpart, f.P("a")); }, "Real(a)"},
        {"complex sqrt 2", [](T& f) { return f.bin(TreeOp::csqrtop2, f.P("a"), f.P("b")); },
         "Csqrt(a,b)"},
        {"null vector", [](T& f) { return f.leaf(TreeOp::nullvector); }, "vector(0,0,0)"},
        {"two-component vector",
         [](T& f) {
             // The third component is null and nleaf is set to 2 to agree with it, so the node
             // describes a vector of two components and prints as vector(a,b) without a Null at
             // the end.
             Tree* t = new Tree(f.P("a"), f.P("b"), nullptr);
             t->nleaf = 2;
             return t;
         },
         "vector(a,b)"},
        {"numeric vector", [](T&) { return new Tree(1.0, 2.0, 3.0); }, "vector( 1, 2, 3)"},
        {"dot", [](T& f) { return f.bin(TreeOp::vdot, f.P("a"), f.P("b")); }, "(a)<.>(b)"},
        {"cross", [](T& f) { return f.bin(TreeOp::vcross, f.P("a"), f.P("b")); }, "(a)<x>(b)"},
        {"tensor", [](T& f) { return f.tern(TreeOp::tensor, f.P("a"), f.P("b"), f.P("c")); },
         "#Tensor#"},
        {"unit normal", [](T& f) { return f.leaf(TreeOp::unormop); }, "#Unit Normal()#"},
        {"x component", [](T& f) { return f.un(TreeOp::vxcomp, f.P("a")); }, "Xcomp(a)"},
        {"if", [](T& f) { return f.tern(TreeOp::ifthen, f.P("a"), f.P("b"), f.P("c")); },
         "if(c) then(a) else(b)"},
        {"swage", [](T& f) { return f.tern(TreeOp::swageif, f.P("a"), f.P("b"), f.P("c")); },
         "Swage(c,a,b)"},
        {"fuzz atan", [](T& f) { return f.un(TreeOp::fuzzop, f.P("a"), 1); }, "fatan(a)"},
        {"fuzz ramp", [](T& f) { return f.un(TreeOp::fuzzop, f.P("a"), 0); }, "framp(a)"},
        {"fuzz derivative", [](T& f) { return f.bin(TreeOp::fuzzdif, f.P("a"), f.P("b")); },
         "dframp(a, b)"},
        {"point", [](T&) { return new Tree(DPoint3{1, 2.5, -3}); },
         "point( 1," + number_text(7, 7, 2.5) + ", -3)"},
        {"known function",
         [](T& f) {
             // Index 3 is the function named f in SetUp. The operand is the argument chain, which
             // prints as a comma list and not as nested operators.
             return f.un(TreeOp::function, f.args({"a", "b"}), 3);
         },
         "f(a,b)"},
        {"unknown function", [](T& f) { return f.un(TreeOp::function, f.args({"a"}), 9); },
         "fun9(a)"},
        {"chain ending at zero",
         [](T& f) {
             // chain->right is the link of b, whose right side was null. With a zero node put
             // there the text must stay f(a,b), so a zero ends an argument chain just as null does
             // and is not printed as a third argument.
             Tree* chain = f.args({"a", "b"});
             chain->right->right = new Tree(TreeOp::realzero);
             return f.un(TreeOp::function, chain, 3);
         },
         "f(a,b)"},
        {"sum",
         [](T& f) {
             // The helper has no index parameter, so the number of the summation variable is set
             // afterwards. Index 1 was named i in SetUp, and that name is printed ahead of the
             // three operands, which follow in the order left, right, extra.
             Tree* t = f.tern(TreeOp::sumop, f.P("a"), f.P("b"), f.P("c"));
             t->index = 1;
             return t;
         },
         "sum(i,a,b,c)"},
        {"definition", [](T& f) { return f.un(TreeOp::subdef, f.P("a"), 2); }, "def#2(a)"},
        {"reference",
         [](T& f) {
             // The definition is reachable twice from the sum, as its left operand and through the
             // left pointer of the reference. The reference prints only its number, so the body a
             // appears once. The single Free_Tree in run_cases has to cope with this shared node.
             Tree* def = f.un(TreeOp::subdef, f.P("a"), 3);
             Tree* ref = f.leaf(TreeOp::subref, 3);
             ref->left = def;
             return f.bin(TreeOp::addop, def, ref);
         },
         "(def#3(a))+(ref#3)"},
        {"lone reference", [](T& f) { return f.leaf(TreeOp::subref, 3); }, "ref#3"},
        {"floor prints nothing",
         [](T& f) { return f.tern(TreeOp::floorop, f.P("a"), f.P("b"), f.P("c")); }, ""},
        {"segregation", [](T& f) { return f.bin(TreeOp::kkkrhs, f.P("a"), f.P("b")); },
         "#Segregate RHS#"},
        {"missing operand", [](T& f) { return f.bin(TreeOp::addop, f.P("a"), nullptr); }, "a+Null"},
    };
    // The address of infix can be passed as an ordinary function pointer because it is a static
    // member; a non-static one would not convert.
    run_cases(*this, cases, &TreeFixture::infix);
}

TEST_F(TreePrint, InfixOfLeaves) {
    using T = TreePrint;
    // Whole numbers print as a blank and bare digits up to 999999. From 1e6 on, and for fractions,
    // the text comes from the number printer. Argument leaves pack two numbers into the index: (3
    // << 4) | 2 is 50, which is read back as function 3 and argument 2 and prints as f:r.
    const std::vector<PrintCase> cases = {
        {"whole number", [](T&) { return new Tree(3.0); }, " 3"},
        {"negative whole number", [](T&) { return new Tree(-4.0); }, " -4"},
        {"zero value", [](T&) { return new Tree(0.0); }, " 0"},
        {"largest whole number", [](T&) { return new Tree(999999.0); }, " 999999"},
        {"fraction", [](T&) { return new Tree(2.5); }, number_text(7, 7, 2.5)},
        {"large number", [](T&) { return new Tree(1e7); }, number_text(7, 7, 1e7)},
        {"million", [](T&) { return new Tree(1e6); }, number_text(7, 7, 1e6)},
        {"real zero", [](T& f) { return f.leaf(TreeOp::realzero); }, " 0"},
        {"undefined", [](T& f) { return f.leaf(TreeOp::undef); }, " undefined"},
        {"coordinate", [](T&) { return Tree::CoordTag(1); }, "x"},
        {"unnamed coordinate", [](T& f) { return f.leaf(TreeOp::coordop, 2); }, "c_2"},
        {"unknown", [](T& f) { return f.U("u"); }, "u"},
        {"unknown x-derivative", [](T& f) { return f.with_d(f.U("u"), 1); }, "u.x"},
        {"jacobian derivative", [](T& f) { return f.with_d(f.U("u"), 2, 0, 2); }, "u.yv"},
        {"unknown rate", [](T& f) { return f.leaf(TreeOp::vardot, 1, "u"); }, "u.T"},
        {"rate derivative", [](T& f) { return f.with_d(f.leaf(TreeOp::vardot, 1, "u"), 1); },
         "u.T.x"},
        {"global rate", [](T& f) { return f.leaf(TreeOp::globaldot, 1, "g"); }, "g.T"},
        {"old value",
         [](T& f) {
             // The number after the # comes from idat and not from index, which is 1 here;
             // different values show which of the two is printed.
             Tree* t = f.leaf(TreeOp::oldvarble, 1, "u");
             t->set_idat(2);
             return t;
         },
         "u#2"},
        {"unnamed unknown", [](T& f) { return f.leaf(TreeOp::varble, 4); }, "var4"},
        {"power component", [](T& f) { return f.leaf(TreeOp::varpower, 2, "u"); }, "quadratic(u)"},
        {"jump", [](T& f) { return f.leaf(TreeOp::jump, 1, "u"); }, "jump(u)"},
        {"array reference", [](T& f) { return f.leaf(TreeOp::arrayref, 1, "A"); }, "A[]"},
        {"parameter", [](T& f) { return f.P("k"); }, "k"},
        {"stage value", [](T& f) { return f.leaf(TreeOp::stageval); }, "Stage#"},
        {"volume jacobian", [](T& f) { return f.leaf(TreeOp::voljac); }, "VolJ"},
        {"eigenvalue", [](T& f) { return f.leaf(TreeOp::Lambda, 2); }, "Lambda"},
        {"known argument", [](T& f) { return f.leaf(TreeOp::fargop, (3 << 4) | 2); }, "f:r"},
        {"unknown argument", [](T& f) { return f.leaf(TreeOp::fargop, (5 << 4) | 1); }, "fun5zrg1"},
        {"basis", [](T& f) { return f.leaf(TreeOp::febasis, 5); }, "tri6"},
        {"basis derivative", [](T& f) { return f.with_d(f.leaf(TreeOp::febasis, 8), 3); },
         "tet4.z"},
        {"string", [](T& f) { return f.leaf(TreeOp::treestring, 0, "hello"); }, "'hello'"},
        {"table", [](T& f) { return f.leaf(TreeOp::tableval, 2); }, "table#2"},
        {"transfer", [](T& f) { return f.leaf(TreeOp::xferval); }, "Xfer"},
        {"transfer field",
         [](T& f) {
             // Both numbers are printed, index first and then idat. The case before this one
             // leaves them unset and gives the bare word Xfer.
             Tree* t = f.leaf(TreeOp::xferval, 2);
             t->set_idat(4);
             return t;
         },
         "Xfer#2,4"},
        {"summation variable", [](T& f) { return f.leaf(TreeOp::sumvar, 1); }, "i"},
        {"unit tangent prints nothing", [](T& f) { return f.leaf(TreeOp::utanx); }, ""},
        {"function array prints nothing", [](T& f) { return f.leaf(TreeOp::farrayref, 1, "F"); },
         ""},
        {"edge distance prints nothing", [](T& f) { return f.leaf(TreeOp::Edgedistop, 1); }, ""},
        {"fit", [](T& f) { return f.leaf(TreeOp::fitfun, 3); }, "Fit#3"},
        {"fit without index", [](T& f) { return f.leaf(TreeOp::fitfun); }, "Fit"},
        {"time error", [](T& f) { return f.leaf(TreeOp::timerror); }, "Terror"},
        {"cell size", [](T& f) { return f.leaf(TreeOp::cellsize); }, "Csize"},
    };
    // Same loop and renderer as for the operators, so a leaf is printed here exactly as it would
    // be when rendered on its own as a root.
    run_cases(*this, cases, &TreeFixture::infix);
}

TEST_F(TreePrint, InfixSwitchesAndEnds) {
    Tree* x = Tree::CoordTag(1);
    // With this flag set the coordinate shows its index, x_1, where the leaf cases without the
    // flag expect plain x. The flag stays set for the checks below, which are not about
    // coordinates.
    active_debug_flags().insert("TREES");
    EXPECT_EQ(infix(x), "x_1");
    Free_Tree(x);

    EXPECT_EQ(infix(nullptr), "Null");
    // One buffer collects three calls, so the expected text also proves that nothing is added
    // between them. Prefix and suffix surround the infix form, a null tree prints as Null, and
    // null prefix and suffix print nothing: the parts are "EVALUATING: u\n", "[Null]" and "u".
    MemoryFile f;
    Tree* u = U("u");
    Tree::pretty_print(u, f.get(), "EVALUATING: ", "\n");
    Tree::pretty_print(nullptr, f.get(), "[", "]");
    Tree::pretty_print(u, f.get(), nullptr, nullptr);
    EXPECT_EQ(f.text(), "EVALUATING: u\n[Null]u");
    // 230 is no valid operator code, and such a node prints as nothing. The cast goes into a node
    // that was built with a legal code, because only the printer is meant to meet the illegal one.
    u->op = static_cast<TreeOp>(230);
    EXPECT_EQ(infix(u), "");
    // The legal code is put back before the node is handed to bin, so the sum is assembled from a
    // valid operand. The code is then made illegal once more for the print alone.
    u->op = TreeOp::varble;
    Tree* sum = bin(TreeOp::addop, P("a"), u);
    u->op = static_cast<TreeOp>(230);
    // An illegal operand leaves its place empty and does not stop the rest: the left operand and
    // the operator still appear.
    EXPECT_EQ(infix(sum), "a+");
    u->op = TreeOp::varble;
    // The sum owns u by now, so releasing the sum releases u as well and u must not be freed
    // separately.
    Free_Tree(sum);

    // Without a lookup function the basis falls back to its number, basis5, where index 5 gave
    // tri6 in the leaf cases.
    set_basis_name_lookup(nullptr);
    Tree* b = new Tree(TreeOp::febasis, 5);
    EXPECT_EQ(infix(b), "basis5");
    Free_Tree(b);
}

// ---------------------------------------------------------------------------
// Listing

TEST_F(TreePrint, ListingOfSingleNodes) {
    using T = TreePrint;
    // An entry is a bar followed by a right-aligned field, nine characters wide for most kinds and
    // narrower for some, so the blanks in these strings matter. The right operand stands on the
    // line of its parent and the left one below it, indented by ten blanks, the width of the bar
    // and the field. A vector accordingly lists its components as 3, 2, 1 from top to bottom.
    const std::vector<PrintCase> cases = {
        {"real zero", [](T& f) { return f.leaf(TreeOp::realzero); }, "|    zero "},
        {"number", [](T&) { return new Tree(2.5); }, "|" + number_text(7, 9, 2.5)},
        {"undefined", [](T& f) { return f.leaf(TreeOp::undef); }, "|undefined"},
        {"coordinate", [](T&) { return Tree::CoordTag(1); }, "|      x_1"},
        {"unnamed coordinate", [](T& f) { return f.leaf(TreeOp::coordop, 2); }, "|       c2"},
        {"unknown derivative", [](T& f) { return f.with_d(f.U("u"), 1); }, "|      u.x"},
        {"rate", [](T& f) { return f.leaf(TreeOp::vardot, 1, "u"); }, "|    u.DOT"},
        {"old value",
         [](T& f) {
             // As in the infix form, the number after the # is idat and not index.
             Tree* t = f.leaf(TreeOp::oldvarble, 1, "u");
             t->set_idat(2);
             return t;
         },
         "|      u#2"},
        {"unnamed unknown", [](T& f) { return f.leaf(TreeOp::varble, 4); }, "|     var4"},
        {"time error", [](T& f) { return f.leaf(TreeOp::timerror, 1, "e"); }, "|   e.TERR"},
        {"jump", [](T& f) { return f.leaf(TreeOp::jump, 1, "u"); }, "|   u.JUMP"},
        {"unnamed array", [](T& f) { return f.leaf(TreeOp::arrayref, 1); }, "|   (null)"},
        {"parameter", [](T& f) { return f.P("k"); }, "|        k"},
        {"stage", [](T& f) { return f.leaf(TreeOp::stageval); }, "|  stage"},
        {"argument", [](T& f) { return f.leaf(TreeOp::fargop, (3 << 4) | 2); }, "|arg#3,2"},
        {"table argument", [](T& f) { return f.leaf(TreeOp::fargop, (2047 << 4) | 1); },
         "|TabArg,1"},
        {"basis", [](T& f) { return f.leaf(TreeOp::febasis, 5); }, "|     tri6"},
        {"string", [](T& f) { return f.leaf(TreeOp::treestring, 0, "hi"); }, "|     'hi'"},
        {"table", [](T& f) { return f.leaf(TreeOp::tableval, 3); }, "|table#3"},
        {"table without number", [](T& f) { return f.leaf(TreeOp::tableval, 0); }, "|  table"},
        {"transfer",
         [](T& f) {
             // Index 2 and idat 4 are both shown, here with a lower-case label and no padding.
             Tree* t = f.leaf(TreeOp::xferval, 2);
             t->set_idat(4);
             return t;
         },
         "|xfer#2,4"},
        {"value", [](T& f) { return f.leaf(TreeOp::valop, 12); }, "| val#12"},
        {"reference", [](T& f) { return f.leaf(TreeOp::subref, 3); }, "|  ref#3"},
        {"fit", [](T& f) { return f.leaf(TreeOp::fitfun, 2); }, "|fitfun#2"},
        {"min location", [](T& f) { return f.with_d(f.leaf(TreeOp::gminspot, 2), 1); },
         "| gmin_x#2"},
        {"jacobian element", [](T& f) { return f.with_d(f.leaf(TreeOp::jelem), 1, 0, 2); },
         "| jelem_xv"},
        {"time step", [](T& f) { return f.leaf(TreeOp::deltat); }, "|   deltat"},
        {"numbered time step", [](T& f) { return f.leaf(TreeOp::deltat, 2); }, "| deltat#2"},
        {"null", [](T&) { return static_cast<Tree*>(nullptr); }, "|   (null)"},
        {"int power", [](T& f) { return f.un(TreeOp::intpower, f.U("u"), 2); },
         "|ipower^2|        u"},
        {"negative int power", [](T& f) { return f.un(TreeOp::intpower, f.U("u"), -1); },
         "| ipower|        u"},
        {"bessel", [](T& f) { return f.un(TreeOp::besjop, f.U("u"), 1); }, "|besjop1|        u"},
        {"derivative", [](T& f) { return f.with_d(f.un(TreeOp::deriv, f.U("u")), 1); },
         "|       Dx|        u"},
        {"array index",
         [](T& f) {
             // The heading A[] is made from refname; the index expression follows as the operand
             // on the same line.
             Tree* t = f.un(TreeOp::arrayix, f.P("a"), 1);
             t->refname = f.name("A");
             return t;
         },
         "|    A[]|        a"},
        {"negate", [](T& f) { return f.un(TreeOp::negateop, f.P("a")); }, "|     neg |        a"},
        {"fuzz", [](T& f) { return f.un(TreeOp::fuzzop, f.P("a"), 1); }, "|   fatan |        a"},
        {"plain integral", [](T& f) { return f.un(TreeOp::integral, f.P("a")); },
         "|      <V>|        a"},
        {"other operator", [](T& f) { return f.un(TreeOp::sinop, f.P("a")); },
         "|   sinop |        a"},
        {"ramp", [](T& f) { return f.bin(TreeOp::urampf, f.P("a"), f.P("b")); },
         "| urampf|        b\n          |        a"},
        {"power", [](T& f) { return f.bin(TreeOp::powerop, f.P("a"), f.P("b")); },
         "|        ^|        b\n          |        a"},
        {"vector", [](T&) { return new Tree(1.0, 2.0, 3.0); },
         "|  vector |" + number_text(7, 9, 3.0) + "\n          |" + number_text(7, 9, 2.0) +
             "\n          |" + number_text(7, 9, 1.0)},
    };
    // The expected strings end without a line break or a closing rule, although print_tree itself
    // writes both, as the null tree in the golden-file test shows.
    run_cases(*this, cases, &TreeFixture::listing);
}

TEST_F(TreePrint, ListingOfIllegalCodesAndAddresses) {
    Tree* t = leaf(TreeOp::realzero);
    // The listing reports an illegal code with its decimal value, where the infix form prints
    // nothing. The code is restored right after the check so that the next listing and Free_Tree
    // see a legal node.
    t->op = static_cast<TreeOp>(230);
    EXPECT_EQ(listing(t), "|ILLEGAL OP 230");
    t->op = TreeOp::realzero;
    // The name is spelled with a single D and must be given exactly so. With the flag on, the node
    // address stands between the bar and the field, and the field keeps its own padding.
    active_debug_flags().insert("TREEADRESSES");
    EXPECT_EQ(listing(t), "|" + address_text(t) + "    zero ");
    Free_Tree(t);
}

// Whole listings are compared with stored files, so a change of layout, heading or closing rule
// means updating those files too. Each tree gets its own memory file, because the text accumulates
// across calls.
TEST_F(TreePrint, TreeListingsMatchTheirGoldenFiles) {
    MemoryFile f;
    // The tree is (a+b)*c, with a nested left operand, so the listing has to cover more than one
    // level.
    Tree* sum = bin(TreeOp::mulop, bin(TreeOp::addop, P("a"), P("b")), P("c"));
    Tree::print_tree(sum, f.get(), "Sum");
    EXPECT_EQ(f.text(), read_golden("tree_listing.golden"));
    Free_Tree(sum);

    MemoryFile g;
    // The node has three operands: Sin(u.x) on the left, a weighted integral on the right and c in
    // extra. That brings a derivative leaf, a unary operator and the third branch into one
    // listing.
    Tree* choice = tern(TreeOp::ifthen, un(TreeOp::sinop, with_d(U("u"), 1)),
                        un(TreeOp::integral, P("a"), 1), P("c"));
    Tree::print_tree(choice, g.get(), "If");
    EXPECT_EQ(g.text(), read_golden("tree_listing_if.golden"));
    Free_Tree(choice);

    MemoryFile h;
    // A null label writes no heading at all. What remains is the entry for the null tree and the
    // closing rule of 40 dashes.
    Tree::print_tree(nullptr, h.get(), nullptr);
    EXPECT_EQ(h.text(), "|   (null)\n" + std::string(40, '-') + "\n");
}

// ---------------------------------------------------------------------------
// One-line summaries

TEST_F(TreePrint, NodeSummaries) {
    // Each field gets its own recognisable value, so it can be found again in the summaries: index
    // 5 appears as I5, dc1 as D1, and the time and space orders as TIME:1 and XORDER:2.
    Tree* t = bin(TreeOp::addop, P("a"), P("b"));
    t->index = 5;
    t->dc1 = 1;
    t->rhsclass = RHSClass::Varex;
    t->valclass = ValueClass::Vector;
    t->Torder = 1;
    t->Xorder = 2;
    const std::string at = address_text(t);
    MemoryFile f;
    Tree::print_op(t, f.get(), "text");
    EXPECT_EQ(f.text(), at + " addop text");
    MemoryFile g;
    // The last argument turns the address off; it is on by default, as the call before shows. A
    // null node is reported with its address and a fixed phrase instead of being read, and the
    // label still follows.
    Tree::print_op(t, g.get(), "text", false);
    Tree::print_op(nullptr, g.get(), "gone");
    EXPECT_EQ(g.text(), "addop text" + address_text(nullptr) + " BAD Tree PTR gone");
    MemoryFile h;
    // Codes print in hexadecimal: 0x71 is addop, and 230 is e6 and gets the name lastop. No
    // separator is written after the label, which is why the two outputs run together as "te6".
    Tree::print_code(0x71, h.get(), "t");
    Tree::print_code(230, h.get(), "t");
    EXPECT_EQ(h.text(), "71 addop te6 lastop t");
    MemoryFile k;
    Tree::print_classes(t, k.get(), "c");
    EXPECT_EQ(k.text(), at + " addop(RHS:Varex,TIME:1,XORDER:2,VALUE:Vector) c");
    MemoryFile m;
    // This form names the operator group first and then lists the operator, the index and the
    // derivative code in parentheses.
    Tree::print_group(t, m.get(), "g");
    EXPECT_EQ(m.text(), at + " binops(addop,I5,D1) g");
    MemoryFile n;
    Tree::print_rhs_class(t, n.get(), "r", false);
    // Values outside the two enumerations must print as BADRHS and Unknown instead of indexing
    // past a name table. The first call above has already printed the valid class, so n holds the
    // good and the bad cases in sequence.
    t->rhsclass = static_cast<RHSClass>(7);
    t->valclass = static_cast<ValueClass>(12);
    Tree::print_rhs_class(t, n.get(), "r", true);
    Tree::print_value_class(t, n.get(), "v", false);
    EXPECT_EQ(n.text(), "Varex r" + at + " BADRHS rUnknown v");
    MemoryFile d;
    // The dump gives raw numbers, so it shows the 7 and 12 stored just above as they are. The
    // operator is decimal here: 113 is the same code as 0x71. The last line holds the properties
    // of the operator and not those of the node.
    Tree::dump_node(t, d.get(), "node");
    EXPECT_EQ(d.text(),
              "node:\nop=113 group=2 nleaf=2 RHSClass=7 valueclass=12 Torder=1 Xorder=2\n"
              "Leaves=2 Group=2 Commute=1 OpName=addop TrapName=Add\n");
    Free_Tree(t);
}

TEST_F(TreePrint, FlagNames) {
    Tree* t = leaf(TreeOp::realzero);
    MemoryFile f;
    // A fresh node has no flags. In that case the label is dropped and a line break is written,
    // whereas a list of names is followed by the label and no line break. That is why x and
    // DELETED touch in the expected text.
    Tree::print_flags(t, f.get(), "x");
    t->bitflags = TreeFlags::DONTSIMPLIFY | TreeFlags::RADIANS;
    Tree::print_flags(t, f.get(), "x");
    t->bitflags = TreeFlags::DELETED | TreeFlags::DEGREES;
    Tree::print_flags(t, f.get(), "y");
    EXPECT_EQ(f.text(), "(no flags)\nDONTSIMPLIFY RADIANS xDELETED DEGREES y");
    Free_Tree(t);
}

TEST_F(TreePrint, RecordLayout) {
    MemoryFile f;
    Tree::print_layout(f.get());
    const std::string text = f.text();
    // Rebuilds one line of the layout: the name padded to nine characters, then the offset in
    // hexadecimal. Taking offsets from the compiler keeps the test independent of the padding on a
    // given platform.
    auto line = [](const char* name, size_t offset) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%-9s%x\n", name, static_cast<unsigned>(offset));
        return std::string(buf);
    };
    // A reverse search limited to position 0 can match only at the start, so this tests a prefix.
    // The first offsets are written out as numbers because these small fields must stay at the
    // front of the record.
    EXPECT_EQ(text.rfind("this     0\ngroup    1\nnleaf    2\n", 0), 0u) << text;
    // val and left share their storage, so both lines must show the same offset. Joining them into
    // one search string also requires that they follow each other directly.
    EXPECT_NE(text.find(line("val", offsetof(Tree, val)) + line("left", offsetof(Tree, val))),
              std::string::npos)
        << text;
    // The integers overlay the same storage: idat starts where val does, jdat lies four bytes
    // further on and kdat starts where right does. With val at hexadecimal 10, for example, jdat
    // would print as 14.
    EXPECT_NE(text.find(line("idat", offsetof(Tree, val)) + line("jdat", offsetof(Tree, val) + 4) +
                        line("kdat", offsetof(Tree, right))),
              std::string::npos)
        << text;
    // The total must be the last line, so only the tail of the text, as long as this line, is
    // compared.
    char total[32];
    std::snprintf(total, sizeof total, "total    %x\n", static_cast<unsigned>(sizeof(Tree)));
    EXPECT_EQ(text.substr(text.size() - std::string(total).size()), total);
}

}  // namespace
