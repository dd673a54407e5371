#include "expr/EquationGroup.h"

#include "runtime/ErrorEntries.h"

void EquationGroup::add(int variable, int equation, bool tdep) {
    DoVars.push(variable);
    DoEqs.push(equation);
    Tdep.push(tdep ? 1 : 0);
}

void EquationGroupList::reset(PDEData** owner) {
    pde = owner;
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
    if (count >= most_groups) uncle("TOO MANY EQUATION GROUPS");
    EquationGroup& group = groups[++count];
    group.type = type;
    group.pde = pde;
    return count;
}

EquationGroup& EquationGroupList::at(int number) {
    if (number < 1 || number > count) uncle("UNDEFINED EQUATION GROUP");
    return groups[number];
}
