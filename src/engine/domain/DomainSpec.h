#pragma once
/// The domain the script describes. For an extruded 3-D problem it adds the
/// extrusion to its 2-D base domain: one 2-D domain per extrusion surface
/// (the sheet domains), numbered from 1 = bottom.

#include <cstdint>
#include <vector>

#include "containers/LVector.h"
#include "domain/Domain.h"
#include "runtime/BStringVector.h"
#include "runtime/TextLoc.h"

class CompMesh;
class DrawingTarget;
class Modifier;
class ViewPoint;

/// Rows (from 1, by sheet or layer) of 16-bit entries (from 1, by the
/// sheet's or layer's own entity number) naming 3-D entities; 0 none.
class EntityMap {
public:
    const char* name = "";
    /// n empty rows.
    void reset(int32_t n) { rows.assign(static_cast<size_t>(n) + 1, {}); }
    /// Row r holds n zero entries.
    void size_row(int32_t r, int32_t n);
    /// The number of entries of row r; 0 outside the map.
    int32_t length(int32_t r) const {
        return r >= 1 && static_cast<size_t>(r) < rows.size()
                   ? static_cast<int32_t>(rows[r].size()) - 1
                   : 0;
    }
    /// Entry e of row r; 0 outside the map.
    int32_t at(int32_t r, int32_t e) const {
        return e >= 1 && e <= length(r) ? rows[r][static_cast<size_t>(e)] : 0;
    }
    /// Entry e of row r := value. Entries are 16 bits wide: a value beyond
    /// 65535 (or a place outside the map) is the internal error "3D domain
    /// too large for the layer maps" rather than a wrapped number naming
    /// another entity.
    void set(int32_t r, int32_t e, int32_t value);

private:
    std::vector<std::vector<uint16_t>> rows;
};

/// A list of owned domains 1..count; deleting the list deletes them.
class DomainList {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    Domain** items = nullptr;  ///< Owned: `capacity` + 1 slots.

    DomainList() = default;
    DomainList(const DomainList&) = delete;
    DomainList& operator=(const DomainList&) = delete;
    ~DomainList();

    Domain* operator[](int32_t k) const { return items[k]; }
    /// A new empty domain of the list's run, without a name; returns its
    /// number. Grows 32 slots at a time.
    int32_t add();

    PDEData** owner = nullptr;  ///< Not owned: the run the domains belong to.
};

/// The script's domain and its extrusion.
class DomainSpec : public Domain {
public:
    DomainList sheet_domains;  ///< One 2-D domain per extrusion surface.

