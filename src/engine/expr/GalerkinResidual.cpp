// Element residual vectors and Jacobian matrices of the analysed weak forms
// over the loaded cell. Entry i belongs to test function i, column j to
// trial coefficient j; no sign is added or dropped here.

#include <cmath>
#include <cstdio>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorPool.h"
#include "expr/Tree.h"
#include "expr/TreeOp.h"
#include "runtime/ThreadContext.h"

namespace {

/// A work vector or matrix from the evaluator's pools, given back on exit.
template <class Pool, class Item>
class Take {
public:
    // Takes nest like a stack: length is the current depth, and since items count from 1 it is
    // raised before the read. The item's own pointer is kept rather than its index, so using it
    // does not go back through pool_.data when deeper takes extend the pool.
    explicit Take(Pool& pool) : pool_(pool) {
        if (pool_.length >= pool_.limit) pool_.extend(8);
        ++pool_.length;
        item_ = pool_.data[pool_.length];
    }
    // Only the depth goes down, so takes must end in the reverse order of their start, as block
    // scope ensures. The item keeps its old contents, and the next holder has to overwrite them.
    ~Take() { --pool_.length; }
    Take(const Take&) = delete;
    Take& operator=(const Take&) = delete;
    Item& operator*() { return *item_; }

private:
    Pool& pool_;
    Item* item_;
};
using TakeVector = Take<DVectorV, DVector>;
using TakeMatrix = Take<DMatrixV, DMatrix>;

void zeros(DVector& v, int n) {
    v.resize(n, n > v.limit ? n : v.limit);
    for (int i = 1; i <= n; ++i) v[i] = 0;
}
// The shape is changed only when it differs, but the fill runs every time because a pooled matrix
// still holds the values of its last use.
void zeros(DMatrix& m, int i, int j) {
    if (m.I != i || m.J != j) m.Resize(i, j, i);
    m.fill(0.0);
}
// A vector of length 1 stands for a scalar throughout this code: a value that is the same for
// every test function or independent of the coefficients.
void one(DVector& v, double x) {
    v.resize(1, v.limit > 1 ? v.limit : 1);
    v[1] = x;
}

bool is_constant(const Tree* t) {
    return t->op == TreeOp::realzero || t->op == TreeOp::realval;
}
double constant(const Tree* t) {
    return t->op == TreeOp::realzero ? 0.0 : t->val;
}

/// The frame of every assembly entry: the work pools' depth reset, the
/// context tree set, and the locator and tree restored on every way out.
struct AssemblyScope {
    Evaluator& e;
    // Declare the scope before any take in the same function. Its reset would otherwise wipe out a
    // depth already counted, and its destructor must run after the takes have counted down.
    AssemblyScope(Evaluator& ev, const Tree* tree) : e(ev) {
        e.basis_work.length = 0;
        e.matrix_work.length = 0;
        e.context_tree = tree;
    }
    // The locator returns to the element's own point, not to the one in force before, and both
    // pools return to empty. An assembly entry therefore must not run inside another one.
    ~AssemblyScope() {
        e.locator = &e.element.locator;
        e.context_tree = nullptr;
        e.basis_work.length = 0;
        e.matrix_work.length = 0;
    }
};

}  // namespace

