#include "expr/Formulas.h"

#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"

Formulas::~Formulas() {
    Free_Tree(&initial_lambda);
}

void Formulas::define_initial_value(int variable, Tree* tree, int derivative) {
    if (variable < 1) {
        Free_Tree(&tree);
        uncle("BAD INITIAL VALUE VARIABLE");
    }
    treeVECTOR& slots = derivative ? initial_rates : initial_values;
    if (variable > slots.count) {
        int capacity = slots.capacity;
        while (capacity < variable) capacity += 8;
        slots.resize(variable, capacity);
    }
    slots.set(variable, tree);
}

void Formulas::set_initial_lambda(Tree* tree) {
    Free_Tree(&initial_lambda);
    initial_lambda = tree;
}
