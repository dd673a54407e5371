// Gauss-Jordan inversion, Crout LU, determinants, Cramer's rule and the
// LAPACK block solves of DMatrix.

#include "containers/DenseSolve.h"

#include <lapacke.h>

#include <malloc.h>
#include <sched.h>

#include <cmath>
#include <mutex>
#include <utility>

#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

static_assert(sizeof(lapack_int) == sizeof(int32_t), "LAPACK pivots are LVector elements");

// The library's own entry (its header would pull in a second BLAS interface).
extern "C" void openblas_set_num_threads(int threads);

using matrix_core::dimension_error;
using ext = long double;

namespace {

/// Resized to n (limit -1) when the length differs.
template <class V>
void fit(V& v, int32_t n) {
    if (v.length != n) v.resize(n, -1);
}

void swap_rows(DMatrix& R, int32_t a, int32_t b, int32_t n) {
    for (int32_t k = 1; k <= n; ++k) std::swap(R(a, k), R(b, k));
}

void swap_columns(DMatrix& R, int32_t a, int32_t b, int32_t n) {
    for (int32_t k = 1; k <= n; ++k) std::swap(R(k, a), R(k, b));
}

/// The leading n x n block of R must exist; the vectors of the Cramer forms
/// must hold n elements.
void need_block(const DMatrix& R, int32_t n) {
    if (R.I < n || R.J < n) dimension_error();
}
void need_length(const DVector& v, int32_t n) {
    if (v.length < n) dimension_error();
}

}  // namespace

// ------------------------------------------------------------ Gauss-Jordan

int invert(DMatrix& R, MatrixWorkspace& work) {
    TRACE("DMatrix::invert");
    if (R.I != R.J) dimension_error();
    const int32_t n = R.I;
    if (n == 1) {
        if (R(1, 1) == 0) return 0;
        R(1, 1) = 1.0 / R(1, 1);
        return 1;
    }
    LVector& marks = work.pivot_marks;
    LVector& rows = work.pivot_rows;
    LVector& columns = work.pivot_columns;
    fit(marks, n);
    fit(rows, n);
    fit(columns, n);
    for (int32_t k = 1; k <= n; ++k) marks[k] = 0;

    for (int32_t step = 1; step <= n; ++step) {
        double big = 0;
        int32_t r = 0;
        int32_t c = 0;
        for (int32_t j = 1; j <= n; ++j) {
            if (marks[j] == 1) continue;
            for (int32_t k = 1; k <= n; ++k) {
                if (marks[k] == 0) {
                    const double a = std::fabs(R(j, k));
                    if (a >= big) {
                        big = a;
                        r = j;
                        c = k;
                    }
                } else if (marks[k] > 1) {
                    return 0;
                }
            }
        }
        // Only NaN candidates leave no pivot; treat the matrix as singular.
        if (c == 0) return 0;
        ++marks[c];
        if (r != c) swap_rows(R, r, c, n);
        rows[step] = r;
        columns[step] = c;
        const double pivot = R(c, c);
        if (pivot == 0) return 0;
        const double inverse = 1.0 / pivot;
        R(c, c) = 1;
        for (int32_t k = 1; k <= n; ++k) R(c, k) *= inverse;
        for (int32_t l = 1; l <= n; ++l) {
            if (l == c) continue;
            const double d = R(l, c);
            R(l, c) = 0;
            for (int32_t k = 1; k <= n; ++k) R(l, k) -= d * R(c, k);
        }
    }
    for (int32_t step = n; step >= 1; --step) {
        if (rows[step] != columns[step]) swap_columns(R, rows[step], columns[step], n);
    }
    return 1;
}

// ------------------------------------------------------------ Crout LU

