// The boundary spacing the mesh generator follows: a spacing at every
// joint and, along every live edge, a row of samples with their arc lengths
// and wanted cell sizes, from NGRID, the gaps between boundaries, curvature,
// surface slope and curvature, the user's controls, fixed points and
// periodic partners, smoothed by the growth rate and floored by MIN_FEATURE.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

namespace {

// Stands for "nothing found" in minimum searches. It is small enough that the product of two of
// them, 1e74, still fits a double, which the geometric mean of edge lengths in build_features
// relies on.
constexpr double far_away = 1e37;
constexpr double pi = std::numbers::pi;
// Caps both the first row of an edge and its later refinement, so the refinement loop must end.
constexpr int most_samples = 2000;

// The shared locator is moved to p before evaluation and stays there afterwards, so an expression
// in x, y and z sees this point.
double value_at(const Tree* tree, const DPoint3& p, Evaluator& evaluator) {
    evaluator.locator->x = p.x;
    evaluator.locator->y = p.y;
    evaluator.locator->z = p.z;
    return evaluator.eval_root(tree);
}

double dist3(const DPoint3& a, const DPoint3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

DPoint2 xy(const DPoint3& p) {
    return {p.x, p.y};
}

/// The curvature length of an edge at a point: the local radius times the
/// angle; none for straight shapes.
bool curvature_length(Edge& e, const DPoint3& p, double angle, double& out) {
    // An arc has one radius everywhere, so p is ignored for it, and fabs drops the sign of the
    // stored value. The other curves are measured at p. On a false return out is left untouched.
    switch (e.shape) {
        case edge_arc:
            out = std::fabs(e.arc.a) * angle;
            return true;
        case edge_arc3:
            out = std::fabs(e.arc.c) * angle;
            return true;
        case edge_erc:
            out = e.arc.curvature_radius(p.x, p.y) * angle;
            return true;
        case edge_cubic:
        case edge_implicit:
            out = e.radius_of_curvature(xy(p)) * angle;
            return true;
        default:
            return false;
    }
}

/// One edge's sample row while it is refined.
struct Samples {
    // Parallel arrays: index k is the same sample in all three, so an insertion must be made in
    // each. The arc lengths in dist stay in ascending order.
    std::vector<double> dist, scale;
    std::vector<DPoint3> point;
    size_t size() const { return dist.size(); }
};

/// The proximity questions. A run that asks nothing (-S) stops at them as
/// the script's error at the path that made the joint or side: the mesh of
/// such a domain failed later with no place.
void ask_or_refuse(PDEData& run, const TextLoc& where, const char* text) {
    if (run.no_dialogs || global_data().silent) Parse_Error(where, text);
    run.pause_quit(text);
}

}  // namespace

// Returns the smallest of the controls set on edge e, on the whole domain and on region r,
// evaluated at P, or 1e300 when none applies, so callers can take a plain minimum. An r or e
// outside its list is skipped. max_cell must already be set, because the "too small" limit is one
// millionth of it.
double Domain::user_feature(const DPoint3& P, int32_t r, int32_t e, Evaluator& evaluator) {
    PDEData* run = problem();
    double m = 1e300;
    if (!run) return m;
    const double tiny = 1e-6 * max_cell;
    auto consider = [&](int32_t q) {
        // Control numbers start at 1, so 0 means no control.
        if (q < 1 || q >= static_cast<int32_t>(run->spacing_list.size())) return;
        const PDEData::SpacingRecord& control = run->spacing_list[q];
        // A constant of 0 is no constant: its expression is evaluated here.
        const double value = control.value != 0
                                 ? control.value
                                 : (control.tree ? value_at(control.tree, P, evaluator) : 1e300);
        m = std::min(m, value);
        if (value < tiny) {
            if (control.tree) Parse_Error(control.tree->where, "Mesh Control Size is too small!");
            Parse_Error("Mesh Control Size is too small!");
        }
    };
    if (e > 0 && e <= edges.count) {
        const NVector& list = edges[e]->spaces;
        for (int k = 1; k <= list.length; ++k) consider(list[k]);
    }
    if (global_spacing > 0) consider(global_spacing);
    if (r > 0 && r <= regions.count) {
        const NVector& list = regions[r]->spaces;
        for (int k = 1; k <= list.length; ++k) consider(list[k]);
    }
    return m;
}

// Lowers the wanted size a at P to what the other live edges allow when size may grow by b per
// unit of distance, and returns a unchanged if none is tighter. A positive self is the edge P lies
// on, a negative one is the joint -self, and 0 is neither. The edges need their sample rows, since
// their sizes are read at the nearest point N.
double Domain::bdry_feature(const DPoint3& P, int32_t self, double a, double b) {
    int32_t own[2] = {0, 0};
    if (self > 0 && self <= edges.count) {
        own[0] = edges[self]->j1;
        own[1] = edges[self]->j2;
    } else if (self < 0) {
        own[0] = -self;
    }
    for (int32_t i = 1; i <= edges.count; ++i) {
        Edge& E = *edges[i];
        if (i == self || !E.is(edge_alive)) continue;
        const bool adjacent = self != 0 && ((own[0] && (E.j1 == own[0] || E.j2 == own[0])) ||
                                            (own[1] && (E.j1 == own[1] || E.j2 == own[1])));
        DPoint3 N{0, 0, 0};
        const double f = E.distance_to(P, tolerance.fuzz, N);
        // With a = 1, b = 0.5 and an edge 0.4 away that wants 0.1 there, growth allows 0.1 + 0.2 =
        // 0.3. If the edge is not adjacent and aspect is 0.5, the gap rule gives 0.4 * 0.5 = 0.2,
        // and a becomes 0.2.
        if (a > b * f) {
            double g = E.feature_scale_at(xy(N)) + b * f;
            // Edges sharing a joint with self are exempt from the gap rule: their distance shrinks
            // to zero towards that joint and would drag the size to zero with it.
            if (!adjacent) g = std::min(g, f * aspect);
            a = std::min(a, g);
        }
    }
    return a;
}

// Gives paired edges matching sizes by mapping each sample onto the partner and keeping the
// smaller value. Sizes only go down here, so repeated calls between smoothing passes are harmless
// to earlier limits. The second loop already sees the values lowered by the first.
void Domain::mix_periodics() {
    for (int32_t m = 1; m <= periodics.count; ++m) {
        const Periodic& map = *periodics[m];
        // The extrusion's own bottom-to-top map pairs no edges of a sheet.
        if (map.extrusion_periodic) continue;
        for (int32_t k = 1; k <= map.edge_pairs.count; ++k) {
            const int32_t a = map.edge_pairs[k].first, b = map.edge_pairs[k].second;
            if (a < 1 || b < 1 || a > edges.count || b > edges.count) continue;
            Edge& A = *edges[a];
            Edge& B = *edges[b];
            if (!A.is(edge_alive)) continue;
            DPoint3 image{0, 0, 0};
            for (int s = 1; s <= A.fscale.length && s <= A.fpoint.length; ++s) {
                map.warp_to.apply(image, A.fpoint[s]);
                A.fscale[s] = std::min(A.fscale[s], B.feature_scale_at(xy(image)));
            }
            for (int s = 1; s <= B.fscale.length && s <= B.fpoint.length; ++s) {
                map.warp_from.apply(image, B.fpoint[s]);
                B.fscale[s] = std::min(B.fscale[s], A.feature_scale_at(xy(image)));
            }
        }
    }
}

// Distance from P to the nearest place where the segment PQ crosses a live edge, or far_away if it
// crosses none. Edge e and all edges meeting it at either end joint are left out, as they would be
// hit right beside P near a corner.
double Domain::near_edge(int32_t e, const DPoint2& P, const DPoint2& Q, double tol) {
    const Edge& own = *edges[e];
    const LVector& at1 = joints[own.j1]->edges;
    const LVector& at2 = joints[own.j2]->edges;
    double best = far_away;
    for (int32_t i = 1; i <= edges.count; ++i) {
        Edge& E = *edges[i];
        if (!E.is(edge_alive) || at1.find(i) > 0 || at2.find(i) > 0 || i == e) continue;
        // The crossings list is shared scratch space, so its n entries are read before the next
        // edge is intersected.
        const int n = E.intersect_segment(edges.crossings, P, Q, tol);
        for (int k = 1; k <= n; ++k) {
            const DPoint2& X = edges.crossings[k];
            best = std::min(best, std::hypot(X.x - P.x, X.y - P.y));
        }
    }
    return best;
}

// Works in a fixed order: joint spacings from gaps, periodic partners, edge lengths, controls and
// curvature; then the sample rows, which start from those joint spacings; then the smoothing
// passes, which need the rows; and the lower limit last. max_cell, aspect and min_spacing are set
// first because the helpers read them.
void Domain::build_features(int ngrid, Evaluator& evaluator, int32_t sheet) {
    TRACE("Domain::build_features");
    PDEData* run = problem();
    const double gridarc = run ? run->GRIDARC : 0;
    // The angle one cell may span on a curve, in radians and at most a quarter turn: a GRIDARC of
    // 30 gives about 0.524, and 120 gives pi / 2.
    const double theta = std::min(gridarc * pi / 180, pi / 2);
    const DPoint3& size = tolerance.bounds.size;
    const double extent = std::max({size.x, size.y, size.z});
    // The largest side of the bounding box split into ngrid cells: an extent of 10 with ngrid 20
    // gives 0.5. Without a positive ngrid one cell may span the whole extent.
    max_cell = ngrid > 0 ? extent / ngrid : extent;
    aspect = run ? run->ASPECT : 0;
    // From here on min_spacing is only lowered. resolve_features uses it to decide which sample
    // gaps are too short to split.
    min_spacing = tolerance.shortseg;

    // Gaps to edges: several cells across a narrow region.
    for (int32_t i = 1; i <= joints.count; ++i) {
        Joint& J = *joints[i];
        double s = max_cell;
        if (dimension >= 2) {
            for (int32_t k = 1; k <= edges.count; ++k) {
                Edge& E = *edges[k];
                if (!E.is(edge_alive) || E.j1 == i || E.j2 == i) continue;
                DPoint3 N{0, 0, 0};
                const double d = E.distance_to(J.position, tolerance.fuzz, N);
                // The nearest point of an edge that does not end at J falls within tolerance of J
                // itself, so the two all but touch.
                if (J.within(N, tolerance.xtol, tolerance.ytol, tolerance.ztol) && run) {
                    char text[256];
                    std::snprintf(text, sizeof text, "%s(%g, %g, %g) Dist=%g",
                                  "A Boundary Joint is too close to a Boundary", J.position.x,
                                  J.position.y, J.position.z, d);
                    ask_or_refuse(*run, J.where, text);
                }
                if (s > d * aspect) {
                    // A point one percent of the way towards the edge. The gap limits the spacing
                    // only if that point lies in a region; a gap that opens into the outside holds
                    // no cells.
                    const DPoint3 probe{0.99 * J.position.x + 0.01 * N.x,
                                        0.99 * J.position.y + 0.01 * N.y, 0};
                    if (find_region(probe) > 0) s = d * aspect;
                }
            }
        }
        J.spacing = s;
        min_spacing = std::min(min_spacing, s);
    }
    // Gaps to other joints.
    for (int32_t i = 1; i <= joints.count; ++i) {
        Joint& J = *joints[i];
        double g = J.spacing;
        for (int32_t j = 1; j <= joints.count; ++j) {
            const Joint& K = *joints[j];
            if (j == i || !K.alive) continue;
            const double u = dist3(J.position, K.position);
            // With aspect 0.5, a joint 0.6 away lowers a spacing of 1 to 0.3, provided the way to
            // it starts inside a region.
            if (g > u * aspect) {
                const DPoint3 probe{0.99 * J.position.x + 0.01 * K.position.x,
                                    0.99 * J.position.y + 0.01 * K.position.y, 0};
                if (find_region(probe) > 0) g = u * aspect;
            }
        }
        J.spacing = g;
        min_spacing = std::min(min_spacing, g);
    }
    // Periodic joints share the smaller spacing.
    for (int32_t i = 1; i <= joints.count; ++i) {
        Joint& J = *joints[i];
        if (!J.alive || J.pimage < 1 || J.pimage > joints.count) continue;
        Joint& M = *joints[J.pimage];
        const double s = std::min(J.spacing, M.spacing);
        J.spacing = M.spacing = s;
    }
    // Edge lengths at the joints.
    for (int32_t i = 1; i <= joints.count; ++i) {
        Joint& J = *joints[i];
        if (!J.alive) continue;
        // h1 and h2 collect the two shortest live edges at the joint. Lengths 3, 1 and 2 leave h1
        // = 3, then 1 with h2 = 3, and finally h2 = 2.
        double h1 = far_away, h2 = far_away;
        int live = 0;
        for (int k = 1; k <= J.edges.length; ++k) {
            const int32_t e = J.edges[k];
            if (e < 1 || e > edges.count || !edges[e]->is(edge_alive)) continue;
            ++live;
            const double h = edges[e]->length;
            if (h < h1) {
                h2 = h1;
                h1 = h;
            } else if (h < h2) {
                h2 = h;
            }
        }
        const double u = live == 1 ? 0.5 * h1 : far_away;
        // The geometric mean keeps a long edge next to a short one from setting the size: lengths
        // 1 and 4 with aspect 3 allow 2, not 3. With a single live edge h2 is still far_away, so
        // the mean is huge and half the edge length applies instead. With no live edge the spacing
        // stays as it was.
        J.spacing = std::min({J.spacing, u, std::sqrt(h1 * h2), h1 * aspect});
    }
    // Per edge: its length, the user's controls and its curvature.
    for (int32_t e = 1; e <= edges.count; ++e) {
        Edge& E = *edges[e];
        if (!E.is(edge_alive)) continue;
        Joint& A = *joints[E.j1];
        Joint& B = *joints[E.j2];
        const double h = E.length;
        // Each end starts from the joint's present spacing and is written back below, so a joint
        // shared by several edges gathers the smallest demand of them all.
        double s1 = A.spacing, s2 = B.spacing;
        // A zero length would force the spacing at both ends to zero.
        if (h != 0) {
            s1 = std::min(s1, h * aspect);
            s2 = std::min(s2, h * aspect);
        }
        for (int k = 1; k <= E.regions.length; ++k) {
            s1 = std::min(s1, user_feature(A.position, E.regions[k], e, evaluator));
            s2 = std::min(s2, user_feature(B.position, E.regions[k], e, evaluator));
        }
        double c1 = 0, c2 = 0;
        // A straight shape fails at the first call, and min_spacing then takes the spacings at the
        // ends instead of the curvature lengths.
        if (curvature_length(E, A.position, theta, c1) &&
            curvature_length(E, B.position, theta, c2)) {
            s1 = std::min(s1, c1);
            s2 = std::min(s2, c2);
            min_spacing = std::min({min_spacing, c1, c2});
        } else {
            min_spacing = std::min({min_spacing, s1, s2});
        }
        A.spacing = s1;
        B.spacing = s2;
    }

    if (run) run->service();
    // Must follow the joint spacings, which bound each row at its two ends, and come before the
    // first mix_periodics, which has no samples to pair until the rows exist.
    resolve_features(evaluator, sheet);
    mix_periodics();

    const double grow = run ? run->GROW2D : 0;
    // Values are lowered in place, so a later joint or edge in the same pass already sees the
    // earlier changes. Further passes carry a small size across chains of edges, up to
    // feature_induction times or until a pass changes nothing.
    for (int pass = 1; pass <= feature_induction; ++pass) {
        bool changed = false;
        Progress::start(run ? run->page_links[4] : nullptr, "Features", edges.count);
        for (int32_t i = 1; i <= joints.count; ++i) {
            Joint& J = *joints[i];
            if (!J.alive) continue;
            const double a = bdry_feature(J.position, -i, J.spacing, grow);
            if (a < J.spacing) {
                J.spacing = a;
                changed = true;
            }
        }
        for (int32_t e = 1; e <= edges.count; ++e) {
            Edge& E = *edges[e];
            if (E.is(edge_alive)) {
                for (int k = 1; k <= E.fscale.length && k <= E.fpoint.length; ++k) {
                    const double a = bdry_feature(E.fpoint[k], e, E.fscale[k], grow);
                    if (a < E.fscale[k]) {
                        E.fscale[k] = a;
                        changed = true;
                    }
                }
            }
            if (run) run->service();
            Progress::update(run ? run->page_links[4] : nullptr, e);
        }
        mix_periodics();
        if (!changed) break;
    }
    Progress::idle(run ? run->page_links[4] : nullptr);

    // Applied after smoothing, so it overrides every smaller demand, the user's controls included.
    // Applied earlier, the passes could bring sizes below it again.
    const double floor = run ? run->MIN_FEATURE : 0;
    for (int32_t i = 1; i <= joints.count; ++i) {
        joints[i]->spacing = std::max(joints[i]->spacing, floor);
    }
    for (int32_t e = 1; e <= edges.count; ++e) {
        Edge& E = *edges[e];
        if (!E.is(edge_alive)) continue;
        for (int k = 1; k <= E.fscale.length; ++k) E.fscale[k] = std::max(E.fscale[k], floor);
    }
}

// Builds fdist, fscale and fpoint for each live edge by placing a first row of samples, computing
// the wanted size at each, and adding midpoints until the row is fine enough for those sizes. It
// reads the joint spacings, max_cell and min_spacing that build_features has set.
void Domain::resolve_features(Evaluator& evaluator, int32_t sheet) {
    TRACE("Domain::resolve_features");
    PDEData* run = problem();
    std::string title = "Breakup";
    if (sheet > 0) title += " Sheet " + std::to_string(sheet);
    Progress::start(run ? run->page_links[4] : nullptr, title.c_str(), edges.count);
    const double alpha = (run ? run->GRIDARC : 0) * pi / 180;
    const double grow = run ? run->GROW2D : 0;
    const bool zcurvature = run && run->dimension == 3 && run->ZCURVATURE != 0;
    const char* near_miss =
        "A near-miss boundary proximity at (%g, %g)\nDemands extremely dense meshing\nand may "
        "cause mesh generation failure.\n\nYou can use the MERGEDIST selector to control\nthe "
        "merging of nearby points.";
    for (int32_t e = 1; e <= edges.count; ++e) {
        Edge& E = *edges[e];
        if (!E.is(edge_alive)) continue;
        const double l = E.length;
        const double s1 = joints[E.j1]->spacing, s2 = joints[E.j2]->spacing;
        double c = max_cell;
        // A circular arc has the same limit all along, so it goes into c once; the other curves
        // are measured sample by sample below.
        if (E.shape == edge_arc) c = std::min(c, std::fabs(E.arc.a) * alpha);
        // The region whose surface gives the edge its height. Without an explicit one the larger
        // side number is taken, which picks the real region when the other side is 0.
        const int32_t region =
            E.surface_region > 0 ? E.surface_region : std::max(E.left_region, E.right_region);
        if (region == 0) {
            // An edge with no region on either side bounds nothing, so it is dropped here, and
            // later loops that test edge_alive pass over it.
            E.flags &= ~edge_alive;
            continue;
        }

        // The first row: 16 samples, or closer where another joint is near.
        double w = l / 15;
        for (int32_t j = 1; j <= joints.count; ++j) {
            const Joint& J = *joints[j];
            if (j == E.j1 || j == E.j2 || !J.alive) continue;
            DPoint3 N{0, 0, 0};
            const double d = E.distance_to(J.position, tolerance.fuzz, N);
            w = std::min(w, d);
            // The limit is relative to the edge: on an edge of length 10, an unrelated joint
            // closer than 0.001 raises the question.
            if (d < 1e-4 * l && run) {
                char text[512];
                std::snprintf(text, sizeof text, near_miss, N.x, N.y);
                ask_or_refuse(*run, E.where, text);
            }
        }
        // Kept as a double so that a huge ratio is compared before the conversion to int, where it
        // would not fit. A w of 0 counts as too many samples. For l = 4 and a joint 0.125 away,
        // the count is 33 and the step 4 / 32 = 0.125.
        const double count = w > 0 ? std::floor(l / w) + 1 : 1e300;
        int n = 0;
        double step = 0;
        if (count <= 15) {
            n = 16;
            step = l / 15;
        } else if (count <= most_samples - 1) {
            n = static_cast<int>(count);
            step = l / std::floor(l / w);
        } else {
            n = most_samples;
            step = l / (most_samples - 1);
        }
        Samples S;
        S.dist.resize(n);
        for (int k = 0; k < n - 1; ++k) S.dist[k] = k * step;
        // The last sample sits a thousandth of a step short of the end of the edge.
        S.dist[n - 1] = l - 0.001 * step;
        S.scale.assign(n, 0);
        S.point.assign(n, DPoint3{0, 0, 0});

        for (bool inserted = true; inserted;) {
            inserted = false;
            const size_t m = S.size();
            for (size_t k = 0; k < m; ++k) {
                const double t = S.dist[k];
                DPoint3 P{0, 0, 0};
                E.point_at3(t, P);
                // Turns z into the height relative to the region's surface.
                P.z -= surface_value(region, P, evaluator);
                S.point[k] = P;
                // Size grows linearly from the joint spacing at either end. With grow = 1, l = 2,
                // s1 = 0.1 and s2 = 0.2, the sample at t = 0.5 may have at most min(0.6, 1.7) =
                // 0.6.
                double s = std::min({c, t * grow + s1, (l - t) * grow + s2});
                if (E.shape == edge_erc || E.shape == edge_cubic || E.shape == edge_implicit) {
                    s = std::min(s, E.radius_of_curvature(xy(P)) * alpha);
                }
                for (int q = 1; q <= E.regions.length; ++q) {
                    s = std::min(s, user_feature(P, E.regions[q], e, evaluator));
                }
                for (int32_t j = 1; j <= joints.count; ++j) {
                    if (joints[j]->flags & joint_fixpoint)
                        s = std::min(s, dist3(P, joints[j]->position));
                }
                S.scale[k] = s;
            }
            if (zcurvature &&
                !(region < static_cast<int32_t>(tablesurfaces.size()) && tablesurfaces[region])) {
                const double v = 0.001 * l;
                for (size_t k = 0; k < m; ++k) {
                    const DPoint3& P = S.point[k];
                    const bool last = k + 1 == m;
                    DPoint2 Q{0, 0};
                    // A short step along the edge gives its direction; the last sample steps
                    // backwards, as a forward step would pass the end, and T is reversed to match.
                    E.point_at(last ? S.dist[k] - v : S.dist[k] + v, Q);
                    const DPoint2 T =
                        last ? DPoint2{P.x - Q.x, P.y - Q.y} : DPoint2{Q.x - P.x, Q.y - P.y};
                    for (double side : {1.0, -1.0}) {
                        // T turned by a quarter, once to each side. It keeps the length of T, so
                        // at(1) to at(3) are three small equal steps away from the edge.
                        const DPoint2 nv{side * T.y, -side * T.x};
                        const int32_t q = find_region({P.x + nv.x, P.y + nv.y, 0});
                        if (q < 1) continue;
                        auto at = [&](int j) { return DPoint3{P.x + j * nv.x, P.y + j * nv.y, 0}; };
                        const double f1 = surface_value(q, at(1), evaluator);
                        const double f2 = surface_value(q, at(2), evaluator);
                        const double f3 = surface_value(q, at(3), evaluator);
                        const DPoint3 g = surface_gradient(q, at(1), evaluator);
                        const double fp = (f3 - f1) * 0.5 / v;
                        const double cross = g.y * T.x - g.x * T.y;
                        // The second difference over v squared estimates the second derivative,
                        // and the power term turns it into the curvature of the profile. With v =
                        // 0.001 and heights 0, 0 and 1e-6, the second derivative is 1 and the
                        // slope fp is 0.0005. The remaining factor corrects for the tilt of the
                        // surface; dividing by v cancels the length of T.
                        const double kappa = std::fabs(f1 - 2 * f2 + f3) / (v * v) /
                                             std::pow(1 + fp * fp, 1.5) *
                                             std::sqrt(T.x * T.x + T.y * T.y + cross * cross) /
                                             (std::sqrt(1 + g.x * g.x + g.y * g.y) * v);
                        // Written as a negation so that NaN is skipped along with zero, which
                        // would otherwise be divided by in the next line.
                        if (!(kappa > 0)) continue;
                        const double L = alpha / kappa / run->ZCURVATURE;
                        const double len = std::hypot(nv.x, nv.y);
                        const DPoint2 from{P.x, P.y};
                        // Looks two wanted cells ahead, so that two cells fit before the next
                        // boundary. With L = 0.2 the segment is 0.4 long, and an edge met at 0.3
                        // lowers the size to 0.15. If nothing is met, D is far_away and L alone
                        // counts.
                        const DPoint2 to{P.x + 2 * L * nv.x / len, P.y + 2 * L * nv.y / len};
                        const double D = near_edge(e, from, to, v);
                        S.scale[k] = std::min({S.scale[k], L, 0.5 * D});
                    }
                }
            }
            // Corners: a turn of more than 60 degrees between samples.
            for (size_t k = 1; k + 1 < m; ++k) {
                const DPoint3 &a = S.point[k - 1], &b = S.point[k], &q = S.point[k + 1];
                const DPoint3 u1{b.x - a.x, b.y - a.y, b.z - a.z};
                const DPoint3 u2{q.x - b.x, q.y - b.y, q.z - b.z};
                const double dot = u1.x * u2.x + u1.y * u2.y + u1.z * u2.z;
                const double n1 = std::sqrt(u1.x * u1.x + u1.y * u1.y + u1.z * u1.z);
                const double n2 = std::sqrt(u2.x * u2.x + u2.y * u2.y + u2.z * u2.z);
                // The cosine of 60 degrees is 0.5, so a smaller dot product means a sharper turn.
                // The halving does not build up over rounds, because each round computes the sizes
                // afresh.
                if (dot < 0.5 * n1 * n2) S.scale[k] *= 0.5;
            }
            // Refinement: about ten samples per wanted cell.
            const int32_t first_region = E.regions.length >= 1 ? E.regions[1] : 0;
            for (size_t k = 0; k + 1 < S.size(); ++k) {
                const DPoint3 a = S.point[k], b = S.point[k + 1];
                if (!(dist3(a, b) > 0.5 * min_spacing)) continue;
                const double sigma =
                    threed_feature({0.5 * (a.x + b.x), 0.5 * (a.y + b.y)}, {b.x - a.x, b.y - a.y},
                                   first_region, evaluator);
                // The sample gap measured in wanted cells, with sigma scaling the mean of the two
                // sizes. A gap of 0.15 between sizes of 1 with sigma 1 gives 0.15, so a midpoint
                // goes in and leaves gaps of 0.075.
                const double ratio =
                    (S.dist[k + 1] - S.dist[k]) / (sigma * 0.5 * (S.scale[k] + S.scale[k + 1]));
                if (ratio > 0.1 && S.size() < most_samples) {
                    // The next k is the new midpoint, so the right half can be split again in this
                    // round while the left half waits for the next one.
                    S.dist.insert(S.dist.begin() + k + 1, 0.5 * (S.dist[k] + S.dist[k + 1]));
                    S.scale.insert(S.scale.begin() + k + 1, 0.5 * (S.scale[k] + S.scale[k + 1]));
                    S.point.insert(
                        S.point.begin() + k + 1,
                        DPoint3{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)});
                    inserted = true;
                }
            }
            if (run) run->service();
        }
        const int rows = static_cast<int>(S.size());
        // The rows grow by 16 entries at a time.
        const int room = (rows + 15) / 16 * 16;
        E.fdist.create(rows, room);
        E.fscale.create(rows, room);
        E.fpoint.create(rows, room);
        // The edge's rows count from 1, the working vectors from 0.
        for (int k = 1; k <= rows; ++k) {
            E.fdist[k] = S.dist[k - 1];
            E.fscale[k] = S.scale[k - 1];
            E.fpoint[k] = S.point[k - 1];
        }
        Progress::update(run ? run->page_links[4] : nullptr, e);
    }
    Progress::idle(run ? run->page_links[4] : nullptr);
}
