// The Krylov methods of the iterative solver, one routine per method, each
// performing the phase the driver asks for: 0 set-up, 1 start, 2 one
// iteration, 3 finish, 4 clean-up.

#include <cmath>

#include "containers/DVectorParallel.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "toolkit/SparseCG.h"
#include "toolkit/SparseMatrix.h"

namespace {

/// The single-precision "tiny" of the guarded quotients.
const double tiny = static_cast<double>(1e-37f);

/// q/d, or 1 when d is too small beside q.
double guarded(double q, double d) {
    // The test is strict, so a zero q with a zero d also gives 1, while a zero q with a nonzero d
    // gives 0. A NaN in either argument fails the comparison and gives 1 as well.
    return std::fabs(d) > tiny * std::fabs(q) ? q / d : 1.0;
}

}  // namespace

// A method keeps what it needs between phases in the members and the work vectors, so phase 0 must
// come before 1 and 2, and phase 4 last. A phase that a method does not handle returns without
// doing anything, as does an unlisted Method.
void SparseCG::dispatch(int phase) {
    switch (Method) {
        case cg_method::Orthomin:
            orthomin(phase);
            break;
        case cg_method::Lanczos:
            lanczos(phase);
            break;
        case cg_method::Lanczos2:
            lanczos2(phase);
            break;
        case cg_method::Vandenberg:
            vandenberg(phase);
            break;
        case cg_method::BiCGstab:
            bicgstab(phase);
            break;
        case cg_method::QMRCGstab:
            qmrcgstab(phase);
            break;
        case cg_method::FGMRes:
            fgmres(phase);
            break;
        default:
            break;
    }
}

// Conjugate gradients on the system with half of the preconditioner on each side. Until phase 3, x
// is the iterate in the transformed unknowns. The start takes r from b with no product by A, which
// fits an x that begins at zero.
void SparseCG::orthomin(int phase) {
    TRACE("SparseCG::orthomin");
    ServiceThreadVector* pool_w = workers;
    switch (phase) {
        case 0:
            get_work_vectors(4);
            return;
        case 1: {
            DVector &r = *work[0], &p = *work[1];
            if (Precon == cg_precon::BlockInv) trap("Illegal Preconditioner");
            left_factor(r, *b);
            parallel::copy(p, r, pool_w);
            // gamma is the plain dot of r with itself, which the recurrences need. Rnorm comes
            // from norm(), which need not be the 2-norm (see norm_power below), so neither
            // replaces the other.
            gamma = parallel::selfdot(r, 0, pool_w);
            Rnorm0 = Rnorm = norm(r);
            return;
        }
        case 2: {
            DVector &r = *work[0], &p = *work[1], &q = *work[2], &h = *work[3];
            // Saved before gamma is overwritten: beta is the new r.r over the old one.
            const double gamma_old = gamma;
            if (!fuse_passes) {
                apply_split(q, h, p);
                // With gamma = 4 and p.q = 8, alpha is 0.5: x gains half of p and r loses half of
                // q.
                alpha = guarded(gamma, parallel::dot(p, q, 0, pool_w));
                parallel::zaxpy(*x, *x, p, pool_w, alpha);
                parallel::zaxpy(r, r, q, pool_w, -alpha);
                gamma = parallel::selfdot(r, 0, pool_w);
                beta = guarded(gamma, gamma_old);
                // The direction goes last: the update of x needs the old p, and this one needs the
                // new r and beta.
                parallel::zaxpy(p, r, p, pool_w, beta);
                Rnorm = norm(r);
                return;
            }
            // The same operations in fewer passes: the product with the dot
            // (diagonal or no preconditioner), then x, r, gamma and both norms.
            alpha = guarded(gamma, split_product_dot(q, h, p));
            const parallel::UpdateSums sums =
                parallel::zaxpy_pair(*x, p, alpha, r, q, -alpha, norm_power, norm_length, pool_w);
            gamma = sums.selfdot;
            beta = guarded(gamma, gamma_old);
            parallel::zaxpy(p, r, p, pool_w, beta);
            Rnorm = sums.rnorm;
            // The norm of x falls out of the same pass, and the flag marks it as belonging to the
            // x just updated. The branch with separate passes sets neither.
            xnorm_formed_ = sums.xnorm;
            xnorm_ready_ = true;
            return;
        }
        case 3:
            // Takes x back to the original unknowns, in place with h as scratch, so it must run
            // before phase 4 releases the work vectors.
            right_factor(*x, *x, *work[3]);
            return;
        case 4:
            release_work_vectors();
            return;
        default:
            return;
    }
}

