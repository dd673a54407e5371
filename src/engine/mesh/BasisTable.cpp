#include "mesh/BasisTable.h"

#include <cstdio>

#include "expr/BasisNames.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"

namespace {

// Code lists, function order as the shape functions number them. A code is
// kind + 8 entity + 64 number + 256 degree + 1024 orientation.
constexpr DofCode line2_codes[] = {0x149, 0x151, 0};
constexpr DofCode line3_codes[] = {0x149, 0x151, 0x24C, 0};
constexpr DofCode line4_codes[] = {0x149, 0x151, 0x24C, 0x38C, 0};
constexpr DofCode tri3_codes[] = {0x149, 0x151, 0x159, 0};
constexpr DofCode tri6_codes[] = {0x149, 0x151, 0x159, 0x24A, 0x252, 0x25A, 0};
constexpr DofCode tri9_codes[] = {0x149, 0x151, 0x159, 0x24A, 0x252, 0x25A, 0x78A, 0x792, 0x79A, 0};
constexpr DofCode tri10_codes[] = {0x149, 0x151, 0x159, 0x24A, 0x252, 0x25A,
                                   0x78A, 0x792, 0x79A, 0x34C, 0};
constexpr DofCode tet4_codes[] = {0x149, 0x151, 0x159, 0x161, 0};
constexpr DofCode tet10_codes[] = {0x149, 0x151, 0x159, 0x161, 0x24B, 0x253,
                                   0x25B, 0x263, 0x26B, 0x273, 0};
constexpr DofCode tet20_codes[] = {0x149, 0x151, 0x159, 0x161, 0x24B, 0x253, 0x25B,
                                   0x263, 0x26B, 0x273, 0x78B, 0x793, 0x79B, 0x7A3,
                                   0x7AB, 0x7B3, 0x34A, 0x352, 0x35A, 0x362, 0};

/// Local nodes (i, j) of triangle side k and tetrahedron leg k, 1-based; the
/// first three legs are the triangle's sides.
constexpr int pair_nodes[7][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};

constexpr double third = 1.0 / 3.0;
constexpr double two_thirds = 2.0 / 3.0;

/// A point of dimension dim from its coordinates: the last one (coordinate
/// dim + 1) is recomputed as 1 minus the others, subtracted left to right, so
/// that every table holds the same residues the meshes have always used.
LocalPoint local_point(int dim, double a, double b = 0, double c = 0, double d = 0) {
    double L[5] = {0, a, b, c, d};
    double last = 1;
    for (int k = 1; k <= dim; ++k) last -= L[k];
    L[dim + 1] = last;
    return LocalPoint{L[1], L[2], L[3], L[4], 0};
}

/// The point with coordinate i := u, coordinate j := v, the others 0.
LocalPoint pair_point(int dim, int i, int j, double u, double v) {
    double L[5] = {0, 0, 0, 0, 0};
    L[i] = u;
    L[j] = v;
    return local_point(dim, L[1], L[2], L[3], L[4]);
}

LocalPoint vertex(int k) {
    double L[5] = {0, 0, 0, 0, 0};
    L[k] = 1;
    return LocalPoint{L[1], L[2], L[3], L[4], 0};
}

/// 1/3 on the three nodes of tetrahedron face f, 0 at node f.
LocalPoint face_centroid(int f) {
    double L[5] = {0, third, third, third, third};
    L[f] = 0;
    return local_point(3, L[1], L[2], L[3], L[4]);
}

/// The points of one record in function order, from its codes. `reversed`
/// writes only the orientation-dependent cubic side and leg functions, with
/// their points nearer the first node of the entity.
void fill_points(const Basis& b, PointTable& t, bool reversed) {
    const int dim = b.Dim;
    for (int f = 1; f <= b.Ndof; ++f) {
        const DofCode code = b.codes[f - 1];
        if (reversed && !(code & 0x400)) continue;
        const int kind = code & 7;
        const int entity = (code >> 3) & 7;
        const int degree = (code >> 8) & 3;
        LocalPoint& p = t[f];
        if (kind == 1) {
            p = local_point(dim, vertex(entity).P, vertex(entity).Q, vertex(entity).R);
        } else if ((kind == 2 && dim == 2) || kind == 3) {
            const int i = pair_nodes[entity][0], j = pair_nodes[entity][1];
            if (degree == 2) {
                p = pair_point(dim, i, j, 0.5, 0.5);
            } else {
                p = pair_point(dim, i, j, reversed ? two_thirds : third,
                               reversed ? third : two_thirds);
            }
        } else if (kind == 2) {
            p = face_centroid(entity);
        } else if (dim == 1) {
            // The interior functions of a segment: the midpoint, then the
            // point nearer node 2.
            p = degree == 2 ? local_point(1, 0.5) : local_point(1, third);
        } else {
            p = local_point(2, third, third);
        }
    }
}

void fill_reference_points(int dim) {
    using T = BasisTable;
    if (dim == 1) {
        T::ref_line_midpoints[1] = local_point(1, 0.5);
        T::ref_centroids[1] = local_point(1, 0.5);
    } else if (dim == 2) {
        for (int k = 1; k <= 3; ++k) {
            T::ref_side_midpoints[k] = pair_point(2, pair_nodes[k][0], pair_nodes[k][1], 0.5, 0.5);
        }
        T::ref_centroids[2] = local_point(2, third, third);
    } else {
        for (int k = 1; k <= 6; ++k) {
            T::ref_leg_midpoints[k] = pair_point(3, pair_nodes[k][0], pair_nodes[k][1], 0.5, 0.5);
        }
        for (int f = 1; f <= 4; ++f) T::ref_face_centroids[f] = face_centroid(f);
        T::ref_centroids[3] = local_point(3, 0.25, 0.25, 0.25);
    }
}

void check_positions() {
    for (int k = 0; k < BasisTable::count; ++k) {
        if (BasisTable::records[k].id != k) Exec_Error("Basis Table mismatch");
    }
}

const char* name_of(int id) {
    return id >= 0 && id < BasisTable::count ? BasisTable::records[id].name : nullptr;
}

}  // namespace

