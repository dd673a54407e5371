#pragma once
/// The shared vocabulary of mesh reconnection: the kinds of change and the
/// tags every scoring function and operation answers with (0 accepted or
/// done). "Link" is a side in 2-D and a leg in 3-D.

/// The kind of a reconnection candidate.
enum ReconnectKind : int {
    NORECONNECT = 0,
    SWAPLEG = 1,
    SPLITLEG = 2,
    INSERTNODE = 3,
    PURGENODE = 4,
    RECENTERNODE = 5,
};

/// Why a candidate was refused; a refused operation leaves the mesh as it was.
enum RejectionTag : int {
    RECONNECTOK = 0,
    FLAGOFF = 1,           ///< The region's switch of this kind is off.
    NOTINTERIOR = 2,       ///< On the boundary, a kind that may not change, or too few cells.
    MATERIALBOUNDARY = 3,  ///< The cells differ in region or material.
    BUSYCELL = 4,          ///< A cell was already changed in this cycle.
    BUSYLEG = 5,
    DEADCELL = 6,
    DEADNODE = 7,
    DEADSIDE = 8,
    DEADLEG = 9,
    NOTFLAT = 10,       ///< On a curved edge or warped face.
    BCBOUNDARY = 11,    ///< A 3-D edge leg with boundary-condition flags.
    CONCAVE = 12,       ///< The quadrilateral of a 2-D swap is not convex.
    WORSERATIO = 13,    ///< The cells would be worse.
    WORSELENGTH = 14,   ///< The new diagonal would be longer.
    INVERTED = 15,      ///< A cell is inverted in the moved position.
    BADCUTUP = 16,      ///< No acceptable ring fill.
    BADRECONNECT = 17,  ///< The geometric operation failed.
    BADBOUNDARY =
        18,  ///< A boundary condition, a missing or foreign neighbour, or the link's kind.
    BADDIVV = 19,
    LOOPING = 20,  ///< The newest entity of its kind.
    BLOCKED = 21,  ///< The kind is not possible for this entity.
};
