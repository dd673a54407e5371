#include "containers/Rect.h"

#include <initializer_list>

#include "runtime/BString.h"

namespace {

template <class T>
void widen(T& lo, T& hi, T v) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
}

/// lo := the smaller minimum, hi := the larger maximum.
template <class T>
void unite(T& lo, T& hi, T other_lo, T other_hi) {
    if (other_lo < lo) lo = other_lo;
    if (other_hi > hi) hi = other_hi;
}

/// The x and y bounds of r widened by the point.
template <class R, class P>
void widen_xy(R& r, const P& p) {
    widen(r.xmin, r.xmax, p.x);
    widen(r.ymin, r.ymax, p.y);
}

template <class R, class P>
void widen_xyz(R& r, const P& p) {
    widen_xy(r, p);
    widen(r.zmin, r.zmax, p.z);
}

/// The x and y bounds of r united with the other's.
template <class R>
void unite_xy(R& r, const R& o) {
    unite(r.xmin, r.xmax, o.xmin, o.xmax);
    unite(r.ymin, r.ymax, o.ymin, o.ymax);
}

template <class R>
void unite_xyz(R& r, const R& o) {
    unite_xy(r, o);
    unite(r.zmin, r.zmax, o.zmin, o.zmax);
}

/// "%s (" name, the minima, ") (", the maxima, ")" and the tail; numbers by
/// `BString::from_double`.
void print_bounds(FILE* file, const char* name, std::initializer_list<double> mins,
                  std::initializer_list<double> maxs, const char* tail) {
    if (!file) return;
    const int w = BString::default_digits();
    std::fprintf(file, "%s (", name ? name : "(null)");
    point_vector::put_list(file, w, mins);
    std::fputs(") (", file);
    point_vector::put_list(file, w, maxs);
    std::fprintf(file, ")%s", tail ? tail : "");
}

/// -1 below lo, +1 above hi, 0 on or between the bounds.
template <class T>
int side(T v, T lo, T hi) {
    return v < lo ? -1 : (v > hi ? 1 : 0);
}

/// The other coordinate where the segment from (s_cut, s_other) to (e_cut,
/// e_other) crosses cut = bound: product of two differences first, then the
/// division, in Wide. The bound lies between s_cut and e_cut, so the result
/// lies between s_other and e_other and fits T.
template <class Wide, class T>
T crossing(T s_cut, T e_cut, T s_other, T e_other, T bound) {
    const Wide v =
        static_cast<Wide>(s_other) + (static_cast<Wide>(e_other) - static_cast<Wide>(s_other)) *
                                         (static_cast<Wide>(bound) - static_cast<Wide>(s_cut)) /
                                         (static_cast<Wide>(e_cut) - static_cast<Wide>(s_cut));
    return static_cast<T>(v);
}

/// Segment clipping shared by the three rectangles; Wide is the type the new
/// coordinates are computed in.
template <class Wide, class Rect, class Point>
int clip(const Rect& r, Point& s, Point& e, const Point& start, const Point& end) {
    s = start;
    e = end;
    const int cs = side(s.x, r.xmin, r.xmax);
    const int ce = side(e.x, r.xmin, r.xmax);
    if (cs != 0 && cs == ce) return clip_outside;
    int ds = side(s.y, r.ymin, r.ymax);
    int de = side(e.y, r.ymin, r.ymax);
    if (ds != 0 && ds == de) return clip_outside;

    int result = clip_inside;
    if (cs != 0) {
        const auto xb = cs < 0 ? r.xmin : r.xmax;
        s.y = crossing<Wide>(s.x, e.x, s.y, e.y, xb);
        s.x = xb;
        result |= clip_start;
        ds = side(s.y, r.ymin, r.ymax);
    }
    if (ce != 0) {
        const auto xb = ce < 0 ? r.xmin : r.xmax;
        e.y = crossing<Wide>(s.x, e.x, s.y, e.y, xb);
        e.x = xb;
        result |= clip_end;
        de = side(e.y, r.ymin, r.ymax);
    }
    if (ds != 0 && ds == de) return clip_outside;
    if (ds != 0) {
        const auto yb = ds < 0 ? r.ymin : r.ymax;
        s.x = crossing<Wide>(s.y, e.y, s.x, e.x, yb);
        s.y = yb;
        result |= clip_start;
    }
    if (de != 0) {
        const auto yb = de < 0 ? r.ymin : r.ymax;
        e.x = crossing<Wide>(s.y, e.y, s.x, e.x, yb);
        e.y = yb;
        result |= clip_end;
    }
    return result;
}

}  // namespace

