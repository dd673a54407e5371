#pragma once
/// The mesh on which the solution lives: the mesh base plus the coefficient
/// lists that give every node, cell, side and leg its global degrees of
/// freedom, kept current entity by entity by the storage operations, and the
/// links to the run's solution vectors indexed by those coefficients.

#include <cstdint>
#include <vector>

#include "containers/BVector.h"
#include "containers/BitVector.h"
#include "containers/DMatrix.h"
#include "containers/DPointVector.h"
#include "containers/DVector2.h"
#include "containers/DVector.h"
#include "containers/LDVector.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "containers/NVector.h"
#include "mesh/CoreMesh.h"

class BStringVector;
class Evaluator;
class PairList;
struct LocalPoint;

/// Kinds of entity that own a coefficient, as the low bits of its flags and
/// of a basis code.
enum CoefficientKind : int {
    free_coefficient = 0,
    node_coefficient = 1,
    side_coefficient = 2,
    leg_coefficient = 3,
    cell_coefficient = 4
};

class CompMesh : public CoreMesh {
public:
    static constexpr int initial_dof_step = 16384;

    // Coefficient numbering: list k holds, per entity, the coefficient of its
    // k-th value (0 none). As many lists as the solution basis has values per
    // node, cell, side and leg.
    LVector2 nodecoflist, cellcoflist, sidecoflist, legcoflist;
    int32_t meshdof = 0;                  ///< Coefficients issued, freed ones included.
    int32_t dof_limit = 0;                ///< Capacity of the per-coefficient vectors.
    int32_t dof_step = initial_dof_step;  ///< Their growth step.
    /// Per coefficient: bits 0-2 kind, 6-7 number within the entity, 8-9
    /// degree class, 12 set by the transfer reader. Live when > 0 as int16.
    NVector ucofflags;
    LVector ucofindex;  ///< Per coefficient: the owning entity.
    /// Not owned: the run's solution vectors, one value per coefficient each.
    std::vector<DVector*> ucoflist;
    /// Per `ucoflist` entry: how many local functions of a cell carry values.
    BVector ucofnum;
    // Run control's coefficient links: per `ucoflist` entry its name and
    // variable; per variable (entry v, 0 unused) its first entry; per
    // variable a real of the time-dependent run.
    std::vector<BString> ucofid;
    std::vector<int32_t> varno, firstu;
    DVector uav;

    DVector measure;           ///< Per cell: error measure of the refinement.
    double rms_size = 0;       ///< RMS cell size of the last error estimate.
    DPoint3Vector nodevel;     ///< Per node: velocity of a moving mesh (`moving`).
    LVector sideimage;         ///< Per side: periodic or contact image (`boundaryimages`).
    uint8_t coeffs_built = 0;  ///< The numbering is current.
    uint8_t reconnect_on = 0;  ///< Some region allows reconnection.
    // Boundary entity lists, one list per domain joint, edge or face: the
    // nodes on each joint, the node chain of each edge, the nodes on each
    // face, the sides along each edge, the sides and the legs on each face.
    LVector2 jnodelist, enodelist, fnodelist, esidelist, fsidelist, fleglist;
    /// Filled by the 2-D front generator; freed with the other lists.
    LVector2 borderedges;
    // Contact splitting: a stack of records (cell, local side, old node, its
    // copy), one per cell side whose neighbour now lies across a contact
    // boundary, pushed by the splitter and popped while the sides are
    // doubled; and the node pairs (node, its copy) across the boundary.
    LVector modcell;
    BVector modside;
    LVector modnode0, modnode1;
    LVector dupfrom, dupto;

