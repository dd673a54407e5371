// The OpenGL scene ops of the drawing: they always go to the page's data
// list, whatever list is current.
#include <algorithm>

#include "Drawing.h"

namespace {

void vertex(SPoint3Vector& v, double x, double y, double z) {
    v.push(SPoint3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
}

void stroke(SPoint3Vector& v, double xa, double ya, double za, double xb, double yb, double zb) {
    vertex(v, xa, ya, za);
    vertex(v, xb, yb, zb);
}

}  // namespace

void Drawing::gl_boundbox(DRect3& box) {
    DrawList* d = page ? page->DataList : nullptr;
    if (!d) return;
    d->put_op(DLglBoundBox, 6);
    d->put4(static_cast<float>(box.xmin), static_cast<float>(box.xmax),
            static_cast<float>(box.ymin), static_cast<float>(box.ymax));
    d->put_float(static_cast<float>(box.zmin));
    d->put_float(static_cast<float>(box.zmax));

    const double ex = (box.xmax - box.xmin) / 10;
    const double ey = (box.ymax - box.ymin) / 10;
    const double ez = (box.zmax - box.zmin) / 10;
    box.xmin -= ex;
    box.xmax += ex;
    box.ymin -= ey;
    box.ymax += ey;
    box.zmin -= ez;
    box.zmax += ez;

    const double x0 = box.xmin, x1 = box.xmax, y0 = box.ymin, y1 = box.ymax;
    const double z0 = box.zmin, z1 = box.zmax;
    SPoint3Vector v("Drawing::gl_boundbox", ThreadIndex(-1));
    // The twelve edges of the enlarged box.
    stroke(v, x0, y0, z0, x1, y0, z0);
    stroke(v, x1, y0, z0, x1, y1, z0);
    stroke(v, x1, y1, z0, x0, y1, z0);
    stroke(v, x0, y1, z0, x0, y0, z0);
    stroke(v, x0, y0, z1, x1, y0, z1);
    stroke(v, x1, y0, z1, x1, y1, z1);
    stroke(v, x1, y1, z1, x0, y1, z1);
    stroke(v, x0, y1, z1, x0, y0, z1);
    stroke(v, x0, y0, z0, x0, y0, z1);
    stroke(v, x1, y0, z0, x1, y0, z1);
    stroke(v, x1, y1, z0, x1, y1, z1);
    stroke(v, x0, y1, z0, x0, y1, z1);

    const double l = std::max({ex, ey, ez}) / 2;
    const double h = l / 2;
    // X: two crossing strokes on the lower z face, l below the lower y edge.
    const double xm = (x0 + x1) / 2, xy = y0 - l;
    stroke(v, xm - h, xy - h, z0, xm + h, xy + h, z0);
    stroke(v, xm - h, xy + h, z0, xm + h, xy - h, z0);
    // Y: two arms and a stem on the lower z face, l left of the lower x edge.
    const double ym = (y0 + y1) / 2, yx = x0 - l;
    stroke(v, yx - h, ym + h, z0, yx, ym, z0);
    stroke(v, yx + h, ym + h, z0, yx, ym, z0);
    stroke(v, yx, ym, z0, yx, ym - h, z0);
    // Z: top, diagonal and bottom in the vertical plane beside the lower x,
    // upper y edge.
    const double zm = (z0 + z1) / 2, zx = x0 - l;
    stroke(v, zx - h, y1, zm + h, zx + h, y1, zm + h);
    stroke(v, zx + h, y1, zm + h, zx - h, y1, zm - h);
    stroke(v, zx - h, y1, zm - h, zx + h, y1, zm - h);

    d->put_op(DLglColor4, 4);
    d->put4(0.75f, 0.75f, 0.75f, 0.75f);
    d->glbegin(1);
    d->put_op(DLglLineList, 3 * v.length);
    d->put_spoint3(v);
    d->put_op(DLglEnd, 0);
}

void Drawing::gl_cells(const SPoint4Vector& vertices, const LPoint3Vector& triangles) {
    DrawList* d = page ? page->DataList : nullptr;
    if (!d) return;
    d->glbegin(4);
    d->put_op(DLglColorIndexedVerts, 4 * vertices.length);
    d->put_quads(vertices);
    d->put_op(DLglVertIndexedCells, 3 * triangles.length);
    d->put_triples(triangles);
    d->put_op(DLglEnd, 0);
}

void Drawing::gl_lines(const LPointVector& segments) {
    DrawList* d = page ? page->DataList : nullptr;
    if (!d) return;
    d->put_op(DLglColor4, 4);
    d->put4(0, 0, 0, 0);
    d->glbegin(1);
    d->put_op(DLglVertIndexedLines, 2 * segments.length);
    d->put_pairs(segments);
    d->put_op(DLglEnd, 0);
}

void Drawing::gl_line_list(const SPoint3Vector& points) {
    DrawList* d = page ? page->DataList : nullptr;
    if (!d) return;
    d->put_op(DLglColor4, 4);
    d->put4(0.75f, 0.75f, 0.75f, 0.75f);
    d->glbegin(1);
    d->put_op(DLglLineList, 3 * points.length);
    d->put_spoint3(points);
    d->put_op(DLglEnd, 0);
}
