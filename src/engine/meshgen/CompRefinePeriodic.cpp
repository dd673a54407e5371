// Splits across periodic boundaries: the image of a split side or leg is
// split too and the new halves are linked across the boundary; and the
// swap of 2-D periodic sides whose opposite angle became obtuse.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "containers/DMatrix.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Periodic.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "meshgen/CompRefine.h"
#include "meshgen/CoreRefine.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

namespace {

// Carries splits and side swaps across periodic boundaries, where a neighbour is stored as the
// negated number of the cell on the far side. Splits leave records in the mesh's split list; image
// nodes are found by position, the image is split in turn, and the new halves named by the two
// front records are linked. In 3-D this recurs for images of images. A separate 2-D walk finds
// obtuse triangles on the first edge of each periodic pair and moves them across, which makes two
// interior sides into periodic pairs. Neighbour, side and image tables have to change together.
inline int next3(int k) {
    return k % 3 + 1;
}

/// The periodic record of a domain edge (2-D) or face (3-D), with the
/// direction of the map that carries it onto its partner: true for "Warp
/// To" (a master), false for "Warp From" (an image). 0 when none.
int periodic_of(const CompMesh& mesh, int id, bool& to_image) {
    // When 0 is returned, to_image is left as the caller set it, so callers give it a value first.
    // Sides without a boundary id pass 0 and end here.
    const Domain* d = mesh.domain;
    if (d == nullptr || id < 1) return 0;
    if (mesh.dim == 2 && id <= d->edges.count) {
        const Edge& e = *d->edges[id];
        // An entity marked as an image names its record directly. The pair lists are searched only
        // otherwise, and the lowest-numbered record that holds the id wins.
        if (e.pimage != 0 && e.pimage2 >= 1 && e.pimage2 <= d->periodics.count) {
            to_image = false;
            return e.pimage2;
        }
        for (int p = 1; p <= d->periodics.count; ++p) {
            const PairList& pairs = d->periodics[p]->edge_pairs;
            for (int k = 1; k <= pairs.count; ++k) {
                if (pairs[k].first == id || pairs[k].second == id) {
                    to_image = pairs[k].first == id;
                    return p;
                }
            }
        }
    }
    if (mesh.dim == 3 && id <= d->faces.count) {
        const Face& f = *d->faces[id];
        if (f.pimage != 0 && f.pimage2 >= 1 && f.pimage2 <= d->periodics.count) {
            to_image = false;
            return f.pimage2;
        }
        for (int p = 1; p <= d->periodics.count; ++p) {
            const PairList& pairs = d->periodics[p]->face_pairs;
            for (int k = 1; k <= pairs.count; ++k) {
                if (pairs[k].first == id || pairs[k].second == id) {
                    to_image = pairs[k].first == id;
                    return p;
                }
            }
        }
    }
    return 0;
}

/// Both orderings of a leg compare equal.
bool same_leg(int p, int q, int u, int v) {
    return (p == u && q == v) || (p == v && q == u);
}

// Makes two cell faces each other's periodic neighbour. For cells 12 and 40, the face of 12 stores
// -40 and the face of 40 stores -12; the side records then read (12, -40) and (40, -12), the form
// that reconnect_2d_periodics checks.
void link_images(CompMesh& mesh, int c1, int f1, int c2, int f2) {
    mesh.nabor(c1, f1) = -c2;
    mesh.nabor(c2, f2) = -c1;
    if (!mesh.validsides) return;
    const int s1 = mesh.sidix(c1, f1), s2 = mesh.sidix(c2, f2);
    if (s1 <= 0 || s2 <= 0) return;
    mesh.sidecells(s1, 1) = c1;
    mesh.sidecells(s1, 2) = -c2;
    mesh.sidecells(s2, 1) = c2;
    mesh.sidecells(s2, 2) = -c1;
    // The image table is written only when it already covers both side numbers; it is not grown
    // here.
    if (mesh.boundaryimages && mesh.sideimage.length >= std::max(s1, s2)) {
        mesh.sideimage[s1] = s2;
        mesh.sideimage[s2] = s1;
    }
}

}  // namespace

