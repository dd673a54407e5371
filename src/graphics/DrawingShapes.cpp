// Composite shapes of the drawing: arrows, chorded arcs, filled cells with
// edges, and the filled contour bands of one triangle.
#include <cmath>
#include <cstdint>

#include "Drawing.h"
#include "plot/PlotStyle.h"

// Both ends are converted to page coordinates first, so the head keeps its shape when the x and y
// scales differ. Each barb is s times the shaft length and about 19.5 degrees off it: a shaft of
// 100 along x with s = 0.1 has barbs ending 9.43 back and 3.33 to either side.
void Drawing::arrow(const DPoint2& p, const DPoint2& q, double s) {
    if (!current) return;
    const SPoint a = to_page(p);
    const SPoint b = to_page(q);
    const double dx = b.x - a.x, dy = b.y - a.y;
    const float e1x = static_cast<float>(b.x - (0.943 * s * dx - 0.333 * s * dy));
    const float e1y = static_cast<float>(b.y - (0.943 * s * dy + 0.333 * s * dx));
    const float e2x = static_cast<float>(b.x - (0.943 * s * dx + 0.333 * s * dy));
    const float e2y = static_cast<float>(b.y - (0.943 * s * dy - 0.333 * s * dx));
    current->line(a.x, a.y, b.x, b.y);
    current->line(b.x, b.y, e1x, e1y);
    current->line(b.x, b.y, e2x, e2y);
}

void Drawing::arrow_delta(const DPoint2& p, double dx, double dy, double s) {
    arrow(p, DPoint2{p.x + dx, p.y + dy}, s);
}

// Walks along the ellipse from start, so the centre is never needed. Each chord is the tangent at
// the middle of its step times the step angle, and the signed step lets a negative sweep run
// backwards.
void Drawing::arc_lines(const DPoint2& start, double rx, double ry, double start_angle,
                        double sweep, double max_chord, double rotation) {
    if (!current || sweep == 0) return;
    const double smaller = std::fmin(std::fabs(rx), std::fabs(ry));
    if (smaller == 0) return;
    const double magnitude = std::fabs(sweep);
    // A step is at most about 10 degrees, a fifth of the sweep, or max_chord over the smaller
    // radius. A quarter turn with a large max_chord gives 1.5708 / 0.17453, truncated to 9 chords.
    const double step0 = std::fmin(std::fmin(0.17453, magnitude / 5), max_chord / smaller);
    // Written as a negated comparison so that NaN is refused along with a max_chord of zero or
    // below.
    if (!(step0 > 0)) return;
    const double steps = std::trunc(magnitude / step0);
    if (!(steps >= 1)) return;
    const int64_t count = static_cast<int64_t>(steps);
    // Dividing the sweep by the whole count makes the last chord end at the full sweep despite the
    // truncation.
    const double step = sweep / static_cast<double>(count);
    const double cr = std::cos(rotation), sr = std::sin(rotation);
    double x = start.x, y = start.y, t = start_angle;
    for (int64_t k = 0; k < count; ++k) {
        double vx = step * (-rx * std::sin(t + step / 2));
        double vy = step * (ry * std::cos(t + step / 2));
        if (rotation != 0) {
            const double rx2 = vx * cr - vy * sr;
            vy = vx * sr + vy * cr;
            vx = rx2;
        }
        line_xy(x, y, x + vx, y + vy);
        x += vx;
        y += vy;
        t += step;
    }
}

// Paints whatever polygon is in work, so callers must empty and refill work first.
void Drawing::fill_work(int pen, int brush) {
    color(pen, brush);
    write_work(DLpolyfill);
}

void Drawing::triangle_fill(const DPoint2& p1, const DPoint2& p2, const DPoint2& p3, int fill,
                            int edge, int flags) {
    if (!current) return;
    work.resize(0, -1);
    work_point(p1.x, p1.y);
    work_point(p2.x, p2.y);
    work_point(p3.x, p3.y);
    work_point(p1.x, p1.y);
    // Filling with pen and brush alike keeps the outline from showing; only the edges chosen by
    // flags are then drawn in the edge colour.
    fill_work(fill, fill);
    if (flags == 0) return;
    color(edge, fill);
    if (flags & 4) line(p2, p3);
    if (flags & 2) line(p3, p1);
    if (flags & 1) line(p1, p2);
}

