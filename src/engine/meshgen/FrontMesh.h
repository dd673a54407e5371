#pragma once
/// The working mesh of the advancing fronts and of 3-D reconnection
/// cavities: a `CoreMesh` of kind 3 whose cells are the front faces
/// (directed segments in 2-D, triangles in 3-D). Every front node stands for
/// a node of the target mesh, its "parent".

#include <cstdint>
#include <cstdio>

#include "containers/BMatrix.h"
#include "containers/BVector.h"
#include "containers/BitVector.h"
#include "containers/DMatrix.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/LLVector.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "containers/NVector.h"
#include "mesh/BoxGrid.h"
#include "mesh/CoreMesh.h"
#include "toolkit/DTriangle3.h"

class CompMesh;
class Domain;

class FrontMesh : public CoreMesh {
public:
    CompMesh* target = nullptr;  ///< Not owned: receives the generated cells.
    int32_t region = 0;          ///< Region being meshed.
    double clearance = 0.5;      ///< Clearance factor of a 3-D advance and a taco link.
    double hit_limit = 1.0;      ///< Smallest allowed hit ratio of a 3-D advance.
    double max_taco_angle = 0;   ///< Upper bound (radians) of an enabled taco.
    double min_taco_angle = 0;   ///< Lower bound (radians) of an enabled taco.
    int32_t crowded_count = 0;   ///< 3-D advances refused by the clearance test.
    int32_t sheet_tag_a = 0, sheet_tag_b = 0;  ///< Tags of the sheets bounding a layer.
    int32_t no_link_pair[2] = {0, 0};          ///< Two nodes no taco may join.
    uint8_t box_mode = 0;                      ///< Nonzero: every node is filed in `boxes`.
    uint8_t check_face_links = 0;              ///< The run's REJECT_FACELINK switch.
    uint8_t frontmesh_flag = 0;                ///< The debug flag "FRONTMESH".

    LVector parent;                ///< Per node: the target node it stands for.
    NVector spacing_features;      ///< Spacing features of the boundary-spacing look-ups.
    DPoint3Vector protodir;        ///< Per node: unit direction of the proposed advance.
    DPoint3Vector protopos;        ///< Per node: proposed new position.
    DVector solidang;              ///< Per node: unmeshed solid angle / full sphere.
    DVector protoscale;            ///< Per node: step length of the proposed advance.
    LVector2 nearset;              ///< Per node: nodes joined by a front edge.
    DTriangle3Vector face_planes;  ///< Per face: plane and corners.
    LVector facetag;               ///< Per face: tag of the domain face or sheet; 0 generated.
    DMatrix taco_angle;            ///< [face][side] dihedral angle to the neighbour.
    BMatrix taco_ok;               ///< [face][side] 1 when the pair may be closed.
    BVector linkable;              ///< Per node: may still be advanced this pass.
    LLVector reported_links;       ///< (node, cell) pairs already reported.
    BitVector visited;             ///< Per face: already tested in one search.
    BoxGrid boxes;                 ///< Box grid over the front nodes.
    BVector box_keys;              ///< Three bytes (i, j, k) per node.
    LVector touched;               ///< Nodes met by the last renode propagation.
    LVector2 nearcells;            ///< Row 1: faces of a node; row 2: faces of its neighbours.
    LVector hits;                  ///< Faces found by the last hit search.
    DVector hit_ratio;             ///< Per hit: ray parameter / step length.

    /// An empty front of the run: the box mode, the REJECT_FACELINK switch
    /// and the two taco bounds; mesh kind 3.
    FrontMesh(PDEData** problem, int box_mode, int check_face_links, double max_taco,
              double min_taco);
    ~FrontMesh() override;
    /// Releases every member of the front, then the base arrays.
    void destruct();

    int print_node_extra(FILE* file, int node, int& width) override;
    void more_nodes(int n, int L) override;
    int new_node(const DPoint3& point, int bdid) override;
    void copy_node(int to, int from) override;
    void test_interrupt() override;
    void pause_quit(const char* message, int code) override;

    /// Sizes the per-node vectors to the node count, room for the capacity.
    void node_resize();
    /// Sizes the per-face vectors to the cell count, room for the capacity.
    void cell_resize();
    /// 2-D: takes a segment and its first node out of the chain.
    void remove(int segment);
    /// 2-D: clears zero-length segments and spikes at the nodes (0 skipped).
    void null_check(int p1, int p2 = 0, int p3 = 0, int p4 = 0, int p5 = 0, int p6 = 0);
    bool front_compress2();
    /// Compresses a 3-D front carrying tags, box keys and face planes along;
    /// true when anything moved.
    bool front_compress3();
    /// Files every node in a new box grid over the box.
    void build_boxes(const DRect3& box, int radius, double delta);
    /// Removes coincident faces of opposite orientation around the node;
    /// true when at least one pair went.
    bool check_facing_cells(int node, const LVector& tags);
    /// Joins front nodes that stand for the same target node, one per node.
    void merge_parents();
    /// The connected pieces of the front; returns the live node count.
    int build_chains(LVector2& node_chains, LVector2& face_chains);

private:
    void remove_face_from_nodes(int face);
};
