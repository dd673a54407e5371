#pragma once
/// The run's meshing settings: what the domain's surfaces, the boundary
/// spacing, the mesh generators and the refinement read of the run, and what
/// the generation drivers leave in it. The run record is made of it, so each
/// member keeps its selector's name and default.

#include <cstdint>
#include <vector>

class Tree;

struct MeshingSettings {
    /// SELECT NGRID, ASPECT, GRIDARC (degrees), GROW2D, MIN_FEATURE,
    /// ZCURVATURE (1 on), AXIALEXTRUSION, REGULAR_MESH, CSE; 0 until run
    /// control completes them.
    int32_t NGRID = 0;
    double ASPECT = 0, GRIDARC = 0, GROW2D = 0, MIN_FEATURE = 0, ZCURVATURE = 1;
    uint8_t AXIALEXTRUSION = 0, REGULAR_MESH = 0, CSE = 1;
    /// One mesh-spacing control (MESH_SPACING, or MESH_DENSITY d stored as
    /// 1/d): its expression (owned by the problem) and its value when
    /// constant (0: evaluate the expression), and where the script gave it
    /// (0 for none of region, loop, layer, surface).
    struct SpacingRecord {
        Tree* tree = nullptr;
        double value = 0;
        int16_t region = 0, loop = 0, layer = 0, surface = 0;
    };
    /// The mesh-spacing controls by index (entry 0 unused).
    std::vector<SpacingRecord> spacing_list;
    /// The mesh refinement switches, and the order in which they were
    /// turned on: codes 1 SWAP, 2 SPLIT, 3 INSERT, 4 PURGE, 5 RECENTER.
    uint8_t INSERT = 0, PURGE = 0, SPLIT = 0, SWAP = 0, RECENTER = 0;
    std::vector<int32_t> mesh_control_ops;
    /// Mesh control per region (and layer) is on.
    bool region_mesh_control = false;
    // ---- What the mesh generation drivers and the mesh import leave in the run.
    /// The geometric order of the run's mesh (0: the default of the order).
    int32_t geometric_order = 0;
    /// The mesh came from the initial-mesh transfer.
    uint8_t mesh_imported = 0;
};
