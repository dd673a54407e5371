// One layer of an extruded domain closed in the 3-D domain: a vertical edge
// over every layer joint whose two sheets part, a sidewall face over every
// layer edge whose wall is not pinched away, and one 3-D region ("brick")
// per included layer region, tied to the sheet faces below and above it
// and to its walls.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "domain/LayerTables.h"
#include "expr/Modifier.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/BCSetList.h"

using layer_tables::add_spaces;
using layer_tables::entry;
using layer_tables::flag_of;

namespace {

/// The edge of D from joint a to joint b (in that direction); 0 none.
int32_t edge_from(const Domain& D, int32_t a, int32_t b) {
    // Only the stored direction counts: an edge kept as b -> a does not match, and the
    // lowest-numbered match wins.
    for (int32_t e = 1; e <= D.edges.count; ++e) {
        if (D.edges[e]->j1 == a && D.edges[e]->j2 == b) return e;
    }
    return 0;
}

}  // namespace

void DomainSpec::tracing_failed(int32_t L, int32_t sheet, int32_t e) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Failed Tracing Boundary of Sidewall\non Layer %d Surface %d Segment %d\n", L,
                  sheet, e);
    // The dump and the pause have to come first, because Exec_Error ends the call.
    if (ThreadContext* ctx = current_context(); ctx && ctx->out) print_domain(ctx->out, text, "");
    if (PDEData* run = problem()) run->pause_quit(text);
    Exec_Error(text);
}

// A candidate walked from j1 to j2 enters the path as +c, one walked from j2 to j1 as -c. With
// edge 4 running 7 -> 9 and edge 6 running 8 -> 9, the path from joint 7 to joint 8 becomes {4,
// -6}.
bool DomainSpec::wander(std::vector<int32_t>& path, int32_t from, int32_t to, const Domain& D,
                        const std::vector<int32_t>& candidates) {
    // The test for an empty path keeps a start that equals the goal from succeeding with no edges
    // at all.
    if (from == to && !path.empty()) return true;
    for (int32_t c : candidates) {
        bool used = false;
        // Path entries are signed, so they are compared by absolute value. Using an edge at most
        // once keeps the search from circling and limits its depth to the number of candidates.
        for (int32_t p : path) used = used || std::abs(p) == c;
        if (used) continue;
        const Edge& E = *D.edges[c];
        int32_t next = 0;
        if (E.j1 == from) {
            path.push_back(c);
            next = E.j2;
        } else if (E.j2 == from) {
            path.push_back(-c);
            next = E.j1;
        } else {
            continue;
        }
        if (wander(path, next, to, D, candidates)) return true;
        // Undoes the dead end, so the next candidate starts from the path as it was on entry, and
        // a false result leaves the path unchanged.
        path.pop_back();
    }
    return false;
}

// A layer edge may be split into several edges on a sheet. The live edges of D that carry its base
// numbers are collected first, then wander orders them into a chain between the two matching
// joints.
bool DomainSpec::list_fragments(std::vector<int32_t>& fragments, const Domain& D, const Domain& Y,
                                int32_t e) const {
    const Edge& L = *Y.edges[e];
    std::vector<int32_t> candidates;
    for (int32_t i = 1; i <= D.edges.count; ++i) {
        const Edge& E = *D.edges[i];
        if (!E.is(edge_alive)) continue;
        bool all = true;
        // The sheet edge must carry every base number of the layer edge. A layer edge without base
        // numbers accepts all live edges.
        for (int q = 1; q <= L.base.length && all; ++q) all = E.base.find(L.base[q]) > 0;
        if (all) candidates.push_back(i);
    }
    fragments.clear();
    const int32_t a = match_joint(D.joints, *Y.joints[L.j1]);
    const int32_t b = match_joint(D.joints, *Y.joints[L.j2]);
    // Fails when an end has no partner on the sheet or both ends match the same joint. A true
    // result therefore means at least one fragment, which lets sidewalls read element 0.
    if (!a || !b || a == b) return false;
    return wander(fragments, a, b, D, candidates);
}

