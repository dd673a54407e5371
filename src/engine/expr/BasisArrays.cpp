// Basis arrays: Jacobian integrands evaluated as one value per trial
// coefficient of the loaded cell, and the plain cell integrals.

#include <atomic>
#include <cmath>
#include <cstdio>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/FitList.h"
#include "expr/Tree.h"
#include "expr/TreeOp.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "expr/Parameter.h"
#include "expr/ScriptSymbols.h"
#include "toolkit/mathfn.h"

namespace {

/// A scratch vector from the evaluator's basis pool, given back on scope exit.
class Scratch {
public:
    // The pool works as a stack whose top is pool_.length. Scopes must end in reverse order of
    // opening, which local variables ensure. The vector keeps whatever its last user left, so it
    // has to be filled before it is read.
    explicit Scratch(DVectorV& pool) : pool_(pool) {
        if (pool_.length >= pool_.limit) pool_.extend(8);
        ++pool_.length;
        v_ = pool_.data[pool_.length];
        v_->name = "bw";
    }
    ~Scratch() { --pool_.length; }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    DVector& operator*() { return *v_; }

private:
    DVectorV& pool_;
    DVector* v_;
};

void set_one(DVector& out, double x) {
    // Requests at least the present limit, so a reused buffer is not asked to shrink.
    out.resize(1, out.limit > 1 ? out.limit : 1);
    out[1] = x;
}

void assign(DVector& out, const DVector& in) {
    if (&out == &in) return;
    out.resize(in.length, in.length > out.limit ? in.length : out.limit);
    for (int i = 1; i <= in.length; ++i) out[i] = in[i];
}

/// Restores the current node on every way out.
struct NodeGuard {
    const Tree*& slot;
    const Tree* saved;
    NodeGuard(const Tree*& s, const Tree* n) : slot(s), saved(s) { slot = n; }
    ~NodeGuard() { slot = saved; }
};

// Limits e to the range around ±0.5. The smooth form follows an arctangent whose slope is 1 at
// zero; the other is a plain clamp, so 0.3 stays 0.3 and 0.7 becomes 0.5.
double fuzz_entry(double e, bool smooth) {
    const double L = Evaluator::fuzz_range;
    if (std::fabs(e) > L) return e > 0 ? 0.5 : -0.5;
    if (smooth) return Evaluator::fuzz_c * std::atan(e / Evaluator::fuzz_c);
    return e < -0.5 ? -0.5 : (e > 0.5 ? 0.5 : e);
}

}  // namespace

