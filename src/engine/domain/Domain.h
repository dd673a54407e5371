#pragma once
/// The geometric description of one 2-D domain (or of one extrusion surface
/// of a 3-D domain): it owns the joint, edge, region and periodic lists,
/// numbered from 1, and the settings the records read of it.

#include <cstdint>
#include <vector>

#include "containers/LVector.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Joint.h"
#include "domain/Loop.h"
#include "domain/Periodic.h"
#include "domain/Region.h"
#include "expr/TreeVector.h"
#include "domain/MeshTolerance.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/ThreadContext.h"

class BCSetList;
class BString;
class BStringVector;
class TextLoc;
class DLinearTable;
class DrawingTarget;
class Evaluator;
class PDEData;
class Tree;

/// A domain. Its lists know it (the joints their owner, the edges their
/// joints) from construction on, so it is neither copied nor moved.
class Domain {
public:
    uint8_t dimension = 0;  ///< 1, 2 or 3 once the coordinates are known.
    ThreadIndex thread;     ///< Owner of the domain's containers.
    /// The joint-matching setting: when positive a joint added near an
    /// existing one is that joint.
    int32_t feature_induction = 2;
    /// The domain's box and the point tolerances derived from its size.
    MeshTolerance tolerance;
    /// Not owned: the problem's coordinate names, entries 1 to 5 the space
    /// coordinates (x, y, z, r, phi). None: the default names.
    const BStringVector* coordinate_names = nullptr;
    /// Not owned: the problem's variable names. None: variable numbers.
    const BStringVector* variable_names = nullptr;
    JointList joints;
    EdgeList edges;
    RegionList regions;
    PeriodicList periodics;
    FaceList faces;
    LoopList loops;
    /// The mesh's joint nodes that no edge has claimed, ascending; the 2-D
    /// front generator inserts them as fixed points of their regions.
    LVector fixpoints;
    /// The interior feature nodes (target-mesh nodes) the 3-D front must
    /// still take into the region being meshed; the front removes each one
    /// it uses.
    LVector feature_nodes;
    /// Per region (from 1; owned): the surface the domain lies on, F(x, y,
    /// z) = 0, and its gradient (a vector tree dF/dx, dF/dy, dF/dz). Empty
    /// or null entries: the plane z = 0.
    std::vector<Tree*> sheetreg, gradsheet;
    /// The domain is a surface given by a table of heights, `surface_table`
    /// (not owned: the script's table).
    uint8_t tablesurface = 0;
    DLinearTable* surface_table = nullptr;
    /// Scratch lists of the mesh's common-face search; one search at a time
    /// per domain.
    LVector face_candidates, face_kept;

    Domain();
    Domain(const Domain&) = delete;
    Domain& operator=(const Domain&) = delete;
    virtual ~Domain();

    /// Name of space coordinate k (1..5) for the prints.
    const char* coordinate_name(int k) const;
    /// "X", "Y", "Z", "R", "PHI" for k = 1..5; "" otherwise.
    static const char* default_coordinate_name(int k);

    // ---- relations between boundary entities, given by kind (1 joint,
    // 2 edge, 3 face, as the mesh's node kinds) and number; 0 for none.
    /// The edge two 2-D boundary entities share: joint/joint the first edge
    /// of joint i that joint j also lists; joint/edge (either order) the edge
    /// when the joint lists it; edge/edge the edge when i = j.
    int32_t joint_relation(int kind_a, int32_t i, int kind_b, int32_t j) const;
    /// The face two 3-D boundary entities share: the first face of the first
    /// entity's list (a joint's or an edge's) that the second one lists; a
    /// face against a joint or an edge when that entity lists it; face/face
    /// when i = j.
    int32_t edge_relation(int kind_a, int32_t i, int kind_b, int32_t j) const;

    /// The ratio of plane length to surface length along direction t at P
    /// on region r's surface, in [0.01, 1]; 1 for region 0 or no surface.
    /// The gradient is retried a tenth of t to each side of P before
    /// "Surface function is not computable\nat (%g,%g)" is raised.
    double threed_feature(const DPoint2& P, const DPoint2& t, int32_t r,
                          Evaluator& evaluator) const;
    /// Region r's surface tree and its gradient; null when it has none.
    const Tree* surface_of(int32_t r) const;
    const Tree* surface_gradient_of(int32_t r) const;
    /// F of region r's surface at the point (protected evaluation); p.z for
    /// a region without a surface, whose surface is the plane z = 0.
    double surface_value(int32_t r, const DPoint3& p, Evaluator& evaluator) const;
    /// The gradient of region r's surface at the point; (0, 0, 1) without one.
    DPoint3 surface_gradient(int32_t r, const DPoint3& p, Evaluator& evaluator) const;

