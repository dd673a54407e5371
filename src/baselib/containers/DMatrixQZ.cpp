// The QZ method for the real generalized eigenproblem A z = lambda B z of
// DMatrix in four stages: Hessenberg-triangular reduction, the double-shift
// QZ iteration, the eigenvalues of the quasi-triangular pair and the
// eigenvectors by back-substitution. Each stage keeps the classic order of
// operations, tolerances and shifts, on which the callers' results rely.

#include <cmath>

#include "containers/DMatrix.h"
#include "containers/QZLimits.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// The roundoff level of the iteration's tolerances (2^-52).
constexpr double qz_epsilon = 2.220446049250313e-16;

/// |a| carrying the sign of b, as Fortran's SIGN (b = 0 counts as positive).
inline double sign_of(double a, double b) {
    return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

/// The Householder reflector that maps (u1, u2) to a multiple of the first
/// unit vector, scaled for an update t = x1 + u2 x2, x1 += t v1, x2 += t v2.
/// s = |u1| + |u2| must not be 0.
struct Reflector2 {
    double v1, v2, u2;
    Reflector2(double a1, double a2, double s) {
        const double u1 = a1 / s;
        const double w2 = a2 / s;
        const double r = sign_of(std::sqrt(u1 * u1 + w2 * w2), u1);
        v1 = -(u1 + r) / r;
        v2 = -w2 / r;
        u2 = v2 / v1;
    }
    void apply(double& x1, double& x2) const {
        const double t = x1 + u2 * x2;
        x1 += t * v1;
        x2 += t * v2;
    }
};

/// The three-element form of `Reflector2`.
struct Reflector3 {
    double v1, v2, v3, u2, u3;
    Reflector3(double a1, double a2, double a3, double s) {
        const double u1 = a1 / s;
        const double w2 = a2 / s;
        const double w3 = a3 / s;
        const double r = sign_of(std::sqrt(u1 * u1 + w2 * w2 + w3 * w3), u1);
        v1 = -(u1 + r) / r;
        v2 = -w2 / r;
        v3 = -w3 / r;
        u2 = v2 / v1;
        u3 = v3 / v1;
    }
    void apply(double& x1, double& x2, double& x3) const {
        const double t = x1 + u2 * x2 + u3 * x3;
        x1 += t * v1;
        x2 += t * v2;
        x3 += t * v3;
    }
};

/// The rotation (c real, s = sr + i·si) built from the complex pair
/// (a1 + i·a1i, a2 + i·a2i), normalised so c² + |s|² = 1; (0, 1) when the
/// first element is zero.
struct ComplexRotation {
    double c, sr = 1.0, si = 0.0;
    ComplexRotation(double a1, double a1i, double a2, double a2i) {
        c = std::sqrt(a1 * a1 + a1i * a1i);
        if (c != 0.0) {
            sr = (a1 * a2 + a1i * a2i) / c;
            si = (a1 * a2i - a1i * a2) / c;
            const double r = std::sqrt(c * c + sr * sr + si * si);
            c /= r;
            sr /= r;
            si /= r;
        }
    }
};

/// B := upper triangular by Householder reflections from the left (applied to
/// A too), then A := upper Hessenberg by rotations that keep B triangular; the
/// right-hand transformations are accumulated in Z (started as I) when wanted.
void qzhes(DMatrix& a, DMatrix& b, int n, bool matz, DMatrix& z) {
    if (matz) {
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) z(i, j) = 0.0;
            z(i, i) = 1.0;
        }
    }
    if (n <= 1) return;
    for (int l = 1; l <= n - 1; ++l) {
        double s = 0.0;
        for (int i = l + 1; i <= n; ++i) s += std::fabs(b(i, l));
        if (s == 0.0) continue;
        s += std::fabs(b(l, l));
        double r = 0.0;
        for (int i = l; i <= n; ++i) {
            b(i, l) /= s;
            r += b(i, l) * b(i, l);
        }
        r = sign_of(std::sqrt(r), b(l, l));
        b(l, l) += r;
        const double rho = r * b(l, l);
        for (int j = l + 1; j <= n; ++j) {
            double t = 0.0;
            for (int i = l; i <= n; ++i) t += b(i, l) * b(i, j);
            t = -t / rho;
            for (int i = l; i <= n; ++i) b(i, j) += t * b(i, l);
        }
        for (int j = 1; j <= n; ++j) {
            double t = 0.0;
            for (int i = l; i <= n; ++i) t += b(i, l) * a(i, j);
            t = -t / rho;
            for (int i = l; i <= n; ++i) a(i, j) += t * b(i, l);
        }
        b(l, l) = -s * r;
        for (int i = l + 1; i <= n; ++i) b(i, l) = 0.0;
    }
    if (n == 2) return;
    for (int k = 1; k <= n - 2; ++k) {
        for (int l = n - 1; l >= k + 1; --l) {
            const int l1 = l + 1;
            // Zero A(l + 1, k) from the left.
            double s = std::fabs(a(l, k)) + std::fabs(a(l1, k));
            if (s == 0.0) continue;
            const Reflector2 q(a(l, k), a(l1, k), s);
            for (int j = k; j <= n; ++j) q.apply(a(l, j), a(l1, j));
            a(l1, k) = 0.0;
            for (int j = l; j <= n; ++j) q.apply(b(l, j), b(l1, j));
            // Zero the fill-in B(l + 1, l) from the right.
            s = std::fabs(b(l1, l1)) + std::fabs(b(l1, l));
            if (s == 0.0) continue;
            const Reflector2 w(b(l1, l1), b(l1, l), s);
            for (int i = 1; i <= l1; ++i) w.apply(b(i, l1), b(i, l));
            b(l1, l) = 0.0;
            for (int i = 1; i <= n; ++i) w.apply(a(i, l1), a(i, l));
            if (matz) {
                for (int i = 1; i <= n; ++i) w.apply(z(i, l1), z(i, l));
            }
        }
    }
}

