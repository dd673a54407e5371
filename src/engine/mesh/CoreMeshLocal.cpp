// The small inner-loop operations that translate between a cell and its
// local entities, make line and tetrahedron cells, measure tetrahedra and
// express a point in a cell's local coordinates. None checks its arguments.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mesh/Basis.h"
#include "mesh/CoreMesh.h"
#include "mesh/Locator.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "toolkit/DPlane.h"
#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

namespace {

// Vertices 1 to 4 take bits 0 to 3, sides 1 to 4 bits 4 to 7 and legs 1 to 6 bits 8 to 13, so the
// three kinds can be combined in one mask without overlap.
constexpr EntityMask vertex_bit(int k) {
    return EntityMask{1} << (k - 1);
}

constexpr EntityMask side_bit(int k) {
    return EntityMask{1} << (3 + k);
}

constexpr EntityMask leg_bit(int k) {
    return EntityMask{1} << (7 + k);
}

/// "<format>" with the basis name, raised as an internal error.
[[noreturn]] void basis_error(const char* format, const Basis* basis) {
    // A message longer than the buffer is cut short, and a null basis is shown with an empty name.
    char text[96];
    std::snprintf(text, sizeof text, format, basis ? basis->name : "");
    Exec_Error(text);
}

}  // namespace

// ---- local entities

void CoreMesh::side_nodes(LVector& list, int cell, int k) const {
    // The list is 1-based while the table's inner index starts at 0. In 1-D neither branch runs
    // and the list keeps its old contents, unlike side_legs, which empties it.
    if (dim == 2) {
        list.name = "snodes";
        list.resize(2, -1);
        list[1] = nodix(cell, MeshLocal::tri_side[k][0]);
        list[2] = nodix(cell, MeshLocal::tri_side[k][1]);
    } else if (dim == 3) {
        list.name = "snodes";
        list.resize(3, -1);
        for (int i = 0; i < 3; ++i) list[i + 1] = nodix(cell, MeshLocal::tet_face[k][i]);
    }
}

void CoreMesh::side_nodes2(int cell, int k, int& a, int& b) const {
    a = nodix(cell, MeshLocal::tri_side[k][0]);
    b = nodix(cell, MeshLocal::tri_side[k][1]);
}

// The vertices come in the table's order, which matters: resolve_cell_nabors3 looks up the same
// face in the neighbour with the last two swapped.
void CoreMesh::face_nodes(int cell, int k, int& a, int& b, int& c) const {
    a = nodix(cell, MeshLocal::tet_face[k][0]);
    b = nodix(cell, MeshLocal::tet_face[k][1]);
    c = nodix(cell, MeshLocal::tet_face[k][2]);
}

void CoreMesh::side_legs(LVector& list, int cell, int k) const {
    if (dim != 3) {
        list.resize(0, -1);
        return;
    }
    list.name = "slegs";
    list.resize(3, -1);
    for (int i = 0; i < 3; ++i) list[i + 1] = legix(cell, MeshLocal::face_legs[k][i]);
}

void CoreMesh::face_legs(int cell, int k, int& a, int& b, int& c) const {
    a = legix(cell, MeshLocal::face_legs[k][0]);
    b = legix(cell, MeshLocal::face_legs[k][1]);
    c = legix(cell, MeshLocal::face_legs[k][2]);
}

void CoreMesh::leg_nodes(int cell, int k, int& a, int& b) const {
    a = nodix(cell, MeshLocal::tet_leg[k][0]);
    b = nodix(cell, MeshLocal::tet_leg[k][1]);
}

// Goes through the side's first cell to find its local number, then reads the vertices there.
// Without a cell, or when the cell does not list the side, a and b stay unchanged, so callers
// should set them beforehand.
void CoreMesh::side_endnodes(int side, int& a, int& b) const {
    const int cell = sidecells(side, 1);
    if (cell <= 0) return;
    int j = 0;
    for (int k = 1; k <= 3; ++k) {
        if (sidix(cell, k) == side) j = k;
    }
    if (j != 0) side_nodes2(cell, j, a, b);
}

// Works like side_endnodes, through the first cell in the leg's list, and likewise leaves a and b
// unchanged when nothing is found.
void CoreMesh::leg_endnodes(int leg, int& a, int& b) const {
    const LVector& cells = legcells[leg];
    if (cells.length < 1 || cells[1] <= 0) return;
    const int cell = cells[1];
    int j = 0;
    for (int k = 1; k <= 6; ++k) {
        if (legix(cell, k) == leg) j = k;
    }
    if (j != 0) leg_nodes(cell, j, a, b);
}

