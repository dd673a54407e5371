#pragma once
/// The vocabulary shared by every mesh class: the flag bits of cells, nodes,
/// sides and legs, the kinds of boundary entity, and the constant local
/// numbering of the vertices, sides, faces and legs of one cell. All local
/// numbers are 1-based; entry 0 of every table is unused.

#include <cstdint>

/// Bits of a cell's 16-bit flag word (`cellflags`).
struct CellFlags {
    static constexpr uint16_t LIVE = 0x01;
    static constexpr uint16_t BOUNDING = 0x02;
    static constexpr uint16_t SPLITTED = 0x04;
    static constexpr uint16_t MERGED = 0x08;
    static constexpr uint16_t WARPED = 0x10;  ///< The cell's geometry uses its bulges.
    static constexpr uint16_t CONST = 0x20;
    static constexpr uint16_t SVAR = 0x40;
    static constexpr uint16_t BC = 0x80;
    static constexpr uint16_t JUMP = 0x100;
};

/// Bits of a node's flag byte (`nodeflags`).
struct NodeFlags {
    static constexpr uint8_t LIVE = 0x01;
    static constexpr uint8_t VBC = 0x02;
    static constexpr uint8_t NBC = 0x04;
    static constexpr uint8_t JBC = 0x08;
    static constexpr uint8_t PBC = 0x10;
    static constexpr uint8_t FROZEN = 0x20;
};

/// Bits of a side's flag byte (`sideflags`).
struct SideFlags {
    static constexpr uint8_t LIVE = 0x01;
    static constexpr uint8_t VBC = 0x02;
    static constexpr uint8_t NBC = 0x04;
    static constexpr uint8_t JBC = 0x08;
    static constexpr uint8_t PBC = 0x10;
    static constexpr uint8_t XBC = 0x20;
    static constexpr uint8_t WARPED = 0x40;
    static constexpr uint8_t FEATURE = 0x80;
};

/// Bits of a leg's flag byte (`legflags`). From 0x08 on they differ from the
/// side bits: DBC comes before JBC.
struct LegFlags {
    static constexpr uint8_t LIVE = 0x01;
    static constexpr uint8_t VBC = 0x02;
    static constexpr uint8_t NBC = 0x04;
    static constexpr uint8_t DBC = 0x08;
    static constexpr uint8_t JBC = 0x10;
    static constexpr uint8_t PBC = 0x20;
    static constexpr uint8_t WARPED = 0x40;
};

/// What the boundary identifier of a node, side or leg (`nbdid`, `sbdid`,
/// `lbdid`) numbers. Stored as one byte per entity.
enum class EntityKind : uint8_t {
    Interior = 0,
    Joint = 1,  ///< A `Joint` of the domain.
    Edge = 2,   ///< An `Edge` of the domain.
    Face = 3,   ///< A `Face` of the domain.
    Exterior = 4,
    Pboundary = 5,
};

/// The kind a side takes from a non-zero boundary identifier, by dimension:
/// a point side lies on a joint, a segment on an edge, a triangle on a face.
constexpr uint8_t side_kind_of_dim(int dim) {
    return static_cast<uint8_t>(dim == 1   ? EntityKind::Joint
                                : dim == 2 ? EntityKind::Edge
                                           : EntityKind::Face);
}

/// Mask of a cell's local entities: bit k-1 local vertex k, bit 3+k local
/// side or face k, bit 7+k local leg k, bit 14 the cell itself. Selects a
/// cell's basis functions by the entities they live on.
using EntityMask = uint32_t;

/// The constant local numbering of a cell. Local side (face) k is the one
/// opposite local vertex k.
struct MeshLocal {
    /// Triangle side k: its two vertices in direction order (third entry 0).
    static constexpr int tri_side[4][3] = {{0, 0, 0}, {2, 3, 0}, {3, 1, 0}, {1, 2, 0}};
    /// Tetrahedron face k: its three vertices in their fixed cyclic order.
    static constexpr int tet_face[5][3] = {{0, 0, 0}, {2, 4, 3}, {1, 3, 4}, {1, 4, 2}, {1, 2, 3}};
    /// Tetrahedron leg k: its two vertices. Legs 1-3 are also the triangle's sides.
    static constexpr int tet_leg[7][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};
    /// Legs of tetrahedron face k: the leg opposite each face vertex, in the
    /// face's order.
    static constexpr int face_legs[5][3] = {{0, 0, 0}, {6, 1, 5}, {6, 4, 2}, {5, 3, 4}, {1, 2, 3}};
    /// Legs per cell by dimension 0-3.
    static constexpr int cell_legs[4] = {0, 0, 3, 6};
};
