// The analyzer's searches and replacements by operator: first node of an
// operator, table references, varied parameters, replacement and relabelling
// of nodes, real and imaginary branches of complex expressions, shared nodes
// between trees, and the plane of an extrusion surface.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "control/PDEData.h"
#include "expr/Classifier.h"
#include "expr/Differentiator.h"
#include "expr/FitList.h"
#include "expr/Modifier.h"
#include "expr/ModifierDepth.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "expr/TreeScope.h"
#include "runtime/ThreadContext.h"
#include "expr/Parameter.h"

namespace {

/// Non-local operators whose item tree a search follows.
bool follows_item(TreeOp op) {
    // An operator listed here is searched through its item tree instead of its own operands; an
    // unlisted one is walked operand by operand.
    switch (op) {
        case TreeOp::fitfun:
        case TreeOp::SAVE:
        case TreeOp::LUMP:
        case TreeOp::globalmin:
        case TreeOp::globalmax:
        case TreeOp::gminspot:
        case TreeOp::gmaxspot:
        case TreeOp::timemin:
        case TreeOp::timemax:
        case TreeOp::tminspot:
        case TreeOp::tmaxspot:
        case TreeOp::volint:
        case TreeOp::surfint:
        case TreeOp::bdryint:
        case TreeOp::timeint:
        case TreeOp::jelem:
            return true;
        default:
            return false;
    }
}

// The first call with a number records it and returns false; a later call returns true. Searches
// ask before they enter a definition, so parameters that refer to each other in a ring still end
// the search.
bool seen_before(std::vector<int>& seen, int number) {
    if (std::find(seen.begin(), seen.end(), number) != seen.end()) return true;
    seen.push_back(number);
    return false;
}

/// The node takes every field of `from`, which is deleted alone; the node's
/// own operands have been freed.
void overwrite(Tree* node, Tree* from) {
    // Writing into the node instead of swapping pointers keeps its address, so the operand slot of
    // its parent stays valid.
    node->op = from->op;
    node->group = from->group;
    node->nleaf = from->nleaf;
    node->bitflags = from->bitflags;
    node->rhsclass = from->rhsclass;
    node->valclass = from->valclass;
    node->Xorder = from->Xorder;
    node->Torder = from->Torder;
    node->index = from->index;
    node->dc1 = from->dc1;
    node->dc2 = from->dc2;
    node->dc3 = from->dc3;
    node->du1 = from->du1;
    node->where = from->where;
    node->refname = from->refname;
    node->val = from->val;  // the whole value word, operand or number
    node->right = from->right;
    node->extra = from->extra;
    Tree::delete_node(from);
}

/// Gives the node a new operator; operands the new operator does not own
/// are freed, slots it newly owns start empty.
void relabel_node(Tree* node, TreeOp op) {
    // Going from two operands to one frees operand 2; going from none to two clears slots 1 and 2.
    // Clearing matters because the value word can hold a number, which a later walk would follow
    // as a pointer.
    const int before = node->nleaf;
    const int after = OpTable::leaves(op);
    for (int i = after + 1; i <= before; ++i) Free_Tree(&node->operand(i));
    for (int i = before + 1; i <= after; ++i) node->operand(i) = nullptr;
    Tree::set_op(node, op);
}

void collect(const Tree* tree, std::unordered_set<const Tree*>& nodes) {
    if (!tree) return;
    nodes.insert(tree);
    for (int i = 1; i <= tree->nleaf; ++i) collect(tree->operand(i), nodes);
}

// Tests a node before its operands, so the result is the topmost shared node on the first path
// that meets one.
const Tree* first_shared(const Tree* tree, const std::unordered_set<const Tree*>& nodes) {
    if (!tree) return nullptr;
    if (nodes.count(tree)) return tree;
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (const Tree* t = first_shared(tree->operand(i), nodes)) return t;
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Searches

Tree* Modifier::find_op(Tree* tree, TreeOp op) {
    // A fresh list per search: definitions visited by an earlier search are entered again.
    std::vector<int> seen;
    return find_op(tree, op, seen);
}

// Depth-first, the node itself before anything below it. The node found may lie outside the tree
// passed in, in a parameter definition or an item tree, so it need not belong to the caller's
// tree.
Tree* Modifier::find_op(Tree* tree, TreeOp op, std::vector<int>& seen) {
    if (!tree) return nullptr;
    DepthGuard guard(depth);
    // This test comes before parameters are followed, so a search for `param` itself stops at the
    // reference and does not enter the definition.
    if (tree->op == op) return tree;
    if (tree->op == TreeOp::param || tree->op == TreeOp::stageparam) {
        const class Parameter* t = table();
        // A definition searched once without a find has none the second time.
        if (!t || seen_before(seen, tree->index)) return nullptr;
        return find_op(t->get(tree->index, region), op, seen);
    }
    if (follows_item(tree->op)) {
        const PDEData* p = problem();
        // Items are noted with a negative sign because they share the list with parameters:
        // parameter 3 is stored as 3 and item 3 as -3, so neither hides the other.
        if (!p || !p->fits || seen_before(seen, -tree->index)) return nullptr;
        return find_op(p->fits->item_tree(tree->index, region, 0), op, seen);
    }
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (Tree* found = find_op(tree->operand(i), op, seen)) return found;
    }
    return nullptr;
}

// Reports the first table node alone. Null means either that no such node was reached or that
// there is no parameter table.
const TableReference* Modifier::find_table_ref(Tree* tree) {
    const Tree* node = find_op(tree, TreeOp::tableval);
    const class Parameter* t = table();
    return node && t ? t->table_reference(node->index) : nullptr;
}

Tree* Modifier::find_opix(Tree* tree, TreeOp op, int index) {
    std::vector<int> seen;
    return find_opix(tree, op, index, seen);
}

// Both operator and index must match. Unlike `find_op`, this search follows plain parameters but
// neither stage parameters nor item trees, and it looks definitions up for region 0 instead of the
// current region.
Tree* Modifier::find_opix(Tree* tree, TreeOp op, int index, std::vector<int>& seen) {
    if (!tree) return nullptr;
    DepthGuard guard(depth);
    if (tree->op == op && tree->index == index) return tree;
    if (tree->op == TreeOp::param) {
        const class Parameter* t = table();
        if (!t || seen_before(seen, tree->index)) return nullptr;
        return find_opix(t->get(tree->index, 0), op, index, seen);
    }
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (Tree* found = find_opix(tree->operand(i), op, index, seen)) return found;
    }
    return nullptr;
}

