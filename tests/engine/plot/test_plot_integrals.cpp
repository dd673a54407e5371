// The integral of a sampled 2-D value over the plot geometry: plane plots,
// axisymmetric surface integrals, 3-D surfaces and 3-D cut planes, each on a
// hand-built plot mesh of two triangles whose exact integral is known.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "PlotMeshTesting.h"
#include "PlotTesting.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"

namespace {

struct IntegralCase {
    const char* label;
    int system, dimension;
    bool surface_integral, cut, on_surface;
    double x0, x1, y0, y1;
    /// The height of the geometry in space (REFPOS z) at (x, y).
    double (*height)(double x, double y);
    double weight;  ///< Per node; 0 none given.
    double expected;
};

double flat(double, double) {
    return 0;
}
double half(double, double) {
    return 0.5;
}
double slope(double x, double) {
    return x;
}

class PlotIntegrals : public plot_testing::PlotFixture,
                      public testing::WithParamInterface<IntegralCase> {};

TEST_P(PlotIntegrals, TheIntegralOfOneIsTheGeometrysMeasure) {
    const IntegralCase& c = GetParam();
    problem_->metric.system = c.system;
    problem_->dimension = c.dimension;
    Plot& p = plot(PlotKinds::contour);
    p.surface_integral = c.surface_integral;
    PlotBase& pb = *p.plotbase;
    pb.oncutplane = c.cut;
    pb.onsurface = c.on_surface ? 1 : 0;
    auto* m = new PlotMesh(nullptr, 2);
    pb.pmesh = m;
    // The flattened picture lies in z = 0; REFPOS keeps where it stands.
    m->set_basis(2, 1, 0);
    for (double y : {c.y0, c.y1}) {
        for (double x : {c.x0, c.x1}) m->new_node({x, y, 0}, 0);
    }
    m->make_cell2(1, 2, 4, 1);
    m->make_cell2(1, 4, 3, 1);
    plot_mesh_testing::identity_refs(*m);
    for (int n = 1; n <= m->nnodes; ++n) m->REFPOS[n].z = c.height(m->pos[n].x, m->pos[n].y);
    DVector one(m->nnodes), weights;
    for (int n = 1; n <= m->nnodes; ++n) one[n] = 1;
    if (c.weight > 0) {
        weights.resize(m->nnodes, -1);
        for (int n = 1; n <= m->nnodes; ++n) weights[n] = c.weight;
    }
    // The quadrature is exact for the products of linear values used here,
    // so only rounding separates the result from the exact measure.
    EXPECT_NEAR(p.integrate_2dplot(one, weights), c.expected, 1e-9 * c.expected);
}

const double root2 = std::sqrt(2.0);

INSTANTIATE_TEST_SUITE_P(
    Geometries, PlotIntegrals,
    testing::Values(IntegralCase{"unit_square", 0, 2, false, false, false, 0, 1, 0, 1, flat, 0, 1},
                    // 2 pi r over the radius 1..2 and the axis 0..1.
                    IntegralCase{"axisymmetric_surface", 5, 2, true, false, false, 0, 1, 1, 2, flat,
                                 0, 3 * M_PI},
                    // On z = x the area factor is sqrt(2): in space the triangles have
                    // their true size already, so it must not be applied on top.
                    IntegralCase{"sloped_surface_in_space", 3, 3, false, false, true, 0, 1, 0, 1,
                                 slope, root2, root2},
                    // The same surface measured in its projection takes the factor.
                    IntegralCase{"sloped_surface_projected", 3, 3, false, false, true, 0, 1, 0, 1,
                                 flat, root2, root2},
                    IntegralCase{"cut_of_the_unit_cube", 3, 3, false, true, false, 0, 1, 0, 1, half,
                                 0, 1}),
    [](const testing::TestParamInfo<IntegralCase>& info) { return std::string(info.param.label); });

}  // namespace
