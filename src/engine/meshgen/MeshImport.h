#pragma once
/// Rebuilds a mesh carried in transfer data inside the run's computational
/// mesh, but only after proving that the transfer was made for this very
/// problem: the same mesh controls and the same domain, joint by joint,
/// edge by edge, face by face and region by region, with joint nodes
/// within the domain's fuzz distance. Reads no file itself.
///
/// Transfer data are outside input: every entity number taken from them is
/// checked before it indexes anything, and a bad one is a mismatch.

#include <cstdint>

#include "containers/LVector.h"
#include "control/DataTables.h"

class CompMesh;
class CoreMesh;
class Domain;
class PDEData;

class MeshImport {
public:
    explicit MeshImport(CompMesh& mesh);

    /// True when the transfer's mesh now is the mesh. With the trap on a
    /// mismatch is a script error at the transfer request; with it off it
    /// is logged and the mesh is left empty.
    bool importmesh(Transfer& transfer, bool trap);

    // The steps, each true on success.
    bool check_automesh_header();
    bool check_import_domain();
    bool import_nodes();
    bool import_sides();
    bool import_legs();
    bool import_cells();
    bool import_bulge();
    bool import_bscale();
    /// The step in which the run's history plots take the transferred
    /// values. Run control installs it over the plots; without it the plots
    /// keep theirs.
    using HistoryStep = void (*)(PDEData& run, const Transfer& transfer);
    static void set_history_step(HistoryStep step);

private:
    /// The common way out of a failed comparison: the reason with the
    /// common text, raised (trap on) or logged with an emptied mesh.
    bool mismatch(const char* reason);
    /// The mismatch of a transferred number outside its range.
    bool out_of_range();
    /// One imported entity: the gauge moves every hundredth of the total.
    void advance();
    /// A line of the job's debug output, flushed under -F.
    static void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
    /// Whether transferred number k lies in 1..n.
    static bool in_range(int k, int n) { return k >= 1 && k <= n; }

    CompMesh& mesh_;
    Transfer* transfer_ = nullptr;
    const CoreMesh* source_ = nullptr;  ///< Not owned: the transferred mesh.
    bool trap_ = false;
    /// Per transferred node, side, leg and cell its new number (0 none);
    /// they live only during an import.
    LVector nodemap_, sidemap_, legmap_, cellmap_;
    double max_cell_ = 0;
};