void DRect2::include(const DPoint2& p) {
    widen_xy(*this, p);
}

void DRect2::include_box(const DRect2& o) {
    unite_xy(*this, o);
}

void DRect2::print(FILE* file, const char* name, const char* suffix) const {
    print_bounds(file, name, {xmin, ymin}, {xmax, ymax}, suffix);
}

int DRect2::clip_segment(DPoint2& s, DPoint2& e, const DPoint2& start, const DPoint2& end) const {
    return clip<double>(*this, s, e, start, end);
}

void DRect3::include(const DPoint3& p) {
    widen_xyz(*this, p);
}

void DRect3::include_box(const DRect3& o) {
    unite_xyz(*this, o);
}

void DRect3::include_xy(const DPoint2& p) {
    widen_xy(*this, p);
}

void DRect3::print(FILE* file, const char* name, const char* suffix) const {
    print_bounds(file, name, {xmin, ymin, zmin}, {xmax, ymax, zmax}, suffix);
}

void SRect2::include(const SPoint& p) {
    widen_xy(*this, p);
}

void SRect2::include_box(const SRect2& o) {
    unite_xy(*this, o);
}

void SRect2::print(FILE* file, const char* name) const {
    print_bounds(file, name, {xmin, ymin}, {xmax, ymax}, "\n");
}

int SRect2::clip_segment(SPoint& s, SPoint& e, const SPoint& start, const SPoint& end) const {
    return clip<float>(*this, s, e, start, end);
}

void SRect3::include(const SPoint3& p) {
    widen_xyz(*this, p);
}

void SRect3::include_box(const SRect3& o) {
    unite_xyz(*this, o);
}

void SRect3::include_xy(const SPoint& p) {
    widen_xy(*this, p);
}

void SRect3::print(FILE* file, const char* name) const {
    print_bounds(file, name, {xmin, ymin, zmin}, {xmax, ymax, zmax}, "\n");
}

void LRect2::include(const LPoint& p) {
    widen_xy(*this, p);
}

void LRect2::include_box(const LRect2& o) {
    unite_xy(*this, o);
}

void LRect2::print(FILE* file, const char* name) const {
    if (!file) return;
    std::fprintf(file, "%s (%d,%d)(%d,%d)\n", name ? name : "(null)", xmin, ymin, xmax, ymax);
}

int LRect2::clip_segment(LPoint& s, LPoint& e, const LPoint& start, const LPoint& end) const {
    // Differences of two int32 span 33 bits and their product 66: only a
    // 128-bit product holds every case.
    return clip<__int128>(*this, s, e, start, end);
}

void DRect2Vector::print(FILE* file, const char* name, int w) const {
    print_titled(file, name, [file, w](const DRect2& r) {
        point_vector::put_list(file, w, {r.xmin, r.ymin});
        std::fputs(", ", file);
        point_vector::put_coordinates(file, w, {r.xmax, r.ymax});
    });
}

void DRect3Vector::print(FILE* file, const char* name, int w) const {
    print_titled(file, name, [file, w](const DRect3& r) {
        point_vector::put_list(file, w, {r.xmin, r.ymin, r.zmin});
        std::fputs(", ", file);
        point_vector::put_coordinates(file, w, {r.xmax, r.ymax, r.zmax});
    });
}