    DomainSpec() = default;
    /// The run's domain (owner may be null) with the name (null: none); its
    /// sheet domains belong to the same run.
    DomainSpec(PDEData** run, const char* text) : Domain(run, text) {
        sheet_domains.owner = run;
        layer_domains.owner = run;
    }
    // ---- What the script's BOUNDARIES section writes. Lists of numbers
    // are plain vectors, every outer index from 1 (entry 0 unused): s a
    // surface (1..surface count), l a layer, r a region, e an edge.
    /// A list of mesh-spacing, variable or region numbers.
    using NumberList = std::vector<int32_t>;
    // The surfaces' functions (`sheetfuns`: the BOUNDARIES section adds the
    // plane z = 0 when there are none), the EXCLUDE regions (`excluded`) and
    // the region names (`regionnames`) are the domain's own.
    // The spacing every region inherits is the domain's `global_spacing`.
    /// [r][k]: region r occupies layer k, touches surface k (k from 1).
    std::vector<std::vector<bool>> layermap, sheetmap;
    std::vector<NumberList> regspaces, reginactive, regexplicit;  ///< [r]
    std::vector<NumberList> layerspaces, sheetspaces;             ///< [l], [s]
    /// [s][r]: spacings, inactive and explicit variables by layer and region.
    std::vector<std::vector<NumberList>> layerregspaces, sheetregspaces;
    std::vector<std::vector<NumberList>> layerreginactive, layerregexplicit;
    /// [s][r] beside `layerregexplicit`: the definition trees (owned).
    std::vector<std::vector<std::vector<Tree*>>> layerregexplicit_trees;
    std::vector<std::vector<int32_t>> sheetregbc;  ///< [s][r] tag set of the surface.
    std::vector<int32_t> sheetbc;                  ///< [s]
    /// [l][r] per-region mesh-control marks, when that control is on.
    std::vector<std::vector<uint8_t>> layerreginsert, layerregpurge, layerregsplit, layerregswap,
        layerregrecenter;
    std::vector<std::vector<NumberList>> layeredgespaces, sheetedgespaces;  ///< [s][e]
    std::vector<std::vector<int32_t>> layeredgebc, sheetedgebc;             ///< [s][e]
    std::vector<std::vector<uint8_t>> bmerge;                               ///< [l][e]
    std::vector<NumberList> void_regions, align_regions, merged_regions;    ///< [l]
    bool curved_boundary = false;  ///< An arc, spline, curve or fillet was drawn.
    bool merge_given = false;      ///< Some path marked a layer MERGE.
    // ---- What SELECT writes of the domain: the joint-matching setting, the
    // merge and search distances (0: derived from the domain's size) and
    // ALIGN_MESH.
    int32_t FEATURE_INDUCTION = 5;
    double FUZZDIST = 0, MERGEDIST = 0, XMERGEDIST = 0, YMERGEDIST = 0, ZMERGEDIST = 0;
    uint8_t align_mesh = 0;
    // ---- The EXTRUSION or ROTATION section. Surface s's function, name and
    // place: `sheetfuns`, `sheetnames` and `sheetlocs` (below); layer l
    // between surfaces l and l + 1 is named `layernames`[l].
    /// The angles (radians) of the rotation surfaces, in declaration order.
    std::vector<double> axiangle;
    bool rotation_domain = false;  ///< The extrusion is a rotation about an axis.
    bool surfaces_given = false;   ///< Some extrusion or lone surface was declared.

    ~DomainSpec() override;

    /// The 2-D domain of surface s; none outside 1..count.
    const Domain* sheet_domain(int32_t s) const {
        return s >= 1 && s <= sheet_domains.count ? sheet_domains[s] : nullptr;
    }

    // ---- The extrusion: the layer domains, the surface functions of the
    // sheets, their inclusions, copies and checks (DomainExtrusion.cpp).
    DomainList layer_domains;  ///< One 2-D domain per layer (between sheets l, l+1).
    std::vector<TextLoc> sheetlocs;  ///< [s] where the surface is defined.

    /// The sheet and layer domains with their surface functions.
    virtual void sheet_funs();
    /// What sheet domain k (and layer domain k-1) contain of this domain.
    virtual void domain_inclusions(int32_t k, Evaluator& evaluator);
    /// Looks up the joints of sheets L and L+1; changes nothing.
    virtual void mix_domains(int32_t L);
    /// The included part of this domain copied into the target, with the
    /// conditions and controls of layer L and sheet k (0: none).
    void domain_copy(Domain& target, int32_t L, int32_t k);
    /// Every sheet's joints against the surfaces of their regions.
    virtual void sheet_continuity(Evaluator& evaluator);
    /// Reports surface k's discontinuity at the point (h the surface height).
    void discontinuous(int32_t k, const DPoint3& point, double h);
    /// The problem's domain view with an "X" at the point.
    void show_sheets(const DPoint3& point);
    /// Debug view of a sheet or layer domain, captioned "%s %d '%s' Domain".
    void show_dbdomain(Domain& D, const char* text, int32_t n, const char* name, bool pause);
    /// The extruded domain in 3-D with the view: the box with the three
    /// coordinate names, each surface's live edges in its level colour
    /// labelled "e%d", and between neighbouring surfaces the vertical lines
    /// of their matching joints labelled "j%d" at the lower joint (and at
    /// the upper one for the top layer). Surfaces have no mesh of their own
    /// yet, so edges are drawn along their shapes.
    void show_layers_3d(DrawingTarget& drawing, const ViewPoint& view);
    /// Surface s alone: edges coloured by the larger of their two side
    /// regions, joints labelled "j%d".
    void show_surface_3d(DrawingTarget& drawing, const ViewPoint& view, int32_t s);
    /// The first joint of the list within the search tolerance of the joint
    /// in x and y (native positions for an axial extrusion); 0 none.
    int32_t match_joint(const JointList& list, const Joint& joint) const;
    /// The first edge of the list whose joints match the edge's, in order.
    int32_t match_edge(const EdgeList& list, const JointList& list_joints, const Edge& edge,
                       const JointList& edge_joints) const;
    /// The first region of the list with the same base region; 0 none.
    int32_t match_region(const RegionList& list, const Region& region) const;

