#pragma once
/// What the debug views of a mesh need of the layers above the mesh core:
/// the 3-D front's taco records, the refinement's node rings, the parent
/// numbers of front nodes and the plot engine's status mesh view. Those
/// layers fill the entries in at start-up; an empty entry means the program
/// has no such service, and the view that needs it shows nothing of it.

#include <cstdint>

class CoreMesh;
class LVector;
class PDEData;

/// Two front faces that share an edge (the hinge): face 1 (A, H1, H2) and
/// face 2 (H2, H1, B).
struct TacoRecord {
    double angle = 0;  ///< Dihedral angle across the hinge (radians).
    int32_t A = 0, H1 = 0, H2 = 0, B = 0;
    int32_t face1 = 0, face2 = 0;
    uint8_t side1 = 0;  ///< Local side of face 1 across which face 2 lies.
    uint8_t side2 = 0;  ///< Local side of face 2 across which face 1 lies.
};

struct MeshDebugLink {
    /// `FrontMesh::create_taco`: fills the record of the two faces of the
    /// four nodes of a front mesh; returns the angle.
    double (*create_taco)(CoreMesh& front, TacoRecord& record, int A, int H1, int H2,
                          int B) = nullptr;
    /// `CoreRefine::node_ring`: the ordered ring of nodes around the leg
    /// node1-node2 from the cells about it and their local legs.
    void (*node_ring)(CoreMesh& mesh, LVector& ring, int node1, int node2, const LVector& cells,
                      const LVector& legs) = nullptr;
    /// The target node a node of a front mesh stands for; 0 for none.
    int (*parent_node)(const CoreMesh& mesh, int node) = nullptr;
    /// The plot engine's redraw of the run's status mesh view.
    void (*redraw_status_mesh)(PDEData& run) = nullptr;
    /// Told of every mesh about to be destroyed, so that no view keeps it.
    void (*mesh_destroyed)(const CoreMesh& mesh) = nullptr;
};

/// The process-wide link record.
MeshDebugLink& mesh_debug_link();