void DomainSpec::face_tags(Domain& T, const std::vector<int32_t>& fragments, const EntityMap& map,
                           int32_t sheet, int32_t f) {
    // Direction is irrelevant for membership, so the sign is dropped. Neighbouring fragments share
    // a joint, and push_unique keeps the face from being listed there twice.
    for (int32_t q : fragments) {
        const int32_t e = map.at(sheet, std::abs(q));
        if (!e) continue;
        Edge& E = *T.edges[e];
        E.faces.push_unique(f);
        T.joints[E.j1]->faces.push_unique(f);
        T.joints[E.j2]->faces.push_unique(f);
    }
}

bool DomainSpec::same_edge(const Domain& D1, int32_t a, int32_t b, const Domain& D2, int32_t c,
                           int32_t d) const {
    const int32_t lower = edge_from(D1, a, b), upper = edge_from(D2, c, d);
    if (!lower || !upper) return false;
    const int32_t merge = D2.edges[upper]->merge;
    // Zero means no merge reference. Without the first test it would equal the zero the map gives
    // for a lower edge that has no 3-D edge.
    return merge > 0 && merge == sheetedgemap.at(D1.sheet_number, lower);
}

// Needs volume_domain and the joint and edge maps of sheets L and L+1 to be filled. Vertical edges
// are made before the faces, whose loops use them through vedge, and find_bricks(L) later searches
// the faces made here.
void DomainSpec::sidewalls(int32_t L, Modifier& analyzer) {
    TRACE("DomainSpec::sidewalls");
    Domain& T = *volume_domain;
    const Domain& D1 = *sheet_domains[L];
    const Domain& D2 = *sheet_domains[L + 1];
    Domain& Y = *layer_domains[L];
    PDEData* run = problem();
    const CoordMetric* metric = run ? &run->metric : nullptr;
    BCTagSets* sets = run && run->bc_table ? &run->bc_table->tags : nullptr;

    // Vertical edges.
    Y.vedge.create(Y.joints.count, Y.joints.count);
    Y.vface.create(Y.edges.count, Y.edges.count);
    for (int32_t j = 1; j <= Y.joints.count; ++j) {
        const Joint& J = *Y.joints[j];
        // An unmatched joint gives 0, which the maps turn into 0 again, so the test below drops it
        // together with joints where both sheets share one 3-D joint.
        const int32_t m1 = match_joint(D1.joints, J), m2 = match_joint(D2.joints, J);
        const int32_t u1 = sheetjointmap.at(L, m1), u2 = sheetjointmap.at(L + 1, m2);
        if (!u1 || !u2 || u1 == u2) continue;
        const Joint& A = *T.joints[u1];
        const Joint& B = *T.joints[u2];
        double z1 = A.position.z, z2 = B.position.z;
        // In an axial domain the native z is an angle. An upper sheet past the full turn is
        // compared one turn later: 6.0 below and 0.2 above gives 0.2 + 6.283 = 6.483, which is not
        // a crossing. Only the local copies change.
        if (axial) {
            z1 = A.own.z;
            z2 = B.own.z;
            if (z2 < z1) z2 += 2 * std::numbers::pi;
        }
        // If the user chooses to continue after this report, the vertical edge is still built.
        if (z2 < z1) cross_layers(L, A.position, "are crossed");
        const int32_t signed_edge =
            T.edges.make_vline_edge(u1, u2, T.tolerance, "", axial ? metric : nullptr);
        const int32_t v = std::abs(signed_edge);
        Edge& V = *T.edges[v];
        V.layer = L;
        T.joints[u1]->edges.insert_sorted(v);
        T.joints[u2]->edges.insert_sorted(v);
        const Joint& upper = *D2.joints[m2];
        V.add_pmaster(upper.pmaster1);
        V.add_pmaster(upper.pmaster2);
        if (global_spacing > 0) V.spaces.push_unique(global_spacing);
        // This is the straight distance between the two positions, also when the edge turns about
        // an axis. A min_spacing of zero or less counts as not yet set, so the first length
        // replaces it.
        const double length = std::hypot(A.position.x - B.position.x, A.position.y - B.position.y,
                                         A.position.z - B.position.z);
        if (length < T.min_spacing || T.min_spacing <= 0) T.min_spacing = length;
        Y.vedge[j] = v;
    }

    // Sidewall faces.
    edgefacemap.size_row(L, Y.edges.count);
    std::vector<int32_t> lower, upper;
    for (int32_t e = 1; e <= Y.edges.count; ++e) {
        Edge& E = *Y.edges[e];
        if (!E.is(edge_alive)) continue;
        if (!list_fragments(lower, D1, Y, e)) tracing_failed(L, L, e);
        if (!list_fragments(upper, D2, Y, e)) tracing_failed(L, L + 1, e);
        // Both chains hold at least one fragment here because tracing_failed does not return. The
        // first fragment of each decides whether the sheets share their 3-D edge.
        const int32_t c1 = sheetedgemap.at(L, std::abs(lower[0]));
        const int32_t c2 = sheetedgemap.at(L + 1, std::abs(upper[0]));
        if (c1 == c2) {
            // The wall is pinched away; its conditions go to the shared edge.
            if (sets && c1) T.edges[c1]->bcset = sets->combine(T.edges[c1]->bcset, E.bcset);
            continue;
        }
        const int32_t f = T.faces.add(face_sidewall);
        Face& F = *T.faces[f];
        F.curve = E.is(edge_curve) ? 1 : 0;
        F.layer = L;
        F.base = E.base.length ? E.base[1] : 0;
        F.pmaster = E.pmaster1;
        F.bloops.append(E.bloops);
        // Both sides stay 0 until find_bricks enters the regions next to the wall.
        F.lreg = F.rreg = 0;
        F.shape_function(E, analyzer);
        // Set again after shape_function, so the wall of a curved edge ends up marked as curved
        // whatever that call leaves in the flag.
        if (E.is(edge_curve)) F.curve = 1;
        const int32_t v1 = Y.vedge[E.j1], v2 = Y.vedge[E.j2];
        if (axial && v1 && v2) {
            // A wall whose vertical edges turn through an angle is the
            // surface of revolution of its edge: its function takes the
            // radius for the native radial coordinate (the second about x,
            // the first about y).
            const Edge& A = *T.edges[v1];
            const Edge& B = *T.edges[v2];
            const bool turns = T.joints[A.j1]->own.z != T.joints[A.j2]->own.z ||
                               T.joints[B.j1]->own.z != T.joints[B.j2]->own.z;
            if (turns) {
                F.axiface_function(metric && metric->system == 8 ? 2 : 1, analyzer);
                F.curve = 1;
            }
        }
        if (global_spacing > 0) F.fspaces.push_unique(global_spacing);
        add_spaces(F.fspaces, entry(layerspaces, L));
        for (int q = 1; q <= E.base.length; ++q)
            add_spaces(F.fspaces, entry(layeredgespaces, L, E.base[q]));
        Y.vface[e] = f;
        F.bcset = E.bcset;
        face_tags(T, lower, sheetedgemap, L, f);
        face_tags(T, upper, sheetedgemap, L + 1, f);
        edgefacemap.set(L, e, f);
        // A zero here means the sheets meet at that end, so the wall has no vertical edge there
        // and its loop closes directly from one chain to the other.
        for (int32_t v : {v1, v2}) {
            if (v) T.edges[v]->faces.push_unique(f);
        }

        // Its loop: along the lower chain, up at the second joint, back along
        // the upper chain and down at the first joint.
        const int32_t l = T.loops.new_loop();
        Loop& W = *T.loops[l];
        W.layer = L;
        // The map gives an unsigned 3-D number, so the fragment's sign is put back: fragment -6
        // mapped to edge 15 enters the loop as -15.
        for (int32_t q : lower) {
            const int32_t n = sheetedgemap.at(L, std::abs(q));
            W.edges.push(q < 0 ? -n : n);
        }
        if (v2) W.edges.push(v2);
        // Walking back reverses both the order and the signs. An upper chain {4, -6} mapped to
        // edges 21 and 22 adds 22 and then -21.
        for (auto it = upper.rbegin(); it != upper.rend(); ++it) {
            const int32_t n = sheetedgemap.at(L + 1, std::abs(*it));
            W.edges.push(*it < 0 ? n : -n);
        }
        if (v1) W.edges.push(-v1);
        F.loops.push(l);
    }
}