// Biconjugate gradients on the left-preconditioned system. r and p follow the operator, and the
// shadow pair rt and pt follows its transpose with the same alpha and beta. x is built in the
// original unknowns, so phase 3 has nothing to do.
void SparseCG::lanczos(int phase) {
    TRACE("SparseCG::lanczos");
    ServiceThreadVector* pool_w = workers;
    switch (phase) {
        case 0:
            get_work_vectors(7);
            refresh_transpose();
            return;
        case 1: {
            DVector &r = *work[0], &p = *work[1], &rt = *work[3], &pt = *work[4], &h = *work[6];
            // r starts as the preconditioned b, so Rnorm0 and every later Rnorm measure the
            // preconditioned residual, not b - A x.
            apply_precon(r, &h, *b);
            parallel::copy(p, r, pool_w);
            Rnorm0 = Rnorm = norm(r);
            initial_guess(rt, r);
            parallel::copy(pt, rt, pool_w);
            rho = parallel::dot(rt, r, 0, pool_w);
            sigma = 0;
            alpha = 0;
            return;
        }
        case 2: {
            DVector &r = *work[0], &p = *work[1], &q = *work[2], &rt = *work[3], &pt = *work[4],
                    &qt = *work[5], &h = *work[6];
            apply_transposed(qt, h, pt);
            apply_left(q, h, p);
            sigma = parallel::dot(pt, q, 0, pool_w);
            // On a zero sigma the division is skipped and alpha keeps its value from the previous
            // iteration. In the first iteration that value is the 0 set in phase 1, which the test
            // below turns into 0.01 so that x still moves.
            if (sigma != 0) {
                alpha = rho / sigma;
            } else {
                sigma = 1;
            }
            if (alpha == 0) alpha = 0.01;
            parallel::zaxpy(*x, *x, p, pool_w, alpha);
            parallel::zaxpy(r, r, q, pool_w, -alpha);
            parallel::zaxpy(rt, rt, qt, pool_w, -alpha);
            // A zero rho is replaced by 1 as divisor: an old rho of 0 and a new one of 3 give beta
            // = 3. A beta of 0 becomes 1 in turn, so the old directions are kept.
            rho_old = rho != 0 ? rho : 1;
            rho = parallel::dot(rt, r, 0, pool_w);
            beta = rho / rho_old;
            if (beta == 0) beta = 1;
            parallel::zaxpy(p, r, p, pool_w, beta);
            parallel::zaxpy(pt, rt, pt, pool_w, beta);
            Rnorm = norm(r);
            return;
        }
        case 4:
            release_work_vectors();
            return;
        default:
            return;
    }
}

