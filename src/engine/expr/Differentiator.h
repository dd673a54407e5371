#pragma once
/// The differentiator: symbolic derivatives of expression trees along a
/// coordinate (selector 1 X ... 6 T, 7 the line derivative) and with respect
/// to an unknown (selector -k: the Jacobian term, a tree in the basis
/// functions of unknown k). Leaves that cannot be differentiated here
/// (unknowns, non-local items, transfer values, basis functions) carry
/// derivative labels that the evaluator honours. Every result is simplified.
///
/// A differentiator works for one expression analyzer (`Modifier`): it reads
/// its problem, region and parameter table and stores derivative tables in
/// the problem's non-local items. It keeps no state between calls.
///
/// Ownership: `differentiate` and `differ_tree` consume the tree they are
/// given and return its replacement; when they raise an error the tree has
/// been freed as well.

#include <cstdint>

class Modifier;
class Tree;

class Differentiator {
public:
    /// Slope factor of the arctangent FUZZ form: k = 1/c with
    /// c = 2.5π − sqrt(6.25π² − 5).
    static const double fuzz_k;

    explicit Differentiator(Modifier& analyzer) : m_(analyzer) {}

    /// The derivative of the tree by the selector, simplified. Selector 0
    /// returns the tree as it is. "Can't Differentiate This Function" at a
    /// node without a rule.
    Tree* differentiate(Tree* tree, int selector);
    /// Replaces every explicit derivative node whose operand is not a
    /// function-argument leaf by the derivative of its operand (labels in the
    /// order dc3, dc2, dc1, then the unknown), nested ones included.
    Tree* differ_tree(Tree* tree);
    /// Of a scalar: the vector of its derivatives along X, Y and Z. Of a
    /// vector g (the gradient of a surface function h): (∂g1/∂X, ∂g1/∂Y,
    /// ∂g2/∂Y), that is h_xx, h_xy, h_yy. Each component is simplified, the
    /// vector itself classified but not simplified. The tree is not consumed;
    /// the vector is the caller's.
    Tree* gradient3(const Tree* tree);
    /// Adds a derivative label: a coordinate code goes to `dc1`, the occupied
    /// slots moving down; an unknown -k to `du1`. "TOO MANY DERIVATIVES"
    /// (internal error) for a fourth coordinate or a second unknown.
    static void tag_deriv(Tree* node, int selector);

private:
    /// The slot holds a valid tree at every moment, so that an error leaves
    /// a tree its owner can free.
    void derive(Tree*& slot, int selector);
    void differ_leafop(Tree*& slot, int selector);
    void differ_unop(Tree*& slot, int selector);
    void differ_binop(Tree*& slot, int selector);
    void differ_complex(Tree*& slot, int selector);
    void differ_vector(Tree*& slot, int selector);
    void differ_special(Tree*& slot, int selector);
    void differ_table(Tree*& slot, int selector);
    Tree* differ_table_arg(int code, int selector, const Tree* table);
    /// Labels the leaf and stores the item's derivative in the item; the
    /// literal zero replaces the leaf when the derivative vanishes. Returns
    /// the derivative tree stored (not owned), or null.
    const Tree* differ_fit(Tree*& slot, int item, int selector);
    void differ_integral(Tree*& slot, int selector);
    void differ_intpower(Tree*& slot, int selector);
    void differ_power(Tree*& slot, int selector);
    void differ_vlength(Tree*& slot, Tree* components, int selector, bool squared);
    void differ_switch(Tree*& slot, int selector);
    void differ_fuzz(Tree*& slot, int selector);
    void differ_fuzzdif(Tree*& slot, int selector);
    void radius_derivative(Tree*& slot, int selector);
    void angle_derivative(Tree*& slot, int selector);
    void differ_tree_in(Tree*& slot);
    /// The stored RHS class of the operand is `Constex` (classified first).
    bool constant(Tree* tree);
    [[noreturn]] void cannot(const Tree* node);
    Tree* simplify(Tree* tree);

    Modifier& m_;
};
