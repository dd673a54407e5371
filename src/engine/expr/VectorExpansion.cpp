// Expansion of the vector-calculus operators DIV, GRAD, CURL and DEL2 into
// Derivative, Vector and Tensor nodes with the scale factors of the problem's
// coordinate system, the derivative of a vector along a coordinate, and the
// passes that drop missing dimensions and check vector components.

#include <cstdio>

#include "control/PDEData.h"
#include "expr/Classifier.h"
#include "expr/CoordMetric.h"
#include "expr/Modifier.h"
#include "expr/ModifierDepth.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"

namespace {

bool has(const Tree* t, TreeOp op) {
    return t && t->op == op;
}

// Links both operands in without copying them, so a subtree needed in two places must be copied by
// the caller first.
Tree* binary(TreeOp op, Tree* l, Tree* r, const TextLoc& where) {
    Tree* t = new Tree(op);
    t->left = l;
    t->right = r;
    t->where = where;
    return t;
}

Tree* zero(const TextLoc& where) {
    Tree* t = new Tree(TreeOp::realzero);
    t->where = where;
    return t;
}

/// A Derivative node along coordinate i over x (taken).
Tree* d(int i, Tree* x) {
    Tree* t = Tree::wrap(x, TreeOp::deriv);
    t->dc1 = static_cast<uint8_t>(i);
    return t;
}

/// The metric of the problem when it is not Cartesian; null for the
/// Cartesian family (and without a problem), whose scale factors are all 1.
const CoordMetric* curvilinear(const PDEData* problem) {
    if (!problem || problem->metric.family <= 1) return nullptr;
    return &problem->metric;
}

/// A copy of a scale-factor tree; 1 when the metric has none.
Tree* factor(const Tree* h, const TextLoc& where) {
    if (h) return Tree::copy(h);
    Tree* one = new Tree(1.0);
    one->where = where;
    return one;
}

Tree* scale(const CoordMetric& m, int i) {
    return i == 1 ? m.h1 : i == 2 ? m.h2 : m.h3;
}

/// h·x for a non-Cartesian metric, x itself otherwise.
Tree* times(const Tree* h, Tree* x, const TextLoc& where, bool metric) {
    // Without a metric h is not looked at and no multiplication by 1 enters the tree. With one, a
    // null h still counts as 1.
    return metric ? binary(TreeOp::mulop, factor(h, where), x, where) : x;
}

/// Component i of a Vector, or 0 when it has none.
Tree* component(const Tree* v, int i, const TextLoc& where) {
    const Tree* c = v->leaf(i);
    return c ? Tree::copy(c) : zero(where);
}

}  // namespace

// The result need not be a Vector node, which is why callers test the operator again afterwards.
Tree* Modifier::vectorize(Tree* tree) {
    Simplifier simplifier(*this);
    return simplifier.vectorize(tree);
}

// The root itself may be replaced, so the caller must go on with the returned pointer and not the
// one it passed.
Tree* Modifier::expand_vecops(Tree* tree) {
    expand_in(tree);
    return tree;
}

