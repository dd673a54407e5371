#pragma once
/// The abstract base of every mesh: an unstructured simplex mesh of one fixed
/// dimension held as four families of numbered entities (cells, nodes, sides
/// and legs) with their per-entity arrays and incidence lists. All mesh
/// editing goes through its operations, so that a subclass's own per-entity
/// arrays grow, copy and die together with the base arrays.
///
/// Every family is numbered from 1; 0 means "none" in every reference and
/// slot 0 of every array holds no entity. A killed entity keeps its number
/// (LIVE cleared) until its family is compressed. Entity numbers passed in
/// are trusted: callers pass numbers in 1..count.

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "containers/BVector.h"
#include "containers/BitVector.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/LDVector.h"
#include "containers/LLVector.h"
#include "containers/LMatrix.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "containers/NMatrix.h"
#include "containers/NVector.h"
#include "containers/NVector2.h"
#include "containers/Rect.h"
#include "expr/ElementContext.h"
#include "mesh/BoundarySplitList.h"
#include "mesh/BoxGridArray.h"
#include "mesh/CellEnvironment.h"
#include "mesh/Finder.h"
#include "mesh/MeshEntities.h"
#include "mesh/MeshRun.h"
#include "runtime/ThreadContext.h"
#include "toolkit/DPoint.h"

class Basis;
class BorderIndex;
class Tree;
struct DPlane;
class Locator;
class Domain;
class Evaluator;
class ElementContextVector;
class PDEData;
class DrawingTarget;
class Region;
class ViewPoint;

/// Test selection of the mesh consistency check (`check_mesh`). Bits 0x100
/// and 0x200 belong to the computational mesh's own check.
enum CheckFlags : int32_t {
    CHECK_SHAREDNODES = 0x01,  ///< With CHECK_NABORS: neighbours share `dim` vertices.
    CHECK_SIDES = 0x02,        ///< Side links (`validsides`).
    CHECK_LEGS = 0x04,         ///< Leg links (`validlegs`).
    CHECK_AREAS = 0x08,        ///< Positive cell measures.
    CHECK_NABORS = 0x10,       ///< Neighbour reciprocity and geometry (`validnabors`).
    CHECK_WARP = 0x20,         ///< WARPED flags of sides and legs agree with their cells.
    CHECK_DUPNODES = 0x80,     ///< No two live nodes within 1e-6 of the mesh diagonal.
};

/// Mesh base class. Abstract: `pause_quit` has no body here.
class CoreMesh : public ElementMesh {
public:
    /// Growth step of every family at construction.
    static constexpr int initial_step = 16384;
    /// Depth of the refinement's stack of cell environments.
    static constexpr int splitstack_size = 20;

    Domain* domain = nullptr;        ///< Not owned; none for meshes made without one.
    PDEData** pdedata = nullptr;     ///< Not owned: handle of the owning problem; may be none.
    ::ThreadIndex ThreadIndex = -1;  ///< The creating thread; hint of every trace push.
    int32_t meshclass = 0;           ///< 0 base, 1 computational, 2 plot, 3 front mesh.
    const Basis* basis = nullptr;    ///< Not owned: solution basis of (dim, order).
    const Basis* gbasis = nullptr;   ///< Not owned: geometric basis of (dim, gorder).
    const Basis* lbasis = nullptr;   ///< Not owned: straight basis of dim.
    int32_t nnodes = 0, ncells = 0, nsides = 0, nlegs = 0;  ///< Slots in use, live and dead.
    int32_t nvert = 0;                                      ///< dim + 1.
    int32_t ndof = 0;                                       ///< Function count of `basis`.
    int32_t gndof = 0;                                      ///< Function count of `gbasis`.
    int32_t dim = 0;                                        ///< 1, 2 or 3.
    int32_t maxdim = 0;     ///< Highest `dim` ever set; never lowered.
    int32_t ncelllegs = 0;  ///< Legs per cell: 0 (1-D), 3 (2-D), 6 (3-D).
    int32_t order = 0;      ///< Solution order.
    int32_t gorder = 0;     ///< Geometric order.
    int32_t nodemax = 0, cellmax = 0, sidemax = 0, legmax = 0;  ///< Family capacities.
    int32_t nodestep = initial_step, cellstep = initial_step;   ///< Growth steps.
    int32_t sidestep = initial_step, legstep = initial_step;
    /// Cells killed since the last cell compress.
    int32_t deadcells = 0;
    /// Kills of the other families; never reset, only reported.
    int32_t deadnodes = 0, deadsides = 0, deadlegs = 0;
    DRect3 bounds{};             ///< Box of the live nodes.
    uint8_t curvegrid = 0;       ///< Follow curved boundaries while generating.
    uint8_t curved = 0;          ///< Geometric order above 1.
    uint8_t curveall = 0;        ///< Treat every cell as curved when listing sides and legs.
    uint8_t moving = 0;          ///< Moving mesh: default geometric order, bulges kept.
    uint8_t usenodescale = 0;    ///< `nodescale` is present.
    uint8_t history = 0;         ///< `node_history` and `cell_history` are present.
    uint8_t validnabors = 0;     ///< `nabor` links are resolved.
    uint8_t validsides = 0;      ///< Side arrays and `sidix` are valid.
    uint8_t validsiderefs = 0;   ///< `srefnode` is valid.
    uint8_t validlegs = 0;       ///< Leg arrays and `legix` are valid.
    uint8_t validlegrefs = 0;    ///< `lrefnode` is valid.
    uint8_t usetags = 0;         ///< `sbdid_tags` is present.
    uint8_t usedrawleg = 0;      ///< `drawleg` is present.
    uint8_t useimage = 0;        ///< `nodeimage` is present.
    uint8_t boundaryimages = 0;  ///< Periodic, contact or feature images are kept.
    uint8_t axis = 0;            ///< 'x' or 'y' for an axisymmetric layout, else 0.