    // The script reader's SPLINE and FILLET calls, `make_spline_edges` and
    // `filletize`, are declared with the surfaces below.

    /// The region that holds the point; 0 for none. Strictly inside an
    /// excluded region: 0. Otherwise the last includereg region (scanned from
    /// the last) whose boundary holds it, so later regions cover earlier ones
    /// and a shared boundary belongs to the later one.
    virtual int32_t find_region(const DPoint3& point) const;
    /// The point, then the point moved by +dx in x, +dy in y, -dx in x and
    /// -dy in y: the first region found.
    int32_t find_region(const DPoint3& point, double dx, double dy) const;

    // ---- The run, the names, the settings and the lists of the construction.
    PDEData** owner = nullptr;  ///< Not owned: the run's problem slot; null outside a run.
    BString name;
    double min_spacing = 0;       ///< Shortest edge, lowered to the smallest joint spacing.
    double max_cell = 0;          ///< Largest box extent over NGRID.
    double aspect = 0;            ///< ASPECT: spacing over distance to the opposite side.
    uint8_t regular_mesh = 0;     ///< REGULAR_MESH over table surfaces.
    uint8_t curved_surface = 0;   ///< Some surface bends.
    uint8_t axial = 0;            ///< The extrusion turns about an axis.
    uint32_t material_count = 0;  ///< Distinct material sets (`sort_materials`).
    int32_t surface_count = 0;
    int32_t zperiodic = 0;  ///< The extrusion is periodic in z.
    LVector excluded;       ///< Regions of kind excludereg, in order.
    LVector matmap;         ///< Region -> material set.
    LVector jump_joints, jump_edges, jump_faces;
    /// Names by region, layer and extrusion surface (bottom to top); empty
    /// entries are unnamed.
    BStringVector regionnames, layernames, sheetnames;
    treeVECTOR sheetfuns;  ///< Owned: the expression of each extrusion surface.

    /// An empty domain of the run (owner may be null) with the name (null:
    /// none).
    Domain(PDEData** owner, const char* name);
    /// The run's problem; null outside a run.
    PDEData* problem() const { return owner ? *owner : nullptr; }
    /// The scalar settings and the whole tolerance record of another domain;
    /// no list is copied. The surface count becomes this domain's own number
    /// of surface names.
    void short_copy(const Domain& other);

    // ---- region search and lookups (DomainSearch.cpp); 0 answers "none".
    /// 1 inside region r, 0 on its boundary, -1 outside (or r has no loops).
    int32_t test_region(const DPoint3& point, int32_t r) const;
    /// The first non-negative `test_region` over the excluded regions; else -1.
    int32_t exclude_point(const DPoint3& point) const;
    int32_t find_region_name(const char* text) const;
    /// By tag, else by base region, else n itself for an includereg region.
    int32_t find_region_tag(int32_t n) const;
    int32_t find_layer_name(const char* text) const;
    int32_t find_sheet_name(const char* text) const;
    /// The signed entry of the face in the first region listing it; else an
    /// information box and 0.
    int32_t get_face_reference(int32_t face) const;
    /// The number a region is shown by: its tag, else its base, else itself.
    int32_t region_display_number(int32_t r) const;
    /// The name of region r; empty when it has none.
    const char* region_name(int32_t r) const;
    /// "%s %s" of the layer part (3-D only) and "Region %d('%s')" or "Region %d".
    void region_label(BString& out, int32_t r, int32_t layer) const;
    void region_label_of(BString& out, int32_t r) const;
    /// Every region's box: the union of its loops' edge boxes, each side
    /// widened by 0.001 of its extent.
    void bound_regions();
    /// Refuses a region (not a FEATURE) whose paths, taken together in any
    /// order and direction, leave a joint ending an odd number of their
    /// edges, at that joint (a lone open path: at its last point): a region
    /// is found by counting crossings of its loops, so an open boundary has
    /// no inside to mesh. A region or exclusion with no path at all is
    /// refused at its header.
    void check_closed_loops() const;
    /// Refuses, at its header, a region or exclusion whose paths run along
    /// every one of their edges out and back (a slit): it has no inside, and
    /// the layers of an extrusion cannot be meshed around it.
    void check_region_areas() const;
    /// The debug dump: header, bounds, extrusion names, then every record.
    void print_domain(FILE* file, const char* text1, const char* text2) const;
    /// "Domain Boundary Condition Conflict!..." for the variable, at the place.
    [[noreturn]] static void bc_conflict(int variable, const TextLoc& where);

