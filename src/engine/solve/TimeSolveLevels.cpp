// The time levels of a time run: difference weights, time derivatives,
// extrapolated guesses, explicitly defined values, the shift after an
// accepted step and the sizing of the levels.

#include <algorithm>
#include <cmath>

#include "control/PDEData.h"
#include "expr/ElementContext.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/SolutionSet.h"
#include "mesh/CompMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/TimeSolve.h"

namespace {

/// Row r of a set's values, derivatives or globals, sized like `like`.
void fit_row(DVector& row, const DVector& like) {
    // Just the length is compared, so a row that already fits keeps its contents and storage.
    if (row.length != like.length) row.resize(like.length, like.limit);
}

/// out := a x + b y (+ c z) (+ d w) over out's length, the rows given.
void weighted_sum(DVector& out, double a, const DVector& x, double b, const DVector& y, double c,
                  const DVector* z, double d, const DVector* w) {
    // The length comes from out, so the other rows must be at least as long. A null row drops its
    // term, and its weight is then not used.
    const int n = out.length;
    for (int i = 1; i <= n; ++i) {
        double s = a * x[i] + b * y[i];
        if (z) s += c * (*z)[i];
        if (w) s += d * (*w)[i];
        out[i] = s;
    }
}

/// Exchanges the storage of four rows: l takes m's, m n's, n p's and p l's.
void rotate(DVector& p, DVector& n, DVector& m, DVector& l) {
    // Each row is moved out before it receives its neighbour's storage, so the order of these
    // moves matters. The oldest storage ends up in p, where its values are out of date until the
    // caller overwrites them.
    DVector spare;
    spare.move(l);
    l.move(m);
    m.move(n);
    n.move(p);
    p.move(spare);
}

}  // namespace

// Has to run again after the times change, since the times are handed over as copies. The set
// pointers stay valid through a shift, which exchanges rows inside the sets and not the sets
// themselves.
void TimeSolve::publish_levels() {
    TimeState& ts = pd.time_run;
    pd.current_time = ts.T0;
    pd.time_step = ts.dt;
    pd.time_levels[0] = ts.T1;
    pd.time_levels[1] = ts.T2;
    pd.time_levels[2] = ts.T3;
    pd.dotwate = ts.W0;
    pd.current_solution = &pd.uset;
    pd.previous_solutions[0] = &pd.usetn;
    pd.previous_solutions[1] = &pd.usetm;
    pd.previous_solutions[2] = &pd.usetl;
}

void TimeSolve::time_weights(int order) {
    TraceScope trace("TimeSolve::time_weights");
    TimeState& ts = pd.time_run;
    // A step of exactly zero, now or before, makes two level times coincide, and no difference
    // formula can be formed from them.
    if (ts.previous_dt == 0 || ts.dt == 0) {
        Fatal_Error("Timestep has fallen below computer resolution\nrelative to total time.");
    }
    const double T0 = ts.T0, T1 = ts.T1, T2 = ts.T2, T3 = ts.T3;
    switch (order) {
        case 1:
            // Cleared outside the test, so order 1 drops the two oldest levels even when T0 equals
            // T1 and W0 and W1 are kept.
            ts.W2 = ts.W3 = 0;
            if (T0 != T1) {
                ts.W0 = 1 / (T0 - T1);
                ts.W1 = -ts.W0;
            }
            break;
        case 2:
            // One product tests all the differences used as divisors. For equal steps h the
            // weights are W0 = 3/(2h), W1 = -2/h and W2 = 1/(2h); they add up to 0, so a constant
            // has no derivative.
            if ((T1 - T2) * (T0 - T1) * (T0 - T2) != 0) {
                ts.W3 = 0;
                ts.W2 = (T0 - T1) / ((T1 - T2) * (T0 - T2));
                ts.W1 = -(T0 - T2) / ((T1 - T2) * (T0 - T1));
                ts.W0 = 1 / (T0 - T1) + 1 / (T0 - T2);
            }
            break;
        case 3:
            // For equal steps h this gives W0 = 11/(6h), W1 = -3/h, W2 = 3/(2h) and W3 = -1/(3h).
            if ((T0 - T1) * (T0 - T2) * (T0 - T3) * (T1 - T2) * (T1 - T3) * (T2 - T3) != 0) {
                ts.W3 = -(T0 - T1) * (T0 - T2) / ((T0 - T3) * (T1 - T3) * (T2 - T3));
                ts.W2 = (T0 - T1) * (T0 - T3) / ((T0 - T2) * (T1 - T2) * (T2 - T3));
                ts.W1 = -(T0 - T2) * (T0 - T3) / ((T0 - T1) * (T1 - T2) * (T1 - T3));
                ts.W0 = 1 / (T0 - T1) + 1 / (T0 - T2) + 1 / (T0 - T3);
            }
            break;
        default:
            Exec_Error("Illegal Order in time_weights");
    }
    // The Jacobians read the weight of the new level.
    pd.dotwate = ts.W0;
}

