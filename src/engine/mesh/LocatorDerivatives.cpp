// Fields at a placed locator: values, global first, second and third
// derivatives by the chain rule with the inverse Jacobian held constant over
// the cell, the derivative vectors of every solution function, and the
// derivative selectors and their names.

#include <algorithm>

#include "expr/ElementContext.h"
#include "mesh/Basis.h"
#include "mesh/Locator.h"
#include "runtime/Log.h"

namespace {

/// The stored local derivatives of each order by dimension: index k holds
/// the sorted coordinate tuple, in the order the shape functions write them.
struct Stored {
    // Number of leading entries of idx in use. The entries past it are zero-filled and would pass
    // for the tuple (0,0,0), so loops must stop at count.
    int count;
    int idx[10][3];
};

// The subscript is the dimension itself, with an empty row for 0. Pairs leave the third index at
// 0, which is why second_weights passes 0 as the last argument of stored_index.
constexpr Stored stored_pairs[4] = {
    {0, {}},
    {1, {{0, 0}}},
    {3, {{0, 0}, {0, 1}, {1, 1}}},
    {6, {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}}},
};

// The order within a row must match the pointers that eval_third_locals hands out, because weights
// and vectors are paired by position: in two dimensions entry 2 is (0,1,1), and v[2] there is
// bpqq.
constexpr Stored stored_triples[4] = {
    {0, {}},
    {1, {{0, 0, 0}}},
    {4, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}}},
    {10,
     {{0, 0, 0},
      {0, 0, 1},
      {0, 0, 2},
      {0, 1, 1},
      {0, 1, 2},
      {0, 2, 2},
      {1, 1, 1},
      {1, 1, 2},
      {1, 2, 2},
      {2, 2, 2}}},
};

// Matches exactly, so the tuple must be sorted ascending: (0,1,1) in the two-dimensional triples
// gives 2, while (1,0,1) gives -1. The callers use the result as a subscript unchecked and
// therefore sort first.
int stored_index(const Stored& s, int a, int b, int c) {
    for (int k = 0; k < s.count; ++k) {
        if (s.idx[k][0] == a && s.idx[k][1] == b && s.idx[k][2] == c) return k;
    }
    return -1;
}

// Reallocates only on a change of length, so repeated calls reuse the storage. The returned
// pointer is indexed from 1; element 0 is not cleared.
inline double* sized_zero(DVector& v, int n) {
    if (v.length != n) v.resize(n, n);
    std::fill(v.data + 1, v.data + 1 + n, 0.0);
    return v.data;
}

/// Sum of w[k] times the dot of c with the k-th local derivative vector;
/// mixed derivatives of any order are such weighted sums.
double weighted_dots(const DVector& c, const double* w, DVector* const* v, int count, int n) {
    double sum = 0;
    for (int k = 0; k < count; ++k) {
        const double* d = v[k]->data;
        double s = 0;
        for (int i = 1; i <= n; ++i) s += d[i] * c[i];
        sum += w[k] * s;
    }
    return sum;
}

}  // namespace

// A selector holds one octal digit per derivative, 1 to 3 for x to z: 83 = 1*64 + 2*8 + 3 is UXYZ.
// Mixed second derivatives are listed in both orders (10 and 17), third ones only with ascending
// digits.
const char* Basis::derivative_name(int selector) {
    static constexpr struct {
        int code;
        const char* name;
    } names[] = {{0, "U"},      {1, "UX"},     {2, "UY"},    {3, "UZ"},    {9, "UXX"},
                 {10, "UXY"},   {11, "UXZ"},   {17, "UYX"},  {18, "UYY"},  {19, "UYZ"},
                 {25, "UZX"},   {26, "UZY"},   {27, "UZZ"},  {73, "UXXX"}, {74, "UXXY"},
                 {75, "UXXZ"},  {82, "UXYY"},  {83, "UXYZ"}, {91, "UXZZ"}, {146, "UYYY"},
                 {147, "UYYZ"}, {155, "UYZZ"}, {219, "UZZZ"}};
    for (const auto& n : names) {
        if (n.code == selector) return n.name;
    }
    return "illegal";
}

// ---- values

