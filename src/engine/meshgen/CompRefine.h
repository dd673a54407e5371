#pragma once
/// Refinement of the computational mesh: what the run's data needs around
/// the splits of `CoreRefine` (periodic images of a split, the circles and
/// node scales that reconnection reads). All operations work on a
/// `CompMesh` passed in; the class holds no state of its own.
///
/// Circle records ("circles", "xcircles": 16 values per cell) hold a
/// `TriShape`: 1 longest, 2 shortest, 3-5 s1..s3, 6 inradius, 7 circumradius,
/// 8 ratio, 9 area, 10 area in xy, 11-12 incentre x, y, 13-14 circumcentre
/// x, y; 15-16 unused.

#include <cstdint>

#include "toolkit/TetShape.h"
#include "toolkit/TriShape.h"

class BoundarySplitList;
class CellEnvironment;
class CompMesh;
class CoreMesh;
class LVector;
class DMatrix;
class Evaluator;

class CompRefine {
public:
    // ---- periodic images of a split
    /// The images of nodes p and q across the given face (side) of the
    /// cell: through the periodic map of the domain when that face lies on
    /// a periodic pair (its pair number in `pair`), else nodes within the
    /// mesh tolerance (pair 0). Searches the cells beyond the face. True
    /// when both were found.
    static bool match_image_split(CompMesh& mesh, int cell, int face, int p, int q, int& pimage,
                                  int& qimage, int& pair);
    /// Links the new boundary faces of a 3-D split (record 2 of the list)
    /// and of its image (record 1) through the periodic pair.
    static void relink_image_split3(CompMesh& mesh, BoundarySplitList& list, int pair);
    /// After node movement: swaps 2-D periodic sides whose opposite angle
    /// became obtuse; nothing in 1-D and 3-D.
    static void reconnect_periodics(CompMesh& mesh);

    // ---- cell circles and node scales of reconnection
    /// The cell's region allows some reconnection, and the run reconnects.
    static bool circles_kept(const CompMesh& mesh, int cell);
    /// Recomputes one node's target cell size from the domain's spacing.
    static void update_nodescale(CompMesh& mesh, int node, Evaluator& evaluator);
    /// Rebuilds the per-region curvature limits of the boundary nodes.
    static void boundary_curvature_scale(CompMesh& mesh, Evaluator& evaluator);
    /// Recomputes one cell's circle records, reference area and the scales
    /// of its nodes.
    static void cell_circles(CompMesh& mesh, int cell, Evaluator& evaluator);
    /// Sizes the circle records to the cells and runs `cell_circles` on
    /// every live cell.
    static void build_circles(CompMesh& mesh, Evaluator& evaluator);
    /// The circle record of a cell read back ("circles" or "xcircles").
    static TriShape circle(const DMatrix& records, int cell);
    static void store_circle(DMatrix& records, int cell, const TriShape& shape);

    // ---- leg-ring re-meshing
    /// The links of a node ring (i * 256 + j, ring positions, non-neighbours)
    /// whose nodes lie on one domain face: no fill may cut across them.
    static void fit_ring_links(const CoreMesh& mesh, LVector& links, const LVector& ring);
    /// Links the faces of new tetrahedra to each other where two of them
    /// share a face (opposite orientation) and neither has a neighbour there.
    static void link_ring_faces(CoreMesh& mesh, const LVector& cells);

