// The analysed trees that are not field weak forms: the spatial and time
// parts of GLOBAL VARIABLE equations with their Jacobians, the per-region
// Jacobians of CONSTRAINTS, and the per-region INITIAL VALUES.

#include <cstdio>

#include "containers/BVector.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "expr/Formulas.h"
#include "expr/FormulasWork.h"
#include "expr/TreeScope.h"
#include "runtime/ParseError.h"
#include "runtime/BStringVector.h"
#include "runtime/ThreadContext.h"
#include "expr/Parameter.h"

namespace {

constexpr const char* globals_banner =
    "\n========================================================\n     GLOBAL "
    "VARIABLES\n========================================================\n";
constexpr const char* constraints_banner =
    "\n========================================================\n     "
    "CONSTRAINTS\n========================================================\n";

/// The debug file of the thread that runs the analysis.
void debug_text(const char* text) {
    ThreadContext* ctx = current_context();
    if (ctx && ctx->out) std::fputs(text, ctx->out);
}

/// The timing line of a step when -TM is on.
void timing(const char* format, int32_t start) {
    // The start argument is a reading of timer_ms(0). Passing it back to timer_ms gives the number
    // that the format's %d prints.
    if (!process_switches().timing) return;
    ThreadContext* ctx = current_context();
    if (ctx && ctx->out) std::fprintf(ctx->out, format, GlobalData::timer_ms(start));
}

/// The parameters the tree uses join the used-parameter set.
void note_params(PDEData& p, const Tree* tree) {
    // The set lives in the parameter table itself. A problem without a table has no set to fill.
    if (class Parameter* table = p.definitions) table->add_reference(tree, table->references);
}

void size_slots(treeVECTOR& slots, int n) {
    // A list that already has the right size is left alone. build_globals relies on this, because
    // it sizes the same global row again for every region.
    if (slots.count != n) slots.resize(n, n);
}

void size_rows(treeVECTOR2D& rows, int n) {
    if (rows.count != n) rows.resize(n, n);
}

/// Takes operand k of a split node and frees the rest of the node.
Tree* split_part(Tree* node, Tree*& other) {
    // Both operands are detached before the node is deleted, so they outlive it and belong to the
    // caller: the left one as the result, the right one through other.
    Tree* first = node->left;
    other = node->right;
    node->left = node->right = nullptr;
    Tree::delete_node(node);
    return first;
}

/// Turns the problem's integral-expansion switch on for the scope and off
/// on every way out of it.
class IntegralExpansion {
public:
    // The destructor sets the switch to false instead of restoring an earlier value, so two of
    // these scopes must not be nested: the inner one would switch expansion off for the rest of
    // the outer one.
    explicit IntegralExpansion(PDEData& p) : p_(p) { p_.expand_integrals = true; }
    ~IntegralExpansion() { p_.expand_integrals = false; }
    IntegralExpansion(const IntegralExpansion&) = delete;
    IntegralExpansion& operator=(const IntegralExpansion&) = delete;

private:
    PDEData& p_;
};

}  // namespace

