// The engine of the 2-D front: the clearance, wall and blocking-node tests,
// the choice of the next vertex, the four linking steps and the pass loop.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "mesh/CompMesh.h"
#include "meshgen/FrontLiveness.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/FrontVectors.h"
#include "meshgen/NodeFront2d.h"
#include "runtime/TraceStack.h"
#include "toolkit/geom.h"

using namespace front_liveness;
using namespace front_vectors;

namespace {

// Both note what they kill for the grid, as `FrontMesh::remove` does.
void kill_node(FrontMesh& m, int n) {
    // Clearing the bit leaves the node's slot and number in place, so numbers held elsewhere stay
    // valid. The emptied cell list makes in_segment and out_segment return 0 for it.
    m.nodeflags[n] &= static_cast<uint8_t>(~NodeFlags::LIVE);
    m.nodecells[n].length = 0;
    // Nodes are noted as negative numbers and segments as positive ones, so a single list can
    // carry both. refresh_index tells them apart by the sign.
    if (m.changed != nullptr) m.changed->push_back(-n);
}
void kill_segment(FrontMesh& m, int c) {
    m.cellflags[c] &= static_cast<uint16_t>(~CellFlags::LIVE);
    // The count of dead cells has to move together with the flag, so a segment must not be killed
    // twice.
    ++m.deadcells;
    if (m.changed != nullptr) m.changed->push_back(c);
}
/// The first entry old of the node's cell list becomes now.
void swap_cell(CoreMesh& m, int node, int old, int now) {
    // The list is 1-based, so a k of 0 means that old is not there and the list is left as it is.
    LVector& cells = m.nodecells[node];
    const int k = cells.find(old);
    if (k > 0) cells[k] = now;
}

}  // namespace

// The front is directed: nodix(s, 1) is where a segment starts and nodix(s, 2) where it ends. This
// finds the segment that ends at P, or 0 if there is none. Steps call it the b of P, with A at its
// far end.
int NodeFront2d::in_segment(int P) const {
    const LVector& cells = mesh->nodecells[P];
    for (int k = 1; k <= cells.length; ++k) {
        if (mesh->nodix(cells[k], 2) == P) return cells[k];
    }
    return 0;
}

// The mirror of in_segment: the segment that starts at P, or 0. Together they give the chain A
// -b-> P -a-> B on which the linking steps work.
int NodeFront2d::out_segment(int P) const {
    const LVector& cells = mesh->nodecells[P];
    for (int k = 1; k <= cells.length; ++k) {
        if (mesh->nodix(cells[k], 1) == P) return cells[k];
    }
    return 0;
}

// Takes front node numbers and translates them through parent into nodes of the target mesh. It
// must therefore run before a step gives one of these nodes a new parent. Callers pass P, then the
// node on the out side, then the one on the in side, which keeps the orientation the same for all
// triangles.
void NodeFront2d::make_triangle(int a, int b, int c) {
    const LVector& parent = mesh->parent;
    target->make_cell2(parent[a], parent[b], parent[c], region);
}

// The clearance test between two existing front nodes. The segments s1 to s4 are exempt because
// they touch the ends of the new one and would otherwise block it; 0 fills an unused place, as
// segments count from 1.
bool NodeFront2d::validate(int P1, int P2, int s1, int s2, int s3, int s4) {
    return clear_segment(mesh->pos[P1], mesh->pos[P2], s1, s2, s3, s4);
}

bool NodeFront2d::clear_segment(const DPoint3& p1, const DPoint3& p2, int s1, int s2, int s3,
                                int s4) {
    const double l = dist(p1, p2);
    const double c = clearance_factor;
    // The foci lie beta in from either end, so the factor c sets the width of the ellipse. With c
    // = 0.2, beta is about 0.0101 and the half width comes to about 0.097 l, close to c/2. Below c
    // of about 0.045 the foci are more than 0.999 l apart and no point can block. The root needs c
    // to be no more than about 1.
    const double beta = 0.5 - std::sqrt(0.25001 - (0.5 * c) * (0.5 * c));
    const DPoint3 F1 = add(scale(1 - beta, p1), scale(beta, p2));
    const DPoint3 F2 = add(scale(beta, p1), scale(1 - beta, p2));
    auto blocks = [&](int s) {
        if (!live_cell(*mesh, s) || s == s1 || s == s2 || s == s3 || s == s4) return false;
        DPoint3 on_new, X;
        const double d = geom::segment_segment_closest3(
            on_new, p1, p2, X, mesh->pos[mesh->nodix(s, 1)], mesh->pos[mesh->nodix(s, 2)]);
        // X is the point of s closest to the new segment. Its distances to the two foci add up to
        // less than 0.999 l just when it lies inside the ellipse; the 0.999 keeps the end points
        // themselves from counting at usual widths.
        return d < l && dist(X, F1) + dist(X, F2) < 0.999 * l;
    };
    if (indexed()) {
        // A blocking point lies inside the ellipse, so within l/2 of the
        // middle of the new segment.
        const double r = 0.5 * l * (1 + 1e-9) + front_index.slack();
        const double mx = (p1.x + p2.x) / 2, my = (p1.y + p2.y) / 2;
        const double x0 = mx - r, y0 = my - r, x1 = mx + r, y1 = my + r;
        bool clear = true;
        if (front_index.segments_in(x0, y0, x1, y1, [&](int s) {
                // The search has no early stop from here, so once a blocker is found the remaining
                // candidates are passed over cheaply.
                if (!clear || !live_cell(*mesh, s)) return;
                // The closest point lies on the segment, so one whose box
                // misses the square around the ellipse cannot block: the
                // closest-point test is skipped for it.
                const DPoint3& a = mesh->pos[mesh->nodix(s, 1)];
                const DPoint3& b = mesh->pos[mesh->nodix(s, 2)];
                if ((a.x < x0 && b.x < x0) || (a.x > x1 && b.x > x1) || (a.y < y0 && b.y < y0) ||
                    (a.y > y1 && b.y > y1)) {
                    return;
                }
                if (blocks(s)) clear = false;
            })) {
            return clear;
        }
    }
    // Plain scan over all segments, used when the grid is off or segments_in returns false. It
    // starts afresh and does not rely on anything the search found.
    for (int s = 1; s <= mesh->ncells; ++s) {
        if (blocks(s)) return false;
    }
    return true;
}

