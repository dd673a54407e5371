// Element-wise expansion of ARRAY and MATRIX definitions: sums, scalar
// multiples, functions, transposition, matrix-times-array products and the
// size checks of every row.

#include <string>
#include <vector>

#include "AnalyzerTestSupport.h"

namespace {

// Builds array and matrix expressions by hand and compares their expansion, element by element,
// with trees built from text. array() and matrix() store the element trees in the parameter table
// and return a node that refers to the record, so nodes of the same name share whatever elements
// were stored last. op() and transpose() put operators on top and take over their operands. The
// analyzer then expands the whole tree into a list of element trees, or throws when sizes or
// operators do not fit.
class ArrayExpansion : public AnalyzerFixture {
public:
    /// An ARRAY parameter whose elements are the trees of the texts.
    Tree* array(const char* name_text, const std::vector<const char*>& elements) {
        // The record must exist before it is filled, so empty entries are added until the table
        // reaches number n.
        const int n = parameter_number(name_text);
        while (table_.count < n) table_.add(nullptr);
        treeVECTOR& list = table_.record(n).elements;
        // Tests build the same name repeatedly. Without this release the new elements would be
        // appended to those of the previous call.
        list.release(true);
        for (const char* e : elements) list.push(build(e));
        Tree* t = new Tree(TreeOp::arrayref, n, name(name_text));
        // The node is made directly, so its class is set by hand here.
        t->valclass = ValueClass::Array;
        return t;
    }
    /// A MATRIX parameter of the given rows.
    Tree* matrix(const char* name_text, const std::vector<std::vector<const char*>>& rows) {
        const int n = parameter_number(name_text);
        while (table_.count < n) table_.add(nullptr);
        treeVECTOR2D& m = table_.record(n).rows;
        m.release(true);
        for (const auto& row : rows) {
            // push() returns the index of the new row, which the inner loop then fills. Rows may
            // differ in length, and the size-check tests rely on that.
            const int r = m.push();
            for (const char* e : row) m[r].push(build(e));
        }
        Tree* t = new Tree(TreeOp::matrixref, n, name(name_text));
        t->valclass = ValueClass::Matrix;
        return t;
    }
    /// An operator node with a script place, so errors are script errors.
    Tree* op(TreeOp code, Tree* l, Tree* r, ValueClass result) {
        // The caller states the result class, because it depends on the operands: the same addop
        // can yield an array or a matrix.
        Tree* t = bin(code, l, r);
        t->valclass = result;
        t->where = TextLoc(&script_, 1, 1, 1, 2);
        return t;
    }
    Tree* transpose(Tree* m) {
        Tree* t = un(TreeOp::transposop, m);
        t->where = TextLoc(&script_, 1, 1, 1, 2);
        return t;
    }
    Tree* number(double v) { return new Tree(v); }

    /// The element trees equal those of the texts.
    void expect_elements(const treeVECTOR& got, const std::vector<const char*>& want) {
        // Stops before the loop when the counts differ, since want is indexed by the count of got.
        ASSERT_EQ(got.count, static_cast<int>(want.size()));
        for (int i = 1; i <= got.count; ++i) {
            Tree* w = build(want[i - 1]);
            // The trees themselves are compared. The infix text serves just to explain a failure.
            EXPECT_TRUE(Tree::same_tree(got[i], w))
                << i << ": " << infix(got[i]) << " vs " << infix(w);
            Free_Tree(&w);
        }
    }

