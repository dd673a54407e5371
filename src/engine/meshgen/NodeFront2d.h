#pragma once
/// The 2-D advancing front: a closed chain of directed segments running
/// counter-clockwise (seen along the mapping normal) around the unmeshed
/// part of one region, its per-vertex data and its target spacing.

#include <cstdint>

#include "containers/BVector.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/LVector2.h"
#include "meshgen/NodeFront.h"

class Evaluator;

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

    NodeFront2d(PDEData** run, CompMesh* target, Domain* domain, double max_cell, double aspect);
    ~NodeFront2d() override;

    /// Sizes "parent" and the five per-node vectors to the node count.
    void node_resize();
    /// A front node on the region's surface near the point.
    int new_frontnode(const DPoint3& point, Evaluator& evaluator, double scale);
    /// The target spacing at a point; false when the curvature limit could
    /// not be evaluated (h is then left as the border and feature spacing).
    bool fspace_feature2(double& h, const DPoint3& point, Evaluator& evaluator);
    /// Lowers h where the region's surface bends; false when the surface
    /// normal cannot be evaluated.
    bool local_curvature_limit(double& h, const DPoint3& point, Evaluator& evaluator);
    /// The point one local spacing from the start along the unit direction;
    /// returns its straight distance from the start.
    double integrate_scale(const DPoint3& start, const DPoint3& direction, DPoint3& end,
                           Evaluator& evaluator, double spacing);
    /// Recomputes the angle, scale, normal, direction and linkable flag of one vertex.
    void vertex_data(int node, Evaluator& evaluator);
    /// The previous and the next node of a vertex; false when it lacks one.
    bool vertex_nabors(int node, int& previous, int& next) const;

private:
    /// The unit gradient of the region's surface at the point; false when
    /// it cannot be evaluated.
    bool surface_normal(const DPoint3& point, Evaluator& evaluator, DPoint3& normal);
};