// Finds the nodes on the far side that correspond to p and q by mapping their positions through
// the periodic transformation and comparing coordinates. On failure one of the two outputs may
// still be set, so callers go by the return value.
bool CompRefine::match_image_split(CompMesh& mesh, int cell, int face, int p, int q, int& pimage,
                                   int& qimage, int& pair) {
    pimage = qimage = pair = 0;
    if (cell < 1 || face < 1) return false;
    // Only a negative neighbour is an image; an interior neighbour or an outer boundary gives a
    // value of 0 or less here and ends the match.
    const int image = -mesh.nabor(cell, face);
    if (image <= 0) return false;
    const int id =
        mesh.validsides && mesh.sidix(cell, face) > 0 ? mesh.sbdid[mesh.sidix(cell, face)] : 0;
    bool to_image = true;
    const int record = periodic_of(mesh, id, to_image);
    const double fuzz = mesh.domain != nullptr ? mesh.domain->tolerance.fuzz : 1e-9;
    auto find = [&](int node) {
        // Without a periodic record the node's own position stays the target, and only the fuzz
        // applies as tolerance.
        DPoint3 target = mesh.pos[node];
        double tolerance = fuzz;
        if (record > 0) {
            const Periodic& r = *mesh.domain->periodics[record];
            (to_image ? r.warp_to : r.warp_from).apply(target, mesh.pos[node]);
            // The record's tolerance can widen the match but not narrow it below the domain's
            // fuzz.
            tolerance = std::max(r.tolerance, fuzz);
        }
        // The image cell, then its neighbours: an image leg split already
        // keeps one end in the cell across the cut.
        auto in_cell = [&](int c) {
            // The first node within the tolerance is taken, not the nearest, so the tolerance has
            // to stay below the node spacing.
            for (int k = 1; k <= mesh.nvert; ++k) {
                const int u = mesh.nodix(c, k);
                if (u > 0 && distance(mesh.pos[u], target) < tolerance) return u;
            }
            return 0;
        };
        if (const int u = in_cell(image)) return u;
        for (int k = 1; k <= mesh.nvert; ++k) {
            const int c = mesh.nabor(image, k);
            if (c <= 0) continue;
            if (const int u = in_cell(c)) return u;
        }
        return 0;
    };
    pimage = find(p);
    qimage = find(q);
    pair = record;
    return pimage > 0 && qimage > 0;
}

// Joins the new halves of a split and of its image split. Record 1 is the image's and record 2 the
// source's; entries correspond when their kept cells, cellA, already face each other across the
// boundary, and then the cellB halves are linked. Both records must have the same number of
// boundary sides.
void CompRefine::relink_image_split3(CompMesh& mesh, BoundarySplitList& list, int pair) {
    TraceScope trace("CompRefine::relink_image_split3", mesh.ThreadIndex);
    const BoundarySplit& r1 = list[1];
    const BoundarySplit& r2 = list[2];
    if (r1.nsides != r2.nsides) Exec_Error("Unmatchable Split Image");
    auto on_pair = [&](int cell, int face) {
        // Without side tables the boundary id can't be looked up, so every entry is let through
        // and the neighbour test alone decides.
        if (!mesh.validsides) return true;
        const int s = mesh.sidix(cell, face);
        bool dir;
        return s > 0 && periodic_of(mesh, mesh.sbdid[s], dir) == pair;
    };
    for (int i = 0; i < r1.nsides; ++i) {
        if (!on_pair(r1.cellA[i], r1.faceA[i])) continue;
        // The new half must hold the second axis node as its first node; any other order means the
        // record does not describe this split.
        if (mesh.nodix(r1.cellB[i], 1) != r1.axis[1]) Exec_Error("Btrace axis nodes disagree!");
        for (int j = 0; j < r2.nsides; ++j) {
            if (!on_pair(r2.cellA[j], r2.faceA[j])) continue;
            if (mesh.nabor(r1.cellA[i], r1.faceA[i]) != -r2.cellA[j]) continue;
            link_images(mesh, r1.cellB[i], r1.faceB[i], r2.cellB[j], r2.faceB[j]);
        }
    }
}