// Evaluates the tree at the current locator, recursively, to one entry per test function, or to a
// single entry when no test function is involved. The quadrature weight is left to the caller. A
// null tree gives the single entry 0.
void Evaluator::eval_vg(DVector& out, const Tree* t) {
    one(out, 0);
    if (!t) return;
    switch (t->group) {
        case OpGroup::leafops:
            if (!is_constant(t)) illegal_operator(t);
            out[1] = constant(t);
            return;
        case OpGroup::unops:
            eval_vg(out, t->left);
            switch (t->op) {
                case TreeOp::negateop:
                    for (int i = 1; i <= out.length; ++i) out[i] = -out[i];
                    return;
                case TreeOp::passive:
                    return;
                case TreeOp::square:
                    // Works entry by entry on the finished operand, test weights included: a
                    // coefficient 3 with weights {0.5, 2} gives {1.5, 6} and then {2.25, 36}.
                    for (int i = 1; i <= out.length; ++i) out[i] *= out[i];
                    return;
                case TreeOp::abs:
                    for (int i = 1; i <= out.length; ++i) out[i] = std::fabs(out[i]);
                    return;
                default:
                    // The switch has no break here, so it relies on illegal_operator not
                    // returning; otherwise control would run on into the binary case.
                    illegal_operator(t);
            }
        case OpGroup::binops: {
            if (t->op != TreeOp::addop && t->op != TreeOp::subop) illegal_operator(t);
            const double s = t->op == TreeOp::addop ? 1.0 : -1.0;
            // The right operand needs its own vector because out already holds the left one; each
            // nested sum takes one more from the pool.
            TakeVector rt(basis_work);
            DVector& r = *rt;
            eval_vg(out, t->left);
            eval_vg(r, t->right);
            if (out.length == r.length) {
                for (int i = 1; i <= out.length; ++i) out[i] += s * r[i];
            } else if (out.length == 0 || (out.length == 1 && r.length > 1)) {
                // A missing left operand counts as zeros, a scalar is broadcast.
                const double c = out.length == 1 ? out[1] : 0.0;
                // The scalar was saved in c beforehand because the loop overwrites out[1]. For {5}
                // minus {1, 2}, c is 5 and the result is {4, 3}.
                out.resize(r.length, r.length > out.limit ? r.length : out.limit);
                for (int i = 1; i <= r.length; ++i) out[i] = c + s * r[i];
            } else if (r.length == 0) {
            } else if (r.length == 1) {
                for (int i = 1; i <= out.length; ++i) out[i] += s * r[1];
            } else {
                // Two vectors of different lengths, both above 1, have no entry-by-entry pairing
                // and cannot be broadcast.
                vector_mismatch(t, out, r, false);
            }
            return;
        }
        case OpGroup::integrops: {
            if (t->op != TreeOp::integral) illegal_operator(t);
            // The integrand is one scalar at this point, so it is evaluated once and then scales
            // every test weight.
            const double c = eval(t->left);
            galerkin_weights(out, t);
            for (int i = 1; i <= out.length; ++i) out[i] *= c;
            return;
        }
        default:
            illegal_operator(t);
    }
}

// Sums weight times eval_vg over the volume points. The result is in out; the return value is 0 on
// every normal exit.
double Evaluator::vol_galerkin(DVector& out, const Tree* tree) {
    AssemblyScope scope(*this, tree);
    const int n = element.NCOF;
    zeros(out, n);
    TakeVector qt(basis_work);
    DVector& q = *qt;
    for (int p = 1; p <= nvquad; ++p) {
        locator = &vquadloc[p];
        const double w = locator->weight;
        eval_vg(q, tree);
        // A vector is added entry by entry up to the shorter length, while a scalar goes to every
        // row: weight 0.5 and q = {4} add 2 to each entry. An empty q adds nothing.
        if (q.length >= 2) {
            for (int i = 1; i <= n && i <= q.length; ++i) out[i] += w * q[i];
        } else if (q.length == 1) {
            for (int i = 1; i <= n; ++i) out[i] += w * q[1];
        }
    }
    return 0;
}

// The boundary counterpart of eval_vg gives one scalar per point. The integration weight is
// already applied inside the bintegral case, and boundary_residual multiplies by the test
// functions afterwards.
double Evaluator::eval_sg(const Tree* t) {
    if (!t) return 0;
    switch (t->op) {
        case TreeOp::realzero:
        case TreeOp::realval:
            return constant(t);
        case TreeOp::negateop:
            return -eval_sg(t->left);
        case TreeOp::passive:
            return eval_sg(t->left);
        case TreeOp::addop: {
            // Storing the left value first fixes the evaluation order, which C++ leaves open for
            // the operands of + and -.
            const double l = eval_sg(t->left);
            return l + eval_sg(t->right);
        }
        case TreeOp::subop: {
            const double l = eval_sg(t->left);
            return l - eval_sg(t->right);
        }
        case TreeOp::bintegral: {
            const int c = t->dc1;
            if (c == 4 || c == 5) {
                PDEData* pd = run();
                const BString* name = pd ? name_entry(&pd->coordinate_list, c) : nullptr;
                failf(t, "Illegal coordinate \"%s\" in eval_sg", name ? name->c_str() : "");
            }
            const double f = eval(t->left);
            // Direction 0 uses the scalar weight, while 1 to 3 pick a component of the 0-based
            // weighted direction, so 2 reads wvec[1].
            if (c == 0) return f * locator->weight;
            if (c <= 3) return f * locator->wvec[c - 1];
            return 0;
        }
        default:
            illegal_operator(t);
    }
}

