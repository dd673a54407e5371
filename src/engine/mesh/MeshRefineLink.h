#pragma once
/// What the mesh core calls of mesh refinement, a higher layer: refinement
/// fills these entries at start-up. An empty entry does nothing.

class CellEnvironment;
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
    // What the 3-D repair asks of the 3-D refinement.
    /// Removes the leg a-b by re-filling the ring of cells around it when the
    /// re-fill passes its tests (the length ratio and the volume fraction);
    /// the number of changes, 0 when the leg stays.
    int (*orient_leg_ring)(CoreMesh& mesh, double ratio, double volume_fraction, int a,
                           int b) = nullptr;
    /// An environment record of the mesh's split stack for the leg, and its
    /// release.
    CellEnvironment& (*push_splitnest)(CoreMesh& mesh, int leg) = nullptr;
    void (*pop_splitnest)(CoreMesh& mesh) = nullptr;
    /// Gathers the cells around the leg a-b; below -1 when they cannot be.
    int (*leg_environment)(CoreMesh& mesh, int a, int b, CellEnvironment& environment) = nullptr;
    /// Splits every tetrahedron around the leg a-b at a new node; the node.
    int (*split_cell3)(CoreMesh& mesh, int a, int b, CellEnvironment& environment) = nullptr;
};

/// The process-wide link record.
MeshRefineLink& mesh_refine_link();
