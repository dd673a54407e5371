/*
 * Checks a 3D transform by mapping known points and comparing their images. Operations accumulate
 * in the upper three rows of m, each acting after those already applied; apply() uses these rows
 * alone, while project() also reads the viewer distance m[3][0] and the perspective centre
 * m[3][1]. Projection treats the transformed y as depth and puts x and z on the page. Inversion
 * undoes the accumulated map but carries the viewer settings over unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "LogCapture.h"
#include "containers/DPointVector.h"
#include "toolkit/DTransform.h"

namespace {

constexpr double pi = 3.14159265358979323846;

DPoint3 image(const DTransform& t, DPoint3 p) {
    DPoint3 out;
    t.apply(out, p);
    return out;
}

// A tolerance of 0 demands exact equality, used where the arithmetic involves small whole numbers
// only.
void expect_point(const DPoint3& got, const DPoint3& want, double tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

TEST(DTransform, IdentityProjectsOntoTheXzPlane) {
    DTransform t;
    t.m[0][1] = 7;  // identity() must reset a used transform
    t.m[3][0] = 5;
    // Without the reset, the 7 would mix y into the page x and the 5 would switch perspective on.
    t.identity();
    DPoint2 page;
    t.project(page, {1, 2, 3});
    EXPECT_EQ(page.x, 1);
    EXPECT_EQ(page.y, 3);
}

TEST(DTransform, OperationsActAfterThoseAlreadyApplied) {
    // translate by (1, 2, 3), then scale by (2, 3, 4): the image of p is
    // ((x - 1) 2, (y - 2) 3, (z - 3) 4).
    DTransform t;
    t.translate(1, 2, 3);
    t.scale(2, 3, 4);
    // (1 - 1) 2 = 0, (1 - 2) 3 = -3, (1 - 3) 4 = -8. In the opposite order the image would be (1,
    // 1, 1).
    expect_point(image(t, {1, 1, 1}), {0, -3, -8}, 0);

    // rotate_z of a quarter turn after the translation turns the moved point.
    DTransform r;
    r.translate(1, 0, 0);
    r.rotate_z(pi / 2);
    // The point moves to (1, 0, 0) first and then turns to (0, -1, 0); turning first would end at
    // (-1, -2, 0).
    expect_point(image(r, {2, 0, 0}), {0, -1, 0}, 1e-15);
}

TEST(DTransform, RotationsTurnTheAxes) {
    // 1e-15: cos(pi/2) is 6e-17, not 0.
    DTransform z;
    z.rotate_z(pi / 2);
    expect_point(image(z, {1, 0, 0}), {0, -1, 0}, 1e-15);
    expect_point(image(z, {0, 1, 0}), {1, 0, 0}, 1e-15);
    DTransform x;
    x.rotate_x(pi / 2);
    expect_point(image(x, {0, 1, 0}), {0, 0, -1}, 1e-15);
    expect_point(image(x, {0, 0, 1}), {0, 1, 0}, 1e-15);
    // A turn about x leaves the x coordinate out of the trigonometry, so this image is exact.
    expect_point(image(x, {1, 0, 0}), {1, 0, 0}, 0);
}

TEST(DTransform, PerspectiveScalesByDepthAboutTheCentre) {
    DTransform t;
    t.m[3][0] = 10;  // viewer distance
    t.m[3][1] = 1;   // perspective centre
    struct Case {
        DPoint3 p;
        DPoint2 page;
    };
    // The scale is d / (d + depth) with d = 10. At depth 10 it is 1/2: x = 1 + (3 - 1) / 2 = 2 and
    // z = 4 / 2 = 2. Where d + depth is zero or negative the scale stays 1.
    const Case cases[] = {
        {{3, 10, 4}, {2, 2}},    // depth 10: half scale about x = 1
        {{3, 0, 4}, {3, 4}},     // depth 0: full scale
        {{3, -20, 4}, {3, 4}},   // behind the viewer: unscaled
        {{3, -10, 4}, {3, 4}},   // at the viewer: unscaled, no division by 0
        {{3, 30, 4}, {1.5, 1}},  // depth 30: quarter scale
    };
    for (const Case& c : cases) {
        DPoint2 page;
        t.project(page, c.p);
        EXPECT_DOUBLE_EQ(page.x, c.page.x) << "depth " << c.p.y;
        EXPECT_DOUBLE_EQ(page.y, c.page.y) << "depth " << c.p.y;
        EXPECT_TRUE(std::isfinite(page.x) && std::isfinite(page.y));
    }
    t.m[3][0] = -5;  // negative distance: parallel projection
    DPoint2 page;
    t.project(page, {3, 10, 4});
    EXPECT_EQ(page.x, 3);
    EXPECT_EQ(page.y, 4);
}

TEST(DTransform, InverseMapsImagesBack) {
    DTransform t;
    t.translate(0.5, -2, 3);
    t.rotate_z(0.7);
    t.scale(2, 0.5, 3);
    t.rotate_x(-1.1);
    t.translate(-1, 4, 0.25);
    t.m[3][0] = 12;
    t.m[3][1] = 0.3;
    DTransform inv;
    ASSERT_TRUE(DTransform::invert(inv, t));
    // The viewer settings belong to the projection, not to the map, so they are copied and not
    // inverted.
    EXPECT_EQ(inv.m[3][0], 12);
    EXPECT_EQ(inv.m[3][1], 0.3);
    EXPECT_EQ(inv.m[3][2], 0);
    EXPECT_EQ(inv.m[3][3], 0);
    // Entries of size ~10 composed twice: 1e-12 leaves room for a few
    // hundred rounding steps.
    for (const DPoint3 p : {DPoint3{1, 2, 3}, DPoint3{-4, 0.5, 7}, DPoint3{0, 0, 0}}) {
        expect_point(image(inv, image(t, p)), p, 1e-12);
        expect_point(image(t, image(inv, p)), p, 1e-12);
    }
    // Inverting in place gives the same.
    DTransform self = t;
    // Source and destination are the same object, so no entry may be overwritten while it is still
    // needed.
    ASSERT_TRUE(DTransform::invert(self, self));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_EQ(self.m[i][j], inv.m[i][j]) << i << j;
    }
}

TEST(DTransform, SingularTransformIsNotInverted) {
    DTransform t;
    // Scaling y by 0 flattens space onto a plane, which no transform can undo. The call must
    // return false and leave the earlier contents of dst intact.
    t.scale(1, 0, 2);
    DTransform dst;
    dst.translate(5, 6, 7);
    dst.m[3][0] = 9;
    const DTransform before = dst;
    EXPECT_FALSE(DTransform::invert(dst, t));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_EQ(dst.m[i][j], before.m[i][j]) << i << j;
    }
}

TEST(DTransform, ApplyAllReplacesEveryPoint) {
    DPoint3Vector v(3);
    v[1] = {1, 0, 0};
    v[2] = {0, 1, 0};
    v[3] = {0, 0, 1};
    DTransform t;
    t.translate(1, 1, 1);
    t.apply_all(v);
    expect_point(v[1], {0, -1, -1}, 0);
    expect_point(v[2], {-1, 0, -1}, 0);
    expect_point(v[3], {-1, -1, 0}, 0);
}

TEST(DTransform, PrintWritesTheLabelAndFourRows) {
    DTransform t;
    // translate() subtracts its arguments, so -1.5 appears as +1.5 in the fourth column, which
    // holds the offsets.
    t.translate(-1.5, 0, 0);
    t.m[3][0] = 2;
    const std::string rows =
        "1.000000e+00 0.000000e+00 0.000000e+00 1.500000e+00 \n"
        "0.000000e+00 1.000000e+00 0.000000e+00 0.000000e+00 \n"
        "0.000000e+00 0.000000e+00 1.000000e+00 0.000000e+00 \n"
        "2.000000e+00 0.000000e+00 0.000000e+00 0.000000e+00 \n";
    MemoryFile with;
    t.print(with.get(), "VIEW");
    EXPECT_EQ(with.text(), "VIEW\n" + rows);
    MemoryFile without;
    // A null label still produces the line break, so the rows begin on the second line either way.
    t.print(without.get(), nullptr);
    EXPECT_EQ(without.text(), "\n" + rows);
}

}  // namespace
