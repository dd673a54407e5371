#pragma once
/// The working mesh of the advancing fronts and of 3-D reconnection
/// cavities: a `CoreMesh` of kind 3 whose cells are the front faces
/// (directed segments in 2-D, triangles in 3-D). Every front node stands for
/// a node of the target mesh, its "parent".

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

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

#include "mesh/MeshDebugLink.h"

class CompMesh;
class Domain;
class Evaluator;
class LDVector;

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
    /// Not owned: the run's evaluator of the boundary-spacing look-ups, set
    /// by the owner. Without one an empty evaluator is used: the spacing
    /// features of a front need none.
    Evaluator* spacing_work = nullptr;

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
    /// Not owned: when set, `remove` and `null_check` note here the segments
    /// (> 0) they relink or kill and the nodes (< 0) they kill, for the 2-D
    /// front's grid to refile.
    std::vector<int32_t>* changed = nullptr;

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

    // ---- geometric queries of the 3-D front; none changes the topology
    /// The face's plane record from its three nodes (live faces only).
    void face_data(int face);
    /// `face_data` of every face of a live node.
    void nodal_face_data(int node);
    /// Puts a live node's faces in ring order and rebuilds its "nearset".
    void rebuild_vertex(int node);
    /// `rebuild_vertex`, then the node's proposed advance: direction, step,
    /// position and unmeshed solid angle. A node with two neighbours or
    /// fewer keeps its old values.
    void vertex_data(int node);
    /// Walks from start along the unit direction until the integral of
    /// 1/spacing reaches 1 (trapezoid rule, steps of 5 % of the spacing);
    /// end := that point; returns its distance. A zero direction or spacing
    /// gives 0 at once.
    double integrate_scale(DPoint3& end, const DPoint3& start, const DPoint3& direction, double h0);
    /// Row 1: the node's faces; row 2: the faces of the listed neighbours
    /// that are not the node's; both without repeats.
    void near_cells(int node, LVector2& record, const LVector& neighbours);
    /// The one-sided ray parameter of the hit of the face, or the limit.
    double hit_cell(int face, const DPoint3& origin, const DPoint3& direction, double limit,
                    double tolerance);
    /// Runs `visit` once on every live face round the nodes of the boxes
    /// last gathered that `visited` does not hold yet, marking each; stops at,
    /// and answers true for, the first face on which `visit` answers true.
    bool visit_gathered_faces(const std::function<bool(int)>& visit);
    /// The faces struck by the node's advance ray within 3 steps, into
    /// `hits` and `hit_ratio` (parameter / step); its own faces excluded.
    void find_hits(int node);
    /// The same for the ray from the face's centroid along a direction.
    void find_hits_k(int face, const DPoint3& direction, double step);
    /// Whether a front edge of the gathered boxes pierces the triangle of the
    /// three nodes; edges at the triangle's parents never count.
    bool cut_cell(int k1, int k2, int k3);
    /// The same for the triangle of two nodes and a point, counting only
    /// edges whose ends lie strictly on opposite sides of its plane.
    bool cut_cellp(int k1, int k2, const DPoint3& point);
    /// Diagnostic of the target cells of the region: writes each cell of
    /// (almost) no volume and each front node inside a cell (each pair once).
    void link_check(const char* label, int node);

    // ---- tacos: closing two front faces across their hinge
    /// Fills the record of the faces (A, H1, H2) and (H2, H1, B); the angle.
    /// "No Common Cell in create_taco" when either face is missing.
    double create_taco(TacoRecord& record, int A, int H1, int H2, int B);
    /// Dihedral angles and enabled flags of the face's three sides, with the
    /// mirrored entries of its neighbours.
    void rebuild_tacos(int face);
    /// Sizes the taco flags and rebuilds those of every live face.
    void build_tacos();
    /// The enabled taco of smallest angle (the first of equal ones); false
    /// when none.
    bool pick_taco(TacoRecord& record);
    /// Whether the taco's link stays clear of the front's edges and joins no
    /// two nodes of one domain boundary.
    bool valid_taco(TacoRecord& record);
    /// Closes the taco into a tetrahedron of the target when its link is
    /// free; with split set a long link is split. 1 closed, 0 refused.
    int link_taco(TacoRecord& record, const LDVector& border, BoxGrid& border_boxes,
                  Evaluator& evaluator, bool split);
    /// Closes a taco whose apexes are already joined by a front edge by
    /// splitting the front along that edge; false with nothing changed when
    /// the faces round the edge do not match.
    bool pinchout(TacoRecord& record);
    /// Replaces the old node by the new one in the fan of faces reachable
    /// from the face; the nodes met go to `touched`.
    void propagate_renode(int face, int old_node, int new_node);
    /// Closes the taco of the four nodes without geometric tests.
    int simple_taco(int A, int H1, int H2, int B);
    /// Closes the tacos in order of increasing angle; the number closed.
    int do_tacos(const LDVector& border, BoxGrid& border_boxes, Evaluator& evaluator, bool split);
    /// Splits the front edge nearest the middle of the taco's link when it
    /// lies across it; the new node or 0.
    int split_crossing_edge(TacoRecord& record);
    int split_crossing_edge_by_nodes(int A, int H1, int H2, int B);
    /// True when an edge across the taco's link was split.
    bool chop_taco(TacoRecord& record);
    /// Splits every front edge lying across an enabled taco; the count.
    int chopup();

    // ---- the 3-D advance: nodes moved into the unmeshed region, tunnels
    // across narrow gaps and direct links between nearly touching sheets
    /// Moves the node to its proposed position (or the pending feature node
    /// it snaps to), one tetrahedron per face of the node. 1 advanced, -1 a
    /// tunnel closed instead (only with tunnels allowed), 0 refused.
    int advance3d(int node, bool tunnels);
    /// Fills the gap between a face of the node and a face facing it with
    /// three tetrahedra; -1 when closed, 0 otherwise.
    int advance_tunnel(int node);
    /// Closes the prisms between sheet faces and the faces just opposite
    /// them, pass after pass; the number of tetrahedra made.
    int sheet_links();
    /// Fills the prism of face a (its nodes from local position ra) and face
    /// b (from local position rb); the tetrahedra made.
    int sheet_link(int a, int ra, int b, int rb);
    /// Pauses with "SHEET_LINK %03x FAILED!".
    void sheet_link_failed(int code);

    /// Points the mesh core's debug entries at the front's taco record and
    /// parent numbers.
    static void link();

