#pragma once
/// The expression-tree node of the whole system: every definition, equation,
/// boundary condition, plot expression and selector of a script becomes a tree
/// of these nodes, which the engine simplifies, differentiates, classifies,
/// rewrites and evaluates.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "expr/OpTable.h"
#include "expr/TreeOp.h"
#include "runtime/TextLoc.h"
#include "toolkit/DPoint.h"

class BString;
class NVector;
class PVector;
class ThreadContext;

/// Bits of a node's flag byte.
struct TreeFlags {
    /// The simplifier returns a tree with this mark on its root unchanged.
    static constexpr uint8_t DONTSIMPLIFY = 1;
    static constexpr uint8_t DELETED = 2;
    /// Angle-unit marks of the parser's angle conversions.
    static constexpr uint8_t DEGREES = 4;
    static constexpr uint8_t RADIANS = 8;
};

/// What a value depends on; set by the classifier.
enum class RHSClass : uint8_t { NoRHSclass = 0, Constex, Coordex, Varex, Lamdex, BADRHS };

/// The type of a script expression; set by the classifier.
enum class ValueClass : uint8_t {
    Scalar = 0,
    Vector,
    Complex,
    CxVector,
    Array,
    Matrix,
    Tensor,
    String,
    Point,
    Unknown,
};

/// The weighting of an `integral` node, held in its `index`.
enum class WeightKind : uint8_t { Unwated = 0, BaseWate, UpWate, SumWate };

/// Name of an RHS class; "BADRHS" for any value above 4.
const char* rhs_class_name(int value);
/// Name of a value class; "Unknown" for any value above 8.
const char* value_class_name(int value);
/// Name of a weight kind; "?" outside 0..3.
const char* weight_kind_name(int value);
/// Default name of a derivative coordinate (0 "?", 1 "X" ... 6 "T"); "?" outside.
const char* coord_letter(int value);

/// Process-wide switches of tree labels that the script front end sets.
struct TreeSettings {
    /// COORD_SUFFIX: derivative labels add "_%d" with the coordinate number.
    std::atomic<bool> coord_suffix{false};
};
TreeSettings& tree_settings();

/// One node: an operator code with its integer payload, derivative bytes,
/// source place and up to three operands. A node owns operands 1..`nleaf` and
/// nothing else; slots beyond `nleaf` are ignored by every walker, copier and
/// freer. Trees are consumed by transforms: callers that still need a tree
/// pass a deep copy (`copy`).
class Tree {
public:
    TreeOp op;               ///< Operator code; constructors store `lastop` for codes above 210.
    OpGroup group;           ///< Copied from the operator table.
    uint8_t nleaf;           ///< Operands owned (0..3); lowered for short vectors and points.
    uint8_t bitflags;        ///< `TreeFlags`.
    RHSClass rhsclass;       ///< Set by the classifier.
    ValueClass valclass;     ///< Set by the classifier.
    uint8_t Xorder;          ///< Space-derivative order of the unknowns inside.
    uint8_t Torder;          ///< Time-derivative order of the unknowns inside.
    int32_t index;           ///< The operator's integer argument.
    uint8_t dc1, dc2, dc3;   ///< Derivative coordinates (0 none, 1 X ... 6 T).
    uint8_t du1;             ///< Unknown of a Jacobian derivative (0 none).
    TextLoc where;           ///< Source place; empty when not built from script text.
    const BString* refname;  ///< Not owned. Name of the thing the node refers to.
    /// The value word: a number, or the first operand. A `subref` keeps its
    /// target here without owning it.
    union {
        double val;
        Tree* left;
        void* cubicp;
    };
    Tree* right;  ///< Second operand; its low 32 bits are `kdat` for some leaves.
    Tree* extra;  ///< Third operand.