double Locator::interpolate(const DVector& c) {
    if (!basis_ok) eval_basis();
    const int n = element->NCOF;
    double sum = 0;
    for (int i = 1; i <= n; ++i) sum += b[i] * c[i];
    return sum;
}

// Sums only the functions whose code carries degree in bits 8 and 9, so the results for degrees 0
// to 3 add up to interpolate(c). A basis without codes gives 0.
double Locator::interpolate_kind(const DVector& c, int degree) {
    if (!basis_ok) eval_basis();
    const DofCode* codes = element->basis->codes;
    if (!codes) return 0;
    const int n = element->NCOF;
    double sum = 0;
    for (int i = 1; i <= n; ++i) {
        // The codes count from 0, while b and c count from 1.
        if (((codes[i - 1] >> 8) & 3) == degree) sum += b[i] * c[i];
    }
    return sum;
}

// Only the first NDIM+1 basis values take part, b[k] weighting the point of the cell's k-th node;
// p is indexed by mesh node number, not by local position.
void Locator::interpolate_points(DPoint2& out, const DPoint2Vector& p) {
    if (!basis_ok) eval_basis();
    const ElementContext& e = *element;
    out = {0, 0};
    for (int k = 1; k <= e.NDIM + 1; ++k) {
        const DPoint2& q = p[e.enodix[k]];
        out.x += b[k] * q.x;
        out.y += b[k] * q.y;
    }
}

// Reads the coefficients straight from the global vector through ecofix, which saves gathering
// them into a local vector first.
double Locator::global_interpolate(const DVector& U) {
    if (!basis_ok) eval_basis();
    const ElementContext& e = *element;
    double sum = 0;
    for (int i = 1; i <= e.NCOF; ++i) sum += U[e.ecofix[i]] * b[i];
    return sum;
}

// Evaluates nothing itself: v must already hold one value per function at the present point, for
// example bx after eval_gradients for the x derivative.
double Locator::global_dot(const DVector& U, const DVector& v) const {
    const ElementContext& e = *element;
    double sum = 0;
    for (int i = 1; i <= e.NCOF; ++i) sum += U[e.ecofix[i]] * v[i];
    return sum;
}

// The length comes from the geometry basis, which can differ from NCOF; without such a basis the
// sum is 0.
double Locator::geometric_dot(const DVector& a, const DVector& v) const {
    const int n = element->egbasis ? element->egbasis->Ndof : 0;
    double sum = 0;
    for (int i = 1; i <= n; ++i) sum += a[i] * v[i];
    return sum;
}

// ---- first derivatives

void Locator::global_derivatives(DVector& out, int n, const DMatrix& d, int coordinate) const {
    // Cleared before the coordinate is checked, so an axis outside the dimension yields n zeros
    // rather than old values.
    double* o = sized_zero(out, n);
    const int dim = std::min<int>(element->NDIM, d.I);
    if (coordinate < 1 || coordinate > dim) return;
    for (int l = 0; l < dim; ++l) {
        // Chain rule: G[l][x] is the derivative of local coordinate l along global axis x, so each
        // local row adds its share to the global derivative.
        const double g = G[l][coordinate - 1];
        const double* row = d.base + (l + 1) * d.J;
        for (int i = 1; i <= n; ++i) o[i] += row[i] * g;
    }
}

// Fills only the vectors of the cell's own axes; by and bz keep their former contents in lower
// dimensions. The flag is set last, once the vectors are complete.
void Locator::eval_gradients() {
    if (!basis_ok) eval_basis();
    const int n = element->NCOF;
    const int dim = element->NDIM;
    global_derivatives(bx, n, bprime, 1);
    if (dim >= 2) global_derivatives(by, n, bprime, 2);
    if (dim >= 3) global_derivatives(bz, n, bprime, 3);
    grads_ok = 1;
}

// Gives the same sum as dotting c with the matching vector of eval_gradients, but forms no vector
// and leaves grads_ok alone. An axis beyond the dimension gives 0, which eval_gradient relies on
// for the unused components.
double Locator::eval_gradient_component(const DVector& c, int a) {
    const int dim = element->NDIM;
    if (a < 1 || a > dim) return 0;
    if (!basis_ok) eval_basis();
    const int n = element->NCOF;
    double sum = 0;
    for (int l = 0; l < dim; ++l) {
        const double* row = bprime.base + (l + 1) * bprime.J;
        double s = 0;
        for (int i = 1; i <= n; ++i) s += row[i] * c[i];
        sum += s * G[l][a - 1];
    }
    return sum;
}

