#pragma once
/// The four mesh generation drivers: they turn the run's domain into the
/// finished computational mesh of dimension 1, 2 or 3, by importing a
/// transferred mesh when the run holds one, else by generation. Each runs
/// on the run's `CompMesh` (its run and domain reached through the mesh)
/// and returns the next job state, 6 (gridded).

class CompMesh;
class CoreMesh;

/// The job's status views the drivers report to: the "Nodes/Cells" plot,
/// the status pane and the plot panel. The GUI installs its own; the batch
/// program has none, so nothing is drawn, exploded or pushed there.
class MeshStatusViews {
public:
    virtual ~MeshStatusViews() = default;
    /// Traces of the "Nodes/Cells" plot, and the last x of one.
    virtual int traces() const = 0;
    virtual double last_x(int trace) const = 0;
    virtual void reset(int traces) = 0;
    virtual void push_xy(int trace, double x, double y) = 0;
    /// Keeps the plot's last 200 x steps.
    virtual void sync() = 0;
    /// Draws the mesh into the status pane (kind 0 plain, 3 with the title):
    /// a computational mesh, or a working mesh such as a layer region's
    /// bounding shell.
    virtual void status_mesh(const CoreMesh& mesh, int kind, const char* title) = 0;
    /// Empties the status pane.
    virtual void clear() = 0;
    /// Asks the plot panel to explode a pane.
    virtual void explode(int pane) = 0;
};

/// Installs the program's views (not owned); null removes them.
void set_mesh_status_views(MeshStatusViews* views);
MeshStatusViews* mesh_status_views();

class MeshGeneration {
public:
    /// Joint nodes, edge nodes and line cells.
    static int grid1d(CompMesh& mesh);
    /// A transferred mesh, the mesh of a surface sheet, or every region
    /// meshed by the 2-D front.
    static int grid2d(CompMesh& mesh);
    /// A transferred mesh, or the layered tetrahedral mesh of the extruded
    /// domain, which it builds as the run's 3-D domain.
    static int grid3d(CompMesh& mesh);
    /// The tetrahedral mesh of the run's Wavefront OBJ data.
    static int obj_mesh(CompMesh& mesh);
};
