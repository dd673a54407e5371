// The reduced problems of the subspace iteration: the projection of K and B
// onto the subspace, the small generalized eigenproblem (QZ or zggev), the
// ordering of its modes and the expansion back to Ritz vectors.

#include <lapacke.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "containers/DenseSolve.h"
#include "control/PDEData.h"
#include "expr/Equation.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/AssemblySupport.h"
#include "solve/Eigensol.h"
#include "toolkit/SparseProducts.h"

// subeigs hands pointers to DComplex storage straight to LAPACK through reinterpret_cast, so a
// DComplex may hold nothing beyond its two doubles. An extra member would shift every entry after
// the first, and the build stops here instead.
static_assert(sizeof(lapack_complex_double) == sizeof(DComplex),
              "zggev reads the complex matrices in place");

namespace {

/// The calling thread's output file, or stdout before the thread table serves it.
FILE* thread_output() {
    ThreadContext* context = current_context();
    return context && context->out ? context->out : stdout;
}

/// Plain double sum of a[t] b[t] over t = 1..n.
double dot(const DVector& a, const DVector& b, int n) {
    // Indices start at 1 and n is not checked here, so the caller must pass an n that neither
    // vector falls short of.
    double sum = 0;
    for (int t = 1; t <= n; ++t) sum += a[t] * b[t];
    return sum;
}

/// Plain complex sum of a[t] b[t], never conjugated.
DComplex zdot(const DComplexVector& a, const DComplexVector& b) {
    // The shorter length bounds the sum. It starts from a default-constructed DComplex, which
    // therefore has to be zero.
    DComplex sum;
    const int n = a.length < b.length ? a.length : b.length;
    for (int t = 1; t <= n; ++t) sum += a[t] * b[t];
    return sum;
}

/// An s x s matrix, made when its shape differs.
template <class Matrix>
void make_square(Matrix& A, int s) {
    // A matrix that already has the right shape keeps its old entries, so callers must write every
    // entry themselves.
    if (A.I != s || A.J != s) A.Create(s, s, 0);
}

template <class Matrix>
void swap_columns(Matrix& Q, int i, int j) {
    // Column k of Q holds the coefficients of mode k, so any exchange of two modes has to come
    // through here as well.
    for (int r = 1; r <= Q.I; ++r) std::swap(Q(r, i), Q(r, j));
}

// The two overloads let refuse_overflow serve the real and the complex matrices with one body.
bool finite_entry(double x) {
    return std::isfinite(x);
}
bool finite_entry(const DComplex& z) {
    return std::isfinite(z.re) && std::isfinite(z.im);
}

/// Entries of the subspace matrices that are not finite come from an
/// equation whose terms overflow (a source of 1e300): the script's error, at
/// the first equation, before LAPACK refuses the matrices without a place.
template <class Matrix>
void refuse_overflow(const PDEData& p, const Matrix& A, const Matrix& B, int s) {
    // One bad entry in either matrix is enough. An entry is a sum over all the rows, so it cannot
    // tell which equation overflowed.
    for (int i = 1; i <= s; ++i) {
        for (int j = 1; j <= s; ++j) {
            if (finite_entry(A(i, j)) && finite_entry(B(i, j))) continue;
            const char* message = "The equation gives values that are not finite";
            for (int v = 1; v <= p.variable_count; ++v) {
                const Equation* e = assembly::equation_of(p, v);
                if (e && e->tree) Parse_Error(e->tree, message);
            }
            // Reached when no variable has an equation with a tree to point at; the message then
            // takes the script's end_loc as its place.
            Parse_Error(p.end_loc, message);
        }
    }
}

/// The QZ step of a pass could not solve its s x s problem: the subspace
/// has (nearly) lost its rank, its vectors having run together, which
/// another start, another subspace size or the other path avoids.
[[noreturn]] void reduced_failure(const PDEData& p, const char* solver, int pass, int s, int code) {
    char text[512];
    // The advice names the path that did not fail: strcmp gives 0 for "RGG", which selects OFF,
    // and nonzero for "ZGGEV", which selects ON.
    std::snprintf(text, sizeof text,
                  "%s failure\nThe reduced eigenproblem (order %d) of pass %d on grid %d "
                  "could not be solved (code %d).\nTry another RANDOM_SEED, another number of "
                  "MODES, or SELECT FORCE_RGG = %s.",
                  solver, s, pass, p.grid_number, code, std::strcmp(solver, "RGG") ? "ON" : "OFF");
    Exec_Error(text);
}

}  // namespace