namespace {
/// One-entry binary operators of basis arrays.
double scalar_binop(Evaluator& ev, const Tree* t, double l, double r) {
    switch (t->op) {
        case TreeOp::addop:
            return l + r;
        case TreeOp::subop:
            return l - r;
        case TreeOp::mulop:
            return l * r;
        case TreeOp::divop:
            // Tested before the divisor, so 0/0 gives 0 and raises nothing. Arrays divide entry by
            // entry, and zero entries must not trip the check.
            if (l == 0) return 0;
            // The test is relative to the numerator: with l = 2 the division fails once |r| drops
            // below twice divisor_floor.
            if (std::fabs(l) * Evaluator::divisor_floor > std::fabs(r)) {
                fprintf(current_context()->out, "DIVIDE %g / %g : %g\n", std::fabs(l), std::fabs(r),
                        Evaluator::divisor_floor);
                ev.fail(t, "DIVIDE BY ZERO");
            }
            return l / r;
        case TreeOp::modop:
            return std::fmod(l, r);
        case TreeOp::powerop:
            return ev.check_powerop(t, l, r);
        case TreeOp::atan2op:
            return std::atan2(l, r);
        case TreeOp::atan2piop: {
            double a = std::atan2(l, r);
            // Moves the angle from (-pi, pi] to [0, 2 pi): l = -1, r = 0 gives -pi/2, returned as
            // 3 pi/2.
            if (a < 0) a += 2 * M_PI;
            return a;
        }
        case TreeOp::minop:
            return l < r ? l : r;
        case TreeOp::maxop:
            return l < r ? r : l;
        case TreeOp::urampf:
            if (l < 0) return 0;
            // Here l >= 0 and r < 0, so the divisor is positive. l = 1, r = -3 gives 0.25.
            if (r < 0) return l / (l - r);
            return 1;
        case TreeOp::upulsef: {
            // The edges are smoothed over a hundredth of the pulse width on either side. For l =
            // 1, r = -1, d is 0.02 and the result is 1; at l = 0 the rising edge passes through
            // 0.5.
            const double d = (l - r) / 100;
            if (l < -d || r > d) return 0;
            if (l < d) return 0.5 * mathfn::erfc(-4 * l / d);
            if (r > -d) return 0.5 * mathfn::erfc(4 * r / d);
            return 1;
        }
        case TreeOp::ltnop:
            return l < r ? 1 : 0;
        case TreeOp::leqop:
            return l <= r ? 1 : 0;
        case TreeOp::equop:
            return l == r ? 1 : 0;
        case TreeOp::neqop:
            return l != r ? 1 : 0;
        case TreeOp::geqop:
            return l >= r ? 1 : 0;
        case TreeOp::gtrop:
            return l > r ? 1 : 0;
        case TreeOp::logor:
            // Truth means greater than zero here, so a negative operand counts as false.
            return l > 0 || r > 0 ? 1 : 0;
        case TreeOp::logand:
            return l > 0 && r > 0 ? 1 : 0;
        default:
            ev.illegal_operator(t);
    }
}

/// Brings a and b to one length: a one-entry array is broadcast, an empty
/// one counts as zeros; other mismatches raise.
void broadcast(Evaluator& ev, const Tree* t, DVector& a, DVector& b) {
    if (a.length == b.length) return;
    auto widen = [](DVector& v, int n) {
        // The single value is read before the resize, and then fills the whole vector.
        const double c = v.length == 1 ? v[1] : 0.0;
        v.resize(n, n > v.limit ? n : v.limit);
        for (int i = 1; i <= n; ++i) v[i] = c;
    };
    if (a.length <= 1) {
        widen(a, b.length);
    } else if (b.length <= 1) {
        widen(b, a.length);
    } else {
        ev.vector_mismatch(t, a, b, false);
    }
}
}  // namespace

