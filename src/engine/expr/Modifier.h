#pragma once
/// The expression analyzer: the working object through which trees are
/// rewritten. It binds the problem, the current region and stage and the
/// owning thread, and carries the state that the simplifier and the other
/// rewriting passes share while they work. Each thread that rewrites trees
/// uses its own.

#include <cstdint>
#include <vector>

#include "containers/NVector.h"
#include "expr/TreeOp.h"

class BString;
class BStringVector;
class IDRecord;
class PDEData;
class Parameter;
class TextLoc;
class Tree;
class treeVECTOR;
class treeVECTOR2D;
struct TableReference;

class Modifier {
public:
    /// Deepest user-function call level and most arguments of one call.
    static constexpr int max_calls = 10;
    static constexpr int max_arguments = 10;
    /// Function number of the arguments of tabulations and of ARRAY and
    /// MATRIX element formulas; its argument leaves have the indexes
    /// 16·2047 + position.
    static constexpr int table_function = 2047;

    /// Per call level (1..10): the user function (its parameter number) being
    /// expanded, its argument count and its argument trees (borrowed from the
    /// call node, not owned).
    int32_t call_function[max_calls + 1] = {};
    int32_t call_argcount[max_calls + 1] = {};
    Tree* call_args[max_calls + 1][max_arguments + 1] = {};
    /// Index of the thread that initialised the analyzer; its trace stack
    /// receives every trace entry of the analyzer's operations.
    int16_t thread = 0;
    /// Change flag handed to the simplifier by the analyzer's own operations.
    bool simplify_changed = false;
    /// `copy_params` marks every parameter it meets as referenced.
    bool mark_references = false;
    /// `copy_params` expands user-function calls.
    bool expand_functions = false;
    int32_t region = 0;      ///< Current region (0: none).
    int32_t stage = 0;       ///< Stage of staged parameters.
    int32_t depth = 0;       ///< Recursion depth of the analyzer's walkers.
    int32_t call_depth = 0;  ///< Current user-function call level (0: none).
    /// Not owned. The address of the job's problem slot; null when the
    /// analyzer serves no problem.
    PDEData** pde = nullptr;
    /// The classifier's user-function call frames: the function numbers of
    /// the calls being classified, innermost last, and in step with them one
    /// class per argument (entry 0 for argument 1).
    std::vector<uint16_t> class_calls;
    std::vector<std::vector<uint8_t>> class_args;
    /// Active argument bindings of `intercept_params`, and per argument
    /// position (1..3) the parameter, variable or coordinate its name denotes.
    int32_t bound_count = 0;
    int32_t bound_params[4] = {};
    int32_t bound_vars[4] = {};
    int32_t bound_coords[4] = {};
    /// Fit items of a user function's definition, collected by `copy_params`
    /// when calls are not expanded.
    NVector fits;

    Modifier(PDEData** problem, int region, int stage);
    Modifier(const Modifier&) = delete;
    Modifier& operator=(const Modifier&) = delete;

    /// Binds the problem and the calling thread, clears the flags and
    /// counters and stores region and stage.
    void init(PDEData** problem, int region, int stage);
    /// The bound problem; null when there is none.
    PDEData* problem() const { return pde ? *pde : nullptr; }
    /// Space dimension of the bound problem; 2 (the default coordinate
    /// system) without one.
    int dimension() const;