    // Cell arrays, rows 1..ncells.
    LMatrix nodix;  ///< [cell][1..nvert] vertex nodes in local order.
    LMatrix nabor;  ///< [cell][k] the cell across local side k; 0 boundary; <0 periodic/contact.
    NVector cellflags;      ///< `CellFlags`.
    LVector cellreg;        ///< Region.
    LVector cellmat;        ///< Material.
    NVector2 splitnode;     ///< Per-cell split record; grown by the computational mesh.
    LMatrix sidix;          ///< [cell][k] global side opposite local vertex k (`validsides`).
    LMatrix legix;          ///< [cell][1..6] global legs in local order (`validlegs`).
    LVector2 cell_history;  ///< Former numbers of each cell (`history`).
    /// Curvature vectors: per side in 2-D, per leg in 3-D, per cell in 1-D.
    /// Present in 2-D and 3-D when `curved` or `moving`.
    DPoint3Vector bulge;
    LVector nodeimage;  ///< Image node (`useimage`).
    // Node arrays, rows 1..nnodes.
    DPoint3Vector pos;
    BVector nodeflags;      ///< `NodeFlags`.
    BVector nodekind;       ///< `EntityKind`.
    LVector nbdid;          ///< Number of the joint, edge or face the node lies on.
    LVector2 nodecells;     ///< Cells having the node as a vertex, no duplicates.
    DVector nodescale;      ///< Local size scale (`usenodescale`).
    LVector2 node_history;  ///< Former numbers of each node (`history`).
    // Side arrays, rows 1..nsides (`validsides`).
    LMatrix sidecells;  ///< [side][1..2] the one or two cells of the side; column 1 first.
    BVector sideflags;  ///< `SideFlags`.
    BVector sidekind;   ///< `EntityKind`.
    LVector sbdid;
    // Leg arrays, rows 1..nlegs (`validlegs`).
    LVector2 legcells;  ///< All cells sharing the leg.
    BVector legflags;   ///< `LegFlags`.
    BVector legkind;    ///< `EntityKind`.
    LVector lbdid;
    BitVector drawleg;  ///< Per-leg mark bit (`usedrawleg`).
    LVector srefnode;   ///< Node orienting the side's higher-order functions (`validsiderefs`).
    LVector lrefnode;   ///< Node orienting the leg's functions (`validlegrefs`).

    // Plot arrays: filled only by plot meshes, which keep their lengths in
    // step with the nodes and cells; empty in every other mesh.
    DPoint3Vector REFPOS;  ///< Per node: its position in computation-mesh coordinates.
    LVector REFCELL;       ///< Per cell: the computation-mesh cell holding it (0 none).
    BVector refside;       ///< Per cell: the reference cell's local side or face (0 none).

    // Members held inside the mesh.
    Finder finder;
    int32_t splitnest = 0;  ///< Depth of `splitstack` in use.
    CellEnvironment splitstack[splitstack_size];
    BoxGridArray boxgrids;
    LDVector2 borderlists;         ///< Per region its border nodes with their spacing.
    uint8_t validborderboxes = 0;  ///< 0 while a region's boxes are being built, 1 when built.
    double spacinglimit = 0;       ///< Largest spacing the boundary-spacing queries return.
    BoundarySplitList splitlist;
    LLVector facepairs;  ///< Tag pairs of the faces a front cancelled.
    ElementContext element;  ///< Bound to this mesh by `set_basis`.
    uint8_t trapping = 0;    ///< Consistency traps armed.
    uint8_t areatrap = 1;
    uint8_t debug_level = 0;  ///< Above 0 new meshes are drawn; above 1 reports are written.
    double totalarea = 0;     ///< Sum of the measures of the cells made by the cell makers.
    double expectedarea = 0;  ///< Area or volume the generators expect in all; 0 unknown.
    int32_t nodecellmax = 0;  ///< (dim + 1)^4.
    int32_t crowdednode = 0;  ///< Last node whose cell list grew beyond `nodecellmax`.
    NMatrix sbdid_tags;       ///< [cell][k] boundary tag per local side (`usetags`).
    LVector cellremap, noderemap, sideremap, legremap;  ///< Remaps of the compress.
    // Refinement work vectors, each named and sized by the operation that uses it.
    LVector leftix, rightix, lnab, rnab, noleft, noright, gklegs;
    LMatrix sbdidsave, lbdidsave;
    LVector orderlcells;
    BitVector didleg;
    LVector nodeassign;
    /// The end nodes (q, p) of every leg the leg-ring re-meshing removed, kept
    /// for the life of the mesh so that later repairs do not bring one back.
    LVector legswap_q, legswap_p;

    /// An empty mesh: nothing allocated, `ThreadIndex` the calling thread,
    /// steps 16384, every flag 0 but `areatrap`. `dim` is set by `set_basis`.
    explicit CoreMesh(PDEData** problem = nullptr);
    /// The run behind `pdedata` as the mesh reads it; null for none.
    MeshRun* run_view() const { return pdedata != nullptr ? mesh_run_of(*pdedata) : nullptr; }
    CoreMesh(const CoreMesh&) = delete;
    CoreMesh& operator=(const CoreMesh&) = delete;
    /// Runs `destruct`.
    virtual ~CoreMesh();