// The straight distance between the end vertices; a curved side is not followed.
double CoreMesh::side_length2(int cell, int k) const {
    int a, b;
    side_nodes2(cell, k, a, b);
    return distance(pos[a], pos[b]);
}

double CoreMesh::leg_length(int cell, int k) const {
    int a, b;
    leg_nodes(cell, k, a, b);
    return distance(pos[a], pos[b]);
}

// Gathers the side and everything on its rim. If tri_side[1] holds vertices 2 and 3, side 1 of a
// triangle gives bits 1, 2 and 4, which is 22. In 3-D the face's three legs are added, and in 1-D
// a side is just its vertex.
EntityMask CoreMesh::side_mask(int k) const {
    if (dim == 2) {
        return vertex_bit(MeshLocal::tri_side[k][0]) | vertex_bit(MeshLocal::tri_side[k][1]) |
               side_bit(k);
    }
    if (dim == 3) {
        EntityMask m = side_bit(k);
        for (int i = 0; i < 3; ++i) {
            m |= vertex_bit(MeshLocal::tet_face[k][i]) | leg_bit(MeshLocal::face_legs[k][i]);
        }
        return m;
    }
    return vertex_bit(k);
}

EntityMask CoreMesh::leg_mask(int k) {
    return vertex_bit(MeshLocal::tet_leg[k][0]) | vertex_bit(MeshLocal::tet_leg[k][1]) | leg_bit(k);
}

// ---- making cells

int CoreMesh::make_cell1(int a, int b, int region) {
    // Records the vertices in both directions, cell to node and node to cell. Neighbour links are
    // not made here.
    const int cell = new_cell(region);
    nodix(cell, 1) = a;
    nodix(cell, 2) = b;
    new_nodecell(a, cell);
    new_nodecell(b, cell);
    return cell;
}

int CoreMesh::make_cell3(int a, int b, int c, int d, int region) {
    const int cell = new_cell(region);
    set_nodix3(cell, a, b, c, d);
    // These calls come before the volume is taken, so a node number out of range raises an error
    // before its position is read.
    new_nodecell(a, cell);
    new_nodecell(b, cell);
    new_nodecell(c, cell);
    new_nodecell(d, cell);
    // The volume is signed, so vertices given in the opposite order lower the total.
    totalarea += tet_volume(a, b, c, d);
    return cell;
}

// ---- tetrahedron measures

double CoreMesh::point_volume(const DPoint3& P1, const DPoint3& P2, const DPoint3& P3,
                              const DPoint3& P4) {
    // Signed sixth of the triple product. The origin followed by the unit points on x, y and z
    // gives 1/6; swapping two of the points gives -1/6.
    return dot(cross(sub(P2, P1), sub(P3, P1)), sub(P4, P1)) / 6;
}

double CoreMesh::tet_volume(int a, int b, int c, int d) const {
    return point_volume(pos[a], pos[b], pos[c], pos[d]);
}

double CoreMesh::cell_volume3(int cell) const {
    return tet_volume(nodix(cell, 1), nodix(cell, 2), nodix(cell, 3), nodix(cell, 4));
}

// ---- local coordinates

double CoreMesh::in_line2(int cell, const DPoint3& point, LocalPoint& coords) const {
    TraceScope trace("CoreMesh::in_line2", ThreadIndex);
    const DPoint3& A = pos[nodix(cell, 1)];
    const DPoint3& B = pos[nodix(cell, 2)];
    const double ex = B.x - A.x, ey = B.y - A.y;
    // Projects the point onto the line in x and y, ignoring z. For A = (0,0), B = (4,0) and the
    // point (1,3), t = 4/16 = 0.25, so P is 0.75, Q is 0.25 and the result 0.25. At x = 5, t is
    // 1.25 and the result -0.25, outside. The two vertices must differ in x or y, or the divisor
    // is zero.
    const double t = ((point.x - A.x) * ex + (point.y - A.y) * ey) / (ex * ex + ey * ey);
    coords.P = 1 - t;
    coords.Q = t;
    return std::min(t, 1 - t);
}

