#pragma once
/// The common base of the advancing-front generators: binds a front to the
/// run, the target mesh and the domain, owns the front's working mesh,
/// carries the planar mapping of a flat face and reports progress.

#include <cstdint>

#include "containers/NVector.h"
#include "runtime/ThreadContext.h"
#include "toolkit/DPoint.h"

class CompMesh;
class Domain;
class DrawingTarget;
class FrontMesh;
class PDEData;
class Tree;

class NodeFront {
public:
    ::ThreadIndex thread = -1;   ///< Thread of the run, for tracing.
    int32_t region = 0;          ///< Region (or face) being meshed.
    PDEData** run = nullptr;     ///< Not owned.
    Domain* domain = nullptr;    ///< Not owned; may be absent.
    CompMesh* target = nullptr;  ///< Not owned: receives the finished cells.
    FrontMesh* mesh = nullptr;   ///< Owned working mesh.
    void* panel = nullptr;       ///< Not owned: the job's plot panel, absent without one.
    double max_cell = 0;         ///< Maximum cell size.
    double aspect = 0;           ///< Aspect limit.
    int32_t active_nodes = 0;    ///< Live front nodes of the last pass (3-D).
    DPoint3 n{0, 0, 0}, u{0, 0, 0}, v{0, 0, 0};  ///< Sheet mapping: normal, in-plane axes.
    NVector features;                            ///< The region's mesh-control features.
    const Tree* surface = nullptr;    ///< Not owned: the region's surface tree; none when flat.
    const Tree* gradient = nullptr;   ///< Not owned: its gradient tree.
    const Tree* curvature = nullptr;  ///< Not owned: its curvature record.
    int32_t shown_percent = 0;        ///< Progress last shown.

    /// A front of the run over the target mesh: kind 1 (2-D) or 4 (3-D) is
    /// not kept; the working mesh gets the box mode. With a domain the
    /// domain's maximum cell size and aspect replace the two numbers.
    NodeFront(PDEData** run, CompMesh* target, Domain* domain, int kind, int box_mode,
              double max_cell, double aspect);
    NodeFront(const NodeFront&) = delete;
    NodeFront& operator=(const NodeFront&) = delete;
    virtual ~NodeFront() noexcept(false);
    /// Deletes the working mesh and releases the feature list.
    void destruct();

    /// Normalises both vectors (a zero vector stays zero); v = u x n.
    void set_mapping(const DPoint3& normal, const DPoint3& axis);
    /// The flat point (p . v, p . u). Inline: the front's tests map every
    /// point they look at.
    DPoint2 mapped_point(const DPoint3& p) const {
        return {p.x * v.x + p.y * v.y + p.z * v.z, p.x * u.x + p.y * u.y + p.z * u.z};
    }
    /// The line between the mapped points.
    void mapped_line(DrawingTarget& drawing, const DPoint3& a, const DPoint3& b) const;
    /// The filled triangle of the mapped points, all three edges outlined.
    void mapped_cell(DrawingTarget& drawing, const DPoint3& a, const DPoint3& b, const DPoint3& c,
                     int fill, int outline) const;
    /// A frame around the mapped border nodes of a region (every region
    /// below 1), when there is at least one.
    void plot_frame(DrawingTarget& drawing, int region_number) const;
    /// Reports the meshed share of the expected total to the job's status
    /// views, at most once per percent; nothing without installed views.
    void show_progress();
};
