#pragma once
/// The equations of a problem between parsing and solution: one `Equation`
/// per equation of the EQUATIONS sections and per constraint, in one
/// `EquationList` owned by the equation analysis. The script reader creates
/// them and stores each parsed tree; the analysis fills in the rest.

#include <cstdint>

#include "runtime/BString.h"

class PDEData;
class Tree;

/// One equation. Owns its trees.
class Equation {
public:
    PDEData** pde = nullptr;  ///< Not owned. The problem it belongs to.
    int32_t index = 0;        ///< Its number in the list, from 1.
    int32_t variable = 0;     ///< The variable it defines; 0 until bound.
    uint32_t group = 0;       ///< Its equation group; 0 until bound (constraints keep 0).
    BString name;
    /// 1 field equation, 2 global equation, 3 constraint.
    uint32_t kind = 1;
    uint8_t nonlinear = 0;
    uint8_t timedep = 0;  ///< It holds a time derivative.
    uint8_t point_equation = 0;
    uint8_t upwinded = 0;
    uint8_t zero_space_diagonal = 0;
    uint8_t zero_time_diagonal = 0;
    uint8_t conditional_warned = 0;
    double sign = 0.0;
    /// The equation as parsed: left side minus right side, possibly wrapped
    /// in a part or component operator.
    Tree* tree = nullptr;

    explicit Equation(PDEData** owner) : pde(owner) {}
    Equation(const Equation&) = delete;
    Equation& operator=(const Equation&) = delete;
    ~Equation();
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
    /// Equation `number`; "UNDEFINED EQUATION" (internal) outside 1..count.
    Equation& at(int number) const;
    /// Destroys every equation and the array.
    void release();
};