// ------------------------------------------------------------ real path

void Eigensol::real_subspace(DMatrix& A, DMatrix& B) {
    // Column i needs X row i and set i to be the same vector, scaled in X and unscaled in the set,
    // as e_solve leaves them. The product must see K itself, so a diagonal shift held for the
    // solves has to be released before.
    TRACE("Eigensol::real_subspace");
    MasterMatrix& m = problem_.master;
    const int s = X.count;
    make_square(A, s);
    make_square(B, s);
    for (int i = 1; i <= s; ++i) {
        // The mode is set before the assembly, which evaluates the equations under the current
        // eigenmode. After the loop it stays at s.
        problem_.eigenmode = i;
        system_.build_residual(problem_.eigu[i]);
        sparse_ops::mv(m.Tmx, Y[i], X[i]);
        const int n = X[i].length;
        for (int j = 1; j <= s; ++j) {
            // m.r holds B x_i only until the next build_residual, so column i of both matrices is
            // finished within this turn. With s = 2, the turn i = 2 fills entries (1, 2) and (2,
            // 2).
            A(j, i) = dot(X[j], Y[i], n);
            B(j, i) = dot(X[j], m.r, n);
        }
    }
}

// The arrays run in parallel and every exchange moves all of them. Magnitudes 3, 1, 2 become 1, 3,
// 2 in the turn i = 1 and 1, 2, 3 in the turn i = 2.
void Eigensol::order_modes(DVector& wr, DVector& wi, DVector& emag, std::vector<char>& etype,
                           DMatrix& Q) {
    const int s = wr.length;
    auto exchange = [&](int i, int j) {
        std::swap(wr[i], wr[j]);
        std::swap(wi[i], wi[j]);
        std::swap(emag[i], emag[j]);
        std::swap(etype[static_cast<size_t>(i)], etype[static_cast<size_t>(j)]);
        swap_columns(Q, i, j);
    };
    // Only a strictly smaller magnitude moves forward, so equal ones keep
    // their order against each other.
    for (int i = 1; i < s; ++i)
        for (int j = i + 1; j <= s; ++j)
            if (emag[j] < emag[i]) exchange(i, j);
    // The magnitude sort cannot tell the members of a conjugate pair apart. For 2 - 3i followed by
    // 2 + 3i the real parts agree within the relative 1e-9, so the two change places and the types
    // read 'P', 'M'.
    for (int i = 1; i < s; ++i) {
        if (wi[i] < 0 && wi[i + 1] > 0 && std::fabs(wr[i] - wr[i + 1]) < 1e-9 * std::fabs(wr[i])) {
            exchange(i, i + 1);
        }
    }
}

int Eigensol::real_subeigs(DComplexVector& evals, DMatrix& Q, DMatrix& A, DMatrix& B, int s) {
    TRACE("Eigensol::real_subeigs");
    DVector wr("wr"), wi("wi"), wd("wd");
    int32_t ierr = 0;
    // The check has to come before rgg, which overwrites both matrices.
    refuse_overflow(problem_, A, B, s);
    A.rgg(B, wr, wi, wd, 1, Q, ierr);
    if (ierr > 0) reduced_failure(problem_, "RGG", pass, s, ierr);
    DVector& emag = problem_.eigen_magnitudes;
    std::vector<char>& etype = problem_.eigen_types;
    emag.resize(s, s);
    // Slot 0 is unused, so that etype shares the 1-based mode numbers of emag.
    etype.assign(static_cast<size_t>(s) + 1, 0);
    for (int k = 1; k <= s; ++k) {
        // An infinite eigenvalue keeps its numerator, and sorts by it.
        if (wd[k] != 0) {
            // QZ returns each eigenvalue as a numerator (wr, wi) and a denominator wd. Numerator 3
            // + 4i over 0.5 becomes 6 + 8i, with magnitude 10 and type 'P'.
            wr[k] /= wd[k];
            wi[k] /= wd[k];
        }
        emag[k] = std::sqrt(wr[k] * wr[k] + wi[k] * wi[k]);
        // The sign is read after the division, so a negative denominator has already turned it.
        // Only an imaginary part of exactly zero counts as 'R'.
        etype[static_cast<size_t>(k)] = wi[k] > 0 ? 'P' : wi[k] < 0 ? 'M' : 'R';
    }
    if (s > 1) order_modes(wr, wi, emag, etype, Q);
    // Filled after the ordering, since order_modes moves wr and wi but does not know evals.
    evals.resize(s, s);
    for (int k = 1; k <= s; ++k) evals[k] = DComplex(wr[k], wi[k]);
    return 1;
}