int ludcmp(DMatrix& R, DVector& v, LVector& p) {
    TRACE("DMatrix::ludcmp");
    const int32_t n = R.I;
    if (n == 0) return 0;
    if (R.J < n) dimension_error();
    if (p.length != n) p.resize(n, n);
    fit(v, n);
    for (int32_t i = 1; i <= n; ++i) {
        double m = 0;
        for (int32_t j = 1; j <= n; ++j) m = std::max(m, std::fabs(R(i, j)));
        if (m == 0) return 0;
        v[i] = 1.0 / m;
    }
    int parity = 1;
    for (int32_t j = 1; j <= n; ++j) {
        for (int32_t i = 1; i < j; ++i) {
            double s = 0;
            for (int32_t k = 1; k < i; ++k) s += R(i, k) * R(k, j);
            R(i, j) -= s;
        }
        // Starting from j keeps the choice inside the column even when every
        // candidate is 0 or NaN.
        double big = 0;
        int32_t chosen = j;
        for (int32_t i = j; i <= n; ++i) {
            double s = 0;
            for (int32_t k = 1; k < j; ++k) s += R(i, k) * R(k, j);
            R(i, j) -= s;
            const double scaled = v[i] * std::fabs(R(i, j));
            if (scaled > big) {
                big = scaled;
                chosen = i;
            }
        }
        if (chosen != j) {
            swap_rows(R, chosen, j, n);
            parity = -parity;
            v[chosen] = v[j];
        }
        p[j] = chosen;
        if (R(j, j) == 0) R(j, j) = 1e-20;
        if (j < n) {
            const double inverse = 1.0 / R(j, j);
            for (int32_t i = j + 1; i <= n; ++i) R(i, j) *= inverse;
        }
    }
    return parity;
}

DVector& lubksb(const DMatrix& R, DVector& x, DVector& b, const LVector& p) {
    TRACE("DMatrix::lubksb");
    const int32_t n = R.I;
    fit(x, n);
    if (n == 0) return x;
    if (b.length != n || p.length < n || R.J < n) dimension_error();
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t ip = p[i];
        if (ip < 1 || ip > n) index_error(ip, n, p.name, "DMatrix::lubksb");
        const double s = b[ip];
        b[ip] = b[i];
        ext sum = 0;
        for (int32_t j = 1; j < i; ++j) sum += static_cast<ext>(R(i, j)) * x[j];
        x[i] = s - static_cast<double>(sum);
    }
    x[n] = x[n] / R(n, n);
    for (int32_t i = n - 1; i >= 1; --i) {
        ext sum = 0;
        for (int32_t j = i + 1; j <= n; ++j) sum += static_cast<ext>(R(i, j)) * x[j];
        x[i] = (x[i] - static_cast<double>(sum)) / R(i, i);
    }
    return x;
}

int lusolve(DMatrix& R, DVector& x, DVector& b, LVector& p) {
    TRACE("DMatrix::lusolve");
    if (ludcmp(R, x, p) == 0) return 0;
    lubksb(R, x, b, p);
    return 1;
}

double diagonal_product(const DMatrix& R, double x) {
    const int32_t n = std::min(R.I, R.J);
    for (int32_t i = 1; i <= n; ++i) x *= R(i, i);
    return x;
}

// ------------------------------------------------------------ determinants

double det2(double a11, double a12, double a21, double a22) {
    return a11 * a22 - a12 * a21;
}

double det3(double a11, double a12, double a13, double a21, double a22, double a23, double a31,
            double a32, double a33) {
    return a11 * det2(a22, a23, a32, a33) - a12 * det2(a21, a23, a31, a33) +
           a13 * det2(a21, a22, a31, a32);
}

double det3_rows(const DPoint3& r1, const DPoint3& r2, const DPoint3& r3) {
    return det3(r1.x, r1.y, r1.z, r2.x, r2.y, r2.z, r3.x, r3.y, r3.z);
}

