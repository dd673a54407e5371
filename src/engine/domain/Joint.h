#pragma once
/// Joints, the vertices of a domain: the points where boundary paths start,
/// turn and meet; and the domain's list of them, numbered from 1.

#include <cstdint>
#include <cstdio>

#include "containers/LVector.h"
#include "containers/NVector.h"
#include "runtime/TextLoc.h"
#include "toolkit/DPoint.h"

class CoordMetric;
class Domain;
struct MeshTolerance;

/// Bits of `Joint::flags`.
enum JointFlags : uint32_t {
    joint_fillet = 0x01,
    joint_bevel = 0x02,
    joint_fixpoint = 0x04,
    joint_fixpoint3 = 0x08,
    joint_spline = 0x10,
    joint_contact = 0x40,  ///< Carries a JUMP condition.
};

/// One joint.
class Joint {
public:
    uint8_t alive = 1;
    /// 0: given in Cartesian coordinates; 'x': cylinder about the x axis;
    /// any other value: cylinder about the y axis.
    uint8_t coordinate_kind = 0;
    int32_t number = 0;
    int32_t bcset = 0;  ///< Set of a point condition at the joint; 0 none.
    DPoint3 position{0, 0, 0};
    /// As given: (x, r, phi), (r, y, phi), or the position itself.
    DPoint3 own{0, 0, 0};
    int32_t base = 0;                                  ///< The joint this one continues.
    uint32_t flags = 0;                                ///< `JointFlags`.
    int32_t pmaster1 = 0, pmaster2 = 0, pmaster3 = 0;  ///< Periodic records it is a master in.
    int32_t pimage = 0;   ///< The joint this one is the periodic image of...
    int32_t pimage2 = 0;  ///< ...and the periodic record that says so.
    LVector edges;        ///< Edges ending here, ascending.
    LVector faces;
    LVector regions;
    NVector sheets;      ///< Extrusion surfaces the joint lies on.
    NVector spaces;      ///< Mesh-space entries.
    double spacing = 0;  ///< Wanted mesh size here.
    /// On a sheet above a layer with merged regions: the region whose
    /// surface gave the joint its height; 0 when it took its first region's.
    int32_t defining_region = 0;
    TextLoc where;       ///< Where the script made it; its errors are raised there.

    Joint() = default;
    Joint(const Joint&) = delete;
    Joint& operator=(const Joint&) = delete;

    /// |x - p.x| <= dx and likewise in y and z.
    bool within(const DPoint3& p, double dx, double dy, double dz) const;
    int32_t has_edge(int32_t edge) const { return edges.find(edge) > 0 ? edge : 0; }
    int32_t has_face(int32_t face) const { return faces.find(face) > 0 ? face : 0; }
    /// For a joint given in cylindrical coordinates the position becomes the
    /// Cartesian image of its own coordinates.
    void to_cartesian(const CoordMetric& metric);
    /// Records periodic record p (0: nothing); a fourth distinct record is the
    /// script error "Too Many Periodic Images" at the joint.
    void add_pmaster(int32_t p);
    /// pmaster k for k = 1, 2, 3; else 0.
    int32_t pmaster(int k) const;
    /// 1 when this live joint is the image of joint a: a is its pimage or its
    /// partner in the joint pairs of one of its periodic records; else 0.
    int32_t is_image_of(int32_t a, const Domain* domain) const;
    /// 1 when a is the pimage, -1 when b is; then record by record 1 when a
    /// is the partner, -1 when b is; 0 when neither (or no domain, or dead).
    int32_t image_side(int32_t a, int32_t b, const Domain* domain) const;
    /// One debug record.
    void print_joint(FILE* file, const Domain* domain) const;
};

/// The domain's joints 1..count; owns them.
class JointList {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    Joint** items = nullptr;  ///< Owned: `capacity` + 1 slots.
    Domain* owner = nullptr;  ///< Not owned.

    JointList() = default;
    JointList(const JointList&) = delete;
    JointList& operator=(const JointList&) = delete;
    ~JointList();

    Joint* operator[](int32_t k) const { return items[k]; }

    /// A new live joint at p (position and own coordinates); returns its number.
    int32_t add(const DPoint3& p, uint8_t coordinate_kind);
    /// The first joint, dead ones included, within the tolerances; 0 none.
    int32_t find_within(const DPoint3& p, double dx, double dy, double dz) const;
    /// With the owner's joint matching on, the first joint within the
    /// record's per-axis tolerances; else (or when none) a new joint, the
    /// record's bounds widened by p and its tolerances derived again.
    int32_t add_checked(const DPoint3& p, MeshTolerance& tolerance, uint8_t coordinate_kind);
    /// A new joint with the position, kind, own coordinates, location, bcset,
    /// base, periodic records and images, flags and alive byte of `joint`.
    int32_t copy_joint(const Joint& joint);
};