// Evaluates the tree recursively into one of two shapes: a single entry, meaning the same value
// for every trial coefficient, or one entry per coefficient. Most cases evaluate the left operand
// straight into out and the right one into a scratch vector. Malformed trees and operators that
// make no sense on arrays raise.
void Evaluator::eval_ba(DVector& out, const Tree* t) {
    // Each recursion level takes its own pool vector, so evaluating a right operand cannot
    // overwrite one still held by a caller.
    Scratch bw(basis_work);
    // Presets a single zero, which is the answer for a null tree and for the branches below that
    // return without writing.
    set_one(out, 0);
    out.name = "ba";
    if (!t) return;
    NodeGuard guard(current_node, t);
    switch (t->group) {
        case OpGroup::leafops:
            if (t->op == TreeOp::febasis) {
                basis_vector(out, t);
            } else if (t->op == TreeOp::valop) {
                PDEData* pd = run();
                FitItem* item = pd && pd->fits ? pd->fits->item(t->index) : nullptr;
                if (!item) return;
                // Without derivative marks the fit's value is a constant. A derivative depends on
                // this cell's coefficients only if the fit's point lies in the loaded cell;
                // elsewhere the preset zero stands.
                if (t->du1 == 0 && t->dc1 == 0) {
                    set_one(out, item->value);
                } else if (item->point_cell == element.cell && t->du1 >= 1 &&
                           t->du1 <= item->jvalues.count) {
                    assign(out, item->jvalues[t->du1]);
                }
            } else {
                set_one(out, eval_leafop(t));
            }
            return;
        case OpGroup::unops:
            eval_ba(out, t->left);
            // A one-entry operand can go through the general scalar routine. Longer arrays accept
            // only negation and the passive marker, which leaves them unchanged.
            if (out.length == 1) {
                out[1] = eval_unop(t, out[1]);
            } else if (t->op == TreeOp::negateop) {
                for (int i = 1; i <= out.length; ++i) out[i] = -out[i];
            } else if (t->op != TreeOp::passive) {
                fail(t, "Illegal Unary Operator in Basis Array");
            }
            return;
        case OpGroup::binops: {
            DVector& r = *bw;
            eval_ba(out, t->left);
            eval_ba(r, t->right);
            // Two single values allow the full operator set; once an array is involved, only the
            // four arithmetic operators do.
            if (out.length == 1 && r.length == 1) {
                out[1] = scalar_binop(*this, t, out[1], r[1]);
                return;
            }
            const TreeOp op = t->op;
            if (op != TreeOp::addop && op != TreeOp::subop && op != TreeOp::mulop &&
                op != TreeOp::divop)
                illegal_operator(t);
            broadcast(*this, t, out, r);
            // A constant has been repeated to full length by now: {2} times {1, 0, 3} becomes {2,
            // 0, 6}.
            for (int i = 1; i <= out.length; ++i) out[i] = scalar_binop(*this, t, out[i], r[i]);
            return;
        }
        case OpGroup::integrops:
            unweighted_integral(out, t);
            return;
        case OpGroup::vectorops:
            break;
        case OpGroup::weirdops:
            break;
        default:
            illegal_operator(t);
    }
    if (t->group == OpGroup::vectorops) {
        const int dim = element.NDIM;
        const TreeOp op = t->op;
        if (dim < 1 || dim > 3) fail(t, "Illegal");
        const Tree* v = t->left;
        auto component = [&](DVector& into, int c) {
            // A `vector` node names its components; other operands are point vectors.
            if (v && v->op == TreeOp::vector) {
                eval_ba(into, c == 1 ? v->left : (c == 2 ? v->right : v->extra));
            } else {
                // A point vector holds plain numbers, so its component is a single entry and not
                // an array.
                DPoint3 p;
                eval_vec(p, v);
                set_one(into, c == 1 ? p.x : (c == 2 ? p.y : p.z));
            }
        };
        if (op == TreeOp::vdot) {
            // In one dimension the dot product is the product of the two first components, which
            // may be arrays. In two or three dimensions both operands are evaluated as point
            // vectors, giving a single entry.
            if (dim == 1) {
                DVector& r = *bw;
                const Tree* w = t->right;
                eval_ba(out, v && v->op == TreeOp::vector ? v->left : v);
                eval_ba(r, w && w->op == TreeOp::vector ? w->left : w);
                broadcast(*this, t, out, r);
                for (int i = 1; i <= out.length; ++i) out[i] *= r[i];
                return;
            }
            DPoint3 a, b;
            eval_vec(a, t->left);
            eval_vec(b, t->right);
            set_one(out, a.x * b.x + a.y * b.y + (dim == 3 ? a.z * b.z : 0.0));
            return;
        }
        // A component beyond the cell's dimension is not accepted here and ends in
        // illegal_operator below, since it is no norm operator either.
        if (op == TreeOp::vxcomp || (dim >= 2 && op == TreeOp::vycomp) ||
            (dim == 3 && op == TreeOp::vzcomp)) {
            component(out, op == TreeOp::vxcomp ? 1 : (op == TreeOp::vycomp ? 2 : 3));
            return;
        }
        const bool norm_op = op == TreeOp::vecleng || op == TreeOp::vecleng2 ||
                             op == TreeOp::vncomp || op == TreeOp::vtcomp;
        if (!norm_op || (dim == 1 && op == TreeOp::vtcomp)) illegal_operator(t);
        if (dim == 1) {
            component(out, 1);
            if (op == TreeOp::vecleng2)
                for (int i = 1; i <= out.length; ++i) out[i] *= out[i];
            return;
        }
        if (!v || v->op != TreeOp::vector) {
            if (dim == 2) fail(t, "A Vector Value is required.");
            illegal_operator(t);
        }
        Scratch ys(basis_work), zs(basis_work);
        // x is out itself, so the results written at the end of the loop need no copy.
        DVector& x = out;
        DVector& y = *ys;
        DVector& z = *zs;
        component(x, 1);
        component(y, 2);
        set_one(z, 0);
        if (dim == 3) component(z, 3);
        // Three pairwise passes give all components one length whichever is the array. With
        // lengths 1, 1, 6 the first does nothing, the second widens x and the third widens y.
        broadcast(*this, t, x, y);
        broadcast(*this, t, x, z);
        broadcast(*this, t, y, z);
        double n[3] = {0, 0, 0};
        if (op == TreeOp::vncomp || op == TreeOp::vtcomp) {
            // The normal must be established before nx, ny and nz are read.
            if (!locator->face_normal()) fail(t, "NORMAL must be Evaluated on a Boundary.");
            n[0] = locator->nx, n[1] = locator->ny, n[2] = locator->nz;
        }
        for (int i = 1; i <= x.length; ++i) {
            const double a = x[i], b = y[i], c = z[i];
            double r = 0;
            if (op == TreeOp::vecleng) {
                r = std::sqrt(a * a + b * b + c * c);
            } else if (op == TreeOp::vecleng2) {
                r = a * a + b * b + c * c;
            } else if (op == TreeOp::vncomp) {
                r = a * n[0] + b * n[1] + c * n[2];
            } else if (dim == 2) {
                // Signed component along the tangent (-ny, nx): normal (1, 0) and vector (3, 4)
                // give 4.
                r = b * n[0] - a * n[1];
            } else {
                // In three dimensions there is no single tangent direction, so the result is the
                // length of what remains after removing the normal part. Normal (0, 0, 1) and
                // vector (3, 4, 7) leave (3, 4, 0), hence 5.
                const double d = a * n[0] + b * n[1] + c * n[2];
                const double p = a - d * n[0], q = b - d * n[1], s = c - d * n[2];
                r = std::sqrt(p * p + q * q + s * s);
            }
            x[i] = r;
        }
        return;
    }
    // Special operators.
    switch (t->op) {
        case TreeOp::ifthen: {
            const double c = eval(t->extra);
            PDEData* pd = run();
            // A nonzero index marks a node whose branches are still to be compared. The mark is
            // changed during evaluation of an otherwise const tree, so access is atomic to allow
            // concurrent evaluators.
            std::atomic_ref<int32_t> mark(const_cast<Tree*>(t)->index);
            if (mark.load() != 0 && pd && !pd->jacobian_discontinuity.load()) {
                DVector& m = *bw;
                eval_ba(out, t->left);
                eval_ba(m, t->right);
                bool differ = out.length != m.length;
                // The tolerance is 0.1 percent of the summed magnitudes: 1.0 against 1.003
                // differs, 1.0 against 1.001 does not.
                for (int i = 1; !differ && i <= out.length; ++i)
                    differ =
                        std::fabs(out[i] - m[i]) > 0.001 * (std::fabs(out[i]) + std::fabs(m[i]));
                if (differ) {
                    // Clearing the mark stops further comparison at this node, and the exchange
                    // lets only the first evaluator to set the problem's flag issue the warning.
                    mark.store(0);
                    if (!pd->jacobian_discontinuity.exchange(true))
                        warn_jacobian_discontinuity(t, out, m);
                }
                // Both branches are already evaluated, so the choice is a copy. A NaN condition
                // keeps the left branch, as in the one-branch path below.
                if (c == 0) assign(out, m);
                return;
            }
            eval_ba(out, c != 0 || std::isnan(c) ? t->left : t->right);
            return;
        }
        case TreeOp::swageif:
        // Blends linearly while the condition lies between -0.5 and 0.5, so the result has no jump
        // there. At c = 0.25 it is 0.75 of the right branch plus 0.25 of the left; outside that
        // range only the selected branch is evaluated.
        case TreeOp::rampif: {
            const double c = eval(t->extra);
            if (c <= -0.5) {
                eval_ba(out, t->left);
            } else if (c >= 0.5) {
                eval_ba(out, t->right);
            } else {
                DVector& s = *bw;
                eval_ba(out, t->left);
                eval_ba(s, t->right);
                for (int j = 1; j <= out.length; ++j) {
                    // Past the end of the right array its last entry is reused, which repeats a
                    // one-entry branch for every coefficient.
                    const int k = j < s.length ? j : s.length;
                    out[j] = (k >= 1 ? s[k] : 0.0) * (0.5 + c) + out[j] * (0.5 - c);
                }
            }
            return;
        }
        case TreeOp::fuzzop:
            eval_ba(out, t->left);
            for (int i = 1; i <= out.length; ++i) out[i] = fuzz_entry(out[i], t->index != 0);
            return;
        // Multiplies g by a bell-shaped slope around f = 0. The smooth form is the exact
        // derivative of the arctangent in fuzz_entry. The other form uses the same curve eight
        // times higher and eight times narrower, and both are cut to zero outside their range.
        case TreeOp::fuzzdif: {
            DVector& g = *bw;
            eval_ba(out, t->left);
            eval_ba(g, t->right);
            broadcast(*this, t, out, g);
            const double L = fuzz_range, k = fuzz_c;
            for (int j = 1; j <= out.length; ++j) {
                const double f = out[j];
                if (t->index != 0) {
                    out[j] = std::fabs(f) < L ? g[j] / ((f / k) * (f / k) + 1) : 0.0;
                } else {
                    out[j] =
                        std::fabs(f) < L / 8 ? 8 * g[j] / ((8 * f / k) * (8 * f / k) + 1) : 0.0;
                }
            }
            return;
        }
        case TreeOp::floorop:
        case TreeOp::ceilop: {
            const bool floor = t->op == TreeOp::floorop;
            // A nonzero index selects a ramped switch times g instead of the limited value. Across
            // -c to c the floor factor rises from 0 to 1 and the ceiling factor falls from 1 to 0:
            // at v = c/2 they are 0.75 and 0.25.
            if (t->index != 0) {
                const double c = eval(t->right);
                DVector& g = *bw;
                eval_ba(out, t->left);
                eval_ba(g, t->extra);
                broadcast(*this, t, out, g);
                for (int j = 1; j <= out.length; ++j) {
                    const double v = out[j];
                    double h;
                    if (v < -c)
                        h = floor ? 0 : 1;
                    else if (v < c)
                        h = floor ? (v / c + 1) / 2 : (1 - v / c) / 2;
                    else
                        h = floor ? 1 : 0;
                    out[j] = h * g[j];
                }
                return;
            }
            const double c = eval(t->right), d = eval(t->extra);
            eval_ba(out, t->left);
            for (int j = 1; j <= out.length; ++j) {
                const double dl = out[j] - c;
                if (std::fabs(dl) < d) {
                    // Within d of the limit a parabola joins the two straight parts. The floor
                    // form reduces to c + (dl + d)^2 / (4d): with c = 2 and d = 0.4 an entry of 2
                    // becomes 2.1, and the ceiling form gives 1.9. With d = 0 this branch is not
                    // entered, so nothing is divided by zero.
                    out[j] = floor ? (dl + d) * 0.5 * ((dl - d) * 0.5 / d + 1) + c
                                   : (dl - d) * 0.5 * (1 - (d + dl) * 0.5 / d) + c;
                } else if (floor ? dl < -d : dl >= d) {
                    out[j] = c;
                }
            }
            return;
        }
        case TreeOp::sumop: {
            // Both bounds are truncated to integers. A start of 2 and an end of 4 evaluate the
            // body for 2, 3 and 4.
            const int start = static_cast<int>(eval(t->left));
            const int end = static_cast<int>(eval(t->right));
            const int k = t->index;
            if (k >= 1 && sum_index.length < k) {
                const int old = sum_index.length;
                sum_index.resize(k, k + 8 > sum_index.limit ? k + 8 : sum_index.limit);
                for (int i = old + 1; i <= k; ++i) sum_index[i] = 0;
            }
            if (k >= 1) sum_index[k] = start;
            // The first term is evaluated directly into out and so fixes the length of the sum;
            // later one-entry terms are added to every entry.
            eval_ba(out, t->extra);
            DVector& term = *bw;
            for (int i = start + 1; i <= end; ++i) {
                if (k >= 1) sum_index[k] = i;
                eval_ba(term, t->extra);
                for (int j = 1; j <= out.length; ++j)
                    out[j] += term.length == 1 ? term[1] : (j <= term.length ? term[j] : 0.0);
            }
            return;
        }
        case TreeOp::evalop:
            set_one(out, evalat(t));
            return;
        case TreeOp::subdef: {
            eval_ba(out, t->left);
            const int k = t->index;
            // Without a valid slot number the value is still returned, only not remembered.
            if (k < 1) return;
            // Extends the limit to k + 16, leaving spare slots for the numbers that follow.
            if (array_cse.limit < k) array_cse.extend(k + 16 - array_cse.limit);
            if (array_cse.length < k) array_cse.length = k;
            DVector& slot = *array_cse.data[k];
            if (out.length == 1) {
                if (cse_values.length < k) {
                    const int old = cse_values.length;
                    cse_values.resize(k, k + 16 > cse_values.limit ? k + 16 : cse_values.limit);
                    for (int i = old + 1; i <= k; ++i) cse_values[i] = 0;
                }
                cse_values[k] = out[1];
                // An emptied array slot tells subref to read the scalar. Without this, an array
                // left from an earlier evaluation would be returned instead of the new value.
                slot.resize(0, slot.limit);
            } else {
                assign(slot, out);
            }
            return;
        }
        case TreeOp::subref: {
            const int k = t->index;
            // A non-empty array takes precedence over the scalar stored under the same number. The
            // matching subdef has to be evaluated first; a number not yet stored yields 0.
            if (k >= 1 && k <= array_cse.length && array_cse.data[k]->length > 0) {
                assign(out, *array_cse.data[k]);
            } else {
                set_one(out, k >= 1 && k <= cse_values.length ? cse_values[k] : 0.0);
            }
            return;
        }
        default:
            illegal_operator(t);
    }
}