// A two-sided Lanczos recurrence. v and vt are the current scaled pair, q and qt their products
// with the operator and its transpose, and u and ut those products plus a multiple of the previous
// pair, ready for the next step. Phase 3 does nothing, since x is updated directly.
void SparseCG::lanczos2(int phase) {
    TRACE("SparseCG::lanczos2");
    ServiceThreadVector* pool_w = workers;
    if (phase == 0) {
        get_work_vectors(11);
        refresh_transpose();
        return;
    }
    if (phase == 4) {
        release_work_vectors();
        return;
    }
    if (phase != 1 && phase != 2) return;
    DVector &r = *work[0], &rt = *work[1], &v = *work[2], &vt = *work[3], &u = *work[4],
            &ut = *work[5], &w = *work[6], &wt = *work[7], &q = *work[8], &qt = *work[9],
            &h = *work[10];
    if (phase == 1) {
        apply_precon(r, &h, *b);
        Rnorm0 = Rnorm = norm(r);
        initial_guess(rt, r);
        apply_left(q, h, r);
        // Dividing both vectors by beta makes twice the dot of (operator times v) with vt equal to
        // sigma, which is 1 or -1. For delta = -4, sigma is -1, beta is 2 and f is 0.5, and -4 *
        // 0.5 * 0.5 = -1. A zero delta leaves the vectors unscaled.
        delta = 2 * parallel::dot(q, rt, 0, pool_w);
        sigma = delta < 0 ? -1 : 1;
        beta = std::sqrt(std::fabs(delta));
        const double f = beta == 0 ? 1 : 1 / beta;
        v.scaled(r, f);
        vt.scaled(rt, f);
        apply_left(u, h, v);
        apply_transposed(ut, h, vt);
        parallel::copy(q, u, pool_w);
        parallel::copy(qt, ut, pool_w);
        return;
    }
    // Multiplying by sigma stands for dividing by it, as it is 1 or -1.
    alpha = (parallel::dot(rt, v, 0, pool_w) + parallel::dot(r, vt, 0, pool_w)) * sigma;
    parallel::zaxpy(*x, *x, v, pool_w, alpha);
    parallel::zaxpy(r, r, q, pool_w, -alpha);
    parallel::zaxpy(rt, rt, qt, pool_w, -alpha);
    gamma = parallel::dot(qt, u, 0, pool_w) + parallel::dot(q, ut, 0, pool_w);
    // Takes the component along the current pair out of u and ut. What is left becomes the next
    // pair once it is scaled.
    parallel::zaxpy(w, u, v, pool_w, -gamma * sigma);
    parallel::zaxpy(wt, ut, vt, pool_w, -gamma * sigma);
    // q serves as scratch for the product with w here. It has already been used for r and gamma,
    // and is formed again from the new v below.
    apply_left(q, h, w);
    delta = 2 * parallel::dot(q, wt, 0, pool_w);
    sigma_prev = sigma;
    sigma = delta < 0 ? -1 : 1;
    beta = std::sqrt(std::fabs(delta));
    const double m = -beta * sigma_prev * sigma;
    // u and ut must take the old v and vt before the next lines overwrite them. With beta = 2,
    // sigma_prev = 1 and sigma = -1, m is 2.
    u.scaled(v, m);
    ut.scaled(vt, m);
    const double f = beta == 0 ? 1 : 1 / beta;
    v.scaled(w, f);
    vt.scaled(wt, f);
    apply_left(q, h, v);
    apply_transposed(qt, h, vt);
    // Completes u as the product with the new v plus m times the old v, the three-term form that
    // the next step's w starts from.
    parallel::add(u, q, pool_w);
    parallel::add(ut, qt, pool_w);
    Rnorm = norm(r);
}

// Conjugate gradients on the normal equations, using products with A and its transpose in place of
// a shadow residual. r stays the residual of the original system, so Rnorm is not affected by the
// preconditioner. Phases 1 and 2 share the code that forms gamma and the new direction.
void SparseCG::vandenberg(int phase) {
    TRACE("SparseCG::vandenberg");
    ServiceThreadVector* pool_w = workers;
    switch (phase) {
        case 0:
            get_work_vectors(4);
            refresh_transpose();
            return;
        case 1:
        case 2: {
            if (Precon == cg_precon::BlockInv) trap("Illegal Preconditioner");
            DVector &r = *work[0], &p = *work[1], &q = *work[2], &h = *work[3];
            if (phase == 1) {
                parallel::copy(r, *b, pool_w);
                product(*AT, r, q);
            } else {
                product(*A, p, q);
                const double phi = parallel::selfdot(q, 0, pool_w);
                // A zero phi means that A p is zero: r then stays as it is whatever alpha is, and
                // the division is avoided.
                alpha = phi == 0 ? gamma : gamma / phi;
                parallel::zaxpy(*x, *x, p, pool_w, alpha);
                parallel::zaxpy(r, r, q, pool_w, -alpha);
                Rnorm = norm(r);
                // Must be taken before gamma is formed anew below; 1 replaces a zero because beta
                // divides by it.
                rho_old = gamma != 0 ? gamma : 1;
                product(*AT, r, q);
            }
            // The normal-equation residual, scaled by M^-1 M^-T; z lands in q.
            if (Precon == cg_precon::No) {
                gamma = parallel::selfdot(q, 0, pool_w);
            } else {
                apply_transposed_precon(h, q);
                apply_precon(q, nullptr, h);
                // The dot of q with M^-1 M^-T q equals the dot of M^-T q with itself, so h alone
                // gives gamma, even though q has been overwritten by then.
                gamma = parallel::selfdot(h, 0, pool_w);
            }
            if (phase == 1) {
                parallel::copy(p, q, pool_w);
                Rnorm0 = Rnorm = norm(r);
            } else {
                beta = gamma / rho_old;
                parallel::zaxpy(p, q, p, pool_w, beta);
            }
            return;
        }
        case 4:
            release_work_vectors();
            return;
        default:
            return;
    }
}