int Modifier::find_opix(const Tree* tree) {
    std::vector<int> seen;
    return find_opix(tree, seen);
}

// Gives the number of the first optimised parameter the tree depends on, directly or through other
// definitions, and 0 when there is none.
int Modifier::find_opix(const Tree* tree, std::vector<int>& seen) {
    if (!tree) return 0;
    DepthGuard guard(depth);
    if (tree->op == TreeOp::param) {
        const class Parameter* t = table();
        if (!t) return 0;
        // An optimised parameter is the answer itself, so its definition is not entered. One that
        // is not optimised is entered once through its record, without a region.
        if (t->record(tree->index).optimised) return tree->index;
        if (seen_before(seen, tree->index)) return 0;
        return find_opix(t->record(tree->index).definition, seen);
    }
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (const int found = find_opix(tree->operand(i), seen)) return found;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Replacement and relabelling

bool Modifier::replace_opix(Tree* tree, TreeOp op, int index, const Tree* replacement) {
    return replace_in(tree, op, index, replacement);
}

// Operands are handled before the node, so a copy just put in is not walked again: a replacement
// that contains the same operator and index does not grow without end. The result speaks of this
// node alone, not of replacements made below it.
bool Modifier::replace_in(Tree* tree, TreeOp op, int index, const Tree* replacement) {
    if (!tree) return false;
    DepthGuard guard(depth);
    for (int i = 1; i <= tree->nleaf; ++i) replace_in(tree->operand(i), op, index, replacement);
    if (tree->op != op || tree->index != index) return false;
    // Each match gets its own copy, so no nodes are shared. Copying before the operands are freed
    // also keeps the tree whole when the copy is null, and allows a replacement that lies among
    // those operands.
    Tree* fresh = Tree::copy(replacement);
    if (!fresh) return false;
    Tree::free_leaves(tree);
    overwrite(tree, fresh);
    return true;
}

// The common worker of three `substitute` forms. The root may be exchanged by the simplifier, so
// callers must go on with the returned pointer.
Tree* Modifier::relabel(Tree* tree, TreeOp op, TreeOp new_op, bool by_index, int index,
                        int new_index, const BString* name, bool simplify_others, bool set_index) {
    if (!tree) return tree;
    DepthGuard guard(depth);
    // Indices are compared by their low 16 bits: 65535 and -1 match, and so do 65537 and 1.
    const bool match = tree->op == op && (!by_index || static_cast<int16_t>(tree->index) ==
                                                           static_cast<int16_t>(index));
    if (match) {
        relabel_node(tree, new_op);
        if (set_index) {
            tree->index = new_index;
            tree->refname = name;
        }
        // Operands that the new operator keeps are not searched, so a match nested under another
        // match stays as it was.
        return tree;
    }
    for (int i = 1; i <= tree->nleaf; ++i) {
        Tree*& slot = tree->operand(i);
        slot =
            relabel(slot, op, new_op, by_index, index, new_index, name, simplify_others, set_index);
    }
    // Runs after the operands are done, so simplification works from the bottom up; a matched node
    // has already returned and is not simplified itself.
    return simplify_others ? simplify_node(tree) : tree;
}

// Changes nodes with this operator and index, gives them the new index and name, and leaves the
// rest unsimplified.
Tree* Modifier::substitute(Tree* tree, TreeOp op, int index, TreeOp new_op, int new_index,
                           const BString* name) {
    return relabel(tree, op, new_op, true, index, new_index, name, false, true);
}

// Changes the operator whatever the index, leaves index and name alone, and simplifies the nodes
// above.
Tree* Modifier::substitute(Tree* tree, TreeOp op, TreeOp new_op) {
    return relabel(tree, op, new_op, false, 0, 0, nullptr, true, false);
}

// Matches whatever the index too, but writes the new index and name and does not simplify.
Tree* Modifier::substitute(Tree* tree, TreeOp op, TreeOp new_op, int new_index,
                           const BString* name) {
    return relabel(tree, op, new_op, false, 0, new_index, name, false, true);
}

// Matching nodes turn into numbers in place, operands included. The nodes above are then
// simplified from the bottom up, so the result may have a different root.
Tree* Modifier::substitute(Tree* tree, TreeOp op, double value) {
    if (!tree) return tree;
    DepthGuard guard(depth);
    if (tree->op == op) {
        Tree::set_real(tree, value);
        return tree;
    }
    for (int i = 1; i <= tree->nleaf; ++i) {
        Tree*& slot = tree->operand(i);
        slot = substitute(slot, op, value);
    }
    return simplify_node(tree);
}

// The source tree stays untouched, and the caller owns the result.
Tree* Modifier::copy_substitute(const Tree* tree, TreeOp op, double value) {
    return substitute(Tree::copy(tree), op, value);
}

// ---------------------------------------------------------------------------
// Complex branches

Tree* Modifier::branch(Tree* tree, int keep) {
    // For `complexval(a, b)`, `keep` 1 leaves a and 2 leaves b. The operand kept is not searched
    // again, and a tree without such a node comes back as it was. The flag records that the tree
    // changed.
    if (!tree) return tree;
    DepthGuard guard(depth);
    if (tree->op == TreeOp::complexval) {
        simplify_changed = true;
        return Tree::take_leaf(tree, keep);
    }
    for (int i = 1; i <= tree->nleaf; ++i) {
        Tree*& slot = tree->operand(i);
        slot = branch(slot, keep);
    }
    return tree;
}

Tree* Modifier::real_branch(Tree* tree) {
    return branch(tree, 1);
}

Tree* Modifier::imag_branch(Tree* tree) {
    return branch(tree, 2);
}

// Resolves the outermost real or imaginary part on each path; the operand taken from it goes
// through `branch` and is not searched for further parts.
Tree* Modifier::complex_branch(Tree* tree) {
    if (!tree) return tree;
    DepthGuard guard(depth);
    if (tree->op == TreeOp::realpart || tree->op == TreeOp::imagpart) {
        // The operator is noted first, because the node is not to be used once `take_leaf` has
        // taken it apart.
        const bool real = tree->op == TreeOp::realpart;
        Tree* operand = Tree::take_leaf(tree, 1);
        return real ? real_branch(operand) : imag_branch(operand);
    }
    for (int i = 1; i <= tree->nleaf; ++i) {
        Tree*& slot = tree->operand(i);
        slot = complex_branch(slot);
    }
    return tree;
}

// ---------------------------------------------------------------------------
// Shared nodes

bool Modifier::crosslinked(const Tree* a, const Tree* b) {
    // Compares node addresses, not contents: two equal trees made by copying are not linked. The
    // result is the same whether or not there is an output stream for the report.
    if (!a || !b) return false;
    DepthGuard guard(depth);
    // One pass over each tree: the nodes of a, then the first node of b
    // among them.
    std::unordered_set<const Tree*> nodes;
    collect(a, nodes);
    const Tree* shared = first_shared(b, nodes);
    if (!shared) return false;
    FILE* out = current_context()->out;
    if (out) {
        std::fputs("\n\n=================\n", out);
        std::fprintf(out, "CROSS-LINKED treeS %p : %p\n", static_cast<const void*>(shared),
                     static_cast<const void*>(shared));
        const PDEData* p = problem();
        if (p && p->coded_text) {
            // Trees of a script with coded text are never listed.
            std::fputs("T1\nT2\n", out);
        } else {
            Tree::print_tree(shared, out, "T1");
            Tree::print_tree(shared, out, "T2");
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Extrusion planes

Tree* Modifier::planar_face(Tree*& face, Tree*& normal, Tree* relation) {
    // Consumes the relation, also on error. Both outputs are cleared first and set in the last
    // steps, so a caller that catches an exception finds them null.
    face = normal = nullptr;
    if (!relation) return nullptr;
    // A bare coordinate stands for the plane where it is zero, so z becomes z - 0 and the code
    // below meets a single form.
    if (relation->op == TreeOp::coordop) {
        Tree* sum = new Tree(TreeOp::subop);
        sum->where = relation->where;
        sum->left = relation;
        sum->right = new Tree(TreeOp::realzero);
        sum->right->where = relation->where;
        relation = sum;
    }
    if (relation->op != TreeOp::subop) {
        Tree* wrong = relation;
        try {
            Parse_Error(wrong, "Planar face required");
        } catch (...) {
            Free_Tree(&wrong);
            throw;
        }
    }
    const TextLoc where = relation->right ? relation->right->where : relation->where;
    Tree* f = relation;
    try {
        PDEData* p = problem();
        const Tree* left = relation->left;
        if (p && p->axis && left && left->op == TreeOp::coordop) {
            if (left->index == 4) Parse_Error(relation->right, "Planar face required");
            if (left->index == 5) {
                // The mark belongs to the tree, so it is read before `constize` reduces the angle
                // to a plain number.
                const bool degrees = relation->right->bitflags & TreeFlags::DEGREES;
                double angle = constize(relation->right, where);
                if (degrees) angle *= 0.017453292519943295;
                constexpr double pi = 3.14159265358979323846;
                int pc = p->metric.system == 7 ? 2 : 1;
                int qc = 3;
                const double e = 4.0 * std::fabs(angle) / pi;
                // `e` counts steps of 45 degrees. From 45 up to 135 and from 225 up to 315 the
                // tangent grows large or has a pole, so the coordinates trade places and the
                // complementary angle is used. For 60 degrees e is 1.33, the angle becomes 30, and
                // the plane is c1 - 0.577 * c3, the same as c3 = 1.732 * c1.
                if (e >= 1.0 && (e < 3.0 || (e >= 5.0 && e < 7.0))) {
                    angle = pi / 2 - angle;
                    std::swap(pc, qc);
                }
                BStringVector& names = p->coordinate_list;
                auto coordinate = [&names](int k) {
                    return new Tree(TreeOp::coordop, k, k <= names.count ? &names[k] : nullptr);
                };
                Tree* term = new Tree(TreeOp::mulop);
                term->left = coordinate(pc);
                term->right = new Tree(std::tan(angle));
                Tree* plane = new Tree(TreeOp::subop);
                plane->left = coordinate(qc);
                plane->right = term;
                // The relation is held by `f` until the new plane is complete, then `f` takes the
                // plane over.
                Free_Tree(&f);
                f = plane;
            }
        }
    } catch (...) {
        Free_Tree(&f);
        throw;
    }
    // The simplifier consumes and rebuilds the face: an error in it (a
    // quotient by zero) leaves the face in pieces, which the scope frees.
    TreeScope pieces;
    // These nodes were made before the scope opened, so without `adopt` an error would not free
    // them.
    f = pieces.adopt(f);
    // Both members keep these values after the call; a later `find_op` uses region 0 until it is
    // changed.
    region = 0;
    expand_functions = true;
    f = copy_params(f);
    f = simplify_node(f);
    // Simplifying may return another node, so the location saved earlier is put back.
    f->where = where;
    // The gradient: the derivatives of the face along the three space
    // coordinates.
    Differentiator differentiator(*this);
    // Still inside the scope: an exception here also frees the finished face.
    Tree* g = differentiator.gradient3(f);
    face = f;
    normal = g;
    return g;
}

// A surface is planar when its gradient is constant: 2x + 3y - z gives (2, 3, -1), while x * x
// leaves a derivative that still depends on x and is refused.
Tree* Modifier::plane_normal(const Tree* tree) {
    if (!tree) return nullptr;
    DepthGuard guard(depth);
    Differentiator differentiator(*this);
    Tree* c[3] = {};
    try {
        // Each derivative works on its own copy, so the input survives. Entries not yet reached
        // are null when the handler runs.
        for (int i = 0; i < 3; ++i) c[i] = differentiator.differentiate(Tree::copy(tree), i + 1);
    } catch (...) {
        for (Tree*& t : c) Free_Tree(&t);
        throw;
    }
    Tree* normal = new Tree(c[0], c[1], c[2]);
    normal->where = tree->where;
    // `find_op` also looks inside parameter definitions, so a coordinate hidden there is found.
    // The error names the input tree, as the normal is already freed.
    if (find_op(normal, TreeOp::coordop)) {
        Free_Tree(&normal);
        Parse_Error(tree, "Planar Surface Required");
    }
    return normal;
}