void Locator::eval_gradient(DPoint3& out, const DVector& c) {
    out.x = eval_gradient_component(c, 1);
    out.y = eval_gradient_component(c, 2);
    out.z = eval_gradient_component(c, 3);
}

// ---- second and third derivatives

int Locator::second_weights(int selector, double w[6]) const {
    const int dim = element->NDIM;
    // On a return of 0 the weights are left unwritten, so callers must stop on a zero count.
    if (dim < 1 || dim > 3 || selector < 9 || selector > 63) return 0;
    // Splits the octal digits into axes from 0: 10 gives a = 0 and c = 1, that is UXY. A zero
    // digit, as in 16, becomes -1 and is rejected below.
    const int a = selector / 8 - 1, c = selector % 8 - 1;
    if (a < 0 || c < 0 || a >= dim || c >= dim) return 0;
    const Stored& s = stored_pairs[dim];
    std::fill(w, w + s.count, 0.0);
    for (int l = 0; l < dim; ++l) {
        for (int m = 0; m < dim; ++m) {
            // Local mixed derivatives are symmetric, so (l,m) and (m,l) share a slot. For UXY in
            // two dimensions w[1] becomes G[0][0]*G[1][1] + G[1][0]*G[0][1].
            w[stored_index(s, std::min(l, m), std::max(l, m), 0)] += G[l][a] * G[m][c];
        }
    }
    return s.count;
}

int Locator::third_weights(int selector, double w[10]) const {
    const int dim = element->NDIM;
    if (dim == 1) {
        // Any selector is taken as XXX.
        const double g = G[0][0];
        w[0] = g * g * g;
        return 1;
    }
    if (dim < 2 || dim > 3 || selector < 73 || selector > 511) return 0;
    const int a = selector / 64 - 1, c = (selector / 8) % 8 - 1, e = selector % 8 - 1;
    // Unlike second_weights, this demands ascending axes: 74 (UXXY) passes, 81 with digits 1, 2, 1
    // does not. Given that order, checking e alone against dim bounds all three.
    if (a < 0 || a > c || c > e || e >= dim) return 0;
    const Stored& s = stored_triples[dim];
    std::fill(w, w + s.count, 0.0);
    for (int l = 0; l < dim; ++l) {
        for (int m = 0; m < dim; ++m) {
            for (int k = 0; k < dim; ++k) {
                int t[3] = {l, m, k};
                std::sort(t, t + 3);
                // Sorting folds all permutations of a local triple into one slot: 8 products into
                // 4 slots in two dimensions, 27 into 10 in three.
                w[stored_index(s, t[0], t[1], t[2])] += G[l][a] * G[m][c] * G[k][e];
            }
        }
    }
    return s.count;
}

// Recomputes the vectors on every call and points v at the locator's own members, so the next call
// overwrites them. The order is that of stored_pairs, and the count returned equals that of
// second_weights for a valid selector.
int Locator::eval_second_locals(DVector* v[6]) {
    const Basis& basis = *element->basis;
    switch (element->NDIM) {
        case 1:
            v[0] = &bpp;
            local_second1(bpp, basis);
            return 1;
        case 2:
            v[0] = &bpp, v[1] = &bpq, v[2] = &bqq;
            local_second2(bpp, bpq, bqq, basis);
            return 3;
        case 3:
            v[0] = &bpp, v[1] = &bpq, v[2] = &bpr, v[3] = &bqq, v[4] = &bqr, v[5] = &brr;
            local_second3(bpp, bpq, bpr, bqq, bqr, brr, basis);
            return 6;
        default:
            return 0;
    }
}