// Works in three steps: the 3-D regions are created and entered in layeregmap, face_patches ties
// them to the two sheets, and the walls are then given their side regions. The later steps find
// the regions through that map, and the walls must already exist from sidewalls(L).
void DomainSpec::find_bricks(int32_t L) {
    TRACE("DomainSpec::find_bricks");
    Domain& T = *volume_domain;
    const Domain& D1 = *sheet_domains[L];
    const Domain& D2 = *sheet_domains[L + 1];
    Domain& Y = *layer_domains[L];
    PDEData* run = problem();

    layeregmap.size_row(L, Y.regions.count);
    for (int32_t r = 1; r <= Y.regions.count; ++r) {
        Region& R = *Y.regions[r];
        if (R.kind != includereg) continue;
        const int32_t n = T.regions.add(includereg, R.base, L);
        Region& N = *T.regions[n];
        N.name.assign(region_name(R.base));
        N.tag = R.tag;
        const std::vector<int32_t>* voids = entry(void_regions, L);
        bool empty = false;
        if (voids) {
            for (int32_t v : *voids) empty = empty || v == R.base;
        }
        // A void region still gets a number and a map entry and lists its faces, but the faces do
        // not name it as a side region.
        if (empty) {
            N.layervoid = R.layervoid = 1;
            N.kind = voidreg;
        }
        // A sheet face has the layer below on its lreg side and the layer above on its rreg side.
        // Brick 5 between faces 3 and 8 lists -3 and 8, while face 3 gets rreg 5 and face 8 gets
        // lreg 5.
        if (const int32_t f = sheetfacemap.at(L, match_region(D1.regions, R))) {
            N.faces.push_unique(-f);
            if (!empty) T.faces[f]->rreg = n;
        }
        if (const int32_t f = sheetfacemap.at(L + 1, match_region(D2.regions, R))) {
            N.faces.push_unique(f);
            if (!empty) T.faces[f]->lreg = n;
        }
        if (global_spacing > 0) N.spaces.push_unique(global_spacing);
        add_spaces(N.spaces, entry(layerspaces, L));
        if (R.base >= 1 && R.base <= regions.count) N.spaces.merge(regions[R.base]->spaces);
        add_spaces(N.spaces, entry(layerregspaces, L, R.base));
        if (run && run->region_mesh_control) {
            N.split = flag_of(layerregsplit, L, R.base);
            N.swap = flag_of(layerregswap, L, R.base);
            N.insert = flag_of(layerreginsert, L, R.base);
            N.purge = flag_of(layerregpurge, L, R.base);
            N.recenter = flag_of(layerregrecenter, L, R.base);
        }
        // Regions that are not included keep 0 in the map, and the steps below skip them on that
        // value.
        layeregmap.set(L, r, n);
    }

    face_patches(L, L);
    face_patches(L + 1, L);

    for (int32_t e = 1; e <= Y.edges.count; ++e) {
        const Edge& E = *Y.edges[e];
        if (!E.is(edge_alive)) continue;
        const int32_t a1 = match_joint(D1.joints, *Y.joints[E.j1]);
        const int32_t b1 = match_joint(D1.joints, *Y.joints[E.j2]);
        const int32_t c2 = match_joint(D2.joints, *Y.joints[E.j1]);
        const int32_t d2 = match_joint(D2.joints, *Y.joints[E.j2]);
        // Where both sheets share the edge there is no wall to look for.
        if (same_edge(D1, a1, b1, D2, c2, d2)) continue;
        const int32_t corners[4] = {sheetjointmap.at(L, a1), sheetjointmap.at(L, b1),
                                    sheetjointmap.at(L + 1, c2), sheetjointmap.at(L + 1, d2)};
        int32_t wall = 0;
        // The wall is recognised by its corners: the first sidewall of this layer whose loop has
        // an edge ending at each of the four joints. Where the sheets meet at one end, two corners
        // are the same joint and it is simply tested twice.
        for (int32_t f = 1; f <= T.faces.count && !wall; ++f) {
            const Face& F = *T.faces[f];
            if (F.kind != face_sidewall || F.layer != L) continue;
            // The corner test reads the first loop only, so a wall with any other number of loops
            // is an error.
            if (F.loops.length != 1) Exec_Error("Multi-loop Sidewall");
            const LVector& es = T.loops[F.loops[1]]->edges;
            bool all = true;
            for (int32_t c : corners) {
                bool touched = false;
                for (int q = 1; q <= es.length && !touched; ++q) {
                    const Edge& W = *T.edges[std::abs(es[q])];
                    touched = W.j1 == c || W.j2 == c;
                }
                all = all && touched;
            }
            if (all) wall = f;
        }
        if (!wall) continue;
        Face& F = *T.faces[wall];
        // The left region lists the wall with a plus and becomes its lreg, the right one with a
        // minus as rreg. Beyond the outer boundary or beside an excluded region the map gives 0
        // and that side is skipped.
        for (auto [side, sign] : {std::pair{E.left_region, 1}, {E.right_region, -1}}) {
            const int32_t n = layeregmap.at(L, side);
            if (!n) continue;
            Region& N = *T.regions[n];
            N.faces.push_unique(sign * wall);
            // A void region keeps the wall in its own list, but the wall's side entry is not set
            // to it.
            if (N.kind != voidreg) (sign > 0 ? F.lreg : F.rreg) = n;
            for (int32_t c : corners) {
                if (c) T.joints[c]->regions.push_unique(n);
            }
            F.fspaces.merge(N.spaces);
        }
    }
}

