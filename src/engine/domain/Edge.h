#pragma once
/// Edges, the boundary curves of a domain: each runs from a start joint to an
/// end joint along one of eight shapes. The record, its shape records, the
/// domain's edge list, and the geometric questions the domain, the mesh
/// generators, the plots and the evaluator ask an edge.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "containers/BVector.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/LVector.h"
#include "containers/NVector.h"
#include "containers/Rect.h"
#include "domain/CubicPiece.h"
#include "domain/EllipseArc.h"
#include "domain/ImplicitCurve.h"
#include "runtime/BStringVector.h"
#include "runtime/TextLoc.h"
#include "runtime/ThreadContext.h"
#include "toolkit/DPoint.h"
#include "toolkit/geom.h"

class CoordMetric;
class Domain;
class DrawingTarget;
class JointList;
class PDEData;
class ProblemCurveEvaluator;
class Tree;
struct MeshTolerance;

/// The message of an arc whose given points fit more than one ellipse.
extern const char* const ambiguous_arc_message;

/// The ways a script gives an arc: by points, centre, radius or angle.
enum ArcSpecKind : int32_t {
    arc_three_point = 0,
    arc_two_point_center = 1,
    arc_two_point_radius = 2,
    arc_point_center_angle = 3,
    arc_two_point_angle = 4,
};

/// "three_point" ... "two_point_angle"; "?" outside the vocabulary.
const char* arc_spec_name(int32_t kind);

/// The shape of an edge; `edge_type_name` gives the names of the prints.
enum EdgeType : int32_t {
    edge_line = 0,      ///< Straight segment.
    edge_arc = 1,       ///< Circular arc.
    edge_erc = 2,       ///< Elliptic arc, possibly tilted.
    edge_cubic = 3,     ///< One piece of a cubic spline.
    edge_vline = 4,     ///< Straight segment between layers of an extrusion.
    edge_implicit = 5,  ///< Traced piece of the zero set of a user function.
    edge_bad = 6,
    edge_arc3 = 7,  ///< Circular arc about a coordinate axis (cylindrical joints).
};

/// "line" ... "arc3"; "?" for a code outside the vocabulary.
const char* edge_type_name(int32_t shape);

/// Bits of `Edge::flags`.
enum EdgeFlags : uint32_t {
    edge_alive = 0x01,
    edge_feature = 0x02,   ///< Drawn inside a FEATURE region.
    edge_curve = 0x04,     ///< Curved, or its boundary value is not constant.
    edge_jump = 0x08,      ///< On a JUMP boundary.
    edge_periodic = 0x10,  ///< Master of a periodic record, or a resolved image.
    edge_fillet = 0x20,    ///< To be rounded by an arc of `fillet_size`.
    edge_bevel = 0x40,     ///< To be cut straight at `fillet_size`.
    edge_hour = 0x80,      ///< Set by the extrusion builder.
};

/// One edge. Distances along it are measured from the start joint j1.
class Edge {
public:
    ThreadIndex thread;         ///< The thread that made it; owner of its vectors.
    uint32_t flags = 0;         ///< `EdgeFlags`.
    int32_t shape = edge_line;  ///< `EdgeType`.
    int32_t number = 0;
    int32_t bcset = 0;  ///< Boundary-condition set; 0 none.
    int32_t layer = 0;
    int32_t sheet = 0;
    BStringVector names;          ///< The names the script gave it.
    TextLoc where;                ///< The statement that made it; its errors are raised there.
    int32_t j1 = 0, j2 = 0;       ///< Start and end joint.
    JointList* joints = nullptr;  ///< Not owned: the list j1 and j2 refer to.
    double length = 0;
    int32_t merge = 0;  ///< The edge this one was merged into; 0 none.
    /// FILLET radius or BEVEL length at its joint.
    double fillet_size = 0;
    int32_t left_region = 0, right_region = 0;
    LVector regions;                     ///< Regions it bounds.
    int32_t unified = 0;                 ///< The same edge in the surface below; 0 none.
    /// A sheet domain's edge beside a region pinched onto the sheet below:
    /// that region; 0 none.
    int32_t merged_region = 0;
    int32_t pmaster1 = 0, pmaster2 = 0;  ///< Periodic records it is a master in.
    int32_t pimage = 0;                  ///< The edge this one is the periodic image of...
    int32_t pimage2 = 0;                 ///< ...and the record that says so.
    DRect3 box{};                        ///< Only x and y are set.
    DPoint3 midpoint{0, 0, 0};           ///< Of "vline" and "arc3" edges.
    LVector faces;
    NVector spaces;        ///< Mesh-space entries ("Spaces").
    LVector base;          ///< Edge numbers it descends from.
    LVector bloops;        ///< Loops in which the script drew it.
    LVector split_bases;   ///< Base numbers at its last split.
    Tree* trees[5] = {};   ///< Owned; filled by the domain.
    DPoint3Vector fpoint;  ///< Feature table: sample points.
    DVector fscale;        ///< Feature table: wanted spacing at each sample.
    DVector fdist;         ///< Feature table: distance of each sample along the edge.
    /// "line": unit normal (nx, ny) and offset c of nx x + ny y + c = 0; the
    /// normal is the direction j1 -> j2 turned clockwise.
    DPoint3 line{0, 0, 0};
    geom::Segment3 segment{};  ///< "vline": the two end points.
    EllipseArc arc;            ///< "arc", "erc", "arc3".
    CubicPiece cubic;          ///< "cubic".
    ImplicitCurve implicit;    ///< "implicit".
    /// The region whose surface the edge lies on (sheet domains); 0: the
    /// larger of its side regions.
    int32_t surface_region = 0;

