// Field equations to weak forms: per region the source, the volume,
// surface and time weak forms, the upwind vectors, the moving-mesh terms,
// and the Jacobian of each with respect to the unknowns the equation's group
// solves for.

#include <algorithm>
#include <cstdio>
#include <string>

#include "containers/BVector.h"
#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "expr/EquationGroup.h"
#include "expr/Formulas.h"
#include "expr/FormulasWork.h"
#include "expr/TreeScope.h"
#include "expr/MeshRunLink.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "expr/Parameter.h"

namespace {

/// A size vector of one entry per slot, new entries -1; left alone when its
/// length already fits, so the sizes of an earlier stage stay.
void size_entries(LVector& sizes, int n) {
    if (sizes.length == n) return;
    // The old length is read before the resize so that only added entries get -1. Going from 2 to
    // 4 keeps entries 1 and 2 and sets 3 and 4; shrinking sets nothing.
    const int old = sizes.length;
    sizes.resize(n, n);
    for (int k = old + 1; k <= n; ++k) sizes[k] = -1;
}

void size_slots(treeVECTOR& slots, int n) {
    // With an unchanged count the trees of an earlier analysis stay for the moment. The region
    // loop then replaces or clears them slot by slot.
    if (slots.count != n) slots.resize(n, n);
}

void size_rows(treeVECTOR2D& rows, int n) {
    if (rows.count != n) rows.resize(n, n);
}

/// Unknown u is solved for by the equation's group.
bool solved_by_group(PDEData& p, const Equation& e, int u) {
    // Groups are numbered from 1. An equation without a valid group solves for nothing, so its
    // Jacobian loops skip every variable.
    if (e.group < 1 || static_cast<int>(e.group) > p.group_list.count) return false;
    const NVector& vars = p.group_list.at(static_cast<int>(e.group)).DoVars;
    return vars.find(u) > 0;
}

// The equation of a variable listed here gets no moving-frame term in `build_equations`.
bool is_mover(const PDEData& p, int v) {
    for (int c = 1; c <= 3; ++c)
        if (p.movers[c] == v) return true;
    return false;
}

// Records that equation variable v depends on unknown u. Row and column 0 stay unused, and the
// table grows when an index lies beyond it. Marks are only added here; `build_equations` is where
// the table is zeroed.
void set_coupling(PDEData& p, int v, int u) {
    if (v < 1 || u < 1) return;
    if (static_cast<int>(p.coupling.size()) <= v) p.coupling.resize(v + 1);
    std::vector<uint8_t>& row = p.coupling[v];
    if (static_cast<int>(row.size()) <= u) row.resize(u + 1, 0);
    row[u] = 1;
}

void push_unique(NVector& list, int u) {
    if (u > 0 && list.find(u) <= 0) list.push(u);
}

/// Parameters the tree refers to, ascending, into the list and into the
/// used-parameter set.
void record_params(PDEData& p, const Tree* tree, NVector& list) {
    Parameter* table = p.definitions;
    if (!table) return;
    std::vector<uint16_t> found;
    table->add_reference(tree, found);
    list.resize(0, static_cast<int>(found.size()));
    for (uint16_t k : found) list.push(k);
    table->add_reference(tree, table->references);
}

/// Empties the slots of region r, which this analysis skips: nothing of an
/// earlier analysis stays there.
void clear_region(Equation& e, int r) {
    // The count is checked first because some of these tables, such as those for time, motion and
    // upwinding, get their size only when a run needs them.
    for (treeVECTOR* v :
         {&e.lhs, &e.source, &e.space_galerkin, &e.surface_galerkin, &e.time_galerkin,
          &e.motion_term, &e.upwind_velocity, &e.upwind_diffusion})
        if (r <= v->count) v->set(r, nullptr);
    for (treeVECTOR2D* v : {&e.space_jacobian, &e.surface_jacobian, &e.time_jacobian,
                            &e.motion_space_jacobian, &e.motion_time_jacobian})
        if (r <= v->count) (*v)[r].release(true);
}

}  // namespace