    // Reconnection state, sized with the cells (nodes, legs) only while
    // `reconnect_on`; its inner layout belongs to the reconnection code.
    DVector refarea;              ///< 2-D: per cell its reference area.
    DMatrix circles;              ///< 2-D: per cell a record of 16 values.
    DMatrix xcircles;             ///< 2-D: per cell a record of 16 values.
    DMatrix spheres;              ///< 3-D: per cell a record of 25 values.
    LVector klist, flist;         ///< Cells of split, merge and reconnection.
    int32_t reconnect_cycle = 0;  ///< Reconnection passes made.
    uint8_t reconnecting = 0;     ///< A reconnection pass is in progress.
    /// The reconnection candidates: per entry its weight, the kind of
    /// reconnection and the entity, with the entries' order by priority.
    struct ReconnectTable {
        DVector Gwate;
        BVector kind;
        LVector entity;
        LVector order;
    } priority;
    BitVector revalcells, revallinks, relinkedcells;  ///< Per cell.
    BitVector revalnodes, relinkednodes;              ///< Per node.
    BitVector relinkedlegs;  ///< Per link: side in 2-D, leg in 3-D (as `revallinks`).

    /// The mesh's element contexts that refinement and the solvers fill
    /// through the element-loading operations; four at construction.
    ElementContextVector elementlist;

    /// An empty computational mesh of the run (may be none), with node scales
    /// and side images kept as the switches say; the node-history flag comes
    /// from the run.
    CompMesh(PDEData** run, int nodescale, int images);
    ~CompMesh() override;

    /// Order 0 takes the DEFAULTORDER preference; a geometric order of 0 or
    /// less takes the order capped at 2. Rebinds the mesh's own context and
    /// every context of `elementlist`, so their sizes follow the new basis.
    void set_basis(int dim, int order, int gorder);

    /// Copies the source's entities and connectivity, its geometric basis
    /// and Domain, node scales and velocities, split records, measures, side
    /// and node images, joint node lists and the curvature, scale, image and
    /// motion flags. The coefficient lists are not copied.
    /// With non-zero check flags the copy is then audited as "MESH COPY".
    void copy_mesh(const CompMesh& source, int check_flags);
    /// Empties the edge node, face node and edge side lists so that they are
    /// rebuilt on next use (after regridding).
    void clear_boundary_lists();
    /// Empties the refinement's change lists ("klist", "flist").
    void clear_change_lists();

    // ---- boundary node placement on a fresh mesh of the domain; the
    // evaluator computes the surface trees of the domain's regions.
    /// One node on every alive joint: `jnodelist` and the domain's
    /// fixed-point list.
    void assign_joint_nodes();
    /// A row of nodes along every alive edge into `enodelist`, then the
    /// periodic copies. `surface` is the extrusion surface meshed (0 for a
    /// plain 2-D domain); `below` the mesh of the surface below, from which
    /// unified edges copy their nodes.
    void grid_edges(int surface, Evaluator& evaluator, const CompMesh* below = nullptr);
    /// Nodes by the integral of the edge's spacing, corrected for the slope
    /// of the region's surface.
    void edge_layout(int edge, Evaluator& evaluator);
    /// Nodes where the edge crosses the grid lines of the surface table.
    void edge_table(int edge);
    /// The interior nodes of `below_edge` of the mesh below, moved
    /// vertically onto this surface.
    void copy_enodelist(int edge, const CompMesh& below, int below_edge, Evaluator& evaluator);
    /// The image edges of every periodic record get the transformed copies
    /// of their master's interior nodes.
    void copy_periodics();
    /// Sorts nodes lying on one edge by their distance from its start.
    void order_bnodes(int edge, LVector& nodes) const;
    /// The same for row e of the lists, for every edge e of the domain.
    void order_bnodes(LVector2& lists) const;
    /// Puts every Edge node numbered above `after` back onto its edge and
    /// onto its region's surface.
    void fix_boundaries(int after, Evaluator& evaluator);

    // ---- boundary entity lists, one inner list per domain joint, edge or face
    void build_jnodelist();
    void build_enodelist();
    /// The chain of nodes along the edge, from a node of its first joint to
    /// one of its second; an unconnectable chain is reported in the log.
    void one_enodelist(int edge);
    void build_fnodelist();
    /// Every edge's sides (edge 0) or the one edge's.
    void build_esidelist(int edge);
    void build_fsidelist();
    void build_fleglist();
    /// The report of one edge's chain.
    void print_edgenodes(FILE* file, int edge, const char* label) const;