// Works from the operands upwards and takes the parent's pointer by reference, so an expanded node
// can be replaced in place. By the time an outer operator is handled, its argument is already
// expanded: in DIV(GRAD(u)) the divergence finds the Vector that the gradient produced.
void Modifier::expand_in(Tree*& slot) {
    if (!slot) return;
    DepthGuard guard(depth);
    Tree* p = slot;
    switch (p->group) {
        case OpGroup::leafops:
            return;
        case OpGroup::unops:
        case OpGroup::integrops:
            expand_in(p->left);
            return;
        case OpGroup::binops:
            expand_in(p->left);
            expand_in(p->right);
            return;
        case OpGroup::derivops:
            expand_in(p->left);
            // The choices below depend on the operator at the top of the argument, so it is
            // simplified first.
            p->left = simplify_node(p->left);
            switch (p->op) {
                case TreeOp::vdiv:
                    slot = expand_vdiv(p);
                    return;
                case TreeOp::grad:
                    slot = expand_grad(p);
                    return;
                case TreeOp::vcurl: {
                    if (!has(p->left, TreeOp::vector)) p->left = vectorize(p->left);
                    // In two dimensions a scalar s is read as the vector (0, 0, s). Apart from
                    // scale factors its curl is then (d2 s, -d1 s, 0).
                    if (!has(p->left, TreeOp::vector) && dimension() == 2) {
                        Classifier classifier(*this);
                        if (classifier.classify_value(p->left) == ValueClass::Scalar) {
                            const TextLoc where = p->left->where;
                            Tree* v = new Tree(zero(where), zero(where), p->left);
                            v->where = where;
                            p->left = v;
                        }
                    }
                    if (!has(p->left, TreeOp::vector))
                        Parse_Error(p, "Curl requires vector argument");
                    slot = simplify_node(expand_vcurl(p));
                    return;
                }
                case TreeOp::del2:
                    if (has(p->left, TreeOp::vector)) {
                        slot = del2vec(p);
                        return;
                    }
                    // Del2 of a scalar is DIV(GRAD(s)). The node is relabelled as the gradient,
                    // expanded to a Vector, and that result is wrapped in a divergence that is
                    // expanded in turn.
                    Tree::set_op(p, TreeOp::grad);
                    slot = expand_vdiv(Tree::wrap(expand_grad(p), TreeOp::vdiv));
                    return;
                default:
                    return;
            }
        case OpGroup::complexops:
            if (p->op == TreeOp::complex0) return;
            expand_in(p->left);
            if (p->nleaf >= 2) expand_in(p->right);
            return;
        case OpGroup::vectorops:
            if (p->op == TreeOp::nullvector || p->op == TreeOp::unormop) return;
            for (int i = 1; i <= p->nleaf; ++i) expand_in(p->operand(i));
            switch (p->op) {
                case TreeOp::vdot:
                case TreeOp::vcross:
                    p->left = vectorize(p->left);
                    p->right = vectorize(p->right);
                    // Simplifying may return another node, so the result goes back through the
                    // slot. The length and component operators below keep their node and only have
                    // the argument vectorized.
                    slot = simplify_node(p);
                    return;
                case TreeOp::vecleng:
                case TreeOp::vecleng2:
                case TreeOp::vncomp:
                case TreeOp::vtcomp:
                    p->left = vectorize(p->left);
                    return;
                default:
                    return;
            }
        case OpGroup::weirdops:
            switch (p->op) {
                case TreeOp::pointval:
                case TreeOp::movepoint:
                case TreeOp::nodexyz:
                case TreeOp::function:
                case TreeOp::cylspec:
                case TreeOp::bxposop:
                case TreeOp::byposop:
                case TreeOp::bzposop:
                    // These nodes stay as they are, and their operands are not visited.
                    return;
                case TreeOp::ifthen:
                case TreeOp::swageif:
                case TreeOp::rampif:
                case TreeOp::floorop:
                case TreeOp::ceilop:
                case TreeOp::sumop:
                    expand_in(p->extra);
                    expand_in(p->left);
                    expand_in(p->right);
                    return;
                case TreeOp::fuzzop:
                case TreeOp::fuzzdif:
                case TreeOp::evalop:
                    expand_in(p->left);
                    return;
                default:
                    break;
            }
            // Special operators not listed above end in the same trap as an unknown group.
            [[fallthrough]];
        default: {
            FILE* out = current_context()->out;
            if (out) std::fputs("TRAP ILLEGAL EXPAND_VECOPS\n", out);
            Tree::illegal_op(p, "Expression Analyzer");
        }
    }
}

// ---------------------------------------------------------------------------
// Gradient, divergence, curl, Del2

Tree* Modifier::expand_grad(Tree* node) {
    if (!node || node->op != TreeOp::grad) Parse_Error(node, "ILLEGAL EXPAND_GRAD");
    if (dimension() == 0) Exec_Error("NULL DIMENSION");
    DepthGuard guard(depth);
    // Only an argument whose top node is already a Vector takes the tensor route; anything else is
    // differentiated as a scalar.
    return has(node->left, TreeOp::vector) ? grad_of_vector(node) : grad_of_scalar(node);
}

// Row i of the resulting Tensor is the derivative of the whole vector along coordinate i, divided
// by scale factor i. Going through dervec_shell brings in the change of the unit vectors as well
// as that of the components.
Tree* Modifier::grad_of_vector(Tree* node) {
    const CoordMetric* m = curvilinear(problem());
    Tree* s = node->left;
    node->left = nullptr;
    Tree* rows[3] = {};
    rows[0] = dervec_shell(Tree::copy(s), 1);
    rows[1] = dervec_shell(Tree::copy(s), 2);
    // The last row uses up the original, so both copies have to be made before this call.
    rows[2] = dervec_shell(s, 3);
    for (int i = 1; i <= 3; ++i) {
        Tree*& row = rows[i - 1];
        // dervec_shell simplifies its result, so a row may no longer be a Vector with components
        // to divide.
        if (m && has(row, TreeOp::vector)) {
            for (int j = 1; j <= row->nleaf; ++j) {
                Tree*& c = row->operand(j);
                c = binary(TreeOp::divop, c, factor(scale(*m, i), row->where), row->where);
            }
        }
        row = simplify_node(row);
    }
    Tree::set_op(node, TreeOp::tensor);
    node->dc1 = node->dc2 = node->dc3 = node->du1 = 0;
    node->left = rows[0];
    node->right = rows[1];
    node->extra = rows[2];
    return simplify_node(node);
}