    Edge();
    Edge(const Edge&) = delete;
    Edge& operator=(const Edge&) = delete;
    ~Edge();

    bool is(uint32_t flag) const { return (flags & flag) != 0; }
    /// +1 when the edge runs from a to b, -1 when from b to a, else 0.
    int joins(int32_t a, int32_t b) const {
        return j1 == a && j2 == b ? 1 : (j1 == b && j2 == a ? -1 : 0);
    }
    /// Adds a name the script gave it; a null or empty name adds nothing.
    void add_name(const char* name) {
        if (name && *name) names.append(name);
    }
    /// The face number when the edge lies in that face, else 0.
    int32_t has_face(int32_t face) const { return faces.find(face) > 0 ? face : 0; }
    /// Records periodic record p as one in which the edge is a master (0:
    /// nothing at all); a third distinct record is the script error "Too Many
    /// Periodic Images" at the edge, which keeps its first two.
    void add_pmaster(int32_t p);
    /// The box of the two joints, widened by the extreme points on an arc;
    /// the tracer's box for an implicit edge.
    void update_box();
    /// Shape "line": the line equation from j1 to j2, length the 3-D distance.
    void set_line();
    /// Shape "vline": the segment between the joints, length the 3-D distance.
    void set_vline();
    /// Shape "arc3": the arc about the metric's cylinder axis through the
    /// joints' own coordinates, counter-clockwise in the angle.
    void set_arc3(const CoordMetric& metric);

    /// Wanted mesh spacing at distance d along the edge, from the feature table.
    double feature_scale(double d) const;
    double feature_scale_at(const DPoint2& p);
    /// As `feature_scale_at`; out := the feature point interpolated alike.
    double feature_at(const DPoint2& p, DPoint3& out);
    /// "EDGE %d FEATURE TABLE" to the calling thread's debug file.
    void show_featuretable() const;

    /// 21 line pieces from j1 to just short of j2, and "e<label>" at the
    /// middle when label >= 1; nothing for an edge of length 0.
    void draw(DrawingTarget& drawing, int label);
    /// One debug record; the periodic partners need the domain.
    void print_edge(FILE* file, const Domain* domain) const;

    // ---- geometry queries (2-D points unless said otherwise)
    /// Distance along the edge from j1 to the point.
    double length_to(const DPoint2& p);
    /// p := the point moved onto the edge's shape.
    void project_point(DPoint2& p);
    /// The point at distance s (limited to the length for lines and arcs).
    void point_at(double s, DPoint2& out);
    /// As `point_at`, also for "vline" and "arc3" edges.
    void point_at3(double s, DPoint3& out);
    /// Distance from p to the edge, out := the nearest point; w is the
    /// allowance beyond the ends of a line and around an arc's centre.
    double distance_to(const DPoint3& p, double w, DPoint3& out);
    /// Crossings (0, 1 or 2) of segment AB with the edge, into out from 1.
    int intersect_segment(DPoint2Vector& out, const DPoint2& A, const DPoint2& B, double tol);
    /// 0 or 1 crossing of this edge with another, into out[1].
    int intersect_edge(DPoint2Vector& out, Edge& other, double tol);
    /// The point-in-region test of the leftward horizontal ray from p: 1 a
    /// crossing, 0 p on the edge, -1 none. `marks` holds one byte per joint,
    /// cleared by the caller for each loop, so a joint on the ray counts once.
    int crossing(const DPoint2& p, BVector& marks) const;
    /// Local radius of curvature at p; 1e37 for straight shapes.
    double radius_of_curvature(const DPoint2& p) const;

private:
    const DPoint3& start() const;
    const DPoint3& end() const;
    /// The crossing test of one abscissa x at height p.y on an arc.
    int crossing_at(double x, const DPoint2& p, BVector& marks) const;
    /// The joint rule of `crossing`: -1 right of p, 0 at p, else counted once.
    int joint_crossing(int32_t joint, const DPoint2& p, BVector& marks) const;
    /// The bracketing feature interval of d and the fraction in it; false
    /// when the table has none.
    bool feature_interval(double d, int& i, double& t) const;
};