// Tests three new segments at once, with s1 and s2 exempt for all three. The answer must equal
// three calls of clear_segment, so a change to the ellipse or the box test there has to be
// repeated here.
bool NodeFront2d::clear_three(const std::array<std::array<DPoint3, 2>, 3>& ends, int s1, int s2) {
    auto each = [&] {
        for (const auto& e : ends) {
            if (!clear_segment(e[0], e[1], s1, s2, 0, 0)) return false;
        }
        return true;
    };
    if (!indexed()) return each();
    // The three clearance tests of `clear_segment` over one search of the
    // grid: the three boxes lie close together. A segment is tested against
    // each new segment whose box it meets, as that test's own search would.
    struct Test {
        double l, x0, y0, x1, y1;
        DPoint3 F1, F2;
    };
    Test tests[3];
    // The inverted start values let the first box replace them, after which the union grows to
    // cover the three boxes.
    double ux0 = 1e300, uy0 = 1e300, ux1 = -1e300, uy1 = -1e300;
    for (int k = 0; k < 3; ++k) {
        const DPoint3 &p1 = ends[k][0], &p2 = ends[k][1];
        Test& t = tests[k];
        t.l = dist(p1, p2);
        const double c = clearance_factor;
        const double beta = 0.5 - std::sqrt(0.25001 - (0.5 * c) * (0.5 * c));
        t.F1 = add(scale(1 - beta, p1), scale(beta, p2));
        t.F2 = add(scale(beta, p1), scale(1 - beta, p2));
        const double r = 0.5 * t.l * (1 + 1e-9) + front_index.slack();
        const double mx = (p1.x + p2.x) / 2, my = (p1.y + p2.y) / 2;
        t.x0 = mx - r, t.y0 = my - r, t.x1 = mx + r, t.y1 = my + r;
        // A box that is not finite leaves the tests to their own searches.
        if (!(t.x0 <= t.x1 && t.y0 <= t.y1) || !(t.x1 - t.x0 < 1e300) || !(t.y1 - t.y0 < 1e300)) {
            // The conditions are written as negated comparisons because a comparison with NaN is
            // false: a NaN coordinate therefore ends up here as well.
            return each();
        }
        ux0 = std::min(ux0, t.x0), uy0 = std::min(uy0, t.y0);
        ux1 = std::max(ux1, t.x1), uy1 = std::max(uy1, t.y1);
    }
    bool clear = true;
    const bool searched = front_index.segments_in(ux0, uy0, ux1, uy1, [&](int s) {
        if (!clear || !live_cell(*mesh, s) || s == s1 || s == s2) return;
        const DPoint3& a = mesh->pos[mesh->nodix(s, 1)];
        const DPoint3& b = mesh->pos[mesh->nodix(s, 2)];
        // The union box also brings in segments that meet none of the three boxes, so the box test
        // is made again for the single new segment before the costly closest-point test.
        for (int k = 0; k < 3 && clear; ++k) {
            const Test& t = tests[k];
            if ((a.x < t.x0 && b.x < t.x0) || (a.x > t.x1 && b.x > t.x1) ||
                (a.y < t.y0 && b.y < t.y0) || (a.y > t.y1 && b.y > t.y1)) {
                continue;
            }
            DPoint3 on_new, X;
            const double d =
                geom::segment_segment_closest3(on_new, ends[k][0], ends[k][1], X, a, b);
            if (d < t.l && dist(X, t.F1) + dist(X, t.F2) < 0.999 * t.l) clear = false;
        }
    });
    return searched ? clear : each();
}

