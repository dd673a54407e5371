// The local basis functions of the eleven basis records and their exact
// derivatives up to third order in the independent local coordinates.
//
// Each family (segment, triangle, tetrahedron) is one table of function
// descriptions in function order; a record of the family uses its first Ndof
// entries. The writers below expand the table at compile time, so every basis
// becomes straight-line code: the gradients of the local coordinates are
// integer constants (0, 1 or -1), terms with a zero coefficient vanish before
// code is generated, and the constant second and third derivatives are
// computed by the compiler.

#include <array>
#include <utility>

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/Locator.h"

namespace {

// Evaluates hierarchical polynomial basis functions and their derivatives on segments, triangles
// and tetrahedra. The id of a basis picks a writer instantiation at run time; from there the
// family, the function and the derivative directions are template arguments, and only the point
// and the element's cubic factors are data. Except for the constant basis, a writer copies these
// into a PointData, brings its outputs to the right size and fills them by a fold over the
// family's table. Derivatives follow the chain rule, with grad supplying the slope of each local
// coordinate, so the last coordinate depends on the others. Numbering from 1 runs through the
// tables, coordinates, factors and outputs.
enum FnKind { vertex_fn, quadratic_fn, cubic_fn, bubble_fn };

/// One function of a family, in the local coordinates L[1..4] = P, Q, R, S:
/// vertex L[a]; quadratic 4 L[a] L[b]; cubic f L[a] L[b] (L[b] - L[a]) with
/// f the orientation factor `factor` (0: the fixed `cubic_factor`); bubble
/// 27 L[a] L[b] L[c].
struct Fn {
    // A Fn serves as a template argument, which C++20 allows for a class only while its members
    // are public, not mutable and themselves of such types. A private or std::string member would
    // stop the templates below from compiling.
    int kind = vertex_fn;
    // Indices into L, from 1. Those a kind does not use stay 0, and grad gives 0 for index 0, so
    // they add nothing to a derivative.
    int a = 0, b = 0, c = 0;
    int factor = 0;
};

constexpr Fn vertex(int k) {
    return {vertex_fn, k, 0, 0, 0};
}
constexpr Fn quadratic(int i, int j) {
    return {quadratic_fn, i, j, 0, 0};
}
// The order of i and j counts: the function changes sign when they are swapped, so cubic(3, 1, 2)
// and cubic(1, 3, 2) differ by a factor of -1. The index order in the tables and the sign of the
// orientation factors therefore belong together.
constexpr Fn cubic(int i, int j, int factor) {
    return {cubic_fn, i, j, 0, factor};
}
constexpr Fn bubble(int i, int j, int k) {
    return {bubble_fn, i, j, k, 0};
}

// The position of an entry is the number of its coefficient. The degree rises along the table, so
// each larger line basis extends the smaller one, and moving an entry changes the bases that reach
// it. Entry 0 is a filler that keeps the numbering from 1.
struct LineFamily {
    static constexpr int dim = 1;
    static constexpr Fn fn[5] = {{}, vertex(1), vertex(2), quadratic(1, 2), cubic(1, 2, 0)};
};

// The quadratics and the cubics run through the edges in the same order, 2-3, 3-1, 1-2: edge k
// lies opposite vertex k, and its cubic reads factor k. The bubble stands last, so the basis of 9
// functions stops before it and the basis of 10 includes it.
struct TriFamily {
    static constexpr int dim = 2;
    static constexpr Fn fn[11] = {{},
                                  vertex(1),
                                  vertex(2),
                                  vertex(3),
                                  quadratic(2, 3),
                                  quadratic(3, 1),
                                  quadratic(1, 2),
                                  cubic(2, 3, 1),
                                  cubic(3, 1, 2),
                                  cubic(1, 2, 3),
                                  bubble(1, 2, 3)};
};

// Edges 1 to 3 are those of the triangle 1-2-3 in the order of TriFamily; edges 4 to 6 join vertex
// 4 to vertices 1, 2 and 3. The cubics read factors 1 to 6 in that order. Entry 16 + k is the
// bubble of the face that leaves out vertex k, so entry 17 is bubble(2, 3, 4).
struct TetFamily {
    static constexpr int dim = 3;
    static constexpr Fn fn[21] = {{},
                                  vertex(1),
                                  vertex(2),
                                  vertex(3),
                                  vertex(4),
                                  quadratic(2, 3),
                                  quadratic(3, 1),
                                  quadratic(1, 2),
                                  quadratic(4, 1),
                                  quadratic(4, 2),
                                  quadratic(4, 3),
                                  cubic(2, 3, 1),
                                  cubic(3, 1, 2),
                                  cubic(1, 2, 3),
                                  cubic(4, 1, 4),
                                  cubic(4, 2, 5),
                                  cubic(4, 3, 6),
                                  bubble(2, 3, 4),
                                  bubble(1, 3, 4),
                                  bubble(1, 2, 4),
                                  bubble(1, 2, 3)};
};

/// d L[k] / d x for the independent coordinate x of dimension D: the last
/// coordinate L[D + 1] is 1 minus the others.
template <int D>
constexpr int grad(int k, int x) {
    // For a triangle, D = 2, grad(3, 1) and grad(3, 2) are -1, grad(1, 1) is 1 and grad(2, 1) is
    // 0. x must lie in 1..D; x = 0 would match the unused index 0 and give it a slope of 1.
    return k == D + 1 ? -1 : (k == x ? 1 : 0);
}

/// k x with the cases 0 and +-1 written out, so that no 0 x or 1 x remains.
template <int k>
inline double mul(double x) {
    // Under strict floating-point rules a compiler may not drop 0 * x by itself, since x could be
    // infinite or NaN; deciding on k at compile time removes the term for certain.
    if constexpr (k == 0)
        return 0.0;
    else if constexpr (k == 1)
        return x;
    else if constexpr (k == -1)
        return -x;
    else
        return k * x;
}

/// a x + b y without its zero terms.
template <int a, int b>
inline double lin(double x, double y) {
    // With both coefficients zero the result is 0.0, through mul<0>. A negative b becomes a
    // subtraction of the positive multiple: lin<4, -4>(x, y) is 4 * x - 4 * y, with no separate
    // negation.
    if constexpr (a == 0)
        return mul<b>(y);
    else if constexpr (b == 0)
        return mul<a>(x);
    else if constexpr (b < 0)
        return mul<a>(x) - mul<-b>(y);
    else
        return mul<a>(x) + mul<b>(y);
}

/// a x + b y + c z without its zero terms.
template <int a, int b, int c>
inline double lin3(double x, double y, double z) {
    if constexpr (c == 0)
        return lin<a, b>(x, y);
    else if constexpr (a == 0 && b == 0)
        return mul<c>(z);
    else if constexpr (c < 0)
        return lin<a, b>(x, y) - mul<-c>(z);
    else
        return lin<a, b>(x, y) + mul<c>(z);
}

/// The factor of a cubic function: the fixed one of line4, else the element's.
template <Fn f>
inline double factor_of(const double* c) {
    // With factor 0 the array c is not read, so line4 works although point_data leaves its c at
    // zero.
    if constexpr (f.factor == 0)
        return cubic_factor;
    else
        return c[f.factor];
}

template <class F, Fn f>
inline double value(const double* L, const double* c) {
    // The constants 4 and 27 make the peaks 1: 4 * 0.5 * 0.5 at the middle of an edge, 27 / 27 at
    // the centre of a face. The vertex functions stay linear in every basis, so at an edge's
    // middle they give the mean of the two end coefficients and the quadratic's coefficient adds
    // the departure from it; it is not the value there.
    if constexpr (f.kind == vertex_fn)
        return L[f.a];
    else if constexpr (f.kind == quadratic_fn)
        return 4 * L[f.a] * L[f.b];
    else if constexpr (f.kind == cubic_fn)
        return factor_of<f>(c) * L[f.a] * L[f.b] * (L[f.b] - L[f.a]);
    else
        return 27 * L[f.a] * L[f.b] * L[f.c];
}

template <class F, Fn f, int x>
inline double first(const double* L, const double* c) {
    constexpr int D = F::dim;
    constexpr int ga = grad<D>(f.a, x), gb = grad<D>(f.b, x), gc = grad<D>(f.c, x);
    if constexpr (f.kind == vertex_fn) {
        return ga;
    } else if constexpr (f.kind == quadratic_fn) {
        // The product rule crosses the slopes: the slope of b multiplies a, and the reverse. For
        // quadratic(2, 3) on a triangle and x = 1, ga = 0 and gb = -1, which leaves -4 Q, the P
        // derivative of 4 Q (1 - P - Q).
        return lin<4 * gb, 4 * ga>(L[f.a], L[f.b]);
    } else if constexpr (f.kind == cubic_fn) {
        // d/da of a b (b - a) is b (b - 2a), d/db is a (2b - a).
        const double a = L[f.a], b = L[f.b];
        // On a segment ga = 1 and gb = -1, so at a = b = 0.5 the bracket is -0.25 - 0.25 = -0.5
        // before the factor.
        return factor_of<f>(c) * lin<ga, gb>(b * (b - 2 * a), a * (2 * b - a));
    } else {
        const double a = L[f.a], b = L[f.b], cc = L[f.c];
        // Each slope multiplies the product of the other two coordinates. The triangle's bubble
        // with x = 1 has slopes 1, 0, -1 and gives 27 (Q R - P Q), which is zero where P = R.
        return 27 * lin3<ga, gb, gc>(b * cc, a * cc, a * b);
    }
}

template <class F, Fn f, int x, int y>
inline double second(const double* L, const double* c) {
    constexpr int D = F::dim;
    constexpr int ax = grad<D>(f.a, x), bx = grad<D>(f.b, x), cx = grad<D>(f.c, x);
    constexpr int ay = grad<D>(f.a, y), by = grad<D>(f.b, y), cy = grad<D>(f.c, y);
    if constexpr (f.kind == vertex_fn) {
        return 0.0;
    } else if constexpr (f.kind == quadratic_fn) {
        // Constant over the element, since a quadratic has degree two. On a segment with x = y = 1
        // it is 4 * (-1 - 1) = -8, the second derivative of 4 P (1 - P).
        return 4 * (ax * by + bx * ay);
    } else if constexpr (f.kind == cubic_fn) {
        // The second derivatives of a b (b - a) in a and b: aa -2b, ab 2(b - a), bb 2a.
        constexpr int k1 = ax * ay, k2 = ax * by + bx * ay, k3 = bx * by;
        // The sum k1 (-2b) + k2 2(b - a) + k3 2a, collected by a and b. On a segment k1 = 1, k2 =
        // -2, k3 = 1, so ka = 6 and kb = -6: the result is the factor times 6 (a - b).
        constexpr int ka = 2 * (k3 - k2), kb = 2 * (k2 - k1);
        // Without this branch a vanishing derivative would still multiply its factor by 0.0, which
        // the compiler may not remove.
        if constexpr (ka == 0 && kb == 0)
            return 0.0;
        else
            return factor_of<f>(c) * lin<ka, kb>(L[f.a], L[f.b]);
    } else {
        // Each k belongs to the coordinate left undifferentiated and adds the two ways of giving x
        // and y to the other two.
        constexpr int ka = bx * cy + cx * by, kb = ax * cy + cx * ay, kc = ax * by + bx * ay;
        if constexpr (ka == 0 && kb == 0 && kc == 0)
            return 0.0;
        else
            return 27 * lin3<ka, kb, kc>(L[f.a], L[f.b], L[f.c]);
    }
}

/// The third derivatives are constants: this is the integer multiplying the
/// function's factor (27 for a bubble).
template <class F, Fn f, int x, int y, int z>
constexpr int third_coefficient() {
    constexpr int D = F::dim;
    const int ax = grad<D>(f.a, x), bx = grad<D>(f.b, x), cx = grad<D>(f.c, x);
    const int ay = grad<D>(f.a, y), by = grad<D>(f.b, y), cy = grad<D>(f.c, y);
    const int az = grad<D>(f.a, z), bz = grad<D>(f.b, z), cz = grad<D>(f.c, z);
    // On a segment, with slopes 1 and -1, the two sums are -3 and 3, so the coefficient is 6 + 6 =
    // 12.
    if (f.kind == cubic_fn) {
        // aab -2, abb 2, each over the three placings of the odd member.
        return -2 * (ax * ay * bz + ax * by * az + bx * ay * az) +
               2 * (ax * by * bz + bx * ay * bz + bx * by * az);
    }
    if (f.kind == bubble_fn) {
        // The six terms are the ways of giving x, y and z to the three coordinates, one each. On a
        // triangle, x = y = 1 and z = 2 leave two terms of -1, so the coefficient is -2 and third
        // returns -54.
        return ax * by * cz + ax * cy * bz + bx * ay * cz + bx * cy * az + cx * ay * bz +
               cx * by * az;
    }
    // Vertex and quadratic functions have degree at most two, so nothing is left after three
    // derivatives.
    return 0;
}

template <class F, Fn f, int x, int y, int z>
inline double third(const double* c) {
    constexpr int k = third_coefficient<F, f, x, y, z>();
    if constexpr (k == 0)
        return 0.0;
    else if constexpr (f.kind == cubic_fn)
        return factor_of<f>(c) * k;
    else
        return 27.0 * k;
}

/// Whether the first N functions of the family read the element's factors.
template <class F, int N>
constexpr bool reads_factors() {
    // True for the triangle basis of 9 functions, false for that of 6, which has no cubic, and
    // false for line4, whose cubic carries factor 0.
    for (int n = 1; n <= N; ++n) {
        if (F::fn[n].kind == cubic_fn && F::fn[n].factor > 0) return true;
    }
    return false;
}

/// The point as L[1..4] and the element's factors as c[1..6], copied so that
/// stores into the outputs cannot be taken to change them.
struct PointData {
    double L[5];
    double c[7];
};

template <class F, int N>
inline PointData point_data(const Locator& p) {
    PointData d{{0, p.P, p.Q, p.R, p.S}, {}};
    if constexpr (reads_factors<F, N>()) {
        // Copies entries 1 to 6 whatever the family, so orient must hold them even for a triangle,
        // whose table reads just 1 to 3.
        for (int k = 1; k <= 6; ++k) d.c[k] = p.orient[k];
    }
    return d;
}

inline double* sized(DVector& v, int n) {
    // Resizing only on a change of length spares repeated calls with one basis that work. Old
    // contents need not survive, since the callers overwrite entries 1 to n. The pointer is read
    // after the resize, which may have replaced the storage.
    if (v.length != n) v.resize(n, -1);
    return v.data;
}

template <class F, int N>
void write_values(const Locator& p, DVector& out) {
    const PointData d = point_data<F, N>(p);
    double* v = sized(out, N);
    // The sequence runs from 0 to N - 1, hence the shift to n + 1. The fold expands to N separate
    // assignments, each with its own instantiation of value.
    [&]<int... n>(std::integer_sequence<int, n...>) {
        ((v[n + 1] = value<F, F::fn[n + 1]>(d.L, d.c)), ...);
    }
    (std::make_integer_sequence<int, N>{});
}

template <class F, int N, int x>
inline void write_first_row(const PointData& d, double* row) {
    [&]<int... n>(std::integer_sequence<int, n...>) {
        ((row[n + 1] = first<F, F::fn[n + 1], x>(d.L, d.c)), ...);
    }
    (std::make_integer_sequence<int, N>{});
}

template <class F, int N>
void write_first(const Locator& p, DMatrix& out) {
    constexpr int D = F::dim;
    const PointData d = point_data<F, N>(p);
    // Both sizes must match exactly, not merely suffice: the rows are addressed below with a
    // stride of N, so a wider matrix would be filled in the wrong places.
    if (out.I != D || out.J != N) out.Resize(D, N, 0);
    // Row x starts at base + x N and its entries count from 1. With N = 6, the Q derivative of
    // function 3 lands in base[2 * 6 + 3], which is base[15].
    write_first_row<F, N, 1>(d, out.base + N);
    if constexpr (D >= 2) write_first_row<F, N, 2>(d, out.base + 2 * N);
    if constexpr (D >= 3) write_first_row<F, N, 3>(d, out.base + 3 * N);
}

template <class F, int N, int x, int y>
inline void write_second_vector(const PointData& d, DVector& out) {
    double* v = sized(out, N);
    [&]<int... n>(std::integer_sequence<int, n...>) {
        ((v[n + 1] = second<F, F::fn[n + 1], x, y>(d.L, d.c)), ...);
    }
    (std::make_integer_sequence<int, N>{});
}

template <class F, int N, int x, int y, int z>
inline void write_third_vector(const PointData& d, DVector& out) {
    double* v = sized(out, N);
    [&]<int... n>(std::integer_sequence<int, n...>) {
        ((v[n + 1] = third<F, F::fn[n + 1], x, y, z>(d.c)), ...);
    }
    (std::make_integer_sequence<int, N>{});
}

template <class F, int N>
void write_second1(const Locator& p, DVector& pp) {
    const PointData d = point_data<F, N>(p);
    write_second_vector<F, N, 1, 1>(d, pp);
}

// Mixed derivatives do not depend on the order of differentiation, so pq also stands for qp and
// three vectors cover the triangle. Direction 1 is P and 2 is Q, with R varying as 1 - P - Q.
template <class F, int N>
void write_second2(const Locator& p, DVector& pp, DVector& pq, DVector& qq) {
    const PointData d = point_data<F, N>(p);
    write_second_vector<F, N, 1, 1>(d, pp);
    write_second_vector<F, N, 1, 2>(d, pq);
    write_second_vector<F, N, 2, 2>(d, qq);
}

template <class F, int N>
void write_second3(const Locator& p, DVector& pp, DVector& pq, DVector& pr, DVector& qq,
                   DVector& qr, DVector& rr) {
    const PointData d = point_data<F, N>(p);
    write_second_vector<F, N, 1, 1>(d, pp);
    write_second_vector<F, N, 1, 2>(d, pq);
    write_second_vector<F, N, 1, 3>(d, pr);
    write_second_vector<F, N, 2, 2>(d, qq);
    write_second_vector<F, N, 2, 3>(d, qr);
    write_second_vector<F, N, 3, 3>(d, rr);
}

// The point's coordinates do not enter a third derivative; the locator matters here only for its
// orientation factors.
template <class F, int N>
void write_third1(const Locator& p, DVector& ppp) {
    const PointData d = point_data<F, N>(p);
    write_third_vector<F, N, 1, 1, 1>(d, ppp);
}

template <class F, int N>
void write_third2(const Locator& p, DVector& ppp, DVector& ppq, DVector& pqq, DVector& qqq) {
    const PointData d = point_data<F, N>(p);
    write_third_vector<F, N, 1, 1, 1>(d, ppp);
    write_third_vector<F, N, 1, 1, 2>(d, ppq);
    write_third_vector<F, N, 1, 2, 2>(d, pqq);
    write_third_vector<F, N, 2, 2, 2>(d, qqq);
}

// The outputs stand in the order of direction triples x <= y <= z, counted up from 1, 1, 1 to 3,
// 3, 3. The parameter is a reference to an array of exactly ten pointers, so a list of another
// length does not compile.
template <class F, int N>
void write_third3(const Locator& p, DVector* const (&v)[10]) {
    const PointData d = point_data<F, N>(p);
    write_third_vector<F, N, 1, 1, 1>(d, *v[0]);
    write_third_vector<F, N, 1, 1, 2>(d, *v[1]);
    write_third_vector<F, N, 1, 1, 3>(d, *v[2]);
    write_third_vector<F, N, 1, 2, 2>(d, *v[3]);
    write_third_vector<F, N, 1, 2, 3>(d, *v[4]);
    write_third_vector<F, N, 1, 3, 3>(d, *v[5]);
    write_third_vector<F, N, 2, 2, 2>(d, *v[6]);
    write_third_vector<F, N, 2, 2, 3>(d, *v[7]);
    write_third_vector<F, N, 2, 3, 3>(d, *v[8]);
    write_third_vector<F, N, 3, 3, 3>(d, *v[9]);
}

/// "no_basis": each output one entry of the given value.
void write_single(DVector& v, double x) {
    sized(v, 1)[1] = x;
}

/// Function k of a whole family at a point read through the locator.
template <class F, int N>
double family_function(const Locator& p, int k) {
    using Eval = double (*)(const double*, const double*);
    // Turns the run-time number k back into a compile-time function through one pointer per entry.
    // Slot 0 is null so that k can index the table directly.
    static constexpr auto table = []<int... n>(std::integer_sequence<int, n...>) {
        return std::array<Eval, N + 1>{nullptr, &value<F, F::fn[n + 1]>...};
    }
    (std::make_integer_sequence<int, N>{});
    // Must come before the call: k = 0 would call through the null slot and k > N would read past
    // the table.
    if (k < 1 || k > N) return 0.0;
    const double L[5] = {0, p.P, p.Q, p.R, p.S};
    return table[k](L, p.orient);
}

}  // namespace

