/*
 * Grows and frees an array of owned locators; growth moves only their pointers, so references to
 * locators stay valid, and a smaller size lowers just the count.
 */
#include "expr/LocatorPool.h"

#include <algorithm>

void LocatorPool::resize(int n, int cap) {
    cap = std::max(cap, n);
    if (capacity < cap) {
        Locator** grown = new Locator*[cap + 1]();
        for (int k = 1; k <= capacity; ++k) grown[k] = slots[k];
        for (int k = capacity + 1; k <= cap; ++k) grown[k] = new Locator;
        delete[] slots;
        slots = grown;
        capacity = cap;
    }
    count = n;
}

void LocatorPool::destruct() {
    for (int k = 1; k <= capacity; ++k) delete slots[k];
    delete[] slots;
    slots = nullptr;
    count = capacity = 0;
}