    // ---- the refinement driver and coarsening
    /// Adapts the mesh to its `measure`: undoes recorded splits of cells
    /// below the merge threshold (when allowed) and splits cells above the
    /// split threshold, pass after pass, while the live cells do not exceed
    /// the limit. Compresses a mesh left with dead entities. Returns merges
    /// plus splits started; positive when the mesh changed.
    static int refine(CompMesh& mesh, int cell_limit, bool merge_allowed, double split_threshold,
                      double merge_threshold);
    /// The dimension's merge of one cell.
    static int merge_cell(CompMesh& mesh, int cell, double t);
    /// Undoes the split of a line cell; 0 or 1.
    static int merge1(CompMesh& mesh, int cell, double t);
    /// Undoes the split of a triangle: 2 for an interior split or a
    /// periodic boundary split with its image, 1 for a boundary split, 0.
    static int merge2(CompMesh& mesh, int cell, double t);
    /// Undoes a leg split round the cell; the pairs joined.
    static int merge3(CompMesh& mesh, int cell, double t);
    /// The pair test of a leg split (e kept end, s split node): the ring
    /// round (e, s) into the environment's "kcells", the partners across the
    /// cut faces into "lcells". 1 closed ring, 0 open fan, -1 not joinable.
    static int merge3_ring(CompMesh& mesh, CellEnvironment& env, int e, int s, double t);
    /// Live, not made in this call, with a split entry.
    static bool merge_entry_ok(const CompMesh& mesh, int cell);
    /// Live, measure not above t, last split entry naming the node.
    static bool merge_candidate(const CompMesh& mesh, int cell, int node, double t);

    // ---- reconnection of a moving mesh between time steps
    /// Repairs the moved mesh in RECONNECT_PASSES cycles: each kind the
    /// script named scores its candidates, files those with gain above 1
    /// and applies them best first; later cycles score only what changed.
    /// Compresses and checks a changed mesh. The number of changes made.
    static int do_reconnections(CompMesh& mesh, Evaluator& evaluator);
    /// The evaluate-all steps of the swap and recenter kinds: the number of
    /// candidates filed (the list is kept when the kind is switched off).
    static int evaluate_swaps(CompMesh& mesh);
    static int evaluate_recenters(CompMesh& mesh);
    /// Appends a candidate to the priority list.
    static void push_priority(CompMesh& mesh, int kind, int entity, double gain);
    /// The bookkeeping of a changed or new cell: it and its nodes and links
    /// are marked changed, its circles (2-D) or spheres (3-D) recomputed.
    static void relink_cell(CompMesh& mesh, int cell, Evaluator& evaluator);
    /// The cell is busy: changed in this cycle.
    static bool busy(const CompMesh& mesh, int cell);
    /// The region's switch of the kind (the run's per-region list, else the
    /// domain's region).
    static bool region_allows(const CompMesh& mesh, int kind, int region);
};

/// The 2-D parts of the computational mesh's refinement.
class CompRefine_2d {
public:
    // ---- reconnection: scoring (tag, gain) and operations (tag)
    static int evaluate_swapside(CompMesh& mesh, int side, double& gain);
    static int evaluate_splitside(CompMesh& mesh, int side, double& gain);
    static int evaluate_purge_2dnode(CompMesh& mesh, int node, double& gain);
    static int evaluate_insert_2dnode(CompMesh& mesh, int cell, double& gain);
    static int evaluate_recenter_2dnode(CompMesh& mesh, int node, double& gain);
    /// Swaps the diagonal of the side's two cells.
    static int swap_side(CompMesh& mesh, int side, Evaluator& evaluator);
    /// Splits a side on a domain edge at its middle.
    static int split_side(CompMesh& mesh, int side, Evaluator& evaluator);
    /// Removes the node and re-fills its ring by the best ring fill.
    static int purge_2dnode(CompMesh& mesh, int node, Evaluator& evaluator);
    /// Puts a new node into the cell, across its two longer sides.
    static int insert_2dnode(CompMesh& mesh, int cell, Evaluator& evaluator);
    /// The insertion itself: N at c's centre, the pentagon (P0, L, Pc, Pd, M)
    /// round c, e1 and e2 becomes five triangles round N.
    static void insert_2dnode_core(CompMesh& mesh, int c, int e1, int e2, int k, int P0, int L,
                                   int Pc, int Pd, int M, Evaluator& evaluator);
    /// Moves an interior node to the mean of its opposite sides' midpoints.
    static int recenter_2dnode(CompMesh& mesh, int node, Evaluator& evaluator);