private:
    /// An enabled taco entered in the queue with its angle at the time.
    struct TacoEntry {
        double angle;
        int32_t face, side;
    };
    /// The enabled tacos as a heap, least angle (then face, then side)
    /// first; an entry counts only while its face lives and its flags still
    /// hold that angle, so `pick_taco` takes what a scan of every face would
    /// without the scan. Every change of the flags of a row entered enters
    /// the row's new tacos.
    std::vector<TacoEntry> taco_queue;
    /// Rows of the taco flags entered in the queue; -1 until the next pick
    /// enters them all again.
    int32_t taco_rows = -1;
    /// Enters the taco when it is enabled with a finite angle.
    void queue_taco(int face, int side);

    void remove_face_from_nodes(int face);
    /// The run's evaluator, or this thread's empty one.
    Evaluator& work_area();
    /// The spacing of the target at a point for the region, through the
    /// region's border boxes when the front files its nodes in boxes.
    double target_spacing(const DPoint3& point, const LDVector& border, BoxGrid& border_boxes,
                          Evaluator& evaluator);
    /// The region's border list and border boxes of the target.
    const LDVector& region_border() const;
    BoxGrid& region_boxes() const;
    /// Files a new node in the box grid when the front keeps one.
    void file_node(int node);
    /// Emits the taco's tetrahedron and hands it the tags of the faces that
    /// lay on it (local face 1 from face 2, 4 from face 1, 3 from n, 2 from
    /// o), which become 0.
    int emit_taco_cell(const TacoRecord& record, int n, int o);
    /// Emits the taco's tetrahedron and folds its two faces over it: face 1
    /// becomes (A,H1,B), face 2 (A,B,H2), with the node links and neighbours
    /// that follow.
    void close_taco(const TacoRecord& record, int A, int H1, int H2, int B, int n, int o);
};
