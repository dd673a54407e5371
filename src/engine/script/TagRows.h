#pragma once
/// Rows of BC indices by variable, one row per extrusion surface (from 1):
/// the shape of the boundary-condition context the script reader keeps
/// while it reads the BOUNDARIES section.

#include <cstdint>
#include <memory>
#include <vector>

#include "containers/NVector.h"

/// Rows 1..`rows()` of equal width; every entry a 16-bit BC index.
class TagRows {
public:
    /// `rows` rows of `width` entries, all 0.
    void shape(int32_t rows, int32_t width);
    int32_t rows() const { return static_cast<int32_t>(rows_.size()); }
    /// Row k (1..rows); an internal error outside.
    NVector& operator[](int32_t k);
    const NVector& operator[](int32_t k) const;
    /// Every entry 0.
    void zero();
    /// Each row takes the entries of the same row of `other`.
    void copy_from(const TagRows& other);
    void clear() { rows_.clear(); }

private:
    std::vector<std::unique_ptr<NVector>> rows_;  ///< Row k at entry k - 1.
};
