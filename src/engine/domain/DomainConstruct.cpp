// Domain construction, the geometric steps: edges split where joints lie on
// them and where they cross, edge sides tagged from probes, regions of the
// joints, live joints and fixed points, material numbers and the check of
// the history points.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "expr/Parameter.h"

namespace {

// Passed as an extra text of the fixed point and history point errors; the leading newline sets it
// on a line of its own.
const char* const review_hint = "\nClick 'Controls|Domain Review' to examine domain.";

double distance3(const DPoint3& a, const DPoint3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// True for the two shapes whose geometry sits in Edge::arc, so the crossing scan may read arc.cx,
// arc.a and the like only after this test.
bool curve_edge(const Edge& e) {
    return e.shape == edge_arc || e.shape == edge_erc;
}

// Joints are compared by number, not by place. The crossing scan uses this to pass over
// neighbours, and also the pieces it has just cut, since they all end at the new joint.
bool share_joint(const Edge& a, const Edge& b) {
    return a.j1 == b.j1 || a.j1 == b.j2 || a.j2 == b.j1 || a.j2 == b.j2;
}

// Null when the thread has no context or no output file, so the result has to be tested before
// printing.
FILE* debug_out(ThreadIndex thread) {
    ThreadContext* ctx = current_context(thread);
    return ctx ? ctx->out : nullptr;
}

}  // namespace

// Cuts edge e at joint j and returns the number of the new edge n. In the loops n stands for the
// part before j and e keeps the part after it. With n = 7, a loop holding 3 and -5 becomes 7, 3,
// -5 when edge 3 is cut; a list walked backwards gets the new piece after the old one instead.
int32_t Domain::split_edge(int32_t e, int32_t j) {
    TRACE("Domain::split_edge");
    const int32_t n = edges.split(e, j, tolerance);
    Edge& E = *edges[e];
    Edge& N = *edges[n];
    E.update_box();
    for (int32_t l = 1; l <= loops.count; ++l) {
        LVector& list = loops[l]->edges;
        for (int k = 1; k <= list.length; ++k) {
            if (list[k] == e) {
                // After the insertion e sits at k + 1. The extra step jumps over it; otherwise the
                // next pass would match e again and insert without end.
                list.insert_at(k, n);  // +e -> +n, +e
                ++k;
            } else if (list[k] == -e) {
                list.insert_at(k + 1, -n);  // -e -> -e, -n
                ++k;
            }
        }
    }
    // The boundary conditions and periodic masters were given to the whole edge, so the new piece
    // takes them over. The cut joint now lies on the periodic boundary too and gets the same
    // masters; 0 means no master.
    N.bcset = E.bcset;
    for (int32_t m : {E.pmaster1, E.pmaster2}) {
        if (m == 0) continue;
        N.add_pmaster(m);
        joints[j]->add_pmaster(m);
    }
    return n;
}

// Works in passes: joints lying on edges first, then crossings of lines and arcs, then the refusal
// of splines that cross a side. A pass is repeated only if its joint step cut an edge, while the
// crossing scan restarts by itself until it finds nothing more to cut.
void Domain::split_edges() {
    TRACE("Domain::split_edges");
    PDEData* run = problem();
    for (bool split_any = true; split_any;) {
        split_any = false;
        // Joints lying on edges.
        for (int32_t j = 1; j <= joints.count; ++j) {
            const DPoint3 P = joints[j]->position;
            for (int32_t k = 1; k <= edges.count; ++k) {
                Edge& K = *edges[k];
                // Also ends the work on a cut edge: both pieces then end at j, so the new one,
                // which the growing edges.count brings into this loop, is passed over.
                if (K.j1 == j || K.j2 == j) continue;
                DPoint3 near{0, 0, 0};
                K.distance_to(P, tolerance.fuzz, near);
                if (!joints[j]->within(near, tolerance.xtol, tolerance.ytol, tolerance.ztol)) {
                    continue;
                }
                // The nearest point lies practically on an end joint of K. A cut there would leave
                // a piece no longer than gridlock.
                if (distance3(near, joints[K.j1]->position) <= tolerance.gridlock ||
                    distance3(near, joints[K.j2]->position) <= tolerance.gridlock) {
                    continue;
                }
                split_edge(k, j);
                split_any = true;
            }
        }
        // Crossings: the first found is split and the scan starts again.
        Progress::start(run ? run->page_links[4] : nullptr, "Edge Crosses", edges.count);
        // A cut adds edges and changes the ends of j and k, so both loops stop and the scan begins
        // again at edge 1. It comes to an end because the pieces of a cut pair share joint m and
        // share_joint skips them.
        for (bool restart = true; restart;) {
            restart = false;
            for (int32_t j = 1; j <= edges.count && !restart; ++j) {
                Progress::update(run ? run->page_links[4] : nullptr, j);
                if (run) run->service();
                Edge& J = *edges[j];
                // Splines and traced curves are never cut at crossings. They are left to
                // refuse_spline_crossings and refuse_curve_crossings, which raise an error
                // instead.
                if (J.shape == edge_cubic || J.shape == edge_implicit) continue;
                for (int32_t k = j + 1; k <= edges.count && !restart; ++k) {
                    Edge& K = *edges[k];
                    if (K.shape == edge_cubic || K.shape == edge_implicit) continue;
                    if (share_joint(J, K)) continue;
                    DPoint2Vector& found = edges.crossings;
                    // The vector belongs to the edge list and is reused for each pair, so it has
                    // to be emptied before every search.
                    found.length = 0;
                    int n = 0;
                    auto at = [this](int32_t joint) {
                        const DPoint3& p = joints[joint]->position;
                        return DPoint2{p.x, p.y};
                    };
                    // If either edge is straight, it is handed as a segment to the other one. Only
                    // two curved edges need the general edge to edge search.
                    if (J.shape == edge_line) {
                        n = K.intersect_segment(found, at(J.j1), at(J.j2), 1e-6);
                    } else if (K.shape == edge_line) {
                        n = J.intersect_segment(found, at(K.j1), at(K.j2), 1e-6);
                    } else if (curve_edge(J) && curve_edge(K)) {
                        // A cheap rejection before the costly search: curves whose centres are
                        // further apart than the sum of their larger half axes cannot meet. With
                        // half axes of at most 1 and 2, a gap of 3.5 is skipped and a gap of 2.5
                        // is searched.
                        const double gap = std::hypot(J.arc.cx - K.arc.cx, J.arc.cy - K.arc.cy);
                        if (gap <= std::max(J.arc.a, J.arc.b) + std::max(K.arc.a, K.arc.b)) {
                            n = J.intersect_edge(found, K, 1e-6);
                        }
                    }
                    if (n <= 0) continue;
                    const DPoint3 cross{found[1].x, found[1].y, 0};
                    // A crossing at an end joint of either edge is that joint,
                    // whether or not joints merge, and splits nothing there:
                    // cutting an edge at its own end would leave an empty edge.
                    int32_t m = 0;
                    for (int32_t end : {J.j1, J.j2, K.j1, K.j2}) {
                        if (m == 0 && joints[end]->within(cross, tolerance.xtol, tolerance.ytol,
                                                          tolerance.ztol)) {
                            m = end;
                        }
                    }
                    if (m == 0) {
                        // The crossing is at no existing end, so a joint is needed. It takes the
                        // script place of K's first joint, which gives later messages about it
                        // somewhere to point.
                        m = joints.add_checked(cross, tolerance, 0);
                        joints[m]->where = joints[K.j1]->where;
                    }
                    bool cut = false;
                    // An edge that already ends at m is left whole. Where the end of one edge
                    // touches the middle of another, only the other is cut; at a plain crossing
                    // both are.
                    if (K.j1 != m && K.j2 != m) {
                        split_edge(k, m);
                        cut = true;
                    }
                    // Edge j is looked up again by number, because the split of k has just added
                    // to the edge list.
                    if (edges[j]->j1 != m && edges[j]->j2 != m) {
                        split_edge(j, m);
                        cut = true;
                    }
                    restart = cut;
                }
            }
        }
        refuse_spline_crossings();
        Progress::idle(run ? run->page_links[4] : nullptr);
    }
    // Runs once, after the last pass, so it sees the final pieces and their end joints.
    refuse_curve_crossings();
}

// Follows each spline or traced curve as 64 chords and intersects every chord with every straight
// or arc edge. A hit away from the end joints of both edges raises the error at the place of the
// straight or arc edge. On a curve of length 32 each chord spans 0.5 of its length.
void Domain::refuse_curve_crossings() {
    TRACE("Domain::refuse_curve_crossings");
    // Chords enough to find a crossing of a spline piece or a traced curve
    // by a straight or arc edge; the crossing itself needs no precision.
    constexpr int chords = 64;
    for (int32_t k = 1; k <= edges.count; ++k) {
        Edge& K = *edges[k];
        if (K.shape != edge_cubic && K.shape != edge_implicit) continue;
        for (int32_t j = 1; j <= edges.count; ++j) {
            Edge& J = *edges[j];
            if (J.shape != edge_line && !curve_edge(J)) continue;
            DPoint2 P;
            K.point_at(0, P);
            for (int c = 1; c <= chords; ++c) {
                DPoint2 Q;
                K.point_at(K.length * c / chords, Q);
                DPoint2Vector& found = edges.crossings;
                found.length = 0;
                const int n = J.intersect_segment(found, P, Q, 1e-6);
                // The next chord starts where this one ended, so the chain has no gaps. P must
                // move on before the hits are looked at, since the loop below can skip ahead.
                P = Q;
                for (int i = 1; i <= n; ++i) {
                    const DPoint3 cross{found[i].x, found[i].y, 0};
                    bool at_joint = false;
                    for (int32_t end : {J.j1, J.j2, K.j1, K.j2}) {
                        at_joint = at_joint || joints[end]->within(cross, tolerance.xtol,
                                                                   tolerance.ytol, tolerance.ztol);
                    }
                    if (at_joint) continue;
                    // A spline or a traced curve cannot be cut at a crossing:
                    // the front would run on across it without end.
                    Parse_Error(J.where,
                                "Boundary crosses a SPLINE or CURVE boundary away from its points");
                }
            }
        }
    }
}

namespace {

/// `count` chords of the edge, as its points in order.
std::vector<DPoint2> chords(Edge& e, int count) {
    // One point more than chords: 48 pieces need the 49 points 0 to 48, both ends included.
    std::vector<DPoint2> points(static_cast<size_t>(count) + 1);
    for (int k = 0; k <= count; ++k) e.point_at(e.length * k / count, points[static_cast<size_t>(k)]);
    return points;
}

/// The segments ab and cd cross at a point inside both (not at an end).
bool segments_cross(const DPoint2& a, const DPoint2& b, const DPoint2& c, const DPoint2& d,
                    DPoint2& at) {
    // Solves for the fractions t along ab and u along cd at which the two lines meet. For
    // (0,0)-(2,2) and (0,2)-(2,0), den is -8 and t and u are both 0.5, which gives (1,1). A den of
    // 0 means parallel segments or one without length, and counts as no crossing.
    const double rx = b.x - a.x, ry = b.y - a.y, sx = d.x - c.x, sy = d.y - c.y;
    const double den = rx * sy - ry * sx;
    if (den == 0) return false;
    const double t = ((c.x - a.x) * sy - (c.y - a.y) * sx) / den;
    const double u = ((c.x - a.x) * ry - (c.y - a.y) * rx) / den;
    if (!(t > 0 && t < 1 && u > 0 && u < 1)) return false;
    at = DPoint2{a.x + t * rx, a.y + t * ry};
    return true;
}

}  // namespace

void Domain::refuse_spline_crossings() {
    // The crossing scan cuts lines and arcs, not splines: a spline that
    // passes through another side leaves both sides of it in one region and
    // the region search fails later without a place. Its path is the place.
    constexpr int pieces = 48;
    // Each spline is compared as 48 chords with 48 chords of every other side, splines included.
    // Written as !(length > 0), the length tests pass over empty edges and also a length that is
    // not a number.
    for (int32_t j = 1; j <= edges.count; ++j) {
        Edge& C = *edges[j];
        if (C.shape != edge_cubic || !(C.length > 0)) continue;
        const std::vector<DPoint2> c = chords(C, pieces);
        for (int32_t k = 1; k <= edges.count; ++k) {
            Edge& K = *edges[k];
            // A FEATURE crossing the spline is refused at the feature, by the
            // curve-crossing check.
            if (k == j || K.shape == edge_implicit || K.is(edge_feature) || !(K.length > 0))
                continue;
            const std::vector<DPoint2> q = chords(K, pieces);
            for (size_t a = 0; a + 1 < c.size(); ++a) {
                for (size_t b = 0; b + 1 < q.size(); ++b) {
                    DPoint2 at;
                    if (!segments_cross(c[a], c[a + 1], q[b], q[b + 1], at)) continue;
                    // A meeting at a joint the two share is no crossing.
                    bool at_joint = false;
                    for (int32_t end : {C.j1, C.j2, K.j1, K.j2}) {
                        at_joint = at_joint || joints[end]->within({at.x, at.y, 0}, tolerance.xtol,
                                                                   tolerance.ytol, tolerance.ztol);
                    }
                    if (!at_joint) Parse_Error(C.where, "A SPLINE may not cross a boundary");
                }
            }
        }
    }
}

// Finds the region on each side of every edge by stepping off it near its middle at two points.
// Both left probes must agree, and both right ones, or the points are moved for up to five tries.
// The splitting has to come first, as an uncut edge may border different regions along its length.
// find_reglist and qualify_joints rely on the regions and the alive flag set here.
void Domain::tag_edges() {
    TRACE("Domain::tag_edges");
    const PDEData* run = problem();
    const bool ghosts = run && run->GHOST_BOUNDARIES;
    FILE* out = debug_out(thread);
    for (int32_t i = 1; i <= edges.count; ++i) {
        Edge& E = *edges[i];
        E.flags |= edge_alive;
        E.regions.length = 0;
        const double L = E.length;
        bool tagged = false, left_failed = false;
        DPoint3 left_probe{0, 0, 0}, right_probe{0, 0, 0};
        for (int t = 1; t <= 5 && !tagged; ++t) {
            double d = 0.03801 * L;
            DPoint2 p1, p2;
            // The two points move outward from the middle with each try. For L = 1 they are at
            // about 0.459 and 0.541 on the first try and at about 0.307 and 0.693 on the fifth, so
            // a bad spot is not probed twice.
            E.point_at(0.4971 * L - t * d, p1);
            E.point_at(0.5029 * L + t * d, p2);
            for (int32_t k = 1; k <= edges.count; ++k) {
                if (k == i) continue;
                DPoint3 near;
                const double d1 = edges[k]->distance_to({p1.x, p1.y, 0}, tolerance.fuzz, near);
                const double d2 = edges[k]->distance_to({p2.x, p2.y, 0}, tolerance.fuzz, near);
                // Keeps the step off the edge below about 0.37 of the distance to the nearest
                // other edge, so that a probe does not land beyond that edge and report the wrong
                // region.
                const double lowered = 0.37408 * std::min(d1, d2);
                if (lowered < d) d = lowered;
            }
            const double dx = p2.x - p1.x, dy = p2.y - p1.y, len = std::hypot(dx, dy);
            // The direction from p1 to p2 turned a quarter to the left and scaled to d. For p1
            // (0,0), p2 (2,0) and d = 0.1 it is (0,0.1): the left probe is above the edge, the
            // right one below. Points that coincide give no offset.
            const DPoint2 n = len > 0 ? DPoint2{-dy / len * d, dx / len * d} : DPoint2{0, 0};
            left_probe = {p1.x + n.x, p1.y + n.y, 0};
            right_probe = {p1.x - n.x, p1.y - n.y, 0};
            const int32_t L1 = find_region(left_probe);
            const int32_t L2 = find_region({p2.x + n.x, p2.y + n.y, 0});
            if (L1 != L2) {
                if (out) std::fprintf(out, "Tag_Edge %d Left FAILS (%d,%d)\n", i, L1, L2);
                // Remembers which side disagreed in the latest try, so that the mark shown after
                // five failures is put at that side's probe: x for left, o for right.
                left_failed = true;
                continue;
            }
            const int32_t R1 = find_region(right_probe);
            const int32_t R2 = find_region({p2.x - n.x, p2.y - n.y, 0});
            if (R1 != R2) {
                if (out) std::fprintf(out, "Tag_Edge %d Right FAILS (%d,%d)\n", i, R1, R2);
                left_failed = false;
                continue;
            }
            E.left_region = L1;
            E.right_region = R1;
            // Region 0 is the outside and is kept out of the list, so an outer edge lists one
            // region.
            E.regions.push_nonzero(L1);
            E.regions.push_nonzero(R1);
            // An edge with the outside on both sides is dropped. One inside a single region
            // separates nothing and is dropped as well, unless it is a feature; with
            // GHOST_BOUNDARIES it is turned into a feature and stays alive.
            if (L1 == 0 && R1 == 0) {
                E.flags &= ~edge_alive;
            } else if (L1 == R1) {
                if (ghosts) {
                    E.flags |= edge_feature;
                } else if (!E.is(edge_feature)) {
                    E.flags &= ~edge_alive;
                }
            }
            tagged = true;
        }
        if (!tagged) {
            show_mark(left_failed ? left_probe : right_probe, left_failed ? "x" : "o",
                      "Region searches disagree");
        }
    }
    // An edge with one region on both sides that is not the region whose loop
    // draws it lies inside a region declared later.
    for (int32_t r = 1; r <= regions.count; ++r) {
        const LVector& list = regions[r]->loops;
        for (int k = 1; k <= list.length; ++k) {
            const int32_t l = list[k];
            if (l < 1 || l > loops.count) continue;
            const LVector& es = loops[l]->edges;
            for (int q = 1; q <= es.length; ++q) {
                Edge& E = *edges[es[q] < 0 ? -es[q] : es[q]];
                // For example, an edge drawn by region 1 but with region 2 on both sides is
                // dropped. With ghost boundaries the loop above has already made such an edge a
                // feature, so it stays.
                if (!E.is(edge_feature) && E.left_region == E.right_region && E.left_region != r) {
                    E.flags &= ~edge_alive;
                }
            }
        }
    }
}

// Gives each included region the material number of the first earlier region that matches it in
// active variables and in every parameter that counts for materials, or else a new number. If
// regions 1 and 3 match and 2 differs, the numbers are 1, 2, 1 and material_count is 2. Other
// kinds of region get no number here.
void Domain::sort_materials() {
    TRACE("Domain::sort_materials");
    const PDEData* run = problem();
    const Parameter* table = run ? run->definitions : nullptr;
    while (matmap.length < regions.count) matmap.push(0);
    matmap.length = regions.count;
    uint32_t made = 0;
    for (int32_t j = 1; j <= regions.count; ++j) {
        Region& J = *regions[j];
        if (J.kind != includereg) continue;
        int32_t material = 0;
        for (int32_t i = 1; i < j && material == 0; ++i) {
            const Region& I = *regions[i];
            if (I.kind != includereg) continue;
            // The flags are compared entry by entry, which has a meaning only if both regions have
            // one for each variable.
            if (I.varactive.length != J.varactive.length) Exec_Error("unequal lengths");
            bool same = true;
            for (int v = 1; v <= I.varactive.length && same; ++v) {
                same = I.varactive[v] == J.varactive[v];
            }
            // The definitions are compared as expression trees, each looked up for the region's
            // own base and layer. Without a table the active variables alone decide.
            for (int p = 1; table && p <= table->count && same; ++p) {
                if (table->record(p).no_material) continue;
                same = Tree::same_tree(table->lookup(p, I.base, I.layer),
                                       table->lookup(p, J.base, J.layer));
            }
            if (same) material = I.mat;
        }
        // Numbers start at 1, which leaves 0 free to mean that no match was found.
        if (material == 0) material = static_cast<int32_t>(++made);
        J.mat = material;
        matmap[j] = material;
    }
    material_count = made;
}

// Collects for each joint the regions of its edges, so tag_edges must have filled them. A fixed
// point may have no edge at all and is looked up by position; if it is outside, nothing is added
// here and qualify_joints raises the error.
void Domain::find_reglist() {
    TRACE("Domain::find_reglist");
    for (int32_t j = 1; j <= joints.count; ++j) {
        Joint& J = *joints[j];
        for (int k = 1; k <= J.edges.length; ++k) J.regions.merge(edges[J.edges[k]]->regions);
        if (J.flags & joint_fixpoint) J.regions.push_nonzero(find_region(J.position));
    }
}

void Domain::qualify_joints() {
    TRACE("Domain::qualify_joints");
    for (int32_t j = 1; j <= joints.count; ++j) {
        Joint& J = *joints[j];
        uint8_t live = 0;
        for (int k = 1; k <= J.edges.length && !live; ++k) {
            const Edge& E = *edges[J.edges[k]];
            // An edge in the joint's list counts only if it is alive and still ends at this joint,
            // since a split can move an edge's end to another joint.
            live = E.is(edge_alive) && (E.j1 == j || E.j2 == j);
        }
        J.alive = live;
        if (J.flags & joint_fixpoint) {
            if (find_region(J.position) == 0) {
                Parse_Error(J.where, "Fixed Point is Outside Domain!", review_hint);
            }
            // A fixed point inside the domain is kept even when no live edge reaches it.
            J.alive = 1;
        }
    }
}

// Accepts a history point that lies in a region, or does so when moved up or down by fuzz, which
// covers points on a boundary. Any other point is tolerated within 1 percent of the largest domain
// size from an edge: with a size of 10, one 0.05 outside passes and one 0.2 outside is an error.
void Domain::check_history_points(Evaluator& evaluator) {
    TRACE("Domain::check_history_points");
    const PDEData* run = problem();
    if (!run) return;
    const double f = tolerance.fuzz;
    for (const PDEData::HistoryPoints& plot : run->history_points) {
        for (const Tree* tree : plot.points) {
            DPoint3 p;
            evaluator.eval_point(p, tree, dimension > 0 ? dimension : 2);
            if (find_region(p) || find_region({p.x, p.y + f, p.z}) ||
                find_region({p.x, p.y - f, p.z})) {
                continue;
            }
            // Starts beyond any real distance, so a domain without edges rejects the point.
            double nearest = 1e300;
            for (int32_t e = 1; e <= edges.count; ++e) {
                DPoint3 on;
                nearest = std::min(nearest, edges[e]->distance_to(p, f, on));
            }
            if (nearest > 0.01 * tolerance.bounds.largest) {
                char where[96];
                std::snprintf(where, sizeof where, "\n(%g,%g)", p.x, p.y);
                Parse_Error(plot.where, "History point is outside domain.", where, review_hint);
            }
        }
    }
}
