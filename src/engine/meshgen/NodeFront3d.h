#pragma once
/// The 3-D advancing front of one region: its closed shell of face meshes
/// is entered face by face, non-manifold nodes are split, and the region is
/// filled with tetrahedra by alternating tacos and node advances in passes
/// of tightening tolerances; then degenerate cells are collapsed and, on
/// request, the region is smoothed.

#include <cstdint>

#include "containers/BitVector.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "meshgen/NodeFront.h"

class Evaluator;

class NodeFront3d : public NodeFront {
public:
    BitVector border_nodes;         ///< Target nodes entered from bounding faces.
    LVector feature_nodes;          ///< Front nodes on feature joints or edges.
    LVector2 nodechain, cellchain;  ///< The connected pieces of the last `special_fixes`.
    /// Region number for messages (its tag, else its base, else itself).
    int32_t region_number = 0;
    /// OBJ import: per front-mesh node the distinct faces of its cells.
    LVector2 node_facelists;
    /// OBJ import: the largest node scale of the front mesh.
    double largest_scale = 0;

    /// A front of the run over the target: the box mode the working mesh
    /// gets, the maximum cell size and the aspect limit (callers pass 1,
    /// 1e36, 4). Its faces are triangles.
    NodeFront3d(PDEData** run, CompMesh* target, Domain* domain, int box_mode, double max_cell,
                double aspect);
    ~NodeFront3d() noexcept(false) override;

    /// Enters the cells of one meshed bounding face (of the sheet region
    /// when that is at least 1) with the tag; with the flag set each face is
    /// entered in reversed order. Faces face into the region.
    void activate_face(CompMesh& face_mesh, int sheet_region, int tag, bool reversed);
    /// Clones front nodes where several fans of faces meet; with the flag
    /// set, coincident faces of the first sheet vanish instead.
    void bifurcate(bool vaporize_sheets);
    /// Moves one fan of the node's faces from the remaining list to the
    /// fan; the faces left, 0 when none are left or the fan does not close.
    int group_nodecells(LVector& fan, LVector& remaining, const LVector& matches, int node);
    /// Removes two coincident front faces.
    void vaporize(int g, int h);
    /// The region's border spacing list of the target from `border_nodes`.
    void build_border_scales(int region);
    /// The target's border boxes of the region and the front's box grid.
    void build_border_boxes(int region);
    /// One advance pass: nodes taken by least solid angle x spacing; a
    /// tunnel switches tunnels off for the rest of the pass. The advances.
    int do_advances(bool& tunnels);
    /// Taco and advance passes until neither makes progress; the total.
    int linkup(Evaluator& work);
    /// Fills the region; true when no stop was requested.
    bool growfront3(const char* label, int region_index, int layer);
    /// Joins duplicate front nodes, stretches the target's nodes, puts the
    /// front back onto them and shrinks the front's spacings by 10 %.
    void coerce_mesh();
    /// The front's connected pieces; `active_nodes` := its live nodes.
    void special_fixes(int region, int layer);
    /// Optional smoothing and repair of the filled region; the repairs,
    /// 0 when a stop was requested.
    int relax_hooks3(int region);

private:
    Evaluator& work_area();
    /// Splits the node by fans as long as fans are left over; clones get
    /// the node's parent and spacing.
    void split_fans(int node, const LVector& matches);
};
