/*
 * Pairs variables with the equations solved for them in numbered groups, and merges groups into
 * one set sorted by variable. The equation records, reached through the problem, supply the
 * nonlinear and time-derivative flags; without them merging still works, using the flag given when
 * the pair was added. A group list is reset before it is refilled, since adding a group sets only
 * its type and owner.
 */
#include "expr/EquationGroup.h"

#include "control/PDEData.h"
#include "expr/Equation.h"
#include "expr/Formulas.h"
#include "runtime/ErrorEntries.h"

namespace {

/// Equation `number` of the group's problem; null when the problem has no
/// equation list or no such equation.
const Equation* equation_of(PDEData** pde, int number) {
    // Reads the list directly instead of through its checked accessor, so a missing number gives
    // null rather than an internal error.
    const PDEData* problem = pde ? *pde : nullptr;
    if (!problem || !problem->formulas) return nullptr;
    const EquationList& list = problem->formulas->equations;
    return (number >= 1 && number <= list.count) ? list.items[number] : nullptr;
}

/// Every set solves the problem's constraints beside its own equations, so a
/// constraint that is nonlinear in the field makes every set nonlinear: a
/// linear iteration would never evaluate it again at the updated solution.
bool nonlinear_constraint(PDEData** pde) {
    const PDEData* problem = pde ? *pde : nullptr;
    if (!problem) return false;
    for (const int32_t n : problem->constraint_equations) {
        const Equation* e = equation_of(pde, n);
        if (e && e->nonlinear) return true;
    }
    return false;
}

}  // namespace

void EquationGroup::add(int variable, int equation, bool tdep) {
    // The three vectors run in parallel: entry k of each describes the same pair, and merge relies
    // on that.
    DoVars.push(variable);
    DoEqs.push(equation);
    Tdep.push(tdep ? 1 : 0);
}

bool EquationGroup::coupled_vars(NVector& vars, NVector& eqs, bool& nonlinear) const {
    vars = DoVars;
    eqs = DoEqs;
    // Sorting by variable carries the equations along: variables 3, 1 with equations 5, 2 become
    // 1, 3 with 2, 5.
    vars.sort_with(eqs);
    const PDEData* problem = pde ? *pde : nullptr;
    nonlinear = (problem && problem->NONLINEAR) || nonlinear_constraint(pde);
    for (int k = 1; k <= eqs.length; ++k) {
        const Equation* e = equation_of(pde, eqs[k]);
        if (e && e->nonlinear) nonlinear = true;
    }
    return vars.length > 0;
}

bool EquationGroup::find_coupled(EquationGroupList& list, NVector& vars, NVector& eqs,
                                 bool& nonlinear, const NVector& groups) const {
    for (int k = 1; k <= groups.length; ++k) {
        const int number = groups[k];
        if (number < 1 || number > list.count) continue;
        const EquationGroup& group = list.groups[number];
        // The first type 4 group in the order of the given numbers decides, even when it is empty.
        // If there is none, the output arguments keep their old values.
        if (group.type == 4) return group.coupled_vars(vars, eqs, nonlinear);
    }
    return false;
}

int EquationGroup::merge(EquationGroupList& list, NVector& vars, NVector& eqs, bool& nonlinear,
                         const NVector& groups, bool timedep_only) const {
    vars.resize(0, vars.limit);
    eqs.resize(0, eqs.limit);
    nonlinear = nonlinear_constraint(pde);
    for (int g = 1; g <= groups.length; ++g) {
        const int number = groups[g];
        if (number < 1 || number > list.count) continue;
        const EquationGroup& group = list.groups[number];
        for (int k = 1; k <= group.DoVars.length; ++k) {
            const Equation* e = equation_of(pde, group.DoEqs[k]);
            // Without the equation records the parser's flag tells.
            const bool timedep = e ? e->timedep != 0 : group.Tdep[k] != 0;
            // Skipped before the nonlinear test below, so an equation left out does not make the
            // set nonlinear.
            if (timedep_only && !timedep) continue;
            const int p = vars.find(group.DoVars[k]);
            if (p > 0) {
                // A variable already present keeps its place but takes the later equation:
                // variable 2 with equation 4, then with 7, ends as one entry with 7. Nonlinearity
                // found for the replaced equation still counts.
                eqs[p] = group.DoEqs[k];
            } else {
                vars.push(group.DoVars[k]);
                eqs.push(group.DoEqs[k]);
            }
            if (e && e->nonlinear) nonlinear = true;
        }
    }
    vars.sort_with(eqs);
    return vars.length;
}

int EquationGroup::merge_sets(EquationGroupList& list, NVector& vars, NVector& eqs, bool& nonlinear,
                              const NVector& groups) const {
    return merge(list, vars, eqs, nonlinear, groups, false);
}

int EquationGroup::merge_timedep_sets(EquationGroupList& list, NVector& vars, NVector& eqs,
                                      bool& nonlinear, const NVector& groups) const {
    return merge(list, vars, eqs, nonlinear, groups, true);
}

void EquationGroup::print(FILE* file) const {
    std::fprintf(file, "EquationGroup %p %s Vars=%d type=%d\n", static_cast<const void*>(this),
                 name.c_str(), DoVars.length, type);
    DoVars.print(file, "DoVars", 7, 10);
    DoEqs.print(file, "DoEqs", 7, 10);
    Tdep.print(file, "Tdep", 4, 10);
}

void EquationGroupList::reset(PDEData** owner) {
    pde = owner;
    // Covers the whole array, not just the slots in use, so that a later add finds its slot empty.
    for (EquationGroup& group : groups) {
        group.type = 0;
        group.name.release();
        group.DoVars.release();
        group.DoEqs.release();
        group.Tdep.release();
        group.pde = owner;
    }
    count = 0;
}

int EquationGroupList::add(int type) {
    // Tested before the increment, so a refused group leaves the count unchanged.
    if (count >= most_groups) uncle("Too many Equation Groups (at most 9)");
    EquationGroup& group = groups[++count];
    group.type = type;
    group.pde = pde;
    return count;
}

EquationGroup& EquationGroupList::at(int number) {
    if (number < 1 || number > count) uncle("UNDEFINED EQUATION GROUP");
    return groups[number];
}

bool EquationGroupList::couples(int equation, int variable) const {
    for (int g = 1; g <= count; ++g) {
        // Only the first group holding the equation is asked; a later group pairing the same
        // equation with the variable is not considered. An equation in no group couples to
        // nothing.
        if (groups[g].DoEqs.find(equation) > 0) return groups[g].DoVars.find(variable) > 0;
    }
    return false;
}

void EquationGroupList::print(FILE* file) const {
    for (int g = 1; g <= count; ++g) groups[g].print(file);
}