    /// Releases every member and array in the reverse order of construction;
    /// leaves `domain` and `pdedata` alone. Safe to run twice.
    void destruct();

    /// Fixes the dimension, the orders and the three bases (gorder 0: the
    /// default, min(order, 2); a moving mesh of 2 or 3 dimensions always takes
    /// the default), reshapes `nodix` and `nabor` to nvert columns keeping the
    /// overlapping entries, sizes `bulge` to its family and binds `element`.
    void set_basis(int dim, int order, int gorder);

    // ---- the virtual table (the base bodies)
    virtual void print_extra(FILE* file, const char* label);
    // The extra columns of a mesh kind in the entity reports. Entity 0 asks
    // for the column headings, whose width is added to `width`; any other
    // entity prints that entity's columns.
    virtual void print_cell_extra(FILE* file, int cell, int& width);
    /// Returns the width it printed (0 here), which the node row needs to
    /// indent its wrapped cell list.
    virtual int print_node_extra(FILE* file, int node, int& width);
    virtual void print_nodes_extra();
    virtual void print_side_extra(FILE* file, int side, int& width);
    virtual void print_leg_extra(FILE* file, int leg, int& width);
    /// Grows the cell arrays to count n and at least capacity L (growth rule).
    virtual void more_cells(int n, int L);
    /// A live cell of the region with no neighbours; its vertices and material
    /// are the caller's to set.
    virtual int new_cell(int region);
    /// Kills a cell: clears its vertices, its positive neighbour links in
    /// both directions, region, material and flags, and takes it out of its
    /// sides and legs. Negative links stay. Beyond `ncells`: nothing.
    virtual void delete_cell(int cell);
    /// Removes a cell with every node, side and leg that only it held.
    virtual void expunge(int cell);
    virtual void copy_cell(int to, int from);
    virtual void more_nodes(int n, int L);
    virtual int new_node(const DPoint3& point, int bdid);
    /// The first of nodes 1..count (0: all), dead ones included, within tol of
    /// the point on every axis (strictly), else a new node.
    virtual int make_node(const DPoint3& point, int count, double tol);
    virtual void delete_node(int node);
    /// Moves a node down: the cell list moves too (the source's is emptied),
    /// the source stays LIVE.
    virtual void copy_node(int to, int from);
    virtual void more_sides(int n, int L);
    virtual int new_side(int cell1, int cell2);
    virtual void delete_side(int side);
    virtual void copy_side(int to, int from);
    virtual void more_legs(int n, int L);
    /// A live leg whose cell list holds cell1 and cell2 where positive, once each.
    virtual int new_leg(int cell1, int cell2);
    virtual void delete_leg(int leg);
    virtual void copy_leg(int to, int from);
    virtual void add_element(int cell, ElementContextVector& list);
    virtual void load_element_list(const LVector& cells, ElementContextVector& list);
    virtual void load_element1(int cell, ElementContextVector& list);
    virtual void load_element2(int cell1, int cell2, ElementContextVector& list);
    virtual void copy_parent_data();
    /// Whether a side blocks point searches; 0 here.
    virtual int side_boundary_value(int cell, int side);
    virtual void split_begin(int cell);
    virtual void split_node(int cell, int newcell);
    virtual void merge_begin(int kept, int removed);
    virtual void merge_node(int kept, int removed);
    /// A triangle of the three nodes: vertices (a, b, c), entered in their
    /// cell lists, its area added to `totalarea`. Neighbours are left unset.
    virtual int make_cell2(int a, int b, int c, int region);
    virtual void fix_split2(int a, int ka, int b, int kb, int bnew, int anew);
    virtual void fix_split2_periodic();
    virtual void load_split_cells(int a, int b, int c, int d);
    virtual void fix_merge2(int node, int a, int ka, int b, int kb, int c, int d);
    virtual double jacobian_ratio(int cell);
    virtual void subdivide_image3(CellEnvironment& environment);
    virtual void load_cell_pairs(const LVector& kept, const LVector& removed);
    virtual void interpolate_points(int kept, int32_t mask, int removed, int pair);
    // The 3-D split hook: h kept (its node q now the new node), v its new
    // half; orient[1..4] the local numbers in h of (p, q, Z, Y), legs[1..6]
    // h's local legs in that orientation's order; the masks name the new
    // local entities of h and v; position is the ring position.
    virtual void fix_split3(int h, const int* orient, const int* legs, int32_t maskh, int v,
                            int32_t maskv, int position);
    /// The consistency audit: the tests enabled by the check bits; returns
    /// the message of the first failing test, or none. The verbosity asks
    /// the computational mesh for its summary lines.
    virtual const char* check_mesh(const char* label, int flags, int verbosity);
    /// Polls the run's interrupt inside long mesh loops; nothing here.
    virtual void test_interrupt();
    /// The run's "Continue"/"Edit" question (code 1) or end (code 0).
    virtual void pause_quit(const char* message, int code) = 0;

    // ---- compression: each family renumbered densely from 1 in its old
    // order; true when at least one entity moved down. The remap vectors
    // keep their contents for a subclass to remap its own arrays.
    /// Nodes, cells, then sides and legs when valid; then the owning
    /// problem's flags that hold entity numbers are cleared.
    virtual bool mesh_compress();
    virtual bool node_compress();
    virtual bool cell_compress();
    virtual bool side_compress();
    virtual bool leg_compress();
    /// Makes this mesh a copy of another: its header, flags and base arrays.
    virtual void copy_from(const CoreMesh& source);
    /// Dump of the header and every base array.
    virtual void mesh_summary(FILE* file, const char* label);