namespace {
// Adds v times b[i] for each test function i at each point. No weight appears in the loop because
// eval_sg has already applied it; multiplying again would count it twice.
double boundary_residual(Evaluator& e, DVector& out, const Tree* tree, LocatorPool& pool,
                         int count) {
    AssemblyScope scope(e, tree);
    const int n = e.element.NCOF;
    zeros(out, n);
    for (int p = 1; p <= count; ++p) {
        e.locator = &pool[p];
        const double v = e.eval_sg(tree);
        Locator& at = *e.locator;
        // The basis is evaluated only when the flag says b is not current for this point, so
        // repeated assembly over the same placement reuses it.
        if (!at.basis_ok) at.eval_basis();
        for (int i = 1; i <= n && i <= at.b.length; ++i) out[i] += v * at.b[i];
    }
    return 0;
}
}  // namespace

double Evaluator::surf_galerkin(DVector& out, const Tree* tree, int side) {
    // The side picks one of the per-side pools, so it is checked before it is used as an index.
    if (side < 1 || side > 4) Exec_Error("Illegal side");
    return boundary_residual(*this, out, tree, squadloc[side], nsquad);
}

double Evaluator::leg_galerkin(DVector& out, const Tree* tree, int leg) {
    if (leg < 1 || leg > 6) Exec_Error("Illegal leg");
    return boundary_residual(*this, out, tree, lquadloc[leg], nlquad);
}

// Gives the matrix at one volume point, with rows for test functions and columns for trial
// coefficients, or 1 x 1 for a constant. Unlike eval_vg it has no null test, so the tree and every
// operand it descends into must exist.
void Evaluator::eval_vj(DMatrix& out, const Tree* t) {
    switch (t->group) {
        case OpGroup::leafops:
            if (!is_constant(t)) illegal_operator(t);
            zeros(out, 1, 1);
            out(1, 1) = constant(t);
            return;
        case OpGroup::unops:
            if (t->op != TreeOp::negateop && t->op != TreeOp::passive) illegal_operator(t);
            eval_vj(out, t->left);
            if (t->op == TreeOp::negateop) out.negate();
            return;
        case OpGroup::binops: {
            if (t->op != TreeOp::addop && t->op != TreeOp::subop) illegal_operator(t);
            TakeMatrix rt(matrix_work);
            DMatrix& r = *rt;
            eval_vj(out, t->left);
            eval_vj(r, t->right);
            // Operands of different shapes are left to the matrix operators; there is no broadcast
            // here as there is in eval_vg.
            if (t->op == TreeOp::addop)
                out += r;
            else
                out -= r;
            return;
        }
        case OpGroup::integrops:
            if (t->op == TreeOp::bintegral) {
                // Boundary terms belong to eval_sj. Here they become a 1 x 1 zero, so one tree can
                // hold both kinds of integral and serve both passes.
                zeros(out, 1, 1);
                return;
            }
            if (t->op == TreeOp::integral) {
                TakeVector st(basis_work), rt(basis_work);
                DVector& s = *st;
                DVector& r = *rt;
                eval_ba(s, t->left);
                galerkin_weights(r, t);
                // The test weights r form the column and the coefficient derivatives s the row: r
                // = {1, 2} and s = {3, 4} give the rows {3, 4} and {6, 8}.
                colrow(out, r, s);
                return;
            }
            illegal_operator(t);
        default:
            illegal_operator(t);
    }
}

