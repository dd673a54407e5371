#pragma once
/// The 2-D advancing front: a closed chain of directed segments running
/// counter-clockwise (seen along the mapping normal) around the unmeshed
/// part of one region, its per-vertex data and its target spacing.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "containers/BVector.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/LVector2.h"
#include "mesh/BorderIndex.h"
#include "meshgen/FrontIndex.h"
#include "meshgen/NodeFront.h"

class DrawingTarget;
class Evaluator;
class LVector;
class TextLoc;
class Tree;

class NodeFront2d : public NodeFront {
public:
    uint8_t has_domain = 0;         ///< Built with a domain: progress is reported.
    uint8_t curvature_on = 0;       ///< Spacing is also limited by surface curvature.
    double clearance_factor = 1.0;  ///< Shape of the clearance ellipse.
    double size_cap = 100.0;        ///< The spacing stays below size_cap x border_max.
    double border_max = 1e37;       ///< Largest node scale on the region's border.
    BVector linkable;               ///< Per node: may be tried by the next step.
    LVector2 nearcells;             ///< Per node: the segments that touch it.
    DVector vcosine;                ///< Per node: cosine of the vertex angle; -1 images, -2 reflex.
    DVector vscale;                 ///< Per node: local target size.
    DPoint3Vector protodir;         ///< Per node: unit direction of advance.
    DPoint3Vector vnorm;            ///< Per node: unit surface normal at the chord midpoint.
    std::string front_name;         ///< The mesh name the growth was given, for the pictures.
    /// Per region: the grid over its border list for the spacing look-up,
    /// built where the list and its nodes' positions are final and dropped
    /// when they may change.
    std::vector<BorderIndex> border_indexes;
    /// The grid over the live front that the clearance, wall and
    /// blocking-node tests search while `linkup` runs on the plane.
    FrontIndex front_index;
    /// Self-check of the grid: after every step of `linkup` the grid is
    /// compared with the front, and the three tests at the touched vertices
    /// with their scans over the whole front; disagreements are counted.
    bool self_check = false;
    int32_t self_checks = 0, self_check_failures = 0, self_check_rebuilds = 0;

    NodeFront2d(PDEData** run, CompMesh* target, Domain* domain, double max_cell, double aspect);
    ~NodeFront2d() override;

    /// Sizes "parent" and the five per-node vectors to the node count.
    void node_resize();
    /// A front node on the region's surface near the point.
    int new_frontnode(const DPoint3& point, Evaluator& evaluator, double scale);
    /// Builds the border index of region r from its border list now.
    void index_border(int r);
    /// Forgets every border index.
    void drop_border_indexes();
    /// The target spacing at a point; false when the curvature limit could
    /// not be evaluated (h is then left as the border and feature spacing).
    bool fspace_feature2(double& h, const DPoint3& point, Evaluator& evaluator);
    /// Whether `fspace_feature2` gives the same spacing h at every point of
    /// the region as things stand: the size limit, below every border
    /// spacing, with no mesh-space entry and no curvature limit.
    bool fixed_spacing(double& h) const;
    /// Lowers h where the region's surface bends; false when the surface
    /// normal cannot be evaluated.
    bool local_curvature_limit(double& h, const DPoint3& point, Evaluator& evaluator);
    /// The point one local spacing from the start along the unit direction;
    /// returns its straight distance from the start.
    double integrate_scale(const DPoint3& start, const DPoint3& direction, DPoint3& end,
                           Evaluator& evaluator, double spacing);
    /// A length `integrate_scale` from the start along the direction cannot
    /// reach, known without walking where the walk stays on the plane with
    /// one spacing; 1e300 elsewhere.
    double walk_limit(const DPoint3& start, const DPoint3& direction, double spacing) const;
    /// Recomputes the angle, scale, normal, direction and linkable flag of one vertex.
    void vertex_data(int node, Evaluator& evaluator);
    /// The previous and the next node of a vertex; false when it lacks one.
    bool vertex_nabors(int node, int& previous, int& next) const;
    /// The segment ending at the node and the one starting there (0 when missing).
    int in_segment(int node) const;
    int out_segment(int node) const;

