#pragma once
/// The equation groups of a problem: one group per EQUATIONS, THEN, FINALLY
/// or INITIAL EQUATIONS section, each listing the variables it solves for
/// and the equation that defines each of them.

#include <cstdint>
#include <cstdio>

#include "containers/BVector.h"
#include "containers/NVector.h"
#include "runtime/BString.h"

class EquationGroupList;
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
    /// vars, eqs := `DoVars`, `DoEqs`, sorted by variable; nonlinear: the
    /// NONLINEAR selector or any listed equation is nonlinear. True when the
    /// group has variables.
    bool coupled_vars(NVector& vars, NVector& eqs, bool& nonlinear) const;
    /// `coupled_vars` of the first FINALLY group among the numbers in
    /// `groups`; false, with the outputs untouched, when there is none.
    bool find_coupled(EquationGroupList& list, NVector& vars, NVector& eqs, bool& nonlinear,
                      const NVector& groups) const;
    /// The groups named by `groups` merged into one set, sorted by variable:
    /// a later group's equation for a variable replaces an earlier one's.
    /// Returns the number of variables.
    int merge_sets(EquationGroupList& list, NVector& vars, NVector& eqs, bool& nonlinear,
                   const NVector& groups) const;
    /// `merge_sets` over the entries whose equation holds a time derivative.
    int merge_timedep_sets(EquationGroupList& list, NVector& vars, NVector& eqs, bool& nonlinear,
                           const NVector& groups) const;
    /// "EquationGroup %p %s Vars=%d type=%d" and the three lists.
    void print(FILE* file) const;

private:
    int merge(EquationGroupList& list, NVector& vars, NVector& eqs, bool& nonlinear,
              const NVector& groups, bool timedep_only) const;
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
    /// internal error "Too many Equation Groups (at most 9)": the script
    /// reader refuses it first.
    int add(int type);
    /// The first group holding the equation defines it together with the
    /// variable; false when no group holds the equation.
    bool couples(int equation, int variable) const;
    /// Groups 1..count by `EquationGroup::print`.
    void print(FILE* file) const;
    /// Group `number`; "UNDEFINED EQUATION GROUP" (internal) outside 1..count.
    EquationGroup& at(int number);
};
