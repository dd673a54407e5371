#pragma once
/// The classifier: labels every node of a tree with what its value depends
/// on (`RHSClass`), its type (`ValueClass`) and the time and space
/// derivative orders of the unknowns inside it. Each classification walks
/// bottom-up, stores its result on every node it visits and returns the
/// root's. The value classification is the type check of script
/// expressions: it rejects operator and operand combinations that have no
/// meaning.
///
/// A classifier works for one expression analyzer (`Modifier`): it reads its
/// problem (flags, parameter table, non-local items, transfer files), its
/// region and stage, and keeps the user-function call frames in it. It keeps
/// no state between calls.

#include <cstdint>
#include <functional>
#include <vector>

#include "expr/Tree.h"

class Modifier;
class Parameter;

class Classifier {
public:
    explicit Classifier(Modifier& analyzer) : m_(analyzer) {}

    /// What the tree's value depends on; an absent tree is `NoRHSclass`.
    RHSClass classify_rhs(Tree* tree);
    /// The type of the tree; `basis` is the class given to basis leaves. An
    /// absent tree is `Unknown`.
    ValueClass classify_value(Tree* tree, ValueClass basis = ValueClass::Scalar);
    /// Time-derivative order of the unknowns inside.
    uint8_t classify_torder(Tree* tree);
    /// Space-derivative order of the unknowns inside. Reads the RHS class of
    /// derivative operands, classifying them when they are not yet.
    uint8_t classify_xorder(Tree* tree);
    /// Whether an already classified tree is a field (a value that varies
    /// over the domain or by region) worth exporting.
    bool is_field_value(const Tree* tree);

    /// Merges the stored RHS classes of the node's operands into the node.
    RHSClass classmerge_rhs(Tree* node);
    /// The RHS class of one table argument code.
    RHSClass tableclass(int code);
    RHSClass vcompclass(Tree* node);
    RHSClass tcompclass(Tree* node);
    uint8_t merge_torder(Tree* node);
    uint8_t merge_xorder(Tree* node);
    /// Lists the node under "RESULT IS NOT SCALAR" and raises that message.
    [[noreturn]] void reject_nonscalar(const Tree* node);
    /// Lists the node under "CLASSIFY VALUE REJECTS TREE" and raises the
    /// message naming the operator and the two classes.
    [[noreturn]] void reject_pair(ValueClass left, ValueClass right, const Tree* node);

private:
    class Parameter* table() const;
    /// The definition of parameter `number` for the analyzer's region; null
    /// when the problem has no table or the parameter no definition.
    Tree* definition(int number) const;
    /// The whole array or matrix value of parameter `number` (the tree its
    /// symbol holds); null when there is none.
    Tree* symbol_tree(int number) const;
    /// Index of an array or matrix element: true with the truncated value
    /// when the index is known here; 1 when it uses a function argument
    /// outside a call.
    bool index_value(const Tree* index, int& value);
    RHSClass rhs_leaf(Tree* node);
    RHSClass rhs_special(Tree* node);
    /// A class stored in the innermost call frame of the argument's function;
    /// 0 when no frame matches.
    uint8_t frame_class(const Tree* argument) const;
    /// Classifies a user-function call: one frame of argument classes made by
    /// `argument_class`, then the body by `body_class`.
    uint8_t call_class(Tree* call, const std::function<uint8_t(Tree*)>& argument_class,
                       const std::function<uint8_t(Tree*)>& body_class);
    ValueClass value_binary(Tree* node, ValueClass basis);
    ValueClass value_complex(Tree* node, ValueClass basis);
    ValueClass value_vector(Tree* node, ValueClass basis);
    ValueClass value_special(Tree* node, ValueClass basis);
    [[noreturn]] void reject(const Tree* node, const char* heading, const char* message);
    bool coded_script() const;
    bool uses_regional_parameter(const Tree* tree) const;

    Modifier& m_;
    /// Parameters whose definitions are being classified: a definition that
    /// refers to itself is unclassifiable instead of endless.
    std::vector<int> open_params_;
};
