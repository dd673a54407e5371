#pragma once
/// A record of the expression-tree nodes made on one thread, for freeing what
/// a chain of tree transforms held when an error stopped it.

#include <cstddef>

class Tree;

/// Records the nodes made on this thread while it is open. When it closes
/// because an exception passes, it frees those still alive, node by node: a
/// chain of transforms that consumes and rebuilds its tree may stop anywhere,
/// and then only the nodes themselves say what was held. Closed normally it
/// frees nothing, and an enclosing scope takes over its record. Nodes made
/// for an owner that outlives the scope (a locked array, say) are made under
/// a `TreeScope::Outside`.
class TreeScope {
public:
    TreeScope();
    ~TreeScope();
    TreeScope(const TreeScope&) = delete;
    TreeScope& operator=(const TreeScope&) = delete;

    /// Nothing made while it is open is recorded by any scope.
    class Outside {
    public:
        Outside();
        ~Outside();
        Outside(const Outside&) = delete;
        Outside& operator=(const Outside&) = delete;

    private:
        TreeScope* saved_;
    };

    /// Records every node of a tree made before the scope opened, which a
    /// transform about to run will consume: on an error its pieces go too.
    /// The caller keeps no other pointer into it. Gives the tree back.
    Tree* adopt(Tree* tree);

    /// Live nodes recorded (for tests).
    std::size_t recorded() const;

private:
    friend class Tree;
    struct Record;
    Record* record_;
    TreeScope* outer_;             ///< The scope open when this one opened.
    TreeScope* recording_before_;  ///< Null when opened under an `Outside`.
    int exceptions_;
};
