#pragma once
/// The equations of a problem between parsing and solution: one `Equation`
/// per equation of the EQUATIONS sections and per constraint, in one
/// `EquationList` owned by the equation analysis. The script reader creates
/// them and stores each parsed tree; the analysis fills in the rest.

#include <cstdint>
#include <vector>

#include "containers/BitVector.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "containers/NVector.h"
#include "expr/TreeVector.h"
#include "runtime/BString.h"

class Modifier;
class PDEData;
class Tree;

/// One equation. Owns its trees and containers.
class Equation {
public:
    PDEData** pde = nullptr;  ///< Not owned. The problem it belongs to.
    int32_t index = 0;        ///< Its number in the list, from 1.
    int32_t variable = 0;     ///< The variable it defines; 0 until bound.
    uint32_t group = 0;       ///< Its equation group; 0 until bound (constraints keep 0).
    BString name;
    /// 1 field equation, 2 global equation, 3 constraint.
    uint32_t kind = 1;
    uint8_t nonlinear = 0;  ///< An analysed term depends on the solution.
    uint8_t timedep = 0;    ///< It holds a time derivative.
    /// POINTEQS is on and the equation has no spatial-derivative terms.
    uint8_t point_equation = 0;
    /// The last region analysed got an upwind velocity.
    uint8_t upwinded = 0;
    uint8_t zero_space_diagonal = 0;
    uint8_t zero_time_diagonal = 0;
    /// The conditional-expression warning has been given.
    uint8_t conditional_warned = 0;
    double sign = 0.0;  ///< Sign used by upwinding; 0 until set.
    /// The equation as parsed: left side minus right side, possibly wrapped
    /// in a part or component operator.
    Tree* tree = nullptr;
    /// Global equations: the time part and the spatial part.
    Tree* global_time_galerkin = nullptr;
    Tree* global_space_galerkin = nullptr;
    /// Global equations: Jacobians per global variable.
    treeVECTOR global_space_jacobian;
    treeVECTOR global_time_jacobian;
    // Per region.
    treeVECTOR lhs;
    treeVECTOR source;
    treeVECTOR space_galerkin;    ///< Volume weak form.
    treeVECTOR surface_galerkin;  ///< Natural boundary term.
    treeVECTOR time_galerkin;
    treeVECTOR motion_term;  ///< Added for a moving mesh.
    /// Diagonal second-order and first-order coefficients of its own
    /// variable: the inputs of the upwind weights.
    treeVECTOR upwind_diffusion;
    treeVECTOR upwind_velocity;
    // [region][variable].
    treeVECTOR2D space_jacobian;
    treeVECTOR2D surface_jacobian;
    treeVECTOR2D time_jacobian;
    treeVECTOR2D motion_space_jacobian;
    treeVECTOR2D motion_time_jacobian;
    NVector param_refs;     ///< Parameters `tree` refers to, sorted.
    NVector space_coupled;  ///< Variables with a nonzero Space Jacobian somewhere.
    NVector time_coupled;   ///< Variables with a nonzero Time Jacobian somewhere.
    /// Node counts per region for the equation summary.
    LVector lhs_size, source_size, galerkin_size, surface_size;
    LVector2 jacobian_size, surface_jacobian_size;
    /// What the integrals of `tree` run over (`find_regions`).
    BitVector flag_vregions{"flag_vregions", -1};
    BitVector flag_sregions{"flag_sregions", -1};
    BitVector flag_faces{"flag_faces", -1};
    BitVector flag_edges{"flag_edges", -1};

    explicit Equation(PDEData** owner) : pde(owner) {}
    Equation(const Equation&) = delete;
    Equation& operator=(const Equation&) = delete;
    ~Equation();

    /// Sizes the four integral sets to the domain's regions, faces and edges
    /// and marks the sets of the volume, surface and boundary integrals of
    /// `tree`, following parameters into their global definitions. Time
    /// integrals add nothing.
    void find_regions();
    /// Whether an analysed tree holds a conditional on the solution (an IF
    /// whose condition holds an unknown, else a USTEP of one). The first IF
    /// found so is marked (index 1) for the evaluator's discontinuity watch.
    /// Warns once per equation, naming the tree by `what`; with
    /// REPORT_DISCONTINUITIES on it asks whether to continue, and No is a
    /// script error at the tree.
    bool block_conditionals(Tree* tree, Modifier& modifier, const char* what);

private:
    void mark_integrals(const Tree* node, std::vector<int>& open);
};

/// Equations 1..count in creation order.
class EquationList {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    Equation** items = nullptr;  ///< Owned. `capacity` + 1 slots, slot 0 empty.
    PDEData** pde = nullptr;     ///< Not owned. Given to every new equation.

    EquationList() = default;
    EquationList(const EquationList&) = delete;
    EquationList& operator=(const EquationList&) = delete;
    ~EquationList() { release(); }

    /// Appends a new equation of the kind (1 field, 2 global, 3 constraint)
    /// and returns its number; a full list grows by 8.
    int add(int kind);
    /// Replaces the parsed tree of equation `number`, freeing the old one.
    /// Takes the tree.
    void set_tree(int number, Tree* tree);
    /// Region 0: the parsed tree of equation `number`; otherwise its LHS
    /// tree of that region (null when it has none). Not owned.
    Tree* tree(int number, int region) const;
    /// Equation `number`; "UNDEFINED EQUATION" (internal) outside 1..count.
    Equation& at(int number) const;
    /// Destroys every equation and the array.
    void release();
};