// Splits the images of the leg recorded in front of the split list, then calls itself for the
// record each image split leaves there. The recursion stops along a branch when no image is found,
// when the leg is its own image, or when the image leg has been split already.
void CompRefine_3d::subdivide_image3(CompMesh& mesh, CellEnvironment& environment) {
    (void)environment;
    BoundarySplitList& list = mesh.splitlist;
    if (list[1].nsides == 0) return;
    TraceScope trace("CompRefine_3d::subdivide_image3", mesh.ThreadIndex);
    // Counts the nesting of image splits. The early return above comes before it, so each increase
    // is matched by the decrease at the end.
    ++mesh.imagedepth;
    // The record of this split; the image splits below put theirs in front.
    const BoundarySplit own = list[1];
    const int p = own.axis[0], q = own.axis[1];
    bool any_found = false;
    int last_pair = 0;
    for (int e = 0; e < own.nsides; ++e) {
        int pi = 0, qi = 0, pair = 0;
        if (!CompRefine::match_image_split(mesh, own.cellA[e], own.faceA[e], p, q, pi, qi, pair))
            continue;
        any_found = true;
        last_pair = pair;
        // The image may come back with its ends exchanged, so both orders count as the same leg.
        if (same_leg(p, q, pi, qi)) {
            // The leg is its own image: its two fan ends face each other.
            if (own.nsides == 2 && mesh.nabor(own.cellA[0], own.faceA[0]) == -own.cellA[1])
                link_images(mesh, own.cellB[0], own.faceB[0], own.cellB[1], own.faceB[1]);
            continue;
        }
        // An image already split (an image of an image, met again through
        // another face) shares no cell: only the halves there are linked.
        // The image's kept cell faces this entry's kept cell; its new half
        // lies across its cut face and still names that cell.
        LVector common;
        // No cell holds both ends of a leg once it is split, so an empty result means the image
        // has been dealt with.
        if (mesh.common_cells(common, pi, qi) == 0) {
            const int kept = -mesh.nabor(own.cellA[e], own.faceA[e]);
            // Each lookup passes a 0 on to the next, so a miss anywhere skips the link. If cellA
            // faces cell 40 and pi is node 3 of 40, the half is the neighbour of 40 across face 3,
            // since a face carries the number of the node opposite it.
            const int at = kept > 0 ? mesh.node_index(kept, pi) : 0;
            const int half = at > 0 ? mesh.nabor(kept, at) : 0;
            const int face = half > 0 ? mesh.nabor_index(half, -own.cellA[e]) : 0;
            if (face > 0) link_images(mesh, own.cellB[e], own.faceB[e], half, face);
            continue;
        }
        list.open_record();
        // Written back in second place because the recursion for an earlier entry may have left
        // other records there, and the relinking reads the source split from position 2.
        list[2] = own;
        list[2].Pindex = static_cast<uint8_t>(pair);
        CellEnvironment& env = CoreRefine::push_splitnest(mesh, 0);
        const int n = CoreRefine::split_leg_ring3(mesh, pi, qi, env);
        if (n > 0) {
            // Has to come before the recursion, which opens further records and so moves this pair
            // of records away from positions 1 and 2.
            CompRefine::relink_image_split3(mesh, list, pair);
            subdivide_image3(mesh, env);
        }
        // Pops the environment whether or not a ring was split, so pushes and pops stay balanced.
        CoreRefine::pop_splitnest(mesh);
    }
    if (!any_found && mesh.imagedepth == 4) {
        list.rotate(4);
        CompRefine::relink_image_split3(mesh, list, last_pair);
    }
    --mesh.imagedepth;
}

// Links the halves after a 2-D split on a periodic side and its image. The newest record is the
// image's, the second the original's; with fewer than two usable records nothing is done. Both are
// copied, so the later refinement cannot alter them while they are in use.
void CompRefine_2d::fix_split2_periodic(CompMesh& mesh) {
    TraceScope trace("CompRefine_2d::fix_split2_periodic", mesh.ThreadIndex);
    BoundarySplitList& list = mesh.splitlist;
    if (list.count < 2 || list[1].nsides < 1 || list[2].nsides < 1) return;
    const BoundarySplit image = list[1], split = list[2];
    const int A1 = image.cellA[0], fA1 = image.faceA[0];
    const int B1 = image.cellB[0], fB1 = image.faceB[0];
    const int a = split.cellA[0], fa = split.faceA[0];
    const int B = split.cellB[0], fB = split.faceB[0];
    // The image boundary runs the other way: each half meets the
    // opposite-numbered half.
    link_images(mesh, A1, fA1, B, fB);
    link_images(mesh, B1, fB1, a, fa);
    // A sliver on the image side is refined once more.
    auto xy = [&](int n) { return DPoint2{mesh.pos[n].x, mesh.pos[n].y}; };
    auto shape_of = [&](int c) {
        TriShape t;
        TriShape::evaluate(t, xy(mesh.nodix(c, 1)), xy(mesh.nodix(c, 2)), xy(mesh.nodix(c, 3)));
        return t;
    };
    const TriShape ta = shape_of(A1), tb = shape_of(B1);
    // The ratio is the shape measure from TriShape; halves up to 5 are left as they are, and when
    // both are equally bad the kept half is chosen.
    if (std::max(ta.ratio, tb.ratio) <= 5) return;
    const int worse = ta.ratio >= tb.ratio ? A1 : B1;
    // The node two steps on from the boundary side's number: for side 2 that is node 1. Sides are
    // numbered by their opposite node, so index at below is also the side of the worse half that
    // faces this node.
    const int newnode = mesh.nodix(A1, next3(next3(fA1)));
    const int at = mesh.node_index(worse, newnode);
    if (at > 0 && mesh.validsides) {
        const int s = mesh.sidix(worse, at);
        // If that opposite side is itself a JBC or PBC side, the extra refinement is given up.
        if (s > 0 && (mesh.sideflags[s] & (SideFlags::JBC | SideFlags::PBC))) return;
    }
    CoreRefine::refine_cell2(mesh, worse, false);
}

