#pragma once
/// The view point of a 3-D picture: how far the eye is and in which
/// direction, or where it stands. The script reader sets it from VIEWPOINT
/// and VIEWANGLE, so the record lives with the plot records below the
/// graphics layer; the drawing resolves it against its box when it builds
/// its projection.

#include <cstdint>
#include <cstdio>

#include "toolkit/DPoint.h"

struct DBounds;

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
    /// Both angles only (degrees); mode 1.
    void set_view_angles(double theta_degrees, double phi_degrees);
    /// The eye position; mode 2.
    void set_point(double x, double y, double z);
    /// Eye x and y with the elevation of the eye (degrees) above the x-y
    /// plane; mode 3.
    void set_point_angle(double x, double y, double elevation_degrees);

    /// Turns any mode into angles (mode 1) against the box's centre and
    /// sizes, then places the eye at radius R in the direction of the angles.
    void resolve(const DBounds& box);
    /// The eye at D box diagonals (of x and y, and z when with_z) from the
    /// box centre in the direction of the angles; the record is unchanged.
    DPoint3 eye_position(const DBounds& box, bool with_z) const;
    /// "<title> VIEWPOINT=(x,y,z) ANGLE=(D,theta,phi)\n".
    void print(FILE* file, const char* title) const;
};
