// Bounds-checked look-ups in the 1-based per-layer tables of an extruded
// domain, shared by the 3-D assembly and the sidewall builder.
#pragma once

#include <cstdint>
#include <vector>

#include "containers/NVector.h"

namespace layer_tables {

/// Row i of a 1-based table; null outside it.
template <typename T>
const T* entry(const std::vector<T>& table, int32_t i) {
    return i >= 1 && static_cast<size_t>(i) < table.size() ? &table[i] : nullptr;
}

/// Entry [i][e] of a 1-based two-level table; null outside it.
template <typename T>
const T* entry(const std::vector<std::vector<T>>& table, int32_t i, int32_t e) {
    const std::vector<T>* r = entry(table, i);
    return r && e >= 1 && static_cast<size_t>(e) < r->size() ? &(*r)[e] : nullptr;
}

/// Adds the positive mesh-space numbers of list (if any) to spaces, once each.
inline void add_spaces(NVector& spaces, const std::vector<int32_t>* list) {
    if (!list) return;
    for (int32_t q : *list) {
        if (q > 0) spaces.push_unique(q);
    }
}

/// The layer-region flag of (L, r); 0 outside the table.
inline uint8_t flag_of(const std::vector<std::vector<uint8_t>>& table, int32_t L, int32_t r) {
    const uint8_t* f = entry(table, L, r);
    return f ? *f : 0;
}

}  // namespace layer_tables