    // Substitution of definitions.
    /// Substitutes parameter definitions, user-function calls and their
    /// arguments, array and matrix elements and indexed variables into the
    /// tree. Consumes the tree and returns its replacement; nothing is
    /// simplified.
    Tree* copy_params(Tree* tree);
    /// The value of a tree that must be constant: simplifies the tree in
    /// place (the pointer is updated, the tree stays with the caller) and
    /// classifies it; "A Constant value is required" at `where` otherwise.
    double constize(Tree*& tree, const TextLoc& where);
    /// The value of a constant tree the simplifier left unfolded (a named
    /// constant), for `region` (0: none); borrows an evaluator bound to the
    /// problem. `unbound` (when given) tells whether the evaluation read a
    /// function argument outside any call.
    double evaluate_constant(const Tree* tree, int region, bool* unbound = nullptr) const;
    /// Whether the tree reads the running index of a SUM, known only while
    /// the sum is evaluated.
    static bool holds_sum_index(const Tree* tree);
    /// Records which parameter, variable or coordinate each of the n
    /// argument symbols names; the bindings end again before it returns.
    Tree* intercept_params(Tree* tree, IDRecord* const* arguments, int n);
    /// Replaces the tabulation argument leaves by copies of the two values
    /// and simplifies. Consumes the tree; the values stay with the caller.
    Tree* arg_substitute(Tree* tree, const Tree* first, const Tree* second);
    /// Adds every fit item the tree reaches, through definitions and other
    /// items, to the list (no repeats, no 0).
    void find_fits(NVector& list, const Tree* tree);
    /// The tree refers, directly or through global definitions, to a
    /// parameter with per-region definitions.
    bool find_regional_param(const Tree* tree);

    // Searches and replacements. None of the searches changes its tree.
    /// The first node of the operator, pre-order, following parameter
    /// definitions of the current region and the trees of non-local items.
    Tree* find_op(Tree* tree, TreeOp op);
    /// The table reference of the first table-value node; null without one.
    const TableReference* find_table_ref(Tree* tree);
    /// The first node of that operator and index, following global
    /// definitions of parameters.
    Tree* find_opix(Tree* tree, TreeOp op, int index);
    /// The number of the first varied parameter the tree refers to, through
    /// global definitions; 0 when none.
    int find_opix(const Tree* tree);
    /// Overwrites every node of that operator and index in place with a
    /// fresh copy of the replacement (post-order). True when the root was one.
    bool replace_opix(Tree* tree, TreeOp op, int index, const Tree* replacement);
    /// Relabels the nodes of the operator whose index matches (as 16-bit
    /// values) with the new operator, index and name; not simplified.
    Tree* substitute(Tree* tree, TreeOp op, int index, TreeOp new_op, int new_index,
                     const BString* name);
    /// Relabels every node of the operator; the other nodes are simplified.
    Tree* substitute(Tree* tree, TreeOp op, TreeOp new_op);
    /// Relabels every node of the operator with new index and name.
    Tree* substitute(Tree* tree, TreeOp op, TreeOp new_op, int new_index, const BString* name);
    /// Every node of the operator becomes the constant; the others are simplified.
    Tree* substitute(Tree* tree, TreeOp op, double value);
    /// `substitute` (copy of tree, op, value); the tree is kept.
    Tree* copy_substitute(const Tree* tree, TreeOp op, double value);
    /// Complex values keep their real (imaginary) part. Consume the tree.
    Tree* real_branch(Tree* tree);
    Tree* imag_branch(Tree* tree);
    /// Real() and Imag() nodes become the branch of their operand.
    Tree* complex_branch(Tree* tree);
    /// The two trees share a node; the first shared one is reported to the
    /// thread's output.
    bool crosslinked(const Tree* a, const Tree* b);
    /// The plane of an extrusion surface given as `coordinate = value`
    /// (consumed): `face` becomes the surface as a function that is zero on
    /// it, and `normal` its gradient, which is also returned. Both are the
    /// caller's.
    Tree* planar_face(Tree*& face, Tree*& normal, Tree* relation);

    /// The Vector of the derivatives of the tree along X, Y and Z; "Planar
    /// Surface Required" at the tree when one still depends on a coordinate.
    /// The tree is kept; the Vector is the caller's.
    Tree* plane_normal(const Tree* tree);

