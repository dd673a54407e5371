// The local time error of a step from the four stored levels, the change of
// cell volume and shape of a moving mesh, the halt test of the step size and
// the accept/retry loop around one step.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "solve/StatusPlot.h"
#include "host/Dialog.h"
#include "containers/DPointVector.h"
#include "expr/Evaluator.h"
#include "expr/SolutionSet.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/AssemblySupport.h"
#include "solve/TimeSolve.h"
#include "toolkit/NormAccumulator.h"
#include "toolkit/TetShape.h"
#include "toolkit/TriShape.h"

namespace {


// TERRLIM takes precedence when it is positive; at zero or below, the run's ERRLIM bounds the time
// error too.
double time_limit(const PDEData& pd) {
    return pd.TERRLIM > 0 ? pd.TERRLIM : pd.ERRLIM;
}

/// The default error limit: volume and shape changes are scaled to it, not
/// to the run's ERRLIM.
constexpr double default_errlim = 0.002;

// A negative op_level gives the variable in the current set; 1, 2 and 3 give it one, two and three
// levels back, that is in N, M and L. nleaf is 0 for a node without operands.
Tree* leaf(int op_level, int v, const BString* name) {
    Tree* t = new Tree(op_level < 0 ? TreeOp::varble : TreeOp::oldvarble, v, name);
    if (op_level > 0) t->set_idat(op_level);
    t->nleaf = 0;
    return t;
}

Tree* binary(TreeOp op, Tree* a, Tree* b) {
    Tree* t = new Tree(op);
    t->left = a;
    t->right = b;
    t->nleaf = 2;
    return t;
}

Tree* scaled(double c, Tree* t) {
    return binary(TreeOp::mulop, new Tree(c), t);
}

/// The cell's centre: the mean of its corner nodes.
DPoint3 cell_centre(const CompMesh& m, int c) {
    const int k = m.dim + 1;
    DPoint3 s{0, 0, 0};
    for (int i = 1; i <= k; ++i) {
        const DPoint3& p = m.pos[m.nodix(c, i)];
        s.x += p.x, s.y += p.y, s.z += p.z;
    }
    return {s.x / k, s.y / k, s.z / k};
}

// Six times the signed volume of the tetrahedron, as the triple product of the edges from a.
// Corners (0,0,0), (1,0,0), (0,1,0), (0,0,1) give 1, and exchanging two corners turns the sign,
// which is how a turned-over cell shows. The factor 6 drops out of the quotients taken of it.
double signed6(const DPoint3& a, const DPoint3& b, const DPoint3& c, const DPoint3& d) {
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const double wx = d.x - a.x, wy = d.y - a.y, wz = d.z - a.z;
    return ux * (vy * wz - vz * wy) - uy * (vx * wz - vz * wx) + uz * (vx * wy - vy * wx);
}

// Twice the signed area in the x-y plane, z ignored; positive for corners in counter-clockwise
// order.
double signed2(const DPoint3& a, const DPoint3& b, const DPoint3& c) {
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

// A node beyond the end of the velocity array counts as at rest, so an empty array leaves every
// node in place.
DPoint3 moved(const DPoint3& p, const DPoint3Vector& vel, int n, double dt) {
    if (n > vel.length) return p;
    const DPoint3& v = vel[n];
    return {p.x + dt * v.x, p.y + dt * v.y, p.z + dt * v.z};
}

/// |sqrt(t) - 1|, with a turned-over cell counting 1.
double change_error(double t) {
    // t is a quotient of cell sizes, so 1 means no change; 1.21 and 0.81 both give 0.1. The sign
    // test also keeps the square root off negative numbers.
    return t < 0 ? 1 : std::fabs(std::sqrt(t) - 1);
}

// The default case goes through the logarithm and so needs x >= 0; for a positive power, x = 0
// still ends at exp(-infinity) = 0. root(0.125, 3) is 0.5.
double root(double x, int power) {
    switch (power) {
        case 2:
            return std::sqrt(x);
        case 3:
            return std::cbrt(x);
        case 4:
            return std::sqrt(std::sqrt(x));
        default:
            return std::exp(std::log(x) / power);
    }
}

}  // namespace

// The caller owns the tree; accumulate_cell_errors frees the ones it asks for. The name is null
// when v lies past the variable table.
Tree* TimeSolve::build_error_tree(int v, double cL, double cM, double cN, double cP) const {
    const BString* name = static_cast<size_t>(v) < pd.variables.size()
                              ? &pd.variables[static_cast<size_t>(v)].name
                              : nullptr;
    return binary(
        TreeOp::addop,
        binary(TreeOp::addop, scaled(cL, leaf(3, v, name)), scaled(cM, leaf(2, v, name))),
        binary(TreeOp::addop, scaled(cN, leaf(1, v, name)), scaled(cP, leaf(-1, v, name))));
}

// Level 3 is read from the set L, so the solution to compare P with has to be there when the tree
// is evaluated.
Tree* TimeSolve::build_error_tree(int v) const {
    const BString* name = static_cast<size_t>(v) < pd.variables.size()
                              ? &pd.variables[static_cast<size_t>(v)].name
                              : nullptr;
    return binary(TreeOp::subop, leaf(3, v, name), leaf(-1, v, name));
}

// A must already hold F + 1 entries, since nothing is resized here and element 0 stays unused.
// Each variable's tree is built once and then evaluated in the live cells one after another; the
// caller takes the norms from A afterwards.
void TimeSolve::accumulate_cell_errors(Accumulators& A, int F, int p,
                                       const std::function<Tree*(int)>& tree_of, MaxErr& mx,
                                       Evaluator& E) {
    std::vector<Tree*> trees(static_cast<size_t>(F) + 1, nullptr);
    std::vector<double> scale(static_cast<size_t>(F) + 1, 1);
    // The trees are freed on every way out, also when a cell raises.
    struct Free {
        std::vector<Tree*>& t;
        ~Free() {
            for (Tree*& x : t) Free_Tree(x);
        }
    } free_trees{trees};
    for (int v = 1; v <= F; ++v) {
        A[static_cast<size_t>(v)].init(p);
        scale[static_cast<size_t>(v)] = variable_scale(v);
        trees[static_cast<size_t>(v)] = tree_of(v);
    }
    // Integrating the constant 1 over a cell gives its volume, the divisor of the mean square
    // below.
    Tree one(1.0);
    one.nleaf = 0;
    for (int c = 1; c <= mesh->ncells; ++c) {
        if (!(mesh->cellflags[c] & CellFlags::LIVE)) continue;
        mesh->load_element(E.element, c);
        E.locator = &E.element.locator;
        E.locator->attach(E.element);
        E.element.slices_source = nullptr;
        E.load_slices();
        E.volume_weights();
        const double Vc = E.vol_integrate(&one, true);
        // Written as a negation so that a volume that is not a number is skipped along with zero
        // and negative ones.
        if (!(Vc > 0)) continue;
        for (int v = 1; v <= F; ++v) {
            double sum = 0, I = 0;
            E.square_integrate(sum, I, trees[static_cast<size_t>(v)]);
            // Dividing by the volume makes this a mean over the cell, so its size alone carries no
            // weight: I = 1e-6 over Vc = 0.25 gives sqrt(4e-6) = 0.002 before scaling.
            const double e = scale[static_cast<size_t>(v)] * std::sqrt(std::fabs(I / Vc));
            A[static_cast<size_t>(v)].add(c, v, e);
            mx.update(field_cell_letter, c, v, false, e);
        }
    }
}

// Needs P solved at T0 and the levels not yet shifted, because the estimate compares P with N, M
// and L at their own times. Besides its two results it leaves the error of each variable and the
// combined error in the time state, and the largest single contribution in the problem's error
// record, from which the log lines are written.
double TimeSolve::check_dt(double& err, Accumulators& A, Evaluator& E) {
    TraceScope trace("TimeSolve::check_dt");
    TimeState& ts = pd.time_run;
    FILE* out = current_context()->out;
    if (mesh) E.bind_mesh(*mesh);
    E.problem = assembly::slot_of(pd);
    publish_levels();
    E.set_solution(&pd.uset, ts.T0);
    MaxErr& mx = pd.time_error_record;
    mx = MaxErr{};
    mx.letter = 'x';
    const double T0 = ts.T0, T1 = ts.T1, T2 = ts.T2, T3 = ts.T3;
    const double h = T0 - T1;
    // The coefficients are h * h * (T0 - T3) times those of the third divided difference, so a
    // solution quadratic in time has zero error. Equal steps give 1/2, -3/2, 3/2 and -1/2 for P,
    // N, M and L. The four times must differ, since their differences are the divisors.
    const double cP = h / (T0 - T2);
    const double cN = -h * (T0 - T3) / ((T1 - T2) * (T1 - T3));
    const double cM = h * h * (T0 - T3) / ((T2 - T3) * (T1 - T2) * (T0 - T2));
    const double cL = -h * h / ((T2 - T3) * (T1 - T3));
    // Without a mesh F is 0 and just the globals are measured, while G and the index F0 + j still
    // follow the problem's own field count.
    const int F = mesh ? pd.field_count() : 0, V = pd.variable_count, G = V - pd.field_count();
    // ENORM is an exponent of two: 1 gives the power 2, 2 gives the power 4.
    const int p = 1 << pd.ENORM;
    if (A.size() < static_cast<size_t>(V) + 1)
        A.resize(static_cast<size_t>(V) + 1, NormAccumulator(p));
    if (ts.variable_errors.length != V) ts.variable_errors.resize(V, V);
    ts.variable_errors.fill(0);
    if (F > 0)
        accumulate_cell_errors(
            A, F, p, [&](int v) { return build_error_tree(v, cL, cM, cN, cP); }, mx, E);
    err = 0;
    for (int v = 1; v <= F; ++v) {
        ts.variable_errors[v] = A[static_cast<size_t>(v)].norm();
        err = std::max(err, ts.variable_errors[v]);
    }
    const SolutionSet &P = pd.uset, &N = pd.usetn, &M = pd.usetm, &L = pd.usetl;
    const int F0 = pd.field_count();
    const DVector& range = pd.measure_state.range;
    double sigma = 0;
    for (int j = 1; j <= G; ++j) {
        // A set whose globals are shorter than j contributes zero.
        auto g = [j](const SolutionSet& s) { return j <= s.globals.length ? s.globals[j] : 0.0; };
        // The error is taken relative to the global's measured range; without a positive range it
        // stays absolute.
        const double r = F0 + j <= range.length && range[F0 + j] > 0 ? range[F0 + j] : 1;
        const double e = (cL * g(L) + cM * g(M) + cN * g(N) + cP * g(P)) / r;
        ts.variable_errors[F0 + j] = std::fabs(e);
        mx.update('G', 0, j, false, std::fabs(e));
        sigma += e * e;
    }
    // err is the worst field norm at this point and stands for all F fields. With F = 1, G = 1,
    // err = 0.003 and a global error of 0.001 the result is sqrt((9e-6 + 1e-6) / 2) = 0.00224.
    if (F + G > 0) err = std::sqrt((F * err * err + sigma) / (F + G));
    // The geometry enters by maximum and after the mean, so a large number of quiet variables
    // cannot dilute one badly deforming cell.
    if (pd.moving_mesh && mesh) {
        int cell = 0, letter = 'x';
        const double ch = vol_change(mesh->pos, mesh->nodevel, cell, letter);
        if (ch > 0) {
            mx.update(letter, cell, 0, false, ch);
            err = std::max(err, ch);
            const DPoint3 z = cell >= 1 ? cell_centre(*mesh, cell) : DPoint3{0, 0, 0};
            if (out)
                std::fprintf(out, "Volume Change=%g (%g,%g,%g) cell %d\n", ch, z.x, z.y, z.z, cell);
        }
    }
    ts.rms_time_error = err;
    const double dt = ts.dt;
    // With a limit of 0.001, an error of 0.008 and TPOWER 3 the quotient is 0.125 and the proposal
    // half the step. A zero error has no quotient; the proposal then lies 10 percent above GROWDT
    // * dt, the bound up to which controlstep keeps the old step.
    const double next = err > 0 ? dt * root(time_limit(pd) / err, pd.TPOWER) : 1.1 * pd.GROWDT * dt;
    if (out) {
        std::fprintf(out, "CYCLE %d Max Time Err=%g ", pd.cycle, mx.magnitude);
        if (mx.letter == field_cell_letter) {
            const DPoint3 z =
                mesh && mx.entity >= 1 ? cell_centre(*mesh, mx.entity) : DPoint3{0, 0, 0};
            const char* name = static_cast<size_t>(mx.variable) < pd.variables.size()
                                   ? pd.variables[static_cast<size_t>(mx.variable)].name.c_str()
                                   : "";
            std::fprintf(out, "Var %d(%s) Cell %d (%g,%g,%g)\n", mx.variable, name, mx.entity, z.x,
                         z.y, z.z);
        } else if (mx.letter == 'x' || mx.letter == 's') {
            const DPoint3 z =
                mesh && mx.entity >= 1 ? cell_centre(*mesh, mx.entity) : DPoint3{0, 0, 0};
            std::fprintf(out, "Geometry Cell %d (%g,%g,%g)\n", mx.entity, z.x, z.y, z.z);
            if (pd.debug.VOLERROR && mesh && mesh->dim == 3 && mx.letter == 'x' && mx.entity >= 1)
                dberrvol3(mx.entity);
        } else {
            // A global's record carries its number among the globals, so the field count is added
            // to reach its name.
            const int k = F0 + mx.variable;
            const char* name = k >= 1 && static_cast<size_t>(k) < pd.variables.size()
                                   ? pd.variables[static_cast<size_t>(k)].name.c_str()
                                   : "";
            std::fprintf(out, "Global %d(%s)\n", mx.variable, name);
        }
        std::fprintf(out, "RMS Time Errors: ");
        for (int v = 1; v <= V; ++v) std::fprintf(out, " %.8g", ts.variable_errors[v]);
        std::fprintf(out, "\n");
    }
    return next;
}

// Compares each live cell at pos with the same cell after moving for dt at vel; the mesh itself is
// not changed. In 1-D the result is a norm over the cells and the letter stays 'x'. In 2-D and 3-D
// it is the worst cell's change, of volume or of shape.
double TimeSolve::vol_change(const DPoint3Vector& pos, const DPoint3Vector& vel, int& cell,
                             int& letter) {
    TraceScope trace("TimeSolve::vol_change");
    cell = 0;
    letter = 'x';
    if (!mesh) return 0;
    const CompMesh& m = *mesh;
    const double dt = pd.time_run.dt;
    if (m.dim == 1) {
        NormAccumulator acc(1 << pd.ENORM);
        for (int c = 1; c <= m.ncells; ++c) {
            if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
            const int a = m.nodix(c, 1), b = m.nodix(c, 2);
            const double l = pos[b].x - pos[a].x;
            const double l2 = moved(pos[b], vel, b, dt).x - moved(pos[a], vel, a, dt).x;
            if (l == 0 || l2 == 0) continue;
            // Shrinking weighs more than growing: from length 1 to 2 the larger term is 2 and d is
            // 1, from 1 to 0.5 it is 3 and d is 2. An unchanged cell gives 0.
            const double d = std::fabs(1 - std::max(2 * l / l2 - 1, l2 / l));
            if (d > 1e-6) acc.add(c, 0, d);
        }
        cell = acc.where1;
        return acc.norm() * default_errlim / pd.VOLCHANGE;
    }
    double umax = 0, qmax = 0;
    int ucell = 0, qcell = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        double u = 0, q = 0;
        if (m.dim == 2) {
            const int n[3] = {m.nodix(c, 1), m.nodix(c, 2), m.nodix(c, 3)};
            DPoint3 o[3], w[3];
            for (int k = 0; k < 3; ++k) o[k] = pos[n[k]], w[k] = moved(pos[n[k]], vel, n[k], dt);
            const double A = signed2(o[0], o[1], o[2]), A2 = signed2(w[0], w[1], w[2]);
            // A cell without area before or after the move has no usable quotient and counts as a
            // change of 1.
            if (A == 0 || A2 == 0) {
                u = 1;
            } else {
                u = change_error(std::max(1.1 * A / A2, A2 / A));
            }
            TriShape s, s2;
            TriShape::evaluate(s, {o[0].x, o[0].y}, {o[1].x, o[1].y}, {o[2].x, o[2].y});
            TriShape::evaluate(s2, {w[0].x, w[0].y}, {w[1].x, w[1].y}, {w[2].x, w[2].y});
            if (s.ratio > 0) q = std::fabs(std::sqrt(s2.ratio / s.ratio) - 1);
        } else {
            const int n[4] = {m.nodix(c, 1), m.nodix(c, 2), m.nodix(c, 3), m.nodix(c, 4)};
            DPoint3 o[4], w[4];
            for (int k = 0; k < 4; ++k) o[k] = pos[n[k]], w[k] = moved(pos[n[k]], vel, n[k], dt);
            const double V = signed6(o[0], o[1], o[2], o[3]), V2 = signed6(w[0], w[1], w[2], w[3]);
            if (V == 0 || V2 == 0) {
                u = 1;
            } else {
                // From volume 1 to 0.8 the larger term is 1.5 and u is 0.225; from 1 to 1.2 it is
                // 1.2 and u is 0.095. A turned-over cell makes both terms negative, which
                // change_error counts as 1.
                u = change_error(std::max(2 * V / V2 - 1, V2 / V));
            }
            TetShape s, s2;
            TetShape::evaluate(s, o[0], o[1], o[2], o[3]);
            TetShape::evaluate(s2, w[0], w[1], w[2], w[3]);
            // The quotient is old over new, the reverse of the 2-D one, so here the new ratio is
            // the divisor that has to be positive; otherwise q stays 0.
            if (s2.ratio > 0) q = std::fabs(std::sqrt(s.ratio / s2.ratio) - 1);
        }
        // The strict comparisons keep the first of equally bad cells, and leave the cell number 0
        // when nothing changed.
        if (u > umax) umax = u, ucell = c;
        if (q > qmax) qmax = q, qcell = c;
    }
    // A change equal to VOLCHANGE, or to SKEWCHANGE for the shape, comes out as default_errlim.
    // With VOLCHANGE 0.2 a worst change of 0.1 gives 0.001, a number check_dt can set beside the
    // other time errors.
    const double rv = umax * default_errlim / pd.VOLCHANGE;
    const double rs = qmax * default_errlim / pd.SKEWCHANGE;
    cell = ucell;
    // Volume wins a tie; the cell and letter returned belong to the measure that was larger after
    // scaling.
    if (rs > rv) {
        letter = 's';
        cell = qcell;
        return rs;
    }
    return rv;
}

