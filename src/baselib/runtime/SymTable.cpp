/*
 * Keeps names in nested scopes, with one balanced tree per scope, so that an inner name hides an
 * outer one. A caller pushes a scope with `nest`, inserts nodes into the tree it returns, looks
 * names up through the stack and drops the scope with `unnest`, which destroys its nodes. Lookup
 * and insertion share one key order, so the name and hash of a linked node must not change.
 */
#include "runtime/SymTable.h"

#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"

namespace {

/// Order of a key against a node's: hash as unsigned first, then the names.
int compare_key(const BString& name, uint32_t hash, const SymNode* node) {
    if (hash != node->hash) return hash < node->hash ? -1 : 1;
    return name.compare(node->name);
}

/// Right subtree, then left, then the node. Recursion depth is the tree's
/// height, which the balance keeps near log2(n).
void delete_tree(SymNode* node) {
    if (!node) return;
    delete_tree(node->right);
    delete_tree(node->left);
    delete node;
}

void dump_tree(FILE* stream, const SymNode* node, int depth) {
    if (!node) return;
    std::fprintf(stream, "%8p hash=%8x  (%8p,%8p)%3d%2d  %8p|%s\n", static_cast<const void*>(node),
                 node->hash, static_cast<const void*>(node->left),
                 static_cast<const void*>(node->right), depth, node->balance,
                 static_cast<const void*>(node->name.text), node->name.c_str());
    dump_tree(stream, node->left, depth + 1);
    dump_tree(stream, node->right, depth + 1);
}

// These are the nonzero values of `SymNode::balance`. `insert` also uses them as the direction of
// descent, so a balance and a direction compare directly.
constexpr int8_t leans_left = 1;
constexpr int8_t leans_right = 2;

}  // namespace

// ------------------------------------------------------------ SymNode

SymNode::SymNode(const BString& name_in, uint32_t hash_in) : name(name_in), hash(hash_in) {}

SymNode::SymNode(const BString& name_in) : name(name_in), hash(name_in.hash()) {}

SymNode::~SymNode() = default;

// ------------------------------------------------------------ SymTable

SymTable::SymTable() : owner(thread_index()) {}

SymTable::~SymTable() {
    clear();
}

SymNode* SymTable::find(const BString& name, uint32_t hash) const {
    SymNode* node = root;
    while (node) {
        const int c = compare_key(name, hash, node);
        if (c == 0) return node;
        node = c < 0 ? node->left : node->right;
    }
    return nullptr;
}