// Each case must pass the N that equals the record's Ndof, because Ndof is what the caller gets
// back as the number of entries written. The constant basis has no family and writes a single 1.
int Basis::values(const Locator& point, DVector& out) const {
    switch (id) {
        case 0:
            write_single(out, 1.0);
            break;
        case 1:
            write_values<LineFamily, 2>(point, out);
            break;
        case 2:
            write_values<LineFamily, 3>(point, out);
            break;
        case 3:
            write_values<LineFamily, 4>(point, out);
            break;
        case 4:
            write_values<TriFamily, 3>(point, out);
            break;
        case 5:
            write_values<TriFamily, 6>(point, out);
            break;
        case 6:
            write_values<TriFamily, 9>(point, out);
            break;
        case 7:
            write_values<TriFamily, 10>(point, out);
            break;
        case 8:
            write_values<TetFamily, 4>(point, out);
            break;
        case 9:
            write_values<TetFamily, 10>(point, out);
            break;
        case 10:
            write_values<TetFamily, 20>(point, out);
            break;
        default:
            BasisTable::bad_id(id);
    }
    return Ndof;
}

double Basis::power_function(const Locator& point, int number) const {
    // Only the low byte selects the function: 261, which is 0x105, gives 5.
    const int k = number & 0xFF;
    if (id == 0) return 1.0;
    // The whole family is searched, not the first Ndof functions of this basis, so id 1 with k = 4
    // still evaluates the cubic. A number beyond the family's table gives 0.
    if (id >= 1 && id <= 3) return family_function<LineFamily, 4>(point, k);
    if (id >= 4 && id <= 7) return family_function<TriFamily, 10>(point, k);
    if (id >= 8 && id <= 10) return family_function<TetFamily, 20>(point, k);
    BasisTable::bad_id(id);
}