    // ---- linking steps (NodeFront2dLink.cpp). Each step returns true when
    // it changed the front.
    /// Whether a new segment P1-P2 keeps clear of every live front segment
    /// but the four excluded ones (0 excludes nothing).
    bool validate(int P1, int P2, int s1, int s2, int s3, int s4);
    /// Distance along the direction from the vertex to the nearest front
    /// segment not touching the parents of the vertex or of J; at most limit.
    double hit_wall(int P, const DPoint3& direction, int J, double limit);
    /// The nearest front node (> 0) or fixed point (< 0, the target node
    /// negated) that blocks the triangle (P, Q1, Q2); 0 when none.
    int close_node(int P, int Q1, int Q2, int x1, int x2, int x3);
    /// The linkable node of the largest "vcosine" above -2 (the first on
    /// ties); 0 and best -2 when none. live counts the live front nodes.
    int pick_vertex(double& best, int& live);
    /// Closes three- and four-node loops and pinches across one segment.
    bool easy_links(int P, Evaluator& evaluator);
    /// Closes a sharp vertex with its chord.
    bool link_vertex(int P, Evaluator& evaluator);
    /// Joins the vertex to a front node or fixed point in front of it.
    bool close_link(int P, Evaluator& evaluator, double factor);
    /// Moves the vertex into the region by one or two new points.
    bool advance2d(int P, Evaluator& evaluator, double cosine_limit);
    /// Passes of the four steps until a pass makes none; the step count.
    int linkup(Evaluator& evaluator);

    // ---- set-up, closure and failure pictures (NodeFront2dSetup.cpp)
    /// Adds the boundary side N1 -> N2 (target nodes) to the front as a
    /// segment tagged with the edge number.
    void activate(int N1, int N2, int edge, double tolerance);
    /// Cosine and sine of the turn from segment t (ending at the node) into
    /// segment s (starting there); (-1, 0) when their far ends are images.
    void legangle2(int node, int t, int s, double& cosine, double& sine) const;
    /// Gives every front node one incoming and one outgoing segment; false
    /// on a broken boundary or a failed pairing (after its pause).
    bool bifurcate(Evaluator& evaluator);
    /// The script place of the joint or side a target node lies on; null
    /// for an inner node or one the script did not place.
    const TextLoc* boundary_place(int node) const;
    /// Grows the region until the front closes; true when it closed and no
    /// stop is pending.
    bool growfront2(const char* mesh_name, int region, Evaluator& evaluator);
    /// Compresses the working mesh, renumbering the image entries of the
    /// node copies along, and resizes the per-node vectors.
    void compress_front();
    /// Reports every cell side without a neighbour that has an interior end.
    void check_nabors();
    /// The front segments, fixed points and a marked point.
    void show_shell(DrawingTarget* drawing, const DPoint3* point, bool marks);
    /// The target mesh around a cell, or all of it, with a marked point.
    void show_mesh(DrawingTarget* drawing, const DPoint3* point, int cell);

    // ---- region meshing (NodeFront2dMeshgen.cpp)
    /// Fills every include region of the domain with triangles; true when
    /// every region closed and the checks passed.
    bool meshgen(const char* mesh_name, int sheet, Evaluator& evaluator);
    /// Splits the cell holding each fixed point that no front reached;
    /// one outside every cell is the script error at its joint.
    void link_fixpoints();
    /// Every live target node must share a cell edge (false after the
    /// "BAD LINKS" report otherwise); coincident neighbours are reported.
    bool check_node_links(int sheet);
    /// The area the include regions enclose, from their bounding edges'
    /// nodes; stored as the target's expected total.
    double expected_area();