// Each field equation is split, region by region, into a source, time terms and a steady rest. The
// order matters: `lagrangianize` stores the motion term that both `build_timedep` and
// `field_equation` subtract, and `field_equation` decides `upwinded`, which the stripping at the
// end of the loop body reads.
void Formulas::build_equations(bool debug) {
    PDEData& p = problem();
    const int nvars = p.variable_count;
    const int regions = formulas_region_count(p);
    const MeshRunLink& link = mesh_run_link();
    if (link.progress_start) link.progress_start("Analyze Equations", equations.count * regions);
    // The table is zeroed only when its shape does not fit, so marks from an earlier stage with
    // the same variables remain. Three variables need 4 rows of 4 entries, because index 0 is
    // unused.
    if (static_cast<int>(p.coupling.size()) != nvars + 1 ||
        (nvars > 0 && static_cast<int>(p.coupling[1].size()) != nvars + 1)) {
        p.coupling.assign(nvars + 1, std::vector<uint8_t>(nvars + 1, 0));
    }
    FormulasWork w(pde, 0);
    for (int i = 1; i <= equations.count; ++i) {
        Equation& e = equations.at(i);
        if (e.kind != 1) continue;
        const int v = e.variable;
        // This is only the starting assumption. `field_equation` withdraws it as soon as one
        // region turns out to contain a space derivative.
        e.point_equation = p.POINTEQS;
        // The correction for mesh motion is for equations written in a fixed frame. Lagrangian
        // runs and the equations of the movers themselves go without it.
        const bool moving_frame = p.MOVING && !p.lagrangian && !is_mover(p, v);
        size_slots(e.lhs, regions);
        size_slots(e.source, regions);
        size_slots(e.space_galerkin, regions);
        size_slots(e.surface_galerkin, regions);
        size_rows(e.space_jacobian, regions);
        size_rows(e.surface_jacobian, regions);
        if (p.MOVING) {
            size_slots(e.motion_term, regions);
            size_rows(e.motion_space_jacobian, regions);
            size_rows(e.motion_time_jacobian, regions);
        }
        size_entries(e.lhs_size, regions);
        size_entries(e.source_size, regions);
        size_entries(e.galerkin_size, regions);
        size_entries(e.surface_size, regions);
        e.jacobian_size.Resize(regions, regions);
        e.surface_jacobian_size.Resize(regions, regions);
        // Both lists collect unknowns over all regions of the equation, so they are emptied here,
        // before the region loop.
        e.space_coupled.resize(0, 0);
        e.time_coupled.resize(0, 0);
        record_params(p, e.tree, e.param_refs);

        for (int r = 1; r <= regions; ++r) {
            if (!formulas_included(p, r) || formulas_void(p, r)) {
                clear_region(e, r);
                continue;
            }
            w.at(r);
            NVector movers;
            const BStringVector& names = formulas_motion_lists(p, movers);
            Tree* t = nullptr;
            Tree* steady = nullptr;
            Tree* source = nullptr;
            {
                // An error in a step leaves the copy in pieces: the scope
                // frees them.
                TreeScope pieces;
                // a. The equation in the problem's volume measure.
                t = Tree::copy(e.tree);
                w.c.classify_value(t);
                // The measure is multiplied in before the tree is split, so the source, the time
                // terms and the steady part all carry the same factor.
                if (p.metric.family != 1 && p.metric.h123) {
                    t = w.simplify(formulas_binop(TreeOp::mulop, t, Tree::copy(p.metric.h123)));
                }
                // b. Definitions of the region.
                t = w.m.copy_params(t);
                if (p.MOVING) t = w.m.motion_convert(t, movers, names);
                t = w.simplify(t);
                t = w.m.complex_branch(t);
                w.c.classify_value(t);
                // Searching after the definitions are substituted also finds the non-local items
                // that enter only through a parameter.
                w.m.find_fits(p.equation_fits, t);
                w.c.classify_rhs(t);
                if (p.eigen) {
                    t = w.simplify(t);
                    w.c.classify_rhs(t);
                }
                // c. Solution-dependent terms apart from the source.
                t = w.m.segregate_rhs(t);
                t = w.simplify(t);
                // The left operand holds the terms that depend on the solution and the right one
                // the others. The right side moves across the equals sign, hence the negation:
                // dxx(u) + 5 leaves dxx(u) as the steady part and -5 as the source. The operands
                // are detached before the node is deleted, since both live on.
                if (t->op == TreeOp::kkkrhs) {
                    steady = t->left;
                    Tree* rest = t->right;
                    t->left = t->right = nullptr;
                    Tree::delete_node(t);
                    source = Tree::wrap(rest, TreeOp::negateop);
                } else if (t->rhsclass == RHSClass::Varex) {
                    // Every term depends on the solution, so the source is zero.
                    steady = t;
                    source = new Tree(TreeOp::realzero);
                } else {
                    // Nothing depends on the solution. Where the variable is active this is an
                    // error, reported at the place of the script's equation because t is already
                    // freed. Elsewhere the equation becomes 0 = 0 and the analysis goes on.
                    Free_Tree(&t);
                    if (formulas_active(p, v, r)) {
                        BString label;
                        if (const Domain* domain = formulas_domain(p))
                            domain->region_label_of(label, r);
                        else
                            label.assign(("Region " + std::to_string(r)).c_str());
                        const std::string text =
                            std::string("Equation is Empty in ") + label.c_str();
                        Parse_Error(e.tree ? e.tree->where : TextLoc(), text.c_str());
                    }
                    steady = new Tree(TreeOp::realzero);
                    source = new Tree(TreeOp::realzero);
                }
                // d. The source, integrated against the upwinded test function.
                source = w.m.expand_vecops(source);
                w.c.classify_rhs(source);
                source = w.d.differ_tree(source);
                if (p.eigen) Tree::unit_lambda(source);
                source = w.simplify(source);
                w.c.classify_value(source);
            }
            // The size is counted before the CSE pass and before the integral node is put on top,
            // so it covers the integrand alone.
            e.source_size[r] = Tree::count_nodes(source);
            common(source);
            e.source.set(
                r, Tree::wrap(source, TreeOp::integral, static_cast<int>(WeightKind::SumWate)));
            // e. The steady part apart from its time terms.
            {
                TreeScope pieces;  // as for the whole equation
                // This tree was made under the earlier scope, which has closed. The new scope
                // adopts it so that an error in the passes below still frees it.
                steady = w.simplify(pieces.adopt(steady));
                steady = w.m.expand_vecops(steady);
                if (p.MOVING) steady = w.m.motion_convert(steady, movers, names);
                steady = w.simplify(steady);
                w.c.classify_rhs(steady);
                steady = w.simplify(steady);
                if (p.axis) axialize_deriv(&steady);
                steady = w.m.dimensionalize(steady, p.dimension);
                w.c.classify_torder(steady);
                steady = w.m.segregate_torder(steady);
                steady = w.simplify(steady);
            }
            // Time terms and other terms both occur, with the time terms on the left. For dt(u) -
            // dxx(u), `time` becomes dt(u) and `steady` becomes -dxx(u).
            if (steady->op == TreeOp::kkktime) {
                Tree* time = steady->left;
                Tree* rest = steady->right;
                steady->left = steady->right = nullptr;
                Tree::delete_node(steady);
                steady = rest;
                // This has to come before `build_timedep`, which consumes the time tree;
                // `lagrangianize` only reads it.
                if (moving_frame) lagrangianize(e, time, r, debug);
                e.timedep = 1;
                build_timedep(e, time, r, debug);
            } else if (steady->Torder != 0) {
                // The whole remainder belongs to the time terms. The tree is handed over as
                // `time`, and a zero takes its place as the steady part.
                if (moving_frame) lagrangianize(e, steady, r, debug);
                e.timedep = 1;
                Tree* time = steady;
                steady = new Tree(0.0);
                build_timedep(e, time, r, debug);
            } else if (p.time_dependent) {
                // A time-dependent problem needs its time slots filled even for an equation
                // without time terms. The zero tree does that and also lets `build_timedep` flag
                // the zero time diagonal.
                Tree* zero = new Tree(0.0);
                w.c.classify_rhs(zero);
                build_timedep(e, zero, r, debug);
            }
            // f. The left side as analysed, then its weak forms.
            w.c.classify_torder(steady);
            // A copy is stored because `field_equation` consumes the steady tree.
            e.lhs.set(r, Tree::copy(steady));
            e.lhs_size[r] = Tree::count_nodes(steady);
            field_equation(e, steady, r, debug);
            // g. Without an upwind velocity the upwind weighting goes.
            if (!e.upwinded) {
                // The source was integrated with the combined weight before it was known whether
                // this region has an upwind velocity. Now that `field_equation` has settled
                // `upwinded`, the upwind share is taken out of every tree that may carry it.
                e.source[r] = w.m.strip_upwind(e.source[r]);
                e.space_galerkin[r] = w.m.strip_upwind(e.space_galerkin[r]);
                treeVECTOR& row = e.space_jacobian[r];
                for (int u = 1; u <= row.count; ++u) row[u] = w.m.strip_upwind(row[u]);
                if (e.timedep) {
                    if (r <= e.time_galerkin.count)
                        e.time_galerkin[r] = w.m.strip_upwind(e.time_galerkin[r]);
                    if (r <= e.time_jacobian.count) {
                        treeVECTOR& trow = e.time_jacobian[r];
                        for (int u = 1; u <= trow.count; ++u) trow[u] = w.m.strip_upwind(trow[u]);
                    }
                }
            }
            if (link.progress_step) link.progress_step(1);
        }
        // A zero diagonal only when both Jacobians are zero.
        if (p.time_dependent)
            e.zero_space_diagonal = (e.zero_space_diagonal && e.zero_time_diagonal) ? 1 : 0;
    }
    // Counting waits until all equations are done, because any region may still have cleared the
    // flag.
    int points = 0;
    for (int i = 1; i <= equations.count; ++i)
        if (equations.at(i).point_equation) ++points;
    p.point_equation_count = points;
}

