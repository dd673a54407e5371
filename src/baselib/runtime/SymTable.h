#pragma once
/// Scoped symbol table: one AVL tree of names per scope and a stack of
/// scopes searched from the innermost outwards.

#include <cstdint>
#include <cstdio>

#include "runtime/BString.h"
#include "runtime/ThreadContext.h"

/// One name in a scope's tree. Users derive from it to carry what the name
/// means; the tree needs only the key fields. Deleting a node releases its
/// name, never its children.
class SymNode {
public:
    SymNode* right = nullptr;  ///< Subtree of greater keys; owned by the table.
    SymNode* left = nullptr;   ///< Subtree of smaller keys; owned by the table.
    BString name;
    uint32_t hash = 0;
    /// 0 both subtrees of equal height, 1 the left one taller, 2 the right one.
    int8_t balance = 0;

    SymNode() = default;
    SymNode(const BString& name, uint32_t hash);
    /// Hash from `BString::hash` of the name.
    explicit SymNode(const BString& name);
    SymNode(const SymNode&) = delete;
    SymNode& operator=(const SymNode&) = delete;
    virtual ~SymNode();
};

/// One scope: an AVL tree keyed by the unsigned hash, then by the
/// length-first `BString::compare` of the names. Owns its nodes.
class SymTable {
public:
    SymNode* root = nullptr;  ///< Owned. Null when empty.
    int32_t owner = 0;        ///< Thread index of the creating thread.

    SymTable();
    SymTable(const SymTable&) = delete;
    SymTable& operator=(const SymTable&) = delete;
    /// Deletes every node.
    virtual ~SymTable();

    /// The node with that key, or null. O(log n) hash compares.
    SymNode* find(const BString& name, uint32_t hash) const;
    /// Takes ownership of a node made by the caller and returns the node that
    /// now holds its key: the node itself, or the one already present, in
    /// which case the new node is deleted. Callers continue with the result.
    SymNode* insert(SymNode* node);
    /// Deletes every node; the table is left empty.
    void clear();
    /// One line per node in pre-order, children at depth + 1.
    void dump(FILE* stream, int depth) const;
};

/// The stack of scopes; scope k sits at `scopes[k]` for k = 1..`top`.
class symtab {
public:
    /// Scopes added to `scopes` whenever it is full.
    static constexpr int grow_step = 10;

    uint16_t top = 0;
    uint16_t capacity = 0;
    /// The lowest scope `find` searches (0 or 1: all). A function header
    /// raises it to its argument scope so that argument names are new there.
    uint16_t floor = 0;
    bool owns = false;            ///< Set once a scope has been pushed.
    SymTable** scopes = nullptr;  ///< Owned, with its scopes. `capacity` + 1 entries.
    ThreadIndex owner = 0;        ///< Thread index of the creating thread.

    symtab();
    symtab(const symtab&) = delete;
    symtab& operator=(const symtab&) = delete;
    /// `release` (`owns`).
    ~symtab();

    /// Pushes a new empty scope and returns it.
    SymTable* nest();
    /// Deletes the innermost scope with its nodes; returns the scope now
    /// innermost, null when none is left (or none was there).
    SymTable* unnest();
    /// The node of the innermost scope that holds the key, or null.
    SymNode* find(const BString& name, uint32_t hash) const;
    /// Deletes every scope with its nodes. Keeping the nodes (free_nodes
    /// false) is not supported and fails unless the stack is empty.
    void release(bool free_nodes);
    /// Not supported: always throws.
    [[noreturn]] void resize();
};