// Integrates the left operand over the loaded cell or its boundary sides, one result per trial
// coefficient. It moves the evaluator's locator through the quadrature points and puts it back,
// because the enclosing expression is itself being evaluated at a point.
void Evaluator::unweighted_integral(DVector& out, const Tree* t) {
    const int n = element.NCOF;
    // Sized and cleared before any early return, so a cell outside the integral contributes a full
    // array of zeros.
    out.resize(n, n > out.limit ? n : out.limit);
    for (int i = 1; i <= n; ++i) out[i] = 0;
    Scratch as(basis_work);
    DVector& a = *as;
    Locator* saved = locator;
    auto accumulate = [&](double w) {
        // A one-entry integrand stands for every coefficient. Any length other than 1 or n raises,
        // after the locator has been put back.
        if (a.length == 1) {
            for (int i = 1; i <= n; ++i) out[i] += w * a[1];
        } else if (a.length == n) {
            for (int i = 1; i <= n; ++i) out[i] += w * a[i];
        } else {
            locator = saved;
            fail(t, "MATRIX MISMATCH");
        }
    };
    if (t->op == TreeOp::integral) {
        if (!integral_regions || !integral_regions->test(element.region)) return;
        for (int p = 1; p <= nvquad; ++p) {
            locator = &vquadloc[p];
            eval_ba(a, t->left);
            accumulate(locator->weight);
        }
        locator = saved;
        return;
    }
    if (t->op != TreeOp::bintegral) illegal_operator(t);
    PDEData* pd = run();
    FitItem* item = pd && pd->fits ? pd->fits->item(t->index) : nullptr;
    if (!item || !item->region_set.test(element.region) || !pd->mesh) return;
    // A simplex has one side more than its dimension: 3 for a triangle, 4 for a tetrahedron.
    for (int s = 1; s <= element.NDIM + 1; ++s) {
        const int b = pd->mesh->boundary_id(element.cell, s, 0);
        // Sides without a positive boundary number are skipped, and the rest must be named by the
        // boundary set or the face set.
        if (b <= 0 || !(item->boundary_set.test(b) || item->face_set.test(b))) continue;
        const bool halve = item->both_sides_set.test(b);
        for (int p = 1; p <= nsquad; ++p) {
            locator = &squadloc[s][p];
            // dc1 of 0 takes the scalar weight, and 1 to 3 take one component of the weight
            // vector. Larger values weigh nothing.
            const double w =
                t->dc1 == 0 ? locator->weight : (t->dc1 <= 3 ? locator->wvec[t->dc1 - 1] : 0.0);
            eval_ba(a, t->left);
            // Boundaries in the both-sides set count half here, so that the contributions of the
            // two adjoining cells add up to one whole.
            if (halve)
                for (int i = 1; i <= a.length; ++i) a[i] *= 0.5;
            accumulate(w);
        }
    }
    locator = saved;
}

