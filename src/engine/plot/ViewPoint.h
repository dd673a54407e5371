#pragma once
/// The view point of a 3-D picture: how far the eye is and in which
/// direction, or where it stands. The script reader sets it from VIEWPOINT
/// and VIEWANGLE, so the record lives with the plot records below the
/// graphics layer; resolving it against a picture's box is the drawing's work.

#include <cstdint>

class ViewPoint {
public:
    double distance = 3;                          ///< D: eye distance in box diagonals.
    double theta = 1.0471975511965976;            ///< Polar angle from the z axis (radians).
    double phi = 1.375 * 3.14159265358979323846;  ///< Azimuth in the x-y plane (radians).
    double radius = 1.5;                          ///< Horizontal distance of a recomputed eye.
    double eye_x = 0, eye_y = 0, eye_z = 0;
    /// 0 not set, 1 angles given, 2 eye point given, 3 eye x, y and elevation given.
    int32_t mode = 1;

    /// Distance and both angles (degrees); mode 1.
    void set_angles(double d, double theta_degrees, double phi_degrees);
    /// Eye x and y with the elevation of the eye (degrees) above the x-y
    /// plane; mode 3.
    void set_point_angle(double x, double y, double elevation_degrees);
};