// Also renews the weights and pd.dotwate through time_weights, so T0 and dt must be set first. It
// reads P as it stands and has to be repeated when P changes: controlstep calls it after the guess
// and again after the solve.
void TimeSolve::set_udot(int order) {
    TraceScope trace("TimeSolve::set_udot");
    time_weights(order);
    const TimeState& ts = pd.time_run;
    SolutionSet &P = pd.uset, &N = pd.usetn, &M = pd.usetm, &L = pd.usetl;
    // Levels the order does not use are passed as null and not read, so early in a run M and L may
    // still be without meaning.
    const bool two = order >= 2, three = order == 3;
    for (int v = 1; v <= P.values.count; ++v) {
        if (P.derivatives.count < v) P.derivatives.Resize(P.values.count, 0);
        fit_row(P.derivatives[v], P.values[v]);
        weighted_sum(P.derivatives[v], ts.W0, P.values[v], ts.W1, N.values[v], ts.W2,
                     two ? &M.values[v] : nullptr, ts.W3, three ? &L.values[v] : nullptr);
    }
    if (P.globals.length > 0) {
        fit_row(P.global_derivatives, P.globals);
        weighted_sum(P.global_derivatives, ts.W0, P.globals, ts.W1, N.globals, ts.W2,
                     two ? &M.globals : nullptr, ts.W3, three ? &L.globals : nullptr);
    }
}

// out gives the length and must be sized by the caller. Orders 2 and 3 share one parabola through
// L, M and N. The older times used by the order must differ, because their distances are divisors.
void TimeSolve::extrapolate(int order, const DVector& l, const DVector& m, const DVector& n,
                            DVector& out, DVector* dout) const {
    TraceScope trace("TimeSolve::extrapolate");
    const TimeState& ts = pd.time_run;
    const int len = out.length;
    if (dout) fit_row(*dout, out);
    if (order <= 0) {
        for (int i = 1; i <= len; ++i) out[i] = n[i];
        if (dout)
            for (int i = 1; i <= len; ++i) (*dout)[i] = 0;
        return;
    }
    const double h = ts.T0 - ts.T1, a = ts.T1 - ts.T2, b = ts.T0 - ts.T2;
    if (order == 1) {
        for (int i = 1; i <= len; ++i) {
            const double nv = n[i], mv = m[i];
            // With equal steps this is 2 N - M.
            out[i] = (b / a) * nv - (h / a) * mv;
            if (dout) (*dout)[i] = (nv - mv) / a;
        }
        return;
    }
    const double c = ts.T0 - ts.T3, d = ts.T2 - ts.T3, e = ts.T1 - ts.T3;
    // Lagrange weights at T0 of the parabola. Equal steps h give L - 3 M + 3 N for the value and
    // (1.5 L - 4 M + 2.5 N) / h for the derivative.
    const double ol = h * b / (d * e), om = -c * h / (d * a), on = b * c / (a * e);
    const double dl = (b + h) / (d * e), dm = -(h + c) / (d * a), dn = (b + c) / (a * e);
    for (int i = 1; i <= len; ++i) {
        const double lv = l[i], mv = m[i], nv = n[i];
        out[i] = ol * lv + om * mv + on * nv;
        if (dout) (*dout)[i] = dl * lv + dm * mv + dn * nv;
    }
}