    // ---- the numbering
    /// Issues the next coefficient for value c of an entity of the kind.
    int new_coeff(int kind, int c, int entity);
    /// Numbers the whole mesh: nodes, cells, sides, then legs, each in
    /// increasing number; does nothing while `coeffs_built` is set.
    void build_coefficients();
    /// The local functions, in code order, on a masked local entity (bits
    /// 0-3 nodes, 4-7 sides, 8-13 legs, 14 the cell) of degree class at most
    /// the limit; returns their count.
    int select_dofs(LVector& out, int mask, int degree_limit) const;
    /// The local point carrying local function a of the cell; `alternate`
    /// (when given) tells whether the reversed table was used.
    const LocalPoint& dof_point(int a, int cell, const Basis* use, uint8_t* alternate) const;

    /// The coefficients of every value on local side k of the cell: each
    /// node of the side (in side order) list by list, the side's own, then
    /// in 3-D each leg of the face (face-legs order). Uses the scratch lists
    /// `snodes` and `slegs`, so one thread at a time.
    void side_dofs(LVector& out, int cell, int k);
    /// The coefficients of local leg k: its first node's, its second's
    /// (list by list), then the leg's own.
    void leg_dofs(LVector& out, int cell, int k) const;
    LVector snodes, slegs;  ///< Scratch of `side_dofs`: the side's nodes and legs.

    /// The coefficient report: the four list families, the count, then per
    /// coefficient its kind, whether it is free, its owner and its number.
    void print_coefficients(FILE* file) const;

    // ---- inspection aids that nothing in the engine calls
    /// "Cell %d " and the names of the selected local functions (kind letter
    /// N, S, L or C, local entity, "a" for a first value else "b"), spaced.
    void print_selection(FILE* file, int cell, const LVector& selected) const;
    /// The same names, one string each, appended.
    void selection_names(BStringVector& out, const LVector& selected) const;
    /// Lengths of the mesh's arrays in three lines headed "SIZES(label)".
    void print_sizes(FILE* file, const char* label) const;
    /// Writes values[r] into vector r of the list at the coefficient;
    /// vectors too short to hold it are left alone.
    static void set_coefficient_values(const std::vector<DVector*>& list, int coefficient,
                                       const DVector& values);

    // ---- the contact splitter's record stack
    void modlist_push(int cell, int side, int old_node, int copy);
    /// The newest record, removed; all four 0 when the stack is empty.
    void modlist_pop(int& cell, int& side, int& old_node, int& copy);
    /// The number of records before popping; pops the newest when there is one.
    int modlist_pop_any(int& cell, int& side, int& old_node, int& copy);
    void modlist_clear();
    /// "\nMODLIST\n", then one line per record, oldest first.
    void print_modlist(FILE* file) const;

    /// Renumbers for a new basis (already set) from the old one, carrying
    /// the values of the coefficients both share by entity and number; new
    /// ones start at 0, old ones without a counterpart are dropped.
    void convert_coefficients(const Basis& old_basis, const Basis& new_basis);

    /// Turns values given at the points of the basis functions (one per
    /// coefficient, per input vector) into coefficients of the mesh's basis:
    /// `out` ("upower") takes the input's shape; each entity's coefficients
    /// are fixed by the first live cell, in cell order, that holds it.
    /// Material 0 or less: every live cell, else only those of the material.
    void convert_to_power_basis(ElementContext& context, DVector2& out, const DVector2& in,
                                int material);
    /// The same a cell at a time: every live cell (of the material) solves
    /// for all its local functions from its full set of values and writes
    /// them, so a shared entity keeps the values of its last cell. Kept for
    /// comparison; nothing in the engine calls it.
    void convert_to_power_basis_by_cell(ElementContext& context, DVector2& out, const DVector2& in,
                                        int material);

    /// Gives values to the coefficients of the masked entities of each listed
    /// cell, interpolated from the old cells loaded in `old` (context k alone
    /// when k > 0, else all); `Alist` receives each cell's straight measure.
    /// Returns 1, or 0 when some point lay more than 0.1 (in local
    /// coordinates) outside every old cell; it is still interpolated from the
    /// closest.
    int interpolate_split(const LVector& cells, const LVector& masks, DVector& Alist,
                          ElementContextVector& old, int k);