// Fills one row per independent coordinate and one column per function.
int Locator::local_derivatives(DMatrix& out, const Basis& basis) const {
    switch (basis.id) {
        case 1:
            write_first<LineFamily, 2>(*this, out);
            break;
        case 2:
            write_first<LineFamily, 3>(*this, out);
            break;
        case 3:
            write_first<LineFamily, 4>(*this, out);
            break;
        case 4:
            write_first<TriFamily, 3>(*this, out);
            break;
        case 5:
            write_first<TriFamily, 6>(*this, out);
            break;
        case 6:
            write_first<TriFamily, 9>(*this, out);
            break;
        case 7:
            write_first<TriFamily, 10>(*this, out);
            break;
        case 8:
            write_first<TetFamily, 4>(*this, out);
            break;
        case 9:
            write_first<TetFamily, 10>(*this, out);
            break;
        case 10:
            write_first<TetFamily, 20>(*this, out);
            break;
        default:
            // An id without a case, the constant basis among them, leaves out as it was, neither
            // resized nor cleared, and Ndof is still returned.
            break;
    }
    return basis.Ndof;
}

// Serves the constant and the line bases; the triangle and tetrahedron ids go to bad_id, as their
// second derivatives need the forms with three and six outputs.
int Locator::local_second1(DVector& pp, const Basis& basis) const {
    switch (basis.id) {
        case 0:
            write_single(pp, 0.0);
            break;
        case 1:
            write_second1<LineFamily, 2>(*this, pp);
            break;
        case 2:
            write_second1<LineFamily, 3>(*this, pp);
            break;
        case 3:
            write_second1<LineFamily, 4>(*this, pp);
            break;
        default:
            BasisTable::bad_id(basis.id);
    }
    return basis.Ndof;
}