// Casts a ray from P in direction t and returns the smallest multiple of t at which it crosses a
// live segment, or the given h if nothing is nearer. The work is done in the mapped plane. J, if
// not 0, names a further node whose segments are ignored.
double NodeFront2d::hit_wall(int P, const DPoint3& t, int J, double h) {
    const DPoint2 p = mapped_point(mesh->pos[P]);
    DPoint2 d = mapped_point(t);
    const double dl = std::hypot(d.x, d.y);
    if (dl == 0) return h;
    d = {d.x / dl, d.y / dl};
    // The mapped direction is carried back to space to relate plane lengths to t. With v =
    // (1,0,0), u = (0,1,0) and t = (0,2,0), d is (0,1) and along is 2, so a crossing 3 away counts
    // as 1.5. For a unit t in the plane along is 1 and the result is a plain distance.
    const DPoint3 t3 = add(scale(d.x, v), scale(d.y, u));
    const double along = dot(t3, t);
    const LVector& parent = mesh->parent;
    const int pp = parent[P], pj = J > 0 ? parent[J] : 0;
    auto try_segment = [&](int s) {
        if (!live_cell(*mesh, s)) return;
        const int a = mesh->nodix(s, 1), b = mesh->nodix(s, 2);
        // Parents are compared instead of front numbers because close_link can leave two front
        // nodes on the same mesh node. Segments at such a twin start at P's own place and must not
        // count as a wall.
        if (parent[a] == pp || parent[b] == pp) return;
        if (pj != 0 && (parent[a] == pj || parent[b] == pj)) return;
        const DPoint2 q0 = mapped_point(mesh->pos[a]), q1 = mapped_point(mesh->pos[b]);
        const double ex = q1.x - q0.x, ey = q1.y - q0.y;
        const double cr = d.x * ey - d.y * ex;
        if (cr == 0) return;  // parallel
        // p + r d = q0 + w e; crossing both sides with d gives
        // w (d x e) = (q0 - p) x d.
        const double wx = q0.x - p.x, wy = q0.y - p.y;
        // For example p = (0,0), d = (0,1), q0 = (-1,2) and q1 = (3,2) give cr = -4 and w = -1 /
        // -4 = 0.25, so X = (0,2). Values of w outside 0 to 1 cross the line of s beyond its ends.
        const double w = (d.y * wx - d.x * wy) / cr;
        if (!(w > 0 && w < 1)) return;
        const DPoint2 X{q0.x + w * ex, q0.y + w * ey};
        // The ray runs forward from p, so a crossing at p or behind it is dropped.
        if ((X.x - p.x) * d.x + (X.y - p.y) * d.y <= 0) return;
        if (along == 0) return;
        // Taking the minimum makes the order of the segments irrelevant and a repeated try
        // harmless, so the grid search and the scan agree.
        h = std::min(h, std::hypot(X.x - p.x, X.y - p.y) / along);
    };
    // The box of the search is bounded by h, so a finite positive h and a positive along are
    // needed. Other rays go to the scan below.
    if (indexed() && along > 0 && h > 0 && h < 1e300) {
        // A candidate point X lies on its segment with |X - p| < h x along,
        // ahead of p: in the box of the ray up to there. The crossing is
        // found off the ray by a few roundings of the lengths involved, far
        // below the margin.
        const double reach = h * along * (1 + 1e-9) + front_index.slack();
        const double margin = front_index.slack() + 1e-12 * reach;
        const double ex = p.x + reach * d.x, ey = p.y + reach * d.y;
        const double x0 = std::min(p.x, ex) - margin, x1 = std::max(p.x, ex) + margin;
        const double y0 = std::min(p.y, ey) - margin, y1 = std::max(p.y, ey) + margin;
        if (front_index.segments_in(x0, y0, x1, y1, [&](int s) {
                if (!live_cell(*mesh, s)) return;
                // The crossing lies on the segment: one whose box misses the
                // ray's cannot give one.
                const DPoint3& a = mesh->pos[mesh->nodix(s, 1)];
                const DPoint3& b = mesh->pos[mesh->nodix(s, 2)];
                if ((a.x < x0 && b.x < x0) || (a.x > x1 && b.x > x1) || (a.y < y0 && b.y < y0) ||
                    (a.y > y1 && b.y > y1)) {
                    return;
                }
                try_segment(s);
            })) {
            return h;
        }
    }
    for (int s = 1; s <= mesh->ncells; ++s) try_segment(s);
    return h;
}

// Looks for the node that stands in the way of the triangle P, Q1, Q2 and is nearest to P. The
// result is a front node if positive, a fixed point of the target mesh if negative, and 0 if the
// way is free. x1 to x3 are front nodes to ignore, with 0 for none.
int NodeFront2d::close_node(int P, int Q1, int Q2, int x1, int x2, int x3) {
    const DPoint3& pp = mesh->pos[P];
    const DPoint3& q1 = mesh->pos[Q1];
    const DPoint3& q2 = mesh->pos[Q2];
    const double g = dist(q1, q2);
    // This is the beta of clear_segment for a factor of 1: 0.5 - sqrt(0.00001) = 0.496838. The
    // foci nearly meet, so the ellipse is almost a circle on Q1-Q2 with a radius of 0.4995 g.
    const double beta = 0.496838;
    const DPoint3 F1 = add(scale(1 - beta, q1), scale(beta, q2));
    const DPoint3 F2 = add(scale(beta, q1), scale(1 - beta, q2));
    const DPoint2 fp = mapped_point(pp), f1 = mapped_point(q1), f2 = mapped_point(q2);
    // A flat triangle holds no point.
    const double area2 = geom::triangle_area2(fp, f1, f2);
    const bool flat = !(std::fabs(area2) > 0);
    // Nodes at 3 g or more from P are never taken. From here on r shrinks to the distance of the
    // best node so far.
    double r = 3 * g;
    auto blocks = [&](const DPoint3& X) {
        if (dist(X, F1) + dist(X, F2) < 0.999 * g) return true;
        return !flat && inside_triangle(fp, f1, f2, area2, mapped_point(X));
    };
    const LVector& parent = mesh->parent;
    const int e1 = x1 > 0 ? parent[x1] : 0, e2 = x2 > 0 ? parent[x2] : 0,
              e3 = x3 > 0 ? parent[x3] : 0;
    int best = 0;
    // The nearest blocking node, the first in node order on ties.
    auto try_node = [&](int n) {
        if (!live_node(*mesh, n)) return;
        const int pn = parent[n];
        if (pn == e1 || pn == e2 || pn == e3) return;
        const DPoint3& X = mesh->pos[n];
        const double L = dist(X, pp);
        // The grid visits nodes in its own order, so a tie has to be settled by number: of nodes 4
        // and 7 at the same distance, 4 wins whichever comes first. The test on best keeps a node
        // at exactly the starting radius out, as the plain scan would.
        if (!(L < r || (L == r && best != 0 && n < best)) || !blocks(X)) return;
        r = L;
        best = n;
    };
    // The box uses the starting radius and stays fixed while try_node shrinks r, so it holds every
    // node that could still qualify.
    const double reach = r * (1 + 1e-9) + front_index.slack();
    const bool near =
        indexed() && r < 1e300 &&
        front_index.nodes_in(pp.x - reach, pp.y - reach, pp.x + reach, pp.y + reach, try_node);
    if (!near) {
        for (int n = 1; n <= mesh->nnodes; ++n) try_node(n);
    }
    int fixed = 0;
    // Fixed points are numbers of the target mesh, so they are compared with the parents e1 to e3
    // directly. They start from the r that the front nodes left and must be strictly nearer: on a
    // tie the front node stays.
    if (domain != nullptr) {
        const LVector& points = domain->fixpoints;
        for (int k = 1; k <= points.length; ++k) {
            const int j = points[k];
            if (j < 1 || j > target->nnodes || j == e1 || j == e2 || j == e3) continue;
            const DPoint3& X = target->pos[j];
            const double L = dist(X, pp);
            if (!(L < r) || !blocks(X)) continue;
            r = L;
            fixed = j;
        }
    }
    // The sign tells close_link whether to index the target mesh or the front.
    if (fixed != 0) return -fixed;
    return best;
}