    // ---- The rest of the 3-D construction, called by the 3-D mesh driver
    // (virtual, like the steps above, so that the driver's order can be
    // followed on its own).
    /// Finishes layer domain k-1 and sheet domain k from this domain and
    /// lifts the sheet's joints and edge midpoints onto its surface
    /// (DomainSheets.cpp).
    virtual void domain_surface(int32_t k, Evaluator& evaluator);
    /// The extruded 3-D domain built into the target, empty on entry, and
    /// the six maps (Domain3D.cpp). The target is remembered as
    /// `volume_domain`.
    virtual void build_3d_domain(Domain& target);
    /// The layered 3-D mesh through the 3-D front; false on failure. Its
    /// body belongs to the layer mesher; until then it raises "newmesh3 not built".
    virtual bool newmesh3();

    // ---- The link between the sheet and layer domains and the 3-D domain.
    /// Rows by sheet: per joint, edge, loop and region of sheet domain k the
    /// 3-D joint, edge, loop and surface face (0 none). Rows by layer: per
    /// region of layer domain L its 3-D region, per edge its sidewall face.
    EntityMap sheetjointmap, sheetedgemap, sheetloopmap, sheetfacemap, layeregmap, edgefacemap;
    /// Not owned: the 3-D domain the last `build_3d_domain` filled.
    Domain* volume_domain = nullptr;
    /// Not owned: the mesh of each sheet (entry k, 1..S; entry 0 unused),
    /// made and freed by the layer mesher while it runs; empty otherwise.
    std::vector<CompMesh*> sheet_meshes;
    /// Sheet k's mesh; null when there is none.
    CompMesh* sheet_mesh(int32_t k) const {
        return k >= 1 && static_cast<size_t>(k) < sheet_meshes.size() ? sheet_meshes[k] : nullptr;
    }

    // ---- Sheet edge scales and alignment (DomainSheetScales.cpp; the steps
    // on the sheet meshes in meshgen/SheetAlign.cpp).
    /// Sheet k's regions that face an included 3-D region, with their mesh
    /// controls; the others become voidreg.
    int32_t surface_density(int32_t k);
    /// Grades the edge scales of sheets k and k+1 against each other.
    void mix_edge_scale(int32_t k);
    /// Lowers A's scale profile to B's grown by g over the distance.
    static void infer_edge_scale(Edge& A, Edge& B, double g);
    /// Binds sheet mesh k to its domain and pairs each edge of an aligned or
    /// merged region with its edge of the sheet below.
    void surface_domain(int32_t k);
    /// Coinciding edges of sheets k and k+1 get identical boundary nodes:
    /// the shorter node list grows to the longer, equal ones are copied
    /// upward (or downward).
    void align_edges(int32_t k, bool upward);
    /// After refinement: the node lists of coinciding edges of sheets L and
    /// L+1 are walked in step, splitting the longer segment where they part.
    void align_edges(int32_t L);

    // ---- Sheet proximity (meshgen/SheetProximity.cpp).
    /// Up to five passes over every pair of consecutive sheets, each
    /// limiting node scales by the distance to the other sheet and
    /// splitting triangles too large for them; g is the growth (GROW3D).
    void proximity(int32_t S, Evaluator& evaluator, double g);
    /// One pass over sheets L and L+1; the number of triangles split.
    int proximity_pass(double g, int32_t L, Evaluator& evaluator);
    /// Align-all with curved cells: sheet mesh 1 refined where the layers
    /// bend strongly for their thickness (at most to twice its nodes), then
    /// every other sheet's edge node lists rebuilt from sheet 1's.
    void broken_sheets(Evaluator& evaluator);