    // Vector-calculus expansions into Derivative, Vector and Tensor nodes
    // with the scale factors of the coordinate system. Each consumes its
    // tree and returns the simplified replacement; an error raised at a node
    // leaves the tree with its owner.
    /// Expands every Divergence, Gradient, Curl and Del2 of the tree, and
    /// vectorizes the operands of vector products and lengths.
    Tree* expand_vecops(Tree* tree);
    /// Derivative (node) of a vector along the node's coordinate, with the
    /// turning of the unit vectors.
    Tree* dervec(Tree* node);
    /// `dervec` of the tree wrapped in a Derivative node along `coordinate`.
    Tree* dervec_shell(Tree* tree, int coordinate);
    Tree* expand_vdiv(Tree* node);
    Tree* expand_grad(Tree* node);
    Tree* expand_vcurl(Tree* node);
    /// Del2 of a vector.
    Tree* del2vec(Tree* node);
    /// "a vector must have scalar components" at a Vector whose component
    /// is classified as anything else.
    void check_vectors(Tree* tree);
    /// Removes what lies outside `dimension` space coordinates: unknowns and
    /// derivatives along a missing coordinate become 0, a Vector longer than
    /// the dimension its third component.
    Tree* dimensionalize(Tree* tree, int dimension);

    // Element-wise expansion of ARRAY and MATRIX definitions. The tree is
    // read, not consumed; `out` receives new element trees (its former
    // contents are freed) and owns them. Missing elements stay null.
    /// Returns 4 (Array), or 9 (Unknown) for an absent tree.
    int expand_array(treeVECTOR& out, const Tree* tree);
    /// Returns 5 (Matrix), or 9 (Unknown) for an absent tree.
    int expand_matrix(treeVECTOR2D& out, const Tree* tree);

    // Equation splitting (EquationSplit.cpp). The splits read the classes
    // the classifier stored, consume their tree and return the result; a
    // split node is made only where at least two groups of terms meet.
    /// Segregate RHS (solution-dependent terms | the others).
    Tree* segregate_rhs(Tree* tree);
    /// The RHS rule of a sum, difference or complex value whose operands
    /// have been split.
    Tree* segregate_rhs_addop(Tree* node);
    /// Segregate Time (terms with a time derivative | the others).
    Tree* segregate_torder(Tree* tree);
    Tree* segregate_torder_addop(Tree* node);
    /// Segregate Order (space orders 2 and 3 | order 1 | order 0); empty
    /// slots are null.
    Tree* segregate_xorder(Tree* tree);
    Tree* segregate_xorder_addop(Tree* node);
    /// Adds each term of a sum to the leaf of `coord` (a Segregate Coord
    /// node) of its derivative's coordinate, subtracted under `negate`;
    /// terms of any other coordinate are dropped. Consumes the term.
    void segregate_coord(Tree* term, Tree* coord, int variable, bool negate);
    /// The sum over the space coordinates k of integral nodes (`op`, `index`,
    /// first derivative byte k) over copies of leaf k of `a` plus leaf k of
    /// `b` (either may be null). The nodes stay with the caller.
    Tree* combine_xyz(const Tree* a, const Tree* b, TreeOp op, int index);
    /// Brings derivatives outward so the splits see them.
    Tree* pullup(Tree* tree);
    /// A Derivative node moved into the operands of its sum or product.
    Tree* pushdown(Tree* tree);
    /// A Segregate Order node back into the sum of its slots.
    static Tree* collapse_order(Tree* node);

