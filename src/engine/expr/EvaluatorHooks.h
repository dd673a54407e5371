#pragma once
/// What scalar evaluation reaches of things other layers own: the problem's
/// computational mesh and its finder (mesh core), the user-function bodies
/// and named points of the definitions (script front end), and the value
/// kinds built elsewhere in the engine (vector and complex values, tables and
/// transfers, fit validation, array locking, boundary positions). Each owner fills its entries at
/// start-up; tests fill them themselves. The value kinds the evaluator computes itself (vectors,
/// complex values, tables, transfers) start filled. An entry left empty makes its operator an
/// illegal one for the evaluator (or, for fit validation and locking, leaves the item as it is).

#include <cstdint>

#include "toolkit/DPoint.h"
#include "toolkit/PointTable.h"

class ElementContext;
class ElementMesh;
class Evaluator;
class Locator;
class PDEData;
class Tree;
struct DComplex;

/// The problem's computational mesh as the evaluator reads it. Implemented
/// by the mesh core over its mesh and finder; not owned by the problem slot
/// that holds it.
class EvaluationMesh {
public:
    /// The mesh an element context binds to.
    virtual const ElementMesh& element_mesh() const = 0;
    virtual int cell_count() const = 0;
    /// The finder's search: the cell holding the point, minus the nearest
    /// cell when the point lies outside, 0 when none; the cell is loaded into
    /// the locator's element context and the point localized there.
    virtual int find_cell(Locator& locator, const DPoint3& point, bool exhaustive, int report,
                          int region, double tolerance) = 0;
    /// Region of a cell.
    virtual int cell_region(int cell) const = 0;
    /// Current position of a node.
    virtual DPoint3 node_position(int node) const = 0;
    /// The node's mesh scale value (0 when the mesh keeps none).
    virtual double node_scale(int node) const = 0;
    /// The walking search from a cell: the cell holding the point, minus the
    /// cell where the walk stopped outside, 0 when it ends undecided; the
    /// point's coordinates are left in the locator.
    virtual int walk_cell(Locator& locator, const DPoint3& point, int start, double tolerance) = 0;
    /// Loads a cell into an element context bound to this mesh.
    virtual void load_cell(ElementContext& context, int cell) = 0;
    /// Name of the mesh's solution basis.
    virtual const char* basis_name() const = 0;
    /// Boundary id of a cell's local leg `leg` when it is 1 or more, else of
    /// its local side `side`; 0 for none.
    virtual int boundary_id(int cell, int side, int leg) const = 0;
    /// The local nodes a side (2-D) or leg (3-D) runs from and to; false for
    /// a side without a direction (a point or a face).
    virtual bool local_ends(int side, int leg, int& first, int& second) const = 0;
    /// Whether a cell is in use: freed cells keep their numbers until the
    /// mesh is compressed.
    virtual bool cell_live(int cell) const = 0;
    virtual int node_count() const = 0;
    /// Coefficients of the solution numbering (one per node for a mesh that
    /// numbers none).
    virtual int coefficient_count() const = 0;
    /// Id of the solution basis, recorded with data computed per coefficient
    /// or per cell.
    virtual int basis_id() const = 0;
    /// The local point local basis function `a` of the cell is anchored at
    /// (the reversed one where the cell runs against its side's or leg's
    /// reference direction); `degree` receives the function's degree class:
    /// 1 for the nodal functions, 2 quadratic, 3 cubic.
    virtual const LocalPoint& dof_point(int cell, int a, int& degree) const = 0;
    // ---- What the integrals over selected edges read of the mesh.
    /// The kind of a cell's local leg (`EntityKind`: 2 on a domain edge);
    /// 0 for a mesh that keeps no legs.
    virtual int leg_kind(int /*cell*/, int /*leg*/) const { return 0; }
    /// The first mesh node on domain joint `joint`; 0 when the mesh keeps
    /// no node list for it or the list is empty.
    virtual int joint_node(int joint) const {
        (void)joint;
        return 0;
    }
    /// The last node of a domain joint's node list; 0 when the mesh keeps
    /// no node list for it or the list is empty.
    virtual int joint_last_node(int /*joint*/) const { return 0; }

protected:
    ~EvaluationMesh() = default;
};

/// The entries; every pointer may be null.
struct EvaluatorHooks {
    // Definitions of the script.
    /// Body of user function `function` for the region; null when none.
    const Tree* (*function_body)(PDEData& problem, int function, int region) = nullptr;
    /// Mesh node a named (movable) point is bound to; 0 when it is not.
    int (*point_node)(PDEData& problem, int point) = nullptr;

    // Vector and complex values.
    /// The scalar result of a vector-operator node (operator group 6).
    double (*vector_scalar)(Evaluator& evaluator, const Tree* node) = nullptr;
    /// A vector value into out; returns its value class.
    int (*vector_value)(Evaluator& evaluator, DPoint3& out, const Tree* tree) = nullptr;
    /// A complex value into out; returns its value class.
    int (*complex_value)(Evaluator& evaluator, DComplex& out, const Tree* tree) = nullptr;

    // Tables and transfers (leaf operators 27-29).
    double (*table_value)(Evaluator& evaluator, const Tree* node) = nullptr;
    double (*table_entry)(Evaluator& evaluator, const Tree* node) = nullptr;
    /// The transfer value at the current point; with nudge set the point is
    /// looked for 0.1 % of the way toward the current cell's centre.
    double (*transfer_value)(Evaluator& evaluator, const Tree* node, bool nudge) = nullptr;
    /// The mesh nodes of the first and second end joint of boundary edge
    /// `edge` of the domain; false when the edge has none.
    bool (*edge_nodes)(PDEData& problem, int edge, int& first, int& second) = nullptr;
    /// The run's pause question (code 1 asks to continue).
    void (*pause_quit)(PDEData& problem, const char* message, int code) = nullptr;

    /// Validates fit item `item` with the borrowed evaluator (filled by the
    /// engine at start-up), which carries
    /// the asking evaluator's solution, time and call frames.
    void (*validate_fit)(Evaluator& borrowed, int item) = nullptr;
    /// Builds the per-region and global element lists of array (matrix)
    /// parameter `param` on first use.
    void (*lock_array)(PDEData& problem, int param) = nullptr;
    void (*lock_matrix)(PDEData& problem, int param) = nullptr;
    /// Boundary position along `axis` (1-3) of fit item `item` at a point.
    double (*boundary_position)(Evaluator& evaluator, int item, int axis,
                                const DPoint3& point) = nullptr;
};

/// The process-wide entries; written at start-up, read by every thread.
EvaluatorHooks& evaluator_hooks();
