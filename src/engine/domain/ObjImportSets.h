#pragma once
/// The script's material sets and boundary-condition groups, as the OBJ
/// import gives them to the objects and groups the file names. The parser
/// data is made of this part, so the import reads it without the parser.

#include <cstdint>
#include <vector>

#include "containers/NVector.h"
#include "runtime/BStringVector.h"
#include "runtime/TextLoc.h"

class IDRecord;
class Tree;

class ObjImportSets {
public:
    /// Used instead of the context while an OBJ surface mesh is imported.
    NVector obj_bcs;
    bool importing_obj = false;
    /// A DEFAULT material header has been read.
    bool defaults_given = false;
    BStringVector material_names;  ///< From 1.
    /// Per material (entry k - 1): its parameter numbers and their trees (owned).
    std::vector<std::vector<int32_t>> material_params;
    std::vector<std::vector<Tree*>> material_trees;
    /// The BC group names, and per group (entry k - 1) its entries in order:
    /// kind, variable name (not owned) and value tree (owned; null for NOBC).
    BStringVector bc_group_names;
    std::vector<std::vector<int32_t>> bc_group_kinds;
    std::vector<std::vector<IDRecord*>> bc_group_vars;
    std::vector<std::vector<Tree*>> bc_group_trees;

    virtual ~ObjImportSets() = default;

    /// BC records of the kind for the variable's numbers, set in the path
    /// (or surface) context; the value tree (null for none) is taken.
    virtual void applybc(int kind, const IDRecord* variable, Tree* value, const TextLoc& where) = 0;
};