    // ---- cell geometry
    /// Loads one cell into a context (binding it to this mesh when needed).
    virtual void load_element(ElementContext& context, int cell);
    /// Length, area or volume of a cell, curved cells by their geometric basis.
    virtual double cell_measure(int cell, ElementContext& context);
    /// Global position of the reference centroid of a cell.
    virtual DPoint3 map_point(int cell, ElementContext& context);
    /// Size of a cell relative to the mean positive node scale of its
    /// vertices; 0 without node scales or for a dead cell.
    virtual double cell_scale_ratio(int cell, double measure);

    // ---- the mesh seen by an element context
    const Basis* solution_basis() const override { return basis; }
    const Basis* geometric_basis() const override { return gbasis; }
    const Basis* straight_basis() const override { return lbasis; }
    int solution_ndof() const override { return ndof; }
    int geometric_ndof() const override { return gndof; }
    int mesh_dimension() const override { return dim; }
    int geometric_order() const override { return gorder; }
    uint8_t axial() const override { return axis; }

    // ---- boundary-node finders: the first of nodes 1..count (0: all) of the
    // kind with this identifier within the per-axis tolerance (strictly), else
    // a new node of that kind and identifier.
    int joint_node(const DPoint3& point, int bdid, const DPoint3& tolerance, int count);
    int edge_node(const DPoint3& point, int bdid, const DPoint3& tolerance, int count);
    int face_node(const DPoint3& point, int bdid, const DPoint3& tolerance, int count);

    // ---- neighbour links. A negative cell in replace_nabor and patch_nabor
    // names a periodic or contact link: the row of -cell is searched for -old,
    // which becomes -new.
    void set_nabors(int cell, int a, int b, int c = 0, int d = 0);
    /// Entries 1-4 (up to nvert) from the arguments that are positive.
    void update_nabors(int cell, int a, int b, int c = 0, int d = 0);
    void replace_nabor(int cell, int old, int now);
    /// As `replace_nabor`; a missing match (cell not 0) is reported through
    /// `dbfix` and raises "BAD NEIGHBOR PATCH", changing nothing.
    void patch_nabor(int cell, int old, int now);
    /// "FIX_NABOR cell %d  from %d to %d was(%d,...)" to the thread's output.
    void dbfix(int cell, int old, int now);

    // ---- vertex lists
    void set_nodix1(int cell, int a, int b);
    void set_nodix2(int cell, int a, int b, int c);
    void set_nodix3(int cell, int a, int b, int c, int d);
    /// The first vertex equal to old becomes now; its local index, 0 if absent.
    int replace_node(int cell, int old, int now);
    /// The same on the six legs of the cell.
    int replace_leg(int cell, int old, int now);
    void print_nodix(FILE* file, int cell, const char* label);

    // ---- node cell lists
    /// Appends a cell (unique) to a node's list; cell < 1 does nothing, a node
    /// outside 1..nnodes raises "BAD NODECELL". A list longer than
    /// `nodecellmax` marks the node in `crowdednode`.
    void new_nodecell(int node, int cell);
    void add_nodecells(int node, std::initializer_list<int> cells);
    void remove_nodecell(int node, int cell);
    /// The first entry old becomes now; if absent `pause_quit`("Bad Nodecell Patch", 0).
    void patch_nodecell(int node, int old, int now);
    void copy_nodecells(LVector& list, int node);
    void merge_nodecells(LVector& list, int node);
    void store_nodecells(int node, const LVector& list);
    void print_nodecells(FILE* file, int node);

    // ---- side cell pairs
    void set_sidecell(int side, int cell1, int cell2);
    void add_sidecell(int side, int cell);
    /// Replaces old by now in the pair, then closes a gap in entry 1; returns
    /// how many entries are positive. Side 0: 0.
    int fix_sidecell(int side, int old, int now);
    int cell_sbdid(int cell, int k);
    void set_cell_sbdid(int cell, int k, int id);
    void set_cell_lbdid(int cell, int k, int kind, int id);

    // ---- leg cell lists
    /// Appends a cell (unique); cell < 1 does nothing, a leg outside 1..nlegs
    /// raises "BAD LEGCELL".
    void add_legcell(int leg, int cell);
    void remove_legcell(int leg, int cell);
    /// now != 0: the first entry old becomes now; now = 0: old is removed by swap.
    void fix_legcell(int leg, int old, int now);

    // ---- composite operations
    /// Kills every cell above c, side above s and leg above l, from the top
    /// down, through the virtual deletes. Counts stay.
    void prune_mesh(int c, int s, int l);
    /// 2-D: merges node gone into node keep; a and b are the cells on the
    /// edge (0 for a missing one), list empty or the cells around both nodes.
    /// The cells beyond a and b become neighbours; a and b lose only LIVE.
    void collapse_edge2(int keep, int gone, int a, int b, LVector& list);
    /// The tangle report of the consistency traps: the message to the
    /// thread's output with the newest ten trace entries, `pause_quit`, then
    /// `trapping` cleared. Returns the message (in the thread's buffer).
    const char* report_tangle(const char* label, const DPoint3& point);

