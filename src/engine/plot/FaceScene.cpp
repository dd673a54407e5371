/*
 * Holds a scene of flat and quadratic triangles and paints it from back to front, so nearer faces
 * cover farther ones. Nodes, mid-nodes and faces are added first and refer to each other by
 * 1-based index, with 0 for no mid-node. build then computes the normals and finds which edges
 * really bend. draw takes the eye point from the drawing, has project fill the projected points,
 * depths, turned flags and silhouette splits, and only then calls draw_faces, which sorts and
 * fills from those arrays. After a change to nodes or faces, build and then draw must run again.
 */
#include "plot/FaceScene.h"

#include <cmath>

#include "containers/IntVectorOps.h"
#include "host/GlobalData.h"
#include "domain/DrawingTarget.h"
#include "plot/ViewPoint.h"
#include "runtime/Log.h"
#include "toolkit/geom.h"

namespace {

DPoint3 sub(const DPoint3& a, const DPoint3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
DPoint3 cross(const DPoint3& a, const DPoint3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const DPoint3& a, const DPoint3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
DPoint3 unit(const DPoint3& a) {
    const double n = std::sqrt(dot(a, a));
    // A zero vector comes back unchanged instead of being divided by zero, so a triangle with no
    // area gets a zero normal.
    return n > 0 ? DPoint3{a.x / n, a.y / n, a.z / n} : a;
}
/// 4 m - 3 p - q: the tangent of a quadratic edge p..q through m at p.
DPoint3 tangent(const DPoint3& p, const DPoint3& m, const DPoint3& q) {
    // With m exactly midway this reduces to q - p: p = 0, m = 1, q = 2 gives 4 - 0 - 2 = 2. The
    // length is not normalized.
    return {4 * m.x - 3 * p.x - q.x, 4 * m.y - 3 * p.y - q.y, 4 * m.z - 3 * p.z - q.z};
}
// Positive when v lies counterclockwise from u, zero when they are parallel; the size is twice the
// area of the triangle they span.
double cross2(const DPoint2& u, const DPoint2& v) {
    return u.x * v.y - u.y * v.x;
}

/// The quadratic triangle of corners P and mid-nodes M (M[k] opposite P[k]).
template <class Point>
Point quadratic(const Point P[3], const Point M[3], double L1, double L2, double L3) {
    // Each weight is 1 at its own node and 0 at the other five. L = (0.5, 0.5, 0) makes the last
    // weight 4 * 0.5 * 0.5 = 1 and the rest 0, which gives M[2], the mid-node between corners 0
    // and 1.
    const double w[6] = {L1 * (2 * L1 - 1), L2 * (2 * L2 - 1), L3 * (2 * L3 - 1),
                         4 * L2 * L3,       4 * L1 * L3,       4 * L1 * L2};
    const Point* q[6] = {&P[0], &P[1], &P[2], &M[0], &M[1], &M[2]};
    Point r{};
    for (int k = 0; k < 6; ++k) {
        r.x += w[k] * q[k]->x;
        r.y += w[k] * q[k]->y;
        // The size test drops this statement at compile time for DPoint2, so one template serves
        // both the scene and its projection.
        if constexpr (sizeof(Point) == sizeof(DPoint3)) r.z += w[k] * q[k]->z;
    }
    return r;
}

/// A point of the projected quadratic edge E(s) = P3 + s A + s^2 B.
DPoint2 edge_point(const DPoint2& p3, const DPoint2& A, const DPoint2& B, double s) {
    return {p3.x + s * A.x + s * s * B.x, p3.y + s * A.y + s * s * B.y};
}

/// 3 x 3 determinant.
double det3(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

bool timing() {
    return process_switches().timing.load(std::memory_order_relaxed);
}

}  // namespace

FaceScene::FaceScene() {
    for (int k = 0; k < 3; ++k) {
        normals[k].name = "FaceScene::normals";
        facenodes[k].name = "FaceScene::facenodes";
        facemids[k].name = "FaceScene::facemids";
        cornerdots[k].name = "FaceScene::cornerdots";
    }
    reset_box();
}

// Passes the current lengths back with new limits, so this changes the room and not the number of
// entries.
void FaceScene::reserve(int node_count, int face_count, int mid_count) {
    nodes.resize(nodes.length, node_count);
    midnodes.resize(midnodes.length, mid_count);
    midcurved.resize(midcurved.length, mid_count);
    for (int k = 0; k < 3; ++k) {
        normals[k].resize(normals[k].length, face_count);
        facenodes[k].resize(facenodes[k].length, face_count);
        facemids[k].resize(facemids[k].length, face_count);
    }
    facecurved.resize(facecurved.length, face_count);
    facecolor.resize(facecolor.length, face_count);
}

// Leaves box and the axis names alone; a caller who refills the scene with other geometry also
// needs reset_box, or the old extent stays in the box.
void FaceScene::clear() {
    nodes.resize(0, -1);
    midnodes.resize(0, -1);
    midcurved.resize(0, -1);
    for (int k = 0; k < 3; ++k) {
        normals[k].resize(0, -1);
        facenodes[k].resize(0, -1);
        facemids[k].resize(0, -1);
        cornerdots[k].resize(0, -1);
    }
    facecurved.resize(0, -1);
    facecolor.resize(0, -1);
    splitfaces.resize(0, -1);
    faceregions.resize(0, -1);
    colorlist.resize(0, -1);
}

void FaceScene::reset_box() {
    box.reset();
}

void FaceScene::set_box(double x0, double y0, double z0, double x1, double y1, double z1) {
    box.min = {x0, y0, z0};
    box.max = {x1, y1, z1};
    box.update();
}

void FaceScene::set_axis_names(const char* x, const char* y, const char* z) {
    // A null name becomes an empty string here, so draw can pass c_str() on without a check.
    axisnames[0].assign(x ? x : "");
    axisnames[1].assign(y ? y : "");
    axisnames[2].assign(z ? z : "");
}

int FaceScene::add_node(const DPoint3& p) {
    box.add_dpoint3(p);
    return nodes.push(p);
}

int FaceScene::add_mid_node(const DPoint3& p) {
    box.add_dpoint3(p);
    // Pushed in step with midnodes so that one index serves both. The flag stays 0 until build
    // measures the edge.
    midcurved.push(0);
    return midnodes.push(p);
}

int FaceScene::add_face(int a, int b, int c, int colour) {
    return add_curved_face(a, b, c, 0, 0, 0, colour);
}

// Mid-node ma lies opposite corner a, mb opposite b and mc opposite c. Only ma decides whether the
// face is curved, yet build looks up all three, so give either three mid-nodes or none. The
// normals are zero placeholders until build runs.
int FaceScene::add_curved_face(int a, int b, int c, int ma, int mb, int mc, int colour) {
    const int corners[3] = {a, b, c};
    const int mids[3] = {ma, mb, mc};
    for (int k = 0; k < 3; ++k) {
        facenodes[k].push(corners[k]);
        facemids[k].push(mids[k]);
        normals[k].push(DPoint3{0, 0, 0});
    }
    facecurved.push(ma > 0 ? 1 : 0);
    return facecolor.push(colour);
}

// Sets the normals and reduces facecurved to faces with at least one bent edge. That reduction is
// one way: a face flattened here, for instance with PLOTARCS off, is skipped by a later build and
// has to be added again to become curved.
void FaceScene::build() {
    const bool arcs = process_switches().PLOTARCS.load(std::memory_order_relaxed) != 0;
    BVector examined{"FaceScene::examined", ThreadIndex(-1)};
    examined.create(midnodes.length, midnodes.length);
    for (int f = 1; f <= face_count(); ++f) {
        const DPoint3& P1 = nodes[facenodes[0][f]];
        const DPoint3& P2 = nodes[facenodes[1][f]];
        const DPoint3& P3 = nodes[facenodes[2][f]];
        // A flat face uses only normals[0], whose direction follows the corner order. For a bent
        // face the loop below overwrites it with one normal per corner.
        normals[0][f] = unit(cross(sub(P2, P1), sub(P3, P1)));
        if (!facecurved[f]) continue;
        bool bent = false;
        for (int k = 0; k < 3; ++k) {
            const int m = facemids[k][f];
            // Neighbouring faces share mid-nodes, so examined lets the first face that meets one
            // settle its flag for the others.
            if (arcs && !examined[m]) {
                examined[m] = 1;
                // The edge opposite corner k.
                const DPoint3& a = nodes[facenodes[(k + 1) % 3][f]];
                const DPoint3& b = nodes[facenodes[(k + 2) % 3][f]];
                const DPoint3 mid{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
                const DPoint3 off = sub(midnodes[m], mid);
                const DPoint3 chord = sub(b, a);
                // Comparing squares avoids the roots: 1e-4 means an offset above 1% of the chord.
                // On a chord of length 2, a mid-node 0.03 off the middle bends the edge and one
                // 0.01 off does not.
                midcurved[m] = dot(off, off) > 1e-4 * dot(chord, chord) ? 1 : 0;
            }
            if (arcs && midcurved[m]) bent = true;
        }
        facecurved[f] = bent ? 1 : 0;
        if (!bent) continue;
        const DPoint3 P[3] = {P1, P2, P3};
        const DPoint3 M[3] = {midnodes[facemids[0][f]], midnodes[facemids[1][f]],
                              midnodes[facemids[2][f]]};
        for (int k = 0; k < 3; ++k) {
            const int i = (k + 1) % 3, j = (k + 2) % 3;
            // Along the edges k -> i (mid-node opposite j) and k -> j (opposite i).
            normals[k][f] = unit(cross(tangent(P[k], M[j], P[i]), tangent(P[k], M[i], P[j])));
        }
    }
}

// Needs projection, which project sets, and the drawing must still exist at that time. Smaller
// results are nearer the eye, as in_front assumes. at may be null when only the depth is wanted.
double FaceScene::depth_of(const DPoint3& p, DPoint2* at) const {
    double d = 0;
    const DPoint2 q = projection->project3(p, d);
    if (at) *at = q;
    return d;
}

DPoint3 FaceScene::point_on_face(int face, double L1, double L2, double L3) const {
    const DPoint3 P[3] = {nodes[facenodes[0][face]], nodes[facenodes[1][face]],
                          nodes[facenodes[2][face]]};
    // Flat faces must leave here, because their mid-node indices may be 0.
    if (!facecurved[face]) {
        return {L1 * P[0].x + L2 * P[1].x + L3 * P[2].x, L1 * P[0].y + L2 * P[1].y + L3 * P[2].y,
                L1 * P[0].z + L2 * P[1].z + L3 * P[2].z};
    }
    const DPoint3 M[3] = {midnodes[facemids[0][face]], midnodes[facemids[1][face]],
                          midnodes[facemids[2][face]]};
    return quadratic(P, M, L1, L2, L3);
}

// Finds the area coordinates of a projected point and returns the smallest, which is negative
// outside the face. For corners (0,0), (4,0), (0,4), the point (1,1) has det = 16 and L = (0.5,
// 0.25, 0.25), so the result is 0.25; the point (5,1) has L = (-0.5, 1.25, 0.25) and gives -0.5.
double FaceScene::locate_in_face(int face, const DPoint2& p, double L[3]) {
    const DPoint2 P[3] = {pnodes[facenodes[0][face]], pnodes[facenodes[1][face]],
                          pnodes[facenodes[2][face]]};
    const DPoint2 e1{P[1].x - P[0].x, P[1].y - P[0].y};
    const DPoint2 e2{P[2].x - P[0].x, P[2].y - P[0].y};
    const DPoint2 r{p.x - P[0].x, p.y - P[0].y};
    const double det = cross2(e1, e2);
    // A face seen exactly edge-on has no projected area; -1 makes callers treat the point as
    // outside.
    if (det == 0) {
        L[0] = L[1] = L[2] = -1;
        return -1;
    }
    L[1] = cross2(r, e2) / det;
    L[2] = cross2(e1, r) / det;
    L[0] = 1 - L[1] - L[2];
    if (facecurved[face]) {
        const DPoint2 M[3] = {pmids[facemids[0][face]], pmids[facemids[1][face]],
                              pmids[facemids[2][face]]};
        // The straight-sided solution is the starting guess for three Newton steps on the curved
        // face. The third equation holds the sum of the coordinates at 1.
        for (int step = 0; step < 3; ++step) {
            const DPoint2 f = quadratic(P, M, L[0], L[1], L[2]);
            const double res[3] = {f.x - p.x, f.y - p.y, L[0] + L[1] + L[2] - 1};
            // Derivatives of the quadratic triangle by L1, L2, L3.
            const DPoint2 d[3] = {
                {(4 * L[0] - 1) * P[0].x + 4 * L[2] * M[1].x + 4 * L[1] * M[2].x,
                 (4 * L[0] - 1) * P[0].y + 4 * L[2] * M[1].y + 4 * L[1] * M[2].y},
                {(4 * L[1] - 1) * P[1].x + 4 * L[2] * M[0].x + 4 * L[0] * M[2].x,
                 (4 * L[1] - 1) * P[1].y + 4 * L[2] * M[0].y + 4 * L[0] * M[2].y},
                {(4 * L[2] - 1) * P[2].x + 4 * L[1] * M[0].x + 4 * L[0] * M[1].x,
                 (4 * L[2] - 1) * P[2].y + 4 * L[1] * M[0].y + 4 * L[0] * M[1].y}};
            for (int k = 0; k < 3; ++k) {
                newton[0][k] = d[k].x;
                newton[1][k] = d[k].y;
                newton[2][k] = 1;
            }
            const double D = det3(newton);
            // A singular matrix ends the refinement and keeps the coordinates reached so far.
            if (D == 0) break;
            double delta[3];
            for (int k = 0; k < 3; ++k) {
                double m[3][3];
                for (int i = 0; i < 3; ++i) {
                    // Cramer's rule: column k gives way to the negated residual, and the ratio of
                    // determinants is the step for coordinate k.
                    for (int j = 0; j < 3; ++j) m[i][j] = j == k ? -res[i] : newton[i][j];
                }
                delta[k] = det3(m) / D;
            }
            for (int k = 0; k < 3; ++k) L[k] += delta[k];
        }
    }
    return std::fmin(L[0], std::fmin(L[1], L[2]));
}

// Rebuilds everything that depends on the view, so it must run again whenever the eye, the
// drawing's view or the geometry changes. It reads eye, which draw sets beforehand.
void FaceScene::project(DrawingTarget& drawing) {
    projection = &drawing;
    const int n = face_count();
    splitfaces.resize(0, -1);
    splitpoints.resize(0, -1);
    splitmidpoints.resize(0, -1);
    for (int k = 0; k < 4; ++k) {
        splitcorners[k].resize(0, -1);
        splitedgemids[k].resize(0, -1);
    }
    // Entries are written only for faces that get split, and draw_faces reads 0 as unsplit, so
    // create has to deliver zeros.
    splitindex.create(n, n);
    turned.create(n, n);
    for (int k = 0; k < 3; ++k) cornerdots[k].create(n, n);
    pnodes.resize(nodes.length, nodes.length);
    depth.create(nodes.length, nodes.length);
    for (int v = 1; v <= nodes.length; ++v) depth[v] = depth_of(nodes[v], &pnodes[v]);
    pmids.resize(midnodes.length, midnodes.length);
    for (int m = 1; m <= midnodes.length; ++m) depth_of(midnodes[m], &pmids[m]);
    const DPoint3 E{eye[0], eye[1], eye[2]};
    for (int f = 1; f <= n; ++f) {
        if (!facecurved[f]) {
            const DPoint3& a = nodes[facenodes[0][f]];
            const DPoint3& b = nodes[facenodes[1][f]];
            const DPoint3& c = nodes[facenodes[2][f]];
            const DPoint3 centroid{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3,
                                   (a.z + b.z + c.z) / 3};
            // The cosine between the sight line and the normal. With the eye at (0,0,10), the
            // centroid at the origin and normal (0,0,1), the sight line is (0,0,-1) and cs = -1,
            // so the face counts as turned. The margin of 0.01 keeps faces seen almost edge-on.
            const double cs = dot(unit(sub(centroid, E)), normals[0][f]);
            cornerdots[0][f] = cs;
            turned[f] = cs < -0.01 ? 1 : 0;
            continue;
        }
        int positive = 0, negative = 0;
        bool facing = false;
        for (int k = 0; k < 3; ++k) {
            const double cs = dot(unit(sub(nodes[facenodes[k][f]], E)), normals[k][f]);
            cornerdots[k][f] = cs;
            if (cs > -0.01) facing = true;
            if (cs > 0) ++positive;
            if (cs < 0) ++negative;
        }
        // A curved face is turned only if none of its corners is above -0.01. Corners of both
        // signs mean the silhouette crosses it: cosines 0.3, 0.2, -0.4 split the face, while 0.3,
        // 0.1, 0 do not.
        turned[f] = facing ? 0 : 1;
        if (positive > 0 && negative > 0) splitindex[f] = split_silhouette(f, positive);
    }
}

// Cuts a curved face where its projection folds over and stores the part to be drawn, returning
// its 1-based record for splitindex. The caller guarantees at least one positive and one negative
// corner, so exactly one corner passes the test for the odd one.
int FaceScene::split_silhouette(int face, int front) {
    // The odd corner: the one facing away alone (front 1) or the one back corner.
    int odd = 0;
    for (int k = 0; k < 3; ++k) {
        const bool pos = cornerdots[k][face] > 0;
        if ((front == 1) == pos) odd = k;
    }
    // Turn the corners until the odd one is corner 3.
    int c[3], m[3];
    // A cyclic turn keeps the winding and leaves each mid-node opposite its corner. With odd = 0
    // the order becomes 1, 2, 0.
    for (int k = 0; k < 3; ++k) {
        c[k] = facenodes[(k + odd + 1) % 3][face];
        m[k] = facemids[(k + odd + 1) % 3][face];
    }
    const DPoint2 P[3] = {pnodes[c[0]], pnodes[c[1]], pnodes[c[2]]};
    const DPoint2 n{P[1].x - P[0].x, P[1].y - P[0].y};
    DPoint2 A[2], B[2];
    double t[2];
    for (int k = 0; k < 2; ++k) {
        // The edge 3 -> k bends through the mid-node opposite the other corner.
        const DPoint2& M = pmids[m[1 - k]];
        A[k] = {4 * M.x - 3 * P[2].x - P[k].x, 4 * M.y - 3 * P[2].y - P[k].y};
        B[k] = {2 * P[2].x + 2 * P[k].x - 4 * M.x, 2 * P[2].y + 2 * P[k].y - 4 * M.y};
        const double an = cross2(A[k], n), bn = cross2(B[k], n);
        double s = 0.5;
        if (bn != 0) {
            // The edge's direction A + 2 s B is parallel to the side between corners 1 and 2 where
            // its cross product with n vanishes. With an = -20 and bn = 16, s = 0.625.
            s = -0.5 * an / bn;
        } else if (an != 0) {
            s = an > 0 ? -1e300 : 1e300;  // the sign -0.5 an / 0 would take
        }
        // Keeps t within 0 to 1: a turning point before corner 3 falls back to the middle of the
        // edge, and one past the far corner stops there.
        if (s < 0) s = 0.5;
        if (s >= 1) s = 1;
        t[k] = s;
    }
    const DPoint2 E1 = edge_point(P[2], A[0], B[0], t[0]);
    const DPoint2 E2 = edge_point(P[2], A[1], B[1], t[1]);
    // The face point halfway between E1 and E2, in the turned corner order.
    const DPoint3 P3d[3] = {nodes[c[0]], nodes[c[1]], nodes[c[2]]};
    const DPoint3 M3d[3] = {midnodes[m[0]], midnodes[m[1]], midnodes[m[2]]};
    DPoint2 middle;
    // Evaluated on the face in space and then projected, so the cut follows the surface. With t =
    // 0.6 and 0.4 the coordinates are 0.3, 0.2 and 0.5.
    depth_of(quadratic(P3d, M3d, t[0] / 2, t[1] / 2, 1 - t[0] / 2 - t[1] / 2), &middle);
    const int record = splitfaces.push(face);
    auto corners = [&](std::initializer_list<DPoint2> points) {
        int k = 0;
        // Unused rows are padded with 0 to keep the four lists equally long; draw_faces tells a
        // three-cornered piece from a four-cornered one by the 0 in the last row.
        for (const DPoint2& p : points) splitcorners[k++].push(splitpoints.push(p));
        for (; k < 4; ++k) splitcorners[k].push(0);
    };
    auto bends = [&](std::initializer_list<DPoint2> points) {
        int k = 0;
        for (const DPoint2& p : points) splitedgemids[k++].push(splitmidpoints.push(p));
        for (; k < 4; ++k) splitedgemids[k].push(0);
    };
    if (front == 1) {
        corners({E1, E2, P[2]});
        bends({edge_point(P[2], A[1], B[1], t[1] / 2), edge_point(P[2], A[0], B[0], t[0] / 2),
               middle});
    } else {
        corners({P[0], P[1], E2, E1});
        // The parameter (1 + t) / 2 lies halfway between the cut and the far corner: a cut at t =
        // 0.6 puts the bend at 0.8.
        bends({edge_point(P[2], A[1], B[1], (1 + t[1]) / 2), middle,
               edge_point(P[2], A[0], B[0], (1 + t[0]) / 2), pmids[m[2]]});
    }
    return record;
}

// Tells whether a may stand before b in the front-to-back order. Disjoint boxes, or no common
// point found, answer true. Otherwise the first common point decides: a corner of b inside a, then
// a corner of a inside b, then a crossing of two edges.
bool FaceScene::in_front(int a, int b) {
    const DRect2& ba = facebox[a];
    const DRect2& bb = facebox[b];
    if (ba.xmax < bb.xmin || bb.xmax < ba.xmin || ba.ymax < bb.ymin || bb.ymax < ba.ymin) {
        return true;
    }
    auto corner_of = [&](int face, int v) {
        return facenodes[0][face] == v || facenodes[1][face] == v || facenodes[2][face] == v;
    };
    double L[3];
    for (int k = 0; k < 3; ++k) {
        const int v = facenodes[k][b];
        // A shared corner has the same depth on both faces and would settle nothing, so it is
        // skipped.
        if (corner_of(a, v) || locate_in_face(a, pnodes[v], L) < -0.01) continue;
        return depth_of(point_on_face(a, L[0], L[1], L[2])) < depth[v];
    }
    for (int k = 0; k < 3; ++k) {
        const int v = facenodes[k][a];
        if (corner_of(b, v) || locate_in_face(b, pnodes[v], L) < -0.01) continue;
        return depth[v] < depth_of(point_on_face(b, L[0], L[1], L[2]));
    }
    // Faces can overlap with no corner inside the other, like two crossed bars. Edges count as
    // straight chords here, and the depths are compared at the crossing.
    for (int i = 0; i < 3; ++i) {
        const int a1 = facenodes[i][a], a2 = facenodes[(i + 1) % 3][a];
        const DPoint2 &p1 = pnodes[a1], &p2 = pnodes[a2];
        const double la = std::hypot(p2.x - p1.x, p2.y - p1.y);
        if (la == 0) continue;
        for (int j = 0; j < 3; ++j) {
            const int b1 = facenodes[j][b], b2 = facenodes[(j + 1) % 3][b];
            const DPoint2 &q1 = pnodes[b1], &q2 = pnodes[b2];
            const double lb = std::hypot(q2.x - q1.x, q2.y - q1.y);
            DPoint2 x;
            if (lb == 0 || !geom::segments_intersect(p1, p2, q1, q2, x, 0.01)) continue;
            const double ta = std::hypot(x.x - p1.x, x.y - p1.y) / la;
            const double tb = std::hypot(x.x - q1.x, x.y - q1.y) / lb;
            const DPoint3 &A1 = nodes[a1], &A2 = nodes[a2], &B1 = nodes[b1], &B2 = nodes[b2];
            const DPoint3 pa{A1.x + ta * (A2.x - A1.x), A1.y + ta * (A2.y - A1.y),
                             A1.z + ta * (A2.z - A1.z)};
            const DPoint3 pb{B1.x + tb * (B2.x - B1.x), B1.y + tb * (B2.y - B1.y),
                             B1.z + tb * (B2.z - B1.z)};
            return depth_of(pa) < depth_of(pb);
        }
    }
    return true;
}

// Insertion sort over the order by mean depth. in_front is not transitive, so the result depends
// on the starting order, and a face stops at the first neighbour it is not in front of: if C is in
// front of B but not of A, then A, B, C becomes A, C, B.
void FaceScene::sort_faces() {
    for (int i = 2; i <= order.length; ++i) {
        const int f = order[i];
        int j = i;
        while (j > 1 && in_front(f, order[j - 1])) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = f;
    }
}

void FaceScene::draw_outline(DrawingTarget& drawing, const DPoint2Vector& outline, int colour) {
    // The fill goes first so that the black line drawn after it stays visible.
    drawing.color(colour, colour);
    drawing.polyfill(outline);
    drawing.color(drawing.fixed_color(FixedColor::black), colour);
    drawing.poly(outline);
}

void FaceScene::draw_faces(DrawingTarget& drawing, bool cull) {
    const bool timed = timing();
    const int32_t start = timed ? GlobalData::timer_ms(0) : 0;
    const int n = face_count();
    if (timed) Log::write_current_flush("DRAW_FACES(%d)\n", n);
    facedepth.create(n, n);
    facebox.resize(n, n);
    DVector keys{"FaceScene::keys", ThreadIndex(-1)};
    LVector faces{"FaceScene::faces", ThreadIndex(-1)};
    for (int f = 1; f <= n; ++f) {
        double sum = 0;
        const double big = static_cast<double>(1e37f);
        // Starts inside out, so the first corner included sets all four sides.
        DRect2 r{big, big, -big, -big};
        for (int k = 0; k < 3; ++k) {
            const int v = facenodes[k][f];
            sum += depth[v];
            r.include(pnodes[v]);
        }
        facedepth[f] = sum / 3;
        facebox[f] = r;
        // Culled faces are left out of the sort only after their depth and box are stored, since
        // both arrays are indexed by face number.
        if (cull && turned[f]) continue;
        faces.push(f);
        keys.push(facedepth[f]);
    }
    if (timed) {
        Log::write_current_flush("DRAW_FACES: AVERAGE = %d MS\n", GlobalData::timer_ms(start));
    }
    LVector index{"FaceScene::index", ThreadIndex(-1)};
    index.create(faces.length, faces.length);
    int_vector::heap_sort_index_by(index.data, faces.length, keys.data);
    order.create(faces.length, faces.length);
    // index holds positions in faces, not face numbers: faces 2, 5, 7 with index 3, 1, 2 give the
    // order 7, 2, 5.
    for (int k = 1; k <= faces.length; ++k) order[k] = faces[index[k]];
    sort_faces();
    if (timed) Log::write_current_flush("DRAW_FACES: SORT = %d MS\n", GlobalData::timer_ms(start));

    const int black = drawing.fixed_color(FixedColor::black);
    DPoint2Vector outline{"FaceScene::outline", ThreadIndex(-1)};
    // The point a quarter of the way along the quadratic edge from s to e. For s = (0,0), m =
    // (2,1), e = (4,0) it is (1, 0.75); swapping s and e gives the point at three quarters.
    auto quarter = [](const DPoint2& s, const DPoint2& m, const DPoint2& e) {
        return DPoint2{0.375 * s.x + 0.75 * m.x - 0.125 * e.x,
                       0.375 * s.y + 0.75 * m.y - 0.125 * e.y};
    };
    // order runs from near to far, so going backwards lets nearer faces paint over farther ones.
    for (int k = order.length; k >= 1; --k) {
        const int f = order[k];
        const int colour = facecolor[f];
        const DPoint2& P1 = pnodes[facenodes[0][f]];
        const DPoint2& P2 = pnodes[facenodes[1][f]];
        const DPoint2& P3 = pnodes[facenodes[2][f]];
        if (!facecurved[f]) {
            drawing.triangle_fill(P1, P2, P3, colour, black, 7);
            continue;
        }
        outline.resize(0, -1);
        const int s = splitindex[f];
        if (s == 0) {
            const DPoint2 P[3] = {P1, P2, P3};
            // Edge k -> k+1 bends through the mid-node opposite the third corner.
            for (int e = 0; e < 3; ++e) {
                const DPoint2& a = P[e];
                const DPoint2& b = P[(e + 1) % 3];
                const int m = facemids[(e + 2) % 3][f];
                outline.push(a);
                if (!midcurved[m]) continue;
                outline.push(quarter(a, pmids[m], b));
                if (e == 2) outline.push(pmids[m]);
                outline.push(quarter(b, pmids[m], a));
            }
            outline.push(P1);
        } else {
            auto corner = [&](int row) { return splitpoints[splitcorners[row][s]]; };
            auto bend = [&](int row) { return splitmidpoints[splitedgemids[row][s]]; };
            if (splitcorners[3][s] != 0) {
                const DPoint2 c1 = corner(0), c2 = corner(1), m12 = bend(3);
                outline.push(c1);
                outline.push(quarter(c1, m12, c2));
                outline.push(m12);
                outline.push(quarter(c2, m12, c1));
                outline.push(c2);
                outline.push(bend(0));
                outline.push(corner(2));
                outline.push(bend(1));
                outline.push(corner(3));
                outline.push(bend(2));
                outline.push(c1);
            } else {
                outline.push(corner(0));
                outline.push(bend(2));
                outline.push(corner(1));
                outline.push(corner(2));
                outline.push(bend(1));
                outline.push(corner(0));
            }
        }
        draw_outline(drawing, outline, colour);
    }
    if (timed) Log::write_current_flush("DRAW_FACES: DRAW = %d MS\n", GlobalData::timer_ms(start));
}

// build must have run before this, since the normals are read here. The view is set before the eye
// is fetched, and project needs both. The axes come before the faces, so the faces are painted
// over them.
void FaceScene::draw(DrawingTarget& drawing, const ViewPoint& view, bool cull) {
    box.update();
    drawing.set_view(view);
    const DPoint3 e = drawing.view_eye();
    eye[0] = e.x;
    eye[1] = e.y;
    eye[2] = e.z;
    project(drawing);
    drawing.set_window(drawing.data_window(), true);
    drawing.box3_axes(axisnames[0].c_str(), axisnames[1].c_str(), axisnames[2].c_str());
    draw_faces(drawing, cull);
}