Tree* Modifier::grad_of_scalar(Tree* node) {
    const PDEData* p = problem();
    const CoordMetric* m = curvilinear(p);
    const TextLoc where = node->where;
    Tree* s = node->left;
    // The entries are built from left to right. The first takes s itself, and s still points to
    // the bare operand below that derivative, so the copies hold the operand and not d1 of it.
    Tree* g[3] = {d(1, s), d(2, Tree::copy(s)), d(3, Tree::copy(s))};
    if (p && p->embedded_surface) {
        // The projection onto the surface: g − N (N·g).
        static constexpr TreeOp normal[] = {TreeOp::unormx, TreeOp::unormy, TreeOp::unormz};
        auto n = [&](int i) {
            Tree* t = new Tree(normal[i]);
            t->where = where;
            return t;
        };
        // Uses copies of the derivatives because the originals stay in the components. With N =
        // (0, 0, 1) and g = (a, b, c) the product is c, and the projected gradient becomes (a, b,
        // 0).
        Tree* dot =
            binary(TreeOp::addop,
                   binary(TreeOp::addop, binary(TreeOp::mulop, n(0), Tree::copy(g[0]), where),
                          binary(TreeOp::mulop, n(1), Tree::copy(g[1]), where), where),
                   binary(TreeOp::mulop, n(2), Tree::copy(g[2]), where), where);
        for (int i = 0; i < 3; ++i) {
            // The first two components get copies of the product and the last takes the tree
            // itself, so it has one owner.
            Tree* along = binary(TreeOp::mulop, n(i), i == 2 ? dot : Tree::copy(dot), where);
            g[i] = binary(TreeOp::subop, g[i], along, where);
        }
    }
    Tree::set_op(node, TreeOp::vector);
    node->dc1 = node->dc2 = node->dc3 = node->du1 = 0;
    node->left = g[0];
    node->right = g[1];
    node->extra = g[2];
    if (p && p->embedded_surface && !p->coded_text) {
        FILE* out = current_context()->out;
        if (out) Tree::print_tree(node, out, "EMBED GRAD");
    }
    // Component i of the gradient is di(s) / hi. The division comes after the projection, which
    // works on the plain derivatives.
    if (m) {
        for (int i = 1; i <= 3; ++i) {
            Tree*& c = node->operand(i);
            c = binary(TreeOp::divop, c, factor(scale(*m, i), where), where);
        }
    }
    return simplify_node(node);
}

// Builds (d1(h23 A1) + d2(h13 A2) + d3(h12 A3)) / h123, which without a metric is just the sum of
// the three derivatives. For a Tensor the Ai are its rows, so the result is again a vector.
Tree* Modifier::expand_vdiv(Tree* node) {
    DepthGuard guard(depth);
    if (!has(node->left, TreeOp::vector) && !has(node->left, TreeOp::tensor))
        node->left = vectorize(node->left);
    Tree* a = node->left;
    if (!has(a, TreeOp::vector) && !has(a, TreeOp::tensor))
        Parse_Error(a ? a : node, "Divergence requires a Vector argument");
    if (a->op == TreeOp::vector && a->nleaf != 3) Parse_Error(node, "deficient vector dimension");
    const CoordMetric* m = curvilinear(problem());
    const TextLoc where = node->where;
    Tree* parts[3] = {};
    const Tree* h[3] = {m ? m->h23 : nullptr, m ? m->h13 : nullptr, m ? m->h12 : nullptr};
    for (int i = 1; i <= 3; ++i) {
        Tree* x = a->leaf(i);
        // Detaches the component, which moves into the new sum and must not go away with the node
        // when that is freed below.
        a->operand(i) = nullptr;
        if (!x) x = zero(where);
        x = times(h[i - 1], x, where, m != nullptr);
        if (a->op == TreeOp::tensor) {
            // Each row, scaled, is a vector whose derivative turns with the
            // unit vectors.
            parts[i - 1] = dervec_shell(m ? vectorize(x) : x, i);
        } else {
            parts[i - 1] = d(i, x);
        }
    }
    Free_Tree(&node);
    Tree* sum =
        binary(TreeOp::addop, parts[0], binary(TreeOp::addop, parts[1], parts[2], where), where);
    if (m) sum = binary(TreeOp::divop, sum, factor(m->h123, where), where);
    return simplify_node(sum);
}