    // ---- topology queries (read-only; a cell or node argument of 0 or less
    // gives 0 unless said otherwise). Lists are emptied first; "unique"
    // appends skip 0 and values already present.
    /// Local index 1..nvert of the node among the cell's vertices, 0 if absent.
    int node_index(int cell, int node) const;
    /// Local index of a neighbour as stored (periodic ones by their negative number).
    int nabor_index(int cell, int neighbour) const;
    /// Local index 1..6 of a global leg in the cell's `legix` row.
    int leg_index(int cell, int leg) const;
    /// Triangle side running from node a to node b (1..3), 0 otherwise.
    int directed_side_index(int cell, int a, int b) const;
    /// The directed index of (a, b), else of (b, a).
    int side_index(int cell, int a, int b) const;
    /// Tetrahedron face whose vertex triple equals (a, b, c) up to rotation;
    /// no argument check.
    int face_index3(int cell, int a, int b, int c) const;
    /// `face_index3` of (a, b, c), else of (a, c, b).
    int face_index(int cell, int a, int b, int c) const;
    /// `sidix` of the directed side from a to b; 0 if none.
    int side_of_nodes(int cell, int a, int b) const;
    /// `sidix` across the given neighbour; 0 if it is not one.
    int nabor_side(int cell, int neighbour) const;
    /// `sidix` of the face (a, b, c) up to rotation; 0 if none.
    int face_of_nodes(int cell, int a, int b, int c) const;
    /// 2-D: the side's first cell, with a and b its end vertices in side
    /// order; 0 (outputs untouched) when it has no cell or is not in it.
    int side_cell_nodes(int side, int& a, int& b) const;
    /// Triangle side whose ends lie strictly within tolerance of P and Q, in
    /// either order; 0 otherwise.
    int side_near_points(int cell, const DPoint3& P, const DPoint3& Q, double tolerance) const;
    /// First cell of a's list also in b's list.
    int common_cell(int a, int b) const;
    /// The last cell of a's list that is also in b's list.
    int last_common_cell(int a, int b) const;
    int common_cell3(int a, int b, int c) const;
    int last_common_cell3(int a, int b, int c) const;
    /// The cells of a's list found in b's (and c's) list, in a's order; the count.
    int common_cells(LVector& list, int a, int b) const;
    int common_cells3(LVector& list, int a, int b, int c) const;
    /// The nodes joined to the node by a cell edge, in the order of its cells.
    void node_nabors(LVector& list, int node) const;
    /// 2-D: the sides from the node to each neighbour node (the given list,
    /// or `node_nabors` when none is given).
    void node_sides(LVector& list, int node, const LVector* neighbours = nullptr) const;
    /// 2-D: the two sides of each cell of the node that meet at it.
    void sides_at_node2(LVector& list, int node) const;
    /// The first side at the node, other than exclude, of kind Edge with the
    /// boundary identifier; list is filled by `sides_at_node2`.
    int boundary_side_at_node(int node, int bdid, LVector& list, int exclude) const;
    /// 3-D: per cell of the node its local index there and the face opposite.
    void node_faces3(LVector& sides, LVector& locals, int node) const;
    /// `bounds` := the box of the live nodes (inverted when there are none).
    void node_bounds();
    /// Binds a locator to a node in a cell (0: the node's cell of the highest
    /// positive region); returns the cell, 0 when there is none.
    int locate_node(Locator& locator, int node, int cell);

    // ---- local entities and local coordinates (no argument checks)
    /// The nodes of local side k ("snodes"); 1-D leaves the list untouched.
    void side_nodes(LVector& list, int cell, int k) const;
    void side_nodes2(int cell, int k, int& a, int& b) const;
    void face_nodes(int cell, int k, int& a, int& b, int& c) const;
    /// 3-D: the legs of face k ("slegs"); other dimensions empty the list.
    void side_legs(LVector& list, int cell, int k) const;
    void face_legs(int cell, int k, int& a, int& b, int& c) const;
    void leg_nodes(int cell, int k, int& a, int& b) const;
    /// The end nodes of a side through its first cell; untouched when that
    /// cell does not list it.
    void side_endnodes(int side, int& a, int& b) const;
    void leg_endnodes(int leg, int& a, int& b) const;
    double side_length2(int cell, int k) const;
    double leg_length(int cell, int k) const;
    /// Mask of the local entities of side (face) k, by the dimension.
    EntityMask side_mask(int k) const;
    static EntityMask leg_mask(int k);
    /// A line cell of the two nodes.
    int make_cell1(int a, int b, int region);
    /// A tetrahedron of the four nodes, its volume added to `totalarea`.
    virtual int make_cell3(int a, int b, int c, int d, int region);
    /// Signed volume ((P2-P1) x (P3-P1)) . (P4-P1) / 6.
    static double point_volume(const DPoint3& P1, const DPoint3& P2, const DPoint3& P3,
                               const DPoint3& P4);
    double tet_volume(int a, int b, int c, int d) const;
    double cell_volume3(int cell) const;
    /// Line coordinates (weight of vertex 1, of vertex 2) in x and y; the smaller.
    double in_line2(int cell, const DPoint3& point, LocalPoint& coords) const;
    double triangle_coords(int cell, const DPoint3& point, Locator& locator) const;
    double curved_triangle_coords(int cell, Locator& locator);
    double tet_coords(int cell, const DPoint3& point, Locator& locator) const;
    double curved_tet_coords(int cell, Locator& locator);
    /// The locator's global point in the cell's local coordinates, by the
    /// basis of its shape; the smallest coordinate.
    double cell_coords(int cell, Locator& locator);
    /// The smallest straight-cell coordinate of the point.
    double straight_cell_coords(int cell, const DPoint3& point) const;
    /// Whether P lies inside the triangle V1 V2 V3 of the plane, edges
    /// widened by tol^2 times the plane's area.
    static bool inside_triangle3(const DPoint3& V1, const DPoint3& V2, const DPoint3& V3,
                                 const DPoint3& P, const DPlane& plane, double tol);
    /// min over the four planes of signed distance times area.
    static double min_plane_distance(const DPlane planes[4], const DPoint3& point);

