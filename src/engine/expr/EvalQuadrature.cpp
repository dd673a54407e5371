// The quadrature points of the current cell, its sides and its legs, with
// their weights, weighted normals and tangents and the Galerkin and
// streamline-upwind weight vectors, and the helpers of the assembly entries.

#include <algorithm>
#include <cmath>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/SolutionSet.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"

namespace {

// Fills one cell's pools of integration points and derives from them the vectors that assembly
// multiplies together. Each pass attaches a locator to the element, places it by the run's rule,
// scales the rule weight by the geometry there and evaluates the basis. The volume pass has to
// precede upwinding, which rewrites the upwind and test vectors at those same points. Pairing
// points across a side needs the surface pass done on both evaluators. The current locator is
// shared state: weight selection reads from it and upwinding moves it.
constexpr const char* no_quadrature = "Quadrature has not been initialized!";
/// Below this speed a cell is taken as at rest.
constexpr double velocity_floor = 1e-37;
/// The Peclet number below which the upwind coefficient is its series.
constexpr double series_peclet = 0.1;
/// h |v| above this many times |D| is the advective limit.
constexpr double advective_peclet = 10;

void copy_vector(DVector& out, const DVector& in) {
    // Storage is resized only when the length changes; elements then run from 1 to length.
    if (out.length != in.length) out.resize(in.length, in.length);
    for (int i = 1; i <= in.length; ++i) out[i] = in[i];
}

void zero_vector(DVector& out, int n) {
    if (out.length != n) out.resize(n, n);
    for (int i = 1; i <= n; ++i) out[i] = 0;
}

// The column index counts from 0. The side and leg formulas treat column c as the vector from the
// cell's last corner to corner c + 1.
DPoint3 column(const Locator& at, int c) {
    return DPoint3{at.J[0][c], at.J[1][c], at.J[2][c]};
}

DPoint3 cross(const DPoint3& a, const DPoint3& b) {
    return DPoint3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

DPoint3 minus(const DPoint3& a, const DPoint3& b) {
    return DPoint3{a.x - b.x, a.y - b.y, a.z - b.z};
}

double length(const DPoint3& a) {
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

/// The rule of the run; raises when it was never set up.
const QuadratureRule& rule_of(PDEData* pd, QuadratureRule PDEData::*which) {
    // The null test must come first, because the member pointer is applied to pd.
    if (!pd || (pd->*which).size() < 1) Exec_Error(no_quadrature);
    return pd->*which;
}

}  // namespace

void Evaluator::volume_weights() {
    const QuadratureRule& rule = rule_of(run(), &PDEData::volume_rule);
    const int n = rule.size();
    nvquad = static_cast<uint8_t>(n);
    vquadloc.resize(n, n);
    vquadloc.name = "vquadloc";
    // The measure is summed afresh from the point weights; without this reset the previous total
    // would be carried into the new cell.
    element.measure = 0;
    for (int i = 1; i <= n; ++i) {
        Locator& at = vquadloc[i];
        at.attach(element);
        at.set_local(rule.points.points[i]);
        at.weight = rule.weights[i] * at.measure;
        element.measure += at.weight;
        at.eval_basis();
        copy_vector(at.bweight, at.b);
        // Until upwind_weights runs, the test vector is plain Galerkin: btest equals bweight and
        // bupwind is zero. This also remains in force when upwinding returns early.
        copy_vector(at.btest, at.b);
        zero_vector(at.bupwind, at.b.length);
    }
}

void Evaluator::surface_weights() {
    const QuadratureRule& rule = rule_of(run(), &PDEData::side_rule);
    const int n = rule.size();
    const int dim = element.NDIM;
    nsquad = static_cast<uint8_t>(n);
    // A cell has dim + 1 sides, so 2, 3 or 4 for dimensions 1 to 3. The second bound keeps s
    // within the four local coordinates.
    for (int s = 1; s <= dim + 1 && s <= 4; ++s) {
        LocatorPool& pool = squadloc[s];
        pool.resize(n, n);
        pool.name = "squadloc";
        for (int j = 1; j <= n; ++j) {
            const LocalPoint& r = rule.points.points[j];
            // The side opposite local node s: a 0 inserted at position s.
            const double given[4] = {r.P, r.Q, r.R, r.S};
            double c[4];
            // g advances only when a rule value is placed: s = 2 turns P, Q, R into (P, 0, Q, R).
            // One slot is always taken by the zero, so the fourth value is never used.
            for (int k = 0, g = 0; k < 4; ++k) c[k] = k + 1 == s ? 0.0 : given[g++];
            Locator& at = pool[j];
            at.attach(element);
            at.set_local(LocalPoint{c[0], c[1], c[2], c[3], 0});
            // surfw reads the point's J, so the point must already be attached and placed.
            surfw(at, s, dim, rule.weights[j]);
            at.eval_basis();
            at.side = static_cast<uint8_t>(s);
            // A new cell's side has no partner until `link_points` pairs it;
            // a link kept from an earlier cell would let JUMP read a side
            // that is not across this one.
            at.naborloc = nullptr;
        }
    }
}

// Leaves the weighted normal in wvec and its signed length in weight. In two and three dimensions,
// with constant J and one w, the vectors of all the sides add up to zero; flipping a sign or
// swapping a cross product for one side would break that balance.
void Evaluator::surfw(Locator& at, int side, int dim, double w) {
    double* N = at.wvec;
    if (dim == 1) {
        N[0] = w;
        at.weight = w;
        return;
    }
    if (dim == 2) {
        const double J11 = at.J[0][0], J12 = at.J[0][1], J21 = at.J[1][0], J22 = at.J[1][1];
        // With J the identity the three sides give (-w, 0), (0, -w) and (w, w). The last has
        // length w times the square root of 2, so the edge length is already contained in the
        // weight.
        switch (side) {
            case 1:
                N[0] = -w * J22, N[1] = w * J12;
                break;
            case 2:
                N[0] = w * J21, N[1] = -w * J11;
                break;
            case 3:
                N[0] = w * (J22 - J21), N[1] = w * (J11 - J12);
                break;
            default:
                break;
        }
        if (side >= 1 && side <= 3) N[2] = 0;
    } else if (dim == 3) {
        // The face's area vector is half the cross product of its edges.
        const double h = w / 2;
        const DPoint3 c1 = column(at, 0), c2 = column(at, 1), c3 = column(at, 2);
        DPoint3 a{0, 0, 0};
        bool set = true;
        switch (side) {
            case 1:
                a = cross(c2, c3);
                break;
            case 2:
                a = cross(c3, c1);
                break;
            case 3:
                a = cross(c1, c2);
                break;
            case 4:
                // Both edges start at corner 1, since the last corner cancels out of each
                // difference. Their order sets the sign that balances the other three faces.
                a = cross(minus(c3, c1), minus(c2, c1));
                break;
            default:
                set = false;
        }
        if (set) N[0] = h * a.x, N[1] = h * a.y, N[2] = h * a.z;
    }
    const double l = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    // The square root drops the sign of w, so a rule with negative weights needs it put back here.
    at.weight = w < 0 ? -l : l;
}

void Evaluator::leg_weights(int k) {
    const QuadratureRule& rule = rule_of(run(), &PDEData::leg_rule);
    const int n = rule.size();
    nlquad = static_cast<uint8_t>(n);
    // The check guards the index into lquadloc and leaves leg 6 as the only value that can reach
    // the default arm below.
    if (k < 1 || k > 6) Exec_Error("Illegal Leg");
    LocatorPool& pool = lquadloc[k];
    pool.resize(n, n);
    pool.name = "lquadloc";
    for (int i = 1; i <= n; ++i) {
        const double p = rule.points.points[i].P, q = rule.points.points[i].Q;
        const double w = rule.weights[i];
        LocalPoint c{};
        // Legs 1 to 3 join corners 2-3, 3-1 and 1-2; legs 4 to 6 run from the last corner to
        // corners 1, 2 and 3 and use p alone. For k = 4 and p = 0.25 the point is (0.25, 0, 0,
        // 0.75), a quarter of the way from corner 4 to corner 1.
        switch (k) {
            case 1:
                c = LocalPoint{0, p, q, 1 - p - q, 0};
                break;
            case 2:
                c = LocalPoint{p, 0, q, 1 - p - q, 0};
                break;
            case 3:
                c = LocalPoint{p, q, 0, 1 - p - q, 0};
                break;
            case 4:
                c = LocalPoint{p, 0, 0, 1 - p, 0};
                break;
            case 5:
                c = LocalPoint{0, p, 0, 1 - p, 0};
                break;
            default:
                c = LocalPoint{0, 0, p, 1 - p, 0};
                break;
        }
        Locator& at = pool[i];
        at.attach(element);
        at.set_local(c);
        const DPoint3 c1 = column(at, 0), c2 = column(at, 1), c3 = column(at, 2);
        const DPoint3 t = k == 1   ? minus(c3, c2)
                          : k == 2 ? minus(c1, c3)
                          : k == 3 ? minus(c2, c1)
                          : k == 4 ? c1
                          : k == 5 ? c2
                                   : c3;
        // t spans the whole edge, so its length turns the rule weight into arc length, while wvec
        // keeps the direction that the scalar loses.
        at.weight = length(t) * w;
        at.wvec[0] = t.x * w, at.wvec[1] = t.y * w, at.wvec[2] = t.z * w;
        at.eval_basis();
        at.leg = static_cast<uint8_t>(k);
    }
}

void Evaluator::load_slices() {
    if (!solution || !solution->basis_codes) return;
    element.gather_var_slices_cached(solution->values, *solution->basis_codes);
}

// A derivative code of 1 to 3 takes precedence over the weight kind and yields that derivative of
// the basis at the current locator, computing gradients first if needed. Only with code 0 does the
// low byte of index choose between the plain, upwind and summed weights.
void Evaluator::galerkin_weights(DVector& out, const Tree* t) {
    const int dc = t->dc1;
    if (dc >= 1 && dc <= 3) {
        if (!locator->grads_ok) locator->eval_gradients();
        copy_vector(out, dc == 1 ? locator->bx : (dc == 2 ? locator->by : locator->bz));
        return;
    }
    if (dc != 0) Exec_Error("Illegal Coord");
    switch (static_cast<WeightKind>(t->index & 0xff)) {
        case WeightKind::BaseWate:
            copy_vector(out, locator->bweight);
            break;
        case WeightKind::UpWate:
            copy_vector(out, locator->bupwind);
            break;
        case WeightKind::SumWate:
            copy_vector(out, locator->btest);
            break;
        default:
            break;
    }
}

void Evaluator::upwind_weights(const Tree* coefficient, const Tree* velocity, bool time_dependent,
                               double factor) {
    if (!velocity) return;
    const int dim = element.NDIM;
    if (dim < 1 || dim > 3) return;
    DPoint3 mean{0, 0, 0}, v;
    for (int i = 1; i <= dim + 1; ++i) {
        double c[4] = {0, 0, 0, 0};
        c[i - 1] = 1;
        // A single 1 puts the locator on a corner: in a triangle, i = 3 gives (0, 0, 1, 0). The
        // mean is the plain average over the corners.
        locator->set_local(LocalPoint{c[0], c[1], c[2], c[3], 0});
        eval_vec(v, velocity);
        mean = DPoint3{mean.x + v.x, mean.y + v.y, mean.z + v.z};
    }
    const double nv = dim + 1;
    mean = DPoint3{mean.x / nv, mean.y / nv, mean.z / nv};
    const double f = length(mean);
    // The divisions by f below need a nonzero speed; a cell at rest on average keeps its present
    // weights.
    if (f == 0) return;
    const DPoint3 u{mean.x / f, mean.y / f, mean.z / f};
    const double h = vsize(u);
    // The diffusivity along the flow, read where the locator now stands.
    DPoint3 k;
    eval_vec(k, coefficient);
    const double D = u.x * k.x + u.y * k.y + u.z * k.z;
    PDEData* pd = run();
    const double dt = time_dependent && pd ? pd->time_step : 0;
    const double upfactor = pd ? pd->UPFACTOR : 1;
    // Dividing by f makes s times mean a multiple of the unit direction. With alpha 0.8, factor
    // and upfactor 1, h 0.5, f 2 and dim 2, s is 0.05; a mean of (2, 0) then gives 0.1 times bx.
    const double s = alpha_opt(D, f, h, dt) * (factor * 0.5 * upfactor * h) / f / dim;
    for (int i = 1; i <= nvquad; ++i) {
        Locator& at = vquadloc[i];
        locator = &at;
        if (!at.grads_ok) at.eval_gradients();
        const int n = at.bweight.length;
        zero_vector(at.bupwind, n);
        if (at.btest.length != n) at.btest.resize(n, n);
        for (int j = 1; j <= n; ++j) {
            double w = s * mean.x * at.bx[j];
            if (dim >= 2) w += s * mean.y * at.by[j];
            if (dim == 3) w += s * mean.z * at.bz[j];
            at.bupwind[j] = w;
            // The sum starts from bweight, not from the old btest, so a repeated call replaces the
            // earlier upwinding instead of stacking on it.
            at.btest[j] = at.bweight[j] + w;
        }
    }
    // The loop left the locator on the last volume point. Callers get the element's own locator
    // back, standing at the last corner visited above.
    locator = &element.locator;
}

// Computes coth(P) - 1/P for the cell Peclet number P = v h / (2|D|), which rises from 0 towards 1
// as advection dominates.
double Evaluator::alpha_opt(double D, double v, double h, double dt) {
    if (!(h > 0) || !(v > velocity_floor)) return 0;
    const double aD = std::fabs(D);
    double g;
    // Taking this branch first covers D = 0, giving g = 1 without a division by D, and bounds the
    // exponential below to exp(10). At h v = 10|D| the two forms nearly meet: 0.8 here, about
    // 0.80009 there.
    if (h * v > advective_peclet * aD) {
        g = 1 - 2 * aD / (h * v);
    } else {
        const double P = std::fabs(0.5 * v * h / D);
        if (P < series_peclet) {
            // For small P the closed form subtracts two large, nearly equal numbers; the series
            // avoids that loss and the division by zero at P = 0.
            g = (1 - P * P / 15) * P / 3;
        } else {
            const double e = std::exp(2 * P);
            g = (e + 1) / (e - 1) - 1 / P;
        }
    }
    // With a time step the result is capped at v dt / h, the fraction of the cell crossed in one
    // step. A dt of 0 means no cap.
    return dt > 0 ? std::min(g, v * dt / h) : g;
}

// Takes the longest projection of any edge on u, which must be a unit vector for the result to be
// a length. A triangle with legs 3 along x and 4 along y gives 3 for u = (1, 0).
double Evaluator::vsize(const DPoint3& u) const {
    const int dim = element.NDIM;
    const DPoint3Vector& P = element.pos;
    if (dim == 1) return std::fabs(P[2].x - P[1].x);
    if (dim != 2 && dim != 3) return 0;
    double best = 0;
    for (int i = 1; i <= dim + 1; ++i) {
        for (int j = i + 1; j <= dim + 1; ++j) {
            const DPoint3 d = minus(P[i], P[j]);
            best = std::max(best, std::fabs(u.x * d.x + u.y * d.y + u.z * d.z));
        }
    }
    return best;
}

// Forms the outer product, rows from a and columns from b: (1, 2) and (3, 4) give rows (3, 4) and
// (6, 8).
void Evaluator::colrow(DMatrix& out, const DVector& a, const DVector& b) {
    out.name = "JM";
    if (out.I != a.length || out.J != b.length) out.Resize(a.length, b.length, a.length);
    for (int i = 1; i <= a.length; ++i) {
        for (int j = 1; j <= b.length; ++j) out(i, j) = a[i] * b[j];
    }
}

void Evaluator::tangent_setup(int s, int k) {
    // A sign left from another side would turn this one's tangent.
    tangent_sign = 1.0;
    PDEData* pd = run();
    EvaluationMesh* mesh = pd ? pd->mesh : nullptr;
    const int cell = element.cell;
    if (!mesh || cell < 1) return;
    const int id =
        k >= 1 ? mesh->boundary_id(cell, 0, k) : (s >= 1 ? mesh->boundary_id(cell, s, 0) : 0);
    if (id == 0) return;
    // The path names its edges by signed number: negative runs backwards.
    if (tangent_list) {
        // The first match decides: with id 7, an entry of -7 sets the sign to -1. An id not listed
        // keeps +1.
        for (int i = 1; i <= tangent_list->length; ++i) {
            const int e = (*tangent_list)[i];
            if (e == id || -e == id) {
                tangent_sign = e < 1 ? -1.0 : 1.0;
                break;
            }
        }
    }
    int a = 0, b = 0, first = 0, second = 0;
    auto ends = evaluator_hooks().edge_nodes;
    // From here on, each early return keeps the sign found in the path list, without the
    // correction for local direction.
    if (!ends || !ends(*pd, id, a, b) || a < 1 || b < 1) return;
    if (!mesh->local_ends(s, k, first, second)) return;
    if (first > element.pos.length || second > element.pos.length) return;
    const DPoint3 along = minus(mesh->node_position(b), mesh->node_position(a));
    const DPoint3 local = minus(element.pos[second], element.pos[first]);
    // The sign so far refers to the edge's own direction from a to b. If the cell runs its side
    // the other way, a second flip is needed, so a listed -7 on an opposed side ends as +1.
    if (along.x * local.x + along.y * local.y + along.z * local.z < 0) tangent_sign = -tangent_sign;
}

// Both evaluators need their surface points in place, with at least nsquad of them on side k2 of
// the other. The links are raw pointers into the two pools, so those points must stay put while
// the links are used.
void Evaluator::link_points(int k, Evaluator& other, int k2) {
    const int n = nsquad;
    // The two cells of a side normally run along it in opposite senses, but
    // the twin cells of a split contact line may run it in the same sense:
    // the points' own positions decide, reverse order on a tie.
    auto gap = [](const Locator& a, const Locator& b) {
        return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z);
    };
    double reversed = 0, same = 0;
    for (int i = 1; i <= n; ++i) {
        reversed += gap(squadloc[k][i], other.squadloc[k2][n - i + 1]);
        same += gap(squadloc[k][i], other.squadloc[k2][i]);
    }
    // Reversed order with three points pairs 1-3, 2-2 and 3-1. A single point gives equal sums,
    // and either order then pairs it the same way.
    const bool reverse = reversed <= same;
    for (int i = 1; i <= n; ++i) {
        Locator& a = squadloc[k][i];
        Locator& b = other.squadloc[k2][reverse ? n - i + 1 : i];
        a.naborloc = &b;
        b.naborloc = &a;
    }
}