// BiCGStab with the preconditioner on the right, so r is the residual of the original system and x
// needs no finishing step. Each iteration takes a step alpha along ph, then a stabilising step
// omega along sh.
void SparseCG::bicgstab(int phase) {
    TRACE("SparseCG::bicgstab");
    ServiceThreadVector* pool_w = workers;
    if (phase == 0) {
        get_work_vectors(9);
        return;
    }
    if (phase == 4) {
        release_work_vectors();
        return;
    }
    if (phase != 1 && phase != 2) return;
    DVector &r = *work[0], &rh = *work[1], &p = *work[2], &v = *work[3], &ph = *work[4],
            &s = *work[5], &sh = *work[6], &t = *work[7], &xh = *work[8];
    if (phase == 1) {
        parallel::copy(r, *b, pool_w);
        Rnorm0 = Rnorm = norm(r);
        initial_guess(rh, r);
        // With p and v zero, the first iteration's direction is simply r, whatever beta comes out
        // as. Both vectors are read before they are first computed, so they must be cleared.
        p.fill(0);
        v.fill(0);
        rho = alpha = omega = 1;
        return;
    }
    rho_old = rho;
    rho = parallel::dot(rh, r, 0, pool_w);
    // With rho_old = 2, rho = 1, alpha = 3 and omega = 0.5, beta is 0.5 * 6 = 3. Where a divisor
    // is zero, the first factor becomes 1 and the second alpha.
    beta = (rho_old == 0 ? 1 : rho / rho_old) * (omega == 0 ? alpha : alpha / omega);
    // Two updates in this order give p = r + beta * (p - omega * v), with v and omega still those
    // of the previous iteration.
    parallel::zaxpy(p, p, v, pool_w, -omega);
    parallel::zaxpy(p, r, p, pool_w, beta);
    apply_right(v, ph, p);
    const double rv = parallel::dot(rh, v, 0, pool_w);
    alpha = rv == 0 ? rho : rho / rv;
    // xh is the iterate after the first half step. x itself is written once the second half step
    // is known.
    parallel::zaxpy(xh, *x, ph, pool_w, alpha);
    parallel::zaxpy(s, r, v, pool_w, -alpha);
    apply_right(t, sh, s);
    const double tt = parallel::selfdot(t, 0, pool_w);
    // omega would be 0/0. With a nonsingular operator a zero t means that s, the residual at xh,
    // is zero, so the half step is taken as the answer. r is not updated on this path.
    if (tt == 0) {
        parallel::copy(*x, xh, pool_w);
        Rnorm = 0;
        return;
    }
    // This omega makes the 2-norm of s - omega * t smallest.
    omega = parallel::dot(t, s, 0, pool_w) / tt;
    parallel::zaxpy(*x, xh, sh, pool_w, omega);
    parallel::zaxpy(r, s, t, pool_w, -omega);
    Rnorm = norm(r);
}