void CompRefine::reconnect_periodics(CompMesh& mesh) {
    if (mesh.dim == 2) CompRefine_2d::reconnect_2d_periodics(mesh);
}

// Walks the live sides of the first edge of each pair and moves a triangle across when its
// periodic side is its longest and the angle opposite is clearly obtuse. Needs a domain and side
// tables; the node and side lists of the edges are built only when empty.
void CompRefine_2d::reconnect_2d_periodics(CompMesh& mesh) {
    TraceScope trace("CompRefine_2d::reconnect_2d_periodics", mesh.ThreadIndex);
    if (mesh.domain == nullptr || !mesh.validsides) return;
    const Domain& d = *mesh.domain;
    if (d.periodics.count == 0) return;
    if (mesh.enodelist.count == 0) mesh.build_enodelist();
    if (mesh.esidelist.count == 0) mesh.build_esidelist(0);
    for (int p = 1; p <= d.periodics.count; ++p) {
        const PairList& pairs = d.periodics[p]->edge_pairs;
        for (int k = 1; k <= pairs.count; ++k) {
            const int edge = pairs[k].first;
            if (edge < 1 || edge > mesh.esidelist.count) continue;
            // A copy: relinking changes the sides along the edge.
            LVector sides;
            sides = mesh.esidelist[edge];
            for (int i = 1; i <= sides.length; ++i) {
                const int s = sides[i];
                // A side in the copied list may have been deleted by an earlier relink in this
                // same loop.
                if (s <= 0 || !(mesh.sideflags[s] & SideFlags::LIVE)) continue;
                const int t = s <= mesh.sideimage.length ? mesh.sideimage[s] : 0;
                if (t <= 0) continue;
                const int c1 = mesh.sidecells(s, 1), c2 = mesh.sidecells(s, 2);
                const int i1 = mesh.sidecells(t, 1), i2 = mesh.sidecells(t, 2);
                // The two side records must mirror each other: if s holds (12, -40), its image t
                // has to hold (40, -12).
                if (c1 != -i2 || c2 != -i1) {
                    char* text = current_context()->buffer;
                    std::snprintf(text, ThreadContext::buffer_size,
                                  "PERIODIC MISMATCH(%d,%d)(%d,%d) IN RECONNECT_2D_PERIODICS", c1,
                                  i2, c2, i1);
                    Exec_Error(text);
                }
                if (c1 <= 0 || i1 <= 0) continue;
                const int ks = mesh.nabor_index(c1, -i1);
                // nabor_index gives one side facing the image cell; if that isn't s, the triangle
                // is passed over.
                if (ks == 0 || mesh.sidix(c1, ks) != s) continue;
                int longest = 0;
                // The stored circle data already holds the number of the longest side in its first
                // column; otherwise the shape is evaluated from the three nodes.
                if (CompRefine::circles_kept(mesh, c1) && mesh.circles.I >= c1) {
                    longest = static_cast<int>(mesh.circles(c1, 1));
                } else {
                    TriShape shape;
                    auto xy = [&](int n) { return DPoint2{mesh.pos[n].x, mesh.pos[n].y}; };
                    TriShape::evaluate(shape, xy(mesh.nodix(c1, 1)), xy(mesh.nodix(c1, 2)),
                                       xy(mesh.nodix(c1, 3)));
                    longest = shape.longest;
                }
                // An obtuse angle can only lie opposite the longest side, so other triangles are
                // dropped before any distance is computed.
                if (longest != ks) continue;
                const DPoint3& X = mesh.pos[mesh.nodix(c1, ks)];
                const DPoint3& P1 = mesh.pos[mesh.nodix(c1, next3(ks))];
                const DPoint3& P2 = mesh.pos[mesh.nodix(c1, next3(next3(ks)))];
                const double v = distance(P1, P2), tt = distance(X, P1), u = distance(X, P2);
                // Law of cosines for the angle at X. With both legs 1 and a base of 1.6 the cosine
                // is (1 + 1 - 2.56) / 2 = -0.28, and the triangle is moved; a base of 1.45 gives
                // -0.05 and it stays. The limit of -0.1 is about 95.7 degrees, so slightly obtuse
                // angles are left alone.
                const double cosine = (tt * tt + u * u - v * v) / (2 * tt * u);
                if (cosine < -0.1) {
                    const int m = mesh.nabor_index(i1, -c1);
                    if (m > 0) relink_2d_periodic(mesh, c1, ks, i1, m, p);
                }
            }
        }
    }
}