    DVector2 vslices;   ///< Scratch: one row per `ucoflist` entry over the local functions.
    LVector selection;  ///< Scratch of `select_dofs`.

    // ---- the storage operations keep the numbering current
    void more_cells(int n, int L) override;
    void more_nodes(int n, int L) override;
    void more_sides(int n, int L) override;
    void more_legs(int n, int L) override;
    int new_cell(int region) override;
    int new_node(const DPoint3& point, int bdid) override;
    int new_side(int cell1, int cell2) override;
    int new_leg(int cell1, int cell2) override;
    void delete_cell(int cell) override;
    void delete_node(int node) override;
    void delete_side(int side) override;
    void delete_leg(int leg) override;
    void copy_cell(int to, int from) override;
    void copy_node(int to, int from) override;
    void copy_side(int to, int from) override;
    void copy_leg(int to, int from) override;

    // The report columns: the coefficients of each list, node and side
    // images where kept, and the reference area while reconnecting.
    void print_cell_extra(FILE* file, int cell, int& width) override;
    int print_node_extra(FILE* file, int node, int& width) override;
    /// The periodic record of the domain edge (2-D), face (3-D) or joint
    /// (1-D) that carries the cell's local side, when that entity is a
    /// periodic image or master; else 0. Point walks do not cross such sides.
    int side_boundary_value(int cell, int side) override;
    void print_side_extra(FILE* file, int side, int& width) override;
    /// The domain under the label, every edge's boundary node chain, then
    /// the domain's periodic records when it has any.
    void print_extra(FILE* file, const char* label) override;
    void print_leg_extra(FILE* file, int leg, int& width) override;

    /// The base load, then the orientation factors and the coefficient map.
    void load_element(ElementContext& context, int cell) override;
    /// Appends a context bound to this mesh, loads the cell into it and
    /// gathers the current solution values.
    void add_element(int cell, ElementContextVector& list) override;
    /// Empties the list, keeping room for all cells, and adds each.
    void load_element_list(const LVector& cells, ElementContextVector& list) override;
    void load_element1(int cell, ElementContextVector& list) override;
    void load_element2(int cell1, int cell2, ElementContextVector& list) override;
    /// Adds every cell of the list without emptying it first.
    void append_element_list(const LVector& cells, ElementContextVector& list);
    void test_interrupt() override;
    void pause_quit(const char* message, int code) override;

    // ---- Mesh generation and import: the steps the drivers call, virtual
    // so that a run can put its own in (their bodies belong to the mesh
    // construction and image code; until then each raises "<name> not
    // built"), and the import's own state.
    /// The line cells of a 1-D mesh between its joint and edge nodes.
    virtual void oned_cells();
    /// Every region meshed by the 2-D front and relaxed; false after
    /// "\n\nMESHGEN FAILED!!\n".
    virtual bool newmesh2(const char* name, int smoothing, int smooth_switch, int sheet,
                          Evaluator& evaluator);
    /// The mesh of a surface sheet; false on failure.
    virtual bool grid_surface(int sheet, Evaluator& evaluator);
    /// The bulges of boundary sides on curved domain edges: the offset from
    /// each side's midpoint to the edge.
    void midsides2();
    /// Pairs the periodic images of a new 2-D (3-D) mesh.
    virtual void map_2d_periodics();
    virtual void map_3d_periodics();
    /// Doubles the nodes and sides along contact boundaries.
    virtual void split_jumps();
    /// Checks the periodic images of a finished mesh; none when they are
    /// sound, else the message of the first fault. Arms `trapping` first.
    virtual const char* check_periodics();
    // ---- the computational mesh's check and compression: the base check
    // with the coefficient audit and the periodic maps, and compresses that
    // keep coefficients, values and images in step.
    const char* check_mesh(const char* label, int flags, int verbosity) override;
    bool mesh_compress() override;
    bool cell_compress() override;
    bool node_compress() override;
    bool side_compress() override;
    bool leg_compress() override;
    /// "%s %d References DEAD Cell %d" to the log with a trace, raised.
    [[noreturn]] void dead_cell_error(const char* text, int entity, int cell);
    /// Log "MESH COMPRESS\n" after each `mesh_compress`.
    uint8_t compress_log = 0;
    /// The audit's message buffer.
    char auditmessage[160] = {};
    /// The mesh is an axial extrusion (the import's header says so).
    uint8_t axial_extrusion = 0;
    /// Import progress: entities imported, the count last shown, 1 % of all.
    int32_t import_count = 0, import_shown = 0, import_step = 0;