// The Jacobians are taken from the volume form G before the motion term is subtracted from it.
// Each J therefore has the motion term's own Jacobian subtracted separately, which keeps J the
// derivative of the G that is finally stored.
void Formulas::field_equation(Equation& e, Tree* steady, int r, bool) {
    PDEData& p = problem();
    const int v = e.variable;
    const int nvars = p.variable_count;
    FormulasWork w(pde, r);
    const bool moving = p.MOVING && r <= e.motion_term.count && e.motion_term[r];
    if (moving) set_nonlinear(e);
    Tree* G = nullptr;
    Tree* N = nullptr;
    Tree* P0 = nullptr;
    Tree* P1 = nullptr;
    Tree* P2 = nullptr;
    const int order = build_galerkins(v, r, steady, G, N, P0, P1, P2, w.m);
    // One region with a space derivative is enough to make this a true field equation.
    if (order > 0) e.point_equation = 0;
    size_slots(e.space_jacobian[r], nvars);
    size_slots(e.surface_jacobian[r], nvars);
    size_entries(e.jacobian_size[r], nvars);
    size_entries(e.surface_jacobian_size[r], nvars);
    for (int u = 1; u <= nvars; ++u) {
        // Unknowns outside the equation's group get no Jacobian and no coupling mark.
        if (!solved_by_group(p, e, u)) continue;
        Tree* J = w.jacobian(G, u);
        if (moving && r <= e.motion_space_jacobian.count && u <= e.motion_space_jacobian[r].count &&
            e.motion_space_jacobian[r][u]) {
            J = w.simplify(
                formulas_binop(TreeOp::subop, J, Tree::copy(e.motion_space_jacobian[r][u])));
        }
        if (J && !formulas_zero(J)) set_coupling(p, v, u);
        // The derivative shows whether the equation is linear: 3*u gives 3, while u*u gives 2*u,
        // which still depends on the solution.
        if (w.c.classify_rhs(J) == RHSClass::Varex) set_nonlinear(e);
        w.c.classify_value(J);
        e.jacobian_size[r][u] = Tree::count_nodes(J);
        if (J && !e.conditional_warned) e.block_conditionals(J, w.m, "the Jacobian Matrix");
        common(J);
        e.space_jacobian[r].set(u, J);
        // The coupled list receives each unknown once, however many regions it appears in. The
        // diagonal counts as zero if its Jacobian vanishes in a region.
        if (J && !formulas_zero(J))
            push_unique(e.space_coupled, u);
        else if (u == v)
            e.zero_space_diagonal = 1;
        // The surface Jacobian can make the equation nonlinear, but it adds nothing to the
        // coupling table or the coupled list.
        Tree* K = w.jacobian(N, u);
        if (w.c.classify_rhs(K) == RHSClass::Varex) set_nonlinear(e);
        w.c.classify_value(K);
        e.surface_jacobian_size[r][u] = Tree::count_nodes(K);
        common(K);
        e.surface_jacobian[r].set(u, K);
    }
    if (moving) G = w.simplify(formulas_binop(TreeOp::subop, G, Tree::copy(e.motion_term[r])));
    w.c.classify_value(G);
    e.galerkin_size[r] = Tree::count_nodes(G);
    common(G);
    e.space_galerkin.set(r, G);
    w.c.classify_value(N);
    e.surface_size[r] = Tree::count_nodes(N);
    common(N);
    e.surface_galerkin.set(r, N);
    // The flag is reset for each region, so it speaks only for the region just analysed. In a
    // moving-mesh run it stays 0, and the upwind weighting is then stripped.
    e.upwinded = 0;
    if (p.UPWIND && !p.MOVING) build_upwind(e, P0, P1, P2, r);
    Free_Tree(&P0);
    Free_Tree(&P1);
    Free_Tree(&P2);
}