// Starts from the accepted levels and not from P's old values, so it can be repeated after a
// failed attempt. With EXTRAPOLATE off P is left as it is, which right after timeshift is a copy
// of N.
void TimeSolve::guess_u(int order) {
    TraceScope trace("TimeSolve::guess_u");
    if (!pd.EXTRAPOLATE) return;
    const TimeState& ts = pd.time_run;
    SolutionSet &P = pd.uset, &N = pd.usetn, &M = pd.usetm, &L = pd.usetl;
    const int F = P.values.count;
    const bool globals = P.globals.length > 0;
    // The derivative rows take the shape of the values they belong to.
    if (P.derivatives.count < F) P.derivatives.Resize(F, 0);
    // Done before the branches because the staggered guess reads these rows, and their lengths
    // must match N's by then.
    for (int v = 1; v <= F; ++v) fit_row(P.derivatives[v], N.values[v]);
    if (globals) fit_row(P.global_derivatives, P.globals);
    if (pd.STAGGER) {
        if (order < 2) {
            // The derivative of the last accepted step carries N forward.
            for (int v = 1; v <= F; ++v) {
                fit_row(P.values[v], N.values[v]);
                weighted_sum(P.values[v], 1, N.values[v], ts.dt, P.derivatives[v], 0, nullptr, 0,
                             nullptr);
            }
            if (globals) {
                weighted_sum(P.globals, 1, N.globals, ts.dt, P.global_derivatives, 0, nullptr, 0,
                             nullptr);
            }
        } else {
            // The line through the levels two steps apart.
            const double s = (ts.T0 - ts.T3) / (ts.T1 - ts.T3);
            // s and r add up to 1, so a constant is reproduced. Equal steps give 1.5 N - 0.5 L.
            const double r = -(ts.T0 - ts.T1) / (ts.T1 - ts.T3);
            for (int v = 1; v <= F; ++v) {
                fit_row(P.values[v], N.values[v]);
                weighted_sum(P.values[v], s, N.values[v], r, L.values[v], 0, nullptr, 0, nullptr);
            }
            if (globals)
                weighted_sum(P.globals, s, N.globals, r, L.globals, 0, nullptr, 0, nullptr);
            // This branch yields values without a derivative, so the derivative is taken from the
            // difference formula on the new guess.
            set_udot(order);
        }
    } else {
        for (int v = 1; v <= F; ++v) {
            fit_row(P.values[v], N.values[v]);
            extrapolate(order, L.values[v], M.values[v], N.values[v], P.values[v],
                        &P.derivatives[v]);
        }
        if (globals) {
            extrapolate(order, L.globals, M.globals, N.globals, P.globals, &P.global_derivatives);
        }
    }
    // Comes last, so that the explicit expressions see the guessed values and their results are
    // not overwritten by the guess.
    if (pd.explicit_given) explicit_extrapolation(P);
}

// Works in two parts: field coefficients cell by cell, then globals. In a cell the expressions of
// all variables are evaluated at the conversion points before any result is written, so they do
// not depend on the order of the variables. The point values are then turned into coefficients
// through the element system and stored in S.
void TimeSolve::explicit_extrapolation(SolutionSet& S) {
    TraceScope trace("TimeSolve::explicit_extrapolation");
    const double T0 = pd.time_run.T0;
    EvaluationMesh* em = pd.mesh;
    const int F = S.values.count;
    if (em && F > 0) {
        BorrowedEvaluator held(em->element_mesh(), &S, thread_index(), T0);
        Evaluator& E = *held;
        ElementContext& ec = E.element;
        DVector2 ucell;
        ucell.Resize(F, 0);
        std::vector<LVector> vselect(static_cast<size_t>(F) + 1);
        const BitVector& cells = pd.bct.explicit_cell;
        const BitVector2& marked = pd.bct.explicit_coefficients;
        for (int cell = 1; cell <= em->cell_count(); ++cell) {
            // Cells without an explicitly defined coefficient are passed over before the cost of
            // loading them.
            if (!cells.test(cell) || !em->cell_live(cell)) continue;
            em->load_cell(ec, cell);
            E.locator = &ec.locator;
            E.load_slices();
            const int ncof = ec.NCOF;
            for (int v = 1; v <= F; ++v) {
                ucell[v].resize(ncof, ncof);
                // Emptied with room for ncof entries; it collects the local numbers of the
                // coefficients to be replaced.
                vselect[static_cast<size_t>(v)].resize(0, ncof);
            }
            for (int j = 1; j <= ncof; ++j) {
                const int g = ec.ecofix[j];
                bool placed = false;
                for (int v = 1; v <= F; ++v) {
                    if (v > marked.count || !marked[v].test(g)) continue;
                    const std::vector<Tree*>* row =
                        static_cast<size_t>(v) < pd.bct.explicit_eq.size()
                            ? &pd.bct.explicit_eq[static_cast<size_t>(v)]
                            : nullptr;
                    Tree* tree = row && g >= 0 && static_cast<size_t>(g) < row->size()
                                     ? (*row)[static_cast<size_t>(g)]
                                     : nullptr;
                    if (!tree) Exec_Error("Bad Tree pointer");
                    // Several variables can be explicit at the same point, so the locator is set
                    // once per point and not at all where none is.
                    if (!placed) {
                        E.locator->set_local(ec.conversion_point(j));
                        placed = true;
                    }
                    ucell[v][j] = E.eval_root(tree);
                    LVector& sel = vselect[static_cast<size_t>(v)];
                    sel.resize(sel.length + 1, ncof);
                    sel[sel.length] = j;
                }
            }
            for (int v = 1; v <= F; ++v) {
                const LVector& sel = vselect[static_cast<size_t>(v)];
                if (sel.length == 0) continue;
                ec.gather_tslice(S.values[v], ncof);
                ec.setup_element_system(ucell[v], sel);
                for (int k = 1; k <= sel.length; ++k) {
                    const int j = sel[k];
                    // Only the selected coefficients are written back. One shared by several
                    // marked cells is written in each of them, and the last cell's value stays.
                    S.values[v][ec.ecofix[j]] = ec.tslice[j];
                }
                // The solve rewrote the field slice.
                ec.tslice_source = nullptr;
            }
            // S.values may have changed in this cell, so the loaded slices no longer stand for it.
            ec.slices_source = nullptr;
        }
    }
    const size_t G = static_cast<size_t>(S.globals.length);
    for (size_t j = 1; j <= G && j < pd.gvaractive.size(); ++j) {
        // Just globals in state 2 that have an expression are set. They are taken in ascending
        // order, each with a fresh look at S, so an expression sees the new values of
        // lower-numbered globals.
        if (pd.gvaractive[j] != 2 || j >= pd.gexpliciteq.size() || !pd.gexpliciteq[j]) continue;
        BorrowedEvaluator held(thread_index());
        held->set_solution(&S, T0);
        S.globals[static_cast<int>(j)] = held->eval_root(pd.gexpliciteq[j]);
    }
}