void Evaluator::vol_jacobian(DMatrix& out, const Tree* tree) {
    AssemblyScope scope(*this, tree);
    const int n = element.NCOF;
    zeros(out, n, n);
    // The test comes after the zeroing, so the caller still gets a full n x n block of zeros.
    if (!tree || tree->op == TreeOp::realzero) return;
    TakeMatrix jt(matrix_work);
    DMatrix& J = *jt;
    for (int p = 1; p <= nvquad; ++p) {
        locator = &vquadloc[p];
        const double w = locator->weight;
        eval_vj(J, tree);
        // The exact shape must be tested first: with n = 1 a full matrix is 1 x 1, and the test
        // for a single column below would drop it.
        if (J.J == n && J.I == n) {
            out.addw(J, w);
            continue;
        }
        if (J.J <= 1) continue;  // Does not depend on the coefficients.
        // A mismatched matrix of zeros adds nothing and is passed over; only one with content ends
        // in the error.
        bool nonzero = false;
        for (int i = 1; i <= J.I && !nonzero; ++i)
            for (int j = 1; j <= J.J && !nonzero; ++j) nonzero = J(i, j) != 0;
        // Full columns with fewer rows are accepted as well, which leaves the mismatch report for
        // a wrong column count or too many rows.
        if (J.J == n && J.I < n) {
            out.addw(J, w);
            continue;
        }
        if (!nonzero) continue;
        if (FILE* log = current_context(owner)->out) {
            const PDEData* pd = run();
            // Scripts with coded text never show their trees.
            if (pd && pd->coded_text)
                std::fprintf(log, "VOL_JACOBIAN\n");
            else
                Tree::print_tree(tree, log, "VOL_JACOBIAN");
            std::fprintf(log, "VOL_JACOBIAN Array size mismatch\n");
            out.print(log, "JM", 6, 8);
            J.print(log, "JW", 6, 8);
        }
        fail(tree, "VOL_JACOBIAN Array size mismatch");
    }
}

// Gives the derivatives of the boundary integrand by each coefficient at the current point, weight
// included. Length 1 means no dependence on the coefficients. The tree must not be null.
void Evaluator::eval_sj(DVector& out, const Tree* t) {
    one(out, 0);
    switch (t->op) {
        case TreeOp::realzero:
        case TreeOp::realval:
            out[1] = constant(t);
            return;
        case TreeOp::negateop:
        case TreeOp::passive:
            eval_sj(out, t->left);
            if (t->op == TreeOp::negateop)
                for (int i = 1; i <= out.length; ++i) out[i] = -out[i];
            return;
        case TreeOp::addop:
        case TreeOp::subop: {
            const double s = t->op == TreeOp::addop ? 1.0 : -1.0;
            TakeVector rt(basis_work);
            DVector& r = *rt;
            eval_sj(out, t->left);
            eval_sj(r, t->right);
            if (out.length == r.length && out.length >= 1) {
                for (int i = 1; i <= out.length; ++i) out[i] += s * r[i];
            } else if (out.length == 1 && r.length > 1) {
                // Saved before out is resized and overwritten: {2} plus {1, 3} gives {3, 5}.
                const double c = out[1];
                out.resize(r.length, r.length > out.limit ? r.length : out.limit);
                for (int i = 1; i <= r.length; ++i) out[i] = c + s * r[i];
            } else if (r.length == 1 && out.length > 1) {
                for (int i = 1; i <= out.length; ++i) out[i] += s * r[1];
            } else {
                // An empty operand is a fault of the tree, not zeros.
                vector_mismatch(t, out, r, false);
            }
            return;
        }
        case TreeOp::bintegral: {
            eval_ba(out, t->left);
            const int c = t->dc1;
            const double w =
                c == 0 ? locator->weight : (c >= 1 && c <= 3 ? locator->wvec[c - 1] : 0.0);
            for (int i = 1; i <= out.length; ++i) out[i] *= w;
            return;
        }
        case TreeOp::integral:
            // The volume integral has no share on a boundary. The single 0 set at the top remains,
            // and boundary_jacobian drops it when it stands alone.
            return;
        default:
            illegal_operator(t);
    }
}

