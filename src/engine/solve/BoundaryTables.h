#pragma once
/// What the boundary-condition tabulation and the coefficient activity leave
/// in the problem for the assembly, the residual and the row mapping.

#include <cstdint>
#include <vector>

#include "containers/BitVector.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "containers/NVector2.h"

class Tree;

/// The problem's boundary entity tables and activity sets.
struct BoundaryTables {
    /// Entities with conditions in discovery order; each map row r holds the
    /// packed entries (variable x 65536 + BC index) of entity r of its list;
    /// `pointbcmap` rows hold pairs (variable, BC index).
    LVector vbcsides, nbcsides, xbcsides, pbcsides, vbclegs, nbclegs, pointbcnodes;
    LVector2 vbcsidemap, nbcsidemap, xbcsidemap, vbclegmap, nbclegmap, pointbcmap;
    LVector nonjumpimages;  ///< Row r of "nonjumpcofs": the paired coefficient.
    NVector2 cofvbc;        ///< [v][c]: BC index of the value condition fixing c (0 none).
    BitVector2 active_coefficients, inactive_coefficients, explicit_coefficients;
    BitVector explicit_cell;
    std::vector<std::vector<Tree*>> explicit_eq;  ///< [v][c], not owned.
    LVector cofcount;                             ///< Per field variable: its active coefficients.

    BoundaryTables() = default;
    BoundaryTables(const BoundaryTables&) = delete;
    BoundaryTables& operator=(const BoundaryTables&) = delete;
    /// Non-throwing, as the problem that holds the tables is: the nested
    /// rows are freed here on the owner's thread.
    ~BoundaryTables() noexcept;
};