// Finds the linkable live vertex of the highest cosine by a full scan, the lowest number winning
// ties. It is the reference for pick_next, which must give the same vertex. With no candidate it
// returns 0 and best stays at -2, while live counts all live nodes.
int NodeFront2d::pick_vertex(double& best, int& live) {
    best = -2;
    live = 0;
    int pick = 0;
    for (int n = 1; n <= mesh->nnodes; ++n) {
        if (!live_node(*mesh, n)) continue;
        ++live;
        if (n > linkable.length || !linkable[n]) continue;
        if (vcosine[n] > best) {
            best = vcosine[n];
            pick = n;
        }
    }
    return pick;
}

namespace {

/// Heap order of the vertices put forward: a is below b.
bool picked_later(const std::pair<double, int32_t>& a, const std::pair<double, int32_t>& b) {
    // For equal cosines the higher number is the lower entry: (0.5, 7) lies below (0.5, 3), so
    // vertex 3 comes out first, as in pick_vertex.
    return a.first < b.first || (a.first == b.first && a.second > b.second);
}

}  // namespace

// Older entries of P stay in the heap. pick_next drops them when they reach the top and no longer
// match the vertex.
void NodeFront2d::push_pick(int P) {
    picks_.emplace_back(vcosine[P], P);
    std::push_heap(picks_.begin(), picks_.end(), picked_later);
}

void NodeFront2d::fill_picks() {
    picks_.clear();
    for (int n = 1; n <= mesh->nnodes && n <= linkable.length; ++n) {
        // The bound of -2 matches the start value in pick_vertex, so a vertex with that cosine is
        // a candidate in neither.
        if (live_node(*mesh, n) && linkable[n] && vcosine[n] > -2)
            picks_.emplace_back(vcosine[n], n);
    }
    std::make_heap(picks_.begin(), picks_.end(), picked_later);
}

// Returns the vertex of the best valid entry and leaves that entry on the heap. The caller must
// clear the vertex's linkable flag, which makes the entry stale; otherwise the same vertex would
// come back forever.
int NodeFront2d::pick_next() {
    // Stale entries pile up below the top: a heap far larger than the front
    // is made again from the vertices as they are now.
    if (picks_.size() > 4 * static_cast<size_t>(mesh->nnodes) + 1024) fill_picks();
    while (!picks_.empty()) {
        const auto [c, n] = picks_.front();
        // Every change of a vertex's cosine or flag puts it forward again,
        // so an entry that no longer describes its vertex is stale.
        if (live_node(*mesh, n) && n <= linkable.length && linkable[n] && vcosine[n] == c) return n;
        std::pop_heap(picks_.begin(), picks_.end(), picked_later);
        picks_.pop_back();
    }
    return 0;
}