// Integration by parts in general form. For a term dxx(u) with test function w, the flux dx(u) is
// collected first; the volume then receives -dx(w)*dx(u) and the surface w*dx(u) times the normal
// component. Terms without a space derivative go straight into the volume.
int Formulas::build_galerkins(int, int, Tree* tree, Tree*& volume, Tree*& surface, Tree*& order0,
                              Tree*& order1, Tree*& order2, Modifier& m) {
    PDEData& p = problem();
    Simplifier s(m);
    Classifier c(m);
    Differentiator d(m);
    bool changed = false;
    volume = surface = order0 = order1 = order2 = nullptr;
    // The position is read now because the next steps consume the tree, and both the error message
    // and the new integral nodes need it.
    const TextLoc where = tree ? tree->where : TextLoc();
    // 1. Split by space order.
    Tree* P = m.pullup(tree);
    c.classify_rhs(P);
    const int order = c.classify_xorder(P);
    P = m.segregate_xorder(P);
    if (order > 2) {
        // The tree is freed before the error is raised, since nothing after the call would do it.
        Free_Tree(&P);
        char text[64];
        std::snprintf(text, sizeof text, "Vantrel cannot model equations of order %d", order);
        Parse_Error(where, text);
    }
    // 2. The parts.
    P = s.simplify(P, changed);
    Tree* parts[3] = {nullptr, nullptr, nullptr};  // orders 0, 1, 2
    // Mixed orders arrive in one node with order 2 on the left, order 1 on the right and order 0
    // in `extra`. For dxx(u) + dx(u) + u these are the three terms in that sequence.
    if (P && P->op == TreeOp::kkkord) {
        parts[2] = P->left;
        parts[1] = P->right;
        parts[0] = P->extra;
        P->left = P->right = P->extra = nullptr;
        Tree::delete_node(P);
    } else {
        // A tree of a single order goes whole into its slot. The clamp keeps the index within 0 to
        // 2, so an order below 0 counts as 0.
        parts[std::clamp(order, 0, 2)] = P;
    }
    // 3. The accumulators.
    Tree* G = new Tree(TreeOp::integral, static_cast<int>(WeightKind::SumWate));
    G->where = where;
    Tree* X[3];
    // There is one flux collector per space order, with one operand per coordinate. Keeping the
    // orders apart is what allows the check on order 0 further down.
    for (Tree*& x : X) x = new Tree(TreeOp::kkkxyz, where);
    Tree* U = nullptr;
    if (p.UPWIND) {
        U = new Tree(TreeOp::integral, static_cast<int>(WeightKind::UpWate));
        U->where = where;
    }
    // 4. Each part into the weak form.
    Tree** outs[3] = {&order0, &order1, &order2};
    for (int k = 0; k < 3; ++k) {
        Tree* part = parts[k];
        if (!part) continue;
        // A zero part is dropped and its output stays null, which `build_upwind` takes as no such
        // terms.
        if (formulas_zero(part)) {
            Free_Tree(&part);
            continue;
        }
        *outs[k] = Tree::copy(part);
        // This call takes the part, so the copy for the caller has to be made before it.
        m.galerkinize(part, G, X[k], U, p.FIRSTPARTS != 0);
    }
    // 5. Order-0 terms never give a flux.
    if (X[0]->left || X[0]->right || X[0]->extra) {
        Free_Tree(&G);
        Free_Tree(&U);
        for (Tree*& x : X) Free_Tree(&x);
        Exec_Error("ZERO-ORDER BODY TERMS!");
    }
    // 6. Simplified accumulators; the upwind terms join the volume.
    G = s.simplify(G, changed);
    for (int k = 1; k <= 2; ++k)
        for (int c = 1; c <= 3; ++c)
            if (Tree*& slot = X[k]->operand(c)) slot = s.simplify(slot, changed);
    if (U) {
        // With upwinding off U is null and the volume holds only G.
        U = s.simplify(U, changed);
        G = formulas_binop(TreeOp::addop, G, U);
    }
    // 7. Volume: minus the fluxes against the derivatives of the test function.
    Tree* V = formulas_binop(
        TreeOp::subop, G,
        m.combine_xyz(X[1], X[2], TreeOp::integral, static_cast<int>(WeightKind::BaseWate)));
    V = s.simplify(V, changed);
    V = d.differ_tree(V);
    V = s.simplify(V, changed);
    Tree::time_dots(V);
    volume = V;
    // 8. Surface: the fluxes against the boundary normal.
    Tree* S = m.combine_xyz(X[1], X[2], TreeOp::bintegral, 0);
    S = s.simplify(S, changed);
    S = d.differ_tree(S);
    S = s.simplify(S, changed);
    Tree::time_dots(S);
    surface = S;
    // The flux collectors can go only now, because the volume and the surface forms are both built
    // from them.
    for (Tree*& x : X) Free_Tree(&x);
    return order;
}