// Component 3 is h3 (d1(h2 A2) - d2(h1 A1)) / h123, and the other two follow by rotating the
// indices. A vector of two components has only this third one, so its curl is returned as a
// scalar.
Tree* Modifier::expand_vcurl(Tree* node) {
    DepthGuard guard(depth);
    Tree* a = node->left;
    if (!has(a, TreeOp::vector)) return node;
    const CoordMetric* m = curvilinear(problem());
    const TextLoc where = node->where;
    const int n = a->nleaf;
    // A single component gives no pair to subtract, so the curl is 0.
    if (n == 1) {
        Tree::set_real(node, 0.0);
        return node;
    }
    if (n < 1 || n > 3) Exec_Error("BAD METRIC");
    const Tree* h1 = m ? m->h1 : nullptr;
    const Tree* h2 = m ? m->h2 : nullptr;
    const Tree* h3 = m ? m->h3 : nullptr;
    const bool metric = m != nullptr;
    // di(h·Aj) with a copy of the component.
    auto term = [&](int i, const Tree* h, int j) {
        return d(i, times(h, component(a, j, where), where, metric));
    };
    // Forms di(hj Aj) - dk(hl Al), multiplied by the outer factor when there is a metric. The
    // division by h123 is left to the code below.
    auto difference = [&](int i, const Tree* hj, int j, int k, const Tree* hl, int l,
                          const Tree* outer) {
        Tree* t = binary(TreeOp::subop, term(i, hj, j), term(k, hl, l), where);
        return metric ? binary(TreeOp::mulop, factor(outer, where), t, where) : t;
    };
    Tree* result = nullptr;
    if (n == 2) {
        result = difference(1, h2, 2, 2, h1, 1, h3);
        if (metric) result = binary(TreeOp::divop, result, factor(m->h123, where), where);
    } else {
        Tree* c[3] = {difference(2, h3, 3, 3, h2, 2, h1), difference(3, h1, 1, 1, h3, 3, h2),
                      difference(1, h2, 2, 2, h1, 1, h3)};
        if (metric) {
            for (Tree*& t : c) t = binary(TreeOp::divop, t, factor(m->h123, where), where);
        }
        result = new Tree(c[0], c[1], c[2]);
        result->where = where;
    }
    // The original components were only copied, so the node can go with its whole argument.
    Free_Tree(&node);
    return simplify_node(result);
}

Tree* Modifier::del2vec(Tree* node) {
    DepthGuard guard(depth);
    Tree* a = node->left;
    if (!has(a, TreeOp::vector)) return node;
    if (!curvilinear(problem())) {
        // Del2 of each component; each is a scalar Del2, expanded at once.
        node->left = nullptr;
        // The Del2 node serves the first component and shallow copies serve the rest, turning DEL2
        // of (u, v) into (DEL2 u, DEL2 v). Its argument was cleared beforehand so that the copies
        // do not point at the vector.
        Tree* c[3] = {node, nullptr, nullptr};
        for (int i = 2; i <= a->nleaf; ++i) c[i - 1] = Tree::shallow_copy(node);
        for (int i = 1; i <= a->nleaf; ++i) {
            c[i - 1]->left = a->operand(i);
            a->operand(i) = c[i - 1];
        }
        for (int i = 1; i <= a->nleaf; ++i) expand_in(a->operand(i));
        return simplify_node(a);
    }
    // Where unit vectors change with position, Del2 does not act on each component alone. The node
    // becomes DIV(GRAD(A)), whose gradient expands to a Tensor before the divergence is taken.
    Tree::set_op(node, TreeOp::grad);
    return expand_vecops(Tree::wrap(node, TreeOp::vdiv));
}

// ---------------------------------------------------------------------------
// Vector derivatives

Tree* Modifier::dervec_shell(Tree* tree, int coordinate) {
    return dervec(d(coordinate, tree));
}