// Reads four nodes per cell, so the caller must have made sure that the mesh is three-dimensional,
// as check_dt does.
void TimeSolve::dberrvol3(int c) {
    FILE* out = current_context()->out;
    if (!out || !mesh || c < 1 || c > mesh->ncells) return;
    CompMesh& m = *mesh;
    std::fprintf(out, "VOL CHANGE CELL %d REGION %d\n", c, static_cast<int>(m.cellreg[c]));
    m.print_cell(out, c);
    std::fprintf(out, "NODES \n");
    LVector nodes;
    for (int k = 1; k <= 4; ++k) nodes.push(m.nodix(c, k));
    m.print_node_list(out, nodes);
    const double dt = pd.time_run.dt;
    DPoint3 o[4], w[4];
    for (int k = 0; k < 4; ++k) {
        const int n = m.nodix(c, k + 1);
        o[k] = m.pos[n];
        w[k] = moved(m.pos[n], m.nodevel, n, dt);
    }
    const double V = signed6(o[0], o[1], o[2], o[3]), V2 = signed6(w[0], w[1], w[2], w[3]);
    double e1 = V2 != 0 && V != 0 ? std::max(2 * V / V2 - 1, V2 / V) : -1;
    double e = 1;
    // A negative e1 means a flat or turned-over cell; it is printed as ERRV1 = 4 with the error
    // left at 1.
    if (e1 < 0)
        e1 = 4;
    else
        e = std::fabs(std::sqrt(e1) - 1);
    std::fprintf(out, "VN=%g VP=%g ERRV1=%g ERRV=%g\n", V, V2, e1, e);
}