/// Double-shift QZ sweeps that reduce the Hessenberg A to quasi-triangular
/// form while B stays triangular. Returns 0, or the place of the eigenvalue
/// being sought when the 30 n iterations (`qz_limits`) are used up. For n > 1
/// the B tolerance is left in B(n, 1) for the later stages.
int qzit(DMatrix& a, DMatrix& b, int n, bool matz, DMatrix& z) {
    int ierr = 0;
    double anorm = 0.0;
    double bnorm = 0.0;
    for (int i = 1; i <= n; ++i) {
        double ani = i != 1 ? std::fabs(a(i, i - 1)) : 0.0;
        double bni = 0.0;
        for (int j = i; j <= n; ++j) {
            ani += std::fabs(a(i, j));
            bni += std::fabs(b(i, j));
        }
        if (ani > anorm) anorm = ani;
        if (bni > bnorm) bnorm = bni;
    }
    if (anorm == 0.0) anorm = 1.0;
    if (bnorm == 0.0) bnorm = 1.0;
    const double epsa = qz_epsilon * anorm;
    const double epsb = qz_epsilon * bnorm;

    int lor1 = 1;
    int enorn = n;
    int en = n;
    int itn = qz_limits::sweeps_per_order * n;
    int its = 0, na = 0, enm2 = 0, ish = 0, l = 0, lm1 = 0, ld = 0, l1 = 0;
    double a1 = 0, a2 = 0, a3 = 0, sh = 0, a11 = 0, a21 = 0, a12 = 0, a22 = 0;
    double a33 = 0, a34 = 0, a43 = 0, a44 = 0, b11 = 0, b12 = 0, b22 = 0, b33 = 0, b34 = 0, b44 = 0;

    // The labels follow the stages of one QZ step: a new eigenvalue (60), a
    // new sweep (70), an isolated block (90), the top of B (95, 100), the
    // shift (120 .. 160) and the sweep itself.
new_eigenvalue:
    if (en <= 2) goto done;
    if (!matz) enorn = en;
    its = 0;
    na = en - 1;
    enm2 = na - 1;
new_sweep:
    ish = 2;
    // Look for a negligible subdiagonal element from the bottom up.
    for (int ll = 1; ll <= en; ++ll) {
        lm1 = en - ll;
        l = lm1 + 1;
        if (l == 1) goto top_of_b;
        if (std::fabs(a(l, lm1)) <= epsa) break;
    }
isolated:
    a(l, lm1) = 0.0;
    if (l >= na) {
        // A 1 x 1 or 2 x 2 block is isolated.
        en = lm1;
        goto new_eigenvalue;
    }
top_of_b:
    ld = l;
check_b:
    l1 = l + 1;
    b11 = b(l, l);
    if (std::fabs(b11) <= epsb) {
        // A negligible diagonal element of B: zero it and chase it out.
        b(l, l) = 0.0;
        const double s = std::fabs(a(l, l)) + std::fabs(a(l1, l));
        const Reflector2 q(a(l, l), a(l1, l), s);
        for (int j = l; j <= enorn; ++j) {
            q.apply(a(l, j), a(l1, j));
            q.apply(b(l, j), b(l1, j));
        }
        if (l != 1) a(l, lm1) = -a(l, lm1);
        lm1 = l;
        l = l1;
        goto isolated;
    }
    a11 = a(l, l) / b11;
    a21 = a(l1, l) / b11;
    if (ish == 1) goto single_shift_column;
    if (itn == 0) goto out_of_iterations;
    if (its == 10) {
        // An exceptional shift breaks a cycle.
        a1 = 0.0;
        a2 = 1.0;
        a3 = 1.1605;
        goto sweep;
    }
    b22 = b(l1, l1);
    if (std::fabs(b22) < epsb) b22 = epsb;
    b33 = b(na, na);
    if (std::fabs(b33) < epsb) b33 = epsb;
    b44 = b(en, en);
    if (std::fabs(b44) < epsb) b44 = epsb;
    a33 = a(na, na) / b33;
    a34 = a(na, en) / b44;
    a43 = a(en, na) / b33;
    a44 = a(en, en) / b44;
    b34 = b(na, en) / b44;
    {
        const double t = 0.5 * (a43 * b34 - a33 - a44);
        double r = t * t + a34 * a43 - a33 * a44;
        if (r >= 0.0) {
            // Real shifts: a single shift, the one nearer a44.
            ish = 1;
            r = std::sqrt(r);
            sh = -t + r;
            const double s = -t - r;
            if (std::fabs(s - a44) < std::fabs(sh - a44)) sh = s;
            // Look for two consecutive small subdiagonal elements of A.
            for (int ll = ld; ll <= enm2; ++ll) {
                l = enm2 + ld - ll;
                if (l == ld) goto single_shift_column;
                lm1 = l - 1;
                l1 = l + 1;
                double tt = a(l, l);
                if (std::fabs(b(l, l)) > epsb) tt -= sh * b(l, l);
                if (std::fabs(a(l, lm1)) <= std::fabs(tt / a(l1, l)) * epsa) goto check_b;
            }
            goto single_shift_column;
        }
    }
    // Complex shifts: the first column of the double-shift polynomial.
    a12 = a(l, l1) / b22;
    a22 = a(l1, l1) / b22;
    b12 = b(l, l1) / b22;
    a1 = ((a33 - a11) * (a44 - a11) - a34 * a43 + a43 * b34 * a11) / a21 + a12 - a11 * b12;
    a2 = (a22 - a11) - a21 * b12 - (a33 - a11) - (a44 - a11) + a43 * b34;
    a3 = a(l1 + 1, l1) / b22;
    goto sweep;
single_shift_column:
    a1 = a11 - sh;
    a2 = a21;
    if (l != ld) a(l, lm1) = -a(l, lm1);
sweep:
    ++its;
    --itn;
    if (!matz) lor1 = ld;
    for (int k = l; k <= na; ++k) {
        const bool notlas = k != na && ish == 2;
        const int k1 = k + 1;
        const int k2 = k + 2;
        const int km1 = std::max(k - 1, l);
        const int ll = std::min(en, k1 + ish);
        if (!notlas) {
            // Zero A(k + 1, k - 1).
            if (k != l) {
                a1 = a(k, km1);
                a2 = a(k1, km1);
            }
            const double s = std::fabs(a1) + std::fabs(a2);
            if (s == 0.0) goto new_sweep;
            const Reflector2 q(a1, a2, s);
            for (int j = km1; j <= enorn; ++j) {
                q.apply(a(k, j), a(k1, j));
                q.apply(b(k, j), b(k1, j));
            }
            if (k != l) a(k1, km1) = 0.0;
        } else {
            // Zero A(k + 1, k - 1) and A(k + 2, k - 1).
            if (k != l) {
                a1 = a(k, km1);
                a2 = a(k1, km1);
                a3 = a(k2, km1);
            }
            double s = std::fabs(a1) + std::fabs(a2) + std::fabs(a3);
            if (s == 0.0) continue;
            const Reflector3 q(a1, a2, a3, s);
            for (int j = km1; j <= enorn; ++j) {
                q.apply(a(k, j), a(k1, j), a(k2, j));
                q.apply(b(k, j), b(k1, j), b(k2, j));
            }
            if (k != l) {
                a(k1, km1) = 0.0;
                a(k2, km1) = 0.0;
            }
            // Zero B(k + 2, k + 1) and B(k + 2, k).
            s = std::fabs(b(k2, k2)) + std::fabs(b(k2, k1)) + std::fabs(b(k2, k));
            if (s != 0.0) {
                const Reflector3 w(b(k2, k2), b(k2, k1), b(k2, k), s);
                for (int i = lor1; i <= ll; ++i) {
                    w.apply(a(i, k2), a(i, k1), a(i, k));
                    w.apply(b(i, k2), b(i, k1), b(i, k));
                }
                b(k2, k) = 0.0;
                b(k2, k1) = 0.0;
                if (matz) {
                    for (int i = 1; i <= n; ++i) w.apply(z(i, k2), z(i, k1), z(i, k));
                }
            }
        }
        // Zero B(k + 1, k).
        const double s = std::fabs(b(k1, k1)) + std::fabs(b(k1, k));
        if (s == 0.0) continue;
        const Reflector2 w(b(k1, k1), b(k1, k), s);
        for (int i = lor1; i <= ll; ++i) {
            w.apply(a(i, k1), a(i, k));
            w.apply(b(i, k1), b(i, k));
        }
        b(k1, k) = 0.0;
        if (matz) {
            for (int i = 1; i <= n; ++i) w.apply(z(i, k1), z(i, k));
        }
    }
    goto new_sweep;
out_of_iterations:
    ierr = en;
done:
    if (n > 1) b(n, 1) = epsb;
    return ierr;
}

