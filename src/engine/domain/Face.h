#pragma once
/// Faces, the boundary surfaces of a 3-D domain: the sidewall over an edge
/// between two extrusion surfaces, a part of an extrusion surface, or a named
/// group of an imported surface mesh; and the domain's list of them,
/// numbered from 1. A face is never removed: a dead one keeps its number.

#include <cstdint>

/// What a face is.
enum FaceKind : int32_t {
    face_undefined = 0,
    face_surface = 1,   ///< Part of an extrusion surface ("ext.face").
    face_sidewall = 2,  ///< The wall over an edge between two surfaces ("ext.edge").
    face_named = 3,     ///< A named face of an imported surface ("cad.face").
};

/// One face: the fields the mesh reads of it.
class Face {
public:
    int32_t number = 0;  ///< Number in the list.
    /// A surface face: the surface face it continues ("Bface"); a sidewall:
    /// the edge it stands on ("Bedge").
    int32_t base = 0;
    /// A surface face: its surface number; a sidewall: its layer.
    int32_t layer = 0;
    int32_t lreg = 0, rreg = 0;  ///< The regions on its two sides; 0 none.
    uint8_t alive = 1;
    uint8_t curve = 0;  ///< Curved: its gradient depends on the position.
    int32_t kind = face_undefined;

    Face() = default;
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    /// Whether the region lies on one of its two sides.
    bool borders(int32_t region) const { return region == lreg || region == rreg; }
};

/// The domain's faces 1..count; owns them.
class FaceList {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    Face** items = nullptr;  ///< Owned: `capacity` + 1 slots.

    FaceList() = default;
    FaceList(const FaceList&) = delete;
    FaceList& operator=(const FaceList&) = delete;
    ~FaceList();

    Face* operator[](int32_t k) const { return items[k]; }

    /// A new live face of the kind, not curved, everything else empty;
    /// returns its number. The array grows 32 slots at a time.
    int32_t add(int32_t kind);
};
