#pragma once
/// What the mesh core calls of mesh refinement, a higher layer: refinement
/// fills these entries at start-up. An empty entry does nothing.

class CoreMesh;

struct MeshRefineLink {
    /// Classifies the boundary legs and faces of one tetrahedron from the
    /// domain; the leg numbering calls it for every cell number.
    void (*fix_bflag3)(CoreMesh& mesh, int cell) = nullptr;
    /// Refines one triangle (mode 1: longest-side bisection); the 2-D
    /// improvement pass calls it for a cell far above its node scales.
    void (*refine_cell2)(CoreMesh& mesh, int cell, int mode) = nullptr;
};

/// The process-wide link record.
MeshRefineLink& mesh_refine_link();