// The BiCGStab recurrences with a quasi-minimisation after each half step. x moves along d by
// eta_t and eta instead of along ph and sh by alpha and omega. It stays in the unknowns of the
// right-preconditioned system until phase 3.
void SparseCG::qmrcgstab(int phase) {
    TRACE("SparseCG::qmrcgstab");
    ServiceThreadVector* pool_w = workers;
    if (phase == 0) {
        get_work_vectors(9);
        return;
    }
    if (phase == 4) {
        release_work_vectors();
        return;
    }
    if (phase < 1 || phase > 3) return;
    DVector &r = *work[0], &rh = *work[1], &p = *work[2], &v = *work[3], &ph = *work[4],
            &d = *work[5], &s = *work[6], &sh = *work[7], &t = *work[8];
    if (phase == 1) {
        parallel::copy(r, *b, pool_w);
        Rnorm0 = Rnorm = norm(r);
        initial_guess(rh, r);
        p.fill(0);
        d.fill(0);
        v.fill(0);
        // Zero theta and eta make the first d equal to p, and tau starts from the norm of the
        // initial residual.
        theta = eta = 0;
        rho = alpha = omega = 1;
        tau = Rnorm0;
        return;
    }
    if (phase == 3) {
        // x holds the iterate of A M^-1 y = b; the solution is M^-1 y.
        apply_precon(t, &sh, *x);
        // The result is formed in t because x is its input. Both t and sh are work vectors, so
        // this must happen before phase 4.
        parallel::copy(*x, t, pool_w);
        return;
    }
    rho_old = rho;
    rho = parallel::dot(rh, r, 0, pool_w);
    beta = (rho / rho_old) * (alpha / omega);
    parallel::zaxpy(p, p, v, pool_w, -omega);
    parallel::zaxpy(p, r, p, pool_w, beta);
    apply_right(v, ph, p);
    const double rv = parallel::dot(rh, v, 0, pool_w);
    alpha = rv == 0 ? rho : rho / rv;
    parallel::zaxpy(s, r, v, pool_w, -alpha);
    // First quasi-minimisation.
    const double snorm = norm(s);
    // With tau = 4 and snorm = 3, theta_t is 0.75, c is 0.8, tau_t is 2.4 and eta_t is 0.64 *
    // alpha.
    theta_t = tau == 0 ? snorm : snorm / tau;
    double c = 1 / std::sqrt(1 + theta_t * theta_t);
    const double tau_t = tau * theta_t * c;
    eta_t = c * c * alpha;
    // Here theta and eta are still those of the previous iteration's second half, so this update
    // must come before they are replaced below.
    parallel::zaxpy(d, p, d, pool_w, theta * theta * eta / alpha);
    parallel::zaxpy(*x, *x, d, pool_w, eta_t);
    apply_right(t, sh, s);
    omega = parallel::dot(t, s, 0, pool_w) / parallel::selfdot(t, 0, pool_w);
    parallel::zaxpy(r, s, t, pool_w, -omega);
    Rnorm = norm(r);
    // Second quasi-minimisation.
    theta = Rnorm / tau_t;
    c = 1 / std::sqrt(1 + theta * theta);
    tau = tau_t * theta * c;
    eta = c * c * omega;
    // The second direction is built on s and uses the first half's theta_t and eta_t. The theta,
    // eta and tau just computed carry over to the next iteration.
    parallel::zaxpy(d, s, d, pool_w, theta_t * theta_t * eta_t / omega);
    parallel::zaxpy(*x, *x, d, pool_w, eta);
}

// Restarted flexible GMRES with right preconditioning: each driver iteration
// is one Arnoldi step; x and the residual are brought up to date every step so
// that the driver's norms see the current iterate. Vectors: V0..Vm in
// work[0..m], Z1..Zm in work[m+1..2m], the residual and a scratch.
void SparseCG::fgmres(int phase) {
    TRACE("SparseCG::fgmres");
    constexpr int m = fgmres_restart;
    ServiceThreadVector* pool_w = workers;
    switch (phase) {
        case 0:
            // m + 1 basis vectors, m preconditioned ones, the residual and the scratch.
            get_work_vectors(2 * m + 3);
            return;
        case 1:
            parallel::copy(*work[2 * m + 1], *b, pool_w);
            Rnorm0 = Rnorm = norm(*work[2 * m + 1]);
            fgmres_restart_cycle();
            return;
        case 2: {
            // The basis is full. The residual is computed afresh from x, so rounding gathered over
            // the cycle does not carry into the next. Doing this at the start of a step avoids the
            // extra product when the driver stops after the cycle's last one.
            if (gm_step == m) {
                DVector &r = *work[2 * m + 1], &h = *work[2 * m + 2];
                product(*A, *x, h);
                parallel::diff(r, *b, h, pool_w);
                fgmres_restart_cycle();
            }
            const int j = gm_step;
            DVector& w = *work[j + 1];
            // The product goes straight into the slot of the next basis vector. The preconditioned
            // vector is kept because x is built from it, which lets the preconditioner differ from
            // step to step.
            apply_right(w, *work[m + 1 + j], *work[j]);
            // Each dot is taken with w as already reduced by the earlier vectors (modified
            // Gram-Schmidt), so the dot and the update cannot be split into two loops.
            for (int i = 0; i <= j; ++i) {
                gm_h[i][j] = parallel::dot(w, *work[i], 0, pool_w);
                parallel::zaxpy(w, w, *work[i], pool_w, -gm_h[i][j]);
            }
            gm_h[j + 1][j] = std::sqrt(parallel::selfdot(w, 0, pool_w));
            // A zero norm means that the new vector lies within the basis already built; w is then
            // left as it is.
            if (gm_h[j + 1][j] > 0) parallel::mulc(w, pool_w, 1 / gm_h[j + 1][j]);
            // The earlier rotations must reach the new column, oldest first, before its own
            // rotation is chosen. Both entries are copied first because the first assignment would
            // spoil the second: with g.c = 0.6 and g.s = 0.8, the pair 3, 4 becomes 5, 0.
            for (int i = 0; i < j; ++i) {
                const GivensRotation& g = gm_rot[i];
                const double a = gm_h[i][j], c = gm_h[i + 1][j];
                gm_h[i][j] = g.c * a + g.s * c;
                gm_h[i + 1][j] = -g.s * a + g.c * c;
            }
            gm_rot[j] = givens(gm_h[j][j], gm_h[j + 1][j]);
            gm_h[j][j] = gm_rot[j].r;
            gm_h[j + 1][j] = 0;
            // g[j + 1] must be formed before g[j] is scaled. With g[j] = 10, c = 0.6 and s = 0.8
            // they become -8 and 6, and 8 is the 2-norm of the residual left after this step.
            gm_g[j + 1] = -gm_rot[j].s * gm_g[j];
            gm_g[j] = gm_rot[j].c * gm_g[j];
            gm_step = j + 1;
            fgmres_update(j);
            return;
        }
        case 4:
            release_work_vectors();
            return;
        default:
            return;
    }
}