namespace {
// Row j is the test function and column l the coefficient: r[2] = 3 with b[1] = 0.5 adds 1.5 to
// out(1, 2). The weight is already in r.
double boundary_jacobian(Evaluator& e, DMatrix& out, const Tree* tree, LocatorPool& pool,
                         int count) {
    AssemblyScope scope(e, tree);
    const int n = e.element.NCOF;
    zeros(out, n, n);
    if (!tree) return 0;
    TakeVector rt(e.basis_work);
    DVector& r = *rt;
    for (int p = 1; p <= count; ++p) {
        e.locator = &pool[p];
        e.eval_sj(r, tree);
        // A one-entry result does not depend on the coefficients: dropped.
        if (r.length <= 1) continue;
        Locator& at = *e.locator;
        if (!at.basis_ok) at.eval_basis();
        for (int j = 1; j <= n && j <= at.b.length; ++j)
            for (int l = 1; l <= r.length && l <= n; ++l) out(j, l) += r[l] * at.b[j];
    }
    return 0;
}
}  // namespace

double Evaluator::surf_jacobian(DMatrix& out, const Tree* tree, int side) {
    if (side < 1 || side > 4) Exec_Error("Illegal side");
    return boundary_jacobian(*this, out, tree, squadloc[side], nsquad);
}

double Evaluator::leg_jacobian(DMatrix& out, const Tree* tree, int leg) {
    if (leg < 1 || leg > 6) Exec_Error("Illegal leg");
    return boundary_jacobian(*this, out, tree, lquadloc[leg], nlquad);
}

// The block is n x 1, so a matrix with a single column is a real contribution here and is not
// skipped as it is in vol_jacobian.
void Evaluator::field_global_jacobian(DMatrix& out, const Tree* tree) {
    AssemblyScope scope(*this, tree);
    const int n = element.NCOF;
    zeros(out, n, 1);
    if (!tree || tree->op == TreeOp::realzero) return;
    TakeMatrix jt(matrix_work);
    DMatrix& J = *jt;
    for (int p = 1; p <= nvquad; ++p) {
        locator = &vquadloc[p];
        eval_vj(J, tree);
        out.addw(J, locator->weight);
    }
}

// There is no quadrature loop here: out is what one eval_ba pass over the whole tree leaves.
void Evaluator::global_field_jacobian(DVector& out, const Tree* tree, const BitVector* regions) {
    integral_regions = regions;
    AssemblyScope scope(*this, tree);
    eval_ba(out, tree);
}

void Evaluator::motion_jacobian(DMatrix& mx, bool x, DMatrix& my, bool y, DMatrix& mz, bool z,
                                const Tree* tree) {
    AssemblyScope scope(*this, tree);
    const int n = element.NCOF;
    // An axis that is not requested gets a null entry, and its matrix is neither resized nor
    // written.
    DMatrix* blocks[3] = {x ? &mx : nullptr, y ? &my : nullptr, z ? &mz : nullptr};
    for (DMatrix* m : blocks)
        if (m) zeros(*m, n, n);
    if (!tree || tree->op == TreeOp::realzero) return;
    TakeVector qt(basis_work);
    DVector& q = *qt;
    for (int p = 1; p <= nvquad; ++p) {
        locator = &vquadloc[p];
        Locator& at = *locator;
        const double w = at.weight;
        // One evaluation per point serves all three axes, since only the gradient factor differs
        // between the blocks.
        eval_vg(q, tree);
        if (!at.grads_ok) at.eval_gradients();
        const DVector* d[3] = {&at.bx, &at.by, &at.bz};
        for (int c = 0; c < 3; ++c) {
            if (!blocks[c]) continue;
            DMatrix& m = *blocks[c];
            for (int i = 1; i <= n; ++i) {
                // A scalar holds for every row and a short vector is padded with zeros. With w =
                // 0.5, qi = 4 and a gradient entry of 3, m(i, j) grows by 6.
                const double qi = q.length == 1 ? q[1] : (i <= q.length ? q[i] : 0.0);
                for (int j = 1; j <= n && j <= d[c]->length; ++j) m(i, j) += w * qi * (*d[c])[j];
            }
        }
    }
}
