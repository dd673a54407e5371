// Growth and release of the per-region box grid slots.

#include "mesh/BoxGridArray.h"

#include <algorithm>

#include "mesh/BoxGrid.h"

// Grids change slots by pointer only, so a BoxGrid's address survives growth.
void BoxGridArray::resize(int n, int new_capacity) {
    const int cap = std::max({new_capacity, n, static_cast<int>(capacity)});
    // The trailing parentheses null the slots, so those past the old capacity read as empty; cap 3
    // gives four pointers, slot 0 included.
    auto* slots = new BoxGrid*[static_cast<size_t>(cap) + 1]();
    for (int k = 0; grids != nullptr && k <= capacity; ++k) slots[k] = grids[k];
    delete[] grids;
    grids = slots;
    capacity = static_cast<uint16_t>(cap);
    count = static_cast<uint16_t>(n);
}

void BoxGridArray::release() {
    if (capacity == 0 && grids == nullptr) return;
    // Runs to capacity, not count, because a resize to a smaller n leaves owned grids above count.
    for (int k = capacity; k >= 0; --k) {
        if (grids[k] == nullptr) continue;
        grids[k]->clear();
        delete grids[k];
    }
    delete[] grids;
    grids = nullptr;
    capacity = 0;
    count = 0;
}