double det4(const double a[16]) {
    // Minor of the first row's entry c: rows 2..4 without column c.
    double result = 0;
    double sign = 1;
    for (int c = 0; c < 4; ++c) {
        double m[9];
        int k = 0;
        for (int r = 1; r < 4; ++r) {
            for (int j = 0; j < 4; ++j) {
                if (j != c) m[k++] = a[4 * r + j];
            }
        }
        result += sign * a[c] * det3(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
        sign = -sign;
    }
    return result;
}

double determinant(const DMatrix& R) {
    if (R.I != R.J) dimension_error();
    const int32_t n = R.I;
    if (n == 0) return 1;
    if (n == 1) return R(1, 1);
    if (n == 2) return det2(R(1, 1), R(1, 2), R(2, 1), R(2, 2));
    if (n == 3) {
        return det3(R(1, 1), R(1, 2), R(1, 3), R(2, 1), R(2, 2), R(2, 3), R(3, 1), R(3, 2),
                    R(3, 3));
    }
    DMatrix minor;
    minor.Create(n - 1, n - 1, 0);
    double result = 0;
    double sign = 1;
    for (int32_t i = 1; i <= n; ++i) {
        int32_t row = 0;
        for (int32_t r = 1; r <= n; ++r) {
            if (r == i) continue;
            ++row;
            for (int32_t j = 2; j <= n; ++j) minor(row, j - 1) = R(r, j);
        }
        result += sign * R(i, 1) * determinant(minor);
        sign = -sign;
    }
    return result;
}

// ------------------------------------------------------------ Cramer's rule

int solve2x2(double& x, double& y, double a, double b, double c, double d, double e, double f) {
    const double det = det2(a, b, c, d);
    if (det == 0) return 0;
    x = det2(e, b, f, d) / det;
    y = det2(a, e, c, f) / det;
    return 1;
}

int solve3x3(double& x, double& y, double& z, double a11, double a12, double a13, double a21,
             double a22, double a23, double a31, double a32, double a33, double b1, double b2,
             double b3) {
    const double det = det3(a11, a12, a13, a21, a22, a23, a31, a32, a33);
    if (det == 0) return 0;
    x = det3(b1, a12, a13, b2, a22, a23, b3, a32, a33) / det;
    y = det3(a11, b1, a13, a21, b2, a23, a31, b3, a33) / det;
    z = det3(a11, a12, b1, a21, a22, b2, a31, a32, b3) / det;
    return 1;
}

int solve2_rows(DPoint2& x, const DPoint2& r1, const DPoint2& r2, const DPoint2& b) {
    return solve2x2(x.x, x.y, r1.x, r1.y, r2.x, r2.y, b.x, b.y);
}

int solve3_rows(DPoint3& x, const DPoint3& r1, const DPoint3& r2, const DPoint3& r3,
                const DPoint3& b) {
    return solve3x3(x.x, x.y, x.z, r1.x, r1.y, r1.z, r2.x, r2.y, r2.z, r3.x, r3.y, r3.z, b.x, b.y,
                    b.z);
}

int solve2(const DMatrix& R, double& x1, double& x2, double b1, double b2) {
    need_block(R, 2);
    return solve2x2(x1, x2, R(1, 1), R(1, 2), R(2, 1), R(2, 2), b1, b2);
}

int solve2(const DMatrix& R, DVector& x, const DVector& b) {
    need_length(x, 2);
    need_length(b, 2);
    return solve2(R, x[1], x[2], b[1], b[2]);
}

int solve2(const DMatrix& R, DPoint2& x, const DPoint2& b) {
    return solve2(R, x.x, x.y, b.x, b.y);
}

int solve3(const DMatrix& R, double& x1, double& x2, double& x3, double b1, double b2, double b3) {
    need_block(R, 3);
    return solve3x3(x1, x2, x3, R(1, 1), R(1, 2), R(1, 3), R(2, 1), R(2, 2), R(2, 3), R(3, 1),
                    R(3, 2), R(3, 3), b1, b2, b3);
}

int solve3(const DMatrix& R, DVector& x, const DVector& b) {
    need_length(x, 3);
    need_length(b, 3);
    return solve3(R, x[1], x[2], x[3], b[1], b[2], b[3]);
}

int solve3(const DMatrix& R, DPoint3& x, const DPoint3& b) {
    return solve3(R, x.x, x.y, x.z, b.x, b.y, b.z);
}

int solve4(const DMatrix& R, double& x1, double& x2, double& x3, double& x4, double b1, double b2,
           double b3, double b4) {
    need_block(R, 4);
    double a[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) a[4 * i + j] = R(i + 1, j + 1);
    }
    const double det = det4(a);
    if (det == 0) return 0;
    const double rhs[4] = {b1, b2, b3, b4};
    double* out[4] = {&x1, &x2, &x3, &x4};
    double result[4];
    for (int c = 0; c < 4; ++c) {
        double m[16];
        for (int i = 0; i < 16; ++i) m[i] = a[i];
        for (int i = 0; i < 4; ++i) m[4 * i + c] = rhs[i];
        result[c] = det4(m) / det;
    }
    // Written only now: an output place may alias a right-hand side.
    for (int c = 0; c < 4; ++c) *out[c] = result[c];
    return 1;
}

int solve4(const DMatrix& R, DVector& x, const DVector& b) {
    need_length(x, 4);
    need_length(b, 4);
    return solve4(R, x[1], x[2], x[3], x[4], b[1], b[2], b[3], b[4]);
}

