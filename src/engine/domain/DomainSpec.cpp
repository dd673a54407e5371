/*
 * Frees the explicit-variable trees with their domain and manages the growing slot array through
 * which a list owns its domains.
 */
#include "domain/DomainSpec.h"

#include "expr/Tree.h"
#include "runtime/TraceStack.h"

DomainSpec::~DomainSpec() {
    for (auto& layer : layerregexplicit_trees) {
        for (auto& region : layer) {
            for (Tree*& tree : region) Free_Tree(&tree);
        }
    }
}

DomainList::~DomainList() {
    for (int32_t k = 1; k <= capacity; ++k) delete items[k];
    delete[] items;
}

int32_t DomainList::add() {
    TRACE("DomainList::add");
    if (count + 1 > capacity) {
        // The trailing parentheses null the new slots, so the destructor can delete up to
        // capacity.
        Domain** bigger = new Domain*[capacity + 32 + 1]();
        for (int32_t k = 1; k <= capacity; ++k) bigger[k] = items[k];
        delete[] items;
        items = bigger;
        capacity += 32;
    }
    items[++count] = new Domain(owner, nullptr);
    return count;
}