// The node must be fresh: no children, balance 0 and not yet in this tree. A linked node would
// meet its own key on the way down and be deleted.
SymNode* SymTable::insert(SymNode* node) {
    if (!node) uncle("SYMTABLE INSERT OF A NULL NODE");
    if (!root) {
        root = node;
        return node;
    }
    // q: the last node on the path with a nonzero balance, where a rotation
    // may be needed; q_parent its parent (null when q is the root).
    SymNode* q = root;
    SymNode* q_parent = nullptr;
    SymNode* p = root;
    for (;;) {
        const int c = compare_key(node->name, node->hash, p);
        if (c == 0) {
            delete node;
            return p;
        }
        SymNode* child = c < 0 ? p->left : p->right;
        if (!child) {
            if (c < 0) {
                p->left = node;
            } else {
                p->right = node;
            }
            break;
        }
        if (child->balance != 0) {
            q = child;
            q_parent = p;
        }
        p = child;
    }

    const int8_t d = compare_key(node->name, node->hash, q) < 0 ? leans_left : leans_right;
    const int8_t opposite = d == leans_left ? leans_right : leans_left;
    SymNode* s = d == leans_left ? q->left : q->right;
    // Every node strictly between q and the new node had balance 0 and now
    // leans toward the new node.
    for (SymNode* r = s; r != node;) {
        if (compare_key(node->name, node->hash, r) < 0) {
            r->balance = leans_left;
            r = r->left;
        } else {
            r->balance = leans_right;
            r = r->right;
        }
    }

    // Here q is the root, since a lower q is picked for its nonzero balance. The whole tree grows
    // by one level and needs no rotation.
    if (q->balance == 0) {
        q->balance = d;
        return node;
    }
    // The new node filled the shorter side, so the height of q is unchanged and no ancestor needs
    // an update.
    if (q->balance == opposite) {
        q->balance = 0;
        return node;
    }

    SymNode* subtree_root;
    // q already leaned this way and is now two levels out. Hashes 1, 2, 3 inserted in turn arrive
    // with q = 1 and s = 2, and 2 becomes the root over 1 and 3.
    if (s->balance == d) {
        // Single rotation: s rises, q takes s's inner subtree.
        if (d == leans_left) {
            q->left = s->right;
            s->right = q;
        } else {
            q->right = s->left;
            s->left = q;
        }
        q->balance = 0;
        s->balance = 0;
        subtree_root = s;
    } else {
        // Double rotation: s's inner child rises above both.
        SymNode* r = d == leans_left ? s->right : s->left;
        // Hashes 1, 3, 2 arrive with q = 1, s = 3 and r = 2. r hands its subtrees to s and q
        // before it takes those two as children.
        if (d == leans_left) {
            s->right = r->left;
            r->left = s;
            q->left = r->right;
            r->right = q;
        } else {
            s->left = r->right;
            r->right = s;
            q->right = r->left;
            r->left = q;
        }
        // Whoever receives the shorter subtree of r ends up leaning away from it. With d left and
        // r leaning left, q takes the shorter right subtree and leans right, while s is level.
        q->balance = r->balance == d ? opposite : 0;
        s->balance = r->balance == opposite ? d : 0;
        r->balance = 0;
        subtree_root = r;
    }
    // The rotated subtree is as high as it was before the insertion, so just the link from above
    // changes.
    if (!q_parent) {
        root = subtree_root;
    } else if (q_parent->left == q) {
        q_parent->left = subtree_root;
    } else {
        q_parent->right = subtree_root;
    }
    return node;
}

void SymTable::clear() {
    delete_tree(root);
    root = nullptr;
}

void SymTable::dump(FILE* stream, int depth) const {
    if (!stream) return;
    dump_tree(stream, root, depth);
}

// ------------------------------------------------------------ symtab

symtab::symtab() : owner(thread_index()) {}

symtab::~symtab() {
    release(owns);
}

SymTable* symtab::nest() {
    TRACE_OWNER("symtab::nest", owner);
    if (top >= capacity) {
        // Keeps `grown` + 1 within 16 bits. The first growth goes from capacity 0 to 10 and
        // allocates 11 entries, because entry 0 holds no scope.
        if (capacity > UINT16_MAX - grow_step - 1) uncle("SYMTAB NESTING OVERFLOW");
        const int grown = capacity + grow_step;
        SymTable** bigger = new SymTable*[grown + 1]();
        for (int k = 0; k <= top; ++k) bigger[k] = scopes ? scopes[k] : nullptr;
        delete[] scopes;
        scopes = bigger;
        capacity = static_cast<uint16_t>(grown);
    }
    SymTable* scope = new SymTable();
    ++top;
    scopes[top] = scope;
    owns = true;
    return scope;
}

SymTable* symtab::unnest() {
    if (top == 0) return nullptr;
    delete scopes[top];
    scopes[top] = nullptr;
    --top;
    // A floor above the new top would hide the remaining scopes. With top and floor both 3, this
    // pop leaves top 2, so floor returns to 0 and `find` searches both.
    if (floor > top) floor = 0;
    return top > 0 ? scopes[top] : nullptr;
}

SymNode* symtab::find(const BString& name, uint32_t hash) const {
    const int lowest = floor > 1 ? floor : 1;
    for (int k = top; k >= lowest; --k) {
        if (SymNode* node = scopes[k]->find(name, hash)) return node;
    }
    return nullptr;
}

void symtab::release(bool free_nodes) {
    TRACE_OWNER("symtab::release", owner);
    if (top > 0 && !free_nodes) trap("SymTable release no-subfree is not implemented");
    for (int k = top; k >= 1; --k) {
        delete scopes[k];
        scopes[k] = nullptr;
    }
    delete[] scopes;
    scopes = nullptr;
    top = 0;
    capacity = 0;
}

void symtab::resize() {
    TRACE_OWNER("symtab::resize", owner);
    throw RTException("RESIZE SymTableNest", stop_exec);
}
