#pragma once
/// The Wavefront OBJ importer: the record an IMPORT OBJ statement reads the
/// file into (vertices, face groups and their names), the GUI's name scan
/// and starter script, and the steps from the file's surfaces to the
/// regions, the fronts and the meshes. The mesh steps are virtual so that a
/// test can put its own in.

#include <cstdint>
#include <vector>

#include "containers/DPointVector.h"
#include "containers/LPointVector.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/TextFile.h"
#include "runtime/TextLoc.h"
#include "runtime/ThreadContext.h"

class CompMesh;
class CoreMesh;
class NodeFront3d;
class PDEData;

class ReadOBJ {
public:
    /// An empty record of no run (the mesh steps then have nothing to read).
    ReadOBJ();
    /// An empty record of the run behind `run` (not owned).
    explicit ReadOBJ(PDEData* const* run);
    ReadOBJ(const ReadOBJ&) = delete;
    ReadOBJ& operator=(const ReadOBJ&) = delete;
    virtual ~ReadOBJ();

    // ---- What the file holds.
    /// Vertex positions numbered from 1 in file order; the centres added for
    /// quadrilaterals follow the file's vertices.
    DPoint3Vector vertices;
    /// Per face group its triangles, three vertex numbers each.
    LPoint3Vector2 groupfaces;
    BStringVector groupobject;  ///< Per face group the object name ("" for none).
    BStringVector groupname;    ///< Per face group its name, given or generated.
    BStringVector groupnames;   ///< The distinct group names, in order of first use.
    BStringVector objectnames;  ///< The distinct object names, in order of first use.
    TextLoc importloc;          ///< The IMPORT statement: where the faces' errors point.
    /// The file read last, by name only: the place of an error in it.
    TextFile source;
    PDEData* const* pde = nullptr;  ///< The run; not owned.

    // ---- What the mesh steps build.
    int32_t nfronts = 0;              ///< Fronts, one per region.
    ThreadIndex thread = 0;           ///< The thread that made the record.
    LVector vertexnode;               ///< Vertex number to node of the surface mesh.
    LVector2 nodefaces;               ///< Per mesh node the faces it lies on.
    int32_t region_count = 0;         ///< Regions the OBJ data describe.
    /// Not owned: the domain the steps build, the problem mesh's; the mesh
    /// driver sets it before the first step.
    class Domain* domain = nullptr;
    /// Not owned: the script's parser data, whose material and
    /// boundary-condition sets the regions and faces take; set with `domain`.
    class ObjImportSets* parser = nullptr;
    /// Not owned: the problem's computational mesh the volume is built in;
    /// set with `domain`.
    CompMesh* mesh = nullptr;
    /// Owned: the front of region k at k = 1..`nfronts` (slot 0 unused).
    std::vector<NodeFront3d*> fronts;
    /// Row (i, j), i != j, has per cell of front i's mesh the cell of front
    /// j's mesh that coincides with it, 0 for none: a wall shared by two
    /// regions, met once in each of their fronts.
    LVector3 cellmatch;

    /// Reads the file into the record (appending to what it holds); false
    /// when it cannot be opened or a record is malformed (a line over 1023
    /// characters, a name over 127, a missing or non-finite coordinate, a
    /// nameless "o" or "g", a face of fewer than three corners). A corner
    /// below 1, beyond the file's vertices or past 32 bits is a script error
    /// "OBJ face definition uses illegal vertex index\n" placed at the
    /// corner in the file. `where` becomes `importloc`.
    bool read_obj(const BString& path, const TextLoc& where);

    /// The distinct object and group names of the file, added to the two
    /// vectors, in one pass without vertices or faces; 0 on success, 1 when
    /// the file cannot be opened or is malformed.
    static int scan_names(const BString& path, BStringVector& objects, BStringVector& groups);

    /// Writes the starter script for the OBJ file `base`.obj beside it: a
    /// material per object, a condition per group, the IMPORT statement.
    /// 0 on success; 1 when the file cannot be written or when the base name
    /// or a name holds a quote or a control character, which the script's
    /// strings cannot carry.
    static int write_script(const BString& script_path, const BString& base,
                            const BStringVector& objects, const BStringVector& groups);

    /// A region per object name (with the material set of the name) and a
    /// face per group name (with the boundary-condition set of the name);
    /// false when they cannot be formed: no objects, regions already in the
    /// domain, a "no" to the question about a name without a set, or a
    /// regional parameter left undefined in a region.
    virtual bool build_regions();
    /// Widens the domain's box by every vertex and writes every leg that
    /// more than two triangles of one group share to the thread's output
    /// file. Always true: the import goes on. Linear in the triangles.
    virtual bool validate_import();
    /// One 3-D front per region of the domain, over the problem mesh.
    virtual void init_nodefronts();
    /// The surface mesh of every region (its triangles turned to face
    /// inward) with node scales. At the IMPORT statement, a leg of more than
    /// two of the region's own triangles raises "OBJ object \"%s\" has %d
    /// faces sharing the leg from (x,y,z) to (x,y,z)", and an open leg "OBJ
    /// object \"%s\" is not a closed surface".
    virtual void build_frontmeshes();
    /// Grades the node scales of every front by the run's growth GROW3D (a
    /// negative one counts as 0), then bisects every surface cell whose
    /// longest side is over 1.5 times its mean node scale, mirroring each
    /// split of a shared wall in the other region's front. Gauges "Induce
    /// Mesh Scales" and "Refine Front Meshes"; each stops after pass 99.
    virtual void refine_frontmeshes();
    /// Fills every region with tetrahedra inside the problem mesh; walls
    /// shared with an earlier region take its nodes and one face.
    virtual void build_compmeshes();
    /// A domain edge per distinct set of two or more faces a node lies on;
    /// such nodes become Edge nodes of it.
    virtual void build_shared_edges();

    /// Domain review of face f: the triangles of every group of its name
    /// drawn in the status pane ("OBJ Group Mesh") from a mesh of their own,
    /// then a pause naming the group. The mesh is gone on return.
    void review_group(int f);
    /// The surface mesh of region k in its front.
    void build_frontmesh(int k);
    /// Each node's scale is the root mean square of its distances to its
    /// neighbours; the front's largest scale their maximum.
    static void set_initial_scales(NodeFront3d& front);
    /// The tetrahedra of region k.
    void build_compmesh(int k);
    /// Fills `cellmatch`, testing every cell pair of every two fronts.
    void build_cellmatches();
    /// Pushes front k's scales down to the coincident nodes of its walls in
    /// the other fronts; scales only fall.
    void copy_match_scales(int k);
    /// Lowers front k's node scales until none exceeds another's by more
    /// than the growth times their distance; true when any changed.
    /// Quadratic in the node count per sweep.
    bool induce_scales(int k);
    /// Bisects side `side` (1..3) of `cell` of front k's mesh with the cell
    /// across it, and the coincident pair of a wall in the other front.
    /// False, with nothing changed, where the side cannot be split in both
    /// alike: a neighbour of the two cells does not link back (beside a leg
    /// of more than two cells) or the other copy has no such side.
    bool split_front_cell(int k, int cell, int side);
    /// The side (1..3) the refinement tests on a triangle, the longest with
    /// ties to side 1 over 3 and to side 2 over 3; `length` its length.
    static int refine_side(const CoreMesh& F, int cell, double& length);
    /// Deletes the fronts.
    void release_fronts();
    /// 1e-6 of the largest extent of the domain's box.
    double point_tolerance() const;
};
