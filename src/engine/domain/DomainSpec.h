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

class DrawingTarget;
class ViewPoint;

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
    // followed on its own). Their bodies belong to the 3-D domain and layer
    // meshing code; until then each raises "<name> not built".
    /// The surface of sheet k over the sheet's domain.
    virtual void domain_surface(int32_t k, Evaluator& evaluator);
    /// The extruded 3-D domain built into the target.
    virtual void build_3d_domain(Domain& target);
    /// The layered 3-D mesh through the 3-D front; false on failure.
    virtual bool newmesh3();

private:
    /// Region i and its loops included into domain Q (copied with base i).
    void include_region(Domain& Q, int32_t i, bool copy_surface);
};