    // ---- boundary spacing
    /// The target spacing at P: min(`spacinglimit`, each border node's
    /// spacing + GROW2D x its distance, each mesh-space entry's size at P).
    /// With mean_distance: the mean of the two smallest border distances,
    /// each 1e37 when missing. An index built over this border list (and
    /// this node count) gives the same values without scanning every entry.
    double bspace_feature(const DPoint3& P, const LDVector& border, const NVector& features,
                          Evaluator& evaluator, double* mean_distance,
                          const BorderIndex* index = nullptr);
    /// The feature size at a boundary node: min(`spacinglimit`, the
    /// mesh-space entries of its joint, edge or face and of the regions and
    /// faces around it, at its position). "Interior Node in Border_Feature!"
    /// for an interior node.
    double border_feature(int node, Evaluator& evaluator);
    /// The box grid over region r's border nodes, each box listing the border
    /// entries that can give the spacing somewhere in it; returns the box
    /// size, 0 (nothing done) when the region has no border nodes.
    virtual double build_border_boxes(int region);
    // The rest of the boundary spacing: through the box grid of a region,
    // and along a segment.
    /// `bspace_feature` over the border entries listed in P's box of the
    /// region's grid, growing by GROW3D; the full scan with GROW2D when the
    /// grid has no boxes or DOFULLBORDER is set.
    double boxed_bspace_feature(const DPoint3& P, const LDVector& border, BoxGrid& grid,
                                const NVector& features, Evaluator& evaluator);
    /// Points along a segment of length L ("dist", from 0) and their spacings
    /// ("scal"): the spacing grows by g from the ends (start, end; 0 there
    /// takes the maximum) up to the maximum, in at least `count` steps.
    void spreadout(DVector& dist, DVector& scal, const DPoint3& spacing, int count, double L,
                   double g);

    // ---- point searches from a known cell; both only read the mesh and
    // leave the point's coordinates in the locator (attached to a context).
    /// Walks across the sides beyond which the point lies: a containing cell,
    /// minus the cell where the walk stopped, or the ring search's answer
    /// when the walk comes back to a cell. Allocates nothing.
    int walk_search(const DPoint3& point, int start_cell, Locator& locator, double tolerance);
    /// Tests the cell, then four rings of neighbours; the first accepting
    /// cell, else minus the given cell.
    int ring_search(const DPoint3& point, int cell, Locator& locator, double tolerance);

    // ---- side and leg lists, derived from the cells
    /// Numbers every side from the live cells: one side per pair of
    /// reciprocal positive neighbours, one per cell across a boundary or a
    /// periodic or contact link; then marks each cell's boundary sides. With
    /// refs a new side's `srefnode` is the cell's node at the first node of
    /// its triangle side.
    void build_side_lists(bool with_refs);
    /// Numbers every leg of a tetrahedral mesh from the live cells, each leg
    /// listing its cells in increasing order; with refs `lrefnode` is the
    /// leg's first node in its first cell. Ends every cell number, live or
    /// not, with the refinement's boundary-flag fix.
    void build_leg_lists(bool with_refs);
    /// Marks the boundary sides of one cell from the domain (kind,
    /// identifier, curvature) and the cell BOUNDING; nothing without a domain.
    void infer_sbdid(int cell);
    /// The domain edge both nodes lie on; 0 if none.
    int common_edge(int node1, int node2) const;
    /// The domain face both nodes lie on; 0 if none or without a domain.
    int common_face_of_pair(int node1, int node2) const;
    /// The domain face of the cell's face through the three nodes: 0 if
    /// none, -1 (with a message) when it cannot be decided. Uses the domain's
    /// two scratch lists: one search per domain at a time.
    int common_face(int node1, int node2, int node3, int cell);
    /// The domain face all listed nodes lie on; 0 if none.
    int common_boundary(const LVector& nodes) const;
    /// Whether the cell is live and selected: 0 every cell, r > 0 region r,
    /// m < 0 material -m.
    bool cell_in_region(int cell, int selector) const;

    // ---- neighbour links from the vertices, node rings and chains
    /// 1-D links of the whole mesh; two cells that both start or both end
    /// at a node raise "Bad 1D Nabors".
    void resolve_nabors1();
    /// 2-D links among the cells of one node: sides run in opposite
    /// directions link; every pair of sides is tested.
    void naborize2(int node);
    /// 2-D links of the whole mesh after removing the cells with two equal
    /// vertices; returns the number of boundary entries.
    int resolve_nabors2();
    /// 3-D links of the four faces of one tetrahedron; work is scratch.
    /// False when a face had more than two cells.
    bool resolve_cell_nabors3(int cell, LVector& work);
    void resolve_node_nabors3(int node, LVector& work);
    /// `resolve_node_nabors3` with a work list from the run's pool.
    void renabor_node3(int node);
    /// `renabor_node3` of each node in turn, with each cell done once.
    void renabor_nodes3(const LVector& nodes);
    /// 3-D links of the live cells of a region (0: all cells, which alone
    /// sets `validnabors`).
    void resolve_nabors3(int selector);
    /// Orders a 2-D node's cell list into a ring or fan: the first cell of
    /// a closed ring (> 0), 0 or less for a fan, -1 when no order exists
    /// (the list is then unchanged).
    int order_nodecells(int node);
    /// Rotates an ordered cell list so that no run of equal values (by cell
    /// number) wraps around its end.
    void rotate_nodecells(int node, const LVector& values);
    /// 0 when each value forms one contiguous run around the node, else 1.
    int single_group_ring(int node, const LVector& values);
    /// Orders a node set into a chain along cell edges starting with its
    /// first node and the given second one; false (the set holding the
    /// chain so far) when the chain breaks.
    bool order_node_chain(LVector& nodes, int second);
    /// Moves the cells of the removed node to the kept one, retires the
    /// cells both shared (listed in common) and relinks around the kept
    /// node; cells is the cell list to use (empty: both nodes' cells).
    int merge_nodes(int kept, int removed, LVector& cells, LVector& common);
    bool is_image_pair(int a, int b) const;
    /// Merges the twin nodes p and q, keeping the boundary one: 0 (nothing
    /// changed) when both are boundary nodes. The lists are scratch.
    int collapse_pair(int p, int q, LVector& cells, LVector& common);
    /// Records a and b as each other's image, making `nodeimage` as needed.
    void set_node_image(int a, int b);