// Closes loops of three or four segments and narrow channels without placing a node. The names
// follow the front: AA -t-> A -b-> P -a-> B -uu-> BB. It returns false with nothing changed if no
// case fits.
bool NodeFront2d::easy_links(int P, Evaluator& evaluator) {
    TraceScope trace("NodeFront2d::easy_links", thread);
    const int b = in_segment(P), a = out_segment(P);
    if (a == 0 || b == 0) return false;
    const int A = mesh->nodix(b, 1), B = mesh->nodix(a, 2);
    const int t = in_segment(A), uu = out_segment(B);
    if (t == 0 || uu == 0) return false;
    const int AA = mesh->nodix(t, 1), BB = mesh->nodix(uu, 2);
    const DPoint3 &pP = mesh->pos[P], &pA = mesh->pos[A], &pB = mesh->pos[B];
    // The loop has three segments, so P, B and A are the last triangle in it.
    if (AA == B || BB == A) {
        make_triangle(P, B, A);
        mesh->remove(a);
        mesh->null_check(A, B);
        return true;
    }
    if (AA == BB) {
        // A loop of four segments is cut along its shorter diagonal, P-AA or A-B, which gives the
        // better shaped pair of triangles.
        if (dist(pP, mesh->pos[AA]) < dist(pA, pB)) {
            make_triangle(P, B, AA);
            make_triangle(P, AA, A);
        } else {
            make_triangle(P, B, A);
            make_triangle(A, B, AA);
        }
        mesh->remove(b);
        mesh->remove(a);
        mesh->null_check(A, B);
        return true;
    }
    const bool flat_run = has_domain != 0;
    const DPoint3 &pAA = mesh->pos[AA], &pBB = mesh->pos[BB];
    const double chord = dist(pA, pB);
    // A joined to BB across the segment B -> BB.
    if (dot(unit(sub(pBB, pB)), unit(sub(pA, pP))) > 0.9 &&
        dist(pA, pBB) < 1.1 * (vscale[A] + vscale[BB]) / 2 &&
        (!flat_run || dist(pP, pBB) < dist(pP, pAA)) && validate(A, BB, a, b, t, uu)) {
        if (dist(pP, pBB) < chord) {
            make_triangle(P, B, BB);
            make_triangle(P, BB, A);
        } else {
            make_triangle(P, B, A);
            make_triangle(A, B, BB);
        }
        // Segment uu is kept and now starts at A, which replaces a and b. In nabor the first entry
        // is the next segment along the front and the second the previous one, so t and uu are
        // joined from both sides and the chain reads AA -t-> A -uu-> BB.
        mesh->nodix(uu, 1) = A;
        changed(uu);
        mesh->nabor(t, 1) = uu;
        mesh->nabor(uu, 2) = t;
        // A's list still names b, which is about to die. Without the swap out_segment(A) would
        // miss the new way out.
        swap_cell(*mesh, A, b, uu);
        kill_node(*mesh, P);
        kill_node(*mesh, B);
        kill_segment(*mesh, a);
        kill_segment(*mesh, b);
        mesh->null_check(A, BB);
        vertex_data(A, evaluator);
        vertex_data(BB, evaluator);
        return true;
    }
    // B joined to AA across the segment AA -> A.
    if (dot(unit(sub(pAA, pA)), unit(sub(pB, pP))) > 0.9 &&
        dist(pB, pAA) < 1.1 * (vscale[B] + vscale[AA]) / 2 &&
        (!flat_run || dist(pP, pAA) < dist(pP, pBB)) && validate(B, AA, a, b, t, uu)) {
        if (dist(pP, pAA) < chord) {
            make_triangle(P, B, AA);
            make_triangle(P, AA, A);
        } else {
            make_triangle(P, B, A);
            make_triangle(A, B, AA);
        }
        // The mirror case keeps t and moves its end from A to B, giving AA -t-> B -uu-> BB. A and
        // P leave the front.
        mesh->nodix(t, 2) = B;
        changed(t);
        mesh->nabor(t, 1) = uu;
        mesh->nabor(uu, 2) = t;
        swap_cell(*mesh, B, a, t);
        kill_node(*mesh, P);
        kill_node(*mesh, A);
        kill_segment(*mesh, a);
        kill_segment(*mesh, b);
        mesh->null_check(AA, B);
        vertex_data(B, evaluator);
        vertex_data(AA, evaluator);
        return true;
    }
    return false;
}

// Cuts off the corner at P with the triangle P, B, A, so that the front runs straight from A to B.
// It is done if the chord is short enough for the local scale and clear of other segments.
bool NodeFront2d::link_vertex(int P, Evaluator& evaluator) {
    TraceScope trace("NodeFront2d::link_vertex", thread);
    const int b = in_segment(P), a = out_segment(P);
    if (a == 0 || b == 0) return false;
    const int A = mesh->nodix(b, 1), B = mesh->nodix(a, 2);
    const DPoint3 pA = mesh->pos[A], pB = mesh->pos[B];
    const DPoint3 along = unit(sub(pB, pA));
    const double c = dist(pA, pB);
    // The loop through P, counted up to five segments.
    int segments = 1;
    // Starting from a, a loop of four counts 2, 3, 4 and stops on reaching a again; a loop of five
    // reaches 5 and ends the walk there. The limit keeps this cheap on a long front.
    for (int s = mesh->nabor(a, 1); s > 0 && s != a && segments <= 4; s = mesh->nabor(s, 1)) {
        ++segments;
    }
    const bool small_loop = segments <= 4;
    const bool open = vcosine[P] > -1e-4;
    // Most chords are too long for any walk: those need no walk.
    if (!small_loop && c >= (open ? 1.42 : 1.0) * walk_limit(pA, along, vscale[P])) return false;
    DPoint3 end;
    const double E = integrate_scale(pA, along, end, evaluator, vscale[P]);
    // A small loop is linked whatever the chord's length. At a cosine above -1e-4, about a right
    // angle or sharper, the chord may reach 1.42 E: with two sides of length 1 at a right angle
    // and E = 1 the chord is 1.414 and passes. Wider corners need a chord below E.
    if (!(small_loop || (open && c < 1.42 * E) || c < E)) return false;
    if (!validate(B, A, b, a, 0, 0)) return false;
    make_triangle(P, B, A);
    mesh->remove(a);
    mesh->null_check(A, B);
    vertex_data(A, evaluator);
    vertex_data(B, evaluator);
    return true;
}

