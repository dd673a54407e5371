#include "expr/Equation.h"

#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"

Equation::~Equation() {
    Free_Tree(&tree);
}

int EquationList::add(int kind) {
    if (count >= capacity) {
        const int grown = capacity + 8;
        auto** fresh = new Equation*[static_cast<size_t>(grown) + 1]();
        for (int k = 1; k <= count; ++k) fresh[k] = items[k];
        delete[] items;
        items = fresh;
        capacity = grown;
    }
    auto* equation = new Equation(pde);
    equation->index = ++count;
    equation->kind = static_cast<uint32_t>(kind);
    items[count] = equation;
    return count;
}

void EquationList::set_tree(int number, Tree* tree) {
    if (number < 1 || number > count) {
        Free_Tree(&tree);
        uncle("UNDEFINED EQUATION");
    }
    Free_Tree(&items[number]->tree);
    items[number]->tree = tree;
}

Equation& EquationList::at(int number) const {
    if (number < 1 || number > count) uncle("UNDEFINED EQUATION");
    return *items[number];
}

void EquationList::release() {
    if (capacity > 0) {
        for (int k = 1; k <= count; ++k) {
            delete items[k];
            items[k] = nullptr;
        }
        delete[] items;
    }
    items = nullptr;
    count = 0;
    capacity = 0;
}