    // ---- reports: fixed-width rows for people to read. Headers return
    // their counted width; the dead counts and the measure summary go to
    // the calling thread's output file.
    void print_mesh(FILE* file, const char* title, int region);
    int print_node_header(FILE* file);
    void print_node(FILE* file, int node);
    void print_node_list(FILE* file, const LVector& nodes);
    void print_nodes_of(FILE* file, int count, ...);
    void print_nodes(FILE* file, int region);
    int print_cell_header(FILE* file);
    /// One cell row; returns the cell's measure (0 for an illegal number).
    double print_cell(FILE* file, int cell);
    void print_cell_list(FILE* file, const LVector& cells);
    void print_cells_of(FILE* file, int count, ...);
    void print_cells(FILE* file, int region);
    int print_side_header(FILE* file);
    void print_side(FILE* file, int side);
    void print_side_list(FILE* file, const LVector& sides);
    void print_sides_of(FILE* file, int count, ...);
    void print_side_row(FILE* file, const LMatrix& index, int row);
    void print_sides(FILE* file);
    int print_leg_header(FILE* file);
    /// One leg row; the cell hint (0: none) chooses the cell whose local leg
    /// gives the node order.
    void print_leg(FILE* file, int leg, int cell_hint);
    void print_leg_list(FILE* file, const LVector& legs, int cell_hint);
    void print_legs_of(FILE* file, int count, ...);
    void print_leg_row(FILE* file, const LMatrix& index, int row);
    void print_legs(FILE* file);
    /// The cell's row with the rows of its nodes, neighbours, sides and legs.
    void print_cell_links(FILE* file, int cell);
    /// The cells, their neighbours, nodes, sides and legs, each once.
    void print_cell_environment(FILE* file, const LVector& cells);
    void print_nodeflags(FILE* file, int node);
    void print_cellflags(FILE* file, int cell);
    void print_sideflags(FILE* file, int side);
    void print_legflags(FILE* file, int leg);
    static void print_kind(FILE* file, int kind);
    void print_node_bdry(FILE* file, int node);
    void print_side_bdry(FILE* file, int side);
    void print_leg_bdry(FILE* file, int leg);

    /// Statistics of the last cell report.
    struct ReportStats {
        int32_t live = 0;
        double total = 0, sumsq = 0;
        double smallest = 1e300, largest = -1e300;
        int32_t smallest_cell = 0, largest_cell = 0;
    } report{};

    // ---- drawing into display lists: 2-D meshes filled or outlined, and the
    // outline of a mesh of any dimension. Colours are levels per cell;
    // positions are per node (the mesh's own `pos` or displaced ones).
    /// Live cells of the region (0: all) in cell order; filled cells are
    /// outlined in black, outlined cells drawn in their level's colour.
    void draw_mesh(DrawingTarget& drawing, const DPoint3Vector& positions, const LVector& colours,
                   int selector, bool filled, int levels);
    /// The plot frame with the two titles over the frame box, then every region.
    void show_mesh(DrawingTarget& drawing, const DRect2& frame, const char* title,
                   const char* subtitle, const LVector& colours, bool filled);
    /// One region at the given positions, framed by the region's box.
    void show_region_mesh(DrawingTarget& drawing, const Region& region,
                          const DPoint3Vector& positions, const char* title, const char* subtitle,
                          const LVector& colours, bool filled);
    /// `show_mesh` into the data list, unclipped, with an optional frame in
    /// its colour (0: none) and cell numbers; then the page is shown.
    void show_dbmesh(DrawingTarget& drawing, const DRect2& frame, const char* title,
                     const char* subtitle, const LVector& colours, bool filled, int frame_colour,
                     bool labels);
    /// A black square of the given side about every live node.
    void draw_node_boxes(DrawingTarget& drawing, double size);
    /// Region borders in 2-D, the cells' segments in 1-D, the plot box in
    /// 3-D with the three axis names.
    void draw_outline(DrawingTarget& drawing, const ViewPoint& view, const char* name1,
                      const char* name2, const char* name3);
    /// Local side k of a triangle: straight, or through its mapped midpoint.
    void draw_side(DrawingTarget& drawing, int cell, int k);

    // ---- consistency traps: each reports (message, trace entries, rows)
    // when `trapping` is set. The single-entity traps end in the tangle
    // report, which disarms; they return its text, or none when not armed.
    const char* trapnabor(int cell, int neighbour, const char* text);
    const char* trapnodix(int cell, int node, bool dead, const char* text);
    const char* trapnodecell(int node, int cell, const char* text);
    const char* trapdupnodecell(int node, int cell, const char* text);
    const char* trapmidnode(int node, bool as_midnode, const char* text);
    const char* trapskewnode(int cell, int node1, int node2, const char* text);
    const char* trapdupnode(int node1, int node2);
    // The list traps only warn, through the job's log, and stay armed;
    // `traparea` (also armed by `areatrap`) disarms. They return the message.
    const char* trapbdid(const LVector& cells, const char* text);
    const char* trapbadside(const LVector& cells, const char* text);
    const char* trapbowtie(const LVector& cells, const char* text);
    const char* trapbadleg(const LVector& legs, const char* description, const char* text);
    const char* traparea(const LVector& cells, const char* text);
    /// The single-entity traps' own message buffer: the tangle report formats
    /// its text from it into the thread's buffer.
    char trapmessage[128] = {};