    // ---- periodic and contact images, contact splitting and the table mesh
    /// Whether q lies at the image of p: mapped by record r's "Warp To"
    /// within 10 x the domain fuzz, or for r = 0 (contact) at p within the
    /// fuzz. `tolerance` receives the distance used.
    bool image_match(const DPoint3& p, const DPoint3& q, int record, double& tolerance) const;
    /// The coefficient pairs tying side a to its image b (record 0: a
    /// contact): the side lists, then the nodes (and 3-D legs) matched by
    /// position; raises "Failed Periodic/Jump Image Match".
    void find_images(PairList& list, int a, int b, int record);
    // The periodic check's reporters: a log line and, while `trapping` is
    // set, a "Garbled Periodic Image" question to the run, returned.
    const char* bad_node_image(int node, int image);
    const char* bad_cell_image(int cell, int image);
    const char* bad_side_image(int side, int image);
    /// Diagnostic print of a failed 3-D side match; nothing calls it.
    void bad_match3(int a, int b, int record, bool direction);
    /// Empties `modlist`, doubling each recorded side (and 3-D legs).
    void fix_jumps();
    void fix_jumps1d();
    void fix_jumps2d();
    void fix_jumps3d();
    /// A copy of the leg for the cells around the new ends a and b; the old
    /// ends a' and b' carry the reference node over. list is scratch.
    void clone_leg(int a, int b, int old_a, int old_b, int leg, LVector& list);
    /// The number of cell groups a contact boundary separates at the node
    /// (0: not split), from the domain's description of the boundary there.
    int group_cells(int node, LVector2& regioncells, LVector& noderegions, LVector& groupix);
    int group_cells1d(int node, LVector2& regioncells, LVector& noderegions, LVector& groupix);
    int group_cells2d(int node, LVector2& regioncells, LVector& noderegions, LVector& groupix);
    int group_cells3d(int node, LVector2& regioncells, LVector& noderegions, LVector& groupix);
    /// One row per entry of `noderegions`: the node's cells of that region.
    void group(int node, LVector2& regioncells, const LVector& noderegions) const;
    /// Groups regions joined by a pair (A[p], B[p]) of the first `pairs`;
    /// a region joined to two groups takes the lower. Returns the count.
    static int assign_groups(const LVector& noderegions, LVector& groupix, const LVector& A,
                             const LVector& B, int pairs);
    /// Whether image side b is master side a mapped by record p; with link
    /// the pairing is recorded, without it the recorded pairing is checked.
    bool match_3d_images(int a, int b, int record, bool link, BitVector& done);
    /// Whether sides a and b are correctly paired (or neither lies on an
    /// image face).
    bool match_3d_side(int a, int b);
    /// The structured triangle mesh of a table surface.
    void tablemesh();
    /// The reporters' message, returned to the caller.
    char imagemessage[256] = {};

    // ---- refinement hooks: the solution, error measure, flags, split
    // history, periodic split records and circles carried onto the cells a
    // split or merge makes (their bodies live with the refinement).
    void split_begin(int cell) override;
    void split_node(int cell, int newcell) override;
    void merge_begin(int kept, int removed) override;
    void merge_node(int kept, int removed) override;
    void fix_split2(int a, int ka, int b, int kb, int bnew, int anew) override;
    void fix_split2_periodic() override;
    void load_split_cells(int a, int b, int c, int d) override;
    void fix_merge2(int node, int a, int ka, int b, int kb, int c, int d) override;
    void fix_split3(int h, const int* orient, const int* legs, int32_t maskh, int v, int32_t maskv,
                    int position) override;
    void subdivide_image3(CellEnvironment& environment) override;
    void load_cell_pairs(const LVector& kept, const LVector& removed) override;
    void interpolate_points(int kept, int32_t mask, int removed, int pair) override;
    /// Per region the boundary nodes with their curvature size limits
    /// (index node, value limit), rebuilt by the node-scale code.
    LDVector2 curvelimits;
    /// Rows of "Alist" of the interpolation, scratch of the hooks.
    DVector alist;
    /// Nesting of the periodic image splits of a 3-D split.
    int32_t imagedepth = 0;