namespace {
/// The common frame of the cell integrals: the context tree is the
/// integrand while it runs, and the locator and the tree are restored.
struct IntegralScope {
    Evaluator& e;
    // Empties the scratch pool, so a scope must not be opened while a Scratch is alive: its
    // destructor would then lower the length below zero. On exit the context tree becomes null,
    // not its former value, so scopes do not nest either.
    IntegralScope(Evaluator& ev, const Tree* tree) : e(ev) {
        e.basis_work.length = 0;
        e.context_tree = tree;
    }
    ~IntegralScope() {
        e.locator = &e.element.locator;
        e.context_tree = nullptr;
        e.basis_work.length = 0;
    }
};
}  // namespace

// Sums over the volume quadrature points. Unweighted, the result is the bare sum of the point
// values and not an integral.
double Evaluator::vol_integrate(const Tree* tree, bool weighted) {
    IntegralScope scope(*this, tree);
    double sum = 0;
    for (int p = 1; p <= nvquad; ++p) {
        locator = &vquadloc[p];
        const double f = eval(tree);
        sum += weighted ? locator->weight * f : f;
    }
    return sum;
}

// Evaluates the tree once per point and accumulates f and f squared with the same weight. For f =
// 3 at weight 0.5 it adds 1.5 and 4.5.
void Evaluator::square_integrate(double& sum, double& squares, const Tree* tree) {
    IntegralScope scope(*this, tree);
    sum = 0;
    squares = 0;
    for (int p = 1; p <= nvquad; ++p) {
        locator = &vquadloc[p];
        const double f = eval(tree);
        sum += locator->weight * f;
        squares += locator->weight * f * f;
    }
}