    // ---- drawing (DomainDrawing.cpp)
    /// Every region's loops; colour a (0: the domain colour, -1: one per
    /// region); with frame, first a plot frame over the x and y bounds.
    void show_domain(DrawingTarget& drawing, bool frame, int a, bool markers);
    /// Region r alone, framed on its own box.
    void show_region(DrawingTarget& drawing, int32_t r, bool markers);
    void show_edge(DrawingTarget& drawing, int32_t e, int a, bool markers);
    /// Refuses, at its path, a SPLINE edge that crosses another edge away
    /// from a joint they share: the crossing scan cuts only lines and arcs.
    void refuse_spline_crossings();
    /// The domain in the problem's status drawing with the marker text at the
    /// point, then the continue question; AUTOTRANSFER goes off afterwards.
    void show_mark(const DPoint3& point, const char* marker, const char* message);
    /// `show_mark` with "X", then the script error at the place.
    [[noreturn]] void mark_error(const DPoint3& point, const char* message, const TextLoc& where,
                                 const char* text2 = nullptr, const char* text3 = nullptr);

    // ---- periodic maps (DomainPeriodic.cpp)
    void get_periodic_transforms(int d, Evaluator& evaluator);
    /// The first joint within the search tolerance of joint i's image under
    /// map m; 0 none. out := the image point.
    int32_t periodic_joint(int32_t i, int32_t m, DPoint3& out) const;
    void periodic_joints(const char* label);
    void periodic_edges(const char* label);
    void periodic_faces(const char* label);

    // ---- construction of the 1-D and 2-D domains (DomainConstruct.cpp,
    // DomainMerge.cpp, DomainBuild.cpp)
    /// Splits edges at joints lying on them and at crossings, until a pass
    /// splits nothing.
    void split_edges();
    /// Refuses a straight or arc edge that crosses a spline or traced-curve
    /// edge away from their joints: those edges are never cut at a
    /// crossing. The error is placed at the crossing edge.
    void refuse_curve_crossings();
    /// Cuts edge e at joint j; the new edge (returned) runs from e's first
    /// joint to j and takes its place in every loop.
    int32_t split_edge(int32_t e, int32_t j);
    /// Every edge's live bit, side regions and adjacent regions from probes
    /// on its two sides.
    void tag_edges();
    /// Material numbers of the includereg regions: equal activity and equal
    /// definitions of every compared parameter share one.
    void sort_materials();
    /// Every joint's regions: those of its edges, and a fixed point's own.
    void find_reglist();
    /// A joint is live when a live edge ends at it; fixed points must lie in
    /// a region.
    void qualify_joints();
    /// History points must lie in the domain or within 1 % of its size.
    void check_history_points(Evaluator& evaluator);
    /// Folds edges given twice (same joints, same shape), then refuses
    /// duplicate regions when the run checks for them.
    void merge_edges(BCSetList& table, int variables);
    /// Edge |a| removed in favour of |b|: names, bases, conditions and mesh
    /// controls go to |b|, loops run b (or -b), later edges move down one.
    void replace_edge(int32_t a, int32_t b, BCSetList& table, int variables);

    // ---- boundary conditions on the entities (DomainBC.cpp). A set entry
    // is the BC record number of a variable; 0 none.
    int32_t find_joint_bc(int32_t joint, int variable, const BCSetList& table) const;
    int32_t find_edge_bc(int32_t edge, int variable, const BCSetList& table) const;
    int32_t find_face_bc(int32_t face, int variable, const BCSetList& table) const;
    /// By dimension: 1 the joint's, 2 the edge's, 3 the face's entry.
    int32_t find_surf_bc(int32_t entity, int variable, const BCSetList& table) const;
    /// Each joint's own set with those of its edges, then its faces, merged
    /// in (on a conflict the earlier entry stays).
    void joint_bcs(BCSetList& table, int variables);
    /// Each edge's own set with those of its faces merged in.
    void edge_bcs(BCSetList& table, int variables);
    /// JUMP conditions flag and list the joints (1-D), edges (2-D) or faces
    /// (3-D) they sit on; an outer boundary cannot carry one.
    void map_jumps1(const BCSetList& table);
    void map_jumps2(const BCSetList& table);
    void map_jumps3(const BCSetList& table);
    /// Edges (faces) whose conditions move a mesh-moving variable by a
    /// non-constant value become curved.
    void warp_edges(const BCSetList& table);
    void warp_faces(const BCSetList& table);