// Joins P to a node that stands in the way of its triangle: a fixed point is taken into the front,
// a front node makes the front touch itself. x loosens the length limits.
bool NodeFront2d::close_link(int P, Evaluator& evaluator, double x) {
    TraceScope trace("NodeFront2d::close_link", thread);
    const int b = in_segment(P), a = out_segment(P);
    if (a == 0 || b == 0) return false;
    const int A = mesh->nodix(b, 1), B = mesh->nodix(a, 2);
    const double hP = mesh->nodescale[P], hA = mesh->nodescale[A], hB = mesh->nodescale[B];
    const int J = close_node(P, B, A, P, A, B);
    if (J == 0) return false;
    if (J < 0) {
        const int j = -J;
        const double hJ = target->usenodescale ? target->nodescale[j] : 0;
        // The limit is x times the mean of the two scales: with x = 1.42, hP = 1 and hJ = 0.5 the
        // point must be nearer than 1.065.
        if (!(dist(target->pos[j], mesh->pos[P]) < x * (hP + hJ) / 2)) return false;
        const LVector& parent = mesh->parent;
        // Both triangles need P's old parent, so they are made before P is moved onto the fixed
        // point. P keeps its number and its two segments, so nothing has to be relinked.
        target->make_cell2(parent[P], parent[B], j, region);
        target->make_cell2(parent[P], j, parent[A], region);
        mesh->parent[P] = j;
        mesh->pos[P] = target->pos[j];
        mesh->nodescale[P] = hJ;
        mesh->null_check(A, P, B);
        // Once the point is in the front it must leave the list, or close_node would offer it
        // again. domain is set here, since close_node returns a negative number only when there is
        // one.
        domain->fixpoints.remove_value(j);
        vertex_data(P, evaluator);
        vertex_data(A, evaluator);
        vertex_data(B, evaluator);
        return true;
    }
    const int K = J;
    const int kin = in_segment(K), kout = out_segment(K);
    if (kin == 0 || kout == 0) return false;
    const DPoint3 pP = mesh->pos[P], pA = mesh->pos[A], pB = mesh->pos[B], pK = mesh->pos[K];
    DPoint3 end;
    // The scale can differ between the two ends, so it is walked from both and the shorter length
    // counts.
    const double L1 = integrate_scale(pP, unit(sub(pK, pP)), end, evaluator, hP);
    const double L2 = integrate_scale(pK, unit(sub(pP, pK)), end, evaluator, mesh->nodescale[K]);
    const double L = std::min(L1, L2);
    if (!(x * L > std::fabs(dist(pK, pA) - dist(pK, pB)))) return false;
    if (!(dist(pK, pP) < 2 * x * L)) return false;
    const DPoint3& nrm = vnorm[P];
    // The triangles P, K, A and P, B, K must face along the normal and not be slivers. The cross
    // product is twice the area: an equilateral triangle of side 1 gives 0.866, so with scales of
    // 1 the limit is a tenth of that.
    if (!(dot(cross(sub(pK, pP), sub(pA, pP)), nrm) > 0.0866 * hP * hA)) return false;
    if (!(dot(cross(sub(pB, pP), sub(pK, pP)), nrm) > 0.0866 * hP * hB)) return false;
    if (!validate(B, K, a, b, kin, kout) || !validate(K, A, a, b, kin, kout)) return false;
    make_triangle(P, B, K);
    make_triangle(P, K, A);
    const int pk = mesh->parent[K];
    // P now stands on K's mesh node as a second front node with the same parent. Two are needed
    // because the front passes this point twice from here on.
    mesh->parent[P] = pk;
    mesh->pos[P] = pK;
    mesh->nodescale[P] = target->usenodescale ? target->nodescale[pk] : mesh->nodescale[K];
    if (mesh->useimage && K <= mesh->nodeimage.length && P <= mesh->nodeimage.length) {
        mesh->nodeimage[P] = mesh->nodeimage[K];
    }
    const int Kprev = mesh->nodix(kin, 1), Knext = mesh->nodix(kout, 2);
    // The front splits into two loops at K.
    mesh->nodix(b, 2) = K;
    changed(b);
    mesh->nabor(b, 1) = kout;
    mesh->nabor(kout, 2) = b;
    mesh->nodix(kin, 2) = P;
    changed(kin);
    mesh->nabor(kin, 1) = a;
    mesh->nabor(a, 2) = kin;
    // Each of the two nodes gets the other's incoming segment, while the outgoing ones stay where
    // they were. The lists must agree with the ends set above.
    swap_cell(*mesh, K, kin, b);
    swap_cell(*mesh, P, b, kin);
    mesh->null_check(A, P, B, K, Kprev, Knext);
    for (const int n : {P, A, B, K, Kprev, Knext}) vertex_data(n, evaluator);
    return true;
}