double Evaluator::side_integrate(const Tree* tree, int side, bool weighted) {
    IntegralScope scope(*this, tree);
    if (side < 1 || side > 4) return 0;
    // Has to run before the loop, since the tangent data depend on the side. The second argument
    // is the leg, 0 for a side.
    if (tangent_list) tangent_setup(side, 0);
    double sum = 0;
    for (int p = 1; p <= nsquad; ++p) {
        locator = &squadloc[side][p];
        const double f = eval(tree);
        sum += weighted ? locator->weight * f : f;
    }
    // Puts the sign back to 1.0 so that no setting made for this side carries over to later
    // evaluations.
    tangent_sign = 1.0;
    return sum;
}

double Evaluator::leg_integrate(const Tree* tree, int leg, bool weighted) {
    IntegralScope scope(*this, tree);
    // A cell has at most six legs, the edges of a tetrahedron; other numbers give 0, as with sides
    // above.
    if (leg < 1 || leg > 6) return 0;
    if (tangent_list) tangent_setup(0, leg);
    double sum = 0;
    for (int p = 1; p <= nlquad; ++p) {
        locator = &lquadloc[leg][p];
        const double f = eval(tree);
        sum += weighted ? locator->weight * f : f;
    }
    tangent_sign = 1.0;
    return sum;
}

double Evaluator::eval_param(int number, Tree** definition) {
    // Cleared first, so a caller gets null, not a stale pointer, when the number is below 1.
    if (definition) *definition = nullptr;
    if (number < 1) return 0;
    PDEData* pd = run();
    class Parameter* table = pd ? pd->definitions : nullptr;
    // The table raises for a number it does not hold.
    if (!table) Exec_Error("UNDEFINED PARAM");
    // The values of a staged parameter follow its number, one per stage.
    const IDRecord* name = table->record(number).ident;
    // Stage 1 keeps the number: parameter 5 reads entry 5 at stage 1 and entry 7 at stage 3.
    if (name && name->kind == StagedParameter && pd->stage >= 1) number += pd->stage - 1;
    Tree* tree = table->get(number, 0);
    // Handed out before the evaluation, so the caller has the tree even if evaluating it raises.
    if (definition) *definition = tree;
    return eval(tree);
}