/// The domain's edges 1..count; owns them. Edge numbers are never reused.
class EdgeList {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    Edge** items = nullptr;       ///< Owned: `capacity` + 1 slots.
    JointList* joints = nullptr;  ///< Not owned: the domain's joints.
    ThreadIndex thread;
    DPoint2Vector crossings;  ///< Output of the domain's intersection queries.
    /// Owned: the trees of the implicit curves made here, each freed once;
    /// the edges, their copies and segments share them.
    std::vector<Tree*> curve_trees;
    /// The evaluator the tracers of implicit curves compute with.
    std::unique_ptr<ProblemCurveEvaluator> curve_evaluator;

    EdgeList();
    EdgeList(const EdgeList&) = delete;
    EdgeList& operator=(const EdgeList&) = delete;
    ~EdgeList();

    Edge* operator[](int32_t k) const { return items[k]; }

    // ---- makers. The signed results are +n for edge n from j1 to j2, -n
    // for an existing edge n that runs from j2 to j1.
    /// A new live "line" edge numbered count + 1 with base list {number};
    /// a non-empty name becomes its first name.
    int32_t new_edge(int32_t j1, int32_t j2, const char* name);
    /// As above, with all of the names.
    int32_t new_edge(int32_t j1, int32_t j2, const BStringVector& names);
    /// The "line" edge between the joints, reused when one exists.
    int32_t make_line_edge(int32_t j1, int32_t j2, MeshTolerance& tolerance, const char* name);
    /// The edge between two layers of an extrusion: a "vline" between
    /// Cartesian joints, else an "arc3" about the metric's axis.
    int32_t make_vline_edge(int32_t j1, int32_t j2, MeshTolerance& tolerance, const char* name,
                            const CoordMetric* metric);
    /// An arc by one of the `ArcSpecKind` forms; the angle is the tilt in
    /// degrees ("two_point_center") or the sweep in radians.
    int32_t make_arc_edge(int32_t j1, int32_t j2, int32_t j3, int32_t kind, double cx, double cy,
                          double radius, double angle, MeshTolerance& tolerance,
                          const TextLoc& where, const char* name);
    /// Checks the arc, reuses an existing one within 1% of its size, else
    /// files a new edge of the shape ("arc" or "erc").
    int32_t finish_arc_edge(EllipseArc& arc, int32_t j1, int32_t j2, MeshTolerance& tolerance,
                            int32_t shape, const TextLoc& where, const char* name);
    /// The "implicit" edge along F(x, y) = level from j1 to j2 (options:
    /// bits 0x0F the tracing direction, 0x30 the level taken at j1). The
    /// trees are expanded, simplified and differentiated for the problem.
    int32_t make_implicit_edge(int32_t j1, int32_t j2, const Tree* F, uint32_t options,
                               MeshTolerance& tolerance, const char* name, PDEData** problem);
    /// Traces the curve's function from j1 to j2 within tolerance t; the
    /// traced length.
    double make_icurve(ImplicitCurve& curve, int32_t j1, int32_t j2, const Tree* F, double t,
                       PDEData** problem);
    /// An "implicit" edge along the source edge's curve between two of its
    /// points.
    int32_t segment_implicit_edge(int32_t j1, int32_t j2, const Edge& source);
    /// Curve K traced from start to end along source curve S's trees.
    double segment_icurve(ImplicitCurve& K, int32_t start, int32_t end, const ImplicitCurve& S);
    /// The curve traced again between new joints; the new length.
    double remake_icurve(ImplicitCurve& curve, int32_t start, int32_t end);
    /// A new edge with the records and shape data of edge `source`.
    int32_t copy_edge(int32_t source);
    /// The same for an edge of any list; its joint numbers are kept as they are.
    int32_t copy_edge(const Edge& source);
    /// Cuts edge n at joint k: the new edge (returned) covers the old j1 to
    /// k, edge n covers k to the old j2.
    int32_t split(int32_t n, int32_t k, MeshTolerance& tolerance);
    /// Every joint's edge list rebuilt from the edges, ascending.
    void joinings();

    /// The title line, then every edge's record.
    void print(FILE* file, const char* title, const Domain* domain) const;
};
