#pragma once
/// The splitting operations of mesh refinement. They work on every mesh kind
/// (the computational mesh, the generators' front meshes and the plot mesh)
/// through the mesh's own storage operations and call the mesh's refinement
/// hooks at fixed points, so that a computational mesh can carry its data
/// onto the new entities. No split ever leaves a hanging node.
///
/// Triangle side k lies opposite node k and joins nodes k+1, k+2 (cyclic);
/// a line cell's neighbour 1 lies beyond node 2. Tetrahedron legs are
/// (2,3),(3,1),(1,2),(4,1),(4,2),(4,3); face k lies opposite node k.

class CoreMesh;
class CellEnvironment;
class DVector;
class LVector;

class CoreRefine {
public:
    /// Splits the triangle (P, Q, R) into three at node n: the cell becomes
    /// (P, Q, n) and new cells (Q, R, n) and (R, P, n) of its region take its
    /// old neighbours across (Q, R) and (R, P). The three are linked to each
    /// other and to those neighbours; n's cell list becomes the three cells.
    /// The mesh's area total is unchanged: the three cover the old one.
    static void star_split2(CoreMesh& mesh, int cell, int node);

    // ---- one and two dimensions
    /// The split of any dimension (1: midpoint, 2: conforming bisection with
    /// any side allowed, 3: longest-leg subdivision with images); the new
    /// node. Other dimensions raise "BAD BASIS".
    static int split_cell(CoreMesh& mesh, int cell);
    /// Splits a line cell at its midpoint; the new node.
    static int split_cell1(CoreMesh& mesh, int cell);
    /// The local side (1..3) to split a triangle across, or 0: the longest
    /// (squared lengths, bulges added when WARPED, the first of equal
    /// lengths), sides with a boundary id skipped unless any is set; with a
    /// preferred neighbour b > 0 the side shared with b when it is above 0.8
    /// of the longest.
    static int longest_side2(CoreMesh& mesh, int cell, int preferred, bool any);
    /// Conforming longest-side bisection: the neighbour across the longest
    /// side is refined first when its own longest side is another one. The
    /// new node of the cell's own split, or 0 when it was not split.
    /// Runs the neighbour chain on an explicit work stack.
    static int refine_cell2(CoreMesh& mesh, int cell, bool any);
    /// Bisects cell a across its side ka, shared with b (0: none) across b's
    /// side kb; hands back b's and a's new cells. The new node.
    static int split_cell2(CoreMesh& mesh, int a, int ka, int b, int kb, int* bnew = nullptr,
                           int* anew = nullptr);
    /// Splits the interior side joining p and q; the new node, or 0 when the
    /// two cells there are not neighbours across it.
    static int split_between2(CoreMesh& mesh, int p, int q);
    /// BOUNDING and WARPED of a triangle from its sides of kind Edge.
    static void fix_bflag2(CoreMesh& mesh, int cell);

    // ---- three dimensions and the split stack
    /// The next environment of the mesh's stack, emptied, its axis leg set.
    /// A 21st raises "SplitNest Overflow".
    static CellEnvironment& push_splitnest(CoreMesh& mesh, int axisleg);
    static void pop_splitnest(CoreMesh& mesh);
    /// Gathers the cells around leg (p, q) in ring order into the
    /// environment: 1 a closed ring, 0 one open fan, negative for several
    /// fans or when the nodes share no cell.
    static int leg_environment(CoreMesh& mesh, int p, int q, CellEnvironment& env);
    /// The longest leg (1..6) of a tetrahedron, bulge lengths added for
    /// WARPED legs, the first of equal lengths; the leg (pp, pq) when given
    /// and above 0.8 of the longest. Hands back its nodes and length.
    static int longest_leg3(CoreMesh& mesh, int cell, int& p, int& q, double& length, int pp = 0,
                            int pq = 0);
    /// The shortest leg, bulge lengths added for WARPED legs.
    static int shortest_leg3(CoreMesh& mesh, int cell, int& p, int& q, double& length);
    /// Splits every cell of the environment's ring at the midpoint of leg
    /// (p, q); the new node.
    static int split_cell3(CoreMesh& mesh, int p, int q, CellEnvironment& env);
    /// `leg_environment`, then `split_cell3` when it did not fail; else 0.
    static int split_leg_ring3(CoreMesh& mesh, int p, int q, CellEnvironment& env);
    /// Splits a tetrahedron's longest leg, within the SPLITNEST limit first
    /// refining ring cells whose own longest leg is another; with images the
    /// periodic images are split too. The new node or 0.
    static int subdivide3(CoreMesh& mesh, int cell, bool images);
    /// Splits tetrahedron a into four at its inner node b.
    static void star_split3(CoreMesh& mesh, int cell, int node);
    /// Boundary kinds and ids of a tetrahedron's legs and faces from the
    /// domain, and its BOUNDING and WARPED flags.
    static void fix_bflag3(CoreMesh& mesh, int cell);

    // ---- leg-ring re-meshing
    /// The ordered nodes round the leg p-q from its ring of cells and their
    /// local legs: first the node the first cell shares with the last, then
    /// the first cell's other one, then one per further cell. Raises "Bad
    /// Node Ring", "Can't Orient Node Ring!" or "Broken Node Ring!" when the
    /// cells do not form that ring.
    static void node_ring(CoreMesh& mesh, LVector& ring, int p, int q, const LVector& cells,
                          const LVector& legs);
    /// Removes the interior leg p-q by re-filling its closed ring of at most
    /// nine nodes with the best ring fill, when that fill's RMS diagonal is
    /// not above ratio times the mean node scale u of p and q, every new
    /// cell's volume is at least fraction x 0.11785 u^3 (of the regular
    /// tetrahedron of edge u) and no new link is a leg removed before. The
    /// new cells are linked to each other and to the cells outside the ring;
    /// the leg joins the mesh's leg-swap history. 1 when the leg was removed,
    /// else 0 with the mesh unchanged.
    static int orient_leg_ring(CoreMesh& mesh, double ratio, double fraction, int p, int q);

    /// Moves the back link of a cell's outer neighbour from old to now; an
    /// image across a periodic or contact boundary (outer < 0) also moves
    /// the cell list of its side.
    static void relink_outer(CoreMesh& mesh, int outer, int old, int now);

    // ---- coarsening: undoing recorded splits
    /// The cell's last split entry (role or kept end x 16 + local number of
    /// the new node); 0 when it has none.
    static int last_split_entry(const CoreMesh& mesh, int cell);
    /// Over the live cells: how many values exceed `upper`, plus those not
    /// above it that lie below `lower`.
    static int count_over_limit(const CoreMesh& mesh, const DVector& values, double upper,
                                double lower);
    /// Joins the two line cells of a split node.
    static void unsplit1(CoreMesh& mesh, int node);
    /// Joins the four triangles round an interior split node: roles 1 and 2
    /// stay, taking the outer links of roles 4 and 3.
    static void unsplit2_interior(CoreMesh& mesh, int node);
    /// Joins the two triangles of a boundary split node; the kept cell.
    static int unsplit2_boundary(CoreMesh& mesh, int node);
    /// Joins each kept tetrahedron with its removed partner across the cut
    /// face of one leg split; the number of pairs joined.
    static int unsplit3(CoreMesh& mesh, const LVector& kept, const LVector& removed);

    /// Points the mesh core's refinement entries at these operations.
    static void link();
};