// Takes triangle a off its periodic side k and rebuilds it beyond the boundary, next to b, with a
// new node as the image of its apex. The old apex X stays in the mesh as a node of c and d, whose
// sides towards a become the new periodic boundary.
void CompRefine_2d::relink_2d_periodic(CompMesh& mesh, int a, int k, int b, int m, int pair) {
    TraceScope trace("CompRefine_2d::relink_2d_periodic", mesh.ThreadIndex);
    if (mesh.domain == nullptr || pair < 1 || pair > mesh.domain->periodics.count) return;
    const int k1 = next3(k), k2 = next3(k1);
    const int m1 = next3(m), m2 = next3(m1);
    const int c = mesh.nabor(a, k1), d = mesh.nabor(a, k2);
    // Only a triangle whose other two sides are interior can cross over.
    if (c <= 0 || d <= 0 || mesh.nabor(b, m) != -a) return;
    // Side k joins P1 and P2, and the image side joins Q1 and Q2 in the opposite direction, so P1
    // corresponds to Q2 and P2 to Q1.
    const int X = mesh.nodix(a, k), P1 = mesh.nodix(a, k1), P2 = mesh.nodix(a, k2);
    const int Q1 = mesh.nodix(b, m1), Q2 = mesh.nodix(b, m2);
    // The side the apex lies on decides the direction of the map.
    const int s = mesh.sidix(a, k);
    bool to_image = true;
    const int record = periodic_of(mesh, mesh.sbdid[s], to_image);
    const Periodic& r = *mesh.domain->periodics[record > 0 ? record : pair];
    DPoint3 image;
    (to_image ? r.warp_to : r.warp_from).apply(image, mesh.pos[X]);
    const int Xi = mesh.new_node(image, mesh.cellreg[a]);
    const int t = mesh.sidix(b, m);
    // Boundary ids and side numbers are read now, because the steps below clear the id of t,
    // delete s and give a new sides.
    const int imageid = mesh.sbdid[t], ownid = mesh.sbdid[s];
    const int old1 = mesh.sidix(a, k1), old2 = mesh.sidix(a, k2);

    // Coefficients of the apex carry to its image.
    if (!mesh.ucoflist.empty()) {
        for (int j = 1; j <= mesh.nodecoflist.count; ++j) {
            const int from = mesh.nodecoflist[j][X], to = mesh.nodecoflist[j][Xi];
            // An index of 0 or less means this node has no coefficient in that list.
            if (from <= 0 || to <= 0) continue;
            for (DVector* v : mesh.ucoflist) {
                if (v != nullptr && v->length >= std::max(from, to)) (*v)[to] = (*v)[from];
            }
        }
    }

    // a moves across: (X', Q2, Q1) beside b.
    for (int n : {X, P1, P2}) mesh.remove_nodecell(n, a);
    // Each corner of a takes the image of its old node, so local sides k1 and k2 keep facing c and
    // d. The pair Q2, Q1 runs against b's own order, as a side shared by two triangles of the same
    // orientation must.
    mesh.nodix(a, k) = Xi;
    mesh.nodix(a, k1) = Q2;
    mesh.nodix(a, k2) = Q1;
    mesh.nodecells[Xi].length = 0;
    for (int n : {Xi, Q1, Q2}) mesh.new_nodecell(n, a);
    mesh.nabor(a, k) = b;
    mesh.nabor(b, m) = a;
    // The signs change places: a and b become plain neighbours, while a now meets c and d only
    // across the boundary.
    mesh.replace_nabor(c, a, -a);
    mesh.replace_nabor(d, a, -a);
    mesh.nabor(a, k1) = -c;
    mesh.nabor(a, k2) = -d;

    // b's periodic side becomes interior; a's old periodic side goes.
    mesh.sidix(a, k) = t;
    mesh.sidecells(t, 1) = b;
    mesh.sidecells(t, 2) = a;
    mesh.sidekind[t] = static_cast<uint8_t>(EntityKind::Interior);
    mesh.sbdid[t] = 0;
    mesh.sideflags[t] &= static_cast<uint8_t>(~SideFlags::PBC);
    if (mesh.sideimage.length >= t) mesh.sideimage[t] = 0;
    if (mesh.sideimage.length >= s) mesh.sideimage[s] = 0;
    // Deleted last, once a's slot k points to t and the boundary id of s has been saved.
    mesh.delete_side(s);

    // The sides a gives up stay with its old neighbours as periodic sides,
    // each the image of the new side of a that replaced it.
    auto replace = [&](int old, int local, int other, int id_old, int id_new) {
        // The old side keeps its number and stays with the neighbour; a gets a new side as its
        // image.
        const int side = mesh.new_side(a, -other);
        mesh.sidix(a, local) = side;
        mesh.sidekind[side] = static_cast<uint8_t>(EntityKind::Edge);
        // Has to precede the assignment of id_old to the old side below; otherwise the new side
        // would inherit that id in place of id_new.
        mesh.sbdid[side] = mesh.sbdid[old] != 0 ? mesh.sbdid[old] : id_new;
        mesh.sideflags[side] = static_cast<uint8_t>(SideFlags::LIVE | SideFlags::PBC |
                                                    (mesh.sideflags[old] & SideFlags::WARPED));
        if (mesh.bulge.length >= side && mesh.bulge.length >= old)
            mesh.bulge[side] = mesh.bulge[old];
        mesh.sidecells(old, 1) = other;
        mesh.sidecells(old, 2) = -a;
        mesh.sidekind[old] = static_cast<uint8_t>(EntityKind::Edge);
        if (mesh.sbdid[old] == 0) mesh.sbdid[old] = id_old;
        mesh.sideflags[old] |= SideFlags::PBC;
        if (mesh.boundaryimages) {
            // The side just created may lie beyond the end of the image table, so it is grown
            // first.
            if (mesh.sideimage.length < mesh.nsides)
                mesh.sideimage.resize(mesh.nsides, mesh.sidemax);
            mesh.sideimage[side] = old;
            mesh.sideimage[old] = side;
        }
        if (mesh.validsiderefs) {
            const int ref = mesh.srefnode[old];
            // The reference node is replaced by its counterpart across the boundary; a reference
            // that is none of the three old corners falls back to the new apex.
            mesh.srefnode[side] = ref == X ? Xi : ref == P1 ? Q2 : ref == P2 ? Q1 : Xi;
        }
        // Side coefficients carry too.
        if (!mesh.ucoflist.empty()) {
            for (int j = 1; j <= mesh.sidecoflist.count; ++j) {
                const int from = mesh.sidecoflist[j][old], to = mesh.sidecoflist[j][side];
                if (from <= 0 || to <= 0) continue;
                for (DVector* v : mesh.ucoflist) {
                    if (v != nullptr && v->length >= std::max(from, to)) (*v)[to] = (*v)[from];
                }
            }
        }
    };
    // The sides left with c and d take over the boundary id of a's former side, and a's new sides
    // that of the image boundary.
    replace(old1, k1, c, ownid, imageid);
    replace(old2, k2, d, ownid, imageid);
    // Runs after both replacements, on the four triangles whose sides have changed kind.
    CoreRefine::fix_bflag2(mesh, a);
    CoreRefine::fix_bflag2(mesh, b);
    CoreRefine::fix_bflag2(mesh, c);
    CoreRefine::fix_bflag2(mesh, d);
    if (mesh.reconnect_on) {
        BorrowedEvaluator evaluator(mesh.ThreadIndex);
        // Only a needs new circle data, since b, c and d keep their nodes.
        CompRefine::cell_circles(mesh, a, *evaluator);
    }
}
