#pragma once
/// What the mesh core calls of mesh refinement, a higher layer: refinement
/// fills these entries at start-up. An empty entry does nothing.

class CoreMesh;

struct MeshRefineLink {
    /// Classifies the boundary legs and faces of one tetrahedron from the
    /// domain; the leg numbering calls it for every cell number.
    void (*fix_bflag3)(CoreMesh& mesh, int cell) = nullptr;
    /// Refines one triangle by conforming longest-side bisection (any side
    /// allowed or not); the new node or 0. The 2-D improvement pass calls it
    /// for a cell far above its node scales.
    int (*refine_cell2)(CoreMesh& mesh, int cell, bool any) = nullptr;
    /// The longest leg of a tetrahedron (1..6) with its nodes and length;
    /// the preferred leg (pp, pq) when given and above 0.8 of the longest.
    int (*longest_leg3)(CoreMesh& mesh, int cell, int& p, int& q, double& length, int pp,
                        int pq) = nullptr;
};

/// The process-wide link record.
MeshRefineLink& mesh_refine_link();