    // ---- relaxation (NodeFront2dRelax.cpp)
    /// Smoothing and long-leg subdivision in alternation (at most five
    /// scans); the number of subdivisions, 0 when a stop was requested.
    int relax_hooks(LVector& work, int kind, int option, const std::vector<Tree*>& surfaces,
                    const std::vector<Tree*>& gradients, Evaluator& evaluator);
    /// The same with the domain's per-region surface and gradient trees.
    int relax_hooks(LVector& work, int kind, int option, Evaluator& evaluator);

private:
    /// Whether the tests may search the grid: it is built, and flat
    /// coordinates are x and y.
    bool indexed() const { return front_index.active() && !scan_only_ && xy_mapping_; }
    /// Starts the notes of a step at P.
    void note_window(int P);
    /// Notes a segment whose ends the step has changed.
    void changed(int s) {
        if (front_index.active()) window_.push_back(s);
    }
    /// Refiles what the last step may have moved: the noted segments and
    /// node and the surroundings of every vertex whose data it recomputed.
    void refresh_index();
    /// The self-check after a step.
    void check_index(int P);
    /// The three tests at a vertex with the grid and with the scans; false
    /// when any answer differs.
    bool index_agrees(int P);

    /// Puts the vertex forward for `pick_next` with its current cosine.
    void offer(int P) {
        if (picking_ && P <= vcosine.length && vcosine[P] > -2) push_pick(P);
    }
    void push_pick(int P);
    /// Every linkable vertex put forward anew.
    void fill_picks();
    /// `pick_vertex`'s choice, from the vertices put forward: the live
    /// linkable vertex of the largest cosine above -2, the first in node
    /// order on ties; 0 when none.
    int pick_next();

    bool picking_ = false;  ///< Vertices are put forward while `linkup` runs.
    /// (cosine, vertex) as a heap, largest cosine and then smallest vertex
    /// on top; entries whose vertex has changed since are passed over.
    std::vector<std::pair<double, int32_t>> picks_;
    bool scan_only_ = false;        ///< Forces the scans (self-check).
    /// While `linkup` runs: the flat coordinates are x and y, as the grid's
    /// are (the mapping does not change there).
    bool xy_mapping_ = false;
    std::vector<int32_t> window_;   ///< Segments (> 0) and nodes (< 0) noted in a step.
    std::vector<int32_t> touched_;  ///< Vertices whose data the step recomputed.
    /// `flat_surface()` while `linkup` runs, whose steps ask it at every
    /// point they walk through and never change the region's trees; -1
    /// outside, where it is asked anew.
    int8_t flat_ = -1;

    /// `validate` of a segment between two points.
    bool clear_segment(const DPoint3& p1, const DPoint3& p2, int s1, int s2, int s3, int s4);
    /// Whether all three segments between the pairs of points are clear,
    /// but for s1 and s2: `clear_segment` of each, in one search.
    bool clear_three(const std::array<std::array<DPoint3, 2>, 3>& ends, int s1, int s2);
    /// The triangle of three front nodes' parents in the target mesh.
    void make_triangle(int a, int b, int c);
    /// The run's pause with code 0; without a run the target mesh's.
    void pause(const char* message);
    /// The run's stop code (0 without a run).
    int stop_code() const;
    /// Whether the region's surface is the plane z = 0 with a constant
    /// gradient, onto which a point with z = 0 needs no push.
    bool flat_surface() const;
    /// Whether `to_surface` leaves every point with z = 0 where it is.
    bool on_plane() const;
    /// Moves the point onto the region's surface (`Domain::push_to_surface`),
    /// nothing when it lies on a flat one already.
    void to_surface(DPoint3& p, Evaluator& evaluator, double scale);
    /// The run's debug drawing; none in the batch program.
    DrawingTarget* debug_drawing() const;
    /// The gradient of the region's surface at the point, not normalised;
    /// false when it cannot be evaluated.
    bool surface_gradient(const DPoint3& point, Evaluator& evaluator, DPoint3& gradient);
    /// Empties the working mesh between regions.
    void clear_front();

    /// The unit gradient of the region's surface at the point; false when
    /// it cannot be evaluated.
    bool surface_normal(const DPoint3& point, Evaluator& evaluator, DPoint3& normal);
};