    // Weak forms (WeakForm.cpp). G is the Galerkin Integral node, T the
    // Segregate Coord node of the fluxes, U (null: none) the upwind Integral
    // node; the operations add to them and consume the term.
    /// Pulls derivatives up, classifies and distributes the term.
    void galerkinize(Tree* term, Tree* G, Tree* T, Tree* U, bool firstparts);
    /// Distributes the terms of a sum (signs by `negate`).
    void galerkint(Tree* term, Tree* G, Tree* T, Tree* U, bool negate, bool firstparts);
    /// Integration by parts of one term.
    void by_parts(Tree* term, Tree* G, Tree* T, Tree* U, bool negate);
    /// Leaf k of T := leaf op term, for k = 1..3 (the term is freed otherwise).
    void add_to_tparts(Tree* T, Tree* term, TreeOp op, int k);
    /// The term's second operand goes under a Derivative along k; G's
    /// operand := operand op term.
    void add_to_tgalerkin(Tree* G, Tree* term, TreeOp op, int k);
    /// U's operand := operand op copy of the term (the term stays the caller's).
    void add_to_tupwind(Tree* U, const Tree* term, TreeOp op);
    /// Upwind-only Integral nodes become 0, upwind-and-Galerkin ones Galerkin.
    Tree* strip_upwind(Tree* tree);
    /// Time derivatives of unknown `variable` become copies of `replacement`.
    Tree* floatdt(Tree* tree, int variable, const Tree* replacement);
    /// Coordinate k becomes the variable list[k] (names[list[k]]) that
    /// moves it, for k = 1..3 where the entry is not 0.
    Tree* motion_convert(Tree* tree, const NVector& list, const BStringVector& names);
    /// Negate over Integral or Bintegral becomes the integral over Negate.
    static Tree* negate_into_integral(Tree* tree);
    /// The Vector of the boundary fluxes of a signed sum of directional
    /// Bintegral nodes (components absent from it are 0); the tree stays
    /// the caller's.
    Tree* find_gflux(const Tree* tree);

private:
    class Parameter* table() const;
    Tree* copy_leaf(Tree* p);
    Tree* copy_unop(Tree* p);
    Tree* copy_binop(Tree* p);
    Tree* copy_special(Tree* p);
    Tree* expand_call(Tree* p);
    /// Processes operand i of the node when it has one.
    void copy_operand(Tree* p, int i);
    /// Element n (row, column) of an ARRAY (MATRIX) parameter for the
    /// current region; null outside the stored elements.
    Tree* array_element(int number, int n);
    Tree* matrix_element(int number, int row, int column);
    /// The value of a constant real operand, when it is one.
    bool constant_index(Tree* operand, int& value);
    void mark_referenced(int number);
    void find_fits(NVector& list, const Tree* tree, std::vector<int>& seen);
    bool find_regional_param(const Tree* tree, std::vector<int>& seen);
    Tree* find_op(Tree* tree, TreeOp op, std::vector<int>& seen);
    Tree* find_opix(Tree* tree, TreeOp op, int index, std::vector<int>& seen);
    int find_opix(const Tree* tree, std::vector<int>& seen);
    bool replace_in(Tree* tree, TreeOp op, int index, const Tree* replacement);
    Tree* branch(Tree* tree, int keep);
    Tree* relabel(Tree* tree, TreeOp op, TreeOp new_op, bool by_index, int index, int new_index,
                  const BString* name, bool simplify_others, bool set_index);
    Tree* simplify_node(Tree* tree);
    void expand_in(Tree*& slot);
    void dimension_in(Tree*& slot, int dimension);
    Tree* vectorize(Tree* tree);
    Tree* grad_of_vector(Tree* node);
    Tree* grad_of_scalar(Tree* node);
    Tree* split_two(Tree* tree, bool time);
    Tree* split_two_addop(Tree* node, bool time);
    Tree* split_two_product(Tree* node, bool time);
    Tree* split_two_under(Tree* node, bool time);
    Tree* split_two_complex(Tree* node);
    Tree* split_order(Tree* tree);
    Tree* split_order_product(Tree* node);
    void flux_into(const Tree* tree, Tree* vector, bool negate);

    /// Parameters whose definitions `copy_params` is expanding.
    std::vector<int> open_params_;
    /// Depth of EVAL operands being copied: there a parameter with per-region
    /// definitions stays a leaf, read for the region of the evaluation point.
    int32_t eval_operand_depth_ = 0;
    /// Innermost call level whose argument leaves are in scope, and per
    /// level the level its call was written in (0: outside every call).
    int arg_top_ = 0;
    int call_scope_[max_calls + 1] = {};
};