int Locator::local_second2(DVector& pp, DVector& pq, DVector& qq, const Basis& basis) const {
    switch (basis.id) {
        case 0:
            write_single(pp, 0.0);
            write_single(pq, 0.0);
            write_single(qq, 0.0);
            break;
        case 4:
            write_second2<TriFamily, 3>(*this, pp, pq, qq);
            break;
        case 5:
            write_second2<TriFamily, 6>(*this, pp, pq, qq);
            break;
        case 6:
            write_second2<TriFamily, 9>(*this, pp, pq, qq);
            break;
        case 7:
            write_second2<TriFamily, 10>(*this, pp, pq, qq);
            break;
        default:
            BasisTable::bad_id(basis.id);
    }
    return basis.Ndof;
}

int Locator::local_second3(DVector& pp, DVector& pq, DVector& pr, DVector& qq, DVector& qr,
                           DVector& rr, const Basis& basis) const {
    switch (basis.id) {
        case 0:
            // The derivatives of the constant basis vanish, but each vector still gets its one
            // entry, so its length agrees with the other results for that basis.
            for (DVector* v : {&pp, &pq, &pr, &qq, &qr, &rr}) write_single(*v, 0.0);
            break;
        case 8:
            write_second3<TetFamily, 4>(*this, pp, pq, pr, qq, qr, rr);
            break;
        case 9:
            write_second3<TetFamily, 10>(*this, pp, pq, pr, qq, qr, rr);
            break;
        case 10:
            write_second3<TetFamily, 20>(*this, pp, pq, pr, qq, qr, rr);
            break;
        default:
            BasisTable::bad_id(basis.id);
    }
    return basis.Ndof;
}

