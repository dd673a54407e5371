#pragma once
/// The equation groups of a problem: one group per EQUATIONS, THEN, FINALLY
/// or INITIAL EQUATIONS section, each listing the variables it solves for
/// and the equation that defines each of them.

#include <cstdint>

#include "containers/BVector.h"
#include "containers/NVector.h"
#include "runtime/BString.h"

class PDEData;

/// One section's equations: entry k of `DoEqs` defines the variable in
/// entry k of `DoVars`.
class EquationGroup {
public:
    /// 1 EQUATIONS, 2 THEN, 4 FINALLY, 8 INITIAL EQUATIONS.
    int32_t type = 0;
    BString name;
    NVector DoVars;
    NVector DoEqs;
    BVector Tdep;             ///< Per entry: the equation held a time derivative when parsed.
    PDEData** pde = nullptr;  ///< Not owned.

    EquationGroup() = default;
    EquationGroup(const EquationGroup&) = delete;
    EquationGroup& operator=(const EquationGroup&) = delete;

    /// Appends the variable, its equation and the time flag.
    void add(int variable, int equation, bool tdep);
};

/// Groups 1..count in slots 1..9; slot 0 is never used.
class EquationGroupList {
public:
    static constexpr int most_groups = 9;
    int32_t count = 0;
    EquationGroup groups[most_groups + 1];
    PDEData** pde = nullptr;  ///< Not owned.

    explicit EquationGroupList(PDEData** owner = nullptr) { reset(owner); }
    EquationGroupList(const EquationGroupList&) = delete;
    EquationGroupList& operator=(const EquationGroupList&) = delete;

    /// Binds the list to the problem and empties it.
    void reset(PDEData** owner);
    /// A new group of the type; returns its number. A tenth group is the
    /// internal error "TOO MANY EQUATION GROUPS": the script reader refuses
    /// it first.
    int add(int type);
    /// Group `number`; "UNDEFINED EQUATION GROUP" (internal) outside 1..count.
    EquationGroup& at(int number);
};