    // ---- Sheet pinch-outs (meshgen/SheetPinchout.cpp).
    /// Every included region of layer L that `sheet_pinchout` pinches
    /// becomes pinchedreg.
    void check_pinchouts(int32_t L, Evaluator& evaluator);
    /// True when layer region r has zero thickness everywhere; the upper
    /// sheet mesh is then made a copy of the lower one there and the upper
    /// sheet face merged into the lower one.
    bool sheet_pinchout(int32_t L, int32_t r, Evaluator& evaluator);

    // ---- Regular sheet grids (DomainTableSheets.cpp).
    /// REGULAR_MESH: every sheet resampled on one rectilinear grid, which
    /// becomes the table "%s_sheet%d.tbl" behind its surface functions.
    void table_sheets(Evaluator& evaluator);
    /// The grid lines from lo to hi with the table lines between: gaps over
    /// 1.2 spacings filled evenly, then lines nearer than 0.1 spacing to the
    /// last kept one dropped (the last line always stays).
    static std::vector<double> grid_lines(double lo, double hi, double spacing,
                                          std::vector<double> lines);

    /// The 3-D joint that joint j of sheet k coincides with because its
    /// region or edge is merged in the layer below (j's position becomes
    /// that joint's); 0 none.
    int32_t test_merge_joint(int32_t k, int32_t j);
    /// The 3-D edge of the sheet below that edge i of sheet k is (merged
    /// segments, or surfaces that agree along it); 0 when it needs its own.
    int32_t find_edge_replica(int32_t k, int32_t i, Evaluator& evaluator);
    /// True when a region of the list, scanned up to the first includereg
    /// one, is of kind includereg; a number beyond the domain's regions is
    /// the script error "%s %d has referenced an illegal Region number..."
    /// at the place.
    bool test_reglist(const Domain& D, const LVector& list, const char* name, int32_t number,
                      const TextLoc& where) const;
    /// Ties the top sheet of a z-periodic stack to the bottom one.
    void domain_zperiodicity(Domain& target);
    /// "Surfaces %d and %d %s at (%g,%g)\n" (and the hint) on layer domain L
    /// with an "X" at the point, then the continue question.
    void cross_layers(int32_t L, const DPoint3& point, const char* text,
                      const char* hint = nullptr);

    // ---- Layer sidewalls and bricks (DomainSidewalls.cpp), built into
    // `volume_domain` as soon as both sheets of layer L are in it.
    /// The vertical edges and sidewall faces of layer L.
    void sidewalls(int32_t L, Modifier& analyzer);
    /// The 3-D regions of layer L, tied to their sheet and sidewall faces.
    void find_bricks(int32_t L);
    /// The layer-L regions beside every edge of sheet s's regions take the
    /// sheet face, and the edge's joints both.
    void face_patches(int32_t s, int32_t L);
    /// Signed edges of sheet domain D forming the chain under layer edge e
    /// of Y (from its first joint to its second); false when none is found.
    bool list_fragments(std::vector<int32_t>& fragments, const Domain& D, const Domain& Y,
                        int32_t e) const;
    /// Depth-first path of signed candidate edges of D from joint `from`
    /// to joint `to`, appended to the path; false when there is none.
    static bool wander(std::vector<int32_t>& path, int32_t from, int32_t to, const Domain& D,
                       const std::vector<int32_t>& candidates);
    /// Face f joins the face lists of each fragment's 3-D edge and its joints.
    static void face_tags(Domain& T, const std::vector<int32_t>& fragments, const EntityMap& map,
                          int32_t sheet, int32_t f);
    /// True when the edge a -> b of D1 and the edge c -> d of D2 (sheets L
    /// and L+1) are one 3-D edge: the upper one's merge reference is the
    /// lower one's 3-D edge.
    bool same_edge(const Domain& D1, int32_t a, int32_t b, const Domain& D2, int32_t c,
                   int32_t d) const;

private:
    /// "Can't Align Edge %d in Layer %d..." for edge e of sheet k, then the
    /// continue question.
    void cannot_align(int32_t k, int32_t e);
    /// "Failed Tracing Boundary of Sidewall..." after the dump and the pause.
    [[noreturn]] void tracing_failed(int32_t L, int32_t sheet, int32_t e);
    /// Region i and its loops included into domain Q (copied with base i).
    void include_region(Domain& Q, int32_t i, bool copy_surface);
};