// Y is reused for the result, so the products K x_i that real_subspace left there are lost; X is
// only read.
void Eigensol::real_eigexpand(const DMatrix& Q) {
    TRACE("Eigensol::real_eigexpand");
    const int s = X.count;
    const int n = s > 0 ? X[1].length : 0;
    Y.Resize_rows(s, n);
    for (int k = 1; k <= s; ++k) {
        DVector& y = Y[k];
        for (int t = 1; t <= n; ++t) {
            // Entry t mixes the subspace vectors by column k of Q: with x_1[t] = 1, x_2[t] = 2 and
            // the column (0.6, 0.8) it is 0.6 + 1.6 = 2.2.
            double sum = 0;
            for (int j = 1; j <= s; ++j) sum += X[j][t] * Q(j, k);
            y[t] = sum;
        }
    }
    for (int k = 1; k <= s; ++k) store_mode(k);
}

void Eigensol::store_mode(int k) {
    MasterMatrix& m = problem_.master;
    DVector& y = Y[k];
    // The solver's unknowns are column-scaled, and the factors in m.right turn them back into
    // coefficients. This must precede the search for the largest entry, which is meant for the
    // unscaled values.
    for (int t = 1; t <= y.length && t <= m.right.length; ++t) y[t] *= m.right[t];
    if (problem_.RENORMALIZE) {
        double g = 0;
        for (int t = 1; t <= m.I && t <= y.length; ++t) g = std::fmax(g, std::fabs(y[t]));
        if (g != 0) {
            // The largest magnitude among rows 1..m.I becomes the field count: with 2 fields and g
            // = 0.5 the factor is 4 and the peak 2. The factor applies to the whole row, and a
            // zero vector is left as it is.
            const double f = problem_.field_count() / g;
            for (int t = 1; t <= y.length; ++t) y[t] *= f;
        }
    }
    SolutionSet& u = problem_.eigu[k];
    m.scatter(u.values, u.globals, kval, y);
}

// ------------------------------------------------------------ complex path

