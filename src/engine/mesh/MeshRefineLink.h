#pragma once
/// What the mesh core calls of mesh refinement, a higher layer: refinement
/// fills these entries at start-up. An empty entry does nothing.

class CoreMesh;

struct MeshRefineLink {
    /// Classifies the boundary legs and faces of one tetrahedron from the
    /// domain; the leg numbering calls it for every cell number.
    void (*fix_bflag3)(CoreMesh& mesh, int cell) = nullptr;
};

/// The process-wide link record.
MeshRefineLink& mesh_refine_link();
