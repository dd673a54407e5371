#include "plot/ViewPoint.h"

namespace {
constexpr double radians_per_degree = 0.017453292519943295;
constexpr double half_pi = 1.5707963267948966;
}  // namespace

void ViewPoint::set_angles(double d, double theta_degrees, double phi_degrees) {
    distance = d;
    theta = theta_degrees * radians_per_degree;
    phi = phi_degrees * radians_per_degree;
    mode = 1;
}

void ViewPoint::set_point_angle(double x, double y, double elevation_degrees) {
    eye_x = x;
    eye_y = y;
    theta = half_pi - elevation_degrees * radians_per_degree;
    mode = 3;
}