void Eigensol::complex_remap(int mesh_dof) {
    TRACE("Eigensol::complex_remap");
    FILE* out = thread_output();
    const int nv = problem_.variable_count;
    real_to_complex.resize(nv, nv);
    real_to_complex.fill(0);
    imag_to_complex.resize(nv, nv);
    imag_to_complex.fill(0);
    // These two are filled by push and indexed by complex number, so they must start empty, unlike
    // the maps above, which are indexed by variable.
    complex_real_vars.resize(0, nv);
    complex_imag_vars.resize(0, nv);
    int c = 0;
    for (int v = 1; v <= nv; ++v) {
        const VariableRecord& record = problem_.variable(v);
        std::fprintf(out, "Var %d %s ", v, record.name.c_str());
        if (record.complex_part) {
            std::fprintf(out, "Complex RePart=%d ImPart=%d\n", record.complex_real,
                         record.complex_imag);
            // Take variable 1 with imaginary part 2, and a real variable 3. Variable 1 opens
            // complex number 1 and enters 2 in the imaginary map, 2 itself opens none when its
            // complex_imag is 0, and 3 becomes number 2 with imaginary variable 0, so ncomplex is
            // 2.
            const int w = record.complex_imag;
            if (w > 0) {
                ++c;
                real_to_complex[v] = c;
                if (w <= nv) imag_to_complex[w] = c;
                complex_real_vars.push(v);
                complex_imag_vars.push(w);
            }
        } else {
            std::fprintf(out, "Real\n");
            ++c;
            real_to_complex[v] = c;
            complex_real_vars.push(v);
            complex_imag_vars.push(0);
        }
    }
    ncomplex = c;
    meshdof = mesh_dof;
    real_to_complex.print(out, "Map Real var to Complex", 7, 20);
    imag_to_complex.print(out, "Map Imag var to Complex", 7, 20);
    complex_real_vars.print(out, "Map Complex var to Real", 7, 20);
    complex_imag_vars.print(out, "Map Complex var to Imag", 7, 20);
    // Real variables are already counted in ncomplex, which is why nreal is printed as a constant
    // 0.
    std::fprintf(out, "Meshdof=%d, ncomplex=%d, nreal=%d\n", meshdof, ncomplex, 0);

    // Rows of an earlier mesh must not survive, so both tables are cleared before the matrix's
    // current row mapping is read back. That mapping must already belong to the mesh of mesh_dof
    // coefficients.
    for (LVector2* rows : {&real_rows, &imag_rows}) {
        rows->Resize_rows(ncomplex, meshdof);
        for (int k = 1; k <= ncomplex; ++k) (*rows)[k].fill(0);
    }
    const MasterMatrix& m = problem_.master;
    for (int u = 1; u <= m.M; ++u) {
        int v = 0, a = 0;
        m.row_info(u, v, a);
        // A row that is no coefficient of a variable enters neither table, so complex_extract
        // ignores it and complex_scatter leaves it 0.
        if (v < 1 || v > nv || a < 1 || a > meshdof) continue;
        const VariableRecord& record = problem_.variable(v);
        if (!record.complex_part || record.complex_imag > 0) {
            if (real_to_complex[v] > 0) real_rows[real_to_complex[v]][a] = u;
        } else if (record.complex_real > 0 && imag_to_complex[v] > 0) {
            imag_rows[imag_to_complex[v]][a] = u;
        }
    }
}

// Values are grouped by mesh coefficient, the complex numbers side by side within each: with
// ncomplex = 2, coefficient 3 of number 1 sits at (3 - 1) * 2 + 1 = 5. complex_scatter relies on
// the same layout.
void Eigensol::complex_extract(DComplexVector& z, const DVector& x) const {
    const int n = ncomplex * meshdof;
    z.resize(n, n);
    z.fill(0, 0);
    // Row 0 means no unknown and reads as 0, which gives a real variable an imaginary part of 0.
    auto value = [&x](int row) { return row >= 1 && row <= x.length ? x[row] : 0.0; };
    for (int a = 1; a <= meshdof; ++a) {
        for (int c = 1; c <= ncomplex; ++c) {
            z[(a - 1) * ncomplex + c] = DComplex(value(real_rows[c][a]), value(imag_rows[c][a]));
        }
    }
}

void Eigensol::complex_scatter(DVector& x, const DComplexVector& z) const {
    const int n = problem_.master.T;
    x.resize(n, n);
    x.fill(0);
    for (int a = 1; a <= meshdof; ++a) {
        for (int c = 1; c <= ncomplex; ++c) {
            const int k = (a - 1) * ncomplex + c;
            if (k > z.length) continue;
            const int re = real_rows[c][a], im = imag_rows[c][a];
            if (re >= 1 && re <= n) x[re] = z[k].re;
            // Where imag_rows is 0, as for a real variable, the imaginary part has no row and is
            // not stored.
            if (im >= 1 && im <= n) x[im] = z[k].im;
        }
    }
}