    /// A node of the operator; codes above 210 (or below 0) are stored as 211.
    explicit Tree(int code);
    explicit Tree(TreeOp op);
    /// Script indices fit in 16 signed bits; a wider value is kept, not wrapped.
    Tree(TreeOp op, int index);
    Tree(TreeOp op, const BString* name);
    Tree(TreeOp op, int index, const BString* name);
    Tree(TreeOp op, const TextLoc& where);
    /// A `realval` leaf (also for 0; the canonical zero is `realzero`).
    explicit Tree(double value);
    Tree(const TextLoc& where, double value);
    /// A `vector` of three new `realval` leaves.
    Tree(double x, double y, double z);
    /// A `vector` that takes over the three trees.
    Tree(Tree* x, Tree* y, Tree* z);
    /// A `pointval` node of three `realval` leaves, with a place when given.
    explicit Tree(const DPoint3& point, const TextLoc* where = nullptr);
    /// A `coordop` leaf named from the coordinate list of the calling thread's
    /// problem (no name when the thread has no list or no such entry).
    static Tree* CoordTag(int number);

    /// Frees the node alone; operands are freed by `Free_Tree`.
    ~Tree() = default;
    /// Nodes are recorded by the thread's open `TreeScope`, if any.
    static void* operator new(std::size_t size);
    static void operator delete(void* node, std::size_t size);
    Tree& operator=(const Tree&) = delete;

