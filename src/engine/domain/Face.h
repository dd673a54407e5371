#pragma once
/// Faces, the boundary surfaces of a 3-D domain: the sidewall over an edge
/// between two extrusion surfaces, a part of an extrusion surface, or a named
/// group of an imported surface mesh; and the domain's list of them,
/// numbered from 1. A face is never removed: a dead one keeps its number.

#include <cstdint>
#include <cstdio>

#include "containers/LVector.h"
#include "containers/NVector.h"
#include "runtime/BString.h"

class CompMesh;
class Domain;
class Edge;
class Modifier;
class Tree;

/// What a face is.
enum FaceKind : int32_t {
    face_undefined = 0,
    face_surface = 1,   ///< Part of an extrusion surface ("ext.face").
    face_sidewall = 2,  ///< The wall over an edge between two surfaces ("ext.edge").
    face_named = 3,     ///< A named face of an imported surface ("cad.face").
};

/// "undefined", "ext.face", "ext.edge", "cad.face"; "?" outside them.
const char* face_kind_name(int32_t kind);

/// One face, with the boundary-shape function F (zero on the face, its
/// gradient the normal direction) of a face that stands on an edge.
class Face {
public:
    int32_t number = 0;  ///< Number in the list.
    int32_t bcset = 0;   ///< Boundary-condition set; 0 none.
    /// A surface face: the surface face it continues ("Bface"); a sidewall:
    /// the edge it stands on ("Bedge").
    int32_t base = 0;
    /// A surface face: its surface number; a sidewall: its layer.
    int32_t layer = 0;
    int32_t merge = 0;           ///< The face this one was merged into; 0 none.
    int32_t pmaster = 0;         ///< Periodic record in which it is a master.
    int32_t pimage = 0;          ///< The face this one is the periodic image of...
    int32_t pimage2 = 0;         ///< ...and the record that says so.
    /// The regions on its two sides; 0 none. A surface face: below and
    /// above; a sidewall: left and right of the edge it stands on.
    int32_t lreg = 0, rreg = 0;
    int32_t sheet_region = 0;  ///< A surface face: its region in the sheet domain.
    uint8_t alive = 1;
    uint8_t curve = 0;  ///< Curved: its gradient depends on the position.
    uint8_t jump = 0;   ///< A JUMP condition applies on it.
    int32_t kind = face_undefined;
    Tree* F = nullptr;                 ///< Owned. The shape function.
    Tree* gradient = nullptr;          ///< Owned. Its gradient, a vector tree.
    NVector fspaces;                   ///< Mesh-space entries.
    double values[6] = {};             ///< Filled by the domain; copies carry them.
    BString name;                      ///< Of a "cad.face".
    LVector loops;                     ///< Loops bounding it.
    LVector bloops;                    ///< Its boundary loops.
    CompMesh* surface_mesh = nullptr;  ///< Owned. The 2-D mesh of its surface.

    Face() = default;
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
    ~Face();

    /// Whether the region lies on one of its two sides.
    bool borders(int32_t region) const { return region == lreg || region == rreg; }
    /// The side region r lies on: -1 left, +1 right, an empty side taken
    /// (left first); 0 when both sides hold other regions.
    int add_region(int32_t region);
    /// F and its gradient for the face over the edge; "Illegal Boundary
    /// Shape" for shapes that bound no surface.
    void shape_function(Edge& edge, Modifier& analyzer);
    /// F rewritten for an axisymmetric system: mode 1 the second coordinate,
    /// mode 2 the first, becomes the radius; the gradient is made again.
    void axiface_function(int mode, Modifier& analyzer);
    /// One debug record.
    void print(FILE* file, const Domain* domain) const;

private:
    /// F and the gradient simplified and classified; curve from the gradient.
    void finish_functions(Modifier& analyzer, Tree* f, Tree* g);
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
    /// A new face with the given one's kind, bcset, regions, curve, jump,
    /// values, name, pmaster, pimage, base and layer.
    int32_t copy_face(const Face& face);
    /// "%s\n" with the title, then every face's record.
    void print(FILE* file, const char* title, const Domain* domain) const;
};