    // ---- what the 2-D generator's relaxation asks of the mesh; the
    // smoothing passes fill these in.
    /// The relaxation of a new 2-D mesh is running.
    uint8_t relaxing = 0;
    /// Smooths the node positions by the method (1 stretching, 2 node
    /// relaxation, 3 the 2-D relaxation driver; others do nothing) towards
    /// the node scales, keeping nodes on the per-region surfaces and leaving
    /// the skipped regions alone.
    virtual void smooth_mesh(int method, int option, DVector& scales,
                             const std::vector<Tree*>& surfaces,
                             const std::vector<Tree*>& gradients, double tolerance,
                             Evaluator& evaluator, const LVector& skipped);
    /// Subdivides the long legs of a 2-D mesh outside the skipped regions;
    /// the number of cells split or swapped.
    virtual int scan_legs2(LVector& work, const LVector& skipped);
    // ---- smoothing methods and the diagonal swap behind the entries above
    /// Method 1: each free node half way towards the distance-weighted mean
    /// of its cells' centroids, at most 40 passes.
    void stretch_mesh(DVector& scales, const std::vector<Tree*>& surfaces,
                      const std::vector<Tree*>& gradients, Evaluator& evaluator,
                      const LVector& skipped, double tolerance);
    /// Method 2: each interior node half way towards the mean apex of
    /// well-shaped triangles on its opposite sides, at most 40 passes.
    void relax_mesh(DVector& scales, const std::vector<Tree*>& surfaces,
                    const std::vector<Tree*>& gradients, Evaluator& evaluator, double tolerance);
    /// The apex proposal of one vertex over the side A-B; its weight.
    double ortho2(double s, DPoint3& acc, const DPoint3& A, const DPoint3& B, const Tree* surface,
                  const Tree* gradient, Evaluator* evaluator);
    /// Method 3: Newton relaxation of the interior nodes whose `nbdid` is
    /// the selector (all when 0), at most 20 passes; the pass count.
    int relax2(int selector, DVector& scales, double tolerance);
    /// 3-D stretching of the interior nodes (of one region when the selector
    /// is positive) that never inverts a tetrahedron; the pass count.
    int stretch_mesh3(int selector, DVector& scales, double tolerance);
    /// Swaps the diagonal shared by cells a (opposite local i) and b
    /// (opposite local j): a becomes (e, p, c) and b (c, q, e).
    void swap_side2(int a, int i, int b, int j);
    /// Passes of the last method-1 or method-2 smoothing, and its residual.
    int smoothpasses = 0;
    double smoothresidual = 0;

    // ---- saved boundary data of a 3-D re-meshing step: the faces and legs
    // on the surface of a cavity, keyed by their nodes, saved before its
    // cells go and given back to the cells that fill it. Rows of
    // `sbdidsave`: face nodes in face order, payload, far cell, mark; rows
    // of `lbdidsave`: leg nodes, leg, mark. Lookups are linear scans.
    /// The first face record whose nodes are a cyclic rotation of (a, b, c);
    /// 0 when none (the reversed triple does not match).
    int find_sbdid(int a, int b, int c) const;
    /// Appends a face record; 0 (nothing changed) when the face is saved.
    int save_sbdid(int a, int b, int c, int payload, int far_cell, int mark);
    /// The first leg record of (a, b) in either order; 0 when none.
    int find_lbdid(int a, int b) const;
    /// Appends a leg record; 0 (nothing changed) when the leg is saved.
    int save_lbdid(int a, int b, int leg, int mark);
    /// Saves local face k of the cell, with its three legs when `validlegs`.
    void save_face(int cell, int k);
    /// Empties the tables (the leg table only with `usetags` clear) and
    /// saves every face and, when `validlegs`, every leg of the listed cells.
    void save_cell_faces(const LVector& cells);
    /// Gives each new cell the saved side, far cell and leg of every face and
    /// leg it shares with a record, linking the far cells back; a positive
    /// record mark sets bit 3+j (face j) or 7+j (leg j) of the cell's entry
    /// of the marks, when given.
    void restore_faces(const LVector& cells, LVector* marks);
    /// Empties the face table and saves the tag and far cell of every face
    /// on the surface of the cell group.
    void save_cell_sbdids(const LVector& cells);
    /// Every face of the new cells takes its saved tag and far cell, or tag 0.
    void restore_cell_sbdids(const LVector& cells);

protected:
    /// Whether `bulge` follows the sides (2-D) or the legs (3-D).
    bool side_bulges() const { return dim == 2 && (curved || moving); }
    bool leg_bulges() const { return dim == 3 && (curved || moving); }

    /// Whether compressing keeps history rows: the owning problem's switch.
    bool history_rows_kept() const;

private:
    int boundary_node(const DPoint3& point, int bdid, const DPoint3& tolerance, int count,
                      EntityKind kind);
    /// The growth rule: count and capacity after a request (n, L) on a family.
    static void grow_family(int32_t& count, int32_t& capacity, int32_t& step, int& n, int L);
};