// Third-order counterpart of eval_second_locals, in the order of stored_triples.
int Locator::eval_third_locals(DVector* v[10]) {
    const Basis& basis = *element->basis;
    switch (element->NDIM) {
        case 1:
            v[0] = &bppp;
            local_third1(bppp, basis);
            return 1;
        case 2:
            v[0] = &bppp, v[1] = &bppq, v[2] = &bpqq, v[3] = &bqqq;
            local_third2(bppp, bppq, bpqq, bqqq, basis);
            return 4;
        case 3: {
            DVector* all[10] = {&bppp, &bppq, &bppr, &bpqq, &bpqr,
                                &bprr, &bqqq, &bqqr, &bqrr, &brrr};
            std::copy(all, all + 10, v);
            local_third3(bppp, bppq, bppr, bpqq, bpqr, bprr, bqqq, bqqr, bqrr, brrr, basis);
            return 10;
        }
        default:
            return 0;
    }
}

// Leaves one second derivative per function in out, so its dot with c equals
// eval_second_derivative; an invalid selector leaves zeros. out must not be one of the vectors bpp
// to brr, which are refilled after out is cleared.
void Locator::derivative_vector(DVector& out, int selector) {
    const int n = element->NCOF;
    double* o = sized_zero(out, n);
    double w[6];
    const int count = second_weights(selector, w);
    if (count == 0) return;
    DVector* v[6];
    eval_second_locals(v);
    for (int k = 0; k < count; ++k) {
        const double* d = v[k]->data;
        for (int i = 1; i <= n; ++i) o[i] += w[k] * d[i];
    }
}

void Locator::third_derivative_vector(DVector& out, int) {
    const int n = element->NCOF;
    double* o = sized_zero(out, n);
    if (element->NDIM != 1) return;
    local_third1(bppp, *element->basis);
    // The same factor as the single weight third_weights gives in one dimension.
    const double g = G[0][0];
    const double g3 = g * g * g;
    for (int i = 1; i <= n; ++i) o[i] = bppp[i] * g3;
}

double Locator::eval_second_derivative(const DVector& c, int selector) {
    double w[6];
    const int count = second_weights(selector, w);
    if (count == 0) return 0;
    DVector* v[6];
    eval_second_locals(v);
    return weighted_dots(c, w, v, count, element->NCOF);
}

double Locator::eval_third_derivative(const DVector& c, int selector) {
    double w[10];
    const int count = third_weights(selector, w);
    if (count == 0) return 0;
    DVector* v[10];
    eval_third_locals(v);
    return weighted_dots(c, w, v, count, element->NCOF);
}

// Drops zeros and packs the remaining axes as octal digits in the order given: (1,0,2) gives 10
// with order 2, (2,1,0) gives 17. Nothing is sorted, so third-order axes must arrive ascending for
// third_weights to accept them in two or three dimensions.
int Locator::derivative_selector(int d1, int d2, int d3, int* order) {
    int kept[3], m = 0;
    for (int d : {d1, d2, d3}) {
        if (d != 0) kept[m++] = d;
    }
    if (order) *order = m;
    int sel = 0;
    for (int k = 0; k < m; ++k) sel = 8 * sel + kept[k];
    return sel;
}

double Locator::eval_derivative(int d1, int d2, int d3, const DVector& c) {
    int order = 0;
    const int sel = derivative_selector(d1, d2, d3, &order);
    switch (order) {
        case 0:
            return interpolate(c);
        case 1:
            // With a single axis kept, the selector is the axis number itself.
            return eval_gradient_component(c, sel);
        case 2:
            return eval_second_derivative(c, sel);
        default:
            return eval_third_derivative(c, sel);
    }
}

void Locator::print_gradients() const {
    // A locator without an element prints nothing. NDIM+1 rows of G are shown, one more than the
    // derivative sums above use.
    switch (element ? element->NDIM : 0) {
        case 1:
            Log::write_current(" Localize: GradP=(%g) GradQ=(%g\n", G[0][0], G[1][0]);
            break;
        case 2:
            Log::write_current(" Localize: GradP=(%g,%g) GradQ=(%g,%g) GradR=(%g,%g)\n", G[0][0],
                               G[0][1], G[1][0], G[1][1], G[2][0], G[2][1]);
            break;
        case 3:
            Log::write_current(
                " Localize: GradP=(%g,%g,%g) GradQ=(%g,%g,%g) GradR=(%g,%g,%g) "
                "GradS=(%g,%g,%g)\n",
                G[0][0], G[0][1], G[0][2], G[1][0], G[1][1], G[1][2], G[2][0], G[2][1], G[2][2],
                G[3][0], G[3][1], G[3][2]);
            break;
        default:
            break;
    }
}