// Splits each equation of kind 2 into a solution-free part, a time part and a spatial rest. The
// time part goes to global_timedep, which takes over the tree. The other two are added together,
// stored on the equation, and differentiated region by region with respect to every variable.
void Formulas::build_globals(bool debug) {
    PDEData& p = problem();
    const int32_t start = GlobalData::timer_ms(0);
    const int nvars = p.variable_count;
    const int nfields = formulas_field_count(p);
    // Field variables are numbered first and globals follow. With 5 variables of which 3 are
    // fields, variable 4 is global number 1.
    const int nglobals = nvars - nfields;
    const int regions = formulas_region_count(p);
    FormulasWork w(pde, 0);
    IntegralExpansion expansion(p);
    bool first = true;
    for (int i = 1; i <= equations.count; ++i) {
        Equation& e = equations.at(i);
        if (e.kind != 2) continue;
        if (debug && first) debug_text(globals_banner);
        first = false;
        const int g = e.variable - nfields;
        e.pde = pde;
        // b. The equation with the problem's definitions.
        w.at(0);
        Tree* T = w.m.copy_params(Tree::copy(e.tree));
        T = formulas_motion_convert(p, w.m, T);
        // The script's own tree is used here, because in T the parameters have already been
        // replaced by their definitions.
        note_params(p, e.tree);
        w.c.classify_rhs(T);
        w.c.classify_value(T);
        // c. The solution-free part keeps its sign.
        T = w.simplify(w.m.segregate_rhs(T));
        Tree* solution = T;
        Tree* free_part = nullptr;
        // A kkkrhs root carries the solution part on the left and the solution-free part on the
        // right. With another root the whole equation is the solution part, and a zero leaf stands
        // in for the other so that the sums below need no special case.
        if (T->op == TreeOp::kkkrhs) {
            Tree* rest = nullptr;
            solution = split_part(T, rest);
            free_part = w.m.expand_vecops(rest);
        } else {
            free_part = new Tree(TreeOp::realzero);
        }
        // d. Time terms apart.
        w.c.classify_torder(solution);
        Tree* U = w.simplify(w.m.segregate_torder(solution));
        Tree* spatial = nullptr;
        // There are three outcomes. A kkktime root has the time terms on the left and the rest on
        // the right. A root with non-zero Torder is a time term as a whole, which leaves just the
        // free part as spatial. Otherwise there is no time term.
        if (U->op == TreeOp::kkktime) {
            Tree* rest = nullptr;
            Tree* time = split_part(U, rest);
            global_timedep(e, time, g, debug);
            spatial = formulas_binop(TreeOp::addop, rest, free_part);
        } else if (U->Torder != 0) {
            global_timedep(e, U, g, debug);
            spatial = free_part;
        } else {
            spatial = formulas_binop(TreeOp::addop, U, free_part);
            // A time-dependent problem still gets a time tree and time Jacobians for this
            // equation. They come from a zero, which also replaces trees left by an earlier build.
            if (p.time_dependent) global_timedep(e, new Tree(0.0), g, debug);
        }
        // e. The spatial part.
        Tree* V = w.simplify(spatial);
        Tree::time_dots(V);
        // The tree of an earlier build is released before its pointer is overwritten, so the
        // analysis can be repeated.
        Free_Tree(&e.global_space_galerkin);
        e.global_space_galerkin = V;
        if (debug) dbeqn(e.variable, 0, 0, V, "GLOBAL SPATIAL EQUATION");
        // f. Per included region its Jacobians.
        size_rows(e.space_jacobian, regions);
        for (int r = 1; r <= regions; ++r) {
            if (!formulas_included(p, r)) continue;
            w.at(r);
            // V stays untouched as the source for the next region. Parameters are expanded again
            // because w.at(r) has changed the region they are taken for.
            Tree* F = w.simplify(w.m.copy_params(Tree::copy(V)));
            F = w.m.expand_vecops(F);
            w.m.find_fits(p.equation_fits, F);
            size_slots(e.space_jacobian[r], nvars);
            if (nglobals > 0) size_slots(e.global_space_jacobian, nglobals);
            for (int u = 1; u <= nvars; ++u) {
                // Integrals of field expressions differentiate into integrals.
                p.expand_integrals = u <= nfields;
                Tree* H = w.m.expand_vecops(w.jacobian(F, u));
                w.c.classify_value(H);
                const RHSClass rhs = w.c.classify_rhs(H);
                common(H);
                if (debug) dbeqn(e.variable, r, u, H, "VOLUME JACOBIAN");
                // Columns of fields are kept per region. Columns of globals go into a single row
                // of the equation, counted from 1: with 3 fields, variable 5 lands in slot 2.
                if (u <= nfields)
                    e.space_jacobian[r].set(u, H);
                else
                    e.global_space_jacobian.set(u - nfields, H);
                // One such entry in one region is enough to mark the whole equation. For example,
                // u*u has the derivative 2*u, which still depends on u.
                if (rhs == RHSClass::Varex) set_nonlinear(e);
            }
            Free_Tree(&F);
        }
        // The column loop leaves the switch off when the last variable is a global one, and the
        // next equation expects it on.
        p.expand_integrals = true;
        // g. Derivatives taken only now, after the Jacobians.
        w.at(0);
        e.global_space_galerkin = w.d.differ_tree(e.global_space_galerkin);
        e.find_regions();
    }
    timing("Timing: Analyze GLOBALS %d ms\n", start);
}

// Takes ownership of the time tree. The analysed form ends up in e.global_time_galerkin, and its
// derivatives with respect to the global variables go into e.global_time_jacobian. It works for
// region 0 throughout, so these trees exist once per equation and not once per region.
void Formulas::global_timedep(Equation& e, Tree* time, int, bool debug) {
    PDEData& p = problem();
    const int nfields = formulas_field_count(p);
    const int nglobals = p.variable_count - nfields;
    FormulasWork w(pde, 0);
    Tree* W = w.m.pullup(time);
    w.c.classify_xorder(W);
    W = w.simplify(w.d.differ_tree(W));
    Tree::time_dots(W);
    if (debug) dbeqn(e.variable, 0, e.variable, W, "GLOBAL_TIMEDEP TIME GALERKIN");
    size_slots(e.global_time_jacobian, nglobals);
    // Only globals get a time column here. Slot i stands for variable i + nfields, so with 3
    // fields slot 1 is variable 4.
    for (int i = 1; i <= nglobals; ++i) {
        Tree* J = w.simplify(w.jacobian(W, i + nfields));
        if (debug) dbeqn(e.variable, 0, i + nfields, J, "GLOBAL_TIMEDEP TIME JACOBIAN");
        if (w.c.classify_rhs(J) == RHSClass::Varex) set_nonlinear(e);
        w.c.classify_value(J);
        common(J);
        e.global_time_jacobian.set(i, J);
    }
    Tree::time_dots(W);
    if (debug) dbeqn(e.variable, 0, e.variable, W, "GLOBAL_TIMEDEP TIME GALERKIN");
    // W replaces the form of an earlier build, which is freed first. The Jacobians above were
    // derived from W, so it can be stored only after the loop.
    Free_Tree(&e.global_time_galerkin);
    e.global_time_galerkin = W;
}