    // ---- curved 3-D legs and the Jacobian ratios of curved tetrahedra. The
    // evaluator computes the domain's surface and edge functions; its
    // element context is the one the cells are loaded into.
    /// The bulge of every live WARPED leg of a curved mesh: from its chord's
    /// midpoint to the boundary edge or face it lies on.
    void midsides3(Evaluator& evaluator);
    /// Eight points from node a to node b on domain edge e (`px`) and the
    /// distance along them (`dist`).
    void trace_path(int a, int b, int e, DVector& dist, DPoint3Vector& px, Evaluator& evaluator);
    /// The point of edge e halfway along the traced path of the leg a-b.
    void push_to_edge_3d(DPoint3& result, int a, int b, int e, DVector& dist, DPoint3Vector& px,
                         Evaluator& evaluator);
    /// The Jacobian of the curved cell at its local vertex (1-4), or of the
    /// straight cell (vertex 0).
    double nodal_jacobian(int cell, int vertex) const;
    /// The straight Jacobian over the smallest vertex Jacobian; 1 for a cell
    /// that is not a WARPED tetrahedron, 100 for one that folds.
    double jacobian_ratio(int cell) override;
    /// The largest ratio, at the nodes a and b, of the WARPED cells round
    /// leg l; a fold sets it to 100.
    double leg_jacobian_ratio(int a, int b, int leg) const;
    /// The largest ratio of the WARPED cells listed (1 when none); whether
    /// there was one.
    bool max_jacobian_ratio(const LVector& cells, double& ratio);

    // ---- repair and relaxation of a new 3-D mesh (interior nodes of a
    // region by their `nbdid`, cells by `cellreg`; region 0 selects all).
    /// `relax3` when the mode is 6 (the RELAX3 preset); else nothing.
    void do_relax3(double tolerance, double factor, int mode, int region);
    /// Newton relaxation of the interior nodes, passes until the RMS move
    /// (in units of factor x node scale) is within the tolerance, at most
    /// 20; the pass count.
    int relax3(double tolerance, double factor, int region);
    /// Hands the longest leg of each interior node to the leg removal when
    /// it exceeds the threshold in node scales; the changes made.
    int scan_legs_3d(double threshold, int region);
    /// Hands legs of each inverted or flat tetrahedron to the leg removal,
    /// longest first, up to 6 tries; the changes made.
    int scan_flat_cells(int region);
    /// Collapses the shortest leg of every tetrahedron of no or negative
    /// volume when it is below a tenth of its longest; compresses the mesh
    /// when anything was collapsed. The collapses made.
    int merge_check();
    /// Splits each tetrahedron that is its own periodic neighbour across two
    /// faces at the leg joining the vertices opposite them; each cell is
    /// tried once, and one left unsplit is logged.
    void fix_corner_cells();

private:
    /// Gives the entity a fresh coefficient in every list of its kind.
    void issue(LVector2& lists, int kind, int entity);
    /// Frees the entity's coefficients in every list of its kind.
    void free_all(LVector2& lists, int entity);
    /// Moves the entity's coefficients: to takes from's, from's become 0.
    static void move_all(LVector2& lists, int to, int from);
    /// `move_all`, with the moved coefficients now owned by `to`.
    void move_coefficients(LVector2& lists, int to, int from);
    /// Sizes the reconnection members of cells, nodes and legs while
    /// `reconnect_on`; entries they gain read 0. `clear_reconnect_cell`
    /// zeroes one cell's entries.
    void fit_reconnect_cells();
    void fit_reconnect_nodes();
    void fit_reconnect_legs();
    void clear_reconnect_cell(int cell);
    /// Sizes every list of a family to the family's count and capacity.
    static void fit_lists(LVector2& lists, int n, int capacity);
};