    // Takes over the tree and frees it whether or not the expansion throws, so callers must pass a
    // tree they no longer need. Without an exception the result is an empty string, besides the
    // recorded failure.
    std::string array_error(Tree* t) {
        treeVECTOR out;
        std::string message;
        try {
            analyzer_.expand_array(out, t);
            ADD_FAILURE() << "no error for " << infix(t);
        } catch (const RTException& e) {
            message = message_of(e);
        }
        Free_Tree(&t);
        return message;
    }
    // The counterpart for matrices, with the same ownership of the tree.
    std::string matrix_error(Tree* t) {
        treeVECTOR2D out;
        std::string message;
        try {
            analyzer_.expand_matrix(out, t);
            ADD_FAILURE() << "no error for " << infix(t);
        } catch (const RTException& e) {
            message = message_of(e);
        }
        Free_Tree(&t);
        return message;
    }
};

TEST_F(ArrayExpansion, ArraysElementByElement) {
    struct Case {
        Tree* tree;
        std::vector<const char*> want;
    };
    const std::vector<const char*> a = {"a1", "a2", "a3"};
    const std::vector<const char*> b = {"b1", "b2", "b3"};
    std::vector<Case> cases;
    // The cases are built before the first one is expanded, and each array("A", a) call refills
    // the same record. That works because the elements are the same each time.
    cases.push_back({op(TreeOp::addop, array("A", a), array("B", b), ValueClass::Array),
                     {"a1 + b1", "a2 + b2", "a3 + b3"}});
    cases.push_back({op(TreeOp::addop, array("A", a), number(2), ValueClass::Array),
                     {"a1 + 2", "a2 + 2", "a3 + 2"}});
    cases.push_back({op(TreeOp::mulop, number(2), array("A", a), ValueClass::Array),
                     {"2 * a1", "2 * a2", "2 * a3"}});
    cases.push_back({op(TreeOp::divop, number(2), array("A", a), ValueClass::Array),
                     {"2 / a1", "2 / a2", "2 / a3"}});
    // un() is called directly here, so the function node gets its Array class in a separate step.
    Tree* sine = un(TreeOp::sinop, array("A", a));
    sine->valclass = ValueClass::Array;
    cases.push_back({sine, {"sin(a1)", "sin(a2)", "sin(a3)"}});
    for (Case& c : cases) {
        treeVECTOR out;
        // 4 is the code for an array result, whichever side the scalar stands on.
        EXPECT_EQ(analyzer_.expand_array(out, c.tree), 4);
        expect_elements(out, c.want);
        Free_Tree(&c.tree);
    }
    treeVECTOR none;
    // A null tree gives 9, which differs from both the 4 of arrays and the 5 of matrices.
    EXPECT_EQ(analyzer_.expand_array(none, nullptr), 9);
    EXPECT_EQ(
        array_error(op(TreeOp::addop, array("A", a), array("C", {"c1", "c2"}), ValueClass::Array)),
        "ARRAY Length Mismatch");
}

TEST_F(ArrayExpansion, MatrixTimesArraySumsEveryRow) {
    Tree* m = matrix("M", {{"m11", "m12", "m13"}, {"m21", "m22", "m23"}});
    Tree* t = op(TreeOp::mulmulop, m, array("B", {"b1", "b2", "b3"}), ValueClass::Array);
    treeVECTOR out;
    EXPECT_EQ(analyzer_.expand_array(out, t), 4);
    // The sum grows from the first column, with each further product placed on the left: m11 * b1,
    // then (m12 * b2) + that, then (m13 * b3) + that. A 2 by 3 matrix times three elements gives
    // two such sums.
    expect_elements(
        out, {"(m13 * b3) + ((m12 * b2) + (m11 * b1))", "(m23 * b3) + ((m22 * b2) + (m21 * b1))"});
    Free_Tree(&t);
    // A short or long row anywhere is a size error, not a short sum.
    for (const auto& rows : std::vector<std::vector<std::vector<const char*>>>{
             {{"m11", "m12", "m13"}, {"m21", "m22"}},
             {{"m11", "m12", "m13"}, {"m21", "m22", "m23", "m24"}},
             {{"m11", "m12"}, {"m21", "m22"}}}) {
        // In the last case the rows agree with each other but hold two elements against the three
        // of B, so comparing rows among themselves would not catch it.
        Tree* bad = op(TreeOp::mulmulop, matrix("M", rows), array("B", {"b1", "b2", "b3"}),
                       ValueClass::Array);
        EXPECT_EQ(array_error(bad), "MATRIX/ARRAY Length Mismatch");
    }
}

TEST_F(ArrayExpansion, MatricesElementByElement) {
    const std::vector<std::vector<const char*>> m = {{"m11", "m12"}, {"m21", "m22"}};
    {
        // A scalar on the right is applied to the elements one by one. The reverse, 2 / M, is
        // refused further down.
        Tree* t = op(TreeOp::divop, matrix("M", m), number(2), ValueClass::Matrix);
        treeVECTOR2D out;
        EXPECT_EQ(analyzer_.expand_matrix(out, t), 5);
        ASSERT_EQ(out.count, 2);
        expect_elements(out[1], {"m11 / 2", "m12 / 2"});
        expect_elements(out[2], {"m21 / 2", "m22 / 2"});
        Free_Tree(&t);
    }
    {
        Tree* t = op(TreeOp::subop, matrix("M", m), matrix("N", {{"n11", "n12"}, {"n21", "n22"}}),
                     ValueClass::Matrix);
        treeVECTOR2D out;
        analyzer_.expand_matrix(out, t);
        ASSERT_EQ(out.count, 2);
        expect_elements(out[2], {"m21 - n21", "m22 - n22"});
        Free_Tree(&t);
    }
    {
        Tree* t = transpose(matrix("M", m));
        treeVECTOR2D out;
        analyzer_.expand_matrix(out, t);
        ASSERT_EQ(out.count, 2);
        // The first expanded row is the first column of M.
        expect_elements(out[1], {"m11", "m21"});
        expect_elements(out[2], {"m12", "m22"});
        Free_Tree(&t);
    }
    // For arrays 2 / A is expanded, but a scalar divided by a matrix is not an element-wise
    // operation here.
    EXPECT_EQ(matrix_error(op(TreeOp::divop, number(2), matrix("M", m), ValueClass::Matrix)),
              "Operator cannot be expanded by Element");
    // The elements of a matrix product are sums over rows and columns, so expand_matrix refuses
    // it, even though expand_array does expand a matrix times an array.
    EXPECT_EQ(
        matrix_error(op(TreeOp::mulmulop, matrix("M", m), matrix("M", m), ValueClass::Matrix)),
        "Operator cannot be expanded by Element");
    // Equal row counts are not enough: every row must match.
    EXPECT_EQ(matrix_error(op(TreeOp::addop, matrix("M", m), matrix("N", {{"n11", "n12"}, {"n21"}}),
                              ValueClass::Matrix)),
              "MATRIX Length Mismatch");
    // A 2 by 3 matrix is refused here, while the numeric evaluator transposes one of that shape.
    EXPECT_EQ(matrix_error(transpose(matrix("R", {{"r11", "r12", "r13"}, {"r21", "r22", "r23"}}))),
              "Transpose requires a square MATRIX");
    // Just a part of the message is compared, so the rest of its wording may change.
    EXPECT_NE(
        matrix_error(op(TreeOp::addop, matrix("M", m), array("A", {"a1"}), ValueClass::Matrix))
            .find("ILLEGAL OPERATOR"),
        std::string::npos);
}

TEST_F(ArrayExpansion, RegionalParametersExpandToTheirRegionsElements) {
    // A and M are regional: region 2 holds their own elements, region 1
    // none; B is global.
    const std::vector<const char*> b = {"b1", "b2"};
    Tree* a = array("A", {"a1", "a2"});
    Tree* m = matrix("M", {{"m11", "m12"}, {"m21", "m22"}});
    // These go into a separate list for region 2. The a1 and a2 stored by array() stay as the
    // elements used for region 0.
    for (const char* e : {"r1", "r2"}) table_.elements_for(a->index, 2).push(build(e));
    treeVECTOR2D& rows = table_.rows_for(m->index, 2);
    for (const auto& row : {std::vector<const char*>{"q11", "q12"}, {"q21", "q22"}}) {
        const int r = rows.push();
        for (const char* e : row) rows[r].push(build(e));
    }
    // B is not marked, so in region 2 the sum pairs the regional r1 with the global b1.
    table_.record(a->index).regional = table_.record(m->index).regional = 1;
    struct Case {
        int region;
        std::vector<const char*> sum;      // A + B
        std::vector<const char*> product;  // M ** B
    };
    const Case cases[] = {
        {0, {"a1 + b1", "a2 + b2"}, {"(m12 * b2) + (m11 * b1)", "(m22 * b2) + (m21 * b1)"}},
        {2, {"r1 + b1", "r2 + b2"}, {"(q12 * b2) + (q11 * b1)", "(q22 * b2) + (q21 * b1)"}}};
    // a and m now belong to these two trees and are freed with them. The two B nodes are separate
    // but read the same record.
    Tree* sum = op(TreeOp::addop, a, array("B", b), ValueClass::Array);
    Tree* product = op(TreeOp::mulmulop, m, array("B", b), ValueClass::Array);
    for (const Case& c : cases) {
        analyzer_.region = c.region;
        treeVECTOR out;
        analyzer_.expand_array(out, sum);
        expect_elements(out, c.sum);
        // The same output list is used again. The expansion must replace its contents, or the
        // count would be 4 instead of 2.
        analyzer_.expand_array(out, product);
        expect_elements(out, c.product);
    }
    // A region that holds none of a regional array's elements never falls
    // back to the global ones.
    analyzer_.region = 1;
    // array_error frees its argument, so it gets a copy. The original sum is still needed until
    // the end of the test, and the same goes for m inside product.
    EXPECT_NE(array_error(Tree::copy(sum)).find("REGIONAL ARRAY ELEMENTS ARE NOT HELD"),
              std::string::npos);
    EXPECT_NE(matrix_error(transpose(Tree::copy(m))).find("REGIONAL MATRIX ELEMENTS ARE NOT HELD"),
              std::string::npos);
    // A global parameter reads its own elements in every region.
    treeVECTOR out;
    // The region is still 1 here, the one that made the regional arrays fail.
    Tree* global_b = array("B", b);
    analyzer_.expand_array(out, global_b);
    expect_elements(out, b);
    Free_Tree(&global_b);
    Free_Tree(&sum);
    Free_Tree(&product);
}

}  // namespace