    /// The split hook: values, measure, flags, history, periodic split
    /// sides and circles of a split of a across its side opposite ka (b
    /// across kb; w and l the new cells of b and a).
    static void fix_split2(CompMesh& mesh, int a, int ka, int b, int kb, int w, int l);
    /// Links the four halves of a periodic side split (records 1 and 2 of
    /// the boundary split list) and refines a sliver on the image side.
    static void fix_split2_periodic(CompMesh& mesh);
    static void reconnect_2d_periodics(CompMesh& mesh);
    /// Moves cell a across its periodic side k to lie beside b (across b's
    /// side m), through the periodic pair.
    static void relink_2d_periodic(CompMesh& mesh, int a, int k, int b, int m, int pair);
};

/// The 3-D parts of the computational mesh's refinement.
class CompRefine_3d {
public:
    // ---- reconnection: the evaluate-all steps of the split, insert and
    // purge kinds (both dimensions; the number filed)
    static int evaluate_splits(CompMesh& mesh);
    static int evaluate_inserts(CompMesh& mesh);
    static int evaluate_purges(CompMesh& mesh);
    // The 3-D scoring (tag, gain; current positions), operations (tag) and
    // cell data.
    static int evaluate_swapleg(CompMesh& mesh, int leg, double& gain);
    static int evaluate_splitleg(CompMesh& mesh, int leg, double& gain);
    static int evaluate_purge_3dnode(CompMesh& mesh, int node, double& gain);
    static int evaluate_insert_3dnode(CompMesh& mesh, int cell, double& gain);
    static int evaluate_recenter_3dnode(CompMesh& mesh, int node, double& gain);
    static int swap_leg(CompMesh& mesh, int leg, Evaluator& evaluator);
    static int split_leg(CompMesh& mesh, int leg, Evaluator& evaluator);
    static int insert_3dnode(CompMesh& mesh, int cell, Evaluator& evaluator);
    static int purge_3dnode(CompMesh& mesh, int node, Evaluator& evaluator);
    static int recenter_3dnode(CompMesh& mesh, int node, Evaluator& evaluator);
    static void boundary_curvature_scale3(CompMesh& mesh, Evaluator& evaluator);
    static void build_spheres(CompMesh& mesh, Evaluator& evaluator);
    static void get_cell_reconnect_data_3d(CompMesh& mesh, int cell, Evaluator& evaluator);
    /// The largest quality ratio of the cells' sphere records; longest gets
    /// the largest leg length among them (both 0 for no cells).
    static double get_max_ratio(const CompMesh& mesh, const LVector& cells, double& longest);
    /// The sphere record of a cell ("spheres", 25 values): 1 longest, 2
    /// shortest, 3-8 squared legs, 9-14 legs, 15 inradius, 16 circumradius,
    /// 17 ratio, 18 volume, 19-21 incentre, 22-24 circumcentre offsets.
    static TetShape sphere(const DMatrix& records, int cell);
    static void store_sphere(DMatrix& records, int cell, const TetShape& shape);
    /// Links the new cells of a re-meshing to each other across shared
    /// faces (new sides) and gives them their legs, shared through
    /// "lbdidsave" or new; the flag words get the bits of what was made.
    static void inner_links(CompMesh& mesh, const LVector& cells, LVector& flags);
    /// The third node, in the set, of a face of the cells holding u and v;
    /// 0 when none.
    static int face_third_node(const CompMesh& mesh, int u, int v, const LVector& set,
                               const LVector& cells);
    /// The cell's sphere record from its node positions only.
    static void fill_sphere(CompMesh& mesh, int cell);

    static void fix_split3(CompMesh& mesh, int h, const int* orient, const int* legs, int32_t maskh,
                           int v, int32_t maskv, int position);
    /// Splits the periodic images of the leg just split (the boundary split
    /// list's record 1) and links them.
    static void subdivide_image3(CompMesh& mesh, CellEnvironment& environment);
};
