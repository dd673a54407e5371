#pragma once
/// The 1-based vectors of the geometry records (`TriShapeVector`,
/// `TetShapeVector`, `DPlaneVector`, `DTriangle3Vector`): storage, growth and
/// accounting of the container family's `VectorCore`. New records are zero.

#include <cstdint>

#include "containers/VectorCore.h"

/// A record vector of R; Derived supplies the `VectorNames`.
template <typename R, typename Derived>
class GeomVector : public VectorCore<R, Derived> {
public:
    using VectorCore<R, Derived>::VectorCore;

    /// Stores the name, then resizes as `resize`: grows to max(len, lim)
    /// keeping the records, never shrinks.
    void resize_named(const char* nm, int32_t len, int32_t lim) {
        this->name = nm;
        this->resize(len, lim);
    }
};
