/*
 * Evaluates a parametric cubic given by its end points and end second derivatives, and answers
 * distance questions about it. Projection, distance and curvature first find a parameter with
 * `nearest_param` and then evaluate the piece there. `signed_distance` also stores its result per
 * thread, which lets `normal` answer for the same point without a second search. `set` must have
 * supplied a positive length before `value` or `slope` divides by it.
 */
#include "domain/CubicPiece.h"

#include <algorithm>
#include <cmath>

#include "runtime/ThreadContext.h"
#include "toolkit/RootList.h"

CubicPiece& CubicPiece::operator=(const CubicPiece& other) {
    if (this == &other) return *this;
    set(other.x0, other.y0, other.x1, other.y1, other.x0dd, other.y0dd, other.x1dd, other.y1dd,
        other.h);
    // For a piece never set, h is 0 and `set` has just stored an infinite inverse; the source's
    // own value replaces it.
    hinv = other.hinv;
    return *this;
}

CubicPiece::~CubicPiece() {
    delete[] queries_.load(std::memory_order_acquire);
}

void CubicPiece::set(double ax0, double ay0, double ax1, double ay1, double ax0dd, double ay0dd,
                     double ax1dd, double ay1dd, double length) {
    x0 = ax0;
    y0 = ay0;
    x1 = ax1;
    y1 = ay1;
    x0dd = ax0dd;
    y0dd = ay0dd;
    x1dd = ax1dd;
    y1dd = ay1dd;
    h = length;
    hinv = 1.0 / length;
    // Runs on the job thread before any worker evaluates the piece.
    if (Query* q = queries_.load(std::memory_order_acquire)) {
        // A remembered point could otherwise match a new query and give the old shape's tangent.
        for (int k = 0; k < ThreadTable::slots; ++k) q[k] = Query{};
    }
}

// Threads may race to make the table; the exchange lets one win, and a loser receives the winner's
// pointer in `table`. `thread_index()` must be below `ThreadTable::slots`.
CubicPiece::Query& CubicPiece::slot() const {
    Query* table = queries_.load(std::memory_order_acquire);
    if (!table) {
        Query* fresh = new Query[ThreadTable::slots];
        if (queries_.compare_exchange_strong(table, fresh, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
            table = fresh;
        } else {
            delete[] fresh;  // another thread made the table first; `table` holds it
        }
    }
    return table[thread_index()];
}

DPoint2 CubicPiece::value(double s) const {
    const double u = s / h, v = 1 - u, w = h * h / 6;
    // Both corrections vanish at the ends, so s = 0 and s = h give the end points. At s = h / 2
    // each is -h * h / 16.
    const double cv = (v * v - 1) * v * w, cu = (u * u - 1) * u * w;
    return {x0 * v + x1 * u + x0dd * cv + x1dd * cu, y0 * v + y1 * u + y0dd * cv + y1dd * cu};
}

DPoint2 CubicPiece::slope(double s) const {
    const double u = s / h, v = 1 - u;
    const double cv = (3 * v * v - 1) * h / 6, cu = (3 * u * u - 1) * h / 6;
    return {(x1 - x0) / h - x0dd * cv + x1dd * cu, (y1 - y0) / h - y0dd * cv + y1dd * cu};
}

double CubicPiece::nearest_param(const DPoint2& q) const {
    if (!(h > 0)) return 0.0;
    auto dist2 = [&](double s) {
        const DPoint2 p = value(s);
        return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
    };
    constexpr double R = 0.61803, C = 0.38197;
    double a = 0, d = h;
    double b = R * h, c = b + C * b;
    double fb = dist2(b), fc = dist2(c);
    // The bracket shrinks by R per pass: about 25 passes reach 1e-5 h; the
    // cap only guards against a point that is not a number.
    for (int pass = 0; pass < 200 && std::fabs(c - b) >= 1e-5 * h; ++pass) {
        // The order a < b < c < d is kept and the side with the larger distance cut off. One inner
        // point is reused, so a pass costs a single new evaluation.
        if (fc < fb) {
            a = b;
            b = c;
            c = R * b + C * d;
            fb = fc;
            fc = dist2(c);
        } else {
            d = c;
            c = b;
            b = R * c + C * a;
            fc = fb;
            fb = dist2(b);
        }
    }
    double best = b, fbest = fb;
    if (fc < fbest) best = c, fbest = fc;
    // The search only approaches the ends, yet the nearest point is often exactly one of them.
    if (const double f0 = dist2(0); f0 < fbest) best = 0, fbest = f0;
    if (const double fh = dist2(h); fh < fbest) best = h;
    return std::clamp(best, 0.0, h);
}

void CubicPiece::project(DPoint2& q) const {
    q = value(nearest_param(q));
}

double CubicPiece::distance(const DPoint2& q, DPoint2& out) const {
    out = value(nearest_param(q));
    return std::hypot(out.x - q.x, out.y - q.y);
}

int CubicPiece::crossings(const DPoint2& q) const {
    // y(u) - q.y as a cubic in u = s/h, from the terms of `value`.
    const double w = h * h / 6;
    RootList roots;
    // With v = 1 - u, v^3 - v becomes -u^3 + 3u^2 - 2u; collecting powers gives these
    // coefficients, highest first.
    roots.add_cubic_roots(w * (y1dd - y0dd), 3 * w * y0dd, y1 - y0 - w * (2 * y0dd + y1dd),
                          y0 - q.y);
    int n = 0;
    for (int k = 1; k <= roots.roots.length; ++k) {
        const double u = roots.roots[k];
        if (u > 0 && u < 1 && value(u * h).x < q.x) ++n;
    }
    return n;
}

double CubicPiece::curvature_radius(const DPoint2& q) const {
    const double u = nearest_param(q) / h;
    // The second derivative of a cubic is linear in u, so this interpolation is exact.
    const double ddx = (1 - u) * x0dd + u * x1dd, ddy = (1 - u) * y0dd + u * y1dd;
    const double len = std::hypot(ddx, ddy);
    return len > 1e-37 ? 1.0 / len : 1e37;
}

double CubicPiece::signed_distance(const DPoint2& q) const {
    Query& last = slot();
    const double s = nearest_param(q);
    const DPoint2 n = value(s), t = slope(s);
    double d = std::hypot(n.x - q.x, n.y - q.y);
    // Left of the direction (t x (q - N) > 0) is negative, as for the line
    // and arc faces, so that the normal (ty, -tx) points to growing values.
    if (t.x * (q.y - n.y) - t.y * (q.x - n.x) > 0) d = -d;
    last.x = q.x;
    last.y = q.y;
    last.nx = n.x;
    last.ny = n.y;
    last.tx = t.x;
    last.ty = t.y;
    last.s = s;
    last.distance = d;
    return d;
}

void CubicPiece::normal(const DPoint2& q, DPoint3& out) const {
    const Query& last = slot();
    // Exact comparison is meant: only the identical point may reuse the record. `last` refers to
    // the slot that `signed_distance` rewrites, so the tangent below is then the new one.
    if (last.x != q.x || last.y != q.y) signed_distance(q);
    out = {last.ty, -last.tx, 0.0};
}