// Moves the front forward at P by one new node, or by two where the corner is wide. It is the last
// step tried, as it is the one that adds nodes away from the given points.
bool NodeFront2d::advance2d(int P, Evaluator& evaluator, double x) {
    TraceScope trace("NodeFront2d::advance2d", thread);
    if (vcosine[P] < -1) return false;
    const int b = in_segment(P), a = out_segment(P);
    if (a == 0 || b == 0) return false;
    const int A = mesh->nodix(b, 1), B = mesh->nodix(a, 2);
    const DPoint3 pP = mesh->pos[P], pA = mesh->pos[A], pB = mesh->pos[B];
    double g = vscale[P];
    const DPoint3 dir = protodir[P];
    // One node serves a corner with a cosine above -0.5, which is below 120 degrees, or neighbours
    // less than 2.4 scales apart.
    const bool one_point = vcosine[P] > -0.5 || dist(pA, pB) < 2.4 * g;
    if (one_point) {
        DPoint3 X;
        const double E = integrate_scale(pP, dir, X, evaluator, g);
        g = E;
        const bool clear = clear_three({{{pB, X}, {X, pP}, {X, pA}}}, a, b);
        // The ray is followed up to 3 E and the wall must be more than 1.2 E away. With E = 1 a
        // wall at 1.1 refuses the node and one at 1.5 allows it, which leaves room for cells
        // beyond it.
        if (clear && hit_wall(P, dir, 0, 3 * E) > 1.2 * E) {
            const int n = target->new_node(X, region);
            if (target->usenodescale) target->nodescale[n] = E;
            // The old parent is the shared corner of both triangles and is lost once P takes over
            // the new node. P itself stays in the front at the new place, so a and b keep their
            // ends.
            const int old = mesh->parent[P];
            target->make_cell2(old, mesh->parent[B], n, region);
            target->make_cell2(old, n, mesh->parent[A], region);
            mesh->parent[P] = n;
            mesh->pos[P] = X;
            mesh->nodescale[P] = E;
            if (mesh->useimage && P <= mesh->nodeimage.length) mesh->nodeimage[P] = 0;
            mesh->null_check(A, P, B);
            vertex_data(P, evaluator);
            vertex_data(A, evaluator);
            vertex_data(B, evaluator);
            return true;
        }
    }
    // This is also reached when the single node was refused. With x = -0.999 a corner wider than
    // about 177.4 degrees gets no second node.
    if (!(vcosine[P] > x)) return false;
    // Each direction leans from dir towards a neighbour. On a straight front, with dir at right
    // angles to both sides, the lean is atan(1/2), about 26.6 degrees, so S and T are seen from P
    // about 53 degrees apart.
    const DPoint3 t1 = unit(add(scale(2, dir), unit(sub(pA, pP))));
    const DPoint3 t2 = unit(add(scale(2, dir), unit(sub(pB, pP))));
    DPoint3 S, T;
    const double lA = dist(pP, pA), lB = dist(pP, pB);
    // The length is capped by the sides at P, so a large scale does not throw the node far off a
    // finely divided front: sides of 1 and 1 allow at most 1.5.
    const double R = std::min(integrate_scale(pP, t1, S, evaluator, g), lA + lB / 2);
    const double Y = std::min(integrate_scale(pP, t2, T, evaluator, g), lB + lA / 2);
    // The walks' own end points are replaced because the cap may have shortened the length.
    // to_surface is then applied to the new places, before the clearance test uses them.
    S = add(pP, scale(R, t1));
    T = add(pP, scale(Y, t2));
    to_surface(S, evaluator, R);
    to_surface(T, evaluator, Y);
    // The three tested segments are the new piece of the front, B-T, T-S and S-A. Up to this test
    // neither mesh has been changed, so returning is free of side effects.
    if (!clear_three({{{pB, T}, {T, S}, {S, pA}}}, a, b)) {
        return false;
    }
    const int nS = target->new_node(S, region);
    if (target->usenodescale) target->nodescale[nS] = R;
    const int Tn = new_frontnode(T, evaluator, Y);
    mesh->pos[Tn] = T;
    mesh->nodescale[Tn] = Y;
    const int nT = target->new_node(T, region);
    if (target->usenodescale) target->nodescale[nT] = Y;
    // P will stand for S and the front node Tn for T. The new segment goes between them, so the
    // chain becomes A -b-> P -seg-> Tn -a-> B, with a now starting at Tn.
    const int seg = mesh->new_cell(0);
    mesh->nodix(seg, 1) = P;
    mesh->nodix(seg, 2) = Tn;
    mesh->nodix(a, 1) = Tn;
    changed(seg);
    changed(a);
    mesh->nabor(seg, 2) = b;
    mesh->nabor(b, 1) = seg;
    mesh->nabor(seg, 1) = a;
    mesh->nabor(a, 2) = seg;
    swap_cell(*mesh, P, a, seg);
    LVector& tcells = mesh->nodecells[Tn];
    // The list of the new front node is set from scratch, so that it holds just the segment coming
    // in and the one going out.
    tcells.length = 0;
    tcells.push(seg);
    tcells.push(a);
    const int old = mesh->parent[P];
    // The three triangles form a fan around the old node, from B over T and S to A. As in the case
    // of one node, they must be made before P's parent changes.
    target->make_cell2(old, mesh->parent[B], nT, region);
    target->make_cell2(old, nT, nS, region);
    target->make_cell2(old, nS, mesh->parent[A], region);
    mesh->parent[P] = nS;
    mesh->parent[Tn] = nT;
    mesh->pos[P] = S;
    mesh->nodescale[P] = R;
    mesh->null_check(A, P, B, Tn);
    for (const int n : {P, A, B, Tn}) vertex_data(n, evaluator);
    return true;
}

void NodeFront2d::note_window(int P) {
    // Nodes move only where a step recomputes their vertex data, so those
    // are refiled from `touched_`; a segment's ends change only where a step
    // or `FrontMesh::remove` relinks it, and segments and nodes die only
    // where the step or the front mesh kills them: each notes them here, so
    // dead ones leave the grid at once. P, which most steps take out, too.
    window_.clear();
    window_.push_back(-P);
}

void NodeFront2d::refresh_index() {
    // The noted items and the touched vertices overlap: a sweep refiles
    // each segment and node once.
    front_index.begin_sweep();
    for (const int e : window_) {
        if (e > 0) {
            front_index.sweep_segment(*mesh, e);
        } else {
            front_index.sweep_node(*mesh, -e);
        }
    }
    window_.clear();
    // A moved or new node is a touched one, so the far ends of its segments
    // are refiled as touched nodes themselves when they moved.
    for (const int n : touched_) {
        front_index.sweep_node(*mesh, n);
        // A dead node has been refiled like the others, but its segments are no longer followed.
        if (!live_node(*mesh, n)) continue;
        const LVector& cells = mesh->nodecells[n];
        for (int k = 1; k <= cells.length; ++k) front_index.sweep_segment(*mesh, cells[k]);
    }
    touched_.clear();
}

bool NodeFront2d::index_agrees(int P) {
    if (!live_node(*mesh, P)) return true;
    const int b = in_segment(P), a = out_segment(P);
    if (a == 0 || b == 0) return true;
    const int A = mesh->nodix(b, 1), B = mesh->nodix(a, 2);
    const int s = out_segment(B);
    const int C = s > 0 ? mesh->nodix(s, 2) : B;
    bool same = true;
    const double hP = P <= vscale.length ? vscale[P] : 0;
    const DPoint3 dir = P <= protodir.length ? protodir[P] : DPoint3{0, 1, 0};
    // Runs a query first by plain scan and then through the grid. The results are compared for
    // exact equality, doubles included, so the grid must change the set of items looked at and
    // nothing in the arithmetic.
    auto both = [&](auto query) {
        scan_only_ = true;
        const auto scanned = query();
        scan_only_ = false;
        if (!(query() == scanned)) same = false;
    };
    both([&] { return close_node(P, B, A, P, A, B); });
    both([&] { return close_node(A, P, C, A, 0, 0); });
    both([&] { return hit_wall(P, dir, 0, 3 * hP); });
    both([&] { return hit_wall(P, DPoint3{-dir.x, -dir.y, 0}, B, 10 * hP); });
    // A ray in a direction that turns from check to check, so that the wall
    // test meets the front at every slant.
    const double turn = 0.7 * self_checks;
    both([&] { return hit_wall(P, DPoint3{std::cos(turn), std::sin(turn), 0}, 0, 5 * hP); });
    both([&] { return validate(B, A, b, a, 0, 0); });
    both([&] { return validate(A, C, b, 0, 0, 0); });
    both([&] {
        const DPoint3 X = add(mesh->pos[P], scale(hP, dir));
        return clear_three({{{mesh->pos[B], X}, {X, mesh->pos[P]}, {X, mesh->pos[A]}}}, a, b);
    });
    both(
        [&] { return clear_segment(mesh->pos[P], add(mesh->pos[P], scale(hP, dir)), a, b, 0, 0); });
    return same;
}

