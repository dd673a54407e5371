#pragma once
/// The element basis table: the eleven `Basis` records from "no_basis" to
/// "tet20", their point tables, the static reference points of the cells and
/// the tables that select a record by dimension and order.
///
/// The records' constant fields are set before start-up; `build` completes the
/// point tables once, before any mesh exists, and `release` frees them at
/// exit. In between the table is read-only and shared by all threads without
/// locks.

#include "mesh/Basis.h"
#include "toolkit/PointTable.h"

/// Static holder of the basis records and reference tables.
class BasisTable {
public:
    static constexpr int count = 11;

    /// Record k has id k; ids 1-3 segments, 4-7 triangles, 8-10 tetrahedra.
    static Basis records[count];

    /// `basis_select`[dimension][order]: the id of the record a mesh of that
    /// dimension and order uses. Order 3 in 2-D is "tri10"; "tri9" is never
    /// selected this way.
    static constexpr int basis_select[4][4] = {
        {0, 0, 0, 0}, {0, 1, 2, 3}, {0, 4, 5, 7}, {0, 8, 9, 10}};
    /// By dimension 1-3: "line2", "tri3", "tet4" (slot 0: "no_basis").
    static const Basis* const linear_basis[4];
    /// By dimension 1-3: "line3", "tri6", "tet10" (slot 0: "no_basis").
    static const Basis* const quadratic_basis[4];

    // Reference points, 1-based, weight 0; zero until `build` fills them.
    /// Record k: coordinate k = 1. Serves every dimension.
    static LocalPoint ref_vertices[5];
    /// Midpoint of tetrahedron leg k (for k = 1-3 also of triangle side k).
    static LocalPoint ref_leg_midpoints[7];
    /// Centroid of tetrahedron face k (the face opposite node k).
    static LocalPoint ref_face_centroids[5];
    /// The triangle side midpoints.
    static LocalPoint ref_side_midpoints[4];
    /// The segment midpoint.
    static LocalPoint ref_line_midpoints[2];
    /// The cell centroid by dimension 1-3.
    static LocalPoint ref_centroids[4];

    /// The cell centres, constant from before start-up.
    static const LocalPoint line_centre;
    static const LocalPoint tri_centre;
    static const LocalPoint tet_centre;

    /// Completes the table: the reference points and both point tables of
    /// records 1-10. Raises "Basis Table mismatch" (before changing anything)
    /// when a record's id differs from its position. Installs the code printer
    /// and the basis names. Building again rebuilds the tables in place.
    static void build();
    /// Frees both point tables of records 1-10; afterwards no basis point
    /// table may be used. Raises "Basis Table mismatch" as `build` does.
    static void release();
    /// Raises "ILLEGAL BASIS ID=%d", formatted in the calling thread's message
    /// buffer, on behalf of an evaluation that does not handle the id.
    [[noreturn]] static void bad_id(int id);
};