// Moves a derivative inside a Vector, giving (di A1, di A2, di A3), and adds the terms from unit
// vectors that change along the coordinate. A null vector comes back as itself, and an argument of
// another kind keeps its ordinary Derivative node.
Tree* Modifier::dervec(Tree* node) {
    if (!node || node->op != TreeOp::deriv) Parse_Error(node, "ILLEGAL DERVEC");
    DepthGuard guard(depth);
    Tree* a = node->left;
    if (has(a, TreeOp::nullvector)) return Tree::take_leaf(node, 1);
    if (!has(a, TreeOp::vector)) return node;
    const CoordMetric* m = curvilinear(problem());
    // With codes (1, 2, 3) the inner node gets (2, 3, 0) and the outer one keeps 1. Without a
    // metric no splitting is needed, since the unit vectors are constant and all codes can move
    // onto the components together.
    if (m && (node->dc2 || node->dc3)) {
        // A repeated derivative: the earlier ones first, each with the
        // turning of the unit vectors.
        Tree* inner = Tree::shallow_copy(node);
        inner->dc1 = node->dc2;
        inner->dc2 = node->dc3;
        inner->dc3 = 0;
        node->dc2 = node->dc3 = 0;
        node->left = dervec(inner);
        return dervec(node);
    }
    const int i = node->dc1;
    const TextLoc where = node->where;
    const bool turning = m && i >= 1 && i <= 3 && m->varies[i];
    Tree* original[3] = {};
    if (turning) {
        // The extra terms need the components undifferentiated, so they are copied before the loop
        // below puts them under derivatives.
        for (int j = 1; j <= 3; ++j) original[j - 1] = component(a, j, where);
    }
    // The turning terms always form three components, so a shorter vector is filled with zeros to
    // match them.
    if (m) {
        for (int j = a->nleaf + 1; j <= 3; ++j) a->operand(j) = zero(where);
        a->nleaf = 3;
    }
    node->left = nullptr;
    for (int j = 1; j <= a->nleaf; ++j) {
        // The first component reuses the node, and the others get shallow copies that carry the
        // same coordinate codes.
        Tree* dj = j == 1 ? node : Tree::shallow_copy(node);
        dj->left = a->operand(j);
        a->operand(j) = dj;
    }
    Tree* result = a;
    if (turning) {
        Tree* terms = nullptr;
        // Product rule: to the differentiated components this adds each Aj times the derivative of
        // its unit vector, D[j][i]. In polar coordinates, differentiating (A1, A2) along the angle
        // gives (dA1 - A2, dA2 + A1). Running j downwards nests the sum as t1 + (t2 + t3).
        for (int j = 3; j >= 1; --j) {
            const Tree* table = m->D[j][i];
            // A null table entry means that this unit vector does not change along i, so the
            // unused copy is freed and the term is 0.
            Tree* t = table ? binary(TreeOp::mulop, original[j - 1], Tree::copy(table), where)
                            : (Free_Tree(&original[j - 1]), zero(where));
            terms = terms ? binary(TreeOp::addop, t, terms, where) : t;
        }
        result = binary(TreeOp::addop, a, terms, where);
    }
    return simplify_node(result);
}

// ---------------------------------------------------------------------------
// Checks and dimensions

void Modifier::check_vectors(Tree* tree) {
    if (!tree) return;
    DepthGuard guard(depth);
    if (tree->op == TreeOp::vector) {
        for (int i = 1; i <= tree->nleaf; ++i) {
            const Tree* c = tree->operand(i);
            if (c && c->valclass != ValueClass::Scalar)
                Parse_Error(tree, "a vector must have scalar components");
        }
        return;
    }
    for (int i = 1; i <= tree->nleaf; ++i) check_vectors(tree->operand(i));
}

Tree* Modifier::dimensionalize(Tree* tree, int n) {
    dimension_in(tree, n);
    return tree;
}

void Modifier::dimension_in(Tree*& slot, int n) {
    if (!slot) return;
    DepthGuard guard(depth);
    Tree* p = slot;
    // With n = 1 the coordinate codes 2 and 3 are missing, with n = 2 only code 3, and with n = 3
    // none.
    auto missing = [n](int code) { return n == 1 ? code == 2 || code == 3 : n == 2 && code == 3; };
    if ((p->op == TreeOp::varble || p->op == TreeOp::deriv) &&
        (missing(p->dc1) || missing(p->dc2))) {
        // Nothing varies along a missing coordinate, so a derivative there is 0. The node is
        // changed in place and the parent's pointer stays valid.
        Tree::set_real(p, 0.0);
        return;
    }
    if (p->op == TreeOp::vector && p->nleaf > n) {
        slot = Tree::take_leaf(p, 3);
        return;
    }
    for (int i = 1; i <= p->nleaf; ++i) dimension_in(p->operand(i), n);
}
