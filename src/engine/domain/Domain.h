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
#include "mesh/MeshTolerance.h"
#include "runtime/ThreadContext.h"

class BStringVector;
class DLinearTable;
class Evaluator;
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

    /// The region that holds the point; 0 for none. The search over the
    /// regions' loops comes with the loop records: until a domain has them
    /// no region contains a point, so this body answers 0.
    virtual int32_t find_region(const DPoint3& point) const;
    /// The point, then the point moved by +dx in x, +dy in y, -dx in x and
    /// -dy in y: the first region found.
    int32_t find_region(const DPoint3& point, double dx, double dy) const;

    // ---- region boxes (ON REGION of the plots reads them).
    /// Every region's box: the union of the boxes of the edges of its loops,
    /// each side then widened by 0.001 of the extent on its axis. A region
    /// without loops gets +1e300 / -1e300, widened the same way.
    void bound_regions();
};