int Locator::local_third1(DVector& ppp, const Basis& basis) const {
    switch (basis.id) {
        case 0:
            write_single(ppp, 0.0);
            break;
        case 1:
            write_third1<LineFamily, 2>(*this, ppp);
            break;
        case 2:
            write_third1<LineFamily, 3>(*this, ppp);
            break;
        case 3:
            write_third1<LineFamily, 4>(*this, ppp);
            break;
        default:
            BasisTable::bad_id(basis.id);
    }
    return basis.Ndof;
}

int Locator::local_third2(DVector& ppp, DVector& ppq, DVector& pqq, DVector& qqq,
                          const Basis& basis) const {
    switch (basis.id) {
        case 0:
            for (DVector* v : {&ppp, &ppq, &pqq, &qqq}) write_single(*v, 0.0);
            break;
        case 4:
            write_third2<TriFamily, 3>(*this, ppp, ppq, pqq, qqq);
            break;
        case 5:
            write_third2<TriFamily, 6>(*this, ppp, ppq, pqq, qqq);
            break;
        case 6:
            write_third2<TriFamily, 9>(*this, ppp, ppq, pqq, qqq);
            break;
        case 7:
            write_third2<TriFamily, 10>(*this, ppp, ppq, pqq, qqq);
            break;
        default:
            BasisTable::bad_id(basis.id);
    }
    return basis.Ndof;
}

int Locator::local_third3(DVector& ppp, DVector& ppq, DVector& ppr, DVector& pqq, DVector& pqr,
                          DVector& prr, DVector& qqq, DVector& qqr, DVector& qrr, DVector& rrr,
                          const Basis& basis) const {
    // This order must match the direction triples in write_third3, which knows the vectors only by
    // position; exchanging two entries would swap two derivatives without any compile error.
    DVector* const v[10] = {&ppp, &ppq, &ppr, &pqq, &pqr, &prr, &qqq, &qqr, &qrr, &rrr};
    switch (basis.id) {
        case 0:
            for (DVector* w : v) write_single(*w, 0.0);
            break;
        case 8:
            write_third3<TetFamily, 4>(*this, v);
            break;
        case 9:
            write_third3<TetFamily, 10>(*this, v);
            break;
        case 10:
            write_third3<TetFamily, 20>(*this, v);
            break;
        default:
            BasisTable::bad_id(basis.id);
    }
    return basis.Ndof;
}