// To be called once per accepted step, with P final. Afterwards T0 and T1 are equal until the next
// step sets T0, so weights must not be formed in between.
void TimeSolve::timeshift() {
    TraceScope trace("TimeSolve::timeshift");
    TimeState& ts = pd.time_run;
    SolutionSet &P = pd.uset, &N = pd.usetn, &M = pd.usetm, &L = pd.usetl;
    const int F = P.values.count;
    for (int v = 1; v <= F; ++v) rotate(P.values[v], N.values[v], M.values[v], L.values[v]);
    // After the exchange P holds the oldest level's storage; this copy overwrites those values.
    for (int v = 1; v <= F; ++v) P.values[v] = N.values[v];
    // Derivatives are copied and not exchanged, so P keeps its own for the staggered guess.
    if (P.derivatives.count > 0) N.derivatives.copy(P.derivatives, pd.workers);
    if (P.globals.length > 0 || N.globals.length > 0) {
        rotate(P.globals, N.globals, M.globals, L.globals);
        P.globals = N.globals;
        N.global_derivatives = P.global_derivatives;
    }
    // Oldest first, or a time would be overwritten before it is passed on: 3, 2, 1, 0 for T0 to T3
    // becomes 3, 3, 2, 1.
    ts.T3 = ts.T2;
    ts.T2 = ts.T1;
    ts.T1 = ts.T0;
    ts.previous_dt = ts.dt;
    publish_levels();
}

void TimeSolve::reset_dtinit(DVector2& mdu, DVector& mdg, const DVector2& pdu, const DVector& pdg) {
    TraceScope trace("TimeSolve::reset_dtinit");
    const int F = std::min(mdu.count, pdu.count);
    for (int v = 1; v <= F; ++v) {
        // A rate given by the script stays as it is; the other rows are replaced whole.
        if (v <= pd.variable_count && pd.variable(v).initial_rate) continue;
        mdu[v] = pdu[v];
    }
    const int first = pd.uset.values.count;
    for (int g = 1; g <= std::min(mdg.length, pdg.length); ++g) {
        // Globals follow the fields in the variable numbering: with 2 fields, global 1 is variable
        // 3.
        const int k = first + g;
        if (k <= pd.variable_count && pd.variable(k).initial_rate) continue;
        mdg[g] = pdg[g];
    }
}

// Rows that already have the right length and enough room are left alone, so a repeated call on an
// unchanged mesh keeps the stored solution. Without a mesh the field rows have length 0.
void TimeSolve::size_time() {
    TraceScope trace("TimeSolve::size_time");
    const int F = pd.field_count();
    const int G = pd.variable_count - F;
    const int n = mesh ? mesh->meshdof : 0;
    // The room is at least the present number of coefficients, even if the mesh's limit is
    // smaller.
    const int cap = mesh ? std::max(mesh->dof_limit, n) : 0;
    SolutionSet &P = pd.uset, &N = pd.usetn, &M = pd.usetm, &L = pd.usetl;
    for (DVector2* rows : {&P.values, &N.values, &M.values, &L.values, &P.derivatives}) {
        rows->Resize(F, 0);
        for (int v = 1; v <= F; ++v) {
            DVector& row = (*rows)[v];
            if (row.length != n || row.limit < cap) row.resize(n, cap);
        }
    }
    if (G > 0) {
        for (DVector* g : {&P.globals, &N.globals, &M.globals, &L.globals, &P.global_derivatives})
            if (g->length != G) g->resize(G, G);
    }
    // Room for the five proposals controlstep keeps; done the first time only, so later resizing
    // does not lose them.
    if (pd.time_run.proposals.limit == 0) pd.time_run.proposals.resize(0, 5);
}