void Drawing::hexagon_fill(const DPoint2 p[6], int fill, int edge, int flags) {
    if (!current) return;
    work.resize(0, -1);
    for (int k = 0; k < 6; ++k) work_point(p[k].x, p[k].y);
    work_point(p[0].x, p[0].y);
    fill_work(edge, fill);
    const int f = flags & 0xFF;
    if (f == 0) return;
    color(edge, fill);
    work.resize(0, -1);
    if (f >= 7) {
        for (int k = 0; k < 6; ++k) work_point(p[k].x, p[k].y);
        work_point(p[0].x, p[0].y);
    } else {
        // Corners P1, P3, P5 and the midpoints between them, along the
        // selected edges: bit 0 P1-P3, bit 2 P3-P5, bit 1 P5-P1.
        const bool b0 = f & 1, b1 = f & 2, b2 = f & 4;
        const bool take[7] = {b0 || b1, b0, b0 || b2, b2, b1 || b2, b1, b0 || b1};
        for (int k = 0; k < 7; ++k) {
            if (take[k]) work_point(p[k % 6].x, p[k % 6].y);
        }
    }
    write_work(DLpoly);
}

void Drawing::nonagon_fill(const DPoint2 p[9], int fill, int edge, int flags) {
    if (!current) return;
    work.resize(0, -1);
    for (int k = 0; k < 9; ++k) work_point(p[k].x, p[k].y);
    work_point(p[0].x, p[0].y);
    fill_work(edge, fill);
    if (flags == 0) return;
    color(edge, fill);
    if (flags & 4) line(p[1], p[2]);
    if (flags & 2) line(p[2], p[0]);
    if (flags & 1) line(p[0], p[1]);
}

/// Splits `band_poly` at the level: the part above into `band_upper`, the
/// rest into `band_lower`. Crossing points go to both, into the lower part
/// with the value level - 0.001 width so that they sit below the level.
void Drawing::band_split(double level, double width) {
    // A vertex exactly at the level counts as lower, since the test is strict.
    band_upper.resize(0, -1);
    band_lower.resize(0, -1);
    const int m = band_poly.length;
    for (int k = 1; k <= m; ++k) {
        // The edge from the last vertex to the first comes first.
        const DPoint3 a = band_poly[k == 1 ? m : k - 1];
        const DPoint3 b = band_poly[k];
        const bool a_up = a.z > level, b_up = b.z > level;
        if (a_up != b_up) {
            // The two ends lie on different sides of the level, so their values differ and the
            // divisor is not zero. For values 0 and 10 and level 4, t is 0.4.
            const double t = (level - a.z) / (b.z - a.z);
            const double x = a.x + t * (b.x - a.x);
            const double y = a.y + t * (b.y - a.y);
            // Pushing the crossing before b keeps both parts in outline order. The upper part
            // needs no value because it is only painted, while the lower one is split again.
            band_upper.push(DPoint2{x, y});
            band_lower.push(DPoint3{x, y, level - 0.001 * width});
        }
        if (b_up) {
            band_upper.push(DPoint2{b.x, b.y});
        } else {
            band_lower.push(b);
        }
    }
}

void Drawing::contour_fill(const DPoint2& p1, const DPoint2& p2, const DPoint2& p3,
                           const DVector& levels, bool no_low_fill, double v1, double v2,
                           double v3) {
    const int n = levels.length;
    if (!current || n < 1) return;
    const double top = std::fmax(v1, std::fmax(v2, v3));
    // Levels must ascend: the search from the top finds the highest one not above the largest
    // corner value, or settles on 1.
    int f = 1;
    for (int k = n; k >= 2; --k) {
        if (levels[k] <= top) {
            f = k;
            break;
        }
    }
    band_poly.resize(0, -1);
    band_poly.push(DPoint3{p1.x, p1.y, v1});
    band_poly.push(DPoint3{p2.x, p2.y, v2});
    band_poly.push(DPoint3{p3.x, p3.y, v3});
    double l = levels[f];
    double w = f < n ? levels[f + 1] - l : l;
    // Each pass cuts off the part above level f, paints it and carries the rest down. With levels
    // 0, 10, 20 and corners 5, 12, 25, the part above 20 stays unpainted, 10 to 20 gets colour 2
    // and the rest colour 1.
    for (;;) {
        band_split(l, w);
        if (band_upper.length > 0) {
            band_upper.push(band_upper[1]);
            // There is no band above the highest level, so n levels give n - 1 colours.
            if (f < n) {
                const int c = PlotStyle::level_color(style, f, n - 1);
                work.resize(0, -1);
                for (int k = 1; k <= band_upper.length; ++k) {
                    work_point(band_upper[k].x, band_upper[k].y);
                }
                fill_work(c, c);
            }
        }
        // Nothing is left below this level, so the remaining bands are empty.
        if (band_lower.length == 0) return;
        band_poly = band_lower;
        if (f == 1) break;
        --f;
        l = levels[f];
        w = levels[f + 1] - l;
    }
    // What remains lies at or below the lowest level; it takes the first band's colour unless the
    // caller wants it left open.
    if (no_low_fill) return;
    const int c = PlotStyle::level_color(style, 1, n - 1);
    work.resize(0, -1);
    for (int k = 1; k <= band_poly.length; ++k) work_point(band_poly[k].x, band_poly[k].y);
    fill_work(c, c);
}