// Here s is L or L+1. Neighbours are found by geometry: a point slightly beside the middle of each
// boundary edge is located in both the sheet and the layer domain, which also pairs regions that
// match_region does not.
void DomainSpec::face_patches(int32_t s, int32_t L) {
    Domain& T = *volume_domain;
    const Domain& D = *sheet_domains[s];
    const Domain& Y = *layer_domains[L];
    for (int32_t r = 1; r <= D.regions.count; ++r) {
        const int32_t f = sheetfacemap.at(s, r);
        if (!f) continue;
        const LVector& loops_of = D.regions[r]->loops;
        for (int q = 1; q <= loops_of.length; ++q) {
            const int32_t l = loops_of[q];
            if (l < 1 || l > D.loops.count) continue;
            const LVector& es = D.loops[l]->edges;
            for (int i = 1; i <= es.length; ++i) {
                Edge& E = *D.edges[std::abs(es[i])];
                const double len = E.length;
                // Written as a negated test so that a NaN length is skipped as well as a zero one.
                if (!(len > 0)) continue;
                DPoint2 m{0, 0}, p{0, 0}, n{0, 0};
                // The tangent comes from two points close to the middle: for length 10 they lie at
                // 4.99 and 5.01, and the probe then steps 0.01 sideways.
                E.point_at(len / 2, m);
                E.point_at(len / 2 - 0.001 * len, p);
                E.point_at(len / 2 + 0.001 * len, n);
                double tx = n.x - p.x, ty = n.y - p.y;
                const double t = std::hypot(tx, ty);
                if (!(t > 0)) continue;
                tx /= t;
                ty /= t;
                const double step = 0.001 * len;
                for (int side : {1, -1}) {
                    // Side 1 is to the left of the edge's direction, side -1 to the right: a
                    // tangent of (1, 0) moves the point to +y and then to -y.
                    const DPoint3 P{m.x - side * ty * step, m.y + side * tx * step, 0};
                    // Only the side that lies in region r counts, so the edge's sign in the loop
                    // is not needed.
                    if (D.find_region(P) != r) continue;
                    const int32_t n3 = layeregmap.at(L, Y.find_region(P));
                    if (!n3 || T.regions[n3]->kind != includereg) continue;
                    const int32_t ends[2] = {sheetjointmap.at(s, E.j1), sheetjointmap.at(s, E.j2)};
                    for (int32_t j : ends) {
                        if (!j) continue;
                        T.joints[j]->regions.push_unique(n3);
                        T.joints[j]->faces.push_unique(f);
                    }
                    Region& N = *T.regions[n3];
                    Face& F = *T.faces[f];
                    // Same signs as in find_bricks: the lower sheet's face has this region above
                    // it, the upper sheet's face has it below.
                    if (s == L) {
                        N.faces.push_unique(-f);
                        F.rreg = n3;
                    } else {
                        N.faces.push_unique(f);
                        F.lreg = n3;
                    }
                }
            }
        }
    }
}
