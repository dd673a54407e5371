/*
 * Brings a view given as angles, as an eye point or as eye x and y with an elevation to one form:
 * a distance with a polar and an azimuth angle in radians. The setters only store their input and
 * note its form in mode; resolve converts it against a box and leaves mode at 1. eye_position
 * reads only the distance and angles, so a view set by point must be resolved first.
 */
#include "plot/ViewPoint.h"

#include <cmath>

#include "toolkit/DBounds.h"

namespace {
constexpr double pi = 3.14159265358979323846;
constexpr double radians_per_degree = pi / 180;
constexpr double half_pi = pi / 2;
}  // namespace

void ViewPoint::set_angles(double d, double theta_degrees, double phi_degrees) {
    distance = d;
    theta = theta_degrees * radians_per_degree;
    phi = phi_degrees * radians_per_degree;
    mode = 1;
}

void ViewPoint::set_view_angles(double theta_degrees, double phi_degrees) {
    theta = theta_degrees * radians_per_degree;
    phi = phi_degrees * radians_per_degree;
    mode = 1;
}

void ViewPoint::set_point(double x, double y, double z) {
    eye_x = x;
    eye_y = y;
    eye_z = z;
    mode = 2;
}

void ViewPoint::set_point_angle(double x, double y, double elevation_degrees) {
    eye_x = x;
    eye_y = y;
    // The polar angle is measured from the z axis: an elevation of 30 degrees gives theta = 60
    // degrees.
    theta = half_pi - elevation_degrees * radians_per_degree;
    mode = 3;
}

void ViewPoint::resolve(const DBounds& box) {
    const DPoint3& c = box.centre;
    switch (mode) {
        case 0:
            distance = 3;
            radius = 3;
            theta = pi / 3;
            phi = 1.375 * pi;
            break;
        case 2: {
            phi = std::atan2(eye_y - c.y, eye_x - c.x);
            const double dx = eye_x - c.x, dy = eye_y - c.y, dz = eye_z - c.z;
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            const double L = std::sqrt(box.size.x * box.size.x + box.size.y * box.size.y);
            // An eye inside the horizontal diagonal is moved out to it.
            radius = std::fmax(L, d);
            distance = radius / L;
            // The radius is at least d, so for a box with a horizontal extent the quotient stays
            // within acos's range of -1 to 1.
            theta = std::acos(dz / radius);
            break;
        }
        case 3: {
            // Whole steps of pi/128, so the GUI's rotation buttons land on the
            // same angles the script gives.
            const double a = std::atan2(eye_y - c.y, eye_x - c.x);
            phi = std::trunc(128 * a / pi + 0.49) * pi / 128;
            radius = std::hypot(eye_x - c.x, eye_y - c.y);
            distance = 3;
            break;
        }
        default:
            break;
    }
    mode = 1;
    eye_x = radius * std::cos(phi) + c.x;
    eye_y = radius * std::sin(phi) + c.y;
    eye_z = radius * std::cos(theta) + c.z;
}

DPoint3 ViewPoint::eye_position(const DBounds& box, bool with_z) const {
    // Sizes 3, 4 and 12 give a diagonal of 5, or 13 with z.
    double s = box.size.x * box.size.x + box.size.y * box.size.y;
    if (with_z) s += box.size.z * box.size.z;
    const double r = distance * std::sqrt(s);
    const DPoint3& c = box.centre;
    return {r * std::cos(phi) + c.x, r * std::sin(phi) + c.y, r * std::cos(theta) + c.z};
}

// The angles come out in radians, although the setters take degrees.
void ViewPoint::print(FILE* file, const char* title) const {
    if (!file) return;
    std::fprintf(file, "%s VIEWPOINT=(%g,%g,%g) ANGLE=(%g,%g,%g)\n", title ? title : "", eye_x,
                 eye_y, eye_z, distance, theta, phi);
}