double CoreMesh::triangle_coords(int cell, const DPoint3& point, Locator& locator) const {
    LocalPoint c;
    const double m = Locator::tri_coords(c, pos[nodix(cell, 1)], pos[nodix(cell, 2)],
                                         pos[nodix(cell, 3)], point);
    locator.set_coords(c);
    return m;
}

double CoreMesh::curved_triangle_coords(int cell, Locator& locator) {
    // The element must hold this cell's data before localize runs. The point is taken from the
    // locator's own x, y and z.
    load_element(*locator.element, cell);
    locator.localize({locator.x, locator.y, locator.z});
    // The smallest coordinate turns negative as soon as one of them does.
    return std::min({locator.P, locator.Q, locator.R});
}

double CoreMesh::tet_coords(int cell, const DPoint3& point, Locator& locator) const {
    LocalPoint c;
    const double m = Locator::tet_coords(c, pos[nodix(cell, 1)], pos[nodix(cell, 2)],
                                         pos[nodix(cell, 3)], pos[nodix(cell, 4)], point);
    locator.set_coords(c);
    return m;
}

double CoreMesh::curved_tet_coords(int cell, Locator& locator) {
    load_element(*locator.element, cell);
    locator.localize({locator.x, locator.y, locator.z});
    return std::min({locator.P, locator.Q, locator.R, locator.S});
}

double CoreMesh::cell_coords(int cell, Locator& locator) {
    // A warped cell is measured with gbasis, the others with lbasis. A missing basis counts as id
    // 0 and ends in the error below.
    const Basis* shape = (cellflags[cell] & CellFlags::WARPED) ? gbasis : lbasis;
    const DPoint3 point{locator.x, locator.y, locator.z};
    switch (shape ? shape->id : 0) {
        case 1:
        case 2:
        case 3: {
            // Starts from the locator's present coordinates because in_line2 sets P and Q alone;
            // the rest go back unchanged.
            LocalPoint c = locator.coords();
            const double m = in_line2(cell, point, c);
            locator.set_coords(c);
            return m;
        }
        case 4:
            return triangle_coords(cell, point, locator);
        case 5:
        case 6:
        case 7:
            return curved_triangle_coords(cell, locator);
        case 8:
            return tet_coords(cell, point, locator);
        case 9:
        case 10:
            return curved_tet_coords(cell, locator);
        default:
            basis_error("Bad Cell Type (%s)", shape);
    }
}

// Uses lbasis even for a warped cell and discards the coordinates, so no locator is needed or
// changed. Basis ids that cell_coords treats as curved raise the error.
double CoreMesh::straight_cell_coords(int cell, const DPoint3& point) const {
    LocalPoint c;
    switch (lbasis ? lbasis->id : 0) {
        case 1:
        case 2:
        case 3:
            return in_line2(cell, point, c);
        case 4:
            return Locator::tri_coords(c, pos[nodix(cell, 1)], pos[nodix(cell, 2)],
                                       pos[nodix(cell, 3)], point);
        case 8:
            return Locator::tet_coords(c, pos[nodix(cell, 1)], pos[nodix(cell, 2)],
                                       pos[nodix(cell, 3)], pos[nodix(cell, 4)], point);
        default:
            basis_error("Bad Cell Geometry (%s)", lbasis);
    }
}

// The vertices must run counter-clockwise about the plane's normal, which makes the three products
// negative for a point inside. An offset of P along the normal drops out, so its distance from the
// plane is not tested here.
bool CoreMesh::inside_triangle3(const DPoint3& V1, const DPoint3& V2, const DPoint3& V3,
                                const DPoint3& P, const DPlane& plane, double tol) {
    const DPoint3& n = plane.N;
    const double lim = tol * tol * plane.A;
    if (dot(cross(sub(P, V1), sub(V2, V1)), n) > lim) return false;
    if (dot(cross(sub(P, V2), sub(V3, V2)), n) > lim) return false;
    return dot(cross(sub(P, V3), sub(V1, V3)), n) <= lim;
}

double CoreMesh::min_plane_distance(const DPlane planes[4], const DPoint3& point) {
    // Each distance is multiplied by its plane's A before comparing, so the result is a scaled
    // value and not a plain length.
    double m = DPlane::distance(planes[0], point) * planes[0].A;
    for (int i = 1; i < 4; ++i) m = std::min(m, DPlane::distance(planes[i], point) * planes[i].A);
    return m;
}
