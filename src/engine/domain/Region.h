#pragma once
/// Regions of a domain: the areas its boundary paths enclose, with their
/// kind, layer, material and the refinement switches of the script; and the
/// domain's list of them, numbered from 1.

#include <cstdint>
#include <cstdio>

#include "containers/BVector.h"
#include "containers/LVector.h"
#include "containers/NVector.h"
#include "containers/Rect.h"
#include "expr/TreeVector.h"
#include "runtime/BString.h"
#include "runtime/TextLoc.h"

class Domain;

/// What a region is; `region_kind_name` gives the names of the prints.
enum RegionKind : int32_t {
    includereg = 0,
    excludereg = 1,
    featurereg = 2,
    voidreg = 3,
    pinchedreg = 4,
};

/// A region's activity as the domain reports it: names only, no region field
/// holds it.
enum RegionState : int32_t {
    region_inactive = 0,
    region_active = 1,
    region_explicit = 2,
};

/// "includereg" ... "pinchedreg"; "?" for a code outside the vocabulary.
const char* region_kind_name(int32_t kind);
/// "Inactive", "Active", "Explicit"; "?" outside.
const char* region_state_name(int32_t state);

/// One region.
class Region {
public:
    BString name;
    TextLoc where;       ///< The REGION statement.
    int32_t number = 0;  ///< Number in the list.
    int32_t tag = 0;     ///< The number the script gave it; 0 none.
    int32_t base = 0;    ///< The region this one continues.
    int32_t layer = 0;   ///< Layer of an extrusion (1 for regions of the script).
    int32_t mat = 0;     ///< Material set.
    int32_t kind = includereg;
    /// A sheet domain's region: the matching region of the sheet below whose
    /// mesh it follows; 0 none.
    int32_t partner = 0;
    uint8_t layervoid = 0;                                             ///< Void in its layer.
    uint8_t split = 0, swap = 0, insert = 0, purge = 0, recenter = 0;  ///< Refinement switches.
    DRect3 box{};               ///< Bounding box, filled by the domain.
    LVector loops;              ///< Loops that bound the region.
    LVector faces;              ///< Faces of the region.
    NVector spaces;             ///< Mesh-space entries ("regspaces").
    BVector varactive;          ///< Per variable: 1 where the variable is active.
    treeVECTOR explicit_trees;  ///< Owned: trees of the region's explicit definitions.

    Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region() = default;

    /// One debug record: header line, then the loops, faces, spaces and the
    /// explicit trees when present.
    void print(FILE* file, const Domain* domain) const;
};

/// The domain's regions 1..count; owns them.
class RegionList {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    Region** items = nullptr;  ///< Owned: `capacity` + 1 slots.

    RegionList() = default;
    RegionList(const RegionList&) = delete;
    RegionList& operator=(const RegionList&) = delete;
    ~RegionList();

    Region* operator[](int32_t k) const { return items[k]; }

    /// A new region of the kind and layer; a base of 0 or below makes it its
    /// own base. Returns its number.
    int32_t add(int32_t kind, int32_t base, int32_t layer);
    /// A new region with the kind, base, layer, tag, box, loops, faces,
    /// spaces, varactive and location of `region` (not its name, material,
    /// void mark, switches or explicit trees).
    int32_t copy_region(const Region& region);
    /// The title unchanged, then every region's record.
    void print(FILE* file, const char* title, const Domain* domain) const;
};
