// The view point record: its defaults and print, and how each mode is
// resolved against a box into angles and an eye position.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "LogCapture.h"
#include "plot/ViewPoint.h"
#include "toolkit/DBounds.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// The two points are opposite corners, each given as x, y, z; reset() runs before they are added
// to the bounds.
DBounds box(double x0, double y0, double z0, double x1, double y1, double z1) {
    DBounds b;
    b.reset();
    b.add_point(x0, y0, z0);
    b.add_point(x1, y1, z1);
    return b;
}

TEST(ViewPoint, DefaultsPrintAsTheScriptWouldReadThem) {
    ViewPoint v;
    EXPECT_EQ(v.distance, 3);
    EXPECT_DOUBLE_EQ(v.theta, pi / 3);
    EXPECT_DOUBLE_EQ(v.phi, 1.375 * pi);
    EXPECT_EQ(v.radius, 1.5);
    EXPECT_EQ(v.mode, 1);
    MemoryFile f;
    v.print(f.get(), "T");
    // The order is distance, theta, phi. The angles are printed in radians to six significant
    // digits, so pi/3 reads 1.0472 and 1.375 * pi reads 4.31969.
    EXPECT_EQ(f.text(), "T VIEWPOINT=(0,0,0) ANGLE=(3,1.0472,4.31969)\n");
}

TEST(ViewPoint, EachModeResolvesToAngles) {
    const DBounds centred = box(-1, -1, -1, 1, 1, 1);
    {
        ViewPoint v;
        v.mode = 0;
        v.resolve(centred);
        EXPECT_EQ(v.mode, 1);
        EXPECT_EQ(v.radius, 3);
        EXPECT_EQ(v.distance, 3);
    }
    {
        // Whole steps of pi/128: 100.1 degrees is 71.18 steps, +0.49 then
        // truncated gives 71.
        ViewPoint v;
        v.set_point_angle(std::cos(100.1 * pi / 180), std::sin(100.1 * pi / 180), 30);
        v.resolve(centred);
        // 71 steps of 180/128 degrees are 99.84375.
        EXPECT_NEAR(v.phi * 180 / pi, 99.84375, 1e-12);
        EXPECT_EQ(v.distance, 3);
        EXPECT_NEAR(v.theta, pi / 3, 1e-15) << "theta is kept: 90 - 30 degrees";
        EXPECT_NEAR(v.radius, 1, 1e-15);
    }
    {
        // An eye inside the horizontal diagonal is moved out to it.
        ViewPoint v;
        v.set_point(1, 0, 0);
        v.resolve(box(-1, -1, -1, 1, 1, 1));
        // The horizontal diagonal of a 2 by 2 base is sqrt(4 + 4), about 2.83, so the eye at x = 1
        // moves out along its own direction while distance stays 1.
        EXPECT_DOUBLE_EQ(v.radius, std::sqrt(8.0));
        EXPECT_DOUBLE_EQ(v.distance, 1);
        EXPECT_DOUBLE_EQ(v.theta, pi / 2);
        EXPECT_EQ(v.phi, 0);
        EXPECT_DOUBLE_EQ(v.eye_x, std::sqrt(8.0));
        EXPECT_EQ(v.eye_y, 0);
        EXPECT_NEAR(v.eye_z, 0, 1e-15);
    }
    {
        ViewPoint v;
        v.set_view_angles(90, 45);
        v.resolve(centred);
        // The default radius of 1.5 is kept, and at 90 degrees all of it lies in the horizontal
        // plane.
        EXPECT_DOUBLE_EQ(v.eye_x, 1.5 * std::cos(pi / 4));
        EXPECT_DOUBLE_EQ(v.eye_y, 1.5 * std::sin(pi / 4));
    }
}

TEST(ViewPoint, TheEyePositionCountsZOnlyWhenAsked) {
    ViewPoint v;
    v.set_angles(2, 90, 0);
    const DBounds b = box(0, 0, 0, 3, 4, 12);
    // The 3 by 4 base has diagonal 5, and a height of 12 makes it 13. The distance 2 scales that
    // diagonal and the box centre, x = 1.5, is added: 11.5 without z, 27.5 with it.
    EXPECT_DOUBLE_EQ(v.eye_position(b, false).x, 2 * 5 + 1.5);
    EXPECT_DOUBLE_EQ(v.eye_position(b, true).x, 2 * 13 + 1.5);
    EXPECT_EQ(v.mode, 1);
}

}  // namespace