/// The eigenvalues of the quasi-triangular pair: 1 x 1 blocks directly; 2 x 2
/// blocks with real roots split by one rotation from each side, complex ones
/// kept and their diagonal values computed as the transformations would give.
void qzval(DMatrix& a, DMatrix& b, int n, DVector& alfr, DVector& alfi, DVector& beta, bool matz,
           DMatrix& z) {
    const double epsb = b(n, 1);
    int isw = 1;
    for (int nn = 1; nn <= n; ++nn) {
        const int en = n + 1 - nn;
        const int na = en - 1;
        if (isw == 2) {
            isw = 3 - isw;
            continue;
        }
        if (en == 1 || a(en, na) == 0.0) {
            // One real root.
            alfr[en] = a(en, en);
            if (b(en, en) < 0.0) alfr[en] = -alfr[en];
            beta[en] = std::fabs(b(en, en));
            alfi[en] = 0.0;
            continue;
        }
        double an = 0.0, bn = 0.0, e = 0.0, a1 = 0.0, a2 = 0.0;
        double a11 = 0, a12 = 0, a21 = 0, a22 = 0, b11 = 0, b12 = 0, b22 = 0, c = 0, d = 0;
        bool real_q_from_a = false;  // the left rotation is chosen from A's column
        bool complex_pair = false;
        if (std::fabs(b(na, na)) <= epsb) {
            real_q_from_a = true;
        } else {
            if (std::fabs(b(en, en)) <= epsb) {
                a1 = a(en, en);
                a2 = a(en, na);
                bn = 0.0;
            } else {
                an = std::fabs(a(na, na)) + std::fabs(a(na, en)) + std::fabs(a(en, na)) +
                     std::fabs(a(en, en));
                bn = std::fabs(b(na, na)) + std::fabs(b(na, en)) + std::fabs(b(en, en));
                a11 = a(na, na) / an;
                a12 = a(na, en) / an;
                a21 = a(en, na) / an;
                a22 = a(en, en) / an;
                b11 = b(na, na) / bn;
                b12 = b(na, en) / bn;
                b22 = b(en, en) / bn;
                e = a11 / b11;
                double ei = a22 / b22;
                const double s = a21 / (b11 * b22);
                double t = (a22 - e * b22) / b22;
                if (std::fabs(e) > std::fabs(ei)) {
                    e = ei;
                    t = (a11 - e * b11) / b11;
                }
                c = 0.5 * (t - s * b12);
                d = c * c + s * (a12 - e * b12);
                if (d < 0.0) {
                    complex_pair = true;
                } else {
                    // Two real roots: zero both A(en, na) and B(en, na).
                    e += c + sign_of(std::sqrt(d), c);
                    a11 -= e * b11;
                    a12 -= e * b12;
                    a22 -= e * b22;
                    if (std::fabs(a11) + std::fabs(a12) < std::fabs(a21) + std::fabs(a22)) {
                        a1 = a22;
                        a2 = a21;
                    } else {
                        a1 = a12;
                        a2 = a11;
                    }
                }
            }
            if (!complex_pair) {
                // The real rotation from the right.
                const double s = std::fabs(a1) + std::fabs(a2);
                const Reflector2 w(a1, a2, s);
                for (int i = 1; i <= en; ++i) {
                    w.apply(a(i, en), a(i, na));
                    w.apply(b(i, en), b(i, na));
                }
                if (matz) {
                    for (int i = 1; i <= n; ++i) w.apply(z(i, en), z(i, na));
                }
                if (bn != 0.0) real_q_from_a = an < std::fabs(e) * bn;
            }
        }
        if (complex_pair) {
            e += c;
            const double ei = std::sqrt(-d);
            const double a11r = a11 - e * b11;
            const double a11i = ei * b11;
            const double a12r = a12 - e * b12;
            const double a12i = ei * b12;
            const double a22r = a22 - e * b22;
            const double a22i = ei * b22;
            double a1i, a2i;
            if (std::fabs(a11r) + std::fabs(a11i) + std::fabs(a12r) + std::fabs(a12i) <
                std::fabs(a21) + std::fabs(a22r) + std::fabs(a22i)) {
                a1 = a22r;
                a1i = a22i;
                a2 = -a21;
                a2i = 0.0;
            } else {
                a1 = a12r;
                a1i = a12i;
                a2 = -a11r;
                a2i = -a11i;
            }
            // The complex rotation from the right.
            const ComplexRotation right(a1, a1i, a2, a2i);
            const double cz = right.c, szr = right.sr, szi = right.si;
            if (an < (std::fabs(e) + ei) * bn) {
                a1 = cz * b11 + szr * b12;
                a1i = szi * b12;
                a2 = szr * b22;
                a2i = szi * b22;
            } else {
                a1 = cz * a11 + szr * a12;
                a1i = szi * a12;
                a2 = cz * a21 + szr * a22;
                a2i = szi * a22;
            }
            // The complex rotation from the left.
            const ComplexRotation left(a1, a1i, a2, a2i);
            const double cq = left.c, sqr = left.sr, sqi = left.si;
            // The diagonal elements the transformations would give.
            const double ssr = sqr * szr + sqi * szi;
            const double ssi = sqr * szi - sqi * szr;
            for (int pass = 1; pass <= 2; ++pass) {
                double tr, ti, dr, di;
                if (pass == 1) {
                    tr = cq * cz * a11 + cq * szr * a12 + sqr * cz * a21 + ssr * a22;
                    ti = cq * szi * a12 - sqi * cz * a21 + ssi * a22;
                    dr = cq * cz * b11 + cq * szr * b12 + ssr * b22;
                    di = cq * szi * b12 + ssi * b22;
                } else {
                    tr = ssr * a11 - sqr * cz * a12 - cq * szr * a21 + cq * cz * a22;
                    ti = -ssi * a11 - sqi * cz * a12 + cq * szi * a21;
                    dr = ssr * b11 - sqr * cz * b12 + cq * cz * b22;
                    di = -ssi * b11 - sqi * cz * b12;
                }
                const double t = ti * dr - tr * di;
                const int j = t < 0.0 ? en : na;
                const double r = std::sqrt(dr * dr + di * di);
                beta[j] = bn * r;
                alfr[j] = an * (tr * dr + ti * di) / r;
                alfi[j] = an * t / r;
            }
        } else {
            if (bn != 0.0 || real_q_from_a) {
                // The real rotation from the left.
                if (real_q_from_a) {
                    a1 = a(na, na);
                    a2 = a(en, na);
                } else {
                    a1 = b(na, na);
                    a2 = b(en, na);
                }
                const double s = std::fabs(a1) + std::fabs(a2);
                if (s != 0.0) {
                    const Reflector2 q(a1, a2, s);
                    for (int j = na; j <= n; ++j) {
                        q.apply(a(na, j), a(en, j));
                        q.apply(b(na, j), b(en, j));
                    }
                }
            }
            a(en, na) = 0.0;
            b(en, na) = 0.0;
            alfr[na] = a(na, na);
            alfr[en] = a(en, en);
            if (b(na, na) < 0.0) alfr[na] = -alfr[na];
            if (b(en, en) < 0.0) alfr[en] = -alfr[en];
            beta[na] = std::fabs(b(na, na));
            beta[en] = std::fabs(b(en, en));
            alfi[en] = 0.0;
            alfi[na] = 0.0;
        }
        isw = 3 - isw;
    }
    b(n, 1) = epsb;
}