void NodeFront2d::check_index(int P) {
    ++self_checks;
    if (!front_index.consistent(*mesh)) ++self_check_failures;
    if (!indexed()) return;
    // Besides P it tries the newest node and one that moves on with the count of checks: with 10
    // nodes, check 23 takes node 1 + 3 = 4. The max avoids a division by zero on an empty front.
    for (const int n : {P, mesh->nnodes, 1 + self_checks % std::max(1, mesh->nnodes)}) {
        if (!index_agrees(n)) ++self_check_failures;
    }
}

// Repeats passes over the front until one makes no step, and returns the number of steps made. A
// pass recomputes all vertex data and then takes vertices from the heap until none is linkable.
int NodeFront2d::linkup(Evaluator& evaluator) {
    TraceScope trace("NodeFront2d::linkup", thread);
    node_resize();
    PDEData* pde = run != nullptr ? *run : nullptr;
    // The tests search the grid only while this pass loop keeps it.
    struct Dropper {
        // The clean-up sits in a destructor so that it runs on every way out, an exception from a
        // call in the loop included. In particular the mesh must not keep its pointer to window_
        // after the loop.
        NodeFront2d& front;
        ~Dropper() {
            front.picking_ = false;
            front.picks_.clear();
            front.front_index.clear();
            front.touched_.clear();
            front.window_.clear();
            front.flat_ = -1;
            front.xy_mapping_ = false;
            front.mesh->changed = nullptr;
        }
    } dropper{*this};
    flat_ = flat_surface() ? 1 : 0;
    xy_mapping_ = v.x == 1 && v.y == 0 && v.z == 0 && u.x == 0 && u.y == 1 && u.z == 0;
    front_index.build(*mesh);
    mesh->changed = front_index.active() ? &window_ : nullptr;
    int total = 0;
    for (;;) {
        picking_ = false;
        for (int n = 1; n <= mesh->nnodes; ++n) vertex_data(n, evaluator);
        touched_.clear();
        // Flags and cosines left from before a compression belong to no
        // recomputed vertex: the pass starts from the vectors as they are.
        picking_ = true;
        fill_picks();
        int steps = 0;
        for (;;) {
            const int P = pick_next();
            if (self_check) {
                // The heap must name the same vertex as the full scan, ties included; the check
                // also covers the 0 at the end of a pass.
                double best = 0;
                int live = 0;
                if (pick_vertex(best, live) != P) ++self_check_failures;
            }
            if (P == 0) break;
            // Cleared before the steps run, so a vertex where all four fail is not picked again
            // until something recomputes it. This is what lets the inner loop end.
            linkable[P] = 0;
            if (front_index.active()) note_window(P);
            // The order matters: the closing of loops and channels comes first, then steps that
            // join existing nodes, and new nodes last. The first step that succeeds ends the
            // chain, so at most one changes the front per pick.
            const bool done = easy_links(P, evaluator) || link_vertex(P, evaluator) ||
                              close_link(P, evaluator, 1.42) || advance2d(P, evaluator, -0.999);
            if (front_index.active()) {
                // The grid is brought up to date before the next pick, even when no step was made,
                // because the next step's tests search it.
                refresh_index();
                if (self_check) check_index(P);
            }
            if (done) {
                ++steps;
                if (has_domain) show_progress();
            }
            if (target->crowdednode != 0) {
                const int c = target->crowdednode;
                const DPoint3 at = target->pos[c];
                show_mesh(debug_drawing(), &at, 0);
                char text[256];
                std::snprintf(text, sizeof text,
                              "Recursive Gridding at (%g,%g)\nThe gridder seems to be overlaying\n"
                              "multiple cells on the same area.",
                              at.x, at.y);
                // Reset before the pause, so the same spot is not reported again on the next turn.
                target->crowdednode = 0;
                pause(text);
            }
            if (steps % 256 == 0 && pde != nullptr) pde->test_interrupt();
        }
        total += steps;
        int live = 0;
        for (int n = 1; n <= mesh->nnodes; ++n) live += live_node(*mesh, n);
        // Compression waits until fewer than half of the nodes are live: with 1000 nodes, 400 live
        // ones trigger it and 500 do not. It happens between passes because it renumbers nodes,
        // which would make the heap's entries and the P of a running step wrong.
        if (process_switches().FRONTCOMPRESS.load(std::memory_order_relaxed) &&
            2 * live < mesh->nnodes) {
            compress_front();
            // Nodes and segments are numbered anew.
            if (front_index.active()) front_index.build(*mesh);
            mesh->changed = front_index.active() ? &window_ : nullptr;
            if (self_check) {
                ++self_check_rebuilds;
                check_index(0);
            }
        }
        // A pass without a step leaves the front as it was, so a further one would find nothing
        // new. Any step calls for another pass, since it may have opened a way for vertices that
        // failed before.
        if (steps == 0) break;
    }
    return total;
}
