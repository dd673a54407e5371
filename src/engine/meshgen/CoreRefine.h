#pragma once
/// The splitting operations of mesh refinement. They work on every mesh kind
/// (the computational mesh, the generators' front meshes and the plot mesh)
/// through the mesh's own storage operations.

class CoreMesh;

class CoreRefine {
public:
    /// Splits the triangle (P, Q, R) into three at node n: the cell becomes
    /// (P, Q, n) and new cells (Q, R, n) and (R, P, n) of its region take its
    /// old neighbours across (Q, R) and (R, P). The three are linked to each
    /// other and to those neighbours; n's cell list becomes the three cells.
    /// The mesh's area total is unchanged: the three cover the old one.
    static void star_split2(CoreMesh& mesh, int cell, int node);
    /// Refines one triangle; mode 1 bisects its longest side.
    static void refine_cell2(CoreMesh& mesh, int cell, int mode);
    /// Points the mesh core's refinement entries at these operations.
    static void link();
};
