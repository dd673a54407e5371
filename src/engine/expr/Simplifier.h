#pragma once
/// The simplifier: rewrites an expression tree in place into the standard
/// shape the differentiator, the classifier and the equation analysis rely
/// on. Constants are folded (only constants: nothing that depends on the
/// mesh, the solution or the time), identities applied, signs pulled outwards
/// and operations on literal complex values, vectors and tensors expanded.
///
/// A simplifier works for one expression analyzer (`Modifier`): it reads the
/// analyzer's thread, its problem's selectors and dimension, and uses the
/// analyzer's vector-calculus expansions. It keeps no state between calls.
/// Every operation consumes the tree it is given and returns the tree that
/// replaces it; removed nodes are freed, kept nodes are reused in place.

#include <vector>

#include "expr/TreeOp.h"

class Modifier;
class Tree;

class Simplifier {
public:
    explicit Simplifier(Modifier& analyzer) : m_(analyzer) {}

    /// The one entry for all callers. Null gives null; with the problem's
    /// DONTSIMPLIFY selector on, or the `DONTSIMPLIFY` flag on the root (only
    /// the root is tested), the tree comes back untouched. `changed` is set
    /// when anything changed and never cleared.
    Tree* simplify(Tree* tree, bool& changed);
    /// The main loop: operands first, then the rule of the node's operator,
    /// repeated until a whole pass changes nothing.
    Tree* simplifier(Tree* tree, bool& changed);

    // Rules, each (node, pass flag) -> node; a rule sets the flag when it
    // changed something it counts.
    Tree* relations(Tree* node, bool& changed);
    Tree* intpowers(Tree* node, bool& changed);
    Tree* powerfuns(Tree* node, bool& changed);

    // Arithmetic rules (SimplifierArithmetic.cpp).
    Tree* negations(Tree* node, bool& changed);
    Tree* sums(Tree* node, bool& changed);
    Tree* differences(Tree* node, bool& changed);
    Tree* products(Tree* node, bool& changed);
    Tree* quotients(Tree* node, bool& changed);

    // Rules of complex values, vectors and tensors (SimplifierValues.cpp).
    /// Complex operators 146 to 159 except the argument operators.
    Tree* complex_values(Tree* node, bool& changed);
    /// `vector`, `tensor`, lengths and normal and tangential components.
    Tree* vector_values(Tree* node, bool& changed);
    /// Dot, cross and component-wise products of vectors and tensors.
    Tree* v_products(Tree* node, bool& changed);
    /// X, Y and Z components of a vector.
    Tree* v_select(Tree* node, bool& changed);
    /// Components of a tensor.
    Tree* t_select(Tree* node, bool& changed);
    /// Transpose of a tensor.
    Tree* transpose(Tree* node, bool& changed);

    // Lifting walks: each takes a tree and returns the tree that replaces it,
    // with literal complex values, tensors or vectors moved outwards where
    // the operators allow; parameters defined as such are substituted.
    Tree* complexify(Tree* tree);
    Tree* tensorize(Tree* tree);
    Tree* vectorize(Tree* tree);
    /// The vector v applied to the tensor T from the right (T·v), or with
    /// `transposed` from the left (v·T, T is transposed in place first).
    /// Consumes both.
    Tree* vtdot(Tree* v, Tree* T, bool transposed);
    /// The matrix product A·B of two tensors; consumes both.
    Tree* ttdot(Tree* A, Tree* B);

    /// Constant folding of a one-operand function at x; an operator without
    /// a folding rule is an illegal operator of the "Expression Simplifier".
    double funeval(const Tree* node, double x);
    /// Constant folding of a two-operand function at (a, b).
    double funeval2(const Tree* node, double a, double b);

private:
    /// The sign rule of products and quotients; `did` tells whether it
    /// rewrote anything.
    Tree* mult_signs(Tree* node, bool& did);
    /// Removes the first factor equal to `factor` from the product chain in
    /// operand `slot` of `parent`; true when one was removed.
    bool cancel_factor(Tree* parent, int slot, const Tree* factor);
    bool left_cancel(Tree* parent, const Tree* factor);
    bool right_cancel(Tree* parent, const Tree* factor);
    /// Pulls a common factor or denominator out of L ± R under DOMULMUL and
    /// DODIVDIV; `tried` tells whether the operand pair was one the
    /// selectors cover (then nothing else is tried).
    Tree* factor_out(Tree* node, bool& changed, bool& tried);
    /// The value class of a tree as the classifier gives it.
    int value_class(Tree* tree);
    /// The simplified form of an operand (a flag of its own).
    Tree* resimplify(Tree* tree);
    /// dot(v, w) of two trees, expanded into components when both lift to
    /// literal vectors.
    Tree* dot(Tree* v, Tree* w, const Tree* place);
    /// The definition of a parameter leaf lifted by `walk`, when it takes the
    /// sought shape; else the leaf.
    Tree* lift_parameter(Tree* leaf, TreeOp shape, Tree* (Simplifier::*walk)(Tree*));
    Tree* apply_rule(Tree* node, bool& changed, bool& end_loop);
    Tree* square_rule(Tree* node, bool& changed);
    Tree* sqrt_rule(Tree* node, bool& changed);
    Tree* even_rule(Tree* node, bool& changed);
    Tree* odd_rule(Tree* node, bool& changed);
    Tree* fold_rule(Tree* node, bool& changed);
    Tree* fold2_rule(Tree* node, bool& changed);
    Tree* integral_rule(Tree* node, bool& changed);
    Tree* derivative_rule(Tree* node, bool& changed, bool& end_loop);
    Tree* branch_rule(Tree* node, bool& changed);
    Tree* node_coordinate_rule(Tree* node);
    Tree* sum_rule(Tree* node, bool& changed);
    Tree* common_rule(Tree* node, bool& changed);

    Modifier& m_;
    /// Parameters whose definitions a lifting walk is inside.
    std::vector<int> lifting_;
};