// The time terms pass through the same weak-form builder as the steady part, but only the volume
// form W is kept. The Jacobians follow from W, less the motion term's time Jacobian where a motion
// term exists.
void Formulas::build_timedep(Equation& e, Tree* time, int r, bool) {
    PDEData& p = problem();
    const int v = e.variable;
    const int regions = formulas_region_count(p);
    const int nvars = p.variable_count;
    const int nfield = formulas_field_count(p);
    FormulasWork w(pde, r);
    const bool moving = p.MOVING && !p.lagrangian && r <= e.motion_term.count && e.motion_term[r];
    // The time table gets its size at the first call for the equation. Code that also runs for
    // steady problems therefore checks the count before reading it.
    if (e.time_galerkin.count == 0) e.time_galerkin.resize(regions, regions);
    size_rows(e.time_jacobian, regions);
    size_slots(e.time_jacobian[r], nvars);
    Tree* W = nullptr;
    Tree* N = nullptr;
    Tree* P0 = nullptr;
    Tree* P1 = nullptr;
    Tree* P2 = nullptr;
    build_galerkins(v, r, w.m.pullup(time), W, N, P0, P1, P2, w.m);
    Free_Tree(&N);
    Free_Tree(&P0);
    Free_Tree(&P1);
    Free_Tree(&P2);
    // Only the field variables are visited here, whereas `field_equation` loops over all
    // variables.
    for (int u = 1; u <= nfield; ++u) {
        if (!solved_by_group(p, e, u)) continue;
        Tree* J = w.jacobian(W, u);
        if (moving && r <= e.motion_time_jacobian.count && u <= e.motion_time_jacobian[r].count &&
            e.motion_time_jacobian[r][u]) {
            J = formulas_binop(TreeOp::subop, J, Tree::copy(e.motion_time_jacobian[r][u]));
        }
        J = w.simplify(J);
        const RHSClass rhs = w.c.classify_rhs(J);
        if (J && !e.conditional_warned) e.block_conditionals(J, w.m, "the Time Jacobian");
        if (rhs == RHSClass::Varex) set_nonlinear(e);
        w.c.classify_value(J);
        common(J);
        e.time_jacobian[r].set(u, J);
        // Coupling through a time derivative counts like coupling in space, so an unknown that
        // occurs only in the time terms is marked as well.
        if (J && !formulas_zero(J)) {
            push_unique(e.time_coupled, u);
            set_coupling(p, v, u);
        } else if (u == v) {
            e.zero_time_diagonal = 1;
        }
    }
    Tree::time_dots(W);
    W = w.simplify(W);
    w.c.classify_value(W);
    common(W);
    e.time_galerkin.set(r, W);
}

