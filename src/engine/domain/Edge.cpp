/*
 * Manages what an edge owns, its periodic records, its bounding box, the mesh spacing tabulated
 * along it, and its drawing. Joint numbers are resolved through the joints list, which must be set
 * before positions are asked for. Feature queries by point first turn the point into a distance,
 * then share one interval search and interpolate between its two samples.
 */
#include "domain/Edge.h"

#include <algorithm>
#include <cmath>

#include "domain/DrawingTarget.h"
#include "domain/Joint.h"
#include "domain/ProblemCurveEvaluator.h"
#include "expr/Tree.h"
#include "runtime/BString.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

const char* edge_type_name(int32_t shape) {
    // The names follow the order of EdgeType, so the two must change together.
    static const char* const names[] = {"line",  "arc",      "erc", "cubic",
                                        "vline", "implicit", "BAD", "arc3"};
    return shape >= 0 && shape <= edge_arc3 ? names[shape] : "?";
}

// thread is the first member declared and is therefore set before the vectors built with it;
// moving its declaration below them would hand them an unset value.
Edge::Edge()
    : thread(thread_index()),
      regions(thread),
      faces(thread),
      spaces(thread),
      base(thread),
      bloops(thread),
      split_bases(thread),
      fpoint("fpoint", thread),
      fscale("fscale", thread),
      fdist("fdist", thread) {}

Edge::~Edge() {
    for (Tree*& t : trees) Free_Tree(t);
}

const DPoint3& Edge::start() const {
    return (*joints)[j1]->position;
}
const DPoint3& Edge::end() const {
    return (*joints)[j2]->position;
}

void Edge::add_pmaster(int32_t p) {
    if (p == 0) return;
    flags |= edge_periodic;
    if (pmaster1 == 0) {
        pmaster1 = p;
    } else if (p == pmaster1) {
        // A repeated record takes no second slot: 4, 4, 7 fills the slots with 4 and 7, and a
        // further 9 is the error.
        return;
    } else if (pmaster2 == 0 || pmaster2 == p) {
        pmaster2 = p;
    } else {
        Parse_Error(where, "Too Many Periodic Images");
    }
}

void Edge::update_box() {
    const DPoint3& P1 = start();
    const DPoint3& P2 = end();
    box.xmin = std::min(P1.x, P2.x);
    box.xmax = std::max(P1.x, P2.x);
    box.ymin = std::min(P1.y, P2.y);
    box.ymax = std::max(P1.y, P2.y);
    // The joints alone can miss the bulge: a half circle from (-1, 0) to (1, 0) would get a box of
    // no height. The joint box is set first because the extremes widen it.
    if (shape == edge_arc || shape == edge_erc) {
        arc.extremes(box);
    } else if (shape == edge_implicit) {
        box.set_xy(implicit.tracer.bounds);
    }
}

// Expects ascending distances and takes the first interval that fits. With samples at 0, 2 and 6,
// d = 3 gives i = 2, t = 0.25, and d = 2 gives i = 1, t = 1. After false, i and t mean nothing.
bool Edge::feature_interval(double d, int& i, double& t) const {
    const int m = fscale.length;
    if (m <= 1 || fdist.length < m) return false;
    for (i = 1; i < m; ++i) {
        if (fdist[i] <= d && d <= fdist[i + 1]) {
            const double width = fdist[i + 1] - fdist[i];
            // Samples at one distance give the first one's values, not 0/0.
            t = width > 0 ? (d - fdist[i]) / width : 0.0;
            return true;
        }
    }
    return false;
}

double Edge::feature_scale(double d) const {
    int i;
    double t;
    if (feature_interval(d, i, t)) return fscale[i] + t * (fscale[i + 1] - fscale[i]);
    // A distance outside the table, even one before the first sample, gets the last sample's
    // spacing; an empty table gives 0.
    const int m = fscale.length;
    return m >= 1 ? fscale[m] : 0.0;
}

double Edge::feature_scale_at(const DPoint2& p) {
    return feature_scale(std::fabs(length_to(p)));
}

// Leaves out untouched when the table is empty, so the caller should set it beforehand.
double Edge::feature_at(const DPoint2& p, DPoint3& out) {
    const double d = std::fabs(length_to(p));
    int i;
    double t;
    if (feature_interval(d, i, t) && fpoint.length > i) {
        const DPoint3& a = fpoint[i];
        const DPoint3& b = fpoint[i + 1];
        out = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
        return fscale[i] + t * (fscale[i + 1] - fscale[i]);
    }
    const int m = fscale.length;
    if (m < 1) return 0.0;
    if (fpoint.length >= m) out = fpoint[m];
    return fscale[m];
}

void Edge::show_featuretable() const {
    FILE* file = current_context(thread)->out;
    if (!file) return;
    const int m = fscale.length;
    std::fprintf(file, "EDGE %d FEATURE TABLE (%d points):\n", number, m);
    BString x, y, z, d, s;
    for (int i = 1; i <= m; ++i) {
        const DPoint3 p = i <= fpoint.length ? fpoint[i] : DPoint3{0, 0, 0};
        x.from_double(p.x);
        y.from_double(p.y);
        z.from_double(p.z);
        d.from_double(i <= fdist.length ? fdist[i] : 0.0);
        s.from_double(fscale[i]);
        std::fprintf(file, "%6d: (%10s,%10s,%10s) D=%s  S=%s\n", i, x.c_str(), y.c_str(), z.c_str(),
                     d.c_str(), s.c_str());
    }
}

void Edge::draw(DrawingTarget& drawing, int label) {
    const double L = length;
    if (!(L > 0)) return;
    // 20.01 pieces: the last point drawn falls just short of the end joint.
    const double h = L / 20.01;
    DPoint3 from = start();
    DPoint3 to;
    point_at3(0.0, to);
    drawing.line3(from, to);
    // With L / 20 as the step, rounding would decide whether k = 20 still counts. At 20.01 it
    // does, since 20 h is about 0.9995 L, and k = 21 does not.
    for (int k = 1; k * h < L; ++k) {
        from = to;
        point_at3(k * h, to);
        drawing.line3(from, to);
    }
    if (label >= 1) {
        DPoint3 at;
        point_at3(L / 2, at);
        char text[24];
        std::snprintf(text, sizeof text, "e%d", label);
        drawing.text3(at, text);
    }
}

EdgeList::EdgeList() : thread(thread_index()) {
    crossings.create(5, 5);
}

EdgeList::~EdgeList() {
    // Edges go before the curve trees, which implicit edges share without owning; the list frees
    // each tree once.
    for (int32_t k = 1; k <= count; ++k) delete items[k];
    delete[] items;
    for (Tree*& t : curve_trees) Free_Tree(t);
}

void EdgeList::print(FILE* file, const char* title, const Domain* domain) const {
    std::fprintf(file, "%s\n", title);
    for (int32_t k = 1; k <= count; ++k) items[k]->print_edge(file, domain);
}