    // Field views.
    int code() const { return op_code(op); }
    const OpRecord& op_row() const { return OpTable::row(op); }
    const char* op_name() const { return OpTable::op_name(op); }
    const char* trap_name() const { return OpTable::trap_name(op); }
    /// Operand slot i (1 `left`, 2 `right`, 3 `extra`).
    Tree*& operand(int i) { return i == 1 ? left : (i == 2 ? right : extra); }
    Tree* operand(int i) const { return i == 1 ? left : (i == 2 ? right : extra); }
    /// Operand i when it exists (i <= `nleaf`), else null.
    Tree* leaf(int i) const { return (i >= 1 && i <= nleaf) ? operand(i) : nullptr; }
    bool has_derivative() const { return dc1 || dc2 || dc3 || du1; }
    /// The two 32-bit halves of the value word.
    int32_t idat() const { return half(0); }
    int32_t jdat() const { return half(1); }
    void set_idat(int32_t v) { set_half(0, v); }
    void set_jdat(int32_t v) { set_half(1, v); }
    /// The low 32 bits of the `right` slot.
    int32_t kdat() const { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(right)); }
    void set_kdat(int32_t v) {
        right = reinterpret_cast<Tree*>(static_cast<uintptr_t>(static_cast<uint32_t>(v)));
    }

    // Structure.
    /// A new node of code `op` over `tree` (may be null), taking its place and
    /// classes when present.
    static Tree* wrap(Tree* tree, TreeOp op);
    static Tree* wrap(Tree* tree, TreeOp op, int index);
    /// Changes the code and takes group and operand count from its row; the
    /// slots are kept, so the caller makes them match. The code is stored as
    /// given; a code past the table takes the sentinel row's counts.
    static void set_op(Tree* node, TreeOp op);
    static void set_op(Tree* node, TreeOp op, int index);
    /// Deep copy; null gives null. Names and `subref` targets are shared.
    static Tree* copy(const Tree* tree);
    /// Every field of the node, operands shared: the caller gives one of the
    /// two nodes new operands at once.
    static Tree* shallow_copy(const Tree* node);
    static int count_nodes(const Tree* tree);
    /// Frees the node's operands and keeps the node.
    static void free_leaves(Tree* node);
    /// Frees this node only; its operands survive with whoever took them.
    static void delete_node(Tree* node);
    static ThreadContext* get_context();

    /// Structural equality (commutative operators in either order).
    static bool same_tree(const Tree* a, const Tree* b);
    /// out := base, then the names of the derivative coordinates and of the
    /// Jacobian variable.
    static void dlabel(BString& out, const char* base, int dc1, int dc2, int dc3, int du1);
    /// "<who> has encountered\nan ILLEGAL OPERATOR (<TrapName>)" as a script
    /// error at the node's place.
    [[noreturn]] static void illegal_op(const Tree* node, const char* who);

    // In-place rewrites (TreeRewrite.cpp). Each consumes what it replaces.
    /// The node becomes a constant leaf: `realzero` when x equals 0 (also
    /// -0.0), else `realval` (also NaN). Its operands are freed and its
    /// derivative bytes cleared; flags, classes, orders, index, place and name
    /// stay. Returns x. A null node is an internal error.
    static double set_real(Tree* node, double x);
    /// Operand i of the node; every other present operand and the node itself
    /// are freed. "Illegal Leaf Selector" at the node for i outside 1..`nleaf`.
    static Tree* take_leaf(Tree* node, int i);
    /// N(x op y) becomes N(x) op N(y): the one-operand node N is pushed into
    /// both operands of its binary operand, which is returned; the new nodes
    /// take N's derivative bytes. The caller picks operators for which this holds.
    static Tree* push_unop(Tree* node);
    /// L op (x, y[, z]) becomes ((L op x), (copy(L) op y)[, (copy(L) op z)])
    /// under the right operand's operator; the node itself becomes the first.
    static Tree* distribute_right(Tree* node);
    /// (x, y[, z]) op R becomes ((x op R), (y op copy(R))[, (z op copy(R))]).
    static Tree* distribute_left(Tree* node);
    /// A three-operand node becomes (first + second) + third; any other node
    /// an `addop` of its first two operands.
    static Tree* to_sum(Tree* node);

    // Walkers (TreeWalk.cpp). A null tree is accepted and does nothing.
    /// The largest operand count of any `vector` node; 0 without vectors.
    static int max_vector_size(const Tree* tree);
    /// `Rlambda` and `Lambda` leaves become 1, `Ilambda` leaves 0.
    static void unit_lambda(Tree* tree);
    /// `febasis` leaves become 1 without and 0 with a derivative in `dc1`.
    static void unit_basis(Tree* tree);
    /// Every `stageval` leaf becomes the constant x. Returns the tree.
    static Tree* set_stage_value(Tree* tree, double x);
    /// The first unknown-like leaf (`varble`, `vardot`, `globalvar`,
    /// `globaldot`, `jump`, `varrayref`, `errorval`), depth first in slot
    /// order, whose index is among the numbers; null when there is none.
    static Tree* find_var_in(Tree* tree, const NVector& numbers);
    /// The OR of every node's flags; each node with operands also takes the
    /// angle-unit marks found below it.
    static uint8_t merge_flags(Tree* tree);
    /// Extracts the coefficient of the derivative (c1, c2) of unknown v in a
    /// linear form: that leaf becomes 1 and the terms of sums without it 0.
    static bool coefficient_of(Tree* tree, int v, int c1, int c2);
    /// The derivative factor (`deriv` node) of a term of products and
    /// quotients; where the path holds none, the node it ends at becomes 0
    /// and is returned.
    static Tree* derivative_factor(Tree* term, int v);
    /// Adds the coefficients of a form linear in the coordinates, times
    /// factor, to coefficients[1..3] (x, y, z) and coefficients[4] (the
    /// constant); the array holds at least five entries. Products are turned
    /// to stand constant first. "Planar Surface Required" at any other node.
    static void planar_coefficients(Tree* tree, double* coefficients, double factor);
    /// Time derivatives of unknowns and globals become rates (`vardot`,
    /// `globaldot`); a time-differentiated test function becomes
    /// `dotwate`·basis and yields true, and in a sum only the terms holding one
    /// survive when any does.
    static bool time_dots(Tree* tree);
    /// The same conversion of unknowns; in a sum only the terms whose test
    /// function is not differentiated in time survive.
    static bool basis_terms(Tree* tree);
    /// Strips the time derivative of unknowns, globals and test functions and
    /// yields true where one was; rates become plain unknowns.
    static bool time_coefficient(Tree* tree);

    // Common subexpressions (TreeCommon.cpp). A repeated subtree becomes a
    // `subref` to its first occurrence, which linking turns into a numbered
    // `subdef`, so the evaluator computes it once per point.
    /// Replaces the repeated subtrees of `node` that occur earlier in `scope`
    /// by references; called with the root as both arguments. Integrands,
    /// IF branches, SUM summands, EVAL and VAL arguments are scopes of their
    /// own; leaves are never referenced.
    static void mark_common(Tree* scope, Tree* node);
    /// The first node of `tree` structurally equal to x, met before x itself
    /// (x when none is); null when x is not reached and nothing matches.
    static Tree* find_equal(Tree* tree, const Tree* x);
    /// Numbers the references of the tree by their target's position in the
    /// table (appending new targets) and turns every new target into a
    /// `subdef` in place. "Common Subexpression Table has Overflowed." past
    /// 32766 definitions; "INVALID SUBREF" for a reference without target.
    static void link_common(Tree* tree, PVector& table);

    // Printing (TreePrint.cpp).
    /// Heading, the listing, a newline and 40 dashes.
    static void print_tree(const Tree* tree, FILE* file, const char* heading);
    /// The sideways listing: the node's text in `step` characters before
    /// `column`, its operands from `column` on, last operand first.
    static void print_node(const Tree* node, int column, int step, FILE* file);
    /// The infix form between prefix and suffix; "Null" for a null tree.
    static void pretty_print(const Tree* tree, FILE* file, const char* prefix, const char* suffix);

    // One-line node summaries for debug output.
    /// "%p %s %s" (address, OpName, text), "%s %s" without the address, and
    /// "%p BAD Tree PTR %s" for a null node.
    static void print_op(const Tree* node, FILE* file, const char* text, bool address = true);
    /// "%x %s %s": a bare code, its OpName and the text.
    static void print_code(int code, FILE* file, const char* text);
    /// The RHS class name, "%s %s" or with the address "%p %s %s".
    static void print_rhs_class(const Tree* node, FILE* file, const char* text, bool address);
    /// The value class name, likewise.
    static void print_value_class(const Tree* node, FILE* file, const char* text, bool address);
    /// "%p %s(RHS:%s,TIME:%d,XORDER:%d,VALUE:%s) %s".
    static void print_classes(const Tree* node, FILE* file, const char* text);
    /// "%p %s(%s,I%d,D%d) %s": group, OpName, index, dc1.
    static void print_group(const Tree* node, FILE* file, const char* text);
    /// The flag names followed by the text, or "(no flags)\n".
    static void print_flags(const Tree* node, FILE* file, const char* text);
    /// The node's bytes and its operator row.
    static void dump_node(const Tree* node, FILE* file, const char* text);
    /// "Leaves=%d Group=%d Commute=%d OpName=%s TrapName=%s\n" of the node's row.
    static void print_op_row(const Tree* node, FILE* file);
    /// Field names of the record with their offsets, and its size.
    static void print_layout(FILE* file);

private:
    Tree(const Tree&) = default;
    void clear_fields(int code);
    int32_t half(int k) const {
        int32_t v;
        std::memcpy(&v, reinterpret_cast<const char*>(&val) + 4 * k, sizeof v);
        return v;
    }
    void set_half(int k, int32_t v) {
        std::memcpy(reinterpret_cast<char*>(&val) + 4 * k, &v, sizeof v);
    }
};

/// Walks two trees in step and counts the positions holding the very same
/// node; positions whose nodes differ in operator raise "Trees don't match in
/// Find_Duplicate_Links". Checks code that copies linked trees.
int Find_Duplicate_Links(const Tree* a, const Tree* b);

/// Frees the tree the pointer designates and nulls the pointer. A node with a
/// code above 210 is reported and left alone (it leaks rather than freeing
/// unknown memory).
void Free_Tree(Tree** tree);
inline void Free_Tree(Tree*& tree) {
    Free_Tree(&tree);
}

/// A script error at a node's place: no node gives the error without a place;
/// a node without a place becomes an internal processing error (`Exec_Error`,
/// first text only). The batch program first lists the node.
[[noreturn]] void Parse_Error(const Tree* node, const char* text, const char* text2 = nullptr,
                              const char* text3 = nullptr);
