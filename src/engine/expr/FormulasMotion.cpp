// Moving meshes and axial extrusion: the mesh-advection term of a time
// derivative on a moving mesh, and derivatives along R and PHI rewritten
// in the Cartesian coordinates of an axially extruded 3-D run.

#include <algorithm>

#include "control/PDEData.h"
#include "expr/Formulas.h"
#include "expr/FormulasWork.h"

void Formulas::lagrangianize(Equation& e, const Tree* time, int r, bool) {
    PDEData& p = problem();
    const int v = e.variable;
    const int regions = formulas_region_count(p);
    const int nvars = p.variable_count;
    FormulasWork w(pde, r);
    Tree* M = find_time_derivatives(Tree::copy(time), w.m);
    M = w.m.expand_vecops(M);
    w.c.classify_rhs(M);
    M = w.simplify(M);
    Tree* B = w.m.floatdt(Tree::copy(M), v, M);
    Free_Tree(&M);
    Tree* Q = w.simplify(Tree::wrap(B, TreeOp::integral, static_cast<int>(WeightKind::SumWate)));
    Q = w.d.differ_tree(Q);
    // The mesh velocity is evaluated as the mover's rate, like every time
    // derivative of a weak form.
    Tree::time_dots(Q);
    if (e.motion_term.count != regions) e.motion_term.resize(regions, regions);
    if (e.motion_space_jacobian.count != regions) e.motion_space_jacobian.resize(regions, regions);
    if (e.motion_time_jacobian.count != regions) e.motion_time_jacobian.resize(regions, regions);
    e.motion_term.set(r, Q);
    if (e.motion_space_jacobian[r].count != nvars) e.motion_space_jacobian[r].resize(nvars, nvars);
    if (e.motion_time_jacobian[r].count != nvars) e.motion_time_jacobian[r].resize(nvars, nvars);
    for (int u = 1; u <= nvars; ++u) {
        Tree* E = Tree::copy(Q);
        bool mover = false;
        for (int c = 1; c <= 3; ++c) mover = mover || p.movers[c] == u;
        if (mover) {
            // The term holds the mover's rate: its derivative carries the
            // rate's own factor, as every time Jacobian does.
            e.motion_time_jacobian[r].set(u, w.jacobian(E, u));
        } else {
            e.motion_space_jacobian[r].set(u, w.jacobian(E, u));
        }
        Free_Tree(&E);
    }
}

Tree* Formulas::find_time_derivatives(Tree* tree, Modifier& m) {
    if (!tree) return tree;
    if (tree->op == TreeOp::deriv && tree->dc1 == 6) {
        Tree* advection = mesh_advection(tree);
        Free_Tree(&tree);
        return advection;
    }
    for (int i = 1; i <= tree->nleaf; ++i)
        tree->operand(i) = find_time_derivatives(tree->operand(i), m);
    return tree;
}

Tree* Formulas::mesh_advection(const Tree* node) {
    PDEData& p = problem();
    const int n = std::clamp(p.dimension, 1, 3);
    // The dot product of the mesh velocity and the operand's gradient,
    // written out as its sum of products: the time terms evaluate scalars,
    // and a coordinate without a mover adds nothing.
    Tree* sum = nullptr;
    for (int c = 1; c <= n; ++c) {
        const int mover = p.movers[c];
        if (mover <= 0 || mover >= static_cast<int>(p.variables.size())) continue;
        // The mesh velocity is the rate of the mover, never its position: a
        // mesh at rest adds nothing.
        Tree* leaf = new Tree(TreeOp::varble, mover, &p.variables[mover].name);
        Tree* velocity = new Tree(TreeOp::deriv, node->where);
        velocity->dc1 = 6;
        velocity->left = leaf;
        Tree* slope = new Tree(TreeOp::deriv, node->where);
        slope->dc1 = static_cast<uint8_t>(c);
        slope->left = Tree::copy(node->left);
        Tree* term = formulas_binop(TreeOp::mulop, velocity, slope);
        sum = sum ? formulas_binop(TreeOp::addop, sum, term) : term;
    }
    return sum ? sum : new Tree(TreeOp::realzero);
}

namespace {

bool radial_or_angular(int c) {
    return c == 4 || c == 5;
}

/// A copy of the node differentiated along coordinate c in place of its
/// first derivative coordinate.
Tree* along(const Tree* node, int c) {
    Tree* t = Tree::copy(node);
    t->dc1 = static_cast<uint8_t>(c);
    return t;
}

}  // namespace

int Formulas::axialize_deriv(Tree** handle) {
    Tree* t = handle ? *handle : nullptr;
    if (!t) return 0;
    int count = 0;
    if (radial_or_angular(t->dc1) && radial_or_angular(t->dc2)) {
        Tree* outer = new Tree(TreeOp::deriv);
        outer->where = t->where;
        outer->dc1 = t->dc1;
        outer->left = t;
        t->dc1 = t->dc2;
        t->dc2 = 0;
        *handle = t = outer;
    }
    for (int i = 1; i <= t->nleaf; ++i) count += axialize_deriv(&t->operand(i));
    if (!radial_or_angular(t->dc1)) return count;
    PDEData& p = problem();
    const int a = p.metric.system == 8 ? 1 : 2;
    const int z = 3;
    Tree* result;
    if (t->dc1 == 5) {
        result = formulas_binop(TreeOp::subop,
                                formulas_binop(TreeOp::mulop, along(t, z), Tree::CoordTag(a)),
                                formulas_binop(TreeOp::mulop, along(t, a), Tree::CoordTag(z)));
    } else {
        Tree* zr = formulas_binop(TreeOp::divop, Tree::CoordTag(z), Tree::CoordTag(4));
        Tree* ar = formulas_binop(TreeOp::divop, Tree::CoordTag(a), Tree::CoordTag(4));
        result = formulas_binop(TreeOp::addop, formulas_binop(TreeOp::mulop, along(t, z), zr),
                                formulas_binop(TreeOp::mulop, along(t, a), ar));
    }
    Modifier& m = modifier();
    Simplifier s(m);
    Differentiator d(m);
    bool changed = false;
    result = s.simplify(d.differ_tree(result), changed);
    Free_Tree(handle);
    *handle = result;
    return count + 1;
}
