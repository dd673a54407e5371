#pragma once
/// The mesh core's side of what evaluation reads of a problem's mesh: its
/// cells and regions, node positions and scales, and point location through
/// the mesh's own finder. Run control points the problem at one of these
/// for its computational mesh.

#include "expr/EvaluatorHooks.h"

class CompMesh;
class CoreMesh;

/// Views one mesh; the mesh is not owned and must outlive the view.
class MeshEvaluation final : public EvaluationMesh {
public:
    /// A computational mesh is read with its numbering and its side and leg
    /// references; on any other mesh local function k of a cell is anchored
    /// at its basis's tabled point and each node carries one coefficient.
    explicit MeshEvaluation(CoreMesh& mesh);

    const ElementMesh& element_mesh() const override;
    int cell_count() const override;
    /// The finder's search; its own report level is the mesh's, so the
    /// level asked for is not used.
    int find_cell(Locator& locator, const DPoint3& point, bool exhaustive, int report, int region,
                  double tolerance) override;
    int cell_region(int cell) const override;
    DPoint3 node_position(int node) const override;
    double node_scale(int node) const override;
    int walk_cell(Locator& locator, const DPoint3& point, int start, double tolerance) override;
    void load_cell(ElementContext& context, int cell) override;
    const char* basis_name() const override;
    int boundary_id(int cell, int side, int leg) const override;
    bool local_ends(int side, int leg, int& first, int& second) const override;
    bool cell_live(int cell) const override;
    int node_count() const override;
    int coefficient_count() const override;
    int basis_id() const override;
    const LocalPoint& dof_point(int cell, int a, int& degree) const override;
    int leg_kind(int cell, int leg) const override;
    /// The first node of the joint's list of a computational mesh.
    int joint_node(int joint) const override;
    /// The last node of the joint's list of a computational mesh.
    int joint_last_node(int joint) const override;

private:
    CoreMesh* mesh_;
    CompMesh* numbered_ = nullptr;  ///< The same mesh when it is a computational one.
};