// ------------------------------------------------------------ LAPACK

namespace {

// The BLAS library's initialiser starts a pool of threads, one per processor
// it may run on, each with a 128 MB buffer and an 8 MB stack: about 2 GB of
// address space that no run uses (the dense solves run it on one thread,
// below), and that makes the program fail at start under an address-space
// limit. Its environment switch cannot be set from inside the process in
// time (the C library resets the environment after the program's earliest
// hook), but the library counts the processors the process may run on. So
// the program's pre-init hook, which runs before every library initialiser,
// lets the process run on one processor, and the program's first
// initialiser, which runs after them all and before any thread of the
// engine starts, gives the original set back.
//
// Likewise every thread that allocates while another does may get a malloc
// arena of its own, 64 MB of address space each: two serve the workers.
cpu_set_t original_cpus;
bool cpus_narrowed = false;

void narrow_cpus_for_libraries(int, char**, char**) {
    mallopt(M_ARENA_MAX, 2);
    if (sched_getaffinity(0, sizeof original_cpus, &original_cpus) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &original_cpus)) {
            CPU_SET(c, &one);
            break;
        }
    }
    cpus_narrowed = sched_setaffinity(0, sizeof one, &one) == 0;
}

[[gnu::section(".preinit_array"),
  gnu::used]] void (*const narrow_cpus_at_start)(int, char**, char**) = narrow_cpus_for_libraries;

[[gnu::constructor(101)]] void restore_cpus() {
    if (cpus_narrowed) sched_setaffinity(0, sizeof original_cpus, &original_cpus);
    cpus_narrowed = false;
}

}  // namespace

void dense_library_serial() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

int lapack_lu(DMatrix& R, LVector& p) {
    TRACE("DMatrix::lapack_lu");
    const int32_t k = std::min(R.I, R.J);
    if (k <= 0) return 0;
    // LAPACK writes min(I, J) pivots from element 1 on.
    if (p.length < k) dimension_error();
    dense_library_serial();
    return LAPACKE_dgetrf(LAPACK_ROW_MAJOR, R.I, R.J, &R(1, 1), R.J, &p[1]);
}

int lapack_solve(const DMatrix& R, DVector& b, const LVector& p, char trans) {
    TRACE("DMatrix::lapack_solve");
    const int32_t n = R.I;
    if (n <= 0) return 0;
    if (R.J < n || b.length < n || p.length < n) dimension_error();
    dense_library_serial();
    return LAPACKE_dgetrs(LAPACK_ROW_MAJOR, trans, n, 1, &R(1, 1), R.J, &p[1], &b[1], 1);
}

namespace {

/// A view of a slice of a right-hand side, dismantled on every way out so
/// that its destruction frees nothing.
struct SliceView {
    DVector v;
    SliceView() = default;
    SliceView(const SliceView&) = delete;
    ~SliceView() { clear(); }
    void set(DVector& b, int32_t offset, int32_t n) {
        v.data = b.data + offset;
        v.length = n;
        v.limit = n;
        v.ref = 1;
    }
    void clear() {
        v.data = nullptr;
        v.length = 0;
        v.limit = 0;
        v.ref = 0;
    }
};

}  // namespace

int lapack_solve(const DMatrixV& blocks, DVector& b, const LVectorV& pivots, char trans) {
    TRACE("DMatrixV::lapack_solve");
    int result = 0;
    int32_t offset = 0;
    SliceView slice;
    for (int32_t k = 1; k <= blocks.length; ++k) {
        const DMatrix* block = blocks.data[k];
        const LVector* p = k <= pivots.length ? pivots.data[k] : nullptr;
        if (!block || !p) uncle("MISSING BLOCK");
        const int32_t n = block->I;
        if (offset + n > b.length) dimension_error();
        slice.set(b, offset, n);
        result = std::max(result, lapack_solve(*block, slice.v, *p, trans));
        offset += n;
    }
    return result;
}

void print(const DMatrixV& blocks, FILE* file, const char* title) {
    if (!file) return;
    std::fprintf(file, "%s\n", matrix_core::text_or_null(title));
    char label[32];
    for (int32_t k = 1; k <= blocks.length; ++k) {
        if (!blocks.data[k]) continue;
        std::snprintf(label, sizeof label, "Block %d", k);
        blocks.data[k]->print(file, label, 10, 10);
    }
}