void Eigensol::complex_subspace(DComplexMatrix& A, DComplexMatrix& B) {
    TRACE("Eigensol::complex_subspace");
    MasterMatrix& m = problem_.master;
    const int s = X.count;
    make_square(A, s);
    make_square(B, s);
    // Every z_l is needed for each column, so all are extracted before the column loop. They stay
    // in cY, from which complex_eigexpand builds the Ritz vectors.
    cY.Resize(s, 0);
    for (int i = 1; i <= s; ++i) complex_extract(cY[i], X[i]);
    cAY.Resize(1, 0);
    cBY.Resize(1, 0);
    for (int j = 1; j <= s; ++j) {
        problem_.eigenmode = j;
        system_.build_residual(problem_.eigu[j]);
        sparse_ops::mv(m.Tmx, Y[j], X[j]);
        // K and B act on the real rows, and only the products are paired into complex numbers. One
        // vector each suffices, since column j is finished before the next product.
        complex_extract(cAY[1], Y[j]);
        complex_extract(cBY[1], m.r);
        for (int l = 1; l <= s; ++l) {
            A(l, j) = zdot(cY[l], cAY[1]);
            B(l, j) = zdot(cY[l], cBY[1]);
        }
    }
}

int Eigensol::subeigs(DComplexVector& evals, DComplexMatrix& Q, DComplexMatrix& A,
                      DComplexMatrix& B, int s) {
    TRACE("Eigensol::subeigs");
    DComplexVector alpha, beta;
    alpha.resize(s, s);
    beta.resize(s, s);
    make_square(Q, s);
    // An empty pencil has no entry (1, 1) whose address could be taken below; evals is then left
    // untouched.
    if (s < 1) return 1;
    refuse_overflow(problem_, A, B, s);
    auto* a = reinterpret_cast<lapack_complex_double*>(&A(1, 1));
    auto* b = reinterpret_cast<lapack_complex_double*>(&B(1, 1));
    auto* vr = reinterpret_cast<lapack_complex_double*>(&Q(1, 1));
    auto* al = reinterpret_cast<lapack_complex_double*>(&alpha[1]);
    auto* be = reinterpret_cast<lapack_complex_double*>(&beta[1]);
    lapack_complex_double vl[1];
    dense_library_serial();
    // Row-major order with stride s requires the rows of each matrix to lie back to back. Only
    // right eigenvectors are asked for, so vl is a placeholder that LAPACK does not reference, and
    // they land in the columns of Q.
    const lapack_int info =
        LAPACKE_zggev(LAPACK_ROW_MAJOR, 'N', 'V', s, a, s, b, s, al, be, vl, s, vr, s);
    if (info != 0) reduced_failure(problem_, "ZGGEV", pass, s, static_cast<int>(info));
    evals.resize(s, s);
    for (int k = 1; k <= s; ++k) {
        const bool finite = beta[k].re != 0 || beta[k].im != 0;
        // Dividing 6 + 2i by 2 gives 3 + i. When beta is exactly zero the eigenvalue is infinite;
        // alpha stands in for it and is sorted by its own modulus.
        evals[k] = finite ? alpha[k] / beta[k] : alpha[k];
    }
    // Unlike the real path, no conjugate-pair step follows, and the problem's magnitudes and types
    // are not written here.
    for (int i = 1; i < s; ++i) {
        for (int j = i + 1; j <= s; ++j) {
            if (evals[j].modulus() < evals[i].modulus()) {
                std::swap(evals[i], evals[j]);
                swap_columns(Q, i, j);
            }
        }
    }
    return 1;
}

// cY must still hold the vectors that complex_subspace projected with, because the columns of Q
// are coefficients in that basis.
void Eigensol::complex_eigexpand(const DComplexMatrix& Q) {
    TRACE("Eigensol::complex_eigexpand");
    const int s = cY.count;
    const int n = s > 0 ? cY[1].length : 0;
    Xeig.Resize(s, 0);
    for (int k = 1; k <= s; ++k) {
        DComplexVector& xk = Xeig[k];
        xk.resize(n, n);
        for (int t = 1; t <= n; ++t) {
            DComplex sum;
            for (int j = 1; j <= s; ++j) sum += cY[j][t] * Q(j, k);
            xk[t] = sum;
        }
    }
    Y.Resize(s, 0);
    for (int k = 1; k <= s; ++k) {
        // Xeig keeps the Ritz vector in scaled form, since store_mode unscales and renormalises
        // only the copy in Y.
        complex_scatter(Y[k], Xeig[k]);
        store_mode(k);
    }
}