/// The complex quotient (tr + i ti) / (dr + i di) in the scaled form that
/// avoids overflow.
inline void complex_divide(double tr, double ti, double dr, double di, double& t1, double& t2) {
    if (std::fabs(di) > std::fabs(dr)) {
        const double rr = dr / di;
        const double d = dr * rr + di;
        t1 = (tr * rr + ti) / d;
        t2 = (ti * rr - tr) / d;
    } else {
        const double rr = di / dr;
        const double d = dr + di * rr;
        t1 = (tr + ti * rr) / d;
        t2 = (ti - tr * rr) / d;
    }
}

/// The eigenvectors of the triangular pair by back-substitution (stored in
/// B's upper triangle), taken back through Z and scaled so that each vector's
/// largest component has modulus 1.
void qzvec(DMatrix& a, DMatrix& b, int n, const DVector& alfr, const DVector& alfi,
           const DVector& beta, DMatrix& z) {
    const double epsb = b(n, 1);
    int isw = 1;
    for (int nn = 1; nn <= n; ++nn) {
        const int en = n + 1 - nn;
        const int na = en - 1;
        if (isw == 2) {
            isw = 3 - isw;
            continue;
        }
        if (alfi[en] == 0.0) {
            // A real vector.
            int m = en;
            b(en, en) = 1.0;
            if (na == 0) continue;
            const double alfm = alfr[m];
            const double betm = beta[m];
            double zz = 0.0, s = 0.0;
            for (int i = en - 1; i >= 1; --i) {
                const double w = betm * a(i, i) - alfm * b(i, i);
                double r = 0.0;
                for (int j = m; j <= en; ++j) r += (betm * a(i, j) - alfm * b(i, j)) * b(j, en);
                if (i != 1 && isw != 2 && betm * a(i, i - 1) != 0.0) {
                    // The lower row of a 2 x 2 block: keep it for the next row.
                    zz = w;
                    s = r;
                    isw = 3 - isw;
                    continue;
                }
                m = i;
                if (isw != 2) {
                    const double t = w == 0.0 ? epsb : w;
                    b(i, en) = -r / t;
                    continue;
                }
                const double x = betm * a(i, i + 1) - alfm * b(i, i + 1);
                const double y = betm * a(i + 1, i);
                const double q = w * zz - x * y;
                const double t = (x * s - zz * r) / q;
                b(i, en) = t;
                if (std::fabs(x) > std::fabs(zz)) {
                    b(i + 1, en) = (-r - w * t) / x;
                } else {
                    b(i + 1, en) = (-s - y * t) / zz;
                }
                isw = 3 - isw;
            }
            continue;
        }
        // A complex vector: real part in column na, imaginary part in en.
        int m = na;
        const double almr = alfr[m];
        const double almi = alfi[m];
        const double betm = beta[m];
        // The last component is chosen imaginary so that the vector matrix is
        // triangular.
        {
            const double y = betm * a(en, na);
            b(na, na) = -almi * b(en, en) / y;
            b(na, en) = (almr * b(en, en) - betm * a(en, en)) / y;
            b(en, na) = 0.0;
            b(en, en) = 1.0;
        }
        double zz = 0.0, z1 = 0.0, r = 0.0, s = 0.0;
        for (int i = na - 1; i >= 1; --i) {
            const double w = betm * a(i, i) - almr * b(i, i);
            const double w1 = -almi * b(i, i);
            double ra = 0.0, sa = 0.0;
            for (int j = m; j <= en; ++j) {
                const double x = betm * a(i, j) - almr * b(i, j);
                const double x1 = -almi * b(i, j);
                ra += x * b(j, na) - x1 * b(j, en);
                sa += x * b(j, en) + x1 * b(j, na);
            }
            if (i != 1 && isw != 2 && betm * a(i, i - 1) != 0.0) {
                zz = w;
                z1 = w1;
                r = ra;
                s = sa;
                isw = 2;
                continue;
            }
            m = i;
            double t1, t2;
            if (isw != 2) {
                complex_divide(-ra, -sa, w, w1, t1, t2);
            } else {
                // A complex 2 x 2 block.
                const double x = betm * a(i, i + 1) - almr * b(i, i + 1);
                const double x1 = -almi * b(i, i + 1);
                const double y = betm * a(i + 1, i);
                const double tr = y * ra - w * r + w1 * s;
                const double ti = y * sa - w * s - w1 * r;
                double dr = w * zz - w1 * z1 - x * y;
                const double di = w * z1 + w1 * zz - x1 * y;
                if (dr == 0.0 && di == 0.0) dr = epsb;
                complex_divide(tr, ti, dr, di, t1, t2);
                b(i + 1, na) = t1;
                b(i + 1, en) = t2;
                isw = 1;
                if (std::fabs(y) > std::fabs(w) + std::fabs(w1)) {
                    t1 = (-r - zz * b(i + 1, na) + z1 * b(i + 1, en)) / y;
                    t2 = (-s - zz * b(i + 1, en) - z1 * b(i + 1, na)) / y;
                } else {
                    const double sr = -ra - x * b(i + 1, na) + x1 * b(i + 1, en);
                    const double si = -sa - x * b(i + 1, en) - x1 * b(i + 1, na);
                    complex_divide(sr, si, w, w1, t1, t2);
                }
            }
            b(i, na) = t1;
            b(i, en) = t2;
        }
        isw = 3 - isw;
    }
    // Back to the original coordinates: Z := Z times the triangular vectors.
    for (int j = n; j >= 1; --j) {
        for (int i = 1; i <= n; ++i) {
            double zz = 0.0;
            for (int k = 1; k <= j; ++k) zz += z(i, k) * b(k, j);
            z(i, j) = zz;
        }
    }
    // Largest component of modulus 1; isw is 1 again here.
    for (int j = 1; j <= n; ++j) {
        double d = 0.0;
        if (isw == 2) {
            for (int i = 1; i <= n; ++i) {
                double r = std::fabs(z(i, j - 1)) + std::fabs(z(i, j));
                if (r != 0.0) {
                    const double p = z(i, j - 1) / r;
                    const double q = z(i, j) / r;
                    r *= std::sqrt(p * p + q * q);
                }
                if (r > d) d = r;
            }
            for (int i = 1; i <= n; ++i) {
                z(i, j - 1) /= d;
                z(i, j) /= d;
            }
        } else if (alfi[j] == 0.0) {
            for (int i = 1; i <= n; ++i) d = std::max(d, std::fabs(z(i, j)));
            for (int i = 1; i <= n; ++i) z(i, j) /= d;
            continue;
        }
        isw = 3 - isw;
    }
}

}  // namespace

void DMatrix::rgg(DMatrix& B, DVector& alfr, DVector& alfi, DVector& beta, int16_t matz, DMatrix& Z,
                  int32_t& ierr) {
    TRACE("DMatrix::rgg");
    if (B.I != I) trap("B: Size Mismatch");
    if (J != I) matrix_core::dimension_error();
    if (B.J != B.I) trap("B: Size Mismatch");
    const int n = I;
    if (alfr.length != n) alfr.resize(n, -1);
    if (alfi.length != n) alfi.resize(n, -1);
    if (beta.length != n) beta.resize(n, -1);
    if (Z.I != n || Z.J != n) Z.Resize(n, n, 0);
    ierr = 0;
    if (n == 0) return;
    const bool vectors = matz != 0;
    qzhes(*this, B, n, vectors, Z);
    ierr = qzit(*this, B, n, vectors, Z);
    qzval(*this, B, n, alfr, alfi, beta, vectors, Z);
    if (vectors && ierr == 0) qzvec(*this, B, n, alfr, alfi, beta, Z);
}