// Expects the current residual in work[2m + 1] and makes its normalised copy the first basis
// vector, or a zero vector if the residual is zero. The coefficients in gm_y restart at zero
// because they count from the x at the start of the cycle. gm_h needs no clearing, as each step
// writes its column before reading it.
void SparseCG::fgmres_restart_cycle() {
    constexpr int m = fgmres_restart;
    DVector& r = *work[2 * m + 1];
    const double beta_norm = std::sqrt(parallel::selfdot(r, 0, workers));
    work[0]->scaled(r, beta_norm > 0 ? 1 / beta_norm : 0.0);
    for (int i = 0; i <= m + 1; ++i) gm_g[i] = 0;
    for (int i = 0; i <= m; ++i) gm_y[i] = 0;
    gm_g[0] = beta_norm;
    gm_step = 0;
}

// Solves the small triangular system for the steps so far, corrects x to match, and rebuilds the
// residual from the basis without another product by A.
void SparseCG::fgmres_update(int j) {
    constexpr int m = fgmres_restart;
    ServiceThreadVector* pool_w = workers;
    // Least-squares coefficients of the steps so far (upper triangle).
    double y[fgmres_restart + 1] = {};
    for (int i = j; i >= 0; --i) {
        double sum = gm_g[i];
        for (int k = i + 1; k <= j; ++k) sum -= gm_h[i][k] * y[k];
        // Back substitution from the last row up; a zero on the diagonal gives that vector no
        // weight instead of dividing by it.
        y[i] = gm_h[i][i] != 0 ? sum / gm_h[i][i] : 0;
    }
    for (int i = 0; i <= j; ++i) {
        // A new step changes the earlier coefficients too, and x already holds the old ones, so
        // the difference is added: a coefficient going from 2 to 1.5 adds -0.5 times its vector.
        parallel::zaxpy(*x, *x, *work[m + 1 + i], pool_w, y[i] - gm_y[i]);
        gm_y[i] = y[i];
    }
    // The residual is g[j+1] times the last rotated basis vector.
    double e[fgmres_restart + 2] = {};
    e[j + 1] = 1;
    // Undoes the rotations, newest first, on the last unit vector. For j = 0 with c = 0.6 and s =
    // 0.8, e becomes -0.8, 0.6; with g[1] = -8 the residual is 6.4 V0 - 4.8 V1, whose 2-norm is 8.
    for (int i = j; i >= 0; --i) {
        const GivensRotation& g = gm_rot[i];
        const double a = e[i], c = e[i + 1];
        e[i] = g.c * a - g.s * c;
        e[i + 1] = g.s * a + g.c * c;
    }
    DVector& r = *work[2 * m + 1];
    r.fill(0);
    for (int i = 0; i <= j + 1; ++i) parallel::zaxpy(r, r, *work[i], pool_w, gm_g[j + 1] * e[i]);
    // The size of g[j + 1] would give the 2-norm alone; norm() works on the vector itself.
    Rnorm = norm(r);
}
