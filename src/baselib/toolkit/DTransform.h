#pragma once
/// The affine transform of 3-D points with a perspective projection: the
/// view transform of 3-D plots and the map of a periodic boundary onto its
/// image. Each operation multiplies from the left, so it acts after those
/// already applied.

#include <cstdio>

#include "containers/DPointVector.h"
#include "toolkit/DPoint.h"

/// 4 x 4 reals, row by row. Rows 0 to 2 are the affine map, the image of p
/// being row_i . (p, 1); row 3 holds the viewer distance (0 or negative:
/// parallel projection), the horizontal centre of the perspective and two
/// zeros. In view coordinates x is across the page, y is depth away from the
/// viewer and z is up the page.
struct DTransform {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}};

    /// Affine part [I | 0], parallel projection.
    void identity();
    /// Moves the image by -(a, b, c).
    void translate(double a, double b, double c);
    /// Scales the image axes by a, b, c.
    void scale(double a, double b, double c);
    /// Turns the image about its x axis.
    void rotate_x(double theta);
    /// Turns the image about its z axis.
    void rotate_z(double theta);

    /// dst := the inverse affine map of src, with src's projection data.
    /// False, with dst unchanged, when src's 3 x 3 part is singular.
    static bool invert(DTransform& dst, const DTransform& src);

    /// out := the image of p.
    void apply(DPoint3& out, const DPoint3& p) const;
    /// Every point 1 to length replaced by its image.
    void apply_all(DPoint3Vector& points) const;
    /// The page point of p: (x, z) of the image, scaled about the
    /// perspective centre by D / (y + D) when the viewer distance D is
    /// positive. Points at or behind the viewer (y + D <= 0) are not scaled.
    /// Returns the depth y + D: the smaller, the nearer to the viewer.
    double project(DPoint2& out, const DPoint3& p) const;

    /// The label and a line break (a line break alone without label), then
    /// the four rows.
    void print(FILE* file, const char* label) const;
};