namespace {

/// The `kkkxyz` node turned into a `vector` of `dimension` components.
Tree* to_vector(Tree* node, int dimension) {
    // Components past the problem's dimension are freed, the others move into the vector. In 2-D,
    // components 1 and 2 move and 3 is freed. Each slot is cleared afterwards so that deleting the
    // old node leaves the moved trees alone.
    const int n = std::clamp(dimension, 1, 3);
    Tree* vec = new Tree(TreeOp::vector);
    vec->where = node->where;
    for (int c = 1; c <= 3; ++c) {
        Tree*& slot = node->operand(c);
        if (c <= n) {
            vec->operand(c) = slot;
        } else {
            Free_Tree(&slot);
        }
        slot = nullptr;
    }
    vec->nleaf = static_cast<uint8_t>(n);
    Tree::delete_node(node);
    return vec;
}

/// Rewrites each present operand of a coordinate node.
template <typename F>
void each_operand(Tree* node, F f) {
    // Absent operands stay null and are not passed to f.
    for (int c = 1; c <= 3; ++c)
        if (Tree*& slot = node->operand(c)) slot = f(slot);
}

}  // namespace

// The velocity comes from the coefficients of the first derivatives of the equation's variable,
// the diffusion from those of the second. For 3*dx(u) the x component of the velocity is 3.
void Formulas::build_upwind(Equation& e, const Tree*, const Tree* P1, const Tree* P2, int r) {
    PDEData& p = problem();
    const int v = e.variable;
    const int regions = formulas_region_count(p);
    e.upwinded = 0;
    FormulasWork w(pde, r);
    if (P1) {
        Tree* V = new Tree(TreeOp::kkkxyz, P1->where);
        // The order parts belong to the caller, so the splitting works on a copy.
        Tree* q = Tree::copy(P1);
        w.c.classify_rhs(q);
        w.c.classify_xorder(q);
        w.m.segregate_coord(w.m.pullup(q), V, v, false);
        each_operand(V, [&w](Tree* t) { return w.simplify(w.d.differ_tree(w.simplify(t))); });
        for (int c = 1; c <= 3; ++c) {
            Tree*& slot = V->operand(c);
            if (!slot || !Tree::coefficient_of(slot, v, c, 0)) {
                Free_Tree(&slot);
                // A direction without a usable coefficient becomes an explicit zero, so the tests
                // and the vector below find a tree in all three slots.
                slot = new Tree(TreeOp::realzero);
            }
        }
        each_operand(V, [&w](Tree* t) { return w.simplify(t); });
        // With a zero velocity in every direction `upwinded` stays 0, and `build_equations` then
        // strips the upwind weighting.
        if (formulas_zero(V->left) && formulas_zero(V->right) && formulas_zero(V->extra)) {
            Free_Tree(&V);
        } else {
            V = to_vector(V, p.dimension);
            size_slots(e.upwind_velocity, regions);
            // The diffusion table is sized along with the velocity, so it exists even when the
            // equation has no second-order part.
            size_slots(e.upwind_diffusion, regions);
            w.c.classify_value(V);
            common(V);
            e.upwind_velocity.set(r, V);
            e.upwinded = 1;
        }
    }
    if (P2) {
        Tree* D = new Tree(TreeOp::kkkxyz, P2->where);
        Tree* q = Tree::copy(P2);
        w.c.classify_rhs(q);
        w.c.classify_xorder(q);
        w.m.segregate_coord(w.m.pullup(q), D, v, false);
        each_operand(D, [&w](Tree* t) { return w.simplify(w.d.differ_tree(w.simplify(t))); });
        for (int c = 1; c <= 3; ++c) {
            Tree*& slot = D->operand(c);
            if (slot) Tree::coefficient_of(slot, v, c, c);
            if (!slot) slot = new Tree(TreeOp::realzero);
        }
        each_operand(D, [&w](Tree* t) { return w.simplify(t); });
        {
            D = to_vector(D, p.dimension);
            size_slots(e.upwind_diffusion, regions);
            w.c.classify_value(D);
            common(D);
            // A diffusion alone does not set `upwinded`; only a velocity does.
            e.upwind_diffusion.set(r, D);
        }
    }
}