    // ---- the construction drivers (DomainBuild.cpp)
    /// The common 2-D analysis: exclusions, periodic transforms, splits,
    /// merges, joints' edges, boxes, edge sides, joint conditions,
    /// materials, joint regions and live joints.
    void domain_analysis2(Evaluator& evaluator);
    /// The 2-D domain for the grid driver; 1.
    int build_2d_domain();
    /// The 1-D domain for the grid driver; 1.
    int build_1d_domain();

    // ---- surfaces, spline and fillet edges, surface projection and the
    // boundary spacing (DomainSurface.cpp, DomainSpline.cpp, DomainFeatures.cpp)
    /// Per region (from 1; owned, shared entries freed once): the surface's
    /// curvature (h_xx, h_xy, h_yy), and 1 where the surface reads a table.
    std::vector<Tree*> curvsheet;
    std::vector<uint8_t> tablesurfaces;
    /// The extrusion surface this domain lies on: its number (0 none), name,
    /// the name of the layer above, its expression (owned) and its place.
    int32_t sheet_number = 0;
    BString surface_name, layer_name;
    Tree* surface_expression = nullptr;
    TextLoc surface_where;
    /// Not owned: the script table the surface reads, when it reads one.
    const class Table* surface_source_table = nullptr;
    /// What a sheet or layer domain takes of the script's domain: the
    /// joint, edge and loop numbers there, without repeats.
    LVector included_joints, included_edges, included_loops;
    /// A sheet domain: its regions (numbers here) whose mesh follows the
    /// sheet below, and those pinched onto it.
    LVector sheet_aligned, sheet_merged;
    /// A layer domain: per joint the vertical edge of the 3-D domain over it
    /// (0 where the two sheets meet), per edge the sidewall face over it.
    LVector vedge, vface;

    /// Every region's surface is the plane z = 0: F = Z, gradient (0, 0, 1).
    void phoney_sheets();
    /// The domain takes the problem's first extrusion surface as its own.
    void sheet_fun_2d();
    /// Region i's F, gradient and curvature trees from the surface
    /// expression (not consumed), expanded for region i; the curved flag
    /// and the table mark follow the result. Used per sheet and in 2-D.
    void region_surface(int32_t i, const Tree* expression, class Modifier& analyzer);
    /// Collects the parameters the expression uses into the parameter
    /// table's referenced list; a layer-dependent one is the script error
    /// "Layer-dependent surface definition is illegal" at the expression.
    void surface_references(const Tree* expression) const;

    /// Moves X onto F = 0 along G (a vector or spline-surface gradient):
    /// bracketing by doubling steps, then bisection to 1e-7 s; the value
    /// of F at the final point.
    double push_to_surface(DPoint3& X, const Tree* F, const Tree* G, Evaluator& evaluator,
                           double s);
    /// X onto the plane curve of edge e's first base edge (in the script's
    /// domain), then one Newton step onto its last live
    /// surface face; true when that step was made.
    bool lift_to_edge(int32_t e, DPoint3& X, Evaluator& evaluator);

    /// Shapes the edges of one SPLINE run (their joints in order) as one
    /// arc-length cubic spline.
    void make_spline_edges(const LVector& joints, const LVector& edges);
    /// Replaces every FILLET or BEVEL placeholder edge by an arc or a
    /// straight cut of its recorded size.
    void filletize();

    /// The spacing at every joint and the sample rows of every live edge.
    void build_features(int ngrid, Evaluator& evaluator, int32_t sheet);
    void resolve_features(Evaluator& evaluator, int32_t sheet);
    /// The smallest user mesh-control size at P (edge e's, the global one,
    /// region r's); 1e300 when none applies.
    double user_feature(const DPoint3& P, int32_t r, int32_t e, Evaluator& evaluator);
    /// A spacing no larger than a from the other edges' spacings grown by b
    /// over the distance; self an edge, minus a joint, or 0.
    double bdry_feature(const DPoint3& P, int32_t self, double a, double b);
    /// Periodic edge partners take each other's smaller spacings.
    void mix_periodics();
    /// Distance from P to the nearest crossing of segment PQ with an edge
    /// that touches neither joint of edge e; 1e37 when none.
    double near_edge(int32_t e, const DPoint2& P, const DPoint2& Q, double tol);
    /// The global mesh-control entry of `PDEData::spacing_list` (0 none).
    int32_t global_spacing = 0;
};