// Handles the equations of kind 3. Unlike build_globals it makes no split into time and
// solution-free parts and stores no analysed equation: what remains is a Jacobian row per included
// region, with a column for every variable, fields and globals alike.
void Formulas::build_constraints(bool debug) {
    PDEData& p = problem();
    const int32_t start = GlobalData::timer_ms(0);
    const int nvars = p.variable_count;
    const int regions = formulas_region_count(p);
    FormulasWork w(pde, 0);
    bool first = true;
    for (int i = 1; i <= equations.count; ++i) {
        Equation& e = equations.at(i);
        if (e.kind != 3) continue;
        if (debug && first) debug_text(constraints_banner);
        first = false;
        e.pde = pde;
        size_rows(e.space_jacobian, regions);
        {
            // The block ends the expansion before find_regions runs, and also when an error leaves
            // the loop.
            IntegralExpansion expansion(p);
            note_params(p, e.tree);
            for (int r = 1; r <= regions; ++r) {
                if (!formulas_included(p, r)) continue;
                w.at(r);
                Tree* L = w.m.copy_params(Tree::copy(e.tree));
                L = formulas_motion_convert(p, w.m, L);
                L = w.m.expand_vecops(w.simplify(L));
                w.m.find_fits(p.equation_fits, L);
                size_slots(e.space_jacobian[r], nvars);
                for (int u = 1; u <= nvars; ++u) {
                    Tree* M = w.jacobian(L, u);
                    w.c.classify_value(M);
                    common(M);
                    e.space_jacobian[r].set(u, M);
                    if (w.c.classify_rhs(M) == RHSClass::Varex) set_nonlinear(e);
                }
                // The expanded copy served only as the source of the derivatives and of the fit
                // list. The next region starts again from e.tree.
                Free_Tree(&L);
            }
        }
        e.find_regions();
    }
    timing("Timing: Analyze CONSTRAINTS %d ms\n", start);
}

void Formulas::build_init(bool) {
    PDEData& p = problem();
    const int32_t start = GlobalData::timer_ms(0);
    // Values and rates go through the same analysis but keep separate trees and separate fit
    // lists.
    build_init(initial_values, initial_value_trees, p.initial_fits);
    build_init(initial_rates, initial_rate_trees, p.rate_fits);
    timing("Timing: Analyze INITIAL EQUATIONS %d ms\n", start);
}

// Analyses V once per variable and included region and stores the results in I, variable first and
// region second. S collects the fits of all of them.
void Formulas::build_init(treeVECTOR& V, treeVECTOR2D& I, NVector& S) {
    PDEData& p = problem();
    const int nvars = p.variable_count;
    const int regions = formulas_region_count(p);
    FormulasWork w(pde, 0);
    if (V.count < nvars) V.resize(nvars, nvars);
    size_rows(I, nvars);
    for (int i = 1; i <= nvars; ++i) {
        // The script need not set every variable. A missing one starts from zero, so the steps
        // below always have a tree to copy.
        if (!V[i]) V[i] = new Tree(TreeOp::realzero);
        size_slots(I[i], regions);
        note_params(p, V[i]);
        for (int r = 1; r <= regions; ++r) {
            if (!formulas_included(p, r)) continue;
            w.at(r);
            // Declared outside the scope because the finished tree is still needed after it. Both
            // checks on the tree are made inside, so a refused value is cleaned up too.
            Tree* Q = nullptr;
            {
                // An error in a step leaves the copy in pieces: the scope
                // frees them.
                TreeScope pieces;
                Tree* P = w.m.expand_vecops(w.simplify(w.m.copy_params(Tree::copy(V[i]))));
                w.c.classify_rhs(P);
                Q = w.d.differ_tree(P);
                Tree::unit_basis(Q);
                Tree::time_dots(Q);
                Q = w.simplify(Q);
                w.c.classify_value(Q);
                // Such a value (1e300*1e300, say) left every step of a run
                // to fail.
                if (formulas_non_finite(Q)) Parse_Error(V[i], "A finite value is required");
                // The value being set is not there yet: a run that starts from
                // it fails its first steps one after the other.
                if (w.m.find_opix(Q, TreeOp::varble, i) || w.m.find_opix(Q, TreeOp::globalvar, i))
                    Parse_Error(V[i], "An initial value may not depend on its own variable");
            }
            w.m.find_fits(S, Q);
            common(Q);
            I[i].set(r, Q);
        }
    }
    // Closed once at the end, when the fits of every variable and region have been collected.
    close_dependencies(S);
}
