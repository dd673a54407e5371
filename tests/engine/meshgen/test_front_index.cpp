// The grid over the live 2-D front: after every step of the pass loop it
// files every live segment and node where it lies, and the clearance, wall
// and blocking-node tests give the answers of their scans over the whole
// front (the same node where a scan picks one), also after the front has
// been compressed; the meshes are those of the scans.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FrontFixtures.h"
#include "host/GlobalData.h"
#include "expr/LocatorRecord.h"
#include "meshgen/FrontVectors.h"
#include "toolkit/geom.h"

using namespace front_testing;

namespace {

struct Case {
    const char* name;
    Shape shape;
    double h;
};

const Case cases[] = {
    {"square", Shape::square, 0.04},
    {"ell", Shape::ell, 0.03},
    {"disk", Shape::disk, 0.05},
    {"holed", Shape::holed, 0.03},
};

class FrontIndexRun : public GrowthFixture, public testing::WithParamInterface<Case> {};

TEST_P(FrontIndexRun, TheGridAgreesWithTheScansAtEveryStep) {
    const Case& c = GetParam();
    Meshing checked(&slot_, ev(), c.shape, c.h);
    checked.front->self_check = true;
    ASSERT_TRUE(checked.front->meshgen("checked", 0, ev()));
    EXPECT_GT(checked.front->self_checks, 100);
    EXPECT_EQ(checked.front->self_check_failures, 0);
    // The checks change nothing.
    Meshing plain(&slot_, ev(), c.shape, c.h);
    ASSERT_TRUE(plain.front->meshgen("plain", 0, ev()));
    EXPECT_EQ(plain.mesh->nnodes, checked.mesh->nnodes);
    EXPECT_EQ(plain.mesh->ncells, checked.mesh->ncells);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FrontIndexRun, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

/// Star-shaped polygons of random radii: fronts with sharp and reflex
/// vertices in every direction.
TEST_F(GrowthFixture, RandomFrontsAgreeWithTheScansAtEveryStep) {
    std::mt19937 random(103);
    std::uniform_real_distribution<double> radius(0.4, 1.0);
    int rebuilds = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
        std::vector<DPoint2> corners;
        const int n = 7 + 2 * round;
        for (int k = 0; k < n; ++k) {
            const double t = 2 * M_PI * k / n, r = radius(random);
            corners.push_back({r * std::cos(t), r * std::sin(t)});
        }
        polygon_region(*d, corners);
        finish_domain(*d, 0.03);
        Meshing checked(&slot_, ev(), std::move(d));
        checked.front->self_check = true;
        ASSERT_TRUE(checked.front->meshgen("random", 0, ev()));
        EXPECT_GT(checked.front->self_checks, 100);
        EXPECT_EQ(checked.front->self_check_failures, 0);
        rebuilds += checked.front->self_check_rebuilds;
    }
    EXPECT_GT(rebuilds, 0) << "no front was compressed";
}

/// The blocking-node test's triangle check against the least area
/// coordinate of the locator, on random triangles and points, with points on
/// the corners and edges, flat triangles and coordinates that are not finite.
TEST(FrontInsideTriangle, IsTheLeastAreaCoordinateAboveZero) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coordinate(-1, 1), share(0, 1);
    std::uniform_int_distribution<int> pick(0, 9);
    const double odd[] = {NAN, INFINITY, -INFINITY, 1e-300, 1e300, 0};
    auto point = [&]() { return DPoint2{coordinate(random), coordinate(random)}; };
    int inside = 0, outside = 0;
    for (int k = 0; k < 200000; ++k) {
        DPoint2 a = point(), b = point(), c = point(), p = point();
        switch (pick(random)) {
            case 0:
                c = {a.x + share(random) * (b.x - a.x), a.y + share(random) * (b.y - a.y)};
                break;  // about flat
            case 1:
                p = b;
                break;
            case 2: {
                const double w = share(random);
                p = {a.x + w * (c.x - a.x), a.y + w * (c.y - a.y)};
                break;
            }
            case 3:
                p.x = odd[random() % 6];
                break;
            case 4:
                b.y = odd[random() % 6];
                break;
            case 5:
                p = {1e-17 * p.x + a.x, a.y};
                break;
            default:
                break;
        }
        LocalPoint coords;
        const bool want = Locator::tri_coords(coords, {a.x, a.y, 0}, {b.x, b.y, 0}, {c.x, c.y, 0},
                                              {p.x, p.y, 0}) > 0;
        const double area2 = geom::triangle_area2(a, b, c);
        const bool got = std::fabs(area2) > 0 && front_vectors::inside_triangle(a, b, c, area2, p);
        ASSERT_EQ(got, want) << k << " a " << a.x << "," << a.y << " b " << b.x << "," << b.y
                             << " c " << c.x << "," << c.y << " p " << p.x << "," << p.y;
        (want ? inside : outside) += 1;
    }
    EXPECT_GT(inside, 10000);
    EXPECT_GT(outside, 10000);
}

}  // namespace
