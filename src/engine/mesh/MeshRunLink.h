#pragma once
/// What the mesh core reads of, and clears on, the problem that owns a mesh.
/// The problem belongs to run control, a higher layer, so the mesh reaches
/// it only through these entries, which run control fills in at start-up.
/// An entry left empty means the problem offers nothing there: no history
/// rows are kept and no flags are cleared.

class PDEData;

struct MeshRunLink {
    /// The run's history switch: whether compressing keeps former numbers.
    bool (*history_switch)(const PDEData& problem) = nullptr;
    /// Clears the two flags that hold entity numbers: matrix rows mapped and
    /// boundary conditions tabulated.
    void (*clear_numbering_flags)(PDEData& problem) = nullptr;
};

/// The process-wide link record.
MeshRunLink& mesh_run_link();