// clang-format off
Basis BasisTable::records[count] = {
    //  id Dim Ord Nlin Sn Ndof Nodec Sidec Legc Cellc codes        name        bfactor
    {0,  0, 0,  0,  0,  0,  0, 0, 0, 0, nullptr,     "no_basis", 0.0f, nullptr, nullptr},
    {1,  1, 1,  1,  1,  2,  1, 0, 0, 0, line2_codes, "line2",    1.0f, nullptr, nullptr},
    {2,  1, 2,  2,  1,  3,  1, 0, 0, 1, line3_codes, "line3",    2.0f, nullptr, nullptr},
    {3,  1, 3,  3,  1,  4,  1, 0, 0, 2, line4_codes, "line4",    3.0f, nullptr, nullptr},
    {4,  2, 1,  1,  2,  3,  1, 0, 0, 0, tri3_codes,  "tri3",     2.0f, nullptr, nullptr},
    {5,  2, 2,  4,  3,  6,  1, 1, 0, 0, tri6_codes,  "tri6",     2.0f, nullptr, nullptr},
    {6,  2, 3,  9,  4,  9,  1, 2, 0, 0, tri9_codes,  "tri9",     4.6f, nullptr, nullptr},
    {7,  2, 3,  9,  4, 10,  1, 2, 0, 1, tri10_codes, "tri10",    4.6f, nullptr, nullptr},
    {8,  3, 1,  1,  3,  4,  1, 0, 0, 0, tet4_codes,  "tet4",     2.0f, nullptr, nullptr},
    {9,  3, 2,  8,  6, 10,  1, 0, 1, 0, tet10_codes, "tet10",    1.4f, nullptr, nullptr},
    // Nlin 23 (not 27) is the value the table has always printed.
    {10, 3, 3, 23, 10, 20,  1, 1, 2, 0, tet20_codes, "tet20",    4.6f, nullptr, nullptr},
};
// clang-format on

const Basis* const BasisTable::linear_basis[4] = {&records[0], &records[1], &records[4],
                                                  &records[8]};
const Basis* const BasisTable::quadratic_basis[4] = {&records[0], &records[2], &records[5],
                                                     &records[9]};

LocalPoint BasisTable::ref_vertices[5];
LocalPoint BasisTable::ref_leg_midpoints[7];
LocalPoint BasisTable::ref_face_centroids[5];
LocalPoint BasisTable::ref_side_midpoints[4];
LocalPoint BasisTable::ref_line_midpoints[2];
LocalPoint BasisTable::ref_centroids[4];

const LocalPoint BasisTable::line_centre{0.5, 0.5, 0, 0, 0};
const LocalPoint BasisTable::tri_centre{third, third, 1 - third - third, 0, 0};
const LocalPoint BasisTable::tet_centre{0.25, 0.25, 0.25, 0.25, 0};

void BasisTable::build() {
    check_positions();
    for (int k = 1; k <= 4; ++k) ref_vertices[k] = vertex(k);
    for (int k = 1; k < count; ++k) {
        Basis& b = records[k];
        if (!b.nodepoints) b.nodepoints = new PointTable;
        if (!b.altpoints) b.altpoints = new PointTable;
        b.nodepoints->create(b.Ndof, b.Ndof);
        b.altpoints->create(b.Ndof, b.Ndof);
        switch (b.id) {
            case 1:
            case 2:
            case 3:
                fill_reference_points(1);
                break;
            case 4:
            case 5:
            case 6:
            case 7:
                fill_reference_points(2);
                break;
            case 8:
            case 9:
            case 10:
                fill_reference_points(3);
                break;
            default:
                Exec_Error("ILLEGAL BASIS SELECTOR.");
        }
        fill_points(b, *b.nodepoints, false);
        for (int f = 1; f <= b.Ndof; ++f) {
            LocalPoint& a = (*b.altpoints)[f];
            const LocalPoint& n = (*b.nodepoints)[f];
            a.P = n.P;
            a.Q = n.Q;
            a.R = n.R;
            a.S = n.S;
        }
        fill_points(b, *b.altpoints, true);
    }
    Basis::install_code_printer();
    set_basis_name_lookup(&name_of);
}

void BasisTable::release() {
    check_positions();
    for (int k = 1; k < count; ++k) {
        Basis& b = records[k];
        if (b.nodepoints) b.nodepoints->release();
        delete b.nodepoints;
        b.nodepoints = nullptr;
        if (b.altpoints) b.altpoints->release();
        delete b.altpoints;
        b.altpoints = nullptr;
    }
}

void BasisTable::bad_id(int id) {
    ThreadContext* ctx = current_context();
    std::snprintf(ctx->buffer, ThreadContext::buffer_size, "ILLEGAL BASIS ID=%d", id);
    Exec_Error(ctx->buffer);
}