void TimeSolve::check_halt() {
    const TimeState& ts = pd.time_run;
    // A positive halt step replaces the relative test below altogether. A step exactly equal to
    // the threshold still passes.
    if (pd.halt_step > 0) {
        if (pd.halt_step > ts.dt) Fatal_Error("Timestep has fallen below halt threshold!");
        return;
    }
    // The bound is relative to the first step: with initial_dt 0.01 and DTCUTLIMIT 1e-4 the run
    // ends once the step is under 1e-6.
    if (pd.DTCUTLIMIT * ts.initial_dt > ts.dt)
        Fatal_Error(
            "Timestep has fallen below halt threshold!You may have a temporal discontinuity in "
            "parameters\n(see Help|TechNotes|Avoid Discontinuities)\nor you may simply need a "
            "smaller BY clause\nin the TIME section.");
}

// Each pass sets T0 from T1, guesses P, solves, and lets check_dt judge the result; a failed pass
// repeats from the same T1 with a smaller step. On return ts.dt is the size of the step taken and
// the result is the size for the next one. The levels are not shifted here.
double TimeSolve::controlstep(double& p, uint8_t& forced, Accumulators& A, Evaluator& E,
                              double dt0) {
    TraceScope trace("TimeSolve::controlstep");
    TimeState& ts = pd.time_run;
    FILE* out = current_context()->out;
    const bool gui = program_kind() != ProgramKind::batch;
    ts.solver_failed = 0;
    double dt = dt0, next = dt0;
    int failure_row = 0;
    for (;;) {
        ts.dt = next;
        ts.T0 = ts.T1 + next;
        tr_status();
        if (gui && ts.rows.dt > 0) {
            char text[40];
            std::snprintf(text, sizeof text, "%.7g", ts.dt);
            SidePanel::report_value(ts.rows.dt, text);
        }
        check_halt();
        // Both orders are limited by the steps done so far, because the older levels must exist.
        // With TORDER 3 and step_count 2 the guess has order 1 and the difference formula order 2.
        guess_u(std::min(pd.TORDER, ts.step_count - 1));
        const int k = std::min(pd.TORDER, ts.step_count);
        // The guess's derivative made consistent with the step's weights, so
        // that the corrections carried into it give the difference formula.
        set_udot(k);
        singlestep(k, E);
        set_udot(k);
        // A stop request leaves before the error is measured, and the step size given by the
        // caller is handed back.
        if (pd.stop_code.load() > 102) {
            next = dt0;
            break;
        }
        double err = 0;
        double proposal = check_dt(err, A, E);
        // An error that is not a number (a step that blew up) never passes
        // the comparisons below: it fails the step outright.
        if (!std::isfinite(proposal)) proposal = 0;
        // Keeps the five newest proposals, oldest first, those of failed attempts included.
        if (ts.proposals.length >= 5) {
            for (int i = 1; i < ts.proposals.length; ++i) ts.proposals[i] = ts.proposals[i + 1];
            ts.proposals[ts.proposals.length] = proposal;
        } else {
            ts.proposals.push(proposal);
        }
        // A fixed step is accepted whatever its error; an error above 1 just raises the warning.
        // The step limit is not applied to it either.
        if (pd.FIXDT) {
            if (err > 1)
                pd.pause_quit(
                    "Step error is very large.\nContinuing may produce\nInaccurate results.", true);
            next = dt0;
        } else if (proposal < 0.7 * dt) {
            const double old = dt;
            // One retry cuts the step to a tenth at most: from 0.1, a proposal of 0.002 gives
            // 0.01. A proposal of 0 therefore still leaves a positive step.
            dt = std::max(proposal, 0.1 * dt);
            // From here on the proposal is no longer smoothed into p in this call, and the reduced
            // step is the one returned.
            forced = 1;
            if (gui) {
                const int row = SidePanel::report(0, "STEP FAILED. RETRY", "");
                // The row of the first failure is remembered so that it can be cleared once the
                // loop is over.
                if (failure_row == 0) failure_row = row;
            }
            if (out) std::fprintf(out, "STEP FAILED - Retry at DT=%g\n\n", dt);
            log_retry(old, dt);
            // The failed attempt has moved the nodes, so they go back to the positions and
            // velocities of the last accepted level before the next try.
            if (pd.moving_mesh) move_nodes(pd.usetn.values, pd.usetn.derivatives);
            next = dt;
            continue;
        } else {
            if (!forced) {
                // ACTIVEDT is the weight of the new proposal: with p = 0.1, a proposal of 0.3 and
                // ACTIVEDT 0.5, p becomes 0.2.
                p = (1 - pd.ACTIVEDT) * p + pd.ACTIVEDT * proposal;
                next = p;
                // Between CUTDT * dt0 and GROWDT * dt0 the step stays as it is, so small swings of
                // p do not change it. Below the band it follows p at once; above it grows by a
                // quarter at most, so dt0 = 0.1 and p = 0.2 give 0.125 if GROWDT is under 2.
                if (p < pd.CUTDT * dt0)
                    next = p;
                else if (p < dt0 || p <= pd.GROWDT * dt0)
                    next = dt0;
                else
                    next = std::min(p, 1.25 * dt0);
            } else {
                next = dt;
            }
            if (pd.step_limit > 0) next = std::min(next, pd.step_limit);
        }
        break;
    }
    // Counted once per call however many retries were needed, which lets the orders rise by at
    // most one from step to step.
    ts.step_count += 1;
    if (gui && failure_row > 0) SidePanel::report_clear(failure_row);
    return next;
}
