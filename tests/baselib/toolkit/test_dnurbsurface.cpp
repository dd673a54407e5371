// Spline surfaces: the bilinear and natural bicubic grid fits (exact
// reproduction of planes and of x y, interpolation of every grid value, the
// grid layout), the range record of outside lookups, the refused degree, and
// the point, weighted and rational evaluators against exact surfaces.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ContainerTesting.h"
#include "containers/DTensor.h"
#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "toolkit/DPoint.h"
#include "toolkit/dnurbsurface.h"

namespace {

using SurfaceTest = ByteBalanced;

// DVector elements are numbered from 1, so the first listed value becomes v[1]; the loops over
// these vectors run from 1 to length.
void load(DVector& v, std::initializer_list<double> values) {
    v.load(values.begin(), static_cast<int>(values.size()));
}

/// grid[j][i] = f(X[i], Y[j]): ny rows of nx values.
void tabulate(DVector2& grid, const DVector& X, const DVector& Y,
              const std::function<double(double, double)>& f) {
    // Rows come first: the 5 x 4 test grid becomes 4 rows of 5 values. Within a row i runs
    // fastest, which also fixes the order in which a random f is drawn.
    grid.Resize_rows(Y.length, X.length);
    for (int j = 1; j <= Y.length; ++j) {
        for (int i = 1; i <= X.length; ++i) grid[j][i] = f(X[i], Y[j]);
    }
}

// A lookup may update the range record of s and clamps its point in place; the caller sees the
// first effect but not the second, because p is local.
double value_at(dnurbsurface& s, double x, double y) {
    DVector out(1);
    DPoint3 p{x, y, 0};
    s.value(out, p, s.net);
    return out[1];
}

/// Partial derivative (r, s) of component 1 at (x, y), with d = max(r, s).
double partial(dnurbsurface& s, int r, int q, double x, double y) {
    DTensor3 out;
    DPoint3 p{x, y, 0};
    s.derivatives(out, p, s.net, std::max(r, q));
    // The x order selects a block of out.P rows and the y order the row inside it, counted from 1.
    // On a cubic net (1, 1) gives d = 1 and out.P = 2, so the row is 1 * 2 + 1 + 1 = 4. Neither
    // order may exceed the degree: the tensor is then cut down and the index misses its entry.
    return out(r * out.P + q + 1, 1);
}

/// The uneven 5 x 4 grid of the cubic tests.
struct UnevenGrid {
    // The steps are 0.5, 1.2, 0.3, 1.2 in x and 1.2, 0.4, 1.9 in y. With unequal counts and steps,
    // swapped axes or an assumed uniform spacing change the results.
    DVector X, Y;
    UnevenGrid() {
        load(X, {0, 0.5, 1.7, 2.0, 3.2});
        load(Y, {-1, 0.2, 0.6, 2.5});
    }
};

// One random point in each of the 4 x 3 cells is compared with the bilinear formula written out
// from the four corner values. The net has the size of the data, since degree one needs no end
// conditions.
TEST_F(SurfaceTest, DegreeOneIsTheBilinearInterpolant) {
    UnevenGrid g;
    DVector2 grid;
    // The fixed seed repeats the same data and sample points on every run.
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> value(-2, 2), unit(0, 1);
    tabulate(grid, g.X, g.Y, [&](double, double) { return value(gen); });
    dnurbsurface s;
    s.fit(g.X, g.Y, grid, 1, 0);
    EXPECT_EQ(s.net.K, 5);
    EXPECT_EQ(s.net.P, 4);
    for (int i = 1; i < g.X.length; ++i) {
        for (int j = 1; j < g.Y.length; ++j) {
            const double a = unit(gen), b = unit(gen);
            const double hx = g.X[i + 1] - g.X[i], hy = g.Y[j + 1] - g.Y[j];
            // The fractions a and b come from [0, 1), so the point belongs to cell (i, j) and the
            // four corners read below are the right ones.
            const double x = g.X[i] + a * hx, y = g.Y[j] + b * hy;
            const double f00 = grid[j][i], f10 = grid[j][i + 1], f01 = grid[j + 1][i],
                         f11 = grid[j + 1][i + 1];
            const double want =
                (1 - a) * (1 - b) * f00 + a * (1 - b) * f10 + (1 - a) * b * f01 + a * b * f11;
            EXPECT_NEAR(value_at(s, x, y), want, 1e-14) << i << " " << j;
            // Since a = (x - X[i]) / hx, a derivative in x is the derivative in a divided by hx.
            EXPECT_NEAR(partial(s, 1, 0, x, y), ((1 - b) * (f10 - f00) + b * (f11 - f01)) / hx,
                        1e-13);
            // The mixed derivative is constant over a cell. The smallest cell is 0.3 x 0.4, so the
            // division by 0.12 enlarges rounding errors about eightfold, hence the wider
            // tolerance.
            EXPECT_NEAR(partial(s, 1, 1, x, y), (f11 - f10 - f01 + f00) / (hx * hy), 1e-12);
        }
    }
    // Orders above the degree are lowered: a request for 3 gives 2 x 2 x 1.
    DTensor3 out;
    DPoint3 p{1.0, 1.0, 0};
    s.derivatives(out, p, s.net, 3);
    EXPECT_EQ(out.K, 2);
    EXPECT_EQ(out.P, 2);
    EXPECT_EQ(out.J, 1);
}

// A plane has zero second derivatives everywhere, so it meets the natural end conditions as well
// as the data and is the exact solution of the fit.
TEST_F(SurfaceTest, CubicFitReproducesAPlane) {
    UnevenGrid g;
    DVector2 grid;
    tabulate(grid, g.X, g.Y, [](double x, double y) { return 2 * x - 3 * y + 1; });
    dnurbsurface s;
    s.fit(g.X, g.Y, grid, 3, 0);
    // The end conditions add two control points in each direction: 5 + 2 = 7 and 4 + 2 = 6.
    EXPECT_EQ(s.net.K, 7);
    EXPECT_EQ(s.net.P, 6);
    EXPECT_EQ(s.system.rows, 0);  // released after the solve
    // The solver stops on a relative change near 1e-6, not on the error, so
    // the check is at 1e-4 of the data range (about 14 here).
    const double range = 2 * 3.2 + 3 * 3.5;
    // The range is 6.4 + 10.5 = 16.9, which makes the tolerance 1.69e-3 for values and derivatives
    // alike.
    const double tol = 1e-4 * range;
    std::mt19937 gen(5);
    // The samples fill the data rectangle and never leave it, so no lookup is clamped.
    std::uniform_real_distribution<double> ux(0, 3.2), uy(-1, 2.5);
    for (int n = 0; n < 40; ++n) {
        const double x = ux(gen), y = uy(gen);
        EXPECT_NEAR(value_at(s, x, y), 2 * x - 3 * y + 1, tol) << x << " " << y;
        EXPECT_NEAR(partial(s, 1, 0, x, y), 2.0, tol) << x << " " << y;
        EXPECT_NEAR(partial(s, 0, 1, x, y), -3.0, tol) << x << " " << y;
        EXPECT_NEAR(partial(s, 2, 0, x, y), 0.0, tol) << x << " " << y;
        EXPECT_NEAR(partial(s, 0, 2, x, y), 0.0, tol) << x << " " << y;
        EXPECT_NEAR(partial(s, 1, 1, x, y), 0.0, tol) << x << " " << y;
    }
}

// x y is linear in each variable alone, so it also meets the natural end conditions. Unlike the
// plane it has a twist, which shows whether the two directions are combined properly.
TEST_F(SurfaceTest, CubicFitOfTheProductHasUnitMixedDerivative) {
    UnevenGrid g;
    DVector2 grid;
    tabulate(grid, g.X, g.Y, [](double x, double y) { return x * y; });
    dnurbsurface s;
    s.fit(g.X, g.Y, grid, 3, 0);
    const double tol = 1e-4 * (3.2 * 2.5 + 3.2 * 1);  // data range 8 - (-3.2)
    // There is one x in each of the four x intervals and one y in each of the three y intervals,
    // so all 12 cells are visited.
    for (double x : {0.1, 0.9, 1.8, 3.0}) {
        for (double y : {-0.8, 0.4, 1.9}) {
            EXPECT_NEAR(value_at(s, x, y), x * y, tol);
            EXPECT_NEAR(partial(s, 1, 1, x, y), 1.0, tol) << x << " " << y;
            EXPECT_NEAR(partial(s, 1, 0, x, y), y, tol);
            EXPECT_NEAR(partial(s, 0, 1, x, y), x, tol);
        }
    }
}

TEST_F(SurfaceTest, CubicFitPassesThroughEveryGridValue) {
    // A rough field on a non-square grid: grid[j][i] belongs to (X[i], Y[j]).
    UnevenGrid g;
    DVector2 grid;
    std::mt19937 gen(31);
    std::uniform_real_distribution<double> value(-1, 1);
    tabulate(grid, g.X, g.Y, [&](double, double) { return value(gen); });
    dnurbsurface s;
    s.fit(g.X, g.Y, grid, 3, 0);
    // The loops include the last abscissae 3.2 and 2.5, which close the final span and must still
    // evaluate to the data there.
    for (int j = 1; j <= g.Y.length; ++j) {
        for (int i = 1; i <= g.X.length; ++i) {
            EXPECT_NEAR(value_at(s, g.X[i], g.Y[j]), grid[j][i], 1e-4 * 2) << i << " " << j;
        }
    }
    // The corner control points are the corner data.
    EXPECT_NEAR(s.net(1, 1), grid[1][1], 1e-4 * 2);
    // Net rows are numbered (i - 1) * 6 + j, so the last control point (7, 6) is row 36 + 6 = 42.
    // The data index is the other way round: row 4 in y, column 5 in x.
    EXPECT_NEAR(s.net(7 * 6, 1), grid[4][5], 1e-4 * 2);
}

// Checks single rows of the linear system against stencils built by hand. assemble() is called
// directly because fit() releases the matrix after its solve. Near a corner of the net an x and a
// y end condition fall on the same control point and are added into one equation.
TEST_F(SurfaceTest, AssemblySharesTheCornerConditions) {
    // nx = 4, ny = 3: control net 6 x 5, unknown (i, j) = (i - 1) 5 + j.
    DVector X, Y;
    load(X, {0, 1, 2.5, 3});
    load(Y, {0, 2, 3});
    DVector2 grid;
    // Each grid point gets a different nonzero value, so a right-hand side tells which datum a row
    // took: grid[2][2] is 22, grid[2][1] is 21 and grid[3][4] is 34.
    tabulate(grid, X, Y, [](double x, double y) { return 1 + x + 10 * y; });
    dnurbsurface s;
    // Both bases must be set before assemble(), and the expected stencils below are taken from the
    // same two objects.
    s.u_basis.set_for_data(X, 3, 0);
    s.v_basis.set_for_data(Y, 3, 0);
    DVector rhs;
    s.assemble(rhs, X, Y, grid);
    ASSERT_EQ(s.system.rows, 30);
    // Stencils: second derivatives at the first and last abscissa, values at
    // the inner ones (the three functions that do not vanish there).
    BasisValues b;
    // At the start of the first span the second derivative of the fourth cubic function is zero,
    // so three weights describe the condition.
    auto first = [](const dnurbbasis& basis, double a) {
        BasisValues v;
        basis.basis_d2(v, a, 1);
        return std::array<double, 3>{v[0], v[1], v[2]};
    };
    // At the end of the last span it is the first function whose second derivative is zero, so the
    // weights are entries 1 to 3.
    auto last = [](const dnurbbasis& basis, double a, int span) {
        BasisValues v;
        basis.basis_d2(v, a, span);
        return std::array<double, 3>{v[1], v[2], v[3]};
    };
    // Spans are numbered from 1: four abscissae in x end with span 3, three in y with span 2.
    const auto U0 = first(s.u_basis, 0), UN = last(s.u_basis, 3, 3);
    const auto V0 = first(s.v_basis, 0), VN = last(s.v_basis, 3, 2);
    // x = 1 is where span 2 begins; the fourth function is still zero there. The other three
    // belong to control points 2, 3 and 4.
    s.u_basis.basis(b, 1.0, 2);
    const std::array<double, 3> U2{b[0], b[1], b[2]};
    s.v_basis.basis(b, 2.0, 2);
    const std::array<double, 3> V2{b[0], b[1], b[2]};
    using Row = std::map<std::pair<int, int>, double>;
    // The weights are added rather than assigned because two stencils may cross. In row (2, 2)
    // both touch control point (2, 2), whose coefficient is U0[1] + V0[1], and the row has 5
    // entries instead of 6.
    auto along_x = [](Row& row, const std::array<double, 3>& w, int i0, int j) {
        for (int a = 0; a < 3; ++a) row[{i0 + a, j}] += w[a];
    };
    auto along_y = [](Row& row, const std::array<double, 3>& w, int i, int j0) {
        for (int c = 0; c < 3; ++c) row[{i, j0 + c}] += w[c];
    };
    // Row (i, j) of the system, its expected nonzero coefficients by control point, and its
    // right-hand side, which is 0 for an end condition.
    struct Case {
        int i, j;
        Row want;
        double rhs;
    };
    std::vector<Case> cases;
    Row r;
    along_x(r, U0, 1, 2);  // the x condition of column 2 ...
    along_y(r, V0, 2, 1);  // ... and the y condition of control row 2, one equation
    cases.push_back({2, 2, r, 0});
    r.clear();
    along_x(r, U0, 1, 4);
    along_y(r, VN, 2, 3);
    cases.push_back({2, 4, r, 0});
    r.clear();
    along_x(r, UN, 4, 2);
    along_y(r, V0, 5, 1);
    cases.push_back({5, 2, r, 0});
    r.clear();
    along_x(r, UN, 4, 4);
    along_y(r, VN, 5, 3);
    cases.push_back({5, 4, r, 0});
    r.clear();
    along_x(r, U0, 1, 3);  // an x condition alone
    cases.push_back({2, 3, r, 0});
    r.clear();
    along_y(r, V0, 3, 1);  // a y condition of a data row of control points
    cases.push_back({3, 2, r, 0});
    r.clear();
    // An inner data point couples the 3 x 3 control points around it, with the products of the x
    // and y basis values as coefficients.
    for (int a = 0; a < 3; ++a) {
        for (int c = 0; c < 3; ++c) r[{2 + a, 2 + c}] = U2[a] * V2[c];
    }
    cases.push_back({3, 3, r, grid[2][2]});
    r.clear();
    along_y(r, V2, 1, 2);  // the edge x = X[1] at Y[2]
    cases.push_back({1, 3, r, grid[2][1]});
    cases.push_back({1, 1, Row{{{1, 1}, 1.0}}, grid[1][1]});
    cases.push_back({6, 5, Row{{{6, 5}, 1.0}}, grid[3][4]});
    for (const Case& c : cases) {
        // Example: control point (5, 4) has row 4 * 5 + 4 = 24.
        const int row = (c.i - 1) * 5 + c.j;
        // The loop below visits expected entries only; the length check is what catches surplus
        // ones.
        EXPECT_EQ(s.system.row[row].length, static_cast<int>(c.want.size())) << c.i << c.j;
        for (const auto& [at, value] : c.want) {
            const int column = (at.first - 1) * 5 + at.second;
            EXPECT_NEAR(s.system.get(row, column), value, 1e-14 * std::max(1.0, std::fabs(value)))
                << c.i << c.j << " at " << at.first << at.second;
        }
        EXPECT_EQ(rhs[row], c.rhs) << c.i << c.j;
    }
    // fit() would have released the matrix itself, but here assemble() ran alone.
    s.system.release();
}

// A lookup outside the data is moved to the nearest edge. It is recorded only when it lies further
// out than half the adjoining interval, and the record then holds the coordinate as it was asked
// for.
TEST_F(SurfaceTest, OutsideLookupsAreClampedAndRecorded) {
    UnevenGrid g;
    DVector2 grid;
    tabulate(grid, g.X, g.Y, [](double x, double y) { return x + 10 * y; });
    dnurbsurface s;
    s.fit(g.X, g.Y, grid, 1, 0);
    DVector out(1);
    // Half the last x interval is 0.6: 3.7 is inside the margin, 3.9 beyond.
    DPoint3 p{3.7, 0.3, 0};
    s.value(out, p, s.net);
    EXPECT_EQ(s.range_flags, 0);
    EXPECT_EQ(p.x, 3.2);  // clamped in place
    // The previous call overwrote p, so it is set afresh before every lookup.
    p = {3.9, 0.3, 0};
    s.value(out, p, s.net);
    // Evaluated at the clamped point (3.2, 0.3), where x + 10 y is 3.2 + 3.
    EXPECT_NEAR(out[1], 3.2 + 3, 1e-14);
    EXPECT_EQ(s.range_flags, 1);
    EXPECT_EQ(s.range_x, 3.9);
    // Half the first y interval is 0.6: -1.7 is beyond it.
    p = {1.0, -1.7, 0};
    s.value(out, p, s.net);
    // Bit 1 stands for x and bit 2 for y. The y excursion adds its bit to the earlier one, 1 + 2 =
    // 3, and leaves range_x alone because this x was inside.
    EXPECT_EQ(s.range_flags, 3);
    EXPECT_EQ(s.range_x, 3.9);
    EXPECT_EQ(s.range_y, -1.7);
    EXPECT_EQ(p.y, -1.0);
    EXPECT_EQ(s.range_z, 0.0);
    // A later inside lookup keeps the bits.
    p = {1.0, 1.0, 0};
    s.value(out, p, s.net);
    EXPECT_EQ(s.range_flags, 3);
}

// A refused fit reports an error with a fixed text; the same surface object is used for all the
// attempts.
TEST_F(SurfaceTest, FitRefusesWhatItCannotBuild) {
    UnevenGrid g;
    DVector2 grid;
    tabulate(grid, g.X, g.Y, [](double x, double y) { return x - y; });
    dnurbsurface s;
    LogCapture log;
    EXPECT_EQ(logged_error_of([&] { s.fit(g.X, g.Y, grid, 2, 0); }), "Unimplemented Nurb Degree");
    EXPECT_NE(log.text().find("TRAP: Unimplemented Nurb Degree"), std::string::npos);
    DVector2 transposed;
    // Passing Y and X in exchanged roles gives 5 rows of 4 values where the fit expects 4 rows of
    // 5.
    tabulate(transposed, g.Y, g.X, [](double x, double y) { return x - y; });
    EXPECT_EQ(logged_error_of([&] { s.fit(g.X, g.Y, transposed, 3, 0); }), "Size Mismatch");
    // One column of data has no span along x, for either degree.
    DVector one;
    load(one, {1.0});
    DVector2 column;
    tabulate(column, one, g.Y, [](double x, double y) { return x - y; });
    // The sizes agree here, 4 rows of 1 value, so the refusal comes from the number of points and
    // not from the size check.
    for (int p : {1, 3}) {
        EXPECT_EQ(logged_error_of([&] { s.fit(one, g.Y, column, p, 0); }), "TOO FEW SPLINE POINTS");
    }
}

TEST_F(SurfaceTest, SolverTroubleIsLoggedAndTheFitGoesOn) {
    UnevenGrid g;
    DVector2 grid;
    tabulate(grid, g.X, g.Y, [](double x, double y) { return x + y; });
    // The NaN belongs to (X[3], Y[2]) and enters the right-hand side, so the iteration cannot
    // converge. The checks cover the log message, the released matrix and the net size, not the
    // fitted values.
    grid[2][3] = std::nan("");
    dnurbsurface s;
    LogCapture log;
    s.fit(g.X, g.Y, grid, 3, 0);
    EXPECT_NE(log.text().find("Spline surface fit: solver status"), std::string::npos)
        << log.text();
    EXPECT_EQ(s.system.rows, 0);
    EXPECT_EQ(s.net.K, 7);
}

/// Control net rows of D doubles from an nu x nv function of (i, j).
template <size_t D>
std::vector<std::array<double, D>> net_of(int nu, int nv,
                                          const std::function<std::array<double, D>(int, int)>& f) {
    // j runs fastest, so entry (i - 1) * nv + (j - 1) of the vector matches net row (i - 1) * nv +
    // j, the order the evaluators are compared in.
    std::vector<std::array<double, D>> P;
    for (int i = 1; i <= nu; ++i) {
        for (int j = 1; j <= nv; ++j) P.push_back(f(i, j));
    }
    return P;
}

// One fitted net is repacked for the point, weighted and rational evaluators, and each result is
// compared with the general evaluator on s.net. Components are distinct multiples of the net or
// constants, so a mixed-up component shows.
TEST_F(SurfaceTest, VariantsAgreeWithTheNet) {
    UnevenGrid g;
    DVector2 grid;
    tabulate(grid, g.X, g.Y, [](double x, double y) { return std::sin(x) * std::cos(y); });
    dnurbsurface s;
    s.fit(g.X, g.Y, grid, 3, 0);
    const int nu = s.u_basis.count, nv = s.v_basis.count;
    auto c = [&](int i, int j) { return s.net((i - 1) * nv + j, 1); };
    std::vector<double> scalar;
    for (int i = 1; i <= nu; ++i) {
        for (int j = 1; j <= nv; ++j) scalar.push_back(c(i, j));
    }
    const auto pairs = net_of<2>(nu, nv, [&](int i, int j) {
        return std::array<double, 2>{c(i, j), -c(i, j)};
    });
    // The weight is the last entry. With all weights 1 the rational, weighted and plain results
    // must coincide.
    const auto unit_weights = net_of<2>(nu, nv, [&](int i, int j) {
        return std::array<double, 2>{c(i, j), 1.0};
    });
    // Used in two ways: as plain three-component points, and as two-component points with weight
    // 1.
    const auto triples = net_of<3>(nu, nv, [&](int i, int j) {
        return std::array<double, 3>{c(i, j), 2 * c(i, j), 1.0};
    });
    const auto quads = net_of<4>(nu, nv, [&](int i, int j) {
        return std::array<double, 4>{c(i, j), 0.5, -c(i, j), 1.0};
    });
    for (double x : {0.3, 1.9}) {
        for (double y : {-0.5, 2.2}) {
            DPoint3 p{x, y, 0};
            const double v = value_at(s, x, y);
            EXPECT_DOUBLE_EQ(s.value_scalar(scalar, p), v);
            EXPECT_DOUBLE_EQ(s.value_point2(pairs, p)[1], -v);
            EXPECT_DOUBLE_EQ(s.value_point3(triples, p)[1], 2 * v);
            EXPECT_NEAR(s.weighted_scalar(unit_weights, p)[0], v, 1e-14);
            EXPECT_NEAR(s.weighted_scalar(unit_weights, p)[1], 1.0, 1e-14);
            EXPECT_NEAR(s.weighted_point2(triples, p)[1], 2 * v, 1e-14);
            EXPECT_NEAR(s.weighted_point3(quads, p)[2], -v, 1e-14);
            EXPECT_NEAR(s.rational_scalar(unit_weights, p), v, 1e-14);
            EXPECT_NEAR(s.rational_point2(triples, p)[0], v, 1e-14);
            EXPECT_NEAR(s.rational_point3(quads, p)[1], 0.5, 1e-14);
            ScalarDerivatives plain, rational;
            s.derivs_scalar(plain, scalar, p, 3);
            s.rational_scalar_derivs(rational, unit_weights, p, 3);
            SurfaceDerivatives<2> two;
            s.derivs_point2(two, pairs, p, 3);
            SurfaceDerivatives<3> three, weighted;
            s.derivs_point3(three, triples, p, 3);
            s.weighted_point2_derivs(weighted, triples, p, 3);
            SurfaceDerivatives<2> w2, r2;
            s.weighted_scalar_derivs(w2, unit_weights, p, 3);
            s.rational_point2_derivs(r2, triples, p, 3);
            SurfaceDerivatives<4> w4;
            s.weighted_point3_derivs(w4, quads, p, 3);
            SurfaceDerivatives<3> r3;
            s.rational_point3_derivs(r3, quads, p, 3);
            for (int r = 0; r <= 3; ++r) {
                for (int q = 0; q <= 3; ++q) {
                    const double want = partial(s, r, q, x, y);
                    // Relative above magnitude 1 and absolute below it, since the third
                    // derivatives can be much larger than the values.
                    const double tol = 1e-12 * std::max(1.0, std::fabs(want));
                    EXPECT_NEAR(plain[r][q], want, tol) << r << q;
                    EXPECT_NEAR(two[r][q][1], -want, tol);
                    EXPECT_NEAR(three[r][q][1], 2 * want, tol);
                    EXPECT_NEAR(weighted[r][q][0], want, tol);
                    // The basis functions sum to 1, so unit weights give the constant 1 and all
                    // its derivatives vanish.
                    EXPECT_NEAR(w2[r][q][1], r + q == 0 ? 1.0 : 0.0, 1e-12);
                    EXPECT_NEAR(w4[r][q][2], -want, tol);
                    // The rational forms stop at order 2 in each direction.
                    if (r <= 2 && q <= 2) {
                        EXPECT_NEAR(rational[r][q], want, tol) << r << q;
                        EXPECT_NEAR(r2[r][q][1], 2 * want, tol);
                        EXPECT_NEAR(r3[r][q][0], want, tol);
                    } else {
                        // Order 3 was requested, yet the entries beyond order 2 are expected to be
                        // exactly zero.
                        EXPECT_EQ(rational[r][q], 0.0);
                    }
                }
            }
        }
    }
}

// Weights that differ between control points exercise the quotient rule, which the unit weights of
// the previous test leave idle. The checks use geometric identities of the cone instead of
// tabulated values.
TEST_F(SurfaceTest, RationalSurfaceOfACone) {
    // Quarter circle C(u) (quadratic, middle weight 1/sqrt 2) times the radius
    // r(v) = 1 + v (quadratic in v, control radii 1, 1.5, 2): R = r(v) C(u).
    dnurbsurface s;
    DVector k;
    load(k, {0, 1, 0});
    s.u_basis.set_from_knots(k, 2, 0);
    s.v_basis.set_from_knots(k, 2, 0);
    const double w = std::sqrt(0.5);
    // The radii reproduce 1 + v: at v = 0.4 they give 0.36 * 1 + 0.48 * 1.5 + 0.16 * 2 = 1.4.
    const double cx[] = {1, 1, 0}, cy[] = {0, 1, 1}, cw[] = {1, w, 1}, radius[] = {1, 1.5, 2};
    const auto P = net_of<3>(3, 3, [&](int i, int j) {
        // Coordinates are passed without the weight multiplied in; the evaluator does that. At u =
        // 0.5, v = 0 the x sum is 0.25 + 0.5 w = 0.6036 and the weight sum 0.5 + 0.5 w = 0.8536, a
        // ratio of 0.7071 as on the circle.
        return std::array<double, 3>{radius[j - 1] * cx[i - 1], radius[j - 1] * cy[i - 1],
                                     cw[i - 1]};
    });
    // The same with a constant value and uneven weights: R is that constant.
    const auto flat = net_of<2>(3, 3, [&](int i, int j) {
        // The weight now varies in both directions while the value stays 4, so every derivative of
        // the quotient has to cancel to zero.
        return std::array<double, 2>{4.0, cw[i - 1] * radius[j - 1]};
    });
    for (double u : {0.0, 0.3, 0.5, 1.0}) {
        for (double v : {0.0, 0.4, 1.0}) {
            DPoint3 p{u, v, 0};
            SurfaceDerivatives<2> R;
            s.rational_point2_derivs(R, P, p, 2);
            // Inner product of the partial derivatives of orders (a, b) and (c, d), each given as
            // (u order, v order).
            auto dot = [&](int a, int b, int c, int d) {
                return R[a][b][0] * R[c][d][0] + R[a][b][1] * R[c][d][1];
            };
            const double r = 1 + v;
            EXPECT_NEAR(dot(0, 0, 0, 0), r * r, 1e-14) << u << " " << v;
            EXPECT_NEAR(dot(0, 0, 1, 0), 0.0, 1e-13);                    // R . R_u
            EXPECT_NEAR(dot(0, 0, 2, 0) + dot(1, 0, 1, 0), 0.0, 1e-12);  // (R . R_u)_u
            EXPECT_NEAR(dot(0, 0, 1, 1), 0.0, 1e-13);                    // r r' C . C'
            for (int c = 0; c < 2; ++c) {
                EXPECT_NEAR(R[0][1][c], R[0][0][c] / r, 1e-14);  // R_v = C
                EXPECT_NEAR(R[0][2][c], 0.0, 1e-13);             // linear in v
                EXPECT_NEAR(R[1][2][c], 0.0, 1e-12);
            }
            ScalarDerivatives F;
            s.rational_scalar_derivs(F, flat, p, 2);
            for (int a = 0; a <= 2; ++a) {
                for (int b = 0; b <= 2; ++b) {
                    EXPECT_NEAR(F[a][b], a + b == 0 ? 4.0 : 0.0, 1e-12) << a << b;
                }
            }
        }
    }
}

}  // namespace
